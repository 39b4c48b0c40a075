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
