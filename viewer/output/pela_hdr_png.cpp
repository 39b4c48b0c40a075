#include "pela_hdr_png.h"

#include "pela_hdr_percentile.h"
#include "pela_hdr_png_sse2.h"
#include "pela_icc_embed.h"
#include "pela_png_encode.h"
#include "pela_tonemap_sse2.h"
#include "utility/ov_image/ov_image_frames.h"
#include "shell/pela_settings.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_image/ov_image_wic.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_cpu_features.h"
#include "utility/ov_utility/naro_parallel.h"

#include <wincodec.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
  const uint8_t kPngSignature [8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

  // The 99.5th percentile of luminance gives MaxCLL.
  constexpr double kMaxCLLPercentile = 99.5;
  // Luminance starts the minimum search far above any scRGB value.
  constexpr float  kMinimumStart = 5240320.0f;
  // Largest scRGB luminance measured (10000 cd/m2).
  constexpr float  kScRGBPeak = 125.0f;

  int _Compress (uint8_t* dest, unsigned long* destLength, const uint8_t* source, unsigned long sourceLength, int level)
  {
    uLongf length = *destLength;
    const int result = compress2 (dest, &length, source, sourceLength, level);
    *destLength = length;
    return result;
  }

  const PELA_HDR_PNGSeam_s                _platformSeam { _Compress };
  std::atomic<const PELA_HDR_PNGSeam_s*> _seam { &_platformSeam };

  const PELA_HDR_PNGSeam_s& _PNGSeam (void) { return *_seam.load (); }

  // nearbyint and lround for v in [0, 65535], without the library calls (MinGW's save and
  // restore the FPU state on every call, and these run four times per pixel).  v - whole
  // is exact below 2^23.
  uint32_t _RoundHalfEven (float v)
  {
    const uint32_t whole = static_cast<uint32_t> (v);
    const float    frac  = v - static_cast<float> (whole);
    return whole + ((frac > 0.5f || (frac == 0.5f && (whole & 1u) != 0)) ? 1u : 0u);
  }

  uint32_t _RoundHalfUp (float v)
  {
    const uint32_t whole = static_cast<uint32_t> (v);
    return whole + (v - static_cast<float> (whole) >= 0.5f ? 1u : 0u);
  }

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
    // NaN fails the test and becomes 0, as negative values do.
    return (v >= 0.0f) ? (v <= 1.0f ? v : 1.0f) : 0.0f;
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
  _WriteBE32 (out.data (), max_cll);
  _WriteBE32 (out.data () + 4, max_fall);
  return out;
}

int PELA_HDR_PNGBitDepth (DXGI_FORMAT source, int configured)
{
  if (IsPQSource (source))
    return 10;
  return std::clamp (configured, 10, 16);
}

std::array<float, 3> PELA_HDR_ScRGBToPQ2020 (const DirectX::XMVECTOR& pixel)
{
  const float r = pixel.x, g = pixel.y, b = pixel.z;
  std::array<float, 3> out = {
    0.0050192312f  * r + 0.0026342641f * g + 0.00034650453f  * b,
    0.00055277831f * r + 0.0073563233f * g + 0.000090898524f * b,
    0.00013113151f * r + 0.00070410647f * g + 0.0071647619f  * b,
  };
  for (float& c : out)
    c = OV_PQ::EncodeFast (std::max (c, 0.0f));
  return out;
}

std::array<uint16_t, 4> PELA_HDR_EncodePNGPixel (const DirectX::XMVECTOR& pixel, bool pq_source, int depth)
{
  depth = std::clamp (depth, 10, 16);
  const float scale = float ((1u << depth) - 1);
  const int   shift = 16 - depth;

  const std::array<float, 3> rgb = pq_source ? std::array<float, 3> { pixel.x, pixel.y, pixel.z }
                                             : PELA_HDR_ScRGBToPQ2020 (pixel);

  std::array<uint16_t, 4> out { };
  for (int i = 0; i < 3; ++i)
    out [i] = uint16_t (_RoundHalfEven (Clamp01 (rgb [i]) * scale) << shift);
  out [3] = uint16_t (_RoundHalfUp (Clamp01 (pixel.w) * 65535.0f));
  return out;
}

HRESULT PELA_HDR_ConvertImageToPNG (const DirectX::Image& source, DirectX::ScratchImage& png, int configured_depth)
{
  if (! IsPQSource (source.format) && ! IsFloatSource (source.format))
    return E_INVALIDARG;
  // Every sample of every row is written below.
  HRESULT hr = png.Initialize2DForOverwrite (DXGI_FORMAT_R16G16B16A16_UNORM, source.width, source.height);
  if (FAILED (hr))
    return hr;
  hr = PELA_HDR_ConvertRowsToPNG (source, *png.GetImages (), configured_depth);
  if (FAILED (hr))
    png.Release ();  // rows not written are not handed on
  return hr;
}

HRESULT PELA_HDR_ConvertRowsToPNG (const DirectX::Image& source, const DirectX::Image& png, int configured_depth)
{
  const bool pq = IsPQSource (source.format);
  if (! pq && ! IsFloatSource (source.format))
    return E_INVALIDARG;
  if (png.format != DXGI_FORMAT_R16G16B16A16_UNORM || png.width != source.width || png.height != source.height ||
      png.pixels == nullptr || png.rowPitch < png.width * 8)
    return E_INVALIDARG;
  const DirectX::Image* out   = &png;
  const int             depth = PELA_HDR_PNGBitDepth (source.format, configured_depth);
  // Each row is written by the one band that reads it.  The loop is PELA_HDR_EncodePNGPixel
  // with the depth's scale and shift taken once and the curve's table fetched once; where
  // the processor has SSE2 the rows go four pixels at a time through the vector form of
  // the same loop, which hands back the pixels it cannot take.
  struct context_s
  {
    bool                       pq;
    float                      depthScale;
    int                        shift;
    const OV_PQ::encode_table_s* encode;
  };
  const context_s context { pq, float ((1u << depth) - 1), 16 - depth, &OV_PQ::EncodeTable () };
  const auto one = [] (const float* p, uint16_t* row, const void* c) {
    const context_s& k = *static_cast<const context_s*> (c);
    float r = p [0], g = p [1], b = p [2];
    if (! k.pq)
    {
      const float r2 = 0.0050192312f  * r + 0.0026342641f * g + 0.00034650453f  * b;
      const float g2 = 0.00055277831f * r + 0.0073563233f * g + 0.000090898524f * b;
      const float b2 = 0.00013113151f * r + 0.00070410647f * g + 0.0071647619f  * b;
      r = OV_PQ::EncodeFast (*k.encode, std::max (r2, 0.0f));
      g = OV_PQ::EncodeFast (*k.encode, std::max (g2, 0.0f));
      b = OV_PQ::EncodeFast (*k.encode, std::max (b2, 0.0f));
    }
    row [0] = uint16_t (_RoundHalfEven (Clamp01 (r) * k.depthScale) << k.shift);
    row [1] = uint16_t (_RoundHalfEven (Clamp01 (g) * k.depthScale) << k.shift);
    row [2] = uint16_t (_RoundHalfEven (Clamp01 (b) * k.depthScale) << k.shift);
    row [3] = uint16_t (_RoundHalfUp (Clamp01 (p [3]) * 65535.0f));
  };
  pela_png_rows_s rows;
  rows.pq           = pq;
  rows.depthScale   = context.depthScale;
  rows.shift        = context.shift;
  rows.encodePacked = OV_PQ::EncodeTable ().Coefficients ();
  rows.encodedZero  = OV_PQ::EncodeFast (0.0f);
  rows.scalar       = one;
  rows.context      = &context;
  const bool vector = PELA_ToneMap_HaveSSE2 ();
  const bool avx2   = PELA_ToneMap_HaveAVX2 ();
  if (avx2 && source.format == DXGI_FORMAT_R16G16B16A16_FLOAT && NARO_Util_HaveF16C ())
  {
    // Half-float rows are widened inside the eight-lane kernel, with no float row between:
    // the same bands and the same samples as the row codec's load followed by that kernel.
    if (! DirectX::IsValidImage (source))
      return E_INVALIDARG;
    const size_t bands = DirectX::ImageBandCount (source);
    NARO_Util_ParallelFor (bands, [&] (size_t k) {
      size_t first = 0, end = 0;
      NARO_Util_BandBounds (source.height, bands, k, &first, &end);
      for (size_t y = first; y < end; ++y)
        PELA_HDR_PNGHalfRowAVX2 (rows, source.pixels + y * source.rowPitch, source.width,
                                 reinterpret_cast<uint16_t*> (out->pixels + y * out->rowPitch));
    });
    return S_OK;
  }
  return DirectX::EvaluateImageBands (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t y, size_t) {
    uint16_t* row = reinterpret_cast<uint16_t*> (out->pixels + y * out->rowPitch);
    if (avx2)
      PELA_HDR_PNGRowAVX2 (rows, &pixels [0].x, width, row);
    else if (vector)
      PELA_HDR_PNGRowSSE2 (rows, &pixels [0].x, width, row);
    else
      for (size_t x = 0; x < width; ++x, row += 4)
        one (&pixels [x].x, row, &context);
  });
}

OV_PNG_HDR_cLLi_Payload PELA_HDR_CalculateContentLightInfo (const DirectX::Image& source)
{
  OV_PNG_HDR_cLLi_Payload result;
  const bool pq = IsPQSource (source.format);
  if (! pq && ! IsFloatSource (source.format))
    return result;
  if (! DirectX::IsValidImage (source))
    return result;

  // A PQ source's channels are 10-bit codes (code / 1023 as the row codec gives them), so
  // their decoded light comes from a table of the 1024 exact values.
  std::vector<float> decoded;
  if (pq)
  {
    decoded.resize (1024);
    for (size_t i = 0; i < decoded.size (); ++i)
      decoded [i] = OV_PQ::Decode (Clamp01 (float (i) / 1023.0f)) * float (OV_PQ::kPQScaleToScRGB);
  }
  const auto luminance = [&] (const DirectX::XMVECTOR& p) {
    if (! pq)
      return Luminance (p, false);
    const auto code = [&] (float v) { return decoded [size_t (Clamp01 (v) * 1023.0f + 0.5f)]; };
    return 0.2627002f * code (p.x) + 0.67799807f * code (p.y) + 0.059301715f * code (p.z);
  };

  // Maximum and minimum per band; each row's mean kept apart and summed in row order
  // afterwards, so the mean of means is the same on any number of threads.  A pixel whose
  // light is not finite (a NaN or an infinity the source carried) is left out of every
  // measure: one such pixel must not set the whole image's levels.  A row's mean is over
  // its finite pixels; a row without any counts for nothing.
  struct band_s
  {
    float max_y = 0.0f, min_y = kMinimumStart;
  };
  std::vector<band_s>   bands (DirectX::ImageBandCount (source));
  std::vector<double>   row_means (source.height, 0.0);
  std::vector<uint32_t> row_counts (source.height, 0);
  HRESULT hr = DirectX::EvaluateImageBands (source, [&] (const DirectX::XMVECTOR* pixels, size_t width, size_t y,
                                                         size_t band) {
    band_s&  b = bands [band];
    double   sum = 0.0;
    uint32_t counted = 0;
    for (size_t x = 0; x < width; ++x)
    {
      const float l = luminance (pixels [x]);
      if (! std::isfinite (l))
        continue;
      b.max_y = std::max (b.max_y, l);
      b.min_y = std::min (b.min_y, l);
      sum    += l;
      ++counted;
    }
    row_means [y]  = counted > 0 ? sum / double (counted) : 0.0;
    row_counts [y] = counted;
  });
  if (FAILED (hr))
    return result;
  float    max_y = 0.0f, min_y = kMinimumStart;
  double   row_sum = 0.0;
  size_t   rows = 0;
  uint64_t counted = 0;
  for (const band_s& b : bands)
  {
    max_y = std::max (max_y, b.max_y);
    min_y = std::min (min_y, b.min_y);
  }
  for (size_t y = 0; y < row_means.size (); ++y)
    if (row_counts [y] > 0)
    {
      row_sum += row_means [y];
      counted += row_counts [y];
      ++rows;
    }

  min_y = std::clamp (min_y, 0.0f, kScRGBPeak);
  max_y = std::clamp (max_y, min_y, kScRGBPeak);

  // Counters per band, made by the threads that fill them and added up (integer sums).
  PELA_HDR_PercentileHistogram::percentile_s found;
  hr = PELA_HDR_BandPercentile (source.width, source.height, bands.size (), min_y, max_y, kMaxCLLPercentile,
                                [&] (PELA_HDR_PercentileHistogram& c, size_t first, size_t end) {
    std::vector<DirectX::XMVECTOR> pixels;
    std::vector<float>             light;
    try
    {
      pixels.resize (source.width);
      light.resize (source.width);
    }
    catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    for (size_t y = first; y < end; ++y)
    {
      if (! DirectX::LoadScanline (pixels.data (), source.width, source.pixels + y * source.rowPitch, source.rowPitch,
                                   source.format))
        return E_FAIL;
      size_t n = 0;
      for (size_t x = 0; x < source.width; ++x)
      {
        light [n] = luminance (pixels [x]);
        n += std::isfinite (light [n]) ? 1 : 0;
      }
      c.AddClampedAtZero (light.data (), n);
    }
    return S_OK;
  }, found, counted);
  if (FAILED (hr))
    return result;
  const float peak = found.found ? found.value : max_y;

  result.max_cll  = static_cast<uint32_t> (double (peak) * 80.0 * 10000.0);
  result.max_fall = PELA_HDR_MaxFALLFromMean (rows > 0 ? row_sum / double (rows) : 0.0);
  return result;
}

uint32_t PELA_HDR_MaxFALLFromMean (double mean)
{
  // The conversion of a value outside uint32_t is undefined: negative light (scRGB allows
  // it), a NaN pixel or a mean past the scRGB peak all become a value the chunk can hold.
  if (! (mean > 0.0))
    return 0;
  return static_cast<uint32_t> (std::min (mean, double (kScRGBPeak)) * 800000.0);
}

std::vector<uint8_t> PELA_PNG_HDRSBIT (int depth, bool alpha)
{
  const uint8_t d = uint8_t (std::clamp (depth, 10, 16));
  std::vector<uint8_t> out = { d, d, d };
  if (alpha)
    out.push_back (16);
  return out;
}

bool PELA_PNG_InsertChunksBeforeIDAT (std::vector<uint8_t>& png, const std::vector<std::vector<uint8_t>>& chunks)
{
  if (png.size () < 8 || std::memcmp (png.data (), kPngSignature, 8) != 0)
    return false;

  auto is_replaced = [&] (const uint8_t* type) {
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
    if (png.size () - pos < 12)
      return false;
    const uint64_t length = _ReadBE32 (png.data () + pos);
    if (pos + 12 + length > png.size ())
      return false;
    const uint8_t* type  = png.data () + pos + 4;
    const size_t   whole = 12 + static_cast<size_t> (length);
    if (! inserted && std::memcmp (type, "IDAT", 4) == 0)
    {
      for (const std::vector<uint8_t>& c : chunks)
        out.insert (out.end (), c.begin (), c.end ());
      inserted = true;
    }
    if (! is_replaced (type))
      out.insert (out.end (), png.begin () + pos, png.begin () + pos + whole);
    pos += whole;
  }
  if (! inserted)
    return false;
  png.swap (out);
  return true;
}

std::vector<uint8_t> PELA_HDR_BuildPQProfile (void)
{
  const std::span<const uint8_t> icc = PELA_HDR_PQProfileICC ();
  std::vector<uint8_t> out (PELA_HDR_PQ_PROFILE_NAME, PELA_HDR_PQ_PROFILE_NAME + sizeof (PELA_HDR_PQ_PROFILE_NAME) - 1);
  out.push_back (0);  // end of the name
  out.push_back (0);  // compression method: zlib
  unsigned long packed = compressBound (uLong (icc.size ()));
  const size_t at = out.size ();
  out.resize (at + packed);
  if (_PNGSeam ().compress (out.data () + at, &packed, icc.data (), icc.size (), Z_BEST_COMPRESSION) != Z_OK)
  {
    LOG_ERROR << "Could not compress the PQ colour profile of the HDR PNG";
    return { };
  }
  out.resize (at + packed);
  return out;
}

PELA_HDR_PNGOptions PELA_HDR_CurrentPNGOptions (void)
{
  const PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();
  PELA_HDR_PNGOptions options;
  options.iHDRBitDepth          = settings.PNG.iHDRBitDepth;
  options.bDiscordCompatibility = settings.PNG.bDiscordCompatibility;
  return options;
}

std::vector<std::vector<uint8_t>> PELA_PNG_HDRChunks (const DirectX::Image& source, bool alpha,
                                                      const PELA_HDR_PNGOptions& options)
{
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint8_t> profile = PELA_HDR_BuildPQProfile ();
  if (profile.empty ())
    return chunks;   // an HDR PNG without its profile would show as washed-out SDR
  chunks.push_back (PELA_PNG_MakeChunk ("iCCP", profile));
  chunks.push_back (PELA_PNG_MakeChunk ("cLLI", PELA_HDR_CalculateContentLightInfo (source).Bytes ()));
  if (! options.bDiscordCompatibility)
    chunks.push_back (PELA_PNG_MakeChunk ("cICP", std::vector<uint8_t> (PELA_PNG_HDR_CICP.begin (), PELA_PNG_HDR_CICP.end ())));
  chunks.push_back (PELA_PNG_MakeChunk ("sBIT", PELA_PNG_HDRSBIT (PELA_HDR_PNGBitDepth (source.format, options.iHDRBitDepth), alpha)));
  std::vector<uint8_t> chrm (4 * PELA_PNG_HDR_CHRM.size ());
  for (size_t i = 0; i < PELA_PNG_HDR_CHRM.size (); ++i)
    _WriteBE32 (chrm.data () + 4 * i, PELA_PNG_HDR_CHRM [i]);
  chunks.push_back (PELA_PNG_MakeChunk ("cHRM", chrm));
  return chunks;
}

void PELA_WIC_SetQualityAndByteOption (IPropertyBag2* props, const wchar_t* option, uint8_t value)
{
  if (props == nullptr)
    return;
  PROPBAG2 options [2] = { };
  options [0].pstrName = const_cast<LPOLESTR> (L"ImageQuality");
  options [1].pstrName = const_cast<LPOLESTR> (option);
  VARIANT values [2];
  VariantInit (&values [0]);
  VariantInit (&values [1]);
  values [0].vt     = VT_R4;
  values [0].fltVal = 1.0f;
  values [1].vt     = VT_UI1;
  values [1].bVal   = value;
  props->Write (1, &options [0], &values [0]);
  props->Write (1, &options [1], &values [1]);
}

void PELA_WIC_SetPNGProperties (IPropertyBag2* props)
{
  PELA_WIC_SetQualityAndByteOption (props, L"FilterOption", WICPngFilterAdaptive);
}

bool PELA_PNG_MakeHDR (std::vector<uint8_t>& png, const DirectX::Image& source, const PELA_HDR_PNGOptions& options)
{
  static const uint8_t iend [4] = { 'I', 'E', 'N', 'D' };
  if (_ChunkCRC32 (iend, 4) != 0xAE426082u)
    return false;
  LOG_VERBOSE << "png_crc32 == TRUE";

  // IHDR is the first chunk: colour type 6 is RGB with alpha.
  if (png.size () < 33 || std::memcmp (png.data (), kPngSignature, 8) != 0 || std::memcmp (png.data () + 12, "IHDR", 4) != 0)
    return false;
  const bool alpha = png [25] == 6;
  const std::vector<std::vector<uint8_t>> chunks = PELA_PNG_HDRChunks (source, alpha, options);
  if (chunks.empty ())
    return false;
  return PELA_PNG_InsertChunksBeforeIDAT (png, chunks);
}

bool PELA_PNG_MakeHDR (const wchar_t* path, const DirectX::Image& source, const PELA_HDR_PNGOptions& options)
{
  if (path == nullptr)
    return false;
  FILE* f = _wfopen (path, L"rb");
  if (f == nullptr)
    return false;
  std::vector<uint8_t> png;
  uint8_t buffer [65536];
  size_t  got;
  while ((got = fread (buffer, 1, sizeof (buffer), f)) > 0)
    png.insert (png.end (), buffer, buffer + got);
  const bool readOK = ferror (f) == 0;
  fclose (f);
  if (! readOK || ! PELA_PNG_MakeHDR (png, source, options))
    return false;
  return SUCCEEDED (OV_Image_ReplaceFile (path, png.data (), png.size ()));
}

bool PELA_HDR_SavePNGToDisk (const wchar_t* wszPNGPath, const DirectX::Image* png_image, const DirectX::Image* raw_image,
                             bool alpha)
{
  return PELA_HDR_SavePNGToDisk (wszPNGPath, png_image, raw_image, alpha, PELA_HDR_CurrentPNGOptions ());
}

bool PELA_HDR_SavePNGToDisk (const wchar_t* wszPNGPath, const DirectX::Image* png_image, const DirectX::Image* raw_image,
                             bool alpha, const PELA_HDR_PNGOptions& options)
{
  if (wszPNGPath == nullptr || png_image == nullptr || raw_image == nullptr)
  {
    if (wszPNGPath == nullptr) LOG_VERBOSE << "wszPNGPath == nullptr";
    if (png_image  == nullptr) LOG_VERBOSE << "png_image  == nullptr";
    if (raw_image  == nullptr) LOG_VERBOSE << "raw_image  == nullptr";
    return false;
  }

  // The 16-bit samples of the HDR conversion go through our own encoder rather than WIC's:
  // the system encoder compresses an 8K image on one thread for minutes, ours compresses
  // row bands in parallel into the same kind of file (48 or 64 bits per pixel, adaptive
  // filters, zlib's default level).  An 8-bit image (the saver's R8G8B8A8 sources) is
  // widened by WIC as before.  The log lines are those of the encode step either way.
  std::vector<uint8_t> png;
  if (png_image->format == DXGI_FORMAT_R16G16B16A16_UNORM)
  {
    if (! PELA_PNG_Encode16 (*png_image, alpha, png))
    {
      LOG_VERBOSE << "DirectX::SaveToWICFile ( ): FAILED";
      return false;
    }
  }
  else
  {
    DirectX::Blob blob;
    const GUID    target = alpha ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat48bppRGB;
    if (FAILED (DirectX::SaveToWICMemory (*png_image, DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatPng, blob, &target,
                                          PELA_WIC_SetPNGProperties)))
    {
      LOG_VERBOSE << "DirectX::SaveToWICFile ( ): FAILED";
      return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*> (blob.GetBufferPointer ());
    png.assign (bytes, bytes + blob.GetBufferSize ());
  }
  LOG_VERBOSE << "DirectX::SaveToWICFile ( ): SUCCEEDED";

  if (! PELA_PNG_MakeHDR (png, *raw_image, options))
    return false;
  return SUCCEEDED (OV_Image_ReplaceFile (wszPNGPath, png.data (), png.size ()));
}

bool PELA_HDR_ConvertImageToPNG (const DirectX::Image& source, DirectX::ScratchImage& png)
{
  if (DirectX::MakeTypeless (source.format) == DXGI_FORMAT_R8G8B8A8_TYPELESS)
    return SUCCEEDED (png.InitializeFromImage (source));
  DirectX::ScratchImage converted;
  if (FAILED (PELA_HDR_ConvertImageToPNG (source, converted, PELA_HDR_CurrentPNGOptions ().iHDRBitDepth)))
    return false;
  const DirectX::Image* image = converted.GetImages ();
  if (image == nullptr || image->format != DXGI_FORMAT_R16G16B16A16_UNORM || image->pixels == nullptr)
    return false;
  png = std::move (converted);
  return true;
}

void PELA_HDR_SetPNGSeam (const PELA_HDR_PNGSeam_s* seam)
{
  _seam.store (seam != nullptr ? seam : &_platformSeam);
}
