/*
 * Loads, swaps and releases the library's artwork: the selected game's cover, the icons and the
 * grid's thumbnails. The GUI thread fills a request, a worker thread loads the texture and hands
 * it over with PushResult, and ApplyWorkerResults puts it in place on the GUI thread. Results
 * carry the epoch of their request, and covers and thumbnails a generation or serial as well, so
 * that late work is recognised and dropped. Views taken out of use go to a release queue, because
 * the current frame may still draw them.
 */
#include "library_cover.h"

#include <windows.h>
#include <unknwn.h>

#include <process.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <filesystem>

#include <d3d11.h>

#include "stores/Steam/steam_cover_uri.h"
#include "tabs/library/library_artwork_internal.h"
#include "tabs/library/library_textures.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/ov_text.h"
#include "utility/ov_image/ov_image_load.h"

// ---- Platform seam ---------------------------------------------------------------------------

static bool _SystemClientAreaAnimation (bool* on)
{
  // On failure the caller's value stays untouched, so the return value has to be looked at before
  // the flag.
  BOOL value = TRUE;
  if (! SystemParametersInfoW (SPI_GETCLIENTAREAANIMATION, 0, &value, 0))
    return false;
  *on = value != FALSE;
  return true;
}

// A null entry means that the built-in way is used; the places that call through the table test
// for it.
static const naro_artwork_platform_s s_systemPlatform = { &_beginthreadex, &_SystemClientAreaAnimation, nullptr, nullptr };
static std::atomic<const naro_artwork_platform_s*> s_platform { &s_systemPlatform };

// Null brings the system's table back. Only the pointer is kept, so a table passed in must outlive
// its use, worker threads included.
void NARO_LibraryArtwork_SetPlatform (const naro_artwork_platform_s* platform)
{
  s_platform.store (platform != nullptr ? platform : &s_systemPlatform);
}

const naro_artwork_platform_s* NARO_LibraryArtwork_Platform (void)
{
  return s_platform.load ();
}

// Starts a thread that is not waited for by handle. Closing the handle does not end the thread.
// When this returns false, the argument still belongs to the caller. Icon and thumbnail workers
// are started without this function because their handles are kept in runningWorkers.
bool NARO_Lib_ArtworkStartThread (unsigned (__stdcall* start) (void*), void* argument)
{
  unsigned id = 0;
  // The pointer is read once, so that the test and the call below see the same table even if it is
  // exchanged in between.
  const naro_artwork_platform_s* platform = s_platform.load ();
  const uintptr_t thread = (platform->beginThread != nullptr ? platform->beginThread : &_beginthreadex) (nullptr, 0, start, argument, 0, &id);
  if (thread == 0)
    return false;
  CloseHandle (reinterpret_cast<HANDLE> (thread));
  return true;
}

// ---- The service ------------------------------------------------------------------------------

NARO_LibraryArtwork& NARO_LibraryArtwork::GetInstance (void)
{
  static NARO_LibraryArtwork artwork;
  return artwork;
}

NARO_LibraryArtwork::NARO_LibraryArtwork (void)
{
  ResetCoverFade ();
}

// At exit: what is still queued holds views of a device being torn down with the process;
// they are released here, after the last frame, as are the two covers.
NARO_LibraryArtwork::~NARO_LibraryArtwork (void)
{
  {
    std::lock_guard<std::mutex> lock (resultsLock);
    results.clear ();
  }
  for (running_worker_s& w : runningWorkers)
    if (w.thread != nullptr)
      CloseHandle (w.thread);
  runningWorkers.clear ();
  if (pCoverSRV != nullptr)
    pCoverSRV->Release ();
  if (pPrevCoverSRV != nullptr)
    pPrevCoverSRV->Release ();
  for (ID3D11ShaderResourceView* frame : animCoverFrames)
    if (frame != nullptr)
      frame->Release ();
  animCoverFrames.clear ();
  for (const std::unique_ptr<anim_thumbnail_s>& entry : animThumbnails)
    for (ID3D11ShaderResourceView* frame : entry->frames)
      if (frame != nullptr)
        frame->Release ();
  animThumbnails.clear ();
}

// Takes over a worker's result and wakes the GUI thread. The kind is read before the result is
// moved away. The message follows the push, so whoever is woken finds the result in the queue, and
// it is posted outside the lock.
void NARO_LibraryArtwork::PushResult (worker_result_s&& result)
{
  // Covers and every kind of animated art wake the loop as covers; icons and stills as a refresh.
  const bool cover = result.kind == RESULT_COVER || result.kind == RESULT_ANIM_COVER ||
                     result.kind == RESULT_ANIM_THUMBNAIL;
  {
    std::lock_guard<std::mutex> lock (resultsLock);
    results.push_back (std::move (result));
  }
  if (NARO_Notify_hWnd != nullptr)
    PostMessageW (NARO_Notify_hWnd, cover ? NARO_WM_COVER_READY : NARO_WM_REFRESH, 0, 0);
}

// Holds the lock for one result only, so that workers can go on pushing while the GUI thread
// applies the one it took.
bool NARO_LibraryArtwork::_PopResult (worker_result_s& out)
{
  std::lock_guard<std::mutex> lock (resultsLock);
  if (results.empty ())
    return false;
  out = std::move (results.front ());
  results.pop_front ();
  return true;
}

bool NARO_LibraryArtwork::IsAnimationTimerArmedThisFrame (void) const
{
  // A negative frame number means that the timer was never armed. It has to be sorted out before
  // the cast, which would turn it into a large frame number.
  return animTimerFrame >= 0 && static_cast<uint32_t> (animTimerFrame) == NARO_UIFrameNumber.load ();
}





// The source must lose its view here, since its destructor would otherwise release the same
// reference a second time.
library_texture_s::library_texture_s (library_texture_s&& o) noexcept
  : srv (o.srv), isCustom (o.isCustom), isManaged (o.isManaged), path (std::move (o.path))
{
  std::copy (o.size, o.size + 2, size);
  std::copy (o.uv0, o.uv0 + 2, uv0);
  std::copy (o.uv1, o.uv1 + 2, uv1);
  o.srv = nullptr;
}

// The view held so far is released at once and not queued. On the GUI thread a view that may
// already have been drawn this frame therefore has to go through NARO_Lib_ArtworkFree first.
library_texture_s& library_texture_s::operator= (library_texture_s&& o) noexcept
{
  if (this != &o)
  {
    if (srv != nullptr)
      srv->Release ();
    srv = o.srv;
    o.srv = nullptr;
    std::copy (o.size, o.size + 2, size);
    std::copy (o.uv0, o.uv0 + 2, uv0);
    std::copy (o.uv1, o.uv1 + 2, uv1);
    isCustom  = o.isCustom;
    isManaged = o.isManaged;
    path      = std::move (o.path);
  }
  return *this;
}

library_texture_s::~library_texture_s (void)
{
  path.clear ();
  if (srv != nullptr)
    srv->Release ();
}

// Hands the reference to the caller, who must release or queue it; the destructor then finds
// nothing left to do.
ID3D11ShaderResourceView* library_texture_s::Detach (void)
{
  ID3D11ShaderResourceView* view = srv;
  srv = nullptr;
  return view;
}

naro_app_key_t NARO_App_GetKey (const app_record_s& record)
{
  return { static_cast<uint32_t> (record.store), record.id };
}

bool NARO_App_KeyEquals (naro_app_key_t a, naro_app_key_t b)
{
  return a.first == b.first && a.second == b.second;
}

bool NARO_App_IsBuiltInEntry (const app_record_s* record)
{
  return record != nullptr && (record->IsFrameworkEntry () || NARO_App_IsImageViewerEntry (record));
}


// Queues the view for release and clears the caller's pointer, so that calling it twice for the
// same variable queues the view once. Null is accepted and does nothing.
void NARO_Lib_ArtworkFree (ID3D11ShaderResourceView*& view)
{
  if (view == nullptr)
    return;
  LOG_VERBOSE << "NARO_ResourcesToFree: Pushing " << static_cast<const void*> (view) << " to be released";
  NARO_ResourcesToFree.push (view);
  view = nullptr;
}

void NARO_Lib_ArtworkFree (library_texture_s& texture)
{
  ID3D11ShaderResourceView* view = texture.Detach ();
  NARO_Lib_ArtworkFree (view);
}

void NARO_Lib_ArtworkFree (NARO_LibraryArtwork::worker_result_s& result)
{
  NARO_Lib_ArtworkFree (result.texture);
  for (library_texture_s& frame : result.frames)
    NARO_Lib_ArtworkFree (frame);
}

// The returned pointer is not owned. Id 0 stands for no game and is answered with null, as is a
// game that has left the library.
app_record_s* NARO_Lib_ArtworkRecord (naro_app_key_t key)
{
  if (key.second == 0)
    return nullptr;
  return NARO_GamingCollection::GetInstance ().FindRecordByKey ({ static_cast<int32_t> (key.first), static_cast<int32_t> (key.second) });
}

// Goes through the whole collection to get the owning pointer. A worker needs it because the
// record may be taken out of the library while the worker still reads it.
std::shared_ptr<app_record_s> NARO_Lib_ArtworkSharedRecord (naro_app_key_t key)
{
  for (const auto& entry : NARO_GamingCollection::GetInstance ().games)
    if (entry.second && entry.second->id != 0 && NARO_App_KeyEquals (NARO_App_GetKey (*entry.second), key))
      return entry.second;
  return nullptr;
}

// Empties the result queue on the GUI thread. Each kind first settles its own bookkeeping, since
// its thread is done whatever became of the result. Then stale epochs are dropped, and covers and
// icons are swapped in here. Every path ends by queueing the views that are left and resetting r,
// which also lets go of the record.
void NARO_LibraryArtwork::ApplyWorkerResults (void)
{
  worker_result_s r;
  while (_PopResult (r))
  {
    app_record_s* record = NARO_Lib_ArtworkRecord (r.key);
    if (r.kind == RESULT_ICON)
    {
      // The bookkeeping first: whatever the result, its thread is done.
      for (auto it = runningWorkers.begin (); it != runningWorkers.end (); ++it)
        if (it->kind == RESULT_ICON && it->store == r.key.first && it->appId == r.key.second && it->serial == 0)
        {
          if (it->thread != nullptr)
            CloseHandle (it->thread);
          runningWorkers.erase (it);
          break;
        }
      if (iconWorkersRunning > 0)
        --iconWorkersRunning;
      // A loaded icon and a failed one both end as 2, so a missing icon is not requested over and
      // over.
      if (record != nullptr && record->icon.state == 1)
        record->icon.state = 2;
    }
    else if (r.kind == RESULT_THUMBNAIL)
    {
      _ApplyThumbnailResult (r, record);
      NARO_Lib_ArtworkFree (r);
      r = worker_result_s ();
      continue;
    }
    else if (r.kind == RESULT_ANIM_COVER)
    {
      _ApplyAnimCoverResult (r);
      NARO_Lib_ArtworkFree (r);
      r = worker_result_s ();
      continue;
    }
    else if (r.kind == RESULT_ANIM_THUMBNAIL)
    {
      _ApplyAnimThumbnailResult (r);
      NARO_Lib_ArtworkFree (r);
      r = worker_result_s ();
      continue;
    }
    else if (r.kind != RESULT_COVER)
    {
      NARO_Lib_ArtworkFree (r);
      r = worker_result_s ();
      continue;
    }

    // The epoch rises when all artwork is released. A result asked for before that must not bring
    // a texture back.
    if (r.epoch != epoch.load ())
    {
      if (r.kind == RESULT_ICON && record != nullptr)
        record->icon.state = 0;  // asked for again after the reload
      NARO_Lib_ArtworkFree (r);
      r = worker_result_s ();
      continue;
    }

    if (r.kind == RESULT_COVER)
    {
      // Both have to match. With generation 4 requested, a late result of generation 3 is dropped
      // and the busy flag stays set, because the worker of generation 4 is still to report.
      if (coverGeneration.load () == r.generation && NARO_App_KeyEquals (coverKey, r.key))
      {
        LOG_DEBUG << "Texture is live! Swapping it in.";
        NARO_Lib_ArtworkFree (pCoverSRV);
        coverSize [0] = r.texture.size [0];
        coverSize [1] = r.texture.size [1];
        pCoverSRV = r.texture.Detach ();
        coverPath = pCoverSRV != nullptr ? r.texture.path : std::wstring ();
        if (record != nullptr)
        {
          record->cover.isCustom  = r.texture.isCustom;
          record->cover.isManaged = r.texture.isManaged;
        }
        coverWorkerBusy = false;
        coverWorkerBusyShared.store (false);
        NARO_Util_EmptyWorkingSet ();
      }
      else
        LOG_DEBUG << "Texture is late! (" << r.generation << " vs " << coverGeneration.load () << ")";
    }
    else if (record != nullptr)
    {
      NARO_Lib_ArtworkFree (record->icon.view);
      record->icon.size [0]  = r.texture.size [0];
      record->icon.size [1]  = r.texture.size [1];
      record->icon.isCustom  = r.texture.isCustom;
      record->icon.isManaged = r.texture.isManaged;
      record->icon.view      = r.texture.Detach ();
    }
    // After a swap the result has no view left and nothing is queued; a late cover is let go here.
    NARO_Lib_ArtworkFree (r);
    r = worker_result_s ();
  }
}

// ---- Icons --------------------------------------------------------------------------------------

namespace
{
  // What one icon thread owns; freed by the thread.  The scope is taken before the thread
  // starts, so the exit-time wait counts it from its first instruction.
  struct icon_request_s
  {
    naro_app_key_t                key   = NARO_App_NoKey ();
    int                           epoch = 0;
    std::shared_ptr<app_record_s> record;
    std::wstring                  file;
    NARO_LibraryThreadScope       scope;
  };
}

static unsigned __stdcall _IconWorker (void* argument)
{
  std::unique_ptr<icon_request_s> request (static_cast<icon_request_s*> (argument));
  NARO_Util_SetThreadDescription (L"NARO_LibIconWorker");
  const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  NARO_LibraryArtwork::worker_result_s result;
  result.kind  = NARO_LibraryArtwork::RESULT_ICON;
  result.key   = request->key;
  result.epoch = request->epoch;
  // An icon that does not load arrives with no view: the row shows none.
  if (! NARO_ExitRequested.load ())
    LoadLibraryTextureEx (LibraryTexture_Icon, request->key.second, request->file, request->record.get (), result.texture, nullptr);
  // The record travels with the result, so that the worker's reference to it is given back by the
  // GUI thread when the result is dropped there.
  result.pApp = std::move (request->record);
  if (! NARO_ExitRequested.load ())
    NARO_LibraryArtwork::GetInstance ().PushResult (std::move (result));
  if (SUCCEEDED (com))
    CoUninitialize ();
  return 0;
}
// Makes the current cover the previous one and leaves the current place empty for the next. A
// previous cover that is still fading is let go first, as there is room for only one.
void NARO_LibraryArtwork::RetireCover (void)
{
  coverPath.clear ();
  NARO_Lib_ArtworkFree (pPrevCoverSRV);
  prevCoverSize [0] = coverSize [0];
  prevCoverSize [1] = coverSize [1];
  coverSize [0] = coverSize [1] = 0.0f;
  pPrevCoverSRV = pCoverSRV;
  pCoverSRV     = nullptr;
  if (NARO_RegistrySettings::GetInstance ().bFadeCovers)
  {
    // The old cover goes on from the opacity it had reached: one that had faded in to 0.4 fades
    // out from 0.4 and does not jump to full.
    prevCoverAlpha = coverAlpha;
    coverAlpha     = 0.0f;
  }
  else
  {
    // Nothing fades: the old cover goes on the next frame.
    prevCoverAlpha = 0.0f;
    coverAlpha     = 1.0f;
  }
}

bool NARO_LibraryArtwork::IsCoverReloadPending (const app_record_s& record)
{
  return coverReloadPending && NARO_App_KeyEquals (coverReloadKey, NARO_App_GetKey (record));
}

namespace
{
  // What one cover thread owns; freed by the thread.  The generation is taken on the GUI
  // thread when the request is made, so that the newest selection's worker carries the
  // newest generation whichever thread runs first.
  struct cover_request_s
  {
    std::shared_ptr<app_record_s> record;
    bool                          downloadAllowed = false;
    naro_app_key_t                key        = NARO_App_NoKey ();
    int                           generation = 0;
    int                           epoch      = 0;
    NARO_LibraryThreadScope       scope;
  };
}

static unsigned __stdcall _CoverWorker (void* argument)
{
  std::unique_ptr<cover_request_s> request (static_cast<cover_request_s*> (argument));
  NARO_Util_SetThreadDescription (L"NARO_LibCoverWorker");
  const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  LOG_VERBOSE << "NARO_LibCoverWorker thread started!";
  LOG_DEBUG   << "Streaming game cover asynchronously...";
  NARO_LibraryArtwork::worker_result_s result;
  result.kind       = NARO_LibraryArtwork::RESULT_COVER;
  result.key        = request->key;
  result.epoch      = request->epoch;
  result.generation = request->generation;
  std::shared_ptr<app_record_s> record = std::move (request->record);
  const bool download = request->downloadAllowed;
  if (record)
  {
    if (! NARO_ExitRequested.load ())
      record->PrepareCover (download, result.texture, nullptr);
    LOG_VERBOSE << "_pTexSRV = " << static_cast<const void*> (result.texture.srv);
    result.pApp = std::move (record);
    NARO_LibraryArtwork::GetInstance ().PushResult (std::move (result));
    LOG_DEBUG   << "Finished streaming game cover asynchronously...";
    LOG_VERBOSE << "NARO_LibCoverWorker thread stopped!";
  }
  else
  {
    // The empty result still moves the generation on at the GUI thread.
    LOG_ERROR << "Aborting due to pApp being a nullptr!";
    NARO_LibraryArtwork::GetInstance ().PushResult (std::move (result));
  }
  // The name and parameters of the request must not be used below this point.
  request.reset ();  // the thread scope last: nothing of the library is touched after it
  if (SUCCEEDED (com))
    CoUninitialize ();
  return 0;
}

// Starts a worker for the selected cover without stopping an older one, whose result the
// generation makes late. The busy flag exists twice, once plain and once atomic; both are set
// before the thread starts, so that its result cannot be applied ahead of them.
void NARO_LibraryArtwork::StartCoverWorker (app_record_s& record)
{
  coverRequested = false;
  coverWorkerBusy = true;
  coverWorkerBusyShared.store (true);
  auto request        = std::make_unique<cover_request_s> ();
  // fetch_add returns the old value: at 7 it stores 8, and the request carries 8 as well.
  request->generation = coverGeneration.fetch_add (1) + 1;
  coverGenerationWanted = request->generation;
  request->epoch      = epoch.load ();
  request->record     = NARO_Lib_ArtworkSharedRecord (NARO_App_GetKey (record));
  request->key        = request->record ? NARO_App_GetKey (record) : NARO_App_NoKey ();
  if (record.store == NARO_Store_Steam)
    QueueSteamCoverLookups ();
  // A cover is downloaded at most once per record and library load.
  if (record.UsesPCGamingWikiCover () && ! record.cover.coverDownloadTried)
  {
    record.cover.coverDownloadTried = true;
    request->downloadAllowed = true;
  }
  if (NARO_Lib_ArtworkStartThread (&_CoverWorker, request.get ()))
  {
    request.release ();  // the thread's now
    return;
  }
  // The request is freed on return. No result will arrive to clear the busy flags, so it is done
  // here.
  LOG_ERROR << "Failed to start the cover worker thread!";
  coverWorkerBusy = false;
  coverWorkerBusyShared.store (false);
}

// Does nothing for a game without a store icon. Otherwise the state becomes 1 while the worker
// runs, and 2 at once if no thread could be started.
void NARO_LibraryArtwork::StartIconWorker (app_record_s& record)
{
  if (! record.HasStoreIcon ())
    return;
  ++iconWorkersRunning;
  auto request    = std::make_unique<icon_request_s> ();
  request->key    = NARO_App_GetKey (record);
  request->epoch  = epoch.load ();
  request->record = NARO_Lib_ArtworkSharedRecord (request->key);
  request->file   = record.GetStoreIconName ();
  unsigned id = 0;
  const naro_artwork_platform_s* platform = s_platform.load ();
  const uintptr_t thread = (platform->beginThread != nullptr ? platform->beginThread : &_beginthreadex) (nullptr, 0, &_IconWorker, request.get (), 0, &id);
  if (thread != 0)
  {
    request.release ();  // the thread's now
    LOG_VERBOSE << "An icon worker was spawned successfully!";
    // The handle is kept so that ReloadIconNow can wait for the worker. Icons have serial 0, and
    // ApplyWorkerResults finds the entry by kind, store, id and that 0.
    runningWorkers.push_back ({ RESULT_ICON, static_cast<uint32_t> (record.store), record.id, reinterpret_cast<void*> (thread), 0 });
    record.icon.state = 1;
    return;
  }
  // Not tried again until the library loads again.
  LOG_VERBOSE << "Something went wrong when spawning an icon worker thread...";
  record.icon.state = 2;
  --iconWorkersRunning;
}

// Loads the icon on the calling thread. A worker already busy with the same icon is given a
// limited time to end; it pushes its result before it ends, so the result is in the queue once the
// wait succeeds.
void NARO_LibraryArtwork::ReloadIconNow (app_record_s& record)
{
  const naro_app_key_t key = NARO_App_GetKey (record);
  for (const running_worker_s& w : runningWorkers)
    if (w.kind == RESULT_ICON && w.store == key.first && w.appId == key.second && w.thread != nullptr)
    {
      WaitForSingleObject (w.thread, NARO_LIB_ICON_RELOAD_WAIT_MS);
      break;
    }
  // A finished worker's icon goes in first, so that it cannot overwrite the reload.
  ApplyWorkerResults ();
  LoadLibraryTexture (LibraryTexture_Icon, record.id, record.icon, record.GetStoreIconName (), record.icon.size, &record);
}

// Queues the store lookups for all Steam games of the library once for each library generation;
// further calls for the same generation return at once. Games already noted as having no store
// cover are left out.
void NARO_LibraryArtwork::QueueSteamCoverLookups (void)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  if (steamLookupGeneration == collection.libraryGeneration)
    return;
  steamLookupGeneration = collection.libraryGeneration;
  std::vector<std::pair<uint32_t, std::string>> games;
  std::vector<std::shared_ptr<app_record_s>>    records;
  {
    // Names and records are copied under the lock. The shared pointers keep the records alive for
    // the miss check, which runs after the lock is released.
    std::lock_guard<std::recursive_mutex> lock (collection.mutex);
    for (const auto& entry : collection.games)
      if (entry.second && entry.second->store == NARO_Store_Steam && entry.second->id != 0 &&
          entry.second->id != NARO_FrameworkSteamAppId)
      {
        games.emplace_back (entry.second->id, entry.second->name);
        records.push_back (entry.second);
      }
  }
  // Runs backwards so that erasing does not shift entries still to be checked. With misses at 2
  // and 0, removing 2 leaves 0 where it was. Both lists are cut at the same index and so stay in
  // step.
  for (size_t i = games.size (); i-- > 0; )
    if (collection.MetaDB_IsCoverMiss (records [i].get (), "store", true))
    {
      games.erase (games.begin () + static_cast<std::ptrdiff_t> (i));
      records.erase (records.begin () + static_cast<std::ptrdiff_t> (i));
    }
  NARO_Steam_QueueCoverURIRequests (std::move (games));
}

// Lets go of all artwork, for a reload of the library. The epoch goes up first, so that every
// result still on its way is dropped when it arrives.
void NARO_LibraryArtwork::ReleaseAll (void)
{
  epoch.fetch_add (1);  // every earlier request is stale from here
  ReleaseAnimatedCover ();
  ReleaseAllAnimatedThumbnails ();
  NARO_Lib_ArtworkFree (pCoverSRV);
  NARO_Lib_ArtworkFree (pPrevCoverSRV);
  for (auto& entry : NARO_GamingCollection::GetInstance ().games)
  {
    if (! entry.second)
      continue;
    app_record_s& r = *entry.second;
    NARO_Lib_ArtworkFree (r.icon.view);
    // An icon in state 1 still has its worker running and keeps the state. ApplyWorkerResults sets
    // it back to 0 when the stale result comes in.
    if (r.icon.state == 2)
      r.icon.state = 0;
    if (r.thumbnail.view != nullptr && thumbnailsLoaded > 0)
      --thumbnailsLoaded;
    NARO_Lib_ArtworkFree (r.thumbnail.view);
    r.thumbnail.state        = 0;
    r.thumbnail.serial       = 0;
    r.thumbnail.firstShownMs = 0;
    r.thumbnail.retryAtMs    = 0;
    r.thumbnail.buildFailed  = false;
    r.thumbnail.path.clear ();
  }
}

void NARO_LibraryArtwork::ReleaseCurrentCover (void)
{
  coverPath.clear ();
  NARO_Lib_ArtworkFree (pCoverSRV);
}


void NARO_LibraryArtwork::ReleaseOldCoverIfFaded (void)
{
  if (prevCoverAlpha <= 0.0f)
    NARO_Lib_ArtworkFree (pPrevCoverSRV);
}




// Setting 0 is off, 2 and 3 are on, and everything else follows the Windows setting for animations
// in windows. That answer is kept for a while, because this may be asked often.
bool NARO_LibraryArtwork::ShouldAnimateCovers (void)
{
  switch (NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers)
  {
    case 0:  return false;
    case 2:
    case 3:  return true;
    default: break;  // 1 (automatic) and anything unknown follow the system
  }
  const uint32_t now = static_cast<uint32_t> (NARO_CurrentTimeMs.load ());
  // The unsigned difference stays right when the 32-bit clock wraps: read at 4294967290 and asked
  // again at 10, the age is 16.
  if (clientAreaAnimationReadAt != 0 && now - clientAreaAnimationReadAt <= NARO_LIB_SYSTEM_ANIMATION_REREAD_MS)
    return clientAreaAnimation;
  // A failed question keeps the last answer (at first: on).
  bool on = true;
  const naro_artwork_platform_s* platform = s_platform.load ();
  if (platform->getClientAreaAnimation != nullptr ? platform->getClientAreaAnimation (&on) : _SystemClientAreaAnimation (&on))
    clientAreaAnimation = on;
  // Set after a failed question too, so that it is not repeated before the interval is over. A
  // reading of 0 is stored as 1, since 0 means never asked.
  clientAreaAnimationReadAt = now != 0 ? now : 1;
  return clientAreaAnimation;
}

bool NARO_LibraryArtwork::AnimatedCoversAlways (void) const
{
  return NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers == 3;
}


// Requests a reload of the shown cover and drops the thumbnails and the animated cover now. The
// cover itself stays in place here; only its key is noted.
void NARO_LibraryArtwork::ReloadCovers (void)
{
  coverReloadKey        = coverKey;
  coversReloadRequested = true;
  ReleaseAllThumbnails ();
  ReleaseAnimatedCover ();
  animCoverKey = NARO_App_NoKey ();
  animCoverPath.clear ();
  animCoverState = ANIM_COVER_NONE;
}

void NARO_LibraryArtwork::ResetCoverFade (void)
{
  coverAlpha = NARO_RegistrySettings::GetInstance ().bFadeCovers ? 0.0f : 1.0f;
}

// The key is noted with the flag because the selection can move on: IsCoverReloadPending is true
// for this one game and no other.
void NARO_LibraryArtwork::RetireCoverOf (const app_record_s& record)
{
  coverReloadPending = true;
  coverReloadKey     = NARO_App_GetKey (record);
  RetireCover ();
}

// ---- Cover choice ----------------------------------------------------------------------------

static bool _FileExists (const std::wstring& path)
{
  return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
}

// Finds the cover's source, looks for a web cover if there is none, and loads the texture. It runs
// on the cover and thumbnail workers, so it must not touch what belongs to the GUI thread. The
// cover worker passes no params; the thumbnail builder passes size, cache path and cancel check.
bool app_record_s::PrepareCover (bool downloadAllowed, library_texture_s& texture, const library_thumbnail_params_s* params)
{
  const std::wstring source = PrepareCoverSource (downloadAllowed);
  // A web cover is looked up only for a game with none of the user's and none cached, and
  // not again within the miss's quiet time.  The download permission is the PCGamingWiki
  // step's (once per load, for stores with that step): it does not hold back this lookup,
  // which for most stores would otherwise never run.
  if (UsesWebCover () && FindArtworkFile (LibraryTexture_Cover).empty ())
  {
    const std::wstring assets = GetAssetsPath ();
    NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
    const bool cached = _FileExists (assets + NARO_LIB_IGDB_COVER_FILE) ||
                        (UsesPCGamingWikiCover () && _FileExists (assets + NARO_LIB_PCGW_COVER_FILE));
    if (! cached && ! collection.MetaDB_IsCoverMiss (this, NARO_LIB_IGDB_COVER_SOURCE, false))
    {
      naro_cover_request_s request;
      request.target = assets + NARO_LIB_IGDB_COVER_FILE;
      // Only an answer of 1 is noted as a miss. After any other answer the game may be looked up
      // again.
      if (LookUpWebCover (request) == 1)
        collection.MetaDB_SetCoverMiss (this, NARO_LIB_IGDB_COVER_SOURCE);
    }
  }
  return LoadLibraryTextureEx (LibraryTexture_Cover, id, source, this, texture, params);
}

// ---- Grid thumbnails --------------------------------------------------------------------------

static std::wstring _Lower (std::wstring text)
{
  for (wchar_t& c : text)
    c = static_cast<wchar_t> (std::towlower (c));
  return text;
}

// "cover-thumb*" (at least 11 characters): a cache of this service.
static bool _IsThumbnailCacheName (const std::wstring& lower)
{
  return lower.size () >= 11 && lower.compare (0, 11, L"cover-thumb") == 0;
}

// "cover*" (at least 5 characters) that is no cache: a cover source.
static bool _IsCoverSourceName (const std::wstring& lower)
{
  return lower.size () >= 5 && lower.compare (0, 5, L"cover") == 0 && ! _IsThumbnailCacheName (lower);
}

static uint64_t _Time64 (const FILETIME& t)
{
  // Joins the halves into one number that can be compared: high 1 and low 5 give 4294967301.
  return (static_cast<uint64_t> (t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

static bool _LastWriteTime (const std::wstring& path, uint64_t& out)
{
  WIN32_FILE_ATTRIBUTE_DATA data { };
  if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &data))
    return false;
  out = _Time64 (data.ftLastWriteTime);
  return true;
}

static std::wstring _FolderOf (const std::wstring& path)
{
  // The separator stays on the folder: "C:\a\b.dds" gives "C:\a\". A bare file name gives an empty
  // text, which the functions that list files take as nothing to do.
  const size_t slash = path.find_last_of (L"\\/");
  return slash == std::wstring::npos ? std::wstring () : path.substr (0, slash + 1);
}

// Every regular file of the folder: its name and last-write time from the listing.
template <typename Visit>
static void _ForEachFile (const std::wstring& folder, Visit visit)
{
  if (folder.empty ())
    return;
  std::wstring pattern = folder;
  if (pattern.back () != L'\\' && pattern.back () != L'/')
    pattern += L'\\';
  const std::wstring base = pattern;
  pattern += L'*';
  WIN32_FIND_DATAW data { };
  const HANDLE find = FindFirstFileW (pattern.c_str (), &data);
  if (find == INVALID_HANDLE_VALUE)
    return;
  do
  {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    visit (base, std::wstring (data.cFileName), data);
  } while (FindNextFileW (find, &data));
  FindClose (find);
}

// Builds the cache file's name from the size and the cover sources in use: 200 by 300 with web
// covers gives "cover-thumb-200x300-igdb.dds". Fractions of the size are cut off. Another size or
// source therefore means another file. The result is empty without an assets folder or a width.
std::wstring NARO_LibraryArtwork::GetThumbnailPath (const app_record_s& record, const float size [2])
{
  const std::wstring folder = record.GetAssetsPath ();
  if (folder.empty () || size [0] <= 0.0f)
    return std::wstring ();
  return OV_FormatStringW (L"%wscover-thumb-%ix%i%ws%ws.dds", folder.c_str (), static_cast<int> (size [0]), static_cast<int> (size [1]),
                           record.UsesPCGamingWikiCover () ? L"-pcgw" : L"", record.UsesWebCover () ? L"-igdb" : L"");
}

// Finds the latest write time among the folder's cover sources, leaving out the thumbnail caches,
// whose names begin with "cover" as well. Returns false with newest at 0 when there is no source
// with a readable time.
bool NARO_LibraryArtwork::NewestCoverSourceTime (const std::wstring& folder, uint64_t& newest)
{
  bool found = false;
  newest = 0;
  _ForEachFile (folder, [&] (const std::wstring& base, const std::wstring& name, const WIN32_FIND_DATAW& data) {
    if (! _IsCoverSourceName (_Lower (name)))
      return;
    // A time of 0 in the listing is taken as not given, and the file itself is asked. If that
    // fails too, the file does not count.
    uint64_t time = _Time64 (data.ftLastWriteTime);
    if (time == 0 && ! _LastWriteTime (base + name, time))
      return;
    newest = found ? std::max (newest, time) : time;
    found  = true;
  });
  return found;
}

// A cache is fresh when no cover source in its folder is newer. A cache of time 100 next to a
// cover of time 120 is stale; equal times are fresh. A cache without any source stays usable, a
// missing file or an empty path does not.
bool IsCacheFileFresh (const std::wstring& path)
{
  uint64_t own = 0;
  if (path.empty () || ! _LastWriteTime (path, own))
    return false;
  uint64_t newest = 0;
  return ! NARO_LibraryArtwork::NewestCoverSourceTime (_FolderOf (path), newest) || newest <= own;
}

// With all set, every thumbnail cache in the folder goes, the named one included. Otherwise the
// named file is spared, and so are caches of other sizes that are still current.
void NARO_LibraryArtwork::DeleteStaleThumbnailCaches (const std::wstring& thumbnailPath, bool all)
{
  const std::wstring folder = _FolderOf (thumbnailPath);
  if (folder.empty ())
    return;
  uint64_t   newest    = 0;
  const bool hasSource = ! all && NewestCoverSourceTime (folder, newest);
  const std::wstring own = _Lower (thumbnailPath.substr (folder.size ()));
  std::vector<std::wstring> doomed;
  _ForEachFile (folder, [&] (const std::wstring& base, const std::wstring& name, const WIN32_FIND_DATAW& data) {
    const std::wstring lower = _Lower (name);
    if (! _IsThumbnailCacheName (lower))
      return;
    if (! all)
    {
      if (lower == own)
        return;
      // A cache stays only if its time can be read, its extension is known and no source is newer.
      // With a cover of time 120, a .dds file of time 110 goes and one of 130 stays; a leftover
      // with another extension goes whatever its age.
      uint64_t time = _Time64 (data.ftLastWriteTime);
      const bool readable = time != 0 || _LastWriteTime (base + name, time);
      const std::wstring ext = std::filesystem::path (lower).extension ().wstring ();
      const bool known = ext == L".dds" || ext == L".anim";
      if (readable && known && ! (hasSource && time < newest))
        return;
    }
    doomed.push_back (base + name);
  });
  for (const std::wstring& file : doomed)
    if (DeleteFileW (file.c_str ()))
      LOG_VERBOSE << "[Library] Deleted the stale thumbnail cache " << file;
}

namespace
{
  // What one thumbnail thread owns; freed by the thread.
  struct thumbnail_request_s
  {
    std::shared_ptr<app_record_s> record;
    naro_app_key_t                key    = NARO_App_NoKey ();
    int                           serial = 0;
    int                           epoch  = 0;
    bool                          build  = false;
    bool                          downloadAllowed = false;
    library_thumbnail_params_s    params;
    std::wstring                  previousPath;
    NARO_LibraryThreadScope       scope;
  };
}

// Works in one of two ways. As a loader it reads the cache file and, failing that, reports that a
// build is needed. As a builder it makes the thumbnail from the cover. Either way exactly one
// result is pushed, also when cancelled, because the GUI thread's counters and handles wait for
// it.
static unsigned __stdcall _ThumbnailWorker (void* argument)
{
  std::unique_ptr<thumbnail_request_s> request (static_cast<thumbnail_request_s*> (argument));
  NARO_Util_SetThreadDescription (request->build ? L"NARO_LibThumbnailBuilder" : L"NARO_LibThumbnailWorker");
  const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  NARO_LibraryArtwork::worker_result_s result;
  result.kind       = NARO_LibraryArtwork::RESULT_THUMBNAIL;
  result.key        = request->key;
  result.generation = request->serial;
  result.epoch      = request->epoch;
  result.builder    = request->build;
  const library_thumbnail_params_s& params = request->params;
  const auto wanted = [&params] { return ! params.keepGoing || params.keepGoing (); };
  app_record_s* record = request->record.get ();

  if (! wanted () || NARO_ExitRequested.load () || record == nullptr)
    result.aborted = true;
  else if (request->build)
  {
    if (! params.cachePath.empty ())
    {
      const std::wstring folder = _FolderOf (params.cachePath);
      std::error_code ignored;
      std::filesystem::create_directories (folder, ignored);
      // The old file goes before the build, so that a build that stops halfway does not leave an
      // outdated picture to be loaded next time.
      DeleteFileW (params.cachePath.c_str ());
      NARO_LibraryArtwork::DeleteStaleThumbnailCaches (params.cachePath, false);
    }
    record->PrepareCover (request->downloadAllowed, result.texture, &params);
    // An empty result of a cancelled build is no failure. Marked as aborted it can be asked for
    // again, while a real failure has to wait for its retry time.
    if (result.texture.srv == nullptr && ! wanted ())
      result.aborted = true;
  }
  else
  {
    bool loaded = false;
    if (! params.cachePath.empty () && IsCacheFileFresh (params.cachePath))
    {
      loaded = _LoadCachedThumbnail (params.cachePath, result.texture, &params);
      if (loaded)
      {
        // The path of an animated cover is passed on in place of the cache file's, as the cache
        // holds only a still.
        const std::wstring cover = record->FindArtworkFile (LibraryTexture_Cover);
        if (! cover.empty () && _IsAnimatedImageFile (cover.c_str ()))
          result.texture.path = cover;
      }
      else if (! wanted ())
        result.aborted = true;
    }
    if (! loaded && ! result.aborted)
    {
      result.needsBuild = true;
      // The other size's file stands in while this size is built.
      if (! request->previousPath.empty () && IsCacheFileFresh (request->previousPath))
      {
        result.texture = library_texture_s ();
        result.fromPreviousSize = _LoadCachedThumbnail (request->previousPath, result.texture, nullptr);
      }
    }
  }
  if (result.texture.srv != nullptr && ! wanted ())
  {
    // The cell scrolled away while this ran: the texture goes at once, and the GUI thread
    // is asked to flush and trim after its frame so its memory is handed back.
    result.texture = library_texture_s ();
    result.aborted = true;
    NARO_ResourcesReleased = true;
  }
  result.pApp = std::move (request->record);
  NARO_LibraryArtwork::GetInstance ().PushResult (std::move (result));
  request.reset ();  // the thread scope last
  if (SUCCEEDED (com))
    CoUninitialize ();
  return 0;
}

// Prepares the request on the GUI thread, including all that changes the record, and starts a
// loader or a builder. The new serial is written to the slot before the thread starts, so the
// result can be told from those of earlier requests.
void NARO_LibraryArtwork::StartThumbnailWorker (app_record_s& record, bool build)
{
  auto request     = std::make_unique<thumbnail_request_s> ();
  request->key     = NARO_App_GetKey (record);
  request->record  = NARO_Lib_ArtworkSharedRecord (request->key);
  request->serial  = ++thumbnailRequestSerial;
  request->epoch   = epoch.load ();
  request->build   = build;
  request->params.width     = thumbnailSize [0];
  request->params.height    = thumbnailSize [1];
  request->params.cachePath = GetThumbnailPath (record, thumbnailSize);
  if (request->record)
  {
    app_record_s* const     target = request->record.get ();
    const std::atomic<int>* stamp  = &visibleStamp;
    // True while the cell was drawn in the newest stamped frame: last drawn 50 against a stamp of
    // 50 goes on, against 51 it stops. The GUI thread writes the field while the worker reads it,
    // hence the atomic access. The target stays alive through the request's shared pointer.
    request->params.keepGoing = [target, stamp] {
      return std::atomic_ref<int32_t> (target->thumbnail.lastDrawnFrame).load (std::memory_order_relaxed) >= stamp->load ();
    };
  }
  // Only a loader uses the previous size, as a picture to show meanwhile. Sizes are told apart by
  // their width.
  if (! build && previousThumbnailSize [0] > 0.0f && previousThumbnailSize [0] != thumbnailSize [0])
    request->previousPath = GetThumbnailPath (record, previousThumbnailSize);
  if (! request->record)
  {
    record.thumbnail.state = 2;
    return;
  }
  if (build)
  {
    NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
    if (record.NeedsStoreData ())
    {
      // Store data is read here, under the collection's lock, before the worker starts and makes
      // use of the record.
      std::lock_guard<std::recursive_mutex> lock (collection.mutex);
      record.LoadStoreData ();
    }
    if (record.store == NARO_Store_Steam)
      QueueSteamCoverLookups ();
    if (record.UsesPCGamingWikiCover () && ! record.cover.coverDownloadTried)
    {
      record.cover.coverDownloadTried = true;
      request->downloadAllowed = true;
    }
  }
  record.thumbnail.serial = request->serial;
  // The states of a thumbnail: 0 not requested, 1 loader running, 2 finished with or without a
  // picture, 3 needs a build, 4 builder running.
  record.thumbnail.state  = build ? 4 : 1;
  int& running = build ? thumbnailBuildersRunning : thumbnailLoadersRunning;
  ++running;
  unsigned id = 0;
  const naro_artwork_platform_s* platform = s_platform.load ();
  const uintptr_t thread = (platform->beginThread != nullptr ? platform->beginThread : &_beginthreadex) (nullptr, 0, &_ThumbnailWorker, request.get (), 0, &id);
  if (thread != 0)
  {
    request.release ();  // the thread's now
    runningWorkers.push_back ({ RESULT_THUMBNAIL, static_cast<uint32_t> (record.store), record.id, reinterpret_cast<void*> (thread), record.thumbnail.serial });
    return;
  }
  LOG_ERROR << "Failed to start a thumbnail worker thread!";
  record.thumbnail.state = 2;
  --running;
}

// The slot's view to the release queue and its load state cleared.
void NARO_LibraryArtwork::_ClearThumbnailSlot (app_record_s& record)
{
  // The count follows the view and so drops only if there was one. With the serial at 0, the
  // result of a worker still running no longer matches and is ignored.
  app_record_s::texture_slot_s& slot = record.thumbnail;
  if (slot.view != nullptr && thumbnailsLoaded > 0)
    --thumbnailsLoaded;
  NARO_Lib_ArtworkFree (slot.view);
  slot.state        = 0;
  slot.serial       = 0;
  slot.firstShownMs = 0;
  slot.retryAtMs    = 0;
  slot.buildFailed  = false;
  slot.path.clear ();
}

// Closes the worker's handle and lowers its counter before anything else, even for a game that is
// gone or a stale epoch; skipping that would leave the counters too high. Views not taken here are
// queued for release by the caller.
void NARO_LibraryArtwork::_ApplyThumbnailResult (worker_result_s& r, app_record_s* record)
{
  for (auto it = runningWorkers.begin (); it != runningWorkers.end (); ++it)
    if (it->kind == RESULT_THUMBNAIL && it->store == r.key.first && it->appId == r.key.second && it->serial == r.generation)
    {
      if (it->thread != nullptr)
        CloseHandle (it->thread);
      runningWorkers.erase (it);
      break;
    }
  int& running = r.builder ? thumbnailBuildersRunning : thumbnailLoadersRunning;
  if (running > 0)
    --running;
  if (record == nullptr || r.epoch != epoch.load ())
    return;
  app_record_s::texture_slot_s& slot = record->thumbnail;
  // The slot must still wait for exactly this request. If it was cleared or asked again in the
  // meantime, the serial differs.
  if (slot.serial != r.generation || (slot.state != 1 && slot.state != 4))
    return;
  const uint32_t now = NARO_FrameClock32 ();
  // Exchanges the slot's view and keeps thumbnailsLoaded right: replacing a view lowers and raises
  // the count, filling an empty slot only raises it.
  const auto take = [&] {
    if (slot.view != nullptr && thumbnailsLoaded > 0)
      --thumbnailsLoaded;
    NARO_Lib_ArtworkFree (slot.view);
    slot.size [0] = r.texture.size [0];
    slot.size [1] = r.texture.size [1];
    slot.view     = r.texture.Detach ();
    ++thumbnailsLoaded;
  };
  // The cell had scrolled away. State 0 lets it be requested anew when it comes back.
  if (r.aborted)
  {
    slot.state  = 0;
    slot.serial = 0;
  }
  else if (r.needsBuild)
  {
    slot.state = 3;
    if (r.fromPreviousSize && r.texture.srv != nullptr)
    {
      take ();
      slot.firstShownMs = now;
    }
  }
  else
  {
    slot.state     = 2;
    slot.isCustom  = r.texture.isCustom;
    slot.isManaged = r.texture.isManaged;
    slot.path      = r.texture.path;
    if (r.texture.srv != nullptr)
    {
      if (slot.view == nullptr)
        slot.firstShownMs = now;
      take ();
    }
    else if (r.builder && ! slot.buildFailed)
    {
      // Only the first failed build sets a time for another try. If that fails as well, the slot
      // stays empty until it is cleared.
      slot.buildFailed = true;
      slot.retryAtMs   = NARO_ClockDeadline (now, NARO_LIB_THUMBNAIL_RETRY_MS);
    }
  }
}

// Arms the thumbnail timer on the notification window, or stops it when ms is 0. The coalescing
// variant is looked up at run time, once, and SetTimer is used where user32.dll does not offer it.
static bool _SystemUnloadTimer (uint32_t ms)
{
  using coalescable_fn = UINT_PTR (WINAPI*) (HWND, UINT_PTR, UINT, TIMERPROC, ULONG);
  static const coalescable_fn coalescable = reinterpret_cast<coalescable_fn> (
    reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"user32.dll"), "SetCoalescableTimer")));
  if (ms == 0)
    return KillTimer (NARO_Notify_hWnd, NARO_TIMER_THUMBNAILS) != FALSE;
  if (coalescable != nullptr)
    return coalescable (NARO_Notify_hWnd, NARO_TIMER_THUMBNAILS, ms, nullptr, 0xFFFFFFFEu) != 0;
  return SetTimer (NARO_Notify_hWnd, NARO_TIMER_THUMBNAILS, ms, nullptr) != 0;
}

static bool _UnloadTimer (uint32_t ms)
{
  const naro_artwork_platform_s* platform = s_platform.load ();
  return platform->unloadTimer != nullptr ? platform->unloadTimer (ms) : _SystemUnloadTimer (ms);
}

// The flag spares the system call while no timer is armed.
void NARO_LibraryArtwork::KillUnloadTimer (void)
{
  if (! unloadTimerArmed)
    return;
  _UnloadTimer (0);
  unloadTimerArmed = false;
}

// Unloads thumbnails that were not drawn in the newest stamped frame and have been out of view
// long enough, or all of them when forced. After that the total is cut down to the limit. Returns
// how many were unloaded.
int NARO_LibraryArtwork::UnloadThumbnailsOutOfView (bool force)
{
  const uint32_t now   = NARO_FrameClock32 ();
  const int      stamp = visibleStamp.load ();
  int unloaded = 0, kept = 0;
  std::vector<app_record_s*> loaded;
  for (auto& entry : NARO_GamingCollection::GetInstance ().games)
  {
    if (! entry.second || entry.second->thumbnail.view == nullptr)
      continue;
    app_record_s& r = *entry.second;
    if (r.thumbnail.lastDrawnFrame != stamp)
    {
      if (force || now - r.thumbnail.lastDrawnMs >= NARO_LIB_THUMBNAIL_KEEP_MS)
      {
        _ClearThumbnailSlot (r);
        ++unloaded;
        continue;
      }
      ++kept;
    }
    loaded.push_back (&r);
  }
  // Counted afresh from the collection, which corrects any drift, for instance from games removed
  // with their thumbnails loaded.
  thumbnailsLoaded = static_cast<int> (loaded.size ());
  if (loaded.size () > NARO_LIB_THUMBNAILS_MAX)
  {
    // Unsigned age, so that the order holds across the clock's wrap.
    std::sort (loaded.begin (), loaded.end (), [now] (const app_record_s* a, const app_record_s* b) {
      // Longest out of view first. With the clock wrapped round to 5, a cell drawn at 4294967291
      // is 10 ms old and sorts ahead of one drawn at 3, which is 2 ms old.
      return now - a->thumbnail.lastDrawnMs > now - b->thumbnail.lastDrawnMs;
    });
    const size_t excess = loaded.size () - NARO_LIB_THUMBNAILS_MAX;
    for (size_t i = 0; i < excess; ++i)
    {
      // kept counts only views that are out of view and still loaded, so it falls with each of
      // them removed here. It decides below whether the timer is needed.
      if (loaded [i]->thumbnail.lastDrawnFrame != stamp && kept > 0)
        --kept;
      _ClearThumbnailSlot (*loaded [i]);
      ++unloaded;
    }
    thumbnailsLoaded = static_cast<int> (NARO_LIB_THUMBNAILS_MAX);
  }
  if (unloaded > 0)
    LOG_VERBOSE << "Unloaded " << unloaded << " thumbnail(s) out of view; " << kept << " more out of view, " << thumbnailsLoaded << " loaded.";
  // The timer runs only while something out of view is waiting for its time. If it cannot be
  // armed, the flag stays false and the next call tries again.
  if (kept > 0 && ! unloadTimerArmed)
    unloadTimerArmed = _UnloadTimer (NARO_LIB_THUMBNAIL_TIMER_MS);
  else if (kept == 0)
    KillUnloadTimer ();
  return unloaded;
}

// Empties every thumbnail slot but leaves the cache files on disk, so the pictures can be loaded
// again without a build if the files are still fresh.
void NARO_LibraryArtwork::ReleaseAllThumbnails (void)
{
  for (auto& entry : NARO_GamingCollection::GetInstance ().games)
    if (entry.second)
      _ClearThumbnailSlot (*entry.second);
  thumbnailsLoaded = 0;
  ReleaseAllAnimatedThumbnails ();
}

// For a game whose cover has changed: drops its thumbnail, its animated cover if that is the one
// loaded, its animated thumbnail and all its cache files.
void NARO_LibraryArtwork::InvalidateThumbnail (const app_record_s& record)
{
  // The slot is cleared in the collection's own record, found by key, as the record passed in is
  // const.
  if (app_record_s* own = NARO_Lib_ArtworkRecord (NARO_App_GetKey (record)); own != nullptr)
    _ClearThumbnailSlot (*own);
  if (NARO_App_KeyEquals (animCoverKey, NARO_App_GetKey (record)))
  {
    ReleaseAnimatedCover ();
    animCoverKey = NARO_App_NoKey ();
    animCoverPath.clear ();
    animCoverState = ANIM_COVER_NONE;
  }
  RemoveAnimatedThumbnail (NARO_App_GetKey (record));
  // The files go last. All caches are deleted whatever their time, since a new cover with an old
  // write time would otherwise leave them looking fresh.
  DeleteStaleThumbnailCaches (GetThumbnailPath (record, thumbnailSize), true);
}
