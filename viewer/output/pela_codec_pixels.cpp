/*
 * Prepares pixels for the AVIF and JPEG XL writers without calling either library. The AVIF side
 * picks a bit depth, then fills the caller's buffer row by row with PQ integer codes: stored R10
 * codes are recovered, linear float colours are converted. The JPEG XL side gives tightly packed
 * linear floats and reports how many bits they carry; lossless 32-bit input has to be rounded to
 * half floats before the layout is built from that bit count.
 */
#include "pela_codec_pixels.h"

#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"

#include <algorithm>
#include <cmath>

namespace
{
  float _Clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }

  // Rounded half away from zero (the samples are never negative here).
  uint16_t _RoundHalfAway (float v) { return static_cast<uint16_t> (std::floor (v + 0.5f)); }

  bool _IsFloat (DXGI_FORMAT f) { return f == DXGI_FORMAT_R16G16B16A16_FLOAT || f == DXGI_FORMAT_R32G32B32A32_FLOAT; }
}

int PELA_AVIF_HDRDepth (DXGI_FORMAT format, int configured)
{
  if (format == DXGI_FORMAT_R10G10B10A2_UNORM)
    return 10;
  // Clamping comes first, so raising an odd value cannot leave the range: 9 gives 10, 11 gives 12,
  // 14 gives 12 and 0 gives 8.
  int depth = std::clamp (configured, 8, 12);
  if (depth == 9 || depth == 11)
    ++depth;
  return depth;
}

std::array<uint16_t, 4> PELA_AVIF_R10Samples (float r, float g, float b, float a)
{
  // A stored code n arrives as n / 1023. Scaling by 1024 and truncating gives n back: 512 becomes
  // 0.50049, then 512.5, then 512. Full scale would reach 1024, which ten bits cannot hold, hence
  // the minimum.
  const auto colour = [] (float c) { return static_cast<uint16_t> (std::min (static_cast<int> (c * 1024.0f), 1023)); };
  return { colour (r), colour (g), colour (b), _RoundHalfAway (_Clamp01 (a) * 1023.0f) };
}

std::array<uint16_t, 4> PELA_AVIF_PQSamples (float r, float g, float b, float a, int depth)
{
  const float scale = static_cast<float> (1 << depth);
  const float max   = scale - 1.0f;
  const float k     = static_cast<float> (OV_PQ::kScRGBToPQScale);
  const float rgb [3] = {
    (0.6274039f * r + 0.3292830f * g + 0.0433131f * b) * k,
    (0.0690973f * r + 0.9195404f * g + 0.0113624f * b) * k,
    (0.0163914f * r + 0.0880133f * g + 0.8955953f * b) * k,
  };
  std::array<uint16_t, 4> out { };
  for (int i = 0; i < 3; ++i)
  {
    // A colour that the matrix makes negative is set to 0 before encoding. A linear 1.0 encodes to
    // 1.0, which times 1024 at depth 10 is one too many and is held at 1023.
    const float pq = _Clamp01 (OV_PQ::Encode (std::max (rgb [i], 0.0f)));
    out [i] = static_cast<uint16_t> (std::min (pq * scale, max));
  }
  out [3] = _RoundHalfAway (_Clamp01 (a) * max);
  return out;
}

bool PELA_AVIF_FillHDRSamples (const DirectX::Image& source, int depth, bool alpha, uint8_t* pixels, size_t rowBytes)
{
  const bool r10 = source.format == DXGI_FORMAT_R10G10B10A2_UNORM;
  if ((! r10 && ! _IsFloat (source.format)) || pixels == nullptr)
    return false;
  const size_t channels = alpha ? 4 : 3;
  const HRESULT hr = DirectX::EvaluateImage (source, [&] (const DirectX::XMVECTOR* row, size_t width, size_t y) {
    uint8_t* out = pixels + y * rowBytes;
    for (size_t x = 0; x < width; ++x)
    {
      const DirectX::XMVECTOR& p = row [x];
      // R10 samples are ten-bit whatever depth says, so an R10 source has to come with the depth
      // PELA_AVIF_HDRDepth gives it.
      const std::array<uint16_t, 4> s = r10 ? PELA_AVIF_R10Samples (p.x, p.y, p.z, p.w)
                                            : PELA_AVIF_PQSamples (p.x, p.y, p.z, alpha ? p.w : 1.0f, depth);
      for (size_t c = 0; c < channels; ++c)
      {
        if (depth == 8)
          out [x * channels + c] = static_cast<uint8_t> (s [c]);
        else
          reinterpret_cast<uint16_t*> (out) [x * channels + c] = s [c];
      }
    }
  });
  return SUCCEEDED (hr);
}

float PELA_JXL_DistanceFromQuality (float quality)
{
  if (quality >= 100.0f)
    return 0.0f;
  // Quality 90 gives 0.1 + 10 x 0.09 = 1.0. At 30 both formulas give 6.4, so the curve has no jump
  // there; quality 0 gives 25.
  if (quality >= 30.0f)
    return 0.1f + (100.0f - quality) * 0.09f;
  return 53.0f / 3000.0f * quality * quality - 23.0f / 20.0f * quality + 25.0f;
}

PELA_JXLLayout_s PELA_JXL_Layout (int sourceBits, bool alpha, int quality)
{
  PELA_JXLLayout_s layout;
  layout.channels      = alpha ? 4 : 3;
  layout.bitsPerSample = static_cast<uint32_t> (sourceBits);
  layout.exponentBits  = sourceBits == 32 ? 8 : 5;
  layout.lossless      = quality == 100;
  layout.extraChannels = alpha ? 1 : 0;
  return layout;
}

bool PELA_JXL_LosslessNeedsHalfFloats (int sourceBits, int quality)
{
  return sourceBits == 32 && quality == 100;
}

void PELA_JXL_RoundToHalfFloats (std::vector<float>& samples)
{
  constexpr float kMaxHalf = 65504.0f;
  // Clamped before the conversion, since a larger value would leave the finite half-float range:
  // 70000 becomes 65504.
  for (float& v : samples)
    v = DirectX::ConvertHalfToFloat (DirectX::ConvertFloatToHalf (std::clamp (v, -kMaxHalf, kMaxHalf)));
}

bool PELA_JXL_InterleaveLinear (const DirectX::Image& source, bool alpha, std::vector<float>& out, int& sourceBits)
{
  // Declared outside the branch because image may point into it until the last row has been read.
  DirectX::ScratchImage converted;
  const DirectX::Image* image = &source;
  if (source.format == DXGI_FORMAT_R10G10B10A2_UNORM)
  {
    // PQ BT.2020 code values: declared as they are they would be read as linear BT.709.
    if (FAILED (OV_Image_ConvertPQ2020ToScRGB (source, converted)) || converted.GetImages () == nullptr)
      return false;
    image = converted.GetImages ();
  }
  else if (! _IsFloat (source.format))
    return false;
  sourceBits = image->format == DXGI_FORMAT_R32G32B32A32_FLOAT ? 32 : 16;

  const size_t channels = alpha ? 4 : 3;
  out.assign (channels * image->width * image->height, 0.0f);
  const HRESULT hr = DirectX::EvaluateImage (*image, [&] (const DirectX::XMVECTOR* row, size_t width, size_t y) {
    float* dst = out.data () + y * width * channels;
    for (size_t x = 0; x < width; ++x)
    {
      *dst++ = row [x].x;
      *dst++ = row [x].y;
      *dst++ = row [x].z;
      if (alpha)
        *dst++ = row [x].w;
    }
  });
  return SUCCEEDED (hr);
}
