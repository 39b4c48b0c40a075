// The HDR10 PNG writer's pixel conversion, light measurement and chunk rewrite.
#include <gtest/gtest.h>

#include "output/pela_hdr_png.h"
#include "pela_hdr_png_reference.h"
#include "output/pela_icc_embed.h"
#include "harness/pela_image_test_bytes.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace pela_test;

namespace
{
  // A w x h image of one pixel value, stored in format.
  DirectX::ScratchImage Uniform (DXGI_FORMAT format, size_t w, size_t h, DirectX::XMVECTOR value)
  {
    DirectX::ScratchImage f32;
    EXPECT_EQ (f32.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, w, h, 1, 1), S_OK);
    float* p = reinterpret_cast<float*> (f32.GetImages ()->pixels);
    for (size_t i = 0; i < w * h; ++i)
    {
      p [4 * i] = value.x; p [4 * i + 1] = value.y; p [4 * i + 2] = value.z; p [4 * i + 3] = value.w;
    }
    if (format == DXGI_FORMAT_R32G32B32A32_FLOAT)
      return f32;
    DirectX::ScratchImage out;
    EXPECT_EQ (DirectX::Convert (*f32.GetImages (), format, DirectX::TEX_FILTER_DEFAULT, 0.5f, out), S_OK);
    return out;
  }

  std::vector<std::string> Types (const bytes_t& png)
  {
    std::vector<std::string> t;
    for (size_t pos = 8; pos + 12 <= png.size ();)
    {
      const uint32_t length = (uint32_t (png [pos]) << 24) | (png [pos + 1] << 16) | (png [pos + 2] << 8) | png [pos + 3];
      t.emplace_back (png.begin () + pos + 4, png.begin () + pos + 8);
      pos += 12 + length;
    }
    return t;
  }
}

TEST (PelaHdrPng, PixelConversion)
{
  // Depths outside 10..16 are clamped; an R10 source is always 10 bits.
  EXPECT_EQ (PELA_HDR_PNGBitDepth (DXGI_FORMAT_R16G16B16A16_FLOAT, 20), 16);
  EXPECT_EQ (PELA_HDR_PNGBitDepth (DXGI_FORMAT_R16G16B16A16_FLOAT, 8), 10);
  EXPECT_EQ (PELA_HDR_PNGBitDepth (DXGI_FORMAT_R32G32B32A32_FLOAT, 12), 12);
  EXPECT_EQ (PELA_HDR_PNGBitDepth (DXGI_FORMAT_R10G10B10A2_UNORM, 16), 10);

  struct case_s { const char* why; DirectX::XMVECTOR px; bool pq; int depth; std::array<uint16_t, 4> out; };
  const case_s cases [] = {
    { "black, opaque",        { 0, 0, 0, 1 },        false, 16, { 0, 0, 0, 65535 } },
    { "negative clamps to 0", { -5, -1, -2, 0.5f },  false, 16, { 0, 0, 0, 32768 } },      // 32767.5 away from zero
    { "10000 nits white",     { 125, 125, 125, 2 },  false, 16, { 65535, 65535, 65535, 65535 } },
    { "R10 code values",      { 1.0f, 0.5f, 0, 1 },  true,  10, { 1023u << 6, 512u << 6, 0, 65535 } },  // 511.5 -> 512 (even)
    { "depth 12, low bits 0", { 1.0f, 0.25f, 0, 0 }, true,  12, { 4095u << 4, 1024u << 4, 0, 0 } },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (PELA_HDR_EncodePNGPixel (c.px, c.pq, c.depth), c.out) << c.why;

  // scRGB 1.0 white (80 nits) on BT.2020 PQ: every channel the same code, depth 12 keeps
  // the low 4 bits clear.
  const auto white = PELA_HDR_EncodePNGPixel ({ 1, 1, 1, 1 }, false, 12);
  const float code = OV_PQ::Encode (0.008f);
  EXPECT_NEAR (white [0] >> 4, std::nearbyint (code * 4095.0f), 1.0);
  EXPECT_EQ (white [0] & 0xF, 0);
  EXPECT_EQ (white [0], white [1]);
  EXPECT_EQ (white [1], white [2]);
}

TEST (PelaHdrPng, ConvertsWholeImages)
{
  // An R10 source keeps its codes shifted by 6; a float source is PQ-encoded at the depth.
  const DirectX::ScratchImage r10 = Uniform (DXGI_FORMAT_R10G10B10A2_UNORM, 3, 2, { 1.0f, 0.5f, 0.0f, 1.0f });
  DirectX::ScratchImage png;
  ASSERT_EQ (PELA_HDR_ConvertImageToPNG (*r10.GetImages (), png, 16), S_OK);
  ASSERT_EQ (png.GetImages ()->format, DXGI_FORMAT_R16G16B16A16_UNORM);
  ASSERT_EQ (png.GetImages ()->width, 3u);
  const uint16_t* last = reinterpret_cast<const uint16_t*> (png.GetImages ()->pixels + png.GetImages ()->rowPitch) + 4 * 2;
  EXPECT_EQ (last [0], 1023u << 6);
  EXPECT_EQ (last [1], 512u << 6);
  EXPECT_EQ (last [3], 65535u);

  const DirectX::ScratchImage f16 = Uniform (DXGI_FORMAT_R16G16B16A16_FLOAT, 2, 2, { 1.0f, 1.0f, 1.0f, 0.25f });
  ASSERT_EQ (PELA_HDR_ConvertImageToPNG (*f16.GetImages (), png, 12), S_OK);
  const uint16_t* first = reinterpret_cast<const uint16_t*> (png.GetImages ()->pixels);
  EXPECT_EQ ((std::array<uint16_t, 4> { first [0], first [1], first [2], first [3] }),
             PELA_HDR_EncodePNGPixel ({ 1.0f, 1.0f, 1.0f, 0.25f }, false, 12));
  EXPECT_EQ (first [3], 16384u);          // round (0.25 x 65535) = 16383.75 -> 16384

  const DirectX::ScratchImage rgba8 = Uniform (DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, { 1, 1, 1, 1 });
  EXPECT_EQ (PELA_HDR_ConvertImageToPNG (*rgba8.GetImages (), png, 16), E_INVALIDARG);
}

TEST (PelaHdrPng, ContentLightLevels)
{
  // A uniform image: MaxCLL is its own luminance, MaxFALL its mean.
  const DirectX::ScratchImage grey = Uniform (DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, { 2.5f, 2.5f, 2.5f, 1 });
  const OV_PNG_HDR_cLLi_Payload g = PELA_HDR_CalculateContentLightInfo (*grey.GetImages ());
  EXPECT_NEAR (double (g.max_cll), 2000000.0, 2.0);
  EXPECT_NEAR (double (g.max_fall), 2000000.0, 2.0);

  // A uniform PQ (R10) image at 203 nits: on the scRGB scale, the same in both passes.
  const DirectX::ScratchImage pq = Uniform (DXGI_FORMAT_R10G10B10A2_UNORM, 4, 4, { 0.58068888f, 0.58068888f, 0.58068888f, 1 });
  const float stored = std::nearbyint (0.58068888f * 1023.0f) / 1023.0f;
  const double nits = OV_PQ::Decode (double (stored)) * 10000.0;
  const OV_PNG_HDR_cLLi_Payload p = PELA_HDR_CalculateContentLightInfo (*pq.GetImages ());
  // Single-precision PQ decoding: within 0.01 % (the x87 build rounds differently).
  EXPECT_NEAR (double (p.max_cll), nits * 10000.0, nits);
  EXPECT_NEAR (double (p.max_cll), 2030000.0, 2500.0);    // 10-bit storage moves 203 nits a little
  EXPECT_NEAR (double (p.max_fall), double (p.max_cll), nits);

  // A few bright pixels above the 99.5th percentile do not set MaxCLL.
  DirectX::ScratchImage mixed = Uniform (DXGI_FORMAT_R32G32B32A32_FLOAT, 100, 10, { 1, 1, 1, 1 });
  float* px = reinterpret_cast<float*> (mixed.GetImages ()->pixels);
  for (int i = 0; i < 3; ++i)
    px [4 * i] = px [4 * i + 1] = px [4 * i + 2] = 100.0f;
  const OV_PNG_HDR_cLLi_Payload m = PELA_HDR_CalculateContentLightInfo (*mixed.GetImages ());
  EXPECT_LT (m.max_cll, 800000u + 1000u);
  EXPECT_GE (m.max_cll, 800000u - 1000u);

  // Pixels without a finite light (NaN, infinity) are left out of both levels: the rest of
  // the image measures as it would alone, on the fast path and on the reference.
  const float nan = std::numeric_limits<float>::quiet_NaN (), inf = std::numeric_limits<float>::infinity ();
  const struct { const char* why; float value; } broken [] = { { "NaN", nan }, { "+infinity", inf }, { "-infinity", -inf } };
  for (const auto& b : broken)
  {
    SCOPED_TRACE (b.why);
    DirectX::ScratchImage spoilt = Uniform (DXGI_FORMAT_R32G32B32A32_FLOAT, 64, 8, { 2.5f, 2.5f, 2.5f, 1 });
    float* q = reinterpret_cast<float*> (spoilt.GetImages ()->pixels);
    q [4 * 70] = q [4 * 70 + 1] = q [4 * 70 + 2] = b.value;
    const OV_PNG_HDR_cLLi_Payload s = PELA_HDR_CalculateContentLightInfo (*spoilt.GetImages ());
    EXPECT_NEAR (double (s.max_cll), 2000000.0, 2.0);
    EXPECT_NEAR (double (s.max_fall), 2000000.0, 2.0);
    const OV_PNG_HDR_cLLi_Payload r = pela_reference::CalculateContentLightInfo (*spoilt.GetImages ());
    EXPECT_EQ (s.max_cll, r.max_cll);
    EXPECT_EQ (s.max_fall, r.max_fall);
  }

  // No rows, or a format that is not measured: the defaults.
  DirectX::Image empty;
  empty.format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  const OV_PNG_HDR_cLLi_Payload e = PELA_HDR_CalculateContentLightInfo (empty);
  EXPECT_EQ (e.max_cll, 10000000u);
  EXPECT_EQ (e.max_fall, 2500000u);
  const DirectX::ScratchImage rgba8 = Uniform (DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, { 1, 1, 1, 1 });
  EXPECT_EQ (PELA_HDR_CalculateContentLightInfo (*rgba8.GetImages ()).max_cll, 10000000u);
  EXPECT_EQ ((OV_PNG_HDR_cLLi_Payload { 0x01020304, 5 }.Bytes ()), (bytes_t { 1, 2, 3, 4, 0, 0, 0, 5 }));
}

// MaxFALL from means the chunk cannot hold as they are: negative light, a mean past the
// scRGB peak, NaN.  The AVIF value (the same figure / 10000) stays within 16 bits too.
TEST (PelaHdrPng, MaxFALLOfMeansOutsideTheRange)
{
  struct case_s { double mean; uint32_t fall; };
  const case_s cases [] = {
    { -0.001, 0 }, { 0.0, 0 }, { 5368.8, 100000000u }, { std::nan (""), 0 }, { 2.5, 2000000u },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.mean);
    EXPECT_EQ (PELA_HDR_MaxFALLFromMean (c.mean), c.fall);
    EXPECT_LE (PELA_HDR_MaxFALLFromMean (c.mean) / 10000u, 10000u);
  }
  // Through whole images: a 32-bit float image far past the peak, and one NaN pixel (left
  // out: the others' mean stands).
  const DirectX::ScratchImage bright = Uniform (DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 2, { 5368.8f, 5368.8f, 5368.8f, 1 });
  EXPECT_EQ (PELA_HDR_CalculateContentLightInfo (*bright.GetImages ()).max_fall, 100000000u);
  DirectX::ScratchImage nan = Uniform (DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 2, { 1, 1, 1, 1 });
  reinterpret_cast<float*> (nan.GetImages ()->pixels) [1] = std::nanf ("");
  EXPECT_NEAR (double (PELA_HDR_CalculateContentLightInfo (*nan.GetImages ()).max_fall), 800000.0, 2.0);
  const DirectX::ScratchImage negative = Uniform (DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 2, { -0.001f, -0.001f, -0.001f, 1 });
  EXPECT_EQ (PELA_HDR_CalculateContentLightInfo (*negative.GetImages ()).max_fall, 0u);
}

TEST (PelaHdrPng, ChunksGoBeforeTheFirstIdat)
{
  // IDAT data holding the bytes "sRGB" and "IDAT" is left alone; the real sRGB chunk goes.
  bytes_t png = PngSignature ();
  Append (png, Ihdr (1, 1, 16, 2));
  Append (png, PngChunk ("sRGB", { 0 }));
  Append (png, PngChunk ("cHRM", bytes_t (32, 0)));
  Append (png, PngChunk ("pHYs", bytes_t (9, 1)));
  const bytes_t idat1 = PngChunk ("IDAT", { 's', 'R', 'G', 'B', 'I', 'D', 'A', 'T' });
  const bytes_t idat2 = PngChunk ("IDAT", { 1, 2, 3 });
  Append (png, idat1);
  Append (png, idat2);
  Append (png, PngChunk ("IEND", { }));

  const std::vector<bytes_t> chunks = {
    PELA_PNG_MakeChunk ("cLLI", OV_PNG_HDR_cLLi_Payload { }.Bytes ()),
    PELA_PNG_MakeChunk ("cICP", bytes_t (PELA_PNG_HDR_CICP.begin (), PELA_PNG_HDR_CICP.end ())),
    PELA_PNG_MakeChunk ("sBIT", PELA_PNG_HDRSBIT (12, false)),
    PELA_PNG_MakeChunk ("cHRM", bytes_t (32, 7)),
  };
  bytes_t out = png;
  ASSERT_TRUE (PELA_PNG_InsertChunksBeforeIDAT (out, chunks));
  EXPECT_EQ (Types (out), (std::vector<std::string> { "IHDR", "pHYs", "cLLI", "cICP", "sBIT", "cHRM", "IDAT", "IDAT", "IEND" }));
  bytes_t tail = idat1;
  Append (tail, idat2);
  EXPECT_NE (std::search (out.begin (), out.end (), tail.begin (), tail.end ()), out.end ());
  EXPECT_EQ (PELA_PNG_HDRSBIT (12, true), (bytes_t { 12, 12, 12, 16 }));
  EXPECT_EQ (PELA_PNG_HDRSBIT (20, false), (bytes_t { 16, 16, 16 }));

  // A chunk running past the data, or no IDAT: false and unchanged.
  bytes_t overlong = png;
  overlong [8 + 25 + 2] = 0x7F;            // sRGB claims 32639 bytes
  bytes_t no_idat = PngSignature ();
  Append (no_idat, Ihdr ());
  Append (no_idat, PngChunk ("IEND", { }));
  for (bytes_t bad : { overlong, no_idat, bytes_t { 1, 2, 3 } })
  {
    const bytes_t before = bad;
    EXPECT_FALSE (PELA_PNG_InsertChunksBeforeIDAT (bad, chunks));
    EXPECT_EQ (bad, before);
  }
}
