// Stand-ins (see naro_standins.h).
#include "naro_standins.h"

#include <shlwapi.h>

#include "naro_cmdline.h"
#include "naro_globals.h"
#include "naro_messages.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/ov_text.h"

void    NARO_Util_SetPreferredAppMode      (void) { }
void    NARO_Util_RegisterApp              (bool) { }
bool    NARO_Util_GetControlledFolderAccess (void) { return false; }
void    NARO_Util_RegisterHotKeys          (void) { }

bool NARO_Startup_HandleAdminSwitches (const wchar_t*) { return false; }

void NARO_Startup_AddGame               (const wchar_t*) { }
void NARO_Startup_LaunchGamePreparation (const wchar_t*) { }
void NARO_Startup_LaunchURIPreparation  (const wchar_t*) { }
void NARO_Startup_LaunchGameService     (void) { }
void NARO_Startup_LaunchGame            (void) { }
bool NARO_Startup_HasPreparedLaunch     (void) { return false; }

void NARO_Shell_PromoteJumpListItemAsync (const std::wstring& cmdLine)
{
  LOG_INFO << "[Jump List] Promoting: " << cmdLine;
}

void NARO_Notify_CreateIcon (void) { }
void NARO_Notify_CreateMenu (void) { }

void NARO_HybridDetect  (void) { NARO_Util_SetThreadDescription (L"NARO_HybridDetect"); }
void NARO_D3DDllPreload (void) { NARO_Util_SetThreadDescription (L"NARO_D3DDllPreload"); }

NARO_InjectionContext& NARO_InjectionContext::GetInstance (void)
{
  static NARO_InjectionContext ctx;
  return ctx;
}

void NARO_InjectionContext::_StartStopInject (bool stop, bool autoStop, bool elevated, int autoStopBehavior)
{
  LOG_INFO << "[Service] " << (stop ? "stop" : "start") << " requested: auto-stop " << autoStop
           << ", elevated " << elevated << ", behavior " << autoStopBehavior;
}

bool NARO_InjectionContext::_TestServletRunlevel (bool) { return false; }

NARO_LocalManager& NARO_LocalManager::GetInstance (void)
{
  static NARO_LocalManager manager;
  return manager;
}

NARO_Updater& NARO_Updater::GetInstance (void)
{
  static NARO_Updater updater;
  return updater;
}

void NARO_Updater::CheckForUpdates (bool forced, bool silent)
{
  LOG_INFO << "[Updater] check requested: forced " << forced << ", silent " << silent;
}

NARO_GamePadInputHelper& NARO_GamePadInputHelper::GetInstance (void)
{
  // Built in its initial state: no message window yet (the pump stores it when it
  // starts), nothing connected, asleep, and a refresh requested for the first round.
  static NARO_GamePadInputHelper helper;
  return helper;
}

NARO_DragDropManager& NARO_DragDropManager::GetInstance (void)
{
  static NARO_DragDropManager manager;
  return manager;
}

bool ImGui_ImplWin32_Init      (void) { return true; }
bool ImGui_ImplDX11_Init       (void) { return true; }
bool CreateDeviceD3D           (void) { return true; }
void CleanupDeviceD3D          (void) { }
void NARO_ImGui_InitFonts      (bool) { }
void NARO_InstallStartupTimers (void) { }

void CALLBACK NARO_StartupTimerProc (HWND hWnd, UINT, UINT_PTR id, DWORD)
{
  KillTimer (hWnd, id);
}
