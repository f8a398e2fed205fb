; The Windows installer, built on Linux by scripts/package.sh with Debian's makensis:
;   makensis -INPUTCHARSET UTF8 -DVERSION=2004 -DAPP_TITLE=... -DSTAGE=DIR -DOUTFILE=FILE
;            [-DWINDOW_PROGRAM] data/windows/tessvane.nsi
; STAGE holds what is installed: tessvane-record.exe, README.md and LICENSE.txt, and
; tessvane.exe when WINDOW_PROGRAM is defined (the build made it).
; Per machine, into Program Files; /S installs and uninstalls without a word.

!macro Required NAME
    !ifndef ${NAME}
        !error "${NAME} is not set: scripts/package.sh sets VERSION, APP_TITLE, STAGE and OUTFILE"
    !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required APP_TITLE
!insertmacro Required STAGE
!insertmacro Required OUTFILE

Unicode true
; The programs are 64-bit, so the installer is too: it then sees the 64-bit Program Files and
; registry without redirection, and Wine runs it with wine64 alone.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define FOLDER "Tessvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${FOLDER}"

Name "${APP_TITLE}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${FOLDER}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin

VIProductVersion "${VERSION}.0.0.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP_TITLE}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_TITLE} ${VERSION} 安装程序"
VIAddVersionKey /LANG=0 "CompanyName" "Tessvane"
VIAddVersionKey /LANG=0 "LegalCopyright" "GPL-3.0-or-later"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The programs speak simplified Chinese; the first language is the one taken where Windows'
; own is neither.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${APP_TITLE} 需要 64 位的 Windows。" /SD IDOK
        Abort
    ${EndIf}
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Section "${APP_TITLE}"
    SetOutPath "$INSTDIR"
    File "${STAGE}/tessvane-record.exe"
!ifdef WINDOW_PROGRAM
    File "${STAGE}/tessvane.exe"
!endif
    File "${STAGE}/README.md"
    File "${STAGE}/LICENSE.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\${FOLDER}"
!ifdef WINDOW_PROGRAM
    CreateShortCut "$SMPROGRAMS\${FOLDER}\${APP_TITLE}.lnk" "$INSTDIR\tessvane.exe"
!endif
    ; The recorder is a console program: its entry opens a console in the user's own folder (the
    ; install folder takes no record files) with its help, ready for a command.
    CreateShortCut "$SMPROGRAMS\${FOLDER}\tessvane-record.lnk" "$SYSDIR\cmd.exe" \
        '/k cd /d "%USERPROFILE%" && "$INSTDIR\tessvane-record.exe" --help' \
        "$INSTDIR\tessvane-record.exe" 0 SW_SHOWNORMAL "" "${APP_TITLE} 命令行记录"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_TITLE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tessvane"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
!ifdef WINDOW_PROGRAM
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tessvane.exe"
!else
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tessvane-record.exe"
!endif
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize 0 $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Only what the installer put there is removed, by name: a folder chosen by hand may hold the
; user's own files (records saved beside the programs), which stay, and so does the folder then.
Section "Uninstall"
    Delete "$INSTDIR\tessvane-record.exe"
    Delete "$INSTDIR\tessvane.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    Delete "$SMPROGRAMS\${FOLDER}\${APP_TITLE}.lnk"
    Delete "$SMPROGRAMS\${FOLDER}\tessvane-record.lnk"
    RMDir "$SMPROGRAMS\${FOLDER}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
