// pela_ultrahdr: JPEG files with a gain map (Ultra HDR), decoded through libultrahdr when
// that library is available (pela_codec_libraries.h: isUHDRCodecAvailable).
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

class PELA_UHDRCodec;             // pela_codec_libraries.h
struct PELA_CodecEnvironment_s;   // pela_codec_loader.h

// The ISO 21496-1 gain-map namespace as an APP2 segment carries it, its NUL included.
inline constexpr char   PELA_ISO_GAINMAP_NAMESPACE [] = "urn:iso:std:iso:ts:21496:-1";
inline constexpr size_t PELA_ISO_GAINMAP_NAMESPACE_BYTES = sizeof (PELA_ISO_GAINMAP_NAMESPACE);  // 28

// Overwrites, in place, the first byte of every ISO 21496-1 namespace that opens a
// well-formed APP2 segment (FF E2, length >= 30, inside the data) with 'x', so the library
// reads the file by its XMP gain-map metadata instead.  True when anything changed.
bool _HideISOGainMapMetadata (uint8_t* bytes, size_t size);

// Whether the bytes are an Ultra HDR JPEG the library decodes (directly, or once the ISO
// metadata is hidden in a copy).  The caller's bytes are never changed.
bool _IsUltraHDRImage (const void* bytes, int size);

// Decodes an Ultra HDR JPEG held in memory into one R16G16B16A16_FLOAT image of linear
// BT.709 (scRGB): the decoded plane times the gain map's hdr_capacity_max, through the
// matrix of the image's gamut.  E_NOTIMPL without the library; E_UNEXPECTED when no
// decoder can be made or nothing was decoded; E_FAIL when the final pixel pass fails.
// The decoder is released on every path.
HRESULT PELA_Image_LoadUltraHDR (DirectX::ScratchImage& result, const void* bytes, int size);

// The same through a codec object and environment of the caller's (the program's are
// PELA_UHDR_Library and PELA_Codecs_ProgramEnvironment).
bool    _IsUltraHDRImageWith        (PELA_UHDRCodec& uhdr, const PELA_CodecEnvironment_s& env, const void* bytes, int size);
HRESULT PELA_Image_LoadUltraHDRWith (PELA_UHDRCodec& uhdr, const PELA_CodecEnvironment_s& env, DirectX::ScratchImage& result,
                                     const void* bytes, int size);

// The matrix (rows give R', G', B' from R, G, B) from the primaries of the decoded image's
// gamut to BT.709's: Display P3 (1), BT.2100 (2), the identity for any other; each derived
// from the gamuts' chromaticities, so white stays white.
void _UltraHDRGamutMatrix (int cg, float out [9]);
