/*
 * Checks the steps that turn scanned records into the games the library shows: planning queues per
 * volume, cleaning titles, applying stored metadata, filtering hidden games and adding launch
 * options from files. Most of the per-game checks go through ItemCase, which builds one item and
 * its context and hands them to NARO_GamesPass_ProcessItem. The outcome is then read back from the
 * record, the entry's shown name and the item's JSON. A record whose id has become 0 counts as
 * dropped from the list, so many checks look at nothing but the id. Launch options are tested on a
 * whole batch instead, with real files in a data folder.
 */
#include "harness/launcher/library_test_support.h"

#include <utility/games/naro_folder_presence.h>
#include <utility/games/naro_games_pass.h>
#include <utility/games/naro_launch_behaviors.h>
#include <utility/games/naro_library_worker.h>
#include <utility/games/naro_metadata_db.h>
#include <utility/ov_utility/ov_text.h>

using json = nlohmann::json;
using librarytest::DataFolder;
using librarytest::Entry;
using librarytest::Game;
using librarytest::SettingsScope;

// Volumes are placed by game count, largest first, each into the queue with the fewest games so
// far. With counts 5, 9 and 3 and two threads, volume 1 (9) opens the first queue, volume 0 (5)
// the second, and volume 2 (3) joins volume 0, because 5 is less than 9. A share keeps a queue of
// its own, as the last case shows.
TEST (GamesPass, QueuePlan)
{
  struct Case
  {
    const char*                        why;
    std::vector<naro_volume_s>         volumes;   // in key order
    uint32_t                           hw;
    std::vector<std::vector<size_t>>   queues;    // volume indices per queue, largest queue first
    // A queue of local drives expects one thread. The counts for a share fit the smaller of its
    // game count and the hardware threads held between 2 and 16: 50 games with 20 hardware threads
    // give 16, 6 games with 4 give 4, and 2 games with 1 still give 2.
    std::vector<uint32_t>              threads;
    uint32_t                           total;
  };
  const Case cases [] = {
    { "empty batch: no queue, no thread", { }, 8, { }, { }, 0 },
    { "one local drive: the pass thread alone", { { L"c:\\", 40, false } }, 8, { { 0 } }, { 1 }, 1 },
    { "three drives, two threads: the third joins the emptier queue",
      { { L"c:\\", 5, false }, { L"d:\\", 9, false }, { L"e:\\", 3, false } }, 2, { { 1 }, { 0, 2 } }, { 1, 1 }, 2 },
    { "equal counts keep key order (the first queue wins ties)",
      { { L"c:\\", 4, false }, { L"d:\\", 4, false }, { L"e:\\", 4, false } }, 2, { { 0, 2 }, { 1 } }, { 1, 1 }, 2 },
    { "a share of 50 games with 8 hardware threads", { { L"\\\\nas\\games\\", 50, true } }, 8, { { 0 } }, { 8 }, 8 },
    { "with 20 the share is capped at 16", { { L"\\\\nas\\games\\", 50, true } }, 20, { { 0 } }, { 16 }, 16 },
    { "a share with one game gets one thread", { { L"\\\\nas\\g\\", 1, true } }, 8, { { 0 } }, { 1 }, 1 },
    { "two games on a share with one hardware thread still get two",
      { { L"\\\\nas\\g\\", 2, true } }, 1, { { 0 } }, { 2 }, 2 },
    { "a share beside a local drive", { { L"\\\\nas\\g\\", 6, true }, { L"c:\\", 10, false } }, 4,
      { { 1 }, { 0 } }, { 1, 4 }, 5 },
  };
  for (const Case& c : cases)
  {
    const auto plan = NARO_GamesPass_PlanQueues (c.volumes, c.hw);
    // A fatal check, because the loop below indexes the expected lists by the plan's size and
    // would read past their end if the plan had more queues.
    ASSERT_EQ (plan.size (), c.queues.size ()) << c.why;
    for (size_t q = 0; q < plan.size (); ++q)
    {
      EXPECT_EQ (plan [q].volumes, c.queues [q]) << c.why << ", queue " << q;
      EXPECT_EQ (plan [q].threads, c.threads [q]) << c.why << ", queue " << q;
    }
    EXPECT_EQ (NARO_GamesPass_ThreadCount (plan), c.total) << c.why;
  }
}

TEST (GamesPass, VolumeSummaryNamesTheFirstTenMissingGames)
{
  // Twelve missing games are two more than the summary names, so the text must end its list with
  // "and 2 more" while the count in front still says 12.
  std::vector<naro_missing_game_s> missing;
  for (int i = 1; i <= 12; ++i)
    missing.push_back ({ std::to_string (i), "Steam" });
  EXPECT_EQ (NARO_GamesPass_VolumeSummary (L"d:\\", 3, missing, 2),
             L"[Library Processing] Volume d:\\: 3 game(s) kept, 12 skipped as their install folder is missing "
             L"(1 (Steam), 2 (Steam), 3 (Steam), 4 (Steam), 5 (Steam), 6 (Steam), 7 (Steam), 8 (Steam), 9 (Steam), "
             L"10 (Steam), and 2 more), 2 skipped for other reasons.");
  // Parts with a count of zero are left out of the sentence: here the one on other reasons, and in
  // the last check the one on missing folders as well. An empty volume root is printed as
  // "(unknown)".
  EXPECT_EQ (NARO_GamesPass_VolumeSummary (L"", 1, { { "7", "GOG" } }, 0),
             L"[Library Processing] Volume (unknown): 1 game(s) kept, 1 skipped as their install folder is missing (7 (GOG)).");
  EXPECT_EQ (NARO_GamesPass_VolumeSummary (L"c:\\", 4, { }, 0), L"[Library Processing] Volume c:\\: 4 game(s) kept.");
}

TEST (GamesPass, TitleCleaning)
{
  // The input is a std::string so that a NUL inside it survives; the length 9 covers "Name", the
  // NUL and "tail". The raw title keeps its signs and its decomposed letters but is cut at the NUL
  // too. Removing a sign does not close the gap around it, which is why "Game:  Ed." is expected
  // with two spaces.
  struct Case { std::string in; const char* clean; const char* raw; const char* why; };
  const Case cases [] = {
    { "Portal\xE2\x84\xA2 2",               "Portal 2",          "Portal\xE2\x84\xA2 2", "trade mark sign" },
    { "Game\xC2\xAE: \xC2\xA9 Ed.",         "Game:  Ed.",        "Game\xC2\xAE: \xC2\xA9 Ed.", "registered and copyright signs" },
    { "Assassin\xE2\x80\x99s",              "Assassin's",        "Assassin\xE2\x80\x99s", "right single quotation mark" },
    { "Mo\xCC\x88we",                       "M\xC3\xB6we",       "Mo\xCC\x88we",        "decomposed umlaut composed" },
    { std::string ("Name\0tail", 9),        "Name",              "Name",                 "everything from a NUL on goes" },
    { "Plain",                              "Plain",             "Plain",                "nothing to do" },
  };
  for (const Case& c : cases)
  {
    std::string raw;
    EXPECT_EQ (NARO_GamesPass_CleanTitle (c.in, &raw), c.clean) << c.why;
    EXPECT_EQ (raw, c.raw) << c.why;
  }
}

namespace
{
  // One item processed alone against a real install folder and an optional stored entry.
  struct ItemCase
  {
    // The item and the context point at members of this same object, so an ItemCase must stay
    // where it was built; a copy would still refer to the first one's entry and folder cache.
    // Without stored text the item's metadata stays as default-constructed, which stands for a
    // game the database does not know. The fixed time makes the "Used" value predictable, and the
    // database path reappears in the error message tested below.
    ItemCase (std::shared_ptr<app_record_s> r, const char* stored = nullptr) : entry (r->name, r)
    {
      item.element = &entry;
      item.id_text = r->GetIDString ();
      if (stored != nullptr)
        item.metadata = json::parse (stored);
      ctx.now_text = "1700000000";
      ctx.presence = &presence;
      ctx.db_path  = L"db.json";
    }
    void run (void) { NARO_GamesPass_ProcessItem (item, ctx); }
    app_record_s& r (void) { return *entry.second; }

    app_list_entry_t        entry;
    game_item_s             item;
    folder_presence_cache_s presence;
    games_pass_context_s    ctx;
  };
}

TEST (GamesPass, MetadataApplication)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  gamestest::CapturedLog log;
  SettingsScope settings;
  ovtest::TempDir dir (L"pass");
  // One folder that really exists serves the cases below that are not about a missing folder, so
  // that the folder check cannot be what drops them.
  const std::wstring installed = dir / L"Installed";
  CreateDirectoryW (installed.c_str (), nullptr);

  {
    ItemCase k (Game (NARO_Store_Custom, 5, "New Game", installed));
    k.run ();
    EXPECT_EQ (k.item.metadata, json::parse (R"({"Name":"","CPU":0,"CPUCached":0,"Hidden":-1,"Uses":0,"Used":"1700000000","Category":"","Pin":-1})"))
      << "a game without an entry gets the defaults, last used now";
    EXPECT_TRUE (k.item.changed);
    EXPECT_EQ (k.entry.first, "New Game");
    EXPECT_EQ (k.r ().imgui_id, "###3-5");
    EXPECT_EQ (k.r ().imgui_selectable_id, "###3-5-selectable");
    EXPECT_FALSE (k.r ().metadata.used_text.empty ());
  }
  {
    // 0xFFFFFFF0 read as a signed 32-bit number is -16. The separator and the minus sign therefore
    // stand side by side in "###3--16", where 3 is the store's number.
    ItemCase k (Game (NARO_Store_Custom, 0xFFFFFFF0u, "Hashed Id", installed));
    k.run ();
    EXPECT_EQ (k.r ().imgui_id, "###3--16") << "ids past the signed range read as the signed number";
    EXPECT_EQ (k.r ().imgui_selectable_id, "###3--16-selectable");
  }
  {
    ItemCase k (Game (NARO_Store_Custom, 5, "Store Title\xE2\x84\xA2", installed), R"({"Name":"My Name","Pin":0,"Uses":4})");
    k.run ();
    EXPECT_EQ (k.entry.first, "My Name") << "the user's name is shown";
    EXPECT_EQ (k.r ().title_clean, "Store Title") << "web searches keep the store's title";
    EXPECT_EQ (k.r ().title_raw, "Store Title\xE2\x84\xA2");
    EXPECT_EQ (k.r ().metadata.Uses, 4);
    EXPECT_TRUE (log.contains ("Game title was changed: \"Store Title\xE2\x84\xA2\" --> \"Store Title\""));
  }
  {
    ItemCase k (Game (NARO_Store_Custom, 5, "G", installed), R"({"Uses":"many","Category":"RPG"})");
    // The stored "Category" is valid and only "Uses" has the wrong type. Starting from "Before"
    // shows that the entry is applied as a whole or not at all: one bad value also keeps the good
    // "RPG" out of the record.
    k.r ().metadata.Category = "Before";
    k.run ();
    EXPECT_FALSE (k.item.changed) << "a value of the wrong type keeps the stored entry";
    EXPECT_EQ (k.r ().metadata.Category, "Before") << "and the record's values";
    EXPECT_NE (k.r ().id, 0u) << "the game itself stays";
    EXPECT_TRUE (log.contains ("Error occurred when trying to parse 5 (3) from db.json: ", ovlog::error));
  }
  {
    // Neither of the two folders in this block was created. The first record has its folder check
    // switched off and survives; the second is dropped, and folder_missing records the reason
    // apart from the zeroed id.
    auto xbox = Game (NARO_Store_Xbox, 9, "Xbox Game", dir / L"WindowsApps\\Hidden", "Xbox");
    xbox->checksFolder = false;
    ItemCase k (xbox);
    k.run ();
    EXPECT_NE (k.r ().id, 0u) << "a folder the launcher cannot see keeps an Xbox game";
    ItemCase gone (Game (NARO_Store_Custom, 6, "Gone", dir / L"Uninstalled"));
    gone.run ();
    EXPECT_EQ (gone.r ().id, 0u);
    EXPECT_TRUE (gone.item.folder_missing);
  }
  {
    // The folder exists here, so the empty name alone is what drops the game.
    ItemCase k (Game (NARO_Store_Custom, 7, "", installed));
    k.run ();
    EXPECT_EQ (k.r ().id, 0u);
    EXPECT_TRUE (log.contains ("App ID 7 (Custom) has no name; ignoring!", ovlog::debug));
  }

  // The built-in entries' pins, unless the database holds another one.
  struct PinCase { bool framework; const char* stored; int pin; };
  // The defaults 99 and 98 apply when no pin is stored. A stored 0 is a real choice and not a
  // missing value, so it replaces the default just as 3 does.
  const PinCase pins [] = { { true, nullptr, 99 }, { true, R"({"Pin":0})", 0 }, { false, nullptr, 98 }, { false, R"({"Pin":3})", 3 } };
  for (const PinCase& p : pins)
  {
    std::shared_ptr<app_record_s> r = p.framework ? NARO_Library_MakeFrameworkEntry ()
                                                  : std::shared_ptr<app_record_s> (Game (NARO_Store_Custom, NARO_ImageViewerAppId, "PELA", installed));
    ItemCase k (r, p.stored);
    k.run ();
    EXPECT_EQ (k.r ().metadata.Pin, p.pin) << (p.framework ? "framework " : "viewer ") << (p.stored ? p.stored : "");
    EXPECT_NE (k.r ().id, 0u);
    if (p.framework)
    {
      EXPECT_EQ (k.entry.first, "Orvane");
      EXPECT_EQ (k.r ().details.pcgw_url, NARO_PCGamingWikiSteamURL (NARO_FrameworkSteamAppId));
    }
  }
}

TEST (GamesPass, HiddenGamesInBothViews)
{
  SettingsScope settings;
  ovtest::TempDir dir (L"hidden");
  CreateDirectoryW ((dir / L"G").c_str (), nullptr);
  // Hidden -1 follows the store, 0 shows the game and 1 hides it, whatever the store says. An
  // ordinary game belongs to exactly one of the two views. The framework entry differs in that the
  // hidden view keeps it even while it is not hidden, so its last row is true for both.
  struct Case { int hidden; int storeHidden; bool framework; bool normal; bool hiddenView; };
  const Case cases [] = {
    { -1, 0, false, true,  false },  // the store shows it
    { -1, 1, false, false, true  },  // the store hides it
    {  1, 0, false, false, true  },  // the user hid it
    {  0, 1, false, true,  false },  // the user shows it whatever the store says
    {  1, 0, true,  false, true  },  // the framework entry is hidden like any game, and kept in the view
    { -1, 0, true,  true,  true  },
  };
  for (const Case& c : cases)
    for (bool view : { false, true })
    {
      std::shared_ptr<app_record_s> r;
      if (c.framework)
        r = NARO_Library_MakeFrameworkEntry ();
      else
      {
        auto g = Game (NARO_Store_Custom, 5, "G", dir / L"G");
        g->storeHidden = c.storeHidden;
        r = g;
      }
      // A new ItemCase is needed for each view, since a game that is filtered out has its id set
      // to 0 and could not be processed again as the same game.
      ItemCase k (r, OV_FormatString ("{\"Hidden\":%d}", c.hidden).c_str ());
      k.ctx.hidden_view = view;
      k.run ();
      EXPECT_EQ (k.r ().id != 0, view ? c.hiddenView : c.normal)
        << "Hidden " << c.hidden << ", store " << c.storeHidden << (c.framework ? ", framework" : "") << (view ? ", hidden view" : "");
    }
}

TEST (GamesPass, AutoStopMovesToTheLaunchBehaviours)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  ovtest::TempDir dir (L"autostop");
  const std::wstring a = dir / L"A", b = dir / L"B";
  CreateDirectoryW (a.c_str (), nullptr);
  CreateDirectoryW (b.c_str (), nullptr);
  // Only folder B has a choice before the pass runs, while both database entries say 2. A must
  // therefore end with 2 and B must keep its 1.
  ASSERT_TRUE (NARO_LaunchBehaviors_WriteAutoStop (b, 1));

  ItemCase ka (Game (NARO_Store_Custom, 1, "A", a), R"({"AutoStop":2})");
  ItemCase kb (Game (NARO_Store_Custom, 2, "B", b), R"({"AutoStop":2})");
  ka.run ();
  kb.run ();
  launch_behaviors_s la, lb;
  ASSERT_TRUE (NARO_LaunchBehaviors_ReadExact (a, la));
  ASSERT_TRUE (NARO_LaunchBehaviors_ReadExact (b, lb));
  EXPECT_EQ (la.auto_stop, 2) << "moved out of the database";
  EXPECT_EQ (lb.auto_stop, 1) << "a choice already made wins";
  // The old key goes from the entry even where its value was not used, as with B; otherwise the
  // database would go on holding a second, outdated setting.
  EXPECT_FALSE (ka.item.metadata.contains ("AutoStop"));
  EXPECT_FALSE (kb.item.metadata.contains ("AutoStop"));
}

TEST (GamesPass, LaunchConfigFiles)
{
  gamestest::CapturedLog log;
  DataFolder data;
  auto steam = std::make_shared<app_record_steam_s> (220);
  steam->name        = "HL2";
  steam->install_dir = L"C:\\Games\\HL2";
  auto sparse = Game (NARO_Store_Custom, 3, "Sparse", L"C:\\Games\\S");
  // The gap at 2 is deliberate. The map holds three options, so using its size as the next id
  // would give 3 and collide with the existing option; the largest key plus one gives 4.
  for (int id : { 0, 1, 3 })
    sparse->launch_configs [id].id = id;
  // One option is already waiting under key 0, so the options read from the files must continue at
  // 1.
  steam->launch_configs_pending [0].id = 0;
  app_list_t batch = { { "HL2", steam }, { "Sparse", sparse } };

  // The first Steam option has no "Exe" and is reported and skipped without using up an id, so
  // "Mine" becomes 1. "Path" and "PATH" differ only in case and are both kept as separate
  // variables.
  ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc_user.json"), R"({
    "Steam":  { "220": [ { "Desc": "No Exe", "Dir": "", "Args": "" },
                         { "Desc": "Mine", "Exe": "bin/hl2.exe", "Dir": "bin", "Args": "-w", "Env": { "Path": "b", "PATH": "a" } } ] },
    "Custom": { "3":   [ { "Desc": "Next", "Exe": "s.exe", "Dir": "D:\\Elsewhere", "Args": "" } ] } })"));
  // Downloaded options must stay inside the game's folder, for the executable as well as the
  // working folder. The first three break that in different ways. The fourth passes although it
  // looks similar: "x/../online.exe" resolves to a file in the game's folder, and its absolute
  // "Dir" lies below that folder.
  ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc.json"), R"({
    "Steam": { "220": [ { "Desc": "Escapes", "Exe": "..\\..\\Windows\\evil.exe", "Dir": "", "Args": "" },
                        { "Desc": "Absolute", "Exe": "C:\\Windows\\evil.exe", "Dir": "", "Args": "" },
                        { "Desc": "Dir escapes", "Exe": "ok.exe", "Dir": "..\\..", "Args": "" },
                        { "Desc": "Online", "Exe": "x/../online.exe", "Dir": "C:\\Games\\HL2\\data", "Args": "" } ] } })"));

  NARO_GamesPass_AddLaunchConfigs (batch);

  // Steam options go to the map the app-info reader merges later, after the store's own.
  const auto& pending = steam->launch_configs_pending;
  // Three entries are the option set up at 0, "Mine" at 1 and "Online" at 2. The order shows that
  // the user's file is read before the downloaded one.
  ASSERT_EQ (pending.size (), 3u);
  const auto& mine = pending.at (1);
  EXPECT_TRUE (mine.from_user);
  EXPECT_EQ (mine.executable, L"bin\\hl2.exe");
  EXPECT_EQ (mine.executable_path, L"C:\\Games\\HL2\\bin\\hl2.exe");
  EXPECT_EQ (mine.working_dir, L"C:\\Games\\HL2\\bin") << "a relative folder is made absolute";
  // "Env" is read in ascending name order, whatever the file's order.
  ASSERT_EQ (mine.env_vars.size (), 2u);
  EXPECT_EQ (mine.env_vars [0].name, "PATH");
  EXPECT_EQ (mine.env_vars [0].value, "a");
  EXPECT_EQ (mine.env_vars [1].name, "Path");
  EXPECT_EQ (mine.env_vars [1].value, "b");
  EXPECT_EQ (mine.valid, 1);
  const auto& online = pending.at (2);
  EXPECT_TRUE (online.from_naro);
  EXPECT_EQ (online.description, L"Online");
  EXPECT_TRUE (log.contains ("Error occurred when trying to parse user-specified launch config of Steam 220: ", ovlog::error));
  size_t refused = 0;
  for (const ovlog::Record& r : log.records ())
    refused += r.message.find ("online-based launch config of Steam 220: \"") != std::string::npos ? 1 : 0;
  EXPECT_EQ (refused, 3u) << "the downloaded options that leave the game's folder";

  // Sparse ids: the next option takes the largest key + 1, nothing is dropped.
  ASSERT_EQ (sparse->launch_configs.size (), 4u);
  EXPECT_EQ (sparse->launch_configs.at (4).description, L"Next");
  EXPECT_EQ (sparse->launch_configs.at (4).working_dir, L"D:\\Elsewhere") << "the user's own file may point anywhere";

  // A damaged download is removed so that it is fetched again; the user's file stays.
  ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc_user.json"), "{\"Steam\":"));
  ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc.json"), "{\"Steam\":"));
  NARO_GamesPass_AddLaunchConfigs (batch);
  EXPECT_TRUE (ovtest::FileExists (data.assets (L"lc_user.json")));
  EXPECT_FALSE (ovtest::FileExists (data.assets (L"lc.json")));
  EXPECT_TRUE (log.contains ("Deleting file so a retry occurs the next time an online check is performed...", ovlog::info));

  // An empty array is valid JSON, so parsing succeeds and the check on the top-level type has to
  // catch it. The downloaded file was deleted just above, which leaves the user's file as the
  // source of the message.
  ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc_user.json"), "[]"));
  NARO_GamesPass_AddLaunchConfigs (batch);
  EXPECT_TRUE (log.contains (": not a JSON object", ovlog::error));
}
