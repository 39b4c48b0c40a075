// The Direct3D 11 renderer under the UI library ("imgui_impl_dx11"), shared by the
// launcher and the viewer.  GUI thread only.
//
// One pixel shader draws SDR (8 or 10 bits), 16-bit float SDR, scRGB and HDR10, steered by
// the Luminance constants.  The per-frame device check (ImGui_ImplDX11_NewFrame)
// survives device removal, a stale DXGI factory and the switch from the WARP device to the
// hardware device; re-creation always happens at the start of a frame and destroys the
// swap chain before the device objects, so nothing is drawn in between.
//
// The UI library's master branch has one viewport, the main window: its swap chain
// (naro_imgui_impl_dx11_swapchain.cpp) is created, resized, rendered and presented through
// the functions below, which the shell calls (and times during start-up).
//
// Index:
//   Device state ........ NARO_D3D11_DeviceLost, _RecreateRequested, _Recreating
//   Records ............. ImGui_ImplDX11_Data, ImGui_ImplDX11_ViewportData
//   Renderer ............ Init .. InvalidateDeviceObjects, draw callbacks
//   Swap chains ......... CreateWindow .. GetSDRWhiteLevel
//   Seams ............... device health, display capabilities
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_6.h>

#include <cstdint>
#include <vector>

#include <imgui.h>

struct monitor_s;

// ---- Device state (GUI thread) ------------------------------------------------------

extern bool NARO_D3D11_DeviceLost;         // the device reported removal; sticky until re-created
extern bool NARO_D3D11_RecreateRequested;  // re-create swap chains and device objects next frame
extern bool NARO_D3D11_Recreating;         // this frame's device check re-created them
extern bool NARO_D3D11_LogResize;          // a swap-chain resize logs its new size (the viewer keeps it quiet)
// The device-changed state is NARO_DeviceChangeState (0 nothing new, 1 textures made on the
// old device must be reloaded, 2 their owner reloads them; the main loop returns it to 0).

// ---- Records ------------------------------------------------------------------------

// The vertex stage's constants (80 bytes).
struct ImGui_ImplDX11_VertexConstants
{
  float ProjectionMatrix [4][4];
  float Luminance [4];
};
static_assert (sizeof (ImGui_ImplDX11_VertexConstants) == 80, "the vertex constants are 80 bytes");

// Published in the platform interface while a draw list is rendered, for draw callbacks.
struct ImGui_ImplDX11_RenderState
{
  ID3D11Device*        Device;
  ID3D11DeviceContext* DeviceContext;
  ID3D11Buffer*        VertexConstantBuffer;
};

// The renderer record of one viewport; owns its references and its handle.
struct ImGui_ImplDX11_ViewportData
{
  IDXGISwapChain1*        SwapChain            = nullptr;
  ID3D11RenderTargetView* RTView               = nullptr;
  uint32_t                PresentCount         = 0;
  HANDLE                  FrameLatencyWaitable = nullptr;  // main window only
  int                     SDRMode              = 0;        // "SDR" at creation when not HDR
  float                   SDRWhiteLevel        = 80.0f;    // nits
  bool                    HDRActive            = false;
  bool                    HDRSupported         = false;
  int                     HDRMode              = 0;        // 1 HDR10, 2 scRGB when HDR is active
  float                   MaxLuminance         = 0.0f;
  DXGI_OUTPUT_DESC1       OutputDesc           = { };
  DXGI_FORMAT             Format               = DXGI_FORMAT_UNKNOWN;
};

// The backend record (one per UI context).  All COM pointers are counted references.
struct ImGui_ImplDX11_Data
{
  ID3D11Device*            Device            = nullptr;
  ID3D11DeviceContext*     Context           = nullptr;
  IDXGIFactory2*           Factory           = nullptr;
  ID3D11Buffer*            VB                = nullptr;
  ID3D11Buffer*            IB                = nullptr;
  ID3D11VertexShader*      VertexShader      = nullptr;
  ID3D11VertexShader*      VertexShaderSDR   = nullptr;  // the SDR build's partner: passes no Luminance
  ID3D11InputLayout*       InputLayout       = nullptr;
  ID3D11Buffer*            VertexConstants   = nullptr;  // 80 bytes
  ID3D11Buffer*            ZeroConstants     = nullptr;  // 16 bytes, always zero
  ID3D11Buffer*            FontConstants     = nullptr;  // 16 bytes: atlas width, height
  ID3D11PixelShader*       PixelShader       = nullptr;  // every target
  ID3D11PixelShader*       PixelShaderSDR    = nullptr;  // the same built for 8- and 10-bit SDR targets only
  // The SDR builds for draws whose triangles each have one colour, decoded per vertex;
  // null when either could not be made (the SDR builds then draw everything).
  ID3D11VertexShader*      VertexShaderSDRFlat = nullptr;
  ID3D11PixelShader*       PixelShaderSDRFlat  = nullptr;
  ID3D11PixelShader*       PixelShaderSDRFlatFont = nullptr;  // the same for alpha-only textures,
  ID3D11VertexShader*      VertexShaderSDRFlatFont = nullptr; // whose colour is encoded per vertex too
  bool                     FrameSDRBuild     = false;    // the frame's set-up bound the SDR builds
  ID3D11SamplerState*      LinearSampler     = nullptr;
  ID3D11SamplerState*      PointSampler      = nullptr;
  ID3D11RasterizerState*   RasterizerState   = nullptr;
  ID3D11BlendState*        BlendState        = nullptr;
  ID3D11DepthStencilState* DepthStencilState = nullptr;
  int                      VertexBufferSize  = 5000;     // capacity in vertices
  int                      IndexBufferSize   = 10000;    // capacity in indices
  ImGui_ImplDX11_RenderState RenderState     = { };
  ImGui_ImplDX11_ViewportData* MainViewportData = nullptr;  // the main window's swap chain
  uint32_t                 LastRecreateAttemptMs = 0;   // frame clock of the last device re-creation
  bool                     RecreateAttempted = false;
  // A program's own pixel stage (NARO_ImGui_DX11_SetPixelStage): its shader, its three
  // constant blocks (current, coverage, font) and the mipmapped sampler.
  ID3D11PixelShader*       StagePixelShader  = nullptr;
  ID3D11Buffer*            StageCurrent      = nullptr;
  ID3D11Buffer*            StageCoverage     = nullptr;
  ID3D11Buffer*            StageFont         = nullptr;
  ID3D11SamplerState*      MipmapSampler     = nullptr;
  bool                     StageWritesCoverage = false;   // its shader-model 5.0 build (feature level 11_0+)
};

// The backend record of the current context; null before Init and after Shutdown.
ImGui_ImplDX11_Data* ImGui_ImplDX11_GetBackendData (void);

// ---- Renderer -----------------------------------------------------------------------

bool ImGui_ImplDX11_Init                  (void);
void ImGui_ImplDX11_Shutdown              (void);
void ImGui_ImplDX11_NewFrame              (void);
void ImGui_ImplDX11_SetDevice             (void);
void ImGui_ImplDX11_RenderDrawData        (ImDrawData* drawData);
void ImGui_ImplDX11_SetupRenderState      (ImDrawData* drawData, ID3D11DeviceContext* context);
void ImGui_ImplDX11_UpdateHDRConstants    (ImDrawData* drawData, ImGui_ImplDX11_VertexConstants* constants);
void ImGui_ImplDX11_UpdateTexture         (ImTextureData* tex);
void ImGui_ImplDX11_DestroyTexture        (ImTextureData* tex);
bool ImGui_ImplDX11_CreateDeviceObjects   (void);
void ImGui_ImplDX11_InvalidateDeviceObjects (void);

// Draw callbacks (the library has no slots for them: draw lists add them by address).
// The marker re-runs the render-state set-up, like the library's own
// ImDrawCallback_ResetRenderState; the two samplers change the filtering of the draws
// that follow.
void ImGui_ImplDX11_ResetRenderStateMarker (const ImDrawList* list, const ImDrawCmd* cmd);
void ImGui_ImplDX11_UseLinearSampler       (const ImDrawList* list, const ImDrawCmd* cmd);
void ImGui_ImplDX11_UsePointSampler        (const ImDrawList* list, const ImDrawCmd* cmd);

// ---- Swap chains (the main window's viewport) ---------------------------------------

void  ImGui_ImplDX11_CreateWindow   (ImGuiViewport* viewport);
void  ImGui_ImplDX11_DestroyWindow  (ImGuiViewport* viewport);
void  ImGui_ImplDX11_SetWindowSize  (ImGuiViewport* viewport, ImVec2 size);
void  ImGui_ImplDX11_RenderWindow   (ImGuiViewport* viewport, void* renderArg);
void  ImGui_ImplDX11_SwapBuffers    (ImGuiViewport* viewport, void* renderArg);
void  NARO_ImGui_ImplDX11_LogSwapChainFormat (ImGuiViewport* viewport);
float ImGui_ImplDX11_GetSDRWhiteLevel (ImGuiViewport* viewport);

// The renderer record of a viewport (null when it has none).
ImGui_ImplDX11_ViewportData* ImGui_ImplDX11_GetViewportData (ImGuiViewport* viewport);
// The main window's frame-latency waitable object; null when there is none.
HANDLE NARO_ImGui_GetFrameLatencyWaitableObject (void);
// The viewer's HDR queries on a platform window: a UI viewport has it as its platform
// handle and the renderer's record of that viewport presents in HDR (mode 1 or 2), or
// says its display supports HDR.  False for any other window.
bool PELA_ImGui_IsViewportHDR        (HWND hWnd);
bool PELA_ImGui_IsViewportHDRCapable (HWND hWnd);

// ---- Program pixel stage ------------------------------------------------------------

// A program that draws images with constants of its own (the viewer) brings its pixel
// shader and fills three constant blocks per frame: the current block (rewritten by its
// draw callbacks), the coverage block (for draws of its coverage texture) and the font
// block (for the alpha-only font atlas).  Without a stage the launcher's shader and
// blocks are used.  Set before the device objects are made.
struct NARO_ImGui_DX11_PixelStage_s
{
  const void* bytecode      = nullptr;   // shader model 5.0: writes the coverage view (u1)
  size_t      bytecodeSize  = 0;
  const void* bytecode40    = nullptr;   // shader model 4.0 for feature level 10_x: no coverage
  size_t      bytecode40Size = 0;
  UINT        constantBytes = 0;   // one block, a multiple of 16
  // Fills the font and coverage blocks for the frame; false ends the frame's drawing.
  bool (*fillFrame)   (void* font, void* coverage, int atlasWidth, int atlasHeight) = nullptr;
  // Fills the current block for the frame; false ends the frame's drawing.
  bool (*fillCurrent) (void* current) = nullptr;
  // The coverage texture's views (null when there is none).
  ID3D11ShaderResourceView*  (*coverageView) (void) = nullptr;
  ID3D11UnorderedAccessView* (*coverageUAV)  (void) = nullptr;
};
void NARO_ImGui_DX11_SetPixelStage (const NARO_ImGui_DX11_PixelStage_s* stage);
// The viewer's pixel shader (imgui_cbuffer), built with the others: shader model 5.0
// with the coverage view, and 4.0 without it.
const void* NARO_ImGui_DX11_ViewerPixelShader   (size_t* size);
const void* NARO_ImGui_DX11_ViewerPixelShader40 (size_t* size);
const NARO_ImGui_DX11_PixelStage_s* NARO_ImGui_DX11_GetPixelStage (void);
// Writes a block into the stage's current constants (mapped with discard); false without
// a stage buffer or when it cannot be mapped.
bool NARO_ImGui_DX11_WriteStageCurrent (ID3D11DeviceContext* context, const void* block, size_t size);
// Binds the mipmapped sampler to pixel-shader sampler slot 0 (a draw callback).
void ImGui_ImplDX11_UseMipmappedSampler (const ImDrawList* list, const ImDrawCmd* cmd);

// ---- Seams --------------------------------------------------------------------------

// What the device check asks of the device and factory.  Null members: the real calls.
struct NARO_ImGui_DX11_DeviceHealth_s
{
  HRESULT (*removedReason)   (ID3D11Device* device)    = nullptr;  // GetDeviceRemovedReason
  BOOL    (*factoryCurrent)  (IDXGIFactory2* factory)  = nullptr;  // IsCurrent
  bool    (*hardwarePending) (void)                    = nullptr;  // NARO_HardwareDeviceReady
  bool    (*createDevice)    (void)                    = nullptr;  // CreateDeviceD3D
};
void NARO_ImGui_DX11_SetDeviceHealth (const NARO_ImGui_DX11_DeviceHealth_s* health);
// The two questions through the seam.
HRESULT NARO_ImGui_DX11_RemovedReason  (ID3D11Device* device);
BOOL    NARO_ImGui_DX11_FactoryCurrent (IDXGIFactory2* factory);

// One output of adapter 0 as the swap-chain set-up sees it.
struct NARO_ImGui_DX11_Output_s
{
  RECT              desktop      = { };
  HMONITOR          monitor      = nullptr;
  bool              hasOutput6   = false;   // the version-6 interface (its description below)
  DXGI_OUTPUT_DESC1 desc         = { };     // ColorSpace and MaxLuminance among others
};
// The display facts behind format, output and HDR choices.  Null members: the real ones.
struct NARO_ImGui_DX11_DisplayCaps_s
{
  std::vector<NARO_ImGui_DX11_Output_s> (*adapterOutputs) (IDXGIFactory2* factory) = nullptr;
  // The swap chain's version-3 interface: whether it has one, whether it can present in a
  // colour space, and switching to it.
  bool (*offersVersion3)      (IDXGISwapChain1* swapChain) = nullptr;
  bool (*colorSpaceSupported) (IDXGISwapChain1* swapChain, DXGI_COLOR_SPACE_TYPE colorSpace) = nullptr;
  void (*setColorSpace)       (IDXGISwapChain1* swapChain, DXGI_COLOR_SPACE_TYPE colorSpace) = nullptr;
  // The monitor records, re-read first (NARO_UtilInt_UpdateMonitors).
  const std::vector<monitor_s>& (*monitors) (void) = nullptr;
};
void NARO_ImGui_DX11_SetDisplayCaps (const NARO_ImGui_DX11_DisplayCaps_s* caps);
// The monitor records through the display capabilities (re-read first).
const std::vector<monitor_s>& NARO_ImGui_DX11_Monitors (void);
