// The main loop's decisions.
#include <gtest/gtest.h>

#include <shell/pela_loop_rules.h>
#include <utility/naro_imgui/naro_imgui_frame_activity.h>

// Targets are absolute frame numbers and 0 means no frame is due. Activity sets frame + 3, so 10
// gives 13 even when 5 extra frames are asked for; without activity the request gives 10 + 5 = 15.
// With neither, the old target stands only while it lies ahead: 12 survives at frame 10 but
// becomes 0 at frame 12 or later.
TEST (ViewerLoopRules, FrameTarget)
{
  struct Case { int frame; bool activity; int extra; int target; int expected; };
  const Case cases [] = {
    { 10, true,  0, 0,  13 },   // activity: three more frames
    { 10, true,  5, 12, 13 },   // activity wins over a request
    { 10, false, 5, 0,  15 },   // extra-frame request
    { 10, false, 0, 12, 12 },   // not reached yet
    { 12, false, 0, 12, 0 },    // reached: none due
    { 20, false, 0, 12, 0 },
  };
  for (const Case& c : cases)
    EXPECT_EQ (PELA_NextTargetFrame (c.frame, c.activity, c.extra, c.target), c.expected) << c.frame << " " << c.target;
}

// Accepted 0x109 and 0x20E sit directly below rejected 0x10A and 0x20F, so a bound that is off by
// one fails here.
TEST (ViewerLoopRules, MessagesThatWantFrames)
{
  for (UINT m : { UINT (WM_KEYDOWN), UINT (0x109), UINT (WM_MOUSEMOVE), UINT (0x20E), UINT (0x2449), UINT (WM_SETFOCUS),
                  UINT (WM_KILLFOCUS), UINT (WM_SETCURSOR), UINT (WM_TIMER) })
    EXPECT_TRUE (NARO_ImGui_MessageWantsFrames (m)) << m;
  for (UINT m : { UINT (0), UINT (WM_PAINT), UINT (0x10A), UINT (0x20F), UINT (0x2450), UINT (WM_NULL) })
    EXPECT_FALSE (NARO_ImGui_MessageWantsFrames (m)) << m;
}

TEST (ViewerLoopRules, EachActivityTermKeepsFramesComing)
{
  struct Case { const char* why; PELA_ActivityTerms_s terms; bool expected; };
  // Starts from the struct's own defaults and changes only what the row names. The rows rely on
  // untouched terms being inactive: viewerActivity alone must yield false because viewerTab stays
  // unset.
  auto with = [] (auto set) { PELA_ActivityTerms_s t; set (t); return t; };
  const Case cases [] = {
    { "nothing moves",               { },                                                            false },
    { "a held named key",            with ([] (auto& t) { t.namedKeyDown = true; }),                 true  },
    { "auto-scroll runs",            with ([] (auto& t) { t.autoScroll = true; }),                   true  },
    { "the keyboard hint was active", with ([] (auto& t) { t.hintActive = true; }),                  true  },
    { "a toast is shown (it fades)", with ([] (auto& t) { t.toastShown = true; }),                   true  },
    { "dimming halfway",             with ([] (auto& t) { t.dimBgRatio = 0.5f; }),                   true  },
    { "dimming done",                with ([] (auto& t) { t.dimBgRatio = 1.0f; }),                   false },
    { "the viewer tab's activity",   with ([] (auto& t) { t.viewerTab = true; t.viewerActivity = true; }), true },
    { "... not while another tab is current", with ([] (auto& t) { t.viewerActivity = true; }),      false },
    { "a timer message",             with ([] (auto& t) { t.lastMessage = WM_TIMER; }),              true  },
    { "a paint message",             with ([] (auto& t) { t.lastMessage = WM_PAINT; }),              false },
  };
  for (const Case& c : cases)
    EXPECT_EQ (PELA_FrameActivity (c.terms), c.expected) << c.why;
}

TEST (ViewerLoopRules, PresentDecision)
{
  // Neighbouring calls mostly differ in one argument, which pins the effect on that argument.
  // Changed vertices (fourth) or a forced present (fifth) turns this refusal into a present.
  EXPECT_FALSE (PELA_ShouldPresent (true, 0, true, false, false));   // same vertices
  EXPECT_TRUE  (PELA_ShouldPresent (true, 0, true, true, false));
  EXPECT_TRUE  (PELA_ShouldPresent (true, 0, true, false, true));    // forced on the viewer tab
  EXPECT_FALSE (PELA_ShouldPresent (true, 0, false, false, true));   // ... only there
  EXPECT_FALSE (PELA_ShouldPresent (false, 0, true, true, true));    // minimised or hidden
  // A nonzero second argument blocks even changed vertices, but only with the viewer tab current:
  // the next call clears the third argument alone and presents.
  EXPECT_FALSE (PELA_ShouldPresent (true, 1, true, true, false));    // device recovery
  EXPECT_TRUE  (PELA_ShouldPresent (true, 1, false, true, false));
}

TEST (ViewerLoopRules, WaitsAndPeriods)
{
  // The requested timeout counts only when the first argument is true, and UINT32_MAX comes out as
  // INFINITE. When it is false the 5 is ignored, so the wait is INFINITE, or 16 with the fallback
  // on.
  EXPECT_EQ (PELA_IdleTimeout (true, UINT32_MAX, false, 16), INFINITE);
  EXPECT_EQ (PELA_IdleTimeout (true, 40, false, 16), 40u);
  EXPECT_EQ (PELA_IdleTimeout (true, 40, true, 16), 16u);   // the fallback bounds every wait
  EXPECT_EQ (PELA_IdleTimeout (false, 5, false, 16), INFINITE);
  EXPECT_EQ (PELA_IdleTimeout (false, 5, true, 16), 16u);

  // MsgWaitForMultipleObjects takes at most MAXIMUM_WAIT_OBJECTS - 1 handles, which is 63, so a
  // 64th must be dropped or the wait fails.
  EXPECT_EQ (PELA_WaitHandleCount (0), 0u);
  EXPECT_EQ (PELA_WaitHandleCount (63), 63u);
  EXPECT_EQ (PELA_WaitHandleCount (64), 63u);

  // Passed by reference and carried from call to call, so the order matters. 1000 / 60 is cut to
  // 16 and 1000 / 100 gives 10; 240 Hz returns 4 but puts the remembered value back to 16, which
  // the 0 Hz call then returns.
  uint32_t remembered = 16;
  EXPECT_EQ (PELA_RefreshPeriod (60, remembered), 16u);
  EXPECT_EQ (remembered, 16u);
  EXPECT_EQ (PELA_RefreshPeriod (100, remembered), 10u);
  EXPECT_EQ (remembered, 10u);
  EXPECT_EQ (PELA_RefreshPeriod (240, remembered), 4u);     // too short to poll with
  EXPECT_EQ (remembered, 16u);
  EXPECT_EQ (PELA_RefreshPeriod (0, remembered), 16u);      // unknown: the remembered one
}

TEST (ViewerLoopRules, EfficiencyMode)
{
  // In each of the three groups the refusals flip a single argument of the accepted call, so a
  // failure points at one condition.
  EXPECT_TRUE  (PELA_ShouldArmEfficiencyTimer (true, false, true, false, false));
  EXPECT_FALSE (PELA_ShouldArmEfficiencyTimer (true, false, true, false, true));   // focused
  EXPECT_FALSE (PELA_ShouldArmEfficiencyTimer (false, false, true, false, false));
  EXPECT_FALSE (PELA_ShouldArmEfficiencyTimer (true, true, true, false, false));   // engaged
  EXPECT_TRUE  (PELA_ShouldEngageEfficiency (true, false, false, false));
  EXPECT_FALSE (PELA_ShouldEngageEfficiency (true, false, false, true));           // loading
  EXPECT_FALSE (PELA_ShouldEngageEfficiency (true, false, true, false));
  EXPECT_TRUE  (PELA_ShouldLeaveEfficiency (true, true, false, true));
  EXPECT_FALSE (PELA_ShouldLeaveEfficiency (true, true, true, true));              // no frame due
  EXPECT_FALSE (PELA_ShouldLeaveEfficiency (true, true, false, false));
}

TEST (ViewerLoopRules, WindowSizeKeptAtExit)
{
  // maxed turns the size limit on; kw and kh are checked even where keep is false. The limit works
  // out at 1500 x 1416, so the default is 1000 x 944, and 1501 x 900 fails on width alone. At
  // scale 2, 2001 x 1501 is kept as 1000 x 750: the limit allows for the scale.
  struct Case { int w, h; float scale; bool maxed; bool keep; int kw, kh; };
  const Case cases [] = {
    { 2000, 1500, 1.0f, true,  false, 2000, 1500 },
    { 1400, 1000, 1.0f, true,  true,  1400, 1000 },
    { 1500, 1416, 1.0f, true,  true,  1500, 1416 },   // exactly 1.5 x the default
    { 1501, 900,  1.0f, true,  false, 1501, 900 },
    { 2000, 1500, 1.0f, false, true,  2000, 1500 },   // a plain window keeps any size
    { 2001, 1501, 2.0f, true,  true,  1000, 750 },    // divided by the scale, rounded down
  };
  for (const Case& c : cases)
  {
    const PELA_KeptSize_s k = PELA_KeptWindowSize (c.w, c.h, c.scale, c.maxed);
    EXPECT_EQ (k.keep, c.keep) << c.w << "x" << c.h;
    EXPECT_EQ (k.width, c.kw);
    EXPECT_EQ (k.height, c.kh);
  }
}
