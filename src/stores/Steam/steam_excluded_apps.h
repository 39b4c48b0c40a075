// The Steam app ids that the library never lists.
#pragma once

#include <cstdint>

// True for an app id of the table in steam_excluded_apps.inc (a sorted table, searched
// by halving).
bool NARO_Steam_IsExcludedAppID (uint32_t app_id);
