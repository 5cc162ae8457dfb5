# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX-threads compilers);
# tests run under Wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Boost is header-only: the build machine's headers serve, but they sit in /usr/include
# beside glibc's, which must never shadow the target's. A tree of our own mirrors /usr with
# only them and a copy of Boost's package files, which then point at that tree.
set(_boost_cmake lib/x86_64-linux-gnu/cmake)
set(_boost_usr ${CMAKE_BINARY_DIR}/boost-only/usr)
if(NOT EXISTS ${_boost_usr}/include/boost)
  file(MAKE_DIRECTORY ${_boost_usr}/include ${_boost_usr}/${_boost_cmake})
  file(CREATE_LINK /usr/include/boost ${_boost_usr}/include/boost SYMBOLIC)
  file(GLOB _boost_configs /usr/${_boost_cmake}/Boost-* /usr/${_boost_cmake}/boost_headers-*)
  file(COPY ${_boost_configs} DESTINATION ${_boost_usr}/${_boost_cmake})
endif()
file(GLOB Boost_DIR LIST_DIRECTORIES true ${_boost_usr}/${_boost_cmake}/Boost-*)
file(GLOB boost_headers_DIR LIST_DIRECTORIES true ${_boost_usr}/${_boost_cmake}/boost_headers-*)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable with nothing beside it: zlib linked in, not its DLL.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
