// The Steam record's menu entries drawn headless: where each entry leads (the shell's
// open requests recorded), the web-API addresses built once, and a launch option's Steam
// data on the clipboard.
#include "harness/launcher/steam_test_support.h"

#include <harness/clipboard.h>
#include <harness/ui_harness.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_shell.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
  struct opened_s { std::wstring file, verb; };
  std::vector<opened_s>& Opened (void)
  {
    static std::vector<opened_s> list;
    return list;
  }
  BOOL WINAPI RecordShellExecute (SHELLEXECUTEINFOW* info)
  {
    Opened ().push_back ({ info->lpFile != nullptr ? info->lpFile : L"", info->lpVerb != nullptr ? info->lpVerb : L"" });
    info->hInstApp = reinterpret_cast<HINSTANCE> (static_cast<INT_PTR> (42));
    return TRUE;
  }
  void NoTimer (uint32_t, uint32_t) { }

  using ovtest::ClipboardText;

  // A host window with the record's entries, the shell's open requests recorded, the
  // hover texts reaching the status bar.
  class SteamMenus : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      m_tips = s.bUITooltips;
      s.bUITooltips = true;
      NARO_ImGui_SetHoverTipTimer (NoTimer);
      NARO_ImGui_MainWindowSize = ImVec2 (1000, 900);
      NARO_StatusBar_LeftWidth  = 0.0f;
      Opened ().clear ();
      m_previous = NARO_Util_SetShellExecuteEx (RecordShellExecute);
    }
    void TearDown (void) override
    {
      NARO_Util_SetShellExecuteEx (m_previous);
      NARO_ImGui_SetHoverTipTimer (nullptr);
      NARO_RegistrySettings::GetInstance ().bUITooltips = m_tips;
      NARO_StatusBar_HoverText.clear ();
      NARO_StatusBar_Prefix.clear ();
    }

    // One frame's body: the entries in a host window; where the first one starts.
    std::function<void ()> Host (const std::function<void ()>& entries)
    {
      return [this, entries] {
        NARO_StatusBar_HoverText.clear ();
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (400, 300));
        ImGui::Begin ("Host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        m_first = ImGui::GetCursorScreenPos ();
        entries ();
        ImGui::End ();
      };
    }

    // Moves over the display right of left until an entry's hover text reads text, then
    // clicks there.  An open submenu lies right of the host window: passing over the host
    // would close it.
    bool ClickEntryShowing (ovtest::UiHarness& ui, const std::function<void ()>& body, const std::string& text,
                            float left = 4.0f)
    {
      ImVec2 at;
      if (! ui.Seek (ImVec2 (left, 4), ImVec2 (900, 400), 6.0f, body, [&] { return NARO_StatusBar_HoverText == text; }, &at))
        return false;
      ui.Click (at, body);
      return true;
    }

    ImVec2 m_first;

  private:
    bool                    m_tips     = true;
    NARO_ShellExecuteEx_pfn m_previous = nullptr;
  };
}

TEST_F (SteamMenus, EntriesOpenTheirLinks)
{
  steamtest::WebHosts hosts (L"http://127.0.0.1:9");   // only the addresses matter
  app_record_steam_s r (440);
  ovtest::UiHarness ui;

  // The "Steam" submenu opens on a click; each of its entries and the two web links.
  const auto details = Host ([&] { r.DrawStoreDetails (); });
  const auto links   = Host ([&] { r.DrawStoreLinks (); });
  struct case_s { const std::function<void ()>* body; bool submenu; std::string hover; std::wstring opens; };
  const case_s cases [] = {
    { &details, true,  "steam://nav/games/details/440", L"steam://nav/games/details/440" },
    { &details, true,  "steam://controllerconfig/440",  L"steam://controllerconfig/440" },
    { &details, true,  "steam://gameproperties/440",    L"steam://gameproperties/440" },
    { &links,   false, "https://steamcommunity.com/app/440", L"https://steamcommunity.com/app/440" },
    { &links,   false, "https://steamdb.info/app/440",       L"https://steamdb.info/app/440" },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.hover);
    Opened ().clear ();
    ui.Frame (*c.body);
    if (c.submenu)
    {
      ui.Click (ImVec2 (m_first.x + 10, m_first.y + 6.0f), *c.body);
      ui.Frame (*c.body);
    }
    ASSERT_TRUE (ClickEntryShowing (ui, *c.body, c.hover, c.submenu ? 404.0f : 4.0f));
    ASSERT_EQ (Opened ().size (), 1u);
    EXPECT_EQ (Opened () [0].file, c.opens);
    EXPECT_EQ (Opened () [0].verb, L"OPEN");
    // Close whatever stayed open before the next case.
    ui.Click (ImVec2 (990, 960), *c.body);
  }
}

TEST_F (SteamMenus, WebApiAddressesAreBuiltOnceOnOpening)
{
  steamtest::WebHosts hosts (L"http://127.0.0.1:9");
  app_record_steam_s r (620);
  ovtest::UiHarness ui;
  const auto body = Host ([&] { r.DrawStoreMenu (); });

  ui.Frame (body);
  EXPECT_TRUE (r.appdetails_url.empty ()) << "nothing is built while the submenu is closed";
  ui.Click (ImVec2 (m_first.x + 10, m_first.y + 6.0f), body);
  ui.Frame (body);
  EXPECT_EQ (r.appdetails_url, L"http://127.0.0.1:9/api/appdetails/?appids=620");
  EXPECT_EQ (r.players_url_utf8, "http://127.0.0.1:9/ISteamUserStats/GetNumberOfCurrentPlayers/v1/?appid=620");
  EXPECT_EQ (r.getitems_url, NARO_Steam_MakeGetItemsURL ({ 620 }, "US"));
  EXPECT_EQ (r.getitems_url_utf8, OV_WideToUTF8 (r.getitems_url));

  // Kept addresses are not built again (a changed host does not reach them).
  r.appdetails_url      = L"http://127.0.0.1:9/kept";
  r.appdetails_url_utf8 = "http://127.0.0.1:9/kept";
  ui.Frame (body);
  ASSERT_TRUE (ClickEntryShowing (ui, body, "http://127.0.0.1:9/kept", 404.0f));
  ASSERT_EQ (Opened ().size (), 1u);
  EXPECT_EQ (Opened () [0].file, L"http://127.0.0.1:9/kept");
  EXPECT_EQ (r.players_url, L"http://127.0.0.1:9/ISteamUserStats/GetNumberOfCurrentPlayers/v1/?appid=620");
}

TEST_F (SteamMenus, LaunchOptionSteamData)
{
  HWND owner = CreateWindowExW (0, L"STATIC", L"clipboard owner", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE (owner, nullptr);
  NARO_ImGui_hWnd = owner;
  app_record_steam_s r (440);
  app_record_s::launch_config_s steamOption, userOption;
  steamOption.store_index = 3;
  userOption.store_index  = -1;
  ovtest::UiHarness ui;

  // A user's own option adds nothing: the cursor does not move.
  ImVec2 after;
  ui.Frame (Host ([&] { r.DrawStoreDataSection (&userOption); r.DrawStoreDataSection (nullptr); after = ImGui::GetCursorScreenPos (); }));
  EXPECT_EQ (after.y, m_first.y);

  // A Steam option's "Application ID" puts its launch number on the clipboard.
  ImVec2 item;
  const auto body = Host ([&] { r.DrawStoreDataSection (&steamOption); item = ovtest::UiHarness::LastItemCentre (); });
  ui.Frame (body);
  EXPECT_GT (item.y, m_first.y);
  ui.Click (item, body);
  EXPECT_EQ (ClipboardText (), L"3");
  NARO_ImGui_hWnd = nullptr;
  DestroyWindow (owner);
}
