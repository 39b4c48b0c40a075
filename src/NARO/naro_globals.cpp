/*
 * Defines the launcher shell's process-wide flags, handles and window-procedure lock, and
 * registers the drop target on the interface's window. The lock is bare storage here and needs
 * InitializeCriticalSection before a window procedure first enters it.
 */
#include "naro_globals.h"

#include <shlobj.h>

#include "../utility/naro_imgui/naro_imgui_droptarget.h"
#include "../utility/ov_utility/naro_process_state.h"

HWND               NARO_LaunchForeground   = nullptr;

bool               NARO_NoRedraw           = false;

bool               NARO_StartMinimized     = false;
bool               NARO_HiddenToTray       = false;
bool               NARO_MoveToCursor       = false;
bool               NARO_DeferTrayIcon      = false;

uint32_t           NARO_MainLoopStart      = 0;

CRITICAL_SECTION   NARO_WndProcLock;



// ---- Drop target registration -----------------------------------------------------------

bool NARO_DragDropManager::Register (void)
{
  return RegisterOn (NARO_ImGui_hWnd, nullptr);
}
