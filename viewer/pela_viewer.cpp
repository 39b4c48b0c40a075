// Stand-ins of the viewer tab and capture (see pela_viewer.h).
#include "pela_viewer.h"

#include <utility/naro_imgui/naro_imgui_hover.h>

#include <imgui.h>

#include "pela_state.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/ov_text.h>

PELA_ViewerFlags_s& PELA_Viewer (void)
{
  static PELA_ViewerFlags_s flags;
  return flags;
}

void NARO_UI_Tab_DrawViewer (void)
{
  const std::wstring& path = PELA_State ().pendingPath;
  if (path.empty ())
    ImGui::TextUnformatted ("Drop an image here or open one from the notification area.");
  else
    ImGui::Text ("Next image: %s", OV_WideToUTF8 (path).c_str ());
}

uint32_t PELA_Viewer_GetWaitTimeout (void)
{
  return UINT32_MAX;
}

bool PELA_HoverTipPending (void) { return NARO_ImGui_HoverTipStartMs != 0; }
