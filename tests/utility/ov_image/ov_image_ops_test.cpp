// Whole-image operations of the image layer.
#include <gtest/gtest.h>

#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_utility/naro_parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace DirectX;
using ovimgtest::MakeImage;
using ovimgtest::ReadPixels;
using ovimgtest::ReadWords;

// Feeds each input as one grey pixel of a single row, first from 32-bit and then from 16-bit
// floats, and expects the same codes from both. The table covers both parts of the sRGB curve and
// the inputs that have no code of their own.
TEST (OvImageConvert, FloatToSRGBWithoutAlphaRoundsToNearest)
{
  struct convert_case_s { float in; uint8_t code; };
  // The 0.5 row is what tells rounding from truncation: 187.52 must give 188, where cutting off
  // would give 187. Values above 1 and below 0 go to the ends of the range, and NaN must come out
  // as 0, not as whatever an unguarded float to integer cast gives.
  const convert_case_s cases [] = {
    { 0.0f,       0   },
    { 0.0031308f, 10  },  // the knee of the curve: 0.040449936 x 255 = 10.31
    { 0.5f,       188 },  // 0.7353570 x 255 = 187.52
    { 1.0f,       255 },
    { 4.0f,       255 },  // clamped
    { -1.0f,      0   },
    { NAN,        0   },
  };
  std::vector<XMVECTOR> px;
  for (const convert_case_s& c : cases)
    px.push_back ({ c.in, c.in, c.in, 0.25f });
  for (DXGI_FORMAT src : { DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT })
  {
    ScratchImage in = MakeImage (src, px.size (), 1, px), out;
    ASSERT_EQ (Convert (*in.GetImage (0, 0, 0), DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, TEX_FILTER_FLAGS (0x200000FF), 1.0f, out),
               S_OK);
    const Image& o = *out.GetImage (0, 0, 0);
    ASSERT_EQ (o.format, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB);
    for (size_t i = 0; i < px.size (); ++i)
    {
      if (src == DXGI_FORMAT_R16G16B16A16_FLOAT && i == 1)
        continue;  // 0.0031308 is not a half float
      const uint8_t* b = o.pixels + i * 4;
      // The three colours carry the same value, so these checks hold in either byte order and say
      // nothing about blue and red being swapped.
      EXPECT_EQ (b [0], cases [i].code) << "input " << cases [i].in;
      EXPECT_EQ (b [1], cases [i].code);
      EXPECT_EQ (b [2], cases [i].code);
      // The source alpha is 0.25, which would be code 64 if it were carried over, so 255 shows
      // that the fourth byte is filled in.
      EXPECT_EQ (b [3], 255);  // no alpha in this format
    }
  }
}

TEST (OvImageConvert, BetweenFormats)
{
  // 8-bit sRGB -> half-float linear.
  {
    const std::vector<XMVECTOR> px = { { 0.5f, 1.0f, 0.0f, 1.0f } };
    ScratchImage in = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, px), out;
    // Copying an Image copies the description and the pixel pointer, not the pixels. Only the
    // label changes to sRGB here, and the ScratchImage has to outlive the copy.
    Image srgb = *in.GetImage (0, 0, 0);
    srgb.format = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;  // code 128 read as sRGB
    ASSERT_EQ (Convert (srgb, DXGI_FORMAT_R16G16B16A16_FLOAT, TEX_FILTER_DEFAULT, 0.0f, out), S_OK);
    const XMVECTOR v = ReadPixels (*out.GetImage (0, 0, 0)) [0];
    // Half floats between 0.125 and 0.25 are 2^-13 (about 1.2e-4) apart, so the tolerance leaves
    // room for the rounding to half but not for a different curve.
    EXPECT_NEAR (v.x, 0.21586f, 2e-4f);  // ((128/255 + 0.055) / 1.055)^2.4
    EXPECT_EQ (v.y, 1.0f);
    EXPECT_EQ (v.z, 0.0f);
  }
  // 16-bit UNORM -> 8-bit sRGB.
  {
    const uint16_t raw [4] = { 32768, 65535, 0, 65535 };
    // An Image laid over the test's own array: one pixel of four 16-bit samples is 8 bytes, which
    // is both the row and the slice pitch. The cast is there because the pixel pointer of Image is
    // not const.
    Image in { 1, 1, DXGI_FORMAT_R16G16B16A16_UNORM, 8, 8, reinterpret_cast<uint8_t*> (const_cast<uint16_t*> (raw)) };
    ScratchImage out;
    ASSERT_EQ (Convert (in, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, TEX_FILTER_DEFAULT, 0.0f, out), S_OK);
    const uint8_t* b = out.GetImage (0, 0, 0)->pixels;
    // The 16-bit samples are taken as linear light: 32768/65535 is just over 0.5, which the sRGB
    // curve takes to 187.52 and so to 188.
    EXPECT_EQ (b [0], 188);
    EXPECT_EQ (b [1], 255);
    EXPECT_EQ (b [2], 0);
    EXPECT_EQ (b [3], 255);
  }
  // 10:10:10:2 -> half floats is a plain copy of the normalised codes (no PQ decoding).
  {
    // Red is in the lowest ten bits, then green and blue, with alpha in the top two. The codes
    // differ so that a mixed-up field shows: full, 512, zero, and alpha 3 of 3.
    const uint32_t raw = 1023u | (512u << 10) | (0u << 20) | (3u << 30);
    Image in { 1, 1, DXGI_FORMAT_R10G10B10A2_UNORM, 4, 4, reinterpret_cast<uint8_t*> (const_cast<uint32_t*> (&raw)) };
    ScratchImage out;
    ASSERT_EQ (Convert (in, DXGI_FORMAT_R16G16B16A16_FLOAT, TEX_FILTER_DEFAULT, 0.0f, out), S_OK);
    HALF h [4];
    std::memcpy (h, out.GetImage (0, 0, 0)->pixels, sizeof h);
    EXPECT_EQ (h [0], ConvertFloatToHalf (1.0f));
    // Compared bit for bit, which works because the expected value goes through the same rounding
    // to half. The middle code matters most here, since a transfer curve would leave 0 and 1 in
    // place but move 512/1023.
    EXPECT_EQ (h [1], ConvertFloatToHalf (512.0f / 1023.0f));
    EXPECT_EQ (h [2], 0);
    EXPECT_EQ (h [3], ConvertFloatToHalf (1.0f));
  }
}

TEST (OvImageConvert, UnsupportedFormatsAnswerNotImplementedAndKeepTheResult)
{
  ScratchImage in = MakeImage (DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, { { 1, 1, 1, 1 } });
  // The result starts out holding an image in a format that none of the calls below asks for, so a
  // refused conversion that cleared or replaced it would show in the checks after the two calls.
  ScratchImage out = MakeImage (DXGI_FORMAT_B8G8R8A8_UNORM, 1, 1, { { 0, 0, 0, 1 } });
  EXPECT_EQ (Convert (*in.GetImage (0, 0, 0), DXGI_FORMAT_R11G11B10_FLOAT, TEX_FILTER_DEFAULT, 0, out), E_NOTIMPL);
  EXPECT_EQ (Convert (*in.GetImage (0, 0, 0), DXGI_FORMAT_BC1_UNORM, TEX_FILTER_DEFAULT, 0, out), E_NOTIMPL);
  ASSERT_NE (out.GetImage (0, 0, 0), nullptr);
  EXPECT_EQ (out.GetMetadata ().format, DXGI_FORMAT_B8G8R8A8_UNORM);
  // A zeroed Image has no size and no pixels. The target format is a supported one, so the answer
  // is about the source and is E_INVALIDARG instead of E_NOTIMPL.
  Image empty {};
  EXPECT_EQ (Convert (empty, DXGI_FORMAT_R8G8B8A8_UNORM, TEX_FILTER_DEFAULT, 0, out), E_INVALIDARG);
}

TEST (OvImagePQ, DecodesPQBT2020IntoScRGB)
{
  // 594/1023 is the nearest 10-bit code to PQ of 203 nits (0.58068888); pure BT.2020 red
  // lies outside BT.709, so green and blue go negative.
  const uint32_t raw [2] = { 594u | (594u << 10) | (594u << 20) | (3u << 30), 1023u | (1u << 30) };
  Image in { 2, 1, DXGI_FORMAT_R10G10B10A2_UNORM, 8, 8, reinterpret_cast<uint8_t*> (const_cast<uint32_t*> (raw)) };
  ScratchImage out;
  ASSERT_EQ (OV_Image_ConvertPQ2020ToScRGB (in, out), S_OK);
  ASSERT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  // One unit of PQ is 10000 nits and one unit of scRGB is 80, so decoded light is multiplied by
  // 125. Code 594 lies just below 203 nits and gives 2.5364 where 203/80 would be 2.5375. Each row
  // of the colour matrix sums to 1, so grey stays grey.
  const auto px = ReadPixels (*out.GetImage (0, 0, 0));
  // Half-float precision: 11 significant bits.
  EXPECT_NEAR (px [0].x, 2.5364f, 2e-3f);
  EXPECT_NEAR (px [0].y, 2.5364f, 2e-3f);
  EXPECT_NEAR (px [0].z, 2.5364f, 2e-3f);
  EXPECT_EQ (px [0].w, 1.0f);
  // Full red is 125 units of light times the matrix's red column: 125 x 1.660491 = 207.56, 125 x
  // -0.1245505 = -15.569 and 125 x -0.0181508 = -2.2689. The tolerances grow with the values
  // because half floats near 207 are 0.125 apart. Negative results must survive unclamped.
  EXPECT_NEAR (px [1].x, 207.56f, 0.2f);
  EXPECT_NEAR (px [1].y, -15.569f, 0.02f);
  EXPECT_NEAR (px [1].z, -2.2689f, 0.005f);
  EXPECT_NEAR (px [1].w, 1.0f / 3.0f, 1e-3f);

  ScratchImage none;
  // A source that is already half float is refused instead of being read as PQ, and the empty
  // result stays without images.
  ScratchImage other = MakeImage (DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 1, { { 1, 1, 1, 1 } });
  EXPECT_EQ (OV_Image_ConvertPQ2020ToScRGB (*other.GetImage (0, 0, 0), none), E_NOTIMPL);
  EXPECT_EQ (none.GetImageCount (), 0u);
}

TEST (OvImagePQ, EveryCodeDecodesAsThePerPixelFormulaOnAnyThreadCount)
{
  // Every 10-bit code in every channel and every alpha, over enough rows for several bands;
  // the expected pixel is the per-pixel formula with the library's pow, as a half float.
  const size_t width = 1024, height = 600;
  std::vector<uint32_t> raw (width * height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
    {
      // Red runs through all 1024 codes in each row. The factors 7 and 13 are odd, so they have no
      // common divisor with 1024 and each row holds every green and blue code once as well, in an
      // order that shifts from row to row.
      const uint32_t r = uint32_t (x), g = uint32_t ((x * 7 + y) % 1024), b = uint32_t ((x * 13 + 3 * y) % 1024);
      raw [y * width + x] = r | (g << 10) | (b << 20) | (uint32_t ((x + y) % 4) << 30);
    }
  Image in { width, height, DXGI_FORMAT_R10G10B10A2_UNORM, width * 4, width * 4 * height,
             reinterpret_cast<uint8_t*> (raw.data ()) };
  // With a single band the thread counts below would all run the same way and the comparison would
  // prove nothing, so shrinking the image must not take it below two bands.
  ASSERT_GT (ImageBandCount (in), 1u);

  std::vector<HALF>  expected (width * height * 4);
  std::vector<float> scale (width * height);  // the largest light of the pixel's channels
  for (size_t i = 0; i < raw.size (); ++i)
  {
    const uint32_t v = raw [i];
    const float    r = OV_PQ::Decode (float (v & 0x3FF) / 1023.0f) * 125.0f;
    const float    g = OV_PQ::Decode (float ((v >> 10) & 0x3FF) / 1023.0f) * 125.0f;
    const float    b = OV_PQ::Decode (float ((v >> 20) & 0x3FF) / 1023.0f) * 125.0f;
    expected [4 * i]     = ConvertFloatToHalf ( 1.6604910f * r - 0.5876412f * g - 0.0728499f * b);
    expected [4 * i + 1] = ConvertFloatToHalf (-0.1245505f * r + 1.1329000f * g - 0.0083494f * b);
    expected [4 * i + 2] = ConvertFloatToHalf (-0.0181508f * r - 0.1005789f * g + 1.1187298f * b);
    // Alpha is only normalised, with no curve, scale or matrix: code 2 becomes 2/3.
    expected [4 * i + 3] = ConvertFloatToHalf (float (v >> 30) / 3.0f);
    scale [i]            = std::max (r, std::max (g, b));
  }

  // The 32-bit build evaluates the formula on the x87 unit, whose wider intermediates can
  // round a sample to the neighbouring half float, or, where the matrix cancels the light
  // almost to nothing, move it by a few float roundings of the light; x64 gives the same
  // bits.
#if defined(__x86_64__)
  const int allowed = 0;
#else
  const int allowed = 1;
#endif
  for (uint32_t threads : { 1u, 2u, 0u })
  {
    NARO_Util_SetParallelThreads (threads);
    ScratchImage out;
    const HRESULT hr = OV_Image_ConvertPQ2020ToScRGB (in, out);
    // Put back before the ASSERT, because a failing ASSERT leaves the test at once and would carry
    // this thread count into later tests.
    NARO_Util_SetParallelThreads (0);
    ASSERT_EQ (hr, S_OK);
    const Image& o = *out.GetImage (0, 0, 0);
    size_t differing = 0, first = 0;
    for (size_t y = 0; y < height; ++y)
      for (size_t i = 0; i < width * 4; ++i)
      {
        HALF h;
        // The output is addressed through its row pitch, which may include padding, while the
        // expected samples are packed without gaps.
        std::memcpy (&h, o.pixels + y * o.rowPitch + 2 * i, sizeof h);
        const HALF e = expected [y * width * 4 + i];
        // Half floats in value order (both zeros at 0, negatives below): one step is one.
        const auto order = [] (HALF v) { return (v & 0x8000u) ? -int (v & 0x7FFFu) : int (v); };
        // With allowed at 0 only the first test counts, and it takes +0 and -0 as equal. Otherwise
        // a sample may also be off by a millionth of its pixel's largest light, for example
        // 1.25e-4 at 125. Near zero the steps between half floats are far finer than that, so one
        // step would be too strict after the matrix has cancelled large terms.
        const bool withinStep = std::abs (order (h) - order (e)) <= allowed ||
                                (allowed != 0 && std::fabs (ConvertHalfToFloat (h) - ConvertHalfToFloat (e)) <=
                                                   1e-6f * scale [y * width + i / 4]);
        // The count goes up only for a sample that is out of tolerance, and the first such index
        // is kept. Index 4099 is channel 3 of pixel 1024, which is x 0 in row 1.
        if (! withinStep && differing++ == 0)
          first = y * width * 4 + i;
      }
    EXPECT_EQ (differing, 0u) << threads << " threads: first at sample " << first;
  }
}

namespace
{
  // The 3x2 pattern, one distinct word per pixel:
  //   1 2 3
  //   4 5 6
  ScratchImage Pattern (void)
  {
    ScratchImage img;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns an image.
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 3, 2, 1, 1), S_OK);
    const Image& d = *img.GetImage (0, 0, 0);
    for (uint32_t i = 0; i < 6; ++i)
    {
      const uint32_t v = i + 1;
      // The words start at 1 so that 0 can stand for a pixel nobody wrote, which the copy test
      // relies on. Word 5 (i = 4) goes to row 1, column 1.
      std::memcpy (d.pixels + (i / 3) * d.rowPitch + (i % 3) * 4, &v, 4);
    }
    return img;
  }
}

TEST (OvImageFlipRotate, EightOrientationsFlipThenTurnClockwise)
{
  // Quarter turns swap width and height. The order matters once a flip is combined with a turn:
  // mirroring gives 3 2 1 / 6 5 4, and turning that clockwise gives 6 3 / 5 2 / 4 1. Turning first
  // and then mirroring would give 1 4 / 2 5 / 3 6, the transpose.
  struct rotate_case_s { TEX_FR_FLAGS flags; size_t w, h; std::vector<uint32_t> grid; const char* why; };
  const rotate_case_s cases [] = {
    { TEX_FR_ROTATE0,   3, 2, { 1, 2, 3, 4, 5, 6 }, "upright" },
    { TEX_FR_FLIP_HORIZONTAL, 3, 2, { 3, 2, 1, 6, 5, 4 }, "mirrored" },
    { TEX_FR_ROTATE180, 3, 2, { 6, 5, 4, 3, 2, 1 }, "upside down" },
    { TEX_FR_FLIP_VERTICAL, 3, 2, { 4, 5, 6, 1, 2, 3 }, "mirrored upside down" },
    { TEX_FR_ROTATE270 | TEX_FR_FLIP_HORIZONTAL, 2, 3, { 1, 4, 2, 5, 3, 6 }, "transpose" },
    { TEX_FR_ROTATE90,  2, 3, { 4, 1, 5, 2, 6, 3 }, "the bottom-left pixel goes top left" },
    { TEX_FR_ROTATE90 | TEX_FR_FLIP_HORIZONTAL, 2, 3, { 6, 3, 5, 2, 4, 1 }, "transverse" },
    { TEX_FR_ROTATE270, 2, 3, { 3, 6, 2, 5, 1, 4 }, "a quarter turn back" },
  };
  ScratchImage src = Pattern ();
  for (const rotate_case_s& c : cases)
  {
    ScratchImage out;
    ASSERT_EQ (FlipRotate (*src.GetImage (0, 0, 0), c.flags, out), S_OK);
    const Image& o = *out.GetImage (0, 0, 0);
    EXPECT_EQ (o.width, c.w);
    EXPECT_EQ (o.height, c.h);
    EXPECT_EQ (ReadWords (o), c.grid) << c.why;
  }
  ScratchImage out;
  // An unknown flag bit is an error, not something to ignore.
  EXPECT_EQ (FlipRotate (*src.GetImage (0, 0, 0), TEX_FR_FLAGS (0x40), out), E_INVALIDARG);
}

TEST (OvImageCopyRectangle, InsideAtTheEdgesAndOutside)
{
  ScratchImage src = Pattern ();
  const Image& s = *src.GetImage (0, 0, 0);
  // The grid is the whole target after the call, with 0 where nothing was written. In the first
  // case words 2 and 3 land at the start of the second row. A refused copy must leave the target
  // all zero, so the bounds have to be checked before any row is copied. SIZE_MAX + 1 wraps to 0
  // and would slip through a plain "x + width <= target width" test.
  struct copy_case_s { const char* why; Rect rect; size_t x, y; HRESULT hr; std::vector<uint32_t> grid; };
  const copy_case_s cases [] = {
    { "inside",            Rect (1, 0, 2, 1), 0, 1, S_OK,         { 0, 0, 0, 2, 3, 0 } },
    { "the whole source",  Rect (0, 0, 3, 2), 0, 0, S_OK,         { 1, 2, 3, 4, 5, 6 } },
    { "the corner pixel",  Rect (2, 1, 1, 1), 2, 1, S_OK,         { 0, 0, 0, 0, 0, 6 } },
    { "past the right",    Rect (2, 0, 2, 1), 0, 0, E_INVALIDARG, { 0, 0, 0, 0, 0, 0 } },
    { "past the bottom",   Rect (0, 1, 1, 2), 0, 0, E_INVALIDARG, { 0, 0, 0, 0, 0, 0 } },
    { "empty",             Rect (0, 0, 0, 1), 0, 0, E_INVALIDARG, { 0, 0, 0, 0, 0, 0 } },
    { "off the target",    Rect (0, 0, 2, 1), 2, 0, E_INVALIDARG, { 0, 0, 0, 0, 0, 0 } },
    { "wrapping offset",   Rect (0, 0, 1, 1), SIZE_MAX, 0, E_INVALIDARG, { 0, 0, 0, 0, 0, 0 } },
  };
  for (const copy_case_s& c : cases)
  {
    ScratchImage dst;
    ASSERT_EQ (dst.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 3, 2, 1, 1), S_OK);
    EXPECT_EQ (CopyRectangle (s, c.rect, *dst.GetImage (0, 0, 0), TEX_FILTER_DEFAULT, c.x, c.y), c.hr) << c.why;
    EXPECT_EQ (ReadWords (*dst.GetImage (0, 0, 0)), c.grid) << c.why;
  }
  // The rectangle and the offset are valid here, so the differing formats alone cause the refusal:
  // the copy does not convert.
  ScratchImage other;
  ASSERT_EQ (other.Initialize2D (DXGI_FORMAT_B8G8R8A8_UNORM, 3, 2, 1, 1), S_OK);
  EXPECT_EQ (CopyRectangle (s, Rect (0, 0, 1, 1), *other.GetImage (0, 0, 0), TEX_FILTER_DEFAULT, 0, 0), E_NOTIMPL);
}

TEST (OvImageOpaque, AlphaTestPerFormat)
{
  // The alpha is first stored in the format, so rounding counts: 0.99 becomes 252 of 255 and is
  // not opaque. Float alpha above 1 is opaque, and NaN is not.
  struct opaque_case_s { DXGI_FORMAT fmt; float alpha; bool opaque; };
  const opaque_case_s cases [] = {
    { DXGI_FORMAT_R8G8B8A8_UNORM,     1.0f,    true  },
    { DXGI_FORMAT_B8G8R8A8_UNORM,     0.99f,   false },
    { DXGI_FORMAT_B8G8R8X8_UNORM,     0.0f,    true  },  // no alpha to be transparent
    { DXGI_FORMAT_R10G10B10A2_UNORM,  0.6f,    false },  // 2 of 3
    { DXGI_FORMAT_R16G16B16A16_FLOAT, 1.0f,    true  },
    { DXGI_FORMAT_R32G32B32A32_FLOAT, NAN,     false },
    { DXGI_FORMAT_R32G32B32A32_FLOAT, 2.0f,    true  },
  };
  for (const opaque_case_s& c : cases)
  {
    // Only the second pixel carries the case's alpha, so a check that stopped after the first
    // would call every image opaque.
    ScratchImage img = MakeImage (c.fmt, 2, 1, { { 0, 0, 0, 1 }, { 0, 0, 0, c.alpha } });
    EXPECT_EQ (img.IsAlphaAllOpaque (), c.opaque) << "format " << int (c.fmt) << " alpha " << c.alpha;
  }
}

TEST (OvImageConvert, GreyWidensAndSRGBInDecodes)
{
  // 16-bit grey to RGBA: the sample is replicated and alpha is opaque.
  ScratchImage grey;
  ASSERT_EQ (grey.Initialize2D (DXGI_FORMAT_R16_UNORM, 2, 1, 1, 1), S_OK);
  uint16_t* g = reinterpret_cast<uint16_t*> (grey.GetPixels ());
  g [0] = 0; g [1] = 32768;
  ScratchImage rgba;
  ASSERT_EQ (Convert (*grey.GetImage (0, 0, 0), DXGI_FORMAT_R16G16B16A16_UNORM, TEX_FILTER_DEFAULT, 0.5f, rgba), S_OK);
  const uint16_t* o = reinterpret_cast<const uint16_t*> (rgba.GetPixels ());
  EXPECT_EQ (std::vector<uint16_t> (o, o + 8), (std::vector<uint16_t> { 0, 0, 0, 65535, 32768, 32768, 32768, 65535 }));

  // SRGB_IN: 16-bit samples holding sRGB code values come out linear; alpha is untouched.
  ScratchImage coded;
  ASSERT_EQ (coded.Initialize2D (DXGI_FORMAT_R16G16B16A16_UNORM, 1, 1, 1, 1), S_OK);
  uint16_t* c = reinterpret_cast<uint16_t*> (coded.GetPixels ());
  // Green and alpha hold the same sample, so with SRGB_IN green must fall to 0.2140 while alpha
  // stays at 0.5. The blue sample, 1000/65535 = 0.01526, lies below 0.04045, on the straight part
  // of the curve where decoding is a division by 12.92.
  c [0] = 65535; c [1] = 32768; c [2] = 1000; c [3] = 32768;
  for (const bool srgbIn : { false, true })
  {
    ScratchImage linear;
    ASSERT_EQ (Convert (*coded.GetImage (0, 0, 0), DXGI_FORMAT_R16G16B16A16_FLOAT,
                        srgbIn ? TEX_FILTER_SRGB_IN : TEX_FILTER_DEFAULT, 0.5f, linear), S_OK);
    const HALF* h = reinterpret_cast<const HALF*> (linear.GetPixels ());
    EXPECT_NEAR (ConvertHalfToFloat (h [0]), 1.0f, 1e-3f);
    EXPECT_NEAR (ConvertHalfToFloat (h [1]), srgbIn ? 0.2140f : 0.5000f, 1e-3f);
    EXPECT_NEAR (ConvertHalfToFloat (h [2]), srgbIn ? 1000.0f / 65535.0f / 12.92f : 1000.0f / 65535.0f, 1e-4f);
    EXPECT_NEAR (ConvertHalfToFloat (h [3]), 0.5f, 1e-3f);
  }
}

TEST (OvImageConvert, GreyBecomesGreyColourAndColourKeepsRed)
{
  ScratchImage grey;
  ASSERT_EQ (grey.Initialize2D (DXGI_FORMAT_R8_UNORM, 256, 1, 1, 1), S_OK);
  for (int i = 0; i < 256; ++i)
    grey.GetPixels () [i] = uint8_t (i);
  ScratchImage rgba;
  ASSERT_EQ (Convert (*grey.GetImage (0, 0, 0), DXGI_FORMAT_R8G8B8A8_UNORM, TEX_FILTER_DEFAULT, 0.5f, rgba), S_OK);
  ASSERT_EQ (rgba.GetMetadata ().format, DXGI_FORMAT_R8G8B8A8_UNORM);
  for (int i = 0; i < 256; ++i)
  {
    // The image is a single row, so pixels can be reached without the row pitch.
    const uint8_t* p = rgba.GetPixels () + 4 * i;
    ASSERT_EQ (p [0], i); ASSERT_EQ (p [1], i); ASSERT_EQ (p [2], i); ASSERT_EQ (p [3], 255);
  }
  // Back to one channel: red is kept, every code exactly.
  ScratchImage again;
  ASSERT_EQ (Convert (*rgba.GetImage (0, 0, 0), DXGI_FORMAT_R8_UNORM, TEX_FILTER_DEFAULT, 0.5f, again), S_OK);
  EXPECT_EQ (std::memcmp (again.GetPixels (), grey.GetPixels (), 256), 0);
}
