// The viewer's look: the shared themes and metrics from the viewer's settings, with no
// resize grips in any theme.  GUI thread only.
#pragma once

#include <imgui.h>

#include <utility/naro_imgui/naro_imgui_style.h>

struct PELA_StyleIn_s
{
  int  iStyle            = 0;
  bool bBorders          = false;
  bool bTouchInput       = false;
  int  appsUseLightTheme = 0;  // read only for the Dynamic theme
  int  digitizer         = 0;
};
struct PELA_StyleOut_s
{
  int  iStyle     = 0;  // an unknown theme becomes 0 (Dynamic)
  bool lightStyle = false;
  bool touchUI    = false;
};
// Builds the viewer's style into a freshly constructed style (pure).
PELA_StyleOut_s PELA_BuildStyle (const PELA_StyleIn_s& in, ImGuiStyle& style, NARO_ImGuiColors_s& program);

// Builds the style from PELA_RegistrySettings (iStyle reset when unknown, _lightStyle and
// _touchUI set), sets the process's light or dark chrome and installs it for the current
// UI scale.
void PELA_ImGui_SetStyle (void);
