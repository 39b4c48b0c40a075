// Hiding the ISO 21496-1 gain-map namespace of a JPEG, the decoder's refusals when
// libultrahdr is not there, and the decode through a stand-in library with the library's
// decoding exports (tests/fixtures/fixture_fake_codec.cpp): call order, the plane's row
// pitch, the gamut's matrix, the gain map's factor, the failures and the decoder's release.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>

#include "decode/pela_ultrahdr.h"
#include "output/pela_codec_libraries.h"
#include "output/pela_codec_loader.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_utility/naro_sha256.h"
#include "utility/ov_utility/ov_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
  // Some leading bytes, then an APP2 segment of the declared length carrying the
  // namespace, then padding to total bytes.
  std::vector<uint8_t> WithAPP2 (size_t lead, unsigned length, size_t total)
  {
    // The buffer must hold at least lead + 32 bytes, for the marker, the length and the 28-byte
    // namespace, as nothing here checks the copy. The declared length may be wrong on purpose and
    // does not affect what is written.
    std::vector<uint8_t> bytes (total, 0x20);
    bytes [lead] = 0xFF, bytes [lead + 1] = 0xE2;
    // The segment length is big-endian and counts its own two bytes but not the marker: 30 is 2 +
    // 28, a segment holding the namespace and nothing more.
    bytes [lead + 2] = static_cast<uint8_t> (length >> 8), bytes [lead + 3] = static_cast<uint8_t> (length);
    std::memcpy (bytes.data () + lead + 4, PELA_ISO_GAINMAP_NAMESPACE, PELA_ISO_GAINMAP_NAMESPACE_BYTES);
    return bytes;
  }
}

TEST (UltraHDR, HideISOGainMapMetadata)
{
  // The limits tested below follow from this size: 2 + 28 = 30 is the shortest length, and with
  // the two marker bytes 32 is the shortest buffer.
  EXPECT_EQ (PELA_ISO_GAINMAP_NAMESPACE_BYTES, 28u);
  struct Case { size_t lead; unsigned length; size_t total; bool changed; const char* why; };
  // A segment ends at lead + 2 + length. The second case ends at 0 + 2 + 30 = 32, exactly the
  // buffer's end, and is still patched; the last would end at 2 + 2 + 80 = 84, past its 64 bytes,
  // and must be left alone.
  const Case cases [] = {
    { 2, 40, 64, true,  "a well-formed segment" },
    { 0, 30, 32, true,  "the shortest segment at the shortest buffer" },
    { 2, 29, 64, false, "a length below 30" },
    { 2, 80, 64, false, "a segment running past the data" },
  };
  for (const Case& c : cases)
  {
    std::vector<uint8_t> bytes = WithAPP2 (c.lead, c.length, c.total);
    const std::vector<uint8_t> before = bytes;
    EXPECT_EQ (_HideISOGainMapMetadata (bytes.data (), bytes.size ()), c.changed) << c.why;
    // Only the namespace's first letter may change, from 'u' to 'x'. Comparing whole buffers also
    // shows that no other byte moved and that the size is the same.
    std::vector<uint8_t> expected = before;
    if (c.changed)
      expected [c.lead + 4] = 'x';
    EXPECT_EQ (bytes, expected) << c.why;
  }
  // Fewer than 32 bytes are never patched, even when the segment itself would fit.
  std::vector<uint8_t> shortBuffer = WithAPP2 (0, 30, 32);
  shortBuffer.pop_back ();
  EXPECT_FALSE (_HideISOGainMapMetadata (shortBuffer.data (), shortBuffer.size ()));
  EXPECT_EQ (shortBuffer [4], 'u');
  // Two segments: both patched.
  std::vector<uint8_t> two = WithAPP2 (0, 30, 96);
  // The second segment starts at 40, after eight filler bytes, so its namespace begins at 44. The
  // search has to go on after its first patch to reach it.
  std::memcpy (two.data () + 40, WithAPP2 (0, 30, 32).data (), 32);
  EXPECT_TRUE (_HideISOGainMapMetadata (two.data (), two.size ()));
  EXPECT_EQ (two [4], 'x');
  EXPECT_EQ (two [44], 'x');
}

TEST (UltraHDR, WithoutTheLibraryNothingIsDecoded)
{
  // This build records no libultrahdr, so the codec is never available.
  std::vector<uint8_t> bytes = WithAPP2 (2, 40, 64);
  const std::vector<uint8_t> before = bytes;
  EXPECT_FALSE (_IsUltraHDRImage (bytes.data (), static_cast<int> (bytes.size ())));
  EXPECT_EQ (bytes, before);
  DirectX::ScratchImage out;
  // This result means there is no codec; a library that is present but fails to decode gives
  // E_UNEXPECTED in the tests further down.
  EXPECT_EQ (PELA_Image_LoadUltraHDR (out, bytes.data (), static_cast<int> (bytes.size ())), E_NOTIMPL);
}

namespace
{
  // The stand-in's script and report (its own layout).
  struct fake_uhdr_script_s
  {
    // The struct crosses to the library by bare pointer, so the order and types of its fields must
    // match the fixture's own declaration. stride counts pixels, not bytes, and the defaults
    // describe a tightly packed 4 x 3 plane of white.
    unsigned int width = 4, height = 3, stride = 4;
    int          cg = 0;
    float        capacity = 1.0f;
    float        rgba [4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    int          failCreate = 0, noImage = 0, noMetadata = 0;
  };
  struct fake_uhdr_report_s
  {
    // Filled by the library through a bare pointer, so this layout too must stay in step with the
    // fixture's.
    int  created, released;
    int  setImageCg, setImageCt, setImageRange, outTransfer, outFormat;
    // The first letter of the gain-map namespace in the bytes the library was given, which tells a
    // patched copy from the original; the tests expect 0 for a file without that namespace.
    char namespaceLead;
  };

  // One stand-in library for the program: checked and loaded once from a folder of PELA's
  // own, as a shipped copy would be.
  struct uhdr_fake_s
  {
    // Declared first so that it is destroyed last: the folder then outlives the codec that loaded
    // a file from it.
    ovtest::TempDir         dir { L"uhdr" };
    PELA_CodecEnvironment_s env;
    PELA_UHDRCodec          codec;
    bool                    available = false;
    std::vector<std::string> loadLines;
    void        (*script) (const fake_uhdr_script_s*) = nullptr;
    void        (*report) (fake_uhdr_report_s*)       = nullptr;
    const char* (*calls)  (void)                      = nullptr;

    uhdr_fake_s (void)
    {
      const std::wstring fake = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_fake_uhdr.dll";
      // Only the other two folders are created, and the library is copied into the program folder
      // alone, so it can be found in no other place this environment names.
      env.orvanePath    = dir / L"framework";
      env.documents     = dir / L"Documents";
      env.programFolder = dir / L"program";
      CreateDirectoryW (env.documents.c_str (), nullptr);
      CreateDirectoryW (env.programFolder.c_str (), nullptr);
      const std::wstring copy = env.programFolder + L"\\uhdr.dll";
      CopyFileW (fake.c_str (), copy.c_str (), FALSE);
      // The expected digest is taken from the fixture at run time, so the copy passes the loader's
      // check whatever bytes the build produced.
      env.digests = { { L"uhdr.dll", NARO_Util_SHA256File (fake) } };
      // The library is loaded once per process, so its log lines can only be caught here; they are
      // kept for the test that checks which file was loaded.
      ovtest::LogCapture log;
      available = codec.Available (env);
      for (const std::string& line : log.messages ())
        if (line.rfind ("Loaded Ultra HDR from: ", 0) == 0)
          loadLines.push_back (line);
      // Looked up by full path, this finds the module only if that very copy was loaded. Otherwise
      // the three pointers stay null and SetUp stops the tests.
      const HMODULE module = GetModuleHandleW (copy.c_str ());
      if (module == nullptr)
        return;
      // The step through void* avoids the compiler's warning about casting between unrelated
      // function types.
      script = reinterpret_cast<decltype (script)> (reinterpret_cast<void*> (GetProcAddress (module, "FakeUHDR_Script")));
      report = reinterpret_cast<decltype (report)> (reinterpret_cast<void*> (GetProcAddress (module, "FakeUHDR_Report")));
      calls  = reinterpret_cast<decltype (calls)> (reinterpret_cast<void*> (GetProcAddress (module, "Fake_Calls")));
    }
    // The report is zeroed first, so a field the library leaves alone reads as 0. It needs the
    // loaded library, which SetUp checks before a test body runs.
    fake_uhdr_report_s Report (void) { fake_uhdr_report_s r = { }; report (&r); return r; }
  };

  uhdr_fake_s& Fake (void)
  {
    // Built on first use and shared by the tests that follow, so the script set last stays in
    // force until another replaces it.
    static uhdr_fake_s fake;
    return fake;
  }

  class UltraHDRDecode : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ASSERT_TRUE (Fake ().available) << "the stand-in library loads";
      ASSERT_NE (Fake ().script, nullptr);
    }
    HRESULT Decode (const fake_uhdr_script_s& script, DirectX::ScratchImage& out, std::vector<uint8_t> bytes = Jpeg ())
    {
      // The script goes in before each decode. The tests expect counts of one per decode and not
      // running totals, so they rely on the fixture starting its report afresh.
      Fake ().script (&script);
      return PELA_Image_LoadUltraHDRWith (Fake ().codec, Fake ().env, out, bytes.data (), int (bytes.size ()));
    }
    static std::vector<uint8_t> Jpeg (void)
    {
      // Only a JPEG's opening bytes, the start marker and an APP0 header, followed by filler. That
      // is enough here because the picture comes from the script and not from these bytes.
      std::vector<uint8_t> b = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10 };
      b.resize (64, 0x20);
      return b;
    }
    // The result's pixel (x, y) as floats.
    static std::array<float, 4> Pixel (const DirectX::ScratchImage& image, size_t x, size_t y)
    {
      // rowPitch is in bytes, so the row is found before the cast; each pixel is then four half
      // floats. Valid only for R16G16B16A16_FLOAT results.
      const DirectX::Image& i = *image.GetImage (0, 0, 0);
      const uint16_t* p = reinterpret_cast<const uint16_t*> (i.pixels + y * i.rowPitch) + x * 4;
      return { DirectX::ConvertHalfToFloat (p [0]), DirectX::ConvertHalfToFloat (p [1]), DirectX::ConvertHalfToFloat (p [2]),
               DirectX::ConvertHalfToFloat (p [3]) };
    }
  };
}

TEST (UltraHDR, GamutMatricesKeepWhiteAndMatchTheirPrimaries)
{
  // Display P3 and BT.2020 to BT.709, each from its chromaticities (D65 white for all).
  const struct { int cg; float expected [9]; } cases [] = {
    { 1, { 1.2249401f, -0.2249404f, 0.0f, -0.0420569f, 1.0420571f, 0.0f, -0.0196376f, -0.0786361f, 1.0982735f } },
    { 2, { 1.6604910f, -0.5876411f, -0.0728499f, -0.1245505f, 1.1328999f, -0.0083494f, -0.0181508f, -0.1005789f, 1.1187297f } },
    { 0, { 1, 0, 0, 0, 1, 0, 0, 0, 1 } },
    { 7, { 1, 0, 0, 0, 1, 0, 0, 0, 1 } },
  };
  for (const auto& c : cases)
  {
    float m [9];
    // Gamut 0 is BT.709 already and 7 is not a gamut the code converts; both must give the
    // identity, so such a plane keeps its colours.
    _UltraHDRGamutMatrix (c.cg, m);
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR (m [i], c.expected [i], 2e-6f) << "gamut " << c.cg << " entry " << i;
    // White is (1, 1, 1), so it maps to itself exactly when each row sums to one, as in P3's first
    // row: 1.2249401 - 0.2249404 = 0.9999997.
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR (m [r * 3] + m [r * 3 + 1] + m [r * 3 + 2], 1.0f, 1e-6f) << "gamut " << c.cg << ": white stays white";
  }
}

TEST_F (UltraHDRDecode, TheLoadLineNamesTheFileThatWasLoaded)
{
  // Comparing the whole list also requires that there was exactly one load line, so a first try at
  // another file that was logged as loaded would fail here.
  EXPECT_EQ (Fake ().loadLines, (std::vector<std::string> { "Loaded Ultra HDR from: " +
                                                            OV_WideToUTF8 (Fake ().env.programFolder + L"\\uhdr.dll") }))
    << "the checked copy beside the program, not the plug-in folder";
}

TEST_F (UltraHDRDecode, ThePlaneIsScaledByTheGainMapsCapacityAndBroughtToBT709)
{
  struct case_s
  {
    const char* why; int cg; float capacity; unsigned int stride; std::array<float, 4> in; std::array<float, 3> out;
    const char* line;
  };
  // Each output is the input times the capacity, then through the gamut's matrix: 0.25, 0.5 and 1
  // at capacity 4 give 1, 2 and 4. Pure red picks out the matrix's first column and pure green its
  // second, which would expose a transposed matrix. A stride of 7 for 4 pixels makes each source
  // row begin 7 pixels after the last.
  const case_s cases [] = {
    { "BT.709, rows wider than the image", 0, 4.0f, 7, { 0.25f, 0.5f, 1.0f, 0.75f }, { 1.0f, 2.0f, 4.0f },
      "[Image Processing] Ultra HDR image of Rec. 709 primaries" },
    { "Display P3 white",  1, 2.0f, 4, { 1.0f, 1.0f, 1.0f, 1.0f }, { 2.0f, 2.0f, 2.0f },
      "[Image Processing] Ultra HDR image of Display P3 primaries" },
    { "Display P3 red",    1, 1.0f, 5, { 1.0f, 0.0f, 0.0f, 1.0f }, { 1.2249401f, -0.0420569f, -0.0196376f },
      "[Image Processing] Ultra HDR image of Display P3 primaries" },
    { "BT.2100 white",     2, 3.0f, 4, { 0.5f, 0.5f, 0.5f, 1.0f }, { 1.5f, 1.5f, 1.5f },
      "[Image Processing] Ultra HDR image of Rec. 2020 primaries" },
    { "BT.2100 green",     2, 1.0f, 4, { 0.0f, 1.0f, 0.0f, 1.0f }, { -0.5876411f, 1.1328999f, -0.1005789f },
      "[Image Processing] Ultra HDR image of Rec. 2020 primaries" },
  };
  for (const case_s& c : cases)
  {
    fake_uhdr_script_s script;
    script.cg = c.cg, script.capacity = c.capacity, script.stride = c.stride;
    std::copy (c.in.begin (), c.in.end (), script.rgba);
    ovtest::LogCapture log;
    DirectX::ScratchImage out;
    ASSERT_EQ (Decode (script, out), S_OK) << c.why;
    // The comparison is exact, so a library call added to or moved in the decoder must be changed
    // here too. The output settings have to come before uhdr_decode, and the release last, because
    // the decoded image and metadata belong to the decoder.
    EXPECT_STREQ (Fake ().calls (), "uhdr_create_decoder is_uhdr_image uhdr_dec_set_image uhdr_dec_probe "
                                    "uhdr_dec_set_out_color_transfer uhdr_dec_set_out_img_format uhdr_decode "
                                    "uhdr_get_decoded_image uhdr_dec_get_gain_map_metadata uhdr_release_decoder") << c.why;
    const fake_uhdr_report_s r = Fake ().Report ();
    EXPECT_EQ (r.created, 1) << c.why;
    EXPECT_EQ (r.released, 1) << c.why;
    EXPECT_EQ (r.setImageCg, 0) << c.why << ": the compressed image is described as BT.709";
    EXPECT_EQ (r.setImageCt, 0) << c.why << ": linear";
    EXPECT_EQ (r.setImageRange, 1) << c.why << ": full range";
    EXPECT_EQ (r.outTransfer, 0) << c.why << ": linear output";
    EXPECT_EQ (r.outFormat, 4) << c.why << ": 64-bit RGBA half floats";
    EXPECT_TRUE (log.has (c.line)) << c.why;

    ASSERT_EQ (out.GetImageCount (), 1u) << c.why;
    EXPECT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT) << c.why;
    ASSERT_EQ (out.GetMetadata ().width, 4u) << c.why;
    ASSERT_EQ (out.GetMetadata ().height, 3u) << c.why;
    for (size_t y = 0; y < 3; ++y)
      for (size_t x = 0; x < 4; ++x)
      {
        const std::array<float, 4> p = Pixel (out, x, y);
        // The tolerance grows with the value because half floats get coarser: from 4 upwards their
        // steps are about 0.0039, and the tolerance there is 0.008.
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR (p [size_t (k)], c.out [size_t (k)], 2e-3f * std::max (1.0f, std::fabs (c.out [size_t (k)])))
            << c.why << " at " << x << "," << y << " channel " << k;
        // An exact comparison works because 0.75 and 1 are exact in half floats and alpha takes
        // neither the capacity nor the matrix.
        EXPECT_EQ (p [3], c.in [3]) << c.why << ": alpha kept";
      }
  }
}

TEST_F (UltraHDRDecode, FailuresReleaseTheDecoderTheyMade)
{
  struct case_s { const char* why; fake_uhdr_script_s script; HRESULT hr; int created, released; };
  fake_uhdr_script_s noDecoder;  noDecoder.failCreate = 1;
  fake_uhdr_script_s noImage;    noImage.noImage = 1;
  fake_uhdr_script_s empty;      empty.width = 0;            // a plane of no pixels: the pixel pass fails
  // The capacity of 8 is set although the metadata is withheld, so a decoder that used it anyway
  // would show 4.0 in place of 0.5.
  fake_uhdr_script_s noMetadata; noMetadata.noMetadata = 1;  noMetadata.rgba [0] = 0.5f;  noMetadata.capacity = 8.0f;
  // created and released must agree in each row, including 0 and 0 when no decoder was made, where
  // there is nothing to release. Missing metadata is not a failure: the decode succeeds with a
  // factor of one.
  const case_s cases [] = {
    { "no decoder",           noDecoder,  E_UNEXPECTED, 0, 0 },
    { "nothing decoded",      noImage,    E_UNEXPECTED, 1, 1 },
    { "the pixel pass fails", empty,      E_FAIL,       1, 1 },
    { "no gain-map metadata", noMetadata, S_OK,         1, 1 },
  };
  for (const case_s& c : cases)
  {
    DirectX::ScratchImage out;
    EXPECT_EQ (Decode (c.script, out), c.hr) << c.why;
    const fake_uhdr_report_s r = Fake ().Report ();
    EXPECT_EQ (r.created, c.created) << c.why;
    EXPECT_EQ (r.released, c.released) << c.why;
    // Checks both directions: a success must hold an image, and a failure must not leave a partly
    // filled one behind.
    EXPECT_EQ (out.GetImageCount () != 0, c.hr == S_OK) << c.why << ": a failure leaves no image";
    if (c.hr == S_OK)
    {
      EXPECT_NEAR (Pixel (out, 0, 0) [0], 0.5f, 1e-3f) << c.why << ": the plane as it is, no factor";
    }
  }
}

TEST_F (UltraHDRDecode, AnISOGainMapTheLibraryMisreadsIsDecodedFromAPatchedCopy)
{
  std::vector<uint8_t> iso = Jpeg ();
  const std::vector<uint8_t> segment = WithAPP2 (0, 30, 32);
  // The 32-byte segment takes bytes 20 to 51 of the 64, after the JPEG's opening bytes, so its
  // namespace starts at 24.
  std::copy (segment.begin (), segment.end (), iso.begin () + 20);
  const std::vector<uint8_t> before = iso;
  const struct { const char* why; std::vector<uint8_t> bytes; bool line; char lead; } cases [] = {
    { "ISO metadata: read from the copy", iso,    true,  'x' },
    { "an accepted file: as it is",       Jpeg (), false, 0  },
  };
  for (const auto& c : cases)
  {
    const fake_uhdr_script_s script;
    // Set directly and not through Decode, which takes its bytes by value and so could not show
    // whether the caller's own buffer was changed.
    Fake ().script (&script);
    std::vector<uint8_t> caller = c.bytes;
    EXPECT_TRUE (_IsUltraHDRImageWith (Fake ().codec, Fake ().env, caller.data (), int (caller.size ()))) << c.why;
    // Opened after the recognition call above, so the message looked for can only come from the
    // load itself.
    ovtest::LogCapture log;
    DirectX::ScratchImage out;
    ASSERT_EQ (PELA_Image_LoadUltraHDRWith (Fake ().codec, Fake ().env, out, caller.data (), int (caller.size ())), S_OK)
      << c.why;
    EXPECT_EQ (log.has ("[Image Processing] Ultra HDR image read by its XMP gain map metadata, as libultrahdr misreads "
                        "its ISO 21496-1 one"), c.line) << c.why;
    EXPECT_EQ (Fake ().Report ().namespaceLead, c.lead) << c.why;
    EXPECT_EQ (caller, c.bytes) << c.why << ": the caller's bytes are never changed";
  }
  EXPECT_EQ (iso, before);
  std::vector<uint8_t> notJpeg (64, 0x20);
  // The bytes lack a JPEG's opening marker, so they must be refused even with a library that
  // works.
  EXPECT_FALSE (_IsUltraHDRImageWith (Fake ().codec, Fake ().env, notJpeg.data (), int (notJpeg.size ())));
}
