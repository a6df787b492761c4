; The client's installer. makensis is given:
;   /DBUNDLE=<folder to pack> /DOUTFILE=<setup.exe> /DVERSION=<x.y.z>
;   /DFILELIST=<nsh with the uninstaller's Delete/RMDir lines for the bundle>
;   /DRUNVALUE=<the client's start-up value name under HKCU\...\Run>
;   /DMACHINEDIR=<the client's machine folder> /DRUNTIMEDIR=<its runtime copy>
; Silent install: /S. Upgrade of a running client (started by the client's
; updater): /UPDATE=1 waits for the client to exit, replaces the files and
; starts the new client. The uninstaller keeps the user's settings unless
; asked (its question, or /REMOVESETTINGS=1 when silent).
Unicode true
Target amd64-unicode
; Releases use solid LZMA; tests may ask for a faster one (/DCOMPRESSOR=zlib).
!ifndef COMPRESSOR
  !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}
RequestExecutionLevel admin

!include LogicLib.nsh
!include FileFunc.nsh

!define APP "NIMBAR Client"
!define REGKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NimbarClient"
!define RUNKEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\NimbarClient"
InstallDirRegKey HKLM "${REGKEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} setup"
VIAddVersionKey "LegalCopyright" ""

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Update

; $R0 = 1 while a process named marlo.exe runs (any folder: the client may
; have relaunched itself from the ASCII runtime folder), else 0.
!macro ClientRunning un
Function ${un}ClientRunning
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $R0 0
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r0'
  ${If} $0 P<> -1
    ; PROCESSENTRY32W on x64: size 568, szExeFile at offset 44.
    System::Call '*(i 568, i, i, i, p, i, i, i, i, i, &w260, i) p .r1'
    System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
    ${DoWhile} $2 <> 0
      System::Call '*$1(i, i, i, i, p, i, i, i, i, i, &w260 .r3)'
      ${If} $3 == "marlo.exe"
        StrCpy $R0 1
        ${Break}
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
    ${Loop}
    System::Free $1
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro ClientRunning ""
!insertmacro ClientRunning "un."

; Waits up to 60 s for the client to end; $R0 = 1 when it still runs.
!macro WaitForClient un
Function ${un}WaitForClient
  Push $9
  StrCpy $9 0
  ${Do}
    Call ${un}ClientRunning
    ${If} $R0 == 0
    ${OrIf} $9 >= 300
      ${Break}
    ${EndIf}
    Sleep 200
    IntOp $9 $9 + 1
  ${Loop}
  Pop $9
FunctionEnd
!macroend
!insertmacro WaitForClient ""
!insertmacro WaitForClient "un."

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE=" $Update
  ${If} ${Errors}
    StrCpy $Update 0
  ${EndIf}
  ${If} $Update == 1
    SetSilent silent
  ${EndIf}
FunctionEnd

Section "Install"
  ; An update is started by the client just before it quits; any other
  ; install must not pull files from under a running client either.
  Call WaitForClient
  ${If} $R0 == 1
    ${IfNot} ${Silent}
      MessageBox MB_ICONSTOP "${APP} is still running. Close it and run setup again."
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  ; Installed files carry the time of installing, so a client that runs from
  ; its copy in C:\ProgramData\NimbarClient\app (a path with non-ASCII
  ; characters, or no wintun.dll beside it) sees them as newer and copies
  ; them again. Setup never deletes there: a folder under ProgramData may
  ; have been prepared by another user, and setup runs elevated.
  SetDateSave off
  File /r "${BUNDLE}\*.*"
  ; Folders the release fills (and the client looks into) exist even when empty.
  CreateDirectory "$INSTDIR\native"
  CreateDirectory "$INSTDIR\extras"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\marlo.exe" "" "$INSTDIR\assets\app.ico"

  WriteRegStr HKLM "${REGKEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${REGKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${REGKEY}" "Publisher" "NIMBAR"
  WriteRegStr HKLM "${REGKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${REGKEY}" "DisplayIcon" "$INSTDIR\assets\app.ico"
  WriteRegStr HKLM "${REGKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${REGKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${REGKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${REGKEY}" "NoRepair" 1

  ${If} $Update == 1
    Exec '"$INSTDIR\marlo.exe"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.WaitForClient
  ${If} $R0 == 1
    ${IfNot} ${Silent}
      MessageBox MB_ICONSTOP "${APP} is still running. Close it and run the uninstaller again."
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; Only what setup put there, plus what the client writes beside itself:
  ; the folder may have been chosen as one that holds other files too.
  !include "${FILELIST}"
  Delete "$INSTDIR\NimbarClient.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\native"
  RMDir "$INSTDIR\extras"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APP}.lnk"

  ; The start-up value, when it starts this client: the one the client wrote
  ; names the exe it ran as, here or in the runtime copy.
  ReadRegStr $0 HKCU "${RUNKEY}" "${RUNVALUE}"
  ${If} $0 == '"$INSTDIR\marlo.exe"'
  ${OrIf} $0 == '"${RUNTIMEDIR}\marlo.exe"'
    DeleteRegValue HKCU "${RUNKEY}" "${RUNVALUE}"
  ${EndIf}

  ; The runtime copy and the change journals in the machine folder. The
  ; client makes that folder admin-only and moves aside one it finds
  ; otherwise; a folder that is a link or junction was not made by it, and
  ; nothing is deleted through it.
  Call un.MachineFolderIsOurs
  ${If} $R0 == 1
    RMDir /r "${RUNTIMEDIR}"
    Delete "${MACHINEDIR}\changes-*.journal"
    RMDir "${MACHINEDIR}"
  ${EndIf}

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS=" $1
  ${If} ${Errors}
    StrCpy $1 0
    ${IfNot} ${Silent}
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove your ${APP} settings (account, node list, traffic history)?" IDNO keep
      StrCpy $1 1
      keep:
    ${EndIf}
  ${EndIf}
  ${If} $1 == 1
    SetShellVarContext current
    RMDir /r "$LOCALAPPDATA\NimbarClient"
  ${EndIf}

  ; Last, so that the entry going marks the end of the work (the
  ; uninstaller runs from a copy of itself, which nothing waits for).
  DeleteRegKey HKLM "${REGKEY}"
SectionEnd

; $R0 = 1 when the machine folder and its runtime copy are plain folders
; (or absent), 0 when either is a reparse point.
Function un.MachineFolderIsOurs
  StrCpy $R0 1
  ${GetFileAttributes} "${MACHINEDIR}" "REPARSE_POINT" $0
  ${GetFileAttributes} "${RUNTIMEDIR}" "REPARSE_POINT" $1
  ${If} $0 == 1
  ${OrIf} $1 == 1
    StrCpy $R0 0
  ${EndIf}
FunctionEnd
