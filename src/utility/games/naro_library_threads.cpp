// Library threads (see naro_library_threads.h).
#include "naro_library_threads.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "../ov_log/ov_log.h"

namespace
{
  // A function-local static is built on first use, so a scope created during another unit's static
  // initialisation still finds a valid counter.
  std::atomic<uint32_t>& _Count (void)
  {
    static std::atomic<uint32_t> count { 0 };
    return count;
  }

  struct wakers_s
  {
    std::mutex                                              lock;
    std::vector<std::pair<NARO_LibraryThreadWaker, void*>> list;
  };

  // Never destroyed: owners remove their wakers from their own exit-time destructors,
  // which may run after this unit's statics would have been.
  wakers_s& _Wakers (void)
  {
    static wakers_s* const wakers = new wakers_s ();
    return *wakers;
  }
}

void NARO_LibraryThreads_AddWaker (NARO_LibraryThreadWaker wake, void* context)
{
  wakers_s& w = _Wakers ();
  std::lock_guard<std::mutex> lock (w.lock);
  w.list.emplace_back (wake, context);
}

// Removes one matching registration, so a pair added twice needs two calls. As the wakers run
// under the same lock, this returns only after a running WakeAll has ended, and the context can
// then be freed.
void NARO_LibraryThreads_RemoveWaker (NARO_LibraryThreadWaker wake, void* context)
{
  wakers_s& w = _Wakers ();
  std::lock_guard<std::mutex> lock (w.lock);
  const auto it = std::find (w.list.begin (), w.list.end (), std::make_pair (wake, context));
  if (it != w.list.end ())
    w.list.erase (it);
}

void NARO_LibraryThreads_WakeAll (void)
{
  wakers_s& w = _Wakers ();
  std::lock_guard<std::mutex> lock (w.lock);
  // The mutex is not recursive: a waker that adds or removes a waker here would deadlock.
  for (const auto& [wake, context] : w.list)
    wake (context);
}

NARO_LibraryThreadScope::NARO_LibraryThreadScope (void)
{
  _Count ().fetch_add (1);
}

NARO_LibraryThreadScope::~NARO_LibraryThreadScope (void)
{
  _Count ().fetch_sub (1);
  _Count ().notify_all ();
}

uint32_t NARO_LibraryThreads_Running (void)
{
  return _Count ().load ();
}

// The count is tested before the deadline, so a time-out of 0 still returns true when nothing
// runs.
bool NARO_LibraryThreads_Wait (uint32_t timeoutMs)
{
  // atomic wait has no time-out: poll in short sleeps, which costs nothing at exit.
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::milliseconds (timeoutMs);
  while (_Count ().load () != 0)
  {
    if (std::chrono::steady_clock::now () >= deadline)
      return false;
    Sleep (5);
  }
  return true;
}

// Does not set NARO_ExitRequested itself; the caller must have done so, or the woken threads find
// no reason to end.
int NARO_LibraryThreads_JoinAtExit (int exitCode)
{
  if (NARO_LibraryThreads_Running () == 0)
    return exitCode;
  NARO_LibraryThreads_WakeAll ();
  LOG_INFO << "Waiting for " << NARO_LibraryThreads_Running () << " library thread(s) to end...";
  const ULONGLONG start = GetTickCount64 ();
  if (NARO_LibraryThreads_Wait (NARO_LIBRARY_THREADS_EXIT_WAIT_MS))
  {
    LOG_VERBOSE << "[Shutdown] The library threads ended after " << (GetTickCount64 () - start) << " ms.";
    return exitCode;
  }
  LOG_ERROR << NARO_LibraryThreads_Running () << " library thread(s) did not end within "
            << NARO_LIBRARY_THREADS_EXIT_WAIT_MS << " ms; ending the process without its exit-time clean-up.";
  // TerminateProcess runs no destructors, so the log has to be closed by hand first.
  ovlog::Close ();
  TerminateProcess (GetCurrentProcess (), static_cast<UINT> (exitCode));
  return exitCode;
}
