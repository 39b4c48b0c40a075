// The monitor list against a fake display configuration.
#include <gtest/gtest.h>

#include <harness/log_capture.h>
#include <utility/ov_utility/naro_display.h>

namespace
{
  // Plays the Windows display configuration, the WinRT colour source and the cursor, so that the
  // monitor list can be built from made-up displays. A test fills d.targets, calls Refresh and
  // reads NARO_Monitors. The callbacks answer from the global d and count the queries and the set
  // calls. Colour data has three possible sources, and the fields here and in FakeDisplay decide
  // which of them answer.
  struct FakeTarget
  {
    UINT32       sourceId;
    const wchar_t* gdiName;
    const wchar_t* friendly;       // "" for none
    DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY tech;
    bool         hdrSupported, hdrEnabled;
    UINT32       white;            // SDR white level report
    bool         source3 = false;  // answers the newest colour query
  };
  // The whole state of the fake, replaced before each Monitors_ test.
  struct FakeDisplay
  {
    std::vector<FakeTarget> targets;
    uint32_t build   = 26100;
    bool     winrtOk = true;
    int      queries = 0;
    int      sets    = 0;
    // Neither 0 nor 1, so a set call that was made cannot be confused with one that was not.
    UINT32   lastSetState = 99;
    // Lies on source 0, whose area starts at the origin.
    POINT    cursor  = { 10, 10 };
  };
  FakeDisplay d;

  bool Is1709 (void) { return true; }
  bool Build (uint32_t b) { return d.build >= b; }
  // Paths and modes have equal counts because Query writes one source mode for each path.
  LONG Sizes (UINT32, UINT32* p, UINT32* m) { *p = *m = static_cast<UINT32> (d.targets.size ()); return ERROR_SUCCESS; }
  LONG Query (UINT32, UINT32* np, DISPLAYCONFIG_PATH_INFO* paths, UINT32* nm, DISPLAYCONFIG_MODE_INFO* modes)
  {
    // Counts full reads, which lets a test prove that an unchanged configuration is not read
    // again.
    ++d.queries;
    for (size_t i = 0; i < d.targets.size (); ++i)
    {
      paths [i] = { };
      paths [i].sourceInfo.id          = d.targets [i].sourceId;
      // Path i uses mode i, so clones have a mode each even though they share a source.
      paths [i].sourceInfo.modeInfoIdx = static_cast<UINT32> (i);
      // Target ids are the index plus 100, which keeps them apart from source ids; ByTarget undoes
      // the offset.
      paths [i].targetInfo.id          = static_cast<UINT32> (100 + i);
      paths [i].targetInfo.adapterId   = { 7, 0 };
      paths [i].targetInfo.outputTechnology = d.targets [i].tech;
      modes [i] = { };
      modes [i].infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
      modes [i].sourceMode.width  = 1920;
      modes [i].sourceMode.height = 1080;
      // Sources stand side by side, 1920 pixels apart: source 1 covers x from 1920 to 3839. Clones
      // get the same position because it depends on the source id.
      modes [i].sourceMode.position = { static_cast<LONG> (1920 * d.targets [i].sourceId), 0 };
    }
    *np = *nm = static_cast<UINT32> (d.targets.size ());
    return ERROR_SUCCESS;
  }
  // Valid only for ids handed out by Query, 100 up to 100 plus the number of targets less one;
  // there is no range check.
  const FakeTarget& ByTarget (UINT32 id) { return d.targets [id - 100]; }
  LONG Info (DISPLAYCONFIG_DEVICE_INFO_HEADER* h)
  {
    // Switching on the plain integer lets the NARO_ constant stand beside the SDK's own
    // enumerators.
    switch (static_cast<int> (h->type))
    {
      case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME:
        // Looks up by source id and takes the first match, which is enough for clones because they
        // carry the same GDI name.
        for (const FakeTarget& t : d.targets)
          if (t.sourceId == h->id) { wcscpy (reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*> (h)->viewGdiDeviceName, t.gdiName); return ERROR_SUCCESS; }
        return ERROR_INVALID_PARAMETER;
      case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME:
        wcscpy (reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME*> (h)->monitorFriendlyDeviceName, ByTarget (h->id).friendly);
        return ERROR_SUCCESS;
      case NARO_DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO_2:
      {
        auto* ci = reinterpret_cast<NARO_DisplayConfigAdvancedColorInfo2_s*> (h);
        const FakeTarget& t = ByTarget (h->id);
        // The refusal makes the caller go on to the next colour source for this display.
        if (!t.source3)
          return ERROR_NOT_SUPPORTED;
        ci->highDynamicRangeSupported = t.hdrSupported;
        // The active state and the user's setting move together here; the fake has no display
        // where they differ.
        ci->advancedColorActive = ci->highDynamicRangeUserEnabled = t.hdrEnabled;
        ci->wideColorSupported = 1;
        ci->activeColorMode = t.hdrEnabled ? 2 : 1;
        return ERROR_SUCCESS;
      }
      case DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO:
      {
        auto* ci = reinterpret_cast<DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO*> (h);
        // Reports HDR support and state only, so a record filled from this query carries no WCG
        // support.
        ci->advancedColorSupported = ByTarget (h->id).hdrSupported;
        ci->advancedColorEnabled   = ByTarget (h->id).hdrEnabled;
        return ERROR_SUCCESS;
      }
      case DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL:
        // The raw report, in thousandths of 80 nits: 2500 stands for 2500 / 1000 x 80 = 200 nits.
        reinterpret_cast<DISPLAYCONFIG_SDR_WHITE_LEVEL*> (h)->SDRWhiteLevel = ByTarget (h->id).white;
        return ERROR_SUCCESS;
      default:
        return ERROR_NOT_SUPPORTED;
    }
  }
  LONG Set (DISPLAYCONFIG_DEVICE_INFO_HEADER* h)
  {
    // Records the request without changing the target's hdrEnabled, as if the display change had
    // not arrived yet.
    ++d.sets;
    d.lastSetState = reinterpret_cast<DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE*> (h)->enableAdvancedColor;
    return ERROR_SUCCESS;
  }
  // The handles 1 and 2 are mere tokens to compare. A target whose GDI name is not one of these
  // two has no monitor to match.
  std::vector<std::pair<HMONITOR, std::wstring>> Monitors (void)
  {
    return { { reinterpret_cast<HMONITOR> (1), L"\\\\.\\DISPLAY1" }, { reinterpret_cast<HMONITOR> (2), L"\\\\.\\DISPLAY2" } };
  }
  // Kept outside FakeDisplay, so SetUp has to clear it separately.
  int winrtSessions = 0;
  // Counts the attempt even when it fails. On success the address of d serves as a non-null
  // session, which the other two callbacks ignore.
  void* WinBegin (void) { ++winrtSessions; return d.winrtOk ? &d : nullptr; }
  // Gives the same answer for every monitor. Its 240 differs from what the targets' own reports
  // yield, so the level shows which source was used.
  bool WinQuery (void*, HMONITOR, NARO_WinRTColor_s* out) { *out = { true, true, 1, 240.0f }; return true; }
  void WinEnd (void*) { }
  BOOL Cursor (POINT* pt) { *pt = d.cursor; return TRUE; }

  // Filled by position, so the order must match the fields of NARO_DisplaySource_s.
  const NARO_DisplaySource_s kFakeDisplay = { Is1709, Build, Sizes, Query, Info, Set, Monitors, WinBegin, WinQuery, WinEnd, Cursor };

  const DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY HDMI = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
  const DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY EDP  = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED;

  // Installs the fake for each test and removes it afterwards, so no later test reads made-up
  // displays.
  class Monitors_ : public testing::Test
  {
  protected:
    void SetUp (void) override { d = FakeDisplay (); winrtSessions = 0; NARO_Util_SetDisplaySource (&kFakeDisplay); }
    void TearDown (void) override { NARO_Util_SetDisplaySource (nullptr); }
    // The flag has to be set first: without a pending change the update keeps the present list and
    // queries nothing.
    void Refresh (void) { NARO_MonitorsChanged = true; NARO_UtilInt_UpdateMonitors (); }
  };
}

// The build numbers that choose the colour source are read once per process, so this
// program sees build 26100 throughout; a display that does not answer the newest query
// falls back to WinRT, then to the older query.
TEST_F (Monitors_, NamesWhiteLevelsAndClones)
{
  ovtest::LogCapture log;
  d.winrtOk = false;  // WinRT unavailable: every display falls back to source 1
  d.targets = {
    { 0, L"\\\\.\\DISPLAY1", L"Studio",  HDMI, true,  true,  2500 },
    { 1, L"\\\\.\\DISPLAY2", L"",        EDP,  true,  false, 1000 },
    { 1, L"\\\\.\\DISPLAY2", L"",        HDMI, true,  false, 0    },  // a clone of the same source
    { 3, L"\\\\.\\DISPLAY9", L"Ghost",   HDMI, false, false, 0    },  // no monitor of that name
  };
  Refresh ();
  ASSERT_EQ (NARO_Monitors.size (), 3u) << "two clones give two records; an unmatched source none";
  EXPECT_EQ (NARO_Monitors [0].friendlyName, L"Studio");
  EXPECT_FLOAT_EQ (NARO_Monitors [0].sdrWhiteLevel, 200.0f) << "2500 x 0.08";
  EXPECT_TRUE (NARO_Monitors [0].hdrEnabled);
  // With no friendly name the output technology decides: the embedded panel becomes "Internal
  // Display", the HDMI one "Unknown".
  EXPECT_EQ (NARO_Monitors [1].friendlyName, L"Internal Display");
  EXPECT_FLOAT_EQ (NARO_Monitors [1].sdrWhiteLevel, 80.0f) << "1000 x 0.08";
  EXPECT_EQ (NARO_Monitors [2].friendlyName, L"Unknown");
  EXPECT_FLOAT_EQ (NARO_Monitors [2].sdrWhiteLevel, 80.0f) << "a report of 0 keeps 80";
  // Both clones are matched through the GDI name they share, so they end up with one handle.
  EXPECT_EQ (NARO_Monitors [1].hMonitor, NARO_Monitors [2].hMonitor);
  EXPECT_FALSE (NARO_Monitors [0].wcgSupported) << "source 1 has no WCG state";
  EXPECT_TRUE (log.has ("HDR and WCG metadata was read using DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO."));
  EXPECT_TRUE (log.has ("| Display          | Studio"));
  EXPECT_TRUE (NARO_Util_IsHDRActive ());
}

TEST_F (Monitors_, WinRTServesBeforeTheOlderQueryAndOneQueryPerChange)
{
  ovtest::LogCapture log;
  d.targets = { { 0, L"\\\\.\\DISPLAY1", L"Studio", HDMI, true, false, 0 } };
  Refresh ();
  ASSERT_EQ (NARO_Monitors.size (), 1u);
  EXPECT_TRUE (NARO_Monitors [0].wcgEnabled) << "WinRT reports the WCG kind";
  // Must come from WinRT: the target's own report is 0, which would have left the level at 80.
  EXPECT_FLOAT_EQ (NARO_Monitors [0].sdrWhiteLevel, 240.0f);
  EXPECT_TRUE (log.has ("HDR and WCG metadata was read using WinRT."));
  // Taken after the first refresh, so the comparison below sees only the reads made by the two
  // calls that follow.
  const int queries = d.queries;
  NARO_UtilInt_UpdateMonitors ();
  NARO_Util_IsHDRActive ();
  EXPECT_EQ (d.queries, queries) << "no second read without a change";
}

TEST_F (Monitors_, NewestQueryServesFirst)
{
  ovtest::LogCapture log;
  // The last true is source3, which makes this target answer the newest query.
  d.targets = { { 0, L"\\\\.\\DISPLAY1", L"Studio", HDMI, true, true, 2500, true } };
  Refresh ();
  ASSERT_EQ (NARO_Monitors.size (), 1u);
  EXPECT_TRUE (NARO_Monitors [0].hdrSupported);
  EXPECT_TRUE (NARO_Monitors [0].hdrEnabled);
  EXPECT_TRUE (NARO_Monitors [0].wcgSupported);
  EXPECT_FLOAT_EQ (NARO_Monitors [0].sdrWhiteLevel, 200.0f);
  // The fake's WinRT is available in this test, so a count of 0 shows that it was not even tried.
  EXPECT_EQ (winrtSessions, 0) << "WinRT is not set up when the newest query answers";
  EXPECT_TRUE (log.has ("HDR and WCG metadata was read using DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO_2."));
}

TEST_F (Monitors_, HdrToggleUnderTheCursor)
{
  ovtest::LogCapture log;
  d.winrtOk = false;
  d.targets = { { 0, L"\\\\.\\DISPLAY1", L"Flat", HDMI, false, false, 0 },
                { 1, L"\\\\.\\DISPLAY2", L"HDR",  HDMI, true,  false, 0 } };
  Refresh ();
  // x = 100 falls on source 0, the display without HDR, so the call fails before anything is set.
  d.cursor = { 100, 100 };
  EXPECT_FALSE (NARO_Util_EnableHDROutput ());
  EXPECT_TRUE (log.has ("HDR display output is not supported on the current display"));
  EXPECT_EQ (d.sets, 0);
  // x = 2000 lies past 1920 and so on source 1, which supports HDR and has it off.
  d.cursor = { 2000, 100 };
  EXPECT_TRUE (NARO_Util_EnableHDROutput ());
  EXPECT_EQ (d.lastSetState, 1u) << "turned on: it was off";
  EXPECT_TRUE (log.has ("Toggled HDR HDR display output on the current display to 1"));
  EXPECT_FALSE (NARO_Monitors [1].hdrEnabled) << "the record waits for the system's display change";
}

// Rates are in millihertz and periods in whole milliseconds. Windows reports 0 or 1 Hz for a
// default rate, and both are replaced by 62500, a period of exactly 16 ms.
TEST (NARO_RefreshRate, RulesAndPeriods)
{
  ovtest::LogCapture log;
  struct Case { DWORD hz; uint32_t mhz; bool warns; };
  const Case cases [] = { { 0, 62500, true }, { 1, 62500, true }, { 60, 60000, false }, { 144, 144000, false } };
  for (const Case& c : cases)
  {
    // Without this the warning logged for 0 and 1 Hz would still be found when 60 Hz is checked.
    log.clear ();
    EXPECT_EQ (NARO_Util_RefreshRateFromFrequency (c.hz), c.mhz) << c.hz;
    EXPECT_EQ (log.has ("Monitor refresh rate period is zero?! Raising to 60 (16ms)"), c.warns) << c.hz;
  }
  EXPECT_EQ (NARO_Util_RefreshPeriodMs (62500), 16u);
  // 1000000 / 144000 is 6.94, cut down to 6 rather than rounded.
  EXPECT_EQ (NARO_Util_RefreshPeriodMs (144000), 6u);
  EXPECT_EQ (NARO_Util_RefreshPeriodMs (0), 16u) << "never a division by zero";
}
