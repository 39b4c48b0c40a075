// What the Steam client publishes per app in the registry, the PCGamingWiki cover
// download (through a loopback proxy) and the client's artwork cache path.
#include "harness/launcher/steam_test_support.h"

#include "../cover_proxy_support.h"

namespace
{
  // The number must match the id of the records made below, since the reader finds the key by app
  // id.
  constexpr const wchar_t* kAppKey = L"SOFTWARE\\Valve\\Steam\\Apps\\4242";

  // RegSetKeyValueW creates the key when it is gone, so a row can write straight after deleting
  // the tree.
  void SetAppDword (const wchar_t* name, DWORD v) { RegSetKeyValueW (HKEY_CURRENT_USER, kAppKey, name, REG_DWORD, &v, sizeof (v)); }
}

// Each row writes the registry values, presets the record, reads the state once and compares. A
// running flag from Steam forces updating to 0 even with Updating at 1, while a game known only by
// its process keeps updating at 1 and store_running at 0. The registry name fills only an empty
// title.
TEST (SteamAppRegistryState, RunningUpdatingAndTitle)
{
  struct case_s
  {
    const char* what;
    DWORD       installed, running, updating;
    int32_t     processRunning;
    const char* title;            // before
    int32_t     wantRunning, wantUpdating, wantStoreRunning;
    const char* wantTitle;
  };
  const case_s cases [] = {
    { "Steam running overrides Updating", 1, 1, 1, 0, "", 1, 0, 1, "Registry Name" },
    { "running by process takes Updating", 1, 0, 1, 1, "", 1, 1, 0, "Registry Name" },
    { "not running", 1, 0, 1, 0, "", 0, 1, 0, "Registry Name" },
    { "a title already set stays", 1, 0, 0, 0, "Own Title", 0, 0, 0, "Own Title" },
    { "not installed: running and updating stay", 0, 1, 1, 0, "", 7, 7, 7, "Registry Name" },
  };
  for (const case_s& c : cases)
  {
    // Starts each row from an empty key, so nothing from the row before can be read.
    RegDeleteTreeW (HKEY_CURRENT_USER, kAppKey);
    SetAppDword (L"Installed", c.installed);
    SetAppDword (L"Running", c.running);
    SetAppDword (L"Updating", c.updating);
    const wchar_t name [] = L"Registry Name";
    RegSetKeyValueW (HKEY_CURRENT_USER, kAppKey, L"Name", REG_SZ, name, sizeof (name));

    app_record_steam_s r (4242);
    // 7 is a value the registry rows never hold, so a field still at 7 was not written. The row
    // for an app that is not installed relies on this.
    r.status.running = r.status.updating = r.status.store_running = 7;
    r.status.process_running = c.processRunning;
    r.title_raw = c.title;
    EXPECT_TRUE (NARO_Steam_ReadAppRegistryState (&r)) << c.what;
    EXPECT_EQ (r.status.installed, static_cast<int32_t> (c.installed)) << c.what;
    EXPECT_EQ (r.status.running, c.wantRunning) << c.what;
    EXPECT_EQ (r.status.updating, c.wantUpdating) << c.what;
    EXPECT_EQ (r.status.store_running, c.wantStoreRunning) << c.what;
    EXPECT_EQ (r.title_raw, c.wantTitle) << c.what;
  }

  // No key: true, and nothing changed.
  RegDeleteTreeW (HKEY_CURRENT_USER, kAppKey);
  RegDeleteKeyW (HKEY_CURRENT_USER, kAppKey);
  app_record_steam_s r (4242);
  // If a missing key were read as not installed, this 3 would become 0.
  r.status.installed = 3;
  EXPECT_TRUE (NARO_Steam_ReadAppRegistryState (&r));
  EXPECT_EQ (r.status.installed, 3);
  EXPECT_EQ (r.title_raw, "");
  EXPECT_FALSE (NARO_Steam_ReadAppRegistryState (nullptr));
}

namespace
{
  class SteamPcgwCover : public ::testing::Test
  {
  protected:
    // The layout flags are shared by the process. Resetting them here, not in the test body, also
    // covers a test that stops at a failed assertion.
    void TearDown (void) override
    {
      NARO_Steam_CoverLayout ().smallCovers   = false;
      NARO_Steam_CoverLayout ().tallAndScaled = false;
    }
    // Lies under the replaced data folder, one subfolder per app id, so existence checks see only
    // what this test produced.
    std::wstring target (uint32_t id) const { return data.path () + L"\\Assets\\Steam\\" + std::to_wstring (id) + L"\\cover-pcgw.png"; }
    static nlohmann::json Answer (const char* name, const std::string& url)
    {
      return { { "game", { { "name", name } } }, { "cover", { { "url", url } } } };
    }
    // An https address the test's own machine refuses at once: no test serves TLS.
    static std::string Refused (uint32_t id) { return "https://127.0.0.1:9/" + std::to_string (id) + ".png"; }

    ovtest::LogCapture             log;
    steamtest::DataFolder          data;
    storetest::LoopbackCoverProxy  proxy;
  };
}

// The results checked here are 0 when nothing needs fetching, 1 when there is no usable cover and
// 2 when a request failed. Only result 1 is remembered; a failure may be tried again.
TEST_F (SteamPcgwCover, DownloadsOnlyHttpsCoversOnce)
{
  proxy.set ("steam/440", 200, Answer ("Team Game", Refused (440)));
  proxy.set ("steam/441", 200, Answer ("Plain", proxy.server.urlUTF8 ("/441.png")));
  proxy.set ("steam/442", 503);

  // An https cover is fetched; a failed fetch is no miss and leaves the proxy open.
  EXPECT_EQ (NARO_PCGW_DownloadCover (440), 2);
  EXPECT_TRUE (log.has ("Failed to download the PCGW cover " + Refused (440)));
  EXPECT_FALSE (ovtest::FileExists (target (440)));
  // The image host failed, not the proxy, so the proxy's failure time stays 0 and further lookups
  // go ahead.
  EXPECT_EQ (NARO_CoverProxy_PCGW ().lastFailure.load (), 0u);
  // Written by hand in place of a finished download; its presence alone turns the next call's
  // result from 2 to 0.
  steamtest::WriteFile (target (440), "image");
  EXPECT_EQ (NARO_PCGW_DownloadCover (440), 0) << "the file exists";
  EXPECT_EQ (proxy.lookups ().size (), 1u) << "no second proxy call";

  EXPECT_EQ (NARO_PCGW_DownloadCover (441), 1);
  EXPECT_TRUE (log.has ("Invalid PCGW cover URL for steam/441"));
  EXPECT_FALSE (ovtest::FileExists (target (441)));
  EXPECT_EQ (NARO_PCGW_DownloadCover (441), 1) << "remembered for this run";
  EXPECT_EQ (proxy.lookups (), (std::vector<std::string> { "steam/440", "steam/441" })) << "the key is not asked again";
  EXPECT_EQ (proxy.server.count ("/441.png"), 0u) << "plain http is never fetched";

  // No answer was set for 443, yet it is still looked up. With 440 and 441 that makes the three
  // lookups counted below.
  EXPECT_EQ (NARO_PCGW_DownloadCover (443), 1) << "no cover for the key";
  EXPECT_EQ (NARO_PCGW_DownloadCover (0), 1) << "no app id";
  EXPECT_EQ (proxy.lookups ().size (), 3u) << "app id 0 asks nothing";
  // Comes last, so no other lookup in this test runs after a proxy failure.
  EXPECT_EQ (NARO_PCGW_DownloadCover (442), 2) << "the proxy's failure passes through";
}

// The same app is asked for twice with only the layout changed. Small covers alone give 0 without
// a lookup; with tallAndScaled also set, the lookup happens and the refused image address gives 2.
TEST_F (SteamPcgwCover, SmallCoversNeedNoDownload)
{
  proxy.set ("steam/440", 200, Answer ("Team Game", Refused (440)));
  NARO_Steam_CoverLayout ().smallCovers = true;
  EXPECT_EQ (NARO_PCGW_DownloadCover (440), 0);
  EXPECT_TRUE (proxy.lookups ().empty ());
  EXPECT_TRUE (ovtest::FileExists (data.path () + L"\\Assets\\Steam\\440")) << "the asset folder is made first";

  NARO_Steam_CoverLayout ().tallAndScaled = true;
  EXPECT_EQ (NARO_PCGW_DownloadCover (440), 2);
  EXPECT_EQ (proxy.lookups ().size (), 1u) << "tall and scaled shows full covers";
}

// The proxy has only a name, and no server is started: the remembered key alone must produce the
// answer 1.
TEST (SteamCoverProxy, ARememberedKeyIsNotAskedAgain)
{
  cover_proxy_s  proxy;
  proxy.name = "Test";
  nlohmann::json out;
  EXPECT_EQ (NARO_CoverProxy_RememberLookup (proxy, "steam/1"), 1);
  EXPECT_EQ (NARO_CoverProxy_Lookup (proxy, "steam/1", out), 1);
}

TEST (SteamLibraryCache, PathOfAClientArtworkFile)
{
  // The folder is used as given and the rest is joined with forward slashes, so the mixed
  // separators are expected and code comparing such paths as text must allow for them.
  EXPECT_EQ (NARO_Steam_GetLibraryCachePathIn (L"C:\\Steam", 440, "header.jpg"), L"C:\\Steam/appcache/librarycache/440/header.jpg");
}
