// Record artwork files, launch references and equality.
#include "utility/games/naro_app_record.h"

#include "utility/ov_utility/naro_exe_icons.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/ov_text.h"

#include <cstring>
#include <filesystem>
#include <typeinfo>

// Finds a record's artwork on disk, turns launch options into text references and back, and
// compares records field by field. The artwork lookups build on GetAssetsPath and FindArtworkFile,
// so a user's own file wins over an extracted or web one. References run from MakeRelativePath
// through GetExecutableReference into MakeLaunchRef; FindLaunchConfig rebuilds one per eligible
// option and compares it with the wanted one. Equals ends in LaunchConfigsEqual, which walks both
// option maps.
static bool _Exists (const std::wstring& path)
{
  return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring app_record_s::GetAssetsPath (void) const
{
  // Callers append a bare file name to the result, so either branch has to end in a backslash.
  if (id == NARO_FrameworkSteamAppId)
    return OV_FormatStringW (L"%ws\\Assets\\", NARO_PathCache::GetInstance ().dataFolder);
  return GetAssetsFolder ();
}

// Array order is priority: with both cover.png and cover.jpg present, the PNG is returned. Kind 1
// searches for "cover"; any other value searches for "icon", and only kind 0 also accepts .ico. An
// empty string means no file matched.
std::wstring app_record_s::FindArtworkFile (int kind) const
{
  const std::wstring stem = GetAssetsPath () + (kind == 1 ? L"cover" : L"icon");
  static const wchar_t* const cover_ext [] = { L".png", L".jpg", L".gif", L".webp" };
  static const wchar_t* const icon_ext  [] = { L".png", L".jpg", L".ico" };
  static const wchar_t* const other_ext [] = { L".png", L".jpg" };

  const wchar_t* const* ext = kind == 1 ? cover_ext : kind == 0 ? icon_ext : other_ext;
  // These counts mirror the array lengths above and must change with them, or the loop skips an
  // entry or reads past the end.
  const size_t          n   = kind == 1 ? 4 : kind == 0 ? 3 : 2;
  for (size_t i = 0; i < n; ++i)
  {
    const std::wstring file = stem + ext [i];
    if (_Exists (file))
      return file;
  }
  return std::wstring ();
}

// The found flag reports only a user's file. It stays false when the extracted icon is returned,
// so a non-empty path can come with found set to false.
std::wstring app_record_s::GetArtworkFile (int kind, const std::wstring& /*name*/, bool* found, bool* /*flag*/)
{
  std::wstring result = FindArtworkFile (kind);
  if (found != nullptr)
    *found = ! result.empty ();
  if (! result.empty () || kind != 0)
    return result;

  // No icon of the user's: the one extracted from the primary executable.  The option
  // with key 0 is read without adding one (this runs on artwork workers too).
  const std::wstring target = GetAssetsPath () + L"icon-original.png";
  const auto         it     = launch_configs.find (0);
  const std::wstring exe    = (it != launch_configs.end ()) ? it->second.executable_path : std::wstring ();
  if (NARO_Util_SaveExtractExeIcon (exe, target))
    return target;
  return std::wstring ();
}

// Returns a path only when the IGDB cover is the one to use. Empty does not mean there is no
// cover: a user's file or the PCGamingWiki one may take precedence.
std::wstring app_record_s::ChooseCoverFile (void) const
{
  if (! UsesWebCover () || ! FindArtworkFile (1).empty ())
    return std::wstring ();
  const std::wstring assets = GetAssetsPath ();
  if (UsesPCGamingWikiCover () && _Exists (assets + L"cover-pcgw.png"))
    return std::wstring ();
  const std::wstring igdb = assets + L"cover-igdb.jpg";
  return _Exists (igdb) ? igdb : std::wstring ();
}

int app_record_s::LookUpWebCover (naro_cover_request_s& request)
{
  return NARO_IGDB_LookupByName (title_clean.empty () ? title_raw : title_clean, request);
}

std::wstring MakeRelativePath (const std::wstring& folder, const std::wstring& path)
{
  if (folder.empty () || path.empty ())
    return std::wstring ();

  // Normalising is purely textual and needs no existing file. It resolves ".." first, so
  // Foo\..\Bar\a.exe does not count as inside Foo.
  auto normalise = [] (const std::wstring& s) {
    std::wstring n = std::filesystem::path (s).lexically_normal ().wstring ();
    for (wchar_t& c : n)
      if (c == L'/')
        c = L'\\';
    return n;
  };
  std::wstring       f = normalise (folder);
  const std::wstring p = normalise (path);
  while (! f.empty () && f.back () == L'\\')
    f.pop_back ();
  if (f.empty ())
    return std::wstring ();

  const size_t n = f.size ();
  // The length test must precede the index. Requiring a separator at n keeps C:\Games\Foo2\a.exe
  // from matching C:\Games\Foo.
  if (p.size () <= n + 1 || p [n] != L'\\')
    return std::wstring ();
  if (_wcsnicmp (p.c_str (), f.c_str (), n) != 0)
    return std::wstring ();
  return p.substr (n + 1);
}

std::string app_record_s::GetExecutableReference (const launch_config_s& option) const
{
  const std::wstring r   = MakeRelativePath (install_dir, option.executable_path);
  std::string        out = OV_WideToUTF8 (r.empty () ? option.executable_path : r);
  // Byte-wise replacement works because a backslash byte never occurs inside a multibyte UTF-8
  // sequence.
  for (char& c : out)
    if (c == '\\')
      c = '/';
  return out;
}

app_record_s::launch_ref_s app_record_s::MakeLaunchRef (const launch_config_s& option) const
{
  launch_ref_s ref;
  // A user option stays "User" even if from_naro is also set. FindLaunchConfig compares these
  // strings exactly, so renaming one stops existing references from matching.
  ref.Source = option.from_user ? "User" : option.from_naro ? "NARO" : "Platform";
  ref.Exe    = GetExecutableReference (option);
  ref.Args   = OV_WideToUTF8 (option.arguments);
  ref.Desc   = OV_WideToUTF8 (option.description);
  return ref;
}

// Source and arguments must match exactly, the executable regardless of case. A matching
// description wins at once; otherwise the first option differing only in description is returned.
// The pointer refers into launch_configs and lasts only as long as that entry.
app_record_s::launch_config_s* app_record_s::FindLaunchConfig (const launch_ref_s& ref)
{
  if (ref.Source.empty ())
    return nullptr;
  launch_config_s* fallback = nullptr;
  for (auto& [key, option] : launch_configs)
  {
    if (option.valid == 0 || option.duplicate || option.branch_ok == 0)
      continue;
    const launch_ref_s r = MakeLaunchRef (option);
    if (r.Source != ref.Source || r.Args != ref.Args || _stricmp (r.Exe.c_str (), ref.Exe.c_str ()) != 0)
      continue;
    if (r.Desc == ref.Desc)
      return &option;
    if (fallback == nullptr)
      fallback = &option;
  }
  return fallback;
}

// Null only when there are no options; a reference that matches nothing gives the first entry in
// map order.
app_record_s::launch_config_s* app_record_s::GetDefaultLaunchConfig (void)
{
  if (launch_configs.empty ())
    return nullptr;
  launch_config_s* found = FindLaunchConfig (metadata.DefaultLaunch);
  return found != nullptr ? found : &launch_configs.begin ()->second;
}

bool app_record_s::HasLaunchConfigForPath (const wchar_t* path, uint32_t length) const
{
  // Zero length must be refused here, since comparing zero characters would report a match for any
  // option.
  if (path == nullptr || length == 0)
    return false;
  for (const auto& [key, option] : launch_configs)
  {
    if (option.valid == 0 || option.executable_path.empty ())
      continue;
    if (_wcsnicmp (option.executable_path.c_str (), path, length) == 0)
      return true;
  }
  return false;
}

int app_record_s::OwnsExecutablePath (const wchar_t* /*file_name*/, const wchar_t* path, uint32_t length)
{
  return HasLaunchConfigForPath (path, length) ? 1 : 0;
}

bool app_record_s::Equals (const app_record_s& o) const
{
  if (typeid (*this) != typeid (o))
    return false;
  if (id != o.id || store != o.store)
    return false;
  if (install_dir != o.install_dir)
    return false;
  if (show_cloud_saves != o.show_cloud_saves || imgui_selectable_id != o.imgui_selectable_id ||
      title_raw != o.title_raw || title_clean != o.title_clean || name != o.name ||
      metadata.Name != o.metadata.Name || metadata.CPU != o.metadata.CPU || metadata.CPUCached != o.metadata.CPUCached)
    return false;
  if (metadata.InstantPlay != o.metadata.InstantPlay || ! (metadata.DefaultLaunch == o.metadata.DefaultLaunch) ||
      metadata.Uses != o.metadata.Uses || metadata.Used != o.metadata.Used || metadata.Category != o.metadata.Category ||
      metadata.Hidden != o.metadata.Hidden || metadata.Pin != o.metadata.Pin)
    return false;
  // Left until last because it walks whole maps. Both calls must yield a non-null map, as the
  // results are dereferenced directly.
  return LaunchConfigsEqual (*GetLaunchConfigsForEquality (), *o.GetLaunchConfigsForEquality ());
}

// Order counts: the same variables listed in a different order compare as unequal.
static bool _EnvEqual (const env_var_list_t& a, const env_var_list_t& b)
{
  if (a.size () != b.size ())
    return false;
  for (size_t i = 0; i < a.size (); ++i)
    if (a [i].name != b [i].name || a [i].value != b [i].value)
      return false;
  return true;
}

bool LaunchConfigsEqual (const app_record_s::launch_config_map_t& a, const app_record_s::launch_config_map_t& b)
{
  // Equal sizes let the loop test only ia against its end while ib advances in step.
  if (a.size () != b.size ())
    return false;
  for (auto ia = a.begin (), ib = b.begin (); ia != a.end (); ++ia, ++ib)
  {
    const app_record_s::launch_config_s& x = ia->second;
    const app_record_s::launch_config_s& y = ib->second;
    // Only fields listed here affect equality, so a new option field goes unnoticed by Equals
    // until it is added.
    if (ia->first != ib->first || x.id != y.id || x.store_index != y.store_index || x.type != y.type ||
        x.cpu != y.cpu || x.platforms != y.platforms || x.executable_path != y.executable_path ||
        x.arguments != y.arguments || x.working_dir != y.working_dir || ! _EnvEqual (x.env_vars, y.env_vars) ||
        x.install_dir != y.install_dir || x.store_executable != y.store_executable ||
        x.application_id != y.application_id ||
        x.install_dir_utf8 != y.install_dir_utf8 || x.branches != y.branches || x.required_dlc != y.required_dlc ||
        x.from_naro != y.from_naro || x.from_user != y.from_user)
      return false;
  }
  return true;
}
