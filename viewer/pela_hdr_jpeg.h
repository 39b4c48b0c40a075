// pela_hdr_jpeg: the pixel and byte work of the 8-bit PQ JPEG writer: the 8-bit PQ BT.2020
// work image and the splice of the ICC profile segment after the leading APP0/APP1.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <cstdint>
#include <vector>

// Fills work with one R8G8B8A8_UNORM image of the source's size: R10G10B10A2 sources keep
// their PQ codes, float sources are PQ-encoded as BT.2020; each channel x 255 rounded half
// to even, alpha always 255.
HRESULT PELA_HDR_BuildPQJPEGImage (const DirectX::Image& source, DirectX::ScratchImage& work);

// Inserts one APP2 ICC_PROFILE segment (sequence 1 of 1) holding profile after the leading
// APP0/APP1 segments, or right after SOI.  False (jpeg unchanged) when the file does not
// start with SOI, a leading APP0/APP1 length is below 2 or runs past the data, or the
// profile does not fit one segment.
bool PELA_JPEG_InsertICCProfile (std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& profile);
