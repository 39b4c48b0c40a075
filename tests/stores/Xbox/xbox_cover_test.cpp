// The Xbox store cover against a loopback catalogue: the request, the status codes, the
// posters, broken and wrong-shaped answers, and what the cover source records.
#include <gtest/gtest.h>

#include <harness/log_capture.h>
#include <harness/loopback_server.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "harness/launcher/xbox_test_support.h"

#include <nlohmann/json.hpp>

using namespace storetest;

namespace
{

  // The catalogue and the posters on one loopback server, the settings put back.
  class XboxCover : public testing::Test
  {
  protected:
    // Logging starts at 4 because at 5 the lookup keeps its answer on disk and can reuse it, which
    // would upset the request counts. The reload follows both host values, so that it can pick
    // them up.
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      m_logging   = s.iLogging;
      m_bandwidth = s.bLowBandwidthMode;
      s.iLogging          = 4;
      s.bLowBandwidthMode = false;
      ovtest::SetMachineValue (L"Xbox Catalogue Host", server.origin ());
      ovtest::SetMachineValue (L"Xbox Image Scheme", L"http://");
      NARO_Xbox_ReloadHosts ();
      assets = data.path () + L"\\Assets\\Xbox\\Contoso.Game\\";
    }
    // Puts back the two saved settings and writes empty host values, then reloads, so that later
    // tests are not left pointing at a loopback server that is gone.
    void TearDown (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.iLogging          = m_logging;
      s.bLowBandwidthMode = m_bandwidth;
      ovtest::SetMachineValue (L"Xbox Catalogue Host", L"");
      ovtest::SetMachineValue (L"Xbox Image Scheme", L"");
      NARO_Xbox_ReloadHosts ();
    }

    // A catalogue answer with these images (purpose, path on this server).
    std::string Answer (const std::vector<std::pair<std::string, std::string>>& images)
    {
      nlohmann::json list = nlohmann::json::array ();
      for (const auto& [purpose, path] : images)
        list.push_back ({ { "ImagePurpose", purpose }, { "Uri", "//127.0.0.1:" + Port () + path } });
      // The brace depth matters to nlohmann: Products and LocalizedProperties each become an array
      // holding one object, and Images sits inside the inner one.
      return nlohmann::json { { "Products", { { { "LocalizedProperties", { { { "Images", list } } } } } } } }.dump ();
    }
    std::string Port (void) const
    {
      const std::string o = OV_WideToUTF8 (server.origin ());
      return o.substr (o.rfind (':') + 1);
    }

    ovtest::LoopbackServer  server;
    librarytest::DataFolder data;
    std::wstring            assets;

  private:
    int  m_logging   = 4;
    bool m_bandwidth = false;
  };

  // The path without its query. The server sets and counts answers by it, while the recorded
  // request target carries the query as well.
  const char kCatalogue [] = "/v8.0/sdk/products";
}

TEST_F (XboxCover, AsksTheCatalogueAndDownloadsEveryPoster)
{
  // Of the four images just the two with the exact purpose "Poster" may be fetched, so one POST
  // and two GETs make the three requests expected below.
  server.set (kCatalogue, 200, Answer ({ { "Logo", "/logo.png" }, { "Poster", "/p1.png" }, { "poster", "/lower.png" },
                                         { "Poster", "/p2.png" } }));
  server.set ("/p1.png", 200, "first");
  server.set ("/p2.png", 200, "second");

  // The id holds a quote and a backslash, which would break the body if it were pasted into the
  // JSON unescaped.
  EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N\"\\x"), 0);
  const auto requests = server.requests ();
  ASSERT_EQ (requests.size (), 3u);
  EXPECT_EQ (requests [0].method, "POST");
  EXPECT_EQ (requests [0].target, "/v8.0/sdk/products?market=US&locale=en-US&deviceFamily=Windows.Desktop");
  EXPECT_NE (requests [0].head.find ("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << requests [0].head;
  // Parsing with exceptions off turns a malformed body into a discarded value, so the comparison
  // fails instead of the test throwing.
  EXPECT_EQ (nlohmann::json::parse (requests [0].body, nullptr, false), (nlohmann::json { { "productIds", "9N\"\\x" } }))
    << "the id arrives as text: " << requests [0].body;
  EXPECT_EQ (requests [1].target, "/p1.png");
  EXPECT_EQ (requests [2].target, "/p2.png") << "a lower-case purpose is no poster";
  // Both posters are written to the same file in the order of the answer, so the second replaces
  // the first.
  EXPECT_EQ (ovtest::ReadFileText (assets + L"cover-original.png"), "second");
  EXPECT_FALSE (ovtest::FileExists (assets + L"store.json")) << "kept only at debug logging";

  // A later failing poster keeps the earlier one, and the result.
  DeleteFileW ((assets + L"cover-original.png").c_str ());
  // The file was deleted just before, so finding "first" proves that this call wrote it and that
  // the 503 did not remove it.
  server.set ("/p2.png", 503, "busy");
  EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 0);
  EXPECT_EQ (ovtest::ReadFileText (assets + L"cover-original.png"), "first");

  // Only failures: the last one decides.
  server.set ("/p1.png", 404, "gone");
  // Here the posters answer 404 then 503, which gives 2; with 404 twice the result is 1. So 1
  // means there is nothing to find and 2 that the attempt failed.
  EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 2);
  server.set ("/p2.png", 404, "gone");
  EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 1);
}

TEST_F (XboxCover, StatusCodes)
{
  struct Case { int status; int code; };
  // Status 0, 408, 429 and 503 count as failures, code 2, while a plain 404 means there is no such
  // product, code 1.
  for (const Case& c : { Case { 0, 2 }, Case { 404, 1 }, Case { 408, 2 }, Case { 429, 2 }, Case { 503, 2 } })
  {
    server.set (kCatalogue, c.status, "no");
    ovtest::LogCapture log;
    EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), c.code) << c.status;
    EXPECT_TRUE (log.has ("The Microsoft Store lookup failed (HTTP status " + std::to_string (c.status) + ") for Contoso.Game"))
      << c.status;
    EXPECT_FALSE (ovtest::FileExists (assets + L"store.json")) << c.status;
  }
  struct Map { DWORD status; int code; };
  // The values sit on both sides of each limit: 407 and 408, 499 and 500, and 1 next to 0.
  for (const Map& m : { Map { 0, 2 }, Map { 1, 1 }, Map { 407, 1 }, Map { 408, 2 }, Map { 429, 2 }, Map { 499, 1 }, Map { 500, 2 } })
    EXPECT_EQ (NARO_Xbox_StatusCode (m.status), m.code) << m.status;
}

TEST_F (XboxCover, BrokenAnswersAreAskedAgain)
{
  // Level 4 has to come first: the store.json.bad left by the round at level 5 would fail the
  // check that level 4 writes none.
  for (const int logging : { 4, 5 })
  {
    NARO_RegistrySettings::GetInstance ().iLogging = logging;
    server.set (kCatalogue, 200, "<html>not json</html>");
    // The server keeps counting across rounds, so each round measures from its own start: two
    // calls must add two requests.
    const size_t before = server.count (kCatalogue);
    EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 2) << logging;
    EXPECT_FALSE (ovtest::FileExists (assets + L"store.json")) << logging;
    EXPECT_EQ (ovtest::FileExists (assets + L"store.json.bad"), logging >= 5) << "kept aside at debug logging";
    EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 2);
    EXPECT_EQ (server.count (kCatalogue), before + 2) << "the next call asks again";
  }

  // Wrong shapes end like a broken answer.
  const char* const shapes [] = {
    "[1,2]",
    "{\"Products\":{\"a\":1}}",
    "{\"Products\":[{\"LocalizedProperties\":7}]}",
    "{\"Products\":[{\"LocalizedProperties\":[{\"Images\":[{\"ImagePurpose\":3}]}]}]}",
    "{\"Products\":[{\"LocalizedProperties\":[{\"Images\":[{\"ImagePurpose\":\"Poster\",\"Uri\":\"/\"}]}]}]}",
    "{\"Products\":[{\"LocalizedProperties\":[{\"Images\":[{\"ImagePurpose\":\"Poster\"}]}]}]}",
  };
  // Back to 4, so that no kept answer can stand in for a request and each shape really reaches the
  // parser. The shapes go wrong one level deeper at a time, down to a poster with no Uri.
  NARO_RegistrySettings::GetInstance ().iLogging = 4;
  for (const char* shape : shapes)
  {
    server.set (kCatalogue, 200, shape);
    EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 2) << shape;
  }
  server.set (kCatalogue, 200, "{\"Products\":[]}");
  EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 1) << "no product: nothing to find";
}

TEST_F (XboxCover, DebugLoggingReusesTheAnswerAndLowBandwidthAsksSmaller)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iLogging          = 5;
  s.bLowBandwidthMode = true;
  server.set (kCatalogue, 200, Answer ({ { "Poster", "/p.png" } }));
  server.set ("/p.png", 200, "poster");
  EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 0);
  EXPECT_TRUE (ovtest::FileExists (assets + L"store.json"));
  // This call takes the catalogue answer from store.json but downloads the poster again: one POST
  // and two GETs make the three targets below.
  EXPECT_EQ (NARO_Xbox_IdentifyAssetNew ("Contoso.Game", "9N"), 0);
  EXPECT_EQ (server.count (kCatalogue), 1u) << "the kept answer is read again";
  const auto targets = server.targets ();
  ASSERT_EQ (targets.size (), 3u);
  // Low bandwidth adds the quality and size query to the poster address; the first test, with it
  // off, sees the bare path.
  EXPECT_EQ (targets [1], "/p.png?q=90&h=900&w=600");
}

TEST_F (XboxCover, CoverSourceRecordsAStoreMiss)
{
  // The collection is a singleton that outlives the test, so the misses of this record are cleared
  // before and after.
  NARO_GamingCollection& col = NARO_GamingCollection::GetInstance ();
  col.metadata = nlohmann::json::object ();
  app_record_xbox_s r (NARO_Xbox_AppID ("Contoso.Game"));
  r.xbox.package_name = "Contoso.Game";
  r.xbox.store_id     = "9N";
  col.MetaDB_ClearCoverMisses (&r);

  server.set (kCatalogue, 200, Answer ({ }));
  // The path comes back even though no file was downloaded, so a caller cannot take it as proof
  // that the cover exists.
  EXPECT_EQ (r.PrepareCoverSource (false), assets + L"cover-original.png");
  EXPECT_TRUE (col.MetaDB_IsCoverMiss (&r, "store", true)) << "no images: a miss";
  EXPECT_EQ (r.PrepareCoverSource (false), assets + L"cover-original.png");
  EXPECT_EQ (server.count (kCatalogue), 1u) << "a recent miss asks nothing";

  // Without this the miss recorded above would suppress the request, and the 503 would never be
  // seen.
  col.MetaDB_ClearCoverMisses (&r);
  server.set (kCatalogue, 503, "busy");
  r.PrepareCoverSource (false);
  EXPECT_FALSE (col.MetaDB_IsCoverMiss (&r, "store", true)) << "a failure is no miss";

  // No miss is on record at this point, so the stored file alone explains why the count stays the
  // same.
  MakeFile (assets + L"cover-original.png", "x");
  const size_t before = server.count (kCatalogue);
  r.PrepareCoverSource (false);
  EXPECT_EQ (server.count (kCatalogue), before) << "a stored cover asks nothing";
  col.MetaDB_ClearCoverMisses (&r);
}
