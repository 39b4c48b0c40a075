// The viewer's main UI window and its shortcuts (see pela_frame.h).
#include "pela_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "pela_capture_overlay.h"
#include "pela_frame_rules.h"
#include "pela_paste.h"
#include "pela_settings.h"
#include "pela_settings_tab.h"
#include "pela_state.h"
#include "pela_style.h"
#include "pela_viewer.h"
#include "pela_window.h"
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_window_geometry.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_standin_report.h>

// Draws the main window once per frame and turns its keys and buttons into actions. The state
// lives in one static record, made on first use: PELA_Frame_Draw notes key presses in it, and
// PELA_Frame_Prepare carries out those that change style, scaling, output or full screen before
// the next frame is drawn. Tab changes go through requestedTab in the same record, while Escape
// and the close button share one decision made after the tabs are drawn.
PELA_FrameState_s& PELA_Frame (void)
{
  static PELA_FrameState_s f;
  return f;
}

// ---- Stand-ins of the viewer tab's hooks ------------------------------------------------

void PELA_UI_DrawAnimatedLabel (void)        { NARO_StandIn_Report ("PELA_UI_DrawAnimatedLabel()"); }
void PELA_UI_DrawViewerVersion (void)        { NARO_StandIn_Report ("PELA_UI_DrawViewerVersion()"); }
void PELA_Viewer_UpdateWindowState (void)    { NARO_StandIn_Report ("PELA_Viewer_UpdateWindowState()"); }
void PELA_Viewer_SetScalingMode (void)       { NARO_StandIn_Report ("PELA_Viewer_SetScalingMode()"); }
void PELA_Viewer_CycleHDRVisualization (void) { NARO_StandIn_Report ("PELA_Viewer_CycleHDRVisualization()"); }

namespace
{
  // DownDuration is zero only in the frame the key goes down, so a held key acts once and does not
  // repeat.
  bool _Pressed (ImGuiKey key) { return ImGui::IsKeyDown (key) && ImGui::GetKeyData (key)->DownDuration == 0.0f; }
  // Other modifiers are not looked at: Ctrl+Shift+S counts as Ctrl+S too.
  bool _CtrlPressed (ImGuiKey key) { return ImGui::GetIO ().KeyCtrl && _Pressed (key); }

  // Asked once and kept, with 0 meaning not asked yet. Falls back to 96, so callers always get a
  // positive value.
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
}

// Applies what the last Draw noted. It must run before the next Draw, which overwrites the key
// flags and would lose the presses.
void PELA_Frame_Prepare (void)
{
  PELA_FrameState_s& f = PELA_Frame ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();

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
    // Only F6 flips the setting. A dpiRequested call finds it already changed and just stores and
    // applies it.
    if (f.f6)
      s.bDPIScaling = !s.bDPIScaling;
    s.regKVDPIScaling.putValue (s.bDPIScaling);
    NARO_ImGui_UIScaleTarget = s.bDPIScaling ? PELA_MainWindow_DpiScale () : 1.0f;
    PELA_ImGui_SetStyle ();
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
    // The flag is true only when an HDR mode is already chosen and HDR is supported.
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
    // The inner call with -1 only asks for the current state, which is then inverted.
    // DEFAULTTONEAREST yields a monitor even for a point outside all of them.
    PELA_MainWindow_SetFullscreen (PELA_MainWindow_SetFullscreen (-1, nullptr) ? 0 : 1, MonitorFromPoint (pt, MONITOR_DEFAULTTONEAREST));
  }
  // 11. Image details.
  if (f.details)
  {
    s.bImageDetails = !s.bImageDetails;
    s.regKVImageDetails.putValue (s.bImageDetails);
  }
  // Cleared together so that one press or request is carried out once.
  f.f6 = f.f7 = f.f8 = f.f9 = f.fullscreen = f.details = false;
  f.styleRequested = f.dpiRequested = false;
}

// The step numbers in the comments do not follow the order of execution; the order of the code is
// what counts, as later steps use values read by earlier ones.
void PELA_Frame_Draw (void)
{
  PELA_FrameState_s& f = PELA_Frame ();
  PELA_State_s& st = PELA_State ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  ImGuiIO& io = ImGui::GetIO ();
  // A scale that is not set yet counts as 1, since 0 would collapse every size below.
  const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
  // This and fullscreen are read once, so the window flags, title strip and Escape decision agree
  // even if a step changes the state during the frame.
  const bool overlay = s._snipping;
  const bool fullscreen = PELA_MainWindow_SetFullscreen (-1, nullptr);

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

  // 6. Paste, unless a text field (or any other item) has the keyboard.
  if (_CtrlPressed (ImGuiKey_V) && !ImGui::IsAnyItemActive ())
    PELA_Paste_FromClipboard ();

  // 14.-20. The main window fills the OS window (one viewport); it is hidden for its
  // first two frames so the first frame the user sees is laid out.
  const ImGuiViewport* vp = ImGui::GetMainViewport ();
  ImGui::SetNextWindowPos (vp->Pos);
  ImGui::SetNextWindowSize (vp->Size);
  ImGui::PushStyleColor (ImGuiCol_WindowBg, ImGui::GetStyleColorVec4 (ImGuiCol_ChildBg));
  ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, ImVec2 (0.0f, 0.0f));
  ImGui::PushStyleVar (ImGuiStyleVar_WindowBorderSize, 0.0f);
  const bool mayMove = !overlay && !fullscreen;
  // ImGui takes the window's identity from the ### part, so the visible title can change without
  // making a new window. A false result skips the contents, but End is still due.
  const bool open = ImGui::Begin ("PELA###Orvane Image Viewer", nullptr,
                                  static_cast<ImGuiWindowFlags> (PELA_Frame_MainWindowFlags (io.KeyCtrl, mayMove)));
  // Begin has already used these values; popping them here keeps them from reaching the child
  // windows and popups.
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
    // Measured from the window's own top left corner over its full width. During the overlay or in
    // full screen the strip is empty.
    f.titleStrip = { 0, 0, static_cast<LONG> (vp->Size.x), h };
  }
  else
    f.titleStrip = { };

  // 24. Tab shortcuts.
  const bool popup = NARO_ImGui_IsAnyPopupOpen ();
  if (!popup && !overlay)
  {
    // Only a request is noted here; the tab step below makes the switch. Asking for the tab
    // already shown does nothing.
    if (_Pressed (ImGuiKey_F1) && st.currentTab != 1) f.requestedTab = 1;
    if (_Pressed (ImGuiKey_F2) && st.currentTab != 2) f.requestedTab = 2;
    if (st.currentTab == 1 && !f.settingsInputActive)
    {
      if (_CtrlPressed (ImGuiKey_A) || _CtrlPressed (ImGuiKey_O)) { f.openRequests++; PELA_Viewer ().openFileDialog = 1; }
      if (_CtrlPressed (ImGuiKey_S)) f.saveAsRequests++;
      if (_CtrlPressed (ImGuiKey_X)) f.exportRequests++;
      if (_CtrlPressed (ImGuiKey_B)) f.encoderRequests++;
    }
  }
  // Cleared after the shortcuts have read it, so it must be set again in every frame in which it
  // should block them.
  f.settingsInputActive = false;

  // 25. The capture overlay and snipping toolbar.
  PELA_Capture_DrawOverlay ();

  // 26. Tabs.
  if (open)
  {
    // A request for the viewer is met in this same frame, whereas one for the settings draws the
    // viewer once more and switches afterwards: F2 on tab 1 shows the settings in the next frame.
    if (st.currentTab == 1 || f.requestedTab == 1)
    {
      PELA_Viewer_UpdateWindowState ();
      ImGui::PushStyleVar (ImGuiStyleVar_FramePadding, ImVec2 (0.0f, 0.0f));
      ImGui::BeginChild ("###NARO_CONTENT_AREA", ImVec2 (0.0f, 0.0f), ImGuiChildFlags_None,
                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
      // Popped before the tab is drawn, so that the padding applies to the child window and not to
      // the tab's own widgets.
      ImGui::PopStyleVar ();
      NARO_UI_Tab_DrawViewer ();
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
      // A waiting path brings the viewer forward, but in the next frame, because this frame's
      // branch is already chosen.
      if (!st.pendingPath.empty ())
        f.requestedTab = 1;
      ImGui::PushStyleVar (ImGuiStyleVar_FramePadding, ImVec2 (15.0f * scale, 15.0f * scale));
      ImGui::BeginChild ("###NARO_CONTENT_AREA", ImVec2 (0.0f, 0.0f), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
      ImGui::PopStyleVar ();
      NARO_UI_Tab_DrawSettings ();
      ImGui::EndChild ();
    }
    // Checked after both branches, so a request made while the tab was being drawn is also met
    // before the frame ends.
    if (f.requestedTab == 2)
    {
      LOG_DEBUG << "Switched to tab: Settings";
      st.currentTab = 2;
      f.requestedTab = 0;
    }

    // 27. Mascot.
    if (s.bGhost)
    {
      // Half the child's width is taken off the middle: in an 800 wide window at scale 1 it runs
      // from 380 to 420.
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
    // Flush with the right edge; two buttons of 30 leave 8 of the 68 for the gap between them.
    ImGui::SetCursorPos (ImVec2 (ImGui::GetWindowWidth () - 68.0f * scale, 6.0f * scale));
    ImGui::BeginChild ("###PELA_WINDOW_BUTTONS", ImVec2 (68.0f * scale, 24.0f * scale), ImGuiChildFlags_None,
                       ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    ImGui::PushStyleVar (ImGuiStyleVar_FrameRounding, 25.0f * scale);
    // The text before ### is the icon and the rest is the button's identity. The click is kept for
    // the minimise step below.
    minimiseClicked = ImGui::Button ("\xef\x8b\x91###PELA_Minimize", ImVec2 (30.0f * scale, 0.0f));  // U+F2D1
    ImGui::SameLine ();
    closeClicked = ImGui::Button ("\xef\x80\x8d###PELA_Close", ImVec2 (30.0f * scale, 0.0f));       // U+F00D
    ImGui::PopStyleVar ();
    ImGui::EndChild ();
  }

  // 29. Escape.
  if (escape || closeClicked)
  {
    // The close button takes the same route as Escape, so it too may end the overlay or hide to
    // the tray instead of quitting.
    PELA_EscapeIn_s in;
    in.popupOpen       = popup;
    in.overlay         = overlay;
    in.messageShown    = NARO_ImGui_InfoMessagesState != 0;
    // Read after the tab step, so a switch made in this frame already counts.
    in.viewerTab       = st.currentTab == 1;
    in.fullscreen      = fullscreen;
    in.closeToTray     = s.bCloseToTray;
    in.closeRequested  = f.closeRequested;
    in.hidden          = st.hiddenToTray;
    // Covers a key capture in this frame or the one before, so that an Escape typed into a binding
    // can be told from a command.
    in.bindingCaptured = f.bindingCaptured || NARO_KeyCaptureActive;
    switch (PELA_Frame_EscapeAction (in))
    {
      // Only a request: the local overlay value stays true for the rest of this frame.
      case PELA_Escape_ExitOverlay:     s._snipEndRequested = true; break;
      case PELA_Escape_DismissMessage:  NARO_ImGui_InfoMessage_Dismiss (); break;
      case PELA_Escape_LeaveFullscreen: PELA_MainWindow_SetFullscreen (0, nullptr); break;
      case PELA_Escape_HideToTray:
        ShowWindow (NARO_ImGui_hWnd, SW_MINIMIZE);
        ShowWindow (NARO_ImGui_hWnd, SW_HIDE);
        UpdateWindow (NARO_ImGui_hWnd);
        st.hiddenToTray = true;
        break;
      // Nothing stops here; the flag is left for the main loop and this frame is still finished.
      case PELA_Escape_Quit:            st.keepRunning = false; break;
      // The tab step has already run, so the viewer appears in the next frame.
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
  // Moves this frame's capture into the record for the next one, then clears the shared flag so
  // that a capture must be reported anew. Both must follow the Escape step, which reads the old
  // values.
  f.bindingCaptured = NARO_KeyCaptureActive;
  NARO_KeyCaptureActive = false;

  NARO_ImGui_InfoMessage_Draw ();
  // 7. Toasts, in the main window.
  NARO_UI_RenderToasts (true);
  // ImGui requires End for every Begin, even one that returned false, so this stands outside the
  // open checks.
  ImGui::End ();
  // The overlay ends (or its forced HDR output goes) once this frame handed on its capture.
  PELA_Capture_EndOfFrame ();
}
