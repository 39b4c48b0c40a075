// Window procedures of the notification window: every custom message, timer, hotkey and
// system broadcast of the launcher arrives here (GUI thread only).
#pragma once

#include <windows.h>

#include "../utility/ov_utility/naro_process_state.h"  // NARO_RendererMonitor

#include <cstdint>

LRESULT CALLBACK NARO_Notify_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT          NARO_WndProc        (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Whether a WM_COPYDATA record may be accepted: the jump-list shape, sent by a window of
// a process that runs this very executable.
bool NARO_AcceptJumpListRecord (HWND sender, const COPYDATASTRUCT* cds);

// Writes "Last Selected" and "Last Selected Platform" once per session.
void NARO_SaveLastSelected (void);

// The 9299 key: (app id << 32) | store id, and whether the pair joins the changed list.
uint64_t NARO_CoverChangedKey (WPARAM wParam, LPARAM lParam);
bool     NARO_CoverChangedListed (LPARAM lParam);

// Updater result flags (wParam of 9297 and the updater's own record).
enum NARO_UpdaterFlags : uint32_t
{
  NARO_UPDATE_OLDER     = 0x04,
  NARO_UPDATE_INSTALLER = 0x08,
  NARO_UPDATE_IGNORED   = 0x10,
  NARO_UPDATE_FAILED    = 0x20,
  NARO_UPDATE_FORCED    = 0x40,
};
bool NARO_UpdateIsInstallable (uint32_t flags);

#include <string>
// The folder whose "Version" subfolder holds downloaded installers: the data folder
// once the process set-up has chosen it, the install folder before.
std::wstring NARO_Updater_DataFolder (void);

extern bool     NARO_DisplayOff;
extern bool     NARO_DisplaysChangedHardware;
extern bool     NARO_DisplaysChangedSettings;
extern HPOWERNOTIFY NARO_PowerNotify;
