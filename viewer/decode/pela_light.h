// pela_light: light statistics of a decoded scRGB image (1.0 = 80 nits): the largest
// channel, the luminance range, average and 99.94th percentile, the narrowest of the
// nested gamuts each pixel fits, and the HDR rating the Auto Tone mapper uses.
//
// Pure pixel maths over an image the row codecs read; runs on the decoding thread.
#pragma once

#include "pela_image.h"

#include "utility/ov_image/ov_image_core.h"

// The luminance row of the BT.709-to-XYZ matrix this measurement uses.
inline constexpr float PELA_LIGHT_Y_R = 0.212639f;
inline constexpr float PELA_LIGHT_Y_G = 0.715169f;
inline constexpr float PELA_LIGHT_Y_B = 0.072192f;
// Below this luminance a pixel counts as BT.709 whatever its components.
inline constexpr float PELA_LIGHT_BLACK_Y = 0.0005f;
// The starting minimum of the luminance range (a value above any finite pixel's).
inline constexpr float PELA_LIGHT_INITIAL_MIN_Y = 5240320.0f;
inline constexpr double PELA_LIGHT_PERCENTILE = 99.94;

// Fills light of the record from the image (the counters are added to, not cleared).
// The HDR rating is measured only for an is_hdr record.  False for an empty image or one
// whose rows cannot be read; the record is then left as it was.
bool _MeasureLight (const DirectX::Image& image, image_s& record);
