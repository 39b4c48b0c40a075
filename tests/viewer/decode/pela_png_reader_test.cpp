// The viewer's PNG reader: per-thread facts and the gAMA refusal, on hand-built PNGs.
#include <gtest/gtest.h>

#include "decode/pela_png_reader.h"

#include "harness/guarded_bytes.h"
#include "harness/pela_image_test_bytes.h"

#include <string>
#include <thread>

using namespace pela_test;

namespace
{
  // A w x h 8-bit RGB PNG of one colour, with extra chunks before IDAT.
  bytes_t SolidPng (uint32_t w, uint32_t h, const std::vector<bytes_t>& extra, uint32_t ihdrW = 0, uint32_t ihdrH = 0)
  {
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      // Each PNG scanline starts with a filter byte; 0 means the samples follow unfiltered.
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
        raw.insert (raw.end (), { 200, 10, 10 });
    }
    bytes_t p = PngSignature ();
    // A non-zero ihdrW or ihdrH makes the header claim another size than the pixel data has. 8 and
    // 2 are the bit depth and the colour type for RGB.
    Append (p, Ihdr (ihdrW ? ihdrW : w, ihdrH ? ihdrH : h, 8, 2));
    for (const bytes_t& c : extra)
      Append (p, c);
    Append (p, PngChunk ("IDAT", Zlib (raw)));
    Append (p, PngChunk ("IEND", { }));
    return p;
  }
}

TEST (PelaPngReader, FactsAndRefusals)
{
  // 0x0000B18F is 45455, a gamma of 1/2.2 in units of 1/100000. Even this common value is refused.
  const bytes_t gama = PngChunk ("gAMA", { 0x00, 0x00, 0xB1, 0x8F });
  const bytes_t srgb = PngChunk ("sRGB", { 0 });
  // Primaries 9 (BT.2020), transfer 16 (PQ), matrix 0 and the full range flag.
  const bytes_t cicp = PngChunk ("cICP", { 9, 16, 0, 1 });
  const bytes_t good = SolidPng (4, 3, { });
  struct case_s { bytes_t png; bool decodes; std::string failure; bool srgb; bool cicp; const char* why; };
  const case_s cases [] = {
    { good, true, "", false, false, "a plain PNG" },
    { SolidPng (4, 3, { srgb }), true, "", true, false, "the sRGB chunk is noted" },
    { SolidPng (4, 3, { cicp }), true, "", false, true, "cICP bytes are kept" },
    { SolidPng (4, 3, { gama }), false, "gamma correction required", false, false, "gAMA is refused" },
    { SolidPng (4, 3, { PngChunk ("zZZZ", { 1 }) }), true, "", false, false, "an ancillary chunk is skipped" },
    { SolidPng (4, 3, { PngChunk ("QQQQ", { 1 }) }), false, "QQQQ PNG chunk not known", false, false, "an unknown critical chunk" },
    { bytes_t (good.begin (), good.begin () + 40), false, "", false, false, "truncated" },
    { SolidPng (1, 1, { }, 1000000, 1000000), false, "", false, false, "IHDR claims 10^12 pixels" },
  };
  for (const case_s& c : cases)
  {
    // The facts outlive a call, so without this reset a chunk seen in one case could show up in
    // the next.
    PELA_PNG_Facts () = pela_png_facts_s ();
    const ovtest::GuardedBytes guarded (c.png);
    std::string failure;
    EXPECT_EQ (PELA_PNG_ProbeFloat (guarded.data (), guarded.size (), failure), c.decodes) << c.why;
    // An empty text in the table means that the wording is left open; a refusal must still give
    // some reason, which is checked below.
    if (! c.failure.empty ())
    {
      EXPECT_EQ (failure, c.failure) << c.why;
    }
    if (! c.decodes)
    {
      EXPECT_FALSE (failure.empty ()) << c.why;
    }
    const pela_png_facts_s& f = PELA_PNG_Facts ();
    EXPECT_EQ (f.srgb_seen, c.srgb) << c.why;
    EXPECT_EQ (f.cicp_seen, c.cicp) << c.why;
    if (c.cicp)
    {
      EXPECT_EQ (f.cicp [0], 9);
      EXPECT_EQ (f.cicp [1], 16);
      EXPECT_EQ (f.cicp [3], 1);
    }
    // This holds for refused files too. The truncated one keeps 40 bytes, and the signature and
    // IHDR take 33 of them, so the depth is known before decoding fails.
    EXPECT_EQ (f.bit_depth, 8) << c.why;
  }
}

TEST (PelaPngReader, FactsArePerThread)
{
  // Clears this thread's facts, so that srgb_seen can be true at the end only if the other
  // thread's decode leaked into them.
  PELA_PNG_Facts () = pela_png_facts_s ();
  const bytes_t png = SolidPng (2, 2, { PngChunk ("sRGB", { 0 }) });
  std::thread other ([&] {
    std::string failure;
    EXPECT_TRUE (PELA_PNG_ProbeFloat (png.data (), png.size (), failure));
    EXPECT_TRUE (PELA_PNG_Facts ().srgb_seen);
  });
  // The join makes sure that the decode has finished before this thread looks at its own facts.
  other.join ();
  EXPECT_FALSE (PELA_PNG_Facts ().srgb_seen) << "another thread's decode leaves this one's facts alone";
}
