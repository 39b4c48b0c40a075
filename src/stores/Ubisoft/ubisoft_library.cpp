/*
 * Gives the scanner's list-reference overload a body that does nothing.
 */
#include "ubisoft_library.h"

void NARO_Ubisoft_GetInstalledAppIDs (app_list_t&) { }
