#include "naro_about_tab.h"

#include "utility/injection/naro_injection.h"
#include "utility/ov_utility/naro_l10n.h"

#include <imgui.h>

void NARO_UI_Tab_DrawAbout (void) { }
void NARO_UI_DrawGhost     (void) { ImGui::TextUnformatted ("\xef\x9b\xa2"); }

void NARO_UI_DrawPlatformStatus (void)
{
  const bool running = NARO_InjectionContext::GetInstance ().bCurrentState;
  ImGui::TextUnformatted (NARO_L10n::GetInstance ().Translate (nullptr, running ? "Davuvedar service is running." : "Davuvedar service is not running."));
}

void NARO_UI_DrawComponentVersions (void)
{
  const auto v = NARO_InjectionContext::GetInstance ().GetVersions ();
  if (v == nullptr)
    return;
  ImGui::BeginGroup ();
  ImGui::Text ("Orvane32.dll   v %s", v->dll32_utf8.c_str ());
  ImGui::Text ("NAROsvc32.exe  v %s", v->svc32_utf8.c_str ());
  ImGui::Text ("Orvane64.dll   v %s", v->dll64_utf8.c_str ());
  ImGui::Text ("NAROsvc64.exe  v %s", v->svc64_utf8.c_str ());
  ImGui::EndGroup ();
}
