// Steam's web endpoints: the store-browse item data, the store's app details and the
// current-player count, and the asset CDN the covers come from.
//
// Every host is configuration: the built-in https origins below, each overridden by a
// machine-wide value of HKLM "SOFTWARE\Halvern\Orvane" ("scheme://host[:port]"; http only
// for loopback hosts).  The builders have no side effects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum naro_steam_host_e
{
  NARO_SteamHost_WebAPI = 0,   // "Steam Web API Host"
  NARO_SteamHost_Store,        // "Steam Store Host"
  NARO_SteamHost_CDN,          // "Steam CDN Host"
  NARO_SteamHost_Community,    // "Steam Community Host"
  NARO_SteamHost_SteamDB,      // "SteamDB Host"
  NARO_SteamHost_Count,
};

// The origin in effect (read once; a configured value that is not allowed is logged and
// the built-in one used).
std::wstring NARO_Steam_GetHost (naro_steam_host_e host);
// Reads the configuration again (tests change it).
void         NARO_Steam_ReloadHosts (void);

// The GetItems request document of a batch (compact JSON, members in a fixed order).
std::string  NARO_Steam_MakeGetItemsDocument    (const std::vector<uint32_t>& app_ids, const char* country);
std::wstring NARO_Steam_MakeGetItemsURL         (const std::vector<uint32_t>& app_ids, const char* country);
std::wstring NARO_Steam_MakeAppDetailsURL       (uint32_t app_id);
std::wstring NARO_Steam_MakeCurrentPlayersURL   (uint32_t app_id);
// "<cdn>/store_item_assets/<path>".
std::wstring NARO_Steam_MakeStoreAssetURL       (const std::string& path);
// The usual CDN path of a game's tall cover.
std::wstring NARO_Steam_MakeDefaultCoverURL     (uint32_t app_id);
std::wstring NARO_Steam_MakeCommunityURL        (uint32_t app_id);
std::wstring NARO_Steam_MakeSteamDBURL          (uint32_t app_id);
