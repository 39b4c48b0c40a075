// The selected game's animated cover: its worker (the ".anim" cache when it is fresh, else
// a full decode, replaced by the cache once that is built), the result's hand-over on the
// GUI thread, the playback clock that runs only while the cover is asked for, and the
// one-shot timer 1348 armed for the next frame change of the cover or of the grid.
#include "library_cover.h"

#include <windows.h>
#include <unknwn.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>

#include <d3d11.h>

#include "tabs/library/library_anim_textures.h"
#include "tabs/library/library_artwork_internal.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_threads.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/ov_text.h"

// ---- The clock ----------------------------------------------------------------------------

uint64_t NARO_Lib_AnimPosition (uint64_t offset, uint64_t start, uint64_t now, uint64_t loop)
{
  // Guards the modulo below against a cover without any playing time.
  if (loop == 0)
    return 0;
  if (start == 0)
    return offset;
  // The offset is what was played before the last pause. With offset 300, start 1000, now 1900 and
  // a loop of 1000 the position is 1200 % 1000 = 200.
  return (offset + (now - start)) % loop;
}

size_t NARO_Lib_AnimFrameAt (const std::vector<uint64_t>& ends, uint64_t position)
{
  // The ends are running totals and belong to the following frame: with ends 100 and 250, position
  // 99 is frame 0 and 100 is frame 1. From 250 on the result is 2, one past the last frame, so
  // callers must check it.
  return static_cast<size_t> (std::upper_bound (ends.begin (), ends.end (), position) - ends.begin ());
}

uint64_t NARO_Lib_AnimTimeToNextFrame (const std::vector<uint64_t>& ends, uint64_t position)
{
  const auto next = std::upper_bound (ends.begin (), ends.end (), position);
  // The end found is greater than the position, so the result is at least 1. Past the last end it
  // is 1 as well, because UpdateAnimations reads 0 as "no timer needed".
  return next != ends.end () ? *next - position : 1;
}

uint32_t NARO_Lib_AnimTimerDelayMs (uint64_t us)
{
  // Rounds up so that the timer doesn't fire before the frame has changed: 16667 us gives 17 ms.
  const uint64_t ms = us / 1000 + (us % 1000 != 0 ? 1 : 0);  // (us + 999) / 1000 without the overflow
  return static_cast<uint32_t> (std::min<uint64_t> (ms, static_cast<uint64_t> (INT_MAX)));
}

// ---- The worker ---------------------------------------------------------------------------

namespace
{
  // What one animated-cover thread owns; freed by the thread.
  struct anim_cover_request_s
  {
    std::wstring            sourcePath;
    naro_app_key_t          key        = NARO_App_NoKey ();
    int                     generation = 0;
    int                     epoch      = 0;
    std::wstring            assetFolder;  // empty: no cache for this cover
    NARO_LibraryThreadScope scope;
  };

  // One cache is built at a time, whichever cover asked.
  std::mutex& _CacheBuildLock (void)
  {
    static std::mutex lock;
    return lock;
  }

  constexpr int NARO_LIB_ANIM_COVER_GRAIN = 4;  // the cache's sides are multiples of this

  int _RoundUpToGrain (double side)
  {
    // Drops the fraction, then rounds up to the grain: 301.7 becomes 301 and then 304. Sides below
    // 1 count as 1 and give 4.
    const int whole = std::max (1, static_cast<int> (side));
    return (whole + NARO_LIB_ANIM_COVER_GRAIN - 1) / NARO_LIB_ANIM_COVER_GRAIN * NARO_LIB_ANIM_COVER_GRAIN;
  }
}

// The cache is built without regard for the request (another request of the same file
// will want it), but not past the process's exit.
static bool _BuildAnimatedCoverCache (const std::wstring& source, library_thumbnail_params_s params)
{
  // The freshness test comes after taking the lock, so a thread that waited while another built
  // the same file finds it ready and skips the work.
  std::lock_guard<std::mutex> lock (_CacheBuildLock ());
  if (! IsCacheFileFresh (params.cachePath))
  {
    const HANDLE thread   = GetCurrentThread ();
    const int    priority = GetThreadPriority (thread);
    SetThreadPriority (thread, THREAD_PRIORITY_BELOW_NORMAL);
    // Replaces the caller's condition, which ends with its generation. The params are a copy, so
    // the caller's own condition is still in force when it loads the cache afterwards.
    params.keepGoing = [] { return ! NARO_ExitRequested.load (); };
    std::error_code ignored;
    std::filesystem::create_directories (std::filesystem::path (params.cachePath).parent_path (), ignored);
    std::vector<library_texture_s> frames;
    std::vector<uint32_t>          durations;
    uint64_t bytes    = 0;
    bool     tooLarge = false;
    LoadAnimatedLibraryThumbnail (source, params, false, NARO_LIB_ANIM_BUDGET_BYTES, false, frames, durations, bytes, tooLarge);
    // Only the file is wanted here; the frames decoded on the way are given back.
    for (library_texture_s& frame : frames)
      NARO_Lib_ArtworkFree (frame);  // textures made on the UI's device: released on its thread
    // Restored because the worker goes on to load the cache; skipped if the old priority could not
    // be read.
    if (priority != THREAD_PRIORITY_ERROR_RETURN)
      SetThreadPriority (thread, priority);
  }
  // The file on disk decides, not the loader's return value, so a cache built by another thread
  // counts too.
  return IsCacheFileFresh (params.cachePath);
}

static bool _LoadAnimatedCoverCache (const std::wstring& source, const library_thumbnail_params_s& params,
                                     NARO_LibraryArtwork::worker_result_s& result)
{
  // A worker whose cover was released in the meantime doesn't load frames nobody will show.
  if (params.keepGoing && ! params.keepGoing ())
    return false;
  uint64_t bytes    = 0;
  bool     tooLarge = false;
  if (LoadAnimatedLibraryThumbnail (source, params, true, NARO_LIB_ANIM_BUDGET_BYTES, true, result.frames,
                                    result.frameDurations, bytes, tooLarge))
    return true;
  // A failed load may leave some frames behind. They are freed and the lists emptied, so the
  // caller can fill the same result by decoding the source.
  for (library_texture_s& frame : result.frames)
    NARO_Lib_ArtworkFree (frame);
  result.frames.clear ();
  result.frameDurations.clear ();
  return false;
}

static void _DiscardFrames (NARO_LibraryArtwork::worker_result_s& result)
{
  for (library_texture_s& frame : result.frames)
    NARO_Lib_ArtworkFree (frame);
  result.frames.clear ();
  result.frameDurations.clear ();
}

static unsigned __stdcall _AnimCoverWorker (void* argument)
{
  // Takes ownership at once, so the request is freed on every way out.
  std::unique_ptr<anim_cover_request_s> request (static_cast<anim_cover_request_s*> (argument));
  NARO_Util_SetThreadDescription (L"NARO_LibAnimCoverWorker");
  const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  LOG_VERBOSE << "NARO_LibAnimCoverWorker thread started!";
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  const int generation = request->generation;
  // Turns false as soon as the generation moves on, through a release or a newer worker, or when
  // the process is to exit. It is passed to the loaders, so they can stop midway.
  const auto wanted = [&art, generation] { return art.animCoverGeneration.load () == generation && ! NARO_ExitRequested.load (); };
  NARO_LibraryArtwork::worker_result_s result;
  result.kind       = NARO_LibraryArtwork::RESULT_ANIM_COVER;
  result.key        = request->key;
  result.generation = generation;
  result.epoch      = request->epoch;
  const std::wstring& source = request->sourcePath;

  // The cache's size is what the frames would be kept at, compressed.
  bool cachePossible = false, opened = true;
  library_thumbnail_params_s params;
  // An empty asset folder skips the cache, and the source is decoded directly.
  if (! request->assetFolder.empty ())
  {
    animated_image_file_s file;
    double w = 0, h = 0;
    opened = _OpenAnimatedImage (source, file);
    if (opened && _GetAnimatedCoverSize (source, file.width, file.height, file.frameCount, NARO_LIB_ANIM_BC_BPP, w, h))
    {
      std::wstring folder = request->assetFolder;
      if (folder.back () != L'\\' && folder.back () != L'/')
        folder += L'\\';
      const int cw = _RoundUpToGrain (w), ch = _RoundUpToGrain (h);
      params.width           = static_cast<float> (cw);
      params.height          = static_cast<float> (ch);
      // The size is part of the file name, so a cover that would be kept at another size gets its
      // own cache file.
      params.cachePath       = OV_FormatStringW (L"%wscover-thumb-anim-%ix%i.anim", folder.c_str (), cw, ch);
      params.keepGoing       = wanted;
      params.compressedCover = true;
      cachePossible          = true;
      // The quick way: a fresh cache that loads is the whole result. If loading fails, the result
      // is empty again and the source is decoded below.
      if (IsCacheFileFresh (params.cachePath) && _LoadAnimatedCoverCache (source, params, result))
      {
        art.PushResult (std::move (result));
        LOG_VERBOSE << "NARO_LibAnimCoverWorker thread stopped!";
        request.reset ();
        if (SUCCEEDED (com))
          CoUninitialize ();
        return 0;
      }
    }
  }

  // A file that did not even open (and said why) is not read a second time.
  if (opened && wanted ())
    LoadAnimatedLibraryTexture (source, result.frames, result.frameDurations, wanted);
  // Direct decoding gave no animation, though the file opened and has a usable size. The cache is
  // then built first and played from there. The result is pushed even when it is empty, because
  // the GUI side has to learn that the worker is done.
  if (result.frames.size () < 2 && cachePossible && wanted ())
  {
    _DiscardFrames (result);
    if (_BuildAnimatedCoverCache (source, params))
      _LoadAnimatedCoverCache (source, params, result);
    art.PushResult (std::move (result));
  }
  else
  {
    // Read before the move in the next line, which empties the result.
    const bool decoded = result.frames.size () >= 2;
    art.PushResult (std::move (result));
    // The decoded frames are already handed over, so the cover can play while the cache is being
    // built.
    if (decoded && cachePossible && wanted () && _BuildAnimatedCoverCache (source, params))
    {
      NARO_LibraryArtwork::worker_result_s replacement;
      replacement.kind        = NARO_LibraryArtwork::RESULT_ANIM_COVER;
      replacement.key         = request->key;
      replacement.generation  = generation;
      replacement.epoch       = request->epoch;
      // Tells the GUI side that this second result swaps the frames of a playing cover and doesn't
      // mark the end of a first load.
      replacement.replacement = true;
      if (_LoadAnimatedCoverCache (source, params, replacement))
        art.PushResult (std::move (replacement));
    }
  }
  LOG_VERBOSE << "NARO_LibAnimCoverWorker thread stopped!";
  // Must come before CoUninitialize, and by hand, because the unique_ptr would otherwise free the
  // request only after it, on return.
  request.reset ();  // the thread scope last
  if (SUCCEEDED (com))
    CoUninitialize ();
  return 0;
}

void NARO_LibraryArtwork::StartAnimatedCoverWorker (void)
{
  auto request        = std::make_unique<anim_cover_request_s> ();
  // Path, key and numbers are copied because the members may change to another cover while the
  // thread runs.
  request->sourcePath = animCoverPath;
  request->key        = animCoverKey;
  // fetch_add returns the old number, so one is added to get the new one. Raising it also makes an
  // earlier worker's result stale.
  request->generation = animCoverGeneration.fetch_add (1) + 1;
  request->epoch      = epoch.load ();
  if (const std::shared_ptr<app_record_s> record = NARO_Lib_ArtworkSharedRecord (animCoverKey); record && ! record->IsFrameworkEntry ())
    request->assetFolder = record->GetAssetsPath ();
  // Set before the thread starts and undone below if it doesn't.
  animCoverState      = ANIM_COVER_LOADING;
  animCoverWorkerBusy = true;
  if (NARO_Lib_ArtworkStartThread (&_AnimCoverWorker, request.get ()))
  {
    // Only a started thread owns the request; if the start fails, the unique_ptr still frees it
    // here.
    request.release ();  // the thread's now
    return;
  }
  LOG_ERROR << "Failed to start the animated cover worker thread!";
  animCoverState      = ANIM_COVER_FAILED;
  animCoverWorkerBusy = false;
}

void NARO_LibraryArtwork::_ApplyAnimCoverResult (worker_result_s& r)
{
  // Done before the stale test, since even an unwanted result means that the worker has delivered.
  // Otherwise UpdateAnimations would wait forever to start the next one.
  if (! r.replacement)
    animCoverWorkerBusy = false;
  const int wantedState = r.replacement ? ANIM_COVER_PLAYING : ANIM_COVER_LOADING;
  // Four things must still agree: generation, epoch, key and state. A first result is expected
  // while loading, a replacement only while its cover is playing.
  if (r.generation != animCoverGeneration.load () || r.epoch != epoch.load () || ! NARO_App_KeyEquals (r.key, animCoverKey) ||
      animCoverState != wantedState)
    return;  // stale: its views go with the result
  if (r.frames.size () < 2 || r.frames.size () != r.frameDurations.size ())
  {
    // An unusable replacement is ignored and the decoded frames go on playing; an unusable first
    // result marks the cover as failed.
    if (! r.replacement)
    {
      LOG_WARNING << "The animated cover cannot be played: " << animCoverPath;
      animCoverState = ANIM_COVER_FAILED;
    }
    return;
  }
  for (ID3D11ShaderResourceView*& frame : animCoverFrames)
    NARO_Lib_ArtworkFree (frame);
  animCoverFrames.clear ();
  animCoverFrameEnds.clear ();
  uint64_t end = 0;
  for (size_t i = 0; i < r.frames.size (); ++i)
  {
    // Turns durations into running ends: 100, 50 and 100 give 100, 150 and 250, and the last one
    // is the loop's length. The clock isn't touched, so a replacement goes on at the same
    // position.
    end += r.frameDurations [i];
    // Detach hands the reference over to animCoverFrames, which from now on must free it.
    animCoverFrames.push_back (r.frames [i].Detach ());
    animCoverFrameEnds.push_back (end);
  }
  animCoverLoopLength    = end;
  animCoverFrameSize [0] = r.frames [0].size [0];
  animCoverFrameSize [1] = r.frames [0].size [1];
  animCoverState         = ANIM_COVER_PLAYING;
}

bool NARO_LibraryArtwork::ReleaseAnimatedCover (void)
{
  const bool held = ! animCoverFrames.empty ();
  for (ID3D11ShaderResourceView*& frame : animCoverFrames)
    NARO_Lib_ArtworkFree (frame);
  animCoverFrames.clear ();
  animCoverFrameEnds.clear ();
  animCoverFrameSize [0] = animCoverFrameSize [1] = 0.0f;
  animCoverLoopLength  = 0;
  animCoverClockStart  = 0;
  animCoverClockOffset = 0;
  animCoverGeneration.fetch_add (1);  // a running worker's frames are no longer wanted
  // A failed cover stays failed, so it isn't decoded again in every frame; UpdateAnimations clears
  // the state when another cover is asked for.
  if (animCoverState != ANIM_COVER_FAILED)
    animCoverState = ANIM_COVER_NONE;
  _KillAnimationTimer ();
  return held;
}

void NARO_LibraryArtwork::RequestAnimatedCover (const app_record_s& record)
{
  // The still thumbnail has to be there first, as its path is also the animation's source.
  if (record.thumbnail.view == nullptr || record.thumbnail.path.empty () || ! ShouldAnimateCovers ())
    return;
  // Only notes the wish. UpdateAnimations uses it up, so the cover must be asked for again in each
  // frame that shows it.
  animCoverRequested   = true;
  animCoverRequestKey  = NARO_App_GetKey (record);
  animCoverRequestPath = record.thumbnail.path;
}

ID3D11ShaderResourceView* NARO_LibraryArtwork::GetAnimatedCoverFrame (naro_app_key_t key, float* size) const
{
  if (! NARO_App_KeyEquals (key, animCoverKey) || animCoverState != ANIM_COVER_PLAYING || animCoverLoopLength == 0)
    return nullptr;
  // Both zero: playback hasn't begun, because UpdateAnimations starts the clock.
  if (animCoverClockStart == 0 && animCoverClockOffset == 0)
    return nullptr;
  const uint64_t now      = static_cast<uint64_t> (NARO_CurrentTimeUs.load ());
  const uint64_t position = NARO_Lib_AnimPosition (animCoverClockOffset, animCoverClockStart, now, animCoverLoopLength);
  const size_t   frame    = NARO_Lib_AnimFrameAt (animCoverFrameEnds, position);
  // AnimFrameAt can return one past the last frame.
  if (frame >= animCoverFrames.size ())
    return nullptr;
  if (size != nullptr)
  {
    size [0] = animCoverFrameSize [0];
    size [1] = animCoverFrameSize [1];
  }
  return animCoverFrames [frame];
}

// ---- Timer 1348 -----------------------------------------------------------------------------

static bool _SystemAnimationTimer (uint32_t ms)
{
  // A delay of 0 means stop, so a real delay must be at least 1.
  if (ms == 0)
    return KillTimer (NARO_Notify_hWnd, NARO_TIMER_ANIMATION) != FALSE;
  return SetTimer (NARO_Notify_hWnd, NARO_TIMER_ANIMATION, ms, nullptr) != 0;
}

static bool _AnimationTimer (uint32_t ms)
{
  const naro_artwork_platform_s* platform = NARO_LibraryArtwork_Platform ();
  return platform->animationTimer != nullptr ? platform->animationTimer (ms) : _SystemAnimationTimer (ms);
}

void NARO_LibraryArtwork::_KillAnimationTimer (void)
{
  // Without an armed timer there is nothing to stop, and the platform isn't called.
  if (! animTimerArmed)
    return;
  _AnimationTimer (0);
  animTimerArmed = false;
}

void NARO_LibraryArtwork::UpdateAnimations (void)
{
  const uint32_t nowMs     = NARO_FrameClock32 ();
  const uint64_t nowUs     = static_cast<uint64_t> (NARO_CurrentTimeUs.load ());
  const bool     requested = animCoverRequested;
  // Cleared in every pass, so a cover that is no longer drawn counts as not requested from the
  // next pass on.
  animCoverRequested = false;

  // With animation switched off, cover, grid and timer are all let go. Key and path are cleared
  // too, so switching it on again starts afresh, even for a cover that had failed.
  if (! ShouldAnimateCovers ())
  {
    if (! NARO_App_KeyEquals (animCoverKey, NARO_App_NoKey ()) || ! animCoverPath.empty ())
    {
      ReleaseAnimatedCover ();
      animCoverKey = NARO_App_NoKey ();
      animCoverPath.clear ();
      animCoverState = ANIM_COVER_NONE;
    }
    if (! animThumbnails.empty ())
      ReleaseAllAnimatedThumbnails ();
    _KillAnimationTimer ();
    return;
  }

  uint64_t coverDelay = 0;
  if (requested)
  {
    if (! NARO_App_KeyEquals (animCoverKey, animCoverRequestKey) || animCoverPath != animCoverRequestPath)
    {
      // Released before the key changes, so the old cover's worker becomes stale. The state is
      // then set to NONE by hand, because the release keeps FAILED.
      ReleaseAnimatedCover ();
      animCoverKey   = animCoverRequestKey;
      animCoverPath  = animCoverRequestPath;
      animCoverState = ANIM_COVER_NONE;
    }
    animCoverLastRequest = nowMs;
    // One first load at a time: while an older worker is busy the state stays NONE and the start
    // is tried again in the next pass.
    if (animCoverState == ANIM_COVER_NONE && ! animCoverWorkerBusy)
      StartAnimatedCoverWorker ();
    if (animCoverState == ANIM_COVER_PLAYING && animCoverLoopLength != 0)
    {
      // Zero stands for a stopped clock, so a real time of zero is stored as 1.
      if (animCoverClockStart == 0)
        animCoverClockStart = nowUs != 0 ? nowUs : 1;
      const uint64_t position = NARO_Lib_AnimPosition (animCoverClockOffset, animCoverClockStart, nowUs, animCoverLoopLength);
      coverDelay = NARO_Lib_AnimTimeToNextFrame (animCoverFrameEnds, position);
    }
  }
  else
  {
    if (animCoverClockStart != 0 && animCoverLoopLength != 0)
    {
      // Pauses by folding the time played into the offset before the start is cleared; the next
      // request goes on from there.
      animCoverClockOffset = NARO_Lib_AnimPosition (animCoverClockOffset, animCoverClockStart, nowUs, animCoverLoopLength);
      animCoverClockStart  = 0;
    }
    // A short absence only pauses the cover. Its textures go once it hasn't been asked for longer
    // than the idle time.
    if (animCoverState == ANIM_COVER_PLAYING && nowMs - animCoverLastRequest > NARO_LIB_ANIM_COVER_IDLE_MS)
      ReleaseAnimatedCover ();
  }

  const uint64_t gridDelay = UpdateAnimatedThumbnails (nowUs);
  uint64_t delay = coverDelay;
  // Zero means that one side needs no timer, so the smaller delay is taken only among those that
  // aren't zero.
  if (gridDelay != 0 && (delay == 0 || gridDelay < delay))
    delay = gridDelay;
  if (delay == 0)
  {
    _KillAnimationTimer ();
    return;
  }
  animTimerFrame = static_cast<int> (NARO_UIFrameNumber.load ());
  const uint32_t delayMs = NARO_Lib_AnimTimerDelayMs (delay);
  // Sets the timer again only when the due time has moved: with 40 ms left at 1000 and 30 left at
  // 1010 it is 1040 both times, and the running timer is kept.
  if (! animTimerArmed || nowMs + delayMs != animTimerDue)
  {
    // The floor limits how often the timer can fire, while the due time is kept without it, so
    // that the comparison above works with the frames' own times.
    animTimerArmed = _AnimationTimer (std::max (delayMs, NARO_LIB_ANIM_TIMER_FLOOR_MS));
    animTimerDue   = nowMs + delayMs;
  }
}
