// The worker registry the viewer's shutdown waits on.
#include <gtest/gtest.h>

#include "shell/pela_workers.h"

#include <atomic>
#include <thread>

TEST (PelaWorkers, StopCallsEndWorkersAndTheWaitIsBounded)
{
  std::atomic<bool> stop { false };
  uint64_t id = 0;
  std::atomic<bool> registered { false };
  std::thread worker ([&] {
    id = PELA_Workers_Register ([&] { stop = true; });
    registered = true;
    while (! stop)
      std::this_thread::sleep_for (std::chrono::milliseconds (1));
    PELA_Workers_Unregister (id);
  });
  while (! registered)
    std::this_thread::yield ();
  EXPECT_EQ (PELA_Workers_Running (), 1u);
  EXPECT_TRUE (PELA_Workers_StopAndWait (5000));
  EXPECT_EQ (PELA_Workers_Running (), 0u);
  worker.join ();

  // A worker that ignores its stop call: the wait gives up at its bound.
  const uint64_t stuck = PELA_Workers_Register (nullptr);
  const auto t0 = std::chrono::steady_clock::now ();
  EXPECT_FALSE (PELA_Workers_StopAndWait (50));
  EXPECT_GE (std::chrono::steady_clock::now () - t0, std::chrono::milliseconds (45));
  PELA_Workers_Unregister (stuck);
  EXPECT_EQ (PELA_Workers_JoinAtExit (7), 7) << "nothing left to wait for";
}
