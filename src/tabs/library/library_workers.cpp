/*
 * Runs the injection strategy for single games on background threads and brings the results back
 * on the thread that calls in. A service pass first collects finished slots, copying their results
 * into the live record and saving changed architecture data, then may start one worker on a cloned
 * record. The busy flag on the live record keeps a second worker from starting on it while one is
 * out. A separate long-lived thread sleeps on an event and refreshes the running games when
 * signalled.
 */
#include "library_workers.h"

#include <ctime>
#include <mutex>

#include "stores/Steam/steam_library.h"
#include "tabs/library/library_details.h"
#include "tabs/library/library_launch.h"
#include "tabs/library/library_list.h"
#include "utility/games/naro_collection_running.h"
#include "utility/games/naro_library_threads.h"
#include "utility/injection/naro_injection.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_system.h"

// The table is a function-local static, so slot addresses stay fixed; a worker thread receives its
// slot's address as its parameter and reads through it.
NARO_GameWorkerSlot* NARO_Lib_GetWorkerSlots (void)
{
  static NARO_GameWorkerSlot slots [NARO_GAME_WORKER_SLOTS];
  return slots;
}

// Leaves busy and metadata.CPU alone, because _CollectGameWorkers settles both after this copy.
// The change notice comes last, once the new launch_configs are in place.
void NARO_Lib_CopyStrategyResult (app_record_s& live, const app_record_s& result)
{
  live.injection        = result.injection;
  live.details          = result.details;
  live.metadata.CPUCached = result.metadata.CPUCached;
  live.launch_configs   = result.launch_configs;
  NARO_RunningScan_LaunchOptionsChanged ();
}

// Finds the record by the key of the private copy, then compares addresses only. liveRecord is not
// dereferenced, so it may already point to a freed record.
void NARO_Lib_GameWorkersAfterSwap (const app_list_t& list)
{
  NARO_GameWorkerSlot* slots = NARO_Lib_GetWorkerSlots ();
  for (int i = 0; i < NARO_GAME_WORKER_SLOTS; ++i)
  {
    NARO_GameWorkerSlot& s = slots [i];
    if (s.idle || ! s.recordCopy || s.liveRecord == nullptr)
      continue;
    const naro_app_key_t key = NARO_App_GetKey (*s.recordCopy);
    const app_record_s* now = nullptr;
    for (const auto& e : list)
      if (e.second && e.second->id != 0 && NARO_App_KeyEquals (NARO_App_GetKey (*e.second), key))
      {
        now = e.second.get ();
        break;
      }
    if (now != s.liveRecord)
      s.liveRecord = nullptr;
  }
}

// Only the thread's exit marks the results as ready: _CollectGameWorkers polls the handle and does
// not read recordCopy before that.
static DWORD WINAPI _GameWorker (LPVOID parameter)
{
  NARO_LibraryThreadScope scope;
  NARO_Util_SetThreadDescription (L"NARO_GameWorker");
  NARO_GameWorkerSlot& slot = *static_cast<NARO_GameWorkerSlot*> (parameter);
  std::set<std::string> owned = slot.steamUserSet;
  if (! NARO_ExitRequested.load ())
    UpdateInjectionStrategy (slot.recordCopy.get (), std::move (owned));
  if (NARO_Notify_hWnd != nullptr)
    PostMessageW (NARO_Notify_hWnd, NARO_WM_REFRESH, 0, 0);
  return 0;
}

// The handle has to be closed before the assignment overwrites it with null. The fresh value is
// idle, so the slot can be taken again.
static void _ResetSlot (NARO_GameWorkerSlot& s)
{
  if (s.thread != nullptr)
    CloseHandle (s.thread);
  s = NARO_GameWorkerSlot ();
}

// Returns the last slot that was idle on entry, or -1. A slot emptied during this pass is not
// reported: with all three in use and one just finished, the result is still -1 and the slot
// becomes usable on the next call.
static int _CollectGameWorkers (int32_t generation)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  NARO_GameWorkerSlot* slots = NARO_Lib_GetWorkerSlots ();
  int freeSlot = -1;
  for (int i = 0; i < NARO_GAME_WORKER_SLOTS; ++i)
  {
    NARO_GameWorkerSlot& s = slots [i];
    if (s.idle)
    {
      freeSlot = i;
      continue;
    }
    // The zero timeout makes this a poll, so a running worker does not hold up the caller.
    if (s.thread == nullptr || WaitForSingleObject (s.thread, 0) != WAIT_OBJECT_0)
      continue;

    std::lock_guard<std::recursive_mutex> lock (collection.mutex);
    const app_record_s& copy = *s.recordCopy;
    // Results are dropped only when both tests fail: the generation has moved on and the slot has
    // lost its live record in a swap.
    if (s.generation == generation || s.liveRecord != nullptr)
    {
      NARO_Lib_SelectionState& sel = NARO_Lib_GetSelection ();
      // The record is looked up by id and store, not through liveRecord, which may be null when
      // only the generation matched.
      for (auto& e : collection.games)
      {
        if (! e.second || e.second->id != copy.id || e.second->store != copy.store)
          continue;
        app_record_s& live = *e.second;
        const bool pointsHere = sel.record == &live;
        NARO_Lib_CopyStrategyResult (live, copy);
        live.busy = false;
        if (pointsHere)
          NARO_LaunchRequest.config = NARO_Lib_DefaultLaunchOption (&live);

        bool write = false;
        // Example: a worker started with cpu 1 returns 2 while metadata.CPU is 1, so CPU becomes
        // 2, is stamped with the current time and is saved. If cpu stays 1 but the strategy moved
        // CPUCached, the record is saved without a new stamp.
        if (live.injection.cpu != s.startArchitecture && live.injection.cpu != live.metadata.CPU)
        {
          live.metadata.CPU       = live.injection.cpu;
          live.metadata.CPUCached = static_cast<uint64_t> (std::time (nullptr));
          write = true;
        }
        else if (static_cast<int64_t> (live.metadata.CPUCached) != s.startArchitectureTime)
          write = true;
        if (write)
          collection.MetaDB_UpdateApp (&live, true);
      }
    }
    else
      LOG_VERBOSE << "Discarded the outdated results of the game worker for app ID " << copy.id;
    _ResetSlot (s);
  }
  return freeSlot;
}

void NARO_Lib_CollectGameWorkers (int32_t generation)
{
  (void) _CollectGameWorkers (generation);
}

bool NARO_Lib_ServiceGameWorkers (app_record_s* selected, int32_t generation)
{
  const int freeSlot = _CollectGameWorkers (generation);
  if (freeSlot < 0 || selected == nullptr || selected->busy)
    return false;

  NARO_Lib_SelectionState& sel       = NARO_Lib_GetSelection ();
  NARO_GamingCollection&   collection = NARO_GamingCollection::GetInstance ();
  NARO_InjectionContext&   injection  = NARO_InjectionContext::GetInstance ();

  // The triggers are tried in order and stop at the first hit, so the later ones are not polled in
  // that call.
  bool due = sel.refreshPending;
  if (! due && sel.folderWatch.isRegistered ())
    due = sel.folderWatch.isSignaled (sel.folderWatch.path, NARO_Tab_Library, TRUE, 0x11);
  if (! due && NARO_RegistrySettings::GetInstance ().bLibrarySteam)
    due = NARO_Steam_PollActiveUserChanges (&collection.games, &collection.appTickets);
  if (! due)
    due = injection.ConsumeVersionsChanged ();
  if (! due)
    return false;

  // After an earlier trigger the versions flag has not been read yet; consuming it here lets this
  // one worker answer both causes.
  injection.ConsumeVersionsChanged ();
  {
    std::lock_guard<std::recursive_mutex> lock (collection.mutex);
    selected->LoadStoreData ();
  }
  if (NARO_App_IsBuiltInEntry (selected))
    return false;

  NARO_GameWorkerSlot& s = NARO_Lib_GetWorkerSlots () [freeSlot];
  selected->busy          = true;
  s.recordCopy            = selected->Clone ();
  s.liveRecord            = selected;
  s.steamUserSet          = collection.appTickets;
  // The baseline the collector compares the finished results with to decide whether the database
  // needs a write.
  s.startArchitecture     = selected->injection.cpu;
  s.startArchitectureTime = static_cast<int64_t> (selected->metadata.CPUCached);
  s.generation            = generation;
  s.thread = CreateThread (nullptr, 0, _GameWorker, &s, 0, nullptr);
  if (s.thread == nullptr)
  {
    // Has to be undone here, since the slot stays idle and no collecting pass would clear it.
    selected->busy = false;
    s = NARO_GameWorkerSlot ();
    return false;
  }
  s.idle = false;
  return true;
}

// ---- The refresh worker ------------------------------------------------------------------

namespace
{
  struct refresh_worker_s
  {
    HANDLE                event   = nullptr;
    HANDLE                thread  = nullptr;
    std::atomic<uint32_t> runs    { 0 };
  };
  refresh_worker_s& _Refresh (void)
  {
    static refresh_worker_s worker;
    return worker;
  }

  void _WakeRefresh (void* context)
  {
    SetEvent (static_cast<HANDLE> (context));
  }
}

static DWORD WINAPI _RefreshWorker (LPVOID)
{
  NARO_LibraryThreadScope scope;
  NARO_Util_SetThreadDescription (L"NARO_LibRefreshWorker");
  refresh_worker_s& w = _Refresh ();
  // The exit waker sets the same event, so the exit flag is tested after each wake and before any
  // refresh starts.
  while (WaitForSingleObject (w.event, INFINITE) == WAIT_OBJECT_0)
  {
    if (NARO_ExitRequested.load ())
      break;
    NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
    collection.RefreshRunningApps (collection.games);
    w.runs.fetch_add (1);
  }
  return 0;
}

HANDLE NARO_Lib_RefreshEvent (void)
{
  return _Refresh ().event;
}

uint32_t NARO_Lib_RefreshWorkerRuns (void)
{
  return _Refresh ().runs.load ();
}

void NARO_Lib_SignalRefreshWorker (bool mouseHeld)
{
  refresh_worker_s& w = _Refresh ();
  if (w.event == nullptr)
  {
    // An auto-reset event: several signals that arrive during one refresh collapse into a single
    // further run.
    w.event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    if (w.event != nullptr)
      NARO_LibraryThreads_AddWaker (_WakeRefresh, w.event);  // the event lives until exit
    if (w.event != nullptr)
      w.thread = CreateThread (nullptr, 0, _RefreshWorker, nullptr, 0, nullptr);
  }
  // Stored before the signal, so a refresh started by this signal begins with the current value.
  NARO_Library_RefreshPaused.store (mouseHeld ? 1 : 0);
  if (w.event != nullptr)
    SetEvent (w.event);
}
