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

uint32_t _FrameDurationUs (uint64_t delay_us)
{
  if (delay_us <= OV_FRAME_SHORT_LIMIT_US)
    return OV_FRAME_SHORT_US;
  return delay_us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t> (delay_us);
}

namespace
{
  const uint8_t kPngSignature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

  // PNG's CRC-32: polynomial 0xEDB88320 (reflected), initial all ones, final inversion.
  const uint32_t* _CRCTable (void)
  {
    static const struct table_s
    {
      uint32_t t [256];
      table_s (void)
      {
        for (uint32_t n = 0; n < 256; ++n)
        {
          uint32_t c = n;
          for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
          t [n] = c;
        }
      }
    } table;
    return table.t;
  }

  uint32_t _CRC (uint32_t crc, const uint8_t* p, size_t n)
  {
    const uint32_t* t = _CRCTable ();
    for (size_t i = 0; i < n; ++i)
      crc = t [(crc ^ p [i]) & 0xFF] ^ (crc >> 8);
    return crc;
  }

  uint16_t _ReadBE16 (const uint8_t* p) { return uint16_t ((p [0] << 8) | p [1]); }
}

void _AppendPNGChunk (std::vector<uint8_t>& out, const char type [4], const uint8_t* data, size_t length)
{
  uint8_t head [8];
  _WriteBE32 (head, static_cast<uint32_t> (length));
  std::memcpy (head + 4, type, 4);
  out.insert (out.end (), head, head + 8);
  if (length != 0)
    out.insert (out.end (), data, data + length);
  uint32_t crc = _CRC (0xFFFFFFFFu, head + 4, 4);
  crc          = _CRC (crc, data, length) ^ 0xFFFFFFFFu;
  uint8_t tail [4];
  _WriteBE32 (tail, crc);
  out.insert (out.end (), tail, tail + 4);
}

bool _ParseAPNGFrames (const uint8_t* data, size_t size, apng_info_s& info)
{
  info = apng_info_s {};
  if (data == nullptr || size <= 7 || std::memcmp (data, kPngSignature, 8) != 0)
    return false;

  bool          haveHeader = false, sawAnimation = false, imageStarted = false;
  apng_frame_s* current    = nullptr;
  size_t        at         = 8;
  while (size - at >= 12)
  {
    const uint64_t length = _ReadBE32 (data + at);
    const uint8_t* type   = data + at + 4;
    if (length > size - at - 12)
      return false;
    const uint8_t* body  = data + at + 8;
    const size_t   whole = static_cast<size_t> (length) + 12;

    if (! haveHeader)
    {
      if (std::memcmp (type, "IHDR", 4) != 0 || length != 13)
        return false;
      std::memcpy (info.ihdr, body, 13);
      info.width  = _ReadBE32 (body);
      info.height = _ReadBE32 (body + 4);
      haveHeader  = true;
    }
    else if (std::memcmp (type, "IHDR", 4) == 0)
      return false;
    else if (std::memcmp (type, "acTL", 4) == 0)
      sawAnimation = true;
    else if (std::memcmp (type, "IEND", 4) == 0)
      break;
    else if (std::memcmp (type, "fcTL", 4) == 0)
    {
      if (length < 26)
        return false;
      apng_frame_s f;
      f.width  = _ReadBE32 (body + 4);
      f.height = _ReadBE32 (body + 8);
      f.x      = _ReadBE32 (body + 12);
      f.y      = _ReadBE32 (body + 16);
      const uint64_t num = _ReadBE16 (body + 20);
      const uint64_t den = _ReadBE16 (body + 22) == 0 ? 100 : _ReadBE16 (body + 22);
      f.duration = _FrameDurationUs (num * 1000000 / den);
      f.dispose  = body [24];
      f.blend    = body [25];
      if (f.width == 0 || f.height == 0 || uint64_t (f.x) + f.width > info.width ||
          uint64_t (f.y) + f.height > info.height || f.dispose > 2 || f.blend >= 2)
        return false;
      info.frames.push_back (std::move (f));
      current = &info.frames.back ();
    }
    else if (std::memcmp (type, "IDAT", 4) == 0)
    {
      // The default image belongs to the animation only when an fcTL came before it.
      if (current != nullptr)
        current->data.insert (current->data.end (), body, body + length);
      imageStarted = true;
    }
    else if (std::memcmp (type, "fdAT", 4) == 0)
    {
      if (! imageStarted || current == nullptr || length <= 3)
        return false;
      current->data.insert (current->data.end (), body + 4, body + length);
    }
    else if (! imageStarted)
    {
      // Ancillary chunks go into every rebuilt frame; tRNS only where the colour type
      // has no alpha channel of its own, gAMA never (frames are shown as stored, as the
      // viewer shows them).
      const bool trnsWithAlpha = std::memcmp (type, "tRNS", 4) == 0 && (info.ihdr [9] & 4) != 0;
      if (! trnsWithAlpha && std::memcmp (type, "gAMA", 4) != 0)
        info.headerChunks.insert (info.headerChunks.end (), data + at, data + at + whole);
    }
    at += whole;
  }

  if (! sawAnimation || info.frames.size () < 2)
    return false;
  for (const apng_frame_s& f : info.frames)
    if (f.data.empty ())
      return false;
  return true;
}
