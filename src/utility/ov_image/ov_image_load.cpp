#include "utility/ov_image/ov_image_load.h"

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_image/ov_image_webp.h"
#include "utility/ov_image/ov_image_wic.h"

#include <webp/decode.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wduplicated-branches"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

static HRESULT _FromRGBA (const uint8_t* rgba, size_t w, size_t h, DirectX::ScratchImage& image, DirectX::TexMetadata* metadata)
{
  HRESULT hr = image.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1);
  if (FAILED (hr))
    return hr;
  std::memcpy (image.GetPixels (), rgba, w * h * 4);
  if (metadata != nullptr)
    *metadata = image.GetMetadata ();
  return S_OK;
}

static HRESULT _LoadStb (const std::vector<uint8_t>& bytes, DirectX::ScratchImage& image, DirectX::TexMetadata* metadata)
{
  int w = 0, h = 0, n = 0;
  // The header's size first: a damaged or hostile header must not size an allocation.
  if (bytes.size () > INT_MAX || ! stbi_info_from_memory (bytes.data (), static_cast<int> (bytes.size ()), &w, &h, &n) ||
      w <= 0 || h <= 0 || size_t (w) > DirectX::OV_IMAGE_MAX_DIMENSION || size_t (h) > DirectX::OV_IMAGE_MAX_DIMENSION)
    return E_FAIL;
  stbi_uc* rgba = stbi_load_from_memory (bytes.data (), static_cast<int> (bytes.size ()), &w, &h, &n, 4);
  if (rgba == nullptr)
    return E_FAIL;
  const HRESULT hr = (w > 0 && h > 0) ? _FromRGBA (rgba, static_cast<size_t> (w), static_cast<size_t> (h), image, metadata) : E_FAIL;
  stbi_image_free (rgba);
  return hr;
}

HRESULT FastTextureLoading (const wchar_t* path, DirectX::ScratchImage& image, DirectX::TexMetadata* metadata)
{
  image.Release ();
  if (path == nullptr)
    return E_INVALIDARG;
  std::vector<uint8_t> bytes;
  const HRESULT read = OV_Image_ReadFile (path, bytes);
  if (FAILED (read))
    return read;

  if (bytes.size () >= 12 && std::memcmp (bytes.data (), "RIFF", 4) == 0 && std::memcmp (bytes.data () + 8, "WEBP", 4) == 0)
  {
    HRESULT hr = E_FAIL;
    uint32_t w = 0, h = 0, frames = 0;
    if (_GetAnimatedWebPInfo (bytes.data (), bytes.size (), w, h, frames))
    {
      _DecodeWebPFrames (bytes.data (), bytes.size (), [&] (const uint8_t* rgba, uint64_t)
      {
        hr = _FromRGBA (rgba, w, h, image, metadata);
        return false;
      });
    }
    else
    {
      int sw = 0, sh = 0;
      uint8_t* rgba = WebPDecodeRGBA (bytes.data (), bytes.size (), &sw, &sh);
      if (rgba != nullptr && sw > 0 && sh > 0)
        hr = _FromRGBA (rgba, static_cast<size_t> (sw), static_cast<size_t> (sh), image, metadata);
      WebPFree (rgba);
    }
    return hr;
  }
  const bool stbOnly = (bytes.size () >= 2 && bytes [0] == 'B' && bytes [1] == 'M') ||
                       (bytes.size () >= 4 && std::memcmp (bytes.data (), "8BPS", 4) == 0);
  if (! stbOnly && SUCCEEDED (DirectX::LoadFromWICFile (path, DirectX::WIC_FLAGS_IGNORE_SRGB | DirectX::WIC_FLAGS_FILTER_POINT,
                                                       metadata, image)))
    return S_OK;
  return _LoadStb (bytes, image, metadata);
}

static uint32_t _BE32 (const uint8_t* p) { return (uint32_t (p [0]) << 24) | (uint32_t (p [1]) << 16) | (uint32_t (p [2]) << 8) | p [3]; }

bool _IsAnimatedImageData (const uint8_t* data, size_t size)
{
  static constexpr uint8_t png [8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
  if (size >= 8 && std::memcmp (data, png, 8) == 0)
  {
    size_t at = 8;
    while (at + 8 <= size)
    {
      const uint32_t length = _BE32 (data + at);
      if (std::memcmp (data + at + 4, "acTL", 4) == 0) return true;
      if (std::memcmp (data + at + 4, "IDAT", 4) == 0) return false;
      if (length > size - at - 8 || size - at - 8 - length < 4)
        return false;
      at += 12 + static_cast<size_t> (length);
    }
    return false;
  }
  // RIFF....WEBPVP8X, then the flags byte: 0x02 is the animation bit.
  if (size >= 21 && std::memcmp (data, "RIFF", 4) == 0 && std::memcmp (data + 8, "WEBPVP8X", 8) == 0)
    return (data [20] & 0x02) != 0;
  return false;
}

bool _IsAnimatedImageFile (const wchar_t* path)
{
  if (path == nullptr)
    return false;
  HANDLE h = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  // The acTL chunk of an APNG comes right after IHDR; a few kilobytes reach past any
  // ancillary chunks that may precede it.
  std::vector<uint8_t> head (64 * 1024);
  DWORD got = 0;
  const bool ok = ReadFile (h, head.data (), static_cast<DWORD> (head.size ()), &got, nullptr) != FALSE;
  CloseHandle (h);
  return ok && _IsAnimatedImageData (head.data (), got);
}
