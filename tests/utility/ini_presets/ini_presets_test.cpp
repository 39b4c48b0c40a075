// Preset files: which files are listed, which built-in names are missing, the fixed
// compatibility text, the models requests give, and the lists' upkeep over the Global folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>

#include <harness/harness.h>
#include <utility/ini_presets/naro_ini_presets.h>
#include <utility/ini_reader/naro_ini_parser.h>
#include <utility/ini_reader/naro_ini_reader.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // Tests compare through this helper when only the set of names matters, and they check the paths
  // on their own. The sort is by byte value, so upper-case names come before lower-case ones in an
  // expected list.
  std::vector<std::string> Names (const std::vector<NARO_IniPreset>& list)
  {
    std::vector<std::string> names;
    for (const NARO_IniPreset& p : list)
      names.push_back (p.name);
    std::sort (names.begin (), names.end ());  // the system's order is not fixed
    return names;
  }

  // The data folder of this program, set before the first test: the preset folders are
  // formed once, on first use.
  class DataFolderEnvironment : public testing::Environment
  {
  public:
    // gtest calls this once when the run starts, before any test body. The two-argument wcscpy_s
    // takes the size of dataFolder from its array type, so the field must stay an array and not
    // become a pointer.
    void SetUp (void) override
    {
      m_dir = std::make_unique<ovtest::TempDir> (L"presets_data");
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_dir->path ().c_str ());
    }
    // Ends the folder's life while the program is still running normally, instead of leaving it to
    // static destruction. The path cache keeps the old path text afterwards, so nothing may form a
    // preset path after this point.
    void TearDown (void) override { m_dir.reset (); }
    static std::unique_ptr<ovtest::TempDir> m_dir;
  };
  std::unique_ptr<ovtest::TempDir> DataFolderEnvironment::m_dir;
  // The initializer exists for its side effect: it registers the environment during static
  // initialization, ahead of the test run. gtest owns the object from then on, so it must not be
  // deleted here.
  testing::Environment* const kDataFolder = testing::AddGlobalTestEnvironment (new DataFolderEnvironment);

  // Valid only inside a test body, because m_dir is null before SetUp and after TearDown.
  const std::wstring& DataFolder (void) { return DataFolderEnvironment::m_dir->path (); }
}

TEST (IniPresets, ListingLeavesOutEmptyFilesAndBareMarks)
{
  ovtest::TempDir dir { L"listing" };
  // The two UTF-32 marks need the explicit length of 4. Built from a plain literal, the first
  // would stop at its NUL and repeat the two-byte UTF-16 mark, and the second would be empty like
  // the first row. "abc" has the same length as the UTF-8 mark, so its presence in the result
  // shows that the bytes decide and not the size.
  const struct { const wchar_t* name; std::string bytes; } files [] = {
    { L"empty.ini",  "" },
    { L"utf16.ini",  "\xFF\xFE" },
    { L"utf16be.ini", "\xFE\xFF" },
    { L"utf8.ini",   "\xEF\xBB\xBF" },
    { L"utf32.ini",  std::string ("\xFF\xFE\0\0", 4) },
    { L"utf32be.ini", std::string ("\0\0\xFE\xFF", 4) },
    { L"abc.ini",    "abc" },
    { L"full.ini",   "[A]\r\nb=1\r\n" },
    { L"other.txt",  "[A]\r\nb=1\r\n" },
  };
  for (const auto& f : files)
    ASSERT_TRUE (ovtest::WriteFileText (dir / f.name, f.bytes));
  // A folder whose name matches the pattern. The expected list has no entry for it, so a matching
  // name alone is not enough.
  CreateDirectoryW ((dir / L"folder.ini").c_str (), nullptr);

  const std::vector<NARO_IniPreset> list = NARO_IniPresets_Enumerate (dir.path () + L"\\", L"*.ini");
  EXPECT_EQ (Names (list), (std::vector<std::string> { "abc.ini", "full.ini" }));
  // Each path is the searched folder followed directly by the name, which is why the folder is
  // passed with its trailing backslash. Names are UTF-8 while paths are wide, hence the
  // conversion.
  for (const NARO_IniPreset& p : list)
    EXPECT_EQ (p.path, dir.path () + L"\\" + OV_UTF8ToWide (p.name));
  EXPECT_TRUE (NARO_IniPresets_Enumerate (dir.path () + L"\\missing\\", L"*.ini").empty ());
}

TEST (IniPresets, MissingBuiltInNamesIgnoreCaseAndKeepTableOrder)
{
  const std::vector<NARO_IniPreset>& all = NARO_IniPresets_BuiltInNames ();
  ASSERT_EQ (all.size (), 8u);
  EXPECT_EQ (all.front ().name, "default_Orvane.ini");
  EXPECT_EQ (all.back ().name, "default_ddraw.ini");

  // Two of the eight names are present, in other letter case and in another order than the table,
  // which leaves 6 missing. The result is compared without the sorting helper, because its order
  // is part of what is tested.
  const std::vector<NARO_IniPreset> present = { { "DEFAULT_DXGI.INI", L"x" }, { "default_d3d9.ini", L"y" } };
  std::vector<std::string> missing;
  for (const NARO_IniPreset& p : NARO_IniPresets_MissingNames (present))
    missing.push_back (p.name);
  EXPECT_EQ (missing, (std::vector<std::string> { "default_Orvane.ini", "default_OpenGL32.ini", "default_dinput8.ini",
                                                  "default_d3d11.ini", "default_d3d8.ini", "default_ddraw.ini" }));
}

TEST (IniPresets, CompatibilityTextIsItsTwentyOneKeys)
{
  const std::string text = OV_WideToUTF8 (NARO_IniEditor_CompatibilityConfig);
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // search the rest of the text.
  EXPECT_EQ (text.rfind ("[Orvane.System]\n", 0), 0u);
  EXPECT_TRUE (text.ends_with ("\nCache=false"));
  EXPECT_EQ (text.find ('\r'), std::string::npos);
  EXPECT_EQ (text.find (' '), std::string::npos);
  EXPECT_EQ (std::count (text.begin (), text.end (), '['), 8);
  EXPECT_EQ (std::count (text.begin (), text.end (), '='), 21);
  EXPECT_NE (text.find ("\n\n[Input.Gamepad]\n"), std::string::npos);
  EXPECT_NE (text.find ("EnableHID=false\nEnableNativePS4=false\nEnableRawInput=true\n"), std::string::npos);

  // Applied and written, the file holds exactly those keys.
  ini_model_t model;
  ASSERT_TRUE (NARO_UI_IniEditor_BuildPreset ({ PresetApplyCompatibility, L"" }, IniFile_Config, model));
  const std::string written = NARO_IniReader_FormatIni (model);
  // The model can also carry catalog settings that the text does not set. Those are marked unused
  // and are not written, so only the others are counted.
  size_t count = 0;
  for (const ini_setting_s& s : model)
    count += s.unused ? 0 : 1;
  EXPECT_EQ (count, 21u);
  // The written bytes are UTF-16 behind a two-byte mark. Skipping 2 bytes and halving the rest
  // gives the character count: 12 bytes in all would be 5 characters.
  std::wstring wide (reinterpret_cast<const wchar_t*> (written.data () + 2), (written.size () - 2) / 2);
  std::string back = OV_WideToUTF8 (wide);
  back.erase (std::remove (back.begin (), back.end (), '\r'), back.end ());
  // The constant ends right after its last value, while the writer ends the last line too, so
  // exactly one line feed is added for the comparison.
  EXPECT_EQ (back, text + "\n");
}

TEST (IniPresets, RequestsGiveModelsOrLeaveTheOutputAlone)
{
  ini_model_t model;
  ASSERT_TRUE (NARO_UI_IniEditor_BuildPreset ({ PresetReset, L"" }, IniFile_Config, model));
  EXPECT_FALSE (model.empty ());
  // The model is not empty, yet the output is the mark alone, since unused settings are left out
  // of the file.
  EXPECT_EQ (NARO_IniReader_FormatIni (model), "\xFF\xFE") << "Reset writes no key";

  ovtest::TempDir dir { L"requests" };
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"good.ini", "[Render.D3D11]\nFoo=1\n"));
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"bad.ini", "[Render.D3D11\nFoo=1\n"));
  ASSERT_TRUE (NARO_UI_IniEditor_BuildPreset ({ PresetApplyFile, dir / L"good.ini" }, IniFile_Config, model));
  // Kept as the reference for the failing requests below: they get the same model object, and its
  // size must not move.
  const size_t goodSize = model.size ();
  EXPECT_EQ (model.front ().key, "Foo");

  // Emptied first so that a message found after the next call can only come from that call. The
  // list is program-wide, so it is emptied again afterwards for the tests that follow.
  NARO_ImGui_InfoMessages.clear ();
  EXPECT_FALSE (NARO_UI_IniEditor_BuildPreset ({ PresetApplyFile, dir / L"bad.ini" }, IniFile_Config, model));
  EXPECT_EQ (model.size (), goodSize) << "a preset that fails to parse changes nothing";
  EXPECT_FALSE (NARO_ImGui_InfoMessages.empty ()) << "the reader's popup";
  NARO_ImGui_InfoMessages.clear ();

  // The path names a file that parses, so the refusal comes from the kind alone. The casts give
  // the list a single element type, which the range-for needs to deduce it.
  for (int32_t kind : { int32_t (PresetNone), int32_t (PresetEditFile), int32_t (PresetNewCustom), int32_t (42) })
    EXPECT_FALSE (NARO_UI_IniEditor_BuildPreset ({ kind, dir / L"good.ini" }, IniFile_Config, model)) << kind;
  EXPECT_EQ (model.size (), goodSize);
}

TEST (IniPresets, UpkeepListsBothFoldersAndCreatedBuiltInsStayMissing)
{
  const std::wstring& data = DataFolder ();
  const std::wstring global = data + L"\\Global\\";
  EXPECT_EQ (NARO_IniPresets_GetGlobalFolder (), global);
  EXPECT_EQ (NARO_IniPresets_GetCustomFolder (), global + L"Custom\\");

  // No folders yet: empty lists, every built-in name missing.
  NARO_IniPresets_Upkeep ();
  EXPECT_TRUE (NARO_IniPresets_Custom.empty ());
  EXPECT_TRUE (NARO_IniPresets_BuiltIn.empty ());
  EXPECT_EQ (NARO_IniPresets_Missing.size (), 8u);

  // A missing built-in made from the menu holds only the mark and stays missing.
  const std::wstring dxgi = global + L"default_dxgi.ini";
  NARO_IniPresets_WriteFile (dxgi);
  EXPECT_EQ (ovtest::ReadFileText (dxgi), "\xEF\xBB\xBF");
  ASSERT_TRUE (ovtest::WriteFileText (global + L"DEFAULT_D3D9.INI", "[A]\r\nb=1\r\n"));
  // Set before the upkeep that has to notice the two files just written. The custom list has a
  // flag of its own, set further down.
  NARO_IniPresets_RescanBuiltIn = true;
  NARO_IniPresets_Upkeep ();
  EXPECT_EQ (Names (NARO_IniPresets_BuiltIn), (std::vector<std::string> { "DEFAULT_D3D9.INI" }));
  // Of the two new files only DEFAULT_D3D9.INI counts as present, despite its letter case, so 8 -
  // 1 = 7 names are missing.
  EXPECT_EQ (NARO_IniPresets_Missing.size (), 7u);
  EXPECT_TRUE (std::any_of (NARO_IniPresets_Missing.begin (), NARO_IniPresets_Missing.end (),
                            [] (const NARO_IniPreset& p) { return p.name == "default_dxgi.ini"; }));

  // An existing file is never overwritten.
  ASSERT_TRUE (ovtest::WriteFileText (dxgi, "[A]\r\nb=2\r\n"));
  // The file now holds text that differs from the bare mark, so a second write that replaced it
  // would show in the next comparison.
  NARO_IniPresets_WriteFile (dxgi);
  EXPECT_EQ (ovtest::ReadFileText (dxgi), "[A]\r\nb=2\r\n");

  // A custom preset written with the flag set is listed on the next upkeep.
  NARO_IniPresets_CreateFolder (NARO_IniPresets_GetCustomFolder ());
  ASSERT_TRUE (ovtest::WriteFileText (NARO_IniPresets_GetCustomFolder () + L"mine.ini", "[A]\r\nb=1\r\n"));
  NARO_IniPresets_RescanCustom = true;
  NARO_IniPresets_Upkeep ();
  EXPECT_EQ (Names (NARO_IniPresets_Custom), (std::vector<std::string> { "mine.ini" }));
}
