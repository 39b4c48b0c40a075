// The about tab and the ghost mascot (stand-ins until they land).
#pragma once

void NARO_UI_Tab_DrawAbout (void);
// The ghost mascot, inside the child the frame provides.
void NARO_UI_DrawGhost     (void);
