// pela_jpeg_paths: the WIC decoder's fast and fallback JPEG paths.
//
//   _LoadScaledWIC ....... WIC decodes straight to a thumbnail's size (Fant scaler)
//   _LoadJPEGPreview ..... the DC preview of a large progressive JPEG (pela_jpeg_preview)
//   _LoadProgressiveJPEG . a progressive or CMYK JPEG through stb_image
//   _WICFrameSize ........ the size a file's first frame claims
//   _ConvertCMYKToSRGB ... stored (inverted) CMYK to sRGB through the image's profile, the
//                          system's SWOP profile, or a plain formula
//
// Each result is one R8G8B8A8_UNORM image; failures leave out untouched and the caller
// goes on to the next path.
#pragma once

#include "pela_color_source.h"

#include "utility/ov_image/ov_image_core.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest inputs: WIC streams take 32-bit sizes, stb_image int sizes.
inline constexpr uint64_t PELA_SCALED_WIC_MAX_BYTES      = 4294967295ull;
inline constexpr uint64_t PELA_PROGRESSIVE_JPEG_MAX_BYTES = 2147483647ull;
// A quick preview (no target edge) is worth it from this many pixels.
inline constexpr uint64_t PELA_JPEG_PREVIEW_MIN_PIXELS = 8000000;
// CMYK pixels are converted in blocks of this many.
inline constexpr size_t   PELA_CMYK_BLOCK_PIXELS = 4096;

// Returned for a picture whose claimed size no texture can hold (PELA_DECODE_MAX_SIDE), or
// a JPEG or PNG whose header gives no size: nothing of its pixels was decoded, and no other
// path should try.
inline const HRESULT PELA_HR_IMAGE_TOO_LARGE = HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE);

// E_INVALIDARG for no factory, no bytes, size 0 or too large, edge 0; E_FAIL when the
// image is not larger than edge (full_size is written either way once the frame is read);
// PELA_HR_IMAGE_TOO_LARGE for a frame a texture could not hold at full size, or a header
// that gives no size (full_size 0 x 0), before the system's decoder is made (it may decode
// the whole frame to scale it).
HRESULT _LoadScaledWIC (const uint8_t* data, size_t size, uint64_t edge, DirectX::TexMetadata* meta,
                        DirectX::ScratchImage& out, ImVec2& full_size);
// E_FAIL when there is no preview or it is not worth it (edge set: the preview's longer
// side below edge; edge 0: fewer than PELA_JPEG_PREVIEW_MIN_PIXELS in the image).
HRESULT _LoadJPEGPreview (const uint8_t* data, size_t size, uint64_t edge, const color_source_s& source,
                          DirectX::TexMetadata* meta, DirectX::ScratchImage& out, ImVec2& full_size);
// E_INVALIDARG above PELA_PROGRESSIVE_JPEG_MAX_BYTES; E_FAIL when stb_image cannot read it;
// PELA_HR_IMAGE_TOO_LARGE (claimed, when given, then holds the frame's size) before
// anything is decoded for a frame no texture can hold.
HRESULT _LoadProgressiveJPEG (const uint8_t* data, size_t size, const color_source_s& source,
                              DirectX::TexMetadata* meta, DirectX::ScratchImage& out, ImVec2* claimed = nullptr);

// The first frame's size as WIC reads it from the file's header (no pixel is decoded);
// false when WIC cannot read it.
bool _WICFrameSize (const uint8_t* data, size_t size, uint32_t& width, uint32_t& height);

// count pixels of 4 bytes; src and dst may be the same buffer.
void _ConvertCMYKToSRGB (const std::vector<uint8_t>& icc, const uint8_t* src, uint8_t* dst, size_t count);

// Where the system's CMYK profile is read from (a seam: a test points it at a profile of
// its own).  Null restores the system colour folder's "RSWOP.icm".
struct pela_cmyk_profile_source_s
{
  std::wstring (*path) (void);
};
void PELA_SetCMYKProfileSource (const pela_cmyk_profile_source_s* source);
