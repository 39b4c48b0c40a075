// The HDR saver's 16-bit PNG encoder (see pela_png_encode.h).
#include "pela_png_encode.h"

#include "utility/ov_image/ov_image_frames.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_utility/naro_parallel.h"
#include "utility/ov_log/ov_log.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace
{
  const uint8_t kSignature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

  // CMF 0x78 (deflate, 32 KiB window), FLG 0x9C (default level, no dictionary, check bits).
  const uint8_t kZlibHeader [2] = { 0x78, 0x9C };

  constexpr int kFilters = 5;  // None, Sub, Up, Average, Paeth

  // One band's output: its IDAT data, and the Adler-32 and length of the bytes it took in.
  struct band_s
  {
    std::vector<uint8_t> data;
    uLong                adler  = 0;
    size_t               length = 0;
    bool                 ok     = false;
  };

  // Row y of the image as PNG samples: big-endian, RGB or RGBA.
  void _RowBytes (const DirectX::Image& image, size_t y, bool alpha, uint8_t* out)
  {
    const uint8_t* src = image.pixels + y * image.rowPitch;
    const size_t   channels = alpha ? 4 : 3;
    for (size_t x = 0; x < image.width; ++x, src += 8, out += 2 * channels)
      for (size_t c = 0; c < channels; ++c)
      {
        out [2 * c]     = src [2 * c + 1];
        out [2 * c + 1] = src [2 * c];
      }
  }

  inline uint8_t _Paeth (int a, int b, int c)
  {
    const int p = a + b - c, pa = std::abs (p - a), pb = std::abs (p - b), pc = std::abs (p - c);
    return uint8_t ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
  }

  // The five filtered forms of cur (n bytes, bpp bytes per pixel, prev the row above or
  // zeros) into lines, each kFilters-th part n + 1 bytes long with its filter byte first.
  // Returns the filter whose bytes, read as signed, have the least sum of magnitudes.
  int _FilterRow (const uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp, uint8_t* lines)
  {
    uint8_t* f [kFilters];
    for (int k = 0; k < kFilters; ++k)
    {
      f [k]    = lines + size_t (k) * (n + 1);
      f [k][0] = uint8_t (k);
      ++f [k];
    }
    for (size_t i = 0; i < n; ++i)
    {
      const int x = cur [i], b = prev [i];
      const int a = i >= bpp ? cur [i - bpp] : 0, c = i >= bpp ? prev [i - bpp] : 0;
      f [0][i] = uint8_t (x);
      f [1][i] = uint8_t (x - a);
      f [2][i] = uint8_t (x - b);
      f [3][i] = uint8_t (x - ((a + b) >> 1));
      f [4][i] = uint8_t (x - _Paeth (a, b, c));
    }
    int      best = 0;
    uint64_t bestSum = std::numeric_limits<uint64_t>::max ();
    for (int k = 0; k < kFilters; ++k)
    {
      uint64_t sum = 0;
      for (size_t i = 0; i < n; ++i)
      {
        const uint32_t v = f [k][i];
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < bestSum)
      {
        bestSum = sum;
        best    = k;
      }
    }
    return best;
  }

  // Rows [first, end) filtered and deflated as one raw deflate run; the last band closes
  // the stream, the others end on a byte boundary so the next band's bytes can follow.
  void _CompressBand (const DirectX::Image& image, bool alpha, size_t first, size_t end, bool last, band_s& band)
  {
    const size_t bpp = alpha ? 8 : 6, n = image.width * bpp;
    z_stream     z {};
    if (deflateInit2 (&z, PELA_PNG_ENCODE_LEVEL, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK)
      return;
    try
    {
      std::vector<uint8_t> prev (n, 0), cur (n), lines (size_t (kFilters) * (n + 1));
      if (first > 0)
        _RowBytes (image, first - 1, alpha, prev.data ());
      const size_t raw = (end - first) * (n + 1);
      band.data.resize (size_t (deflateBound (&z, uLong (raw))) + 16);
      z.next_out  = band.data.data ();
      z.avail_out = uInt (band.data.size ());
      uLong adler = adler32 (0, Z_NULL, 0);
      int   result = Z_OK;
      for (size_t y = first; y < end && result == Z_OK; ++y)
      {
        _RowBytes (image, y, alpha, cur.data ());
        const int filter = _FilterRow (cur.data (), prev.data (), n, bpp, lines.data ());
        uint8_t*  line   = lines.data () + size_t (filter) * (n + 1);
        adler = adler32 (adler, line, uInt (n + 1));
        z.next_in  = line;
        z.avail_in = uInt (n + 1);
        const int flush = (y + 1 < end) ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        const int r     = deflate (&z, flush);
        // Everything taken in, and for the band's end everything out (the bound leaves room).
        const bool done = (flush == Z_FINISH) ? (r == Z_STREAM_END)
                                              : (r == Z_OK && z.avail_in == 0 && (flush == Z_NO_FLUSH || z.avail_out != 0));
        if (! done)
          result = Z_BUF_ERROR;
        cur.swap (prev);
      }
      if (result == Z_OK)
      {
        band.data.resize (band.data.size () - z.avail_out);
        band.adler  = adler;
        band.length = raw;
        band.ok     = true;
      }
    }
    catch (const std::bad_alloc&)
    {
      band.ok = false;
    }
    deflateEnd (&z);
  }

  void _AppendChunk (std::vector<uint8_t>& png, const char type [4], const uint8_t* head, size_t headSize,
                     const uint8_t* data, size_t size)
  {
    const size_t at = png.size ();
    png.resize (at + 12 + headSize + size);
    uint8_t* p = png.data () + at;
    _WriteBE32 (p, uint32_t (headSize + size));
    std::memcpy (p + 4, type, 4);
    if (headSize != 0)
      std::memcpy (p + 8, head, headSize);
    if (size != 0)
      std::memcpy (p + 8 + headSize, data, size);
    const uLong crc = crc32 (0, p + 4, uInt (4 + headSize + size));
    _WriteBE32 (p + 8 + headSize + size, uint32_t (crc));
  }
}

bool PELA_PNG_Encode16 (const DirectX::Image& image, bool alpha, std::vector<uint8_t>& png)
{
  if (image.format != DXGI_FORMAT_R16G16B16A16_UNORM || ! DirectX::IsValidImage (image) || image.width > 0x7FFFFFFFu ||
      image.height > 0x7FFFFFFFu)
    return false;
  // One row, filtered, must fit a zlib input count; every band stays far below a chunk's
  // 2^31 bytes at the band sizes the image passes use.
  if (image.width > (size_t (1) << 26))
    return false;

  try
  {
    const size_t        count = DirectX::ImageBandCount (image);
    std::vector<band_s> bands (count);
    NARO_Util_ParallelFor (count, [&] (size_t k) {
      size_t first = 0, end = 0;
      NARO_Util_BandBounds (image.height, count, k, &first, &end);
      _CompressBand (image, alpha, first, end, k + 1 == count, bands [k]);
    });

    size_t total = 8 + 25 + 12 + 16;  // signature, IHDR, IEND, the Adler-32 chunk
    uLong  adler = adler32 (0, Z_NULL, 0);
    for (const band_s& b : bands)
    {
      if (! b.ok || b.data.size () > 0x7FFFFFF0u)
      {
        LOG_ERROR << "[PNG] Could not compress the image data of a " << image.width << "x" << image.height
                              << " PNG";
        return false;
      }
      total += 12 + b.data.size ();
      adler = adler32_combine (adler, b.adler, z_off_t (b.length));
    }
    total += sizeof kZlibHeader;

    std::vector<uint8_t> out;
    out.reserve (total);
    out.assign (kSignature, kSignature + 8);
    uint8_t ihdr [13];
    _WriteBE32 (ihdr, uint32_t (image.width));
    _WriteBE32 (ihdr + 4, uint32_t (image.height));
    ihdr [8]  = 16;               // bits per sample
    ihdr [9]  = alpha ? 6 : 2;    // RGBA or RGB
    ihdr [10] = ihdr [11] = ihdr [12] = 0;  // deflate, adaptive filtering, no interlace
    _AppendChunk (out, "IHDR", nullptr, 0, ihdr, sizeof ihdr);
    for (size_t k = 0; k < count; ++k)
    {
      _AppendChunk (out, "IDAT", k == 0 ? kZlibHeader : nullptr, k == 0 ? sizeof kZlibHeader : 0, bands [k].data.data (),
                    bands [k].data.size ());
      std::vector<uint8_t> ().swap (bands [k].data);
    }
    uint8_t trailer [4];
    _WriteBE32 (trailer, uint32_t (adler));
    _AppendChunk (out, "IDAT", nullptr, 0, trailer, sizeof trailer);
    _AppendChunk (out, "IEND", nullptr, 0, nullptr, 0);
    png.swap (out);
    return true;
  }
  catch (const std::bad_alloc&)
  {
    LOG_ERROR << "[PNG] Not enough memory to encode a " << image.width << "x" << image.height << " PNG";
    return false;
  }
}
