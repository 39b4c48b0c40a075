// ov_image_load: reading an image file into 8-bit RGBA pixels for the launcher's artwork.
//
// WebP files go through libwebp (the first frame of an animation), BMP and PSD through
// stb_image, everything else through the Windows Imaging Component.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>

// The file's first frame as one image: R8G8B8A8_UNORM from libwebp and stb_image, the
// nearest format from WIC (R8_UNORM for a grey file; see ov_image_wic.h).  S_OK, or a
// failure with image empty.
HRESULT FastTextureLoading (const wchar_t* path, DirectX::ScratchImage& image, DirectX::TexMetadata* metadata);

// An animated image: a PNG with an "acTL" chunk before its first "IDAT", or a WebP whose
// VP8X header sets the animation flag.  False for anything else and for unreadable files.
bool _IsAnimatedImageFile (const wchar_t* path);
// The same test of a file's leading bytes.
bool _IsAnimatedImageData (const uint8_t* data, size_t size);
