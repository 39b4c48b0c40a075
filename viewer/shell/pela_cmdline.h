// Command line and single-instance hand-over.
//
// The whole command line, trimmed of white space, is either one switch or a path (or
// link) to open.  A running viewer is found by its notification window; a new process
// hands its switch (posted message) or path (WM_COPYDATA) to it and ends.
//
// The path record is accepted only from a window whose process runs this executable or
// its other-architecture build in the same folder: a second start names a message-only
// window of its own in wParam, the download worker the main window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

enum PELA_Switch : int
{
  PELA_SWITCH_NONE = -1,
  PELA_SWITCH_EXIT = 0,           // "/Exit": WM_CLOSE to every instance
  PELA_SWITCH_MINIMIZE,           // "1": 0x912 to every instance
  PELA_SWITCH_OPEN_FILE_DIALOG,   // the rest go to the first instance found
  PELA_SWITCH_CAPTURE_WINDOW,
  PELA_SWITCH_CAPTURE_REGION,
  PELA_SWITCH_CAPTURE_SCREEN,
  PELA_SWITCH_COUNT
};

struct PELA_StartupState_s
{
  int32_t      switches [PELA_SWITCH_COUNT] = { };  // at most one is 1
  std::wstring path;                                 // empty with a switch or an empty line
  HWND         runningInstance = nullptr;
};
extern PELA_StartupState_s PELA_Startup;

// The parse alone: the trimmed line against the switch table (case-insensitive, "1"
// exactly), else the untouched trimmed line is the path.
struct PELA_CommandLine_s
{
  PELA_Switch  sw = PELA_SWITCH_NONE;
  std::wstring path;
};
PELA_CommandLine_s PELA_ParseCommandLine (const wchar_t* cmdLine);
// The message a switch posts.
UINT PELA_SwitchMessage (PELA_Switch sw);
bool PELA_StartupSwitchSet (PELA_Switch sw);

// The text of a path record (dwData 13, up to 260 units, NUL within them); false for a
// record that does not qualify.
bool PELA_ReadPathRecord (const COPYDATASTRUCT* cds, std::wstring* path);
// Whether a sender's image may hand over a path: this executable, or its other build
// (PELA.exe / PELA32.exe) in the same folder.  Both paths full; case-insensitive.
bool PELA_IsAcceptedSenderImage (std::wstring_view senderImage, std::wstring_view ownImage);
// The sender check on a window (null or unreadable: refused).
bool PELA_IsAcceptedSender (HWND sender);

// Ends the process with exit code 0 (seam: tests of the hand-over record the exits).
using PELA_ExitProcess_pfn = void (*)(UINT code);
void PELA_SetExitProcess (PELA_ExitProcess_pfn fn);

void NARO_Startup_ProcessCmdLine (const wchar_t* cmdLine);
void PELA_Startup_SendPathToRunningInstance (void);
void NARO_Startup_CloseRunningInstances (void);
void NARO_Startup_ProxyCommandLineArguments (void);
void NARO_Startup_RaiseRunningInstance (void);
