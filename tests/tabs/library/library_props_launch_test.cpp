// The launch options section on fake records: rows, the primary and default options,
// duplicates, selection across reloads, validation, the dirty test and Apply, and the
// row operations and clipboard texts of the editor.  lc_user.json and the injection
// context are fakes; the game folder is a real temporary folder with real files.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/harness.h>
#include <harness/ui_harness.h>
#include <imgui_internal.h>
#include <tabs/library/library_properties.h>
#include <tabs/library/library_props_launch.h>
#include <utility/naro_imgui/naro_imgui_config.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_shortcut.h>
#include <utility/ov_utility/ov_text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace libtest;

namespace
{
  // lc_user.json of the tests: the entries of one game, readable or not, and what Set got.
  struct fake_user_file_s
  {
    // The fake read copies this list out and a successful fake write replaces it, so a test can
    // seed it before Load and inspect it after Apply.
    std::vector<user_config_s> entries;
    // When false, the fake read returns false with an empty list, even if entries still holds
    // something.
    bool readable = true;
    bool setFails = false;
    // Counts attempts, including those that setFails turns down, so an expected 0 means that no
    // write was even tried.
    int  sets     = 0;
    std::vector<std::wstring> blacklisted;
    // Compared with the install_dir of an option as an exact string.
    std::set<std::wstring>    antiCheatFolders;
  };
  // The fake ops are lambdas without captures, so they reach their state through this one object.
  // SetUp replaces it before each test.
  fake_user_file_s s_file;

  // Fills only these four values. A test that needs environment variables adds them to the result,
  // as badEnv does further down.
  user_config_s Entry (const std::string& desc, const std::string& exe, const std::string& args = { },
                       const std::string& dir = { })
  {
    user_config_s c;
    c.desc = desc; c.exe = exe; c.args = args; c.dir = dir;
    return c;
  }

  // Gives each test a folder with three files, a fresh record and the fake ops. A test first fills
  // the record through Option and s_file.entries, then calls Loaded, because a section only sees
  // what is there when it loads.
  class LaunchSection : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      // The process id keeps test processes that run side by side apart. Tests within one process
      // share the path, which is why TearDown has to empty it.
      folder = std::wstring (temp) + L"naro_props_launch_" + std::to_wstring (GetCurrentProcessId ());
      std::filesystem::create_directories (folder + L"\\bin");
      std::filesystem::create_directories (folder + L"\\data");
      // These files have to exist so that validation does not report them as not found.
      // bin/missing.exe is left out on purpose and serves as the missing file.
      for (const wchar_t* f : { L"\\Game.exe", L"\\bin\\tool.exe", L"\\bin\\Launcher.exe" })
        std::ofstream (std::filesystem::path (folder + f)) << "MZ";
      s_file = fake_user_file_s ();
      naro_props_launch_ops_s ops;
      // An unreadable file also clears out, so entries from an earlier read cannot pass for
      // current ones.
      ops.get_user_configs = [] (const app_record_s&, std::vector<user_config_s>& out) {
        out = s_file.readable ? s_file.entries : std::vector<user_config_s> ();
        return s_file.readable;
      };
      ops.set_user_configs = [] (const app_record_s&, const std::vector<user_config_s>& list) {
        // Counted before the failure check, so a refused write shows up in sets while entries
        // keeps its old content.
        ++s_file.sets;
        if (s_file.setFails)
          return false;
        s_file.entries = list;
        return true;
      };
      ops.framework_available  = [] { return true; };
      ops.pattern_blacklisted  = [] (const std::wstring&) { return false; };
      ops.user_blacklisted     = [] (const std::string&) { return false; };
      ops.blacklist_executable = [] (const std::wstring& p) { s_file.blacklisted.push_back (p); return true; };
      ops.has_anticheat        = [] (const app_record_s::launch_config_s& o) { return s_file.antiCheatFolders.count (o.install_dir) != 0; };
      NARO_PropsLaunch_SetOps (ops);

      // The id 77 and the store name "Custom" are the two keys under which the tests with a real
      // lc_user.json place the entries of this game.
      record = MakeRecord (77, "Gamma");
      record->name        = "Gamma";
      record->store_name  = "Custom";
      record->install_dir = folder;
    }
    void TearDown (void) override
    {
      // The ops are global to the process. Putting default ones back keeps the fakes from reaching
      // tests outside this fixture.
      NARO_PropsLaunch_SetOps (naro_props_launch_ops_s ());
      // With the error code overload a file that is still open leaves the folder behind instead of
      // throwing out of TearDown.
      std::error_code ec;
      std::filesystem::remove_all (folder, ec);
    }

    // An option of the record; its explicit states are cached so no registry is read.
    app_record_s::launch_config_s& Option (int id, const std::wstring& exe, const std::wstring& desc = { },
                                           int kind = NARO_LaunchRow_Platform)
    {
      // The key and the id are kept equal. Calling this again with a known id reuses that entry,
      // and tests reach options later as launch_configs [id].
      app_record_s::launch_config_s& o = record->launch_configs [id];
      o.id               = id;
      o.executable       = exe;
      o.executable_path  = exe.find (L"://") == std::wstring::npos ? folder + L"\\" + exe : exe;
      o.description      = desc;
      o.install_dir      = folder;
      // At most one of the two flags is set. A platform option is the one with neither.
      o.from_naro        = kind == NARO_LaunchRow_Framework;
      o.from_user        = kind == NARO_LaunchRow_User;
      o.blacklisted      = 0;
      // Here 0 stands for an explicit permission by the user, which outweighs the anti-cheat
      // default. The anti-cheat test has to raise it to 1 before that default can show.
      o.service_default  = 0;
      o.elevated         = 0;
      o.ignore_blacklist = 0;
      return o;
    }

    // Each call makes a new section, so its Load counts as the first one and selects the default.
    // Tests of a reload call Load again on the section they already have.
    PropertiesSection_LaunchOptions Loaded (void)
    {
      PropertiesSection_LaunchOptions s;
      s.Load (*record);
      return s;
    }

    // Runs Validate and keeps the texts of one kind: 1 for errors, 0 for warnings. Tests can then
    // count one kind without the other getting in the way.
    static std::vector<std::string> Texts (PropertiesSection_LaunchOptions& s, app_record_s& r, int kind)
    {
      property_issue_list_t issues;
      s.Validate (r, issues);
      std::vector<std::string> out;
      for (const property_issue_s& i : issues)
        if (i.kind == kind)
          out.push_back (i.text);
      return out;
    }

    // Has no trailing backslash, so each path built from it adds its own.
    std::wstring folder;
    std::shared_ptr<TestRecord> record;
  };
}

// The ids are added out of order to show the sorting. Platform options 2, 3 and 6 come first, then
// framework option 4, then the two file entries: 3 + 1 + 2 = 6 rows. Option 9 is dropped as not
// valid, and option 8 gets no row of its own but marks the entry "Mine" as a duplicate.
TEST_F (LaunchSection, RowsComeInSourceOrderWithThePrimaryAndDuplicatesMarked)
{
  Option (4, L"bin\\tool.exe", L"Tool", NARO_LaunchRow_Framework);
  Option (2, L"Game.exe", L"Play");
  Option (3, L"bin\\Launcher.exe", L"");
  Option (6, L"steam://run/1", L"Store");
  Option (8, L"Game.exe", L"Mine", NARO_LaunchRow_User).duplicate = true;   // same as option 2
  Option (9, L"Game.exe", L"Hidden").valid = 0;                           // unusable
  s_file.entries = { Entry ("Mine", "Game.exe"), Entry ("Other", "bin/tool.exe", "-x") };

  PropertiesSection_LaunchOptions s = Loaded ();
  ASSERT_EQ (s.rows.size (), 6u);
  const int kinds [] = { 0, 0, 0, 1, 2, 2 };
  for (size_t i = 0; i < s.rows.size (); ++i)
    EXPECT_EQ (s.rows [i].kind, kinds [i]) << "row " << i;
  EXPECT_EQ (s.rows [0].config_id, 2);
  EXPECT_EQ (s.rows [1].description, "bin\\Launcher.exe") << "the executable when there is no description";
  EXPECT_EQ (s.primary_row, 0) << "the kind-0 row with the smallest id";
  EXPECT_TRUE (s.rows [0].client_can_start);
  EXPECT_FALSE (s.rows [2].warning.empty ()) << "a store address cannot be duplicated";
  EXPECT_TRUE (s.rows [0].warning.empty ());
  // The index 2 is the option id, not a row number. Row 0 holds option 2.
  EXPECT_EQ (s.rows [0].launch_ref, record->MakeLaunchRef (record->launch_configs [2]));

  EXPECT_EQ (s.rows [4].duplicate_of, "Play") << "marked through the launch reference";
  EXPECT_TRUE (s.rows [4].IsUnchangedDuplicate ());
  EXPECT_TRUE (s.rows [5].duplicate_of.empty ());
  // The duplicate state is worked out from the current values and not latched by the first edit,
  // so restoring the empty arguments makes it true again. IsDirty below follows the same idea.
  s.rows [4].user_config.args = "-changed";
  EXPECT_FALSE (s.rows [4].IsUnchangedDuplicate ());
  s.rows [4].user_config.args.clear ();
  EXPECT_TRUE (s.rows [4].IsUnchangedDuplicate ()) << "changing it back brings the notice back";
  EXPECT_FALSE (s.IsDirty ());

  // A framework option with the smallest id: no primary row, so no Play star without a default.
  Option (1, L"Game.exe", L"Framework first", NARO_LaunchRow_Framework);
  // Option 1 now has the smallest id of all but comes from the framework. The platform rows are
  // still there, yet none of them is promoted to primary, and without a default PlayRow has
  // nothing to fall back on.
  PropertiesSection_LaunchOptions t = Loaded ();
  EXPECT_EQ (t.primary_row, -1);
  EXPECT_EQ (t.PlayRow (), -1);
}

TEST_F (LaunchSection, SelectionFollowsTheDefaultThenTheSameOption)
{
  Option (1, L"Game.exe", L"Play");
  Option (2, L"bin\\tool.exe", L"Tool");
  s_file.entries = { Entry ("A", "Game.exe"), Entry ("B", "bin/tool.exe") };
  // The stored reference differs from option 2 in letter case, slash direction and description and
  // still has to match. Entry "B" names the same file, but its source is the user, so row 1 wins
  // over row 3.
  record->metadata.DefaultLaunch = { "Platform", "BIN/TOOL.EXE", "", "Renamed" };
  PropertiesSection_LaunchOptions s = Loaded ();
  EXPECT_EQ (s.default_row, 1) << "source, arguments and executable (case aside) match; the description may not";
  EXPECT_EQ (s.selected_row, 1) << "the first Load selects the default";
  EXPECT_FALSE (s.default_missing);

  s.selected_row = 3;   // "B"
  // The rows become Play, Tool, New, A, B, which moves B from 3 to 4. Keeping the bare row number
  // would have selected A.
  s_file.entries.insert (s_file.entries.begin (), Entry ("New", "Game.exe"));
  s.Load (*record);
  EXPECT_EQ (s.selected_row, 4) << "kept on B although a row came before it";

  s.selected_row = 4;
  // Only Play, Tool and New remain, so the old index 4 is past the end and the selection is
  // brought back to 2.
  s_file.entries = { Entry ("New", "Game.exe") };
  s.Load (*record);
  EXPECT_EQ (s.selected_row, 2) << "B vanished: the last row";

  // No row matches this reference. The section reports it as missing but hands the stored value
  // back unchanged, so opening and applying the properties does not erase a default whose option
  // is gone for now.
  record->metadata.DefaultLaunch = { "User", "gone.exe", "", "Gone" };
  PropertiesSection_LaunchOptions m = Loaded ();
  EXPECT_TRUE (m.default_missing);
  EXPECT_EQ (m.GetDefaultLaunchRef (), record->metadata.DefaultLaunch) << "kept while keep_stored_default is set";
  EXPECT_EQ (m.Apply (*record), 0) << "a kept missing default is not a change";
  // Reset gives up the missing default, so the Play row is the primary again, here row 0.
  m.Reset ();
  EXPECT_EQ (m.selected_row, m.primary_row) << "Reset selects the Play row";
}

TEST_F (LaunchSection, ValidateReportsEachProblemOnce)
{
  Option (1, L"Game.exe", L"Play");
  struct case_s { const char* why; user_config_s entry; int kind; std::string text; };
  // Built apart because Entry takes no variables. The fault in it is the empty name.
  user_config_s badEnv = Entry ("Env", "Game.exe");
  badEnv.env.push_back ({ "", "value" });
  // Kind 1 is an error and kind 0 a warning. Paths are judged by where they end up, not by how
  // they begin: "bin/../../x.exe" goes one level down and two up, so it ends one above the install
  // folder. The first case clashes with option 1, which shows that names are compared across
  // sources too.
  const case_s cases [] = {
    { "named like a platform option",  Entry ("Play", "Game.exe"),                          1, "More than one launch option is called \"Play\"." },
    { "no description",                Entry ("", "Game.exe"),                              1, "Every launch option of your own needs a description." },
    { "no executable",                 Entry ("X", ""),                                     1, "\"X\" has no executable." },
    { "absolute, even inside",         Entry ("X", OV_WideToUTF8 (folder) + "\\Game.exe"),  1, "The executable of \"X\" must be inside the install folder of the game." },
    { "a leading ..",                  Entry ("X", "../game.exe"),                          1, "The executable of \"X\" must be inside the install folder of the game." },
    { ".. inside the path escapes",    Entry ("X", "bin/../../x.exe"),                      1, "The executable of \"X\" must be inside the install folder of the game." },
    { "deep escape to the system",     Entry ("X", "bin/../../../Windows/System32/cmd.exe"), 1, "The executable of \"X\" must be inside the install folder of the game." },
    { "a leading slash",               Entry ("X", "/x.exe"),                               1, "The executable of \"X\" must be inside the install folder of the game." },
    { "a missing file only warns",     Entry ("X", "bin/missing.exe"),                      0, "The executable of \"X\" was not found." },
    { "a Dir that escapes",            Entry ("X", "Game.exe", "", "..\\x"),                1, "The working directory of \"X\" must be inside the install folder of the game." },
    { "an environment error",          badEnv,                                              1, "The environment variables of \"Env\" need to be fixed." },
  };
  for (const case_s& c : cases)
  {
    s_file.entries = { c.entry };
    PropertiesSection_LaunchOptions s = Loaded ();
    const std::vector<std::string> texts = Texts (s, *record, c.kind);
    // The count shows that the expected text appears once, and the size below it that no second
    // issue of the same kind comes along.
    EXPECT_EQ (std::count (texts.begin (), texts.end (), c.text), 1) << c.why;
    EXPECT_EQ (texts.size (), 1u) << c.why << ": nothing else of this kind";
  }

  // Valid forms: no issue at all.
  s_file.entries = { Entry ("A", "Game.exe", "", ""), Entry ("B", "bin/tool.exe", "", "."), Entry ("C", "bin\\tool.exe", "", "bin"),
                     Entry ("D", "bin/./tool.exe", "", "bin/..") };
  // These paths stay at or below the install folder. "." is the folder itself, and "bin/.." goes
  // one down and one up, which ends exactly at the folder and is still allowed.
  PropertiesSection_LaunchOptions ok = Loaded ();
  EXPECT_TRUE (Texts (ok, *record, 1).empty ());
  EXPECT_TRUE (Texts (ok, *record, 0).empty ());

  // Three with one name: one error.
  s_file.entries = { Entry ("Same", "Game.exe"), Entry ("Same", "Game.exe"), Entry ("Same", "Game.exe") };
  // The clash is reported per name and not per row or pair, so three equal names still give one
  // message.
  PropertiesSection_LaunchOptions same = Loaded ();
  EXPECT_EQ (Texts (same, *record, 1).size (), 1u);

  // An unreadable file: no user rows, one warning, and Apply never writes.
  s_file.readable = false;
  // The fake still holds the three entries, but the failed read hides them and only the platform
  // row is left. Writing in this state would replace a file whose content is unknown, hence the
  // check that sets stays 0.
  PropertiesSection_LaunchOptions broken = Loaded ();
  EXPECT_EQ (broken.rows.size (), 1u);
  EXPECT_EQ (Texts (broken, *record, 0).size (), 1u);
  EXPECT_EQ (broken.Apply (*record), 0);
  EXPECT_EQ (s_file.sets, 0);
}

TEST_F (LaunchSection, ApplyWritesOnlyWhatChanged)
{
  Option (1, L"Game.exe", L"Play");
  Option (2, L"GAME.EXE", L"Upper");   // the same file in other letter case
  s_file.entries = { Entry ("Mine", "bin/tool.exe") };
  PropertiesSection_LaunchOptions s = Loaded ();
  // Options 1 and 2 lead to the same file and share one state. The user row's bin/tool.exe adds
  // none here, or the size would be 2.
  EXPECT_EQ (s.exe_states.size (), 1u) << "executables that differ in case share one state";
  EXPECT_EQ (s.Apply (*record), 0);
  EXPECT_EQ (s_file.sets, 0) << "unchanged: no write";

  // The default alone.
  s.default_row = 2;
  ASSERT_TRUE (s.IsDirty ());
  // The result has no Repopulate flag because the list of options did not change. That flag comes
  // with a write of the user entries, as the retry further down shows.
  EXPECT_EQ (s.Apply (*record), PropsApply_Changed | PropsApply_RefreshSelection);
  EXPECT_EQ (record->metadata.DefaultLaunch.Source, "User");
  EXPECT_EQ (record->metadata.DefaultLaunch.Exe, "bin/tool.exe");
  EXPECT_EQ (s_file.sets, 0);
  // Loading again makes the applied values the new baseline that IsDirty compares with.
  s.Load (*record);
  EXPECT_EQ (s.default_row, 2);
  EXPECT_FALSE (s.IsDirty ());

  // A failing write: Failed, and nothing else is applied.
  s.rows [2].user_config.args = "-new";
  // Two changes are now pending, the entry and the default. The entries have to be written first:
  // if that fails, the record must not end up with a new default next to the old entries.
  s.default_row = -1;
  s_file.setFails = true;
  EXPECT_EQ (s.Apply (*record), PropsApply_Failed);
  EXPECT_FALSE (s.GetError ().empty ());
  EXPECT_EQ (record->metadata.DefaultLaunch.Exe, "bin/tool.exe") << "the default is untouched";
  s_file.setFails = false;
  // The same section is applied again without further edits, so a failed Apply has to keep them
  // pending. The mask picks out one flag because clearing the default may add others.
  EXPECT_EQ (s.Apply (*record) & PropsApply_Repopulate, PropsApply_Repopulate);
  EXPECT_EQ (s_file.entries [0].args, "-new");
  EXPECT_TRUE (s.GetError ().empty ());

  // Disable and ignore together: the executable is blacklisted on every Apply.
  exe_state_s& st = s.exe_states [0];
  // Current and loaded values are set alike, so these states do not count as edited. The
  // blacklisting still has to happen on both calls, which gives two entries.
  st.disabled = st.disabled_loaded = true;
  st.ignore_blacklist = st.ignore_blacklist_loaded = true;
  s.Apply (*record);
  s.Apply (*record);
  ASSERT_EQ (s_file.blacklisted.size (), 2u);
  // The shared state carries the spelling of the first option, not the "GAME.EXE" of the second.
  EXPECT_EQ (s_file.blacklisted [0], folder + L"\\Game.exe");
}

TEST_F (LaunchSection, AntiCheatDisablesByDefaultOnlyWithoutAnExplicitChoice)
{
  app_record_s::launch_config_s& o = Option (1, L"Game.exe", L"Play");
  s_file.antiCheatFolders.insert (folder);
  // Replaces the explicit 0 that Option stored. Only without such a choice may the anti-cheat
  // folder decide.
  o.service_default = 1;
  PropertiesSection_LaunchOptions s = Loaded ();
  ASSERT_EQ (s.exe_states.size (), 1u);
  EXPECT_TRUE (s.exe_states [0].disabled);
  EXPECT_TRUE (s.exe_states [0].anticheat_default);
  // The two spaces belong to the returned text. A row without a state gets an empty string, so its
  // label has no gap in front.
  EXPECT_EQ (s.GetRowStateIcon (s.rows [0]), "\xef\x80\xa3  ");

  // o refers to the option inside the record, so a new Load sees the change. The folder is still
  // listed as anti-cheat, which leaves the explicit choice as the only difference.
  o.service_default = 0;   // the user allowed it
  PropertiesSection_LaunchOptions t = Loaded ();
  EXPECT_FALSE (t.exe_states [0].disabled);
  EXPECT_FALSE (t.exe_states [0].anticheat_default);
  EXPECT_EQ (t.GetRowStateIcon (t.rows [0]), "");
}

// Rows 0 and 1 are platform rows, so user rows start at 2. The expected indices below build on
// each other: two added rows take 2 and 3, and the copy takes 4.
TEST_F (LaunchSection, AddDuplicateRemoveAndMove)
{
  Option (1, L"Game.exe", L"Play").arguments = L"-windowed";
  // Stored as an absolute path in the record. The duplicate has to turn it into "bin", since an
  // absolute folder in a user entry would not fit the form that Validate accepts.
  record->launch_configs [1].working_dir = folder + L"\\bin";
  record->launch_configs [1].env_vars    = { { "A", "1" } };
  Option (2, L"steam://run/1", L"Store");

  PropertiesSection_LaunchOptions s = Loaded ();
  s.AddUserRow ();
  s.AddUserRow ();
  EXPECT_EQ (s.rows [2].user_config.desc, "New launch option");
  EXPECT_EQ (s.rows [3].user_config.desc, "New launch option 2");
  EXPECT_EQ (s.rows [2].user_config.exe, "Game.exe") << "pre-filled from the primary row";
  EXPECT_EQ (s.selected_row, 3);

  // Duplicate a platform row: arguments, variables, the folder in relative form.
  const int copy = s.DuplicateRow (0);
  ASSERT_EQ (copy, 4);
  const user_config_s& c = s.rows [4].user_config;
  EXPECT_EQ (c.desc, "Play (copy)");
  EXPECT_EQ (c.exe, "Game.exe");
  EXPECT_EQ (c.args, "-windowed");
  EXPECT_EQ (c.dir, "bin");
  ASSERT_EQ (c.env.size (), 1u);
  // Row 1 is a store address and carries a warning. The refusal must leave the list alone, so the
  // size stays 5.
  EXPECT_EQ (s.DuplicateRow (1), -1) << "a row with a warning adds nothing";
  EXPECT_EQ (s.rows.size (), 5u);

  // The default moves with its option; removing it falls back to the primary.
  s.default_row  = 3;
  // Removing row 2 moves "New launch option 2" from 3 to 2, and the default has to follow it. An
  // index left at 3 would silently point to "Play (copy)".
  s.selected_row = 2;
  s.RemoveSelectedRow ();
  EXPECT_EQ (s.default_row, 2) << "a row above the default was removed";
  EXPECT_EQ (s.rows [s.default_row].user_config.desc, "New launch option 2");
  // Swaps rows 2 and 3. Both the default and the selection follow the moved option to 3, and "Play
  // (copy)" takes row 2.
  s.MoveRow (2, +1);
  EXPECT_EQ (s.default_row, 3);
  EXPECT_EQ (s.selected_row, 3);
  // Row 1 is a platform row, so the move is refused and the order of sources is kept.
  s.MoveRow (2, -1);
  EXPECT_EQ (s.rows [2].user_config.desc, "Play (copy)") << "a user row does not move above a platform row";
  s.selected_row = 3;
  s.RemoveSelectedRow ();
  EXPECT_EQ (s.default_row, -1);
  // Removing the default is a deliberate change. If this flag stayed set, the old reference could
  // be kept as it is for a missing default.
  EXPECT_FALSE (s.keep_stored_default);
  EXPECT_EQ (s.PlayRow (), s.primary_row);
  s.selected_row = 0;
  s.RemoveSelectedRow ();
  EXPECT_EQ (s.rows.size (), 3u) << "platform rows cannot be removed";
}

TEST_F (LaunchSection, UniqueNamesUseSuffixesTwoToNinetyNine)
{
  PropertiesSection_LaunchOptions s = Loaded ();
  EXPECT_EQ (s.MakeUniqueDescription ("Name"), "Name");
  // Rows are pushed directly so that the names are fixed: "Name", then "Name 2" up to "Name 99".
  // After 50 rows the first free one is "Name 51".
  for (int n = 1; n <= 99; ++n)
  {
    launch_row_s r;
    r.kind = NARO_LaunchRow_User;
    r.user_config.desc = n == 1 ? "Name" : "Name " + std::to_string (n);
    s.rows.push_back (r);
    if (n == 50)
    {
      EXPECT_EQ (s.MakeUniqueDescription ("Name"), "Name 51");
    }
  }
  // The search ends at 99 and does not fail. The name handed back is then a duplicate, which
  // Validate reports as an error.
  EXPECT_EQ (s.MakeUniqueDescription ("Name"), "Name") << "all taken: the plain name";
}

TEST_F (LaunchSection, ExportAndImportThroughText)
{
  Option (1, L"Game.exe", L"Play");
  s_file.entries = { Entry ("One", "Game.exe"), Entry ("Two", "bin/tool.exe", "-a"), Entry ("Three", "bin/tool.exe", "", ".") };
  PropertiesSection_LaunchOptions s = Loaded ();
  s.selected_row = 1;
  const std::string one = s.ExportRowsText (*record, true);
  EXPECT_FALSE (one.empty ());
  EXPECT_EQ (s.info_message, "Copied \"One\" to the clipboard.");
  // Three options and not four: the platform row "Play" is left out of the export.
  const std::string all = s.ExportRowsText (*record, false);
  EXPECT_EQ (s.info_message, "Copied 3 launch options to the clipboard.");

  // Into another game whose own option is called "Two": the clash is numbered.
  auto target = MakeRecord (78, "Delta");
  target->store_name  = "Custom";
  target->install_dir = folder;
  s_file.entries = { Entry ("Two", "Game.exe") };
  // Loaded would use the record of the fixture, so the section for the other game is loaded by
  // hand.
  PropertiesSection_LaunchOptions t;
  t.Load (*target);
  t.ImportRowsFromText (*target, all.c_str ());
  // One option of its own plus three imported ones. They go behind it in their order, so One is
  // row 1, the clashing Two is row 2 as "Two 2", and the selection goes to the first imported row.
  ASSERT_EQ (t.rows.size (), 4u) << t.error_message;
  EXPECT_EQ (t.rows [2].user_config.desc, "Two 2");
  EXPECT_EQ (t.rows [2].user_config.args, "-a");
  EXPECT_EQ (t.selected_row, 1);
  EXPECT_EQ (t.info_message, "Imported 3 launch options from the clipboard. Apply to keep them.");

  struct case_s { const char* why; std::string text; size_t added; std::string error; };
  // Neither id is the target's 78, so there is no telling which game is meant and nothing is
  // imported. In the next text one of the two is 78, and only its option is taken.
  const std::string twoGames = R"({"Custom":{"1":[{"Desc":"a","Exe":"Game.exe"}],"2":[{"Desc":"b","Exe":"Game.exe"}]}})";
  const std::string withMine = R"({"Custom":{"1":[{"Desc":"a","Exe":"Game.exe"}],"78":[{"Desc":"mine","Exe":"Game.exe"}]}})";
  // Each case states how many rows are added and which error is shown. Text from the clipboard
  // goes through the same folder rules as typed entries, and an option that breaks them adds no
  // row. The garbage case is 1 MiB of a byte that cannot start a UTF-8 character, and it has to
  // end in a message, not an exception.
  const case_s cases [] = {
    { "two games",                   twoGames, 0, NARO_UserLaunchConfigs::SeveralGamesMessage },
    { "two games, one of them this", withMine, 1, "" },
    { "an escaping executable",      R"({"Desc":"evil","Exe":"bin/../../../Windows/System32/cmd.exe"})", 0,
      "The executable of \"evil\" must be inside the install folder of the game." },
    { "an absolute executable",      R"({"Desc":"abs","Exe":"C:\\Windows\\notepad.exe"})", 0,
      "The executable of \"abs\" must be inside the install folder of the game." },
    { "an escaping working folder",  R"([{"Desc":"d","Exe":"Game.exe","Dir":"../.."}])", 0,
      "The working directory of \"d\" must be inside the install folder of the game." },
    { "garbage",                     std::string (1 << 20, '\x9c'), 0, NARO_UserLaunchConfigs::NoOptionsMessage },
    { "nothing",                     "", 0, "The clipboard does not contain any launch options." },
  };
  for (const case_s& c : cases)
  {
    // Without entries of its own the target starts with no rows, so the row count equals the
    // number added.
    s_file.entries.clear ();
    PropertiesSection_LaunchOptions u;
    u.Load (*target);
    u.ImportRowsFromText (*target, c.text.c_str ());
    EXPECT_EQ (u.rows.size (), c.added) << c.why;
    EXPECT_EQ (u.error_message, c.error) << c.why;
    if (c.added == 1)
    {
      EXPECT_EQ (u.info_message, "Imported \"mine\" from the clipboard. Apply to keep it.") << c.why;
    }
  }
}

TEST_F (LaunchSection, ChosenFilesAndFoldersBecomeRelativeValues)
{
  CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);  // shortcuts need COM; a second call is harmless
  PropertiesSection_LaunchOptions s = Loaded ();
  s.AddUserRow ();
  // This reference stays valid only as long as no row is added or removed, so the rest of the test
  // works on this one row.
  launch_row_s& row = s.rows.back ();
  struct dir_case_s { std::wstring folder; std::wstring exe; bool ok; std::string value; };
  // The value depends on the executable too. Its own folder gives an empty value, the install
  // folder gives ".", another folder inside gives its relative path, and no folder gives an empty
  // value. A folder outside is refused.
  const dir_case_s dirs [] = {
    { folder + L"\\bin",       folder + L"\\bin\\tool.exe", true,  "" },
    { folder,                  folder + L"\\bin\\tool.exe", true,  "." },
    { folder + L"\\data",      folder + L"\\bin\\tool.exe", true,  "data" },
    { L"",                     folder + L"\\bin\\tool.exe", true,  "" },
    { L"C:\\Elsewhere",        folder + L"\\bin\\tool.exe", false, "" },
  };
  for (const dir_case_s& d : dirs)
  {
    // The stale text shows that the value is written in every case, a refusal included, where it
    // has to come back empty.
    std::string value = "stale";
    EXPECT_EQ (s.MakeWorkingDirectoryValue (d.folder, d.exe, value), d.ok) << OV_WideToUTF8 (d.folder);
    EXPECT_EQ (value, d.value) << OV_WideToUTF8 (d.folder);
  }

  s.SetUserExecutable (row, folder + L"\\bin\\tool.exe");
  EXPECT_EQ (row.user_config.exe, "bin/tool.exe");
  s.SetUserExecutable (row, L"C:\\Windows\\notepad.exe");
  EXPECT_EQ (s.error_message, "The executable must be inside the install folder of the game.");
  EXPECT_EQ (row.user_config.exe, "bin/tool.exe") << "kept";
  // This folder lies inside the install folder, so the location is fine and the message has to be
  // about what was chosen.
  s.SetUserExecutable (row, folder + L"\\data");
  EXPECT_EQ (s.error_message, "Please select an executable (.exe or .bat), or a shortcut to one.");

  // Shortcuts: the target, existing arguments kept, the start folder as Dir.
  struct lnk_case_s { const wchar_t* start; const char* args; std::string dir; };
  const lnk_case_s links [] = {
    { L"",       "",      ""  },   // the target's own folder
    { L"\\",     "-keep", "." },   // the install folder
  };
  for (const lnk_case_s& l : links)
  {
    const std::wstring lnk = folder + L"\\data\\start.lnk";
    // Both cases use the same link path, so the link of the previous case is removed first.
    DeleteFileW (lnk.c_str ());
    // start only picks one of two folders. Launcher.exe is in bin, so starting there gives an
    // empty Dir, and starting in the install folder gives ".".
    const std::wstring start = l.start [0] == L'\0' ? folder + L"\\bin" : folder;
    ASSERT_TRUE (NARO_Util_CreateShortcut (lnk.c_str (), (folder + L"\\bin\\Launcher.exe").c_str (), L"-fromlink", start, L"", L""));
    row.user_config.args = l.args;
    // Unlike the arguments, which are kept when there are any, the working folder is replaced by
    // that of the shortcut.
    row.user_config.dir  = "stale";
    s.SetUserExecutable (row, lnk);
    EXPECT_EQ (row.user_config.exe, "bin/Launcher.exe") << s.error_message;
    EXPECT_EQ (row.user_config.args, l.args [0] == '\0' ? "-fromlink" : l.args);
    EXPECT_EQ (row.user_config.dir, l.dir);
  }
}

TEST_F (LaunchSection, LongTextsAreNeverCutByTheEditor)
{
  // 3000 bytes of two- and three-byte letters: past any fixed buffer, cut nowhere.
  std::string args;
  // Each pass adds 2 + 3 + 1 = 6 bytes, so the loop ends after 500 passes at exactly 3000 bytes.
  while (args.size () < 3000)
    args += "\xc3\xa9\xe2\x82\xac ";
  s_file.entries = { Entry ("Long", "Game.exe", args) };
  PropertiesSection_LaunchOptions s = Loaded ();
  ovtest::UiHarness ui;
  NARO_ImGui_Configure (NARO_ImGuiConfig_s ());
  ImGuiID field = 0;
  // The id is computed while the host window is current and after Draw, so it belongs to a field
  // drawn directly in that window. The assertion on ActiveId below depends on this.
  const auto body = [&] {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (900, 900));
    ImGui::Begin ("###LaunchHost");
    s.Draw (*record);
    for (ImGuiWindow* w : GImGui->Windows)
      if (w == ImGui::GetCurrentWindow ())
        field = w->GetID ("###PropsLaunchArgs");
    ImGui::End ();
  };
  // Drawing several times without input would reveal a field that writes a shortened copy of the
  // text back.
  for (int i = 0; i < 3; ++i)
    ui.Frame (body);
  EXPECT_EQ (s.rows [0].user_config.args, args) << "drawing leaves it whole";
  EXPECT_FALSE (s.IsDirty ());

  // Activated as from the keyboard, so the field takes text input.
  ui.Frame ([&] { body (); ImGui::ActivateItemByID (field); GImGui->NavInputSource = ImGuiInputSource_Keyboard; });
  // ImGui carries out a requested activation in the following frame, so one more is drawn before
  // the field is checked.
  ui.Frame (body);
  ASSERT_EQ (GImGui->ActiveId, field) << "the Arguments field is being edited";
  // Puts the cursor behind the last character and drops any selection, so the x is appended and
  // does not replace text.
  ovtest::UiHarness::Press (ImGuiKey_End);
  ui.Frame (body);
  ovtest::UiHarness::Release (ImGuiKey_End);
  ImGui::GetIO ().AddInputCharacter ('x');
  ui.Frame (body);
  ui.Frame (body);
  EXPECT_EQ (s.rows [0].user_config.args, args + "x") << "typing at the end of a 3000-byte text";
  // The JSON library throws on invalid UTF-8 when it writes text, so a character cut in the middle
  // would be noticed here.
  EXPECT_NO_THROW ((void) user_config_s::ToJson (s.rows [0].user_config).dump ()) << "whole characters only";
  ASSERT_EQ (s.Apply (*record) & PropsApply_Repopulate, PropsApply_Repopulate);
  EXPECT_EQ (s_file.entries [0].args, args + "x");
}

namespace
{
  // Frames of the section in a host window; presses go to the host's items by id.
  struct SectionHost
  {
    SectionHost (PropertiesSection_LaunchOptions& s, app_record_s& r) : section (s), record (r)
    {
      // The member ui is already constructed when this body runs, so the configuration applies to
      // its context.
      NARO_ImGui_Configure (NARO_ImGuiConfig_s ());
    }
    ovtest::UiHarness ui;
    // Held by reference, so the section and the record have to outlive the host. Tests change the
    // section directly between frames.
    PropertiesSection_LaunchOptions& section;
    app_record_s& record;
    // The text drawn by the section in the latest frame, replaced by each Frame call.
    std::string text;

    // The callback runs inside the host window but before the section is drawn, which is where
    // Press places its activation request.
    void Frame (const std::function<void ()>& before = nullptr)
    {
      ui.Frame ([&] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (900, 950));
        ImGui::Begin ("###LaunchHost");
        if (before)
          before ();
        ImGui::LogToBuffer ();
        section.Draw (record);
        // Copied before LogFinish, which empties the buffer.
        text = GImGui->LogBuffer.c_str ();
        ImGui::LogFinish ();
        ImGui::End ();
      });
    }
    void Press (const char* id)
    {
      // The lookup gives null until the host window has been drawn once, so Frame has to be called
      // before the first Press.
      const ImGuiID item = ImGui::FindWindowByName ("###LaunchHost")->GetID (id);
      // Takes two frames: the first places the request and the second lets the item react. An item
      // that is disabled or not drawn ignores it, which the tests use to check that a button is
      // off.
      Frame ([item] { ImGui::ActivateItemByID (item); });
      Frame ();
    }
  };
}

TEST_F (LaunchSection, ButtonBarActsOnlyWhereItMay)
{
  Option (1, L"Game.exe", L"Play");
  Option (2, L"steam://run/1", L"Store");
  s_file.entries = { Entry ("Mine", "bin/tool.exe") };
  PropertiesSection_LaunchOptions s = Loaded ();
  SectionHost host (s, *record);
  host.Frame ();
  host.Frame ();
  EXPECT_NE (host.text.find ("Provided by the platform. Duplicate it to make changes."), std::string::npos);
  EXPECT_NE (host.text.find ("\xef\x80\x85  Play"), std::string::npos) << "the Play row carries the star";

  struct step_s { const char* why; int select; const char* button; size_t rows; int selected; };
  // The steps share one section, so each starts from the result of the one before. Rows 0 and 1
  // are platform rows and Mine is row 2. The copy of Play lands at 3, Down then swaps it with
  // Mine, and the added row at 4 is removed again.
  const step_s steps [] = {
    { "Remove does nothing on a platform row",    0, "###PropsLaunchRemove",    3, 0 },
    { "Duplicate is off for a row with a warning", 1, "###PropsLaunchDuplicate", 3, 1 },
    { "Duplicate of the platform row",            0, "###PropsLaunchDuplicate", 4, 3 },
    { "Up on the first user row does nothing",    2, "###PropsLaunchUp",        4, 2 },
    { "Down moves a user row",                    2, "###PropsLaunchDown",      4, 3 },
    { "Add",                                      0, "###PropsLaunchAdd",       5, 4 },
    { "Remove a user row",                        4, "###PropsLaunchRemove",    4, 3 },
  };
  for (const step_s& st : steps)
  {
    s.selected_row = st.select;
    // Draws once with the new selection, so the buttons are enabled or disabled for that row
    // before the press.
    host.Frame ();
    host.Press (st.button);
    EXPECT_EQ (s.rows.size (), st.rows) << st.why;
    EXPECT_EQ (s.selected_row, st.selected) << st.why;
  }
  EXPECT_EQ (s.rows [2].user_config.desc, "Play (copy)") << "moved down past Mine";

  // Export All to the clipboard, and back in through Import.
  host.Press ("###PropsLaunchExportAll");
  EXPECT_EQ (s.info_message, "Copied 2 launch options to the clipboard.");
  // Reads what Export All just put on the clipboard. Four rows plus two make six, and both names
  // are taken by then, so they are numbered.
  host.Press ("###PropsLaunchImport");
  EXPECT_EQ (s.rows.size (), 6u);
  EXPECT_EQ (s.rows [4].user_config.desc, "Play (copy) 2");
  EXPECT_NE (host.text.find ("Imported 2 launch options"), std::string::npos) << "shown below the list";

  // Disable ticked: Ignore blacklist is enabled in the same frame; Elevated off meanwhile.
  s.selected_row = 0;
  host.Frame ();
  host.Press ("###PropsSvcBlocked");
  ASSERT_FALSE (s.exe_states.empty ());
  EXPECT_TRUE (s.exe_states [0].disabled);
  // The executable was just disabled, so this press must have no effect. After Ignore blacklist is
  // ticked the same press works, which shows that the two boxes together decide.
  host.Press ("###PropsSvcElevated");
  EXPECT_FALSE (s.exe_states [0].elevated) << "the service is not used";
  host.Press ("###PropsSvcIgnoreBlacklist");
  EXPECT_TRUE (s.exe_states [0].ignore_blacklist);
  host.Press ("###PropsSvcElevated");
  EXPECT_TRUE (s.exe_states [0].elevated) << "with the blacklist ignored the service runs";

  // An unreadable lc_user.json: Add and Import are off.
  s_file.readable = false;
  PropertiesSection_LaunchOptions broken = Loaded ();
  SectionHost other (broken, *record);
  other.Frame ();
  other.Press ("###PropsLaunchAdd");
  other.Press ("###PropsLaunchImport");
  // Just the two platform rows. The rows added above were never applied, and the unreadable file
  // supplies none.
  EXPECT_EQ (broken.rows.size (), 2u);

  // No launch option at all: one line, no buttons.
  record->launch_configs.clear ();
  s_file.readable = true;
  s_file.entries.clear ();
  PropertiesSection_LaunchOptions none = Loaded ();
  SectionHost empty (none, *record);
  empty.Frame ();
  EXPECT_NE (empty.text.find ("This game has no launch options."), std::string::npos);
  // The button is not drawn in this state, so the request finds no item and no row appears.
  empty.Press ("###PropsLaunchAdd");
  EXPECT_TRUE (none.rows.empty ());
}

TEST_F (LaunchSection, BadInputGivesItsMessageAndKeepsFramesShort)
{
  // The real lc_user.json reader over a temporary data folder.
  naro_props_launch_ops_s ops;
  // get_user_configs is left unset, which brings in the real reader. The write stays a fake that
  // counts and fails, so an attempt to write would be seen without touching the file.
  ops.framework_available = [] { return true; };
  ops.pattern_blacklisted = [] (const std::wstring&) { return false; };
  ops.user_blacklisted    = [] (const std::string&) { return false; };
  ops.has_anticheat       = [] (const app_record_s::launch_config_s&) { return false; };
  ops.set_user_configs    = [] (const app_record_s&, const std::vector<user_config_s>&) { ++s_file.sets; return false; };
  NARO_PropsLaunch_SetOps (ops);
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  // The path cache is shared by the whole process, so the folder is saved here and put back in the
  // last line of the test.
  const std::wstring savedData = paths.dataFolder;
  wcscpy (paths.dataFolder, (folder + L"\\data").c_str ());
  std::filesystem::create_directories (folder + L"\\data\\Assets");
  const std::wstring file = folder + L"\\data\\Assets\\lc_user.json";
  Option (1, L"Game.exe", L"Play");

  // The worst of three frames, in the thread's processor time (the work the frame does).
  const auto frameMs = [&] (PropertiesSection_LaunchOptions& s) {
    ovtest::UiHarness ui;
    ui.Frame ([] { });   // the font atlas is built once per context, not per frame
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
    {
      // Processor time of this thread leaves out waiting, so a busy machine is less likely to push
      // a frame over the limit.
      const double start = ovtest::ThreadCpuMs ();
      ui.Frame ([&] {
        ImGui::Begin ("###BadInputHost");
        property_issue_list_t issues;
        s.Validate (*record, issues);
        (void) s.IsDirty ();
        s.Draw (*record);
        ImGui::End ();
      });
      worst = std::max (worst, ovtest::ThreadCpuMs () - start);
    }
    return worst;
  };

  // The brackets are balanced, so the text follows the JSON grammar. It still has to count as
  // unreadable because of its depth, and without exhausting the stack.
  std::string nested (10000, '[');
  nested += std::string (10000, ']');
  // 50 << 20 is 52,428,800 letters in a well-formed document that has no entry for this game. It
  // is therefore readable with no user rows and no warning, unlike the other two cases.
  std::string big = "{\"pad\":\"" + std::string (50u << 20, 'x') + "\"}";
  struct case_s { const char* why; std::string bytes; bool readable; };
  const case_s cases [] = {
    { "truncated",          R"({"Custom":{"77":[{"Desc":"A","Exe":"Game.exe"})", false },
    { "nested 10,000 deep", nested,                                                false },
    { "50 MB long",         big,                                                   true  },
  };
  for (const case_s& c : cases)
  {
    ASSERT_TRUE (ovtest::WriteFileText (file, c.bytes)) << c.why;
    PropertiesSection_LaunchOptions s = Loaded ();
    EXPECT_EQ (s.user_configs_readable, c.readable) << c.why;
    EXPECT_EQ (s.rows.size (), 1u) << c.why << ": no user rows";
    EXPECT_EQ (Texts (s, *record, 0).size (), c.readable ? 0u : 1u) << c.why << ": the unreadable-file warning";
    EXPECT_EQ (s.Apply (*record), 0) << c.why;
    EXPECT_LT (frameMs (s), 100.0) << c.why;
  }
  EXPECT_EQ (s_file.sets, 0) << "a damaged file is never written";
  // The last case wrote the big text. An unchanged size shows that loading, drawing and applying
  // left the file alone.
  EXPECT_EQ (ovtest::ReadFileText (file).size (), big.size ());

  // A valid clipboard document of 10,000 options: added (not stored), frames stay short.
  nlohmann::json many = nlohmann::json::array ();
  // i % 50 yields 50 names with 200 options each, more than the suffixes up to 99 can tell apart,
  // so Validate has many clashes to deal with. Every second option names a file that does not
  // exist.
  for (int i = 0; i < 10000; ++i)
    many.push_back ({ { "Desc", "Option " + std::to_string (i % 50) }, { "Exe", i % 2 ? "Game.exe" : "bin/missing.exe" } });
  // Without the file the section still loads as readable and empty, so the import is allowed. The
  // check at the end shows that importing alone does not create it.
  DeleteFileW (file.c_str ());
  PropertiesSection_LaunchOptions s = Loaded ();
  s.ImportRowsFromText (*record, many.dump ().c_str ());
  EXPECT_EQ (s.rows.size (), 10001u);
  EXPECT_EQ (s.info_message, "Imported 10000 launch options from the clipboard. Apply to keep them.");
  EXPECT_LT (frameMs (s), 100.0);
  EXPECT_FALSE (ovtest::FileExists (file));

  wcscpy (paths.dataFolder, savedData.c_str ());
}

TEST_F (LaunchSection, AppliedOptionsAreStoredInTheUserFileAndReadBack)
{
  // The real lc_user.json reader and writer over a temporary data folder.
  naro_props_launch_ops_s ops;
  // Neither get_user_configs nor set_user_configs is set here, so reading and writing both use the
  // real file.
  ops.framework_available = [] { return true; };
  ops.pattern_blacklisted = [] (const std::wstring&) { return false; };
  ops.user_blacklisted    = [] (const std::string&) { return false; };
  ops.has_anticheat       = [] (const app_record_s::launch_config_s&) { return false; };
  NARO_PropsLaunch_SetOps (ops);
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  const std::wstring savedData = paths.dataFolder;
  wcscpy (paths.dataFolder, (folder + L"\\data").c_str ());
  const std::wstring file = folder + L"\\data\\Assets\\lc_user.json";
  std::filesystem::create_directories (folder + L"\\data\\Assets");
  // Someone's note on another game, and an unknown member of this game's entry, survive.
  ASSERT_TRUE (ovtest::WriteFileText (file, R"({"Custom":{"1":[{"Desc":"Theirs","Exe":"a.exe"}],"77":[{"Note":"keep","Desc":"Old","Exe":"Game.exe"}]}})"));
  Option (1, L"Game.exe", L"Play");

  std::string args;
  while (args.size () < 3000)
    args += "\xc3\xa9\xe2\x82\xac ";
  PropertiesSection_LaunchOptions s = Loaded ();
  ASSERT_EQ (s.rows.size (), 2u);
  s.AddUserRow ();
  s.rows.back ().user_config.args = args;
  // Row 0 is Play, row 1 is the stored "Old", and the added row is 2. Choosing it as default lets
  // one Apply change both the file and the record, hence the three flags in the result.
  s.default_row = 2;
  const int result = s.Apply (*record);
  EXPECT_EQ (result, PropsApply_Repopulate | PropsApply_Changed | PropsApply_RefreshSelection);
  EXPECT_FALSE (ovtest::FileExists (file + L".tmp")) << "written through a temporary file, moved into place";
  EXPECT_EQ (record->metadata.DefaultLaunch.Source, "User");
  EXPECT_EQ (record->metadata.DefaultLaunch.Desc, "New launch option");

  // A new window (as after a restart) lists it, with everything kept.
  PropertiesSection_LaunchOptions again = Loaded ();
  ASSERT_EQ (again.rows.size (), 3u);
  // Members the editor does not know travel in extra from reading to writing, so they survive a
  // rewrite of the entry.
  EXPECT_EQ (again.rows [1].user_config.extra.value ("Note", ""), "keep");
  EXPECT_EQ (again.rows [2].user_config.desc, "New launch option");
  EXPECT_EQ (again.rows [2].user_config.args, args);
  // The reference in the record is matched against the row read back from the file, with its 3000
  // bytes of arguments. A change to the text on the way would show up as a missing default.
  EXPECT_EQ (again.default_row, 2) << "DefaultLaunch names it";
  EXPECT_FALSE (again.IsDirty ());
  // The file holds the options of other games too, so a write for this game has to carry their
  // blocks over.
  EXPECT_NE (ovtest::ReadFileText (file).find ("Theirs"), std::string::npos);

  wcscpy (paths.dataFolder, savedData.c_str ());
}
