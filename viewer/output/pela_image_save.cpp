// Saving SDR and HDR images (see pela_image_save.h).
#include "pela_image_save.h"

#include "pela_codecs.h"
#include "pela_hdr_jpeg.h"
#include "pela_hdr_percentile.h"
#include "pela_hdr_png.h"
#include "shell/pela_settings.h"
#include "pela_tonemap.h"

#include "utility/ov_image/ov_image_hdr.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_image/ov_image_wic.h"
#include "utility/ov_log/ov_log.h"

#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwctype>
#include <new>

using DirectX::XMVECTOR;

namespace
{
  constexpr const char*    kSDRLogName      = "PELA_Image_SaveToDisk_SDR";
  constexpr const char*    kHDRLogName      = "PELA_Image_SaveToDisk_HDR";
  constexpr const wchar_t* kDefaultExt      = L".png";
  constexpr double         kPercentile      = 99.94;
  // One scRGB unit is 80 nits, and 125 x 80 = 10000, the top of the PQ range.
  constexpr float          kScRGBPeak       = 125.0f;  // 10000 nits
  constexpr auto           kConvertFilter   = DirectX::TEX_FILTER_FLAGS (0x200000FF);
  constexpr float          kConvertThreshold = 1.0f;

  constexpr auto kDither   = DirectX::WIC_FLAGS_DITHER_DIFFUSION;
  // FORCE_SRGB marks the file as sRGB whatever the pixel format. 16-bit PNGs depend on it: their
  // samples are sRGB-encoded here, but their format has no _SRGB variant to say so.
  constexpr auto kPNGFlags = DirectX::WIC_FLAGS_DITHER_DIFFUSION | DirectX::WIC_FLAGS_DEFAULT_SRGB | DirectX::WIC_FLAGS_FORCE_SRGB;

  // The property callback is passed for every container, not just PNG; it ignores the results of
  // setting its options, so an encoder lacking one of them still saves.
  HRESULT SaveWithWIC (const DirectX::Image& image, DirectX::WIC_FLAGS flags, const GUID& container, const wchar_t* path,
                       const GUID* targetFormat)
  {
    return DirectX::SaveToWICFile (image, flags, container, path, targetFormat, PELA_WIC_SetPNGProperties);
  }
  const PELA_ImageSaveWIC_s                kWICSaver = { SaveWithWIC };
  // Both save functions load this pointer at the moment they write, so a replacement applies from
  // the next load on.
  std::atomic<const PELA_ImageSaveWIC_s*> s_wicSaver { &kWICSaver };

  // NaN fails the comparison and becomes 0.
  inline float Clamp01 (float v) { return (v > 0.0f) ? std::min (v, 1.0f) : 0.0f; }

  bool IsFloat (DXGI_FORMAT f)
  {
    return f == DXGI_FORMAT_R16G16B16A16_FLOAT || f == DXGI_FORMAT_R32G32B32A32_FLOAT;
  }

  // The float test is needed because R16G16B16A16_FLOAT also has 16 bits per colour.
  bool IsDeep (DXGI_FORMAT f)
  {
    const size_t bits = DirectX::BitsPerColor (f);
    return ! IsFloat (f) && (bits == 10 || bits == 16);
  }

  bool Contains (const std::wstring& haystack, const wchar_t* needle)
  {
    return haystack.find (needle) != std::wstring::npos;
  }

  std::wstring Lower (std::wstring s)
  {
    for (wchar_t& c : s)
      c = static_cast<wchar_t> (std::towlower (c));
    return s;
  }

  // The path to write and its extension: ".png" appended when there is none.  False when
  // the result does not fit MAX_PATH.
  bool TargetPath (const wchar_t* path, std::wstring& target, std::wstring& extension)
  {
    // path must not be null here; both callers reject null and empty paths first.
    target    = path;
    extension = PELA_Image_PathExtension (target);
    if (extension.empty ())
    {
      target   += kDefaultExt;
      extension = kDefaultExt;
    }
    // MAX_PATH (260) counts the terminating zero, so the longest accepted path has 259 characters,
    // any appended ".png" included.
    return target.size () < MAX_PATH;
  }

  // The result keeps the source's format, so 10-bit and 16-bit images keep their depth and only
  // their values change from linear to sRGB-encoded.
  HRESULT TransformToSRGB (const DirectX::Image& image, DirectX::ScratchImage& out)
  {
    return DirectX::TransformImage (image, [] (XMVECTOR* o, const XMVECTOR* in, size_t width, size_t) {
      for (size_t i = 0; i < width; ++i)
        o [i] = PELA_Image_EncodeSRGBPixel (in [i]);
    }, out);
  }
}

// Returns the extension with its dot, or an empty string. A dot before the last separator belongs
// to a folder: "C:\shots.v2\image" has no extension. A name ending in a dot yields ".", which is
// not empty, so no ".png" is appended and no container matches it.
std::wstring PELA_Image_PathExtension (const std::wstring& path)
{
  const size_t slash = path.find_last_of (L"\\/");
  const size_t dot   = path.find_last_of (L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
    return std::wstring ();
  return path.substr (dot);
}

// Matches substrings of the lowercased extension, so "tif" also covers ".tiff". The first match
// wins. HDR-only extensions such as ".jxl" and ".hdr" give None, which the SDR save refuses.
PELA_SDRContainer_e PELA_Image_SDRContainerFor (const std::wstring& extension)
{
  const std::wstring e = Lower (extension);
  if (Contains (e, L"jpg") || Contains (e, L"jpeg")) return PELA_SDRContainer_e::JPEG;
  if (Contains (e, L"png"))                          return PELA_SDRContainer_e::PNG;
  if (Contains (e, L"bmp"))                          return PELA_SDRContainer_e::BMP;
  if (Contains (e, L"tif"))                          return PELA_SDRContainer_e::TIFF;
  if (Contains (e, L"hdp") || Contains (e, L"jxr"))  return PELA_SDRContainer_e::JPEGXR;
  if (Contains (e, L"avif"))                         return PELA_SDRContainer_e::AVIF;
  return PELA_SDRContainer_e::None;
}

// The accepted set differs from the SDR one: ".hdr" and ".jxl" are added, while ".bmp", ".tif" and
// ".hdp" give None.
PELA_HDRContainer_e PELA_Image_HDRContainerFor (const std::wstring& extension)
{
  const std::wstring e = Lower (extension);
  if (Contains (e, L"jxr"))                          return PELA_HDRContainer_e::JPEGXR;
  if (Contains (e, L"hdr"))                          return PELA_HDRContainer_e::Radiance;
  if (Contains (e, L"jpg") || Contains (e, L"jpeg")) return PELA_HDRContainer_e::JPEG;
  if (Contains (e, L"png"))                          return PELA_HDRContainer_e::PNG;
  if (Contains (e, L"jxl"))                          return PELA_HDRContainer_e::JXL;
  if (Contains (e, L"avif"))                         return PELA_HDRContainer_e::AVIF;
  return PELA_HDRContainer_e::None;
}

// Applies the sRGB curve to linear colour after clamping to 0..1, so values above 1 clip instead
// of being tone mapped. 0.001 takes the linear part and gives 0.01292; 0.5 takes the power part
// and gives about 0.735. Alpha is clamped but not encoded.
XMVECTOR PELA_Image_EncodeSRGBPixel (const XMVECTOR& pixel)
{
  auto encode = [] (float c) {
    c = Clamp01 (c);
    return c < 0.0031308f ? 12.92f * c : 1.055f * std::pow (c, 1.0f / 2.4f) - 0.055f;
  };
  return { encode (pixel.x), encode (pixel.y), encode (pixel.z), Clamp01 (pixel.w) };
}

// Only the pointer is stored, so the struct must outlive its use here. Null brings back the WIC
// saver.
void PELA_Image_SetWICSaver (const PELA_ImageSaveWIC_s* saver)
{
  s_wicSaver.store (saver != nullptr ? saver : &kWICSaver);
}

// Measures the image's luminance, derives a peak, a gain and a curve from it, then maps every
// pixel with them. B8G8R8X8_UNORM_SRGB is mapped straight into the result; any other format goes
// through a float image and a conversion. result is assigned only on success, so a failure leaves
// it untouched.
HRESULT PELA_Image_TonemapForSDRSave (const DirectX::Image& source, DirectX::ScratchImage& result, DXGI_FORMAT format,
                                      const PELA_ToneMapSettings& settings)
{
  using namespace DirectX;
  try
  {
    // An out-of-range setting is pulled to the nearest method. Method 0 works from peakPQ; 1 and 2
    // use the curve and the auto tone parameters.
    const int method = std::clamp (settings.iSDRToneMapper, 0, 2);

    // The opaque 8-bit target (most saves) is made first: between the statistics and the
    // percentile passes its 4-byte pixels hold the luminance plane (as the tone mapper's
    // result does), before the mapping writes its bytes over them.
    const bool   direct = (format == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB);
    ScratchImage directImage;
    if (direct && FAILED (directImage.Initialize2DForOverwrite (format, source.width, source.height)))
      return E_UNEXPECTED;
    // Null for the other formats, which makes the percentile step below use the overload without a
    // luminance plane.
    float* const luminance      = direct ? reinterpret_cast<float*> (directImage.GetPixels ()) : nullptr;
    const size_t luminancePitch = direct ? directImage.GetImage (0, 0, 0)->rowPitch : 0;

    OV_LOG_NAMED (ovlog::info, kSDRLogName) << "PELA_Image_TonemapToSDR ( ): EvaluateImageBegin";
    PELA_HDR_LuminanceStats stats;
    if (FAILED (PELA_HDR_MeasureLuminance (source, method == 2, 1.0f, stats, luminance, luminancePitch)))
      return E_UNEXPECTED;
    const float maxY = stats.maxY;
    // scRGB allows negative components, so luminance can fall below zero; the percentile range
    // starts at black at the lowest.
    const float minY = std::max (stats.minY, 0.0f);
    PELA_HDR_LuminanceHistogram& histogram = stats.histogram;

    PELA_HDR_PercentileHistogram::percentile_s found;
    if (FAILED (direct ? PELA_HDR_LuminancePercentile (source, luminance, luminancePitch, minY, maxY, kPercentile, found)
                       : PELA_HDR_LuminancePercentile (source, minY, maxY, kPercentile, found)))
      return E_UNEXPECTED;
    // When no percentile is found, the measured maximum stands in for it.
    const float p = found.found ? found.value : maxY;
    // The bin is turned back into luminance over 65536 equal steps from minY to maxY, times 80 for
    // nits. With minY 0 and maxY 12.5, bin 32768 logs 500 nits.
    if (found.found)
      OV_LOG_NAMED (ovlog::info, kSDRLogName)
        << "99.94th percentile luminance: "
        << (float (found.bin) / 65536.0f * (maxY - minY)) * 80.0f + minY * 80.0f << " nits";
    OV_LOG_NAMED (ovlog::info, kSDRLogName) << "PELA_Image_TonemapToSDR ( ): EvaluateImageEnd";

    // 0.008 is 80 / 10000, which turns scRGB into the fraction of 10000 nits that PQ encodes: 12.5
    // becomes 0.1 (1000 nits) and the cap of 125 becomes 1. The result never drops below the
    // default pivot, so dark images do not get a smaller peak than that.
    const float peakPQ = std::max (OV_PQ::Encode (std::fabs (std::min (p, kScRGBPeak) * 0.008f)), PELA_HDR_DEFAULT_PIVOT_PQ);
    const PELA_HDR_AutoToneParams autoTone = PELA_HDR_AnalyzeAutoTone (histogram);
    // The auto tone analysis above is the histogram's last reader, so it must run before this
    // release.
    histogram.Release ();
    // The setting selects the peak for the gain and the curve only; peakPQ comes from the
    // percentile either way.
    const float x    = settings.b99thPercentileMaxCLL ? p : maxY;
    const float gain = autoTone.Gain (x);
    // The gain raises or lowers the image's peak too, so the curve is built for the peak after
    // gain.
    const PELA_HDR_ToneCurve curve (gain * x);

    // The opaque 8-bit target (most saves) is mapped and encoded row by row straight into
    // the result, through the mapping pass's row kernel: no full-size float image, and the
    // bytes a conversion of the mapped floats would give (the same per-pixel forms and the
    // same sRGB encode).
    if (direct)
    {
      const Image&  out = *directImage.GetImage (0, 0, 0);
      // Holds pointers to curve and autoTone, which are locals of this function, so rows must not
      // be kept beyond it.
      pela_map_rows_s rows;
      rows.method   = method;
      rows.peakPQ   = peakPQ;
      rows.curve    = &curve;
      rows.autoTone = &autoTone;
      if (FAILED (PELA_HDR_MapImageRows (source, out, rows)))
        return E_UNEXPECTED;
      result = std::move (directImage);
      return S_OK;
    }

    ScratchImage  mapped;
    const HRESULT hr = TransformImageBands (source, [&] (XMVECTOR* out, const XMVECTOR* in, size_t width, size_t, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        if (method == 0)
        {
          const XMVECTOR m = PELA_HDR_TonemapDefaultPixel (in [i], peakPQ);
          // Alpha comes from the source pixel, not from the mapped one.
          out [i] = { Clamp01 (m.x), Clamp01 (m.y), Clamp01 (m.z), Clamp01 (in [i].w) };
        }
        else
          out [i] = PELA_HDR_TonemapPixel (in [i], method, curve, autoTone);
      }
    }, mapped);
    if (FAILED (hr))
      return E_UNEXPECTED;

    ScratchImage converted;
    if (FAILED (Convert (*mapped.GetImage (0, 0, 0), format, kConvertFilter, kConvertThreshold, converted)))
      return E_UNEXPECTED;
    result = std::move (converted);
    return S_OK;
  }
  catch (const std::bad_alloc&)
  {
    return E_OUTOFMEMORY;
  }
}

// Picks the container from the extension, brings the pixels into a form it can hold, and hands
// them to the AVIF writer or the WIC saver. Float images are tone mapped, 10-bit and 16-bit
// integer images are converted according to the container, and others are saved as they are. The
// path, container and codec checks come before the pixel work. The unnamed bool has no effect.
HRESULT PELA_Image_SaveToDisk_SDR (const DirectX::Image& image, const wchar_t* path, bool)
{
  using namespace DirectX;
  PELA_RegistrySettings::GetInstance ();
  if (path == nullptr || *path == L'\0')
    return E_INVALIDARG;
  std::wstring target, extension;
  if (! TargetPath (path, target, extension))
    return HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE);

  ScratchImage working;
  // source refers into this copy, so working must live until the save is done.
  if (FAILED (working.InitializeFromImage (image)))
    return E_INVALIDARG;
  const Image& source  = *working.GetImage (0, 0, 0);
  const bool   isFloat = IsFloat (source.format);
  const bool   deep    = IsDeep (source.format);

  const PELA_SDRContainer_e container = PELA_Image_SDRContainerFor (extension);
  if (container == PELA_SDRContainer_e::None)
    return E_UNEXPECTED;
  if (container == PELA_SDRContainer_e::AVIF && ! isAVIFCodecAvailable ())
    return E_NOTIMPL;

  // Tested on the source, before a conversion can change the alpha channel.
  const bool opaque      = IsAlphaAllOpaque (source);
  // AVIF keeps alpha too: its writer drops it only for an all-opaque image.
  const bool keepsAlpha  = container == PELA_SDRContainer_e::PNG || container == PELA_SDRContainer_e::TIFF ||
                           container == PELA_SDRContainer_e::JPEGXR || container == PELA_SDRContainer_e::AVIF;
  const bool writeAlpha  = keepsAlpha && ! opaque;
  // The 10-bit target has no alpha channel, so a float image with transparency is saved as 8-bit
  // BGRA instead.
  const bool tenBitJXR   = isFloat && container == PELA_SDRContainer_e::JPEGXR && opaque;
  const bool sixteenPNG  = deep && container == PELA_SDRContainer_e::PNG;

  // AVIF falls to the default case and keeps these initial values, which it does not use: it
  // returns before the WIC save.
  WIC_FLAGS flags = kDither;
  GUID      wicContainer = GUID_ContainerFormatPng;
  switch (container)
  {
    case PELA_SDRContainer_e::JPEG:   wicContainer = GUID_ContainerFormatJpeg; break;
    case PELA_SDRContainer_e::PNG:    wicContainer = GUID_ContainerFormatPng;  flags = kPNGFlags; break;
    case PELA_SDRContainer_e::BMP:    wicContainer = GUID_ContainerFormatBmp;  break;
    case PELA_SDRContainer_e::TIFF:   wicContainer = GUID_ContainerFormatTiff; break;
    case PELA_SDRContainer_e::JPEGXR: wicContainer = GUID_ContainerFormatWmp;  flags = opaque ? kDither : WIC_FLAGS_NONE; break;
    default: break;
  }

  // The pixels to save.
  ScratchImage prepared;
  // Points at the source until a branch below fills prepared; both images must stay alive until
  // the save returns.
  const Image* toSave = &source;
  if (isFloat)
  {
    ScratchImage copy;
    if (FAILED (copy.InitializeFromImage (source)))
      return E_INVALIDARG;
    // An opaque image outside JPEG XR gets B8G8R8X8_UNORM_SRGB, the format that takes the direct
    // route in PELA_Image_TonemapForSDRSave.
    const DXGI_FORMAT format = tenBitJXR  ? DXGI_FORMAT_R10G10B10A2_UNORM
                             : writeAlpha ? DXGI_FORMAT_B8G8R8A8_UNORM_SRGB
                                          : DXGI_FORMAT_B8G8R8X8_UNORM_SRGB;
    const HRESULT hr = PELA_Image_TonemapForSDRSave (*copy.GetImage (0, 0, 0), prepared, format, PELA_ToneMap_CurrentSettings ());
    if (hr == E_OUTOFMEMORY)
      return E_INVALIDARG;
    if (FAILED (hr))
      return E_UNEXPECTED;
    toSave = prepared.GetImage (0, 0, 0);
    // R10G10B10A2 has no _SRGB variant, so the flag is what marks the file as sRGB.
    if (tenBitJXR)
      flags = flags | WIC_FLAGS_FORCE_SRGB;
  }
  else if (deep)
  {
    HRESULT hr = S_OK;
    switch (container)
    {
      case PELA_SDRContainer_e::JPEG:
      case PELA_SDRContainer_e::PNG:
        hr = TransformToSRGB (source, prepared);
        break;
      case PELA_SDRContainer_e::BMP:
      case PELA_SDRContainer_e::AVIF:
        // Going from a plain UNORM format to an _SRGB one makes Convert apply the sRGB curve, so
        // no separate encoding step is needed here.
        hr = Convert (source, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, TEX_FILTER_DEFAULT, 0.0f, prepared);
        break;
      case PELA_SDRContainer_e::TIFF:
        hr = prepared.InitializeFromImage (source);
        break;
      // JPEG XR takes its deep samples unchanged: prepared stays empty, and the image count test
      // below leaves toSave on the source.
      default:
        break;
    }
    if (FAILED (hr))
      return E_INVALIDARG;
    if (prepared.GetImageCount () > 0)
      toSave = prepared.GetImage (0, 0, 0);
  }

  if (container == PELA_SDRContainer_e::AVIF)
    return PELA_AVIF_SaveSDR (*toSave, target.c_str ());

  // The order of the tests decides: the 16-bit PNG case comes before the alpha case. An opaque
  // 8-bit image reaches the last line and is written as 24-bit BGR.
  const GUID* targetFormat = sixteenPNG ? &GUID_WICPixelFormat48bppRGB
                           : tenBitJXR  ? &GUID_WICPixelFormat32bppBGR101010
                           : writeAlpha ? &GUID_WICPixelFormat32bppBGRA
                                        : &GUID_WICPixelFormat24bppBGR;
  return s_wicSaver.load ()->save (*toSave, flags, wicContainer, target.c_str (), targetFormat);
}

// Accepts the two float formats and R10G10B10A2, and passes the pixels on without tone mapping.
// The format is checked before the path, so an unsupported image gives E_NOTIMPL even when the
// path is null. Each container returns its writer's result directly, except PNG, whose two steps
// report only success or E_FAIL.
HRESULT PELA_Image_SaveToDisk_HDR (const DirectX::Image& image, const wchar_t* path)
{
  using namespace DirectX;
  PELA_RegistrySettings::GetInstance ();

  ScratchImage working;
  if (FAILED (working.InitializeFromImage (image)))
    return E_INVALIDARG;
  const Image& source   = *working.GetImage (0, 0, 0);
  const bool   hasAlpha = ! IsAlphaAllOpaque (source);

  if (! IsFloat (source.format) && source.format != DXGI_FORMAT_R10G10B10A2_UNORM)
  {
    OV_LOG_NAMED (ovlog::error, kHDRLogName) << "Unsupported HDR image format: " << int (source.format);
    return E_NOTIMPL;
  }

  if (path == nullptr || *path == L'\0')
    return E_INVALIDARG;
  std::wstring target, extension;
  if (! TargetPath (path, target, extension))
    return HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE);

  switch (PELA_Image_HDRContainerFor (extension))
  {
    case PELA_HDRContainer_e::JPEGXR:
      // The null target format requests no particular pixel layout, so the saver goes by the
      // format of the image.
      return s_wicSaver.load ()->save (source, WIC_FLAGS_NONE, GUID_ContainerFormatWmp, target.c_str (), nullptr);

    case PELA_HDRContainer_e::Radiance:
      return SaveToHDRFile (source, target.c_str ());

    case PELA_HDRContainer_e::JPEG:
      return PELA_HDR_SaveJPEGToDisk (source, target.c_str ());

    case PELA_HDRContainer_e::PNG:
    {
      // The two-argument overload converts at the configured bit depth. The save then needs both
      // images: png supplies the samples, while source is what the HDR chunks, light levels
      // included, are worked out from.
      ScratchImage png;
      if (PELA_HDR_ConvertImageToPNG (source, png) &&
          PELA_HDR_SavePNGToDisk (target.c_str (), png.GetImage (0, 0, 0), &source, hasAlpha))
        return S_OK;
      return E_FAIL;
    }

    case PELA_HDRContainer_e::JXL:
      if (! isJXLDecoderAvailable ())
        return E_NOTIMPL;
      return PELA_JXL_SaveHDR (source, target.c_str (), hasAlpha);

    case PELA_HDRContainer_e::AVIF:
      if (! isAVIFCodecAvailable ())
        return E_NOTIMPL;
      return PELA_AVIF_SaveHDR (source, target.c_str (), hasAlpha);

    // The one case that does not return; it leaves the switch for the error log below.
    case PELA_HDRContainer_e::None:
      break;
  }
  OV_LOG_NAMED (ovlog::error, kHDRLogName) << "Unknown encoder format for file extension '" << extension << "'";
  return E_UNEXPECTED;
}
