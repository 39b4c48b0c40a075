// The custom game's executable section: Load from the record, file choices (executable,
// batch file, shortcut, rejected files), validation, the dirty test, Apply through the
// custom-games registry store (a scratch HKCU) with the icon replaced, and a registry
// failure that keeps the edits; drawn in the whole window through the UI driver.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/ui_driver.h>
#include <stores/NARO/custom_library.h>
#include <stores/NARO/custom_properties.h>
#include <tabs/library/library_props_detection.h>
#include <tabs/library/library_props_launch.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_state.h>
#include <utility/naro_imgui/naro_imgui_config.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/games_test_support.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
  // What the fake resolver answers per chosen file.
  std::map<std::wstring, launch_target_s> s_targets;
  std::vector<std::pair<std::wstring, std::wstring>> s_icons;   // (source, target)
  bool s_iconFileSeenBeforeExtract = false;

  launch_target_s Target (const std::wstring& path, const std::wstring& dir, const std::wstring& args, bool shortcut)
  {
    launch_target_s t;
    t.valid = true; t.fromShortcut = shortcut; t.path = path; t.workingDirectory = dir; t.arguments = args;
    return t;
  }

  class CustomSection : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ASSERT_TRUE (hkcu.ok ());
      s_targets.clear ();
      s_icons.clear ();
      naro_custom_props_ops_s ops;
      ops.resolve = [] (const std::wstring& p) {
        const auto it = s_targets.find (p);
        return it != s_targets.end () ? it->second : launch_target_s ();
      };
      ops.extract_icon = [] (const std::wstring& source, const std::wstring& target) {
        s_iconFileSeenBeforeExtract = ovtest::FileExists (target);
        s_icons.emplace_back (source, target);
        return true;
      };
      NARO_CustomProps_SetOps (ops);
      wcscpy_s (savedData, NARO_PathCache::GetInstance ().dataFolder);
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, data.path ().c_str ());
    }
    void TearDown (void) override
    {
      NARO_CustomProps_SetOps (naro_custom_props_ops_s ());
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, savedData);
    }

    // A custom game stored in the scratch registry and read back as the scanner lists it.
    std::shared_ptr<app_record_s> Stored (const std::wstring& exe, const std::wstring& args, const std::wstring& dir)
    {
      const uint32_t id = NARO_AddCustomAppID (L"Game", exe, args, dir);
      app_list_t list;
      NARO_GetCustomAppIDs (list);
      for (auto& e : list)
        if (e.second->id == id)
          return e.second;
      return nullptr;
    }

    gamestest::ScratchHKCU hkcu;
    ovtest::TempDir        data { L"custom-props" };
    wchar_t                savedData [NARO_PATH_CHARS] = { };
  };

  std::wstring Text (uint32_t id, const wchar_t* value)
  {
    std::wstring out (4096, L'\0');
    DWORD bytes = static_cast<DWORD> (out.size () * sizeof (wchar_t));
    if (RegGetValueW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + std::to_wstring (id)).c_str (), value,
                      RRF_RT_REG_SZ, nullptr, out.data (), &bytes) != ERROR_SUCCESS)
      return L"<missing>";
    out.resize (bytes / sizeof (wchar_t) - 1);
    return out;
  }
}

TEST_F (CustomSection, WithoutALaunchOptionTheFieldsAreEmptyAndInvalid)
{
  app_record_custom_s r (5);
  PropertiesSection_CustomExecutable s;
  s.Load (r);
  EXPECT_TRUE (s.executable.empty ());
  EXPECT_TRUE (s.working_directory.empty ());
  EXPECT_TRUE (s.launch_options.empty ());
  EXPECT_FALSE (s.IsDirty ());
  property_issue_list_t issues;
  s.Validate (r, issues);
  ASSERT_EQ (issues.size (), 1u);
  EXPECT_EQ (issues [0].kind, 1);
  EXPECT_EQ (issues [0].text, "Select the executable and the working directory of the game.");
}

TEST_F (CustomSection, ValidateRefusesEmptyAndBlankPaths)
{
  struct case_s { const wchar_t* exe; const wchar_t* dir; bool error; };
  const case_s cases [] = {
    { L"C:\\G\\g.exe",  L"C:\\G",  false },
    { L"",              L"C:\\G",  true  },
    { L"C:\\G\\g.exe",  L"",       true  },
    { L"C:\\G\\g.exe",  L" C:\\G", true  },   // a leading space, even when the folder exists
    { L"\tC:\\g.exe",   L"C:\\G",  true  },
    { L"C:\\G\\g.exe ", L"C:\\G ", false },   // only a leading one counts
  };
  for (const case_s& c : cases)
  {
    app_record_custom_s r (6);
    PropertiesSection_CustomExecutable s;
    s.executable = c.exe;
    s.working_directory = c.dir;
    property_issue_list_t issues;
    s.Validate (r, issues);
    EXPECT_EQ (! issues.empty (), c.error) << OV_WideToUTF8 (c.exe) << " | " << OV_WideToUTF8 (c.dir);
  }
}

TEST_F (CustomSection, FileChoicesFollowTheLaunchTarget)
{
  s_targets [L"C:\\G\\run.bat"]   = Target (L"C:\\G\\run.bat", L"C:\\G", L"", false);
  s_targets [L"C:\\L\\game.lnk"]  = Target (L"D:\\Real\\game.exe", L"D:\\Real\\work", L"-fullscreen", true);
  s_targets [L"C:\\L\\bare.lnk"]  = Target (L"D:\\Bare\\bare.exe", L"", L"", true);
  s_targets [L"C:\\L\\chain.lnk"] = Target (L"C:\\L\\other.lnk", L"C:\\L", L"", true);
  struct case_s { const char* why; std::wstring chosen; bool ok; std::wstring exe, dir; std::string args; };
  const case_s cases [] = {
    { "a batch file keeps the launch options", L"C:\\G\\run.bat",   true,  L"C:\\G\\run.bat",     L"C:\\G",          "-old" },
    { "a shortcut replaces all three",         L"C:\\L\\game.lnk",  true,  L"D:\\Real\\game.exe", L"D:\\Real\\work", "-fullscreen" },
    { "a shortcut without a folder: the target's", L"C:\\L\\bare.lnk", true, L"D:\\Bare\\bare.exe", L"D:\\Bare",    "" },
    { "a missing target is refused",           L"C:\\L\\gone.lnk",  false, L"C:\\Old\\old.exe",   L"C:\\Old",        "-old" },
    { "a shortcut to a shortcut is refused",   L"C:\\L\\chain.lnk", false, L"C:\\Old\\old.exe",   L"C:\\Old",        "-old" },
  };
  for (const case_s& c : cases)
  {
    PropertiesSection_CustomExecutable s;
    s.executable = L"C:\\Old\\old.exe"; s.working_directory = L"C:\\Old"; s.launch_options = "-old";
    EXPECT_EQ (s.ChooseExecutable (c.chosen), c.ok) << c.why;
    EXPECT_EQ (s.executable, c.exe) << c.why;
    EXPECT_EQ (s.working_directory, c.dir) << c.why;
    EXPECT_EQ (s.launch_options, c.args) << c.why;
    EXPECT_EQ (s.error_text.empty (), c.ok) << c.why;
    if (! c.ok)
    {
      EXPECT_EQ (s.error_text, "Incompatible type! Please select another file.") << c.why;
    }
  }
}

TEST_F (CustomSection, TypingAndDeletingLeavesItClean)
{
  auto r = Stored (L"C:\\Game\\game.exe", L"-a", L"C:\\Game");
  ASSERT_NE (r, nullptr);
  PropertiesSection_CustomExecutable s;
  s.Load (*r);
  EXPECT_EQ (s.executable, L"C:\\Game\\game.exe");
  EXPECT_EQ (s.working_directory, L"C:\\Game");
  EXPECT_EQ (s.launch_options, "-a");
  s.launch_options += " -b";
  EXPECT_TRUE (s.IsDirty ());
  s.launch_options.resize (2);
  EXPECT_FALSE (s.IsDirty ());
  s.executable = L"c:\\game\\game.exe";
  EXPECT_TRUE (s.IsDirty ()) << "the comparison is exact";
}

// Apply stores through the registry and replaces the icon; a 3000-byte argument text with
// multi-byte letters reaches the registry whole.
TEST_F (CustomSection, ApplyStoresAndReplacesTheIcon)
{
  auto r = Stored (L"C:\\Game\\game.exe", L"", L"C:\\Game");
  ASSERT_NE (r, nullptr);
  const std::wstring icon = NARO_Custom_IconFile (r->id);
  CreateDirectoryW ((data.path () + L"\\Assets").c_str (), nullptr);
  CreateDirectoryW ((data.path () + L"\\Assets\\Custom").c_str (), nullptr);
  CreateDirectoryW (NARO_Custom_AssetsFolder (r->id).c_str (), nullptr);
  ASSERT_TRUE (ovtest::WriteFileText (icon, "old icon"));

  PropertiesSection_CustomExecutable s;
  s.Load (*r);
  std::string args;
  while (args.size () < 3000)
    args += "\xc3\xa9\xe6\x97\xa5 ";   // "é日 "
  s.executable        = L"D:\\New\\new.exe";
  s.working_directory = L"D:\\New\\work";
  s.launch_options    = args;
  EXPECT_EQ (s.Apply (*r), PropsApply_Changed | PropsApply_Repopulate | PropsApply_ReloadIcon);
  EXPECT_EQ (Text (r->id, L"Exe"), L"D:\\New\\new.exe");
  EXPECT_EQ (Text (r->id, L"WorkingDir"), L"D:\\New\\work");
  EXPECT_EQ (OV_WideToUTF8 (Text (r->id, L"LaunchOptions")), args);
  ASSERT_EQ (s_icons.size (), 1u);
  EXPECT_EQ (s_icons [0].first, L"D:\\New\\new.exe");
  EXPECT_EQ (s_icons [0].second, icon);
  EXPECT_FALSE (s_iconFileSeenBeforeExtract) << "the old icon goes first";
  s.Load (*r);
  EXPECT_FALSE (s.IsDirty ());
  EXPECT_EQ (s.launch_options, args);
}

// The registry refuses: Failed with the message, nothing stored, the edits kept.
TEST_F (CustomSection, ARegistryFailureFailsAndKeepsTheEdits)
{
  app_record_custom_s r (4242);   // no such game in the registry
  r.launch_configs [0].executable_path = L"C:\\Old\\old.exe";
  r.launch_configs [0].working_dir     = L"C:\\Old";
  PropertiesSection_CustomExecutable s;
  s.Load (r);
  s.executable = L"D:\\New\\new.exe";
  EXPECT_EQ (s.Apply (r), PropsApply_Failed);
  EXPECT_EQ (s.GetError (), "The game's executable could not be saved.");
  EXPECT_TRUE (s.IsDirty ());
  EXPECT_EQ (s.executable, L"D:\\New\\new.exe");
  EXPECT_EQ (r.launch_configs [0].executable_path, L"C:\\Old\\old.exe");
  EXPECT_TRUE (s_icons.empty ()) << "no icon for what was not stored";
}

// Drawn in the window of a custom game: the section comes first, Browse takes a shortcut
// through the file dialog, and the window's Apply stores it.
TEST_F (CustomSection, DrawnFirstAndAppliedThroughTheWindow)
{
  NARO_ImGui_UIScale = 1.0f;
  auto r = Stored (L"C:\\Game\\game.exe", L"", L"C:\\Game");
  ASSERT_NE (r, nullptr);
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  app_list_t saved;
  saved.swap (c.games);
  c.games.emplace_back ("Game", r);
  NARO_Lib_GetSelection ().key    = NARO_App_GetKey (*r);
  NARO_Lib_GetSelection ().record = r.get ();
  naro_props_launch_ops_s lops;
  lops.get_user_configs    = [] (const app_record_s&, std::vector<user_config_s>& out) { out.clear (); return true; };
  lops.framework_available = [] { return true; };
  lops.pattern_blacklisted = [] (const std::wstring&) { return false; };
  lops.user_blacklisted    = [] (const std::string&) { return false; };
  lops.has_anticheat       = [] (const app_record_s::launch_config_s&) { return false; };
  NARO_PropsLaunch_SetOps (lops);
  naro_props_detection_ops_s dops;
  dops.request = [] (const std::wstring&) { return NARO_FileDetection::EmptyResult (); };
  NARO_PropsDetection_SetOps (dops);
  static int writes = 0;
  writes = 0;
  naro_props_ops_s ops;
  ops.update_metadata = [] (const app_record_s*) { ++writes; return true; };
  ops.browse = [] (PWSTR* out, HWND, std::vector<COMDLG_FILTERSPEC>, FILEOPENDIALOGOPTIONS, REFKNOWNFOLDERID, const std::wstring&) {
    const wchar_t chosen [] = L"C:\\L\\game.lnk";
    *out = static_cast<PWSTR> (CoTaskMemAlloc (sizeof (chosen)));
    memcpy (*out, chosen, sizeof (chosen));
    return S_OK;
  };
  NARO_Props_SetOps (ops);
  s_targets [L"C:\\L\\game.lnk"] = Target (L"D:\\Real\\game.exe", L"D:\\Real", L"-x", true);

  {
    ovtest::UiDriver d (ImVec2 (1400.0f, 1800.0f));
    NARO_ImGui_Configure (NARO_ImGuiConfig_s ());
    NARO_Properties_Request = NARO_PropsRequest_Open;
    d.SetBody ([] {
      for (const auto& w : NARO_Properties_Windows)
        ImGui::SetWindowSize (("###NARO_Properties-" + std::to_string (w->id)).c_str (), ImVec2 (1030.0f, 1700.0f));
      NARO_Properties_DrawWindows ();
    });
    d.Frame (3);
    const std::optional<ovtest::UiItem_s> exe = d.Item ("###PropsCustomExe"), name = d.Item ("###PropsName");
    ASSERT_TRUE (exe && name);
    EXPECT_LT (exe->rect.Min.y, name->rect.Min.y) << "first in its group";
    ASSERT_TRUE (d.Click ("Browse..."));
    d.Frame (2);
    // Apply pressed as the keyboard presses it.
    ImGuiWindow* w = ImGui::FindWindowByName (("###NARO_Properties-" + std::to_string (NARO_Properties_Windows.front ()->id)).c_str ());
    ASSERT_NE (w, nullptr);
    const ImGuiID apply = w->GetID ("###PropsApply");
    d.SetBody ([apply] { ImGui::ActivateItemByID (apply); NARO_Properties_DrawWindows (); });
    d.Frame ();
    d.SetBody ([] { NARO_Properties_DrawWindows (); });
    d.Frame (2);
    EXPECT_EQ (Text (r->id, L"Exe"), L"D:\\Real\\game.exe");
    EXPECT_EQ (Text (r->id, L"LaunchOptions"), L"-x");
    EXPECT_EQ (writes, 1);
    EXPECT_TRUE (NARO_RepopulateLibrary);
  }
  NARO_Properties_Windows.clear ();
  NARO_Properties_Request = NARO_PropsRequest_None;
  NARO_RepopulateLibrary  = false;
  NARO_Props_SetOps (naro_props_ops_s ());
  NARO_PropsLaunch_SetOps (naro_props_launch_ops_s ());
  NARO_PropsDetection_SetOps (naro_props_detection_ops_s ());
  c.games.swap (saved);
  NARO_Lib_GetSelection ().record = nullptr;
}
