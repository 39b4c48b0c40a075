// The component-version box and the platform status panel the About and Monitor tabs share.
#pragma once

// The framework DLLs' and the launcher's versions, the release notes and a pending update
// or rollback.
void NARO_UI_DrawComponentVersions (void);
// Own elevation, the watched processes, problematic Vulkan layers and the XInput slots.
void NARO_UI_DrawPlatformStatus    (void);

struct vulkan_layer_s;
// Switches every instance of the layer through the elevated registry request; the
// record's flag follows only a request that wrote every value (true).
bool NARO_UI_ToggleVulkanLayer (vulkan_layer_s& layer);
// A checkbox showing the flag; a label too wide for the line becomes a bare checkbox and a
// clickable label.  True on a click of either.
bool NARO_UI_VulkanLayerCheckbox (const char* label, bool enabled);
