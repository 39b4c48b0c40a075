// The AVIF and JPEG XL writers: their pixel preparation, their calls into a stand-in
// libavif, and files written by the real libraries read back by the same libraries.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>

#include "output/pela_codec_libraries.h"
#include "output/pela_codec_loader.h"
#include "output/pela_codec_pixels.h"
#include "output/pela_codecs.h"
#include "shell/pela_settings.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_utility/naro_sha256.h"
#include "utility/ov_utility/ov_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if PELA_HAVE_AVIF_INTERFACE
#include <avif/avif.h>
#endif
#if PELA_HAVE_JXL_INTERFACE
#include <jxl/decode.h>
#endif

namespace
{
  // A float image (R32G32B32A32_FLOAT) whose pixel i is pixels [i].
  DirectX::ScratchImage FloatImage (size_t w, size_t h, const std::vector<std::array<float, 4>>& pixels)
  {
    DirectX::ScratchImage image;
    EXPECT_EQ (image.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, w, h, 1, 1), S_OK);
    const DirectX::Image* img = image.GetImages ();
    // The list repeats when it is shorter than the image, so one entry gives a uniform picture and
    // two entries alternate. It must not be empty, because the index is taken modulo its size.
    // Rows are found through rowPitch, as a row may be longer than w x 16 bytes.
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        std::memcpy (img->pixels + y * img->rowPitch + x * 16, pixels [(y * w + x) % pixels.size ()].data (), 16);
    return image;
  }

  // An R10G10B10A2_UNORM image of one repeated pixel.
  DirectX::ScratchImage R10Image (size_t w, size_t h, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
  {
    DirectX::ScratchImage image;
    EXPECT_EQ (image.Initialize2D (DXGI_FORMAT_R10G10B10A2_UNORM, w, h, 1, 1), S_OK);
    const DirectX::Image* img = image.GetImages ();
    // Red sits in the low ten bits and alpha in the top two. Nothing is masked, so a colour above
    // 1023 or an alpha above 3 would spill into its neighbour or be lost.
    const uint32_t packed = r | (g << 10) | (b << 20) | (a << 30);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        std::memcpy (img->pixels + y * img->rowPitch + x * 4, &packed, 4);
    return image;
  }

  [[maybe_unused]] std::wstring CodecFixturePath (const std::wstring& name)
  {
    return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\" + name;
  }

  // The shipped libraries beside the program, checked against the build's digests.
  [[maybe_unused]] PELA_CodecEnvironment_s ShippedEnvironment (const ovtest::TempDir& dir)
  {
    // Both callers sit inside the conditional codec blocks, so a build with neither interface has
    // no use for this function; maybe_unused keeps the compiler quiet there.
    PELA_CodecEnvironment_s env;
    // The two data paths lead to the test's temporary folder, which leaves the program folder as
    // the place where the libraries are expected.
    env.orvanePath    = dir.path ();
    env.documents     = dir.path ();
    env.programFolder = ovtest::BinDir ();
    env.digests       = PELA_Codecs_BuildDigests ();
    return env;
  }
}

TEST (CodecPixels, AVIFDepth)
{
  // A float source takes the configured depth, brought to 8, 10 or 12: 9 goes up to 10, 11 up to
  // 12, 14 down to 12 and 6 up to 8. An R10 source gives 10 whether 12 or 8 is configured.
  struct Case { DXGI_FORMAT format; int configured; int depth; };
  const Case cases [] = {
    { DXGI_FORMAT_R16G16B16A16_FLOAT, 9,  10 },
    { DXGI_FORMAT_R16G16B16A16_FLOAT, 11, 12 },
    { DXGI_FORMAT_R32G32B32A32_FLOAT, 14, 12 },
    { DXGI_FORMAT_R32G32B32A32_FLOAT, 6,  8 },
    { DXGI_FORMAT_R32G32B32A32_FLOAT, 10, 10 },
    { DXGI_FORMAT_R10G10B10A2_UNORM,  12, 10 },
    { DXGI_FORMAT_R10G10B10A2_UNORM,  8,  10 },
  };
  for (const Case& c : cases)
    EXPECT_EQ (PELA_AVIF_HDRDepth (c.format, c.configured), c.depth) << c.configured;
}

TEST (CodecPixels, SampleKernels)
{
  // R10: colours truncated after x 1024 and capped; alpha to 1023 rounded half away.
  EXPECT_EQ (PELA_AVIF_R10Samples (1.0f, 0.5f, 0.0f, 1.0f / 3.0f), (std::array<uint16_t, 4> { 1023, 512, 0, 341 }));
  // One R10 step, 1 / 1023, times 1024 is about 1.001 and truncates back to 1, so scaling by 1024
  // does not lose the lowest code.
  EXPECT_EQ (PELA_AVIF_R10Samples (1023.0f / 1023.0f, 1.0f / 1023.0f, 0.999f, 2.0f / 3.0f)[1], 1);
  EXPECT_EQ (PELA_AVIF_R10Samples (0.0f, 0.0f, 0.0f, 2.0f / 3.0f)[3], 682);

  // Float: 10,000 nits (scRGB 125) reaches the top code at every depth, capped at 2^d - 1;
  // negative light is black; alpha 0.5 rounds up.
  struct Case { int depth; uint16_t top; uint16_t halfAlpha; };
  // Half alpha falls exactly between two codes at each depth: 127.5, 511.5 and 2047.5 become 128,
  // 512 and 2048. Truncation, which the colours get, would give one less.
  for (const Case c : { Case { 8, 255, 128 }, Case { 10, 1023, 512 }, Case { 12, 4095, 2048 } })
  {
    const std::array<uint16_t, 4> white = PELA_AVIF_PQSamples (125.0f, 125.0f, 125.0f, 0.5f, c.depth);
    EXPECT_EQ (white [0], c.top) << c.depth;
    EXPECT_EQ (white [2], c.top) << c.depth;
    EXPECT_EQ (white [3], c.halfAlpha) << c.depth;
    // Alpha 2.0 checks the upper clamp: it must stop at the top code instead of running past the
    // depth's range.
    EXPECT_EQ (PELA_AVIF_PQSamples (-1.0f, 0.0f, 0.0f, 2.0f, c.depth), (std::array<uint16_t, 4> { 0, 0, 0, c.top }));
  }
  // SDR white (80 nits) at depth 10: PQ (0.008) x 1024, truncated.
  const uint16_t expected = static_cast<uint16_t> (OV_PQ::Encode (0.008f) * 1024.0f);
  EXPECT_EQ (PELA_AVIF_PQSamples (1.0f, 1.0f, 1.0f, 1.0f, 10)[1], expected);
}

TEST (CodecPixels, JPEGXLDistanceAndLayout)
{
  EXPECT_FLOAT_EQ (PELA_JXL_DistanceFromQuality (100.0f), 0.0f);
  EXPECT_FLOAT_EQ (PELA_JXL_DistanceFromQuality (99.0f), 0.19f);
  EXPECT_FLOAT_EQ (PELA_JXL_DistanceFromQuality (30.0f), 6.4f);
  EXPECT_NEAR (PELA_JXL_DistanceFromQuality (10.0f), 53.0f / 30.0f - 11.5f + 25.0f, 1e-5f);

  // The arguments are bits per sample, whether alpha is kept, and quality. Alpha counts twice in
  // the result, as a fourth channel and as one extra channel. The exponent width follows the float
  // format, 8 bits for binary32 and 5 for binary16, and 99 is already lossy.
  const PELA_JXLLayout_s opaque = PELA_JXL_Layout (32, false, 100);
  EXPECT_EQ (opaque.channels, 3u);
  EXPECT_EQ (opaque.extraChannels, 0u);
  EXPECT_EQ (opaque.exponentBits, 8u);
  EXPECT_TRUE (opaque.lossless);
  const PELA_JXLLayout_s alpha = PELA_JXL_Layout (16, true, 99);
  EXPECT_EQ (alpha.channels, 4u);
  EXPECT_EQ (alpha.extraChannels, 1u);
  EXPECT_EQ (alpha.bitsPerSample, 16u);
  EXPECT_EQ (alpha.exponentBits, 5u);
  EXPECT_FALSE (alpha.lossless);

  // Only lossless 32-bit floats go through half floats; rounding saturates at the largest half.
  EXPECT_TRUE (PELA_JXL_LosslessNeedsHalfFloats (32, 100));
  EXPECT_FALSE (PELA_JXL_LosslessNeedsHalfFloats (32, 99));
  EXPECT_FALSE (PELA_JXL_LosslessNeedsHalfFloats (16, 100));
  // 0.1 has no exact half float and becomes about 0.099976. 70000 and -1.0e6 lie outside the half
  // range and must stop at 65504 with their sign kept, while 1.0 and 0.0 are exact and must not
  // change.
  std::vector<float> v = { 0.1f, 70000.0f, -1.0e6f, 1.0f, 0.0f };
  PELA_JXL_RoundToHalfFloats (v);
  EXPECT_EQ (v, (std::vector<float> { DirectX::ConvertHalfToFloat (DirectX::ConvertFloatToHalf (0.1f)), 65504.0f, -65504.0f, 1.0f, 0.0f }));
}

TEST (CodecPixels, JPEGXLGetsLinearLightOfAPQSource)
{
  // PQ BT.2020 of neutral SDR white: handed over as linear scRGB 1.0 in half floats, not
  // as the code value it is stored as.
  const uint32_t code = static_cast<uint32_t> (std::lround (OV_PQ::Encode (0.008) * 1023.0));
  DirectX::ScratchImage pq = R10Image (2, 1, code, code, code, 3);
  std::vector<float> samples;
  int bits = 0;
  ASSERT_TRUE (PELA_JXL_InterleaveLinear (*pq.GetImages (), false, samples, bits));
  EXPECT_EQ (bits, 16);
  // Two pixels of three channels: with the alpha flag false, the R10 alpha is left out of the
  // interleaved samples.
  ASSERT_EQ (samples.size (), 6u);
  for (float s : samples)
    EXPECT_NEAR (s, 1.0f, 0.01f);

  // A float source is linear already, so negative and above-white values must come through bit for
  // bit. The same vector and bit count are passed again, so this also shows that the six older
  // samples are replaced, not appended to.
  DirectX::ScratchImage f = FloatImage (1, 1, { { 2.5f, -0.25f, 7.0f, 0.5f } });
  ASSERT_TRUE (PELA_JXL_InterleaveLinear (*f.GetImages (), true, samples, bits));
  EXPECT_EQ (bits, 32);
  EXPECT_EQ (samples, (std::vector<float> { 2.5f, -0.25f, 7.0f, 0.5f }));
}

TEST (CodecLoaders, AnIncompleteJPEGXLSetIsReleasedAndACompleteOneNamesItsFolder)
{
  // Checked stand-ins under the set's names, beside the program: the first two only, then
  // all of them.  No plug-in folder copy and no data endpoint.
  const std::wstring plain = CodecFixturePath (L"fixture_plain.dll");
  ovtest::TempDir dir { L"jxlset" };
  // Builds an environment around its own program folder and copies in the first "present"
  // libraries. The folder has to exist before the copies are made.
  const auto env = [&] (const std::wstring& program, size_t present) {
    PELA_CodecEnvironment_s e;
    e.orvanePath    = dir / L"framework";
    e.documents     = dir.path ();
    e.programFolder = program;
    CreateDirectoryW (program.c_str (), nullptr);
    for (size_t i = 0; i < PELA_JXL_LIBRARIES.size (); ++i)
    {
      // Digests are listed for the whole set, even for files that are not copied, so the
      // incomplete case fails because a library is absent and not because its digest is unknown.
      e.digests.push_back ({ PELA_JXL_LIBRARIES [i], NARO_Util_SHA256File (plain) });
      if (i < present)
        CopyFileW (plain.c_str (), (program + L"\\" + PELA_JXL_LIBRARIES [i]).c_str (), FALSE);
    }
    return e;
  };
  {
    const std::wstring program = dir / L"incomplete";
    PELA_JXLCodec jxl;
    EXPECT_FALSE (jxl.Available (env (program, 2)));
    for (size_t i = 0; i < PELA_JXL_LIBRARIES.size (); ++i)
    {
      EXPECT_EQ (jxl.Module (PELA_JXLLibrary (i)), nullptr) << i;
      // The lookup uses the full path because the same file names appear in both program folders.
      // GetModuleHandleW takes no reference, so asking does not itself keep a library loaded.
      EXPECT_EQ (GetModuleHandleW ((program + L"\\" + PELA_JXL_LIBRARIES [i]).c_str ()), nullptr)
        << "loaded before the missing one, and released: " << i;
    }
  }
  {
    const std::wstring program = dir / L"complete";
    // The capture has to exist before Available runs, since the folder is logged during that call.
    ovtest::LogCapture log;
    PELA_JXLCodec jxl;
    EXPECT_TRUE (jxl.Available (env (program, PELA_JXL_LIBRARIES.size ())));
    EXPECT_NE (GetModuleHandleW ((program + L"\\" + PELA_JXL_LIBRARIES [0]).c_str ()), nullptr);
    EXPECT_EQ (log.count ("Loaded JPEG XL DLLs from: " + OV_WideToUTF8 (program) + "\\"), 1u)
      << "the folder the libraries came from, not the plug-in folder";
  }
}

#if PELA_HAVE_AVIF_INTERFACE
TEST (CodecWriters, HDRAVIFCallsTheLibraryInOrderAndWritesThroughTmp)
{
  const std::wstring fake = CodecFixturePath (L"fixture_fake_avif.dll");
  ovtest::TempDir dir { L"avifwrite" };
  const std::wstring program = dir / L"program";
  CreateDirectoryW (program.c_str (), nullptr);
  // The file name carries the architecture tag, and the digest entry below has to use the same
  // name as the copied file for the check to match.
  const std::wstring name = std::wstring (L"libavif_") + PELA_Codecs_ArchTag () + L".dll";
  ASSERT_TRUE (CopyFileW (fake.c_str (), (program + L"\\" + name).c_str (), FALSE));
  PELA_CodecEnvironment_s env;
  env.orvanePath = dir.path (), env.programFolder = program;
  env.digests = { { name, NARO_Util_SHA256File (fake) } };

  PELA_AVIFCodec avif;
  ASSERT_TRUE (avif.Available (env));
  // This finds the copy that the codec has loaded, without adding a reference, so the two function
  // pointers below can be used only while that module stays loaded.
  HMODULE module = GetModuleHandleW ((program + L"\\" + name).c_str ());
  ASSERT_NE (module, nullptr);
  const auto calls = reinterpret_cast<const char* (*) (void)> (GetProcAddress (module, "Fake_Calls"));
  const auto reset = reinterpret_cast<void (*) (int)> (GetProcAddress (module, "Fake_Reset"));

  DirectX::ScratchImage image = FloatImage (4, 2, { { 1.0f, 0.5f, 0.25f, 1.0f }, { 12.5f, 12.5f, 12.5f, 1.0f } });
  const std::wstring target = dir / L"out.avif";
  // Argument 0 sets up a run in which the calls succeed; the later reset (1) makes adding the
  // image fail.
  reset (0);
  EXPECT_EQ (PELA_AVIF_SaveHDRWith (avif, env, *image.GetImages (), target.c_str (), false, { 1, 2, 3 }), S_OK);
  // The whole record is compared as one string, so a missing, repeated or swapped call fails the
  // test. "icc" appears because a three-byte profile was passed, and the last four entries show
  // that everything acquired is released after finish.
  EXPECT_STREQ (calls (), "create defaults allocate rgbToYUV encoderCreate icc add(single) finish rwFree freePixels "
                          "imageDestroy encoderDestroy");
  EXPECT_EQ (ovtest::ReadFileText (target), "FAKE");
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));

  ovtest::LogCapture log;
  reset (1);
  // A new name is used because out.avif already exists from the successful run; the absence of
  // this file then speaks for the failed run alone.
  const std::wstring failed = dir / L"failed.avif";
  EXPECT_EQ (PELA_AVIF_SaveHDRWith (avif, env, *image.GetImages (), failed.c_str (), false, { }), E_FAIL);
  EXPECT_TRUE (log.has ("rgbToYUV: 0 addImage: " + std::to_string (AVIF_RESULT_ENCODE_COLOR_FAILED) + " encode: 3"));
  EXPECT_FALSE (ovtest::FileExists (failed));

  // Paths past the classic limit are refused whole.
  const std::wstring longPath = dir.path () + L"\\" + std::wstring (300, L'a') + L".avif";
  EXPECT_EQ (PELA_AVIF_SaveHDRWith (avif, env, *image.GetImages (), longPath.c_str (), false, { }),
            HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE));
}

namespace
{
  // Decodes an AVIF file with the loaded library.
  struct decoded_avif_s { uint32_t depth = 0, cp = 0, tc = 0, mc = 0, maxCLL = 0, maxPALL = 0, w = 0, h = 0; size_t icc = 0;
                          std::vector<uint8_t> rgba8; };
  bool DecodeAVIF (PELA_AVIFCodec& avif, const std::string& bytes, decoded_avif_s& out)
  {
    // The functions come from the loaded library, so each signature is written out by hand and
    // must agree with avif.h. The cast hides a mismatch from the compiler, and it would show up
    // only when the call goes wrong.
    const auto decCreate = avif.Get<avifDecoder* (*) (void)> (PELA_avifDecoderCreate);
    const auto decFree   = avif.Get<void (*) (avifDecoder*)> (PELA_avifDecoderDestroy);
    const auto imgCreate = avif.Get<avifImage* (*) (uint32_t, uint32_t, uint32_t, avifPixelFormat)> (PELA_avifImageCreate);
    const auto imgFree   = avif.Get<void (*) (avifImage*)> (PELA_avifImageDestroy);
    const auto readMem   = avif.Get<avifResult (*) (avifDecoder*, avifImage*, const uint8_t*, size_t)> (PELA_avifDecoderReadMemory);
    const auto defaults  = avif.Get<void (*) (avifRGBImage*, const avifImage*)> (PELA_avifRGBImageSetDefaults);
    const auto allocate  = avif.Get<avifResult (*) (avifRGBImage*)> (PELA_avifRGBImageAllocatePixels);
    const auto toRGB     = avif.Get<avifResult (*) (const avifImage*, avifRGBImage*)> (PELA_avifImageYUVToRGB);
    const auto freePx    = avif.Get<void (*) (avifRGBImage*)> (PELA_avifRGBImageFreePixels);
    avifDecoder* dec = decCreate ();
    // Size and format are placeholders; reading the file fills the image with the real ones.
    avifImage*   img = imgCreate (0, 0, 8, AVIF_PIXEL_FORMAT_YUV444);
    const bool ok = readMem (dec, img, reinterpret_cast<const uint8_t*> (bytes.data ()), bytes.size ()) == AVIF_RESULT_OK;
    if (ok)
    {
      // The values follow the declaration order of decoded_avif_s, so reordering its fields would
      // silently mix them up. The closing empty braces clear rgba8, which matters because callers
      // reuse one result for several files.
      out = { img->depth, img->colorPrimaries, img->transferCharacteristics, img->matrixCoefficients,
              img->clli.maxCLL, img->clli.maxPALL, img->width, img->height, img->icc.size, { } };
      // Pixels are converted for 8-bit files alone; for deeper ones rgba8 stays empty and the
      // metadata is what gets checked.
      if (img->depth == 8)
      {
        avifRGBImage rgb;
        // The defaults take size and depth from the decoded image. The format must be set before
        // the allocation, because the row size depends on it.
        defaults (&rgb, img);
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        if (allocate (&rgb) != AVIF_RESULT_OK || toRGB (img, &rgb) != AVIF_RESULT_OK)
          return false;
        // Rows are copied one by one without their padding, so rgba8 ends up with exactly width x
        // height x 4 bytes.
        for (uint32_t y = 0; y < rgb.height; ++y)
          out.rgba8.insert (out.rgba8.end (), rgb.pixels + y * rgb.rowBytes, rgb.pixels + y * rgb.rowBytes + rgb.width * 4);
        freePx (&rgb);
      }
    }
    imgFree (img);
    decFree (dec);
    return ok;
  }
}

TEST (CodecWriters, RealAVIFFilesReadBack)
{
  ovtest::TempDir dir { L"avifreal" };
  const PELA_CodecEnvironment_s env = ShippedEnvironment (dir);
  PELA_AVIFCodec avif;
  // The skip comes before the availability check, so a build that ships no codec libraries reports
  // a skipped test rather than a failed one.
  if (PELA_Codecs_BuildDigests ().empty ())
    OV_SKIP_WITHOUT_CODEC ("no codec libraries in this build");
  ASSERT_TRUE (avif.Available (env));

  // SDR: 8-bit sRGB, the colours come back (lossless at quality 100).
  DirectX::ScratchImage sdr;
  ASSERT_EQ (sdr.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 1), S_OK);
  for (size_t i = 0; i < 64; ++i)
  {
    uint8_t* p = sdr.GetImages ()->pixels + (i / 8) * sdr.GetImages ()->rowPitch + (i % 8) * 4;
    p [0] = 200, p [1] = 100, p [2] = 50, p [3] = 255;
  }
  const std::wstring sdrPath = dir / L"sdr.avif";
  ASSERT_EQ (PELA_AVIF_SaveSDRWith (avif, env, *sdr.GetImages (), sdrPath.c_str ()), S_OK);
  decoded_avif_s d;
  ASSERT_TRUE (DecodeAVIF (avif, ovtest::ReadFileText (sdrPath), d));
  // In the CICP numbering that AVIF uses, 1, 13 and 1 mean BT.709 primaries, the sRGB transfer
  // curve and the BT.709 matrix.
  EXPECT_EQ (d.depth, 8u);
  EXPECT_EQ (d.cp, 1u);
  EXPECT_EQ (d.tc, 13u);
  EXPECT_EQ (d.mc, 1u);
  ASSERT_EQ (d.rgba8.size (), 64u * 4);
  // The tolerance covers rounding: going through the BT.709 matrix to 8-bit YUV and back need not
  // return the exact RGB value.
  EXPECT_NEAR (d.rgba8 [0], 200, 2);
  EXPECT_NEAR (d.rgba8 [1], 100, 2);
  EXPECT_NEAR (d.rgba8 [2], 50, 2);

  // HDR float: depth 12, BT.2020 PQ, the profile and the measured light level.
  PELA_RegistrySettings::GetInstance ().AVIF.iHDRBitDepth = 12;
  DirectX::ScratchImage hdr = FloatImage (8, 8, { { 5.0f, 5.0f, 5.0f, 1.0f } });
  const std::wstring hdrPath = dir / L"hdr.avif";
  // The profile is filler of the usual length. The test compares its size after reading back, not
  // its content.
  ASSERT_EQ (PELA_AVIF_SaveHDRWith (avif, env, *hdr.GetImages (), hdrPath.c_str (), false, std::vector<uint8_t> (4344, 0)), S_OK);
  ASSERT_TRUE (DecodeAVIF (avif, ovtest::ReadFileText (hdrPath), d));
  EXPECT_EQ (d.depth, 12u);
  EXPECT_EQ (d.cp, 9u);
  EXPECT_EQ (d.tc, 16u);
  EXPECT_EQ (d.mc, 9u);
  EXPECT_NEAR (d.maxCLL, 400, 1);   // 5 x 80 nits, truncated
  // In a uniform image the average light level equals the maximum, so both come to 400.
  EXPECT_NEAR (d.maxPALL, 400, 1);
  EXPECT_EQ (d.icc, 4344u);

  // R10 (PQ already): depth 10 and no light level.
  DirectX::ScratchImage r10 = R10Image (8, 8, 600, 500, 400, 3);
  const std::wstring r10Path = dir / L"r10.avif";
  ASSERT_EQ (PELA_AVIF_SaveHDRWith (avif, env, *r10.GetImages (), r10Path.c_str (), false, { }), S_OK);
  ASSERT_TRUE (DecodeAVIF (avif, ovtest::ReadFileText (r10Path), d));
  // The setting still asks for 12 bits here, so a depth of 10 shows that the R10 source decides.
  EXPECT_EQ (d.depth, 10u);
  EXPECT_EQ (d.maxCLL, 0u);
  EXPECT_EQ (d.icc, 0u);
}
#endif

TEST (CodecWriters, WithoutLibrariesEveryWriterDeclines)
{
  ovtest::TempDir dir { L"nolib" };
  // Program folder and digests stay empty, so there is no library to find and none that could be
  // accepted.
  PELA_CodecEnvironment_s env;
  env.orvanePath = dir.path ();
  DirectX::ScratchImage image = FloatImage (2, 2, { { 1.0f, 1.0f, 1.0f, 1.0f } });
  const std::wstring path = dir / L"x.avif";
  PELA_AVIFCodec avif;
  PELA_JXLCodec  jxl;
  // E_NOTIMPL tells the caller that the codec is absent, as distinct from the E_FAIL of an encoder
  // that ran and failed.
  EXPECT_EQ (PELA_AVIF_SaveHDRWith (avif, env, *image.GetImages (), path.c_str (), false, { }), E_NOTIMPL);
  EXPECT_EQ (PELA_AVIF_SaveSDRWith (avif, env, *image.GetImages (), path.c_str ()), E_NOTIMPL);
  EXPECT_EQ (PELA_JXL_SaveHDRWith (jxl, env, *image.GetImages (), (dir / L"x.jxl").c_str (), false), E_NOTIMPL);
  EXPECT_FALSE (ovtest::FileExists (path));
}

#if PELA_HAVE_JXL_INTERFACE
namespace
{
  // Decodes a JPEG XL file with the loaded jxl.dll into interleaved RGBA floats.
  bool DecodeJXL (PELA_JXLCodec& jxl, const std::string& bytes, JxlBasicInfo& info, std::vector<float>& rgba)
  {
    HMODULE m = jxl.Module (PELA_JXL_Main);
// Each use declares a pointer named p plus the function's name, typed from the jxl header.
// decltype does not evaluate its operand, so the test needs no link to the library. A missing
// export returns false, and all lookups precede JxlDecoderCreate, so no decoder is left behind.
#define FN(name) const auto p##name = reinterpret_cast<decltype (&name)> (GetProcAddress (m, #name)); if (! p##name) return false
    FN (JxlDecoderCreate); FN (JxlDecoderDestroy); FN (JxlDecoderSubscribeEvents); FN (JxlDecoderSetInput);
    FN (JxlDecoderProcessInput); FN (JxlDecoderGetBasicInfo); FN (JxlDecoderImageOutBufferSize);
    FN (JxlDecoderSetImageOutBuffer); FN (JxlDecoderCloseInput);
#undef FN
    JxlDecoder* dec = pJxlDecoderCreate (nullptr);
    // Events must be subscribed before processing starts. The whole file is then handed over in
    // one piece and closed, since no more input will follow.
    pJxlDecoderSubscribeEvents (dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    pJxlDecoderSetInput (dec, reinterpret_cast<const uint8_t*> (bytes.data ()), bytes.size ());
    pJxlDecoderCloseInput (dec);
    // Four channels are requested whatever the file holds, so a file without alpha also yields
    // four floats per pixel and the indices in the tests stay the same.
    const JxlPixelFormat format = { 4, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0 };
    bool ok = false;
    // Each call runs until the decoder has something to report. The loop ends at the first status
    // it does not handle, whether success, error or a wish for more input, so the result is true
    // only if a full image was reported before that.
    for (;;)
    {
      const JxlDecoderStatus s = pJxlDecoderProcessInput (dec);
      if (s == JXL_DEC_BASIC_INFO)
        pJxlDecoderGetBasicInfo (dec, &info);
      else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER)
      {
        size_t size = 0;
        pJxlDecoderImageOutBufferSize (dec, &format, &size);
        // The buffer is sized before its address is given away. The decoder writes into it during
        // later calls, so the vector must not be resized until decoding is over.
        rgba.assign (size / sizeof (float), 0.0f);
        pJxlDecoderSetImageOutBuffer (dec, &format, rgba.data (), size);
      }
      else if (s == JXL_DEC_FULL_IMAGE)
        ok = true;
      else
        break;
    }
    pJxlDecoderDestroy (dec);
    return ok;
  }
}

TEST (CodecWriters, RealJPEGXLFilesReadBack)
{
  ovtest::TempDir dir { L"jxlreal" };
  const PELA_CodecEnvironment_s env = ShippedEnvironment (dir);
  if (PELA_Codecs_BuildDigests ().empty ())
    OV_SKIP_WITHOUT_CODEC ("no codec libraries in this build");
  PELA_JXLCodec jxl;
  ASSERT_TRUE (jxl.Available (env));
  // Quality 100 selects the lossless path for every save in this test; without it the exact
  // comparisons further down could not hold.
  PELA_RegistrySettings::GetInstance ().JPEGXL.iQuality = 100;

  // scRGB half floats, the viewer's own HDR format (every value here is exact in binary16).
  DirectX::ScratchImage wide = FloatImage (4, 4, { { 0.25f, 3.5f, 12.0f, 1.0f }, { 1.0f, 0.0f, 0.5f, 0.25f } });
  DirectX::ScratchImage image;
  ASSERT_EQ (DirectX::Convert (*wide.GetImages (), DXGI_FORMAT_R16G16B16A16_FLOAT, DirectX::TEX_FILTER_DEFAULT, 0.0f, image), S_OK);
  const std::wstring path = dir / L"alpha.jxl";
  ASSERT_EQ (PELA_JXL_SaveHDRWith (jxl, env, *image.GetImages (), path.c_str (), true), S_OK);
  JxlBasicInfo info = { };
  std::vector<float> rgba;
  ASSERT_TRUE (DecodeJXL (jxl, ovtest::ReadFileText (path), info, rgba));
  EXPECT_EQ (info.num_extra_channels, 1u);
  // Lossless coding needs the original colour profile kept, since a conversion to the codec's
  // internal colour space would not give the samples back exactly.
  EXPECT_TRUE (info.uses_original_profile);
  ASSERT_EQ (rgba.size (), 64u);
  const float expected [8] = { 0.25f, 3.5f, 12.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.25f };
  // The first two pixels cover the whole repeating pattern.
  for (size_t i = 0; i < 8; ++i)
    EXPECT_NEAR (rgba [i], expected [i], 1e-3f) << i;

  // 32-bit floats, lossless: read back as their nearest half floats, whatever "Speed" asks
  // (large values saturate at 65504 instead of becoming infinity, which the library refuses).
  std::vector<std::array<float, 4>> pixels;
  // Most of these values fall between half floats, so rounding really happens. The first green,
  // 1234.567, lies where halves are 1 apart and reads back as 1235. Every second alpha is 70000,
  // beyond the half range.
  for (int i = 0; i < 16; ++i)
    pixels.push_back ({ 0.1f * static_cast<float> (i) + 1.0e-7f, 1234.567f + static_cast<float> (i * i), -0.001f * static_cast<float> (i + 1),
                        i % 2 ? 70000.0f : 0.3333f });
  DirectX::ScratchImage full = FloatImage (4, 4, pixels);
  for (const int speed : { 1, 7, 10 })
  {
    PELA_RegistrySettings::GetInstance ().JPEGXL.iSpeed = speed;
    const std::wstring fullPath = dir / L"float32.jxl";
    ASSERT_EQ (PELA_JXL_SaveHDRWith (jxl, env, *full.GetImages (), fullPath.c_str (), true), S_OK) << speed;
    ASSERT_TRUE (DecodeJXL (jxl, ovtest::ReadFileText (fullPath), info, rgba)) << speed;
    // The source had 32-bit samples, but the file must declare 16 bits with a 5-bit exponent, the
    // format actually stored.
    EXPECT_EQ (info.bits_per_sample, 16u);
    EXPECT_EQ (info.exponent_bits_per_sample, 5u);
    ASSERT_EQ (rgba.size (), 64u);
    for (size_t i = 0; i < 64; ++i)
    {
      // The clamp mirrors the writer's saturation: 70000 is expected back as 65504.
      const float source = std::clamp (pixels [i / 4][i % 4], -65504.0f, 65504.0f);
      ASSERT_EQ (rgba [i], DirectX::ConvertHalfToFloat (DirectX::ConvertFloatToHalf (source))) << "speed " << speed << ", sample " << i;
      // This second check does not rely on the conversion helper. Half rounding is off by at most
      // about 0.05 % for normal values, well within 0.1 %, and the fixed floor serves values near
      // zero, where a relative limit would be too tight.
      ASSERT_NEAR (rgba [i], source, std::max (std::fabs (source) * 1e-3f, 1e-4f)) << i;
    }
  }
  PELA_RegistrySettings::GetInstance ().JPEGXL.iSpeed = 10;

  // PQ R10: the file holds its linear light, not the code values.
  const uint32_t code = static_cast<uint32_t> (std::lround (OV_PQ::Encode (0.008) * 1023.0));
  DirectX::ScratchImage pq = R10Image (4, 4, code, code, code, 3);
  const std::wstring pqPath = dir / L"pq.jxl";
  ASSERT_EQ (PELA_JXL_SaveHDRWith (jxl, env, *pq.GetImages (), pqPath.c_str (), false), S_OK);
  ASSERT_TRUE (DecodeJXL (jxl, ovtest::ReadFileText (pqPath), info, rgba));
  EXPECT_EQ (info.num_extra_channels, 0u);
  EXPECT_EQ (info.bits_per_sample, 16u);
  EXPECT_NEAR (rgba [0], 1.0f, 0.01f);
  EXPECT_NEAR (rgba [1], 1.0f, 0.01f);
}
#endif
