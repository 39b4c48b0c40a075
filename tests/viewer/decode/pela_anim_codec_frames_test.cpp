// The JPEG XL and AVIF frame loops of animated images over scripted readers: the JPEG XL
// own-colours retry after the library fails on a frame in scRGB, and an AVIF sequence
// whose frames change size, with its durations from seconds.
#include <gtest/gtest.h>

#include "decode/pela_anim_rules.h"
#include "decode/pela_animated_image.h"

#include "harness/log_capture.h"

#include "utility/ov_image/ov_image_core.h"

#include <cstring>
#include <string>
#include <vector>

#if PELA_HAVE_AVIF_INTERFACE
#include <avif/avif.h>
#endif

TEST (PelaAnimCodecFrames, AVIFDurationsAreRoundedAndClamped)
{
  // Each row pairs seconds with the microseconds expected. 1/30 s is 33333.3 us and gives 33333,
  // 1.5 us goes up to 2, and 0.4 us would round to 0, so it is lifted to 1. The upper bound is
  // 4294967295, the largest uint32_t, so 5000 s has to stop there instead of wrapping.
  struct case_s { const char* why; double seconds; uint32_t us; };
  const case_s cases [] = {
    { "a tenth of a second",        0.1,           100000 },
    { "a 30 fps frame",             1.0 / 30.0,    33333 },
    { "rounded up at a half",       0.0000015,     2 },
    { "zero: at least 1",           0.0,           1 },
    { "below a half: at least 1",   0.0000004,     1 },
    { "negative: at least 1",       -2.0,          1 },
    { "just fits 32 bits",          4294.967295,   4294967295u },
    { "beyond 32 bits",             5000.0,        4294967295u },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (PELA_AnimAVIFDuration (c.seconds), c.us) << c.why;
}

namespace
{
  // A scripted JPEG XL reader of `frames` frames: asked for scRGB it fails at frame
  // failAt (1-based; 0 never), in its own colours it never fails.  Each run is recorded.
  struct jxl_script_s
  {
    int frames = 8;
    int failAt = 0;
    struct run_s { bool scrgb; int skip; };
    std::vector<run_s> runs;

    // Returns how many frames were gone through, counting skipped ones and the one whose callback
    // said no, or -1 when there was none. A failure at frame 5 leaves index at 4, so the run
    // returns 4 with error set; without a failure error is not written.
    int Run (const std::function<bool (const DirectX::Image&, uint32_t, bool, bool)>& callback, bool scrgb, int skip,
             bool& error)
    {
      runs.push_back ({ scrgb, skip });
      DirectX::Image image = { };
      image.width = image.height = 1;
      // The pixel format is how a test tells the two kinds of run apart: half floats for scRGB,
      // full floats for the image's own colours.
      image.format = scrgb ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R32G32B32A32_FLOAT;
      int index = 0;
      for (; index < frames; ++index)
      {
        // Checked before the callback, so the failing frame is not delivered and not counted.
        if (scrgb && index + 1 == failAt)
        {
          error = true;
          break;
        }
        // Frames below skip still count but are not delivered. The duration encodes the frame:
        // index 4 gives 5000 us, which the recorder divides back to 5.
        if (index >= skip && ! callback (image, 1000u * uint32_t (index + 1), scrgb, false))
        {
          ++index;
          break;
        }
      }
      return index > 0 ? index : -1;
    }
  };
}

// The first run delivers frames 1 to 4 and fails at 5. The second starts over in the image's own
// colours and skips those 4, so the caller sees each of the 8 frames once and in order.
TEST (PelaAnimCodecFrames, JXLFailingInScRGBGoesOnInItsOwnColoursForGood)
{
  ovtest::LogCapture log;
  jxl_script_s script;
  script.failAt = 5;
  // Passed by reference and kept between passes: the failure sets it, and the second pass below
  // reads it to leave out the scRGB run.
  bool own = false;
  const auto frames = [&script] (const auto& cb, bool scrgb, int skip, bool& error) { return script.Run (cb, scrgb, skip, error); };

  // Each frame delivered: its duration (the frame's number in ms) and whether it is scRGB.
  std::vector<std::pair<uint32_t, bool>> got;
  const anim_frame_callback record = [&got] (const anim_frame_s& f, uint32_t us) {
    got.push_back ({ us / 1000, f.image->format == DXGI_FORMAT_R16G16B16A16_FLOAT });
    return true;
  };
  // The result is 8 and not 4 + 8, because the second run counts the frames it skips.
  EXPECT_EQ (_DecodeJXLAnimation (frames, own, record), 8);
  const std::vector<std::pair<uint32_t, bool>> firstPass = {
    { 1, true }, { 2, true }, { 3, true }, { 4, true }, { 5, false }, { 6, false }, { 7, false }, { 8, false } };
  EXPECT_EQ (got, firstPass);
  EXPECT_TRUE (own);
  EXPECT_TRUE (log.has ("libjxl could not decode frame 5 of the animated JPEG XL image as scRGB: decoding it in its own colors instead"));
  ASSERT_EQ (script.runs.size (), 2u);
  EXPECT_EQ (script.runs [1].skip, 4) << "the four scRGB frames are decoded again but not delivered";

  // Every later pass is in the image's own colours from the start.
  got.clear ();
  script.runs.clear ();
  EXPECT_EQ (_DecodeJXLAnimation (frames, own, record), 8);
  ASSERT_EQ (script.runs.size (), 1u);
  EXPECT_FALSE (script.runs [0].scrgb);
  EXPECT_EQ (got.size (), 8u);
  EXPECT_FALSE (got [0].second);
}

TEST (PelaAnimCodecFrames, JXLWithoutAnyScRGBFrameOrWithAStopIsNotRetried)
{
  // A stopAfter of 0 never stops, since delivered is already 1 at the first comparison; with 3 the
  // third callback returns false. A failure at frame 1 returns -1 without a second run and leaves
  // own false.
  struct case_s { const char* why; int failAt; int stopAfter; int result; size_t runs; bool own; };
  const case_s cases [] = {
    { "the first frame fails: nothing to go on from", 1, 0, -1, 1, false },
    { "the caller stops at frame 3",                  0, 3,  3, 1, false },
    { "no failure",                                   0, 0,  8, 1, false },
  };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    jxl_script_s script;
    script.failAt = c.failAt;
    bool own = false;
    int  delivered = 0;
    const int n = _DecodeJXLAnimation (
      [&script] (const auto& cb, bool scrgb, int skip, bool& error) { return script.Run (cb, scrgb, skip, error); }, own,
      [&] (const anim_frame_s&, uint32_t) { return ++delivered != c.stopAfter; });
    EXPECT_EQ (n, c.result) << c.why;
    EXPECT_EQ (script.runs.size (), c.runs) << c.why;
    EXPECT_EQ (own, c.own) << c.why;
    EXPECT_FALSE (log.has ("in its own colors instead")) << c.why;
  }
}

#if PELA_HAVE_AVIF_INTERFACE
namespace
{
  // A decoder whose frames have the given sizes and durations (seconds).
  struct avif_script_s
  {
    struct frame_s { uint32_t w, h; double seconds; };
    std::vector<frame_s>   frames;
    // One image for each frame and a last one for the parsed size. The member frames is declared
    // first, so it is already filled when its size is read for this vector.
    std::vector<avifImage> images;
    avifDecoder            decoder;
    size_t                 next = 0;

    explicit avif_script_s (std::vector<frame_s> f) : frames (std::move (f)), images (frames.size () + 1)
    {
      std::memset (&decoder, 0, sizeof (decoder));
      for (avifImage& image : images)
        std::memset (&image, 0, sizeof (image));
      // After parsing, the decoder's image has the first frame's size.
      images.back ().width  = frames.empty () ? 0 : frames [0].w;
      images.back ().height = frames.empty () ? 0 : frames [0].h;
      // The decoder points into images, so that vector must not be resized, nor this object
      // copied, while the decoder is in use.
      decoder.image = &images.back ();
    }
    bool Next (avifDecoder* d)
    {
      if (next >= frames.size ())
        return false;
      images [next].width  = frames [next].w;
      images [next].height = frames [next].h;
      d->image = &images [next];
      d->imageTiming.duration = frames [next].seconds;
      ++next;
      return true;
    }
  };
}

TEST (PelaAnimCodecFrames, AVIFSequenceEndsAtTheFirstFrameOfAnotherSize)
{
  // The result counts the frames delivered before the size changes: with 4x4, 4x4, 8x4, 4x4 it is
  // 2, and the last 4x4 frame is not reached. When not even one frame was delivered it is -1.
  struct case_s { const char* why; std::vector<avif_script_s::frame_s> frames; int result; std::vector<uint32_t> durations; };
  const case_s cases [] = {
    { "every frame of one size",  { { 4, 4, 0.1 }, { 4, 4, 0.25 }, { 4, 4, 1.0 / 30 } }, 3, { 100000, 250000, 33333 } },
    { "the third frame grows",    { { 4, 4, 0.1 }, { 4, 4, 0.1 }, { 8, 4, 0.1 }, { 4, 4, 0.1 } }, 2, { 100000, 100000 } },
    { "the first frame differs",  { { 4, 4, 0.1 } }, -1, { } },
    { "no frame at all",          { }, -1, { } },
  };
  for (const case_s& c : cases)
  {
    avif_script_s script (c.frames);
    // This row is found by its text, so renaming it would drop the mismatch and its single 4x4
    // frame would play. The width is changed after construction because the constructor copies the
    // first frame's size.
    if (std::string (c.why) == "the first frame differs")
      script.decoder.image->width = 2;   // the parsed image says another size
    std::vector<uint32_t> durations;
    const int n = _DecodeAVIFSequence (&script.decoder, [&script] (avifDecoder* d) { return script.Next (d); },
                                       [&] (const anim_frame_s& f, uint32_t us) {
                                         // AVIF frames arrive as the library's image, through
                                         // avif, and not as finished RGBA rows.
                                         EXPECT_NE (f.avif, nullptr);
                                         durations.push_back (us);
                                         return true;
                                       });
    EXPECT_EQ (n, c.result) << c.why;
    EXPECT_EQ (durations, c.durations) << c.why;
  }
  EXPECT_EQ (_DecodeAVIFSequence (nullptr, [] (avifDecoder*) { return false; }, [] (const anim_frame_s&, uint32_t) { return true; }), -1);
}
#endif
