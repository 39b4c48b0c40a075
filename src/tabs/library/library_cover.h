// Library artwork (stand-in until the artwork service lands): covers and thumbnails are
// never loaded, so there is nothing to unload or release.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utility/games/naro_app_record.h"
#include "utility/ov_utility/naro_build_config.h"

// A game's key: (store id, app id); (0xFFFF, 0) is none.
using naro_app_key_t = std::pair<uint32_t, uint32_t>;
inline naro_app_key_t NARO_App_NoKey        (void) { return { 0xFFFFu, 0u }; }
inline naro_app_key_t NARO_App_FrameworkKey (void) { return { static_cast<uint32_t> (NARO_Store_Steam), NARO_FrameworkSteamAppId }; }
naro_app_key_t NARO_App_GetKey         (const app_record_s& record);
bool           NARO_App_KeyEquals      (naro_app_key_t a, naro_app_key_t b);
// The framework's own Steam entry and the image viewer's entry.
bool           NARO_App_IsBuiltInEntry (const app_record_s* record);

struct ID3D11ShaderResourceView;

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
  // Asked by the settings tab when the cover sources or the fade change; counted until
  // the artwork service lands.
  int      reloadCoversRequests   = 0;
  int      resetCoverFadeRequests = 0;
  void ReloadCovers   (void) { ++reloadCoversRequests; }
  void ResetCoverFade (void) { ++resetCoverFadeRequests; }

  // What the library tab reads and asks of the service.  Until the service exists the
  // operations only report that they were asked and load nothing.
  int            activeIconWorkers   = 0;
  int            iconLoadsRunning    = 0;
  naro_app_key_t coverKey            = NARO_App_NoKey ();
  std::wstring   coverPath;
  float          coverAlpha          = 0.0f;
  float          oldCoverAlpha       = 0.0f;
  bool           hasCover            = false;
  bool           hasOldCover         = false;
  float          specialAlpha        = 0.0f;
  bool           coverRequest        = false;
  bool           coverReloadRequest  = false;
  naro_app_key_t coverReloadKey      = NARO_App_NoKey ();
  int            loadedThumbnails    = 0;
  bool           thumbnailTimerArmed = false;
  int            lastThumbnailFrame  = 0;

  void ApplyWorkerResults       (void);
  void UpdateAnimations         (void);
  void RetireCover              (void);
  bool IsCoverReloadPending     (const app_record_s& record);
  void StartCoverWorker         (app_record_s& record);
  void StartIconWorker          (app_record_s& record);
  void ReleaseAll               (void);
  void ReleaseCurrentCover      (void);  // the selection's cover, so that it loads again
  void ReleaseAllThumbnails     (void);
  void ReleaseOldCoverIfFaded   (void);
  void CleanUpOrphanedCoverCaches (const std::vector<std::wstring>& folders);

  // The grid's requests.  Until the service exists each is recorded; the textures are what
  // a test puts into the record's thumbnail slot or into the fields below.
  void StartThumbnailWorker     (app_record_s& record, bool retry);
  void RequestAnimatedThumbnail (app_record_s& record, bool play);
  ID3D11ShaderResourceView* GetAnimatedCoverFrame (const app_record_s& record);
  // Marks the game's cover for reloading (a new custom cover was asked for).
  void RetireCoverOf            (const app_record_s& record);
  int  thumbnailFirstRequests = 0;  // first thumbnail loads under way
  int  thumbnailRetries       = 0;  // retried thumbnail loads under way
  int  thumbnailWidth         = 0;  // the size the grid asks thumbnails to be built at
  int  thumbnailHeight        = 0;
  ID3D11ShaderResourceView* coverView     = nullptr;  // the current cover's texture (not owned)
  ID3D11ShaderResourceView* oldCoverView  = nullptr;
  float                     coverSize    [2] = { 0, 0 };  // width, height
  float                     oldCoverSize [2] = { 0, 0 };
  std::wstring              animatedCoverPath;
  bool                      coverLoading  = false;
  bool                      coverWorkerStartPending = false;
  bool                      animate       = false;
};

// Texture loading: answers false with a null view until the artwork service exists.
struct library_texture_s
{
  ID3D11ShaderResourceView* pShaderResourceView = nullptr;  // one reference, dropped by Release
  void Release (void);
};
bool LoadLibraryTextureEx (int kind, uint32_t appId, const std::wstring& file, app_record_s* record,
                           library_texture_s& out, bool flag);
