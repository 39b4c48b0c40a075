// The game collection (see naro_gaming_collection.h): construction, starting a refresh,
// swapping its results in, the placeholder textures and the launch slots.  Names and
// ordering are in naro_library_order.cpp, the metadata database in naro_metadata_db.cpp,
// the worker in naro_library_worker.cpp.
#include "utility/games/naro_gaming_collection.h"

#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_messages.h"
#include "stores/Steam/steam_appinfo.h"
#include "stores/Steam/steam_library.h"
#include "tabs/library/library_cover.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_library_threads.h"
#include "utility/games/naro_library_worker.h"
#include "utility/games/naro_metadata_db.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/ov_text.h"

#include <d3d11.h>
#include <objbase.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <unordered_map>

// The static is created on first call, so the flag exists whichever unit asks for it first, and
// callers get the same atomic by reference.
std::atomic<bool>& NARO_Library_FirstRefreshFlag (void)
{
  static std::atomic<bool> first { true };
  return first;
}

NARO_GamingCollection& NARO_GamingCollection::GetInstance (void)
{
  // C++ builds a local static once even when several threads call at the same time, and destroys
  // it at process exit, which is when the waits in the destructor run.
  static NARO_GamingCollection collection;
  return collection;
}

// Members are built in the order the class declares them, not the order written here:
// metadataModel must stay declared before metadata, or the reference would bind through an empty
// pointer. As metadataModel is const, the reference stays valid for the object's life.
NARO_GamingCollection::NARO_GamingCollection (void)
  : metadataModel (std::make_unique<nlohmann::json> ()),
    metadata      (*metadataModel)
{
}

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
static void _ReleaseView (ID3D11ShaderResourceView*& view)
{
  if (view != nullptr)
    view->Release ();
  view = nullptr;
}

NARO_GamingCollection::~NARO_GamingCollection (void)
{
  // Loader threads and a worker still running use this object; at process exit the
  // shell has already waited for them, so these waits return at once.
  while (textureLoaders.load () != 0)
    Sleep (5);
  // Destroying a std::thread that is still joinable ends the process, so the worker is joined
  // before the refresh member is destroyed.
  if (refresh && refresh->thread.joinable ())
    refresh->thread.join ();
  // Both sets are released: a load may have finished without ApplyTextureResults having moved its
  // views to the active members.
  for (ID3D11ShaderResourceView** view : { &patronTexture, &coverPlaceholder, &smallCoverPlaceholder, &loadedPatron,
                                           &loadedCover, &loadedSmallCover })
    _ReleaseView (*view);
}

// ---- Refresh -------------------------------------------------------------------------

bool NARO_GamingCollection::PopulateGames (void)
{
  // A non-null refresh marks one in flight. It stays set after an early swap and is cleared by
  // SwapInPopulatedGames, so that final swap has to happen before another refresh can start.
  if (refresh)
    return false;
  if (metadataPath.empty ())
    metadataPath = NARO_MetaDB_DefaultPath ();

  LOG_INFO << "Populating library list...";

  auto r = std::make_unique<library_refresh_s> ();
  r->steamUserId  = static_cast<int32_t> (NARO_Steam_GetCurrentUserID ());
  // The exchange reads and clears the flag in one step, so no two refreshes can both see true.
  r->firstRefresh = NARO_Library_FirstRefreshFlag ().exchange (false);
  r->collection   = this;

  // The worker gets a plain pointer while ownership stays on this side. The object must therefore
  // outlive the thread, which is why the join comes before the reset in SwapInPopulatedGames.
  library_refresh_s* raw = r.get ();
  try
  {
    // Counted before the thread exists, so the exit-time wait cannot miss it.
    auto scope = std::make_unique<NARO_LibraryThreadScope> ();
    // The scope moves into the thread's body and lives as long as it does. If the thread cannot be
    // created, the exception destroys the scope, which takes the count back.
    r->thread  = std::thread ([raw, scope = std::move (scope)] () { LibraryWorkerThread (raw); });
  }
  catch (const std::exception& e)
  {
    LOG_ERROR << "[Library Processing] Could not start the library worker: " << e.what ();
    return false;
  }
  r->state = 1;
  refresh  = std::move (r);
  return true;
}

bool NARO_GamingCollection::IsRefreshing (void) const
{
  return refresh != nullptr;
}

bool NARO_GamingCollection::IsEarlyLibraryReady (void) const
{
  // The early list is offered once, and not at all when the final one is ready, as the final swap
  // would replace it at once.
  return refresh && refresh->state == 1 && refresh->earlyReady.load () && ! refresh->earlySwapped &&
         ! refresh->finalReady.load ();
}

bool NARO_GamingCollection::IsPopulatedGamesReady (void) const
{
  return refresh && refresh->state == 1 && refresh->finalReady.load ();
}

void NARO_GamingCollection::SwapInEarlyGames (bool* changed)
{
  // This is set before the readiness test, so true does not prove that a swap took place; a caller
  // that needs to know tests readiness first.
  if (changed != nullptr)
    *changed = true;
  if (! IsEarlyLibraryReady ())
    return;
  // The list and the trie change under one lock, so another thread that locks the mutex cannot see
  // the new list with the old search index.
  std::lock_guard<std::recursive_mutex> lock (mutex);
  refresh->earlySwapped = true;
  _SwapInApps (refresh->earlyApps, changed);
  trie.root = std::move (refresh->earlyTrie.root);
  refresh->earlyApps.clear ();
  // Moving a node empties its children but only copies its end flag, so a new root is assigned to
  // leave the early trie really empty.
  refresh->earlyTrie.root = Trie::TrieNode ();
  LOG_VERBOSE << "Swapped in the early library data (the stores scanned so far)!";
}

void NARO_GamingCollection::SwapInPopulatedGames (bool* changed)
{
  if (changed != nullptr)
    *changed = true;
  if (! IsPopulatedGamesReady ())
    return;
  std::lock_guard<std::recursive_mutex> lock (mutex);
  _SwapInApps (refresh->apps, changed);
  appTickets   = std::move (refresh->appTickets);
  trie.root    = std::move (refresh->trie.root);
  assetFolders = std::move (refresh->assetFolders);
  appInfo      = std::move (refresh->appInfo);  // the previous reader is destroyed
  // The worker has published its last result; it only returns from here on.
  if (refresh->thread.joinable ())
    refresh->thread.join ();
  refresh->state = 2;
  refresh.reset ();
  LOG_VERBOSE << "Swapped in the new library data (collection)!";
}

static uint64_t _Key (const app_record_s& r)
{
  // Store in the upper 32 bits, app id in the lower: store 1 with id 570 (0x23A) gives
  // 0x000000010000023A. The same id in two stores thus gives two keys.
  return (static_cast<uint64_t> (static_cast<uint32_t> (r.store)) << 32) | r.id;
}

// The release queue takes over the slot's reference.
static void _QueueSlotTexture (app_record_s::texture_slot_s& slot)
{
  if (slot.view != nullptr)
    NARO_ResourcesToFree.push (reinterpret_cast<IUnknown*> (slot.view));
  // The view is nulled before reset, so the slot no longer refers to a texture whose reference now
  // belongs to the queue.
  slot.view = nullptr;
  slot.reset ();
}

// Matches the two lists by key. An equal game keeps its old record object, a changed one gives its
// textures and running state to the new record, and what is left in the old list is queued for
// release. The order matters: textures must have moved before the closing loop runs.
void NARO_GamingCollection::_SwapInApps (app_list_t& fresh, bool* changed)
{
  const bool wasLoaded = libraryLoaded.load () != 0;
  bool       differs   = true;

  if (wasLoaded)
  {
    // The keys are compared in list order, so a mere reordering counts as a change: A, B against
    // B, A differs. Records with app id 0 are left out on both sides.
    std::vector<uint64_t> before, after;
    for (const app_list_entry_t& e : games)
      if (e.second && e.second->id != 0)
        before.push_back (_Key (*e.second));
    for (const app_list_entry_t& e : fresh)
      if (e.second && e.second->id != 0)
        after.push_back (_Key (*e.second));
    differs = before != after;
  }

  // When a key occurs twice in the old list, emplace keeps the first index.
  std::unordered_map<uint64_t, size_t> current;
  for (size_t i = 0; i < games.size (); ++i)
    if (games [i].second && games [i].second->id != 0)
      current.emplace (_Key (*games [i].second), i);

  size_t added = 0, kept = 0, replaced = 0;
  for (app_list_entry_t& e : fresh)
  {
    // Records with app id 0 are not matched or counted, but they are not removed from the new list
    // here either.
    if (! e.second || e.second->id == 0)
      continue;
    const auto it = current.find (_Key (*e.second));
    if (it == current.end ())
    {
      ++added;
      differs = true;
      continue;
    }
    app_list_entry_t& old = games [it->second];
    // Each old entry is matched once, so what remains in the map at the end is the removed games.
    // A second new entry with the same key finds nothing and counts as added.
    current.erase (it);

    // The display key is compared too, so a renamed game is replaced even if its records are
    // equal.
    if (old.first == e.first && old.second->Equals (*e.second))
    {
      e.second = std::move (old.second);  // the old record object stays, with all it holds
      ++kept;
      continue;
    }

    ++replaced;
    differs = true;
    app_record_s& from = *old.second;
    app_record_s& to   = *e.second;
    // An existing view moves over and the slot is set to state 2. Without a view only state 1 is
    // carried over; otherwise the new record keeps its own state.
    if (from.icon.view != nullptr)
    {
      to.icon            = std::move (from.icon);
      to.icon.state = 2;
    }
    else if (from.icon.state == 1)
      to.icon.state = 1;
    // The old slots must end up empty, or the closing loop would queue a texture that the new
    // record now uses.
    from.icon.reset ();
    to.thumbnail = std::move (from.thumbnail);
    from.thumbnail.reset ();
    // A freshly built record may not know that its game is running. Without this copy a refresh
    // would show a running game as stopped until the next scan; a new record already marked as
    // running keeps its own values.
    if (from.status.running != 0 && to.status.running == 0)
    {
      to.status.running              = from.status.running;
      to.status.pid                  = from.status.pid;
      to.status.process_running      = from.status.process_running;
      to.status_scan.running         = from.status_scan.running;
      to.status_scan.pid             = from.status_scan.pid;
      to.status_scan.process_running = from.status_scan.process_running;
    }
  }
  const size_t removed = current.size ();

  const char* suffix = ! wasLoaded ? " (first library)" : ! differs ? " (unchanged)" : "";
  LOG_VERBOSE << "Library refresh: " << added << " added, " << removed << " removed, " << kept << " kept, " << replaced
              << " replaced" << suffix << ".";

  // What still holds a record here is a removed game (kept ones moved to the new list,
  // replaced ones gave their textures away).
  for (app_list_entry_t& e : games)
    if (e.second)
    {
      _QueueSlotTexture (e.second->icon);
      _QueueSlotTexture (e.second->thumbnail);
    }

  games = std::move (fresh);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  fresh.clear ();
  libraryLoaded.exchange (1);
  ++libraryGeneration;
  if (changed != nullptr)
    *changed = differs;
}

// ---- Placeholder textures -------------------------------------------------------------------

static std::atomic<NARO_GamingCollection::texture_loader_fn> s_textureLoader { nullptr };

// The pointer is read once as each load begins, so a change affects later loads and not one
// already under way.
void NARO_GamingCollection::SetTextureLoader (texture_loader_fn loader) { s_textureLoader.store (loader); }

int NARO_GamingCollection::StartLibraryTexturesThread (void)
{
  int32_t expected = 0;
  // On failure the exchange writes the actual state into expected, so the caller gets 1, 2 or 3.
  // On success the state goes from 0 to 1, and a second caller cannot start another thread.
  if (! textureState.compare_exchange_strong (expected, 1))
    return expected;
  // Raised before the thread exists, so the destructor's wait cannot miss it; the thread lowers it
  // as its last use of this object.
  textureLoaders.fetch_add (1);
  bool started = false;
  try
  {
    // std::function needs a copyable body: the scope is shared by the one copy that runs.
    auto scope = std::make_shared<NARO_LibraryThreadScope> ();
    started = NARO_Util_StartDetachedThread (L"NARO_LibraryTextures", [this, scope = std::move (scope)] ()
    {
      LibraryTexturesThread (this);
      textureLoaders.fetch_sub (1);
    });
  }
  catch (const std::exception&)
  {
  }
  // Reached with started false after an exception as well. Count and state are both put back, so a
  // later call can try again.
  if (!started)
  {
    textureLoaders.fetch_sub (1);
    textureState.store (0);
  }
  return 0;
}

void NARO_GamingCollection::LibraryTexturesThread (NARO_GamingCollection* collection)
{
  NARO_Util_SetThreadDescription (L"NARO_LibraryTextures");
  SetThreadPriority (GetCurrentThread (), THREAD_PRIORITY_BELOW_NORMAL);
  const HRESULT hr = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  if (! NARO_ExitRequested.load ())
    collection->LoadEmbeddedTextures ();
  // COM requires one CoUninitialize for each successful CoInitializeEx, S_FALSE included, and none
  // after a failure.
  if (SUCCEEDED (hr))
    CoUninitialize ();
}

void NARO_GamingCollection::LoadEmbeddedTextures (void)
{
  // Taken before decoding and compared again under the lock. If it was 4 and ReleaseTextures made
  // it 5 meanwhile, these images are dropped. The state alone would not tell, as a newer load may
  // have set it to 1 again.
  const int32_t generation = textureGeneration.load ();
  LOG_VERBOSE << "Loading the embedded Patreon texture...";

  texture_loader_fn load = s_textureLoader.load ();
  if (load == nullptr)
    load = &LoadLibraryTextureEx;

  // Each image is a decode of its own: once the launcher leaves, the rest are not begun
  // (the exit waits for this thread).
  auto loadOne = [load] (int kind, const wchar_t* file) -> ID3D11ShaderResourceView*
  {
    if (NARO_ExitRequested.load ())
      return nullptr;
    library_texture_s tex;
    // Detach hands the reference to the caller, so the local texture object does not release it on
    // return. A failed or skipped image is null, and the load still counts as finished.
    return load (kind, NARO_FrameworkSteamAppId, file, nullptr, tex, nullptr) ? tex.Detach () : nullptr;
  };
  ID3D11ShaderResourceView* patron = loadOne (2, L"patreon.png");
  ID3D11ShaderResourceView* cover  = loadOne (3, L"ov_boxart.png");
  ID3D11ShaderResourceView* small  = loadOne (3, L"ov_boxart_small.png");

  {
    std::lock_guard<std::mutex> lock (textureMutex);
    int32_t loading = 1;
    if (generation == textureGeneration.load () && textureState.compare_exchange_strong (loading, 2))
    {
      // Leftovers are released and nulled first, so after the swaps the locals are null and the
      // releases at the end do nothing. For a rejected load, those same releases free the new
      // views.
      _ReleaseView (loadedPatron);
      _ReleaseView (loadedCover);
      _ReleaseView (loadedSmallCover);
      std::swap (loadedPatron, patron);
      std::swap (loadedCover, cover);
      std::swap (loadedSmallCover, small);
    }
  }
  // Posted rather than sent, so this thread does not wait for the window's thread.
  if (NARO_Notify_hWnd != nullptr)
    PostMessageW (NARO_Notify_hWnd, NARO_WM_REFRESH, 0, 0);
  _ReleaseView (patron);
  _ReleaseView (cover);
  _ReleaseView (small);
}

void NARO_GamingCollection::ApplyTextureResults (void)
{
  if (textureState.load () != 2)
    return;
  std::lock_guard<std::mutex> lock (textureMutex);
  _ReleaseView (patronTexture);
  _ReleaseView (coverPlaceholder);
  _ReleaseView (smallCoverPlaceholder);
  // Each active member was just nulled, so the swap moves the reference and leaves the loaded
  // member empty for the next load.
  std::swap (patronTexture, loadedPatron);
  std::swap (coverPlaceholder, loadedCover);
  std::swap (smallCoverPlaceholder, loadedSmallCover);
  textureState.store (3);
}

void NARO_GamingCollection::ReleaseTextures (void)
{
  {
    std::lock_guard<std::mutex> lock (textureMutex);
    // Raised under the lock that LoadEmbeddedTextures holds for its check, so a load either stores
    // its views before this and they are released below, or sees the new number and discards them.
    textureGeneration.fetch_add (1);
    _ReleaseView (loadedPatron);
    _ReleaseView (loadedCover);
    _ReleaseView (loadedSmallCover);
    textureState.store (0);
  }
  for (ID3D11ShaderResourceView** view : { &patronTexture, &coverPlaceholder, &smallCoverPlaceholder })
  {
    NARO_ResourcesToFree.push (reinterpret_cast<IUnknown*> (*view));
    *view = nullptr;
  }
}

// ---- Launch slots -----------------------------------------------------------------------------

launch_slot_s* NARO_GamingCollection::ClaimLaunchSlot (uint32_t app_id, int32_t store, bool hand_off)
{
  // An app id of 0 marks a slot as free, so a claim with it could be handed out a second time.
  if (app_id == 0)
    return nullptr;
  std::lock_guard<std::recursive_mutex> lock (mutex);
  for (launch_slot_s& slot : launch_slots)
  {
    if (slot.iAppID == 0)
    {
      // Writing the app id is what claims the slot. The search and this write share one hold of
      // the lock, so two callers cannot get the same slot.
      slot.iAppID      = static_cast<int> (app_id);
      slot.iPlatformID = store;
      slot.bHandOff    = hand_off;
      slot.bExitCodeIsOutcome = false;
      return &slot;
    }
  }
  return nullptr;
}

void NARO_GamingCollection::ReleaseLaunchSlot (launch_slot_s& slot)
{
  // The menus read and duplicate the process handle under this lock: it is closed under it.
  std::lock_guard<std::recursive_mutex> lock (GetInstance ().mutex);
  // The exchange takes the handle out of the slot before it is closed, so no later reader or
  // second release finds a closed handle.
  HANDLE p = slot.hProcess.exchange (nullptr);
  if (p != nullptr)
    CloseHandle (p);
  HANDLE w = slot.hWorkerThread.exchange (nullptr);
  if (w != nullptr)
    CloseHandle (w);
  slot.dwProcessID.store (0);
  slot.iReturnCode.store (-1);
  slot.iPlatformID = -1;
  // This makes the slot free again. ClaimLaunchSlot needs the same lock, so it cannot take the
  // slot before the remaining fields are reset.
  slot.iAppID      = 0;
  slot.bHandOff    = false;
  slot.bExitCodeIsOutcome = false;
}
