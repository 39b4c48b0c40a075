// Window procedures of the notification window: every custom message, timer, hotkey and
// system broadcast of the launcher arrives here (GUI thread only).
#pragma once

#include <windows.h>

#include "../utility/ov_utility/naro_process_state.h"  // NARO_RendererMonitor
#include "../tabs/naro_shell_requests.h"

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

// Whether an updater result is to be installed (or offered) now: a verified installer of
// a forced offer, or of one that is neither a rollback nor ignored.
bool NARO_UpdateIsInstallable (uint32_t flags);

// NARO_DisplayOff and the tabs' refresh flags: tabs/naro_shell_requests.h
extern HPOWERNOTIFY NARO_PowerNotify;
