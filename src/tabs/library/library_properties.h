// The game properties windows: one UI window per game inside the main window, made of
// sections that each edit one part of the game's settings.
//
// Index:
//   property_issue_s, IPropertySection, the Apply result bits
//   properties_window_s and the process-wide requests
//   Driver ............ NARO_Properties_DrawWindows, BuildSections, LoadSections, DrawWindow,
//                       ApplyAll, LaunchConfigSignature
//   Shared routines ... NARO_Props_RowLabel, NARO_Props_BrowseForExecutable/Folder,
//                       NARO_Props_PathsEqual, NARO_Props_Placement
//   Seam .............. naro_props_ops_s (metadata write, sort, file dialog)
//
// A section keeps an edit copy of what it shows: Load fills it from the record, Draw edits
// only it, and nothing reaches the record or a file before Apply (the Apply button or the
// Save answer of the prompt).  Everything here runs on the GUI thread inside a frame.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utility/games/naro_app_record.h"

// ---- Sections ------------------------------------------------------------------------------

// One validation problem of a section: kind 1 is an error (it blocks Apply), any other
// kind a warning.  The text is already translated.
struct property_issue_s
{
  int         kind = 0;
  std::string text;
};
using property_issue_list_t = std::vector<property_issue_s>;

// What a section's Apply did, combined with OR; 0 when nothing changed.
enum : int
{
  PropsApply_Changed          = 1,   // the record's metadata changed: db.json is written
  PropsApply_Resort           = 2,   // the list is sorted again
  PropsApply_Repopulate       = 4,   // the library is built again
  PropsApply_Failed           = 8,   // not stored; GetError says why; the edits stay
  PropsApply_RefreshSelection = 16,  // the selection is refreshed when it shows this game
  PropsApply_ReloadIcon       = 32,  // the game's icon file was written anew: its icon is loaded again
};

// Group of a section: the first sort key and, when it changes, a heading.
enum : int
{
  NARO_PropsGroup_Store         = 0,
  NARO_PropsGroup_LaunchOptions = 1,
  NARO_PropsGroup_Framework     = 2,
  NARO_PropsGroup_Technology    = 4,
};

struct IPropertySection
{
  virtual ~IPropertySection (void) = default;
  virtual const char* GetSubheading (void) { return ""; }
  virtual int         GetGroup      (void) { return 0; }
  virtual int         GetOrder      (void) = 0;
  virtual void        Load          (app_record_s& record) = 0;
  virtual void        Draw          (app_record_s& record) = 0;
  virtual void        Reset         (void) { }
  virtual void        Validate      (app_record_s& /*record*/, property_issue_list_t& /*issues*/) { }
  virtual bool        IsDirty       (void) = 0;
  virtual int         Apply         (app_record_s& record) = 0;
  virtual std::string GetError      (void) { return std::string (); }
};
using property_section_list_t = std::vector<std::unique_ptr<IPropertySection>>;

// ---- Windows and requests ------------------------------------------------------------------

struct properties_window_s
{
  int                     id             = 0;
  bool                    focus          = true;
  int32_t                 store_id       = 0;
  uint32_t                app_id         = 0;
  HWND                    hwnd           = nullptr;   // the main window once drawn
  property_section_list_t sections;                   // by group, then order
  int                     pending_action = 0;         // NARO_PropsPending_*
  bool                    prompt_open    = false;
  bool                    quit_answered  = false;     // this window let a pending quit go on
  uint32_t                generation     = 0;
  std::wstring            lc_signature;
  int                     focus_group    = 0;
  int                     focus_frames   = 0;
};

enum : int { NARO_PropsPending_None = 0, NARO_PropsPending_Close = 1, NARO_PropsPending_Quit = 2 };
enum : int { NARO_PropsRequest_None = 0, NARO_PropsRequest_Open = 1, NARO_PropsRequest_Shown = 2 };

constexpr int   NARO_PROPS_FOCUS_FRAMES   = 3;       // frames the scroll to a group holds
constexpr float NARO_PROPS_CASCADE_PX     = 24.0f;   // per window id, mod 5
constexpr int   NARO_PROPS_CASCADE_STEPS  = 5;
constexpr float NARO_PROPS_WIDTH          = 1030.0f;
constexpr float NARO_PROPS_HEIGHT         = 960.0f;  // plus the allowance
constexpr float NARO_PROPS_MIN_WIDTH      = 720.0f;
constexpr float NARO_PROPS_MIN_HEIGHT     = 460.0f;  // plus the allowance
constexpr float NARO_PROPS_COLUMN_WIDTH   = 960.0f;
constexpr int   NARO_PROPS_MAX_ISSUE_ROWS = 3;
constexpr float NARO_PROPS_BUTTON_WIDTH   = 80.0f;
constexpr float NARO_PROPS_LABEL_WIDTH    = 150.0f;
constexpr int   NARO_PROPS_TOAST_MS       = 8000;

// 0: no window (set to 0 from outside: every window closes without asking); 1: open or
// focus the selected game's window next frame; 2: windows are open.
extern int NARO_Properties_Request;
// The group the next requested window scrolls to, -1 for none; reset after each frame.
extern int NARO_Properties_FocusGroup;
extern std::vector<std::unique_ptr<properties_window_s>> NARO_Properties_Windows;

// ---- Driver --------------------------------------------------------------------------------

// Once per frame after the other windows: opens, draws and closes the windows, and holds
// a quit while a dirty window has not answered its prompt.
void NARO_Properties_DrawWindows (void);

std::unique_ptr<properties_window_s> NARO_Properties_BuildSections (app_record_s& record);
void         NARO_Properties_LoadSections          (properties_window_s& window, app_record_s& record);
std::wstring NARO_Properties_LaunchConfigSignature (app_record_s& record);
// False when the window is to be closed now.
bool         NARO_Properties_DrawWindow            (properties_window_s& window, app_record_s& record);

struct properties_apply_context_s
{
  properties_window_s*         window    = nullptr;
  app_record_s*                record    = nullptr;
  const property_issue_list_t* issues    = nullptr;
  bool                         has_error = false;
};
// True when every dirty section was stored.
bool NARO_Properties_ApplyAll (const properties_apply_context_s& context);

// The heading shown before the first section of a group.
std::string NARO_Properties_GroupHeading (int group, const app_record_s& record);

// ---- Shared routines -----------------------------------------------------------------------

// Starts a labelled row: the label in the label column, the cursor on the same line at
// the value column.  The column widens to the widest label of the current language.
void NARO_Props_RowLabel (const char* label, const char* tooltip = nullptr);
float NARO_Props_LabelColumnWidth (void);   // unscaled, for the current language

bool NARO_Props_BrowseForExecutable (std::wstring& path, const wchar_t* start_folder = nullptr);
bool NARO_Props_BrowseForFolder     (std::wstring& path, const wchar_t* start_folder = nullptr);

// Same place after a lexical normalisation ("." and ".." resolved, "/" as "\", no
// trailing "\"), case aside; no file-system access.
bool NARO_Props_PathsEqual (const std::wstring& a, const std::wstring& b);

// Where a window of this id opens: centred on the viewport's centre moved by the cascade,
// inside the viewport; the minimum size reduced to the viewport.
struct naro_props_placement_s
{
  ImVec2 pos, size, min_size;
};
naro_props_placement_s NARO_Props_Placement (int id, float scale, float allowance, ImVec2 viewportPos, ImVec2 viewportSize);

// The cut of text at most max bytes long that ends on a UTF-8 character boundary.
size_t NARO_Props_Utf8CutLength (const std::string& text, size_t max);
// What a read-only field of a section shows at most, cut that way; the stored value is
// never cut.
constexpr size_t NARO_PROPS_DISPLAY_BYTES = 519;

// ---- Seam ----------------------------------------------------------------------------------

// The effects the window has outside itself; a null member keeps the real one.
struct naro_props_ops_s
{
  bool    (*update_metadata) (const app_record_s* record) = nullptr;  // db.json, saved
  void    (*sort_apps)       (void)                       = nullptr;
  HRESULT (*browse)          (PWSTR* out, HWND owner, std::vector<COMDLG_FILTERSPEC> filters,
                              FILEOPENDIALOGOPTIONS options, REFKNOWNFOLDERID folder,
                              const std::wstring& initial) = nullptr;
};
void NARO_Props_SetOps (const naro_props_ops_s& ops);
