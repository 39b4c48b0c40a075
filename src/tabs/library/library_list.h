// The Library tab: its frame (refresh, swap-in, selection, layout, menus, launches,
// fades, store data), the list view with its category sections, and the requests other
// parts make of it.
//
//   Frame ......... NARO_UI_Tab_DrawLibrary, NARO_Lib_ComputeLayout, NARO_Lib_FrameState
//   List view ..... NARO_UI_LibraryList, NARO_UI_LibraryCategoryHeader, NARO_UI_LibraryListRow,
//                   NARO_UI_LibraryRowClick, NARO_Lib_DoubleClickRule
#pragma once

#include <windows.h>

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <string>

struct app_record_s;

extern bool     NARO_LibraryFrameRequest;       // the tab asks for another frame
extern bool     NARO_LibrarySearchHint;         // the type-to-search hint is shown
extern bool     NARO_RepopulateLibrary;         // a store changed or a refresh was asked for
extern HANDLE   NARO_SteamRestartHandle;
extern int      NARO_LibraryPopupRequest;       // 1 requested, 2 showing
extern int      NARO_LibraryRemoveGameRequest;
extern bool     NARO_LibraryListShown;
// The app id of a just-added custom game to select after the next swap (set by the
// window procedure).
extern uint32_t SelectNewNAROGame;
void NARO_UI_Tab_DrawLibrary (void);
// The filter row above the list: the field with its clear and options buttons (the options
// ask for the empty-space menu); true while the field is the active item.
bool NARO_UI_LibraryFilterRow (float paneWidth);

// The library's category popup is fully open (the window drag then stays allowed).  Asked
// by the window's hit test between frames, where no window is current: it goes by the
// popup's id as its last frame made it (library_popups.cpp).
bool NARO_UI_CategoryPopupFullyOpen (void);

// The library tab's refresh pause flag: set while a mouse button is held down, just
// before the tab signals its refresh thread; the running-state scan skips its process
// scan while it is set.
extern std::atomic<uint8_t> NARO_Library_RefreshPaused;

// ---- Layout ------------------------------------------------------------------------------

struct NARO_Lib_Layout
{
  bool   horizon          = false;
  bool   smallCover       = false;
  bool   tallAndScaled    = false;
  bool   tallTiles        = false;   // the tile height (330 units, scaled) is above 330 pixels
  bool   verticalDetails  = false;
  bool   areaShown        = false;
  float  columnWidth      = 0;
  float  columnHeight     = 0;
  ImVec2 detailsSize      { 0, 0 };
  ImVec2 areaSize         { 0, 0 };
  ImVec2 paneSize         { 0, 0 };
};
// W × H: the content size; s: the UI scale; smallHeight: the small window's reference height.
NARO_Lib_Layout NARO_Lib_ComputeLayout (float W, float H, float s, bool borders, float smallHeight);

// ---- The frame's state -------------------------------------------------------------------

struct NARO_Lib_FrameState
{
  bool     libraryComplete       = false;
  int32_t  libraryGeneration     = 0;
  int      swapFrame             = 0;
  uint32_t stepStart             = 0;
  uint32_t totalStart            = 0;
  bool     coverCacheCleanupDone = false;
  uint32_t lastAnimStep          = 0;
  float    dimAlpha              = 1.0f;
  float    detailsAlpha          = 1.0f;
  int      lastDimSetting        = -1;
  bool     coverResolutionFlag   = false;
  bool     appInfoDone           = false;
  bool     firstLibrary          = true;
  bool     popupOpenLastFrame    = false;
  int      popupClosedFrame      = -10;
  NARO_Lib_Layout layout;
  ImVec4   layoutInput           { -1, -1, -1, -1 };  // W, H, scale, borders
};
NARO_Lib_FrameState& NARO_Lib_GetFrameState (void);

// Takes a ready refresh's list (early or final) into the collection, once per frame, and
// keeps the selection on it: afterwards the selection's record and the launch request's
// option are the ones of the new list (found by key and option id), never the old ones.
void NARO_Lib_SwapIn (NARO_Lib_FrameState& frame);

// The stores' change polls (each limits its own rate; a change asks for a refresh), each
// followed by its "[Library Pre-Processing]" timing line when the worker's scan of that
// store ended since, and the total after the Xbox line.
void NARO_Lib_PollStores (NARO_Lib_FrameState& frame);

// Store data of one game per frame while the Steam client does not run; true when a
// game's data was processed in this call.
bool NARO_Lib_ProcessStoreData (NARO_Lib_FrameState& frame);

// Animation steps (at most one per 16 ms): true while a fade is unfinished.
bool NARO_Lib_StepAnimations (NARO_Lib_FrameState& frame, uint32_t now, bool coverHovered);

// ---- The list view -----------------------------------------------------------------------

void NARO_UI_LibraryList           (uint32_t now, ImVec2 origin, bool filterApplied, ImVec2* outPos);
bool NARO_UI_LibraryCategoryHeader (const std::string& name, int index, bool startOpen);
bool NARO_UI_LibraryRowClick       (app_record_s* record, bool icon);

// The double-click rule of a row: returns true when a launch is due.  clickTime is the
// stored click (0: none), slotHoldsSelection: the double-click slot holds the selected key.
enum NARO_Lib_DoubleClick : int { NARO_DoubleClick_None, NARO_DoubleClick_Launch, NARO_DoubleClick_Store, NARO_DoubleClick_Forget };
NARO_Lib_DoubleClick NARO_Lib_DoubleClickRule (bool doubleClicked, bool leftClicked, uint32_t clickTime,
                                               bool slotHoldsSelection, uint32_t now);
// A double click may launch the selected game: not the framework's entry, not running,
// not blocked by an update and no multi-select modifier held.
bool NARO_Lib_CanDoubleClickLaunch (const app_record_s* selected, bool modifierDown);
