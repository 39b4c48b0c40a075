// The GOG scanner and record: which products are listed, the Galaxy client and user, the
// direct-launch rule, the Galaxy launch, artwork places and the change polls.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <utility/games/naro_cover_lookup.h>
#include "../cover_proxy_support.h"
#include <stores/Steam/steam_library.h>
#include <tabs/common_ui/naro_link_hosts.h>
#include <stores/GOG/gog_library.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include "harness/launcher/games_test_support.h"
#include "harness/launcher/library_test_support.h"
#include "harness/launcher/stores_test_support.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

using namespace storetest;

namespace
{
  // HKLM keys of the 32-bit view below SOFTWARE\GOG.com, removed at the end.
  class GogKeys
  {
  public:
    // Clears the keys before closing the handles. A deleted registry key stays marked until its
    // last handle closes, so the loop over m_open is what finishes the removal. The handle opened
    // here by _Open joins m_open as well and is closed with the rest.
    ~GogKeys (void)
    {
      // With a null subkey name this empties the opened key but leaves the key itself, which the
      // next call deletes.
      RegDeleteTreeW (_Open (L"SOFTWARE\\GOG.com"), nullptr);
      // RegDeleteKeyExW refuses a key that still has subkeys, so the tree has to be emptied first.
      // The flag picks the same 32-bit view that _Open writes to.
      RegDeleteKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\GOG.com", KEY_WOW64_32KEY, 0);
      for (HKEY k : m_open)
        RegCloseKey (k);
    }
    // Writes one REG_SZ value, creating the key when it is absent. The size is in bytes and counts
    // the terminating NUL, so a four-letter text is stored as 10 bytes.
    void set (const std::wstring& sub, const wchar_t* value, const std::wstring& text)
    {
      HKEY key = _Open (sub);
      RegSetValueExW (key, value, 0, REG_SZ, reinterpret_cast<const BYTE*> (text.c_str ()),
                      static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t)));
    }
    // Adds values to a product's key and leaves the ones it does not name, so a second call for
    // the same id changes a product instead of replacing it. The change poll test depends on that.
    void product (const std::wstring& id, const std::map<std::wstring, std::wstring>& values)
    {
      // Opened once before the loop, so that a product with an empty map still gets its key.
      _Open (std::wstring (NARO_GOG_GamesKey) + id);
      for (const auto& [value, text] : values)
        set (std::wstring (NARO_GOG_GamesKey) + id, value.c_str (), text);
    }

  private:
    // RegCreateKeyExW makes missing parents too, so callers need no order among their keys. The
    // handle belongs to m_open: a caller must not close it, because the destructor does.
    HKEY _Open (const std::wstring& sub)
    {
      HKEY key = nullptr;
      RegCreateKeyExW (HKEY_LOCAL_MACHINE, sub.c_str (), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr);
      m_open.push_back (key);
      return key;
    }
    std::vector<HKEY> m_open;
  };

  // Sets the signed-in Galaxy user below HKEY_CURRENT_USER. GogKeys does not clean this value up;
  // both tests that call it construct a ScratchHKCU first.
  void SetUser (const std::wstring& user)
  {
    HKEY key = nullptr;
    RegCreateKeyExW (HKEY_CURRENT_USER, NARO_GOG_GalaxySettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW (key, L"userId", 0, REG_SZ, reinterpret_cast<const BYTE*> (user.c_str ()),
                    static_cast<DWORD> ((user.size () + 1) * sizeof (wchar_t)));
    RegCloseKey (key);
  }

  // Looks a record up by id, since the list is keyed by name. Null means not listed, so a caller
  // has to check before it dereferences.
  std::shared_ptr<app_record_s> Find (const app_list_t& list, uint32_t id)
  {
    for (const auto& [key, record] : list)
      if (record->id == id)
        return record;
    return nullptr;
  }
}

TEST (GOGScanner, ListsGamesAndReadsTheGalaxyClient)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  // The client and the user are kept between calls outside the list, so the test resets them at
  // its start and again at its end.
  NARO_GOG_ResetState ();
  GogKeys keys;
  ovtest::TempDir client (L"galaxy");
  // The executable exists from the start but no key points to it yet, so the first scan shows that
  // the file alone does not make a client.
  MakeFile (client.path () + L"\\GalaxyClient.exe");

  // Longer than the 260 characters of MAX_PATH, so a read into a fixed buffer of that size would
  // cut it.
  const std::wstring longParam (300, L'p');
  // The one complete product. Its path has forward slashes and a trailing one, so the install
  // folder expected below, C:\GOG Games\Good, shows that both are normalised.
  keys.product (L"1001", { { L"dependsOn", L"" }, { L"GameID", L"1001" }, { L"GameName", L"Good Game" },
                           { L"path", L"C:/GOG Games/Good/" }, { L"exeFile", L"good.exe" }, { L"exe", L"C:\\GOG Games\\Good\\good.exe" },
                           { L"workingDir", L"C:\\GOG Games\\Good\\bin" }, { L"launchParam", longParam } });
  // From here each product fails one condition: 1002 depends on another product, 1003 has no
  // dependsOn value, 1004 no exeFile and 1005 no GameID. An empty dependsOn and a missing one are
  // therefore different cases.
  keys.product (L"1002", { { L"dependsOn", L"1001" }, { L"GameID", L"1002" }, { L"exeFile", L"dlc.exe" } });
  keys.product (L"1003", { { L"GameID", L"1003" }, { L"exeFile", L"nodepends.exe" } });
  keys.product (L"1004", { { L"dependsOn", L"" }, { L"GameID", L"1004" }, { L"exe", L"C:\\x\\x.exe" } });
  keys.product (L"1005", { { L"dependsOn", L"" }, { L"exeFile", L"noid.exe" } });

  app_list_t list;
  NARO_GOG_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u) << "DLC, no dependsOn, no exeFile and no GameID are skipped";
  EXPECT_FALSE (NARO_GOG_GetGalaxy ().client_found) << "no client key";

  // Null if the wrong product was listed, hence the assertion before the record's fields are read.
  const std::shared_ptr<app_record_s> r = Find (list, 1001);
  ASSERT_TRUE (r);
  EXPECT_EQ (list [0].first, "Good Game");
  EXPECT_EQ (r->store, NARO_Store_GOG);
  EXPECT_EQ (r->store_name, "GOG");
  EXPECT_EQ (r->title_raw, "Good Game");
  EXPECT_EQ (r->install_dir, L"C:\\GOG Games\\Good");
  EXPECT_EQ (r->injection.type, 1);
  EXPECT_EQ (r->status.installed, 1);
  const app_record_s::launch_config_s& o = r->launch_configs.at (0);
  EXPECT_EQ (o.executable, L"good.exe");
  EXPECT_EQ (o.executable_path, L"C:\\GOG Games\\Good\\good.exe");
  EXPECT_EQ (o.working_dir, L"C:\\GOG Games\\Good\\bin");
  EXPECT_EQ (o.arguments, longParam) << "a long value reads whole";
  EXPECT_EQ (r->GetStoreIconName (), L"C:\\GOG Games\\Good\\goggame-1001.ico");
  EXPECT_EQ (r->GetPCGamingWikiURL (), NARO_PCGamingWikiGOGURL (1001));
  // The cast needs the record to be a GOG one, which the store check above establishes. The path
  // is quoted because it contains a space.
  EXPECT_EQ (static_cast<app_record_gog_s&> (*r).GalaxyArguments (), L"/command=runGame /gameId=1001 /path=\"C:\\GOG Games\\Good\"");
  EXPECT_TRUE (r->IsClientMissing ()) << "nobody signed in";

  // With the client and a signed-in user.
  keys.set (std::wstring (NARO_GOG_GalaxyClientKey) + L"paths", L"client", client.path ());
  // The client's path is put together from two places: the folder in the "client" value of the
  // "paths" subkey, and the file name in this value of the key above it.
  keys.set (NARO_GOG_GalaxyClientKey, L"clientExecutable", L"GalaxyClient.exe");
  SetUser (L"48151623");
  // Emptied so that list [0] below can only be a record of the second scan.
  list.clear ();
  NARO_GOG_GetInstalledAppIDs (list);
  const naro_gog_galaxy_s g = NARO_GOG_GetGalaxy ();
  EXPECT_TRUE (g.client_found);
  EXPECT_EQ (g.client_path, client.path () + L"\\GalaxyClient.exe");
  EXPECT_EQ (g.user_id, L"48151623");
  EXPECT_FALSE (list [0].second->IsClientMissing ());
  NARO_GOG_ResetState ();
}

TEST (GOGRecord, LaunchesInstantly)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // The settings object is shared by the whole process, so the value is put back at the end.
  const bool saved = s.bInstantPlayGOG;
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  GogKeys keys;
  ovtest::TempDir client (L"galaxy");
  MakeFile (client.path () + L"\\GalaxyClient.exe");
  keys.product (L"7", { { L"dependsOn", L"" }, { L"GameID", L"7" }, { L"exeFile", L"g.exe" } });

  // Handed over as the chosen option without being added to the record; from_user is what sets it
  // apart from the scanned one.
  app_record_s::launch_config_s user;
  user.id        = 7;
  user.from_user = true;

  // The ignore column is the first argument of LaunchesInstantly, instant is the game's own choice
  // and setting the global default. The rows set these against each other to pin their order: a
  // missing client or a user's option wins even over ignore, ignore wins over choice 1 with the
  // setting on, choice 1 wins over a setting that is off, and choice 0 alone falls back to the
  // setting. Choice 2 gives false although the setting is on.
  struct Case { const char* why; bool client; bool userOption; bool ignore; int instant; bool setting; bool expect; };
  const Case cases [] = {
    { "no Galaxy client",               false, false, true,  2, false, true  },
    { "a user's option",                true,  true,  true,  2, false, true  },
    { "Instant Play ignored",           true,  false, true,  1, true,  false },
    { "the game's choice 1",            true,  false, false, 1, false, true  },
    { "choice 0, setting on",           true,  false, false, 0, true,  true  },
    { "choice 0, setting off",          true,  false, false, 0, false, false },
    { "another choice",                 true,  false, false, 2, true,  false },
  };
  for (const Case& c : cases)
  {
    // Drops the client found for the previous row, so that the scan below determines it afresh.
    NARO_GOG_ResetState ();
    // The row without a client comes first, before the "paths" value has been written, and it
    // names an executable that was never created.
    if (c.client)
    {
      keys.set (std::wstring (NARO_GOG_GalaxyClientKey) + L"paths", L"client", client.path ());
      keys.set (NARO_GOG_GalaxyClientKey, L"clientExecutable", L"GalaxyClient.exe");
    }
    else
      keys.set (NARO_GOG_GalaxyClientKey, L"clientExecutable", L"Missing.exe");
    app_list_t list;
    NARO_GOG_GetInstalledAppIDs (list);
    ASSERT_EQ (list.size (), 1u);
    app_record_s& r = *list [0].second;
    // Set after the scan, because each row works on a new record from its own list.
    r.metadata.InstantPlay = c.instant;
    s.bInstantPlayGOG      = c.setting;
    EXPECT_EQ (r.LaunchesInstantly (c.ignore, c.userOption ? &user : &r.launch_configs.at (0)), c.expect) << c.why;
  }
  s.bInstantPlayGOG = saved;
  NARO_GOG_ResetState ();
}

TEST (GOGRecord, ArtworkPlaces)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  librarytest::DataFolder data;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int savedPCGW = s.iPCGWCovers;
  NARO_GOG_ResetState ();
  SetUser (L"77");
  // Loads the user without a scan. GetArtworkFile takes no user argument, yet its cache results
  // below lie in the folder of user 77.
  NARO_GOG_ReadGalaxyUserID ();

  app_record_gog_s r (2024);
  const std::wstring folder = r.GetAssetsFolder ();
  EXPECT_EQ (folder, data.path () + L"\\Assets\\GOG\\2024\\");
  const std::wstring cache = NARO_GOG_WebCacheFolder (L"77", 2024);
  // The known folder may or may not end in a backslash, so the expected path adds one only when it
  // is missing.
  EXPECT_EQ (cache, std::wstring (NARO_PathCache::GetInstance ().path (NARO_KnownFolder_ProgramData)) +
                    (std::wstring (NARO_PathCache::GetInstance ().path (NARO_KnownFolder_ProgramData)).back () == L'\\' ? L"" : L"\\") +
                    L"GOG.com\\Galaxy\\webcache\\77\\gog\\2024\\");
  EXPECT_NE (NARO_GOG_WebCacheFolder (L"", 5).find (L"\\webcache\\\\gog\\5\\"), std::wstring::npos) << "an empty user still forms the path";

  const std::wstring cached = cache + L"abc_glx_vertical_cover.webp";
  // The web cache lies under ProgramData and can outlast a run, so a leftover file is removed
  // before the "nothing cached" case.
  DeleteFileW (cached.c_str ());
  // Both start as true, so the false results below prove that the call writes them.
  bool found = true, managed = true;
  EXPECT_EQ (r.GetArtworkFile (1, NARO_GOG_CoverPattern, &found, &managed), cache) << "nothing cached: the bare folder";
  EXPECT_FALSE (found);
  EXPECT_FALSE (managed);

  MakeFolders (cache.substr (0, cache.size () - 1));
  // The same call now returns the file itself: the pattern matches whatever precedes the cover's
  // fixed ending, here "abc".
  MakeFile (cache + L"abc_glx_vertical_cover.webp", "RIFF");
  EXPECT_EQ (r.GetArtworkFile (1, NARO_GOG_CoverPattern, &found, &managed), cache + L"abc_glx_vertical_cover.webp");

  MakeFolders (folder.substr (0, folder.size () - 1));
  MakeFile (folder + L"cover-pcgw.png", "PNG");
  // With 2 the PCGamingWiki cover goes ahead of the cached Galaxy one, although both files exist.
  s.iPCGWCovers = 2;
  managed = true;
  EXPECT_EQ (r.GetArtworkFile (1, NARO_GOG_CoverPattern, &found, &managed), folder + L"cover-pcgw.png");
  EXPECT_TRUE (managed);
  // With 1 the file is still on disk but is passed over, and the choice falls back to the web
  // cache.
  s.iPCGWCovers = 1;
  EXPECT_EQ (r.GetArtworkFile (1, NARO_GOG_CoverPattern, &found, &managed), cache + L"abc_glx_vertical_cover.webp")
    << "PCGamingWiki covers off for GOG";

  // A cover.png wins even with the other two present. The full order is cover.png, cover-pcgw.png
  // when the setting allows it, the Galaxy cache, then the bare cache folder.
  MakeFile (folder + L"cover.png", "PNG");
  EXPECT_EQ (r.GetArtworkFile (1, NARO_GOG_CoverPattern, &found, &managed), folder + L"cover.png");
  EXPECT_TRUE (found);

  // The file goes first because RemoveDirectoryW only removes an empty folder.
  DeleteFileW (cached.c_str ());
  RemoveDirectoryW (cache.c_str ());
  s.iPCGWCovers = savedPCGW;
  NARO_GOG_ResetState ();
}

TEST (GOGPoll, OneReportPerIntervalAcrossTheClockWrap)
{
  FrameClock clock;
  GogKeys    keys;
  // Written before the first poll, so the games key exists by the time the watch is created.
  keys.product (L"1", { { L"dependsOn", L"" } });
  NARO_GOG_ResetState ();

  // The second start is 256 below 2^31 and the third 512 below 2^32, so the clock passes the
  // signed limit and the wrap to zero. Unsigned subtraction still gives the elapsed time: a
  // reading of 100 after a start of 0xFFFFFE00 is 612 later.
  const uint32_t starts [] = { 100000u, 0x7FFFFF00u, 0xFFFFFE00u };
  for (uint32_t start : starts)
  {
    // Each start needs a new watch; a poll time kept from the previous start would upset the
    // interval.
    NARO_GOG_ResetState ();
    clock.set (start);
    EXPECT_FALSE (NARO_GOG_PollInstallChanges ()) << start << ": creates the watch";
    // Two separate writes after the watch exists, to show that they merge into one report.
    keys.product (L"1", { { L"GameName", L"first" } });
    keys.product (L"1", { { L"GameName", L"second" } });
    clock.advance (NARO_GOG_InstallPollMs / 2);
    EXPECT_FALSE (NARO_GOG_PollInstallChanges ()) << start << ": within the interval";
    // The notification may reach the event a moment later: each try is a poll due.
    EXPECT_TRUE (ovtest::WaitUntil ([&] { clock.advance (NARO_GOG_InstallPollMs + 1); return NARO_GOG_PollInstallChanges (); },
                                    std::chrono::seconds (5))) << start << ": two changes, one report";
    // A whole interval passes first, so false here means that nothing changed and not that the
    // poll came too early.
    clock.advance (NARO_GOG_InstallPollMs + 1);
    EXPECT_FALSE (NARO_GOG_PollInstallChanges ()) << start << ": reported once";
  }
  NARO_GOG_ResetState ();
}

namespace
{
  // Google Test builds a new fixture for each test, so the log, data folder and proxy start fresh.
  // The settings and the cover layout are process-wide, which is why TearDown has to restore them.
  class GOGCovers : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      savedPCGW = NARO_RegistrySettings::GetInstance ().iPCGWCovers;
      savedIGDB = NARO_RegistrySettings::GetInstance ().iIGDBCovers;
    }
    void TearDown (void) override
    {
      // Set to false instead of to a saved value; a test below switches smallCovers on.
      NARO_Steam_CoverLayout ().smallCovers   = false;
      NARO_Steam_CoverLayout ().tallAndScaled = false;
      NARO_RegistrySettings::GetInstance ().iPCGWCovers = savedPCGW;
      NARO_RegistrySettings::GetInstance ().iIGDBCovers = savedIGDB;
    }
    std::wstring target (uint32_t id) const { return data.path () + L"\\Assets\\GOG\\" + std::to_wstring (id) + L"\\cover-pcgw.png"; }

    ovtest::LogCapture            log;
    librarytest::DataFolder       data;
    storetest::LoopbackCoverProxy proxy;
    int                           savedPCGW = 0, savedIGDB = 0;
  };

  // The nested pairs become JSON objects: the name ends up under "game" and the address under
  // "cover".
  nlohmann::json CoverAnswer (const char* name, const std::string& url)
  {
    return { { "game", { { "name", name } } }, { "cover", { { "url", url } } } };
  }
  // An https address refused at once: no test serves TLS.
  const std::string kRefused = "https://127.0.0.1:9/cover.png";
}

TEST_F (GOGCovers, PCGamingWikiCoverByGOGKey)
{
  // One product for each outcome: an https cover whose download fails, a cover address on plain
  // http, and a proxy error.
  proxy.set ("gog/2024", 200, CoverAnswer ("Galaxy Quest", kRefused));
  proxy.set ("gog/2025", 200, CoverAnswer ("Plain", proxy.server.urlUTF8 ("/2025.png")));
  proxy.set ("gog/2026", 503);

  // The results read 0 for nothing left to do, 1 for no cover and 2 for a failure. Only 1 is
  // remembered, so a failure can be tried again later.
  EXPECT_EQ (NARO_GOG_DownloadPCGWCover (2024), 2) << "the https cover is fetched; the refusal is no miss";
  EXPECT_TRUE (log.has ("Failed to download the PCGW cover " + kRefused));
  EXPECT_EQ (proxy.lookups (), (std::vector<std::string> { "gog/2024" }));
  // The download failed, so the file is put there by hand to reach the case of a cover already
  // present.
  ovtest::WriteFileText (target (2024), "image");
  EXPECT_EQ (NARO_GOG_DownloadPCGWCover (2024), 0) << "a present file";
  EXPECT_EQ (proxy.lookups ().size (), 1u) << "no request for a present file";

  EXPECT_EQ (NARO_GOG_DownloadPCGWCover (2025), 1) << "plain http is no cover";
  EXPECT_TRUE (log.has ("Invalid PCGW cover URL for gog/2025"));
  EXPECT_FALSE (ovtest::FileExists (target (2025)));
  EXPECT_EQ (NARO_GOG_DownloadPCGWCover (2025), 1);
  // Two in total: one for 2024 and one for 2025, whose second call was answered from the stored
  // miss.
  EXPECT_EQ (proxy.lookups ().size (), 2u) << "remembered: not asked again";
  EXPECT_EQ (NARO_GOG_DownloadPCGWCover (0), 1) << "no app id";
  EXPECT_FALSE (ovtest::FileExists (data.path () + L"\\Assets\\Steam\\2024")) << "GOG covers stay in the GOG folder";
  EXPECT_EQ (NARO_GOG_DownloadPCGWCover (2026), 2) << "a proxy failure passes through";

  // A collapsed cover pane downloads nothing, but the folder is made.
  proxy.reset ();
  NARO_Steam_CoverLayout ().smallCovers = true;
  EXPECT_EQ (NARO_GOG_DownloadPCGWCover (2027), 0);
  EXPECT_TRUE (proxy.lookups ().empty ());
  EXPECT_TRUE (ovtest::FileExists (data.path () + L"\\Assets\\GOG\\2027"));

  // The deletion the cover pane's refresh uses.
  app_record_gog_s r (2024);
  // Set by hand so that its clearing can be seen. The file deleted next is the one written for
  // 2024 above.
  r.cover.coverDownloadTried = true;
  EXPECT_TRUE (r.DeleteFallbackCover (r.GetAssetsFolder ()));
  EXPECT_FALSE (r.cover.coverDownloadTried) << "the worker may try PCGamingWiki again";
  EXPECT_FALSE (r.DeleteFallbackCover (r.GetAssetsFolder ())) << "nothing left to delete";
}

TEST_F (GOGCovers, CoverSourceAsksPCGamingWikiOnlyWhenAllowed)
{
  proxy.set ("gog/31", 200, CoverAnswer ("Thirty-One", kRefused));
  app_record_gog_s r (31);
  NARO_RegistrySettings::GetInstance ().iPCGWCovers = 1;  // Steam only
  EXPECT_FALSE (r.UsesPCGamingWikiCover ());

  // The worker allows the download only once per load: without it nothing is asked.
  NARO_RegistrySettings::GetInstance ().iPCGWCovers = 2;
  EXPECT_EQ (r.PrepareCoverSource (false), NARO_GOG_CoverPattern);
  EXPECT_TRUE (proxy.lookups ().empty ());
  // The returned pattern is the same with and without the download; the difference shows in the
  // proxy's lookups.
  EXPECT_EQ (r.PrepareCoverSource (true), NARO_GOG_CoverPattern);
  EXPECT_EQ (proxy.lookups (), (std::vector<std::string> { "gog/31" }));
  EXPECT_FALSE (NARO_GamingCollection::GetInstance ().MetaDB_IsCoverMiss (&r, "pcgw", true)) << "a failed fetch is no miss";
}

TEST_F (GOGCovers, WebCoverByStoreIdThenTitle)
{
  app_record_gog_s r (1207658924);
  r.title_raw = "Some Game";
  using P = storetest::LoopbackCoverProxy;
  // byStore is the proxy's answer to the store id. The title search that may follow finds nothing
  // in all rows, so the last row shows that an earlier failure still yields 2 and is not turned
  // into a plain "no cover".
  struct case_s { int byStore; int expect; };
  for (const case_s c : { case_s { P::Found, 0 }, case_s { P::NoCover, 1 }, case_s { P::Failed, 2 } })
  {
    proxy.reset ();
    proxy.script ({ c.byStore, P::NoCover });
    naro_cover_request_s request;
    request.target = data.path () + L"\\cover-igdb.jpg";
    // The rows share one data folder, so the image saved by the first row must not count for the
    // next.
    DeleteFileW (request.target.c_str ());
    EXPECT_EQ (r.LookUpWebCover (request), c.expect) << c.byStore;
    const std::vector<std::string> keys = proxy.lookups ();
    ASSERT_EQ (keys.size (), c.byStore == P::Found ? 1u : 2u) << "the title only when the store id found none";
    EXPECT_EQ (keys [0], "gog/1207658924") << "GOG is the proxy's platform 5";
    if (keys.size () > 1)
    {
      EXPECT_EQ (keys [1], "search/Some%20Game");
    }
    // Compares two truths: the image must be there when the lookup succeeded and must not be there
    // otherwise.
    EXPECT_EQ (ovtest::ReadFileText (request.target) == P::kImageBytes, c.expect == 0) << c.byStore;
  }

  NARO_RegistrySettings::GetInstance ().iIGDBCovers = 1;
  EXPECT_FALSE (r.UsesWebCover ());
  NARO_RegistrySettings::GetInstance ().iIGDBCovers = 2;
  EXPECT_TRUE (r.UsesWebCover ());
}

TEST (GOGRecord, DatabaseLinkHostIsConfiguration)
{
  constexpr const wchar_t* kMachineKey = L"SOFTWARE\\Halvern\\Orvane";
  // A value already configured would hide the built-in host that the first check expects.
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, kMachineKey, L"GOG Database Host");
  // The host is taken from what was last loaded, so each registry change needs a reload before the
  // URL is read.
  NARO_UI_ReloadLinkHosts ();
  EXPECT_EQ (NARO_GOG_DatabaseURL (1207658924), L"https://www.gogdb.org/product/1207658924");

  struct case_s { const wchar_t* configured; const wchar_t* url; };
  // The first row ends in a slash and the second does not, yet both give exactly one slash before
  // "product". The last row is refused and falls back to the built-in host.
  const case_s cases [] = {
    { L"http://127.0.0.1:8123/", L"http://127.0.0.1:8123/product/7" },
    { L"https://db.example.test", L"https://db.example.test/product/7" },
    { L"http://db.example.test", L"https://www.gogdb.org/product/7" },  // http only for loopback
  };
  for (const case_s& c : cases)
  {
    RegSetKeyValueW (HKEY_LOCAL_MACHINE, kMachineKey, L"GOG Database Host", REG_SZ, c.configured,
                     static_cast<DWORD> ((wcslen (c.configured) + 1) * sizeof (wchar_t)));
    NARO_UI_ReloadLinkHosts ();
    EXPECT_EQ (NARO_GOG_DatabaseURL (7), c.url);
  }
  // The value lies in HKEY_LOCAL_MACHINE and would outlast the test; the reload then drops the
  // loaded host too.
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, kMachineKey, L"GOG Database Host");
  NARO_UI_ReloadLinkHosts ();
}
