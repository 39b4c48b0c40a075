// The tab's layout rules and its workers: game-worker slots, what a result copies back,
// discarded results, and the refresh worker at exit.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/harness.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_workers.h>
#include <harness/launcher/games_test_support.h>
#include <utility/games/naro_library_threads.h>
#include <utility/ov_utility/naro_process_state.h>

#include <algorithm>
#include <cmath>

using namespace libtest;

TEST (LibraryLayout, HorizonVerticalAndNarrowWindows)
{
  // Running every check at two scales shows that the fixed sizes grow with the scale and where
  // they are rounded down.
  for (float s : { 1.0f, 1.5f })
  {
    const NARO_Lib_Layout h = NARO_Lib_ComputeLayout (900 * s, 300 * s, s, false, 200 * s);
    EXPECT_TRUE (h.horizon) << s;
    EXPECT_FALSE (h.verticalDetails);
    // Gives 332 at scale 1 and 498 at 1.5; with the fourth argument true the height is 334 and
    // 501.
    EXPECT_FLOAT_EQ (h.columnHeight, std::floor (332 * s));
    EXPECT_FLOAT_EQ (NARO_Lib_ComputeLayout (900 * s, 300 * s, s, true, 200 * s).columnHeight, std::floor (334 * s));

    // The limit is 541 at scale 1 and 811.5 at 1.5. The widths tried are one pixel to either side
    // of it.
    const float narrow = std::floor (376 * s) + 165 * s;
    const NARO_Lib_Layout n = NARO_Lib_ComputeLayout (narrow - 1, 900 * s, s, false, 200 * s);
    EXPECT_FALSE (n.areaShown) << "narrower than the column and three quarters of a tile";
    EXPECT_FLOAT_EQ (n.paneSize.x, narrow - 1) << "the list takes the whole width";
    EXPECT_TRUE (NARO_Lib_ComputeLayout (narrow + 1, 900 * s, s, false, 200 * s).areaShown);

    struct row_s { float H; float details; };
    // At scale 1 the details are 215 high from a height of 825 upwards. At 600 they shrink in
    // proportion to about 156.4, and at 400 the proportion would give about 104, so the minimum of
    // 153 holds.
    const row_s rows [] = {
      { 900 * s, std::floor (215 * s) },
      { 825 * s, std::floor (215 * s) },
      { 600 * s, std::max (600.0f / 825.0f * std::floor (215 * s), std::floor (153.75757f * s)) },
      { 400 * s, std::floor (153.75757f * s) },
    };
    for (const row_s& r : rows)
    {
      const NARO_Lib_Layout v = NARO_Lib_ComputeLayout (1200 * s, r.H, s, false, 200 * s);
      EXPECT_NEAR (v.detailsSize.y, r.details, 1e-3f) << "H " << r.H;
      // The list pane takes what the details leave, for example about 443.6 of 600.
      EXPECT_NEAR (v.paneSize.y, r.H - r.details, 1e-3f);
    }
  }
}

TEST (LibraryDoubleClick, TheRuleOfTheStoredClick)
{
  EXPECT_EQ (NARO_Lib_DoubleClickRule (true, true, 1000, true, 1200), NARO_DoubleClick_Launch);
  EXPECT_EQ (NARO_Lib_DoubleClickRule (true, true, 1000, false, 1200), NARO_DoubleClick_Store) << "another game was clicked first";
  // 1501 - 1000 is 501, just past the limit; the next line, at exactly 500, still keeps the click.
  EXPECT_EQ (NARO_Lib_DoubleClickRule (false, false, 1000, true, 1501), NARO_DoubleClick_Forget) << "older than 500 ms";
  EXPECT_EQ (NARO_Lib_DoubleClickRule (false, false, 1000, true, 1500), NARO_DoubleClick_None);
  // A click just below the wrap of the 32-bit clock is kept until 500 ms have passed.
  EXPECT_EQ (NARO_Lib_DoubleClickRule (false, false, 0xFFFFFF00u, true, 0xFFFFFF10u), NARO_DoubleClick_None);
  // Unsigned subtraction carries across the wrap: 0xF5 - 0xFFFFFF00 is 0x1F5, or 501 ms.
  EXPECT_EQ (NARO_Lib_DoubleClickRule (false, false, 0xFFFFFF00u, true, 0x000000F5u), NARO_DoubleClick_Forget);

  TestRecord r (9);
  EXPECT_TRUE  (NARO_Lib_CanDoubleClickLaunch (&r, false));
  EXPECT_FALSE (NARO_Lib_CanDoubleClickLaunch (&r, true)) << "Ctrl or Shift held";
  r.status.running = 1;
  EXPECT_FALSE (NARO_Lib_CanDoubleClickLaunch (&r, false)) << "running";
  // Cleared first, so that the update alone is the reason for the next refusal.
  r.status.running = 0;
  r.status.updating = 1;
  EXPECT_FALSE (NARO_Lib_CanDoubleClickLaunch (&r, false)) << "blocked by an update";
  TestRecord framework (NARO_FrameworkSteamAppId);
  EXPECT_FALSE (NARO_Lib_CanDoubleClickLaunch (&framework, false));
}

namespace
{
  // Lists four records that point at a real executable, so the tests run actual worker threads
  // against the slots.
  class LibraryWorkers : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no worker starts without
      // the scratch registry.
      ASSERT_TRUE (hkcu.ok ());
      for (uint32_t i = 1; i <= 4; ++i)
      {
        // The app IDs are 101 to 104; a later test looks for 101 in the log.
        auto r = MakeRecord (100 + i, "Worker " + std::to_string (i));
        auto& o = r->launch_configs [0];
        o.executable = o.executable_path = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe";
        o.blacklisted = o.service_default = 0;
        records.push_back (r);
      }
      scope = std::make_unique<ListScope> (records);
    }
    // The order matters: the threads end first, then their results are collected, and then the
    // scope goes. This leaves no worker of one test running into the next.
    void TearDown (void) override
    {
      WaitAll ();
      NARO_Lib_CollectGameWorkers (generation);
      scope.reset ();
    }
    // Waits up to 20 seconds for each slot that has a thread. It does not collect, so a finished
    // worker's result stays in its slot until the next collecting call.
    void WaitAll (void)
    {
      for (int i = 0; i < NARO_GAME_WORKER_SLOTS; ++i)
      {
        if (HANDLE t = NARO_Lib_GetWorkerSlots () [i].thread)
        {
          ASSERT_EQ (WaitForSingleObject (t, 20000), WAIT_OBJECT_0);
        }
      }
    }
    // Sets the pending mark before each call, so every Start is a new request, and returns whether
    // a worker was started for the record.
    bool Start (app_record_s* r)
    {
      NARO_Lib_GetSelection ().refreshPending = true;
      return NARO_Lib_ServiceGameWorkers (r, generation);
    }

    gamestest::ScratchHKCU hkcu;
    std::vector<std::shared_ptr<TestRecord>> records;
    std::unique_ptr<ListScope> scope;
    // Passed when starting and collecting. Tests collect with generation + 1 to act as if the
    // library had been replaced in between.
    int32_t generation = 5;
  };
}

TEST_F (LibraryWorkers, ThreeSlotsRunAtOnceAndAFourthSelectionWaits)
{
  EXPECT_TRUE (Start (records [0].get ()));
  EXPECT_TRUE (Start (records [1].get ()));
  EXPECT_TRUE (Start (records [2].get ()));
  // A game worker takes a few milliseconds, and on a loaded machine one may end before the
  // second or third call, whose pass collects it (its record no longer busy): its slot is
  // free from the next pass on.  So the fourth starts exactly when one of the three was
  // collected before its call; a slot emptied in its own pass is not free yet.
  const int running = static_cast<int> (std::count_if (records.begin (), records.begin () + 3, [] (const auto& r) { return r->busy; }));
  const bool fourth = Start (records [3].get ());
  EXPECT_EQ (fourth, running < 3) << running << " of the first three running before the call (no slot is free in this pass while three run)";
  EXPECT_EQ (records [3]->busy, fourth);
  // Waiting alone does not free a slot; the collecting call after it does, so the next Start must
  // succeed whichever way the fourth went.
  WaitAll ();
  NARO_Lib_CollectGameWorkers (generation);
  EXPECT_TRUE (Start (records [3].get ())) << "a slot emptied earlier is free";
}

TEST_F (LibraryWorkers, ALaunchBookedMeanwhileSurvivesTheCopyBack)
{
  TestRecord& r = *records [0];
  ASSERT_TRUE (Start (&r));
  // These changes come after the worker has started and before its result is collected. They must
  // survive, while the injection type and the CPU come from the worker.
  r.metadata.Uses = 7;
  r.metadata.Used = "1700000000";
  r.metadata.Pin  = 2;
  r.status.running = 1;
  WaitAll ();
  NARO_Lib_CollectGameWorkers (generation);
  EXPECT_EQ (r.metadata.Uses, 7);
  EXPECT_EQ (r.metadata.Used, "1700000000");
  EXPECT_EQ (r.metadata.Pin, 2);
  EXPECT_EQ (r.status.running, 1);
  EXPECT_FALSE (r.busy);
  EXPECT_EQ (r.injection.type, 1) << "the strategy's result arrived";
#ifdef _WIN64
  EXPECT_EQ (r.metadata.CPU, 2) << "a new architecture is remembered";
#else
  EXPECT_EQ (r.metadata.CPU, 1);
#endif
  EXPECT_GT (r.metadata.CPUCached, 0u);
}

TEST_F (LibraryWorkers, AResultIsDiscardedWhenItsGameLeftTheLibrary)
{
  gamestest::CapturedLog log;
  ASSERT_TRUE (Start (records [0].get ()));
  WaitAll ();
  // An empty list stands for a new library without the game. The worker has finished by now, but
  // its result is not yet collected.
  app_list_t without;
  NARO_Lib_GameWorkersAfterSwap (without);
  NARO_Lib_CollectGameWorkers (generation + 1);
  EXPECT_TRUE (log.contains ("Discarded the outdated results of the game worker for app ID 101"));
  EXPECT_EQ (records [0]->injection.type, 0) << "nothing copied";
}

TEST_F (LibraryWorkers, AResultAfterASwapAppliesWhenTheRecordWasKept)
{
  ASSERT_TRUE (Start (records [1].get ()));
  WaitAll ();
  // The list passed still holds the record, so the result is applied although the generation has
  // moved on: a changed generation alone does not discard it.
  NARO_Lib_GameWorkersAfterSwap (NARO_GamingCollection::GetInstance ().games);
  NARO_Lib_CollectGameWorkers (generation + 1);
  EXPECT_EQ (records [1]->injection.type, 1);
}

TEST_F (LibraryWorkers, TheFrameworkEntryGetsStoreDataButNoWorker)
{
  TestRecord framework (NARO_FrameworkSteamAppId);
  framework.store = NARO_Store_Steam;
  EXPECT_FALSE (Start (&framework));
  EXPECT_FALSE (framework.busy);
  for (int i = 0; i < NARO_GAME_WORKER_SLOTS; ++i)
    EXPECT_TRUE (NARO_Lib_GetWorkerSlots () [i].idle);
}

TEST (LibraryRefreshWorker, RunsWhenSignalledAndEndsAtExitWithinTheBound)
{
  // The worker may have run in earlier tests, so the check is for a rise and not for a fixed
  // count.
  const uint32_t before = NARO_Lib_RefreshWorkerRuns ();
  NARO_Lib_SignalRefreshWorker (true);
  EXPECT_EQ (NARO_Library_RefreshPaused.load (), 1) << "the mouse-held flag is published";
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return NARO_Lib_RefreshWorkerRuns () > before; }, std::chrono::seconds (20)));
  NARO_Library_RefreshPaused = 0;

  // Set before the wake-up, so that a woken worker finds the exit request.
  NARO_ExitRequested = true;
  NARO_LibraryThreads_WakeAll ();
  // The result is stored so that the shared exit flag is cleared before it is checked.
  const bool ended = NARO_LibraryThreads_Wait (NARO_LIBRARY_THREADS_EXIT_WAIT_MS);
  NARO_ExitRequested = false;
  EXPECT_TRUE (ended) << "the idle refresh worker is woken and ends";
}
