// The launcher's own store: games the user added by hand, one subkey each under the
// custom-games key (HKCU, the 64-bit view in both builds), and their record.
//
// Index:
//   NARO_CUSTOM_GAMES_KEY ............ the key; "NextID" and one subkey per game id
//   NARO_Custom_NormalizedPaths ...... full path, file name and parent folder of a path
//   NARO_AddCustomAppID .............. stores a new game; its id or 0
//   NARO_ModifyCustomAppID ........... new executable, options and folder of a game (all or none)
//   NARO_Custom_SetRegistryOps ....... seam of its value writes
//   NARO_RemoveCustomAppID ........... deletes a game's subkey, then its artwork
//   NARO_GetCustomAppIDs ............. the scanner: one app_record_custom_s per game
//   app_record_custom_s .............. the record: direct launch, artwork, covers by name,
//                                      its properties section (custom_properties.h)
//
// Add, modify and remove run on the GUI thread, the scanner on the library worker; the
// registry is the only state they share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"  // app_list_t

inline constexpr const wchar_t* NARO_CUSTOM_GAMES_KEY = L"SOFTWARE\\Halvern\\Orvane\\Games\\";
// How many ids an add tries past a subkey that already exists before it gives up.
inline constexpr uint32_t NARO_CustomAddMaxTries = 1000;

struct naro_custom_paths_s
{
  std::wstring full;         // lexically normalised ("/" -> "\", "." and ".." resolved)
  std::wstring file_name;    // the part after the last separator
  std::wstring parent;       // the folder holding it; a drive root keeps its backslash
};
naro_custom_paths_s NARO_Custom_NormalizedPaths (std::wstring_view path);

// Writes a user game under the next free id: "NextID" (1 when absent), never below the
// highest "ID" of the existing games + 1, and only into a subkey this call created.  An
// empty working directory stores the executable's folder.  The id, or 0 when nothing
// was stored.
uint32_t NARO_AddCustomAppID (const std::wstring& name, const std::wstring& exe, const std::wstring& options,
                              const std::wstring& workingDirectory);

// Points the game of record at a new executable, options and working directory, in the
// registry and in the record's first launch option; false (nothing changed) on failure.
// The game's subkeys are the ones whose "ID" is the record's id, as for removal; their
// five values are all written or, when one write fails, all put back as they were.
bool NARO_ModifyCustomAppID (app_record_s& record, std::wstring_view exe, std::wstring_view options,
                             std::wstring workingDirectory);

// Seam of the value writes of a modification (null: RegSetValueExW).
struct naro_custom_registry_ops_s
{
  LSTATUS (WINAPI *set_value) (HKEY key, const wchar_t* value, DWORD type, const BYTE* data, DWORD size);
};
void NARO_Custom_SetRegistryOps (const naro_custom_registry_ops_s* ops);

// Deletes every subkey whose "ID" is the id (whatever its name; a subkey named by the id
// that holds another "ID" is another game and stays) and, once they are gone (or none
// was there), the artwork folder.  False when a subkey stays; *error then holds the
// registry's error code.
bool NARO_RemoveCustomAppID (uint32_t id, DWORD* error = nullptr);

// The scanner: appends one (UTF-8 name, record) pair per game that has an "ID" and an
// "ExeFileName".
void NARO_GetCustomAppIDs (app_list_t& list);

// The add-game popup: 1 requested, 2 the popup shows.
extern int NARO_AddGameRequest;

struct app_record_custom_s : app_record_store_s<app_record_custom_s, NARO_Store_Custom>
{
  explicit app_record_custom_s (uint32_t app_id) : app_record_store_s (app_id) { }

  bool         LaunchesInstantly  (bool, launch_config_s*) override { return true; }
  std::wstring GetAssetsFolder    (void) const override;
  bool         IsCustom           (void) const override { return true; }
  std::wstring GetArtworkFile     (int kind, const std::wstring& name, bool* found, bool* storeCover) override;
  std::wstring PrepareCoverSource (bool downloadAllowed) override;
  bool         HasProperties      (void) const override { return true; }
  // The executable section of the properties window (custom_properties.cpp).
  void         AddPropertySections (std::vector<std::unique_ptr<IPropertySection>>& sections) override;
};

// The artwork folder of custom game id: "<data>\Assets\Custom\<id>\".
std::wstring NARO_Custom_AssetsFolder (uint32_t id);
