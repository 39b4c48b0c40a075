/*
 * Gives the list overload an empty body that leaves its argument untouched.
 */
#include "itch_library.h"

void NARO_itch_GetInstalledAppIDs (app_list_t&) { }
