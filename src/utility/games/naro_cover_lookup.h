// Cover lookup through the cover-metadata proxy's IGDB instance (naro_cover_proxy.h).
//
//   NARO_IGDB_LookupByStoreID (id, platform, request) .. "<platform key>/<encoded id>";
//       fuzzy answers are refused
//   NARO_IGDB_LookupByName (name, request) ............ "search/<encoded name>"; a fuzzy
//       answer counts when its name normalises to the same text
//   NARO_IGDB_QueryAndDownload (path, target, name) ... the lookup, the checks of the
//       answer, and the image downloaded into target
// Each answers 0 a cover was saved, 1 no usable cover (remembered for the run), 2 the
// lookup failed or waits out the proxy's retry time.  Lookups into one target file run one
// at a time: one that waited for another finds the cover saved by it (0) and asks nothing.
#pragma once

#include <string>

struct naro_cover_request_s
{
  std::string  query;   // the request path sent, UTF-8 (empty: nothing looked up)
  std::wstring target;
};
int NARO_IGDB_LookupByName    (const std::string& name, naro_cover_request_s& request);
int NARO_IGDB_LookupByStoreID (const std::string& id, int platform, naro_cover_request_s& request);
int NARO_IGDB_QueryAndDownload (const std::wstring& path, const std::wstring& target, const std::string& name);

// The name in the form that decides whether two titles are the same game: lower-case
// words of letters and digits, apostrophes dropped, roman numerals ii..xx as numbers, "&"
// as "and", joined by single spaces.
std::string NARO_IGDB_NormalizeName (const std::string& name);
bool        NARO_IGDB_IsSameName    (const std::string& a, const std::string& b);

