#include "steam_library.h"

void NARO_Steam_GetInstalledAppIDs      (app_list_t&) { }
bool NARO_Steam_PreloadUserLocalConfig  (uint32_t, app_list_t&, std::set<std::string>&) { return false; }
bool NARO_Steam_PreloadUserSharedConfig (uint32_t, app_list_t&) { return false; }
void NARO_Steam_SaveManifestCache       (void) { }

bool NARO_StandIn_SteamOverlayEnabled = true;

uint32_t NARO_Steam_GetCurrentUserID (void) { return 0; }
bool     NARO_Steam_IsOverlayEnabled (uint32_t, uint32_t) { return NARO_StandIn_SteamOverlayEnabled; }
