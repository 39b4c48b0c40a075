// APNG files written by other encoders (FFmpeg, APNG Assembler) composed by both frame
// compositors: 16-bit RGBA, 8- and 16-bit grey + alpha, 8-bit RGBA and palette + tRNS,
// with the encoders' own frame rectangles, "over" blends of half- and nearly transparent
// pixels, dispose to background and to previous, and a default image that is not a frame.
// The files and the frames they were made from: apng_fixture_frames.h.
#include <gtest/gtest.h>

#include "harness/apng_fixture_frames.h"
#include "utility/ov_image/ov_image_frames.h"

#include <fstream>
#include <iterator>

TEST (OvImageAPNGFixtures, EveryFrameOfOtherEncodersFilesThroughBothCompositors)
{
  for (const apng_fixture::fixture_s& f : apng_fixture::Fixtures ())
  {
    std::ifstream in (apng_fixture::Path (f).c_str (), std::ios::binary);
    const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
    ASSERT_FALSE (bytes.empty ()) << f.file;
    apng_info_s info;
    ASSERT_TRUE (_ParseAPNGFrames (bytes.data (), bytes.size (), info)) << f.file;
    ASSERT_EQ (info.width, apng_fixture::kWidth);
    ASSERT_EQ (info.height, apng_fixture::kHeight);
    const std::vector<apng_fixture::frame16_t> want = apng_fixture::Frames (f);

    size_t n8 = 0, n16 = 0;
    const int got8 = _DecodeAPNGFrames8 (info, [&] (const uint8_t* rgba, uint32_t us) {
      EXPECT_EQ (us, apng_fixture::kFrameUs);
      if (n8 < want.size ())
      {
        EXPECT_EQ (apng_fixture::Difference (rgba, want [n8]), "") << f.file << ", 8-bit, frame " << n8;
      }
      ++n8;
      return true;
    });
    const int got16 = _DecodeAPNGFrames16 (info, [&] (const uint16_t* rgba, uint32_t) {
      if (n16 < want.size ())
      {
        EXPECT_EQ (apng_fixture::Difference (rgba, want [n16]), "") << f.file << ", 16-bit, frame " << n16;
      }
      ++n16;
      return true;
    });
    EXPECT_EQ (got8, int (want.size ())) << f.file;
    EXPECT_EQ (got16, int (want.size ())) << f.file;
  }
}
