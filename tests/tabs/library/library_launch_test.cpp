// LaunchGame: the missing-executable popup, the framework decision and what it does to
// the service, instant play, booking, minimising and the deferred re-sort.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <harness/ui_harness.h>
#include <harness/launcher/file_detection_support.h>
#include <harness/launcher/games_test_support.h>
#include <utility/injection/naro_injection.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/ov_text.h>

using namespace libtest;

namespace
{
  // Filled by _RecordShow and kept at namespace scope because a plain function pointer can't
  // capture the fixture; SetUp empties it for each test.
  std::vector<int> s_shown;
  BOOL WINAPI _RecordShow (HWND, int command) { s_shown.push_back (command); return TRUE; }

  // Each host launch, and whether the game's executable was on the blacklist by then.
  std::wstring      s_gamePath;
  // One entry per host launch, in launch order, so index 0 tells what the list held when the first
  // launch was made.
  std::vector<bool> s_blacklistedAtLaunch;
  // Samples the blacklist before forwarding to the shared recorder. Checking the list after
  // LaunchGame returns would only show that the entry was added, not that it was there before the
  // host started.
  BOOL WINAPI _RecordHostLaunch (SHELLEXECUTEINFOW* sei)
  {
    s_blacklistedAtLaunch.push_back (
      NARO_InjectionContext::GetInstance ().TestUserList (OV_WideToUTF8 (s_gamePath), false));
    return ovtest::RecordShellExecute (sei);
  }

  // Gives each test one launchable record, a pending launch request for it, and recorders in place
  // of the host launch and window calls. The defaults describe an allowed game with a stopped
  // service, so a test sets only what differs and then calls LaunchGame.
  class LibraryLaunch : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ASSERT_TRUE (hkcu.ok ());
      record = MakeRecord (21, "Launch Target");
      auto& option = record->launch_configs [0];
      option.id              = 0;
      option.executable      = L"game.exe";
      // An absolute path to an executable from the build's fixtures, so the missing-executable
      // check passes unless a test replaces the path.
      option.executable_path = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe";
      option.blacklisted     = 0;
      option.service_default = 0;
      option.elevated        = 0;
      option.ignore_blacklist = 0;
      scope = std::make_unique<ListScope> (std::vector<std::shared_ptr<TestRecord>> { record });
      // Points into the record's own launch_configs, so later edits through Option () are seen by
      // the launch, and the record has to outlive the request's use.
      NARO_LaunchRequest.config    = &record->launch_configs [0];
      NARO_LaunchRequest.requested = true;
      lists = std::make_unique<ovtest::BlacklistScope> (listFolder.path ());
      ovtest::ServiceRecord::Get ().Clear ();
      ovtest::InstallServiceRecorders ();
      // Set after InstallServiceRecorders so that this wrapper is the hook in effect; it passes
      // each call on, so Asked and AnyHostLaunch still see every launch.
      NARO_Util_SetShellExecuteEx (_RecordHostLaunch);
      s_gamePath = option.executable_path;
      s_blacklistedAtLaunch.clear ();
      NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
      // The starting state is service files present and service not running. Tests that expect a
      // "Stop" set bCurrentState to true first.
      ctx.bHasServlet   = true;
      ctx.bCurrentState = false;
      s_shown.clear ();
      NARO_Launch_SetOps ({ _RecordShow });
      NARO_ImGui_InfoMessages.clear ();
      ui = std::make_unique<ovtest::UiHarness> ();
      // The frame stays open for the whole test body, so LaunchGame and the hover test run inside
      // a frame with a valid frame count; TearDown closes it with Render.
      ImGui::NewFrame ();
    }
    void TearDown (void) override
    {
      // Ends the frame opened in SetUp before the harness that holds it is destroyed.
      ImGui::Render ();
      ui.reset ();
      NARO_Launch_SetOps ({ });
      NARO_RegistrySettings::GetInstance ().bMinimizeOnGameLaunch = false;
      NARO_RegistrySettings::GetInstance ().bSuppressServiceNotification = false;
      NARO_InjectionContext::GetInstance ().bCurrentState = false;
      ovtest::RemoveServiceRecorders ();
      lists.reset ();
      scope.reset ();
    }
    app_record_s::launch_config_s& Option (void) { return record->launch_configs [0]; }
    // The hosts were asked to "Start" or "Stop" (verb OPEN, or RUNAS for an elevated start).
    static bool Asked (const std::wstring& parameters, const std::wstring& verb = L"OPEN")
    {
      // rfind with position 0 can match only at the start, so this is a prefix test: L"Stop"
      // accepts any parameters beginning with it, and arguments after it don't matter. The verb
      // must match exactly.
      for (const ovtest::HostLaunch& l : ovtest::ServiceRecord::Get ().launches)
        if (l.verb == verb && l.parameters.rfind (parameters, 0) == 0)
          return true;
      return false;
    }
    static bool AnyHostLaunch (void) { return ! ovtest::ServiceRecord::Get ().launches.empty (); }
    bool Blacklisted (void) { return NARO_InjectionContext::GetInstance ().TestUserList (OV_WideToUTF8 (Option ().executable_path), false); }

    gamestest::ScratchHKCU hkcu;
    // Declared before lists, so the folder is still there when the scope that uses it goes, even
    // if TearDown is not what resets it.
    ovtest::TempDir listFolder { L"launch-lists" };
    std::unique_ptr<ovtest::BlacklistScope> lists;
    std::shared_ptr<TestRecord> record;
    std::unique_ptr<ListScope>  scope;
    std::unique_ptr<ovtest::UiHarness> ui;
  };
}

TEST_F (LibraryLaunch, AMissingExecutableShowsThePopupOnlyWhereTheRecordNeedsOne)
{
  Option ().executable_path = L"C:\\nowhere\\missing.exe";
  LaunchGame (record.get ());
  EXPECT_EQ (record->launches, 0);
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
  EXPECT_EQ (NARO_ImGui_InfoMessages [0].first, "Missing executable");
  EXPECT_NE (NARO_ImGui_InfoMessages [0].second.find ("missing executable:\n\nC:\\nowhere\\missing.exe"), std::string::npos);
  EXPECT_EQ (record->metadata.Uses, 0) << "nothing booked";

  // The same record and the same missing path are launched again, so the count going from 0 to 1
  // comes from this flag alone.
  record->requiresExe = false;
  LaunchGame (record.get ());
  EXPECT_EQ (record->launches, 1) << "a store that launches through its client";
}

TEST_F (LibraryLaunch, AnAllowedGameStartsTheServiceAndIsBooked)
{
  LaunchGame (record.get ());
  ASSERT_EQ (record->launches, 1);
  EXPECT_TRUE (record->lastLaunch.with_service);
  EXPECT_FALSE (record->lastLaunch.local_injection);
  EXPECT_EQ (record->lastLaunch.config, &Option ());
  EXPECT_TRUE (Asked (L"Start"));
  EXPECT_EQ (record->whitelisted, 1);
  EXPECT_EQ (record->metadata.Uses, 1);
  EXPECT_FALSE (record->metadata.Used.empty ());
  EXPECT_FALSE (record->metadata.used_text.empty ());
}

TEST_F (LibraryLaunch, WithoutTheFrameworkARunningServiceIsStopped)
{
  // A running service makes the stop observable.
  NARO_InjectionContext::GetInstance ().bCurrentState = true;
  NARO_LaunchRequest.withoutFramework = true;
  LaunchGame (record.get ());
  EXPECT_FALSE (record->lastLaunch.with_service);
  EXPECT_TRUE (Asked (L"Stop"));
}

TEST_F (LibraryLaunch, ABlacklistedGameStopsTheRunningServiceAndAddsNothing)
{
  NARO_InjectionContext::GetInstance ().bCurrentState = true;
  Option ().blacklisted = 1;
  LaunchGame (record.get ());
  EXPECT_FALSE (record->lastLaunch.with_service);
  EXPECT_TRUE (Asked (L"Stop"));
  // The option's blacklisted flag and the user list are separate: a launch denied by the flag must
  // not write the executable into the list.
  EXPECT_FALSE (Blacklisted ());
}

TEST_F (LibraryLaunch, IgnoreBlacklistOnADeniedGameBlacklistsItAndStartsTheService)
{
  Option ().blacklisted      = 1;
  Option ().ignore_blacklist = 1;
  // Elevation changes the verb of the start request from OPEN to RUNAS, which is why Asked is
  // given the verb below.
  Option ().elevated         = 1;
  LaunchGame (record.get ());
  EXPECT_TRUE (record->lastLaunch.with_service);
  EXPECT_TRUE (Asked (L"Start", L"RUNAS")) << "started elevated";
  // Guards the index on the next line: without a host launch the vector is empty.
  ASSERT_FALSE (s_blacklistedAtLaunch.empty ());
  EXPECT_TRUE (s_blacklistedAtLaunch [0]) << "blacklisted first, then started";
  EXPECT_EQ (record->whitelisted, 0);
}

TEST_F (LibraryLaunch, AntiCheatWithoutAChoiceLaunchesWithoutTheFramework)
{
  fdtest::ServiceScope detection (true);
  ovtest::TempDir game (L"ac-game");
  fdtest::MakeFile (game / L"EasyAntiCheat_x64.dll");
  (void) detection.service ().Request (game.path (), true);
  // The scan must be finished before the launch, since the test covers a known result rather than
  // a launch that waits for one.
  ASSERT_EQ (fdtest::WaitDone (detection.service (), game.path ())->status, NARO_FileDetection::StatusDone);
  Option ().install_dir     = game.path ();
  Option ().service_default = 1;
  NARO_InjectionContext::GetInstance ().bCurrentState = true;
  LaunchGame (record.get ());
  ASSERT_EQ (record->launches, 1) << "the finished scan does not hold the launch";
  EXPECT_FALSE (record->lastLaunch.with_service);
  EXPECT_TRUE (Asked (L"Stop"));
  EXPECT_FALSE (Blacklisted ());
}

TEST_F (LibraryLaunch, ALocalInstallNeverTouchesTheServiceAndPassesTheFramework)
{
  // With the service running, either a start or a stop request would show up as a host launch, so
  // the empty record below rules out both.
  NARO_InjectionContext::GetInstance ().bCurrentState = true;
  Option ().injection.type = 2;
  LaunchGame (record.get ());
  EXPECT_TRUE (record->lastLaunch.with_service);
  EXPECT_TRUE (record->lastLaunch.local_injection);
  EXPECT_FALSE (AnyHostLaunch ());
}

TEST_F (LibraryLaunch, MissingServiceFilesLaunchAnyway)
{
  NARO_InjectionContext::GetInstance ().bHasServlet = false;
  // Has to exist before LaunchGame runs in order to catch the message it logs.
  gamestest::CapturedLog log;
  LaunchGame (record.get ());
  EXPECT_EQ (record->launches, 1);
  EXPECT_FALSE (AnyHostLaunch ());
  EXPECT_TRUE (log.contains ("missing critical files"));
}

TEST_F (LibraryLaunch, InstantPlayIsSetByTheRecordsResolution)
{
  // The record's answer should reach both the launch arguments and the shared request, hence the
  // two checks.
  record->instantAnswer = true;
  LaunchGame (record.get ());
  EXPECT_TRUE (record->lastLaunch.instant);
  EXPECT_TRUE (NARO_LaunchRequest.instant);
}

TEST_F (LibraryLaunch, MinimiseOnlyWithoutTheFrameworkAndSuppressTheNotificationWithIt)
{
  NARO_RegistrySettings::GetInstance ().bMinimizeOnGameLaunch = true;
  HWND saved = NARO_ImGui_hWnd;
  // A real window handle is needed, but _RecordShow only notes the command, so the desktop itself
  // is not touched.
  NARO_ImGui_hWnd = GetDesktopWindow ();
  LaunchGame (record.get ());
  EXPECT_TRUE (s_shown.empty ()) << "with the framework the window stays";
  EXPECT_TRUE (NARO_RegistrySettings::GetInstance ().bSuppressServiceNotification);

  NARO_LaunchRequest.withoutFramework = true;
  LaunchGame (record.get ());
  // The first launch added nothing, so the vector holds exactly the one command of this second
  // launch.
  EXPECT_EQ (s_shown, std::vector<int> { SW_SHOWMINNOACTIVE });
  NARO_ImGui_hWnd = saved;
}

TEST_F (LibraryLaunch, TheSortWaitsWhileTheGameIsUnderThePointer)
{
  // Stamps the hover with the current frame, N. The sort is held back when asked at N and runs
  // when asked at N + 2, where the stamp is two frames old; pending is then cleared and the list
  // is marked as changed.
  NARO_Lib_LastHovered = { ImGui::GetFrameCount (), Key (*record) };
  LaunchGame (record.get ());
  EXPECT_TRUE (NARO_Lib_DeferredSort.pending);
  EXPECT_FALSE (NARO_Lib_RunDeferredSort (ImGui::GetFrameCount ())) << "still hovered";
  EXPECT_TRUE (NARO_Lib_RunDeferredSort (ImGui::GetFrameCount () + 2)) << "the hover record is older than a frame";
  EXPECT_FALSE (NARO_Lib_DeferredSort.pending);
  EXPECT_TRUE (NARO_Lib_GetListFocusTarget ().listChanged);
}
