// naro_imgui_dxbc: the compiled-shader container (DXBC) as Direct3D reads it.  Header only
// and free of Windows headers, so the build's shader tool uses it too.
//
//   NARO_DXBC_Checksum ...... the container's checksum (MD5 with the container's padding)
//   NARO_DXBC_FindProgram ... the program chunk (SHDR or SHEX) and its version token
//   NARO_DXBC_MarkModel5 .... tags a shader-model 5 program SHEX and re-signs the container
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace naro_dxbc_detail
{
  inline uint32_t U32 (const uint8_t* p) { uint32_t v; std::memcpy (&v, p, 4); return v; }
  inline uint32_t Rotl (uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  inline void Md5Block (uint32_t state [4], const uint8_t block [64])
  {
    static const int shifts [4][4] = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } };
    uint32_t m [16];
    for (int i = 0; i < 16; ++i)
      m [i] = U32 (block + 4 * i);
    uint32_t a = state [0], b = state [1], c = state [2], d = state [3];
    for (int i = 0; i < 64; ++i)
    {
      uint32_t f;
      int g;
      switch (i / 16)
      {
        case 0:  f = (b & c) | (~b & d); g = i; break;
        case 1:  f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2:  f = b ^ c ^ d;          g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d);       g = (7 * i) % 16; break;
      }
      // MD5's round constants: the integer part of |sin (i + 1)| x 2^32.
      const uint32_t k = static_cast<uint32_t> (std::floor (std::fabs (std::sin (i + 1.0)) * 4294967296.0));
      const uint32_t t = d;
      d = c;
      c = b;
      b = b + Rotl (a + f + k + m [g], shifts [i / 16][i % 4]);
      a = t;
    }
    state [0] += a; state [1] += b; state [2] += c; state [3] += d;
  }
}

// MD5 over everything after the checksum field (bytes 20..), padded the container's way:
// the bit count before the last bytes (or in a block of its own when they fill more than
// 55 bytes) and (bits >> 2) | 1 in the last word.  size is at least 20.
inline void NARO_DXBC_Checksum (const uint8_t* data, size_t size, uint32_t out [4])
{
  using namespace naro_dxbc_detail;
  const uint8_t* p = data + 20;
  const size_t len = size - 20;
  const uint32_t bits = static_cast<uint32_t> (len * 8);
  const uint32_t tail = (bits >> 2) | 1;
  uint32_t state [4] = { 0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u };
  const size_t full = len / 64 * 64;
  for (size_t off = 0; off < full; off += 64)
    Md5Block (state, p + off);
  const size_t left = len - full;
  uint8_t block [64] = { };
  if (left >= 56)
  {
    std::memcpy (block, p + full, left);
    block [left] = 0x80;
    Md5Block (state, block);
    std::memset (block, 0, sizeof (block));
    std::memcpy (block, &bits, 4);
    std::memcpy (block + 60, &tail, 4);
    Md5Block (state, block);
  }
  else
  {
    std::memcpy (block, &bits, 4);
    std::memcpy (block + 4, p + full, left);
    block [4 + left] = 0x80;
    std::memcpy (block + 60, &tail, 4);
    Md5Block (state, block);
  }
  std::memcpy (out, state, sizeof (state));
}

// The offset of the program chunk's tag and its version token ((type << 16) | (major << 4)
// | minor; pixel shaders are type 0); false for a malformed container or none.
inline bool NARO_DXBC_FindProgram (const uint8_t* data, size_t size, size_t* tagOffset, uint32_t* version)
{
  using naro_dxbc_detail::U32;
  if (size < 32 || std::memcmp (data, "DXBC", 4) != 0 || U32 (data + 24) != size)
    return false;
  const uint32_t count = U32 (data + 28);
  if (count > (size - 32) / 4)
    return false;
  for (uint32_t i = 0; i < count; ++i)
  {
    const uint32_t off = U32 (data + 32 + 4 * i);
    if (off > size || size - off < 12)
      return false;
    if (std::memcmp (data + off, "SHDR", 4) == 0 || std::memcmp (data + off, "SHEX", 4) == 0)
    {
      *tagOffset = off;
      *version   = U32 (data + off + 8);
      return true;
    }
  }
  return false;
}

// Shader model 5 programs belong in a SHEX chunk (some compilers write SHDR for every
// model): retags one and writes the new checksum.  False when there is no program.
inline bool NARO_DXBC_MarkModel5 (uint8_t* data, size_t size)
{
  size_t off = 0;
  uint32_t version = 0;
  if (!NARO_DXBC_FindProgram (data, size, &off, &version))
    return false;
  if (((version >> 4) & 0xF) >= 5 && std::memcmp (data + off, "SHDR", 4) == 0)
  {
    std::memcpy (data + off, "SHEX", 4);
    uint32_t sum [4];
    NARO_DXBC_Checksum (data, size, sum);
    std::memcpy (data + 4, sum, sizeof (sum));
  }
  return true;
}
