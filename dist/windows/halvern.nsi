; The Windows installer, halvern-setup.exe: the window (halvern.exe) and
; halvern-sync.exe in Program Files, a Start-menu entry, optionally an entry
; that starts the window at logon, and an uninstaller that takes all of it
; away again. Built by the windows preset's `installer` target:
;   makensis -DVERSION=1.0.0.2 -DWINDOW_EXE=... -DSYNC_EXE=... -DICON=... -DOUTFILE=... halvern.nsi
; Silent: halvern-setup.exe /S [/LOGON] [/D=C:\path]; uninstall.exe /S.
Unicode true
Target amd64-unicode

!ifndef VERSION | WINDOW_EXE | SYNC_EXE | ICON | OUTFILE
  !error "VERSION, WINDOW_EXE, SYNC_EXE, ICON and OUTFILE must be defined (-D)"
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvern"

Name "Halvern"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Halvern"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Halvern"
VIAddVersionKey /LANG=0 "FileDescription" "Halvern installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "2026 The Halvern developers (Expat licence)"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Halvern (required)" SecMain
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=halvern.exe" "${WINDOW_EXE}"
  File "/oname=halvern-sync.exe" "${SYNC_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Halvern"
  CreateShortcut "$SMPROGRAMS\Halvern\Halvern.lnk" "$INSTDIR\halvern.exe"
  CreateShortcut "$SMPROGRAMS\Halvern\Uninstall Halvern.lnk" "$INSTDIR\uninstall.exe"

  SetRegView 64
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Halvern"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\halvern.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Start Halvern at logon" SecLogon
  SetShellVarContext all
  CreateShortcut "$SMSTARTUP\Halvern.lnk" "$INSTDIR\halvern.exe"
SectionEnd

Function .onInit
  ; /LOGON chooses the start at logon, for silent installs too.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/LOGON" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecLogon}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMSTARTUP\Halvern.lnk"
  Delete "$SMPROGRAMS\Halvern\Halvern.lnk"
  Delete "$SMPROGRAMS\Halvern\Uninstall Halvern.lnk"
  RMDir "$SMPROGRAMS\Halvern"
  Delete "$INSTDIR\halvern.exe"
  Delete "$INSTDIR\halvern-sync.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
