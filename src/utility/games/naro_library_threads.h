// Library threads: the collection's worker and its sub-workers, the games-pass threads,
// the library texture loader and the file-detection worker.
//
// They use process-wide objects (the collection, the metadata model, the detection
// tables) that exit-time destructors free.  Each of them holds a NARO_LibraryThreadScope
// for as long as it runs, polls NARO_ExitRequested between its steps and then ends
// without publishing.  The shell calls NARO_LibraryThreads_JoinAtExit as its last step,
// before its entry returns and the destructors run.
#pragma once

#include <cstdint>

class NARO_LibraryThreadScope
{
public:
  NARO_LibraryThreadScope  (void);
  ~NARO_LibraryThreadScope (void);
  NARO_LibraryThreadScope  (const NARO_LibraryThreadScope&) = delete;
  NARO_LibraryThreadScope& operator= (const NARO_LibraryThreadScope&) = delete;
};

// How many library threads run now.
uint32_t NARO_LibraryThreads_Running (void);

// Waits until no library thread runs, at most timeoutMs; true when none runs.
bool     NARO_LibraryThreads_Wait    (uint32_t timeoutMs);

// A library thread that sleeps between jobs registers how to wake it; the exit-time wait
// wakes every registered sleeper first, so each sees NARO_ExitRequested at once instead
// of at its next time-out.  The waker must be removed before context is freed.
using NARO_LibraryThreadWaker = void (*) (void* context);
void     NARO_LibraryThreads_AddWaker    (NARO_LibraryThreadWaker wake, void* context);
void     NARO_LibraryThreads_RemoveWaker (NARO_LibraryThreadWaker wake, void* context);
void     NARO_LibraryThreads_WakeAll     (void);

// The bound of the exit-time wait.
inline constexpr uint32_t NARO_LIBRARY_THREADS_EXIT_WAIT_MS = 5000;

// Wakes the sleepers and waits for the library threads (NARO_LIBRARY_THREADS_EXIT_WAIT_MS); when they overrun,
// logs it, closes the log and ends the process with exitCode at once, so that no
// static destructor runs under a live thread.  Returns exitCode otherwise.
int      NARO_LibraryThreads_JoinAtExit (int exitCode);
