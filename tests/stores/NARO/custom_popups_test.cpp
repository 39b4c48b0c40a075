// The Add Game popup's fields: loading executables, shortcuts and batch files, the rules
// that offer "Add Game", and fields that survive a close.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/ui_harness.h>
#include <stores/NARO/custom_library.h>
#include <stores/NARO/custom_popups.h>
#include <tabs/library/library_list.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_shortcut.h>
#include <utility/ov_utility/ov_text.h>

#include <windows.h>
#include <objbase.h>

#include <string>

#include "harness/launcher/games_test_support.h"

namespace
{
  std::wstring FixtureExe (void)
  {
    return ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_ver_orvane.exe");
  }

  void WriteText (const std::wstring& path, const std::string& text)
  {
    ASSERT_TRUE (ovtest::WriteFileText (path, text));
  }
}

TEST (AddGamePopup, LoadPath)
{
  CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);  // the shortcut calls need COM; a second call is harmless
  ovtest::TempDir dir (L"addgame");
  naro_add_game_fields_s& f = NARO_UI_AddGameFields ();
  f.clear ();

  // An executable: its folder, and the product name of its version resource.
  EXPECT_FALSE (NARO_UI_AddGamePopup_LoadPath (FixtureExe ()));
  EXPECT_EQ (f.path, OV_WideToUTF8 (FixtureExe ()));
  EXPECT_EQ (f.name, "Orvane Something");
  EXPECT_FALSE (f.working_dir.empty ());

  // A shortcut: its target, working folder, arguments and name.
  const std::wstring link = dir / L"Linked Game.lnk";
  ASSERT_TRUE (NARO_Util_CreateShortcut (link.c_str (), FixtureExe ().c_str (), L"-fullscreen -w 1920", dir.path (), L"", L""));
  f.clear ();
  EXPECT_FALSE (NARO_UI_AddGamePopup_LoadPath (link));
  EXPECT_EQ (f.path, OV_WideToUTF8 (FixtureExe ()));
  EXPECT_EQ (f.working_dir, OV_WideToUTF8 (dir.path ()));
  EXPECT_EQ (f.options, "-fullscreen -w 1920");
  EXPECT_FALSE (f.name.empty ());

  // A new executable keeps the shortcut's launch options.
  EXPECT_FALSE (NARO_UI_AddGamePopup_LoadPath (FixtureExe ()));
  EXPECT_EQ (f.options, "-fullscreen -w 1920");

  // A batch file: path and folder, no name; "Add Game" stays off until one is typed.
  const std::wstring bat = dir / L"start.bat";
  WriteText (bat, "@echo off\r\n");
  f.clear ();
  EXPECT_FALSE (NARO_UI_AddGamePopup_LoadPath (bat));
  EXPECT_EQ (f.path, OV_WideToUTF8 (bat));
  EXPECT_EQ (f.working_dir, OV_WideToUTF8 (dir.path ()));
  EXPECT_TRUE (f.name.empty ());
  EXPECT_FALSE (f.addable ());

  // A file of another kind is refused: path and folder emptied, the rest kept.
  const std::wstring text = dir / L"readme.txt";
  WriteText (text, "x");
  f.name = "Typed";
  EXPECT_TRUE (NARO_UI_AddGamePopup_LoadPath (text));
  EXPECT_TRUE (f.path.empty ());
  EXPECT_TRUE (f.working_dir.empty ());
  EXPECT_EQ (f.name, "Typed");
  f.clear ();
}

TEST (AddGamePopup, AddableRules)
{
  struct Case { const char* why; const char* name; const char* path; const char* dir; bool addable; };
  const Case cases [] = {
    { "all filled",              "Game",  "C:\\g.exe", "C:\\",  true  },
    { "no name",                 "",      "C:\\g.exe", "C:\\",  false },
    { "a name of spaces",        "   ",   "C:\\g.exe", "C:\\",  false },
    { "a name led by a space",   " Game", "C:\\g.exe", "C:\\",  false },
    { "a name led by a tab",     "\tG",   "C:\\g.exe", "C:\\",  false },
    { "no path",                 "Game",  "",          "C:\\",  false },
    { "a path led by a space",   "Game",  " C:\\g",    "C:\\",  false },
    { "no working directory",    "Game",  "C:\\g.exe", "",      false },
    { "a trailing space is fine","Game ", "C:\\g.exe", "C:\\",  true  },
  };
  for (const Case& c : cases)
  {
    naro_add_game_fields_s f;
    f.name = c.name; f.path = c.path; f.working_dir = c.dir;
    EXPECT_EQ (f.addable (), c.addable) << c.why;
  }
}

TEST (AddGamePopup, FieldsSurviveACloseAndLongTextsStayWhole)
{
  ovtest::UiHarness ui;
  naro_add_game_fields_s& f = NARO_UI_AddGameFields ();
  f.clear ();

  // 120 CJK characters: 360 UTF-8 bytes, more than a fixed 260-byte field holds.
  std::wstring cjk = L"C:\\";
  for (int i = 0; i < 120; ++i)
    cjk += static_cast<wchar_t> (0x6E38 + (i % 16));
  cjk += L"\\game.exe";
  f.path        = OV_WideToUTF8 (cjk);
  f.working_dir = "C:\\";
  f.name        = std::string (400, 'n');
  f.options     = std::string (1500, 'o');

  NARO_AddGameRequest = 1;
  for (int frame = 0; frame < 4; ++frame)
    ui.Frame ([] { NARO_UI_AddGamePopup (); });
  EXPECT_EQ (NARO_AddGameRequest, 2) << "past its first frame";
  EXPECT_EQ (f.path, OV_WideToUTF8 (cjk));
  EXPECT_EQ (f.name.size (), 400u);
  EXPECT_EQ (f.options.size (), 1500u);

  // Escape closes it (the shell clears the request); the text is there on reopening.
  NARO_AddGameRequest = 0;
  ui.Frame ([] { EXPECT_FALSE (NARO_UI_AddGamePopup ()); });
  NARO_AddGameRequest = 1;
  ui.Frame ([] { NARO_UI_AddGamePopup (); });
  EXPECT_EQ (f.path, OV_WideToUTF8 (cjk));

  // A dropped file goes through the pending path and is used once.
  NARO_AddGamePendingPath = L"C:\\nowhere\\missing.txt";
  ui.Frame ([] { NARO_UI_AddGamePopup (); });
  EXPECT_TRUE (NARO_AddGamePendingPath.empty ());
  EXPECT_TRUE (f.incompatible_type);
  EXPECT_TRUE (f.path.empty ());
  NARO_AddGameRequest = 0;
  f.clear ();
}

namespace
{
  void DrawAddGame (void) { NARO_UI_AddGamePopup (); }

  // Where the popup's button with this id is, found by hovering over the popup; false
  // when no such button is drawn.  disabled: whether the hovered button is disabled.
  bool FindAddGameButton (ovtest::UiHarness& ui, const char* id, ImVec2* at, bool* disabled)
  {
    ImGuiWindow* w = ImGui::FindWindowByName ("###AddGamePopup");
    if (w == nullptr)
      return false;
    const ImGuiID want = ImHashStr (id, 0, ImHashStr ("AddGameTreePush", 0, w->ID));
    const ImRect  area = w->Rect ();
    if (! ui.Seek (area.Min, area.Max, 5.0f, DrawAddGame, [&] { return GImGui->HoveredId == want; }, at))
      return false;
    *disabled = GImGui->HoveredIdIsDisabled;
    return true;
  }

  std::wstring StoredName (uint32_t id)
  {
    wchar_t name [64] = { };
    DWORD   size      = sizeof (name);
    const std::wstring key = std::wstring (NARO_CUSTOM_GAMES_KEY) + std::to_wstring (id);
    HKEY handle = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, key.c_str (), 0, KEY_READ | KEY_WOW64_64KEY, &handle) != ERROR_SUCCESS)
      return std::wstring ();
    const LSTATUS status = RegGetValueW (handle, nullptr, L"Name", RRF_RT_REG_SZ, nullptr, name, &size);
    RegCloseKey (handle);
    return status == ERROR_SUCCESS ? std::wstring (name) : std::wstring ();
  }
}

TEST (AddGamePopup, ButtonsAddOnlyCompleteGamesAndCancelEmptiesTheFields)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  ovtest::UiHarness       ui;
  naro_add_game_fields_s& f = NARO_UI_AddGameFields ();
  NARO_RegistrySettings&  s = NARO_RegistrySettings::GetInstance ();
  const int savedSelected = s.iLastSelected, savedPlatform = s.iLastSelectedPlatform;
  f.clear ();
  NARO_RepopulateLibrary = false;

  NARO_AddGameRequest = 1;
  for (int frame = 0; frame < 3; ++frame)
    ui.Frame (DrawAddGame);

  ImVec2 add, cancel;
  bool   disabled = false;
  ASSERT_TRUE (FindAddGameButton (ui, "###AddGameButton", &add, &disabled));
  EXPECT_TRUE (disabled) << "empty fields";
  ASSERT_TRUE (FindAddGameButton (ui, "###AddGameCancel", &cancel, &disabled));
  EXPECT_FALSE (disabled);
  EXPECT_LT (add.x, cancel.x) << "Add Game left of Cancel";

  // Incomplete or badly typed fields: the click does nothing.
  struct case_s { const char* name; const char* path; const char* dir; };
  const case_s refused [] = {
    { "",            "C:\\Games\\g.exe", "C:\\Games" },
    { " Button Game", "C:\\Games\\g.exe", "C:\\Games" },
    { "Button Game", "",                 "C:\\Games" },
  };
  for (const case_s& c : refused)
  {
    f.name = c.name; f.path = c.path; f.working_dir = c.dir;
    ui.Click (add, DrawAddGame);
    EXPECT_EQ (NARO_AddGameRequest, 2) << "still open for \"" << c.name << "\"";
    EXPECT_FALSE (NARO_RepopulateLibrary);
    EXPECT_EQ (f.path, c.path) << "nothing cleared";
  }

  // A complete game is stored, selected and the library refreshed.
  f.name = "Button Game"; f.path = "C:\\Games\\g.exe"; f.working_dir = "C:\\Games"; f.options = "-windowed";
  ui.Click (add, DrawAddGame);
  EXPECT_EQ (NARO_AddGameRequest, 0);
  EXPECT_TRUE (NARO_RepopulateLibrary);
  EXPECT_GT (s.iLastSelected, 0);
  EXPECT_EQ (s.iLastSelectedPlatform, 3);
  EXPECT_EQ (StoredName (static_cast<uint32_t> (s.iLastSelected)), L"Button Game");
  EXPECT_TRUE (f.path.empty () && f.name.empty () && f.options.empty ()) << "the next popup starts empty";

  // Cancel closes it and empties what was typed.
  NARO_AddGameRequest = 1;
  for (int frame = 0; frame < 3; ++frame)
    ui.Frame (DrawAddGame);
  f.name = "Typed"; f.path = "C:\\Games\\t.exe"; f.working_dir = "C:\\Games";
  ui.Click (cancel, DrawAddGame);
  EXPECT_EQ (NARO_AddGameRequest, 0);
  EXPECT_TRUE (f.name.empty () && f.path.empty () && f.working_dir.empty ());

  NARO_RepopulateLibrary = false;
  s.iLastSelected         = savedSelected;
  s.iLastSelectedPlatform = savedPlatform;
  s.regKVLastSelected.putValue (s.iLastSelected);
  s.regKVLastSelectedPlatform.putValue (s.iLastSelectedPlatform);
}
