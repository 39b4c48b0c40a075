// Games installed by the Xbox app (desktop packages of Gaming Services) in the library.
//
// Index:
//   NARO_Xbox_RepositoryKey ....................... the package repository (HKLM, 64-bit view)
//   naro_xbox_platform_s / NARO_Xbox_SetPlatform .. ms-resource strings and family names (tests stage them)
//   NARO_Xbox_IsValidPackageName / FamilyName ..... the identity grammars of a package
//   NARO_Xbox_AppID ............................... app id of a package name
//   NARO_Xbox_ReadGamingRoot ...................... a drive's ".GamingRoot" file
//   NARO_Xbox_LoadMSResource and the name cache ... "xbox-names.json"
//   NARO_Xbox_GetInstalledAppIDs .................. the scanner (library worker)
//   NARO_Xbox_PollInstallChanges .................. the library tab's change test (GUI thread)
//   NARO_Xbox_EscapeSingleQuotes / BuildPackageCommand  a program run inside a package
//   NARO_Xbox_GetCatalogueHost / IdentifyAssetNew . the store catalogue's poster cover
//   app_record_xbox_s ............................. the Xbox record: launch, artwork, menus
//
// The scanner runs on the library worker's Xbox sub-worker; the name cache is shared with
// every caller under its one mutex.  The poll runs on the GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"  // app_list_t

inline constexpr wchar_t  NARO_Xbox_RepositoryKey []   = L"SOFTWARE\\Microsoft\\GamingServices\\PackageRepository\\Root\\";
inline constexpr wchar_t  NARO_Xbox_NameCacheFile []   = L"xbox-names.json";
inline constexpr uint32_t NARO_Xbox_PollIntervalMs     = 5000;
inline constexpr size_t   NARO_Xbox_RegistryChars      = 260;   // names and values, terminator included
inline constexpr UINT     NARO_Xbox_IndirectStringChars = 1024;
inline constexpr int      NARO_Xbox_KeepStoreJsonLogging = 5;   // "Logging" at debug or above keeps store.json

// ---- Platform calls ---------------------------------------------------------------------

// What the scanner asks of the platform.  resolve: SHLoadIndirectString (source, out,
// chars).  family_name: PackageFamilyNameFromFullName; null means unavailable.
struct naro_xbox_platform_s
{
  HRESULT (*resolve)     (const wchar_t* source, wchar_t* out, UINT chars);
  LONG    (*family_name) (const wchar_t* fullName, UINT32* length, wchar_t* out);
};
// Puts calls in place (null restores the system's, the family name looked up once in
// the system folder's kernel32.dll).
void NARO_Xbox_SetPlatform (const naro_xbox_platform_s* platform);

// PackageFamilyNameFromFullName through the platform calls; ERROR_NOT_SUPPORTED without it.
LONG NARO_Xbox_GetPackageFamilyName (const wchar_t* fullName, UINT32* length, wchar_t* out);
// The family name of a full name (two calls: length, then text); "" on any failure.
std::wstring NARO_Xbox_FamilyNameOf (const std::wstring& fullName);

// ---- Identity ---------------------------------------------------------------------------

// A package name: 3 to 50 of A-Z a-z 0-9 . -  (it names the game's asset folder).
bool NARO_Xbox_IsValidPackageName (std::string_view name);
// A family name: a package name, "_" and 13 of a-z 0-9.
bool NARO_Xbox_IsValidFamilyName  (std::string_view family);

// The low 32 bits of FNV-1a 64 over the UTF-8 package name.
uint32_t NARO_Xbox_AppID (std::string_view packageName);

// The games folder named by a ".GamingRoot" file's bytes: the drive root (3 characters,
// e.g. "D:\") and the UTF-16 text from offset 8 up to the 2-byte terminator, cut at a
// NUL; "" for a file shorter than 10 bytes.
std::wstring NARO_Xbox_ParseGamingRoot (const std::wstring& driveRoot, const void* data, size_t size);

// A repository entry's "Root" as an install folder: its first four characters ("\\?\")
// dropped, then one trailing backslash.  "" unless that leaves an absolute folder (a drive
// path "X:\..." or a share "\\server\..."): anything else would name a folder relative
// to the launcher's own.
std::wstring NARO_Xbox_InstallFolderFromRoot (const std::wstring& root);
// A file named by a package's manifest (logo, splash screen, executable) inside its install
// folder: "" when the name is rooted, holds a drive or leaves the folder once "." and ".."
// are resolved.  Separators become backslashes.
std::wstring NARO_Xbox_PackageFilePath (const std::wstring& installFolder, std::string_view relative);

// The system's Program Files folder for packages (%ProgramW6432% when set, else the
// known folder) with "\WindowsApps\".
std::wstring NARO_Xbox_WindowsAppsFolder (void);

// ---- Names ------------------------------------------------------------------------------

// The name a manifest gives: a reference "ms-resource:..." (any case) resolved through the
// cache and the platform, else the text unchanged.  The names identify the package.
std::string NARO_Xbox_LoadMSResource (std::string reference, const std::wstring& packageName,
                                      const std::wstring& fullName, const std::wstring& familyName);
// Non-empty and without "ms-resource:" (any case).
bool        NARO_Xbox_IsResolvedName (const std::string& name);
// Loads the cache file once per process (caller holds the cache mutex).
void        NARO_Xbox_LoadNameCache  (void);
// Prunes and writes the cache file when something changed or the counts differ.
void        NARO_Xbox_SaveNameCache  (void);
// Drops every entry not used by this scan; how many went.
size_t      NARO_Xbox_PruneNameCache (void);
// Forgets the cache (and that it was loaded) and the used keys.
void        NARO_Xbox_ResetNameCache (void);

// ---- Scan and poll ----------------------------------------------------------------------

// Appends (store display name, record) for each installed package with an application.
void NARO_Xbox_GetInstalledAppIDs (app_list_t& list);

// At most every NARO_Xbox_PollIntervalMs of the frame clock: true when packages were
// added or removed since the last check.
bool NARO_Xbox_PollInstallChanges (void);
void NARO_Xbox_ResetPoll (void);

// ---- A program inside a package -------------------------------------------------------------

// Every single quote PowerShell knows (' U+2018 U+2019 U+201A U+201B) doubled.
std::string  NARO_Xbox_EscapeSingleQuotes (const std::string& text);
// The PowerShell command that runs command inside the application at appIndex of the
// package (the process starts in the folder holding appxmanifest.xml); "" when the family
// name is no family name or the command holds a double quote.
std::wstring NARO_Xbox_BuildPackageCommand (unsigned appIndex, const std::string& packageFamilyName, const std::string& command);
// "%SystemRoot%\System32\cmd.exe".
std::wstring NARO_Xbox_SystemCommandShell (void);
// "<System32>\WindowsPowerShell\v1.0\powershell.exe", which runs the package commands.
std::wstring NARO_Xbox_PowerShellPath (void);

// ---- Store cover ------------------------------------------------------------------------

// The catalogue's origin: "Xbox Catalogue Host" of the machine configuration, else the
// built-in https one.  The poster prefix: "Xbox Image Scheme" ("http://" honoured for
// loopback posters only), else "https://".
std::wstring NARO_Xbox_GetCatalogueHost (void);
std::wstring NARO_Xbox_GetImageScheme   (void);
void         NARO_Xbox_ReloadHosts      (void);
// "/v8.0/sdk/products?market=US&locale=en-US&deviceFamily=Windows.Desktop".
extern const wchar_t NARO_Xbox_CataloguePath [];
// The request body: {"productIds": "<id>"} (the id as a JSON string).
std::string NARO_Xbox_CatalogueBody (const std::string& storeId);
// The result code of a failed request's status: 2 for 0, 408, 429 and 500 and above, else 1.
int         NARO_Xbox_StatusCode    (DWORD status);

// The poster addresses of a catalogue answer (JSON: the first product's first localised
// properties' images of purpose "Poster"), each its Uri without the leading "//" after
// scheme and before suffix; false for an answer of another shape.
bool NARO_Xbox_ReadCataloguePosters (std::string_view answer, const std::wstring& scheme, const std::string& suffix,
                                     std::vector<std::wstring>& posters);

// Asks the catalogue for the product and downloads its posters to "cover-original.png"
// in the package's asset folder: 0 a poster saved, 1 nothing to find, 2 try later.
int NARO_Xbox_IdentifyAssetNew (std::string packageName, std::string storeId);

// ---- The record -------------------------------------------------------------------------

struct app_record_xbox_s : app_record_store_s<app_record_xbox_s, NARO_Store_Xbox>
{
  struct xbox_data_s
  {
    std::string  package_name;
    std::string  package_full_name;
    std::string  package_family_name;
    std::string  store_id;
    std::wstring app_directory;
    std::wstring pf_directory;
    std::wstring logo_path;
  } xbox;

  app_record_xbox_s (void) : app_record_store_s (0) { }
  explicit app_record_xbox_s (uint32_t app_id) : app_record_store_s (app_id) { }

  bool         SupportsInstantPlay   (void) const override { return true; }
  std::string  GetIDString           (void) const override { return xbox.package_name; }
  void         EnsureWhitelisted     (launch_config_s* option) override;
  bool         LaunchesInstantly     (bool ignoreInstantPlay, launch_config_s* option) override;
  bool         IsPlatformDefault     (const launch_config_s* option) const override;
  void         Launch                (launch_request_s request) override;
  bool         IsInstantPlayEnabled  (void) const override;
  std::wstring GetAssetsFolder       (void) const override;
  std::wstring GetArtworkFile        (int kind, const std::wstring& name, bool* found, bool* flag) override;
  std::wstring PrepareCoverSource    (bool downloadAllowed) override;
  bool         UsesWebCover          (void) const override;
  int          LookUpWebCover        (naro_cover_request_s& request) override;
  bool         HasStoreIcon          (void) const override;
  bool         DeleteFallbackCover   (const std::wstring& folder) override;
  bool         HasProperties         (void) const override { return true; }
  std::wstring GetLaunchCommandLine  (void) override;
  std::wstring GetExecutablePath     (void) override;
  std::vector<std::pair<std::string, std::string>> GetDetailsRows (void) const override;
  void         DrawStoreDataSection  (const launch_config_s* option) override;
  void         DrawContextMenuExtras (void) override;
  bool         ChecksInstallFolder   (void) const override { return false; }
  std::vector<std::wstring> GetExtraProfilePaths (void) const override { return { xbox.app_directory, xbox.pf_directory }; }
  bool         Equals                (const app_record_s& other) const override;
  int          OwnsExecutablePath    (const wchar_t* fileName, const wchar_t* path, uint32_t length) override;
  void         RunningScanKeys       (naro_running_keys_s& keys) const override;

  // The index on the PowerShell command line: the id of a platform option, else 0.
  static unsigned AppIndexOf (const launch_config_s& option);
  // Runs the option's executable inside the package; whether the entry started.
  bool LaunchInstantPlay (const launch_config_s& option, launch_slot_s* slot);
  // Starts the command shell inside the package for the option.
  void OpenTerminal (const launch_config_s& option);
};
