// The service controller's run state and its host launches: the state machine over PID
// files, retries, the restart for a game, the launch plan and the acknowledgement events.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/service_fixture.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/ov_text.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using ovtest::ServiceRecord;

namespace
{
  // A process that has ended but whose object is still held: its PID names a zombie.
  struct EndedProcess
  {
    ovtest::Process p;
    EndedProcess (void)
    {
      EXPECT_TRUE (p.start (ovtest::ServiceFixture (L"host_1020\\NAROsvc32.exe"), L"Unknown"));
      EXPECT_TRUE (p.wait (10s));
    }
  };

  bool EventExists (const wchar_t* name)
  {
    HANDLE h = OpenEventW (SYNCHRONIZE, FALSE, name);
    if (h != nullptr)
      CloseHandle (h);
    return h != nullptr;
  }
}

TEST (InjectionState, CompletedTransitionsAndTheirBalloons)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const DWORD self = GetCurrentProcessId ();
  struct Case
  {
    const char*  why;
    bool         stop;
    std::function<void (NARO_InjectionContext&)> before;
    std::wstring title, text;  // empty title: no balloon
  };
  const Case cases [] = {
    { "start, suppressed", false, [&] (NARO_InjectionContext&) { s.bSuppressLaunchPrompt = true; }, L"", L"" },
    { "start, newly whitelisted", false, [] (NARO_InjectionContext& c) { c.whitelistedName = "game.exe"; c.bWhitelistedBalloon = true; },
      L"Orvane is ready to be injected into your game!", L"game.exe was added to the whitelist." },
    { "start with auto-stop", false, [] (NARO_InjectionContext& c) { c._SetAutoStop (true, 1); },
      L"Orvane is ready to be injected into your game!", L"Please launch a game to continue." },
    { "plain start", false, [] (NARO_InjectionContext&) { },
      L"Orvane is now being injected into games!", L"The injection service was started." },
    { "stop for a restart", true, [] (NARO_InjectionContext& c) { c.pendingRestart.active = true; c.pendingRestart.requestedAt = 100000; }, L"", L"" },
    { "acknowledged stop, default key", true, [] (NARO_InjectionContext& c) { c.bStoppedByAck = true; c.bAutoStopActive = true; },
      L"Orvane has been injected into your game!", L"Press Ctrl+Shift+Backspace while in-game." },
    { "acknowledged stop, key of osd.ini", true, [] (NARO_InjectionContext& c) {
        CreateDirectoryW ((c.dataFolder + L"\\Global").c_str (), nullptr);
        ovtest::WriteFileText (c.dataFolder + L"\\Global\\osd.ini", "[ImGui.Global]\r\nControlPanelToggle=Alt+Ctrl+F5\r\n");
        c.bStoppedByAck = true; },
      L"Orvane has been injected into your game!", L"Press Ctrl+Alt+F5 while in-game." },
    { "plain stop", true, [] (NARO_InjectionContext&) { },
      L"Orvane will no longer be injected into games.", L"The injection service was stopped." },
  };
  for (const Case& c : cases)
  {
    ovtest::ControllerScope scope (L"inj-balloons");
    scope.InstallService ();
    ovtest::LogCapture log;
    NARO_InjectionContext& ctx = scope.Create ();
    s.bSuppressLaunchPrompt = false;
    if (c.stop)
    {
      ctx.runState = NARO_InjectionContext::Running;
      ctx.bCurrentState = true;
    }
    c.before (ctx);
    ServiceRecord::Get ().balloons.clear ();
    ctx._StartStopInject (c.stop, ctx.bAutoStopActive, false, 0);
    if (!c.stop)
    {
      scope.WritePid (32, self);
      scope.WritePid (64, self);
    }
    ovtest::SetFrameClock (100000 + 501);
    EXPECT_TRUE (ctx._TestServletRunlevel (false)) << c.why << ": completed at the 500 ms poll";
    EXPECT_EQ (ctx.runState.load (), c.stop ? NARO_InjectionContext::Stopped : NARO_InjectionContext::Running) << c.why;
    EXPECT_EQ (ctx.bCurrentState, !c.stop) << c.why;
    if (c.title.empty ())
      EXPECT_TRUE (ServiceRecord::Get ().balloons.empty ()) << c.why;
    else
    {
      ASSERT_EQ (ServiceRecord::Get ().balloons.size (), 1u) << c.why;
      EXPECT_EQ (ServiceRecord::Get ().balloons [0].title, c.title) << c.why;
      EXPECT_EQ (ServiceRecord::Get ().balloons [0].text, c.text) << c.why;
    }
    EXPECT_FALSE (s.bSuppressLaunchPrompt) << c.why << ": the flag is taken";
    EXPECT_TRUE (ctx.whitelistedName.empty () && !ctx.bWhitelistedBalloon) << c.why;
    if (c.stop)
    {
      EXPECT_FALSE (ctx.bAutoStopActive) << c.why;
      EXPECT_FALSE (ctx.bStoppedByAck) << c.why;
    }
    if (ctx.pendingRestart.active)
    {
      EXPECT_TRUE (log.has ("The service was stopped for a restart."));
    }
    const std::vector<int> icons = ServiceRecord::Get ().trayIcons;
    ASSERT_FALSE (icons.empty ()) << c.why;
    EXPECT_EQ (icons.back (), c.stop ? 107 : 110) << c.why;
    const std::vector<ovtest::TimerCall> poll = ServiceRecord::Get ().TimersOf (NARO_TIMER_SERVICE_STATE);
    if (ctx.pendingRestart.active)
    {
      ASSERT_FALSE (poll.empty ());
      EXPECT_EQ (poll.back ().ms, 250u) << c.why << ": a waiting restart keeps the polls coming";
    }
    else
      EXPECT_TRUE (poll.empty () || !poll.back ().set) << c.why << ": no poll timer after the change";
  }
}

TEST (InjectionState, SilentTransitionsOnePidAndTheRetry)
{
  const DWORD self = GetCurrentProcessId ();
  ovtest::ControllerScope scope (L"inj-silent");
  scope.InstallService ();
  NARO_InjectionContext& ctx = scope.Create ();

  // Both hosts already running: Stopped -> Running without a balloon.
  scope.WritePid (32, self);
  scope.WritePid (64, self);
  EXPECT_FALSE (ctx._TestServletRunlevel (true));
  EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Running);
  EXPECT_TRUE (ctx.bCurrentState);
  EXPECT_TRUE (ServiceRecord::Get ().balloons.empty ());
  EXPECT_EQ (ServiceRecord::Get ().trayIcons, (std::vector<int> { 110 }));

  // Both gone: Running -> Stopped, no balloon.
  ctx.pid32 = ctx.pid64 = 0;
  DeleteFileW (scope.PidFile (32).c_str ());
  DeleteFileW (scope.PidFile (64).c_str ());
  EXPECT_FALSE (ctx._TestServletRunlevel (true));
  EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Stopped);
  EXPECT_TRUE (ServiceRecord::Get ().balloons.empty ());

  // One PID: no change either way.  The 32-bit build follows its own host alone, for which
  // the 64-bit host's PID is no PID: Running then reads as Stopped.
  scope.WritePid (64, self);
  ctx._TestServletRunlevel (true);
  EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Stopped);
  ctx.runState = NARO_InjectionContext::Running;
  ctx._TestServletRunlevel (true);
  EXPECT_EQ (ctx.runState.load (), ovtest::kDrivesBothHosts ? NARO_InjectionContext::Running : NARO_InjectionContext::Stopped);
  ctx.runState = NARO_InjectionContext::Stopped;

  // A start that only one host answers: one retry after more than 5000 ms, never a second.
  ServiceRecord::Get ().launches.clear ();
  ctx._StartStopInject (false, false, false, 0);
  ASSERT_EQ (ServiceRecord::Get ().launches.size (), ovtest::kHostLaunches);
  uint32_t now = 100000;
  for (const uint32_t step : { 600u, 5000u, 1u, 6000u, 20000u })
  {
    now += step;
    ovtest::SetFrameClock (now);
    EXPECT_FALSE (ctx._TestServletRunlevel (false));
  }
  EXPECT_EQ (ServiceRecord::Get ().launches.size (), 2 * ovtest::kHostLaunches) << "the first poll at 600 starts the wait; 5600 is not past; 5601 retries once";
  EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Starting) << "then it waits indefinitely";
}

TEST (InjectionState, ZombiesPollGatingAndTheDataFolderWatch)
{
  {
    ovtest::ControllerScope scope (L"inj-zombie");
    scope.InstallService ();
    ovtest::LogCapture log;
    NARO_InjectionContext& ctx = scope.Create ();
    EndedProcess ended;
    scope.WritePid (32, ended.p.pid ());
    ctx._TestServletRunlevel (true);
    EXPECT_TRUE (log.has ("Detected terminated or zombie process (PID: " + std::to_string (ended.p.pid ()) + "), deleting "));
    EXPECT_FALSE (ovtest::FileExists (scope.PidFile (32)));
    EXPECT_EQ (ctx.pid32, 0u);
  }
  {
    // While pending the files are read only when more than 500 ms passed since the request.
    ovtest::ControllerScope scope (L"inj-gating");
    scope.InstallService ();
    scope.WritePid (32, GetCurrentProcessId ());
    scope.WritePid (64, GetCurrentProcessId ());
    NARO_InjectionContext& ctx = scope.Create ();
    ctx._StartStopInject (false, false, false, 0);
    ovtest::SetFrameClock (100000 + 500);
    EXPECT_FALSE (ctx._TestServletRunlevel (false));
    EXPECT_EQ (ctx.pid32, 0u) << "not read at 500 ms";
    ovtest::SetFrameClock (100000 + 501);
    EXPECT_TRUE (ctx._TestServletRunlevel (false));
    EXPECT_EQ (ctx.pid32, GetCurrentProcessId ());
  }
  {
    // The hosts write their files into the data folder: a host that ends on its own is
    // seen at the next pass through the watch of that folder, even when the launcher's
    // folder is another one.
    ovtest::ControllerScope scope (L"inj-split", true);
    scope.InstallService ();
    ServiceRecord::Get ().run = true;
    NARO_InjectionContext& ctx = scope.Create ();
    ctx._TestServletRunlevel (true);
    ctx._StartStopInject (false, false, false, 0);
    uint32_t now = 100000;
    const bool running = ovtest::WaitUntil ([&] {
      ovtest::SetFrameClock (now += 600);
      ctx._TestServletRunlevel (false);
      return ctx.runState.load () == NARO_InjectionContext::Running;
    }, 20s);
    ASSERT_TRUE (running) << "the fake hosts wrote their PID files into " << OV_WideToUTF8 (scope.data)
                          << "; launches " << ServiceRecord::Get ().launches.size () << ", pids " << ctx.pid32 << " " << ctx.pid64
                          << ", state " << ctx.runState.load ();
    ovtest::ControllerScope::StopHosts ();
    const bool stopped = ovtest::WaitUntil ([&] {
      ctx._TestServletRunlevel (false);
      return ctx.runState.load () == NARO_InjectionContext::Stopped;
    }, 20s);
    EXPECT_TRUE (stopped) << "the clock stands still: only the folder watch can tell";
  }
}

// A known host whose termination was refused lives on without its PID file: the frame
// never waits for it, it keeps its PID at every poll while it lives, and its end is seen
// at the next poll after it.
TEST (InjectionState, AHostWithoutItsFileIsPolledNotWaitedFor)
{
  ovtest::ControllerScope scope (L"inj-nofile");
  scope.InstallService ();
  ovtest::Process host;
  ASSERT_TRUE (host.start (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_child.exe"),
                           L"\"" + scope.data + L"\\child-report.txt\" 0 60000"));
  scope.WritePid (32, host.pid ());
  NARO_InjectionContext& ctx = scope.Create ();
  uint32_t now = 200000;
  ovtest::SetFrameClock (now);
  ctx._TestServletRunlevel (true);
  ASSERT_EQ (ctx.pid32, host.pid ());

  ASSERT_TRUE (DeleteFileW (scope.PidFile (32).c_str ()));
  for (int pass = 0; pass < 3; ++pass)
  {
    ovtest::SetFrameClock (now += 600);
    const auto start = std::chrono::steady_clock::now ();
    ctx._TestServletRunlevel (false);
    EXPECT_LT (std::chrono::steady_clock::now () - start, 100ms) << "pass " << pass << ": no wait on the GUI thread";
    EXPECT_EQ (ctx.pid32, host.pid ()) << "pass " << pass;
  }

  host.kill ();
}

TEST (InjectionState, PendingRestart)
{
  // Abandoned when the stop takes more than 15000 ms.
  {
    ovtest::ControllerScope scope (L"inj-restart-late");
    scope.InstallService ();
    ovtest::LogCapture log;
    NARO_InjectionContext& ctx = scope.Create ();
    scope.WritePid (32, GetCurrentProcessId ());  // the hosts do not go away
    scope.WritePid (64, GetCurrentProcessId ());
    ctx.runState = NARO_InjectionContext::Stopping;
    ctx.pendingRestart.active = true;
    ctx.pendingRestart.requestedAt = 100000;
    ovtest::SetFrameClock (115000);
    ctx._TestServletRunlevel (false);
    EXPECT_TRUE (ctx.pendingRestart.active) << "15000 ms is not late yet";
    ovtest::SetFrameClock (115001);
    ctx._TestServletRunlevel (false);
    EXPECT_FALSE (ctx.pendingRestart.active);
    EXPECT_TRUE (log.has ("The service did not stop in time; the restart of the service was cancelled."));
    EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Stopping);
  }
  // The game keeps the library loaded: nudged (WM_NULL, poll timer at 250 ms), then started
  // at 5000 ms after the first pass that saw the service stopped.
  {
    ovtest::ControllerScope scope (L"inj-restart-loaded");
    scope.InstallService ();
    NARO_InjectionContext& ctx = scope.Create ();
    ovtest::Process game;
    ASSERT_TRUE (game.start (ovtest::Wide (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_game.exe", scope.install + L"\\Orvane64.dll"));
    int seen = -2;
    ASSERT_TRUE (ovtest::WaitUntil ([&] { seen = NARO_InjectionContext::_IsDllLoadedInProcess (game.pid ()); return seen == 1; }, 20s))
      << "last answer " << seen << ", error " << GetLastError ();
    HWND window = CreateWindowW (L"STATIC", L"game", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ctx.pendingRestart.active = true;
    ctx.pendingRestart.pid = game.pid ();
    ctx.pendingRestart.hwnd = window;
    ctx.pendingRestart.autoStop = true;
    ctx.pendingRestart.requestedAt = 100000;
    ovtest::SetFrameClock (101000);
    ctx._TestServletRunlevel (false);
    MSG m;
    EXPECT_TRUE (PeekMessageW (&m, window, WM_NULL, WM_NULL, PM_REMOVE)) << "the game window is nudged";
    const std::vector<ovtest::TimerCall> poll = ServiceRecord::Get ().TimersOf (NARO_TIMER_SERVICE_STATE);
    ASSERT_FALSE (poll.empty ());
    EXPECT_EQ (poll.back ().ms, 250u);
    ovtest::SetFrameClock (105999);
    ctx._TestServletRunlevel (false);
    EXPECT_TRUE (ServiceRecord::Get ().launches.empty ()) << "4999 ms";
    ovtest::SetFrameClock (106000);
    ctx._TestServletRunlevel (false);
    EXPECT_FALSE (ctx.pendingRestart.active);
    ASSERT_EQ (ServiceRecord::Get ().launches.size (), ovtest::kHostLaunches);
    EXPECT_EQ (ServiceRecord::Get ().launches [0].parameters, L"Start");
    EXPECT_TRUE (ctx.bAutoStopActive) << "with the record's auto-stop";
    DestroyWindow (window);
  }
  // A game without the library (PID 0 reads as not loaded): started at once.
  {
    ovtest::ControllerScope scope (L"inj-restart-now");
    scope.InstallService ();
    NARO_InjectionContext& ctx = scope.Create ();
    ctx.pendingRestart.active = true;
    ctx.pendingRestart.requestedAt = 100000;
    ctx._TestServletRunlevel (false);
    EXPECT_EQ (ServiceRecord::Get ().launches.size (), ovtest::kHostLaunches);
  }
}

TEST (InjectionStart, LaunchPlan)
{
  struct Case
  {
    const char* why;
    const wchar_t* hosts;
    bool split, stop, elevated;
    std::vector<DWORD> failures;
    std::vector<std::wstring> launches;  // "VERB parameters" and the host's bitness
    bool result;
    bool fallbackLine;
    std::vector<std::wstring> launches32;  // the 32-bit build: its own host, plain form
    bool result32;
  };
  const Case cases [] = {
    { "elevated start, 1.0.2.0", L"host_1020", false, false, true, { }, { L"RUNAS Start Proxy64 32" }, true, false,
      { L"RUNAS Start 32" }, true },
    { "elevated start, 1.0.10.0 (compared as numbers)", L"host_10100", false, false, true, { }, { L"RUNAS Start Proxy64 32" }, true, false,
      { L"RUNAS Start 32" }, true },
    { "elevated start, 1.0.1.0", L"host_1010", false, false, true, { }, { L"RUNAS Start 32", L"RUNAS Start 64" }, true, true,
      { L"RUNAS Start 32" }, true },
    { "elevated start, folders differ", L"host_1020", true, false, true, { }, { L"RUNAS Start 32", L"RUNAS Start 64" }, true, true,
      { L"RUNAS Start 32" }, true },
    { "plain start", L"host_1020", false, false, false, { }, { L"OPEN Start 32", L"OPEN Start 64" }, true, false,
      { L"OPEN Start 32" }, true },
    { "stop with elevated passed, 32-bit fails", L"host_1010", false, true, true, { ERROR_FILE_NOT_FOUND },
      { L"OPEN Stop 32", L"OPEN Stop 64" }, true, true, { L"OPEN Stop 32" }, false },
    { "start, 32-bit launch fails", L"host_1010", false, false, false, { ERROR_FILE_NOT_FOUND }, { L"OPEN Start 32" }, false, false,
      { L"OPEN Start 32" }, false },
  };
  for (const Case& c : cases)
  {
    const bool both = ovtest::kDrivesBothHosts;
    ovtest::ControllerScope scope (L"inj-plan", c.split);
    scope.InstallService (c.hosts);
    ovtest::LogCapture log;
    NARO_InjectionContext& ctx = scope.Create ();
    ServiceRecord::Get ().failures = c.failures;
    EXPECT_EQ (ctx._StartStopInject (c.stop, false, c.elevated, 0), both ? c.result : c.result32) << c.why;
    std::vector<std::wstring> got;
    for (const ovtest::HostLaunch& l : ServiceRecord::Get ().launches)
    {
      got.push_back (l.verb + L" " + l.parameters + (l.file.find (L"NAROsvc64.exe") != std::wstring::npos ? L" 64" : L" 32"));
      EXPECT_EQ (l.file.rfind (scope.install + L"\\Servlet\\", 0), 0u) << c.why << ": the launcher folder's hosts";
      EXPECT_EQ (l.directory, scope.data + L"\\Servlet\\") << c.why << ": working folder: the data folder's Servlet";
      EXPECT_EQ (l.mask, static_cast<ULONG> (SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS));
      EXPECT_EQ (l.show, SW_HIDE);
    }
    EXPECT_EQ (got, both ? c.launches : c.launches32) << c.why;
    EXPECT_EQ (log.has ("NAROsvc < 1.0.2.0 or curDir != workDir. Using fallback calls."), both && c.fallbackLine) << c.why;
    EXPECT_EQ (ctx.runState.load (), c.stop ? NARO_InjectionContext::Stopping : NARO_InjectionContext::Starting)
      << c.why << ": a failed launch still waits for its retry";
  }

  // The user declines the elevation prompt: nothing changes.
  ovtest::ControllerScope scope (L"inj-cancel");
  scope.InstallService (L"host_1010");
  NARO_InjectionContext& ctx = scope.Create ();
  ctx._SetAutoStop (true, 1);
  ctx._CreateInjectAckExEvent ();
  const HANDLE ack = ctx.hInjectAck, ackEx = ctx.hInjectAckEx;
  // (the prompt of the last host asked: the 64-bit one, or the 32-bit build's only one)
  ServiceRecord::Get ().failures = ovtest::kDrivesBothHosts ? std::vector<DWORD> { 0, ERROR_CANCELLED } : std::vector<DWORD> { ERROR_CANCELLED };
  EXPECT_FALSE (ctx._StartStopInject (true, false, true, 0));
  EXPECT_EQ (ctx.runState.load (), NARO_InjectionContext::Stopped);
  EXPECT_TRUE (ctx.bAutoStopActive);
  EXPECT_EQ (ctx.hInjectAck, ack);
  EXPECT_EQ (ctx.hInjectAckEx, ackEx);
}

TEST (InjectionStart, AutoStopEventsAndTheirTimer)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int saved = s.iAutoStopBehavior;
  struct Case { int behavior; int setting; const wchar_t* event; };
  const Case cases [] = {
    { 0, 2, NARO_EVENT_INJECT_EXIT_ACK }, { 0, 1, NARO_EVENT_INJECT_ACK }, { 0, 0, NARO_EVENT_INJECT_ACK },
    { 1, 2, NARO_EVENT_INJECT_ACK }, { 2, 1, NARO_EVENT_INJECT_EXIT_ACK }, { 3, 1, nullptr },
  };
  for (const Case& c : cases)
  {
    ovtest::ControllerScope scope (L"inj-events");
    scope.InstallService ();
    NARO_InjectionContext& ctx = scope.Create ();
    s.iAutoStopBehavior = c.setting;
    ctx._StartStopInject (false, true, false, c.behavior);
    const std::string why = "behaviour " + std::to_string (c.behavior) + ", setting " + std::to_string (c.setting);
    EXPECT_EQ (ctx.bAutoStopActive, c.event != nullptr) << why;
    EXPECT_EQ (ctx.hInjectAck != nullptr, c.event != nullptr) << why;
    EXPECT_EQ (EventExists (NARO_EVENT_INJECT_ACK), c.event != nullptr && wcscmp (c.event, NARO_EVENT_INJECT_ACK) == 0) << why;
    EXPECT_EQ (EventExists (NARO_EVENT_INJECT_EXIT_ACK), c.event != nullptr && wcscmp (c.event, NARO_EVENT_INJECT_EXIT_ACK) == 0) << why;
    EXPECT_TRUE (EventExists (NARO_EVENT_INJECT_ACK_EX) && EventExists (NARO_EVENT_INJECT_EXIT_ACK_EX)) << why << ": every start";
    const std::vector<ovtest::TimerCall> t = ServiceRecord::Get ().TimersOf (NARO_TIMER_AUTOSTOP);
    if (c.event != nullptr)
    {
      ASSERT_FALSE (t.empty ()) << why;
      EXPECT_TRUE (t.back ().set);
      EXPECT_EQ (t.back ().ms, 1000u);
    }
    else
      EXPECT_TRUE (t.empty ()) << why;
    const std::vector<ovtest::TimerCall> poll = ServiceRecord::Get ().TimersOf (NARO_TIMER_SERVICE_STATE);
    ASSERT_FALSE (poll.empty ());
    EXPECT_EQ (poll.back ().ms, 500u) << "a start polls every 500 ms";

    // A stop disarms: the timer ends together with the event.
    ctx._StartStopInject (true, false, false, 0);
    EXPECT_EQ (ctx.hInjectAck, nullptr);
    EXPECT_EQ (ctx.hInjectAckEx, nullptr);
    EXPECT_EQ (ctx.hInjectExitAckEx, nullptr);
    if (c.event != nullptr)
    {
      EXPECT_FALSE (ServiceRecord::Get ().TimersOf (NARO_TIMER_AUTOSTOP).back ().set) << why;
      EXPECT_EQ (ctx.uiAutoStopTimer, 0u);
    }
  }
  s.iAutoStopBehavior = saved;
}
