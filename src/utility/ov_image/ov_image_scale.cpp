// Scaling filters of the image layer (see ov_image_scale.h).
#include "utility/ov_image/ov_image_scale.h"

#include "utility/ov_image/ov_image_codecs.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace
{
  // Gives the WIC pixel format with the same byte layout, so pixels pass in and out without
  // conversion. A format and its _SRGB form share one GUID: WIC gets no sign of the sRGB encoding,
  // and the stored code values are what it filters. Null tells OV_Image_ResizeFant to answer
  // E_NOTIMPL.
  const GUID* _WICTwin (DXGI_FORMAT format)
  {
    switch (format)
    {
      case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: return &GUID_WICPixelFormat32bppRGBA;
      case DXGI_FORMAT_B8G8R8A8_UNORM: case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: return &GUID_WICPixelFormat32bppBGRA;
      case DXGI_FORMAT_B8G8R8X8_UNORM: case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB: return &GUID_WICPixelFormat32bppBGR;
      case DXGI_FORMAT_R16G16B16A16_UNORM: return &GUID_WICPixelFormat64bppRGBA;
      case DXGI_FORMAT_R16G16B16A16_FLOAT: return &GUID_WICPixelFormat64bppRGBAHalf;
      case DXGI_FORMAT_R32G32B32A32_FLOAT: return &GUID_WICPixelFormat128bppRGBAFloat;
      default: return nullptr;
    }
  }

  // Takes the pointer by reference to null it, and accepts null, so the clean-up can run whichever
  // creation step failed.
  template <class T> void _Release (T*& p)
  {
    if (p != nullptr)
      p->Release ();
    p = nullptr;
  }

  // Taps of one output position along an axis: first source index and weights.
  struct taps_s
  {
    size_t             first = 0;
    std::vector<float> weights;
  };

  // Weights for resampling an axis of in samples to out samples, one taps_s per output position.
  // Equal sizes give a single tap of 1.0 each, so that axis passes unchanged.
  std::vector<taps_s> _Taps (size_t in, size_t out)
  {
    std::vector<taps_s> taps (out);
    const double scale  = double (in) / double (out);
    // The tent reaches one source pixel each way when enlarging (plain linear interpolation) and
    // scale pixels when shrinking, so 4 to 2 gives radius 2.
    const double radius = std::max (scale, 1.0);
    for (size_t o = 0; o < out; ++o)
    {
      // Pixel centres lie at half-integers, hence the two 0.5 terms. For 4 to 2, output 0 has its
      // centre at 0.5, midway between source pixels 0 and 1.
      const double centre = (double (o) + 0.5) * scale - 0.5;
      // The + 1 here and the - 1 below drop pixels exactly radius away, whose weight would be 0.
      // The clamps cut the tent at the image edge: centre 0.5 with radius 2 gives lo 0 and hi 2.
      const long   lo     = std::max (0L, long (std::floor (centre - radius)) + 1);
      const long   hi     = std::min (long (in) - 1, long (std::ceil (centre + radius)) - 1);
      taps_s& t = taps [o];
      double total = 0.0;
      std::vector<double> w;
      for (long i = lo; i <= hi; ++i)
      {
        const double v = std::max (0.0, 1.0 - std::fabs (double (i) - centre) / radius);
        w.push_back (v);
        total += v;
      }
      if (w.empty () || total <= 0.0)
      {
        // Nearest source pixel (only for a degenerate span).
        const long n = std::clamp (long (std::lround (centre)), 0L, long (in) - 1);
        t.first = size_t (n);
        t.weights = { 1.0f };
        continue;
      }
      t.first = size_t (lo);
      // Dividing by the total makes the weights sum to 1, also where the edge cut the tent, so
      // borders don't darken. In the 4 to 2 case 0.75, 0.75, 0.25 over 1.75 become about 0.43,
      // 0.43, 0.14.
      for (double v : w)
        t.weights.push_back (float (v / total));
    }
    return taps;
  }
}

HRESULT OV_Image_ResizeFant (const DirectX::Image& src, size_t width, size_t height, DirectX::ScratchImage& out)
{
  if (! DirectX::IsValidImage (src) || width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX)
    return E_INVALIDARG;
  const GUID* twin = _WICTwin (src.format);
  // WIC takes the stride and buffer size as 32-bit UINT; a larger source would be truncated by the
  // casts below.
  if (twin == nullptr || src.rowPitch > UINT32_MAX || src.rowPitch * src.height > UINT32_MAX)
    return E_NOTIMPL;

  IWICImagingFactory* factory = nullptr;
  IWICBitmap*         bitmap  = nullptr;
  IWICBitmapScaler*   scaler  = nullptr;
  // From here each step runs only if hr still holds success, so the first failure skips to the
  // releases and is the code returned.
  HRESULT hr = CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory));
  if (SUCCEEDED (hr))
    hr = factory->CreateBitmapFromMemory (UINT (src.width), UINT (src.height), *twin, UINT (src.rowPitch),
                                          UINT (src.rowPitch * src.height), src.pixels, &bitmap);
  if (SUCCEEDED (hr))
    hr = factory->CreateBitmapScaler (&scaler);
  if (SUCCEEDED (hr))
    hr = scaler->Initialize (bitmap, UINT (width), UINT (height), WICBitmapInterpolationModeFant);
  DirectX::ScratchImage result;
  if (SUCCEEDED (hr))
    hr = result.Initialize2D (src.format, width, height, 1, 1);
  if (SUCCEEDED (hr))
  {
    const DirectX::Image& dst = *result.GetImage (0, 0, 0);
    // A converter that settles on another layout would not give these bytes: the scaler
    // keeps the source's format.
    WICPixelFormatGUID got = { };
    hr = scaler->GetPixelFormat (&got);
    if (SUCCEEDED (hr) && got != *twin)
      hr = E_NOTIMPL;
    // The null rectangle asks for the whole scaled image.
    if (SUCCEEDED (hr))
      hr = scaler->CopyPixels (nullptr, UINT (dst.rowPitch), UINT (dst.slicePitch), dst.pixels);
  }
  _Release (scaler);
  _Release (bitmap);
  _Release (factory);
  // The move comes last, so a failure at any step leaves out untouched.
  if (SUCCEEDED (hr))
    out = std::move (result);
  return hr;
}

HRESULT OV_Image_ResizeTriangle (const DirectX::Image& src, size_t width, size_t height, DirectX::ScratchImage& out)
{
  if (! DirectX::IsValidImage (src) || width == 0 || height == 0)
    return E_INVALIDARG;
  // Both passes work on decoded float4 rows, so the format must be one that LoadScanline and
  // StoreScanline handle.
  if (! DirectX::IsRowCodecFormat (src.format))
    return E_NOTIMPL;
  DirectX::ScratchImage result;
  HRESULT hr = result.Initialize2D (src.format, width, height, 1, 1);
  if (FAILED (hr))
    return hr;
  try
  {
    // The taps depend only on the sizes, so one set per axis serves all rows and columns.
    const std::vector<taps_s> tx = _Taps (src.width, width), ty = _Taps (src.height, height);
    // Horizontal pass of every source row, then the vertical pass per output row.
    std::vector<DirectX::XMVECTOR> row (src.width), wide (width * src.height), line (width);
    for (size_t y = 0; y < src.height; ++y)
    {
      if (! DirectX::LoadScanline (row.data (), src.width, src.pixels + y * src.rowPitch, src.rowPitch, src.format))
        return E_FAIL;
      for (size_t x = 0; x < width; ++x)
      {
        DirectX::XMVECTOR acc;
        const taps_s& t = tx [x];
        for (size_t k = 0; k < t.weights.size (); ++k)
        {
          // No bounds check is needed: _Taps keeps first + k below the source width.
          const DirectX::XMVECTOR& p = row [t.first + k];
          const float w = t.weights [k];
          acc.x += p.x * w; acc.y += p.y * w; acc.z += p.z * w; acc.w += p.w * w;
        }
        wide [y * width + x] = acc;
      }
    }
    const DirectX::Image& dst = *result.GetImage (0, 0, 0);
    for (size_t y = 0; y < height; ++y)
    {
      const taps_s& t = ty [y];
      for (size_t x = 0; x < width; ++x)
      {
        DirectX::XMVECTOR acc;
        for (size_t k = 0; k < t.weights.size (); ++k)
        {
          // Steps down one column of wide: consecutive taps are width elements apart.
          const DirectX::XMVECTOR& p = wide [(t.first + k) * width + x];
          const float w = t.weights [k];
          acc.x += p.x * w; acc.y += p.y * w; acc.z += p.z * w; acc.w += p.w * w;
        }
        line [x] = acc;
      }
      if (! DirectX::StoreScanline (dst.pixels + y * dst.rowPitch, dst.rowPitch, dst.format, line.data (), width))
        return E_FAIL;
    }
  }
  catch (const std::bad_alloc&)
  {
    // Reached when the taps or the working rows can't be allocated; Initialize2D reports its own
    // failure through hr.
    return E_OUTOFMEMORY;
  }
  out = std::move (result);
  return S_OK;
}
