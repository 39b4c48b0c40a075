// The Ubisoft record: download checks, when it launches directly, the client launch,
// executable ownership, details, artwork and the cover-title order.
#include <gtest/gtest.h>

#include <utility/games/naro_cover_lookup.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_web.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "../cover_proxy_support.h"
#include "harness/launcher/ubisoft_test_support.h"

using namespace storetest;

namespace
{
  // Builds a record in memory with one valid launch option, stored under key 0. Nothing is written
  // to disk, so game.exe does not exist unless a test creates it, and tests adjust single fields
  // afterwards.
  app_record_ubisoft_s Record (uint32_t id, const std::wstring& folder = L"C:\\Games\\X")
  {
    app_record_ubisoft_s r (id);
    r.store_name  = "Ubisoft";
    r.id_text     = std::to_string (id);
    r.install_dir = folder;
    r.name        = "Test Game";
    r.title_raw   = "Test Game";
    app_record_s::launch_config_s o;
    o.id              = 0;
    o.valid           = 1;
    o.executable_path = folder + L"\\game.exe";
    o.executable      = L"game.exe";
    r.launch_configs.emplace (0, o);
    return r;
  }
}

TEST (UbisoftRecord, DownloadChecksAreThrottled)
{
  ubisofttest::Client  client (L"rec-download");
  const std::wstring   game = client / L"Game";
  app_record_ubisoft_s r    = Record (123, game);
  // A folder named after the product id below uplay_download is what marks a download in progress.
  // PollRunningState turns its presence into busy.
  MakeFolders (game + L"\\uplay_download\\123");

  // The first call tests at once, even with the clock past 2^31.
  r.PollRunningState (0x80000000u);
  EXPECT_TRUE (r.busy);
  // The folder goes away between two polls, so the next two calls show when the disk is looked at
  // again: at 1999 ms the old answer still stands, at 2000 ms it is replaced.
  RemoveDirectoryW ((game + L"\\uplay_download\\123").c_str ());
  r.PollRunningState (0x80000000u + 1999u);
  EXPECT_TRUE (r.busy);    // within 2000 ms: not tested again
  r.PollRunningState (0x80000000u + 2000u);
  EXPECT_FALSE (r.busy);

  // Clone keeps the next check; Equals ignores it.
  const std::unique_ptr<app_record_s> clone = r.Clone ();
  const auto& copy = static_cast<const app_record_ubisoft_s&> (*clone);
  EXPECT_EQ (copy.next_download_check, r.next_download_check);
  app_record_ubisoft_s other = Record (123, game);
  other.CopyFrom (r);
  // The test at +2000 moved the next one another 2000 ms on, hence +4000. CopyFrom carries this
  // time along just as Clone does.
  EXPECT_EQ (other.next_download_check, 0x80000000u + 4000u);
  // A differing check time must not make two records unequal, whereas the uses_updater flag
  // changed next must.
  other.next_download_check = 5;
  EXPECT_TRUE (r.Equals (other));
  other.uses_updater = true;
  EXPECT_FALSE (r.Equals (other));

  // busy is false by now and IsUpdating still answers true, so the two are not interchangeable.
  // The launch warning does follow busy: it is empty here and appears once busy is set.
  EXPECT_TRUE (r.IsUpdating ());
  EXPECT_EQ (r.GetLaunchWarning (), "");
  r.busy = true;
  EXPECT_EQ (r.GetLaunchWarning (), NARO_Ubisoft_StillInstallingNote);
}

TEST (UbisoftRecord, LaunchesInstantly)
{
  NARO_RegistrySettings& s     = NARO_RegistrySettings::GetInstance ();
  // The settings object is shared by the whole process, so the value is put back after the loop.
  // The loop uses EXPECT, which does not leave the function, so a failed row still reaches that
  // line.
  const bool             saved = s.bInstantPlayUbisoft;
  ubisofttest::Client    client (L"rec-instant");
  app_record_s::launch_config_s user;
  user.id        = 7;
  user.from_user = true;

  struct Case { const char* why; bool upc; uint32_t id; bool userOption; bool ignore; int instant; bool setting; bool expect; };
  // The first three rows have Instant Play ignored and switched off and still expect true, so
  // product id 0, a missing upc.exe and a user's own option each decide by themselves. Otherwise
  // the game's own value counts: 1 turns it on, 2 turns it off whatever the setting says, and 0
  // follows the setting. The ignore flag beats both the game's value and the setting.
  const Case cases [] = {
    { "product id 0",                true,  0,   false, true,  0, false, true  },
    { "no upc.exe",                  false, 123, false, true,  0, false, true  },
    { "a user option",               true,  123, true,  true,  0, false, true  },
    { "Instant Play ignored",        true,  123, false, true,  1, true,  false },
    { "Instant Play 1, setting off", true,  123, false, false, 1, false, true  },
    { "Instant Play 0, setting on",  true,  123, false, false, 0, true,  true  },
    { "Instant Play 0, setting off", true,  123, false, false, 0, false, false },
    { "Instant Play 2",              true,  123, false, false, 2, true,  false },
  };
  LinkHandler handler (L"uplay", client / L"unused.txt");
  for (const Case& c : cases)
  {
    // One client folder serves all rows, so each row has to create or delete upc.exe itself;
    // otherwise it would inherit the state of the row before.
    const std::wstring upc = client.folder () + L"\\upc.exe";
    if (c.upc)
      client.writeClientExe ();
    else
      DeleteFileW (upc.c_str ());
    app_record_ubisoft_s r = Record (c.id);
    r.metadata.InstantPlay = c.instant;
    s.bInstantPlayUbisoft  = c.setting;
    EXPECT_EQ (r.LaunchesInstantly (c.ignore, c.userOption ? &user : nullptr), c.expect) << c.why;
  }
  s.bInstantPlayUbisoft = saved;
}

TEST (UbisoftRecord, LaunchOpensTheClientLink)
{
  ubisofttest::Client client (L"rec-launch");
  client.writeClientExe ();
  LinkHandler      handler (L"uplay", client / L"uplay.txt");
  JumpListRecorder jumps;

  app_record_ubisoft_s r = Record (123);
  app_record_s::launch_request_s request;
  // The request only points at the option inside the record's map, so that entry must stay in
  // place until Launch is done.
  request.config       = &r.launch_configs.at (0);
  request.tick         = 4000;
  request.with_service = true;
  r.Launch (request);

  const std::string cmd = handler.waitForCommandLine ();
  // The handler's command line may hold more than the link, so the test searches for it rather
  // than comparing the whole text. 123 is the record's product id.
  EXPECT_NE (cmd.find ("uplay://launch/123/0"), std::string::npos) << cmd;
  EXPECT_EQ (r.status.running, 1);
  // The hold is counted from the tick in the request, not from a clock read during the launch,
  // which makes the sum exact.
  EXPECT_EQ (r.status.hold_until, 4000u + NARO_StoreLaunchHoldMs);
  // ASSERT guards the front () below, which is undefined on an empty list. The entry stores the
  // client link as its arguments; the game's executable only supplies the icon.
  ASSERT_EQ (JumpListRecorder::entries ().size (), 1u);
  const jump_entry_s& j = JumpListRecorder::entries ().front ();
  EXPECT_EQ (j.title, L"Test Game");
  EXPECT_EQ (j.arguments, L"uplay://launch/123/0");
  EXPECT_EQ (j.icon, L"C:\\Games\\X\\game.exe");
  EXPECT_TRUE (j.service);
}

TEST (UbisoftRecord, OwnsProgramsBesideItsExecutable)
{
  app_record_ubisoft_s r = Record (5, L"C:\\Games\\X");
  r.launch_configs.at (0).executable_path = L"C:\\Games\\X\\game.exe";
  // The second option sits in a subfolder. Its exact path is owned, but its neighbour bin\tool.exe
  // is not, so only the folder of option 0 extends ownership to other programs.
  app_record_s::launch_config_s tool;
  tool.id = 1;
  tool.valid = 1;
  tool.executable_path = L"C:\\Games\\X\\bin\\launcher.exe";
  r.launch_configs.emplace (1, tool);

  struct Case { const wchar_t* path; int expect; };
  // Beside the executable, a path needs a name in front of ".exe" and is compared without regard
  // to case. That is why TOOL.EXE counts while ".exe" alone and readme.txt do not.
  const Case cases [] = {
    { L"C:\\Games\\X\\tool.exe",         1 },
    { L"c:\\games\\x\\TOOL.EXE",         1 },
    { L"C:\\Games\\X\\bin\\tool.exe",    0 },
    { L"C:\\Games\\X\\bin\\launcher.exe", 1 },   // a launch option runs it
    { L"C:\\Games\\X\\readme.txt",       0 },
    { L"C:\\Games\\X\\.exe",             0 },
    { L"C:\\Games\\Y\\tool.exe",         0 },
    { L"",                               0 },
  };
  for (const Case& c : cases)
    EXPECT_EQ (r.OwnsExecutablePath (nullptr, c.path, static_cast<uint32_t> (wcslen (c.path))), c.expect) << c.path;
  // A null path has to be turned down even though the length claims four characters.
  EXPECT_EQ (r.OwnsExecutablePath (nullptr, nullptr, 4), 0);
  // With no launch options there is no executable whose folder could be compared, so the same
  // tool.exe is no longer owned.
  r.launch_configs.clear ();
  EXPECT_EQ (r.OwnsExecutablePath (nullptr, L"C:\\Games\\X\\tool.exe", 20), 0);
}

TEST (UbisoftRecord, DetailsArtworkFolderAndIcon)
{
  librarytest::DataFolder data;
  app_record_ubisoft_s    r = Record (123);
  r.uninstall_name     = "Test Game Uninstall";
  r.language           = "fr-FR";
  r.has_configuration  = true;
  r.lending_product_id = 77;
  r.uses_updater       = true;
  r.client_icon        = L"C:\\Icons\\game.ico";
  const auto rows = r.GetDetailsRows ();
  using row = std::pair<std::string, std::string>;
  // The whole list is compared, order included. The later checks rely on that order: row 2 is the
  // launch target and row 4 the configuration.
  EXPECT_EQ (rows, (std::vector<row> { { "Product ID", "123" }, { "Uninstall Name", "Test Game Uninstall" },
                                       { "Launch Target", "Updater (registry value not written yet)" },
                                       { "Language", "fr-FR" }, { "Configuration", "Borrowed from product 77" },
                                       { "Client Icon", "C:\\Icons\\game.ico" } }));
  // A lending product id other than 0 selects the "Borrowed from" text. Once it is 0,
  // has_configuration alone decides between "Found" and "Missing".
  r.lending_product_id = 0;
  EXPECT_EQ (r.GetDetailsRows () [4].second, "Found");
  r.has_configuration = false;
  r.uses_updater      = false;
  EXPECT_EQ (r.GetDetailsRows () [4].second, "Missing");
  EXPECT_EQ (r.GetDetailsRows () [2].second, "Executable");

  EXPECT_EQ (r.GetAssetsFolder (), data.path () + L"\\Assets\\Ubisoft\\123\\");
  EXPECT_EQ (r.GetIDString (), "123");
  // No icon can be extracted from a missing executable: the client's icon stands in.
  bool found = true, storeCover = true;
  EXPECT_EQ (r.GetArtworkFile (0, L"", &found, &storeCover), L"C:\\Icons\\game.ico");
  EXPECT_FALSE (found);
  EXPECT_FALSE (storeCover);
  r.client_icon.clear ();
  EXPECT_EQ (r.GetArtworkFile (0, L"", &found, &storeCover), L"");
}

TEST (UbisoftRecord, CoverTitlesInOrder)
{
  // The executable's product name comes from its version resource.
  const std::wstring exe = ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_ver_padded.exe");
  const std::string  product = "Padded Name";   // its version resource, trimmed

  // The answers script one proxy reply per lookup. As the rows show, 0 delivers a cover and ends
  // the search, 1 means nothing found, and 2 is a failure. Only a search without any failure or
  // hit is recorded as a miss, so { 2, 1 } leaves none.
  struct Case { const char* why; std::string clean, store, uninstall; bool withExe; std::vector<int> answers;
                std::vector<std::string> titles; bool miss; };
  // Titles with the same name key are tried once: "Game", "GAME!" and "game" all reduce to "game".
  // An edition suffix is also joined to the product name, giving "Padded Name - Gold Edition"
  // ahead of plain "Padded Name", while "Remastered" is not treated as an edition. "..." has an
  // empty key and causes no lookup, yet still counts as a miss.
  const Case cases [] = {
    { "clean title saves",     "Game - Gold Edition", "Store", "", false, { 0 },        { "Game - Gold Edition" }, false },
    { "same name key skipped", "Game", "GAME!", "game", false, { 1 },                 { "Game" }, true },
    { "uninstall name last",   "Game", "Store", "Uninstall", false, { 1, 1, 1 },      { "Game", "Store", "Uninstall" }, true },
    { "a failure is no miss",  "Game", "Store", "", false, { 2, 1 },                  { "Game", "Store" }, false },
    { "edition before product", "Game - Gold Edition", "", "", true, { 1, 1, 1 },
      { "Game - Gold Edition", product + " - Gold Edition", product }, true },
    { "not an edition",        "Game - Remastered", "", "", true, { 1, 1 },           { "Game - Remastered", product }, true },
    { "nothing to try",        "...", "", "", false, { },                             { }, true },
  };
  storetest::LoopbackCoverProxy proxy;
  for (const Case& c : cases)
  {
    librarytest::DataFolder data;
    NARO_GamingCollection&  col = NARO_GamingCollection::GetInstance ();
    col.metadata = nlohmann::json::object ();
    app_record_ubisoft_s r = Record (123);
    r.title_clean    = c.clean;
    r.name           = c.store;
    r.uninstall_name = c.uninstall;
    if (c.withExe)
      r.launch_configs.at (0).executable_path = exe;
    // Every row uses product 123, so a miss recorded by one row would otherwise still be there for
    // the next.
    col.MetaDB_ClearCoverMisses (&r);
    proxy.reset ();
    proxy.script (c.answers);
    // The returned path is the same whether or not a cover was found, so it says nothing about
    // success; the lookups and the miss flag below do.
    EXPECT_EQ (r.PrepareCoverSource (false), r.GetAssetsFolder () + L"cover-original.jpg") << c.why;
    std::vector<std::string> expect;
    for (const std::string& t : c.titles)
      expect.push_back (OV_WideToUTF8 (L"search/" + NARO_Util_URLEncode (t)));
    EXPECT_EQ (proxy.lookups (), expect) << c.why;
    EXPECT_EQ (col.MetaDB_IsCoverMiss (&r, "igdb", true), c.miss) << c.why;
    col.MetaDB_ClearCoverMisses (&r);
  }
}
