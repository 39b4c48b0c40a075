// The decision rules of animation playback (see pela_anim_rules.h).
#include "pela_anim_rules.h"

#include <algorithm>

uint64_t PELA_AnimFrameBytes (bool scrgb, uint32_t width, uint32_t height)
{
  // The 64-bit constant comes first, so the whole product is computed in 64 bits. A 1920x1080
  // frame at 4 bytes is 8,294,400 bytes, which rounds up to 127 pages or 8,323,072 bytes.
  const uint64_t raw = (scrgb ? 8ull : 4ull) * width * height;
  return (raw + PELA_ANIM_FRAME_ALIGN - 1) / PELA_ANIM_FRAME_ALIGN * PELA_ANIM_FRAME_ALIGN;
}

uint32_t PELA_AnimAVIFDuration (double seconds)
{
  const double us = seconds * 1000000.0;
  // The test is negated because NaN fails every comparison; zero and negative durations end here
  // too.
  if (! (us >= 1.0))          // also NaN
    return 1;
  // The cap comes before the cast, since converting a double out of range to uint32_t is
  // undefined.
  if (us >= 4294967295.0)
    return 4294967295u;
  return std::max<uint32_t> (1, uint32_t (us + 0.5));
}

pela_anim_budget_s PELA_AnimBudget (double spare, uint64_t frameBytes, uint64_t frames, uint64_t keepAllBytes,
                                    uint64_t windowBytes)
{
  pela_anim_budget_s b;
  // In doubles: frames x bytes of a huge file must not wrap into something that fits.
  const double all = double (frameBytes) * double (frames);
  if (std::min (spare * 0.5, double (keepAllBytes)) >= all)
  {
    b.keep_all = true;
    b.window   = frames;
    return b;
  }
  // With a window limit of 268,435,456 bytes, frames of 8,323,072 bytes would give 32, clamped to
  // 24. Very large frames are raised to 4, which can exceed windowBytes, so the spare memory is
  // tested below.
  const uint64_t window = std::clamp<uint64_t> (frameBytes == 0 ? PELA_ANIM_WINDOW_MAX : windowBytes / frameBytes,
                                                PELA_ANIM_WINDOW_MIN, PELA_ANIM_WINDOW_MAX);
  if (window >= frames)
  {
    b.keep_all = true;
    b.window   = frames;
    return b;
  }
  if (double (window) * double (frameBytes) > spare * 0.75)
  {
    b.refused = true;
    return b;
  }
  b.window = window;
  // The shown frame takes one place: a window of 24 splits into 6 behind and 17 ahead, one of 4
  // into 1 and 2.
  b.behind = window < 4 ? 1 : window / 4;
  b.ahead  = window - b.behind - 1;
  return b;
}

std::string PELA_AnimKeptText (const pela_anim_budget_s& budget, uint64_t frameBytes)
{
  return std::string (budget.keep_all ? "all " : "streamed, at most ") + std::to_string (budget.window) + " frames (" +
         std::to_string (budget.window * frameBytes / 1048576) + " MB) are kept at a time";
}

bool PELA_AnimInWindow (size_t i, size_t count, size_t playing, size_t ahead, size_t behind, bool keepAll)
{
  if (keepAll)
    return true;
  if (count == 0 || i >= count)
    return false;
  // d is the forward distance from the shown frame, with count added first so the unsigned
  // subtraction cannot wrap. With count 10, playing 8, ahead 2 and behind 1, frame 0 has d = 2 and
  // frame 7 has d = 9: both are kept.
  const size_t d = (count + i - playing % count) % count;
  return d <= ahead || d + behind >= count;
}

uint32_t PELA_AnimWakeTime (uint32_t tick, uint64_t due, uint64_t now)
{
  const uint64_t ms   = due > now ? (due - now + 999) / 1000 : 0;
  const uint32_t wake = tick + uint32_t (ms);   // unsigned: wraps with the tick clock
  return wake == 0 ? 1 : wake;
}

void PELA_AnimPause (pela_anim_play_s& play, uint64_t now)
{
  if (play.paused)
    return;
  play.paused         = true;
  play.paused_elapsed = play.start_time == 0 ? 0 : now - play.start_time;
}

void PELA_AnimResume (pela_anim_play_s& play, uint64_t now)
{
  if (! play.paused)
    return;
  play.paused = false;
  if (play.start_time != 0)
    play.start_time = now - play.paused_elapsed;
}

int64_t PELA_AnimStepIndex (int64_t current, int n, size_t count)
{
  if (count == 0)
    return 0;
  const int64_t c = int64_t (count);
  return ((current + n) % c + c) % c;
}
