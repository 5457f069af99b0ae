; The Windows installer: per user, no administrator rights, silent with /S.
; makensis -DVERSION=x.y.z -DEXE=<pelorin.exe> -DICON=<busy.ico> -DOUTFILE=<setup.exe>
;          -DNAMES=<installer_names.nsh> pelorin.nsi
; (CMakeLists.txt passes them all and writes NAMES: the program's own names,
; its publisher and copyright line, the same as in the program's resource.)
; "Start at login" is on for a first install and as it was for an upgrade;
; /LOGIN on the installer's command line switches it on, /NOLOGIN off.
; An upgrade that had to end a running copy starts the new one again.
; The uninstaller, run from a copy outside the folder with _?=<folder> (NSIS's
; way to keep it from handing over to a copy of its own), returns once it is
; done, with 0 only if the program is gone.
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
; The program's tray window class and single-copy mutex, its publisher and
; copyright line: written by CMakeLists.txt (UTF-8, for the copyright sign).
!ifndef NAMES
  !error "NAMES is given on makensis' command line (-D)"
!endif
!include /CHARSET=UTF8 "${NAMES}"
!ifndef TRAY_CLASS | INSTANCE_MUTEX | COMPANY | COPYRIGHT
  !error "${NAMES} defines TRAY_CLASS, INSTANCE_MUTEX, COMPANY and COPYRIGHT"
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
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\pelorin.exe"

Var OldVersion   ; the installed copy's version; empty for a first install
Var WasRunning   ; 1 once the installer has ended a running copy
Var UpgradeNote  ; the line the first page opens with on an upgrade

!define MUI_COMPONENTSPAGE_TEXT_TOP "$UpgradeNote$(^ComponentsText)"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(UninstallTop)"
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
LangString Upgrade ${LANG_ENGLISH} "pelorin $OldVersion is installed here; it will be replaced by ${VERSION}.$\r$\n"
LangString Upgrade ${LANG_SIMPCHINESE} "此处已安装 pelorin $OldVersion，将被 ${VERSION} 替换。$\r$\n"
LangString UninstallTop ${LANG_ENGLISH} "pelorin will be uninstalled from the following folder. Your settings in $PROFILE\pelorin are kept. $_CLICK"
LangString UninstallTop ${LANG_SIMPCHINESE} "将从以下文件夹卸载 pelorin。$PROFILE\pelorin 中的设置将保留。$_CLICK"
LangString SettingsKept ${LANG_ENGLISH} "Kept: the settings in $PROFILE\pelorin"
LangString SettingsKept ${LANG_SIMPCHINESE} "已保留：$PROFILE\pelorin 中的设置"
LangString NotInstalled ${LANG_ENGLISH} "pelorin is not installed in $INSTDIR."
LangString NotInstalled ${LANG_SIMPCHINESE} "pelorin 未安装在 $INSTDIR。"
LangString NotRemoved ${LANG_ENGLISH} "pelorin could not be removed from $INSTDIR."
LangString NotRemoved ${LANG_SIMPCHINESE} "无法从 $INSTDIR 删除 pelorin。"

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
    StrCpy $WasRunning 1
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
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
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

; The copy this installer ended runs again, now the new one, as the user who
; runs the installer and at its level; a first install leaves starting to them.
Section "-Start again"
  ${If} $WasRunning = 1
    Exec '"$INSTDIR\pelorin.exe"'
  ${EndIf}
SectionEnd

; After the sections, whose numbers it needs.
Function .onInit
  SetShellVarContext current
  StrCpy $WasRunning 0
  ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $OldVersion != ""
    StrCpy $UpgradeNote "$(Upgrade)"
    ; The installed copy's choice, as its installer wrote it.
    ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
    ${If} $0 == ""
      !insertmacro UnselectSection ${SectionLoginId}
    ${EndIf}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOGIN" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionLoginId}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NOLOGIN" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionLoginId}
  ${EndIf}
FunctionEnd

; Started again already: no second start from the finish page.
Function FinishShow
  ${If} $WasRunning = 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    MessageBox MB_OK|MB_ICONSTOP "$(NotInstalled)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; The operator's data (%USERPROFILE%\pelorin with jobs.db) is never touched.
; The entries stay until the program's files are gone, so that a failed run can
; be repeated; it ends with exit code 2 then.
Section "Uninstall"
  SetShellVarContext current
  Call un.EndRunningCopy
  Delete "$INSTDIR\pelorin.exe"
  ; Run in place with _?=, it can't delete its own file: the folder stays then.
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\pelorin.exe"
    MessageBox MB_OK|MB_ICONSTOP "$(NotRemoved)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DetailPrint "$(SettingsKept)"
SectionEnd
