// Command-line game launch: a game path or "NARO_URI=" on the command line becomes a
// prepared launch; the service is started or stopped around it (here or through the
// running instance), the game is started one way, the jump-list promotion is handed over,
// and the process ends unless it must stay to serve the injection service.
//
// The preparations cut the launch keys out of the raw command line (the forms shortcuts
// and the jump list write); which switches are present comes from the tokenised parse.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

struct NARO_StartupLaunch_s
{
  std::wstring CommandLine;           // the whole command line, for the jump-list hand-over
  std::wstring XboxPackageFamilyName;
  int32_t      NoService         = 0;
  int32_t      Elevated          = 0;
  int32_t      AutoStopBehaviour = 0;
  std::wstring Path;                  // executable or URI; empty: no launch
  std::wstring Arguments;
  std::wstring WorkingDirectory;
  std::wstring SteamAppId;
  int32_t      XboxAppIndex      = 0;
};

extern NARO_StartupLaunch_s NARO_StartupLaunch;
extern DWORD                pidForegroundFocusOnExit;
extern HWND                 hWndForegroundFocusOnExit;

inline constexpr DWORD NARO_JUMPLIST_HANDOVER_TIMEOUT_MS = 2000;

// ---- Pure rules --------------------------------------------------------------------

// The raw game-path command line taken apart: quotes of the first part removed, the four
// launch keys cut (each up to the next space, case-insensitive), the path through the
// first extension, the arguments after it trimmed.
struct NARO_GameLaunchText_s
{
  std::wstring path;
  std::wstring arguments;
  std::wstring steamAppId;
  bool         hasEnv  = false;
  std::wstring env;         // the "naro_env=" value
  bool         hasXbox = false;
  std::wstring xbox;        // the "naro_xboxapp=" value
};
NARO_GameLaunchText_s NARO_ParseGameLaunchText (std::wstring_view cmdLine, bool batch);

// "family!index": false unless "!" stands at index 1 or later; the index is the leading
// decimal digits after it (0 without any).
bool NARO_ParseXboxApp (const std::wstring& value, std::wstring* family, int32_t* index);

// The value of "naro_uri=" (any case) up to the next space; empty without one.
std::wstring NARO_ParseURIValue (std::wstring_view cmdLine);

// The working directory of a launch: the start directory unless it is empty, the
// launcher's own working folder, or inside a System32 folder (any case); then the folder
// that contains path.
std::wstring NARO_ChooseLaunchWorkingDirectory (const std::wstring& startDir, const std::wstring& ownDir, const std::wstring& path);

// The first folder from path's own upwards that holds "appxmanifest.xml"; empty when none.
std::wstring NARO_FindXboxPackageFolder (const std::wstring& path);

// ---- Steps -------------------------------------------------------------------------

void NARO_Startup_LaunchGamePreparation (const wchar_t* cmdLine);
void NARO_Startup_LaunchURIPreparation  (const wchar_t* cmdLine);
void NARO_Startup_LaunchGameService     (void);
void NARO_Startup_LaunchGame            (void);
void NARO_Startup_PromoteJumpListItem   (void);
void NARO_Startup_SetGameAsForeground   (void);
bool NARO_Startup_HasPreparedLaunch     (void);

// Where the launch steps end the process (ExitProcess; a test stands in).  Null restores it.
using NARO_ProcessExit_pfn = void (*)(UINT code);
void NARO_Startup_SetProcessExit (NARO_ProcessExit_pfn fn);
void NARO_Startup_EndProcess (UINT code);
