// Reader of Steam's app-info cache: reads nothing yet and says so.
#pragma once

#include <string>

class ovValveDataFile
{
public:
  explicit ovValveDataFile (const std::wstring& appcache);
  ~ovValveDataFile (void) = default;
  std::wstring appcache;
};
