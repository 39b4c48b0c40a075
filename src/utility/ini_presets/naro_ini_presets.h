// Configuration presets: the preset files under the framework's Global folder (custom
// presets in Global\Custom, the built-in "default_*.ini" files), their listing and upkeep,
// the request a Presets menu returns, the built-in compatibility configuration, and the
// conversion of a request into an editor model.  GUI thread.
//
// Index:
//   NARO_IniPreset, NARO_IniPresetRequest ...... records
//   NARO_IniEditor_CompatibilityConfig ......... the fixed text
//   Folders and lists .......................... NARO_IniPresets_*
//   NARO_UI_IniEditor_BuildPreset .............. request -> model
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utility/ini_reader/naro_ini_model.h"
#include "utility/ov_utility/naro_watch.h"

struct NARO_IniPreset
{
  std::string  name;  // the file name with its extension (UTF-8); the menu label
  std::wstring path;  // the folder followed by the file name
};

enum NARO_IniPresetAction : int32_t
{
  PresetNone               = 0,
  PresetApplyFile          = 1,
  PresetApplyCompatibility = 2,
  PresetReset              = 3,
  PresetEditFile           = 4,
  PresetNewCustom          = 5,
};

struct NARO_IniPresetRequest
{
  int32_t      kind = PresetNone;  // NARO_IniPresetAction
  std::wstring path;               // empty unless the action names a file
};

// The compatibility configuration: 21 keys in 8 sections, LF line ends, one empty line
// between sections, none after the last line.
extern const wchar_t* const NARO_IniEditor_CompatibilityConfig;

// ---- Folders and lists --------------------------------------------------------------

// "<data folder>\Global\" and "<data folder>\Global\Custom\", formed on first use.
const std::wstring& NARO_IniPresets_GetGlobalFolder (void);
const std::wstring& NARO_IniPresets_GetCustomFolder (void);

// The eight built-in preset names, each with its path in the Global folder, in menu order.
const std::vector<NARO_IniPreset>& NARO_IniPresets_BuiltInNames (void);

extern std::vector<NARO_IniPreset> NARO_IniPresets_Custom;
extern std::vector<NARO_IniPreset> NARO_IniPresets_BuiltIn;
extern std::vector<NARO_IniPreset> NARO_IniPresets_Missing;
extern bool                        NARO_IniPresets_RescanCustom;   // both set at start
extern bool                        NARO_IniPresets_RescanBuiltIn;
extern NARO_DirectoryWatch         NARO_IniPresets_CustomWatch;
extern NARO_DirectoryWatch         NARO_IniPresets_GlobalWatch;

// The files of folder (ending in a backslash) matching pattern, in the system's order:
// files above 4 bytes, and files of 1 to 4 bytes that can be read and are not just a
// byte-order mark.
std::vector<NARO_IniPreset> NARO_IniPresets_Enumerate (const std::wstring& folder, const wchar_t* pattern);
// The built-in names without an entry of the same name (any case) in builtIn.
std::vector<NARO_IniPreset> NARO_IniPresets_MissingNames (const std::vector<NARO_IniPreset>& builtIn);
// The list upkeep done at the start of every draw of a Presets menu: watches armed on
// both folders, a rescan of a folder whose watch fired or whose flag is set.
void NARO_IniPresets_Upkeep (void);
// Creates a missing built-in preset file holding only EF BB BF (its folder first); an
// existing file is left alone; failures are not reported.
void NARO_IniPresets_WriteFile (const std::wstring& path);
NARO_IniPreset NARO_IniPresets_PathToUtf8 (const std::wstring& fileName, const std::wstring& path);
// Creates the folder with every missing folder above it.
void NARO_IniPresets_CreateFolder (const std::wstring& folder);

// ---- Request -> model ----------------------------------------------------------------

// ApplyFile, ApplyCompatibility and Reset build the new model into out (true); a preset
// file that cannot be parsed, or any other action, gives false and leaves out as it was.
bool NARO_UI_IniEditor_BuildPreset (const NARO_IniPresetRequest& request, int32_t kind, ini_model_t& out);
