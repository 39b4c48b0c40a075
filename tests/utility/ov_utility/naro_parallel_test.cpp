// The thread-pool loop helper: every piece runs exactly once whatever the thread count,
// pieces really spread over threads, the caller takes part, and the band arithmetic
// covers every row once.
#include <gtest/gtest.h>

#include "utility/ov_utility/naro_parallel.h"
#include "utility/ov_utility/naro_parallel_pool.h"

#include <windows.h>

#include <float.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <mutex>
#include <vector>

namespace
{
  // Restores the machine's thread count when a test ends, however it ends.
  struct thread_cap_s
  {
    explicit thread_cap_s (uint32_t threads) { NARO_Util_SetParallelThreads (threads); }
    ~thread_cap_s (void) { NARO_Util_SetParallelThreads (0); }
  };
}

TEST (NaroParallel, EveryPieceRunsOnceOnOneTwoAndAllThreads)
{
  struct case_s { uint32_t threads; size_t count; const char* why; };
  const case_s cases [] = {
    { 1, 0,    "nothing to do" },
    { 1, 1,    "one piece, caller only" },
    { 1, 257,  "many pieces, caller only" },
    { 2, 2,    "as many pieces as threads" },
    { 2, 1001, "more pieces than threads" },
    { 0, 1,    "one piece on the machine's threads" },
    { 0, 64,   "a band per row group" },
    { 0, 5000, "far more pieces than threads" },
  };
  for (const case_s& c : cases)
  {
    thread_cap_s cap (c.threads);
    std::vector<std::atomic<int>> runs (c.count);
    for (auto& r : runs)
      r = 0;
    NARO_Util_ParallelFor (c.count, [&] (size_t k) { runs [k].fetch_add (1); });
    for (size_t k = 0; k < c.count; ++k)
      ASSERT_EQ (runs [k].load (), 1) << c.why << ": piece " << k;
  }
}

TEST (NaroParallel, OneThreadRunsEverythingOnTheCallerInOrder)
{
  thread_cap_s        cap (1);
  const DWORD         caller = GetCurrentThreadId ();
  std::vector<size_t> order;
  bool                elsewhere = false;
  EXPECT_TRUE (NARO_Util_ParallelFor (50, [&] (size_t k) {
    order.push_back (k);
    elsewhere |= (GetCurrentThreadId () != caller);
  }));
  EXPECT_FALSE (elsewhere);
  ASSERT_EQ (order.size (), 50u);
  for (size_t k = 0; k < order.size (); ++k)
    EXPECT_EQ (order [k], k);
}

namespace
{
  PTP_WORK WINAPI NoWork (PTP_WORK_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON) { return nullptr; }
  const naro_parallel_pool_s kNoPool = { NoWork };
}

TEST (NaroParallel, WithoutAPoolEveryPieceRunsOnTheCallerInOrderAndSaysSo)
{
  thread_cap_s        cap (4);
  NARO_Util_SetParallelPool (&kNoPool);
  const DWORD         caller = GetCurrentThreadId ();
  std::vector<size_t> order;
  bool                elsewhere = false;
  const bool pooled = NARO_Util_ParallelFor (9, [&] (size_t k) {
    order.push_back (k);
    elsewhere |= (GetCurrentThreadId () != caller);
  });
  NARO_Util_SetParallelPool (nullptr);
  EXPECT_FALSE (pooled) << "false: the pool was not available";
  EXPECT_FALSE (elsewhere);
  EXPECT_EQ (order, (std::vector<size_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
  EXPECT_TRUE (NARO_Util_ParallelFor (4, [] (size_t) { })) << "the system's pool is back";
}

TEST (NaroParallel, PiecesSpreadOverPoolThreadsAndTheCaller)
{
  if (NARO_Util_ParallelThreads () < 2)
    GTEST_SKIP () << "one logical processor";
  // Each piece waits until the caller and a second thread have started a piece, so the loop
  // can only end when the pool really runs pieces beside the caller (the helpers hold fewer
  // pieces than there are, so some are left for the caller; the deadline keeps a broken
  // pool from hanging the test).
  std::mutex           lock;
  std::set<DWORD>      threads;
  std::atomic<int>     started {0};
  const DWORD          caller = GetCurrentThreadId ();
  const ULONGLONG      deadline = GetTickCount64 () + 10000;
  const size_t         pieces = 4 * NARO_Util_ParallelThreads ();
  EXPECT_TRUE (NARO_Util_ParallelFor (pieces, [&] (size_t) {
    {
      std::lock_guard<std::mutex> hold (lock);
      threads.insert (GetCurrentThreadId ());
    }
    started.fetch_add (1);
    while (true)
    {
      {
        std::lock_guard<std::mutex> hold (lock);
        if (threads.size () >= 2 && threads.count (caller) == 1)
          break;
      }
      if (GetTickCount64 () > deadline)
        break;
      SwitchToThread ();
    }
  }));
  EXPECT_EQ (started.load (), int (pieces));
  EXPECT_GE (threads.size (), 2u);
  EXPECT_EQ (threads.count (caller), 1u) << "the caller takes part";
}

TEST (NaroParallel, EveryHelperRunsAtOnce)
{
  // As many pieces as threads, each waiting until all have started: the loop ends within
  // the deadline only when every helper it queued ran at the same time as the others (the
  // pool ran two beside the caller under Wine when all its helpers were queued at once).
  // Then a loop inside every piece, which must still find threads.
  thread_cap_s     cap (8);
  const size_t     threads  = NARO_Util_ParallelThreads ();
  const ULONGLONG  deadline = GetTickCount64 () + 10000;
  std::atomic<size_t> started {0}, together {0}, inner {0};
  std::mutex       lock;
  std::set<DWORD>  ids;
  for (int round = 0; round < 2; ++round)
  {
    started = 0;
    NARO_Util_ParallelFor (threads, [&] (size_t) {
      {
        std::lock_guard<std::mutex> hold (lock);
        ids.insert (GetCurrentThreadId ());
      }
      started.fetch_add (1);
      while (started.load () < threads && GetTickCount64 () < deadline)
        SwitchToThread ();
      if (started.load () == threads)
        together.fetch_add (1);
    });
  }
  EXPECT_EQ (together.load (), 2 * threads) << "rounds in which all " << threads << " pieces ran at once";
  EXPECT_EQ (ids.size () >= threads, true) << ids.size () << " threads for " << threads;

  NARO_Util_ParallelFor (threads, [&] (size_t) {
    NARO_Util_ParallelFor (threads, [&] (size_t) { inner.fetch_add (1); });
  });
  EXPECT_EQ (inner.load (), threads * threads);
}

TEST (NaroParallel, ThreadCapIsKeptWithinTheMachine)
{
  const uint32_t machine = NARO_Util_ParallelThreads ();
  EXPECT_GE (machine, 1u);
  EXPECT_LE (machine, 64u);
  {
    thread_cap_s cap (2);
    EXPECT_EQ (NARO_Util_ParallelThreads (), std::min (2u, machine));
  }
  {
    thread_cap_s cap (1000);
    EXPECT_EQ (NARO_Util_ParallelThreads (), machine);
  }
  EXPECT_EQ (NARO_Util_ParallelThreads (), machine);
}

TEST (NaroParallel, BandsCoverEveryRowOnceAndSmallJobsAreOneBand)
{
  struct case_s { size_t rows, count; };
  for (const case_s& c : { case_s { 4320, 64 }, case_s { 7, 3 }, case_s { 1, 1 }, case_s { 100, 100 },
                           case_s { 3, 7 }, case_s { 0, 4 } })
  {
    size_t expectFirst = 0;
    for (size_t k = 0; k < c.count; ++k)
    {
      size_t first = 0, end = 0;
      NARO_Util_BandBounds (c.rows, c.count, k, &first, &end);
      EXPECT_EQ (first, expectFirst) << c.rows << " rows, band " << k;
      EXPECT_LE (first, end);
      expectFirst = end;
    }
    EXPECT_EQ (expectFirst, c.rows) << c.rows << " rows in " << c.count << " bands";
  }

  thread_cap_s cap (0);
  const size_t machine = NARO_Util_ParallelThreads ();
  EXPECT_EQ (NARO_Util_BandCount (10, 64), 1u) << "fewer rows than one band holds";
  EXPECT_EQ (NARO_Util_BandCount (0, 64), 1u);
  EXPECT_EQ (NARO_Util_BandCount (128, 64), std::min<size_t> (2, machine));
  EXPECT_EQ (NARO_Util_BandCount (1 << 20, 1), machine);
  EXPECT_EQ (NARO_Util_BandCount (5, 0), std::min<size_t> (5, machine)) << "no minimum: a band per row";
}

TEST (NaroParallel, PiecesRunUnderTheCallersFloatingPointControl)
{
  // The caller's rounding mode (a control bit every pool thread would otherwise lack) must
  // reach every piece: 1 / 10 rounded toward zero differs from the nearest double.
  thread_cap_s         cap (0);
  const unsigned int   saved = _controlfp (0, 0);
  _controlfp (_RC_CHOP, _MCW_RC);
  volatile double      tenth = 1.0;
  std::vector<double>  got (256);
  NARO_Util_ParallelFor (got.size (), [&] (size_t k) {
    volatile double one = 1.0 + double (k) * 0.0;
    got [k] = one / 10.0;
    SwitchToThread ();
  });
  tenth = tenth / 10.0;
  _controlfp (saved, _MCW_RC);
  const double nearest = 0.1;
  ASSERT_NE (double (tenth), nearest) << "rounding toward zero takes effect on the caller";
  for (size_t k = 0; k < got.size (); ++k)
    ASSERT_EQ (got [k], double (tenth)) << "piece " << k;
}

TEST (NaroParallel, PiecesRunAtLeastAtTheCallersPriorityAndThePoolGoesBack)
{
  if (NARO_Util_ParallelThreads () < 2)
    GTEST_SKIP () << "one logical processor";
  // Each round's pieces wait until all have started, so they run on pool threads beside the
  // caller; each records the priority its thread runs at.
  thread_cap_s    cap (4);
  const size_t    threads = NARO_Util_ParallelThreads ();
  const DWORD     caller  = GetCurrentThreadId ();
  const HANDLE    self    = GetCurrentThread ();
  const ULONGLONG deadline = GetTickCount64 () + 10000;
  const auto round = [&] (int callerPriority) {
    EXPECT_TRUE (SetThreadPriority (self, callerPriority));
    std::mutex         lock;
    std::set<int>      seen;
    std::atomic<size_t> started {0}, pool {0};
    NARO_Util_ParallelFor (threads, [&] (size_t) {
      started.fetch_add (1);
      while (started.load () < threads && GetTickCount64 () < deadline)
        SwitchToThread ();
      if (GetCurrentThreadId () == caller)
        return;
      pool.fetch_add (1);
      std::lock_guard<std::mutex> hold (lock);
      seen.insert (GetThreadPriority (GetCurrentThread ()));
    });
    SetThreadPriority (self, THREAD_PRIORITY_NORMAL);
    EXPECT_GT (pool.load (), 0u) << "pieces ran on pool threads";
    return seen;
  };
  const struct { const char* why; int caller; int pool; } cases [] = {
    { "a time-critical caller raises the pool's pieces", THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_TIME_CRITICAL },
    { "the pool is back at its own priority after",      THREAD_PRIORITY_NORMAL,        THREAD_PRIORITY_NORMAL },
    { "a caller below the pool lowers nothing",          THREAD_PRIORITY_BELOW_NORMAL,  THREAD_PRIORITY_NORMAL },
    { "and the next raise still takes",                  THREAD_PRIORITY_HIGHEST,       THREAD_PRIORITY_HIGHEST },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    EXPECT_EQ (round (c.caller), std::set<int> { c.pool });
  }
}

TEST (NaroParallel, LoopsOnManyThreadsShareAtMostAThreadPerProcessorButOne)
{
  // Loops run from many threads at once, as thumbnail builders do: the helpers of all of
  // them together run on at most the processors' count but one of pool threads (the
  // default pool made hundreds under Wine, whose stacks filled a 32-bit process).
  constexpr int kCallers = 24;
  std::mutex lock;
  std::set<DWORD> callers, helpers;
  std::vector<std::thread> threads;
  for (int c = 0; c < kCallers; ++c)
    threads.emplace_back ([&] {
      const DWORD self = GetCurrentThreadId ();
      { std::lock_guard<std::mutex> hold (lock); callers.insert (self); }
      for (int loop = 0; loop < 20; ++loop)
        NARO_Util_ParallelFor (64, [&] (size_t) {
          const DWORD me = GetCurrentThreadId ();
          if (me != self)
          {
            std::lock_guard<std::mutex> hold (lock);
            helpers.insert (me);
          }
          Sleep (0);
        });
    });
  for (std::thread& t : threads)
    t.join ();
  for (DWORD caller : callers)
    helpers.erase (caller);
  EXPECT_LE (helpers.size (), size_t (NARO_Util_ParallelThreads () - 1));
  std::printf ("%zu pool threads ran the pieces of %d callers' loops\n", helpers.size (), kCallers);
}
