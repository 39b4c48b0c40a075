// ov_image_pq_layout: the layout of OV_PQ's fast curve tables (ov_image_pq.h), as constants
// only (no function, inline or not), so that the vector kernels built for other instruction
// sets read the same tables without including code compiled for the rest of the program.
//
// A table covers [2^-64, 1]: kOctaves octaves of 2^step bits equal steps each, and one
// last entry for 1.0 itself.  An entry is four floats, 16-byte aligned: the quadratic of
// the step in the fraction f of the step, c0 + f (c1 + f c2), and a 0.  The entry of a
// float in the range is (bits - kFirstBits) >> (23 - step bits); its low bits are f.
#pragma once

#include <cstdint>

namespace OV_PQ
{
  namespace layout
  {
    constexpr int      kOctaves   = 64;
    constexpr uint32_t kFirstBits = uint32_t (127 - kOctaves) << 23;  // 2^-64
    constexpr uint32_t kOneBits   = 0x3F800000u;                      // 1.0

    // Steps per octave: 32 for the encode, 128 for the decode, whose top octaves bend
    // more.  An image's linear values spread over many octaves, so the encode's part that a
    // tone map touches is the larger one: 512 bytes an octave keep it within the L1 cache.
    // The decode reads codes up to 0.6, mostly a few octaves under it.
    constexpr int kEncodeStepBits = 5;
    constexpr int kDecodeStepBits = 7;

    // The mantissa bits below a step's index: the fraction within the step.
    constexpr int kEncodeLowBits = 23 - kEncodeStepBits;
    constexpr int kDecodeLowBits = 23 - kDecodeStepBits;
  }
}
