// pela_wide_gamut_save: an SDR save of a wide-gamut image in its own colours, with the
// profile of those colours embedded (PNG iCCP, JPEG APP2), else as sRGB.
//
// The file the user chose is replaced only once the new one is complete: the 8-bit image
// is written to a temporary file beside it ("<stem>.pela-tmp<ext>"), read back, given its
// profile, and moved over the target through "<path>.tmp".  Every intermediate is deleted
// on every path; on a failure the target is as it was, or holds the sRGB fallback that the
// SDR saver itself wrote atomically.
#pragma once

#include "decode/pela_color_source.h"

#include "utility/ov_image/ov_image_core.h"

#include <string>

// image: scRGB in R16G16B16A16_FLOAT.  S_OK, or the failing step's HRESULT (E_FAIL when
// the file could not be replaced).
HRESULT PELA_Image_SaveWideGamutSDR (const DirectX::Image& image, const std::wstring& path, const color_source_s& source);

// The temporary file the 8-bit image goes to before its profile is embedded.
std::wstring _WideGamutTempPath (const std::wstring& path);
