// The Steam API inside the launcher's own process, as the framework's own Steam app.
//
// One attempt, on a short-lived thread, under the environment lock throughout:
//   1. SteamNoOverlayUIDrawing=1 is set (and the shell's flag that says so) and the whole
//      environment block is copied;
//   2. once per process the API library is loaded, by full path from the launcher's own
//      folder only (never through the search path, so a library planted on PATH or in
//      the working folder is never loaded), and SteamAPI_Init is looked up in it;
//   3. steam_appid.txt (the app id in decimal, no line end) is written into the working
//      folder and SteamAPI_Init called; on success the file is deleted and the API
//      counts as initialised for the process, on failure the file stays and the next
//      listing that finds the app tries again;
//   4. the environment is put back from the copy (what the API set vanishes, the
//      overlay variable stays);
//   5. without the library the overlay variable is removed and the flag cleared.
#include "stores/Steam/steam_library.h"

// The shell's flag that the own environment holds SteamNoOverlayUIDrawing.
#include "utility/games/naro_app_record_launch.h"
#include "utility/games/naro_library_files.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_build_config.h"
#include "utility/ov_utility/naro_environment.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_system.h"

#include <string>
#include <vector>

namespace
{
  using steam_api_init_fn = bool (__cdecl*) (void);

  struct steam_api_state_s
  {
    bool              loadTried   = false;
    HMODULE           module      = nullptr;
    bool              lookupTried = false;
    steam_api_init_fn init        = nullptr;
    std::atomic<bool> initialised { false };
    std::atomic<bool> attempting  { false };
  };
  steam_api_state_s& _State (void)
  {
    static steam_api_state_s state;
    return state;
  }

  std::vector<wchar_t> _CopyEnvironment (void)
  {
    std::vector<wchar_t> copy;
    LPWCH block = GetEnvironmentStringsW ();
    if (block == nullptr)
      return copy;
    const wchar_t* end = block;
    while (end [0] != L'\0' || end [1] != L'\0')
      ++end;
    copy.assign (static_cast<const wchar_t*> (block), end + 2);
    FreeEnvironmentStringsW (block);
    return copy;
  }
}

bool NARO_Steam_IsSteamAPIInitialized (void)
{
  return _State ().initialised.load ();
}

void NARO_Steam_SteamAPIInitThread (void)
{
  steam_api_state_s&                     s = _State ();
  std::lock_guard<std::recursive_mutex> environment (NARO_Util_GetEnvironmentLock ());

  NARO_SteamOverlayVarSet = true;
  NARO_Util_SetSteamNoOverlayUIDrawing (L"1");
  std::vector<wchar_t> saved = _CopyEnvironment ();

  if (! s.loadTried)
  {
    s.loadTried = true;
    const std::wstring path = std::wstring (NARO_PathCache::GetInstance ().installFolder) + L"\\" + NARO_STEAM_API_DLL;
    s.module = LoadLibraryExW (path.c_str (), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (s.module == nullptr)
      LOG_INFO << L"[Steam] No Steam API library beside the launcher (" << path << L").";
  }
  if (s.module != nullptr && ! s.lookupTried)
  {
    s.lookupTried = true;
    s.init = reinterpret_cast<steam_api_init_fn> (reinterpret_cast<void*> (GetProcAddress (s.module, "SteamAPI_Init")));
    if (s.init == nullptr)
      LOG_WARNING << "[Steam] The Steam API library has no SteamAPI_Init.";
  }

  if (s.init != nullptr)
  {
    wchar_t folder [MAX_PATH + 1] = { };
    GetCurrentDirectoryW (MAX_PATH, folder);
    const std::wstring appIdFile = std::wstring (folder) + L"\\" + NARO_STEAM_APPID_FILE;
    const std::string  appId     = std::to_string (NARO_FrameworkSteamAppId);
    if (NARO_Library_ReplaceFile (appIdFile, appId, false, true).result != NARO_Replace_Done)
      LOG_WARNING << L"[Steam] Could not write " << appIdFile;

    if (s.init ())
    {
      DeleteFileW (appIdFile.c_str ());
      s.initialised = true;
      LOG_INFO << "[Steam] Initialized the Steam API for app " << NARO_FrameworkSteamAppId << ".";
    }
    else
      LOG_WARNING << "[Steam] SteamAPI_Init failed; it is tried again at the next library scan.";
  }

  if (! saved.empty ())
    SetEnvironmentStringsW (saved.data ());

  if (s.module == nullptr)
  {
    NARO_Util_SetSteamNoOverlayUIDrawing (nullptr);
    NARO_SteamOverlayVarSet = false;
  }
}

DWORD WINAPI NARO_Steam_SteamAPIInitThreadEntry (LPVOID)
{
  NARO_LibraryThreadScope scope;
  NARO_Steam_SteamAPIInitThread ();
  _State ().attempting = false;
  return 0;
}

bool NARO_Steam_StartSteamAPIInit (void)
{
  steam_api_state_s& s = _State ();
  if (s.initialised.load () || s.attempting.exchange (true))
    return false;  // done, or an attempt is under way
  HANDLE thread = CreateThread (nullptr, 0, NARO_Steam_SteamAPIInitThreadEntry, nullptr, 0, nullptr);
  if (thread == nullptr)
  {
    s.attempting = false;
    return false;
  }
  NARO_Util_SetThreadDescription (thread, L"NARO_SteamAPIInit");
  CloseHandle (thread);
  return true;
}
