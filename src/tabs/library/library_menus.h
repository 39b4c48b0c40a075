// The library's context menus and popups (stand-in until the menus land): each menu opens
// an empty popup when its request is raised and reports that it was asked; the popups hold
// the category popup state and draw the launch-scan popup.
#pragma once

#include <string>

struct app_record_s;

struct NARO_Lib_MenuRequests
{
  bool gameContextMenu = false;  // the list or grid asks for the game's context menu
  bool iconMenu        = false;
  bool emptySpaceMenu  = false;
  int  coverMenu       = 0;      // 1 requested
};
NARO_Lib_MenuRequests& NARO_Lib_GetMenuRequests (void);

struct NARO_Lib_CategoryPopupState
{
  std::string name;
  bool        openRequest = false;
  bool        remove      = false;
  bool        rename      = false;
};
NARO_Lib_CategoryPopupState& NARO_Lib_GetCategoryPopup (void);

// The cover pane's, the icon's, the empty space's and the multi-selection's popups and the
// framework's and viewer's entry menus: library_menus_items.h.
void NARO_UI_CoverMenu                   (void);
void NARO_UI_GameContextMenu             (app_record_s* record);
void NARO_UI_FrameworkEntryContextMenu   (app_record_s* record);
void NARO_UI_ViewerEntryContextMenu      (app_record_s* record);
void NARO_UI_MultiSelectMenu             (void);
void NARO_UI_IconMenu                    (void);
void NARO_UI_GameListEmptySpaceMenu      (bool filterApplied);
void DrawLibraryPopups                   (void);

// The game's folders and its configuration file (recorded until the menus land).
void NARO_Lib_OpenConfigFile (app_record_s* record);
void DrawGameConfigMenu      (app_record_s* record);
void NARO_UI_GameFoldersMenu (app_record_s* record);
