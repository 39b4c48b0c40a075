// Xbox (desktop packages) store (stand-in until the scanner exists).
#pragma once

#include <string>

#include "utility/games/naro_gaming_collection.h"  // app_list_t

void         NARO_Xbox_GetInstalledAppIDs (app_list_t& list);  // appends nothing yet
// The command that runs command inside the app's desktop package (a fixed form for now).
std::wstring NARO_Xbox_BuildPackageCommand (int appIndex, const std::string& packageFamilyName, const std::string& command);
