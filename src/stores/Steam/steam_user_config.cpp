// The Steam user's configuration files: localconfig.vdf (launch options, app tickets,
// overlay switches) and sharedconfig.vdf (hidden, favourite).  See steam_library.h.
#include "stores/Steam/steam_library.h"

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/ov_text.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace
{
  // Gives null for an empty entry, another store's record or a record of another type, so callers
  // can walk a mixed list and just skip nulls.
  app_record_steam_s* _AsSteam (const app_list_entry_t& entry)
  {
    if (! entry.second || entry.second->store != NARO_Store_Steam)
      return nullptr;
    return dynamic_cast<app_record_steam_s*> (entry.second.get ());
  }

  // Software -> Valve -> Steam -> Apps, each level ignoring case.
  std::shared_ptr<steam_kv_object_s> _UserApps (const steam_kv_object_s* root)
  {
    std::shared_ptr<steam_kv_object_s> node;
    const steam_kv_object_s*           at = root;
    for (const char* level : { "Software", "Valve", "Steam", "Apps" })
    {
      node = NARO_Steam_FindChild (level, at);
      if (node == nullptr)
        return nullptr;
      // The raw pointer stays valid during the next search, because node still owns that level
      // until the search result replaces it.
      at = node.get ();
    }
    return node;
  }

  uint64_t _FileTime64 (const FILETIME& t)
  {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<uint64_t> (t.dwHighDateTime) << 32) | t.dwLowDateTime;
  }
}

// Returns the first child whose name matches, or null, also for a null object. Only A to Z are
// folded, whatever the locale, so "Apps" finds "apps" while bytes outside ASCII must match
// exactly.
std::shared_ptr<steam_kv_object_s> NARO_Steam_FindChild (std::string_view name, const steam_kv_object_s* object)
{
  if (object == nullptr)
    return nullptr;
  auto lower = [] (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; };
  for (const auto& child : object->children)
  {
    // Equal lengths are what make indexing both names in the loop below valid, and they rule out
    // prefix matches.
    if (child->name.size () != name.size ())
      continue;
    bool same = true;
    for (size_t i = 0; i < name.size () && same; ++i)
      same = lower (child->name [i]) == lower (name [i]);
    if (same)
      return child;
  }
  return nullptr;
}

// An empty result means the path would exceed NARO_STEAM_PATH_MAX. Callers need no separate check,
// because _ReadConfigFile reports an empty path as not opened.
std::wstring NARO_SteamLibrary::LocalConfigPath (uint32_t user)
{
  std::wstring path = std::wstring (SteamFolder ()) + L"\\userdata\\" + std::to_wstring (user) + L"\\config\\localconfig.vdf";
  return path.size () <= NARO_STEAM_PATH_MAX ? path : std::wstring ();
}

std::wstring NARO_SteamLibrary::SharedConfigPath (uint32_t user)
{
  std::wstring path = std::wstring (SteamFolder ()) + L"\\userdata\\" + std::to_wstring (user) + L"\\7\\remote\\sharedconfig.vdf";
  return path.size () <= NARO_STEAM_PATH_MAX ? path : std::wstring ();
}

// The opened flag tells a file that couldn't be read from one that is merely empty, as both return
// empty text.
std::string NARO_SteamLibrary::_ReadConfigFile (const std::wstring& path, bool& opened)
{
  std::string text;
  opened = ! path.empty () && NARO_Library_ReadFileBytes (path, text, NARO_ReadCap_Text);
  return text;
}

// ---- Local configuration ----------------------------------------------------------------------

bool NARO_SteamLibrary::LoadLocalConfigCache (steam_local_config_s& cache, const std::wstring& path, uint64_t write,
                                              uint64_t size)
{
  const nlohmann::json root = NARO_Library_ReadCache (NARO_STEAM_LOCAL_CONFIG_CACHE);
  if (! root.is_object ())
    return false;
  try
  {
    // The saved values count only for the very same file state: path, write time and size must all
    // agree. Another user has another path, so one user's values are never taken for another's. A
    // member of the wrong type makes value() throw, which the handler below turns into a miss.
    if (root.value ("path", std::string ()) != OV_WideToUTF8 (path) || root.value ("write", uint64_t { 0 }) != write ||
        root.value ("size", uint64_t { 0 }) != size)
      return false;
    const auto parsed  = root.find ("parsed");
    const auto options = root.find ("launch_options");
    const auto tickets = root.find ("apptickets");
    if (parsed == root.end () || ! parsed->is_boolean () || options == root.end () || ! options->is_object () ||
        tickets == root.end () || ! tickets->is_array ())
      return false;

    // Filled on the side and moved over at the end, so a throw halfway leaves the caller's cache
    // as it was.
    steam_local_config_s loaded;
    loaded.path   = path;
    loaded.write  = write;
    loaded.size   = size;
    loaded.parsed = parsed->get<bool> ();
    for (const auto& [app, value] : options->items ())
      if (value.is_string ())
        loaded.launch_options.emplace (app, value.get<std::string> ());
    for (const auto& ticket : *tickets)
      if (ticket.is_string ())
        loaded.apptickets.push_back (ticket.get<std::string> ());
    cache = std::move (loaded);
    return true;
  }
  catch (const std::exception&)
  {
    return false;  // a member of another type
  }
}

void NARO_SteamLibrary::SaveLocalConfigCache (const steam_local_config_s& cache)
{
  // Starts as an explicit object so that an empty map is saved as {} and not as null, which
  // LoadLocalConfigCache would reject.
  nlohmann::json options = nlohmann::json::object ();
  for (const auto& [app, value] : cache.launch_options)
    options [app] = value;
  NARO_Library_WriteCache (NARO_STEAM_LOCAL_CONFIG_CACHE,
                           nlohmann::json { { "path", OV_WideToUTF8 (cache.path) },
                                            { "write", cache.write },
                                            { "size", cache.size },
                                            { "parsed", cache.parsed },
                                            { "launch_options", std::move (options) },
                                            { "apptickets", cache.apptickets } });
}

// Fills each Steam record's launch options and the ticket set from the cheapest source that
// matches the file on disk: the values in memory, then the saved cache, then a full parse. The
// result tells whether the file yielded a tree with children, not whether any app has launch
// options.
bool NARO_SteamLibrary::PreloadUserLocalConfig (uint32_t user, app_list_t& apps, std::set<std::string>& tickets)
{
  if (apps.empty ())
    return false;
  // Cleared before the user and the file are checked, so a failure past this point leaves nothing
  // of the previous user behind. An empty app list returns earlier and leaves the tickets
  // untouched.
  tickets.clear ();
  for (const app_list_entry_t& entry : apps)
    if (app_record_steam_s* r = _AsSteam (entry))
      r->launch_options.clear ();
  if (user == 0)
    return false;

  const std::wstring        path = LocalConfigPath (user);
  WIN32_FILE_ATTRIBUTE_DATA info = { };
  if (path.empty () || ! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &info))
    return false;
  // Time and size are taken before the file is read. If the file is written in between, the cache
  // carries the older stamp, so the next call sees a difference and parses again.
  const uint64_t write = _FileTime64 (info.ftLastWriteTime);
  const uint64_t size  = (static_cast<uint64_t> (info.nFileSizeHigh) << 32) | info.nFileSizeLow;

  // Held to the end of the function, because cache refers to the shared member and is still read
  // when the records are filled.
  std::lock_guard<std::mutex> guard (m_localConfigMutex);
  steam_local_config_s&       cache = m_localConfig;
  if (cache.path == path && cache.write == write && cache.size == size)
    LOG_INFO << "Preloading Steam user local config (unchanged; using the values read before)...";
  else if (LoadLocalConfigCache (cache, path, write, size))
    LOG_INFO << "Preloading Steam user local config (unchanged since it was last read; using the saved values)...";
  else
  {
    LOG_INFO << "Preloading Steam user local config...";
    // Start from an empty cache, since the values of the previous file would otherwise mix with
    // the new ones.
    cache       = steam_local_config_s ();
    cache.path  = path;
    cache.write = write;
    cache.size  = size;

    bool              opened = false;
    const std::string text   = _ReadConfigFile (path, opened);
    if (opened)
    {
      ++localConfigParses;
      if (const auto root = NARO_Steam_ParseKeyValuesTree (text))
      {
        if (const auto userApps = _UserApps (root.get ()))
          for (const auto& app : userApps->children)
            if (! app->attributes.empty ())
              if (const std::string* options = app->attribute ("LaunchOptions"))
                cache.launch_options.emplace (app->name, *options);  // the first one stays
        // Only the attribute names are kept as tickets; their values are dropped.
        if (const auto appTickets = NARO_Steam_FindChild ("apptickets", root.get ()))
          for (const auto& [name, value] : appTickets->attributes)
            if (! name.empty ())
              cache.apptickets.push_back (name);
        cache.parsed = ! root->children.empty ();
      }
    }
    SaveLocalConfigCache (cache);
  }

  // The keys are the names from the file, compared as text with the decimal id: record 620 matches
  // "620" but not "0620". Records without a match keep the empty string set above.
  for (const app_list_entry_t& entry : apps)
    if (app_record_steam_s* r = _AsSteam (entry))
      if (const auto it = cache.launch_options.find (std::to_string (r->id)); it != cache.launch_options.end ())
        r->launch_options = it->second;
  tickets.insert (cache.apptickets.begin (), cache.apptickets.end ());
  return cache.parsed;
}

// ---- Roaming configuration ---------------------------------------------------------------------

bool NARO_SteamLibrary::PreloadUserSharedConfig (uint32_t user, app_list_t& apps)
{
  if (apps.empty ())
    return false;
  for (const app_list_entry_t& entry : apps)
    if (app_record_steam_s* r = _AsSteam (entry))
    {
      r->hidden   = 0;
      r->favorite = 0;
      r->tags.clear ();
    }
  if (user == 0)
    return false;

  LOG_INFO << "Preloading Steam user roaming config...";
  bool              opened = false;
  const std::string text   = _ReadConfigFile (SharedConfigPath (user), opened);
  if (! opened)
    return false;

  const auto root     = NARO_Steam_ParseKeyValuesTree (text);
  const auto userApps = root != nullptr ? _UserApps (root.get ()) : nullptr;
  // A file that was read but lists no apps is still a success: nothing is hidden or favourite.
  // False is left for an empty app list, user 0 or a file that couldn't be read.
  if (userApps == nullptr || userApps->children.empty ())
    return true;

  // Indexed once so that each record needs one lookup instead of a walk over all children. The raw
  // pointers are valid as long as userApps is held, which is to the end of the function.
  std::unordered_map<std::string, const steam_kv_object_s*> byId;
  for (const auto& app : userApps->children)
    byId.emplace (app->name, app.get ());  // the first one stays

  for (const app_list_entry_t& entry : apps)
  {
    app_record_steam_s* r = _AsSteam (entry);
    if (r == nullptr)
      continue;
    const auto it = byId.find (std::to_string (r->id));
    if (it == byId.end ())
      continue;
    if (const std::string* hidden = it->second->attribute ("hidden"); hidden != nullptr && *hidden == "1")
      r->hidden = 1;
    // The attribute name is ignored and only the value counts. It must be exactly "favorite", in
    // lower case.
    if (const auto tags = it->second->child ("tags"))
      for (const auto& [index, tag] : tags->attributes)
        if (tag == "favorite")
          r->favorite = 1;
  }
  return true;
}

// ---- Direct reads ----------------------------------------------------------------------------------

bool NARO_SteamLibrary::IsOverlayEnabled (uint32_t app_id, uint32_t user)
{
  bool              opened = false;
  const std::string text   = _ReadConfigFile (LocalConfigPath (user), opened);
  if (! opened)
    return true;
  const auto root = NARO_Steam_ParseKeyValuesTree (text);
  if (root == nullptr)
    return true;

  // The general switch is tested first, so when it is "0" the app's own setting is not looked at.
  if (const auto system = NARO_Steam_FindChild ("system", root.get ()))
    if (const std::string* v = system->attribute ("EnableGameOverlay"); v != nullptr && *v == "0")
      return false;
  // This "apps" section sits directly under the root and is not the Software, Valve, Steam, Apps
  // node that holds the launch options.
  if (const auto appsNode = NARO_Steam_FindChild ("apps", root.get ()))
    if (const auto app = appsNode->child (std::to_string (app_id)))
      if (const std::string* v = app->attribute ("OverlayAppEnable"); v != nullptr && *v == "0")
        return false;
  return true;
}

// Reads the file afresh, neither using nor updating m_localConfig. The app is chosen by app_id,
// not by the record's own id. An empty result can mean no file, no entry or an option that is set
// but empty.
std::string NARO_SteamLibrary::GetUserLaunchOptions (uint32_t app_id, uint32_t user, app_record_steam_s& record)
{
  // Cleared first, so on every path the record ends up with the same text that is returned.
  record.launch_options.clear ();
  bool              opened = false;
  const std::string text   = _ReadConfigFile (LocalConfigPath (user), opened);
  if (! opened)
    return std::string ();
  const auto root     = NARO_Steam_ParseKeyValuesTree (text);
  const auto userApps = root != nullptr ? _UserApps (root.get ()) : nullptr;
  if (userApps == nullptr)
    return std::string ();
  if (const auto app = userApps->child (std::to_string (app_id)); app != nullptr && ! app->attributes.empty ())
    if (const std::string* options = app->attribute ("LaunchOptions"))
    {
      record.launch_options = *options;
      return *options;
    }
  return std::string ();
}

// ---- Free functions: the process library ---------------------------------------------------

bool NARO_Steam_PreloadUserLocalConfig (uint32_t user, app_list_t& apps, std::set<std::string>& tickets)
{
  // Callers through this function share one m_localConfig, so a repeated call for an unchanged
  // file skips the parse.
  return NARO_SteamLibrary::GetInstance ().PreloadUserLocalConfig (user, apps, tickets);
}

bool NARO_Steam_PreloadUserSharedConfig (uint32_t user, app_list_t& apps)
{
  return NARO_SteamLibrary::GetInstance ().PreloadUserSharedConfig (user, apps);
}

bool NARO_Steam_IsOverlayEnabled (uint32_t app_id, uint32_t user)
{
  return NARO_SteamLibrary::GetInstance ().IsOverlayEnabled (app_id, user);
}

std::string NARO_Steam_GetUserLaunchOptions (uint32_t app_id, uint32_t user, app_record_steam_s& record)
{
  return NARO_SteamLibrary::GetInstance ().GetUserLaunchOptions (app_id, user, record);
}
