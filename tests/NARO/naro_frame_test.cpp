// The main window's frame and modes, driven frame by frame in a headless UI context with
// a fake window and monitors: keys in, tabs, sizes, requests and stored settings out.
#include "shell_fixture.h"

#include <array>
#include <map>

#include <harness/harness.h>
#include <harness/hotkey_recorder.h>
#include <harness/ui_harness.h>
#include <NARO/naro_cmdline.h>
#include <NARO/naro_deferred.h>
#include <NARO/naro_frame.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <NARO/naro_jumplist.h>
#include <utility/ov_utility/naro_l10n.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <stores/NARO/custom_library.h>
#include <tabs/monitor/naro_monitor_tab.h>
#include <tabs/settings/naro_settings_tab.h>
#include <utility/naro_imgui/naro_imgui_droptarget.h>
#include <utility/naro_imgui/naro_imgui_keybinds.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>

using namespace std::chrono_literals;

namespace
{
  // Takes a position and a size but stores corners: monitor B below, Rect (1920, 0, 2560, 1400),
  // reaches from x = 1920 to x = 4480.
  NARO_Rect_s Rect (float x, float y, float w, float h) { NARO_Rect_s r; r.min = ImVec2 (x, y); r.max = ImVec2 (x + w, y + h); return r; }
  // Made-up handles that serve as keys into FakeWindow::monitors; the fake platform looks them up
  // there instead of asking Windows.
  const HMONITOR kMonitorA = reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0xA0));
  const HMONITOR kMonitorB = reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0xB0));

  // The window and its monitors as the modes see them.
  struct FakeWindow
  {
    ImVec2   pos  = ImVec2 (100, 50);
    ImVec2   size = ImVec2 (640, 480);
    bool     maximized = false, minimized = false;
    HMONITOR monitor = kMonitorA;
    bool     cursorOnMonitor = true;
    std::map<HMONITOR, std::pair<NARO_Rect_s, float>> monitors = {  // work area, DPI scale
      { kMonitorA, { Rect (0, 0, 1920, 1040), 1.0f } },
      { kMonitorB, { Rect (1920, 0, 2560, 1400), 1.0f } } };
    // Every request is kept in order, so a test can check the first one, the last one or that none
    // was made, besides the resulting pos and size.
    std::vector<ImVec2> sizes, positions;
    std::vector<int>    shows;
    std::vector<WPARAM> sysCommands;
  };
  // The platform lambdas capture nothing and reach the running test's window through this pointer.
  // It must be set before the platform is installed and cleared only after the platform is
  // removed.
  FakeWindow* s_fake = nullptr;

  // The entries are matched to the struct's members by position, so their order matters: swapping
  // two of the same signature, such as maximized and minimized, would still compile. The size
  // setter floors what it applies, as a window has whole pixels, but records the request as it
  // came.
  const NARO_MainWindowPlatform_s kFakePlatform = {
    [] { return true; },
    [] { return s_fake->maximized; },
    [] { return s_fake->minimized; },
    [] (ImVec2* p, ImVec2* s) { *p = s_fake->pos; *s = s_fake->size; return true; },
    [] (ImVec2 s) { s_fake->size = ImVec2 (std::floor (s.x), std::floor (s.y)); s_fake->sizes.push_back (s); },
    [] (ImVec2 p) { s_fake->pos = p; s_fake->positions.push_back (p); },
    [] (bool) { return s_fake->monitor; },
    [] (HMONITOR m, NARO_Rect_s* full, NARO_Rect_s* work) {
      // A handle that is not in the map fails the lookup. Either output may be null, and both get
      // the same rectangle, so a fake monitor's full area equals its work area.
      auto it = s_fake->monitors.find (m);
      if (it == s_fake->monitors.end ()) return false;
      if (full != nullptr) *full = it->second.first;
      if (work != nullptr) *work = it->second.first;
      return true; },
    [] (NARO_Rect_s* full) {
      // The cursor is on monitor A or on none; it is never reported on B.
      if (!s_fake->cursorOnMonitor) return false;
      *full = s_fake->monitors [kMonitorA].first; return true; },
    [] (HMONITOR m) { auto it = s_fake->monitors.find (m); return it != s_fake->monitors.end () ? it->second.second : 1.0f; },
    [] { return false; },
    [] (int cmd) { s_fake->shows.push_back (cmd); },
    [] { },
    [] (WPARAM cmd) { s_fake->sysCommands.push_back (cmd); },
  };

  ::testing::AssertionResult Same (ImVec2 a, ImVec2 b)
  {
    // Positions and sizes are computed in floats, so a difference below 0.01 px counts as equal.
    if (std::abs (a.x - b.x) < 0.01f && std::abs (a.y - b.y) < 0.01f)
      return ::testing::AssertionSuccess ();
    return ::testing::AssertionFailure () << "(" << a.x << ", " << a.y << ") vs (" << b.x << ", " << b.y << ")";
  }

  // Counts how often the jump list asked for its worker. It is static and carries on across tests,
  // so a test has to compare it with the value it read before.
  std::atomic<int> s_jumpLists { 0 };

  class Frame : public shelltest::ShellWindow
  {
  protected:
    void SetUp (void) override
    {
      ShellWindow::SetUp ();
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      // True means that the first launch is over. With false the frame would go to the About tab
      // and the tests that start on Library would fail.
      s.bFirstLaunch = true;
      s.bHorizonMode = false;
      s.bDPIScaling  = true;
      s.bUIStatusBar = s.bUITooltips = true;
      // Zero stands for no stored size; the window then opens at the regular 1000 x 975.
      s.iUIWidth = s.iUIHeight = 0;
      s.iUIPositionX = 100; s.iUIPositionY = 50;
      s.iStyle = s.iStyleChosen = 0;
      s.iGhostVisibility = 0;
      NARO_ImGui_UpdateWindowSizes (nullptr);
      NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget = 1.0f;
      NARO_RequestedSize = NARO_AppliedSize = NARO_NormalSize = ImVec2 (0, 0);
      NARO_NormalPos = ImVec2 (-1, -1);
      NARO_D3D11_RecreateRequested = NARO_DpiScalingChangeRequest = NARO_StyleRefreshRequest = false;
      NARO_CurrentTab = NARO_Tab_Library;
      NARO_RequestedTab = NARO_Tab_None;
      NARO_AddGameRequest = NARO_LibraryPopupRequest = NARO_LibraryRemoveGameRequest = 0;
      NARO_KeepRunning = true;
      NARO_CloseToTrayAllowed = true;
      NARO_KeyCaptureActive = false;
      NARO_StartupSwitches = NARO_StartupSwitches_s ();
      // The window and frame code keep their progress between passes in these two objects, such as
      // initialSizeDone and updateSignalled. Fresh ones make each test go through the opening
      // steps again.
      NARO_WindowState () = NARO_WindowState_s ();
      NARO_FrameState ()  = NARO_FrameState_s ();
      // Static because the seam is handed over by pointer and must outlive this function. Its
      // worker drops the job it is given and only counts, so no taskbar list is built.
      static const NARO_JumpListSeam_s jumpList = [] {
        NARO_JumpListSeam_s seam;
        seam.startWorker = [] (std::function<void ()>) { ++s_jumpLists; };
        return seam;
      } ();
      NARO_JumpList_SetSeam (&jumpList);
      s_fake = &fake;
      NARO_MainWindow_SetPlatform (&kFakePlatform);
      MakeMainWindow (SW_HIDE);
      NARO_ImGui_FocusedHwnd = m_main;
      NARO_ImGui_AnyWindowFocused = true;
    }
    void TearDown (void) override
    {
      NARO_DragDropManager::GetInstance ().Revoke (m_main);
      // The fake platform has to go before s_fake is cleared below, as its lambdas dereference
      // that pointer without a check.
      NARO_MainWindow_SetPlatform (nullptr);
      NARO_JumpList_SetSeam (nullptr);
      NARO_ImGui_FocusedHwnd = nullptr;
      NARO_FrameState () = NARO_FrameState_s ();
      NARO_WindowState () = NARO_WindowState_s ();
      NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget = 1.0f;
      s_fake = nullptr;
      ShellWindow::TearDown ();
    }

    // One pass as the main loop makes it.
    void Step (bool monitorsChanged = false)
    {
      // The order matters: keys are read first, then the window is prepared, which may change
      // fake.size. DisplaySize is copied after that, so the pass draws at the size that has just
      // been applied.
      NARO_UI_TakeShortcuts ();
      NARO_UI_PrepareWindow ();
      ImGui::GetIO ().DisplaySize = fake.size;
      ui.Frame ([&] { NARO_UI_DrawFrame (monitorsChanged); });
    }
    void Steps (int n) { for (int i = 0; i < n; ++i) Step (); }
    // A key press and release, and the frames that act on it.
    void Key (ImGuiKey key, std::initializer_list<ImGuiKey> mods = { })
    {
      // The key stays down for one whole pass and is followed by three more, because a mode change
      // or a tab switch takes several passes to reach the size and the current tab.
      ovtest::UiHarness::Press (key, mods);
      Step ();
      ovtest::UiHarness::Release (key, mods);
      Steps (3);
    }
    bool Service (void) { return NARO_RegistrySettings::GetInstance ().bServiceMode; }

    FakeWindow        fake;
    ovtest::UiHarness ui;
  };
}

TEST_F (Frame, OpensAtTheStoredGeometryAndRemembersIt)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iUIWidth = 1200; s.iUIHeight = 800;
  s.iUIPositionX = 300; s.iUIPositionY = 200;
  Steps (5);
  // The first request is checked, not the last: a window that opened elsewhere and was corrected
  // later would fail here.
  ASSERT_FALSE (fake.sizes.empty ());
  EXPECT_TRUE (Same (fake.sizes.front (), ImVec2 (1200, 800))) << "the stored size";
  ASSERT_FALSE (fake.positions.empty ());
  EXPECT_TRUE (Same (fake.positions.front (), ImVec2 (300, 200))) << "the stored position";
  EXPECT_TRUE (Same (NARO_NormalSize, ImVec2 (1200, 800)));
  EXPECT_TRUE (Same (NARO_NormalPos, ImVec2 (300, 200)));
  EXPECT_FALSE (Service ());
  // The regular size is 1000 x 975, so the stored height of 800 is too low for it although the
  // width would do.
  EXPECT_TRUE (NARO_RegistrySettings::GetInstance ().bHorizonMode) << "1200 x 800 is below the regular size";
  EXPECT_EQ (NARO_UI_MainWindowHiddenFrames (), 0) << "the two hidden frames are over";
}

TEST_F (Frame, TheFirstMonitorScalesFitsAndClamps)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iUIWidth = 1200; s.iUIHeight = 800;
  s.iUIPositionX = 600; s.iUIPositionY = 300;
  // The height is the tighter side: 720 / 800 = 0.9, so 1200 x 800 becomes 1080 x 720. The
  // position is then limited to x = 1280 - 1080 = 200 and y = 720 - 720 = 0.
  fake.monitors [kMonitorA] = { Rect (0, 0, 1280, 720), 1.0f };
  Steps (6);
  EXPECT_TRUE (Same (fake.size, ImVec2 (1080, 720))) << "fitted into the work area, the aspect ratio kept";
  EXPECT_TRUE (Same (fake.pos, ImVec2 (200, 0))) << "clamped into the work area";
  EXPECT_FALSE (NARO_D3D11_RecreateRequested) << "the first monitor is no change of monitor";
  EXPECT_FALSE (NARO_Window_RegularFits ()) << "no horizon button on a 1280 x 720 work area";

  // Another monitor later: the swap chain is made again (HDR may differ), no new size.
  const size_t sizesBefore = fake.sizes.size ();
  // From here the window reports monitor B. The request flag was still false above, so the change
  // alone must raise it, and the unchanged number of size requests shows that the window was not
  // resized.
  fake.monitor = kMonitorB;
  Steps (2);
  EXPECT_TRUE (NARO_D3D11_RecreateRequested);
  EXPECT_EQ (fake.sizes.size (), sizesBefore);
}

TEST_F (Frame, AFirstStartOpensOnAMonitorThatExists)
{
  // No stored position, and the cursor on no monitor of the list: the window opens
  // centred on the monitor nearest it, whole, from its first frames on.
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // -1 in both stands for no stored position. The cursor lookup fails as well, which leaves the
  // window's own monitor, B, to choose from.
  s.iUIPositionX = s.iUIPositionY = -1;
  fake.cursorOnMonitor = false;
  fake.monitor = kMonitorB;
  const NARO_Rect_s b = fake.monitors [kMonitorB].first;
  Steps (6);
  ASSERT_FALSE (fake.positions.empty ());
  // Every position asked for is checked, so the window may not even pass through monitor A on its
  // way.
  for (const ImVec2& p : fake.positions)
  {
    EXPECT_GE (p.x, b.min.x); EXPECT_GE (p.y, b.min.y);
    EXPECT_LE (p.x + fake.size.x, b.max.x); EXPECT_LE (p.y + fake.size.y, b.max.y);
  }
  // For the regular 1000 x 975 this is x = 1920 + (2560 - 1000) / 2 = 2700 and y = (1400 - 975) /
  // 2 = 212.5, floored to 212.
  EXPECT_TRUE (Same (fake.pos, ImVec2 (std::floor (b.min.x + (b.width () - fake.size.x) / 2),
                                       std::floor (b.min.y + (b.height () - fake.size.y) / 2)))) << "centred";
}

TEST_F (Frame, AStoredSizeIsRestoredAtTheMonitorsScale)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iUIWidth = 1200; s.iUIHeight = 800;
  // At 1.5 the stored 1200 x 800 becomes 1800 x 1200, which fits the work area, so no fitting
  // interferes. The normal size stays unscaled; storing the scaled one would enlarge the window
  // again at each start.
  fake.monitors [kMonitorA] = { Rect (0, 0, 3840, 2100), 1.5f };
  Steps (6);
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScale, 1.5f);
  EXPECT_TRUE (Same (fake.size, ImVec2 (1800, 1200))) << "scaled once the monitor is known";
  EXPECT_TRUE (Same (NARO_NormalSize, ImVec2 (1200, 800))) << "and remembered unscaled";
}

TEST_F (Frame, DpiScalingKeyRescalesAndRecentres)
{
  fake.monitors [kMonitorA] = { Rect (0, 0, 3840, 2100), 1.5f };
  Steps (6);
  // The regular 1000 x 975 times 1.5 is 1500 x 1462.5, with the height rounded up to 1463.
  ASSERT_TRUE (Same (fake.size, ImVec2 (1500, 1463)));
  ASSERT_FALSE (Service ());
  // Set only after the window has opened, so the positions recorded from here on come from the key
  // and not from the opening.
  fake.maximized = true;
  const size_t positionsBefore = fake.positions.size ();
  Key (ImGuiKey_F6);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  EXPECT_FALSE (s.bDPIScaling);
  EXPECT_TRUE (s.regKVDPIScaling.hasValue () && !s.regKVDPIScaling.getValue ()) << "stored";
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScale, 1.0f);
  // 1500 / 1.5 = 1000 and 1463 / 1.5 = 975.3, cut to 975. The centre follows from it: (3840 -
  // 1000) / 2 = 1420 and (2100 - 975) / 2 = 562.5, floored to 562.
  EXPECT_TRUE (Same (fake.sizes.back (), ImVec2 (1000, 975))) << "size / previous scale x new scale";
  ASSERT_GT (fake.positions.size (), positionsBefore);
  EXPECT_TRUE (Same (fake.positions.back (), ImVec2 (1420, 562))) << "a maximised window is re-centred on its work area";
  EXPECT_FALSE (s.bHorizonMode) << "the regular size at 150 % is the regular size at 100 %";
  // The key changed both the setting in memory and the stored value, so both are put back for
  // later tests.
  s.bDPIScaling = true;
  s.regKVDPIScaling.putValue (true);
}

TEST_F (Frame, ServiceModeShortcutShrinksAndComesBack)
{
  Steps (6);
  ASSERT_TRUE (Same (fake.size, ImVec2 (1000, 975)));
  Key (ImGuiKey_T, { ImGuiMod_Ctrl });
  EXPECT_TRUE (Service ());
  EXPECT_TRUE (Same (fake.size, ImVec2 (415, 305)));
  EXPECT_EQ (NARO_CurrentTab, NARO_Tab_Small);
  EXPECT_TRUE (log.has ("Switched to Service mode"));

  // F11 leaves service mode just as Ctrl+T does; the round trip uses one key each way.
  Key (ImGuiKey_F11);
  EXPECT_FALSE (Service ());
  EXPECT_TRUE (Same (fake.size, ImVec2 (1000, 975))) << "back to the regular size";
  EXPECT_EQ (NARO_CurrentTab, NARO_Tab_Library);
  EXPECT_TRUE (log.has ("Switched to App mode"));
}

TEST_F (Frame, CaptionMenuOpensOnTheTitleAreaAndServiceModeClosesIt)
{
  Steps (6);
  ImGuiIO& io = ImGui::GetIO ();
  // Between the last tab and the title buttons, at the top of the window.
  io.AddMousePosEvent (600.0f, 12.0f);
  Steps (2);
  const RECT caption = NARO_CaptionRect;
  EXPECT_LT (caption.left, 100 + 600) << "screen pixels: the window is at (100, 50)";
  EXPECT_GT (caption.right, 100 + 600);
  EXPECT_EQ (caption.top, 50);
  NARO_CaptionDoubleClicked = true;  // the platform layer saw a double-click on the caption
  Step ();
  // The command is recorded by the fake platform and not carried out, so fake.maximized stays
  // false and the later steps see an ordinary window.
  EXPECT_EQ (fake.sysCommands, (std::vector<WPARAM> { SC_MAXIMIZE })) << "a title double-click maximises outside service mode";
  EXPECT_FALSE (NARO_CaptionDoubleClicked) << "taken";
  // Press and release are given to separate passes, since the menu opens on the release.
  io.AddMouseButtonEvent (ImGuiMouseButton_Right, true);
  Step ();
  io.AddMouseButtonEvent (ImGuiMouseButton_Right, false);
  Steps (2);
  ASSERT_EQ (GImGui->OpenPopupStack.Size, 1) << "a right-button release on the title area opens the caption menu";
  EXPECT_EQ (NARO_CaptionRect.right, 0) << "no title area while a popup is open";

  NARO_Window_ToggleServiceMode ();
  Steps (3);
  EXPECT_TRUE (Service ());
  EXPECT_EQ (GImGui->OpenPopupStack.Size, 0) << "entering service mode closes the popups over the main window";
  // -FLT_MAX is ImGui's mark for no mouse position; it keeps the pointer from hovering anything
  // afterwards.
  io.AddMousePosEvent (-FLT_MAX, -FLT_MAX);
}

TEST_F (Frame, LeavingServiceModeAfterACommandLineStartMakesANormalInstance)
{
  ovtest::HotkeyRecorder hotkeys;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Makes the instance look as if it had been started from the command line in service mode.
  // Leaving that mode must clear all four switches, register the hotkeys and ask for an update
  // check.
  NARO_StartupSwitches.Quit = NARO_StartupSwitches.ServiceMode = 1;
  s.bServiceMode = true;
  Steps (6);
  ASSERT_TRUE (Same (fake.size, ImVec2 (415, 305)));
  NARO_Updater& updater = NARO_Updater::GetInstance ();
  // Cleared first so that a queued check can only come from leaving service mode.
  updater.checkQueued = updater.forceCheck = updater.rollbackRequested = false;
  NARO_AddGameRequest = 2;
  Key (ImGuiKey_T, { ImGuiMod_Ctrl });
  ASSERT_FALSE (Service ());
  EXPECT_EQ (NARO_StartupSwitches.Quit + NARO_StartupSwitches.ServiceMode + NARO_StartupSwitches.Launch + NARO_StartupSwitches.URI, 0);
  EXPECT_EQ (NARO_AddGameRequest, 2) << "a showing add-game popup opens again in the regular window";
  std::vector<int> registered;
  // The recorder also holds calls that unregister a hotkey; only registrations are compared, in
  // the order they were made.
  for (const ovtest::HotkeyCall& c : hotkeys.calls)
    if (c.registering) registered.push_back (c.id);
  EXPECT_EQ (registered, (std::vector<int> { NARO_HOTKEY_TOGGLE_HDR, NARO_HOTKEY_START_SERVICE }));
  EXPECT_TRUE (updater.checkQueued.load ()) << "one check asked for";
  EXPECT_FALSE (updater.forceCheck.load ());
  EXPECT_FALSE (updater.rollbackRequested.load ());
  updater.checkQueued = false;

  // A second such leave registers again but checks for updates only once per process
  // (with the popup closed: no shortcut reaches the frame under a dialog).
  NARO_AddGameRequest = 0;
  Steps (2);
  Key (ImGuiKey_T, { ImGuiMod_Ctrl });
  ASSERT_TRUE (Service ());
  // Entering service mode by key sets no start-up switch, so one is set by hand to make this leave
  // count as another one after a command-line start.
  NARO_StartupSwitches.Launch = 1;
  Key (ImGuiKey_T, { ImGuiMod_Ctrl });
  EXPECT_FALSE (updater.checkQueued.load ()) << "checks only once per process";
}

TEST_F (Frame, TabShortcutsAndGamepadSteps)
{
  Steps (4);
  struct Case { const char* why; NARO_Tab start; ImGuiKey key; bool ctrl; NARO_Tab expected; };
  const Case cases [] = {
    { "Ctrl+2 is Hardware",                     NARO_Tab_Library, ImGuiKey_2,          true,  NARO_Tab_Hardware },
    { "Ctrl+3 is Monitor",                      NARO_Tab_Library, ImGuiKey_3,          true,  NARO_Tab_Monitor },
    { "Ctrl+5 is About",                        NARO_Tab_Hardware, ImGuiKey_5,         true,  NARO_Tab_About },
    { "R1 on Library: the next number",         NARO_Tab_Library, ImGuiKey_GamepadR1,  false, NARO_Tab_Monitor },
    { "L1 on Library wraps to About",           NARO_Tab_Library, ImGuiKey_GamepadL1,  false, NARO_Tab_About },
    { "Ctrl+A goes to Library for a new game",  NARO_Tab_Settings, ImGuiKey_A,         true,  NARO_Tab_Library },
  };
  for (const Case& c : cases)
  {
    // The start tab is requested like a click would do and asserted after three passes, so that a
    // case cannot pass merely because the tab was already the expected one.
    NARO_RequestedTab = c.start;
    Steps (3);
    ASSERT_EQ (NARO_CurrentTab, c.start) << c.why;
    NARO_AddGameRequest = 0;
    if (c.ctrl) Key (c.key, { ImGuiMod_Ctrl });
    else        Key (c.key);
    EXPECT_EQ (NARO_CurrentTab, c.expected) << c.why;
    EXPECT_EQ (NARO_AddGameRequest, c.key == ImGuiKey_A ? 2 : 0) << c.why << " (2: the popup is showing)";
    NARO_AddGameRequest = 0;
  }

  // Neither while a key binding is captured.
  NARO_RequestedTab = NARO_Tab_Library;
  Steps (3);
  NARO_KeyCaptureActive = true;
  ovtest::UiHarness::Press (ImGuiKey_2, { ImGuiMod_Ctrl });
  Step ();
  // Set anew for the passes that follow the release, so the check does not rely on the flag having
  // survived the pass before.
  NARO_KeyCaptureActive = true;
  ovtest::UiHarness::Release (ImGuiKey_2, { ImGuiMod_Ctrl });
  Steps (3);
  EXPECT_EQ (NARO_CurrentTab, NARO_Tab_Library) << "shortcuts are not read while a binding is captured";
}

TEST_F (Frame, FirstLaunchShowsAbout)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.bFirstLaunch = false;
  // The stored value is removed as well, so its presence at the end proves that the frame wrote
  // it.
  shelltest::DeleteValue (L"First Launch");
  Steps (5);
  EXPECT_EQ (NARO_CurrentTab, NARO_Tab_About);
  EXPECT_TRUE (s.bFirstLaunch);
  EXPECT_TRUE (s.regKVFirstLaunch.hasValue () && s.regKVFirstLaunch.getValue ()) << "\"First Launch\" is stored";
}

TEST_F (Frame, EscapeClearsTheLibraryRequests)
{
  Steps (4);
  NARO_AddGameRequest = 2; NARO_LibraryPopupRequest = 1; NARO_LibraryRemoveGameRequest = 1;
  // With no focused window the first Escape must change nothing; the same key clears all three
  // requests once the main window has the focus.
  NARO_ImGui_FocusedHwnd = nullptr;
  Key (ImGuiKey_Escape);
  EXPECT_EQ (NARO_AddGameRequest, 2) << "only while the main window has the focus";
  NARO_ImGui_FocusedHwnd = m_main;
  Key (ImGuiKey_Escape);
  EXPECT_EQ (NARO_AddGameRequest, 0);
  EXPECT_EQ (NARO_LibraryPopupRequest, 0);
  EXPECT_EQ (NARO_LibraryRemoveGameRequest, 0);
}

TEST_F (Frame, StyleBordersAndPresentationKeys)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  Steps (4);
  std::vector<DWORD> stored;
  // SetUp starts at style 0, so five presses go through 1 to 4 and wrap back to 0. The stored
  // value is read after each press, which shows that every step is written at once.
  for (int i = 0; i < 5; ++i)
  {
    Key (ImGuiKey_F7);
    stored.push_back (shelltest::ReadDword (L"Style"));
  }
  EXPECT_EQ (stored, (std::vector<DWORD> { 1, 2, 3, 4, 0 }));
  EXPECT_EQ (s.iStyleChosen, 0);

  const bool borders = s.bUIBorders;
  Key (ImGuiKey_F8);
  EXPECT_EQ (s.bUIBorders, !borders);
  EXPECT_TRUE (s.regKVBorders.hasValue ());
  EXPECT_EQ (s.regKVBorders.getValue (), !borders) << "stored";

  // With the value deleted, ReadDword gives 0xDEADBEEF for a missing entry. Finding that after F9
  // proves that the new SDR mode was not stored. Mode 2 is the last of the cycle, so one press
  // wraps to 0.
  shelltest::DeleteValue (L"SDR");
  s.iHDRMode = 0; s.iSDRMode = 2;
  NARO_D3D11_RecreateRequested = false;
  Key (ImGuiKey_F9);
  EXPECT_EQ (s.iSDRMode, 0) << "no HDR under test: the SDR mode cycles";
  EXPECT_TRUE (NARO_D3D11_RecreateRequested);
  EXPECT_EQ (shelltest::ReadDword (L"SDR"), 0xDEADBEEFu) << "kept in memory only";
  s.iSDRMode = 2; s.iHDRMode = 2;

  NARO_KeyCaptureActive = true;
  ovtest::UiHarness::Press (ImGuiKey_F7);
  Step ();
  ovtest::UiHarness::Release (ImGuiKey_F7);
  Steps (2);
  EXPECT_EQ (s.iStyle, 0) << "F7 is not read while a binding is captured";
}

TEST_F (Frame, ClosingToTheTrayOrOut)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  Steps (4);
  s.bCloseToTray = true;
  Key (ImGuiKey_W, { ImGuiMod_Ctrl });
  // Hiding to the tray takes two calls, minimise and then hide. The second close must leave this
  // list at two entries.
  EXPECT_EQ (fake.shows, (std::vector<int> { SW_MINIMIZE, SW_HIDE }));
  EXPECT_TRUE (NARO_HiddenToTray);
  EXPECT_TRUE (NARO_KeepRunning);
  Key (ImGuiKey_Q, { ImGuiMod_Ctrl });
  EXPECT_EQ (fake.shows.size (), 2u) << "a later close does nothing more";
  EXPECT_TRUE (NARO_KeepRunning);

  // A window that asked to end the application ends it, stopping the service.
  ctx.bCurrentState = true; ctx.runState = NARO_InjectionContext::Running;
  NARO_CloseToTrayAllowed = false;
  ovtest::ServiceRecord::Get ().launches.clear ();
  // No key is pressed here: clearing NARO_CloseToTrayAllowed is enough for the next pass to end
  // the application, even though the window is hidden.
  Step ();
  EXPECT_FALSE (NARO_KeepRunning);
  EXPECT_EQ (shelltest::Launches (), shelltest::HostLaunches ("OPEN Stop"));
  EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Stopping);

  // Without close-to-tray; "Allow Background Service" keeps the service.
  NARO_CloseToTrayAllowed = true;
  NARO_KeepRunning = true;
  s.bCloseToTray = false;
  s.bAllowBackgroundService = true;
  ctx.bCurrentState = true; ctx.runState = NARO_InjectionContext::Running;
  // Emptied so that the stop command of the first exit is not mistaken for one from this exit.
  ovtest::ServiceRecord::Get ().launches.clear ();
  Key (ImGuiKey_Q, { ImGuiMod_Ctrl });
  EXPECT_FALSE (NARO_KeepRunning);
  EXPECT_TRUE (shelltest::Launches ().empty ());
  EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Running);
}

TEST_F (Frame, DropTargetOnlyOnTheLibraryTab)
{
  // Registering a drop target needs OLE initialised on the calling thread.
  OleInitialize (nullptr);
  NARO_DragDropManager& dd = NARO_DragDropManager::GetInstance ();
  const bool finished = NARO_StartupFinished;
  NARO_StartupFinished = false;
  Steps (3);
  EXPECT_EQ (dd.target, nullptr) << "not before the start-up has finished";
  NARO_StartupFinished = true;
  Steps (2);
  EXPECT_NE (dd.target, nullptr);
  EXPECT_EQ (dd.window, m_main);
  EXPECT_EQ (log.count ("[Startup] Registering the drop target took "), 1u) << "logged the first time only";
  Key (ImGuiKey_2, { ImGuiMod_Ctrl });
  ASSERT_EQ (NARO_CurrentTab, NARO_Tab_Hardware);
  EXPECT_EQ (dd.target, nullptr) << "revoked on the other tabs";
  Key (ImGuiKey_1, { ImGuiMod_Ctrl });
  EXPECT_NE (dd.target, nullptr) << "and registered again on Library";
  NARO_StartupFinished = finished;
}

TEST_F (Frame, FrameworkUpdatesWaitForTheFolderToSettle)
{
  ovtest::TempDir dir (L"frameworkwatch");
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  // The install folder is held twice, as a character array in the path cache and as a wstring in
  // the injection context. Both must point to the temporary folder and both are restored at the
  // end, or later tests would use a folder that is gone.
  wchar_t saved [NARO_PATH_CHARS];
  wcscpy_s (saved, paths.installFolder);
  wcscpy_s (paths.installFolder, dir.path ().c_str ());
  const std::wstring savedInstall = ctx.installFolder;
  ctx.installFolder = dir.path ();
  // The clock is set by hand, so the age of the signal can be brought to exactly 1000 and 1001 ms
  // without waiting.
  NARO_CurrentTimeMs = 50000;
  Steps (3);

  // A staged library is swapped in once the folder has been quiet for more than 1000 ms.
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"Orvane64.dll", "old"));
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"Orvane64.new", "new"));
  // The folder's change notice arrives at a time of its own, so passes are run until one sees it,
  // for at most 10 seconds. The clock stands still meanwhile.
  const bool signalled = ovtest::WaitUntil ([&] { Step (); return NARO_FrameState ().updateSignalled; }, 10s);
  ASSERT_TRUE (signalled);
  // KillTimer succeeds only for a timer that exists, which proves that the signal had started one.
  EXPECT_TRUE (KillTimer (NARO_Notify_hWnd, NARO_TIMER_DLL_UPDATE)) << "timer 1344 wakes the loop";
  const uint32_t at = NARO_FrameState ().updateSignalMs;
  NARO_CurrentTimeMs = at + 1000;
  Step ();
  EXPECT_TRUE (ovtest::FileExists (dir / L"Orvane64.new")) << "not at 1000 ms";
  NARO_CurrentTimeMs = at + 1001;
  Step ();
  EXPECT_FALSE (ovtest::FileExists (dir / L"Orvane64.new"));
  EXPECT_EQ (ovtest::ReadFileText (dir / L"Orvane64.dll"), "new");
  // exchange reads the request and clears it, so it does not carry over into the following steps.
  EXPECT_TRUE (NARO_MonitorRefreshRequest.exchange (false));

  // Ctrl+R applies at once, without a signal.
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"Orvane64.new", "newer"));
  // Counted before the key, as the log already holds the reads of earlier passes.
  const size_t reads = log.count ("Populating library list...");
  Key (ImGuiKey_R, { ImGuiMod_Ctrl });
  EXPECT_EQ (ovtest::ReadFileText (dir / L"Orvane64.dll"), "newer");
  // Either the request waits for a refresh that still runs, or the tab took it and a read
  // started (which may be over already: a small library is read in a few milliseconds).
  EXPECT_TRUE (NARO_RepopulateLibrary || log.count ("Populating library list...") > reads)
    << "Ctrl+R on Library also reads the library again (the tab takes the request at once when no refresh runs)";
  NARO_FrameState () = NARO_FrameState_s ();
  ctx.installFolder = savedInstall;
  wcscpy_s (paths.installFolder, saved);
}

TEST_F (Frame, AnAbandonedCaptureEndsAndRegistersOnce)
{
  Steps (3);
  kb_kv_s& row = NARO_UI_Settings_GetKeybinds () [1];
  const auto action = row.action;
  int calls = 0;
  OV_Keybind registered;
  // The handler refers to local variables of this test, so the row must get its own action back
  // before the test returns.
  row.action = [&] (OV_KeybindMultiState& kb) { ++calls; registered = OV_Keybind::getActive (kb); return true; };
  OV_KeybindMultiState& kb = *row.binding;
  const OV_KeybindMultiState saved = kb;
  kb.working.text = L"Ctrl+F5";
  kb.capturing = true;
  // No later pass renews dialogFrame, which is how the capture is recognised as abandoned. Only
  // the text was given above, so the codes checked below must come from parsing it.
  kb.dialogFrame = ImGui::GetFrameCount ();  // the settings tab ran the dialog in this frame, then was left
  Steps (2);
  EXPECT_FALSE (kb.capturing);
  EXPECT_EQ (kb.working.code, OV_KEYBIND_CTRL + VK_F5) << "parsed";
  EXPECT_EQ (kb.confirmed.code, OV_KEYBIND_CTRL + VK_F5) << "copied to the confirmed binding";
  EXPECT_EQ (calls, 1) << "the handler once";
  EXPECT_EQ (registered.code, OV_KEYBIND_CTRL + VK_F5) << "with the new binding in force";
  row.action = action;
  kb = saved;
}

TEST_F (Frame, TabLabelsShrinkEarlierInLongerLanguages)
{
  NARO_L10n& l10n = NARO_L10n::GetInstance ();
  l10n.Initialize (L"", "en");
  fake.size = ImVec2 (640, 975);
  NARO_RequestedSize = ImVec2 (0, 0);
  // Marks the opening size as done, with no request pending and the applied size equal to the
  // window's. Without this the frame would resize the window and the width would not stay at 640.
  NARO_WindowState ().initialSizeDone = true;
  NARO_AppliedSize = fake.size;
  const auto shortTabs = [] {
    ImGuiWindow* w = ImGui::FindWindowByName (NARO_MAIN_WINDOW_NAME);
    ImGuiTabBar* bar = w != nullptr ? GImGui->TabBars.GetByKey (w->GetID ("###NARO_TAB_BAR")) : nullptr;
    std::string out;
    if (bar == nullptr)
      return out;
    // Goes by tab number, so the letters come out as tabs 1 to 5 whatever order the bar keeps them
    // in.
    for (int i = 1; i <= 5; ++i)
      for (ImGuiTabItem& tab : bar->Tabs)
      {
        const std::string name = ImGui::TabBarGetTabName (bar, &tab);
        // A tab name is an icon, a space, the label and then the ### id. If the id follows the
        // space directly the label is empty and the tab counts as short: "X ###" gives 'S', "X
        // Monitor###" gives 'F'. The search starts at 1 to step past the first byte of the icon.
        if (name.find ("###NARO_TAB_BAR-" + std::to_string (i)) != std::string::npos)
          out += name.find (' ', 1) + 1 == name.find ("###") ? 'S' : 'F';
      }
    return out;
  };
  Steps (3);
  EXPECT_EQ (shortTabs (), "FFFSS") << "at 640 px Settings (648) and About (688) show their icons";
  const bool presented = NARO_FirstFramePresented.exchange (true);
  const int jumpLists = s_jumpLists.load ();
  l10n.SetPendingLanguage ("qps-ploc");
  Steps (3);
  // Monitor's threshold is 593, so the first three labels together must be more than 47 px wider
  // than in English to pass 640. Hardware at 528 has 112 px to spare and keeps its label.
  EXPECT_EQ (shortTabs (), "FFSSS") << "the wider pseudo-locale labels shrink Monitor too";
  EXPECT_EQ (s_jumpLists.load (), jumpLists + 1) << "a language change rebuilds the taskbar list";
  // The language is shared by the whole process, and a pending one is taken over by a pass, so the
  // steps below are needed before the test ends.
  l10n.SetPendingLanguage ("en");
  Steps (2);
  NARO_FirstFramePresented = presented;
}
