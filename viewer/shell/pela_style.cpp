// The viewer's look (see pela_style.h).
#include "pela_style.h"

#include "pela_settings.h"
#include <utility/ov_utility/naro_shell_dialogs.h>

// Turns the viewer's settings into an ImGui style and installs it. PELA_ImGui_SetStyle collects
// the inputs, lets PELA_BuildStyle compute the style without touching the settings, then writes
// the corrected theme and the light and touch results back to PELA_RegistrySettings. Without an
// ImGui context the settings and the app mode are still updated and just the install is skipped.
PELA_StyleOut_s PELA_BuildStyle (const PELA_StyleIn_s& in, ImGuiStyle& style, NARO_ImGuiColors_s& program)
{
  PELA_StyleOut_s out;
  out.iStyle = (in.iStyle < 0 || in.iStyle >= NARO_Theme_Count) ? NARO_Theme_Dynamic : in.iStyle;
  NARO_StyleInput_s s;
  s.theme             = out.iStyle;
  s.appsUseLightTheme = out.iStyle == NARO_Theme_Dynamic && in.appsUseLightTheme != 0;
  s.borders           = in.bBorders;
  s.touchInput        = in.bTouchInput;
  s.digitizer         = in.bTouchInput ? in.digitizer : 0;
  out.lightStyle = NARO_ImGui_BuildStyle (s, style, program, &out.touchUI);
  for (ImGuiCol c : { ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive })
    style.Colors [c] = ImVec4 (0.0f, 0.0f, 0.0f, 0.0f);
  return out;
}

namespace
{
  int _AppsUseLightTheme (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    return s.regKVAppsUseLightTheme.hasValue () ? s.regKVAppsUseLightTheme.getValue () : 0;
  }
}

void PELA_ImGui_SetStyle (void)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  PELA_StyleIn_s in;
  in.iStyle            = s.iStyle;
  in.bBorders          = s.bBorders;
  in.bTouchInput       = s.bTouchInput;
  // An unknown iStyle is not corrected until PELA_BuildStyle, which turns it into Dynamic, so it
  // must count as Dynamic here already: -1 reads the system's light-theme value, while a known
  // fixed theme gets 0.
  in.appsUseLightTheme = s.iStyle == NARO_Theme_Dynamic || s.iStyle < 0 || s.iStyle >= NARO_Theme_Count
                           ? NARO_ImGui_Style_AppsUseLightTheme (_AppsUseLightTheme) : 0;
  in.digitizer         = s.bTouchInput ? NARO_ImGui_Style_Digitizer () : 0;
  ImGuiStyle style;
  NARO_ImGuiColors_s program;
  const PELA_StyleOut_s out = PELA_BuildStyle (in, style, program);
  s.iStyle      = out.iStyle;
  s._lightStyle = out.lightStyle;
  s._touchUI    = out.touchUI;
  NARO_Util_ApplyAppMode (out.lightStyle);
  if (ImGui::GetCurrentContext () != nullptr)
    NARO_ImGui_InstallStyle (style, program);
}
