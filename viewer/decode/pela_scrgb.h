// pela_scrgb: SDR pixels whose colours are not sRGB into scRGB (linear BT.709, 1.0 = 80
// nits, 16-bit floats), through Little CMS.
//
// What counts as sRGB is decided by color_source_s::MakeSourceProfile (null: nothing is
// converted).  Matrix-shaper profiles over 8-bit RGBA/BGRA and 16-bit RGBA take a fast
// path (a table per channel and a 3x3 matrix); everything else goes through an lcms2
// transform without cache, shared by the row bands.
//
// Index:
//   _GetCICPChromaticities, _GetCICPToneCurve, _BuildSRGBToneCurve ... code-point tables
//   _CreateRGBProfile, _ProfileFromCICP, _IsSRGBProfile ............... profiles
//   _ConvertToScRGB, _ConvertMatrixShaperToScRGB ....................... pixels
//   _SRGBDecodeTable16, _DecodeSRGB16 ................................... sRGB codes decoded
#pragma once

#include "pela_color_source.h"

// lcms2 spells out "register" unless told not to, which C++17 refuses.
#ifndef CMS_NO_REGISTER_KEYWORD
#define CMS_NO_REGISTER_KEYWORD 1
#endif
#include <lcms2.h>

#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>

// White, then red, green, blue (x, y) of an H.273 colour-primaries code; false when unknown.
bool           _GetCICPChromaticities (uint8_t primaries, cmsCIExyY& white, cmsCIExyYTRIPLE& rgb);
// The curve of an H.273 transfer code (the caller frees it); null when it has none.
cmsToneCurve*  _GetCICPToneCurve (uint8_t transfer);
cmsToneCurve*  _BuildSRGBToneCurve (void);

// An RGB profile of that white (luminance 1), those primaries and the curve on all three
// channels; the curve is freed.  Null on failure.
cmsHPROFILE    _CreateRGBProfile (const cmsCIExyY& white, const cmsCIExyYTRIPLE& rgb, cmsToneCurve* curve);
cmsHPROFILE    _ProfileFromCICP (uint8_t primaries, uint8_t transfer);
// The working space: linear BT.709 primaries, D65, gamma 1 (the caller closes it).
cmsHPROFILE    _CreateLinearBT709Profile (void);
bool           _IsSRGBProfile (cmsHPROFILE profile);

// Layouts are lcms2 format codes: TYPE_RGBA_8, TYPE_BGRA_8, TYPE_RGBA_16 in;
// TYPE_RGBA_HALF_FLT out.
bool _ConvertToScRGB (cmsHPROFILE profile, cmsUInt32Number inLayout, const uint8_t* src, size_t srcPitch,
                      uint8_t* dst, size_t dstPitch, size_t width, size_t height, cmsUInt32Number outLayout);
bool _ConvertMatrixShaperToScRGB (cmsHPROFILE profile, cmsUInt32Number inLayout, const uint8_t* src, size_t srcPitch,
                                  uint8_t* dst, size_t dstPitch, size_t width, size_t height);

// Pixels shown as sRGB (no profile to convert them by, or one that failed): their codes are
// taken as sRGB-coded.  8-bit pictures keep them for the image shader to decode, but every
// texel of 16 bits or more is drawn as linear light (PELA_Image_HoldsLinearLight), so such
// codes are decoded once here, on their way to the texture.
// The IEC 61966-2-1 decoding of each 16-bit code, as a 16-bit code: a table of 65,536
// entries built once per process.
const uint16_t* _SRGBDecodeTable16 (void);
// Every colour sample of R16G16B16A16_UNORM pixels decoded through it, in place (alpha
// unchanged).
void _DecodeSRGB16 (const DirectX::Image& image);
