// Stand-ins (see naro_standins.h).
#include "naro_standins.h"

#include "../utility/games/naro_launch_behaviors.h"

#include <shlwapi.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <imgui.h>

#include "naro_cmdline.h"
#include "naro_globals.h"
#include "naro_messages.h"
#include "naro_notify.h"
#include "naro_deferred.h"
#include "../utility/ov_utility/naro_process_launch.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/ov_text.h"

void    NARO_Util_RegisterHotKeys          (void) { }
void    NARO_Util_UnregisterHotKeySVCTemp  (void) { NARO_StandIn_Record ("UnregisterHotKeySVCTemp"); }
void    NARO_Util_UnregisterHotKeyHDRToggle (void) { NARO_StandIn_Record ("UnregisterHotKeyHDRToggle"); }





// ---- Call record ----------------------------------------------------------------------

static std::mutex               _callsLock;
static std::vector<std::string> _calls;

void NARO_StandIn_Record (const std::string& call)
{
  {
    std::lock_guard<std::mutex> lock (_callsLock);
    _calls.push_back (call);
  }
  LOG_INFO << "[Stand-in] " << call;
}
std::vector<std::string> NARO_StandIn_Calls (void) { std::lock_guard<std::mutex> lock (_callsLock); return _calls; }
void NARO_StandIn_ClearCalls (void) { std::lock_guard<std::mutex> lock (_callsLock); _calls.clear (); }
bool NARO_StandIn_WasCalled (const std::string& call)
{
  std::lock_guard<std::mutex> lock (_callsLock);
  for (const std::string& c : _calls)
    if (c == call)
      return true;
  return false;
}

void NARO_D3DDllPreload (void) { NARO_Util_SetThreadDescription (L"NARO_D3DDllPreload"); }

// ---- Davuvedar service control ----------------------------------------------------------

NARO_InjectionContext::NARO_InjectionContext (void)
{
  const std::wstring install = NARO_PathCache::GetInstance ().installFolder;
  const auto exists = [] (const std::wstring& path) { return PathFileExistsW (path.c_str ()) != FALSE; };
  componentsPresent = !install.empty () &&
                      exists (install + L"\\Servlet\\NAROsvc32.exe") && exists (install + L"\\Servlet\\NAROsvc64.exe") &&
                      exists (install + L"\\Orvane32.dll") && exists (install + L"\\Orvane64.dll");
}

NARO_InjectionContext& NARO_InjectionContext::GetInstance (void)
{
  static NARO_InjectionContext ctx;
  return ctx;
}

void NARO_InjectionContext::_StartStopInject (bool stop, bool autoStop_, bool elevated, int autoStopBehavior)
{
  NARO_StandIn_Record (std::string ("StartStopInject(") + (stop ? "1" : "0") + "," + (autoStop_ ? "1" : "0") + "," +
                       (elevated ? "1" : "0") + "," + std::to_string (autoStopBehavior) + ")");
  LOG_INFO << "[Service] " << (stop ? "stop" : "start") << " requested: auto-stop " << autoStop_
           << ", elevated " << elevated << ", behavior " << autoStopBehavior;
  state    = stop ? Stopped : Running;
  running  = !stop;
  autoStop = !stop && autoStop_;
  NARO_Notify_CreateMenu ();
}

void NARO_InjectionContext::_SetAutoStop (bool enable, int behavior)
{
  NARO_StandIn_Record (std::string ("SetAutoStop(") + (enable ? "1" : "0") + "," + std::to_string (behavior) + ")");
  autoStop = enable;
  NARO_Notify_CreateMenu ();
}

void NARO_InjectionContext::_LoadUserList (bool whitelist)
{
  NARO_StandIn_Record (std::string ("LoadUserList(") + (whitelist ? "1" : "0") + ")");
}

bool NARO_InjectionContext::_TestServletRunlevel (bool) { return false; }

static void _Recreate (HANDLE& h, const wchar_t* name)
{
  if (h != nullptr)
    CloseHandle (h);
  h = CreateEventW (nullptr, FALSE, FALSE, name);
}
void NARO_InjectionContext::_CreateInjectAckExEvent (void)     { _Recreate (hInjectAckEx, L"Local\\NARO_InjectAckEx"); }
void NARO_InjectionContext::_CreateInjectExitAckExEvent (void) { _Recreate (hInjectExitAckEx, L"Local\\NARO_InjectExitAckEx"); }
void NARO_InjectionContext::StartServiceForForeground (void) { NARO_StandIn_Record ("StartServiceForForeground"); }

NARO_LocalManager& NARO_LocalManager::GetInstance (void)
{
  static NARO_LocalManager manager;
  return manager;
}

// ---- Launcher tabs and updater ----------------------------------------------------------

bool NARO_ShowUpdatePrompt = false;

NARO_Updater& NARO_Updater::GetInstance (void)
{
  static NARO_Updater updater;
  return updater;
}

void NARO_Updater::CheckForUpdates (bool forced, bool silent)
{
  NARO_StandIn_Record (std::string ("CheckForUpdates(") + (forced ? "1" : "0") + "," + (silent ? "1" : "0") + ")");
  LOG_INFO << "[Updater] check requested: forced " << forced << ", silent " << silent;
}

void NARO_Updater::RefreshResults (void)
{
  NARO_StandIn_Record ("RefreshResults");
  resultFlags   = workerFlags;
  latestRelease = workerRelease;
}

// ---- Library model, tab and artwork -----------------------------------------------------

NARO_LibraryArtwork& NARO_LibraryArtwork::GetInstance (void)
{
  static NARO_LibraryArtwork artwork;
  return artwork;
}

int NARO_LibraryArtwork::UnloadThumbnailsOutOfView (bool force)
{
  NARO_StandIn_Record (std::string ("UnloadThumbnailsOutOfView(") + (force ? "1" : "0") + ")");
  return unloadResult;
}

void NARO_LibraryArtwork::InvalidateThumbnail (const app_record_s& record)
{
  NARO_StandIn_Record ("InvalidateThumbnail(" + std::to_string (record.id) + "," + std::to_string (record.store) + ")");
}

bool     NARO_LibraryFrameRequest = false;
bool     NARO_LibrarySearchHint   = false;
bool     NARO_RepopulateLibrary   = false;
int      NARO_DeviceChangeState   = 0;
HANDLE   NARO_SteamRestartHandle  = nullptr;

// ---- Controller helper ------------------------------------------------------------------

struct NARO_GamePadInputHelper::thread_s
{
  std::thread             thread;
  std::condition_variable wake;
  bool                    stop = false;
};

NARO_GamePadInputHelper& NARO_GamePadInputHelper::GetInstance (void)
{
  static NARO_GamePadInputHelper helper;
  return helper;
}

void NARO_GamePadInputHelper::WakeThread (void)
{
  if (awake.load ())
    return;
  pending = false;
  ++wakeCounter;
  LOG_VERBOSE << "Waking the gamepad input child thread...";
  awake = true;
  std::lock_guard<std::mutex> lock (m_lock);
  if (m_thread)
    m_thread->wake.notify_all ();
}

void NARO_GamePadInputHelper::SleepThread (void)
{
  awake   = false;
  pending = false;
  ++wakeCounter;
}

// The pump sleeps until it is woken or asked to stop; reading controllers arrives with
// the UI platform.
void NARO_GamePadInputHelper::_Pump (void)
{
  NARO_Util_SetThreadDescription (L"NARO_GamePadInputPump");
  hWndMessages = NARO_Notify_hWnd;
  std::unique_lock<std::mutex> lock (m_lock);
  while (!m_thread->stop && !NARO_ExitRequested.load ())
    m_thread->wake.wait_for (lock, std::chrono::seconds (5));
}

bool NARO_GamePadInputHelper::SpawnChildThread (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  if (m_thread)
    return true;
  auto t = std::make_unique<thread_s> ();
  m_thread = std::move (t);
  try
  {
    m_thread->thread = std::thread (&NARO_GamePadInputHelper::_Pump, this);
  }
  catch (const std::system_error& e)
  {
    LOG_ERROR << "[Gamepad] Could not start the input pump thread: " << e.what ();
    m_thread.reset ();
    return false;
  }
  return true;
}

void NARO_GamePadInputHelper::StopChildThread (void)
{
  std::unique_ptr<thread_s> t;
  {
    std::lock_guard<std::mutex> lock (m_lock);
    if (!m_thread)
      return;
    m_thread->stop = true;
    m_thread->wake.notify_all ();
  }
  if (m_thread->thread.joinable ())
    m_thread->thread.join ();
  std::lock_guard<std::mutex> lock (m_lock);
  m_thread.reset ();
}

NARO_DragDropManager& NARO_DragDropManager::GetInstance (void)
{
  static NARO_DragDropManager manager;
  return manager;
}

// ---- Headless renderer and platform layer ----------------------------------------------

std::atomic<bool> NARO_ImGui_Focused          { false };
std::atomic<int>  NARO_StandIn_Presents       { 0 };
std::atomic<bool> NARO_HardwareDeviceInFlight { false };
static HANDLE     _frameLatencyEvent = nullptr;
static LARGE_INTEGER _lastFrameTime = { };

static void _RememberGeometry (HWND hWnd)
{
  if (IsIconic (hWnd) || IsZoomed (hWnd))
    return;
  RECT rc;
  GetWindowRect (hWnd, &rc);
  NARO_LastNormalWidth  = static_cast<float> (rc.right - rc.left);
  NARO_LastNormalHeight = static_cast<float> (rc.bottom - rc.top);
  NARO_LastPositionX    = static_cast<float> (rc.left);
  NARO_LastPositionY    = static_cast<float> (rc.top);
}

static LRESULT CALLBACK _MainWindowProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  switch (msg)
  {
    case WM_CLOSE:
      if (hWnd == NARO_ImGui_hWnd)
      {
        PostQuitMessage (0);
        return 0;
      }
      break;
    case WM_ACTIVATEAPP:
      NARO_ImGui_Focused = wParam != FALSE;
      break;
    case WM_MOVE:
    case WM_SIZE:
      // The main window's geometry as the window modes remember it for the next start.
      if (hWnd == NARO_ImGui_hWnd)
        _RememberGeometry (hWnd);
      break;
    case WM_DESTROY:
      if (hWnd == NARO_ImGui_hWnd)
        NARO_ImGui_hWnd = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW (hWnd, msg, wParam, lParam);
}

bool ImGui_ImplWin32_Init (void)
{
  WNDCLASSEXW wc = { };
  wc.cbSize        = sizeof (wc);
  wc.style         = CS_CLASSDC;
  wc.lpfnWndProc   = _MainWindowProc;
  wc.hInstance     = GetModuleHandleW (nullptr);
  wc.hCursor       = LoadCursorW (nullptr, IDC_ARROW);
  wc.lpszClassName = L"NARO_ImGuiWindow";
  RegisterClassExW (&wc);
  QueryPerformanceCounter (&_lastFrameTime);
  return true;
}

static void _CreateMainWindow (void)
{
  NARO_ImGui_hWnd = CreateWindowExW (0, L"NARO_ImGuiWindow", L"NARO", WS_OVERLAPPEDWINDOW, 100, 100, 640, 480,
                                     nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
  if (NARO_ImGui_hWnd == nullptr)
    return;
  const int show = NARO_ShowCommand != -1 ? NARO_ShowCommand : SW_SHOW;
  if (NARO_ShowCommand != -1)
    LOG_VERBOSE << "NARO_nCmdShow is set to: " << NARO_ShowCommand;
  NARO_ShowCommand = -1;
  ShowWindow (NARO_ImGui_hWnd, show);
  _RememberGeometry (NARO_ImGui_hWnd);
}

void ImGui_ImplWin32_NewFrame (void)
{
  if (NARO_ImGui_hWnd == nullptr && !NARO_ExitRequested.load ())
    _CreateMainWindow ();
  ImGuiIO& io = ImGui::GetIO ();
  RECT rc = { 0, 0, 640, 480 };
  if (NARO_ImGui_hWnd != nullptr)
    GetClientRect (NARO_ImGui_hWnd, &rc);
  io.DisplaySize = ImVec2 (static_cast<float> (std::max<LONG> (rc.right - rc.left, 1)),
                           static_cast<float> (std::max<LONG> (rc.bottom - rc.top, 1)));
  LARGE_INTEGER now, freq;
  QueryPerformanceCounter (&now);
  QueryPerformanceFrequency (&freq);
  io.DeltaTime = std::max (static_cast<float> (now.QuadPart - _lastFrameTime.QuadPart) / static_cast<float> (freq.QuadPart),
                           0.0001f);
  _lastFrameTime = now;
}

void ImGui_ImplWin32_Shutdown (void)
{
  if (NARO_ImGui_hWnd != nullptr)
    DestroyWindow (NARO_ImGui_hWnd);
  NARO_ImGui_hWnd = nullptr;
  UnregisterClassW (L"NARO_ImGuiWindow", GetModuleHandleW (nullptr));
}

bool ImGui_ImplWin32_QueryBackendState (void) { return false; }
void ImGui_ImplWin32_UpdateAllWindowAttributes (void) { NARO_StandIn_Record ("UpdateAllWindowAttributes"); }
bool ImGui_ImplWin32_IsMainWindowMinimized (void) { return NARO_ImGui_hWnd != nullptr && IsIconic (NARO_ImGui_hWnd); }
bool NARO_ImGui_IsFocused (void) { return NARO_ImGui_Focused.load (); }
void NARO_ImGui_SetStyle  (void) { NARO_StandIn_Record ("SetStyle"); }

bool ImGui_ImplDX11_Init (void)
{
  ImGui::GetIO ().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  NARO_WindowHooks_s& hooks = NARO_WindowHooks ();
  hooks.Renderer_RenderWindow = [] (ImGuiViewport*, void*) { ImGui_ImplDX11_RenderDrawData (ImGui::GetDrawData ()); };
  hooks.Renderer_SwapBuffers  = ImGui_ImplDX11_SwapBuffers;
  if (_frameLatencyEvent == nullptr)
    _frameLatencyEvent = CreateEventW (nullptr, FALSE, TRUE, nullptr);
  return true;
}

void ImGui_ImplDX11_NewFrame (void) { }

// Texture requests are answered at once: there is no device to put them on.
void ImGui_ImplDX11_RenderDrawData (ImDrawData* drawData)
{
  if (drawData == nullptr || drawData->Textures == nullptr)
    return;
  for (ImTextureData* tex : *drawData->Textures)
  {
    if (tex->Status == ImTextureStatus_WantCreate || tex->Status == ImTextureStatus_WantUpdates)
    {
      tex->SetTexID (static_cast<ImTextureID> (1));
      tex->SetStatus (ImTextureStatus_OK);
    }
    else if (tex->Status == ImTextureStatus_WantDestroy && tex->UnusedFrames > 0)
    {
      tex->SetTexID (ImTextureID_Invalid);
      tex->SetStatus (ImTextureStatus_Destroyed);
    }
  }
}

void ImGui_ImplDX11_SwapBuffers (ImGuiViewport*, void*)
{
  ++NARO_StandIn_Presents;
  if (!NARO_FirstFramePresented.exchange (true))
    LOG_INFO << "Presented first frame! Init -> Present took "
             << static_cast<uint32_t> (NARO_Util_timeGetTime () - NARO_StartTime) << " ms.";
  if (_frameLatencyEvent != nullptr)
    SetEvent (_frameLatencyEvent);
}

void ImGui_ImplDX11_Shutdown (void)
{
  if (_frameLatencyEvent != nullptr)
    CloseHandle (_frameLatencyEvent);
  _frameLatencyEvent = nullptr;
}

HANDLE NARO_ImGui_GetFrameLatencyWaitableObject (void) { return _frameLatencyEvent; }

bool CreateDeviceD3D (void) { return true; }
void CleanupDeviceD3D (void) { }
void NARO_D3D11_ReleasePendingDevice (void) { }
void NARO_D3D11_StartHardwareDevice (uint32_t, uint32_t) { NARO_Util_SetThreadDescription (L"NARO_D3D11DeviceWorker"); }
void NARO_ImGui_InitFonts (bool) { }
bool NARO_ImGui_ColumnScrollDragging (void) { return false; }
int  NARO_UI_LiveToastCount (void) { return 0; }

void NARO_ReleaseQueuedResources (void)
{
  size_t    count = 0;
  IUnknown* first = nullptr;
  while (IUnknown* object = NARO_ResourcesToFree.pop ())
  {
    if (count++ == 0)
      first = object;
    object->Release ();
  }
  if (count == 1)
    LOG_VERBOSE << "NARO_ResourcesToFree: Released " << static_cast<const void*> (first);
  else if (count > 1)
    LOG_VERBOSE << "NARO_ResourcesToFree: Released " << count << " resources";
}
void _FlushReleasedResources (void) { }
void CALLBACK NARO_EfficiencyModeTimerProc (HWND hWnd, UINT, UINT_PTR id, DWORD) { KillTimer (hWnd, id); }

// ---- Main window frame ------------------------------------------------------------------

std::atomic<uint32_t> NARO_StandIn_FrameContent { 0xFF404040 };
float NARO_LastNormalWidth = 0.0f, NARO_LastNormalHeight = 0.0f;
float NARO_LastPositionX = -1.0f, NARO_LastPositionY = -1.0f;

void NARO_UI_PrepareWindow (void) { }

void NARO_UI_DrawFrame (void)
{
  ImGui::GetForegroundDrawList ()->AddRectFilled (ImVec2 (0, 0), ImVec2 (8, 8), NARO_StandIn_FrameContent.load ());
}

bool NARO_UI_RunlevelChanged (void) { return false; }
int  NARO_UI_MainWindowHiddenFrames (void) { return 0; }
bool NARO_UI_AprilFoolsAnimating (void) { return false; }
// ---- Stand-ins used by the library model (game records, launching) -------------------

#include "../utility/ov_utility/naro_util_text.h"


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

std::vector<std::pair<std::string, std::string>>& NARO_StandIn_InfoMessages (void)
{
  static std::vector<std::pair<std::string, std::string>> messages;
  return messages;
}

void NARO_ImGui_InfoMessage (const std::string& title, const std::string& text)
{
  NARO_StandIn_InfoMessages ().emplace_back (title, text);
}

std::atomic<bool>    NARO_StandIn_PopupOpen     { false };
std::atomic<uint8_t> NARO_Library_RefreshPaused { 0 };

bool NARO_ImGui_IsAnyPopupOpen (bool) { return NARO_StandIn_PopupOpen.load (); }

bool NARO_IniEditor_EqualKeys (std::string_view a, std::string_view b) { return a == b; }

bool NARO_StandIn_SteamOverlayEnabled = true;
bool NARO_MouseDragMoveAllowed        = true;

uint32_t NARO_Steam_GetCurrentUserID (void) { return 0; }
bool     NARO_Steam_IsOverlayEnabled (uint32_t, uint32_t) { return NARO_StandIn_SteamOverlayEnabled; }

int NARO_IGDB_LookupByName (const std::string&, naro_cover_request_s&) { return 1; }

void library_texture_s::Release (void)
{
  if (pShaderResourceView != nullptr)
    reinterpret_cast<IUnknown*> (pShaderResourceView)->Release ();
  pShaderResourceView = nullptr;
}

bool LoadLibraryTextureEx (int, uint32_t, const std::wstring&, app_record_s*, library_texture_s& out, bool)
{
  out.pShaderResourceView = nullptr;
  return false;
}

// ---- Shell: released resources ----------------------------------------------------------

naro_release_queue_s NARO_ResourcesToFree;

void naro_release_queue_s::push (IUnknown* object)
{
  if (object == nullptr)
    return;
  LOG_VERBOSE << "NARO_ResourcesToFree: Pushing " << static_cast<const void*> (object) << " to be released";
  std::lock_guard<std::mutex> lock (m_lock);
  m_items.push_back (object);
}

IUnknown* naro_release_queue_s::pop (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  if (m_head >= m_items.size ())
  {
    m_items.clear ();
    m_head = 0;
    return nullptr;
  }
  return m_items [m_head++];
}

// ---- Store scanners -----------------------------------------------------------------------

void NARO_Steam_GetInstalledAppIDs      (app_list_t&) { }
bool NARO_Steam_PreloadUserLocalConfig  (uint32_t, app_list_t&, std::set<std::string>&) { return false; }
bool NARO_Steam_PreloadUserSharedConfig (uint32_t, app_list_t&) { return false; }
void NARO_Steam_SaveManifestCache       (void) { }
void NARO_GOG_GetInstalledAppIDs        (app_list_t&) { }
void NARO_EA_GetInstalledAppIDs         (app_list_t&) { }
void NARO_itch_GetInstalledAppIDs       (app_list_t&) { }
void NARO_Ubisoft_GetInstalledAppIDs    (app_list_t&) { }
void NARO_Xbox_GetInstalledAppIDs       (app_list_t&) { }
void NARO_GetCustomAppIDs               (app_list_t&) { }
void NARO_PELA_GetInstalledAppIDs       (app_list_t&) { }

NARO_EpicCollection& NARO_EpicCollection::GetInstance (void)
{
  static NARO_EpicCollection epic;
  return epic;
}
void NARO_EpicCollection::GetInstalledAppIDs (app_list_t&) { }

ovValveDataFile::ovValveDataFile (const std::wstring& folder) : appcache (folder)
{
  LOG_INFO << "[Steam] Read no app information from " << folder << " (appinfo.vdf and the split app-info files are not read yet).";
}

// ---- Davuvedar service control: resolved launch -------------------------------------

NARO_InjectionContext::resolved_launch_s NARO_InjectionContext::ResolveServiceFor (const std::wstring& path, const std::wstring&)
{
  // Behaviours only: no blacklist file and no anti-cheat scan yet.
  const launch_behaviors_s b = NARO_LaunchBehaviors_Read (path, false);
  resolved_launch_s r;
  r.disabled            = b.service == NARO_Service_Disabled;
  r.blacklisted         = false;
  r.ignoreBlacklist     = (r.disabled || r.blacklisted) && b.ignore_blacklist == NARO_IgnoreBlacklist_On;
  r.useService          = !(r.disabled || r.blacklisted) || r.ignoreBlacklist;
  r.elevated            = b.elevation == NARO_Elevation_Elevated;
  r.autoStop            = b.auto_stop;
  r.removeSteamAppIdTxt = b.steam_appid_txt == 1;
  LOG_INFO << "Launch behaviors: auto-stop " << b.auto_stop << ", service " << b.service << ", elevation " << b.elevation
           << ", steam_appid.txt " << b.steam_appid_txt << ", blacklist " << b.ignore_blacklist;
  return r;
}

// ---- Store scanners ----------------------------------------------------------------

uint32_t NARO_AddCustomAppID (const std::wstring& name, const std::wstring& exe, const std::wstring& options,
                              const std::wstring& workingDirectory)
{
  HKEY games = nullptr;
  if (RegCreateKeyExW (HKEY_CURRENT_USER, NARO_CUSTOM_GAMES_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &games, nullptr) != ERROR_SUCCESS)
  {
    LOG_ERROR << "Could not open the custom games key!";
    return 0;
  }
  DWORD next = 0, size = sizeof (next), type = 0;
  if (RegQueryValueExW (games, L"NextID", nullptr, &type, reinterpret_cast<BYTE*> (&next), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || next == 0)
    next = 1;
  const uint32_t id = next;
  const DWORD following = id + 1;
  bool ok = RegSetValueExW (games, L"NextID", 0, REG_DWORD, reinterpret_cast<const BYTE*> (&following), sizeof (following)) == ERROR_SUCCESS;
  HKEY game = nullptr;
  ok = ok && RegCreateKeyExW (games, std::to_wstring (id).c_str (), 0, nullptr, 0, KEY_WRITE, nullptr, &game, nullptr) == ERROR_SUCCESS;
  if (ok)
  {
    const std::wstring installDir = NARO_Util_GetParentFolder (exe);
    const std::pair<const wchar_t*, const std::wstring*> values [] = {
      { L"Name", &name }, { L"ExeFileName", &exe }, { L"InstallDir", &installDir },
      { L"WorkingDir", &workingDirectory }, { L"LaunchOptions", &options } };
    for (const auto& [valueName, text] : values)
      ok &= RegSetValueExW (game, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*> (text->c_str ()),
                            static_cast<DWORD> ((text->size () + 1) * sizeof (wchar_t))) == ERROR_SUCCESS;
    RegCloseKey (game);
  }
  RegCloseKey (games);
  if (!ok)
  {
    LOG_ERROR << "Failed to add the custom game to NARO!";
    return 0;
  }
  LOG_INFO << "Successfully added custom game to NARO!";
  return id;
}

std::wstring NARO_Xbox_BuildPackageCommand (int appIndex, const std::string& packageFamilyName, const std::string& command)
{
  return OV_FormatStringW (L"powershell.exe -NoProfile -Command \"Invoke-CommandInDesktopPackage -PackageFamilyName '%hs' "
                           L"-AppId (Get-AppxPackageManifest (Get-AppxPackage -Name '*').Where({$_.PackageFamilyName -eq '%hs'})"
                           L"[0]).Package.Applications.Application[%d].Id -Command '%hs'\"",
                           packageFamilyName.c_str (), packageFamilyName.c_str (), appIndex, command.c_str ());
}
