// Stand-ins of the decode steps still to come (see pela_decode_standins.h).
#include "pela_decode_standins.h"

#include "utility/ov_utility/naro_standin_report.h"
#include "utility/ov_utility/ov_text.h"

bool _LoadAnimatedImage (image_s& image, const std::function<bool ()>&)
{
  NARO_StandIn_Report ("_LoadAnimatedImage(" + image.file.path_utf8 + ")");
  return false;
}

void _StopAnimation (const std::shared_ptr<image_anim_s>&)
{
  NARO_StandIn_Report ("image_anim_s::Stop");
}
