// Geometry rules of the main window (see naro_window_geometry.h).
#include "naro_window_geometry.h"

#include <cmath>

// Turns sizes, scales, work areas and mode settings into the main window's next size, position or
// mode. The functions work from their arguments alone, so they can be called in any order; the
// three globals are defined here, but no function here reads or writes them. The size rules share
// one convention: a work area whose width is 0 or less is unknown and imposes no limit.
ImVec2 NARO_RequestedSize = ImVec2 (0.0f, 0.0f);
ImVec2 NARO_AppliedSize   = ImVec2 (0.0f, 0.0f);
ImVec2 NARO_MinWindowSize = NARO_SERVICE_MODE_SIZE;

static ImVec2 _Floor (ImVec2 v) { return ImVec2 (std::floor (v.x), std::floor (v.y)); }
static ImVec2 _Scale (ImVec2 v, float s) { return ImVec2 (v.x * s, v.y * s); }

NARO_WindowSizes_s NARO_Geometry_ScaledSizes (ImVec2 baseRegular, ImVec2 baseHorizon, float scale, ImVec2 workSize)
{
  NARO_WindowSizes_s sizes;
  sizes.service = _Scale (NARO_SERVICE_MODE_SIZE, scale);
  sizes.horizon = _Scale (baseHorizon, scale);
  sizes.regular = _Scale (baseRegular, scale);
  // Tested before the rounding below, so the fallback is floored like the other sizes: at scale
  // 1.5 it is 1200 x 1012.5 and comes out as 1200 x 1012.
  if (workSize.x > 0.0f && (workSize.x < sizes.regular.x || workSize.y < sizes.regular.y))
    sizes.regular = _Scale (NARO_REGULAR_FALLBACK_SIZE, scale);
  sizes.service = _Floor (sizes.service);
  sizes.horizon = _Floor (sizes.horizon);
  sizes.regular = _Floor (sizes.regular);
  return sizes;
}

bool NARO_Geometry_RegularFits (ImVec2 regular, ImVec2 workSize)
{
  return workSize.x <= 0.0f || (regular.x <= workSize.x && regular.y <= workSize.y);
}

ImVec2 NARO_Geometry_InitialRequest (bool serviceMode, bool horizonMode, int storedWidth, int storedHeight,
                                     const NARO_WindowSizes_s& sizes)
{
  if (serviceMode)
    return sizes.service;
  if (storedWidth < 1 || storedHeight < 1)
    return horizonMode ? sizes.horizon : sizes.regular;
  return ImVec2 (static_cast<float> (storedWidth), static_cast<float> (storedHeight));
}

ImVec2 NARO_Geometry_Rescale (ImVec2 size, float previousScale, float nextScale)
{
  // Guards the division. As an example of the rounding, 415 at scale 1.5 was floored to 622, and
  // 622 / 1.5 = 414.67 rounds back to 415, where flooring would give 414.
  if (previousScale <= 0.0f)
    previousScale = 1.0f;
  // Whole pixels, as the window takes them: a size rounded down at one scale comes back
  // to the same size at the other, so the mode detection sees the same mode.
  return ImVec2 (std::round (size.x / previousScale * nextScale), std::round (size.y / previousScale * nextScale));
}

ImVec2 NARO_Geometry_Fit (ImVec2 size, ImVec2 workSize)
{
  if (workSize.x <= 0.0f)
    return size;
  if (size.x > workSize.x && size.x > 0.0f)
  {
    size.y = size.y * workSize.x / size.x;
    size.x = workSize.x;
  }
  // Uses the height left by the width step. 1600 x 1200 in 1000 x 600 becomes 1000 x 750, then 800
  // x 600; this step can only narrow the window, so the width limit still holds.
  if (size.y > workSize.y && size.y > 0.0f)
  {
    size.x = size.x * workSize.y / size.y;
    size.y = workSize.y;
  }
  return size;
}

NARO_DesiredModes_s NARO_Geometry_DetectMode (ImVec2 size, const NARO_WindowSizes_s& sizes, NARO_DesiredModes_s current)
{
  if (size.x >= sizes.regular.x && size.y >= sizes.regular.y)
    return { false, false };
  // One direction is enough to leave service mode. At scale 1 the limits are 498 x 366, so 600 x
  // 300 gives horizon when it is below the regular size.
  if (size.x > sizes.service.x * NARO_SERVICE_MODE_FACTOR || size.y > sizes.service.y * NARO_SERVICE_MODE_FACTOR)
    return { false, true };
  return { true, current.horizon };
}

ImVec2 NARO_Geometry_Clamp (ImVec2 position, ImVec2 size, const NARO_Rect_s& workArea)
{
  if (position.x < workArea.min.x) position.x = workArea.min.x;
  if (position.y < workArea.min.y) position.y = workArea.min.y;
  if (position.x + size.x > workArea.max.x) position.x = workArea.max.x - size.x;
  if (position.y + size.y > workArea.max.y) position.y = workArea.max.y - size.y;
  return position;
}

ImVec2 NARO_Geometry_CentreIn (const NARO_Rect_s& area, ImVec2 size)
{
  const ImVec2 centre ((area.min.x + area.max.x) * 0.5f, (area.min.y + area.max.y) * 0.5f);
  // Flooring also rounds down left of the origin: an 801-wide window in -1920..0 starts at -1361,
  // not -1360.
  return _Floor (ImVec2 (centre.x - size.x * 0.5f, centre.y - size.y * 0.5f));
}

int NARO_Geometry_NextStyle (int style)
{
  // In C++ the remainder of a negative number is negative, so -3 gives -2 here and becomes 3
  // below.
  const int next = (style + 1) % NARO_STYLE_COUNT;
  return next < 0 ? next + NARO_STYLE_COUNT : next;
}

NARO_PresentationModes_s NARO_Geometry_NextPresentation (NARO_PresentationModes_s modes, bool hdrActive)
{
  // An HDR mode other than 1 goes to 1. While HDR is inactive the stored HDR mode is kept and the
  // SDR mode moves instead.
  if (modes.hdrMode > 0 && hdrActive)
    modes.hdrMode = (modes.hdrMode == 1) ? 2 : 1;
  else
  {
    modes.sdrMode = (modes.sdrMode + 1) % NARO_SDR_MODE_COUNT;
    if (modes.sdrMode < 0)
      modes.sdrMode += NARO_SDR_MODE_COUNT;
  }
  return modes;
}

bool NARO_Geometry_RemembersGeometry (bool windowExists, int frameCount, bool maximised, bool minimised)
{
  return windowExists && frameCount > 2 && !maximised && !minimised;
}

ImVec2 NARO_Geometry_NormalSize (ImVec2 size, float scale)
{
  if (scale <= 0.0f)
    scale = 1.0f;
  return _Floor (ImVec2 (size.x / scale, size.y / scale));
}
