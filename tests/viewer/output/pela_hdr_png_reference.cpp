// The first, scalar HDR PNG pixel work (see pela_hdr_png_reference.h).
#include "pela_hdr_png_reference.h"
#include "output/pela_hdr_percentile.h"

#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
  constexpr double kMaxCLLPercentile = 99.5;
  // Lies above kScRGBPeak, so an image without one finite pixel ends with both limits at 125.
  constexpr float  kMinimumStart     = 5240320.0f;
  // scRGB 1.0 is 80 nits, so 125 is the 10000 nits at the top of PQ.
  constexpr float  kScRGBPeak        = 125.0f;

  bool IsPQSource (DXGI_FORMAT format) { return DirectX::MakeTypeless (format) == DXGI_FORMAT_R10G10B10A2_TYPELESS; }
  bool IsFloatSource (DXGI_FORMAT format)
  {
    const DXGI_FORMAT t = DirectX::MakeTypeless (format);
    return t == DXGI_FORMAT_R16G16B16A16_TYPELESS || t == DXGI_FORMAT_R32G32B32A32_TYPELESS;
  }
  // std::clamp hands NaN back unchanged, and converting NaN to an integer is undefined, so it
  // becomes 0 first. Infinities clamp to 0 or 1.
  float Clamp01 (float v) { return std::isnan (v) ? 0.0f : std::clamp (v, 0.0f, 1.0f); }

  // Light on the scRGB scale for both kinds of source. The PQ branch clamps its input; the float
  // branch lets NaN, infinities and negatives through, and the callers deal with them.
  float Luminance (const DirectX::XMVECTOR& p, bool pq)
  {
    if (pq)
    {
      const float r = OV_PQ::Decode (Clamp01 (p.x)) * float (OV_PQ::kPQScaleToScRGB);
      const float g = OV_PQ::Decode (Clamp01 (p.y)) * float (OV_PQ::kPQScaleToScRGB);
      const float b = OV_PQ::Decode (Clamp01 (p.z)) * float (OV_PQ::kPQScaleToScRGB);
      return 0.2627002f * r + 0.67799807f * g + 0.059301715f * b;
    }
    return 0.212639f * p.x + 0.71516865f * p.y + 0.07219232f * p.z;
  }

  std::array<uint16_t, 4> EncodePixel (const DirectX::XMVECTOR& pixel, bool pq_source, int depth)
  {
    depth = std::clamp (depth, 10, 16);
    const float scale = float ((1u << depth) - 1);
    const int   shift = 16 - depth;
    std::array<float, 3> rgb { pixel.x, pixel.y, pixel.z };
    if (! pq_source)
    {
      const float r = pixel.x, g = pixel.y, b = pixel.z;
      // BT.709 to BT.2020 and the scale to PQ in one matrix. Each row sums to 0.008, so white at
      // 1.0 becomes 80 / 10000.
      rgb = { 0.0050192312f  * r + 0.0026342641f * g + 0.00034650453f  * b,
              0.00055277831f * r + 0.0073563233f * g + 0.000090898524f * b,
              0.00013113151f * r + 0.00070410647f * g + 0.0071647619f  * b };
      // Negative light is cut to 0 before the curve, whose fractional power would give NaN.
      for (float& c : rgb)
        c = OV_PQ::Encode (std::max (c, 0.0f));
    }
    std::array<uint16_t, 4> out { };
    // Halves round to even: 0.5 at depth 10 is 511.5, code 512, stored as 512 << 6 = 32768.
    for (int i = 0; i < 3; ++i)
      out [i] = uint16_t (uint32_t (std::nearbyint (Clamp01 (rgb [i]) * scale)) << shift);
    // Alpha ignores the depth, and its halves round away from zero.
    out [3] = uint16_t (std::lround (Clamp01 (pixel.w) * 65535.0f));
    return out;
  }
}

namespace pela_reference
{
  HRESULT ConvertImageToPNG (const DirectX::Image& source, DirectX::ScratchImage& png, int configured_depth)
  {
    const bool pq = IsPQSource (source.format);
    if (! pq && ! IsFloatSource (source.format))
      return E_INVALIDARG;
    HRESULT hr = png.Initialize2D (DXGI_FORMAT_R16G16B16A16_UNORM, source.width, source.height, 1, 1);
    if (FAILED (hr))
      return hr;
    const DirectX::Image* out   = png.GetImages ();
    const int             depth = PELA_HDR_PNGBitDepth (source.format, configured_depth);
    return DirectX::EvaluateImage (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t y) {
      // Rows are found by rowPitch, which may exceed width x 8 bytes.
      uint16_t* row = reinterpret_cast<uint16_t*> (out->pixels + y * out->rowPitch);
      for (size_t x = 0; x < width; ++x)
      {
        const std::array<uint16_t, 4> samples = EncodePixel (pixels [x], pq, depth);
        std::copy (samples.begin (), samples.end (), row + 4 * x);
      }
    });
  }

  // Two passes: the histogram needs the light range before it can take a pixel. Unmeasured formats
  // return the payload's defaults.
  OV_PNG_HDR_cLLi_Payload CalculateContentLightInfo (const DirectX::Image& source)
  {
    OV_PNG_HDR_cLLi_Payload result;
    const bool pq = IsPQSource (source.format);
    if (! pq && ! IsFloatSource (source.format))
      return result;
    // Pixels whose light is not finite are left out of every measure.
    float    max_y = 0.0f, min_y = kMinimumStart;
    double   row_sum = 0.0;
    size_t   rows = 0, seen = 0;
    uint64_t counted = 0;
    DirectX::EvaluateImage (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t) {
      double sum = 0.0;
      size_t n = 0;
      for (size_t x = 0; x < width; ++x)
      {
        const float y = Luminance (pixels [x], pq);
        if (! std::isfinite (y))
          continue;
        max_y = std::max (max_y, y);
        min_y = std::min (min_y, y);
        sum  += y;
        ++n;
      }
      // Each row's mean weighs the same, however many pixels were left out. A row with none left
      // is skipped, which avoids 0 / 0.
      if (n > 0)
      {
        row_sum += sum / double (n);
        ++rows;
      }
      counted += n;
      ++seen;
    });
    if (seen == 0)
      return result;
    // The lower limit is clamped first because it bounds the next clamp, which needs low <= high.
    min_y = std::clamp (min_y, 0.0f, kScRGBPeak);
    max_y = std::clamp (max_y, min_y, kScRGBPeak);
    PELA_HDR_PercentileHistogram histogram;
    histogram.Reset (min_y, max_y);
    DirectX::EvaluateImage (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t) {
      for (size_t x = 0; x < width; ++x)
        if (const float y = Luminance (pixels [x], pq); std::isfinite (y))
          histogram.Add (std::max (y, 0.0f));
    });
    // The percentile is taken over the finite pixels, the same ones the second pass adds.
    const auto  found = histogram.Search (kMaxCLLPercentile, counted > 0 ? counted : uint64_t (source.width) * source.height);
    const float peak  = found.found ? found.value : max_y;
    // In 0.0001 nits: 2.5 gives 2000000. The peak of 125 gives 100000000, which fits 32 bits.
    result.max_cll  = static_cast<uint32_t> (double (peak) * 80.0 * 10000.0);
    result.max_fall = PELA_HDR_MaxFALLFromMean (rows > 0 ? row_sum / double (rows) : 0.0);
    return result;
  }
}
