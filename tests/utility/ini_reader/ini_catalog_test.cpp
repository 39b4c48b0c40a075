// The catalog of known keys: its rows per kind and type, its order and a sample of its
// descriptions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <utility/ini_reader/naro_ini_catalog.h>

namespace
{
  // Each kind here needs an entry in both count tables of the next test, which are read with at ()
  // and throw on a kind they lack. Macros is included although it has no rows, so that its
  // emptiness is checked too.
  const int32_t kKinds [] = { IniFile_Config, IniFile_OSD, IniFile_Input, IniFile_Macros,
                              IniFile_Notifications, IniFile_Platform };

  // Gives the position of the first row whose section and key both match exactly, letter case
  // included, or SIZE_MAX when there is none. The fields are C strings, so they are wrapped in
  // std::string to compare text and not pointers.
  size_t IndexOf (const std::vector<const ini_known_key_s*>& rows, const char* section, const char* key)
  {
    for (size_t i = 0; i < rows.size (); ++i)
      if (std::string (rows [i]->section) == section && std::string (rows [i]->key) == key)
        return i;
    return SIZE_MAX;
  }
}

TEST (IniCatalog, RowsPerKindAndType)
{
  // The counts add up to the total checked at the end: 384 + 99 + 14 + 0 + 2 + 14 = 513. A row
  // added to the catalog changes its kind's count here, that total and one count per type, and a
  // new section changes the table below as well.
  const std::map<int32_t, size_t> rowsPerKind = { { IniFile_Config, 384 }, { IniFile_OSD, 99 }, { IniFile_Input, 14 },
                                                  { IniFile_Macros, 0 }, { IniFile_Notifications, 2 }, { IniFile_Platform, 14 } };
  const std::map<int32_t, size_t> sectionsPerKind = { { IniFile_Config, 55 }, { IniFile_OSD, 32 }, { IniFile_Input, 4 },
                                                      { IniFile_Macros, 0 }, { IniFile_Notifications, 1 }, { IniFile_Platform, 4 } };
  std::map<int32_t, size_t> perType;
  // Declared outside the loop, so a section and key pair must be unique across all the kinds and
  // not just within one.
  std::set<std::pair<std::string, std::string>> pairs;
  size_t total = 0;
  for (int32_t kind : kKinds)
  {
    const auto rows = NARO_IniEditor_GetKnownSettings (kind);
    EXPECT_EQ (rows.size (), rowsPerKind.at (kind)) << "kind " << kind;
    std::set<std::string> sections;
    for (const ini_known_key_s* r : rows)
    {
      EXPECT_EQ (r->kind, kind);
      // Fatal, unlike the checks around it, because the next lines build a std::string from the
      // pointer, which must not be null.
      ASSERT_NE (r->description, nullptr);
      EXPECT_GT (std::string (r->description).size (), 0u) << r->section << " " << r->key;
      EXPECT_EQ (std::string (r->description).find ('\n'), std::string::npos) << "one line";
      sections.insert (r->section);
      ++perType [r->type];
      EXPECT_TRUE (pairs.emplace (r->section, r->key).second) << "repeated: " << r->section << " " << r->key;
      ++total;
    }
    EXPECT_EQ (sections.size (), sectionsPerKind.at (kind)) << "kind " << kind;
  }
  EXPECT_EQ (total, 513u);
  const std::map<int32_t, size_t> expectedTypes = { { IniValue_Bool, 301 }, { IniValue_Int, 97 }, { IniValue_UInt, 2 },
                                                    { IniValue_Float, 49 }, { IniValue_String, 40 }, { IniValue_Keybind, 24 } };
  // Comparing whole maps also fails on a type that is not expected at all. The six counts add up
  // to the same 513 rows.
  EXPECT_EQ (perType, expectedTypes);
}

TEST (IniCatalog, OrderAndEndsOfTheLists)
{
  const auto osd = NARO_IniEditor_GetKnownSettings (IniFile_OSD);
  ASSERT_EQ (osd.size (), 99u);
  EXPECT_STREQ (osd.front ()->section, "Orvane.VersionBanner");
  EXPECT_STREQ (osd.front ()->key, "Duration");
  EXPECT_STREQ (osd.back ()->section, "NVIDIA.DLSS");
  EXPECT_STREQ (osd.back ()->key, "ShowActiveFeatures");
  // PreferFahrenheit stands apart from the rest of its section, right after a Monitor.Title row.
  // If that row were absent, SIZE_MAX + 1 would wrap to 0, which is the Duration row checked
  // above, so the comparison would still fail.
  EXPECT_EQ (IndexOf (osd, "Orvane.OSD", "PreferFahrenheit"), IndexOf (osd, "Monitor.Title", "Show") + 1);

  const auto config = NARO_IniEditor_GetKnownSettings (IniFile_Config);
  ASSERT_GE (config.size (), 6u);
  const char* first [] = { "RememberPreference", "RememberResolution", "ResolutionForMonitor",
                           "RefreshRateForMonitor", "WarnIfNoOverlayPlanes" };
  for (size_t i = 0; i < 5; ++i)
  {
    EXPECT_STREQ (config [i]->section, "Display.Monitor");
    EXPECT_STREQ (config [i]->key, first [i]);
  }
  for (const ini_known_key_s* r : config)
    EXPECT_NE (r->type, IniValue_Keybind) << "no binding in the per-game file: " << r->key;
  // Finds the last ReShade.System row, since ShowEULA has to come directly after it although it
  // belongs to Orvane.System. The editor model brings such rows back to their section, which the
  // model tests check.
  size_t lastReShade = 0;
  for (size_t i = 0; i < config.size (); ++i)
    if (std::string (config [i]->section) == "ReShade.System")
      lastReShade = i;
  EXPECT_EQ (IndexOf (config, "Orvane.System", "ShowEULA"), lastReShade + 1);

  // Kinds without rows give an empty list and no error, whether the kind is known, as Macros is,
  // or not.
  for (int32_t kind : { 0, int32_t (IniFile_Macros), 3, 64 })
    EXPECT_TRUE (NARO_IniEditor_GetKnownSettings (kind).empty ()) << "kind " << kind;
  EXPECT_EQ (NARO_IniEditor_GetKnownSettings (IniFile_OSD), osd) << "the same rows at the same addresses";
}

TEST (IniCatalog, QuotedDescriptions)
{
  struct Case { int32_t kind; const char* section; const char* key; int32_t type; const char* description; };
  // Descriptions are compared character for character, spelling and punctuation included. Changing
  // one of these texts in the catalog means changing it here too.
  const Case cases [] = {
    { IniFile_OSD, "Orvane.VersionBanner", "Duration", IniValue_Float, "How long to display version info at startup, 0=disable)" },
    { IniFile_OSD, "Monitor.IO", "Interval", IniValue_Float, "IO Monitoring Interva" },
    { IniFile_OSD, "Screenshot.System", "JPEGNotQuality", IniValue_Int, "Compression 'Quality' of JPEG: 0=Oh No!, 100=Still Crap..." },
    { IniFile_OSD, "Screenshot.System", "FilenameFormat", IniValue_String, "wcsftime format,. Non-Standard Specifier: %G = <Game Name>" },
    { IniFile_OSD, "ImGui.Global", "ControlPanelToggle", IniValue_Keybind, "Toggle Orvane's Control Panel" },
    { IniFile_OSD, "Sound.Mixing", "VolumePlus10%", IniValue_Keybind, "Increase Game Volume 10%" },
    { IniFile_Config, "Compatibility.General", "EnvironmentVars", IniValue_String,
      "Environment Variables (delimited by |, use || for vars that must contain |) to set; usually too late for games to notice, and is intended to control mods/overlays." },
    { IniFile_Config, "Render.DXGI", "ScanlineOrder", IniValue_String, "Scanline Order (DontCare | Progressive | LowerFieldFirst | UpperFieldFirst )" },
    { IniFile_Config, "Compatibility.SDL", "FullPlayStationBluetoothSupport", IniValue_Int, "SDL_JOYSTICK_HIDAPI_PS4_RUMBLE" },
    { IniFile_Config, "Compatibility.SDL", "SDL_JOYSTICK_HIDAPI_JOYCON_HOME_LED", IniValue_Float, "SDL_JOYSTICK_HIDAPI_JOYCON_HOME_LED" },
    { IniFile_Config, "Scheduler.System", "ProcessorAffinityMask", IniValue_UInt, "Mask of CPU cores the process is eligible for scheduling." },
    { IniFile_Config, "Steam.System", "AppID", IniValue_UInt, "Steam AppID" },
    { IniFile_Input, "Input.libScePad", "AdvancedPlayStationButton", IniValue_Bool,
      "PlayStation / Home Button activates OV's control panel and may be used for special button combos (e.g. trigger sshot)" },
    { IniFile_Notifications, "Notification.System", "Location", IniValue_Int,
      "Corner to display notifications, 0=Top-Left,1=Top-Right,2=Bottom-Left,3=Bottom-Right" },
    { IniFile_Platform, "Platform.Achievements", "PopupOrigin", IniValue_String, "Achievement Popup Position" },
  };
  for (const Case& c : cases)
  {
    const auto rows = NARO_IniEditor_GetKnownSettings (c.kind);
    const size_t i = IndexOf (rows, c.section, c.key);
    // Stops the test before rows [i] is read with SIZE_MAX as its index. A match is the only one,
    // because the count test rejects repeated pairs.
    ASSERT_NE (i, SIZE_MAX) << c.section << " " << c.key;
    EXPECT_EQ (rows [i]->type, c.type) << c.key;
    EXPECT_STREQ (rows [i]->description, c.description);
  }
}
