// The library menus that are not about one game's launch: the framework's and the image
// viewer's entries, a game's cover and icon, the games list's empty space and the
// multi-selection.  The actions are functions of their own (on records and asset folders),
// so that they run without drawing; the menus call them.
//
//   Entries ..... NARO_UI_FrameworkEntryContextMenu, NARO_UI_ViewerEntryContextMenu (library_menus.h),
//                 NARO_UI_ViewerFolderItems                      (library_menus_entries.cpp)
//   Artwork ..... NARO_UI_CoverImagesMenu, NARO_UI_GameCoverItems, NARO_UI_CoverMenu, NARO_UI_IconMenu,
//                 NARO_Lib_ChangeCover, NARO_Lib_ResetCover, NARO_Lib_ReloadCover,
//                 NARO_Lib_ChangeIcon, NARO_Lib_ResetIcon        (library_menus_artwork.cpp)
//   View ........ NARO_UI_GameListEmptySpaceMenu, NARO_UI_MultiSelectMenu, NARO_Lib_MetadataOf,
//                 NARO_Lib_StoreMetadata, NARO_Lib_ToastNotSaved, NARO_Lib_CommitRecords,
//                 NARO_L10n_FormatPlural                         (library_menus_view.cpp)
//                 (NARO_Lib_IsFavorite: library_menus_game.h)
//   Seams ....... naro_library_menu_ops_s
//
// GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct app_record_s;

// ---- Seams -------------------------------------------------------------------------------

// What the menus ask of the system where a test must stand in: the service start or stop,
// the open-file dialog and the icon's reload (which draws on the UI's device).  A null
// member keeps the real call.
struct naro_library_menu_ops_s
{
  bool    (*startStopService) (bool stop, bool autoStop, bool elevated, int autoStopBehavior) = nullptr;
  // The chosen file on S_OK; the dialog's HRESULT otherwise (0x800704C7: cancelled).
  HRESULT (*browseForFile)    (std::wstring& chosen, const wchar_t* filterName, const wchar_t* pattern) = nullptr;
  void    (*reloadIcon)       (app_record_s& record) = nullptr;
};
void NARO_UI_SetLibraryMenuOps (const naro_library_menu_ops_s* ops);  // null: the real calls
// The service controller's start or stop (auto-stop behaviour: the setting's), or the seam's.
bool    NARO_UI_StartStopService (bool stop, bool autoStop, bool elevated);
// The open-file dialog over the main window, one filter, files that exist, starting in
// the Pictures folder; or the seam's.
HRESULT NARO_UI_BrowseForFile    (std::wstring& chosen, const wchar_t* filterName, const wchar_t* pattern);
// NARO_LibraryArtwork::ReloadIconNow, or the seam's.
void    NARO_UI_ReloadIcon       (app_record_s& record);

// ---- Entries -----------------------------------------------------------------------------

// The viewer entry's "Install folder" and "Screenshots" items (the screenshot folder is
// looked up again in the first frame of each opening of the window drawing them).
void NARO_UI_ViewerFolderItems (app_record_s* record);

// ---- Artwork -----------------------------------------------------------------------------

inline constexpr HRESULT NARO_DIALOG_CANCELLED = static_cast<HRESULT> (0x800704C7);

// "Change", "Reset"/"Clear"/"Refresh" and "Restore previous cover" into the open menu.
// custom: the record's cover is the user's own file; managed: one the launcher keeps.
void NARO_UI_CoverImagesMenu (app_record_s* record, bool custom, bool managed);
// What the game menu shows in grid view after its body: a separator, the "Cover" submenu
// and "Open SteamGridDB".  Nothing in the other views.
void NARO_UI_GameCoverItems  (app_record_s* record);

// SaveGameCover from the chosen file; on success the shown cover is retired and marked
// for reload.  True when the update started.
bool NARO_Lib_ChangeCover (app_record_s& record, const std::wstring& chosen);
// The reset of the cover items: clears recorded misses (misses: not custom and the
// database holds some), then keeps the user's cover as the previous one (custom) or
// deletes the launcher's kept and fallback covers.  True when the cover was reloaded.
bool NARO_Lib_ResetCover  (app_record_s& record, bool custom, bool misses);
// The selection is read again, the cover asked for again and the grid thumbnail dropped.
void NARO_Lib_ReloadCover (app_record_s& record);
// Copies (or, from an executable, extracts) the chosen icon into the asset folder as
// "icon.<ext>" (through ".tmp", then the user's icons of the other kinds go); false when
// the folder is unknown or the copy failed, and the user's icon is then as it was.
bool NARO_Lib_ChangeIcon  (app_record_s& record, const std::wstring& chosen);
// Deletes "icon.*" (custom) or "icon-original.*"; true when a file went.
bool NARO_Lib_ResetIcon   (app_record_s& record, bool custom);

// ---- View --------------------------------------------------------------------------------

// The records' metadata as it is now: what a change that cannot be stored puts back.
using naro_lib_metadata_list_t = std::vector<app_record_s::metadata_s>;
naro_lib_metadata_list_t NARO_Lib_MetadataOf (const std::vector<app_record_s*>& records);
// Stores every record's metadata, writing db.json once (with the last).  When the file
// could not be written, each record gets back its metadata from before (records and before
// in the same order) and so does its database entry, so the records stay as they are on
// disk; an error toast says the change was not saved; false.
bool NARO_Lib_StoreMetadata (const std::vector<app_record_s*>& records, const naro_lib_metadata_list_t& before);
// The error toast of a change that db.json could not take ("Could not save").
void NARO_Lib_ToastNotSaved (void);
// NARO_Lib_StoreMetadata, then, when it was stored, sorts once and asks the list to show
// the selection.
bool NARO_Lib_CommitRecords (const std::vector<app_record_s*>& records, const naro_lib_metadata_list_t& before);
// The translated singular or plural for n, every "{0}" replaced by n.
std::string NARO_L10n_FormatPlural (const char* singular, const char* plural, int64_t n);
