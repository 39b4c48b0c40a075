// Steam library facts (stand-ins until the Steam subsystem exists: they find nothing).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "utility/games/naro_gaming_collection.h"  // app_list_t

void     NARO_Steam_GetInstalledAppIDs      (app_list_t& list);
bool     NARO_Steam_PreloadUserLocalConfig  (uint32_t user, app_list_t& steam, std::set<std::string>& appTickets);
bool     NARO_Steam_PreloadUserSharedConfig (uint32_t user, app_list_t& steam);
void     NARO_Steam_SaveManifestCache       (void);
uint32_t NARO_Steam_GetCurrentUserID        (void);  // 0: no user known
bool     NARO_Steam_IsOverlayEnabled        (uint32_t app_id, uint32_t user_id);
extern bool NARO_StandIn_SteamOverlayEnabled;        // the answer of NARO_Steam_IsOverlayEnabled
