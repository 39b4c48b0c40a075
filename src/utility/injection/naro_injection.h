// The Davuvedar service controller: the launcher's one owner of the framework's global
// injection service.
//
//   Run state ...... _TestServletRunlevel, IsPending, _SetTaskbarOverlay, InjectionTimerProc
//   Start / stop ... _StartStopInject, _SetAutoStop, ToggleAutoStop, the acknowledgement events
//   Lists .......... TestUserList, AddUserListPattern, _SaveUserList, _LoadUserList, ...
//   Launches ....... ResolveServiceFor, StartServiceForForeground, _IsDllLoadedInProcess
//   Framework DLLs . _RefreshOVDLLVersions, _ApplyPendingDllUpdates, GetVersions
//   Controls ....... DrawGlobalInjectionControls, DrawAutostartSettings
//
// Everything but the lists and the version snapshot belongs to the GUI thread.  The
// controller reaches the program that hosts it (its windows, balloons, tray icon and menu)
// only through naro_injection_hooks_s, and the system where a test must feed facts through
// naro_injection_ops_s.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../ov_utility/naro_watch.h"

// ---- Names and limits of the framework's interface --------------------------------------

constexpr size_t   NARO_USER_LIST_BYTES            = 8320;   // text buffer of one list, NUL included
constexpr int      NARO_USER_LIST_SAVE_TRIES       = 10;     // moves of a saved list over one a reader holds
constexpr DWORD    NARO_USER_LIST_SAVE_RETRY_MS    = 50;     // apart by this
constexpr uint32_t NARO_SERVICE_POLL_MS            = 500;    // PID-file poll while a change is pending
constexpr uint32_t NARO_SERVICE_RESTART_POLL_MS    = 250;    // the same while a restart waits
constexpr uint32_t NARO_SERVICE_AUTOSTOP_TIMER_MS  = 1000;   // wakes the loop to poll the acknowledgement
constexpr uint32_t NARO_SERVICE_RETRY_MS           = 5000;   // one retry of a start or stop after this
constexpr uint32_t NARO_SERVICE_RESTART_ABANDON_MS = 15000;  // a restart whose stop takes longer is dropped
constexpr uint32_t NARO_SERVICE_RESTART_LOADED_MS  = 5000;   // the framework may stay loaded this long
constexpr uint32_t NARO_SERVICE_RESTART_UNKNOWN_MS = 1000;   // a module scan error waits this long
constexpr const char* NARO_PROXY_HOST_VERSION      = "1.0.2.0";   // first host accepting "Proxy64"
constexpr const char* NARO_AUTOSTOP_DLL_VERSION    = "21.08.12";  // first library with auto-stop
constexpr const wchar_t* NARO_SUMMARY_ID           = L"##ui_game_summary";

constexpr const wchar_t* NARO_EVENT_INJECT_ACK        = L"Local\\NARO_InjectAck";
constexpr const wchar_t* NARO_EVENT_INJECT_EXIT_ACK   = L"Local\\NARO_InjectExitAck";
constexpr const wchar_t* NARO_EVENT_INJECT_ACK_EX     = L"Local\\NARO_InjectAckEx";
constexpr const wchar_t* NARO_EVENT_INJECT_EXIT_ACK_EX = L"Local\\NARO_InjectExitAckEx";

constexpr int NARO_ICON_SERVICE_OVERLAY = 108;  // taskbar overlay while the service runs

// Auto-stop behaviours of a start.
enum NARO_AutoStopBehavior : int
{
  NARO_AutoStop_Setting     = 0,  // the "Auto-Stop Behavior" setting (2 on game exit, else on injection)
  NARO_AutoStop_OnInjection = 1,
  NARO_AutoStop_OnGameExit  = 2,
  NARO_AutoStop_None        = 3,
};

// ---- What the controller needs of its program ---------------------------------------------

struct naro_injection_hooks_s
{
  HWND (*notifyWindow)        (void) = nullptr;  // timers, hotkeys, messages; null before it exists
  HWND (*mainWindow)          (void) = nullptr;  // the taskbar button's window
  void (*showBalloon)         (int kind, std::wstring text, std::wstring title) = nullptr;
  void (*rebuildMenu)         (void) = nullptr;  // the notification-area menu
  void (*setTrayIcon)         (int resourceId) = nullptr;
  void (*setGameAsForeground) (void) = nullptr;
  bool (*uiReady)             (void) = nullptr;  // the UI context exists
};
// The program sets its hooks once at start-up; missing entries do nothing.
void NARO_Injection_SetHooks (const naro_injection_hooks_s& hooks);
const naro_injection_hooks_s& NARO_Injection_Hooks (void);

// The system facts a test must be able to feed.  Null entries use the real calls.
struct naro_injection_ops_s
{
  HWND     (*foregroundWindow) (void) = nullptr;
  int32_t  (*isProcessAdmin)   (DWORD pid) = nullptr;              // NARO_Util_IsProcessAdmin
  bool     (*launcherElevated) (void) = nullptr;
  HRESULT  (*createTaskbarList)(ITaskbarList3** out) = nullptr;
  UINT_PTR (*setTimer)         (HWND window, UINT_PTR id, UINT ms, TIMERPROC proc) = nullptr;
  BOOL     (*killTimer)        (HWND window, UINT_PTR id) = nullptr;
};
void NARO_Injection_SetOps (const naro_injection_ops_s& ops);
const naro_injection_ops_s& NARO_Injection_Ops (void);

// ---- The four framework versions, published as one snapshot --------------------------------

struct naro_ov_versions_s
{
  std::wstring dll32, svc32, dll64, svc64;
  std::string  dll32_utf8, svc32_utf8, dll64_utf8, svc64_utf8;
  bool         bVersionsChanged = false;  // a library version changed; the library tab clears it
};

// ---- Decisions of the service panel and the autostart settings ------------------------------

enum NARO_ServiceStatus : int { NARO_ServiceStatus_Stopped, NARO_ServiceStatus_Running, NARO_ServiceStatus_Waiting, NARO_ServiceStatus_Inconsistent };
// The launcher's own build decides which hosts it watches: the 64-bit one both, the
// 32-bit one only the 32-bit host (it reads Orvane32.pid alone).
#ifdef _WIN64
inline constexpr bool NARO_WATCHES_HOST64 = true;
#else
inline constexpr bool NARO_WATCHES_HOST64 = false;
#endif
// The status line of the hosts' PIDs: with watchesHost64 both must run (one alone is
// inconsistent); without it pid32 alone decides.
NARO_ServiceStatus NARO_Injection_ServiceStatus (uint32_t pid32, uint32_t pid64, bool autoStopActive,
                                                 bool watchesHost64 = NARO_WATCHES_HOST64);
const char*        NARO_Injection_ServiceStatusText (NARO_ServiceStatus status);
// Both libraries reach the first version with auto-stop (their first eight characters count).
bool               NARO_Injection_AutoStopAvailable (const std::string& dll32, const std::string& dll64);
// The note beside the status: "32-bit missing!", "64-bit missing!" or null.
const char*        NARO_Injection_MissingNote (const std::wstring& dll32, const std::wstring& dll64);
// The launcher's Run value: the quoted executable, a space and the arguments.
std::wstring       NARO_Injection_LauncherRunValue (const std::wstring& exe, bool startService, bool minimized);
// The launcher's Run value of the key, read into 262 characters; false when absent or longer.
bool               NARO_Injection_ReadLauncherRunValue (HKEY runKey, std::wstring& text);

// ---- The controller -----------------------------------------------------------------------

class NARO_InjectionContext
{
public:
  enum RunState : int32_t { Stopped = 0, Running = 1, Stopping = 2, Starting = 3 };

  static NARO_InjectionContext& GetInstance (void);
  NARO_InjectionContext (void);
  ~NARO_InjectionContext (void);
  NARO_InjectionContext (const NARO_InjectionContext&) = delete;
  NARO_InjectionContext& operator= (const NARO_InjectionContext&) = delete;

  struct pid_file_s
  {
    std::wstring path;
  };

  struct user_list_cache_s
  {
    int32_t                  generation = -1;
    std::vector<std::regex>  regexes;
    std::vector<std::string> patterns;
  };

  struct pending_restart_s
  {
    bool     active           = false;
    bool     autoStop         = false;
    bool     elevated         = false;
    int32_t  autoStopBehavior = 0;
    DWORD    pid              = 0;
    HWND     hwnd             = nullptr;
    uint32_t requestedAt      = 0;
    uint32_t dllWaitStartedAt = 0;
  };

  struct resolved_behaviors_s
  {
    bool    disabled            = false;
    bool    blacklisted         = false;
    bool    ignoreBlacklist     = false;
    bool    useService          = true;
    int32_t elevated            = 0;
    int32_t autoStopBehavior    = 0;
    int32_t removeSteamAppIdTxt = 0;
  };

  // -- Members, in the order the controller's record lists them
  UINT_PTR          uiAutoStopTimer = 0;
  UINT_PTR          uiPollTimer     = 0;
  char              whitelist [NARO_USER_LIST_BYTES] = { };
  char              blacklist [NARO_USER_LIST_BYTES] = { };
  int32_t           iWhitelistGeneration = 0;
  int32_t           iBlacklistGeneration = 0;
  uint32_t          dwLastPoll = 0;
  bool              bHostWithoutFile = false;  // a known host lives on without its PID file: polled
  std::atomic<bool> bHasServlet { false };
  bool              bLogonTaskEnabled       = false;
  bool              bAutostartLauncher      = false;
  bool              bAutostartStartService  = false;
  bool              bAutostartMinimized     = false;
  bool              bAutostartService       = false;
  bool              bCurrentState           = false;
  bool              bAutoStopActive         = false;
  bool              bStoppedByAck           = false;
  bool              bTaskbarOverlayIcon     = false;
  uint32_t          pid32 = 0;
  uint32_t          pid64 = 0;
  float             summaryColor       [4] = { };
  float             summaryColorDimmed [4] = { };
  std::string       summaryText;
  std::string       serviceTooltip;
  std::atomic<int32_t> runState { Stopped };
  pid_file_s        pidFiles [2];
  HANDLE            hInjectAck       = nullptr;
  HANDLE            hInjectAckEx     = nullptr;
  HANDLE            hInjectExitAckEx = nullptr;
  bool              bRetried       = false;
  uint32_t          retryStartedAt = 0;
  user_list_cache_s whitelistCache;
  user_list_cache_s blacklistCache;
  std::mutex        listMutex;
  pending_restart_s pendingRestart;
  std::string       whitelistedName;
  bool              bWhitelistedBalloon = false;

  // -- Run state
  bool IsPending (void) const { const int32_t s = runState.load (); return s == Starting || s == Stopping; }
  bool _TestServletRunlevel (bool force);
  void _SetTaskbarOverlay   (bool running);
  void _UpdateSummaryStatus (bool running);
  static void CALLBACK InjectionTimerProc (HWND window, UINT message, UINT_PTR id, DWORD time);

  // -- Start, stop and auto-stop
  bool _StartStopInject (bool stop, bool autoStop, bool elevated, int autoStopBehavior);
  void _SetAutoStop     (bool enable, int autoStopBehavior);
  void ToggleAutoStop   (void);
  void _CreateInjectAckExEvent     (void);
  void _CreateInjectExitAckExEvent (void);

  // -- Black- and white-lists (true selects the whitelist)
  static const char* GetBuiltInPatternMatch (const std::string& path, bool whitelist);
  bool TestUserList                   (const std::string& path, bool whitelist);
  std::vector<std::string> GetMatchingUserListPatterns (const std::string& path, bool whitelist);
  bool AddUserListPattern             (const std::string& pattern, bool whitelist);
  bool RemoveUserListPatterns         (const std::vector<std::string>& patterns, bool whitelist);
  bool AddPathToUserList              (const std::string& path, bool whitelist);
  bool WhitelistPath                  (const std::string& path);
  bool _SaveUserList                  (bool whitelist, const char* text);
  void _LoadUserList                  (bool whitelist);
  static void         _NormalizeUserListText (std::wstring& text);
  static std::wstring _EscapeRegexW          (const std::wstring& text);
  static std::string  _GetExecutablePattern  (const std::wstring& path);
  static std::wstring _GetDenyMarkerPath     (const std::wstring& path);
  bool BlacklistExecutable           (const std::wstring& path);
  bool UnblacklistExecutable         (const std::wstring& path);
  bool IsBlacklistedByOtherPattern   (const std::wstring& path);
  std::wstring UserListPath (bool whitelist) const;

  // -- Launch resolution and the hotkey
  resolved_behaviors_s ResolveServiceFor (const std::wstring& path, const std::wstring& steamAppId);
  void StartServiceForForeground (void);
  static int          _IsDllLoadedInProcess (DWORD pid);
  // The same test for the given module names: 1 loaded, 0 not (or the process is gone), -1 unknown.
  static int          _IsModuleLoadedInProcess (DWORD pid, std::initializer_list<const wchar_t*> names);
  static std::wstring _GetWindowsDirectory  (void);

  // -- Framework DLL versions and pending updates
  void _RefreshOVDLLVersions   (void);
  void _ApplyPendingDllUpdates (void);
  static bool _SwapDllFiles (const std::wstring& base, const std::wstring& extension);
  std::shared_ptr<const naro_ov_versions_s> GetVersions (void) const;
  bool ConsumeVersionsChanged (void);  // reads and clears the flag

  // -- Controls
  float DrawGlobalInjectionControls (void);
  void  DrawAutostartSettings       (void);

  // Folders the controller works in (made at construction from NARO_PathCache).
  std::wstring installFolder;     // the launcher's own folder, no trailing backslash
  std::wstring dataFolder;        // the framework's data folder, no trailing backslash
  std::wstring ServletFolder     (void) const { return installFolder + L"\\Servlet\\"; }
  std::wstring DataServletFolder (void) const { return dataFolder + L"\\Servlet\\"; }

  // Replaces the published versions (the DLL refresh does; tests feed versions directly).
  void _PublishVersions (std::shared_ptr<const naro_ov_versions_s> v);

private:
  bool _LaunchHost (const wchar_t* host, const wchar_t* verb, const wchar_t* parameters);
  bool IsActiveInProcess (DWORD pid);
  void _RestartServiceFor (DWORD pid, HWND hwnd, bool autoStop, bool elevated, int behavior,
                           const std::string& fileName, bool newlyWhitelisted);
  void _ProcessPendingRestart (uint32_t now);
  void _KillPollTimer (void);
  void _StartPollTimer (uint32_t ms);
  void _RefreshUserListCache (bool whitelist);
  static uint32_t _ReadPidFile (const std::wstring& path);  // its "%li" number, 0 when it holds none

  int                    proxyEligible = -1;  // decided at the first start or stop
  NARO_DirectoryWatch    servletWatch;
  mutable std::mutex     versionsLock;
  std::shared_ptr<const naro_ov_versions_s> versions;
  std::wstring           previous [4];        // the versions seen at the previous refresh
  bool                   autostartRead    = false;
  bool                   autostartMirror  = false;
  bool                   launcherRunRead  = false;
};

// The control-panel toggle text is read from the framework's global osd.ini.
#include "../ini_reader/ini_osd.h"
