// The capture overlay's rules (see pela_capture_overlay_rules.h).
#include "pela_capture_overlay_rules.h"

#include <algorithm>

// Decides what the capture overlay does from facts its caller passes in, so apart from the window
// reader handed to the search nothing here touches the live desktop. The window pick walks the z
// order through the skip filter, and both share the caller's cache of rejected handles. The mouse
// step keeps no state either: the windowPress it returns has to be fed back in on the next frame.
// The remaining functions derive drawing, placement and window-style values from their arguments.
bool PELA_Capture_WindowSkipped (HWND window, const std::vector<HWND>& overlayWindows, PELA_RejectedWindows& cache,
                                 const PELA_DescribeWindow_fn& describe, PELA_WindowFacts_s* facts)
{
  if (cache.count (window) != 0)
    return true;
  PELA_WindowFacts_s local;
  PELA_WindowFacts_s& f = facts != nullptr ? *facts : local;
  const bool overlay = std::find (overlayWindows.begin (), overlayWindows.end (), window) != overlayWindows.end ();
  // The order matters: describe fills f, so the tests on f must come after it, and an overlay
  // window is rejected without being read.
  const bool skipped = overlay || !describe || !describe (window, f) || !f.visible ||
                       f.className == L"Progman" || f.className == L"Button" || f.title.empty () ||
                       (f.exStyle & WS_EX_TOOLWINDOW) != 0;
  if (skipped)
    cache.insert (window);
  return skipped;
}

HWND PELA_Capture_PickWindow (const std::vector<HWND>& zOrder, POINT point, const std::vector<HWND>& overlayWindows,
                              PELA_RejectedWindows& cache, const PELA_DescribeWindow_fn& describe, RECT* rect)
{
  for (HWND window : zOrder)
  {
    PELA_WindowFacts_s facts;
    if (PELA_Capture_WindowSkipped (window, overlayWindows, cache, describe, &facts))
      continue;
    // PtInRect leaves out the right and bottom edges: with left 0 and right 100, x = 99 hits and x
    // = 100 misses.
    if (PtInRect (&facts.rect, point))
    {
      if (rect != nullptr)
        *rect = facts.rect;
      return window;
    }
  }
  return nullptr;
}

// A plain click takes several frames: leftClicked sets windowPress, held frames carry it along,
// and leftReleased yields captureWindow.
PELA_SnipMouseOut_s PELA_Capture_MouseStep (const PELA_SnipMouseIn_s& in)
{
  PELA_SnipMouseOut_s out;
  out.windowPress = in.windowPress;
  if (in.rightClicked)
  {
    out.cancel = true;
    out.windowPress = false;
    return out;
  }
  if (in.toolbarHovered)
    return out;
  const bool done = !in.windowPress && in.selectionDone;
  if (!in.windowPress && in.leftDown)
  {
    if (done)
    {
      out.captureRegion = true;
      return out;
    }
    out.drawSelection = true;
  }
  if ((in.windowPress || !in.leftDown) && done)
  {
    out.captureRegion = true;
    return out;
  }
  // Must precede the window lookup: clearing the press here keeps the release that ends a drag
  // from capturing a window.
  if (in.dragging)
  {
    out.windowPress = false;
    return out;
  }
  out.lookUpWindow = true;
  if (in.leftClicked)
    out.windowPress = true;
  else if (in.leftReleased)
  {
    out.windowPress = false;
    out.captureWindow = true;
  }
  return out;
}

bool PELA_Capture_ShouldForceHDR (bool displayHDR, bool swapChainHDR, bool outputCanShowHDR, bool alreadyForced)
{
  return displayHDR && !swapChainHDR && outputCanShowHDR && !alreadyForced;
}

void PELA_Capture_OverlayUVs (bool displayHDR, bool swapChainHDR, ImVec2& uv0, ImVec2& uv1)
{
  const bool passThrough = displayHDR && swapChainHDR;
  uv0 = passThrough ? PELA_SNIP_PASSTHROUGH_UV0 : ImVec2 (0.0f, 0.0f);
  uv1 = passThrough ? PELA_SNIP_PASSTHROUGH_UV1 : ImVec2 (1.0f, 1.0f);
}

PELA_ImageLightInfo PELA_Capture_OverlayLight (bool displayHDR, float maxLuminance)
{
  PELA_ImageLightInfo light;
  if (displayHDR)
  {
    light.max_luminance = light.p99_luminance = maxLuminance;
    light.hdr_pixels    = true;
  }
  return light;
}

bool PELA_Capture_SaveToggleFromAutosave (int screenshotsAutosave)
{
  // The setting is a bit mask: 3 contains bit 2 and gives true, 5 does not and gives false.
  return (static_cast<uint32_t> (screenshotsAutosave) & PELA_SNIP_REGION_AUTOSAVE_BIT) != 0;
}

RECT PELA_Capture_ClipRect (const RECT& rect, const RECT& bounds)
{
  RECT out = { };
  if (!IntersectRect (&out, &rect, &bounds))
    out = { };
  return out;
}

bool PELA_Capture_RegionHasArea (const PELA_CaptureData::Region_s& region)
{
  return region.right != region.left && region.bottom != region.top;
}

ImVec2 PELA_Capture_ToolbarPos (ImVec2 windowPos, float windowWidth, ImVec2 lastToolbarSize, float itemSpacingY)
{
  // A 400 wide toolbar on a 1920 wide window at x = 0 starts at 760; with a size still zero its
  // left edge sits at the centre, 960.
  return ImVec2 (windowPos.x + (windowWidth - lastToolbarSize.x) * 0.5f,
                 windowPos.y + itemSpacingY + lastToolbarSize.y * 0.5f);
}

void PELA_Capture_OverlayStyles (LONG savedStyle, LONG savedExStyle, LONG& style, LONG& exStyle)
{
  style = static_cast<LONG> (WS_POPUP | (static_cast<DWORD> (savedStyle) & WS_VISIBLE));
  const DWORD edges = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_APPWINDOW;
  exStyle = static_cast<LONG> ((static_cast<DWORD> (savedExStyle) & ~edges) | WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
}

int PELA_Capture_RestoreShowCommand (const PELA_SnipSavedWindow_s& saved)
{
  // Tested first, so a window both minimised and hidden to the tray gets the minimise command.
  if (saved.minimised)
    return SW_SHOWMINNOACTIVE;
  if (saved.hiddenToTray || !saved.visible)
    return SW_HIDE;
  if (saved.maximised)
    return SW_SHOWMAXIMIZED;
  return SW_SHOWNOACTIVATE;
}
