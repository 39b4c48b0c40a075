// The Monitor tab's rules, its process menu and the two confirmation windows' actions, and
// one headless frame of the tab.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/service_fixture.h>
#include <harness/ui_harness.h>
#include <tabs/monitor/naro_monitor_tab.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/ov_text.h>

#include <chrono>

namespace
{
  // Compares exactly, with no tolerance: an expected colour must come out of the same style lookup
  // or the same arithmetic as the tested one.
  bool SameColor (const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
}

TEST (MonitorTab, IntervalsColumnsAndTexts)
{
  // The last pair lies above the listed settings: 7 gives 500 ms like 3, so an out-of-range number
  // from the registry still yields an interval.
  const struct { int setting, ms; } intervals [] = { { 0, 0 }, { 1, 5000 }, { 2, 1000 }, { 3, 500 }, { 7, 500 } };
  for (const auto& c : intervals)
    EXPECT_EQ (NARO_Monitor_IntervalFor (c.setting), c.ms) << c.setting;

  // The limit is judged after scaling: 1400 at scale 2 is only 700 unscaled, below 750, hence one
  // column.
  EXPECT_FALSE (NARO_Monitor_UseTwoColumns (749.0f, 1.0f));
  EXPECT_TRUE  (NARO_Monitor_UseTwoColumns (750.0f, 1.0f));
  EXPECT_FALSE (NARO_Monitor_UseTwoColumns (1400.0f, 2.0f));

  // This path holds both a steamapps and an XboxGames folder, so it pins the order in which the
  // kinds are tried.
  EXPECT_STREQ (NARO_Monitor_TypeOf ("D:\\steamapps\\common\\XboxGames\\g.exe"), "Steam") << "Steam beats Xbox";
  EXPECT_STREQ (NARO_Monitor_TypeOf ("D:\\XboxGames\\g\\Content\\g.exe"), "Xbox");
  EXPECT_STREQ (NARO_Monitor_TypeOf ("C:\\Windows\\notepad.exe"), "Windows");

  // The lengths sit on both sides of the limit. EXPECT_EQ on the results compares pointers, not
  // characters: a long description is handed back as the string's own buffer, so the string has to
  // outlive the tip.
  const std::string long74 (74, 'x'), long73 (73, 'x');
  const std::string denied = "<access denied> ";
  EXPECT_EQ (NARO_Monitor_DescriptionTip (long74), long74.c_str ());
  EXPECT_EQ (NARO_Monitor_DescriptionTip (long73), nullptr);
  EXPECT_STREQ (NARO_Monitor_DescriptionTip (denied), "Davuvedar status cannot be determined due to a lack of permissions.");
  EXPECT_EQ (NARO_Monitor_DescriptionTip ("<suspended> "), nullptr);
  // 70 + 16 characters make 86, past the limit of 74, so the length rule wins over the explanation
  // for a denied status.
  const std::string longDenied = std::string (70, 'y') + denied;
  EXPECT_EQ (NARO_Monitor_DescriptionTip (longDenied), longDenied.c_str ()) << "a long one shows whole";
}

TEST (MonitorTab, StatusLooks)
{
  const ImVec4 base = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
  // Only the colour channels are halved; alpha stays, so the text gets darker and not more
  // transparent.
  const ImVec4 half (base.x * 0.5f, base.y * 0.5f, base.z * 0.5f, base.w);
  // Status 3 and 254 need the second value to be told apart: while it is true they differ in
  // colour and text, and once it is false both become the same warning. 255 has no look at all: a
  // null text and a zero colour.
  const struct { int status; bool running; ImVec4 color; const char* text; } cases [] = {
    { 1,   true,  NARO_ImGui_GetStyleColorVec4 (NARO_Success), "Active" },
    { 2,   false, NARO_ImGui_GetStyleColorVec4 (NARO_Info),    "Local" },
    { 3,   true,  base,                                         "Inert" },
    { 254, true,  half,                                         "Inert (potentially stuck)" },
    { 3,   false, NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "Stuck (end the process to eject Orvane)" },
    { 254, false, NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "Stuck (end the process to eject Orvane)" },
    { 255, true,  ImVec4 (0, 0, 0, 0),                          nullptr },
  };
  for (const auto& c : cases)
  {
    const naro_monitor_look_s look = NARO_Monitor_StatusLook (c.status, c.running);
    EXPECT_TRUE (SameColor (look.color, c.color)) << c.status << " " << c.running;
    if (c.text == nullptr)
      EXPECT_EQ (look.text, nullptr);
    else
      EXPECT_STREQ (look.text, c.text);
  }
}

TEST (MonitorTab, HeaderClicks)
{
  // PID twice: ascending, then descending; Status again writes nothing.
  const struct { int clicked, column; bool ascending; int toColumn; bool toAscending, writeColumn, writeAscending; } cases [] = {
    { 1, 0, true,  1, true,  true,  true  },
    { 1, 1, true,  1, false, false, true  },
    { 1, 1, false, 1, true,  false, true  },
    { 0, 0, true,  0, true,  false, false },
    { 0, 4, false, 0, true,  true,  true  },
    { 4, 1, false, 4, true,  true,  true  },
  };
  // A newly clicked column starts ascending whatever the old direction was, and both values are
  // written. The same column flips, and only the direction is written because the column is
  // unchanged. Column 0 stays ascending: from (4, descending) it goes to (0, ascending).
  for (const auto& c : cases)
  {
    const naro_monitor_sort_s r = NARO_Monitor_SortClick (c.clicked, c.column, c.ascending);
    EXPECT_EQ (r.column, c.toColumn);
    EXPECT_EQ (r.ascending, c.toAscending);
    EXPECT_EQ (r.writeColumn, c.writeColumn);
    EXPECT_EQ (r.writeAscending, c.writeAscending) << c.clicked << " " << c.column << " " << c.ascending;
  }
}

TEST (MonitorTab, ProcessMenuEntries)
{
  // Both forms of the path come from one literal, so the wide and the UTF-8 one cannot disagree,
  // whichever of them the tested function reads.
  auto record = [] (const char* path, int listState) {
    monitored_process_s r;
    r.pathUTF8 = path;
    r.path = OV_UTF8ToWide (path);
    r.listState = listState;
    return r;
  };
  // The list state decides which entries make sense: 1 offers both lists and no reset, 2 drops the
  // whitelist entry, 0 drops the blacklist entry, and the latter two offer the reset. An empty
  // path switches everything off, even with state 1.
  const struct { const char* path; int listState; bool actions, white, black, reset; } cases [] = {
    { "",                 1, false, false, false, false },   // only "End task"
    { "C:\\g\\a.exe",     1, true,  true,  true,  false },
    { "C:\\g\\a.exe",     2, true,  false, true,  true  },
    { "C:\\g\\a.exe",     0, true,  false, false, true  },
  };
  for (const auto& c : cases)
  {
    const naro_monitor_menu_s m = NARO_Monitor_MenuEntries (record (c.path, c.listState));
    EXPECT_EQ (m.actions, c.actions);
    EXPECT_EQ (m.whitelist, c.white);
    EXPECT_EQ (m.blacklist, c.black);
    EXPECT_EQ (m.reset, c.reset) << c.path << " " << c.listState;
  }

  ovtest::ControllerScope scope (L"monitor-menu");
  NARO_InjectionContext& ctx = scope.Create ();
  NARO_Monitor_Blacklist (ctx, record ("C:\\InvalidPath\\a.exe", 1));
  // Has to be checked before the next call, while the list is still empty; afterwards it holds the
  // pattern for Foo.
  EXPECT_STREQ (ctx.blacklist, "") << "an InvalidPath is never blacklisted";
  NARO_Monitor_Blacklist (ctx, record ("C:\\Games\\Foo\\a.exe", 1));
  EXPECT_TRUE (ctx.TestUserList ("C:\\Games\\Foo\\a.exe", false));
}

TEST (MonitorTab, ResetWindow)
{
  ovtest::ControllerScope scope (L"monitor-reset");
  NARO_InjectionContext& ctx = scope.Create ();
  monitored_process_s r;
  r.path = L"C:\\Program Files (x86)\\Steam\\SteamApps\\common\\Foo\\foo.exe";
  r.pathUTF8 = OV_WideToUTF8 (r.path);
  r.listState = 2;

  // Only a built-in pattern matches: none of the user's, the built-in named.
  NARO_Monitor_OpenReset (ctx, r);
  // A reference to the one state that the window, OpenReset and RemoveMatches share, so the checks
  // below see each later change without fetching it again.
  monitor_list_reset_s& state = NARO_Monitor_ListReset ();
  EXPECT_EQ (state.subject, "foo.exe");
  EXPECT_TRUE (state.whitelistMatches.empty () && state.blacklistMatches.empty ());
  ASSERT_TRUE (state.builtInWhitelist.has_value ());
  EXPECT_EQ (*state.builtInWhitelist, "SteamApps");

  // User patterns: a failed save keeps the window with what is left.
  ASSERT_TRUE (ctx._SaveUserList (true, "Foo\\\\foo"));
  // The patterns hold an escaped backslash: the text common\\Foo, with two of them, matches
  // common\Foo in the path.
  ASSERT_TRUE (ctx._SaveUserList (false, "common\\\\Foo"));
  NARO_Monitor_OpenReset (ctx, r);
  ASSERT_EQ (state.whitelistMatches.size (), 1u);
  ASSERT_EQ (state.blacklistMatches.size (), 1u);
  const std::wstring black = scope.data + L"\\Global\\blacklist.ini";
  // Share mode 0 keeps everyone else from opening the file while this handle lives, so saving the
  // blacklist fails. The whitelist is not held and can be saved.
  HANDLE held = CreateFileW (black.c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE (NARO_Monitor_RemoveMatches (ctx));
  // Must be closed before the second RemoveMatches, which needs to write this file.
  CloseHandle (held);
  EXPECT_TRUE (state.saveFailed);
  EXPECT_EQ (state.subject, "foo.exe") << "the window stays";
  // The whitelist part went through and its match is dropped, so the retry has only the blacklist
  // match left to remove.
  EXPECT_TRUE (state.whitelistMatches.empty ());
  EXPECT_EQ (state.blacklistMatches.size (), 1u);
  EXPECT_TRUE (NARO_Monitor_RemoveMatches (ctx));
  EXPECT_TRUE (state.subject.empty ()) << "closed";
  EXPECT_FALSE (ctx.TestUserList (OV_WideToUTF8 (r.path), false));
}

TEST (MonitorTab, EndProcessChecksTheImageAgain)
{
  ovtest::Process helper;
  ASSERT_TRUE (helper.start (ovtest::Wide (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_game.exe", L""));
  // Read with the monitor's own function instead of reusing the start path, so that the later
  // comparison sees the same spelling.
  const std::wstring image = NARO_Monitor_ReadImagePath (helper.pid ());
  ASSERT_FALSE (image.empty ());

  // The PID now names another image than the one listed: nothing ends.
  ovtest::LogCapture log;
  monitored_process_s& target = NARO_Monitor_EndTaskTarget ();
  target.pid  = helper.pid ();
  target.name = L"other.exe";
  target.path = L"C:\\Elsewhere\\other.exe";
  NARO_Monitor_EndTask ();
  // Since each call clears the PID, it has to be set again before the next one.
  EXPECT_EQ (target.pid, 0u) << "the target is cleared";
  // False means the wait ran out: the helper is still alive after 200 ms.
  EXPECT_FALSE (helper.wait (std::chrono::milliseconds (200)));
  EXPECT_TRUE (log.has ("Not ending process"));

  // The same image: ended.
  target.pid  = helper.pid ();
  // The name is not corrected along with the path, and the process ends all the same: it is the
  // image path that has to agree.
  target.path = image;
  NARO_Monitor_EndTask ();
  EXPECT_TRUE (helper.wait (std::chrono::seconds (10)));

  // A process that has already ended: the window closes and nothing else happens.
  target.pid = helper.pid ();
  NARO_Monitor_EndTask ();
  EXPECT_EQ (target.pid, 0u);
}
