// What the Steam client publishes per app in the registry, the PCGamingWiki cover
// download (through a scripted proxy) and the client's artwork cache path.
#include "steam_test_support.h"

#include <utility/games/naro_cover_proxy.h>

namespace
{
  constexpr const wchar_t* kAppKey = L"SOFTWARE\\Valve\\Steam\\Apps\\4242";

  void SetAppDword (const wchar_t* name, DWORD v) { RegSetKeyValueW (HKEY_CURRENT_USER, kAppKey, name, REG_DWORD, &v, sizeof (v)); }
}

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
    RegDeleteTreeW (HKEY_CURRENT_USER, kAppKey);
    SetAppDword (L"Installed", c.installed);
    SetAppDword (L"Running", c.running);
    SetAppDword (L"Updating", c.updating);
    const wchar_t name [] = L"Registry Name";
    RegSetKeyValueW (HKEY_CURRENT_USER, kAppKey, L"Name", REG_SZ, name, sizeof (name));

    app_record_steam_s r (4242);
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
    void SetUp (void) override
    {
      NARO_CoverProxy_PCGW ().noCover.clear ();
      ops = fake.ops ();
      NARO_CoverProxy_SetOps (&ops);
    }
    void TearDown (void) override
    {
      NARO_CoverProxy_SetOps (nullptr);
      NARO_CoverProxy_PCGW ().noCover.clear ();
      NARO_Steam_CoverLayout ().smallCovers = false;
    }
    std::wstring target (uint32_t id) const { return data.path () + L"\\Assets\\Steam\\" + std::to_wstring (id) + L"\\cover-pcgw.png"; }

    ovtest::LogCapture      log;
    steamtest::DataFolder   data;
    naro_cover_proxy_fake_s fake;
    naro_cover_proxy_ops_s  ops;
  };
}

TEST_F (SteamPcgwCover, DownloadsOnlyHttpsCoversOnce)
{
  fake.answers ["steam/440"] = { 0, { { "game", { { "name", "Team Game" } } }, { "cover", { { "url", "https://img.example/440.png" } } } } };
  fake.answers ["steam/441"] = { 0, { { "game", { { "name", "Plain" } } }, { "cover", { { "url", "http://img.example/441.png" } } } } };
  fake.answers ["steam/442"] = { 2, nullptr };

  EXPECT_EQ (NARO_PCGW_DownloadCover (440), 0);
  EXPECT_EQ (ovtest::ReadFileText (target (440)), "image");
  EXPECT_EQ (fake.calls, (std::vector<std::string> { "lookup steam/440", "download steam/440 https://img.example/440.png" }));
  EXPECT_TRUE (log.has ("Downloaded the PCGW cover of Team Game to "));
  EXPECT_EQ (NARO_PCGW_DownloadCover (440), 0) << "the file exists";
  EXPECT_EQ (fake.calls.size (), 2u) << "no second proxy call";

  EXPECT_EQ (NARO_PCGW_DownloadCover (441), 1);
  EXPECT_TRUE (log.has ("Invalid PCGW cover URL for steam/441"));
  EXPECT_FALSE (ovtest::FileExists (target (441)));
  EXPECT_EQ (NARO_PCGW_DownloadCover (441), 1) << "remembered for this run";
  EXPECT_EQ (fake.calls.size (), 3u) << "the key is not asked again";

  EXPECT_EQ (NARO_PCGW_DownloadCover (442), 2) << "the proxy's failure passes through";
  EXPECT_EQ (NARO_PCGW_DownloadCover (443), 1) << "no cover for the key";
  EXPECT_EQ (NARO_PCGW_DownloadCover (0), 1) << "no app id";
  fake.downloadStatus = 404;
  fake.answers ["steam/444"] = fake.answers ["steam/440"];
  EXPECT_EQ (NARO_PCGW_DownloadCover (444), 404);
  EXPECT_FALSE (ovtest::FileExists (target (444)));
}

TEST_F (SteamPcgwCover, SmallCoversNeedNoDownload)
{
  fake.answers ["steam/440"] = { 0, { { "cover", { { "url", "https://img.example/440.png" } } } } };
  NARO_Steam_CoverLayout ().smallCovers = true;
  EXPECT_EQ (NARO_PCGW_DownloadCover (440), 0);
  EXPECT_TRUE (fake.calls.empty ());
  EXPECT_TRUE (ovtest::FileExists (data.path () + L"\\Assets\\Steam\\440")) << "the asset folder is made first";

  NARO_Steam_CoverLayout ().tallAndScaled = true;
  EXPECT_EQ (NARO_PCGW_DownloadCover (440), 0);
  EXPECT_EQ (fake.calls.size (), 2u) << "tall and scaled shows full covers";
  NARO_Steam_CoverLayout ().tallAndScaled = false;
}

TEST (SteamCoverProxy, ARememberedKeyIsNotAskedAgain)
{
  NARO_CoverProxy_SetOps (nullptr);
  cover_proxy_s  proxy;
  proxy.name = "Test";
  nlohmann::json out;
  EXPECT_EQ (NARO_CoverProxy_RememberLookup (proxy, "steam/1"), 1);
  EXPECT_EQ (NARO_CoverProxy_Lookup (proxy, "steam/1", out), 1);
}

TEST (SteamLibraryCache, PathOfAClientArtworkFile)
{
  EXPECT_EQ (NARO_Steam_GetLibraryCachePathIn (L"C:\\Steam", 440, "header.jpg"), L"C:\\Steam/appcache/librarycache/440/header.jpg");
}
