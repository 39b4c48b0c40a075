// The about tab and the ghost mascot (stand-ins until they land).
#pragma once

void NARO_UI_Tab_DrawAbout (void);
// The ghost mascot, inside the child the frame provides.
void NARO_UI_DrawGhost     (void);
// The ghost's process-wide motion state (it advances only on frames that draw it).
struct naro_ghost_s;
naro_ghost_s& NARO_UI_Ghost (void);

// The platform status and component versions the about and Monitor tabs share; until the
// about tab lands, the service state line and the four framework versions.
void NARO_UI_DrawPlatformStatus    (void);
void NARO_UI_DrawComponentVersions (void);
