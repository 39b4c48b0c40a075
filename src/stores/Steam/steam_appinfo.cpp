#include "steam_appinfo.h"

#include "utility/ov_log/ov_log.h"

ovValveDataFile::ovValveDataFile (const std::wstring& folder) : appcache (folder)
{
  LOG_INFO << "[Steam] Read no app information from " << folder << " (appinfo.vdf and the split app-info files are not read yet).";
}
