// Starting a game from the library.  Every way of asking for a launch fills
// NARO_LaunchRequest; the library frame calls LaunchGame once for the selected game.  A
// launch that must wait for the first file-detection scan of the game's folder waits in
// NARO_PendingLaunch, drawn and resumed by DrawLaunchScanPopup.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "tabs/library/library_state.h"

constexpr uint32_t NARO_LAUNCH_SCAN_WAIT_MS      = 30000;
constexpr uint32_t NARO_LAUNCH_SCAN_ELLIPSIS_MS  = 400;

struct NARO_LaunchRequest_s
{
  app_record_s::launch_config_s* config = nullptr;
  bool requested        = false;
  bool throughClient    = false;
  bool instant          = false;
  bool withoutFramework = false;
  bool afterScan        = false;
};
extern NARO_LaunchRequest_s NARO_LaunchRequest;

struct NARO_PendingLaunch_s
{
  bool           active        = false;
  naro_app_key_t key           = NARO_App_NoKey ();
  int32_t        configId      = -1;
  bool           throughClient = false;
  bool           instant       = false;
  std::wstring   folder;
  uint32_t       startedAt     = 0;
  bool           popupOpened   = false;
};
extern NARO_PendingLaunch_s NARO_PendingLaunch;

struct NARO_Lib_LastHovered_s { int frame = -10; naro_app_key_t key = NARO_App_NoKey (); };
struct NARO_Lib_DeferredSort_s { bool pending = false; naro_app_key_t key = NARO_App_NoKey (); };
extern NARO_Lib_LastHovered_s  NARO_Lib_LastHovered;
extern NARO_Lib_DeferredSort_s NARO_Lib_DeferredSort;

// The system calls of a launch that a test records.
struct naro_launch_ops_s
{
  BOOL (WINAPI* showWindowAsync) (HWND window, int command) = nullptr;  // null: ShowWindowAsync
};
void NARO_Launch_SetOps (const naro_launch_ops_s& ops);

// The option a request falls back to: the DefaultLaunch option, else the lowest id.
app_record_s::launch_config_s* NARO_Lib_DefaultLaunchOption (app_record_s* record);

void LaunchGame          (app_record_s* record);
void DrawLaunchScanPopup (void);

// The frame's deferred re-sort: runs once the launched game is no longer under the pointer.
// True when the list was sorted.
bool NARO_Lib_RunDeferredSort (int frame);
