// Library artwork (stand-in until the artwork service lands): covers and thumbnails are
// never loaded, so there is nothing to unload or release; requests are reported
// (utility/ov_utility/naro_standin_report.h) and the answers describe what is loaded.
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

// The video memory the artwork holds, in bytes.
struct naro_video_memory_s
{
  uint64_t total        = 0;  // the process's video memory in use; 0: not known
  uint64_t gridAnimated = 0;  // the grid's animated thumbnails ...
  uint32_t gridAnimatedCount = 0;
  uint64_t fullAnimated = 0;  // the full-size animated cover
  uint64_t covers       = 0;
  uint64_t thumbnails   = 0;
  uint64_t icons        = 0;
};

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
  // The grid's animated thumbnails.  Each entry holds one game's frames in one texture,
  // a frame per texture rectangle, shown in turn from its start time.  Until the service
  // exists nothing is ever loaded here: the entries are what a test puts in.
  struct frame_rect_s { float u0 = 0, v0 = 0, u1 = 1, v1 = 1; };
  struct thumbnail_s
  {
    bool           loaded      = false;
    bool           framesHeld  = false;
    naro_app_key_t key         = NARO_App_NoKey ();
    uint8_t        state       = 0;  // ANIMATED_THUMBNAIL_NO_MEMORY: refused for lack of memory
    uint8_t        flags       = 0;  // set: a refused entry comes back as a retry
    ID3D11ShaderResourceView* view = nullptr;  // the frames (not owned)
    float          frameSize [2] = { 0, 0 };   // one frame's width and height in pixels
    uint32_t       startMs     = 0;            // the frame clock (NARO_FrameClock32) when playing began
    uint32_t       loopMs      = 0;            // the length of one loop
    std::vector<uint32_t>     frameStartMs;    // each frame's start within the loop, ascending
    std::vector<frame_rect_s> frameRects;      // each frame's texture rectangle
    uint64_t       bytes       = 0;            // video memory held by the frames
  };
  static constexpr uint8_t ANIMATED_THUMBNAIL_NO_MEMORY = 4;
  std::vector<thumbnail_s> thumbnails;
  // The game's loaded animated thumbnail with frames to show, or null.
  const thumbnail_s* FindAnimatedThumbnail (const app_record_s& record) const;
  // Animated thumbnails did not all fit the grid's video-memory budget.
  bool     gridAnimMemoryInsufficient = false;
  bool     animatedCoverHeld = false;
  bool ReleaseAnimatedCover (void);
  bool ReleaseAnimatedThumbnail (thumbnail_s& thumbnail);
  float    coverDim          = 0.0f; // the library's cover dim level
  // What the settings tab asks when the cover sources, the fade, the animation setting or
  // the grid's video-memory budget change.  The answers follow the settings and what is
  // loaded (nothing, until the service exists); the requests are reported and do nothing.
  bool     ShouldAnimateCovers   (void) const;  // "Library Animated Covers"; Automatic follows the system
  bool     AnimatedCoversAlways  (void) const;
  uint64_t GetGridAnimMemoryBudget (void) const;  // bytes
  void     MeasureVideoMemory    (naro_video_memory_s& out, int flags) const;
  void     EvictAnimatedThumbnails (int reserve, naro_app_key_t keep, bool toBudget);
  void     ReleaseAllAnimatedThumbnails (void);
  void     ReloadCovers          (void);
  void     ResetCoverFade        (void);
  // What a test sets for the measurement: the bytes of the loaded covers, thumbnails and icons.
  uint64_t coverBytes = 0, thumbnailBytes = 0, iconBytes = 0, animatedCoverBytes = 0;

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
  // The frame due now of the game's full-size animated cover, when it is loaded.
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
  // The loaded full-size animated cover: whose it is and its frame due now (not owned).
  naro_app_key_t            animatedCoverKey   = NARO_App_NoKey ();
  ID3D11ShaderResourceView* animatedCoverFrame = nullptr;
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
