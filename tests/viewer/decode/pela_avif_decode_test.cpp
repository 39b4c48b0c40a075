// Decoder 8 and the AVIF readers over the real libavif beside the programs, on files the
// test encodes with that same library (every colour fact, depth and layout can be set
// there), plus damaged copies of them.
#include <gtest/gtest.h>

#include "decode/pela_avif.h"
#include "harness/viewer/pela_codec_fixtures.h"
#include "decode/pela_hdr_transfer.h"

#include "harness/harness.h"
#include "harness/log_capture.h"
#include "output/pela_codec_libraries.h"
#include "output/pela_codec_loader.h"
#include "output/pela_codecs.h"

#include "utility/ov_image/ov_image_half.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#if PELA_HAVE_AVIF_INTERFACE
namespace
{
  using namespace pela_codec_fixtures;

  // The outcome of one decode, kept whole so that a test can check the flag, the metadata, the
  // pixels and the toasts of the same call. The floats stay zero when the decode fails or yields
  // no image, so check ok before reading them.
  struct decoded_s
  {
    bool                     ok = false;
    image_s                  image;
    DirectX::ScratchImage    pixels;
    std::vector<ImGuiToast>  toasts;
    float                    first [4] = { };   // the first pixel as floats
  };

  // Decodes through the program's shared library object, then turns the first pixel into RGBA
  // floats whatever the texture format. Only that one pixel is read: a fault elsewhere in the
  // picture does not show in the value checks built on it.
  decoded_s Decode (const bytes_t& bytes)
  {
    decoded_s d;
    d.ok = _DecodeAVIFImage (bytes.data (), bytes.size (), d.image, d.pixels, d.toasts);
    if (d.ok && d.pixels.GetImageCount () != 0)
    {
      const DirectX::Image& img = *d.pixels.GetImage (0, 0, 0);
      const uint8_t* p = img.pixels;
      switch (img.format)
      {
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
          for (int k = 0; k < 4; ++k)
            d.first [k] = DirectX::ConvertHalfToFloat (reinterpret_cast<const uint16_t*> (p) [k]);
          break;
        case DXGI_FORMAT_R16G16B16A16_UNORM:
          for (int k = 0; k < 4; ++k)
            d.first [k] = reinterpret_cast<const uint16_t*> (p) [k] / 65535.0f;
          break;
        default:   // BGRA8
          // The bytes lie in the order blue, green, red, alpha, so red is byte 2. The sRGB curve
          // is not undone: the result is the coded signal, and a grey of 0.5 stored as 128 reads
          // as 0.502. In the BGRX format the fourth byte carries no alpha, so the fourth float
          // means nothing there.
          d.first [0] = p [2] / 255.0f, d.first [1] = p [1] / 255.0f, d.first [2] = p [0] / 255.0f, d.first [3] = p [3] / 255.0f;
          break;
      }
    }
    return d;
  }

  // Text, duration and kind have to match in one and the same toast; a right text with another
  // duration does not count. Further toasts in the list are ignored.
  bool HasToast (const std::vector<ImGuiToast>& toasts, const char* text, int32_t ms)
  {
    for (const ImGuiToast& t : toasts)
      if (std::string (t.content) == text && t.dismissMs == ms && t.kind == ImGuiToastType_Error)
        return true;
    return false;
  }

  class PelaAvifDecode : public testing::Test
  {
  protected:
    // The tests make their input with the same library that decodes it, so without it there is
    // neither a file nor a decoder to test.
    void SetUp (void) override
    {
      if (! isAVIFCodecAvailable ())
        OV_SKIP_WITHOUT_CODEC ("no libavif in this build");
    }
  };
}

TEST_F (PelaAvifDecode, OutputFormsToastsAndTransforms)
{
  // One encoded file and what its decode has to report. A null toast demands that no toast at all
  // was raised, while a null line only leaves the log unchecked.
  struct case_s
  {
    const char* name; avif_fixture_s f;
    DXGI_FORMAT format; int channels; bool hdr; bool wide;
    const char* toast; int32_t toastMs; const char* line;
    float expect;   // the first pixel's red, within 3 %, or < 0 for no check
  };
  avif_fixture_s srgb;                                                         // 8-bit sRGB
  avif_fixture_s alpha = srgb;         alpha.alpha = true; alpha.a = 0.5f;
  // Complete this fixture before the copies below are taken: hlg, cp22, twelve, limited, grey and
  // s422 start from it and change one field each, so a field set later would not reach them.
  avif_fixture_s pq;                   pq.depth = 10; pq.cp = 9; pq.tc = 16; pq.mc = 9;
  avif_fixture_s hlg = pq;             hlg.tc = 18;
  // Full P3 red lies outside sRGB, and its scRGB red is about 1.225. The table's 1.2 accepts 1.164
  // to 1.236, so a decode that clips to 1.0 or leaves out the primaries' matrix fails.
  avif_fixture_s p3;                   p3.depth = 10; p3.cp = 12; p3.tc = 13; p3.r = 1.0f; p3.g = 0.0f; p3.b = 0.0f;
  // Colour codes the decoder cannot use do not stop it: the rows for these fixtures expect a
  // successful decode plus a toast, shown for 10 seconds when the code is unspecified and for 15
  // when it is unsupported.
  avif_fixture_s unspecified;          unspecified.cp = 2;
  avif_fixture_s tc2;                  tc2.tc = 2;
  avif_fixture_s cp22 = pq;            cp22.cp = 22;
  avif_fixture_s twelve = pq;          twelve.depth = 12;
  // Limited range puts a signal of 0.5 at 10-bit code 502. Read as full range that would be 0.491,
  // about 9 % darker after the PQ curve, which is well outside the 3 % margin.
  avif_fixture_s limited = pq;         limited.full = false;
  // A grey has neutral chroma, so this layout and 4:2:2 must give the same value as 4:4:4. For the
  // same reason these rows say nothing about how chroma samples are placed or interpolated.
  avif_fixture_s grey = pq;            grey.layout = AVIF_PIXEL_FORMAT_YUV400;
  avif_fixture_s s422 = pq;            s422.layout = AVIF_PIXEL_FORMAT_YUV422;
  // PQ 0.5 is 92.25 nits: 1.153 in scRGB for a grey (the BT.2020 rows sum to 1).
  const float pqHalf = _PQToLinear (0.5f) * 125.0f;
  // HLG 0.5 on a 1,000-nit display: scene 1/12, times 0.1 x (1/12)^0.2, x 125.
  const float hlgHalf = float (1.0 / 12.0 * 0.1 * std::pow (1.0 / 12.0, 0.2) * 125.0);
  // A grey keeps its value under any primaries whose matrix rows sum to 1. The cp 22 row therefore
  // proves the toast and the PQ curve, but not which primaries stood in for the unsupported ones.
  const case_s cases [] = {
    { "8-bit sRGB",     srgb,   DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 3, false, false, nullptr, 0, nullptr, 0.5f },
    { "with alpha",     alpha,  DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, false, false, nullptr, 0, nullptr, 0.5f },
    { "10-bit PQ 9/16", pq,     DXGI_FORMAT_R16G16B16A16_FLOAT,  3, true,  false, nullptr, 0, nullptr, pqHalf },
    { "10-bit HLG 9/18", hlg,   DXGI_FORMAT_R16G16B16A16_FLOAT,  3, true,  false, nullptr, 0,
      "HLG AVIF image: decoded as for a 1,000-nit display", hlgHalf },
    { "10-bit P3 sRGB curve", p3, DXGI_FORMAT_R16G16B16A16_FLOAT, 3, false, true, nullptr, 0,
      "-bpc AVIF image's colors", 1.2f },
    { "8-bit 2/13",     unspecified, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 3, false, false,
      "Unspecified AVIF Color Primaries: 2", 10000, nullptr, 0.5f },
    { "tc 2",           tc2,    DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 3, false, false,
      "Unspecified AVIF Transfer Characteristics: 2", 10000, nullptr, -1.0f },
    { "cp 22 HDR",      cp22,   DXGI_FORMAT_R16G16B16A16_FLOAT,  3, true,  false,
      "Unsupported AVIF Color Primaries: 22", 15000, nullptr, pqHalf },
    { "12-bit PQ",      twelve, DXGI_FORMAT_R16G16B16A16_FLOAT,  3, true,  false, nullptr, 0, nullptr, pqHalf },
    { "limited range",  limited, DXGI_FORMAT_R16G16B16A16_FLOAT, 3, true,  false, nullptr, 0, nullptr, pqHalf },
    { "4:0:0",          grey,   DXGI_FORMAT_R16G16B16A16_FLOAT,  3, true,  false, nullptr, 0, nullptr, pqHalf },
    { "4:2:2",          s422,   DXGI_FORMAT_R16G16B16A16_FLOAT,  3, true,  false, nullptr, 0, nullptr, pqHalf },
  };
  for (const case_s& c : cases)
  {
    const bytes_t bytes = EncodeAVIF (c.f);
    ASSERT_FALSE (bytes.empty ()) << c.name;
    // Opened after the encoding and anew for each case, so a line found in it was written by this
    // decode and not by an earlier one.
    ovtest::LogCapture log;
    decoded_s d = Decode (bytes);
    ASSERT_TRUE (d.ok) << c.name;
    EXPECT_EQ (d.pixels.GetMetadata ().format, c.format) << c.name;
    EXPECT_EQ (d.image.channels, c.channels) << c.name;
    // This is the depth of the file and not of the texture: a 10-bit image reports 10 although its
    // pixels are 16-bit floats.
    EXPECT_EQ (d.image.bits_per_channel, c.f.depth) << c.name;
    EXPECT_EQ (d.image.is_hdr, c.hdr) << c.name;
    EXPECT_EQ (d.image.light.hdr_pixels, c.hdr) << c.name;
    EXPECT_EQ (d.image.wide_gamut, c.wide) << c.name;
    EXPECT_EQ (d.image.width, float (c.f.width)) << c.name;
    EXPECT_STREQ (d.image.color_source.container, "AVIF") << c.name;
    if (c.toast != nullptr)
    {
      EXPECT_TRUE (HasToast (d.toasts, c.toast, c.toastMs)) << c.name;
    }
    else
    {
      EXPECT_TRUE (d.toasts.empty ()) << c.name;
    }
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line)) << c.name;
    }
    if (c.expect >= 0.0f)
    {
      // The margin is 3 %, but at least 0.01, which takes over for expected values below one
      // third. For the HLG grey, about 0.634, it comes to 0.019.
      EXPECT_NEAR (d.first [0], c.expect, std::max (0.03f * c.expect, 0.01f)) << c.name;
    }
    if (c.f.alpha)
    {
      // Alpha is linear coverage and goes through no transfer curve, so the 0.5 that was encoded
      // has to come back as 0.5, give or take one 8-bit step.
      EXPECT_NEAR (d.first [3], 0.5f, 0.01f) << c.name;
    }
  }
}

TEST_F (PelaAvifDecode, HLGStillsWeighTheirLightByTheirPrimaries)
{
  // The OOTF's gain, 0.1 x Ys^0.2, follows the luminance coefficients of the primaries: a
  // colour whose luminance differs under them shows which were taken.
  const PELA_LuminanceWeights_s bt2020 = { 0.2627f, 0.678f, 0.0593f };
  struct case_s { const char* name; int cp; PELA_LuminanceWeights_s luma; float signal [3]; };
  // The signals are picked to make the weights matter. Blue at 0.9 is 0.582 in linear light, and
  // its weight is 0.0866 in BT.601 against 0.0593 in BT.2020, so the luminance is about 0.051
  // against 0.035 and the gain differs by some 7 %. In XYZ the second channel alone carries the
  // luminance.
  const case_s cases [] = {
    { "BT.601",  6,  { 0.2124f, 0.7011f, 0.0866f }, { 0.05f, 0.05f, 0.9f } },
    { "XYZ",     10, { 0.0f,    1.0f,    0.0f    }, { 0.9f,  0.3f,  0.9f } },
    { "BT.2020", 9,  bt2020,                        { 0.05f, 0.05f, 0.9f } },
  };
  for (const case_s& c : cases)
  {
    avif_fixture_s f;
    f.depth = 10; f.cp = c.cp; f.tc = 18;
    f.r = c.signal [0]; f.g = c.signal [1]; f.b = c.signal [2];
    const bytes_t bytes = EncodeAVIF (f);
    ASSERT_FALSE (bytes.empty ()) << c.name;
    const decoded_s d = Decode (bytes);
    ASSERT_TRUE (d.ok) << c.name;
    ASSERT_TRUE (d.image.is_hdr) << c.name;

    float matrix [3][3];
    // The expected value uses the program's own matrix and HLG curve. A mistake in either would
    // cancel out here, so this test judges the luminance weights and the gain only.
    _GetToScRGBMatrix (uint8_t (c.cp), matrix);
    float v [3];
    for (int k = 0; k < 3; ++k)
      v [k] = _HLGToLinear (c.signal [k]);
    // The light one channel should have under the weights w: luminance from the linear channels,
    // the gain from that luminance, then one row of the matrix. No factor of 125 is applied as in
    // hlgHalf above, because the matrix already holds it.
    const auto expected = [&] (const PELA_LuminanceWeights_s& w, int k) {
      const float ys   = w.r * v [0] + w.g * v [1] + w.b * v [2];
      const float gain = 0.1f * std::pow (ys, 0.2f);
      return (matrix [k][0] * v [0] + matrix [k][1] * v [1] + matrix [k][2] * v [2]) * gain;
    };
    const int k = 2;   // blue: the brightest channel of every case
    // The BT.2020 row is compared with itself and would differ by nothing. For the others, a gap
    // above 5 % against the 2 % tolerance below means that a decode using the wrong weights cannot
    // pass.
    if (c.cp != 9)
    {
      ASSERT_GT (std::fabs (expected (c.luma, k) - expected (bt2020, k)), 0.05f * expected (c.luma, k))
        << c.name << ": the case tells the coefficients apart";
    }
    EXPECT_NEAR (d.first [k], expected (c.luma, k), 0.02f * expected (c.luma, k)) << c.name;
  }
}

TEST_F (PelaAvifDecode, SequenceInfoAndCPUFrameConversion)
{
  // A saturated colour in 4:2:0, unlike the greys above, so that the matrix, the chroma scaling
  // and the upsampling all take part in the comparison further down.
  avif_fixture_s seq;
  seq.frames = 2, seq.depth = 10, seq.cp = 9, seq.tc = 16, seq.mc = 9, seq.layout = AVIF_PIXEL_FORMAT_YUV420;
  seq.r = 0.7f, seq.g = 0.4f, seq.b = 0.2f;
  const bytes_t bytes = EncodeAVIF (seq);
  ASSERT_FALSE (bytes.empty ());
  EXPECT_TRUE (_IsAVIFSequence (bytes.data (), bytes.size ()));
  // The same test on the start of a file; a still is no sequence, a missing file neither.
  ovtest::TempDir dir (L"pela_avif_sequence");
  const bytes_t still = EncodeAVIF (avif_fixture_s ());
  // Binary mode keeps Windows from widening each 0x0A byte to two. The stream is a temporary that
  // closes at the end of the statement, so the file is complete before it is read back.
  std::ofstream ((dir / L"seq.avif").c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
  std::ofstream ((dir / L"still.avif").c_str (), std::ios::binary).write (reinterpret_cast<const char*> (still.data ()), std::streamsize (still.size ()));
  EXPECT_TRUE (_IsAnimatedAVIF (dir / L"seq.avif"));
  EXPECT_FALSE (_IsAnimatedAVIF (dir / L"still.avif"));
  EXPECT_FALSE (_IsAnimatedAVIF (dir / L"missing.avif"));

  uint32_t w = 0, h = 0, frames = 0, depth = 0;
  color_source_s colors;
  ASSERT_TRUE (_GetAVIFInfo (bytes.data (), bytes.size (), w, h, frames, colors, depth));
  EXPECT_EQ (frames, 2u);
  EXPECT_EQ (w, seq.width);
  EXPECT_EQ (h, seq.height);
  EXPECT_EQ (depth, 10u);
  EXPECT_TRUE (colors.cicp_present);
  EXPECT_EQ (colors.cicp_primaries, 9);
  EXPECT_EQ (colors.cicp_transfer, 16);

  // The CPU conversion against libavif's own YUV to RGB followed by the PQ transfer.
  avifDecoder* decoder = _OpenAVIF (bytes.data (), bytes.size ());
  ASSERT_NE (decoder, nullptr);
  // The decoder owns the image and fills it only when asked for a frame. Both conversions below
  // read that image, so they have to finish before the decoder is destroyed.
  ASSERT_TRUE (PELA_AVIF_NextImage (decoder));
  DirectX::ScratchImage ours;
  ASSERT_TRUE (_AVIFFrameToScRGB (*decoder->image, 9, false, ours));

  PELA_AVIFCodec& avif = PELA_AVIF_Library ();
  avifRGBImage rgb;
  std::memset (&rgb, 0, sizeof (rgb));
  // The function comes from the loaded library by its index. Inside decltype the header's
  // declaration only supplies the type, so the test needs no link-time import of libavif.
  avif.Get<decltype (&avifRGBImageSetDefaults)> (PELA_avifRGBImageSetDefaults) (&rgb, decoder->image);
  // Depth and format decide the row size, so they have to be set before the pixels are allocated.
  // Sixteen bits keep the rounding of libavif's side far below the tolerance.
  rgb.depth = 16, rgb.format = AVIF_RGB_FORMAT_RGBA, rgb.chromaUpsampling = AVIF_CHROMA_UPSAMPLING_BILINEAR;
  ASSERT_EQ (avif.Get<decltype (&avifRGBImageAllocatePixels)> (PELA_avifRGBImageAllocatePixels) (&rgb), AVIF_RESULT_OK);
  ASSERT_EQ (avif.Get<decltype (&avifImageYUVToRGB)> (PELA_avifImageYUVToRGB) (decoder->image, &rgb), AVIF_RESULT_OK);
  // This image only borrows the pixels libavif allocated. The converted copy owns its own memory,
  // but rgb must not be freed before the conversion has read it.
  DirectX::Image theirsIn = { rgb.width, rgb.height, DXGI_FORMAT_R16G16B16A16_UNORM, rgb.rowBytes, size_t (rgb.rowBytes) * rgb.height, rgb.pixels };
  DirectX::ScratchImage theirs;
  ASSERT_TRUE (_HDRToScRGB (theirsIn, 9, false, theirs));
  double worst = 0;
  const DirectX::Image& a = *ours.GetImage (0, 0, 0);
  const DirectX::Image& b = *theirs.GetImage (0, 0, 0);
  // x counts channels and not pixels, four to each pixel. Every row is reached through its own
  // image's pitch, since the two may pad their rows differently.
  for (size_t y = 0; y < a.height; ++y)
    for (size_t x = 0; x < a.width * 4; ++x)
    {
      const float va = DirectX::ConvertHalfToFloat (reinterpret_cast<const uint16_t*> (a.pixels + y * a.rowPitch) [x]);
      const float vb = DirectX::ConvertHalfToFloat (reinterpret_cast<const uint16_t*> (b.pixels + y * b.rowPitch) [x]);
      // A difference of 0.02 counts as 0.0005 at a value of 40 and passes, but counts in full at a
      // value of 0.5 and fails. The floor of 1.0 keeps values near zero from blowing up the ratio.
      worst = std::max (worst, double (std::fabs (va - vb)) / std::max (1.0, double (std::fabs (vb))));
    }
  EXPECT_LT (worst, 1e-3) << "relative to the value (absolute below 1.0)";
  // The library allocated these pixels, so the library has to free them.
  avif.Get<decltype (&avifRGBImageFreePixels)> (PELA_avifRGBImageFreePixels) (&rgb);
  PELA_AVIF_DestroyDecoder (decoder);
}

TEST_F (PelaAvifDecode, DamagedFilesFailAndTheNextDecodeWorks)
{
  avif_fixture_s pq;
  pq.depth = 10, pq.cp = 9, pq.tc = 16, pq.mc = 9, pq.width = 64, pq.height = 48;
  const bytes_t good = EncodeAVIF (pq);
  ASSERT_GT (good.size (), 100u);

  bytes_t half (good.begin (), good.begin () + good.size () / 2);
  bytes_t forty (good.begin (), good.begin () + 40);
  bytes_t flipped = good;
  // Starting at 16 leaves the box size, "ftyp", the major brand and the minor version intact, so
  // the file still opens like an AVIF. From there every seventh byte changes, up to 4,096; the XOR
  // value is not zero, so no chosen byte keeps its old value.
  for (size_t i = 16; i < std::min<size_t> (flipped.size (), 4096); i += 7)
    flipped [i] ^= 0x5A;
  struct case_s { const char* name; const bytes_t* bytes; };
  const case_s cases [] = { { "half", &half }, { "40 bytes", &forty }, { "flipped bytes", &flipped } };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    decoded_s d = Decode (*c.bytes);
    EXPECT_FALSE (d.ok) << c.name;
    EXPECT_TRUE (log.has ("libavif could not read ") || log.has ("could not convert") ||
                 log.has ("Could not")) << c.name;
    // The library object is shared by all decodes, so an intact file is decoded after each damaged
    // one to show that the failure left nothing behind in it.
    EXPECT_TRUE (Decode (good).ok) << "after " << c.name;
  }
  uint32_t w, h, frames, depth;
  color_source_s colors;
  EXPECT_FALSE (_GetAVIFInfo (forty.data (), forty.size (), w, h, frames, colors, depth));
  EXPECT_EQ (_OpenAVIF (forty.data (), forty.size ()), nullptr);
}

// Not a fixture test: it needs no working library, so it also runs where the tests above are
// skipped.
TEST (PelaAvifDecodeLibrary, UnusableLibraryIsAFailureLine)
{
  // A library object over a folder with nothing in it and no download: unusable.
  ovtest::TempDir dir (L"pela_avif_unusable");
  PELA_CodecEnvironment_s env;
  env.orvanePath = env.documents = env.programFolder = dir.path ();
  env.origin = L"http://127.0.0.1:9";
  // A codec object of its own, handed to the With variants, so that the failed load does not touch
  // the shared library object the other tests use.
  PELA_AVIFCodec avif;
  ovtest::LogCapture log;
  image_s image;
  DirectX::ScratchImage out;
  std::vector<ImGuiToast> toasts;
  const uint8_t bytes [16] = { 0, 0, 0, 16, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f' };
  EXPECT_FALSE (_DecodeAVIFImageWith (avif, env, bytes, sizeof (bytes), image, out, toasts));
  EXPECT_TRUE (log.has ("Unworkable libavif DLL present, will attempt to re-download the next time an AVIF image is decoded."));
  // The second call meets an object already found unusable and has to answer null as well, so a
  // caller gets no decoder to destroy.
  EXPECT_EQ (_OpenAVIFWith (avif, env, bytes, sizeof (bytes)), nullptr);
}
#endif
