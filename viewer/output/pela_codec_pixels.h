// pela_codec_pixels: the pixel preparation of the AVIF and JPEG XL writers, as plain
// values in and out (the writers hand the results to the libraries).
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <array>
#include <cstdint>
#include <vector>

// The AVIF bit depth of an HDR source: 10 for R10G10B10A2 (PQ already), else the
// configured depth clamped to 8..12 with 9 and 11 raised to the next even depth.
int PELA_AVIF_HDRDepth (DXGI_FORMAT format, int configured);

// One R10G10B10A2 pixel (normalised r, g, b, a) as 10-bit samples: each colour
// min ((int)(c x 1024), 1023), alpha clamp (a, 0, 1) x 1023 rounded half away from zero.
std::array<uint16_t, 4> PELA_AVIF_R10Samples (float r, float g, float b, float a);

// One linear BT.709 scRGB pixel as PQ BT.2020 samples of depth bits: the BT.2087 matrix
// x 0.008, clamped at 0, PQ-encoded, clamped to [0, 1], min (value x 2^depth,
// 2^depth - 1) truncated; alpha (clamped to [0, 1]) x (2^depth - 1) rounded half away
// from zero.
std::array<uint16_t, 4> PELA_AVIF_PQSamples (float r, float g, float b, float a, int depth);

// Fills an RGB(A) sample buffer of the AVIF writers: channels 3 or 4 per pixel, one byte
// per sample at depth 8, two otherwise; rowBytes per row.  The source is an HDR image
// (R16G16B16A16_FLOAT, R32G32B32A32_FLOAT or R10G10B10A2_UNORM).
bool PELA_AVIF_FillHDRSamples (const DirectX::Image& source, int depth, bool alpha, uint8_t* pixels, size_t rowBytes);

// libjxl's quality to distance mapping: q >= 100 -> 0; q >= 30 -> 0.1 + (100 - q) x
// 0.09; else 53/3000 q^2 - 23/20 q + 25.
float PELA_JXL_DistanceFromQuality (float quality);

// What the JPEG XL writer declares of an image.
struct PELA_JXLLayout_s
{
  uint32_t channels          = 3;      // interleaved samples per pixel (3 or 4)
  uint32_t bitsPerSample     = 32;
  uint32_t exponentBits      = 8;
  bool     lossless          = false;  // also uses_original_profile
  uint32_t extraChannels     = 0;
};
// sourceBits: bits per colour channel of the (float) samples handed over, 16 or 32.
PELA_JXLLayout_s PELA_JXL_Layout (int sourceBits, bool alpha, int quality);

// Lossless 32-bit float samples do not survive the bundled libjxl's modular coding (values
// read back shifted in their bit patterns), while half floats do: such a layout is written
// as half floats instead.  True when that applies to (sourceBits, quality).
bool PELA_JXL_LosslessNeedsHalfFloats (int sourceBits, int quality);
// Rounds each sample to the nearest half float, clamped to +-65504 (the largest finite one).
void PELA_JXL_RoundToHalfFloats (std::vector<float>& samples);

// The source as interleaved 32-bit floats of linear BT.709 (scRGB), 3 or 4 per pixel.
// An R10G10B10A2 source (PQ BT.2020) is converted to linear scRGB half floats first and
// sourceBits becomes 16; float sources keep their values as read.  False when the
// source has another format or cannot be converted.
bool PELA_JXL_InterleaveLinear (const DirectX::Image& source, bool alpha, std::vector<float>& out, int& sourceBits);
