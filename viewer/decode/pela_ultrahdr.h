// pela_ultrahdr: JPEG files with a gain map (Ultra HDR), decoded through libultrahdr when
// that library is available (pela_codec_libraries.h: isUHDRCodecAvailable).
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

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
// BT.709 (scRGB).  E_NOTIMPL without the library; E_UNEXPECTED when no decoder can be made
// or nothing was decoded; E_FAIL when the final pixel pass fails.
HRESULT PELA_Image_LoadUltraHDR (DirectX::ScratchImage& result, const void* bytes, int size);
