// The context menu of an ordinary game in the library and its parts: the launch items and
// "Play with", the framework configuration file and its popup, the running-game items, the
// game's folders, and the Manage and Developer submenus.  Menus start nothing themselves:
// they fill the library tab's requests (NARO_LaunchRequest, NARO_RepopulateLibrary, the
// selection's refreshPending, the list's listChanged, the properties and popup requests),
// which the tab acts on at the end of the frame.  The actions behind the items are
// functions apart from drawing, so tests run them on plain records.  GUI thread only.
//
//   Launch items ...... NARO_Lib_GetLaunchOptionStatus, NARO_UI_LaunchOptionTooltip,
//                       NARO_Lib_LaunchConfigPathUTF8, DrawGameContextMenu_PlayWith
//   Configuration ..... NARO_Lib_CreateFolderChain, NARO_Lib_WriteConfigFile, NARO_Lib_OpenConfigFile,
//                       NARO_Lib_RunPresetRequest, DrawGameConfigMenu
//   Running game ...... NARO_Lib_FindProcessWindow, NARO_Lib_SwitchToProcessWindow, DrawGameContextMenu_Running
//   Folders ........... NARO_UI_GameFoldersMenu, NARO_UI_BrowseMenu
//   Manage ............ NARO_Lib_IsFavorite, NARO_Lib_ToggleFavorite, NARO_Lib_ToggleHidden,
//                       NARO_Lib_ApplyTypedCategory, NARO_Lib_DesktopShortcutPath, NARO_Lib_CreateDesktopShortcut,
//                       DrawGameContextMenu_Manage, DrawGameContextMenu_Developer
//   The menu .......... NARO_UI_GameContextMenu, NARO_UI_PlayWithPopup
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "utility/games/naro_app_record.h"

// ---- Launch items ------------------------------------------------------------------------

enum NARO_LaunchStatus : int32_t
{
  LaunchStatus_Available      = 0,  // the framework can be injected into this option
  LaunchStatus_Unavailable    = 1,  // no record or option, or the framework's files are missing
  LaunchStatus_LocalInjection = 2,  // the option (or the game) uses a local injection
  LaunchStatus_Disabled       = 3,  // disabled for this option, and it does not ignore that
};
int32_t     NARO_Lib_GetLaunchOptionStatus (app_record_s* record, app_record_s::launch_config_s* option);
// Listed in menus: valid, not a duplicate, not taken off the list.
bool        NARO_Lib_IsListableOption      (const app_record_s::launch_config_s& option);
// "Starts the game directly (Instant play)." or "Starts the game through <store>.", and
// the option's name for an option other than the first; empty for user-added games.
std::string NARO_UI_LaunchOptionTooltip    (app_record_s* record, app_record_s::launch_config_s* option);
void        NARO_UI_LocalInjectionTooltip  (void);
std::string NARO_Lib_LaunchConfigPathUTF8  (app_record_s* record, app_record_s::launch_config_s* option);

// The "Play with" submenu; disabled greys it and every launch item in it out.
void DrawGameContextMenu_PlayWith (app_record_s* record, bool disabled);
// The Play with items inside a popup of their own (the Play button's right click).
void NARO_UI_PlayWithItems        (app_record_s* record, bool disabled);

// ---- Configuration file ------------------------------------------------------------------

// Creates every missing folder of the chain (a leading drive name skipped, '\' and '/' both
// separators); true when the folder exists afterwards.
bool NARO_Lib_CreateFolderChain (const std::wstring& folder);
// Replaces the configuration file with the byte-order mark and the text (through a ".tmp"
// file; on failure the old file stays and an error toast names the path).  True when written.
bool NARO_Lib_WriteConfigFile   (app_record_s* record, const std::wstring& text);
// A missing configuration file is created holding only the byte-order mark; true when the
// file exists afterwards.
bool NARO_Lib_EnsureConfigFile  (app_record_s* record);
// Makes sure the file exists, then opens it in the launcher's configuration-file editor.
void NARO_Lib_OpenConfigFile    (app_record_s* record);
// Acts on one result of the presets menus (apply, compatibility, reset, open, new preset).
void NARO_Lib_RunPresetRequest  (app_record_s* record, int32_t kind, const std::wstring& presetPath);
// The "###GameConfigMenu" popup of the item drawn just before (opened by a right click on it);
// drawn once per frame however many callers ask.
void DrawGameConfigMenu         (app_record_s* record, bool openAbove);

// ---- Running game ------------------------------------------------------------------------

// The visible top-level window of the process to bring forward: the first with
// WS_EX_APPWINDOW, else the first without an owner and without WS_EX_TOOLWINDOW; null when
// none.  *appWindow (may be null) tells which rule chose it.
HWND NARO_Lib_FindProcessWindow     (DWORD pid, bool* appWindow);
// Restores the window when minimised and makes it the foreground window; false when none.
bool NARO_Lib_SwitchToProcessWindow (DWORD pid);
// How long the switch waits first, so the menu has closed.
constexpr DWORD NARO_LIB_SWITCH_PAUSE_MS = 125;
void DrawGameContextMenu_Running    (app_record_s* record);

// ---- Folders -----------------------------------------------------------------------------

void NARO_UI_GameFoldersMenu (app_record_s* record);
void NARO_UI_BrowseMenu      (app_record_s* record);

// ---- Manage and Developer ------------------------------------------------------------------

bool        NARO_Lib_IsFavorite             (const app_record_s& record);
bool        NARO_Lib_IsHiddenGame           (const app_record_s& record);
// Pin 0 for a favourite, else 1; the metadata is stored, the list sorted and revealed.
void        NARO_Lib_ToggleFavorite         (app_record_s* record);
// Hidden 0 when hidden, else 1; the metadata is stored and the library repopulated.
void        NARO_Lib_ToggleHidden           (app_record_s* record);
// The new-category field's Enter: an empty name changes nothing; "Favorites" pins the game,
// "Games" unpins it and clears its category; any other name is added to the list when new
// and becomes the game's category.
void        NARO_Lib_ApplyTypedCategory     (app_record_s* record, const std::string& name);
// Sets (or, for the game's own category, clears) the category chosen in the menu.
void        NARO_Lib_ToggleCategory         (app_record_s* record, const std::string& name);
std::wstring NARO_Lib_DesktopShortcutPath   (const app_record_s& record, const std::wstring& desktop);
// Writes the shortcut to the user's Desktop and shows the info message; true when written.
bool        NARO_Lib_CreateDesktopShortcut  (app_record_s* record);
std::string NARO_UI_StoreFavoriteTooltip    (const std::string& storeName);
void        DrawGameContextMenu_Manage      (app_record_s* record);
void        DrawGameContextMenu_Developer   (app_record_s* record);

// ---- The menu ------------------------------------------------------------------------------

void NARO_UI_GameContextMenu (app_record_s* record);
