// Stand-ins (see naro_standins.h).
#include "naro_standins.h"

#include <shlwapi.h>

#include <map>
#include <mutex>

#include "naro_cmdline.h"
#include "naro_globals.h"
#include "naro_messages.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/ov_text.h"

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
  // The user data folder is the install folder here (logs lie beside the executable).
  wcsncpy_s (NARO_PathCache::GetInstance ().dataFolder, folder.c_str (), _TRUNCATE);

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

const wchar_t* NARO_L10n::TranslateWide (const char*, const char* msgid)
{
  static std::mutex lock;
  static std::map<std::string, std::wstring> texts;
  if (msgid == nullptr)
    return L"";
  std::lock_guard<std::mutex> guard (lock);
  auto it = texts.find (msgid);
  if (it == texts.end ())
    it = texts.emplace (msgid, OV_UTF8ToWide (msgid)).first;
  return it->second.c_str ();
}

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

NARO_InjectionContext::NARO_InjectionContext (void)
{
  const std::wstring install = NARO_PathCache::GetInstance ().installFolder;
  const auto exists = [] (const std::wstring& path) { return PathFileExistsW (path.c_str ()) != FALSE; };
  serviceComponents = !install.empty () &&
                      exists (install + L"\\Servlet\\NAROsvc32.exe") && exists (install + L"\\Servlet\\NAROsvc64.exe") &&
                      exists (install + L"\\Orvane32.dll") && exists (install + L"\\Orvane64.dll");
}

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
