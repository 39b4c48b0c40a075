// ov_image_load: reading an image file into 8-bit RGBA pixels for the launcher's artwork.
//
// WebP files go through libwebp (the first frame of an animation), BMP and PSD through
// stb_image, everything else through the Windows Imaging Component.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>

// The largest WebP file the WebP step reads; a bigger one goes on to the other decoders.
inline constexpr uint64_t OV_IMAGE_WEBP_MAX_BYTES = 268435456ull;

// A still image file as one 2-D image of one level: libwebp (a "RIFF....WEBP" file of at
// most OV_IMAGE_WEBP_MAX_BYTES), then stb_image, each giving R8G8B8A8_UNORM, then WIC with
// the nearest format (R8_UNORM for a grey file; see ov_image_wic.h).  True on success;
// false with image empty.  The file is read only through the layer's checked reader.
bool FastTextureLoading (const wchar_t* path, DirectX::TexMetadata& metadata, DirectX::ScratchImage& image);

// The animation sniffer reads at most this many PNG chunk headers, and GIFs up to this size.
inline constexpr int      OV_IMAGE_ANIM_PROBE_MAX_CHUNKS    = 1024;
inline constexpr uint64_t OV_IMAGE_ANIM_PROBE_GIF_MAX_BYTES = 64ull * 1024 * 1024;

// An animated image, read only as far as the answer needs:
// - a PNG whose acTL (at least 8 bytes, within the first OV_IMAGE_ANIM_PROBE_MAX_CHUNKS
//   chunk headers and before any IDAT or IEND) declares 2 frames or more;
// - a WebP whose VP8X header sets the animation flag;
// - a GIF of at most OV_IMAGE_ANIM_PROBE_GIF_MAX_BYTES holding 2 images or more, with a
//   screen size that is not 0 on either side.
// False for anything else and for unreadable files.
bool _IsAnimatedImageFile (const wchar_t* path);
// The same rules over a whole file's bytes in memory.
bool _IsAnimatedImageData (const uint8_t* data, size_t size);
