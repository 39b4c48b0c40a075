// Cover lookup through the cover-metadata proxy (see naro_cover_lookup.h).
#include "utility/games/naro_cover_lookup.h"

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
