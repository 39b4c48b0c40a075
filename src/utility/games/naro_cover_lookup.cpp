// Cover lookup through the cover-metadata proxy (see naro_cover_lookup.h).
#include "utility/games/naro_cover_lookup.h"

#include "utility/ov_utility/naro_web.h"

#include <atomic>

namespace
{
  constexpr int kLookupFailed = 2;

  std::atomic<naro_igdb_query_fn>& _Query (void)
  {
    static std::atomic<naro_igdb_query_fn> query { nullptr };
    return query;
  }
}

int NARO_IGDB_LookupByName (const std::string&, naro_cover_request_s&) { return 1; }

int NARO_IGDB_LookupByStoreID (const std::string& id, int platform, naro_cover_request_s& request)
{
  if (id.empty () || request.target.empty ())
    return 1;
  request.query = std::to_string (platform) + "/" + NARO_Util_PercentEncode (id);
  return NARO_IGDB_QueryAndDownload (std::to_wstring (platform) + L"/" + NARO_Util_URLEncode (id), request.target, id);
}

void NARO_IGDB_SetQueryFunction (naro_igdb_query_fn query)
{
  _Query ().store (query);
}

int NARO_IGDB_QueryAndDownload (const std::wstring& key, const std::wstring& path, const std::string& name)
{
  if (const naro_igdb_query_fn query = _Query ().load ())
    return query (key, path, name);
  return kLookupFailed;
}
