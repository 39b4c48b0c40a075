// pela_png_encode: the 16-bit PNG encoder of the HDR saver.
//
// A plain PNG (signature, IHDR, IDAT chunks, IEND; nothing else) of an R16G16B16A16_UNORM
// image, colour type 2 (RGB, alpha dropped) or 6 (RGBA), 16 bits per sample.  Each row
// takes the filter whose output has the least sum of absolute byte values (the usual
// adaptive choice).  The rows are compressed in bands on the system thread pool: each band
// is an independent deflate run ended on a byte boundary (an empty stored block), the last
// one closes the stream, and the pieces are joined into the one zlib stream PNG requires,
// with the Adler-32 of the whole combined from the bands'.  Band k's data is the k-th IDAT
// chunk (the first also holds the zlib header); the Adler-32 is the last IDAT.  Bands are
// fixed by the image's size (DirectX::ImageBandCount), so the bytes are the same on any
// number of threads.
//
// Index:
//   PELA_PNG_ENCODE_LEVEL ...... the zlib level of the image data
//   PELA_PNG_Encode16 .......... image -> PNG bytes
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <cstdint>
#include <vector>

// zlib's default level, the one the system's PNG encoder uses.
inline constexpr int PELA_PNG_ENCODE_LEVEL = 6;

// image: R16G16B16A16_UNORM.  alpha: write colour type 6 with the alpha samples, else 2.
// False (png untouched) for another format, an empty or inconsistent image, a zlib
// failure or no memory.
bool PELA_PNG_Encode16 (const DirectX::Image& image, bool alpha, std::vector<uint8_t>& png);
