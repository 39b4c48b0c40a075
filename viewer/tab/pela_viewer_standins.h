// The viewer tab's neighbours that are not built yet: the context menu, the encoder
// pop-up, the copy and file dialogs, the carousel and the details panel.
// Each says so through NARO_StandIn_Report and does nothing the user would take for done.
#pragma once

#include "decode/pela_image.h"

#include <string>

void         PELA_Viewer_DrawContextMenu   (void);
void         PELA_Viewer_DrawEncoderPopup  (void);
void         PELA_Viewer_CopyImage         (void);
// The path of a thumbnail picked in the carousel; empty for none.
std::wstring PELA_Viewer_DrawCarousel      (void);
void         PELA_Viewer_DrawDetailsPanel  (void);
