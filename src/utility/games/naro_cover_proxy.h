// The cover-metadata proxies of the library artwork: one record per proxy ("IGDB" and
// "PCGW"), each with the requests known to have no cover and the start of its retry wait.
//
//   NARO_CoverProxy_Lookup (proxy, path, out) ... 0 the proxy answered a JSON object with a
//       "cover" object (handed back); 1 no cover (HTTP 400 or 404, an answer without a
//       cover, or the path was found empty before in this run: remembered); 2 any other
//       failure, and during the 60 s after one, when no request is sent
//   NARO_CoverProxy_RememberLookup (proxy, key) -> 1: the key counts as having no cover
//   NARO_CoverProxy_DownloadImage (proxy, key, address, target) -> 0 written, 1 HTTP 404
//       (remembered), 2 any other failure (the retry wait is not started)
//
// Each proxy's address is a machine value ("IGDB Cover Proxy Host", "PCGW Cover Proxy
// Host", and "IGDB Image Host" for the image service) over a build-time default that is
// empty unless the build names one; the path below it is "/v1/".  A proxy without an
// address answers 2 without a request, and says "The IGDB cover proxy is not configured."
// (or PCGW) once.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

struct cover_proxy_s
{
  std::wstring           baseUrl;        // "<origin>/v1/"; empty: not configured
  std::string            name;           // "IGDB" or "PCGW", for the log
  std::mutex             mutex;          // guards noCover, never held during a request
  std::set<std::wstring> noCover;        // request paths and download keys without a cover
  std::atomic<uint32_t>  lastFailure { 0 };  // ms clock of the last failed request; 0 none
};
using naro_cover_proxy_s = cover_proxy_s;

cover_proxy_s& NARO_CoverProxy_IGDB (void);
cover_proxy_s& NARO_CoverProxy_PCGW (void);
// The IGDB image service's origin ("scheme://host[:port]"); empty: not configured.
std::wstring   NARO_CoverProxy_IGDBImageOrigin (void);
// Reads the hosts again (after a configuration change); a proxy still without one says so
// again.
void           NARO_CoverProxy_ReloadHosts (void);

int  NARO_CoverProxy_Lookup         (cover_proxy_s& proxy, const std::wstring& path, nlohmann::json& out);
int  NARO_CoverProxy_RememberLookup (cover_proxy_s& proxy, const std::wstring& key);
int  NARO_CoverProxy_DownloadImage  (cover_proxy_s& proxy, const std::wstring& key, const std::wstring& address,
                                     const std::wstring& target);
// The same with UTF-8 paths and keys.
int  NARO_CoverProxy_Lookup         (cover_proxy_s& proxy, const std::string& path, nlohmann::json& out);
int  NARO_CoverProxy_RememberLookup (cover_proxy_s& proxy, const std::string& key);
int  NARO_CoverProxy_DownloadImage  (cover_proxy_s& proxy, const std::string& key, const std::string& address,
                                     const std::wstring& target);

// The proxy's name of a store: 1 "steam", 5 "gog", 11 "microsoft", 26 "epic", 30 "itch",
// 31 "xbox", any other its number in decimal.
std::wstring NARO_CoverProxy_PlatformKey (int number);
// The string held by the object's key; empty when the value is no object, lacks the key
// or holds another type there.
std::string  NARO_Json_GetString (const nlohmann::json& value, const char* key);
