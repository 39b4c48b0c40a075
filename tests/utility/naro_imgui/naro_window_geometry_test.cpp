// The main window's geometry rules, pure: sizes, fitting, modes, placement, the style and
// presentation cycles and the remembered geometry.
#include <gtest/gtest.h>

#include <cmath>

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_window_geometry.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  ::testing::AssertionResult Same (ImVec2 a, ImVec2 b)
  {
    // The tolerance absorbs floating-point error, while a difference of one whole pixel, on which
    // the rounding and mode rules turn, still fails.
    if (std::abs (a.x - b.x) < 0.01f && std::abs (a.y - b.y) < 0.01f)
      return ::testing::AssertionSuccess ();
    return ::testing::AssertionFailure () << "(" << a.x << ", " << a.y << ") vs (" << b.x << ", " << b.y << ")";
  }

  // Takes a position and a size, whereas the structure stores two corners: Rect (1920, 0, 2560,
  // 1440) ends at (4480, 1440).
  NARO_Rect_s Rect (float x, float y, float w, float h) { NARO_Rect_s r; r.min = ImVec2 (x, y); r.max = ImVec2 (x + w, y + h); return r; }

  // The base sizes with the status bar and tooltips on.
  constexpr ImVec2 kRegular = ImVec2 (1000.0f, 975.0f);
  // Both constants equal the first row of the base size test below. The pure functions get them as
  // arguments, so their tests do not depend on the current settings.
  constexpr ImVec2 kHorizon = ImVec2 (1000.0f, 405.0f);
}

TEST (WindowGeometry, BaseSizesFollowTheStatusBarAndTooltips)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // The settings are shared with other tests, so they are saved here and restored at the end,
  // followed by one more update that recomputes the two global sizes from them.
  const bool bar = s.bUIStatusBar, tips = s.bUITooltips;
  struct Case { const char* why; bool bar, tips; ImVec2 regular, horizon; };
  // Only the heights change. Turning the tooltips off adds 18 (975 to 993, 405 to 423); turning
  // the status bar off takes away 23 (975 to 952, 405 to 382).
  const Case cases [] = {
    { "status bar and tooltips",        true,  true,  ImVec2 (1000, 975), ImVec2 (1000, 405) },
    { "status bar shows the hover text", true,  false, ImVec2 (1000, 993), ImVec2 (1000, 423) },
    { "no status bar",                  false, true,  ImVec2 (1000, 952), ImVec2 (1000, 382) },
  };
  for (const Case& c : cases)
  {
    s.bUIStatusBar = c.bar;
    s.bUITooltips  = c.tips;
    NARO_ImGui_UpdateWindowSizes (nullptr);
    EXPECT_TRUE (Same (NARO_ImGui_SizeAppMode, c.regular)) << c.why;
    EXPECT_TRUE (Same (NARO_ImGui_SizeHorizonMode, c.horizon)) << c.why;
  }
  s.bUIStatusBar = bar;
  s.bUITooltips  = tips;
  NARO_ImGui_UpdateWindowSizes (nullptr);
}

TEST (WindowGeometry, ScaledSizesFallBackOnSmallWorkAreas)
{
  struct Case { const char* why; float scale; ImVec2 work; ImVec2 service, horizon, regular; bool fits; };
  // Scaling rounds down: 415 x 1.5 = 622.5 gives 622, and 975 x 1.5 = 1462.5 gives 1462. If the
  // scaled regular size does not fit, 800 x 675 is scaled in its place: at 1.25 that is 1000 x
  // 843, since 843.75 loses its fraction. The fallback is not fitted again, so it may still be
  // higher than the work area. A work area of zero counts as unknown and triggers no fallback.
  const Case cases [] = {
    { "scale 1 on a large work area", 1.0f,  ImVec2 (1920, 1040), ImVec2 (415, 305), ImVec2 (1000, 405), ImVec2 (1000, 975), true },
    { "1280 x 720 is too low for the regular size", 1.0f, ImVec2 (1280, 720), ImVec2 (415, 305), ImVec2 (1000, 405), ImVec2 (800, 675), false },
    { "scaled sizes are rounded down", 1.5f, ImVec2 (3840, 2100), ImVec2 (622, 457), ImVec2 (1500, 607), ImVec2 (1500, 1462), true },
    { "the fallback is scaled too", 1.25f, ImVec2 (1280, 720), ImVec2 (518, 381), ImVec2 (1250, 506), ImVec2 (1000, 843), false },
    { "an unknown work area keeps the regular size", 1.0f, ImVec2 (0, 0), ImVec2 (415, 305), ImVec2 (1000, 405), ImVec2 (1000, 975), true },
  };
  for (const Case& c : cases)
  {
    const NARO_WindowSizes_s sizes = NARO_Geometry_ScaledSizes (kRegular, kHorizon, c.scale, c.work);
    EXPECT_TRUE (Same (sizes.service, c.service)) << c.why;
    EXPECT_TRUE (Same (sizes.horizon, c.horizon)) << c.why;
    EXPECT_TRUE (Same (sizes.regular, c.regular)) << c.why;
    // The horizon button is offered only when the scaled regular size itself fits.
    const ImVec2 unscaledRegular (std::floor (kRegular.x * c.scale), std::floor (kRegular.y * c.scale));
    // sizes.regular would give the wrong answer here, as it may already be the fallback: 800 x 675
    // fits into 1280 x 720, although the real regular size does not.
    EXPECT_EQ (NARO_Geometry_RegularFits (unscaledRegular, c.work), c.fits) << c.why;
  }
}

TEST (WindowGeometry, ModeDetectionBySize)
{
  const NARO_WindowSizes_s sizes = NARO_Geometry_ScaledSizes (kRegular, kHorizon, 1.0f, ImVec2 (1920, 1040));
  struct Case { const char* why; ImVec2 size; bool horizonBefore; bool service, horizon; };
  // The service limit is 1.2 x 415 = 498 by 1.2 x 305 = 366, both included, so one pixel more in
  // either direction leaves service mode. Outside it, horizon is on as soon as one side is smaller
  // than the regular size, whatever it was before. Within service mode the earlier horizon flag is
  // carried through, so it is not lost while the window is small.
  const Case cases [] = {
    { "exactly the regular size",             ImVec2 (1000, 975), true,  false, false },
    { "larger than regular",                  ImVec2 (1600, 1000), false, false, false },
    { "one pixel narrower than regular",      ImVec2 (999, 975),  false, false, true },
    { "just wider than 1.2 x service",        ImVec2 (499, 305),  false, false, true },
    { "just higher than 1.2 x service",       ImVec2 (415, 367),  false, false, true },
    { "1.2 x service in both directions",     ImVec2 (498, 366),  true,  true,  true },
    { "the service size keeps horizon off",   ImVec2 (415, 305),  false, true,  false },
  };
  for (const Case& c : cases)
  {
    const NARO_DesiredModes_s m = NARO_Geometry_DetectMode (c.size, sizes, { false, c.horizonBefore });
    EXPECT_EQ (m.service, c.service) << c.why;
    EXPECT_EQ (m.horizon, c.horizon) << c.why;
  }
}

TEST (WindowGeometry, FittingKeepsTheAspectRatio)
{
  struct Case { const char* why; ImVec2 size, work, expected; };
  // Each step scales both sides by one factor. For 2000 x 4000 the width gives 1000 x 2000, which
  // is still too high, so the height halves it again to 500 x 1000. An empty work area leaves the
  // size alone, as scaling to it would give nothing.
  const Case cases [] = {
    { "too wide: the width first",           ImVec2 (2000, 1000), ImVec2 (1000, 1000), ImVec2 (1000, 500) },
    { "too high: then the height",           ImVec2 (1000, 2000), ImVec2 (1000, 1000), ImVec2 (500, 1000) },
    { "both: width, then the height again",  ImVec2 (2000, 4000), ImVec2 (1000, 1000), ImVec2 (500, 1000) },
    { "a size that fits is kept",            ImVec2 (800, 600),   ImVec2 (1000, 1000), ImVec2 (800, 600) },
    { "no work area yet",                    ImVec2 (5000, 5000), ImVec2 (0, 0),       ImVec2 (5000, 5000) },
  };
  for (const Case& c : cases)
    EXPECT_TRUE (Same (NARO_Geometry_Fit (c.size, c.work), c.expected)) << c.why;
}

TEST (WindowGeometry, InitialSizeAndRescaling)
{
  const NARO_WindowSizes_s sizes = NARO_Geometry_ScaledSizes (kRegular, kHorizon, 1.0f, ImVec2 (1920, 1040));
  struct Case { const char* why; bool service, horizon; int w, h; ImVec2 expected; };
  // The order of precedence is service mode, then a stored size, then the size of the current
  // mode. Both stored sides must be at least 1: 1200 x 0 is ignored as a whole, not repaired.
  const Case cases [] = {
    { "service mode wins over a stored size", true,  false, 1200, 800, ImVec2 (415, 305) },
    { "nothing stored, horizon mode",         false, true,  0,    0,   ImVec2 (1000, 405) },
    { "nothing stored",                       false, false, 0,    0,   ImVec2 (1000, 975) },
    { "a height below 1 counts as none",      false, false, 1200, 0,   ImVec2 (1000, 975) },
    { "a stored size as it is (unscaled)",    false, false, 1200, 800, ImVec2 (1200, 800) },
  };
  for (const Case& c : cases)
    EXPECT_TRUE (Same (NARO_Geometry_InitialRequest (c.service, c.horizon, c.w, c.h, sizes), c.expected)) << c.why;

  // Going back from 150 % cannot simply round down as the scaled sizes do: 1462 / 1.5 = 974.67 has
  // to become 975, or the window would fall below the regular height.
  EXPECT_TRUE (Same (NARO_Geometry_Rescale (ImVec2 (1500, 1200), 1.5f, 1.0f), ImVec2 (1000, 800))) << "size / previous x new";
  EXPECT_TRUE (Same (NARO_Geometry_Rescale (ImVec2 (1200, 800), 1.0f, 1.5f), ImVec2 (1800, 1200)));
  // The regular size at 150 % is rounded down (1462); back at 100 % it must be the
  // regular size again, not a pixel short of it (which would be horizon mode).
  EXPECT_TRUE (Same (NARO_Geometry_Rescale (ImVec2 (1500, 1462), 1.5f, 1.0f), ImVec2 (1000, 975)));
}

TEST (WindowGeometry, PlacementInTheWorkArea)
{
  const NARO_Rect_s work = Rect (0, 0, 1920, 1040);
  struct Case { const char* why; ImVec2 pos, size, expected; };
  // The far edge gives the largest allowed position: 1920 - 800 = 1120 and 1040 - 600 = 440. For a
  // window larger than the area that limit is negative (1920 - 2000 = -80) and wins over the near
  // edge, so the window's right and bottom edges stay in view.
  const Case cases [] = {
    { "inside stays",                    ImVec2 (100, 50),   ImVec2 (800, 600),   ImVec2 (100, 50) },
    { "left of and above: moved in",     ImVec2 (-50, -20),  ImVec2 (800, 600),   ImVec2 (0, 0) },
    { "right of and below: moved back",  ImVec2 (1500, 900), ImVec2 (800, 600),   ImVec2 (1120, 440) },
    { "larger than the area: its end",   ImVec2 (10, 10),    ImVec2 (2000, 1200), ImVec2 (-80, -160) },
  };
  for (const Case& c : cases)
    EXPECT_TRUE (Same (NARO_Geometry_Clamp (c.pos, c.size, work), c.expected)) << c.why;

  // The centre is x = 1920 + 2560 / 2 = 3200, less half the width, 500, which gives 2700.
  // Vertically 720 - 487.5 = 232.5 is rounded down to 232.
  EXPECT_TRUE (Same (NARO_Geometry_CentreIn (Rect (1920, 0, 2560, 1440), ImVec2 (1000, 975)), ImVec2 (2700, 232)))
    << "the centre of a second monitor";
  // Rounding goes down for negative values too: -487.5 becomes -488, not -487.
  EXPECT_TRUE (Same (NARO_Geometry_CentreIn (NARO_Rect_s (), ImVec2 (1000, 975)), ImVec2 (-500, -488)))
    << "no monitor under the cursor: an empty rectangle, the clamp brings it back";
}

TEST (WindowGeometry, StyleAndPresentationCycles)
{
  int style = 0;
  std::vector<int> seen;
  // Each result is fed back in as the next input; six steps are enough to pass the wrap from 4 to
  // 0 and start again.
  for (int i = 0; i < 6; ++i)
    seen.push_back (style = NARO_Geometry_NextStyle (style));
  EXPECT_EQ (seen, (std::vector<int> { 1, 2, 3, 4, 0, 1 }));

  struct Case { const char* why; int hdr, sdr; bool active; int hdrAfter, sdrAfter; };
  // Only one of the two modes moves at a time. With HDR active the HDR mode alternates between 1
  // and 2 and the SDR mode is kept; otherwise the SDR mode runs through 0, 1, 2 and the HDR mode
  // is kept, even if it is set.
  const Case cases [] = {
    { "HDR active: 1 -> 2",              1, 2, true,  2, 2 },
    { "HDR active: 2 -> 1",              2, 0, true,  1, 0 },
    { "HDR mode set but not active",     1, 0, false, 1, 1 },
    { "HDR off on an HDR display",       0, 1, true,  0, 2 },
    { "SDR wraps 2 -> 0",                0, 2, false, 0, 0 },
  };
  for (const Case& c : cases)
  {
    const NARO_PresentationModes_s m = NARO_Geometry_NextPresentation ({ c.hdr, c.sdr }, c.active);
    EXPECT_EQ (m.hdrMode, c.hdrAfter) << c.why;
    EXPECT_EQ (m.sdrMode, c.sdrAfter) << c.why;
  }
}

TEST (WindowGeometry, RememberedGeometry)
{
  struct Case { const char* why; bool exists; int frame; bool maximised, minimised; bool remembered; };
  // The first two rows enclose the limit, frame 3 being the first that counts. The others use
  // frame 9, well past it, and fail one further condition each, so every condition is shown to
  // block on its own.
  const Case cases [] = {
    { "frame 2 is too early",   true,  2, false, false, false },
    { "after frame 2",          true,  3, false, false, true },
    { "maximised",              true,  9, true,  false, false },
    { "minimised",              true,  9, false, true,  false },
    { "no window",              false, 9, false, false, false },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Geometry_RemembersGeometry (c.exists, c.frame, c.maximised, c.minimised), c.remembered) << c.why;

  // 1501 / 1.5 = 1000.67 gives 1000, and 1463 / 1.5 = 975.33 gives 975.
  EXPECT_TRUE (Same (NARO_Geometry_NormalSize (ImVec2 (1501, 1463), 1.5f), ImVec2 (1000, 975)))
    << "a size on a 150 % monitor is stored at scale 1, rounded down";
}
