// The launch options section of the properties window: every launch option of the game,
// the platform's and lc.json's read-only, the user's own (lc_user.json) edited here and
// nowhere else; the framework settings of each executable; the edit state of the default
// launch option ("DefaultLaunch").
//
//   launch_row_s, exe_state_s ........ one row of the list; one executable's settings
//   PropertiesSection_LaunchOptions .. Load, Validate, IsDirty, Apply (library_props_launch.cpp)
//                                      the row operations and the clipboard (same file)
//                                      Draw and the detail views (library_props_launch_draw.cpp)
//   naro_props_launch_ops_s .......... the seam: lc_user.json, the injection context
//
// Paths of a user option: Exe is relative to the install folder with "/"; Dir is "" for
// the executable's folder, "." for the install folder, or relative with "/".  Anything
// that would leave the install folder after a lexical normalisation is refused: imported
// text is other people's, and Play must not start a program outside the game.
#pragma once

#include "library_properties.h"

#include "utility/games/naro_user_launch_configs.h"

#include <string>
#include <vector>

using user_config_s = NARO_UserLaunchConfigs::user_config_s;

enum : int { NARO_LaunchRow_Platform = 0, NARO_LaunchRow_Framework = 1, NARO_LaunchRow_User = 2 };

constexpr int NARO_PROPS_LAUNCH_LIST_ROWS   = 6;
constexpr int NARO_PROPS_UNIQUE_SUFFIX_LAST = 99;

struct launch_row_s
{
  int                          kind      = NARO_LaunchRow_Platform;
  int                          config_id = -1;
  std::string                  description;
  std::string                  executable;
  std::string                  arguments;
  std::string                  working_directory;
  env_var_list_t               environment;
  bool                         client_can_start = false;
  std::string                  warning;
  app_record_s::launch_ref_s   launch_ref;
  user_config_s                user_config;
  std::string                  duplicate_of;
  user_config_s                duplicate_snapshot;

  // Still the same as the option it duplicates (Desc and other members aside).
  bool IsUnchangedDuplicate (void) const;
};

struct exe_state_s
{
  std::wstring path;
  bool disabled                = false;
  bool disabled_loaded         = false;
  bool elevated                = false;
  bool elevated_loaded         = false;
  bool pattern_blacklisted     = false;
  bool ignore_blacklist        = false;
  bool ignore_blacklist_loaded = false;
  bool anticheat_default       = false;
};

// Equal as lc_user.json entries: the four texts byte for byte, the variables in order,
// the other members as JSON values.
bool NARO_Props_UserConfigsEqual (const user_config_s& a, const user_config_s& b);
bool NARO_Props_UserConfigListsEqual (const std::vector<user_config_s>& a, const std::vector<user_config_s>& b);

// "Absolute by the platform's path rules": not relative for the shell, a leading "\" or
// "/", or a drive letter.
bool NARO_Props_IsAbsolutePath (const std::string& utf8);
// The stored form of a user path stays under the install folder once "." and ".." are
// resolved (an empty text does not count as inside).
bool NARO_Props_StaysInside (const std::wstring& install_folder, const std::string& relative_utf8);

// Text fields of the sections: a growable edit field of the full width, and a read-only
// one in the disabled-text colour that shows at most NARO_PROPS_DISPLAY_BYTES.
bool NARO_Props_InputText    (const char* id, std::string& text, const char* hint);
void NARO_Props_ReadOnlyText (const char* id, const std::string& text, const char* hint);
// A path shown the read-only way, leaving free_width and one item spacing on the line for
// the buttons that follow it.
void NARO_UI_ReadOnlyPathField (const char* id, const std::wstring& path, float free_width);

std::string  NARO_Props_ToForwardSlashes (std::string text);
std::wstring NARO_Props_ToBackslashes    (std::wstring text);

class PropertiesSection_LaunchOptions : public IPropertySection
{
public:
  // ---- IPropertySection
  int         GetGroup (void) override { return NARO_PropsGroup_LaunchOptions; }
  int         GetOrder (void) override { return 10; }
  void        Load     (app_record_s& record) override;
  void        Draw     (app_record_s& record) override;
  void        Reset    (void) override;
  void        Validate (app_record_s& record, property_issue_list_t& issues) override;
  bool        IsDirty  (void) override;
  int         Apply    (app_record_s& record) override;
  std::string GetError (void) override { return error_text; }

  // ---- Rows
  std::wstring               GetRowExecutable       (const launch_row_s& row) const;
  std::wstring               GetUserExecutablePath  (const user_config_s& config) const;
  std::string                GetRowStateIcon        (const launch_row_s& row) const;
  app_record_s::launch_ref_s GetRowLaunchRef        (const launch_row_s& row) const;
  int                        FindRowForLaunchRef    (const app_record_s::launch_ref_s& ref) const;
  app_record_s::launch_ref_s GetDefaultLaunchRef    (void) const;
  std::vector<user_config_s> CollectUserConfigs     (void) const;
  const exe_state_s*         FindExeState           (const std::wstring& path) const;
  exe_state_s*               FindExeState           (const std::wstring& path);
  int                        PlayRow                (void) const;

  // ---- Row operations (nothing is stored before Apply)
  void        AddUserRow              (void);
  int         DuplicateRow            (int index);
  void        RemoveSelectedRow       (void);
  void        MoveRow                 (int index, int step);
  void        ExportRowsToClipboard   (const app_record_s& record, bool only_selected);
  void        ImportRowsFromClipboard (const app_record_s& record);
  // The same with the text given and returned instead of the clipboard.
  std::string ExportRowsText          (const app_record_s& record, bool only_selected);
  void        ImportRowsFromText      (const app_record_s& record, const char* text);
  std::string MakeUniqueDescription   (const std::string& base) const;
  bool        HasRowNamed             (const std::string& name) const;
  std::string GetRowDescription       (const launch_row_s& row) const;
  bool        MakeWorkingDirectoryValue (const std::wstring& folder, const std::wstring& executable, std::string& out) const;
  // A file chosen for the selected user row's executable (Browse), a folder for its
  // working directory (Change).
  void        SetUserExecutable       (launch_row_s& row, const std::wstring& chosen);
  void        SetUserWorkingFolder    (launch_row_s& row, const std::wstring& chosen);

  // ---- Detail views (library_props_launch_draw.cpp)
  void DrawUserRowEditor      (app_record_s& record, launch_row_s& row);
  void DrawReadOnlyRow        (const launch_row_s& row, int index);
  void DrawExecutableSettings (const std::wstring& path);

  // ---- State, in the order the section keeps it
  std::vector<exe_state_s>   exe_states;
  std::string                error_text;
  bool                       framework_available   = true;
  std::vector<launch_row_s>  rows;
  std::vector<user_config_s> user_configs_loaded;
  bool                       user_configs_readable = true;
  int                        selected_row          = 0;
  bool                       loaded                = false;
  int                        primary_row           = -1;
  int                        default_row           = -1;
  app_record_s::launch_ref_s stored_default;
  bool                       default_missing       = false;
  bool                       keep_stored_default   = true;
  std::wstring               install_folder;
  std::string                client_launch_options;
  std::string                store_name;
  std::string                info_message;
  std::string                error_message;

private:
  void _DrawButtonBar (app_record_s& record, bool& removedLast);
  void _DrawList      (void);
};

// ---- Seam --------------------------------------------------------------------------------------

// What the section reads and writes outside itself; a null member keeps the real one.
struct naro_props_launch_ops_s
{
  bool (*get_user_configs)     (const app_record_s& record, std::vector<user_config_s>& out)       = nullptr;
  bool (*set_user_configs)     (const app_record_s& record, const std::vector<user_config_s>& list) = nullptr;
  bool (*framework_available)  (void)                       = nullptr;  // the framework's files are present
  bool (*pattern_blacklisted)  (const std::wstring& path)   = nullptr;  // a built-in or other pattern
  bool (*user_blacklisted)     (const std::string& path)    = nullptr;  // the user's blacklist
  bool (*blacklist_executable) (const std::wstring& path)   = nullptr;
  bool (*has_anticheat)        (const app_record_s::launch_config_s& option) = nullptr;
};
void NARO_PropsLaunch_SetOps (const naro_props_launch_ops_s& ops);
