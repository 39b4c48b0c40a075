// The title-bar ghost's motion and colours, and the hotkey texts the about tab shows.
#include <gtest/gtest.h>

#include <tabs/about/naro_about_ghost.h>

#include <cmath>

TEST (AboutGhost, StartsInTheMiddleMovingLeftAndBouncesAtTheEnds)
{
  // A new ghost starts at p = 50 with d = -1. One pixel of a 100 wide track would be 1 %, so the
  // cap applies and p becomes 49.67.
  naro_ghost_s ghost;
  NARO_Ghost_Move (ghost, 100.0f, 1.0f);     // narrow track: the 0.33 % cap
  EXPECT_FLOAT_EQ (ghost.p, 50.0f - 0.33f);
  EXPECT_EQ (ghost.d, -1.0f);

  // d is still -1 from the call above. At 1 the ghost turns before it steps, so p goes up to 1.33
  // rather than down to 0.67.
  ghost.p = 1.0f;
  NARO_Ghost_Move (ghost, 100.0f, 1.0f);
  EXPECT_EQ (ghost.d, 1.0f);
  EXPECT_FLOAT_EQ (ghost.p, 1.33f);

  // The same at the other end: d is 1 here, flips to -1 and the step leads to 98.67.
  ghost.p = 99.0f;
  NARO_Ghost_Move (ghost, 100.0f, 1.0f);
  EXPECT_EQ (ghost.d, -1.0f);
  EXPECT_FLOAT_EQ (ghost.p, 98.67f);

  // Between the ends the direction stays.
  ghost.p = 50.0f;
  ghost.d = 1.0f;
  NARO_Ghost_Move (ghost, 100.0f, 1.0f);
  EXPECT_EQ (ghost.d, 1.0f);
}

TEST (AboutGhost, StepIsOneScaledPixelOnWideTracks)
{
  struct case_s { float w, scale, step; };
  // The step is 100 * scale / width, at most 0.33: 150 / 1000 gives 0.15, while 100 / 303 is just
  // above 0.33 and is capped. Zero and negative widths take the cap too.
  const case_s cases [] = {
    { 1000.0f, 1.0f, 0.1f },    // 100 / 1000 %: one pixel
    { 1000.0f, 1.5f, 0.15f },
    { 303.0f,  1.0f, 0.33f },   // about where the cap takes over
    { 0.0f,    1.0f, 0.33f },
    { -20.0f,  2.0f, 0.33f },
  };
  for (const case_s& c : cases)
  {
    // A new ghost for each case moves left from 50, so 50 - p is the step itself.
    naro_ghost_s ghost;
    NARO_Ghost_Move (ghost, c.w, c.scale);
    EXPECT_NEAR (50.0f - ghost.p, c.step, 1e-4f) << c.w << " x" << c.scale;
  }
}

TEST (AboutGhost, ColourPhasesAndLightTheme)
{
  naro_ghost_s ghost;
  // At t = 0 red is (sin 0 + 1) / 2 = 0.5, and the offset is 3, the middle of its range from 1 to
  // 5.
  const naro_ghost_look_s start = NARO_Ghost_Look (ghost, false, 1.0f);
  EXPECT_FLOAT_EQ (start.r, 0.5f);
  EXPECT_NEAR (start.g, (std::sin (2.0f) + 1.0f) / 2.0f, 1e-6f);
  EXPECT_NEAR (start.b, (std::sin (4.0f) + 1.0f) / 2.0f, 1e-6f);
  EXPECT_FLOAT_EQ (start.v, 3.0f);

  const naro_ghost_look_s light = NARO_Ghost_Look (ghost, true, 1.0f);
  EXPECT_FLOAT_EQ (light.r, start.r * 0.8f);
  EXPECT_FLOAT_EQ (light.g, start.g * 0.8f);
  EXPECT_FLOAT_EQ (light.b, start.b * 0.8f);

  // a = t * 2.4; the offset swings between 1 and 5 scaled pixels.
  float low = 100.0f, high = -100.0f;
  // t runs from 0 to about 10, so a reaches about 24, more than three full periods; both extremes
  // are met closely enough for the 0.01 tolerance. Scale 2 doubles the range to 2 to 10.
  for (int i = 0; i < 1000; ++i, ghost.t += 0.01f)
  {
    const float v = NARO_Ghost_Look (ghost, false, 2.0f).v;
    low  = std::min (low, v);
    high = std::max (high, v);
  }
  EXPECT_NEAR (low,  2.0f,  0.01f);
  EXPECT_NEAR (high, 10.0f, 0.01f);
  ghost.t = 1.0f;
  EXPECT_NEAR (NARO_Ghost_Look (ghost, false, 1.0f).r, (std::sin (2.4f) + 1.0f) / 2.0f, 1e-6f);
}

TEST (AboutHotkeys, WindowsBecomesTheLogoIcon)
{
  struct case_s { const char* text; const char* shown; };
  // The word is replaced wherever it stands in the combination, and the spaces around each plus
  // are dropped even when there is no Windows key. Empty text stays empty.
  const case_s cases [] = {
    { "Windows + Shift + H",       "\xef\x85\xba+Shift+H" },
    { "Windows+Shift+H",           "\xef\x85\xba+Shift+H" },
    { "Ctrl + Windows + Shift + H", "Ctrl+\xef\x85\xba+Shift+H" },
    { "Ctrl + Shift + F1",         "Ctrl+Shift+F1" },
    { "",                          "" },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_About_HotkeyDisplayText (c.text), c.shown) << c.text;
}
