// The library's modal popups, drawn once per frame by the library tab: Remove Game and Add
// Game with their clean-up, the launch-scan wait, the first-run choice of the library view,
// the category popup (rename, merge, remove a user category) and the Task Manager popup
// (end a running game).  The menus and the category headers only fill the two requests
// below; the popups ask and carry them out.  GUI thread only.
//
//   Requests ...... NARO_Lib_CategoryRequest, NARO_Lib_TerminateRequest, NARO_Lib_RequestTerminate,
//                   NARO_Lib_SetTerminateOps
//   Rules ......... NARO_Lib_CategoriesAfterChange, NARO_Lib_ApplyCategoryChange, NARO_Lib_EndRequestedProcess
//   Drawing ....... DrawLibraryPopups, DrawLibraryViewOnboardingPopup, NARO_UI_LibraryViewCard
#pragma once

#include <windows.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "utility/ov_utility/naro_registry_settings.h"

// Category names are edited in buffers of this size (49 bytes and the terminator).
constexpr size_t NARO_LIB_CATEGORY_NAME_BYTES = 50;

struct NARO_Lib_CategoryRequest_s
{
  std::string oldName;
  std::string newName;          // empty: not known yet, or a removal
  bool        open    = false;  // pending; the popup shows while set
  bool        remove  = false;
  bool        askName = false;  // the popup asks for the new name itself
  bool        merge   = false;  // the new name is a category already
};
extern NARO_Lib_CategoryRequest_s NARO_Lib_CategoryRequest;

// A request to end a running game.  The handle is the request's own (taken when the request
// is made) and is closed whenever the request is emptied; the empty state is id 0,
// INVALID_HANDLE_VALUE and no name.
struct NARO_Lib_TerminateRequest_s
{
  DWORD       pid    = 0;
  HANDLE      handle = INVALID_HANDLE_VALUE;
  std::string name;
};
extern NARO_Lib_TerminateRequest_s NARO_Lib_TerminateRequest;

// Fills the termination request for a game: with a launch table's handle (not null) the
// request duplicates it, else it opens the process by id.  Without a handle of its own the
// request still asks, but nothing ends.  A table's handle is passed with the table's lock
// (the collection mutex) held, so that the running-state scan cannot close it meanwhile.
void NARO_Lib_RequestTerminate      (HANDLE tableHandle, DWORD pid, const std::string& name);
// Seam of the handle duplication of the request (null: DuplicateHandle).
struct naro_lib_terminate_ops_s
{
  BOOL (WINAPI *duplicate) (HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD access,
                            BOOL inherit, DWORD options);
};
void NARO_Lib_SetTerminateOps       (const naro_lib_terminate_ops_s* ops);
// Closes the request's handle and empties it.
void NARO_Lib_ClearTerminateRequest (void);
// "End Process": ends the process behind the request's handle while it runs, then empties
// the request.  True when a process was ended.
bool NARO_Lib_EndRequestedProcess   (void);

// The category list after renaming oldName to newName (empty newName or merge: the entries of
// oldName are taken out, the others keep their order; else they are renamed and the list is
// sorted with the built-in names in their places).
std::vector<NARO_Category> NARO_Lib_CategoriesAfterChange (std::vector<NARO_Category> list, const std::string& oldName,
                                                           const std::string& newName, bool merge);
// Carries a confirmed category request out under the collection mutex: the metadata, every
// record of the old category, the collection's order, and the stored category list.  When
// db.json cannot be written nothing changes and an error toast says so; false.
bool NARO_Lib_ApplyCategoryChange (const NARO_Lib_CategoryRequest_s& request);

void DrawLibraryPopups              (void);
void DrawLibraryViewOnboardingPopup (void);
// One preview card of the onboarding popup; true when clicked.
bool NARO_UI_LibraryViewCard        (const char* id, bool grid, const char* icon, const char* title,
                                     const char* description, ImVec2 size);
