/*
 * Turns scRGB float or 10-bit PQ images into 16-bit PQ BT.2020 samples for an HDR PNG, measures
 * their light levels and edits the encoded file's chunks. The source format decides the path: PQ
 * codes are kept as they are, while float pixels pass through the BT.2020 matrix and the PQ curve.
 * Light levels are measured on the source image, not on the converted samples. The chunk splice
 * works on finished PNG bytes, so it comes after encoding.
 */
#include "pela_hdr_png.h"

#include "pela_hdr_percentile.h"
#include "pela_icc_embed.h"
#include "pela_image_probes.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
  const uint8_t kPngSignature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

  // The 99.5th percentile of luminance gives MaxCLL.
  constexpr double kMaxCLLPercentile = 99.5;
  // Luminance starts the minimum search far above any scRGB value.
  constexpr float  kMinimumStart = 5240320.0f;
  // Largest scRGB luminance measured (10000 cd/m2).
  constexpr float  kScRGBPeak = 125.0f;

  bool IsPQSource (DXGI_FORMAT format)
  {
    return DirectX::MakeTypeless (format) == DXGI_FORMAT_R10G10B10A2_TYPELESS;
  }

  bool IsFloatSource (DXGI_FORMAT format)
  {
    const DXGI_FORMAT t = DirectX::MakeTypeless (format);
    return t == DXGI_FORMAT_R16G16B16A16_TYPELESS || t == DXGI_FORMAT_R32G32B32A32_TYPELESS;
  }

  float Clamp01 (float v)
  {
    // std::clamp returns NaN unchanged, and converting NaN to an integer is undefined, so it is
    // mapped to 0 here.
    return std::isnan (v) ? 0.0f : std::clamp (v, 0.0f, 1.0f);
  }

  // scRGB luminance of one pixel; PQ sources are decoded and brought to the scRGB scale
  // and weighted as BT.2020.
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
}

std::vector<uint8_t> OV_PNG_HDR_cLLi_Payload::Bytes (void) const
{
  std::vector<uint8_t> out (8);
  // PNG integers are big-endian: 1000 cd/m2 is stored as 10000000, bytes 00 98 96 80.
  _WriteBE32 (out.data (), max_cll);
  _WriteBE32 (out.data () + 4, max_fall);
  return out;
}

int PELA_HDR_PNGBitDepth (DXGI_FORMAT source, int configured)
{
  // The source holds only 10 bits per colour channel, so the configured depth is ignored.
  if (IsPQSource (source))
    return 10;
  return std::clamp (configured, 10, 16);
}

std::array<float, 3> PELA_HDR_ScRGBToPQ2020 (const DirectX::XMVECTOR& pixel)
{
  const float r = pixel.x, g = pixel.y, b = pixel.z;
  // The matrix also rescales: each row sums to about 0.008, which is 80 / 10000, because scRGB 1.0
  // is 80 cd/m2 and PQ input 1.0 is 10000 cd/m2.
  std::array<float, 3> out = {
    0.0050192312f  * r + 0.0026342641f * g + 0.00034650453f  * b,
    0.00055277831f * r + 0.0073563233f * g + 0.000090898524f * b,
    0.00013113151f * r + 0.00070410647f * g + 0.0071647619f  * b,
  };
  // Colours outside BT.2020 come out of the matrix with negative channels, which are cut to 0
  // before the curve.
  for (float& c : out)
    c = OV_PQ::Encode (std::max (c, 0.0f));
  return out;
}

std::array<uint16_t, 4> PELA_HDR_EncodePNGPixel (const DirectX::XMVECTOR& pixel, bool pq_source, int depth)
{
  depth = std::clamp (depth, 10, 16);
  const float scale = float ((1u << depth) - 1);
  // Codes sit in the top bits of the 16-bit sample with zeros below: at depth 10 the scale is 1023
  // and the shift 6, so 1.0 becomes 1023 << 6 = 65472.
  const int   shift = 16 - depth;

  const std::array<float, 3> rgb = pq_source ? std::array<float, 3> { pixel.x, pixel.y, pixel.z }
                                             : PELA_HDR_ScRGBToPQ2020 (pixel);

  std::array<uint16_t, 4> out { };
  for (int i = 0; i < 3; ++i)
    out [i] = uint16_t (uint32_t (std::nearbyint (Clamp01 (rgb [i]) * scale)) << shift);
  // Alpha is linear coverage, not a PQ code, and keeps all 16 bits whatever the colour depth.
  out [3] = uint16_t (std::lround (Clamp01 (pixel.w) * 65535.0f));
  return out;
}

HRESULT PELA_HDR_ConvertImageToPNG (const DirectX::Image& source, DirectX::ScratchImage& png, int configured_depth)
{
  const bool pq = IsPQSource (source.format);
  // Other formats are refused before png is touched.
  if (! pq && ! IsFloatSource (source.format))
    return E_INVALIDARG;
  HRESULT hr = png.Initialize2D (DXGI_FORMAT_R16G16B16A16_UNORM, source.width, source.height, 1, 1);
  if (FAILED (hr))
    return hr;
  const DirectX::Image* out   = png.GetImages ();
  const int             depth = PELA_HDR_PNGBitDepth (source.format, configured_depth);
  return DirectX::EvaluateImage (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t y) {
    uint16_t* row = reinterpret_cast<uint16_t*> (out->pixels + y * out->rowPitch);
    for (size_t x = 0; x < width; ++x)
    {
      const std::array<uint16_t, 4> samples = PELA_HDR_EncodePNGPixel (pixels [x], pq, depth);
      std::copy (samples.begin (), samples.end (), row + 4 * x);
    }
  });
}

// Reads the image twice, because the histogram needs the luminance range before it can sort pixels
// into bins. An unsupported format or an image without rows returns the default payload.
OV_PNG_HDR_cLLi_Payload PELA_HDR_CalculateContentLightInfo (const DirectX::Image& source)
{
  OV_PNG_HDR_cLLi_Payload result;
  const bool pq = IsPQSource (source.format);
  if (! pq && ! IsFloatSource (source.format))
    return result;

  float  max_y = 0.0f, min_y = kMinimumStart;
  double row_sum = 0.0;
  size_t rows = 0;
  DirectX::EvaluateImage (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t) {
    double sum = 0.0;
    for (size_t x = 0; x < width; ++x)
    {
      const float y = Luminance (pixels [x], pq);
      max_y = std::max (max_y, y);
      min_y = std::min (min_y, y);
      sum  += y;
    }
    // Every row has the same width, so the mean of the row means is the image mean, which becomes
    // max_fall.
    row_sum += width > 0 ? sum / double (width) : 0.0;
    ++rows;
  });
  if (rows == 0)
    return result;

  // The minimum is clamped first because it is the lower bound of the next clamp, and std::clamp
  // requires its lower bound not to exceed the upper one.
  min_y = std::clamp (min_y, 0.0f, kScRGBPeak);
  max_y = std::clamp (max_y, min_y, kScRGBPeak);

  PELA_HDR_PercentileHistogram histogram;
  histogram.Reset (min_y, max_y);
  DirectX::EvaluateImage (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t) {
    for (size_t x = 0; x < width; ++x)
      histogram.Add (std::max (Luminance (pixels [x], pq), 0.0f));
  });
  const auto found = histogram.Search (kMaxCLLPercentile, uint64_t (source.width) * source.height);
  // Using the percentile keeps a few very bright pixels from setting the peak; the measured
  // maximum stands in when the search finds no bin.
  const float peak = found.found ? found.value : max_y;

  // Converts scRGB to units of 0.0001 cd/m2: 1.0 is 80 cd/m2 and gives 800000, and the 125.0 limit
  // gives 100000000, which fits 32 bits.
  result.max_cll  = static_cast<uint32_t> (double (peak) * 80.0 * 10000.0);
  result.max_fall = static_cast<uint32_t> (row_sum / double (rows) * 800000.0);
  return result;
}

std::vector<uint8_t> PELA_PNG_HDRSBIT (int depth, bool alpha)
{
  const uint8_t d = uint8_t (std::clamp (depth, 10, 16));
  std::vector<uint8_t> out = { d, d, d };
  // Matches PELA_HDR_EncodePNGPixel, which writes alpha at 16 bits even when colour has fewer.
  if (alpha)
    out.push_back (16);
  return out;
}

// Each entry of chunks has to be a complete serialised chunk with length, type, data and CRC,
// since it is copied in as it stands. The result is built in a separate buffer and swapped in
// last, so a false return leaves png unchanged.
bool PELA_PNG_InsertChunksBeforeIDAT (std::vector<uint8_t>& png, const std::vector<std::vector<uint8_t>>& chunks)
{
  if (png.size () < 8 || std::memcmp (png.data (), kPngSignature, 8) != 0)
    return false;

  auto is_replaced = [&] (const uint8_t* type) {
    // An sRGB chunk is dropped even without a replacement, since it would declare the PQ samples
    // to be sRGB.
    if (std::memcmp (type, "sRGB", 4) == 0)
      return true;
    for (const std::vector<uint8_t>& c : chunks)
      if (c.size () >= 8 && std::memcmp (c.data () + 4, type, 4) == 0)
        return true;
    return false;
  };

  std::vector<uint8_t> out (png.begin (), png.begin () + 8);
  bool   inserted = false;
  size_t pos      = 8;
  while (pos < png.size ())
  {
    // A chunk has at least 12 bytes: length, type and CRC, 4 each.
    if (png.size () - pos < 12)
      return false;
    const uint64_t length = _ReadBE32 (png.data () + pos);
    // The 64-bit length keeps this sum from wrapping when the file claims a size near 4 GiB.
    if (pos + 12 + length > png.size ())
      return false;
    const uint8_t* type  = png.data () + pos + 4;
    const size_t   whole = 12 + static_cast<size_t> (length);
    // Only the first IDAT triggers the insertion; image data may span several, which must stay
    // consecutive.
    if (! inserted && std::memcmp (type, "IDAT", 4) == 0)
    {
      for (const std::vector<uint8_t>& c : chunks)
        out.insert (out.end (), c.begin (), c.end ());
      inserted = true;
    }
    // Old chunks of an inserted type are left out wherever they stand, so the file does not carry
    // two of them.
    if (! is_replaced (type))
      out.insert (out.end (), png.begin () + pos, png.begin () + pos + whole);
    // A 13-byte IHDR occupies 25 bytes, moving pos from 8 to 33.
    pos += whole;
  }
  if (! inserted)
    return false;
  png.swap (out);
  return true;
}
