// Process-wide state of the launcher shell.  Owned by the GUI thread unless noted.  The
// state the shared layers read and write is in naro_process_state.h.
#pragma once

#include <windows.h>

#include "../utility/ov_utility/naro_process_state.h"

#include <atomic>
#include <cstdint>

extern HWND               NARO_LaunchForeground;   // foreground window when the process started

extern bool               NARO_NoRedraw;

extern bool               NARO_StartMinimized;
extern bool               NARO_HiddenToTray;
extern bool               NARO_MoveToCursor;
extern bool               NARO_DeferTrayIcon;

extern uint32_t           NARO_MainLoopStart;      // NARO_Util_timeGetTime at main-loop entry

extern CRITICAL_SECTION   NARO_WndProcLock;        // shared by the window procedures
