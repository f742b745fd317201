; The Windows installer: per user, no administrator, in Simplified Chinese. The programs go below
; %LOCALAPPDATA%\Korvane (or the folder the user picks, /D=) as the launcher library expects them:
; bin\ for the programs, share\korvane\ for the shipped data, whose bridge\dist\ holds the service
; the launcher copies into %LOCALAPPDATA%\Korvane\Bridge on every opening. An upgrade closes the
; launcher, stops the service and replaces the files; the service copy in Korvane\Bridge is
; renewed at once, so that the next log-on starts the new one even before the launcher opens.
; The uninstaller stops the service, takes the autostart entry away and removes what was
; installed; the configuration (Korvane\Bridge\bridge_config.json) and the user key's copy for
; the EAs (MetaQuotes\Terminal\Common\Files\Korvane_userkey.txt) stay unless /PURGE is given or
; the user says so.
; makensis -DVERSION=x.y.z -DSTAGE=<folder laid out as $INSTDIR> -DOUTFILE=<installer>
;          -DICON=<korvane.ico> [-DLAUNCHER] korvane.nsi
; LAUNCHER: the stage holds bin\KorvaneLauncher.exe, which the shortcuts and the finish page open.

; A 64-bit installer, like the programs it carries (and Wine without its 32-bit half runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The service's own folder, where the launcher installs it whatever folder the programs are in.
!define BRIDGE_DIR "$LOCALAPPDATA\Korvane\Bridge"
!define KEY_MIRROR "$APPDATA\MetaQuotes\Terminal\Common\Files\Korvane_userkey.txt"
!define LAUNCHER_TITLE "Korvane · 跟单端"

Name "Korvane ${VERSION}"
Caption "Korvane ${VERSION} 安装"
UninstallCaption "Korvane ${VERSION} 卸载"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Korvane"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "Korvane ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "Korvane"
VIAddVersionKey /LANG=2052 "FileDescription" "Korvane 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "Korvane"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Korvane"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "欢迎安装 Korvane"
!define MUI_WELCOMEPAGE_TEXT "Korvane 在同一台电脑上的 MT4/MT5 终端之间复制交易。$\r$\n$\r$\n\
安装程序将把 Korvane ${VERSION} 安装到您的用户目录，无需管理员权限。$\r$\n$\r$\n\
如果 Korvane 正在运行，安装程序会先关闭启动器并停止本机服务。$\r$\n$\r$\n单击「下一步」继续。"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef LAUNCHER
  !define MUI_FINISHPAGE_TITLE "Korvane 安装完成"
  !define MUI_FINISHPAGE_TEXT "Korvane ${VERSION} 已安装。$\r$\n$\r$\n\
打开启动器后，它会安装并启动本机服务，然后引导您在 MT4/MT5 里完成设置、安装 EA。"
  !define MUI_FINISHPAGE_RUN "$INSTDIR\bin\KorvaneLauncher.exe"
  !define MUI_FINISHPAGE_RUN_TEXT "打开启动器"
  !insertmacro MUI_PAGE_FINISH
!endif

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

; Closes the launcher's window as a user would (its close stops the service it started) and
; waits up to ten seconds for it to go.
!macro CLOSE_LAUNCHER
  FindWindow $0 "" "${LAUNCHER_TITLE}"
  ${If} $0 <> 0
    DetailPrint "正在关闭 Korvane 启动器…"
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    StrCpy $1 0
    ${Do}
      Sleep 250
      IntOp $1 $1 + 1
      FindWindow $0 "" "${LAUNCHER_TITLE}"
      ${IfThen} $1 >= 40 ${|} ${Break} ${|}
    ${LoopUntil} $0 = 0
  ${EndIf}
!macroend

; Stops the service with the korvanectl in folder $R0, if there is one: it ends the recorded
; process and whatever runs one of the service executables that korvanectl knows (the copy in
; Korvane\Bridge and the one beside it).
!macro STOP_SERVICE
  ${If} ${FileExists} "$R0\bin\korvanectl.exe"
    DetailPrint "正在停止 Korvane 本机服务…"
    nsExec::Exec '"$R0\bin\korvanectl.exe" stop'
    Pop $0
  ${EndIf}
!macroend

Section "Korvane"
  SetShellVarContext current
  !insertmacro CLOSE_LAUNCHER
  ; The last install's korvanectl, wherever it went, and this folder's.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
  ${AndIf} $R0 != $INSTDIR
    !insertmacro STOP_SERVICE
  ${EndIf}
  StrCpy $R0 $INSTDIR
  !insertmacro STOP_SERVICE

  SetOutPath "$INSTDIR"
  ; What an older version had that this one does not ship goes first (only from a folder that
  ; holds Korvane: a folder picked by mistake keeps its own bin\ and share\).
  ${If} ${FileExists} "$INSTDIR\bin\korvanectl.exe"
    RMDir /r "$INSTDIR\bin"
    RMDir /r "$INSTDIR\share"
  ${EndIf}
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; An installed service is renewed now (the launcher does it too on every opening).
  ${If} ${FileExists} "${BRIDGE_DIR}\KorvaneBridge.exe"
    DetailPrint "正在更新已安装的本机服务…"
    nsExec::Exec '"$INSTDIR\bin\korvanectl.exe" install'
    Pop $0
  ${EndIf}

  ; The entries of older versions.
  Delete "$SMPROGRAMS\Korvane\Korvane 状态.lnk"
  Delete "$SMPROGRAMS\Korvane\卸载 Korvane.lnk"
  RMDir "$SMPROGRAMS\Korvane"
!ifdef LAUNCHER
  CreateShortcut "$SMPROGRAMS\Korvane.lnk" "$INSTDIR\bin\KorvaneLauncher.exe" "" \
    "$INSTDIR\bin\KorvaneLauncher.exe" 0 SW_SHOWNORMAL "" "Korvane 启动器"
  CreateShortcut "$DESKTOP\Korvane.lnk" "$INSTDIR\bin\KorvaneLauncher.exe" "" \
    "$INSTDIR\bin\KorvaneLauncher.exe" 0 SW_SHOWNORMAL "" "Korvane 启动器"
!else
  ; Without the window, the service's state in a console.
  CreateShortcut "$SMPROGRAMS\Korvane.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\bin\korvanectl.exe" status"' "$INSTDIR\korvane.ico" 0 SW_SHOWNORMAL "" \
    "Korvane 服务状态"
!endif

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Korvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvane.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Korvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  !insertmacro CLOSE_LAUNCHER
  StrCpy $R0 $INSTDIR
  !insertmacro STOP_SERVICE
  DeleteRegValue HKCU "${RUN_KEY}" "KorvaneBridge"
  ; The service the launcher installed, and its own files beside the configuration.
  Delete "${BRIDGE_DIR}\KorvaneBridge.exe"
  Delete "${BRIDGE_DIR}\bridge.pid"
  Delete "${BRIDGE_DIR}\bridge.log"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    Call un.RemoveConfiguration
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "同时删除 Korvane 的配置（User Key 等）吗？" /SD IDNO IDNO +2
      Call un.RemoveConfiguration
  ${EndIf}
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share"
  Delete "$INSTDIR\korvane.ico"
  Delete "$SMPROGRAMS\Korvane.lnk"
  Delete "$DESKTOP\Korvane.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "${BRIDGE_DIR}"
  RMDir "$LOCALAPPDATA\Korvane"
  RMDir "$INSTDIR"
SectionEnd

; The configuration with the user key, and the key's copy that the EAs read.
Function un.RemoveConfiguration
  RMDir /r "${BRIDGE_DIR}"
  Delete "${KEY_MIRROR}"
FunctionEnd
