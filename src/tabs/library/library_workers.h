// The library tab's background workers: up to three game workers that work out the
// injection strategy of the selected game on a private copy of its record, and the one
// refresh worker that marks running games each time the frame signals it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "tabs/library/library_state.h"

constexpr int NARO_GAME_WORKER_SLOTS = 3;

struct NARO_GameWorkerSlot
{
  std::unique_ptr<app_record_s> recordCopy;
  app_record_s*                 liveRecord            = nullptr;
  std::set<std::string>         steamUserSet;
  HANDLE                        thread                = nullptr;
  bool                          idle                  = true;
  int32_t                       startArchitecture     = -1;
  int64_t                       startArchitectureTime = 0;
  int32_t                       generation            = 0;
};
NARO_GameWorkerSlot* NARO_Lib_GetWorkerSlots (void);

// What a finished worker hands back into the live record: the injection strategy's
// results only (configuration, details cache, CPUCached, the launch options as the
// strategy left them); everything else of the live record stays.
void NARO_Lib_CopyStrategyResult (app_record_s& live, const app_record_s& result);

// After a swap: a slot forgets its live record when the new list holds another record for
// that key, or none.
void NARO_Lib_GameWorkersAfterSwap (const app_list_t& list);

// Step of each frame with a selected game and no refresh running: collects finished
// workers, then starts one for the selected game when one is due and a slot is free.
// Returns whether a worker was started.
bool NARO_Lib_ServiceGameWorkers (app_record_s* selected, int32_t generation);

// Collects the finished workers only.
void NARO_Lib_CollectGameWorkers (int32_t generation);

// The refresh worker: created on first use; each call publishes the mouse-held flag and
// signals the worker.  The event wakes it at exit.
void   NARO_Lib_SignalRefreshWorker (bool mouseHeld);
HANDLE NARO_Lib_RefreshEvent (void);
// How many times the refresh worker ran the running-games refresh (tests and benchmarks).
uint32_t NARO_Lib_RefreshWorkerRuns (void);
