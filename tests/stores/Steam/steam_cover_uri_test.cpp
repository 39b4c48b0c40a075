// Steam cover addresses through a loopback store-browse service: per-country answers,
// failures, waits that end by the bound or by the launcher's exit, and the CDN download.
#include "steam_test_support.h"

#include <harness/loopback_server.h>
#include <stores/Steam/steam_cover_uri.h>
#include <stores/Steam/steam_store_web.h>
#include <utility/games/naro_library_threads.h>
#include <utility/ov_utility/naro_process_state.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace
{
  using hosts_s = steamtest::WebHosts;

  std::string Country (const std::string& target)
  {
    const size_t at = target.find ("country_code%22%3A%22");
    return at == std::string::npos ? std::string () : target.substr (at + 21, 2);
  }

  std::string Items (const std::string& items) { return "{\"response\":{\"store_items\":[" + items + "]}}"; }

  using steamtest::CoverWorkersIdle;
}

TEST (SteamCoverURI, AnswersPerCountryAndFailures)
{
  ovtest::LoopbackServer server;
  hosts_s hosts (server.origin ());
  const std::string listed = R"({"appid":5001,"assets":{"asset_url_format":"steam/apps/5001/${FILENAME}?t=9","library_capsule_2x":"big.jpg","library_capsule":"small.jpg"}})";
  const std::string idOnly = R"({"id":5002,"assets":{"asset_url_format":"steam/apps/5002/${FILENAME}","library_capsule":"small.jpg"}})";
  server.respond ([&] (const std::string& t) -> ovtest::LoopbackServer::reply_s
  {
    const std::string c = Country (t);
    auto has = [&] (uint32_t id) { return t.find ("%22appid%22%3A" + std::to_string (id) + "%7D") != std::string::npos; };
    if (has (5001)) return { 200, Items (listed) };
    if (has (5002)) return { 200, Items (idOnly) };
    if (has (5003)) return { 200, Items (c == "US" ? R"({"appid":5003,"unavailable_for_country_restriction":true,"assets":{}})"
                                                   : R"({"appid":5003,"assets":{"asset_url_format":"a/${FILENAME}","library_capsule_2x":"uk.jpg"}})") };
    if (has (5004)) return { 200, Items (R"({"appid":5004,"assets":{"asset_url_format":"no-name","library_capsule_2x":"x.jpg"}})") };
    if (has (5005)) return { 429, "" };
    if (has (5006)) return { 500, "" };
    if (has (5007)) return { 0, "" };
    if (has (5008)) return { 200, "{\"nothing\":1}" };
    if (has (5009)) return { 200, "<html>" };
    if (has (5010)) return { 200, Items (R"({"appid":5010,"assets":{"asset_url_format":"b/${FILENAME}"}})") };
    return { 404, "" };
  });

  const std::wstring cdn = server.origin () + L"/store_item_assets/";
  struct case_s { uint32_t id; std::wstring url; size_t requests; };
  const case_s cases [] = {
    { 5001, cdn + L"steam/apps/5001/big.jpg?t=9",                  1 },
    { 5002, cdn + L"steam/apps/5002/library_600x900_2x.jpg",       1 },
    { 5003, cdn + L"a/uk.jpg",                                      2 },
    { 5004, cdn + L"steam/apps/5004/library_600x900_2x.jpg",       9 },   // no "${FILENAME}" anywhere
    { 5005, L"",                                                    1 },
    { 5006, L"",                                                    1 },
    { 5007, L"",                                                    1 },
    { 5008, cdn + L"steam/apps/5008/library_600x900_2x.jpg",       9 },   // no "response": next country
    { 5009, cdn + L"steam/apps/5009/library_600x900_2x.jpg",       9 },
    { 5010, cdn + L"steam/apps/5010/library_600x900_2x.jpg",       9 },   // no capsule names
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.id);
    const size_t before = server.targets ().size ();
    EXPECT_EQ (NARO_Steam_GetCoverURI (c.id), c.url);
    const auto targets = server.targets ();
    ASSERT_EQ (targets.size () - before, c.requests);
    const char* const order [] = { "US", "UK", "AU", "FR", "PL", "DE", "JP", "CN", "RU" };
    for (size_t i = 0; i < c.requests; ++i)
      EXPECT_EQ (Country (targets [before + i]), order [i]);
  }

  // Found and not-found answers are kept; a failed one is asked again.
  const size_t before = server.targets ().size ();
  EXPECT_EQ (NARO_Steam_GetCoverURI (5001), cdn + L"steam/apps/5001/big.jpg?t=9");
  EXPECT_EQ (NARO_Steam_GetCoverURI (5004), cdn + L"steam/apps/5004/library_600x900_2x.jpg");
  EXPECT_EQ (server.targets ().size (), before);
  EXPECT_EQ (NARO_Steam_GetCoverURI (5005), L"");
  EXPECT_EQ (server.targets ().size (), before + 1);
  EXPECT_TRUE (ovtest::WaitUntil (CoverWorkersIdle, 10s));
}

TEST (SteamCoverURI, TimeoutAndExitEndTheWait)
{
  ovtest::LoopbackServer server;
  hosts_s hosts (server.origin ());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future ().share ();
  std::atomic<int> seen { 0 };
  server.respond ([&] (const std::string&) -> ovtest::LoopbackServer::reply_s
  {
    ++seen;
    released.wait_for (20s);
    return { 500, "" };
  });

  NARO_SteamCoverURIState& s = NARO_SteamCoverURIState::GetInstance ();
  {
    std::lock_guard<std::mutex> lock (s.mutex);
    s.waitLimit = 300ms;
  }
  ovtest::LogCapture log;
  EXPECT_EQ (NARO_Steam_GetCoverURI (6001), L"");
  EXPECT_TRUE (log.has ("Timed out waiting for the Steam store API to find the cover of app ID 6001"));

  {
    std::lock_guard<std::mutex> lock (s.mutex);
    s.waitLimit = 60s;
  }
  auto waiting = std::async (std::launch::async, [] { return NARO_Steam_GetCoverURI (6002); });
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return waiting.wait_for (0s) != std::future_status::ready && seen.load () >= 1; }, 10s));
  const auto start = std::chrono::steady_clock::now ();
  NARO_ExitRequested = true;
  NARO_LibraryThreads_WakeAll ();
  ASSERT_EQ (waiting.wait_for (5s), std::future_status::ready);
  EXPECT_EQ (waiting.get (), L"");
  EXPECT_LT (std::chrono::steady_clock::now () - start, 5s);

  release.set_value ();
  EXPECT_TRUE (ovtest::WaitUntil (CoverWorkersIdle, 20s));
  NARO_ExitRequested = false;
  {
    std::lock_guard<std::mutex> lock (s.mutex);
    s.waitLimit = 120s;
    s.lookupQueue.clear ();
    s.entries.erase (6001);
    s.entries.erase (6002);
  }
}

TEST (SteamCoverURI, CoverDownloadAndStoreMiss)
{
  ovtest::LoopbackServer server;
  steamtest::DataFolder data;
  server.set ("/ok.jpg", 200, "JPEG");
  ovtest::TempDir dir (L"steam-cover");
  app_record_steam_s r (7001);
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  EXPECT_TRUE (NARO_Steam_DownloadCover (r, server.url (L"/ok.jpg"), dir / L"a.jpg"));
  EXPECT_EQ (ovtest::ReadFileText (dir / L"a.jpg"), "JPEG");
  EXPECT_FALSE (c.MetaDB_IsCoverMiss (&r, "store", true));
  EXPECT_FALSE (NARO_Steam_DownloadCover (r, server.url (L"/missing.jpg"), dir / L"b.jpg"));
  EXPECT_FALSE (ovtest::FileExists (dir / L"b.jpg"));
  EXPECT_TRUE (c.MetaDB_IsCoverMiss (&r, "store", true));
}
