// The launcher's settings object (see naro_registry_settings.h).
#include "naro_registry_settings.h"

#include <algorithm>
#include <cwchar>

#include "naro_build_config.h"
#include "naro_util_system.h"
#include "ov_text.h"

// Loads the launcher's settings from the registry into one object, built on the first call and
// kept until the process exits. The constructor opens the main and input keys once, hands them to
// the value handles for the bulk of the reads, closes them, and then reads the values that live
// under other keys. Settings that depend on others come after them: the last selection, the
// category states and the light theme use members loaded earlier. The free functions at the end
// hold rules that work on their arguments alone.
NARO_RegistrySettings& NARO_RegistrySettings::GetInstance (void)
{
  static NARO_RegistrySettings settings;
  return settings;
}

namespace
{
  // "When stored": the member keeps its default unless the value is present.
  template <typename T, typename M>
  void _ReadStored (NARO_RegistryValue<T>& handle, HKEY key, M& member)
  {
    // The cast lets a member have another type than the stored value, such as an enum or a bool
    // kept as a number.
    if (handle.hasValue (key))
      member = static_cast<M> (handle.getValue (key));
  }

  // The same, with out-of-range values put into the range (in memory only).
  void _ReadStoredClamped (NARO_RegistryValue<int>& handle, HKEY key, int& member, int lo, int hi)
  {
    // With the grid size's range of 80 to 480, a stored 1000 becomes 480 and a stored 10 becomes
    // 80. The registry keeps the original number.
    if (handle.hasValue (key))
      member = std::clamp (handle.getValue (key), lo, hi);
  }

  // Converts a stored filter history to UTF-8 in its stored order, dropping empty entries.
  std::vector<std::string> _ReadHistory (NARO_RegistryValue<std::vector<std::wstring>>& handle, HKEY key)
  {
    std::vector<std::string> out;
    for (const std::wstring& entry : handle.getValue (key))
      if (!entry.empty ())
        out.push_back (OV_WideToUTF8 (entry));
    return out;
  }
}

// Fills the members in dependency order, so a read should not be moved above the setting it tests.
// It can also write: a conflicting instance option is corrected and the legacy cover flags are
// migrated in the registry.
NARO_RegistrySettings::NARO_RegistrySettings (void)
  : regKVInstallLocation (KVString::BindHive (NARO_FrameworkUninstallKey, L"InstallLocation", HKEY_LOCAL_MACHINE)),
    iLastSelected        (static_cast<int> (NARO_FrameworkSteamAppId))
{
  // 1.-2. Handles and defaults come from the member initialisers.  Default "SDR" is
  // 10 bpc where Windows offers it.
  if (NARO_Util_IsWindows10v1709OrGreater ())
    iSDRMode = 1;

  HKEY hMain  = nullptr;
  HKEY hInput = nullptr;
  // RegCreateKeyW opens the key or creates it, so a first start leaves both keys in place. On
  // failure the handle is set to null, which also skips its RegCloseKey below.
  if (RegCreateKeyW (HKEY_CURRENT_USER, NARO_REGISTRY_KEY, &hMain) != ERROR_SUCCESS)
    hMain = nullptr;
  if (RegCreateKeyW (HKEY_CURRENT_USER, NARO_REGISTRY_INPUT_KEY, &hInput) != ERROR_SUCCESS)
    hInput = nullptr;
  const HKEY m = hMain;
  const HKEY in = hInput;

  // The registry stores the negative: a stored true turns auto-stop off.
  bAutoStop = !regKVDisableAutoStop.getValue (m);
  // A plain getValue overwrites the member even when nothing is stored. _ReadStored is for
  // settings whose initial value must survive an absent entry, so the two forms are not
  // interchangeable.
  bLowBandwidthMode = regKVLowBandwidthMode.getValue (m);
  _ReadStored (regKVUseSystemProxy, m, bUseSystemProxy);
  bInstantPlayEA      = regKVInstantPlayEA.getValue (m);
  bInstantPlayItch    = regKVInstantPlayItch.getValue (m);
  bInstantPlayGOG     = regKVInstantPlayGOG.getValue (m);
  bInstantPlaySteam   = regKVInstantPlaySteam.getValue (m);
  bInstantPlayUbisoft = regKVInstantPlayUbisoft.getValue (m);
  bInstantPlayXbox    = regKVInstantPlayXbox.getValue (m);
  _ReadStored (regKVRememberLastSelected,  m, bRememberLastSelected);
  _ReadStored (regKVRememberCategoryState, m, bRememberCategoryState);
  _ReadStored (regKVBorders,               m, bUIBorders);
  _ReadStored (regKVTooltips,              m, bUITooltips);
  _ReadStored (regKVStatusBar,             m, bUIStatusBar);
  _ReadStored (regKVDPIScaling,            m, bDPIScaling);
  _ReadStored (regKVWin11Corners,          m, bWin11Corners);
  _ReadStored (regKVUILargeIcons,          m, bUILargeIcons);
  _ReadStored (regKVLibraryShowIcons,      m, bLibraryShowIcons);

  // A stored view counts as the user's choice.
  if (regKVLibraryView.hasValue (m))
  {
    // Without a stored view, iLibraryView keeps its default and the separate flag tells whether
    // the user has chosen.
    iLibraryView       = regKVLibraryView.getValue (m);
    bLibraryViewChosen = true;
  }
  else
    bLibraryViewChosen = regKVLibraryViewChosen.getValue (m);

  _ReadStored (regKVLibraryGridTitles,   m, bLibraryGridTitles);
  _ReadStored (regKVLibraryGridPlatform, m, bLibraryGridPlatform);
  _ReadStoredClamped (regKVLibraryGridSize,            m, iLibraryGridSize,            80, 480);
  _ReadStoredClamped (regKVLibraryAnimatedCovers,      m, iLibraryAnimatedCovers,      0, 3);
  _ReadStoredClamped (regKVLibraryGridAnimationMemory, m, iLibraryGridAnimationMemory, 0, 1024);
  _ReadStored (regKVUITouchInput,  m, bUITouchInput);
  _ReadStored (regKVLibrarySteam,  m, bLibrarySteam);
  _ReadStored (regKVLibraryEA,     m, bLibraryEA);
  _ReadStored (regKVLibraryItch,   m, bLibraryItch);
  _ReadStored (regKVLibraryUbisoft, m, bLibraryUbisoft);
  _ReadStored (regKVLibraryEpic,   m, bLibraryEpic);
  _ReadStored (regKVLibraryGOG,    m, bLibraryGOG);
  _ReadStored (regKVLibraryXbox,   m, bLibraryXbox);
  _ReadStored (regKVLibraryCustom, m, bLibraryCustom);

  // "Horizon Mode" is not read: every start begins in the regular layout.
  bHorizonMode            = false;
  bFirstLaunch            = regKVFirstLaunch.getValue (m);
  bAllowMultipleInstances = regKVAllowMultipleInstances.getValue (m);
  bAllowBackgroundService = regKVAllowBackgroundService.getValue (m);
  bDisableCFAWarning      = regKVDisableCFAWarning.getValue (m);
  bOpenAtCursorPosition   = regKVOpenAtCursorPosition.getValue (m);
  bOpenInServiceMode      = regKVOpenInServiceMode.getValue (m);
  // The mode of this run starts from the stored option but is a member of its own.
  bServiceMode            = bOpenInServiceMode;
  bMinimizeOnGameLaunch   = regKVMinimizeOnGameLaunch.getValue (m);
  bRestoreOnGameExit      = regKVRestoreOnGameExit.getValue (m);
  bCloseToTray            = regKVCloseToTray.getValue (m);

  // A second instance cannot take over while closing only hides the first to the tray.
  if (bAllowMultipleInstances && bCloseToTray)
  {
    // Close-to-tray wins the conflict. The correction is also written back, so the stored pair
    // agrees at the next start.
    bAllowMultipleInstances = false;
    regKVAllowMultipleInstances.putValue (false);
  }

  _ReadStored (regKVProcessIncludeAll,    m, bProcessIncludeAll);
  _ReadStored (regKVProcessSortAscending, m, bProcessSortAscending);
  bLibraryIgnoreArticles = regKVLibraryIgnoreArticles.getValue (m);
  bWarningRTSS           = regKVWarningRTSS.getValue (m);
  bAutoUpdate            = regKVAutoUpdate.getValue (m);
  bDeveloperMode         = regKVDeveloperMode.getValue (m);
  // Kept for the end of the constructor, where an absent entry gets a default that depends on the
  // Windows version.
  const bool efficiencyStored = regKVEfficiencyMode.hasValue (m);
  if (efficiencyStored)
    bEfficiencyMode = regKVEfficiencyMode.getValue (m);
  _ReadStored (regKVHardwareAcceleration, m, bHardwareAcceleration);
  _ReadStored (regKVFadeCovers,           m, bFadeCovers);

  // Cover sources: the two legacy flags become bits of one mask.
  if (regKVPCGWCovers.hasValue (m))
    iPCGWCovers = regKVPCGWCovers.getValue (m);
  else
  {
    const bool gogStored   = regKVPCGWCoversGOG.hasValue (m);
    const bool steamStored = regKVPCGWCoversSteam.hasValue (m);
    if (gogStored || steamStored)
    {
      // With only one legacy flag stored, the other takes its own default: GOG on, Steam off.
      const bool gog   = gogStored   ? regKVPCGWCoversGOG.getValue (m)   : true;
      const bool steam = steamStored ? regKVPCGWCoversSteam.getValue (m) : false;
      // GOG is bit 2 and Steam is bit 1. GOG off with Steam on gives 1; Steam on with no GOG entry
      // gives 2 + 1 = 3; GOG off with no Steam entry gives 0.
      iPCGWCovers = 2 * (gog ? 1 : 0) + (steam ? 1 : 0);
      // The legacy values go only once the new one is safely written.
      if (regKVPCGWCovers.putValueChecked (iPCGWCovers))
      {
        regKVPCGWCoversGOG.deleteValue ();
        regKVPCGWCoversSteam.deleteValue ();
      }
    }
  }
  _ReadStored (regKVIGDBCovers, m, iIGDBCovers);

  // Stored as a number; anything but 0 counts as on.
  if (regKVEnableControllersInApps.hasValue (in))
    bEnableControllersInApps = regKVEnableControllersInApps.getValue (in) != 0;
  _ReadStored (regKVPowerOffChord,             in, iPowerOffChord);
  _ReadStored (regKVScreenSaverChord,          in, iScreenSaverChord);
  _ReadStored (regKVSecondsBeforeIdlePowerOff, in, iSecondsBeforeIdlePowerOff);
  // Reduces any nonzero number to 1, while an absent entry leaves the member's default, which can
  // differ from both.
  if (regKVGamepadsDeactivateScreenSaver.hasValue (in))
    iGamepadsDeactivateScreenSaver = regKVGamepadsDeactivateScreenSaver.getValue (in) != 0 ? 1 : 0;

  bLoggingDeveloper = regKVLoggingDeveloper.getValue (m);
  bLinearFontAlpha  = regKVLinearFontAlpha.getValue (m);
  _ReadStored (regKVPatreon, m, bPatreon);
  iLibrarySort = regKVLibrarySort.getValue (m);
  _ReadStored (regKVProcessRefreshInterval, m, iProcessRefreshInterval);
  iProcessSort = regKVProcessSort.getValue (m);
  // Needs bRememberLastSelected, read above. When it is off, iLastSelected keeps the
  // NARO_FrameworkSteamAppId entry from the initialiser list, whatever is stored.
  if (bRememberLastSelected)
  {
    _ReadStored (regKVLastSelected,         m, iLastSelected);
    _ReadStored (regKVLastSelectedPlatform, m, iLastSelectedPlatform);
  }
  _ReadStored (regKVNotifications,   m, iNotifications);
  _ReadStored (regKVGhostVisibility, m, iGhostVisibility);
  // Both members take the stored style, so they start out equal; without an entry each keeps its
  // own default.
  if (regKVStyle.hasValue (m))
    iStyle = iStyleChosen = regKVStyle.getValue (m);
  _ReadStored (regKVLogging,          m, iLogging);
  _ReadStored (regKVDimCovers,        m, iDimCovers);
  _ReadStored (regKVCheckForUpdates,  m, iCheckForUpdates);
  _ReadStored (regKVAutoStopBehavior, m, iAutoStopBehavior);
  _ReadStored (regKVSDR,              m, iSDRMode);
  _ReadStored (regKVHDR,              m, iHDRMode);
  if (regKVHDRBrightness.hasValue (m))
  {
    const int nits = regKVHDRBrightness.getValue (m);
    // Out-of-range brightness falls back to 203 rather than to the nearest limit: 500 becomes 203,
    // not 400, while 80 and 400 themselves are kept.
    iHDRBrightness = (nits < 80 || nits > 400) ? 203 : nits;
  }
  _ReadStored (regKVUIMode, m, iUIMode);
  iUIWidth  = regKVUIWidth.getValue (m);
  iUIHeight = regKVUIHeight.getValue (m);
  _ReadStored (regKVUIPositionX, m, iUIPositionX);
  _ReadStored (regKVUIPositionY, m, iUIPositionY);
  bUIMaximized  = regKVUIMaximized.getValue (m);
  iCoverScaling = regKVCoverScaling.getValue (m);
  _ReadStored (regKVDiagnostics, m, iDiagnostics);
  iSteamUser = regKVSteamUser.getValue (m);
  // "FillTheSwamp" belongs to the sibling tool and is read on demand.

  _ReadStored (regKVIgnoreUpdate,        m, wsIgnoreUpdate);
  _ReadStored (regKVFollowUpdateChannel, m, wsUpdateChannel);
  _ReadStored (regKVUILanguage,          m, wsUILanguage);
  _ReadStored (regKVPath,                m, wsPath);
  _ReadStored (regKVAutoUpdateVersion,   m, wsAutoUpdateVersion);
  wsInstallGUID = regKVInstallGUID.getValue (m);

  if (regKVHotkeyToggleHDRDisplay.hasValue (m))
    kbToggleHDRDisplay.working.text = regKVHotkeyToggleHDRDisplay.getValue (m);
  if (regKVHotkeyStartService.hasValue (m))
    kbStartService.working.text = regKVHotkeyStartService.getValue (m);
  // Runs for both bindings, stored or not, so a default text is parsed as well. The stored text
  // must be in place first, because parse () takes no argument, and sync () comes after it to work
  // on the parsed binding.
  for (OV_KeybindMultiState* kb : { &kbToggleHDRDisplay, &kbStartService })
  {
    kb->working.parse ();
    kb->sync ();
  }

  {
    const std::vector<std::wstring> names  = regKVCategories.getValue (m);
    const std::vector<std::wstring> states = regKVCategoriesState.getValue (m);
    std::vector<NARO_Category> categories;
    for (size_t i = 0; i < names.size (); ++i)
    {
      if (names [i].empty ())
        continue;
      // Names and states are parallel lists paired by index, so a skipped empty name must not
      // shift the states. Names "A", "", "B" with states 1, 0, 1 give A open and B open. A missing
      // or non-numeric state means closed, and so does every state when remembering is off.
      const bool open = bRememberCategoryState && i < states.size () && std::wcstol (states [i].c_str (), nullptr, 10) != 0;
      categories.emplace_back (OV_WideToUTF8 (names [i]), open);
    }
    // Called even for an empty list, since it adds the two fixed categories.
    vCategories = NARO_RegistrySettings_SortCategories (std::move (categories));
  }

  vIniEditorFilterHistory = _ReadHistory (regKVIniEditorFilterHistory, m);
  vLibraryFilterHistory   = _ReadHistory (regKVLibraryFilterHistory,   m);

  // The default is not written back, so without a stored choice it is worked out again at each
  // start and follows an upgrade of Windows.
  if (!efficiencyStored)
    bEfficiencyMode = NARO_Util_IsWindows11orGreater ();

  // Reads that take m or in must stay above this point, because both are copies of the handles
  // closed here.
  if (hMain  != nullptr) RegCloseKey (hMain);
  if (hInput != nullptr) RegCloseKey (hInput);

  // Values of other keys, each through its own hive and subkey.
  _ReadStored (regKVInstallLocation, nullptr, wsInstallLocation);
  _ReadStored (regKVAppRegistration, nullptr, wsAppRegistration);
  int seconds = 5;
  _ReadStored (regKVMessageDuration, nullptr, seconds);
  // The stored duration is in seconds and the member in milliseconds: the default of 5 becomes
  // 5000.
  iNotificationsDuration = seconds * 1000;
  const bool themeStored = regKVAppsUseLightTheme.hasValue ();
  const int  theme       = themeStored ? regKVAppsUseLightTheme.getValue () : 0;
  // Passing null for an absent value keeps "not stored" apart from a stored 0. iStyle has been
  // loaded by now, and it decides whether the Windows setting matters at all.
  bLightTheme = NARO_RegistrySettings_LightTheme (iStyle, themeStored ? &theme : nullptr);
}

// Styles 1 to 4 fix the answer, and only 2 is light. Any other style follows the Windows setting,
// with null read as dark: style 0 gives true for a setting of 1 and false for 0 or null.
bool NARO_RegistrySettings_LightTheme (int style, const int* appsUseLightTheme)
{
  switch (style)
  {
    case 2:                  return true;
    case 1: case 3: case 4:  return false;
    default:                 return appsUseLightTheme != nullptr && *appsUseLightTheme != 0;
  }
}

// Takes the two fixed categories out of the list, keeping only their open state, sorts the rest
// and puts them back at the ends. Zed, Games (open), Alpha becomes Favorites (closed), Alpha, Zed,
// Games (open). The result therefore has exactly one of each fixed category, and if the input
// repeats one, the last state wins.
std::vector<NARO_Category> NARO_RegistrySettings_SortCategories (std::vector<NARO_Category> categories)
{
  bool favorites = false;
  bool games     = false;
  std::vector<NARO_Category> out;
  // Room for the two fixed entries as well, so adding them does not reallocate.
  out.reserve (categories.size () + 2);
  for (NARO_Category& c : categories)
  {
    if      (c.first == "Favorites") favorites = c.second;
    else if (c.first == "Games")     games     = c.second;
    else                             out.push_back (std::move (c));
  }
  // std::string compares as unsigned bytes: ordinal order of the UTF-8 names.
  std::stable_sort (out.begin (), out.end (),
                    [] (const NARO_Category& a, const NARO_Category& b) { return a.first < b.first; });
  // Added after the sort, which would otherwise place them by name among the user's categories.
  out.insert (out.begin (), NARO_Category ("Favorites", favorites));
  out.emplace_back ("Games", games);
  return out;
}

// All three conditions must hold, and the logging level must be 6 or higher: developer logging
// alone is not enough.
bool NARO_RegistrySettings_UseFullImGuiFlags (const NARO_RegistrySettings& settings)
{
  return settings.bLoggingDeveloper && settings.bDeveloperMode && settings.iLogging > 5;
}
