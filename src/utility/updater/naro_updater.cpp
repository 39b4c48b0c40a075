#include "naro_updater.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_standin_report.h"

bool NARO_ShowUpdatePrompt = false;

NARO_Updater& NARO_Updater::GetInstance (void)
{
  static NARO_Updater updater;
  return updater;
}

void NARO_Updater::CheckForUpdates (bool forced, bool silent)
{
  NARO_StandIn_Report (std::string ("CheckForUpdates(") + (forced ? "1" : "0") + "," + (silent ? "1" : "0") + ")");
  LOG_INFO << "[Updater] check requested: forced " << forced << ", silent " << silent;
}

void NARO_Updater::RefreshResults (void)
{
  NARO_StandIn_Report ("RefreshResults");
  resultFlags   = workerFlags;
  latestRelease = workerRelease;
}

void NARO_Updater::DrawNotification (int kind) { NARO_StandIn_Report ("DrawNotification(" + std::to_string (kind) + ")"); }

void NARO_UI_DrawUpdaterWindows (void) { }
