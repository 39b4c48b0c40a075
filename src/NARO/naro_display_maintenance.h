// Display maintenance switches: the launcher as a one-shot administrator tool.
//
//   DisableOverlayMode   turns multi-plane overlays off (two HKLM values)
//   ResetOverlayMode     removes those values again
//   RestartDisplDrv      disables and re-enables every display adapter, keeping the
//                        user's windows where they were
//   RestartDWM           ends the Desktop Window Manager (Windows restarts it)
//
// They run before any window exists; a process that got one of them ends with 0.  A switch
// is a whole command-line argument compared without case, so a path or a word that merely
// contains a switch name never touches the display stack.
//
// Index:
//   Switch dispatch ...... NARO_Startup_HandleAdminSwitches
//   Driver restart ....... NARO_RestartDisplayDriver, NARO_StopDisplayDriver, NARO_StartDisplayDriver
//   Pieces ............... NARO_SetDisplayAdaptersState, NARO_TerminateProcessesByName,
//                          NARO_RefreshNotificationArea, NARO_CreateProcessAsShellUser,
//                          the saved window table
//   Seam ................. NARO_DisplayMaintenanceOps_s
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "../utility/ov_utility/naro_registry_checks.h"  // the overlay keys and values


constexpr uint32_t NARO_SAVED_WINDOWS_MAX        = 10000;
constexpr DWORD    NARO_DRIVER_SETTLE_MS         = 100;    // after the tools end / after cncmd
constexpr DWORD    NARO_DRIVER_RESTART_WAIT_MS   = 3500;   // before the windows are put back
constexpr int      NARO_TRAY_REFRESH_STEP        = 4;      // pixels between virtual mouse moves

// State changes of NARO_SetDisplayAdaptersState (DICS_ENABLE, DICS_DISABLE).
constexpr DWORD NARO_ADAPTERS_ENABLE  = 1;
constexpr DWORD NARO_ADAPTERS_DISABLE = 2;

// True when the command line names one of the four switches; each present one has then
// been handled (DisableOverlayMode, ResetOverlayMode, RestartDisplDrv, RestartDWM, in this
// order) and the caller ends the process with 0.
bool NARO_Startup_HandleAdminSwitches (const wchar_t* cmdLine);

// Whether the split command line holds the switch as a whole argument (no case).
bool NARO_HasSwitchToken (std::wstring_view cmdLine, std::wstring_view name);

// NARO_StopDisplayDriver, then (only when it succeeded) NARO_StartDisplayDriver.
bool NARO_RestartDisplayDriver (void);
// Saves the windows, disables the adapters, ends AMD's tools and refreshes the tray.
// False when no adapter could be disabled (nothing else was changed then).
bool NARO_StopDisplayDriver    (void);
// Enables the adapters, ends the two shell hosts, waits, puts the windows back and
// restarts AMD's settings tool.  False when no adapter could be enabled.
bool NARO_StartDisplayDriver   (void);

// The number of display adapters whose state change (enable/disable) succeeded.
int  NARO_SetDisplayAdaptersState (DWORD stateChange);
// Ends every process of that executable name (exact, without case).
void NARO_TerminateProcessesByName (const wchar_t* exeName);
// Moves the mouse virtually over the whole toolbar, so the shell drops icons of
// processes that no longer exist.
void NARO_RefreshNotificationArea (HWND toolbar);
// The tray's three toolbars ("Notification Area", "User Promoted Notification Area",
// "Overflow Notification Area"), each refreshed when it exists.
void NARO_RefreshNotificationAreas (void);
// Starts the program unelevated with the desktop shell's token, in the given folder
// (null: the current one).  False when any piece is missing.
bool NARO_CreateProcessAsShellUser (const wchar_t* cmdLine, const wchar_t* application, const wchar_t* currentDirectory);

// The saved window table: top-level visible windows and their placements.
void     NARO_SaveWindowPlacements    (void);
void     NARO_RestoreWindowPlacements (void);
uint32_t NARO_SavedWindowCount        (void);

// ---- Seam --------------------------------------------------------------------------

// What the switches and the driver restart do to the system.  Message boxes go through
// NARO_Util_ShowMessageBox (its own seam).
struct NARO_DisplayMaintenanceOps_s
{
  BOOL      (*isUserAnAdmin)            (void);
  int       (*setAdaptersState)         (DWORD stateChange);
  void      (*terminateProcessesByName) (const wchar_t* exeName);
  void      (*sleep)                    (DWORD ms);
  void      (*saveWindows)              (void);
  void      (*refreshNotificationAreas) (void);
  void      (*restoreWindows)           (void);
  bool      (*createProcessAsShellUser) (const wchar_t* cmdLine, const wchar_t* application, const wchar_t* currentDirectory);
  HINSTANCE (*shellExecute)             (HWND owner, const wchar_t* verb, const wchar_t* file,
                                         const wchar_t* parameters, const wchar_t* directory, int show);
  // The Program Files folder with a trailing backslash; "" when unknown.
  std::wstring (*programFilesFolder)    (void);
};
NARO_DisplayMaintenanceOps_s NARO_RealDisplayMaintenanceOps (void);
void NARO_SetDisplayMaintenanceOps (const NARO_DisplayMaintenanceOps_s* ops);   // null = real
