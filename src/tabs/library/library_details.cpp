/*
 * Works out how the framework reaches one game and fills the record with the answer.
 * UpdateInjectionStrategy walks the launch options, gives the usable ones global defaults and an
 * architecture, and switches an option to a local setup when a framework DLL lies in its folders.
 * One option's setup is then copied to the record, where the DLL, paths and labels are completed.
 * The order of the steps matters, because later ones read r.injection and the option at key 0. The
 * registry links one run to the next: step 11 writes the local installs that step 1 reads.
 */
#include "library_details.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "tabs/library/library_cover.h"
#include "tabs/local/naro_local_manager.h"
#include "utility/injection/naro_injection.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version_resource.h"
#include "utility/ov_utility/ov_text.h"

// The order decides ties in two opposite ways: _FindLocalDll stops at the first name that yields a
// versioned DLL, while the registry scan keeps the last name found in a file's stem.
const wchar_t* const NARO_LOCAL_DLL_NAMES [7] = { L"DXGI", L"D3D11", L"D3D9", L"OpenGL32", L"DInput8", L"D3D8", L"DDraw" };

// Two separate pairs share the values 1 and 2: the first is for injection.type, the second for
// config_location. A type of 0 means not decided yet, which steps 7 and 8 test for.
enum : int32_t { kTypeGlobal = 1, kTypeLocal = 2, kCentralized = 1, kLocalized = 2 };

// A folder that happens to carry a DLL's name does not count as a file here, unlike in
// _PathExists, which accepts both.
static bool _FileExists (const std::wstring& path)
{
  const DWORD a = GetFileAttributesW (path.c_str ());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

static bool _PathExists (const std::wstring& path)
{
  return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
}

static bool _ContainsNoCase (const std::wstring& hay, const std::wstring& needle)
{
  return NARO_Util_ToLowerW (hay).find (NARO_Util_ToLowerW (needle)) != std::wstring::npos;
}

// The slash itself is dropped, so callers add their own: "C:\Games\App\dxgi.dll" gives
// "C:\Games\App". A path without a slash gives an empty string.
static std::wstring _Folder (const std::wstring& path)
{
  const size_t slash = path.find_last_of (L"\\/");
  return slash == std::wstring::npos ? std::wstring () : path.substr (0, slash);
}

// Only the last dot of the file name ends the stem: "C:\Games\my.app\d3d11.dll" gives "d3d11", and
// a dot in a folder name has no effect.
static std::wstring _Stem (const std::wstring& path)
{
  const size_t slash = path.find_last_of (L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr (slash + 1);
  const size_t dot = name.find_last_of (L'.');
  return dot == std::wstring::npos ? name : name.substr (0, dot);
}

// The wide and UTF-8 forms must describe the same text, so change them through these setters and
// not one at a time.
static void _SetConfigFile (app_record_s::injection_config_s& c, const std::wstring& file)
{
  c.config.config_file      = file;
  c.config.config_file_utf8 = OV_WideToUTF8 (file);
}

static void _SetConfigFolder (app_record_s::injection_config_s& c, const std::wstring& folder)
{
  c.config.config_folder      = folder;
  c.config.config_folder_utf8 = OV_WideToUTF8 (folder);
}

static void _SetDll (app_record_s::injection_config_s& c, const std::wstring& file, const std::wstring& path,
                     const std::wstring& version)
{
  c.dll.dll_file         = file;
  c.dll.dll_file_utf8    = OV_WideToUTF8 (file);
  c.dll.dll_path         = path;
  c.dll.dll_path_utf8    = OV_WideToUTF8 (path);
  c.dll.dll_version      = version;
  c.dll.dll_version_utf8 = OV_WideToUTF8 (version);
}

// A local install in folder under the API name: type, DLL, configuration kind and file.
static void _FillLocal (app_record_s::injection_config_s& c, const std::wstring& folder, const std::wstring& api,
                        const std::wstring& path, const std::wstring& version)
{
  c.type = kTypeLocal;
  _SetDll (c, api + L".dll", path, version);
  // The marker Orvane.Central beside the DLL moves the configuration to the central profile
  // folder. In that case no folder is set here, because it depends on the profile name, which is
  // not known before step 12; step 13 fills it in for the record.
  if (_PathExists (folder + L"\\Orvane.Central"))
    c.config_location = kCentralized;
  else
  {
    c.config_location = kLocalized;
    _SetConfigFolder (c, folder);
  }
  _SetConfigFile (c, api + L".ini");
}

static void _SetGlobalDefaults (app_record_s::injection_config_s& c)
{
  c.type            = kTypeGlobal;
  c.config_location = kCentralized;
  _SetConfigFile (c, L"Orvane.ini");
}

bool NARO_Strategy_IsCpuTrusted (int32_t cpu, uint64_t cachedAt, int64_t now)
{
  // Zero in either value means nothing was remembered. For the age limit, a value cached at
  // 1000000 is still accepted at 1604799 (604799 seconds old) and rejected at 1604800. A time
  // later than now, as after the clock was set back, is rejected too.
  if (cpu == 0 || cachedAt == 0)
    return false;
  const int64_t at = static_cast<int64_t> (cachedAt);
  return at <= now && now - at < NARO_CPU_CACHE_TRUST_S;
}

std::wstring NARO_Strategy_ProfileName (const std::string& name)
{
  std::string clean;
  for (char c : name)
    if (c != '\0')
      clean += c;
  // The dot is removed along with the characters Windows forbids in file names, since the result
  // becomes a folder name.
  static const std::wstring removed = L"\\/:*?\"<>|.";
  std::wstring out;
  for (wchar_t c : OV_UTF8ToWide (clean))
    if (removed.find (c) == std::wstring::npos)
      out += c;
  // Trimming comes after the removal, because a removed character can expose a space: "Game: Part
  // 2 ?" becomes "Game Part 2 " and then "Game Part 2". A name made only of removed characters
  // ends up empty.
  while (! out.empty () && out.back () == L' ')
    out.pop_back ();
  return out;
}

std::vector<app_record_s::details_s::cloud_save_s> NARO_Strategy_CloudSaves (std::vector<naro_cloud_save_view_s>& folders)
{
  std::vector<app_record_s::details_s::cloud_save_s> out;
  std::set<std::wstring> seen;
  for (naro_cloud_save_view_s& f : folders)
  {
    // When the caller gives no exists pointer, the answer goes to this local and is forgotten
    // after the iteration; otherwise it is written back, and a later call can skip the disk check.
    int32_t local = -1;
    int32_t& exists = f.exists != nullptr ? *f.exists : local;
    if (exists == 0)
      continue;
    // Rules for all platforms (0) or including Windows (bit 0) are listed; Linux- or
    // macOS-only rules name folders of another system.  An empty or over-long path names
    // no folder either.
    if ((f.platforms != 0 && (f.platforms & 1) == 0) || f.path.empty () || f.path.size () >= 32767)
    {
      exists = 0;
      continue;
    }
    // The disk is asked only while the answer is unknown (-1). A known 1 goes straight on to the
    // listing.
    if (exists == -1)
      exists = _PathExists (f.path) ? 1 : 0;
    // Several rules can resolve to one folder; the first is listed and the others are skipped. The
    // comparison is exact, so paths that differ in case count as different.
    if (exists == 1 && seen.insert (f.path).second)
    {
      app_record_s::details_s::cloud_save_s entry;
      entry.folder      = f.path;
      entry.folder_utf8 = OV_WideToUTF8 (f.path);
      // ImGui shows the text before ### and builds the widget's ID from what follows, so the
      // rule's index keeps entries apart whatever their folder text is.
      entry.label       = OV_FormatString ("%s###CloudUFS.%d", entry.folder_utf8.c_str (), f.index);
      out.push_back (std::move (entry));
    }
  }
  return out;
}

// Step 1: the local installs the registry lists for the game's folder.
static bool _ScanRegistryInstalls (const std::wstring& installFolder, app_record_s::injection_config_s& scratch)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_LOCAL_INSTALLS_KEY) + L"\\").c_str (), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return false;

  bool found = false;
  DWORD count = 0, longest = 0;
  if (RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
  {
    // The trailing backslash keeps a sibling folder from matching: "C:\Games\App\" is not found in
    // "C:\Games\App2\dxgi.dll".
    const std::wstring needle = installFolder + L"\\";
    std::vector<wchar_t> name (longest + 2);
    // Counting down is needed because the loop deletes values: removing index 5 shifts only the
    // values above it, which were already visited. It also means that, of several matches, the one
    // with the lowest index stays in scratch.
    for (DWORD i = count; i-- > 0;)
    {
      // RegEnumValueW takes the buffer size with room for the terminator and returns the length
      // without it, so length must be reset for each value and then serves to build the path.
      DWORD length = static_cast<DWORD> (name.size ()), type = 0;
      const LSTATUS st = RegEnumValueW (key, i, name.data (), &length, nullptr, &type, nullptr, nullptr);
      if (st == ERROR_NO_MORE_ITEMS)
        break;
      if (st != ERROR_SUCCESS || type != REG_SZ)
        continue;
      const std::wstring path (name.data (), length);
      if (! _ContainsNoCase (path, needle))
        continue;
      // The value's name is the DLL path. The version is read from the file itself and not from
      // the stored data, so an entry whose file yields no version is dropped from the registry.
      const std::wstring version = NARO_Util_GetOrvaneDLLVersion (path.c_str ());
      if (version.empty ())
      {
        const LSTATUS del = RegDeleteValueW (key, path.c_str ());
        if (del != ERROR_SUCCESS)
          LOG_ERROR << "UpdateInjectionStrategy: Failed to delete registry value: " << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (del));
        continue;
      }
      LOG_VERBOSE << "UpdateInjectionStrategy: Found local injection at: " << path;
      found = true;
      // Every known name is looked for in the file's own stem, so the last one it holds wins.
      const std::wstring stem = _Stem (path);
      // A DLL whose stem holds none of the known names keeps its own stem as the API name.
      std::wstring api = stem;
      for (const wchar_t* known : NARO_LOCAL_DLL_NAMES)
        if (_ContainsNoCase (stem, known))
          api = known;
      const std::wstring folder = _Folder (path);
      scratch = app_record_s::injection_config_s ();
      _FillLocal (scratch, folder, api, folder + L"\\" + api + L".dll", version);
    }
  }
  RegCloseKey (key);
  return found;
}

// Step 4.4: a framework DLL in the option's folders.
static bool _FindLocalDll (app_record_s::launch_config_s& option)
{
  const std::wstring exeFolder = option.getExecutableFolder ();
  const std::wstring work      = option.getWorkingDirectory ();
  // The executable's folder is searched completely before the working directory, and the latter is
  // added only when it is set and different, which avoids a second identical search.
  std::vector<std::wstring> folders { exeFolder };
  if (! work.empty () && work != exeFolder)
    folders.push_back (work);
  for (const std::wstring& folder : folders)
    for (const wchar_t* api : NARO_LOCAL_DLL_NAMES)
    {
      const std::wstring candidate = folder + L"\\" + api + L".dll";
      if (! _FileExists (candidate))
        continue;
      // Games and wrappers ship DLLs with these same names, so a file counts only when it carries
      // a framework version; otherwise the search goes on with the next name.
      const std::wstring version = NARO_Util_GetOrvaneDLLVersion (candidate.c_str ());
      if (version.empty ())
        continue;
      _FillLocal (option.injection, folder, api, candidate, version);
      return true;
    }
  return false;
}

// The save rules as the app-info reader resolved them: their final folder, the platforms
// code, and the existence answer kept on the rule itself between refreshes.
static std::vector<naro_cloud_save_view_s> _CloudSaveViews (app_record_s& record)
{
  std::vector<naro_cloud_save_view_s> views;
  for (auto& [index, file] : record.steam_save_files)
  {
    naro_cloud_save_view_s v;
    v.index     = index;
    v.platforms = file.platforms_code;
    v.path      = file.final_folder;
    // The view points into the record's own map, so the answers last beyond the views. The map
    // must not lose entries while the views are in use.
    v.exists    = &file.exists;
    views.push_back (std::move (v));
  }
  return views;
}

void UpdateInjectionStrategy (app_record_s* record, std::set<std::string> ownedContent)
{
  if (record == nullptr || NARO_App_IsBuiltInEntry (record))
    return;
  app_record_s& r = *record;
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const NARO_PathCache& paths = NARO_PathCache::GetInstance ();

  // 1. Local installs in the registry; an empty install folder would match every value.
  app_record_s::injection_config_s scratch;
  const bool registryInstall = ! r.install_dir.empty () && _ScanRegistryInstalls (r.install_dir, scratch);

  // 2. Undo the reordering of an earlier run.
  auto& options = r.launch_configs;
  for (auto& [key, option] : options)
    option.resetValidity ();
  {
    // Step 5 swaps options between keys but leaves their ids alone, so the ids give the earlier
    // order back. If key 0 holds id 1 and key 1 holds id 0, the rebuilt map has id 0 at key 0
    // again. The swap happens only when each option has its own non-negative id; otherwise byId is
    // smaller and using it would lose options.
    app_record_s::launch_config_map_t byId;
    for (const auto& [key, option] : options)
      if (option.id >= 0)
        byId.emplace (option.id, option);
    if (byId.size () == options.size ())
      options.swap (byId);
  }

  // 3. The remembered architecture.
  const int64_t now = static_cast<int64_t> (std::time (nullptr));
  const bool cpuTrusted = NARO_Strategy_IsCpuTrusted (r.metadata.CPU, r.metadata.CPUCached, now);
  const int32_t storeArch = r.steam_common.cpu_arch;

  // 4. Every usable option.
  bool haveFirstUsable = false;
  int32_t firstUsable = 0;
  for (auto& [key, option] : options)
  {
    if (option.valid == 0 || ! option.isExecutablePathValid ())
      continue;
    if (! haveFirstUsable)
    {
      haveFirstUsable = true;
      firstUsable = key;
    }
    // Defaults are set on each run before the search for a local DLL, so an option whose local DLL
    // has disappeared falls back to the global type.
    _SetGlobalDefaults (option.injection);

    // An architecture found by an earlier run is kept. Otherwise the sources are asked in order:
    // the option's or the store's value, the remembered one while it is fresh, and last the
    // executable itself, which costs a file read.
    if (option.injection.cpu == 0)
    {
      const int32_t own = option.cpu;
      int32_t taken;
      if (storeArch != 0xffff)
        taken = own != 0 ? own : storeArch;
      else if (own == 1)
        continue;
      else
        taken = own;

      if (taken == 2 || taken == 1)
        option.injection.cpu = taken;
      else if (cpuTrusted)
        option.injection.cpu = r.metadata.CPU;
      else
      {
        const int machine = NARO_Util_GetBinaryMachine (option.getExecutablePath ().c_str ());
        if (machine == 1 || machine == 2)
        {
          option.injection.cpu = machine;
          r.metadata.CPUCached = static_cast<uint64_t> (now);
        }
        // If the executable gave no answer, a remembered value is used even when it is too old to
        // be trusted.
        if (option.injection.cpu == 0 && r.metadata.CPU != 0)
          option.injection.cpu = r.metadata.CPU;
      }
    }

    _FindLocalDll (option);

    option.isElevated (true);
    if (option.blacklisted == -1 || option.service_default == -1)
      option.refreshBlacklistState ();
    if (option.blacklisted == 0 && option.service_default == 1)
      (void) option.hasAntiCheat ();
  }

  // 5. The first usable option moves to key 0.
  if (haveFirstUsable && firstUsable != 0)
  {
    // Only the contents change places; both keys stay. With options 0, 1 and 2 where 0 is
    // unusable, option 1 goes to key 0 and option 0 to key 1. If no key 0 exists, nothing moves.
    auto zero = options.find (0);
    if (zero != options.end ())
      std::swap (zero->second, options [firstUsable]);
  }

  // 6. Always one option.
  if (options.empty ())
  {
    LOG_ERROR << "UpdateInjectionStrategy: Could not detect any launch configs?! Defaulting to an empty one.";
    // The steps below dereference options.begin (), so the map must not be empty from here on.
    options.emplace (0, app_record_s::launch_config_s ());
  }

  // 7. The first entry.
  {
    auto& first = options.begin ()->second;
    // Step 4 skips unusable options, which can leave the first one without a type or architecture.
    // Step 8 falls back to this entry and relies on both being filled in as far as possible.
    if (first.injection.type == 0)
      _SetGlobalDefaults (first.injection);
    if (first.injection.cpu == 0)
    {
      if (storeArch == 2 || storeArch == 1)
        first.injection.cpu = storeArch;
      else if (r.metadata.CPU == 1 || r.metadata.CPU == 2)
        first.injection.cpu = r.metadata.CPU;
    }
  }

  // 8. The record takes the default option's configuration.
  app_record_s::launch_config_s* chosen = r.GetDefaultLaunchConfig ();
  if (chosen == nullptr || chosen->injection.type == 0)
    chosen = &options.begin ()->second;
  // The profile name belongs to the record and not to the option, so it is saved before the whole
  // structure is overwritten. Step 9 does the same.
  const std::string keptProfile = r.injection.profile_name;
  r.injection = chosen->injection;
  r.injection.profile_name = keptProfile;

  // 9. A registry install stands in when no option was usable.
  if (registryInstall && ! haveFirstUsable)
  {
    // The registry scan does not determine an architecture, so the one already chosen is carried
    // over.
    const int32_t cpu = r.injection.cpu;
    r.injection = scratch;
    r.injection.cpu = cpu;
    r.injection.profile_name = keptProfile;
  }

  // 10. The global service's DLL.
  if (r.injection.type == kTypeGlobal)
  {
    r.injection.config_location = kCentralized;
#ifdef _WIN64
    // An architecture of 1 means 32-bit and 2 means 64-bit. When it is unknown (0), the launcher's
    // own bitness decides: a 64-bit build picks Orvane64.dll, a 32-bit build Orvane32.dll.
    const bool use32 = r.injection.cpu == 1;
#else
    const bool use32 = r.injection.cpu != 2;
#endif
    const std::wstring file = use32 ? L"Orvane32.dll" : L"Orvane64.dll";
    const auto versions = injection.GetVersions ();
    std::wstring version = versions ? (use32 ? versions->dll32 : versions->dll64) : std::wstring ();
#ifndef _WIN64
    if (! use32)
      version = L"64-bit required!";
#endif
    _SetDll (r.injection, file, OV_FormatStringW (L"%ws\\%ws", paths.installFolder, file.c_str ()), version);
  }

  // 11. Registry sync of the local installs.
  {
    // The pointers refer to r.injection and to entries of options, so neither may be changed
    // before the loop below is done.
    std::vector<const app_record_s::injection_config_s*> locals;
    if (r.injection.type == kTypeLocal)
      locals.push_back (&r.injection);
    for (const auto& [key, option] : options)
      if (option.injection.type == kTypeLocal)
        locals.push_back (&option.injection);
    HKEY key = nullptr;
    if (! locals.empty () &&
        RegCreateKeyExW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS)
    {
      std::set<std::wstring> written;
      for (const auto* c : locals)
      {
        // An empty value name would write the key's default value, so incomplete entries are left
        // out.
        if (c->dll.dll_path.empty () || c->dll.dll_version.empty ())
          continue;
        // The record's setup is usually a copy of one option's, and options often share a folder.
        // Comparing lower-case paths writes each DLL once.
        if (! written.insert (NARO_Util_ToLowerW (c->dll.dll_path)).second)
          continue;
        const DWORD bytes = static_cast<DWORD> (c->dll.dll_version.size () * sizeof (wchar_t));
        if (RegSetValueExW (key, c->dll.dll_path.c_str (), 0, REG_SZ,
                            reinterpret_cast<const BYTE*> (c->dll.dll_version.c_str ()), bytes) != ERROR_SUCCESS)
          LOG_ERROR << "UpdateInjectionStrategy: Failed adding local install (" << c->dll.dll_version
                    << ") to registry value: " << c->dll.dll_path;
      }
      RegCloseKey (key);
    }
  }

  // 12. The profile name.
  auto& details = r.details;
  // The name is made once and then kept, so a later change of title does not move the game to
  // another profile folder while the source is set.
  if (details.profile_name_source.empty ())
  {
    details.profile_name_source = r.GetTitle ();
    details.profile_name        = NARO_Strategy_ProfileName (details.profile_name_source);
    details.profile_name_utf8   = OV_WideToUTF8 (details.profile_name);
  }

  // 13-15. Profile folder, configuration path and label.
  auto& config = r.injection.config;
  // This must follow step 12 for the profile name and steps 8 to 10, which replace r.injection. A
  // localized setup already has its folder from _FillLocal.
  if (r.injection.config_location == kCentralized)
    _SetConfigFolder (r.injection, OV_FormatStringW (L"%ws\\Profiles\\%ws", paths.dataFolder, details.profile_name.c_str ()));
  config.config_path      = config.config_folder + L"\\" + config.config_file;
  config.config_path_utf8 = OV_WideToUTF8 (config.config_path);
  config.config_location_text = r.injection.config_location == kCentralized ? "Centralized"
                              : r.injection.config_location == kLocalized   ? "Localized" : "Unknown";

  // 16. Version label.
  if (r.injection.type == kTypeLocal)
    details.version_text = OV_FormatString ("v %s (%s)", r.injection.dll.dll_version_utf8.c_str (), r.injection.dll.dll_file_utf8.c_str ());
  else if (injection.bHasServlet.load ())
    details.version_text = OV_FormatString ("v %s", r.injection.dll.dll_version_utf8.c_str ());

  // 17. Screenshots.
  details.screenshots_folder = config.config_folder + L"\\Screenshots";
  details.has_screenshots    = _PathExists (details.screenshots_folder);

  // 18. Extra launch options.
  details.extra_launch_options = 0;
  for (auto& [key, option] : options)
  {
    // An option that requires no DLC is allowed. One that does needs its DLC in ownedContent, so
    // an empty set rules it out.
    if (option.branch_ok == -1)
      option.branch_ok = (option.required_dlc.empty () ||
                          (! ownedContent.empty () && ownedContent.count (option.required_dlc) != 0)) ? 1 : 0;
    // Key 0 is the main launch after step 5 and is not an extra. With four valid options where the
    // one at key 2 is a duplicate, the count is 2.
    if (key != 0 && option.branch_ok == 1 && option.valid != 0 && option.isExecutablePathValid () && ! option.duplicate)
      ++details.extra_launch_options;
  }

  // 19. Cloud-save folders.
  details.cloud_saves.clear ();
  if (r.show_cloud_saves && ! r.steam_save_files.empty ())
  {
    std::vector<naro_cloud_save_view_s> views = _CloudSaveViews (r);
    details.cloud_saves = NARO_Strategy_CloudSaves (views);
  }

  // 20. Links.
  details.pcgw_url       = r.GetPCGamingWikiURL ();
  details.sgdb_grids_url = r.GetSteamGridDBURL (false);
  details.sgdb_icons_url = r.GetSteamGridDBURL (true);

  // 21. Branches, the newest build first.
  details.branch_list.clear ();
  // Negated keys sort ascending with the highest build first: build 500 becomes -500 and comes
  // before build 300 at -300.
  for (const auto& [name, branch] : r.steam_branches)
    details.branch_list.emplace (NARO_Strategy_BranchKey (branch.build_id), branch);
}
