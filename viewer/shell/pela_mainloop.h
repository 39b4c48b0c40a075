// The viewer's main loop and the shutdown after it.  One iteration builds one UI frame,
// presents it only when its vertices changed (or the viewer forced it) and a window can
// show it, releases what other threads handed back, and then sleeps: on messages and
// the tab's wait handles when idle, on the swap chain's latency object after a present,
// or 4 ms while frames are still due.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

// The waits and clocks the loop uses (a seam: tests count and fail them).
struct PELA_LoopSystem_s
{
  DWORD    (*msgWait)   (DWORD count, const HANDLE* handles, DWORD timeout, DWORD wakeMask);
  DWORD    (*waitAll)   (DWORD count, const HANDLE* handles, DWORD timeout);
  void     (*timeBegin) (void);
  void     (*timeEnd)   (void);
  uint32_t (*now)       (void);
  BOOL     (*emptyWorkingSet) (void);
};
void PELA_SetLoopSystem (const PELA_LoopSystem_s* system);  // null: the system's

// What the loop did (read by tests and the first-frame log).
struct PELA_LoopStats_s
{
  uint64_t frames   = 0;
  uint64_t presents = 0;
  uint64_t idleWaits = 0;
  uint64_t shortWaits = 0;
  uint64_t flushes  = 0;   // of the immediate context, after releases or new results
};
PELA_LoopStats_s& PELA_LoopStats (void);

// The wait handles of the current tab: a copy of its wait list (NARO_WaitLists), where
// the browsed folder's change watch sits, so a change on disk wakes the idle loop.
std::vector<HANDLE> PELA_TabWaitHandles (void);

// Set by the image store for every result it takes; the loop reads and clears it and then
// flushes the immediate context at once and again PELA_SECOND_FLUSH_MS later, as after
// releases (a new image's textures reach the GPU without waiting for the next release).
extern std::atomic<bool> PELA_ResultsArrived;

// The monitor refresh period in ms (16 until known).
uint32_t PELA_Util_GetMonitorHzPeriod (DWORD monitorFlags);
uint32_t PELA_MonitorPeriod (void);

// Runs until the quit flag; returns the exit code.
int  PELA_MainLoop (void);
// One frame (build, present decision, releases, scheduling), then the wait-and-pump
// cycle.  False once the quit flag is set.
bool PELA_LoopIteration (void);
// The shutdown that follows the loop; returns exitCode.
int  PELA_Shutdown (int exitCode);

void CALLBACK PELA_EfficiencyModeTimerProc (HWND hWnd, UINT msg, UINT_PTR id, DWORD time);

// Forgets the once-only actions and the fallbacks (as at program start).
void PELA_ResetLoop (void);
