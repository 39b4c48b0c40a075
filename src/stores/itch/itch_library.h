// The itch app's games in the library (the app "itch" and its canary build "kitch").
//
// Index:
//   itch_sqlite_api_s / NARO_itch_GetSQLite ... the system's winsqlite3.dll, loaded once
//   itch_db_c .................................. one read-only connection and its queries
//   NARO_itch_GetInstalledAppIDs ............... the scanner: one app_record_itch_s per cave
//   NARO_itch_PollInstallChanges ............... the library tab's cheap change test (GUI thread)
//   app_record_itch_s .......................... the itch record: itch app launch, artwork, details
//
// The scanner runs on the library worker's itch sub-worker, the poll on the GUI thread;
// each opens its own connection.  They share only the scan state (itch_scan_state.h).
#pragma once

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_gaming_collection.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

// ---- SQLite --------------------------------------------------------------------------------

struct sqlite3;
struct sqlite3_stmt;

// The system's winsqlite3.dll uses __stdcall on 32-bit Windows.
#if defined(_WIN64)
#  define NARO_SQLITE_API
#else
#  define NARO_SQLITE_API WINAPI
#endif

constexpr wchar_t  NARO_itch_SQLiteLibrary [] = L"winsqlite3.dll";
constexpr int      NARO_SQLITE_OK             = 0;
constexpr int      NARO_SQLITE_ROW            = 100;
constexpr int      NARO_SQLITE_OPEN_READONLY  = 1;
constexpr int      NARO_itch_BusyTimeoutMs    = 2000;
constexpr uint32_t NARO_itch_PollIntervalMs   = 5000;

struct itch_sqlite_api_s
{
  int                  (NARO_SQLITE_API *open_v2)      (const char* file, sqlite3** db, int flags, const char* vfs) = nullptr;
  int                  (NARO_SQLITE_API *close)        (sqlite3* db)                                                 = nullptr;
  int                  (NARO_SQLITE_API *busy_timeout) (sqlite3* db, int ms)                                         = nullptr;
  int                  (NARO_SQLITE_API *prepare_v2)   (sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                                                        const char** tail)                                           = nullptr;
  int                  (NARO_SQLITE_API *step)         (sqlite3_stmt* stmt)                                          = nullptr;
  int                  (NARO_SQLITE_API *finalize)     (sqlite3_stmt* stmt)                                          = nullptr;
  const unsigned char* (NARO_SQLITE_API *column_text)  (sqlite3_stmt* stmt, int column)                              = nullptr;
  int64_t              (NARO_SQLITE_API *column_int64) (sqlite3_stmt* stmt, int column)                              = nullptr;
  const char*          (NARO_SQLITE_API *errmsg)       (sqlite3* db)                                                 = nullptr;
  bool                 available = false;
};

// How the library is found: the real calls load it from the system folder only.  A test
// puts its own in place (a missing library, a missing export) and resets the table.
struct naro_itch_loader_s
{
  HMODULE (*load)    (const wchar_t* name);
  FARPROC (*resolve) (HMODULE module, const char* name);
};
void NARO_itch_SetLoader   (const naro_itch_loader_s* loader);   // null: the real calls
void NARO_itch_ResetSQLite (void);                               // the next use loads again

// The process's table, loaded on first use (thread-safe); test available first.
const itch_sqlite_api_s& NARO_itch_GetSQLite (void);

// One read-only connection (busy time-out NARO_itch_BusyTimeoutMs); closed when the file
// is missing, the library unavailable or the open failed (logged).
class itch_db_c
{
public:
  explicit itch_db_c (const std::wstring& path);
  ~itch_db_c (void);
  itch_db_c (const itch_db_c&)            = delete;
  itch_db_c& operator= (const itch_db_c&) = delete;

  bool is_open (void) const { return m_db != nullptr; }

  // Runs sql, calling row for each row; false when closed or when preparing failed.
  bool query (const char* sql, const std::function<void (sqlite3_stmt*)>& row);

  std::string column_text  (sqlite3_stmt* stmt, int column) const;   // "" for NULL
  int64_t     column_int64 (sqlite3_stmt* stmt, int column) const;   // 0 for NULL

private:
  const itch_sqlite_api_s* m_api = nullptr;
  sqlite3*                 m_db  = nullptr;
};

// ---- Paths -------------------------------------------------------------------------------

constexpr const char* NARO_itch_Apps [] = { "itch", "kitch" };

// "/" -> "\", "." and ".." resolved lexically, trailing backslashes dropped while longer
// than 3 characters; blanks and quotes are part of the path.
std::wstring NARO_itch_NormalizePath (std::wstring_view path);
// base + "\" + rel (rel's "/" -> "\", leading backslashes dropped), normalised; the base
// alone when nothing of rel remains; "" for an empty base.
std::wstring NARO_itch_JoinPath (std::wstring_view base, std::wstring_view rel);

// "<Roaming>\<app>\db\butler.db" and "<Roaming>\<app>\preferences.json".
std::wstring NARO_itch_DatabasePath    (const char* app);
std::wstring NARO_itch_PreferencesPath (const char* app);

// ---- The scanner -----------------------------------------------------------------------------

using itch_cave_rows_t = std::map<std::string, std::string>;

// The app's "isolateApps"; false without a readable JSON object holding that boolean.
bool NARO_itch_ReadIsolateApps (const char* app);
bool NARO_itch_IsNonGameClassification (const std::string& classification);

// The Windows launch options of a cave's "verdict" column (JSON: "basePath", else the
// install folder, and the "candidates" of flavour "windows" that are no installer);
// none for anything else.
app_record_s::launch_config_map_t NARO_itch_VerdictOptions (std::string_view verdict, const std::wstring& folder);
// The boolean "sandbox" of a cave's "settings" column (JSON); isolateApps without one.
bool NARO_itch_SandboxSetting (std::string_view settings, bool isolateApps);

// Appends one record per playable cave of both apps; nothing without a list.
void NARO_itch_GetInstalledAppIDs (app_list_t& list);
void NARO_itch_GetInstalledAppIDs (app_list_t* list);

// Scans one app into list, sharing keys, app ids and the fingerprint with the other app.
void NARO_itch_ScanDatabase (const char* app, app_list_t& list, std::set<std::string>& usedKeys,
                             std::set<uint32_t>& usedIds, std::string& fingerprint);

// ---- The install-change poll -------------------------------------------------------------------

// "time-high.time-low.size-high.size-low|" (or "-|") of butler.db, its "-wal" and
// preferences.json, for itch then kitch.
std::wstring NARO_itch_GetFileStamps (void);
void         NARO_itch_AddCaveRow (itch_cave_rows_t& rows, const std::string& caveId, const std::string& buildId,
                                   const std::string& folder, const std::string& custom, const std::string& verdict,
                                   const std::string& location, const std::string& settings);
std::string  NARO_itch_FormatFingerprintSection (const itch_cave_rows_t& rows, const char* app, bool isolateApps);
std::string  NARO_itch_GetFingerprint (void);

// True when the itch installs changed since the last scan or change report: at most every
// NARO_itch_PollIntervalMs of the frame clock, and the databases are read only when a file
// stamp changed.
bool NARO_itch_PollInstallChanges (void);

// Forgets the last scan and the poll clock, as at start.
void NARO_itch_ResetState (void);

// ---- The record ----------------------------------------------------------------------------------

// The itch app's own "itch-setup.exe" (uninstall key "InstallLocation", else
// "<LocalAppData>\<app>"); not tested for existence.
std::wstring NARO_itch_GetClientSetupPath (const std::string& app);

struct app_record_itch_s : app_record_store_s<app_record_itch_s, NARO_Store_itch>
{
  std::string key;                 // game id, or "<game>-<upload>"
  std::string app_name = "itch";   // "itch" or "kitch"
  bool        sandboxed = false;
  int64_t     game_id   = 0;
  int64_t     upload_id = 0;
  int64_t     build_id  = 0;
  std::string cave_id;
  std::string classification;
  std::string url;
  std::string cover_url;           // the still cover, else the cover

  explicit app_record_itch_s (uint32_t app_id) : app_record_store_s (app_id) { }

  bool         SupportsInstantPlay  (void) const override { return true; }
  bool         HasProperties        (void) const override { return true; }   // a desktop shortcut can be made
  std::string  GetIDString          (void) const override { return key; }
  bool         RequiresExecutable   (void) const override { return false; }
  bool         LaunchesInstantly    (bool ignoreInstantPlay, launch_config_s* option) override;
  void         Launch               (launch_request_s request) override;
  bool         IsInstantPlayEnabled (void) const override;
  std::wstring GetAssetsFolder      (void) const override;
  std::wstring GetArtworkFile       (int kind, const std::wstring& name, bool* found, bool* storeCover) override;
  std::wstring PrepareCoverSource   (bool downloadAllowed) override;
  std::string  GetLaunchWarning     (void) const override;
  std::vector<std::pair<std::string, std::string>> GetDetailsRows (void) const override;
  bool         Equals               (const app_record_s& other) const override;
};

// The three-line note of a sandboxed game (untranslated).
extern const char NARO_itch_SandboxNote [];
