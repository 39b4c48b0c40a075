#include "pela_library.h"

void NARO_PELA_GetInstalledAppIDs (app_list_t&) { }
bool NARO_PELA_PollInstallChanges (void) { return false; }
