// The UI library's own Direct3D 11 back end (its backends/imgui_impl_dx11.cpp, compiled
// from the dependency's source with its names prefixed "Stock_"), the peer of the
// renderer benchmark.  It keeps its record in the current UI context, so it runs in a
// context of its own.
#pragma once

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ImDrawData;

bool Stock_ImGui_ImplDX11_Init           (ID3D11Device* device, ID3D11DeviceContext* context);
void Stock_ImGui_ImplDX11_Shutdown       (void);
void Stock_ImGui_ImplDX11_NewFrame       (void);
void Stock_ImGui_ImplDX11_RenderDrawData (ImDrawData* drawData);
void Stock_ImGui_ImplDX11_UpdateTexture  (struct ImTextureData* tex);
