// APNG files written by other encoders (FFmpeg, APNG Assembler; see
// utility/ov_image/apng_fixture_frames.h) played by the viewer on a real device: the frame
// it shows when the image opens, every frame texture of the stream, and the canvases of
// the 16-bit compositor that HDR files take, each the frame the file was made from.
#include <gtest/gtest.h>

#include "viewer/decode/pela_decode_test_source.h"
#include "decode/pela_animated_image.h"
#include "decode/pela_animation.h"
#include "decode/pela_decode.h"
#include "shell/pela_workers.h"

#include "harness/apng_fixture_frames.h"
#include "utility/ov_utility/naro_process_state.h"

#include <d3d11.h>
#include <objbase.h>

#include <chrono>
#include <cmath>

namespace
{
  ID3D11Device*& s_apngDevice = pela_test::DecodeTestDevice ();

  class PelaAPNGFixtures : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      s_apngDevice = pela_test::MakeDecodeTestDevice ();
    }
    static void TearDownTestSuite (void)
    {
      if (s_apngDevice != nullptr)
        s_apngDevice->Release ();
      s_apngDevice = nullptr;
    }
    void SetUp (void) override
    {
      ASSERT_NE (s_apngDevice, nullptr) << "a Direct3D 11 device";
      PELA_SetDecodeSource (&pela_test::DecodeTestSource ());
    }
    void TearDown (void) override
    {
      EXPECT_TRUE (PELA_Workers_StopAndWait (5000));
      PELA_SetDecodeSource (nullptr);
      while (IUnknown* object = NARO_ResourcesToFree.pop ())
        object->Release ();
    }
  };

  // An 8-bit frame texture read back as its codes, compared with an expected frame.
  std::string TextureDifference (ID3D11ShaderResourceView* view, const apng_fixture::frame16_t& want)
  {
    uint32_t w = 0, h = 0;
    const std::vector<float> pixels = pela_test::ReadBackRGBA (s_apngDevice, view, w, h);
    if (w != apng_fixture::kWidth || h != apng_fixture::kHeight)
      return "a texture of " + std::to_string (w) + "x" + std::to_string (h);
    std::vector<uint8_t> codes;
    for (float v : pixels)
      codes.push_back (uint8_t (std::lround (v * 255.0f)));
    return apng_fixture::Difference (codes.data (), want);
  }
}

TEST_F (PelaAPNGFixtures, OtherEncodersFilesPlayEveryFrameAsMade)
{
  for (const apng_fixture::fixture_s& f : apng_fixture::Fixtures ())
  {
    const std::vector<apng_fixture::frame16_t> want = apng_fixture::Frames (f);
    image_s image;
    PELA_DecodeRequest request;
    request.path    = apng_fixture::Path (f);
    request.animate = true;
    std::vector<ImGuiToast> toasts;
    ASSERT_TRUE (PELA_Image_Decode (request, image, toasts, nullptr)) << f.file;
    ASSERT_TRUE (image.anim) << f.file;
    EXPECT_EQ (TextureDifference (image.srv, want [0]), "") << f.file << ", the frame shown on opening";
    {
      std::unique_lock<std::mutex> hold (image.anim->stream->lock);
      ASSERT_TRUE (image.anim->stream->cv.wait_for (hold, std::chrono::seconds (20),
                                                    [&] { return image.anim->stream->done; }))
        << f.file;
      ASSERT_EQ (image.anim->stream->frames.size (), want.size ()) << f.file;
      for (size_t n = 0; n < want.size (); ++n)
      {
        ASSERT_NE (image.anim->stream->frames [n], nullptr) << f.file << ", frame " << n;
        EXPECT_EQ (TextureDifference (image.anim->stream->frames [n], want [n]), "") << f.file << ", frame " << n;
      }
    }
    image.anim->Stop ();
    for (IUnknown* view : { static_cast<IUnknown*> (image.srv), static_cast<IUnknown*> (image.analysis_srv),
                            static_cast<IUnknown*> (image.analysis_uav) })
      if (view != nullptr)
        NARO_ResourcesToFree.push (view);
    image.reset ();

    // An HDR APNG's frames come from the 16-bit compositor, at the file's own depth.
    animated_image_s record;
    ASSERT_TRUE (_OpenAnimatedImage (apng_fixture::Path (f), record)) << f.file;
    record.hdr = true;
    size_t n = 0;
    const int delivered = record.Decode ([&] (const anim_frame_s& frame, uint32_t) {
      EXPECT_NE (frame.rgba16, nullptr);
      if (frame.rgba16 != nullptr && n < want.size ())
      {
        EXPECT_EQ (apng_fixture::Difference (frame.rgba16, want [n]), "") << f.file << ", 16-bit, frame " << n;
      }
      ++n;
      return true;
    });
    EXPECT_EQ (delivered, int (want.size ())) << f.file;
  }
}
