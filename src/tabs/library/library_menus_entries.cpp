// The context menus of the two library entries that are not games: the framework's own
// entry (its service, folders, community links and favourite mark) and the image viewer's
// (opening it, its folders, its repository, the favourite and hidden marks).  Drawn inside
// the game menu popup, which belongs to the library tab.
#include "tabs/library/library_menus.h"
#include "tabs/library/library_menus_items.h"

#include <imgui.h>
#include <knownfolders.h>
#include <shlwapi.h>

#include "stores/NARO/pela_library.h"
#include "tabs/common_ui/naro_link_hosts.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_launch.h"
#include "tabs/library/library_list.h"
#include "tabs/library/library_state.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_shell_dialogs.h"
#include "utility/ov_utility/ov_text.h"

#include <string>

namespace
{
  constexpr const char* kIconToggleOn   = "\xef\x88\x85";  // U+F205
  constexpr const char* kIconToggleOff  = "\xef\x88\x84";  // U+F204
  constexpr const char* kIconFolder     = "\xef\x81\xbb";  // U+F07B
  constexpr const char* kIconFolderOpen = "\xef\x81\xbc";  // U+F07C
  constexpr const char* kIconBook       = "\xee\x82\xbb";  // U+E0BB
  constexpr const char* kIconDiscord    = "\xef\x8e\x92";  // U+F392
  constexpr const char* kIconPatreon    = "\xef\x8f\x99";  // U+F3D9
  constexpr const char* kIconGitHub     = "\xef\x82\x9b";  // U+F09B
  constexpr const char* kIconWiki       = "\xef\x9f\x99";  // U+F7D9
  constexpr const char* kIconHeartCrack = "\xef\x9e\xa9";  // U+F7A9
  constexpr const char* kIconHeart      = "\xef\x80\x84";  // U+F004
  constexpr const char* kIconImage      = "\xef\x80\xbe";  // U+F03E
  constexpr const char* kIconEye        = "\xef\x81\xae";  // U+F06E
  constexpr const char* kIconEyeSlash   = "\xef\x81\xb0";  // U+F070
  constexpr const char* kIconImages     = "\xef\x8c\x82";  // U+F302

  constexpr ImVec4 Rgb (int r, int g, int b) { return ImVec4 (r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
  const ImVec4 kFolderYellow = Rgb (255, 207, 72);
  const ImVec4 kGrey         = Rgb (200, 200, 200);
  const ImVec4 kFavoriteRed  = Rgb (245, 66, 66);
  const ImVec4 kWikiBlue     = Rgb (25, 118, 210);
  const ImVec4 kDiscordBlue  = Rgb (114, 137, 218);
  const ImVec4 kPatreonRed   = Rgb (249, 104, 84);

  const char* _Label (const char* label) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, label); }

  // The mark has to stand out from the menu's background, so its colour follows the theme setting
  // on each call, unlike the fixed colours above.
  ImVec4 _GitHubColor (void)
  {
    return NARO_RegistrySettings::GetInstance ().bLightTheme ? Rgb (0, 0, 0) : Rgb (255, 255, 255);
  }

  bool _Item (const char* label, const char* icon, const ImVec4& color)
  {
    return NARO_ImGui_MenuItemWithIcon (label, icon, nullptr, color, color);
  }

  // The hand cursor and the status-bar text while the last item is hovered.
  void _HandAndText (const std::string& text)
  {
    NARO_ImGui_SetMouseCursorHand ();
    NARO_ImGui_SetHoverText (text);
  }

  // The status text is the link itself, so the user sees where a click leads before making it.
  void _LinkItem (const char* label, const char* icon, const ImVec4& color, const std::wstring& link)
  {
    if (_Item (label, icon, color))
      NARO_Util_OpenURI (link, L"OPEN", nullptr);
    _HandAndText (OV_WideToUTF8 (link));
  }

  void _FolderItem (const char* label, const char* icon, const ImVec4& color, const std::wstring& folder)
  {
    if (_Item (label, icon, color))
      NARO_Util_ExplorePath (folder);
    _HandAndText (OV_WideToUTF8 (folder));
  }

  // Favourite marks of the two entries: ownValue while favourited, 0 otherwise (-1, not
  // set, counts as not a favourite here).
  void _FavoriteItem (app_record_s* record, int32_t ownValue, const char* id)
  {
    // A click toggles between two values. For the framework's entry a Pin of -1 or 0 becomes 99,
    // and 99 becomes 0. The id after ### is the same for both texts, so ImGui sees one item
    // throughout.
    const bool favorite = record->metadata.Pin > 0;
    const std::string label = std::string (favorite ? "Unfavorite" : "Favorite") + id;
    if (! _Item (_Label (label.c_str ()), favorite ? kIconHeartCrack : kIconHeart, kFavoriteRed))
      return;
    // Must be copied before Pin changes, because the store call takes the changed record together
    // with its earlier metadata.
    const app_record_s::metadata_s before = record->metadata;
    record->metadata.Pin = favorite ? 0 : ownValue;
    if (! NARO_Lib_StoreMetadata ({ record }, { before }))
      return;
    NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
    // The mark affects the order of the list, so the collection is sorted again and the list is
    // told that it changed. A failed store returns before either.
    collection.SortApps (collection.games);
    NARO_Lib_GetListFocusTarget ().listChanged = true;
  }

  bool _ServiceRunning (void)
  {
    // Read once, so both comparisons see the same state. A service that is still starting counts
    // as running, which makes the menu offer "Stop service" during the start.
    const int32_t state = NARO_InjectionContext::GetInstance ().runState.load ();
    return state == NARO_InjectionContext::Running || state == NARO_InjectionContext::Starting;
  }
}

// ---- Seams ---------------------------------------------------------------------------------

static const naro_library_menu_ops_s* s_ops = nullptr;

// Keeps the pointer and makes no copy, so the table must stay alive for as long as it is set.
// Passing null brings back the built-in behaviour.
void NARO_UI_SetLibraryMenuOps (const naro_library_menu_ops_s* ops) { s_ops = ops; }

bool NARO_UI_StartStopService (bool stop, bool autoStop, bool elevated)
{
  // Each member is tested on its own, here and in the two functions below, so a table may replace
  // one operation and leave the rest null.
  if (s_ops != nullptr && s_ops->startStopService != nullptr)
    return s_ops->startStopService (stop, autoStop, elevated, 0);
  return NARO_InjectionContext::GetInstance ()._StartStopInject (stop, autoStop, elevated, 0);
}

HRESULT NARO_UI_BrowseForFile (std::wstring& chosen, const wchar_t* filterName, const wchar_t* pattern)
{
  if (s_ops != nullptr && s_ops->browseForFile != nullptr)
    return s_ops->browseForFile (chosen, filterName, pattern);
  // Starts as null so that the test before CoTaskMemFree tells whether the dialog handed over a
  // string.
  PWSTR path = nullptr;
  const HRESULT hr = NARO_Util_FileExplorer_BrowseForFile (&path, NARO_ImGui_hWnd, { { filterName, pattern } },
                                                           FOS_FILEMUSTEXIST, FOLDERID_Pictures, std::wstring ());
  // Copies the path before the buffer is freed. On failure or cancel the caller's string is left
  // unchanged, and the returned code says what happened.
  if (SUCCEEDED (hr) && path != nullptr)
    chosen = path;
  // Stands outside the success test, so the buffer is released whatever the result code was.
  if (path != nullptr)
    CoTaskMemFree (path);
  return hr;
}

void NARO_UI_ReloadIcon (app_record_s& record)
{
  if (s_ops != nullptr && s_ops->reloadIcon != nullptr)
    s_ops->reloadIcon (record);
  else
    NARO_LibraryArtwork::GetInstance ().ReloadIconNow (record);
}

// ---- Entries -------------------------------------------------------------------------------

void NARO_UI_FrameworkEntryContextMenu (app_record_s* record)
{
  if (record == nullptr)
    return;
  // The state is asked on each frame, so an open menu switches between the start items and the
  // stop item as the service changes.
  if (! _ServiceRunning ())
  {
    // The two start items differ only in the second argument: true lets the service stop by
    // itself, false leaves that to the user. Neither asks for elevation.
    if (_Item (_Label ("Start service###FrameworkStartService"), kIconToggleOn, NARO_ImGui_GetStyleColorVec4 (NARO_Success)))
      NARO_UI_StartStopService (false, true, false);
    if (_Item (_Label ("Start service (manual stop)###FrameworkStartServiceManual"), kIconToggleOn,
               NARO_ImGui_GetStyleColorVec4 (NARO_Success)))
      NARO_UI_StartStopService (false, false, false);
  }
  else if (_Item (_Label ("Stop service###FrameworkStopService"), kIconToggleOff, NARO_ImGui_GetStyleColorVec4 (NARO_Warning)))
    NARO_UI_StartStopService (true, false, false);

  ImGui::Separator ();
  if (NARO_ImGui_BeginMenuEx (_Label ("Browse###FrameworkBrowse"), kIconFolder, kFolderYellow))
  {
    _FolderItem (_Label ("Install folder###FrameworkInstallFolder"), kIconFolderOpen, kFolderYellow, record->install_dir);
    // Written out instead of using _FolderItem because the record already holds this path in UTF-8
    // for the status text, so it needs no conversion.
    if (_Item (_Label ("Profile folders###FrameworkProfileFolders"), kIconFolderOpen, NARO_ImGui_GetStyleColorVec4 (NARO_Info)))
      NARO_Util_ExplorePath (record->injection.config.config_folder);
    _HandAndText (record->injection.config.config_folder_utf8);
    ImGui::EndMenu ();
  }

  ImGui::Separator ();
  _LinkItem (_Label ("Wiki###FrameworkWiki"), kIconBook, kWikiBlue, NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/"));
  _LinkItem ("Discord###FrameworkDiscord", kIconDiscord, kDiscordBlue, NARO_UI_LinkURL (NARO_LinkHost_Discord, L"/orvane"));
  _LinkItem ("Patreon###FrameworkPatreon", kIconPatreon, kPatreonRed, NARO_UI_LinkURL (NARO_LinkHost_Patreon, L"/orvane"));
  _LinkItem ("GitHub###FrameworkGitHub", kIconGitHub, _GitHubColor (), NARO_UI_LinkURL (NARO_LinkHost_GitHub, L"/Halvern"));

  ImGui::Separator ();
  {
    ImVec4 text = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
    // Dims the text to 70 percent of its current opacity: an alpha of 1.0 becomes 0.7.
    text.w *= 0.7f;
    ImGui::PushStyleColor (ImGuiCol_Text, text);
    const std::string link = ! record->details.pcgw_url.empty () ? record->details.pcgw_url : record->GetPCGamingWikiURL ();
    // The click is kept in a variable so that the style colour is popped before anything else
    // happens; only this item is drawn with the dimmed text.
    const bool clicked = _Item ("PCGamingWiki###FrameworkPCGW", kIconWiki, kGrey);
    ImGui::PopStyleColor ();
    if (clicked)
      NARO_Util_OpenURI (OV_UTF8ToWide (link), L"OPEN", nullptr);
    _HandAndText (link);
  }

  ImGui::Separator ();
  // Stores 99 as the favourite mark, where the viewer's entry below uses 98, so the two have
  // different Pin values.
  _FavoriteItem (record, 99, "###FrameworkFavorite");
}

void NARO_UI_ViewerEntryContextMenu (app_record_s* record)
{
  if (record == nullptr)
    return;
  // Never disabled: the tab decides what a launch of a running viewer does.
  if (_Item (_Label ("Open###ViewerOpen"), kIconImage, ImGui::GetStyleColorVec4 (ImGuiCol_Text)))
    NARO_LaunchRequest.requested = true;
  // The launch command is built only while the item is hovered, not on every frame the menu is
  // open.
  if (ImGui::IsItemHovered ())
  {
    app_record_s::launch_config_s* option = NARO_Lib_DefaultLaunchOption (record);
    // An entry may have no default launch option; the text is then empty and the null option is
    // not passed on.
    NARO_ImGui_SetHoverText (option != nullptr ? OV_WideToUTF8 (record->GetLaunchCommand (option, false).command_line)
                                               : std::string ());
  }

  ImGui::Separator ();
  if (NARO_ImGui_BeginMenuEx (_Label ("Browse###ViewerBrowse"), kIconFolder, kFolderYellow))
  {
    NARO_UI_ViewerFolderItems (record);
    ImGui::EndMenu ();
  }

  ImGui::Separator ();
  _LinkItem ("GitHub###ViewerGitHub", kIconGitHub, _GitHubColor (), NARO_UI_LinkURL (NARO_LinkHost_GitHub, L"/Halvern/PELA"));

  ImGui::Separator ();
  _FavoriteItem (record, 98, "###ViewerFavorite");
  const bool hidden = record->IsHidden ();
  if (_Item (_Label (hidden ? "Unhide###ViewerHide" : "Hide###ViewerHide"), hidden ? kIconEye : kIconEyeSlash, kGrey))
  {
    // As with the favourite mark, the earlier metadata is copied first and handed to the store
    // call with the changed record.
    const app_record_s::metadata_s before = record->metadata;
    // The mark is flipped from the state read before the item was drawn: a visible entry gets 1, a
    // hidden one 0.
    record->metadata.Hidden = hidden ? 0 : 1;
    // Hiding changes which entries are listed, so a stored change asks for a full refresh, where a
    // favourite only sorts the list again.
    if (NARO_Lib_StoreMetadata ({ record }, { before }))
      NARO_RepopulateLibrary = true;
  }
}

void NARO_UI_ViewerFolderItems (app_record_s* record)
{
  if (record == nullptr)
    return;
  // The folder and its existence are kept between frames, so the disk is not asked again while the
  // menu stays open.
  static std::wstring screenshots;
  static bool         exists = false;
  static bool         read   = false;
  // Read again each time the surrounding window appears, so a folder made since the last opening
  // shows up. The read flag covers a first call from a window that is already open.
  if (! read || ImGui::IsWindowAppearing ())
  {
    read        = true;
    screenshots = NARO_PELA_GetScreenshotsFolder ();
    // An empty path is ruled out before the disk is asked. If the folder does not exist, the
    // Screenshots item below is left out and not drawn disabled.
    exists      = ! screenshots.empty () && PathFileExistsW (screenshots.c_str ()) != FALSE;
  }
  _FolderItem (_Label ("Install folder###ViewerInstallFolder"), kIconFolderOpen, kFolderYellow, record->install_dir);
  if (exists)
    _FolderItem (_Label ("Screenshots###ViewerScreenshots"), kIconImages, kGrey, screenshots);
}
