// Program hooks: the one way the shared layers reach behaviour that belongs to the
// program linking them (the launcher's injection service, library and device worker).
//
// Each program fills one NARO_ProgramHooks_s at start-up and passes it to
// NARO_SetProgramHooks before the first call that can use it (before its window class,
// device and UI context are created).  A null member means the program has no such
// behaviour: the shared code then does without it, as the member's comment says.  The
// values at the end are the program's names and sizes; they start as the launcher's, so
// a program sets only those that differ.  The record is copied; the shared code reads it
// on the GUI thread and on its workers, so a program sets it once, before it starts any
// of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "naro_util_system.h"
#include "naro_watch.h"

struct NARO_PathRow_s;  // naro_path_cache.h

// The launcher's main window class, also the class of the UI's platform windows.
constexpr const wchar_t* NARO_IMGUI_WINDOW_CLASS = L"NARO_ImGuiWindow";

struct NARO_ProgramHooks_s
{
  // ---- Device ------------------------------------------------------------------------
  // Makes the device the UI draws with (NARO_D3D11Device and its context); true when
  // both exist.  Null: the renderer cannot make a device of its own and stays without.
  bool (*createDevice)          (void) = nullptr;
  // A device made in the background is ready to replace the current one.  Null: never.
  bool (*hardwareDevicePending) (void) = nullptr;
  // Swaps that device in on the GUI thread; true when it did.  Null: nothing to adopt.
  bool (*adoptPendingDevice)    (void) = nullptr;

  // ---- Injection service -------------------------------------------------------------
  // The service's hosts and libraries are installed.  Null: they are not (the
  // application registration then refuses, as for a broken install).
  bool (*serviceComponentsPresent) (void) = nullptr;
  // The taskbar made the main window's button (again): the program re-applies its
  // overlay icon.  Null: nothing to re-apply.
  void (*taskbarButtonCreated)  (void) = nullptr;
  // The service menu's entries: start (elevated or not) and stop.  Null: the menu has no
  // service to start or stop and shows nothing.
  void (*serviceStart)          (bool elevated) = nullptr;
  void (*serviceStop)           (void) = nullptr;
  // The service's state changed: the program rebuilds what shows it (the launcher: the
  // notification icon's menu).  Null: nothing shows it.
  void (*serviceStateChanged)   (void) = nullptr;

  // ---- Library ------------------------------------------------------------------------
  // A popup that keeps the window draggable (the library's category popup) is fully
  // open.  Null: no such popup.
  bool (*categoryPopupFullyOpen) (void) = nullptr;
  // Records a launch in the program's jump list.  Null: the program keeps none.
  void (*addJumpList) (const std::wstring& title, const std::wstring& path, const std::wstring& parameters,
                       const std::wstring& directory, const std::wstring& icon, bool service) = nullptr;

  // ---- Start-up -----------------------------------------------------------------------
  // The program was started for one job (a game, a link, Quit, service mode) and has not
  // become a normal instance yet; its updater waits until it has.  Null: never.
  bool (*transientStart) (void) = nullptr;

  // ---- Text ---------------------------------------------------------------------------
  // The program's translation of a UI text and of a widget label ("visible###id", shown
  // after prefix); the results live as long as the program's catalog (the launcher's:
  // NARO_L10n).  Null: the text as given (NARO_Translate, NARO_TranslateLabel).
  const char* (*translate)      (const char* context, const char* msgid) = nullptr;
  const char* (*translateLabel) (const char* context, const char* prefix, const char* label) = nullptr;
  // The script of a Chinese UI language tag for the fonts: true for Traditional.  Null:
  // the tag's own script, region or subtag (NARO_L10n_GetChineseScript).
  bool (*chineseTraditional) (std::string_view tag) = nullptr;

  // ---- Paths --------------------------------------------------------------------------
  // The Steam client's folder for the path table ("" when none is known, never null).
  // Null: the table has no Steam row value.
  const wchar_t* (*steamInstallPath) (void) = nullptr;

  // ---- Main window (the platform layer's) ----------------------------------------------
  // Where the program's main window behaves unlike the launcher's.  Null: the launcher's.
  // The answer to WM_NCHITTEST on the main window, given the cursor (screen coordinates)
  // and the layer's own answer (HTCAPTION over empty client area while dragging is
  // allowed, nothing is hovered and no popup is open).
  LRESULT (*mainWindowHitTest)      (HWND hWnd, POINT screen, LRESULT layerHit) = nullptr;
  // The main window's tracking limits (WM_GETMINMAXINFO).  Null: the launcher's minimum.
  void    (*mainWindowMinMax)       (MINMAXINFO* info) = nullptr;
  // True when a double click on the caption belongs to the program's content there (the
  // caption then does nothing with it).  Null: the caption always takes it.
  bool    (*mainWindowConsumesCaptionDoubleClick) (void) = nullptr;
  // Places the main window after a DPI change while DPI scaling is on; the layer has
  // taken the new scale already.  Null: the launcher's placement.
  void    (*mainWindowDpiChanged)   (HWND hWnd, const RECT& suggested) = nullptr;
  // The DWM attributes of a window of the layer (corners, border, dark frame).  Null:
  // the launcher's rule.
  void    (*updateWindowAttributes) (HWND hWnd) = nullptr;

  // ---- Values (the launcher's unless the program sets its own) -------------------------
  // The class the UI's main and platform windows are registered under.
  const wchar_t* mainWindowClass = NARO_IMGUI_WINDOW_CLASS;
  // The application user-model id of the process (taskbar grouping, jump list).
  const wchar_t* appUserModelId  = NARO_APP_USER_MODEL_ID;
  // Handles one tab's wait list holds; at most NARO_WAIT_LIST_MAX (the idle wait's limit).
  size_t         waitListSlots   = NARO_WAIT_LIST_MAX;
  // The path table's known-folder rows (at most NARO_PATH_ROWS_MAX; the table keeps the
  // rows alive only by pointer, so they live as long as the process).  Null or none:
  // the launcher's NARO_LAUNCHER_PATH_ROWS.
  const NARO_PathRow_s* pathRows     = nullptr;
  size_t                pathRowCount = 0;
  // The platform layer's log: "NARO_nCmdShow is set to: " on every show of a window (else
  // only when the start-up show command is applied), and each resize of the main window.
  bool                  logEveryShow = false;
  bool                  logResize    = true;
};

// Copies the program's hooks (null: every hook absent).
void NARO_SetProgramHooks (const NARO_ProgramHooks_s* hooks);
// The hooks in effect; members are null where the program has none.
const NARO_ProgramHooks_s& NARO_ProgramHooks (void);

// The program's values, never null: a null name set by a program reads as the
// launcher's, and the slot count is capped at NARO_WAIT_LIST_MAX.
const wchar_t* NARO_MainWindowClass (void);
const wchar_t* NARO_AppUserModelId  (void);
size_t         NARO_WaitListSlots   (void);

// The shared UI's texts through the program's translate hooks; without one a text and a
// label stay as given ("" for null).
const char* NARO_Translate      (const char* msgid);
const char* NARO_TranslateLabel (const char* prefix, const char* label);
