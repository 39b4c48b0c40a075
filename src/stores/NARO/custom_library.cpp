// The launcher's own store (see the header).
#include "custom_library.h"

#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "stores/store_util.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_launch.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

int NARO_AddGameRequest = 0;

namespace
{
  // Readers, writers and the deletions below all name the 64-bit view, so they work on the same
  // keys whatever the build.
  constexpr REGSAM  kWriterAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY;
  constexpr REGSAM  kReaderAccess = KEY_READ | KEY_WOW64_64KEY;
  constexpr char    kCoverSource [] = "igdb";
  // FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI
  constexpr FILEOP_FLAGS kDeleteFlags = 0x614;

  // A value of another type or size counts as absent: a REG_SZ "7" gives nullopt, not 7. Data over
  // four bytes makes the query fail instead of overrunning the buffer.
  std::optional<DWORD> _ReadDword (HKEY key, const wchar_t* value)
  {
    DWORD data = 0, size = sizeof (data), type = 0;
    if (RegQueryValueExW (key, value, nullptr, &type, reinterpret_cast<BYTE*> (&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof (data))
      return std::nullopt;
    return data;
  }

  // REG_SZ with its terminating NUL, as the type's contract asks.
  bool _WriteText (HKEY key, const wchar_t* value, const std::wstring& text)
  {
    // The size is in bytes and includes the NUL: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW (key, value, 0, REG_SZ, reinterpret_cast<const BYTE*> (text.c_str ()),
                           static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t))) == ERROR_SUCCESS;
  }

  bool _WriteDword (HKEY key, const wchar_t* value, DWORD data)
  {
    return RegSetValueExW (key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*> (&data), sizeof (data)) == ERROR_SUCCESS;
  }

  // The highest "ID" among the games already stored (0 without any).
  uint32_t _HighestStoredId (HKEY games)
  {
    uint32_t highest = 0;
    // Goes by the "ID" values and not the subkey names. A subkey without a readable "ID" doesn't
    // count here; the loop in NARO_AddCustomAppID steps past it.
    NARO_Store_ForEachSubkey (games, kReaderAccess, NARO_SubkeyOrder::FirstFirst, [&] (const std::wstring&, HKEY game)
    {
      if (const std::optional<DWORD> id = _ReadDword (game, L"ID"))
        highest = std::max<uint32_t> (highest, *id);
    });
    return highest;
  }

  std::wstring _GameSubkey (uint32_t id)
  {
    return std::wstring (NARO_CUSTOM_GAMES_KEY) + std::to_wstring (id);
  }

  // The pointer refers into the text passed in, so it may be used only while that string lives.
  const wchar_t* _OrNull (const std::wstring& text)
  {
    return text.empty () ? L"(null)" : text.c_str ();
  }
}

// Splits a path into the forms the registry keeps: "C:\Games\Foo\foo.exe" gives the file name
// "foo.exe" and the parent "C:\Games\Foo". The parent is normalized again so that it has the same
// form as the full path.
naro_custom_paths_s NARO_Custom_NormalizedPaths (std::wstring_view path)
{
  naro_custom_paths_s out;
  out.full      = NARO_Store_NormalizePath (path, false);
  out.file_name = NARO_Store_LastComponent (out.full);
  out.parent    = NARO_Store_NormalizePath (NARO_Util_GetParentFolder (out.full), false);
  return out;
}

std::wstring NARO_Custom_AssetsFolder (uint32_t id)
{
  return OV_FormatStringW (L"%ws\\Assets\\Custom\\%u\\", NARO_PathCache::GetInstance ().dataFolder, id);
}

// Stores a new game and returns its id, or 0 on failure, which is why 0 is never given out. The
// list in memory is not touched; the game appears in it through NARO_GetCustomAppIDs.
uint32_t NARO_AddCustomAppID (const std::wstring& name, const std::wstring& exe, const std::wstring& options,
                              const std::wstring& workingDirectory)
{
  const naro_custom_paths_s paths = NARO_Custom_NormalizedPaths (exe);
  const std::wstring workDir = workingDirectory.empty () ? paths.parent : workingDirectory;

  HKEY games = nullptr;
  // Creates the key for the first game and merely opens it when it is already there.
  if (RegCreateKeyExW (HKEY_CURRENT_USER, NARO_CUSTOM_GAMES_KEY, 0, nullptr, 0, kWriterAccess, nullptr, &games, nullptr) != ERROR_SUCCESS)
    return 0;

  // "NextID" may have been deleted or set back while games remain: never hand out an id
  // below the ones in use, and never write into a subkey that already existed.
  uint32_t id = _ReadDword (games, L"NextID").value_or (1);
  // With "NextID" at 3 and a stored game 7 this is max (3, 1, 8) = 8. Without "NextID" and without
  // games it is 1.
  id = std::max<uint32_t> ({ id, 1u, _HighestStoredId (games) + 1 });

  HKEY game = nullptr;
  // The step to the next id also runs after a failed create. Should the id wrap to 0 the loop
  // ends, since 0 means failure to the caller.
  for (uint32_t tries = 0; tries < NARO_CustomAddMaxTries && id != 0; ++tries, ++id)
  {
    DWORD disposition = 0;
    HKEY  key         = nullptr;
    if (RegCreateKeyExW (games, std::to_wstring (id).c_str (), 0, nullptr, 0, kWriterAccess, nullptr, &key, &disposition) != ERROR_SUCCESS)
      continue;
    // RegCreateKeyExW also succeeds on a subkey that exists. Only a newly created one is taken;
    // otherwise the handle is closed and the next id tried, so a leftover subkey "8" makes the
    // game 9.
    if (disposition == REG_CREATED_NEW_KEY)
    {
      game = key;
      break;
    }
    RegCloseKey (key);
  }
  if (game == nullptr)
  {
    RegCloseKey (games);
    return 0;
  }

  // The first write that fails turns ok false and the rest are skipped.
  bool ok = _WriteDword (game, L"ID", id);
  ok = ok && _WriteText (game, L"Name",          name);
  ok = ok && _WriteText (game, L"Exe",           paths.full);
  ok = ok && _WriteText (game, L"ExeFileName",   paths.file_name);
  ok = ok && _WriteText (game, L"InstallDir",    paths.parent);
  ok = ok && _WriteText (game, L"WorkingDir",    workDir);
  ok = ok && _WriteText (game, L"LaunchOptions", options);
  // Closed before the possible deletion below, because a deleted key lingers until its last handle
  // is closed.
  RegCloseKey (game);
  if (! ok)
  {
    // A half-written game would hold its id without ever being listed.
    RegDeleteKeyExW (HKEY_CURRENT_USER, _GameSubkey (id).c_str (), KEY_WOW64_64KEY, 0);
    RegCloseKey (games);
    return 0;
  }

  LOG_INFO << "Custom game:";
  LOG_INFO << "ID:            " << id;
  LOG_INFO << "Name:          " << _OrNull (name);
  LOG_INFO << "Exe:           " << paths.full;
  LOG_INFO << "ExeFileName:   " << paths.file_name;
  LOG_INFO << "InstallDir:    " << paths.parent;
  LOG_INFO << "WorkingDir:    " << workDir;
  LOG_INFO << "LaunchOptions: " << _OrNull (options);
  LOG_INFO << "Successfully added custom game to NARO!";

  // Written last and without a check: if it fails, the next call still starts above the highest
  // stored id. While it holds, the id of a removed game isn't used again: after game 8 is added
  // and removed, the next one is 9.
  _WriteDword (games, L"NextID", id + 1);
  RegCloseKey (games);
  return id;
}

namespace
{
  LSTATUS WINAPI _SystemSetValue (HKEY key, const wchar_t* value, DWORD type, const BYTE* data, DWORD size)
  {
    return RegSetValueExW (key, value, 0, type, data, size);
  }
  const naro_custom_registry_ops_s  kSystemRegistry = { _SystemSetValue };
  // The table through which NARO_ModifyCustomAppID writes its new values. Adding a game and
  // putting old values back call the registry directly.
  const naro_custom_registry_ops_s* s_registry      = &kSystemRegistry;

  // One value as it was stored before a change, to put it back.
  struct stored_value_s
  {
    // Not a copy: it points to one of the literals in NARO_ModifyCustomAppID's table of values.
    const wchar_t*    name   = nullptr;
    // False means there was no such value, so putting it back means deleting it.
    bool              exists = false;
    DWORD             type   = REG_NONE;
    std::vector<BYTE> bytes;
  };

  // Asks for the size first and then for the bytes; v.name must be set beforehand. A value that
  // doesn't exist is a success with exists left false. False means the old content is unknown, and
  // the caller then must not overwrite it.
  bool _ReadStored (HKEY key, stored_value_s& v)
  {
    DWORD size = 0;
    const LSTATUS status = RegQueryValueExW (key, v.name, nullptr, &v.type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
      return true;
    if (status != ERROR_SUCCESS)
      return false;
    v.bytes.resize (size);
    // If the value grew since the size was asked, this call fails and so does the read. If it
    // shrank, the resize below cuts the buffer to what was really read.
    if (RegQueryValueExW (key, v.name, nullptr, &v.type, v.bytes.data (), &size) != ERROR_SUCCESS)
      return false;
    v.bytes.resize (size);
    v.exists = true;
    return true;
  }

  // A value that is to be deleted but is already gone is in its old state, so that isn't logged. A
  // failure is logged and nothing more, so the caller goes on with the remaining values.
  void _Restore (HKEY key, const stored_value_s& v)
  {
    const LSTATUS status = v.exists
      ? RegSetValueExW (key, v.name, 0, v.type, v.bytes.data (), static_cast<DWORD> (v.bytes.size ()))
      : RegDeleteValueW (key, v.name);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      LOG_ERROR << "[Custom] Could not put back the value " << v.name << ": " << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (status));
  }

  // The subkeys whose "ID" is the id, whatever their names: the game as the scan lists it.
  std::vector<std::wstring> _SubkeysOf (uint32_t id, LSTATUS* status)
  {
    std::vector<std::wstring> names;
    HKEY games = nullptr;
    *status = RegOpenKeyExW (HKEY_CURRENT_USER, NARO_CUSTOM_GAMES_KEY, 0, kReaderAccess, &games);
    // A missing games key also returns no names. The status tells that apart from a key that
    // opened but holds no such game.
    if (*status != ERROR_SUCCESS)
      return names;
    NARO_Store_ForEachSubkey (games, kReaderAccess, NARO_SubkeyOrder::FirstFirst, [&] (const std::wstring& name, HKEY game)
    {
      // A subkey without a readable "ID" gives an empty optional, which never equals the id. The
      // names are only collected here: deleting subkeys during the walk would shift the ones still
      // to come.
      if (_ReadDword (game, L"ID") == std::optional<DWORD> (id))
        names.push_back (name);
    });
    RegCloseKey (games);
    return names;
  }
}

// The table is kept by pointer and not copied, so it must outlive its use. Null brings back the
// system's own functions.
void NARO_Custom_SetRegistryOps (const naro_custom_registry_ops_s* ops)
{
  s_registry = ops != nullptr ? ops : &kSystemRegistry;
}

// Points a stored game at another executable. The registry is changed first and the record in
// memory only after every write succeeded, so on false the record is as it was.
bool NARO_ModifyCustomAppID (app_record_s& record, std::wstring_view exe, std::wstring_view options,
                             std::wstring workingDirectory)
{
  const naro_custom_paths_s paths = NARO_Custom_NormalizedPaths (exe);
  if (workingDirectory.empty ())
    workingDirectory = paths.parent;
  // A string_view need not end in a NUL, and the table below needs the address of a std::wstring.
  const std::wstring arguments (options);

  // The game is found by its "ID", as the scan and the removal find it: a subkey named by
  // the id may hold another game.
  LSTATUS status = ERROR_SUCCESS;
  const std::vector<std::wstring> names = _SubkeysOf (record.id, &status);
  if (names.empty ())
  {
    LOG_ERROR << "[Custom] Game " << record.id << " is stored nowhere: its executable was not changed";
    return false;
  }

  // The table points to the strings and owns none of them. Its order also ties the steps below
  // together: entry i of a subkey's old values belongs to entry i here.
  const std::pair<const wchar_t*, const std::wstring*> values [] = {
    { L"Exe", &paths.full }, { L"ExeFileName", &paths.file_name }, { L"InstallDir", &paths.parent },
    { L"WorkingDir", &workingDirectory }, { L"LaunchOptions", &arguments } };

  // Every value of every subkey, or none: the old values are read first and put back when
  // a write fails, so the game never points at a mix of two executables.
  struct touched_s { HKEY key; std::vector<stored_value_s> old; size_t written; };
  std::vector<touched_s> touched;
  bool ok = true;
  for (const std::wstring& name : names)
  {
    HKEY game = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + name).c_str (), 0, kWriterAccess, &game) != ERROR_SUCCESS)
    {
      ok = false;
      break;
    }
    // Recorded before anything else can fail, so the loop at the end closes this handle on every
    // path.
    touched.push_back ({ game, { }, 0 });
    // The reference stays valid for this pass only; the next push_back may move the elements.
    touched_s& t = touched.back ();
    for (const auto& [value, text] : values)
    {
      stored_value_s v;
      v.name = value;
      // The break leaves only the inner loop. With ok false the write loop doesn't start, so no
      // value is written unless all five old ones of this subkey are known.
      if (! _ReadStored (game, v))
      {
        ok = false;
        break;
      }
      t.old.push_back (std::move (v));
    }
    // The step also runs after a failed write, so written includes the value that failed. If the
    // third write fails, written is 3 and the first three values are put back.
    for (size_t i = 0; ok && i < std::size (values); ++i, ++t.written)
    {
      const std::wstring& text = *values [i].second;
      ok = s_registry->set_value (game, values [i].first, REG_SZ, reinterpret_cast<const BYTE*> (text.c_str ()),
                                  static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t))) == ERROR_SUCCESS;
    }
    if (! ok)
      break;
  }
  // Runs on success too, where it only closes the keys. On failure it also undoes subkeys that
  // were completely written before the one that failed.
  for (touched_s& t : touched)
  {
    if (! ok)
      for (size_t i = 0; i < t.written && i < t.old.size (); ++i)
        _Restore (t.key, t.old [i]);
    RegCloseKey (t.key);
  }
  if (! ok)
  {
    LOG_ERROR << "[Custom] Could not store the new executable of game " << record.id << "; the old values stay";
    return false;
  }

  record.install_dir = paths.parent;
  // Only the first launch configuration follows the new executable. Each wide string has a UTF-8
  // twin that must change with it, or the two would name different files.
  if (! record.launch_configs.empty ())
  {
    app_record_s::launch_config_s& o = record.launch_configs.begin ()->second;
    o.executable           = paths.file_name;
    o.executable_utf8      = OV_WideToUTF8 (paths.file_name);
    o.executable_path      = paths.full;
    o.executable_path_utf8 = OV_WideToUTF8 (paths.full);
    o.install_dir          = paths.parent;
    o.install_dir_utf8     = OV_WideToUTF8 (paths.parent);
    o.arguments            = arguments;
    o.arguments_utf8       = OV_WideToUTF8 (arguments);
    o.working_dir          = workingDirectory;
    o.working_dir_utf8     = OV_WideToUTF8 (workingDirectory);
    o.description.clear ();
    o.description_utf8.clear ();
    // The validity found so far belongs to the old executable.
    o.resetValidity ();
  }
  return true;
}

// Removes a game from the registry and then its artwork. A game that is already gone counts as
// removed, so calling this twice is harmless. The error pointer may be null; otherwise it receives
// the registry's code, or ERROR_SUCCESS.
bool NARO_RemoveCustomAppID (uint32_t id, DWORD* error)
{
  // The scan takes a game's id from its "ID" value, not from the subkey's name (a game
  // added after "NextID" was lost, or written by hand, sits under another name), so the
  // subkeys to delete are found by that value.  A subkey named by the id holding another
  // "ID" is another game.  The subkeys go first: while one stays, the game comes back at
  // the next scan, so its artwork stays with it.
  LSTATUS status = ERROR_SUCCESS;
  const std::vector<std::wstring> names = _SubkeysOf (id, &status);
  // ERROR_FILE_NOT_FOUND means that there is no games key at all. That is no failure: the function
  // goes on and clears the artwork folder.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
  {
    if (error != nullptr)
      *error = static_cast<DWORD> (status);
    LOG_ERROR << "[Custom] Could not open the custom games to remove game " << id << ": "
              << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (status));
    return false;
  }

  for (const std::wstring& name : names)
  {
    status = RegDeleteKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + name).c_str (), KEY_WOW64_64KEY, 0);
    // A subkey that vanished since the search is as good as deleted. On any other error the
    // function stops before the artwork; subkeys deleted earlier in the loop stay deleted.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    {
      if (error != nullptr)
        *error = static_cast<DWORD> (status);
      LOG_ERROR << "[Custom] Could not remove game " << id << " (subkey " << name << "): "
                << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (status));
      return false;
    }
  }
  if (names.empty ())
    LOG_VERBOSE << "[Custom] Game " << id << " is stored nowhere: already gone";

  std::wstring from = NARO_Custom_AssetsFolder (id);
  from.push_back (L'\0');  // the list's second NUL; c_str () adds the first
  SHFILEOPSTRUCTW op = { };
  op.wFunc  = FO_DELETE;
  op.pFrom  = from.c_str ();
  op.fFlags = kDeleteFlags;
  // The result is not used: with the subkeys gone the game can't return at the next scan, so
  // leftover artwork doesn't turn the removal into a failure.
  SHFileOperationW (&op);
  if (error != nullptr)
    *error = ERROR_SUCCESS;
  return true;
}

// Appends a record for each stored game and leaves what the list already holds. Without a games
// key nothing is added.
void NARO_GetCustomAppIDs (app_list_t& list)
{
  LOG_INFO << "Detecting custom NARO games...";

  HKEY games = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_CUSTOM_GAMES_KEY, 0, kReaderAccess, &games) != ERROR_SUCCESS)
    return;
  NARO_Store_ForEachSubkey (games, kReaderAccess, NARO_SubkeyOrder::LastFirst, [&] (const std::wstring&, HKEY game)
  {
    const std::optional<DWORD>        id       = _ReadDword (game, L"ID");
    // Read only when there is an "ID", so one test covers both. A subkey that lacks either value
    // is not listed.
    const std::optional<std::wstring> fileName = id ? NARO_Store_ReadRegText (game, L"ExeFileName") : std::nullopt;
    if (! fileName)
      return;

    app_record_custom_s record (*id);
    record.store_name       = "Custom";
    record.status.installed = 1;
    record.title_raw        = OV_WideToUTF8 (NARO_Store_ReadRegText (game, L"Name").value_or (L""));
    record.name             = record.title_raw;
    record.install_dir      = NARO_Store_ReadRegText (game, L"InstallDir").value_or (L"");

    app_record_s::launch_config_s o;
    o.id              = 0;
    o.valid           = 1;
    o.executable      = *fileName;
    o.install_dir     = record.install_dir;
    // The install folder stands in only when "WorkingDir" is absent; a value stored as empty text
    // stays empty.
    o.working_dir     = NARO_Store_ReadRegText (game, L"WorkingDir").value_or (record.install_dir);
    o.executable_path = NARO_Store_ReadRegText (game, L"Exe").value_or (L"");
    o.arguments       = NARO_Store_ReadRegText (game, L"LaunchOptions").value_or (L"");

    record.launch_configs.emplace (0, std::move (o));
    record.injection.type = 1;

    // Copied before the record is moved away on the next line.
    std::string key = record.title_raw;
    list.emplace_back (std::move (key), std::make_shared<app_record_custom_s> (std::move (record)));
  });
  RegCloseKey (games);
}

// ---- The record ---------------------------------------------------------------------------

std::wstring app_record_custom_s::GetAssetsFolder (void) const
{
  return NARO_Custom_AssetsFolder (id);
}

std::wstring app_record_custom_s::GetArtworkFile (int kind, const std::wstring& /*name*/, bool* found, bool* storeCover)
{
  // All kinds of artwork go through the shared lookup; the name from the caller plays no part.
  return NARO_Store_ResolveArtworkFile (*this, kind, found, storeCover);
}

// Returns the path where the cover belongs, whether or not a file is there afterwards. Failures of
// the lookup are not reported to the caller.
std::wstring app_record_custom_s::PrepareCoverSource (bool /*downloadAllowed*/)
{
  const std::wstring cover = GetAssetsFolder () + L"cover-original.jpg";
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  // Three cases need no lookup: the cover is already there, FindArtworkFile has a file of kind 1,
  // or an earlier search was recorded as a miss.
  if (GetFileAttributesW (cover.c_str ()) != INVALID_FILE_ATTRIBUTES || ! FindArtworkFile (1).empty () ||
      c.MetaDB_IsCoverMiss (this, kCoverSource, false))
    return cover;

  const std::string title  = ! title_clean.empty () ? title_clean : name;
  int               result = NARO_Store_LookUpCoverByName (title, cover);
  // The raw title is tried only if it differs from the one just searched, for example "Foo (TM)"
  // after the cleaned "Foo"; the same search would bring the same answer.
  if (result != 0 && ! title_raw.empty () && title_raw != title)
    result = NARO_Store_CombineCoverResults (result, NARO_Store_LookUpCoverByName (title_raw, cover));
  // Only a combined result of 1 is recorded as a miss and stops later lookups. Other failures are
  // not recorded, so the next call searches again.
  if (result == 1)
    c.MetaDB_SetCoverMiss (this, kCoverSource);
  return cover;
}
