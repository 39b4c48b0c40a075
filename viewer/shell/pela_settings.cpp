// The viewer's settings object (see pela_settings.h).
#include "pela_settings.h"

#include "output/pela_tonemap.h"

#include <utility/ov_utility/naro_cpu.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // Loads the viewer's preferences from the registry into plain members, once, when the settings
  // object is constructed. The constructor binds each preference to its key and name, adjusts
  // defaults to the machine, overlays stored values, corrects some of them, and finally passes two
  // settings to the tone mapper. Machine facts come through a replaceable table of function
  // pointers, which has to be set before construction to have an effect. The main key is open only
  // while loading; the four per-format keys stay open until the destructor.
  const PELA_SettingsFacts_s _systemFacts = { NARO_Util_IsWindows10v1709OrGreater, NARO_Util_HasCpuSetSupport,
                                              NARO_Util_IsWindows11orGreater };
  // Never null: PELA_SetSettingsFacts falls back to the system table, so the constructor calls
  // through it unchecked.
  const PELA_SettingsFacts_s* _facts = &_systemFacts;

  template <typename T> NARO_RegistryValue<T> _Bind (const wchar_t* key, const wchar_t* name)
  {
    return NARO_RegistryValue<T>::BindSubKey (key, name);
  }
  template <typename T> NARO_RegistryValue<T> _V (const wchar_t* name) { return _Bind<T> (PELA_REGISTRY_KEY, name); }

  // "if stored": the default stays when the value is absent.
  template <typename T, typename M> void _IfStored (NARO_RegistryValue<T>& kv, HKEY key, M& member)
  {
    // The key given here decides where the read goes. A real handle reads below that key, while
    // null makes the binding use its own, which the last reads of the constructor depend on.
    if (kv.hasValue (key))
      member = kv.getValue (key);
  }
  // Out-of-range values go to the nearest end: 5 becomes 2 and -1 becomes 0.
  int _Clamp02 (int v) { return v > 2 ? 2 : v < 0 ? 0 : v; }
  HKEY _Open (const wchar_t* path)
  {
    HKEY key = nullptr;
    // RegCreateKeyW opens the key or creates it when absent, so merely loading the settings leaves
    // the viewer's keys in the registry. The caller owns the returned handle and must close it;
    // null means the call failed.
    if (RegCreateKeyW (HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS)
      return nullptr;
    return key;
  }
}

void PELA_SetSettingsFacts (const PELA_SettingsFacts_s* facts)
{
  // Only the pointer is kept, so a table passed in must outlive every settings object constructed
  // while it is set.
  _facts = facts != nullptr ? facts : &_systemFacts;
}

PELA_RegistrySettings& PELA_RegistrySettings::GetInstance (void)
{
  // Built on the first call, and the language makes concurrent first calls wait for that one
  // construction. Code that runs inside the constructor must not call GetInstance, since it would
  // re-enter this unfinished initialisation.
  static PELA_RegistrySettings instance;
  return instance;
}

// The list below only sets up bindings and default hotkeys; stored values are read in the body. By
// then the initialisers in the class have run, so members already hold their defaults.
// Construction order follows the declarations in the class, not the order written here.
PELA_RegistrySettings::PELA_RegistrySettings (void)
  : regKVBorders (_V<bool> (L"Borders")), regKVTooltips (_V<bool> (L"Tooltips")), regKVStatusBar (_V<bool> (L"Status Bar")),
    regKVDPIScaling (_V<bool> (L"DPI Scaling")), regKVWin11Corners (_V<bool> (L"Win11 Corners")),
    regKVUICaptionButtons (_V<bool> (L"UI Caption Buttons")), regKVUITouchInput (_V<bool> (L"UI Touch Input")),
    regKVFirstLaunch (_V<bool> (L"First Launch")), regKVCloseToNotificationArea (_V<bool> (L"Close To Notification Area")),
    regKVMultipleInstances (_V<bool> (L"Multiple Instances")), regKVOpenAtCursorPosition (_V<bool> (L"Open At Cursor Position")),
    regKVAlwaysShowGhost (_V<bool> (L"Always Show Ghost")), regKVMaximizeOnDoubleClick (_V<bool> (L"Maximize On Double Click")),
    regKVAutoUpdate (_V<bool> (L"Auto-Update")), regKVDeveloperMode (_V<bool> (L"Developer Mode")),
    regKVEfficiencyMode (_V<bool> (L"Efficiency Mode")), regKVCrossFade (_V<bool> (L"Cross-Fade")),
    regKVAnimatedImages (_V<bool> (L"Animated Images")), regKVControllers (_V<bool> (L"Controllers")),
    regKVLoggingDeveloper (_V<bool> (L"Logging Developer")), regKVNotifications (_V<bool> (L"Notifications")),
    regKVGhost (_V<bool> (L"Ghost")), regKVResizeWindow (_V<bool> (L"Resize Window")), regKVLoop (_V<bool> (L"Loop")),
    regKVImageDetails (_V<bool> (L"Image Details")), regKV99thPercentileMaxCLL (_V<bool> (L"99th Percentile MaxCLL")),
    regKVImageAlpha (_V<bool> (L"Image Alpha")), regKVAlphaCheckerboard (_V<bool> (L"Alpha Checkerboard")),
    regKVScaling (_V<int> (L"Scaling")), regKVStyle (_V<int> (L"Style")), regKVLogging (_V<int> (L"Logging")),
    regKVDarken (_V<int> (L"Darken")), regKVThumbnailCarousel (_V<int> (L"Thumbnail Carousel")),
    regKVCheckForUpdates (_V<int> (L"Check For Updates")), regKVSDR (_V<int> (L"SDR")), regKVHDR (_V<int> (L"HDR")),
    regKVLinearFontAlpha (_V<bool> (L"Linear Font Alpha")), regKVHDRBrightness (_V<int> (L"HDR Brightness")),
    regKVHDRTonemapType (_V<int> (L"HDR Tonemap Type")), regKVSDRToneMapper (_V<int> (L"SDR Tone Mapper")),
    regKVUIMode (_V<int> (L"UI Mode")), regKVUIWidth (_V<int> (L"UI Width")), regKVUIHeight (_V<int> (L"UI Height")),
    regKVUIPositionX (_V<int> (L"UI Position X")), regKVUIPositionY (_V<int> (L"UI Position Y")),
    regKVDiagnostics (_V<int> (L"Diagnostics")),
    regKVAVIFQuality (_Bind<int> (PELA_REGISTRY_KEY_AVIF, L"Quality")), regKVAVIFSpeed (_Bind<int> (PELA_REGISTRY_KEY_AVIF, L"Speed")),
    regKVAVIFHDRBitDepth (_Bind<int> (PELA_REGISTRY_KEY_AVIF, L"HDR BitDepth")),
    regKVJPEGXLQuality (_Bind<int> (PELA_REGISTRY_KEY_JPEGXL, L"Quality")), regKVJPEGXLSpeed (_Bind<int> (PELA_REGISTRY_KEY_JPEGXL, L"Speed")),
    regKVJPEGXLHDRBitDepth (_Bind<int> (PELA_REGISTRY_KEY_JPEGXL, L"HDR BitDepth")),
    regKVJPEGXRQuality (_Bind<int> (PELA_REGISTRY_KEY_JPEGXR, L"Quality")),
    regKVPNGHDRBitDepth (_Bind<int> (PELA_REGISTRY_KEY_PNG, L"HDR BitDepth")),
    regKVPNGDiscordCompatibility (_Bind<bool> (PELA_REGISTRY_KEY_PNG, L"Discord Compatibility")),
    regKVScreenshotsAutosave (_V<int> (L"Screenshots Autosave")), regKVScreenshotsHotkeys (_V<int> (L"Screenshots Hotkeys")),
    regKVIgnoreUpdate (_V<std::wstring> (L"Ignore Update")), regKVUpdateChannel (_V<std::wstring> (L"Update Channel")),
    regKVPath (_V<std::wstring> (L"Path")), regKVScreenshots (_V<std::wstring> (L"Screenshots")),
    regKVScreenshotsPattern (_V<std::wstring> (L"Screenshots Pattern")), regKVAutoUpdateVersion (_V<std::wstring> (L"Auto-Update Version")),
    regKVHotkeyCaptureWindow (_V<std::wstring> (L"Hotkey Capture Window")), regKVHotkeyCaptureRegion (_V<std::wstring> (L"Hotkey Capture Region")),
    regKVHotkeyCaptureScreen (_V<std::wstring> (L"Hotkey Capture Screen")),
    regKVHotkeyToggleHDRDisplay (_V<std::wstring> (L"Hotkey Toggle HDR Display")),
    regKVCategories (_V<std::wstring> (L"Categories")), regKVCategoriesState (_V<std::wstring> (L"Categories State")),
    regKVOrvanePath (_Bind<std::wstring> (L"SOFTWARE\\Halvern\\Orvane\\", L"Path")),
    regKVAppPaths (_Bind<std::wstring> (PELA_APP_PATHS_KEY, L"")),
    regKVMessageDuration (_Bind<int> (L"Control Panel\\Accessibility\\", L"MessageDuration")),
    regKVAppsUseLightTheme (_Bind<int> (L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize\\", L"AppsUseLightTheme")),
    kbCaptureWindow ("Capture Window", L"Ctrl+Windows+Shift+I"), kbCaptureRegion ("Capture Region", L"Ctrl+Windows+Shift+O"),
    kbCaptureScreen ("Capture Screen", L"Ctrl+Windows+Shift+P"), kbToggleHDRDisplay ("Toggle Display HDR", L"Ctrl+Windows+Shift+H")
{
  // Defaults that depend on the machine.
  if (_facts->win10Build16299 ())
    iSDRMode = 1;
  // Must come before the stored values are read, so that a stored "UI Mode" still wins over this
  // machine-dependent default.
  if (_facts->cpuSetSupport ())
    iUIMode = 2;

  // Kept apart from readKey because only a handle that was really opened may be closed at the end.
  HKEY key = _Open (PELA_REGISTRY_KEY);
  // Without the key every read fails: a null handle would read the bound key instead.
  HKEY readKey = key != nullptr ? key : reinterpret_cast<HKEY> (INVALID_HANDLE_VALUE);

  // Absent positions leave the members at -1.
  _IfStored (regKVUIPositionX, readKey, iUIPositionX);
  _IfStored (regKVUIPositionY, readKey, iUIPositionY);
  // Read without asking whether the value exists, so for an absent size the member takes what
  // getValue returns rather than keeping its initialiser.
  iUIWidth  = regKVUIWidth.getValue (readKey);
  iUIHeight = regKVUIHeight.getValue (readKey);

  _IfStored (regKVBorders, readKey, bBorders);
  _IfStored (regKVLinearFontAlpha, readKey, bLinearFontAlpha);
  _IfStored (regKVTooltips, readKey, bTooltips);
  _IfStored (regKVStatusBar, readKey, bStatusBar);
  _IfStored (regKVDPIScaling, readKey, bDPIScaling);
  _IfStored (regKVWin11Corners, readKey, bWin11Corners);
  _IfStored (regKVUICaptionButtons, readKey, bCaptionButtons);
  _IfStored (regKVUITouchInput, readKey, bTouchInput);
  _IfStored (regKVResizeWindow, readKey, bResizeWindow);

  // 10 bpc is the deepest SDR mode, scRGB the only HDR mode kept: also for the defaults.
  _IfStored (regKVSDR, readKey, iSDRMode);
  // A 2 from the registry becomes 1, while 0 and 1 pass unchanged. Only the member changes; the
  // stored value is not rewritten here.
  if (iSDRMode == 2)
    iSDRMode = 1;
  _IfStored (regKVHDR, readKey, iHDRMode);
  // Leaves 0 (off) and 2 as the usual outcomes. The renderer's rules treat anything below 1 as no
  // HDR and map such output to the SDR range.
  if (iHDRMode == 1)
    iHDRMode = 2;

  _IfStored (regKVHDRBrightness, readKey, iHDRBrightness);
  // One unsigned comparison checks both ends of the range 80 to 400. 400 gives 320 and is kept,
  // 401 gives 321 and is rejected, and 79 gives -1, which wraps to a huge unsigned number and is
  // rejected too. A rejected value becomes the default 203, not the nearest end.
  if (static_cast<unsigned> (iHDRBrightness - 80) > 320u)
    iHDRBrightness = PELA_DEFAULT_HDR_BRIGHTNESS;

  _IfStored (regKVHDRTonemapType, readKey, iHDRTonemap);
  _IfStored (regKVSDRToneMapper, readKey, iSDRToneMapper);
  // Limits the value to 0, 1 or 2. The renderer builds an SDR curve only for 1 and 2, so a
  // negative number in the registry ends up as no mapper, and a large one as mapper 2.
  iSDRToneMapper = _Clamp02 (iSDRToneMapper);
  _IfStored (regKVUIMode, readKey, iUIMode);
  _IfStored (regKVDiagnostics, readKey, iDiagnostics);

  // These four handles stay in the object after loading and belong to it; the destructor closes
  // them. Each open can fail on its own, leaving null in that format's struct and the other
  // formats unaffected.
  AVIF.key   = _Open (PELA_REGISTRY_KEY_AVIF);
  JPEGXL.key = _Open (PELA_REGISTRY_KEY_JPEGXL);
  JPEGXR.key = _Open (PELA_REGISTRY_KEY_JPEGXR);
  PNG.key    = _Open (PELA_REGISTRY_KEY_PNG);
  // Same substitution as for readKey: a subkey that failed to open must make its reads fail, so
  // that the format keeps its defaults, instead of falling back to the bound key.
  auto sub = [] (HKEY k) { return k != nullptr ? k : reinterpret_cast<HKEY> (INVALID_HANDLE_VALUE); };
  _IfStored (regKVAVIFHDRBitDepth, sub (AVIF.key), AVIF.iHDRBitDepth);
  _IfStored (regKVAVIFQuality, sub (AVIF.key), AVIF.iQuality);
  _IfStored (regKVAVIFSpeed, sub (AVIF.key), AVIF.iSpeed);
  _IfStored (regKVJPEGXLHDRBitDepth, sub (JPEGXL.key), JPEGXL.iHDRBitDepth);
  _IfStored (regKVJPEGXLQuality, sub (JPEGXL.key), JPEGXL.iQuality);
  _IfStored (regKVJPEGXLSpeed, sub (JPEGXL.key), JPEGXL.iSpeed);
  _IfStored (regKVJPEGXRQuality, sub (JPEGXR.key), JPEGXR.iQuality);
  _IfStored (regKVPNGHDRBitDepth, sub (PNG.key), PNG.iHDRBitDepth);
  _IfStored (regKVPNGDiscordCompatibility, sub (PNG.key), PNG.bDiscordCompatibility);

  _IfStored (regKVNotifications, readKey, bNotifications);
  _IfStored (regKVStyle, readKey, iStyle);
  // Copied after the stored style is read, so both members start out equal.
  iStyleTemp = iStyle;
  _IfStored (regKVLogging, readKey, iLogging);
  _IfStored (regKVDarken, readKey, iDarken);
  _IfStored (regKVThumbnailCarousel, readKey, iThumbnailCarousel);
  // Clamped after the read, so an absent value keeps the default 1 and a stored 7 becomes 2.
  iThumbnailCarousel = _Clamp02 (iThumbnailCarousel);
  _IfStored (regKVCheckForUpdates, readKey, iCheckForUpdates);
  _IfStored (regKVScreenshotsAutosave, readKey, iScreenshotsAutosave);
  _IfStored (regKVScreenshotsHotkeys, readKey, iScreenshotsHotkeys);

  _IfStored (regKVIgnoreUpdate, readKey, wsIgnoreUpdate);
  _IfStored (regKVUpdateChannel, readKey, wsUpdateChannel);
  _IfStored (regKVPath, readKey, wsPath);
  _IfStored (regKVScreenshots, readKey, wsScreenshotsFolder);
  _IfStored (regKVScreenshotsPattern, readKey, wsScreenshotsPattern);
  _IfStored (regKVAutoUpdateVersion, readKey, wsAutoUpdateVersion);

  // Direct reads like this one overwrite the member whether or not a value is stored. The
  // initialiser in the class is therefore not the fallback here; to give such a setting a default
  // of true, switch it to _IfStored as well.
  bDeveloperMode = regKVDeveloperMode.getValue (readKey);
  // A stored choice wins in both directions, so a stored false keeps the mode off on Windows 11.
  // The system is asked only when nothing is stored.
  bEfficiencyMode = regKVEfficiencyMode.hasValue (readKey) ? regKVEfficiencyMode.getValue (readKey) : _facts->windows11 ();
  _IfStored (regKVCrossFade, readKey, bCrossFade);
  _IfStored (regKVAnimatedImages, readKey, bAnimatedImages);
  _IfStored (regKVControllers, readKey, bControllers);
  // Selects which luminance counts as an image's peak: the renderer takes p99_luminance when true
  // and max_luminance when false. The tone mapper receives the same flag at the end of this
  // constructor.
  _IfStored (regKV99thPercentileMaxCLL, readKey, b99thPercentileMaxCLL);
  bFirstLaunch          = regKVFirstLaunch.getValue (readKey);
  bCloseToTray          = regKVCloseToNotificationArea.getValue (readKey);
  bMultipleInstances    = regKVMultipleInstances.getValue (readKey);
  bAutoUpdate           = regKVAutoUpdate.getValue (readKey);
  bOpenAtCursorPosition = regKVOpenAtCursorPosition.getValue (readKey);
  bGhost                = regKVGhost.getValue (readKey);
  bLoggingDeveloper     = regKVLoggingDeveloper.getValue (readKey);
  bLoop                 = regKVLoop.getValue (readKey);
  bImageDetails         = regKVImageDetails.getValue (readKey);
  bImageAlpha           = regKVImageAlpha.getValue (readKey);
  bAlphaCheckerboard    = regKVAlphaCheckerboard.getValue (readKey);

  // Hotkeys: a stored text replaces the working binding; the parsed result comes into
  // force as it is (an unparsable text is not replaced by the default).
  struct { NARO_RegistryValue<std::wstring>* kv; OV_KeybindMultiState* kb; } hotkeys [] = {
    { &regKVHotkeyCaptureWindow, &kbCaptureWindow }, { &regKVHotkeyCaptureRegion, &kbCaptureRegion },
    { &regKVHotkeyCaptureScreen, &kbCaptureScreen }, { &regKVHotkeyToggleHDRDisplay, &kbToggleHDRDisplay },
  };
  // All stored texts are put in place before any is parsed, and all are parsed before any is
  // synced. Parsing and syncing also run for bindings without a stored text, so defaults and
  // stored hotkeys take the same route.
  for (auto& h : hotkeys)
    if (h.kv->hasValue (readKey))
      h.kb->working.text = h.kv->getValue (readKey);
  for (auto& h : hotkeys)
    h.kb->working.parse ();
  // Has to follow parse, since sync brings the parsed working binding into force; the other order
  // would apply the state from before the stored text was parsed.
  for (auto& h : hotkeys)
    h.kb->sync ();

  // Placed after the hotkey loops because they are the last to read through readKey. When the open
  // failed, readKey holds only the invalid marker and there is nothing to close.
  if (key != nullptr)
    RegCloseKey (key);

  // Null is deliberate for these three reads: their values live outside the viewer's own key, so
  // each binding has to go to the key it was bound to.
  _IfStored (regKVOrvanePath, nullptr, wsOrvanePath);
  _IfStored (regKVAppPaths, nullptr, wsAppPathsEntry);
  _IfStored (regKVMessageDuration, nullptr, iNotificationDuration);
  // Windows keeps MessageDuration in seconds and the member holds milliseconds from here on: the
  // default 5 becomes 5000. The scaling follows the read so that it covers stored and default
  // values alike.
  iNotificationDuration *= 1000;
  // Passes the object itself. The overload without arguments would call GetInstance while the
  // instance is still being constructed. It comes last because both settings it hands on must
  // already be loaded and clamped.
  PELA_Settings_ApplyToneMapSettings (*this);
}

void PELA_Settings_ApplyToneMapSettings (const PELA_RegistrySettings& settings)
{
  PELA_ToneMapSettings t;
  t.iSDRToneMapper        = settings.iSDRToneMapper;
  t.b99thPercentileMaxCLL = settings.b99thPercentileMaxCLL;
  PELA_ToneMap_SetCurrentSettings (t);
}

void PELA_Settings_ApplyToneMapSettings (void)
{
  // For use after a settings change. If the instance does not exist yet, GetInstance builds it and
  // the constructor applies the settings once already, so this second application repeats the same
  // values.
  PELA_Settings_ApplyToneMapSettings (PELA_RegistrySettings::GetInstance ());
}

PELA_RegistrySettings::~PELA_RegistrySettings (void)
{
  // Covers the per-format handles only, because the constructor has already closed the main key.
  // Null entries are formats whose key could not be opened.
  for (HKEY k : { AVIF.key, JPEGXL.key, JPEGXR.key, PNG.key })
    if (k != nullptr)
      RegCloseKey (k);
}
