// pela_hdr_png_sse2: the HDR PNG writer's conversion of scRGB (or 10-bit PQ) rows into
// 16-bit PQ BT.2020 samples, four pixels at a time in SSE2 (eight in AVX2 where the
// processor has it: the same kernel, pela_hdr_png_kernel.inl).
//
// The same arithmetic as the per-pixel loop of PELA_HDR_ConvertImageToPNG, operation for
// operation (matrix, OV_PQ::EncodeFast through the packed table, the clamp and the two
// roundings), so that on x64 both give the same samples.  A group of four pixels with a
// value outside the curve's table goes whole to the caller's per-pixel function, as does
// the row's tail.  Like the tone mapper's kernel, this file is built with SSE2 on the
// 32-bit build and entered only where PELA_ToneMap_HaveSSE2 says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utility/ov_image/ov_image_pq_layout.h"

struct pela_png_rows_s
{
  bool         pq           = false;    // the source holds PQ codes: no matrix, no curve
  float        depthScale   = 65535.0f; // 2^depth - 1
  int          shift        = 0;        // 16 - depth
  const float* encodePacked = nullptr;  // OV_PQ::EncodeTable ().Coefficients ()
  float        encodedZero  = 0.0f;     // OV_PQ::EncodeFast (0)

  // Converts one pixel (four floats) into its four samples.
  void (*scalar) (const float* pixel, uint16_t* out, const void* context) = nullptr;
  const void* context = nullptr;
};

// width pixels of 4 floats into width x 4 samples (red, green, blue, alpha).
void PELA_HDR_PNGRowSSE2 (const pela_png_rows_s& p, const float* in, size_t width, uint16_t* out);
// The same eight pixels at a time (the same samples), where PELA_ToneMap_HaveAVX2.
void PELA_HDR_PNGRowAVX2 (const pela_png_rows_s& p, const float* in, size_t width, uint16_t* out);
// The same from a row of R16G16B16A16_FLOAT pixels (any alignment), widened inside the
// kernel, where PELA_ToneMap_HaveAVX2 and NARO_Util_HaveF16C: the samples of
// PELA_HDR_PNGRowAVX2 over the row the row codec loads.
void PELA_HDR_PNGHalfRowAVX2 (const pela_png_rows_s& p, const uint8_t* in, size_t width, uint16_t* out);
