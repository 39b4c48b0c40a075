#include "gog_library.h"

void NARO_GOG_GetInstalledAppIDs (app_list_t&) { }
