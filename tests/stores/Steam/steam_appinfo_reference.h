// The first section parser of the app-info reader and the extraction as it was before it
// was made to allocate less, kept in the tests as the references.
#pragma once

#include <stores/Steam/steam_appinfo.h>

#include <map>
#include <string>
#include <vector>

namespace steamtest
{
  bool ReferenceSectionParse (const uint8_t* start, size_t length, const ovValveDataFile::string_list_t* strings,
                              std::vector<ovValveDataFile::appinfo_s::section_s>& out);
  // What getAppInfo did: the app's tree into the first Steam record of apps with its id,
  // with the save-rule roots common to every app (looked up once, as the reader does).
  struct reference_roots_s
  {
    std::map<std::string, std::wstring> roots;
    std::wstring                        steamFolder;
  };
  reference_roots_s ReferenceRoots (void);
  bool ReferenceGetAppInfo (const ovValveDataFile& reader, uint32_t app_id, app_list_t& apps,
                            const reference_roots_s& roots);
}
