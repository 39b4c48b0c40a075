// Frame readers of animated images over hand-built GIF and WebP bytes, and the still
// WebP decoder.
#include <gtest/gtest.h>

#include "utility/ov_image/ov_image_frames.h"
#include "utility/ov_image/ov_image_webp.h"
#include "harness/pela_image_test_bytes.h"

using namespace pela_test;

// Feeds small GIF and WebP files built in memory to the readers and checks the counts, sizes,
// pixels and durations they report. The info readers return success and fill their outputs by
// reference, while the WebP frame decoder returns a number and passes pixels to a callback. The
// tests share no state with one another.
TEST (OvImageFrames, BigEndianHelpers)
{
  uint8_t b [4];
  // Byte order is what matters here: the high byte 0xAE must land in b [0] and the low byte 0x82
  // in b [3].
  _WriteBE32 (b, 0xAE426082u);
  EXPECT_EQ (b [0], 0xAE); EXPECT_EQ (b [3], 0x82);
  EXPECT_EQ (_ReadBE32 (b), 0xAE426082u);
}

TEST (OvImageFrames, GIFInfo)
{
  struct case_s { const char* why; bytes_t gif; uint32_t max; bool ok; uint32_t frames; };
  bytes_t cut = Gif (4, 3, 2);
  cut.resize (cut.size () - 3);  // second image's sub-blocks run past the end
  const case_s cases [] = {
    { "no frame",                Gif (4, 3, 0),       10, true,  0 },
    { "one frame",               Gif (4, 3, 1),       10, true,  1 },
    { "two frames, local table", Gif (4, 3, 2, true), 10, true,  2 },
    { "count stops at max",      Gif (4, 3, 5),       2,  true,  2 },
    { "cut inside a frame",      cut,                 10, true,  1 },
    { "0x0 screen",              Gif (0, 0, 3),       10, false, 3 },
  };
  for (const case_s& c : cases)
  {
    // n starts at 99 so that a count left unwritten shows up. The 0x0 row expects 3 frames
    // although the call returns false.
    uint32_t w = 0, h = 0, n = 99;
    EXPECT_EQ (_GetGIFInfo (c.gif.data (), c.gif.size (), w, h, n, c.max), c.ok) << c.why;
    EXPECT_EQ (n, c.frames) << c.why;
  }
  uint32_t w = 0, h = 0, n = 0;
  const bytes_t gif = Gif (4, 3, 1);
  EXPECT_TRUE (_GetGIFInfo (gif.data (), gif.size (), w, h, n, 2));
  EXPECT_EQ (w, 4u); EXPECT_EQ (h, 3u);
  // 12 bytes is one short of the 13 that a GIF's signature and screen descriptor take.
  EXPECT_FALSE (_GetGIFInfo (gif.data (), 12, w, h, n, 2));
}

TEST (OvImageFrames, DecodeWebPStill)
{
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  const bytes_t still = StillWebP (3, 2, 0x10203040u);
  ASSERT_TRUE (_DecodeWebPStill (still.data (), still.size (), w, h, px));
  EXPECT_EQ (w, 3u); EXPECT_EQ (h, 2u);
  ASSERT_EQ (px.size (), 3u * 2 * 4);
  // Channels run R, G, B, A from the high byte of 0x10203040 down, and colour is not multiplied by
  // alpha: at alpha 0x40, 0x10 would shrink to about 4.
  EXPECT_EQ (px [0], 0x10); EXPECT_EQ (px [1], 0x20); EXPECT_EQ (px [2], 0x30); EXPECT_EQ (px [3], 0x40);

  // An animated file gives its first frame at canvas size: a 2x2 red square on a 4x4 canvas.
  const bytes_t anim = AnimatedWebP (4, 4, { { 2, 0xFF0000FFu }, { 4, 0x00FF00FFu } });
  uint32_t cw = 0, ch = 0, frames = 0;
  ASSERT_TRUE (_GetAnimatedWebPInfo (anim.data (), anim.size (), cw, ch, frames));
  EXPECT_EQ (frames, 2u);
  ASSERT_TRUE (_DecodeWebPStill (anim.data (), anim.size (), w, h, px));
  EXPECT_EQ (w, 4u); EXPECT_EQ (h, 4u);
  ASSERT_EQ (px.size (), 4u * 4 * 4);
  EXPECT_EQ (px [0], 0xFF); EXPECT_EQ (px [1], 0); EXPECT_EQ (px [3], 0xFF);
  // Row 3, column 3 starts at byte 60. Green at 61 would be 0xFF if the second, full-canvas frame
  // had been drawn; alpha at 63 shows that the uncovered canvas stays transparent.
  const size_t outside = (3 * 4 + 3) * 4;                       // bottom-right, not drawn yet
  EXPECT_EQ (px [outside + 1], 0); EXPECT_EQ (px [outside + 3], 0);

  // Every frame is handed on with its duration in microseconds.
  std::vector<uint32_t> durations;
  EXPECT_EQ (_DecodeWebPFrames (anim.data (), anim.size (), [&] (const uint8_t*, uint32_t d) {
    durations.push_back (d);
    return true;
  }), 2);
  EXPECT_EQ (durations, (std::vector<uint32_t> { 50000, 50000 }));

  struct bad_s { const char* why; bytes_t bytes; };
  const bad_s bad [] = {
    { "too short",   { 'R', 'I', 'F', 'F' } },
    { "not WebP",    Png ({ }) },
    { "header only", Riff ({ }) },
  };
  for (const bad_s& b : bad)
    EXPECT_FALSE (_DecodeWebPStill (b.bytes.data (), b.bytes.size (), w, h, px)) << b.why;
  // Failure is -1, distinct from the frame count of 2 returned above.
  EXPECT_EQ (_DecodeWebPFrames (still.data (), 5, [] (const uint8_t*, uint32_t) { return true; }), -1);
}
