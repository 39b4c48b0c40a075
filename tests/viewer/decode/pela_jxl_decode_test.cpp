// Decoder 4 and the JPEG XL readers over the real libjxl beside the programs, on files the
// test encodes with that library (any colour encoding and intensity target can be set
// there) or with the viewer's own writer; plus the decoder table's availability rules.
#include <gtest/gtest.h>

#include "decode/pela_jxl.h"
#include "harness/viewer/pela_codec_fixtures.h"
#include "decode/pela_hdr_transfer.h"
#include "decode/pela_image_formats.h"
#include "decode/pela_scrgb.h"

#include "harness/harness.h"
#include "utility/ov_utility/ov_text.h"
#include "harness/log_capture.h"
#include "output/pela_codec_libraries.h"
#include "output/pela_codec_loader.h"
#include "output/pela_codecs.h"

#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_utility/naro_sha256.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>


namespace
{
  using namespace pela_codec_fixtures;

  std::wstring FixturePath (const std::wstring& name)
  {
    return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\" + name;
  }

  [[maybe_unused]] std::wstring WriteTemp (const std::wstring& name, const bytes_t& bytes)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    const std::wstring path = std::wstring (dir) + name;
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
    return path;
  }

  [[maybe_unused]] float Half (const DirectX::Image& img, size_t x, size_t y, int k)
  {
    return DirectX::ConvertHalfToFloat (reinterpret_cast<const uint16_t*> (img.pixels + y * img.rowPitch) [x * 4 + k]);
  }
}

// The decoder table: the built set is usable; a set whose runner library lacks its
// functions is not, and is asked again; a jxl.dll planted in the working folder is never
// loaded.
TEST (PelaJxlLibraries, AvailabilityOfTheDecoderTable)
{
  bool built = false;
  for (const PELA_CodecDigest_s& d : PELA_Codecs_BuildDigests ())
    built = built || d.file == L"jxl.dll";
  EXPECT_EQ (isJXLDecoderAvailable (), built);
  EXPECT_EQ (PELA_Image_IsSupportedExtension (L".jxl"), built);
  if (! built)
    OV_SKIP_WITHOUT_CODEC ("no JPEG XL libraries in this build");

  ovtest::TempDir dir (L"pela_jxl_tables");
  ovtest::TempDir program (L"pela_jxl_program");
  PELA_CodecEnvironment_s env;
  env.orvanePath = env.documents = dir.path ();
  env.programFolder = program.path ();
  env.origin = L"http://127.0.0.1:9";
  for (const wchar_t* name : PELA_JXL_LIBRARIES)
  {
    const std::wstring from = std::wstring (name) == L"jxl_threads.dll" ? FixturePath (L"fixture_plain.dll")
                                                                          : ovtest::BinDir () + L"\\" + name;
    const std::wstring to = program.path () + L"\\" + name;
    ASSERT_TRUE (CopyFileW (from.c_str (), to.c_str (), FALSE)) << OV_WideToUTF8 (from);
    env.digests.push_back ({ name, NARO_Util_SHA256File (to) });
  }
  PELA_JXLCodec jxl;
  ovtest::LogCapture log;
  EXPECT_TRUE (jxl.Available (env)) << "the whole set loads";
  EXPECT_EQ (jxl.DecoderExports (env), nullptr) << "the runner's functions are missing";
  EXPECT_EQ (jxl.DecoderExports (env), nullptr) << "asked again, still unusable";
  EXPECT_EQ (log.count ("The JPEG XL libraries lack JxlResizableParallelRunnerCreate"), 1u) << "said once";
#if PELA_HAVE_JXL_DECODE_INTERFACE
  EXPECT_FALSE (_GetJXLFunctionsOf (jxl, env).usable);
#endif

  // A planted library in the working folder, nothing in the plug-in or program folders.
  ovtest::TempDir work (L"pela_jxl_planted");
  ovtest::TempDir empty (L"pela_jxl_empty");
  const std::wstring planted = work.path () + L"\\jxl.dll";
  ASSERT_TRUE (CopyFileW (FixturePath (L"fixture_plain.dll").c_str (), planted.c_str (), FALSE));
  wchar_t before [MAX_PATH];
  GetCurrentDirectoryW (MAX_PATH, before);
  SetCurrentDirectoryW (work.path ().c_str ());
  PELA_CodecEnvironment_s bare;
  bare.orvanePath = bare.documents = bare.programFolder = empty.path ();
  bare.origin = L"http://127.0.0.1:9";
  PELA_JXLCodec none;
  EXPECT_FALSE (none.Available (bare));
  EXPECT_EQ (none.DecoderExports (bare), nullptr);
  SetCurrentDirectoryW (before);
  EXPECT_EQ (GetModuleHandleW (planted.c_str ()), nullptr) << "the planted file was never loaded";
}

// Every library of the architecture's set is required: with any one of them missing (not
// beside the program, its download refused) JPEG XL is not offered.
TEST (PelaJxlLibraries, AnyMissingLibraryOfTheSetLeavesJPEGXLUnavailable)
{
  bool built = false;
  for (const PELA_CodecDigest_s& d : PELA_Codecs_BuildDigests ())
    built = built || d.file == L"jxl.dll";
  if (! built)
    OV_SKIP_WITHOUT_CODEC ("no JPEG XL libraries in this build");
  for (size_t missing = 0; missing < PELA_JXL_LIBRARIES.size (); ++missing)
  {
    const std::wstring tag = std::to_wstring (missing);
    ovtest::TempDir dir (L"pela_jxl_missing_" + tag);
    ovtest::TempDir program (L"pela_jxl_missing_program_" + tag);
    PELA_CodecEnvironment_s env;
    env.orvanePath = env.documents = dir.path ();
    env.programFolder = program.path ();
    env.origin = L"http://127.0.0.1:9";
    for (size_t i = 0; i < PELA_JXL_LIBRARIES.size (); ++i)
    {
      const std::wstring from = ovtest::BinDir () + L"\\" + PELA_JXL_LIBRARIES [i];
      env.digests.push_back ({ PELA_JXL_LIBRARIES [i], NARO_Util_SHA256File (from) });
      if (i != missing)
      {
        const std::wstring to = program.path () + L"\\" + PELA_JXL_LIBRARIES [i];
        ASSERT_TRUE (CopyFileW (from.c_str (), to.c_str (), FALSE)) << OV_WideToUTF8 (from);
      }
    }
    PELA_JXLCodec jxl;
    const std::string name = OV_WideToUTF8 (PELA_JXL_LIBRARIES [missing]);
    EXPECT_FALSE (jxl.Available (env)) << name << " missing";
    EXPECT_EQ (jxl.DecoderExports (env), nullptr) << name << " missing";
  }
}

#if PELA_TEST_JXL_FIXTURES
namespace
{
  class PelaJxlDecode : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      if (! isJXLDecoderAvailable ())
        OV_SKIP_WITHOUT_CODEC ("no JPEG XL libraries in this build");
    }
  };
}

TEST_F (PelaJxlDecode, StillsByColourEncoding)
{
  struct case_s
  {
    const char* name; const char* file; bool hdr; bool wide; const char* line; float red;
  };
  const float srgbHalf = float (std::pow ((0.5 + 0.055) / 1.055, 2.4));
  const float pqHalf   = _PQToLinear (0.5f) * 125.0f;
  const float hlgHalf  = float (1.0 / 12.0 * 0.1 * std::pow (1.0 / 12.0, 0.2) * 125.0);
  const case_s cases [] = {
    { "sRGB still",              "srgb",                false, false, "Converted the JPEG XL image's colors", srgbHalf },
    { "linear, intensity 1000",  "linear_1000_nits",    true,  false, nullptr, 1.25f },
    { "HLG BT.2020",             "hlg_bt2020",          true,  false, "HLG JPEG XL image: decoded as for a 1,000-nit display", hlgHalf },
    { "PQ BT.2020 in a container", "pq_bt2020_container", true, false, nullptr, pqHalf },
    { "saturated P3 by profile", "p3_profile_red",      false, true,  nullptr, 1.2249f },
  };
  for (const case_s& c : cases)
  {
    const jxl_fixture_s& f = KeptJXLFixture (c.file);
    const bytes_t bytes = KeptJXL (c.file);
    ASSERT_FALSE (bytes.empty ()) << c.name;
    EXPECT_TRUE (_IsJXLSignature (bytes.data (), bytes.size ())) << c.name;
    ovtest::LogCapture log;
    image_s image;
    DirectX::ScratchImage out;
    ASSERT_TRUE (_DecodeJXLImage (bytes.data (), bytes.size (), image, out)) << c.name;
    EXPECT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT) << c.name;
    EXPECT_EQ (image.is_hdr, c.hdr) << c.name;
    EXPECT_EQ (image.light.hdr_pixels, c.hdr) << c.name;
    EXPECT_EQ (image.wide_gamut, c.wide) << c.name;
    EXPECT_EQ (image.width, float (f.width)) << c.name;
    EXPECT_EQ (image.channels, 3) << c.name;
    EXPECT_EQ (image.bits_per_channel, 32u) << c.name;
    EXPECT_STREQ (image.color_source.container, "JPEG XL") << c.name;
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line)) << c.name;
    }
    EXPECT_NEAR (Half (*out.GetImage (0, 0, 0), 3, 2, 0), c.red, std::max (0.02f * c.red, 0.005f)) << c.name;
    EXPECT_NEAR (Half (*out.GetImage (0, 0, 0), 3, 2, 3), 1.0f, 1e-3f) << c.name;
  }
}

TEST_F (PelaJxlDecode, AnimationFactsAndFrames)
{
  // Two frames of 50 and 0 ticks: a 0-tick frame before the last is a layer of the next
  // (the library merges them): the last one is shown.
  const jxl_fixture_s& anim = KeptJXLFixture ("hlg_animation_50_0");
  const bytes_t bytes = KeptJXL ("hlg_animation_50_0");
  ASSERT_FALSE (bytes.empty ());
  const bytes_t stillBytes = KeptJXL ("srgb");
  ASSERT_FALSE (stillBytes.empty ());

  EXPECT_TRUE (_IsAnimatedJXL (WriteTemp (L"pela_anim.jxl", bytes)));
  EXPECT_FALSE (_IsAnimatedJXL (WriteTemp (L"pela_still.jxl", stillBytes)));
  EXPECT_FALSE (_IsAnimatedJXL (WriteTemp (L"pela_short.jxl", bytes_t (bytes.begin (), bytes.begin () + 8))));

  uint32_t w = 0, h = 0, frames = 0, bits = 0, channels = 0;
  float intensity = 0;
  color_source_s colors;
  EXPECT_FALSE (_GetJXLInfo (stillBytes.data (), stillBytes.size (), w, h, frames, colors, intensity, bits, channels));
  ASSERT_TRUE (_GetJXLInfo (bytes.data (), bytes.size (), w, h, frames, colors, intensity, bits, channels));
  EXPECT_EQ (frames, 2u);
  EXPECT_EQ (w, anim.width);
  EXPECT_EQ (h, anim.height);
  EXPECT_EQ (intensity, 255.0f);
  EXPECT_EQ (bits, 32u);
  EXPECT_EQ (channels, 3u);
  EXPECT_EQ (colors.cicp_transfer, 18);

  ovtest::LogCapture log;
  std::vector<uint32_t> durations;
  bool error = false;
  const int n = _DecodeJXLFrames (bytes.data (), bytes.size (), [&] (const DirectX::Image& frame, uint32_t us, bool, bool) {
    EXPECT_EQ (frame.format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    durations.push_back (us);
    return true;
  }, true, 0, error);
  EXPECT_EQ (n, 2);
  EXPECT_FALSE (error);
  EXPECT_EQ (durations, (std::vector<uint32_t> { 50000, PELA_JXL_DEFAULT_FRAME_US }));
  EXPECT_EQ (log.count ("HLG JPEG XL image"), 1u) << "the HLG line for frame 0 only";

  // The still decoder shows an animation's first frame.
  image_s image;
  DirectX::ScratchImage out;
  EXPECT_TRUE (_DecodeJXLImage (bytes.data (), bytes.size (), image, out));
}

#if PELA_HAVE_JXL_INTERFACE
namespace
{
  // What the viewer reads from a file: its form (container or bare codestream), the still
  // decoder's facts, and every frame's duration and scRGB pixels; empty when it fails.
  std::string DecodedFacts (const bytes_t& bytes)
  {
    if (bytes.size () < 12)
      return { };
    image_s image;
    DirectX::ScratchImage still;
    if (! _DecodeJXLImage (bytes.data (), bytes.size (), image, still))
      return { };
    std::string facts = std::string (bytes [0] == 0 ? "container" : "codestream") +
                        " hdr " + std::to_string (image.is_hdr) + " wide " + std::to_string (image.wide_gamut) +
                        " bits " + std::to_string (image.bits_per_channel) + " size " + std::to_string (image.width) +
                        "x" + std::to_string (image.height) + " cicp " + std::to_string (image.color_source.cicp_primaries) +
                        "/" + std::to_string (image.color_source.cicp_transfer) +
                        " icc " + std::to_string (image.color_source.icc_profile.size ()) + "\n";
    bool error = false;
    const int n = _DecodeJXLFrames (bytes.data (), bytes.size (), [&] (const DirectX::Image& f, uint32_t us, bool, bool) {
      facts += "frame " + std::to_string (us) + " us: ";
      for (size_t y = 0; y < f.height; ++y)
        facts.append (reinterpret_cast<const char*> (f.pixels + y * f.rowPitch), f.width * 8);
      facts += "\n";
      return true;
    }, true, 0, error);
    return n > 0 && ! error ? facts : std::string ();
  }
}

// The kept files (read by both architectures) are what the encoder writes from their
// descriptions: byte for byte where the library makes the same choices as when they were
// written, else (another processor's code paths may choose other, equivalent bytes) the
// same image, form, colours, frames and durations as the viewer reads them.
// PELA_WRITE_KEPT_JXL=1 writes them again instead (after a description or the library
// changed).
TEST_F (PelaJxlDecode, KeptFilesAreWhatTheEncoderWrites)
{
  wchar_t flag [4] = { };
  const bool write = GetEnvironmentVariableW (L"PELA_WRITE_KEPT_JXL", flag, 4) == 1 && flag [0] == L'1';
  for (const jxl_kept_s& k : KeptJXLFixtures ())
  {
    const bytes_t encoded = EncodeJXL (k.f);
    ASSERT_FALSE (encoded.empty ()) << k.name;
    if (write)
    {
      EXPECT_TRUE (ovtest::WriteFileText (KeptJXLPath (k.name), std::string (encoded.begin (), encoded.end ()))) << k.name;
    }
    const bytes_t kept = KeptJXL (k.name);
    ASSERT_FALSE (kept.empty ()) << k.name << ": no kept file (PELA_WRITE_KEPT_JXL=1 writes it)";
    if (kept == encoded)
      continue;
    const std::string want = DecodedFacts (encoded);
    ASSERT_FALSE (want.empty ()) << k.name;
    EXPECT_TRUE (DecodedFacts (kept) == want) << k.name << ": the kept file holds another image than the encoder's "
                                              << encoded.size () << " bytes (PELA_WRITE_KEPT_JXL=1 writes it)";
  }
}

TEST_F (PelaJxlDecode, OwnWriterRoundTripAndDamagedFiles)
{
  // The viewer's writer (linear scRGB floats) read back within its quantisation.
  DirectX::ScratchImage scene;
  ASSERT_EQ (scene.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, 32, 24, 1, 1), S_OK);
  const DirectX::Image& s = *scene.GetImage (0, 0, 0);
  for (size_t y = 0; y < s.height; ++y)
    for (size_t x = 0; x < s.width; ++x)
    {
      float* p = reinterpret_cast<float*> (s.pixels + y * s.rowPitch) + x * 4;
      p [0] = float (x) / 8.0f, p [1] = float (y) / 12.0f, p [2] = 0.25f, p [3] = 1.0f;
    }
  ovtest::TempDir dir (L"pela_jxl_roundtrip");
  const std::wstring path = dir.path () + L"\\scene.jxl";
  ASSERT_EQ (PELA_JXL_SaveHDR (s, path.c_str (), false), S_OK);
  const std::string text = ovtest::ReadFileText (path);
  const bytes_t good (text.begin (), text.end ());
  image_s image;
  DirectX::ScratchImage out;
  ASSERT_TRUE (_DecodeJXLImage (good.data (), good.size (), image, out));
  const DirectX::Image& o = *out.GetImage (0, 0, 0);
  double worst = 0;
  for (size_t y = 0; y < s.height; ++y)
    for (size_t x = 0; x < s.width; ++x)
      for (int k = 0; k < 3; ++k)
      {
        const float want = reinterpret_cast<const float*> (s.pixels + y * s.rowPitch) [x * 4 + k];
        worst = std::max (worst, double (std::fabs (Half (o, x, y, k) - want)) / std::max (1.0f, want));
      }
  EXPECT_LT (worst, 0.02) << "within the writer's quantisation";
  EXPECT_TRUE (image.is_hdr) << "values above 1.0";

  bytes_t half (good.begin (), good.begin () + good.size () / 2);
  bytes_t forty (good.begin (), good.begin () + std::min<size_t> (40, good.size ()));
  bytes_t flipped = good;
  for (size_t i = 8; i < std::min<size_t> (flipped.size (), 4096); i += 5)
    flipped [i] ^= 0xA5;
  struct case_s { const char* name; const bytes_t* bytes; };
  const case_s cases [] = { { "half", &half }, { "40 bytes", &forty }, { "flipped bytes", &flipped } };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    image_s damaged;
    DirectX::ScratchImage none;
    EXPECT_FALSE (_DecodeJXLImage (c.bytes->data (), c.bytes->size (), damaged, none)) << c.name;
    EXPECT_TRUE (log.has ("Decoder error") || log.has ("Error, already provided all input") ||
                 log.has ("Invalid out buffer size") || log.has ("Could not")) << c.name;
    bool error = false;
    _DecodeJXLFrames (c.bytes->data (), c.bytes->size (), [] (const DirectX::Image&, uint32_t, bool, bool) { return true; },
                      true, 0, error);
    image_s again;
    DirectX::ScratchImage pixels;
    EXPECT_TRUE (_DecodeJXLImage (good.data (), good.size (), again, pixels)) << "after " << c.name;
  }
}
#endif
#endif
