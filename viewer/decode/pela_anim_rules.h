// pela_anim_rules: the decision rules of animation playback, free of devices and threads
// so that they can be fed directly: the limits of what may be played, the video-memory
// budget and the window of frames it allows, which frames the window holds and which one
// the streaming thread wants next, and the clock rules of the shown frame (advance, pause,
// resume, step, wake time).
//
// Times are microseconds on the animation clock (0 means "not started"); wake times are
// milliseconds on the NARO_Util_timeGetTime clock.
//
// Index:
//   limits and budget ....... PELA_ANIM_*, PELA_AnimFrameBytes, PELA_AnimBudget,
//                             PELA_AnimAVIFDuration
//   window .................. PELA_AnimInWindow, PELA_AnimWantedSlot
//   clock ................... pela_anim_play_s, PELA_AnimAdvance, PELA_AnimWakeTime,
//                             PELA_AnimPause, PELA_AnimResume, PELA_AnimStepIndex
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Limits of an animation that may be played ---------------------------------------

inline constexpr uint64_t PELA_ANIM_MIN_FILE_BYTES = 16;
inline constexpr uint64_t PELA_ANIM_MAX_FILE_BYTES = 1073741824ull;
inline constexpr uint32_t PELA_ANIM_MAX_FRAMES     = 10000;
inline constexpr uint32_t PELA_ANIM_MAX_SIDE       = 16384;

// Frames are budgeted in whole 64 KiB pages, as video memory is handed out.
inline constexpr uint64_t PELA_ANIM_FRAME_ALIGN = 65536;
// A shown frame more than this late is resynchronised to now instead of catching up; a
// frame waited for is asked about again after as long.
inline constexpr uint64_t PELA_ANIM_LATE_US = 100000;
// The loader's wait for frame 0 asks whether the image is still wanted this often.
inline constexpr uint32_t PELA_ANIM_FIRST_FRAME_WAIT_MS = 50;
// The window of a streamed animation.
inline constexpr uint64_t PELA_ANIM_WINDOW_MIN = 4;
inline constexpr uint64_t PELA_ANIM_WINDOW_MAX = 24;

// The budget's byte limits: the 32-bit program shares its address space with the driver's
// mappings of every texture, so it keeps a quarter as much.
#if defined(_WIN64)
inline constexpr uint64_t PELA_ANIM_KEEP_ALL_BYTES = 536870912ull;
inline constexpr uint64_t PELA_ANIM_WINDOW_BYTES   = 268435456ull;
#else
inline constexpr uint64_t PELA_ANIM_KEEP_ALL_BYTES = 134217728ull;
inline constexpr uint64_t PELA_ANIM_WINDOW_BYTES   = 67108864ull;
#endif

// Video memory of one frame: 8 bytes a pixel in scRGB, else 4, in whole pages.
uint64_t PELA_AnimFrameBytes (bool scrgb, uint32_t width, uint32_t height);

struct pela_anim_budget_s
{
  bool     keep_all = false;  // every frame is decoded once and kept
  bool     refused  = false;  // not even the window fits: shown as a still
  uint64_t window   = 0;      // frames kept at a time (the frame count when keep_all)
  uint64_t behind   = 0;      // frames kept before the shown one (streamed only)
  uint64_t ahead    = 0;      // frames kept after it (streamed only)
};

// spare: the adapter's spare video memory in bytes; an unknown amount is the largest
// double.  The limits are the build's unless given.
pela_anim_budget_s PELA_AnimBudget (double spare, uint64_t frameBytes, uint64_t frames,
                                    uint64_t keepAllBytes = PELA_ANIM_KEEP_ALL_BYTES,
                                    uint64_t windowBytes  = PELA_ANIM_WINDOW_BYTES);

// The end of the load line: "streamed, at most 24 frames (190 MB) are kept at a time".
std::string PELA_AnimKeptText (const pela_anim_budget_s& budget, uint64_t frameBytes);

// An AVIF frame's timing duration (seconds) in µs: rounded to the nearest, at least 1 (a
// frame always shows) and at most 4,294,967,295.
uint32_t PELA_AnimAVIFDuration (double seconds);

// ---- The window ---------------------------------------------------------------------

// Whether frame i is kept around the shown frame playing (count > 0).
bool PELA_AnimInWindow (size_t i, size_t count, size_t playing, size_t ahead, size_t behind, bool keepAll);

// The slot the streaming thread wants next: the first empty one of playing, playing + 1,
// ... up to ahead frames on (and fewer than count); count when the window is full.
// filled (size_t) -> bool.
template <class Filled>
size_t PELA_AnimWantedSlot (size_t count, size_t playing, size_t ahead, const Filled& filled)
{
  for (size_t i = 0; i < count && i <= ahead; ++i)
  {
    const size_t slot = (playing + i) % count;
    if (! filled (slot))
      return slot;
  }
  return count;
}

// ---- The clock of the shown frame ---------------------------------------------------

struct pela_anim_play_s
{
  bool     paused         = false;
  int64_t  current        = 0;  // the frame shown
  uint64_t start_time     = 0;  // when it became due; 0 not started
  uint64_t paused_elapsed = 0;  // start_time to the pause
};

struct pela_anim_advance_s
{
  bool     advanced = false;  // current changed (or was brought back in range)
  bool     waiting  = false;  // the shown or the next frame is not decoded
  uint64_t due      = 0;      // when the next change is due (0 while paused)
};

// One look at the clock by the shown frame: brings current into range, and unless paused
// moves it on by the durations passed, at most count frames, never into an empty slot,
// and to now when it fell more than PELA_ANIM_LATE_US behind (no catch-up).  While a
// frame is waited for, the next look is at least PELA_ANIM_LATE_US ahead.
// filled (size_t) -> bool, duration (size_t) -> uint32_t µs.
template <class Filled, class Duration>
pela_anim_advance_s PELA_AnimAdvance (pela_anim_play_s& play, size_t count, uint64_t now,
                                      const Filled& filled, const Duration& duration)
{
  pela_anim_advance_s r;
  if (count == 0)
    return r;
  if (play.current < 0 || uint64_t (play.current) >= count)
  {
    play.current = 0;
    r.advanced   = true;
  }
  if (! play.paused)
  {
    if (play.start_time == 0 || ! filled (size_t (play.current)))
      play.start_time = now;
    else
    {
      // start_time stays the moment the shown frame became due: a frame that is not over
      // yet, or whose successor is not decoded, keeps its start.
      for (size_t n = 0; n < count; ++n)
      {
        uint64_t     due  = play.start_time + duration (size_t (play.current));
        const size_t next = (size_t (play.current) + 1) % count;
        if (now < due || ! filled (next))
          break;
        play.current = int64_t (next);
        r.advanced   = true;
        if (now - due > PELA_ANIM_LATE_US)
          due = now;
        play.start_time = due;
      }
    }
  }
  const size_t cur  = size_t (play.current);
  const bool   have = filled (cur);
  r.waiting = ! have || ! filled ((cur + 1) % count);
  if (! play.paused)
  {
    uint64_t due = have ? play.start_time + duration (cur) : now;
    if (r.waiting && due < now + PELA_ANIM_LATE_US)
      due = now + PELA_ANIM_LATE_US;
    r.due = due;
  }
  return r;
}

// The millisecond wake time of a due time: tick + the whole milliseconds to due, rounded
// up; never 0 (0 means "no wake" to the main loop).  Wraps like the tick clock.
uint32_t PELA_AnimWakeTime (uint32_t tick, uint64_t due, uint64_t now);

void    PELA_AnimPause  (pela_anim_play_s& play, uint64_t now);
void    PELA_AnimResume (pela_anim_play_s& play, uint64_t now);
// ((current + n) mod count + count) mod count, so -1 from frame 0 is the last frame.
int64_t PELA_AnimStepIndex (int64_t current, int n, size_t count);
