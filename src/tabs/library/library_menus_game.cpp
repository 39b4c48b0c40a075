// The context menu of an ordinary game and its parts (see the header).
#include "library_menus_game.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "tabs/ini_editor/naro_ini_editor.h"
#include "tabs/library/library_launch.h"
#include "tabs/library/library_list.h"
#include "tabs/library/library_menus_items.h"
#include "tabs/library/library_panes.h"
#include "tabs/library/library_popups.h"
#include "tabs/library/library_properties.h"
#include "tabs/library/library_search.h"
#include "tabs/library/library_state.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ini_presets/naro_ini_presets.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_clipboard.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_replace_file.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_shortcut.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

using launch_config_s = app_record_s::launch_config_s;

namespace
{
  // Icon glyphs (UTF-8 of the icon font's code points).
  constexpr const char* kIconGamepad    = "\xef\x84\x9b";  // U+F11B
  constexpr const char* kIconPlay       = "\xef\x81\x8b";  // U+F04B
  constexpr const char* kIconRocket     = "\xef\x84\xb5";  // U+F135
  constexpr const char* kIconLock       = "\xef\x80\xa3";  // U+F023
  constexpr const char* kIconShield     = "\xef\x94\x85";  // U+F505
  constexpr const char* kIconChecked    = "\xef\x85\x8a";  // U+F14A
  constexpr const char* kIconUnchecked  = "\xef\x83\x88";  // U+F0C8
  constexpr const char* kIconWindow     = "\xef\x8b\x92";  // U+F2D2
  constexpr const char* kIconPower      = "\xef\x80\x91";  // U+F011
  constexpr const char* kIconFolderOpen = "\xef\x81\xbc";  // U+F07C
  constexpr const char* kIconFolder     = "\xef\x81\xbb";  // U+F07B
  constexpr const char* kIconImages     = "\xef\x8c\x82";  // U+F302
  constexpr const char* kIconSave       = "\xef\x83\x87";  // U+F0C7
  constexpr const char* kIconCogs       = "\xef\x82\x85";  // U+F085
  constexpr const char* kIconCog        = "\xef\x80\x93";  // U+F013
  constexpr const char* kIconFile       = "\xef\x85\x9c";  // U+F15C
  constexpr const char* kIconHeartBreak = "\xef\x9e\xa9";  // U+F7A9
  constexpr const char* kIconHeart      = "\xef\x80\x84";  // U+F004
  constexpr const char* kIconObjects    = "\xef\x89\x87";  // U+F247
  constexpr const char* kIconPaperclip  = "\xef\x83\x86";  // U+F0C6
  constexpr const char* kIconEye        = "\xef\x81\xae";  // U+F06E
  constexpr const char* kIconEyeSlash   = "\xef\x81\xb0";  // U+F070
  constexpr const char* kIconTrash      = "\xef\x87\xb8";  // U+F1F8
  constexpr const char* kIconShare      = "\xef\x81\xa4";  // U+F064
  constexpr const char* kIconWrench     = "\xef\x9f\x99";  // U+F7D9
  constexpr const char* kIconCode       = "\xef\x95\x92";  // U+F552
  constexpr const char* kIconBranch     = "\xef\x84\xa6";  // U+F126
  constexpr const char* kIconList       = "\xef\x83\x83";  // U+F0C3
  constexpr const char* kIconIdCard     = "\xef\x95\xb7";  // U+F577

  const ImVec4 kFolderYellow (1.0f, 207.0f / 255.0f, 72.0f / 255.0f, 1.0f);
  const ImVec4 kFavoriteRed  (245.0f / 255.0f, 66.0f / 255.0f, 66.0f / 255.0f, 1.0f);
  const ImVec4 kGrey         (200.0f / 255.0f, 200.0f / 255.0f, 200.0f / 255.0f, 1.0f);
  const ImVec4 kPink         (1.0f, 105.0f / 255.0f, 180.0f / 255.0f, 1.0f);

  constexpr float kFieldWidth = 150.0f;
  constexpr const char kBom [] = "\xEF\xBB\xBF";

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  // A label whose visible part is translated and whose "###" id stays.
  std::string _Label (const char* label) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, label); }

  ImVec4 _Style (NARO_ImGuiCol c) { return NARO_ImGui_GetStyleColorVec4 (c); }
  ImVec4 _Text (void) { return ImGui::GetStyleColorVec4 (ImGuiCol_Text); }
  ImVec4 _Disabled (void) { return ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled); }
  ImVec4 _Faded (ImVec4 c, float a) { c.w *= a; return c; }

  bool _Item (const char* label, const char* icon, const ImVec4& iconColor, bool enabled = true, const char* shortcut = nullptr)
  {
    return NARO_ImGui_MenuItemToggle (label, icon, iconColor, shortcut, nullptr, enabled);
  }

  // The hand cursor while the mouse is inside the last item, and the path as status text.
  void _PathHover (const std::string& utf8)
  {
    if (! ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled))
      return;
    if (ImGui::IsMouseHoveringRect (ImGui::GetItemRectMin (), ImGui::GetItemRectMax ()))
      NARO_ImGui_SetMouseCursorHand ();
    NARO_ImGui_SetHoverText (utf8);
  }

  bool _FileExists (const std::wstring& path)
  {
    const DWORD a = GetFileAttributesW (path.c_str ());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool _FolderExists (const std::wstring& path)
  {
    const DWORD a = GetFileAttributesW (path.c_str ());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  void _WriteFailedToast (const std::wstring& path)
  {
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, NARO_TOAST_DEFAULT_DISMISS * 2, nullptr, "%s\n%s",
                                     _Tr ("Could not write the configuration file."), OV_WideToUTF8 (path).c_str ()));
  }

  // The metadata stored, the list sorted and the selection revealed; when db.json could not
  // be written the record is as it was (before) and the list stays.
  bool _StoreAndSort (app_record_s* record, const app_record_s::metadata_s& before)
  {
    if (! NARO_Lib_StoreMetadata ({ record }, { before }))
      return false;
    NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
    c.SortApps (c.games);
    NARO_Lib_GetListFocusTarget ().listChanged = true;
    return true;
  }

  // ---- Play with ---------------------------------------------------------------------------

  bool _withoutFramework = false;

  struct item_look_s
  {
    bool        disabled    = false;
    bool        forLocal    = false;   // disabled for a local injection
    const char* trailing    = "";
  };

  item_look_s _Look (int32_t status, bool disabled, launch_config_s* option)
  {
    item_look_s look;
    look.forLocal = status == LaunchStatus_LocalInjection && _withoutFramework;
    look.disabled = disabled || look.forLocal;
    if (status == LaunchStatus_Disabled || (_withoutFramework && status == LaunchStatus_Available))
      look.trailing = kIconLock;
    else if (! _withoutFramework && status == LaunchStatus_Available && option->isElevated (false))
      look.trailing = kIconShield;
    return look;
  }

  bool _LaunchItem (const std::string& label, const char* icon, const item_look_s& look)
  {
    return NARO_ImGui_MenuItemWithIcon (label.c_str (), icon, look.trailing, _Style (NARO_Icon), _Disabled (), ! look.disabled);
  }

  void _LaunchTip (const item_look_s& look, int32_t status, const char* otherwise)
  {
    if (look.forLocal)
      NARO_UI_LocalInjectionTooltip ();
    else if (status == LaunchStatus_Disabled)
      NARO_ImGui_SetHoverTip (_Tr ("Orvane has been disabled for this launch configuration."), false, true);
    else if (otherwise != nullptr)
      NARO_ImGui_SetHoverTip (_Tr (otherwise), false, true);
  }

  std::string _OptionName (launch_config_s& option)
  {
    std::string name = option.getDescriptionUTF8 ();
    return name.empty () ? option.getExecutablePathUTF8 () : name;
  }

  // What the submenu shows: the platform item, the option list, or nothing.
  struct play_with_s { bool platform = false; bool list = false; };
  play_with_s _PlayWithShown (app_record_s* record)
  {
    play_with_s shown;
    launch_config_s* primary = record->launch_configs.empty () ? nullptr : &record->launch_configs.begin ()->second;
    shown.platform = primary != nullptr && record->store != NARO_Store_Custom && NARO_Lib_IsListableOption (*primary) &&
                     ! record->LaunchesInstantly (true, primary);
    shown.list = record->HasValidExecutable () && (record->details.extra_launch_options > 0 || record->SupportsInstantPlay ());
    if (! shown.list && shown.platform)
    {
      launch_config_s* def = record->FindLaunchConfig (record->metadata.DefaultLaunch);
      if (def == nullptr)
        def = primary;
      if (def == primary && ! record->LaunchesInstantly (false, primary))
        shown.platform = false;
    }
    return shown;
  }

  // ---- Configuration popup -----------------------------------------------------------------

  int _configMenuFrame = -1;

  // ---- Running game --------------------------------------------------------------------

  struct window_search_s
  {
    DWORD pid       = 0;
    HWND  app       = nullptr;
    HWND  taskbar   = nullptr;
  };

  BOOL CALLBACK _EnumWindow (HWND window, LPARAM param)
  {
    window_search_s& s = *reinterpret_cast<window_search_s*> (param);
    DWORD owner = 0;
    GetWindowThreadProcessId (window, &owner);
    if (owner != s.pid || ! IsWindowVisible (window))
      return TRUE;
    const LONG_PTR ex = GetWindowLongPtrW (window, GWL_EXSTYLE);
    if ((ex & WS_EX_APPWINDOW) != 0)
    {
      s.app = window;
      return FALSE;
    }
    if (s.taskbar == nullptr && (ex & WS_EX_TOOLWINDOW) == 0 && GetWindow (window, GW_OWNER) == nullptr)
      s.taskbar = window;
    return TRUE;
  }

  // The switch waits for the menu to close on a timer of the GUI thread, so the frame goes
  // on and nothing of it outlives the launcher's own message loop.
  DWORD    _switchPid   = 0;
  UINT_PTR _switchTimer = 0;

  void CALLBACK _SwitchTimer (HWND, UINT, UINT_PTR timer, DWORD)
  {
    KillTimer (nullptr, timer);
    _switchTimer = 0;
    const DWORD pid = _switchPid;
    _switchPid = 0;
    NARO_Lib_SwitchToProcessWindow (pid);
  }

  void _StartSwitch (DWORD pid)
  {
    if (pid == 0)
      return;
    _switchPid   = pid;
    // An earlier switch still waiting is replaced: the last choice counts.
    _switchTimer = SetTimer (nullptr, _switchTimer, NARO_LIB_SWITCH_PAUSE_MS, _SwitchTimer);
    if (_switchTimer == 0)
    {
      LOG_WARNING << "Could not wait to switch to process " << pid << ": " << GetLastError ();
      _switchPid = 0;
    }
  }

  // ---- Manage ---------------------------------------------------------------------------

  struct manage_state_s
  {
    int  renameIndex = -1;
    char renameBuffer [NARO_LIB_CATEGORY_NAME_BYTES] = { };
    bool renameFocused = false;
    char addBuffer [NARO_LIB_CATEGORY_NAME_BYTES] = { };
  };
  manage_state_s _manage;

  bool _IsBuiltIn (const std::string& name)
  {
    return name == NARO_LIB_CATEGORY_FAVORITES || name == NARO_LIB_CATEGORY_GAMES;
  }

  void _StoreCategories (void)
  {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    std::vector<std::wstring> names, states;
    for (const NARO_Category& c : s.vCategories)
    {
      names.push_back (OV_UTF8ToWide (c.first));
      states.push_back (c.second ? L"1" : L"0");
    }
    s.regKVCategories.putValue (names);
    s.regKVCategoriesState.putValue (states);
  }

  void _CategorySubmenu (app_record_s* record)
  {
    NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
    const bool favorite = NARO_Lib_IsFavorite (*record);
    ImGui::PushID ("###ManageCategories");
    ImGui::PushItemFlag (ImGuiItemFlags_AutoClosePopups, false);
    if (favorite)
    {
      ImGui::TextDisabled ("%s", _Tr ("Favorited games are always shown under Favorites."));
      ImGui::Separator ();
    }
    std::string chosen;
    bool changed = false;
    int i = 0;
    const std::vector<NARO_Category> categories = settings.vCategories;
    for (const NARO_Category& c : categories)
    {
      if (_IsBuiltIn (c.first))
        continue;
      const int index = i++;
      if (index == _manage.renameIndex)
      {
        if (! _manage.renameFocused)
          ImGui::SetKeyboardFocusHere ();
        ImGui::SetNextItemWidth (kFieldWidth * NARO_ImGui_UIScale);
        if (ImGui::InputText ("###ManageCategoriesRename", _manage.renameBuffer, sizeof (_manage.renameBuffer),
                              ImGuiInputTextFlags_EnterReturnsTrue))
        {
          const std::string text = _manage.renameBuffer;
          _manage.renameBuffer [0] = '\0';
          if (! text.empty () && ! _IsBuiltIn (text))
          {
            NARO_Lib_CategoryRequest_s& r = NARO_Lib_CategoryRequest;
            r = NARO_Lib_CategoryRequest_s ();
            r.oldName = c.first;
            r.newName = text;
            r.open    = true;
            r.merge   = NARO_Lib_CategoryExists (text);
            _manage.renameIndex   = -1;
            _manage.renameFocused = false;
            ImGui::CloseCurrentPopup ();
          }
        }
        else if (! _manage.renameFocused)
          _manage.renameFocused = true;
        else if (! ImGui::IsItemActive ())
        {
          _manage.renameIndex   = -1;
          _manage.renameFocused = false;
        }
        if (ImGui::IsItemActive ())
          NARO_Lib_GetSearchState ().suppressOnce = true;
        continue;
      }
      const std::string label = c.first + "###ManageCategory-" + std::to_string (index);
      if (ImGui::MenuItem (label.c_str (), nullptr, record->metadata.Category == c.first, ! favorite))
      {
        chosen  = c.first;
        changed = true;
      }
      const std::string popup = "###Popup-" + std::to_string (index);
      if (ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseClicked (ImGuiMouseButton_Right))
        ImGui::OpenPopup (popup.c_str ());
      if (ImGui::BeginPopup (popup.c_str ()))
      {
        ImGui::PushItemFlag (ImGuiItemFlags_AutoClosePopups, true);
        if (ImGui::Selectable ((std::string (_Tr ("Rename")) + "###PopupRename-" + std::to_string (index)).c_str ()))
        {
          _manage.renameIndex = index;
          std::strncpy (_manage.renameBuffer, c.first.c_str (), sizeof (_manage.renameBuffer) - 1);
          _manage.renameBuffer [sizeof (_manage.renameBuffer) - 1] = '\0';
          _manage.renameFocused = false;
          ImGui::CloseCurrentPopup ();
        }
        if (ImGui::Selectable ((std::string (_Tr ("Remove")) + "###PopupRemove-" + std::to_string (index)).c_str ()))
        {
          NARO_Lib_CategoryRequest_s& r = NARO_Lib_CategoryRequest;
          r = NARO_Lib_CategoryRequest_s ();
          r.oldName = c.first;
          r.open    = true;
          r.remove  = true;
          ImGui::CloseCurrentPopup ();
        }
        ImGui::PopItemFlag ();
        ImGui::EndPopup ();
      }
    }
    if (changed)
      NARO_Lib_ToggleCategory (record, chosen);
    if (settings.vCategories.size () > 2)
      ImGui::Separator ();

    ImGui::BeginDisabled (favorite);
    ImGui::SetNextItemWidth (kFieldWidth * NARO_ImGui_UIScale);
    if (ImGui::InputTextWithHint ("###ManageCategoriesAddNew", _Tr ("New category..."), _manage.addBuffer,
                                  sizeof (_manage.addBuffer), ImGuiInputTextFlags_EnterReturnsTrue))
    {
      const std::string name = _manage.addBuffer;
      _manage.addBuffer [0] = '\0';
      NARO_Lib_ApplyTypedCategory (record, name);
    }
    if (ImGui::IsItemActive ())
      NARO_Lib_GetSearchState ().suppressOnce = true;
    ImGui::EndDisabled ();
    ImGui::PopItemFlag ();
    ImGui::PopID ();
  }

  void _Row (const char* label, const std::string& value, const char* tip = nullptr)
  {
    if (ImGui::MenuItem (label, value.c_str ()))
      NARO_Util_SetClipboardData (OV_UTF8ToWide (value));
    if (tip != nullptr)
      NARO_ImGui_SetHoverTip (_Tr (tip));
  }

  void _Heading (const char* text)
  {
    ImGui::BeginDisabled ();
    ImGui::MenuItem (text);
    ImGui::EndDisabled ();
  }

  // Separators before the first user option and the first launcher-only option.
  struct option_separators_s
  {
    bool user = false, launcher = false;
    void before (const launch_config_s& o)
    {
      if (o.from_user && ! user)                     { user = true; ImGui::Separator (); }
      else if (o.from_naro && ! o.from_user && ! launcher) { launcher = true; ImGui::Separator (); }
    }
  };
}

// ---- Launch items ------------------------------------------------------------------------

bool NARO_Lib_IsListableOption (const launch_config_s& option)
{
  return option.valid != 0 && ! option.duplicate;
}

int32_t NARO_Lib_GetLaunchOptionStatus (app_record_s* record, launch_config_s* option)
{
  if (record == nullptr || option == nullptr || ! NARO_InjectionContext::GetInstance ().bHasServlet.load ())
    return LaunchStatus_Unavailable;
  const int32_t type = option->injection.type != 0 ? option->injection.type : record->injection.type;
  if (type == NARO_INJECTION_LOCAL)
    return LaunchStatus_LocalInjection;
  if (option->isEffectivelyDisabled () || NARO_Lib_IsBlacklistedByPattern (option))
    return option->isIgnoringBlacklist (false) ? LaunchStatus_Available : LaunchStatus_Disabled;
  return LaunchStatus_Available;
}

std::string NARO_UI_LaunchOptionTooltip (app_record_s* record, launch_config_s* option)
{
  if (record == nullptr || option == nullptr || record->store == NARO_Store_Custom)
    return std::string ();
  std::string text;
  if (record->LaunchesInstantly (false, option))
    text = _Tr ("Starts the game directly (Instant play).");
  else
  {
    text = _Tr ("Starts the game through {0}.");
    if (const size_t at = text.find ("{0}"); at != std::string::npos)
      text.replace (at, 3, record->store_name);
  }
  if (! record->launch_configs.empty () && option != &record->launch_configs.begin ()->second)
  {
    std::string line = _Tr ("Launch option: {0}");
    if (const size_t at = line.find ("{0}"); at != std::string::npos)
      line.replace (at, 3, _OptionName (*option));
    text += "\n" + line;
  }
  return text;
}

void NARO_UI_LocalInjectionTooltip (void)
{
  NARO_ImGui_SetHoverTip (_Tr ("This option is not available due to a local injection being used."), false, true);
}

std::string NARO_Lib_LaunchConfigPathUTF8 (app_record_s* record, launch_config_s* option)
{
  if (record == nullptr || option == nullptr)
    return std::string ();
  const app_record_s::launch_command_s cmd = record->GetLaunchCommand (option, false);
  if (! cmd.command_line.empty ())
    return OV_WideToUTF8 (cmd.command_line);
  std::wstring line = option->executable_path;
  if (! cmd.arguments.empty ())
    line += L" " + cmd.arguments;
  return OV_WideToUTF8 (line);
}

void NARO_UI_PlayWithItems (app_record_s* record, bool disabled)
{
  const play_with_s shown = _PlayWithShown (record);
  launch_config_s* primary = record->launch_configs.empty () ? nullptr : &record->launch_configs.begin ()->second;
  if (shown.platform)
  {
    const int32_t status = NARO_Lib_GetLaunchOptionStatus (record, primary);
    const item_look_s look = _Look (status, disabled, primary);
    if (_LaunchItem (record->store_name + "###GameContextMenu_PlayWithPlatform", kIconGamepad, look))
    {
      NARO_LaunchRequest.config           = primary;
      NARO_LaunchRequest.throughClient    = true;
      NARO_LaunchRequest.withoutFramework = _withoutFramework;
    }
    if (ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled))
      NARO_ImGui_SetHoverText (NARO_Lib_LaunchConfigPathUTF8 (record, primary));
    _LaunchTip (look, status, "Starts the primary launch option through the platform client.");
  }
  if (shown.list)
  {
    if (shown.platform)
      ImGui::Separator ();
    option_separators_s separators;
    for (auto& [id, option] : record->launch_configs)
    {
      if (! NARO_Lib_IsListableOption (option))
        continue;
      separators.before (option);
      const int32_t status = NARO_Lib_GetLaunchOptionStatus (record, &option);
      const item_look_s look = _Look (status, disabled, &option);
      const std::string label = OV_FormatString ("%s###GameContextMenu_PlayWith-%d", _OptionName (option).c_str (), id);
      if (_LaunchItem (label, kIconRocket, look))
      {
        NARO_LaunchRequest.config           = &option;
        NARO_LaunchRequest.instant          = true;
        NARO_LaunchRequest.withoutFramework = _withoutFramework;
      }
      if (ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled))
        NARO_ImGui_SetHoverText (NARO_Lib_LaunchConfigPathUTF8 (record, &option));
      _LaunchTip (look, status, nullptr);
    }
  }
  if (NARO_InjectionContext::GetInstance ().bHasServlet.load ())
  {
    ImGui::PushStyleColor (ImGuiCol_Text, _Faded (_Style (NARO_TextBase), 0.7f));
    ImGui::PushItemFlag (ImGuiItemFlags_AutoClosePopups, false);
    if (_Item (_Label ("without Orvane###GameContextMenu_PlayWithWoOV").c_str (),
               _withoutFramework ? kIconChecked : kIconUnchecked,
               _withoutFramework ? _Style (NARO_Icon) : _Disabled (), ! disabled))
      _withoutFramework = ! _withoutFramework;
    ImGui::PopItemFlag ();
    ImGui::PopStyleColor ();
    NARO_ImGui_SetHoverTip (_Tr ("Skips Orvane for this launch."));
  }
}

void DrawGameContextMenu_PlayWith (app_record_s* record, bool disabled)
{
  if (record == nullptr)
    return;
  const play_with_s shown = _PlayWithShown (record);
  if (! shown.platform && ! shown.list)
    return;
  const bool open = NARO_ImGui_BeginMenuEx (_Label ("Play with###GameContextMenu_PlayWith").c_str (), kIconPlay, _Text (), ! disabled);
  NARO_ImGui_SetHoverTip (_Tr ("Starts a specific launch option: through the platform client, or directly (Instant play)."),
                          false, true);
  if (! open)
    return;
  if (ImGui::IsWindowAppearing ())
    _withoutFramework = false;
  NARO_UI_PlayWithItems (record, disabled);
  ImGui::EndMenu ();
}

// ---- Configuration file ------------------------------------------------------------------

bool NARO_Lib_CreateFolderChain (const std::wstring& folder)
{
  if (folder.empty ())
    return false;
  size_t pos = 0;
  if (folder.size () >= 2 && folder [1] == L':')
    pos = 2;
  while (pos < folder.size ())
  {
    size_t next = folder.find_first_of (L"\\/", pos);
    if (next == std::wstring::npos)
      next = folder.size ();
    if (next > pos)
    {
      const std::wstring part = folder.substr (0, next);
      if (! _FolderExists (part) && ! CreateDirectoryW (part.c_str (), nullptr) && GetLastError () != ERROR_ALREADY_EXISTS)
        return false;
    }
    pos = next + 1;
  }
  return _FolderExists (folder);
}

bool NARO_Lib_WriteConfigFile (app_record_s* record, const std::wstring& text)
{
  if (record == nullptr || record->injection.config.config_path.empty ())
    return false;
  const std::wstring& path = record->injection.config.config_path;
  NARO_Lib_CreateFolderChain (record->injection.config.config_folder);
  const std::string bytes = std::string (kBom) + OV_WideToUTF8 (text);
  if (NARO_Util_ReplaceFile (path, bytes.data (), bytes.size (), true))
    return true;
  LOG_WARNING << "Could not write the configuration file " << path;
  _WriteFailedToast (path);
  return false;
}

bool NARO_Lib_EnsureConfigFile (app_record_s* record)
{
  if (record == nullptr || record->injection.config.config_path.empty ())
    return false;
  const std::wstring& path = record->injection.config.config_path;
  if (_FileExists (path))
    return true;
  NARO_Lib_CreateFolderChain (record->injection.config.config_folder);
  if (NARO_Util_ReplaceFile (path, kBom, 3, true))
    return true;
  LOG_WARNING << "Could not create the configuration file " << path;
  return false;
}

void NARO_Lib_OpenConfigFile (app_record_s* record)
{
  // An empty path would make the editor ask for a file instead.
  if (record == nullptr || record->injection.config.config_path.empty ())
    return;
  NARO_Lib_EnsureConfigFile (record);
  NARO_UI_IniEditor_OpenFile (nullptr, 0, record->injection.config.config_path, record->GetTitle ());
}

void NARO_Lib_RunPresetRequest (app_record_s* record, int32_t kind, const std::wstring& presetPath)
{
  if (record == nullptr || kind == PresetNone)
    return;
  const std::wstring& path = record->injection.config.config_path;
  switch (kind)
  {
    case PresetApplyFile:
    {
      LOG_VERBOSE << "Copying " << presetPath << " over to " << path << ", overwriting any existing file in the process.";
      NARO_Lib_CreateFolderChain (record->injection.config.config_folder);
      std::string bytes;
      bool read = false;
      HANDLE in = CreateFileW (presetPath.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (in != INVALID_HANDLE_VALUE)
      {
        LARGE_INTEGER size { };
        if (GetFileSizeEx (in, &size) && size.QuadPart < (64 << 20))
        {
          bytes.resize (static_cast<size_t> (size.QuadPart));
          DWORD got = 0;
          read = bytes.empty () || (ReadFile (in, bytes.data (), static_cast<DWORD> (bytes.size ()), &got, nullptr) && got == bytes.size ());
        }
        CloseHandle (in);
      }
      if (! read || ! NARO_Util_ReplaceFile (path, bytes.data (), bytes.size (), true))
      {
        LOG_WARNING << "Could not copy " << presetPath << " over to " << path;
        _WriteFailedToast (path);
      }
      break;
    }
    case PresetApplyCompatibility: NARO_Lib_WriteConfigFile (record, NARO_IniEditor_CompatibilityConfig); break;
    case PresetReset:              NARO_Lib_WriteConfigFile (record, std::wstring ()); break;
    case PresetEditFile:           NARO_UI_IniEditor_OpenFile (nullptr, 0, presetPath, std::string ()); break;
    case PresetNewCustom:          NARO_UI_IniEditor_NewCustomPreset (); break;
    default: break;
  }
}

void DrawGameConfigMenu (app_record_s* record, bool openAbove)
{
  if (record == nullptr)
    return;
  // One id for every caller, so two callers in one frame share the popup.
  static const ImGuiID popupId = ImHashStr ("###GameConfigMenu");
  if (! ImGui::IsPopupOpen (popupId, ImGuiPopupFlags_AnyPopupLevel) &&
      ImGui::IsItemHovered () && ImGui::IsMouseClicked (ImGuiMouseButton_Right))
    ImGui::OpenPopupEx (popupId);
  const int frame = ImGui::GetFrameCount ();
  if (_configMenuFrame == frame)
    return;
  if (openAbove && ImGui::IsPopupOpen (popupId, ImGuiPopupFlags_AnyPopupLevel))
  {
    const ImVec2 at (ImGui::GetItemRectMin ().x, ImGui::GetItemRectMin ().y - ImGui::GetStyle ().ItemSpacing.y);
    ImGui::SetNextWindowPos (at, ImGuiCond_Always, ImVec2 (0.0f, 1.0f));
  }
  if (! ImGui::BeginPopupEx (popupId, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings))
    return;
  _configMenuFrame = frame;
  ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0, 0, 0, 0));
  if (ImGui::Selectable (_Label ("External Editor###GameConfigMenu_External").c_str ()))
  {
    NARO_Lib_EnsureConfigFile (record);
    NARO_Util_OpenURI (record->injection.config.config_path, nullptr, nullptr);
  }
  ImGui::Separator ();
  const NARO_IniPresetRequest request = NARO_UI_IniEditor_DrawPresetsMenu (true);
  ImGui::PopStyleColor ();
  ImGui::EndPopup ();
  NARO_Lib_RunPresetRequest (record, request.kind, request.path);
}

// ---- Running game ------------------------------------------------------------------------

HWND NARO_Lib_FindProcessWindow (DWORD pid, bool* appWindow)
{
  window_search_s s;
  s.pid = pid;
  if (pid != 0)
    EnumWindows (_EnumWindow, reinterpret_cast<LPARAM> (&s));
  if (appWindow != nullptr)
    *appWindow = s.app != nullptr;
  return s.app != nullptr ? s.app : s.taskbar;
}

bool NARO_Lib_SwitchToProcessWindow (DWORD pid)
{
  if (pid == 0)
    return false;
  bool app = false;
  HWND window = NARO_Lib_FindProcessWindow (pid, &app);
  if (window == nullptr)
  {
    LOG_WARNING << "Could not find a window to switch to for process " << pid;
    return false;
  }
  wchar_t className [128] = { };
  GetClassNameW (window, className, 127);
  LOG_VERBOSE << "Switching to the window " << static_cast<const void*> (window) << " (class: " << className << ", "
              << (app ? "app window" : "taskbar window") << ") of process " << pid;
  if (IsIconic (window))
    ShowWindow (window, SW_RESTORE);
  SetForegroundWindow (window);
  return true;
}

void DrawGameContextMenu_Running (app_record_s* record)
{
  if (record == nullptr || record->status.running == 0)
    return;
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  // The launch table's handle is closed by the running-state scan when the game ends, under
  // the table's lock: it is read, and duplicated for a request, only while that lock is held.
  const auto findSlot = [&] () -> const launch_slot_s* {
    const launch_slot_s* entry = nullptr;
    for (const launch_slot_s& slot : c.launch_slots)
      if (slot.iAppID == static_cast<int> (record->id) && slot.iPlatformID == record->store)
        entry = &slot;
    return entry;
  };
  bool  inTable = false;
  DWORD pid     = 0;
  bool  enabled = true;
  {
    std::lock_guard<std::recursive_mutex> lock (c.mutex);
    if (const launch_slot_s* entry = findSlot ())
    {
      inTable = true;
      const HANDLE handle = entry->hProcess.load ();
      enabled = handle != nullptr;
      pid     = handle != nullptr ? GetProcessId (handle) : 0;
    }
  }
  if (! inTable)
  {
    if (record->status.pid == 0)
      return;
    pid = record->status.pid;
  }
  ImGui::Separator ();
  if (_Item (_Label ("Switch to game###GameContextMenu_SwitchTo").c_str (), kIconWindow, _Text (), enabled))
    _StartSwitch (pid);
  if (_Item (_Label ("Terminate game###GameContextMenu_Terminate").c_str (), kIconPower, _Text (), enabled))
  {
    std::lock_guard<std::recursive_mutex> lock (c.mutex);
    const launch_slot_s* entry = inTable ? findSlot () : nullptr;
    // A game of the table whose entry is gone has ended: its id may name another process by now.
    NARO_Lib_RequestTerminate (entry != nullptr ? entry->hProcess.load () : nullptr, inTable ? 0 : pid, record->GetTitle ());
  }
}

// ---- Folders -----------------------------------------------------------------------------

void NARO_UI_GameFoldersMenu (app_record_s* record)
{
  if (record == nullptr)
    return;
  const std::wstring install = record->GetInstallPath ();
  if (_Item (_Label ("Game folder###GameFolders_Game").c_str (), kIconFolderOpen, kFolderYellow))
    NARO_Util_ExplorePath (install);
  _PathHover (OV_WideToUTF8 (install));

  const std::wstring& profile = record->injection.config.config_folder;
  if (_Item (_Label ("Profile folder###GameFolders_Profile").c_str (), kIconFolderOpen, _Style (NARO_Info)))
  {
    if (! _FolderExists (profile))
      NARO_Lib_CreateFolderChain (profile);
    NARO_Util_ExplorePath (profile);
  }
  _PathHover (OV_WideToUTF8 (profile));

  if (record->details.has_screenshots)
  {
    if (_Item (_Label ("Screenshots###GameFolders_Screenshots").c_str (), kIconImages, kGrey))
      NARO_Util_ExplorePath (record->details.screenshots_folder);
    _PathHover (OV_WideToUTF8 (record->details.screenshots_folder));
  }

  const auto& saves = record->details.cloud_saves;
  if (saves.empty ())
    return;
  ImGui::Separator ();
  if (! NARO_ImGui_BeginMenuEx (_Label ("Save/config folders###GameFolders_Saves").c_str (), kIconSave, kGrey))
    return;
  for (const auto& save : saves)
  {
    if (_Item (save.label.c_str (), kIconFolderOpen, kFolderYellow))
    {
      NARO_Util_ExplorePath (save.folder);
      ImGui::CloseCurrentPopup ();
    }
    _PathHover (save.folder_utf8);
  }
  ImGui::EndMenu ();
}

void NARO_UI_BrowseMenu (app_record_s* record)
{
  if (! NARO_ImGui_BeginMenuEx (_Label ("Browse###GameContextMenu_Browse").c_str (), kIconFolder, kFolderYellow))
    return;
  NARO_UI_GameFoldersMenu (record);
  ImGui::EndMenu ();
}

// ---- Manage and Developer ------------------------------------------------------------------

bool NARO_Lib_IsFavorite (const app_record_s& record)
{
  return record.metadata.Pin > 0 || (record.metadata.Pin == -1 && record.GetStoreFavorite () == 1);
}

bool NARO_Lib_IsHiddenGame (const app_record_s& record)
{
  return record.IsHidden ();
}

void NARO_Lib_ToggleFavorite (app_record_s* record)
{
  if (record == nullptr)
    return;
  const app_record_s::metadata_s before = record->metadata;
  record->metadata.Pin = NARO_Lib_IsFavorite (*record) ? 0 : 1;
  if (_StoreAndSort (record, before))
    LOG_INFO << "[Library] " << record->GetTitle () << (record->metadata.Pin == 1 ? " is now a favorite" : " is no longer a favorite");
}

void NARO_Lib_ToggleHidden (app_record_s* record)
{
  if (record == nullptr)
    return;
  const app_record_s::metadata_s before = record->metadata;
  record->metadata.Hidden = record->IsHidden () ? 0 : 1;
  if (NARO_Lib_StoreMetadata ({ record }, { before }))
    NARO_RepopulateLibrary = true;
}

void NARO_Lib_ToggleCategory (app_record_s* record, const std::string& name)
{
  if (record == nullptr)
    return;
  const app_record_s::metadata_s before = record->metadata;
  record->metadata.Category = record->metadata.Category == name ? std::string () : name;
  _StoreAndSort (record, before);
}

void NARO_Lib_ApplyTypedCategory (app_record_s* record, const std::string& name)
{
  // An empty Enter changes nothing: clearing the category first would change the game's
  // data on an accidental keypress.
  if (record == nullptr || name.empty ())
    return;
  const app_record_s::metadata_s before = record->metadata;
  if (name == NARO_LIB_CATEGORY_FAVORITES)
    record->metadata.Pin = 1;
  else if (name == NARO_LIB_CATEGORY_GAMES)
  {
    record->metadata.Pin = 0;
    record->metadata.Category.clear ();
  }
  else
  {
    if (! NARO_Lib_CategoryExists (name))
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.vCategories.emplace_back (name, false);
      s.vCategories = NARO_RegistrySettings_SortCategories (std::move (s.vCategories));
      _StoreCategories ();
    }
    record->metadata.Category = name;
  }
  _StoreAndSort (record, before);
}

std::wstring NARO_Lib_DesktopShortcutPath (const app_record_s& record, const std::wstring& desktop)
{
  std::wstring folder = desktop;
  while (! folder.empty () && (folder.back () == L'\\' || folder.back () == L'/'))
    folder.pop_back ();
  const std::string name = NARO_Util_StripInvalidFilenameCharsA (record.GetTitle ());
  return OV_FormatStringW (L"%ws\\%ws.lnk", folder.c_str (), OV_UTF8ToWide (name).c_str ());
}

bool NARO_Lib_CreateDesktopShortcut (app_record_s* record)
{
  if (record == nullptr)
    return false;
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  const std::wstring file = NARO_Lib_DesktopShortcutPath (*record, paths.path (NARO_KnownFolder_Desktop));
  std::wstring working;
  if (! record->launch_configs.empty ())
    if (launch_config_s* option = record->GetDefaultLaunchConfig ())
    {
      working = option->getWorkingDirectory ();
      if (working.empty ())
        working = option->getExecutableFolder ();
    }
  const std::wstring arguments = record->GetLaunchCommandLine ();
  const std::wstring icon      = record->GetExecutablePath ();
  const std::wstring name      = OV_UTF8ToWide (NARO_Util_StripInvalidFilenameCharsA (record->GetTitle ()));
  const bool ok = NARO_Util_CreateShortcut (file.c_str (), paths.executable, arguments.c_str (), working, name, icon);
  if (ok) LOG_INFO << "Created the desktop shortcut " << file;
  else    LOG_WARNING << "Could not create the desktop shortcut " << file;
  NARO_ImGui_InfoMessage (_Tr ("Create desktop shortcut"),
                          _Tr (ok ? "A desktop shortcut has been created." : "Failed to create a desktop shortcut!"));
  return ok;
}

std::string NARO_UI_StoreFavoriteTooltip (const std::string& storeName)
{
  std::string text = _Tr ("Favorited in {0}. Changing it here only affects Orvane.");
  if (const size_t at = text.find ("{0}"); at != std::string::npos)
    text.replace (at, 3, storeName);
  return text;
}

void DrawGameContextMenu_Manage (app_record_s* record)
{
  if (record == nullptr || ! NARO_ImGui_BeginMenuEx (_Label ("Manage###GameContextMenu_Manage").c_str (), kIconCogs, _Text ()))
    return;
  if (_Item (_Label ("Properties###Manage-Properties").c_str (), kIconCog, _Style (NARO_Info)))
    NARO_Properties_Request = NARO_PropsRequest_Open;

  if (_Item (_Label ("Configuration###Manage-Configuration").c_str (), kIconFile, _Text ()))
    NARO_Lib_OpenConfigFile (record);
  _PathHover (record->injection.config.config_path_utf8);
  DrawGameConfigMenu (record, false);

  const bool favorite = NARO_Lib_IsFavorite (*record);
  const std::string favLabel = _Label (favorite ? "Unfavorite###Manage-Favorite" : "Favorite###Manage-Favorite");
  if (_Item (favLabel.c_str (), favorite ? kIconHeartBreak : kIconHeart, kFavoriteRed))
    NARO_Lib_ToggleFavorite (record);
  else if (record->metadata.Pin == -1 && record->GetStoreFavorite () == 1)
    NARO_ImGui_SetHoverTip (NARO_UI_StoreFavoriteTooltip (record->store_name));

  ImGui::Separator ();
  if (NARO_ImGui_BeginMenuEx (_Label ("Category###Manage-Category").c_str (), kIconObjects, kGrey))
  {
    _CategorySubmenu (record);
    ImGui::EndMenu ();
  }
  ImGui::Separator ();
  if (record->HasProperties ())
    if (_Item (_Label ("Create desktop shortcut###Manage-Shortcut").c_str (), kIconPaperclip, kGrey))
      NARO_Lib_CreateDesktopShortcut (record);
  const bool hidden = record->IsHidden ();
  if (_Item (_Label (hidden ? "Unhide###Manage-Hide" : "Hide###Manage-Hide").c_str (), hidden ? kIconEye : kIconEyeSlash, kGrey))
    NARO_Lib_ToggleHidden (record);
  if (record->IsCustom ())
    if (_Item (_Label ("Remove###Manage-Remove").c_str (), kIconTrash, kGrey))
      NARO_LibraryRemoveGameRequest = 1;
  ImGui::EndMenu ();
}

void DrawGameContextMenu_Developer (app_record_s* record)
{
  if (record == nullptr || ! NARO_RegistrySettings::GetInstance ().bDeveloperMode)
    return;
  ImGui::Separator ();
  if (! NARO_ImGui_BeginMenuEx (_Label ("Developer###GameContextMenu_Developer").c_str (), kIconCode, _Style (NARO_Warning)))
    return;
  const app_record_s::metadata_s& m = record->metadata;
  if (NARO_ImGui_BeginMenuEx (_Label ("Application###Developer-Application").c_str (), kIconFile, _Text ()))
  {
    ImGui::PushID ("#General");
    _Heading (_Tr ("General"));
    _Row ("Name", record->title_raw);
    _Row ("Name (clean)", record->title_clean);
    _Row ("Pseudo ID", std::to_string (record->id));
    _Row ("Store", record->store_name);
    _Row ("Install Directory", OV_WideToUTF8 (record->install_dir));
    ImGui::PopID ();
    ImGui::Separator ();
    ImGui::PushID ("#NARO");
    _Heading (_Tr ("Custom Data"));
    if (! m.Name.empty ())
      _Row ("Name", m.Name);
    _Row ("Category", m.Category);
    _Row ("Uses", std::to_string (m.Uses), "The number of times this game has been launched.");
    _Row ("Last Used", m.used_text.empty () ? m.Used : m.used_text);
    _Row ("CPU Architecture", std::to_string (m.CPU));
    _Row ("Favorited", std::to_string (m.Pin));
    _Row ("Hidden", std::to_string (m.Hidden));
    ImGui::PopID ();
    const auto rows = record->GetDetailsRows ();
    if (! rows.empty ())
    {
      ImGui::Separator ();
      ImGui::PushID (("#" + record->store_name).c_str ());
      _Heading ((record->store_name + " Data").c_str ());
      for (const auto& [label, value] : rows)
        _Row (label.c_str (), value);
      ImGui::PopID ();
    }
    ImGui::EndMenu ();
  }
  record->DrawStoreMenu ();

  ImGui::Separator ();
  if (! record->steam_branches.empty () || ! record->details.branch_list.empty ())
  {
    const std::string label = OV_FormatString ("%s (%i)###Developer-Branches", _Tr ("Branches"),
                                               static_cast<int> (record->details.branch_list.size ()));
    if (NARO_ImGui_BeginMenuEx (label.c_str (), kIconBranch, kFolderYellow))
    {
      int n = 0;
      for (auto& entry : record->steam_branches)
      {
        steam_branch_s& b = entry.second;
        ImGui::PushStyleColor (ImGuiCol_Text, _Faded (_Style (NARO_TextBase), b.password_required ? 0.7f : 1.0f));
        const bool open = ImGui::BeginMenu ((entry.first + "###Branch-" + std::to_string (n++)).c_str ());
        ImGui::PopStyleColor ();
        if (! open)
          continue;
        _Row ("Name", entry.first);
        if (! b.description.empty ())
          _Row ("Description", b.getDescriptionUTF8 ());
        _Row ("App build #", std::to_string (b.build_id));
        if (b.time_updated > 0)
          _Row ("Last update", b.getUpdateTextUTF8 ());
        _Row ("Accessibility", b.password_required ? "Private (password required)" : "Public");
        ImGui::EndMenu ();
      }
      ImGui::EndMenu ();
    }
  }
  ImGui::Separator ();
  if (! record->launch_configs.empty ())
  {
    const std::string label = OV_FormatString ("%s (%i)###Developer-Launches", _Tr ("Launches"),
                                               static_cast<int> (record->launch_configs.size ()));
    if (NARO_ImGui_BeginMenuEx (label.c_str (), kIconList, kPink))
    {
      option_separators_s separators;
      for (auto& [id, o] : record->launch_configs)
      {
        if (! NARO_Lib_IsListableOption (o))
          continue;
        separators.before (o);
        const bool branch = ! o.branches.empty ();
        const float alpha = branch ? (o.required_dlc.empty () ? 0.5f : 0.7f) : 1.0f;
        ImGui::PushStyleColor (ImGuiCol_Text, _Faded (_Style (NARO_TextBase), alpha));
        const bool open = ImGui::BeginMenu (OV_FormatString ("%s###LaunchConfig-%d", _OptionName (o).c_str (), id).c_str ());
        ImGui::PopStyleColor ();
        if (! open)
          continue;
        _Row ("ID", std::to_string (o.id));
        if (! o.executable_path.empty ()) _Row ("Executable", o.getExecutablePathUTF8 ());
        if (! o.arguments.empty ())       _Row ("Arguments", o.getArgumentsUTF8 ());
        if (! o.working_dir.empty ())     _Row ("Working Directory", o.getWorkingDirectoryUTF8 ());
        if (! o.executable.empty ())      _Row ("Executable Path", o.getExecutableUTF8 ());
        _Row ("Type", std::to_string (o.type));
        _Row ("Operating System", std::to_string (o.platforms));
        _Row ("CPU Architecture", std::to_string (o.cpu));
        if (! o.required_dlc.empty ()) _Row ("Requires DLC", o.required_dlc);
        if (branch)                    _Row ("Requires Branch", o.branches_text);
        record->DrawStoreDataSection (&o);
        ImGui::EndMenu ();
      }
      ImGui::EndMenu ();
    }
  }
  ImGui::Separator ();
  std::wstring assets = record->IsFrameworkEntry ()
                          ? OV_FormatStringW (L"%ws\\Assets\\", NARO_PathCache::GetInstance ().dataFolder)
                          : record->GetAssetsFolder ();
  if (_Item (_Label ("Asset folder###Developer-Assets").c_str (), kIconFolderOpen, kFolderYellow, ! assets.empty ()))
  {
    NARO_Lib_CreateFolderChain (assets);
    NARO_Util_ExplorePath (assets);
  }
  _PathHover (OV_WideToUTF8 (assets));
  record->DrawContextMenuExtras ();
  const std::string idText = record->GetIDString ();
  if (_Item (_Label ("Copy ID###Developer-CopyID").c_str (), kIconIdCard, _Text ()))
    NARO_Util_SetClipboardData (OV_UTF8ToWide (idText));
  if (ImGui::IsItemHovered ())
    NARO_ImGui_SetHoverText (idText);
  ImGui::EndMenu ();
}

// ---- The menu ------------------------------------------------------------------------------

void NARO_UI_GameContextMenu (app_record_s* record)
{
  if (record == nullptr)
    return;
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  launch_config_s* option = NARO_Lib_DefaultLaunchOption (record);
  const bool disabled = record->status.running != 0 || record->IsBlockedByUpdate ();
  const std::string command = option != nullptr ? NARO_Lib_LaunchConfigPathUTF8 (record, option) : std::string ();
  const int32_t status = NARO_Lib_GetLaunchOptionStatus (record, option);
  const bool serviceRunning = injection.bCurrentState;

  ImGui::PushStyleColor (ImGuiCol_TextDisabled, _Faded (_Disabled (), 0.7f));
  if (_Item (_Label ("Play###GameContextMenu_Launch").c_str (), kIconGamepad, _Style (NARO_Icon), ! disabled))
    NARO_LaunchRequest.requested = true;
  if (ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled))
  {
    NARO_ImGui_SetHoverText (command);
    std::string tip = NARO_UI_LaunchOptionTooltip (record, option);
    if (status == LaunchStatus_Available && ! serviceRunning)
      tip += (tip.empty () ? "" : "\n\n") + std::string (_Tr ("Starts the injection service as well."));
    if (! tip.empty ())
      NARO_ImGui_SetHoverTip (tip, false, true);
  }
  if (status == LaunchStatus_Available)
  {
    ImGui::PushStyleColor (ImGuiCol_Text, _Faded (_Style (NARO_TextBase), 0.7f));
    const std::string label = std::string ("\xe2\x94\x94 ") + _Label ("without Orvane###GameContextMenu_LaunchWoOV");
    if (ImGui::MenuItem (label.c_str (), nullptr, false, ! disabled))
    {
      NARO_LaunchRequest.withoutFramework = true;
      NARO_LaunchRequest.requested        = true;
    }
    ImGui::PopStyleColor ();
    if (ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled))
    {
      NARO_ImGui_SetHoverText (command);
      if (serviceRunning)
        NARO_ImGui_SetHoverTip (_Tr ("Stops the injection service as well."), false, true);
    }
  }
  DrawGameContextMenu_PlayWith (record, disabled);
  ImGui::PopStyleColor ();
  DrawGameContextMenu_Running (record);
  ImGui::Separator ();
  NARO_UI_BrowseMenu (record);
  DrawGameContextMenu_Manage (record);
  record->DrawStoreDetails ();
  if (NARO_ImGui_BeginMenuEx (_Label ("Websites###GameContextMenu_Websites").c_str (), kIconShare, _Style (NARO_Info)))
  {
    record->DrawStoreLinks ();
    const std::string& link = record->details.pcgw_url;
    if (_Item ("PCGamingWiki###GameContextMenu_PCGW", kIconWrench, kGrey))
      NARO_Util_OpenURI (OV_UTF8ToWide (link), L"OPEN", nullptr);
    _PathHover (link);
    ImGui::EndMenu ();
  }
  DrawGameContextMenu_Developer (record);
}
