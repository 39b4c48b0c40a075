#include "library_list.h"

#include <imgui.h>

bool     NARO_LibraryFrameRequest = false;
bool     NARO_LibrarySearchHint   = false;
bool     NARO_RepopulateLibrary   = false;
HANDLE   NARO_SteamRestartHandle  = nullptr;
int      NARO_LibraryPopupRequest      = 0;
int      NARO_LibraryRemoveGameRequest = 0;
bool     NARO_LibraryListShown         = false;
std::atomic<uint32_t> NARO_StandIn_FrameContent { 0xFF404040 };
std::atomic<uint8_t>  NARO_Library_RefreshPaused { 0 };

bool NARO_UI_CategoryPopupFullyOpen (void) { return false; }

void NARO_UI_Tab_DrawLibrary (void)
{
  ImGui::GetWindowDrawList ()->AddRectFilled (ImVec2 (0, 0), ImVec2 (8, 8), NARO_StandIn_FrameContent.load ());
}
