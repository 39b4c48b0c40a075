// The editor model: the settings one editor shows, built from a parsed INI file joined
// with the catalog of the file's kind, and the construction of one setting with its
// widget (checkbox, text field, combo, environment-variables editor, key binding).
//
// Order: the settings of a section stand together; sections in the order of first
// appearance (the file's keys, then the catalog's rows); within a section the file's
// keys in file order, then the section's missing catalog keys as unused settings.
// All matching compares names byte for byte.  UI thread only.
//
// Index:
//   ini_setting_s ........................ one setting
//   NARO_IniEditor_BuildModel ............ parse result + kind -> model
//   NARO_IniEditor_FindSetting / JoinKey / EqualKeys
//   NARO_IniEditor_BuildValueWidgets ..... one setting and its widget
//   NARO_IniEditor_GetDefaultKeybind ..... the one binding with a factory default
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utility/ini_reader/naro_ini_catalog.h"
#include "utility/ini_reader/naro_ini_parser.h"
#include "utility/ov_utility/ov_keybind.h"

struct ini_setting_s;

// A widget: draws the setting and returns true when it reports a change.
using ini_draw_fn = bool (*) (ini_setting_s& setting);

struct ini_setting_s
{
  std::string          section;               // names are kept whole
  std::string          key;
  std::string          text;                  // the value as edited; what the writer writes
  std::string          loadedText;            // as built; reference for changes and Undo
  const char*          description = nullptr; // the catalog's; null for an unknown key
  uint32_t             type        = IniValue_Unknown;
  std::string          comboId;               // "###" section "-" key
  std::string          widgetId;              // comboId "-" value text as read
  bool                 visible     = true;    // the window's filter
  bool                 unused      = false;   // a catalog key the file lacks; every edit clears it
  OV_KeybindMultiState keybind;
  ini_draw_fn          draw        = nullptr;
  bool                 boolValue   = false;   // the checkbox
  bool                 loadedBool  = false;
  std::vector<std::string> options;           // the combo's choices, in display order
};

using ini_model_t = std::vector<ini_setting_s>;

// The model of a parsed file (or, without one, of the kind's catalog keys alone, all
// unused).  Exceptions of FindSetting and allocation reach the caller.
ini_model_t NARO_IniEditor_BuildModel (const NARO_IniParser* parsed, int32_t kind);

// The value of (section, key); throws "section 'S' not found." or
// "key 'k' not found in section 'S'.".
std::string NARO_IniEditor_FindSetting (const NARO_IniParser& parsed, const std::string& section,
                                        const std::string& key);

// The separator of a joined (section, key) identity.
constexpr char NARO_INI_KEY_SEPARATOR = '\x1F';
// section + U+001F + key: the one identity of a setting.
std::string NARO_IniEditor_JoinKey (std::string_view section, std::string_view key);
// True when both keys have the same length and bytes.
bool NARO_IniEditor_EqualKeys (std::string_view a, std::string_view b);

// Constructs the setting in place from (type, section, key, value text as read) and
// gives it its widget.  Booleans and key bindings may set both texts.
void NARO_IniEditor_BuildValueWidgets (ini_setting_s& setting, uint32_t type, std::string_view section,
                                       std::string_view key, std::string_view value);
// The widget initialisations (each also sets the draw operation).
void NARO_IniEditor_InitBoolWidget (ini_setting_s& setting);
void NARO_IniEditor_ParseKeybind   (ini_setting_s& setting);

// The factory binding of (section, key) when it has one, matched exactly.
std::optional<std::string_view> NARO_IniEditor_GetDefaultKeybind (std::string_view section, std::string_view key);

// The 32-bit hash by which further binding names are recognised: 5385, then for each
// byte h * 33 + the byte read as signed, modulo 2^32.
uint32_t NARO_IniEditor_HashKeyName (std::string_view name);
