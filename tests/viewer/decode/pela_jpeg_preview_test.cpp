// The progressive JPEG DC preview on JPEGs built here: refusals, sizes, the DC value
// bounds, restart intervals, colour layouts and CMYK, hostile predictors, damaged files.
#include <gtest/gtest.h>

#include "decode/pela_jpeg_preview.h"

#include "harness/alloc_counter.h"
#include "harness/mutator.h"
#include "pela_jpeg_builder.h"

#include <string>

using namespace pela_test;

namespace
{
  struct preview_s
  {
    bool                 ok = false;
    std::vector<uint8_t> rgba;
    uint32_t             w = 0, h = 0, pw = 0, ph = 0;
    bool                 raw = false;
  };

  preview_s Preview (const bytes_t& bytes, bool raw = false)
  {
    preview_s p;
    p.raw = raw;
    p.ok  = PELA_JPEG_DecodeDCPreview (bytes.data (), bytes.size (), p.rgba, p.w, p.h, p.pw, p.ph, p.raw);
    return p;
  }

  std::vector<int> Pixel (const preview_s& p, size_t x, size_t y)
  {
    const uint8_t* px = p.rgba.data () + (y * p.pw + x) * 4;
    return { px [0], px [1], px [2], px [3] };
  }
}

TEST (PelaJpegPreview, RefusalsOfWhatItDoesNotRead)
{
  struct case_s { const char* why; bytes_t bytes; };
  std::vector<case_s> cases;
  { progressive_jpeg_s j; j.sof = 0xC0; cases.push_back ({ "baseline (SOF0)", j.Bytes () }); }
  { progressive_jpeg_s j; j.sof = 0xC1; cases.push_back ({ "extended (SOF1)", j.Bytes () }); }
  { progressive_jpeg_s j; j.components = { { 1, 1, 1, 0 }, { 2, 1, 1, 0 } }; cases.push_back ({ "two components", j.Bytes () }); }
  {
    progressive_jpeg_s j;
    bytes_t sof = { 8, 0, 16, 0, 16, 1, 1, 0x11, 0 };
    j.extra = { Segment (0xC2, sof) };
    cases.push_back ({ "a second SOF2", j.Bytes () });
  }
  {
    progressive_jpeg_s j;
    bytes_t dht = { 0x04, 1 };
    dht.resize (17, 0);
    dht.push_back (0);
    j.extra = { Segment (0xC4, dht) };
    cases.push_back ({ "DHT id 4", j.Bytes () });
  }
  {
    progressive_jpeg_s j;
    bytes_t dht = { 0x01, 3 };
    dht.resize (17, 0);
    dht.insert (dht.end (), { 0, 1, 2 });
    j.extra = { Segment (0xC4, dht) };
    cases.push_back ({ "three codes of one bit", j.Bytes () });
  }
  {
    progressive_jpeg_s j;
    bytes_t b = j.Bytes ();
    b [0] = 0xFE;
    cases.push_back ({ "no SOI", b });
  }
  {
    progressive_jpeg_s j;
    j.sof = 0xC2;
    j.width = 0;
    cases.push_back ({ "width 0", j.Bytes () });
  }
  {
    progressive_jpeg_s j;
    j.components = { { 1, 5, 1, 0 } };
    cases.push_back ({ "sampling factor 5", j.Bytes () });
  }
  {
    // The DC scan refers to a table id that was never defined.
    progressive_jpeg_s j;
    bytes_t b = j.Bytes ();
    for (size_t i = 0; i + 5 < b.size (); ++i)
      if (b [i] == 0xFF && b [i + 1] == 0xDA)
      {
        b [i + 6] = 0x20;
        break;
      }
    cases.push_back ({ "an undefined DC table", b });
  }
  {
    // Only a refinement scan: no component gets its DC values.
    progressive_jpeg_s j;
    bytes_t b = j.Bytes ();
    for (size_t i = 0; i + 9 < b.size (); ++i)
      if (b [i] == 0xFF && b [i + 1] == 0xDA)
      {
        b [i + 9] = 0x10;   // Ah 1
        break;
      }
    cases.push_back ({ "a refinement scan only", b });
  }
  for (const case_s& c : cases)
    EXPECT_FALSE (Preview (c.bytes).ok) << c.why;
}

TEST (PelaJpegPreview, SizesAndDCBounds)
{
  struct size_case_s { uint16_t w, h; uint32_t pw, ph; };
  for (const size_case_s& c : { size_case_s { 4000, 3000, 500, 375 }, size_case_s { 4001, 3001, 501, 376 } })
  {
    progressive_jpeg_s j;
    j.width = c.w;
    j.height = c.h;
    const preview_s p = Preview (j.Bytes ());
    ASSERT_TRUE (p.ok) << c.w;
    EXPECT_EQ (p.w, c.w);
    EXPECT_EQ (p.h, c.h);
    EXPECT_EQ (p.pw, c.pw);
    EXPECT_EQ (p.ph, c.ph);
    EXPECT_EQ (p.rgba.size (), size_t (c.pw) * c.ph * 4);
    EXPECT_EQ (Pixel (p, c.pw - 1, c.ph - 1), (std::vector<int> { 128, 128, 128, 255 }));
  }

  // p = level x quantiser x 2^Al: 1024 and above is 255, below -1024 is 0, else p / 8
  // toward zero, + 128.
  struct level_case_s { int32_t level; uint16_t quant; uint8_t al; int value; };
  const level_case_s levels [] = {
    { 128, 8, 0, 255 }, { -128, 8, 0, 0 }, { 64, 4, 1, 192 }, { -1, 8, 0, 127 }, { -3, 3, 0, 127 }, { 127, 8, 0, 255 },
    { -129, 8, 0, 0 }, { 1, 2000, 0, 255 }, { 5, 1, 0, 128 },
  };
  for (const level_case_s& c : levels)
  {
    progressive_jpeg_s j;
    j.width = j.height = 8;
    j.quant = c.quant;
    j.al = c.al;
    j.level = [&c] (size_t) { return c.level; };
    const preview_s p = Preview (j.Bytes ());
    ASSERT_TRUE (p.ok) << c.level;
    EXPECT_EQ (Pixel (p, 0, 0) [0], c.value) << "level " << c.level << " x " << c.quant << " x 2^" << int (c.al);
  }
}

TEST (PelaJpegPreview, RestartIntervalsResetThePredictors)
{
  // Levels 10, 20, 30, ... written as differences from 0 after each restart: a decoder
  // that kept its predictor across the markers would add them up.
  for (uint16_t interval : { uint16_t (1), uint16_t (3) })
  {
    progressive_jpeg_s j;
    j.width = 64; j.height = 8;
    j.restart = interval;
    j.quant = 8;
    j.level = [] (size_t b) { return int32_t (10 * (b % 8)) - 40; };
    const preview_s p = Preview (j.Bytes ());
    ASSERT_TRUE (p.ok) << interval;
    for (size_t x = 0; x < 8; ++x)
      EXPECT_EQ (Pixel (p, x, 0) [0], int (10 * x) - 40 + 128) << "interval " << interval << ", block " << x;
  }
}

TEST (PelaJpegPreview, ColourLayouts)
{
  // Levels per component: 8 x level = the sample - 128 (quantiser 8).
  auto levelsOf = [] (std::vector<int> samples) {
    return [samples] (size_t b) { return int32_t (samples [b % samples.size ()] - 128); };
  };
  struct case_s
  {
    const char*                   why;
    std::vector<jpeg_component_s> comps;
    std::vector<int>              samples;
    bool                          jfif;
    int                           adobe;
    bool                          raw;
    std::vector<int>              expect;
    bool                          rawAfter;
  };
  const std::vector<jpeg_component_s> four = { { 1, 1, 1, 0 }, { 2, 1, 1, 0 }, { 3, 1, 1, 0 }, { 4, 1, 1, 0 } };
  const std::vector<jpeg_component_s> three = { { 1, 1, 1, 0 }, { 2, 1, 1, 0 }, { 3, 1, 1, 0 } };
  const case_s cases [] = {
    { "grey", { { 1, 1, 1, 0 } }, { 200 }, true, -1, true, { 200, 200, 200, 255 }, false },
    { "YCbCr", three, { 100, 128, 228 }, true, -1, false, { 240, 29, 100, 255 }, false },
    { "ids R, G, B", { { 'R', 1, 1, 0 }, { 'G', 1, 1, 0 }, { 'B', 1, 1, 0 } }, { 10, 20, 30 }, true, -1, false, { 10, 20, 30, 255 }, false },
    { "Adobe 0 without JFIF: RGB", three, { 10, 20, 30 }, false, 0, false, { 10, 20, 30, 255 }, false },
    { "Adobe 0 with JFIF: YCbCr", three, { 100, 128, 128 }, true, 0, false, { 100, 100, 100, 255 }, false },
    { "Adobe CMYK, raw wanted", four, { 10, 200, 128, 40 }, false, 0, true, { 10, 200, 128, 40 }, true },
    { "Adobe CMYK, not raw", four, { 10, 200, 128, 40 }, false, 0, false, { 2, 31, 20, 255 }, false },
    { "YCCK, raw wanted", four, { 100, 128, 128, 77 }, false, 2, true, { 155, 155, 155, 77 }, true },
    { "YCCK, not raw", four, { 100, 128, 128, 128 }, false, 2, false, { 78, 78, 78, 255 }, false },
    { "four components, no Adobe", four, { 100, 128, 128, 9 }, false, -1, true, { 100, 100, 100, 255 }, false },
  };
  for (const case_s& c : cases)
  {
    progressive_jpeg_s j;
    j.width = j.height = 8;
    j.components = c.comps;
    j.jfif = c.jfif;
    j.adobe = c.adobe;
    j.level = levelsOf (c.samples);
    const preview_s p = Preview (j.Bytes (), c.raw);
    ASSERT_TRUE (p.ok) << c.why;
    EXPECT_EQ (Pixel (p, 0, 0), c.expect) << c.why;
    EXPECT_EQ (p.raw, c.rawAfter) << c.why;
  }

  // Subsampled chroma: luma 2 x 2 per MCU, chroma 1 x 1; the preview's second column
  // takes chroma column 0.
  progressive_jpeg_s j;
  j.width = j.height = 16;
  j.components = { { 1, 2, 2, 0 }, { 2, 1, 1, 0 }, { 3, 1, 1, 0 } };
  j.level = [] (size_t b) { return b < 4 ? int32_t (b * 10) : 0; };
  const preview_s p = Preview (j.Bytes ());
  ASSERT_TRUE (p.ok);
  EXPECT_EQ (Pixel (p, 0, 0), (std::vector<int> { 128, 128, 128, 255 }));
  EXPECT_EQ (Pixel (p, 1, 0), (std::vector<int> { 138, 138, 138, 255 }));
  EXPECT_EQ (Pixel (p, 1, 1), (std::vector<int> { 158, 158, 158, 255 }));
}

TEST (PelaJpegPreview, HostilePredictorsSaturate)
{
  // Every block adds the largest difference at the largest quantiser and point transform:
  // the predictor passes any 32-bit range long before the end.  It must stay bright (or
  // dark) throughout, never wrap.
  for (int sign : { 1, -1 })
  {
    progressive_jpeg_s j;
    j.width = j.height = 8 * 200;
    j.quant = 65535;
    j.al = 15;
    j.difference = [sign] (size_t) { return int32_t (sign * 65535); };
    const preview_s p = Preview (j.Bytes ());
    ASSERT_TRUE (p.ok);
    const int expect = sign > 0 ? 255 : 0;
    size_t wrong = 0;
    for (size_t i = 0; i < p.rgba.size (); i += 4)
      wrong += p.rgba [i] != expect;
    EXPECT_EQ (wrong, 0u) << "sign " << sign;
  }
}

TEST (PelaJpegPreview, AHeaderThatClaimsAHugeImageCostsNothingUntilItsScan)
{
  // A frame of 65535 x 65535 takes a few bytes; its DC planes (hundreds of megabytes) are
  // for a scan to fill.  Refused before any scan starts, the file allocates no plane.
  ASSERT_TRUE (ovtest::AllocationCountingWorks ()) << "the program is linked with the wrapped allocators";
  const auto huge = [] (bytes_t b) {
    for (size_t i = 0; i + 8 < b.size (); ++i)
      if (b [i] == 0xFF && b [i + 1] == 0xC2)
      {
        std::fill (b.begin () + i + 5, b.begin () + i + 9, uint8_t (0xFF));
        break;
      }
    return b;
  };
  struct case_s { const char* why; bytes_t bytes; };
  std::vector<case_s> cases;
  {
    progressive_jpeg_s j;
    j.components = { { 1, 1, 1, 0 }, { 2, 1, 1, 0 }, { 3, 1, 1, 0 }, { 4, 1, 1, 0 } };
    bytes_t dht = { 0x01, 0, 0, 0x80 };
    dht.resize (17, 0);
    dht.resize (17 + 0x80, 0);
    j.extra = { Segment (0xC4, dht) };
    cases.push_back ({ "an over-full DC table after the frame", huge (j.Bytes ()) });
  }
  {
    progressive_jpeg_s j;
    j.components = { { 1, 2, 2, 0 }, { 2, 1, 1, 0 }, { 3, 1, 1, 0 } };
    bytes_t b = j.Bytes ();
    for (size_t i = 0; i + 5 < b.size (); ++i)
      if (b [i] == 0xFF && b [i + 1] == 0xDA)
      {
        b [i + 6] = 0x20;
        break;
      }
    cases.push_back ({ "a scan of an undefined DC table", huge (b) });
  }
  for (const case_s& c : cases)
  {
    ovtest::AllocationCount count;
    EXPECT_FALSE (Preview (c.bytes).ok) << c.why;
    EXPECT_LT (count.totals ().largest, 1u << 20) << c.why;
  }
}

TEST (PelaJpegPreview, DamagedFilesAreReadInsideTheirBytes)
{
  std::vector<std::string> fixtures;
  auto add = [&] (const progressive_jpeg_s& j) { const bytes_t b = j.Bytes (); fixtures.emplace_back (b.begin (), b.end ()); };
  { progressive_jpeg_s j; j.width = 40; j.height = 24; j.level = [] (size_t b) { return int32_t (b % 7) * 9 - 30; }; add (j); }
  { progressive_jpeg_s j; j.width = 32; j.height = 32; j.restart = 2; j.components = { { 1, 2, 2, 0 }, { 2, 1, 1, 0 }, { 3, 1, 1, 0 } };
    j.level = [] (size_t b) { return int32_t (b % 5) * 20 - 50; }; add (j); }
  { progressive_jpeg_s j; j.width = 24; j.height = 16; j.jfif = false; j.adobe = 2;
    j.components = { { 1, 1, 1, 0 }, { 2, 1, 1, 0 }, { 3, 1, 1, 0 }, { 4, 1, 1, 0 } }; add (j); }
  ovtest::mutation_row_s row;
  row.name       = "jpeg-dc-preview";
  row.fixtures   = fixtures;
  row.iterations = 4000;
  row.limit      = 1 << 14;
  row.parse = [] (const uint8_t* data, size_t size) {
    // A mutation may keep a valid scan after a frame claiming 65535 x 65535: the planes
    // and the preview follow the scan's bits, not the claim.
    ovtest::AllocationCount count;
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0, pw = 0, ph = 0;
    bool raw = true;
    if (PELA_JPEG_DecodeDCPreview (data, size, rgba, w, h, pw, ph, raw))
    {
      EXPECT_EQ (rgba.size (), size_t (pw) * ph * 4);
    }
    EXPECT_LT (count.totals ().bytes, 64 * uint64_t (size) + (1u << 20));
  };
  ovtest::RunMutationRow (row);
}
