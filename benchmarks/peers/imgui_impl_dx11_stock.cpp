// The UI library's own Direct3D 11 back end, renamed so that it links beside ours (see
// imgui_impl_dx11_stock.h).  OV_STOCK_DX11_SOURCE is the dependency's source file.
#define ImGui_ImplDX11_CreateDeviceObjects     Stock_ImGui_ImplDX11_CreateDeviceObjects
// The defines must come before the include, since they rename only what is read after them. The
// preprocessor replaces whole names, so each function and type needs a line of its own. The record
// types are renamed as well as the functions: two different structs under one name in a program
// would break the one-definition rule even if everything linked.
#define ImGui_ImplDX11_Data                    Stock_ImGui_ImplDX11_Data
#define ImGui_ImplDX11_DestroyTexture          Stock_ImGui_ImplDX11_DestroyTexture
#define ImGui_ImplDX11_GetBackendData          Stock_ImGui_ImplDX11_GetBackendData
#define ImGui_ImplDX11_Init                    Stock_ImGui_ImplDX11_Init
#define ImGui_ImplDX11_InvalidateDeviceObjects Stock_ImGui_ImplDX11_InvalidateDeviceObjects
#define ImGui_ImplDX11_NewFrame                Stock_ImGui_ImplDX11_NewFrame
#define ImGui_ImplDX11_RenderDrawData          Stock_ImGui_ImplDX11_RenderDrawData
#define ImGui_ImplDX11_RenderState             Stock_ImGui_ImplDX11_RenderState
#define ImGui_ImplDX11_SetupRenderState        Stock_ImGui_ImplDX11_SetupRenderState
#define ImGui_ImplDX11_Shutdown                Stock_ImGui_ImplDX11_Shutdown
#define ImGui_ImplDX11_Texture                 Stock_ImGui_ImplDX11_Texture
#define ImGui_ImplDX11_UpdateTexture           Stock_ImGui_ImplDX11_UpdateTexture
#include OV_STOCK_DX11_SOURCE
