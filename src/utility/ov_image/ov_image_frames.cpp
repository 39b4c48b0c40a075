// Frame readers of animated images (see ov_image_frames.h).
#include "utility/ov_image/ov_image_frames.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "utility/ov_image/ov_image_core.h"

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

namespace
{
  // The size in the first image's descriptor, found by the block walk from pos; false
  // when the walk ends before one.
  bool _FirstGIFImageSize (const uint8_t* data, size_t size, size_t pos, uint32_t& width, uint32_t& height)
  {
    while (pos < size)
    {
      if (data [pos] == 0x2C)
      {
        if (size - pos < 10)
          return false;
        width  = uint32_t (data [pos + 5]) | (uint32_t (data [pos + 6]) << 8);
        height = uint32_t (data [pos + 7]) | (uint32_t (data [pos + 8]) << 8);
        return true;
      }
      if (data [pos] != 0x21)
        return false;
      pos += 2;
      if (pos > size || ! _SkipSubBlocks (data, size, pos))
        return false;
    }
    return false;
  }

  // The offset of the first block after the screen descriptor and its global table.
  size_t _GIFBlocksStart (const uint8_t* data)
  {
    size_t pos = 13;
    if (data [10] & 0x80)
      pos += 3 * (size_t (2) << (data [10] & 7));
    return pos;
  }

  // The logical screen; a side stored as 0 is the first image's side, as the common
  // readers take it.
  void _GIFScreen (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height)
  {
    width  = uint32_t (data [6]) | (uint32_t (data [7]) << 8);
    height = uint32_t (data [8]) | (uint32_t (data [9]) << 8);
    uint32_t fw = 0, fh = 0;
    if ((width == 0 || height == 0) && _FirstGIFImageSize (data, size, _GIFBlocksStart (data), fw, fh))
    {
      if (width == 0)
        width = fw;
      if (height == 0)
        height = fh;
    }
  }
}

bool _GetGIFInfo (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                  uint32_t& frames, uint32_t maxFrames)
{
  if (data == nullptr || size < 13 || std::memcmp (data, "GIF8", 4) != 0)
    return false;
  _GIFScreen (data, size, width, height);
  frames = 0;

  size_t pos = _GIFBlocksStart (data);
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

namespace
{
  // LZW codes read LSB first across the data sub-blocks of one image.
  struct gif_bits_s
  {
    const uint8_t* data;
    size_t         size, pos;       // pos: the next byte of the current sub-block
    size_t         blockLeft = 0;   // bytes left in the current sub-block
    bool           ended     = false;  // the terminator or the end of the bytes was reached
    bool           truncated = false;  // the bytes ended inside the sub-blocks
    uint32_t       acc = 0;
    int            bits = 0;

    bool _NextByte (uint8_t& b)
    {
      while (blockLeft == 0)
      {
        if (ended)
          return false;
        if (pos >= size) { ended = truncated = true; return false; }
        blockLeft = data [pos++];
        if (blockLeft == 0) { ended = true; return false; }
      }
      if (pos >= size) { ended = truncated = true; return false; }
      b = data [pos++];
      --blockLeft;
      return true;
    }

    // False when the data runs out before the code is whole.
    bool Read (int width, uint32_t& code)
    {
      while (bits < width)
      {
        uint8_t b = 0;
        if (! _NextByte (b))
          return false;
        acc |= uint32_t (b) << bits;
        bits += 8;
      }
      code = acc & ((1u << width) - 1);
      acc >>= width;
      bits -= width;
      return true;
    }

    // Skips what is left of the sub-blocks; false when the bytes end first.
    bool Finish (void)
    {
      if (ended)
        return ! truncated;
      pos += blockLeft;
      blockLeft = 0;
      if (pos > size)
        return false;
      return _SkipSubBlocks (data, size, pos);
    }
  };

  struct gif_image_s
  {
    uint32_t x, y, width, height;
    bool     interlaced;
    int      transparent;          // -1: none
    const uint8_t* palette;        // 3 bytes per entry
    uint32_t       paletteSize;
  };

  // The canvas row of the image's n-th stored row (interlaced rows come in four passes).
  uint32_t _GIFRow (uint32_t n, uint32_t height, bool interlaced)
  {
    if (! interlaced)
      return n;
    static constexpr uint32_t kStart [4] = { 0, 4, 2, 1 }, kStep [4] = { 8, 8, 4, 2 };
    for (int p = 0; p < 4; ++p)
    {
      const uint32_t rows = height > kStart [p] ? (height - kStart [p] + kStep [p] - 1) / kStep [p] : 0;
      if (n < rows)
        return kStart [p] + n * kStep [p];
      n -= rows;
    }
    return height;   // past the image: not drawn
  }

  // Decodes one image's LZW data into the canvas, clipped to it; transparent pixels leave
  // the canvas as it is.  False for a malformed code stream; data that ends early leaves
  // the rest of the image undrawn.
  bool _DecodeGIFImage (gif_bits_s& in, int minCodeSize, const gif_image_s& image, uint8_t* canvas,
                        uint32_t canvasW, uint32_t canvasH)
  {
    if (minCodeSize < 1 || minCodeSize > 11)
      return false;
    static constexpr uint32_t kMaxCodes = 4096;
    uint16_t prefix [kMaxCodes];
    uint8_t  suffix [kMaxCodes], first [kMaxCodes], stack [kMaxCodes];

    const uint32_t clear = 1u << minCodeSize, end = clear + 1;
    for (uint32_t c = 0; c < clear; ++c)
    {
      prefix [c] = 0;
      suffix [c] = first [c] = uint8_t (c);
    }
    uint32_t next = clear + 2, previous = UINT32_MAX;
    int      width = minCodeSize + 1;

    // The colours by index (one past the table is opaque black), and the pixel being
    // written: its column and stored row, and the canvas row it lands on (null when that
    // row lies off the canvas).
    uint8_t colours [256][4];
    for (uint32_t i = 0; i < 256; ++i)
    {
      const bool known = i < image.paletteSize;
      colours [i][0] = known ? image.palette [3 * i] : 0;
      colours [i][1] = known ? image.palette [3 * i + 1] : 0;
      colours [i][2] = known ? image.palette [3 * i + 2] : 0;
      colours [i][3] = 255;
    }
    const uint32_t visible = image.x < canvasW ? std::min (image.width, canvasW - image.x) : 0;
    uint32_t col = 0, row = 0;
    uint8_t* line = nullptr;
    auto startRow = [&] {
      const uint64_t cy = uint64_t (image.y) + _GIFRow (row, image.height, image.interlaced);
      line = visible > 0 && row < image.height && cy < canvasH ? canvas + (size_t (cy) * canvasW + image.x) * 4 : nullptr;
    };
    startRow ();
    auto put = [&] (uint8_t index) {
      if (line != nullptr && col < visible && int (index) != image.transparent)
        std::memcpy (line + size_t (col) * 4, colours [index], 4);
      if (++col == image.width)
      {
        col = 0;
        ++row;
        startRow ();
      }
    };
    const auto done = [&] { return row >= image.height; };

    uint32_t code = 0;
    while (! done () && in.Read (width, code))
    {
      if (code == clear)
      {
        next     = clear + 2;
        width    = minCodeSize + 1;
        previous = UINT32_MAX;
        continue;
      }
      if (code == end)
        break;
      if (previous == UINT32_MAX)
      {
        if (code >= clear)
          return false;
        put (uint8_t (code));
        previous = code;
        continue;
      }
      if (code > next || (code == next && next >= kMaxCodes))
        return false;
      // The string of the code (or, for the code being defined, the previous string and
      // its own first byte), written from its end.
      uint32_t length = 0, c = code == next ? previous : code;
      if (code == next)
        stack [length++] = first [previous];
      while (c >= clear)
      {
        stack [length++] = suffix [c];
        c = prefix [c];
      }
      stack [length++] = uint8_t (c);
      if (next < kMaxCodes)
      {
        prefix [next] = uint16_t (previous);
        suffix [next] = uint8_t (c);
        first  [next] = first [previous];
        ++next;
        if (next == (1u << width) && width < 12)
          ++width;
      }
      while (length > 0 && ! done ())
        put (stack [--length]);
      previous = code;
    }
    return true;
  }
}

int _DecodeGIFFrames (const uint8_t* data, size_t size, const OV_FrameCallback& callback)
{
  if (data == nullptr || size < 13 ||
      (std::memcmp (data, "GIF87a", 6) != 0 && std::memcmp (data, "GIF89a", 6) != 0))
    return -1;
  uint32_t width = 0, height = 0;
  _GIFScreen (data, size, width, height);
  if (width == 0 || height == 0 || width > DirectX::OV_IMAGE_MAX_DIMENSION || height > DirectX::OV_IMAGE_MAX_DIMENSION)
    return -1;
  size_t pos = _GIFBlocksStart (data);
  if (pos > size)
    return -1;
  const uint8_t* globalPalette = (data [10] & 0x80) ? data + 13 : nullptr;
  const uint32_t globalSize    = globalPalette ? (2u << (data [10] & 7)) : 0;

  // The canvas is made at the first image, so a file that holds none allocates nothing.
  std::vector<uint8_t> canvas, saved;

  int      delivered = 0;
  int      transparent = -1, dispose = 0;
  uint32_t delay = 0;
  // The previous image's rectangle on the canvas and what is to become of it.
  uint32_t rx = 0, ry = 0, rw = 0, rh = 0;
  int      pendingDispose = 0;
  while (pos < size)
  {
    const uint8_t block = data [pos];
    if (block == 0x21)
    {
      if (size - pos < 2)
        break;
      const uint8_t label = data [pos + 1];
      pos += 2;
      if (label == 0xF9 && pos < size && data [pos] >= 4 && size - pos >= 5)
      {
        dispose     = (data [pos + 1] >> 2) & 7;
        delay       = uint32_t (data [pos + 2]) | (uint32_t (data [pos + 3]) << 8);
        transparent = (data [pos + 1] & 1) ? data [pos + 4] : -1;
      }
      if (! _SkipSubBlocks (data, size, pos))
        break;
      continue;
    }
    if (block != 0x2C || size - pos < 11)
      break;

    gif_image_s image;
    image.x      = uint32_t (data [pos + 1]) | (uint32_t (data [pos + 2]) << 8);
    image.y      = uint32_t (data [pos + 3]) | (uint32_t (data [pos + 4]) << 8);
    image.width  = uint32_t (data [pos + 5]) | (uint32_t (data [pos + 6]) << 8);
    image.height = uint32_t (data [pos + 7]) | (uint32_t (data [pos + 8]) << 8);
    const uint8_t packed = data [pos + 9];
    image.interlaced  = (packed & 0x40) != 0;
    image.transparent = transparent;
    pos += 10;
    if (packed & 0x80)
    {
      image.paletteSize = 2u << (packed & 7);
      if (size - pos < size_t (image.paletteSize) * 3)
        break;
      image.palette = data + pos;
      pos += size_t (image.paletteSize) * 3;
    }
    else
    {
      image.palette     = globalPalette;
      image.paletteSize = globalSize;
    }
    if (pos >= size)
      break;
    const int minCodeSize = data [pos++];
    if (canvas.empty ())
    {
      try { canvas.assign (size_t (width) * height * 4, 0); }
      catch (const std::bad_alloc&) { break; }
    }

    // The previous image's disposal: its rectangle cleared to transparent black, or put
    // back as it was before that image.
    if (pendingDispose == 2 || pendingDispose == 3)
      for (uint32_t y = 0; y < rh; ++y)
      {
        uint8_t* row = canvas.data () + ((size_t (ry) + y) * width + rx) * 4;
        if (pendingDispose == 2)
          std::memset (row, 0, size_t (rw) * 4);
        else
          std::memcpy (row, saved.data () + size_t (y) * rw * 4, size_t (rw) * 4);
      }

    // The image's rectangle as far as it lies on the canvas.
    rx = std::min (image.x, width);
    ry = std::min (image.y, height);
    rw = std::min (image.width, width - rx);
    rh = std::min (image.height, height - ry);
    pendingDispose = dispose;
    if (dispose == 3)
    {
      try { saved.resize (size_t (rw) * rh * 4); }
      catch (const std::bad_alloc&) { break; }
      for (uint32_t y = 0; y < rh; ++y)
        std::memcpy (saved.data () + size_t (y) * rw * 4, canvas.data () + ((size_t (ry) + y) * width + rx) * 4,
                     size_t (rw) * 4);
    }

    gif_bits_s bits { data, size, pos };
    // An image of no pixels draws nothing and still shows for its delay.
    if (image.palette == nullptr ||
        (image.width != 0 && image.height != 0 &&
         ! _DecodeGIFImage (bits, minCodeSize, image, canvas.data (), width, height)))
      break;
    const bool whole = bits.Finish ();
    pos = bits.pos;

    ++delivered;
    if (! callback (canvas.data (), _FrameDurationUs (uint64_t (delay) * 10000)) || ! whole)
      break;
    // A graphic control extension governs the one image that follows it.
    transparent = -1;
    dispose     = 0;
    delay       = 0;
  }
  return delivered > 0 ? delivered : -1;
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
      if (! imageStarted || current == nullptr || (length != 0 && length < 4))
        return false;
      // A frame's data may be spread over any number of chunks; an empty one (without
      // even its sequence number, or with nothing after it) adds nothing.
      if (length > 4)
        current->data.insert (current->data.end (), body + 4, body + length);
    }
    else if (! imageStarted)
    {
      // Every other chunk before the image data goes into every rebuilt frame, so each
      // frame carries the file's palette, transparency and colour facts; tRNS only where
      // the colour type has no alpha channel of its own.
      const bool trnsWithAlpha = std::memcmp (type, "tRNS", 4) == 0 && (info.ihdr [9] & 4) != 0;
      if (! trnsWithAlpha)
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
