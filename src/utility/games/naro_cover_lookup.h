// Cover look-up by game name (stand-in until the artwork service lands).
#pragma once

#include <string>

struct naro_cover_request_s
{
  std::string  query;   // first text: empty means nothing to look up
  std::wstring target;
};
int NARO_IGDB_LookupByName (const std::string& name, naro_cover_request_s& request);
