// The game collection: the launcher's one library of games.  It owns the list the
// library tab shows, the search trie of type-to-find, the metadata database model
// (db.json), the table of launches in progress and the three placeholder textures; it
// starts library refreshes (run by the library worker, naro_library_worker.h) and swaps
// their results in on the GUI thread, keeping the records of games that did not change.
//
// Index:
//   Trie ........................ prefix tree of the games' sort keys (ASCII only)
//   NARO_GamingCollection
//     refresh ................... PopulateGames, readiness tests, SwapIn*, _SwapInApps
//     names and order ........... IndexApp, SortApps, FindRecordByKey (naro_library_order.cpp)
//     placeholders .............. StartLibraryTexturesThread ... ReleaseTextures
//     metadata database ......... MetaDB_* (naro_metadata_db.cpp)
//     launch slots .............. ClaimLaunchSlot, ReleaseLaunchSlot
//
// Locks: `mutex` (the collection mutex, recursive) guards the list, the search trie and
// the records' running state; `metadataMutex` (recursive) guards the metadata model and
// db.json.  No operation holds both.  The list is replaced only on the GUI thread, so
// the GUI thread reads it without the mutex; every other thread locks it.
#pragma once

#include "utility/ov_utility/naro_process_launch.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct app_record_s;
struct library_refresh_s;
struct worker_task_s;
struct library_texture_s;
struct library_thumbnail_params_s;
struct ID3D11ShaderResourceView;
class  ovValveDataFile;

// One launch in progress: app id (0: free), store, the worker thread, the process, its id
// and the worker's result.  The launching code fills handles and ids by atomic exchange;
// the running-state scan releases the slot.
using launch_slot_s = process_launch_s;

// One list element: the display key and the record.
using app_list_entry_t = std::pair<std::string, std::shared_ptr<app_record_s>>;
using app_list_t       = std::vector<app_list_entry_t>;

// Prefix tree of sort keys: does an indexed key begin with a typed text?  Only 7-bit
// bytes are stored; a key holding a byte of 0x80 or above adds nothing past it.
struct Trie
{
  struct TrieNode
  {
    bool                                     end = false;
    std::array<std::unique_ptr<TrieNode>, 128> children;
  };

  TrieNode root;

  // True when an indexed sort key begins with the upper-cased text.
  bool HasPrefix (std::string_view upper) const;
};

class NARO_GamingCollection
{
public:
  static constexpr int LaunchSlotCount = 15;

  static NARO_GamingCollection& GetInstance (void);

  NARO_GamingCollection  (void);
  ~NARO_GamingCollection (void);
  NARO_GamingCollection  (const NARO_GamingCollection&) = delete;
  NARO_GamingCollection& operator= (const NARO_GamingCollection&) = delete;

  // ---- Refresh (GUI thread) --------------------------------------------------------

  // Starts a refresh on the library worker; false while one is in flight (running, or
  // its results not swapped in yet) or when the worker thread cannot be created.
  bool PopulateGames         (void);
  bool IsRefreshing          (void) const;
  bool IsEarlyLibraryReady   (void) const;
  bool IsPopulatedGamesReady (void) const;
  // Both set *changed to true first, then swap in when their readiness test holds; the
  // final one frees the refresh, after which a new one may start.
  void SwapInEarlyGames      (bool* changed = nullptr);
  void SwapInPopulatedGames  (bool* changed = nullptr);
  bool IsLibraryLoaded       (void) const { return libraryLoaded.load () != 0; }

  // ---- Names, search and order ---------------------------------------------------------

  // Fills the record's name forms from the entry's key (name, name_upper, sort_key,
  // sort_skip) and inserts every prefix of the sort key into the trie.
  static void IndexApp (app_list_entry_t& entry, Trie& trie);
  // Pinned games first, then games with a category grouped by name, then the rest; in
  // each group the order of the name and the "Library Sort" usage sorts.  Locks the
  // collection mutex unless called on a library worker thread.
  void SortApps (app_list_t& apps);
  // The first listed record with this (store id, app id) whose app id is not 0; no lock
  // (GUI thread, which is the only thread that replaces the list).
  app_record_s* FindRecordByKey (std::pair<int32_t, int32_t> key);

  // ---- Placeholder textures --------------------------------------------------------------

  // Moves the texture state from 0 to 1 and starts NARO_LibraryTextures; returns the
  // previous state (0 also when the thread could not be started).
  int  StartLibraryTexturesThread (void);
  // Loads the three placeholders (on a loader thread); a load that started before a
  // ReleaseTextures keeps nothing.
  void LoadEmbeddedTextures (void);
  // GUI thread: loaded placeholders become the active ones (state 2 -> 3).
  void ApplyTextureResults  (void);
  // GUI thread: drops every placeholder (state 0; a load in flight is discarded).
  void ReleaseTextures      (void);

  // The texture loader (the artwork service's LoadLibraryTextureEx unless replaced).
  using texture_loader_fn = bool (*) (int kind, uint32_t appId, const std::wstring& file, app_record_s* record,
                                      library_texture_s& out, const library_thumbnail_params_s* params);
  static void SetTextureLoader (texture_loader_fn loader);  // null: LoadLibraryTextureEx

  // ---- Metadata database (db.json) ------------------------------------------------------

  bool   MetaDB_WriteFile         (void);
  bool   MetaDB_UpdateApp         (const app_record_s* record, bool save);
  // Every entry in category oldName moves to newName (empty: none) and db.json is written;
  // when it cannot be, the entries keep oldName and the result is false.
  bool   MetaDB_SetCategoryName   (const std::string& oldName, const std::string& newName);
  bool   MetaDB_IsCoverMiss       (const app_record_s* record, const char* source, bool quiet);
  void   MetaDB_SetCoverMiss      (const app_record_s* record, const char* source);
  bool   MetaDB_HasCoverMisses    (const app_record_s* record);
  bool   MetaDB_ClearCoverMisses  (const app_record_s* record);
  // Callers of these two hold metadataMutex.
  size_t MetaDB_CountItems        (void) const;
  const nlohmann::json* MetaDB_GetCoverMisses (const app_record_s* record) const;

  // The model may be read and written back (not discarded after a failed load).
  bool   MetaDB_IsUsable          (void) const;
  // Loads db.json into the model (the library worker, at the start of each refresh).
  void   _MetaDB_Load             (void);
  // Change stamp of one entry, bumped by every MetaDB_ write to it (metadataMutex held).
  uint64_t _MetaDB_Stamp          (const std::string& store, const std::string& id) const;
  void     _MetaDB_Touch          (const std::string& store, const std::string& id);

  // ---- Launch slots ---------------------------------------------------------------------

  // The first free slot, claimed for (app id, store) under the collection mutex; null
  // when all are busy (or for app id 0, which would read as free).  hand_off: the slot
  // follows a store client's start, not the game (see process_launch_s::bHandOff).
  launch_slot_s* ClaimLaunchSlot (uint32_t app_id, int32_t store, bool hand_off = false);
  // Frees a slot: closes the handles it holds and empties it.
  static void    ReleaseLaunchSlot (launch_slot_s& slot);

  // ---- State ----------------------------------------------------------------------------

  std::unique_ptr<library_refresh_s> refresh;       // the refresh in flight; null when none
  Trie                               trie;          // sort keys of the listed games
  std::set<std::string>              appTickets;    // Steam "apptickets" of the last refresh
  std::vector<std::wstring>          assetFolders;  // one artwork folder per game of the last refresh
  std::unique_ptr<ovValveDataFile>   appInfo;       // Steam's app information of the last refresh

  // The db.json model (null until loaded) lives on the heap, so that the many units
  // naming the collection need only the JSON library's declarations; `metadata` is the
  // model itself, bound once at construction.
  const std::unique_ptr<nlohmann::json> metadataModel;
  nlohmann::json&                    metadata;
  mutable std::recursive_mutex       metadataMutex;
  std::wstring                       metadataPath;  // empty until the first PopulateGames
  std::map<std::pair<std::string, std::string>, uint64_t> metadataStamps;
  uint64_t                           metadataStampCounter = 0;
  bool                               metadataWritesStopped = false;  // an unreadable db.json could not be set aside

  ID3D11ShaderResourceView*          patronTexture          = nullptr;  // "patreon.png"
  ID3D11ShaderResourceView*          coverPlaceholder       = nullptr;  // "ov_boxart.png"
  std::atomic<int32_t>               textureState           { 0 };      // 0 idle, 1 loading, 2 loaded, 3 applied
  std::mutex                         textureMutex;
  ID3D11ShaderResourceView*          loadedPatron           = nullptr;
  ID3D11ShaderResourceView*          loadedCover            = nullptr;
  ID3D11ShaderResourceView*          loadedSmallCover       = nullptr;
  std::atomic<int32_t>               textureGeneration      { 0 };
  ID3D11ShaderResourceView*          smallCoverPlaceholder  = nullptr;  // "ov_boxart_small.png"
  std::atomic<uint32_t>              textureLoaders         { 0 };      // loader threads using this object

  // The library: (key text, record) pairs, swapped in only on the GUI thread.
  std::vector<std::pair<std::string, std::shared_ptr<app_record_s>>> games;
  std::atomic<uint8_t>               libraryLoaded     { 0 };  // set by the first swap-in
  uint32_t                           libraryGeneration = 0;    // + 1 per swap-in

  // The running-state scan (naro_collection_running.cpp): one pass over the system's
  // processes and the launch slots that publishes the records' running state.  Called
  // only on the library tab's refresh thread.
  void RefreshRunningApps (std::vector<std::pair<std::string, std::shared_ptr<app_record_s>>>& apps);

  std::atomic<bool>     steam_client_running { false };  // "steam.exe" was seen by the last process scan

  // Signals of the library worker for the library tab's timing lines; the tab takes each
  // with an exchange to false.  A refresh raises preProcessingStarted as it starts, one
  // step flag per store (in the worker's slot order) as each store's scan ends, and both
  // store-data flags as it publishes its list.
  static constexpr int  StoreSteps = 8;
  std::atomic<bool>     preProcessingStarted { false };
  std::atomic<bool>     storeStepDone [StoreSteps] { };
  std::atomic<bool>     storeDataStarted  { false };
  std::atomic<bool>     storeDataFinished { false };
  uint32_t              running_scan_start = 0;          // frame clock when the last process scan began
  uint32_t              running_scan_end   = 0;          // and when it ended

  launch_slot_s         launch_slots [LaunchSlotCount];
  launch_slot_s         spare_slot;  // outside the table; the running-state scan never visits it
  std::recursive_mutex  mutex;       // guards the list, the search index and the records' running state

private:
  // Replaces the list by the new one (collection mutex held): unchanged records are kept
  // as they are, replaced ones take over the icon and thumbnail textures.
  void _SwapInApps (app_list_t& fresh, bool* changed);

  // The library worker's thread entry (naro_library_worker.cpp) and a sub-worker's.
  static unsigned LibraryWorkerThread   (void* refresh);
  static void     WorkerTaskThread      (std::shared_ptr<worker_task_s> task, bool lowPriority, bool firstRefresh);
  static void     LibraryTexturesThread (NARO_GamingCollection* collection);
  friend std::shared_ptr<worker_task_s> NARO_Library_StartTask (const wchar_t*, std::function<void ()>, bool, bool);
};

// The process-wide flag a refresh copies into firstRefresh (true until the first refresh).
std::atomic<bool>& NARO_Library_FirstRefreshFlag (void);
