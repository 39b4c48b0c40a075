// Library artwork (stand-in until the artwork service lands): covers and thumbnails are
// never loaded, so there is nothing to unload or release.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utility/games/naro_app_record.h"

class NARO_LibraryArtwork
{
public:
  static NARO_LibraryArtwork& GetInstance (void);
  bool IsCoverOfSelection (void) const { return coverOfSelection; }
  int  UnloadThumbnailsOutOfView (bool force);
  void InvalidateThumbnail (const app_record_s& record);
  void LogVideoMemory (void) { }

  bool     coverOfSelection  = false;
  bool     animationTimerArmed = false;
  bool     coverChanged      = false;
  uint64_t lastChangedCover  = 0;
  std::vector<std::pair<uint64_t, bool>> changedCovers;
  int      unloadResult      = 0;  // what UnloadThumbnailsOutOfView reports

  // The GPU texture compressor has used the current device.
  bool     compressorUsedDevice = false;
  // Frames of the animated cover and of the loaded animated thumbnails (recorded).
  struct thumbnail_s { bool loaded = false; bool framesHeld = false; };
  std::vector<thumbnail_s> thumbnails;
  bool     animatedCoverHeld = false;
  bool ReleaseAnimatedCover (void);
  bool ReleaseAnimatedThumbnail (thumbnail_s& thumbnail);
  float    coverDim          = 0.0f; // the library's cover dim level
};

// Texture loading: answers false with a null view until the artwork service exists.
struct ID3D11ShaderResourceView;
struct library_texture_s
{
  ID3D11ShaderResourceView* pShaderResourceView = nullptr;  // one reference, dropped by Release
  void Release (void);
};
bool LoadLibraryTextureEx (int kind, uint32_t appId, const std::wstring& file, app_record_s* record,
                           library_texture_s& out, bool flag);
