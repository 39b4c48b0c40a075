// PELA_RegistrySettings: the viewer's preferences, each bound to one value below
// HKEY_CURRENT_USER\SOFTWARE\Halvern\Orvane\Viewer\ (and four per-format subkeys), plus
// the run-time flags several parts of the viewer share.
//
// One process-wide object (GetInstance), built once and read through plain members.  A
// changed preference is written by its binding (regKV...putValue) after the member was
// changed.  GUI thread for writes; readers on other threads read without a lock.
#pragma once

#include <windows.h>

#include <string>

#include <utility/ov_utility/naro_registry_value.h>
#include <utility/ov_utility/ov_keybind.h>

constexpr const wchar_t* PELA_REGISTRY_KEY        = L"SOFTWARE\\Halvern\\Orvane\\Viewer\\";
constexpr const wchar_t* PELA_REGISTRY_KEY_AVIF   = L"SOFTWARE\\Halvern\\Orvane\\Viewer\\AVIF\\";
constexpr const wchar_t* PELA_REGISTRY_KEY_JPEGXL = L"SOFTWARE\\Halvern\\Orvane\\Viewer\\JPEG XL\\";
constexpr const wchar_t* PELA_REGISTRY_KEY_JPEGXR = L"SOFTWARE\\Halvern\\Orvane\\Viewer\\JPEG XR\\";
constexpr const wchar_t* PELA_REGISTRY_KEY_PNG    = L"SOFTWARE\\Halvern\\Orvane\\Viewer\\PNG\\";
constexpr const wchar_t* PELA_APP_PATHS_KEY       = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PELA.exe";

// Defaults that other parts compare with.
constexpr int PELA_DEFAULT_HDR_BRIGHTNESS = 203;
constexpr int PELA_DEFAULT_UI_WIDTH       = 1000;
constexpr int PELA_DEFAULT_UI_HEIGHT      = 944;

// The machine facts the defaults depend on (a seam: tests give their own).
struct PELA_SettingsFacts_s
{
  bool (*win10Build16299) (void);
  bool (*cpuSetSupport)   (void);
  bool (*windows11)       (void);
};
// Null restores the system's answers.  Only affects objects constructed afterwards.
void PELA_SetSettingsFacts (const PELA_SettingsFacts_s* facts);

class PELA_RegistrySettings
{
public:
  static PELA_RegistrySettings& GetInstance (void);

  // Binds, sets the defaults and loads (the constructor tests use on a private prefix).
  PELA_RegistrySettings (void);
  ~PELA_RegistrySettings (void);
  PELA_RegistrySettings (const PELA_RegistrySettings&) = delete;
  PELA_RegistrySettings& operator= (const PELA_RegistrySettings&) = delete;

  // ---- Bindings ----------------------------------------------------------------------
  NARO_RegistryValue<bool> regKVBorders, regKVTooltips, regKVStatusBar, regKVDPIScaling, regKVWin11Corners,
    regKVUICaptionButtons, regKVUITouchInput, regKVFirstLaunch, regKVCloseToNotificationArea,
    regKVMultipleInstances, regKVOpenAtCursorPosition, regKVAlwaysShowGhost, regKVMaximizeOnDoubleClick,
    regKVAutoUpdate, regKVDeveloperMode, regKVEfficiencyMode, regKVCrossFade, regKVAnimatedImages,
    regKVControllers, regKVLoggingDeveloper, regKVNotifications, regKVGhost, regKVResizeWindow, regKVLoop,
    regKVImageDetails, regKV99thPercentileMaxCLL, regKVImageAlpha, regKVAlphaCheckerboard;
  NARO_RegistryValue<int> regKVScaling, regKVStyle, regKVLogging, regKVDarken, regKVThumbnailCarousel,
    regKVCheckForUpdates, regKVSDR, regKVHDR;
  NARO_RegistryValue<bool> regKVLinearFontAlpha;
  NARO_RegistryValue<int> regKVHDRBrightness, regKVHDRTonemapType, regKVSDRToneMapper, regKVUIMode,
    regKVUIWidth, regKVUIHeight, regKVUIPositionX, regKVUIPositionY, regKVDiagnostics;
  NARO_RegistryValue<int> regKVAVIFQuality, regKVAVIFSpeed, regKVAVIFHDRBitDepth;
  NARO_RegistryValue<int> regKVJPEGXLQuality, regKVJPEGXLSpeed, regKVJPEGXLHDRBitDepth;
  NARO_RegistryValue<int> regKVJPEGXRQuality;
  NARO_RegistryValue<int> regKVPNGHDRBitDepth;
  NARO_RegistryValue<bool> regKVPNGDiscordCompatibility;
  NARO_RegistryValue<int> regKVScreenshotsAutosave, regKVScreenshotsHotkeys;
  NARO_RegistryValue<std::wstring> regKVIgnoreUpdate, regKVUpdateChannel, regKVPath, regKVScreenshots,
    regKVScreenshotsPattern, regKVAutoUpdateVersion, regKVHotkeyCaptureWindow, regKVHotkeyCaptureRegion,
    regKVHotkeyCaptureScreen, regKVHotkeyToggleHDRDisplay, regKVCategories, regKVCategoriesState;
  NARO_RegistryValue<std::wstring> regKVOrvanePath, regKVAppPaths;
  NARO_RegistryValue<int> regKVMessageDuration, regKVAppsUseLightTheme;

  // ---- Values ------------------------------------------------------------------------
  int  iStyle = 0, iStyleTemp = 0, iDarken = 0, iThumbnailCarousel = 1, iCheckForUpdates = 1, iLogging = 4;
  int  iSDRMode = 0, iHDRMode = 2, iHDRBrightness = PELA_DEFAULT_HDR_BRIGHTNESS, iHDRTonemap = 8, iSDRToneMapper = 0;
  int  iUIMode = 1, iDiagnostics = 1, iUIWidth = 0, iUIHeight = 0, iUIPositionX = -1, iUIPositionY = -1;
  int  iScreenshotsAutosave = 7, iScreenshotsHotkeys = 7;
  bool bResizeWindow = false, bGhost = false, bNotifications = true, bBorders = false, bLinearFontAlpha = false;
  bool bTooltips = true, bStatusBar = true, bCaptionButtons = false, bDPIScaling = true, bWin11Corners = true;
  bool bTouchInput = true, bLoop = false, bImageDetails = false, b99thPercentileMaxCLL = true, bImageAlpha = false;
  bool bAlphaCheckerboard = false, bFirstLaunch = false, bCloseToTray = false, bMultipleInstances = false;
  bool bOpenAtCursorPosition = false, bAutoUpdate = false, bDeveloperMode = false, bEfficiencyMode = false;
  bool bCrossFade = true, bAnimatedImages = true, bControllers = true, bLoggingDeveloper = false;
  std::wstring wsUpdateChannel = L"Website", wsIgnoreUpdate, wsPath, wsOrvanePath, wsScreenshotsFolder;
  std::wstring wsScreenshotsPattern = L"<app>_<date>_<time>", wsAutoUpdateVersion;
  std::wstring wsSDRSaveExtension = L".png", wsHDRSaveExtension = L".png";  // never read

  struct { HKEY key = nullptr; int iHDRBitDepth = 12, iQuality = 100, iSpeed = 10, iYUVFormat = 444; } AVIF;
  struct { HKEY key = nullptr; int iQuality = 100; } JPEGXR;
  struct { HKEY key = nullptr; int iQuality = 100, iSpeed = 10, iHDRBitDepth = 16; } JPEGXL;
  struct { HKEY key = nullptr; int iHDRBitDepth = 16; bool bDiscordCompatibility = false; } PNG;

  std::wstring wsAppPathsEntry;
  int  iNotificationDuration = 5;

  // ---- Run-time ----------------------------------------------------------------------
  bool _efficiencyModeEngaged = false, _lightStyle = false, _waitableSwapChain = false, _tearingSupported = false;
  bool _hdrDisplayPresent = false, _hdrOutputActive = false, _touchUI = false, _snipping = false;
  bool _snipFinished = true, _snipEndRequested = false, _snipForcedHDR = false;
  int  iSnipHDRMode = 2;

  // ---- Key bindings ------------------------------------------------------------------
  OV_KeybindMultiState kbCaptureWindow, kbCaptureRegion, kbCaptureScreen, kbToggleHDRDisplay;
};

// The tone mapper's two settings ("SDR Tone Mapper", "99th Percentile MaxCLL") handed to
// the mapper; the settings object does it once loaded, the settings tab after a change.
void PELA_Settings_ApplyToneMapSettings (const PELA_RegistrySettings& settings);
void PELA_Settings_ApplyToneMapSettings (void);

// The UI library's full debug log is for developers logging at the most verbose level.
inline bool PELA_FullDebugLog (const PELA_RegistrySettings& s)
{
  return s.bDeveloperMode && s.bLoggingDeveloper && s.iLogging > 5;
}
