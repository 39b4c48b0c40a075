/*
 * Tells whether a PNG, WebP or GIF file is animated while reading as little as the format allows.
 * The first eight bytes choose the branch: PNG walks chunk headers, WebP tests one flag, and GIF
 * loads the file up to a size limit. Open and read errors answer false.
 */
#include "pela_image_probes.h"

#include "utility/ov_image/ov_image_frames.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{
  const uint8_t kPngSignature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

  // Expects the stream just past the signature.
  bool IsAnimatedPng (std::ifstream& file)
  {
    for (int header = 0; header < PELA_PNG_PROBE_MAX_CHUNKS; ++header)
    {
      uint8_t frame [8];
      if (! file.read (reinterpret_cast<char*> (frame), 8))
        return false;
      const uint32_t length = _ReadBE32 (frame);
      // An acTL chunk counts only ahead of the image data, so the search ends here.
      if (std::memcmp (frame + 4, "IDAT", 4) == 0 || std::memcmp (frame + 4, "IEND", 4) == 0)
        return false;
      if (std::memcmp (frame + 4, "acTL", 4) == 0)
      {
        if (length < 8)
          return false;
        uint8_t count [4];
        if (! file.read (reinterpret_cast<char*> (count), 4))
          return false;
        return _ReadBE32 (count) >= 2;
      }
      // Skips the data and the four-byte CRC: 17 bytes for a 13-byte IHDR.
      if (! file.seekg (static_cast<std::streamoff> (length) + 4, std::ios::cur))
        return false;
    }
    return false;
  }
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
    // rest starts at file offset 8, so rest [12] is offset 20, the VP8X flags; bit 2 marks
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
    // Rewinds over the eight bytes already taken.
    file.seekg (0);
    if (! file.read (reinterpret_cast<char*> (bytes.data ()), static_cast<std::streamsize> (bytes.size ())))
      return false;
    uint32_t width = 0, height = 0, frames = 0;
    return _GetGIFInfo (bytes.data (), bytes.size (), width, height, frames, 2) && frames > 1;
  }
  return false;
}

