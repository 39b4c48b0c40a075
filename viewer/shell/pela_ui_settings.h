// The shared UI's view of the viewer's settings (naro_ui_settings.h): the members of
// PELA_RegistrySettings where the shared platform layer, renderer and widgets read or
// write a setting, and the viewer's renderer rules (the font-alpha column, the display's
// maximum luminance recorded when the main window's swap chain is made).
#pragma once

#include <utility/ov_utility/naro_ui_settings.h>

// The view of the process's settings object (built on the first read).
NARO_UISettings_s PELA_RegistrySettings_UIView (void);
