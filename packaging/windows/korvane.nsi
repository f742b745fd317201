; The Windows installer: per user, no administrator. The programs go below %LOCALAPPDATA%\Korvane
; as the launcher library expects them (bin\ for the programs, share\korvane\ for the shipped
; data, whose bridge\dist\ holds the service the launcher copies into Korvane\Bridge). The
; uninstaller stops the service, takes the autostart entry away and removes what was installed;
; the configuration (Korvane\Bridge\bridge_config.json) stays unless /PURGE is given or the
; user says so.
; makensis -DVERSION=x.y.z -DSTAGE=<folder laid out as $INSTDIR> -DOUTFILE=<installer> korvane.nsi

; A 64-bit installer, like the programs it carries (and Wine without its 32-bit half runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "Korvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Korvane"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "Korvane"
VIAddVersionKey /LANG=2052 "FileDescription" "Korvane 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "Korvane"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Korvane"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Korvane"
  SetShellVarContext current
  ; An older service still running would hold its files.
  IfFileExists "$INSTDIR\bin\korvanectl.exe" 0 +2
    ExecWait '"$INSTDIR\bin\korvanectl.exe" --only-under "$LOCALAPPDATA\Korvane" stop'
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Korvane"
  CreateShortcut "$SMPROGRAMS\Korvane\Korvane 状态.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\bin\korvanectl.exe" status"' "$INSTDIR\bin\korvanectl.exe"
  CreateShortcut "$SMPROGRAMS\Korvane\卸载 Korvane.lnk" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Korvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Korvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ExecWait '"$INSTDIR\bin\korvanectl.exe" --only-under "$INSTDIR" stop'
  DeleteRegValue HKCU "${RUN_KEY}" "KorvaneBridge"
  ; The service the launcher installed, and its own files beside the configuration.
  Delete "$INSTDIR\Bridge\KorvaneBridge.exe"
  Delete "$INSTDIR\Bridge\bridge.pid"
  Delete "$INSTDIR\Bridge\bridge.log"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    RMDir /r "$INSTDIR\Bridge"
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "同时删除 Korvane 的配置（User Key 等）吗？" /SD IDNO IDNO +2
      RMDir /r "$INSTDIR\Bridge"
  ${EndIf}
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share"
  Delete "$SMPROGRAMS\Korvane\Korvane 状态.lnk"
  Delete "$SMPROGRAMS\Korvane\卸载 Korvane.lnk"
  RMDir "$SMPROGRAMS\Korvane"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR\Bridge"
  RMDir "$INSTDIR"
SectionEnd
