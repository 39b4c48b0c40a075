// The EA app's games in the library.
//
// Index:
//   ea_uninstall_entry_s ............. one EA install of the uninstall registry key
//   NARO_EA_GetUninstallEntries ...... both registry views, through "ea-uninstall.json"
//   NARO_EA_PollInstallChanges ....... the library tab's cheap change test (GUI thread)
//   NARO_EA_GetShortcuts ............. executable shortcuts of both desktops
//   NARO_EA_GetInstalledAppIDs ....... the scanner: one app_record_ea_s per game
//   app_record_ea_s .................. the EA record: EA app launch, artwork, details
//
// The scanner runs on the library worker, the poll on the GUI thread; the uninstall mutex
// makes their registry reads take turns and the scan-state mutex guards the signature of
// the last scan.  Neither mutex is held while the other is taken.
#pragma once

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "stores/store_util.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pugi { class xml_node; }

// ---- Uninstall entries ----------------------------------------------------------------

constexpr wchar_t  NARO_EA_UninstallKey []    = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t  NARO_EA_UninstallCache []  = L"ea-uninstall.json";
constexpr int      NARO_EA_UninstallCacheVersion = 1;
constexpr uint32_t NARO_EA_PollIntervalMs     = 5000;

struct ea_uninstall_entry_s
{
  std::wstring key;               // the uninstall subkey's name
  std::wstring install_location;  // "InstallLocation", normalised
  std::wstring display_name;      // "DisplayName"
  std::wstring display_icon;      // "DisplayIcon" as stored
  std::wstring installer_folder;  // the folder after "\EAInstaller\" in "UninstallString"
};

// The EA installs of both views (32-bit first), each in enumeration order; an install
// location seen before (any case) is dropped.  Subkeys whose write time matches the
// cache are not read again.
std::vector<ea_uninstall_entry_s> NARO_EA_GetUninstallEntries (void);

// key + "|" + install location + "\n" of each entry.
std::wstring NARO_EA_EntrySignature (const std::vector<ea_uninstall_entry_s>& entries);

// The folder name after "\EAInstaller\" (any case) up to the next backslash; "" without.
std::wstring NARO_EA_InstallerFolder (const std::wstring& uninstallString);

// True when the EA installs changed since the last scan or change report: at most every
// NARO_EA_PollIntervalMs of the frame clock, and only when a registry watch fired.
bool NARO_EA_PollInstallChanges (void);

// Forgets the process's memory of the uninstall key (cached views, last scan, poll
// clock, watches): the next call reads "ea-uninstall.json" again, as at start.
void NARO_EA_ResetState (void);

// ---- Shortcuts ----------------------------------------------------------------------------

// The public desktop's shortcuts, then the user's.
std::vector<naro_shortcut_s> NARO_EA_GetShortcuts (void);

// ---- The scanner ----------------------------------------------------------------------------

// Appends one record per EA game; nothing without a list.
void NARO_EA_GetInstalledAppIDs (app_list_t& list);
void NARO_EA_GetInstalledAppIDs (app_list_t* list);

// The low 32 bits of FNV-1a 64 of the identifier's bytes; 1 instead of 0.
uint32_t NARO_EA_AppId (const std::string& primaryId);

// "filePath" of a launcher (plain, relative, or "[ROOT\key\value]rest") resolved against
// the install location.
std::wstring NARO_EA_ResolveManifestPath (const std::wstring& filePath, const std::wstring& installLocation);

// The trimmed text of parent's children named child (or of their grandchild), the first
// one of locale "en_US" (any case) that is not empty, else the first that is not empty.
std::string NARO_EA_LocalisedText (const pugi::xml_node& parent, const char* child, const char* grandchild = nullptr);

// ---- The record ------------------------------------------------------------------------------

struct app_record_ea_s : app_record_store_s<app_record_ea_s, NARO_Store_EA>
{
  std::string primary_id;        // first content id, else the uninstall key
  std::string content_ids;       // every content id, joined by ","
  std::string uninstall_key;
  std::string installer_folder;
  std::string manifest_version;
  std::string store_title;

  explicit app_record_ea_s (uint32_t app_id) : app_record_store_s (app_id) { }

  bool         SupportsInstantPlay  (void) const override { return true; }
  std::string  GetIDString          (void) const override { return primary_id; }
  bool         RequiresExecutable   (void) const override { return false; }
  bool         LaunchesInstantly    (bool ignoreInstantPlay, launch_config_s* option) override;
  void         Launch               (launch_request_s request) override;
  bool         IsInstantPlayEnabled (void) const override;
  std::wstring GetAssetsFolder      (void) const override;
  std::wstring GetArtworkFile       (int kind, const std::wstring& name, bool* found, bool* storeCover) override;
  std::wstring PrepareCoverSource   (bool downloadAllowed) override;
  bool         HasProperties        (void) const override { return true; }
  std::string  GetStoreTitle        (void) const override { return store_title; }
  std::vector<std::pair<std::string, std::string>> GetDetailsRows (void) const override;
  bool         Equals               (const app_record_s& other) const override;

  // The URI of the EA app's launch of these content ids.
  std::wstring LaunchURI (void) const;
};

// The EA app's link handler is registered (HKCR "origin2\shell\open\command").
bool NARO_EA_HasLinkHandler (void);
