// The cover address of a Steam game from the store-browse service's item data (asset
// URL format and capsule names), looked up in batches by up to two workers, with the
// stores of several countries tried in turn for a game one store does not list.
//
// NARO_Steam_GetCoverURI blocks its caller (an artwork worker) until the game's lookup
// ends, the wait bound passes, or the launcher exits; NARO_Steam_QueueCoverURIRequests
// hands over the library's games to look up ahead in the same batches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct app_record_s;

inline constexpr size_t NARO_STEAM_COVER_BATCH       = 40;
inline constexpr size_t NARO_STEAM_COVER_QUERY_MAX   = 2000;
inline constexpr int    NARO_STEAM_COVER_MAX_WORKERS = 2;
inline constexpr const char* NARO_STEAM_COVER_COUNTRIES [] = { "US", "UK", "AU", "FR", "PL", "DE", "JP", "CN", "RU" };
inline constexpr size_t NARO_STEAM_COVER_COUNTRY_COUNT = std::size (NARO_STEAM_COVER_COUNTRIES);

enum : uint32_t
{
  NARO_CoverURI_Queued = 0, NARO_CoverURI_InFlight = 1, NARO_CoverURI_Found = 2, NARO_CoverURI_NotFound = 3,
  NARO_CoverURI_Failed = 4,
};

struct cover_uri_entry_s
{
  uint32_t    state        = NARO_CoverURI_Queued;
  uint64_t    countryIndex = 0;
  bool        wanted       = false;
  bool        alone        = false;
  std::string assetUrlFormat;
  std::string libraryCapsule2x;
  std::string libraryCapsule;
};

struct NARO_SteamCoverURIState
{
  static NARO_SteamCoverURIState& GetInstance (void);

  std::mutex                                      mutex;
  std::condition_variable                         wakeup;
  std::unordered_map<uint32_t, cover_uri_entry_s> entries;
  std::deque<uint32_t>                            lookupQueue;
  std::vector<std::pair<uint32_t, std::string>>   lookAhead;
  size_t                                          lookAheadIndex = 0;
  int                                             firstCountryBatchesInFlight = 0;
  int                                             workerCount = 0;
  // How long a caller waits (120 s; tests shorten it).
  std::chrono::milliseconds                       waitLimit { 120000 };
  // The longest query of a request, from its "?" on (40 ids of any size fit in the real
  // one; tests shorten it to see batches cut).
  size_t                                          queryLimit = NARO_STEAM_COVER_QUERY_MAX;
};

void         NARO_Steam_QueueCoverURIRequests (std::vector<std::pair<uint32_t, std::string>>&& games);
std::wstring NARO_Steam_GetCoverURI           (uint32_t app_id);
// A cover asset into a file; a 404 records a "store" cover miss.  True when written.
bool         NARO_Steam_DownloadCover         (const app_record_s& record, const std::wstring& url, const std::wstring& target);
