// The shared UI's settings view: bound lazily from the program's source, live pointers
// into the program's values, defaults for what a program does not have.
#include <gtest/gtest.h>

#include <utility/ov_utility/naro_ui_settings.h>

namespace
{
  struct Program { int hdrMode = 1, uiMode = 2; bool tooltips = false, lightTheme = false; };
  Program program;
  int sourceCalls = 0;

  NARO_UISettings_s ProgramView (void)
  {
    ++sourceCalls;
    NARO_UISettings_s v;
    v.hdrMode    = &program.hdrMode;
    v.uiMode     = &program.uiMode;
    v.tooltips   = &program.tooltips;
    v.lightTheme = &program.lightTheme;
    v.fontAlphaFromLinearOnly = true;
    return v;
  }

  class UISettingsView : public testing::Test
  {
  protected:
    void SetUp (void) override { program = Program (); sourceCalls = 0; }
    void TearDown (void) override { NARO_SetUISettingsSource (nullptr); }
  };
}

TEST_F (UISettingsView, ReadsAndWritesReachTheProgramsOwnValuesAndTheRestKeepDefaults)
{
  NARO_SetUISettingsSource (&ProgramView);
  EXPECT_EQ (sourceCalls, 0) << "the program's settings are not touched before the first read";
  const NARO_UISettings_s& v = NARO_UISettings ();
  EXPECT_EQ (sourceCalls, 1);
  EXPECT_EQ (*v.hdrMode, 1);
  EXPECT_FALSE (*v.tooltips);
  EXPECT_TRUE (v.fontAlphaFromLinearOnly);

  program.hdrMode = 2;              // a settings tab changes it at run time
  *v.lightTheme = true;             // the shared style applies a theme
  EXPECT_EQ (*NARO_UISettings ().hdrMode, 2);
  EXPECT_TRUE (program.lightTheme);
  EXPECT_EQ (sourceCalls, 1) << "bound once";

  // Members the program does not have point at the defaults, never at null.
  struct Default { const char* what; int got, want; };
  const Default defaults [] = {
    { "sdrMode", *v.sdrMode, 0 }, { "hdrBrightness", *v.hdrBrightness, 203 }, { "logLevel", *v.logLevel, 4 },
    { "statusBar", *v.statusBar, 1 }, { "dpiScaling", *v.dpiScaling, 1 }, { "controllers", *v.controllers, 1 },
    { "serviceMode", *v.serviceMode, 0 }, { "horizonMode", *v.horizonMode, 0 }, { "hdrInUse", *v.hdrInUse, 0 },
  };
  for (const Default& d : defaults)
    EXPECT_EQ (d.got, d.want) << d.what;
  EXPECT_EQ (v.appsUseLightTheme, nullptr) << "not stored";
  EXPECT_EQ (v.swapChainMade, nullptr);
}

TEST_F (UISettingsView, ANewSourceReplacesTheBoundViewAndNoneGivesDefaults)
{
  NARO_SetUISettingsSource (&ProgramView);
  EXPECT_EQ (*NARO_UISettings ().uiMode, 2);
  NARO_SetUISettingsSource (nullptr);
  const NARO_UISettings_s& v = NARO_UISettings ();
  EXPECT_EQ (*v.uiMode, 1);
  EXPECT_TRUE (*v.tooltips);
  EXPECT_FALSE (v.fontAlphaFromLinearOnly);
  *v.uiMode = 0;                    // Safe Mode written by a program without settings
  NARO_SetUISettingsSource (nullptr);
  EXPECT_EQ (*NARO_UISettings ().uiMode, 1) << "a new source starts from fresh defaults";
  EXPECT_EQ (program.uiMode, 2) << "the old program's value was never written";
}
