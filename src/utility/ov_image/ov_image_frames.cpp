// Frame readers of animated images (see ov_image_frames.h).
#include "utility/ov_image/ov_image_frames.h"

#include <cstring>

uint32_t _ReadBE32 (const uint8_t* p)
{
  return (uint32_t (p [0]) << 24) | (uint32_t (p [1]) << 16) | (uint32_t (p [2]) << 8) | uint32_t (p [3]);
}

void _WriteBE32 (uint8_t* p, uint32_t value)
{
  p [0] = uint8_t (value >> 24);
  p [1] = uint8_t (value >> 16);
  p [2] = uint8_t (value >> 8);
  p [3] = uint8_t (value);
}

namespace
{
  // Skips data sub-blocks from pos; true when the zero-length terminator was reached
  // (pos then lies just past it).
  bool _SkipSubBlocks (const uint8_t* data, size_t size, size_t& pos)
  {
    while (pos < size)
    {
      const size_t length = data [pos];
      pos += 1;
      if (length == 0)
        return true;
      if (length > size - pos)
        return false;
      pos += length;
    }
    return false;
  }
}

bool _GetGIFInfo (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                  uint32_t& frames, uint32_t maxFrames)
{
  if (data == nullptr || size < 13 || std::memcmp (data, "GIF8", 4) != 0)
    return false;
  width  = uint32_t (data [6]) | (uint32_t (data [7]) << 8);
  height = uint32_t (data [8]) | (uint32_t (data [9]) << 8);
  frames = 0;

  size_t pos = 13;
  if (data [10] & 0x80)
    pos += 3 * (size_t (2) << (data [10] & 7));

  while (pos < size && frames < maxFrames)
  {
    const uint8_t block = data [pos];
    if (block == 0x2C)
    {
      if (size - pos < 10)
        break;
      const uint8_t packed = data [pos + 9];
      pos += 10;
      if (packed & 0x80)
        pos += 3 * (size_t (2) << (packed & 7));
      pos += 1;
      if (pos > size || ! _SkipSubBlocks (data, size, pos))
        break;
      ++frames;
    }
    else if (block == 0x21)
    {
      pos += 2;
      if (pos > size || ! _SkipSubBlocks (data, size, pos))
        break;
    }
    else
      break;
  }
  return width > 0 && height > 0;
}
