// Process-wide state of the launcher shell.  Owned by the GUI thread unless noted.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

extern HWND               NARO_Notify_hWnd;        // hidden notification window (messages, timers, hotkeys)
extern HWND               NARO_ImGui_hWnd;         // main window; null while none exists
extern HINSTANCE          NARO_hInstance;
extern HICON              NARO_DefaultIcon;
extern HWND               NARO_LaunchForeground;   // foreground window when the process started

extern int                NARO_FramesToRender;
extern bool               NARO_NoRedraw;
extern std::atomic<bool>  NARO_ExitRequested;

extern bool               NARO_StartMinimized;
extern bool               NARO_HiddenToTray;
extern int                NARO_ShowCommand;        // -1 once used
extern bool               NARO_SteamOverlayVarSet;
extern bool               NARO_MoveToCursor;
extern bool               NARO_DeferTrayIcon;

extern uint32_t           NARO_MainLoopStart;      // NARO_Util_timeGetTime at main-loop entry
extern uint32_t           NARO_StartTime;          // NARO_Util_timeGetTime after the admin switches

extern CRITICAL_SECTION   NARO_WndProcLock;        // shared by the window procedures

// The device-changed state: 0 nothing new; 1 the device was replaced and textures made on
// the old one must be reloaded (set by the renderer and the device adoption); 2 their
// owner is reloading them; the drain of released resources returns it to 0.
extern int                NARO_DeviceChangeState;
