// Desktop capture and capture requests (see pela_capture.h).
#include "pela_capture.h"

#include <algorithm>
#include <cmath>

#include <utility/ov_log/ov_log.h>

// Holds the captured displays and the one at the capture point as process-wide state, and turns
// them into frozen records for use after the capture. Freezing must come before releasing, which
// empties the list and resets the cursor display's record.
std::vector<PELA_CapturedDisplay> PELA_CapturedDisplays;
PELA_CapturedDisplay              PELA_CursorDisplay;

static HWND _previousForeground = nullptr;

// Rotations 2 and 4 swap the sides: 1920 x 1080 gives 1080 x 1920. Other values leave them as they
// are.
void _PELA_GetOutputSize (const PELA_CapturedDisplay& display, float& width, float& height)
{
  const bool swapped = display.rotation == 2 || display.rotation == 4;
  width  = swapped ? display.height : display.width;
  height = swapped ? display.width  : display.height;
}

static PELA_FrozenDisplay_s _Frozen (const PELA_CapturedDisplay& display)
{
  PELA_FrozenDisplay_s out;
  float w = 0.0f, h = 0.0f;
  _PELA_GetOutputSize (display, w, h);
  out.desktopRect = { (LONG) display.left, (LONG) display.top, (LONG) (display.left + w), (LONG) (display.top + h) };
  out.view        = display.view;
  out.texture     = display.texture;
  if (display.texture)
  {
    D3D11_TEXTURE2D_DESC desc {};
    display.texture->GetDesc (&desc);
    out.format = desc.Format;
  }
  out.HDR           = display.HDR;
  // An unset rotation of 0 is handed on as 1, so readers of the frozen record never see 0.
  out.rotation      = display.rotation == 0 ? 1 : display.rotation;
  out.sdrWhiteLevel = display.sdrWhiteLevel;
  out.maxLuminance  = display.maxLuminance;
  return out;
}

// Puts the cursor's display first and keeps the others in order: A, B, C with the cursor on B
// gives B, A, C. Displays are matched by their top left corner.
std::vector<PELA_FrozenDisplay_s> PELA_Capture_FreezeDisplays (void)
{
  std::vector<PELA_FrozenDisplay_s> out;
  if (PELA_CapturedDisplays.empty ())
  {
    out.push_back (_Frozen (PELA_CursorDisplay));
    return out;
  }
  for (const PELA_CapturedDisplay& d : PELA_CapturedDisplays)
    if (d.left == PELA_CursorDisplay.left && d.top == PELA_CursorDisplay.top)
    {
      out.push_back (_Frozen (d));
      break;
    }
  // With no match this starts true, so the second loop copies the whole list and drops nothing.
  bool skippedFirst = out.empty ();
  for (const PELA_CapturedDisplay& d : PELA_CapturedDisplays)
  {
    if (!skippedFirst && d.left == PELA_CursorDisplay.left && d.top == PELA_CursorDisplay.top)
    {
      skippedFirst = true;
      continue;
    }
    out.push_back (_Frozen (d));
  }
  return out;
}

RECT PELA_Capture_DisplayBounds (const std::vector<PELA_FrozenDisplay_s>& displays)
{
  RECT bounds {};
  // UnionRect ignores an empty rectangle, so the zero start does not pull the origin in: one
  // display from x 1920 to 3840 keeps left at 1920. An empty list gives an empty rectangle.
  for (size_t i = 0; i < displays.size (); ++i)
    UnionRect (&bounds, &bounds, &displays [i].desktopRect);
  return bounds;
}

void PELA_Capture_ReleaseDisplays (void)
{
  PELA_CapturedDisplays.clear ();
  // Saved before Reset and put back after it, because the clipboard copy still reads these two
  // levels.
  const float peak = PELA_CursorDisplay.maxLuminance, white = PELA_CursorDisplay.sdrWhiteLevel;
  PELA_CursorDisplay.Reset ();
  PELA_CursorDisplay.maxLuminance  = peak;
  PELA_CursorDisplay.sdrWhiteLevel = white;
}

HWND PELA_Capture_PreviousForeground (void)
{
  return _previousForeground;
}

// The overlay code replaces this.
void PELA_Capture_BeginOverlay (void)
{
  LOG_INFO << "[Capture] Region capture is not available yet.";
}
