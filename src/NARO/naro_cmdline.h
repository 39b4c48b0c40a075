// Command line and single-instance hand-over.
//
// The command line is split into arguments (CommandLineToArgvW); switches are whole
// arguments compared without case.  "AddGame=", "NARO_URI=" and "NARO_ElevatedLaunch="
// carry their value after the "=", and that value, like a game path, is data: the words
// inside it never act as switches.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../utility/ov_utility/naro_util_process.h"  // NARO_Util_GetWindowProcessImage, NARO_IsSameImagePath

struct NARO_StartupSwitches_s
{
  int32_t Start            = 0;
  int32_t Temp             = 0;
  int32_t Stop             = 0;
  int32_t Quit             = 0;
  int32_t Minimize         = 0;
  int32_t AddGame          = 0;
  int32_t Launch           = 0;
  int32_t LaunchBatch      = 0;
  int32_t URI              = 0;
  int32_t RunUpdater       = 0;
  int32_t ServiceMode      = 0;
  int32_t NoSteamAppIdFile = 0;
  HWND    RunningInstance  = nullptr;
};

extern NARO_StartupSwitches_s NARO_StartupSwitches;

// The command line split as the runtime splits it.
std::vector<std::wstring> NARO_SplitCommandLine (std::wstring_view cmdLine);

// Pure parse of the switches; RunningInstance stays null.
NARO_StartupSwitches_s NARO_ParseStartupSwitches (std::wstring_view cmdLine);

// The value after a value-carrying switch ("AddGame=", "NARO_URI=", ...), found as the
// prefix of an argument without case; false when no argument starts with it.
bool NARO_GetSwitchValue (std::wstring_view cmdLine, std::wstring_view prefix, std::wstring* value);

// Fills NARO_StartupSwitches and finds the running instance by its notification window.
void NARO_Startup_ProcessCmdLine (const wchar_t* cmdLine);

// Forwards Start, Stop, Minimize, RunUpdater and Quit to the running instance (or to
// this instance's own window); ends the process when it handed something to another.
void NARO_Startup_ProxyCommandLineArguments (void);

// Raises the running instance and ends the process; returns at once without one.
void NARO_Startup_RaiseRunningInstance (void);

// ---- Jump-list hand-over record (WM_COPYDATA) --------------------------------------

// Whether a WM_COPYDATA record has the jump-list shape: the tag, data present, an even
// byte count from 2 to 65536.
bool NARO_IsJumpListRecordShape (uintptr_t dwData, DWORD cbData, const void* lpData);

// The text of an accepted record, cut at its first NUL.
std::wstring NARO_JumpListRecordText (const COPYDATASTRUCT& cds);

// Whether a hand-over sender's image is this launcher's own (ownImage) or the launcher's
// other-architecture build ("NARO.exe" beside "NARO32.exe") in the same folder.
bool NARO_IsLauncherSenderImage (std::wstring_view senderImage, std::wstring_view ownImage);

// Sends the command line to a running instance's notification window as a jump-list
// record; the sender names its own window in wParam so the receiver can check it.
// Returns the receiver's answer (1 accepted, 0 refused).
LRESULT NARO_SendJumpListRecord (HWND target, HWND sender, std::wstring_view cmdLine);
