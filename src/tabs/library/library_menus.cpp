#include "library_menus.h"

#include <d3d11.h>
#include <imgui.h>

#include "stores/NARO/custom_popups.h"
#include "tabs/library/library_cover.h"
#include "tabs/library/library_launch.h"
#include "tabs/library/library_state.h"
#include "utility/games/naro_app_record.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_standin_report.h"

NARO_Lib_MenuRequests& NARO_Lib_GetMenuRequests (void)
{
  static NARO_Lib_MenuRequests requests;
  return requests;
}

// An empty popup opened once per request; the call is reported when it opens.
static void _EmptyMenu (bool& request, const char* id, const char* name)
{
  if (request)
  {
    request = false;
    ImGui::OpenPopup (id);
    NARO_StandIn_Report (name);
  }
  if (ImGui::BeginPopup (id))
    ImGui::EndPopup ();
}

void NARO_UI_CoverMenu (void)
{
  bool request = NARO_Lib_GetMenuRequests ().coverMenu == 1;
  NARO_Lib_GetMenuRequests ().coverMenu = 0;
  _EmptyMenu (request, "###CoverMenu", "NARO_UI_CoverMenu");
}

void NARO_UI_FrameworkEntryContextMenu (app_record_s*) { NARO_StandIn_Report ("NARO_UI_FrameworkEntryContextMenu"); }
void NARO_UI_ViewerEntryContextMenu    (app_record_s*) { NARO_StandIn_Report ("NARO_UI_ViewerEntryContextMenu"); }

void NARO_UI_MultiSelectMenu (void)
{
  _EmptyMenu (NARO_Lib_GetMultiSelection ().menuRequest, "###MultiSelectMenu", "NARO_UI_MultiSelectMenu");
}

void NARO_UI_IconMenu (void)
{
  _EmptyMenu (NARO_Lib_GetMenuRequests ().iconMenu, "###IconMenu", "NARO_UI_IconMenu");
}

void NARO_UI_GameListEmptySpaceMenu (bool)
{
  _EmptyMenu (NARO_Lib_GetMenuRequests ().emptySpaceMenu, "###GameListEmptySpaceMenu", "NARO_UI_GameListEmptySpaceMenu");
}

static void _RecordFor (const char* name, const app_record_s* record)
{
  NARO_StandIn_Report (std::string (name) + "(" + (record != nullptr ? std::to_string (record->id) : std::string ("-")) + ")");
}

void NARO_UI_GameFolderItems (app_record_s* record) { _RecordFor ("NARO_UI_GameFolderItems", record); }
