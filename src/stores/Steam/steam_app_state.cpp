// What the Steam client publishes about one app in the user's registry, the
// PCGamingWiki cover of a Steam game, and the client's own artwork cache.  See
// steam_library.h.
#include "stores/Steam/steam_library.h"

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_cover_proxy.h"
#include "utility/games/naro_collection_running.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_worker.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/ov_text.h"

#include <nlohmann/json.hpp>

namespace
{
  // Reads one app's state from the user's registry into its record, fetches PCGamingWiki covers
  // through the cover proxy, and builds the paths of the asset folder and the client's artwork
  // cache. The cover download creates its folder first and goes to the proxy only when the layout
  // wants large covers and no file is there yet. The cover layout and the app info flag are single
  // process-wide objects, handed out by reference and read elsewhere through atomic loads.
  bool _ReadDword (HKEY key, const wchar_t* name, int32_t& out)
  {
    DWORD type = 0, value = 0, size = sizeof (value);
    // On a missing value or another type, out is left untouched, so callers get their previous
    // value and must set a default themselves if they need one.
    if (RegQueryValueExW (key, name, nullptr, &type, reinterpret_cast<BYTE*> (&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof (value))
      return false;
    out = static_cast<int32_t> (value);
    return true;
  }
}

void NARO_Steam_CreateFolderTree (const std::wstring& folder)
{
  if (GetFileAttributesW (folder.c_str ()) != INVALID_FILE_ATTRIBUTES)
    return;
  size_t start = 0;
  if (folder.rfind (L"\\\\", 0) == 0)
  {
    // \\server\share\ : skip both components.
    start = folder.find (L'\\', 2);
    // For \\srv\share\a the first search stops at the backslash after srv and this one at the
    // backslash after share, so the first folder created is \\srv\share\a.
    start = start == std::wstring::npos ? folder.size () : folder.find (L'\\', start + 1);
  }
  else if (folder.size () >= 2 && folder [1] == L':')
    start = 2;
  for (size_t pos = start; pos != std::wstring::npos && pos < folder.size ();)
  {
    pos = folder.find (L'\\', pos + 1);
    const std::wstring part = folder.substr (0, pos);
    // C:\a\b is created as C:\a, then C:\a\b. Results are ignored because parents often exist
    // already, so a caller learns of a real failure only when it uses the folder.
    if (! part.empty () && part.back () != L':')
      CreateDirectoryW (part.c_str (), nullptr);
  }
}

naro_steam_cover_layout_s& NARO_Steam_CoverLayout (void)
{
  static naro_steam_cover_layout_s layout;
  return layout;
}

std::atomic<bool>& NARO_Steam_AppInfoDone (void)
{
  static std::atomic<bool> done { false };
  return done;
}

bool NARO_Steam_ReadAppRegistryState (app_record_s* record)
{
  if (record == nullptr)
    return false;

  HKEY               key     = nullptr;
  const std::wstring subKey  = L"SOFTWARE\\Valve\\Steam\\Apps\\" + std::to_wstring (record->id);
  if (RegOpenKeyExW (HKEY_CURRENT_USER, subKey.c_str (), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return true;

  // The library's own threads work on lists of their own; everyone else takes the list
  // lock (a recursive one, so a holder may call this too).
  std::unique_lock<std::recursive_mutex> listLock (NARO_GamingCollection::GetInstance ().mutex, std::defer_lock);
  if (! NARO_Library_IsWorkerThread ())
    listLock.lock ();

  app_record_s::status_s& st = record->status;
  const int32_t wasRunning = st.running, wasStoreRunning = st.store_running;
  _ReadDword (key, L"Installed", st.installed);
  if (st.installed != 0)
  {
    // Cleared first because _ReadDword keeps the old value when Running is absent; otherwise a
    // game that has ended could stay marked as running.
    st.store_running = 0;
    _ReadDword (key, L"Running", st.store_running);
    // Either source is enough. Running = 1 sets running to 1 and updating to 0 without reading
    // Updating; a process seen only by the launcher also gives running = 1, but Updating is still
    // read.
    if (st.store_running != 0 || st.process_running != 0)
    {
      st.running = 1;
      if (st.store_running != 0)
        st.updating = 0;
      else
        _ReadDword (key, L"Updating", st.updating);
    }
    else
    {
      st.running = 0;
      _ReadDword (key, L"Updating", st.updating);
    }
  }

  if (st.running != wasRunning || st.store_running != wasStoreRunning)
    NARO_RunningScan_RunningStateChanged ();

  if (record->title_raw.empty ())
  {
    wchar_t name [NARO_STEAM_PATH_BUFFER] = { };
    DWORD   type = 0, size = static_cast<DWORD> ((NARO_STEAM_PATH_MAX + 1) * sizeof (wchar_t));
    if (RegQueryValueExW (key, L"Name", nullptr, &type, reinterpret_cast<BYTE*> (name), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
    {
      // Registry strings need not end in a null, so the last slot is forced to one. A longer name
      // fails the query and the title stays empty.
      name [NARO_STEAM_PATH_MAX] = L'\0';
      record->title_raw = OV_WideToUTF8 (name);
    }
  }

  RegCloseKey (key);
  return true;
}

std::wstring NARO_Steam_GetAssetFolder (uint32_t app_id)
{
  return OV_FormatStringW (L"%ws\\Assets\\Steam\\%i\\", NARO_PathCache::GetInstance ().dataFolder, static_cast<int> (app_id));
}

int NARO_PCGW_DownloadCover (uint32_t app_id)
{
  return NARO_PCGW_DownloadStoreCover (NARO_Steam_GetAssetFolder (app_id), "steam", app_id);
}

int NARO_PCGW_DownloadStoreCover (const std::wstring& folder, const char* store, uint32_t app_id)
{
  // The folder must end in a backslash, because its last character is cut off here.
  NARO_Steam_CreateFolderTree (folder.substr (0, folder.size () - 1));

  const naro_steam_cover_layout_s& layout = NARO_Steam_CoverLayout ();
  if (layout.smallCovers.load () && ! layout.tallAndScaled.load ())
    return 0;

  const std::wstring target = folder + L"cover-pcgw.png";
  if (GetFileAttributesW (target.c_str ()) != INVALID_FILE_ATTRIBUTES)
    return 0;
  // PrepareCoverSource stores a cover miss on 1 but not on the 0 returned above, which only means
  // that nothing had to be fetched.
  if (app_id == 0)
    return 1;

  naro_cover_proxy_s& proxy = NARO_CoverProxy_PCGW ();
  const std::string   key   = std::string (store) + "/" + std::to_string (app_id);
  nlohmann::json      answer;
  if (const int status = NARO_CoverProxy_Lookup (proxy, key, answer); status != 0)
    return status;

  // Missing members and wrong types all become an empty string, so an odd answer ends in the
  // address check below instead of an exception.
  auto text = [] (const nlohmann::json& j, const char* object, const char* member)
  {
    const auto o = j.find (object);
    if (o == j.end () || ! o->is_object ())
      return std::string ();
    const auto m = o->find (member);
    return m != o->end () && m->is_string () ? m->get<std::string> () : std::string ();
  };
  const std::string name    = text (answer, "game", "name");
  const std::string address = text (answer, "cover", "url");

  if (address.size () < 8 || address.rfind ("https://", 0) != 0)
  {
    LOG_WARNING << "Invalid PCGW cover URL for " << key;
    return NARO_CoverProxy_RememberLookup (proxy, key);
  }

  LOG_DEBUG << "Downloading the PCGW cover " << address;
  const int status = NARO_CoverProxy_DownloadImage (proxy, key, address, target);
  if (status == 0)
    LOG_INFO << "Downloaded the PCGW cover of " << name << " to " << OV_WideToUTF8 (target);
  return status;
}

std::wstring NARO_Steam_GetLibraryCachePathIn (const std::wstring& steamFolder, uint32_t app_id, const std::string& file)
{
  // An empty file name yields just the folder with a slash, which is why PrepareCoverSource checks
  // library_capsule before it trusts this path.
  return OV_FormatStringW (L"%ws/appcache/librarycache/%u/%hs", steamFolder.c_str (), app_id, file.c_str ());
}

std::wstring NARO_Steam_GetLibraryCachePath (uint32_t app_id, const std::string& file)
{
  return NARO_Steam_GetLibraryCachePathIn (NARO_PathCache::GetInstance ().steamInstall, app_id, file);
}
