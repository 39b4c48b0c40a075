// Stand-ins of the viewer tab's neighbours (see pela_viewer_standins.h).
#include "tab/pela_viewer_standins.h"

#include "pela_viewer.h"

#include <utility/ov_utility/naro_standin_report.h>

void PELA_Viewer_DrawContextMenu (void) { }
void PELA_Viewer_DrawEncoderPopup (void) { }

void PELA_Viewer_CopyImage (void)
{
  // The four floats are cut toward zero, so 10.9 is reported as 10. The rectangle is the viewer's
  // shared selection_rect, which a finished Ctrl drag in the tab hands to
  // PELA_Viewer_SelectionToImage to fill.
  const float* r = PELA_Viewer ().selection_rect;
  NARO_StandIn_Report ("PELA_Viewer_CopyImage(" + std::to_string (int (r [0])) + "," + std::to_string (int (r [1])) + "," +
                       std::to_string (int (r [2])) + "," + std::to_string (int (r [3])) + ")");
}

std::wstring PELA_Viewer_DrawCarousel (void) { return std::wstring (); }

void PELA_Viewer_DrawDetailsPanel (void) { }
