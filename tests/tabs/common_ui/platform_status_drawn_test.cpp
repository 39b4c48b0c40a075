// The status panel and the component box drawn through the UI driver: the process table
// refreshed once a second (past 2^31 ms and across the 32-bit wrap too, never while a
// button is held over the focused window), the store client lines, the controller slots,
// the versions and the update button.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/ui_driver.h>
#include <tabs/common_ui/naro_component_status.h>
#include <tabs/common_ui/naro_platform_status.h>
#include <utility/injection/naro_injection.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/updater/naro_updater.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

TEST (PlatformStatusDrawn, OneSnapshotASecondAboveBit31AndAcrossTheWrap)
{
  for (const uint32_t start : { 0x80000010u, 0xFFFFFC00u })
  {
    SCOPED_TRACE (testing::Message () << std::hex << start);
    ovtest::UiDriver d;
    d.SetTabBody ([] { NARO_UI_DrawPlatformStatus (); });
    naro_status_state_s& state = NARO_Status_State ();
    state.nextRefresh = 0;
    d.SetNow (start - ovtest::UiDriver::FrameMs);

    // The frames at which a snapshot was taken (the next refresh time moved).
    std::vector<uint32_t> taken;
    uint32_t next = state.nextRefresh;
    while (taken.size () < 3 && static_cast<int32_t> (d.Now () - start) < 2500)
    {
      d.Frame ();
      if (state.nextRefresh != next)
      {
        taken.push_back (d.Now ());
        next = state.nextRefresh;
      }
    }
    ASSERT_EQ (taken.size (), 3u);
    EXPECT_EQ (taken [0], start) << "the first frame takes one";
    EXPECT_GE (static_cast<uint32_t> (taken [1] - taken [0]), 1000u);
    EXPECT_LT (static_cast<uint32_t> (taken [1] - taken [0]), 1000u + ovtest::UiDriver::FrameMs);
    EXPECT_GE (static_cast<uint32_t> (taken [2] - taken [1]), 1000u);
    EXPECT_LT (static_cast<uint32_t> (taken [2] - taken [1]), 1000u + ovtest::UiDriver::FrameMs);
  }
}

// No snapshot while a mouse button is held over the focused main window: the refresh waits
// for the release.  A button held while the window has no focus does not hold it.
TEST (PlatformStatusDrawn, NoSnapshotWhileAButtonIsHeldOverTheFocusedWindow)
{
  const HWND main = reinterpret_cast<HWND> (static_cast<INT_PTR> (0x4711));
  const HWND keepMain = NARO_ImGui_hWnd;
  struct case_s { HWND focused; ImGuiMouseButton button; bool held; };
  const case_s cases [] = {
    { main,    ImGuiMouseButton_Left,   true },
    { main,    ImGuiMouseButton_Middle, true },
    { nullptr, ImGuiMouseButton_Left,   false },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (testing::Message () << c.button << (c.focused != nullptr ? " focused" : " not focused"));
    ovtest::UiDriver d;
    d.SetTabBody ([] { NARO_UI_DrawPlatformStatus (); });
    NARO_ImGui_hWnd = main;
    NARO_ImGui_FocusedHwnd = c.focused;
    naro_status_state_s& state = NARO_Status_State ();
    d.MoveMouse (ImVec2 (300, 300));
    ImGui::GetIO ().AddMouseButtonEvent (c.button, true);
    d.Frame ();
    state.nextRefresh = 0;
    d.Wait (1500);
    EXPECT_EQ (state.nextRefresh == 0, c.held) << "refreshed while the button was down";
    ImGui::GetIO ().AddMouseButtonEvent (c.button, false);
    d.Frame (2);
    EXPECT_NE (state.nextRefresh, 0u) << "refreshed after the release";
  }
  NARO_ImGui_hWnd = keepMain;
  NARO_ImGui_FocusedHwnd = nullptr;
}

// A running steam.exe is shown ("Steam is running." or, elevated as every process under
// Wine is, "Steam is running as an administrator!"); a program named STEAM.EXE is not Steam.
TEST (PlatformStatusDrawn, SteamLineFollowsTheExactExecutableName)
{
  ovtest::TempDir dir (L"status-drawn");
  const std::wstring child = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe";
  const std::wstring upper = dir / L"UP";
  ASSERT_TRUE (CreateDirectoryW (upper.c_str (), nullptr));
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_UI_DrawPlatformStatus (); });
  auto shown = [&d] (uint32_t ms) {
    d.CaptureText (true);
    d.Wait (ms);
    d.CaptureText (false);
    return d.Text ().find ("Steam is running") != std::string::npos;
  };

  const std::wstring upperExe = upper + L"\\STEAM.EXE";
  ovtest::Process wrongCase;
  ASSERT_TRUE (ovtest::CopyFileTo (child, upperExe));
  ASSERT_TRUE (wrongCase.start (upperExe, L"\"" + upperExe + L".txt\" 0 20000"));
  // Two refreshes after the start: the snapshot has seen it by then.
  ASSERT_TRUE (ovtest::WaitUntil ([] {
    std::vector<naro_seen_process_s> seen;
    NARO_Status_TakeSnapshot (seen);
    for (const naro_seen_process_s& p : seen)
      if (p.exe == L"STEAM.EXE")
        return true;
    return false;
  }, 10s));
  EXPECT_FALSE (shown (2100)) << d.Text ();

  const std::wstring exe = dir / L"steam.exe";
  ovtest::Process steam;
  ASSERT_TRUE (ovtest::CopyFileTo (child, exe));
  ASSERT_TRUE (steam.start (exe, L"\"" + exe + L".txt\" 0 20000"));
  bool seen = false;
  for (int i = 0; i < 10 && ! seen; ++i)
    seen = shown (1100);
  EXPECT_TRUE (seen) << d.Text ();
  steam.kill ();
  wrongCase.kill ();
}

// The controller slots: four icons while controller support is on, "Disabled" while off.
TEST (PlatformStatusDrawn, ControllerSupportOffReadsDisabled)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool keep = s.bEnableControllersInApps;
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_UI_DrawPlatformStatus (); });
  for (const bool on : { false, true })
  {
    SCOPED_TRACE (on);
    s.bEnableControllersInApps = on;
    d.CaptureText (true);
    d.Frame ();
    d.CaptureText (false);
    const std::string text = d.Text ();
    const size_t line = text.find ("Connected XInput gamepads:");
    ASSERT_NE (line, std::string::npos) << text;
    EXPECT_EQ (text.find ("Disabled", line) != std::string::npos, ! on) << text;
  }
  s.bEnableControllersInApps = keep;
}

namespace
{
  struct VersionsScope
  {
    NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
    std::shared_ptr<const naro_ov_versions_s> saved = ctx.GetVersions ();
    uint32_t savedStatus = NARO_Updater::GetInstance ().current->status;

    VersionsScope (const char* v32, const char* v64)
    {
      auto v = std::make_shared<naro_ov_versions_s> ();
      v->dll32_utf8 = v32;
      v->dll64_utf8 = v64;
      ctx._PublishVersions (v);
    }
    ~VersionsScope (void)
    {
      ctx._PublishVersions (saved);
      NARO_Updater::GetInstance ().current->status = savedStatus;
      NARO_UpdaterWindowRequest = 0;
    }
  };
}

// A DLL that is not installed shows a bare "v" in its row; an installed one its version.
TEST (ComponentBoxDrawn, MissingDllShowsABareV)
{
  VersionsScope versions ("", "5.9.2.1");
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_UI_DrawComponentVersions (); });
  d.CaptureText (true);
  d.Frame (2);
  d.CaptureText (false);
  const std::string text = d.Text ();
  EXPECT_NE (text.find ("v 5.9.2.1"), std::string::npos) << text;
  // The 32-bit row: a "v" followed by nothing before the 64-bit row's "v".
  const size_t first = text.find ('v', text.find ("Ruziruro (NARO)") + 15);
  ASSERT_NE (first, std::string::npos) << text;
  const size_t next = text.find_first_not_of (" \r\n", first + 1);
  ASSERT_NE (next, std::string::npos) << text;
  EXPECT_EQ (text.compare (next, 9, "v 5.9.2.1"), 0) << text;
}

// The update button is there only with an offer (0x01): "Update", or "Rollback" with 0x04;
// 0x04 alone offers nothing.  A press asks for the updater window.
TEST (ComponentBoxDrawn, UpdateOrRollbackOnlyWithAnOffer)
{
  VersionsScope versions ("5.9.2.1", "5.9.2.1");
  NARO_ImGui_UIScale = 1.0f;
  constexpr const char* kUpdate   = "\xef\x82\xad Update";
  constexpr const char* kRollback = "\xef\x82\xad Rollback";
  struct case_s { uint32_t status; const char* button; };
  const case_s cases [] = {
    { 0x00, nullptr }, { 0x04, nullptr }, { 0x01, kUpdate }, { 0x05, kRollback }, { 0x03, kUpdate },
  };
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_UI_DrawComponentVersions (); });
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.status);
    NARO_Updater::GetInstance ().current->status = c.status;
    NARO_UpdaterWindowRequest = 0;
    d.Frame ();
    EXPECT_EQ (d.Has (kUpdate), c.button == kUpdate);
    EXPECT_EQ (d.Has (kRollback), c.button == kRollback);
    if (c.button == nullptr)
      continue;
    const auto button = d.Item (c.button);
    ASSERT_TRUE (button.has_value ());
    EXPECT_GE (button->rect.GetWidth (), 150.0f * NARO_ImGui_UIScale - 0.5f);
    EXPECT_NEAR (button->rect.GetHeight (), 30.0f * NARO_ImGui_UIScale, 0.5f);
    ASSERT_TRUE (d.Click (c.button));
    EXPECT_EQ (NARO_UpdaterWindowRequest, 1);
  }
}
