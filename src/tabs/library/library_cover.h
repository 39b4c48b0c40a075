// Library artwork: the service that owns the textures of the library view (the selected
// cover, the cover fading out, the animated art) and the bookkeeping of the icons and grid
// thumbnails held in the game records.  Workers hand their results to the GUI thread,
// which applies a result only while every counter it carries still matches.
// The full-size animated cover (library_anim_cover.cpp) plays on the GUI thread, paced
// by the one-shot animation timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// The video memory the artwork holds: bytes and counts, in this order.
struct vram_measurement_s
{
  uint64_t adapterUsage   = 0;  // what the adapter reports the process uses; 0: not known
  uint64_t gridAnimBytes  = 0;  // frames of the grid's playing animated thumbnails
  uint64_t gridAnimFrames = 0;
  uint64_t gridAnimCount  = 0;
  uint64_t coverAnimBytes = 0;  // the full-size animated cover's frames
  uint64_t coverAnimFrames = 0;
  uint64_t coverBytes     = 0;  // the current and the fading-out cover
  uint64_t thumbnailBytes = 0;
  uint64_t thumbnailCount = 0;
  uint64_t iconBytes      = 0;
  uint64_t iconCount      = 0;
};

// The kinds of library artwork.
enum LibraryTexture : int { LibraryTexture_Icon = 0, LibraryTexture_Cover = 1, LibraryTexture_Patreon = 2, LibraryTexture_Boxart = 3 };

// One texture as the library draws it.  It owns one reference on its view.
struct library_texture_s
{
  ID3D11ShaderResourceView* srv = nullptr;
  float        size [2]  = { 0, 0 };   // the top level's width and height in pixels
  bool         isCustom  = false;      // the user's own file in the entry's asset folder
  bool         isManaged = false;      // a file the launcher keeps in the entry's asset folder
  float        uv0 [2]   = { 0, 0 };
  float        uv1 [2]   = { 1, 1 };
  std::wstring path;                   // a cover whose file is animated: that file

  library_texture_s (void) = default;
  library_texture_s (const library_texture_s&) = delete;
  library_texture_s& operator= (const library_texture_s&) = delete;
  library_texture_s (library_texture_s&& o) noexcept;
  library_texture_s& operator= (library_texture_s&& o) noexcept;
  ~library_texture_s (void);
  // Gives up the view (null when none); the caller owns the reference.
  ID3D11ShaderResourceView* Detach (void);
};

// A grid thumbnail request: the box the thumbnail must cover, the cache file to write
// (empty: none) and whether the load is still wanted (empty or true: go on).
struct library_thumbnail_params_s
{
  float                 width  = 0.0f;
  float                 height = 0.0f;
  std::wstring          cachePath;
  std::function<bool()> keepGoing;
  bool                  compressedCover = false;
};

// Loads a library artwork file (or, for the framework's own entry, its embedded image) into
// a mip-chained texture on the UI's device; with a thumbnail request and a cover, builds
// the grid thumbnail and writes its cache file.  True when out holds a new view; false
// leaves out untouched.  Any thread but never the UI's immediate context.
bool LoadLibraryTextureEx (int kind, uint32_t appId, const std::wstring& file, app_record_s* record,
                           library_texture_s& out, const library_thumbnail_params_s* params);

// A cache file is usable: its time can be read and no cover source in its folder is newer.
bool IsCacheFileFresh (const std::wstring& path);

// At most this many icon threads run at once.
inline constexpr int NARO_LIB_ICON_WORKERS_MAX = 8;
// Grid thumbnails: kept this long after their cell left the view, at most this many
// loaded, the unload pass's period, and the one retry of a build that gave nothing.
inline constexpr uint32_t NARO_LIB_THUMBNAIL_KEEP_MS      = 5000;
inline constexpr size_t   NARO_LIB_THUMBNAILS_MAX         = 300;
inline constexpr uint32_t NARO_LIB_THUMBNAIL_TIMER_MS     = 1000;
inline constexpr uint32_t NARO_LIB_THUMBNAIL_RETRY_MS     = 65000;
// The web cover's cache files in a game's asset folder, and the miss source of its lookup.
inline constexpr const wchar_t* NARO_LIB_IGDB_COVER_FILE   = L"cover-igdb.jpg";
inline constexpr const wchar_t* NARO_LIB_PCGW_COVER_FILE   = L"cover-pcgw.png";
inline constexpr const char*    NARO_LIB_IGDB_COVER_SOURCE = "igdb";
// How long a synchronous icon reload waits for the game's icon thread.
inline constexpr uint32_t NARO_LIB_ICON_RELOAD_WAIT_MS = 2000;
// A playing animated cover nobody asked for this long is released; timer 1348 is never
// armed for less than this.
inline constexpr uint32_t NARO_LIB_ANIM_COVER_IDLE_MS  = 30000;
inline constexpr uint32_t NARO_LIB_ANIM_TIMER_FLOOR_MS = 10;
// Animated grid thumbnails: at most this many builders and loaders at once.
inline constexpr int      NARO_LIB_ANIM_THUMB_BUILDERS_MAX = 1;
inline constexpr int      NARO_LIB_ANIM_THUMB_LOADERS_MAX  = 2;
// The system's animation setting is read again after this long.
inline constexpr uint32_t NARO_LIB_SYSTEM_ANIMATION_REREAD_MS = 10000;

// An animation's clock: the position in a loop of loop us, running since start (0: paused
// at offset); the frame of a position (the first whose end is greater; ends.size () when
// none); the us until the next frame change (1 when no end is greater); and the timer's
// ms for a us delay ((us + 999) / 1000, at most INT_MAX, before the floor).
uint64_t NARO_Lib_AnimPosition        (uint64_t offset, uint64_t start, uint64_t now, uint64_t loop);
size_t   NARO_Lib_AnimFrameAt         (const std::vector<uint64_t>& ends, uint64_t position);
uint64_t NARO_Lib_AnimTimeToNextFrame (const std::vector<uint64_t>& ends, uint64_t position);
uint32_t NARO_Lib_AnimTimerDelayMs    (uint64_t us);

// What the artwork service asks of the system, replaceable as one (null: the real calls).
struct naro_artwork_platform_s
{
  // Shaped like _beginthreadex: the thread's handle, 0 when it cannot be made.
  uintptr_t (*beginThread) (void* security, unsigned stackSize, unsigned (__stdcall* start) (void*), void* argument,
                            unsigned flags, unsigned* threadId);
  // SystemParametersInfoW for SPI_GETCLIENTAREAANIMATION: false when the question failed.
  bool      (*getClientAreaAnimation) (bool* on);
  // Timer 1347 on the notification window: armed for ms (coalescable where the system
  // offers it) or, with ms 0, killed.  True when the call succeeded.
  bool      (*unloadTimer) (uint32_t ms);
  // The video memory the adapter reports in use by the process; 0 when unknown.
  uint64_t  (*adapterUsage) (void);
  // Timer 1348 (the next animation frame) on the notification window: armed once for ms,
  // or, with ms 0, killed.  True when the call succeeded.
  bool      (*animationTimer) (uint32_t ms);
};
void NARO_LibraryArtwork_SetPlatform (const naro_artwork_platform_s* platform);
const naro_artwork_platform_s* NARO_LibraryArtwork_Platform (void);  // never null

class NARO_LibraryArtwork
{
public:
  // Result kinds.
  static constexpr int RESULT_ICON = 0, RESULT_COVER = 1, RESULT_THUMBNAIL = 4, RESULT_ANIM_COVER = 5,
                       RESULT_ANIM_THUMBNAIL = 6;
  // What a worker hands to the GUI thread: moved into the queue and out again, never copied.
  struct worker_result_s
  {
    int               kind       = RESULT_COVER;
    naro_app_key_t    key        = NARO_App_NoKey ();
    int               generation = 0;   // the request's serial or generation
    bool              builder    = false;
    bool              needsBuild = false;
    bool              aborted    = false;
    bool              fromPreviousSize = false;
    int               epoch      = 0;   // the service's epoch when the request was made
    library_texture_s texture;
    std::vector<library_texture_s> frames;
    std::vector<uint32_t>          frameDurations;  // us
    uint64_t          frameBytes = 0;
    bool              tooLarge   = false;
    bool              succeeded  = false;
    bool              replacement = false;
    std::shared_ptr<app_record_s> pApp;  // keeps the record alive while the result travels
  };
  // One icon or thumbnail thread still running; its handle stays open until its result is
  // applied, so that a synchronous reload can wait for it.
  struct running_worker_s
  {
    int      kind   = RESULT_ICON;
    uint32_t store  = 0;
    uint32_t appId  = 0;
    void*    thread = nullptr;  // HANDLE, owned
    int      serial = 0;
  };

  static NARO_LibraryArtwork& GetInstance (void);
  // Any thread: hands a result to the GUI thread and wakes it (message 9296 for covers
  // and animated art, animated thumbnails included; 9298 for icons and still thumbnails).
  void PushResult (worker_result_s&& result);
  // The Steam games go to the Steam cover-address worker once per list generation.
  void QueueSteamCoverLookups (void);
  // GUI thread: the icon again from its file, after the user changed it; waits up to
  // 2000 ms for an icon thread of the game still running.
  void ReloadIconNow (app_record_s& record);
  std::vector<running_worker_s> runningWorkers;
  std::atomic<int>  epoch           { 0 };  // bumped by ReleaseAll: older requests are stale
  std::atomic<int>  coverGeneration { 1 };  // bumped by each cover worker as it starts
  int               coverGenerationWanted = 0;
  std::atomic<bool> coverWorkerBusyShared { false };  // coverWorkerBusy, for workers
  NARO_LibraryArtwork (void);
  ~NARO_LibraryArtwork (void);
  NARO_LibraryArtwork (const NARO_LibraryArtwork&) = delete;
  NARO_LibraryArtwork& operator= (const NARO_LibraryArtwork&) = delete;

  // An animation frame change was scheduled in this frame: the main loop presents such a
  // frame even when its draw data did not change.
  bool IsAnimationTimerArmedThisFrame (void) const;
  int  UnloadThumbnailsOutOfView (bool force);
  void InvalidateThumbnail (const app_record_s& record);
  // The game's thumbnail cache file at this size: "<assets>cover-thumb-<W>x<H>[-pcgw][-igdb].dds";
  // empty without an asset folder or with a width of 0 or less.
  static std::wstring GetThumbnailPath (const app_record_s& record, const float size [2]);
  // The newest last-write time (FILETIME as 64 bits) of the folder's cover sources: files
  // named "cover*" (at least 5 characters) that are not "cover-thumb*" caches.
  static bool NewestCoverSourceTime (const std::wstring& folder, uint64_t& newest);
  // Deletes the "cover-thumb*" files beside the thumbnail: all of them, or (all false) those
  // other than the thumbnail itself that are stale, unreadable or of another kind.
  static void DeleteStaleThumbnailCaches (const std::wstring& thumbnailPath, bool all);
  // The frame in which the grid's visible set last changed; a thumbnail request is wanted
  // while its cell was drawn in that frame or later.
  std::atomic<int> visibleStamp { 0 };
  int   thumbnailRequestSerial    = 0;
  float previousThumbnailSize [2] = { 0, 0 };  // the grid's other size: its files stand in while building
  // Once per frame: after 2000 ms without a change of the covers or the animations, one
  // debug line with the figures and the change since the last line.
  void LogVideoMemory (uint32_t now);

  bool     animTimerArmed    = false;  // timer 1348 is armed
  int      animTimerFrame    = -1;     // the frame in which the next frame change was scheduled
  struct cover_change_notice_s
  {
    naro_app_key_t key       = NARO_App_NoKey ();
    bool           succeeded = false;
  };
  std::vector<cover_change_notice_s> coverChangeNotices;  // drained by the library tab into toasts

  // A library texture (or the GPU texture compressor) has used the current device since
  // it was last adopted; any thread.
  std::atomic<bool> compressorUsedDevice { false };
  // The grid's animated thumbnails (library_anim_thumbnails.cpp): one entry per grid game
  // whose cover is animated.  Its frames may share sheets; each has its rectangle.
  static constexpr int ANIM_THUMB_NONE = 0, ANIM_THUMB_WORKING = 1, ANIM_THUMB_PLAYABLE = 2,
                       ANIM_THUMB_CACHED = 3,  // the cache is usable, the frames are not held
                       ANIM_THUMB_FAILED = 4;
  struct anim_frame_uv_s { float uv0 [2] = { 0, 0 }; float uv1 [2] = { 1, 1 }; };
  struct anim_thumbnail_s
  {
    naro_app_key_t key = NARO_App_NoKey ();
    std::wstring   sourcePath;   // the animated cover (the thumbnail slot's path)
    std::wstring   cachePath;    // its ".anim" beside the grid thumbnail
    int            state       = ANIM_THUMB_NONE;
    bool           cacheUsable = false;
    bool           building    = false;
    int            serial      = 0;
    std::vector<ID3D11ShaderResourceView*> frames;  // one reference each
    std::vector<uint64_t>        frameEnds;          // us from the loop's start
    std::vector<anim_frame_uv_s> frameUVs;
    uint64_t       loopLength  = 0;
    float          frameSize [2] = { 0, 0 };
    uint64_t       bytes       = 0;  // video memory of the frames
    uint64_t       clockOffset = 0;
    uint64_t       clockStart  = 0;  // 0: paused
    uint32_t       lastDrawnTime    = 0;   // ms
    uint32_t       lastHoveredTime  = 0;
    int            lastDrawnFrame   = -1;
    int            lastHoveredFrame = -1;
  };
  std::vector<std::unique_ptr<anim_thumbnail_s>> animThumbnails;
  uint64_t animThumbnailBytes           = 0;
  int      animThumbnailSerial          = 0;
  int      animThumbnailBuildersRunning = 0;
  int      animThumbnailLoadersRunning  = 0;
  uint64_t animThumbnailEvictions       = 0;  // entries released to make room, since the start
  // Under the Always mode some animated thumbnail in view is built but not loaded.
  bool     animThumbnailsPending        = false;
  anim_thumbnail_s* FindAnimatedThumbnail (naro_app_key_t key);
  void     RemoveAnimatedThumbnail      (naro_app_key_t key);
  // Drawn cells ask every frame: hovered (or selected or focused, automatic mode) plays.
  void     RequestAnimatedThumbnail     (app_record_s& record, bool hovered);
  void     StartAnimatedThumbnailWorker (anim_thumbnail_s& entry, bool build);
  // Animated thumbnails did not all fit the grid's video-memory budget.
  bool     gridAnimMemoryInsufficient = false;
  // The full-size animated cover: frames released (to the release queue), the clock
  // zeroed, a running worker's result made stale; state 3 (failed) is kept.  True when
  // frames were held.
  bool ReleaseAnimatedCover (void);
  // A playable entry's frames released: state 3 when its cache is usable, else 0.
  bool ReleaseAnimatedThumbnail (anim_thumbnail_s& entry);
  float    coverDim          = 0.0f; // the library's cover dim level
  // What the settings tab asks when the cover sources, the fade, the animation setting or
  // the grid's video-memory budget change.
  bool     ShouldAnimateCovers   (void);        // "Library Animated Covers"; Automatic follows the system
  bool     AnimatedCoversAlways  (void) const;
  uint64_t GetGridAnimMemoryBudget (void) const;  // bytes
  // Unless forced, a measurement at most 999 ms old is answered again.
  vram_measurement_s MeasureVideoMemory (bool force);
  static uint64_t QueryAdapterMemoryUsage (void);
  // Makes room for bytes more: releases playable entries other than the requester (which
  // may be null) not drawn in this or the previous frame, least recently drawn first, then
  // (when permitted) those not hovered in them, least recently hovered first.  False when
  // the room cannot be made.
  bool     EvictAnimatedThumbnails (uint64_t bytes, anim_thumbnail_s* requester, bool mayEvictVisible);
  void     ReleaseAllAnimatedThumbnails (void);
  void     ReloadCovers          (void);
  void     ResetCoverFade        (void);

  // The selected game's cover and the one fading out behind it (one reference each).
  ID3D11ShaderResourceView* pCoverSRV      = nullptr;
  ID3D11ShaderResourceView* pPrevCoverSRV  = nullptr;
  float          coverSize     [2]   = { 0, 0 };  // width, height
  float          prevCoverSize [2]   = { 0, 0 };
  float          coverAlpha          = 0.0f;
  float          prevCoverAlpha      = 1.0f;
  float          builtInCoverAlpha   = 0.0f;  // the built-in entries' art
  naro_app_key_t coverKey            = NARO_App_NoKey ();
  std::wstring   coverPath;
  bool           coverRequested      = false;  // the selection changed; cleared by StartCoverWorker
  bool           coverWorkerBusy     = false;  // a cover worker runs and its live result is not in
  // The cover of coverReloadKey was retired (RetireCoverOf) and must load again: no second
  // worker starts for it meanwhile.
  bool           coverReloadPending  = false;
  // A cover file or the cover settings changed: the tab forgets coverKey when it equals
  // coverReloadKey, so the selected cover is asked for again.
  bool           coversReloadRequested = false;
  naro_app_key_t coverReloadKey      = NARO_App_NoKey ();
  int            iconWorkersRunning  = 0;  // icon threads running (at most 8)
  int            thumbnailsLoaded    = 0;
  bool           unloadTimerArmed    = false;  // timer 1347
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
  // Once per run: the "cover-thumb" caches of games that left the library are deleted on a
  // background thread, for the stores listed and only where a game of that store is known.
  void CleanUpOrphanedCoverCaches (const std::vector<std::wstring>& folders);
  // "Assets" of the data folder and every folder two levels below it; empty when "Assets"
  // is missing or a link.  Folders that are links are left out.
  static std::vector<std::wstring> ListStoreAssetFolders (void);
  static std::wstring NormalizeFolderPath (const std::wstring& path);
  // Deletes the folder's "cover-thumb" files: the number deleted.
  static int DeleteThumbnailCachesIn (const std::wstring& folder);
  std::atomic<bool>  cacheCleanUpRunning { false };
  vram_measurement_s vramMeasurement;
  uint32_t           vramMeasuredAt         = 0;
  // All ones at the start, which no state makes: the first state is settled and logged too.
  uint64_t           vramSignature          = ~0ull;
  uint32_t           vramSignatureChangedAt = 0;
  uint64_t           vramLoggedSignature    = ~0ull;
  vram_measurement_s vramLoggedMeasurement;
  bool               vramLogged             = false;

  // A grid thumbnail loaded from its cache file or (build) made from the cover.
  void StartThumbnailWorker     (app_record_s& record, bool build);
  // The frame due now of the full-size animated cover when it is the game's and playing;
  // size (when given) receives the frames' size.  A paused clock at offset 0 gives none.
  ID3D11ShaderResourceView* GetAnimatedCoverFrame (naro_app_key_t key, float* size = nullptr) const;
  // Asks, for this frame, for the animated cover of a game whose thumbnail shows an
  // animated file.
  void RequestAnimatedCover     (const app_record_s& record);
  // Starts the worker of animCoverKey / animCoverPath (state 1; 3 when it cannot start).
  void StartAnimatedCoverWorker (void);
  // The grid's animated thumbnails' next frame change in us (0: none plays).
  uint64_t UpdateAnimatedThumbnails (uint64_t nowUs);
  // Marks the game's cover for reloading (a new custom cover was asked for).
  void RetireCoverOf            (const app_record_s& record);
  int   thumbnailLoadersRunning  = 0;  // thumbnail loads under way
  int   thumbnailBuildersRunning = 0;  // thumbnail builds under way
  float thumbnailSize [2]        = { 0, 0 };  // the size the grid asks thumbnails to be built at

  // ---- The full-size animated cover (GUI thread; the generation is read by its worker) ----
  static constexpr int ANIM_COVER_NONE = 0, ANIM_COVER_LOADING = 1, ANIM_COVER_PLAYING = 2, ANIM_COVER_FAILED = 3;
  bool             animCoverRequested   = false;  // asked for during this frame
  naro_app_key_t   animCoverRequestKey  = NARO_App_NoKey ();
  std::wstring     animCoverRequestPath;
  naro_app_key_t   animCoverKey         = NARO_App_NoKey ();  // held or loading
  std::wstring     animCoverPath;
  int              animCoverState       = ANIM_COVER_NONE;
  std::atomic<int> animCoverGeneration  { 0 };  // bumped by every release and start
  bool             animCoverWorkerBusy  = false;
  std::vector<ID3D11ShaderResourceView*> animCoverFrames;  // one reference each
  std::vector<uint64_t> animCoverFrameEnds;                // us from the loop's start
  float            animCoverFrameSize [2] = { 0, 0 };
  uint64_t         animCoverLoopLength  = 0;  // us
  uint64_t         animCoverClockStart  = 0;  // us clock when playback resumed; 0 paused
  uint64_t         animCoverClockOffset = 0;  // position kept across pauses
  uint32_t         animCoverLastRequest = 0;  // ms
  uint32_t         animTimerDue         = 0;  // ms, without the timer's floor

  // Timer 1347 killed when armed.
  void KillUnloadTimer (void);

private:
  bool _PopResult (worker_result_s& out);
  void _ApplyAnimCoverResult (worker_result_s& r);
  void _ApplyAnimThumbnailResult (worker_result_s& r);
  void _KillAnimationTimer   (void);
  void _ApplyThumbnailResult (worker_result_s& r, app_record_s* record);
  void _ClearThumbnailSlot   (app_record_s& record);
  uint32_t clientAreaAnimationReadAt = 0;  // ms; 0: never read
  bool     clientAreaAnimation       = true;
  uint64_t steamLookupGeneration     = ~uint64_t { 0 };
  std::mutex                  resultsLock;
  std::deque<worker_result_s> results;
};

