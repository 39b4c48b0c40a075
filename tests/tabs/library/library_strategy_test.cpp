// The injection strategy of a game: local framework DLLs beside the game and in the
// registry's list of local installs, the global service's DLL, the option order, the
// profile and the details cache.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/harness.h>
#include <tabs/library/library_details.h>
#include <tabs/local/naro_local_manager.h>
#include <harness/launcher/games_test_support.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

#include <ctime>

using namespace libtest;

namespace
{
  // Fixtures are found relative to the test binary's folder, so a run needs them in tests\fixtures
  // there, whatever the current directory is.
  std::wstring Fixture (const wchar_t* name) { return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\" + name; }
  const std::wstring kFrameworkDll = L"naro_fixture_ver_orvane.exe";  // ProductName "Orvane ...", 3.2.1.0
  const std::wstring kOtherDll     = L"naro_fixture_ver_other.exe";
  const std::wstring kGameExe      = L"naro_fixture_child.exe";

  std::wstring ReadLocal (const std::wstring& name)
  {
    wchar_t buffer [256] = { };
    // RegGetValueW counts in bytes, so the 256 wide characters are passed as 512. It also makes
    // sure the string is terminated, which returning the bare buffer depends on.
    DWORD size = sizeof (buffer), type = 0;
    const LSTATUS st = RegGetValueW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, name.c_str (), RRF_RT_REG_SZ | RRF_NOEXPAND, &type, buffer, &size);
    if (st != ERROR_SUCCESS)
      return L"<none>";
    return buffer;
  }

  // Plants a value as an earlier run would have left it: the DLL's full path is the value's name
  // and the version its data. The key is created if it is missing, which the API-name test needs
  // after deleting the whole key.
  void WriteLocal (const std::wstring& name, const std::wstring& value)
  {
    HKEY key = nullptr;
    RegCreateKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // REG_SZ data includes its terminator and is measured in bytes: "1.0" is (3 + 1) * 2 = 8
    // bytes.
    RegSetValueExW (key, name.c_str (), 0, REG_SZ, reinterpret_cast<const BYTE*> (value.c_str ()),
                    static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
    RegCloseKey (key);
  }

  // Gives each test a record with one option, at key 0, that points at a real executable in a
  // temporary game folder. A test plants files and registry values around it, calls Run and reads
  // the outcome from the record's injection, details and options.
  class LibraryStrategy : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The helpers write and delete under HKEY_CURRENT_USER, so a test must not start unless the
      // scratch key is in place.
      ASSERT_TRUE (hkcu.ok ());
      exe = game / L"Game.exe";
      // The game is a real executable so that there is a machine type to read from it; one test
      // checks that it was cached.
      ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kGameExe.c_str ()), exe));
      // The colon, the full stop and the trailing spaces are deliberate: the centralized test
      // expects them gone from the profile name.
      record = MakeRecord (77, "Strategy: Game.  ");
      record->install_dir = game.path ();
      AddOption (0, exe);
    }
    // Creates or resets the option at a map key. An id of -2 means "same as the key". Key and id
    // are kept apart because a run may move an option to another key and uses the id to find its
    // way back.
    app_record_s::launch_config_s& AddOption (int32_t key, const std::wstring& path, int32_t id = -2)
    {
      auto& o = record->launch_configs [key];
      o.id              = id == -2 ? key : id;
      o.executable      = path;
      o.executable_path = path;
      o.blacklisted = 0; o.service_default = 0;
      return o;
    }
    // Works on the record in place, so a second call sees what the first one left behind.
    void Run (void) { UpdateInjectionStrategy (record.get (), { }); }

    // Members are destroyed in reverse order: the record goes first, then the game folder, and the
    // scratch registry key last.
    gamestest::ScratchHKCU      hkcu;
    ovtest::TempDir             game { L"strategy-game" };
    std::wstring                exe;
    std::shared_ptr<TestRecord> record;
  };
}

TEST_F (LibraryStrategy, AFrameworkDllBesideTheGameIsALocalizedLocalInstall)
{
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kFrameworkDll.c_str ()), game / L"d3d11.dll"));
  Run ();
  const auto& inj = record->injection;
  // In these tests type 2 is a local install and type 1 the global service.
  EXPECT_EQ (inj.type, 2);
  // The file was copied as d3d11.dll; the reported spelling is that of the API name, not of the
  // file on disk.
  EXPECT_EQ (inj.dll.dll_file, L"D3D11.dll");
  EXPECT_EQ (inj.config.config_file, L"D3D11.ini");
  EXPECT_EQ (inj.config_location, 2) << "localized";
  EXPECT_EQ (inj.config.config_folder, game.path ());
  EXPECT_EQ (inj.config.config_location_text, "Localized");
  EXPECT_EQ (record->details.version_text, "v 3.2.1.0 (D3D11.dll)");
  // The run registers the DLL it found. Registry value names ignore letter case, so the lower-case
  // path finds the value whichever spelling was written.
  EXPECT_EQ (ReadLocal (game / L"d3d11.dll"), L"3.2.1.0") << "named by the path";
}

TEST_F (LibraryStrategy, OrvaneCentralBesideTheDllMakesItCentralized)
{
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kFrameworkDll.c_str ()), game / L"d3d11.dll"));
  // This file is the only difference from the localized test above, so it alone turns
  // config_location from 2 into 1.
  ASSERT_TRUE (ovtest::WriteFileText (game / L"Orvane.Central", ""));
  Run ();
  EXPECT_EQ (record->injection.config_location, 1);
  EXPECT_EQ (record->details.profile_name, L"Strategy Game") << "colon, full stop and trailing spaces removed";
  EXPECT_EQ (record->injection.config.config_folder,
             std::wstring (NARO_PathCache::GetInstance ().dataFolder) + L"\\Profiles\\Strategy Game");
  EXPECT_EQ (record->injection.config.config_path, record->injection.config.config_folder + L"\\D3D11.ini");
}

TEST_F (LibraryStrategy, TheExecutablesFolderAndTheListOrderDecide)
{
  // Two rules meet here. In the game folder DXGI beats DInput8 because it comes first in the list.
  // The working folder holds a dxgi.dll as well, but the one beside the executable is taken.
  ovtest::TempDir work (L"strategy-work");
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kFrameworkDll.c_str ()), game / L"dinput8.dll"));
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kFrameworkDll.c_str ()), game / L"dxgi.dll"));
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kFrameworkDll.c_str ()), work / L"dxgi.dll"));
  record->launch_configs [0].working_dir = work.path ();
  Run ();
  EXPECT_EQ (record->injection.dll.dll_path, game / L"DXGI.dll");
}

TEST_F (LibraryStrategy, ANonFrameworkDllLeavesTheGlobalService)
{
  // The copy bears a name the strategy looks for, yet the run must not take it: the name alone
  // does not make a local install.
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kOtherDll.c_str ()), game / L"dxgi.dll"));
  Run ();
  EXPECT_EQ (record->injection.type, 1);
#ifdef _WIN64
  EXPECT_EQ (record->injection.cpu, 2);
  EXPECT_EQ (record->injection.dll.dll_file, L"Orvane64.dll");
#else
  EXPECT_EQ (record->injection.cpu, 1);
  EXPECT_EQ (record->injection.dll.dll_file, L"Orvane32.dll");
#endif
  EXPECT_EQ (record->injection.dll.dll_path,
             std::wstring (NARO_PathCache::GetInstance ().installFolder) + L"\\" + record->injection.dll.dll_file);
  EXPECT_GT (record->metadata.CPUCached, 0u) << "the machine type was read";
}

TEST_F (LibraryStrategy, RegistryValuesOfVanishedFilesGoAndAnEmptyFolderTouchesNone)
{
  // Neither file exists, but only this path lies below the game's install folder, so only this
  // value may be deleted.
  const std::wstring vanished = game / L"gone\\dxgi.dll";
  const std::wstring other    = L"C:\\Other\\Game\\dxgi.dll";
  WriteLocal (vanished, L"1.0");
  WriteLocal (other, L"1.0");

  // An empty folder is a prefix of every path, so a pass that compared with it would match the
  // values of other games too.
  record->install_dir.clear ();
  Run ();
  EXPECT_EQ (ReadLocal (vanished), L"1.0") << "an empty install folder skips the registry pass";
  EXPECT_EQ (ReadLocal (other), L"1.0");

  // Both values survived the first run, so the install folder is the only thing that differs in
  // the second.
  record->install_dir = game.path ();
  Run ();
  EXPECT_EQ (ReadLocal (vanished), L"<none>");
  EXPECT_EQ (ReadLocal (other), L"1.0") << "another game's value stays";
}

TEST_F (LibraryStrategy, WithoutAUsableOptionTheRegistryInstallIsTaken)
{
  // The DLL lies in bin and not beside the executable, so the registry value is what leads to it.
  const std::wstring dll = game / L"bin\\d3d11.dll";
  CreateDirectoryW ((game / L"bin").c_str (), nullptr);
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kFrameworkDll.c_str ()), dll));
  WriteLocal (dll, L"3.2.1.0");
  // With its executable missing, the only option is unusable and the strategy has no executable's
  // folder to search.
  record->launch_configs [0].executable_path = game / L"missing.exe";
  Run ();
  EXPECT_EQ (record->injection.type, 2);
  EXPECT_EQ (record->injection.dll.dll_file, L"D3D11.dll");
  // The configuration follows the DLL's folder, not the install folder above it.
  EXPECT_EQ (record->injection.config.config_folder, game / L"bin");
}

// A listed file's API name is the last known name its stem holds, in the list's order
// (DXGI, D3D11, D3D9, OpenGL32, DInput8, D3D8, DDraw); a stem with none keeps its own name.
TEST_F (LibraryStrategy, TheRegistryInstallsApiNameIsTheLastKnownNameItHolds)
{
  struct case_s { const wchar_t* file; const wchar_t* api; };
  const case_s cases [] = {
    { L"d3d11.dll",          L"D3D11" },
    { L"dxgi_d3d11.dll",     L"D3D11" },      // both: D3D11 comes later in the list
    { L"d3d11_dxgi.dll",     L"D3D11" },      // the order in the name does not count
    { L"opengl32-d3d9.dll",  L"OpenGL32" },
    { L"ddraw_dinput8.dll",  L"DDraw" },
    { L"hook.dll",           L"hook" },
  };
  // As in the test above, a missing executable forces the choice onto the registry's list.
  record->launch_configs [0].executable_path = game / L"missing.exe";
  CreateDirectoryW ((game / L"bin").c_str (), nullptr);
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.file));
    // Starts each case with an empty list, and the file is deleted at the end of the loop, so an
    // earlier case cannot supply the answer.
    RegDeleteTreeW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY);
    const std::wstring dll = game / (std::wstring (L"bin\\") + c.file);
    ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kFrameworkDll.c_str ()), dll));
    WriteLocal (dll, L"3.2.1.0");
    Run ();
    EXPECT_EQ (record->injection.type, 2);
    // For opengl32-d3d9.dll both D3D9 and OpenGL32 match; OpenGL32 stands later in the list and so
    // replaces D3D9. For hook.dll nothing matches and the stem is used as it is.
    EXPECT_EQ (record->injection.dll.dll_file, std::wstring (c.api) + L".dll");
    EXPECT_EQ (record->injection.config.config_file, std::wstring (c.api) + L".ini");
    DeleteFileW (dll.c_str ());
  }
}

// The details' cloud-save folders as a run leaves them: Windows and all-platform rules whose
// folder exists, once per folder; other systems' rules and missing folders are remembered as
// missing on the rule; switched off, or on a later run, the old list does not linger.
TEST_F (LibraryStrategy, CloudSaveFoldersOfARun)
{
  ovtest::TempDir saves (L"strategy-saves");
  ovtest::TempDir elsewhere (L"strategy-linux");
  // Sets only the platforms and the folder; the rule's exists field keeps its default, so the
  // first run has to look for the folder itself.
  auto rule = [&] (int32_t index, int32_t platforms, const std::wstring& folder) {
    steam_save_file_s& f = record->steam_save_files [index];
    f.platforms_code = platforms;
    f.final_folder   = folder;
  };
  rule (1, 1,      saves.path ());
  rule (2, 0xFFFF, saves.path ());                 // the same folder again
  rule (3, 2,      elsewhere.path ());                 // Linux only, though the folder exists
  rule (4, 1,      saves / L"missing");
  record->show_cloud_saves = true;
  Run ();
  // Rule 1 alone leaves an entry: rule 2 repeats its folder, rule 3 is for another system and rule
  // 4's folder is missing.
  ASSERT_EQ (record->details.cloud_saves.size (), 1u);
  EXPECT_EQ (record->details.cloud_saves [0].folder, saves.path ());
  // ImGui shows the text before ### and takes its id from there on, so the rule's index keeps the
  // entry's identity apart from the path shown.
  EXPECT_EQ (record->details.cloud_saves [0].label, OV_WideToUTF8 (saves.path ()) + "###CloudUFS.1");
  EXPECT_EQ (record->steam_save_files [1].exists, 1);
  EXPECT_EQ (record->steam_save_files [3].exists, 0);
  EXPECT_EQ (record->steam_save_files [4].exists, 0);

  // A folder known missing is not looked at again, even once it exists.
  CreateDirectoryW ((saves / L"missing").c_str (), nullptr);
  // Rule 4 still carries exists = 0 from the first run, which is why the new folder does not raise
  // the count to 2.
  Run ();
  EXPECT_EQ (record->details.cloud_saves.size (), 1u);

  record->show_cloud_saves = false;
  Run ();
  EXPECT_TRUE (record->details.cloud_saves.empty ());
}

TEST_F (LibraryStrategy, TheFirstUsableOptionMovesToKeyZeroAndBackOnTheNextRun)
{
  // Key 0 gets an option that cannot start and key 3 one that can. The ids travel with the
  // options, so after the swap id 3 is found at key 0.
  record->launch_configs [0].executable_path = game / L"missing.exe";
  AddOption (3, exe);
  Run ();
  EXPECT_EQ (record->launch_configs [0].id, 3) << "key 0 holds the usable option";
  EXPECT_EQ (record->launch_configs [3].id, 0);
  // Repeated runs must settle on the same arrangement instead of swapping back and forth.
  Run ();
  EXPECT_EQ (record->launch_configs [0].id, 3) << "restored by the options' own ids, then swapped again";
  EXPECT_EQ (record->launch_configs [3].id, 0);
}

TEST_F (LibraryStrategy, A32BitOptionWithoutAStoreArchitectureIsLeftAlone)
{
  // A framework DLL does lie beside the executable, so a type other than 2 means that the option
  // was passed over, not that there was nothing to find.
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (kFrameworkDll.c_str ()), game / L"d3d11.dll"));
  record->steam_common.cpu_arch = 0xffff;
  record->launch_configs [0].cpu = 1;
  Run ();
  EXPECT_EQ (record->launch_configs [0].injection.cpu, 0);
  EXPECT_NE (record->launch_configs [0].injection.type, 2) << "no local DLL was looked for";
}

TEST_F (LibraryStrategy, BranchesListTheNewestBuildFirst)
{
  record->steam_branches ["public"].build_id = 100;
  record->steam_branches ["beta"].build_id   = 200;
  Run ();
  ASSERT_EQ (record->details.branch_list.size (), 2u);
  // The list is ordered by key; with the build id negated, -200 sorts before -100 and the newest
  // build comes first.
  EXPECT_EQ (record->details.branch_list.begin ()->second.build_id, 200u);
}

TEST (LibraryStrategyRules, ProfileNamesAndTheArchitectureCache)
{
  EXPECT_EQ (NARO_Strategy_ProfileName ("Half: Life. 2  "), L"Half Life 2");
  EXPECT_EQ (NARO_Strategy_ProfileName ("\\/:*?\"<>|."), L"");
  // The length is given because a string made from the literal alone would end at the embedded
  // null; the null itself is dropped from the name.
  EXPECT_EQ (NARO_Strategy_ProfileName (std::string ("A\0B", 3)), L"AB");

  // The time is a parameter, so the limits can be tested to the second: seven days are 7 * 24 *
  // 3600 = 604800 seconds, an age of 604799 is still trusted and 604800 is not. A cpu of 0, a time
  // of 0 and a time in the future are refused as well.
  const int64_t now = 1700000000;
  struct row_s { int32_t cpu; uint64_t at; bool trusted; };
  const row_s rows [] = {
    { 2, static_cast<uint64_t> (now - 10),      true  },
    { 0, static_cast<uint64_t> (now - 10),      false },
    { 2, 0,                                     false },
    { 2, static_cast<uint64_t> (now + 1),       false },  // in the future
    { 2, static_cast<uint64_t> (now - 604800),  false },  // exactly seven days old
    { 1, static_cast<uint64_t> (now - 604799),  true  },
  };
  for (const row_s& r : rows)
    EXPECT_EQ (NARO_Strategy_IsCpuTrusted (r.cpu, r.at, now), r.trusted) << r.cpu << " at " << r.at;
  // Negated as a 32-bit unsigned number, 0xFFFFFFFF would wrap round to 1 and sort among the
  // oldest builds.
  EXPECT_EQ (NARO_Strategy_BranchKey (0xFFFFFFFFu), -4294967295LL) << "widened before the negation";
}

TEST (LibraryStrategyRules, CloudSavesListWindowsAndAllPlatformRulesOnce)
{
  ovtest::TempDir a (L"cloud-a");
  ovtest::TempDir b (L"cloud-b");
  ovtest::TempDir w (L"cloud-w");
  // Each rule has its own state, written back through the pointer: -1 is not yet looked at, 0 is
  // known to be missing.
  int32_t e1 = -1, e2 = -1, e3 = -1, e4 = 0, e5 = -1, e6 = -1, e7 = -1;
  const std::wstring longPath = L"C:\\" + std::wstring (2000, L'x');
  std::vector<naro_cloud_save_view_s> folders {
    { 1, 0,      a.path (),                   &e1 },
    { 2, 0,      a.path (),                   &e2 },  // the same folder again
    { 3, 2,      b.path (),                   &e3 },  // Linux only: another system's folder
    { 4, 0xffff & ~1, a.path () + L"\\x",     &e4 },  // known missing
    { 5, 1,      w.path (),                   &e5 },  // Windows
    { 6, 0xffff, b.path (),                   &e6 },  // all platforms
    { 7, 1,      longPath,                    &e7 },  // resolves to 2000 characters: missing
  };
  const auto saves = NARO_Strategy_CloudSaves (folders);
  // Rules 1, 5 and 6 remain. Rule 3 names b's folder first but is turned away for its platform,
  // and that must not keep rule 6 from listing the same folder.
  ASSERT_EQ (saves.size (), 3u);
  EXPECT_EQ (saves [0].label, OV_WideToUTF8 (a.path ()) + "###CloudUFS.1");
  EXPECT_EQ (saves [1].label, OV_WideToUTF8 (w.path ()) + "###CloudUFS.5");
  EXPECT_EQ (saves [2].label, OV_WideToUTF8 (b.path ()) + "###CloudUFS.6");
  EXPECT_EQ (e3, 0);
  EXPECT_EQ (e7, 0);
}
