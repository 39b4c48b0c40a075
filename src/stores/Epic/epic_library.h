// The Epic Games Store's games in the library.
//
// Index:
//   NARO_EpicCollection ........... the launcher's data folder (probed, watched) and the
//                                   readers of its two layouts; the store cover lookup
//   NARO_Epic_PollInstallChanges .. the library tab's change test (GUI thread)
//   naro_epic_store_service_s ..... where the store search is asked (configuration)
//   app_record_epic_s ............. the Epic record: launcher launch, artwork, details
//
// The GUI thread probes and polls; the library worker's Epic sub-worker reads.  The data
// folder and layout version sit behind the collection's mutex and a scan copies them at
// its start.
#pragma once

#include "stores/store_util.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_utility/naro_watch.h"

#include <cstdint>
#include <mutex>
#include <string>

constexpr uint32_t NARO_Epic_ProbeIntervalMs = 10000;
constexpr DWORD    NARO_Epic_WatchFilter     = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr wchar_t  NARO_Epic_LauncherKey []  = L"SOFTWARE\\Epic Games\\EpicGamesLauncher\\";
constexpr size_t   NARO_Epic_AppDataChars    = 260;

// The app id of an Epic name: the low 32 bits of FNV-1a 64 in the 64-bit build, FNV-1a
// 32 in the 32-bit build (so the builds number a game differently).
uint32_t NARO_Epic_AppId (const std::string& name);

// The store launch identifier: namespace, item id and app name, each percent-encoded,
// joined by "%3A".
std::wstring NARO_Epic_LaunchIdentifier (const std::string& ns, const std::string& item, const std::string& app);

// ---- The store search ----------------------------------------------------------------------

// "scheme://host[:port]" of the store's GraphQL service and the persisted id of its search
// query (64 hexadecimal characters).  Built-in: the https service and no query id, which
// skips the search.  The machine-wide values "Epic Store Service" and "Epic Store Query"
// under HKLM "SOFTWARE\Halvern\Orvane" override them (http only for loopback hosts).
struct naro_epic_store_service_s
{
  std::wstring origin;
  std::wstring query_hash;
};
naro_epic_store_service_s NARO_Epic_GetStoreService (void);
// Puts a service in place of the configured one; null reads the configuration again.
void                      NARO_Epic_SetStoreService (const naro_epic_store_service_s* service);

constexpr wchar_t NARO_Epic_UserAgent [] =
  L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) EpicGamesLauncher";
constexpr char    NARO_Epic_LowBandwidthSuffix [] = "?h=900&w=600&resize=1";

// The search's path and query for a namespace: the JSON texts escaped and percent-encoded.
std::wstring NARO_Epic_SearchQuery (const std::string& ns, const std::wstring& queryHash);

// ---- The collection -----------------------------------------------------------------------

class NARO_EpicCollection
{
public:
  static NARO_EpicCollection& GetInstance (void);

  NARO_EpicCollection  (void) = default;
  ~NARO_EpicCollection (void) = default;
  NARO_EpicCollection  (const NARO_EpicCollection&) = delete;
  NARO_EpicCollection& operator= (const NARO_EpicCollection&) = delete;

  // GUI thread: probes for the data folder when due; true when a later probe found it.
  bool RefreshInstallState (void);
  // Library worker: appends the installed games of the layout found.
  void GetInstalledAppIDs  (app_list_t& list);
  bool FindInstalledGames2 (app_list_t& list);
  bool FindInstalledGames1 (app_list_t& list);

  // The store's cover of a game into its artwork folder: 0 saved, 1 none, 2 failed.
  int  IdentifyAssetNew (const std::string& catalog_namespace, const std::string& catalog_item_id,
                         const std::string& app_name, const std::string& display_name, const std::string& cover_url);

  std::wstring GetAppDataPath (void);
  int32_t      GetDataVersion (void);

  // Forgets the probe (never probed, no folder, no watch), as at start.
  void Reset (void);

  NARO_DirectoryWatch dir_watch;

private:
  std::mutex   m_lock;               // guards the two below
  std::wstring app_data_path;        // never cleared once set (but by Reset)
  int32_t      data_version    = -1; // -1 never probed, 0 absent, 1 Manifests, 2 installations.jsonl
  uint32_t     last_probe_time = 0;  // GUI thread only
};

bool NARO_Epic_PollInstallChanges (void);

// ---- The record -----------------------------------------------------------------------------

struct app_record_epic_s : app_record_store_s<app_record_epic_s, NARO_Store_Epic>
{
  std::string catalog_namespace;
  std::string catalog_item_id;
  std::string app_name;          // the launcher's name of the game; the record's identifier
  std::string display_name;
  std::string cover_url;         // the catalogue's tall box image; may be empty

  explicit app_record_epic_s (uint32_t app_id) : app_record_store_s (app_id) { }

  std::string  GetIDString        (void) const override { return app_name; }
  bool         RequiresExecutable (void) const override { return false; }
  void         Launch             (launch_request_s request) override;
  std::wstring GetAssetsFolder    (void) const override;
  std::wstring GetArtworkFile     (int kind, const std::wstring& name, bool* found, bool* storeCover) override;
  std::wstring PrepareCoverSource (bool downloadAllowed) override;
  bool         UsesWebCover       (void) const override;
  std::string  GetStoreTitle      (void) const override { return display_name; }
  std::vector<std::pair<std::string, std::string>> GetDetailsRows (void) const override;
  std::string  GetStoreItemID     (void) const override { return app_name; }
  bool         Equals             (const app_record_s& other) const override;
};
