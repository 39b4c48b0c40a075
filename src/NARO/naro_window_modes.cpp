// The main window's modes and geometry (see naro_window_modes.h).
#include "naro_window_modes.h"

#include <cmath>

#include <imgui.h>

#include "naro_cmdline.h"
#include "naro_deferred.h"
#include "naro_globals.h"
#include "naro_jumplist.h"
#include "naro_notify.h"
#include "../utility/ov_utility/ov_keybind.h"
#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/naro_imgui/naro_imgui_hover.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/naro_imgui/naro_imgui_style.h"
#include "../utility/naro_imgui/naro_imgui_fonts.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../stores/NARO/custom_library.h"
#include "../utility/updater/naro_updater.h"
#include "../utility/games/naro_app_record_launch.h"
#include "../utility/naro_imgui/naro_imgui_impl_dx11.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_display.h"
#include "../utility/ov_utility/naro_environment.h"
#include "../utility/ov_utility/naro_hotkeys.h"
#include "../utility/ov_utility/naro_l10n.h"
#include "../utility/ov_utility/naro_registry_settings.h"

ImVec2      NARO_NormalSize     = ImVec2 (0.0f, 0.0f);
ImVec2      NARO_NormalPos      = ImVec2 (-1.0f, -1.0f);
NARO_Rect_s NARO_MainWindowRect;

// ---- Win32 platform -------------------------------------------------------------------------

namespace
{
  // These calls accept a missing window: the queries answer false and the actions do nothing, so
  // the per-frame steps can run before the window exists.
  bool _Exists      (void) { return NARO_ImGui_hWnd != nullptr; }
  bool _IsMaximized (void) { return NARO_ImGui_hWnd != nullptr && IsZoomed (NARO_ImGui_hWnd); }
  bool _IsMinimized (void) { return NARO_ImGui_hWnd != nullptr && IsIconic (NARO_ImGui_hWnd); }

  // Mixes two rectangles on purpose: the position is the outer top-left corner, the size is the
  // client area. On failure both outputs stay unwritten, so callers read them only after true.
  bool _GetGeometry (ImVec2* position, ImVec2* size)
  {
    RECT window, client;
    if (NARO_ImGui_hWnd == nullptr || !GetWindowRect (NARO_ImGui_hWnd, &window) || !GetClientRect (NARO_ImGui_hWnd, &client))
      return false;
    *position = ImVec2 (static_cast<float> (window.left), static_cast<float> (window.top));
    *size     = ImVec2 (static_cast<float> (client.right - client.left), static_cast<float> (client.bottom - client.top));
    return true;
  }

  // The window rectangle of a client size: the frame the window has now is kept.
  SIZE _OuterSize (ImVec2 size)
  {
    RECT window = { }, client = { };
    GetWindowRect (NARO_ImGui_hWnd, &window);
    GetClientRect (NARO_ImGui_hWnd, &client);
    // The frame is the outer size minus the client size. With a window of 816 x 639 around a
    // client area of 800 x 600 it is 16 x 39, so a request for 1000 x 700 gives an outer size of
    // 1016 x 739.
    const LONG frameW = (window.right - window.left) - (client.right - client.left);
    const LONG frameH = (window.bottom - window.top) - (client.bottom - client.top);
    return { static_cast<LONG> (size.x) + frameW, static_cast<LONG> (size.y) + frameH };
  }

  // A minimised window keeps its geometry for the restore in its placement; moving it
  // with SetWindowPos would place the minimised icon instead.
  void _SetNormalRect (LONG x, LONG y, LONG w, LONG h, bool move, bool resize)
  {
    WINDOWPLACEMENT wp = { };
    // GetWindowPlacement requires the length to be filled in before the call.
    wp.length = sizeof (wp);
    if (!GetWindowPlacement (NARO_ImGui_hWnd, &wp))
      return;
    RECT& r = wp.rcNormalPosition;
    // The old width and height are read before the corner is overwritten; otherwise moving the
    // rectangle would also change its size.
    if (move)   { const LONG cw = r.right - r.left, ch = r.bottom - r.top; r.left = x; r.top = y; r.right = x + cw; r.bottom = y + ch; }
    if (resize) { r.right = r.left + w; r.bottom = r.top + h; }
    // SetWindowPlacement applies the show command too. This one keeps the window minimised and
    // does not activate it, so only the later restore shows the new rectangle.
    wp.showCmd = SW_SHOWMINNOACTIVE;
    SetWindowPlacement (NARO_ImGui_hWnd, &wp);
  }

  void _SetSize (ImVec2 size)
  {
    if (NARO_ImGui_hWnd == nullptr)
      return;
    // Callers give client sizes while both branches below need outer ones, so the frame is added
    // first.
    const SIZE outer = _OuterSize (size);
    if (IsIconic (NARO_ImGui_hWnd))
      _SetNormalRect (0, 0, outer.cx, outer.cy, false, true);
    else
      SetWindowPos (NARO_ImGui_hWnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void _SetPosition (ImVec2 position)
  {
    if (NARO_ImGui_hWnd == nullptr)
      return;
    // Floor rather than a plain cast, which rounds towards zero: on a monitor left of the primary
    // one, -10.5 becomes -11 and not -10, the same direction as for positive positions.
    const LONG x = static_cast<LONG> (std::floor (position.x)), y = static_cast<LONG> (std::floor (position.y));
    if (IsIconic (NARO_ImGui_hWnd))
      _SetNormalRect (x, y, 0, 0, true, false);
    else
      SetWindowPos (NARO_ImGui_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // With nearest set, an existing window gets a monitor even when it lies off screen. Without it
  // the centre decides, and null means that the centre is on no monitor; NARO_Window_MonitorChange
  // relies on that answer.
  HMONITOR _WindowMonitor (bool nearest)
  {
    if (NARO_ImGui_hWnd == nullptr)
      return nullptr;
    if (nearest)
      return MonitorFromWindow (NARO_ImGui_hWnd, MONITOR_DEFAULTTONEAREST);
    RECT r;
    if (!GetWindowRect (NARO_ImGui_hWnd, &r))
      return nullptr;
    // A window from x = 1800 to 2600 has its centre at 2200, so beside a primary monitor 1920 wide
    // it counts as being on the monitor to the right.
    const POINT centre = { (r.left + r.right) / 2, (r.top + r.bottom) / 2 };
    return MonitorFromPoint (centre, MONITOR_DEFAULTTONULL);
  }

  NARO_Rect_s _ToRect (const RECT& r)
  {
    NARO_Rect_s out;
    out.min = ImVec2 (static_cast<float> (r.left), static_cast<float> (r.top));
    out.max = ImVec2 (static_cast<float> (r.right), static_cast<float> (r.bottom));
    return out;
  }

  // Either output may be null when the caller needs just one rectangle. A null monitor gives false
  // and leaves both outputs as they were.
  bool _MonitorRects (HMONITOR monitor, NARO_Rect_s* full, NARO_Rect_s* work)
  {
    MONITORINFO mi = { };
    mi.cbSize = sizeof (mi);
    if (monitor == nullptr || !GetMonitorInfoW (monitor, &mi))
      return false;
    if (full != nullptr) *full = _ToRect (mi.rcMonitor);
    if (work != nullptr) *work = _ToRect (mi.rcWork);
    return true;
  }

  // The monitor under the cursor; the primary one when the cursor's place is unknown or
  // on no monitor.
  bool _CursorMonitor (NARO_Rect_s* full)
  {
    POINT pt = { 0, 0 };
    const bool known = GetCursorPos (&pt) != FALSE;
    // Off every monitor, MonitorFromPoint returns null here and _MonitorRects turns that into
    // false, which leads on to the primary monitor.
    if (known && _MonitorRects (MonitorFromPoint (pt, MONITOR_DEFAULTTONULL), full, nullptr))
      return true;
    const POINT origin = { 0, 0 };
    return _MonitorRects (MonitorFromPoint (origin, MONITOR_DEFAULTTOPRIMARY), full, nullptr);
  }

  float _DpiScale (HMONITOR monitor) { return ImGui_ImplWin32_GetDpiScaleForMonitor (monitor); }

  // The UI library may only be asked about the mouse while it has a current context.
  bool _AnyMouseDown (void) { return ImGui::GetCurrentContext () != nullptr && ImGui::IsAnyMouseDown (); }

  void _Show (int command)
  {
    if (NARO_ImGui_hWnd != nullptr)
      ShowWindow (NARO_ImGui_hWnd, command);
  }
  void _Update (void)
  {
    if (NARO_ImGui_hWnd != nullptr)
      UpdateWindow (NARO_ImGui_hWnd);
  }
  // Posted rather than sent, so the command is handled from the message queue and not in the
  // middle of the frame that asked for it.
  void _PostSysCommand (WPARAM command)
  {
    if (NARO_ImGui_hWnd != nullptr)
      PostMessageW (NARO_ImGui_hWnd, WM_SYSCOMMAND, command, 0);
  }

  // The entries are matched to the fields by position. Several share one signature, such as
  // _Exists, _IsMaximized and _IsMinimized, so swapping them would still compile and must be
  // avoided by hand.
  const NARO_MainWindowPlatform_s _win32 = {
    _Exists, _IsMaximized, _IsMinimized, _GetGeometry, _SetSize, _SetPosition, _WindowMonitor, _MonitorRects,
    _CursorMonitor, _DpiScale, _AnyMouseDown, _Show, _Update, _PostSysCommand };
  const NARO_MainWindowPlatform_s* _platform = &_win32;
}

const NARO_MainWindowPlatform_s& NARO_MainWindow_Win32Platform (void) { return _win32; }
// Null is mapped to the Win32 table, so _platform can be used without a check. Just the pointer is
// kept: a table passed in must live for as long as it is set.
void NARO_MainWindow_SetPlatform (const NARO_MainWindowPlatform_s* platform) { _platform = platform != nullptr ? platform : &_win32; }
const NARO_MainWindowPlatform_s& NARO_MainWindow_Platform (void) { return *_platform; }

NARO_WindowState_s& NARO_WindowState (void)
{
  static NARO_WindowState_s state;
  return state;
}

// ---- Steps ----------------------------------------------------------------------------------

namespace
{
  // A width of 0 stands for no request; NARO_Window_Place writes 0 x 0 once it has applied one.
  bool _HasRequest (void) { return NARO_RequestedSize.x != 0.0f; }

  void _RebuildStyle (void)
  {
    ImGuiStyle fresh;
    NARO_ImGui_SetStyle (fresh);
  }

  // Only raises the flag. NARO_Window_Place does the centring later, once no mouse button is held.
  void _RecentreIfMaximized (NARO_WindowState_s& w)
  {
    if (_platform->isMaximized ())
      w.recentreRequest = true;
  }

  void _ScaledSizes (NARO_WindowState_s& w)
  {
    // Uses the target scale, which may be ahead of the scale in effect, and the work area recorded
    // at the last frame end.
    w.sizes = NARO_Geometry_ScaledSizes (NARO_ImGui_SizeAppMode, NARO_ImGui_SizeHorizonMode, NARO_ImGui_UIScaleTarget,
                                         w.workArea.size ());
  }

  void _DpiScaling (NARO_WindowState_s& w, NARO_RegistrySettings& s, const NARO_Shortcuts_s& keys)
  {
    if (!NARO_DpiScalingChangeRequest && !keys.dpiScaling)
      return;
    // Only the key flips the setting. A request from elsewhere keeps the value as it stands, and
    // the lines below store and apply it.
    if (keys.dpiScaling)
      s.bDPIScaling = !s.bDPIScaling;
    s.regKVDPIScaling.putValue (s.bDPIScaling);
    NARO_DpiScalingChangeRequest = false;
    const HMONITOR nearest = _platform->windowMonitor (true);
    const float dpi = _platform->dpiScale (nearest);
    // The scale falls back to 1 when scaling is off or the monitor reports no usable value.
    NARO_ImGui_UIScaleTarget = (s.bDPIScaling && dpi > 0.0f) ? dpi : 1.0f;
    ImVec2 position, size;
    // Starts from the window's actual client size. previousScale still holds the old scale here,
    // since step 11 updates it later; the resulting request is fitted in step 5 of the same call.
    if (_platform->getGeometry (&position, &size))
      NARO_RequestedSize = NARO_Geometry_Rescale (size, w.previousScale, NARO_ImGui_UIScaleTarget);
    _RebuildStyle ();
    NARO_ImGui_UpdateWindowSizes (nearest);
    _RecentreIfMaximized (w);
  }

  void _ChangeModes (NARO_WindowState_s& w, NARO_RegistrySettings& s)
  {
    // At most one mode changes per frame, service mode first. If horizon mode differs as well, the
    // difference stays in w.desired and can be taken up by the next call.
    if (w.desired.service != s.bServiceMode)
    {
      s.bServiceMode = w.desired.service;
      s.bExitOnServiceStop = false;
      LOG_DEBUG << "Switched to " << (s.bServiceMode ? "Service mode" : "App mode");
      NARO_ImGui_UpdateWindowSizes (nullptr);
      _RecentreIfMaximized (w);
      if (NARO_SteamOverlayVarSet)
      {
        LOG_INFO << "Removing the SteamNoOverlayUIDrawing variable to prevent pollution...";
        NARO_Util_SetSteamNoOverlayUIDrawing (nullptr);
        NARO_SteamOverlayVarSet = false;
      }
      if (s.bServiceMode)
        w.closePopups = true;
      else
      {
        if (NARO_AddGameRequest == 2)
          NARO_AddGameRequest = 1;
        NARO_StartupSwitches_s& sw = NARO_StartupSwitches;
        // Clearing the switches below makes this block a one-time step: later departures from
        // service mode find them at 0 and do not register the hotkeys again.
        if (sw.Launch || sw.URI || sw.Quit || sw.ServiceMode)
        {
          // The instance was started for one job; from now on it is a normal one.
          sw.Launch = sw.URI = sw.Quit = sw.ServiceMode = 0;
          NARO_Window_RegisterGlobalHotkeys ();
          if (!w.updateCheckDone)
          {
            // Set before the call, so the check is started from here once per process at most.
            w.updateCheckDone = true;
            NARO_Updater::GetInstance ().CheckForUpdates (false, false);
          }
        }
      }
    }
    else if (w.desired.horizon != s.bHorizonMode)
    {
      s.bHorizonMode = w.desired.horizon;
      // Horizon mode is stored for the next start, whereas the service mode change above touches
      // only the settings in memory.
      s.regKVHorizonMode.putValue (s.bHorizonMode);
      LOG_DEBUG << "Switched to " << (s.bHorizonMode ? "Horizon mode" : "App mode");
      NARO_ImGui_UpdateWindowSizes (nullptr);
      _RecentreIfMaximized (w);
    }
  }

  void _BordersAndStyle (NARO_RegistrySettings& s, const NARO_Shortcuts_s& keys)
  {
    if (keys.borders)
    {
      s.bUIBorders = !s.bUIBorders;
      s.regKVBorders.putValue (s.bUIBorders);
    }
    // A new UI scale from the platform layer (the window met another DPI) needs the
    // style built again as well.
    if (!keys.borders && !keys.nextStyle && !NARO_StyleRefreshRequest && !NARO_ImGui_UIScaleChanged && s.iStyleChosen == s.iStyle)
      return;
    NARO_StyleRefreshRequest  = false;
    NARO_ImGui_UIScaleChanged = false;
    if (s.iStyleChosen != s.iStyle || keys.nextStyle)
    {
      // A style picked in the settings wins over the key. With iStyle 1 and iStyleChosen 3,
      // pressing F7 gives 3; with both at 1 it gives whatever follows 1.
      s.iStyle = (s.iStyleChosen != s.iStyle) ? s.iStyleChosen : NARO_Geometry_NextStyle (s.iStyle);
      s.regKVStyle.putValue (s.iStyle);
      // Brings the two fields back together. If F7 went from 1 to 2 and iStyleChosen stayed 1, the
      // next frame would take the difference for a new choice and return to 1.
      s.iStyleChosen = s.iStyle;
    }
    _RebuildStyle ();
    ImGui_ImplWin32_UpdateAllWindowAttributes ();
  }

  void _Presentation (NARO_RegistrySettings& s, const NARO_Shortcuts_s& keys)
  {
    if (!keys.presentation)
      return;
    // Kept in memory only: the stored modes are the settings tab's.
    const NARO_PresentationModes_s next =
      NARO_Geometry_NextPresentation ({ s.iHDRMode, s.iSDRMode }, s.iHDRMode > 0 && NARO_Util_IsHDRActive ());
    s.iHDRMode = next.hdrMode;
    s.iSDRMode = next.sdrMode;
    // Only a request: the swap chain side picks up the new modes when it serves the flag.
    NARO_D3D11_RecreateRequested = true;
  }

  void _Language (NARO_WindowState_s& w)
  {
    NARO_L10n& l10n = NARO_L10n::GetInstance ();
    if (!l10n.ApplyPendingLanguage ())
      return;
    // The rebuild is left to step 11 of the same NARO_Window_Prepare call, where it is merged with
    // the fonts' own request.
    if (NARO_ImGui_ApplyLanguageFonts (l10n.GetActiveLanguage ()))
      w.fontRebuildRequest = true;
    // The menu holds translated texts, so an existing one is made again; if there is none yet,
    // nothing is created here.
    if (NARO_NotifyMenu != nullptr)
      NARO_Notify_CreateMenu ();
    if (NARO_ImGui_hWnd != nullptr && NARO_FirstFramePresented.load ())
      NARO_Shell_CreateJumpListAsync ();
  }
}

void NARO_Window_Prepare (const NARO_Shortcuts_s& keys)
{
  NARO_WindowState_s&    w = NARO_WindowState ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int frame = ImGui::GetFrameCount ();

  // 1. The monitor under the cursor, for centring; when the cursor lies on none, the
  // monitor nearest the window, so a first start always opens on a monitor that exists.
  if (NARO_MoveToCursor && !_platform->cursorMonitor (&w.cursorMonitor) &&
      !_platform->monitorRects (_platform->windowMonitor (true), &w.cursorMonitor, nullptr))
    w.cursorMonitor = NARO_Rect_s ();

  // 2.-3. Sizes at the scale of this frame; DPI scaling.
  NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget;
  // Computed before and after _DpiScaling because that step can change the target scale, and steps
  // 4 and 6 must compare against sizes of the final one.
  _ScaledSizes (w);
  _DpiScaling (w, s, keys);
  _ScaledSizes (w);

  // 4. Initial size.
  if (!w.initialSizeDone)
  {
    w.initialSizeDone = true;
    // Replaces a size request that _DpiScaling may have made in this same call.
    NARO_RequestedSize = NARO_Geometry_InitialRequest (s.bServiceMode, s.bHorizonMode, s.iUIWidth, s.iUIHeight, w.sizes);
  }

  // 5. Fitting.
  if (_HasRequest ())
  {
    // NARO_Window_EndFrame is what first measures the work area, so the earliest frames take the
    // request unfitted and fitting starts with frame 3.
    if (frame > 2)
      NARO_RequestedSize = NARO_Geometry_Fit (NARO_RequestedSize, w.workArea.size ());
    // The applied size is updated ahead of the window itself, so that mode detection below already
    // sees the new size. NARO_Window_Place then resizes the window to it and clears the request.
    NARO_AppliedSize = NARO_RequestedSize;
  }

  // 6. Mode detection.
  if (!w.desiredKnown)
  {
    // The first pass starts from the modes in the settings, so _ChangeModes sees a difference only
    // if detection or a toggle made one.
    w.desiredKnown = true;
    w.desired = { s.bServiceMode, s.bHorizonMode };
  }
  // Detection runs only when the size has changed since the last look. A drag by the user arrives
  // here through NARO_AppliedSize, which NARO_Window_EndFrame reads back from the window.
  if (NARO_AppliedSize.x != w.lastChecked.x || NARO_AppliedSize.y != w.lastChecked.y)
  {
    w.lastChecked = NARO_AppliedSize;
    w.desired = NARO_Geometry_DetectMode (NARO_AppliedSize, w.sizes, w.desired);
  }

  // 7.-10.
  _ChangeModes (w, s);
  _BordersAndStyle (s, keys);
  _Presentation (s, keys);
  _Language (w);

  // 11. The scale of this frame is in effect from here on.
  w.previousScale    = NARO_ImGui_UIScaleTarget;
  NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget;
  NARO_MinWindowSize = w.sizes.service;
  // A text with a character no loaded font has asks for its set through the fonts' own
  // request; both are served before the frame.
  if (NARO_ImGui_TakeFontRebuildRequest ())
    w.fontRebuildRequest = true;
  // One rebuild serves a language change and missing characters together, however many requests
  // came in since the last frame.
  if (w.fontRebuildRequest)
  {
    w.fontRebuildRequest = false;
    NARO_ImGui_RebuildFonts ();
  }
}

void NARO_Window_Place (void)
{
  NARO_WindowState_s&    w = NARO_WindowState ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int frame = ImGui::GetFrameCount ();

  // 12. A pending request forces the size for this frame; the service size stays the
  // smallest the user can drag the window to.
  NARO_MinWindowSize = w.sizes.service;
  // While the window does not exist the request stays pending, and a later frame applies it.
  if (_HasRequest () && _platform->exists ())
  {
    NARO_RequestedSize = ImVec2 (0.0f, 0.0f);
    _platform->setSize (NARO_AppliedSize);
  }

  // 13. Position.
  ImVec2 position = w.position;
  if (!w.initialPlaceDone && _platform->exists ())
  {
    w.initialPlaceDone = true;
    // A -1 in either coordinate means no stored position, and the window is centred instead; 0, 0
    // is an ordinary position.
    if (s.iUIPositionX == -1 || s.iUIPositionY == -1)
      NARO_MoveToCursor = true;
    else
    {
      position = ImVec2 (static_cast<float> (s.iUIPositionX), static_cast<float> (s.iUIPositionY));
      _platform->setPosition (position);
    }
  }
  // No monitor known at all: the window stays where it is, for the clamp to fit.
  if (NARO_MoveToCursor && !w.cursorMonitor.empty () && _platform->exists ())
  {
    // Repeated each frame while NARO_MoveToCursor is set, so the window is centred again if its
    // size changes during the first frames.
    position = NARO_Geometry_CentreIn (w.cursorMonitor, NARO_AppliedSize);
    _platform->setPosition (position);
  }
  // Clamping and re-centring wait until all mouse buttons are up, so the window is not pulled away
  // during a drag. Their flags stay set until then.
  const bool mouseDown = _platform->anyMouseDown ();
  if (w.clampRequest && frame > 2 && !mouseDown)
  {
    w.clampRequest = false;
    const ImVec2 clamped = NARO_Geometry_Clamp (w.position, NARO_AppliedSize, w.workArea);
    // The window is moved only when clamping changed something, which spares a call for a window
    // already in place.
    if (clamped.x != w.position.x || clamped.y != w.position.y)
      _platform->setPosition (clamped);
  }
  if (w.recentreRequest && !mouseDown)
  {
    w.recentreRequest = false;
    // Comes after the clamp, so when both are due the centred position is the one that remains.
    _platform->setPosition (NARO_Geometry_CentreIn (w.workArea, NARO_AppliedSize));
  }
}

void NARO_Window_MonitorChange (bool monitorsChanged)
{
  NARO_WindowState_s&    w = NARO_WindowState ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const HMONITOR monitor = _platform->windowMonitor (false);
  // A centre on no monitor is not a change by itself: lastMonitor is kept, and coming back to the
  // same monitor triggers nothing. A reported display change always passes.
  if (!((monitor != nullptr && monitor != w.lastMonitor) || monitorsChanged))
    return;

  // Only the first monitor found sets the scale here; the flag further down keeps later ones from
  // doing so.
  if (!w.monitorSeen && monitor != nullptr)
  {
    const float dpi = _platform->dpiScale (monitor);
    NARO_ImGui_UIScaleTarget = (s.bDPIScaling && dpi > 0.0f) ? dpi : 1.0f;
  }
  if (w.lastMonitor != nullptr)
    NARO_D3D11_RecreateRequested = true;  // the new monitor may differ in HDR capability
  else if (monitor != nullptr)
  {
    NARO_Rect_s work;
    // If the work area cannot be read, 0 x 0 is handed to the fitting in place of an unset
    // rectangle.
    const ImVec2 workSize = _platform->monitorRects (monitor, nullptr, &work) ? work.size () : ImVec2 (0.0f, 0.0f);
    NARO_RequestedSize = NARO_Geometry_Fit (NARO_Geometry_Rescale (NARO_AppliedSize, w.previousScale, NARO_ImGui_UIScaleTarget),
                                            workSize);
    w.clampRequest = true;
  }
  if (monitor != nullptr)
    w.monitorSeen = true;
  // May store null, after a display change with the centre on no monitor. The next monitor found
  // then takes the branch above that rescales, fits and clamps again.
  w.lastMonitor = monitor;
}

void NARO_Window_EndFrame (void)
{
  NARO_WindowState_s&    w = NARO_WindowState ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int frame = ImGui::GetFrameCount ();

  NARO_Rect_s work;
  // A failed query keeps the last known work area, on which fitting and clamping in the next frame
  // depend.
  if (_platform->monitorRects (_platform->windowMonitor (true), nullptr, &work))
    w.workArea = work;
  if (!w.startupClampDone)
  {
    // Queues one clamp after the first frame, which brings a stored position back into the work
    // area; NARO_Window_Place serves it from frame 3 on.
    w.startupClampDone = true;
    w.clampRequest     = true;
  }
  ImVec2 position, size;
  if (_platform->getGeometry (&position, &size))
  {
    // The window's real size replaces the requested one, so a size that Windows limited or the
    // user dragged is what the next frame works with.
    NARO_AppliedSize    = size;
    w.position          = position;
    NARO_MainWindowRect = { position, ImVec2 (position.x + size.x, position.y + size.y) };
    if (NARO_Geometry_RemembersGeometry (_platform->exists (), frame, _platform->isMaximized (), _platform->isMinimized ()))
    {
      NARO_NormalPos = position;
      // In service mode the position is still remembered but the size is not, so the next start
      // does not open the normal window at service size.
      if (!s.bServiceMode)
        NARO_NormalSize = NARO_Geometry_NormalSize (size, NARO_ImGui_UIScale);
    }
  }
  // Ends the centring on the cursor's monitor after the first frames; from then on the user can
  // move the window freely.
  if (frame > 2)
    NARO_MoveToCursor = false;
}

// ---- Mode requests --------------------------------------------------------------------------

void NARO_Window_ToggleHorizonMode (void)
{
  NARO_WindowState_s&    w = NARO_WindowState ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  w.desiredKnown    = true;
  w.desired.horizon = !s.bHorizonMode;
  // Asks for the size of the mode being entered. The setting itself still has its old value here
  // and changes in _ChangeModes during the next preparation.
  NARO_RequestedSize = s.bHorizonMode ? w.sizes.regular : w.sizes.horizon;
}

void NARO_Window_ToggleServiceMode (void)
{
  NARO_WindowState_s&    w = NARO_WindowState ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  if (!w.desiredKnown)
    w.desired = { s.bServiceMode, s.bHorizonMode };
  w.desiredKnown    = true;
  w.desired.service = !s.bServiceMode;
  // Leaving service mode returns to horizon or regular size according to the horizon setting,
  // which service mode leaves untouched.
  NARO_RequestedSize = w.desired.service ? w.sizes.service : (s.bHorizonMode ? w.sizes.horizon : w.sizes.regular);
}

void NARO_Window_Minimize (void) { _platform->show (SW_MINIMIZE); }

void NARO_Window_ToggleMaximize (void)
{
  _platform->postSysCommand (_platform->isMaximized () ? SC_RESTORE : SC_MAXIMIZE);
}

bool NARO_Window_RegularFits (void)
{
  // The regular size before the small-monitor fallback: the fallback always fits.
  const NARO_WindowState_s& w = NARO_WindowState ();
  // Uses the scale in effect, not the target, so a new scale counts here only after the next
  // NARO_Window_Prepare.
  const ImVec2 regular (std::floor (NARO_ImGui_SizeAppMode.x * NARO_ImGui_UIScale), std::floor (NARO_ImGui_SizeAppMode.y * NARO_ImGui_UIScale));
  return NARO_Geometry_RegularFits (regular, w.workArea.size ());
}

void NARO_Window_RegisterGlobalHotkeys (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (s.kbToggleHDRDisplay));
  NARO_Util_RegisterHotKeySVCTemp   (OV_Keybind::getActive (s.kbStartService));
}
