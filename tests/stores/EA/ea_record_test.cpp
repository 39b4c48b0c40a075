// The EA record: when it launches directly, the EA app launch, artwork and covers.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <stores/EA/ea_library.h>
#include <utility/games/naro_cover_lookup.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_web.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "../cover_proxy_support.h"
#include "harness/launcher/stores_test_support.h"

#include <vector>

using namespace storetest;

namespace
{
  // Exercises an EA record built by hand, without a scan: the choice between a direct launch and
  // the EA app, the link that a launch opens, the artwork files and the cover lookups. The record
  // made here has one launch option under key 0, and each test changes just the fields it is
  // about. Launches are observed from outside, through a registered link handler and a jump list
  // recorder. Settings and the games collection are process-wide, so the tests that change them
  // restore or clear them.
  app_record_ea_s EaRecord (const std::string& ids = "71234,71235")
  {
    app_record_ea_s r (NARO_EA_AppId ("71234"));
    r.store_name  = "EA";
    r.primary_id  = "71234";
    r.content_ids = ids;
    r.title_raw   = "Test Game";
    r.store_title = "Test Game";
    app_record_s::launch_config_s o;
    o.id              = 0;
    o.valid           = 1;
    o.executable_path = L"C:\\Games\\Test\\Game.exe";
    o.executable      = L"Game.exe";
    r.launch_configs.emplace (0, o);
    return r;
  }
}

TEST (EARecord, LaunchesInstantly)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // The settings object outlives the test. The checks in the loop are non-fatal, so the restore at
  // the end is reached even when a row fails.
  const bool saved = s.bInstantPlayEA;
  ovtest::TempDir reports (L"ea-instant");

  app_record_s::launch_config_s user;
  user.id        = 7;
  user.from_user = true;

  struct Case { const char* why; bool handler; bool ids; bool userOption; bool ignore; int instant; bool setting; bool expect; };
  // In the first three rows the game's value is 0 and the setting is off, so missing ids, a
  // missing handler or a user option decides alone; the user option wins even with ignore set.
  // After that, ignore beats both the game's 1 and the setting, 1 forces a direct launch, 2
  // forbids it although the setting is on, and 0 follows the setting.
  const Case cases [] = {
    { "no content ids",                 true,  false, false, false, 0,  false, true  },
    { "no link handler",                false, true,  false, false, 0,  false, true  },
    { "a user option",                  true,  true,  true,  true,  0,  false, true  },
    { "Instant Play ignored",           true,  true,  false, true,  1,  true,  false },
    { "Instant Play 1",                 true,  true,  false, false, 1,  false, true  },
    { "Instant Play 0, setting on",     true,  true,  false, false, 0,  true,  true  },
    { "Instant Play 0, setting off",    true,  true,  false, false, 0,  false, false },
    { "Instant Play 2",                 true,  true,  false, false, 2,  true,  false },
  };
  for (const Case& c : cases)
  {
    // Declared inside the loop so that a handler made for one row is gone before the next, which
    // may need the scheme unregistered.
    std::unique_ptr<LinkHandler> handler;
    if (c.handler)
      handler = std::make_unique<LinkHandler> (L"origin2", reports / L"unused.txt");
    app_record_ea_s r = EaRecord (c.ids ? "71234" : "");
    r.metadata.InstantPlay = c.instant;
    s.bInstantPlayEA       = c.setting;
    EXPECT_EQ (r.LaunchesInstantly (c.ignore, c.userOption ? &user : nullptr), c.expect) << c.why;
  }
  s.bInstantPlayEA = saved;
}

TEST (EARecord, LaunchOpensTheEAAppAndRecordsTheLaunch)
{
  ovtest::TempDir  reports (L"ea-launch");
  LinkHandler      handler (L"origin2", reports / L"origin2.txt");
  JumpListRecorder jumps;

  // The second id has a space and an ampersand. They must reach the link as %20 and %26, while the
  // comma between the ids stays as it is.
  app_record_ea_s r = EaRecord ("71234,a b&c");
  app_record_s::launch_request_s request;
  request.config       = &r.launch_configs.at (0);
  request.tick         = 4000;
  request.with_service = true;
  r.Launch (request);

  // The link is opened by another process, so its command line has to be waited for. It is
  // searched, not compared whole, because it can hold more than the link.
  const std::string cmd = handler.waitForCommandLine ();
  EXPECT_NE (cmd.find ("origin2://game/launch?offerIds=71234,a%20b%26c"), std::string::npos) << cmd;
  EXPECT_EQ (r.status.running, 1);
  // The hold counts from the tick in the request, not from a clock, which makes the sum exact.
  EXPECT_EQ (r.status.hold_until, 4000u + NARO_StoreLaunchHoldMs);
  ASSERT_EQ (JumpListRecorder::entries ().size (), 1u);
  const jump_entry_s& j = JumpListRecorder::entries ().front ();
  EXPECT_EQ (j.title, L"Test Game");
  EXPECT_EQ (j.path, L"");
  EXPECT_EQ (j.arguments, L"origin2://game/launch?offerIds=71234,a%20b%26c");
  EXPECT_EQ (j.icon, L"C:\\Games\\Test\\Game.exe");
  EXPECT_TRUE (j.service);
}

TEST (EARecord, AFailedOpenChangesNothing)
{
  // No handler for the scheme: the shell cannot open the link.
  RegDeleteTreeW (HKEY_CLASSES_ROOT, L"origin2");
  // Both results are ignored: the key may not exist at this point, which suits the test as well.
  RegDeleteKeyW (HKEY_CLASSES_ROOT, L"origin2");
  JumpListRecorder jumps;
  app_record_ea_s  r = EaRecord ();
  app_record_s::launch_request_s request;
  request.config = &r.launch_configs.at (0);
  request.tick   = 10;
  r.Launch (request);
  EXPECT_EQ (r.status.running, 0);
  EXPECT_TRUE (JumpListRecorder::entries ().empty ());
}

TEST (EARecord, ArtworkFolderDetailsAndEquality)
{
  librarytest::DataFolder data;
  app_record_ea_s r = EaRecord ();
  // The folder name keeps letters and digits and drops the dots and the colon, which a Windows
  // path could not hold; GetIDString returns the id untouched.
  r.primary_id = "Origin.OFR.50.0001:3.x";
  EXPECT_EQ (r.GetAssetsFolder (), data.path () + L"\\Assets\\EA\\OriginOFR5000013x\\");
  EXPECT_EQ (r.GetIDString (), "Origin.OFR.50.0001:3.x");

  // A record without data still gives its four rows, with empty values, in a fixed order.
  app_record_ea_s empty (1);
  const auto rows = empty.GetDetailsRows ();
  ASSERT_EQ (rows.size (), 4u);
  EXPECT_EQ (rows [0], (std::pair<std::string, std::string> ("Content IDs", "")));
  EXPECT_EQ (rows [1].first, "Uninstall Key");
  EXPECT_EQ (rows [2].first, "EAInstaller");
  EXPECT_EQ (rows [3].first, "Manifest Version");

  app_record_ea_s other = r;
  EXPECT_TRUE (r.Equals (other));
  // One differing field is enough to make two records unequal, so the installer folder takes part
  // in the comparison.
  other.installer_folder = "Else";
  EXPECT_FALSE (r.Equals (other));
  const std::unique_ptr<app_record_s> clone = r.Clone ();
  EXPECT_TRUE (r.Equals (*clone));
}

TEST (EARecord, ArtworkOrder)
{
  librarytest::DataFolder data;
  app_record_ea_s r = EaRecord ();
  const std::wstring folder = r.GetAssetsFolder ();
  // The assets path ends in a backslash, which is cut off before the folder is created.
  MakeFolders (folder.substr (0, folder.size () - 1));
  // The path from EaRecord need not exist on disk, but the icon request at the end has to produce
  // a PNG, so the option now points at a real executable.
  r.launch_configs.at (0).executable_path = ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_icon_256.exe");

  // Starts as true, so the false expected below proves that the call writes it.
  bool found = true, storeCover = false;
  EXPECT_EQ (r.GetArtworkFile (1, L"", &found, &storeCover), L"");
  EXPECT_FALSE (found);
  EXPECT_FALSE (storeCover);

  MakeFile (folder + L"cover-original.jpg");
  // A store cover is returned with found still false; storeCover is what tells it from having no
  // cover at all.
  EXPECT_EQ (r.GetArtworkFile (1, L"", &found, &storeCover), folder + L"cover-original.jpg");
  EXPECT_FALSE (found);
  EXPECT_TRUE (storeCover);

  MakeFile (folder + L"cover.png");
  // The call before left this true. With both files present cover.png wins, and it must not be
  // reported as a store cover.
  storeCover = false;
  EXPECT_EQ (r.GetArtworkFile (1, L"", &found, &storeCover), folder + L"cover.png");
  EXPECT_TRUE (found);
  EXPECT_FALSE (storeCover);

  // Kind 0 is the icon. Found is false although the file is written during the call, and a null
  // storeCover is accepted.
  EXPECT_EQ (r.GetArtworkFile (0, L"", &found, nullptr), folder + L"icon-original.png");
  EXPECT_FALSE (found);
  EXPECT_TRUE (ovtest::FileExists (folder + L"icon-original.png"));
}

TEST (EARecord, CoverLookupsCombine)
{
  struct Case { const char* why; std::string clean, store; std::vector<int> answers; size_t queries; bool miss; };
  // In the scripted answers 0 saves a cover, 1 is a miss and 2 is a failure. With 1 then 2 both
  // titles are queried, but no miss is stored because the second got no real answer. A title of
  // dots and an empty one leave nothing to ask for, which does count as a miss.
  const Case cases [] = {
    { "equal titles: one query",        "Same",  "Same",  { 1 },    1, true  },
    { "the first saves: stop",          "One",   "Two",   { 0 },    1, false },
    { "the second saves",               "One",   "Two",   { 1, 0 }, 2, false },
    { "a failure is no miss",           "One",   "Two",   { 1, 2 }, 2, false },
    { "two misses",                     "One",   "Two",   { 1, 1 }, 2, true  },
    { "dots only: no query",            "...",   "",      { },      0, true  },
  };
  storetest::LoopbackCoverProxy proxy;
  for (const Case& c : cases)
  {
    librarytest::DataFolder data;
    NARO_GamingCollection& col = NARO_GamingCollection::GetInstance ();
    // The collection is shared by all rows; without emptying it, a miss stored by one row could
    // suppress the queries of the next.
    col.metadata = nlohmann::json::object ();
    app_record_ea_s r = EaRecord ();
    r.title_clean = c.clean;
    r.store_title = c.store;
    col.MetaDB_ClearCoverMisses (&r);
    proxy.reset ();
    proxy.script (c.answers);
    // The path is the same for every row, so it says where a cover belongs, not that one was
    // saved.
    EXPECT_EQ (r.PrepareCoverSource (false), r.GetAssetsFolder () + L"cover-original.jpg") << c.why;
    const std::vector<std::string> queries = proxy.lookups ();
    EXPECT_EQ (queries.size (), c.queries) << c.why;
    if (! queries.empty ())
    {
      EXPECT_EQ (queries [0], OV_WideToUTF8 (L"search/" + NARO_Util_URLEncode (c.clean))) << c.why;
    }
    EXPECT_EQ (col.MetaDB_IsCoverMiss (&r, "igdb", true), c.miss) << c.why;
    col.MetaDB_ClearCoverMisses (&r);
  }
}
