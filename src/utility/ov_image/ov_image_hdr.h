// ov_image_hdr: Radiance RGBE (.hdr) writing and reading.
//
// The file: "#?RADIANCE", "FORMAT=32-bit_rle_rgbe", a blank line, "-Y <height> +X <width>",
// then top-to-bottom scanlines of RGBE pixels.  Widths 8 to 32767 use the run-length
// scanlines every Radiance reader knows (a 2, 2, width marker, then each of the four
// channels as runs and literals); other widths are written flat.  Each pixel's largest
// channel sets the shared exponent (frexp), the three mantissas are rounded to nearest;
// negative and NaN channels count as 0, infinity as the largest float; alpha is dropped.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <cstdint>
#include <vector>

namespace DirectX
{
  // Any format the row codecs read.  E_INVALIDARG for an empty image, E_NOTIMPL for an
  // unsupported format.
  HRESULT SaveToHDRMemory (const Image& image, Blob& blob);
  // As SaveToHDRMemory, written through "<szFile>.tmp".
  HRESULT SaveToHDRFile (const Image& image, const wchar_t* szFile);

  // Reads a Radiance file ("#?RADIANCE" or "#?RGBE", FORMAT=32-bit_rle_rgbe or none, a
  // "-Y <height> +X <width>" line) into one R32G32B32A32_FLOAT image, alpha 1.  Scanlines
  // are flat or run-length coded; every run and literal is checked against its line and
  // the buffer, and a size the bytes could not hold even fully compressed is refused
  // before anything is allocated.  E_FAIL for a malformed or truncated file, E_NOTIMPL
  // for another orientation or the XYZE format, E_OUTOFMEMORY; a side over
  // OV_IMAGE_MAX_DIMENSION gives HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE) before the
  // bytes are looked at, with the claimed width and height in metadata (when given).
  HRESULT LoadFromHDRMemory (const void* pSource, size_t size, TexMetadata* metadata, ScratchImage& image);
}

// One linear RGB triple as RGBE bytes (the rule above).
void OV_Image_EncodeRGBE (float r, float g, float b, uint8_t out [4]);
