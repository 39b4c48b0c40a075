// The path table and the install folder's short name (see naro_path_cache.h).
#include "naro_path_cache.h"

#include <shlwapi.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "ov_text.h"
#include "naro_program_hooks.h"

// ---- Known folders -----------------------------------------------------------------

static HRESULT _RealKnownFolderLookup (REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path)
{
  return SHGetKnownFolderPath (id, flags, token, path);
}

// Atomic because a swap may come while another thread starts a lookup;
// NARO_Util_GetKnownFolderPath loads it once, so both of its tries use the same function.
static std::atomic<NARO_KnownFolderLookup_pfn> s_knownFolderLookup { _RealKnownFolderLookup };

// Affects later lookups only: entries already resolved keep the path they have.
void NARO_Util_SetKnownFolderLookup (NARO_KnownFolderLookup_pfn lookup)
{
  s_knownFolderLookup.store (lookup != nullptr ? lookup : _RealKnownFolderLookup);
}

static std::wstring _CurrentDirectory (void)
{
  wchar_t dir [MAX_PATH] = { };
  GetCurrentDirectoryW (MAX_PATH, dir);
  return dir;
}

// The compare-exchange lets exactly one caller per counter through. Any other gets S_OK with out
// untouched, so an empty out beside S_OK means that someone else claimed the work, which is how
// NARO_PathCache_ResolveFolder tells the two apart.
HRESULT NARO_Util_GetKnownFolderPath (REFKNOWNFOLDERID id, std::wstring& out, std::atomic<uint32_t>& counter)
{
  uint32_t expected = NARO_Resolve_None;
  if (!counter.compare_exchange_strong (expected, NARO_Resolve_Busy))
    return S_OK;

  HANDLE token = nullptr;
  if (!OpenProcessToken (GetCurrentProcess (), TOKEN_READ | TOKEN_IMPERSONATE, &token))
  {
    out = _CurrentDirectory ();
    // Failure also ends in Done, so a folder that cannot be looked up is not tried again.
    counter.store (NARO_Resolve_Done);
    return E_ACCESSDENIED;
  }

  const NARO_KnownFolderLookup_pfn lookup = s_knownFolderLookup.load ();
  PWSTR   path = nullptr;
  HRESULT hr   = lookup (id, 0, token, &path);
  if (FAILED (hr))
  {
    // Some shells answer only on a thread with COM.
    if (path != nullptr) { CoTaskMemFree (path); path = nullptr; }
    // When the thread already has COM in another mode this call fails, yet the retry still goes
    // ahead. CoUninitialize must match successful calls only, or it would undo an initialisation
    // that belongs to the caller.
    const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    hr = lookup (id, 0, token, &path);
    if (SUCCEEDED (com))
      CoUninitialize ();
  }

  if (SUCCEEDED (hr) && path != nullptr)
    out = path;
  else
  {
    out = _CurrentDirectory ();
    hr  = E_ACCESSDENIED;
  }
  if (path != nullptr)
    CoTaskMemFree (path);
  counter.store (NARO_Resolve_Done);
  CloseHandle (token);
  return hr;
}

// The early return saves the string work for settled entries; the real guard against two resolvers
// is the counter inside NARO_Util_GetKnownFolderPath.
void NARO_PathCache_ResolveFolder (NARO_KnownFolderEntry_s& entry)
{
  if (entry.resolved.load () != NARO_Resolve_None)
    return;

  std::wstring  found;
  const HRESULT hr = NARO_Util_GetKnownFolderPath (entry.id, found, entry.resolved);
  if (SUCCEEDED (hr) && found.empty ())
    return;  // another caller resolved it first
  // At most 259 characters go into the 262-element array, so a longer path is cut instead of
  // raising the CRT's invalid-parameter handler. On failure the working directory in found is
  // ignored in favour of the environment form.
  if (SUCCEEDED (hr))
    wcsncpy_s (entry.path, found.c_str (), 259);
  else
  {
    // Variables that are not defined stay as they are.
    entry.path [0] = L'\0';
    ExpandEnvironmentStringsW (entry.envForm, entry.path, 260);
  }
  // Adds a backslash only where none ends the path, so both branches give the same form:
  // "C:\Users\a\Desktop" becomes "C:\Users\a\Desktop\".
  PathAddBackslashW (entry.path);
}

// Row order is binding: NARO_PathCache::path indexes this table with the enum value and
// dereferences id without a check, so a new enum value needs its row at the same position and a
// non-null id.
const NARO_PathRow_s NARO_LAUNCHER_PATH_ROWS [NARO_KnownFolder_Count] = {
  { &FOLDERID_Documents,       L"%USERPROFILE%\\My Documents",                                 true  },
  { &FOLDERID_LocalAppData,    L"%USERPROFILE%\\AppData\\Local",                               true  },
  { &FOLDERID_LocalAppDataLow, L"%USERPROFILE%\\AppData\\LocalLow",                            true  },
  { &FOLDERID_RoamingAppData,  L"%USERPROFILE%\\AppData\\Roaming",                             true  },
  { &FOLDERID_ProgramData,     L"%SYSTEMDRIVE%\\ProgramData",                                  true  },
  { &FOLDERID_SavedGames,      L"%USERPROFILE%\\Saved Games",                                  true  },
  { &FOLDERID_Fonts,           L"%WINDIR%\\Fonts",                                             false },
  { &FOLDERID_Desktop,         L"%USERPROFILE%\\Desktop",                                      true  },
  { &FOLDERID_Startup,         L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp", false },
};

// Runs in two passes: every entry is first given its id, fallback form and None state, then the
// rows marked atBuild are resolved. It rewrites entries without a lock, so no other thread may be
// reading the table meanwhile.
void NARO_PathCache_Initialize (NARO_PathCache& cache)
{
  const NARO_ProgramHooks_s& hooks = NARO_ProgramHooks ();
  const bool             own  = hooks.pathRows != nullptr && hooks.pathRowCount > 0;
  const NARO_PathRow_s*  rows = own ? hooks.pathRows : NARO_LAUNCHER_PATH_ROWS;
  // A program's table longer than NARO_PATH_ROWS_MAX is cut to its first 10 rows, the size of the
  // folders array.
  cache.rowCount = own ? std::min (hooks.pathRowCount, NARO_PATH_ROWS_MAX) : static_cast<size_t> (NARO_KnownFolder_Count);

  // Goes over all 10 entries, not just rowCount: with the launcher's 9 rows, entry 9 gets a zero
  // id and an empty path.
  for (size_t i = 0; i < NARO_PATH_ROWS_MAX; ++i)
  {
    NARO_KnownFolderEntry_s& entry = cache.folders [i];
    // The index test must come first, since rows has only rowCount elements to read.
    const bool used = i < cache.rowCount && rows [i].id != nullptr;
    entry.id       = used ? *rows [i].id : KNOWNFOLDERID { };
    entry.envForm  = used && rows [i].envForm != nullptr ? rows [i].envForm : L"";
    entry.path [0] = L'\0';
    entry.resolved.store (NARO_Resolve_None);
  }
  cache.executable [0] = cache.workDirAtStart [0] = cache.workDir [0] = L'\0';
  cache.steamInstall [0] = cache.installFolder [0] = cache.dataFolder [0] = L'\0';

  for (size_t i = 0; i < cache.rowCount; ++i)
    if (rows [i].id != nullptr && rows [i].atBuild)
      NARO_PathCache_ResolveFolder (cache.folders [i]);

  GetCurrentDirectoryW (MAX_PATH, cache.workDirAtStart);
  GetModuleFileNameW (nullptr, cache.executable, MAX_PATH);
  // Needs the executable's path from the line before: "C:\Apps\x.exe" is copied here and then cut
  // to "C:\Apps".
  wcscpy_s (cache.installFolder, cache.executable);
  PathRemoveFileSpecW (cache.installFolder);
  // The hook is optional; without it the Steam folder stays empty.
  const auto steam = NARO_ProgramHooks ().steamInstallPath;
  wcsncpy_s (cache.steamInstall, steam != nullptr ? steam () : L"", 260);
}

NARO_PathCache& NARO_PathCache::GetInstance (void)
{
  // Its destructor has nothing to release, so threads may read it until the very end.
  static NARO_PathCache cache;
  // The language runs a static's initialiser once and makes other threads wait for it, so nobody
  // sees a half-built table. Whatever NARO_PathCache_Initialize calls, the Steam hook included,
  // must therefore not call GetInstance, because re-entering the initialiser is undefined
  // behaviour.
  static const bool built = (NARO_PathCache_Initialize (cache), true);
  (void) built;
  return cache;
}

// The result points into the table's own entry, so callers need not free it.
const wchar_t* NARO_PathCache::path (NARO_KnownFolder f)
{
  // The launcher's row names a folder; a program's table may hold it elsewhere.
  if (f < 0 || f >= NARO_KnownFolder_Count)
    return L"";
  const KNOWNFOLDERID& id = *NARO_LAUNCHER_PATH_ROWS [f].id;
  // Tries the enum's own position first, which always hits with the launcher's rows. If a
  // program's table holds Fonts (6) at row 0, the id at position 6 does not match or lies past
  // rowCount, and the search below finds row 0.
  size_t at = static_cast<size_t> (f);
  if (at >= rowCount || !IsEqualGUID (folders [at].id, id))
  {
    at = 0;
    while (at < rowCount && !IsEqualGUID (folders [at].id, id))
      ++at;
    if (at == rowCount)
      return L"";
  }
  NARO_KnownFolderEntry_s& entry = folders [at];
  if (entry.resolved.load () == NARO_Resolve_None)
    NARO_PathCache_ResolveFolder (entry);
  return entry.path;
}

// ---- Short name of the install folder ----------------------------------------------

static std::wstring _RealShortPath (const wchar_t* path)
{
  // The first call returns the size with the terminator, the second the length without it: for
  // "C:\PROGRA~1" need is 12 and len 11. A len of need or more means the path grew between the
  // calls, and the result is dropped.
  const DWORD need = GetShortPathNameW (path, nullptr, 0);
  if (need == 0)
    return { };
  std::wstring out (need, L'\0');
  const DWORD len = GetShortPathNameW (path, out.data (), need);
  if (len == 0 || len >= need)
    return { };
  out.resize (len);
  return out;
}

static void _EnablePrivilege (const wchar_t* name)
{
  HANDLE token = nullptr;
  if (!OpenProcessToken (GetCurrentProcess (), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return;
  TOKEN_PRIVILEGES tp = { };
  if (LookupPrivilegeValueW (nullptr, name, &tp.Privileges [0].Luid))
  {
    tp.PrivilegeCount           = 1;
    tp.Privileges [0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges (token, FALSE, &tp, sizeof (tp), nullptr, nullptr);
  }
  CloseHandle (token);
}

// Windows asks for the restore privilege before it lets a process set a short name.
static void _RealEnablePrivileges (void)
{
  _EnablePrivilege (SE_RESTORE_NAME);
  _EnablePrivilege (SE_BACKUP_NAME);
}

// FILE_FLAG_BACKUP_SEMANTICS is what allows a handle to a directory; without it CreateFileW
// refuses folders.
static HANDLE _RealOpen (const wchar_t* path)
{
  return CreateFileW (path, GENERIC_WRITE | DELETE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

static DWORD _RealAttributes (HANDLE file)
{
  BY_HANDLE_FILE_INFORMATION info = { };
  return GetFileInformationByHandle (file, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

static BOOL _RealSetShortName (HANDLE file, const wchar_t* name) { return SetFileShortNameW (file, name); }
static void _RealClose (HANDLE file) { CloseHandle (file); }

NARO_ShortNameOps_s NARO_Util_RealShortNameOps (void)
{
  return { _RealShortPath, _RealEnablePrivileges, _RealOpen, _RealAttributes, _RealSetShortName, _RealClose };
}

static NARO_ShortNameOps_s s_shortNameOps = NARO_Util_RealShortNameOps ();

void NARO_Util_SetShortNameOps (const NARO_ShortNameOps_s* ops)
{
  s_shortNameOps = (ops != nullptr) ? *ops : NARO_Util_RealShortNameOps ();
}

// Trailing separators go first, so "C:\Games\My App\" gives "My App" and not an empty name. A path
// without separators comes back whole.
static std::wstring _LastComponent (std::wstring path)
{
  while (!path.empty () && (path.back () == L'\\' || path.back () == L'/'))
    path.pop_back ();
  const size_t slash = path.find_last_of (L"\\/");
  return (slash == std::wstring::npos) ? path : path.substr (slash + 1);
}

bool NARO_Util_SetFileShortName (const wchar_t* path)
{
  if (path == nullptr || *path == L'\0')
    return false;
  // A reference to the shared table, not a copy, so the seam must not be switched while this runs.
  const NARO_ShortNameOps_s& ops = s_shortNameOps;

  // Only the folder's own name is handled; a name without a space needs no short form.
  const std::wstring longName = _LastComponent (path);
  if (longName.find (L' ') == std::wstring::npos)
    return true;

  // A name that already has a short form different from itself is left as it is.
  const std::wstring shortName = _LastComponent (ops.shortPath (path));
  // Where no short form exists, Windows returns the long name again, so an equal name (ignoring
  // case) means there is still one to make. An empty answer is treated the same way.
  if (!shortName.empty () && _wcsicmp (shortName.c_str (), longName.c_str ()) != 0)
    return true;

  // Must come before open, because backup semantics draw on the privileges held when the handle is
  // created.
  ops.enablePrivileges ();
  HANDLE file = ops.open (path);
  if (file == INVALID_HANDLE_VALUE || file == nullptr)
    return false;
  const DWORD attributes = ops.attributes (file);
  if (attributes == INVALID_FILE_ATTRIBUTES)
  {
    ops.close (file);
    return false;
  }

  std::wstring name = longName;
  std::wstring extension;
  // Only a file's name is split at its last dot; a folder called "My App 1.2" keeps the dot as
  // part of its name.
  const bool   directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!directory)
  {
    const size_t dot = name.find_last_of (L'.');
    if (dot != std::wstring::npos)
    {
      extension = name.substr (dot + 1);
      if (extension.size () < 3)
        extension.insert (0, 3 - extension.size (), L' ');
      name.resize (dot);
    }
  }
  // A short name cannot hold blanks, so they do not count towards its letters.
  std::erase_if (name, [] (wchar_t c) { return std::iswspace (c) != 0; });
  const std::wstring base = name.substr (0, 10);

  bool ok = true;
  if (base.size () > 8)
  {
    ok = false;
    // Tries up to nine names and stops at the first one accepted. The folder "Program Files" loses
    // its blank, is cut to "ProgramFil", and is tried as "Progra~0", "Progra~1" and so on to
    // "Progra~8"; if all are refused the result is false.
    for (wchar_t n = L'0'; n <= L'8' && !ok; ++n)
    {
      std::wstring candidate = base.substr (0, 6) + L"~" + n;
      if (!directory && !extension.empty ())
        candidate += L"." + extension;
      ok = ops.setShortName (file, candidate.c_str ()) != FALSE;
    }
  }
  ops.close (file);
  return ok;
}
