// NARO_RegistrySettings: the launcher's settings object.
//
// One process-wide instance (GetInstance) binds a NARO_RegistryValue for every stored
// setting and, when it is built, fills the plain members below from the registry or
// their defaults.  Every part of the launcher reads the members directly; a part that
// changes a setting assigns the member and writes it through its handle in the same
// step (settings.bCloseToTray = v; settings.regKVCloseToTray.putValue (v);).  Nothing is
// batched or written at exit by this object.  GUI thread only, apart from plain reads.
//
// Keys (HKEY_CURRENT_USER):
//   main    SOFTWARE\Halvern\Orvane\           the launcher's own values
//   Input   SOFTWARE\Halvern\Orvane\Input\     shared with the input bridge
//   Gatrel  SOFTWARE\Halvern\Gatrel\           the sibling tool's key
//   Viewer  SOFTWARE\Halvern\Orvane\Viewer\    the viewer's key
// Building the object creates main and Input when they are missing.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "naro_registry_value.h"
#include "ov_keybind.h"

constexpr const wchar_t* NARO_REGISTRY_INPUT_KEY  = L"SOFTWARE\\Halvern\\Orvane\\Input\\";
constexpr const wchar_t* NARO_REGISTRY_GATREL_KEY = L"SOFTWARE\\Halvern\\Gatrel\\";
constexpr const wchar_t* NARO_REGISTRY_VIEWER_KEY = L"SOFTWARE\\Halvern\\Orvane\\Viewer\\";
constexpr const wchar_t* NARO_APP_PATHS_KEY       = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\NARO.exe";
constexpr const wchar_t* NARO_ACCESSIBILITY_KEY   = L"Control Panel\\Accessibility\\";
constexpr const wchar_t* NARO_PERSONALIZE_KEY     = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize\\";

// A library category: its UTF-8 name and the open state of its header.
using NARO_Category = std::pair<std::string, bool>;

class NARO_RegistrySettings
{
public:
  // The process's settings, built on the first call (thread-safe) and kept until exit.
  static NARO_RegistrySettings& GetInstance (void);

  // Reads everything from the registry (see the construction order in the .cpp).
  NARO_RegistrySettings (void);
  NARO_RegistrySettings (const NARO_RegistrySettings&) = delete;
  NARO_RegistrySettings& operator= (const NARO_RegistrySettings&) = delete;

  using KVBool   = NARO_RegistryValue<bool>;
  using KVInt    = NARO_RegistryValue<int>;
  using KVString = NARO_RegistryValue<std::wstring>;
  using KVList   = NARO_RegistryValue<std::vector<std::wstring>>;

  // ---- Value handles, one per stored value (named after the value) ----

  KVBool   regKVDisableAutoStop               { L"Disable Auto-Stop" };
  KVBool   regKVLowBandwidthMode              { L"Low Bandwidth Mode" };
  KVBool   regKVUseSystemProxy                { L"Use System Proxy" };
  KVBool   regKVInstantPlayEA                 { L"Instant Play EA" };
  KVBool   regKVInstantPlayItch               { L"Instant Play itch" };
  KVBool   regKVInstantPlayGOG                { L"Instant Play GOG" };
  KVBool   regKVInstantPlaySteam              { L"Instant Play Steam" };
  KVBool   regKVInstantPlayUbisoft            { L"Instant Play Ubisoft" };
  KVBool   regKVInstantPlayXbox               { L"Instant Play Xbox" };
  KVBool   regKVRememberLastSelected          { L"Remember Last Selected" };
  KVBool   regKVRememberCategoryState         { L"Remember Category State" };
  KVBool   regKVBorders                       { L"Borders" };
  KVBool   regKVTooltips                      { L"Tooltips" };
  KVBool   regKVStatusBar                     { L"Status Bar" };
  KVBool   regKVDPIScaling                    { L"DPI Scaling" };
  KVBool   regKVWin11Corners                  { L"Win11 Corners" };
  KVBool   regKVUILargeIcons                  { L"UI Large Icons" };
  KVBool   regKVLibraryShowIcons              { L"Library Show Icons" };
  KVInt    regKVLibraryView                   { L"Library View" };
  KVBool   regKVLibraryViewChosen             { L"Library View Chosen" };
  KVBool   regKVLibraryGridTitles             { L"Library Grid Titles" };
  KVBool   regKVLibraryGridPlatform           { L"Library Grid Platform" };
  KVInt    regKVLibraryGridSize               { L"Library Grid Size" };
  KVInt    regKVLibraryAnimatedCovers         { L"Library Animated Covers" };
  KVInt    regKVLibraryGridAnimationMemory    { L"Library Grid Animation Memory" };
  KVBool   regKVUITouchInput                  { L"UI Touch Input" };
  KVBool   regKVLibrarySteam                  { L"Library Steam" };
  KVBool   regKVLibraryEA                     { L"Library EA" };
  KVBool   regKVLibraryItch                   { L"Library itch" };
  KVBool   regKVLibraryUbisoft                { L"Library Ubisoft" };
  KVBool   regKVLibraryEpic                   { L"Library Epic" };
  KVBool   regKVLibraryGOG                    { L"Library GOG" };
  KVBool   regKVLibraryXbox                   { L"Library Xbox" };
  KVBool   regKVLibraryCustom                 { L"Library Custom" };
  KVBool   regKVHorizonMode                   { L"Horizon Mode" };
  KVBool   regKVFirstLaunch                   { L"First Launch" };
  KVBool   regKVAllowMultipleInstances        { L"Allow Multiple NARO Instances" };
  KVBool   regKVAllowBackgroundService        { L"Allow Background Service" };
  KVBool   regKVDisableCFAWarning             { L"Disable CFA Warning" };
  KVBool   regKVOpenAtCursorPosition          { L"Open At Cursor Position" };
  KVBool   regKVOpenInServiceMode             { L"Open In Service Mode" };
  KVBool   regKVMinimizeOnGameLaunch          { L"Minimize On Game Launch" };
  KVBool   regKVRestoreOnGameExit             { L"Restore On Game Exit" };
  KVBool   regKVCloseToTray                   { L"Minimize To Notification Area On Close" };
  KVBool   regKVProcessIncludeAll             { L"Process Include All" };
  KVBool   regKVProcessSortAscending          { L"Process Sort Ascending" };
  KVBool   regKVLibraryIgnoreArticles         { L"Library Ignore Articles" };
  KVBool   regKVWarningRTSS                   { L"Warning RTSS" };
  KVBool   regKVAutoUpdate                    { L"Auto-Update" };
  KVBool   regKVDeveloperMode                 { L"Developer Mode" };
  KVBool   regKVEfficiencyMode                { L"Efficiency Mode" };
  KVBool   regKVHardwareAcceleration          { L"Hardware Acceleration" };
  KVBool   regKVFadeCovers                    { L"Fade Covers" };
  KVInt    regKVPCGWCovers                    { L"PCGW Covers" };
  KVInt    regKVIGDBCovers                    { L"IGDB Covers" };
  KVBool   regKVPCGWCoversGOG                 { L"PCGW Covers GOG" };     // legacy, migrated
  KVBool   regKVPCGWCoversSteam               { L"PCGW Covers Steam" };   // legacy, migrated
  KVInt    regKVEnableControllersInApps       = KVInt::BindSubKey (NARO_REGISTRY_INPUT_KEY, L"EnableControllersInApps");
  KVInt    regKVPowerOffChord                 = KVInt::BindSubKey (NARO_REGISTRY_INPUT_KEY, L"PowerOffChord");
  KVInt    regKVScreenSaverChord              = KVInt::BindSubKey (NARO_REGISTRY_INPUT_KEY, L"ScreenSaverChord");
  KVInt    regKVSecondsBeforeIdlePowerOff     = KVInt::BindSubKey (NARO_REGISTRY_INPUT_KEY, L"SecondsBeforeIdlePowerOff");
  KVInt    regKVGamepadsDeactivateScreenSaver = KVInt::BindSubKey (NARO_REGISTRY_INPUT_KEY, L"GamepadsDeactivateScreenSaver");
  KVBool   regKVLoggingDeveloper              { L"Logging Developer" };
  KVBool   regKVLinearFontAlpha               { L"Linear Font Alpha" };
  KVBool   regKVPatreon                       { L"Patreon" };
  KVInt    regKVLibrarySort                   { L"Library Sort" };
  KVInt    regKVProcessRefreshInterval        { L"Process Refresh Interval" };
  KVInt    regKVProcessSort                   { L"Process Sort" };
  KVInt    regKVLastSelected                  { L"Last Selected" };
  KVInt    regKVLastSelectedPlatform          { L"Last Selected Platform" };
  KVInt    regKVNotifications                 { L"Notifications" };
  KVInt    regKVGhostVisibility               { L"Ghost Visibility" };
  KVInt    regKVStyle                         { L"Style" };
  KVInt    regKVLogging                       { L"Logging" };
  KVInt    regKVDimCovers                     { L"Dim Covers" };
  KVInt    regKVCheckForUpdates               { L"Check For Updates" };
  KVInt    regKVAutoStopBehavior              { L"Auto-Stop Behavior" };
  KVInt    regKVSDR                           { L"SDR" };
  KVInt    regKVHDR                           { L"HDR" };
  KVInt    regKVHDRBrightness                 { L"HDR Brightness" };
  KVInt    regKVUIMode                        { L"UI Mode" };
  KVInt    regKVUIWidth                       { L"UI Width" };
  KVInt    regKVUIHeight                      { L"UI Height" };
  KVInt    regKVUIPositionX                   { L"UI Position X" };
  KVInt    regKVUIPositionY                   { L"UI Position Y" };
  KVBool   regKVUIMaximized                   { L"UI Maximized" };
  KVInt    regKVCoverScaling                  { L"Cover Scaling" };
  KVInt    regKVDiagnostics                   { L"Diagnostics" };
  KVInt    regKVSteamUser                     { L"Steam User" };
  KVInt    regKVFillTheSwamp                  = KVInt::BindSubKey (NARO_REGISTRY_GATREL_KEY, L"FillTheSwamp");
  KVString regKVIgnoreUpdate                  { L"Ignore Update" };
  KVString regKVFollowUpdateChannel           { L"Follow Update Channel" };
  KVString regKVUILanguage                    { L"UI Language" };
  KVString regKVPath                          { L"Path" };
  KVString regKVScreenshots                   = KVString::BindSubKey (NARO_REGISTRY_VIEWER_KEY, L"Screenshots");
  KVString regKVAutoUpdateVersion             { L"Auto-Update Version" };
  KVString regKVInstallGUID                   { L"InstallGUID" };
  KVString regKVHotkeyToggleHDRDisplay        { L"Hotkey Toggle HDR Display" };
  KVString regKVHotkeyStartService            { L"Hotkey Start Service" };
  KVList   regKVCategories                    { L"Categories" };
  KVList   regKVCategoriesState               { L"Categories State" };
  KVList   regKVIniEditorFilterHistory        { L"INI Editor Filter History" };
  KVList   regKVLibraryFilterHistory          { L"Library Filter History" };
  // Values of other keys, read at construction through their own hive and subkey.
  KVString regKVInstallLocation;              // HKLM, the framework installer's uninstall key
  KVString regKVAppRegistration               = KVString::BindSubKey (NARO_APP_PATHS_KEY, L"");
  KVInt    regKVMessageDuration               = KVInt::BindSubKey (NARO_ACCESSIBILITY_KEY, L"MessageDuration");
  KVInt    regKVAppsUseLightTheme             = KVInt::BindSubKey (NARO_PERSONALIZE_KEY, L"AppsUseLightTheme");

  // ---- Members ----

  // 1. Integers
  int  iNotifications              = 2;     // 0 never, 1 always, 2 when unfocused
  int  iGhostVisibility            = 0;     // 0 never, 1 always, 2 while the service runs
  int  iStyle                      = 0;     // style in effect: 0 Dynamic, 1 NARO Dark, 2 NARO Light, 3 ImGui Classic, 4 ImGui Dark
  int  iStyleChosen                = 0;     // style picked in the settings tab
  int  iDimCovers                  = 0;     // 0 never, 1 always, 2 by mouse cursor
  int  iCheckForUpdates            = 1;     // 0 never, 1 weekly, 2 on each launch
  int  iAutoStopBehavior           = 1;     // 1 stop on injection, 2 stop on game exit
  int  iLogging                    = 4;     // maximum log severity (0 none .. 6 verbose)
  int  iLibrarySort                = 0;     // 0 alphabetical, 1 most played, 2 last played
  int  iLibraryView                = 0;     // 0 cover view, 1 grid view
  int  iLibraryGridSize            = 120;   // 80..480
  int  iLibraryAnimatedCovers      = 2;     // 0 never, 1 automatic, 2 when hovered, 3 always
  int  iLibraryGridAnimationMemory = 256;   // MiB, 0..1024
  int  iProcessSort                = 0;
  int  iProcessRefreshInterval     = 2;     // 0 paused, 1 slow, 2 normal, 3 high
  int  iSDRMode                    = 2;     // 0 8 bpc, 1 10 bpc (Windows 10 1709+), 2 16 bpc
  int  iHDRMode                    = 2;     // 0 off, 1 HDR10, 2 scRGB
  int  iHDRBrightness              = 203;   // nits, 80..400
  int  iUIMode                     = 2;     // 0 safe mode, 1 normal, 2 VRR compatibility
  int  iDiagnostics                = 1;     // 0 none, 1 normal, 2 enhanced
  int  iFillTheSwamp               = 1;     // the sibling tool's switch; read on demand
  int  iUIWidth                    = 0;     // 0: none stored
  int  iUIHeight                   = 0;
  int  iUIPositionX                = -1;    // -1: none stored
  int  iUIPositionY                = -1;
  int  iCoverScaling               = 0;     // 0 default, 1 fill, 2 fit, 3 none

  // 2. Booleans
  bool bRememberLastSelected       = true;
  bool bRememberCategoryState      = true;
  bool bUIBorders                  = false;
  bool bUITooltips                 = true;
  bool bUIStatusBar                = true;
  bool bUILargeIcons               = false;
  bool bLibraryGridTitles          = true;
  bool bLibraryGridPlatform        = true;
  bool bLibraryShowIcons           = true;
  bool bLibraryViewChosen          = false;
  bool bDPIScaling                 = true;
  bool bWin11Corners               = true;
  bool bUITouchInput               = true;
  bool bLibrarySteam               = true;
  bool bLibraryEA                  = true;
  bool bLibraryEpic                = true;
  bool bLibraryItch                = true;
  bool bLibraryGOG                 = true;
  bool bLibraryUbisoft             = true;
  bool bLibraryXbox                = true;
  bool bLibraryCustom              = true;
  bool bServiceMode                = false; // run-time: the small service-mode window shows
  bool bHorizonMode                = false; // never read at construction
  bool bUIMaximized                = false;
  bool bFirstLaunch                = false;
  bool bAllowMultipleInstances     = false;
  bool bAllowBackgroundService     = false;
  bool bOpenAtCursorPosition       = false;
  bool bOpenInServiceMode          = false;
  bool bAutoStop                   = true;  // stored inverted as "Disable Auto-Stop"
  bool bCloseToTray                = false;
  bool bLowBandwidthMode           = false;
  bool bUseSystemProxy             = true;
  bool bInstantPlayEA              = false;
  bool bInstantPlayGOG             = false;
  bool bInstantPlayItch            = false;
  bool bInstantPlaySteam           = false;
  bool bInstantPlayUbisoft         = false;
  bool bInstantPlayXbox            = false;
  bool bMinimizeOnGameLaunch       = false;
  bool bRestoreOnGameExit          = false;
  bool bDisableCFAWarning          = false;
  bool bProcessSortAscending       = true;
  bool bProcessIncludeAll          = false;
  bool bLibraryIgnoreArticles      = false;
  bool bAutoUpdate                 = false;
  bool bDeveloperMode              = false;
  bool bEfficiencyMode             = false; // default: true on Windows 11 or later
  bool bHardwareAcceleration       = true;
  bool bFadeCovers                 = true;

  // 3. Cover sources, controllers, developer
  int  iPCGWCovers                 = 2;     // bits: 2 GOG, 1 Steam
  int  iIGDBCovers                 = 0;     // bits: 1 Steam, 2 GOG, 8 Epic, 16 Xbox
  bool bEnableControllersInApps    = true;
  bool bLoggingDeveloper           = false;
  bool bLinearFontAlpha            = false;
  bool bPatreon                    = true;
  int  iPowerOffChord              = 1;     // XInput mask with the guide button; 0 off, 1 default (Y)
  int  iPowerOffChordFlag          = 1;     // the settings tab requires it with iPowerOffChord
  int  iScreenSaverChord           = 0;     // XInput mask with the guide button; 0 off, 1 default (A)
  int  iScreenSaverChordFlag       = 1;     // the settings tab requires it with iScreenSaverChord
  int  iSecondsBeforeIdlePowerOff  = 450;
  int  iGamepadsDeactivateScreenSaver = 1;  // 0 or 1
  bool bWarningRTSS                = false;

  // 4. Strings
  std::wstring wsUpdateChannel     = L"Website";
  std::wstring wsUILanguage;                // empty: follow Windows
  std::wstring wsIgnoreUpdate;
  std::wstring wsPath;                      // the framework's central data folder
  std::wstring wsAutoUpdateVersion;
  std::wstring wsInstallGUID;

  // 5. Lists
  std::vector<NARO_Category> vCategories;   // "Favorites" first, "Games" last
  std::vector<std::string>   vIniEditorFilterHistory;  // UTF-8
  std::vector<std::string>   vLibraryFilterHistory;    // UTF-8

  // 6. Selection and values of other keys
  int          iLastSelectedPlatform = 0;
  int          iLastSelected;               // default: the framework's own Steam app id
  int          iSteamUser            = 0;
  std::wstring wsInstallLocation;
  std::wstring wsAppRegistration;
  int          iNotificationsDuration = 5000;  // ms
  bool         bLightTheme            = false;

  // 7. Run-time state, never stored
  bool bLastSelectedWritten    = false;
  bool bSuppressLaunchPrompt   = false;
  bool bSuppressServiceNotification = false;  // the next service start shows no started notification
  bool bExitOnServiceStop      = false;
  bool bEfficiencyModeEngaged  = false;
  bool bHybridCPU              = false;
  bool bPerMonitorDpiAvailable = false;
  bool bTearingSupported       = false;
  bool bHDRDisplayEnabled      = false;
  bool bHDRInUse               = false;  // the main window's swap chain presents in HDR
  bool bTouchInputMode         = false;  // touch sizes are applied (the style code sets it)
  bool bSteamOverlayVarSet     = false;  // the own environment holds SteamNoOverlayUIDrawing
  bool bLibraryShowHidden      = false;  // the library's "Hidden games" view: only hidden games are listed

  // 8. Global hotkeys
  OV_KeybindMultiState kbToggleHDRDisplay { "Toggle Display HDR", L"Ctrl+Windows+Shift+H" };
  OV_KeybindMultiState kbStartService     { "Start Service",      L"Windows+Shift+Insert" };
};

// "Favorites" first (its last state in the list, else false), the other categories in
// stable ordinal order of their UTF-8 names, "Games" last (likewise).
std::vector<NARO_Category> NARO_RegistrySettings_SortCategories (std::vector<NARO_Category> categories);

// Whether every debug category of the UI library is logged: developer logging and mode
// on and the log level above debug.
bool NARO_RegistrySettings_UseFullImGuiFlags (const NARO_RegistrySettings& settings);

// The light-theme rule: 2 is light, 1, 3 and 4 are dark; 0 and unknown styles follow
// Windows' "AppsUseLightTheme" (null when it is not stored).
bool NARO_RegistrySettings_LightTheme (int style, const int* appsUseLightTheme);
