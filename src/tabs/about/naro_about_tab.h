// The About tab (guide, Steam launch options, tips, links, the component box) and the
// ghost mascot in the title bar.  GUI thread, inside a frame.
#pragma once

void NARO_UI_Tab_DrawAbout (void);
// The launcher's own section ("About the Davuvedar Ruziruro (NARO):").
void NARO_UI_About_DrawFrontendSection (void);
// The bullet list under "Tips and Tricks:".
void NARO_UI_About_DrawTips (void);
// Two columns when the content width is at least 750 scaled pixels.
bool NARO_UI_About_IsWideLayout (float contentWidth, float scale);
// The ghost mascot, inside the child the frame provides.
void NARO_UI_DrawGhost     (void);
// The ghost's process-wide motion state (it advances only on frames that draw it).
struct naro_ghost_s;
naro_ghost_s& NARO_UI_Ghost (void);

#include "tabs/common_ui/naro_component_status.h"
