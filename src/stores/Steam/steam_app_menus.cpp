// What the Steam record adds to the library's menus: the client's own pages of the game
// (steam:// links), its community and SteamDB pages, the store's web-API answers about
// it for diagnostics, and the Steam data of a launch option.  GUI thread only, inside a
// menu that is open.
#include "stores/Steam/steam_store_web.h"

#include "utility/games/naro_app_record.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_clipboard.h"
#include "utility/ov_utility/naro_program_hooks.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/ov_text.h"

#include <string>

namespace
{
  constexpr const char* kIconSteam      = "\xef\x86\xb6";  // U+F1B6
  constexpr const char* kIconDetails    = "\xef\x95\x90";  // U+F550
  constexpr const char* kIconController = "\xef\x84\x9b";  // U+F11B
  constexpr const char* kIconProperties = "\xef\x82\xad";  // U+F0AD
  constexpr const char* kIconCommunity  = "\xef\x8f\xb6";  // U+F3F6
  constexpr const char* kIconDatabase   = "\xef\x87\x80";  // U+F1C0
  constexpr const char* kIconBullet     = "\xe2\x80\xa2";  // U+2022

  const ImVec4 kBulletColor (0.396f, 0.753f, 0.957f, 1.0f);

  // An entry that opens a link; hovering shows where it leads.
  void _LinkItem (const char* label, const char* icon, const ImVec4& iconColor, const std::wstring& link,
                  const std::string& hover, const char* tip = nullptr)
  {
    if (NARO_ImGui_MenuItemWithIcon (label, icon, nullptr, iconColor, iconColor))
      NARO_Util_OpenURI (link, L"OPEN", nullptr);
    if (tip != nullptr)
      NARO_ImGui_SetHoverTip (tip);
    NARO_ImGui_SetMouseCursorHand ();
    NARO_ImGui_SetHoverText (hover);
  }

  // A client link "steam://<path><app id>".
  void _ClientItem (const char* label, const char* icon, const ImVec4& iconColor, const char* path, uint32_t app_id,
                    const char* tip = nullptr)
  {
    const std::string link = OV_FormatString ("steam://%s%lu", path, static_cast<unsigned long> (app_id));
    _LinkItem (label, icon, iconColor, OV_UTF8ToWide (link), link, tip);
  }

  // Keeps an address and its UTF-8 copy once built.
  void _Keep (std::wstring& url, std::string& utf8, const std::wstring& built)
  {
    if (! url.empty ())
      return;
    url  = built;
    utf8 = OV_WideToUTF8 (built);
  }
}

void app_record_steam_s::DrawStoreDetails (void)
{
  const ImVec4 iconColor = NARO_ImGui_GetStyleColorVec4 (NARO_Icon);
  if (! NARO_ImGui_BeginMenuEx ("Steam", kIconSteam, iconColor))
    return;
  _ClientItem (NARO_TranslateLabel (nullptr, "Details"), kIconDetails, iconColor, "nav/games/details/", id);
  _ClientItem ("Steam Input", kIconController, iconColor, "controllerconfig/", id,
               NARO_Translate ("A controller must be connected."));
  _ClientItem (NARO_TranslateLabel (nullptr, "Game properties"), kIconProperties, iconColor, "gameproperties/", id);
  ImGui::EndMenu ();
}

void app_record_steam_s::DrawStoreLinks (void)
{
  const ImVec4       iconColor = NARO_ImGui_GetStyleColorVec4 (NARO_Icon);
  const std::wstring community = NARO_Steam_MakeCommunityURL (id);
  const std::wstring steamdb   = NARO_Steam_MakeSteamDBURL (id);
  _LinkItem ("Steam Community", kIconCommunity, iconColor, community, OV_WideToUTF8 (community));
  _LinkItem ("SteamDB", kIconDatabase, iconColor, steamdb, OV_WideToUTF8 (steamdb));
}

void app_record_steam_s::DrawStoreMenu (void)
{
  ImGui::PushID ("#Storefront");
  if (NARO_ImGui_BeginMenuEx ("Steam Web API", kIconDatabase, NARO_ImGui_GetStyleColorVec4 (NARO_Icon)))
  {
    _Keep (appdetails_url, appdetails_url_utf8, NARO_Steam_MakeAppDetailsURL (id));
    _Keep (players_url, players_url_utf8, NARO_Steam_MakeCurrentPlayersURL (id));
    _Keep (getitems_url, getitems_url_utf8, NARO_Steam_MakeGetItemsURL ({ id }, "US"));

    _LinkItem ("/AppDetails/", kIconBullet, kBulletColor, appdetails_url, appdetails_url_utf8);
    _LinkItem ("/ISteamUserStats/GetNumberOfCurrentPlayers/v1/", kIconBullet, kBulletColor, players_url, players_url_utf8);
    _LinkItem ("/IStoreBrowseService/GetItems/v1/", kIconBullet, kBulletColor, getitems_url, getitems_url_utf8);
    ImGui::EndMenu ();
  }
  ImGui::PopID ();
}

void app_record_steam_s::DrawStoreDataSection (const launch_config_s* option)
{
  // The user's own options are no Steam launch.
  if (option == nullptr || option->store_index == -1)
    return;
  ImGui::Separator ();
  ImGui::PushID ("#Steam");
  ImGui::TextDisabled ("Steam Data");
  const std::string number = std::to_string (option->store_index);
  if (ImGui::MenuItem ("Application ID", number.c_str ()))
    NARO_Util_SetClipboardData (std::to_wstring (option->store_index));
  ImGui::PopID ();
}
