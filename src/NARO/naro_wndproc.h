// Window procedures of the notification window.
#pragma once

#include <windows.h>

LRESULT CALLBACK NARO_Notify_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT          NARO_WndProc        (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Whether a WM_COPYDATA record may be accepted: the jump-list shape, sent by a window of
// a process that runs this very executable.
bool NARO_AcceptJumpListRecord (HWND sender, const COPYDATASTRUCT* cds);
