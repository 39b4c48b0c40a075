// The itch scanner: each app's butler.db, one record per playable cave.
#include "stores/itch/itch_library.h"
#include "stores/itch/itch_scan_state.h"

#include "stores/store_util.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_hash.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <nlohmann/json.hpp>
#include <shlwapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
  // Columns of the scan query.
  enum : int { kCave = 0, kGame, kUpload, kBuild, kFolder, kCustom, kVerdict, kLocation, kTitle, kClass, kUrl,
               kCover, kStillCover, kSettings };

  // The select list has to keep the order of the column enum above, because rows are read by those
  // positions. The left joins keep a cave whose location or game row is missing, since it may
  // still have a custom folder and a title can be taken from the folder name. The sort decides
  // which of two caves of one game is met first and so gets the plain key.
  constexpr char kScanQuery [] =
    "SELECT c.id, c.game_id, c.upload_id, c.build_id, c.install_folder_name, c.custom_install_folder, c.verdict,\n"
    "                      l.path, g.title, g.classification, g.url, g.cover_url, g.still_cover_url, c.settings\n"
    "               FROM caves c\n"
    "               LEFT JOIN install_locations l ON l.id = c.install_location_id\n"
    "               LEFT JOIN games             g ON g.id = c.game_id\n"
    "               ORDER BY c.installed_at, c.id";

  std::wstring _Roaming (void)
  {
    // Trailing backslashes are dropped because the path builders below put their own after the
    // folder.
    std::wstring folder = NARO_PathCache::GetInstance ().path (NARO_KnownFolder_RoamingAppData);
    while (! folder.empty () && folder.back () == L'\\')
      folder.pop_back ();
    return folder;
  }

  // A missing key and a value that is no string both give empty text, so callers need only one
  // test and a get of the wrong type cannot throw.
  std::string _JsonString (const nlohmann::json& o, const char* key)
  {
    auto it = o.find (key);
    return it != o.end () && it->is_string () ? it->get<std::string> () : std::string ();
  }

  // An installer or an uninstaller by its "windowsInfo".
  bool _IsInstaller (const nlohmann::json& candidate)
  {
    auto info = candidate.find ("windowsInfo");
    if (info == candidate.end () || ! info->is_object ())
      return false;
    if (! _JsonString (*info, "installerType").empty ())
      return true;
    auto un = info->find ("uninstaller");
    return un != info->end () && un->is_boolean () && un->get<bool> ();
  }

  // Keeps the low 32 bits of the 64-bit hash, so the same key gives the same id on every scan. A
  // result of 0 becomes 1, which keeps 0 out of the ids handed out.
  uint32_t _HashedId (const std::string& key)
  {
    const uint32_t id = static_cast<uint32_t> (NARO_Util_FNV1a64 (std::string_view (key)));
    return id != 0 ? id : 1;
  }
}

std::wstring NARO_itch_NormalizePath (std::wstring_view path)
{
  return NARO_Store_NormalizePath (path, false);
}

std::wstring NARO_itch_JoinPath (std::wstring_view base, std::wstring_view rel)
{
  return NARO_Store_JoinPath (base, rel, false);
}

std::wstring NARO_itch_DatabasePath (const char* app)
{
  return OV_FormatStringW (L"%ws\\%hs\\db\\butler.db", _Roaming ().c_str (), app);
}

std::wstring NARO_itch_PreferencesPath (const char* app)
{
  return OV_FormatStringW (L"%ws\\%hs\\preferences.json", _Roaming ().c_str (), app);
}

bool NARO_itch_ReadIsolateApps (const char* app)
{
  std::ifstream in (std::filesystem::path (NARO_itch_PreferencesPath (app)), std::ios::binary);
  if (! in)
    return false;
  const std::string    text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  // With exceptions turned off, malformed text parses to a discarded value, which is no object, so
  // a broken file counts as not isolated, just like a missing one.
  const nlohmann::json j = nlohmann::json::parse (text, nullptr, false);
  if (! j.is_object ())
    return false;
  auto it = j.find ("isolateApps");
  return it != j.end () && it->is_boolean () && it->get<bool> ();
}

bool NARO_itch_IsNonGameClassification (const std::string& classification)
{
  // This is a list of exclusions: a classification that is not in it, the empty one included,
  // counts as a game.
  static const std::set<std::string> kNonGames = { "assets", "game_mod", "physical_game", "soundtrack", "book", "comic" };
  return kNonGames.count (classification) != 0;
}

// Turns the stored verdict into launch options. With the base "C:\Games\Foo", a Windows installer
// followed by the Windows candidate "bin/foo.exe" gives one option, number 0, for
// "C:\Games\Foo\bin\foo.exe". Text that does not parse, or has no candidate array, gives an empty
// map, which makes the scan skip the cave.
app_record_s::launch_config_map_t NARO_itch_VerdictOptions (std::string_view verdictText, const std::wstring& folder)
{
  app_record_s::launch_config_map_t options;
  const nlohmann::json verdict = nlohmann::json::parse (verdictText, nullptr, false);
  if (! verdict.is_object ())
    return options;

  // Candidate paths are relative to the verdict's own base path; the install folder stands in only
  // when that is missing or empty.
  std::wstring base = folder;
  auto bp = verdict.find ("basePath");
  if (bp != verdict.end () && bp->is_string ())
  {
    const std::wstring normalised = NARO_itch_NormalizePath (OV_UTF8ToWide (bp->get<std::string> ()));
    if (! normalised.empty ())
      base = normalised;
  }

  auto candidates = verdict.find ("candidates");
  if (candidates == verdict.end () || ! candidates->is_array ())
    return options;
  // Counts accepted candidates, not array positions, so the ids run from 0 without gaps and option
  // 0 exists whenever the map is not empty. The icon lookup in NARO_Store_ResolveArtworkFile asks
  // for option 0.
  int32_t n = 0;
  for (const nlohmann::json& c : *candidates)
  {
    if (! c.is_object ())
      continue;
    const std::string flavor = _JsonString (c, "flavor");
    const std::string rel    = _JsonString (c, "path");
    if (flavor != "windows" || rel.empty () || _IsInstaller (c))
      continue;
    app_record_s::launch_config_s o;
    o.id              = n;
    o.valid           = 1;
    o.executable_path = NARO_itch_JoinPath (base, OV_UTF8ToWide (rel));
    o.executable      = NARO_Store_LastComponent (o.executable_path);
    o.install_dir     = folder;
    options.emplace (n, std::move (o));
    ++n;
  }
  return options;
}

// A boolean on the cave itself wins even when it is false; the app-wide preference decides only
// when the cave has none.
bool NARO_itch_SandboxSetting (std::string_view settingsText, bool isolateApps)
{
  const nlohmann::json settings = nlohmann::json::parse (settingsText, nullptr, false);
  if (settings.is_object ())
  {
    auto sb = settings.find ("sandbox");
    if (sb != settings.end () && sb->is_boolean ())
      return sb->get<bool> ();
  }
  return isolateApps;
}

// Appends one app's playable caves to the list and its section to the fingerprint. The two sets
// must be carried from app to app, since they settle key and id clashes across all databases of a
// scan.
void NARO_itch_ScanDatabase (const char* app, app_list_t& list, std::set<std::string>& usedKeys,
                             std::set<uint32_t>& usedIds, std::string& fingerprint)
{
  const std::wstring path        = NARO_itch_DatabasePath (app);
  const bool         isolateApps = NARO_itch_ReadIsolateApps (app);
  itch_cave_rows_t   rows;

  if (! PathFileExistsW (path.c_str ()))
  {
    LOG_VERBOSE << L"The " << OV_UTF8ToWide (app) << L" database was not found: " << path;
    // An app without a database still adds its section, built from no rows.
    fingerprint += NARO_itch_FormatFingerprintSection (rows, app, isolateApps);
    return;
  }

  itch_db_c db (path);
  db.query (kScanQuery, [&] (sqlite3_stmt* st)
  {
    const std::string caveId = db.column_text (st, kCave);
    // The row is recorded before any of the skips below, so a change to a cave that yields no
    // record still reaches the fingerprint.
    NARO_itch_AddCaveRow (rows, caveId, db.column_text (st, kBuild), db.column_text (st, kFolder),
                          db.column_text (st, kCustom), db.column_text (st, kVerdict), db.column_text (st, kLocation),
                          db.column_text (st, kSettings));

    std::string       title          = db.column_text (st, kTitle);
    const std::string classification = db.column_text (st, kClass);
    if (NARO_itch_IsNonGameClassification (classification))
    {
      LOG_VERBOSE << "itch.io cave " << caveId << " (" << title << ") is classified as " << classification << "; skipping...";
      return;
    }

    // A custom folder is complete by itself; otherwise both the location and the folder name are
    // needed to build one.
    std::wstring folder = OV_UTF8ToWide (db.column_text (st, kCustom));
    if (folder.empty ())
    {
      const std::wstring location = OV_UTF8ToWide (db.column_text (st, kLocation));
      const std::wstring name     = OV_UTF8ToWide (db.column_text (st, kFolder));
      if (location.empty () || name.empty ())
      {
        LOG_WARNING << "itch.io cave " << caveId << " has no install location; skipping...";
        return;
      }
      folder = NARO_itch_JoinPath (location, name);
    }
    folder = NARO_itch_NormalizePath (folder);
    if (title.empty ())
      title = OV_WideToUTF8 (NARO_Store_LastComponent (folder));

    const int64_t gameId   = db.column_int64 (st, kGame);
    const int64_t uploadId = db.column_int64 (st, kUpload);
    app_record_s::launch_config_map_t options = NARO_itch_VerdictOptions (db.column_text (st, kVerdict), folder);
    if (options.empty ())
    {
      LOG_WARNING << L"itch.io game " << OV_UTF8ToWide (title) << L" (" << folder << L") has no Windows executable; skipping...";
      return;
    }

    // The first cave of game 42 gets the key "42". A second one with upload 9 gets "42-9", and a
    // further cave with the same pair is dropped. Game id 0 goes straight to the long form. Caves
    // without an executable have left by now, so they take no key from a playable one.
    std::string key = std::to_string (gameId);
    if (gameId == 0 || ! usedKeys.insert (key).second)
    {
      key = std::to_string (gameId) + "-" + std::to_string (uploadId);
      if (! usedKeys.insert (key).second)
      {
        LOG_VERBOSE << "itch.io cave " << caveId << " is a duplicate of " << key << "; skipping...";
        return;
      }
    }

    uint32_t appId = 0;
    // The game id serves as app id only if it fits 32 bits and is still free; 4294967296 would be
    // cut to 0 by the cast. Otherwise the id comes from the key, which differs between two caves
    // of the same game.
    if (gameId >= 1 && gameId <= 4294967295LL && usedIds.count (static_cast<uint32_t> (gameId)) == 0)
      appId = static_cast<uint32_t> (gameId);
    else
      appId = _HashedId (key);
    usedIds.insert (appId);

    const bool sandboxed = NARO_itch_SandboxSetting (db.column_text (st, kSettings), isolateApps);

    app_record_itch_s record (appId);
    record.launch_configs   = std::move (options);
    record.store_name       = "itch.io";
    record.status.installed = 1;
    record.install_dir      = folder;
    record.name             = title;
    record.title_raw        = title;
    record.key              = key;
    record.app_name         = app;
    record.sandboxed        = sandboxed;
    record.game_id          = gameId;
    record.upload_id        = uploadId;
    record.build_id         = db.column_int64 (st, kBuild);
    record.cave_id          = caveId;
    record.classification   = classification;
    record.url              = db.column_text (st, kUrl);
    // The still cover is preferred; the other one is used only when it is empty.
    record.cover_url        = db.column_text (st, kStillCover);
    if (record.cover_url.empty ())
      record.cover_url = db.column_text (st, kCover);
    record.injection.type   = 1;
    list.emplace_back (title, std::make_shared<app_record_itch_s> (std::move (record)));
  });
  fingerprint += NARO_itch_FormatFingerprintSection (rows, app, isolateApps);
}

void NARO_itch_GetInstalledAppIDs (app_list_t* list)
{
  if (list == nullptr)
    return;
  // The stamps are taken before the databases are read. A file written during the scan then
  // differs from its stamp at the next comparison, where stamps taken afterwards would hide the
  // change.
  const std::wstring    stamps = NARO_itch_GetFileStamps ();
  std::set<std::string> usedKeys;
  std::set<uint32_t>    usedIds;
  std::string           fingerprint;
  for (const char* app : NARO_itch_Apps)
    NARO_itch_ScanDatabase (app, *list, usedKeys, usedIds, fingerprint);

  // The lock is taken only once the scan is done, so nobody waits on database reads, and the three
  // fields change together.
  itch_scan_state_s&          scan = NARO_itch_ScanState ();
  std::lock_guard<std::mutex> lock (scan.lock);
  scan.stamps      = stamps;
  scan.fingerprint = std::move (fingerprint);
  scan.scanned     = true;
}

void NARO_itch_GetInstalledAppIDs (app_list_t& list)
{
  NARO_itch_GetInstalledAppIDs (&list);
}
