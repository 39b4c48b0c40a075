// pela_tonemap: HDR (linear scRGB) to 8-bit sRGB tone mapping.
//
// PELA_Image_TonemapToSDR measures the image (maximum, minimum and 99.94th-percentile
// luminance, and for Auto Tone a luminance histogram), builds the shoulder tone curve for
// the content peak and maps every pixel with one of three methods:
//   0 "Default"         the image's range mapped to that of SDR (darker, by design);
//   1 "PELA Piecewise"  up to half of SDR white left as is, the highlights compressed;
//   2 "PELA Auto Tone"  piecewise, with the midtones of bright scenes darkened.
// An image whose peak is within SDR range is only divided by the white level.  The
// result is one B8G8R8X8_UNORM_SRGB image of the source's size.  The call runs at
// time-critical thread priority, restored on every way out; its passes run over row bands
// on the system thread pool, with the calling thread taking part, and give the same bytes
// on any number of threads.
//
// Index:
//   PELA_ToneMapSettings ............ the two settings the mapper reads
//   PELA_HDR_LuminanceHistogram ..... the Auto Tone histogram (half-float bins)
//   PELA_HDR_AnalyzeAutoTone ........ histogram -> PELA_HDR_AutoToneParams
//   PELA_HDR_MeasureLuminance ....... maximum, minimum and Auto Tone histogram of an image
//   PELA_HDR_LuminancePercentile .... a luminance percentile of an image
//   PELA_HDR_TonemapPixel ........... methods 1 and 2 for one pixel
//   PELA_HDR_TonemapDefaultPixel .... method 0 for one pixel
//   PELA_HDR_TonemapRow ............. one row of the mapping pass
//   PELA_HDR_SDRRangeRow ............ one row of an image that is not HDR
//   PELA_HDR_TonemapHalfRow ......... the same two from half-float rows
//   PELA_HDR_MapImageRows ........... the mapping pass over a whole image
//   PELA_Image_TonemapToSDR ......... the whole image
#pragma once

#include "pela_hdr_math.h"
#include "pela_hdr_percentile.h"

#include "utility/ov_image/ov_image_core.h"

#include <cmath>
#include <vector>

// The Default method's lowest peakPQ (close to PQ of 120 nits, not computed).
inline constexpr float PELA_HDR_DEFAULT_PIVOT_PQ = 0.5264856f;

// "SDR Tone Mapper" (0..2) and "99th Percentile MaxCLL" of the viewer's settings.
struct PELA_ToneMapSettings
{
  int  iSDRToneMapper        = 0;
  bool b99thPercentileMaxCLL = true;
};

// The values the settings-less form of PELA_Image_TonemapToSDR uses.  The viewer's
// settings object stores its loaded and changed values here; until it has, they are its
// defaults (method 0, percentile on).  The method is kept in 0..2.
PELA_ToneMapSettings PELA_ToneMap_CurrentSettings (void);
void                 PELA_ToneMap_SetCurrentSettings (const PELA_ToneMapSettings& settings);

// 32768 double-precision weights; bin i holds the pixels whose scaled luminance, clamped
// to [0, 125] and rounded to a half float, has the bit pattern i (sign masked off).
struct PELA_HDR_LuminanceHistogram
{
  static constexpr size_t kBins = 32768;
  std::vector<double>     bins;

  void Initialize (void) { bins.assign (kBins, 0.0); }
  // luminance clamped to [0, 125] here; weight as given.
  void Add (float luminance, double weight);
  void Release (void) { std::vector<double> ().swap (bins); }
};

// Empty histogram (or no weight) -> the defaults {0, 0.52, 0.78}.
PELA_HDR_AutoToneParams PELA_HDR_AnalyzeAutoTone (const PELA_HDR_LuminanceHistogram& histogram);

// The statistics pass shared by the tone mapper and the SDR saver, over row bands on the
// thread pool with one accumulator per band merged in band order (the same result on any
// number of threads).  maxY starts at 0 and minY at +infinity (NaN luminances leave both
// alone).  With withHistogram, a pixel whose alpha is finite and positive and whose
// Y x histogramScale is finite adds min (alpha, 1) to that value's bin.  Fails (stats
// untouched) with the image pass's error or E_OUTOFMEMORY.
struct PELA_HDR_LuminanceStats
{
  float                       maxY = 0.0f;
  float                       minY = INFINITY;
  PELA_HDR_LuminanceHistogram histogram;  // empty unless asked for
};
HRESULT PELA_HDR_MeasureLuminance (const DirectX::Image& image, bool withHistogram, float histogramScale,
                                   PELA_HDR_LuminanceStats& stats);
// The same, also writing every pixel's luminance into a plane of floats the caller owns
// (row y at luminance + y x luminancePitch bytes, image.width floats a row), for the
// percentile pass to read in place of the image.
HRESULT PELA_HDR_MeasureLuminance (const DirectX::Image& image, bool withHistogram, float histogramScale,
                                   PELA_HDR_LuminanceStats& stats, float* luminance, size_t luminancePitch);

// The percentile pass: every pixel's luminance, clamped at 0 (NaN kept), counted over
// [minY, maxY], then the search for percentile.  Band counters are added up, so the
// answer does not depend on the thread count.
HRESULT PELA_HDR_LuminancePercentile (const DirectX::Image& image, float minY, float maxY, double percentile,
                                      PELA_HDR_PercentileHistogram::percentile_s& found);
// The same over the luminance plane PELA_HDR_MeasureLuminance wrote for image (the same
// counts: the plane holds the luminances this pass would compute).
HRESULT PELA_HDR_LuminancePercentile (const DirectX::Image& image, const float* luminance, size_t luminancePitch,
                                      float minY, float maxY, double percentile,
                                      PELA_HDR_PercentileHistogram::percentile_s& found);

// Method 2 (Auto Tone) or any other value (Piecewise) for one linear pixel; linear SDR
// RGB in [0, 1] (1.0 = SDR white) with the pixel's alpha clamped to [0, 1].
DirectX::XMVECTOR PELA_HDR_TonemapPixel (const DirectX::XMVECTOR& rgba, int method, const PELA_HDR_ToneCurve& curve,
                                         const PELA_HDR_AutoToneParams& autoTone);

// Method 0 for one linear pixel, with peakPQ the PQ of the content peak; linear BT.709
// (unclamped, alpha 1).
DirectX::XMVECTOR PELA_HDR_TonemapDefaultPixel (const DirectX::XMVECTOR& rgba, float peakPQ);

// One row of HDR pixels mapped into B8G8R8X8_UNORM_SRGB bytes (B, G, R, 255), as the
// mapping pass does it: method 0 with peakPQ, or methods 1 and 2 on the pixels times scale
// with curve and autoTone, then the sRGB encode.  vector: through the SSE2 kernel where
// the processor has it (the same bytes as the per-pixel forms on x64; within one code on
// the 32-bit build, whose per-pixel forms run on the x87 unit), else pixel by pixel.
void PELA_HDR_TonemapRow (const DirectX::XMVECTOR* in, size_t width, uint8_t* dst, int method, float scale,
                          float peakPQ, const PELA_HDR_ToneCurve& curve, const PELA_HDR_AutoToneParams& autoTone,
                          bool vector);
// One row of an image that is not HDR: R, G and B divided by divisor (the SDR white in
// scRGB units), then the sRGB encode.  vector as for PELA_HDR_TonemapRow.
void PELA_HDR_SDRRangeRow (const DirectX::XMVECTOR* in, size_t width, uint8_t* dst, float divisor, bool vector);

// True where the half-float rows below may run (AVX2 and F16C).
bool PELA_HDR_HaveHalfRows (void);
// The same two from a row of R16G16B16A16_FLOAT pixels (width x 8 bytes at in), widened
// inside the eight-lane kernel where PELA_HDR_HaveHalfRows: the bytes of the row codec's
// load followed by the rows above with vector true.
void PELA_HDR_TonemapHalfRow (const uint8_t* in, size_t width, uint8_t* dst, int method, float scale, float peakPQ,
                              const PELA_HDR_ToneCurve& curve, const PELA_HDR_AutoToneParams& autoTone);
void PELA_HDR_SDRRangeHalfRow (const uint8_t* in, size_t width, uint8_t* dst, float divisor);

// The mapping pass of a whole image: each row of image (a row codec format) mapped into
// the same row of out (B8G8R8X8, the same size), in row bands on the pool; half-float
// rows through the half-float rows where they may run.
struct pela_map_rows_s
{
  bool                           isHDR  = true;   // false: PELA_HDR_SDRRangeRow by sdrDivisor
  int                            method = 0;
  float                          scale = 1.0f, peakPQ = 0.0f, sdrDivisor = 1.0f;
  const PELA_HDR_ToneCurve*      curve    = nullptr;
  const PELA_HDR_AutoToneParams* autoTone = nullptr;
};
HRESULT PELA_HDR_MapImageRows (const DirectX::Image& image, const DirectX::Image& out, const pela_map_rows_s& rows);

// source: R16G16B16A16_FLOAT or R32G32B32A32_FLOAT scRGB.  maxLuminanceNits is the peak
// to reproduce (0: 1500 nits), sdrWhiteNits the target display's SDR white.
//   S_OK           result holds the B8G8R8X8_UNORM_SRGB image;
//   E_NOTIMPL      another source format;
//   E_INVALIDARG   the source is not a readable image (no pixels, a zero size, short rows);
//   E_UNEXPECTED   the mapping or the final conversion failed;
//   E_OUTOFMEMORY  the histograms cannot be had.
// result is untouched unless the call succeeds.
HRESULT PELA_Image_TonemapToSDR (const DirectX::Image& source, DirectX::ScratchImage& result, float maxLuminanceNits,
                                 float sdrWhiteNits, const PELA_ToneMapSettings& settings);
// The same with PELA_ToneMap_CurrentSettings ().
HRESULT PELA_Image_TonemapToSDR (const DirectX::Image& source, DirectX::ScratchImage& result, float maxLuminanceNits,
                                 float sdrWhiteNits);
