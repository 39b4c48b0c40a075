// Radiance writing of the image layer, read back by stb_image.
#include <gtest/gtest.h>

#include "harness/guarded_bytes.h"
#include "harness/harness.h"
#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_hdr.h"

// This test program holds the one stb_image implementation it links.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace DirectX;
using ovimgtest::MakeImage;

namespace
{
  // Writes small float images as Radiance files and checks them three ways: byte by byte, through
  // stb_image as an independent reader, and through the layer's own loader. Scene supplies the
  // pixels for the round trips, while hand-written files probe the loader's refusals. The writer's
  // and loader's tests both start their files with this header text, so a change to the header the
  // writer emits breaks the first test's comparison.
  const std::string kHeader = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

  // A w x h scene: a horizontal ramp over several decades, a flat band (runs) and
  // out-of-range values.
  std::vector<XMVECTOR> Scene (size_t w, size_t h)
  {
    std::vector<XMVECTOR> px;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
      {
        // The value is (1 + x / w) x 2^(x % 12 - 6), so the exponent cycles from -6 to 5: x = 0
        // gives 0.015625, and x = 11 at width 64 gives 37.5. Neighbours therefore differ a lot in
        // scale while sharing a row.
        const float v = std::ldexp (1.0f + float (x) / float (w), int (x % 12) - 6);
        // Row 1 is the flat band, so a scene needs at least two rows to contain it. On the other
        // rows blue is constant, 40 on row 0 and 120 on row 2, which makes it the largest channel
        // for much of the ramp and fixes the shared exponent there.
        if (y == 1)
          px.push_back ({ 0.25f, 0.25f, 0.25f, 1.0f });
        else
          px.push_back ({ v, v * 0.5f, 40.0f * float (y + 1), 0.3f });
      }
    return px;
  }

  // The length is passed explicitly because the pixel data can hold zero bytes, which would end a
  // string built from the pointer alone.
  std::string BlobBytes (const Blob& b) { return std::string (static_cast<const char*> (b.GetBufferPointer ()), b.GetBufferSize ()); }
}

TEST (OvImageRadiance, HeaderAndScanlineForms)
{
  struct hdr_case_s { size_t w; bool rle; };
  // 7 and 8 sit on either side of the switch from flat to run-length lines; 4 and 64 lie further
  // into each form.
  for (const hdr_case_s c : { hdr_case_s { 64, true }, hdr_case_s { 4, false }, hdr_case_s { 8, true }, hdr_case_s { 7, false } })
  {
    SCOPED_TRACE (testing::Message () << "width " << c.w);
    ScratchImage img = MakeImage (DXGI_FORMAT_R32G32B32A32_FLOAT, c.w, 3, Scene (c.w, 3));
    Blob         blob;
    ASSERT_EQ (SaveToHDRMemory (*img.GetImage (0, 0, 0), blob), S_OK);
    const std::string file = BlobBytes (blob);
    // Height comes before width in the size line, for example "-Y 3 +X 64".
    const std::string dims = "-Y 3 +X " + std::to_string (c.w) + "\n";
    ASSERT_EQ (file.compare (0, kHeader.size (), kHeader), 0);
    ASSERT_EQ (file.compare (kHeader.size (), dims.size (), dims), 0);
    const std::string body = file.substr (kHeader.size () + dims.size ());
    if (c.rle)
    {
      // Each scanline starts 2, 2, width high, width low; the flat band packs into runs.
      EXPECT_EQ (uint8_t (body [0]), 2);
      EXPECT_EQ (uint8_t (body [1]), 2);
      EXPECT_EQ (uint8_t (body [2]), c.w >> 8);
      EXPECT_EQ (uint8_t (body [3]), c.w & 0xFF);
      if (c.w == 64)
      {
        // 768 bytes is the flat size of 64 x 3 pixels. Literals alone would exceed it, since they
        // add count bytes and 4 marker bytes a line, so a smaller body proves that runs were
        // packed.
        EXPECT_LT (body.size (), 3 * 64 * 4u);
      }
    }
    else
    {
      EXPECT_EQ (body.size (), 3 * c.w * 4);  // flat RGBE
    }
  }
}

TEST (OvImageRadiance, StbImageReadsItBackWithinRGBEPrecision)
{
  const size_t w = 64, h = 3;
  const auto   scene = Scene (w, h);
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT })
  {
    ScratchImage img = MakeImage (fmt, w, h, scene);
    ovtest::TempDir dir (L"ov_image_hdr");
    const std::wstring path = dir / L"scene.hdr";
    ASSERT_EQ (SaveToHDRFile (*img.GetImage (0, 0, 0), path.c_str ()), S_OK);
    // The temporary name beside the target must be gone once the save has succeeded.
    EXPECT_FALSE (ovtest::FileExists (path + L".tmp"));
    const std::string file = ovtest::ReadFileText (path);

    int rw = 0, rh = 0, comp = 0;
    float* back = stbi_loadf_from_memory (reinterpret_cast<const stbi_uc*> (file.data ()), int (file.size ()), &rw, &rh, &comp, 3);
    ASSERT_NE (back, nullptr) << stbi_failure_reason ();
    EXPECT_EQ (rw, int (w));
    EXPECT_EQ (rh, int (h));
    // The half-float image has already rounded the scene's values, so comparing with the scene
    // itself would charge that loss to the writer.
    const auto stored = ovimgtest::ReadPixels (*img.GetImage (0, 0, 0));  // what the writer saw
    for (size_t i = 0; i < w * h; ++i)
    {
      const float want [3] = { stored [i].x, stored [i].y, stored [i].z };
      const float largest  = std::fmax (want [0], std::fmax (want [1], want [2]));
      for (int c = 0; c < 3; ++c)
      {
        // The largest channel is at least 2^(e-1) and a mantissa step is 2^(e-8), so rounding to
        // nearest errs by at most 2^(e-9), which is no more than largest / 256. For a largest of
        // 40, e is 6: the step is 0.25, the error up to 0.125 and the tolerance about 0.156. Small
        // channels get the same absolute tolerance because they share the exponent.
        ASSERT_NEAR (back [i * 3 + c], want [c], largest * std::ldexp (1.0f, -8)) << "pixel " << i << " channel " << c;
      }
    }
    stbi_image_free (back);
  }
}

TEST (OvImageRadiance, RGBEEncodingEdges)
{
  struct rgbe_case_s { const char* why; float r, g, b; uint8_t out [4]; };
  // The fourth byte is the exponent plus 128, and the mantissas are fractions of 256. 1.0 is 0.5 x
  // 2^1, giving 128 and 129. 0.99999 x 256 rounds to 256, which no byte holds, so the exponent
  // goes up by one and the mantissa becomes 128; green is then scaled by the new exponent too, 0.5
  // x 128 = 64.
  const rgbe_case_s cases [] = {
    { "black",                 0.0f,  0.0f, 0.0f, { 0, 0, 0, 0 } },
    { "one: mantissa 128, e 1", 1.0f, 0.0f, 0.0f, { 128, 0, 0, 129 } },
    { "negative and NaN to 0", -1.0f, NAN,  0.5f, { 0, 0, 128, 128 } },
    { "rounds up to the next exponent", 0.99999f, 0.5f, 0.0f, { 128, 64, 0, 129 } },
    { "rounds to nearest",     1.0f,  0.3f, 0.0f, { 128, 38, 0, 129 } },  // 0.3 x 128 = 38.4
  };
  for (const rgbe_case_s& c : cases)
  {
    // The fill of 9 matches no expected byte, so an output byte left unwritten fails the
    // comparison, even for black.
    uint8_t out [4] = { 9, 9, 9, 9 };
    OV_Image_EncodeRGBE (c.r, c.g, c.b, out);
    EXPECT_EQ (std::vector<uint8_t> (out, out + 4), std::vector<uint8_t> (c.out, c.out + 4)) << c.why;
  }
}

TEST (OvImageRadiance, RefusesWhatItCannotRead)
{
  ScratchImage img;
  ASSERT_EQ (img.Initialize2D (DXGI_FORMAT_R11G11B10_FLOAT, 2, 2, 1, 1), S_OK);
  Blob blob;
  EXPECT_EQ (SaveToHDRMemory (*img.GetImage (0, 0, 0), blob), E_NOTIMPL);
  // The image is still the unsupported one, yet the answer is E_INVALIDARG: a null path is
  // reported ahead of the format.
  EXPECT_EQ (SaveToHDRFile (*img.GetImage (0, 0, 0), nullptr), E_INVALIDARG);
}

TEST (OvImageRadianceRead, WhatTheWriterWroteReadsBack)
{
  // Widths below 8 are written flat, 8 and above run-length coded.
  for (const size_t w : { size_t (5), size_t (40) })
  {
    const std::vector<XMVECTOR> scene = Scene (w, 3);
    ScratchImage img = MakeImage (DXGI_FORMAT_R32G32B32A32_FLOAT, w, 3, scene);
    Blob blob;
    ASSERT_EQ (SaveToHDRMemory (*img.GetImage (0, 0, 0), blob), S_OK);
    const std::string bytes = BlobBytes (blob);
    const ovtest::GuardedBytes guarded (std::vector<uint8_t> (bytes.begin (), bytes.end ()));

    ScratchImage back;
    TexMetadata meta;
    ASSERT_EQ (LoadFromHDRMemory (guarded.data (), guarded.size (), &meta, back), S_OK) << w;
    EXPECT_EQ (meta.width, w);
    EXPECT_EQ (meta.height, 3u);
    EXPECT_EQ (meta.format, DXGI_FORMAT_R32G32B32A32_FLOAT);
    const std::vector<XMVECTOR> px = ovimgtest::ReadPixels (*back.GetImage (0, 0, 0));
    for (size_t i = 0; i < px.size (); ++i)
    {
      // RGBE shares one exponent: each channel is as precise as the pixel's largest.
      const float step = std::max ({ scene [i].x, scene [i].y, scene [i].z }) / 128.0f + 1e-6f;
      // The margin is one whole mantissa step or more, looser than the stb_image test's: for a
      // largest of 40 it is 0.3125 against a step of 0.25.
      EXPECT_NEAR (px [i].x, scene [i].x, step) << i;
      EXPECT_NEAR (px [i].z, scene [i].z, step) << i;
      EXPECT_EQ (px [i].w, 1.0f) << "alpha is not stored";
    }
  }
}

TEST (OvImageRadianceRead, HostileAndDamagedFilesAreRefusedInsideTheirBytes)
{
  auto rle = [] (std::initializer_list<uint8_t> line) { return std::string (line.begin (), line.end ()); };
  // A valid 8-pixel run-length line: marker 2 2 0 8, then each channel as one run of 8.
  const std::string goodLine = rle ({ 2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 136, 128 });
  // hr tells the refusals apart: E_FAIL for damaged data, E_NOTIMPL for a variant that is not
  // read, and ERROR_FILE_TOO_LARGE for a size beyond a texture's.
  struct case_s { std::string bytes; HRESULT hr; const char* why; };
  // A count above 128 is a run of count - 128, so 137 claims 9 pixels. Cutting goodLine at 9 bytes
  // leaves the third channel's count without its value. 65536 x 65536 is 2^32, which wraps to 0 in
  // 32 bits, so the sizes must be judged before such a product is relied on. 16384 x 16384 passes
  // that limit and fails for lack of data; the flat file needs 2 x 3 x 4 = 24 bytes and has 23.
  const case_s cases [] = {
    { kHeader + "-Y 1 +X 8\n" + goodLine, S_OK, "the fixture itself reads" },
    { kHeader + "-Y 1 +X 8\n" + goodLine.substr (0, 9), E_FAIL, "truncated inside a line" },
    { kHeader + "-Y 1 +X 8\n" + rle ({ 2, 2, 0, 8, 137, 1 }), E_FAIL, "a run of 9 on an 8-pixel line" },
    { kHeader + "-Y 1 +X 8\n" + rle ({ 2, 2, 0, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9 }), E_FAIL, "a literal of 9 on an 8-pixel line" },
    { kHeader + "-Y 1 +X 8\n" + rle ({ 2, 2, 0, 8, 0 }), E_FAIL, "a zero count" },
    { kHeader + "-Y 1 +X 8\n" + rle ({ 2, 2, 0, 9, 136, 1 }), E_FAIL, "a line marker of another width" },
    { kHeader + "-Y 65536 +X 65536\n" + std::string (200, '\x01'), HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE),
      "4 G pixels claimed by 200 bytes: more than a texture" },
    { kHeader + "-Y 4294967295 +X 4294967295\n" + goodLine, HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE),
      "sizes whose product overflows" },
    { kHeader + "-Y 16384 +X 16384\n" + std::string (200, '\x01'), E_FAIL, "a texture's size claimed by 200 bytes" },
    { kHeader + "-Y 2 +X 3\n" + std::string (23, '\x40'), E_FAIL, "a flat file one byte short" },
    { kHeader + "-Y 0 +X 3\n", E_FAIL, "no rows" },
    { kHeader + "+Y 1 +X 1\nabcd", E_NOTIMPL, "another orientation" },
    { "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\nabcd", E_NOTIMPL, "XYZE" },
    { "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\nabcd", E_FAIL, "no blank line ends the header" },
    { "P6\n1 1\n255\nabc", E_FAIL, "not Radiance" },
    { kHeader + "-Y 1 +X 1", E_FAIL, "the size line never ends" },
  };
  for (const case_s& c : cases)
  {
    const ovtest::GuardedBytes guarded (std::vector<uint8_t> (c.bytes.begin (), c.bytes.end ()));
    ScratchImage img;
    // Passing null for the metadata is allowed, as the first row's success shows.
    EXPECT_EQ (LoadFromHDRMemory (guarded.data (), guarded.size (), nullptr, img), c.hr) << c.why;
    if (c.hr != S_OK)
    {
      // A refusal must leave no image behind, even when the damage comes after the size line has
      // been accepted.
      EXPECT_EQ (img.GetImageCount (), 0u) << c.why;
    }
  }
  ScratchImage img;
  EXPECT_EQ (LoadFromHDRMemory (nullptr, 0, nullptr, img), E_INVALIDARG);
}
