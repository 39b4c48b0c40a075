// Cover lookup through the cover-metadata proxy.
//
// Until the artwork service lands, NARO_IGDB_QueryAndDownload saves nothing and answers 2
// ("the lookup failed; try again later"), so no caller records a miss for a cover that was
// never looked up.  A test puts its own answer in place.  NARO_IGDB_LookupByName prepares
// no request and answers 1 (nothing to look up).
#pragma once

#include <string>

struct naro_cover_request_s
{
  std::string  query;   // first text: empty means nothing to look up
  std::wstring target;
};
int NARO_IGDB_LookupByName (const std::string& name, naro_cover_request_s& request);
// A store's product id on one of the proxy's platforms (key "<platform>/<encoded id>"):
// the query's answer into request.target; 1 without an id or a target.
int NARO_IGDB_LookupByStoreID (const std::string& id, int platform, naro_cover_request_s& request);

// key: a query path ("search/" + encoded title, or a platform word, "/" and an encoded
// id); path: the cover file to write; name: the expected name.  0 a cover was saved, 1 no
// usable cover (or the same lookup missed before), 2 the lookup failed or is waiting out
// its retry time.
int NARO_IGDB_QueryAndDownload (const std::wstring& key, const std::wstring& path, const std::string& name);

using naro_igdb_query_fn = int (*) (const std::wstring& key, const std::wstring& path, const std::string& name);
void NARO_IGDB_SetQueryFunction (naro_igdb_query_fn query);  // null: the built-in answer
