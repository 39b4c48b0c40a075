// The Steam library: every app the Steam client has installed, found without asking the
// client, and the client's per-user settings of those apps.
//
// The Steam folder comes from the registry (steam_install_path.h); the library folders
// from its libraryfolders.vdf; the app manifests ("appmanifest_<id>.acf") of each
// library's "steamapps" folder are listed into a file tree per library and read lazily
// through the KeyValues scanner, their texts kept in SteamManifests.json so unchanged
// manifests are not read again after a restart.  The current user's localconfig.vdf
// (launch options, app tickets, overlay switches; cached in steam-localconfig.json) and
// sharedconfig.vdf (hidden, favourite) fill the records.  While the launcher runs, the
// GUI thread polls the "steamapps" folders and the active Steam account once per frame.
//
// Index:
//   Records and constants ........ steam_manifest_entry_s, steam_library_s, caches
//   NARO_SteamLibrary ............ all state of one Steam folder; GetInstance is the
//                                  process's (the registry's Steam folder)
//     libraries and manifests .... GetLibraries, ListAppManifests, ScanManifestFolder,
//                                  GetInstalledAppIDs, GetManifest*, GetInstallFolder
//     manifest cache ............. GetCachedManifest, CacheManifest, SaveManifestCache
//     user configuration ......... Preload*, IsOverlayEnabled, GetUserLaunchOptions
//     change polls ............... PollLibraryChanges, PollActiveUserChanges,
//                                  GetCurrentUserID
//   Free functions ............... the process library's operations by their own names
//   Steam API thread ............. NARO_Steam_SteamAPIInitThread
//   App registry state, covers ... NARO_Steam_ReadAppRegistryState, NARO_PCGW_DownloadCover,
//                                  NARO_Steam_GetLibraryCachePath
//
// Locks: the library lock (a critical section per library object) guards the
// per-library state and trees; the worker waits for it, the GUI thread's poll only
// tries.  The manifest mutex guards the file table, the manifest cache and its counters.
// The local-configuration mutex serialises the local preload.  Order: the collection's
// list lock, then the manifest mutex.
#pragma once

#include "stores/Steam/steam_install_path.h"
#include "stores/Steam/steam_keyvalues.h"
#include "stores/Steam/steam_kvtree.h"
#include "stores/Steam/steam_vfs.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_utility/naro_watch.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct app_record_s;
struct app_record_steam_s;

// ---- Records and constants --------------------------------------------------------------

// Wide buffers of Steam paths: 262 characters, at most 260 of them used.
inline constexpr size_t   NARO_STEAM_PATH_BUFFER      = 262;
inline constexpr size_t   NARO_STEAM_PATH_MAX         = 260;
// Libraries 1 to 14 of libraryfolders.vdf, then the Steam folder itself.
inline constexpr int      NARO_STEAM_NUMBERED_LIBRARIES = 14;
inline constexpr int      NARO_STEAM_LIBRARY_STATES   = 16;
// The library folders' window timers on the notification window are the shell's
// NARO_TIMER_STEAM_LIBRARY + index (naro_messages.h).
// A folder is rescanned once it has been quiet this long; its timer wakes the loop a
// little later.
inline constexpr uint32_t NARO_STEAM_QUIET_MS         = 2500;
inline constexpr uint32_t NARO_STEAM_QUIET_TIMER_MS   = 2550;
// FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE.
inline constexpr DWORD    NARO_STEAM_FOLDER_FILTER    = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;

// What a failed manifest read leaves in a record.
inline constexpr const char*    NARO_STEAM_INVALID_DATA = "<InvalidData>";
inline constexpr const wchar_t* NARO_STEAM_INVALID_PATH = L"<InvalidPath>";

// The cache files in the data folder's "Assets\Cache".
inline constexpr const wchar_t* NARO_STEAM_MANIFEST_CACHE     = L"SteamManifests.json";
inline constexpr const wchar_t* NARO_STEAM_LOCAL_CONFIG_CACHE = L"steam-localconfig.json";
inline constexpr int            NARO_STEAM_MANIFEST_CACHE_VERSION = 1;

struct steam_manifest_entry_s
{
  uint32_t     app_id = 0;
  std::wstring path;        // full path of the manifest file
};

// One library folder's state (entry i of the library list uses element i).
struct steam_library_s
{
  uint32_t            frame_stamp    = 0;   // UI frame of the last scan; 0 = never scanned
  NARO_DirectoryWatch watch;                // on the "steamapps" folder; not registered at first
  OV_VirtualFS        vfs;                  // the manifests of the last scan
  uint32_t            last_change    = 0;   // frame time of the last change; 0 = none pending
  int                 manifest_count = 0;
  wchar_t             steamapps_path [NARO_STEAM_PATH_BUFFER] = { };
  uint64_t            timer_id       = 0;
};

struct manifest_file_s
{
  uint64_t size       = 0;
  uint64_t write_time = 0;   // last-write FILETIME as one number
};

struct manifest_cache_entry_s
{
  uint64_t    size       = 0;
  uint64_t    write_time = 0;
  std::string text;          // the manifest's bytes, valid UTF-8
};

// The extract of one localconfig.vdf.
struct steam_local_config_s
{
  std::wstring                                 path;
  uint64_t                                     write  = 0;
  uint64_t                                     size   = 0;
  bool                                         parsed = false;   // read, and the root had a section
  std::unordered_map<std::string, std::string> launch_options;   // app id in decimal -> options
  std::vector<std::string>                     apptickets;
};

// True when every byte sequence of text is well-formed UTF-8 (the rule of the manifest
// cache: a lead byte 110xxxxx, 1110xxxx or 11110xxx followed by 1, 2 or 3 continuation
// bytes inside the text).
bool NARO_Steam_IsCacheableText (std::string_view text);

// The first child whose name equals name ignoring ASCII case.
std::shared_ptr<steam_kv_object_s> NARO_Steam_FindChild (std::string_view name, const steam_kv_object_s* object);

// ---- NARO_SteamLibrary ----------------------------------------------------------------------

class NARO_SteamLibrary
{
public:
  // The process's library: its Steam folder is NARO_Steam_GetInstallPath.
  static NARO_SteamLibrary& GetInstance (void);

  // A library over a given Steam folder ("" for none).
  explicit NARO_SteamLibrary (std::wstring steamFolder);
  ~NARO_SteamLibrary (void);
  NARO_SteamLibrary (const NARO_SteamLibrary&) = delete;
  NARO_SteamLibrary& operator= (const NARO_SteamLibrary&) = delete;

  // The Steam folder ("" while none is known).
  const wchar_t* SteamFolder (void);

  // ---- Libraries and manifests --------------------------------------------------------

  // Builds the list on the first call: libraries 1 to 14 of libraryfolders.vdf, then the
  // Steam folder.  Points first at entry 0 (entries lie NARO_STEAM_PATH_BUFFER apart) and
  // returns the count; 0 while no Steam folder is known.
  int  GetLibraries (const wchar_t** first);
  // One entry per manifest file of all libraries; each library is enumerated at most
  // once per UI frame.  Starts the Steam API thread when the framework's own app is
  // installed and the API is not initialised yet.
  void ListAppManifests (std::vector<steam_manifest_entry_s>& out);
  // Enumerates "<steamapps>\appmanifest_*.acf" into root and the manifest file table;
  // the number of manifest files.
  int  ScanManifestFolder (OV_VirtualFS::Directory& root, const wchar_t* steamapps);
  // Appends one Steam record (empty key) per installed app: the first of a duplicate id
  // wins, excluded ids give none.
  void GetInstalledAppIDs (app_list_t& apps);

  std::string  GetManifestText      (app_record_steam_s& record);
  std::string  GetManifestName      (app_record_steam_s& record);
  std::string  GetManifestBetaKey   (app_record_steam_s& record);
  std::string  GetManifestLastOwner (app_record_steam_s& record);
  std::wstring GetInstallFolder     (app_record_steam_s& record);

  // ---- Manifest cache ---------------------------------------------------------------

  bool GetCachedManifest (const std::wstring& path, std::string& text);
  void CacheManifest     (const std::wstring& path, const std::string& text);
  // Logs the statistics, prunes entries of manifests no longer listed and writes
  // SteamManifests.json when it changed.
  void SaveManifestCache (void);

  // ---- User configuration -----------------------------------------------------------

  std::wstring LocalConfigPath  (uint32_t user);
  std::wstring SharedConfigPath (uint32_t user);

  bool        PreloadUserLocalConfig  (uint32_t user, app_list_t& apps, std::set<std::string>& tickets);
  bool        PreloadUserSharedConfig (uint32_t user, app_list_t& apps);
  bool        IsOverlayEnabled        (uint32_t app_id, uint32_t user);
  std::string GetUserLaunchOptions    (uint32_t app_id, uint32_t user, app_record_steam_s& record);

  bool LoadLocalConfigCache (steam_local_config_s& cache, const std::wstring& path, uint64_t write, uint64_t size);
  void SaveLocalConfigCache (const steam_local_config_s& cache);

  // ---- Change polls (GUI thread) ----------------------------------------------------

  // True when a rescan found another number of manifests in some library.  False while
  // notify is null, before the first listing, or while the library lock is busy.
  bool     PollLibraryChanges    (HWND notify);
  // True when the active Steam account or the client's process id changed since the last
  // read; with both lists given, the user's configuration is read into the records again.
  bool     PollActiveUserChanges (app_list_t* apps, std::set<std::string>* tickets);
  // The active account, else the "Steam User" setting.
  uint32_t GetCurrentUserID      (void);

  // ---- State ------------------------------------------------------------------------

  // The library lock: held by a listing, tried by the folder poll.
  CRITICAL_SECTION& LibraryLock (void) { return m_libraryLock; }

  steam_library_s libraries [NARO_STEAM_LIBRARY_STATES];

  // What the tests and benchmarks look at: folder enumerations, manifest files read from
  // disk and local configurations parsed.
  std::atomic<uint32_t> enumerations      { 0 };
  std::atomic<uint32_t> manifestReads     { 0 };
  std::atomic<uint32_t> localConfigParses { 0 };

  std::atomic<bool> initialScanDone { false };

private:
  struct _from_registry_s { };
  explicit NARO_SteamLibrary (_from_registry_s);

  std::string  _ReadConfigFile (const std::wstring& path, bool& opened);
  std::wstring _FindManifestPath (uint32_t app_id);
  void _LoadManifestCache (void);   // manifest mutex held
  void _FillManifestText (app_record_steam_s& record);

  const bool       m_fromRegistry;
  const uint64_t   m_serial;          // tells libraries apart in the per-thread memo
  wchar_t          m_steamFolder [NARO_STEAM_PATH_BUFFER] = { };

  // The library list.
  bool             m_listBuilt = false;
  std::mutex       m_listLock;
  wchar_t          m_list [NARO_STEAM_NUMBERED_LIBRARIES + 1][NARO_STEAM_PATH_BUFFER] = { };
  int              m_listCount = 0;

  CRITICAL_SECTION m_libraryLock;

  // Manifest file table and cache (manifest mutex).
  std::mutex                                              m_manifestMutex;
  std::unordered_map<std::wstring, manifest_file_s>        m_files;
  std::unordered_map<std::wstring, manifest_cache_entry_s> m_cache;
  bool                                                    m_cacheLoaded = false;
  bool                                                    m_cacheDirty  = false;
  uint32_t                                                m_hits        = 0;
  uint32_t                                                m_misses      = 0;

  // Local configuration (local-configuration mutex).
  std::mutex           m_localConfigMutex;
  steam_local_config_s m_localConfig;

  // Active user (GUI thread writes, any thread reads).
  std::atomic<uint32_t>               m_activeUser { 0 };
  std::atomic<uint32_t>               m_clientPid  { 0 };
  bool                                m_forceRead  = true;
  std::unique_ptr<NARO_RegistryWatch> m_userWatch;
};

// Builds the library list of a Steam folder from its libraryfolders.vdf (the config
// folder's, else the steamapps folder's): libraries 1 to 14 in either layout,
// normalised and cut to 260 characters, then the Steam folder itself as given.
std::vector<std::wstring> NARO_Steam_ReadLibraryList (const std::wstring& steamFolder);
// The numbered libraries of one libraryfolders.vdf text (without the Steam folder).
std::vector<std::wstring> NARO_Steam_ParseLibraryFolders (std::string_view text);

// ---- Free functions: the process library ---------------------------------------------------

int          OV_Steam_GetLibraries               (const wchar_t** first);
void         NARO_Steam_ListAppManifests         (std::vector<steam_manifest_entry_s>& out);
void         NARO_Steam_GetInstalledAppIDs       (app_list_t& apps);
std::string  NARO_Steam_GetManifestText          (app_record_steam_s& record);
std::string  NARO_Steam_GetManifestName          (app_record_steam_s& record);
std::string  NARO_Steam_GetManifestBetaKey       (app_record_steam_s& record);
std::string  NARO_Steam_GetManifestLastOwner     (app_record_steam_s& record);
std::wstring NARO_Steam_GetInstallFolder         (app_record_steam_s& record);
void         NARO_Steam_SaveManifestCache        (void);
bool         NARO_Steam_PreloadUserLocalConfig   (uint32_t user, app_list_t& apps, std::set<std::string>& tickets);
bool         NARO_Steam_PreloadUserSharedConfig  (uint32_t user, app_list_t& apps);
bool         NARO_Steam_IsOverlayEnabled         (uint32_t app_id, uint32_t user);
std::string  NARO_Steam_GetUserLaunchOptions     (uint32_t app_id, uint32_t user, app_record_steam_s& record);
// The shell's notification window is the timers' window.
bool         NARO_Steam_PollLibraryChanges       (void);
bool         NARO_Steam_PollActiveUserChanges    (app_list_t* apps = nullptr, std::set<std::string>* tickets = nullptr);
uint32_t     NARO_Steam_GetCurrentUserID         (void);

// ---- Steam API thread ----------------------------------------------------------------------

// The API library, loaded only by full path from the launcher's own folder.
#if defined(_WIN64)
inline constexpr const wchar_t* NARO_STEAM_API_DLL = L"steam_api64.dll";
#else
inline constexpr const wchar_t* NARO_STEAM_API_DLL = L"steam_api.dll";
#endif
inline constexpr const wchar_t* NARO_STEAM_APPID_FILE = L"steam_appid.txt";

// One attempt to initialise the Steam API as the framework's own app (see the .cpp).
void     NARO_Steam_SteamAPIInitThread      (void);
DWORD WINAPI NARO_Steam_SteamAPIInitThreadEntry (LPVOID);
// Starts the attempt on a thread of its own (not waited for; the library threads' exit
// wait covers it).
bool     NARO_Steam_StartSteamAPIInit       (void);
bool     NARO_Steam_IsSteamAPIInitialized   (void);

// ---- App registry state and cover helpers -------------------------------------------------

// Reads HKCU "SOFTWARE\Valve\Steam\Apps\<id>" into the record's installed, running and
// updating state and, while empty, its list title.  False only for a null record.
bool         NARO_Steam_ReadAppRegistryState (app_record_s* record);
// The PCGamingWiki cover of a Steam game into "<data>\Assets\Steam\<id>\cover-pcgw.png":
// 0 done or nothing to do, 1 no app id or no usable cover, else the proxy's status.
int          NARO_PCGW_DownloadCover         (uint32_t app_id);
// The same for any store's game: the cover of proxy key "<store>/<id>" into
// "<folder>cover-pcgw.png" (folder ends with a backslash; made when missing).
int          NARO_PCGW_DownloadStoreCover    (const std::wstring& folder, const char* store, uint32_t app_id);
// Deletes "cover-pcgw.png" in the folder; true when a file was deleted.
bool         NARO_PCGW_DeleteCover           (const std::wstring& folder);
// "<Steam folder>/appcache/librarycache/<id>/<file>".
std::wstring NARO_Steam_GetLibraryCachePath  (uint32_t app_id, const std::string& file);
std::wstring NARO_Steam_GetLibraryCachePathIn (const std::wstring& steamFolder, uint32_t app_id, const std::string& file);
// "<data>\Assets\Steam\<id>\".
std::wstring NARO_Steam_GetAssetFolder       (uint32_t app_id);
// Creates a folder and its missing parents one level at a time (a drive or share prefix
// is never created).
void         NARO_Steam_CreateFolderTree     (const std::wstring& folder);
// A file's pixel size from its header (no decoding); false when it is no readable image.
bool         NARO_Steam_ReadImageSize        (const std::wstring& path, uint32_t& width, uint32_t& height);

// The library tab's layout flags that decide whether full covers are shown; set by the
// tab.  Small covers only: no PCGamingWiki download.
struct naro_steam_cover_layout_s
{
  std::atomic<bool> smallCovers     { false };
  std::atomic<bool> tallAndScaled   { false };
};
naro_steam_cover_layout_s& NARO_Steam_CoverLayout (void);

// The library tab has processed every game's store data (false until the tab sets it).
std::atomic<bool>& NARO_Steam_AppInfoDone (void);
