// Stand-ins for services whose subsystems have not landed yet: each keeps the name and
// call shape the shell uses and does the least the shell needs.  A subsystem that lands
// removes its entries here and provides the real thing in its own folder.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <vector>

// Services that replaced stand-ins of this file; included so that callers keep compiling.
#include "../utility/ov_utility/naro_util_process.h"
#include "../utility/ov_utility/naro_util_system.h"

// Launcher platform utilities
void    NARO_Util_SetPreferredAppMode      (void);
void    NARO_Util_RegisterApp              (bool force);
bool    NARO_Util_GetControlledFolderAccess (void);
void    NARO_Util_RegisterHotKeys          (void);
void    NARO_Initialize                    (const wchar_t* cmdLine);

// Localisation
struct NARO_L10n
{
  static void Initialize (const std::wstring& folder, const std::string& language);
  // Until the catalogs exist: the msgid itself; a label keeps its "###" id part.
  static std::string Translate      (const char* context, const char* msgid);
  static std::string TranslateLabel (const char* context, const char* prefix, const char* label);
};

// Administrator maintenance switches: true when one was present and handled.
bool NARO_Startup_HandleAdminSwitches (const wchar_t* cmdLine);

// Command-line actions
void NARO_Startup_AddGame                  (const wchar_t* cmdLine);
void NARO_Startup_LaunchGamePreparation    (const wchar_t* cmdLine);
void NARO_Startup_LaunchURIPreparation     (const wchar_t* cmdLine);
void NARO_Startup_LaunchGameService        (void);
void NARO_Startup_LaunchGame               (void);
bool NARO_Startup_HasPreparedLaunch        (void);
void NARO_Shell_PromoteJumpListItemAsync   (const std::wstring& cmdLine);

// Notification icon
void NARO_Notify_CreateIcon (void);
void NARO_Notify_CreateMenu (void);

// CPU topology and graphics preload threads
void NARO_HybridDetect   (void);
void NARO_D3DDllPreload  (void);

// Davuvedar service control
class NARO_InjectionContext
{
public:
  static NARO_InjectionContext& GetInstance (void);
  void _StartStopInject (bool stop, bool autoStop, bool elevated, int autoStopBehavior);
  bool _TestServletRunlevel (bool force);

  // User lists and the global blacklist: an in-memory recording fake until the service
  // control exists.  `calls` records "Name(argument)" per call.
  bool TestUserList          (const std::string& path, bool whitelist);
  bool WhitelistPath         (const std::string& path);
  void _SaveUserList         (bool whitelist, void* unused);
  bool BlacklistExecutable   (const std::wstring& path);
  bool UnblacklistExecutable (const std::wstring& path);

  std::vector<std::string> whitelist;  // folder patterns
  std::vector<std::string> blacklist;  // executable patterns
  std::vector<std::string> calls;
};

class NARO_LocalManager
{
public:
  static NARO_LocalManager& GetInstance (void);
};

// Launcher tabs and updater
class NARO_Updater
{
public:
  static NARO_Updater& GetInstance (void);
  void CheckForUpdates (bool forced, bool silent);
};

// Launcher UI platform
class NARO_GamePadInputHelper
{
public:
  static NARO_GamePadInputHelper& GetInstance (void);

  HWND                    hWndMessage    = nullptr;  // set by the pump thread when it starts
  uint32_t                connectedSlots = 0;
  bool                    awake          = false;
  std::atomic<uint32_t>   wakeCount      { 0 };
  std::atomic<uint32_t>   pending        { 0 };
  std::condition_variable wakeSignal;
  std::atomic<bool>       refreshRequest { true };    // the first round reads the controllers
};
class NARO_DragDropManager
{
public:
  static NARO_DragDropManager& GetInstance (void);
};
bool ImGui_ImplWin32_Init (void);
bool ImGui_ImplDX11_Init  (void);
bool CreateDeviceD3D      (void);
void CleanupDeviceD3D     (void);
void NARO_ImGui_InitFonts (bool extraScripts);
void NARO_InstallStartupTimers (void);
void CALLBACK NARO_StartupTimerProc (HWND hWnd, UINT msg, UINT_PTR id, DWORD time);

// ---- Stand-ins used by the library model (game records, launching) -------------------
// Platform utilities: the least the record and the instant launch need.

#include <atomic>
#include <cstdint>

bool         NARO_Util_SaveExtractExeIcon (const std::wstring& exe, const std::wstring& target);

// The frame clock of the platform layer (milliseconds, set once per frame).
extern std::atomic<uint64_t> NARO_CurrentTimeMs;

// Shell: jump list (a recorder until the jump list exists).
struct naro_jump_list_entry_s
{
  std::wstring title, exe, args, dir, icon;
  bool         with_framework = false;
};
void NARO_Shell_AddJumpList (const std::wstring& title, const std::wstring& exe, const std::wstring& args,
                             const std::wstring& dir, const std::wstring& icon, bool with_framework);
std::vector<naro_jump_list_entry_s>& NARO_StandIn_JumpList (void);

// Set true by the main loop each frame; widgets that use the mouse clear it.
extern bool NARO_MouseDragMoveAllowed;

// Information popups (recorded until the widget layer exists).
void NARO_ImGui_InfoMessage (const std::string& title, const std::string& text);
std::vector<std::pair<std::string, std::string>>& NARO_StandIn_InfoMessages (void);

// Steam integration facts.
uint32_t NARO_Steam_GetCurrentUserID  (void);
bool     NARO_Steam_IsOverlayEnabled  (uint32_t app_id, uint32_t user_id);
extern bool NARO_StandIn_SteamOverlayEnabled;   // the answer of NARO_Steam_IsOverlayEnabled

// Library artwork.
struct naro_cover_request_s
{
  std::string  query;   // first text: empty means nothing to look up
  std::wstring target;
};
int NARO_IGDB_LookupByName (const std::string& name, naro_cover_request_s& request);
