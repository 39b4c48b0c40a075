// GOG store (stand-in until the scanner exists).
#pragma once

#include "utility/games/naro_gaming_collection.h"  // app_list_t

void NARO_GOG_GetInstalledAppIDs (app_list_t& list);  // appends nothing yet
