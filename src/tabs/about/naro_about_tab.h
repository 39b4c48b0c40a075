// The about tab (its content still to come) and the ghost mascot in the title bar.
#pragma once

void NARO_UI_Tab_DrawAbout (void);
// The ghost mascot, inside the child the frame provides.
void NARO_UI_DrawGhost     (void);
// The ghost's process-wide motion state (it advances only on frames that draw it).
struct naro_ghost_s;
naro_ghost_s& NARO_UI_Ghost (void);

#include "tabs/common_ui/naro_component_status.h"
