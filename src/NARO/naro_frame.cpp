// The main window's frame (see naro_frame.h).
//
// Index:
//   Shortcuts ........... _RecordFocusedShortcuts, _RecordGlobalShortcuts
//   Tabs ................ _TabSwitching, _Tabs, _ServiceModeContent
//   Status bar .......... _StatusBar, _ServiceIndicator
//   Title ............... _TitleButtons, _TitleArea, _Ghost
//   Closing ............. _Close
//   After the content ... _FrameworkUpdates, _KeyBindings, _Controller, _FocusLoss, _DeveloperWindows
#include "naro_frame.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "naro_deferred.h"
#include "naro_frame_rules.h"
#include "naro_globals.h"
#include "naro_mainloop.h"
#include "../utility/ov_utility/naro_messages.h"
#include "../utility/ov_utility/ov_keybind.h"
#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/naro_imgui/naro_imgui_droptarget.h"
#include "../utility/naro_imgui/naro_imgui_gamepad.h"
#include "../utility/naro_imgui/naro_imgui_aprilfools.h"
#include "../utility/naro_imgui/naro_imgui_hover.h"
#include "../utility/naro_imgui/naro_imgui_popups.h"
#include "../utility/naro_imgui/naro_imgui_toasts.h"
#include "../utility/naro_imgui/naro_imgui_style.h"
#include "../utility/naro_imgui/naro_imgui_widgets.h"
#include "../utility/naro_imgui/naro_imgui_scrolling.h"
#include "../utility/naro_imgui/naro_imgui_impl_win32.h"
#include "../utility/ov_utility/naro_process_state.h"
#include "../utility/naro_imgui/naro_imgui_keybinds.h"
#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../stores/NARO/custom_library.h"
#include "../stores/NARO/pela_library.h"
#include "../utility/injection/naro_injection.h"
#include "../tabs/local/naro_local_manager.h"
#include "../tabs/monitor/naro_monitor_tab.h"
#include "../utility/updater/naro_updater.h"
#include "../tabs/hardware/naro_hardware_tab.h"
#include "../tabs/settings/naro_settings_tab.h"
#include "../tabs/about/naro_about_tab.h"
#include "../tabs/ini_editor/naro_ini_editor.h"
#include "../tabs/library/library_properties.h"
#include "../tabs/library/library_cover.h"
#include "../tabs/library/library_list.h"
#include "naro_wndproc.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_l10n.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_util_text.h"
#include "../utility/injection/naro_injection.h"

// Draws the main window and carries out what the user asked of it through keys, buttons and menus.
// Keys recorded while one frame is drawn are moved by NARO_UI_TakeShortcuts from recorded to
// current and act in the next frame, so it has to run before NARO_UI_PrepareWindow and
// NARO_UI_DrawFrame. Within a frame the tabs and title buttons leave their edges in the shared
// NARO_FrameState, and the title area and ghost are laid out from them, which fixes the order of
// those calls. Changes of tab go through the global NARO_RequestedTab, which the tab bar reads.
uint32_t NARO_UI_LibraryTabMs    = 0;

// The state is a function-local static: it is built on the first call, and the same object serves
// the drawing functions and the query functions at the end. It outlives a frame, which lets hover
// flags and recorded shortcuts of one frame be read in the next.
NARO_FrameState_s& NARO_FrameState (void)
{
  static NARO_FrameState_s state;
  return state;
}

namespace
{
  // Icons of the icon font (UTF-8).
  constexpr const char* _ICON_ADD_GAME      = "\xef\x83\xbe";  // U+F0FE
  constexpr const char* _ICON_LOCAL_MANAGER = "\xee\x93\xa2";  // U+E4E2
  constexpr const char* _ICON_UPDATER       = "\xef\x8b\xb1";  // U+F2F1
  constexpr const char* _ICON_HORIZON_ON    = "\xef\x81\xb8";  // U+F078
  constexpr const char* _ICON_HORIZON_OFF   = "\xef\x81\xb7";  // U+F077
  constexpr const char* _ICON_MINI_ON       = "\xef\x81\xa5";  // U+F065
  constexpr const char* _ICON_MINI_OFF      = "\xef\x81\xa6";  // U+F066
  constexpr const char* _ICON_MINIMIZE      = "\xef\x8b\x91";  // U+F2D1
  constexpr const char* _ICON_RESTORE       = "\xef\x8b\x92";  // U+F2D2
  constexpr const char* _ICON_MAXIMIZE      = "\xef\x8b\x90";  // U+F2D0
  constexpr const char* _ICON_CLOSE         = "\xef\x80\x8d";  // U+F00D
  constexpr const char* _ICON_GHOST         = "\xef\x9b\xa2";  // U+F6E2

  constexpr ImVec2 _DEBUG_LOG_MIN_SIZE = ImVec2 (900.0f, 400.0f);
  constexpr ImVec2 _DEMO_MIN_SIZE      = ImVec2 (800.0f, 600.0f);

  const char* _T (const char* msgid) { return NARO_L10n::GetInstance ().Translate (nullptr, msgid); }

  // Multiplies channel by channel without clamping. A red of 0.9 times 1.2 gives 1.08, which ImGui
  // saturates to full when it packs the colour.
  ImVec4 _Mul (ImVec4 c, ImVec4 m) { return ImVec4 (c.x * m.x, c.y * m.y, c.z * m.z, c.w * m.w); }

  // NARO_KeyCaptureActive covers a capture reported since NARO_UI_TakeShortcuts cleared it, and
  // captureActive holds the value from before that clearing. Early in a frame, before a capture
  // dialog has been drawn again, the second one still blocks the shortcuts.
  bool _Capturing (const NARO_FrameState_s& f) { return f.captureActive || NARO_KeyCaptureActive; }

  bool _ServiceRunning (void) { return NARO_InjectionContext::GetInstance ().bCurrentState; }

  // ---- Shortcuts ------------------------------------------------------------------------

  void _RecordFocusedShortcuts (NARO_FrameState_s& f)
  {
    // A focused route lets a chord through only while the calling window is in the focus chain, so
    // this has to run between Begin and End of the main window. The results are OR-ed into
    // recorded, so a key stays noted until NARO_UI_TakeShortcuts takes it.
    const ImGuiInputFlags route = ImGuiInputFlags_RouteFocused;
    NARO_Shortcuts_s& r = f.recorded;
    r.closeTab    |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_W, route);
    r.refresh     |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_R, route);
    r.refresh     |= ImGui::Shortcut (ImGuiKey_F5, route);
    r.serviceMode |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_T, route);
    r.serviceMode |= ImGui::Shortcut (ImGuiKey_F11, route);
    r.addGame     |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_A, route);
    static const NARO_Tab tabs [] = { NARO_Tab_Library, NARO_Tab_Hardware, NARO_Tab_Monitor, NARO_Tab_Settings, NARO_Tab_About };
    // ImGui numbers the digit keys in sequence, so i = 2 tests Ctrl+3 and selects
    // NARO_Tab_Monitor. If several chords fired in one frame, the last one would win.
    for (int i = 0; i < 5; ++i)
      if (ImGui::Shortcut (ImGuiMod_Ctrl | static_cast<ImGuiKey> (ImGuiKey_1 + i), route))
        r.tab = tabs [i];
  }

  void _RecordGlobalShortcuts (NARO_FrameState_s& f)
  {
    // A global route works whichever ImGui window has the focus, but gives way to a focused window
    // or active item that claims the same chord.
    const ImGuiInputFlags route = ImGuiInputFlags_RouteGlobal;
    NARO_Shortcuts_s& r = f.recorded;
    r.quit         |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiKey_Q, route);
    r.dpiScaling   |= ImGui::Shortcut (ImGuiKey_F6, route);
    r.nextStyle    |= ImGui::Shortcut (ImGuiKey_F7, route);
    r.borders      |= ImGui::Shortcut (ImGuiKey_F8, route);
    r.presentation |= ImGui::Shortcut (ImGuiKey_F9, route);
    r.newEditor    |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiKey_N, route);
    r.localManager |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiKey_M, route);
    r.developer    |= ImGui::Shortcut (ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiKey_D, route);
  }

  // Puts the cursor back after a region placed elsewhere in the window; unlike
  // SetCursorScreenPos this does not count as a move that extends the window.
  void _RestoreCursor (ImVec2 position) { ImGui::GetCurrentWindow ()->DC.CursorPos = position; }

  // Closes the popups stacked above the main window; the false argument leaves the focus where it
  // is instead of handing it to the window under the popup. Before the first frame there is no
  // window and nothing happens.
  void _ClosePopups (NARO_FrameState_s& f)
  {
    if (f.mainWindow != nullptr)
      ImGui::ClosePopupsOverWindow (f.mainWindow, false);
  }

  // ---- Tabs -------------------------------------------------------------------------------

  void _Refresh (const NARO_FrameState_s& f)
  {
    // Only raises a flag for the tab that is current, ahead of _Tabs in the same frame. On the
    // Monitor and About tabs nothing is set here, but _FrameworkUpdates still acts on the same
    // shortcut later in the frame.
    if (!f.current.refresh)
      return;
    switch (NARO_CurrentTab)
    {
      case NARO_Tab_Library:  NARO_RepopulateLibrary       = true; break;
      case NARO_Tab_Hardware: NARO_DisplaysChangedHardware = true; break;
      case NARO_Tab_Settings: NARO_DisplaysChangedSettings = true; break;
      default: break;
    }
  }

  // Turns this frame's shortcuts and shoulder buttons into NARO_RequestedTab, which _Tabs reads
  // right after. A later assignment wins, so a shoulder button overrides Ctrl+digit. In mini mode,
  // with a popup open or during a key capture the shortcuts are dropped, not postponed, because
  // current is replaced before the next frame.
  void _TabSwitching (NARO_FrameState_s& f, const NARO_RegistrySettings& s)
  {
    if (s.bServiceMode || NARO_ImGui_IsAnyPopupOpen (true) || _Capturing (f))
      return;
    int step = 0;
    ImGuiContext& g = *GImGui;
    // ImGui uses the shoulder buttons itself while the left face button is held or its window
    // switcher is open, so they must not change the tab then.
    if (NARO_IsMainWindowFocused () && g.NavWindowingTarget == nullptr && !ImGui::IsKeyDown (ImGuiKey_GamepadFaceLeft))
    {
      const bool next = ImGui::IsKeyPressed (ImGuiKey_GamepadR1, true);
      const bool prev = ImGui::IsKeyPressed (ImGuiKey_GamepadL1, true);
      // Both buttons together cancel out: next alone gives 1, prev alone gives -1, both give 0.
      step = (next && !prev) ? 1 : (prev && !next) ? -1 : 0;
    }
    if (f.current.tab != NARO_Tab_None && f.current.tab != NARO_CurrentTab)
      NARO_RequestedTab = f.current.tab;
    if (step != 0)
      NARO_RequestedTab = NARO_Frame_StepTab (NARO_CurrentTab, step);
    if (f.current.addGame)
    {
      if (NARO_CurrentTab != NARO_Tab_Library)
        NARO_RequestedTab = NARO_Tab_Library;
      NARO_AddGameRequest = 1;
    }
  }

  // Ends a request that is still waiting as well as a popup that is already open. With none of the
  // three requests set it changes nothing and leaves the key to ImGui.
  void _Escape (NARO_FrameState_s& f)
  {
    if (!NARO_IsMainWindowFocused () || !ImGui::IsKeyPressed (ImGuiKey_Escape, true))
      return;
    if (NARO_AddGameRequest == 0 && NARO_LibraryPopupRequest == 0 && NARO_LibraryRemoveGameRequest == 0)
      return;
    NARO_AddGameRequest = NARO_LibraryPopupRequest = NARO_LibraryRemoveGameRequest = 0;
    _ClosePopups (f);
  }

  // Takes the place of the tab bar in mini mode. Because NARO_CurrentTab becomes NARO_Tab_Small,
  // the return to the library counts as a switch and _Library runs its entry steps again. The
  // frame follows the scale: at 1.5 it is 600 wide.
  void _ServiceModeContent (void)
  {
    NARO_CurrentTab = NARO_Tab_Small;
    NARO_ImGui_BeginChildFrame ("###Small_Mode_Frame",
                                ImVec2 (400.0f * NARO_ImGui_UIScale, 12.0f * ImGui::GetTextLineHeight ()));
    NARO_InjectionContext::GetInstance ().DrawGlobalInjectionControls ();
    ImGui::EndChild ();
  }

  // NARO_CurrentTab still names the previous tab until it is set further down, and that is how the
  // entry into the library is noticed. Setting it earlier would skip the cover dimming and the log
  // line.
  void _Library (NARO_FrameState_s& f, NARO_RegistrySettings& s)
  {
    NARO_ImGui_BeginContentArea ();
    // On the first launch the flag is set in memory and in the registry, then the About tab is
    // requested. The request survives this function, because the code below clears only a request
    // for the library itself.
    if (!s.bFirstLaunch)
    {
      s.bFirstLaunch = true;
      s.regKVFirstLaunch.putValue (true);
      NARO_RequestedTab = NARO_Tab_About;
    }
    if (NARO_CurrentTab != NARO_Tab_Library)
    {
      if (s.iDimCovers == 2)
        NARO_LibraryArtwork::GetInstance ().coverDim = 0.75f;
      LOG_DEBUG << "Switched to tab: Library";
    }
    // Register is called in each frame that shows the library, and _Tabs revokes the target while
    // another tab is selected. Nothing is registered before the window handle exists and the
    // startup has finished; only the first call is logged.
    if (NARO_ImGui_hWnd != nullptr && NARO_StartupFinished)
    {
      const uint32_t t0 = NARO_Util_timeGetTime ();
      NARO_DragDropManager::GetInstance ().Register ();
      if (!f.dropTargetLogged)
      {
        f.dropTargetLogged = true;
        LOG_VERBOSE << "[Startup] Registering the drop target took " << (NARO_Util_timeGetTime () - t0) << " ms.";
      }
    }
    NARO_CurrentTab = NARO_Tab_Library;
    if (NARO_RequestedTab == NARO_Tab_Library)
      NARO_RequestedTab = NARO_Tab_None;
    // The unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
    // 0x00000010 it gives 32 ms.
    const uint32_t t0 = NARO_Util_timeGetTime ();
    NARO_UI_Tab_DrawLibrary ();
    NARO_UI_LibraryTabMs = NARO_Util_timeGetTime () - t0;
    ImGui::EndChild ();
  }

  // Common shell of the tabs that show one column. It compares NARO_CurrentTab to log a switch but
  // does not set it. The column is given 1000 units times the scale, so 1500 pixels at 1.5. A null
  // autoScroll leaves out the automatic scrolling, as for the Monitor tab.
  void _ColumnTab (NARO_Tab tab, const char* name, const char* column, const char* autoScroll, bool vertical,
                   void (*draw) (void))
  {
    NARO_ImGui_BeginContentArea ();
    if (NARO_CurrentTab != tab)
      LOG_DEBUG << "Switched to tab: " << name;
    NARO_ImGui_BeginContentColumn (column, 1000.0f * NARO_ImGui_UIScale);
    draw ();
    NARO_ImGui_EndContentColumn (vertical, false);
    // The content area scrolls, not the column (which grows with its content).
    if (autoScroll != nullptr)
      NARO_ImGui_AutoScroll (false, autoScroll);
    ImGui::EndChild ();
  }

  // Works in three steps: it measures each label in the translation and in English, lets
  // NARO_Frame_ShortTabLabels pick the tabs that show just their icon, then submits the tab bar
  // and draws the content of the selected tab. The measuring is repeated in each frame because the
  // window width, the scale and the language can differ from the last one.
  void _Tabs (NARO_FrameState_s& f, NARO_RegistrySettings& s)
  {
    // Labels: icon-only when the window is too narrow for the translated text.
    std::array<std::string, NARO_TAB_COUNT> full;
    std::array<float, NARO_TAB_COUNT>       fullWidths { }, englishWidths { };
    for (int i = 0; i < NARO_TAB_COUNT; ++i)
    {
      const NARO_TabEntry_s& e = NARO_TabTable [i];
      full [i] = std::string (" ") + e.icon + " " + NARO_L10n::GetInstance ().Translate (NARO_TAB_CONTEXT, e.label) + " ";
      fullWidths [i]    = ImGui::CalcTextSize (full [i].c_str ()).x;
      englishWidths [i] = ImGui::CalcTextSize ((std::string (" ") + e.icon + " " + e.label + " ").c_str ()).x;
    }
    const std::array<bool, NARO_TAB_COUNT> shortLabel =
      NARO_Frame_ShortTabLabels (ImGui::GetWindowWidth (), NARO_ImGui_UIScale, fullWidths, englishWidths);
    static std::array<std::string, NARO_TAB_COUNT> labels;
    // The suffix is added to the short and the full form alike. It comes after the measuring, so
    // it does not count in the widths.
    for (int i = 0; i < NARO_TAB_COUNT; ++i)
      labels [i] = (shortLabel [i] ? std::string (" ") + NARO_TabTable [i].icon + " " : full [i]) + NARO_TabTable [i].suffix;

    if (!ImGui::BeginTabBar ("###NARO_TAB_BAR", ImGuiTabBarFlags_FittingPolicyShrink | ImGuiTabBarFlags_FittingPolicyScroll))
      return;
    for (int i = 0; i < NARO_TAB_COUNT; ++i)
    {
      const NARO_Tab tab = NARO_TabTable [i].tab;
      // SetSelected only queues the switch for the tab bar's next layout, so a request has to stay
      // set until its tab is really drawn. _Library and the About case clear it at that point;
      // clearing it here could lose the switch.
      const ImGuiTabItemFlags flags = ImGuiTabItemFlags_NoTooltip | (NARO_RequestedTab == tab ? ImGuiTabItemFlags_SetSelected : 0);
      const bool selected = ImGui::BeginTabItem (labels [i].c_str (), nullptr, flags);
      // The rectangle must be read right after BeginTabItem, before the tab's content submits
      // items of its own. The edges of the last tab tell _TitleArea and _Ghost where the free part
      // of the title row begins.
      if (i == NARO_TAB_COUNT - 1)
      {
        f.tabsRight  = ImGui::GetItemRectMax ().x;
        f.tabsBottom = ImGui::GetItemRectMax ().y;
      }
      if (!selected)
      {
        if (tab == NARO_Tab_Library)
          NARO_DragDropManager::GetInstance ().Revoke (NARO_ImGui_hWnd);
        continue;
      }
      switch (tab)
      {
        case NARO_Tab_Library:  _Library (f, s); break;
        case NARO_Tab_Hardware: _ColumnTab (tab, "Hardware", "###HardwareColumn", "##AutoScrollHardwareColumn", true, NARO_UI_Tab_DrawHardware); break;
        case NARO_Tab_Monitor:  _ColumnTab (tab, "Monitor", "###MonitorColumn", nullptr, false, NARO_UI_Tab_DrawMonitor); break;
        case NARO_Tab_Settings: _ColumnTab (tab, "Settings", "###SettingsColumn", "##AutoScrollSettingsColumn", true, NARO_UI_Tab_DrawSettings); break;
        case NARO_Tab_About:
          _ColumnTab (tab, "About", "###AboutColumn", "##AutoScrollAboutColumn", true, NARO_UI_Tab_DrawAbout);
          // Set after the drawing, because _ColumnTab needs the old value to notice the switch.
          NARO_CurrentTab = NARO_Tab_About;
          if (NARO_RequestedTab == NARO_Tab_About)
            NARO_RequestedTab = NARO_Tab_None;
          break;
        default: break;
      }
      ImGui::EndTabItem ();
    }
    ImGui::EndTabBar ();
    // This runs in each frame whose current tab is another one, not just in the frame that leaves
    // the Monitor tab, so the callee gets repeated calls.
    if (NARO_CurrentTab != NARO_Tab_Monitor)
      NARO_Monitor_TabLeft ();
  }

  // ---- Status bar -------------------------------------------------------------------------

  void _ServiceIndicator (const NARO_RegistrySettings& s)
  {
    // Starting and Running both count as running, so a click then asks for a stop, and from the
    // other states for a start. While a change is pending the left click is ignored, the hand
    // cursor is left out and the tip has only its first line; the right click still requests the
    // service menu.
    NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
    const int  state   = ctx.runState.load ();
    const bool pending = ctx.IsPending ();
    const bool running = state == NARO_InjectionContext::Running || state == NARO_InjectionContext::Starting;
    const bool waiting = running && ctx.bAutoStopActive;
    const float h = ImGui::GetTextLineHeight ();
    // An invisible square one text line high takes the clicks, and the symbol is painted over it
    // afterwards. The item queries below refer to the last submitted item, so no other item may
    // come between them and this button.
    if (ImGui::InvisibleButton ("###ServiceStatus", ImVec2 (h, h)) && !pending)
    {
      if (running) ctx._StartStopInject (true, false, false, 0);
      else         ctx._StartStopInject (false, s.bAutoStop, false, 0);
    }
    if (ImGui::IsItemClicked (ImGuiMouseButton_Right))
      NARO_ImGui_ServiceMenuRequested = 1;
    const NARO_IndicatorLook_s look =
      NARO_Frame_IndicatorLook (pending, running, waiting, ImGui::IsItemHovered (), ImGui::GetFontSize (), NARO_ImGui_UIScale,
                                NARO_ImGui_GetStyleColorVec4 (NARO_Success), NARO_ImGui_GetStyleColorVec4 (NARO_Yellow),
                                ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled));
    const ImVec2 centre ((ImGui::GetItemRectMin ().x + ImGui::GetItemRectMax ().x) * 0.5f,
                         (ImGui::GetItemRectMin ().y + ImGui::GetItemRectMax ().y) * 0.5f);
    ImDrawList* draw = ImGui::GetWindowDrawList ();
    const ImU32 colour = ImGui::ColorConvertFloat4ToU32 (look.colour);
    // A look other than the plain disc gets the ring, and a disc radius above zero adds the filled
    // centre, so one look can have both. With 0 segments ImGui picks the number from the radius.
    if (look.shape != NARO_Indicator_Disc)
      draw->AddCircle (centre, look.ringRadius, colour, 0, look.lineWidth);
    if (look.discRadius > 0.0f)
      draw->AddCircleFilled (centre, look.discRadius, colour);
    if (!pending)
      NARO_ImGui_SetMouseCursorHand ();
    std::string tip = _T (NARO_Frame_IndicatorStateText (state, running, waiting));
    if (!pending)
      tip += std::string ("\n") + _T (NARO_Frame_IndicatorActionText (pending, running));
    NARO_ImGui_SetHoverTip (tip.c_str ());
    ImGui::SameLine ();
  }

  // A status-bar button that looks like text: the window background behind it, the
  // caption colour while it was hovered or held in the previous frame.
  bool _StatusButton (const char* icon, const char* label, bool& hovered)
  {
    const ImVec4 bg = ImGui::GetStyleColorVec4 (ImGuiCol_WindowBg);
    ImGui::PushStyleColor (ImGuiCol_Button, bg);
    ImGui::PushStyleColor (ImGuiCol_ButtonHovered, bg);
    ImGui::PushStyleColor (ImGuiCol_ButtonActive, bg);
    // The text colour must be pushed before the button is submitted, so this frame's hover state
    // cannot be known yet. It is stored through the reference for the next frame, and two buttons
    // must not share one flag.
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (hovered ? NARO_TextCaption : NARO_TextBase));
    const bool pressed = ImGui::Button (NARO_L10n::GetInstance ().TranslateLabel (nullptr, icon, label));
    hovered = ImGui::IsItemHovered () || ImGui::IsItemActive ();
    ImGui::PopStyleColor (4);
    return pressed;
  }

  // Fills one row from both ends: indicator and buttons from the left, updater icon and texts from
  // the right, with right moving inwards past the icon. It runs after the tabs, so status text set
  // while a tab is drawn shows in the same frame.
  void _StatusBar (NARO_FrameState_s& f, const NARO_RegistrySettings& s)
  {
    const ImGuiStyle& style = ImGui::GetStyle ();
    ImGui::SetCursorPosY (ImGui::GetCursorPosY () - 2.0f * NARO_ImGui_UIScale);
    ImGui::PushStyleVar (ImGuiStyleVar_FrameBorderSize, 0.0f);

    if (NARO_InjectionContext::GetInstance ().bHasServlet)
      _ServiceIndicator (s);
    if (_StatusButton (_ICON_ADD_GAME, "Add Game", f.addGameHovered))
    {
      NARO_AddGameRequest = 1;
      if (NARO_CurrentTab != NARO_Tab_Library)
        NARO_RequestedTab = NARO_Tab_Library;
    }
    ImGui::SameLine ();
    if (_StatusButton (_ICON_LOCAL_MANAGER, "Local Manager", f.localManagerHovered))
      f.localManagerRequest = true;
    ImGui::SameLine ();
    // After SameLine the cursor stands just past the last button. With the cursor at 260 and a
    // spacing of 8 the stored width is 300.
    NARO_StatusBar_LeftWidth = ImGui::GetCursorPosX () + 5.0f * style.ItemSpacing.x;

    float right = ImGui::GetWindowContentRegionMax ().x;
    // With right at 1000, an icon 16 wide and a spacing of 8, the icon starts at 984 and right
    // becomes 976 for the texts.
    if (NARO_Updater::GetInstance ().IsRunning ())
    {
      const float alpha = NARO_Frame_UpdaterIconAlpha (NARO_CurrentTimeMs.load ());
      const float w = ImGui::CalcTextSize (_ICON_UPDATER).x;
      ImGui::SameLine (right - w);
      ImGui::TextColored (_Mul (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), ImVec4 (0.75f, 0.75f, 0.75f, alpha)), "%s", _ICON_UPDATER);
      right -= w + style.ItemSpacing.x;
    }

    const float prefixWidth = std::ceil (ImGui::CalcTextSize (NARO_StatusBar_Prefix.c_str ()).x);
    const float textWidth   = NARO_StatusBar_HoverText.empty () ? 0.0f : std::ceil (ImGui::CalcTextSize (NARO_StatusBar_HoverText.c_str ()).x);
    // With right at 1000, a spacing of 8 and texts 120 and 200 wide, the prefix starts at 1000 -
    // 16 - 320 = 664. If the texts are too long for the row, the cursor position is the lower
    // limit, so they do not start to the left of it.
    ImGui::SameLine (std::max (right - 2.0f * style.ItemSpacing.x - (prefixWidth + textWidth), ImGui::GetCursorPosX ()));
    ImGui::TextColored (_Mul (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), ImVec4 (0.75f, 0.75f, 0.75f, 1.0f)), "%s",
                        NARO_StatusBar_Prefix.c_str ());
    if (!NARO_StatusBar_HoverText.empty ())
    {
      ImGui::SameLine (0.0f, 0.0f);
      ImGui::TextDisabled ("%s", NARO_StatusBar_HoverText.c_str ());
    }
    // Cleared once shown, so the text has to be set again in each frame that wants it.
    NARO_StatusBar_Prefix.clear ();
    NARO_StatusBar_HoverText.clear ();
    ImGui::PopStyleVar ();
  }

  // ---- Title buttons, title area, ghost -------------------------------------------------

  struct _TitleActions
  {
    // The flags gather what buttons, caption menu, shortcuts and double clicks ask for, and
    // NARO_UI_DrawFrame carries out each action once. A button and its shortcut in the same frame
    // therefore toggle a mode once, not back and forth.
    bool horizon = false, serviceMode = false, minimize = false, maximize = false, close = false;
  };

  // Places the buttons in a child window at the top right and stores its left and bottom edges,
  // which _TitleArea and _Ghost need afterwards. Which buttons appear depends on mini mode and on
  // whether the regular window fits.
  void _TitleButtons (NARO_FrameState_s& f, const NARO_RegistrySettings& s, _TitleActions& a)
  {
    const float scale = NARO_ImGui_UIScale;
    const NARO_TitleButtons_s buttons = NARO_Frame_TitleButtons (s.bServiceMode, NARO_Window_RegularFits ());
    ImGuiWindow* window = ImGui::GetCurrentWindow ();
    const ImGuiStyle& style = ImGui::GetStyle ();
    const float width = buttons.width * scale;
    const ImVec2 restore = ImGui::GetCursorScreenPos ();
    // With a vertical padding of 8 and both borders 1 wide the offset is 8 - 2 * 2 = 4. The floor
    // keeps it a whole number when the style is scaled by a fraction.
    const float top = std::floor (style.WindowPadding.y - 2.0f * (style.FrameBorderSize + style.WindowBorderSize));
    ImGui::SetCursorScreenPos (ImVec2 (window->WorkRect.Max.x - width, window->Pos.y + top));
    // EndChild is due whatever BeginChild returns, so a clipped child skips just the buttons.
    f.buttonsDrawn = ImGui::BeginChild ("###WINDOW_BUTTONS", ImVec2 (width, NARO_TITLE_BUTTONS_HEIGHT * scale), ImGuiChildFlags_None,
                                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    f.buttonsLeft   = ImGui::GetWindowPos ().x;
    f.buttonsBottom = ImGui::GetWindowPos ().y + ImGui::GetWindowHeight ();
    if (f.buttonsDrawn)
    {
      ImGui::PushStyleVar (ImGuiStyleVar_FrameRounding, NARO_TITLE_BUTTON_ROUNDING * scale);
      for (int i = 0; i < buttons.count; ++i)
      {
        if (i > 0)
          ImGui::SameLine ();
        switch (buttons.buttons [i])
        {
          case NARO_TitleButton_Horizon:
            // ImGui builds the ID from the part starting at ###, so the button keeps its identity
            // when the icon in front changes with the mode.
            a.horizon = ImGui::Button ((std::string (s.bHorizonMode ? _ICON_HORIZON_ON : _ICON_HORIZON_OFF) + "###TitleHorizon").c_str (),
                                       ImVec2 (NARO_TITLE_BUTTON_WIDE * scale, 0.0f));
            NARO_ImGui_SetHoverTip (_T ("Toggle horizontal mode"));
            break;
          case NARO_TitleButton_MiniMode:
            a.serviceMode = ImGui::Button ((std::string (s.bServiceMode ? _ICON_MINI_ON : _ICON_MINI_OFF) + "###TitleMiniMode").c_str (),
                                           ImVec2 (NARO_TITLE_BUTTON_WIDE * scale, 0.0f));
            NARO_ImGui_SetHoverTip (_T ("Toggle mini mode"));
            break;
          case NARO_TitleButton_Minimize:
            a.minimize = ImGui::Button ((std::string (_ICON_MINIMIZE) + "###TitleMinimize").c_str (), ImVec2 (NARO_TITLE_BUTTON_NARROW * scale, 0.0f));
            break;
          case NARO_TitleButton_Maximize:
            a.maximize = ImGui::Button ((std::string (NARO_MainWindow_Platform ().isMaximized () ? _ICON_RESTORE : _ICON_MAXIMIZE) +
                                         "###TitleMaximize").c_str (), ImVec2 (NARO_TITLE_BUTTON_NARROW * scale, 0.0f));
            break;
          case NARO_TitleButton_Close:
          {
            const ImVec4 failure = NARO_ImGui_GetStyleColorVec4 (NARO_Failure);
            ImGui::PushStyleColor (ImGuiCol_ButtonHovered, failure);
            ImGui::PushStyleColor (ImGuiCol_ButtonActive, _Mul (failure, ImVec4 (1.2f, 1.2f, 1.2f, 1.0f)));
            // Decided once, before closeHovered is updated below, because the number of pops must
            // match the pushes: three colours with the light text, two without it.
            const bool lightText = s.bLightTheme && f.closeHovered;
            if (lightText)
              ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_WindowBg));
            a.close = ImGui::Button ((std::string (_ICON_CLOSE) + "###TitleClose").c_str (), ImVec2 (NARO_TITLE_BUTTON_NARROW * scale, 0.0f));
            // The frame in which the button is let go still counts as hovered.
            f.closeHovered = ImGui::IsItemHovered () || ImGui::IsItemDeactivated ();
            ImGui::PopStyleColor (lightText ? 3 : 2);
            if (s.bCloseToTray)
              NARO_ImGui_SetHoverTip (_T ("This app will close to the notification area."));
            else if (_ServiceRunning () && s.bAllowBackgroundService)
              NARO_ImGui_SetHoverTip (_T ("Service continues running after this app is closed."));
            break;
          }
        }
      }
      ImGui::PopStyleVar ();
    }
    ImGui::EndChild ();
    _RestoreCursor (restore);
  }

  // _TitleArea opens this popup and has to run in the same window, since ImGui ties the name to
  // the window's ID stack. The menu only ever sets flags to true, so it cannot cancel what a
  // button or shortcut asked for. Maximize is left out in mini mode, the horizontal mode also when
  // the regular window does not fit.
  void _CaptionMenu (const NARO_RegistrySettings& s, _TitleActions& a)
  {
    if (!ImGui::BeginPopup ("###CaptionMenu", ImGuiWindowFlags_NoMove))
      return;
    NARO_L10n& l10n = NARO_L10n::GetInstance ();
    // A transparent navigation cursor hides the focus frame that ImGui would draw around a menu
    // entry.
    ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0.0f, 0.0f, 0.0f, 0.0f));
    const bool maximized = NARO_MainWindow_Platform ().isMaximized ();
    if (!s.bServiceMode)
    {
      if (ImGui::Selectable (l10n.TranslateLabel (nullptr, maximized ? _ICON_RESTORE : _ICON_MAXIMIZE,
                                                  maximized ? "Restore###CaptionMenuMaximize" : "Maximize###CaptionMenuMaximize")))
        a.maximize = true;
    }
    if (ImGui::Selectable (l10n.TranslateLabel (nullptr, _ICON_MINIMIZE, "Minimize###CaptionMenuMinimize")))
      a.minimize = true;
    ImGui::Separator ();
    if (!s.bServiceMode && NARO_Window_RegularFits ())
      if (ImGui::Selectable (l10n.TranslateLabel (nullptr, s.bHorizonMode ? _ICON_HORIZON_ON : _ICON_HORIZON_OFF,
                                                  "Toggle horizontal mode###CaptionMenuHorizon")))
        a.horizon = true;
    if (ImGui::Selectable (l10n.TranslateLabel (nullptr, s.bServiceMode ? _ICON_MINI_ON : _ICON_MINI_OFF,
                                                "Toggle mini mode###CaptionMenuMiniMode")))
      a.serviceMode = true;
    ImGui::Separator ();
    if (ImGui::Selectable (l10n.TranslateLabel (nullptr, _ICON_CLOSE, "Close###CaptionMenuClose")))
      a.close = true;
    ImGui::PopStyleColor ();
    ImGui::EndPopup ();
  }

  // Returns whether the title area was double-clicked in this frame.
  bool _TitleArea (NARO_FrameState_s& f, const NARO_RegistrySettings& s)
  {
    // Emptied first, so that an early return leaves no old caption area behind. The double-click
    // flag is taken before the popup test: a double click made while a popup is open is dropped
    // and does not take effect once the popup closes.
    NARO_CaptionRect = { };
    const bool platformDoubleClick = NARO_CaptionDoubleClicked;
    NARO_CaptionDoubleClicked = false;
    if (NARO_ImGui_IsAnyPopupOpen (true))
      return false;
    ImGuiWindow* window = ImGui::GetCurrentWindow ();
    NARO_Rect_s area;
    // The strip reaches from the last tab, or in mini mode from the window padding, to the title
    // buttons. Tabs ending at 500 and buttons starting at 800 leave 300 pixels; an empty strip
    // means there is no caption in this frame.
    area.min = ImVec2 (s.bServiceMode ? window->Pos.x + ImGui::GetStyle ().WindowPadding.x : f.tabsRight, window->Pos.y);
    area.max = ImVec2 (f.buttonsLeft, s.bServiceMode ? f.buttonsBottom : std::max (f.tabsBottom, f.buttonsBottom));
    if (area.empty ())
      return false;
    // The UI works in the window's client coordinates; the platform layer tests screen points.
    const ImVec2 origin = NARO_MainWindowRect.min;
    // For a window at 100, 50 and a strip that starts at 500, 0 the caption begins at 600, 50 on
    // the screen.
    NARO_CaptionRect = { static_cast<LONG> (origin.x + area.min.x), static_cast<LONG> (origin.y + area.min.y),
                         static_cast<LONG> (origin.x + area.max.x), static_cast<LONG> (origin.y + area.max.y) };
    // A double click reported by the platform counts without the tests below. One seen by ImGui
    // counts just over the bare strip: a hovered item or child window, such as the title buttons,
    // rules it out.
    bool doubleClick = platformDoubleClick;
    if (ImGui::IsMouseHoveringRect (area.min, area.max, false) && ImGui::IsWindowHovered () && !ImGui::IsAnyItemHovered ())
    {
      doubleClick |= ImGui::IsMouseDoubleClicked (ImGuiMouseButton_Left);
      if (ImGui::IsMouseReleased (ImGuiMouseButton_Right))
        ImGui::OpenPopup ("###CaptionMenu");
    }
    return doubleClick;
  }

  // Uses the same strip as the caption, so the tabs and buttons must have been placed before. The
  // child takes no mouse input, because otherwise it would count as the hovered window and
  // _TitleArea would miss clicks on the caption.
  void _Ghost (const NARO_FrameState_s& f, const NARO_RegistrySettings& s)
  {
    if (!NARO_Frame_GhostVisible (s.iGhostVisibility, _ServiceRunning ()))
      return;
    ImGuiWindow* window = ImGui::GetCurrentWindow ();
    const float left = s.bServiceMode ? window->Pos.x + ImGui::GetStyle ().WindowPadding.x : f.tabsRight;
    const float freeWidth = f.buttonsLeft - left;
    const ImVec2 icon = ImGui::CalcTextSize (_ICON_GHOST);
    if (!NARO_Frame_GhostFits (freeWidth, icon.x))
      return;
    const ImVec2 restore = ImGui::GetCursorScreenPos ();
    const float top = std::floor (ImGui::GetStyle ().WindowPadding.y -
                                  2.0f * (ImGui::GetStyle ().FrameBorderSize + ImGui::GetStyle ().WindowBorderSize));
    ImGui::SetCursorScreenPos (ImVec2 (left, window->Pos.y + top));
    ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, ImVec2 (0.0f, 0.0f));
    ImGui::PushStyleVar (ImGuiStyleVar_FramePadding, ImVec2 (0.0f, 0.0f));
    // The height is the icon plus four scaled units: an icon 20 high at a scale of 1.5 gives 26.
    if (ImGui::BeginChild ("###GHOST_TIBBET", ImVec2 (freeWidth, 4.0f * NARO_ImGui_UIScale + icon.y), ImGuiChildFlags_None,
                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoMouseInputs))
      NARO_UI_DrawGhost ();
    ImGui::EndChild ();
    ImGui::PopStyleVar (2);
    _RestoreCursor (restore);
  }

  // ---- Closing ------------------------------------------------------------------------------

  void _Close (const NARO_FrameState_s& f, const NARO_RegistrySettings& s, bool close)
  {
    // Ctrl+Q arrives here as close and Ctrl+W as closeTab. While NARO_CloseToTrayAllowed is false
    // the action below is evaluated in each frame, even if neither was asked for.
    if (!close && !f.current.closeTab && NARO_CloseToTrayAllowed)
      return;
    switch (NARO_Frame_CloseAction (s.bCloseToTray, NARO_CloseToTrayAllowed, NARO_HiddenToTray))
    {
      case NARO_Close_Hide:
      {
        // The window is minimized first and then hidden. NARO_HiddenToTray records this, and the
        // next call of NARO_Frame_CloseAction takes it into account.
        const NARO_MainWindowPlatform_s& p = NARO_MainWindow_Platform ();
        p.show (SW_MINIMIZE);
        p.show (SW_HIDE);
        p.update ();
        NARO_HiddenToTray = true;
        break;
      }
      case NARO_Close_Exit:
      {
        // If the rule says so, the service is stopped before NARO_KeepRunning is cleared. Clearing
        // the flag does not cut the frame short: everything that follows _Close is still drawn.
        NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
        if (NARO_Frame_StopsServiceOnExit (ctx.bCurrentState, s.bAllowBackgroundService))
          ctx._StartStopInject (true, false, false, 0);
        NARO_KeepRunning = false;
        break;
      }
      case NARO_Close_Nothing:
        break;
    }
  }

  // ---- After the content --------------------------------------------------------------------

  void _FrameworkUpdates (NARO_FrameState_s& f)
  {
    const uint32_t now = static_cast<uint32_t> (NARO_CurrentTimeMs.load ());
    // The folder watch is asked only once both windows exist. Each signal stores a new time, so a
    // burst of file changes keeps restarting the wait. SetTimer with the same window and ID
    // replaces the running timer, and its message wakes the thread even when no input arrives.
    if (NARO_Notify_hWnd != nullptr && NARO_ImGui_hWnd != nullptr &&
        f.installWatch.isSignaled (NARO_PathCache::GetInstance ().installFolder, NARO_Tab_All, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME))
    {
      f.updateSignalled = true;
      f.updateSignalMs  = now;
      SetTimer (NARO_Notify_hWnd, NARO_TIMER_DLL_UPDATE, NARO_DLL_UPDATE_TIMER_MS, nullptr);
    }
    // The refresh shortcut skips the wait. Both ways drop the stored signal and the timer, so the
    // same change is not handled a second time.
    if (!((f.updateSignalled && NARO_Frame_UpdateSignalSettled (f.updateSignalMs, now)) || f.current.refresh))
      return;
    f.updateSignalled = false;
    if (NARO_Notify_hWnd != nullptr)
      KillTimer (NARO_Notify_hWnd, NARO_TIMER_DLL_UPDATE);
    NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
    // Pending updates are applied before the versions are refreshed; the other way round the
    // versions would be those from before the update.
    ctx._ApplyPendingDllUpdates ();
    ctx._RefreshOVDLLVersions ();
    NARO_MonitorRefreshRequest = true;
    if (NARO_PELA_PollInstallChanges ())
      NARO_RepopulateLibrary = true;
  }

  // A capture whose dialog did not run in this frame (its tab was left) ends here: the
  // edited text is parsed again and the row's hotkey registered with it.
  void _KeyBindings (void)
  {
    // A dialogFrame equal to this count proves that the dialog was drawn in this frame, so the
    // check has to come after the settings tab. Run earlier, it would end a capture that is still
    // going on.
    const int frame = ImGui::GetFrameCount ();
    for (kb_kv_s& row : NARO_UI_Settings_GetKeybinds ())
    {
      OV_KeybindMultiState* kb = row.binding;
      if (kb == nullptr || !kb->capturing || kb->dialogFrame == frame)
        continue;
      // The action comes last, so it gets a binding that is parsed, synchronized and no longer
      // capturing. A row without an action just ends its capture.
      kb->working.parse ();
      kb->capturing = false;
      kb->sync ();
      if (row.action)
        row.action (*kb);
    }
  }

  // Acts on a change of focus by comparing with the value kept from the last call, so the pad
  // helper is called once per change and not in each frame. While the setting is off lastFocus is
  // not updated; a change made in that time is noticed once the setting is on again.
  void _Controller (NARO_FrameState_s& f, const NARO_RegistrySettings& s)
  {
    if (!s.bEnableControllersInApps)
      return;
    const int focused = NARO_ImGui_IsFocused () ? 1 : 0;
    if (focused == f.lastFocus)
      return;
    f.lastFocus = focused;
    NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();
    if (focused)
    {
      LOG_VERBOSE << "Waking...";
      pad.WakeThread ();
    }
    else
    {
      LOG_VERBOSE << "Sleeping...";
      pad.SleepThread ();
    }
  }

  // Popups stay open while the mouse is over an item, and while a library popup request of 1 or 2
  // is set. Without these exceptions a loss of focus would close them at once.
  void _FocusLoss (NARO_FrameState_s& f)
  {
    if (NARO_ImGui_IsFocused () || ImGui::IsAnyItemHovered () || GImGui->OpenPopupStack.Size == 0 ||
        NARO_LibraryPopupRequest == 1 || NARO_LibraryPopupRequest == 2)
      return;
    LOG_DEBUG << "Closing unwanted opened popups because NARO lost focus...";
    _ClosePopups (f);
  }

  // Both ImGui windows share one flag, so closing either hides both from the next frame on.
  void _DeveloperWindows (NARO_FrameState_s& f)
  {
    if (f.current.developer)
      f.developerWindows = !f.developerWindows;
    if (!f.developerWindows)
      return;
    // The scale is looked up by window name, so the names must be the titles ImGui gives these
    // windows. Size constraints apply to the next window begun, so each call has to stay directly
    // before its window. At a scale of 1.5 the log is at least 1350 by 600.
    const float logScale = NARO_ImGui_GetWindowScale ("Dear ImGui Debug Log");
    ImGui::SetNextWindowSizeConstraints (ImVec2 (_DEBUG_LOG_MIN_SIZE.x * logScale, _DEBUG_LOG_MIN_SIZE.y * logScale), ImVec2 (FLT_MAX, FLT_MAX));
    ImGui::ShowDebugLogWindow (&f.developerWindows);
    const float demoScale = NARO_ImGui_GetWindowScale ("Dear ImGui Demo");
    ImGui::SetNextWindowSizeConstraints (ImVec2 (_DEMO_MIN_SIZE.x * demoScale, _DEMO_MIN_SIZE.y * demoScale), ImVec2 (FLT_MAX, FLT_MAX));
    ImGui::ShowDemoWindow (&f.developerWindows);
  }
}

// ---- The frame -----------------------------------------------------------------------------

void NARO_UI_TakeShortcuts (void)
{
  // To be called once per frame: a key recorded in frame 7 is in current for frame 8 and gone in
  // frame 9. A second call without drawing in between would discard the shortcuts. The capture
  // flag is moved the same way, so a dialog has to report its capture again in each frame.
  NARO_FrameState_s& f = NARO_FrameState ();
  f.current  = f.recorded;
  f.recorded = NARO_Shortcuts_s ();
  f.captureActive = NARO_KeyCaptureActive;
  NARO_KeyCaptureActive = false;
}

// Passes on the shortcuts that NARO_UI_TakeShortcuts has just moved. F6 to F9 take effect by this
// way alone, since NARO_UI_DrawFrame does not read them.
void NARO_UI_PrepareWindow (void)
{
  NARO_Window_Prepare (NARO_FrameState ().current);
}

void NARO_UI_DrawFrame (bool monitorsChanged)
{
  NARO_FrameState_s&     f   = NARO_FrameState ();
  NARO_RegistrySettings& s   = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  NARO_MouseDragMoveAllowed = true;

  NARO_Window_Place ();

  // 1. The main UI window fills the main viewport.
  const ImGuiViewport* viewport = ImGui::GetMainViewport ();
  ImGui::SetNextWindowPos (viewport->Pos);
  ImGui::SetNextWindowSize (viewport->Size);
  ImGui::Begin (NARO_MAIN_WINDOW_NAME, nullptr,
                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  f.mainWindow = ImGui::GetCurrentWindow ();
  if (!f.firstFrameDone)
  {
    // Invisible while the layout of the first frames settles.
    f.firstFrameDone = true;
    // ImGui still lays out the items of a window hidden by this counter, so sizes can settle
    // unseen. NARO_UI_MainWindowHiddenFrames reports how many such frames are left.
    f.mainWindow->HiddenFramesCannotSkipItems += 2;
  }
  NARO_ImGui_HoverTipRequested = false;
  NARO_ImGui_MainWindowSize    = ImGui::GetWindowSize ();
  NARO_WindowState_s& w = NARO_WindowState ();
  // A one-time request, cleared as it is taken. It is handled after Begin because _ClosePopups
  // needs the window pointer.
  if (w.closePopups)
  {
    w.closePopups = false;
    _ClosePopups (f);
  }

  // 2. Shortcuts of the focused window; then the monitor of this frame.
  if (!_Capturing (f))
    _RecordFocusedShortcuts (f);
  NARO_Window_MonitorChange (monitorsChanged);

  // 3.-7. Refresh, tab switching, Escape, the content.
  _Refresh (f);
  _TabSwitching (f, s);
  _Escape (f);
  if (s.bServiceMode)
    _ServiceModeContent ();
  else
    _Tabs (f, s);

  // 8. Status bar.
  if (!s.bServiceMode && s.bUIStatusBar)
    _StatusBar (f, s);

  // 9.-11. Title buttons, this frame's actions, title area and caption menu.
  _TitleActions a;
  _TitleButtons (f, s, a);
  // Must follow _TitleButtons, whose plain assignments would overwrite these flags.
  a.serviceMode |= f.current.serviceMode;
  a.close       |= f.current.quit;
  const bool titleDoubleClick = _TitleArea (f, s);
  _CaptionMenu (s, a);
  if (titleDoubleClick)
  {
    if (s.bServiceMode) a.serviceMode = true;
    else                a.maximize    = true;
  }
  // Carried out after the buttons and the menu are drawn, so the mode does not change while they
  // are being laid out.
  if (a.horizon)     NARO_Window_ToggleHorizonMode ();
  if (a.serviceMode) NARO_Window_ToggleServiceMode ();
  if (a.minimize)    NARO_Window_Minimize ();
  if (a.maximize)    NARO_Window_ToggleMaximize ();

  // 12.-13. Ghost, closing.
  _Ghost (f, s);
  _Close (f, s, a.close);

  // 14.-22.
  NARO_ImGui_ServiceMenu ();
  if (f.current.newEditor)
    NARO_UI_IniEditor_NewWindow ();
  if (f.localManagerRequest || f.current.localManager)
  {
    f.localManagerRequest = false;
    NARO_LocalManager::GetInstance ().Show ();
  }
  // Kept in the state so that NARO_UI_RunlevelChanged can report it after the frame.
  f.runlevelChanged = ctx._TestServletRunlevel (false);
  _FrameworkUpdates (f);
  NARO_ImGui_InfoMessage_Draw ();
  // In mini mode the popup function is not called at all and the flag is false. A running
  // animation also holds back the updater notification below, which waits besides for the library
  // list and for the end of a left-button drag.
  f.aprilFoolsAnimating = !s.bServiceMode && NARO_ImGui_AprilFoolsPopup ();
  if (NARO_LibraryListShown && NARO_UpdaterWindowRequest == 1 && !s.bServiceMode && !f.aprilFoolsAnimating &&
      !ImGui::IsMouseDragging (ImGuiMouseButton_Left))
    NARO_Updater::GetInstance ().DrawNotification (2);
  // The service state is compared with two records, the context's own flag and the state last set
  // from here. A difference in either sets the overlay again.
  if (ctx.bCurrentState != ctx.bTaskbarOverlayIcon || f.lastOverlay != (ctx.bCurrentState ? 1 : 0))
  {
    f.lastOverlay = ctx.bCurrentState ? 1 : 0;
    ctx._SetTaskbarOverlay (ctx.bCurrentState);
  }

  // 23.-24. Geometry of the frame's end, toasts.
  NARO_Window_EndFrame ();
  NARO_UI_RenderToasts (true);
  ImGui::End ();

  // 25. The other windows, inside the main viewport.
  NARO_UI_IniEditor_Draw ();
  NARO_UI_DrawUpdaterWindows ();
  NARO_LocalManager::GetInstance ().Draw ();
  NARO_Properties_DrawWindows ();

  // 26.-30.
  if (!_Capturing (f))
    _RecordGlobalShortcuts (f);
  // The flag was cleared at the start of the frame. If no item has asked for a tip since then, the
  // start time is reset; moving straight from one such item to another keeps it.
  if (!NARO_ImGui_HoverTipRequested)
    NARO_ImGui_HoverTipStartMs = 0;
  _KeyBindings ();
  _Controller (f, s);
  _FocusLoss (f);
  _DeveloperWindows (f);
}

bool NARO_UI_RunlevelChanged (void) { return NARO_FrameState ().runlevelChanged; }

int NARO_UI_MainWindowHiddenFrames (void)
{
  const ImGuiWindow* w = NARO_FrameState ().mainWindow;
  // Either counter keeps the window hidden, so the larger one counts: 2 and 0 give 2. Before the
  // first frame there is no window and the result is 0.
  return w != nullptr ? std::max<int> (w->HiddenFramesCannotSkipItems, w->HiddenFramesCanSkipItems) : 0;
}

bool NARO_UI_AprilFoolsAnimating (void) { return NARO_FrameState ().aprilFoolsAnimating; }
