// The capture overlay and the snipping toolbar: after a region request froze the
// displays, the main window becomes a borderless top-most popup over all of them, each
// display's frozen picture is shown slightly darkened in its own UI window, and the user
// drags a rectangle or clicks a window; a right click, the toolbar's close button, Escape
// or another application taking the foreground cancel.  The chosen rectangle goes to the
// region cut in the frame it is chosen; at the end of that frame the main window gets its
// saved state back and the foreground returns to the window that had it.
//
// The main loop's frame calls PELA_Capture_DrawOverlay after the title strip and before
// the tabs, and PELA_Capture_EndOfFrame once the frame's Escape handling ran.  GUI thread
// only.
//
// Index:
//   Overlay ........... PELA_Capture_BeginOverlay (pela_capture.h), PELA_Capture_DrawOverlay,
//                       PELA_Capture_EndOfFrame, PELA_Capture_RestoreForeground
//   Helpers ........... PELA_Capture_WindowUnderCursor, PELA_Capture_DrawSelectionFrame,
//                       PELA_Capture_GetScreenDpi
//   State ............. PELA_SnipOverlayState_s, PELA_SnipOverlay
//   Seam .............. PELA_CaptureOverlaySystem_s
#pragma once

#include <windows.h>

#include <vector>

#include <imgui.h>

#include "pela_capture.h"
#include "pela_capture_data.h"
#include "pela_capture_overlay_rules.h"
#include <utility/naro_imgui/naro_imgui_widgets.h>

// ---- Overlay ----------------------------------------------------------------------------

// In the main window's frame, before the tabs: the overlay windows, the toolbar and the mouse,
// while _snipping is set (and the foreground check before it).
void PELA_Capture_DrawOverlay (void);
// The end of the frame: a requested end restores the main window and the foreground; an
// HDR output forced for the overlay goes back to off once the overlay is over.
void PELA_Capture_EndOfFrame (void);
// Ends the overlay: flags reset, the main window's saved state back, the foreground
// given back, the frozen displays released and the left button marked released.
void PELA_Capture_RestoreForeground (void);

// ---- Helpers ----------------------------------------------------------------------------

// Stores the window under the cursor (the filter applies) in the request, and with
// takeRect its window rectangle as the region; nothing when the cursor cannot be read or
// no window is there.
void PELA_Capture_WindowUnderCursor (PELA_CaptureData& request, bool takeRect);
// A selection frame (5 px outline, optionally filled) on the foreground draw list of each
// viewport (null: the current window's).
void PELA_Capture_DrawSelectionFrame (const std::vector<ImGuiViewport*>& viewports, ImVec2 a, ImVec2 b, bool filled);
// The screen's vertical DPI; 96 when it cannot be read.
float PELA_Capture_GetScreenDpi (void);

// ---- State ------------------------------------------------------------------------------

struct PELA_SnipOverlayState_s
{
  std::vector<HWND>      windows;             // one per shown display (the main window)
  ImGuiID                inputOwner = 0;      // "###PELA_SnippingOverlayInput"
  bool                   hadForeground = false;
  bool                   windowPress = false;
  PELA_CaptureData       region;              // the rubber band's template
  PELA_CaptureData       hovered;             // the window under the cursor
  NARO_ImGui_Selection_s selection;           // the band, in UI coordinates
  bool                   saveToDisk = false;
  bool                   openFolder = false;
  ImVec2                 toolbarSize = ImVec2 (0.0f, 0.0f);
  bool                   toolbarHovered = false;
  RECT                   bounds = { };        // the union of the displays, desktop pixels
  PELA_RejectedWindows   rejected;
  PELA_SnipSavedWindow_s saved;               // the main window before the overlay
  bool                   closeClicked = false;
  bool                   closeHovered = false;  // last frame
  std::vector<PELA_FrozenDisplay_s> retired;   // the last overlay's pictures, until its frame was rendered
};
PELA_SnipOverlayState_s& PELA_SnipOverlay (void);

// ---- Seam -------------------------------------------------------------------------------

// The system facts the overlay reads and the acts it asks for; tests give their own.
struct PELA_CaptureOverlaySystem_s
{
  HWND (*getForeground)   (void);
  void (*setForeground)   (HWND window);
  bool (*windowExists)    (HWND window);
  BOOL (*getCursorPos)    (POINT* point);
  // The top-level windows in z order, top first (room for 2048).
  void (*listWindows)     (std::vector<HWND>& zOrder);
  bool (*describeWindow)  (HWND window, PELA_WindowFacts_s* facts);
  // The window's swap chain presents HDR; the window's output can show HDR.
  bool (*swapChainHDR)    (HWND window);
  bool (*outputCanShowHDR) (HWND window);
  void (*recreateSwapChains) (void);
  // The window the capture request took the foreground from.
  HWND (*previousForeground) (void);
  // The region cut.
  void (*captureRegion)   (const PELA_CaptureData& request);
};
const PELA_CaptureOverlaySystem_s& PELA_Capture_PlatformOverlaySystem (void);
// Null restores the platform's.
void PELA_Capture_SetOverlaySystem (const PELA_CaptureOverlaySystem_s* system);
