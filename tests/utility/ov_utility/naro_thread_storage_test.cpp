// Per-thread objects: each thread has its own, freed when that thread ends, whatever made
// the thread; and a std::thread that used them (or a shared routine with a per-thread
// buffer) ends without holding the threads library's lock while it waits for the loader
// lock, so other threads can still be started and ended meanwhile.
#include <gtest/gtest.h>

#include <windows.h>
#include <process.h>
#include <winternl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <harness/harness.h>
#include <utility/ov_utility/naro_thread_storage.h>
#include <utility/ov_utility/naro_util_text.h>

using namespace std::chrono_literals;

namespace
{
  struct counted_s
  {
    static inline std::atomic<int> alive { 0 };
    int value = 0;
    counted_s  (void) { ++alive; }
    ~counted_s (void) { --alive; }
  };

  NARO_ThreadStorage<counted_s>& Storage (void)
  {
    static NARO_ThreadStorage<counted_s> storage;
    return storage;
  }

  // What a thread sees of the storage: a fresh object, the same one on the next get, and
  // not the caller's.
  struct seen_s
  {
    int        firstValue = -1;
    bool       same       = false;
    counted_s* object     = nullptr;
  };

  void Use (seen_s& seen)
  {
    counted_s& mine = Storage ().get ();
    seen.firstValue = mine.value;
    mine.value      = 7;
    seen.same       = &Storage ().get () == &mine;
    seen.object     = &mine;
  }

  unsigned __stdcall UseOnCrtThread (void* seen)
  {
    Use (*static_cast<seen_s*> (seen));
    return 0;
  }

  // The process's loader lock, as the loader keeps it.
  RTL_CRITICAL_SECTION* LoaderLock (void)
  {
    using query_fn = LONG (WINAPI*) (HANDLE, ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<query_fn> (
      reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION info { };
    if (query == nullptr || query (GetCurrentProcess (), 0, &info, sizeof (info), nullptr) != 0)
      return nullptr;
    const auto* peb = reinterpret_cast<const uint8_t*> (info.PebBaseAddress);
    return *reinterpret_cast<RTL_CRITICAL_SECTION* const*> (peb + (sizeof (void*) == 8 ? 0x110 : 0xa0));
  }
}

TEST (ThreadStorage, EachThreadHasItsOwnObjectAndItIsFreedWhenTheThreadEnds)
{
  counted_s& mine = Storage ().get ();
  mine.value = 1;
  ASSERT_EQ (&Storage ().get (), &mine);
  const int alive = counted_s::alive.load ();

  seen_s onStd;
  std::thread t ([&onStd] { Use (onStd); });
  t.join ();
  seen_s onCrt;
  const auto handle = reinterpret_cast<HANDLE> (_beginthreadex (nullptr, 0, UseOnCrtThread, &onCrt, 0, nullptr));
  ASSERT_NE (handle, nullptr);
  WaitForSingleObject (handle, INFINITE);
  CloseHandle (handle);

  for (const seen_s* seen : { &onStd, &onCrt })
  {
    EXPECT_EQ (seen->firstValue, 0);
    EXPECT_TRUE (seen->same);
    EXPECT_NE (seen->object, &mine);
  }
  EXPECT_EQ (counted_s::alive.load (), alive) << "each thread's object is freed when the thread ends";
  EXPECT_EQ (mine.value, 1);
}

// While another thread holds the loader lock, a std::thread that used per-thread objects
// ends as far as the loader lock; another std::thread can be started meanwhile.  Had the
// ending thread waited for the loader lock while holding the threads library's lock, a
// thread of another kind ending at the same moment would wait for ever in its detach
// callback (and the start here, which takes the same lock, would not return).
TEST (ThreadStorage, AStdThreadThatUsedThemEndsWithoutHoldingTheThreadsLock)
{
  using lock_fn   = LONG (NTAPI*) (ULONG, ULONG*, ULONG_PTR*);
  using unlock_fn = LONG (NTAPI*) (ULONG, ULONG_PTR);
  const HMODULE ntdll  = GetModuleHandleW (L"ntdll.dll");
  const auto    lock   = reinterpret_cast<lock_fn> (reinterpret_cast<void*> (GetProcAddress (ntdll, "LdrLockLoaderLock")));
  const auto    unlock = reinterpret_cast<unlock_fn> (reinterpret_cast<void*> (GetProcAddress (ntdll, "LdrUnlockLoaderLock")));
  RTL_CRITICAL_SECTION* loaderLock = LoaderLock ();
  ASSERT_TRUE (lock != nullptr && unlock != nullptr && loaderLock != nullptr);

  // Both threads run before the lock is taken: a thread's start waits for it too.
  std::atomic<bool> used { false }, leave { false }, ready { false }, startNow { false }, started { false };
  std::thread ending ([&]
  {
    Storage ().get ().value = 3;
    NARO_Util_FormatString ("%d items", 3);  // a shared routine with a buffer per thread
    used = true;
    while (! leave.load ())
      Sleep (1);
  });
  std::thread starter ([&]
  {
    ready = true;
    while (! startNow.load ())
      Sleep (1);
    std::thread fresh ([] { });
    started = true;
    fresh.join ();
  });
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return used.load () && ready.load (); }, 10s));

  ULONG_PTR cookie = 0;
  ASSERT_EQ (lock (0, nullptr, &cookie), 0);
  const LONG held = loaderLock->LockCount;  // no waiter yet
  leave = true;
  // The ending thread waits for the loader lock once it has come as far as its end allows.
  const bool waiting = ovtest::WaitUntil ([&] { return loaderLock->LockCount > held; }, 30s);
  startNow = true;
  const bool startedMeanwhile = waiting && ovtest::WaitUntil ([&] { return started.load (); }, 20s);
  unlock (0, cookie);

  ending.join ();
  starter.join ();
  EXPECT_TRUE (waiting) << "the ending thread did not come to the loader lock";
  EXPECT_TRUE (startedMeanwhile) << "a thread's start waited for a thread that ended under the threads library's lock";
}
