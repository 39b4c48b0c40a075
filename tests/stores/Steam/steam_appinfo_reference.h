// The first section parser of the app-info reader, kept in the tests as the reference.
#pragma once

#include <stores/Steam/steam_appinfo.h>

#include <vector>

namespace steamtest
{
  bool ReferenceSectionParse (const uint8_t* start, size_t length, const ovValveDataFile::string_list_t* strings,
                              std::vector<ovValveDataFile::appinfo_s::section_s>& out);
}
