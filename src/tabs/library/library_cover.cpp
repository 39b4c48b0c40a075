#include "library_cover.h"

#include <windows.h>
#include <unknwn.h>

#include <algorithm>

#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_standin_report.h"

NARO_LibraryArtwork& NARO_LibraryArtwork::GetInstance (void)
{
  static NARO_LibraryArtwork artwork;
  return artwork;
}

int NARO_LibraryArtwork::UnloadThumbnailsOutOfView (bool force)
{
  NARO_StandIn_Report (std::string ("UnloadThumbnailsOutOfView(") + (force ? "1" : "0") + ")");
  return unloadResult;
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

void library_texture_s::Release (void)
{
  if (pShaderResourceView != nullptr)
    reinterpret_cast<IUnknown*> (pShaderResourceView)->Release ();
  pShaderResourceView = nullptr;
}

bool LoadLibraryTextureEx (int, uint32_t, const std::wstring&, app_record_s*, library_texture_s& out, bool)
{
  out.pShaderResourceView = nullptr;
  return false;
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

void NARO_LibraryArtwork::ApplyWorkerResults (void) { }
void NARO_LibraryArtwork::UpdateAnimations   (void) { }

void NARO_LibraryArtwork::RetireCover (void)
{
  hasCover = false;
  coverAlpha = 0.0f;
}

bool NARO_LibraryArtwork::IsCoverReloadPending (const app_record_s& record)
{
  return coverReloadRequest && NARO_App_KeyEquals (coverReloadKey, NARO_App_GetKey (record));
}

void NARO_LibraryArtwork::StartCoverWorker (app_record_s& record)
{
  coverRequest = false;
  NARO_StandIn_Report ("StartCoverWorker(" + std::to_string (record.id) + "," + std::to_string (record.store) + ")");
}

void NARO_LibraryArtwork::StartIconWorker (app_record_s& record)
{
  // The slot leaves state 0 so that the list asks once per game.
  record.icon.load.state = 1;
  NARO_StandIn_Report ("StartIconWorker(" + std::to_string (record.id) + "," + std::to_string (record.store) + ")");
}

void NARO_LibraryArtwork::ReleaseAll (void)           { NARO_StandIn_Report ("ReleaseAll"); }
void NARO_LibraryArtwork::ReleaseCurrentCover (void)  { NARO_StandIn_Report ("ReleaseCurrentCover"); }
void NARO_LibraryArtwork::ReleaseAllThumbnails (void) { loadedThumbnails = 0; NARO_StandIn_Report ("ReleaseAllThumbnails"); }
void NARO_LibraryArtwork::ReleaseOldCoverIfFaded (void)
{
  if (oldCoverAlpha <= 0.0f)
    hasOldCover = false;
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
  record.thumbnail.load.state = 1;
  ++(retry ? thumbnailRetries : thumbnailFirstRequests);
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

bool NARO_LibraryArtwork::ShouldAnimateCovers (void) const
{
  switch (NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers)
  {
    case 0:  return false;
    case 1:
    {
      BOOL animations = TRUE;
      SystemParametersInfoW (SPI_GETCLIENTAREAANIMATION, 0, &animations, 0);
      return animations != FALSE;
    }
    default: return true;
  }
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

// The adapter's own count is the service's to read; what is loaded here is only what a
// test put in, so the total stays unknown.
void NARO_LibraryArtwork::MeasureVideoMemory (naro_video_memory_s& out, int) const
{
  out = naro_video_memory_s ();
  for (const thumbnail_s& t : thumbnails)
    if (t.loaded)
    {
      out.gridAnimated += t.bytes;
      ++out.gridAnimatedCount;
    }
  out.fullAnimated = animatedCoverBytes;
  out.covers       = coverBytes;
  out.thumbnails   = thumbnailBytes;
  out.icons        = iconBytes;
}

void NARO_LibraryArtwork::EvictAnimatedThumbnails (int reserve, naro_app_key_t keep, bool toBudget)
{
  NARO_StandIn_Report ("EvictAnimatedThumbnails(" + std::to_string (reserve) + "," + std::to_string (keep.first) + ","
                       + std::to_string (keep.second) + "," + (toBudget ? "1" : "0") + ")");
}

void NARO_LibraryArtwork::ReleaseAllAnimatedThumbnails (void) { NARO_StandIn_Report ("ReleaseAllAnimatedThumbnails"); }
void NARO_LibraryArtwork::ReloadCovers (void)                 { NARO_StandIn_Report ("ReloadCovers"); }

void NARO_LibraryArtwork::ResetCoverFade (void)
{
  coverAlpha = NARO_RegistrySettings::GetInstance ().bFadeCovers ? 0.0f : 1.0f;
  NARO_StandIn_Report ("ResetCoverFade");
}

void NARO_LibraryArtwork::RetireCoverOf (const app_record_s& record)
{
  coverReloadRequest = true;
  coverReloadKey     = NARO_App_GetKey (record);
  NARO_StandIn_Report ("RetireCoverOf(" + _Key (record) + ")");
}
