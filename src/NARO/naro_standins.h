// Stand-ins for services whose subsystems have not landed yet: each keeps the name and
// call shape the shell uses and does the least the shell needs.  A subsystem that lands
// removes its entries here and provides the real thing in its own folder.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>

// Services that replaced stand-ins of this file; included so that callers keep compiling.
#include "../utility/ov_utility/naro_util_process.h"
#include "../utility/ov_utility/naro_util_system.h"

// Launcher platform utilities
void    NARO_Util_RegisterHotKeys          (void);
void    NARO_Initialize                    (const wchar_t* cmdLine);

// Localisation
struct NARO_L10n
{
  static void Initialize (const std::wstring& folder, const std::string& language);
  // Pass-through until the catalogs land: the msgid as UTF-16, never null, kept for the
  // life of the process.
  static const wchar_t* TranslateWide (const char* context, const char* msgid);
};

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

  // The service's executables and the framework DLLs are all present (read at
  // construction from the install folder).
  bool serviceComponents = false;

  NARO_InjectionContext (void);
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
