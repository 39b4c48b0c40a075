// pela_hdr_jpeg: the 8-bit PQ JPEG writer: the 8-bit PQ BT.2020 work image, the WIC
// encode, the splice of the PQ ICC profile segment after the leading APP0/APP1, and the
// write through "<path>.tmp".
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
// The same with the PQ profile (PELA_HDR_PQProfileICC).
bool PELA_JPEG_InsertICCProfile (std::vector<uint8_t>& jpeg);

// Writes source (scRGB float, or R10G10B10A2 holding PQ BT.2020) as an 8-bit JPEG of PQ
// BT.2020 samples carrying the PQ profile.  The work image's or WIC's HRESULT on their
// failures; E_FAIL (logged "Could not add the ICC profile to the HDR JPEG") when the
// profile cannot be spliced in; E_ACCESSDENIED when the file cannot be created, E_FAIL
// when it cannot be written (the old file then stays).
HRESULT PELA_HDR_SaveJPEGToDisk (const DirectX::Image& source, const wchar_t* path);

// The encode step of PELA_HDR_SaveJPEGToDisk (a seam: tests hand back damaged bytes).
struct PELA_HDR_JPEGEncoder_s
{
  HRESULT (*encode) (const DirectX::Image& work, DirectX::Blob& blob);
};
// Null restores the WIC encoder.
void PELA_HDR_SetJPEGEncoder (const PELA_HDR_JPEGEncoder_s* encoder);
