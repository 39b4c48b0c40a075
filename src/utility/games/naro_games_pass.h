// The games pass: turns one batch of scanned games into library entries.
//
// For every game it adds the launch options of lc_user.json and lc.json, applies its
// db.json entry and normalises its name (naro_metadata_apply.cpp), checks its install
// folder (one listing per parent folder), writes the changed entries back into the
// metadata model, indexes it for type-to-find, registers its profile name for the
// framework and adds unknown categories to the category list.  Games are processed on
// one thread per local disk volume (and several per network share); the pass runs on
// the library worker, once per batch.
//
// Index:
//   game_item_s, game_queue_s ........... one game, one queue of games
//   NARO_GamesPass_Run .................. the whole pass
//   NARO_GamesPass_ProcessItem .......... one game (metadata, name, hidden, install folder)
//   Queue plan .......................... volumes -> queues and threads (a pure rule)
//   Texts ............................... title cleaning, the per-volume summary line
#pragma once

#include "utility/games/naro_gaming_collection.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct library_refresh_s;
struct folder_presence_cache_s;

struct game_item_s
{
  app_list_entry_t* element        = nullptr;
  std::string       id_text;                 // GetIDString: the entry's key in its store object
  nlohmann::json    metadata;                // in: the stored entry (null: none); out: the entry to write
  bool              changed        = false;  // metadata holds an entry to write back
  bool              folder_missing = false;  // dropped because the install folder is gone
  uint64_t          stamp          = 0;      // the entry's change stamp when it was copied out
};

struct game_queue_s
{
  std::vector<game_item_s*> items;
  std::atomic<uint64_t>     next    { 0 };
  uint32_t                  threads = 1;
};

// What every item of one pass shares (read only while items are processed, but for the
// last "Used" text made, kept under its lock: never-played games share one time).
struct games_pass_context_s
{
  mutable std::mutex       used_lock;
  mutable bool             used_made = false;
  mutable int64_t          used_seconds = 0;
  mutable std::string      used_text;
  bool                     metadata_usable = true;
  std::string              now_text;        // seconds since 1970 in decimal, taken once per pass
  folder_presence_cache_s* presence = nullptr;
  std::wstring             db_path;         // for the parse error line
  bool                     hidden_view = false;
};

// Runs the pass over batch, indexing into trie; false when the launcher began to exit
// (nothing was written back then).
bool NARO_GamesPass_Run (library_refresh_s& refresh, app_list_t& batch, Trie& trie, bool steamBatch);

// Processes one game: "dropped" games end with app id 0.
void NARO_GamesPass_ProcessItem (game_item_s& item, const games_pass_context_s& context);

// Adds the options of lc_user.json and lc.json to the batch's records.
void NARO_GamesPass_AddLaunchConfigs (app_list_t& batch);

// ---- Queue plan -----------------------------------------------------------------------------

struct naro_volume_s
{
  std::wstring key;      // lower-case drive root, "\\server\share\" or "" (unknown)
  size_t       count   = 0;
  bool         network = false;
};

struct naro_queue_plan_s
{
  std::vector<size_t> volumes;      // indices into the volume list, in the order added
  size_t              items   = 0;
  uint32_t            threads = 1;
};

// Local volumes share min(local volumes, hw) queues of one thread each, largest volume
// first onto the least-loaded queue; each network volume gets a queue of its own with
// min(hw clamped to 2-16, its games) threads.  Queues come out largest first (stable);
// volumes are given in key order.
std::vector<naro_queue_plan_s> NARO_GamesPass_PlanQueues (const std::vector<naro_volume_s>& volumes, uint32_t hw);
// Threads that work a plan: the pass thread plus every sub-worker; 0 for no queue.
uint32_t NARO_GamesPass_ThreadCount (const std::vector<naro_queue_plan_s>& plan);

// Network volumes and the thread budget come from the system; tests feed them here, and
// see the registry values the pass writes.
struct naro_games_pass_ops_s
{
  bool     (*is_remote_drive)      (const std::wstring& root);  // GetDriveTypeW == DRIVE_REMOTE
  uint32_t (*hardware_concurrency) (void);
  // RegSetValueExW (REG_SZ) of the profile names and store ids; null: the system's.
  LSTATUS  (*set_string_value)     (HKEY key, const wchar_t* name, const BYTE* data, DWORD bytes) = nullptr;
};
void NARO_GamesPass_SetOps (const naro_games_pass_ops_s* ops);  // null: the system's
bool NARO_GamesPass_IsNetworkVolume (const std::wstring& key);

// ---- Texts ------------------------------------------------------------------------------------

// A store title without what follows a NUL (raw gets the cut text) and with the symbols
// that hurt searches and file names fixed: U+2019 -> "'", "o" + U+0308 -> U+00F6, and
// U+00A9, U+00AE, U+2122 removed.  Nothing is trimmed.
std::string NARO_GamesPass_CleanTitle (const std::string& key, std::string* raw);

// "[Library Processing] Volume <key>: N game(s) kept[, M skipped as their install folder is
// missing (<first 10 "id (store)">[, and K more])][, L skipped for other reasons]."
struct naro_missing_game_s
{
  std::string id_text;
  std::string store_name;
};
std::wstring NARO_GamesPass_VolumeSummary (const std::wstring& key, size_t kept,
                                           const std::vector<naro_missing_game_s>& missing, size_t other);
