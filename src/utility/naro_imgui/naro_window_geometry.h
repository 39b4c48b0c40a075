// Geometry rules of the main window: sizes, fitting, mode detection, placement and the
// keyboard cycles of style and presentation mode.
//
// Pure: sizes, scales, work areas and settings in, sizes, positions and modes out.  The
// window modes (naro_window_modes.cpp) apply the results to the one OS window.
//
//   Sizes ............... NARO_Geometry_ScaledSizes, NARO_Geometry_RegularFits
//   Requests ............ NARO_Geometry_InitialRequest, NARO_Geometry_Rescale, NARO_Geometry_Fit
//   Modes ............... NARO_Geometry_DetectMode
//   Placement ........... NARO_Geometry_Clamp, NARO_Geometry_CentreIn
//   Cycles .............. NARO_Geometry_NextStyle, NARO_Geometry_NextPresentation
//   Remembered geometry . NARO_Geometry_RemembersGeometry, NARO_Geometry_NormalSize
#pragma once

#include <imgui.h>

// Base sizes at UI scale 1.  The regular and horizon sizes grow with the status bar
// (NARO_ImGui_UpdateWindowSizes); the service-mode size is fixed.
constexpr ImVec2 NARO_SERVICE_MODE_SIZE     = ImVec2 (415.0f, 305.0f);
// The regular size on a work area too small for the scaled regular size.
constexpr ImVec2 NARO_REGULAR_FALLBACK_SIZE = ImVec2 (800.0f, 675.0f);
// A window larger than this many service sizes in either direction is no longer in
// service mode.
constexpr float  NARO_SERVICE_MODE_FACTOR   = 1.2f;
// Colour styles cycled by F7, and SDR presentation modes cycled by F9.
constexpr int    NARO_STYLE_COUNT           = 5;
constexpr int    NARO_SDR_MODE_COUNT        = 3;

// The main window's sizes: the platform layer reads them, the program's window modes
// write them (GUI thread).
extern ImVec2 NARO_RequestedSize;  // the size the window takes in a coming frame; x = 0: none
extern ImVec2 NARO_AppliedSize;    // forced in this frame; the window's actual size after it
// The window's minimum tracking size (the service size at the UI scale in effect); the
// main window's procedure answers WM_GETMINMAXINFO with it.
extern ImVec2 NARO_MinWindowSize;

// A rectangle in screen pixels; empty when max <= min.
struct NARO_Rect_s
{
  ImVec2 min = ImVec2 (0.0f, 0.0f);
  ImVec2 max = ImVec2 (0.0f, 0.0f);

  float  width  (void) const { return max.x - min.x; }
  float  height (void) const { return max.y - min.y; }
  ImVec2 size   (void) const { return ImVec2 (width (), height ()); }
  bool   empty  (void) const { return width () <= 0.0f || height () <= 0.0f; }
};

// The three sizes of one frame, scaled and rounded down to whole pixels.
struct NARO_WindowSizes_s
{
  ImVec2 service = ImVec2 (0.0f, 0.0f);
  ImVec2 horizon = ImVec2 (0.0f, 0.0f);
  ImVec2 regular = ImVec2 (0.0f, 0.0f);
};

struct NARO_DesiredModes_s
{
  bool service = false;
  bool horizon = false;
};

// The three sizes at the given scale.  When the work area is known (width above 0) and
// is narrower or lower than the scaled regular size, the regular size becomes the
// fallback size at that scale.
NARO_WindowSizes_s NARO_Geometry_ScaledSizes (ImVec2 baseRegular, ImVec2 baseHorizon, float scale, ImVec2 workSize);

// Whether the scaled regular size fits the work area (the horizon button is offered only
// then).  An unknown work area (width 0) counts as fitting.
bool   NARO_Geometry_RegularFits (ImVec2 regular, ImVec2 workSize);

// The size the window starts with: the service size in service mode; otherwise a stored
// size below 1 in either direction gives the horizon size (horizon mode on) or the
// regular size; else the stored size as it is (unscaled: the first monitor scales it).
ImVec2 NARO_Geometry_InitialRequest (bool serviceMode, bool horizonMode, int storedWidth, int storedHeight,
                                     const NARO_WindowSizes_s& sizes);

// size / previous × next, rounded to whole pixels; the previous scale is never 0 (it
// starts at 1).
ImVec2 NARO_Geometry_Rescale (ImVec2 size, float previousScale, float nextScale);

// Fits the size into the work area keeping its aspect ratio: first the width, then the
// height.  An unknown work area (width 0) leaves the size as it is.
ImVec2 NARO_Geometry_Fit (ImVec2 size, ImVec2 workSize);

// The modes a window of this size asks for: at least the regular size in both directions
// is regular; wider or higher than the service size times the mode factor is horizon;
// anything else is service mode with the horizon flag kept for the return.
NARO_DesiredModes_s NARO_Geometry_DetectMode (ImVec2 size, const NARO_WindowSizes_s& sizes, NARO_DesiredModes_s current);

// The position that keeps a window of this size inside the work area: moved right and
// down first, then left and up (a window larger than the area ends at its bottom-right).
ImVec2 NARO_Geometry_Clamp (ImVec2 position, ImVec2 size, const NARO_Rect_s& workArea);

// The position that centres a window of this size in the rectangle (rounded down).
ImVec2 NARO_Geometry_CentreIn (const NARO_Rect_s& area, ImVec2 size);

// F7: the next of the five colour styles.
int    NARO_Geometry_NextStyle (int style);

// F9: with an HDR mode set and HDR active on the display the HDR mode alternates between
// 1 and 2; otherwise the SDR mode cycles 0, 1, 2.
struct NARO_PresentationModes_s
{
  int hdrMode = 0;
  int sdrMode = 0;
};
NARO_PresentationModes_s NARO_Geometry_NextPresentation (NARO_PresentationModes_s modes, bool hdrActive);

// Whether the end of a frame remembers the window's geometry for the next start: the
// window exists, the UI library is past frame 2, and it is neither maximised nor
// minimised.
bool   NARO_Geometry_RemembersGeometry (bool windowExists, int frameCount, bool maximised, bool minimised);

// The size stored for the next start: the size at UI scale 1, rounded down.
ImVec2 NARO_Geometry_NormalSize (ImVec2 size, float scale);
