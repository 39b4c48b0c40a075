// Library threads (see naro_library_threads.h).
#include "naro_library_threads.h"

#include <windows.h>

#include <atomic>
#include <chrono>

#include "../ov_log/ov_log.h"

namespace
{
  std::atomic<uint32_t>& _Count (void)
  {
    static std::atomic<uint32_t> count { 0 };
    return count;
  }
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

int NARO_LibraryThreads_JoinAtExit (int exitCode)
{
  if (NARO_LibraryThreads_Running () == 0)
    return exitCode;
  LOG_INFO << "Waiting for " << NARO_LibraryThreads_Running () << " library thread(s) to end...";
  if (NARO_LibraryThreads_Wait (NARO_LIBRARY_THREADS_EXIT_WAIT_MS))
    return exitCode;
  LOG_ERROR << NARO_LibraryThreads_Running () << " library thread(s) did not end within "
            << NARO_LIBRARY_THREADS_EXIT_WAIT_MS << " ms; ending the process without its exit-time clean-up.";
  // Records are written through as they are made; nothing is buffered in the logger.
  TerminateProcess (GetCurrentProcess (), static_cast<UINT> (exitCode));
  return exitCode;
}
