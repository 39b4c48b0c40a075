// The cover-metadata proxies (see naro_cover_proxy.h).
#include "utility/games/naro_cover_proxy.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <utility>

#include "stores/store_origin.h"
#include "utility/games/naro_app_record.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_build_config.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  constexpr uint32_t kRetryWaitMs = 60000;

  struct hosts_s
  {
    std::mutex   lock;
    bool         read = false;
    std::wstring igdb, pcgw, image;
    // Whether each proxy (IGDB, PCGW) has logged that it has no host: once per reading.
    bool         told [2] = { false, false };
  };
  hosts_s& _Hosts (void)
  {
    static hosts_s hosts;
    return hosts;
  }
  // Returns at once when read is set. It takes the lock itself, and std::mutex is not recursive,
  // so callers must call it before they take h.lock, as _BaseUrl does.
  void _ReadHosts (void)
  {
    hosts_s& h = _Hosts ();
    std::lock_guard<std::mutex> guard (h.lock);
    if (h.read)
      return;
    h.read  = true;
    h.told [0] = h.told [1] = false;
    h.igdb  = NARO_Store_ConfiguredOrigin (L"IGDB Cover Proxy Host", NARO_IGDBCoverProxyOrigin, "Artwork");
    h.pcgw  = NARO_Store_ConfiguredOrigin (L"PCGW Cover Proxy Host", NARO_PCGWCoverProxyOrigin, "Artwork");
    h.image = NARO_Store_ConfiguredOrigin (L"IGDB Image Host", NARO_IGDBImageOrigin, "Artwork");
  }
  // The proxy's base address; empty when no host is configured, which the first ask
  // after reading the hosts reports.
  std::wstring _BaseUrl (const cover_proxy_s& proxy)
  {
    _ReadHosts ();
    hosts_s& h = _Hosts ();
    std::lock_guard<std::mutex> guard (h.lock);
    // The proxy is recognised by its address, which works because NARO_CoverProxy_IGDB hands out
    // one static object. A record other than that one gets the PCGW origin.
    const bool          igdb   = &proxy == &NARO_CoverProxy_IGDB ();
    const std::wstring& origin = igdb ? h.igdb : h.pcgw;
    if (! origin.empty ())
      return origin + L"/v1/";
    // exchange sets the flag and gives its old value in one step, under the lock, so when several
    // threads ask, the first one logs and the rest stay quiet.
    if (! std::exchange (h.told [igdb ? 0 : 1], true))
      LOG_WARNING << "The " << proxy.name << " cover proxy is not configured.";
    return std::wstring ();
  }

  bool _Remembered (cover_proxy_s& proxy, const std::wstring& key)
  {
    std::lock_guard<std::mutex> guard (proxy.mutex);
    return proxy.noCover.count (key) != 0;
  }

  uint32_t _Now (void)
  {
    return NARO_FrameClock32 ();
  }
}

cover_proxy_s& NARO_CoverProxy_IGDB (void)
{
  // The initialisers follow the field order baseUrl, name, mutex, noCover, lastFailure. The mutex
  // makes the record impossible to copy, hence the reference.
  static cover_proxy_s proxy { { }, "IGDB", { }, { }, { 0 } };
  return proxy;
}

cover_proxy_s& NARO_CoverProxy_PCGW (void)
{
  static cover_proxy_s proxy { { }, "PCGW", { }, { }, { 0 } };
  return proxy;
}

std::wstring NARO_CoverProxy_IGDBImageOrigin (void)
{
  _ReadHosts ();
  hosts_s& h = _Hosts ();
  std::lock_guard<std::mutex> guard (h.lock);
  return h.image;
}

// Only marks the values as stale: the next _ReadHosts fetches them and resets the told flags.
// Remembered paths and a running retry wait stay as they are.
void NARO_CoverProxy_ReloadHosts (void)
{
  hosts_s& h = _Hosts ();
  std::lock_guard<std::mutex> guard (h.lock);
  h.read = false;
}

int NARO_CoverProxy_RememberLookup (cover_proxy_s& proxy, const std::wstring& key)
{
  std::lock_guard<std::mutex> guard (proxy.mutex);
  proxy.noCover.insert (key);
  return 1;
}

int NARO_CoverProxy_Lookup (cover_proxy_s& proxy, const std::wstring& path, nlohmann::json& out)
{
  // Checked before the wait, so a path known to have no cover answers 1 even while the proxy is
  // being left alone.
  if (_Remembered (proxy, path))
    return 1;
  const uint32_t failed = proxy.lastFailure.load ();
  // Unsigned subtraction stays right when the 32-bit clock wraps: with failed 4294967000 and a
  // clock of 1000 the difference is 1296 ms, so the wait still holds.
  if (failed != 0 && _Now () - failed < kRetryWaitMs)
    return 2;

  const std::string narrowPath = OV_WideToUTF8 (path);
  // Many cover threads look up at once: the shared field is written only under the lock,
  // and this request uses its own copy.
  const std::wstring base = _BaseUrl (proxy);
  {
    std::lock_guard<std::mutex> guard (proxy.mutex);
    proxy.baseUrl = base;
  }
  // This exit leaves lastFailure alone, so a host configured later can be asked without a wait.
  if (base.empty ())
    return 2;
  std::string body;
  DWORD       status = 0;
  const bool  ok = NARO_Util_GetWebResource (base + path, std::wstring_view (), L"GET", L"", "", L"", &body, &status, NARO_WEB_CAP_ANSWER);
  // An empty body is judged below by its status: with 200 it is neither 400 nor 404 and ends as a
  // failure with a wait.
  if (ok && ! body.empty ())
  {
    // The proxy answered, so the wait ends for its other paths too, even if the answer turns out
    // unusable.
    proxy.lastFailure.store (0);
    out = nlohmann::json::parse (body, nullptr, false);  // a bad body is a discarded value
    if (out.is_object ())
    {
      const auto cover = out.find ("cover");
      if (cover != out.end () && cover->is_object ())
        return 0;
    }
    LOG_WARNING << "Unexpected response from the " << proxy.name << " proxy for " << narrowPath;
    return NARO_CoverProxy_RememberLookup (proxy, path);
  }
  // These statuses are an answer about the path rather than a failure of the proxy, so the path is
  // remembered and no wait starts.
  if (status == 400 || status == 404)
  {
    LOG_VERBOSE << "No " << proxy.name << " cover found for " << narrowPath;
    return NARO_CoverProxy_RememberLookup (proxy, path);
  }
  LOG_WARNING << proxy.name << " cover lookup failed (HTTP status " << status << ") for " << narrowPath << "; retrying in "
              << (kRetryWaitMs / 1000) << " seconds at the earliest.";
  const uint32_t now = _Now ();
  // Zero in lastFailure means no failure, so a clock reading of exactly 0 is stored as 1.
  proxy.lastFailure.store (now != 0 ? now : 1);
  return 2;
}

int NARO_CoverProxy_DownloadImage (cover_proxy_s& proxy, const std::wstring& key, const std::wstring& address,
                                   const std::wstring& target)
{
  std::error_code ignored;
  std::filesystem::create_directories (std::filesystem::path (target).parent_path (), ignored);
  DWORD status = 0;
  if (NARO_Util_GetWebResource (address, target, L"GET", L"", "", L"", nullptr, &status, NARO_WEB_CAP_IMAGE))
    return 0;
  LOG_WARNING << "Failed to download the " << proxy.name << " cover " << OV_WideToUTF8 (address) << " (HTTP status " << status << ")";
  if (status == 404)
    return NARO_CoverProxy_RememberLookup (proxy, key);
  return 2;
}

// noCover holds wide keys, so converting here makes a UTF-8 path and its wide form share one
// entry.
int NARO_CoverProxy_Lookup (cover_proxy_s& proxy, const std::string& path, nlohmann::json& out)
{
  return NARO_CoverProxy_Lookup (proxy, OV_UTF8ToWide (path), out);
}

int NARO_CoverProxy_RememberLookup (cover_proxy_s& proxy, const std::string& key)
{
  return NARO_CoverProxy_RememberLookup (proxy, OV_UTF8ToWide (key));
}

int NARO_CoverProxy_DownloadImage (cover_proxy_s& proxy, const std::string& key, const std::string& address,
                                   const std::wstring& target)
{
  return NARO_CoverProxy_DownloadImage (proxy, OV_UTF8ToWide (key), OV_UTF8ToWide (address), target);
}

std::wstring NARO_CoverProxy_PlatformKey (int number)
{
  switch (number)
  {
    case 1:  return L"steam";
    case 5:  return L"gog";
    case 11: return L"microsoft";
    case 26: return L"epic";
    case 30: return L"itch";
    case 31: return L"xbox";
    default: return std::to_wstring (number);
  }
}

std::string NARO_Json_GetString (const nlohmann::json& value, const char* key)
{
  if (! value.is_object ())
    return std::string ();
  const auto it = value.find (key);
  // The type is tested first because get<std::string> throws on a value of another type.
  return it != value.end () && it->is_string () ? it->get<std::string> () : std::string ();
}
