// The Steam library folders, the app manifests and their cache (see steam_library.h).
#include "stores/Steam/steam_library.h"

#include "stores/Steam/steam_excluded_apps.h"
// The library folders' timer ids are the shell's.
#include "utility/ov_utility/naro_messages.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_library_files.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_build_config.h"
#include "utility/ov_utility/naro_thread_storage.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include <cwchar>
#include <cwctype>
#include <unordered_set>

namespace
{
  // Cache keys: the path lower-cased character by character.
  std::wstring _LowerKey (std::wstring_view path)
  {
    // Lower-casing keeps the length, so a folder's key is a prefix of the keys of the files in it;
    // ScanManifestFolder relies on this.
    std::wstring key (path);
    for (wchar_t& c : key)
      c = static_cast<wchar_t> (towlower (c));
    return key;
  }

  void _CopyCut (wchar_t (&out) [NARO_STEAM_PATH_BUFFER], std::wstring_view in)
  {
    // At most 260 characters are copied, so the terminator lands at index 260 at the latest,
    // inside the 262 of the buffer.
    const size_t n = std::min (in.size (), NARO_STEAM_PATH_MAX);
    wmemcpy (out, in.data (), n);
    out [n] = L'\0';
  }

  // What this thread read last: the app id and the text of its manifest.
  struct memo_s
  {
    // 0 matches no library, since _NextSerial starts at 1; a fresh memo is therefore never taken
    // for a hit.
    uint64_t    owner  = 0;      // the library's serial number
    uint32_t    app_id = 0;
    std::string text;
  };
  memo_s& _Memo (void)
  {
    // One memo per thread, so it is read and written without a lock.
    static NARO_ThreadStorage<memo_s> storage;
    return storage.get ();
  }

  uint64_t _NextSerial (void)
  {
    static std::atomic<uint64_t> serial { 0 };
    return ++serial;
  }

  const OV_Steam_KeyValues::section_path_t kAppState           = { "AppState" };
  const OV_Steam_KeyValues::section_path_t kAppStateUserConfig = { "AppState", "UserConfig" };
}

bool NARO_Steam_IsCacheableText (std::string_view text)
{
  const size_t n = text.size ();
  for (size_t i = 0; i < n;)
  {
    // The lead byte tells how many continuation bytes must follow. For C3 A9, C3 gives follow = 1,
    // A9 passes the 10xxxxxx test and i moves on by 2. A stray continuation byte matches no case
    // and fails.
    const unsigned char c = static_cast<unsigned char> (text [i]);
    size_t follow = 0;
    if (c < 0x80)               follow = 0;
    else if ((c & 0xE0) == 0xC0) follow = 1;
    else if ((c & 0xF0) == 0xE0) follow = 2;
    else if ((c & 0xF8) == 0xF0) follow = 3;
    else
      return false;
    // The bounds test comes first, so a sequence cut off at the end of the text fails without
    // reading past it.
    for (size_t k = 1; k <= follow; ++k)
      if (i + k >= n || (static_cast<unsigned char> (text [i + k]) & 0xC0) != 0x80)
        return false;
    i += follow + 1;
  }
  return true;
}

// ---- Library list -------------------------------------------------------------------------

std::vector<std::wstring> NARO_Steam_ParseLibraryFolders (std::string_view text)
{
  std::vector<std::wstring> out;
  for (int i = 1; i <= NARO_STEAM_NUMBERED_LIBRARIES; ++i)
  {
    const std::string number = std::to_string (i);
    // Two layouts are accepted: the number as a key whose value is the path, or the number as a
    // section with a "path" key. The flat one is tried first.
    std::string value = OV_Steam_KeyValues::getValue (text, { "LibraryFolders" }, number);
    if (value.empty ())
      value = OV_Steam_KeyValues::getValue (text, { "LibraryFolders", number }, "path");
    // The first number without a path ends the list, so with 1, 2 and 4 present only 1 and 2 are
    // returned.
    if (value.empty ())
      break;
    std::wstring path = NARO_Util_NormalizePath (OV_UTF8ToWide (value));
    if (path.size () > NARO_STEAM_PATH_MAX)
      path.resize (NARO_STEAM_PATH_MAX);
    out.push_back (std::move (path));
  }
  return out;
}

std::vector<std::wstring> NARO_Steam_ReadLibraryList (const std::wstring& steamFolder)
{
  LOG_VERBOSE << L"Steam Install Folder : " << steamFolder;

  std::wstring vdf = steamFolder + L"\\config\\libraryfolders.vdf";
  // The config folder's file is preferred; the one in steamapps is used only when the first does
  // not exist.
  if (GetFileAttributesW (vdf.c_str ()) == INVALID_FILE_ATTRIBUTES)
    vdf = steamFolder + L"\\steamapps\\libraryfolders.vdf";
  LOG_VERBOSE << L"Steam Library VDF    : " << vdf;

  std::vector<std::wstring> list;
  std::string               text;
  if (NARO_Library_ReadFileBytes (vdf, text, NARO_ReadCap_Text))
  {
    text.resize (strnlen (text.data (), text.size ()));  // the text ends at its first NUL
    list = NARO_Steam_ParseLibraryFolders (text);
  }

  std::wstring own = steamFolder;
  if (own.size () > NARO_STEAM_PATH_MAX)
    own.resize (NARO_STEAM_PATH_MAX);
  // Added even when the file could not be read, so the list always has at least this entry, and it
  // is always the last one.
  list.push_back (std::move (own));

  for (size_t i = 0; i < list.size (); ++i)
    LOG_VERBOSE << L"Steam Library [" << i << L"]    : " << list [i];
  return list;
}

// ---- NARO_SteamLibrary ----------------------------------------------------------------------

NARO_SteamLibrary& NARO_SteamLibrary::GetInstance (void)
{
  // Built on the first call; the private tag type selects the constructor that takes its folder
  // from the registry.
  static NARO_SteamLibrary instance { _from_registry_s { } };
  return instance;
}

// m_steamFolder stays empty here, because SteamFolder asks NARO_Steam_GetInstallPath on each call
// instead.
NARO_SteamLibrary::NARO_SteamLibrary (_from_registry_s) : m_fromRegistry (true), m_serial (_NextSerial ())
{
  InitializeCriticalSection (&m_libraryLock);
}

NARO_SteamLibrary::NARO_SteamLibrary (std::wstring steamFolder) : m_fromRegistry (false), m_serial (_NextSerial ())
{
  _CopyCut (m_steamFolder, steamFolder);
  InitializeCriticalSection (&m_libraryLock);
}

// No thread may still hold or wait for the library lock at this point.
NARO_SteamLibrary::~NARO_SteamLibrary (void)
{
  DeleteCriticalSection (&m_libraryLock);
}

const wchar_t* NARO_SteamLibrary::SteamFolder (void)
{
  return m_fromRegistry ? NARO_Steam_GetInstallPath () : m_steamFolder;
}

int NARO_SteamLibrary::GetLibraries (const wchar_t** first)
{
  // Held while the file is read, so threads that arrive together build the list once. After that
  // m_list is not written again, which is why callers may use the pointer without this lock.
  std::lock_guard<std::mutex> guard (m_listLock);
  if (! m_listBuilt)
  {
    const std::wstring steam = SteamFolder ();
    // No Steam folder known: nothing to list yet (asked again next time).
    if (! steam.empty ())
    {
      const std::vector<std::wstring> list = NARO_Steam_ReadLibraryList (steam);
      // Fourteen numbered libraries and the Steam folder make 15, exactly the size of m_list.
      m_listCount = static_cast<int> (std::min (list.size (), std::size (m_list)));
      for (int i = 0; i < m_listCount; ++i)
        _CopyCut (m_list [i], list [static_cast<size_t> (i)]);
      m_listBuilt = true;
    }
  }
  if (first != nullptr)
    *first = m_list [0];
  return m_listCount;
}

int NARO_SteamLibrary::ScanManifestFolder (OV_VirtualFS::Directory& root, const wchar_t* steamapps)
{
  // ListAppManifests calls this with the library lock held, and the manifest mutex is taken inside
  // it further down. Code that holds the manifest mutex must therefore not wait for the library
  // lock.
  ++enumerations;
  const std::wstring folder = steamapps;
  // The trailing backslash keeps the prefix from also matching a neighbour such as steamapps2 when
  // old entries are erased below.
  const std::wstring prefix = _LowerKey (folder) + L"\\";

  // Collected in a local table first, so the manifest mutex is not held during the disk
  // enumeration.
  std::unordered_map<std::wstring, manifest_file_s> found;
  OV_VirtualFS::Directory* directory = nullptr;
  int                      count     = 0;

  WIN32_FIND_DATAW fd = { };
  HANDLE find = FindFirstFileExW ((folder + L"\\appmanifest_*.acf").c_str (), FindExInfoBasic, &fd,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find != INVALID_HANDLE_VALUE)
  {
    do
    {
      // In a do-while loop, continue goes to the FindNextFileW condition, so skipping a folder
      // still advances the search.
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        continue;
      // The folder node is created with the first manifest, so a library without any leaves the
      // tree empty.
      if (directory == nullptr)
        directory = root.addDirectory (folder);
      directory->addFile (fd.cFileName);
      ++count;
      manifest_file_s file;
      // Windows reports size and time as two 32-bit halves; a high half of 1 and a low half of 0
      // make 4294967296 bytes.
      file.size       = (static_cast<uint64_t> (fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      file.write_time = (static_cast<uint64_t> (fd.ftLastWriteTime.dwHighDateTime) << 32) |
                        fd.ftLastWriteTime.dwLowDateTime;
      found [prefix + _LowerKey (fd.cFileName)] = file;
    }
    while (FindNextFileW (find, &fd));
    FindClose (find);
  }

  // Also when nothing matched: the table forgets the manifests that were deleted.
  std::lock_guard<std::mutex> guard (m_manifestMutex);
  // This library's old entries go and the new ones come in under one lock, so other threads never
  // see the table half updated. Entries of other libraries stay.
  for (auto it = m_files.begin (); it != m_files.end ();)
  {
    if (it->first.compare (0, prefix.size (), prefix) == 0)
      it = m_files.erase (it);
    else
      ++it;
  }
  for (auto& entry : found)
    m_files.insert_or_assign (entry.first, entry.second);
  return count;
}

void NARO_SteamLibrary::ListAppManifests (std::vector<steam_manifest_entry_s>& out)
{
  out.clear ();
  const wchar_t* first = nullptr;
  const int      count = GetLibraries (&first);
  if (count == 0)
    return;

  const uint32_t frame          = NARO_UIFrameNumber.load ();
  bool           frameworkFound = false;

  EnterCriticalSection (&m_libraryLock);
  for (int i = 0; i < count; ++i)
  {
    // At most 15 libraries are listed, so the index stays within the 16 states.
    steam_library_s& lib = libraries [i];
    if (lib.frame_stamp == 0)
    {
      // The list is one block of fixed-size entries, so library 2 starts 524 characters after the
      // first.
      swprintf_s (lib.steamapps_path, NARO_STEAM_PATH_MAX + 1, L"%s\\steamapps", first + i * NARO_STEAM_PATH_BUFFER);
      lib.timer_id = NARO_TIMER_STEAM_LIBRARY + static_cast<uint64_t> (i);
    }
    // At most once per UI frame; before the first frame (number 0) every call scans.
    if (lib.frame_stamp != frame || frame == 0)
    {
      lib.frame_stamp = frame;
      // Without the reset, manifests deleted since the last scan would stay in the tree and be
      // listed again.
      lib.vfs.reset ();
      lib.manifest_count = ScanManifestFolder (*lib.vfs.root, lib.steamapps_path);
    }

    // The tree is read even when no scan was made in this frame, so repeated calls within a frame
    // still return the full list.
    for (const auto& [dirName, dirNode] : lib.vfs.root->children)
    {
      if (dirNode->kind != OV_VirtualFS::vfsNode::KindDirectory)
        continue;
      for (const auto& [fileName, fileNode] : dirNode->children)
      {
        unsigned long id = 0;
        // Takes the id out of the file name, so appmanifest_620.acf gives 620. Names without a
        // number after the underscore are skipped.
        if (fileNode->kind != OV_VirtualFS::vfsNode::KindFile ||
            swscanf (fileName.c_str (), L"appmanifest_%lu.acf", &id) != 1)
          continue;
        out.push_back ({ static_cast<uint32_t> (id), fileNode->getFullPath () });
        if (id == NARO_FrameworkSteamAppId)
          frameworkFound = true;
      }
    }
  }
  initialScanDone.exchange (true);
  LeaveCriticalSection (&m_libraryLock);

  // Done after the library lock is released, so the start of the API thread does not hold up
  // anyone waiting for the lock.
  if (frameworkFound && ! NARO_Steam_IsSteamAPIInitialized ())
    NARO_Steam_StartSteamAPIInit ();
}

void NARO_SteamLibrary::GetInstalledAppIDs (app_list_t& apps)
{
  LOG_INFO << "Detecting Steam games...";

  std::vector<steam_manifest_entry_s> entries;
  ListAppManifests (entries);

  std::unordered_set<uint32_t> taken;
  for (steam_manifest_entry_s& entry : entries)
  {
    // insert reports false for an id already taken. Libraries come in list order, so a game with
    // manifests in two of them gets the path from the earlier one.
    if (NARO_Steam_IsExcludedAppID (entry.app_id) || ! taken.insert (entry.app_id).second)
      continue;
    // A manifest is an installed app.  The client's registry state may still say
    // otherwise (its "Installed" value 0 drops the game); an app the client has no
    // registry key for stays installed.
    auto record              = std::make_shared<app_record_steam_s> (entry.app_id);
    record->manifest_path    = std::move (entry.path);
    record->status.installed = 1;
    apps.emplace_back (std::string (), std::move (record));
  }
}

// ---- Manifest texts and fields ------------------------------------------------------------

std::wstring NARO_SteamLibrary::_FindManifestPath (uint32_t app_id)
{
  // Called before the library lock is taken, so the list lock and the library lock are not held
  // together.
  const wchar_t* first = nullptr;
  const int      count = GetLibraries (&first);
  if (count == 0)
    return std::wstring ();

  const std::wstring name = L"appmanifest_" + std::to_wstring (app_id) + L".acf";
  std::wstring       path;
  // A rescan resets these trees, so they may be walked only under the lock. Nothing is scanned
  // here: before the first listing the trees are empty and so is the result.
  EnterCriticalSection (&m_libraryLock);
  for (int i = 0; i < count && path.empty (); ++i)
  {
    for (const auto& [dirName, dirNode] : libraries [i].vfs.root->children)
    {
      // A lookup by the exact name, unlike the cache keys, which are lower-cased.
      const auto file = dirNode->children.find (name);
      if (file != dirNode->children.end () && file->second->kind == OV_VirtualFS::vfsNode::KindFile)
      {
        path = file->second->getFullPath ();
        if (path.size () > NARO_STEAM_PATH_MAX)
          path.resize (NARO_STEAM_PATH_MAX);
        break;
      }
    }
  }
  LeaveCriticalSection (&m_libraryLock);
  return path;
}

// Tries the cheapest source first: the record's own text, this thread's memo, the manifest cache
// and finally the disk. A text from the last two is stored in the record and the memo for later
// calls.
std::string NARO_SteamLibrary::GetManifestText (app_record_steam_s& record)
{
  if (! record.manifest_text.empty ())
    return record.manifest_text;
  memo_s& memo = _Memo ();
  // The serial is compared as well, because two library objects may hold different manifests for
  // the same app id. A hit leaves the record untouched.
  if (memo.owner == m_serial && memo.app_id == record.id && ! memo.text.empty ())
    return memo.text;

  std::wstring path = record.manifest_path;
  // Records made by GetInstalledAppIDs carry their path already; the others, and those marked by
  // an earlier failure, are looked up in the trees.
  if (path.empty () || path == NARO_STEAM_INVALID_PATH)
    path = _FindManifestPath (record.id);

  if (! path.empty ())
  {
    std::string text;
    bool        fromCache = GetCachedManifest (path, text);
    if (! fromCache)
    {
      if (! NARO_Library_ReadFileBytes (path, text, NARO_ReadCap_Text))
        text.clear ();
      if (! text.empty ())
        ++manifestReads;
    }

    if (! text.empty ())
    {
      memo                  = { m_serial, record.id, text };
      record.manifest_text  = text;
      record.manifest_path  = path;
      // A text that came from the cache is already stored under the same size and time.
      if (! fromCache)
        CacheManifest (path, text);
      return text;
    }
  }

  record.manifest_text = NARO_STEAM_INVALID_DATA;
  // The path test above recognises this marker and searches the trees again instead of trying to
  // open it as a file.
  record.manifest_path = NARO_STEAM_INVALID_PATH;
  return std::string ();
}

void NARO_SteamLibrary::_FillManifestText (app_record_steam_s& record)
{
  // The assignment matters after a memo hit, where GetManifestText returns the text without
  // storing it in the record.
  if (record.manifest_text.empty ())
    record.manifest_text = GetManifestText (record);
}

std::string NARO_SteamLibrary::GetManifestName (app_record_steam_s& record)
{
  _FillManifestText (record);
  return OV_Steam_KeyValues::getValue (record.manifest_text, kAppState, "name");
}

std::string NARO_SteamLibrary::GetManifestBetaKey (app_record_steam_s& record)
{
  _FillManifestText (record);
  return OV_Steam_KeyValues::getValue (record.manifest_text, kAppStateUserConfig, "BetaKey");
}

std::string NARO_SteamLibrary::GetManifestLastOwner (app_record_steam_s& record)
{
  // Works on the returned copy and does not call _FillManifestText. An empty text simply gives an
  // empty owner.
  return OV_Steam_KeyValues::getValue (GetManifestText (record), kAppState, "LastOwner");
}

std::wstring NARO_SteamLibrary::GetInstallFolder (app_record_steam_s& record)
{
  // A folder once found is kept in the record, and later calls do not look at the manifest again.
  if (! record.install_dir.empty ())
    return record.install_dir;
  _FillManifestText (record);
  if (record.manifest_text.empty ())
    return record.install_dir;

  const std::wstring installDir = OV_Steam_KeyValues::getValueW (record.manifest_text, kAppState, "installdir");
  if (! installDir.empty ())
  {
    wchar_t folder [MAX_PATH + 2] = { };
    // At most 260 characters are copied into a buffer of 262, so the terminator fits. For
    // D:\Steam\steamapps\appmanifest_620.acf and an installdir of Portal 2, the steps below give
    // D:\Steam\steamapps\common\Portal 2.
    wcsncpy_s (folder, std::size (folder), record.manifest_path.c_str (), MAX_PATH);
    PathRemoveFileSpecW (folder);
    PathAppendW (folder, L"common\\");
    wchar_t combined [MAX_PATH + 2] = { };
    // When the parts do not fit together into a valid path, install_dir stays empty and the next
    // call tries again.
    if (PathCombineW (combined, folder, installDir.c_str ()) != nullptr)
      record.install_dir = NARO_Util_NormalizePath (combined);
  }
  return record.install_dir;
}

// ---- Manifest cache ----------------------------------------------------------------------------

void NARO_SteamLibrary::_LoadManifestCache (void)
{
  if (m_cacheLoaded)
    return;
  m_cacheLoaded = true;  // also when the file is missing or bad

  const nlohmann::json root = NARO_Library_ReadCache (NARO_STEAM_MANIFEST_CACHE);
  if (! root.is_object ())
    return;
  const auto version   = root.find ("version");
  const auto manifests = root.find ("manifests");
  // A file of another version is ignored as a whole; its texts are then read from the manifests
  // again.
  if (version == root.end () || ! version->is_number_integer () || version->get<int64_t> () != NARO_STEAM_MANIFEST_CACHE_VERSION ||
      manifests == root.end () || ! manifests->is_object ())
    return;

  try
  {
    for (const auto& [key, value] : manifests->items ())
    {
      if (! value.is_object ())
        continue;
      const auto data = value.find ("data");
      if (data == value.end () || ! data->is_string ())
        continue;
      manifest_cache_entry_s entry;
      // A missing member gives 0, but one of the wrong type throws, which ends in the handler
      // below.
      entry.size       = value.value ("size", uint64_t { 0 });
      entry.write_time = value.value ("time", uint64_t { 0 });
      entry.text       = data->get<std::string> ();
      // The keys were lower-cased before they were saved, so they are used as they are.
      if (! entry.text.empty ())
        m_cache.emplace (OV_UTF8ToWide (key), std::move (entry));
    }
  }
  catch (const std::exception& e)
  {
    LOG_WARNING << "Ignoring the damaged Steam manifest cache: " << e.what ();
    // Entries loaded before the error are dropped too, so a damaged file is never used in part.
    m_cache.clear ();
  }
  LOG_VERBOSE << "Steam manifest cache: loaded " << m_cache.size () << " manifests.";
}

bool NARO_SteamLibrary::GetCachedManifest (const std::wstring& path, std::string& text)
{
  const std::wstring key = _LowerKey (path);
  std::lock_guard<std::mutex> guard (m_manifestMutex);
  const auto file = m_files.find (key);
  // A path that no scan has listed has no size and time to compare with, so it counts neither as a
  // hit nor as a miss.
  if (file == m_files.end ())
    return false;
  _LoadManifestCache ();
  const auto cached = m_cache.find (key);
  // Both values must equal those of the last scan. A manifest that kept its size but was written
  // again is a miss and will be read from disk.
  if (cached != m_cache.end () && cached->second.size == file->second.size &&
      cached->second.write_time == file->second.write_time)
  {
    ++m_hits;
    text = cached->second.text;
    return true;
  }
  ++m_misses;
  return false;
}

void NARO_SteamLibrary::CacheManifest (const std::wstring& path, const std::string& text)
{
  const std::wstring key = _LowerKey (path);
  std::lock_guard<std::mutex> guard (m_manifestMutex);
  const auto file = m_files.find (key);
  // Text that is not UTF-8 is left out because the cache is written as JSON, whose strings must be
  // UTF-8. Such a manifest is read from disk instead.
  if (file == m_files.end () || text.empty () || ! NARO_Steam_IsCacheableText (text))
    return;
  _LoadManifestCache ();
  // The size and time are those of the last scan, not of the moment of reading. If the file
  // changed in between, the next scan brings new values and the entry no longer matches.
  m_cache.insert_or_assign (key, manifest_cache_entry_s { file->second.size, file->second.write_time, text });
  m_cacheDirty = true;
}

void NARO_SteamLibrary::SaveManifestCache (void)
{
  std::lock_guard<std::mutex> guard (m_manifestMutex);
  if (m_hits + m_misses != 0)
    LOG_DEBUG << "Steam manifest cache: " << m_hits << " of " << (m_hits + m_misses)
              << " Steam manifests came from the cache.";
  // The counters start again here, so each log line covers only the time since the previous save.
  m_hits = m_misses = 0;

  // With an empty file table the pruning below would remove every entry, and with a cache not
  // loaded yet there is nothing to prune or write.
  if (m_files.empty () || ! m_cacheLoaded)
    return;
  for (auto it = m_cache.begin (); it != m_cache.end ();)
  {
    if (m_files.find (it->first) == m_files.end ())
    {
      // erase returns the next element, which keeps the loop valid. A removal alone is enough to
      // have the file written again.
      it           = m_cache.erase (it);
      m_cacheDirty = true;
    }
    else
      ++it;
  }
  if (! m_cacheDirty)
    return;

  nlohmann::json manifests = nlohmann::json::object ();
  // The counterpart of _LoadManifestCache: the member names and the UTF-8 form of the key must
  // stay the same in both.
  for (const auto& [key, entry] : m_cache)
    manifests [OV_WideToUTF8 (key)] = { { "size", entry.size }, { "time", entry.write_time }, { "data", entry.text } };
  NARO_Library_WriteCache (NARO_STEAM_MANIFEST_CACHE,
                           nlohmann::json { { "version", NARO_STEAM_MANIFEST_CACHE_VERSION }, { "manifests", std::move (manifests) } });
  m_cacheDirty = false;
}

// ---- Free functions: the process library ---------------------------------------------------

int          OV_Steam_GetLibraries           (const wchar_t** first)  { return NARO_SteamLibrary::GetInstance ().GetLibraries (first); }
// These wrappers all use the one registry-based library, so its trees, cache and counters are
// shared by their callers.
void         NARO_Steam_ListAppManifests     (std::vector<steam_manifest_entry_s>& out) { NARO_SteamLibrary::GetInstance ().ListAppManifests (out); }
void         NARO_Steam_GetInstalledAppIDs   (app_list_t& apps)        { NARO_SteamLibrary::GetInstance ().GetInstalledAppIDs (apps); }
std::string  NARO_Steam_GetManifestText      (app_record_steam_s& r)   { return NARO_SteamLibrary::GetInstance ().GetManifestText (r); }
std::string  NARO_Steam_GetManifestName      (app_record_steam_s& r)   { return NARO_SteamLibrary::GetInstance ().GetManifestName (r); }
std::string  NARO_Steam_GetManifestBetaKey   (app_record_steam_s& r)   { return NARO_SteamLibrary::GetInstance ().GetManifestBetaKey (r); }
std::string  NARO_Steam_GetManifestLastOwner (app_record_steam_s& r)   { return NARO_SteamLibrary::GetInstance ().GetManifestLastOwner (r); }
std::wstring NARO_Steam_GetInstallFolder     (app_record_steam_s& r)   { return NARO_SteamLibrary::GetInstance ().GetInstallFolder (r); }
// Useful only after a listing in the same process, since SaveManifestCache returns early while the
// file table is empty.
void         NARO_Steam_SaveManifestCache    (void)                    { NARO_SteamLibrary::GetInstance ().SaveManifestCache (); }
