// The renderer's and swap chains' decision rules, as tables of named cases.
#include <gtest/gtest.h>

#include <climits>

#include <utility/naro_imgui/naro_imgui_dx11_rules.h>
#include <utility/ov_utility/naro_display.h>

namespace
{
  // One row of a luminance table: the input, then the four floats expected in l [0] to l [3]. The
  // text in why is streamed into each failed check, so a failure names its row.
  struct LuminanceCase
  {
    const char* why;
    NARO_ImGui_DX11_LuminanceIn_s in;
    float x, y, z, w;
  };

  // Fills every input the first table varies and sets haveRecord, since without a record the
  // function returns its default constants. It leaves viewerFontAlpha alone; the viewer's rows
  // switch that on afterwards.
  NARO_ImGui_DX11_LuminanceIn_s In (int hdrMode, DXGI_FORMAT format, float white, int brightness, bool light, bool linear)
  {
    NARO_ImGui_DX11_LuminanceIn_s in;
    in.haveRecord = true;
    in.hdrMode = hdrMode; in.format = format; in.sdrWhiteNits = white; in.hdrBrightness = brightness;
    in.lightTheme = light; in.linearFontAlpha = linear;
    return in;
  }
  constexpr DXGI_FORMAT F16 = DXGI_FORMAT_R16G16B16A16_FLOAT, F10 = DXGI_FORMAT_R10G10B10A2_UNORM,
                        F8  = DXGI_FORMAT_R8G8B8A8_UNORM;
}

TEST (NARO_ImGui_DX11_Luminance, Table)
{
  // In the HDR rows x comes from the brightness: 203 / 80 = 2.5375 for scRGB, -203 for HDR10. The
  // SDR rows keep brightness at 203 to show it is ignored; FP16 there uses white / 80 but never
  // less than 1, so 240 gives 3 and 60 gives 1. The w code exists for FP16 only: 1 dark + gamma, 2
  // dark + linear, 3 light + gamma, 4 light + linear. z is 1 for both 10-bit cases, PQ and SDR, so
  // y is needed to tell them apart.
  const LuminanceCase cases [] = {
    { "no record: the default constants", NARO_ImGui_DX11_LuminanceIn_s { }, 1, 0, 0, 0 },
    { "scRGB at 203 nits: 203 / 80, HDR, code of dark + gamma alpha", In (2, F16, 80, 203, false, false), 2.5375f, 1, 0, 1 },
    { "scRGB takes the code: light + linear is 4", In (2, F16, 80, 203, true, true), 2.5375f, 1, 0, 4 },
    { "HDR10 at 203 nits: negated nits, PQ", In (1, F10, 80, 203, false, false), -203, 1, 1, 0 },
    { "FP16 SDR at white 80 keeps the scale", In (0, F16, 80, 203, false, false), 1, 0, 0, 1 },
    { "FP16 SDR at white 240: 240 / 80", In (0, F16, 240, 203, false, true), 3, 0, 0, 2 },
    { "FP16 SDR below 80 keeps the scale", In (0, F16, 60, 203, true, false), 1, 0, 0, 3 },
    { "10-bit SDR marks the 10-bit target", In (0, F10, 200, 203, false, false), 1, 0, 1, 0 },
    { "8-bit SDR: unchanged", In (0, F8, 200, 203, true, true), 1, 0, 0, 0 },
  };
  for (const LuminanceCase& c : cases)
  {
    // Left uninitialised, so the function has to write all four elements whatever path it takes.
    float l [4];
    NARO_ImGui_DX11_Luminance (c.in, l);
    EXPECT_FLOAT_EQ (l [0], c.x) << c.why;
    EXPECT_FLOAT_EQ (l [1], c.y) << c.why;
    EXPECT_FLOAT_EQ (l [2], c.z) << c.why;
    EXPECT_FLOAT_EQ (l [3], c.w) << c.why;
  }
}

// The viewer's w column: linear font alpha alone picks 2 or 1, the theme plays no part,
// and only scRGB-type outputs carry it.
TEST (NARO_ImGui_DX11_Luminance, ViewerColumn)
{
  // Takes the input by value and returns the changed copy, so a row differs from a plain In () row
  // only by this flag.
  auto viewer = [] (NARO_ImGui_DX11_LuminanceIn_s in) { in.viewerFontAlpha = true; return in; };
  // The rows mix themes on purpose: light + linear gives 2 here where the first table has 4, and
  // light + gamma gives 1 where it has 3. x, y and z follow the same rules as before.
  const LuminanceCase cases [] = {
    { "scRGB at 203",                 viewer (In (2, F16, 80, 203, true, false)),   2.5375f, 1, 0, 1 },
    { "scRGB, linear font alpha",     viewer (In (2, F16, 80, 203, true, true)),    2.5375f, 1, 0, 2 },
    { "PQ",                           viewer (In (1, F10, 80, 203, false, true)),   -203, 1, 1, 0 },
    { "FP16 SDR, white 240",          viewer (In (0, F16, 240, 203, true, false)),  3, 0, 0, 1 },
    { "FP16 SDR, white 80, linear",   viewer (In (0, F16, 80, 203, false, true)),   1, 0, 0, 2 },
    { "10-bit SDR",                   viewer (In (0, F10, 200, 203, false, true)),  1, 0, 1, 0 },
    { "8-bit SDR",                    viewer (In (0, F8, 200, 203, true, true)),    1, 0, 0, 0 },
  };
  for (const LuminanceCase& c : cases)
  {
    float l [4];
    NARO_ImGui_DX11_Luminance (c.in, l);
    EXPECT_FLOAT_EQ (l [0], c.x) << c.why;
    EXPECT_FLOAT_EQ (l [1], c.y) << c.why;
    EXPECT_FLOAT_EQ (l [2], c.z) << c.why;
    EXPECT_FLOAT_EQ (l [3], c.w) << c.why;
  }
}

TEST (NARO_ImGui_DX11_ChooseFormat, Table)
{
  // b16299 says whether the Windows build is at least 16299. linear comes last and defaults to
  // true, so only the rows for content shown as stored have to spell it out.
  struct Case { const char* why; bool hdrOn; int hdr, sdr; bool b16299; DXGI_FORMAT want; bool linear = true; };
  // "HDR" decides only when the display has HDR on and the setting is not 0; otherwise "SDR" does,
  // with 2 for 16-bit, 1 for 10-bit and anything else 8-bit. Without linear, SDR 16-bit drops to
  // 10-bit and then meets the same build condition as a plain 10-bit choice, so before 16299 it
  // ends at 8-bit.
  const Case cases [] = {
    { "HDR on, scRGB",                         true,  2, 0, true,  F16 },
    { "HDR on, HDR10",                         true,  1, 2, true,  F10 },
    { "HDR on but \"HDR\" 0: \"SDR\" decides", true,  0, 2, true,  F16 },
    { "HDR off at the display: \"SDR\" 0",     false, 2, 0, true,  F8 },
    { "SDR 10-bit on 16299",                   false, 1, 1, true,  F10 },
    { "SDR 10-bit before 16299 (16298)",       false, 1, 1, false, F8 },
    { "SDR 16-bit on any build",               false, 0, 2, false, F16 },
    { "an unknown \"SDR\" value",              false, 0, 7, true,  F8 },
    { "SDR 16-bit shown as stored: 10-bit",    false, 0, 2, true,  F10, false },
    { "... and 8-bit before 16299",            false, 0, 2, false, F8,  false },
    { "SDR 10-bit shown as stored: as it is",  false, 0, 1, true,  F10, false },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_ImGui_DX11_ChooseFormat (c.hdrOn, c.hdr, c.sdr, c.b16299, c.linear), c.want) << c.why;
}

TEST (NARO_ImGui_DX11_ChooseOutput, LargestOverlapFirstOnTies)
{
  // Three displays side by side; the third lies left of the primary, so its coordinates are
  // negative and the overlap arithmetic must stay signed.
  const RECT outputs [] = { { 0, 0, 1920, 1080 }, { 1920, 0, 3840, 1080 }, { -1920, 0, 0, 1080 } };
  struct Case { const char* why; RECT window; int want; };
  // All straddling windows are 500 high, so width decides: 1800 to 2400 has 120 on the first and
  // 480 on the second, 1400 to 2000 has 520 and 80, and 1720 to 2120 has 200 on each. A later
  // output must be strictly better to win. The best area starts at -1, so even an overlap of 0
  // lets the first output be chosen.
  const Case cases [] = {
    { "inside the second",                         { 2000, 100, 2500, 600 },  1 },
    { "straddles: more on the second",             { 1800, 100, 2400, 600 },  1 },
    { "straddles: more on the first",              { 1400, 100, 2000, 600 },  0 },
    { "equal parts keep the first",                { 1720, 100, 2120, 600 },  0 },
    { "off every output: the first (from -1)",     { 9000, 9000, 9100, 9100 }, 0 },
    { "on the left one",                           { -900, 10, -100, 700 },   2 },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_ImGui_DX11_ChooseOutput (c.window, outputs, 3), c.want) << c.why;
  // The count rules, not the array behind it. -1 is the one result that is not a valid index, so
  // callers must check it before indexing.
  EXPECT_EQ (NARO_ImGui_DX11_ChooseOutput ({ 0, 0, 10, 10 }, outputs, 0), -1) << "no outputs";
}

TEST (NARO_ImGui_DX11_HDRActivates, OnlyWithSupportAndAnHDRDisplay)
{
  const auto pq = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, srgb = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  struct Case { const char* why; bool supported; int hdr; bool present; DXGI_COLOR_SPACE_TYPE output; bool want; };
  // Each failing row breaks exactly one condition, so a dropped check shows up as one named
  // failure. The output must report the PQ space even for scRGB, because that value describes the
  // display and not the swap chain.
  const Case cases [] = {
    { "all agree (scRGB)",                        true,  2, true,  pq,   true },
    { "all agree (HDR10)",                        true,  1, true,  pq,   true },
    { "the output is not in ST 2084 / BT.2020",   true,  1, true,  srgb, false },
    { "no present support for the colour space",  true,  2, false, pq,   false },
    { "the monitor cannot do HDR",                false, 2, true,  pq,   false },
    { "\"HDR\" is off",                           true,  0, true,  pq,   false },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_ImGui_DX11_HDRActivates (c.supported, c.hdr, c.present, c.output), c.want) << c.why;
  // The swap chain's own space does depend on the setting: linear BT.709 for scRGB (2), PQ with
  // BT.2020 for HDR10 (1).
  EXPECT_EQ (NARO_ImGui_DX11_HDRColorSpace (2), DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709);
  EXPECT_EQ (NARO_ImGui_DX11_HDRColorSpace (1), pq);
}

TEST (NARO_ImGui_DX11_Monitors, HDRSupportAndSDRWhite)
{
  monitor_s a, b;
  // The handles are made-up numbers that serve only as distinct keys for finding a record in the
  // list.
  a.hMonitor = reinterpret_cast<HMONITOR> (0x10); a.sdrWhiteLevel = 240.0f; a.hdrSupported = false;
  b.hMonitor = reinterpret_cast<HMONITOR> (0x20); b.sdrWhiteLevel = 120.0f; b.hdrSupported = true;
  const std::vector<monitor_s> list = { a, b };

  EXPECT_FALSE (NARO_ImGui_DX11_MonitorSupportsHDR (true, a.hMonitor, list));
  EXPECT_TRUE  (NARO_ImGui_DX11_MonitorSupportsHDR (true, b.hMonitor, list));
  // True because b supports HDR; a alone would not be enough.
  EXPECT_TRUE  (NARO_ImGui_DX11_MonitorSupportsHDR (true, nullptr, list)) << "no handle: any monitor";
  EXPECT_FALSE (NARO_ImGui_DX11_MonitorSupportsHDR (true, reinterpret_cast<HMONITOR> (0x30), list)) << "no record";
  EXPECT_FALSE (NARO_ImGui_DX11_MonitorSupportsHDR (false, b.hMonitor, list)) << "before 1709";

  HMONITOR last = nullptr;
  // Starts as true so that the check below proves a known monitor clears it.
  bool reread = true;
  EXPECT_FLOAT_EQ (NARO_ImGui_DX11_ChooseSDRWhite (a.hMonitor, list, last, reread), 240.0f);
  EXPECT_FALSE (reread);
  const HMONITOR unknown = reinterpret_cast<HMONITOR> (0x30), other = reinterpret_cast<HMONITOR> (0x40);
  // A monitor without a record falls back to 80 nits. The calls from here on depend on their
  // order, because last carries the previously reported unknown monitor from one call to the next.
  EXPECT_FLOAT_EQ (NARO_ImGui_DX11_ChooseSDRWhite (unknown, list, last, reread), 80.0f);
  EXPECT_TRUE (reread) << "a new unknown monitor asks for a re-read";
  NARO_ImGui_DX11_ChooseSDRWhite (unknown, list, last, reread);
  EXPECT_FALSE (reread) << "the same unknown monitor asks only once";
  NARO_ImGui_DX11_ChooseSDRWhite (other, list, last, reread);
  EXPECT_TRUE (reread) << "another unknown monitor asks again";
}

TEST (NARO_ImGui_DX11_PresentParams, SyncIntervalAndRestart)
{
  struct Case { int uiMode; DXGI_SWAP_EFFECT effect; UINT sync, flags; };
  // The sync interval follows the UI mode but is at least 1, so mode 0 still gives 1. The restart
  // flag depends on the swap effect alone: both flip models get it, the blit model gets 0.
  const Case cases [] = {
    { 2, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, 2, DXGI_PRESENT_RESTART },
    { 1, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, 1, DXGI_PRESENT_RESTART },
    { 1, DXGI_SWAP_EFFECT_FLIP_DISCARD,    1, DXGI_PRESENT_RESTART },
    { 0, DXGI_SWAP_EFFECT_DISCARD,         1, 0 },
    { 2, DXGI_SWAP_EFFECT_DISCARD,         2, 0 },
  };
  for (const Case& c : cases)
  {
    // Neither starting value is expected by any row, so an output that is never written fails the
    // check.
    UINT sync = 0, flags = 99;
    NARO_ImGui_DX11_PresentParams (c.uiMode, c.effect, &sync, &flags);
    EXPECT_EQ (sync, c.sync) << "UI Mode " << c.uiMode << ", effect " << c.effect;
    EXPECT_EQ (flags, c.flags) << "UI Mode " << c.uiMode << ", effect " << c.effect;
  }
}

TEST (NARO_ImGui_DX11_SwapChainTable, LoggedOnHeightFlagsFormatOrEffect)
{
  DXGI_SWAP_CHAIN_DESC1 a = { };
  a.Width = 1000; a.Height = 975; a.Format = F16; a.BufferCount = 3; a.Flags = 0x840;
  a.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  DXGI_SWAP_CHAIN_DESC1 b = a;
  b.Width = 1200;
  EXPECT_FALSE (NARO_ImGui_DX11_SwapChainTableChanged (a, b)) << "width alone";
  // b is reset from a before each change, so every true result is owed to that single field.
  b = a; b.Height = 600;
  EXPECT_TRUE (NARO_ImGui_DX11_SwapChainTableChanged (a, b));
  b = a; b.Flags = 0;
  EXPECT_TRUE (NARO_ImGui_DX11_SwapChainTableChanged (a, b));
  b = a; b.Format = F8;
  EXPECT_TRUE (NARO_ImGui_DX11_SwapChainTableChanged (a, b));
  b = a; b.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  EXPECT_TRUE (NARO_ImGui_DX11_SwapChainTableChanged (a, b));

  // The whole text is compared, which fixes row order, padding and the missing right border. 80.0f
  // must print without decimals.
  const std::string table = NARO_ImGui_DX11_SwapChainTable (a, true, 80.0f);
  EXPECT_EQ (table,
             "The swapchain format has been changed:"
             "\n+------------------+-------------------------------------+"
             "\n| Resolution       | 1000x975"
             "\n| Dynamic Range    | HDR"
             "\n| SDR White Level  | 80"
             "\n| Format           | DXGI_FORMAT_R16G16B16A16_FLOAT"
             "\n| Buffers          | 3"
             "\n| Flags            | 0x840"
             "\n| Swap Effect      | DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL"
             "\n+------------------+-------------------------------------+");
  // Effect 9 has no enumerator, and this format is a real one that the table does not name; both
  // must give a fallback text.
  b = a; b.Format = DXGI_FORMAT_B8G8R8A8_UNORM; b.SwapEffect = static_cast<DXGI_SWAP_EFFECT> (9); b.Flags = 0;
  const std::string odd = NARO_ImGui_DX11_SwapChainTable (b, false, 203.5f);
  EXPECT_NE (odd.find ("| Format           | Unexpected format"), std::string::npos);
  EXPECT_NE (odd.find ("| Swap Effect      | Unexpected swap effect"), std::string::npos);
  // Zero keeps its 0x prefix, which std::showbase would leave out.
  EXPECT_NE (odd.find ("| Flags            | 0x0"), std::string::npos);
  EXPECT_NE (odd.find ("| SDR White Level  | 203.5"), std::string::npos);
}

TEST (NARO_ImGui_DX11_BufferCapacity, Table)
{
  // outgrown is the old capacity, or 0 when there was no buffer. The result is the larger of
  // needed + headroom and, if needed exceeds the old capacity, twice that capacity: 15001 + 5000 =
  // 20001 loses to 30000, while 90000 + 10000 = 100000 beats 50000. With 30000 still holding 20000
  // there is no doubling, so 25000 is right. In the last row both candidates exceed an int, so the
  // result must be clamped to INT_MAX.
  const struct { const char* why; int needed, headroom, outgrown, want; } cases [] = {
    { "missing buffer: needed + headroom",               100,   5000,  0,       5100 },
    { "start capacity outgrown by 5000: headroom wins",  10000, 5000,  5000,    15000 },
    { "outgrown by a little: twice the old capacity",    15001, 5000,  15000,   30000 },
    { "outgrown by far: needed + headroom",              90000, 10000, 25000,   100000 },
    { "an old capacity that still holds is no outgrowing", 20000, 5000, 30000,  25000 },
    { "no overflow past the largest int",                INT_MAX - 10, 5000, INT_MAX - 20, INT_MAX },
  };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_ImGui_DX11_BufferCapacity (c.needed, c.headroom, c.outgrown), c.want) << c.why;
}
