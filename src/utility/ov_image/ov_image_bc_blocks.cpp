// Block decoders of the BC formats that the encoder does not write (see ov_image_bc.h):
// BC2's explicit alpha, BC4 and BC5 channels (unsigned and signed), BC6H half-float
// colour and every BC7 mode.  Written from the published block layouts; each decoder
// reads exactly its block and nothing else, so a truncated texture cannot make it read
// past its input (the caller hands only whole blocks).
//
// Index:
//   bit reader ............ little-endian bit cursor over one block
//   partition tables ...... the shared two-subset table and its anchors, three subsets
//   BC7 ................... mode table, endpoints, p-bits, indices, rotation
//   BC6H .................. mode layouts, sign extension, inverse transform, unquantise
//   BC2, BC4, BC5 ......... explicit alpha and the single-channel interpolation
#include "utility/ov_image/ov_image_bc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
  // ---- Bit reader ----------------------------------------------------------------------

  struct _BlockBits
  {
    const uint8_t* in;
    // Counts bits from the low bit of the first byte, and moves on even for reads that yield
    // zeros.
    unsigned       at = 0;
    // Takes count bits, the first one read becoming bit 0 of the result. A count of 0 returns 0
    // and moves nothing, which lets the BC7 decoder read a field its mode lacks without a branch.
    // Bits from position 128 on read as 0 instead of touching memory past the block. count must
    // not exceed 32, the width of the result.
    uint32_t Get (unsigned count)
    {
      uint32_t v = 0;
      for (unsigned i = 0; i < count; ++i, ++at)
        if (at < 128)
          v |= uint32_t ((in [at >> 3] >> (at & 7)) & 1u) << i;
      return v;
    }
  };

  // ---- Partition tables -------------------------------------------------------------------

  // Two subsets: bit i set = pixel i (row order) is in subset 1.
  constexpr uint16_t kPartition2 [64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000,
    0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C,
    0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660,
    0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22 };

  // Three subsets: two bits per pixel, pixel 0 in the lowest pair.
  constexpr uint8_t kPartition3 [64][16] = {
    { 0,0,1,1, 0,0,1,1, 0,2,2,1, 2,2,2,2 }, { 0,0,0,1, 0,0,1,1, 2,2,1,1, 2,2,2,1 },
    { 0,0,0,0, 2,0,0,1, 2,2,1,1, 2,2,1,1 }, { 0,2,2,2, 0,0,2,2, 0,0,1,1, 0,1,1,1 },
    { 0,0,0,0, 0,0,0,0, 1,1,2,2, 1,1,2,2 }, { 0,0,1,1, 0,0,1,1, 0,0,2,2, 0,0,2,2 },
    { 0,0,2,2, 0,0,2,2, 1,1,1,1, 1,1,1,1 }, { 0,0,1,1, 0,0,1,1, 2,2,1,1, 2,2,1,1 },
    { 0,0,0,0, 0,0,0,0, 1,1,1,1, 2,2,2,2 }, { 0,0,0,0, 1,1,1,1, 1,1,1,1, 2,2,2,2 },
    { 0,0,0,0, 1,1,1,1, 2,2,2,2, 2,2,2,2 }, { 0,0,1,2, 0,0,1,2, 0,0,1,2, 0,0,1,2 },
    { 0,1,1,2, 0,1,1,2, 0,1,1,2, 0,1,1,2 }, { 0,1,2,2, 0,1,2,2, 0,1,2,2, 0,1,2,2 },
    { 0,0,1,1, 0,1,1,2, 1,1,2,2, 1,2,2,2 }, { 0,0,1,1, 2,0,0,1, 2,2,0,0, 2,2,2,0 },
    { 0,0,0,1, 0,0,1,1, 0,1,1,2, 1,1,2,2 }, { 0,1,1,1, 0,0,1,1, 2,0,0,1, 2,2,0,0 },
    { 0,0,0,0, 1,1,2,2, 1,1,2,2, 1,1,2,2 }, { 0,0,2,2, 0,0,2,2, 0,0,2,2, 1,1,1,1 },
    { 0,1,1,1, 0,1,1,1, 0,2,2,2, 0,2,2,2 }, { 0,0,0,1, 0,0,0,1, 2,2,2,1, 2,2,2,1 },
    { 0,0,0,0, 0,0,1,1, 0,1,2,2, 0,1,2,2 }, { 0,0,0,0, 1,1,0,0, 2,2,1,0, 2,2,1,0 },
    { 0,1,2,2, 0,1,2,2, 0,0,1,1, 0,0,0,0 }, { 0,0,1,2, 0,0,1,2, 1,1,2,2, 2,2,2,2 },
    { 0,1,1,0, 1,2,2,1, 1,2,2,1, 0,1,1,0 }, { 0,0,0,0, 0,1,1,0, 1,2,2,1, 1,2,2,1 },
    { 0,0,2,2, 1,1,0,2, 1,1,0,2, 0,0,2,2 }, { 0,1,1,0, 0,1,1,0, 2,0,0,2, 2,2,2,2 },
    { 0,0,1,1, 0,1,2,2, 0,1,2,2, 0,0,1,1 }, { 0,0,0,0, 2,0,0,0, 2,2,1,1, 2,2,2,1 },
    { 0,0,0,0, 0,0,0,2, 1,1,2,2, 1,2,2,2 }, { 0,2,2,2, 0,0,2,2, 0,0,1,2, 0,0,1,1 },
    { 0,0,1,1, 0,0,1,2, 0,0,2,2, 0,2,2,2 }, { 0,1,2,0, 0,1,2,0, 0,1,2,0, 0,1,2,0 },
    { 0,0,0,0, 1,1,1,1, 2,2,2,2, 0,0,0,0 }, { 0,1,2,0, 1,2,0,1, 2,0,1,2, 0,1,2,0 },
    { 0,1,2,0, 2,0,1,2, 1,2,0,1, 0,1,2,0 }, { 0,0,1,1, 2,2,0,0, 1,1,2,2, 0,0,1,1 },
    { 0,0,1,1, 1,1,2,2, 2,2,0,0, 0,0,1,1 }, { 0,1,0,1, 0,1,0,1, 2,2,2,2, 2,2,2,2 },
    { 0,0,0,0, 0,0,0,0, 2,1,2,1, 2,1,2,1 }, { 0,0,2,2, 1,1,2,2, 0,0,2,2, 1,1,2,2 },
    { 0,0,2,2, 0,0,1,1, 0,0,2,2, 0,0,1,1 }, { 0,2,2,0, 1,2,2,1, 0,2,2,0, 1,2,2,1 },
    { 0,1,0,1, 2,2,2,2, 2,2,2,2, 0,1,0,1 }, { 0,0,0,0, 2,1,2,1, 2,1,2,1, 2,1,2,1 },
    { 0,1,0,1, 0,1,0,1, 0,1,0,1, 2,2,2,2 }, { 0,2,2,2, 0,1,1,1, 0,2,2,2, 0,1,1,1 },
    { 0,0,0,2, 1,1,1,2, 0,0,0,2, 1,1,1,2 }, { 0,0,0,0, 2,1,1,2, 2,1,1,2, 2,1,1,2 },
    { 0,2,2,2, 0,1,1,1, 0,1,1,1, 0,2,2,2 }, { 0,0,0,2, 1,1,1,2, 1,1,1,2, 0,0,0,2 },
    { 0,1,1,0, 0,1,1,0, 0,1,1,0, 2,2,2,2 }, { 0,0,0,0, 0,0,0,0, 2,1,1,2, 2,1,1,2 },
    { 0,1,1,0, 0,1,1,0, 2,2,2,2, 2,2,2,2 }, { 0,0,2,2, 0,0,1,1, 0,0,1,1, 0,0,2,2 },
    { 0,0,2,2, 1,1,2,2, 1,1,2,2, 0,0,2,2 }, { 0,0,0,0, 0,0,0,0, 0,0,0,0, 2,1,1,2 },
    { 0,0,0,2, 0,0,0,1, 0,0,0,2, 0,0,0,1 }, { 0,2,2,2, 1,2,2,2, 0,2,2,2, 1,2,2,2 },
    { 0,1,0,1, 2,2,2,2, 2,2,2,2, 2,2,2,2 }, { 0,1,1,1, 2,0,1,1, 2,2,0,1, 2,2,2,0 } };

  // The pixel whose index drops its top bit: subset 1 of two, subsets 1 and 2 of three
  // (subset 0's anchor is always pixel 0).
  constexpr uint8_t kAnchor2 [64] = {
    15,15,15,15,15,15,15,15, 15,15,15,15,15,15,15,15, 15, 2, 8, 2, 2, 8, 8,15,  2, 8, 2, 2, 8, 8, 2, 2,
    15,15, 6, 8, 2, 8,15,15,  2, 8, 2, 2, 2,15,15, 6,  6, 2, 6, 8,15,15, 2, 2, 15,15,15,15,15, 2, 2,15 };
  // Subset 1's anchor. In partition 0 this is pixel 3, the first row being 0,0,1,1. The tables
  // must stay in step with kPartition3: a wrong anchor shifts every index read after it.
  constexpr uint8_t kAnchor3a [64] = {
     3, 3,15,15, 8, 3,15,15,  8, 8, 6, 6, 6, 5, 3, 3,  3, 3, 8,15, 3, 3, 6,10,  5, 8, 8, 6, 8, 5,15,15,
     8,15, 3, 5, 6,10, 8,15, 15, 3,15, 5,15,15,15,15,  3,15, 5, 5, 5, 8, 5,10,  5,10, 8,13,15,12, 3, 3 };
  // Subset 2's anchor; pixel 15 in partition 0, whose last row is all 2.
  constexpr uint8_t kAnchor3b [64] = {
    15, 8, 8, 3,15,15, 3, 8, 15,15,15,15,15,15,15, 8, 15, 8,15, 3,15, 8,15, 8,  3,15, 6,10,15,15,10, 8,
    15, 3,15,10,10, 8, 9,10,  6,15, 8,15, 3, 6, 6, 8, 15, 3,15,15,15,15,15,15, 15,15,15,15, 3,15,15, 8 };

  // Subset number of a pixel, which also selects its endpoint pair. For two subsets, partition 0
  // is 0xCCCC: bits 2 and 3 of every nibble are set, so the right half of each row is subset 1.
  // partition must be below 64; a single subset ignores it.
  int _Subset (unsigned subsets, unsigned partition, unsigned pixel)
  {
    if (subsets == 2)
      return (kPartition2 [partition] >> pixel) & 1;
    if (subsets == 3)
      return kPartition3 [partition][pixel];
    return 0;
  }

  // Says whether a pixel's index is stored one bit short. The missing top bit is 0, so the index
  // read is already the full value. There is one such pixel per subset, hence the index data
  // shrinks by as many bits as there are subsets.
  bool _IsAnchor (unsigned subsets, unsigned partition, unsigned pixel)
  {
    if (pixel == 0)
      return true;
    if (subsets == 2)
      return pixel == kAnchor2 [partition];
    if (subsets == 3)
      return pixel == kAnchor3a [partition] || pixel == kAnchor3b [partition];
    return false;
  }

  // Share of the second endpoint in 64ths for 2-, 3- and 4-bit indices. Entries at mirrored
  // positions add up to 64 (21 + 43), so swapping the endpoints and inverting the index gives the
  // same blend.
  constexpr int kWeights2 [4]  = { 0, 21, 43, 64 };
  constexpr int kWeights3 [8]  = { 0, 9, 18, 27, 37, 46, 55, 64 };
  constexpr int kWeights4 [16] = { 0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64 };

  // Any width other than 2 or 3 takes the 4-bit table. The masks keep the lookup inside its table.
  int _Weight (unsigned bits, unsigned index)
  {
    return bits == 2 ? kWeights2 [index & 3] : bits == 3 ? kWeights3 [index & 7] : kWeights4 [index & 15];
  }

  // ---- BC7 ---------------------------------------------------------------------------------

  struct _BC7Mode
  {
    // Widths in bits as stored, before a p-bit is added. The two p-bit members act as flags: one
    // bit for each endpoint, or one shared by both endpoints of a subset. A nonzero index2Bits
    // means that colour and alpha have separate index sets.
    uint8_t subsets, partitionBits, rotationBits, selectorBits, colourBits, alphaBits, endpointPBits,
            sharedPBits, indexBits, index2Bits;
  };
  // Indexed by mode number. Each row must account for exactly 128 bits; mode 6, for example, has 7
  // mode bits, 42 colour, 14 alpha, 2 p-bits and 63 index bits.
  constexpr _BC7Mode kBC7Modes [8] = {
    { 3, 4, 0, 0, 4, 0, 1, 0, 3, 0 }, { 2, 6, 0, 0, 6, 0, 0, 1, 3, 0 }, { 3, 6, 0, 0, 5, 0, 0, 0, 2, 0 },
    { 2, 6, 0, 0, 7, 0, 1, 0, 2, 0 }, { 1, 0, 2, 1, 5, 6, 0, 0, 2, 3 }, { 1, 0, 2, 0, 7, 8, 0, 0, 2, 2 },
    { 1, 0, 0, 0, 7, 7, 1, 0, 4, 0 }, { 2, 6, 0, 0, 5, 5, 1, 0, 2, 0 } };

  // Widens a value to 8 bits by repeating its top bits below it, so that 0 stays 0 and the maximum
  // becomes 255. With 5 bits, 16 becomes 128 | 4 = 132 and 31 becomes 248 | 7 = 255. One repeat
  // fills the gap for widths of 4 to 8; the modes here need 5 to 8.
  int _Expand (int value, int bits)
  {
    value <<= 8 - bits;
    return value | (value >> bits);
  }
}

// Reads the block strictly in stream order: mode, partition, rotation, selector, endpoints,
// p-bits, indices. Every read moves the shared cursor, so reordering two of them corrupts
// everything that follows. The pixels are blended once all fields are in.
bool _DecodeBC7Block (const uint8_t block [16], uint8_t rgba [64])
{
  unsigned mode = 0;
  // The mode is the number of zero bits below the lowest set bit: 0x40 in the first byte gives
  // mode 6. Testing mode < 8 first ends the search when the byte is 0.
  while (mode < 8 && ((block [0] >> mode) & 1u) == 0)
    ++mode;
  if (mode == 8)
  {
    // No mode bit: a reserved block, which decodes to transparent black.
    std::memset (rgba, 0, 64);
    // The output is fully written here too, so a caller may use the pixels whatever the result.
    return false;
  }
  const _BC7Mode& m = kBC7Modes [mode];
  _BlockBits bits { block };
  // Skips the zeros and the set bit that ends them.
  bits.Get (mode + 1);
  // Absent fields have width 0 and read as 0. At most 6 bits are read, which keeps partition
  // inside the 64-entry tables.
  const unsigned partition = bits.Get (m.partitionBits);
  const unsigned rotation  = bits.Get (m.rotationBits);
  const unsigned selector  = bits.Get (m.selectorBits);

  int ep [3][2][4] = { };                 // subset, endpoint, channel
  // Endpoints are stored channel by channel: red of every endpoint in every subset, then green,
  // then blue. The channel loop must therefore stay outermost.
  for (int c = 0; c < 3; ++c)
    for (unsigned s = 0; s < m.subsets; ++s)
      for (int e = 0; e < 2; ++e)
        ep [s][e][c] = int (bits.Get (m.colourBits));
  if (m.alphaBits != 0)
    for (unsigned s = 0; s < m.subsets; ++s)
      for (int e = 0; e < 2; ++e)
        ep [s][e][3] = int (bits.Get (m.alphaBits));

  // Working copies, since a p-bit makes the endpoints one bit wider than the table says.
  int colourBits = m.colourBits, alphaBits = m.alphaBits;
  if (m.endpointPBits != 0 || m.sharedPBits != 0)
  {
    // All p-bits sit together after the endpoints, so they are collected before any is applied.
    int p [3][2] = { };
    for (unsigned s = 0; s < m.subsets; ++s)
    {
      if (m.endpointPBits != 0)
      {
        p [s][0] = int (bits.Get (1));
        p [s][1] = int (bits.Get (1));
      }
      else
        p [s][0] = p [s][1] = int (bits.Get (1));
    }
    // The p-bit becomes the new lowest bit of each stored channel: in mode 6 a red of 100 with
    // p-bit 1 becomes 201, already 8 bits wide. Without stored alpha, channel 3 is left alone.
    for (unsigned s = 0; s < m.subsets; ++s)
      for (int e = 0; e < 2; ++e)
        for (int c = 0; c < (m.alphaBits != 0 ? 4 : 3); ++c)
          ep [s][e][c] = (ep [s][e][c] << 1) | p [s][e];
    ++colourBits;
    if (alphaBits != 0)
      ++alphaBits;
  }
  for (unsigned s = 0; s < m.subsets; ++s)
    for (int e = 0; e < 2; ++e)
    {
      for (int c = 0; c < 3; ++c)
        ep [s][e][c] = _Expand (ep [s][e][c], colourBits);
      // Modes without alpha bits are opaque.
      ep [s][e][3] = alphaBits != 0 ? _Expand (ep [s][e][3], alphaBits) : 255;
    }

  unsigned index [16] = { }, index2 [16] = { };
  // Anchors are read one bit shorter. Mode 6 thus takes 3 bits for pixel 0 and 4 for each of the
  // other fifteen.
  for (unsigned px = 0; px < 16; ++px)
    index [px] = bits.Get (m.indexBits - (_IsAnchor (m.subsets, partition, px) ? 1u : 0u));
  // The second set follows the whole first set. The modes that have it use a single subset, so
  // pixel 0 is its one anchor. In mode 4 the sets take 31 and 47 bits.
  if (m.index2Bits != 0)
    for (unsigned px = 0; px < 16; ++px)
      index2 [px] = bits.Get (m.index2Bits - (px == 0 ? 1u : 0u));

  for (unsigned px = 0; px < 16; ++px)
  {
    const int s = _Subset (m.subsets, partition, px);
    unsigned colourIndex = index [px], alphaIndex = index [px];
    unsigned colourWidth = m.indexBits, alphaWidth = m.indexBits;
    if (m.index2Bits != 0)
    {
      alphaIndex = index2 [px];
      alphaWidth = m.index2Bits;
      // Normally the first set drives colour and the second alpha; the selector exchanges them.
      // The widths must be swapped along with the indices because _Weight picks its table by
      // width.
      if (selector != 0)
      {
        std::swap (colourIndex, alphaIndex);
        std::swap (colourWidth, alphaWidth);
      }
    }
    uint8_t* out = rgba + 4 * px;
    // The two weights of a blend add up to 64, so adding 32 before the shift rounds to nearest and
    // the result stays between the endpoints. For endpoints 0 and 255 at weight 21: (5355 + 32) >>
    // 6 = 84.
    const int wc = _Weight (colourWidth, colourIndex), wa = _Weight (alphaWidth, alphaIndex);
    for (int c = 0; c < 3; ++c)
      out [c] = uint8_t (((64 - wc) * ep [s][0][c] + wc * ep [s][1][c] + 32) >> 6);
    out [3] = uint8_t (((64 - wa) * ep [s][0][3] + wa * ep [s][1][3] + 32) >> 6);
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It has to come after both
    // blends, since the stored alpha endpoints then carry the precision of the exchanged channel.
    if (rotation != 0)
      std::swap (out [3], out [rotation - 1]);
  }
  return true;
}

// ---- BC6H ----------------------------------------------------------------------------------

namespace
{
  // Where each bit of a mode's header goes: field (0 = mode bits, skipped; 1..12 = r, g, b
  // of endpoints w, x, y, z; 13 = partition), and which bit of it.
  enum : uint8_t { F_M = 0, F_RW, F_GW, F_BW, F_RX, F_GX, F_BX, F_RY, F_GY, F_BY, F_RZ, F_GZ, F_BZ, F_D };
  // One run of consecutive stream bits and the place it fills in a field. A field may be split
  // over several runs.
  struct _Field { uint8_t field, bit, count; bool reversed; };

  struct _BC6Mode
  {
    uint8_t  code;          // the mode bits as read (2 or 5 of them)
    uint8_t  codeBits;
    // Two regions use two endpoint pairs, a partition and 3-bit indices; one region uses one pair
    // and 4-bit indices.
    uint8_t  regions;
    // When set, endpoints x, y and z are stored as signed differences from w.
    bool     transformed;
    uint8_t  precision [4]; // base bits, then the delta bits of r, g, b
    _Field   fields [32];   // after the mode bits, in stream order; count 0 ends
  };

  // Runs of bits "field[bit .. bit + count - 1]" (reversed: from the highest down).
  constexpr _BC6Mode kBC6Modes [14] = {
    { 0x00, 2, 2, true, { 10, 5, 5, 5 }, {
      { F_GY, 4, 1 }, { F_BY, 4, 1 }, { F_BZ, 4, 1 }, { F_RW, 0, 10 }, { F_GW, 0, 10 }, { F_BW, 0, 10 },
      { F_RX, 0, 5 }, { F_GZ, 4, 1 }, { F_GY, 0, 4 }, { F_GX, 0, 5 }, { F_BZ, 0, 1 }, { F_GZ, 0, 4 },
      { F_BX, 0, 5 }, { F_BZ, 1, 1 }, { F_BY, 0, 4 }, { F_RY, 0, 5 }, { F_BZ, 2, 1 }, { F_RZ, 0, 5 },
      { F_BZ, 3, 1 }, { F_D, 0, 5 } } },
    { 0x01, 2, 2, true, { 7, 6, 6, 6 }, {
      { F_GY, 5, 1 }, { F_GZ, 4, 1 }, { F_GZ, 5, 1 }, { F_RW, 0, 7 }, { F_BZ, 0, 1 }, { F_BZ, 1, 1 },
      { F_BY, 4, 1 }, { F_GW, 0, 7 }, { F_BY, 5, 1 }, { F_BZ, 2, 1 }, { F_GY, 4, 1 }, { F_BW, 0, 7 },
      { F_BZ, 3, 1 }, { F_BZ, 5, 1 }, { F_BZ, 4, 1 }, { F_RX, 0, 6 }, { F_GY, 0, 4 }, { F_GX, 0, 6 },
      { F_GZ, 0, 4 }, { F_BX, 0, 6 }, { F_BY, 0, 4 }, { F_RY, 0, 6 }, { F_RZ, 0, 6 }, { F_D, 0, 5 } } },
    { 0x02, 5, 2, true, { 11, 5, 4, 4 }, {
      { F_RW, 0, 10 }, { F_GW, 0, 10 }, { F_BW, 0, 10 }, { F_RX, 0, 5 }, { F_RW, 10, 1 }, { F_GY, 0, 4 },
      { F_GX, 0, 4 }, { F_GW, 10, 1 }, { F_BZ, 0, 1 }, { F_GZ, 0, 4 }, { F_BX, 0, 4 }, { F_BW, 10, 1 },
      { F_BZ, 1, 1 }, { F_BY, 0, 4 }, { F_RY, 0, 5 }, { F_BZ, 2, 1 }, { F_RZ, 0, 5 }, { F_BZ, 3, 1 },
      { F_D, 0, 5 } } },
    { 0x06, 5, 2, true, { 11, 4, 5, 4 }, {
      { F_RW, 0, 10 }, { F_GW, 0, 10 }, { F_BW, 0, 10 }, { F_RX, 0, 4 }, { F_RW, 10, 1 }, { F_GZ, 4, 1 },
      { F_GY, 0, 4 }, { F_GX, 0, 5 }, { F_GW, 10, 1 }, { F_GZ, 0, 4 }, { F_BX, 0, 4 }, { F_BW, 10, 1 },
      { F_BZ, 1, 1 }, { F_BY, 0, 4 }, { F_RY, 0, 4 }, { F_BZ, 0, 1 }, { F_BZ, 2, 1 }, { F_RZ, 0, 4 },
      { F_GY, 4, 1 }, { F_BZ, 3, 1 }, { F_D, 0, 5 } } },
    { 0x0A, 5, 2, true, { 11, 4, 4, 5 }, {
      { F_RW, 0, 10 }, { F_GW, 0, 10 }, { F_BW, 0, 10 }, { F_RX, 0, 4 }, { F_RW, 10, 1 }, { F_BY, 4, 1 },
      { F_GY, 0, 4 }, { F_GX, 0, 4 }, { F_GW, 10, 1 }, { F_BZ, 0, 1 }, { F_GZ, 0, 4 }, { F_BX, 0, 5 },
      { F_BW, 10, 1 }, { F_BY, 0, 4 }, { F_RY, 0, 4 }, { F_BZ, 1, 1 }, { F_BZ, 2, 1 }, { F_RZ, 0, 4 },
      { F_BZ, 4, 1 }, { F_BZ, 3, 1 }, { F_D, 0, 5 } } },
    { 0x0E, 5, 2, true, { 9, 5, 5, 5 }, {
      { F_RW, 0, 9 }, { F_BY, 4, 1 }, { F_GW, 0, 9 }, { F_GY, 4, 1 }, { F_BW, 0, 9 }, { F_BZ, 4, 1 },
      { F_RX, 0, 5 }, { F_GZ, 4, 1 }, { F_GY, 0, 4 }, { F_GX, 0, 5 }, { F_BZ, 0, 1 }, { F_GZ, 0, 4 },
      { F_BX, 0, 5 }, { F_BZ, 1, 1 }, { F_BY, 0, 4 }, { F_RY, 0, 5 }, { F_BZ, 2, 1 }, { F_RZ, 0, 5 },
      { F_BZ, 3, 1 }, { F_D, 0, 5 } } },
    { 0x12, 5, 2, true, { 8, 6, 5, 5 }, {
      { F_RW, 0, 8 }, { F_GZ, 4, 1 }, { F_BY, 4, 1 }, { F_GW, 0, 8 }, { F_BZ, 2, 1 }, { F_GY, 4, 1 },
      { F_BW, 0, 8 }, { F_BZ, 3, 1 }, { F_BZ, 4, 1 }, { F_RX, 0, 6 }, { F_GY, 0, 4 }, { F_GX, 0, 5 },
      { F_BZ, 0, 1 }, { F_GZ, 0, 4 }, { F_BX, 0, 5 }, { F_BZ, 1, 1 }, { F_BY, 0, 4 }, { F_RY, 0, 6 },
      { F_RZ, 0, 6 }, { F_D, 0, 5 } } },
    { 0x16, 5, 2, true, { 8, 5, 6, 5 }, {
      { F_RW, 0, 8 }, { F_BZ, 0, 1 }, { F_BY, 4, 1 }, { F_GW, 0, 8 }, { F_GY, 5, 1 }, { F_GY, 4, 1 },
      { F_BW, 0, 8 }, { F_GZ, 5, 1 }, { F_BZ, 4, 1 }, { F_RX, 0, 5 }, { F_GZ, 4, 1 }, { F_GY, 0, 4 },
      { F_GX, 0, 6 }, { F_GZ, 0, 4 }, { F_BX, 0, 5 }, { F_BZ, 1, 1 }, { F_BY, 0, 4 }, { F_RY, 0, 5 },
      { F_BZ, 2, 1 }, { F_RZ, 0, 5 }, { F_BZ, 3, 1 }, { F_D, 0, 5 } } },
    { 0x1A, 5, 2, true, { 8, 5, 5, 6 }, {
      { F_RW, 0, 8 }, { F_BZ, 1, 1 }, { F_BY, 4, 1 }, { F_GW, 0, 8 }, { F_BY, 5, 1 }, { F_GY, 4, 1 },
      { F_BW, 0, 8 }, { F_BZ, 5, 1 }, { F_BZ, 4, 1 }, { F_RX, 0, 5 }, { F_GZ, 4, 1 }, { F_GY, 0, 4 },
      { F_GX, 0, 5 }, { F_BZ, 0, 1 }, { F_GZ, 0, 4 }, { F_BX, 0, 6 }, { F_BY, 0, 4 }, { F_RY, 0, 5 },
      { F_BZ, 2, 1 }, { F_RZ, 0, 5 }, { F_BZ, 3, 1 }, { F_D, 0, 5 } } },
    { 0x1E, 5, 2, false, { 6, 6, 6, 6 }, {
      { F_RW, 0, 6 }, { F_GZ, 4, 1 }, { F_BZ, 0, 1 }, { F_BZ, 1, 1 }, { F_BY, 4, 1 }, { F_GW, 0, 6 },
      { F_GY, 5, 1 }, { F_BY, 5, 1 }, { F_BZ, 2, 1 }, { F_GY, 4, 1 }, { F_BW, 0, 6 }, { F_GZ, 5, 1 },
      { F_BZ, 3, 1 }, { F_BZ, 5, 1 }, { F_BZ, 4, 1 }, { F_RX, 0, 6 }, { F_GY, 0, 4 }, { F_GX, 0, 6 },
      { F_GZ, 0, 4 }, { F_BX, 0, 6 }, { F_BY, 0, 4 }, { F_RY, 0, 6 }, { F_RZ, 0, 6 }, { F_D, 0, 5 } } },
    { 0x03, 5, 1, false, { 10, 10, 10, 10 }, {
      { F_RW, 0, 10 }, { F_GW, 0, 10 }, { F_BW, 0, 10 }, { F_RX, 0, 10 }, { F_GX, 0, 10 }, { F_BX, 0, 10 } } },
    { 0x07, 5, 1, true, { 11, 9, 9, 9 }, {
      { F_RW, 0, 10 }, { F_GW, 0, 10 }, { F_BW, 0, 10 }, { F_RX, 0, 9 }, { F_RW, 10, 1 }, { F_GX, 0, 9 },
      { F_GW, 10, 1 }, { F_BX, 0, 9 }, { F_BW, 10, 1 } } },
    { 0x0B, 5, 1, true, { 12, 8, 8, 8 }, {
      { F_RW, 0, 10 }, { F_GW, 0, 10 }, { F_BW, 0, 10 }, { F_RX, 0, 8 }, { F_RW, 10, 2, true }, { F_GX, 0, 8 },
      { F_GW, 10, 2, true }, { F_BX, 0, 8 }, { F_BW, 10, 2, true } } },
    { 0x0F, 5, 1, true, { 16, 4, 4, 4 }, {
      { F_RW, 0, 10 }, { F_GW, 0, 10 }, { F_BW, 0, 10 }, { F_RX, 0, 4 }, { F_RW, 10, 6, true }, { F_GX, 0, 4 },
      { F_GW, 10, 6, true }, { F_BX, 0, 4 }, { F_BW, 10, 6, true } } } };

  // Reads the low bits of value as two's complement and drops anything above them. With 5 bits, 31
  // becomes (31 ^ 16) - 16 = -1, while 15 stays 15.
  int _SignExtend (int value, int bits)
  {
    const int sign = 1 << (bits - 1);
    value &= (1 << bits) - 1;
    return (value ^ sign) - sign;
  }

  // Stretches an endpoint of the given width to the 16-bit working range: 0 to 0xFFFF unsigned, or
  // up to 0x7FFF either side of 0 for signed widths below 16.
  int _Unquantise (int comp, int bits, bool isSigned)
  {
    if (! isSigned)
    {
      // Already wide enough, or exactly 0, which must not pick up the half step added below.
      if (bits >= 15 || comp == 0)
        return comp;
      // The largest code is pinned to the end of the range, which the midpoint formula would miss.
      if (comp == (1 << bits) - 1)
        return 0xFFFF;
      // Takes the middle of the code's interval: with 10 bits, 512 becomes (512 * 65536 + 32768)
      // >> 10 = 32800.
      return ((comp << 16) + 0x8000) >> bits;
    }
    if (bits >= 16)
      return comp;
    const bool negative = comp < 0;
    // Works on the magnitude and restores the sign at the end, so both signs round alike. With 10
    // bits, -511 and -512 both end up as -0x7FFF.
    int c = negative ? -comp : comp, u = 0;
    if (c == 0)
      u = 0;
    else if (c >= (1 << (bits - 1)) - 1)
      u = 0x7FFF;
    else
      u = ((c << 15) + 0x4000) >> (bits - 1);
    return negative ? -u : u;
  }

  // Turns a blended value into the bit pattern of a half. The factor 31/64 maps 0xFFFF to 0x7BFF,
  // the largest finite half; for signed values 31/32 does the same for 0x7FFF.
  uint16_t _FinishHalf (int value, bool isSigned)
  {
    if (! isSigned)
      return uint16_t ((value * 31) >> 6);
    // Halves are sign and magnitude, not two's complement, so the magnitude is scaled and the sign
    // bit set separately.
    if (value < 0)
      return uint16_t (0x8000 | (((-value) * 31) >> 5));
    return uint16_t ((value * 31) >> 5);
  }
}

// Gathers the scattered header bits by the mode's layout, rebuilds the endpoints, then blends and
// converts each pixel. The index bits start right where the header ends, so the layout must
// consume every header bit.
bool _DecodeBC6HBlock (const uint8_t block [16], bool isSigned, uint16_t rgba [64])
{
  // 1.0 as a half.
  const uint16_t one = 0x3C00;
  _BlockBits bits { block };
  // Codes 0 and 1 are complete in two bits; the others take three more as the upper part. Low bits
  // 2 followed by 3 give 2 | (3 << 2) = 0x0E.
  unsigned code = bits.Get (2);
  if (code > 1)
    code |= bits.Get (3) << 2;
  const _BC6Mode* mode = nullptr;
  for (const _BC6Mode& m : kBC6Modes)
    if (m.code == code && (m.codeBits == 2) == (code < 2))
      mode = &m;
  // Four five-bit codes have no table entry: 0x13, 0x17, 0x1B and 0x1F.
  if (mode == nullptr)
  {
    // A reserved mode decodes to black (opaque, as every BC6H texel is).
    for (int px = 0; px < 16; ++px)
    {
      rgba [4 * px] = rgba [4 * px + 1] = rgba [4 * px + 2] = 0;
      rgba [4 * px + 3] = one;
    }
    return false;
  }

  // Indexed by field number, up to F_D = 13. It must start at zero because bits are ORed in, and
  // fields a mode lacks remain 0.
  int value [14] = { };
  for (const _Field& f : mode->fields)
  {
    if (f.count == 0)
      break;
    for (unsigned i = 0; i < f.count; ++i)
    {
      // A reversed run delivers its highest bit first: with bit 10 and count 2, the first bit read
      // goes to bit 11 and the next to bit 10.
      const unsigned bit = f.reversed ? unsigned (f.bit + f.count - 1 - i) : unsigned (f.bit + i);
      value [f.field] |= int (bits.Get (1)) << bit;
    }
  }
  const unsigned partition = unsigned (value [F_D]);

  // Endpoints [endpoint w, x, y, z][channel], with their precisions.
  int e [4][3], precision [4][3];
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c)
    {
      // Relies on the order of the field enum, three channels per endpoint: k = 1, c = 2 gives 6,
      // which is F_BX.
      e [k][c]         = value [1 + 3 * k + c];
      precision [k][c] = k == 0 ? mode->precision [0] : mode->precision [1 + c];
    }
  const int endpoints = mode->regions * 2;
  const int base      = mode->precision [0];
  // The steps must keep this order: sign extension, differences, then unquantising, because the
  // differences are in units of the quantised base.
  for (int c = 0; c < 3; ++c)
  {
    if (isSigned)
      e [0][c] = _SignExtend (e [0][c], base);
    // Differences are signed even in the unsigned format; the base is signed only in the signed
    // one.
    for (int k = 1; k < endpoints; ++k)
      if (isSigned || mode->transformed)
        e [k][c] = _SignExtend (e [k][c], precision [k][c]);
    if (mode->transformed)
      for (int k = 1; k < endpoints; ++k)
      {
        // The sum wraps at the base width. With 10 bits, 1020 + 10 gives 6, and 0 - 1 gives 1023.
        // A signed block then needs its sign extended again, since the mask removed it.
        e [k][c] = (e [0][c] + e [k][c]) & ((1 << base) - 1);
        if (isSigned)
          e [k][c] = _SignExtend (e [k][c], base);
      }
    for (int k = 0; k < endpoints; ++k)
      e [k][c] = _Unquantise (e [k][c], base, isSigned);
  }

  // Two regions leave 46 bits for indices (16 * 3 less 2 anchors), one region 63 (16 * 4 less 1).
  const unsigned indexBits = mode->regions == 2 ? 3 : 4;
  for (unsigned px = 0; px < 16; ++px)
  {
    // BC6H shares BC7's two-subset tables but uses just their first 32 partitions.
    const bool anchor = px == 0 || (mode->regions == 2 && px == kAnchor2 [partition & 31]);
    const unsigned index = bits.Get (indexBits - (anchor ? 1u : 0u));
    const int region = mode->regions == 2 ? _Subset (2, partition & 31, px) : 0;
    const int w = _Weight (indexBits, index);
    for (int c = 0; c < 3; ++c)
    {
      // Region 0 blends endpoints w and x, region 1 y and z. Blending happens on the unquantised
      // integers; scaling to a half comes last.
      const int v = ((64 - w) * e [2 * region][c] + w * e [2 * region + 1][c] + 32) >> 6;
      rgba [4 * px + c] = _FinishHalf (v, isSigned);
    }
    rgba [4 * px + 3] = one;
  }
  return true;
}

// ---- BC2, BC4, BC5 ----------------------------------------------------------------------------

void _DecodeBC2AlphaBlock (const uint8_t block [8], uint8_t rgba [64])
{
  for (int px = 0; px < 16; ++px)
  {
    // Two pixels share a byte, the even one in the low nibble. Multiplying by 17 spreads 0..15
    // over 0..255 exactly: 8 becomes 136 and 15 becomes 255. The colour bytes are left untouched.
    const int a = (block [px / 2] >> (4 * (px & 1))) & 15;
    rgba [4 * px + 3] = uint8_t (a * 17);
  }
}

// Writes just the chosen byte of each texel, so two calls with different channels can fill one BC5
// block's output. channel must be 0 to 3.
void _DecodeBC4Block (const uint8_t block [8], bool isSigned, uint8_t rgba [64], int channel)
{
  float level [8];
  if (! isSigned)
  {
    // The unsigned form is BC3's alpha block, whose integer interpolation it shares.
    uint8_t tmp [64];
    _DecodeBC3AlphaBlock (block, tmp);
    // Byte 3 is the one taken from tmp; its other bytes are not read.
    for (int px = 0; px < 16; ++px)
      rgba [4 * px + channel] = tmp [4 * px + 3];
    return;
  }
  // Signed: -128 and -127 both mean -1; what a texture samples below 0 shows as 0.
  const float r0 = float (std::max<int> (int8_t (block [0]), -127)) / 127.0f;
  const float r1 = float (std::max<int> (int8_t (block [1]), -127)) / 127.0f;
  level [0] = r0;
  level [1] = r1;
  // The order of the stored bytes selects the palette: first greater means six blended levels,
  // otherwise four plus the fixed ends -1 and 1. With 127 and 0 stored, level 2 is 6/7; with 0 and
  // 127 it is 1/5.
  if (int8_t (block [0]) > int8_t (block [1]))
    for (int i = 1; i < 7; ++i)
      level [i + 1] = (float (7 - i) * r0 + float (i) * r1) / 7.0f;
  else
  {
    for (int i = 1; i < 5; ++i)
      level [i + 1] = (float (5 - i) * r0 + float (i) * r1) / 5.0f;
    level [6] = -1.0f;
    level [7] = 1.0f;
  }
  // Six bytes form 48 bits, three per pixel with pixel 0 lowest. Pixel 15 starts at bit 45, so 32
  // bits would not hold them.
  uint64_t selectors = 0;
  for (int i = 0; i < 6; ++i)
    selectors |= uint64_t (block [2 + i]) << (8 * i);
  for (int px = 0; px < 16; ++px)
  {
    // Clamping comes after the blend, so a negative endpoint still pulls the levels between the
    // two down. A level of 1/5 is stored as 51.
    const float v = std::clamp (level [(selectors >> (3 * px)) & 7], 0.0f, 1.0f);
    rgba [4 * px + channel] = uint8_t (std::lround (v * 255.0f));
  }
}
