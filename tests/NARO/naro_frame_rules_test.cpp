// Decision rules of the main window's frame, pure: tab labels and stepping, title
// buttons, the service indicator, the ghost, closing and the framework-update delay.
#include <gtest/gtest.h>

#include <NARO/naro_frame_rules.h>

TEST (FrameRules, TabLabelsShrinkAtTheirThresholds)
{
  using W = std::array<float, NARO_TAB_COUNT>;
  // Indexed by tab in bar order: Library, Hardware, Monitor, Settings, About. What counts is how
  // much wider a label is than in English; passing english for both leaves the plain thresholds.
  const W english = { 70, 80, 75, 75, 60 };
  const W wider   = { 90, 100, 95, 95, 80 };  // each translation 20 px wider than English
  struct Case { const char* why; float width, scale; W full; std::array<bool, NARO_TAB_COUNT> shortLabel; };
  // Each threshold is multiplied by the scale: at 1.5 About needs 688 x 1.5 = 1032, more than
  // 1000. For wider labels the extra width of all tabs up to and including that one is added:
  // Hardware needs 528 + 20 + 20 = 568, which the last row meets exactly, while Monitor needs 593
  // + 60 = 653.
  const Case cases [] = {
    { "wide enough for all",             700,  1.0f, english, { false, false, false, false, false } },
    { "below 688: About only",           687,  1.0f, english, { false, false, false, false, true } },
    { "exactly 593 keeps Monitor",       593,  1.0f, english, { false, false, false, true,  true } },
    { "below 473: icons only",           472,  1.0f, english, { true,  true,  true,  true,  true } },
    { "thresholds scale with the UI",    1000, 1.5f, english, { false, false, false, false, true } },
    { "the running sum: 593 + 60 > 600", 600,  1.0f, wider,   { false, false, true,  true,  true } },
    { "473 + 20 and 528 + 40 still fit", 568,  1.0f, wider,   { false, false, true,  true,  true } },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Frame_ShortTabLabels (c.width, c.scale, c.full, english), c.shortLabel) << c.why;
}

TEST (FrameRules, TabSteppingFollowsTabNumbers)
{
  struct Case { const char* why; int current, step; NARO_Tab expected; };
  // A step moves through the enum values, which differ from the order on the bar: Hardware sits
  // second there, yet Library steps to Monitor. Both ends wrap, and NARO_Tab_Small is not a stop
  // on the way round.
  const Case cases [] = {
    { "R1 on Library: Monitor, not Hardware", NARO_Tab_Library,  1,  NARO_Tab_Monitor },
    { "L1 on Library wraps to About",         NARO_Tab_Library,  -1, NARO_Tab_About },
    { "R1 on About wraps to Library",         NARO_Tab_About,    1,  NARO_Tab_Library },
    { "R1 on Hardware: Settings",             NARO_Tab_Hardware, 1,  NARO_Tab_Settings },
    { "L1 on Monitor: Library",               NARO_Tab_Monitor,  -1, NARO_Tab_Library },
    { "from the service-mode content",        NARO_Tab_Small,    1,  NARO_Tab_Library },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Frame_StepTab (c.current, c.step), c.expected) << c.why;
}

TEST (FrameRules, TitleButtonsPerMode)
{
  struct Case { const char* why; bool service, fits; float width; std::vector<NARO_TitleButton> buttons; };
  // The width is not the count times a fixed size: maximise adds 154 - 116 = 38 and the horizon
  // button adds 202 - 154 = 48. Service mode has no horizon button even when the regular size
  // fits.
  const Case cases [] = {
    { "service mode", true, true, 116,
      { NARO_TitleButton_MiniMode, NARO_TitleButton_Minimize, NARO_TitleButton_Close } },
    { "regular, fits: with the horizon button", false, true, 202,
      { NARO_TitleButton_Horizon, NARO_TitleButton_MiniMode, NARO_TitleButton_Minimize, NARO_TitleButton_Maximize, NARO_TitleButton_Close } },
    { "regular, does not fit", false, false, 154,
      { NARO_TitleButton_MiniMode, NARO_TitleButton_Minimize, NARO_TitleButton_Maximize, NARO_TitleButton_Close } },
  };
  for (const Case& c : cases)
  {
    const NARO_TitleButtons_s b = NARO_Frame_TitleButtons (c.service, c.fits);
    EXPECT_FLOAT_EQ (b.width, c.width) << c.why;
    // Only the first count entries are compared, so a wrong number of buttons fails as well as a
    // wrong order.
    EXPECT_EQ (std::vector<NARO_TitleButton> (b.buttons, b.buttons + b.count), c.buttons) << c.why;
  }
}

TEST (FrameRules, ServiceIndicatorColourAndShape)
{
  const ImVec4 green (0.4f, 0.8f, 0.1f, 1.0f), yellow (1.0f, 0.66f, 0.0f, 1.0f), grey (0.5f, 0.5f, 0.5f, 1.0f);
  // The expected ring radius 4.5 equals r - w / 2, which puts the outer edge of the 3 px line at
  // 6, level with the full disc. The dot inside a ring is 0.4 x 6 = 2.4.
  const float font = 20.0f, scale = 2.0f;  // r = 6, w = 3
  struct Case
  {
    const char* why;
    bool pending, running, waiting, hovered;
    ImVec4 colour;
    NARO_IndicatorShape shape;
    float ring, disc;
  };
  // Pending comes before hovering: the second row is hovered too, yet only its alpha is halved and
  // its RGB stays. Hovering alone darkens grey from 0.5 to 0.4 and leaves alpha at 1.
  const Case cases [] = {
    { "stopped: a grey ring",              false, false, false, false, grey, NARO_Indicator_Ring, 4.5f, 0.0f },
    { "starting (pending): alpha halved",  true,  true,  false, true,  ImVec4 (1.0f, 0.66f, 0.0f, 0.5f), NARO_Indicator_Disc, 0.0f, 6.0f },
    { "running: a yellow disc",            false, true,  false, false, yellow, NARO_Indicator_Disc, 0.0f, 6.0f },
    { "waiting: a green ring and a dot",   false, true,  true,  false, green, NARO_Indicator_RingAndDisc, 4.5f, 2.4f },
    { "hovered: RGB x 0.8",                false, false, false, true,  ImVec4 (0.4f, 0.4f, 0.4f, 1.0f), NARO_Indicator_Ring, 4.5f, 0.0f },
  };
  for (const Case& c : cases)
  {
    const NARO_IndicatorLook_s look = NARO_Frame_IndicatorLook (c.pending, c.running, c.waiting, c.hovered, font, scale, green, yellow, grey);
    EXPECT_NEAR (look.colour.x, c.colour.x, 1e-5) << c.why;
    EXPECT_NEAR (look.colour.y, c.colour.y, 1e-5) << c.why;
    EXPECT_NEAR (look.colour.z, c.colour.z, 1e-5) << c.why;
    EXPECT_NEAR (look.colour.w, c.colour.w, 1e-5) << c.why;
    EXPECT_EQ (look.shape, c.shape) << c.why;
    EXPECT_NEAR (look.lineWidth, 3.0f, 1e-5) << c.why;
    // A ring of 0 in the table means that the shape has no ring, so its radius is left unchecked.
    // The disc radius must really be 0 when there is no disc.
    if (c.ring > 0.0f)
    {
      EXPECT_NEAR (look.ringRadius, c.ring, 1e-5) << c.why;
    }
    EXPECT_NEAR (look.discRadius, c.disc, 1e-5) << c.why;
  }

  // The codes 3 and 2 decide the text by themselves; the waiting flag matters only for a service
  // that is running.
  EXPECT_STREQ (NARO_Frame_IndicatorStateText (3, true, false), "Starting...");
  EXPECT_STREQ (NARO_Frame_IndicatorStateText (2, true, true), "Stopping...") << "a pending state wins over waiting";
  EXPECT_STREQ (NARO_Frame_IndicatorStateText (1, true, true), "Waiting for game...");
  EXPECT_STREQ (NARO_Frame_IndicatorStateText (0, false, false), "Stopped");
  EXPECT_STREQ (NARO_Frame_IndicatorActionText (true, true), "");
  EXPECT_STREQ (NARO_Frame_IndicatorActionText (false, true), "Click to stop the service");
}

TEST (FrameRules, GhostNeedsRoomForThreeIcons)
{
  // The limit is inclusive: 3 x 20 = 60 still fits.
  EXPECT_TRUE  (NARO_Frame_GhostFits (60.0f, 20.0f));
  EXPECT_FALSE (NARO_Frame_GhostFits (59.9f, 20.0f));
  // Setting 1 shows the ghost whatever the second argument says, 0 hides it likewise, and 2
  // follows that argument.
  EXPECT_TRUE  (NARO_Frame_GhostVisible (1, false));
  EXPECT_TRUE  (NARO_Frame_GhostVisible (2, true));
  EXPECT_FALSE (NARO_Frame_GhostVisible (2, false));
  EXPECT_FALSE (NARO_Frame_GhostVisible (0, true));
}

TEST (FrameRules, Closing)
{
  struct Case { const char* why; bool toTray, allowed, hidden; NARO_CloseAction action; };
  // Hiding needs both toTray and allowed. Once allowed is false the result is an exit even for a
  // hidden window, so a window in the tray cannot hold up the end of the application.
  const Case cases [] = {
    { "close to tray: the first close hides",          true,  true,  false, NARO_Close_Hide },
    { "close to tray, already hidden: nothing more",   true,  true,  true,  NARO_Close_Nothing },
    { "another window asked to end the application",   true,  false, false, NARO_Close_Exit },
    { "... also while hidden",                         true,  false, true,  NARO_Close_Exit },
    { "no close to tray",                              false, true,  false, NARO_Close_Exit },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Frame_CloseAction (c.toTray, c.allowed, c.hidden), c.action) << c.why;

  EXPECT_TRUE  (NARO_Frame_StopsServiceOnExit (true, false));
  EXPECT_FALSE (NARO_Frame_StopsServiceOnExit (true, true)) << "\"Allow Background Service\" keeps it";
  EXPECT_FALSE (NARO_Frame_StopsServiceOnExit (false, false));
}

TEST (FrameRules, UpdateSignalAgeSurvivesTheClockWrap)
{
  struct Case { const char* why; uint32_t signal, now; bool settled; };
  // The age is an unsigned 32-bit difference, which stays right when the clock wraps: 0x000000F0 -
  // 0xFFFFFF00 gives 0x1F0 = 496, and 0x00000300 gives 0x400 = 1024. Comparing the two times
  // directly would put now before the signal.
  const Case cases [] = {
    { "exactly 1000 ms is not more",  5000,        6000,       false },
    { "1001 ms",                      5000,        6001,       true },
    { "across the wrap, 496 ms",      0xFFFFFF00u, 0x000000F0, false },
    { "across the wrap, 1024 ms",     0xFFFFFF00u, 0x00000300, true },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Frame_UpdateSignalSettled (c.signal, c.now), c.settled) << c.why;
}
