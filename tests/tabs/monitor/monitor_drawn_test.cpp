// The Monitor tab and its confirmation windows driven as a user drives them: the reset and
// end-process windows, the service buttons, the list's texts and the rows' process menu
// reached by keyboard and gamepad navigation.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <harness/ui_driver.h>
#include <tabs/monitor/naro_monitor_tab.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_scrolling.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_ntprocess.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_watch.h>
#include <utility/ov_utility/ov_text.h>

#include <chrono>

namespace
{
  constexpr const char* kRemove = "Reset Whitelist / Blacklist/Remove";
  constexpr const char* kCancel = "Reset Whitelist / Blacklist/Cancel";

  monitored_process_s SteamGame (void)
  {
    monitored_process_s r;
    r.path      = L"C:\\Program Files (x86)\\Steam\\SteamApps\\common\\Foo\\foo.exe";
    r.pathUTF8  = OV_WideToUTF8 (r.path);
    r.listState = 2;
    return r;
  }
}

// "Remove" is offered only for the user's own patterns: with a built-in match alone it is
// disabled and a click removes nothing; with user patterns a click removes them and closes
// the window; a failed save keeps it open and says so.
TEST (MonitorDrawn, ResetWindowRemoveOnlyForUserPatterns)
{
  ovtest::ControllerScope scope (L"monitor-reset-drawn");
  NARO_InjectionContext& ctx = scope.Create ();
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d;
  d.SetBody ([&] { NARO_UI_Monitor_DrawConfirmWindows (ctx); });
  monitor_list_reset_s& state = NARO_Monitor_ListReset ();

  NARO_Monitor_OpenReset (ctx, SteamGame ());
  d.Frame (2);
  auto remove = d.Item (kRemove);
  ASSERT_TRUE (remove.has_value ());
  EXPECT_TRUE (remove->disabled ()) << "only a built-in pattern matches";
  ASSERT_TRUE (d.Click (kRemove));
  EXPECT_EQ (state.subject, "foo.exe") << "the window stays";
  EXPECT_FALSE (state.saveFailed);
  ASSERT_TRUE (d.Click (kCancel));
  EXPECT_TRUE (state.subject.empty ());

  // The user's patterns: a failed save first, then a good one.
  ASSERT_TRUE (ctx._SaveUserList (true, "Foo\\\\foo"));
  ASSERT_TRUE (ctx._SaveUserList (false, "common\\\\Foo"));
  NARO_Monitor_OpenReset (ctx, SteamGame ());
  d.Frame (2);
  remove = d.Item (kRemove);
  ASSERT_TRUE (remove.has_value ());
  EXPECT_FALSE (remove->disabled ());
  const std::wstring black = scope.data + L"\\Global\\blacklist.ini";
  HANDLE held = CreateFileW (black.c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  d.CaptureText (true);
  ASSERT_TRUE (d.Click (kRemove));
  d.Frame ();
  CloseHandle (held);
  EXPECT_NE (d.Text ().find ("The changes could not be saved!"), std::string::npos) << d.Text ();
  d.CaptureText (false);
  EXPECT_EQ (state.subject, "foo.exe");

  ASSERT_TRUE (d.Click (kRemove));
  EXPECT_TRUE (state.subject.empty ()) << "removed and closed";
  EXPECT_FALSE (ctx.TestUserList (OV_WideToUTF8 (SteamGame ().path), false));
  d.Frame ();
  EXPECT_FALSE (d.Has (kRemove));
}

// ---- The tab itself ---------------------------------------------------------------------------

namespace
{
  NARO_NTSTATUS NoObjectTypes (void*, ULONG, ULONG*) { return NARO_STATUS_NOT_IMPLEMENTED; }

  // The tab drawn in its host window with rows the test puts in the slot it reads.  The
  // first frame's one-time lookup of the Event type is made to fail, so no scanner thread
  // starts and overwrites the rows; the index is then set as a found one.
  struct TabScope
  {
    ovtest::ControllerScope controller { L"monitor-tab-drawn" };
    ovtest::UiDriver        d { ImVec2 (1200, 900) };
    NARO_RegistrySettings&  s = NARO_RegistrySettings::GetInstance ();
    int                     savedInterval = s.iProcessRefreshInterval;

    TabScope (void)
    {
      NARO_ImGui_UIScale = 1.0f;
      static naro_ntprocess_ops_s ops = NARO_NtProcess_SystemOps ();
      ops.queryObjectTypes = NoObjectTypes;
      NARO_NtProcess_SetOps (&ops);
      Rows ({ });
      d.SetTabBody ([] { NARO_UI_Tab_DrawMonitor (); });
      d.Frame ();
      NARO_NtProcess_SetOps (nullptr);
      NARO_Monitor_EventTypeIndex = 30;
      NARO_ImGui_ServiceMenuRequested = 0;
      NARO_Monitor_EndTaskTarget () = monitored_process_s ();
      d.Frame (2);
    }
    ~TabScope (void)
    {
      Rows ({ });
      s.iProcessRefreshInterval = savedInterval;
      NARO_ImGui_ServiceMenuRequested = 0;
      NARO_Monitor_EndTaskTarget () = monitored_process_s ();
    }

    static void Rows (std::vector<monitored_process_s> rows)
    {
      const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      for (monitored_process_s& r : rows)
      {
        r.sortedBy        = s.iProcessSort;
        r.sortedAscending = s.bProcessSortAscending;
      }
      for (int i = 0; i < NARO_MONITOR_SLOTS; ++i)
        NARO_Monitor_Slot (i).records = rows;
    }

    std::string FrameText (void)
    {
      d.CaptureText (true);
      d.Frame ();
      d.CaptureText (false);
      return d.Text ();
    }
  };

  monitored_process_s Row (uint32_t pid, const wchar_t* name, bool withPath)
  {
    monitored_process_s r;
    r.pid    = pid;
    r.name   = name;
    r.arch   = "x64";
    r.status = NARO_MonitorStatus_Active;
    if (withPath)
    {
      r.path     = std::wstring (L"C:\\Games\\") + name;
      r.pathUTF8 = OV_WideToUTF8 (r.path);
    }
    return r;
  }

  constexpr const char* kForceStart = "\xEF\x88\x85 Force start";
  constexpr const char* kForceStop  = "\xEF\x88\x84 Force stop";
  constexpr const char* kEndTask    = "\xEF\x8B\x93 End task";
  constexpr const char* kBrowse     = "\xEF\x81\xBC Browse";

  size_t Launches (const wchar_t* parameters)
  {
    size_t n = 0;
    for (const ovtest::HostLaunch& l : ovtest::ServiceRecord::Get ().launches)
      n += l.parameters == parameters ? 1 : 0;
    return n;
  }
}

// The upper block's two columns keep their places frame after frame: the first takes 56 %
// of the width, the status panels stand in the second.
TEST (MonitorDrawn, UpperBlockColumnsKeepTheirWidth)
{
  TabScope t;
  const auto early = t.d.Item (kForceStart);
  ASSERT_TRUE (early.has_value ());
  t.d.Frame (60);
  const auto late = t.d.Item (kForceStart);
  ASSERT_TRUE (late.has_value ());
  EXPECT_EQ (late->rect.Min.x, early->rect.Min.x);
  EXPECT_EQ (late->rect.Min.y, early->rect.Min.y) << "the text above it does not wrap ever narrower";
  const auto notes = t.d.Item ("View release notes...");
  ASSERT_TRUE (notes.has_value ());
  const float content = 1200.0f - 2.0f * ImGui::GetStyle ().WindowPadding.x;
  EXPECT_GE (notes->rect.Min.x, ImGui::GetStyle ().WindowPadding.x + 0.56f * content - 1.0f) << "the component box in the second column";
}

// A right click on either service button asks for the service menu and starts nothing; a
// left click starts (or stops) the service through its hosts.
TEST (MonitorDrawn, ForceStartRightClickOpensTheServiceMenuLeftClickActs)
{
  TabScope t;
  // The clicks start and stop the launcher's own controller: its state comes back after.
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  const int32_t keepState = ctx.runState.load ();
  struct case_s { const char* button; const wchar_t* parameters; };
  for (const case_s& c : { case_s { kForceStart, L"Start" }, case_s { kForceStop, L"Stop" } })
  {
    SCOPED_TRACE (c.button);
    ovtest::ServiceRecord::Get ().launches.clear ();
    NARO_ImGui_ServiceMenuRequested = 0;
    ASSERT_TRUE (t.d.RightClick (c.button));
    EXPECT_EQ (NARO_ImGui_ServiceMenuRequested, 1);
    EXPECT_TRUE (ovtest::ServiceRecord::Get ().launches.empty ()) << "a right click starts nothing";

    NARO_ImGui_ServiceMenuRequested = 0;
    ASSERT_TRUE (t.d.Click (c.button));
    EXPECT_EQ (NARO_ImGui_ServiceMenuRequested, 0);
    EXPECT_EQ (Launches (c.parameters), ovtest::kHostLaunches);
  }
  ctx.runState = keepState;
}

// The list's texts without rows follow the refresh speed: paused, or nothing injected.
TEST (MonitorDrawn, PausedAndEmptyListTexts)
{
  TabScope t;
  constexpr const char* kPaused = "Real-time updates are paused.";
  constexpr const char* kNone   = "Orvane is currently not injected in any process.";
  struct case_s { int interval; const char* shown; const char* absent; };
  const case_s cases [] = { { 0, kPaused, kNone }, { 1, kNone, kPaused }, { 3, kNone, kPaused } };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.interval);
    t.s.iProcessRefreshInterval = c.interval;
    const std::string text = t.FrameText ();
    EXPECT_NE (text.find (c.shown), std::string::npos) << text;
    // The paused icon's tip is the same text, drawn only when hovered: not in this frame.
    EXPECT_EQ (text.find (c.absent), std::string::npos) << text;
  }

  // With a row the texts go.
  t.s.iProcessRefreshInterval = 0;
  TabScope::Rows ({ Row (4242, L"game.exe", true) });
  const std::string text = t.FrameText ();
  EXPECT_EQ (text.find (kPaused), std::string::npos) << text;
  EXPECT_NE (text.find ("game.exe"), std::string::npos) << text;
}

// A row reached by navigation opens its process menu when Enter or A is held 0.15 s, or at
// once when A goes down (a tap released at once included); a shorter hold of Enter opens
// nothing.  The menu stands 250 px right of the
// row's start, and it is the focused row's menu: that row has no path, so no "Browse".
TEST (MonitorDrawn, NavigationHoldOpensTheFocusedRowsMenu)
{
  TabScope t;
  t.s.iProcessRefreshInterval = 2;
  TabScope::Rows ({ Row (100, L"first.exe", true), Row (200, L"second.exe", false) });
  t.d.Frame (2);
  struct case_s { ImGuiKey key; uint32_t holdMs; bool opens; };
  const case_s cases [] = {
    { ImGuiKey_Enter,          100, false },
    { ImGuiKey_Enter,          250, true },
    { ImGuiKey_GamepadFaceDown, 50, true },
    { ImGuiKey_GamepadFaceDown,  0, true },   // a tap: down one frame, up the next
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (testing::Message () << ImGui::GetKeyName (c.key) << " " << c.holdMs);
    // Focus the list frame with a click below the rows, then walk down to the second row.
    auto second = t.d.Item ("second.exe");
    ASSERT_TRUE (second.has_value ());
    t.d.ClickAt (ImVec2 (second->rect.Min.x + 100.0f, second->rect.Max.y + 40.0f));
    EXPECT_FALSE (t.d.Has (kEndTask)) << "a left click opens no menu";
    for (int i = 0; i < 4; ++i)
      t.d.Key (ImGuiKey_DownArrow);
    if (c.holdMs == 0)
      t.d.Key (c.key);
    else
      t.d.HoldKey (c.key, c.holdMs);
    t.d.Frame ();
    EXPECT_EQ (t.d.Has (kEndTask), c.opens);
    if (! c.opens)
      continue;
    EXPECT_FALSE (t.d.Has (kBrowse)) << "the menu of the row without a path";
    const auto entry = t.d.Item (kEndTask);
    ASSERT_TRUE (entry.has_value ());
    EXPECT_GE (entry->rect.Min.x, second->rect.Min.x + 250.0f);
    EXPECT_LT (entry->rect.Min.x, second->rect.Min.x + 250.0f + 2.0f * ImGui::GetStyle ().WindowPadding.x + 1.0f);
    ASSERT_TRUE (t.d.Click (kEndTask));
    EXPECT_EQ (NARO_Monitor_EndTaskTarget ().pid, 200u);
    NARO_Monitor_EndTaskTarget () = monitored_process_s ();
    t.d.Key (ImGuiKey_Escape);
    t.d.Frame (2);
  }
}

// Entering the tab wakes the scanner at a running speed; paused, the scanner sleeps on, yet
// knows the tab is shown.  Staying on the tab wakes nothing.
TEST (MonitorDrawn, EnteringTheTabWakesTheScannerUnlessPaused)
{
  TabScope t;
  struct case_s { int setting; bool wakes; };
  for (const case_s& c : { case_s { 0, false }, case_s { 2, true }, case_s { 0, false }, case_s { 3, true } })
  {
    SCOPED_TRACE (c.setting);
    t.s.iProcessRefreshInterval = c.setting;
    NARO_CurrentTab = NARO_Tab_Library;
    const uint64_t before = NARO_Monitor_WakeUps ();
    t.d.Frame ();
    EXPECT_EQ (NARO_Monitor_WakeUps () - before, c.wakes ? 1u : 0u);
    EXPECT_TRUE (NARO_Monitor_TabShown.load ());
    EXPECT_EQ (NARO_Monitor_RefreshInterval.load (), NARO_Monitor_IntervalFor (c.setting));
    t.d.Frame (2);
    EXPECT_EQ (NARO_Monitor_WakeUps () - before, c.wakes ? 1u : 0u) << "staying wakes nothing";
  }
}

// The links' status-bar texts: "Install folder" shows the framework's folder, a row's
// "Browse" the folder of the process's image; both show the hand.
TEST (MonitorDrawn, InstallFolderAndBrowseShowTheirFolderInTheStatusBar)
{
  TabScope t;
  NARO_ImGui_MainWindowSize = ImVec2 (1200, 900);
  NARO_StatusBar_LeftWidth  = 0.0f;
  NARO_StatusBar_HoverText.clear ();
  ASSERT_TRUE (t.d.Hover ("Install folder"));
  EXPECT_EQ (NARO_StatusBar_HoverText, OV_WideToUTF8 (NARO_PathCache::GetInstance ().installFolder));
  EXPECT_EQ (ImGui::GetMouseCursor (), ImGuiMouseCursor_Hand);

  TabScope::Rows ({ Row (300, L"game.exe", true) });
  t.d.Frame (2);
  ASSERT_TRUE (t.d.RightClick ("game.exe"));
  NARO_StatusBar_HoverText.clear ();
  ASSERT_TRUE (t.d.Hover (kBrowse));
  EXPECT_EQ (NARO_StatusBar_HoverText, "C:\\Games");
  EXPECT_EQ (ImGui::GetMouseCursor (), ImGuiMouseCursor_Hand);
  t.d.Key (ImGuiKey_Escape);
  NARO_StatusBar_HoverText.clear ();
}

TEST (MonitorDrawn, BrowseFolderOfAPath)
{
  struct case_s { const wchar_t* path; const char* folder; };
  const case_s cases [] = {
    { L"C:\\Games\\game.exe",    "C:\\Games" },
    { L"C:\\Games\\\\game.exe",  "C:\\Games" },     // doubled separator
    { L"D:/Tools/x/run.exe",     "D:/Tools/x" },
    { L"C:\\game.exe",           "C:" },
    { L"game.exe",               "" },               // no folder
    { L"\\game.exe",             "" },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_Monitor_BrowseFolder (c.path), c.folder) << OV_WideToUTF8 (c.path);
}

// The rows lie in the list's own column; the row under the pointer is painted in the
// highlight colour behind it, and a middle click in the list starts its auto-scroll.
TEST (MonitorDrawn, ListColumnRowHighlightAndAutoScroll)
{
  TabScope t;
  TabScope::Rows ({ Row (100, L"first.exe", true), Row (200, L"second.exe", true) });
  t.d.Frame (2);
  const auto first = t.d.Item ("MonitorProcessListColumn/first.exe");
  ASSERT_TRUE (first.has_value ());
  const ImU32 highlight = ImGui::ColorConvertFloat4ToU32 (NARO_ImGui_GetStyleColorVec4 (NARO_HighlightLineBg));
  auto painted = [&] (const ovtest::UiItem_s& row) {
    bool above = false, below = false;
    const float centre = row.centre ().y, reach = row.rect.GetHeight ();
    for (const ImDrawList* list : ImGui::GetDrawData ()->CmdLists)
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == highlight)
        {
          above = above || (v.pos.y < centre && v.pos.y > centre - reach);
          below = below || (v.pos.y > centre && v.pos.y < centre + reach);
        }
    return above && below;
  };
  EXPECT_FALSE (painted (*first)) << "nothing hovered yet";
  ASSERT_TRUE (t.d.Hover ("first.exe"));
  t.d.Frame ();
  EXPECT_TRUE (painted (*first));

  NARO_ImGui_AnyWindowFocused = true;   // auto-scroll follows only a focused launcher
  EXPECT_FALSE (NARO_ImGui_AutoScrollActive ());
  t.d.ClickAt (ImVec2 (first->rect.Min.x + 100.0f, first->rect.Max.y + 60.0f), ImGuiMouseButton_Middle);
  EXPECT_TRUE (NARO_ImGui_AutoScrollActive ());
  t.d.ClickAt (ImVec2 (first->rect.Min.x + 100.0f, first->rect.Max.y + 60.0f), ImGuiMouseButton_Left);
  EXPECT_FALSE (NARO_ImGui_AutoScrollActive ());
  NARO_ImGui_AnyWindowFocused = false;
}

// "End Process" reads the PID's image again: a PID that now names another program is left
// running and the window closes; the listed image is ended.
TEST (MonitorDrawn, EndProcessChecksTheImageAgain)
{
  ovtest::ControllerScope scope (L"monitor-end-drawn");
  NARO_InjectionContext& ctx = scope.Create ();
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d;
  d.SetBody ([&] { NARO_UI_Monitor_DrawConfirmWindows (ctx); });
  ovtest::Process helper;
  ASSERT_TRUE (helper.start (ovtest::Wide (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_game.exe", L""));
  const std::wstring image = NARO_Monitor_ReadImagePath (helper.pid ());
  ASSERT_FALSE (image.empty ());
  constexpr const char* kEnd = "Task Manager/End Process";

  struct case_s { const wchar_t* path; bool ends; };
  for (const case_s& c : { case_s { L"C:\\Elsewhere\\other.exe", false }, case_s { image.c_str (), true } })
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.path));
    monitored_process_s& target = NARO_Monitor_EndTaskTarget ();
    target      = monitored_process_s ();
    target.pid  = helper.pid ();
    target.name = L"fixture_game.exe";
    target.path = c.path;
    d.CaptureText (true);
    d.Frame (2);
    d.CaptureText (false);
    const size_t ask = d.Text ().find ("Do you want to end");
    ASSERT_NE (ask, std::string::npos) << d.Text ();
    EXPECT_EQ (d.Text ().find ("fixture_game.exe", ask), d.Text ().find_first_not_of (' ', ask + 18)) << d.Text ();
    ASSERT_TRUE (d.Click (kEnd));
    EXPECT_EQ (NARO_Monitor_EndTaskTarget ().pid, 0u) << "the window closes";
    d.Frame ();
    EXPECT_FALSE (d.Has (kEnd));
    EXPECT_EQ (helper.wait (c.ends ? std::chrono::milliseconds (10000) : std::chrono::milliseconds (300)), c.ends);
  }
}
