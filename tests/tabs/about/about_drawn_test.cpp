// The About tab drawn through the UI driver: the component box in its dimmed palette, the
// Steam registration (field or button), the HDR tip's conditions and the links.
#include <gtest/gtest.h>

#include <harness/ui_driver.h>
#include <tabs/about/naro_about_tab.h>
#include <tabs/common_ui/naro_link_hosts.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_program_hooks.h>
#include <utility/ov_utility/naro_registry_checks.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/ov_text.h>

#include <map>
#include <string>
#include <vector>

namespace
{
  BOOL WINAPI NoStart (SHELLEXECUTEINFOW* sei)
  {
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }

  // The colours of the vertices drawn between two heights, with their counts.
  std::map<ImU32, int> ColoursBetween (float top, float bottom)
  {
    std::map<ImU32, int> colours;
    const ImDrawData* data = ImGui::GetDrawData ();
    for (const ImDrawList* list : data->CmdLists)
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.pos.y >= top && v.pos.y < bottom)
          ++colours [v.col];
    return colours;
  }
}

// The names and versions of the component box take the disabled-text colour there, as
// the bullets and the "v" take their halved colours: nothing of it in the tab's text colour.
TEST (AboutDrawn, ComponentBoxNamesAndVersionsAreDimmed)
{
  NARO_ShellExecuteEx_pfn keep = NARO_Util_SetShellExecuteEx (NoStart);
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d (ImVec2 (700, 2400));  // one column, all of it in view
  d.SetTabBody ([] { NARO_UI_Tab_DrawAbout (); });
  d.Frame (3);
  const auto notes = d.Item ("View release notes...");
  ASSERT_TRUE (notes.has_value ());
  const float line = ImGui::GetTextLineHeightWithSpacing ();
  const ImU32 base     = ImGui::ColorConvertFloat4ToU32 (NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
  const ImU32 disabled = ImGui::GetColorU32 (ImGuiCol_TextDisabled);
  ASSERT_NE (base, disabled);

  // The three rows of names and versions above the release notes.
  const std::map<ImU32, int> rows = ColoursBetween (notes->rect.Min.y - 3.0f * line, notes->rect.Min.y - 1.0f);
  EXPECT_EQ (rows.count (base), 0u) << "a name or version in the tab's text colour";
  EXPECT_GT (rows.count (disabled) ? rows.at (disabled) : 0, 0) << "names and versions in the disabled colour";
  EXPECT_EQ (NARO_ImGui_GetColorU32 (NARO_TextBase), base) << "restored after the box";
  NARO_Util_SetShellExecuteEx (keep);
}

namespace
{
  std::vector<std::wstring> g_opened;
  BOOL WINAPI RecordOpen (SHELLEXECUTEINFOW* sei)
  {
    g_opened.push_back (sei->lpFile != nullptr ? sei->lpFile : L"");
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }

  bool g_components = false;
  bool Components (void) { return g_components; }

  // The program hooks with the service components present or not.
  struct ComponentsScope
  {
    NARO_ProgramHooks_s saved = NARO_ProgramHooks ();
    explicit ComponentsScope (bool present)
    {
      g_components = present;
      NARO_ProgramHooks_s hooks = saved;
      hooks.serviceComponentsPresent = Components;
      NARO_SetProgramHooks (&hooks);
    }
    ~ComponentsScope (void) { NARO_SetProgramHooks (&saved); }
  };

  std::string FrameText (ovtest::UiDriver& d)
  {
    d.CaptureText (true);
    d.Frame ();
    d.CaptureText (false);
    return d.Text ();
  }
}

// Not registered (a broken install): the button "Set this install as default", which
// registers with force; registered: the read-only field "NARO %COMMAND%" instead.
TEST (AboutDrawn, SteamRegistrationButtonThenCommandField)
{
  NARO_ShellExecuteEx_pfn keep = NARO_Util_SetShellExecuteEx (RecordOpen);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const std::wstring keepPath = s.wsPath, keepRegistration = s.wsAppRegistration;
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d (ImVec2 (700, 2400));
  d.SetTabBody ([] { NARO_UI_Tab_DrawAbout (); });
  constexpr const char* kButton = "Set this install as default";
  {
    ComponentsScope missing (false);
    EXPECT_EQ (NARO_Util_RegisterApp (true), 0);
    d.Frame (2);
    EXPECT_TRUE (d.Has (kButton));
    EXPECT_FALSE (d.Has ("###Launcher"));
    ASSERT_TRUE (d.Click (kButton));
    d.Frame ();
    EXPECT_TRUE (d.Has (kButton)) << "a failed registration keeps the button";
  }
  {
    ComponentsScope present (true);
    ASSERT_TRUE (d.Click (kButton));
    const std::string text = FrameText (d);
    EXPECT_FALSE (d.Has (kButton));
    const auto field = d.Item ("###Launcher");
    ASSERT_TRUE (field.has_value ());
    EXPECT_NE (text.find ("NARO %COMMAND%"), std::string::npos) << text;
    EXPECT_NE (text.find ("Your system is set up to quickly launch injection through Steam."), std::string::npos) << text;
  }
  // The registration written stays in the test prefix: it names this program's own paths.
  s.wsPath = keepPath;
  s.wsAppRegistration = keepRegistration;
  NARO_Util_SetShellExecuteEx (keep);
}

namespace
{
  DWORD g_build = 16299;
  LONG WINAPI Version (OSVERSIONINFOEXW* v)
  {
    v->dwMajorVersion = 10;
    v->dwMinorVersion = 0;
    v->dwBuildNumber  = g_build;
    return 0;
  }
}

// The HDR tip only on Windows 10 1709 or later, with a monitor that supports HDR and the
// HDR hotkey bound; its text shows the hotkey with the Windows logo and without spaces.
TEST (AboutDrawn, HdrTipNeedsTheSystemAMonitorAndABoundKey)
{
  NARO_ShellExecuteEx_pfn keep = NARO_Util_SetShellExecuteEx (RecordOpen);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const OV_Keybind keepKey = s.kbToggleHDRDisplay.confirmed;
  const std::vector<monitor_s> keepMonitors = NARO_Monitors;
  NARO_Util_SetVersionProvider (Version);
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d (ImVec2 (700, 2400));
  d.SetTabBody ([] { NARO_UI_Tab_DrawAbout (); });
  struct case_s { DWORD build; bool hdr; uint32_t code; bool tip; };
  const case_s cases [] = {
    { 16299, true,  0x48, true },
    { 22631, true,  0x48, true },
    { 15063, true,  0x48, false },
    { 16299, false, 0x48, false },
    { 16299, true,  0,    false },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (testing::Message () << c.build << " hdr " << c.hdr << " code " << c.code);
    g_build = c.build;
    NARO_Util_SetVersionProvider (Version);   // drops the cached answers
    monitor_s m;
    m.hdrSupported = c.hdr;
    NARO_Monitors = { m };
    NARO_MonitorsChanged = false;
    s.kbToggleHDRDisplay.confirmed.code     = c.code;
    s.kbToggleHDRDisplay.confirmed.textUTF8 = "Windows + Shift + H";
    const std::string text = FrameText (d);
    EXPECT_EQ (text.find ("to toggle HDR") != std::string::npos, c.tip) << text;
    if (c.tip)
    {
      EXPECT_NE (text.find ("\xEF\x85\xBA+Shift+H"), std::string::npos) << text;
    }
    EXPECT_NE (text.find ("Start typing"), std::string::npos) << "the other tips stay\n" << text;
  }
  NARO_Util_SetVersionProvider (nullptr);
  s.kbToggleHDRDisplay.confirmed = keepKey;
  NARO_Monitors = keepMonitors;
  NARO_Util_SetShellExecuteEx (keep);
}

// Each link line opens its address with the shell.
// In the launcher's own window size the links sit in the right-hand column: the Discord
// label, placed at a fixed offset, lines up with the other labels and stays inside the
// column instead of being pushed past it.
TEST (AboutDrawn, TheDiscordLabelLinesUpWithTheOtherLinks)
{
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d;
  d.SetTabBody ([] { NARO_UI_Tab_DrawAbout (); });
  d.Frame (2);
  ovtest::UiItem_s wiki, discord, patreon;
  ASSERT_TRUE (d.Find ("Wiki", &wiki));
  ASSERT_TRUE (d.Find ("Discord", &discord));
  ASSERT_TRUE (d.Find ("Patreon", &patreon));
  EXPECT_NEAR (discord.rect.Min.x, wiki.rect.Min.x, 8.0f);
  EXPECT_NEAR (discord.rect.Min.x, patreon.rect.Min.x, 8.0f);
  EXPECT_LT (discord.rect.Max.x, ImGui::GetIO ().DisplaySize.x);
}

TEST (AboutDrawn, LinksOpenTheirAddresses)
{
  NARO_ShellExecuteEx_pfn keep = NARO_Util_SetShellExecuteEx (RecordOpen);
  NARO_ImGui_UIScale = 1.0f;
  ovtest::UiDriver d (ImVec2 (700, 2400));
  d.SetTabBody ([] { NARO_UI_Tab_DrawAbout (); });
  d.Frame (2);
  struct case_s { const char* label; std::wstring url; };
  const case_s cases [] = {
    { "Global (system-wide)",             NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/Orvane/Global") },
    { "Local (game-specific)",            NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/Orvane/Local") },
    { "Do not use in multiplayer games!", NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/Orvane", L"multiplayer-games") },
    { "Wiki",                             NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/") },
    { "Discord",                          NARO_UI_LinkURL (NARO_LinkHost_Discord, L"/orvane") },
    { "Patreon",                          NARO_UI_LinkURL (NARO_LinkHost_Patreon, L"/orvane") },
    { "GitHub",                           NARO_UI_LinkURL (NARO_LinkHost_GitHub, L"/Halvern") },
    { "Privacy Policy",                   NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/Privacy") },
    { "Licenses",                         NARO_UI_LinkURL (NARO_LinkHost_GitHub, L"/Halvern/Orvane/tree/main/Licenses") },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.label);
    g_opened.clear ();
    ASSERT_TRUE (d.Click (c.label));
    ASSERT_EQ (g_opened.size (), 1u);
    EXPECT_EQ (g_opened [0], c.url);
  }
  NARO_Util_SetShellExecuteEx (keep);
}
