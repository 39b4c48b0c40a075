// Images the viewer PELA keeps as library entries (stand-in until the scanner exists).
#pragma once

#include "utility/games/naro_gaming_collection.h"  // app_list_t

void NARO_PELA_GetInstalledAppIDs (app_list_t& list);  // appends nothing yet
bool NARO_PELA_PollInstallChanges (void);              // false: no change seen
