// The launch options section: its model (see the header).
//
//   Helpers ........... paths, equality, the seam
//   Rows .............. references, executable states, the Play row
//   Load .............. rows, executable states, user rows, duplicates, default, selection
//   Validate, IsDirty, Apply
//   Row operations .... add, duplicate, remove, move, unique names, working folders, browse
//   Clipboard ......... export, import
#include "library_props_launch.h"

#include "utility/injection/naro_injection.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_shortcut.h"
#include "utility/ov_utility/ov_text.h"

#include <imgui.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace
{
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  std::string _Fmt (const char* msgid, const std::string& a) { return NARO_L10n_Format (msgid, a); }

  // Replacements for the calls that reach outside this model. Each wrapper below tests its own
  // member and calls the real implementation when that member is null, so a table may replace some
  // calls and leave the rest.
  naro_props_launch_ops_s s_ops;

  bool _GetUser (const app_record_s& r, std::vector<user_config_s>& out)
  {
    return s_ops.get_user_configs != nullptr ? s_ops.get_user_configs (r, out) : NARO_UserLaunchConfigs::Get (r, out);
  }
  bool _SetUser (const app_record_s& r, const std::vector<user_config_s>& list)
  {
    return s_ops.set_user_configs != nullptr ? s_ops.set_user_configs (r, list) : NARO_UserLaunchConfigs::Set (r, list);
  }
  bool _FrameworkAvailable (void)
  {
    return s_ops.framework_available != nullptr ? s_ops.framework_available ()
                                                : NARO_InjectionContext::GetInstance ().bHasServlet.load ();
  }
  bool _PatternBlacklisted (const std::wstring& path)
  {
    return s_ops.pattern_blacklisted != nullptr ? s_ops.pattern_blacklisted (path)
                                                : NARO_InjectionContext::GetInstance ().IsBlacklistedByOtherPattern (path);
  }
  // Takes the path as UTF-8, while the pattern test above and the blacklist call below take it
  // wide, so Load converts for this one only.
  bool _UserBlacklisted (const std::string& path)
  {
    return s_ops.user_blacklisted != nullptr ? s_ops.user_blacklisted (path)
                                             : NARO_InjectionContext::GetInstance ().TestUserList (path, false);
  }
  bool _BlacklistExecutable (const std::wstring& path)
  {
    return s_ops.blacklist_executable != nullptr ? s_ops.blacklist_executable (path)
                                                 : NARO_InjectionContext::GetInstance ().BlacklistExecutable (path);
  }
  bool _HasAntiCheat (const app_record_s::launch_config_s& o)
  {
    return s_ops.has_anticheat != nullptr ? s_ops.has_anticheat (o) : o.hasAntiCheat ();
  }

  // The user flag is tested first, so an option carrying both flags counts as the user's. Load
  // makes no row from such an option: user rows come from the user's own list instead.
  int _KindOf (const app_record_s::launch_config_s& o)
  {
    return o.from_user ? NARO_LaunchRow_User : o.from_naro ? NARO_LaunchRow_Framework : NARO_LaunchRow_Platform;
  }
  // The record's own validity test, asked of a probe: the test caches its answer in the
  // option and marks a failing option unusable, which would hide it from the next Load.
  bool _StartsAFile (const app_record_s::launch_config_s& o)
  {
    app_record_s::launch_config_s probe;
    probe.executable = o.executable;
    return probe.isExecutableValid ();
  }

  // Takes part in rows and executable states: usable and not hidden as a duplicate.
  bool _Listed (const app_record_s::launch_config_s& o) { return o.valid != 0 && ! o.duplicate; }

  // Folds only A to Z: "Game.EXE" equals "game.exe", while bytes outside ASCII must match exactly.
  // That keeps the result independent of the locale, and UTF-8 sequences are never altered.
  bool _EqualsNoCaseAscii (const std::string& a, const std::string& b)
  {
    if (a.size () != b.size ())
      return false;
    for (size_t i = 0; i < a.size (); ++i)
    {
      char x = a [i], y = b [i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char> (x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char> (y - 'A' + 'a');
      if (x != y)
        return false;
    }
    return true;
  }

  // True for a folder as well as a file, since anything that has attributes counts.
  bool _Exists (const std::wstring& path)
  {
    return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES;
  }

  // "C:\Games\a.exe" gives "C:\Games". A path without a separator gives an empty string.
  std::wstring _Parent (const std::wstring& path)
  {
    const size_t cut = path.find_last_of (L"\\/");
    return cut == std::wstring::npos ? std::wstring () : path.substr (0, cut);
  }

  // An empty result is how callers learn that the path can't be expressed below the folder, so
  // they test for it before storing the value.
  std::string _RelativeUtf8 (const std::wstring& folder, const std::wstring& path)
  {
    return NARO_Props_ToForwardSlashes (OV_WideToUTF8 (MakeRelativePath (folder, path)));
  }

  // The first free name among base, "base 2" .. "base 99" (else base itself).
  std::string _UniqueName (const std::string& base, const std::unordered_set<std::string>& taken)
  {
    // The comparison is exact, so "Play" and "play" count as two different names.
    if (taken.count (base) == 0)
      return base;
    for (int n = 2; n <= NARO_PROPS_UNIQUE_SUFFIX_LAST; ++n)
    {
      std::string candidate = base + " " + std::to_string (n);
      if (taken.count (candidate) == 0)
        return candidate;
    }
    // With every suffix taken the caller gets a name that is already in use. Validate then reports
    // the repeated name if a user row carries it.
    return base;
  }
}

// Replaces the whole table, so a member left null here goes back to the real implementation even
// if an earlier call had set it.
void NARO_PropsLaunch_SetOps (const naro_props_launch_ops_s& ops) { s_ops = ops; }

// ---- Helpers -------------------------------------------------------------------------------------

std::string NARO_Props_ToForwardSlashes (std::string text)
{
  std::replace (text.begin (), text.end (), '\\', '/');
  return text;
}

std::wstring NARO_Props_ToBackslashes (std::wstring text)
{
  std::replace (text.begin (), text.end (), L'/', L'\\');
  return text;
}

// Compares everything that is written for an entry. Variables are compared by position, so the
// same variables in another order count as a change.
bool NARO_Props_UserConfigsEqual (const user_config_s& a, const user_config_s& b)
{
  if (a.desc != b.desc || a.exe != b.exe || a.dir != b.dir || a.args != b.args || a.env.size () != b.env.size ())
    return false;
  for (size_t i = 0; i < a.env.size (); ++i)
    if (a.env [i].name != b.env [i].name || a.env [i].value != b.env [i].value)
      return false;
  // A new entry has no other members (null), one read from the file an empty object.
  const bool aEmpty = a.extra.is_null () || (a.extra.is_object () && a.extra.empty ());
  const bool bEmpty = b.extra.is_null () || (b.extra.is_object () && b.extra.empty ());
  // Null and {} both mean "nothing extra" and are equal. Without this an entry that only gained an
  // empty object on its way through the file would look edited.
  return (aEmpty && bEmpty) || a.extra == b.extra;
}

// Order matters: the same entries in another order are unequal, which is what makes a list changed
// by MoveRow get saved.
bool NARO_Props_UserConfigListsEqual (const std::vector<user_config_s>& a, const std::vector<user_config_s>& b)
{
  if (a.size () != b.size ())
    return false;
  for (size_t i = 0; i < a.size (); ++i)
    if (! NARO_Props_UserConfigsEqual (a [i], b [i]))
      return false;
  return true;
}

// A leading slash or a drive letter is enough, so "/x", "\x" and "C:x" all count as absolute
// although they lack a full root. Empty text counts as not absolute, and callers deal with it
// themselves.
bool NARO_Props_IsAbsolutePath (const std::string& utf8)
{
  if (utf8.empty ())
    return false;
  if (utf8 [0] == '\\' || utf8 [0] == '/')
    return true;
  if (utf8.size () >= 2 && utf8 [1] == ':' && ((utf8 [0] >= 'A' && utf8 [0] <= 'Z') || (utf8 [0] >= 'a' && utf8 [0] <= 'z')))
    return true;
  const std::wstring wide = OV_UTF8ToWide (utf8);
  return ! PathIsRelativeW (wide.c_str ());
}

// Judges the joined path, not the text alone, so what counts is where the path ends up. Absolute
// input is refused even when it points into the install folder, because stored values have to be
// relative to it.
bool NARO_Props_StaysInside (const std::wstring& install_folder, const std::string& relative_utf8)
{
  if (relative_utf8.empty () || install_folder.empty () || NARO_Props_IsAbsolutePath (relative_utf8))
    return false;
  const std::wstring full = install_folder + L"\\" + NARO_Props_ToBackslashes (OV_UTF8ToWide (relative_utf8));
  return ! MakeRelativePath (install_folder, full).empty ();
}

// A working folder may also be the install folder itself ("." or anything that resolves to it).
static bool _DirStaysInside (const std::wstring& install_folder, const std::string& dir)
{
  // An empty value is valid: MakeWorkingDirectoryValue uses it for the folder of the executable,
  // and "." for the install folder.
  if (dir.empty () || dir == ".")
    return true;
  if (NARO_Props_StaysInside (install_folder, dir))
    return true;
  // The test above fails for absolute paths and for the install folder alike. Absolute ones have
  // to leave here, or the join below would glue them onto the install folder.
  if (NARO_Props_IsAbsolutePath (dir))
    return false;
  return NARO_Props_PathsEqual (install_folder, install_folder + L"\\" + NARO_Props_ToBackslashes (OV_UTF8ToWide (dir)));
}

// Tells whether a row that Load marked as a repeat still is one. Description and extra members are
// left out, so renaming the row keeps the mark, while a change to executable, arguments, folder or
// variables ends it.
bool launch_row_s::IsUnchangedDuplicate (void) const
{
  if (duplicate_of.empty ())
    return false;
  const user_config_s& a = user_config;
  const user_config_s& b = duplicate_snapshot;
  if (a.exe != b.exe || a.args != b.args || a.dir != b.dir || a.env.size () != b.env.size ())
    return false;
  for (size_t i = 0; i < a.env.size (); ++i)
    if (a.env [i].name != b.env [i].name || a.env [i].value != b.env [i].value)
      return false;
  return true;
}

// ---- Rows ------------------------------------------------------------------------------------------

std::wstring PropertiesSection_LaunchOptions::GetUserExecutablePath (const user_config_s& c) const
{
  // A plain join with no check that the result stays inside: "bin/game.exe" becomes the install
  // folder plus "\bin\game.exe". It relies on Load having stripped trailing separators from the
  // install folder.
  return install_folder + L"\\" + NARO_Props_ToBackslashes (OV_UTF8ToWide (c.exe));
}

std::wstring PropertiesSection_LaunchOptions::GetRowExecutable (const launch_row_s& row) const
{
  // User rows keep their executable relative to the install folder, the others keep the full path.
  // Both come out as full paths here, so they can be looked up in the executable states.
  return row.kind == NARO_LaunchRow_User ? GetUserExecutablePath (row.user_config) : OV_UTF8ToWide (row.executable);
}

// Null when no listed option uses this executable, as for a user row whose new executable hasn't
// been applied yet. The pointer refers into the vector and is only good until the states are
// rebuilt.
const exe_state_s* PropertiesSection_LaunchOptions::FindExeState (const std::wstring& path) const
{
  for (const exe_state_s& s : exe_states)
    if (NARO_Props_PathsEqual (s.path, path))
      return &s;
  return nullptr;
}

// Reuses the const search. Dropping const again is allowed because this object isn't const here.
exe_state_s* PropertiesSection_LaunchOptions::FindExeState (const std::wstring& path)
{
  return const_cast<exe_state_s*> (static_cast<const PropertiesSection_LaunchOptions*> (this)->FindExeState (path));
}

std::string PropertiesSection_LaunchOptions::GetRowStateIcon (const launch_row_s& row) const
{
  const exe_state_s* s = FindExeState (GetRowExecutable (row));
  if (s == nullptr)
    return std::string ();
  // One icon at most: a blocked executable hides the elevated mark, because this test comes first.
  if (s->disabled || s->pattern_blacklisted)
    return "\xef\x80\xa3  ";
  if (s->elevated)
    return "\xef\x94\x85  ";
  return std::string ();
}

// For a user row the reference is built from its current fields on each call, so it follows edits
// that aren't saved yet. If such a row is the default, the default follows along.
app_record_s::launch_ref_s PropertiesSection_LaunchOptions::GetRowLaunchRef (const launch_row_s& row) const
{
  if (row.kind != NARO_LaunchRow_User)
    return row.launch_ref;
  app_record_s::launch_ref_s ref;
  ref.Source = "User";
  const std::wstring full = GetUserExecutablePath (row.user_config);
  const std::wstring rel  = MakeRelativePath (install_folder, full);
  // Falls back to the full path when no relative one exists, so the reference still names an
  // executable instead of nothing.
  ref.Exe  = NARO_Props_ToForwardSlashes (OV_WideToUTF8 (rel.empty () ? full : rel));
  ref.Args = row.user_config.args;
  ref.Desc = row.user_config.desc;
  return ref;
}

// Source, arguments and executable have to match; the description only decides between several
// matches. With rows "A" and "B" that are otherwise equal, a reference called "B" finds the
// second, and one called "C" finds the first. A default therefore survives a renamed option.
int PropertiesSection_LaunchOptions::FindRowForLaunchRef (const app_record_s::launch_ref_s& ref) const
{
  if (ref.Source.empty ())
    return -1;
  int first = -1;
  for (size_t i = 0; i < rows.size (); ++i)
  {
    const app_record_s::launch_ref_s r = GetRowLaunchRef (rows [i]);
    if (r.Source != ref.Source || r.Args != ref.Args || ! _EqualsNoCaseAscii (r.Exe, ref.Exe))
      continue;
    if (r.Desc == ref.Desc)
      return static_cast<int> (i);
    if (first == -1)
      first = static_cast<int> (i);
  }
  return first;
}

// Answers what Apply would store: the chosen row, else a stored default that no row matches, else
// an empty reference, meaning no default.
app_record_s::launch_ref_s PropertiesSection_LaunchOptions::GetDefaultLaunchRef (void) const
{
  if (default_row >= 0 && default_row < static_cast<int> (rows.size ()))
    return GetRowLaunchRef (rows [static_cast<size_t> (default_row)]);
  // Keeps a stored default whose option isn't there at the moment, so opening and applying the
  // section doesn't erase it. RemoveSelectedRow clears the flag when the user removes the default
  // row.
  if (default_missing && keep_stored_default)
    return stored_default;
  return app_record_s::launch_ref_s ();
}

// Returns the entries in row order, which is also the order they are saved in.
std::vector<user_config_s> PropertiesSection_LaunchOptions::CollectUserConfigs (void) const
{
  std::vector<user_config_s> out;
  for (const launch_row_s& row : rows)
    if (row.kind == NARO_LaunchRow_User)
      out.push_back (row.user_config);
  return out;
}

int PropertiesSection_LaunchOptions::PlayRow (void) const
{
  // The default wins over the primary row. The result is -1 when there is neither, so callers have
  // to check it.
  return default_row >= 0 && default_row < static_cast<int> (rows.size ()) ? default_row : primary_row;
}

// ---- Load -------------------------------------------------------------------------------------------

void PropertiesSection_LaunchOptions::Load (app_record_s& record)
{
  // The selection is remembered by reference and not by index, because the rows are rebuilt and
  // may come back in another order. It has to be taken before the rows are cleared.
  app_record_s::launch_ref_s previous;
  if (loaded && selected_row >= 0 && selected_row < static_cast<int> (rows.size ()))
    previous = GetRowLaunchRef (rows [static_cast<size_t> (selected_row)]);

  rows.clear ();
  install_folder        = record.GetInstallPath ();
  // Later joins add their own backslash, so trailing separators have to go: "C:\Game\" becomes
  // "C:\Game".
  while (! install_folder.empty () && (install_folder.back () == L'\\' || install_folder.back () == L'/'))
    install_folder.pop_back ();
  client_launch_options = record.GetStoredSteamLaunchOptions ();
  store_name            = record.store_name;
  info_message.clear ();
  error_message.clear ();
  primary_row = -1;

  // Stands in for a missing map so that the loops below need no null check.
  app_record_s::launch_config_map_t  empty;
  app_record_s::launch_config_map_t* map = record.GetLaunchConfigs ();
  if (map == nullptr)
    map = &empty;
  // The first entry of the map is the candidate for the primary row. It only becomes that if it is
  // listed and of the platform kind; otherwise primary_row stays -1.
  const int primaryId = map->empty () ? -1 : map->begin ()->first;

  // Two passes put all platform rows before the framework rows, and the user rows are appended
  // further down. The row operations rely on the user rows being one block at the end. User
  // options in the map match neither pass.
  for (int pass : { NARO_LaunchRow_Platform, NARO_LaunchRow_Framework })
    for (auto& [id, o] : *map)
    {
      if (! _Listed (o) || _KindOf (o) != pass)
        continue;
      launch_row_s row;
      row.kind              = pass;
      row.config_id         = id;
      // An option without a description is shown under its executable's name, so the row isn't
      // blank.
      row.description       = OV_WideToUTF8 (o.description.empty () ? o.executable : o.description);
      row.executable        = OV_WideToUTF8 (o.executable_path);
      row.arguments         = OV_WideToUTF8 (o.arguments);
      row.working_directory = OV_WideToUTF8 (o.working_dir);
      row.environment       = o.env_vars;
      row.client_can_start  = record.IsPlatformDefault (&o);
      row.launch_ref        = record.MakeLaunchRef (o);
      // The warning is more than text: DuplicateRow refuses a row that has one. The first reason
      // found is the one shown.
      if (! _StartsAFile (o))
        row.warning = _Tr ("This launch option has no executable that can be started directly.");
      else if (MakeRelativePath (install_folder, o.executable_path).empty ())
        row.warning = _Tr ("The executable of this launch option is outside of the game's install folder.");
      // The size before the push is the index the row is about to get.
      if (id == primaryId && pass == NARO_LaunchRow_Platform)
        primary_row = static_cast<int> (rows.size ());
      rows.push_back (std::move (row));
    }

  // Blocking and elevation belong to an executable, not to a row, so there is one state per path.
  // Rows that start the same file share it and change together.
  framework_available = _FrameworkAvailable ();
  exe_states.clear ();
  for (auto& [id, o] : *map)
  {
    // The first listed option of a path supplies the state. Apply picks its option the same way,
    // by the first listed match.
    if (! _Listed (o) || FindExeState (o.executable_path) != nullptr)
      continue;
    // -1 means the value hasn't been determined yet. The refresh has to come before the fields are
    // read below.
    if (o.blacklisted == -1 || o.service_default == -1)
      o.refreshBlacklistState ();
    exe_state_s s;
    s.path                = o.executable_path;
    s.pattern_blacklisted = _PatternBlacklisted (o.executable_path);
    // The option's own blacklist mark and the anti-cheat case decide first. A pattern match leaves
    // the switch off, since it is kept in its own field and isn't the user's choice. Only when
    // none of these apply is the user list asked.
    const bool antiCheat  = o.service_default == 1 && _HasAntiCheat (o);
    if (o.blacklisted == 1 || antiCheat)
      s.disabled = true;
    else if (s.pattern_blacklisted)
      s.disabled = false;
    else
      s.disabled = _UserBlacklisted (OV_WideToUTF8 (o.executable_path));
    s.elevated                = o.isElevated (false);
    s.ignore_blacklist        = o.isIgnoringBlacklist (false);
    // Set only when anti-cheat is the reason: an option that is blacklisted in its own right
    // doesn't count as disabled by default.
    s.anticheat_default       = o.blacklisted != 1 && antiCheat;
    // These copies are the baseline that IsDirty and Apply compare with, so they have to be taken
    // after the final values are set.
    s.disabled_loaded         = s.disabled;
    s.elevated_loaded         = s.elevated;
    s.ignore_blacklist_loaded = s.ignore_blacklist;
    exe_states.push_back (std::move (s));
  }

  // An unreadable list is treated as empty, so there are no user rows and nothing looks edited.
  // The flag lets Validate explain why.
  user_configs_readable = _GetUser (record, user_configs_loaded);
  if (! user_configs_readable)
    user_configs_loaded.clear ();
  for (const user_config_s& c : user_configs_loaded)
  {
    launch_row_s row;
    row.kind        = NARO_LaunchRow_User;
    row.user_config = c;
    rows.push_back (std::move (row));
  }

  // Options the library hid as repeats of an earlier one: their user rows say so.
  std::map<std::wstring, std::string> identities;
  for (auto& [id, o] : *map)
  {
    // The check for listed options can't be used here, because the hidden duplicates are the ones
    // this loop is after.
    if (o.valid == 0 || ! _StartsAFile (o))
      continue;
    // Description isn't part of the key: two options with the same executable, arguments, folder
    // and variables are the same launch, whatever they are called.
    const std::wstring key = o.executable + o.arguments + L"|" + o.working_dir + NARO_EnvVars_Signature (o.env_vars);
    if (! o.duplicate)
    {
      identities.emplace (key, OV_WideToUTF8 (o.description.empty () ? o.executable : o.description));
      continue;
    }
    if (! o.from_user)
      continue;
    // Only names met earlier in the map can be found, so a repeat without a listed predecessor
    // gets no mark.
    const auto found = identities.find (key);
    if (found == identities.end ())
      continue;
    const app_record_s::launch_ref_s ref = record.MakeLaunchRef (o);
    for (launch_row_s& row : rows)
    {
      // A row that is already marked is skipped, so two identical user entries mark two different
      // rows and not the first one twice.
      if (row.kind != NARO_LaunchRow_User || ! row.duplicate_of.empty ())
        continue;
      const app_record_s::launch_ref_s mine = GetRowLaunchRef (row);
      if (mine.Args == ref.Args && mine.Desc == ref.Desc && _EqualsNoCaseAscii (mine.Exe, ref.Exe))
      {
        row.duplicate_of       = found->second;
        // The snapshot is what IsUnchangedDuplicate compares with once the user starts to edit the
        // row.
        row.duplicate_snapshot = row.user_config;
        break;
      }
    }
  }

  // Has to wait until the user rows are in, as the default may be one of them.
  stored_default      = record.metadata.DefaultLaunch;
  default_row         = FindRowForLaunchRef (stored_default);
  // An empty source means that no default was ever chosen, which isn't the same as one that can't
  // be found.
  default_missing     = ! stored_default.Source.empty () && default_row == -1;
  keep_stored_default = true;

  // A reload keeps the user's row if it still exists. If not, the old index stays and is pulled
  // back to the last row where needed: index 7 with 5 rows becomes 4. Only the first load jumps to
  // the default.
  if (loaded)
  {
    const int found = FindRowForLaunchRef (previous);
    if (found != -1)
      selected_row = found;
    else if (selected_row >= static_cast<int> (rows.size ()))
      selected_row = rows.empty () ? 0 : static_cast<int> (rows.size ()) - 1;
  }
  else
    selected_row = default_row != -1 ? default_row : 0;
  loaded = true;
}

// Moves the selection back to the row that Play would start and clears the error. Edits in the
// rows stay as they are.
void PropertiesSection_LaunchOptions::Reset (void)
{
  const int row = default_row >= 0 && default_row < static_cast<int> (rows.size ()) ? default_row : primary_row;
  if (row == -1)
    return;
  selected_row = row;
  error_message.clear ();
}

// ---- Validate, IsDirty, Apply --------------------------------------------------------------------

void PropertiesSection_LaunchOptions::Validate (app_record_s& /*record*/, property_issue_list_t& issues)
{
  // Issues carry 0 when a file can't be read or found, and 1 when an entry itself breaks a rule.
  if (! user_configs_readable)
    issues.push_back ({ 0, _Tr ("lc_user.json could not be read, so your own launch options can't be changed here. Fix or remove the file to edit them.") });

  // The names start with those of the platform and framework rows, so a user row that repeats one
  // of them is reported. Repeats among those rows themselves aren't, as the user can't rename them
  // here.
  std::unordered_set<std::string> names, reported;
  for (const launch_row_s& row : rows)
    if (row.kind != NARO_LaunchRow_User)
      names.insert (row.description);

  // Rows often share an executable and a folder: each is judged once per call.
  enum { _Inside = 0, _Missing = 1, _Outside = 2 };
  std::unordered_map<std::string, int>  exeVerdict;
  std::unordered_map<std::string, bool> dirInside;
  for (const launch_row_s& row : rows)
  {
    if (row.kind != NARO_LaunchRow_User)
      continue;
    const user_config_s& c = row.user_config;
    const std::string name = c.desc.empty () ? std::string (_Tr ("<no description>")) : c.desc;
    // The order of the tests matters. The first use of a name is stored, the second is reported,
    // and later ones find it in the reported set: three rows called "A" give one issue.
    if (! c.desc.empty () && ! names.insert (c.desc).second && reported.insert (c.desc).second)
      issues.push_back ({ 1, _Fmt ("More than one launch option is called \"{0}\".", name) });
    if (c.desc.empty ())
      issues.push_back ({ 1, _Tr ("Every launch option of your own needs a description.") });
    if (c.exe.empty ())
      issues.push_back ({ 1, _Fmt ("\"{0}\" has no executable.", name) });
    else
    {
      // Looks at the disk once for each distinct executable. The inside test runs first, so a path
      // outside the folder is never looked up.
      auto verdict = exeVerdict.find (c.exe);
      if (verdict == exeVerdict.end ())
        verdict = exeVerdict.emplace (c.exe, ! NARO_Props_StaysInside (install_folder, c.exe) ? _Outside
                                             : _Exists (GetUserExecutablePath (c))          ? _Inside : _Missing).first;
      if (verdict->second == _Outside)
        issues.push_back ({ 1, _Fmt ("The executable of \"{0}\" must be inside the install folder of the game.", name) });
      else if (verdict->second == _Missing)
        issues.push_back ({ 0, _Fmt ("The executable of \"{0}\" was not found.", name) });
    }
    auto inside = dirInside.find (c.dir);
    if (inside == dirInside.end ())
      inside = dirInside.emplace (c.dir, _DirStaysInside (install_folder, c.dir)).first;
    if (! inside->second)
      issues.push_back ({ 1, _Fmt ("The working directory of \"{0}\" must be inside the install folder of the game.", name) });
    // Stops at the first bad variable, so a row gets one issue however many of its variables need
    // fixing.
    for (size_t i = 0; i < c.env.size (); ++i)
      if (NARO_EnvVars_Validate (c.env, i, NARO_EnvVars_LaunchMode).severity == 3)
      {
        issues.push_back ({ 1, _Fmt ("The environment variables of \"{0}\" need to be fixed.", name) });
        break;
      }
  }
}

// Compares the model with what Load read. It works on values, so undoing an edit by hand makes the
// section unchanged again.
bool PropertiesSection_LaunchOptions::IsDirty (void)
{
  size_t n = 0;
  for (const launch_row_s& row : rows)
  {
    if (row.kind != NARO_LaunchRow_User)
      continue;
    // n counts user rows only and so lines up with the loaded list. A row past its end was added,
    // and one that differs was edited or moved.
    if (n >= user_configs_loaded.size () || ! NARO_Props_UserConfigsEqual (row.user_config, user_configs_loaded [n]))
      return true;
    ++n;
  }
  // Catches rows removed from the end: with 3 loaded and 2 left, the loop above finds no
  // difference.
  if (n != user_configs_loaded.size ())
    return true;
  if (! (GetDefaultLaunchRef () == stored_default))
    return true;
  for (const exe_state_s& s : exe_states)
    if (s.disabled != s.disabled_loaded || s.ignore_blacklist != s.ignore_blacklist_loaded || s.elevated != s.elevated_loaded)
      return true;
  return false;
}

// Saves in a fixed order: the user's list, then the executable states, then the default. The
// returned flags tell the caller what has to be refreshed.
int PropertiesSection_LaunchOptions::Apply (app_record_s& record)
{
  const std::vector<user_config_s> configs = CollectUserConfigs ();
  error_text.clear ();
  int result = 0;
  if (! NARO_Props_UserConfigListsEqual (configs, user_configs_loaded))
  {
    // Failing here leaves before the states and the default are touched, so the edits remain in
    // the model and can be applied again.
    if (! _SetUser (record, configs))
    {
      error_text = _Tr ("Your launch options could not be saved to lc_user.json. See the log for details.");
      return PropsApply_Failed;
    }
    result = PropsApply_Repopulate;
  }

  app_record_s::launch_config_map_t* map = record.GetLaunchConfigs ();
  for (const exe_state_s& s : exe_states)
  {
    if (map == nullptr)
      break;
    // A state holds a path and not a pointer to an option, so the option is looked up afresh.
    // States without a listed option are skipped.
    app_record_s::launch_config_s* option = nullptr;
    for (auto& [id, o] : *map)
      if (_Listed (o) && o.executable_path == s.path)
      {
        option = &o;
        break;
      }
    if (option == nullptr)
      continue;
    // Only switches the user changed are written, so a value that came from a default isn't turned
    // into a stored choice by an unrelated Apply.
    if (s.disabled != s.disabled_loaded)
      option->setBlacklisted (s.disabled);
    if (s.ignore_blacklist != s.ignore_blacklist_loaded)
      option->setIgnoreBlacklist (s.ignore_blacklist);
    // The framework stays off for the executable itself while the service runs for what
    // it starts: the blacklist entry is made sure of on every Apply.
    if (s.disabled && s.ignore_blacklist)
      _BlacklistExecutable (s.path);
    if (s.elevated != s.elevated_loaded)
      option->setElevated (s.elevated);
  }

  // Read from the current rows, so a default row that was edited is stored with its new fields.
  // The comparison is with the record itself, and an equal default adds no flags.
  const app_record_s::launch_ref_s ref = GetDefaultLaunchRef ();
  if (! (ref == record.metadata.DefaultLaunch))
  {
    record.metadata.DefaultLaunch = ref;
    result |= PropsApply_Changed | PropsApply_RefreshSelection;
  }
  // The loaded baselines aren't updated here. IsDirty goes on comparing with the old values until
  // Load runs again.
  return result;
}

// ---- Row operations ----------------------------------------------------------------------------------

std::string PropertiesSection_LaunchOptions::GetRowDescription (const launch_row_s& row) const
{
  return row.kind == NARO_LaunchRow_User ? row.user_config.desc : row.description;
}

// Looks at rows of every kind and compares exactly, including case.
bool PropertiesSection_LaunchOptions::HasRowNamed (const std::string& name) const
{
  return std::any_of (rows.begin (), rows.end (), [&] (const launch_row_s& r) { return GetRowDescription (r) == name; });
}

// Counts the names of all rows, because Validate also reports a user row that repeats a platform
// or framework name.
std::string PropertiesSection_LaunchOptions::MakeUniqueDescription (const std::string& base) const
{
  std::unordered_set<std::string> taken;
  for (const launch_row_s& r : rows)
    taken.insert (GetRowDescription (r));
  return _UniqueName (base, taken);
}

// Turns a folder into the stored form. With the install folder C:\G and the executable
// C:\G\bin\a.exe, C:\G\bin gives "", C:\G gives "." and C:\G\data gives "data". A folder that
// can't be expressed that way returns false with out empty.
bool PropertiesSection_LaunchOptions::MakeWorkingDirectoryValue (const std::wstring& folder, const std::wstring& executable,
                                                                 std::string& out) const
{
  out.clear ();
  // Tested before the install folder, so an executable directly in the install folder gets the
  // empty value and not ".".
  if (folder.empty () || NARO_Props_PathsEqual (folder, _Parent (executable)))
    return true;
  if (NARO_Props_PathsEqual (folder, install_folder))
  {
    out = ".";
    return true;
  }
  const std::string rel = _RelativeUtf8 (install_folder, folder);
  if (rel.empty ())
    return false;
  out = rel;
  return true;
}

// Adds the row at the end, inside the block of user rows, and selects it. Nothing is saved until
// Apply.
void PropertiesSection_LaunchOptions::AddUserRow (void)
{
  launch_row_s row;
  row.kind             = NARO_LaunchRow_User;
  row.user_config.desc = MakeUniqueDescription (_Tr ("New launch option"));
  // Starts with the executable of the primary row as a likely choice. Without a primary row, or
  // with one outside the install folder, it stays empty and Validate asks for it.
  if (primary_row >= 0 && primary_row < static_cast<int> (rows.size ()))
    row.user_config.exe = _RelativeUtf8 (install_folder, OV_UTF8ToWide (rows [static_cast<size_t> (primary_row)].executable));
  rows.push_back (std::move (row));
  selected_row = static_cast<int> (rows.size ()) - 1;
  info_message.clear ();
  error_message.clear ();
}

// Makes an editable user row from a row of any kind and returns its index, or -1 if that isn't
// possible. The new row never inherits a duplicate mark.
int PropertiesSection_LaunchOptions::DuplicateRow (int index)
{
  if (index < 0 || index >= static_cast<int> (rows.size ()))
    return -1;
  const launch_row_s source = rows [static_cast<size_t> (index)];
  launch_row_s row;
  row.kind = NARO_LaunchRow_User;
  if (source.kind == NARO_LaunchRow_User)
    row.user_config = source.user_config;
  else
  {
    const std::wstring exe = OV_UTF8ToWide (source.executable);
    const std::string  rel = _RelativeUtf8 (install_folder, exe);
    // User rows can only name an executable inside the install folder, so a row with a warning or
    // without a relative path can't be copied.
    if (! source.warning.empty () || rel.empty ())
      return -1;
    row.user_config.exe  = rel;
    row.user_config.args = source.arguments;
    row.user_config.env  = source.environment;
    // A folder outside the install folder can't be stored. The copy then falls back to the empty
    // value, the folder of its executable.
    if (! MakeWorkingDirectoryValue (OV_UTF8ToWide (source.working_directory), exe, row.user_config.dir))
      row.user_config.dir.clear ();
  }
  const std::string from = GetRowDescription (source);
  // Copying "Play" gives "Play (copy)", and copying it once more gives "Play (copy) 2".
  row.user_config.desc = MakeUniqueDescription (_Fmt ("{0} (copy)", from.empty () ? std::string (_Tr ("Launch option")) : from));
  rows.push_back (std::move (row));
  selected_row = static_cast<int> (rows.size ()) - 1;
  error_message.clear ();
  info_message.clear ();
  return selected_row;
}

// Removes user rows only. The indexes have to be corrected before the erase, while they still
// describe the old list.
void PropertiesSection_LaunchOptions::RemoveSelectedRow (void)
{
  const int i = selected_row;
  if (i < 0 || i >= static_cast<int> (rows.size ()) || rows [static_cast<size_t> (i)].kind != NARO_LaunchRow_User)
    return;
  // Removing the default row also drops the stored default, or GetDefaultLaunchRef could go on
  // returning a choice the user has just deleted. A default further down moves up by one: with
  // default 5, removing row 3 leaves 4.
  if (i == default_row)
  {
    default_row         = -1;
    keep_stored_default = false;
  }
  else if (i < default_row)
    --default_row;
  if (primary_row > i)
    --primary_row;   // never happens (user rows come last); kept for the invariant
  rows.erase (rows.begin () + i);
  // The row that moved into the gap becomes selected, or the last one if the end was removed. An
  // empty list gives 0.
  selected_row = std::max (0, std::min (i, static_cast<int> (rows.size ()) - 1));
  info_message.clear ();
  error_message.clear ();
}

// Swaps two user rows. Both ends are checked, so a user row can't move up among the platform or
// framework rows.
void PropertiesSection_LaunchOptions::MoveRow (int index, int step)
{
  const int j = index + step;
  const int n = static_cast<int> (rows.size ());
  if (index < 0 || index >= n || j < 0 || j >= n)
    return;
  if (rows [static_cast<size_t> (index)].kind != NARO_LaunchRow_User || rows [static_cast<size_t> (j)].kind != NARO_LaunchRow_User)
    return;
  std::swap (rows [static_cast<size_t> (index)], rows [static_cast<size_t> (j)]);
  // The default is an index, so it has to follow its row to whichever side of the swap it went.
  if (default_row == index)
    default_row = j;
  else if (default_row == j)
    default_row = index;
  selected_row = j;
}

// Takes what the user picked, a shortcut included. All checks come before the first write, so a
// refused choice leaves the row as it was and only sets the error.
void PropertiesSection_LaunchOptions::SetUserExecutable (launch_row_s& row, const std::wstring& chosen)
{
  const launch_target_s target = NARO_Util_ResolveLaunchTarget (chosen);
  if (! target.valid)
  {
    error_message = _Tr ("Please select an executable (.exe or .bat), or a shortcut to one.");
    return;
  }
  const std::string rel = _RelativeUtf8 (install_folder, target.path);
  if (rel.empty ())
  {
    error_message = _Tr ("The executable must be inside the install folder of the game.");
    return;
  }
  error_message.clear ();
  row.user_config.exe = rel;
  if (target.fromShortcut)
  {
    // Arguments the user already typed win over those of the shortcut.
    if (row.user_config.args.empty ())
      row.user_config.args = OV_WideToUTF8 (target.arguments);
    std::string dir;
    // The shortcut's folder replaces the row's folder only if it can be stored. Otherwise the row
    // keeps what it had.
    if (MakeWorkingDirectoryValue (target.workingDirectory, target.path, dir))
      row.user_config.dir = dir;
  }
}

// The value depends on the row's current executable: picking that file's own folder stores an
// empty value, which then follows the executable if it is changed later.
void PropertiesSection_LaunchOptions::SetUserWorkingFolder (launch_row_s& row, const std::wstring& chosen)
{
  std::string dir;
  if (! MakeWorkingDirectoryValue (chosen, GetUserExecutablePath (row.user_config), dir))
  {
    error_message = _Tr ("The working directory must be inside the install folder of the game.");
    return;
  }
  error_message.clear ();
  row.user_config.dir = dir;
}

// ---- Clipboard -----------------------------------------------------------------------------------------

std::string PropertiesSection_LaunchOptions::ExportRowsText (const app_record_s& record, bool only_selected)
{
  std::vector<user_config_s> list;
  if (only_selected)
  {
    // A selected row that isn't the user's gives empty text and no message, as only user entries
    // can be exported.
    if (selected_row < 0 || selected_row >= static_cast<int> (rows.size ()) ||
        rows [static_cast<size_t> (selected_row)].kind != NARO_LaunchRow_User)
      return std::string ();
    list.push_back (rows [static_cast<size_t> (selected_row)].user_config);
  }
  else
    list = CollectUserConfigs ();
  if (list.empty ())
    return std::string ();

  // The list comes from the rows, so the exported text includes edits that haven't been applied.
  std::string text = NARO_UserLaunchConfigs::Export (record, list);
  if (text.empty ())
  {
    error_message = _Tr ("The launch options could not be exported.");
    return text;
  }
  error_message.clear ();
  if (list.size () == 1)
    info_message = _Fmt ("Copied \"{0}\" to the clipboard.", list.front ().desc);
  else
    info_message = NARO_L10n_FormatText (NARO_L10n::GetInstance ().TranslatePlural (nullptr, "Copied {0} launch option to the clipboard.",
                                                                                   "Copied {0} launch options to the clipboard.",
                                                                                   static_cast<int64_t> (list.size ())),
                                         std::to_string (list.size ()));
  return text;
}

void PropertiesSection_LaunchOptions::ExportRowsToClipboard (const app_record_s& record, bool only_selected)
{
  const std::string text = ExportRowsText (record, only_selected);
  // Nothing is copied on failure, so whatever the clipboard held stays there.
  if (! text.empty ())
    ImGui::SetClipboardText (text.c_str ());
}

// Takes all entries or none: everything is parsed and checked before the first row is added, so
// each early return leaves the rows untouched. The new rows live in the model only until Apply.
void PropertiesSection_LaunchOptions::ImportRowsFromText (const app_record_s& record, const char* text)
{
  if (text == nullptr || text [0] == '\0')
  {
    error_message = _Tr (NARO_UserLaunchConfigs::NoOptionsMessage);
    return;
  }
  std::vector<user_config_s> entries;
  std::string error;
  if (! NARO_UserLaunchConfigs::ImportFromClipboard (record, text, entries, error))
  {
    error_message = error.empty () ? std::string (_Tr (NARO_UserLaunchConfigs::NoOptionsMessage)) : error;
    return;
  }
  // Imported paths are someone else's text: each must stay inside this game's folder.
  for (const user_config_s& e : entries)
  {
    // This name is only for the messages. The row gets its final name further down.
    const std::string name = e.desc.empty () ? std::string (_Tr ("Imported launch option")) : e.desc;
    if (! NARO_Props_StaysInside (install_folder, e.exe))
    {
      error_message = _Fmt ("The executable of \"{0}\" must be inside the install folder of the game.", name);
      LOG_WARNING << "[Properties] Refused an import whose executable leaves the install folder: " << e.exe;
      return;
    }
    if (! _DirStaysInside (install_folder, e.dir))
    {
      error_message = _Fmt ("The working directory of \"{0}\" must be inside the install folder of the game.", name);
      LOG_WARNING << "[Properties] Refused an import whose working directory leaves the install folder: " << e.dir;
      return;
    }
  }

  // Grows with each entry, so names are unique within the import too: two entries called "A"
  // arrive as "A" and "A 2" if no row has those names.
  std::unordered_set<std::string> taken;
  for (const launch_row_s& r : rows)
    taken.insert (GetRowDescription (r));
  const int first = static_cast<int> (rows.size ());
  for (user_config_s& e : entries)
  {
    launch_row_s row;
    row.kind        = NARO_LaunchRow_User;
    row.user_config = std::move (e);
    // Reads from the row, because the entry has just been moved from and can't be relied on any
    // more.
    row.user_config.desc = _UniqueName (row.user_config.desc.empty () ? std::string (_Tr ("Imported launch option"))
                                                                      : row.user_config.desc, taken);
    taken.insert (row.user_config.desc);
    rows.push_back (std::move (row));
  }
  // Selects the first imported row, which is the old row count, as the new rows are appended.
  selected_row = first;
  error_message.clear ();
  const size_t added = rows.size () - static_cast<size_t> (first);
  if (added == 1)
    info_message = _Fmt ("Imported \"{0}\" from the clipboard. Apply to keep it.", rows.back ().user_config.desc);
  else
    info_message = NARO_L10n_FormatText (NARO_L10n::GetInstance ().TranslatePlural (nullptr, "Imported {0} launch option from the clipboard. Apply to keep it.",
                                                                                   "Imported {0} launch options from the clipboard. Apply to keep them.",
                                                                                   static_cast<int64_t> (added)),
                                         std::to_string (added));
}

void PropertiesSection_LaunchOptions::ImportRowsFromClipboard (const app_record_s& record)
{
  // The clipboard may hold no text, in which case ImGui can return null. ImportRowsFromText
  // handles that with a message.
  ImportRowsFromText (record, ImGui::GetClipboardText ());
}
