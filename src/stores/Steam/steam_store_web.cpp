// Steam's web endpoints and their configured hosts.
#include "stores/Steam/steam_store_web.h"

#include "stores/store_origin.h"
#include "stores/store_util.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <mutex>

namespace
{
  struct host_s { const wchar_t* value; const wchar_t* builtIn; };
  // Indexed by naro_steam_host_e, so the rows must stay in the enum's order. A row added or moved
  // in one place only would give a builder another service's origin.
  constexpr host_s kHosts [NARO_SteamHost_Count] = {
    { L"Steam Web API Host",   L"https://api.steampowered.com" },
    { L"Steam Store Host",     L"https://store.steampowered.com" },
    { L"Steam CDN Host",       L"https://shared.akamai.steamstatic.com" },
    { L"Steam Community Host", L"https://steamcommunity.com" },
    { L"SteamDB Host",         L"https://steamdb.info" },
  };

  // The resolved origins and the flag that says whether they are current. Read and write both only
  // while holding the lock.
  struct hosts_s
  {
    std::mutex   lock;
    bool         read = false;
    std::wstring origin [NARO_SteamHost_Count];
  };
  // A function-local static is built on first use, so a call made during another file's static
  // initialisation still finds a constructed mutex.
  hosts_s& _Hosts (void)
  {
    static hosts_s hosts;
    return hosts;
  }

  // Request members written out as false, after the two asset members that are true.
  const char* const kExcluded [] = {
    "include_release", "include_platforms", "include_all_purchase_options", "include_screenshots", "include_trailers",
    "include_ratings", "include_reviews", "include_basic_info", "include_supported_languages",
    "include_full_description", "include_included_items", "include_links",
  };
}

// The first call resolves the whole table under the lock, and later calls only copy a string. The
// result is a copy, so a reload can't change it in the caller's hands. The host must be a real
// entry, since NARO_SteamHost_Count would index past the array.
std::wstring NARO_Steam_GetHost (naro_steam_host_e host)
{
  hosts_s& h = _Hosts ();
  std::lock_guard<std::mutex> lock (h.lock);
  if (! h.read)
  {
    h.read = true;
    for (int i = 0; i < NARO_SteamHost_Count; ++i)
      h.origin [i] = NARO_Store_ConfiguredOrigin (kHosts [i].value, kHosts [i].builtIn, "Steam");
  }
  return h.origin [host];
}

void NARO_Steam_ReloadHosts (void)
{
  hosts_s& h = _Hosts ();
  std::lock_guard<std::mutex> lock (h.lock);
  // Only drops the flag. The old origins stay in place until the next NARO_Steam_GetHost
  // overwrites them.
  h.read = false;
}

std::string NARO_Steam_MakeGetItemsDocument (const std::vector<uint32_t>& app_ids, const char* country)
{
  // For the ids 10 and 20 this gives {"ids":[{"appid":10},{"appid":20}], and for an empty batch
  // {"ids":[].
  std::string doc = "{\"ids\":[";
  for (size_t i = 0; i < app_ids.size (); ++i)
    doc += (i ? ",{\"appid\":" : "{\"appid\":") + std::to_string (app_ids [i]) + "}";
  doc += "],\"context\":{\"language\":\"english\",\"country_code\":\"";
  // Copied into the JSON string as it stands, so the country must be a non-null code with no
  // quotes or backslashes.
  doc += country;
  doc += "\"},\"data_request\":{\"include_assets\":true,\"include_assets_without_overrides\":true";
  for (const char* name : kExcluded)
    doc += std::string (",\"") + name + "\":false";
  doc += "}}";
  return doc;
}

std::wstring NARO_Steam_MakeGetItemsURL (const std::vector<uint32_t>& app_ids, const char* country)
{
  // The JSON travels as one query value, so its quotes, braces and commas have to be
  // percent-encoded.
  return NARO_Steam_GetHost (NARO_SteamHost_WebAPI) + L"/IStoreBrowseService/GetItems/v1/?input_json=" +
         NARO_Util_URLEncode (NARO_Steam_MakeGetItemsDocument (app_ids, country));
}

std::wstring NARO_Steam_MakeAppDetailsURL (uint32_t app_id)
{
  return NARO_Steam_GetHost (NARO_SteamHost_Store) + L"/api/appdetails/?appids=" + std::to_wstring (app_id);
}

std::wstring NARO_Steam_MakeCurrentPlayersURL (uint32_t app_id)
{
  return NARO_Steam_GetHost (NARO_SteamHost_WebAPI) + L"/ISteamUserStats/GetNumberOfCurrentPlayers/v1/?appid=" +
         std::to_wstring (app_id);
}

// The path is appended without encoding and must have no leading slash, because the prefix already
// ends in one.
std::wstring NARO_Steam_MakeStoreAssetURL (const std::string& path)
{
  return NARO_Steam_GetHost (NARO_SteamHost_CDN) + L"/store_item_assets/" + OV_UTF8ToWide (path);
}

std::wstring NARO_Steam_MakeDefaultCoverURL (uint32_t app_id)
{
  return NARO_Steam_MakeStoreAssetURL ("steam/apps/" + std::to_string (app_id) + "/library_600x900_2x.jpg");
}

std::wstring NARO_Steam_MakeCommunityURL (uint32_t app_id)
{
  return NARO_Steam_GetHost (NARO_SteamHost_Community) + L"/app/" + std::to_wstring (app_id);
}

std::wstring NARO_Steam_MakeSteamDBURL (uint32_t app_id)
{
  return NARO_Steam_GetHost (NARO_SteamHost_SteamDB) + L"/app/" + std::to_wstring (app_id);
}
