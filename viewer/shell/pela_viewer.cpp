// The shell's side of the viewer tab (see pela_viewer.h); the tab itself is in viewer/tab.
#include "pela_viewer.h"

#include <utility/naro_imgui/naro_imgui_hover.h>

bool PELA_HoverTipPending (void) { return NARO_ImGui_HoverTipStartMs != 0; }
