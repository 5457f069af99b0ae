; The Windows installer: per user, no administrator rights, silent with /S.
; makensis -DVERSION=x.y.z -DEXE=<pelorin.exe> -DICON=<busy.ico> -DOUTFILE=<setup.exe>
;          -DTRAY_CLASS=<class> -DINSTANCE_MUTEX=<name> pelorin.nsi
; (CMakeLists.txt passes them all; the last two are the program's own names.)
; /NOLOGIN on the installer's command line leaves "Start at login" off.
; 64-bit like the program itself (and like Wine on a 64-bit-only system).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

!define PRODUCT "pelorin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\pelorin"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Both are the program's own, given by CMakeLists.txt: its tray window's class and its single-copy mutex.
!ifndef TRAY_CLASS
  !error "TRAY_CLASS is given on makensis' command line (-D)"
!endif
!ifndef INSTANCE_MUTEX
  !error "INSTANCE_MUTEX is given on makensis' command line (-D)"
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
!pragma warning disable 9100 ; no copyright line: none is ours to state

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\pelorin.exe"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString SectionProgram ${LANG_ENGLISH} "pelorin"
LangString SectionProgram ${LANG_SIMPCHINESE} "pelorin"
LangString SectionLogin ${LANG_ENGLISH} "Start at login"
LangString SectionLogin ${LANG_SIMPCHINESE} "登录时启动"
LangString StillRunning ${LANG_ENGLISH} "pelorin is still running and could not be ended. Close it from its tray icon and try again."
LangString StillRunning ${LANG_SIMPCHINESE} "pelorin 仍在运行，无法结束。请从托盘图标关闭它后重试。"

; Ends a running copy the way Windows would at log-off: its tray window is
; closed, and it closes the machine link and removes its icon. The copy is gone
; once its mutex is. After 15 s it is ended by force, so that the files can be
; replaced; if even that fails, the (un)installer stops without changing anything.
!macro END_RUNNING_COPY prefix
Function ${prefix}EndRunningCopy
  Push $0
  Push $1
  Push $2
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.r2'
    ${If} $2 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
    FindWindow $0 "${TRAY_CLASS}" ""
    ${If} $0 <> 0
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=1000
    ${EndIf}
    ${If} $1 = 150
      nsExec::Exec 'taskkill /F /IM pelorin.exe'
      Pop $0
    ${ElseIf} $1 > 200
      MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro END_RUNNING_COPY ""
!insertmacro END_RUNNING_COPY "un."


Section "!$(SectionProgram)" SectionProgramId
  SectionIn RO
  Call EndRunningCopy
  SetOutPath "$INSTDIR"
  File "/oname=pelorin.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\pelorin.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pelorin.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ; An earlier install's login entry stays only if it is chosen again.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
SectionEnd

Section "$(SectionLogin)" SectionLoginId
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\pelorin.exe"'
SectionEnd

; After the sections, whose numbers it needs.
Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOLOGIN" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionLoginId}
  ${EndIf}
FunctionEnd

; The operator's data (%USERPROFILE%\pelorin with jobs.db) is never touched.
Section "Uninstall"
  SetShellVarContext current
  Call un.EndRunningCopy
  Delete "$INSTDIR\pelorin.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
