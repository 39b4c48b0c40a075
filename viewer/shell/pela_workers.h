// pela_workers: the viewer's worker-thread registry.  A worker registers itself with the
// call that asks it to stop and deregisters as its last act; the shutdown stops every
// registered worker and waits for them before the device and the windows go, so no
// worker outlives the objects it uses.
#pragma once

#include <cstdint>
#include <functional>

// The bound of the exit-time wait (the launcher's library threads wait as long).
inline constexpr uint32_t PELA_WORKERS_EXIT_WAIT_MS = 5000;

// Any thread.  stop may be empty (the worker ends by itself soon); it runs on the thread
// that shuts down and must not block.  The id is never 0.
uint64_t PELA_Workers_Register   (std::function<void ()> stop);
void     PELA_Workers_Unregister (uint64_t id);
size_t   PELA_Workers_Running    (void);

// Asks every worker to stop and waits until all have deregistered or timeoutMs passed;
// true when none is left.
bool     PELA_Workers_StopAndWait (uint32_t timeoutMs);

// The shutdown's step: PELA_Workers_StopAndWait (PELA_WORKERS_EXIT_WAIT_MS); when workers
// overrun, logs it, closes the log and ends the process with exitCode at once (no exit-time clean-up runs
// under a live worker).  Returns exitCode otherwise.
int      PELA_Workers_JoinAtExit (int exitCode);
