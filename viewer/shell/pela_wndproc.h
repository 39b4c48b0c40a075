// The notification window's procedure: private messages of other viewer processes and
// of the viewer's workers, hotkeys, the notification icon, clipboard rendering and the
// system's broadcasts.  GUI thread.
#pragma once

#include <windows.h>

LRESULT CALLBACK NARO_Notify_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The viewer's handler: non-zero only for WM_GETICON, WM_QUERYENDSESSION and an accepted
// WM_COPYDATA (the caller then answers 1 without default processing).
LRESULT NARO_WndProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The registered shell messages ("TaskbarCreated", "TaskbarButtonCreated"); 0 before
// the first notification window was created.
UINT PELA_TaskbarCreatedMessage (void);
UINT PELA_TaskbarButtonCreatedMessage (void);

// Registers the controller helper for HID notifications on the notification window, at
// start-up (also under "/Exit", which never starts the pump); the handle stays in the
// helper until the shutdown unregisters it.  True when the system gave one.
bool PELA_DeviceNotification_Register (void);
