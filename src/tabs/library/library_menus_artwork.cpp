// The menus that change a game's artwork: the cover items (change, reset or refresh,
// restore the previous cover), the cover pane's popup with the scaling choice, the grid
// view's "Cover" submenu and the icon popup of the games list.  The files they change
// live in the game's asset folder; the artwork service is told what to load again.
#include "tabs/library/library_menus.h"
#include "tabs/library/library_menus_items.h"

#include <imgui.h>

#include "tabs/library/library_cover.h"
#include "tabs/library/library_cover_files.h"
#include "tabs/library/library_state.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_cover_proxy.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_exe_icons.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/ov_text.h"

#include <cwctype>
#include <initializer_list>
#include <mutex>
#include <filesystem>
#include <mutex>
#include <string>

namespace
{
  constexpr const char* kIconFileImage   = "\xef\x87\x85";  // U+F1C5
  constexpr const char* kIconRotateLeft  = "\xef\x8b\xaa";  // U+F2EA
  constexpr const char* kIconRefresh     = "\xef\x8b\xb1";  // U+F2F1
  constexpr const char* kIconClockRotate = "\xef\x87\x9a";  // U+F1DA
  constexpr const char* kIconScaling     = "\xee\x88\x89";  // U+E209
  constexpr const char* kIconPatreon     = "\xef\x8f\x99";  // U+F3D9
  constexpr const char* kIconExternal    = "\xef\x8d\x9d";  // U+F35D

  // Maps 0 to 255 channel values onto ImGui's 0 to 1 range with full opacity, so 128 becomes about
  // 0.502.
  constexpr ImVec4 Rgb (int r, int g, int b) { return ImVec4 (r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
  const ImVec4 kGrey       = Rgb (128, 128, 128);
  const ImVec4 kPatreonRed = Rgb (249, 104, 84);

  constexpr const wchar_t* kCoverPattern = L"*.png;*.apng;*.gif;*.jpg;*.jpeg;*.webp;*.psd;*.bmp";
  constexpr const wchar_t* kIconPattern  = L"*.exe;*.ico;*.png;*.jpg;*.jpeg";
  // The kinds an icon is stored under. For the files kIconPattern offers, NARO_Lib_ChangeIcon ends
  // on one of these three, because it folds .jpeg into .jpg and .exe into .png. A new kind must be
  // added here too, or changing and resetting an icon would leave its file behind.
  const wchar_t* const kIconExtensions [] = { L".png", L".jpg", L".ico" };

  const char* _Label (const char* label) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, label); }
  const char* _Tr    (const char* text)  { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  // A function and not a constant like the colours above, so that a theme switch shows the next
  // time a menu is drawn.
  ImVec4 _BlackOrWhite (void)
  {
    return NARO_RegistrySettings::GetInstance ().bLightTheme ? Rgb (0, 0, 0) : Rgb (255, 255, 255);
  }

  bool _Item (const char* label, const char* icon, const ImVec4& color, bool enabled = true)
  {
    return NARO_ImGui_MenuItemWithIcon (label, icon, nullptr, color, color, enabled);
  }

  bool _Exists (const std::wstring& path) { return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES; }

  // A file that is not there is no error, only no change.
  bool _Delete (const std::wstring& path) { return DeleteFileW (path.c_str ()) != FALSE; }

  void _SteamGridDBItem (const char* label, const std::string& link)
  {
    // The cursor and hover text calls below refer to the item drawn last, so nothing else may be
    // drawn between them and this item.
    if (_Item (label, kIconExternal, NARO_ImGui_GetStyleColorVec4 (NARO_Info)))
      NARO_Util_OpenURI (OV_UTF8ToWide (link), L"OPEN", nullptr);
    NARO_ImGui_SetMouseCursorHand ();
    NARO_ImGui_SetHoverText (link);
  }

  std::string _GridsLink (const app_record_s& record)
  {
    // A link stored in the record's details wins; otherwise the record builds one. The flag picks
    // the page: false for grids, true for icons as in _IconsLink.
    return ! record.details.sgdb_grids_url.empty () ? record.details.sgdb_grids_url : record.GetSteamGridDBURL (false);
  }

  std::string _IconsLink (const app_record_s& record)
  {
    return ! record.details.sgdb_icons_url.empty () ? record.details.sgdb_icons_url : record.GetSteamGridDBURL (true);
  }

  // The cover lookups remember the games they found nothing for; a refresh that clears the
  // recorded misses lets them ask again.  The sets are shared with the cover workers: each
  // is emptied under its own proxy's lock, one proxy at a time.
  void _ForgetProxyMisses (void)
  {
    for (naro_cover_proxy_s* proxy : { &NARO_CoverProxy_IGDB (), &NARO_CoverProxy_PCGW () })
    {
      std::lock_guard<std::mutex> lock (proxy->mutex);
      proxy->noCover.clear ();
    }
  }

  void _ChangeCoverFromDialog (app_record_s& record)
  {
    std::wstring chosen;
    const HRESULT hr = NARO_UI_BrowseForFile (chosen, NARO_L10n::GetInstance ().TranslateWide (nullptr, "Images"), kCoverPattern);
    // Compares with S_OK instead of using FAILED, so any other success code also leaves the cover
    // as it is, as does an empty path.
    if (hr != S_OK || chosen.empty ())
      return;
    NARO_Lib_ChangeCover (record, chosen);
  }

  void _ChangeIconFromDialog (app_record_s& record)
  {
    std::wstring chosen;
    const HRESULT hr = NARO_UI_BrowseForFile (chosen, NARO_L10n::GetInstance ().TranslateWide (nullptr, "Icons"), kIconPattern);
    if (hr != S_OK || chosen.empty ())
      return;
    NARO_Lib_ChangeIcon (record, chosen);
  }

  // The extension of the file name (not of a folder on the way), lower case.
  std::wstring _LowerExtension (const std::wstring& path)
  {
    const size_t slash = path.find_last_of (L"\\/");
    const size_t dot   = path.rfind (L'.');
    // A dot before the last slash belongs to a folder. In "C:\Art.v2\cover" the dot is at 6 and
    // the slash at 9, so the result is empty, while "D:\Pics\Game.ICO" gives ".ico". The result
    // keeps its dot, which the callers' comparisons rely on.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
      return std::wstring ();
    std::wstring ext = path.substr (dot);
    for (wchar_t& c : ext)
      c = static_cast<wchar_t> (std::towlower (c));
    return ext;
  }

  // "Scaling": four check flags, set once from "Cover Scaling" and kept in step by the
  // submenu's own clicks.
  void _ScalingItems (void)
  {
    static bool flags [4] = { };
    static bool read      = false;
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    if (! read)
    {
      read = true;
      // A stored value outside 0 to 3 checks none of the four, which leaves all of them clickable.
      for (int i = 0; i < 4; ++i)
        flags [i] = s.iCoverScaling == i;
    }
    static const char* const labels [4] = { "Default###ScalingDefault", "Fill###ScalingFill", "Fit###ScalingFit",
                                            "None###ScalingNone" };
    for (int i = 0; i < 4; ++i)
    {
      const char* label = NARO_L10n::GetInstance ().TranslateLabel ("cover scaling", nullptr, labels [i]);
      // The checked item is disabled, so a click can only move the check mark and cannot leave the
      // submenu without a choice.
      const bool clicked = ImGui::MenuItem (label, "    ", flags [i], ! flags [i]);
      if (i == 0)
        NARO_ImGui_SetHoverTip (_Tr ("Scales the cover to a maximum height of 600px"), false, true);
      if (! clicked)
        continue;
      // Clicking "Fill" (i = 1) turns the flags into false, true, false, false. The setting in
      // memory and the registry value below then both get 1, so the flags, which are not read
      // again, stay in step with them.
      for (int j = 0; j < 4; ++j)
        flags [j] = j == i;
      s.iCoverScaling = i;
      s.regKVCoverScaling.putValue (i);
    }
  }
}

// ---- Actions ---------------------------------------------------------------------------------

bool NARO_Lib_ChangeCover (app_record_s& record, const std::wstring& chosen)
{
  // A failed save returns before the artwork service is told anything, so the cover in use is not
  // retired for a file that was not stored.
  if (! SaveGameCover (record, chosen, false))
    return false;
  NARO_LibraryArtwork::GetInstance ().RetireCoverOf (record);
  return true;
}

void NARO_Lib_ReloadCover (app_record_s& record)
{
  // The pending flag and the cover key belong to the shared selection and artwork service, not to
  // the record. They are set whichever record is passed; only the thumbnail call is specific to
  // it.
  NARO_Lib_GetSelection ().refreshPending = true;
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  art.coverKey = NARO_App_NoKey ();
  art.InvalidateThumbnail (record);
}

bool NARO_Lib_ResetCover (app_record_s& record, bool custom, bool misses)
{
  // Two independent steps can each ask for a reload: clearing the recorded misses, and removing or
  // setting aside cover files. The result is true when at least one of them did.
  bool reloaded = false;
  // The database is touched only when the caller saw misses. The proxies' own sets are emptied
  // before the reload is asked for, so that the new lookup does not run into the old misses.
  if (misses && NARO_GamingCollection::GetInstance ().MetaDB_ClearCoverMisses (&record))
  {
    _ForgetProxyMisses ();
    NARO_Lib_ReloadCover (record);
    reloaded = true;
  }
  const std::wstring folder = record.GetAssetsPath ();
  // Returns the flag and not false, since a game without an asset folder may still have had its
  // misses cleared above.
  if (folder.empty () || ! _Exists (folder))
    return reloaded;

  bool changed = false;
  // A custom cover goes through the helper that keeps it as the previous cover, which the restore
  // item can bring back. The other covers are deleted outright.
  if (custom)
    changed = NARO_Lib_KeepPreviousCover (folder);
  else
  {
    // Each result gets its own variable so that all four removals run. Chained with || in one
    // expression, a deleted PNG would end the chain and leave the JPG, fallback and IGDB files in
    // place.
    const bool png      = _Delete (folder + L"cover-original.png");
    const bool jpg      = _Delete (folder + L"cover-original.jpg");
    const bool fallback = record.DeleteFallbackCover (folder);
    const bool igdb     = _Delete (folder + NARO_LIB_IGDB_COVER_FILE);
    changed = png || jpg || fallback || igdb;
  }
  if (changed)
  {
    NARO_Lib_ReloadCover (record);
    reloaded = true;
  }
  return reloaded;
}

bool NARO_Lib_ChangeIcon (app_record_s& record, const std::wstring& chosen)
{
  std::wstring ext = _LowerExtension (chosen);
  const std::wstring folder = record.GetAssetsPath ();
  if (folder.empty ())
    return false;
  // The error_code overload keeps a failure from throwing. The code is not examined: if the folder
  // is still missing, the temporary file cannot be copied into it and the function returns false
  // further down.
  std::error_code ec;
  std::filesystem::create_directories (std::filesystem::path (folder), ec);
  if (ext == L".jpeg")
    ext = L".jpg";
  // An icon taken from a program is stored as a PNG, so choosing "Game.exe" gives the target
  // "icon.png" and the temporary file "icon.png.tmp".
  if (ext == L".exe")
    ext = L".png";

  // The new icon is made beside the old ones and moved into place whole: until then the
  // user's icon stays, and it stays when the new one cannot be made.
  const std::wstring target = folder + L"icon" + ext;
  const std::wstring tmp    = target + L".tmp";
  // Removes what an interrupted earlier change may have left under the temporary name.
  DeleteFileW (tmp.c_str ());
  bool ok = false;
  // Looks at the chosen path again because ext has already been rewritten to .png for a program.
  if (_LowerExtension (chosen) == L".exe")
    ok = NARO_Util_SaveExtractExeIcon (chosen, tmp);
  else
  {
    ok = CopyFileW (chosen.c_str (), tmp.c_str (), FALSE) != FALSE;
    // CopyFileW carries the source's attributes over. A read-only icon could later be neither
    // deleted by NARO_Lib_ResetIcon nor replaced by the move below, so the mark is taken off the
    // copy.
    const DWORD attributes = ok ? GetFileAttributesW (tmp.c_str ()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      SetFileAttributesW (tmp.c_str (), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // Both names are in the same folder, so this is a rename on one volume and not a second copy. It
  // is skipped when the temporary file could not be made.
  ok = ok && MoveFileExW (tmp.c_str (), target.c_str (), MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (! ok)
  {
    // The only cleanup on failure is the temporary file; the icons of the other kinds are removed
    // after this point, so they are still there.
    DeleteFileW (tmp.c_str ());
    LOG_WARNING << "[Icons] Could not use the chosen file as the icon: " << chosen;
    return false;
  }
  // One icon of the user's at a time: the ones of the other kinds go.
  for (const wchar_t* e : kIconExtensions)
    if (ext != e)
      _Delete (folder + L"icon" + e);
  // Comes after the other kinds are gone, so the reload finds only the new file among the user's
  // icons.
  NARO_UI_ReloadIcon (record);
  return true;
}

bool NARO_Lib_ResetIcon (app_record_s& record, bool custom)
{
  const std::wstring folder = record.GetAssetsPath ();
  if (folder.empty () || ! _Exists (folder))
    return false;
  // The custom flag picks the file set: "icon" with each extension for the user's own,
  // "icon-original" for the managed one. The other set is not touched.
  bool deleted = false;
  // The delete stands on the left of ||, so it runs for each extension even after one has
  // succeeded.
  for (const wchar_t* e : kIconExtensions)
    deleted = _Delete (folder + (custom ? L"icon" : L"icon-original") + e) || deleted;
  // With nothing removed the icon on screen is still right, so no reload is asked for.
  if (! deleted)
    return false;
  (void) record.HasStoreIcon ();  // lets the store find its own icon again
  NARO_UI_ReloadIcon (record);
  return true;
}

// ---- Menus -------------------------------------------------------------------------------

void NARO_UI_CoverImagesMenu (app_record_s* record, bool custom, bool managed)
{
  if (record == nullptr)
    return;
  // Misses are not looked up for a custom cover, so resetting one passes false to
  // NARO_Lib_ResetCover and leaves the recorded misses alone.
  const bool   misses = ! custom && NARO_GamingCollection::GetInstance ().MetaDB_HasCoverMisses (record);
  // Decides whether there is a second item at all. An entry that is not a regular one, with no
  // custom or managed cover and no misses, gets only "Change".
  const bool   second = record->IsRegularEntry () || custom || managed || misses;
  const ImVec4 plain  = _BlackOrWhite ();

  if (_Item (_Label ("Change###CoverChange"), kIconFileImage, plain))
    _ChangeCoverFromDialog (*record);
  NARO_ImGui_SetMouseCursorHand ();

  if (second)
  {
    bool reset = false;
    if (custom)
    {
      // ImGui builds the item's id from the part after ###, so "Clear", "Reset" and the two
      // "Refresh" variants count as the same item while the cover's state changes.
      reset = _Item (_Label (record->IsCustom () ? "Clear###CoverReset" : "Reset###CoverReset"), kIconRotateLeft, plain);
      NARO_ImGui_SetMouseCursorHand ();
    }
    else if (managed)
    {
      reset = _Item (_Label ("Refresh###CoverReset"), kIconRefresh, plain);
      NARO_ImGui_SetMouseCursorHand ();
    }
    else
    {
      // Without a custom or managed cover, the recorded misses are the only thing to refresh. If
      // there are none, the item is drawn grey and disabled, and the tip says why.
      reset = _Item (_Label ("Refresh###CoverReset"), kIconRefresh, kGrey, misses);
      if (misses)
        NARO_ImGui_SetMouseCursorHand ();
      else
        NARO_ImGui_SetHoverTip (_Tr ("Managed by the platform client."), false, true);
    }
    if (reset)
      NARO_Lib_ResetCover (*record, custom, misses);
  }

  if (! NARO_Lib_PreviousCoverPath (*record).empty ())
  {
    // While a reload of this cover is pending the item is disabled, so a second restore cannot
    // swap the files again before the first has been picked up.
    const bool enabled = ! NARO_LibraryArtwork::GetInstance ().IsCoverReloadPending (*record);
    // The order of the && matters: the files are swapped only on a click, and the reload follows
    // only when the swap succeeded.
    if (_Item (_Label ("Restore previous cover###CoverRestore"), kIconClockRotate, plain, enabled) &&
        NARO_Lib_RestorePreviousCover (*record))
      NARO_Lib_ReloadCover (*record);
    if (enabled)
    {
      NARO_ImGui_SetMouseCursorHand ();
      NARO_ImGui_SetHoverTip (_Tr ("Brings back the cover this one replaced. Restoring again brings this one back."));
    }
  }
}

void NARO_UI_GameCoverItems (app_record_s* record)
{
  if (record == nullptr || ! NARO_Lib_IsGridView ())
    return;
  ImGui::Separator ();
  if (ImGui::BeginMenu (_Label ("Cover###GameCover")))
  {
    // Looks for the artwork file itself, where NARO_UI_CoverMenu goes by the record's
    // cover.isCustom flag.
    const bool custom  = ! record->FindArtworkFile (1).empty ();
    // Either image being managed is enough. A regular entry of a store other than GOG counts as
    // managed even when neither flag is set; a GOG entry needs one of them.
    const bool managed = record->cover.isManaged || record->thumbnail.isManaged ||
                         (record->IsRegularEntry () && record->store != NARO_Store_GOG);
    NARO_UI_CoverImagesMenu (record, custom, managed);
    ImGui::EndMenu ();
  }
  _SteamGridDBItem (_Label ("Open SteamGridDB###GameSteamGridDB"), _GridsLink (*record));
}

void NARO_UI_CoverMenu (void)
{
  NARO_Lib_MenuRequests& requests = NARO_Lib_GetMenuRequests ();
  if (requests.coverMenu == 1)
  {
    // OpenPopup and BeginPopup must run under the same ImGui id stack to mean the same popup. The
    // request is cleared at once, or the popup would be opened anew each frame.
    ImGui::OpenPopup ("CoverMenu");
    requests.coverMenu = 0;
  }
  if (! ImGui::BeginPopup ("CoverMenu", ImGuiWindowFlags_NoMove))
    return;
  // The selection is read on each frame and not when the menu was requested, so the items act on
  // the current one. With no selection the popup is empty, but EndPopup is still due.
  if (app_record_s* record = NARO_Lib_GetSelection ().record)
  {
    // A transparent navigation cursor hides the keyboard focus outline in the menu. The matching
    // pop is at the end of this branch, so an early return in between would unbalance the style
    // stack.
    ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0, 0, 0, 0));
    NARO_UI_CoverImagesMenu (record, record->cover.isCustom, record->cover.isManaged);

    ImGui::Separator ();
    ImGui::PushID ("#ImageScaling");
    if (NARO_ImGui_BeginMenuEx (_Label ("Scaling###CoverScaling"), kIconScaling, ImGui::GetStyleColorVec4 (ImGuiCol_Text)))
    {
      _ScalingItems ();
      ImGui::EndMenu ();
    }
    if (record->IsFrameworkEntry ())
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      // The toggle works on a copy; a click then writes the new value both to the setting in
      // memory and to the registry.
      bool on = s.bPatreon;
      if (NARO_ImGui_MenuItemToggle ("Patreon###CoverPatreon", kIconPatreon, kPatreonRed, "    ", &on))
      {
        s.bPatreon = on;
        s.regKVPatreon.putValue (on);
      }
    }
    ImGui::PopID ();

    ImGui::Separator ();
    _SteamGridDBItem (_Label ("Open SteamGridDB###CoverSteamGridDB"), _GridsLink (*record));
    ImGui::PopStyleColor ();
  }
  ImGui::EndPopup ();
}

void NARO_UI_IconMenu (void)
{
  NARO_Lib_MenuRequests& requests = NARO_Lib_GetMenuRequests ();
  // The same one-shot request as the cover menu's, but a plain flag.
  if (requests.iconMenu)
  {
    ImGui::OpenPopup ("IconMenu");
    requests.iconMenu = false;
  }
  if (! ImGui::BeginPopup ("IconMenu", ImGuiWindowFlags_NoMove))
    return;
  if (app_record_s* record = NARO_Lib_GetSelection ().record)
  {
    ImGui::PushStyleColor (ImGuiCol_NavCursor, ImVec4 (0, 0, 0, 0));
    const ImVec4 plain = _BlackOrWhite ();
    if (_Item (_Label ("Change###IconChange"), kIconFileImage, plain))
      _ChangeIconFromDialog (*record);
    NARO_ImGui_SetMouseCursorHand ();

    // A custom icon is reset and a managed one refreshed. Other games see a disabled "Refresh"
    // with a tip, and the framework's own entry gets no second item.
    if (record->icon.isCustom)
    {
      if (_Item (_Label ("Reset###IconReset"), kIconRotateLeft, plain))
        NARO_Lib_ResetIcon (*record, true);
      NARO_ImGui_SetMouseCursorHand ();
    }
    else if (record->icon.isManaged)
    {
      if (_Item (_Label ("Refresh###IconReset"), kIconRefresh, plain))
        NARO_Lib_ResetIcon (*record, false);
      NARO_ImGui_SetMouseCursorHand ();
    }
    else if (! record->IsFrameworkEntry ())
    {
      _Item (_Label ("Refresh###IconReset"), kIconRefresh, kGrey, false);
      NARO_ImGui_SetHoverTip (_Tr ("Managed by the platform client."), false, true);
    }

    ImGui::Separator ();
    _SteamGridDBItem (_Label ("Open SteamGridDB###IconSteamGridDB"), _IconsLink (*record));
    ImGui::Separator ();
    NARO_UI_LibraryListOptions ();
    ImGui::PopStyleColor ();
  }
  ImGui::EndPopup ();
}
