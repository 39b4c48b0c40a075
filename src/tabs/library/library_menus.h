// The library's context menus: the requests the list, grid and panes raise, and the menus
// that answer them.  The game context menu and the library popups have headers of their own
// (included here); the cover pane's, the icon's, the empty space's and the multi-selection's
// popups and the framework's and viewer's entry menus are drawn by library_menus_items.h.
#pragma once

#include <string>

// The game context menu, its parts and the library popups.
#include "tabs/library/library_menus_game.h"
#include "tabs/library/library_popups.h"

struct app_record_s;

struct NARO_Lib_MenuRequests
{
  bool gameContextMenu = false;  // the list or grid asks for the game's context menu
  bool iconMenu        = false;
  bool emptySpaceMenu  = false;
  int  coverMenu       = 0;      // 1 requested
};
NARO_Lib_MenuRequests& NARO_Lib_GetMenuRequests (void);

void NARO_UI_CoverMenu                   (void);
void NARO_UI_FrameworkEntryContextMenu   (app_record_s* record);
void NARO_UI_ViewerEntryContextMenu      (app_record_s* record);
void NARO_UI_MultiSelectMenu             (void);
void NARO_UI_IconMenu                    (void);
void NARO_UI_GameListEmptySpaceMenu      (bool filterApplied);
