// Block decompression of every BC format from blocks built bit by bit here: exact texels
// per mode, what each format decompresses to, and truncated textures read inside their
// bytes.
#include <gtest/gtest.h>

#include "harness/mutator.h"

#include "utility/ov_image/ov_image_bc.h"
#include "utility/ov_image/ov_image_dds.h"
#include "utility/ov_image/ov_image_half.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace DirectX;

namespace
{
  using texel_t = std::array<int, 4>;

  // Little-endian bit writer for one 16-byte block.
  struct block_s
  {
    // Starts as zeros, so fields that are skipped or not written read as 0.
    uint8_t b [16] = { };
    // The next bit to write, counted from the low bit of byte 0.
    size_t  at     = 0;
    // Appends the low count bits of value, lowest first, and moves on. Bits are only ever set, so
    // writing a 0 over an earlier 1 does not clear it. Nothing checks for the end: a write must
    // stay below bit 128.
    block_s& Put (uint32_t value, unsigned count)
    {
      for (unsigned i = 0; i < count; ++i, ++at)
        if ((value >> i) & 1u)
          b [at >> 3] = uint8_t (b [at >> 3] | (1u << (at & 7)));
      return *this;
    }
    block_s& Skip (size_t bits) { at += bits; return *this; }
    // Moves to an absolute bit position, for fields such as late indices that would otherwise need
    // long runs of zeros before them.
    block_s& At (size_t bit) { at = bit; return *this; }
  };

  // Texels are numbered row by row: px = 4 * y + x, so pixel 15 is the bottom right corner.
  texel_t Texel (const uint8_t rgba [64], int px)
  {
    return { rgba [4 * px], rgba [4 * px + 1], rgba [4 * px + 2], rgba [4 * px + 3] };
  }

  // Decompress one 4 x 4 block of fmt; 16 texels of the result (bytes or halves).
  std::vector<int> DecompressOne (DXGI_FORMAT fmt, const uint8_t* block, size_t bytes, DXGI_FORMAT& got)
  {
    ScratchImage blocks, out;
    EXPECT_EQ (blocks.Initialize2D (fmt, 4, 4, 1, 1), S_OK);
    // Eight bytes for BC1 and BC4, sixteen for the others; the caller passes the size that fits
    // the format.
    std::memcpy (blocks.GetPixels (), block, bytes);
    // An unknown target lets Decompress choose the format itself, and the choice goes back through
    // got for the caller to check.
    EXPECT_EQ (Decompress (*blocks.GetImage (0, 0, 0), DXGI_FORMAT_UNKNOWN, out), S_OK);
    got = out.GetMetadata ().format;
    std::vector<int> v;
    const Image& img = *out.GetImage (0, 0, 0);
    // Sixteen values a row, four texels of four channels, for both result formats. Rows are
    // reached through rowPitch, since it may exceed the packed width. Channel c of pixel px ends
    // up at index 4 * px + c.
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 16; ++x)
        if (got == DXGI_FORMAT_R16G16B16A16_FLOAT)
          v.push_back (reinterpret_cast<const uint16_t*> (img.pixels + y * img.rowPitch) [x]);
        else if (x < 16)
          v.push_back (img.pixels [y * img.rowPitch + x]);
    if (got != DXGI_FORMAT_R16G16B16A16_FLOAT)
      v.resize (64);
    return v;
  }
}

// Each block is decoded directly and only chosen pixels are compared, picked to show a mode's
// endpoints, subsets, indices or rotation. The mode is the position of the lowest set bit, so mode
// n is written as the value 1 << n in n + 1 bits.
TEST (OvImageBCDecode, BC7EveryModeGivesItsTexels)
{
  struct pixel_s { int px; texel_t rgba; };
  struct case_s { const char* why; block_s block; std::vector<pixel_s> expect; };
  std::vector<case_s> cases;
  {
    // Mode 0: three subsets, 4-bit colour, a p-bit per endpoint, 3-bit indices (anchors 0, 3, 15).
    block_s b;
    b.Put (1, 1).Put (0, 4);
    // Endpoints come in pairs, one pair per subset. Red runs from 15 to 0 in subset 0 and stays at
    // 8 in subset 2; green is 15 throughout subset 1.
    const uint32_t r [6] = { 15, 0, 0, 0, 8, 8 }, g [6] = { 0, 0, 15, 15, 0, 0 };
    for (uint32_t v : r) b.Put (v, 4);
    for (uint32_t v : g) b.Put (v, 4);
    for (int i = 0; i < 6; ++i) b.Put (0, 4);
    // The p-bit becomes the lowest bit of each channel of its endpoint. With p = 1, red 15 becomes
    // 31 and widens to 255, while green 0 becomes 1 and widens to 8, giving pixel 0 its (255, 8,
    // 8). With p = 0, red 8 becomes 16 and widens to 132.
    for (uint32_t p : { 1u, 0u, 1u, 1u, 0u, 0u }) b.Put (p, 1);
    b.Put (0, 2).Put (7, 3);   // pixel 0 (anchor), pixel 1 at the far endpoint
    cases.push_back ({ "mode 0", b, { { 0, { 255, 8, 8, 255 } }, { 1, { 0, 0, 0, 255 } }, { 2, { 8, 255, 8, 255 } },
                                      { 9, { 132, 0, 0, 255 } }, { 11, { 8, 255, 8, 255 } }, { 15, { 132, 0, 0, 255 } } } });
  }
  {
    // Mode 1: two subsets (partition 13: the lower half), 6-bit colour, shared p-bits.
    block_s b;
    b.Put (2, 2).Put (13, 6);
    for (uint32_t v : { 63u, 0u, 0u, 0u }) b.Put (v, 6);
    for (uint32_t v : { 0u, 0u, 32u, 63u }) b.Put (v, 6);
    for (int i = 0; i < 4; ++i) b.Put (0, 6);
    // One p-bit per subset: 1 for the upper half, 0 for the lower. Green 32 and 63 in the lower
    // half become 64 and 126, then 129 and 253. Index 3 has weight 27 of 64, so pixel 15 is (37 *
    // 129 + 27 * 253 + 32) >> 6 = 181.
    b.Put (1, 1).Put (0, 1);
    b.At (128 - 2).Put (3, 2);   // pixel 15 is the anchor of subset 1: two bits, index 3
    cases.push_back ({ "mode 1", b, { { 0, { 255, 2, 2, 255 } }, { 8, { 0, 129, 0, 255 } }, { 15, { 0, 181, 0, 255 } } } });
  }
  {
    // Mode 2: three subsets, 5-bit colour, no p-bits.
    block_s b;
    b.Put (4, 3).Put (0, 6);
    // The fifth value is the first endpoint of subset 2. All indices are 0, so pixel 15 takes it
    // as it is, and pixels 0 and 2 show that the other two subsets stay black.
    for (uint32_t v : { 0u, 0u, 0u, 0u, 31u, 0u }) b.Put (v, 5);
    cases.push_back ({ "mode 2", b, { { 0, { 0, 0, 0, 255 } }, { 15, { 255, 0, 0, 255 } }, { 2, { 0, 0, 0, 255 } } } });
  }
  {
    // Mode 3: two subsets, 7-bit colour, p-bits per endpoint.
    block_s b;
    b.Put (8, 4).Put (0, 6);
    for (uint32_t v : { 64u, 0u, 0u, 0u }) b.Put (v, 7);
    for (uint32_t v : { 0u, 0u, 127u, 0u }) b.Put (v, 7);
    for (int i = 0; i < 4; ++i) b.Put (0, 7);
    // Seven bits and the p-bit fill a byte exactly. Red 64 with p = 0 is 128; green 127 with p = 1
    // is 255, and that p-bit also lifts subset 1's red and blue to 1.
    for (uint32_t p : { 0u, 0u, 1u, 0u }) b.Put (p, 1);
    cases.push_back ({ "mode 3", b, { { 0, { 128, 0, 0, 255 } }, { 2, { 1, 255, 1, 255 } } } });
  }
  {
    // Mode 4: rotation 1 (alpha and red change places), index selection 1 (colour from the
    // 3-bit indices, alpha from the 2-bit ones).
    block_s b;
    b.Put (16, 5).Put (1, 2).Put (1, 1);
    for (uint32_t v : { 31u, 0u, 0u, 0u, 0u, 0u }) b.Put (v, 5);
    b.Put (0, 6).Put (63, 6);
    b.Put (0, 1).Put (3, 2);                  // 2-bit indices: pixel 0, pixel 1
    // The header and endpoints take 50 bits and the 2-bit indices 31, as the anchor drops one, so
    // this set starts at bit 81. Pixel 1 takes the far ends, red 0 and alpha 255, which the
    // rotation turns into red 255 and alpha 0.
    b.At (5 + 3 + 30 + 12 + 31).Put (0, 2).Put (7, 3);   // 3-bit indices
    cases.push_back ({ "mode 4", b, { { 0, { 0, 0, 0, 255 } }, { 1, { 255, 0, 0, 0 } } } });
  }
  {
    // Mode 5: rotation 3 (alpha and blue), 7-bit colour, 8-bit alpha.
    block_s b;
    b.Put (32, 6).Put (3, 2);
    for (uint32_t v : { 127u, 0u, 0u, 0u, 0u, 0u }) b.Put (v, 7);
    b.Put (10, 8).Put (200, 8);
    b.Put (0, 1).Put (0, 2).Put (2, 2);
    // The alpha indices follow the 31 colour index bits. Pixel 2 has colour index 2 (weight 43)
    // and alpha index 1 (weight 21): red is (21 * 255 + 32) >> 6 = 84 and alpha (43 * 10 + 21 *
    // 200 + 32) >> 6 = 72. The rotation then moves 72 to blue.
    b.At (6 + 2 + 42 + 16 + 31).Put (0, 1).Put (0, 2).Put (1, 2);
    cases.push_back ({ "mode 5", b, { { 0, { 255, 0, 10, 0 } }, { 2, { 84, 0, 72, 0 } } } });
  }
  {
    // Mode 6: one subset, RGBA 7-bit with p-bits, 4-bit indices.
    block_s b;
    b.Put (64, 7);
    // Pairs in the order red, green, blue, alpha. Alpha is 127 at both ends, so the 254 and 255
    // expected below differ by the p-bit alone.
    for (uint32_t v : { 0u, 127u, 0u, 0u, 0u, 0u, 127u, 127u }) b.Put (v, 7);
    b.Put (0, 1).Put (1, 1);
    b.Put (0, 3).Put (15, 4);
    cases.push_back ({ "mode 6", b, { { 0, { 0, 0, 0, 254 } }, { 1, { 255, 1, 1, 255 } } } });
  }
  {
    // Mode 7: two subsets, RGBA 5-bit with p-bits, 2-bit indices.
    block_s b;
    b.Put (128, 8).Put (0, 6);
    for (uint32_t v : { 31u, 0u, 0u, 0u }) b.Put (v, 5);
    for (int i = 0; i < 4; ++i) b.Put (0, 5);
    for (uint32_t v : { 0u, 0u, 31u, 0u }) b.Put (v, 5);
    for (uint32_t v : { 31u, 0u, 15u, 0u }) b.Put (v, 5);
    // Only the first endpoint has its p-bit set. In subset 1, blue 31 becomes 62 and widens to
    // 251, and alpha 15 becomes 30 and widens to 121.
    for (uint32_t p : { 1u, 0u, 0u, 0u }) b.Put (p, 1);
    cases.push_back ({ "mode 7", b, { { 0, { 255, 4, 4, 255 } }, { 2, { 0, 0, 251, 121 } } } });
  }
  // With none of the eight mode bits set, the block is expected to be zero in alpha too, not
  // opaque black.
  cases.push_back ({ "no mode bit", block_s { }, { { 0, { 0, 0, 0, 0 } }, { 15, { 0, 0, 0, 0 } } } });

  for (const case_s& c : cases)
  {
    uint8_t rgba [64];
    _DecodeBC7Block (c.block.b, rgba);
    for (const pixel_s& p : c.expect)
      EXPECT_EQ (Texel (rgba, p.px), p.rgba) << c.why << ", pixel " << p.px;
  }

  // Through Decompress: the sRGB form keeps its label.
  DXGI_FORMAT got = DXGI_FORMAT_UNKNOWN;
  // Relies on the mode 0 block being first in the table; its pixel 0 has red 255.
  const std::vector<int> v = DecompressOne (DXGI_FORMAT_BC7_UNORM_SRGB, cases [0].block.b, 16, got);
  EXPECT_EQ (got, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
  EXPECT_EQ (v [0], 255);
}

TEST (OvImageBCDecode, BC1ToBC5GiveWhatTheGPUSamples)
{
  struct pixel_s { int px; texel_t rgba; };
  struct case_s { const char* why; DXGI_FORMAT fmt; std::vector<uint8_t> block; DXGI_FORMAT to; std::vector<pixel_s> expect; };
  // Colour index bits run from the low end: 0xE4 gives pixels 0 to 3 the indices 0, 1, 2 and 3. In
  // the first case these are red, blue, two thirds red (170, 0, 85) and one third red. Alpha and
  // BC4 indices are three bits each: 0x88 gives 0, 1 and 2, and with ends 255 and 0 index 2 is 6 *
  // 255 / 7, cut to 218. The order of the two ends selects the palette, so swapping them changes
  // what an index means.
  const case_s cases [] = {
    { "BC1 four colours (c0 > c1)", DXGI_FORMAT_BC1_UNORM, { 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0 }, DXGI_FORMAT_R8G8B8A8_UNORM,
      { { 0, { 255, 0, 0, 255 } }, { 1, { 0, 0, 255, 255 } }, { 2, { 170, 0, 85, 255 } }, { 3, { 85, 0, 170, 255 } } } },
    { "BC1 three colours and punch-through (c0 <= c1)", DXGI_FORMAT_BC1_UNORM_SRGB, { 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0 },
      DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
      { { 0, { 0, 0, 255, 255 } }, { 1, { 255, 0, 0, 255 } }, { 2, { 127, 0, 127, 255 } }, { 3, { 0, 0, 0, 0 } } } },
    { "BC2: explicit alpha, colour always four-colour", DXGI_FORMAT_BC2_UNORM,
      { 0xF0, 0x08, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x00, 0xF8, 0xC0, 0, 0, 0 }, DXGI_FORMAT_R8G8B8A8_UNORM,
      { { 0, { 0, 0, 255, 0 } }, { 1, { 0, 0, 255, 255 } }, { 2, { 0, 0, 255, 136 } }, { 3, { 170, 0, 85, 0 } } } },
    { "BC3 eight alpha levels (a0 > a1)", DXGI_FORMAT_BC3_UNORM,
      { 255, 0, 0x88, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0 }, DXGI_FORMAT_R8G8B8A8_UNORM,
      { { 0, { 255, 255, 255, 255 } }, { 1, { 255, 255, 255, 0 } }, { 2, { 255, 255, 255, 218 } } } },
    { "BC3 six levels, 0 and 255 (a0 <= a1)", DXGI_FORMAT_BC3_UNORM,
      { 0, 255, 0x86, 0x0E, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0 }, DXGI_FORMAT_R8G8B8A8_UNORM,
      { { 0, { 255, 255, 255, 0 } }, { 1, { 255, 255, 255, 0 } }, { 2, { 255, 255, 255, 51 } }, { 3, { 255, 255, 255, 255 } } } },
    { "BC4 unsigned: red alone", DXGI_FORMAT_BC4_UNORM, { 255, 0, 0x88, 0, 0, 0, 0, 0 }, DXGI_FORMAT_R8G8B8A8_UNORM,
      { { 0, { 255, 0, 0, 255 } }, { 1, { 0, 0, 0, 255 } }, { 2, { 218, 0, 0, 255 } } } },
    { "BC4 signed: below 0 shows as 0", DXGI_FORMAT_BC4_SNORM, { 127, 0x81, 0x88, 0x18, 0, 0, 0, 0 },
      DXGI_FORMAT_R8G8B8A8_UNORM,
      { { 0, { 255, 0, 0, 255 } }, { 1, { 0, 0, 0, 255 } }, { 2, { 182, 0, 0, 255 } }, { 3, { 36, 0, 0, 255 } },
        { 4, { 0, 0, 0, 255 } } } },
    { "BC4 signed, six levels with -1 and 1 (-128 read as -1)", DXGI_FORMAT_BC4_SNORM, { 0x80, 0, 0xC0, 0x07, 0, 0, 0, 0 },
      DXGI_FORMAT_R8G8B8A8_UNORM,
      { { 0, { 0, 0, 0, 255 } }, { 1, { 0, 0, 0, 255 } }, { 2, { 255, 0, 0, 255 } }, { 3, { 0, 0, 0, 255 } } } },
    { "BC5 unsigned: red and green", DXGI_FORMAT_BC5_UNORM, { 200, 200, 0, 0, 0, 0, 0, 0, 10, 10, 0, 0, 0, 0, 0, 0 },
      DXGI_FORMAT_R8G8B8A8_UNORM, { { 0, { 200, 10, 0, 255 } }, { 15, { 200, 10, 0, 255 } } } },
    { "BC5 signed", DXGI_FORMAT_BC5_SNORM, { 127, 127, 0, 0, 0, 0, 0, 0, 0x90, 0x90, 0, 0, 0, 0, 0, 0 },
      DXGI_FORMAT_R8G8B8A8_UNORM, { { 0, { 255, 0, 0, 255 } } } },
  };
  for (const case_s& c : cases)
  {
    DXGI_FORMAT got = DXGI_FORMAT_UNKNOWN;
    const std::vector<int> v = DecompressOne (c.fmt, c.block.data (), c.block.size (), got);
    EXPECT_EQ (got, c.to) << c.why;
    for (const pixel_s& p : c.expect)
    {
      const texel_t t = { v [4 * p.px], v [4 * p.px + 1], v [4 * p.px + 2], v [4 * p.px + 3] };
      EXPECT_EQ (t, p.rgba) << c.why << ", pixel " << p.px;
    }
  }
}

TEST (OvImageBCDecode, BC6HUnsignedSignedAndPartitioned)
{
  // Expected values are the bit patterns of half floats, so the comparison is exact.
  struct pixel_s { int px; std::array<int, 3> rgb; };
  struct case_s { const char* why; DXGI_FORMAT fmt; block_s block; std::vector<pixel_s> expect; };
  std::vector<case_s> cases;
  {
    // Mode 11 (one region, 10-bit endpoints as stored): R from 0 to 1023.
    block_s b;
    // After the mode come red, green and blue of the first endpoint, then of the second. Green 512
    // expands to 32800, and the final scale by 31/64 gives 15887, or 0x3E0F. The top value 1023
    // gives 0x7BFF, the largest finite half.
    b.Put (3, 5).Put (0, 10).Put (512, 10).Put (1023, 10).Put (1023, 10).Put (512, 10).Put (1023, 10);
    // Pixel 0 is the anchor and has three bits. Index 8 has weight 34, so the red of pixel 2 is
    // 34815 before the final scale and 0x41DF after it.
    b.Put (0, 3).Put (15, 4).Put (8, 4);
    cases.push_back ({ "unsigned, single region", DXGI_FORMAT_BC6H_UF16, b,
                       { { 0, { 0x0000, 0x3E0F, 0x7BFF } }, { 1, { 0x7BFF, 0x3E0F, 0x7BFF } }, { 2, { 0x41DF, 0x3E0F, 0x7BFF } } } });
  }
  {
    // The same mode read signed: 0x200 is -512, the most negative value.
    block_s b;
    // Both endpoints are equal, so the indices, left at 0, have no effect on the result.
    b.Put (3, 5).Put (0x200, 10).Put (0, 10).Put (0x1FF, 10).Put (0x200, 10).Put (0, 10).Put (0x1FF, 10);
    cases.push_back ({ "signed, single region", DXGI_FORMAT_BC6H_SF16, b, { { 0, { 0xFBFF, 0x0000, 0x7BFF } } } });
  }
  {
    // Mode 1 (two regions, 10-bit base, 5-bit deltas): partition 0 puts columns 2 and 3
    // in region 1, whose first endpoint is the base plus the delta -1.
    block_s b;
    b.Put (0, 2).At (5).Put (100, 10);
    // Five bits of ones are -1 in two's complement, so region 1 starts at 100 - 1 = 99. That gives
    // 0x0C0C, against 0x0C2B for the base of 100.
    b.At (65).Put (31, 5);
    cases.push_back ({ "unsigned, two regions, transformed", DXGI_FORMAT_BC6H_UF16, b,
                       { { 0, { 0x0C2B, 0, 0 } }, { 2, { 0x0C0C, 0, 0 } }, { 7, { 0x0C0C, 0, 0 } }, { 12, { 0x0C2B, 0, 0 } } } });
  }
  {
    // A reserved mode: black.
    block_s b;
    // The bits after the mode are set on purpose: black must come from the reserved mode and not
    // from empty endpoints.
    b.Put (0x13, 5).Put (1023, 10);
    cases.push_back ({ "reserved mode", DXGI_FORMAT_BC6H_UF16, b, { { 0, { 0, 0, 0 } }, { 15, { 0, 0, 0 } } } });
  }
  for (const case_s& c : cases)
  {
    DXGI_FORMAT got = DXGI_FORMAT_UNKNOWN;
    const std::vector<int> v = DecompressOne (c.fmt, c.block.b, 16, got);
    EXPECT_EQ (got, DXGI_FORMAT_R16G16B16A16_FLOAT) << c.why;
    for (const pixel_s& p : c.expect)
    {
      const std::array<int, 3> rgb = { v [4 * p.px], v [4 * p.px + 1], v [4 * p.px + 2] };
      EXPECT_EQ (rgb, p.rgb) << c.why << ", pixel " << p.px << std::hex << " got " << rgb [0] << " " << rgb [1] << " " << rgb [2];
      // BC6H stores no alpha, so each checked pixel must have 1.0, which is 0x3C00 as a half.
      EXPECT_EQ (v [4 * p.px + 3], 0x3C00) << c.why;
    }
  }
}

TEST (OvImageBCDecode, TargetsEdgesAndRefusals)
{
  // A 6 x 5 BC4 texture: the edge blocks' extra texels are dropped; another target converts.
  ScratchImage blocks, out;
  ASSERT_EQ (blocks.Initialize2D (DXGI_FORMAT_BC4_UNORM, 6, 5, 1, 1), S_OK);
  // 6 x 5 pixels round up to 2 x 2 blocks of 8 bytes. Equal endpoints of 128 with zero indices
  // make each texel 128.
  for (size_t i = 0; i < blocks.GetPixelsSize (); i += 8)
  {
    blocks.GetPixels () [i] = 128;
    blocks.GetPixels () [i + 1] = 128;
  }
  ASSERT_EQ (Decompress (*blocks.GetImage (0, 0, 0), DXGI_FORMAT_R32G32B32A32_FLOAT, out), S_OK);
  EXPECT_EQ (out.GetMetadata ().width, 6u);
  EXPECT_EQ (out.GetMetadata ().height, 5u);
  // Row 4 is the last row, and texel 5 in it the last column, so the checks below read the corner
  // that comes from the bottom right block.
  const float* f = reinterpret_cast<const float*> (out.GetImage (0, 0, 0)->pixels + 4 * out.GetImage (0, 0, 0)->rowPitch);
  EXPECT_NEAR (f [5 * 4], 128.0f / 255.0f, 1e-4f);
  EXPECT_EQ (f [5 * 4 + 3], 1.0f);

  ScratchImage typeless;
  ASSERT_EQ (typeless.Initialize2D (DXGI_FORMAT_BC7_TYPELESS, 4, 4, 1, 1), S_OK);
  // The two refusals have different codes: E_NOTIMPL for a typeless block format, E_INVALIDARG for
  // a source that is not compressed at all.
  EXPECT_EQ (Decompress (*typeless.GetImage (0, 0, 0), DXGI_FORMAT_UNKNOWN, out), E_NOTIMPL);
  ScratchImage plain;
  ASSERT_EQ (plain.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1), S_OK);
  EXPECT_EQ (Decompress (*plain.GetImage (0, 0, 0), DXGI_FORMAT_UNKNOWN, out), E_INVALIDARG);
}

TEST (OvImageBCDecode, DamagedTexturesDecodeInsideTheirBytes)
{
  // DDS files of every BC format, damaged, loaded and decompressed; the file ends at a
  // page without access.
  std::vector<std::string> fixtures;
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC3_UNORM_SRGB, DXGI_FORMAT_BC4_SNORM,
                           DXGI_FORMAT_BC5_UNORM, DXGI_FORMAT_BC6H_SF16, DXGI_FORMAT_BC6H_UF16, DXGI_FORMAT_BC7_UNORM })
  {
    ScratchImage img;
    // 12 x 8 pixels are six blocks, 48 or 96 bytes depending on the format.
    ASSERT_EQ (img.Initialize2D (fmt, 12, 8, 1, 1), S_OK);
    for (size_t i = 0; i < img.GetPixelsSize (); ++i)
      img.GetPixels () [i] = uint8_t (i * 37 + 11);
    Blob blob;
    ASSERT_EQ (SaveToDDSMemory (*img.GetImage (0, 0, 0), DDS_FLAGS_NONE, blob), S_OK);
    // The length is passed explicitly because the file contains zero bytes, which would end a
    // plain C string.
    fixtures.emplace_back (static_cast<const char*> (blob.GetBufferPointer ()), blob.GetBufferSize ());
  }
  ovtest::mutation_row_s row;
  row.name       = "bc-dds";
  row.fixtures   = fixtures;
  // Byte offsets of height, width and mip count in the DDS header, then of the format and array
  // size where the DX10 extension is present.
  row.fields     = { 12, 16, 28, 128, 140 };
  row.iterations = 1500;
  row.limit      = 1 << 16;
  row.budget     = 64 << 20;
  row.parse = [] (const uint8_t* data, size_t size) {
    TexMetadata  meta;
    ScratchImage loaded, out;
    // The order matters: the metadata and the first image are used only after a successful load
    // that produced an image. The compression check is needed because damage can turn the format
    // field into a plain one.
    if (SUCCEEDED (LoadFromDDSMemory (data, size, DDS_FLAGS_PERMISSIVE, &meta, loaded)) && loaded.GetImageCount () > 0 &&
        IsCompressed (meta.format))
      Decompress (*loaded.GetImage (0, 0, 0), DXGI_FORMAT_UNKNOWN, out);
  };
  ovtest::RunMutationRow (row);

  // Raw blocks that end at the guard page.
  ovtest::GuardedRoom guarded (64);
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC6H_UF16, DXGI_FORMAT_BC7_UNORM })
  {
    const size_t bytes = fmt == DXGI_FORMAT_BC1_UNORM ? 8 : 16;
    std::vector<uint8_t> raw (bytes * 4, 0xA5);
    Image view;
    view.width      = 8;
    view.height     = 8;
    view.format     = fmt;
    // For block formats the pitch covers a row of blocks, not of pixels: 8 x 8 pixels are two rows
    // of two blocks.
    view.rowPitch   = bytes * 2;
    view.slicePitch = bytes * 4;
    // The view does not own these bytes, so guarded has to outlive it. The const_cast only
    // satisfies the field's type; the source is meant to be read.
    view.pixels = const_cast<uint8_t*> (guarded.place (raw.data (), raw.size ()));
    ScratchImage out;
    EXPECT_EQ (Decompress (view, DXGI_FORMAT_UNKNOWN, out), S_OK);
  }
}
