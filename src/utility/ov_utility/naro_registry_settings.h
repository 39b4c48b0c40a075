// The launcher's settings object.
//
// Placeholder shape: only the members the shell reads so far, with their defaults.
// The registry-backed object replaces this file as a whole.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class NARO_RegistrySettings
{
public:
  static NARO_RegistrySettings& GetInstance (void);

  int          iLogging                = 4;
  bool         bAllowMultipleInstances = false;
  bool         bCloseToTray            = false;
  bool         bServiceMode            = false;
  bool         bUIMaximized            = false;
  bool         bDisableCFAWarning      = false;
  bool         bDPIScaling             = true;
  bool         bOpenAtCursorPosition   = false;
  std::wstring wsUILanguage;
  std::wstring wsPath;
  std::wstring wsAppRegistration;

  bool         bAutoUpdate             = false;
  int          iCheckForUpdates        = 1;
  int          iStyle                  = 0;
  bool         bLightTheme             = false;
  bool         bEnableControllersInApps = false;
  bool         bDeveloperMode          = false;
  bool         bLoggingDeveloper       = false;
  int          iLastSelected           = 0;
  int          iLastSelectedPlatform   = 0;
  std::wstring wsAutoUpdateVersion;
  bool         bAllowBackgroundService = false;
  bool         bRestoreOnGameExit      = false;
  bool         bMinimizeOnGameLaunch   = false;
  int          iNotifications          = 1;     // 0 never, 1 always, 2 when unfocused
  int          iNotificationsDuration  = 5000;  // ms
  bool         bEfficiencyMode         = false;
  int          iUIWidth                = 0;
  int          iUIHeight               = 0;
  int          iUIPositionX            = -1;
  int          iUIPositionY            = -1;
  std::vector<std::pair<std::string, bool>> vCategories;  // (UTF-8 name, open)

  // Run-time state, never stored.
  bool         bLastSelectedWritten    = false;
  bool         bSuppressLaunchPrompt   = false;
  bool         bExitOnServiceStop      = false;
  bool         bEfficiencyModeEngaged  = false;
  bool         bHybridCPU              = false;

  // Write-through of one value under the settings key (HKCU\SOFTWARE\Halvern\Orvane\).
  bool StoreDWORD       (const wchar_t* name, DWORD value);
  bool StoreString      (const wchar_t* name, const std::wstring& value);
  bool StoreMultiString (const wchar_t* name, const std::vector<std::wstring>& values);
};
