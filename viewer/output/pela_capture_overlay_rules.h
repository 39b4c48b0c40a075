// Decision rules of the capture overlay, apart from the windows and the UI library: the
// window search filter and the pick of the window under the cursor, the mouse order of
// the overlay, and the small choices of its frame.  pela_capture_overlay.cpp gathers the
// facts and applies the answers.
//
// Index:
//   Constants .......... flags, colours, texture coordinates, buffer sizes
//   Window search ...... PELA_WindowFacts_s, PELA_Capture_WindowSkipped, PELA_Capture_PickWindow
//   Mouse .............. PELA_SnipMouseIn_s, PELA_SnipMouseOut_s, PELA_Capture_MouseStep
//   Frame choices ...... PELA_Capture_ShouldForceHDR, PELA_Capture_OverlayUVs,
//                        PELA_Capture_OverlayLight, PELA_Capture_SaveToggleFromAutosave, PELA_Capture_ClipRect,
//                        PELA_Capture_RegionHasArea, PELA_Capture_ToolbarPos
//   Main window ........ PELA_SnipSavedWindow_s, PELA_Capture_OverlayStyles,
//                        PELA_Capture_RestoreShowCommand
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <imgui.h>

#include "pela_capture_data.h"
#include "shell/pela_renderer_rules.h"

// ---- Constants --------------------------------------------------------------------------

constexpr int      PELA_SNIP_OVERLAY_WINDOW_FLAGS = 0xB013F;  // no title, resize, move, scrolling, collapse, saved settings, navigation, docking
constexpr int      PELA_SNIP_TOOLBAR_CHILD_BORDERS = 0x73;    // borders, padding, auto-resize on both axes
constexpr int      PELA_SNIP_TOOLBAR_CHILD_FRAMED  = 0xF2;    // padding, auto-resize on both axes, frame styling
constexpr int      PELA_SNIP_TOOLBAR_WINDOW_FLAGS  = 0x2B;    // no title, resize, scroll bar, collapse
constexpr int      PELA_SNIP_SELECTION_FLAGS       = 12;      // fill, draw nothing (the overlay draws its frames)
constexpr ImU32    PELA_SNIP_DARKENING             = 0x14000000u;  // black, alpha 20
constexpr float    PELA_SNIP_FRAME_THICKNESS       = 5.0f;
constexpr int      PELA_SNIP_FRAME_RGB [3]         = { 0, 130, 216 };
constexpr float    PELA_SNIP_FRAME_ALPHA           = 255.0f;
constexpr float    PELA_SNIP_FILL_ALPHA            = 50.0f;
constexpr float    PELA_SNIP_CLOSE_BUTTON_WIDTH    = 30.0f;   // UI pixels
constexpr float    PELA_SNIP_ACTIVE_BRIGHTEN       = 1.2f;
constexpr uint32_t PELA_SNIP_REGION_AUTOSAVE_BIT   = 2;       // iScreenshotsAutosave: region captures
constexpr size_t   PELA_SNIP_MAX_WINDOWS           = 2048;    // room reserved for the window enumeration
constexpr size_t   PELA_SNIP_NAME_CHARS            = 64;      // class and title buffers
// The renderer passes HDR textures through unchanged when drawn with these coordinates.
inline constexpr ImVec2 PELA_SNIP_PASSTHROUGH_UV0 (-1024.0f, -1024.0f);
inline constexpr ImVec2 PELA_SNIP_PASSTHROUGH_UV1 (-2048.0f, -2048.0f);
constexpr const char* PELA_SNIP_INPUT_ID           = "###PELA_SnippingOverlayInput";
constexpr const char* PELA_SNIP_WINDOW_PREFIX      = "###PELA_SnippingOverlay";
constexpr const char* PELA_SNIP_TOOLBAR_LABEL      = "Snipping Tool###SnippingToolbar";

// ---- Window search ----------------------------------------------------------------------

// What the search reads of one top-level window (class and title at most 64 characters).
struct PELA_WindowFacts_s
{
  std::wstring className;
  std::wstring title;
  DWORD        style   = 0;
  DWORD        exStyle = 0;
  RECT         rect    = { };
  bool         visible = false;
};
using PELA_RejectedWindows = std::unordered_set<HWND>;
// Reads the facts of a window; false when it cannot be read (the window is skipped).
using PELA_DescribeWindow_fn = std::function<bool (HWND window, PELA_WindowFacts_s& facts)>;

// Whether the search skips the window: cached as rejected; an overlay window; not
// visible; of the real class "Progman" or "Button"; without a title; a tool window.
// A skipped window is added to the cache.  describe is asked only when the cache and the
// overlay list do not decide.
bool PELA_Capture_WindowSkipped (HWND window, const std::vector<HWND>& overlayWindows, PELA_RejectedWindows& cache,
                                 const PELA_DescribeWindow_fn& describe, PELA_WindowFacts_s* facts);
// The first window in z order (top first) that is not skipped and whose rectangle holds
// the point; null when none.  rect receives its window rectangle.
HWND PELA_Capture_PickWindow (const std::vector<HWND>& zOrder, POINT point, const std::vector<HWND>& overlayWindows,
                              PELA_RejectedWindows& cache, const PELA_DescribeWindow_fn& describe, RECT* rect);

// ---- Mouse ------------------------------------------------------------------------------

struct PELA_SnipMouseIn_s
{
  bool rightClicked   = false;
  bool toolbarHovered = false;
  bool windowPress    = false;  // the left button went down over a window, not dragged yet
  bool selectionDone  = false;  // the rubber band reported a completed selection
  bool leftDown       = false;
  bool leftClicked    = false;
  bool leftReleased   = false;
  bool dragging       = false;  // past the UI library's drag threshold
};
struct PELA_SnipMouseOut_s
{
  bool cancel        = false;  // end without a capture, the rubber band emptied
  bool captureRegion = false;  // the rubber band's rectangle
  bool drawSelection = false;  // the band being dragged, filled
  bool lookUpWindow  = false;  // find the window under the cursor (and outline it)
  bool captureWindow = false;  // the window found under the cursor
  bool windowPress   = false;  // the new state
};
// One frame of the overlay's mouse: a right click cancels; over the toolbar nothing
// happens; a completed rubber band captures its rectangle; a drag past the threshold
// ends a window press; otherwise the window under the cursor is looked up, a click on it
// starts a window press and the release captures it.  selectionDone is only meaningful
// when windowPress was clear (the band does not run during a press).
PELA_SnipMouseOut_s PELA_Capture_MouseStep (const PELA_SnipMouseIn_s& in);

// ---- Frame choices ----------------------------------------------------------------------

// A captured HDR display shown on a window whose swap chain is SDR but whose output can
// show HDR switches the output to scRGB, once per overlay.
bool PELA_Capture_ShouldForceHDR (bool displayHDR, bool swapChainHDR, bool outputCanShowHDR, bool alreadyForced);
// The texture coordinates of a captured display's picture: the pass-through pair for
// an HDR display on an HDR swap chain, (0, 0)-(1, 1) otherwise.
void PELA_Capture_OverlayUVs (bool displayHDR, bool swapChainHDR, ImVec2& uv0, ImVec2& uv1);
// The light block a captured display's picture is drawn with, whatever image the viewer
// shows beneath the overlay: an SDR copy holds sRGB colour (no HDR pixels, no peak); an
// HDR copy holds linear scRGB up to the display's peak (nits), so that the image shader
// takes it as absolute light and maps it only where the output cannot reach that peak.
PELA_ImageLightInfo PELA_Capture_OverlayLight (bool displayHDR, float maxLuminance);
// The toolbar's save-to-disk toggle at the start of an overlay: the region bit.
bool PELA_Capture_SaveToggleFromAutosave (int screenshotsAutosave);
// The rectangle clipped to the bounds (empty when they do not meet).
RECT PELA_Capture_ClipRect (const RECT& rect, const RECT& bounds);
// Non-zero width and height.
bool PELA_Capture_RegionHasArea (const PELA_CaptureData::Region_s& region);
// The toolbar's top-left: centred on the window by last frame's width, its top at the
// window's top plus the item spacing plus half of last frame's height.
ImVec2 PELA_Capture_ToolbarPos (ImVec2 windowPos, float windowWidth, ImVec2 lastToolbarSize, float itemSpacingY);

// ---- Main window ------------------------------------------------------------------------

// The main window's state when the overlay began.
struct PELA_SnipSavedWindow_s
{
  bool            valid        = false;
  HWND            window       = nullptr;
  bool            visible      = false;
  bool            hiddenToTray = false;
  bool            minimised    = false;
  bool            maximised    = false;
  bool            topmost      = false;
  bool            fullscreen   = false;
  LONG            style        = 0;
  LONG            exStyle      = 0;
  WINDOWPLACEMENT placement    = { };
};
// The styles of the main window while it covers the overlay bounds: a borderless popup
// (its visibility kept), top-most tool window.
void PELA_Capture_OverlayStyles (LONG savedStyle, LONG savedExStyle, LONG& style, LONG& exStyle);
// The show command that puts the window back as it was: minimised, hidden, maximised, or
// shown without activation.  A window that was hidden is hidden afterwards in any case
// (one hidden in the notification area is minimised and hidden).
int  PELA_Capture_RestoreShowCommand (const PELA_SnipSavedWindow_s& saved);
