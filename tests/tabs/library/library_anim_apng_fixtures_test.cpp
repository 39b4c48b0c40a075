// APNG covers written by other encoders (FFmpeg, APNG Assembler; see
// utility/ov_image/apng_fixture_frames.h) opened and decoded as the library's animated
// covers are: every canvas is the frame the file was made from.
#include <gtest/gtest.h>

#include "tabs/library/library_anim_textures.h"
#include "harness/apng_fixture_frames.h"

TEST (LibraryAnimAPNGFixtures, OtherEncodersCoversDecodeEveryFrameAsMade)
{
  for (const apng_fixture::fixture_s& f : apng_fixture::Fixtures ())
  {
    const std::vector<apng_fixture::frame16_t> want = apng_fixture::Frames (f);
    animated_image_file_s file;
    ASSERT_TRUE (_OpenAnimatedImage (apng_fixture::Path (f), file)) << f.file;
    EXPECT_EQ (file.frameCount, want.size ()) << f.file;
    size_t n = 0;
    const int delivered = _DecodeAnimatedFrames (file, [&] (const uint8_t* rgba, uint32_t us) {
      EXPECT_EQ (us, apng_fixture::kFrameUs);
      if (n < want.size ())
      {
        EXPECT_EQ (apng_fixture::Difference (rgba, want [n]), "") << f.file << ", frame " << n;
      }
      ++n;
      return true;
    });
    EXPECT_EQ (delivered, int (want.size ())) << f.file;
  }
}
