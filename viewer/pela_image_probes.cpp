/*
 * Tells animated images from still ones by reading container structure, without decoding pixels,
 * and decodes WebP data to RGBA through libwebp. _IsAnimatedImage picks its probe from the first
 * eight bytes rather than the file extension: PNG continues on the same stream in IsAnimatedPng,
 * WebP needs 13 more bytes, and GIF is rewound and loaded whole for _CountGIFFrames. A file that
 * cannot be opened or read that far counts as not animated. _DecodeWebPStill works on bytes in
 * memory and splits on libwebp's animation flag, so both kinds end as one RGBA picture.
 */
#include "pela_image_probes.h"

#include "utility/ov_image/ov_image_webp.h"

#include <webp/decode.h>

#include <cstring>
#include <filesystem>
#include <fstream>

uint32_t _ReadBE32 (const uint8_t* p)
{
  // Each byte is widened before the shift; a plain uint8_t would promote to int, and a first byte
  // of 0x80 or more would not fit after << 24.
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
  const uint8_t kPngSignature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

  // Expects the stream just past the signature. It can stop at the first IDAT because an APNG
  // places acTL before the image data.
  bool IsAnimatedPng (std::ifstream& file)
  {
    for (int header = 0; header < PELA_PNG_PROBE_MAX_CHUNKS; ++header)
    {
      uint8_t frame [8];
      if (! file.read (reinterpret_cast<char*> (frame), 8))
        return false;
      const uint32_t length = _ReadBE32 (frame);
      if (std::memcmp (frame + 4, "IDAT", 4) == 0 || std::memcmp (frame + 4, "IEND", 4) == 0)
        return false;
      if (std::memcmp (frame + 4, "acTL", 4) == 0)
      {
        // acTL carries two 32-bit numbers, frames then plays, so fewer than 8 bytes cannot be
        // valid.
        if (length < 8)
          return false;
        uint8_t count [4];
        if (! file.read (reinterpret_cast<char*> (count), 4))
          return false;
        return _ReadBE32 (count) >= 2;
      }
      // Skips the chunk data and its 4-byte CRC. The length is widened first, so adding 4 to
      // 0xFFFFFFFF does not wrap.
      if (! file.seekg (static_cast<std::streamoff> (length) + 4, std::ios::cur))
        return false;
    }
    return false;
  }

  // Skips data sub-blocks from pos; true when the zero-length terminator was reached
  // (pos then lies just past it).
  bool SkipSubBlocks (const uint8_t* data, size_t size, size_t& pos)
  {
    while (pos < size)
    {
      const size_t length = data [pos];
      pos += 1;
      if (length == 0)
        return true;
      // May step past size on truncated data; the loop then ends and the result is false.
      pos += length;
    }
    return false;
  }
}

// The result speaks for the screen size alone: a broken block ends the walk but still returns
// true, with frames holding the complete frames found so far.
bool _CountGIFFrames (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                      uint32_t& frames, uint32_t maxFrames)
{
  if (data == nullptr || size < 13 || std::memcmp (data, "GIF8", 4) != 0)
    return false;
  width  = uint32_t (data [6]) | (uint32_t (data [7]) << 8);
  height = uint32_t (data [8]) | (uint32_t (data [9]) << 8);
  frames = 0;

  size_t pos = 13;
  // The low three bits give the colour table size: 0 means 2 entries (6 bytes), 7 means 256
  // entries (768 bytes).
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
      // Steps over the LZW minimum code size byte that precedes the sub-blocks.
      pos += 1;
      if (! SkipSubBlocks (data, size, pos))
        break;
      ++frames;
    }
    else if (block == 0x21)
    {
      // Extension introducer and label; the rest is ordinary sub-blocks.
      pos += 2;
      if (! SkipSubBlocks (data, size, pos))
        break;
    }
    else
      break;
  }
  return width > 0 && height > 0;
}

bool _IsAnimatedImage (const std::wstring& path)
{
  std::ifstream file (path.c_str (), std::ios::binary);
  if (! file)
    return false;
  uint8_t head [8];
  if (! file.read (reinterpret_cast<char*> (head), 8))
    return false;

  if (std::memcmp (head, kPngSignature, 8) == 0)
    return IsAnimatedPng (file);

  if (std::memcmp (head, "RIFF", 4) == 0)
  {
    uint8_t rest [13];
    if (! file.read (reinterpret_cast<char*> (rest), 13))
      return false;
    // The flag byte follows the 4-byte chunk size, at offset 20 of the file; bit 2 marks
    // animation.
    return std::memcmp (rest, "WEBP", 4) == 0 && std::memcmp (rest + 4, "VP8X", 4) == 0 &&
           (rest [12] & 2) != 0;
  }

  if (std::memcmp (head, "GIF8", 4) == 0)
  {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size (path, error);
    if (error || size > PELA_GIF_PROBE_MAX_BYTES)
      return false;
    std::vector<uint8_t> bytes (static_cast<size_t> (size));
    file.seekg (0);
    if (! file.read (reinterpret_cast<char*> (bytes.data ()), static_cast<std::streamsize> (bytes.size ())))
      return false;
    uint32_t width = 0, height = 0, frames = 0;
    // The limit of 2 ends the walk as soon as the answer is known.
    return _CountGIFFrames (bytes.data (), bytes.size (), width, height, frames, 2) && frames > 1;
  }
  return false;
}

bool _DecodeWebPStill (const uint8_t* data, uint64_t size, uint32_t& width, uint32_t& height,
                       std::vector<uint8_t>& pixels)
{
  if (data == nullptr || size < 12 || std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WEBP", 4) != 0)
    return false;
  const size_t length = static_cast<size_t> (size);

  WebPBitstreamFeatures features;
  if (WebPGetFeatures (data, length, &features) != VP8_STATUS_OK)
    return false;

  if (! features.has_animation)
  {
    int w = 0, h = 0;
    uint8_t* rgba = WebPDecodeRGBA (data, length, &w, &h);
    if (rgba == nullptr)
      return false;
    width  = static_cast<uint32_t> (w);
    height = static_cast<uint32_t> (h);
    pixels.assign (rgba, rgba + size_t (width) * height * 4);
    WebPFree (rgba);
    return true;
  }

  uint32_t frames = 0;
  if (! _GetAnimatedWebPInfo (data, length, width, height, frames))
    return false;
  const size_t bytes = size_t (width) * height * 4;
  // Emptied first, so a non-empty vector afterwards proves that the callback delivered a frame.
  pixels.clear ();
  _DecodeWebPFrames (data, length, [&] (const uint8_t* rgba, uint64_t) {
    pixels.assign (rgba, rgba + bytes);
    return false;
  });
  return ! pixels.empty ();
}
