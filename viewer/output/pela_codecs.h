// pela_codecs: the codec libraries PELA loads at run time (AVIF, JPEG XL, Ultra HDR) and
// the writers that go through them.  The savers call these; a library that is missing or
// fails its check answers "unavailable" and its writers E_NOTIMPL.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <windows.h>

#include <cstdint>
#include <vector>

// True once the AVIF codec library has been found, checked and loaded (decided once per run).
bool isAVIFCodecAvailable (void);

// True once the JPEG XL libraries have been found, checked and loaded (decided once per run).
bool isJXLDecoderAvailable (void);

// 8-bit AVIF of an RGBA or BGRA image (the SDR saver's last step).
HRESULT PELA_AVIF_SaveSDR (const DirectX::Image& image, const wchar_t* path);

// PQ BT.2020 AVIF of an scRGB float or R10G10B10A2 (PQ) image.
HRESULT PELA_AVIF_SaveHDR (const DirectX::Image& image, const wchar_t* path, bool has_alpha);

// JPEG XL of an scRGB float or R10G10B10A2 (PQ) image.
HRESULT PELA_JXL_SaveHDR (const DirectX::Image& image, const wchar_t* path, bool has_alpha);

// The writers over a given library object and environment (the three above use the
// program's).  has_alpha: write an alpha channel.  iccProfile: attached when non-empty.
class PELA_AVIFCodec;
class PELA_JXLCodec;
struct PELA_CodecEnvironment_s;
HRESULT PELA_AVIF_SaveSDRWith (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env,
                               const DirectX::Image& image, const wchar_t* path);
HRESULT PELA_AVIF_SaveHDRWith (PELA_AVIFCodec& avif, const PELA_CodecEnvironment_s& env,
                               const DirectX::Image& image, const wchar_t* path, bool has_alpha,
                               const std::vector<uint8_t>& iccProfile);
HRESULT PELA_JXL_SaveHDRWith (PELA_JXLCodec& jxl, const PELA_CodecEnvironment_s& env,
                              const DirectX::Image& image, const wchar_t* path, bool has_alpha);
