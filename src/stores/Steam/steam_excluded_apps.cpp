// The table of Steam app ids that are no games (see steam_excluded_apps.h).
#include "stores/Steam/steam_excluded_apps.h"

#include <algorithm>
#include <array>

namespace
{
  constexpr uint32_t kExcluded [] = {
#include "stores/Steam/steam_excluded_apps.inc"
  };
  static_assert (std::is_sorted (std::begin (kExcluded), std::end (kExcluded)),
                 "steam_excluded_apps.inc must stay in ascending order");
}

bool NARO_Steam_IsExcludedAppID (uint32_t app_id)
{
  return std::binary_search (std::begin (kExcluded), std::end (kExcluded), app_id);
}
