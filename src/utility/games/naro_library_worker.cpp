// The library worker (see naro_library_worker.h): sub-workers, the store steps, the early
// list, batch assembly and publication.
#include "utility/games/naro_library_worker.h"

#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/naro_imgui/naro_imgui_d3d11.h"
#include "stores/NARO/custom_library.h"
#include "stores/NARO/pela_library.h"
#include "stores/Xbox/xbox_library.h"
#include "stores/GOG/gog_library.h"
#include "stores/EA/ea_library.h"
#include "stores/Epic/epic_library.h"
#include "stores/itch/itch_library.h"
#include "stores/Ubisoft/ubisoft_library.h"
#include "stores/Steam/steam_library.h"
#include "stores/Steam/steam_appinfo.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_games_pass.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_cpu.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <mutex>

library_refresh_s::library_refresh_s  (void) = default;
library_refresh_s::~library_refresh_s (void) = default;

// ---- Thread-local worker flag ---------------------------------------------------------------

static thread_local bool t_libraryWorker = false;

// Off in each new thread until set. SortApps reads it to decide whether to take the collection's
// mutex.
bool NARO_Library_IsWorkerThread  (void)    { return t_libraryWorker; }
void NARO_Library_SetWorkerThread (bool on) { t_libraryWorker = on; }

// ---- Store scanners -------------------------------------------------------------------------

static void _Epic (app_list_t& list) { NARO_EpicCollection::GetInstance ().GetInstalledAppIDs (list); }
// The caller owns the returned object; the refresh hands it to R.appInfo.
static ovValveDataFile* _ReadAppInfo (const std::wstring& appcache) { return new ovValveDataFile (appcache); }

naro_library_sources_s NARO_Library_RealSources (void)
{
  naro_library_sources_s s;
  s.steam                = NARO_Steam_GetInstalledAppIDs;
  s.steam_local_config   = NARO_Steam_PreloadUserLocalConfig;
  s.steam_shared_config  = NARO_Steam_PreloadUserSharedConfig;
  s.steam_save_manifests = NARO_Steam_SaveManifestCache;
  s.gog                  = NARO_GOG_GetInstalledAppIDs;
  s.epic                 = _Epic;
  s.ea                   = NARO_EA_GetInstalledAppIDs;
  s.itch                 = NARO_itch_GetInstalledAppIDs;
  s.ubisoft              = NARO_Ubisoft_GetInstalledAppIDs;
  s.xbox                 = NARO_Xbox_GetInstalledAppIDs;
  s.custom               = NARO_GetCustomAppIDs;
  s.pela                 = NARO_PELA_GetInstalledAppIDs;
  s.app_info             = _ReadAppInfo;
  return s;
}

// Set before a refresh starts (each worker copies the table when it begins).
static naro_library_sources_s& _Sources (void)
{
  static naro_library_sources_s sources = NARO_Library_RealSources ();
  return sources;
}

const naro_library_sources_s& NARO_Library_Sources (void)
{
  return _Sources ();
}

// Null restores the whole real table; a table with only steam set keeps that entry and takes the
// other twelve from the real one. A new field needs its own fill line, or a partial table would
// leave it null and the worker would call through it. Nothing locks the table while it is
// replaced.
void NARO_Library_SetSources (const naro_library_sources_s* sources)
{
  // An entry left null keeps the real entry point.
  const naro_library_sources_s real = NARO_Library_RealSources ();
  naro_library_sources_s       s    = sources != nullptr ? *sources : real;
  auto fill = [] (auto& field, auto value) { if (field == nullptr) field = value; };
  fill (s.steam, real.steam);
  fill (s.steam_local_config, real.steam_local_config);
  fill (s.steam_shared_config, real.steam_shared_config);
  fill (s.steam_save_manifests, real.steam_save_manifests);
  fill (s.gog, real.gog);
  fill (s.epic, real.epic);
  fill (s.ea, real.ea);
  fill (s.itch, real.itch);
  fill (s.ubisoft, real.ubisoft);
  fill (s.xbox, real.xbox);
  fill (s.custom, real.custom);
  fill (s.pela, real.pela);
  fill (s.app_info, real.app_info);
  _Sources () = s;
}

// ---- Sub-workers ----------------------------------------------------------------------------

static bool _StartDetached (std::function<void ()> body)
{
  return NARO_Util_StartDetachedThread (L"NARO_LibraryWorker", std::move (body));
}

// Null selects _StartDetached.
static std::atomic<naro_thread_starter_fn> s_starter { nullptr };

void NARO_Library_SetThreadStarter (naro_thread_starter_fn starter) { s_starter.store (starter); }

// Body of a sub-worker thread. If the library worker has claimed the task in the meantime,
// NARO_Library_RunTask declines and the thread ends without doing anything.
void NARO_GamingCollection::WorkerTaskThread (std::shared_ptr<worker_task_s> task, bool lowPriority, bool firstRefresh)
{
  NARO_Util_SetThreadDescription (task->name);
  NARO_Library_SetWorkerThread (true);
  if (firstRefresh)
    NARO_Util_SetThreadPrefersPCores ();
  if (lowPriority)
    SetThreadPriority (GetCurrentThread (), THREAD_PRIORITY_BELOW_NORMAL);
  NARO_Library_RunTask (*task);
}

// Returns the task even when no thread could be started. It then stays unclaimed, and a caller
// that needs the result must pass it to NARO_Library_TakeOverTask before waiting for it.
std::shared_ptr<worker_task_s> NARO_Library_StartTask (const wchar_t* name, std::function<void ()> work,
                                                       bool lowPriority, bool firstRefresh)
{
  auto task  = std::make_shared<worker_task_s> ();
  task->name = name;
  task->work = std::move (work);

  // Counted from now on, so the exit-time wait sees a thread that has not run yet.
  auto scope = std::make_shared<NARO_LibraryThreadScope> ();
  // The body shares ownership of the task and the scope, so both outlive the caller's handle. The
  // scope sits in a shared_ptr because std::function needs a copyable callable and the scope
  // cannot be copied; the thread count drops when the last copy of the body is gone, also after a
  // failed start.
  std::function<void ()> body = [task, scope, lowPriority, firstRefresh] ()
  {
    NARO_GamingCollection::WorkerTaskThread (task, lowPriority, firstRefresh);
  };

  naro_thread_starter_fn starter = s_starter.load ();
  bool started = false;
  // An exception from the starter counts as "not started", so the refresh goes on with the work
  // done on the library worker.
  try
  {
    started = (starter != nullptr ? starter : _StartDetached) (std::move (body));
  }
  catch (const std::exception& e)
  {
    LOG_WARNING << "[Library Processing] Could not start " << (name != nullptr ? name : L"(null)") << ": " << e.what ();
  }
  if (! started)
    LOG_WARNING << "[Library Processing] " << (name != nullptr ? name : L"(null)")
                << " has no thread of its own; the library worker runs it.";
  return task;
}

// The flag is set under doneLock because the waiter tests it under the same lock before sleeping.
// Otherwise the signal could fall between its test and its sleep and be lost.
static void _SetDone (worker_task_s& task)
{
  {
    std::lock_guard<std::mutex> lock (task.doneLock);
    task.done.store (true);
  }
  task.doneSignal.notify_all ();
}

// The exchange on claimed lets exactly one caller run the work, whether the task's own thread or
// the library worker. Returns true to that caller even if the work threw, and false to the others,
// for whom the work may still be running.
bool NARO_Library_RunTask (worker_task_s& task)
{
  if (task.claimed.exchange (true))
    return false;
  try
  {
    if (task.work)
      task.work ();
  }
  catch (const std::exception& e)
  {
    LOG_ERROR << "[Library Processing] " << (task.name != nullptr ? task.name : L"(null)") << " failed: " << e.what ();
  }
  catch (...)
  {
    LOG_ERROR << "[Library Processing] " << (task.name != nullptr ? task.name : L"(null)") << " failed: unknown exception";
  }
  // Reached after an exception too, so that waiters do not hang on a failed step.
  _SetDone (task);
  return true;
}

// Keeps a thread that is slow to start from holding up the refresh: the calling thread does the
// work instead. It does not wait for a task already claimed elsewhere, so NARO_Library_WaitTask
// must follow where the result is needed.
void NARO_Library_TakeOverTask (const std::shared_ptr<worker_task_s>& task)
{
  if (task && NARO_Library_RunTask (*task))
    LOG_VERBOSE << "[Library Processing] " << (task->name != nullptr ? task->name : L"(null)")
                << ": done by the library worker (its thread had not started yet).";
}

// Has no time-out: a task nobody claims would block here for good. Callers therefore take over or
// abandon the task first. A null task counts as done.
void NARO_Library_WaitTask (const std::shared_ptr<worker_task_s>& task)
{
  if (! task || task->done.load ())
    return;
  std::unique_lock<std::mutex> lock (task->doneLock);
  task->doneSignal.wait (lock, [&task] { return task->done.load (); });
}

// At exit: a task nobody runs yet never will; a running one is waited for, since it
// writes into the worker's lists.
static void _Abandon (const std::shared_ptr<worker_task_s>& task)
{
  if (! task)
    return;
  // Claiming the task makes a thread that starts later skip the work, which would otherwise write
  // into lists that no longer exist. Marking it done lets the wait below return at once.
  if (! task->claimed.exchange (true))
    _SetDone (*task);
  NARO_Library_WaitTask (task);
}

// ---- Framework entry --------------------------------------------------------------------------

std::shared_ptr<app_record_s> NARO_Library_MakeFrameworkEntry (void)
{
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  auto r                = std::make_shared<app_record_steam_s> (NARO_FrameworkSteamAppId);
  r->status.installed   = 1;
  r->name               = "Orvane";
  r->install_dir        = paths.installFolder;
  r->profile_folder     = OV_FormatStringW (L"%ws\\Profiles", paths.dataFolder);
  r->profile_folder_utf8 = OV_WideToUTF8 (r->profile_folder);
  return r;
}

// ---- The refresh ------------------------------------------------------------------------------

static_assert (NARO_Slot_Count == NARO_GamingCollection::StoreSteps, "one step flag per store slot");

namespace
{
  struct store_step_s
  {
    const wchar_t* task;   // sub-worker name; null: runs on the worker thread
    const char*    label;  // of the "Processed N ... in X ms." line
  };
  // Indexed by store slot, like s_workerStepNames and the toggles and scanners tables in
  // LibraryWorkerThread, so all four must keep the same order; the static_assert checks only the
  // number of slots. A row with a null task needs a name in s_workerStepNames.
  constexpr store_step_s s_steps [NARO_Slot_Count] = {
    { L"NARO_LibraryWorker_Steam",   "Steam games" },
    { nullptr,                       "GOG games" },
    { L"NARO_LibraryWorker_Epic",    "Epic games" },
    { L"NARO_LibraryWorker_EA",      "EA games" },
    { L"NARO_LibraryWorker_itch",    "itch.io games" },
    { L"NARO_LibraryWorker_Ubisoft", "Ubisoft Connect games" },
    { L"NARO_LibraryWorker_Xbox",    "Xbox games" },
    { nullptr,                       "custom NARO titles" },
  };
  // Log names of the two steps that run on the worker thread.
  constexpr const wchar_t* s_workerStepNames [NARO_Slot_Count] = {
    nullptr, L"NARO_LibraryWorker_GOG", nullptr, nullptr, nullptr, nullptr, nullptr, L"NARO_LibraryWorker_Custom",
  };

  // Posting does not wait for the window's thread. Without a window there is no message, but the
  // ready flags set beforehand remain.
  void _PostRefresh (void)
  {
    if (NARO_Notify_hWnd != nullptr)
      PostMessageW (NARO_Notify_hWnd, NARO_WM_REFRESH, 0, 0);
  }

}

// Decides what enters the search trie. The framework's own entry is in the list and marked
// installed, yet is left out here.
bool NARO_Library_IsSearchable (const app_list_entry_t& e)
{
  return e.second && e.second->id != 0 && e.second->status.installed != 0 && ! e.second->IsFrameworkEntry ();
}

// Runs one refresh: starts a task per store, may publish an early list of the stores that finished
// in time, then publishes the full list. The result is 0 in either case; only R.finalReady tells
// that the refresh was completed. R must stay alive until then, as the sub-workers write into it.
unsigned NARO_GamingCollection::LibraryWorkerThread (void* arg)
{
  library_refresh_s&           R        = *static_cast<library_refresh_s*> (arg);
  NARO_GamingCollection&       C        = *R.collection;
  NARO_RegistrySettings&       settings = NARO_RegistrySettings::GetInstance ();
  const naro_library_sources_s S        = NARO_Library_Sources ();
  // Showing hidden games also scans the stores that are switched off, and rules out the early
  // list.
  const bool                   hidden   = settings.bLibraryShowHidden;

  NARO_Util_SetThreadDescription (L"NARO_LibraryWorker");
  LOG_VERBOSE << "NARO_LibraryWorker thread started!";
  NARO_Library_SetWorkerThread (true);

  if (R.firstRefresh && NARO_Util_SetThreadPrefersPCores ())
    LOG_VERBOSE << "This refresh runs on the P-cores (first refresh of the session).";

  int32_t idle = 0;
  // The exchange from 0 to 1 lets a single refresh start the texture loader; later ones find
  // another state and skip it.
  if (C.textureState.compare_exchange_strong (idle, 1))
  {
    // Raised before the task starts, so the count is never 0 while the loader is pending. The
    // shared_ptr holds no object, but its deleter still runs when the last copy is gone.
    C.textureLoaders.fetch_add (1);
    // The loader count drops when the step is gone, whether it ran or not.
    std::shared_ptr<void> loader (nullptr, [&C] (void*) { C.textureLoaders.fetch_sub (1); });
    NARO_Library_StartTask (L"NARO_LibraryWorker_Textures",
                            [&C, loader] () { if (! NARO_ExitRequested.load ()) C.LoadEmbeddedTextures (); }, true,
                            R.firstRefresh);
  }

  // Runs beside the store scans and writes into R, so each way out of this function has to wait
  // for it or abandon it.
  std::shared_ptr<worker_task_s> appInfoTask = NARO_Library_StartTask (L"NARO_LibraryWorker_AppInfo", [&R, S] ()
  {
    const uint32_t t = NARO_Util_timeGetTime ();
    const std::wstring appcache = std::wstring (NARO_PathCache::GetInstance ().steamInstall) + L"\\appcache";
    R.appInfo.reset (S.app_info (appcache));
    LOG_DEBUG << "[Library Processing] Read Steam's app info in " << (NARO_Util_timeGetTime () - t) << " ms.";
  }, false, R.firstRefresh);

  const uint32_t t0 = NARO_Util_timeGetTime ();
  C.preProcessingStarted = true;

  // The sub-workers fill these locals through pointers. The function must not return while one of
  // them is running.
  app_list_t                     lists [NARO_Slot_Count];
  std::shared_ptr<worker_task_s> tasks [NARO_Slot_Count];
  const bool toggles [NARO_Slot_Count] = {
    settings.bLibrarySteam, settings.bLibraryGOG, settings.bLibraryEpic, settings.bLibraryEA,
    settings.bLibraryItch, settings.bLibraryUbisoft, settings.bLibraryXbox, settings.bLibraryCustom,
  };
  // Steam has no scanner here because storeStep builds its step separately.
  void (* const scanners [NARO_Slot_Count]) (app_list_t&) = {
    nullptr, S.gog, S.epic, S.ea, S.itch, S.ubisoft, S.xbox, S.custom,
  };

  // Builds the work for one slot. The returned closures copy the pointers they need, because slot
  // and the other locals of this lambda are gone when a sub-worker runs them.
  auto storeStep = [&, hidden] (int slot) -> std::function<void ()>
  {
    app_list_t* list = &lists [slot];
    std::atomic<bool>* done = &C.storeStepDone [slot];
    if (slot == NARO_Slot_Steam)
      return [&R, S, list, hidden, done] ()
      {
        const uint32_t t = NARO_Util_timeGetTime ();
        S.steam (*list);
        if (! hidden)
          LOG_DEBUG << "[Library Processing] Processed " << list->size () << " Steam games in "
                    << (NARO_Util_timeGetTime () - t) << " ms.";
        // The two user configs take the list that S.steam has just filled, so they cannot run
        // beside the scan.
        const uint32_t t2 = NARO_Util_timeGetTime ();
        S.steam_local_config (static_cast<uint32_t> (R.steamUserId), *list, R.appTickets);
        S.steam_shared_config (static_cast<uint32_t> (R.steamUserId), *list);
        if (! hidden)
          LOG_DEBUG << "[Library Processing] Processed Steam user configs in " << (NARO_Util_timeGetTime () - t2) << " ms.";
        *done = true;
      };
    void (*scan) (app_list_t&) = scanners [slot];
    const char* label = s_steps [slot].label;
    return [scan, list, label, hidden, done] ()
    {
      const uint32_t t = NARO_Util_timeGetTime ();
      scan (*list);
      if (! hidden)
        LOG_DEBUG << "[Library Processing] Processed " << list->size () << " " << label << " in "
                  << (NARO_Util_timeGetTime () - t) << " ms.";
      *done = true;
    };
  };

  std::vector<int> pending;
  for (int slot = 0; slot < NARO_Slot_Count; ++slot)
  {
    // A skipped slot keeps a null task and an empty list, which the waits and the assembly below
    // treat as finished.
    if (! toggles [slot] && ! hidden)
      continue;
    if (s_steps [slot].task != nullptr)
      tasks [slot] = NARO_Library_StartTask (s_steps [slot].task, storeStep (slot), false, R.firstRefresh);
    else
      pending.push_back (slot);
  }

  // Common way out at exit. All the tasks are abandoned before the return, because it frees the
  // lists they write into.
  auto stopWithoutPublishing = [&] () -> unsigned
  {
    for (const auto& task : tasks)
      _Abandon (task);
    _Abandon (appInfoTask);
    LOG_VERBOSE << "NARO_LibraryWorker thread stopped without publishing (the launcher is exiting).";
    return 0;
  };

  // These steps run here while the sub-workers scan in parallel. The task can live on the stack,
  // as NARO_Library_RunTask returns only after the work is done and no other thread knows of it.
  for (int slot : pending)
  {
    if (NARO_ExitRequested.load ())
      break;
    worker_task_s step;
    step.name = s_workerStepNames [slot];
    step.work = storeStep (slot);
    NARO_Library_RunTask (step);
  }
  if (NARO_ExitRequested.load ())
    return stopWithoutPublishing ();

  // With its own steps done, the worker runs the tasks whose threads have not begun. From here on
  // each task is claimed, so waiting for it cannot block forever.
  for (const auto& task : tasks)
    NARO_Library_TakeOverTask (task);

  // Early decision: a first library that is slow to scan shows the stores done so far.
  bool early = false;
  bool earlyFlag [NARO_Slot_Count] = { };
  // Only worthwhile while the user has no list at all; a later refresh leaves the old one in place
  // until the new one is complete.
  if (! C.IsLibraryLoaded () && ! hidden)
  {
    auto anyBusy = [&] ()
    {
      for (const auto& task : tasks)
        if (task && ! task->done.load ())
          return true;
      return false;
    };
    while (anyBusy () && ! NARO_ExitRequested.load ())
    {
      // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
      // 0x00000010 it gives 32.
      if (NARO_Util_timeGetTime () - t0 > NARO_EarlyLibraryWaitMs - 1)
        break;
      Sleep (NARO_EarlyLibraryPollMs);
    }
    // Asked again, because the last store may have finished during the final sleep, and then one
    // full list is enough.
    early = anyBusy ();
    // The flags are frozen here. A store that finishes a moment later stays with the final batch,
    // so that the two batches neither overlap nor lose a store. A null task, such as GOG's, counts
    // as done.
    if (early)
      for (int slot = 0; slot < NARO_Slot_Count; ++slot)
        earlyFlag [slot] = ! tasks [slot] || tasks [slot]->done.load ();
  }
  if (NARO_ExitRequested.load ())
    return stopWithoutPublishing ();

  C._MetaDB_Load ();

  std::shared_ptr<app_record_s> framework = NARO_Library_MakeFrameworkEntry ();
  enum { PassOnly = 0, PassEarly = 1, PassFinal = 2 };
  // Moves the store lists into target in slot order. PassOnly takes them all when there is no
  // early list; otherwise PassEarly takes the flagged slots and PassFinal the others. If only
  // Steam is still busy, the early batch holds the other seven slots and the final one just Steam.
  auto assemble = [&] (app_list_t& target, int pass)
  {
    auto taken = [&] (int slot)
    {
      return ! early || (pass == PassEarly && earlyFlag [slot]) || (pass == PassFinal && ! earlyFlag [slot]);
    };
    size_t room = target.size () + 2;
    for (int slot = 0; slot < NARO_Slot_Count; ++slot)
      if (taken (slot))
        room += lists [slot].size ();
    target.reserve (room);
    for (int slot = 0; slot < NARO_Slot_Count; ++slot)
    {
      if (taken (slot))
      {
        for (app_list_entry_t& e : lists [slot])
          target.push_back (std::move (e));
        lists [slot].clear ();
      }
      // Adds the framework entry and the S.pela entries once per refresh, at the Steam position:
      // in the only pass or the early one, even if Steam's own games are still to come.
      if (slot == NARO_Slot_Steam && ! (early && pass == PassFinal))
      {
        target.emplace_back ("Orvane", framework);
        S.pela (target);
      }
    }
  };
  auto waitAll = [&] ()
  {
    for (const auto& task : tasks)
      NARO_Library_WaitTask (task);
  };

  if (early)
  {
    app_list_t earlyBatch;
    assemble (earlyBatch, PassEarly);
    LOG_DEBUG << "[Library Processing] Still scanning after " << NARO_EarlyLibraryWaitMs << " ms: showing the "
              << earlyBatch.size () << " games of the stores done so far first.";
    {
      // The pass wants a trie to fill, but this one is thrown away: the clones get an index of
      // their own below, and R.trie is built once both batches are known.
      Trie scratch;
      if (! NARO_GamesPass_Run (R, earlyBatch, scratch, earlyFlag [NARO_Slot_Steam] || ! tasks [NARO_Slot_Steam]))
        return stopWithoutPublishing ();
    }
    C.SortApps (earlyBatch);

    // The GUI draws copies; the worker keeps changing its own records.
    app_list_t clones;
    clones.reserve (earlyBatch.size ());
    for (const app_list_entry_t& e : earlyBatch)
      clones.emplace_back (e.first, e.second ? std::shared_ptr<app_record_s> (e.second->Clone ()) : nullptr);
    Trie earlyTrie;
    for (app_list_entry_t& e : clones)
      if (NARO_Library_IsSearchable (e))
        IndexApp (e, earlyTrie);
    R.earlyApps      = std::move (clones);
    R.earlyTrie.root = std::move (earlyTrie.root);
    // Set after the list and trie are in place, since a reader that sees the flag may take them at
    // once. The worker does not touch them again.
    R.earlyReady.exchange (true);
    _PostRefresh ();
    LOG_DEBUG << "[Library Processing] Early library ready " << (NARO_Util_timeGetTime () - t0)
              << " ms after the refresh started.";

    // Every remaining store must be done before its list is moved out.
    waitAll ();
    if (NARO_ExitRequested.load ())
      return stopWithoutPublishing ();
    app_list_t rest;
    assemble (rest, PassFinal);
    LOG_DEBUG << "[Library Processing] Loaded the stores' games (in parallel) in " << (NARO_Util_timeGetTime () - t0) << " ms.";
    {
      Trie scratch;
      if (! NARO_GamesPass_Run (R, rest, scratch, true))
        return stopWithoutPublishing ();
    }
    R.apps.reserve (earlyBatch.size () + rest.size ());
    // Takes the worker's own records, not the clones, so the final list shares nothing with the
    // early one on display.
    for (const app_list_entry_t& e : earlyBatch)
      R.apps.push_back (e);
    for (app_list_entry_t& e : rest)
      R.apps.push_back (std::move (e));
    // Both batches are indexed together, as each pass above filled only its scratch trie.
    for (app_list_entry_t& e : R.apps)
      if (NARO_Library_IsSearchable (e))
        IndexApp (e, R.trie);
  }
  else
  {
    waitAll ();
    if (NARO_ExitRequested.load ())
      return stopWithoutPublishing ();
    assemble (R.apps, PassOnly);
    LOG_DEBUG << "[Library Processing] Loaded the stores' games (in parallel) in " << (NARO_Util_timeGetTime () - t0) << " ms.";
    if (! NARO_GamesPass_Run (R, R.apps, R.trie, true))
      return stopWithoutPublishing ();
  }

  // The framework entry is not a game, hence the minus one: 41 entries are logged as 40 games. The
  // signed cast keeps an empty list from wrapping to a huge number.
  LOG_DEBUG << "Finished processing " << (static_cast<int64_t> (R.apps.size ()) - 1) << " detected games in "
            << (NARO_Util_timeGetTime () - R.passStart) << " ms.";

  C.SortApps (R.apps);

  // The app info is needed only now, so a slow read did not delay the early list. It must still
  // end before publication, because its task writes into R.
  NARO_Library_TakeOverTask (appInfoTask);
  NARO_Library_WaitTask (appInfoTask);
  if (NARO_ExitRequested.load ())
    return stopWithoutPublishing ();

  C.storeDataStarted  = true;
  C.storeDataFinished = true;
  LOG_INFO    << "Finished populating the library list.";
  LOG_DEBUG   << "Library refresh took " << (NARO_Util_timeGetTime () - t0) << " ms.";
  LOG_VERBOSE << "NARO_LibraryWorker thread stopped!";

  // Comes after the last write to R: the receiver may use the result as soon as it sees the flag,
  // so no later step here may touch R.
  R.finalReady.exchange (true);
  _PostRefresh ();
  return 0;
}
