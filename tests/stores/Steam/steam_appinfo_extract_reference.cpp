// One app's extraction into its record as it was before the extraction was made to
// allocate and compare less (over the reader's own section parse), kept to check the
// present one against, every field of every record the same, and for the benchmark's
// figure beside ours.  Tests only.
#include "steam_appinfo_reference.h"

#include <stores/Steam/steam_library.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_collection_running.h>
#include <utility/games/naro_env_vars.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string_view>

namespace steamref
{
  using section_t = ovValveDataFile::appinfo_s::section_s;
  using key_t     = section_t::key_s;
  using option_t  = app_record_s::launch_config_s;

  constexpr uint64_t kSteamID64Base = 76561197960265728ull;
  constexpr size_t   kSaveFolderMax = 260;

  bool _StartsWith (const std::string& s, const char* prefix) { return s.rfind (prefix, 0) == 0; }

  bool _IEquals (const char* a, const char* b) { return section_t::NameEquals (a, b, true); }
  bool _IEquals (std::string_view a, const char* b)
  {
    const size_t n = std::strlen (b);
    if (a.size () != n)
      return false;
    for (size_t i = 0; i < n; ++i)
    {
      unsigned char x = static_cast<unsigned char> (a [i]), y = static_cast<unsigned char> (b [i]);
      if (static_cast<unsigned> (x - 'A') < 26u) x = static_cast<unsigned char> (x + ('a' - 'A'));
      if (static_cast<unsigned> (y - 'A') < 26u) y = static_cast<unsigned char> (y + ('a' - 'A'));
      if (x != y)
        return false;
    }
    return true;
  }

  // The decimal number after prefix at the start of path (0 when there is none), as
  // sscanf's "%d" reads it.
  int _NumberAfter (const std::string& path, size_t prefix)
  {
    return prefix < path.size () ? static_cast<int> (std::strtol (path.c_str () + prefix, nullptr, 10)) : 0;
  }

  int32_t _ArchCode (std::string_view text)
  {
    if (text == "0")  return 0;
    if (text == "32") return 1;
    if (text == "64") return 2;
    return 0xFFFF;
  }

  void _AppType (std::string_view text, int32_t& type)
  {
    static const char* const names [] = { "game", "application", "tool", "music", "demo" };
    for (int i = 0; i < 5; ++i)
      if (_IEquals (text, names [i]))
        type = i + 1;
  }

  void _LaunchType (std::string_view text, int32_t& type)
  {
    static const std::pair<const char*, int32_t> names [] = {
      { "default", 0 }, { "option1", 1 }, { "option2", 2 }, { "option3", 3 }, { "none", 0xFFFF } };
    for (const auto& [n, v] : names)
      if (_IEquals (text, n))
        type = v;
  }

  bool _PlatformCode (const std::string& text, int32_t& code)
  {
    static const std::pair<const char*, int32_t> names [] = {
      { "windows", 1 }, { "linux", 2 }, { "mac", 4 }, { "all", 0xFFFF } };
    for (const auto& [n, v] : names)
      if (text == n)
      {
        code = v;
        return true;
      }
    return false;   // other names are ignored
  }

  // Cut at every blank; a final blank adds nothing.
  std::set<std::string> _SplitBetaKeys (const std::string& text)
  {
    std::set<std::string> keys;
    size_t from = 0;
    for (;;)
    {
      const size_t blank = text.find (' ', from);
      if (blank == std::string::npos)
      {
        if (from < text.size ())
          keys.insert (text.substr (from));
        return keys;
      }
      keys.insert (text.substr (from, blank - from));
      from = blank + 1;
    }
  }

  // Forward slashes become backslashes, "." elements go, ".." removes the element before.
  std::wstring _NormalizeLexically (const std::wstring& path)
  {
    // Elements are appended to out as they are met; ".." cuts out back to where the
    // element before began (kept in starts).
    std::wstring out;
    out.reserve (path.size ());
    size_t starts [64];
    std::vector<size_t> more;   // beyond 64 elements
    size_t count = 0;
    auto element = [&] (size_t from, size_t to)
    {
      const size_t n = to - from;
      if (n == 0 || (n == 1 && path [from] == L'.'))
        return;
      if (n == 2 && path [from] == L'.' && path [from + 1] == L'.')
      {
        if (count != 0)
        {
          --count;
          const size_t at = count < 64 ? starts [count] : more [count - 64];
          if (count >= 64)
            more.pop_back ();
          out.resize (at == 0 ? 0 : at - 1);
        }
        return;
      }
      const size_t at = out.empty () ? 0 : out.size () + 1;
      if (count < 64)
        starts [count] = at;
      else
        more.push_back (at);
      ++count;
      if (! out.empty ())
        out += L'\\';
      out.append (path, from, n);
    };
    size_t from = 0;
    for (size_t i = 0; i < path.size (); ++i)
      if (path [i] == L'/' || path [i] == L'\\')
      {
        element (from, i);
        from = i + 1;
      }
    element (from, path.size ());
    return out;
  }

  // Whether _NormalizeLexically would give path back as it is: backslashes only, no empty,
  // "." or ".." element.
  bool _IsLexicallyNormal (const std::wstring& path)
  {
    size_t from = 0;
    for (size_t i = 0; i <= path.size (); ++i)
    {
      if (i < path.size () && path [i] != L'/' && path [i] != L'\\')
        continue;
      if (i < path.size () && path [i] == L'/')
        return false;
      const size_t n = i - from;
      if (n == 0 || (n == 1 && path [from] == L'.') || (n == 2 && path [from] == L'.' && path [from + 1] == L'.'))
        return false;
      from = i + 1;
    }
    return true;
  }

  // The same in place; most paths are normal already and keep their storage.
  void _NormalizeLexicallyInPlace (std::wstring& path)
  {
    if (! _IsLexicallyNormal (path))
      path = _NormalizeLexically (path);
  }

  bool _HasExeExtension (const std::wstring& exe)
  {
    return exe.size () >= 4 && _wcsicmp (exe.c_str () + exe.size () - 4, L".exe") == 0;
  }

  std::wstring _Wide (const key_t* k)
  {
    char digits [24];
    return k ? OV_UTF8ToWide (k->view (digits)) : std::wstring ();
  }

  void _ReplaceAll (std::wstring& text, const std::wstring& token, const std::wstring& with)
  {
    for (size_t at = text.find (token); at != std::wstring::npos; at = text.find (token, at + with.size ()))
      text.replace (at, token.size (), with);
  }

  // root + "\" + path cut to kSaveFolderMax characters, then "/" to "\", runs of
  // separators collapsed, no leading separators.
  std::wstring _SaveFolder (const std::wstring& root, const std::wstring& path)
  {
    const size_t total = std::min (root.size () + 1 + path.size (), kSaveFolderMax);
    std::wstring out;
    out.reserve (total);
    for (size_t i = 0; i < total; ++i)
    {
      wchar_t c = i < root.size () ? root [i] : (i == root.size () ? L'\\' : path [i - root.size () - 1]);
      if (c == L'/')
        c = L'\\';
      if (c == L'\\' && (out.empty () || out.back () == L'\\'))
        continue;
      out += c;
    }
    return out;
  }

  void _ReadLaunchKeys (const section_t& s, option_t& o)
  {
    char digits [24];
    for (const key_t& k : s.keys)
    {
      const char* n = k.name;
      if (_IEquals (n, "oslist"))
      {
        if (NARO_Util_StrStrIA (k.view (digits).data (), "windows") == nullptr)   // a C string either way
          o.platforms = 0;
      }
      else if (_IEquals (n, "osarch"))  o.cpu = _ArchCode (k.view (digits));
      else if (_IEquals (n, "betakey")) o.branches = _SplitBetaKeys (k.text ());
      else if (_IEquals (n, "type"))    _LaunchType (k.view (digits), o.type);
      else if (std::strcmp (n, "executable") == 0)  o.executable  = _Wide (&k);
      else if (std::strcmp (n, "arguments") == 0)   o.arguments   = _Wide (&k);
      else if (std::strcmp (n, "description") == 0) o.description = _Wide (&k);
      else if (std::strcmp (n, "workingdir") == 0)  o.working_dir = _Wide (&k);
      else if (std::strcmp (n, "ownsdlc") == 0)     o.required_dlc = k.text ();
    }
  }

  // A launch option's section, with its number and its place in the tree's order.
  struct launch_section_s
  {
    int              number;
    uint32_t         order;
    const section_t* section;
  };

  // A set of texts held elsewhere: a short list searched in order, a tree once it grows
  // (an app has a handful of launch options; a damaged one may have thousands).
  class _SeenTexts
  {
  public:
    bool contains (std::wstring_view text) const
    {
      if (! m_tree.empty ())
        return m_tree.count (text) != 0;
      for (size_t i = 0; i < m_count; ++i)
        if (m_list [i] == text)
          return true;
      return false;
    }
    void insert (std::wstring_view text)
    {
      if (m_tree.empty () && m_count < kList)
      {
        m_list [m_count++] = text;
        return;
      }
      if (m_tree.empty ())
        m_tree.insert (m_list, m_list + m_count);
      m_tree.insert (text);
    }

  private:
    static constexpr size_t kList = 32;
    std::wstring_view           m_list [kList];
    size_t                      m_count = 0;
    std::set<std::wstring_view> m_tree;
  };

  // Every option again under the keys 0, 1, 2, ... with id = key.
  void _Renumber (app_record_s::launch_config_map_t& map, std::vector<option_t> options)
  {
    map.clear ();
    int32_t key = 0;
    for (option_t& o : options)
    {
      o.id = key;
      map.emplace (key++, std::move (o));
    }
  }
}

using namespace steamref;

steamtest::reference_roots_s steamtest::ReferenceRoots (void)
{
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  reference_roots_s out;
  out.roots = {
    { "WinMyDocuments",     paths.path (NARO_KnownFolder_Documents) },
    { "WinAppDataLocal",    paths.path (NARO_KnownFolder_LocalAppData) },
    { "WinAppDataLocalLow", paths.path (NARO_KnownFolder_LocalAppDataLow) },
    { "WinAppDataRoaming",  paths.path (NARO_KnownFolder_RoamingAppData) },
    { "WinSavedGames",      paths.path (NARO_KnownFolder_SavedGames) },
  };
  out.steamFolder = NARO_SteamLibrary::GetInstance ().SteamFolder ();
  return out;
}

bool steamtest::ReferenceGetAppInfo (const ovValveDataFile& reader, uint32_t app_id, app_list_t& apps,
                                     const reference_roots_s& common)
{
  if (app_id == NARO_FrameworkSteamAppId)
    return false;
  const ovValveDataFile::appinfo_s* info = reader.find (app_id);
  if (info == nullptr)
    return false;

  std::lock_guard<std::recursive_mutex> listLock (NARO_GamingCollection::GetInstance ().mutex);

  app_record_steam_s* record = nullptr;
  for (auto& [key, r] : apps)
    if (r && r->id == app_id && r->store == NARO_Store_Steam)
    {
      record = dynamic_cast<app_record_steam_s*> (r.get ());
      if (record != nullptr)
        break;
    }
  if (record != nullptr)
  {
    if (record->store_data_loaded)
      return false;
    record->launch_configs.clear ();
    NARO_RunningScan_LaunchOptionsChanged ();
  }
  else
  {
    // Results for an app outside the list go to a record nobody shows.
    static app_record_steam_s* privateRecord = new app_record_steam_s (app_id);
    record = privateRecord;
  }

  // The sections of one app at a time, parsed into a pool kept from app to app: a refresh
  // extracts every app, and the pool's paths and key lists are reused, not reallocated.
  // The sections of one app at a time, parsed into a pool kept from app to app: a refresh
  // extracts every app, and the pool's paths and key lists are reused, not reallocated.
  thread_local std::vector<section_t> pool;
  struct trim_s   // a corrupt app's hundred thousand sections are not kept
  {
    ~trim_s (void) { if (pool.size () > 4096) std::vector<section_t> ().swap (pool); }
  } trim;
  size_t count = 0;
  section_t::parseInto (info->root, info->length, info->strings, pool, count);
  const std::span<const section_t> sections (pool.data (), count);

  const bool vacUnknown    = record->steam_extended.anticheat == -1;
  const bool commonUnset   = record->steam_common.app_id_copy == 0;
  const bool savesEmpty    = record->steam_save_files.empty ();
  const bool branchesEmpty = record->steam_branches.empty ();
  const bool launchEmpty   = record->launch_configs.empty ();
  const std::wstring installFolder = NARO_Steam_GetInstallFolder (*record);
  record->install_dir = installFolder;

  // ---- First pass: VAC, common data, cover, launch options ----
  // A refresh extracts every app of the cache, so the per-app scratch lists live in
  // per-thread storage kept from app to app: the launch sections met, and the options in
  // the order of their numbers.
  thread_local std::vector<launch_section_s> launchSections;
  thread_local std::vector<option_t>         ordered;
  launchSections.clear ();
  ordered.clear ();
  bool coverFound = false;
  for (const section_t& s : sections)
  {
    if (s.keys.empty ())
      continue;
    if (vacUnknown)
    {
      if (_StartsWith (s.path, "appinfo.extended"))
      {
        const key_t* k = s.find ("vacmodulefilename", true);
        record->steam_extended.anticheat_module = k ? k->text () : std::string ();
        record->steam_extended.anticheat        = record->steam_extended.anticheat_module.empty () ? 0 : 1;
      }
      else if (record->steam_extended.anticheat == -1)
        record->steam_extended.anticheat = 0;
    }
    if (commonUnset && _StartsWith (s.path, "appinfo.common"))
    {
      record->steam_common.app_id_copy = app_id;
      char digits [24];
      if (const key_t* k = s.find ("osarch", true)) record->steam_common.cpu_arch = _ArchCode (k->view (digits));
      if (const key_t* k = s.find ("type", true))   _AppType (k->view (digits), record->steam_common.app_type);
      if (const key_t* k = s.find ("icon", true))   record->steam_common.icon_hash = k->text ();
    }
    if (! coverFound && s.path == "appinfo.common.library_assets_full.library_capsule.image")
    {
      coverFound = true;
      const key_t* k = s.find ("english", true);
      record->steam_common.library_capsule = (k ? k : &s.keys.front ())->text ();
    }
    if (launchEmpty && _StartsWith (s.path, "appinfo.config.launch."))
      launchSections.push_back ({ _NumberAfter (s.path, std::strlen ("appinfo.config.launch.")),
                                  static_cast<uint32_t> (launchSections.size ()), &s });
  }
  if (! coverFound)
    record->steam_common.library_capsule = "library_600x900.jpg";

  // One option per launch number, in number order; an option's sections are read in the
  // order the tree closes them (a subsection before its parent).
  std::sort (launchSections.begin (), launchSections.end (), [] (const launch_section_s& a, const launch_section_s& b) {
    return a.number != b.number ? a.number < b.number : a.order < b.order;
  });
  for (size_t i = 0; i < launchSections.size (); ++i)
  {
    if (i == 0 || launchSections [i].number != launchSections [i - 1].number)
    {
      ordered.emplace_back ();
      ordered.back ().store_index = launchSections [i].number;
    }
    _ReadLaunchKeys (*launchSections [i].section, ordered.back ());
  }

  // ---- Launch options ----
  // The client's options (keys 0, 1, ...) and the user's pending ones after them, then
  // filtered and numbered again.  Without pending options (and with no options kept from
  // before) the client's options are filtered straight from their ordered list.
  app_record_s::launch_config_map_t& map = record->launch_configs;
  const bool direct = launchEmpty && record->launch_configs_pending.empty ();
  app_record_s::launch_config_map_t merged;
  if (! direct)
  {
    if (launchEmpty)
      _Renumber (map, std::move (ordered));

    const int32_t steamCount = static_cast<int32_t> (map.size ());
    for (auto& [pendingKey, o] : record->launch_configs_pending)
    {
      const int32_t key = steamCount + pendingKey;
      if (map.count (key) != 0)
      {
        LOG_ERROR << "Failed adding a custom launch config to the launch map. An element at that position already exists!";
        continue;
      }
      option_t copy = o;
      copy.id          = key;
      copy.store_index = -1;
      map.emplace (key, std::move (copy));
    }
    record->launch_configs_pending.clear ();
    merged.swap (map);
  }
  map.clear ();

  // The texts met so far: each lives in an option already in map (its node does not
  // move) or in the command store, which is sized before the first one is taken.
  thread_local std::vector<std::wstring> commandStore;
  const size_t candidates = direct ? ordered.size () : merged.size ();
  if (commandStore.size () < candidates)
    commandStore.resize (candidates);
  _SeenTexts seenExecutables, seenCommands;
  size_t     commands = 0;
  int32_t    next     = 0;
  auto filter = [&] (option_t& o) {
    o.branches_text.clear ();
    for (const std::string& b : o.branches)
      o.branches_text.append (b).append (", ");
    if (! o.branches_text.empty ())
      o.branches_text.resize (o.branches_text.size () - 2);

    if ((o.platforms & 1) == 0 || o.executable.empty ())
      return;
    if (! o.branches.empty () && o.branches.count (record->branch) == 0)
      o.valid = 0;
    if (! _HasExeExtension (o.executable))
      o.valid = 0;
    if (o.valid != 0)
      _NormalizeLexicallyInPlace (o.executable);
    if (o.working_dir.size () < 2 &&
        (o.working_dir.empty () || o.working_dir [0] == L'/' || o.working_dir [0] == L'\\' || o.working_dir [0] == L'.'))
      o.working_dir.clear ();
    if (! o.working_dir.empty ())
    {
      std::wstring joined;
      joined.reserve (installFolder.size () + 1 + o.working_dir.size ());
      joined.append (installFolder).append (1, L'\\').append (o.working_dir);
      _NormalizeLexicallyInPlace (joined);
      o.working_dir = std::move (joined);
    }

    const bool notCleared = o.valid != 0;
    bool       newExecutable = false;
    if (o.isExecutableValid () && notCleared)
    {
      newExecutable = ! seenExecutables.contains (o.executable);
      if (! newExecutable)
        o.duplicate_executable = true;
      std::wstring& command = commandStore [commands];
      command.clear ();
      command.append (o.executable).append (o.arguments).append (1, L'|').append (o.working_dir);
      if (! o.env_vars.empty ())
        command += OV_UTF8ToWide (NARO_EnvVars_ToClipboardText (o.env_vars));
      if (seenCommands.contains (command))
        o.duplicate = true;
      else
        seenCommands.insert (commandStore [commands++]);
    }
    o.id = next;
    option_t& placed = map.emplace (next++, std::move (o)).first->second;
    if (newExecutable)
      seenExecutables.insert (placed.executable);
  };
  if (direct)
    for (option_t& o : ordered)
      filter (o);
  else
    for (auto& [key, o] : merged)
      filter (o);
  ordered.clear ();
  // A damaged app's thousands of options are not kept for the next app.
  if (ordered.capacity () > 256)
    std::vector<option_t> ().swap (ordered);
  if (launchSections.capacity () > 4096)
    std::vector<launch_section_s> ().swap (launchSections);
  if (commandStore.size () > 4096)
    std::vector<std::wstring> ().swap (commandStore);

  for (auto& [key, o] : map)
    if (o.valid != 0 && o.type == 0)
    {
      if (key != 0)
      {
        std::swap (map [0], o);
        map [0].id = 0;
        o.id       = key;
      }
      break;
    }

  // ---- Second pass: cloud roots and branches ----
  // The folders every app's roots start from, looked up once per loaded cache.
  const std::map<std::string, std::wstring>& roots = common.roots;
  const std::wstring&                         steamFolder = common.steamFolder;
  // This app's roots: the common ones, the install folder under two names and the cloud
  // documents folder (written out only when a rule names it), with the app's overrides
  // over them.  Most apps have no save rules and none of this is looked at.
  std::map<std::string, std::wstring> overrides;
  std::wstring cloudDocuments;
  auto root = [&] (const std::string& name) -> const std::wstring* {
    if (! overrides.empty ())
    {
      auto it = overrides.find (name);
      if (it != overrides.end ())
        return &it->second;
    }
    if (name == "App Install Directory" || name == "gameinstall")
      return &installFolder;
    if (name == "SteamCloudDocuments")
    {
      if (cloudDocuments.empty ())
        cloudDocuments = OV_FormatStringW (L"%ws\\userdata\\%ws\\%d\\", steamFolder.c_str (), L"anonymous", app_id);
      return &cloudDocuments;
    }
    auto it = roots.find (name);
    return it != roots.end () ? &it->second : nullptr;
  };

  for (const section_t& s : sections)
  {
    if (savesEmpty && _StartsWith (s.path, "appinfo.ufs.rootoverrides."))
    {
      std::string name, useInstead;
      std::wstring addPath;
      bool windows = true;
      for (const key_t& k : s.keys)
      {
        char digits [24];
        if (_IEquals (k.name, "os") && k.view (digits) != "windows")
        {
          windows = false;
          break;
        }
        if (std::strcmp (k.name, "root") == 0)       name       = k.text ();
        if (std::strcmp (k.name, "useinstead") == 0) useInstead = k.text ();
        if (std::strcmp (k.name, "addpath") == 0)    addPath    = OV_UTF8ToWide (k.text ()) + L"\\";
      }
      if (windows && ! name.empty ())
      {
        if (! useInstead.empty () && useInstead != name)
        {
          const std::wstring* instead = root (useInstead);
          std::wstring value = instead != nullptr ? *instead : OV_UTF8ToWide (useInstead);
          overrides [name] = std::move (value);
        }
        if (! addPath.empty ())
        {
          auto it = overrides.find (name);
          if (it == overrides.end ())
          {
            const std::wstring* now = root (name);
            it = overrides.emplace (name, now != nullptr ? *now : std::wstring ()).first;
          }
          it->second += addPath;
        }
      }
    }
    if (branchesEmpty && s.path.size () > 23 && _StartsWith (s.path, "appinfo.depots.branches."))
    {
      const std::string name = s.path.substr (24);
      steam_branch_s branch;
      bool any = false;
      if (const key_t* k = s.find ("buildid", false))     { branch.build_id          = static_cast<uint32_t> (k->int32 ()); any = true; }
      if (const key_t* k = s.find ("pwdrequired", false)) { branch.password_required = k->int32 () != 0;                  any = true; }
      if (const key_t* k = s.find ("timeupdated", false)) { branch.time_updated      = static_cast<uint32_t> (k->int32 ()); any = true; }
      if (const key_t* k = s.find ("description", false)) { branch.description       = _Wide (k);                          any = true; }
      if (any)
        record->steam_branches [name] = std::move (branch);
    }
  }

  // ---- Third pass: save rules ----
  if (savesEmpty)
  {
    // The ids behind the path tokens belong to the account signed in now.
    const uint32_t account = NARO_Steam_GetCurrentUserID ();
    uint64_t steamID64 = account != 0 ? kSteamID64Base + account : 0;
    bool ownerRead = account != 0;
    for (const section_t& s : sections)
    {
      if (s.path == "appinfo.ufs")
      {
        if (const key_t* k = s.find ("hidecloudui", true))
          record->show_cloud_saves = k->int32 () == 0;
        continue;
      }
      if (! _StartsWith (s.path, "appinfo.ufs.savefiles."))
        continue;
      const int n = _NumberAfter (s.path, std::strlen ("appinfo.ufs.savefiles."));
      if (s.path.find ("platforms") != std::string::npos)
      {
        auto it = record->steam_save_files.find (n);
        if (it != record->steam_save_files.end ())
          for (const key_t& k : s.keys)
            if (_PlatformCode (k.text (), it->second.platforms_code))
              it->second.platforms = k.text ();
        continue;
      }
      for (const key_t& k : s.keys)
      {
        if (_IEquals (k.name, "root"))
        {
          steam_save_file_s& rule = record->steam_save_files [n];
          rule.root = k.text ();
          const std::wstring* folder = root (rule.root);
          rule.root_folder = folder != nullptr ? *folder : std::wstring ();
        }
        else if (_IEquals (k.name, "path"))
        {
          steam_save_file_s& rule = record->steam_save_files [n];
          rule.path      = k.text ();
          rule.save_path = OV_UTF8ToWide (rule.path);
          const bool tokens = rule.save_path.find (L"{64BitSteamID}") != std::wstring::npos ||
                              rule.save_path.find (L"{Steam3AccountID}") != std::wstring::npos;
          if (tokens && ! ownerRead)
          {
            ownerRead = true;
            steamID64 = std::strtoull (NARO_Steam_GetManifestLastOwner (*record).c_str (), nullptr, 10);
          }
          if (tokens)
          {
            _ReplaceAll (rule.save_path, L"{64BitSteamID}",    std::to_wstring (steamID64));
            _ReplaceAll (rule.save_path, L"{Steam3AccountID}", std::to_wstring (account));
          }
        }
      }
    }
    for (auto& [n, rule] : record->steam_save_files)
      if (rule.final_folder.empty ())
      {
        rule.final_folder = _SaveFolder (rule.root_folder, rule.save_path);
      }
  }

  // ---- Last pass ----
  std::wstring       gameName;   // made for the first option without a description
  bool               gameNameMade = false;
  const std::string  installUtf8 = OV_WideToUTF8 (installFolder);
  for (auto& [key, o] : map)
  {
    if (! installFolder.empty ())
    {
      o.install_dir      = installFolder;
      o.install_dir_utf8 = installUtf8;
      if (o.isExecutableValid ())
      {
        o.executable_path.clear ();
        o.executable_path.reserve (installFolder.size () + 1 + o.executable.size ());
        o.executable_path.append (installFolder).append (1, L'\\').append (o.executable);
        o.executable_path_utf8.clear ();
      }
    }
    if (o.description.empty ())
    {
      if (! gameNameMade)
      {
        gameName     = OV_UTF8ToWide (record->name);
        gameNameMade = true;
      }
      o.description      = gameName;
      o.description_utf8 = record->name;
    }
  }
  record->store_data_loaded = true;
  return true;
}
