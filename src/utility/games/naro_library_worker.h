// The library worker: builds a fresh game list in the background.
//
// PopulateGames creates one library_refresh_s and starts NARO_LibraryWorker with it.  The
// worker runs one named sub-worker per enabled store scanner (slots 0-7: Steam, GOG, Epic,
// EA, itch, Ubisoft, Xbox, custom games; GOG and the custom games run on the worker
// itself) and one for Steam's app information, loads db.json, hands the scanned games to
// the games pass (naro_games_pass.h), sorts them and publishes the list in the refresh
// record, followed by message 9298 to the notification window.  On a slow first refresh
// it publishes an early list of the stores already done after 150 ms.
//
// Every library thread holds a NARO_LibraryThreadScope, checks NARO_ExitRequested between
// its steps and, once it is set, ends without publishing.
//
// Index:
//   library_refresh_s, worker_task_s .... one refresh, one sub-worker
//   naro_library_sources_s .............. the store scanners' entry points (a seam)
//   Sub-workers ......................... start, run, take over, wait
//   NARO_Library_IsWorkerThread ......... the thread-local worker flag
#pragma once

#include "utility/games/naro_gaming_collection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The store slots, in the worker's fixed order.
enum naro_library_slot_e : int
{
  NARO_Slot_Steam = 0, NARO_Slot_GOG = 1, NARO_Slot_Epic = 2, NARO_Slot_EA = 3, NARO_Slot_itch = 4,
  NARO_Slot_Ubisoft = 5, NARO_Slot_Xbox = 6, NARO_Slot_Custom = 7, NARO_Slot_Count = 8,
};

// How long a first refresh waits for slow scanners before it shows what it has.
inline constexpr uint32_t NARO_EarlyLibraryWaitMs = 150;
inline constexpr uint32_t NARO_EarlyLibraryPollMs = 2;

struct library_refresh_s
{
  app_list_t                       apps;            // the final list (before finalReady)
  std::set<std::string>            appTickets;      // Steam "apptickets"
  int32_t                          steamUserId  = 0;
  Trie                             trie;            // search index over apps
  std::thread                      thread;          // the worker; joined by the final swap-in
  int32_t                          state        = 0;  // 0 set up, 1 running, 2 taken by the GUI
  std::atomic<bool>                finalReady   { false };
  bool                             firstRefresh = false;
  std::unique_ptr<ovValveDataFile> appInfo;
  std::vector<std::wstring>        assetFolders;
  std::atomic<bool>                earlyReady   { false };
  bool                             earlySwapped = false;
  app_list_t                       earlyApps;
  Trie                             earlyTrie;

  NARO_GamingCollection*           collection   = nullptr;  // the collection that started it
  uint32_t                         passStart    = 0;        // start of the last games pass (ms)

  library_refresh_s  (void);
  ~library_refresh_s (void);  // where the app-info reader's type is complete
};

struct worker_task_s
{
  const wchar_t*          name = nullptr;  // thread description and log name (static text)
  std::function<void ()>  work;
  std::atomic<bool>       claimed { false };
  std::atomic<bool>       done    { false };
  // Waiters block here: std::atomic's own wait loses wake-ups with this toolchain's
  // runtime (a waiter may sleep on after notify_all), so done is signalled this way.
  std::mutex              doneLock;
  std::condition_variable doneSignal;
};

// ---- Store scanners ------------------------------------------------------------------------

// The entry points the worker runs; each scanner appends (name, new record) pairs.
struct naro_library_sources_s
{
  void (*steam)               (app_list_t& list);
  bool (*steam_local_config)  (uint32_t user, app_list_t& steam, std::set<std::string>& appTickets);
  bool (*steam_shared_config) (uint32_t user, app_list_t& steam);
  void (*steam_save_manifests)(void);
  void (*gog)                 (app_list_t& list);
  void (*epic)                (app_list_t& list);
  void (*ea)                  (app_list_t& list);
  void (*itch)                (app_list_t& list);
  void (*ubisoft)             (app_list_t& list);
  void (*xbox)                (app_list_t& list);
  void (*custom)              (app_list_t& list);
  void (*pela)                (app_list_t& list);  // the image viewer's entry, when installed
  // Reads Steam's "appcache" folder; the caller owns the result.
  ovValveDataFile* (*app_info)(const std::wstring& appcache);
};
naro_library_sources_s        NARO_Library_RealSources (void);
const naro_library_sources_s& NARO_Library_Sources     (void);
void                          NARO_Library_SetSources  (const naro_library_sources_s* sources);  // null: the real ones

// ---- Sub-workers ---------------------------------------------------------------------------

// Starts a named sub-worker thread for work.  When the thread cannot be created the task
// stays unclaimed and the caller's take-over runs it.
std::shared_ptr<worker_task_s> NARO_Library_StartTask (const wchar_t* name, std::function<void ()> work,
                                                       bool lowPriority, bool firstRefresh);
// Runs the task unless someone claimed it; an exception is logged.  True when it ran here.
bool NARO_Library_RunTask      (worker_task_s& task);
// Runs a task whose thread has not started yet on the calling thread (logged).
void NARO_Library_TakeOverTask (const std::shared_ptr<worker_task_s>& task);
// Blocks until the task is done (no time-out).
void NARO_Library_WaitTask     (const std::shared_ptr<worker_task_s>& task);

// How sub-worker threads are started: a test can hold a start back or refuse it.  The
// starter runs body on a new thread (or later) and answers whether it will run.
using naro_thread_starter_fn = bool (*) (std::function<void ()> body);
void NARO_Library_SetThreadStarter (naro_thread_starter_fn starter);  // null: std::thread, detached

// ---- Thread-local worker flag ----------------------------------------------------------------

// Set on the library worker and every sub-worker: shared routines that would lock the
// collection mutex skip it there, as those threads work on the refresh's own lists.
bool NARO_Library_IsWorkerThread  (void);
void NARO_Library_SetWorkerThread (bool on);

// Whether a listed record goes into the search trie: a game that is listed (app id not
// 0), installed, and not the framework's own entry.
bool NARO_Library_IsSearchable (const app_list_entry_t& entry);

// The framework's own library entry as every refresh builds it.
std::shared_ptr<app_record_s> NARO_Library_MakeFrameworkEntry (void);
