// Stand-ins (see naro_standins.h).
#include "naro_standins.h"

#include <shlwapi.h>

#include "naro_cmdline.h"
#include "naro_globals.h"
#include "naro_messages.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/ov_text.h"

void    NARO_Util_SetPreferredAppMode      (void) { }
void    NARO_Util_RegisterApp              (bool) { }
bool    NARO_Util_GetControlledFolderAccess (void) { return false; }
void    NARO_Util_RegisterHotKeys          (void) { }

// Log file beside the executable, the previous one kept as ".bak".
void NARO_Initialize (const wchar_t* cmdLine)
{
  static bool once = false;
  if (once)
    return;
  once = true;

  wchar_t exe [MAX_PATH] = { };
  GetModuleFileNameW (nullptr, exe, MAX_PATH);
  std::wstring folder (exe);
  folder.resize (folder.find_last_of (L'\\'));
  SetCurrentDirectoryW (folder.c_str ());

  const bool launcher = NARO_StartupSwitches.Launch || NARO_StartupSwitches.URI;
  const std::wstring log = folder + (launcher ? L"\\NARO_launcher.log" : L"\\NARO.log");
  DeleteFileW ((log + L".bak").c_str ());
  MoveFileW (log.c_str (), (log + L".bak").c_str ());

  static ovlog::RollingFileAppender file (log, 10000000);
  ovlog::Logger& logger = ovlog::Init (ovlog::debug, &file);
  BOOL remote = FALSE;
  CheckRemoteDebuggerPresent (GetCurrentProcess (), &remote);
  if (remote || IsDebuggerPresent ())
  {
    static ovlog::DebugOutputAppender debugOut;
    logger.addAppender (&debugOut);
  }

  LOG_INFO << "Initializing Orvane Davuvedar Ruziruro (NARO) " << (sizeof (void*) == 8 ? "64-bit" : "32-bit") << "..."
           << "\n+------------------+-------------------------------------+"
           << "\n| NARO Executable  | " << exe
           << "\n|    > version     | " << "2.0.0"
           << "\n|    > mode        | " << (launcher ? "Launcher" : "Regular")
           << "\n|    > arguments   | " << ((cmdLine != nullptr && *cmdLine) ? cmdLine : L"(null)")
           << "\n+------------------+-------------------------------------+";
}

void NARO_L10n::Initialize (const std::wstring&, const std::string&) { }

bool NARO_Startup_HandleAdminSwitches (const wchar_t*) { return false; }

void NARO_Startup_AddGame               (const wchar_t*) { }
void NARO_Startup_LaunchGamePreparation (const wchar_t*) { }
void NARO_Startup_LaunchURIPreparation  (const wchar_t*) { }
void NARO_Startup_LaunchGameService     (void) { }
void NARO_Startup_LaunchGame            (void) { }
bool NARO_Startup_HasPreparedLaunch     (void) { return false; }

void NARO_Shell_PromoteJumpListItemAsync (const std::wstring& cmdLine)
{
  LOG_INFO << "[Jump List] Promoting: " << cmdLine;
}

void NARO_Notify_CreateIcon (void) { }
void NARO_Notify_CreateMenu (void) { }

void NARO_HybridDetect  (void) { NARO_Util_SetThreadDescription (L"NARO_HybridDetect"); }
void NARO_D3DDllPreload (void) { NARO_Util_SetThreadDescription (L"NARO_D3DDllPreload"); }

NARO_InjectionContext& NARO_InjectionContext::GetInstance (void)
{
  static NARO_InjectionContext ctx;
  return ctx;
}

void NARO_InjectionContext::_StartStopInject (bool stop, bool autoStop, bool elevated, int autoStopBehavior)
{
  LOG_INFO << "[Service] " << (stop ? "stop" : "start") << " requested: auto-stop " << autoStop
           << ", elevated " << elevated << ", behavior " << autoStopBehavior;
}

bool NARO_InjectionContext::_TestServletRunlevel (bool) { return false; }

NARO_LocalManager& NARO_LocalManager::GetInstance (void)
{
  static NARO_LocalManager manager;
  return manager;
}

NARO_Updater& NARO_Updater::GetInstance (void)
{
  static NARO_Updater updater;
  return updater;
}

void NARO_Updater::CheckForUpdates (bool forced, bool silent)
{
  LOG_INFO << "[Updater] check requested: forced " << forced << ", silent " << silent;
}

NARO_GamePadInputHelper& NARO_GamePadInputHelper::GetInstance (void)
{
  // Built in its initial state: no message window yet (the pump stores it when it
  // starts), nothing connected, asleep, and a refresh requested for the first round.
  static NARO_GamePadInputHelper helper;
  return helper;
}

NARO_DragDropManager& NARO_DragDropManager::GetInstance (void)
{
  static NARO_DragDropManager manager;
  return manager;
}

bool ImGui_ImplWin32_Init      (void) { return true; }
bool ImGui_ImplDX11_Init       (void) { return true; }
bool CreateDeviceD3D           (void) { return true; }
void CleanupDeviceD3D          (void) { }
void NARO_ImGui_InitFonts      (bool) { }
void NARO_InstallStartupTimers (void) { }

void CALLBACK NARO_StartupTimerProc (HWND hWnd, UINT, UINT_PTR id, DWORD)
{
  KillTimer (hWnd, id);
}

// ---- Stand-ins used by the library model (game records, launching) -------------------

#include "../utility/ov_utility/naro_util_text.h"


std::string NARO_L10n::Translate (const char*, const char* msgid)
{
  return msgid != nullptr ? std::string (msgid) : std::string ();
}

std::string NARO_L10n::TranslateLabel (const char*, const char* prefix, const char* label)
{
  if (label == nullptr)
    return std::string ();
  return (prefix != nullptr) ? std::string (prefix) + " " + label : std::string (label);
}

bool NARO_InjectionContext::TestUserList (const std::string& path, bool white)
{
  calls.push_back (std::string ("TestUserList(") + path + ")");
  const std::vector<std::string>& list = white ? whitelist : blacklist;
  for (const std::string& pattern : list)
    if (_strnicmp (path.c_str (), pattern.c_str (), pattern.size ()) == 0)
      return true;
  return false;
}

bool NARO_InjectionContext::WhitelistPath (const std::string& path)
{
  calls.push_back ("WhitelistPath(" + path + ")");
  const size_t p = path.find_last_of ("\\/");
  const std::string folder = (p == std::string::npos) ? path : path.substr (0, p + 1);
  for (const std::string& pattern : whitelist)
    if (_stricmp (pattern.c_str (), folder.c_str ()) == 0)
      return false;
  whitelist.push_back (folder);
  return true;
}

void NARO_InjectionContext::_SaveUserList (bool white, void*)
{
  calls.push_back (white ? "_SaveUserList(whitelist)" : "_SaveUserList(blacklist)");
}

bool NARO_InjectionContext::BlacklistExecutable (const std::wstring& path)
{
  calls.push_back ("BlacklistExecutable(" + OV_WideToUTF8 (path) + ")");
  blacklist.push_back (OV_WideToUTF8 (path));
  return true;
}

bool NARO_InjectionContext::UnblacklistExecutable (const std::wstring& path)
{
  calls.push_back ("UnblacklistExecutable(" + OV_WideToUTF8 (path) + ")");
  const std::string p = OV_WideToUTF8 (path);
  for (auto it = blacklist.begin (); it != blacklist.end (); )
    it = (_stricmp (it->c_str (), p.c_str ()) == 0) ? blacklist.erase (it) : it + 1;
  return true;
}

bool NARO_Util_SaveExtractExeIcon (const std::wstring& exe, const std::wstring& target)
{
  // Until icon extraction exists: an icon already extracted is current while the
  // executable is there; nothing new is extracted.
  return GetFileAttributesW (exe.c_str ())    != INVALID_FILE_ATTRIBUTES &&
         GetFileAttributesW (target.c_str ()) != INVALID_FILE_ATTRIBUTES;
}

std::atomic<uint64_t> NARO_CurrentTimeMs { 0 };

std::vector<naro_jump_list_entry_s>& NARO_StandIn_JumpList (void)
{
  static std::vector<naro_jump_list_entry_s> entries;
  return entries;
}

void NARO_Shell_AddJumpList (const std::wstring& title, const std::wstring& exe, const std::wstring& args,
                             const std::wstring& dir, const std::wstring& icon, bool with_framework)
{
  NARO_StandIn_JumpList ().push_back ({ title, exe, args, dir, icon, with_framework });
}

std::vector<std::pair<std::string, std::string>>& NARO_StandIn_InfoMessages (void)
{
  static std::vector<std::pair<std::string, std::string>> messages;
  return messages;
}

void NARO_ImGui_InfoMessage (const std::string& title, const std::string& text)
{
  NARO_StandIn_InfoMessages ().emplace_back (title, text);
}

bool NARO_StandIn_SteamOverlayEnabled = true;
bool NARO_MouseDragMoveAllowed        = true;

uint32_t NARO_Steam_GetCurrentUserID (void) { return 0; }
bool     NARO_Steam_IsOverlayEnabled (uint32_t, uint32_t) { return NARO_StandIn_SteamOverlayEnabled; }

int NARO_IGDB_LookupByName (const std::string&, naro_cover_request_s&) { return 1; }
