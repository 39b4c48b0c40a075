// pela_hdr_transfer: PQ (SMPTE ST 2084) and HLG (BT.2100) coded RGB to scRGB, and the
// row-band helper every per-pixel pass of the decoder uses.
//
// Transfer functions are table lookups of 16-bit codes: two tables of 65,536 floats built
// once per process.  PQ gives 1.0 = 10,000 nits; HLG the scene light, then the OOTF of a
// 1,000-nit display.  toScRGB holds the primaries-to-BT.709 matrix with the factor 125
// (10,000 nits / 80 nits) in it.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>
#include <functional>

inline constexpr size_t PELA_TRANSFER_TABLE_SIZE = 65536;
// Rows a band of _ParallelRows holds at least.
inline constexpr size_t PELA_ROWS_PER_BAND = 64;

// BT.2100 HLG constants.
inline constexpr float PELA_HLG_A = 0.17883277f;
inline constexpr float PELA_HLG_B = 0.28466892f;
inline constexpr float PELA_HLG_C = 0.55991073f;

struct pela_transfer_params_s
{
  const float* pq_table  = nullptr;
  const float* hlg_table = nullptr;
  float        luma [3]  = { };      // luminance coefficients of the primaries
  bool         hlg       = false;
  float        to_scrgb [3][3] = { }; // row k: the contributions of R, G, B to output k
};

// Runs fn (first, end) over bands of rows: min (max (rows / 64, 1), threads) bands, band k
// rows [k*rows/count, (k+1)*rows/count); band 0 on the caller.  A band that cannot get a
// pool thread runs on the caller, so every row is done when it returns.
void _ParallelRows (size_t rows, const std::function<void (size_t first, size_t end)>& fn);

// Signal value E (0..1) to linear light: PQ with 1.0 = 10,000 nits; HLG's inverse OETF.
float _PQToLinear  (float E);
float _HLGToLinear (float E);

void                   _GetToScRGBMatrix  (uint8_t primaries, float out [3][3]);
pela_transfer_params_s _GetTransferParams (uint8_t primaries, bool hlg);

// One pixel of 16-bit codes (R, G, B) through the transfer, the OOTF (HLG) and toScRGB.
void _TransferPixel (const pela_transfer_params_s& p, uint16_t r, uint16_t g, uint16_t b, float out [3]);

// PQ or HLG coded RGB to R16G16B16A16_FLOAT scRGB (alpha = code / 65,535).  A source not
// in R16G16B16A16_UNORM is converted to it first.  HLG's luminance takes luma when given,
// else the coefficients of the primaries.  False on any failure (out untouched).
struct PELA_LuminanceWeights_s;
bool _HDRToScRGB (const DirectX::Image& image, uint8_t primaries, bool hlg, DirectX::ScratchImage& out,
                  const PELA_LuminanceWeights_s* luma = nullptr);
