// PQ and HLG transfer to scRGB (see pela_hdr_transfer.h).
#include "pela_hdr_transfer.h"

#include "pela_color_source.h"

#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_utility/naro_parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Turns PQ and HLG pixels into linear scRGB half floats. _HDRToScRGB brings the image to 16-bit
// UNORM, takes the curve tables, luminance weights and matrix from _GetTransferParams, and runs
// _TransferPixel over bands of rows through _ParallelRows. The tables are built once, on first
// use, and only read afterwards. GetHDRTransfer finds in the colour tags the primaries and the
// curve that such a conversion needs.
void _ParallelRows (size_t rows, const std::function<void (size_t first, size_t end)>& fn)
{
  if (rows == 0)
    return;
  const size_t count = NARO_Util_BandCount (rows, PELA_ROWS_PER_BAND);
  NARO_Util_ParallelFor (count, [&] (size_t k)
  {
    size_t first = 0, end = 0;
    NARO_Util_BandBounds (rows, count, k, &first, &end);
    fn (first, end);
  });
}

float _PQToLinear (float E)
{
  constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  // Written as a negation so that NaN gives 0 too, like zero and negative input.
  if (! (E > 0.0f))
    return 0.0f;
  const double p = std::pow (double (E), 1.0 / m2);
  // The max keeps the base from going negative, where pow would give NaN. E = 1 gives 0.1640625 /
  // 0.1640625 = 1, which stands for 10000 nits.
  return float (std::pow (std::max (p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1));
}

float _HLGToLinear (float E)
{
  if (! (E > 0.0f))
    return 0.0f;
  // The square-root part of the curve, undone by squaring: E = 0.5 gives 0.25 / 3, or 1/12.
  if (E <= 0.5f)
    return E * E / 3.0f;
  return (std::exp ((E - PELA_HLG_C) / PELA_HLG_A) + PELA_HLG_B) / 12.0f;
}

namespace
{
  struct tables_s
  {
    std::vector<float> pq, hlg;
  };

  const tables_s& _BuildTransferTables (void)
  {
    // The language runs this initialiser once even when several threads arrive together. The
    // vectors are never resized later, so the pointers handed out in the parameters stay valid.
    static const tables_s tables = []
    {
      tables_s t;
      t.pq.resize (PELA_TRANSFER_TABLE_SIZE);
      t.hlg.resize (PELA_TRANSFER_TABLE_SIZE);
      for (size_t i = 0; i < PELA_TRANSFER_TABLE_SIZE; ++i)
      {
        // A 16-bit code is its own index, with 65535 for E = 1. _TransferPixel does no bounds
        // check, so the tables must cover all 65536 codes.
        const float E = float (double (i) / 65535.0);
        t.pq [i]  = _PQToLinear (E);
        t.hlg [i] = _HLGToLinear (E);
      }
      return t;
    } ();
    return tables;
  }
}

void _GetToScRGBMatrix (uint8_t primaries, float out [3][3])
{
  static constexpr float kIdentity [3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  static constexpr float k601 [3][3]      = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 0.9184f } };
  static constexpr float kXYZ [3][3]      = { {  3.2409699f,   -1.5373832f,  -0.498610765f },
                                              { -0.969243646f,  1.8759675f,   0.0415550582f },
                                              {  0.0556300804f, -0.203976959f, 1.05697155f } };
  static constexpr float kP3 [3][3]       = { {  1.21566105f,   -0.223146006f,  0.0f },
                                              { -0.0417569987f,  1.03804195f,   0.0f },
                                              { -0.0228410009f, -0.0801080018f, 1.098369f } };
  // Already holds the factor 125.
  static constexpr float k2020 [3][3]     = { { 207.561371f,  -73.4551468f, -9.1062336f },
                                              { -15.5688095f, 141.612488f,  -1.04367793f },
                                              { -2.26884556f, -12.5723629f, 139.841217f } };
  // Primaries without a case below, 9 and 0 among them, are treated as BT.2020. The scale of 125
  // is 10000 nits over the 80 nits of scRGB 1.0; this matrix holds it already, so its scale stays
  // 1.
  const float (*m) [3] = k2020;
  float scale = 1.0f;
  switch (primaries)
  {
    case 1:           m = kIdentity; scale = 125.0f; break;
    case 5: case 6:   m = k601;      scale = 125.0f; break;
    case 10:          m = kXYZ;      scale = 125.0f; break;
    case 11: case 12: m = kP3;       scale = 125.0f; break;
    default: break;
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out [r][c] = m [r][c] * scale;
}

pela_transfer_params_s _GetTransferParams (uint8_t primaries, bool hlg)
{
  const tables_s& t = _BuildTransferTables ();
  pela_transfer_params_s p;
  p.pq_table  = t.pq.data ();
  p.hlg_table = t.hlg.data ();
  // Only HLG uses these weights; PQ pixels pass them by.
  const PELA_LuminanceWeights_s w = primaries == 1  ? PELA_LuminanceWeights_s { 0.2126f, 0.7152f, 0.0722f }
                                  : primaries == 12 ? PELA_LuminanceWeights_s { 0.229f,  0.6917f, 0.0793f }
                                                    : PELA_LuminanceWeights_s { 0.2627f, 0.678f,  0.0593f };
  p.luma [0] = w.r; p.luma [1] = w.g; p.luma [2] = w.b;
  p.hlg = hlg;
  _GetToScRGBMatrix (primaries, p.to_scrgb);
  return p;
}

void _TransferPixel (const pela_transfer_params_s& p, uint16_t r, uint16_t g, uint16_t b, float out [3])
{
  const float* table = p.hlg ? p.hlg_table : p.pq_table;
  float v [3] = { table [r], table [g], table [b] };
  if (p.hlg)
  {
    const float Ys = p.luma [0] * v [0] + p.luma [1] * v [1] + p.luma [2] * v [2];
    // One gain for all three channels keeps their ratios. Linear white has Ys = 1 and gain 0.1,
    // and the factor 125 makes that 12.5, or 1000 nits. The test keeps a negative Ys, possible
    // with a caller's own weights, out of pow.
    const float gain = Ys > 0.0f ? 0.1f * std::pow (Ys, 0.2f) : 0.0f;
    for (float& c : v)
      c *= gain;
  }
  // Nothing is clamped: a colour outside the sRGB gamut gets negative components, which scRGB
  // allows.
  for (int k = 0; k < 3; ++k)
    out [k] = p.to_scrgb [k][0] * v [0] + p.to_scrgb [k][1] * v [1] + p.to_scrgb [k][2] * v [2];
}

bool _HDRToScRGB (const DirectX::Image& image, uint8_t primaries, bool hlg, DirectX::ScratchImage& out,
                  const PELA_LuminanceWeights_s* luma)
{
  DirectX::ScratchImage converted;
  const DirectX::Image* source = &image;
  // The tables are indexed by 16-bit codes, so other formats are converted first. converted owns
  // the pixels source then points to and must outlive the loop.
  if (image.format != DXGI_FORMAT_R16G16B16A16_UNORM)
  {
    if (FAILED (DirectX::Convert (image, DXGI_FORMAT_R16G16B16A16_UNORM, DirectX::TEX_FILTER_DEFAULT, 0.5f, converted)))
      return false;
    source = converted.GetImage (0, 0, 0);
  }
  DirectX::ScratchImage result;
  if (FAILED (result.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, source->width, source->height, 1, 1)))
    return false;
  const DirectX::Image& dst = *result.GetImage (0, 0, 0);
  pela_transfer_params_s params = _GetTransferParams (primaries, hlg);
  if (luma != nullptr)
  {
    params.luma [0] = luma->r;
    params.luma [1] = luma->g;
    params.luma [2] = luma->b;
  }
  // Each band writes only its own rows and shares nothing but read-only data, so no lock is
  // needed.
  _ParallelRows (source->height, [&] (size_t first, size_t end)
  {
    for (size_t y = first; y < end; ++y)
    {
      const uint16_t* in = reinterpret_cast<const uint16_t*> (source->pixels + y * source->rowPitch);
      uint16_t*       o  = reinterpret_cast<uint16_t*> (dst.pixels + y * dst.rowPitch);
      for (size_t x = 0; x < source->width; ++x, in += 4, o += 4)
      {
        float rgb [3];
        _TransferPixel (params, in [0], in [1], in [2], rgb);
        o [0] = DirectX::ConvertFloatToHalf (rgb [0]);
        o [1] = DirectX::ConvertFloatToHalf (rgb [1]);
        o [2] = DirectX::ConvertFloatToHalf (rgb [2]);
        // Alpha is coverage, not light, so it skips the curve and the matrix.
        o [3] = DirectX::ConvertFloatToHalf (float (in [3]) / 65535.0f);
      }
    }
  });
  // out is replaced only here; after a failure it still holds what the caller gave.
  out = std::move (result);
  return true;
}

bool color_source_s::GetHDRTransfer (uint8_t& primaries, bool& hlg) const
{
  uint8_t transfer = 0;
  primaries = 0;
  // The image's own CICP goes before the tag in the ICC profile. With neither, transfer stays 0
  // and the answer is false.
  if (CICPDecides ())
  {
    primaries = cicp_primaries;
    transfer  = cicp_transfer;
  }
  else if (icc_cicp_present)
  {
    primaries = icc_cicp_primaries;
    transfer  = icc_cicp_transfer;
  }
  // 16 is PQ and 18 is HLG. hlg is false for SDR as well, so it tells the curve only when the
  // result is true.
  hlg = transfer == 18;
  return transfer == 16 || transfer == 18;
}
