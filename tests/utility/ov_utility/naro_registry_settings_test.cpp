// The settings object on a fresh profile and with values stored: the row table of every
// setting, and the rules applied on top of it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <variant>

#include <utility/ov_utility/naro_build_config.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/ov_text.h>

#include "test_registry.h"

namespace
{
  // Shortens the rows of the table below.
  const HKEY  CU = HKEY_CURRENT_USER;
  // The key paths are spelled out here, so the tests fail if the settings object starts to use
  // other keys.
  constexpr const wchar_t* Main   = L"SOFTWARE\\Halvern\\Orvane\\";
  constexpr const wchar_t* Input  = L"SOFTWARE\\Halvern\\Orvane\\Input\\";
  constexpr const wchar_t* Gatrel = L"SOFTWARE\\Halvern\\Gatrel\\";

  // The version the settings see: Windows 10 22H2 unless a test says otherwise.
  uint32_t s_build = 19045;
  // Has the shape of RtlGetVersion, where a result of 0 means success. Major version 10 is right
  // for Windows 11 too, which differs by its build number.
  LONG WINAPI FakeVersion (OSVERSIONINFOEXW* info)
  {
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber  = s_build;
    return 0;
  }

  // A settings object reads the registry when it is built. The tests therefore store values first,
  // then call Build and look at the members. The fixture provides an empty profile, a known
  // Windows version and fixed key names around each test.
  class Settings : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      Clean ();
      // The build number is set before the provider is handed over, so the provider can't report
      // the number of an earlier test.
      s_build = 19045;
      NARO_Util_SetVersionProvider (FakeVersion);
      // With a fixed table the hotkey texts do not depend on the keyboard layout of the machine
      // that runs the test.
      OV_Keybind_SetKeyNameSource (&ovtest::FixedKeyNameTable ());
    }
    void TearDown (void) override
    {
      Clean ();
      NARO_Util_SetVersionProvider (nullptr);
      OV_Keybind_SetKeyNameSource (nullptr);
    }
    // Deletes the whole tree above the Main, Input and Gatrel keys. From the accessibility and
    // personalize keys it removes one value each, because these belong to Windows and hold other
    // settings too.
    static void Clean (void)
    {
      ovtest::DeleteTree (CU, L"SOFTWARE\\Halvern");
      ovtest::DeleteTree (HKEY_LOCAL_MACHINE, NARO_FrameworkUninstallKey);
      ovtest::DeleteTree (CU, NARO_APP_PATHS_KEY);
      RegDeleteKeyValueW (CU, NARO_ACCESSIBILITY_KEY, L"MessageDuration");
      RegDeleteKeyValueW (CU, NARO_PERSONALIZE_KEY, L"AppsUseLightTheme");
    }
    // Makes a new object for each call, which reads what is stored at that moment. GetInstance
    // would return the same object each time and could not show a later change.
    static std::unique_ptr<NARO_RegistrySettings> Build (void) { return std::make_unique<NARO_RegistrySettings> (); }
  };

  using Stored = std::variant<bool, int, std::wstring, std::vector<std::wstring>>;

  // The type held by the variant decides how the value is written: a number becomes a DWORD and a
  // string a string value.
  void Store (HKEY hive, const wchar_t* key, const wchar_t* name, const Stored& v)
  {
    if (auto b = std::get_if<bool> (&v))              ovtest::WriteBool   (hive, key, name, *b);
    else if (auto i = std::get_if<int> (&v))          ovtest::WriteDword  (hive, key, name, static_cast<DWORD> (*i));
    else if (auto s = std::get_if<std::wstring> (&v)) ovtest::WriteString (hive, key, name, *s);
    else
    {
      // Lists go through the registry class of the program itself, so for them the tests cover
      // writing and reading as a pair.
      NARO_RegistryValue<std::vector<std::wstring>>::BindHive (key, name, hive)
        .putValue (std::get<std::vector<std::wstring>> (v));
    }
  }

  // The overloads turn the different member types into text, so one table can hold and compare
  // them all. A bool gives "1" or "0", the same as the numbers.
  std::string Str (bool b)                { return b ? "1" : "0"; }
  std::string Str (int i)                 { return std::to_string (i); }
  std::string Str (const std::wstring& s) { return OV_WideToUTF8 (s); }
  // Joins the entries with "|" and adds none before the first: dx and ü give "dx|ü", an empty list
  // gives "".
  std::string Str (const std::vector<std::string>& v)
  {
    std::string out;
    for (const std::string& s : v) out += (out.empty () ? "" : "|") + s;
    return out;
  }

  // Ties one stored value to one member that depends on it. A value may have several rows: "Style"
  // and "Open In Service Mode" each feed two members.
  struct Row
  {
    HKEY            hive;
    const wchar_t*  key;
    const wchar_t*  name;
    Stored          stored;   // a value other than the default
    // Returns the member as text, so rows for members of different types fit into one table.
    std::function<std::string (const NARO_RegistrySettings&)> member;
    std::string     fresh;    // with nothing stored
    std::string     after;    // with every row's value stored
  };

// The expression is put behind "s.", so it can also reach into a member, as in
// kbStartService.confirmed.text. The overload of Str is chosen by the type found there.
#define M(expr) [] (const NARO_RegistrySettings& s) { return Str (s.expr); }

  // Every stored value of the settings object.  "Remember Last Selected" and the
  // categories have tests of their own, since they change what other rows read.
  const std::vector<Row>& Rows (void)
  {
    // The last column holds with all rows stored together, so one setting can decide the result of
    // another. Some values change on the way: "Disable Auto-Stop" is the opposite of bAutoStop, so
    // a stored true gives "0", and a MessageDuration of 12 seconds becomes 12000 milliseconds.
    // When a row is added, its stored value should differ from the default, or the test could not
    // tell whether it was read.
    static const std::vector<Row> rows = {
      { CU, Main, L"Disable Auto-Stop",             true,  M (bAutoStop),              "1", "0" },
      { CU, Main, L"Low Bandwidth Mode",            true,  M (bLowBandwidthMode),      "0", "1" },
      { CU, Main, L"Use System Proxy",              false, M (bUseSystemProxy),        "1", "0" },
      { CU, Main, L"Instant Play EA",               true,  M (bInstantPlayEA),         "0", "1" },
      { CU, Main, L"Instant Play itch",             true,  M (bInstantPlayItch),       "0", "1" },
      { CU, Main, L"Instant Play GOG",              true,  M (bInstantPlayGOG),        "0", "1" },
      { CU, Main, L"Instant Play Steam",            true,  M (bInstantPlaySteam),      "0", "1" },
      { CU, Main, L"Instant Play Ubisoft",          true,  M (bInstantPlayUbisoft),    "0", "1" },
      { CU, Main, L"Instant Play Xbox",             true,  M (bInstantPlayXbox),       "0", "1" },
      { CU, Main, L"Borders",                       true,  M (bUIBorders),             "0", "1" },
      { CU, Main, L"Tooltips",                      false, M (bUITooltips),            "1", "0" },
      { CU, Main, L"Status Bar",                    false, M (bUIStatusBar),           "1", "0" },
      { CU, Main, L"DPI Scaling",                   false, M (bDPIScaling),            "1", "0" },
      { CU, Main, L"Win11 Corners",                 false, M (bWin11Corners),          "1", "0" },
      { CU, Main, L"UI Large Icons",                true,  M (bUILargeIcons),          "0", "1" },
      { CU, Main, L"Library Show Icons",            false, M (bLibraryShowIcons),      "1", "0" },
      { CU, Main, L"Library View",                  1,     M (iLibraryView),           "0", "1" },
      { CU, Main, L"Library View Chosen",           true,  M (bLibraryViewChosen),     "0", "1" },
      { CU, Main, L"Library Grid Titles",           false, M (bLibraryGridTitles),     "1", "0" },
      { CU, Main, L"Library Grid Platform",         false, M (bLibraryGridPlatform),   "1", "0" },
      { CU, Main, L"Library Grid Size",             200,   M (iLibraryGridSize),       "120", "200" },
      { CU, Main, L"Library Animated Covers",       1,     M (iLibraryAnimatedCovers), "2", "1" },
      { CU, Main, L"Library Grid Animation Memory", 512,   M (iLibraryGridAnimationMemory), "256", "512" },
      { CU, Main, L"UI Touch Input",                false, M (bUITouchInput),          "1", "0" },
      { CU, Main, L"Library Steam",                 false, M (bLibrarySteam),          "1", "0" },
      { CU, Main, L"Library EA",                    false, M (bLibraryEA),             "1", "0" },
      { CU, Main, L"Library itch",                  false, M (bLibraryItch),           "1", "0" },
      { CU, Main, L"Library Ubisoft",               false, M (bLibraryUbisoft),        "1", "0" },
      { CU, Main, L"Library Epic",                  false, M (bLibraryEpic),           "1", "0" },
      { CU, Main, L"Library GOG",                   false, M (bLibraryGOG),            "1", "0" },
      { CU, Main, L"Library Xbox",                  false, M (bLibraryXbox),           "1", "0" },
      { CU, Main, L"Library Custom",                false, M (bLibraryCustom),         "1", "0" },
      { CU, Main, L"Horizon Mode",                  true,  M (bHorizonMode),           "0", "0" },  // never read
      { CU, Main, L"First Launch",                  true,  M (bFirstLaunch),           "0", "1" },
      // Stored together with "Minimize To Notification Area On Close", which wins.
      { CU, Main, L"Allow Multiple NARO Instances", true,  M (bAllowMultipleInstances), "0", "0" },
      { CU, Main, L"Allow Background Service",      true,  M (bAllowBackgroundService), "0", "1" },
      { CU, Main, L"Disable CFA Warning",           true,  M (bDisableCFAWarning),     "0", "1" },
      { CU, Main, L"Open At Cursor Position",       true,  M (bOpenAtCursorPosition),  "0", "1" },
      { CU, Main, L"Open In Service Mode",          true,  M (bOpenInServiceMode),     "0", "1" },
      { CU, Main, L"Open In Service Mode",          true,  M (bServiceMode),           "0", "1" },
      { CU, Main, L"Minimize On Game Launch",       true,  M (bMinimizeOnGameLaunch),  "0", "1" },
      { CU, Main, L"Restore On Game Exit",          true,  M (bRestoreOnGameExit),     "0", "1" },
      { CU, Main, L"Minimize To Notification Area On Close", true, M (bCloseToTray),   "0", "1" },
      { CU, Main, L"Process Include All",           true,  M (bProcessIncludeAll),     "0", "1" },
      { CU, Main, L"Process Sort Ascending",        false, M (bProcessSortAscending),  "1", "0" },
      { CU, Main, L"Library Ignore Articles",       true,  M (bLibraryIgnoreArticles), "0", "1" },
      { CU, Main, L"Warning RTSS",                  true,  M (bWarningRTSS),           "0", "1" },
      { CU, Main, L"Auto-Update",                   true,  M (bAutoUpdate),            "0", "1" },
      { CU, Main, L"Developer Mode",                true,  M (bDeveloperMode),         "0", "1" },
      { CU, Main, L"Efficiency Mode",               true,  M (bEfficiencyMode),        "0", "1" },  // Windows 10
      { CU, Main, L"Hardware Acceleration",         false, M (bHardwareAcceleration),  "1", "0" },
      { CU, Main, L"Fade Covers",                   false, M (bFadeCovers),            "1", "0" },
      { CU, Main, L"PCGW Covers",                   1,     M (iPCGWCovers),            "2", "1" },
      { CU, Main, L"IGDB Covers",                   9,     M (iIGDBCovers),            "0", "9" },
      { CU, Input, L"EnableControllersInApps",      0,     M (bEnableControllersInApps), "1", "0" },
      { CU, Input, L"PowerOffChord",                0x8000, M (iPowerOffChord),        "1", "32768" },
      { CU, Input, L"ScreenSaverChord",             0x1000, M (iScreenSaverChord),     "0", "4096" },
      { CU, Input, L"SecondsBeforeIdlePowerOff",    600,   M (iSecondsBeforeIdlePowerOff), "450", "600" },
      { CU, Input, L"GamepadsDeactivateScreenSaver", 0,    M (iGamepadsDeactivateScreenSaver), "1", "0" },
      { CU, Main, L"Logging Developer",             true,  M (bLoggingDeveloper),      "0", "1" },
      { CU, Main, L"Linear Font Alpha",             true,  M (bLinearFontAlpha),       "0", "1" },
      { CU, Main, L"Patreon",                       false, M (bPatreon),               "1", "0" },
      { CU, Main, L"Library Sort",                  2,     M (iLibrarySort),           "0", "2" },
      { CU, Main, L"Process Refresh Interval",      3,     M (iProcessRefreshInterval), "2", "3" },
      { CU, Main, L"Process Sort",                  4,     M (iProcessSort),           "0", "4" },
      { CU, Main, L"Notifications",                 0,     M (iNotifications),         "2", "0" },
      { CU, Main, L"Ghost Visibility",              1,     M (iGhostVisibility),       "0", "1" },
      { CU, Main, L"Style",                         3,     M (iStyle),                 "0", "3" },
      { CU, Main, L"Style",                         3,     M (iStyleChosen),           "0", "3" },
      { CU, Main, L"Logging",                       6,     M (iLogging),               "4", "6" },
      { CU, Main, L"Dim Covers",                    1,     M (iDimCovers),             "0", "1" },
      { CU, Main, L"Check For Updates",             2,     M (iCheckForUpdates),       "1", "2" },
      { CU, Main, L"Auto-Stop Behavior",            2,     M (iAutoStopBehavior),      "1", "2" },
      { CU, Main, L"SDR",                           0,     M (iSDRMode),               "1", "0" },  // Windows 10 22H2
      { CU, Main, L"HDR",                           1,     M (iHDRMode),               "2", "1" },
      { CU, Main, L"HDR Brightness",                300,   M (iHDRBrightness),         "203", "300" },
      { CU, Main, L"UI Mode",                       1,     M (iUIMode),                "2", "1" },
      { CU, Main, L"UI Width",                      1280,  M (iUIWidth),               "0", "1280" },
      { CU, Main, L"UI Height",                     720,   M (iUIHeight),              "0", "720" },
      { CU, Main, L"UI Position X",                 100,   M (iUIPositionX),           "-1", "100" },
      { CU, Main, L"UI Position Y",                 50,    M (iUIPositionY),           "-1", "50" },
      { CU, Main, L"UI Maximized",                  true,  M (bUIMaximized),           "0", "1" },
      { CU, Main, L"Cover Scaling",                 2,     M (iCoverScaling),          "0", "2" },
      { CU, Main, L"Diagnostics",                   0,     M (iDiagnostics),           "1", "0" },
      { CU, Main, L"Steam User",                    12345, M (iSteamUser),             "0", "12345" },
      { CU, Gatrel, L"FillTheSwamp",                0,     M (iFillTheSwamp),          "1", "1" },  // read on demand
      { CU, Main, L"Ignore Update",                 std::wstring (L"3"),        M (wsIgnoreUpdate),      "", "3" },
      { CU, Main, L"Follow Update Channel",         std::wstring (L"Discord"),  M (wsUpdateChannel),     "Website", "Discord" },
      { CU, Main, L"UI Language",                   std::wstring (L"de-DE"),    M (wsUILanguage),        "", "de-DE" },
      { CU, Main, L"Path",                          std::wstring (L"C:\\Data"), M (wsPath),              "", "C:\\Data" },
      { CU, Main, L"Auto-Update Version",           std::wstring (L"24.2"),     M (wsAutoUpdateVersion), "", "24.2" },
      { CU, Main, L"InstallGUID",                   std::wstring (L"{0}"),      M (wsInstallGUID),       "", "{0}" },
      { CU, Main, L"Hotkey Toggle HDR Display",     std::wstring (L"Ctrl+F1"),  M (kbToggleHDRDisplay.confirmed.text), "Ctrl+Windows+Shift+H", "Ctrl+F1" },
      { CU, Main, L"Hotkey Start Service",          std::wstring (L"Alt+Home"), M (kbStartService.confirmed.text),     "Windows+Shift+Insert", "Alt+Home" },
      { CU, Main, L"INI Editor Filter History",     std::vector<std::wstring> { L"dx", L"\u00fc" }, M (vIniEditorFilterHistory), "", "dx|\xc3\xbc" },
      { CU, Main, L"Library Filter History",        std::vector<std::wstring> { L"elden" },        M (vLibraryFilterHistory),   "", "elden" },
      { HKEY_LOCAL_MACHINE, NARO_FrameworkUninstallKey, L"InstallLocation", std::wstring (L"C:\\Orvane"), M (wsInstallLocation), "", "C:\\Orvane" },
      { CU, NARO_APP_PATHS_KEY, L"",                std::wstring (L"C:\\NARO\\NARO.exe"), M (wsAppRegistration), "", "C:\\NARO\\NARO.exe" },
      { CU, NARO_ACCESSIBILITY_KEY, L"MessageDuration", 12, M (iNotificationsDuration), "5000", "12000" },
      // "Style" 3 is a dark style whatever Windows prefers.
      { CU, NARO_PERSONALIZE_KEY, L"AppsUseLightTheme", 1,  M (bLightTheme), "0", "0" },
    };
    // The table is built at the first call and then shared by the two tests that walk through it.
    return rows;
  }
#undef M
}

TEST_F (Settings, FreshProfileCreatesBothKeysAndKeepsTheDefaults)
{
  auto s = Build ();
  // The object creates both keys while it is built, even when there is nothing to read from them.
  EXPECT_TRUE (ovtest::KeyExists (CU, Main));
  EXPECT_TRUE (ovtest::KeyExists (CU, Input));
  // With an empty registry each member has to show its built-in default, the column called fresh.
  for (const Row& r : Rows ())
    EXPECT_EQ (r.member (*s), r.fresh) << OV_WideToUTF8 (r.name);

  // Without a remembered selection the launcher's own entry is the selected one, on platform 0.
  EXPECT_EQ (s->iLastSelected, static_cast<int> (NARO_FrameworkSteamAppId));
  EXPECT_EQ (s->iLastSelectedPlatform, 0);
  // The size is asserted before front and back are used, which need a list that is not empty.
  ASSERT_EQ (s->vCategories.size (), 2u);
  EXPECT_EQ (s->vCategories.front (), NARO_Category ("Favorites", false));
  EXPECT_EQ (s->vCategories.back (),  NARO_Category ("Games", false));
  // The low byte is the virtual key: 0x2D is Insert and, in the next line, 0x48 is H. The high
  // bytes 0x14 and 0x16 differ by the Ctrl that the second hotkey has in addition.
  EXPECT_EQ (s->kbStartService.confirmed.code, 0x142Du);
  EXPECT_EQ (s->kbToggleHDRDisplay.confirmed.code, 0x1648u);
  // Nothing is written on a fresh profile but the two keys.
  EXPECT_FALSE (ovtest::ReadRaw (CU, Main, L"PCGW Covers").present);
  // This value is also written by the rule about exclusive window options, which must not act on a
  // fresh profile.
  EXPECT_FALSE (ovtest::ReadRaw (CU, Main, L"Allow Multiple NARO Instances").present);
}

TEST_F (Settings, StoredValuesReplaceTheDefaults)
{
  // The whole table is stored before the object is built, since a value written later would not
  // reach its members.
  for (const Row& r : Rows ())
    Store (r.hive, r.key, r.name, r.stored);
  auto s = Build ();
  for (const Row& r : Rows ())
    EXPECT_EQ (r.member (*s), r.after) << OV_WideToUTF8 (r.name);
  // 36 is the virtual key of Home, so the text "Alt+Home" was also parsed into a code and not just
  // copied.
  EXPECT_EQ (s->kbStartService.confirmed.code, OV_KEYBIND_ALT | 36u);
}

TEST_F (Settings, OutOfRangeValuesAreCorrectedInMemoryOnly)
{
  // The pointer to member lets one loop check different fields. Two kinds of correction are
  // covered. The grid size goes to the nearest limit: 1000 becomes 480 and 10 becomes 80. An HDR
  // brightness outside 80 to 400 goes back to the default, so 401 becomes 203 and not 400.
  struct Case { const wchar_t* name; int stored; int NARO_RegistrySettings::* member; int expected; };
  const Case cases [] = {
    { L"Library Grid Size",             1000, &NARO_RegistrySettings::iLibraryGridSize,            480 },
    { L"Library Grid Size",             10,   &NARO_RegistrySettings::iLibraryGridSize,            80 },
    { L"Library Animated Covers",       -3,   &NARO_RegistrySettings::iLibraryAnimatedCovers,      0 },
    { L"Library Grid Animation Memory", 5000, &NARO_RegistrySettings::iLibraryGridAnimationMemory, 1024 },
    { L"HDR Brightness",                79,   &NARO_RegistrySettings::iHDRBrightness,              203 },
    { L"HDR Brightness",                401,  &NARO_RegistrySettings::iHDRBrightness,              203 },
    { L"HDR Brightness",                80,   &NARO_RegistrySettings::iHDRBrightness,              80 },
    { L"HDR Brightness",                400,  &NARO_RegistrySettings::iHDRBrightness,              400 },
  };
  for (const Case& c : cases)
  {
    // Cases with the same name overwrite each other's value. Values left by other names do no
    // harm, because each case looks at its own member.
    ovtest::WriteDword (CU, Main, c.name, static_cast<DWORD> (c.stored));
    auto s = Build ();
    EXPECT_EQ ((*s).*c.member, c.expected) << OV_WideToUTF8 (c.name) << " = " << c.stored;
    // Reads the registry again after the build. The -3 was written as an unsigned DWORD and comes
    // back as -3, so the correction was not written back.
    EXPECT_EQ (NARO_RegistryValue<int> (c.name).getValue (), c.stored) << "the stored value is not rewritten";
  }
}

TEST_F (Settings, LegacyCoverFlagsMigrate)
{
  // The two old flags become one number: off gives 0 and on gives 3. One stored flag is enough to
  // start the move.
  struct Case { const char* why; int gog; int steam; int expected; };  // -1: not stored
  const Case cases [] = {
    { "GOG off, no Steam value",  0, -1, 0 },
    { "no GOG value, Steam on",  -1,  1, 3 },
    { "both on",                  1,  1, 3 },
  };
  for (const Case& c : cases)
  {
    // The case before has left "PCGW Covers" behind. Since that value wins over the old flags, the
    // move would not happen again without a clean start.
    Clean ();
    if (c.gog   >= 0) ovtest::WriteBool (CU, Main, L"PCGW Covers GOG",   c.gog   != 0);
    if (c.steam >= 0) ovtest::WriteBool (CU, Main, L"PCGW Covers Steam", c.steam != 0);
    // Building the object does the move: it stores the new number as a DWORD and deletes both old
    // values, so the next start finds just the new one.
    auto s = Build ();
    EXPECT_EQ (s->iPCGWCovers, c.expected) << c.why;
    const ovtest::RawValue stored = ovtest::ReadRaw (CU, Main, L"PCGW Covers");
    ASSERT_TRUE (stored.present) << c.why;
    EXPECT_EQ (stored.type, static_cast<DWORD> (REG_DWORD)) << c.why;
    // The first byte of a DWORD is its lowest one, which is enough for numbers this small. The
    // assertion above makes sure that there is data to index.
    EXPECT_EQ (stored.data [0], c.expected) << c.why;
    EXPECT_FALSE (ovtest::ReadRaw (CU, Main, L"PCGW Covers GOG").present) << c.why;
    EXPECT_FALSE (ovtest::ReadRaw (CU, Main, L"PCGW Covers Steam").present) << c.why;
  }

  // The new value wins over legacy ones, which then stay untouched.
  Clean ();
  ovtest::WriteDword (CU, Main, L"PCGW Covers", 1);
  ovtest::WriteBool  (CU, Main, L"PCGW Covers GOG", false);
  // The old GOG flag is off and would give 0 by itself, so 1 shows that the new value was used.
  EXPECT_EQ (Build ()->iPCGWCovers, 1);
  EXPECT_TRUE (ovtest::ReadRaw (CU, Main, L"PCGW Covers GOG").present);
}

TEST_F (Settings, ExclusiveWindowOptions)
{
  // Multiple instances and closing to the notification area exclude each other. This first build
  // shows that the former is not refused on its own.
  ovtest::WriteBool (CU, Main, L"Allow Multiple NARO Instances", true);
  EXPECT_TRUE (Build ()->bAllowMultipleInstances) << "alone it is kept";

  ovtest::WriteBool (CU, Main, L"Minimize To Notification Area On Close", true);
  auto s = Build ();
  // When both are stored, closing to the notification area wins and the other one is switched off.
  EXPECT_FALSE (s->bAllowMultipleInstances);
  EXPECT_TRUE (s->bCloseToTray);
  const ovtest::RawValue stored = ovtest::ReadRaw (CU, Main, L"Allow Multiple NARO Instances");
  EXPECT_EQ (stored.type, static_cast<DWORD> (REG_BINARY));
  // The result is also written back, as a single zero byte. This differs from the out-of-range
  // numbers, which are corrected in memory and stay as stored.
  EXPECT_EQ (stored.data, std::vector<uint8_t> { 0 });
}

TEST_F (Settings, CategoriesAreSortedAroundTheBuiltIns)
{
  // States belong to categories by position, in the stored order. There are three states for four
  // names, so Beta has none and counts as false, while Zeta and alpha get true.
  Store (CU, Main, L"Categories",       std::vector<std::wstring> { L"Zeta", L"Favorites", L"alpha", L"Beta" });
  Store (CU, Main, L"Categories State", std::vector<std::wstring> { L"1", L"0", L"1" });
  // Favorites is moved to the front and Games, which was not stored, is added at the end. Between
  // them the order is by character code, so the capitals B and Z come before the small a.
  const std::vector<NARO_Category> remembered = {
    { "Favorites", false }, { "Beta", false }, { "Zeta", true }, { "alpha", true }, { "Games", false } };
  EXPECT_EQ (Build ()->vCategories, remembered);

  ovtest::WriteBool (CU, Main, L"Remember Category State", false);
  // The same names in the same order, but the stored states are ignored and each category starts
  // as false.
  const std::vector<NARO_Category> forgotten = {
    { "Favorites", false }, { "Beta", false }, { "Zeta", false }, { "alpha", false }, { "Games", false } };
  EXPECT_EQ (Build ()->vCategories, forgotten);

  // The sort itself: stable, ordinal, and the last state of a repeated built-in wins.
  const std::vector<NARO_Category> in = {
    { "b", true }, { "Games", true }, { "a", false }, { "B", true }, { "Games", false }, { "b", false }, { "\xc3\xa4", true } };
  // Both "b" entries are kept in their order, while the two "Games" become one with the last
  // state, false. The bytes of "ä" in UTF-8 lie above those of ASCII, so it comes after "b".
  const std::vector<NARO_Category> out = {
    { "Favorites", false }, { "B", true }, { "a", false }, { "b", true }, { "b", false }, { "\xc3\xa4", true }, { "Games", false } };
  EXPECT_EQ (NARO_RegistrySettings_SortCategories (in), out);
}

TEST_F (Settings, RememberLastSelected)
{
  // Nothing else is stored, so remembering is on by default and both numbers are taken over.
  ovtest::WriteDword (CU, Main, L"Last Selected", 70);
  ovtest::WriteDword (CU, Main, L"Last Selected Platform", 2);
  auto on = Build ();
  EXPECT_EQ (on->iLastSelected, 70);
  EXPECT_EQ (on->iLastSelectedPlatform, 2);

  // The two numbers are still in the registry. With remembering off they are ignored, and the
  // defaults of a fresh profile apply.
  ovtest::WriteBool (CU, Main, L"Remember Last Selected", false);
  auto off = Build ();
  EXPECT_FALSE (off->bRememberLastSelected);
  EXPECT_EQ (off->iLastSelected, static_cast<int> (NARO_FrameworkSteamAppId));
  EXPECT_EQ (off->iLastSelectedPlatform, 0);
}

TEST_F (Settings, Rules)
{
  // A stored view is a chosen view.
  ovtest::WriteDword (CU, Main, L"Library View", 1);
  ovtest::WriteBool  (CU, Main, L"Library View Chosen", false);
  {
    auto s = Build ();
    EXPECT_EQ (s->iLibraryView, 1);
    // The stored "Chosen" flag says false, but the presence of "Library View" outweighs it.
    EXPECT_TRUE (s->bLibraryViewChosen);
  }

  // Light theme by style.
  struct Theme { int style; int windows; bool light; };  // windows -1: not stored
  const Theme themes [] = {
    { 2, 0, true }, { 2, -1, true }, { 1, 1, false }, { 3, 1, false }, { 4, 1, false },
    { 0, 1, true }, { 0, 0, false }, { 0, -1, false }, { 7, 1, true }, { 7, 0, false },
  };
  for (const Theme& t : themes)
  {
    ovtest::WriteDword (CU, Main, L"Style", static_cast<DWORD> (t.style));
    // Deleted before each case, so that -1 really means a missing value and not the one from the
    // case before.
    RegDeleteKeyValueW (CU, NARO_PERSONALIZE_KEY, L"AppsUseLightTheme");
    if (t.windows >= 0)
      ovtest::WriteDword (CU, NARO_PERSONALIZE_KEY, L"AppsUseLightTheme", static_cast<DWORD> (t.windows));
    EXPECT_EQ (Build ()->bLightTheme, t.light) << "style " << t.style << ", Windows " << t.windows;
  }

  // "Hotkey Start Service" = Ctrl+Alt+S.
  ovtest::WriteString (CU, Main, L"Hotkey Start Service", L"Ctrl+Alt+S");
  {
    auto s = Build ();
    // 0x53 is the virtual key S. The stored hotkey reaches both the working and the confirmed
    // copy, while the default keeps its own text, so it is still there to go back to.
    EXPECT_EQ (s->kbStartService.working.code, OV_KEYBIND_CTRL | OV_KEYBIND_ALT | 0x53u);
    EXPECT_EQ (s->kbStartService.confirmed.code, s->kbStartService.working.code);
    EXPECT_EQ (s->kbStartService.def.text, L"Windows+Shift+Insert");
  }

  // The Windows version decides two defaults.
  s_build = 16299;
  NARO_Util_SetVersionProvider (FakeVersion);
  EXPECT_EQ (Build ()->iSDRMode, 1);
  s_build = 16298;
  NARO_Util_SetVersionProvider (FakeVersion);
  EXPECT_EQ (Build ()->iSDRMode, 2);
  // 22000 is the first build of Windows 11, where efficiency mode is on by default. On 19045 the
  // table of rows expects it to be off.
  s_build = 22000;
  NARO_Util_SetVersionProvider (FakeVersion);
  EXPECT_TRUE (Build ()->bEfficiencyMode);
  // Stores the opposite of the default for this build; with an equal value the check could not
  // tell a stored choice from the default.
  ovtest::WriteBool (CU, Main, L"Efficiency Mode", false);
  EXPECT_FALSE (Build ()->bEfficiencyMode) << "a stored choice wins";
}

TEST_F (Settings, FullImGuiFlags)
{
  auto s = Build ();
  // Both developer switches are on and stay on, so the change of the result below comes from the
  // log level alone.
  s->bLoggingDeveloper = s->bDeveloperMode = true;
  s->iLogging = 6;
  EXPECT_TRUE (NARO_RegistrySettings_UseFullImGuiFlags (*s));
  // One level lower is enough to turn the answer to false.
  s->iLogging = 5;
  EXPECT_FALSE (NARO_RegistrySettings_UseFullImGuiFlags (*s));
}

TEST (SettingsSingleton, RacingFirstCallsGetOneObject)
{
  // Each thread writes to a slot of its own, so the plain pointers need no lock.
  NARO_RegistrySettings* seen [2] = { };
  std::atomic<int> ready { 0 };
  auto run = [&] (int i) {
    ready.fetch_add (1);
    // Both threads wait here until the other one has arrived, so that their calls of GetInstance
    // fall as close together as possible.
    while (ready.load () < 2) { }
    seen [i] = &NARO_RegistrySettings::GetInstance ();
  };
  std::thread a (run, 0), b (run, 1);
  // The slots may be read after both joins, which make the writes of the threads visible here.
  a.join ();
  b.join ();
  EXPECT_NE (seen [0], nullptr);
  EXPECT_EQ (seen [0], seen [1]);
  // A later call from a third thread must give the same object as the two that raced.
  EXPECT_EQ (&NARO_RegistrySettings::GetInstance (), seen [0]);
}
