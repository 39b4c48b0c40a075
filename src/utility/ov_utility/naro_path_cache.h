// NARO_PathCache: the launcher's table of folders, built once on first use and then
// read without locks from every thread.  Shared by the launcher and the viewer.
//
// Known folders end in exactly one backslash once resolved; the six own paths have no
// trailing backslash (the user data folder's form is set by the process set-up).
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <string>

constexpr size_t NARO_PATH_CHARS = 262;

enum NARO_KnownFolder : int
{
  NARO_KnownFolder_Documents       = 0,
  NARO_KnownFolder_LocalAppData    = 1,
  NARO_KnownFolder_LocalAppDataLow = 2,
  NARO_KnownFolder_RoamingAppData  = 3,
  NARO_KnownFolder_ProgramData     = 4,
  NARO_KnownFolder_SavedGames      = 5,
  NARO_KnownFolder_Fonts           = 6,   // resolved on first need (font loader)
  NARO_KnownFolder_Desktop         = 7,
  NARO_KnownFolder_Startup         = 8,   // resolved on first need (autostart options)
  NARO_KnownFolder_Count           = 9,
};

// The most rows a program's table may have (the launcher's has NARO_KnownFolder_Count).
constexpr size_t NARO_PATH_ROWS_MAX = 10;

// One row of a program's table: the known folder, the fallback form with environment
// variables, and whether the table's build resolves it (false: on first need).
struct NARO_PathRow_s
{
  const KNOWNFOLDERID* id       = nullptr;
  const wchar_t*       envForm  = L"";
  bool                 atBuild  = true;
};

// The launcher's rows, in NARO_KnownFolder order; the table's rows unless the program
// gives its own (NARO_ProgramHooks_s::pathRows, set before the table's first use).
extern const NARO_PathRow_s NARO_LAUNCHER_PATH_ROWS [NARO_KnownFolder_Count];

// Resolve-once counter states.
enum : uint32_t { NARO_Resolve_None = 0, NARO_Resolve_Busy = 1, NARO_Resolve_Done = 2 };

struct NARO_KnownFolderEntry_s
{
  KNOWNFOLDERID          id      = { };
  const wchar_t*         envForm = L"";       // fallback, e.g. "%USERPROFILE%\Saved Games"
  wchar_t                path [NARO_PATH_CHARS] = { };
  std::atomic<uint32_t>  resolved { NARO_Resolve_None };
};

struct NARO_PathCache
{
  static NARO_PathCache& GetInstance (void);

  // The program's rows (the launcher's in NARO_KnownFolder order).
  NARO_KnownFolderEntry_s folders [NARO_PATH_ROWS_MAX];
  size_t                  rowCount = 0;

  wchar_t executable     [NARO_PATH_CHARS] = { };  // GetModuleFileNameW of the process
  wchar_t workDirAtStart [NARO_PATH_CHARS] = { };  // working directory when the process started
  wchar_t workDir        [NARO_PATH_CHARS] = { };  // as the process set-up adjusted it
  wchar_t steamInstall   [NARO_PATH_CHARS] = { };  // "" when Steam is absent
  wchar_t installFolder  [NARO_PATH_CHARS] = { };  // the executable's folder, no trailing backslash
  wchar_t dataFolder     [NARO_PATH_CHARS] = { };  // the framework's user data folder (process set-up)

  // Row f of the table as it stands (the launcher's rows: the folder f names).
  NARO_KnownFolderEntry_s& folder (NARO_KnownFolder f) { return folders [f]; }
  // The path of the launcher's row f's folder, wherever the program's table holds it,
  // resolving it first when it is one of those resolved on need; "" when the table has
  // no such folder.
  const wchar_t* path (NARO_KnownFolder f);
};

// Fills a table: the program's rows (the launcher's: ids and forms, then folders 0-5 and
// 7 resolved), the working directory, the executable, the install folder and the Steam
// folder.
void NARO_PathCache_Initialize (NARO_PathCache& cache);
// Fills one entry once: the known folder, else its environment form expanded; then a
// trailing backslash.  A second call leaves it as it is.
void NARO_PathCache_ResolveFolder (NARO_KnownFolderEntry_s& entry);

// The known folder's path into out, moving the counter 0 -> 1 -> 2 (once per counter:
// later calls return S_OK and leave out alone).  E_ACCESSDENIED with the working
// directory in out when the shell cannot tell.
HRESULT NARO_Util_GetKnownFolderPath (REFKNOWNFOLDERID id, std::wstring& out, std::atomic<uint32_t>& counter);

// Seam: the shell's SHGetKnownFolderPath (null = the real one).
using NARO_KnownFolderLookup_pfn = HRESULT (*)(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);
void NARO_Util_SetKnownFolderLookup (NARO_KnownFolderLookup_pfn lookup);

// ---- Short name of the install folder ----------------------------------------------

// Gives the folder's own last component a short (8.3) name when it contains a space
// and has none yet, so the folder has a short path form.  Parents are never touched:
// their short names belong to every other program that stored a path through them.
// True when that component has a usable short name (or needs none).
bool NARO_Util_SetFileShortName (const wchar_t* path);

// Seam of the file-system steps.
struct NARO_ShortNameOps_s
{
  // The path's short form (GetShortPathNameW); "" when it cannot be told.
  std::wstring (*shortPath)    (const wchar_t* path);
  // Enables SeRestorePrivilege and SeBackupPrivilege; failures are ignored.
  void         (*enablePrivileges) (void);
  // Opens the path for renaming its short name; INVALID_HANDLE_VALUE on failure.
  HANDLE       (*open)         (const wchar_t* path);
  // GetFileInformationByHandle's attributes; INVALID_FILE_ATTRIBUTES on failure.
  DWORD        (*attributes)   (HANDLE file);
  BOOL         (*setShortName) (HANDLE file, const wchar_t* shortName);
  void         (*close)        (HANDLE file);
};
NARO_ShortNameOps_s NARO_Util_RealShortNameOps (void);
void                NARO_Util_SetShortNameOps (const NARO_ShortNameOps_s* ops);  // null = real
