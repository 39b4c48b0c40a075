// Animation playback's rules by value: the budget and its window, window membership and
// the wanted slot, and the clock of the shown frame over an injected time.
#include <gtest/gtest.h>

#include "decode/pela_anim_rules.h"

#include <cfloat>
#include <vector>

namespace
{
  // Stands for a device that does not tell its spare memory: half or three quarters of it is still
  // beyond any byte count, so only the fixed limits decide.
  constexpr double kUnknown = DBL_MAX;
  constexpr double kGiB     = 1073741824.0;
}

// A frame takes 4 bytes a pixel, or 8 when the first argument is true, rounded up to whole 64 KiB
// pages: 8,294,400 bytes are 126.6 pages, so 127 pages or 8,323,072 bytes are counted.
TEST (PelaAnimBudget, FrameBytesAndWindowChoice)
{
  EXPECT_EQ (PELA_AnimFrameBytes (false, 100, 100), 65536u);      // 40,000 rounded up
  EXPECT_EQ (PELA_AnimFrameBytes (false, 1920, 1080), 8323072u);  // 8,294,400 rounded up
  EXPECT_EQ (PELA_AnimFrameBytes (true, 1920, 1080), 16646144u);
  EXPECT_EQ (PELA_AnimFrameBytes (false, 16384, 16384), 1073741824u);  // no 32-bit wrap

  struct case_s
  {
    // When streamed, the window is the shown frame plus behind and ahead, with a quarter of it
    // behind: 24 is 6 + 1 + 17, 8 is 2 + 1 + 5 and 4 is 1 + 1 + 2. When all frames are kept,
    // window is their number and the other two are 0.
    const char* why;
    double      spare;
    uint64_t    frameBytes, frames, keepAll, windowBytes;
    bool        keep_all, refused;
    uint64_t    window, behind, ahead;
  };
  // These are 512 and 256 MiB, then 128 and 64 MiB. They are passed in, so the limits of both
  // pointer sizes are tested in either build.
  const uint64_t K64 = 536870912, W64 = 268435456, K32 = 134217728, W32 = 67108864;
  // With 2 MiB to spare, half is 16 frames of 64 KiB and three quarters is 24. So 16 frames are
  // kept outright, 17 are kept because the window of 24 covers them, and 25 are streamed. The last
  // row's product is 2^70, which wraps to 0 in 64 bits and would pass for a clip that fits.
  const case_s cases [] = {
    { "small GIF: all kept",                 kGiB,     65536,   2,   K64, W64, true,  false, 2,  0, 0 },
    { "1080p x 500, 1 GiB spare: streamed",  kGiB,     8323072, 500, K64, W64, false, false, 24, 6, 17 },
    { "no memory facts: 512 MiB limit",      kUnknown, 8323072, 64,  K64, W64, true,  false, 64, 0, 0 },
    { "no memory facts: just over it",       kUnknown, 8323072, 65,  K64, W64, false, false, 24, 6, 17 },
    { "half the spare is the limit",         1048576 * 2.0, 65536, 16, K64, W64, true, false, 16, 0, 0 },
    { "over half the spare, window covers",  1048576 * 2.0, 65536, 17, K64, W64, true, false, 17, 0, 0 },
    { "window at three quarters: streamed",  1048576 * 2.0, 65536, 25, K64, W64, false, false, 24, 6, 17 },
    { "window would not fit: refused",       8323072 * 4.0, 8323072, 500, K64, W64, false, true, 0, 0, 0 },
    { "window fits three quarters exactly",  8323072 * 32.0, 8323072, 500, K64, W64, false, false, 24, 6, 17 },
    { "huge frames: window clamped to 4",    kGiB * 8, 134217728, 100, K64, W64, false, false, 4, 1, 2 },
    { "32-bit limits keep fewer",            kUnknown, 8323072, 17,  K32, W32, false, false, 8,  2, 5 },
    { "32-bit limits: all kept at 16",       kUnknown, 8323072, 16,  K32, W32, true,  false, 16, 0, 0 },
    { "frames times bytes beyond 64 bits",   kUnknown, 1ull << 40, 1ull << 30, K64, W64, false, false, 4, 1, 2 },
  };
  for (const case_s& c : cases)
  {
    const pela_anim_budget_s b = PELA_AnimBudget (c.spare, c.frameBytes, c.frames, c.keepAll, c.windowBytes);
    EXPECT_EQ (b.keep_all, c.keep_all) << c.why;
    EXPECT_EQ (b.refused, c.refused) << c.why;
    EXPECT_EQ (b.window, c.window) << c.why;
    EXPECT_EQ (b.behind, c.behind) << c.why;
    EXPECT_EQ (b.ahead, c.ahead) << c.why;
  }
  // The build's own constants.
  EXPECT_EQ (PELA_ANIM_KEEP_ALL_BYTES, sizeof (void*) == 8 ? K64 : K32);
  EXPECT_EQ (PELA_ANIM_WINDOW_BYTES, sizeof (void*) == 8 ? W64 : W32);

  // 24 frames of 8,323,072 bytes are 190.5 MiB, shown as 190; two frames of 64 KiB are an eighth
  // of a MiB, shown as 0.
  EXPECT_EQ (PELA_AnimKeptText (PELA_AnimBudget (kGiB, 8323072, 500, K64, W64), 8323072),
             "streamed, at most 24 frames (190 MB) are kept at a time");
  EXPECT_EQ (PELA_AnimKeptText (PELA_AnimBudget (kGiB, 65536, 2, K64, W64), 65536), "all 2 frames (0 MB) are kept at a time");
}

TEST (PelaAnimWindow, MembershipAndWantedSlot)
{
  // 500 frames, playing 100, behind 6, ahead 17: 94..117 are kept.
  for (size_t i = 0; i < 500; ++i)
    EXPECT_EQ (PELA_AnimInWindow (i, 500, 100, 17, 6, false), i >= 94 && i <= 117) << i;
  // Around the start the window wraps to the end.
  EXPECT_TRUE (PELA_AnimInWindow (494, 500, 0, 17, 6, false));
  // Six behind frame 0 of 500 is 494, so 493 is the first one out on that side, as 18 is on the
  // other.
  EXPECT_FALSE (PELA_AnimInWindow (493, 500, 0, 17, 6, false));
  EXPECT_TRUE (PELA_AnimInWindow (17, 500, 0, 17, 6, false));
  EXPECT_FALSE (PELA_AnimInWindow (18, 500, 0, 17, 6, false));
  EXPECT_FALSE (PELA_AnimInWindow (500, 500, 0, 17, 6, false));  // past a shrunk count
  // The last argument says that all frames are kept, and then the distance from the shown frame no
  // longer matters.
  EXPECT_TRUE (PELA_AnimInWindow (300, 500, 0, 17, 6, true));

  std::vector<bool> filled (500, false);
  auto isFilled = [&] (size_t i) { return bool (filled [i]); };
  // The search starts at the shown frame and goes forward only. Slots 94 to 99 are empty
  // throughout and are still not asked for; the frame count, 500, is the answer when nothing is
  // missing.
  EXPECT_EQ (PELA_AnimWantedSlot (500, 100, 17, isFilled), 100u);
  for (size_t i = 100; i <= 110; ++i) filled [i] = true;
  EXPECT_EQ (PELA_AnimWantedSlot (500, 100, 17, isFilled), 111u);
  for (size_t i = 111; i <= 117; ++i) filled [i] = true;
  EXPECT_EQ (PELA_AnimWantedSlot (500, 100, 17, isFilled), 500u) << "window full";
  // Playing 495 wants the wrapped slot 0 after 495..499.
  for (size_t i = 495; i < 500; ++i) filled [i] = true;
  EXPECT_EQ (PELA_AnimWantedSlot (500, 495, 17, isFilled), 0u);
  // Fewer frames than the window: never the same slot twice.
  std::vector<bool> three { true, true, true };
  EXPECT_EQ (PELA_AnimWantedSlot (3, 1, 17, [&] (size_t i) { return bool (three [i]); }), 3u);
}

namespace
{
  // Three frames of 100 ms, 200 ms and 300 ms.
  struct clip_s
  {
    std::vector<bool>     filled { true, true, true };
    std::vector<uint32_t> dur { 100000, 200000, 300000 };

    // Looks at the clock once at time now, in microseconds. The play state p belongs to the caller
    // and is moved on in place, so successive calls continue from each other.
    pela_anim_advance_s At (pela_anim_play_s& p, uint64_t now)
    {
      return PELA_AnimAdvance (p, filled.size (), now, [this] (size_t i) { return bool (filled [i]); },
                               [this] (size_t i) { return dur [i]; });
    }
  };
}

TEST (PelaAnimClock, AdvancesByDurationsWithoutCatchUp)
{
  clip_s clip;
  pela_anim_play_s p;
  pela_anim_advance_s r = clip.At (p, 1000);
  EXPECT_EQ (p.start_time, 1000u) << "timing starts at the first look that finds the frame";
  EXPECT_EQ (r.due, 101000u);

  r = clip.At (p, 100999);
  EXPECT_EQ (p.current, 0);
  EXPECT_FALSE (r.advanced);
  // The due time itself already counts as reached; one microsecond earlier, above, did not.
  r = clip.At (p, 101000);
  EXPECT_EQ (p.current, 1);
  EXPECT_EQ (p.start_time, 101000u) << "on time: the next frame starts when the last was due";
  EXPECT_EQ (r.due, 301000u);

  // 300 ms late (a stalled UI): one step, then due is now; frame 2 is not skipped.
  r = clip.At (p, 301000 + 300000);
  EXPECT_EQ (p.current, 2);
  // Had the start stayed at 301000, the 300 ms of frame 2 would be over at this very moment and it
  // would be passed by unseen.
  EXPECT_EQ (p.start_time, 601000u);
  EXPECT_EQ (r.due, 901000u);

  // Hours late: at most count frames, and due is now, not in the past.
  r = clip.At (p, 3600000000ull);
  EXPECT_LE (p.current, 2);
  EXPECT_GE (r.due, 3600000000ull);

  // An index beyond a shrunk count goes back to 0 and counts as an advance.
  pela_anim_play_s q;
  // Left over from a longer clip: slot 7 does not exist among three frames and must not be read.
  q.current = 7;
  r = clip.At (q, 5);
  EXPECT_TRUE (r.advanced);
  EXPECT_EQ (q.current, 0);
}

TEST (PelaAnimClock, WaitsForMissingFramesAndWakeTimes)
{
  clip_s clip;
  clip.filled [1] = false;
  pela_anim_play_s p;
  pela_anim_advance_s r = clip.At (p, 1000);
  EXPECT_TRUE (r.waiting);
  EXPECT_EQ (r.due, 101000u);
  r = clip.At (p, 150000);
  EXPECT_EQ (p.current, 0) << "never into an empty slot";
  EXPECT_TRUE (r.waiting);
  EXPECT_EQ (r.due, 250000u) << "asked again at least 100 ms ahead";
  // The start time stays while waiting, so frame 0 remains overdue and the switch happens at the
  // first look after slot 1 is filled.
  EXPECT_EQ (p.start_time, 1000u);

  clip.filled [1] = true;
  r = clip.At (p, 260000);
  EXPECT_EQ (p.current, 1);
  EXPECT_FALSE (r.waiting);

  // Wake times: ceil to whole ms, never 0, wrap-safe.
  struct case_s { uint32_t tick; uint64_t due, now; uint32_t wake; };
  const case_s cases [] = {
    { 1000, 5000, 5000, 1000 }, { 1000, 5001, 5000, 1001 }, { 1000, 6000, 5000, 1001 },
    { 1000, 4000, 5000, 1000 }, { 0, 4000, 5000, 1 }, { 0xFFFFFFFFu, 6000, 5000, 1 },
    { 0xFFFFFFFEu, 7000, 5000, 1 }, { 0xFFFFFF00u, 1000000, 0, 0xFFFFFF00u + 1000 },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (PELA_AnimWakeTime (c.tick, c.due, c.now), c.wake) << c.tick << " " << c.due << " " << c.now;
}

TEST (PelaAnimClock, PauseResumeAndStep)
{
  clip_s clip;
  pela_anim_play_s p;
  clip.At (p, 1000);
  clip.At (p, 101000);                    // frame 1 (200 ms) from 101 ms
  PELA_AnimPause (p, 151000);             // 50 ms into it
  EXPECT_EQ (p.paused_elapsed, 50000u);
  pela_anim_advance_s r = clip.At (p, 5151000);
  EXPECT_EQ (r.due, 0u) << "paused: no wake";
  EXPECT_EQ (p.current, 1);
  PELA_AnimResume (p, 5151000);
  // The start is put back by the 50 ms already shown, 5151000 - 50000, so the pause itself does
  // not count as showing time.
  EXPECT_EQ (p.start_time, 5101000u);
  r = clip.At (p, 5151000);
  EXPECT_EQ (r.due, 5301000u) << "the frame keeps its remaining 150 ms";
  PELA_AnimPause (p, 5200000);
  PELA_AnimPause (p, 5300000);            // a second pause changes nothing
  // The first pause came 99 ms after 5101000; had the second one been taken, this would be 199000.
  EXPECT_EQ (p.paused_elapsed, 99000u);

  pela_anim_play_s fresh;
  // A start time of 0 means that no frame was found yet, so there is nothing elapsed to store.
  PELA_AnimPause (fresh, 9);
  EXPECT_EQ (fresh.paused_elapsed, 0u);
  PELA_AnimResume (fresh, 99);
  EXPECT_EQ (fresh.start_time, 0u) << "an unstarted clock stays unstarted";

  // Steps wrap both ways and may be longer than the clip: 3 - 1000 in 7 frames is 3 - 6 + 7 = 4. A
  // plain % keeps the negative sign in C++, hence the added count. With no frames the answer is 0,
  // without a division.
  struct case_s { int64_t current; int n; size_t count; int64_t want; };
  const case_s steps [] = { { 0, -1, 500, 499 }, { 100, -40, 500, 60 }, { 499, 1, 500, 0 },
                            { 3, -1000, 7, 3 - 1000 % 7 + 7 }, { 2, 0, 3, 2 }, { 5, 1, 0, 0 } };
  for (const case_s& c : steps)
    EXPECT_EQ (PELA_AnimStepIndex (c.current, c.n, c.count), c.want) << c.current << " " << c.n;
}
