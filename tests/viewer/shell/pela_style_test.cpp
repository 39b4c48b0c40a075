// The viewer's style: unknown themes follow the system, the light theme is reported, touch
// sizes need a ready digitizer, and no theme shows resize grips.
#include <gtest/gtest.h>

#include "shell/pela_style.h"

// Builds the style from plain input values and checks the reported theme, its lightness, the
// resize grips and the touch decision. Themes outside the known range become 0, which takes its
// lightness from the system; 1, 2 and 3 keep their own whatever the system says.
TEST (PelaStyle, ThemesGripsAndTouch)
{
  struct style_case_s { const char* why; int iStyle; int appsLight; int wantStyle; bool wantLight; };
  const style_case_s cases [] = {
    { "unknown theme, dark system",  7, 0, 0, false },
    { "unknown theme, light system", 7, 1, 0, true },
    { "dynamic, light system",       0, 1, 0, true },
    { "dark theme ignores a light system", 1, 1, 1, false },
    { "light theme",                 2, 0, 2, true },
    { "classic",                     3, 1, 3, false },
    { "negative",                   -1, 0, 0, false },
  };
  for (const style_case_s& c : cases)
  {
    PELA_StyleIn_s in;
    in.iStyle = c.iStyle;
    in.appsUseLightTheme = c.appsLight;
    // A fresh style for each case, so transparent grips cannot be left over from the previous one.
    ImGuiStyle style;
    NARO_ImGuiColors_s program;
    const PELA_StyleOut_s out = PELA_BuildStyle (in, style, program);
    EXPECT_EQ (out.iStyle, c.wantStyle) << c.why;
    EXPECT_EQ (out.lightStyle, c.wantLight) << c.why;
    for (ImGuiCol g : { ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive })
      EXPECT_EQ (style.Colors [g].w, 0.0f) << c.why;
  }

  PELA_StyleIn_s touch;
  touch.bTouchInput = true;
  ImGuiStyle style;
  NARO_ImGuiColors_s program;
  EXPECT_FALSE (PELA_BuildStyle (touch, style, program).touchUI) << "no digitizer";
  touch.digitizer = 0x01;  // integrated but not ready
  ImGuiStyle style2;
  EXPECT_FALSE (PELA_BuildStyle (touch, style2, program).touchUI);
  // 0x81 is the integrated bit 0x01 from above plus 0x80 for ready; touch sizes need both this and
  // bTouchInput, as the last check shows.
  touch.digitizer = 0x81;
  ImGuiStyle style3;
  EXPECT_TRUE (PELA_BuildStyle (touch, style3, program).touchUI);
  touch.bTouchInput = false;
  ImGuiStyle style4;
  EXPECT_FALSE (PELA_BuildStyle (touch, style4, program).touchUI) << "touch input off";
}
