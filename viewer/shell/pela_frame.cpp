// The viewer's main UI window and its shortcuts (see pela_frame.h).
#include "pela_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "output/pela_capture_overlay.h"
#include "pela_frame_rules.h"
#include "pela_paste.h"
#include "pela_settings.h"
#include "pela_settings_tab.h"
#include "pela_state.h"
#include "pela_style.h"
#include "pela_viewer.h"
#include "pela_window.h"
#include <utility/naro_imgui/naro_imgui_fonts.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_scrolling.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_window_geometry.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>

PELA_FrameState_s& PELA_Frame (void)
{
  static PELA_FrameState_s f;
  return f;
}

namespace
{
  bool _Pressed (ImGuiKey key) { return ImGui::IsKeyDown (key) && ImGui::GetKeyData (key)->DownDuration == 0.0f; }
  bool _CtrlPressed (ImGuiKey key) { return ImGui::GetIO ().KeyCtrl && _Pressed (key); }

  int _ScreenDpi (void)
  {
    PELA_FrameState_s& f = PELA_Frame ();
    if (f.screenDpi == 0)
    {
      HDC dc = GetDC (nullptr);
      f.screenDpi = dc != nullptr ? GetDeviceCaps (dc, LOGPIXELSX) : 96;
      if (dc != nullptr)
        ReleaseDC (nullptr, dc);
      if (f.screenDpi <= 0)
        f.screenDpi = 96;
    }
    return f.screenDpi;
  }

  // ---- The OS window (one viewport: the main UI window fills it) -------------------------

  NARO_Rect_s _WorkArea (HMONITOR monitor)
  {
    MONITORINFO mi = { sizeof (mi) };
    if (monitor == nullptr || !GetMonitorInfoW (monitor, &mi))
      return { };
    return { ImVec2 (static_cast<float> (mi.rcWork.left), static_cast<float> (mi.rcWork.top)),
             ImVec2 (static_cast<float> (mi.rcWork.right), static_cast<float> (mi.rcWork.bottom)) };
  }
  HMONITOR _WindowMonitor (void)
  {
    return NARO_ImGui_hWnd != nullptr ? MonitorFromWindow (NARO_ImGui_hWnd, MONITOR_DEFAULTTONEAREST) : nullptr;
  }
  RECT _WindowRect (void)
  {
    RECT rc = { };
    if (NARO_ImGui_hWnd != nullptr)
      GetWindowRect (NARO_ImGui_hWnd, &rc);
    return rc;
  }
  // Only a window in its normal state is sized or moved here.
  bool _Placeable (void)
  {
    return NARO_ImGui_hWnd != nullptr && !IsZoomed (NARO_ImGui_hWnd) && !IsIconic (NARO_ImGui_hWnd) &&
           !PELA_MainWindow_SetFullscreen (-1, nullptr);
  }
  void _PlaceAt (ImVec2 pos)
  {
    const RECT rc = _WindowRect ();
    const int x = static_cast<int> (pos.x), y = static_cast<int> (pos.y);
    if (x != rc.left || y != rc.top)
      SetWindowPos (NARO_ImGui_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void _SizeTo (ImVec2 size)
  {
    const RECT rc = _WindowRect ();
    const int w = static_cast<int> (size.x), h = static_cast<int> (size.y);
    if (w != rc.right - rc.left || h != rc.bottom - rc.top)
      SetWindowSize (NARO_ImGui_hWnd, w, h);
  }
  ImVec2 _WindowSize (void)
  {
    const RECT rc = _WindowRect ();
    return ImVec2 (static_cast<float> (rc.right - rc.left), static_cast<float> (rc.bottom - rc.top));
  }
  // Clamps the window into the work area of its monitor.
  void _ClampIntoWorkArea (void)
  {
    const NARO_Rect_s work = _WorkArea (_WindowMonitor ());
    if (work.empty ())
      return;
    const RECT rc = _WindowRect ();
    _PlaceAt (NARO_Geometry_Clamp (ImVec2 (static_cast<float> (rc.left), static_cast<float> (rc.top)), _WindowSize (), work));
  }

  // The content child "###NARO_CONTENT_AREA", the rest of the main window: its id is taken
  // once, in the scope of the first call (the main window).
  bool _BeginContentArea (ImGuiWindowFlags flags)
  {
    static ImGuiID id = 0;
    if (id == 0)
      id = ImGui::GetID ("###NARO_CONTENT_AREA");
    const ImGuiStyle& style = ImGui::GetStyle ();
    ImGui::PushStyleVar (ImGuiStyleVar_ChildRounding,   style.FrameRounding);
    ImGui::PushStyleVar (ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
    ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding,   style.FramePadding);
    const bool open = ImGui::BeginChild (id, ImVec2 (0.0f, 0.0f), ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened,
                                         flags | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PopStyleVar (3);
    return open;
  }
}

PELA_SizeLimits_s PELA_Frame_TrackingLimits (void) { return PELA_Frame ().limits; }

void PELA_ImGui_NoteVerticalScrollbar (void)
{
  const ImGuiWindow* w = ImGui::GetCurrentContext () != nullptr ? ImGui::GetCurrentWindowRead () : nullptr;
  PELA_Frame ().verticalScrollbar = w != nullptr && w->ScrollbarY;
}

namespace
{
  // Steps 14 to 19 on the OS window.
  void _SizeWindow (PELA_FrameState_s& f, PELA_RegistrySettings& s, int frame, bool fullscreen)
  {
    if (NARO_ImGui_hWnd == nullptr || fullscreen)
      return;
    // 14. A forced size for this frame.
    if (f.forceSize && _Placeable ())
      _SizeTo (f.targetSize);
    // 15. The initial position, once: a stored one, or centring.
    if (!f.initialPositionDone)
    {
      f.initialPositionDone = true;
      if (s.iUIPositionX == -1 || s.iUIPositionY == -1)
      {
        f.centring = true;
        if (f.centringMonitor == nullptr)
          f.centringMonitor = _WindowMonitor ();
      }
      else if (_Placeable ())
        _PlaceAt (ImVec2 (static_cast<float> (s.iUIPositionX), static_cast<float> (s.iUIPositionY)));
    }
    // 16. Centred on the centring monitor's work area.
    if (f.centring && _Placeable ())
    {
      const NARO_Rect_s work = _WorkArea (f.centringMonitor != nullptr ? f.centringMonitor : _WindowMonitor ());
      if (!work.empty ())
        _PlaceAt (NARO_Geometry_CentreIn (work, f.targetSize.x > 0.0f ? f.targetSize : _WindowSize ()));
    }
    // 17. Into the work area, from the third frame on.
    if (f.clampIntoWorkArea && frame >= PELA_FIRST_SETTLED_FRAME && !f.centring && _Placeable ())
    {
      f.clampIntoWorkArea = false;
      _ClampIntoWorkArea ();
    }
    // 18. A maximised window already fills the work area of its monitor, centred.
    if (f.recentreMaximised)
      f.recentreMaximised = false;
    // 19. The size the viewer tab asked for the shown image.
    PELA_ViewerState& viewer = PELA_Viewer ();
    if (viewer.windowWidth > 0 || viewer.windowHeight > 0)
    {
      PELA_FitIn_s in;
      in.enabled      = s.bResizeWindow;
      in.windowExists = true;
      in.fullscreen   = fullscreen;
      in.maximised    = IsZoomed (NARO_ImGui_hWnd) != FALSE;
      in.loading      = viewer.loading;
      in.request      = ImVec2 (static_cast<float> (viewer.windowWidth), static_cast<float> (viewer.windowHeight));
      const PELA_FitAction action = PELA_Frame_FitToImage (in, _WorkArea (_WindowMonitor ()).size ());
      if (action != PELA_Fit_None)
      {
        LOG_VERBOSE << "PELA_ResizeApp: " << viewer.windowWidth << "x" << viewer.windowHeight;
        f.windowFits++;
        if (action == PELA_Fit_Resize)
        {
          _SizeTo (in.request);
          _ClampIntoWorkArea ();
        }
        else
          PELA_MainWindow_SetFullscreen (1, _WindowMonitor ());
      }
      viewer.windowWidth = viewer.windowHeight = 0;
    }
  }
}

void PELA_Frame_Prepare (void)
{
  PELA_FrameState_s& f = PELA_Frame ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  PELA_State_s& st = PELA_State ();
  // Widgets that use the mouse clear it during the frame: the window drags otherwise.
  NARO_MouseDragMoveAllowed = true;
  // A double click on the title strip (the platform layer saw it) maximises or restores.
  if (NARO_CaptionDoubleClicked)
  {
    NARO_CaptionDoubleClicked = false;
    if (NARO_ImGui_hWnd != nullptr && !PELA_MainWindow_SetFullscreen (-1, nullptr))
      PostMessageW (NARO_ImGui_hWnd, WM_SYSCOMMAND, IsZoomed (NARO_ImGui_hWnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
  }
  // The frame about to be built (the UI library counts it in its new frame).
  const int frame = ImGui::GetCurrentContext () != nullptr ? ImGui::GetFrameCount () + 1 : 1;

  // The scale chosen for this frame once the last one was rendered.
  if (NARO_ImGui_UIScaleTarget > 0.0f && NARO_ImGui_UIScaleTarget != NARO_ImGui_UIScale)
    NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget;
  // A text with a character no loaded font has asks for its East Asian set.
  if (NARO_ImGui_TakeFontRebuildRequest ())
    NARO_ImGui_RebuildFonts ();
  // A refresh of the monitor list became pending (a display change) since the last frame;
  // whoever reads the list next refreshes it.
  const bool monitorsChanged = NARO_MonitorsChanged.load ();
  f.monitorsRefreshed = monitorsChanged && !f.monitorsChangedSeen;
  f.monitorsChangedSeen = monitorsChanged;

  // 2. Centring on the monitor under the cursor (start-up, first activation, no position).
  if (st.centreOnCursorMonitor)
  {
    st.centreOnCursorMonitor = false;
    f.centring = true;
  }
  if (f.centring)
  {
    POINT pt = { };
    GetCursorPos (&pt);
    f.centringMonitor = MonitorFromPoint (pt, MONITOR_DEFAULTTONEAREST);
  }
  // 3. The regular size at the next frame's scale.
  const ImVec2 regular = PELA_Frame_RegularSize (s.bStatusBar, s.bTooltips);
  const ImVec2 scaledRegular (std::floor (regular.x * NARO_ImGui_UIScaleTarget), std::floor (regular.y * NARO_ImGui_UIScaleTarget));

  // 4. Style.
  const PELA_ThemeStep_s theme = PELA_Frame_ThemeStep (s.iStyle, s.iStyleTemp, f.f7, f.styleRequested);
  if (theme.apply)
  {
    s.iStyle = s.iStyleTemp = theme.theme;
    s.regKVStyle.putValue (s.iStyle);
    PELA_ImGui_SetStyle ();
    s.iStyleTemp = s.iStyle;  // an unknown theme came back as 0
    PELA_MainWindow_UpdateAttributes ();
  }
  // 5. DPI scaling.
  if (f.f6 || f.dpiRequested)
  {
    if (f.f6)
      s.bDPIScaling = !s.bDPIScaling;
    s.regKVDPIScaling.putValue (s.bDPIScaling);
    NARO_ImGui_UIScaleTarget = s.bDPIScaling ? PELA_MainWindow_DpiScale () : 1.0f;
    PELA_ImGui_SetStyle ();
    if (NARO_ImGui_hWnd != nullptr && IsZoomed (NARO_ImGui_hWnd))
      f.recentreMaximised = true;
    else
      f.clampIntoWorkArea = true;
  }
  // 6. The initial size, once: the stored one (kept at scale 1) at the monitor's scale,
  // else the regular size.
  if (!f.initialSizeDone)
  {
    f.initialSizeDone = true;
    const bool stored = s.iUIWidth >= 1 && s.iUIHeight >= 1;
    f.pendingSize = PELA_Frame_SizeForMonitor (PELA_Frame_InitialSize (s.iUIWidth, s.iUIHeight, scaledRegular), stored,
                                               NARO_ImGui_UIScaleTarget);
  }
  // 7. A pending size, fitted into the work area from the third frame on.  The capture
  // overlay owns the window while it runs; the size waits for it.
  if (!s._snipping)
  {
    const PELA_SizeStep_s step = PELA_Frame_PendingSize (f.pendingSize, frame, _WorkArea (_WindowMonitor ()).size ());
    if (step.apply)
    {
      f.targetSize  = step.size;
      f.forceSize   = true;
      f.pendingSize = ImVec2 (0.0f, 0.0f);
    }
  }
  // 8. Borders.
  if (f.f8)
  {
    s.bBorders = !s.bBorders;
    s.regKVBorders.putValue (s.bBorders);
    PELA_ImGui_SetStyle ();
  }
  // 9. Output format, in memory only.
  if (f.f9)
  {
    NARO_PresentationModes_s modes { s.iHDRMode, s.iSDRMode };
    modes = NARO_Geometry_NextPresentation (modes, s.iHDRMode > 0 && NARO_Util_IsHDRSupported (nullptr));
    s.iHDRMode = modes.hdrMode;
    s.iSDRMode = modes.sdrMode;
    f.swapChainRebuilds++;
    PELA_MainWindow_RequestSwapChainRebuild ();
  }
  // 10. Full screen on the monitor under the cursor.
  if (f.fullscreen)
  {
    POINT pt = { };
    GetCursorPos (&pt);
    PELA_MainWindow_SetFullscreen (PELA_MainWindow_SetFullscreen (-1, nullptr) ? 0 : 1, MonitorFromPoint (pt, MONITOR_DEFAULTTONEAREST));
  }
  // 11. Image details.
  if (f.details)
  {
    s.bImageDetails = !s.bImageDetails;
    s.regKVImageDetails.putValue (s.bImageDetails);
  }
  f.f6 = f.f7 = f.f8 = f.f9 = f.fullscreen = f.details = false;
  f.styleRequested = f.dpiRequested = false;
}

void PELA_Frame_Draw (void)
{
  PELA_FrameState_s& f = PELA_Frame ();
  PELA_State_s& st = PELA_State ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  ImGuiIO& io = ImGui::GetIO ();
  const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
  const bool overlay = s._snipping;
  const bool fullscreen = PELA_MainWindow_SetFullscreen (-1, nullptr);

  // Hover tips and status-bar texts are this frame's.
  NARO_ImGui_HoverTipRequested = false;
  NARO_StatusBar_Prefix.clear ();
  NARO_StatusBar_HoverText.clear ();

  // 13. Shortcuts (most act at the next frame's preparation).
  f.f6 = _Pressed (ImGuiKey_F6);
  f.f7 = _Pressed (ImGuiKey_F7);
  f.f8 = _Pressed (ImGuiKey_F8);
  f.f9 = _Pressed (ImGuiKey_F9);
  f.fullscreen = _Pressed (ImGuiKey_F11) || _CtrlPressed (ImGuiKey_F);
  f.details = _CtrlPressed (ImGuiKey_D) || ImGui::IsKeyPressed (ImGuiKey_GamepadBack, false);
  const bool escape = _Pressed (ImGuiKey_Escape);
  if (ImGui::IsKeyPressed (ImGuiKey_GamepadL3, true)) { PELA_Viewer_SetScalingMode (); st.extraFrames += 3; }
  if (ImGui::IsKeyPressed (ImGuiKey_GamepadR3, true)) { PELA_Viewer_CycleHDRVisualization (); st.extraFrames += 3; }

  // 14.-19. The OS window is the main viewport: sizes and positions act on it, except
  // while the capture overlay owns it or it is in full screen.
  const int frame = ImGui::GetFrameCount ();
  if (f.minimumSize.x <= 0.0f)
    f.minimumSize = PELA_Frame_MinimumSize (scale, false);
  f.limits = PELA_Frame_SizeLimits (f.forceSize, f.targetSize, f.minimumSize, frame <= 1 || f.centring);
  if (!overlay)
    _SizeWindow (f, s, frame, fullscreen);
  f.forceSize = false;

  // 20. The main window fills the OS window; it is hidden for its first two frames so the
  // first frame the user sees is laid out.
  const ImGuiViewport* vp = ImGui::GetMainViewport ();
  NARO_ImGui_MainWindowSize = vp->Size;
  ImGui::SetNextWindowPos (vp->Pos);
  ImGui::SetNextWindowSize (vp->Size);
  ImGui::PushStyleColor (ImGuiCol_WindowBg, ImGui::GetStyleColorVec4 (ImGuiCol_ChildBg));
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, ImVec2 (0.0f, 0.0f));
  ImGui::PushStyleVar (ImGuiStyleVar_WindowBorderSize, 0.0f);
  const bool mayMove = !overlay && !fullscreen;
  const bool open = ImGui::Begin (PELA_MAIN_WINDOW_LABEL, nullptr,
                                  static_cast<ImGuiWindowFlags> (PELA_Frame_MainWindowFlags (io.KeyCtrl, mayMove)));
  ImGui::PopStyleVar (2);
  ImGui::PopStyleColor ();
  if (f.firstBegin)
  {
    f.firstBegin = false;
    // The counter is counted down before it is read, so 2 hides the next frame; this
    // frame, in which the window was made, is hidden here.
    if (ImGuiWindow* w = ImGui::GetCurrentWindow ())
    {
      w->Hidden = true;
      w->HiddenFramesCanSkipItems += PELA_HIDDEN_FIRST_FRAMES;
    }
  }

  // 21. Title strip.
  if (NARO_ImGui_hWnd != nullptr && !overlay && !fullscreen)
  {
    const int h = PELA_Frame_TitleStripHeight (GetSystemMetrics (SM_CXPADDEDBORDER), GetSystemMetrics (SM_CYFRAME),
                                               GetSystemMetrics (SM_CYCAPTION), PELA_MainWindow_DpiScale (), _ScreenDpi ());
    f.titleStrip = { 0, 0, static_cast<LONG> (vp->Size.x), h };
  }
  else
    f.titleStrip = { };
  // The platform layer's caption rectangle (screen coordinates) for its double click.
  RECT caption = f.titleStrip;
  if (NARO_ImGui_hWnd != nullptr)
    MapWindowPoints (NARO_ImGui_hWnd, nullptr, reinterpret_cast<POINT*> (&caption), 2);
  NARO_CaptionRect = caption;

  // 22. Monitor change: the first monitor sets the UI scale; a later one may differ in
  // HDR support, so the swap chain is made again.
  if (NARO_ImGui_hWnd != nullptr)
  {
    HMONITOR monitor = _WindowMonitor ();
    const PELA_MonitorStep_s m = PELA_Frame_MonitorStep (f.lastMonitor, monitor, f.monitorsRefreshed, f.monitorScaleTaken);
    if (m.takeScale)
    {
      f.monitorScaleTaken = true;
      NARO_ImGui_UIScaleTarget = s.bDPIScaling ? PELA_MainWindow_DpiScale () : 1.0f;
    }
    if (m.rebuild)
    {
      f.swapChainRebuilds++;
      PELA_MainWindow_RequestSwapChainRebuild ();
    }
    f.lastMonitor = monitor;
  }
  f.monitorsRefreshed = false;
  // 23. Centring ends after the second frame.
  if (frame > 2)
    f.centring = false;

  // 24. Tab shortcuts.
  const bool popup = NARO_ImGui_IsAnyPopupOpen ();
  if (!popup && !overlay)
  {
    if (_Pressed (ImGuiKey_F1) && st.currentTab != 1) f.requestedTab = 1;
    if (_Pressed (ImGuiKey_F2) && st.currentTab != 2) f.requestedTab = 2;
    if (st.currentTab == 1 && !f.settingsInputActive)
    {
      PELA_ViewerState& v = PELA_Viewer ();
      if (_CtrlPressed (ImGuiKey_A) || _CtrlPressed (ImGuiKey_O)) v.open_request = 1;
      if (_CtrlPressed (ImGuiKey_S)) v.save_request = 1;
      if (_CtrlPressed (ImGuiKey_X)) v.export_request = 1;
      if (_CtrlPressed (ImGuiKey_B)) v.encoder_popup_state = 1;
    }
  }
  f.settingsInputActive = false;

  // 25. The capture overlay and snipping toolbar.
  PELA_Capture_DrawOverlay ();

  // 26. Tabs.
  if (open)
  {
    if (st.currentTab == 1 || f.requestedTab == 1)
    {
      PELA_Viewer_UpdateWindowState ();
      ImGui::PushStyleVar (ImGuiStyleVar_FramePadding, ImVec2 (0.0f, 0.0f));
      const bool area = _BeginContentArea (ImGuiWindowFlags_NoScrollbar);
      ImGui::PopStyleVar ();
      if (area)
      {
        NARO_UI_Tab_DrawViewer ();
        NARO_ImGui_AutoScroll (false, "##AutoScrollViewer1", true);
        PELA_ImGui_NoteVerticalScrollbar ();
      }
      ImGui::EndChild ();
      if (f.requestedTab == 1)
      {
        LOG_DEBUG << "Switched to tab: Library";
        st.currentTab = 1;
        f.requestedTab = 0;
      }
    }
    else
    {
      if (!PELA_Viewer ().path_to_open.empty ())
        f.requestedTab = 1;
      ImGui::PushStyleVar (ImGuiStyleVar_FramePadding, ImVec2 (15.0f * scale, 15.0f * scale));
      const bool area = _BeginContentArea (ImGuiWindowFlags_None);
      ImGui::PopStyleVar ();
      if (area)
      {
        NARO_ImGui_BeginContentColumn ("###SettingsColumn", PELA_SETTINGS_COLUMN_WIDTH * scale);
        NARO_UI_Tab_DrawSettings ();
        NARO_ImGui_EndContentColumn (s._touchUI, true);
        NARO_ImGui_AutoScroll (false, "##AutoScrollViewer2", true);
        PELA_ImGui_NoteVerticalScrollbar ();
      }
      ImGui::EndChild ();
    }
    if (f.requestedTab == 2)
    {
      LOG_DEBUG << "Switched to tab: Settings";
      st.currentTab = 2;
      f.requestedTab = 0;
    }

    // 27. Mascot.
    if (s.bGhost)
    {
      ImGui::SetCursorPos (ImVec2 (ImGui::GetWindowWidth () * 0.5f - 20.0f * scale, 10.0f * scale));
      ImGui::BeginChild ("###PELA_TIBBET", ImVec2 (40.0f * scale, 40.0f * scale), ImGuiChildFlags_None,
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
      PELA_UI_DrawAnimatedLabel ();
      ImGui::EndChild ();
    }
  }

  // 28. Caption buttons.
  bool closeClicked = false, minimiseClicked = false;
  if (open && s.bCaptionButtons)
  {
    // Left of the content's vertical scroll bar when it shows one.
    const float scrollbar = f.verticalScrollbar ? ImGui::GetStyle ().ScrollbarSize : 0.0f;
    ImGui::SetCursorPos (ImVec2 (ImGui::GetWindowWidth () - 68.0f * scale - scrollbar, 6.0f * scale));
    ImGui::BeginChild ("###PELA_WINDOW_BUTTONS", ImVec2 (68.0f * scale, 24.0f * scale), ImGuiChildFlags_None,
                       ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    ImGui::PushStyleVar (ImGuiStyleVar_FrameRounding, 25.0f * scale);
    minimiseClicked = ImGui::Button ("\xef\x8b\x91###PELA_Minimize", ImVec2 (30.0f * scale, 0.0f));  // U+F2D1
    ImGui::SameLine ();
    // The close button in the program's failure colour, brighter while pressed; on the
    // light theme its hovered icon takes the window background.
    static bool closeHovered = false;
    const ImVec4 red = NARO_ImGui_GetStyleColorVec4 (NARO_Failure);
    const ImVec4 pressed (std::min (red.x * 1.2f, 1.0f), std::min (red.y * 1.2f, 1.0f), std::min (red.z * 1.2f, 1.0f), red.w);
    ImGui::PushStyleColor (ImGuiCol_ButtonHovered, red);
    ImGui::PushStyleColor (ImGuiCol_ButtonActive, pressed);
    const bool lightHovered = s._lightStyle && closeHovered;
    if (lightHovered)
      ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_WindowBg));
    closeClicked = ImGui::Button ("\xef\x80\x8d###PELA_Close", ImVec2 (30.0f * scale, 0.0f));       // U+F00D
    closeHovered = ImGui::IsItemHovered ();
    ImGui::PopStyleColor (lightHovered ? 3 : 2);
    ImGui::PopStyleVar ();
    ImGui::EndChild ();
  }

  // 29. Escape.
  if (escape || closeClicked)
  {
    PELA_EscapeIn_s in;
    in.popupOpen       = popup;
    in.overlay         = overlay;
    in.messageShown    = NARO_ImGui_InfoMessagesState != 0;
    in.viewerTab       = st.currentTab == 1;
    in.fullscreen      = fullscreen;
    in.closeToTray     = s.bCloseToTray;
    in.closeRequested  = f.closeRequested;
    in.hidden          = st.hiddenToTray;
    in.bindingCaptured = f.bindingCaptured || NARO_KeyCaptureActive;
    switch (PELA_Frame_EscapeAction (in))
    {
      case PELA_Escape_ExitOverlay:     s._snipEndRequested = true; break;
      case PELA_Escape_DismissMessage:  NARO_ImGui_InfoMessage_Dismiss (); break;
      case PELA_Escape_LeaveFullscreen: PELA_MainWindow_SetFullscreen (0, nullptr); break;
      case PELA_Escape_HideToTray:
        ShowWindow (NARO_ImGui_hWnd, SW_MINIMIZE);
        ShowWindow (NARO_ImGui_hWnd, SW_HIDE);
        UpdateWindow (NARO_ImGui_hWnd);
        st.hiddenToTray = true;
        break;
      case PELA_Escape_Quit:            st.keepRunning = false; break;
      case PELA_Escape_ToViewerTab:     f.requestedTab = 1; break;
      default: break;
    }
  }
  // 30. Minimise.
  if ((_CtrlPressed (ImGuiKey_N) || minimiseClicked) && NARO_ImGui_hWnd != nullptr)
    ShowWindow (NARO_ImGui_hWnd, SW_MINIMIZE);
  // 32. Quit.
  if (_CtrlPressed (ImGuiKey_Q) || f.closeRequested)
    st.keepRunning = false;
  f.bindingCaptured = NARO_KeyCaptureActive;
  NARO_KeyCaptureActive = false;

  NARO_ImGui_InfoMessage_Draw ();
  // 6. Paste, unless a text field (or any other item) has the keyboard.  It runs inside
  // the main window: a toast belongs to the window that is current when it is made, and
  // only the main window's toasts are drawn below.
  if (_CtrlPressed (ImGuiKey_V) && !ImGui::IsAnyItemActive ())
    PELA_Paste_FromClipboard ();
  // 7. Toasts, in the main window.
  NARO_UI_RenderToasts (true);
  ImGuiWindow* mainWindow = ImGui::GetCurrentWindow ();
  ImGui::End ();
  // 9. Popups do not outlive the application's focus.
  const ImGuiContext& g = *GImGui;
  if (PELA_Frame_ClosePopupsOnFocusLoss (st.focused, g.HoveredId != 0 || g.HoveredIdPreviousFrame != 0,
                                         NARO_ImGui_IsAnyPopupOpen (true), NARO_ImGui_InfoMessagesState != 0))
  {
    LOG_DEBUG << "Closing unwanted opened popups because PELA lost focus...";
    ImGui::ClosePopupsOverWindow (mainWindow, false);
  }
  // Leaving every item with a tip for one frame restarts the delay.
  if (!NARO_ImGui_HoverTipRequested)
    NARO_ImGui_HoverTipStartMs = 0;
  // The overlay ends (or its forced HDR output goes) once this frame handed on its capture.
  PELA_Capture_EndOfFrame ();
}
