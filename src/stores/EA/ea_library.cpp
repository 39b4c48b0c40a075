/*
 * Defines the by-reference EA scan, which leaves the list unchanged.
 */
#include "ea_library.h"

void NARO_EA_GetInstalledAppIDs (app_list_t&) { }
