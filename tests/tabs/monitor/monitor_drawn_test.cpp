// The Monitor tab's "Reset Whitelist / Blacklist" window driven as a user drives it.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <harness/ui_driver.h>
#include <tabs/monitor/naro_monitor_tab.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/ov_text.h>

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
