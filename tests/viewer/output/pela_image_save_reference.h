// The SDR saver's first mapping (see pela_image_save_reference.cpp).
#pragma once

#include "output/pela_tonemap.h"

#include "utility/ov_image/ov_image.h"

namespace pela_reference
{
  HRESULT TonemapForSDRSave (const DirectX::Image& source, DirectX::ScratchImage& result, DXGI_FORMAT format,
                             const PELA_ToneMapSettings& settings);
}
