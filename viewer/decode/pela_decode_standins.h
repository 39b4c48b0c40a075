// pela_decode_standins: the decode steps whose subsystems have not landed yet (animation).  Each one reports its call through NARO_StandIn_Report and does
// nothing: the dispatcher then goes on as it does when the real step fails.
#pragma once

#include "pela_image.h"

#include "utility/ov_image/ov_image_core.h"

#include <cstddef>
#include <cstdint>
#include <string>

bool _LoadAnimatedImage (image_s& image, const std::function<bool ()>& keep_going);

// The last holder of an animation let it go: stop its stream and queue its frames.
void _StopAnimation (const std::shared_ptr<image_anim_s>& anim);
