// The framework settings the configuration editor knows: one fixed table of rows
// (section, key, value type, file kind, description), compiled in and never freed.
#pragma once

#include <cstdint>
#include <vector>

// What a key's value is; each catalog row carries exactly one of these, compared by
// equality.  0 is the model's type of a key the catalog does not know.
enum ini_value_type_e : int32_t
{
  IniValue_Unknown = 0,
  IniValue_Bool    = 1,
  IniValue_Int     = 2,
  IniValue_UInt    = 4,
  IniValue_Float   = 8,
  IniValue_String  = 16,
  IniValue_Keybind = 32,
};

// Which framework file a row belongs to; 0 is a file of no recognised kind.
enum ini_file_kind_e : int32_t
{
  IniFile_Unknown       = 0,
  IniFile_Config        = 1,   // the per-game configuration
  IniFile_OSD           = 2,   // the global overlay settings (osd.ini)
  IniFile_Input         = 4,
  IniFile_Macros        = 8,
  IniFile_Notifications = 16,
  IniFile_Platform      = 32,
};

struct ini_known_key_s
{
  int32_t     type;         // ini_value_type_e
  const char* description;  // one line, the key's tooltip
  int32_t     kind;         // ini_file_kind_e
  const char* section;
  const char* key;
};

// The rows whose kind equals the argument, in table order (kind 0, Macros or any
// combination of flags: none).  The pointers stay valid for the life of the process.
std::vector<const ini_known_key_s*> NARO_IniEditor_GetKnownSettings (int32_t kind);
