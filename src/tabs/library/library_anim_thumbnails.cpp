// The grid's animated thumbnails: one entry per grid game whose cover is animated, its
// ".anim" cache built once in the background and loaded for the cells in view within the
// user's video-memory budget (least recently shown entries evicted first), its clock
// running while the cell is hovered (or always, as the setting says).
#include "library_cover.h"

#include <windows.h>
#include <unknwn.h>

#include <algorithm>
#include <filesystem>

#include <d3d11.h>

#include "tabs/library/library_anim_textures.h"
#include "tabs/library/library_artwork_internal.h"
#include "utility/games/naro_library_threads.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_system.h"

uint64_t NARO_LibraryArtwork::GetGridAnimMemoryBudget (void) const
{
  // The setting is held to 0..1024 MB, so 256 gives 268435456 bytes. A budget of 0 turns grid
  // playback off, and hovered cells then ask for the full-size cover instead.
  const int mb = std::clamp (NARO_RegistrySettings::GetInstance ().iLibraryGridAnimationMemory, 0, 1024);
  return static_cast<uint64_t> (mb) << 20;
}

// Linear search by key. The pointer stays valid while the vector grows, because the entries live
// on the heap, but not past the entry's removal.
NARO_LibraryArtwork::anim_thumbnail_s* NARO_LibraryArtwork::FindAnimatedThumbnail (naro_app_key_t key)
{
  for (const std::unique_ptr<anim_thumbnail_s>& entry : animThumbnails)
    if (NARO_App_KeyEquals (entry->key, key))
      return entry.get ();
  return nullptr;
}

// Only playable entries hold views and count towards animThumbnailBytes, so other states are left
// alone. entry.bytes is kept on purpose: UpdateAnimatedThumbnails uses it to judge whether a
// reload would fit.
bool NARO_LibraryArtwork::ReleaseAnimatedThumbnail (anim_thumbnail_s& entry)
{
  if (entry.state != ANIM_THUMB_PLAYABLE)
    return false;
  for (ID3D11ShaderResourceView*& frame : entry.frames)
    NARO_Lib_ArtworkFree (frame);
  entry.frames.clear ();
  entry.frameEnds.clear ();
  entry.frameUVs.clear ();
  entry.loopLength  = 0;
  entry.clockStart  = 0;
  entry.clockOffset = 0;
  entry.state = entry.cacheUsable ? ANIM_THUMB_CACHED : ANIM_THUMB_NONE;
  // The subtraction is capped so that the unsigned total cannot wrap below zero.
  animThumbnailBytes -= std::min (animThumbnailBytes, entry.bytes);
  return true;
}

void NARO_LibraryArtwork::RemoveAnimatedThumbnail (naro_app_key_t key)
{
  for (auto it = animThumbnails.begin (); it != animThumbnails.end (); ++it)
    if (NARO_App_KeyEquals ((*it)->key, key))
    {
      // Releasing first hands back the views and the byte count. A worker still running for this
      // entry does no harm, since its result finds no entry or one with another serial.
      ReleaseAnimatedThumbnail (**it);
      animThumbnails.erase (it);
      return;
    }
}

void NARO_LibraryArtwork::ReleaseAllAnimatedThumbnails (void)
{
  for (const std::unique_ptr<anim_thumbnail_s>& entry : animThumbnails)
    ReleaseAnimatedThumbnail (*entry);
  animThumbnails.clear ();
  animThumbnailBytes = 0;
}

// Makes room for bytes not yet counted in animThumbnailBytes. False means they do not fit, but
// entries evicted on the way stay evicted. Every round removes one playable entry, so the loop
// ends.
bool NARO_LibraryArtwork::EvictAnimatedThumbnails (uint64_t bytes, anim_thumbnail_s* requester, bool mayEvictVisible)
{
  const uint64_t budget = GetGridAnimMemoryBudget ();
  if (budget < bytes)
    return false;
  const int frame = static_cast<int> (NARO_UIFrameNumber.load ());
  // The oldest of the playable entries other than the requester that pass the test, by
  // the unsigned age of their time (so that the order holds across the clock's wrap).
  const auto oldest = [&] (auto shownBefore, auto time) -> anim_thumbnail_s* {
    // With now = 5 and a time of 0xFFFFFFF0 the unsigned difference is 21, so an entry stamped
    // just before the wrap still counts as recent.
    const uint32_t now = NARO_FrameClock32 ();
    anim_thumbnail_s* chosen = nullptr;
    for (const std::unique_ptr<anim_thumbnail_s>& entry : animThumbnails)
      if (entry.get () != requester && entry->state == ANIM_THUMB_PLAYABLE && shownBefore (*entry) &&
          (chosen == nullptr || now - time (*entry) > now - time (*chosen)))
        chosen = entry.get ();
    return chosen;
  };
  while (budget < animThumbnailBytes + bytes)
  {
    // First choice is a cell out of view. At frame 100 that means last drawn at 98 or earlier; one
    // drawn at 99 is spared because frame 100 may not have reached it yet.
    anim_thumbnail_s* victim = oldest ([frame] (const anim_thumbnail_s& e) { return e.lastDrawnFrame < frame - 1; },
                                       [] (const anim_thumbnail_s& e) { return e.lastDrawnTime; });
    // Only for a hovered requester: visible cells may go too, the one hovered longest ago first,
    // sparing any hovered in this frame or the last.
    if (victim == nullptr && mayEvictVisible)
      victim = oldest ([frame] (const anim_thumbnail_s& e) { return e.lastHoveredFrame < frame - 1; },
                       [] (const anim_thumbnail_s& e) { return e.lastHoveredTime; });
    if (victim == nullptr)
      return false;
    ReleaseAnimatedThumbnail (*victim);
    ++animThumbnailEvictions;
  }
  return true;
}

// ---- Workers ---------------------------------------------------------------------------------

namespace
{
  // What one animated-thumbnail thread owns; freed by the thread.
  struct anim_thumbnail_request_s
  {
    std::wstring               sourcePath;
    library_thumbnail_params_s params;
    naro_app_key_t             key    = NARO_App_NoKey ();
    // Compared with the entry's serial when the result arrives, so that a result from an earlier
    // start is dropped.
    int                        serial = 0;
    int                        epoch  = 0;
    bool                       build  = false;
    // The budget as it was at the start; the result is checked again against the current one
    // before it becomes playable.
    uint64_t                   budget = 0;
    NARO_LibraryThreadScope    scope;
  };
}

static unsigned __stdcall _AnimThumbnailWorker (void* argument)
{
  // Takes over the request that StartAnimatedThumbnailWorker released, so it is freed on this
  // thread.
  std::unique_ptr<anim_thumbnail_request_s> request (static_cast<anim_thumbnail_request_s*> (argument));
  const bool build = request->build;
  NARO_Util_SetThreadDescription (build ? L"NARO_LibAnimThumbnailBuilder" : L"NARO_LibAnimThumbnailWorker");
  if (build)
  {
    // Builders decode and compress whole files, so they run in background mode, which lowers both
    // CPU and I/O priority. Loaders serve visible cells and keep normal priority.
    NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
    SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);
  }
  const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  NARO_LibraryArtwork::worker_result_s result;
  result.kind       = NARO_LibraryArtwork::RESULT_ANIM_THUMBNAIL;
  result.key        = request->key;
  result.generation = request->serial;
  result.epoch      = request->epoch;
  result.builder    = build;
  if (build && ! request->params.cachePath.empty ())
  {
    std::error_code ignored;
    std::filesystem::create_directories (std::filesystem::path (request->params.cachePath).parent_path (), ignored);
  }
  // A builder ignores any existing cache and writes a new one. On exit the work is skipped, yet
  // the result is still pushed, because the running counters only go down when a result is
  // applied.
  if (! NARO_ExitRequested.load ())
    result.succeeded = LoadAnimatedLibraryThumbnail (request->sourcePath, request->params, ! build, request->budget, true,
                                                     result.frames, result.frameDurations, result.frameBytes, result.tooLarge);
  if (build)
    SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
  NARO_LibraryArtwork::GetInstance ().PushResult (std::move (result));
  request.reset ();  // the thread scope last
  // COM is released only after a successful initialisation, S_FALSE included, to keep the calls
  // balanced.
  if (SUCCEEDED (com))
    CoUninitialize ();
  return 0;
}

void NARO_LibraryArtwork::StartAnimatedThumbnailWorker (anim_thumbnail_s& entry, bool build)
{
  auto request = std::make_unique<anim_thumbnail_request_s> ();
  // The new serial goes to both the request and the entry, which outdates any result still on its
  // way for this entry.
  request->serial = ++animThumbnailSerial;
  entry.serial    = request->serial;
  entry.state     = ANIM_THUMB_WORKING;
  entry.building  = build;
  request->sourcePath       = entry.sourcePath;
  request->params.width     = thumbnailSize [0];
  request->params.height    = thumbnailSize [1];
  request->params.cachePath = entry.cachePath;
  request->key    = entry.key;
  request->epoch  = epoch.load ();
  request->build  = build;
  request->budget = GetGridAnimMemoryBudget ();
  // Builders and loaders are counted apart, so a long build does not block cache loads.
  int& running = build ? animThumbnailBuildersRunning : animThumbnailLoadersRunning;
  ++running;
  if (NARO_Lib_ArtworkStartThread (&_AnimThumbnailWorker, request.get ()))
  {
    request.release ();  // the thread's now
    return;
  }
  LOG_ERROR << "Failed to start the animated thumbnail worker thread!";
  --running;
  entry.building = false;
  // UpdateAnimatedThumbnails starts nothing for a failed entry, so there is no retry each frame;
  // hovering falls back to the full-size cover.
  entry.state    = ANIM_THUMB_FAILED;
}

void NARO_LibraryArtwork::_ApplyAnimThumbnailResult (worker_result_s& r)
{
  // The slot is freed before the result is judged, because an outdated result also means a
  // finished thread.
  int& running = r.builder ? animThumbnailBuildersRunning : animThumbnailLoadersRunning;
  if (running > 0)
    --running;
  anim_thumbnail_s* entry = FindAnimatedThumbnail (r.key);
  if (entry == nullptr || entry->serial != r.generation || entry->state != ANIM_THUMB_WORKING || r.epoch != epoch.load ())
    return;
  entry->building    = false;
  // Usability is read from the file itself, as a build may yield frames without leaving a cache,
  // or leave one although it failed.
  entry->cacheUsable = IsCacheFileFresh (entry->cachePath);
  if (! r.succeeded || r.frames.size () < 2 || r.frames.size () != r.frameDurations.size ())
  {
    entry->state = ANIM_THUMB_FAILED;
    return;
  }
  // Set before the eviction test, so that an entry that finds no room still knows its size for
  // later attempts.
  entry->bytes = r.frameBytes;
  const int frame = static_cast<int> (NARO_UIFrameNumber.load ());
  if (! EvictAnimatedThumbnails (entry->bytes, entry, entry->lastHoveredFrame >= frame - 1))
  {
    entry->state = entry->cacheUsable ? ANIM_THUMB_CACHED : ANIM_THUMB_FAILED;
    return;
  }
  // frameEnds holds running totals: durations of 100000, 50000 and 100000 µs give ends of 100000,
  // 150000 and 250000, and the last is the loop length.
  uint64_t end = 0;
  for (size_t i = 0; i < r.frames.size (); ++i)
  {
    end += r.frameDurations [i];
    entry->frameUVs.push_back ({ { r.frames [i].uv0 [0], r.frames [i].uv0 [1] }, { r.frames [i].uv1 [0], r.frames [i].uv1 [1] } });
    // Detach passes the view to the entry, which gives it back in ReleaseAnimatedThumbnail.
    entry->frames.push_back (r.frames [i].Detach ());
    entry->frameEnds.push_back (end);
  }
  entry->loopLength   = end;
  entry->frameSize [0] = r.frames [0].size [0];
  entry->frameSize [1] = r.frames [0].size [1];
  entry->clockStart   = 0;
  entry->clockOffset  = 0;
  entry->state        = ANIM_THUMB_PLAYABLE;
  animThumbnailBytes += entry->bytes;
}

// ---- The grid's requests and the clocks ------------------------------------------------------

void NARO_LibraryArtwork::RequestAnimatedThumbnail (app_record_s& record, bool hovered)
{
  if (record.thumbnail.view == nullptr || record.thumbnail.path.empty () || ! ShouldAnimateCovers ())
    return;
  if (GetGridAnimMemoryBudget () == 0)
  {
    if (hovered)
      RequestAnimatedCover (record);
    return;
  }
  const naro_app_key_t key = NARO_App_GetKey (record);
  anim_thumbnail_s* entry = FindAnimatedThumbnail (key);
  // The cover file has changed, so the old frames and cache path no longer apply and a new entry
  // is made below.
  if (entry != nullptr && entry->sourcePath != record.thumbnail.path)
  {
    RemoveAnimatedThumbnail (key);
    entry = nullptr;
  }
  if (entry == nullptr)
  {
    const std::wstring thumbnail = GetThumbnailPath (record, thumbnailSize);
    if (thumbnail.empty ())
    {
      if (hovered)
        RequestAnimatedCover (record);
      return;
    }
    auto made = std::make_unique<anim_thumbnail_s> ();
    made->key         = key;
    made->sourcePath  = record.thumbnail.path;
    // The cache sits beside the still thumbnail under the same name, so it follows the thumbnail's
    // size and location.
    made->cachePath   = std::filesystem::path (thumbnail).replace_extension (L".anim").wstring ();
    made->cacheUsable = IsCacheFileFresh (made->cachePath);
    entry = made.get ();
    animThumbnails.push_back (std::move (made));
  }
  const int      frame = static_cast<int> (NARO_UIFrameNumber.load ());
  const uint32_t now   = NARO_FrameClock32 ();
  // These stamps are what eviction and UpdateAnimatedThumbnails go by. The update tests for the
  // current frame number, so cells must be requested before it runs in the same frame.
  entry->lastDrawnFrame = frame;
  entry->lastDrawnTime  = now;
  if (hovered)
  {
    entry->lastHoveredFrame = frame;
    entry->lastHoveredTime  = now;
    // The full-size cover plays while the thumbnail cannot.
    if (entry->state == ANIM_THUMB_FAILED || (! entry->cacheUsable && entry->state != ANIM_THUMB_PLAYABLE))
      RequestAnimatedCover (record);
  }
}

// Returns the shortest wait until a running animation changes frame, or 0 when none runs; waits of
// 40000 and 15000 give 15000.
uint64_t NARO_LibraryArtwork::UpdateAnimatedThumbnails (uint64_t nowUs)
{
  const uint64_t budget = GetGridAnimMemoryBudget ();
  if (budget == 0)
    return 0;
  const int  frame  = static_cast<int> (NARO_UIFrameNumber.load ());
  const bool always = AnimatedCoversAlways ();
  bool pending = false, anyDrawn = false;
  uint64_t next = 0;
  anim_thumbnail_s* hoveredEntry = nullptr;
  for (const std::unique_ptr<anim_thumbnail_s>& owned : animThumbnails)
  {
    anim_thumbnail_s& e = *owned;
    const bool drawn   = e.lastDrawnFrame == frame;
    const bool hovered = e.lastHoveredFrame == frame;
    anyDrawn |= drawn;
    if (hovered)
      hoveredEntry = &e;
    // In always mode, a visible cell with a cache but no loaded frames marks playback as
    // incomplete.
    if (always && drawn && ! hovered && e.state == ANIM_THUMB_CACHED)
    {
      pending = true;
      continue;
    }
    if (e.state != ANIM_THUMB_PLAYABLE || e.loopLength == 0)
      continue;
    if (hovered || (drawn && always))
    {
      // A clockStart of 0 means stopped, so a current time of 0 is stored as 1.
      if (e.clockStart == 0)
        e.clockStart = nowUs != 0 ? nowUs : 1;
      const uint64_t wait = NARO_Lib_AnimTimeToNextFrame (e.frameEnds, NARO_Lib_AnimPosition (e.clockOffset, e.clockStart, nowUs, e.loopLength));
      if (next == 0 || wait < next)
        next = wait;
    }
    else if (e.clockStart != 0)
    {
      // Stopping folds the time played into the offset, so the next hover resumes at the same
      // position.
      e.clockOffset = NARO_Lib_AnimPosition (e.clockOffset, e.clockStart, nowUs, e.loopLength);
      e.clockStart  = 0;
    }
  }

  // Workers: at most one builder and two loaders; the hovered cell first.
  const auto serve = [&] (anim_thumbnail_s& e, bool hovered) {
    if (e.state == ANIM_THUMB_NONE && ! e.cacheUsable)
    {
      if (animThumbnailBuildersRunning == 0)
        StartAnimatedThumbnailWorker (e, true);
    }
    else if (e.state == ANIM_THUMB_NONE || e.state == ANIM_THUMB_CACHED)
    {
      // A hovered cell may evict others, and a fresh entry's size is still unknown, so both load
      // untested. Otherwise the entry must fit as things stand: with 250 MiB of 256 in use, one of
      // 10 MiB waits. This keeps visible cells from pushing each other out in turn.
      const bool fits = hovered || e.state == ANIM_THUMB_NONE || e.bytes + animThumbnailBytes <= budget;
      if (animThumbnailLoadersRunning < NARO_LIB_ANIM_THUMB_LOADERS_MAX && fits)
        StartAnimatedThumbnailWorker (e, false);
    }
  };
  // Served first so that the hovered cell gets a free worker before the others can take it.
  if (hoveredEntry != nullptr)
    serve (*hoveredEntry, true);
  for (const std::unique_ptr<anim_thumbnail_s>& owned : animThumbnails)
    if (owned.get () != hoveredEntry && owned->lastDrawnFrame == frame)
      serve (*owned, false);

  // With no cell drawn in this frame there is nothing to judge by, so both flags keep their last
  // values.
  if (anyDrawn)
  {
    animThumbnailsPending      = always && pending;
    gridAnimMemoryInsufficient = animThumbnailsPending;
  }
  return next;
}
