; The Windows setup program: per user, no administrator rights, Hebrew right-to-left pages.
; makensis -INPUTCHARSET UTF8 -DVERSION=1.2.3 -DEXE=... -DICON=... -DOUTFILE=... [-DSIGN=...]
; 64-bit like the program it carries (and so it runs where a 32-bit layer is missing).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; The same sources give the same setup program: no file carries the date it was built on.
SetDateSave off

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"

!define NAME "Ledgrove"
!define PUBLISHER "Orvanel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ledgrove"
; The program's own folder names (its ID) under the user's application-data folders.
!define APPFOLDER "Tarvelin"
; Backup files open the program, which offers to restore them.
!define EXT ".mismach"
!define PROGID "Ledgrove.Backup"

; Signing, when the build was given a certificate: the sign helper leaves the file as it is
; without one.
!ifdef SIGN
  !finalize '"${SIGN}" "%1"'
  !uninstfinalize '"${SIGN}" "%1"'
!endif

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\ledgrove.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Hebrew"

VIAddVersionKey /LANG=${LANG_HEBREW} "ProductName" "${NAME}"
VIAddVersionKey /LANG=${LANG_HEBREW} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_HEBREW} "FileDescription" "התקנת ${NAME}"
VIAddVersionKey /LANG=${LANG_HEBREW} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_HEBREW} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_HEBREW} "LegalCopyright" "${PUBLISHER}"

LangString replaceFailed ${LANG_HEBREW} "לא ניתן להחליף את ${NAME} שמותקנת ב-$INSTDIR. סגרו את התוכנה ונסו שוב."
LangString closeRunning ${LANG_HEBREW} "${NAME} פתוחה כעת. כדי להסיר אותה צריך לסגור אותה (המידע שלכם שמור ולא יימחק). לסגור אותה עכשיו?"
LangString newerInstalled ${LANG_HEBREW} "כבר מותקנת ${NAME} בגרסה חדשה יותר ($0). להתקין במקומה את הגרסה הישנה ${VERSION}?"
LangString backupType ${LANG_HEBREW} "קובץ גיבוי של ${NAME}"
LangString removeFailed ${LANG_HEBREW} "לא ניתן להסיר את ${NAME} כי היא עדיין פתוחה. סגרו את התוכנה ונסו שוב."

; An older setup never replaces a newer program unasked: in the wizard the user decides, a
; silent install refuses with exit code 3 and leaves everything as it was.
Function .onInit
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 == 1
      MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONEXCLAMATION|MB_RIGHT|MB_RTLREADING "$(newerInstalled)" /SD IDNO IDYES older
      SetErrorLevel 3
      Quit
older:
    ${EndIf}
  ${EndIf}
FunctionEnd

; Removes the copies that earlier installs moved aside while they ran; one still running
; stays until a later install or the uninstaller finds it ended.
!macro removeMovedAside un
Function ${un}removeMovedAside
  Push $0
  Push $1
  FindFirst $0 $1 "$INSTDIR\ledgrove-old-*.exe"
  ${DoWhile} $1 != ""
    Delete "$INSTDIR\$1"
    FindNext $0 $1
  ${Loop}
  FindClose $0
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro removeMovedAside ""
!insertmacro removeMovedAside "un."

; A running program cannot be overwritten but can be renamed: it goes on running from the
; new name, and the new files take the old one.
Function moveAsideRunning
  IfFileExists "$INSTDIR\ledgrove.exe" 0 done
  ClearErrors
  Delete "$INSTDIR\ledgrove.exe"
  IfErrors 0 done
  StrCpy $0 1
  ${DoWhile} ${FileExists} "$INSTDIR\ledgrove-old-$0.exe"
    IntOp $0 $0 + 1
  ${Loop}
  ClearErrors
  Rename "$INSTDIR\ledgrove.exe" "$INSTDIR\ledgrove-old-$0.exe"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP|MB_RIGHT|MB_RTLREADING "$(replaceFailed)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
done:
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  Call moveAsideRunning
  File "/oname=ledgrove.exe" "${EXE}"
  File "/oname=LICENSE.txt" "${__FILEDIR__}/../../LICENSE"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${__FILEDIR__}/notices.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  Call removeMovedAside

  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\ledgrove.exe" "" "$INSTDIR\ledgrove.exe" 0
  CreateShortCut "$DESKTOP\${NAME}.lnk" "$INSTDIR\ledgrove.exe" "" "$INSTDIR\ledgrove.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ledgrove.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The file type, for this user alone: a backup file opens the program with its path.
  WriteRegStr HKCU "Software\Classes\${EXT}" "" "${PROGID}"
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "$(backupType)"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\ledgrove.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\ledgrove.exe" "%1"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Deletes the program and the copies moved aside; $0 is then 1 when some are left, because
; they still run.
Function un.removeProgram
  Delete "$INSTDIR\ledgrove.exe"
  Call un.removeMovedAside
  StrCpy $0 0
  IfFileExists "$INSTDIR\ledgrove.exe" 0 +2
  StrCpy $0 1
  FindFirst $1 $2 "$INSTDIR\ledgrove-old-*.exe"
  StrCmp $2 "" +2
  StrCpy $0 1
  FindClose $1
FunctionEnd

; A running program must end before its files can go; its work data is always complete on
; disk, so ending it loses nothing.
Function un.endRunning
  Call un.removeProgram
  StrCmp $0 0 done
  MessageBox MB_OKCANCEL|MB_ICONQUESTION|MB_RIGHT|MB_RTLREADING "$(closeRunning)" /SD IDOK IDOK end
  SetErrorLevel 1
  Quit
end:
  ; A process keeps the name it started with, so this also ends a copy moved aside. One
  ; taskkill can miss a copy that is busy starting or ending on a loaded machine, so it is
  ; asked again every two seconds, for half a minute in all.
  StrCpy $3 0
  ${Do}
    IntOp $4 $3 % 8
    ${If} $4 == 0
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ledgrove.exe'
      Pop $0
    ${EndIf}
    Sleep 250
    Call un.removeProgram
    StrCmp $0 0 done
    IntOp $3 $3 + 1
  ${LoopUntil} $3 >= 120
  MessageBox MB_OK|MB_ICONSTOP|MB_RIGHT|MB_RTLREADING "$(removeFailed)" /SD IDOK
  SetErrorLevel 2
  Quit
done:
FunctionEnd

Section Uninstall
  Call un.endRunning
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$DESKTOP\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  ; The extension goes only while it still names our type: another program may have taken it.
  ReadRegStr $0 HKCU "Software\Classes\${EXT}" ""
  ${If} $0 == "${PROGID}"
    DeleteRegKey HKCU "Software\Classes\${EXT}"
  ${EndIf}
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ; Only the browser profiles go: the work data under the roaming folder stays.
  RMDir /r "$LOCALAPPDATA\${APPFOLDER}\window"
  RMDir /r "$LOCALAPPDATA\${APPFOLDER}\print"
  RMDir "$LOCALAPPDATA\${APPFOLDER}"
SectionEnd
