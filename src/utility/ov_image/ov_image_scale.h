// ov_image_scale: the two scaling filters Resize offers beside its box filter: WIC's Fant
// scaler (TEX_FILTER_FORCE_WIC | TEX_FILTER_FANT) and a CPU triangle filter
// (TEX_FILTER_TRIANGLE), both for one 2-D image into a new one of the asked size.
#pragma once

#include "utility/ov_image/ov_image_core.h"

// WIC's Fant interpolation; formats with a WIC twin only (8-bit RGBA/BGRA/BGRX, 16-bit
// RGBA, half and float RGBA), E_NOTIMPL otherwise.  Needs COM on the calling thread.
HRESULT OV_Image_ResizeFant (const DirectX::Image& src, size_t width, size_t height, DirectX::ScratchImage& out);
// A separable tent filter whose support widens with the reduction (so every source pixel
// counts when shrinking); any format the row codecs read and write.
HRESULT OV_Image_ResizeTriangle (const DirectX::Image& src, size_t width, size_t height, DirectX::ScratchImage& out);
