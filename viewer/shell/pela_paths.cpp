// The viewer's path table (see pela_paths.h).
#include "pela_paths.h"

#include <windows.h>
#include <shlobj.h>

#include "pela_settings.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // The shared resolver: the known folder, else its environment form expanded (a lookup
  // that fails must not leave an empty folder, which would put the log at the drive's
  // root); either way with one trailing backslash.
  std::wstring _KnownFolder (REFKNOWNFOLDERID id, const wchar_t* envForm)
  {
    NARO_KnownFolderEntry_s entry;
    entry.id      = id;
    entry.envForm = envForm;
    NARO_PathCache_ResolveFolder (entry);
    return entry.path;
  }
}

// The row order must follow PELA_KnownFolder, because the row index is also the index into known:
// row 2 fills what localAppData returns. Rows marked false stay empty after the build.
const NARO_PathRow_s PELA_KNOWN_FOLDER_ROWS [PELA_KNOWN_COUNT] = {
  { &FOLDERID_Documents,       L"%USERPROFILE%\\My Documents",                                 true  },
  { &FOLDERID_Pictures,        L"%USERPROFILE%\\My Documents\\My Pictures",                    true  },
  { &FOLDERID_LocalAppData,    L"%USERPROFILE%\\AppData\\Local",                               true  },
  { &FOLDERID_LocalAppDataLow, L"%USERPROFILE%\\AppData\\LocalLow",                            true  },
  { &FOLDERID_RoamingAppData,  L"%USERPROFILE%\\AppData\\Roaming",                             true  },
  { &FOLDERID_ProgramData,     L"%SYSTEMDRIVE%\\ProgramData",                                  true  },
  { &FOLDERID_SavedGames,      L"%USERPROFILE%\\Saved Games",                                  true  },
  { &FOLDERID_Fonts,           L"%WINDIR%\\Fonts",                                             false },
  { &FOLDERID_Desktop,         L"%USERPROFILE%\\Desktop",                                      true  },
  { &FOLDERID_Startup,         L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp", false },
};

PELA_Paths PELA_Paths_Build (void)
{
  PELA_Paths p;
  // Zeroed and two characters longer than the size given to the calls, so the text stays
  // terminated even when a path fills the whole length.
  wchar_t buf [MAX_PATH + 2] = { };
  GetModuleFileNameW (nullptr, buf, MAX_PATH);
  p.slot [PELA_PATH_EXECUTABLE] = buf;
  const size_t cut = p.slot [PELA_PATH_EXECUTABLE].find_last_of (L'\\');
  // C:\Apps\PELA.exe gives C:\Apps; a path with no backslash, including the empty one after a
  // failed lookup, gives an empty folder.
  p.slot [PELA_PATH_VIEWER] = cut == std::wstring::npos ? L"" : p.slot [PELA_PATH_EXECUTABLE].substr (0, cut);
  // Without this a failed call would leave the executable's path to be stored as the working
  // directory.
  buf [0] = 0;
  GetCurrentDirectoryW (MAX_PATH, buf);
  p.slot [PELA_PATH_WORKDIR_START] = buf;
  for (int row = 0; row < PELA_KNOWN_COUNT; ++row)
    if (PELA_KNOWN_FOLDER_ROWS [row].atBuild)
      p.known [row] = _KnownFolder (*PELA_KNOWN_FOLDER_ROWS [row].id, PELA_KNOWN_FOLDER_ROWS [row].envForm);
  return p;
}

PELA_Paths& PELA_Paths::GetInstance (void)
{
  // Built on the first call and shared by reference from then on, so slots filled in later are
  // seen by every caller.
  static PELA_Paths paths = PELA_Paths_Build ();
  return paths;
}

// Slot 7 and its UTF-8 copy must change together; writing the slot through operator[] would leave
// the copy stale.
void PELA_Paths::SetScreenshots (const std::wstring& folder)
{
  slot [PELA_PATH_SCREENSHOTS] = folder;
  screenshotsUTF8 = OV_WideToUTF8 (folder);
}

bool NARO_Util_RegisterApp (void)
{
  PELA_Paths& paths = PELA_Paths::GetInstance ();
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const std::wstring& exe = paths [PELA_PATH_EXECUTABLE];
  const std::wstring& folder = paths [PELA_PATH_VIEWER];
  // When both stored values match, nothing is written; if either differs, both are written again.
  if (s.wsPath == folder && s.wsAppPathsEntry == exe)
    return true;
  bool ok = true;
  if (s.regKVAppPaths.putValue (exe) == ERROR_SUCCESS)
  {
    // The settings object's value changes only after a successful write, so a failed one still
    // differs and is tried again on the next call. The second write goes ahead even if the first
    // fails.
    s.wsAppPathsEntry = exe;
    LOG_INFO << "App registration was successful: " << exe;
  }
  else
  {
    LOG_ERROR << "Failed to register PELA in Windows";
    ok = false;
  }
  if (s.regKVPath.putValue (folder) == ERROR_SUCCESS)
  {
    s.wsPath = folder;
    LOG_INFO << "Updated central PELA location: " << folder;
  }
  else
  {
    LOG_ERROR << "Failed to update the central PELA location!";
    ok = false;
  }
  return ok;
}
