// Animated images: APNG split and composed, GIF frames with their disposal, and the
// duration rule shared by the three readers.
#include <gtest/gtest.h>

#include "utility/ov_image/ov_image_frames.h"
#include "utility/ov_image/ov_image_webp.h"
#include "harness/pela_image_test_bytes.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

using namespace pela_test;

namespace
{
  // The bytes go in as given, with no check on type, order or content, so a test can build files
  // that break the format on purpose.
  void Chunk (bytes_t& png, const char* type, const bytes_t& data) { _AppendPNGChunk (png, type, data.data (), data.size ()); }

  // 13 bytes: width, height, then depth 8, the colour type and zeros for compression, filter and
  // interlace. Colour 6 is RGBA, which is what Pixels produces; 2 is RGB.
  bytes_t IhdrData (uint32_t w, uint32_t h, uint8_t colour = 6)
  {
    bytes_t d;
    Put32 (d, w); Put32 (d, h);
    d.insert (d.end (), { 8, colour, 0, 0, 0 });
    return d;
  }

  // The second word is the play count, where 0 means loop without end.
  bytes_t Actl (uint32_t frames) { bytes_t d; Put32 (d, frames); Put32 (d, 0); return d; }

  // The field order is fixed by the format and adds up to 26 bytes: five 32-bit words, two 16-bit
  // ones for the delay fraction in seconds, then dispose and blend. The parser tests cut one byte
  // off this length.
  bytes_t Fctl (uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint16_t num, uint16_t den,
                uint8_t dispose, uint8_t blend)
  {
    bytes_t d;
    Put32 (d, seq); Put32 (d, w); Put32 (d, h); Put32 (d, x); Put32 (d, y);
    Put16 (d, num); Put16 (d, den);
    d.push_back (dispose); d.push_back (blend);
    return d;
  }

  // Compressed RGBA rows (filter 0) of a w x h block of one colour.
  bytes_t Pixels (uint32_t w, uint32_t h, uint32_t rgba)
  {
    // A row is one filter byte and then 4 bytes per pixel, so the block inflates to h * (1 + 4 *
    // w) bytes. The shift takes the top byte first: 0x11223344 is stored as 11 22 33 44, red to
    // alpha.
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          raw.push_back (uint8_t (rgba >> (24 - 8 * c)));
    }
    return Zlib (raw);
  }

  // An fdAT body is an IDAT body behind a 4-byte sequence number, so the same Pixels output serves
  // both.
  bytes_t Fdat (uint32_t seq, const bytes_t& payload) { bytes_t d; Put32 (d, seq); Append (d, payload); return d; }

  // The default delay of 1 / 10 s is above the short-delay rule, so tests that leave it out get a
  // plain 100 ms.
  struct frame_s { uint32_t w, h, x, y; uint8_t dispose, blend; uint32_t rgba; uint16_t num = 1, den = 10; };

  // An APNG of canvas w x h whose default image is the first frame (fcTL before IDAT).
  bytes_t Apng (uint32_t w, uint32_t h, const std::vector<frame_s>& frames)
  {
    bytes_t png = PngSignature ();
    Chunk (png, "IHDR", IhdrData (w, h));
    Chunk (png, "acTL", Actl (uint32_t (frames.size ())));
    // fcTL and fdAT draw from one counter, while IDAT carries no number. Three frames therefore
    // give fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    uint32_t seq = 0;
    for (size_t i = 0; i < frames.size (); ++i)
    {
      const frame_s& f = frames [i];
      Chunk (png, "fcTL", Fctl (seq++, f.w, f.h, f.x, f.y, f.num, f.den, f.dispose, f.blend));
      if (i == 0)
        Chunk (png, "IDAT", Pixels (f.w, f.h, f.rgba));
      else
        Chunk (png, "fdAT", Fdat (seq++, Pixels (f.w, f.h, f.rgba)));
    }
    Chunk (png, "IEND", { });
    return png;
  }

  // The canvas after each frame, as RGBA words.
  std::vector<std::vector<uint32_t>> Canvases (const apng_info_s& info, int& result)
  {
    // Pixels are packed with red in the top byte, so expected values read like the colours handed
    // to Pixels on a host of either byte order. The words are copied out, as the canvas goes on
    // changing with later frames. The result is the number of frames delivered, or -1 on failure.
    std::vector<std::vector<uint32_t>> out;
    result = _DecodeAPNGFrames (info, [&] (const uint8_t* rgba, uint32_t) {
      std::vector<uint32_t> words;
      for (size_t i = 0; i < size_t (info.width) * info.height; ++i)
        words.push_back ((uint32_t (rgba [4 * i]) << 24) | (uint32_t (rgba [4 * i + 1]) << 16) |
                         (uint32_t (rgba [4 * i + 2]) << 8) | rgba [4 * i + 3]);
      out.push_back (words);
      return true;
    });
    return out;
  }
}

TEST (OvImageAPNG, ParseAcceptsOnlyWellFormedFiles)
{
  // Frame 0 lasts 20 / 1000 s; frame 1 has a zero denominator and sits at (1, 1), so its duration
  // and offset can be checked after the table.
  const bytes_t good = Apng (4, 4, { { 4, 4, 0, 0, 0, 0, 0xFF0000FFu, 20, 1000 }, { 2, 2, 1, 1, 0, 0, 0x00FF00FFu, 3, 0 } });
  // Without the signature, eight zero bytes take its place. The chunks keep their offsets, and the
  // signature alone can be the cause of the refusal.
  auto build = [] (const std::vector<std::pair<const char*, bytes_t>>& chunks, bool signature = true) {
    bytes_t png = signature ? PngSignature () : bytes_t (8, 0);
    for (const auto& [type, data] : chunks)
      Chunk (png, type, data);
    return png;
  };
  const bytes_t px = Pixels (2, 2, 0x11223344u);
  const auto ihdr = std::make_pair ("IHDR", IhdrData (2, 2));
  const auto actl = std::make_pair ("acTL", Actl (2));
  // f0 has sequence number 0, f1 has 2 and fdat has 3. The rows expected to parse keep this gap,
  // and one also repeats fdat, so acceptance here doesn't depend on gapless numbering.
  const auto f0   = std::make_pair ("fcTL", Fctl (0, 2, 2, 0, 0, 1, 10, 0, 0));
  const auto f1   = std::make_pair ("fcTL", Fctl (2, 2, 2, 0, 0, 1, 10, 0, 0));
  const auto idat = std::make_pair ("IDAT", px);
  const auto fdat = std::make_pair ("fdAT", Fdat (3, px));
  const auto iend = std::make_pair ("IEND", bytes_t ());
  bytes_t cut = good;
  // IEND takes 12 bytes, so cutting 20 removes it, the last fdAT's CRC and 4 bytes of its data.
  // That chunk's length then points past the end of the file.
  cut.resize (cut.size () - 20);
  bytes_t nearTwoGig = build ({ ihdr, actl, f0, idat });
  // The claimed length still fits a signed 32-bit integer, but added to the chunk's offset it
  // passes 2^31. A bounds check that adds the two in signed 32-bit arithmetic would overflow;
  // comparing the length with the bytes left does not.
  Put32 (nearTwoGig, 0x7FFFFFF0u);
  nearTwoGig.insert (nearTwoGig.end (), { 'f', 'd', 'A', 'T', 0, 0, 0, 0, 0, 0, 0, 0 });
  // Stands in for f0 with one field out of range. The canvas is 2 x 2, so x = 1 with width 2 ends
  // at 3. A length of 25 drops the blend byte.
  auto fctl = [] (uint32_t w, uint32_t h, uint32_t x, uint8_t dispose, uint8_t blend, size_t length = 26) {
    bytes_t d = Fctl (0, w, h, x, 0, 1, 10, dispose, blend);
    d.resize (length);
    return std::make_pair ("fcTL", d);
  };

  struct case_s { const char* why; bytes_t png; bool ok; size_t frames; };
  // The built rows vary the sequence ihdr, actl, f0, idat, f1, fdat, iend. When idat comes before
  // the first fcTL it is no frame, and both frames take their data from fdAT, which still makes 2.
  // The count expected is that of the frames found, so an acTL claiming 2^31 changes nothing.
  const case_s cases [] = {
    { "valid two-frame file",        good, true, 2 },
    { "truncated chunk",             cut, false, 0 },
    { "no signature",                build ({ ihdr, actl, f0, idat, f1, fdat, iend }, false), false, 0 },
    { "IHDR missing",                build ({ actl, f0, idat, f1, fdat, iend }), false, 0 },
    { "IHDR repeated",               build ({ ihdr, ihdr, actl, f0, idat, f1, fdat, iend }), false, 0 },
    { "IHDR of 12 bytes",            build ({ { "IHDR", bytes_t (12, 1) }, actl, f0, idat, f1, fdat, iend }), false, 0 },
    { "chunk before IHDR",           build ({ { "tEXt", { 'a', 0, 'b' } }, ihdr, actl, f0, idat, f1, fdat, iend }), false, 0 },
    { "fcTL of 25 bytes",            build ({ ihdr, actl, fctl (2, 2, 0, 0, 0, 25), idat, f1, fdat, iend }), false, 0 },
    { "zero width",                  build ({ ihdr, actl, fctl (0, 2, 0, 0, 0), idat, f1, fdat, iend }), false, 0 },
    { "x + width past the canvas",   build ({ ihdr, actl, fctl (2, 2, 1, 0, 0), idat, f1, fdat, iend }), false, 0 },
    { "dispose 3",                   build ({ ihdr, actl, fctl (2, 2, 0, 3, 0), idat, f1, fdat, iend }), false, 0 },
    { "blend 2",                     build ({ ihdr, actl, fctl (2, 2, 0, 0, 2), idat, f1, fdat, iend }), false, 0 },
    { "fdAT before the image data",  build ({ ihdr, actl, f0, fdat, idat, f1, fdat, iend }), false, 0 },
    { "fdAT of 3 bytes",             build ({ ihdr, actl, f0, idat, f1, { "fdAT", { 0, 0, 0 } }, iend }), false, 0 },
    { "a frame without data",        build ({ ihdr, actl, f0, idat, f1, iend }), false, 0 },
    { "no acTL",                     build ({ ihdr, f0, idat, f1, fdat, iend }), false, 0 },
    { "one frame",                   build ({ ihdr, actl, f0, idat, iend }), false, 0 },
    { "a length near 2^31",          nearTwoGig, false, 0 },
    { "default image not animated",  build ({ ihdr, actl, idat, f0, fdat, f1, fdat, iend }), true, 2 },
    { "acTL claiming 2^31 frames",   build ({ ihdr, { "acTL", Actl (0x80000000u) }, f0, idat, f1, fdat, iend }), true, 2 },
  };
  for (const case_s& c : cases)
  {
    apng_info_s info;
    EXPECT_EQ (_ParseAPNGFrames (c.png.data (), c.png.size (), info), c.ok) << c.why;
    // The frame count is compared for accepted files only; after a refusal the test expects
    // nothing of info.
    if (c.ok)
    {
      EXPECT_EQ (info.frames.size (), c.frames) << c.why;
    }
  }
  apng_info_s info;
  ASSERT_TRUE (_ParseAPNGFrames (good.data (), good.size (), info));
  EXPECT_EQ (info.width, 4u);
  // 20 / 1000 s is 20000 us, above the limit below which delays are replaced, so it comes through
  // unchanged.
  EXPECT_EQ (info.frames [0].duration, 20000u);
  EXPECT_EQ (info.frames [1].duration, 30000u) << "denominator 0 counts as 100";
  EXPECT_EQ (info.frames [1].x, 1u);
}

TEST (OvImageAPNG, HeaderChunksAndCRCs)
{
  // tRNS is kept for RGB, dropped for RGBA; gAMA travels with every frame; chunks after
  // the image data are ignored.
  for (uint8_t colour : { uint8_t (2), uint8_t (6) })
  {
    bytes_t png = PngSignature ();
    Chunk (png, "IHDR", IhdrData (2, 2, colour));
    Chunk (png, "acTL", Actl (2));
    // Three 16-bit samples, the tRNS form for RGB. The format forbids the chunk for RGBA, which
    // has its own alpha.
    Chunk (png, "tRNS", { 0, 1, 0, 2, 0, 3 });
    Chunk (png, "gAMA", { 0, 0, 0xB1, 0x8F });
    Chunk (png, "fcTL", Fctl (0, 2, 2, 0, 0, 1, 10, 0, 0));
    // Pixels writes RGBA rows even when the header says RGB. That does no harm here, because the
    // test stops at the parse and never decodes them.
    Chunk (png, "IDAT", Pixels (2, 2, 0));
    Chunk (png, "tEXt", { 'k', 0, 'v' });
    Chunk (png, "fcTL", Fctl (1, 2, 2, 0, 0, 1, 10, 0, 0));
    Chunk (png, "fdAT", Fdat (2, Pixels (2, 2, 0)));
    apng_info_s info;
    // The file has no IEND, and the parse is still expected to succeed once both frames have their
    // data.
    ASSERT_TRUE (_ParseAPNGFrames (png.data (), png.size (), info));
    // Built from a range, the string keeps the zero bytes inside the chunks, so find can see past
    // them to later chunk names.
    const std::string chunks (info.headerChunks.begin (), info.headerChunks.end ());
    EXPECT_EQ (chunks.find ("tRNS") != std::string::npos, colour == 2) << int (colour);
    EXPECT_NE (chunks.find ("gAMA"), std::string::npos);
    EXPECT_EQ (chunks.find ("tEXt"), std::string::npos);
  }
  // Our chunk CRCs are zlib's.
  const std::vector<bytes_t> bodies = { { }, { 1 }, Pixels (3, 2, 0xDEADBEEFu), bytes_t (1000, 0xA5) };
  for (const bytes_t& body : bodies)
  {
    bytes_t chunk;
    Chunk (chunk, "IDAT", body);
    // The 12 extra bytes are length, type and CRC. The CRC covers type and data but not the
    // length, hence the start at offset 4 and the size of body + 4.
    ASSERT_EQ (chunk.size (), body.size () + 12);
    EXPECT_EQ (_ReadBE32 (chunk.data ()), body.size ());
    EXPECT_EQ (_ReadBE32 (chunk.data () + chunk.size () - 4), uint32_t (crc32 (0, chunk.data () + 4, uInt (body.size () + 4))));
  }
}

TEST (OvImageAPNG, ComposeDisposeAndBlendExactly)
{
  // Frame 0 fills the 2 x 1 canvas with half-transparent grey; frame 1 draws pixel 0
  // under each rule; frame 2 (1 x 1 at x = 1) shows what frame 1's disposal left.
  const uint32_t base = 0x80808080u;
  struct case_s { const char* why; uint8_t dispose, blend; uint32_t colour; uint32_t shown, after; };
  // Traced for a = 128: t = 32640, u = 16256, sum = 48896. Red is (24448 + 16256 * 128 + 32640 *
  // 255) / 48896 = 213 (D5), green and blue are (24448 + 16256 * 128) / 48896 = 43 (2B), and alpha
  // is (48896 + 127) / 255 = 192 (C0).
  const case_s cases [] = {
    { "source",             0, 0, 0x10203040u, 0x10203040u, 0x10203040u },
    { "over, a = 255",      0, 1, 0x102030FFu, 0x102030FFu, 0x102030FFu },
    { "over, a = 0",        0, 1, 0x10203000u, base,        base        },
    // t = 255 * 128, u = 127 * 128: colour (sum / 2 + u * dst + t * src) / sum, alpha (sum + 127) / 255
    { "over, a = 128",      0, 1, 0xFF000080u, 0xD52B2BC0u, 0xD52B2BC0u },
    { "dispose background", 1, 0, 0x10203040u, 0x10203040u, 0x00000000u },
    { "dispose previous",   2, 0, 0x10203040u, 0x10203040u, base        },
  };
  for (const case_s& c : cases)
  {
    const bytes_t png = Apng (2, 1, { { 2, 1, 0, 0, 0, 0, base }, { 1, 1, 0, 0, c.dispose, c.blend, c.colour },
                                      { 1, 1, 1, 0, 0, 0, 0x01020304u } });
    apng_info_s info;
    ASSERT_TRUE (_ParseAPNGFrames (png.data (), png.size (), info)) << c.why;
    int result = 0;
    const auto canvases = Canvases (info, result);
    ASSERT_EQ (result, 3) << c.why;
    EXPECT_EQ (canvases [0], (std::vector<uint32_t> { base, base })) << c.why;
    // The callback gets the canvas before the frame's own disposal, so the drawn colour is seen
    // here even in the rows that then clear or restore it. The disposal shows only in the next
    // canvas.
    EXPECT_EQ (canvases [1], (std::vector<uint32_t> { c.shown, base })) << c.why;
    EXPECT_EQ (canvases [2], (std::vector<uint32_t> { c.after, 0x01020304u })) << c.why;
  }

  // "Previous" on the first frame clears its rectangle like "background".
  const bytes_t first = Apng (2, 1, { { 2, 1, 0, 0, 2, 0, base }, { 1, 1, 0, 0, 0, 0, 0x10203040u } });
  apng_info_s info;
  ASSERT_TRUE (_ParseAPNGFrames (first.data (), first.size (), info));
  int result = 0;
  const auto canvases = Canvases (info, result);
  ASSERT_EQ (result, 2);
  // Pixel 1 lies outside frame 1, so its 0 can only come from clearing frame 0's rectangle.
  EXPECT_EQ (canvases [1], (std::vector<uint32_t> { 0x10203040u, 0 }));

  // The callback's false stops at once.
  int calls = 0;
  // The frame whose callback returned false counts as delivered, so the result is 1 and not an
  // error.
  EXPECT_EQ (_DecodeAPNGFrames (info, [&] (const uint8_t*, uint32_t) { ++calls; return false; }), 1);
  EXPECT_EQ (calls, 1);

  // A frame that does not decode fails the whole decode.
  info.frames [1].data = { 0x78, 0x9C, 0x01, 0x02, 0x03 };
  calls = 0;
  EXPECT_EQ (_DecodeAPNGFrames (info, [&] (const uint8_t*, uint32_t) { ++calls; return true; }), -1);
  EXPECT_EQ (calls, 1);
}

namespace
{
  // Compressed 16-bit RGBA rows (filter 0) of a w x h block of one colour.
  bytes_t Pixels16 (uint32_t w, uint32_t h, const uint16_t (&rgba) [4])
  {
    // PNG stores 16-bit samples high byte first, so a row is 1 + 8 * w bytes.
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          Put16 (raw, rgba [c]);
    }
    return Zlib (raw);
  }
}

TEST (OvImageAPNG, SixteenBitCompositorKeepsFullPrecision)
{
  // A 16-bit 2 x 1 canvas: frame 0 fills it, frame 1 blends half-transparent red over
  // pixel 0 (u = a * 65535, v = (65535 - a) * b, colour (src u + dst v + s / 2) / s).
  const uint16_t base [4] = { 0x1000, 0x2000, 0x3000, 0x8000 };
  const uint16_t red [4]  = { 0xFFFF, 0x0000, 0x0000, 0x8000 };
  bytes_t png = PngSignature ();
  // Written by hand because IhdrData fixes the depth at 8.
  bytes_t ihdr;
  Put32 (ihdr, 2); Put32 (ihdr, 1);
  ihdr.insert (ihdr.end (), { 16, 6, 0, 0, 0 });
  Chunk (png, "IHDR", ihdr);
  Chunk (png, "acTL", Actl (2));
  Chunk (png, "fcTL", Fctl (0, 2, 1, 0, 0, 1, 10, 0, 0));
  Chunk (png, "IDAT", Pixels16 (2, 1, base));
  // Dispose 1 has no visible effect here: it would act after the last frame, and the callback has
  // already seen the blended canvas.
  Chunk (png, "fcTL", Fctl (1, 1, 1, 0, 0, 1, 10, 1, 1));
  Chunk (png, "fdAT", Fdat (2, Pixels16 (1, 1, red)));
  Chunk (png, "IEND", { });
  apng_info_s info;
  ASSERT_TRUE (_ParseAPNGFrames (png.data (), png.size (), info));

  std::vector<std::vector<uint16_t>> seen;
  const int n = _DecodeAPNGFrames16 (info, [&] (const uint16_t* rgba, uint32_t) {
    seen.emplace_back (rgba, rgba + 8);
    return true;
  });
  ASSERT_EQ (n, 2);
  EXPECT_EQ (seen [0], (std::vector<uint16_t> { 0x1000, 0x2000, 0x3000, 0x8000, 0x1000, 0x2000, 0x3000, 0x8000 }));
  // With a and b both 0x8000, u = 32768 * 65535 and v = 32767 * 32768, about 2 : 1. Red is two
  // thirds of 0xFFFF plus one third of 0x1000, which rounds to 0xB000; green is a third of 0x2000,
  // 0x0AAB. Alpha is s / 65535 = 49151.75, rounded to 0xC000. The products src * u need 64 bits.
  EXPECT_EQ (seen [1], (std::vector<uint16_t> { 0xB000, 0x0AAB, 0x1000, 0xC000, 0x1000, 0x2000, 0x3000, 0x8000 }));

  // The 8-bit form of the same file reduces the depth; the 16-bit form of an 8-bit file
  // widens it (x 257), so either compositor serves either file.
  std::vector<uint8_t> first8;
  ASSERT_EQ (_DecodeAPNGFrames8 (info, [&] (const uint8_t* rgba, uint32_t) { first8.assign (rgba, rgba + 4); return false; }), 1);
  EXPECT_EQ (first8, (std::vector<uint8_t> { 0x10, 0x20, 0x30, 0x80 }));

  const bytes_t png8 = Apng (1, 1, { { 1, 1, 0, 0, 0, 0, 0x10203040u }, { 1, 1, 0, 0, 0, 0, 0x50607080u } });
  // info still holds the 16-bit file. The values expected below need the second parse to replace
  // its frames rather than append to them.
  ASSERT_TRUE (_ParseAPNGFrames (png8.data (), png8.size (), info));
  std::vector<uint16_t> wide;
  ASSERT_EQ (_DecodeAPNGFrames16 (info, [&] (const uint16_t* rgba, uint32_t) { wide.assign (rgba, rgba + 4); return false; }), 1);
  EXPECT_EQ (wide, (std::vector<uint16_t> { 0x1010, 0x2020, 0x3030, 0x4040 }));
}

TEST (OvImageAPNG, FrameDataInflatingFarBeyondItsRowsIsRefused)
{
  // Frame 1 is 1 x 1 (5 bytes of rows) but its data inflates to 100 KiB: the earlier
  // frame is delivered, then -1, and nothing of that size is decoded.
  bytes_t png = Apng (1, 1, { { 1, 1, 0, 0, 0, 0, 0x10203040u }, { 1, 1, 0, 0, 0, 0, 0x50607080u } });
  apng_info_s info;
  ASSERT_TRUE (_ParseAPNGFrames (png.data (), png.size (), info));
  // A run of zeros compresses to very little, so the size of the compressed data gives no warning.
  // The limit has to come from the frame's own rows.
  info.frames [1].data = Zlib (bytes_t (100 * 1024, 0));
  int delivered = 0;
  EXPECT_EQ (_DecodeAPNGFrames8 (info, [&] (const uint8_t*, uint32_t) { ++delivered; return true; }), -1);
  EXPECT_EQ (delivered, 1);
  // Data that ends early is left to the decoder's own verdict; exactly the rows decode.
  info.frames [1].data = Pixels (1, 1, 0x50607080u);
  // One filter byte and one pixel make exactly the 5 bytes allowed, so this catches a limit that
  // is one byte too strict.
  EXPECT_EQ (_DecodeAPNGFrames8 (info, [&] (const uint8_t*, uint32_t) { return true; }), 2);
}

TEST (OvImageAPNG, BlendOverTransparentCanvasKeepsSourceColour)
{
  // Alpha 127 over transparent black: s = u, so the colour is the source's and alpha
  // (127 x 255 + 127) / 255 = 127.
  const bytes_t png = Apng (1, 1, { { 1, 1, 0, 0, 1, 0, 0xFFFFFFFFu }, { 1, 1, 0, 0, 0, 1, 0xC864327Fu } });
  apng_info_s info;
  ASSERT_TRUE (_ParseAPNGFrames (png.data (), png.size (), info));
  int result = 0;
  const auto canvases = Canvases (info, result);
  ASSERT_EQ (result, 2);
  EXPECT_EQ (canvases [1], (std::vector<uint32_t> { 0xC864327Fu }));
}

namespace
{
  std::vector<std::vector<uint32_t>> GifCanvases (const bytes_t& gif, std::vector<uint32_t>& durations, int& result)
  {
    // The callback gets only pixels and a duration, so the canvas size has to be read first to
    // know how many pixels to copy.
    uint32_t w = 0, h = 0, n = 0;
    _GetGIFInfo (gif.data (), gif.size (), w, h, n, 1);
    std::vector<std::vector<uint32_t>> out;
    result = _DecodeGIFFrames (gif.data (), gif.size (), [&] (const uint8_t* rgba, uint32_t d) {
      std::vector<uint32_t> words;
      for (size_t i = 0; i < size_t (w) * h; ++i)
        words.push_back ((uint32_t (rgba [4 * i]) << 24) | (uint32_t (rgba [4 * i + 1]) << 16) |
                         (uint32_t (rgba [4 * i + 2]) << 8) | rgba [4 * i + 3]);
      out.push_back (words);
      durations.push_back (d);
      return true;
    });
    return out;
  }
}

TEST (OvImageGIF, DisposalRestoresWhatTheFrameChanged)
{
  const uint32_t red = 0xFF0000FFu, green = 0x00FF00FFu, blue = 0x0000FFFFu;
  struct case_s { const char* why; uint8_t dispose; uint32_t left; };
  // After green is drawn over red, "none" keeps the green, "background" clears to transparent
  // rather than to a palette colour, and "previous" brings back the red.
  const case_s cases [] = {
    { "none",       1, green },
    { "background", 2, 0 },
    { "previous",   3, red },
  };
  for (const case_s& c : cases)
  {
    // Red 2 x 1; green over pixel 0 with the case's disposal; blue over pixel 1.
    const bytes_t gif = GifOf (2, 1, { { 0, 0, 2, 1, 1, 0, { 1, 1 } }, { 0, 0, 1, 1, c.dispose, 1, { 2 } },
                                       { 1, 0, 1, 1, 1, 2, { 3 } } });
    std::vector<uint32_t> durations;
    int result = 0;
    const auto canvases = GifCanvases (gif, durations, result);
    ASSERT_EQ (result, 3) << c.why;
    EXPECT_EQ (canvases [1], (std::vector<uint32_t> { green, red })) << c.why;
    EXPECT_EQ (canvases [2], (std::vector<uint32_t> { c.left, blue })) << c.why;
    // The delays 0 and 10 ms are both replaced by 100 ms, while 20 ms is kept.
    EXPECT_EQ (durations, (std::vector<uint32_t> { 100000, 100000, 20000 })) << c.why << ": 0, 10 and 20 ms";
  }
  int calls = 0;
  const bytes_t two = GifOf (2, 1, { { 0, 0, 2, 1, 1, 0, { 1, 1 } }, { 0, 0, 2, 1, 1, 0, { 2, 2 } } });
  EXPECT_EQ (_DecodeGIFFrames (two.data (), two.size (), [&] (const uint8_t*, uint32_t) { ++calls; return false; }), 1);
  EXPECT_EQ (calls, 1);
  // A GIF's header and screen descriptor take 13 bytes, so 12 end inside the descriptor and no
  // frame can be read.
  EXPECT_EQ (_DecodeGIFFrames (two.data (), 12, [] (const uint8_t*, uint32_t) { return true; }), -1);
  // The file is tiny, but its canvas of 900 million pixels would need 3.6 GB as RGBA. The refusal
  // has to come from the declared size, not from the size of the file.
  const bytes_t huge = GifOf (30000, 30000, { { 0, 0, 1, 1, 1, 0, { 1 } } });
  EXPECT_EQ (_DecodeGIFFrames (huge.data (), huge.size (), [] (const uint8_t*, uint32_t) { return true; }), -1);
}

TEST (OvImageFrameDurations, OneRuleForEveryReader)
{
  struct case_s { const char* why; uint64_t delay_us; uint32_t want; };
  // Delays up to and including 10 ms become 100 ms, and longer ones pass unchanged. Results that
  // don't fit 32 bits are held at the maximum: cut to its low 32 bits, 2^32 us would become 0.
  const case_s rule [] = {
    { "0 ms",     0,              100000 },
    { "10 ms",    10000,          100000 },
    { "11 ms",    11000,          11000 },
    { "20 ms",    20000,          20000 },
    { "65535 s",  65535000000ull, 0xFFFFFFFFu },
    { "2^32 us",  0x100000000ull, 0xFFFFFFFFu },
  };
  for (const case_s& c : rule)
    EXPECT_EQ (_FrameDurationUs (c.delay_us), c.want) << c.why;

  // APNG: numerator / denominator seconds, denominator 0 as 100.
  struct apng_s { uint16_t num, den; uint32_t want; };
  // 1 / 100 s is 10000 us and falls under the short-delay rule; 2 / 100 is just past it. 5 / 0 is
  // read as 5 / 100, or 50000 us. 65535 s is too long for 32 bits and is held at the maximum.
  const apng_s apng [] = { { 0, 100, 100000 }, { 1, 100, 100000 }, { 2, 100, 20000 }, { 5, 0, 50000 }, { 65535, 1, 0xFFFFFFFFu } };
  for (const apng_s& a : apng)
  {
    // Two frames are needed because the parser refuses an animation of one.
    const bytes_t png = Apng (1, 1, { { 1, 1, 0, 0, 0, 0, 0, a.num, a.den }, { 1, 1, 0, 0, 0, 0, 0, a.num, a.den } });
    apng_info_s info;
    ASSERT_TRUE (_ParseAPNGFrames (png.data (), png.size (), info));
    EXPECT_EQ (info.frames [0].duration, a.want) << a.num << "/" << a.den;
  }

  // WebP: frames of one timestamp last 100 ms each.
  const bytes_t webp = AnimatedWebP (2, 2, { { 2, 0xFF0000FFu }, { 2, 0x00FF00FFu }, { 2, 0x0000FFFFu } }, 0);
  std::vector<uint32_t> durations;
  EXPECT_EQ (_DecodeWebPFrames (webp.data (), webp.size (), [&] (const uint8_t*, uint32_t d) {
    durations.push_back (d);
    return true;
  }), 3);
  EXPECT_EQ (durations, (std::vector<uint32_t> { 100000, 100000, 100000 }));
}
