// The Hardware tab's decisions: stretch texts, MPO table columns, reasons, the driver row,
// the switch sets of the MPO answers and the elevated commands of the permission grant.
#include <gtest/gtest.h>

#include <windows.h>

#include <tabs/hardware/naro_hardware_info.h>
#include <tabs/hardware/naro_hardware_rules.h>

// Checks the tab's decision functions with plain values, so no window, process or driver is
// needed. Most tests walk a table whose rows hold the inputs and the expected answer, and print a
// row value or its title on failure so that the failing row can be found. The functions pass their
// result back directly, except the refresh schedule, which is also changed in place and therefore
// checked twice. Texts and command lines are compared whole, so a changed space or quote fails
// here.
TEST (HardwareRules, StretchTextKeepsTheColumnAligned)
{
  // A one-digit value gets two leading spaces in place of the missing digit, so this string is one
  // character longer than the "10.0x" one. 9.94 stays just below the point where one decimal would
  // round up to 10.0.
  EXPECT_EQ (NARO_Hardware_StretchText (8.0f, 0.5f),   "  8.0x - 0.5x");
  EXPECT_EQ (NARO_Hardware_StretchText (9.94f, 0.24f), "  9.9x - 0.2x");
  EXPECT_EQ (NARO_Hardware_StretchText (10.0f, 0.1f),  "10.0x - 0.1x");
}

TEST (HardwareRules, MPOColumnsMakeRoomForWideTitles)
{
  // s is the UI scale, the next four are title widths, and want holds the extra offset of the
  // three later columns. Offsets carry to the right: 28 for "Display" appears in all three, 23 for
  // "Planes" only in d2 and d3. The two "No support" rows fit width + 8 - 125 * scale: 130 + 8 -
  // 125 = 13, and 190 + 8 - 187.5 = 10.5.
  struct case_s { float s, display, planes, noSupport, stretch; naro_mpo_columns_s want; };
  const case_s cases [] = {
    // Short titles: no extra room at either scale.
    { 1.0f, 50, 40, 70, 50, { 0, 0, 0 } },
    { 1.5f, 50, 40, 70, 50, { 0, 0, 0 } },
    // A long "Display" pushes every later column.
    { 1.0f, 170, 40, 70, 50, { 28, 28, 28 } },
    // A long "Planes" pushes the last two.
    { 1.0f, 50, 100, 70, 50, { 0, 23, 23 } },
    // "No support" wider than "Stretch" decides the last one.
    { 1.0f, 50, 40, 130, 50, { 0, 0, 13 } },
    { 1.5f, 50, 40, 190, 50, { 0, 0, 10.5f } },
  };
  for (const case_s& c : cases)
  {
    // The 8.0f stays the same at both scales; it is not multiplied by c.s.
    const naro_mpo_columns_s got = NARO_Hardware_MPOColumns (c.s, 8.0f, c.display, c.planes, c.noSupport, c.stretch);
    EXPECT_FLOAT_EQ (got.d1, c.want.d1) << c.s << " " << c.display;
    EXPECT_FLOAT_EQ (got.d2, c.want.d2) << c.s << " " << c.planes;
    EXPECT_FLOAT_EQ (got.d3, c.want.d3) << c.s << " " << c.noSupport;
  }
}

TEST (HardwareRules, ReasonsAndLayout)
{
  // Displays that are off take precedence over the registry setting, so with both true only the
  // power-saving text is given.
  EXPECT_STREQ (NARO_Hardware_MPOReason (true, true),   "The displays were turned off to save power when this was checked.");
  EXPECT_STREQ (NARO_Hardware_MPOReason (false, true),  "MPOs are disabled through the registry.");
  EXPECT_STREQ (NARO_Hardware_MPOReason (false, false), "The display driver does not offer MPOs on this display in the current configuration.");

  // The limit is 750 times the scale and belongs to the wide layout: at 1.5 it is 1125, so 1124 is
  // already narrow.
  EXPECT_TRUE  (NARO_Hardware_IsWideLayout (750.0f, 1.0f));
  EXPECT_FALSE (NARO_Hardware_IsWideLayout (749.0f, 1.0f));
  EXPECT_TRUE  (NARO_Hardware_IsWideLayout (1125.0f, 1.5f));
  EXPECT_FALSE (NARO_Hardware_IsWideLayout (1124.0f, 1.5f));
}

TEST (HardwareRules, DriverRowPerState)
{
  // A state that differs from the expected one means a change is under way: the row shows
  // "Pending...", is disabled and has no argument. When both agree, the state alone selects the
  // texts and the command.
  struct case_s { int state, expected; const char* status; const char* button; const wchar_t* argument; bool disabled; int next; };
  const case_s cases [] = {
    { 1, 0, "Pending...",                "\xef\x84\x90 Please Wait...",  nullptr,            true,  0 },
    { 1, 1, "Installed",                 "\xef\x94\x85 Uninstall Driver", L"Uninstall",       false, 0 },
    { 3, 3, "Obsolete driver installed", "\xef\x94\x85 Migrate Driver",   L"Migrate Install", false, 1 },
    { 0, 0, "Not Installed",             "\xef\x94\x85 Install Driver",   L"Install",         false, 1 },
  };
  for (const case_s& c : cases)
  {
    const naro_driver_row_s row = NARO_Hardware_DriverRow (c.state, c.expected);
    EXPECT_STREQ (row.status, c.status);
    EXPECT_STREQ (row.button, c.button);
    if (c.argument == nullptr)
    {
      EXPECT_EQ (row.argument, nullptr);
    }
    else
    {
      EXPECT_STREQ (row.argument, c.argument);
    }
    EXPECT_EQ (row.disabled, c.disabled);
    // A disabled row cannot start anything, so its next value is only a filler. For the others it
    // is the state to wait for after the click: 1 goes to 0, while 3 and 0 both go to 1.
    if (! c.disabled)
    {
      EXPECT_EQ (NARO_Hardware_ExpectedAfterStart (c.state), c.next) << c.state;
    }
  }
}

TEST (HardwareRules, MPOAnswersAndGrantCommands)
{
  // Yes adds the driver and DWM restarts to the mode switch, No gives the mode switch alone, and
  // Cancel gives an empty string, meaning nothing to start. The flag selects disable over reset.
  EXPECT_EQ (NARO_Hardware_MPOSwitches (IDYES, false),   L"ResetOverlayMode RestartDisplDrv RestartDWM");
  EXPECT_EQ (NARO_Hardware_MPOSwitches (IDYES, true),    L"DisableOverlayMode RestartDisplDrv RestartDWM");
  EXPECT_EQ (NARO_Hardware_MPOSwitches (IDNO, false),    L"ResetOverlayMode");
  EXPECT_EQ (NARO_Hardware_MPOSwitches (IDNO, true),     L"DisableOverlayMode");
  EXPECT_EQ (NARO_Hardware_MPOSwitches (IDCANCEL, true), L"");

  // The system tools by full path: never found through the launcher's own folder.
  EXPECT_EQ (NARO_Hardware_PowerShellPath (L"C:\\Windows\\System32"),  L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  // A trailing backslash on the folder must not be doubled in the result.
  EXPECT_EQ (NARO_Hardware_PowerShellPath (L"C:\\Windows\\System32\\"), L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ (NARO_Hardware_NetPath (L"C:\\Windows\\System32"), L"C:\\Windows\\System32\\net.exe");
  // An empty folder yields an empty path, not one that begins at the root of the current drive.
  EXPECT_EQ (NARO_Hardware_PowerShellPath (L""), L"");
  // SIDs name the group and the member here, so the command does not depend on the system's
  // display language. The net.exe form needs names, which are quoted because they can contain
  // spaces.
  EXPECT_EQ (NARO_Hardware_PowerShellGrantParameters (),
             L"-NoProfile -NonInteractive -WindowStyle Hidden -Command \"Add-LocalGroupMember -SID 'S-1-5-32-559' -Member 'S-1-5-4'\"");
  EXPECT_EQ (NARO_Hardware_NetGrantParameters (L"Performance Log Users", L"INTERACTIVE"),
             L"localgroup \"Performance Log Users\" \"INTERACTIVE\" /add");
}

TEST (HardwareRules, RefreshSchedule)
{
  // The rows rely on member order. In before, the first value is the planned time, with 0 for
  // none, and the third says the displays were off; in frame, the first is the current time and
  // the second says they are off now.
  struct case_s
  {
    const char*        what;
    naro_hw_schedule_s before;
    naro_hw_frame_s    frame;
    bool               refresh;
    uint32_t           refreshAt;  // afterwards
  };
  // A planned time counts as reached when equal (6000 at 6000), but the 2000 ms of a pending
  // restart must be exceeded: counted from 1000, 3000 is too early and 3001 is due. In the wrap
  // row, 0x10 lies 272 ms after 0xFFFFFF00, although a plain comparison would call it earlier.
  const case_s cases [] = {
    { "entry refreshes",                   { }, { 5000, false, true },                     true,  0 },
    { "a request refreshes",               { }, { 5000, false, false, true },              true,  0 },
    { "a driver-folder change refreshes",  { }, { 5000, false, false, false, true },       true,  0 },
    { "nothing due",                       { }, { 5000 },                                  false, 0 },
    { "displays back on: +1000 ms",        { 0, 0, true }, { 5000 },                       false, 6000 },
    { "displays still off: nothing",       { 0, 0, true }, { 5000, true },                 false, 0 },
    { "a schedule is kept, not moved",     { 5500, 0, true }, { 5000 },                    false, 5500 },
    { "the schedule's time is reached",    { 6000 }, { 6000 },                             true,  6000 },
    { "pending restart: every 2000 ms",    { 0, 1000, false, true }, { 3001 },             true,  3001 },
    { "pending restart: not yet",          { 0, 1000, false, true }, { 3000 },             false, 0 },
    { "the clock wraps",                   { 0xFFFFFF00u }, { 0x10 },                      true,  0xFFFFFF00u },
  };
  for (const case_s& c : cases)
  {
    // Works on a copy because the call writes the new planned time into the schedule.
    naro_hw_schedule_s s = c.before;
    EXPECT_EQ (NARO_Hardware_RefreshDue (s, c.frame), c.refresh) << c.what;
    EXPECT_EQ (s.refreshAt, c.refreshAt) << c.what;
  }
}

TEST (HardwareRules, RestartSnapshotEndsWhenTheDriverAndTheDWMWereReplaced)
{
  const LUID a { 1, 0 }, b { 2, 0 }, c { 3, 7 };
  struct case_s { const char* what; DWORD thenDwm, nowDwm; std::vector<LUID> then, now; bool outlived; };
  // Two things must hold for true: the DWM process differs or was not recorded, and none of the
  // old adapters is still present. Two zero ids therefore do not count as the same DWM, and an
  // empty current list leaves no survivor.
  const case_s cases [] = {
    { "same DWM",                        100, 100, { a }, { c }, false },
    { "new DWM, an adapter survives",    100, 200, { a, b }, { c, b }, false },
    { "new DWM, all adapters new",       100, 200, { a, b }, { c }, true },
    { "no DWM recorded, adapters new",   0,   0,   { a }, { c }, true },
    { "no displays now",                 100, 0,   { a }, { }, true },
  };
  // The row is called k because c is already one of the adapter ids.
  for (const case_s& k : cases)
    EXPECT_EQ (NARO_Hardware_SnapshotOutlived (k.thenDwm, k.nowDwm, k.then, k.now), k.outlived) << k.what;
}
