// The general, launch-behaviour and detection sections of the properties window: Load and
// Apply on fake records with store answers, the category rules, the Play chooser over a
// loaded launch options section, the auto-stop field in the registry, the detection rows,
// and the sections drawn in a whole window through the UI driver under the product's UI
// configuration.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/harness.h>
#include <harness/ui_driver.h>
#include <imgui_internal.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_properties.h>
#include <tabs/library/library_props_detection.h>
#include <tabs/library/library_props_general.h>
#include <tabs/library/library_props_launch.h>
#include <tabs/naro_shell_requests.h>
#include <utility/games/naro_launch_behaviors.h>
#include <utility/naro_imgui/naro_imgui_config.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_l10n.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/ov_text.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace libtest;

namespace
{
  // A record whose store answers the test sets.
  struct StoreRecord : app_record_store_s<StoreRecord, NARO_Store_Steam>
  {
    // The store answers below start as "no" and can be changed at any time after the record is
    // made, because the overrides read the fields on each call.
    explicit StoreRecord (uint32_t id) : app_record_store_s (id) { }
    int          storeFavorite  = 0;
    int          storeHidden    = 0;
    bool         instantPlay    = false;
    bool         instantDefault = false;
    std::wstring installPath;
    int  GetStoreFavorite     (void) const override { return storeFavorite; }
    int  GetStoreHidden       (void) const override { return storeHidden; }
    bool SupportsInstantPlay  (void) const override { return instantPlay; }
    bool IsInstantPlayEnabled (void) const override { return instantDefault; }
    std::wstring GetInstallPath (void) const override { return installPath; }
    // Only the option with id 0 counts as the platform's default. A null option answers false
    // instead of being dereferenced.
    bool IsPlatformDefault    (const launch_config_s* o) const override { return o != nullptr && o->id == 0; }
  };

  // The raw title and the clean title differ on purpose, so a test can type either one and see how
  // the name section treats the store's name and its alternative.
  std::shared_ptr<StoreRecord> MakeStoreRecord (uint32_t id, const std::string& title)
  {
    auto r = std::make_shared<StoreRecord> (id);
    r->title_raw   = title;
    r->title_clean = title + " (clean)";
    r->name        = title;
    r->store_name  = "Steam";
    return r;
  }

  // The settings' categories for one test, restored afterwards.
  struct CategoriesScope
  {
    // This default member initializer runs before the constructor's body, so it copies the
    // settings' list before the body replaces it. Were the copy made after that assignment, the
    // destructor would put the test's list back instead of the user's.
    std::vector<NARO_Category> saved = NARO_RegistrySettings::GetInstance ().vCategories;
    explicit CategoriesScope (std::vector<NARO_Category> list) { NARO_RegistrySettings::GetInstance ().vCategories = std::move (list); }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early.
    ~CategoriesScope (void) { NARO_RegistrySettings::GetInstance ().vCategories = saved; }
  };

  // Both built-in names, Favorites and Games, stand among two ordinary categories, so a test can
  // see that the built-ins get different treatment.
  std::vector<NARO_Category> DefaultCategories (void)
  {
    return { { "Favorites", true }, { "Shooters", true }, { "Puzzles", false }, { "Games", true } };
  }

  // A detection result fed to the section.
  NARO_FileDetection::result_ptr s_detection;
  // Counts calls of the fake rescan. It is a global because the fake operations are lambdas
  // without captures; the fixture sets it to zero for each test.
  int                            s_rescans = 0;

  // A deduced match normally comes with an empty example, since no single file stands for it; the
  // tooltip then shows a fixed sentence in place of a path.
  NARO_FileDetection::detection_s Match (int32_t kind, const std::string& name, const std::string& example, bool deduced = false)
  {
    NARO_FileDetection::detection_s d;
    d.kind = kind; d.name = name; d.id = "x." + name; d.example = example; d.deduced = deduced;
    return d;
  }

  // Each call builds a new result object, so assigning it to s_detection swaps the whole result
  // and leaves one that is already held elsewhere unchanged.
  NARO_FileDetection::result_ptr DetectionResult (int32_t status, std::vector<NARO_FileDetection::detection_s> matches = { }, bool truncated = false)
  {
    auto r = std::make_shared<NARO_FileDetection::result_s> ();
    r->status     = status;
    r->detections = std::move (matches);
    r->truncated  = truncated;
    return r;
  }

  // Both lambdas ignore the path and work on s_detection, which is read at the time of the call. A
  // test can therefore change the result between two frames without setting the operations again.
  void FakeDetection (void)
  {
    naro_props_detection_ops_s ops;
    ops.request = [] (const std::wstring&) { return s_detection; };
    // The rescan only moves the result to pending and never finishes by itself. The test ends the
    // scan by assigning a new s_detection, which makes the state in between observable.
    ops.rescan  = [] (const std::wstring&) { ++s_rescans; s_detection = DetectionResult (NARO_FileDetection::StatusPending); };
    NARO_PropsDetection_SetOps (ops);
  }

  // Gives the launch options section fixed answers: no user configs, the framework available,
  // nothing blacklisted and no anti-cheat. The operations are global, so whoever calls this sets a
  // default naro_props_launch_ops_s afterwards.
  void FakeLaunchFiles (void)
  {
    naro_props_launch_ops_s ops;
    // True with an emptied list means that the read succeeded and found nothing, which is
    // different from a failed read.
    ops.get_user_configs    = [] (const app_record_s&, std::vector<user_config_s>& out) { out.clear (); return true; };
    ops.framework_available = [] { return true; };
    ops.pattern_blacklisted = [] (const std::wstring&) { return false; };
    ops.user_blacklisted    = [] (const std::string&) { return false; };
    ops.has_anticheat       = [] (const app_record_s::launch_config_s&) { return false; };
    NARO_PropsLaunch_SetOps (ops);
  }

  // Counts calls of the fixture's update_metadata operation, so a test can check how often one
  // Apply stores the record.
  int s_generalMetadataWrites = 0;

  // An option of a record with its explicit states cached, so no registry is read.
  app_record_s::launch_config_s& Option (app_record_s& r, int id, const std::wstring& exe, const std::wstring& desc)
  {
    app_record_s::launch_config_s& o = r.launch_configs [id];
    // The executable's path lies directly in the install folder set on the next line, so the two
    // agree with each other.
    o.id = id; o.valid = 1; o.executable = exe; o.executable_path = L"C:\\Games\\G\\" + exe; o.description = desc;
    o.install_dir = L"C:\\Games\\G";
    o.blacklisted = 0; o.service_default = 0; o.elevated = 0; o.ignore_blacklist = 0;
    return o;
  }

  // The count is in letters, not bytes: a two-byte letter with a count of 150 gives a string of
  // 300 bytes.
  std::string Utf8Letters (const char* letter, size_t count)
  {
    std::string s;
    for (size_t i = 0; i < count; ++i)
      s += letter;
    return s;
  }
}

// ---- General ---------------------------------------------------------------------------------

TEST (PropsGeneral, LoadTakesFavouriteAndHiddenFromTheStoreOnlyWhenUnset)
{
  // For pin and hidden, -1 means unset and leaves the answer to the store. A 0 is a stored choice
  // that beats it: with Pin 0 and a store favourite of 1, the section must show no favourite.
  struct case_s { const char* why; int pin, hidden, storeFav, storeHidden; bool fav, fromStore, hid; };
  const case_s cases [] = {
    { "unset: the store's favourite",       -1, -1, 1, 0, true,  true,  false },
    { "unset: not a favourite in the store", -1, -1, 0, 0, false, false, false },
    { "unset: hidden in the store",          -1, -1, 0, 1, false, false, true  },
    { "Pin 0 overrides the store",            0,  0, 1, 1, false, false, false },
    { "Pin 1 and Hidden 1 of our own",        1,  1, 0, 0, true,  false, true  },
    { "the framework's own pin 99",          99, -1, 0, 0, true,  false, false },
  };
  for (const case_s& c : cases)
  {
    // A new record for each row keeps the pins and store answers of one row out of the next.
    auto r = MakeStoreRecord (1, "Game");
    r->metadata.Pin = c.pin; r->metadata.Hidden = c.hidden;
    r->storeFavorite = c.storeFav; r->storeHidden = c.storeHidden;
    PropertiesSection_General s;
    s.Load (*r);
    EXPECT_EQ (s.favorite, c.fav) << c.why;
    EXPECT_EQ (s.favorite_from_store, c.fromStore) << c.why;
    EXPECT_EQ (s.hidden, c.hid) << c.why;
    // Values taken from the store are part of the loaded state, so showing them must not count as
    // an edit; otherwise a plain Apply would store the store's answer as the user's own.
    EXPECT_FALSE (s.IsDirty ()) << c.why;
    EXPECT_EQ (s.name_hint, "Game") << c.why;
  }
}

// Each row runs the whole cycle: load, edit the section's fields as the window would, compare
// IsDirty with the expected bits, apply, check the metadata, and load again.
TEST (PropsGeneral, ApplyStoresWhatChangedWithItsResultBits)
{
  CategoriesScope categories (DefaultCategories ());
  struct case_s
  {
    const char* why;
    std::string name;         // typed; "=" keeps the loaded one
    // These flip the loaded state instead of setting a value. With a store favourite and Pin
    // unset, Load gives favorite = true, so one toggle makes it false and Apply must store Pin 0.
    int         toggleHidden, toggleFavorite;
    std::string category;     // "=" keeps
    // The exact return value of Apply, where 0 also means that the section must not be dirty
    // beforehand.
    int         bits;
    std::string storedName;
    int         pin, hidden;
    std::string storedCategory;
    bool        listed;       // the category is in the settings' list afterwards
  };
  // A changed name or hidden state asks for the library to be filled again, while a changed
  // favourite or category only asks for a new sort.
  const int repop = PropsApply_Changed | PropsApply_Repopulate, resort = PropsApply_Changed | PropsApply_Resort;
  const case_s cases [] = {
    { "nothing changed",                   "=",            0, 0, "=",        0,      "Own",       -1, -1, "",         true  },
    { "the store's name stores none",      "Game",         0, 0, "=",        repop,  "",          -1, -1, "",         true  },
    { "the alternative name stores none",  "Game (clean)", 0, 0, "=",        repop,  "",          -1, -1, "",         true  },
    { "a name of its own",                 "Renamed",      0, 0, "=",        repop,  "Renamed",   -1, -1, "",         true  },
    { "only white space stores none",      " \t  ",        0, 0, "=",        repop,  "",          -1, -1, "",         true  },
    { "hidden",                            "=",            1, 0, "=",        repop,  "Own",       -1,  1, "",         true  },
    { "unticking a store favourite: Pin 0", "=",           0, 1, "=",        resort, "Own",        0, -1, "",         true  },
    { "an existing category",              "=",            0, 0, "Shooters", resort, "Own",       -1, -1, "Shooters", true  },
    { "a new category joins the list",     "=",            0, 0, "RPG",      resort, "Own",       -1, -1, "RPG",      true  },
  };
  for (const case_s& c : cases)
  {
    // Reset for every row, because the "RPG" row adds to the list, while the scope object restores
    // the settings only when the test ends.
    NARO_RegistrySettings::GetInstance ().vCategories = DefaultCategories ();
    auto r = MakeStoreRecord (2, "Game");
    // The record starts with a name of its own, so typing the store's name is a real change: "Own"
    // must give way to an empty stored name, not to a copy of "Game".
    r->metadata.Name  = "Own";
    r->storeFavorite  = 1;
    PropertiesSection_General s;
    s.Load (*r);
    // The marker "=" is needed because blank text is itself an edit that is tested, so it cannot
    // also stand for "leave the field alone".
    if (c.name != "=")
      s.name = c.name;
    if (c.toggleHidden)
      s.hidden = ! s.hidden;
    if (c.toggleFavorite)
      s.favorite = ! s.favorite;
    if (c.category != "=")
      s.category = c.category;
    // Must be checked before Apply, while the edits are still pending.
    EXPECT_EQ (s.IsDirty (), c.bits != 0) << c.why;
    EXPECT_EQ (s.Apply (*r), c.bits) << c.why;
    EXPECT_EQ (r->metadata.Name, c.storedName) << c.why;
    EXPECT_EQ (r->metadata.Pin, c.pin) << c.why;
    EXPECT_EQ (r->metadata.Hidden, c.hidden) << c.why;
    EXPECT_EQ (r->metadata.Category, c.storedCategory) << c.why;
    // Rows that store no category have no name to look up, so the listed column counts only for
    // the others.
    if (! c.storedCategory.empty ())
    {
      EXPECT_EQ (NARO_Lib_CategoryExists (c.storedCategory), c.listed) << c.why;
    }
    s.Load (*r);
    EXPECT_FALSE (s.IsDirty ()) << c.why << ": clean after the reload";
  }
}

// The name field holds the whole stored name: a change elsewhere never rewrites it cut.
TEST (PropsGeneral, ALongNameSurvivesAHiddenChange)
{
  // One length is moderate and one is far larger, so a fixed-size name buffer somewhere on the way
  // would show up as a cut name. The letter takes two bytes, hence 150 and 1000 letters.
  for (const size_t bytes : { size_t { 300 }, size_t { 2000 } })
  {
    auto r = MakeStoreRecord (3, "Game");
    r->metadata.Name = Utf8Letters ("\xc3\xa9", bytes / 2);   // "é" repeated
    const std::string stored = r->metadata.Name;
    PropertiesSection_General s;
    s.Load (*r);
    // Only the hidden state is edited. Apply must then find the name equal to the loaded one and
    // leave the metadata's name alone, byte for byte.
    s.hidden = true;
    EXPECT_EQ (s.Apply (*r), PropsApply_Changed | PropsApply_Repopulate);
    EXPECT_EQ (r->metadata.Name, stored) << bytes;
    EXPECT_EQ (r->metadata.Hidden, 1);
  }
}

// ConfirmNewCategory sorts typed text into four outcomes: the name Favorites sets the favourite
// flag, Games clears the category, empty text does nothing, and other text becomes the category,
// cut to 49 bytes at a letter's edge.
TEST (PropsGeneral, NewCategoryTextFollowsTheBuiltInNames)
{
  struct case_s { const char* why; std::string typed; std::string before; bool favBefore; std::string after; bool favAfter; };
  // 47 one-byte letters and one two-byte letter make 49 bytes. With 48 the same ending needs 50,
  // so the last letter is dropped whole and 48 bytes remain.
  const std::string mid = std::string (47, 'c') + "\xc3\xa9";  // 49 bytes, fits
  const std::string cut = std::string (48, 'c') + "\xc3\xa9";  // 50 bytes: the letter does not fit
  const case_s cases [] = {
    { "Favorites ticks the favourite, the category stays", "Favorites", "Shooters", false, "Shooters",      true  },
    { "Games empties the category",                        "Games",     "Shooters", false, "",              false },
    { "an empty text changes nothing",                     "",          "Shooters", false, "Shooters",      false },
    { "other text becomes the category",                   "RPG",       "",         false, "RPG",           false },
    { "the comparison is exact",                           "games",     "",         false, "games",         false },
    { "a 49-byte text fits whole",                         mid,         "",         false, mid,             false },
    { "a cut never splits a letter",                       cut,         "",         false, std::string (48, 'c'), false },
  };
  for (const case_s& c : cases)
  {
    // The section is never loaded here: confirming a category works on the section's own fields
    // and needs no record.
    PropertiesSection_General s;
    s.category = c.before;
    s.favorite = c.favBefore;
    s.ConfirmNewCategory (c.typed);
    EXPECT_EQ (s.category, c.after) << c.why;
    EXPECT_EQ (s.favorite, c.favAfter) << c.why;
  }
}

// The choices keep the order of the settings' list. The comparison with the built-in names is
// exact, so "games" in lower case stays while "Games" is left out.
TEST (PropsGeneral, ComboChoicesLeaveTheBuiltInCategoriesOut)
{
  CategoriesScope categories ({ { "Favorites", true }, { "Zeta", true }, { "games", true }, { "Alpha", false }, { "Games", true } });
  PropertiesSection_General s;
  EXPECT_EQ (s.CategoryChoices (), (std::vector<std::string> { "Zeta", "games", "Alpha" }));
}

// ---- Launch behaviour ------------------------------------------------------------------------

TEST (PropsLaunchBehavior, DefaultAutoStopLabelFollowsTheParentThenTheSettings)
{
  // A parent value other than 0 wins over the settings and adds "parent folder" to the label. With
  // parent 3 and settings 1, for example, the label says Never; with parent 0 the settings' value
  // is shown.
  struct case_s { int parent, settings; const char* label; };
  const case_s cases [] = {
    { 1, 2, "Default (Inject, parent folder)" },
    { 2, 1, "Default (Exit, parent folder)" },
    { 3, 1, "Default (Never, parent folder)" },
    { 0, 1, "Default (Inject)" },
    { 0, 2, "Default (Exit)" },
  };
  for (const case_s& c : cases)
  {
    // The label needs only parent_auto_stop and the argument, so no launch options section is
    // passed.
    PropertiesSection_LaunchBehavior s (nullptr);
    s.parent_auto_stop = c.parent;
    EXPECT_STREQ (s.AutoStopDefaultLabel (c.settings), c.label) << c.parent << "/" << c.settings;
  }
}

// The auto-stop field of the game folder's Launch Behaviors value, with a parent folder
// that has one of its own; a game without an install path never writes.
TEST (PropsLaunchBehavior, AutoStopIsReadAndWrittenForExactlyTheInstallPath)
{
  // The game's folder lies inside the parent's, so the test can tell a value found on the exact
  // path from one taken from the folder above.
  const std::wstring parent = L"C:\\NaroPropsTest\\Library";
  const std::wstring game   = parent + L"\\Game";
  // This test uses the real registry of the current user. The values of both paths are deleted at
  // the start, so that leftovers of an aborted run do not matter, and again at the end. Deleting a
  // value that does not exist only returns an error code, which is ignored here.
  const auto clear = [&] {
    for (const std::wstring& p : { parent, game })
      RegDeleteKeyValueW (HKEY_CURRENT_USER, NARO_LAUNCH_BEHAVIORS_KEY, NARO_LaunchBehaviors_ValueName (p).c_str ());
  };
  clear ();
  ASSERT_TRUE (NARO_LaunchBehaviors_WriteAutoStop (parent, 2));

  auto r = MakeStoreRecord (4, "Game");
  r->installPath = game;
  PropertiesSection_LaunchBehavior s (nullptr);
  s.Load (*r);
  // The game has no value yet, so its own field is 0 for "default", and the parent's 2 goes to the
  // separate field that only feeds the label.
  EXPECT_EQ (s.auto_stop, 0);
  EXPECT_EQ (s.parent_auto_stop, 2);
  s.auto_stop = 3;
  EXPECT_TRUE (s.IsDirty ());
  // Apply's bits describe changes to the metadata. The registry write returns none, so the test
  // has to read the value back to see it.
  EXPECT_EQ (s.Apply (*r), 0) << "the auto-stop field is no metadata";
  launch_behaviors_s own;
  ASSERT_TRUE (NARO_LaunchBehaviors_ReadExact (game, own));
  EXPECT_EQ (own.auto_stop, 3);
  s.Load (*r);
  EXPECT_EQ (s.auto_stop_loaded, 3);
  EXPECT_FALSE (s.IsDirty ());

  // Back to the default deletes the game's value; the parent's stays.
  s.auto_stop = 0;
  s.Apply (*r);
  EXPECT_FALSE (NARO_LaunchBehaviors_ReadExact (game, own));
  s.Load (*r);
  EXPECT_EQ (s.parent_auto_stop, 2);

  auto none = MakeStoreRecord (5, "No folder");
  PropertiesSection_LaunchBehavior n (nullptr);
  n.Load (*none);
  n.auto_stop = 3;
  EXPECT_EQ (n.Apply (*none), 0);
  EXPECT_FALSE (NARO_LaunchBehaviors_ReadExact (L"", own));
  clear ();
}

// Instant play is stored in the record's metadata, unlike auto-stop. It changes neither the order
// nor the content of the library, so Apply returns only the Changed bit, and a second Apply
// without edits returns 0.
TEST (PropsLaunchBehavior, InstantPlayIsMetadata)
{
  auto r = MakeStoreRecord (6, "Game");
  r->instantPlay = true;
  PropertiesSection_LaunchBehavior s (nullptr);
  s.Load (*r);
  EXPECT_FALSE (s.IsDirty ());
  s.instant_play = NARO_InstantPlay_Never;
  EXPECT_EQ (s.Apply (*r), PropsApply_Changed);
  EXPECT_EQ (r->metadata.InstantPlay, NARO_InstantPlay_Never);
  s.Load (*r);
  EXPECT_FALSE (s.IsDirty ());
  EXPECT_EQ (s.Apply (*r), 0);
}

// The chooser keeps no choice of its own. It reads the rows and writes default_row through the
// pointer to the launch options section, so that section becomes dirty and must outlive this one.
TEST (PropsLaunchBehavior, PlayChooserFollowsTheLaunchOptionsRows)
{
  // Has to come before the options are loaded, because Load asks these operations about the files
  // and blacklists.
  FakeLaunchFiles ();
  auto r = MakeStoreRecord (7, "Game");
  Option (*r, 0, L"Game.exe", L"Play");
  Option (*r, 1, L"Tool.exe", L"Tool");
  PropertiesSection_LaunchOptions options;
  options.Load (*r);
  PropertiesSection_LaunchBehavior s (&options);
  s.Load (*r);
  ASSERT_EQ (options.rows.size (), 2u);
  ASSERT_EQ (options.primary_row, 0);

  // With no stored default, the current row falls back to primary_row, which is 0 here.
  EXPECT_EQ (s.CurrentPlayRow (), 0) << "no default: the primary";
  EXPECT_TRUE (s.ClientCanStartCurrent ());
  EXPECT_EQ (s.PlayRowLabel (0), "Play (primary)");
  EXPECT_EQ (s.PlayRowLabel (1), "Tool");

  s.ChoosePlayRow (1);
  EXPECT_EQ (options.default_row, 1);
  EXPECT_EQ (s.CurrentPlayRow (), 1);
  EXPECT_FALSE (s.ClientCanStartCurrent ()) << "only the primary goes through the client";
  EXPECT_TRUE (options.IsDirty ());

  // The primary is what plays when no default is set, so choosing it clears default_row to -1
  // instead of storing 0. Clearing keep_stored_default goes with it, so that an earlier stored
  // default is not kept.
  s.ChoosePlayRow (0);
  EXPECT_EQ (options.default_row, -1) << "choosing the primary stores no default";
  EXPECT_FALSE (options.keep_stored_default);

  // Without a launch options section there are no rows: the current row is -1, and the client can
  // start nothing.
  PropertiesSection_LaunchBehavior empty (nullptr);
  EXPECT_EQ (empty.CurrentPlayRow (), -1);
  EXPECT_FALSE (empty.ClientCanStartCurrent ());
  // Puts the default operations back, since the fakes are global and would otherwise stay for
  // later tests.
  NARO_PropsLaunch_SetOps (naro_props_launch_ops_s ());
}

// ---- Detection -------------------------------------------------------------------------------

TEST (PropsDetection, RowsComeInTheTablesOrderWithReadableRuleNames)
{
  using namespace NARO_FileDetection;
  // The matches are given out of order, with Other first and Engine third, so the expected order
  // can only come from the section's own table. Five matches give four rows.
  const auto r = DetectionResult (StatusDone, {
    Match (Other,     "Thing",                     "x.dat"),
    Match (AntiCheat, "Easy_Anti_Cheat_OR_EAC",    "EasyAntiCheat/EasyAntiCheat.sys"),
    Match (Engine,    "Unreal_Engine",             "", true),
    Match (SDK,       "Steamworks",                "steam_api64.dll"),
    Match (Evidence,  "Pak",                       "a.pak"),
  });
  const std::vector<naro_props_detection_row_s> rows = NARO_Props_DetectionRows (*r);
  std::vector<std::string> labels;
  for (const auto& row : rows)
    labels.push_back (row.label);
  EXPECT_EQ (labels, (std::vector<std::string> { "Engine", "Anti-cheat", "SDKs", "Other" })) << "evidence has no row";
  ASSERT_EQ (rows.size (), 4u);
  // A tooltip holds the readable rule name, then an indented line with the example file. The
  // deduced match has no example and gets the fixed sentence there.
  EXPECT_EQ (rows [0].tooltip, "Unreal Engine\n  Deduced from the kinds of files the game has");
  EXPECT_EQ (rows [1].tooltip, "Easy Anti Cheat / EAC\n  EasyAntiCheat/EasyAntiCheat.sys");
  EXPECT_EQ (rows [1].text, "Easy Anti Cheat / EAC");

  struct name_s { const char* rule; const char* shown; };
  // The expected names need "_OR_" to be replaced before single underscores. If the underscores
  // went first, "A_OR_B" would become "A OR B" and the separator would no longer be found.
  for (const name_s& n : { name_s { "A_OR_B_OR_C", "A / B / C" }, name_s { "Unity_3D", "Unity 3D" }, name_s { "_OR_", " / " }, name_s { "Plain", "Plain" } })
    EXPECT_EQ (NARO_Props_DetectionRuleName (n.rule), n.shown) << n.rule;
}

// 100,000 matches of one kind: the row and its tooltip stay bounded.
TEST (PropsDetection, AHugeResultGivesBoundedRows)
{
  using namespace NARO_FileDetection;
  std::vector<detection_s> many;
  for (int i = 0; i < 100000; ++i)
    many.push_back (Match (SDK, "Sdk_" + std::to_string (i), "lib" + std::to_string (i) + ".dll"));
  const auto r = DetectionResult (StatusDone, std::move (many));
  const auto rows = NARO_Props_DetectionRows (*r);
  ASSERT_EQ (rows.size (), 1u);
  // The text may run three bytes over the limit, and the bound holds however many matches there
  // are.
  EXPECT_LE (rows [0].text.size (), NARO_PROPS_DETECTION_TEXT_BYTES + 3);
  // 100000 matches less the 99960 counted in the last line leaves 40 that are listed by name.
  EXPECT_NE (rows [0].tooltip.find ("... and 99960 more"), std::string::npos);
}

// ---- Drawn -----------------------------------------------------------------------------------

namespace
{
  // Draws one properties window for a fake game. SetUp swaps the game into the global collection,
  // replaces the file, sort and detection operations with fakes, and opens the window through the
  // same request flag the library uses; the tests then click and type through the driver. TearDown
  // puts the globals back.
  class PropsSectionsDrawn : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_ImGui_Configure (NARO_ImGuiConfig_s ());
      // A fixed scale keeps the pixel sizes in DrawTall and the driver's display valid whatever
      // the scale was before.
      NARO_ImGui_UIScale = 1.0f;
      game = MakeStoreRecord (21, "Delta");
      game->installPath  = L"C:\\NaroPropsDrawn\\Delta";
      game->instantPlay  = true;
      game->storeFavorite = 0;
      Option (*game, 0, L"Delta.exe", L"Play");
      Option (*game, 1, L"Tool.exe", L"Tool");
      // The auto-stop value lives in the real registry, so a leftover from an earlier run would
      // change what the window loads.
      RegDeleteKeyValueW (HKEY_CURRENT_USER, NARO_LAUNCH_BEHAVIORS_KEY, NARO_LaunchBehaviors_ValueName (game->installPath).c_str ());
      auto gameAsTest = std::static_pointer_cast<app_record_s> (game);
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      // The saved list is still empty here, so the swap sets the current games aside and leaves
      // the collection empty without copying. TearDown swaps them back.
      saved.swap (c.games);
      c.games.emplace_back (game->title_raw, gameAsTest);
      ResetTabState ();
      NARO_Lib_GetSelection ().key    = Key (*game);
      // The selection holds a raw pointer. The fixture's shared pointer keeps the record alive
      // until ResetTabState has run in TearDown.
      NARO_Lib_GetSelection ().record = game.get ();
      naro_props_ops_s ops;
      // Reports success without writing a file, so Apply goes on as after a real save.
      ops.update_metadata = [] (const app_record_s*) { ++s_generalMetadataWrites; return true; };
      ops.sort_apps       = [] { };
      NARO_Props_SetOps (ops);
      FakeLaunchFiles ();
      FakeDetection ();
      s_detection = DetectionResult (NARO_FileDetection::StatusDone);
      s_rescans = s_generalMetadataWrites = 0;
      NARO_Properties_Windows.clear ();
      NARO_KeepRunning        = true;
      // Cleared so that a test can tell that its own Apply set the flag.
      NARO_RepopulateLibrary  = false;
      NARO_Properties_Request = NARO_PropsRequest_Open;
      d.SetBody ([] { DrawTall (); });
      // More than one frame is needed: in the first one the window list is still empty when
      // DrawTall goes through it, so the size and position can only be set once the window exists.
      d.Frame (3);
    }
    // The windows, made tall enough that every section shows without scrolling, and placed
    // at the display's top: a window reaching past the display's foot has its footer (Apply,
    // Close) clipped away.
    static void DrawTall (void)
    {
      for (const auto& w : NARO_Properties_Windows)
      {
        // ImGui builds a window's ID from "###" onwards, so this name finds the window whatever
        // title is shown in front of it.
        const std::string name = "###NARO_Properties-" + std::to_string (w->id);
        ImGui::SetWindowSize (name.c_str (), ImVec2 (1030.0f, 1700.0f));
        ImGui::SetWindowPos (name.c_str (), ImVec2 (0.0f, 0.0f));
      }
      NARO_Properties_DrawWindows ();
    }
    void TearDown (void) override
    {
      // The windows go first, while the record and the fake operations that their sections use are
      // still in place.
      NARO_Properties_Windows.clear ();
      NARO_Properties_Request = NARO_PropsRequest_None;
      NARO_Props_SetOps (naro_props_ops_s ());
      NARO_PropsLaunch_SetOps (naro_props_launch_ops_s ());
      NARO_PropsDetection_SetOps (naro_props_detection_ops_s ());
      RegDeleteKeyValueW (HKEY_CURRENT_USER, NARO_LAUNCH_BEHAVIORS_KEY, NARO_LaunchBehaviors_ValueName (game->installPath).c_str ());
      NARO_GamingCollection::GetInstance ().games.swap (saved);
      ResetTabState ();
    }
    // Needs an open window, as front () on an empty list is undefined. The reference ends when a
    // test clears the list to reopen the window.
    properties_window_s& Window (void) { return *NARO_Properties_Windows.front (); }
    // The window's Apply button clicked, found by its label.
    void PressApply (void)
    {
      // A failed ASSERT inside a helper leaves only the helper, and the calling test goes on.
      ASSERT_TRUE (d.Click ("Apply"));
      d.Frame (2);
    }
    // Finds the first section of the given type by its dynamic type, or null if the window has
    // none. The pointer belongs to the window and must be fetched again after it is reopened.
    template <typename T> T* Section (void)
    {
      for (auto& s : Window ().sections)
        if (T* t = dynamic_cast<T*> (s.get ()))
          return t;
      return nullptr;
    }
    // Gives the y of the item's upper edge, which grows down the display, or -1 if the driver does
    // not find the item.
    float Top (const std::string& path)
    {
      const std::optional<ovtest::UiItem_s> item = d.Item (path);
      return item ? item->rect.Min.y : -1.0f;
    }

    // Larger than the 1030 x 1700 window placed at its top left corner, so the whole window
    // including its footer stays on the display.
    ovtest::UiDriver d { ImVec2 (1400.0f, 1800.0f) };
    std::shared_ptr<StoreRecord> game;
    app_list_t saved;
  };
}

TEST_F (PropsSectionsDrawn, ApplyAndCloseAreFoundByTheirLabels)
{
  const std::optional<ovtest::UiItem_s> apply = d.Item ("Apply");
  const std::optional<ovtest::UiItem_s> close = d.Item ("Close");
  ASSERT_TRUE (apply.has_value () && close.has_value ());
  EXPECT_TRUE (apply->infoKnown && close->infoKnown);
  EXPECT_LT (apply->rect.Max.x, close->rect.Min.x) << "side by side";
}

// Tab from the window's start reaches the sections' fields (not only the content as one
// stop and Close).
TEST_F (PropsSectionsDrawn, TabReachesTheSectionsFields)
{
  // The focus is forced for a single frame and the plain body is then put back. Setting it again
  // in each frame would interfere with the moves made by Tab.
  d.SetBody ([] { ImGui::SetWindowFocus (("###NARO_Properties-" + std::to_string (NARO_Properties_Windows.front ()->id)).c_str ()); DrawTall (); });
  d.Frame ();
  d.SetBody ([] { DrawTall (); });
  int inColumn = 0;
  for (int i = 0; i < 12; ++i)
  {
    d.Key (ImGuiKey_Tab);
    d.Frame ();
    // ImGui's internal ID of the item that keyboard navigation is on; 0 means none, and such a
    // frame is not counted.
    const ImGuiID nav = GImGui->NavId;
    for (const ovtest::UiItem_s& item : d.Items ())
      if (item.id == nav && nav != 0)
        for (const std::string& window : item.windows)
          inColumn += window.find ("PropsColumn") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE (inColumn, 3) << "Tab stops on the fields of the sections";
}

TEST_F (PropsSectionsDrawn, SectionsComeInGroupOrderWithTheirRows)
{
  ASSERT_EQ (NARO_Properties_Windows.size (), 1u);
  // Items are looked up by label or by their "###" ID, and the order is checked by comparing
  // heights. Add stands for the launch options group and Scan again for the Technology group.
  const float name = Top ("###PropsName"), favorite = Top ("Favorited"), category = Top ("###PropsCategory");
  const float play = Top ("###PropsPlayOption"), start = Top ("Default (Through Steam)"), autoStop = Top ("Never");
  const float rows = Top ("Add"), rescan = Top ("Scan again");
  EXPECT_LT (name, favorite);
  EXPECT_LT (favorite, category);
  EXPECT_LT (category, play);
  EXPECT_LT (play, start);
  EXPECT_LT (start, autoStop);
  EXPECT_LT (autoStop, rows) << "the launch options group follows";
  EXPECT_LT (rows, rescan) << "Technology comes last";
  // The fixture does not set the global auto-stop setting, and the game's parent folder is
  // expected to have no value, so either of the two settings' labels is accepted.
  EXPECT_TRUE (d.Has ("Default (Exit)") || d.Has ("Default (Inject)"));
}

TEST_F (PropsSectionsDrawn, StartRowFollowsInstantPlayAndThePlayOption)
{
  EXPECT_TRUE (d.Has ("Directly (Instant Play)"));
  EXPECT_TRUE (d.Has ("Through Steam"));
  // A launch option the client cannot start: the fixed text, no choice.
  Section<PropertiesSection_LaunchBehavior> ()->ChoosePlayRow (1);
  d.Frame (2);
  EXPECT_FALSE (d.Has ("Through Steam"));
  // Plain text is not an item that Has can find, so the frame's text is captured. Capturing has to
  // be on before the frame is drawn.
  d.CaptureText (true);
  d.Frame ();
  EXPECT_NE (d.Text ().find ("Directly (Instant Play, required)"), std::string::npos);
  d.CaptureText (false);

  // A store without instant play has no Start row at all.
  NARO_Properties_Windows.clear ();
  // The window is closed first and opened again by a new request, so that its sections load the
  // record with the changed store answer.
  game->instantPlay = false;
  NARO_Properties_Request = NARO_PropsRequest_Open;
  d.Frame (3);
  EXPECT_FALSE (d.Has ("Default (Through Steam)"));
  d.CaptureText (true);
  d.Frame ();
  EXPECT_EQ (d.Text ().find ("Directly (Instant Play"), std::string::npos);
  d.CaptureText (false);
}

TEST_F (PropsSectionsDrawn, CategoryComboListsChoicesAndTheNewOne)
{
  CategoriesScope categories (DefaultCategories ());
  // This name is not in the settings' list, so the combo has to add it as an extra entry marked
  // "(new)"; otherwise the pending choice would be missing from the list.
  Section<PropertiesSection_General> ()->category = "Brand new";
  d.Frame ();
  ASSERT_TRUE (d.Click ("###PropsCategory"));
  d.Frame (2);
  // CategoryChoices leaves Games out, so this entry comes from the combo itself. It is the way
  // back to no category.
  EXPECT_TRUE (d.Has ("Games"));
  EXPECT_TRUE (d.Has ("Shooters"));
  EXPECT_TRUE (d.Has ("Puzzles"));
  EXPECT_TRUE (d.Has ("Brand new (new)"));
  EXPECT_FALSE (d.Has ("Favorites")) << "built-ins are not offered";
  ASSERT_TRUE (d.Click ("Shooters"));
  d.Frame (2);
  EXPECT_EQ (Section<PropertiesSection_General> ()->category, "Shooters");

  // Ticking the favourite disables the whole category row.
  ASSERT_TRUE (d.Click ("Favorited"));
  // The click changes the flag while a frame is being drawn, so a further frame is needed to show
  // the row disabled.
  d.Frame (2);
  const std::optional<ovtest::UiItem_s> combo = d.Item ("###PropsCategory");
  ASSERT_TRUE (combo.has_value ());
  EXPECT_TRUE (combo->disabled ());
  const std::optional<ovtest::UiItem_s> field = d.Item ("###PropsNewCategory");
  ASSERT_TRUE (field.has_value ());
  EXPECT_TRUE (field->disabled ());
}

// Typed through the keyboard: a new category is confirmed by Enter, and a letter that
// does not fit the 49 bytes is refused whole.
TEST_F (PropsSectionsDrawn, NewCategoryFieldTakesWholeLettersAndEnter)
{
  CategoriesScope categories (DefaultCategories ());
  ASSERT_TRUE (d.Click ("###PropsNewCategory"));
  // The typed text is 47 + 2 + 2 = 51 bytes. The first two-byte letter brings the field to exactly
  // 49, and the second one is refused whole.
  d.Type ((std::string (47, 'c') + "\xc3\xa9\xc3\xa9").c_str ());
  d.Key (ImGuiKey_Enter);
  d.Frame (2);
  PropertiesSection_General& s = *Section<PropertiesSection_General> ();
  EXPECT_EQ (s.category, std::string (47, 'c') + "\xc3\xa9");
  EXPECT_EQ (s.new_category [0], '\0') << "the field is emptied";
  // Confirming only sets the section's field. Closing the window without Apply must therefore
  // leave the settings' list as it was.
  EXPECT_FALSE (NARO_Lib_CategoryExists (s.category)) << "the list only grows at Apply";
}

TEST_F (PropsSectionsDrawn, ApplyWritesMetadataOnceAndReloads)
{
  ASSERT_TRUE (d.Click ("###PropsName"));
  d.Type ("Renamed");
  d.Frame ();
  ASSERT_TRUE (d.Click ("Hidden"));
  // This is the auto-stop choice, stored as 3 in the registry and not in the metadata.
  ASSERT_TRUE (d.Click ("Never"));
  d.Frame ();
  EXPECT_TRUE (Section<PropertiesSection_General> ()->IsDirty ());
  PressApply ();
  // Three edits in two sections must end in one metadata write for the whole window, not one for
  // each section or field.
  EXPECT_EQ (s_generalMetadataWrites, 1);
  EXPECT_EQ (game->metadata.Name, "Renamed");
  EXPECT_EQ (game->metadata.Hidden, 1);
  EXPECT_TRUE (NARO_RepopulateLibrary);
  launch_behaviors_s own;
  ASSERT_TRUE (NARO_LaunchBehaviors_ReadExact (game->installPath, own));
  EXPECT_EQ (own.auto_stop, 3);
  // Apply has to reload every section; otherwise the values just stored would still count as edits
  // and be written again by the next Apply.
  for (auto& s : Window ().sections)
    EXPECT_FALSE (s->IsDirty ());
}

TEST_F (PropsSectionsDrawn, DetectionShowsEachStateAndRescans)
{
  using namespace NARO_FileDetection;
  // The rescan button is there in every state but pending, when a scan is already running.
  struct case_s { int32_t status; const char* text; bool rescan; };
  const case_s cases [] = {
    { StatusNone,       "Scanning the game's files...",                 true  },
    { StatusPending,    "Scanning the game's files...",                 false },
    { StatusDone,       "Nothing was detected.",                        true  },
    { StatusUnreadable, "The game's folder could not be read.",         true  },
    { StatusNoRules,    "The detection rules could not be downloaded.", true  },
  };
  for (const case_s& c : cases)
  {
    // The window stays open through all rows. The section asks for the result again while drawing,
    // so a swapped result shows without reopening.
    s_detection = DetectionResult (c.status);
    d.CaptureText (true);
    d.Frame (2);
    EXPECT_NE (d.Text ().find (c.text), std::string::npos) << c.status;
    d.CaptureText (false);
    EXPECT_EQ (d.Has ("Scan again"), c.rescan) << c.status;
  }

  // The anti-cheat match is given first to prove that the section sorts, and the truncated flag
  // must add the line about the limit.
  s_detection = DetectionResult (StatusDone, { Match (AntiCheat, "BattlEye", "BEService.exe"), Match (Engine, "Unity", "UnityPlayer.dll") }, true);
  d.CaptureText (true);
  d.Frame (2);
  const std::string text = d.Text ();
  d.CaptureText (false);
  EXPECT_LT (text.find ("Unity"), text.find ("BattlEye")) << "Engine first";
  EXPECT_NE (text.find ("Only the first 250000 files and folders were checked."), std::string::npos);

  ASSERT_TRUE (d.Click ("Scan again"));
  d.Frame (2);
  // One click gives one rescan although two frames were drawn. The fake has set the result to
  // pending, which is why the button is gone in the next check.
  EXPECT_EQ (s_rescans, 1);
  EXPECT_FALSE (d.Has ("Scan again")) << "hidden while the scan runs";
  // The scan ends while the window is open: the next frame shows it.
  s_detection = DetectionResult (StatusDone, { Match (Launcher, "Ubisoft_Connect", "uplay.exe") });
  d.CaptureText (true);
  d.Frame ();
  EXPECT_NE (d.Text ().find ("Ubisoft Connect"), std::string::npos);
  d.CaptureText (false);
}

TEST_F (PropsSectionsDrawn, BadInputKeepsTheFrameShort)
{
  using namespace NARO_FileDetection;
  std::vector<detection_s> many;
  for (int i = 0; i < 100000; ++i)
    many.push_back (Match (Other, "Rule_" + std::to_string (i), "file" + std::to_string (i)));
  s_detection = DetectionResult (StatusDone, std::move (many));
  // Closed before the name is changed, so that the new window loads the long name and the large
  // result together in its opening frames.
  NARO_Properties_Windows.clear ();
  game->metadata.Name = Utf8Letters ("\xe6\x97\xa5", 700);   // 2100 bytes of "日"
  NARO_Properties_Request = NARO_PropsRequest_Open;
  for (int frame = 0; frame < 4; ++frame)   // the opening frames too
  {
    const double start = ovtest::ThreadCpuMs ();   // the frame's work, not the machine's load
    d.Frame ();
    const double ms = ovtest::ThreadCpuMs () - start;
    // The limit holds for each frame on its own, so a slow first frame cannot hide behind fast
    // later ones.
    EXPECT_LT (ms, 100.0) << "frame " << frame;
  }
  // The field must hold all 2100 bytes. A name cut on loading would differ from the stored one and
  // could be written back by a later Apply.
  EXPECT_EQ (Section<PropertiesSection_General> ()->name, game->metadata.Name);
  EXPECT_FALSE (Section<PropertiesSection_General> ()->IsDirty ());
}
