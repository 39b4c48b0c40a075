// The About tab drawn headless (layout at the 750 threshold, its links, nothing started
// by drawing) and the link hosts it and the other tabs use.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>
#include <vector>

#include <harness/ui_harness.h>
#include <tabs/about/naro_about_tab.h>
#include <tabs/common_ui/naro_link_hosts.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_watch.h>

namespace
{
  constexpr const wchar_t* kMachineKey = L"SOFTWARE\\Halvern\\Orvane";
  int g_aboutStarts = 0;
  // Takes the place of the shell call: it counts the request and starts nothing. TRUE and an
  // hInstApp above 32 are how ShellExecuteEx reports success, so the caller carries on as after a
  // real start.
  BOOL WINAPI CountStart (SHELLEXECUTEINFOW* sei)
  {
    ++g_aboutStarts;
    sei->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }
  // Writes the text with its terminating null, counted in bytes as the registry call expects.
  void SetMachineValue (const wchar_t* name, const wchar_t* text)
  {
    RegSetKeyValueW (HKEY_LOCAL_MACHINE, kMachineKey, name, REG_SZ, text,
                     static_cast<DWORD> ((wcslen (text) + 1) * sizeof (wchar_t)));
  }
}

TEST (LinkHosts, BuildDefaultsAndMachineOverrides)
{
  const wchar_t* names [] = { L"Wiki Host", L"PCGamingWiki Host", L"GitHub Host" };
  // Values left in the registry would hide the built-in hosts, so they are removed before the
  // reload.
  for (const wchar_t* n : names)
    RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, kMachineKey, n);
  NARO_UI_ReloadLinkHosts ();
  // The third argument becomes the fragment after the "#".
  EXPECT_EQ (NARO_UI_LinkURL (NARO_LinkHost_PCGW, L"/wiki/Windows", L"Fullscreen_optimizations"),
             L"https://www.pcgamingwiki.com/wiki/Windows#Fullscreen_optimizations");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ (NARO_UI_LinkOrigin (NARO_LinkHost_Wiki).rfind (L"https://", 0), 0u) << "the built-in hosts are https";

  struct case_s { const wchar_t* configured; const wchar_t* origin; };
  // A null origin means the configured value is refused and the built-in host stays in use.
  const case_s cases [] = {
    { L"http://127.0.0.1:8123/",     L"http://127.0.0.1:8123" },       // loopback may be http; "/" dropped
    { L"https://wiki.example.test",  L"https://wiki.example.test" },
    { L"http://wiki.example.test",   nullptr },                         // http elsewhere: ignored
    { L"https://h.test/path",        nullptr },                         // no path in a host
  };
  // Has to be read before the loop, while no override is set, as it is the expected result for the
  // refused values.
  const std::wstring builtIn = NARO_UI_LinkOrigin (NARO_LinkHost_Wiki);
  for (const case_s& c : cases)
  {
    SetMachineValue (L"Wiki Host", c.configured);
    // A changed registry value is picked up by a reload, so each write is followed by one.
    NARO_UI_ReloadLinkHosts ();
    EXPECT_EQ (NARO_UI_LinkOrigin (NARO_LinkHost_Wiki), c.origin ? std::wstring (c.origin) : builtIn)
      << "configured " << std::string (c.configured, c.configured + wcslen (c.configured));
  }
  SetMachineValue (L"Wiki Host", L"http://127.0.0.1:8123");
  NARO_UI_ReloadLinkHosts ();
  EXPECT_EQ (NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/Privacy"), L"http://127.0.0.1:8123/Privacy");
  // Remove the override and reload, or later tests would build their links on the loopback host.
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, kMachineKey, L"Wiki Host");
  NARO_UI_ReloadLinkHosts ();
}

TEST (AboutTab, ColumnsFromSevenHundredFiftyAndDrawingStartsNothing)
{
  // The threshold grows with the UI scale: at 1.5 it is 750 * 1.5 = 1125, which is itself still
  // wide.
  EXPECT_TRUE  (NARO_UI_About_IsWideLayout (750.0f, 1.0f));
  EXPECT_FALSE (NARO_UI_About_IsWideLayout (749.0f, 1.0f));
  EXPECT_TRUE  (NARO_UI_About_IsWideLayout (1125.0f, 1.5f));
  EXPECT_FALSE (NARO_UI_About_IsWideLayout (1124.0f, 1.5f));

  const NARO_ShellExecuteEx_pfn previous = NARO_Util_SetShellExecuteEx (CountStart);
  g_aboutStarts = 0;
  for (const float width : { 1000.0f, 700.0f })
  {
    ovtest::UiHarness ui (ImVec2 (width, 1400));
    // Starting on another tab with About requested lets the checks below see that drawing the tab
    // makes it current and clears the request.
    NARO_CurrentTab   = NARO_Tab_Library;
    NARO_RequestedTab = NARO_Tab_About;
    const auto body = [width] {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (width, 1400));
      ImGui::Begin ("###AboutColumn", nullptr, ImGuiWindowFlags_NoDecoration);
      NARO_UI_Tab_DrawAbout ();
      ImGui::End ();
    };
    for (int i = 0; i < 3; ++i)
      ui.Frame (body);
    EXPECT_EQ (NARO_CurrentTab, NARO_Tab_About);
    EXPECT_EQ (NARO_RequestedTab, NARO_Tab_None);
    ImGuiWindow* w = ImGui::FindWindowByName ("###AboutColumn");
    ASSERT_NE (w, nullptr);
    // ImGui keeps column data in the window that used columns, so the storage is empty at width
    // 700 and filled at 1000.
    EXPECT_EQ (w->ColumnsStorage.empty (), width < 750.0f) << "width " << width;
  }
  EXPECT_EQ (g_aboutStarts, 0) << "drawing opens no page and starts no process";
  // The hook and the current tab are global, so both are reset for the tests that follow.
  NARO_Util_SetShellExecuteEx (previous);
  NARO_CurrentTab = NARO_Tab_None;
}
