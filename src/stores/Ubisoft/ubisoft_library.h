// Ubisoft Connect's games in the library.
//
// Index:
//   ubisoft_config_node_s / ubisoft_config_parser_s ... the product configuration texts (a YAML subset)
//   NARO_Ubisoft_ReadExecutables ...................... what a configuration says to start
//   ubisoft_config_cache_s / ResolveConfiguration ..... the client's configurations cache, borrowing
//   ubisoft_install_s / NARO_Ubisoft_GetInstalls ...... the client's registry and folders
//   NARO_Ubisoft_PollInstallChanges ................... the library tab's change test (GUI thread)
//   NARO_Ubisoft_GetInstalledAppIDs ................... the scanner: one app_record_ubisoft_s per game
//   app_record_ubisoft_s .............................. the Ubisoft record: client launch, artwork, details
//
// The scanner runs on the library worker's Ubisoft sub-worker, the poll on the GUI thread.
// They share the configurations cache, the signature cache and the snapshot store, each
// under its own mutex; no two of them are held at once.
#pragma once

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// ---- Product configurations --------------------------------------------------------------

constexpr int NARO_Ubisoft_NodeScalar   = 0;
constexpr int NARO_Ubisoft_NodeMap      = 1;
constexpr int NARO_Ubisoft_NodeSequence = 2;
// Maps and sequences nested deeper than this are dropped (the root is level 1), so a
// hostile cache file cannot exhaust the stack.
constexpr int NARO_Ubisoft_MaxConfigDepth = 128;

struct ubisoft_config_node_s
{
  int                                kind = NARO_Ubisoft_NodeScalar;
  std::string                        text;     // scalars only
  std::vector<std::string>           keys;     // maps: in insertion order, unique
  std::vector<ubisoft_config_node_s> values;   // maps: one per key
  std::vector<ubisoft_config_node_s> items;    // sequences

  // The value of key in a map with keys; null otherwise.
  const ubisoft_config_node_s* Find     (std::string_view key) const;
  const ubisoft_config_node_s* FindPath (std::initializer_list<std::string_view> path) const;
  // The text of key's value when it is a scalar; "" otherwise.
  std::string                  GetString (std::string_view key) const;
};

// One parse of a configuration text; it never fails (unplaceable text is dropped).
struct ubisoft_config_parser_s
{
  std::vector<std::string> lines;
  size_t                   index = 0;
  int                      depth = 0;

  static ubisoft_config_node_s Parse (std::string_view text);

  ubisoft_config_node_s ParseMap      (size_t indent);
  ubisoft_config_node_s ParseSequence (size_t indent);
  ubisoft_config_node_s ParseValue    (std::string_view rest, size_t parentIndent);
  ubisoft_config_node_s ParseNested   (size_t parentIndent, bool sameIndentSequence);
  void                  SkipIgnorable (void);
};

struct ubisoft_executable_s
{
  std::string name;
  std::string relative_path;
  std::string executable_register;
  std::string working_register;
  std::string working_suffix;
  std::string arguments;
  std::string arguments_register;
  std::string updater_path;
};

// The localized form of text (the "localizations" map under language, then "default").
std::string NARO_Ubisoft_Localize      (const ubisoft_config_node_s& root, const std::string& language, const std::string& text);
std::string NARO_Ubisoft_ReadProductName (const ubisoft_config_node_s& root, const std::string& language);
bool        NARO_Ubisoft_IsSteamEdition  (const ubisoft_config_node_s& root);
// The executables of "online", else "offline"; entries without path and register left out.
std::vector<ubisoft_executable_s> NARO_Ubisoft_ReadExecutables (const ubisoft_config_node_s& root, const std::string& language);
// "HIVE\key\path\value" read in the 32-bit view, else the 64-bit view; "" when missing.
std::wstring NARO_Ubisoft_ReadRegistryPath (const std::string& reference);
// ASCII letters and digits of text, lower-cased.
std::string NARO_Ubisoft_NameKey      (std::string_view text);
bool        NARO_Ubisoft_HasLowercase (std::string_view text);

// ---- The configurations cache ----------------------------------------------------------------

constexpr wchar_t NARO_Ubisoft_ConfigurationsFile [] = L"cache\\configuration\\configurations";

using ubisoft_config_map_t = std::map<uint32_t, std::string>;

struct ubisoft_fallback_s
{
  uint32_t                 id = 0;
  std::string              name;
  std::vector<std::string> paths;   // non-empty relative paths of its executables
};

struct ubisoft_config_cache_s
{
  std::mutex                      lock;
  std::wstring                    path;
  uint64_t                        write_time = 0;
  uint64_t                        size       = 0;
  ubisoft_config_map_t            map;
  std::vector<ubisoft_fallback_s> fallback;
  bool                            fallback_built = false;
};
ubisoft_config_cache_s& NARO_Ubisoft_ConfigCache (void);

// Adds the file's records to map; false at the first error (earlier records stay).
bool NARO_Ubisoft_ParseConfigurationsFile (const uint8_t* data, size_t size, ubisoft_config_map_t& map);
// Reads the file again when its path, write time or size changed (caller holds the lock).
void NARO_Ubisoft_RefreshConfigurations (ubisoft_config_cache_s& cache, const std::wstring& clientFolder);
// The product's own configuration text, else one borrowed (lender set), else "".
std::string NARO_Ubisoft_ResolveConfiguration (const std::wstring& clientFolder, uint32_t id, const std::wstring& installFolder,
                                               const std::set<uint32_t>& installed, const std::string& name, uint32_t& lender);
std::vector<ubisoft_fallback_s> NARO_Ubisoft_BuildFallbackList (const ubisoft_config_map_t& map);
uint32_t NARO_Ubisoft_FindBorrowableProduct (const std::vector<ubisoft_fallback_s>& list, uint32_t id,
                                             const std::set<uint32_t>& installed, const std::string& name,
                                             const std::function<bool (const std::string&)>& exists);

// ---- The client's registry and folders --------------------------------------------------------

constexpr wchar_t NARO_Ubisoft_LauncherKey []  = L"SOFTWARE\\Ubisoft\\Launcher";
constexpr wchar_t NARO_Ubisoft_InstallsKey []  = L"SOFTWARE\\Ubisoft\\Launcher\\Installs";
constexpr wchar_t NARO_Ubisoft_UninstallKey [] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Uplay Install %u";
constexpr wchar_t NARO_Ubisoft_HandlerKey []   = L"uplay\\shell\\open\\command";
constexpr wchar_t NARO_Ubisoft_ClientExe []    = L"upc.exe";

struct ubisoft_install_s
{
  uint32_t     id = 0;
  std::wstring folder;     // normalised, never empty in the list
  std::wstring language;
};

// A REG_SZ value of HKLM\key in the 32-bit view; "" when missing.
std::wstring NARO_Ubisoft_ReadMachineValue (const std::wstring& key, const wchar_t* value);
std::wstring NARO_Ubisoft_GetClientFolder  (void);
std::vector<ubisoft_install_s> NARO_Ubisoft_GetInstalls (void);
std::wstring NARO_Ubisoft_UninstallKeyOf   (uint32_t id);
// The install folder holds "uplay_download\<id>".
bool NARO_Ubisoft_IsDownloading     (const std::wstring& folder, uint32_t id);
// The client's folder, its upc.exe and the "uplay" link handler are all there.
bool NARO_Ubisoft_IsClientAvailable (void);

// ---- The install-change poll ----------------------------------------------------------------

constexpr uint32_t NARO_Ubisoft_PollIntervalMs = 5000;

std::string NARO_Ubisoft_GetRegistrySignature (uint32_t id, const std::string& text);
std::string NARO_Ubisoft_MakeStateLine (const ubisoft_install_s& install, const std::string& text, uint32_t lender,
                                        bool downloading);
std::string NARO_Ubisoft_GetStateSnapshot (void);
void        NARO_Ubisoft_StoreSnapshot    (const std::string& snapshot);
// True when the installs changed since the last stored snapshot: at most every
// NARO_Ubisoft_PollIntervalMs of the frame clock, and never before the first scan.
bool        NARO_Ubisoft_PollInstallChanges (void);

struct ubisoft_signature_entry_s
{
  uint64_t                 hash = 0;
  std::vector<std::string> references;
};
struct ubisoft_signature_cache_s
{
  std::mutex                                    lock;
  std::map<uint32_t, ubisoft_signature_entry_s> products;
};
ubisoft_signature_cache_s& NARO_Ubisoft_SignatureCache (void);

// Forgets the configurations cache, the signatures, the stored snapshot and the poll clock.
void NARO_Ubisoft_ResetState (void);

// ---- The scanner ----------------------------------------------------------------------------

constexpr uint32_t NARO_Ubisoft_SlowProductMs = 100;

// The millisecond clock of the elapsed-time log lines (a product slow to scan, the
// configurations read); a test puts its own in place, null restores the real one.
using naro_ubisoft_clock_fn = uint32_t (*) (void);
void     NARO_Ubisoft_SetElapsedClock (naro_ubisoft_clock_fn clock);
uint32_t NARO_Ubisoft_ElapsedMs       (void);

// Appends one record per playable Ubisoft Connect game; nothing without a list.
void NARO_Ubisoft_GetInstalledAppIDs (app_list_t& list);
void NARO_Ubisoft_GetInstalledAppIDs (app_list_t* list);

// ---- The record ----------------------------------------------------------------------------------

constexpr uint32_t NARO_Ubisoft_DownloadCheckMs = 2000;
extern const char  NARO_Ubisoft_StillInstallingNote [];

struct app_record_ubisoft_s : app_record_store_s<app_record_ubisoft_s, NARO_Store_Ubisoft>
{
  std::string  id_text;
  uint32_t     product_id = 0;
  std::string  uninstall_name;
  std::string  language;
  std::wstring client_icon;
  bool         has_configuration   = false;
  uint32_t     lending_product_id  = 0;
  bool         uses_updater        = false;
  uint32_t     next_download_check = 0;   // frame clock; 0: check at once

  explicit app_record_ubisoft_s (uint32_t productId) : app_record_store_s (productId), product_id (productId) { }

  bool         SupportsInstantPlay  (void) const override { return true; }
  std::string  GetIDString          (void) const override { return id_text; }
  void         PollRunningState     (uint32_t now) override;
  bool         RequiresExecutable   (void) const override { return false; }
  bool         LaunchesInstantly    (bool ignoreInstantPlay, launch_config_s* option) override;
  void         Launch               (launch_request_s request) override;
  bool         IsInstantPlayEnabled (void) const override;
  std::wstring GetAssetsFolder      (void) const override;
  std::wstring GetArtworkFile       (int kind, const std::wstring& name, bool* found, bool* storeCover) override;
  std::wstring PrepareCoverSource   (bool downloadAllowed) override;
  bool         HasProperties        (void) const override { return true; }
  std::string  GetLaunchWarning     (void) const override;
  bool         IsUpdating           (void) const override { return true; }
  std::vector<std::pair<std::string, std::string>> GetDetailsRows (void) const override;
  bool         Equals               (const app_record_s& other) const override;
  int          OwnsExecutablePath   (const wchar_t* fileName, const wchar_t* path, uint32_t length) override;
  void         RunningScanKeys      (naro_running_keys_s& keys) const override;

  // One cover lookup by title, unless its name key was tried already; true once a cover
  // was saved.  status combines the results (starts at 1).
  bool TryCoverTitle (const std::string& title, const std::wstring& cover, std::vector<std::string>& tried, int& status);
};
