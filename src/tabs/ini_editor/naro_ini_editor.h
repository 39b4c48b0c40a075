// The configuration editor's windows: any number of documents, each an INI file of the
// framework (or untitled) shown as its editor model, with menus, a filter, collapsible
// sections, a save-changes prompt, undo and a watch that reloads outside changes.  Every
// window is a UI window inside the main window.  GUI thread, inside a frame.
//
// Index:
//   Enums, requests ........... NARO_IniEditorPending, NARO_IniEditorPlacement, NARO_IniEditorRequests_s
//   Rules ..................... kinds, names, filter match, placement, the save-changes gate
//   NARO_IniEditorWindow ...... one document and its window
//   Entry points .............. NewWindow, OpenFile, Draw, presets menu, custom presets
//   Seam ...................... the open and save dialogs
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <imgui.h>

#include "utility/ini_presets/naro_ini_presets.h"
#include "utility/ini_reader/naro_ini_model.h"
#include "utility/naro_imgui/naro_imgui_filter.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/ov_utility/naro_watch.h"

// ---- Constants, enums, requests -------------------------------------------------------

constexpr ImVec2   NARO_INI_EDITOR_SIZE          = ImVec2 (950.0f, 750.0f);  // times the scale
constexpr ImVec2   NARO_INI_EDITOR_MIN_SIZE      = ImVec2 (640.0f, 480.0f);
constexpr float    NARO_INI_EDITOR_CASCADE_STEP  = 24.0f;
constexpr size_t   NARO_INI_EDITOR_CASCADE_COUNT = 5;
constexpr float    NARO_INI_EDITOR_COLUMN_WIDTH  = 900.0f;
constexpr DWORD    NARO_INI_EDITOR_WATCH_FILTER  = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr uint32_t NARO_INI_EDITOR_OWN_SAVE_MS   = 500;   // changes this soon after a save are the save's
constexpr uint32_t NARO_INI_EDITOR_RELOAD_DELAY_MS = 50;
constexpr int32_t  NARO_INI_EDITOR_RELOAD_TOAST_MS = 1000;
constexpr int32_t  NARO_INI_EDITOR_PRESET_TOAST_MS = 3000;
constexpr FILEOPENDIALOGOPTIONS NARO_INI_EDITOR_OPEN_OPTIONS = 0x101100;  // NOVALIDATE | FILEMUSTEXIST | NODEREFERENCELINKS
constexpr HRESULT  NARO_INI_EDITOR_CANCELLED     = HRESULT_FROM_WIN32 (ERROR_CANCELLED);
constexpr ImGuiWindowFlags NARO_INI_EDITOR_FLAGS = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                                                   ImGuiWindowFlags_MenuBar;

enum NARO_IniEditorPending : int32_t
{
  PendingNone   = 0,
  PendingNew    = 1,
  PendingOpen   = 3,
  PendingClose  = 6,
  PendingReload = 7,
  PendingQuit   = 8,
};

enum NARO_IniEditorPlacement : int32_t
{
  PlacementClosed  = 0,
  PlacementPending = 1,
  PlacementDone    = 2,
};

// What one window's frame asked for; carried out at the end of the frame in this order:
// undo, preset, save, save as, save as custom preset, reload, open, new, minimise, close.
struct NARO_IniEditorRequests_s
{
  bool                  undo        = false;
  NARO_IniPresetRequest preset;
  bool                  save        = false;
  bool                  saveAs      = false;
  bool                  saveCustom  = false;
  bool                  reload      = false;
  bool                  open        = false;
  bool                  newDocument = false;
  bool                  minimise    = false;
  bool                  close       = false;
  bool                  quit        = false;  // the main window was asked to close (Ctrl+Q)
  int32_t               afterSave   = PendingNone;  // runs once the save wrote the file
};

// ---- Rules (no UI) -------------------------------------------------------------------

// The last component of a path (after the last backslash or slash); a drive prefix does
// not count.
std::wstring NARO_IniEditor_FileName     (std::wstring_view path);
// The path without its last component and the separators before it; a root keeps its
// backslash; empty for an empty path.
std::wstring NARO_IniEditor_ParentFolder (std::wstring_view path);
// The file name without its extension, lower-cased (a name of only dots keeps them).
std::wstring NARO_IniEditor_NameStem     (std::wstring_view path);
// The kind of the first stem row whose text occurs in the stem; 0 when none does.
int32_t      NARO_IniEditor_DetectKind   (std::wstring_view stem);
// Whether needle occurs in haystack, A-Z folded to lower case, every other byte exact.
bool         NARO_IniEditor_FilterMatches (std::string_view haystack, std::string_view needle);

// Where window number index first goes inside the viewport: the viewport's centre moved
// by the cascade, the size at the scale, kept inside the viewport.
NARO_WindowPlacement_s NARO_IniEditor_Placement   (size_t index, float scale, ImVec2 viewportPos, ImVec2 viewportSize);
// The minimum size at the window's scale, limited to the viewport.
ImVec2                 NARO_IniEditor_MinimumSize (float scale, ImVec2 viewportSize);

// The save-changes gate, only while dirty: New, Open, Reload, close and quit are withdrawn
// and recorded in that order (a later one wins), each opening the prompt.
void NARO_IniEditor_GateRequests (bool dirty, int32_t& pendingAction, bool& promptOpen, NARO_IniEditorRequests_s& r);
// The prompt's answer (0 none yet, 1 Cancel, 8 Save, 16 Don't Save).  Save asks for a
// save and keeps the waiting action for after it; Don't Save asks for the action again.
void NARO_IniEditor_AnswerPrompt (int answer, int32_t& pendingAction, NARO_IniEditorRequests_s& r);
// Asks again for the waiting action.
void NARO_IniEditor_RequestAgain (int32_t action, NARO_IniEditorRequests_s& r);

// ---- NARO_IniEditorWindow -------------------------------------------------------------

class NARO_IniEditorWindow
{
public:
  NARO_IniEditorWindow (ini_model_t&& model, int32_t kind, const std::wstring& path, const std::string& name);
  ~NARO_IniEditorWindow (void);
  NARO_IniEditorWindow (NARO_IniEditorWindow&&) noexcept            = default;
  NARO_IniEditorWindow& operator= (NARO_IniEditorWindow&&) noexcept = default;
  NARO_IniEditorWindow (const NARO_IniEditorWindow&)            = delete;
  NARO_IniEditorWindow& operator= (const NARO_IniEditorWindow&) = delete;

  void SetPath     (const std::wstring& path);
  void UpdateTitle (void);
  void ApplyFilter (void);
  void NewDocument (void);
  // True when the file was written.  An untitled document, or one whose file could not be
  // parsed when it was read, goes through SaveAs.
  bool Save        (void);
  // True when a path was chosen and the file written there; the window takes the new
  // path only then, so a failed write leaves it on its own file.
  bool SaveAs      (void);
  // Writes the model to target; on success the window's file becomes target and its edits
  // count as saved.  A failed write keeps the edits, the path and the waiting action's end.
  bool SaveTo      (const std::wstring& target);
  void SetModel    (ini_model_t&& model);
  void RevertChanges  (void);
  void ReloadFromDisk (void);
  void PollFileWatch  (void);
  static void SaveFilterHistory (const std::vector<std::wstring>& history);

  ini_model_t                 settings;
  std::wstring                path;
  std::string                 pathUtf8;
  std::wstring                folder;
  std::wstring                saveFolder;
  std::string                 name;
  std::string                 displayName;
  std::string                 title;
  NARO_DirectoryWatch         watch;
  uint32_t                    reloadDueMs   = 0;
  uint32_t                    lastSaveMs    = 0;
  int32_t                     kind          = IniFile_Unknown;
  int32_t                     placement     = PlacementPending;
  std::string                 promptTitle;
  bool                        promptOpen    = false;
  HWND                        osWindow      = nullptr;
  int32_t                     pendingAction = PendingNone;
  int32_t                     instanceId    = 0;
  std::unordered_set<ImGuiID> collapsedSections;
  char                        filterText  [NARO_FilterHistory::BufferSize + 2] = { };
  char                        filterInput [NARO_FilterHistory::BufferSize + 2] = { };
  bool                        filterActive  = false;
  NARO_FilterHistory          filterHistory;
  bool                        dirty         = false;
  std::optional<ini_model_t>  savedSettings;
  bool                        showUnused    = false;
  std::string                 fileName;
  std::string                 idSuffix;
  // The file could not be read or parsed when it was last loaded: its model is not the
  // file's, so Save asks for a path instead of writing over it.
  bool                        loadFailed    = false;
  bool                        raiseRequested    = false;  // expand and focus on the next frame
  bool                        collapseRequested = false;  // minimised
};

// The windows in creation order, held by value: they move when the list changes, so no
// window is referred to by address beyond the call handling it.
extern std::vector<NARO_IniEditorWindow> NARO_IniEditorWindows;

// ---- Entry points ---------------------------------------------------------------------

// A new window with an untitled Config document.
void NARO_UI_IniEditor_NewWindow (void);
// Opens path (empty: ask with the open dialog) into target (null: a new window, or the
// window already showing that exact path is raised).  kind 0 detects it from the name.
void NARO_UI_IniEditor_OpenFile  (NARO_IniEditorWindow* target, int32_t kind, const std::wstring& path,
                                  const std::string& name);
// Every editor window, once per frame after the main window.
void NARO_UI_IniEditor_Draw      (void);
// Carries out one window's requests at the end of its frame; a preset to open and a new
// custom preset are handed back for after the last window.
void NARO_UI_IniEditor_RunRequests (NARO_IniEditorWindow& window, NARO_IniEditorRequests_s& r, std::wstring& presetToEdit,
                                    bool& newCustomPreset, bool& closed);

// The Presets menu's items (while a menu is open); the request chosen in this frame.
NARO_IniPresetRequest NARO_UI_IniEditor_DrawPresetsMenu (bool handCursor);
void NARO_UI_IniEditor_DrawPresetEntry (const NARO_IniPreset& entry, NARO_IniPresetRequest& request, bool handCursor);
// A window for a new custom preset (its Save As starts in the custom presets folder).
void NARO_UI_IniEditor_NewCustomPreset (void);
// Writes the window's model as a custom preset chosen with the save dialog.
void NARO_UI_IniEditor_SaveAsCustomPreset (NARO_IniEditorWindow& window);

// ---- Seam -----------------------------------------------------------------------------

// The open and save dialogs (null: the shell's).  Each returns S_OK with the chosen path,
// NARO_INI_EDITOR_CANCELLED, or another failure.
struct naro_ini_editor_dialogs_s
{
  HRESULT (*open) (HWND owner, std::wstring& path);
  HRESULT (*save) (HWND owner, const std::wstring& startFolder, std::wstring& path);
};
void NARO_IniEditor_SetDialogs (const naro_ini_editor_dialogs_s* dialogs);
// The save dialog through the seam, and the message box every other dialog failure shows.
HRESULT NARO_IniEditor_ShowSaveDialog (HWND owner, const std::wstring& startFolder, std::wstring& path);
void    NARO_IniEditor_PathError      (HWND owner);
