// The HDR PNG writer's pixel work as it was written first: scalar, single-threaded, the PQ
// curve through the exact pow forms.  Kept here, outside the product, as the yardstick the
// fast conversion and light measurement are held to.
#pragma once

#include "output/pela_hdr_png.h"

namespace pela_reference
{
  HRESULT ConvertImageToPNG (const DirectX::Image& source, DirectX::ScratchImage& png, int configured_depth);
  OV_PNG_HDR_cLLi_Payload CalculateContentLightInfo (const DirectX::Image& source);
}
