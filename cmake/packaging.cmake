# Release files. On Windows: the stripped executable with its split-off debug file, and the
# NSIS setup program around it. Elsewhere: install() rules and CPack's .deb, whose stripping
# goes through its debug-info package (CPack's own strip option would leave that empty).
set(LEDGROVE_PUBLISHER "Orvanel")
set(LEDGROVE_CONTACT "Orvanel <support@ledgrove.example>")

if(WIN32)
  find_program(LEDGROVE_MAKENSIS makensis)
  find_program(LEDGROVE_OBJCOPY NAMES ${MINGW_TRIPLE}-objcopy objcopy)
  set(setup_dir ${CMAKE_BINARY_DIR}/setup)
  set(setup_exe ${setup_dir}/ledgrove-setup-${PROJECT_VERSION}.exe)
  set(sign ${CMAKE_SOURCE_DIR}/packaging/windows/sign)
  add_custom_command(
    OUTPUT ${setup_dir}/ledgrove.exe ${setup_dir}/ledgrove.exe.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${setup_dir}
    COMMAND ${LEDGROVE_OBJCOPY} --only-keep-debug $<TARGET_FILE:ledgrove> ${setup_dir}/ledgrove.exe.debug
    COMMAND ${LEDGROVE_OBJCOPY} --strip-all --add-gnu-debuglink=${setup_dir}/ledgrove.exe.debug
            $<TARGET_FILE:ledgrove> ${setup_dir}/ledgrove.exe
    COMMAND ${sign} ${setup_dir}/ledgrove.exe
    DEPENDS ledgrove ${sign}
    COMMENT "Splitting the debug information off ledgrove.exe")
  if(LEDGROVE_MAKENSIS)
    add_custom_command(
      OUTPUT ${setup_exe}
      COMMAND ${LEDGROVE_MAKENSIS} -INPUTCHARSET UTF8 -V2 -DVERSION=${PROJECT_VERSION}
              -DEXE=${setup_dir}/ledgrove.exe -DICON=${CMAKE_SOURCE_DIR}/host/ledgrove.ico
              -DOUTFILE=${setup_exe} -DSIGN=${sign}
              ${CMAKE_SOURCE_DIR}/packaging/windows/setup.nsi
      DEPENDS ${setup_dir}/ledgrove.exe ${CMAKE_SOURCE_DIR}/packaging/windows/setup.nsi
              ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/packaging/windows/notices.txt
              ${CMAKE_SOURCE_DIR}/host/ledgrove.ico ${sign}
      COMMENT "Making the setup program")
    add_custom_target(setup ALL DEPENDS ${setup_exe})
  endif()
  return()
endif()

# Pictures, manual page and changelog as the package wants them.
set(pkg ${CMAKE_BINARY_DIR}/package-files)
set(logo_svg ${CMAKE_SOURCE_DIR}/web/art/logo.svg)
set(package_outputs "")
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${pkg}/icons/${size}x${size}/ledgrove.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg}/icons/${size}x${size}
    COMMAND rsvg-convert -w ${size} -h ${size} ${logo_svg} -o ${png}
    DEPENDS ${logo_svg})
  list(APPEND package_outputs ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# The changelog and the AppStream file's releases come from the list of released versions.
include(${CMAKE_CURRENT_LIST_DIR}/releases.cmake)
file(CONFIGURE OUTPUT ${pkg}/changelog CONTENT "${RELEASES_CHANGELOG}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/ledgrove.1 ${pkg}/ledgrove.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/ledgrove.metainfo.xml.in
               ${pkg}/example.ledgrove.ledgrove.metainfo.xml @ONLY)
foreach(doc ledgrove.1 changelog)
  add_custom_command(
    OUTPUT ${pkg}/${doc}.gz
    COMMAND gzip -9nf -k ${pkg}/${doc}
    DEPENDS ${pkg}/${doc})
  list(APPEND package_outputs ${pkg}/${doc}.gz)
endforeach()
add_custom_target(package-files ALL DEPENDS ${package_outputs})

install(TARGETS ledgrove RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/ledgrove.desktop DESTINATION share/applications)
# Backup files (.mismach) are a type of their own, which the desktop entry opens.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/ledgrove.xml DESTINATION share/mime/packages)
install(FILES ${pkg}/example.ledgrove.ledgrove.metainfo.xml DESTINATION share/metainfo)
install(FILES ${logo_svg} DESTINATION share/icons/hicolor/scalable/apps RENAME ledgrove.svg)
install(FILES ${pkg}/ledgrove.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/copyright ${pkg}/changelog.gz
        DESTINATION share/doc/ledgrove)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ledgrove)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${LEDGROVE_PUBLISHER})
set(CPACK_PACKAGE_CONTACT ${LEDGROVE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "price quotes and payment demands for a small business")
# The extended description, one line per control-file line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Ledgrove writes price quotes and payment demands for a small Israeli business,"
  "in Hebrew, right to left: clients, a price list, discounts, VAT, payments,"
  "statuses and numbering. Each document prints as a designed A4 page in one of"
  "five colour themes or is saved as a PDF or Word file; the work is saved"
  "automatically and copied once a day. Its windows are a Chromium-family"
  "browser in application mode.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://ledgrove.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Its windows and its PDF files need a Chromium-family browser (Ubuntu's chromium-browser
# brings the snap, which is found on PATH); links and files open through xdg-open. The
# printed page's Latin and Hebrew faces and the buttons' pictographs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "chromium | chromium-browser | google-chrome-stable | microsoft-edge-stable, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-liberation2, fonts-dejavu-core, culmus, fonts-noto-color-emoji, zenity | kdialog")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_STRIP_FILES OFF)
include(CPack)

if(LEDGROVE_TESTS)
  enable_testing()
  add_test(NAME deb_package COMMAND ${CMAKE_SOURCE_DIR}/tests/deb.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(deb_package PROPERTIES TIMEOUT 600)
  # Two whole release builds: it takes minutes, not seconds.
  add_test(NAME release_files COMMAND ${CMAKE_SOURCE_DIR}/tests/release.sh ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(release_files PROPERTIES TIMEOUT 1800)
endif()
