// Steam cover addresses through a loopback store-browse service: per-country answers,
// failures, waits that end by the bound or by the launcher's exit, and the CDN download.
#include "harness/launcher/steam_test_support.h"

#include <harness/loopback_server.h>
#include <stores/Steam/steam_cover_uri.h>
#include <stores/Steam/steam_store_web.h>
#include <utility/games/naro_library_threads.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <vector>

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

// ---- Batches: the look-ahead, Low Bandwidth, the query cut and the first-country gate ----------

namespace
{
  // The app ids of a GetItems request target, in the document's order.
  std::vector<uint32_t> RequestIds (const std::string& target)
  {
    static const std::regex id ("%22appid%22%3A([0-9]+)%7D");
    std::vector<uint32_t> ids;
    for (auto it = std::sregex_iterator (target.begin (), target.end (), id); it != std::sregex_iterator (); ++it)
      ids.push_back (static_cast<uint32_t> (std::stoul ((*it) [1].str ())));
    return ids;
  }

  std::vector<std::pair<uint32_t, std::string>> Games (uint32_t first, uint32_t count)
  {
    std::vector<std::pair<uint32_t, std::string>> games;
    for (uint32_t id = first; id < first + count; ++id)
      games.emplace_back (id, "library_600x900.jpg");
    return games;
  }

  std::vector<uint32_t> Range (uint32_t first, uint32_t count)
  {
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id < first + count; ++id)
      ids.push_back (id);
    return ids;
  }

  size_t QueryLength (const std::wstring& url) { return url.size () - url.find (L'?'); }
}

// One asked-for game with the library's list handed over: the list fills its batches up to
// 40 ids, in the list's order, leaving out games whose cover is already on disk, until the
// list is done.  With Low Bandwidth on only the asked-for game is
// sent, and the list is not looked at again; a failed request ends the look-ahead for the
// list.  Games looked up ahead and not found are forgotten.
TEST (SteamCoverURI, LookAheadFillsTheBatchUnlessLowBandwidthOrAfterAFailure)
{
  ovtest::LoopbackServer server;
  hosts_s hosts (server.origin ());
  steamtest::DataFolder data;
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const bool savedLow = settings.bLowBandwidthMode;
  constexpr uint32_t kFailing = 8500;
  server.respond ([&] (const std::string& t) -> ovtest::LoopbackServer::reply_s
  {
    const std::vector<uint32_t> ids = RequestIds (t);
    if (! ids.empty () && ids.front () == kFailing)
      return { 500, "" };
    // Only the asked-for game is listed: the batch's first id, 8100, 8101, 8300, ...
    std::string items;
    if (! ids.empty () && ids.front () >= 8100 && ids.front () % 100 <= 1)
      items = R"({"appid":)" + std::to_string (ids.front ()) + R"(,"assets":{"asset_url_format":"a/${FILENAME}","library_capsule_2x":"c.jpg"}})";
    return { 200, Items (items) };
  });
  for (uint32_t id : { 8003u, 8005u })
    steamtest::WriteFile (NARO_Steam_GetAssetFolder (id) + L"cover-original.jpg", "x");

  auto skipping = [] (std::vector<uint32_t> ids, std::initializer_list<uint32_t> gone) {
    for (uint32_t g : gone)
      ids.erase (std::remove (ids.begin (), ids.end (), g), ids.end ());
    return ids;
  };
  using requests_t = std::vector<std::vector<uint32_t>>;
  // The worker goes on through the list after the asked-for game's batch.  It takes 39
  // games of the list beside the asked-for one and then drops those on disk: 38 ids.
  std::vector<uint32_t> first { 8100 };
  const std::vector<uint32_t> listed = skipping (Range (8001, 39), { 8003, 8005 });
  first.insert (first.end (), listed.begin (), listed.end ());
  const std::vector<uint32_t> rest = Range (8040, 21);
  std::vector<uint32_t> failed { kFailing };
  const std::vector<uint32_t> failedList = Range (8401, 39);
  failed.insert (failed.end (), failedList.begin (), failedList.end ());

  struct case_s
  {
    const char* why;
    uint32_t    list;      // first id of a 60-game list handed over first; 0 none
    bool        lowBandwidth;
    uint32_t    asked;
    requests_t  sent;
    bool        found;
  };
  const case_s cases [] = {
    { "the list fills the batches, 40 ids each",  8001, false, 8100,     { first, rest }, true  },
    { "the list is done with",                    0,    false, 8101,     { { 8101 } },    true  },
    { "Low Bandwidth: the asked game alone",      8201, true,  8300,     { { 8300 } },    true  },
    { "and the list is not looked at again",      0,    false, 8301,     { { 8301 } },    true  },
    { "a failed request with the list",           8401, false, kFailing, { failed },      false },
    { "ends the look-ahead for that list",        0,    false, 8501,     { { 8501 } },    true  },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    settings.bLowBandwidthMode = c.lowBandwidth;
    if (c.list != 0)
      NARO_Steam_QueueCoverURIRequests (Games (c.list, 60));
    const size_t before = server.targets ().size ();
    EXPECT_EQ (NARO_Steam_GetCoverURI (c.asked).empty (), ! c.found);
    ASSERT_TRUE (ovtest::WaitUntil (CoverWorkersIdle, 10s));
    const auto targets = server.targets ();
    requests_t sent;
    for (size_t i = before; i < targets.size (); ++i)
      sent.push_back (RequestIds (targets [i]));
    EXPECT_EQ (sent, c.sent);
    NARO_SteamCoverURIState& s = NARO_SteamCoverURIState::GetInstance ();
    std::lock_guard<std::mutex> lock (s.mutex);
    for (const std::vector<uint32_t>& request : c.sent)
      for (uint32_t id : request)
        if (id != c.asked)
        {
          EXPECT_EQ (s.entries.count (id), 0u) << id << ": looked up ahead, not found, forgotten";
        }
  }
  settings.bLowBandwidthMode = savedLow;
  NARO_Steam_QueueCoverURIRequests ({ });
}

// A batch whose query would pass the limit is cut from its end until it fits; the cut ids
// are the first of the next request, and every id of the list is sent once, in order.  (40
// ids always fit in 2000 characters: the limit is shortened here.)
TEST (SteamCoverURI, AnOverlongQueryIsCutAndTheRestGoesFirstNext)
{
  ovtest::LoopbackServer server;
  hosts_s hosts (server.origin ());
  steamtest::DataFolder data;
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const bool savedLow = settings.bLowBandwidthMode;
  settings.bLowBandwidthMode = false;
  server.respond ([&] (const std::string& t) -> ovtest::LoopbackServer::reply_s
  {
    const std::vector<uint32_t> ids = RequestIds (t);
    const bool asked = ! ids.empty () && ids.front () == 8700;
    return { 200, Items (asked ? R"({"appid":8700,"assets":{"asset_url_format":"a/${FILENAME}","library_capsule_2x":"c.jpg"}})" : "") };
  });
  constexpr size_t kLimit = 1100;   // one id in about 700 characters, then 27 a further id
  NARO_SteamCoverURIState& s = NARO_SteamCoverURIState::GetInstance ();
  {
    std::lock_guard<std::mutex> lock (s.mutex);
    s.queryLimit = kLimit;
  }

  NARO_Steam_QueueCoverURIRequests (Games (8601, 60));
  EXPECT_FALSE (NARO_Steam_GetCoverURI (8700).empty ());
  ASSERT_TRUE (ovtest::WaitUntil (CoverWorkersIdle, 10s));
  {
    std::lock_guard<std::mutex> lock (s.mutex);
    s.queryLimit = NARO_STEAM_COVER_QUERY_MAX;
  }

  std::vector<uint32_t> all { 8700 };
  const std::vector<uint32_t> list = Range (8601, 60);
  all.insert (all.end (), list.begin (), list.end ());
  size_t fits = 0;   // how many of the first ids one request can carry
  while (fits < all.size () && QueryLength (NARO_Steam_MakeGetItemsURL (std::vector<uint32_t> (all.begin (), all.begin () + fits + 1), "US")) <= kLimit)
    ++fits;
  ASSERT_GT (fits, 1u);
  ASSERT_LT (fits, 40u);

  // A second worker joins while the list lasts, so later requests may arrive in either
  // order; what each carries does not depend on that.
  const auto targets = server.targets ();
  ASSERT_GE (targets.size (), 3u);
  std::vector<std::vector<uint32_t>> requests;
  for (const std::string& t : targets)
    requests.push_back (RequestIds (t));
  EXPECT_EQ (requests.front ().size (), fits) << "cut from the end until it fits";
  EXPECT_EQ (requests.front ().front (), 8700u);
  const uint32_t firstCut = 8601 + static_cast<uint32_t> (fits) - 1;
  size_t startingWithTheCut = 0;
  std::vector<uint32_t> sent;
  for (const std::vector<uint32_t>& ids : requests)
  {
    ASSERT_FALSE (ids.empty ());
    EXPECT_LE (QueryLength (NARO_Steam_MakeGetItemsURL (ids, "US")), kLimit);
    startingWithTheCut += ids.front () == firstCut ? 1 : 0;
    sent.insert (sent.end (), ids.begin (), ids.end ());
  }
  EXPECT_EQ (startingWithTheCut, 1u) << "the cut ids open the worker's next request";
  std::sort (sent.begin (), sent.end ());
  std::sort (all.begin (), all.end ());
  EXPECT_EQ (sent, all) << "every id once";
  settings.bLowBandwidthMode = savedLow;
  NARO_Steam_QueueCoverURIRequests ({ });
}

// A game not listed by the first country's store is asked of the next only once no batch
// for the first country is in flight (another worker's batch is played by the count).
TEST (SteamCoverURI, LaterCountriesWaitForTheFirstCountrysBatches)
{
  ovtest::LoopbackServer server;
  hosts_s hosts (server.origin ());
  server.respond ([&] (const std::string& t) -> ovtest::LoopbackServer::reply_s
  {
    if (Country (t) == "UK")
      return { 200, Items (R"({"appid":8801,"assets":{"asset_url_format":"a/${FILENAME}","library_capsule_2x":"uk.jpg"}})") };
    return { 200, Items ("") };
  });
  NARO_SteamCoverURIState& s = NARO_SteamCoverURIState::GetInstance ();
  {
    std::lock_guard<std::mutex> lock (s.mutex);
    s.firstCountryBatchesInFlight = 1;
  }
  auto waiting = std::async (std::launch::async, [] { return NARO_Steam_GetCoverURI (8801); });
  auto countries = [&] {
    std::vector<std::string> seen;
    for (const std::string& t : server.targets ())
      seen.push_back (Country (t));
    return seen;
  };
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return countries ().size () == 1; }, 10s));
  EXPECT_EQ (countries ().front (), "US") << "the first country is never held back";
  // Nothing more may come while the other batch is in flight: a bounded look, not a wait
  // for the program.
  EXPECT_FALSE (ovtest::WaitUntil ([&] { return countries ().size () > 1; }, 500ms)) << "UK asked while a US batch is in flight";
  EXPECT_EQ (waiting.wait_for (0s), std::future_status::timeout);
  {
    std::lock_guard<std::mutex> lock (s.mutex);
    s.firstCountryBatchesInFlight = 0;
  }
  s.wakeup.notify_all ();
  ASSERT_EQ (waiting.wait_for (10s), std::future_status::ready);
  EXPECT_EQ (waiting.get (), server.origin () + L"/store_item_assets/a/uk.jpg");
  EXPECT_EQ (countries (), (std::vector<std::string> { "US", "UK" }));
  EXPECT_TRUE (ovtest::WaitUntil (CoverWorkersIdle, 10s));
}
