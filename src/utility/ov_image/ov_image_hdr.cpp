// Radiance RGBE writing (see ov_image_hdr.h).
#include "utility/ov_image/ov_image_hdr.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_file.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

void OV_Image_EncodeRGBE (float r, float g, float b, uint8_t out [4])
{
  auto clean = [] (float v) -> double {
    if (! (v > 0.0f))  // negative, zero and NaN
      return 0.0;
    return std::isinf (v) ? double (FLT_MAX) : double (v);
  };
  const double c [3] = { clean (r), clean (g), clean (b) };
  const double v     = std::max ({ c [0], c [1], c [2] });
  int          e     = 0;
  std::frexp (v, &e);  // v = m x 2^e, m in [0.5, 1)
  if (v == 0.0 || e + 128 < 1)
  {
    std::memset (out, 0, 4);
    return;
  }
  // code = round (c x 2^(8 - e)); a largest channel that rounds up to 256 moves to the
  // next exponent.
  long q [3];
  for (int pass = 0; pass < 2; ++pass)
  {
    const double scale = std::ldexp (1.0, 8 - e);
    for (int i = 0; i < 3; ++i)
      q [i] = std::lround (c [i] * scale);
    if (std::max ({ q [0], q [1], q [2] }) < 256)
      break;
    ++e;
  }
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
      size_t i = 0;
      while (i < count)
      {
        // Find the next run of at least kMinRun equal bytes.
        size_t runStart = i, runLength = 0;
        while (runStart < count)
        {
          runLength = 1;
          while (runStart + runLength < count && runLength < 127 && data [runStart + runLength] == data [runStart])
            ++runLength;
          if (runLength >= kMinRun)
            break;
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
      const bool             rle = (image.width >= 8 && image.width <= 32767);
      std::vector<XMVECTOR>  pixels (image.width);
      std::vector<uint8_t>   rgbe (image.width * 4);
      std::vector<uint8_t>   channel (image.width);
      out.reserve (out.size () + image.width * image.height * 4);
      for (size_t y = 0; y < image.height; ++y)
      {
        if (! LoadScanline (pixels.data (), image.width, image.pixels + y * image.rowPitch, image.rowPitch, image.format))
          return E_FAIL;
        for (size_t x = 0; x < image.width; ++x)
          OV_Image_EncodeRGBE (pixels [x].x, pixels [x].y, pixels [x].z, &rgbe [x * 4]);
        if (! rle)
        {
          out.append (reinterpret_cast<const char*> (rgbe.data ()), rgbe.size ());
          continue;
        }
        out.push_back (2);
        out.push_back (2);
        out.push_back (static_cast<char> (image.width >> 8));
        out.push_back (static_cast<char> (image.width & 0xFF));
        for (size_t c = 0; c < 4; ++c)
        {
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
    HRESULT hr = SaveToHDRMemory (image, blob);
    if (FAILED (hr))
      return hr;
    return OV_Image_ReplaceFile (szFile, blob.GetBufferPointer (), blob.GetBufferSize ());
  }
}
