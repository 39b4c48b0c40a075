// One app's app-info tree into its Steam record: launch options (filtered, numbered,
// default first), type, architecture, icon and cover names, VAC, branches and cloud saves.
#include "stores/Steam/steam_appinfo.h"
#include "stores/Steam/steam_library.h"

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_collection_running.h"
#include "utility/games/naro_env_vars.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_thread_storage.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string_view>

namespace
{
  using section_t = ovValveDataFile::appinfo_s::section_s;
  using key_t     = section_t::key_s;
  using option_t  = app_record_s::launch_config_s;

  constexpr uint64_t kSteamID64Base = 76561197960265728ull;
  constexpr size_t   kSaveFolderMax = 260;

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
  // sscanf's "%d" reads it; path ends before a NUL.
  int _NumberAfter (std::string_view path, size_t prefix)
  {
    return prefix < path.size () ? static_cast<int> (NARO_VDF_DecimalPrefix (path.data () + prefix, INT32_MIN, INT32_MAX)) : 0;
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
  bool _IsLexicallyNormal (const std::wstring& path) { return NARO_Util_PathElementsAreNormal (path, 0, false); }

  // The same in place; most paths are normal already and keep their storage.
  void _NormalizeLexicallyInPlace (std::wstring& path)
  {
    if (! _IsLexicallyNormal (path))
      path = _NormalizeLexically (path);
  }

  // ".exe" in any case of its letters (no other character lowers to one of them).
  bool _HasExeExtension (const std::wstring& exe)
  {
    if (exe.size () < 4)
      return false;
    const wchar_t* e = exe.c_str () + exe.size () - 4;
    return e [0] == L'.' && (e [1] | 0x20) == L'e' && (e [2] | 0x20) == L'x' && (e [3] | 0x20) == L'e';
  }

  // What a section is to the extraction, from its dotted path: every rule below matches the
  // path's text as it stands (a name with dots in it counts as its parts).
  enum class _Kind : uint8_t
  {
    Other, Extended, Common, Cover, Launch, Ufs, RootOverride, SaveFile, Branch,
  };
  constexpr std::string_view kCoverPath   = "appinfo.common.library_assets_full.library_capsule.image";
  constexpr std::string_view kLaunch      = "appinfo.config.launch.";
  constexpr std::string_view kSaveFiles   = "appinfo.ufs.savefiles.";
  constexpr std::string_view kBranches    = "appinfo.depots.branches.";

  _Kind _Classify (std::string_view path)
  {
    auto starts = [&path] (std::string_view prefix) { return path.size () >= prefix.size () && path.compare (0, prefix.size (), prefix) == 0; };
    if (path.size () < 11 || ! starts ("appinfo."))
      return _Kind::Other;
    switch (path [8])
    {
      case 'e': return starts ("appinfo.extended") ? _Kind::Extended : _Kind::Other;
      case 'c':
        if (starts ("appinfo.common"))
          return path == kCoverPath ? _Kind::Cover : _Kind::Common;
        return starts (kLaunch) ? _Kind::Launch : _Kind::Other;
      case 'u':
        if (path == "appinfo.ufs")
          return _Kind::Ufs;
        if (starts ("appinfo.ufs.rootoverrides."))
          return _Kind::RootOverride;
        return starts (kSaveFiles) ? _Kind::SaveFile : _Kind::Other;
      case 'd': return starts (kBranches) ? _Kind::Branch : _Kind::Other;
      default:  return _Kind::Other;
    }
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
    wchar_t out [kSaveFolderMax];
    size_t  n = 0;
    auto put = [&out, &n] (wchar_t c) {
      if (c == L'/')
        c = L'\\';
      if (c == L'\\' && (n == 0 || out [n - 1] == L'\\'))
        return;
      out [n++] = c;
    };
    const size_t fromRoot = std::min (root.size (), total);
    for (size_t i = 0; i < fromRoot; ++i)
      put (root [i]);
    if (total > root.size ())
    {
      put (L'\\');
      for (size_t i = root.size () + 1; i < total; ++i)
        put (path [i - root.size () - 1]);
    }
    return std::wstring (out, n);
  }

  // Whether the option these keys make would be dropped as not for Windows or without an
  // executable: what _ReadLaunchKeys reads into platforms and executable, without making
  // the option (a cache holds many options for other systems).
  struct launch_drop_s
  {
    bool windows  = true;
    bool noTarget = true;
    void read (std::span<const key_t> keys)
    {
      char digits [24];
      for (const key_t& k : keys)
        if (k.code == NARO_VDF_Name_oslist)
          windows = windows && NARO_Util_StrStrIA (k.view (digits).data (), "windows") != nullptr;
        else if (k.code == NARO_VDF_Name_executable && k.exact)
        {
          const std::string_view text = k.view (digits);
          const bool ascii = std::none_of (text.begin (), text.end (), [] (char c) { return static_cast<unsigned char> (c) >= 0x80; });
          noTarget = text.empty () || (! ascii && OV_UTF8ToWide (text).empty ());
        }
    }
    bool dropped (void) const { return ! windows || noTarget; }
  };

  void _ReadLaunchKeys (std::span<const key_t> keys, option_t& o)
  {
    char digits [24];
    for (const key_t& k : keys)
    {
      switch (k.code)
      {
        case NARO_VDF_Name_oslist:
          if (NARO_Util_StrStrIA (k.view (digits).data (), "windows") == nullptr)   // a C string either way
            o.platforms = 0;
          break;
        case NARO_VDF_Name_osarch:  o.cpu = _ArchCode (k.view (digits));      break;
        case NARO_VDF_Name_betakey: o.branches = _SplitBetaKeys (k.text ()); break;
        case NARO_VDF_Name_type:    _LaunchType (k.view (digits), o.type);    break;
        // The rest are read only as spelt.
        case NARO_VDF_Name_executable:  if (k.exact) o.executable   = _Wide (&k); break;
        case NARO_VDF_Name_arguments:   if (k.exact) o.arguments    = _Wide (&k); break;
        case NARO_VDF_Name_description: if (k.exact) o.description  = _Wide (&k); break;
        case NARO_VDF_Name_workingdir:  if (k.exact) o.working_dir  = _Wide (&k); break;
        case NARO_VDF_Name_ownsdlc:     if (k.exact) o.required_dlc = k.text ();  break;
        default: break;
      }
    }
  }

  // One section of the app with keys, as the extraction keeps it from the walk: what it is,
  // the number its path gives (launch options, save rules), whether its path names
  // "platforms", the branch name after "appinfo.depots.branches." and its keys (both in
  // the app's scratch storage).
  struct app_section_s
  {
    _Kind    kind;
    bool     platforms;
    int      number;
    uint32_t firstKey, keyCount;
    uint32_t nameAt, nameLength;
  };

  // A launch option's section, with its number and its place in the tree's order.
  struct launch_section_s
  {
    int                  number;
    uint32_t             order;
    const app_section_s* section;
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
        if (std::wstring_view (m_list [i]) == text)
          return true;
      return false;
    }
    void insert (std::wstring_view text)
    {
      if (m_tree.empty () && m_count < kList)
      {
        m_list [m_count++] = view_s { text.data (), text.size () };
        return;
      }
      if (m_tree.empty ())
        for (size_t i = 0; i < m_count; ++i)
          m_tree.insert (m_list [i]);
      m_tree.insert (text);
    }

  private:
    // The short list's storage is left unset until a text is put there (two of these are
    // made per app).
    struct view_s
    {
      const wchar_t* text;
      size_t         size;
      operator std::wstring_view (void) const { return std::wstring_view (text, size); }
    };
    static constexpr size_t kList = 32;
    view_s                      m_list [kList];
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

bool ovValveDataFile::getAppInfo (uint32_t app_id, app_list_t& apps)
{
  if (app_id == NARO_FrameworkSteamAppId)
    return false;
  const appinfo_s* info = find (app_id);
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

  // A refresh extracts every app of the cache, so the per-app scratch lists live in
  // per-thread storage kept from app to app (one look-up of it per app): the app's
  // sections (their paths and key lists reused, not reallocated) and what each is to the
  // extraction, the launch sections met, the options in the order of their numbers (with
  // pending options only) and the command texts of the duplicate check.
  struct scratch_s
  {
    std::vector<app_section_s>    sections;
    std::vector<key_t>            keys;
    std::string                   names;
    std::vector<launch_section_s> launchSections;
    std::vector<option_t>         ordered;
    std::vector<std::wstring>     commandStore;
  };
  static NARO_ThreadStorage<scratch_s> storage;
  scratch_s& scratch = storage.get ();
  std::vector<app_section_s>&    sections       = scratch.sections;
  std::vector<key_t>&            keys           = scratch.keys;
  std::vector<launch_section_s>& launchSections = scratch.launchSections;
  std::vector<option_t>&         ordered        = scratch.ordered;
  std::vector<std::wstring>&     commandStore   = scratch.commandStore;
  struct trim_s   // a damaged app's hundred thousand sections or thousands of options are not kept
  {
    scratch_s& s;
    ~trim_s (void)
    {
      if (s.sections.capacity () > 4096)
        std::vector<app_section_s> ().swap (s.sections);
      if (s.keys.capacity () > 16384)
        std::vector<key_t> ().swap (s.keys);
      if (s.names.capacity () > 65536)
        std::string ().swap (s.names);
      s.ordered.clear ();
      if (s.ordered.capacity () > 256)
        std::vector<option_t> ().swap (s.ordered);
      if (s.launchSections.capacity () > 4096)
        std::vector<launch_section_s> ().swap (s.launchSections);
      if (s.commandStore.size () > 4096)
        std::vector<std::wstring> ().swap (s.commandStore);
    }
  } trim { scratch };
  // The app's sections with keys, in the order the tree closes them (sections without keys
  // give nothing below).
  sections.clear ();
  keys.clear ();
  scratch.names.clear ();
  section_t::walk (info->root, info->length, info->strings, info->names, [] (void* context, const section_t::closed_s& c) {
    if (c.keys.empty ())
      return;
    scratch_s&    to = *static_cast<scratch_s*> (context);
    app_section_s s  = { _Classify (c.path), false, 0, static_cast<uint32_t> (to.keys.size ()),
                         static_cast<uint32_t> (c.keys.size ()), 0, 0 };
    if (s.kind == _Kind::Launch)
      s.number = _NumberAfter (c.path, kLaunch.size ());
    else if (s.kind == _Kind::SaveFile)
    {
      s.number    = _NumberAfter (c.path, kSaveFiles.size ());
      s.platforms = c.path.find ("platforms") != std::string_view::npos;
    }
    else if (s.kind == _Kind::Branch)
    {
      s.nameAt     = static_cast<uint32_t> (to.names.size ());
      s.nameLength = static_cast<uint32_t> (c.path.size () - kBranches.size ());
      to.names.append (c.path.substr (kBranches.size ()));
    }
    to.keys.insert (to.keys.end (), c.keys.begin (), c.keys.end ());
    to.sections.push_back (s);
  }, &scratch);
  const size_t count = sections.size ();
  auto keysOf = [&keys] (const app_section_s& s) { return std::span<const key_t> (keys.data () + s.firstKey, s.keyCount); };
  auto findIn = [&keysOf] (const app_section_s& s, uint8_t code, bool ignoreCase) -> const key_t* {
    for (const key_t& k : keysOf (s))
      if (k.code == code && (ignoreCase || k.exact))
        return &k;
    return nullptr;
  };

  const bool vacUnknown    = record->steam_extended.anticheat == -1;
  const bool commonUnset   = record->steam_common.app_id_copy == 0;
  const bool savesEmpty    = record->steam_save_files.empty ();
  const bool branchesEmpty = record->steam_branches.empty ();
  const bool launchEmpty   = record->launch_configs.empty ();
  if (record->install_dir.empty ())
  {
    std::wstring folder = NARO_Steam_GetInstallFolder (*record);
    record->install_dir = std::move (folder);
  }
  const std::wstring& installFolder = record->install_dir;   // not changed below

  // ---- First pass: VAC, common data, cover, launch options ----
  launchSections.clear ();
  ordered.clear ();
  bool coverFound = false;
  for (size_t i = 0; i < count; ++i)
  {
    const app_section_s& s    = sections [i];
    const _Kind          kind = s.kind;
    if (vacUnknown)
    {
      if (kind == _Kind::Extended)
      {
        const key_t* k = findIn (s, NARO_VDF_Name_vacmodulefilename, true);
        record->steam_extended.anticheat_module = k ? k->text () : std::string ();
        record->steam_extended.anticheat        = record->steam_extended.anticheat_module.empty () ? 0 : 1;
      }
      else if (record->steam_extended.anticheat == -1)
        record->steam_extended.anticheat = 0;
    }
    if (commonUnset && (kind == _Kind::Common || kind == _Kind::Cover))
    {
      record->steam_common.app_id_copy = app_id;
      char digits [24];
      if (const key_t* k = findIn (s, NARO_VDF_Name_osarch, true)) record->steam_common.cpu_arch = _ArchCode (k->view (digits));
      if (const key_t* k = findIn (s, NARO_VDF_Name_type, true))   _AppType (k->view (digits), record->steam_common.app_type);
      if (const key_t* k = findIn (s, NARO_VDF_Name_icon, true))   record->steam_common.icon_hash = k->text ();
    }
    if (! coverFound && kind == _Kind::Cover)
    {
      coverFound = true;
      const key_t* k = findIn (s, NARO_VDF_Name_english, true);
      record->steam_common.library_capsule = (k ? k : &keys [s.firstKey])->text ();
    }
    if (launchEmpty && kind == _Kind::Launch)
      launchSections.push_back ({ s.number, static_cast<uint32_t> (launchSections.size ()), &s });
  }
  if (! coverFound)
    record->steam_common.library_capsule = "library_600x900.jpg";

  // One option per launch number, in number order; an option's sections are read in the
  // order the tree closes them (a subsection before its parent).
  // They were met in tree order, so a stable sort by number alone gives that order (an
  // insertion sort: an app has a handful).
  if (launchSections.size () <= 32)
  {
    for (size_t i = 1; i < launchSections.size (); ++i)
      for (size_t j = i; j > 0 && launchSections [j].number < launchSections [j - 1].number; --j)
        std::swap (launchSections [j], launchSections [j - 1]);
  }
  else
    std::sort (launchSections.begin (), launchSections.end (), [] (const launch_section_s& a, const launch_section_s& b) {
      return a.number != b.number ? a.number < b.number : a.order < b.order;
    });
  size_t options = 0;
  for (size_t i = 0; i < launchSections.size (); ++i)
    options += i == 0 || launchSections [i].number != launchSections [i - 1].number ? 1 : 0;

  // ---- Launch options ----
  // The client's options (keys 0, 1, ...) and the user's pending ones after them, then
  // filtered and numbered again.  Without pending options (and with no options kept from
  // before) each of the client's options is read, filtered and numbered where it stays,
  // in the record's map.
  app_record_s::launch_config_map_t& map = record->launch_configs;
  const bool direct = launchEmpty && record->launch_configs_pending.empty ();
  app_record_s::launch_config_map_t merged;
  if (! direct)
  {
    for (size_t i = 0; i < launchSections.size (); ++i)
    {
      if (i == 0 || launchSections [i].number != launchSections [i - 1].number)
      {
        ordered.emplace_back ();
        ordered.back ().store_index = launchSections [i].number;
      }
      _ReadLaunchKeys (keysOf (*launchSections [i].section), ordered.back ());
    }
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
  const size_t candidates = direct ? options : merged.size ();
  if (commandStore.size () < candidates)
    commandStore.resize (candidates);
  _SeenTexts seenExecutables, seenCommands;
  size_t     commands = 0;
  // Filters one option and marks its duplicates: dropped (not for Windows, or without an
  // executable), kept, or kept with an executable not met before (to be remembered once
  // the option has its place in map).
  enum class verdict_e { Dropped, Kept, NewExecutable };
  auto filter = [&] (option_t& o) -> verdict_e {
    o.branches_text.clear ();
    for (const std::string& b : o.branches)
      o.branches_text.append (b).append (", ");
    if (! o.branches_text.empty ())
      o.branches_text.resize (o.branches_text.size () - 2);

    if ((o.platforms & 1) == 0 || o.executable.empty ())
      return verdict_e::Dropped;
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
    return newExecutable ? verdict_e::NewExecutable : verdict_e::Kept;
  };
  int32_t next = 0;
  if (direct)
  {
    for (size_t i = 0; i < launchSections.size (); )
    {
      const int number = launchSections [i].number;
      size_t    end    = i;
      launch_drop_s drop;
      for (; end < launchSections.size () && launchSections [end].number == number; ++end)
        drop.read (keysOf (*launchSections [end].section));
      if (drop.dropped ())
      {
        i = end;
        continue;
      }
      const auto node = map.try_emplace (map.end (), next);
      option_t& o = node->second;
      o.store_index = number;
      for (; i < launchSections.size () && launchSections [i].number == number; ++i)
        _ReadLaunchKeys (keysOf (*launchSections [i].section), o);
      const verdict_e verdict = filter (o);
      if (verdict == verdict_e::Dropped)
      {
        map.erase (node);
        continue;
      }
      o.id = next++;
      if (verdict == verdict_e::NewExecutable)
        seenExecutables.insert (o.executable);
    }
  }
  else
    for (auto& [key, o] : merged)
    {
      const verdict_e verdict = filter (o);
      if (verdict == verdict_e::Dropped)
        continue;
      o.id = next;
      option_t& placed = map.emplace (next++, std::move (o)).first->second;
      if (verdict == verdict_e::NewExecutable)
        seenExecutables.insert (placed.executable);
    }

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
  // The folders every app's roots start from, looked up once per loaded cache: without
  // Steam installed each lookup of its folder is two registry misses, and a refresh
  // extracts every app.
  if (! m_rootsReady)
  {
    NARO_PathCache& paths = NARO_PathCache::GetInstance ();
    m_roots = {
      { "WinMyDocuments",     paths.path (NARO_KnownFolder_Documents) },
      { "WinAppDataLocal",    paths.path (NARO_KnownFolder_LocalAppData) },
      { "WinAppDataLocalLow", paths.path (NARO_KnownFolder_LocalAppDataLow) },
      { "WinAppDataRoaming",  paths.path (NARO_KnownFolder_RoamingAppData) },
      { "WinSavedGames",      paths.path (NARO_KnownFolder_SavedGames) },
    };
    m_steamFolder = NARO_SteamLibrary::GetInstance ().SteamFolder ();
    m_rootsReady  = true;
  }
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
        cloudDocuments = OV_FormatStringW (L"%ws\\userdata\\%ws\\%d\\", m_steamFolder.c_str (), L"anonymous", app_id);
      return &cloudDocuments;
    }
    auto it = m_roots.find (name);
    return it != m_roots.end () ? &it->second : nullptr;
  };

  for (size_t i = 0; i < count; ++i)
  {
    const app_section_s& s    = sections [i];
    const _Kind          kind = s.kind;
    if (savesEmpty && kind == _Kind::RootOverride)
    {
      std::string name, useInstead;
      std::wstring addPath;
      bool windows = true;
      for (const key_t& k : keysOf (s))
      {
        char digits [24];
        if (k.code == NARO_VDF_Name_os && k.view (digits) != "windows")
        {
          windows = false;
          break;
        }
        if (! k.exact)
          continue;
        if (k.code == NARO_VDF_Name_root)       name       = k.text ();
        if (k.code == NARO_VDF_Name_useinstead) useInstead = k.text ();
        if (k.code == NARO_VDF_Name_addpath)    addPath    = OV_UTF8ToWide (k.text ()) + L"\\";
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
    if (branchesEmpty && kind == _Kind::Branch)
    {
      steam_branch_s branch;
      bool any = false;
      if (const key_t* k = findIn (s, NARO_VDF_Name_buildid, false))     { branch.build_id          = static_cast<uint32_t> (k->int32 ()); any = true; }
      if (const key_t* k = findIn (s, NARO_VDF_Name_pwdrequired, false)) { branch.password_required = k->int32 () != 0;                  any = true; }
      if (const key_t* k = findIn (s, NARO_VDF_Name_timeupdated, false)) { branch.time_updated      = static_cast<uint32_t> (k->int32 ()); any = true; }
      if (const key_t* k = findIn (s, NARO_VDF_Name_description, false)) { branch.description       = _Wide (k);                          any = true; }
      if (any)
        record->steam_branches [std::string (scratch.names, s.nameAt, s.nameLength)] = std::move (branch);
    }
  }

  // ---- Third pass: save rules ----
  if (savesEmpty)
  {
    // The ids behind the path tokens belong to the account signed in now.
    const uint32_t account = NARO_Steam_GetCurrentUserID ();
    uint64_t steamID64 = account != 0 ? kSteamID64Base + account : 0;
    bool ownerRead = account != 0;
    for (size_t i = 0; i < count; ++i)
    {
      const app_section_s& s    = sections [i];
      const _Kind          kind = s.kind;
      if (kind == _Kind::Ufs)
      {
        if (const key_t* k = findIn (s, NARO_VDF_Name_hidecloudui, true))
          record->show_cloud_saves = k->int32 () == 0;
        continue;
      }
      if (kind != _Kind::SaveFile)
        continue;
      const int n = s.number;
      if (s.platforms)
      {
        auto it = record->steam_save_files.find (n);
        if (it != record->steam_save_files.end ())
          for (const key_t& k : keysOf (s))
            if (_PlatformCode (k.text (), it->second.platforms_code))
              it->second.platforms = k.text ();
        continue;
      }
      for (const key_t& k : keysOf (s))
      {
        if (k.code == NARO_VDF_Name_root)
        {
          steam_save_file_s& rule = record->steam_save_files [n];
          rule.root = k.text ();
          const std::wstring* folder = root (rule.root);
          rule.root_folder = folder != nullptr ? *folder : std::wstring ();
        }
        else if (k.code == NARO_VDF_Name_path)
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
  // The install folder in UTF-8 and the game's name as a description are made for the
  // first option that takes them and copied from there (map nodes stay where they are).
  const std::string*  installUtf8 = nullptr;
  const std::wstring* gameName    = nullptr;
  for (auto& [key, o] : map)
  {
    if (! installFolder.empty ())
    {
      o.install_dir = installFolder;
      if (installUtf8 == nullptr)
      {
        o.install_dir_utf8 = OV_WideToUTF8 (installFolder);
        installUtf8        = &o.install_dir_utf8;
      }
      else
        o.install_dir_utf8 = *installUtf8;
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
      if (gameName == nullptr)
      {
        o.description = OV_UTF8ToWide (record->name);
        gameName      = &o.description;
      }
      else
        o.description = *gameName;
      o.description_utf8 = record->name;
    }
  }
  record->store_data_loaded = true;
  return true;
}
