// The component-version box and the platform status panel the About and Monitor tabs share.
#pragma once

// The framework DLLs' and the launcher's versions, the release notes and a pending update
// or rollback.
void NARO_UI_DrawComponentVersions (void);
// Own elevation, the watched processes, problematic Vulkan layers and the XInput slots.
void NARO_UI_DrawPlatformStatus    (void);
