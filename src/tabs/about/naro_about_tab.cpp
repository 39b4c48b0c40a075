#include "naro_about_tab.h"

#include <imgui.h>

void NARO_UI_Tab_DrawAbout (void) { }
void NARO_UI_DrawGhost     (void) { ImGui::TextUnformatted ("\xef\x9b\xa2"); }
