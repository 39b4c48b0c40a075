// Files whose headers claim the largest size their format can express, with empty or
// truncated data (PSB, JPEG and PNG through the image layer's WIC loader, Radiance, DDS,
// the progressive JPEG preview): each reader refuses (or decodes what is there) without sizing an
// allocation by the claim, and damaged copies of such files stay within their bytes.
#include <gtest/gtest.h>

#include "decode/pela_jpeg_preview.h"
#include "decode/pela_psd.h"

#include "harness/alloc_counter.h"
#include "harness/mutator.h"
#include "pela_jpeg_builder.h"
#include "harness/pela_image_test_bytes.h"

#include <utility/ov_image/ov_image.h>
#include <utility/ov_image/ov_image_dds.h>
#include <utility/ov_image/ov_image_hdr.h>
#include <utility/ov_image/ov_image_wic.h>

#include <cstring>
#include <string>

using namespace pela_test;

namespace
{
  // A PSB of width x height, 32-bit RGB with a fourth channel, PackBits, every row empty.
  bytes_t EmptyRowsPsb (uint32_t width, uint32_t height)
  {
    bytes_t b = { '8', 'B', 'P', 'S', 0, 2, 0, 0, 0, 0, 0, 0 };
    Put16 (b, 4);
    Put32 (b, height);
    Put32 (b, width);
    Put16 (b, 32);
    Put16 (b, 3);
    Put32 (b, 0);
    Put32 (b, 0);
    Put32 (b, 0);
    Put32 (b, 0);
    Put16 (b, 1);
    b.resize (b.size () + size_t (4) * height * 4, 0);
    return b;
  }

  // A baseline JPEG header claiming width x height, its scan cut after a few bytes.
  bytes_t ClaimingJpeg (uint16_t width, uint16_t height)
  {
    progressive_jpeg_s j;
    j.sof = 0xC0;
    bytes_t b = j.Bytes ();
    for (size_t i = 2; i + 9 < b.size (); ++i)
      if (b [i] == 0xFF && b [i + 1] == 0xC0)
      {
        b [i + 5] = uint8_t (height >> 8); b [i + 6] = uint8_t (height);
        b [i + 7] = uint8_t (width >> 8);  b [i + 8] = uint8_t (width);
        break;
      }
    return b;
  }

  // A progressive JPEG whose frame then claims 65535 x 65535: its first DC scan holds the
  // blocks of a 16 x 16 image only.
  bytes_t ClaimingProgressiveJpeg (void)
  {
    progressive_jpeg_s j;
    j.level = [] (size_t b) { return int32_t (b % 3) * 8; };
    bytes_t b = j.Bytes ();
    for (size_t i = 2; i + 9 < b.size (); ++i)
      if (b [i] == 0xFF && b [i + 1] == 0xC2)
      {
        std::fill (b.begin () + long (i) + 5, b.begin () + long (i) + 9, uint8_t (0xFF));
        break;
      }
    return b;
  }

  std::string Radiance (const char* size)
  {
    return std::string ("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n") + size + "\n" + std::string (64, '\x02');
  }

  bytes_t ClaimingDds (uint32_t side)
  {
    bytes_t b (128 + 64, 0);
    auto put = [&] (size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b [at + i] = uint8_t (v >> (8 * i)); };
    std::memcpy (b.data (), "DDS ", 4);
    put (4, 124); put (8, 0x1 | 0x2 | 0x4 | 0x1000); put (12, side); put (16, side);
    put (76, 32); put (80, 0x41); put (88, 32);
    put (92, 0xFF0000); put (96, 0xFF00); put (100, 0xFF); put (104, 0xFF000000); put (108, 0x1000);
    return b;
  }

  // A PNG whose header claims width x height, with one cut IDAT.
  bytes_t ClaimingPng (uint32_t width, uint32_t height)
  {
    bytes_t p = PngSignature ();
    Append (p, Ihdr (width, height, 8, 2));
    Append (p, PngChunk ("IDAT", Zlib (bytes_t (4096, 0))));
    return p;
  }

  bytes_t Bytes (const std::string& s) { return bytes_t (s.begin (), s.end ()); }
}

TEST (PelaDecodeClaims, TheLargestClaimOfEachFormatCostsNothingOfItsSize)
{
  ASSERT_TRUE (ovtest::AllocationCountingWorks ()) << "the program is linked with the wrapped allocators";
  struct case_s { const char* why; bytes_t bytes; std::function<bool (const bytes_t&)> decodes; };
  const auto psd = [] (const bytes_t& b) {
    image_s image;
    DirectX::ScratchImage pixels;
    std::string reason;
    const bool ok = PELA_PSD_Decode (b.data (), b.size (), image, pixels, reason);
    EXPECT_TRUE (ok || reason.rfind ("unsupported size or channel count", 0) == 0) << reason;
    return ok;
  };
  const auto wic = [] (const bytes_t& b) {
    DirectX::ScratchImage image;
    return SUCCEEDED (DirectX::LoadFromWICMemory (b.data (), b.size (), DirectX::WIC_FLAGS_NONE, nullptr, image));
  };
  const auto hdr = [] (const bytes_t& b) {
    DirectX::TexMetadata meta;
    DirectX::ScratchImage image;
    const HRESULT hr = DirectX::LoadFromHDRMemory (b.data (), b.size (), &meta, image);
    EXPECT_EQ (hr, HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE));
    EXPECT_GT (meta.width, 16384u) << "the claim is told";
    return SUCCEEDED (hr);
  };
  const auto dds = [] (const bytes_t& b) {
    DirectX::ScratchImage image;
    return SUCCEEDED (DirectX::LoadFromDDSMemory (b.data (), b.size (), DirectX::DDS_FLAGS_PERMISSIVE, nullptr, image));
  };
  const auto preview = [] (const bytes_t& b) {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0, pw = 0, ph = 0;
    bool raw = false;
    return PELA_JPEG_DecodeDCPreview (b.data (), b.size (), rgba, w, h, pw, ph, raw);
  };
  const case_s cases [] = {
    { "PSB 300,000 x 300,000, empty rows", EmptyRowsPsb (300000, 300000), psd },
    { "PSB 300,000 x 894, empty rows", EmptyRowsPsb (300000, 894), psd },
    { "PSB 16,385 x 894, empty rows", EmptyRowsPsb (16385, 894), psd },
    { "JPEG 65535 x 65535, scan cut", ClaimingJpeg (65535, 65535), wic },
    { "JPEG 65500 x 65500, scan cut", ClaimingJpeg (65500, 65500), wic },
    { "PNG 2^31 - 1 a side, data cut", ClaimingPng (0x7FFFFFFF, 0x7FFFFFFF), wic },
    { "PNG 60000 x 60000, data cut", ClaimingPng (60000, 60000), wic },
    { "Radiance 2^31 - 1 a side", Bytes (Radiance ("-Y 2147483647 +X 2147483647")), hdr },
    { "Radiance 16,385 x 1", Bytes (Radiance ("-Y 1 +X 16385")), hdr },
    { "DDS 2^31 a side", ClaimingDds (0x80000000u), dds },
    { "progressive JPEG 65535 x 65535, a 16 x 16 scan", ClaimingProgressiveJpeg (), preview },
  };
  for (const case_s& c : cases)
  {
    ovtest::AllocationCount count;
    EXPECT_FALSE (c.decodes (c.bytes)) << c.why;
    EXPECT_LT (count.totals ().bytes, 64 * c.bytes.size () + (1u << 20)) << c.why;
  }
}

// A document inside the limits whose rows are all empty costs its output image, not the
// planes of every channel beside it.
TEST (PelaDecodeClaims, AnEmptyRowDocumentCostsItsOutputOnly)
{
  const bytes_t b = EmptyRowsPsb (16384, 64);
  const uint64_t output = uint64_t (16384) * 64 * 16;   // R32G32B32A32_FLOAT
  ovtest::AllocationCount count;
  image_s image;
  DirectX::ScratchImage pixels;
  std::string reason;
  ASSERT_TRUE (PELA_PSD_Decode (b.data (), b.size (), image, pixels, reason)) << reason;
  EXPECT_LT (count.totals ().bytes, output + output / 8) << "only the output image is the size of the picture";
  const float* p = reinterpret_cast<const float*> (pixels.GetPixels ());
  EXPECT_EQ (p [0], 0.0f);
  EXPECT_EQ (p [3], 1.0f);
}

// Damaged copies of the claiming files: no crash, no read past their bytes, and no single
// allocation the bytes could not fill.
TEST (PelaDecodeClaims, DamagedClaimsStayInsideTheirBytes)
{
  const auto asText = [] (const bytes_t& b) { return std::string (b.begin (), b.end ()); };
  const auto budget = [] (size_t size) { return 64 * uint64_t (size) + (1u << 20); };
  ovtest::mutation_row_s psd;
  psd.name       = "psd-claims";
  psd.fixtures   = { asText (EmptyRowsPsb (300000, 64)), asText (EmptyRowsPsb (16384, 16)) };
  psd.fields     = { 12, 14, 18 };
  psd.iterations = 600;
  psd.limit      = 1 << 14;
  psd.parse = [&] (const uint8_t* data, size_t size) {
    ovtest::AllocationCount count;
    image_s image;
    DirectX::ScratchImage pixels;
    std::string reason;
    if (! PELA_PSD_Decode (data, size, image, pixels, reason))
      EXPECT_FALSE (reason.empty ());
    else   // what decodes is at most the texture the document fills (16384 a side)
      EXPECT_LE (count.totals ().largest, uint64_t (PELA_PSD_MAX_SIDE) * PELA_PSD_MAX_SIDE * 16);
  };
  ovtest::RunMutationRow (psd);

  ovtest::mutation_row_s hdr;
  hdr.name       = "radiance-claims";
  hdr.fixtures   = { Radiance ("-Y 2147483647 +X 2147483647"), Radiance ("-Y 16384 +X 16384"), Radiance ("-Y 4 +X 8") };
  hdr.iterations = 1500;
  hdr.limit      = 1 << 12;
  hdr.parse = [&] (const uint8_t* data, size_t size) {
    ovtest::AllocationCount count;
    DirectX::TexMetadata meta;
    DirectX::ScratchImage image;
    DirectX::LoadFromHDRMemory (data, size, &meta, image);
    EXPECT_LT (count.totals ().largest, budget (size) * 256) << "a flat line of 127 pixels takes 8 bytes";
  };
  ovtest::RunMutationRow (hdr);

  ovtest::mutation_row_s jpeg;
  jpeg.name       = "jpeg-claims";
  jpeg.fixtures   = { asText (ClaimingProgressiveJpeg ()), asText (ClaimingJpeg (65535, 65535)) };
  jpeg.iterations = 3000;
  jpeg.limit      = 1 << 12;
  jpeg.parse = [&] (const uint8_t* data, size_t size) {
    ovtest::AllocationCount count;
    OV_Image_JPEGHeader (data, size);
    std::vector<uint8_t> rgba;
    uint32_t fw = 0, fh = 0, pw = 0, ph = 0;
    bool raw = true;
    PELA_JPEG_DecodeDCPreview (data, size, rgba, fw, fh, pw, ph, raw);
    EXPECT_LT (count.totals ().bytes, budget (size)) << "the preview's planes and pixels follow the scan's bits";
  };
  ovtest::RunMutationRow (jpeg);
}
