// The game properties windows (stand-in until they land).
#pragma once

void NARO_Properties_DrawWindows (void);
