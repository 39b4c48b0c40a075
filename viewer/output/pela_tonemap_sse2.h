// pela_tonemap_sse2: the tone mapper's mapping pass, four pixels at a time in SSE2 (eight
// in AVX2 where the processor has it: the same kernel, pela_tonemap_kernel.inl).
//
// The same arithmetic as the per-pixel fast forms of pela_tonemap.cpp, operation for
// operation, so that on x64 (where those forms are SSE scalar code) both give the same
// bits.  A group of four pixels in which any pixel needs the exact functions (inputs
// outside the curve tables, a pow of a non-normal value, the steep top of the PQ curve)
// is handed whole to the caller's per-pixel function, as is the row's tail.
//
// The kernel's file is compiled with SSE2 enabled on the 32-bit build too; it is entered
// there only when the processor has SSE2 (PELA_ToneMap_HaveSSE2).  It includes nothing but
// the intrinsics, this plain header and the curve tables' layout constants, so that no
// shared inline function is ever emitted with SSE2 instructions for the rest of the
// program to pick up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utility/ov_image/ov_image_pq_layout.h"

struct pela_tonemap_rows_s
{
  int   method = 0;       // 0 Default, 1 Piecewise, 2 Auto Tone (the HDR cases only)
  float scale  = 1.0f;    // methods 1 and 2: the input's scale (203 / SDR white)
  float peakPQ = 0.0f;    // method 0
  float sdrDivisor = 1.0f;  // the SDR-range rows: the SDR white in scRGB units

  // PELA_HDR_ToneCurve and PELA_HDR_PQ120Nits (methods 1 and 2).
  float knee = 0.0f, peak = 0.0f, base = 0.0f, curveScale = 0.0f, pq120 = 0.0f;
  // PELA_HDR_AutoToneParams (method 2).
  float strength = 0.0f, toneKnee = 0.0f, toneEnd = 0.0f;

  // OV_PQ's fast tables (the layout of ov_image_pq_layout.h: each entry four floats, 16
  // bytes, 16-aligned, so that a lane's entry is one load), and the encode of 0.
  const float* encodePacked = nullptr;
  const float* decodePacked = nullptr;
  float        encodedZero  = 0.0f;

  // Maps one pixel (four floats) into its four B8G8R8X8 bytes.
  void (*scalar) (const float* pixel, uint8_t* dst, const void* context) = nullptr;
  const void* context = nullptr;
};

// True where the SSE2 kernel may run: always on x64, by the processor's answer on x86.
bool PELA_ToneMap_HaveSSE2 (void);

// True where the AVX2 kernel may run: the processor has AVX2 and the system saves its
// registers.
bool PELA_ToneMap_HaveAVX2 (void);
// Test seam: false keeps the mapping pass on the SSE2 kernel even where AVX2 is present.
void PELA_ToneMap_AllowAVX2 (bool allowed);

// width pixels of 4 floats (red, green, blue, alpha) into width x 4 bytes (B, G, R, 255).
void PELA_ToneMap_RowSSE2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst);
// The same eight lanes at a time (the same bytes), where PELA_ToneMap_HaveAVX2.
void PELA_ToneMap_RowAVX2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst);
// The rows of an image that is not HDR: each channel divided by p.sdrDivisor, encoded the
// same way; only sdrDivisor, scalar and context are read.
void PELA_ToneMap_SDRRowSSE2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst);
void PELA_ToneMap_SDRRowAVX2 (const pela_tonemap_rows_s& p, const float* in, size_t width, uint8_t* dst);
// The same from half-float rows (R16G16B16A16_FLOAT, width x 8 bytes at in, any
// alignment), widened in the kernel where PELA_ToneMap_HaveAVX2 and NARO_Util_HaveF16C:
// the bytes of the row codec's load followed by the float forms above.
void PELA_ToneMap_HalfRowAVX2 (const pela_tonemap_rows_s& p, const uint8_t* in, size_t width, uint8_t* dst);
void PELA_ToneMap_SDRHalfRowAVX2 (const pela_tonemap_rows_s& p, const uint8_t* in, size_t width, uint8_t* dst);

// The statistics pass's row (PELA_HDR_MeasureLuminance) from a half-float row, eight
// pixels at a time, where PELA_ToneMap_HaveAVX2 and NARO_Util_HaveF16C: each pixel's
// luminance into plane [i] (when plane is not null), the running maximum and minimum
// (a NaN luminance leaves them alone) and, when bins is not null, each counted pixel's
// weight added to its Auto Tone bin in pixel order.  Returns the pixels done (whole
// groups of eight); the caller does the rest.
struct pela_statistics_row_s
{
  double* bins           = nullptr;
  float   histogramScale = 1.0f;
  float   histogramMax   = 0.0f;
};
size_t PELA_ToneMap_StatisticsHalfRowAVX2 (const pela_statistics_row_s& s, const uint8_t* in, size_t width, float* plane,
                                           float& maxY, float& minY);
