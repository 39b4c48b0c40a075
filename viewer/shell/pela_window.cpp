// The main window (see pela_window.h).
#include "pela_window.h"

#include <cmath>
#include <imgui.h>

#include <vector>

#include "pela_frame.h"
#include "pela_frame_rules.h"
#include "pela_settings.h"
#include "pela_state.h"
#include "pela_swapchain.h"
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_win32_rules.h>
#include <utility/naro_imgui/naro_window_geometry.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // Creates, places and presents the viewer's main window and answers the platform layer's hooks
  // about it. The handle lives in the shared NARO_ImGui_hWnd. PELA_MainWindow_Create picks
  // monitor, scale and rectangle, lets the Win32 back end make the window, then sets its
  // attributes and swap chain; PELA_MainWindow_Destroy takes these down again. Full-screen state
  // sits in a record per window that PELA_MainWindow_SetFullscreen both changes and reports, so
  // the attribute and hit-test code asks it with mode -1.
  bool                    _shownOnce = false;
  // The last good placement: PELA_MainWindow_Geometry refreshes it while the window exists and is
  // not minimised, and otherwise returns it as it was.
  PELA_WindowGeometry_s   _geometry;

  // One record per window that was ever put into full screen (never removed).
  struct _Fullscreen_s
  {
    HWND  hWnd = nullptr;
    bool  fullscreen = false, wasMaximised = false;
    // The windowed state, saved on the way into full screen and put back on the way out; it must
    // stay untouched in between.
    LONG  style = 0, exStyle = 0;
    RECT  rect = { };
  };
  std::vector<_Fullscreen_s> _fullscreen;

}

void SetWindowSize (HWND hWnd, int width, int height)
{
  SetWindowPos (hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PELA_MainWindow_Show (int command)
{
  if (ImGui::GetCurrentContext () == nullptr || NARO_ImGui_hWnd == nullptr)
    return;
  // The platform call takes no command, so the command travels through this global and has to be
  // set first.
  NARO_ShowCommand = command;
  ImGui_ImplWin32_ShowWindow (ImGui::GetMainViewport ());
}

bool PELA_MainWindow_Create (void)
{
  // The platform layer makes the window (class, procedure, input, cursor, DPI); this
  // places it before the first frame.
  if (ImGui::GetCurrentContext () == nullptr || ImGui_ImplWin32_GetBackendData () == nullptr)
    return false;
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // A -1 in either coordinate means that no position is stored, so x = -1 with y = 200 centres the
  // window as well.
  const bool storedPos = s.iUIPositionX != -1 && s.iUIPositionY != -1;
  const bool centre = !storedPos || PELA_State ().centreOnCursorMonitor;
  POINT pt = { };
  GetCursorPos (&pt);
  const POINT at = centre ? pt : POINT { s.iUIPositionX, s.iUIPositionY };
  // The nearest monitor is taken, so a stored position on a display that is no longer connected
  // still leads to an existing one.
  HMONITOR monitor = MonitorFromPoint (at, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi = { sizeof (mi) };
  if (!GetMonitorInfoW (monitor, &mi))
    mi.rcWork = { 0, 0, 1920, 1080 };
  const float scale = s.bDPIScaling ? ImGui_ImplWin32_GetDpiScaleForMonitor (monitor) : 1.0f;
  // Scale and target start out equal, so no change of scale is pending at the first frame; a scale
  // of zero or less becomes 1.
  NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget = scale > 0.0f ? scale : 1.0f;
  // The monitor was already picked from the cursor or the stored position, so one work area serves
  // for both parameters.
  const PELA_InitialRect_s r = PELA_MainWindow_InitialRect (s.iUIWidth, s.iUIHeight, s.iUIPositionX, s.iUIPositionY, centre,
                                                            NARO_ImGui_UIScale, mi.rcWork, mi.rcWork);
  ImGuiViewport* vp = ImGui::GetMainViewport ();
  // The platform call receives nothing but the viewport, so the rectangle must be in it
  // beforehand.
  vp->Pos  = ImVec2 (static_cast<float> (r.x), static_cast<float> (r.y));
  vp->Size = ImVec2 (static_cast<float> (r.width), static_cast<float> (r.height));
  ImGui_ImplWin32_CreateWindow (vp);
  if (NARO_ImGui_hWnd == nullptr)
    return false;
  PELA_MainWindow_UpdateAttributes ();
  // A window without a swap chain still counts as created: presenting returns false until a
  // requested rebuild succeeds.
  if (!PELA_SwapChain_Create (NARO_ImGui_hWnd))
    LOG_ERROR << "[Window] The main window's swap chain could not be created.";
  return true;
}

PELA_InitialRect_s PELA_MainWindow_InitialRect (int storedWidth, int storedHeight, int storedX, int storedY,
                                               bool centreOnCursor, float scale, const RECT& work, const RECT& cursorWork)
{
  // Both dimensions must be at least 1; a stored 0 x 700 counts as no stored size.
  const bool stored = storedWidth >= 1 && storedHeight >= 1;
  const ImVec2 regular (std::floor (static_cast<float> (PELA_DEFAULT_UI_WIDTH) * scale),
                        std::floor (static_cast<float> (PELA_DEFAULT_UI_HEIGHT) * scale));
  ImVec2 size = PELA_Frame_SizeForMonitor (PELA_Frame_InitialSize (storedWidth, storedHeight, regular), stored, scale);
  const RECT& area = centreOnCursor ? cursorWork : work;
  // The size is settled before the position, because both centring and clamping need the final
  // one.
  size = NARO_Geometry_Fit (size, ImVec2 (static_cast<float> (area.right - area.left), static_cast<float> (area.bottom - area.top)));
  const NARO_Rect_s rect { ImVec2 (static_cast<float> (area.left), static_cast<float> (area.top)),
                           ImVec2 (static_cast<float> (area.right), static_cast<float> (area.bottom)) };
  const ImVec2 pos = centreOnCursor ? NARO_Geometry_CentreIn (rect, size)
                                    : NARO_Geometry_Clamp (ImVec2 (static_cast<float> (storedX), static_cast<float> (storedY)), size, rect);
  return { static_cast<int> (pos.x), static_cast<int> (pos.y), static_cast<int> (size.x), static_cast<int> (size.y) };
}

void PELA_MainWindow_RequestSwapChainRebuild (void) { PELA_SwapChain_RequestRebuild (); }

float PELA_MainWindow_DpiScale (void)
{
  if (NARO_ImGui_hWnd == nullptr)
    return 1.0f;
  // Asks for the monitor's scale whatever bDPIScaling says, unlike the scale chosen in
  // PELA_MainWindow_Create.
  const float s = ImGui_ImplWin32_GetDpiScaleForMonitor (MonitorFromWindow (NARO_ImGui_hWnd, MONITOR_DEFAULTTONEAREST));
  return s > 0.0f ? s : 1.0f;
}

void PELA_MainWindow_UpdateAttributes (void)
{
  HWND hWnd = NARO_ImGui_hWnd;
  if (hWnd == nullptr)
    return;
  NARO_ImGui_AttributesIn_s in;
  in.windows11       = NARO_Util_IsWindows11orGreater ();
  in.win11Corners    = PELA_RegistrySettings::GetInstance ().bWin11Corners;
  in.mainWindowKnown = true;
  in.isMainWindow    = true;
  // A query returns before the end of PELA_MainWindow_SetFullscreen, where this function is
  // called; that keeps the two from calling each other without end.
  in.fullscreen      = PELA_MainWindow_SetFullscreen (-1, nullptr);
  if (ImGui::GetCurrentContext () != nullptr)
  {
    const ImVec4& c = ImGui::GetStyle ().Colors [ImGuiCol_Border];
    in.border [0] = c.x; in.border [1] = c.y; in.border [2] = c.z;
  }
  for (const NARO_ImGui_Attribute_s& a : NARO_ImGui_WindowAttributes (in))
    NARO_ImGui_Win32_SetWindowAttribute (hWnd, a.attribute, &a.value, sizeof (a.value));
}

// Mode -1 just reports the state, 0 leaves full screen and another value enters it, on the given
// monitor or, for null, on the window's own. The result is the state afterwards, or false without
// a window.
bool PELA_MainWindow_SetFullscreen (int mode, HMONITOR monitor)
{
  HWND hWnd = NARO_ImGui_hWnd;
  if (hWnd == nullptr)
    return false;
  // First, also for a query: DWM must never animate the switch it may precede.
  const BOOL disabled = TRUE;
  NARO_ImGui_Win32_SetWindowAttribute (hWnd, NARO_DWMWA_TRANSITIONS_FORCEDISABLED_ID, &disabled, sizeof (disabled));
  _Fullscreen_s* rec = nullptr;
  for (auto it = _fullscreen.rbegin (); it != _fullscreen.rend () && rec == nullptr; ++it)
    if (it->hWnd == hWnd)
      rec = &*it;
  if (rec == nullptr)
  {
    _fullscreen.push_back ({ });
    rec = &_fullscreen.back ();
    rec->hWnd = hWnd;
  }
  if (mode == -1)
    return rec->fullscreen;
  // The windowed state is saved just when coming from it. A second call with mode 1, say to change
  // monitors, would otherwise overwrite the saved rectangle with the full-screen one.
  if (!rec->fullscreen)
  {
    // A maximised window is restored first, so that the style and rectangle saved below are those
    // of its normal state.
    rec->wasMaximised = IsZoomed (hWnd) != FALSE;
    if (rec->wasMaximised)
      SendMessageW (hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    rec->style   = GetWindowLongW (hWnd, GWL_STYLE);
    rec->exStyle = GetWindowLongW (hWnd, GWL_EXSTYLE);
    GetWindowRect (hWnd, &rec->rect);
  }
  rec->fullscreen = mode != 0;
  RECT target = rec->rect;
  if (rec->fullscreen)
  {
    // The masks are applied to the saved styles, not the current ones, so repeated calls give the
    // same result.
    SetWindowLongW (hWnd, GWL_STYLE, static_cast<LONG> (static_cast<DWORD> (rec->style) & NARO_FULLSCREEN_STYLE_MASK));
    SetWindowLongW (hWnd, GWL_EXSTYLE, static_cast<LONG> (static_cast<DWORD> (rec->exStyle) & NARO_FULLSCREEN_EXSTYLE_MASK));
    MONITORINFO mi = { sizeof (mi) };
    target = GetMonitorInfoW (monitor != nullptr ? monitor : MonitorFromWindow (hWnd, MONITOR_DEFAULTTONEAREST), &mi) ? mi.rcMonitor : RECT { };
  }
  else
  {
    SetWindowLongW (hWnd, GWL_STYLE, rec->style);
    SetWindowLongW (hWnd, GWL_EXSTYLE, rec->exStyle);
  }
  // The new styles take effect on the frame through SWP_FRAMECHANGED; without it the old frame
  // metrics could remain cached.
  SetWindowPos (hWnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // Maximised again after the normal rectangle is back, so a later restore returns to that
  // rectangle.
  if (!rec->fullscreen && rec->wasMaximised)
    SendMessageW (hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  // Read out before the attribute update, which calls back into this function and searches the
  // vector that rec points into.
  const bool result = rec->fullscreen;
  PELA_MainWindow_UpdateAttributes ();
  PELA_State ().extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
  return result;
}

void PELA_MainWindow_Destroy (void)
{
  // The swap chain goes first, as it presents to the window destroyed next.
  PELA_SwapChain_Destroy ();
  if (ImGui::GetCurrentContext () != nullptr && ImGui_ImplWin32_GetBackendData () != nullptr)
    ImGui_ImplWin32_DestroyWindow (ImGui::GetMainViewport ());
  NARO_ImGui_hWnd = nullptr;
  _shownOnce = false;
}

bool PELA_MainWindow_Shown (void)
{
  return NARO_ImGui_hWnd != nullptr && IsWindowVisible (NARO_ImGui_hWnd) && !IsIconic (NARO_ImGui_hWnd);
}

HANDLE PELA_MainWindow_WaitableObject (void) { return PELA_SwapChain_Waitable (); }

PELA_WindowGeometry_s PELA_MainWindow_Geometry (void)
{
  // Windows parks a minimised window at coordinates far off the screen; storing those would lose
  // the real position.
  if (NARO_ImGui_hWnd != nullptr && !IsIconic (NARO_ImGui_hWnd))
  {
    RECT rc = { };
    if (GetWindowRect (NARO_ImGui_hWnd, &rc))
    {
      _geometry.width = rc.right - rc.left;
      _geometry.height = rc.bottom - rc.top;
      _geometry.x = rc.left;
      _geometry.y = rc.top;
      _geometry.maximised = IsZoomed (NARO_ImGui_hWnd) != FALSE;
    }
  }
  return _geometry;
}

bool PELA_MainWindow_Present (void)
{
  if (NARO_ImGui_hWnd == nullptr)
    return false;
  const ImVec4 bg = ImGui::GetCurrentContext () != nullptr ? ImGui::GetStyleColorVec4 (ImGuiCol_ChildBg) : ImVec4 (0.06f, 0.06f, 0.07f, 1.0f);
  // Alpha is forced to 1 so the clear is opaque whatever the theme's colour holds. A hidden or
  // minimised window is drawn but not presented.
  return PELA_SwapChain_Present (ImVec4 (bg.x, bg.y, bg.z, 1.0f), PELA_MainWindow_Shown ());
}

// ---- The viewer's differences to the platform layer's main window -------------------

LRESULT PELA_MainWindow_HitTest (HWND hWnd, POINT pt, LRESULT layerHit)
{
  // While the capture overlay covers the displays the whole window is its client area.
  if (PELA_RegistrySettings::GetInstance ()._snipping)
    return HTCLIENT;
  // The borderless window resizes by its edges (not in full screen or maximised) ...
  RECT wr = { };
  GetWindowRect (hWnd, &wr);
  if (!PELA_MainWindow_SetFullscreen (-1, nullptr) && !IsZoomed (hWnd))
  {
    const int edge = PELA_RESIZE_EDGE;
    // Done in screen coordinates, before pt is converted. The right and bottom of a RECT lie just
    // outside the window, hence >=: with a right of 900 the zone starts at 900 - edge.
    const bool l = pt.x < wr.left + edge, r = pt.x >= wr.right - edge, t = pt.y < wr.top + edge, b = pt.y >= wr.bottom - edge;
    // Corners are tested before sides, because a point in a corner also meets the tests of two
    // sides.
    if (t && l) return HTTOPLEFT;
    if (t && r) return HTTOPRIGHT;
    if (b && l) return HTBOTTOMLEFT;
    if (b && r) return HTBOTTOMRIGHT;
    if (l) return HTLEFT;
    if (r) return HTRIGHT;
    if (t) return HTTOP;
    if (b) return HTBOTTOM;
  }
  // ... and drags by its title strip only, where the layer would drag (nothing hovered,
  // no popup, dragging allowed this frame).
  ScreenToClient (hWnd, &pt);
  // The strip is in client coordinates, which is why pt was converted first. A caption hit outside
  // the strip becomes HTCLIENT; other answers of the layer pass unchanged.
  const RECT strip = PELA_Frame ().titleStrip;
  if (layerHit == HTCAPTION)
    return PtInRect (&strip, pt) ? HTCAPTION : HTCLIENT;
  return layerHit;
}

void PELA_MainWindow_MinMax (MINMAXINFO* mmi)
{
  // The frame's tracking limits (a forced size is both).
  const PELA_SizeLimits_s limits = PELA_Frame_TrackingLimits ();
  // A width of 0 means no limit and leaves the system's value in place; the width decides for the
  // height too.
  if (limits.min.x > 0.0f)
    mmi->ptMinTrackSize = { static_cast<LONG> (limits.min.x), static_cast<LONG> (limits.min.y) };
  if (limits.max.x > 0.0f)
    mmi->ptMaxTrackSize = { static_cast<LONG> (limits.max.x), static_cast<LONG> (limits.max.y) };
}

RECT PELA_MainWindow_DpiRect (const RECT& suggested, const RECT& work)
{
  const NARO_Rect_s area { ImVec2 (static_cast<float> (work.left), static_cast<float> (work.top)),
                           ImVec2 (static_cast<float> (work.right), static_cast<float> (work.bottom)) };
  // The size is fitted to the work area first, since clamping the position needs the final size.
  const ImVec2 size = NARO_Geometry_Fit (ImVec2 (static_cast<float> (suggested.right - suggested.left),
                                                 static_cast<float> (suggested.bottom - suggested.top)), ImVec2 (area.width (), area.max.y - area.min.y));
  const ImVec2 pos = NARO_Geometry_Clamp (ImVec2 (static_cast<float> (suggested.left), static_cast<float> (suggested.top)), size, area);
  return { static_cast<LONG> (pos.x), static_cast<LONG> (pos.y), static_cast<LONG> (pos.x + size.x), static_cast<LONG> (pos.y + size.y) };
}

void PELA_MainWindow_DpiChanged (HWND hWnd, const RECT& suggested)
{
  MONITORINFO mi = { sizeof (mi) };
  RECT target = suggested;
  // The monitor comes from the suggested rectangle, as the window itself may still lie mostly on
  // the old one. Without its work area the suggestion is used as it is.
  if (GetMonitorInfoW (MonitorFromRect (&suggested, MONITOR_DEFAULTTONEAREST), &mi))
    target = PELA_MainWindow_DpiRect (suggested, mi.rcWork);
  SetWindowPos (hWnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                SWP_NOZORDER | SWP_NOACTIVATE);
  PELA_State ().extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
}
