// The tone mapper as it was written first: scalar, single-threaded, every transfer through
// the exact double/float pow forms of pela_hdr_math and the image layer's Convert.  Kept
// here, outside the product, as the yardstick the fast mapper is held to.
#pragma once

#include "output/pela_tonemap.h"

namespace pela_reference
{
  DirectX::XMVECTOR TonemapPixel (const DirectX::XMVECTOR& rgba, int method, const PELA_HDR_ToneCurve& curve,
                                  const PELA_HDR_AutoToneParams& autoTone);
  DirectX::XMVECTOR TonemapDefaultPixel (const DirectX::XMVECTOR& rgba, float peakPQ);
  HRESULT TonemapToSDR (const DirectX::Image& source, DirectX::ScratchImage& result, float maxLuminanceNits,
                        float sdrWhiteNits, const PELA_ToneMapSettings& settings);
}
