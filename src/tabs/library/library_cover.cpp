#include "library_cover.h"

#include <unknwn.h>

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
