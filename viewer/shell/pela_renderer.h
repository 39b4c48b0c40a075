// The viewer's build of the shared UI renderer: its pixel stage (shader, three constant
// blocks from the HDR presentation state) and the draw callbacks the viewer tab places
// in its draw lists.  GUI thread only.
#pragma once

#include <d3d11.h>

#include <imgui.h>

#include "pela_renderer_rules.h"

// Hands the viewer's pixel stage to the shared renderer (before its device objects exist).
void PELA_Renderer_Install (void);

// The settings and facts the constants read now.
PELA_DX11_ConstantsIn_s PELA_Renderer_ConstantsIn (void);

// Writes the current block for a light block; false without a renderer or buffer.
bool ImGui_ImplDX11_UpdatePixelConstants (ID3D11DeviceContext* context, const PELA_ImageLightInfo& light,
                                          uint32_t visualization, bool raiseToOne);

// Draw callbacks: the image's constants (user data: a copy of its light block), the
// frame's constants again, and the mipmapped sampler.
void ImGui_ImplDX11_Callback_ImageConstants   (const ImDrawList* list, const ImDrawCmd* cmd);
void ImGui_ImplDX11_Callback_FrameConstants   (const ImDrawList* list, const ImDrawCmd* cmd);
void ImGui_ImplDX11_Callback_SamplerMipmapped (const ImDrawList* list, const ImDrawCmd* cmd);
