// Decision rules of the viewer's main window (see pela_frame_rules.h).
#include "pela_frame_rules.h"

#include <algorithm>
#include <cmath>

#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_window_geometry.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

// Answers the main window's per-frame questions from the values passed in: theme, Escape, flags,
// sizes, monitor changes and the stored settings values. None of these functions keeps state
// between calls, so the caller holds the last monitor, the pending size and the flags, and passes
// them in again each time. The step results start out as "do nothing", and an early return hands
// that default back. The fields of a step mean something only once its flag is set.
PELA_ThemeStep_s PELA_Frame_ThemeStep (int iStyle, int iStyleTemp, bool f7, bool requested)
{
  PELA_ThemeStep_s step;
  const bool other = requested || iStyleTemp != iStyle;
  if (!other && !f7)
    return step;
  step.apply = true;
  // F7 is dropped when another request arrives with it: iStyle 1, iStyleTemp 3 and F7 give 3, not
  // the style after 1. A bare request with both values equal rebuilds the same theme.
  step.theme = (f7 && !other) ? NARO_Geometry_NextStyle (iStyle) : iStyleTemp;
  return step;
}

PELA_EscapeAction PELA_Frame_EscapeAction (const PELA_EscapeIn_s& in)
{
  if (in.popupOpen)
    return PELA_Escape_None;
  if (in.overlay)
    return PELA_Escape_ExitOverlay;
  if (in.messageShown)
    return PELA_Escape_DismissMessage;
  if (in.viewerTab)
  {
    if (in.fullscreen)
      return PELA_Escape_LeaveFullscreen;
    // A close already requested, or a window already hidden, falls through to quit; otherwise
    // close-to-tray would keep the program from ending this way.
    if (in.closeToTray && !in.closeRequested && !in.hidden)
      return PELA_Escape_HideToTray;
    return PELA_Escape_Quit;
  }
  return in.bindingCaptured ? PELA_Escape_None : PELA_Escape_ToViewerTab;
}

int PELA_Frame_MainWindowFlags (bool ctrlHeld, bool mayMove)
{
  return PELA_MAIN_WINDOW_FLAGS | ((ctrlHeld || !mayMove) ? PELA_MAIN_WINDOW_FIXED : 0);
}

ImVec2 PELA_Frame_MinimumSize (float scale, bool doubled)
{
  const float side = PELA_MINIMUM_WINDOW_SIZE * scale * (doubled ? 2.0f : 1.0f);
  return ImVec2 (side, side);
}

int PELA_Frame_TitleStripHeight (int paddedBorder, int frame, int caption, float dpiScale, int screenDpi)
{
  // Keeps the division below from dividing by zero; 96 makes its factor 1.
  if (screenDpi <= 0)
    screenDpi = 96;
  // Dividing by the screen DPI takes out the scaling the metrics already carry. Metrics 4 + 4 + 23
  // at scale 1.25 and 96 DPI give 38.75, so 38.
  const float h = static_cast<float> (paddedBorder + frame + caption) * dpiScale * 96.0f / static_cast<float> (screenDpi);
  return static_cast<int> (std::floor (h));
}

ImVec2 PELA_Frame_InitialSize (int storedWidth, int storedHeight, ImVec2 scaledRegular)
{
  NARO_WindowSizes_s sizes;
  sizes.regular = scaledRegular;
  return NARO_Geometry_InitialRequest (false, false, storedWidth, storedHeight, sizes);
}

ImVec2 PELA_Frame_SizeForMonitor (ImVec2 request, bool stored, float scale)
{
  return stored ? NARO_Geometry_Rescale (request, 1.0f, scale) : request;
}

ImVec2 PELA_Frame_RegularSize (bool statusBar, bool tooltips)
{
  return ImVec2 (NARO_ImGui_SizeAppModeBase.x, NARO_ImGui_SizeAppModeBase.y + NARO_ImGui_StatusBarAllowance (statusBar, tooltips));
}

PELA_SizeStep_s PELA_Frame_PendingSize (ImVec2 pending, int frameCount, ImVec2 workSize)
{
  PELA_SizeStep_s step;
  if (pending.x <= 0.0f || frameCount < PELA_FIRST_SETTLED_FRAME)
    return step;
  step.apply = true;
  step.size  = NARO_Geometry_Fit (pending, workSize);
  return step;
}

PELA_SizeLimits_s PELA_Frame_SizeLimits (bool forced, ImVec2 target, ImVec2 minimum, bool doubled)
{
  PELA_SizeLimits_s limits;
  if (forced)
  {
    limits.min = limits.max = target;
    return limits;
  }
  limits.min = doubled ? ImVec2 (minimum.x * 2.0f, minimum.y * 2.0f) : minimum;
  return limits;
}

PELA_FitAction PELA_Frame_FitToImage (const PELA_FitIn_s& in, ImVec2 workSize)
{
  if (!in.enabled || !in.windowExists || in.fullscreen || in.maximised || in.loading || in.request.x <= 0.0f ||
      in.request.y <= 0.0f)
    return PELA_Fit_None;
  // A request equal to the work area still resizes; exceeding it in one dimension is enough for
  // full screen.
  return (in.request.x <= workSize.x && in.request.y <= workSize.y) ? PELA_Fit_Resize : PELA_Fit_Fullscreen;
}

PELA_MonitorStep_s PELA_Frame_MonitorStep (const void* last, const void* current, bool refreshPending, bool scaleTaken)
{
  PELA_MonitorStep_s step;
  if (current != last || refreshPending)
  {
    step.changed   = true;
    step.takeScale = !scaleTaken;
    // The first monitor seen causes no rebuild, but a pending refresh on an unchanged monitor
    // does.
    step.rebuild   = last != nullptr;
  }
  return step;
}

int PELA_Settings_BrightnessValue (int value)
{
  // Must come before the clamp, which would turn 0 into 80 instead of 203; 50 still becomes 80.
  if (value < 1)
    value = 203;
  return std::clamp (value, PELA_HDR_BRIGHTNESS_MIN, PELA_HDR_BRIGHTNESS_MAX);
}

std::string PELA_Settings_PatternBuffer (const std::wstring& pattern)
{
  const std::string utf8 = OV_WideToUTF8 (pattern);
  return std::string (NARO_Util_CutUTF8 (utf8, PELA_PATTERN_BUFFER_BYTES - 1));
}

std::wstring PELA_Settings_PatternToStore (const std::string& buffer)
{
  std::string text = buffer.empty () ? std::string (PELA_DEFAULT_PATTERN) : buffer;
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of (blanks);
  if (first == std::string::npos)  // blanks alone would name every shot ""
    return OV_UTF8ToWide (PELA_DEFAULT_PATTERN);
  // A non-blank was found above, so the last one exists too: " ab " has first 1 and last 2, length
  // 2.
  text = text.substr (first, text.find_last_not_of (blanks) - first + 1);
  return OV_UTF8ToWide (text);
}

bool PELA_Settings_PatternHasVariables (const std::string& buffer)
{
  // The match is case-sensitive, so "<App>" does not count.
  for (const char* v : { "<app>", "<pro>", "<exe>", "<wnd>", "<date>", "<time>" })
    if (buffer.find (v) != std::string::npos)
      return true;
  return false;
}

bool PELA_Frame_ClosePopupsOnFocusLoss (bool focused, bool itemHovered, bool popupOpen, bool messagePopup)
{
  return !focused && !itemHovered && popupOpen && !messagePopup;
}
