#include "library_cover.h"

#include <windows.h>
#include <unknwn.h>

#include <process.h>

#include <algorithm>

#include <d3d11.h>

#include "stores/Steam/steam_cover_uri.h"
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
#include "utility/ov_utility/naro_standin_report.h"

// ---- Platform seam ---------------------------------------------------------------------------

static bool _SystemClientAreaAnimation (bool* on)
{
  BOOL value = TRUE;
  if (! SystemParametersInfoW (SPI_GETCLIENTAREAANIMATION, 0, &value, 0))
    return false;
  *on = value != FALSE;
  return true;
}

static const naro_artwork_platform_s s_systemPlatform = { &_beginthreadex, &_SystemClientAreaAnimation };
static std::atomic<const naro_artwork_platform_s*> s_platform { &s_systemPlatform };

void NARO_LibraryArtwork_SetPlatform (const naro_artwork_platform_s* platform)
{
  s_platform.store (platform != nullptr ? platform : &s_systemPlatform);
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
}

void NARO_LibraryArtwork::PushResult (worker_result_s&& result)
{
  const bool cover = result.kind == RESULT_COVER || result.kind == RESULT_ANIM_COVER;
  {
    std::lock_guard<std::mutex> lock (resultsLock);
    results.push_back (std::move (result));
  }
  if (NARO_Notify_hWnd != nullptr)
    PostMessageW (NARO_Notify_hWnd, cover ? NARO_WM_COVER_READY : NARO_WM_REFRESH, 0, 0);
}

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
  return animTimerFrame >= 0 && static_cast<uint32_t> (animTimerFrame) == NARO_UIFrameNumber.load ();
}

// Nothing is loaded into the grid until its loaders exist: nothing to unload.
int NARO_LibraryArtwork::UnloadThumbnailsOutOfView (bool force)
{
  NARO_StandIn_Report (std::string ("UnloadThumbnailsOutOfView(") + (force ? "1" : "0") + ")");
  return 0;
}

bool NARO_LibraryArtwork::ReleaseAnimatedCover (void)
{
  NARO_StandIn_Report ("ReleaseAnimatedCover");
  const bool held = animatedCoverHeld;
  animatedCoverHeld = false;
  return held;
}

bool NARO_LibraryArtwork::ReleaseAnimatedThumbnail (thumbnail_s& thumbnail)
{
  NARO_StandIn_Report ("ReleaseAnimatedThumbnail");
  const bool held = thumbnail.framesHeld;
  thumbnail.framesHeld = false;
  return held;
}

void NARO_LibraryArtwork::InvalidateThumbnail (const app_record_s& record)
{
  NARO_StandIn_Report ("InvalidateThumbnail(" + std::to_string (record.id) + "," + std::to_string (record.store) + ")");
}

library_texture_s::library_texture_s (library_texture_s&& o) noexcept
  : srv (o.srv), isCustom (o.isCustom), isManaged (o.isManaged), path (std::move (o.path))
{
  std::copy (o.size, o.size + 2, size);
  std::copy (o.uv0, o.uv0 + 2, uv0);
  std::copy (o.uv1, o.uv1 + 2, uv1);
  o.srv = nullptr;
}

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


void NARO_LibraryArtwork::UpdateAnimations   (void) { }

// Hands a view to the GUI thread's release queue, which frees it after the frame.
static void _PushToFree (ID3D11ShaderResourceView*& view)
{
  if (view == nullptr)
    return;
  LOG_VERBOSE << "NARO_ResourcesToFree: Pushing " << static_cast<const void*> (view) << " to be released";
  NARO_ResourcesToFree.push (view);
  view = nullptr;
}

static void _PushToFree (library_texture_s& texture)
{
  ID3D11ShaderResourceView* view = texture.Detach ();
  _PushToFree (view);
}

static void _PushToFree (NARO_LibraryArtwork::worker_result_s& result)
{
  _PushToFree (result.texture);
  for (library_texture_s& frame : result.frames)
    _PushToFree (frame);
}

static app_record_s* _FindRecord (naro_app_key_t key)
{
  if (key.second == 0)
    return nullptr;
  return NARO_GamingCollection::GetInstance ().FindRecordByKey ({ static_cast<int32_t> (key.first), static_cast<int32_t> (key.second) });
}

static std::shared_ptr<app_record_s> _SharedRecord (naro_app_key_t key)
{
  for (const auto& entry : NARO_GamingCollection::GetInstance ().games)
    if (entry.second && entry.second->id != 0 && NARO_App_KeyEquals (NARO_App_GetKey (*entry.second), key))
      return entry.second;
  return nullptr;
}

void NARO_LibraryArtwork::ApplyWorkerResults (void)
{
  worker_result_s r;
  while (_PopResult (r))
  {
    app_record_s* record = _FindRecord (r.key);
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
      if (record != nullptr && record->icon.state == 1)
        record->icon.state = 2;
    }
    else if (r.kind != RESULT_COVER)
    {
      // Thumbnails and animated art are applied by their own steps (not built yet).
      _PushToFree (r);
      r = worker_result_s ();
      continue;
    }

    if (r.epoch != epoch.load ())
    {
      if (r.kind == RESULT_ICON && record != nullptr)
        record->icon.state = 0;  // asked for again after the reload
      _PushToFree (r);
      r = worker_result_s ();
      continue;
    }

    if (r.kind == RESULT_COVER)
    {
      if (coverGeneration.load () == r.generation && NARO_App_KeyEquals (coverKey, r.key))
      {
        LOG_DEBUG << "Texture is live! Swapping it in.";
        _PushToFree (pCoverSRV);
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
      _PushToFree (record->icon.view);
      record->icon.size [0]  = r.texture.size [0];
      record->icon.size [1]  = r.texture.size [1];
      record->icon.isCustom  = r.texture.isCustom;
      record->icon.isManaged = r.texture.isManaged;
      record->icon.view      = r.texture.Detach ();
    }
    _PushToFree (r);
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
  result.pApp = std::move (request->record);
  if (! NARO_ExitRequested.load ())
    NARO_LibraryArtwork::GetInstance ().PushResult (std::move (result));
  if (SUCCEEDED (com))
    CoUninitialize ();
  return 0;
}
void NARO_LibraryArtwork::RetireCover (void)
{
  coverPath.clear ();
  _PushToFree (pPrevCoverSRV);
  prevCoverSize [0] = coverSize [0];
  prevCoverSize [1] = coverSize [1];
  coverSize [0] = coverSize [1] = 0.0f;
  pPrevCoverSRV = pCoverSRV;
  pCoverSRV     = nullptr;
  if (NARO_RegistrySettings::GetInstance ().bFadeCovers)
  {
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

void NARO_LibraryArtwork::StartCoverWorker (app_record_s& record)
{
  coverRequested = false;
  NARO_StandIn_Report ("StartCoverWorker(" + std::to_string (record.id) + "," + std::to_string (record.store) + ")");
}

void NARO_LibraryArtwork::StartIconWorker (app_record_s& record)
{
  if (! record.HasStoreIcon ())
    return;
  ++iconWorkersRunning;
  auto request    = std::make_unique<icon_request_s> ();
  request->key    = NARO_App_GetKey (record);
  request->epoch  = epoch.load ();
  request->record = _SharedRecord (request->key);
  request->file   = record.GetStoreIconName ();
  unsigned id = 0;
  const naro_artwork_platform_s* platform = s_platform.load ();
  const uintptr_t thread = (platform->beginThread != nullptr ? platform->beginThread : &_beginthreadex) (nullptr, 0, &_IconWorker, request.get (), 0, &id);
  if (thread != 0)
  {
    request.release ();  // the thread's now
    LOG_VERBOSE << "An icon worker was spawned successfully!";
    runningWorkers.push_back ({ RESULT_ICON, static_cast<uint32_t> (record.store), record.id, reinterpret_cast<void*> (thread), 0 });
    record.icon.state = 1;
    return;
  }
  // Not tried again until the library loads again.
  LOG_VERBOSE << "Something went wrong when spawning an icon worker thread...";
  record.icon.state = 2;
  --iconWorkersRunning;
}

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

void NARO_LibraryArtwork::QueueSteamCoverLookups (void)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  if (steamLookupGeneration == collection.libraryGeneration)
    return;
  steamLookupGeneration = collection.libraryGeneration;
  std::vector<std::pair<uint32_t, std::string>> games;
  std::vector<std::shared_ptr<app_record_s>>    records;
  {
    std::lock_guard<std::recursive_mutex> lock (collection.mutex);
    for (const auto& entry : collection.games)
      if (entry.second && entry.second->store == NARO_Store_Steam && entry.second->id != 0 &&
          entry.second->id != NARO_FrameworkSteamAppId)
      {
        games.emplace_back (entry.second->id, entry.second->name);
        records.push_back (entry.second);
      }
  }
  for (size_t i = games.size (); i-- > 0; )
    if (collection.MetaDB_IsCoverMiss (records [i].get (), "store", true))
    {
      games.erase (games.begin () + static_cast<std::ptrdiff_t> (i));
      records.erase (records.begin () + static_cast<std::ptrdiff_t> (i));
    }
  NARO_Steam_QueueCoverURIRequests (std::move (games));
}

void NARO_LibraryArtwork::ReleaseAll (void)
{
  epoch.fetch_add (1);  // every earlier request is stale from here
  ReleaseAnimatedCover ();
  for (thumbnail_s& t : thumbnails)
    ReleaseAnimatedThumbnail (t);
  thumbnails.clear ();
  _PushToFree (pCoverSRV);
  _PushToFree (pPrevCoverSRV);
  for (auto& entry : NARO_GamingCollection::GetInstance ().games)
  {
    if (! entry.second)
      continue;
    app_record_s& r = *entry.second;
    _PushToFree (r.icon.view);
    if (r.icon.state == 2)
      r.icon.state = 0;
    if (r.thumbnail.view != nullptr && thumbnailsLoaded > 0)
      --thumbnailsLoaded;
    _PushToFree (r.thumbnail.view);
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
  _PushToFree (pCoverSRV);
}

void NARO_LibraryArtwork::ReleaseAllThumbnails (void) { thumbnailsLoaded = 0; NARO_StandIn_Report ("ReleaseAllThumbnails"); }

void NARO_LibraryArtwork::ReleaseOldCoverIfFaded (void)
{
  if (prevCoverAlpha <= 0.0f)
    _PushToFree (pPrevCoverSRV);
}

void NARO_LibraryArtwork::CleanUpOrphanedCoverCaches (const std::vector<std::wstring>& folders)
{
  NARO_StandIn_Report ("CleanUpOrphanedCoverCaches(" + std::to_string (folders.size ()) + ")");
}

static std::string _Key (const app_record_s& record)
{
  return std::to_string (record.id) + "," + std::to_string (record.store);
}

void NARO_LibraryArtwork::StartThumbnailWorker (app_record_s& record, bool retry)
{
  // The slot leaves its request state so that the grid asks once per attempt.
  record.thumbnail.state = 1;
  ++(retry ? thumbnailBuildersRunning : thumbnailLoadersRunning);
  NARO_StandIn_Report ("StartThumbnailWorker(" + _Key (record) + (retry ? ",retry)" : ")"));
}

void NARO_LibraryArtwork::RequestAnimatedThumbnail (app_record_s& record, bool play)
{
  NARO_StandIn_Report ("RequestAnimatedThumbnail(" + _Key (record) + (play ? ",play)" : ")"));
}

// Asked every frame by every tile: answered, not reported.
ID3D11ShaderResourceView* NARO_LibraryArtwork::GetAnimatedCoverFrame (const app_record_s& record)
{
  return NARO_App_KeyEquals (animatedCoverKey, NARO_App_GetKey (record)) ? animatedCoverFrame : nullptr;
}

const NARO_LibraryArtwork::thumbnail_s* NARO_LibraryArtwork::FindAnimatedThumbnail (const app_record_s& record) const
{
  const naro_app_key_t key = NARO_App_GetKey (record);
  for (const thumbnail_s& t : thumbnails)
    if (t.loaded && t.view != nullptr && ! t.frameRects.empty () && NARO_App_KeyEquals (t.key, key))
      return &t;
  return nullptr;
}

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
  if (clientAreaAnimationReadAt != 0 && now - clientAreaAnimationReadAt <= NARO_LIB_SYSTEM_ANIMATION_REREAD_MS)
    return clientAreaAnimation;
  // A failed question keeps the last answer (at first: on).
  bool on = true;
  const naro_artwork_platform_s* platform = s_platform.load ();
  if (platform->getClientAreaAnimation != nullptr ? platform->getClientAreaAnimation (&on) : _SystemClientAreaAnimation (&on))
    clientAreaAnimation = on;
  clientAreaAnimationReadAt = now != 0 ? now : 1;
  return clientAreaAnimation;
}

bool NARO_LibraryArtwork::AnimatedCoversAlways (void) const
{
  return NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers == 3;
}

uint64_t NARO_LibraryArtwork::GetGridAnimMemoryBudget (void) const
{
  const int mb = std::clamp (NARO_RegistrySettings::GetInstance ().iLibraryGridAnimationMemory, 0, 1024);
  return static_cast<uint64_t> (mb) << 20;
}

// The adapter's own count is the accounting's to read (not built yet), so the total and the
// still textures stay unknown; the animated thumbnails are counted.
void NARO_LibraryArtwork::MeasureVideoMemory (naro_video_memory_s& out, int) const
{
  out = naro_video_memory_s ();
  for (const thumbnail_s& t : thumbnails)
    if (t.loaded)
    {
      out.gridAnimated += t.bytes;
      ++out.gridAnimatedCount;
    }
}

void NARO_LibraryArtwork::EvictAnimatedThumbnails (int reserve, naro_app_key_t keep, bool toBudget)
{
  NARO_StandIn_Report ("EvictAnimatedThumbnails(" + std::to_string (reserve) + "," + std::to_string (keep.first) + ","
                       + std::to_string (keep.second) + "," + (toBudget ? "1" : "0") + ")");
}

void NARO_LibraryArtwork::ReleaseAllAnimatedThumbnails (void) { NARO_StandIn_Report ("ReleaseAllAnimatedThumbnails"); }
void NARO_LibraryArtwork::ReloadCovers (void)
{
  coverReloadKey        = coverKey;
  coversReloadRequested = true;
  ReleaseAllThumbnails ();
  ReleaseAnimatedCover ();
  animatedCoverKey = NARO_App_NoKey ();
  animatedCoverPath.clear ();
}

void NARO_LibraryArtwork::ResetCoverFade (void)
{
  coverAlpha = NARO_RegistrySettings::GetInstance ().bFadeCovers ? 0.0f : 1.0f;
}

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

bool app_record_s::PrepareCover (bool downloadAllowed, library_texture_s& texture, const library_thumbnail_params_s* params)
{
  const std::wstring source = PrepareCoverSource ();
  // A web cover is looked up only for a game with none of the user's and none cached, and
  // not again within the miss's quiet time.
  if (UsesWebCover () && FindArtworkFile (LibraryTexture_Cover).empty ())
  {
    const std::wstring assets = GetAssetsPath ();
    NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
    const bool cached = _FileExists (assets + NARO_LIB_IGDB_COVER_FILE) ||
                        (UsesPCGamingWikiCover () && _FileExists (assets + NARO_LIB_PCGW_COVER_FILE));
    if (! cached && downloadAllowed && ! collection.MetaDB_IsCoverMiss (this, NARO_LIB_IGDB_COVER_SOURCE, false))
    {
      naro_cover_request_s request;
      request.target = assets + NARO_LIB_IGDB_COVER_FILE;
      if (LookUpWebCover (request) == 1)
        collection.MetaDB_SetCoverMiss (this, NARO_LIB_IGDB_COVER_SOURCE);
    }
  }
  return LoadLibraryTextureEx (LibraryTexture_Cover, id, source, this, texture, params);
}
