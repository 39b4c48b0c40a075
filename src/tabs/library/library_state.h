// The library tab's shared state and the small helpers its list, grid, panes and menus
// call for each drawn game.
//
//   Selection ........ NARO_Lib_SelectionState, NARO_Lib_GetSelection, NARO_Lib_SelectionReset,
//                      NARO_Lib_GetLastSelected, NARO_Lib_SetLastSelected, NARO_Lib_KeepSelection
//   Categories ....... NARO_Lib_GetCategoryName, NARO_Lib_CategoryExists, NARO_Lib_AddCategory
//   Filter ........... NARO_Lib_ClearFilter, NARO_Lib_IsFilteredOut, NARO_Lib_FilterMatches,
//                      NARO_Lib_SaveFilterHistory, NARO_Lib_GetFilterHistory
//   View options ..... NARO_Lib_IsGridView, NARO_UI_LibraryViewOptions, NARO_UI_LibraryListOptions,
//                      NARO_Lib_SetLibraryView, NARO_Lib_LargeIconsShown
//   Text ............. NARO_UI_TemplateToPrintf
//   Multi-selection .. NARO_Lib_HandleMultiSelectClick, NARO_Lib_HandleContextClick,
//                      NARO_Lib_GetSelectedRecords, NARO_Lib_IsSelectableInList, ...
//   Drops ............ NARO_Lib_RegisterDropZone, NARO_Lib_FindDropZone, NARO_Lib_DrawDropHighlight
//   Scrolling ........ NARO_Lib_AutoScrollFactor, NARO_Lib_AutoScrollStep, NARO_Lib_AutoScrollWhileDragging
//   Fades ............ NARO_Lib_FadeIn
//
// Everything here runs on the GUI thread.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tabs/library/library_cover.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_utility/naro_watch.h"

class NARO_FilterHistory;

constexpr size_t NARO_LIB_FILTER_BYTES = 260;

// The two built-in categories; stored and compared untranslated.
constexpr const char* NARO_LIB_CATEGORY_FAVORITES = "Favorites";
constexpr const char* NARO_LIB_CATEGORY_GAMES     = "Games";

// ---- Selection -----------------------------------------------------------------------------

struct NARO_Lib_SelectionState
{
  struct slot_s
  {
    naro_app_key_t      key                = NARO_App_FrameworkKey ();
    NARO_DirectoryWatch folderWatch;
    bool                defaultToFramework = true;
    std::string         category;
  };

  naro_app_key_t      key                = NARO_App_FrameworkKey ();
  NARO_DirectoryWatch folderWatch;
  bool                defaultToFramework = true;
  std::string         category;
  slot_s              clickSlot;           // the list's double-click slot
  app_record_s*       record             = nullptr;  // looked up again every frame; not owned
  bool                refreshPending     = true;
  ImVec2              paneSize           { 0, 0 };
  bool                areaShown          = false;
  ImVec2              areaSize           { 0, 0 };
  ImVec2              coverSize          { 600, 900 };
  ImVec2              tileSize           { 220, 330 };
};

NARO_Lib_SelectionState& NARO_Lib_GetSelection    (void);
void                     NARO_Lib_SelectionReset  (NARO_Lib_SelectionState& state);
naro_app_key_t           NARO_Lib_GetLastSelected (void);
void                     NARO_Lib_SetLastSelected (naro_app_key_t key);

// The selection rule of a swap that changed the list: true when the current key is kept
// (its record exists and "Last Selected" names no other listed game).
bool NARO_Lib_KeepSelection (const app_list_t& list, naro_app_key_t current, naro_app_key_t lastSelected);

// ---- Categories ------------------------------------------------------------------------

std::string NARO_Lib_GetCategoryName (const app_record_s& record);
bool        NARO_Lib_CategoryExists  (const std::string& name);
bool        NARO_Lib_AddCategory     (const std::string& name);

// ---- Filter ------------------------------------------------------------------------------

struct NARO_Lib_FilterState
{
  char editBuffer [NARO_LIB_FILTER_BYTES] = { };
  char applied    [NARO_LIB_FILTER_BYTES] = { };
  bool IsApplied (void) const { return applied [0] != '\0'; }
};
NARO_Lib_FilterState& NARO_Lib_GetFilter (void);

// ASCII letters compared without case, every other byte exact.
bool NARO_Lib_FilterMatches    (const std::string& text, const char* filter);
void NARO_Lib_ClearFilter      (void);
bool NARO_Lib_IsFilteredOut    (const app_list_entry_t& entry);
void NARO_Lib_SaveFilterHistory(const std::vector<std::string>& history);
NARO_FilterHistory& NARO_Lib_GetFilterHistory (void);

// ---- View options ----------------------------------------------------------------------

bool NARO_Lib_IsGridView       (void);
// Sets "Library View" and "Library View Chosen" and stores both.
void NARO_Lib_SetLibraryView   (int view);
// What "Large icons" shows: the touch-mode flag while touch input mode is on.
bool NARO_Lib_LargeIconsShown  (void);
void NARO_UI_LibraryViewOptions(void);
void NARO_UI_LibraryListOptions(void);

std::string& NARO_UI_TemplateToPrintf (std::string& out, const char* templ, const char* format);

// ---- Multi-selection and the list focus target -----------------------------------------------

struct NARO_Lib_MultiSelection
{
  std::vector<naro_app_key_t> keys;
  naro_app_key_t              anchor      = NARO_App_NoKey ();
  bool                        menuRequest = false;
  bool Contains (naro_app_key_t key) const;
};
NARO_Lib_MultiSelection& NARO_Lib_GetMultiSelection (void);

struct NARO_Lib_ListFocusTarget
{
  naro_app_key_t key         = NARO_App_NoKey ();
  std::string    category;
  bool           listChanged = false;
};
NARO_Lib_ListFocusTarget& NARO_Lib_GetListFocusTarget (void);

void NARO_Lib_ClearMultiSelection    (void);
bool NARO_Lib_IsMultiSelectModifierDown (void);
bool NARO_Lib_IsSelectableInList     (const app_record_s* record);
// The click rules with the modifiers given (the list passes the held keys).
bool NARO_Lib_HandleMultiSelectClickEx (const app_record_s* record, bool ctrl, bool shift);
bool NARO_Lib_HandleMultiSelectClick (const app_record_s* record);
bool NARO_Lib_HandleContextClick     (const app_record_s* record);
std::vector<app_record_s*> NARO_Lib_GetSelectedRecords (void);

// ---- Drop zones --------------------------------------------------------------------------

struct NARO_Lib_DropZone
{
  ImVec2         min, max;
  naro_app_key_t key;
};
// The zones of frame (the zone list is emptied at the first call of each new frame);
// clip is the rectangle the zone is cut to.  dragOver: a shell drag is over the window at
// dragPos.  Returns whether the drag lies in the clipped zone.
bool NARO_Lib_RegisterDropZoneEx (int frame, ImVec2 min, ImVec2 max, naro_app_key_t key, ImVec4 clip,
                                  bool dragOver, ImVec2 dragPos);
bool NARO_Lib_RegisterDropZone   (ImVec2 min, ImVec2 max, naro_app_key_t key);
// The first zone of this or the previous frame holding the point; NoKey when none.
naro_app_key_t NARO_Lib_FindDropZone (int frame, ImVec2 point);
void NARO_Lib_DrawDropHighlight (ImVec2 min, ImVec2 max, float rounding);

// ---- Scrolling while a file is dragged ---------------------------------------------------

float NARO_Lib_AutoScrollZone   (float scale, float innerHeight);
// The factor in [-1, 1] of a drag at y within [top, bottom]; 0 outside both edge zones.
float NARO_Lib_AutoScrollFactor (float y, float top, float bottom, float zone);
// The scroll step of one frame (pixels, signed).
float NARO_Lib_AutoScrollStep   (float factor, float scale, float deltaTime);
void  NARO_Lib_AutoScrollWhileDragging (void);

// ---- Fades -------------------------------------------------------------------------------

struct NARO_Lib_FadeIn
{
  float alpha     = 0.0f;
  int   lastFrame = -10;
  float GetAlphaAt (int frame, bool fadeCovers);
  float GetAlpha   (void);
  void  Step       (void) { if (alpha < 1.0f) alpha = std::min (1.0f, alpha + 0.05f); }
};
// 0: the list's, 1: the cover pane's.
NARO_Lib_FadeIn& NARO_Lib_GetFadeIn (int which);
