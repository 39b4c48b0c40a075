// Detached workers: each body runs once on a named thread of its own and its state goes
// with the thread; a start that fails says so and never runs the body.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <harness/log_capture.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // The calling thread's description, or "?" where the system cannot tell.
  std::wstring CurrentThreadName (void)
  {
    using fn_t = HRESULT (WINAPI *) (HANDLE, PWSTR*);
    auto get = reinterpret_cast<fn_t> (reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"KernelBase.dll"), "GetThreadDescription")));
    PWSTR text = nullptr;
    if (get == nullptr || FAILED (get (GetCurrentThread (), &text)) || text == nullptr)
      return L"?";
    std::wstring name (text);
    LocalFree (text);
    return name;
  }

  // Waits for cond, at most the deadline; true when it came.
  template <typename Cond>
  bool WaitUntil (Cond cond, std::chrono::milliseconds deadline = std::chrono::seconds (10))
  {
    const auto end = std::chrono::steady_clock::now () + deadline;
    while (!cond ())
    {
      if (std::chrono::steady_clock::now () >= end)
        return false;
      Sleep (1);
    }
    return true;
  }

  uintptr_t NoThreads (void*, unsigned, unsigned (__stdcall*) (void*), void*, unsigned, unsigned*)
  {
    errno = EAGAIN;
    return 0;
  }

  class DetachedThread : public testing::Test
  {
  protected:
    void TearDown (void) override { NARO_Util_SetThreadCreator (nullptr); }
  };
}

TEST_F (DetachedThread, RunsTheBodyOnceOnANamedThreadAndDropsItsStateThere)
{
  struct Seen { std::atomic<int> runs { 0 }; std::atomic<DWORD> thread { 0 }; std::wstring name; bool caught = false; };
  auto seen  = std::make_shared<Seen> ();
  auto state = std::make_shared<int> (7);  // captured by the body only

  ASSERT_TRUE (NARO_Util_StartDetachedThread (L"NARO_TestWorker", [seen, state] {
    seen->name = CurrentThreadName ();
    try { throw std::runtime_error ("handled by the body"); }   // unwinding works on the new thread
    catch (const std::runtime_error&) { seen->caught = true; }
    seen->thread = GetCurrentThreadId ();
    seen->runs.fetch_add (1);
  }));
  std::weak_ptr<int> watched = state;
  state.reset ();

  ASSERT_TRUE (WaitUntil ([&] { return seen->runs.load () > 0 && watched.expired (); }))
    << "the body did not run, or its captured state outlived the thread";
  EXPECT_EQ (seen->runs.load (), 1);
  EXPECT_NE (seen->thread.load (), GetCurrentThreadId ());
  EXPECT_TRUE (seen->caught);
  if (seen->name != L"?")
  {
    EXPECT_EQ (seen->name, L"NARO_TestWorker");
  }
}

TEST_F (DetachedThread, ManyStartsInARowEachRunExactlyOnce)
{
  // Starts that follow each other at once, each worker gone before or after the next
  // one exists: the pattern in which the start of a detached std::thread lost its state.
  constexpr int kThreads = 200;
  auto counts = std::make_shared<std::array<std::atomic<int>, kThreads>> ();
  for (int i = 0; i < kThreads; ++i)
    ASSERT_TRUE (NARO_Util_StartDetachedThread (L"NARO_TestBurst", [counts, i] { (*counts) [i].fetch_add (1); }));

  ASSERT_TRUE (WaitUntil ([&] { return counts.use_count () == 1; })) << "some workers did not end";
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ ((*counts) [i].load (), 1) << "worker " << i;
}

TEST_F (DetachedThread, AStartThatFailsLogsAndNeverRunsTheBody)
{
  ovtest::LogCapture log;
  NARO_Util_SetThreadCreator (NoThreads);

  bool ran   = false;
  auto state = std::make_shared<int> (1);
  EXPECT_FALSE (NARO_Util_StartDetachedThread (L"NARO_TestWorker", [&ran, state] { ran = true; }));
  EXPECT_FALSE (ran);
  EXPECT_EQ (state.use_count (), 1) << "the body that never ran must be freed";
  EXPECT_TRUE (log.has ("Failed to start the worker thread NARO_TestWorker"));

  NARO_Util_SetThreadCreator (nullptr);
  EXPECT_FALSE (NARO_Util_StartDetachedThread (L"NARO_TestWorker", std::function<void ()> ()));
  EXPECT_TRUE (log.has ("without a body"));
}

TEST_F (DetachedThread, AJoinedThreadHasRunWhenTheJoinReturnsAndARefusedOneIsNull)
{
  std::atomic<int> runs { 0 };
  HANDLE thread = NARO_Util_StartThread (L"NARO_TestWorker", [&runs] { Sleep (20); runs.fetch_add (1); });
  ASSERT_NE (thread, nullptr);
  NARO_Util_JoinThread (thread);
  EXPECT_EQ (runs.load (), 1);

  ovtest::LogCapture log;
  NARO_Util_SetThreadCreator (NoThreads);
  auto state = std::make_shared<int> (1);
  EXPECT_EQ (NARO_Util_StartThread (L"NARO_TestWorker", [&runs, state] { runs.fetch_add (1); }), nullptr);
  EXPECT_EQ (state.use_count (), 1) << "the body that never ran must be freed";
  EXPECT_TRUE (log.has ("Failed to start the worker thread NARO_TestWorker"));
  NARO_Util_JoinThread (nullptr);
  EXPECT_EQ (runs.load (), 1);
}
