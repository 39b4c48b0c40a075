#include "naro_globals.h"

#include <shlobj.h>

#include "naro_standins.h"

HWND               NARO_Notify_hWnd        = nullptr;
HWND               NARO_ImGui_hWnd         = nullptr;
HINSTANCE          NARO_hInstance          = nullptr;
HICON              NARO_DefaultIcon        = nullptr;
HWND               NARO_LaunchForeground   = nullptr;

int                NARO_FramesToRender     = 0;
bool               NARO_NoRedraw           = false;
std::atomic<bool>  NARO_ExitRequested      { false };

bool               NARO_StartMinimized     = false;
bool               NARO_HiddenToTray       = false;
int                NARO_ShowCommand        = -1;
bool               NARO_SteamOverlayVarSet = false;
bool               NARO_MoveToCursor       = false;
bool               NARO_DeferTrayIcon      = false;

uint32_t           NARO_MainLoopStart      = 0;
uint32_t           NARO_StartTime          = 0;

CRITICAL_SECTION   NARO_WndProcLock;
int                NARO_DeviceChangeState  = 0;

bool               NARO_KeyCaptureActive     = false;
RECT               NARO_CaptionRect          = { };
bool               NARO_CaptionDoubleClicked = false;
bool               NARO_WindowIconQueried    = false;

bool NARO_IsMainWindowFocused (void)
{
  const HWND main = NARO_ImGui_hWnd;
  return main != nullptr && NARO_ImGui_FocusedHwnd.load () == main;
}

// ---- Drop target registration -----------------------------------------------------------

namespace
{
  // The system's drag-image helper (CLSID_DragDropHelper); the target works without it.
  constexpr CLSID _CLSID_DragDropHelper = { 0x4657278A, 0x411B, 0x11D2, { 0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0 } };
}

bool NARO_DragDropManager::Register (void)
{
  const HWND main = NARO_ImGui_hWnd;
  if (main == nullptr)
    return false;
  if (target != nullptr)
  {
    if (window == main || window == nullptr)
      return true;
    RevokeDragDrop (window);
    target->Release ();
    target = nullptr;
    window = nullptr;
  }

  window = main;
  IDropTargetHelper* helper = nullptr;
  if (FAILED (CoCreateInstance (_CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper,
                                reinterpret_cast<void**> (&helper))))
    helper = nullptr;
  target = new DropTarget (main, helper);
  target->AddSupportedFormat (CF_UNICODETEXT);
  target->AddSupportedFormat (CF_HDROP);
  target->AddSupportedFormat (CF_TEXT);

  if (FAILED (RegisterDragDrop (main, target)))
  {
    RevokeDragDrop (main);
    target->Release ();
    target = nullptr;
    window = nullptr;
  }
  return target != nullptr;
}
