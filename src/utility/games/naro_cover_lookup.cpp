#include "naro_cover_lookup.h"

int NARO_IGDB_LookupByName (const std::string&, naro_cover_request_s&) { return 1; }
