/*
 * Provides the single collection object, whose scan here appends nothing.
 */
#include "epic_library.h"

NARO_EpicCollection& NARO_EpicCollection::GetInstance (void)
{
  static NARO_EpicCollection epic;
  return epic;
}
void NARO_EpicCollection::GetInstalledAppIDs (app_list_t&) { }
