// The WIC decoder's JPEG paths (see pela_jpeg_paths.h).
#include "pela_jpeg_paths.h"

#include "pela_decode_rules.h"
#include "pela_hdr_transfer.h"
#include "pela_jpeg_preview.h"
#include "pela_png_reader.h"
#include "pela_scrgb.h"

#include "utility/ov_image/ov_image_wic.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_read_file.h"
#include "utility/ov_utility/naro_util_text.h"

#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
  // ---- The system's CMYK profile ---------------------------------------------------------

  std::wstring _SystemCMYKProfilePath (void)
  {
    wchar_t dir [MAX_PATH] = { };
    const UINT n = GetSystemDirectoryW (dir, MAX_PATH);
    // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too short,
    // so both cases give an empty path, and the conversion then goes without the system profile.
    if (n == 0 || n >= MAX_PATH)
      return std::wstring ();
    return std::wstring (dir, n) + L"\\spool\\drivers\\color\\RSWOP.icm";
  }

  // Static storage, because s_profileSource holds only a pointer to it and falls back to it for a
  // null source.
  const pela_cmyk_profile_source_s kSystemProfile = { _SystemCMYKProfilePath };
  std::atomic<const pela_cmyk_profile_source_s*> s_profileSource { &kSystemProfile };

  // Far above any real profile (the system's CMYK one is under 1 MB).
  constexpr uint64_t kProfileCap = 64ull << 20;

  // Opens an ICC profile only if its colour space is CMYK; null otherwise. An RGB or grey profile
  // embedded in a CMYK file thus counts as no profile, and the caller moves on to its next choice.
  // The caller closes what it gets.
  cmsHPROFILE _OpenCMYKProfile (const uint8_t* data, size_t size)
  {
    // 132 bytes are the 128-byte ICC header and the tag count; anything shorter, an empty vector
    // included, holds no profile.
    if (data == nullptr || size < 132)
      return nullptr;
    cmsHPROFILE p = cmsOpenProfileFromMem (data, cmsUInt32Number (size));
    if (p != nullptr && cmsGetColorSpace (p) != cmsSigCmykData)
    {
      cmsCloseProfile (p);
      p = nullptr;
    }
    return p;
  }

  // Integer v / 255 rounded, for v a product of two bytes.
  uint8_t _Div255 (uint32_t v)
  {
    // Adding the quotient by 256 back in replaces a division by 255. For v = 200 x 128 = 25600:
    // 25728 / 256 = 100, then (100 + 25728) / 256 = 100, as 25600 / 255 = 100.4 rounds to.
    return uint8_t (((v + 128) / 256 + v + 128) / 256);
  }

  // One RGBA8 image of w x h from packed rows.
  HRESULT _MakeImage (const uint8_t* pixels, size_t w, size_t h, DirectX::TexMetadata* meta, DirectX::ScratchImage& out)
  {
    DirectX::ScratchImage image;
    HRESULT hr = image.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1);
    if (FAILED (hr))
      return hr;
    const DirectX::Image& dst = *image.GetImage (0, 0, 0);
    // Row by row, because the destination's rowPitch need not equal the packed w * 4.
    for (size_t y = 0; y < h; ++y)
      std::memcpy (dst.pixels + y * dst.rowPitch, pixels + y * w * 4, w * 4);
    if (meta != nullptr)
      *meta = image.GetMetadata ();
    out = std::move (image);
    return S_OK;
  }

  // Owns one COM reference and releases it at scope end, so the early returns below need no
  // clean-up. Pass it by reference: a copy would release the same pointer twice. Let p be null
  // before it is handed out as an output address, or the old reference is lost.
  template <class T> struct com_s
  {
    T* p = nullptr;
    ~com_s (void) { if (p != nullptr) p->Release (); }
  };
}

void PELA_SetCMYKProfileSource (const pela_cmyk_profile_source_s* source)
{
  // Only the pointer is kept, so the source must outlive its use by conversions on other threads.
  s_profileSource.store (source != nullptr ? source : &kSystemProfile);
}

// Picks the colour source in order: the image's own profile, the system's, then a formula when
// neither yields a transform. The pixels are then converted in independent blocks.
void _ConvertCMYKToSRGB (const std::vector<uint8_t>& icc, const uint8_t* src, uint8_t* dst, size_t count)
{
  cmsHPROFILE profile = _OpenCMYKProfile (icc.data (), icc.size ());
  if (profile == nullptr)
  {
    std::vector<uint8_t> system;
    const std::wstring   path = s_profileSource.load ()->path ();
    if (! path.empty ())
      NARO_Util_ReadFileBytes (path, system, kProfileCap);
    profile = _OpenCMYKProfile (system.data (), system.size ());
  }
  cmsHTRANSFORM transform = nullptr;
  if (profile != nullptr)
  {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile ();
    // The REV layout reads the stored values as inverted, 255 meaning no ink. NOCACHE keeps the
    // transform free of a one-pixel cache, since the parallel blocks below share it. Both profiles
    // can be closed once the transform exists.
    if (srgb != nullptr)
      transform = cmsCreateTransform (profile, TYPE_CMYK_8_REV, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (srgb != nullptr)
      cmsCloseProfile (srgb);
    cmsCloseProfile (profile);
  }

  // Rounded up so that a partial block counts: 10000 pixels make 3 blocks, the last with 10000 -
  // 8192 = 1808. A count of 0 makes none.
  const size_t blocks = (count + PELA_CMYK_BLOCK_PIXELS - 1) / PELA_CMYK_BLOCK_PIXELS;
  _ParallelRows (blocks, [&] (size_t first, size_t end)
  {
    // Each call has its own scratch block. A block is finished here before it is copied to dst,
    // which is what allows src and dst to be the same buffer.
    std::vector<uint8_t> temp (PELA_CMYK_BLOCK_PIXELS * 4);
    for (size_t b = first; b < end; ++b)
    {
      const size_t   start = b * PELA_CMYK_BLOCK_PIXELS;
      const size_t   n     = std::min (PELA_CMYK_BLOCK_PIXELS, count - start);
      const uint8_t* in    = src + start * 4;
      if (transform != nullptr)
        cmsDoTransform (transform, in, temp.data (), cmsUInt32Number (n));
      else
        for (size_t i = 0; i < n; ++i)
        {
          // With inverted values, colour and K multiply directly: a stored 200 with K 128 gives
          // 100, and K 0 (full black) gives 0.
          const uint32_t k = in [4 * i + 3];
          for (int c = 0; c < 3; ++c)
            temp [4 * i + c] = _Div255 (uint32_t (in [4 * i + c]) * k);
        }
      // The CMYK input has no alpha and the transform leaves the fourth output byte alone, so
      // opacity is set here for both branches.
      for (size_t i = 0; i < n; ++i)
        temp [4 * i + 3] = 255;
      std::memcpy (dst + start * 4, temp.data (), n * 4);
    }
  });
  if (transform != nullptr)
    cmsDeleteTransform (transform);
}

namespace
{
  // WIC's decoder and first frame of bytes in memory.
  HRESULT _OpenWICFrame (const uint8_t* data, size_t size, com_s<IWICImagingFactory>& factory, com_s<IWICStream>& stream,
                         com_s<IWICBitmapDecoder>& decoder, com_s<IWICBitmapFrameDecode>& frame)
  {
    // Needs COM initialised on the calling thread; without it no factory is made and the result is
    // E_INVALIDARG.
    if (FAILED (CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory.p))))
      factory.p = nullptr;
    if (factory.p == nullptr || data == nullptr || size == 0 || uint64_t (size) > PELA_SCALED_WIC_MAX_BYTES)
      return E_INVALIDARG;
    // The system's JPEG and PNG decoders may decode the whole frame when they are made.
    if (OV_Image_HeaderRefused (OV_Image_ReadHeader (data, size)))
      return PELA_HR_IMAGE_TOO_LARGE;
    // The stream reads the caller's bytes in place, so data must stay valid as long as the stream,
    // decoder or frame is in use. The size check above keeps the DWORD cast exact.
    HRESULT hr = factory.p->CreateStream (&stream.p);
    if (SUCCEEDED (hr))
      hr = stream.p->InitializeFromMemory (const_cast<BYTE*> (data), DWORD (size));
    if (SUCCEEDED (hr))
      hr = factory.p->CreateDecoderFromStream (stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder.p);
    if (SUCCEEDED (hr))
      hr = decoder.p->GetFrame (0, &frame.p);
    return hr;
  }
}

bool _WICFrameSize (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height)
{
  com_s<IWICImagingFactory>    factory;
  com_s<IWICStream>            stream;
  com_s<IWICBitmapDecoder>     decoder;
  com_s<IWICBitmapFrameDecode> frame;
  UINT w = 0, h = 0;
  // The outputs are written only after both calls succeed; on failure the caller's values stay as
  // they were.
  if (FAILED (_OpenWICFrame (data, size, factory, stream, decoder, frame)) || FAILED (frame.p->GetSize (&w, &h)))
    return false;
  width  = w;
  height = h;
  return true;
}

HRESULT _LoadScaledWIC (const uint8_t* data, size_t size, uint64_t edge, DirectX::TexMetadata* meta,
                        DirectX::ScratchImage& out, ImVec2& full_size)
{
  if (edge == 0)
    return E_INVALIDARG;
  com_s<IWICImagingFactory>    factory;
  com_s<IWICStream>            stream;
  com_s<IWICBitmapDecoder>     decoder;
  com_s<IWICBitmapFrameDecode> frame;
  HRESULT hr = _OpenWICFrame (data, size, factory, stream, decoder, frame);
  UINT w = 0, h = 0;
  if (SUCCEEDED (hr))
    hr = frame.p->GetSize (&w, &h);
  if (hr == PELA_HR_IMAGE_TOO_LARGE)
  {
    // The refusal came before any frame was opened, so the size to report is taken from the header
    // again.
    const ov_image_header_s header = OV_Image_ReadHeader (data, size);
    full_size = ImVec2 (float (header.width), float (header.height));
    return hr;
  }
  if (FAILED (hr))
    return hr;
  if (w == 0 || h == 0)
    return E_FAIL;
  full_size = ImVec2 (float (w), float (h));
  if (! _FitsTexture (w, h))
    return PELA_HR_IMAGE_TOO_LARGE;

  const UINT longer = std::max (w, h);
  if (uint64_t (longer) <= edge)
    return E_FAIL;   // not larger than the thumbnail: the full decode does it
  // Scales the longer side to edge and keeps the proportions: 6000 x 4000 at edge 256 gives 256 x
  // 171. The minimum of 1 matters for thin images: 10000 x 10 would otherwise round to a height of
  // 0.
  const double s  = double (edge) / double (longer);
  const UINT   nw = std::max<UINT> (1, UINT (std::lround (double (w) * s)));
  const UINT   nh = std::max<UINT> (1, UINT (std::lround (s * double (h))));

  // Scaler and converter form a chain on the frame: CopyPixels below pulls the pixels through it,
  // scaled first and converted after, straight into the image's memory.
  com_s<IWICBitmapScaler> scaler;
  hr = factory.p->CreateBitmapScaler (&scaler.p);
  if (SUCCEEDED (hr))
    hr = scaler.p->Initialize (frame.p, nw, nh, WICBitmapInterpolationModeFant);
  com_s<IWICFormatConverter> converter;
  if (SUCCEEDED (hr))
    hr = factory.p->CreateFormatConverter (&converter.p);
  if (SUCCEEDED (hr))
    hr = converter.p->Initialize (scaler.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                  WICBitmapPaletteTypeCustom);
  if (FAILED (hr))
    return hr;
  DirectX::ScratchImage image;
  if (FAILED (hr = image.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, nw, nh, 1, 1)))
    return hr;
  const DirectX::Image& dst = *image.GetImage (0, 0, 0);
  if (FAILED (hr = converter.p->CopyPixels (nullptr, UINT (dst.rowPitch), UINT (dst.slicePitch), dst.pixels)))
    return hr;   // image released on return
  if (meta != nullptr)
    *meta = image.GetMetadata ();
  out = std::move (image);
  return S_OK;
}

HRESULT _LoadJPEGPreview (const uint8_t* data, size_t size, uint64_t edge, const color_source_s& source,
                          DirectX::TexMetadata* meta, DirectX::ScratchImage& out, ImVec2& full_size)
{
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0, w = 0, h = 0;
  // Goes in as true to ask for raw CMYK, and comes back true only if rgba really holds it; the
  // conversion below depends on that answer.
  bool     cmyk = true;
  if (! PELA_JPEG_DecodeDCPreview (data, size, rgba, width, height, w, h, cmyk))
    return E_FAIL;
  // The preview has one pixel per 8 x 8 block: a 6000 x 4000 image gives 750 x 500, enough for
  // edge 512 but not for 1024.
  if (edge != 0 && uint64_t (std::max (w, h)) < edge)
    return E_FAIL;
  if (edge == 0 && uint64_t (width) * height < PELA_JPEG_PREVIEW_MIN_PIXELS)
    return E_FAIL;
  if (cmyk)
    _ConvertCMYKToSRGB (source.icc_profile, rgba.data (), rgba.data (), size_t (w) * h);
  const HRESULT hr = _MakeImage (rgba.data (), w, h, meta, out);
  if (FAILED (hr))
    return hr;
  full_size = ImVec2 (float (width), float (height));
  return S_OK;
}

HRESULT _LoadProgressiveJPEG (const uint8_t* data, size_t size, const color_source_s& source,
                              DirectX::TexMetadata* meta, DirectX::ScratchImage& out, ImVec2* claimed)
{
  // Keeps the size within a signed 32-bit int.
  if (uint64_t (size) > PELA_PROGRESSIVE_JPEG_MAX_BYTES)
    return E_INVALIDARG;
  int w = 0, h = 0, n = 0;
  if (! PELA_JPEG_ReadInfo (data, size, w, h, n))
    return E_FAIL;
  if (! _FitsTexture (uint64_t (w), uint64_t (h)))
  {
    if (claimed != nullptr)
      *claimed = ImVec2 (float (w), float (h));
    return PELA_HR_IMAGE_TOO_LARGE;
  }
  // The time logged at the end covers the decode, the CMYK conversion and the copy into the image.
  const uint32_t t0 = NARO_Util_timeGetTime ();
  bool        cmyk = true;
  std::string failure;
  // Frees the decoder's buffer on each return below; _MakeImage copies the pixels, so nothing
  // refers to the buffer afterwards.
  struct pixels_s { uint8_t* p; ~pixels_s (void) { if (p != nullptr) PELA_JPEG_Free (p); } } pixels {
    PELA_JPEG_DecodeRGBA (data, size, w, h, cmyk, failure) };
  if (pixels.p == nullptr)
  {
    LOG_INFO << "[Image Processing] stb_image could not decode the progressive JPEG (" << failure << "): WIC decodes it";
    return E_FAIL;
  }
  if (cmyk)
    _ConvertCMYKToSRGB (source.icc_profile, pixels.p, pixels.p, size_t (w) * size_t (h));
  const HRESULT hr = _MakeImage (pixels.p, size_t (w), size_t (h), meta, out);
  if (FAILED (hr))
    return hr;
  LOG_INFO << "[Image Processing] Decoded a progressive JPEG (" << w << "x" << h << (cmyk ? ", CMYK" : "")
           << ") with stb_image in " << (NARO_Util_timeGetTime () - t0) << " ms";
  return S_OK;
}
