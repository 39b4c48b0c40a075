// Per-game environment variables: the list type, its checks, its text forms (the
// framework's one-line form, clipboard text, JSON, the "NARO_Env=" command-line
// argument, the signature of identical launch options), its merge into a launch's
// environment, and the table editor that edits a list.
//
// Index:
//   env_var_s, env_var_issue_s ...... one variable, one validator answer
//   NARO_EnvVars_Validate ........... the rules, in launch or framework mode
//   Text forms ...................... ParseList / StripBraces / ParseClipboard /
//                                     ToClipboardText / ToJson / FromJson /
//                                     ToCommandLineArg / ParseCommandLine / Signature
//   NARO_EnvVars_Apply .............. merge into the variable map of a launch
//   NARO_EnvVars_DrawEditor ......... the table editor (UI thread only)
//
// Names compare equal when their bytes are equal, or else when their UTF-16 forms are
// equal under the system's ordinal comparison that ignores case.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct env_var_s
{
  std::string name;   // UTF-8
  std::string value;  // UTF-8; empty: removes the variable (launch mode) or an empty variable (framework mode)
};

using env_var_list_t = std::vector<env_var_s>;

struct env_var_issue_s
{
  int32_t     severity = 0;  // 0 none, 1 information, 2 warning, 3 error
  std::string message;       // translated; empty for severity 0
};

// Editor and validator modes.
enum : int32_t
{
  NARO_EnvVars_LaunchMode    = 0,  // lists NARO applies itself when it launches an option
  NARO_EnvVars_FrameworkMode = 1,  // the framework's own list
};

// The ordered variable map of a launch: wide name -> wide value (empty value: remove);
// the same type as the platform's NARO_EnvironmentList.
using naro_env_map_t = std::map<std::wstring, std::wstring>;

// Names NARO sets itself for Steam games.
extern const char* const NARO_EnvVars_ReservedNames [3];

struct naro_known_env_var_s
{
  const char* name;
  const char* value;
  const char* description;
  bool        launch_mode_only;
};
extern const naro_known_env_var_s NARO_EnvVars_Known [5];

bool NARO_EnvVars_NamesEqual (std::string_view a, std::string_view b);

std::string_view NARO_Util_TrimView (std::string_view view);

env_var_issue_s NARO_EnvVars_Validate        (const env_var_list_t& list, size_t index, int32_t mode);
env_var_list_t  NARO_EnvVars_ParseList       (std::string_view text, std::vector<std::string>* invalid_parts);
std::string     NARO_EnvVars_StripBraces     (std::string_view text);
env_var_list_t  NARO_EnvVars_ParseClipboard  (std::string_view text);
std::string     NARO_EnvVars_ToClipboardText (const env_var_list_t& list);
nlohmann::ordered_json NARO_EnvVars_ToJson   (const env_var_list_t& list);
bool            NARO_EnvVars_FromJson        (const nlohmann::json& object, env_var_list_t& out);
bool            NARO_EnvVars_FromOrderedJson (const nlohmann::ordered_json& object, env_var_list_t& out);
std::wstring    NARO_EnvVars_ToCommandLineArg (const env_var_list_t& list);
bool            NARO_EnvVars_ParseCommandLine (std::wstring_view value);
std::wstring    NARO_EnvVars_Signature       (const env_var_list_t& list);
void            NARO_EnvVars_Apply           (const env_var_list_t& list, naro_env_map_t& environment);

// The process-wide list decoded from the command line ("NARO_Env=").  GUI thread.
env_var_list_t& NARO_EnvVars_CommandLineList (void);

// base64url (RFC 4648 URL-safe alphabet) decoding: '=' ends the data successfully, any
// other character outside the alphabet fails.
bool NARO_EnvVars_DecodeBase64Url (std::string_view text, std::string& out);

// UI (immediate mode; GUI thread).
bool NARO_EnvVars_DrawEditor (const char* id, env_var_list_t& list, int32_t mode, float max_width);
bool NARO_EnvVars_InputText  (const char* id, std::string& text, const char* hint);

// What the editor does with its buttons, kept apart from the drawing so that it can be
// exercised without a frame.
void NARO_EnvVars_EditorPaste (env_var_list_t& list, const env_var_list_t& parsed);
bool NARO_EnvVars_HasNamedVariable (const env_var_list_t& list);
