// The Steam user's localconfig.vdf and sharedconfig.vdf, and the cache of the former.
#include "harness/launcher/steam_test_support.h"

#include <stores/Steam/steam_kvtree.h>

#include <nlohmann/json.hpp>

using steamtest::DataFolder;
using steamtest::SteamFolder;

namespace
{
  constexpr uint32_t kUser        = 7;  // per-app overlay switch off for app 20
  constexpr uint32_t kOverlayOff  = 8;  // the overlay off for every game
  // Both files of this user end with a brace still open.
  constexpr uint32_t kUnparsable  = 9;
  // SetUp writes nothing for this user, so both paths lead nowhere.
  constexpr uint32_t kNoFiles     = 10;

  const char* const kLocalConfig = R"("UserLocalConfigStore"
{
	// launch options typed in the Steam client
	"Software"
	{
		"valve"
		{
			"Steam"
			{
				"apps"
				{
					"10"
					{
						"LastPlayed"		"1700000000"
						"LaunchOptions"		"-novid \"quoted\" C:\\Games"
						"LaunchOptions"		"-second"
					}
					"20"
					{
						"launchoptions"		"-lower"
					}
					"30"
					{
						"LaunchOptions"		"naro -x"		[$WIN32]
					}
					"40"
					{
					}
				}
			}
		}
	}
	"apptickets"
	{
		"10"		"ticket"
		"50"		"ticket"
	}
	"system"
	{
		"EnableGameOverlay"		"1"
	}
	"Apps"
	{
		"20"
		{
			"OverlayAppEnable"		"0"
		}
	}
}
)";

  // Each app varies one spelling: "hidden" as 0, true and 1, and the favorite tag in lower case,
  // capitalised and under another tag number. App 40 is missing, so its record has to keep the
  // defaults.
  const char* const kSharedConfig = R"("UserRoamingConfigStore"
{
	"Software"
	{
		"Valve"
		{
			"Steam"
			{
				"Apps"
				{
					"10" { "hidden" "0" "tags" { "0" "favorite" } }
					"20" { "hidden" "true" "tags" { "0" "Favorite" } }
					"30" { "hidden" "1" "tags" { "3" "other" "7" "favorite" } }
				}
			}
		}
	}
}
)";

  // Gives each test a fresh Steam folder with the files of three users and a data folder of its
  // own for the cache. Tests create their NARO_SteamLibrary themselves, often several in a row,
  // because a new object stands for a new run of the launcher: it knows only what the cache file
  // kept.
  class SteamUserConfig : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      steamtest::WriteFile (f.userFile (kUser, L"config\\localconfig.vdf"), kLocalConfig);
      steamtest::WriteFile (f.userFile (kUser, L"7\\remote\\sharedconfig.vdf"), kSharedConfig);
      // Only the global switch is in this file, so an overlay reported as off can come from
      // nowhere else.
      steamtest::WriteFile (f.userFile (kOverlayOff, L"config\\localconfig.vdf"),
                            "\"UserLocalConfigStore\" { \"system\" { \"EnableGameOverlay\" \"0\" } }");
      steamtest::WriteFile (f.userFile (kUnparsable, L"config\\localconfig.vdf"),
                            "\"UserLocalConfigStore\" { \"apptickets\" { ");
      steamtest::WriteFile (f.userFile (kUnparsable, L"7\\remote\\sharedconfig.vdf"), "\"x\" { ");
    }
    std::wstring localConfig (uint32_t user) const { return f.userFile (user, L"config\\localconfig.vdf"); }

    // Members are built in this order and destroyed in reverse, so the capture is in place before
    // the folders are made and outlives them.
    ovtest::LogCapture log;
    DataFolder         data;
    SteamFolder        f;
  };

  // A missing or malformed cache gives a discarded value rather than an exception, so callers that
  // index into it first need a file they know was written.
  nlohmann::json ReadCacheJson (const std::wstring& path)
  {
    return nlohmann::json::parse (ovtest::ReadFileText (path), nullptr, false);
  }
}

TEST_F (SteamUserConfig, WhatTheFilesSayPerApp)
{
  NARO_SteamLibrary     lib (f.steam ());
  app_list_t            apps = steamtest::Records ({ 10, 20, 30, 40 });
  // The old entry shows that the call replaces the set: it must be gone when the tickets are
  // compared below.
  std::set<std::string> tickets { "stale" };
  EXPECT_TRUE (lib.PreloadUserLocalConfig (kUser, apps, tickets));
  EXPECT_TRUE (lib.PreloadUserSharedConfig (kUser, apps));
  EXPECT_EQ (tickets, (std::set<std::string> { "10", "50" }));

  struct row_s
  {
    uint32_t    app;
    const char* launchOptions;
    int         hidden, favorite;
    bool        overlay;
    const char* what;
  };
  // The rows stand in the order of the ids given to Records above, since the loop pairs them by
  // index. A new row needs its id at the same place there.
  const row_s rows [] = {
    { 10, "-novid \"quoted\" C:\\Games", 0, 1, true, "escapes resolved, the first LaunchOptions wins; hidden 0; tag favorite" },
    { 20, "", 0, 0, false, "launchoptions in lower case is not read; hidden \"true\" hides nothing; Favorite is no favourite; overlay off for the app" },
    { 30, "naro -x", 1, 1, true, "a conditional keeps its entry; hidden 1; favorite under any tag name" },
    { 40, "", 0, 0, true, "an app without settings" },
  };
  for (size_t i = 0; i < std::size (rows); ++i)
  {
    const row_s&        r = rows [i];
    app_record_steam_s& s = steamtest::Steam (apps [i]);
    EXPECT_EQ (s.launch_options, r.launchOptions) << r.what;
    EXPECT_EQ (s.hidden, r.hidden) << r.what;
    EXPECT_EQ (s.favorite, r.favorite) << r.what;
    // App 20 is off although the global switch is "1": its own "0" decides. App 40 has no switch
    // of its own and stays on.
    EXPECT_EQ (lib.IsOverlayEnabled (r.app, kUser), r.overlay) << r.what;

    // The same values through the call for a single app. The record starts with "old", so for 20
    // and 40 the call must overwrite it with an empty string and not just leave it alone.
    app_record_steam_s direct (r.app);
    direct.launch_options = "old";
    EXPECT_EQ (lib.GetUserLaunchOptions (r.app, kUser, direct), r.launchOptions) << r.what;
    EXPECT_EQ (direct.launch_options, r.launchOptions) << r.what;
  }

  EXPECT_FALSE (lib.IsOverlayEnabled (10, kOverlayOff)) << "switched off for every game";
  EXPECT_TRUE (lib.IsOverlayEnabled (10, kNoFiles)) << "no file: it cannot tell";
  EXPECT_TRUE (lib.IsOverlayEnabled (10, kUnparsable)) << "an unparsable file: it cannot tell";
}

TEST_F (SteamUserConfig, NoUserOrNoFileResetsTheRecords)
{
  NARO_SteamLibrary     lib (f.steam ());
  app_list_t            apps = steamtest::Records ({ 10, 30 });
  std::set<std::string> tickets;
  // The records are filled first; otherwise the empty values checked below would be there without
  // any reset.
  ASSERT_TRUE (lib.PreloadUserLocalConfig (kUser, apps, tickets));
  ASSERT_TRUE (lib.PreloadUserSharedConfig (kUser, apps));
  // Neither user file of this test leads to an "x" tag, so it is set by hand to see that the reset
  // clears the tags too.
  steamtest::Steam (apps [0]).tags = { "x" };

  // User 0 stands for nobody signed in: both calls fail, yet they still clear what the previous
  // user left in the records and the ticket set.
  EXPECT_FALSE (lib.PreloadUserLocalConfig (0, apps, tickets));
  EXPECT_FALSE (lib.PreloadUserSharedConfig (0, apps));
  EXPECT_TRUE (tickets.empty ());
  for (const auto& entry : apps)
  {
    const app_record_steam_s& s = steamtest::Steam (entry);
    EXPECT_EQ (s.launch_options, "");
    EXPECT_EQ (s.hidden, 0);
    EXPECT_EQ (s.favorite, 0);
    EXPECT_TRUE (s.tags.empty ());
  }

  EXPECT_FALSE (lib.PreloadUserLocalConfig (kNoFiles, apps, tickets));
  EXPECT_FALSE (lib.PreloadUserSharedConfig (kNoFiles, apps));

  // With no records the call returns false before it touches the tickets, unlike the call for user
  // 0 above, which empties them.
  app_list_t none;
  tickets = { "kept" };
  EXPECT_FALSE (lib.PreloadUserLocalConfig (kUser, none, tickets));
  EXPECT_EQ (tickets, (std::set<std::string> { "kept" })) << "nothing to fill: the set is left alone";
}

TEST_F (SteamUserConfig, TheLocalConfigIsParsedOncePerChange)
{
  app_list_t            apps = steamtest::Records ({ 10 });
  std::set<std::string> tickets;
  {
    NARO_SteamLibrary lib (f.steam ());
    EXPECT_TRUE (lib.PreloadUserLocalConfig (kUser, apps, tickets));
    EXPECT_TRUE (log.has ("Preloading Steam user local config..."));
    // Without this, messages of the first call would still be in the capture when the second is
    // checked.
    log.clear ();
    EXPECT_TRUE (lib.PreloadUserLocalConfig (kUser, apps, tickets));
    EXPECT_TRUE (log.has ("Preloading Steam user local config (unchanged; using the values read before)..."));
    // The counter belongs to the library object and still stands at 1 after two calls, so the
    // second was answered from memory.
    EXPECT_EQ (lib.localConfigParses.load (), 1u);
    EXPECT_EQ (steamtest::Steam (apps [0]).launch_options, "-novid \"quoted\" C:\\Games");
  }

  const nlohmann::json saved = ReadCacheJson (data.cache (NARO_STEAM_LOCAL_CONFIG_CACHE));
  EXPECT_EQ (saved ["path"], OV_WideToUTF8 (localConfig (kUser)));
  EXPECT_EQ (saved ["parsed"], true);
  // The list asked only for app 10, yet 30 is saved as well: the cache holds the whole file, so a
  // later run with other games can use it.
  EXPECT_EQ (saved ["launch_options"]["30"], "naro -x");
  EXPECT_EQ (saved ["apptickets"], (nlohmann::json { "10", "50" }));

  // The next run: the saved values, without reading the Steam file.
  {
    NARO_SteamLibrary lib (f.steam ());
    log.clear ();
    EXPECT_TRUE (lib.PreloadUserLocalConfig (kUser, apps, tickets));
    EXPECT_TRUE (log.has ("Preloading Steam user local config (unchanged since it was last read; using the saved values)..."));
    // A new object counts from 0, and 0 after a successful call means that the values came from
    // the JSON file.
    EXPECT_EQ (lib.localConfigParses.load (), 0u);
    EXPECT_EQ (steamtest::Steam (apps [0]).launch_options, "-novid \"quoted\" C:\\Games");
    EXPECT_EQ (tickets, (std::set<std::string> { "10", "50" }));

    // A touched file is parsed again and the JSON rewritten.
    steamtest::Touch (localConfig (kUser), 30000000);
    log.clear ();
    EXPECT_TRUE (lib.PreloadUserLocalConfig (kUser, apps, tickets));
    EXPECT_TRUE (log.has ("Preloading Steam user local config..."));
    EXPECT_EQ (lib.localConfigParses.load (), 1u);
    // The copy in "saved" dates from before the touch, so a different write time proves that the
    // file was written anew.
    EXPECT_NE (ReadCacheJson (data.cache (NARO_STEAM_LOCAL_CONFIG_CACHE)) ["write"], saved ["write"]);
  }
}

TEST_F (SteamUserConfig, AnUnparsableFileIsRememberedUntilItChanges)
{
  app_list_t            apps = steamtest::Records ({ 10 });
  std::set<std::string> tickets;
  {
    NARO_SteamLibrary lib (f.steam ());
    // A file that fails to parse still counts as one parse, and the failure is saved as "parsed":
    // false. The new object below reads that, returns false again and leaves its own counter at 0.
    EXPECT_FALSE (lib.PreloadUserLocalConfig (kUnparsable, apps, tickets));
    EXPECT_EQ (lib.localConfigParses.load (), 1u);
    // The two calls differ here: for sharedconfig.vdf the result is true once the file could be
    // read, even if it does not parse.
    EXPECT_TRUE (lib.PreloadUserSharedConfig (kUnparsable, apps)) << "read, though without content";
  }
  EXPECT_EQ (ReadCacheJson (data.cache (NARO_STEAM_LOCAL_CONFIG_CACHE)) ["parsed"], false);
  NARO_SteamLibrary lib (f.steam ());
  EXPECT_FALSE (lib.PreloadUserLocalConfig (kUnparsable, apps, tickets));
  EXPECT_EQ (lib.localConfigParses.load (), 0u) << "not read again";
  EXPECT_TRUE (tickets.empty ());
}

TEST_F (SteamUserConfig, ACacheThatDoesNotMatchIsNotAccepted)
{
  app_list_t            apps = steamtest::Records ({ 10 });
  std::set<std::string> tickets;
  {
    NARO_SteamLibrary lib (f.steam ());
    ASSERT_TRUE (lib.PreloadUserLocalConfig (kUser, apps, tickets));
  }
  // A cache known to be good serves as the base; each variant changes one member of it, so a
  // refusal can be put down to that member.
  const nlohmann::json good = ReadCacheJson (data.cache (NARO_STEAM_LOCAL_CONFIG_CACHE));
  ASSERT_TRUE (good.is_object ());

  // With erase set the member is removed and value is ignored.
  struct variant_s { const char* what; const char* member; nlohmann::json value; bool erase; };
  const variant_s variants [] = {
    { "another path", "path", "C:\\other\\localconfig.vdf", false },
    { "another write time", "write", 1, false },
    { "another size", "size", 1, false },
    { "a path of another type", "path", 5, false },
    { "parsed of another type", "parsed", "yes", false },
    { "parsed missing", "parsed", nullptr, true },
    { "launch options of another type", "launch_options", nlohmann::json::array (), false },
    { "app tickets of another type", "apptickets", nlohmann::json::object (), false },
    { "app tickets missing", "apptickets", nullptr, true },
  };
  for (const variant_s& v : variants)
  {
    // A fresh copy for each turn keeps the changes from adding up.
    nlohmann::json file = good;
    if (v.erase)
      file.erase (v.member);
    else
      file [v.member] = v.value;
    ASSERT_TRUE (ovtest::WriteFileText (data.cache (NARO_STEAM_LOCAL_CONFIG_CACHE), file.dump ()));
    // The object must be new each time: one that had already read the file would answer from
    // memory and not look at the altered cache.
    NARO_SteamLibrary lib (f.steam ());
    EXPECT_TRUE (lib.PreloadUserLocalConfig (kUser, apps, tickets)) << v.what;
    // Exactly one parse shows that the cache was refused. The launch options alone would not tell,
    // since most variants still hold the right ones.
    EXPECT_EQ (lib.localConfigParses.load (), 1u) << v.what << ": the Steam file is read instead";
    EXPECT_EQ (steamtest::Steam (apps [0]).launch_options, "-novid \"quoted\" C:\\Games") << v.what;
  }
}

TEST (SteamKeyValuesTree, ParsesWhatTheClientWrites)
{
  struct case_s { const char* what; const char* text; bool ok; };
  // The parser gives a tree or null, nothing in between: one brace too many or too few, a key
  // without a value or an open string or conditional loses the whole text. Text without any root
  // object, such as a lone comment, is null as well.
  const case_s cases [] = {
    { "a plain object", "\"a\" { \"k\" \"v\" }", true },
    { "bare tokens", "a { k v }", true },
    { "a byte order mark", "\xEF\xBB\xBF\"a\" { }", true },
    { "a missing brace", "\"a\" { \"k\" \"v\"", false },
    { "a surplus brace", "\"a\" { } }", false },
    { "an unterminated string", "\"a\" { \"k\" \"v }", false },
    { "a key without value", "\"a\" { \"k\" }", false },
    { "an unterminated conditional", "\"a\" { \"k\" \"v\" [$WIN32 }", false },
    { "nothing", "  // only a comment\n", false },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_Steam_ParseKeyValuesTree (c.text) != nullptr, c.ok) << c.what;

  const auto root = NARO_Steam_ParseKeyValuesTree (
    "\"Root\" { \"k\" \"1\" \"k\" \"2\" \"Child\" { } \"child\" { \"x\" \"a\\tb\\nc\\\\d\\qe\" } }");
  ASSERT_NE (root, nullptr);
  EXPECT_EQ (root->name, "Root");
  ASSERT_EQ (root->attributes.size (), 2u) << "duplicates kept in file order";
  // Of two attributes with the same name the lookup returns the first, "1", although both are
  // kept.
  EXPECT_EQ (*root->attribute ("k"), "1");
  EXPECT_EQ (root->attribute ("K"), nullptr) << "attribute names match exactly";
  ASSERT_EQ (root->children.size (), 2u);
  EXPECT_EQ (NARO_Steam_FindChild ("CHILD", root.get ())->name, "Child") << "the first child ignoring case";
  // Here the lookup has to tell "child" from "Child": the first of the two has no "x", and the
  // null result would be dereferenced.
  EXPECT_EQ (*root->child ("child")->attribute ("x"), "a\tb\nc\\d\\qe") << "unknown escapes stay as written";
}
