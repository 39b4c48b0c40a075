// ov_image_filter: resampling, mip chains and alpha premultiplication over float4 rows.
//
// Resize with TEX_FILTER_BOX (also the default) is an area-weighted average: each
// destination pixel covers a rectangle of source pixels, edge pixels weighted by the
// fraction they cover, channels averaged straight (alpha is not premultiplied first), for
// enlarging as for reducing.  An exact half code rounds up.  TEX_FILTER_FORCE_WIC with
// TEX_FILTER_FANT (BOX's value) is WIC's Fant scaler and TEX_FILTER_TRIANGLE a tent
// filter (ov_image_scale.h); any other filter answers E_NOTIMPL.  Otherwise WIC is never
// used: TEX_FILTER_FORCE_NON_WIC is accepted and changes nothing.
//
// A mip level is max(1, w / 2) x max(1, h / 2) of the level above, made from it; the full
// chain ends at 1 x 1.
//
// Formats: those the row codecs read (ov_image_codecs.h); others answer E_NOTIMPL.
#pragma once

#include "utility/ov_image/ov_image_core.h"

namespace DirectX
{
  enum TEX_PMALPHA_FLAGS : uint32_t
  {
    TEX_PMALPHA_DEFAULT     = 0x0,
    TEX_PMALPHA_IGNORE_SRGB = 0x1,  // premultiply the stored sRGB values, not linear light
    TEX_PMALPHA_REVERSE     = 0x2,  // divide by alpha instead (colour 0 where alpha is 0)
  };

  HRESULT Resize (const Image& srcImage, size_t width, size_t height, TEX_FILTER_FLAGS filter, ScratchImage& image);

  // levels 0 makes the full chain; more levels than the chain has is E_INVALIDARG.
  HRESULT GenerateMipMaps (const Image& baseImage, TEX_FILTER_FLAGS filter, size_t levels, ScratchImage& mipChain,
                           bool allow1D = false);
  // Every item of an array (each srcImages [item * metadata.mipLevels] is its top level).
  HRESULT GenerateMipMaps (const Image* srcImages, size_t nimages, const TexMetadata& metadata,
                           TEX_FILTER_FLAGS filter, size_t levels, ScratchImage& mipChain);

  // Colour times alpha, rounded to nearest; with TEX_PMALPHA_REVERSE colour divided by
  // alpha (clamped to the format), 0 where alpha is 0.  Formats without alpha are copied.
  HRESULT PremultiplyAlpha (const Image& srcImage, TEX_PMALPHA_FLAGS flags, ScratchImage& image);
}
