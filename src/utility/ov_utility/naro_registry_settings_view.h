// The shared UI's view of the launcher's settings (naro_ui_settings.h): the members of
// NARO_RegistrySettings where the platform layer, renderer and widgets read or write a
// setting.  The launcher hands it to NARO_SetUISettingsSource at start-up.
#pragma once

#include "naro_ui_settings.h"

// The view of the process's instance (built on the first read).
NARO_UISettings_s NARO_RegistrySettings_UIView (void);
