#include "naro_local_manager.h"

#include "utility/ov_utility/naro_standin_report.h"

NARO_LocalManager& NARO_LocalManager::GetInstance (void)
{
  static NARO_LocalManager manager;
  return manager;
}

void NARO_LocalManager::Show (void) { shown = true; NARO_StandIn_Report ("LocalManager::Show"); }
void NARO_LocalManager::Draw (void) { }
