// The Epic Games Store scanner: the launcher's data folder and its two layouts.
#include "stores/Epic/epic_library.h"
#include "stores/Epic/epic_catalog.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_hash.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <nlohmann/json.hpp>
#include <shlwapi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_set>

using nlohmann::json;

namespace
{
  // One place where the launcher's data may be. The probe tries its candidates in order and takes
  // the first that exists.
  struct candidate_s
  {
    int32_t      version;
    std::wstring folder;
    std::wstring file;   // proves the candidate; empty: the folder itself
  };

  bool _Exists (const std::wstring& path)
  {
    return ! path.empty () && PathFileExistsW (path.c_str ());
  }

  // The whole file in one read (a manifest is a few kilobytes); false when it cannot be
  // opened or read.
  bool _ReadWholeFile (const std::wstring& path, std::string& out)
  {
    // Sharing read, write and delete lets the launcher update or replace the manifest while it is
    // open here.
    HANDLE f = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE)
      return false;
    LARGE_INTEGER size {};
    // The limit of 1 GiB keeps the size within the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx (f, &size) && size.QuadPart < (int64_t (1) << 30);
    if (ok)
    {
      out.resize (size_t (size.QuadPart));
      DWORD got = 0;
      // An empty file succeeds without a read, and a read that returns fewer bytes than the size
      // counts as a failure. The buffer's content means nothing after false.
      ok = out.empty () || (ReadFile (f, out.data (), DWORD (out.size ()), &got, nullptr) && got == out.size ());
    }
    CloseHandle (f);
    return ok;
  }

  // A missing value and one of another type both give an empty string, so the caller can reject
  // them with a single test.
  std::string _String (const json& o, const char* name)
  {
    const auto it = o.find (name);
    return (it != o.end () && it->is_string ()) ? it->get<std::string> () : std::string ();
  }

  // Searching resumes where the text was cut, so "Game.exe.exe" becomes "Game". The text to remove
  // must not be empty: it would be found again at the same place and the loop would not end.
  void _RemoveAll (std::string& text, const std::string& what)
  {
    for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at))
      text.erase (at, what.size ());
  }

  // What one installed game gives, from either layout.
  struct game_s
  {
    std::string  app_name, catalog_namespace, catalog_item_id, display_name, cover_url, launch_executable;
    std::wstring install_dir;   // as the source names it
  };

  // The record is made where the list keeps it, its launch option in its place in the
  // record's map: a record is large, and a scan makes one per game.
  app_list_entry_t _Record (const game_s& g)
  {
    // The id comes from the app name alone, so a game keeps its number whichever layout it is read
    // from.
    auto record = std::make_shared<app_record_epic_s> (NARO_Epic_AppId (g.app_name));
    app_record_epic_s& r = *record;
    r.store_name        = "Epic";
    r.status.installed  = 1;
    r.install_dir       = NARO_Util_NormalizePath (g.install_dir);
    r.name              = g.display_name;
    r.title_raw         = g.display_name;
    r.catalog_namespace = g.catalog_namespace;
    r.catalog_item_id   = g.catalog_item_id;
    r.app_name          = g.app_name;
    r.display_name      = g.display_name;
    r.cover_url         = g.cover_url;
    r.injection.type    = 1;

    const std::wstring exe = OV_UTF8ToWide (g.launch_executable);
    app_record_s::launch_config_s& o = r.launch_configs.try_emplace (0).first->second;
    o.id              = 0;
    o.valid           = 1;
    o.executable_path.reserve (r.install_dir.size () + 1 + exe.size ());
    o.executable_path.append (r.install_dir).append (1, L'\\').append (exe);
    // Launcher data may use forward slashes: with the folder C:\Games\X, "Bin/Game.exe" ends as
    // C:\Games\X\Bin\Game.exe.
    for (wchar_t& c : o.executable_path)
      if (c == L'/')
        c = L'\\';
    // Keeps the part after the last separator, "Game.exe" of "Bin/Game.exe". A text that ends in a
    // separator would leave nothing, so it is kept whole.
    const size_t cut = exe.find_last_of (L"/\\");
    o.executable     = (cut == std::wstring::npos || cut + 1 == exe.size ()) ? exe : exe.substr (cut + 1);
    o.install_dir    = r.install_dir;
    o.working_dir    = r.install_dir;
    o.arguments      = NARO_Epic_LaunchIdentifier (g.catalog_namespace, g.catalog_item_id, g.app_name);
    // Launch passes the arguments as a C string, which would end at the first null character.
    o.arguments.erase (std::remove (o.arguments.begin (), o.arguments.end (), L'\0'), o.arguments.end ());

    if (! NARO_Store_IsSafeFolderName (g.app_name))
      LOG_WARNING << "Epic game " << g.display_name << " has an app name that cannot name a folder (\"" << g.app_name
                  << "\"); it gets no artwork folder or manifest copy.";
    return { g.display_name, std::move (record) };
  }
}

uint32_t NARO_Epic_AppId (const std::string& name)
{
#if defined(_WIN64)
  // The cast drops the upper half of the hash, so 0x1122334455667788 would give 0x55667788.
  return static_cast<uint32_t> (NARO_Util_FNV1a64 (std::string_view (name)));
#else
  return NARO_Util_FNV1a32 (std::string_view (name));
#endif
}

// The result becomes the arguments of launch option 0, and Launch puts it into the launcher's URI
// unchanged.
std::wstring NARO_Epic_LaunchIdentifier (const std::string& ns, const std::string& item, const std::string& app)
{
  return NARO_Util_URLEncode (ns) + L"%3A" + NARO_Util_URLEncode (item) + L"%3A" + NARO_Util_URLEncode (app);
}

NARO_EpicCollection& NARO_EpicCollection::GetInstance (void)
{
  // The language makes the first construction happen once, even if the GUI thread and the worker
  // arrive together.
  static NARO_EpicCollection epic;
  return epic;
}

// Returns a copy made under the lock, so the worker can use it for a whole scan while the GUI
// thread goes on probing.
std::wstring NARO_EpicCollection::GetAppDataPath (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  return app_data_path;
}

int32_t NARO_EpicCollection::GetDataVersion (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  return data_version;
}

// Version -1 makes the next RefreshInstallState a first probe, with its log lines and no waiting
// time. Belongs on the GUI thread, because last_probe_time is not covered by the mutex.
void NARO_EpicCollection::Reset (void)
{
  dir_watch.reset ();
  std::lock_guard<std::mutex> lock (m_lock);
  app_data_path.clear ();
  data_version    = -1;
  last_probe_time = 0;
}

// Moves from "never probed" to "absent" or to a found layout, and stops probing once a folder is
// known. The lock is held just for reading and writing the shared pair, not during the registry
// and file checks.
bool NARO_EpicCollection::RefreshInstallState (void)
{
  int32_t version = -1;
  {
    std::lock_guard<std::mutex> lock (m_lock);
    if (! app_data_path.empty ())
      return false;
    version = data_version;
  }

  const uint32_t now = NARO_FrameClock32 ();
  // The wait applies only after a probe that found nothing: probed at 50000, the next is due at
  // 60000. The first probe runs at once.
  if (version == 0 && last_probe_time != 0 && ! NARO_ClockReached (now, last_probe_time + NARO_Epic_ProbeIntervalMs))
    return false;
  const bool first = version == -1;
  // A later probe holds back while a population runs. The probe time is not yet updated here, so
  // the next call tries again without another ten seconds.
  if (! first && NARO_GamingCollection::GetInstance ().IsRefreshing ())
    return false;

  // Zero stands for "not probed", so a clock that reads exactly 0 is stored as 1.
  last_probe_time = now != 0 ? now : 1;
  if (first)
    LOG_INFO << "Detecting Epic AppData path...";

  std::vector<candidate_s> candidates;
  if (HKEY key = NARO_Store_OpenKey (HKEY_CURRENT_USER, NARO_Epic_LauncherKey, KEY_READ | KEY_WOW64_32KEY))
  {
    const std::wstring path = NARO_Store_ReadRegSZ (key, nullptr, L"AppDataPath");
    NARO_Store_CloseKey (key);
    // A path of 260 characters or more is ignored as if the value were missing, which leads to the
    // default places below.
    if (! path.empty () && path.size () < NARO_Epic_AppDataChars)
    {
      // The newer layout comes first, so it wins when both are present. It is proven by its file,
      // the older one by the Manifests folder itself.
      candidates.push_back ({ 2, path, L"\\installations.jsonl" });
      candidates.push_back ({ 1, path + L"\\Manifests", L"" });
    }
  }
  // The default places are used only when the registry gave no usable path. A registered path
  // where neither layout exists counts as not installed.
  if (candidates.empty ())
  {
    if (first)
      LOG_WARNING << "Failed to read Epic manifest location from the registry!";
    NARO_PathCache& paths = NARO_PathCache::GetInstance ();
    candidates.push_back ({ 2, OV_FormatStringW (L"%ws\\com.epicgames.eglv2", paths.path (NARO_KnownFolder_LocalAppData)),
                            L"\\installations.jsonl" });
    candidates.push_back ({ 1, OV_FormatStringW (L"%ws\\Epic\\EpicGamesLauncher\\Data\\Manifests", paths.path (NARO_KnownFolder_ProgramData)),
                            L"" });
  }

  for (const candidate_s& c : candidates)
  {
    if (! _Exists (c.folder + c.file))
      continue;
    {
      // Both values change under one lock, so a scan that sees the version also finds its folder.
      std::lock_guard<std::mutex> lock (m_lock);
      data_version  = c.version;
      app_data_path = c.folder;
    }
    dir_watch.reset ();
    dir_watch.registerNotify (c.folder, NARO_Tab_Library, FALSE, NARO_Epic_WatchFilter);
    LOG_VERBOSE << L"Epic v" << c.version << L" AppData path detected at : " << c.folder;
    // A first probe that lands while a population is already running asks for one more,
    // so that the games found now are listed.
    return ! first || NARO_GamingCollection::GetInstance ().IsRefreshing ();
  }

  if (first)
    LOG_INFO << "Epic does not appear to be installed (will check again every 10 seconds).";
  // Version 0 starts the ten-second wait between probes and makes a scan report that Epic is
  // missing.
  std::lock_guard<std::mutex> lock (m_lock);
  data_version = 0;
  return false;
}

// The probe comes first because it may register the watch that is tested next. Either a signalled
// watch or a folder found by a later probe asks for a new scan.
bool NARO_Epic_PollInstallChanges (void)
{
  NARO_EpicCollection& epic    = NARO_EpicCollection::GetInstance ();
  const bool           refresh = epic.RefreshInstallState ();
  if (epic.dir_watch.isRegistered () && NARO_DirectoryWatch::isSignaledHandle (epic.dir_watch.handle))
    return true;
  return refresh;
}

void NARO_EpicCollection::GetInstalledAppIDs (app_list_t& list)
{
  const int32_t version = GetDataVersion ();
  if (version == 0)
  {
    LOG_WARNING << "Could not find Epic installed on the system!";
    return;
  }
  // Nothing has been probed yet, so the scan leaves without a warning. If the first probe then
  // finds a folder while this population still runs, it asks for another one.
  if (version == -1)
    return;
  LOG_INFO << "Detecting Epic games...";
  if (version == 2)
    FindInstalledGames2 (list);
  else
    FindInstalledGames1 (list);
}

// Reads one JSON object per line and drops a line that fails a test without giving up the rest.
// True means that at least one game was added; false covers both an unreadable file and a file
// without usable games.
bool NARO_EpicCollection::FindInstalledGames2 (app_list_t& list)
{
  const std::wstring folder = GetAppDataPath ();
  const std::wstring file   = folder + L"\\installations.jsonl";
  std::ifstream      in { std::filesystem::path (file) };
  if (! in)
  {
    LOG_ERROR << L"Failed to open " << file;
    return false;
  }
  // Supplies titles, box images and the mark of items that belong to another game. The scan also
  // works without it, using names taken from the executable.
  const epic_catalog_ptr_t catalog = NARO_Epic_GetCatalog (folder + L"\\cache\\prod\\catalog-cache.json");

  std::unordered_set<std::string> taken;
  uint64_t                        header = 0;
  size_t                          count  = 0;
  size_t                          n      = 0;
  std::string                     line;
  while (std::getline (in, line))
  {
    // Blank lines are counted too, so the logged numbers match the file and the header test below
    // applies to its very first line.
    ++n;
    if (line.empty ())
      continue;
    // A line holding nothing but a carriage return becomes empty here and is skipped by the second
    // test.
    if (line.back () == '\r')
      line.pop_back ();
    if (line.empty ())
      continue;

    const json o = json::parse (line, nullptr, false);
    if (o.is_discarded () || ! o.is_object ())
    {
      LOG_DEBUG << "Line " << n << ": invalid JSON; skipping...";
      continue;
    }
    // An "entries" value without an "installationId" marks the header. Its number is used just for
    // the log line at the end, so a wrong one costs no games.
    if (n == 1 && o.contains ("entries") && ! o.contains ("installationId"))
    {
      if (o ["entries"].is_number_unsigned ())
        header = o ["entries"].get<uint64_t> ();
      continue;
    }
    const auto complete = o.find ("complete");
    // Only the JSON value true passes; the string "true" or the number 1 is skipped like a missing
    // value.
    if (complete == o.end () || ! complete->is_boolean () || ! complete->get<bool> ())
    {
      LOG_DEBUG << "Line " << n << ": 'complete' missing or false; skipping...";
      continue;
    }

    game_s g;
    g.catalog_namespace = _String (o, "namespace");
    g.catalog_item_id   = _String (o, "itemId");
    g.app_name          = _String (o, "artifactId");
    const std::string dir            = _String (o, "dir");
    const std::string installationId = _String (o, "installationId");
    g.launch_executable = _String (o, "launchExecutable");
    // The executable is left out of this test on purpose of the data's use: launching goes through
    // the identifier, which needs namespace, item and artifact.
    if (g.catalog_namespace.empty () || g.catalog_item_id.empty () || g.app_name.empty () || dir.empty () || installationId.empty ())
    {
      LOG_DEBUG << "Line " << n << ": a required value is missing or not a string; skipping...";
      continue;
    }

    std::wstring manifest = OV_FormatStringW (L"%ws\\.egstore\\%ws.manifest", OV_UTF8ToWide (dir).c_str (),
                                              OV_UTF8ToWide (installationId).c_str ());
    // A folder that ends in a backslash would give "X\\.egstore" with two separators; this joins
    // them into one for the existence test.
    for (size_t at = manifest.find (L"\\\\"); at != std::wstring::npos; at = manifest.find (L"\\\\", at + 1))
      manifest.replace (at, 2, L"\\");
    if (! _Exists (manifest))
    {
      LOG_DEBUG << "Line " << n << ": .egstore manifest file not found; skipping...";
      continue;
    }
    // The id is claimed only after the manifest was found, so a stale line does not block a later
    // good one with the same id.
    if (! taken.insert (installationId).second)
    {
      LOG_DEBUG << "Line " << n << ": installationId already processed; skipping...";
      continue;
    }

    // Points into the catalogue, which the local variable holds until the scan ends.
    const epic_catalog_item_s* item = nullptr;
    if (catalog)
      if (const auto it = catalog->find (g.catalog_item_id); it != catalog->end ())
        item = &it->second;
    // Items tied to a main game are left out of the list. An item that the catalogue does not know
    // is kept, since nothing says it belongs to another.
    if (item != nullptr && item->has_main_game_item)
    {
      LOG_DEBUG << "Line " << n << ": item not a parent; skipping...";
      continue;
    }

    if (item != nullptr)
    {
      g.display_name = item->title;
      g.cover_url    = item->box_tall_url;
    }
    else
    {
      // "Bin/Game.exe" gives the name "Bin/Game", and a line without an executable gives an empty
      // name. The cover address stays empty too, which sends PrepareCoverSource to the store
      // search.
      g.display_name = g.launch_executable;
      _RemoveAll (g.display_name, ".exe");
    }
    g.install_dir = OV_UTF8ToWide (dir);
    list.push_back (_Record (g));
    ++count;
  }

  // The counts may differ for ordinary reasons, because skipped lines are not counted, so this is
  // logged and changes nothing.
  if (header != 0 && header != count)
    LOG_VERBOSE << "Header listed " << header << "; only parsed " << count;
  return count != 0;
}

namespace
{
  // The manifests' copies for the framework, one folder per game under
  // <data>\Profiles\AppCache\#EpicApps.  The games' folders there are listed once per
  // scan: a name looked up that does not exist costs the file system a search of the
  // whole folder (under Wine a read of every entry), so a game met for the first time
  // has its folder made straight away, with no lookups before.
  class _FrameworkCopies
  {
  public:
    // The app name becomes a folder name, so the caller checks it first. The listing is made on
    // the first copy, and a scan without games therefore does not touch the folder.
    void Copy (const std::wstring& source, const std::wstring& app, const WIN32_FIND_DATAW& found)
    {
      if (! m_listed)
        _List ();
      const std::wstring copy   = m_root + L"\\" + app;
      const std::wstring target = copy + L"\\manifest.json";
      // Names are compared in lower case because Windows ignores case in file names. A successful
      // insert means the folder was not listed, so there is no older copy to compare with.
      if (m_folders.insert (NARO_Util_ToLowerW (app)).second)
        CreateDirectoryW (copy.c_str (), nullptr);
      else
      {
        WIN32_FILE_ATTRIBUTE_DATA there {};
        // Size and write time must both match; a directory of that name does not count as a copy.
        const bool same = GetFileAttributesExW (target.c_str (), GetFileExInfoStandard, &there) &&
                          (there.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                          there.nFileSizeHigh == found.nFileSizeHigh && there.nFileSizeLow == found.nFileSizeLow &&
                          CompareFileTime (&there.ftLastWriteTime, &found.ftLastWriteTime) == 0;
        if (same)
          return;
      }
      // FALSE allows an outdated copy to be overwritten.
      if (CopyFileW (source.c_str (), target.c_str (), FALSE))
        return;
      // The folder was not there after all (removed since the listing, or a name the
      // listing's case folding did not match): made, and the copy tried once more.
      std::error_code ec;
      std::filesystem::create_directories (std::filesystem::path (copy), ec);
      CopyFileW (source.c_str (), target.c_str (), FALSE);
    }

  private:
    void _List (void)
    {
      m_listed = true;
      m_root   = OV_FormatStringW (L"%ws\\Profiles\\AppCache\\#EpicApps", NARO_PathCache::GetInstance ().dataFolder);
      WIN32_FIND_DATAW entry {};
      HANDLE find = FindFirstFileExW ((m_root + L"\\*").c_str (), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
      // Without a listing the root is created and the set stays empty, so each game is then
      // treated as new.
      if (find == INVALID_HANDLE_VALUE)
      {
        std::error_code ec;
        std::filesystem::create_directories (std::filesystem::path (m_root), ec);
        return;
      }
      do
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
          m_folders.insert (NARO_Util_ToLowerW (entry.cFileName));
      while (FindNextFileW (find, &entry));
      FindClose (find);
    }

    bool                             m_listed = false;
    std::wstring                     m_root;
    std::unordered_set<std::wstring> m_folders;
  };
}

// Reads one manifest file per game. A game is listed before its manifest is copied, so a failed
// copy does not remove it from the list.
bool NARO_EpicCollection::FindInstalledGames1 (app_list_t& list)
{
  const std::wstring folder = GetAppDataPath ();
  size_t             count  = 0;
  _FrameworkCopies   copies;

  // One listing gives every manifest's name, size and write time; each manifest is then
  // read once, and its copy for the framework is written only when the copy there is not
  // already this file.
  WIN32_FIND_DATAW found {};
  HANDLE           find = FindFirstFileExW ((folder + L"\\*").c_str (), FindExInfoBasic, &found, FindExSearchNameMatch,
                                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // With an empty folder the pattern would be "\*", the root of the current drive, so that search
  // is closed again without using its results.
  if (folder.empty () || find == INVALID_HANDLE_VALUE)
  {
    if (find != INVALID_HANDLE_VALUE)
      FindClose (find);
    return false;
  }
  do
  {
    // A file whose extension is ".item" (a bare ".item" has none).
    const size_t nameLength = wcslen (found.cFileName);
    // "a.item" has 6 characters and is compared from the second on. The comparison respects case,
    // so "A.ITEM" is passed over.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || nameLength <= 5 ||
        wcscmp (found.cFileName + nameLength - 5, L".item") != 0)
      continue;
    const std::wstring path = folder + L"\\" + found.cFileName;
    // The try block covers a single file: a manifest with a missing or mistyped value is logged
    // and the loop goes on with the next.
    try
    {
      LOG_DEBUG << L"Parsing " << path;
      std::string text;
      if (! _ReadWholeFile (path, text))
        continue;
      const json doc = json::parse (text, nullptr, false);
      if (doc.is_discarded ())
        continue;

      // An empty executable is skipped quietly, whereas a missing one, or a document that is not
      // an object, makes at() throw and is logged as an error.
      if (doc.at ("LaunchExecutable").get<std::string> ().empty ())
        continue;
      if (! doc.is_object () || ! doc.contains ("AppCategories"))
        continue;
      // One "games" entry is enough, wherever it stands in the list. The loop still visits the
      // rest, so an entry that is not a string rejects the manifest even after a match.
      bool game = false;
      for (const json& category : doc.at ("AppCategories"))
        if (category.get<std::string> () == "games")
          game = true;
      if (! game)
        continue;
      const std::wstring guid     = OV_UTF8ToWide (doc.at ("InstallationGuid").get<std::string> ());
      const std::wstring location = OV_UTF8ToWide (doc.at ("ManifestLocation").get<std::string> ());
      // The manifest file named after the installation's GUID has to exist, so an entry left
      // behind without it is not listed.
      if (! _Exists (OV_FormatStringW (L"%ws\\%ws.manifest", location.c_str (), guid.c_str ())))
        continue;

      // No cover address is set from this layout, so PrepareCoverSource uses the store search for
      // these games.
      game_s g;
      g.catalog_namespace = doc.at ("CatalogNamespace").get<std::string> ();
      g.catalog_item_id   = doc.at ("CatalogItemId").get<std::string> ();
      g.app_name          = doc.at ("AppName").get<std::string> ();
      g.install_dir       = OV_UTF8ToWide (doc.at ("InstallLocation").get<std::string> ());
      g.display_name      = doc.at ("DisplayName").get<std::string> ();
      g.launch_executable = doc.at ("LaunchExecutable").get<std::string> ();
      list.push_back (_Record (g));
      ++count;

      // The framework reads the manifest from its own folder of the game.  CopyFileW keeps
      // the source's write time, so a copy of the same size and write time is this file.
      if (NARO_Store_IsSafeFolderName (g.app_name))
        copies.Copy (path, OV_UTF8ToWide (g.app_name), found);
    }
    catch (const std::exception& e)
    {
      LOG_ERROR << L"Failed to parse manifest: " << path << L": " << OV_UTF8ToWide (e.what ());
    }
  } while (FindNextFileW (find, &found));
  FindClose (find);
  return count != 0;
}
