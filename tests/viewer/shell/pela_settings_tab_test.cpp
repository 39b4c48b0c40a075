// The settings tab drawn headless: the screenshot-folder picker and what it stores, and
// the privacy link (its configured host, the hand, the status-bar address, the hover-tip
// timer and the click that opens it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <harness/harness.h>
#include <harness/ui_driver.h>
#include <harness/ui_harness.h>
#include <shell/pela_paths.h>
#include <shell/pela_settings.h>
#include <shell/pela_settings_tab.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  constexpr const wchar_t* kMachineKey = L"SOFTWARE\\Halvern\\Orvane";

  std::wstring StoredString (const wchar_t* name)
  {
    wchar_t text [600] = { };
    DWORD bytes = sizeof (text) - sizeof (wchar_t);
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
      return L"<none>";
    return text;
  }

  void SetWikiHost (const wchar_t* value)
  {
    HKEY key = nullptr;
    if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                         nullptr) != ERROR_SUCCESS)
      return;
    if (value != nullptr)
      RegSetValueExW (key, PELA_WIKI_HOST_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*> (value),
                      static_cast<DWORD> ((wcslen (value) + 1) * sizeof (wchar_t)));
    else
      RegDeleteValueW (key, PELA_WIKI_HOST_VALUE);
    RegCloseKey (key);
    PELA_Settings_ReloadLinkHost ();
  }

  // What the picker was asked and what it answers.
  struct Picker { HWND owner = nullptr; std::wstring initial, answer; int calls = 0; };
  Picker& Pick (void) { static Picker p; return p; }
  std::wstring FakePicker (HWND owner, const std::wstring& initial)
  {
    Picker& p = Pick ();
    p.owner = owner;
    p.initial = initial;
    p.calls++;
    return p.answer;
  }

  std::vector<std::wstring>& Opened (void) { static std::vector<std::wstring> v; return v; }
  BOOL WINAPI RecordShell (SHELLEXECUTEINFOW* sei)
  {
    Opened ().push_back (std::wstring (sei->lpVerb != nullptr ? sei->lpVerb : L"") + L" " + sei->lpFile);
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }

  struct Timer { uint32_t id = 0, ms = 0; int calls = 0; };
  Timer& Armed (void) { static Timer t; return t; }
  void RecordTimer (uint32_t id, uint32_t ms) { Armed () = { id, ms, Armed ().calls + 1 }; }

  class PelaSettingsTabUi : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      PELA_SettingsTab_Reset ();
      PELA_Settings_SetFolderPicker (FakePicker);
      Pick () = Picker { };
      m_folder = PELA_Paths::GetInstance () [PELA_PATH_SCREENSHOTS];
    }
    void TearDown (void) override
    {
      PELA_Settings_SetFolderPicker (nullptr);
      PELA_Paths::GetInstance ().SetScreenshots (m_folder);
      // A folder stored here would be the next run's start-up setting (Wine gives the
      // program the same process id, so the same folder name, run after run).
      RegDeleteKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, L"Screenshots");
      SetWikiHost (nullptr);
    }
    // The tab in a window covering the display, as the content column holds it.
    static void Body (void)
    {
      ImGui::SetNextWindowPos (ImVec2 (0.0f, 0.0f));
      ImGui::SetNextWindowSize (ImGui::GetIO ().DisplaySize);
      ImGui::Begin ("Settings", nullptr, ImGuiWindowFlags_NoDecoration);
      NARO_UI_Tab_DrawSettings ();
      ImGui::End ();
    }
    std::wstring m_folder;
  };
}

TEST_F (PelaSettingsTabUi, PickedScreenshotFolderIsStoredWithItsBackslash)
{
  ovtest::TempDir dir { L"shots" };
  PELA_Paths::GetInstance ().SetScreenshots (L"C:\\before\\");
  ovtest::UiHarness ui;
  ImGuiID folderId = 0;
  const auto body = [&] {
    Body ();
    folderId = ImGui::FindWindowByName ("Settings")->GetID ("###ScreenshotsFolder");
  };
  ImVec2 at;
  ASSERT_TRUE (ui.Seek (ImVec2 (4.0f, 40.0f), ImVec2 (400.0f, 400.0f), 6.0f, body,
                        [&] { return GImGui->HoveredId == folderId && folderId != 0; }, &at));

  // Cancelled, a file, a folder that is gone: nothing changes.
  const std::wstring file = dir / L"shot.png";
  CloseHandle (CreateFileW (file.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  for (const std::wstring& answer : { std::wstring (), file, dir / L"missing" })
  {
    Pick ().answer = answer;
    ui.Click (at, body);
    EXPECT_EQ (PELA_Paths::GetInstance () [PELA_PATH_SCREENSHOTS], L"C:\\before\\");
  }
  EXPECT_EQ (Pick ().calls, 3);
  EXPECT_EQ (Pick ().initial, L"C:\\before\\") << "the picker starts in the current folder";
  EXPECT_EQ (Pick ().owner, NARO_ImGui_hWnd);

  Pick ().answer = dir.path ();  // no trailing backslash
  ui.Click (at, body);
  const std::wstring expected = dir.path () + L"\\";
  EXPECT_EQ (PELA_Paths::GetInstance () [PELA_PATH_SCREENSHOTS], expected);
  EXPECT_EQ (PELA_Paths::GetInstance ().screenshotsUTF8, OV_WideToUTF8 (expected));
  EXPECT_EQ (StoredString (L"Screenshots"), expected);
  EXPECT_NE (PELA_RegistrySettings::GetInstance ().wsScreenshotsFolder, expected)
    << "the setting itself stays as the start-up read it";
}

TEST_F (PelaSettingsTabUi, PrivacyLinkUsesTheConfiguredHost)
{
  struct Case { const wchar_t* configured; const wchar_t* expected; };
  const Case cases [] = {
    { nullptr,                          L"https://wiki.orvane.invalid/Privacy" },
    { L"https://wiki.example.net/",     L"https://wiki.example.net/Privacy" },
    { L"http://127.0.0.1:8123",         L"http://127.0.0.1:8123/Privacy" },
    { L"http://wiki.example.net",       L"https://wiki.orvane.invalid/Privacy" },  // http only for loopback
    { L"https://wiki.example.net/path", L"https://wiki.orvane.invalid/Privacy" },  // an origin, no path
  };
  for (const Case& c : cases)
  {
    SetWikiHost (c.configured);
    EXPECT_EQ (PELA_Settings_PrivacyURL (), c.expected) << (c.configured != nullptr ? OV_WideToUTF8 (c.configured) : "none");
  }
}

TEST_F (PelaSettingsTabUi, PrivacyIconShowsItsAddressArmsTheTipTimerAndOpensOnClick)
{
  SetWikiHost (L"http://127.0.0.1:8123");
  const NARO_ShellExecuteEx_pfn previous = NARO_Util_SetShellExecuteEx (RecordShell);
  NARO_ImGui_SetHoverTipTimer (RecordTimer);
  Armed () = Timer { };
  Opened ().clear ();
  NARO_ImGui_HoverTipStartMs = 0;
  ovtest::UiHarness ui (ImVec2 (1000.0f, 1400.0f));
  NARO_ImGui_MainWindowSize = ImGui::GetIO ().DisplaySize;
  const auto body = [] {
    NARO_StatusBar_HoverText.clear ();
    Body ();
  };
  ImVec2 at;
  ASSERT_TRUE (ui.Seek (ImVec2 (300.0f, 300.0f), ImVec2 (1000.0f, 1400.0f), 6.0f, body,
                        [] { return ImGui::GetMouseCursor () == ImGuiMouseCursor_Hand; }, &at))
    << "the hand shows over the link";
  EXPECT_EQ (NARO_StatusBar_HoverText, "http://127.0.0.1:8123/Privacy");
  EXPECT_EQ (Armed ().id, 1341u);
  EXPECT_EQ (Armed ().ms, 550u);
  EXPECT_TRUE (Opened ().empty ());

  ui.Click (at, body);
  ASSERT_EQ (Opened ().size (), 1u);
  EXPECT_EQ (Opened () [0], L"OPEN http://127.0.0.1:8123/Privacy");

  NARO_ImGui_SetHoverTipTimer (nullptr);
  NARO_Util_SetShellExecuteEx (previous);
}

// The context menu from a controller: Start opens it at once and ends the edit the pad
// was working; A held past 0.4 s opens it once per hold (and never a second time in the
// same hold, even after the menu was closed).
TEST_F (PelaSettingsTabUi, ControllerStartAndAHoldOpenTheContextMenu)
{
  ovtest::UiDriver ui;
  ui.SetTabBody (NARO_UI_Tab_DrawSettings, "Settings");
  ui.Frame (3);
  const auto menuOpen = [&ui] { ui.Frame (); return ui.Has ("Fullscreen"); };

  // Start, while the name pattern is being edited.
  ovtest::UiItem_s field;
  ASSERT_TRUE (ui.Click ("###PatternInput"));
  ASSERT_TRUE (ui.Find ("###PatternInput", &field));
  ASSERT_EQ (GImGui->ActiveId, field.id) << "the field is being edited";
  ui.Key (ImGuiKey_GamepadStart);
  EXPECT_TRUE (menuOpen ()) << "Start opens the menu";
  EXPECT_NE (GImGui->ActiveId, field.id) << "and ends the edit";
  ui.Key (ImGuiKey_Escape);
  ASSERT_FALSE (menuOpen ());

  // A held: not before 0.4 s, then once for the whole hold.
  ui.KeyDown (ImGuiKey_GamepadFaceDown);
  ui.Wait (300);
  EXPECT_FALSE (menuOpen ()) << "0.3 s is no hold yet";
  ui.Wait (200);
  EXPECT_TRUE (menuOpen ()) << "0.5 s opens it";
  ui.Key (ImGuiKey_Escape);
  EXPECT_FALSE (menuOpen ());
  ui.Wait (1500);
  EXPECT_FALSE (menuOpen ()) << "the same hold does not open it again";
  ui.KeyUp (ImGuiKey_GamepadFaceDown);
  ui.HoldKey (ImGuiKey_GamepadFaceDown, 500);
  EXPECT_TRUE (menuOpen ()) << "a new hold does";
  ui.Key (ImGuiKey_Escape);
}
