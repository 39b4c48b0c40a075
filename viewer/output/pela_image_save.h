// pela_image_save: writing an image to a file, the container chosen by the extension.
//
// PELA_Image_SaveToDisk_SDR writes an SDR file: JPEG, PNG, BMP, TIFF and JPEG XR through
// WIC, AVIF through the AVIF codec library.  Float (scRGB) sources are tone-mapped first
// with the "SDR Tone Mapper" method; deep (10/16-bit) sources are sRGB-encoded or
// converted as their container needs.
//
// PELA_Image_SaveToDisk_HDR writes an HDR file without tone mapping: JPEG XR (WIC),
// Radiance (.hdr), PQ JPEG, HDR10 PNG, JPEG XL and AVIF.
//
// Both pick the container by case-insensitive substring tests on the extension, in a
// fixed order (the first match wins); a path without an extension gets ".png".  Results:
//   S_OK;
//   E_INVALIDARG        no path, or a working copy of the source cannot be made;
//   E_UNEXPECTED        no container matches, or the tone-mapped image cannot be converted;
//   E_NOTIMPL           a source format the saver does not take, or the codec library is
//                       unavailable;
//   HRESULT_FROM_WIN32 (ERROR_FILENAME_EXCED_RANGE)  a path of MAX_PATH characters or more;
//   otherwise the writer's own HRESULT (E_FAIL for the HDR PNG writer).
// Every file is written through "<path>.tmp", so a failed save leaves the old file.
#pragma once

#include "pela_tonemap.h"

#include "utility/ov_image/ov_image_core.h"

#include <string>

// The extension of path's last component, its dot included ("" when there is none).
std::wstring PELA_Image_PathExtension (const std::wstring& path);

// SDR containers, in the order the extension is tested.
enum class PELA_SDRContainer_e { None, JPEG, PNG, BMP, TIFF, JPEGXR, AVIF };
PELA_SDRContainer_e PELA_Image_SDRContainerFor (const std::wstring& extension);

// HDR writers, in the order the extension is tested (".hdp" is SDR only).
enum class PELA_HDRContainer_e { None, JPEGXR, Radiance, JPEG, PNG, JXL, AVIF };
PELA_HDRContainer_e PELA_Image_HDRContainerFor (const std::wstring& extension);

// sRGB encoding of one pixel: each lane clamped to [0, 1], R, G and B through the
// IEC 61966-2-1 curve, alpha kept.
DirectX::XMVECTOR PELA_Image_EncodeSRGBPixel (const DirectX::XMVECTOR& pixel);

// The saver's tone mapping of a float source into format (B8G8R8A8_UNORM_SRGB,
// B8G8R8X8_UNORM_SRGB or R10G10B10A2_UNORM): every pixel counts as HDR, the peak is the
// measured percentile (or maximum) itself, method 0 keeps the source alpha.  E_UNEXPECTED
// when a pass or the conversion fails.
HRESULT PELA_Image_TonemapForSDRSave (const DirectX::Image& source, DirectX::ScratchImage& result, DXGI_FORMAT format,
                                      const PELA_ToneMapSettings& settings);

// ignored: kept for the callers' shape; it changes nothing.
HRESULT PELA_Image_SaveToDisk_SDR (const DirectX::Image& image, const wchar_t* path, bool ignored = false);
HRESULT PELA_Image_SaveToDisk_HDR (const DirectX::Image& image, const wchar_t* path);

// The WIC file save both savers end in (a seam: tests record what JPEG XR would get,
// since not every system has its encoder).  Null restores DirectX::SaveToWICFile.
struct PELA_ImageSaveWIC_s
{
  HRESULT (*save) (const DirectX::Image& image, DirectX::WIC_FLAGS flags, const GUID& container, const wchar_t* path,
                   const GUID* targetFormat);
};
void PELA_Image_SetWICSaver (const PELA_ImageSaveWIC_s* saver);
