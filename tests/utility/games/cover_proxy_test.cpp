// The cover-metadata proxy and the IGDB cover lookup against a loopback server standing in
// for the proxy and the image service: result codes, remembered misses, the retry wait,
// the checks of an answer, and the name rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/log_capture.h"
#include "harness/loopback_server.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/games/naro_cover_proxy.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // Writes one string value below the machine-wide key, or deletes it when the value is empty,
  // which is how TearDown takes its entries back. If the key can't be opened it returns without a
  // message, so these tests need write access to HKEY_LOCAL_MACHINE.
  void SetMachine (const wchar_t* name, const std::wstring& value)
  {
    HKEY h = nullptr;
    // KEY_WOW64_64KEY picks the 64-bit registry view, so a 32-bit build of the tests writes to the
    // same place as a 64-bit one.
    if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Orvane", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h,
                         nullptr) != ERROR_SUCCESS)
      return;
    // The size of a REG_SZ value is given in bytes and includes the terminating null: a value of 3
    // characters is stored as (3 + 1) * 2 = 8 bytes.
    if (value.empty ())
      RegDeleteValueW (h, name);
    else
      RegSetValueExW (h, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (value.c_str ()), static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
    RegCloseKey (h);
  }

  // Both proxies and the image service on one loopback server.
  class CoverProxy : public ::testing::Test
  {
  protected:
    // Order matters here: the registry values come first, then the reload that makes the proxies
    // take them, then the state an earlier test may have left behind.
    void SetUp (void) override
    {
      SetMachine (L"IGDB Cover Proxy Host", server.origin ());
      SetMachine (L"PCGW Cover Proxy Host", server.origin ());
      SetMachine (L"IGDB Image Host", server.origin ());
      NARO_CoverProxy_ReloadHosts ();
      // Both proxy objects outlive a single test. A path remembered as a miss, or a failure time
      // still set, would make the next test's lookup return early without a request.
      for (cover_proxy_s* p : { &NARO_CoverProxy_IGDB (), &NARO_CoverProxy_PCGW () })
      {
        p->noCover.clear ();
        p->lastFailure = 0;
      }
      // A fixed clock that tests move by hand. It is not 0 because a lastFailure of 0 stands for
      // no failure, so one recorded at this time can be told apart from none.
      NARO_CurrentTimeMs = 500000;
      // The setting belongs to a process-wide object, so it is saved here and put back in
      // TearDown. It is switched off because most image paths below are those of the full size.
      bandwidth = NARO_RegistrySettings::GetInstance ().bLowBandwidthMode;
      NARO_RegistrySettings::GetInstance ().bLowBandwidthMode = false;
    }
    // Deletes the three values and reloads, so that nothing run later is pointed at a server that
    // ends with this fixture. Misses and failure times are left alone, since SetUp clears them.
    void TearDown (void) override
    {
      SetMachine (L"IGDB Cover Proxy Host", L"");
      SetMachine (L"PCGW Cover Proxy Host", L"");
      SetMachine (L"IGDB Image Host", L"");
      NARO_CoverProxy_ReloadHosts ();
      NARO_RegistrySettings::GetInstance ().bLowBandwidthMode = bandwidth;
    }
    // Builds the JSON a proxy would send. Answer ("abc", "One") gives an object with
    // cover.image_id "abc" and game.name "One"; the "match" member is added just when a third
    // argument is given, so leaving it out stands for a match that is not fuzzy.
    static std::string Answer (const std::string& imageId, const std::string& name, const char* match = nullptr)
    {
      nlohmann::json j = { { "cover", { { "image_id", imageId } } }, { "game", { { "name", name } } } };
      if (match != nullptr)
        j ["match"] = match;
      return j.dump ();
    }
    // Counts the requests whose target equals the given text exactly. Targets are compared as they
    // were sent, so the caller has to pass the percent-encoded form.
    size_t Sent (const std::string& target)
    {
      size_t n = 0;
      for (const std::string& t : server.targets ())
        n += t == target;
      return n;
    }
    // A member rather than a local of SetUp, because its origin is needed there and it must keep
    // answering through the whole test. Each test gets a new fixture object, so the list of
    // targets starts empty.
    ovtest::LoopbackServer server;
    ovtest::TempDir        dir { L"cover_proxy" };
    ovtest::LogCapture     log;
    bool                   bandwidth = false;
  };
}

TEST_F (CoverProxy, LookupResultsAndRememberedMisses)
{
  cover_proxy_s& proxy = NARO_CoverProxy_IGDB ();
  server.set ("/v1/steam/1", 200, Answer ("abc", "One"));
  server.set ("/v1/steam/2", 200, R"({"game":{"name":"Two"}})");
  server.set ("/v1/steam/3", 400, "");
  server.set ("/v1/steam/5", 200, "this is not JSON");
  server.set ("/v1/steam/6", 200, std::string (4 << 20, '['));  // nested past any parser's depth, under the cap
  // In `want`, 0 is a cover found, 1 is a miss that is remembered, and 2, used in the tests below,
  // means try again later.
  struct Case { const char* path; int want; const char* line; };
  const Case cases [] = {
    { "steam/1", 0, nullptr },
    { "steam/2", 1, "Unexpected response from the IGDB proxy for steam/2" },
    { "steam/3", 1, "No IGDB cover found for steam/3" },
    { "steam/4", 1, "No IGDB cover found for steam/4" },  // 404
    { "steam/5", 1, "Unexpected response from the IGDB proxy for steam/5" },
    { "steam/6", 1, "Unexpected response from the IGDB proxy for steam/6" },
  };
  for (const Case& c : cases)
  {
    nlohmann::json out;
    // Cleared for each case, so that a line found below was written by this lookup and not by the
    // one before.
    log.clear ();
    EXPECT_EQ (NARO_CoverProxy_Lookup (proxy, std::string (c.path), out), c.want) << c.path;
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line)) << c.path;
    }
    if (c.want == 0)
    {
      EXPECT_EQ (out ["cover"]["image_id"], "abc");
    }
    // Asked again: a miss is not sent a second time.
    EXPECT_EQ (NARO_CoverProxy_Lookup (proxy, std::string (c.path), out), c.want) << c.path;
    // A found cover is not remembered by the proxy, so two lookups of steam/1 make two requests.
    // For the other paths the second call gets its 1 from noCover and the count stays at one.
    EXPECT_EQ (Sent (std::string ("/v1/") + c.path), c.want == 0 ? 2u : 1u) << c.path;
  }
  EXPECT_EQ (proxy.lastFailure.load (), 0u) << "a 404 for one game does not close the proxy";
}

TEST_F (CoverProxy, AFailureClosesTheProxyForSixtySeconds)
{
  cover_proxy_s& proxy = NARO_CoverProxy_PCGW ();
  server.set ("/v1/steam/9", 503, "busy");
  nlohmann::json out;
  EXPECT_EQ (NARO_CoverProxy_Lookup (proxy, std::string ("steam/9"), out), 2);
  EXPECT_TRUE (log.has ("PCGW cover lookup failed (HTTP status 503) for steam/9; retrying in 60 seconds at the earliest."));
  // The time kept is the clock's value at the failure, from which the 60 seconds are counted.
  EXPECT_EQ (proxy.lastFailure.load (), 500000u);
  server.set ("/v1/steam/10", 200, Answer ("x", "Ten"));
  // 59999 ms after the failure the proxy is still closed. The request list still holds just
  // steam/9, although an answer for steam/10 is ready.
  NARO_CurrentTimeMs = 500000 + 59999;
  EXPECT_EQ (NARO_CoverProxy_Lookup (proxy, std::string ("steam/10"), out), 2) << "closed: nothing sent";
  EXPECT_EQ (server.targets ().size (), 1u);
  // The failure time is kept per proxy, so a broken PCGW proxy does not hold up IGDB lookups.
  EXPECT_EQ (NARO_CoverProxy_Lookup (NARO_CoverProxy_IGDB (), std::string ("steam/10"), out), 0) << "the other proxy is open";
  // At exactly 60000 ms the proxy is asked again, so the limit itself counts as open. That
  // steam/10 now succeeds also shows that the refusal above was not remembered as a miss.
  NARO_CurrentTimeMs = 500000 + 60000;
  EXPECT_EQ (NARO_CoverProxy_Lookup (proxy, std::string ("steam/10"), out), 0);
  EXPECT_EQ (proxy.lastFailure.load (), 0u) << "cleared by the next success";
}

// A proxy that sends more than an answer or an image can hold: the transfer is cut at the
// caller's cap, the lookup counts as the proxy's failure (closed for a while, nothing
// remembered as a miss) and the image leaves no file behind.
TEST_F (CoverProxy, AnswersAndImagesPastTheirCapAreFailures)
{
  cover_proxy_s& proxy = NARO_CoverProxy_IGDB ();
  ovtest::LoopbackServer::reply_s answer, image;
  // JSON allows leading whitespace, so without the cap this body would parse and the lookup would
  // return 0. The 2 below therefore comes from the size and not from the content.
  answer.body   = std::string (NARO_WEB_CAP_ANSWER + 1, ' ');  // whitespace: still one valid JSON text once it ends
  answer.body  += Answer ("abc", "Huge");
  answer.length = false;
  image.body    = std::string (NARO_WEB_CAP_IMAGE + 1, 'i');
  image.length  = false;
  server.set ("/v1/steam/7", answer);
  server.set ("/huge.jpg", image);

  nlohmann::json out;
  EXPECT_EQ (NARO_CoverProxy_Lookup (proxy, std::string ("steam/7"), out), 2);
  EXPECT_TRUE (log.has ("The answer from 127.0.0.1 is larger than its cap of " + std::to_string (NARO_WEB_CAP_ANSWER) + " bytes"));
  EXPECT_NE (proxy.lastFailure.load (), 0u) << "a broken proxy is left alone for a while";
  EXPECT_TRUE (proxy.noCover.empty ()) << "not remembered as a miss";

  const std::wstring target = dir.path () + L"\\covers\\huge.jpg";
  // The lookup above has just set lastFailure, yet the download still goes out, as the log line
  // with the image cap shows. The retry wait holds back lookups, not downloads.
  EXPECT_EQ (NARO_CoverProxy_DownloadImage (proxy, L"steam/7", server.url (L"/huge.jpg"), target), 2);
  EXPECT_TRUE (log.has ("The answer from 127.0.0.1 is larger than its cap of " + std::to_string (NARO_WEB_CAP_IMAGE) + " bytes"));
  // Neither the final name nor the .tmp name may exist after a cut transfer, or a later reader
  // could take a partial image for a cover.
  EXPECT_FALSE (ovtest::FileExists (target));
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
}

// Without a host the proxies are not asked: 2 (try again later) each time, one line per proxy,
// no request, and no miss remembered, so a host configured later is asked.
TEST_F (CoverProxy, WithoutAHostNothingIsSentAndTheLogSaysSoOnce)
{
  SetMachine (L"IGDB Cover Proxy Host", L"");
  SetMachine (L"PCGW Cover Proxy Host", L"");
  NARO_CoverProxy_ReloadHosts ();
  // An answer is ready on the server, so if a request did go out the result would be 0 instead of
  // 2.
  server.set ("/v1/steam/1", 200, Answer ("abc", "One"));
  const std::wstring target = dir.path () + L"\\cover-igdb.jpg";
  // Three rounds make six IGDB lookups, three by path and three by name, and three PCGW ones. Each
  // proxy still writes its line once.
  for (int i = 0; i < 3; ++i)
  {
    nlohmann::json       out;
    naro_cover_request_s request;
    request.target = target;
    EXPECT_EQ (NARO_CoverProxy_Lookup (NARO_CoverProxy_IGDB (), std::string ("steam/1"), out), 2);
    EXPECT_EQ (NARO_IGDB_LookupByName ("One", request), 2);
    EXPECT_EQ (NARO_CoverProxy_Lookup (NARO_CoverProxy_PCGW (), std::string ("steam/1"), out), 2);
  }
  EXPECT_EQ (log.count ("The IGDB cover proxy is not configured."), 1u);
  EXPECT_EQ (log.count ("The PCGW cover proxy is not configured."), 1u);
  EXPECT_TRUE (server.targets ().empty ());
  EXPECT_EQ (GetFileAttributesW (target.c_str ()), INVALID_FILE_ATTRIBUTES);
  // A lookup without a host must leave no trace in either proxy. A failure time or a remembered
  // miss would delay or block the first lookup after a host is set.
  for (cover_proxy_s* p : { &NARO_CoverProxy_IGDB (), &NARO_CoverProxy_PCGW () })
  {
    EXPECT_EQ (p->lastFailure.load (), 0u) << p->name << ": no retry wait";
    EXPECT_TRUE (p->noCover.empty ()) << p->name << ": nothing remembered";
  }

  SetMachine (L"IGDB Cover Proxy Host", server.origin ());
  NARO_CoverProxy_ReloadHosts ();
  nlohmann::json out;
  // The clock has not moved since the refusals, so an immediate 0 shows that they started no wait.
  EXPECT_EQ (NARO_CoverProxy_Lookup (NARO_CoverProxy_IGDB (), std::string ("steam/1"), out), 0);
  EXPECT_EQ (Sent ("/v1/steam/1"), 1u);
}

TEST_F (CoverProxy, AnswersAreCheckedBeforeTheImageIsFetched)
{
  server.set ("/v1/gog/1", 200, Answer ("co1abc", "Baldur's Gate"));
  server.set ("/v1/gog/2", 200, Answer ("co1abc", "Baldur's Gate", "fuzzy"));
  // The name is sent as UTF-8 with each special byte escaped: the curly apostrophe is E2 80 99 and
  // becomes %E2%80%99, and the space becomes %20.
  server.set ("/v1/search/Baldur%E2%80%99s%20Gate", 200, Answer ("co2def", "Baldurs Gate", "fuzzy"));
  server.set ("/v1/search/Other", 200, Answer ("co3", "Something Else", "fuzzy"));
  // The image id becomes part of a URL, so an id holding a path, or the one of 65 characters
  // below, has to be refused before any image is requested.
  server.set ("/v1/gog/3", 200, Answer ("../../evil", "Three"));
  server.set ("/v1/gog/4", 200, Answer (std::string (65, 'a'), "Four"));
  // No image is set up for "gone", so the server's 404 is what the download gets. "broken" has an
  // image path that answers 500.
  server.set ("/v1/gog/5", 200, Answer ("gone", "Five"));
  server.set ("/v1/gog/6", 200, Answer ("broken", "Six"));
  server.set ("/igdb/image/upload/t_1080p/co1abc.jpg", 200, "JPEG1");
  server.set ("/igdb/image/upload/t_1080p/co2def.jpg", 200, "JPEG2");
  server.set ("/igdb/image/upload/t_1080p/broken.jpg", 500, "");
  const std::wstring target = dir.path () + L"\\Assets\\gog\\1\\cover-igdb.jpg";
  // `byName` chooses between the two lookup functions, and a null `image` means that no file may
  // be written.
  struct Case { const char* why; bool byName; std::string key; int want; const char* image; const char* line; };
  const Case cases [] = {
    { "a good match by store id", false, "1", 0, "JPEG1", "Downloaded the IGDB cover of Baldur's Gate (" },
    { "fuzzy by store id, even with the same name", false, "2", 1, nullptr, "Ignoring the fuzzy IGDB match for gog/2: Baldur's Gate" },
    { "fuzzy by name, the same name", true, "Baldur\xE2\x80\x99s Gate", 0, "JPEG2", "(same name match)" },
    { "fuzzy by name, another game", true, "Other", 1, nullptr, "Ignoring the fuzzy IGDB match for search/Other" },
    { "an image id with a path in it", false, "3", 1, nullptr, "Invalid IGDB image ID for gog/3" },
    { "an image id too long", false, "4", 1, nullptr, "Invalid IGDB image ID for gog/4" },
    { "the image is gone (404)", false, "5", 1, nullptr, "Failed to download the IGDB cover " },
    { "the image service fails (500)", false, "6", 2, nullptr, "(HTTP status 500)" },
  };
  for (const Case& c : cases)
  {
    // All cases write to one path. Without the delete, the JPEG1 of the first case would still be
    // there when the second one checks that nothing was saved.
    DeleteFileW (target.c_str ());
    log.clear ();
    naro_cover_request_s request;
    request.target = target;
    // Platform 5 is what puts "gog/" before the key, so key "1" is asked for as /v1/gog/1.
    const int got = c.byName ? NARO_IGDB_LookupByName (c.key, request) : NARO_IGDB_LookupByStoreID (c.key, 5, request);
    EXPECT_EQ (got, c.want) << c.why;
    EXPECT_EQ (ovtest::ReadFileText (target), c.image != nullptr ? c.image : "") << c.why;
    EXPECT_TRUE (log.has (c.line)) << c.why;
  }
  EXPECT_EQ (NARO_CoverProxy_IGDB ().lastFailure.load (), 0u) << "a failed download leaves the proxy open";
  // A 404 image is remembered; a 500 is not.
  naro_cover_request_s again;
  again.target = target;
  // The count is compared before and after, because the cases above have already sent requests for
  // both ids.
  const size_t before = server.targets ().size ();
  EXPECT_EQ (NARO_IGDB_LookupByStoreID ("5", 5, again), 1);
  EXPECT_EQ (server.targets ().size (), before) << "nothing sent";
  EXPECT_EQ (NARO_IGDB_LookupByStoreID ("6", 5, again), 2);
  EXPECT_GT (server.targets ().size (), before);

  // Low Bandwidth Mode asks for the smaller size.
  NARO_RegistrySettings::GetInstance ().bLowBandwidthMode = true;
  // The image exists just under the smaller size's path. A request for t_1080p would get a 404 and
  // the lookup would return 1.
  server.set ("/v1/gog/7", 200, Answer ("co7", "Seven"));
  server.set ("/igdb/image/upload/t_cover_big_2x/co7.jpg", 200, "SMALL");
  DeleteFileW (target.c_str ());
  EXPECT_EQ (NARO_IGDB_LookupByStoreID ("7", 5, again), 0);
  EXPECT_EQ (ovtest::ReadFileText (target), "SMALL");
}

TEST_F (CoverProxy, TwoLookupsIntoOneFileAtOnceFetchItOnce)
{
  // Two artwork threads of one game ask at once.  The first one's answer is held back until
  // the second has come: the second waits for it, then takes the file it saved.
  const HANDLE asked = CreateEventW (nullptr, TRUE, FALSE, nullptr), release = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  // The handler holds the search answer back until `release` is set. The 30 second limit lets the
  // server thread go on if the test never gets that far.
  server.respondTo ([&] (const ovtest::LoopbackServer::request_s& r) -> ovtest::LoopbackServer::reply_s {
    if (r.target == "/v1/search/Gamma%20Blue")
    {
      SetEvent (asked);
      WaitForSingleObject (release, 30000);
      return { 200, Answer ("co13", "Gamma Blue") };
    }
    if (r.target == "/igdb/image/upload/t_1080p/co13.jpg")
      return { 200, "JPEG13" };
    return { 404, "" };
  });
  const std::wstring target = dir.path () + L"\\Assets\\Custom\\13\\cover-original.jpg";
  // -1 is none of the result codes, so a thread that never stored its result can't pass for a
  // success.
  int results [2] = { -1, -1 };
  const auto lookUp = [&] (int i) {
    naro_cover_request_s request;
    request.target = target;
    results [i] = NARO_IGDB_LookupByName ("Gamma Blue", request);
  };
  std::thread first (lookUp, 0);
  // The second thread starts once the first one's request has reached the server, which settles
  // which of the two does the fetching.
  ASSERT_EQ (WaitForSingleObject (asked, 30000), WAIT_OBJECT_0);
  std::thread second (lookUp, 1);
  // The log line is the sign that the second lookup is really waiting. Releasing the answer sooner
  // could let the first finish before the second arrives, and the two would never overlap.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return log.has ("Waiting for another cover lookup that writes "); }, std::chrono::seconds (20)))
    << "the second lookup waits for the first";
  SetEvent (release);
  // Both threads are joined before the events are closed and the results are read.
  first.join ();
  second.join ();
  CloseHandle (asked);
  CloseHandle (release);
  EXPECT_EQ (results [0], 0);
  EXPECT_EQ (results [1], 0) << "the cover the first one saved";
  EXPECT_EQ (ovtest::ReadFileText (target), "JPEG13");
  EXPECT_EQ (Sent ("/v1/search/Gamma%20Blue"), 1u);
  EXPECT_EQ (Sent ("/igdb/image/upload/t_1080p/co13.jpg"), 1u);
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));

  // Alone again, a lookup asks as before.
  server.respondTo (nullptr);
  server.set ("/v1/search/Delta", 200, Answer ("co14", "Delta"));
  server.set ("/igdb/image/upload/t_1080p/co14.jpg", 200, "JPEG14");
  // The target still holds JPEG13 from the first part. A new lookup must replace it, so sharing a
  // file applies to lookups that overlap and not to a file that is merely there.
  naro_cover_request_s request;
  request.target = target;
  EXPECT_EQ (NARO_IGDB_LookupByName ("Delta", request), 0);
  EXPECT_EQ (ovtest::ReadFileText (target), "JPEG14");
}

TEST_F (CoverProxy, RequestPathsAndNames)
{
  server.set ("/v1/search/Final%20Fantasy%20VII", 404, "");
  naro_cover_request_s request;
  request.target = dir.path () + L"\\cover-igdb.jpg";
  struct Path { int platform; const char* id; const char* want; };
  // Known platform numbers map to a name and others are written as the number itself, so 77 gives
  // "77/x". A slash inside an id becomes %2F, since it would otherwise add a level to the path.
  const Path paths [] = {
    { 1,  "a b/c", "steam/a%20b%2Fc" },
    { 5,  "\xC3\xA9t\xC3\xA9", "gog/%C3%A9t%C3%A9" },
    { 11, "9NBLGGH4R315", "microsoft/9NBLGGH4R315" },
    { 26, "x", "epic/x" }, { 30, "x", "itch/x" }, { 31, "x", "xbox/x" }, { 77, "x", "77/x" }, { -3, "x", "-3/x" },
  };
  for (const Path& p : paths)
  {
    // The result is not checked, as none of these paths has an answer. Each path differs from the
    // others, so no remembered miss can suppress a request.
    NARO_IGDB_LookupByStoreID (p.id, p.platform, request);
    EXPECT_EQ (request.query, p.want);
    EXPECT_EQ (Sent (std::string ("/v1/") + p.want), 1u) << p.want;
  }
  EXPECT_EQ (NARO_IGDB_LookupByName ("Final Fantasy VII", request), 1);
  const size_t before = server.targets ().size ();
  for (const char* skipped : { "...", "" })
  {
    // A fresh request, because `request` already carries a query from the lookups above and could
    // not show that none was built.
    naro_cover_request_s none;
    none.target = request.target;
    EXPECT_EQ (NARO_IGDB_LookupByName (skipped, none), 1) << skipped;
    EXPECT_TRUE (none.query.empty ()) << skipped;
  }
  // Without a target there is nowhere to save a cover, so the lookup ends with 1 before anything
  // is sent.
  naro_cover_request_s noTarget;
  EXPECT_EQ (NARO_IGDB_LookupByStoreID ("1", 1, noTarget), 1);
  EXPECT_EQ (server.targets ().size (), before) << "nothing sent for them";

  struct Same { const char* a; const char* b; bool same; };
  // Both names are normalized and then compared: "Half-Life 2" and "Half-Life II" both end in 2
  // after Roman numerals are turned into digits. Two names that normalize to nothing are not the
  // same, or any pair of them would match.
  const Same names [] = {
    { "Final Fantasy VII", "FINAL FANTASY 7", true },
    { "Baldur\xE2\x80\x99s Gate", "Baldurs Gate", true },
    { "Tom & Jerry", "Tom and Jerry", true },
    { "Half-Life", "Half Life", true },
    { "Half-Life 2", "Half-Life II", true },
    { "Portal", "Portal 2", false },
    { "...", "...", false },  // nothing left to compare
    { "Civilization VI", "Civilization 5", false },
  };
  for (const Same& n : names)
    EXPECT_EQ (NARO_IGDB_IsSameName (n.a, n.b), n.same) << n.a << " / " << n.b;
  EXPECT_EQ (NARO_IGDB_NormalizeName ("Final Fantasy VII"), "final fantasy 7");
  // Outer and doubled spaces go, '&' becomes "and", the colon is dropped and XX becomes 20.
  EXPECT_EQ (NARO_IGDB_NormalizeName ("  Tom  &  Jerry: XX "), "tom and jerry 20");

  // A member of another type, a missing one and a value that is no object at all each give an
  // empty string, so a caller can read an untrusted answer without checking its shape first.
  nlohmann::json j = { { "s", "text" }, { "n", 4 } };
  EXPECT_EQ (NARO_Json_GetString (j, "s"), "text");
  EXPECT_EQ (NARO_Json_GetString (j, "n"), "");
  EXPECT_EQ (NARO_Json_GetString (j, "missing"), "");
  EXPECT_EQ (NARO_Json_GetString (nlohmann::json::array ({ 1 }), "s"), "");
}
