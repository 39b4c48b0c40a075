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

  NARO_KnownFolderEntry_s folders [NARO_KnownFolder_Count];

  wchar_t executable     [NARO_PATH_CHARS] = { };  // GetModuleFileNameW of the process
  wchar_t workDirAtStart [NARO_PATH_CHARS] = { };  // working directory when the process started
  wchar_t workDir        [NARO_PATH_CHARS] = { };  // as the process set-up adjusted it
  wchar_t steamInstall   [NARO_PATH_CHARS] = { };  // "" when Steam is absent
  wchar_t installFolder  [NARO_PATH_CHARS] = { };  // the executable's folder, no trailing backslash
  wchar_t dataFolder     [NARO_PATH_CHARS] = { };  // the framework's user data folder (process set-up)

  NARO_KnownFolderEntry_s& folder (NARO_KnownFolder f) { return folders [f]; }
  // The folder's path, resolving it first when it is one of those resolved on need.
  const wchar_t* path (NARO_KnownFolder f);
};

// Fills a table: ids and forms, then folders 0-5 and 7, the working directory, the
// executable, the install folder and the Steam folder.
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
