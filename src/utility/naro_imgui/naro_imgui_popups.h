// The main window as a whole and the program's own dialogs: the layout sizes and the
// content area above the status bar, the queue of one-button information popups, the
// focus and open-popup queries, centred dialog windows over a dimming window, the choice
// dialogs built on them and the service menu.  GUI thread only, while a frame is built
// (NARO_ImGui_UpdateWindowSizes also when a setting that affects it changes).
//
// The dialogs are ordinary windows of the UI library, not its modal popups: a dimming
// window over the viewport catches the mouse, and NARO_ImGui_LastModalFrame tells the rest
// of the program that one is up (for the frame it began in and the next).
//
// Index:
//   Sizes ............ NARO_ImGui_SizeAppMode .. NARO_ImGui_BeginContentArea
//   Info popups ...... NARO_ImGui_InfoMessage, NARO_ImGui_InfoMessage_Draw
//   Queries .......... NARO_ImGui_IsFocused, NARO_ImGui_GetFocusedWindow, NARO_ImGui_IsAnyPopupOpen
//   Dialogs .......... NARO_ImGui_DimBackground, NARO_ImGui_BeginPopupModal, NARO_ImGui_EndPopupModal
//   Choices .......... NARO_ImGui_ChoiceDialog and the three ready-made dialogs
//   Service menu ..... NARO_ImGui_ServiceMenu
//   Seam ............. the library-popup query
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

// ---- Sizes ------------------------------------------------------------------------------

// Unscaled pixels.  The app and horizon sizes are their bases plus the room the status bar
// takes, set by NARO_ImGui_UpdateWindowSizes; the shell scales them by the DPI scale.
// The fixed service-mode size is the shell's (NARO_SERVICE_MODE_SIZE).
constexpr ImVec2 NARO_ImGui_SizeAppModeBase     = ImVec2 (1000.0f, 944.0f);
constexpr ImVec2 NARO_ImGui_SizeHorizonModeBase = ImVec2 (1000.0f, 374.0f);
extern ImVec2 NARO_ImGui_SizeAppMode;
extern ImVec2 NARO_ImGui_SizeHorizonMode;

// The status bar's room: 31 with the bar, 18 more when it also carries the hover texts
// (tooltips off), 8 without the bar.
float NARO_ImGui_StatusBarAllowance (bool statusBar, bool tooltips);
// From the settings "Status Bar" and "Tooltips".  The sizes are unscaled: the monitor is
// not consulted (the shell fits the scaled size to it).
void  NARO_ImGui_UpdateWindowSizes  (HMONITOR monitor = nullptr);
// The main content child region ("###NARO_CONTENT_AREA") down to the status bar's room;
// the shell ends it.
void  NARO_ImGui_BeginContentArea   (void);

// ---- Info popups -----------------------------------------------------------------------

// Pairs of (title, message), the newest last; the popup shows the newest.
extern std::vector<std::pair<std::string, std::string>> NARO_ImGui_InfoMessages;
// 0 none, 1 opening (entries wait, the window was not seen yet), 2 shown.
extern int NARO_ImGui_InfoMessagesState;

void NARO_ImGui_InfoMessage      (const std::string& title, const std::string& message);
// Once per frame, inside the main window: first the tasks posted from other threads, then
// the popup of the newest pair.
void NARO_ImGui_InfoMessage_Draw (void);
// Escape on the popup: the newest pair goes (as its OK button does); with none left, or
// none at all, the state returns to 0.
void NARO_ImGui_InfoMessage_Dismiss (void);
// The viewer's queue: the title gets "(N) " with N the queue's length after adding.
void NARO_ImGui_AddNumberedListEntry (std::string title, std::string message);

// The hand-over to the GUI thread: any thread may post a task (a locked queue); the GUI
// thread runs them in order at its next frame (NARO_ImGui_InfoMessage_Draw), or when it
// calls NARO_ImGui_RunPostedTasks.  Info popups and UI state are touched only there.
void NARO_ImGui_PostTask        (std::function<void ()> task);
void NARO_ImGui_RunPostedTasks  (void);

// ---- Queries ------------------------------------------------------------------------

bool NARO_ImGui_IsFocused        (void);  // one of the program's windows has the focus
HWND NARO_ImGui_GetFocusedWindow (void);
// A library popup is open, or (with modals) a dialog began in this frame or the last one.
bool NARO_ImGui_IsAnyPopupOpen   (bool includeModals = true);

// ---- Dialogs ------------------------------------------------------------------------

// The frame count of the last frame a dialog asked to count as modal (atomic exchange).
extern std::atomic<int> NARO_ImGui_LastModalFrame;
// The modal rule: open while the frame count minus the last modal frame is at most 1.
bool NARO_ImGui_ModalFrameOpen (int frameCount, int lastModalFrame);

// Dims a viewport (null: the main one) with a window that catches the mouse over all of it.
void NARO_ImGui_DimBackground  (ImGuiViewport* viewport);
// Begins a centred dialog window over a dimmed current viewport; true when its contents are
// to be drawn.  Whatever it returns, the caller ends it with NARO_ImGui_EndPopupModal.
// Flags 0 mean AlwaysAutoResize; NoResize, NoCollapse and NoSavedSettings are always added.
bool NARO_ImGui_BeginPopupModal (const char* name, ImVec2 size, ImGuiWindowFlags flags, bool markModal);
void NARO_ImGui_EndPopupModal   (void);

// ---- Choices ------------------------------------------------------------------------

enum NARO_ImGui_Choice : int
{
  NARO_Choice_None     = 0,    // a press cannot be told from no press
  NARO_Choice_Cancel   = 1,
  NARO_Choice_Yes      = 2,
  NARO_Choice_No       = 4,
  NARO_Choice_Save     = 8,
  NARO_Choice_DontSave = 16,
  NARO_Choice_32Bit    = 32,
  NARO_Choice_64Bit    = 64,
  NARO_Choice_OK       = 128,
};
struct NARO_ImGui_ChoiceEntry_s
{
  int         value;
  const char* label;
  bool        translated;
};
// The entry of a value, null for values outside the table.
const NARO_ImGui_ChoiceEntry_s* NARO_ImGui_FindChoice (int value);
// The label as drawn (translated entries through the catalog each time).
const char* NARO_ImGui_ChoiceLabel (const NARO_ImGui_ChoiceEntry_s& entry);

// The value of the button pressed in this frame, else 0; clears open when one was pressed.
// Nothing is drawn while open is false or there are no choices.
int NARO_ImGui_ChoiceDialog      (const char* name, bool& open, const char* message, const char* hint,
                                  std::vector<int> choices);
int NARO_ImGui_ConfirmDialog     (const char* name, bool& open, const char* message = nullptr, const char* hint = nullptr);
int NARO_ImGui_SaveChangesDialog (const char* name, bool& open, const char* message = nullptr);
int NARO_ImGui_BitnessDialog     (const char* name, bool& open, const char* message = nullptr, const char* hint = nullptr);

// ---- Service menu ---------------------------------------------------------------------

// 1 asks the next NARO_ImGui_ServiceMenu call to open the menu (right clicks on service
// controls set it); cleared when the menu opens.
extern int NARO_ImGui_ServiceMenuRequested;
// Once per frame: forced start, elevated start and forced stop of the injection service.
void NARO_ImGui_ServiceMenu (void);

// ---- Seam -----------------------------------------------------------------------------

// Whether the UI library has an open popup; by default the library is asked (false without
// a context).  Set by code that must answer without a UI frame; null restores the default.
using NARO_ImGui_LibraryPopupOpen_pfn = bool (*)(void);
void NARO_ImGui_SetLibraryPopupQuery (NARO_ImGui_LibraryPopupOpen_pfn query);
