// Launch resolution of one executable, the start-service hotkey and the module test.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/service_fixture.h>
#include <utility/games/naro_launch_behaviors.h>
#include <utility/ov_utility/ov_text.h>

#include <chrono>

using namespace std::chrono_literals;
using ovtest::ServiceRecord;

namespace
{
  const std::wstring GameExe (void) { return ovtest::Wide (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_game.exe"; }

  // The fixture game started from a copy named `name` in folder, optionally with a library
  // loaded; its window once shown.
  struct Game
  {
    ovtest::Process p;
    HWND window = nullptr;
    std::wstring path;
    // The copy matters because the code under test judges a game by its path and file name. The
    // constructor uses EXPECT throughout, as the ASSERT macros cannot return from a constructor.
    // After a failure it goes on, and window may be null.
    Game (const std::wstring& folder, const std::wstring& name, const std::wstring& library = L"")
      : path (folder + L"\\" + name)
    {
      CreateDirectoryW (folder.c_str (), nullptr);
      EXPECT_TRUE (CopyFileW (GameExe ().c_str (), path.c_str (), FALSE));
      EXPECT_TRUE (p.start (path, library));
      // Tests hand this window over as the foreground window, so it has to exist before the
      // constructor returns.
      window = ovtest::WaitForWindow (L"NARO_FixtureGame", p.pid (), 20s);
      EXPECT_NE (window, nullptr);
      if (!library.empty ())
      {
        // The library is loaded by the new process in its own time, so the constructor waits until
        // the module test reports it; otherwise a test could still see the game without it.
        EXPECT_TRUE (ovtest::WaitUntil ([&] { return NARO_InjectionContext::_IsDllLoadedInProcess (p.pid ()) == 1; }, 20s));
      }
    }
  };
}

TEST (InjectionLaunch, ResolveServiceFor)
{
  ovtest::ControllerScope scope (L"resolve");
  NARO_InjectionContext& ctx = scope.Create ();
  const std::wstring folder = scope.dir / L"Game";
  CreateDirectoryW (folder.c_str (), nullptr);
  struct Case
  {
    const char* why;
    std::wstring exe, appId;
    const char* marker;   // marker file beside the executable, or null
    int32_t ignoreBlacklist;
    bool disabled, ignore, use;
    int32_t elevated, removeTxt;
    const char* line;
  };
  // A marker belongs to one executable, as its last part repeats the file name without .exe. A
  // deny marker sets disabled, and with it useService becomes false, unless the blacklist is
  // ignored: row one still uses the service. For steam_appid.txt the name is matched without
  // regard to case, but a real app id decides before the name: "0" counts as none, while "220"
  // keeps sora_1st.exe from matching.
  const Case cases [] = {
    { "deny marker, blacklist 1", L"deny.exe", L"", "Orvane.deny.deny", 1, true, true, true, 0, 0,
      "Launch behaviors: auto-stop 0, service 3, elevation 0, steam_appid.txt 0, blacklist 1" },
    { "deny marker alone", L"deny2.exe", L"", "Orvane.deny.deny2", 0, true, false, false, 0, 0, nullptr },
    { "admin marker", L"admin.exe", L"", "Orvane.admin.admin", 0, false, false, true, 1, 0,
      "Launch behaviors: auto-stop 0, service 0, elevation 2, steam_appid.txt 0, blacklist 0" },
    { "known crash by name", L"SORA_1st.exe", L"", nullptr, 0, false, false, true, 0, 1, nullptr },
    { "known crash by name, app id 0", L"sora_1st.exe", L"0", nullptr, 0, false, false, true, 0, 1, nullptr },
    { "known crash by app id", L"other.exe", L"3375780", nullptr, 0, false, false, true, 0, 1, nullptr },
    { "another app id wins over the name", L"sora_1st.exe", L"220", nullptr, 0, false, false, true, 0, 0, nullptr },
  };
  for (const Case& c : cases)
  {
    // A fresh capture for each row, so that the check for the crash line below cannot find one
    // logged for an earlier row.
    ovtest::LogCapture log;
    const std::wstring exe = folder + L"\\" + c.exe;
    if (c.marker != nullptr)
      ovtest::WriteFileText (folder + L"\\" + OV_UTF8ToWide (c.marker), "x");
    NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_IgnoreBlacklistMask, NARO_LaunchBehavior_IgnoreBlacklistShift, c.ignoreBlacklist);
    const NARO_InjectionContext::resolved_behaviors_s r = ctx.ResolveServiceFor (exe, c.appId);
    // The setting is stored under the executable's path and is put back to 0 as soon as the result
    // is taken, so that no row leaves its value behind for another one.
    NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_IgnoreBlacklistMask, NARO_LaunchBehavior_IgnoreBlacklistShift, 0);
    EXPECT_EQ (r.disabled, c.disabled) << c.why;
    EXPECT_EQ (r.ignoreBlacklist, c.ignore) << c.why;
    EXPECT_EQ (r.useService, c.use) << c.why;
    EXPECT_EQ (r.elevated, c.elevated) << c.why;
    EXPECT_EQ (r.removeSteamAppIdTxt, c.removeTxt) << c.why;
    // Checked in both directions: the line must appear when the file is to be removed and must be
    // absent otherwise.
    EXPECT_EQ (log.has ("The game is known to crash if steam_appid.txt is present"), c.removeTxt == 1) << c.why;
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line)) << c.why;
    }
  }

  // The blacklist alone.
  ASSERT_TRUE (ctx.AddUserListPattern ("listed\\.exe", false));
  // The pattern is a regular expression, hence the escaped dot. This executable has no marker and
  // no stored setting, so the list entry alone must turn the service off.
  const NARO_InjectionContext::resolved_behaviors_s r = ctx.ResolveServiceFor (folder + L"\\listed.exe", L"");
  EXPECT_TRUE (r.blacklisted);
  EXPECT_FALSE (r.useService);
}

TEST (InjectionHotkey, RefusalsStillStartTheService)
{
  ovtest::ControllerScope scope (L"hotkey-refuse");
  scope.InstallService ();
  NARO_InjectionContext& ctx = scope.Create ();
  // A window of the test process itself: its process id is our own, which is how the hotkey can
  // recognize the launcher.
  HWND own = CreateWindowW (L"STATIC", L"launcher", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // This is the fixture game under another name, so the file name alone makes it a store client.
  Game steam (scope.dir / L"Steam", L"steam.exe");
  struct Case { const char* why; HWND window; std::string line; };
  const Case cases [] = {
    { "no foreground window", nullptr,
      "The process of the foreground window (unknown) was not whitelisted, as there is no foreground window, or it is the desktop." },
    { "the desktop", GetDesktopWindow (), "was not whitelisted, as there is no foreground window, or it is the desktop." },
    { "the launcher", own, "was not whitelisted, as it is NARO." },
    { "a store client", steam.window, "(" + OV_WideToUTF8 (steam.path) + ") was not whitelisted, as it is a store client or launcher." },
  };
  for (const Case& c : cases)
  {
    ovtest::LogCapture log;
    ServiceRecord::Get ().launches.clear ();
    ServiceRecord::Get ().foreground = c.window;
    // The start in the row before left the state changing, and in such a state the hotkey does
    // nothing, as shown at the end of this test. Without this reset only the first row would
    // launch anything.
    ctx.runState = NARO_InjectionContext::Stopped;
    ctx.StartServiceForForeground ();
    EXPECT_TRUE (log.has (c.line)) << c.why;
    // Stops the test when nothing was launched, since the next line reads the first entry.
    ASSERT_EQ (ServiceRecord::Get ().launches.size (), ovtest::kHostLaunches) << c.why << ": started anyway";
    EXPECT_EQ (ServiceRecord::Get ().launches [0].parameters, L"Start");
    EXPECT_TRUE (ctx.bAutoStopActive) << c.why << ": with auto-stop";
    EXPECT_STREQ (ctx.whitelist, "") << c.why << ": nothing whitelisted";
  }
  DestroyWindow (own);

  // Refused while a change is pending, and without the service files.
  ovtest::LogCapture log;
  ServiceRecord::Get ().launches.clear ();
  ctx.runState = NARO_InjectionContext::Starting;
  ctx.StartServiceForForeground ();
  EXPECT_TRUE (log.has ("The service is already changing its state; the hotkey was ignored."));
  ctx.runState = NARO_InjectionContext::Stopped;
  // Only the flag is cleared; the files are still installed. The refusal therefore has to come
  // from the flag, not from another look at the disk.
  ctx.bHasServlet = false;
  ctx.StartServiceForForeground ();
  EXPECT_TRUE (log.has ("The injection service could not be started due to missing critical files!"));
  // One check for both refusals: neither the pending change nor the missing files may have
  // launched a host.
  EXPECT_TRUE (ServiceRecord::Get ().launches.empty ());
}

TEST (InjectionHotkey, GamesAreWhitelistedStartedOrRestarted)
{
  ovtest::ControllerScope scope (L"hotkey-game");
  scope.InstallService ();
  NARO_InjectionContext& ctx = scope.Create ();

  // Already active in the game: the balloon, no start.
  {
    Game game (scope.dir / L"Active", L"active.exe");
    // The list holds one process id per line. The game is on the second line, so the search has to
    // go past an id that does not match.
    ovtest::WriteFileText (scope.install + L"\\injected_pids.txt", "7\n" + std::to_string (game.p.pid ()) + "\n");
    ServiceRecord::Get ().foreground = game.window;
    ctx.StartServiceForForeground ();
    // Removed at once, so that the games further down cannot be taken for active ones.
    DeleteFileW ((scope.install + L"\\injected_pids.txt").c_str ());
    ASSERT_EQ (ServiceRecord::Get ().balloons.size (), 1u);
    EXPECT_EQ (ServiceRecord::Get ().balloons [0].title, L"Orvane is already injected into your game!");
    EXPECT_EQ (ServiceRecord::Get ().balloons [0].text, L"Press Ctrl+Shift+Backspace while in-game.");
    EXPECT_TRUE (ServiceRecord::Get ().launches.empty ());
  }

  // An elevated game with the service stopped: whitelisted, started elevated.
  {
    Game game (scope.dir / L"Elevated", L"elevated.exe");
    ServiceRecord::Get ().foreground = game.window;
    // Makes the game count as elevated for this one call. It is set back right after, so the
    // restart below runs without elevation.
    ServiceRecord::Get ().targetAdmin = 1;
    ctx.StartServiceForForeground ();
    ServiceRecord::Get ().targetAdmin = 0;
    ASSERT_EQ (ServiceRecord::Get ().launches.size (), 1u) << "elevated, with a host that takes the proxy form";
    EXPECT_EQ (ServiceRecord::Get ().launches [0].verb, L"RUNAS");
    EXPECT_EQ (ServiceRecord::Get ().launches [0].parameters, ovtest::kDrivesBothHosts ? L"Start Proxy64" : L"Start")
      << "the 32-bit build has no proxy form";
    EXPECT_TRUE (ctx.TestUserList (OV_WideToUTF8 (game.path), true));
    EXPECT_EQ (ctx.whitelistedName, "elevated.exe");
    // The balloon is only marked as due here. It is shown when a start completes, which the last
    // part of this test follows to its end.
    EXPECT_TRUE (ctx.bWhitelistedBalloon);
  }

  // The library loaded but inactive while the service runs: stopped and started again for
  // the game, and the start announces the newly whitelisted name.
  ServiceRecord::Get ().launches.clear ();
  ServiceRecord::Get ().balloons.clear ();
  // What the elevated start left behind is cleared, and the context is put into the running state
  // by hand. With the old name still set, the final balloon might announce elevated.exe instead of
  // loaded.exe.
  ctx.whitelistedName.clear ();
  ctx.bWhitelistedBalloon = false;
  ctx._SetAutoStop (false, 0);
  ctx.runState = NARO_InjectionContext::Running;
  ctx.bCurrentState = true;
  // The library is loaded, but the game's id is in no injected_pids.txt, and that combination is
  // what counts as loaded but inactive.
  Game game (scope.dir / L"Loaded", L"loaded.exe", scope.install + L"\\Orvane64.dll");
  ServiceRecord::Get ().foreground = game.window;
  ovtest::LogCapture log;
  ctx.StartServiceForForeground ();
  EXPECT_TRUE (log.has ("Orvane is loaded in the process, but inactive."));
  // The hotkey does not wait for the stop. It notes the game's process and window and returns, and
  // later calls of _TestServletRunlevel carry out the start.
  EXPECT_TRUE (ctx.pendingRestart.active);
  EXPECT_EQ (ctx.pendingRestart.pid, game.p.pid ());
  EXPECT_EQ (ctx.pendingRestart.hwnd, game.window);
  // Only the stop has been launched so far; the start must not overlap with it.
  ASSERT_EQ (ServiceRecord::Get ().launches.size (), ovtest::kHostLaunches);
  EXPECT_EQ (ServiceRecord::Get ().launches [0].parameters, L"Stop");
  ctx.StartServiceForForeground ();
  EXPECT_TRUE (log.has ("The service is already changing its state; the hotkey was ignored.")) << "a second press waits";

  uint32_t now = 100000;
  // The clock is moved by hand, so no real time passes. This test has written no PID file yet, so
  // the first check finds no host and completes the stop. The game does not let go of the library,
  // so the start comes only after the waiting time has been stepped over.
  ovtest::SetFrameClock (now += 600);
  EXPECT_TRUE (ctx._TestServletRunlevel (false)) << "the stop completed";
  ovtest::SetFrameClock (now += NARO_SERVICE_RESTART_LOADED_MS);
  ctx._TestServletRunlevel (false);
  ovtest::SetFrameClock (now += NARO_SERVICE_RESTART_LOADED_MS);
  ctx._TestServletRunlevel (false);
  // The list was cleared before the hotkey, so it holds one set of stop launches and one set of
  // start launches.
  ASSERT_EQ (ServiceRecord::Get ().launches.size (), 2 * ovtest::kHostLaunches) << "started again although the game keeps the library";
  // The test's own id stands for both hosts: it names a living process, so the next check sees the
  // service as running and completes the start.
  scope.WritePid (32, GetCurrentProcessId ());
  scope.WritePid (64, GetCurrentProcessId ());
  ovtest::SetFrameClock (now += 600);
  EXPECT_TRUE (ctx._TestServletRunlevel (false));
  ASSERT_FALSE (ServiceRecord::Get ().balloons.empty ());
  EXPECT_EQ (ServiceRecord::Get ().balloons.back ().text, L"loaded.exe was added to the whitelist.");
}

TEST (InjectionHotkey, ModuleTest)
{
  ovtest::ControllerScope scope (L"module-test");
  scope.InstallService ();
  Game game (scope.dir / L"G", L"g.exe", scope.install + L"\\Orvane64.dll");
  EXPECT_EQ (NARO_InjectionContext::_IsDllLoadedInProcess (game.p.pid ()), 1);
  // This process runs without the library and gives 0, as does process id 0 on the next line, so
  // only the game above counts as having it loaded.
  EXPECT_EQ (NARO_InjectionContext::_IsDllLoadedInProcess (GetCurrentProcessId ()), 0);
  EXPECT_EQ (NARO_InjectionContext::_IsDllLoadedInProcess (0), 0);
  DWORD gone = 0;
  {
    ovtest::Process p;
    // The host ends by itself after this argument, which yields an id that was valid a moment ago.
    // The id is kept in gone because the question is asked after p has been destroyed.
    ASSERT_TRUE (p.start (ovtest::ServiceFixture (L"host_1020\\NAROsvc32.exe"), L"Unknown"));
    ASSERT_TRUE (p.wait (10s));
    gone = p.pid ();
  }
  // A process that cannot be opened any more gives the same 0 as one without the library, so a
  // caller does not mistake a game that has ended for one that still holds it.
  EXPECT_EQ (NARO_InjectionContext::_IsDllLoadedInProcess (gone), 0) << "a process that is gone";
}
