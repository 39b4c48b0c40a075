// The worker: when it checks, which slot it fills, and that it ends promptly.
#include "updater_fixture.h"

#include <chrono>

#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_program_hooks.h>

using namespace updatertest;
using namespace std::chrono_literals;

namespace
{
  std::atomic<bool> g_transient { false };

  class UpdaterWorker : public UpdaterTest
  {
  protected:
    void SetUp (void) override
    {
      UpdaterTest::SetUp ();
      // No downloads: the checks parse what is on disk.
      NARO_RegistrySettings::GetInstance ().iCheckForUpdates = 0;
      NARO_GamingCollection::GetInstance ().libraryLoaded = 1;
      m_savedHooks = NARO_ProgramHooks ();
      NARO_ProgramHooks_s hooks = m_savedHooks;
      hooks.transientStart = [] { return g_transient.load (); };
      NARO_SetProgramHooks (&hooks);
      g_transient = false;
    }
    void TearDown (void) override
    {
      NARO_SetProgramHooks (&m_savedHooks);
      UpdaterTest::TearDown ();
    }
    static bool Published (NARO_Updater& u, int slot)
    {
      return ovtest::WaitUntil ([&] { return u.state.load () == 2 && u.latestIndex.load () == slot; }, 10s);
    }
    NARO_ProgramHooks_s m_savedHooks;
  };
}

TEST_F (UpdaterWorker, ChecksFillSlotsOneTwoZero)
{
  NARO_Updater updater;
  updater.StartWorker ();
  ASSERT_TRUE (Published (updater, 1));
  for (int slot : { 2, 0 })
  {
    updater.RefreshResults ();
    EXPECT_EQ (updater.current, &updater.results [updater.uiIndex.load ()]);
    const int ui = updater.uiIndex.load ();
    updater.CheckForUpdates (false, false);
    ASSERT_TRUE (Published (updater, slot));
    EXPECT_NE (slot, ui) << "never the UI's slot";
  }
}

TEST_F (UpdaterWorker, ATransientStartWaitsAndEarlyRequestsKeepTheFirstFlags)
{
  g_transient = true;
  NARO_Updater updater;
  updater.StartWorker ();
  updater.CheckForUpdates (true, false);
  updater.CheckForUpdates (false, true);
  EXPECT_TRUE (updater.forceCheck.load ());
  EXPECT_FALSE (updater.rollbackRequested.load ());
  EXPECT_FALSE (ovtest::WaitUntil ([&] { return updater.state.load () != 0; }, 300ms)) << "no check while transient";
  // The shell leaves the transient start and asks once more (the request is still queued).
  g_transient = false;
  updater.CheckForUpdates (false, false);
  EXPECT_TRUE (Published (updater, 1));
}

TEST_F (UpdaterWorker, OfflineKeepsItRunningUntilTheFirstCheck)
{
  g_connected = false;
  NARO_Updater updater;
  updater.StartWorker ();
  NARO_CurrentTimeMs = 1000;
  EXPECT_TRUE (updater.IsRunning ());
  EXPECT_FALSE (ovtest::WaitUntil ([&] { return updater.state.load () != 0; }, 300ms));
  g_connected = true;  // seen at the next 5000 ms step
  ASSERT_TRUE (Published (updater, 1));
  NARO_CurrentTimeMs = 1400;
  EXPECT_TRUE (updater.IsRunning ()) << "sampled at most every 500 ms";
  NARO_CurrentTimeMs = 1600;
  EXPECT_FALSE (updater.IsRunning ());
  // Offline at a later request: not running while it waits.
  g_connected = false;
  updater.CheckForUpdates (false, false);
  NARO_CurrentTimeMs = 2200;
  EXPECT_FALSE (updater.IsRunning ());
}

TEST_F (UpdaterWorker, EndsPromptlyWithoutPublishing)
{
  // The results go to a message-only window of this thread, so every publication is seen:
  // the check that was waited for posts once, and ending the worker posts nothing more.
  const HWND notify = CreateWindowExW (0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE (notify, nullptr);
  const HWND savedNotify = NARO_Notify_hWnd;
  NARO_Notify_hWnd = notify;
  const auto takeResults = [&] {
    int n = 0;
    MSG msg;
    while (PeekMessageW (&msg, notify, NARO_WM_UPDATER_RESULTS, NARO_WM_UPDATER_RESULTS, PM_REMOVE))
      ++n;
    return n;
  };

  struct Case { const char* why; bool transient; bool connected; bool firstCheck; };
  const Case cases [] = {
    { "asleep after a check", false, true,  true  },
    { "offline",              false, false, false },
    { "transient start",      true,  true,  false },
  };
  for (const Case& c : cases)
  {
    g_transient = c.transient;
    g_connected = c.connected;
    auto updater = std::make_unique<NARO_Updater> ();
    updater->StartWorker ();
    if (c.firstCheck)
    {
      ASSERT_TRUE (Published (*updater, 1)) << c.why;
    }
    // The first check fills slot 1, which is also where the index starts: what tells a
    // check apart from none is the state and the posted results.
    const int published = updater->latestIndex.load ();
    const int state     = updater->state.load ();
    EXPECT_EQ (published, 1) << c.why;
    EXPECT_EQ (state, c.firstCheck ? 2 : 0) << c.why;
    EXPECT_EQ (takeResults (), c.firstCheck ? 1 : 0) << c.why;
    const auto begin = std::chrono::steady_clock::now ();
    updater.reset ();  // wakes the worker and joins it
    EXPECT_LT (std::chrono::steady_clock::now () - begin, 2s) << c.why;
    EXPECT_EQ (takeResults (), 0) << c.why << ": nothing is published while the worker ends";
  }
  NARO_Notify_hWnd = savedNotify;
  DestroyWindow (notify);
}

TEST_F (UpdaterWorker, ASilentLibraryDelaysTheFirstCheckBy5Seconds)
{
  NARO_GamingCollection::GetInstance ().libraryLoaded = 0;
  NARO_Updater updater;
  const auto begin = std::chrono::steady_clock::now ();
  updater.StartWorker ();
  ASSERT_TRUE (Published (updater, 1));
  const auto waited = std::chrono::steady_clock::now () - begin;
  EXPECT_GE (waited, 4900ms);
  EXPECT_LT (waited, 9000ms);
}
