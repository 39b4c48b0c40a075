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

NARO_Lib_CategoryPopupState& NARO_Lib_GetCategoryPopup (void)
{
  static NARO_Lib_CategoryPopupState state;
  return state;
}

void NARO_UI_GameContextMenu           (app_record_s*) { NARO_StandIn_Report ("NARO_UI_GameContextMenu"); }

// The Remove Game? popup for the selected custom game, and the clean-up after a removal.
static void _RemoveGamePopup (void)
{
  NARO_Lib_SelectionState& sel    = NARO_Lib_GetSelection ();
  app_record_s*            record = sel.record;
  const uint32_t           id     = record != nullptr && record->store == NARO_Store_Custom ? record->id : 0;
  if (! NARO_UI_RemoveGamePopup (id))
    return;
  record->id = 0;
  if (record->icon.view != nullptr)
  {
    NARO_ResourcesToFree.push (record->icon.view);
    record->icon.view = nullptr;
  }
  NARO_Lib_SelectionReset (sel);
  sel.refreshPending = true;
}

void DrawLibraryPopups (void)
{
  _RemoveGamePopup ();
  if (NARO_UI_AddGamePopup ())
    NARO_LibraryArtwork::GetInstance ().ReleaseCurrentCover ();
  DrawLaunchScanPopup ();
  NARO_Lib_CategoryPopupState& c = NARO_Lib_GetCategoryPopup ();
  if (c.openRequest)
  {
    c.openRequest = false;
    ImGui::OpenPopup ("###PopupCategoryModify");
    NARO_StandIn_Report ("PopupCategoryModify(" + c.name + ")");
  }
  if (ImGui::BeginPopup ("###PopupCategoryModify"))
    ImGui::EndPopup ();
}

static void _RecordFor (const char* name, const app_record_s* record)
{
  NARO_StandIn_Report (std::string (name) + "(" + (record != nullptr ? std::to_string (record->id) : std::string ("-")) + ")");
}

void NARO_Lib_OpenConfigFile (app_record_s* record) { _RecordFor ("NARO_Lib_OpenConfigFile", record); }
void DrawGameConfigMenu      (app_record_s* record) { (void) record; }
void NARO_UI_GameFoldersMenu (app_record_s* record) { _RecordFor ("NARO_UI_GameFoldersMenu", record); }
