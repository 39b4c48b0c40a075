// Radiance RGBE writing (see ov_image_hdr.h).
#include "utility/ov_image/ov_image_hdr.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_file.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

// Converts between floating-point pixels and Radiance RGBE pictures, in which three 8-bit
// mantissas share one exponent byte. On writing, each row is loaded as float vectors, packed to
// RGBE, split into four channel planes and run-length coded into a string that becomes the blob;
// the file variant then hands that blob on to be stored. On reading, the header lines are walked
// with one shared position, each scanline is unpacked into an RGBE row buffer, and that row is
// expanded to 32-bit floats. Both directions build their result in a local object and move it to
// the caller only on success.
void OV_Image_EncodeRGBE (float r, float g, float b, uint8_t out [4])
{
  // The test is a negation because every ordered comparison with NaN is false, so NaN joins the
  // zeros. Infinity becomes FLT_MAX because frexp gives no specified exponent for it.
  auto clean = [] (float v) -> double {
    if (! (v > 0.0f))  // negative, zero and NaN
      return 0.0;
    return std::isinf (v) ? double (FLT_MAX) : double (v);
  };
  const double c [3] = { clean (r), clean (g), clean (b) };
  const double v     = std::max ({ c [0], c [1], c [2] });
  int          e     = 0;
  std::frexp (v, &e);  // v = m x 2^e, m in [0.5, 1)
  // Exponent byte 0 is what the reader takes as black, so the smallest usable e is -127. Anything
  // below 2^-128 is therefore written as four zeros.
  if (v == 0.0 || e + 128 < 1)
  {
    std::memset (out, 0, 4);
    return;
  }
  // code = round (c x 2^(8 - e)); a largest channel that rounds up to 256 moves to the
  // next exponent.
  long q [3];
  // The second pass runs only after a carry. For 0.999, e is 0 and the scale 256, so 255.74 rounds
  // to 256; with e raised to 1 the scale is 128 and the code becomes 128, stored with exponent
  // byte 129. All channels are recomputed because they share the exponent.
  for (int pass = 0; pass < 2; ++pass)
  {
    const double scale = std::ldexp (1.0, 8 - e);
    for (int i = 0; i < 3; ++i)
      q [i] = std::lround (c [i] * scale);
    if (std::max ({ q [0], q [1], q [2] }) < 256)
      break;
    ++e;
  }
  // This has to follow the rounding loop, since a carry can lift e from 127 to 128, which no
  // longer fits the byte. Values from 2^127 up, including a replaced infinity, saturate in all
  // three channels, so their colour ratio is lost.
  if (e + 128 > 255)
  {
    out [0] = out [1] = out [2] = out [3] = 255;
    return;
  }
  for (int i = 0; i < 3; ++i)
    out [i] = static_cast<uint8_t> (std::min (q [i], 255L));
  out [3] = static_cast<uint8_t> (e + 128);
}

namespace DirectX
{
  namespace
  {
    // Minimum run length worth a run record.
    constexpr size_t kMinRun = 3;

    // One channel of a run-length scanline: runs of 3 to 127 equal bytes as (128 + n, b),
    // everything else as literals (n <= 128, then n bytes).
    void _EncodeChannel (const uint8_t* data, size_t count, std::string& out)
    {
      // Everything before i has been written already. The bytes 5 5 7 7 7 7 come out as 2 5 5 132
      // 7: the pair is too short for a run and becomes literals, then four sevens are stored as
      // 128 + 4 and the value.
      size_t i = 0;
      while (i < count)
      {
        // Find the next run of at least kMinRun equal bytes.
        size_t runStart = i, runLength = 0;
        while (runStart < count)
        {
          runLength = 1;
          // The cap of 127 keeps 128 + runLength within one byte. A longer stretch is split: 129
          // equal bytes give a run of 127 and two literals.
          while (runStart + runLength < count && runLength < 127 && data [runStart + runLength] == data [runStart])
            ++runLength;
          if (runLength >= kMinRun)
            break;
          // A stretch of one or two equal bytes is stepped over whole and left for the literal
          // loop, which starts from i and so still covers it.
          runStart += runLength;
        }
        if (runStart >= count)
          runLength = 0;
        // Literals before it.
        while (i < runStart)
        {
          const size_t n = std::min<size_t> (128, runStart - i);
          out.push_back (static_cast<char> (n));
          out.append (reinterpret_cast<const char*> (data + i), n);
          i += n;
        }
        if (runLength >= kMinRun)
        {
          out.push_back (static_cast<char> (128 + runLength));
          out.push_back (static_cast<char> (data [runStart]));
          i = runStart + runLength;
        }
      }
    }
  }

  HRESULT SaveToHDRMemory (const Image& image, Blob& blob)
  {
    if (! IsValidImage (image) || image.width > INT32_MAX || image.height > INT32_MAX)
      return E_INVALIDARG;
    if (! IsRowCodecFormat (image.format))
      return E_NOTIMPL;

    std::string out;
    try
    {
      out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string (image.height) + " +X " +
            std::to_string (image.width) + "\n";
      // The scanline marker holds the width in two bytes with the top bit of the first one clear,
      // hence the limit of 32767. Other widths are written as plain RGBE pixels with no marker,
      // and the reader applies the same range.
      const bool             rle = (image.width >= 8 && image.width <= 32767);
      std::vector<XMVECTOR>  pixels (image.width);
      std::vector<uint8_t>   rgbe (image.width * 4);
      std::vector<uint8_t>   channel (image.width);
      // This is the size of the flat pixels only. Markers and literal counts can push the output
      // past it, in which case the string grows.
      out.reserve (out.size () + image.width * image.height * 4);
      for (size_t y = 0; y < image.height; ++y)
      {
        if (! LoadScanline (pixels.data (), image.width, image.pixels + y * image.rowPitch, image.rowPitch, image.format))
          return E_FAIL;
        // Only x, y and z are stored; the fourth component is dropped, and the reader fills it
        // with 1.
        for (size_t x = 0; x < image.width; ++x)
          OV_Image_EncodeRGBE (pixels [x].x, pixels [x].y, pixels [x].z, &rgbe [x * 4]);
        if (! rle)
        {
          out.append (reinterpret_cast<const char*> (rgbe.data ()), rgbe.size ());
          continue;
        }
        // Two bytes of 2 and then the width, high byte first, announce a run-length line: a width
        // of 1920 gives 2 2 7 128.
        out.push_back (2);
        out.push_back (2);
        out.push_back (static_cast<char> (image.width >> 8));
        out.push_back (static_cast<char> (image.width & 0xFF));
        for (size_t c = 0; c < 4; ++c)
        {
          // The coder works on one plane at a time, red, green, blue and then exponent, because
          // neighbouring bytes of one channel repeat more often than interleaved ones.
          for (size_t x = 0; x < image.width; ++x)
            channel [x] = rgbe [x * 4 + c];
          _EncodeChannel (channel.data (), image.width, out);
        }
      }
    }
    catch (const std::bad_alloc&)
    {
      return E_OUTOFMEMORY;
    }

    Blob    result;
    HRESULT hr = result.Initialize (out.size ());
    if (FAILED (hr))
      return hr;
    std::memcpy (result.GetBufferPointer (), out.data (), out.size ());
    blob = std::move (result);
    return S_OK;
  }

  HRESULT SaveToHDRFile (const Image& image, const wchar_t* szFile)
  {
    if (szFile == nullptr || *szFile == L'\0')
      return E_INVALIDARG;
    Blob    blob;
    // The picture is encoded completely in memory first, so an encoding failure returns before the
    // target file is involved.
    HRESULT hr = SaveToHDRMemory (image, blob);
    if (FAILED (hr))
      return hr;
    return OV_Image_ReplaceFile (szFile, blob.GetBufferPointer (), blob.GetBufferSize ());
  }
}

// ---- Reading ----------------------------------------------------------------------------

namespace
{
  // Longest header line and most header lines looked at before the file is refused.
  constexpr size_t kHDRMaxLine  = 4096;
  constexpr size_t kHDRMaxLines = 1024;
  // Run-length scanlines exist for these widths only.
  constexpr size_t kHDRMinRLEWidth = 8, kHDRMaxRLEWidth = 0x7FFF;

  bool _HDRLine (const uint8_t* data, size_t size, size_t& pos, std::string& line)
  {
    line.clear ();
    // A line counts only when its newline is found; one cut off by the end of the data is refused,
    // as is one longer than kHDRMaxLine. On success pos is just past the newline, so after the
    // size line it points at the first pixel byte.
    while (pos < size && data [pos] != '\n')
    {
      if (line.size () >= kHDRMaxLine)
        return false;
      line.push_back (char (data [pos++]));
    }
    if (pos >= size)
      return false;
    ++pos;  // the newline
    return true;
  }

  void _RGBEToFloat (const uint8_t* e, float* out)
  {
    if (e [3] == 0)
    {
      out [0] = out [1] = out [2] = 0.0f;
    }
    else
    {
      // The 128 removes the exponent bias and the 8 turns the byte code into a fraction, undoing
      // the encoder's scale. For 1.0 the encoder stores 128 with exponent byte 129, and 128 x 2^-7
      // gives 1.0 again.
      const float f = std::ldexp (1.0f, int (e [3]) - (128 + 8));
      out [0] = float (e [0]) * f;
      out [1] = float (e [1]) * f;
      out [2] = float (e [2]) * f;
    }
    out [3] = 1.0f;
  }

  // One run-length scanline of width pixels into rgbe (4 x width bytes): the four channels
  // one after the other, each as runs (count > 128: count - 128 copies of one byte) and
  // literals (count bytes).  False when a count is 0, passes the line or the buffer.
  bool _HDRReadRLELine (const uint8_t* data, size_t size, size_t& pos, size_t width, uint8_t* rgbe)
  {
    for (size_t c = 0; c < 4; ++c)
    {
      size_t x = 0;
      while (x < width)
      {
        if (pos >= size)
          return false;
        size_t count = data [pos++];
        if (count > 128)
        {
          count -= 128;
          // Comparing with width - x, which cannot wrap because x stays below width here, keeps
          // writes inside the row. A run may therefore not continue into the next channel.
          if (count > width - x || pos >= size)
            return false;
          const uint8_t v = data [pos++];
          for (size_t i = 0; i < count; ++i)
            rgbe [(x + i) * 4 + c] = v;
        }
        else
        {
          // The count is compared with size - pos before the copy, so the literal bytes are known
          // to be present; pos never passes size, which keeps the subtraction from wrapping.
          if (count == 0 || count > width - x || count > size - pos)
            return false;
          for (size_t i = 0; i < count; ++i)
            rgbe [(x + i) * 4 + c] = data [pos + i];
          pos += count;
        }
        x += count;
      }
    }
    return true;
  }
}

namespace DirectX
{
  HRESULT LoadFromHDRMemory (const void* pSource, size_t size, TexMetadata* metadata, ScratchImage& image)
  {
    const uint8_t* data = static_cast<const uint8_t*> (pSource);
    if (data == nullptr || size < 11)
      return E_INVALIDARG;
    size_t pos = 0;
    std::string line;
    if (! _HDRLine (data, size, pos, line) || (line.rfind ("#?RADIANCE", 0) != 0 && line.rfind ("#?RGBE", 0) != 0))
      return E_FAIL;
    // Header variables up to the blank line.
    for (size_t n = 0;; ++n)
    {
      if (n >= kHDRMaxLines || ! _HDRLine (data, size, pos, line))
        return E_FAIL;
      if (line.empty ())
        break;
      // A header without a FORMAT line is accepted, but one naming another encoding is refused.
      // The remaining variables are passed over and do not alter the pixel values.
      if (line.rfind ("FORMAT=", 0) == 0 && line != "FORMAT=32-bit_rle_rgbe")
        return E_NOTIMPL;
    }
    if (! _HDRLine (data, size, pos, line))
      return E_FAIL;
    char ySign = 0, xSign = 0, yAxis = 0, xAxis = 0;
    unsigned long h = 0, w = 0;
    int consumed = 0;
    // The %n count is not part of sscanf's result, so six conversions mean success. Comparing it
    // with the line length refuses anything left after the width.
    if (std::sscanf (line.c_str (), "%c%c %lu %c%c %lu%n", &ySign, &yAxis, &h, &xSign, &xAxis, &w, &consumed) != 6 ||
        size_t (consumed) != line.size ())
      return E_FAIL;
    // Only rows from top to bottom with pixels from left to right are read; the other orientations
    // are reported as unsupported, not as malformed.
    if (yAxis != 'Y' || xAxis != 'X' || ySign != '-' || xSign != '+')
      return E_NOTIMPL;
    if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX)
      return E_FAIL;

    const size_t width = size_t (w), height = size_t (h);
    if (width > OV_IMAGE_MAX_DIMENSION || height > OV_IMAGE_MAX_DIMENSION)
    {
      // This is the one failure that still fills metadata, so the caller can learn the size of a
      // picture that was too large to load.
      if (metadata != nullptr)
      {
        *metadata        = TexMetadata ();
        metadata->width  = width;
        metadata->height = height;
      }
      return HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE);
    }
    // The fewest bytes that could hold the picture: each line's 4-byte marker and, per
    // channel, one 2-byte run per 127 pixels (flat lines need more).
    const size_t left  = size - pos;
    const size_t runs  = (width + 126) / 127;
    if (height > left / 4 || runs > (left / height) / 8)
      return E_FAIL;
    // Each decoded pixel takes 16 bytes, four floats, and dividing instead of multiplying keeps
    // the check itself from overflowing.
    if (width > SIZE_MAX / 16 / height)
      return E_FAIL;

    ScratchImage out;
    HRESULT hr = out.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, width, height, 1, 1);
    if (FAILED (hr))
      return hr;
    std::vector<uint8_t> rgbe;
    try
    {
      rgbe.resize (width * 4);
    }
    catch (const std::bad_alloc&)
    {
      return E_OUTOFMEMORY;
    }
    const Image& dst = *out.GetImage (0, 0, 0);
    for (size_t y = 0; y < height; ++y)
    {
      // The choice is made anew for each line, so flat and run-length lines may be mixed. The size
      // test comes before the marker bytes are looked at, because near the end fewer than four may
      // remain.
      const bool rle = width >= kHDRMinRLEWidth && width <= kHDRMaxRLEWidth && size - pos >= 4 &&
                       data [pos] == 2 && data [pos + 1] == 2 && (data [pos + 2] & 0x80) == 0;
      if (rle)
      {
        if (((size_t (data [pos + 2]) << 8) | data [pos + 3]) != width)
          return E_FAIL;
        pos += 4;
        if (! _HDRReadRLELine (data, size, pos, width, rgbe.data ()))
          return E_FAIL;
      }
      else
      {
        if (width * 4 > size - pos)
          return E_FAIL;
        std::memcpy (rgbe.data (), data + pos, width * 4);
        pos += width * 4;
      }
      // Rows are placed by rowPitch, not by width x 16, as the image may pad them.
      float* row = reinterpret_cast<float*> (dst.pixels + y * dst.rowPitch);
      for (size_t x = 0; x < width; ++x)
        _RGBEToFloat (&rgbe [x * 4], row + x * 4);
    }
    if (metadata != nullptr)
      *metadata = out.GetMetadata ();
    // The caller's image is replaced only here, so a failure on any earlier line leaves it as it
    // was. Bytes after the last scanline are ignored.
    image = std::move (out);
    return S_OK;
  }
}
