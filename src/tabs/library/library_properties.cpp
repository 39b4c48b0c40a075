#include "library_properties.h"

void NARO_Properties_DrawWindows (void) { }
