// The Direct3D 11 renderer layer: device objects, draws, textures and the per-frame
// device check.  The swap chains are in naro_imgui_impl_dx11_swapchain.cpp.
//
// Index:
//   Seams and state
//   Initialisation and shutdown
//   Device objects
//   Render state and HDR constants
//   Drawing
//   Textures
//   Per-frame device check
#include "naro_imgui_impl_dx11.h"

#include <cfloat>
#include <cstring>
#include <mutex>

#include <naro_imgui_shaders.h>

#include "naro_imgui_dx11_rules.h"
#include "naro_imgui_impl_win32.h"
#include "naro_imgui_d3d11.h"
#include "../ov_utility/naro_process_state.h"
#include "../ov_utility/naro_ui_device.h"
#include "../ov_utility/naro_program_hooks.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_display.h"
#include "../ov_utility/naro_ui_settings.h"
#include "../ov_utility/naro_util_system.h"

// ---- Seams and state ----------------------------------------------------------------

bool NARO_D3D11_DeviceLost        = false;
// Stays set while NewFrame waits between retries for a lost device, and is cleared once a
// re-creation begins.
bool NARO_D3D11_RecreateRequested = false;
// True from the start of a re-creation until the next NewFrame call resets it, so code that runs
// in the same frame can tell.
bool NARO_D3D11_Recreating        = false;
bool NARO_D3D11_LogResize         = true;

static HRESULT _RealRemovedReason (ID3D11Device* device) { return device->GetDeviceRemovedReason (); }
static BOOL    _RealFactoryCurrent (IDXGIFactory2* factory) { return factory->IsCurrent (); }
// An unset hook reads as "nothing pending" here and as "creation failed" in _RealCreateDevice, so
// NewFrame needs no null checks of its own.
static bool    _RealHardwarePending (void) { const auto hook = NARO_ProgramHooks ().hardwareDevicePending; return hook != nullptr && hook (); }
static bool    _RealCreateDevice (void) { const auto hook = NARO_ProgramHooks ().createDevice; return hook != nullptr && hook (); }
// Unlike its neighbours this step has no entry in the health table: it goes to the program hook
// even when the table is set.
static bool    _AdoptPendingDevice (void) { const auto hook = NARO_ProgramHooks ().adoptPendingDevice; return hook != nullptr && hook (); }

// The pointer is kept, not a copy, so the table must outlive its use; null brings back the real
// functions.
static const NARO_ImGui_DX11_DeviceHealth_s* _health = nullptr;
void NARO_ImGui_DX11_SetDeviceHealth (const NARO_ImGui_DX11_DeviceHealth_s* health) { _health = health; }

// The choice is made per entry: a table may fill in one function and leave the others null to keep
// their real versions.
HRESULT NARO_ImGui_DX11_RemovedReason (ID3D11Device* d) { return (_health && _health->removedReason) ? _health->removedReason (d) : _RealRemovedReason (d); }
BOOL    NARO_ImGui_DX11_FactoryCurrent (IDXGIFactory2* f) { return (_health && _health->factoryCurrent) ? _health->factoryCurrent (f) : _RealFactoryCurrent (f); }
static bool    _HardwarePending (void) { return (_health && _health->hardwarePending) ? _health->hardwarePending () : _RealHardwarePending (); }
static bool    _CreateDevice (void) { return (_health && _health->createDevice) ? _health->createDevice () : _RealCreateDevice (); }

// Also held by pointer. Its bytecode and block size are read when the device objects are made, its
// callbacks during each draw, so a stage set later gets its shader at the next
// CreateDeviceObjects.
static const NARO_ImGui_DX11_PixelStage_s* _stage = nullptr;
// Hands out a static array: the caller frees nothing, and size must not be null.
const void* NARO_ImGui_DX11_ViewerPixelShader (size_t* size)
{
  *size = sizeof (NARO_ImGui_ViewerPixelShaderBytecode);
  return NARO_ImGui_ViewerPixelShaderBytecode;
}
const void* NARO_ImGui_DX11_ViewerPixelShader40 (size_t* size)
{
  *size = sizeof (NARO_ImGui_ViewerPixelShader40Bytecode);
  return NARO_ImGui_ViewerPixelShader40Bytecode;
}
void NARO_ImGui_DX11_SetPixelStage (const NARO_ImGui_DX11_PixelStage_s* stage) { _stage = stage; }
const NARO_ImGui_DX11_PixelStage_s* NARO_ImGui_DX11_GetPixelStage (void) { return _stage; }

// The backend data hangs on the current ImGui context, so without a context, before Init or after
// Shutdown the result is null; callers treat that as nothing to do.
ImGui_ImplDX11_Data* ImGui_ImplDX11_GetBackendData (void)
{
  return ImGui::GetCurrentContext () != nullptr ? static_cast<ImGui_ImplDX11_Data*> (ImGui::GetIO ().BackendRendererUserData)
                                                : nullptr;
}

template <typename T> static void _Release (T*& p)
{
  // Clearing the pointer makes a second release harmless and lets a null field mean "not made" in
  // the checks further down.
  if (p != nullptr) { p->Release (); p = nullptr; }
}

// The factory that owns the device's adapter (device -> DXGI device -> adapter ->
// factory); null when a step fails.
static IDXGIFactory2* _FactoryOf (ID3D11Device* device)
{
  IDXGIDevice*   dxgiDevice = nullptr;
  IDXGIAdapter*  adapter    = nullptr;
  IDXGIFactory2* factory    = nullptr;
  // Each step runs only if the one before it succeeded. When a step fails, factory is still null
  // and the releases below skip whatever was not obtained.
  if (device != nullptr &&
      SUCCEEDED (device->QueryInterface (__uuidof (IDXGIDevice), reinterpret_cast<void**> (&dxgiDevice))) &&
      SUCCEEDED (dxgiDevice->GetParent (__uuidof (IDXGIAdapter), reinterpret_cast<void**> (&adapter))))
    adapter->GetParent (__uuidof (IDXGIFactory2), reinterpret_cast<void**> (&factory));
  // The adapter and DXGI device were only stepping stones; the reference to the factory passes to
  // the caller, who must release it.
  _Release (adapter);
  _Release (dxgiDevice);
  return factory;
}

// Takes a reference of its own to device and context.  At initialisation (all) they are
// kept only with their factory; a later rebind keeps them and a null factory.
static void _BindDevice (ImGui_ImplDX11_Data* bd, ID3D11Device* device, ID3D11DeviceContext* context, bool all)
{
  // The three fields are overwritten, not released. A rebind therefore needs _ReleaseDevice first,
  // or the old references leak; both rebinding paths in NewFrame do that.
  bd->Factory = _FactoryOf (device);
  // Dropping both leaves the backend without a device, which NewFrame counts as lost and answers
  // with a re-creation.
  if (all && bd->Factory == nullptr)
    device = nullptr, context = nullptr;
  bd->Device  = device;
  bd->Context = context;
  // Own references let the global device pointers be released or exchanged while the backend still
  // holds its pair.
  if (device != nullptr)
    device->AddRef ();
  if (context != nullptr)
    context->AddRef ();

  ImGuiPlatformIO& pio = ImGui::GetPlatformIO ();
  // A null device gets the lower limit too. ImGui reads these two fields when it sizes its font
  // atlas, so they must follow the device in use.
  const int limit = (device != nullptr && device->GetFeatureLevel () >= D3D_FEATURE_LEVEL_11_0) ? NARO_DX11_TEXTURE_MAX
                                                                                                 : NARO_DX11_TEXTURE_MAX_10;
  pio.Renderer_TextureMaxWidth = pio.Renderer_TextureMaxHeight = limit;
}

static void _ReleaseDevice (ImGui_ImplDX11_Data* bd)
{
  _Release (bd->Factory);
  _Release (bd->Context);
  _Release (bd->Device);
}

// ---- Initialisation and shutdown ----------------------------------------------------

bool ImGui_ImplDX11_Init (void)
{
  ImGuiIO& io = ImGui::GetIO ();
  // A second call keeps the existing backend and its device.
  if (io.BackendRendererUserData != nullptr)
    return true;
  ImGui_ImplDX11_Data* bd = IM_NEW (ImGui_ImplDX11_Data) ();
  // Capacities without buffers: the first draw finds VB and IB null and creates them whatever
  // these numbers say.
  bd->VertexBufferSize = NARO_DX11_VERTEX_HEADROOM;
  bd->IndexBufferSize  = NARO_DX11_INDEX_HEADROOM;
  io.BackendRendererUserData = bd;
  io.BackendRendererName     = "imgui_impl_dx11";
  // Vertex offsets let one list hold more vertices than a 16-bit index can reach. The textures
  // flag makes ImGui pass its textures along with a status, which RenderDrawData hands to
  // UpdateTexture.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_RendererHasTextures;

  ImGuiPlatformIO& pio = ImGui::GetPlatformIO ();
  pio.Renderer_TextureMaxWidth = pio.Renderer_TextureMaxHeight = NARO_DX11_TEXTURE_MAX;
  // Init succeeds even when no device exists yet. Shaders and states are not made here but by the
  // first NewFrame that finds VertexShader null.
  _BindDevice (bd, NARO_D3D11Device, NARO_D3D11DeviceContext, true);
  return true;
}

// Rebinds the global pair after an exchange. It makes no device objects; the end of NewFrame does
// that.
void ImGui_ImplDX11_SetDevice (void)
{
  if (ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ())
    _BindDevice (bd, NARO_D3D11Device, NARO_D3D11DeviceContext, false);
}

void ImGui_ImplDX11_Shutdown (void)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  if (bd == nullptr)
    return;
  // The order matters: the swap chain goes first, then the objects, then the device, because
  // InvalidateDeviceObjects returns at once when Device is already null and would leave its
  // objects unreleased.
  ImGui_ImplDX11_DestroyWindow (ImGui::GetMainViewport ());
  ImGui_ImplDX11_InvalidateDeviceObjects ();
  _ReleaseDevice (bd);

  ImGuiIO& io = ImGui::GetIO ();
  ImGuiPlatformIO& pio = ImGui::GetPlatformIO ();
  io.BackendFlags &= ~(ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_RendererHasTextures);
  io.BackendRendererName     = nullptr;
  // Cleared before the delete, so that ImGui_ImplDX11_GetBackendData cannot hand out freed memory,
  // and a later Init starts afresh.
  io.BackendRendererUserData = nullptr;
  pio.Renderer_RenderState   = nullptr;
  pio.Renderer_TextureMaxWidth = pio.Renderer_TextureMaxHeight = 0;
  IM_DELETE (bd);
}

// ---- Device objects -----------------------------------------------------------------

bool ImGui_ImplDX11_CreateDeviceObjects (void)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  if (bd == nullptr || bd->Device == nullptr)
    return false;
  // The creation calls below write straight into the fields, so whatever an earlier run left there
  // has to be released first.
  ImGui_ImplDX11_InvalidateDeviceObjects ();
  ID3D11Device* d = bd->Device;

  if (FAILED (d->CreateVertexShader (NARO_ImGui_VertexShaderBytecode, sizeof (NARO_ImGui_VertexShaderBytecode), nullptr,
                                     &bd->VertexShader)) ||
      FAILED (d->CreateVertexShader (NARO_ImGui_VertexShaderSDRBytecode, sizeof (NARO_ImGui_VertexShaderSDRBytecode), nullptr,
                                     &bd->VertexShaderSDR)))
    return false;

  // The colour is declared UNORM: its bytes 0 to 255 reach the shader as 0.0 to 1.0, without any
  // conversion on the CPU.
  const D3D11_INPUT_ELEMENT_DESC layout [] = {
    { "POSITION", 0, DXGI_FORMAT_R32G32_FLOAT,   0, static_cast<UINT> (offsetof (ImDrawVert, pos)), D3D11_INPUT_PER_VERTEX_DATA, 0 },
    { "TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT,   0, static_cast<UINT> (offsetof (ImDrawVert, uv)),  D3D11_INPUT_PER_VERTEX_DATA, 0 },
    { "COLOR",    0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, static_cast<UINT> (offsetof (ImDrawVert, col)), D3D11_INPUT_PER_VERTEX_DATA, 0 },
  };
  // Position and texture coordinate take 8 bytes each and the colour 4, which makes 20. A changed
  // ImDrawVert stops the build here instead of drawing garbage.
  static_assert (sizeof (ImDrawVert) == 20 && offsetof (ImDrawVert, uv) == 8 && offsetof (ImDrawVert, col) == 16,
                 "the input layout follows the library's 20-byte vertex");
  static_assert (sizeof (ImDrawIdx) == 2, "indices are 16-bit");
  // The layout is checked against the full vertex shader's inputs, yet it stays bound for the SDR
  // and flat builds as well, so their input signatures have to match.
  if (FAILED (d->CreateInputLayout (layout, 3, NARO_ImGui_VertexShaderBytecode, sizeof (NARO_ImGui_VertexShaderBytecode),
                                    &bd->InputLayout)))
    return false;

  // Direct3D 11 accepts constant buffers only in multiples of 16 bytes; this binds a stage's
  // constantBytes too.
  const auto constantBuffer = [d] (UINT bytes, ID3D11Buffer** out) {
    D3D11_BUFFER_DESC desc = { };
    desc.ByteWidth      = bytes;
    desc.Usage          = D3D11_USAGE_DYNAMIC;
    desc.BindFlags      = D3D11_BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    return SUCCEEDED (d->CreateBuffer (&desc, nullptr, out));
  };
  // The two 16-byte blocks hold four floats each. They share one slot and RenderDrawData switches
  // between them per command, which costs less than rewriting a single block.
  if (!constantBuffer (sizeof (ImGui_ImplDX11_VertexConstants), &bd->VertexConstants) ||
      !constantBuffer (16, &bd->ZeroConstants) || !constantBuffer (16, &bd->FontConstants))
    return false;

  if (FAILED (d->CreatePixelShader (NARO_ImGui_PixelShaderBytecode, sizeof (NARO_ImGui_PixelShaderBytecode), nullptr,
                                    &bd->PixelShader)) ||
      FAILED (d->CreatePixelShader (NARO_ImGui_PixelShaderSDRBytecode, sizeof (NARO_ImGui_PixelShaderSDRBytecode), nullptr,
                                    &bd->PixelShaderSDR)))
    return false;
  // The flat-colour builds are an economy: without them the SDR builds draw everything.
  if (FAILED (d->CreateVertexShader (NARO_ImGui_VertexShaderSDRFlatBytecode, sizeof (NARO_ImGui_VertexShaderSDRFlatBytecode),
                                     nullptr, &bd->VertexShaderSDRFlat)) ||
      FAILED (d->CreatePixelShader (NARO_ImGui_PixelShaderSDRFlatBytecode, sizeof (NARO_ImGui_PixelShaderSDRFlatBytecode),
                                    nullptr, &bd->PixelShaderSDRFlat)) ||
      FAILED (d->CreatePixelShader (NARO_ImGui_PixelShaderSDRFlatFontBytecode, sizeof (NARO_ImGui_PixelShaderSDRFlatFontBytecode),
                                    nullptr, &bd->PixelShaderSDRFlatFont)) ||
      FAILED (d->CreateVertexShader (NARO_ImGui_VertexShaderSDRFlatFontBytecode, sizeof (NARO_ImGui_VertexShaderSDRFlatFontBytecode),
                                     nullptr, &bd->VertexShaderSDRFlatFont)))
  {
    // All four go when one fails: the builds are used as pairs, and RenderDrawData enables them
    // only when none is null.
    _Release (bd->VertexShaderSDRFlat);
    _Release (bd->VertexShaderSDRFlatFont);
    _Release (bd->PixelShaderSDRFlat);
    _Release (bd->PixelShaderSDRFlatFont);
  }
  // Invalidation does not reset this flag, so it is cleared here for the case that the stage was
  // removed since.
  bd->StageWritesCoverage = false;
  if (_stage != nullptr && _stage->bytecode != nullptr)
  {
    // Shader model 5.0 (with the coverage view) from feature level 11_0, else the 4.0 build.
    const bool model5 = d->GetFeatureLevel () >= D3D_FEATURE_LEVEL_11_0 || _stage->bytecode40 == nullptr;
    // Writing coverage from a pixel shader needs feature level 11_0. A stage without a 4.0 build
    // is still offered with its 5.0 code below that level, but with coverage writing off.
    bd->StageWritesCoverage = model5 && d->GetFeatureLevel () >= D3D_FEATURE_LEVEL_11_0;
    const void* code = model5 ? _stage->bytecode : _stage->bytecode40;
    const size_t codeSize = model5 ? _stage->bytecodeSize : _stage->bytecode40Size;
    // In contrast to the flat builds, a failing stage fails the whole creation: nothing else can
    // stand in for the program's own shader.
    if (FAILED (d->CreatePixelShader (code, codeSize, nullptr, &bd->StagePixelShader)) ||
        !constantBuffer (_stage->constantBytes, &bd->StageCurrent) || !constantBuffer (_stage->constantBytes, &bd->StageCoverage) ||
        !constantBuffer (_stage->constantBytes, &bd->StageFont))
      return false;
  }

  // Premultiplied colour: source x 1 + destination x (1 - source alpha), alpha likewise.
  D3D11_BLEND_DESC blend = { };
  // For example, half-transparent red arrives as red 0.5 with alpha 0.5; over a red of 0.2 it
  // gives 0.5 + 0.2 x 0.5 = 0.6. Colours that were not multiplied by their alpha would come out
  // too bright.
  blend.RenderTarget [0].BlendEnable           = TRUE;
  blend.RenderTarget [0].SrcBlend              = D3D11_BLEND_ONE;
  blend.RenderTarget [0].DestBlend             = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget [0].BlendOp               = D3D11_BLEND_OP_ADD;
  blend.RenderTarget [0].SrcBlendAlpha         = D3D11_BLEND_ONE;
  blend.RenderTarget [0].DestBlendAlpha        = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget [0].BlendOpAlpha          = D3D11_BLEND_OP_ADD;
  blend.RenderTarget [0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  if (FAILED (d->CreateBlendState (&blend, &bd->BlendState)))
    return false;

  D3D11_RASTERIZER_DESC raster = { };
  raster.FillMode        = D3D11_FILL_SOLID;
  // The triangles have no dependable winding, so culling would drop some of them. The scissor test
  // is what enforces each command's clip rectangle.
  raster.CullMode        = D3D11_CULL_NONE;
  raster.ScissorEnable   = TRUE;
  raster.DepthClipEnable = TRUE;
  if (FAILED (d->CreateRasterizerState (&raster, &bd->RasterizerState)))
    return false;

  D3D11_DEPTH_STENCIL_DESC depth = { };
  // With depth and stencil off, overlap is decided by draw order alone: later commands cover
  // earlier ones.
  depth.DepthEnable    = FALSE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  depth.DepthFunc      = D3D11_COMPARISON_ALWAYS;
  depth.StencilEnable  = FALSE;
  depth.FrontFace.StencilFailOp = depth.FrontFace.StencilDepthFailOp = depth.FrontFace.StencilPassOp = D3D11_STENCIL_OP_KEEP;
  depth.FrontFace.StencilFunc   = D3D11_COMPARISON_ALWAYS;
  depth.BackFace = depth.FrontFace;
  if (FAILED (d->CreateDepthStencilState (&depth, &bd->DepthStencilState)))
    return false;

  // With a program stage the linear and point samplers read mip level 0 only and the
  // mipmapped sampler all levels.
  const float maxLod = _stage != nullptr ? 0.0f : FLT_MAX;
  // Clamping keeps filtering at an image's edge from pulling in texels of the opposite side.
  const auto sampler = [d] (D3D11_FILTER filter, float lod, ID3D11SamplerState** out) {
    D3D11_SAMPLER_DESC desc = { };
    desc.Filter         = filter;
    desc.AddressU       = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    desc.MipLODBias     = 0.0f;
    desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    desc.MinLOD         = 0.0f;
    desc.MaxLOD         = lod;
    return SUCCEEDED (d->CreateSamplerState (&desc, out));
  };
  // Without a stage the mipmapped sampler stays null, and ImGui_ImplDX11_UseMipmappedSampler then
  // changes nothing.
  return sampler (D3D11_FILTER_MIN_MAG_MIP_LINEAR, maxLod, &bd->LinearSampler) &&
         sampler (D3D11_FILTER_MIN_MAG_MIP_POINT, maxLod, &bd->PointSampler) &&
         (_stage == nullptr || sampler (D3D11_FILTER_MIN_MAG_MIP_LINEAR, FLT_MAX, &bd->MipmapSampler));
}

void ImGui_ImplDX11_InvalidateDeviceObjects (void)
{
  // Has to run while the backend still holds its device, so NewFrame and Shutdown both call it
  // before _ReleaseDevice.
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  if (bd == nullptr || bd->Device == nullptr)
    return;
  // A count of 1 means that no other ImGui context shares the texture. DestroyTexture puts those
  // with pixels still in memory back to WantCreate, so the next draw uploads them to whichever
  // device is bound by then.
  for (ImTextureData* tex : ImGui::GetPlatformIO ().Textures)
    if (tex->RefCount == 1)
      ImGui_ImplDX11_DestroyTexture (tex);
  _Release (bd->LinearSampler);
  _Release (bd->PointSampler);
  _Release (bd->MipmapSampler);
  _Release (bd->StagePixelShader);
  _Release (bd->StageCurrent);
  _Release (bd->StageCoverage);
  _Release (bd->StageFont);
  _Release (bd->VertexConstants);
  _Release (bd->ZeroConstants);
  _Release (bd->FontConstants);
  // The capacity fields keep their values; the null pointers alone make the next draw create both
  // buffers again.
  _Release (bd->IB);
  _Release (bd->VB);
  _Release (bd->BlendState);
  _Release (bd->DepthStencilState);
  _Release (bd->RasterizerState);
  // Clearing VertexShader doubles as a signal: RenderDrawData draws nothing while it is null, and
  // NewFrame takes it as the cue to make the objects again.
  _Release (bd->PixelShader);
  _Release (bd->PixelShaderSDR);
  _Release (bd->PixelShaderSDRFlat);
  _Release (bd->PixelShaderSDRFlatFont);
  _Release (bd->VertexShader);
  _Release (bd->VertexShaderSDR);
  _Release (bd->VertexShaderSDRFlat);
  _Release (bd->VertexShaderSDRFlatFont);
  _Release (bd->InputLayout);
}

// ---- Render state and HDR constants -------------------------------------------------

void ImGui_ImplDX11_UpdateHDRConstants (ImDrawData* drawData, ImGui_ImplDX11_VertexConstants* constants)
{
  NARO_ImGui_DX11_LuminanceIn_s in;
  const ImGui_ImplDX11_ViewportData* vd = drawData != nullptr ? ImGui_ImplDX11_GetViewportData (drawData->OwnerViewport) : nullptr;
  if (vd != nullptr)
  {
    // Read only for a swap chain this layer made: draws into other targets keep the
    // default constants.
    const NARO_UISettings_s& s = NARO_UISettings ();
    // Without a record the input keeps its defaults, whatever the settings say. The settings are
    // read at each set-up, so a changed brightness or theme shows in the next frame.
    in.haveRecord      = true;
    in.hdrMode         = vd->HDRMode;
    in.format          = vd->Format;
    in.sdrWhiteNits    = vd->SDRWhiteLevel;
    in.hdrBrightness   = *s.hdrBrightness;
    in.lightTheme      = *s.lightTheme;
    in.linearFontAlpha = *s.linearFontAlpha;
    in.viewerFontAlpha = s.fontAlphaFromLinearOnly;
  }
  NARO_ImGui_DX11_Luminance (in, constants->Luminance);
}

// Runs once per drawn frame and again at each reset marker. It expects the backend data and device
// objects to exist, which RenderDrawData has checked by then.
void ImGui_ImplDX11_SetupRenderState (ImDrawData* drawData, ID3D11DeviceContext* ctx)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();

  D3D11_VIEWPORT vp = { };
  // Adding 0.5 before the cut to int rounds to whole pixels: 1001 units at scale 1.5 give 1501.5
  // and so 1502.
  vp.Width    = static_cast<float> (static_cast<int> (drawData->DisplaySize.x * drawData->FramebufferScale.x + 0.5f));
  vp.Height   = static_cast<float> (static_cast<int> (drawData->DisplaySize.y * drawData->FramebufferScale.y + 0.5f));
  vp.MinDepth = 0.0f;
  vp.MaxDepth = 1.0f;
  ctx->RSSetViewports (1, &vp);

  // The pixel shader's SDR build serves a frame whose constants select the SDR branch
  // (neither the 16-bit float nor the HDR10 one); the full build serves the rest, and any
  // frame whose constants could not be written.
  bool sdr = false;
  D3D11_MAPPED_SUBRESOURCE mapped = { };
  // Discarding gives the buffer fresh memory, so a second set-up within a frame does not disturb
  // draws already queued with the old contents.
  if (SUCCEEDED (ctx->Map (bd->VertexConstants, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
  {
    // Built in a local first and then copied in one go, because mapped memory is slow to read back
    // and should only be written.
    ImGui_ImplDX11_VertexConstants constants = { };
    NARO_ImGui_DX11_Projection (drawData->DisplayPos.x, drawData->DisplayPos.y, drawData->DisplaySize.x,
                                drawData->DisplaySize.y, constants.ProjectionMatrix);
    ImGui_ImplDX11_UpdateHDRConstants (drawData, &constants);
    std::memcpy (mapped.pData, &constants, sizeof (constants));
    ctx->Unmap (bd->VertexConstants, 0);
    const float* lum = constants.Luminance;
    // Elements 1 and 2 count only together: { 1, 0, 5, 0 } selects SDR, while { 1, 2, 5, 0 } and {
    // 1, 0, 0, 3 } do not. Writing the tests as "not greater than" lets a NaN fall on the SDR
    // side.
    sdr = ! (lum [3] > 0.0f) && ! (lum [1] > 0.0f && lum [2] > 0.0f);
  }
  // Vertex and pixel shader switch as a pair, since the output of one must match the input of the
  // other; if either SDR build is absent, both full builds are used. A program stage goes with the
  // full vertex shader.
  const bool sdrBuild = sdr && bd->StagePixelShader == nullptr && bd->PixelShaderSDR != nullptr && bd->VertexShaderSDR != nullptr;
  ID3D11PixelShader*  pixelShader  = bd->StagePixelShader != nullptr ? bd->StagePixelShader
                                   : sdrBuild                        ? bd->PixelShaderSDR
                                                                     : bd->PixelShader;
  ID3D11VertexShader* vertexShader = sdrBuild ? bd->VertexShaderSDR : bd->VertexShader;
  // RenderDrawData reads this after each set-up to decide whether the flat-colour builds may take
  // over.
  bd->FrameSDRBuild = sdrBuild;

  const UINT stride = sizeof (ImDrawVert), offset = 0;
  ctx->IASetInputLayout (bd->InputLayout);
  ctx->IASetVertexBuffers (0, 1, &bd->VB, &stride, &offset);
  // Both buffers are bound from their start; the place of each list inside them is added in
  // DrawIndexed instead.
  ctx->IASetIndexBuffer (bd->IB, DXGI_FORMAT_R16_UINT, 0);
  ctx->IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ctx->VSSetShader (vertexShader, nullptr, 0);
  ctx->VSSetConstantBuffers (0, 1, &bd->VertexConstants);
  ctx->PSSetShader (pixelShader, nullptr, 0);
  ctx->PSSetSamplers (0, 1, &bd->LinearSampler);
  // Other work on the same context may have left a geometry, hull or domain shader bound, and that
  // would run on these triangles too.
  ctx->GSSetShader (nullptr, nullptr, 0);
  ctx->HSSetShader (nullptr, nullptr, 0);
  ctx->DSSetShader (nullptr, nullptr, 0);
  ctx->CSSetShader (nullptr, nullptr, 0);
  const float blendFactor [4] = { 0.0f, 0.0f, 0.0f, 0.0f };
  ctx->OMSetBlendState (bd->BlendState, blendFactor, 0xFFFFFFFFu);
  ctx->OMSetDepthStencilState (bd->DepthStencilState, 0);
  ctx->RSSetState (bd->RasterizerState);
}

// Empty on purpose: RenderDrawData compares the callback's address and runs the set-up itself, so
// this body is not called from there.
void ImGui_ImplDX11_ResetRenderStateMarker (const ImDrawList*, const ImDrawCmd*) { }

// Meant to be queued as a draw callback. The sampler stays in force for the commands that follow,
// until another sampler callback or a reset marker, whose set-up binds the linear one again.
void ImGui_ImplDX11_UseLinearSampler (const ImDrawList*, const ImDrawCmd*)
{
  if (ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ())
    if (bd->Context != nullptr)
      bd->Context->PSSetSamplers (0, 1, &bd->LinearSampler);
}

// When no mipmapped sampler was made, the one bound before stays in place.
void ImGui_ImplDX11_UseMipmappedSampler (const ImDrawList*, const ImDrawCmd*)
{
  if (ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ())
    if (bd->Context != nullptr && bd->MipmapSampler != nullptr)
      bd->Context->PSSetSamplers (0, 1, &bd->MipmapSampler);
}

// Replaces the stage's current block between draws: draws issued earlier keep the old contents,
// later ones see the new. The buffer object stays the same, so a binding made before remains
// valid.
bool NARO_ImGui_DX11_WriteStageCurrent (ID3D11DeviceContext* ctx, const void* block, size_t size)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  // A block larger than the buffer is refused. A smaller one is accepted, but after a discard the
  // bytes behind it are undefined, so the shader must not depend on them.
  if (bd == nullptr || bd->StageCurrent == nullptr || ctx == nullptr || _stage == nullptr || size > _stage->constantBytes)
    return false;
  D3D11_MAPPED_SUBRESOURCE mapped = { };
  if (FAILED (ctx->Map (bd->StageCurrent, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
    return false;
  std::memcpy (mapped.pData, block, size);
  ctx->Unmap (bd->StageCurrent, 0);
  return true;
}

void ImGui_ImplDX11_UsePointSampler (const ImDrawList*, const ImDrawCmd*)
{
  if (ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ())
    if (bd->Context != nullptr)
      bd->Context->PSSetSamplers (0, 1, &bd->PointSampler);
}

// ---- Drawing --------------------------------------------------------------------------

// Whether every triangle of the command has one colour: its three vertices alike in red,
// green and blue (alpha may differ; it is not decoded).  Such a command may take the
// flat-colour builds, which decode the colour per vertex.
static bool _FlatColours (const ImDrawList* list, const ImDrawCmd& cmd)
{
  // The mask keeps the three colour bytes: 0x80FFFFFF and 0xFFFFFFFF, the same white at two
  // opacities, count as equal.
  constexpr ImU32 rgb = ~static_cast<ImU32> (IM_COL32_A_MASK);
  // The offsets here are those within the list. The running totals used in DrawIndexed belong to
  // the merged GPU buffers and must not be added.
  const ImDrawIdx*  idx = list->IdxBuffer.Data + cmd.IdxOffset;
  const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
  // Six indices give the triangles at 0 and 3; a command with fewer than three gives none and
  // counts as flat. The scan ends at the first triangle with mixed colours, such as one from a
  // gradient.
  for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3)
  {
    const ImU32 c = vtx [idx [i]].col & rgb;
    if ((vtx [idx [i + 1]].col & rgb) != c || (vtx [idx [i + 2]].col & rgb) != c)
      return false;
  }
  return true;
}

// A dynamic, CPU-writable buffer of the given binding.
static bool _CreateDynamicBuffer (ID3D11Device* d, UINT bytes, UINT bind, ID3D11Buffer** out)
{
  // Dynamic usage with CPU write access is what permits the discarding Map that RenderDrawData
  // uses each frame.
  D3D11_BUFFER_DESC desc = { };
  desc.ByteWidth      = bytes;
  desc.Usage          = D3D11_USAGE_DYNAMIC;
  desc.BindFlags      = bind;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  return SUCCEEDED (d->CreateBuffer (&desc, nullptr, out));
}

void ImGui_ImplDX11_RenderDrawData (ImDrawData* drawData)
{
  // A minimised viewport has no size: nothing is drawn and no buffer is touched.
  if (drawData == nullptr || drawData->DisplaySize.x <= 0.0f || drawData->DisplaySize.y <= 0.0f)
    return;
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  // A null VertexShader stands for device objects that are not there, as after a failed
  // re-creation; the frame is then skipped.
  if (bd == nullptr || bd->Device == nullptr || bd->Context == nullptr || bd->VertexShader == nullptr)
    return;
  ID3D11DeviceContext* ctx = bd->Context;

  // Textures come before the draw loop, because a new texture gets its view here and the commands
  // below look that view up. A null list means that there are no textures to update.
  if (drawData->Textures != nullptr)
    for (ImTextureData* tex : *drawData->Textures)
      if (tex->Status != ImTextureStatus_OK)
        ImGui_ImplDX11_UpdateTexture (tex);

  // The buffers grow with headroom, and at least to twice a capacity they outgrew, so that
  // they are not made again every frame.  A capacity already raised stays when the
  // creation fails: the next frame tries again.
  if (bd->VB == nullptr || bd->VertexBufferSize < drawData->TotalVtxCount)
  {
    _Release (bd->VB);
    // Doubling applies only to a capacity that proved too small: 5000 with 6000 needed passes
    // 5000. If the buffer is merely absent while its capacity suffices, 0 is passed, so repeated
    // failed creations do not keep doubling the size.
    const int outgrown = bd->VertexBufferSize < drawData->TotalVtxCount ? bd->VertexBufferSize : 0;
    bd->VertexBufferSize = NARO_ImGui_DX11_BufferCapacity (drawData->TotalVtxCount, NARO_DX11_VERTEX_HEADROOM, outgrown);
    if (!_CreateDynamicBuffer (bd->Device, static_cast<UINT> (bd->VertexBufferSize) * sizeof (ImDrawVert),
                               D3D11_BIND_VERTEX_BUFFER, &bd->VB))
      return;
  }
  if (bd->IB == nullptr || bd->IndexBufferSize < drawData->TotalIdxCount)
  {
    // The same rule as for vertices, kept separately since either count can outgrow its buffer
    // alone.
    _Release (bd->IB);
    const int outgrown = bd->IndexBufferSize < drawData->TotalIdxCount ? bd->IndexBufferSize : 0;
    bd->IndexBufferSize = NARO_ImGui_DX11_BufferCapacity (drawData->TotalIdxCount, NARO_DX11_INDEX_HEADROOM, outgrown);
    if (!_CreateDynamicBuffer (bd->Device, static_cast<UINT> (bd->IndexBufferSize) * sizeof (ImDrawIdx),
                               D3D11_BIND_INDEX_BUFFER, &bd->IB))
      return;
  }

  D3D11_MAPPED_SUBRESOURCE vtx = { }, idx = { };
  // The graphics card may still be reading the last frame's vertices. Discarding returns new
  // memory instead of waiting for it.
  if (FAILED (ctx->Map (bd->VB, 0, D3D11_MAP_WRITE_DISCARD, 0, &vtx)))
    return;
  if (FAILED (ctx->Map (bd->IB, 0, D3D11_MAP_WRITE_DISCARD, 0, &idx)))
  {
    // A buffer left mapped could be neither drawn from nor mapped again in the next frame.
    ctx->Unmap (bd->VB, 0);
    return;
  }
  ImDrawVert* vtxDst = static_cast<ImDrawVert*> (vtx.pData);
  ImDrawIdx*  idxDst = static_cast<ImDrawIdx*> (idx.pData);
  // The lists are laid end to end in the order of CmdLists. The draw loop walks them in the same
  // order, and its running offsets are right only as long as both agree.
  for (const ImDrawList* list : drawData->CmdLists)
  {
    std::memcpy (vtxDst, list->VtxBuffer.Data, static_cast<size_t> (list->VtxBuffer.Size) * sizeof (ImDrawVert));
    std::memcpy (idxDst, list->IdxBuffer.Data, static_cast<size_t> (list->IdxBuffer.Size) * sizeof (ImDrawIdx));
    vtxDst += list->VtxBuffer.Size;
    idxDst += list->IdxBuffer.Size;
  }
  ctx->Unmap (bd->VB, 0);
  ctx->Unmap (bd->IB, 0);

  // The font atlas's size for draws of alpha-only textures; zeros for all others.
  D3D11_MAPPED_SUBRESOURCE mapped = { };
  if (FAILED (ctx->Map (bd->FontConstants, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
    return;
  {
    const ImTextureData* atlas = ImGui::GetIO ().Fonts != nullptr ? ImGui::GetIO ().Fonts->TexData : nullptr;
    float* dims = static_cast<float*> (mapped.pData);
    // Sizes below 1, or no atlas at all, become 1, so the shader is not handed a zero size.
    dims [0] = atlas != nullptr ? static_cast<float> (atlas->Width  > 1 ? atlas->Width  : 1) : 1.0f;
    dims [1] = atlas != nullptr ? static_cast<float> (atlas->Height > 1 ? atlas->Height : 1) : 1.0f;
    dims [2] = dims [3] = 0.0f;
    ctx->Unmap (bd->FontConstants, 0);
  }
  if (FAILED (ctx->Map (bd->ZeroConstants, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
    return;
  std::memset (mapped.pData, 0, 16);
  ctx->Unmap (bd->ZeroConstants, 0);

  // A program stage: its font, current and coverage blocks for the frame.
  const bool staged = bd->StagePixelShader != nullptr && _stage != nullptr;
  // Asked once per frame, so that all commands are compared with the same view; without a stage,
  // or without its callback, it is null and no command matches it.
  ID3D11ShaderResourceView*  coverageView = staged && _stage->coverageView ? _stage->coverageView () : nullptr;
  ID3D11UnorderedAccessView* coverageUAV  = staged && bd->StageWritesCoverage && _stage->coverageUAV ? _stage->coverageUAV () : nullptr;
  if (staged)
  {
    D3D11_MAPPED_SUBRESOURCE font = { }, coverage = { }, current = { };
    const ImTextureData* atlas = ImGui::GetIO ().Fonts != nullptr ? ImGui::GetIO ().Fonts->TexData : nullptr;
    if (FAILED (ctx->Map (bd->StageFont, 0, D3D11_MAP_WRITE_DISCARD, 0, &font)))
      return;
    if (FAILED (ctx->Map (bd->StageCoverage, 0, D3D11_MAP_WRITE_DISCARD, 0, &coverage)))
    {
      ctx->Unmap (bd->StageFont, 0);
      return;
    }
    // The callback fills both mapped blocks at once and gets an atlas size of 1 x 1 when there is
    // no atlas.
    const bool filled = _stage->fillFrame != nullptr &&
                        _stage->fillFrame (font.pData, coverage.pData, atlas != nullptr ? atlas->Width : 1, atlas != nullptr ? atlas->Height : 1);
    // Both blocks are unmapped before the result is looked at, so a refusal by the callback leaves
    // nothing mapped. The same order is kept for the current block below.
    ctx->Unmap (bd->StageFont, 0);
    ctx->Unmap (bd->StageCoverage, 0);
    if (!filled || FAILED (ctx->Map (bd->StageCurrent, 0, D3D11_MAP_WRITE_DISCARD, 0, &current)))
      return;
    const bool ok = _stage->fillCurrent != nullptr && _stage->fillCurrent (current.pData);
    ctx->Unmap (bd->StageCurrent, 0);
    if (!ok)
      return;
  }

  // Placed behind the last early return, so a frame given up above has not touched the pipeline
  // state.
  ImGui_ImplDX11_SetupRenderState (drawData, ctx);
  if (coverageUAV != nullptr)
  {
    // Zero bits clear integer (per-gamut bits) and float formats alike.
    const UINT zero [4] = { 0, 0, 0, 0 };
    // Cleared once ahead of the commands, so that coverage gathers over the frame's image draws
    // and carries nothing over from the last frame.
    ctx->ClearUnorderedAccessViewUint (coverageUAV, zero);
  }
  ImGuiPlatformIO& pio = ImGui::GetPlatformIO ();
  // Offered to user callbacks through the platform IO while the commands run; the pointer is taken
  // back after the loop, so code outside a draw finds null.
  bd->RenderState = { bd->Device, ctx, bd->VertexConstants };
  pio.Renderer_RenderState = &bd->RenderState;

  // Per command only what changes is set: the pixel constants, the scissor and the view
  // are remembered from the last draw, and forgotten after a user callback, which may set
  // anything.  The reset marker re-runs the frame's set-up, which leaves those three alone.
  ID3D11Buffer* const        frameConstants = staged ? bd->StageCurrent : bd->ZeroConstants;
  // Null matches no real buffer, which forces the first bind.
  ID3D11Buffer*              boundConstants = nullptr;
  ID3D11ShaderResourceView*  boundView      = nullptr;
  // A flag of its own is needed because null is a legitimate view: comparing pointers alone would
  // take an unbound slot for a null view that was already set.
  bool                       viewBound      = false;
  D3D11_RECT                 boundScissor   = { };
  bool                       scissorBound   = false;
  const auto bindConstants = [&] (ID3D11Buffer* buffer) {
    if (buffer != boundConstants)
    {
      ctx->PSSetConstantBuffers (0, 1, &buffer);
      boundConstants = buffer;
    }
  };
  // In an SDR frame a command whose triangles each have one colour takes the flat-colour
  // builds (of an alpha-only texture, the font builds); the set-up bound the others.  After
  // a user callback (other than this layer's sampler callbacks) the shaders are the
  // callback's until the next reset marker, and are left alone.
  const bool flatBuilds = bd->VertexShaderSDRFlat != nullptr && bd->PixelShaderSDRFlat != nullptr &&
                          bd->PixelShaderSDRFlatFont != nullptr && bd->VertexShaderSDRFlatFont != nullptr;
  bool switchBuilds = flatBuilds && bd->FrameSDRBuild;
  // Right only when the set-up chose the SDR builds, and consulted only while switchBuilds is
  // true, which demands just that.
  ID3D11VertexShader* boundVertex = bd->VertexShaderSDR;
  ID3D11PixelShader*  boundPixel  = bd->PixelShaderSDR;

  // Where the current list begins in the merged buffers.
  int globalVtx = 0, globalIdx = 0;
  const ImVec2 clipOff = drawData->DisplayPos, clipScale = drawData->FramebufferScale;
  for (const ImDrawList* list : drawData->CmdLists)
  {
    for (const ImDrawCmd& cmd : list->CmdBuffer)
    {
      if (cmd.UserCallback != nullptr)
      {
        // A callback finds the frame's pixel constants bound, as every draw starts from them.
        bindConstants (frameConstants);
        if (cmd.UserCallback == ImGui_ImplDX11_ResetRenderStateMarker || cmd.UserCallback == ImDrawCallback_ResetRenderState)
        {
          // The set-up also binds the linear sampler and the SDR pair again, so the tracked
          // shaders below are put back to match.
          ImGui_ImplDX11_SetupRenderState (drawData, ctx);
          switchBuilds = flatBuilds && bd->FrameSDRBuild;
          boundVertex  = bd->VertexShaderSDR;
          boundPixel   = bd->PixelShaderSDR;
        }
        else
        {
          cmd.UserCallback (list, &cmd);
          // Forgetting all three makes the next draw set its constants, view and scissor anew,
          // whatever the callback left behind.
          boundConstants = nullptr;
          viewBound = scissorBound = false;
          // This layer's sampler callbacks leave the shaders as they were.
          switchBuilds = switchBuilds && (cmd.UserCallback == ImGui_ImplDX11_UseLinearSampler ||
                                          cmd.UserCallback == ImGui_ImplDX11_UsePointSampler ||
                                          cmd.UserCallback == ImGui_ImplDX11_UseMipmappedSampler);
        }
        continue;
      }
      // Clip rectangles are in ImGui's coordinates and scissors in pixels of the target. With a
      // display position of (100, 50) and scale 2, the rectangle (110, 60) to (210, 160) becomes
      // (20, 20) to (220, 220).
      const ImVec2 clipMin ((cmd.ClipRect.x - clipOff.x) * clipScale.x, (cmd.ClipRect.y - clipOff.y) * clipScale.y);
      const ImVec2 clipMax ((cmd.ClipRect.z - clipOff.x) * clipScale.x, (cmd.ClipRect.w - clipOff.y) * clipScale.y);
      // An empty rectangle shows nothing, so the command is skipped before any state is changed
      // for it.
      if (clipMax.x <= clipMin.x || clipMax.y <= clipMin.y)
        continue;
      const D3D11_RECT scissor = { static_cast<LONG> (clipMin.x), static_cast<LONG> (clipMin.y),
                                   static_cast<LONG> (clipMax.x), static_cast<LONG> (clipMax.y) };
      if (! scissorBound || std::memcmp (&scissor, &boundScissor, sizeof (scissor)) != 0)
      {
        ctx->RSSetScissorRects (1, &scissor);
        boundScissor = scissor;
        scissorBound = true;
      }

      // The identifier of a library texture is its view; a texture that failed to create
      // has none and samples nothing.
      ID3D11Buffer* constants = frameConstants;
      // A reference carries either a plain identifier or a pointer to texture data. The data wins,
      // since its identifier may have been assigned only moments ago by UpdateTexture.
      ImTextureID id = cmd.TexRef._TexID;
      bool alphaOnly = false;
      if (const ImTextureData* tex = cmd.TexRef._TexData)
      {
        id = tex->TexID;
        alphaOnly = tex->Format == ImTextureFormat_Alpha8;
        if (alphaOnly)
          constants = staged ? bd->StageFont : bd->FontConstants;
      }
      // The identifier is the view's address, as stored by UpdateTexture. No reference is taken
      // here, so a view supplied by other code must live until the command was drawn.
      ID3D11ShaderResourceView* view = reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<uintptr_t> (id));
      // The null test matters: with no coverage view, a texture without a view would otherwise
      // compare equal and get the coverage block.
      if (staged && view != nullptr && view == coverageView)
        constants = bd->StageCoverage;
      bindConstants (constants);
      // The coverage texture is written while images are drawn, never while it is read.
      ID3D11RenderTargetView* target = nullptr;
      const bool writeCoverage = coverageUAV != nullptr && view != coverageView;
      if (writeCoverage)
      {
        // Binding the coverage output means naming the render target again, so the current one is
        // fetched first. The call adds a reference, which is released after the draw.
        ctx->OMGetRenderTargets (1, &target, nullptr);
        // Render targets and unordered access views share their slots: the target holds slot 0, so
        // coverage goes to slot 1.
        ctx->OMSetRenderTargetsAndUnorderedAccessViews (1, &target, nullptr, 1, 1, &coverageUAV, nullptr);
      }
      if (! viewBound || view != boundView)
      {
        ctx->PSSetShaderResources (0, 1, &view);
        boundView = view;
        viewBound = true;
      }
      if (switchBuilds)
      {
        // The scan walks the command's indices on the CPU, and only in frames where the outcome
        // can change a shader.
        const bool flat = _FlatColours (list, cmd);
        ID3D11VertexShader* vertex = ! flat ? bd->VertexShaderSDR : alphaOnly ? bd->VertexShaderSDRFlatFont : bd->VertexShaderSDRFlat;
        ID3D11PixelShader*  pixel  = ! flat ? bd->PixelShaderSDR : alphaOnly ? bd->PixelShaderSDRFlatFont : bd->PixelShaderSDRFlat;
        if (vertex != boundVertex)
        {
          ctx->VSSetShader (vertex, nullptr, 0);
          boundVertex = vertex;
        }
        if (pixel != boundPixel)
        {
          ctx->PSSetShader (pixel, nullptr, 0);
          boundPixel = pixel;
        }
      }
      // If the lists before hold 300 indices and 200 vertices, a command with index offset 30 and
      // vertex offset 0 starts at index 330 with base vertex 200.
      ctx->DrawIndexed (cmd.ElemCount, cmd.IdxOffset + static_cast<UINT> (globalIdx),
                        static_cast<INT> (cmd.VtxOffset) + globalVtx);
      // Unbound straight after the draw, so that the next command may read the coverage texture:
      // Direct3D does not allow a resource to be bound for writing and reading at once.
      if (writeCoverage)
      {
        ID3D11UnorderedAccessView* none = nullptr;
        ctx->OMSetRenderTargetsAndUnorderedAccessViews (1, &target, nullptr, 1, 1, &none, nullptr);
      }
      if (target != nullptr)
        target->Release ();
    }
    // Advanced per list and not per command, so skipped commands and callbacks do not shift the
    // lists that follow.
    globalIdx += list->IdxBuffer.Size;
    globalVtx += list->VtxBuffer.Size;
  }
  pio.Renderer_RenderState = nullptr;
}

// ---- Textures -----------------------------------------------------------------------

struct _BackendTexture
{
  // One such record hangs on each created texture through BackendUserData and owns both
  // references. Either may be null when its creation failed.
  ID3D11Texture2D*          texture = nullptr;
  ID3D11ShaderResourceView* view    = nullptr;
};

void ImGui_ImplDX11_DestroyTexture (ImTextureData* tex)
{
  // A texture that was never created has no record; it still gets its identifier and status reset
  // below.
  if (auto* bt = static_cast<_BackendTexture*> (tex->BackendUserData))
  {
    _Release (bt->view);
    _Release (bt->texture);
    IM_DELETE (bt);
  }
  tex->SetTexID (ImTextureID_Invalid);
  tex->BackendUserData = nullptr;
  // Pixels still held and not on their way out: upload them again at the next draw
  // (after a device re-creation, for example).
  const bool leaving = tex->Status == ImTextureStatus_WantDestroy || tex->WantDestroyNextFrame;
  // After a device re-creation, a texture that was OK and still has its pixels becomes WantCreate.
  // One in WantDestroy, or without pixels, ends as Destroyed.
  tex->SetStatus ((tex->Pixels != nullptr && !leaving) ? ImTextureStatus_WantCreate : ImTextureStatus_Destroyed);
}

void ImGui_ImplDX11_UpdateTexture (ImTextureData* tex)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  if (bd == nullptr || bd->Device == nullptr)
    return;
  const bool alpha = tex->Format == ImTextureFormat_Alpha8;
  const DXGI_FORMAT format = alpha ? DXGI_FORMAT_A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
  // Bytes per full row: an RGBA texture 512 wide has 2048. Partial updates use it too, because
  // their source pointer lies inside the full image.
  const UINT pitch = static_cast<UINT> (tex->Width * tex->BytesPerPixel);

  // Creation uploads the whole image, so updates queued for the same texture are already contained
  // in it; hence the two cases exclude each other.
  if (tex->Status == ImTextureStatus_WantCreate)
  {
    auto* bt = IM_NEW (_BackendTexture) ();
    D3D11_TEXTURE2D_DESC desc = { };
    desc.Width            = static_cast<UINT> (tex->Width);
    desc.Height           = static_cast<UINT> (tex->Height);
    desc.MipLevels        = 1;
    desc.ArraySize        = 1;
    desc.Format           = format;
    desc.SampleDesc.Count = 1;
    desc.Usage            = D3D11_USAGE_DEFAULT;
    desc.BindFlags        = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA init = { tex->Pixels, pitch, 0 };
    if (SUCCEEDED (bd->Device->CreateTexture2D (&desc, &init, &bt->texture)))
    {
      D3D11_SHADER_RESOURCE_VIEW_DESC view = { };
      view.Format              = format;
      view.ViewDimension       = D3D11_SRV_DIMENSION_TEXTURE2D;
      view.Texture2D.MipLevels = 1;
      bd->Device->CreateShaderResourceView (bt->texture, &view, &bt->view);
    }
    else
      LOG_FATAL << "Failed creating texture " << tex->Width << "x" << tex->Height << " (format "
                << static_cast<int> (tex->Format) << ")!";
    // Marked OK even without a view: draws of it sample nothing instead of asking again
    // every frame.
    tex->SetTexID (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (bt->view)));
    tex->BackendUserData = bt;
    tex->SetStatus (ImTextureStatus_OK);
  }
  else if (tex->Status == ImTextureStatus_WantUpdates)
  {
    // If the earlier creation failed there is nothing to write to; the request is still marked as
    // done below.
    auto* bt = static_cast<_BackendTexture*> (tex->BackendUserData);
    if (bt != nullptr && bt->texture != nullptr)
      for (const ImTextureRect& r : tex->Updates)
      {
        // The right and bottom edges are exclusive: a rectangle at (10, 20) of 30 x 5 gives left
        // 10, top 20, right 40, bottom 25. Front 0 and back 1 cover the single depth slice of a 2D
        // texture.
        const D3D11_BOX box = { r.x, r.y, 0, static_cast<UINT> (r.x + r.w), static_cast<UINT> (r.y + r.h), 1 };
        bd->Context->UpdateSubresource (bt->texture, 0, &box, tex->GetPixelsAt (r.x, r.y), pitch, 0);
      }
    tex->SetStatus (ImTextureStatus_OK);
  }
  // Destruction waits until the texture has gone unused for at least one frame, so commands of the
  // present frame can still sample it.
  if (tex->Status == ImTextureStatus_WantDestroy && tex->UnusedFrames > 0)
    ImGui_ImplDX11_DestroyTexture (tex);
}

// ---- Per-frame device check -------------------------------------------------------

static bool _ViewportHasWindow (ImGuiViewport* vp)
{
  // The window may be gone by the time a re-creation runs, so the handle is also checked with the
  // system before a swap chain is made for it.
  HWND hWnd = static_cast<HWND> (vp->PlatformHandleRaw != nullptr ? vp->PlatformHandleRaw : vp->PlatformHandle);
  return hWnd != nullptr && IsWindow (hWnd);
}

// Has to run before the frame is drawn: it replaces a lost or outdated device and makes the device
// objects that RenderDrawData requires. The numbered steps depend on their order, from releasing
// the old parts to building new ones.
void ImGui_ImplDX11_NewFrame (void)
{
  ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ();
  if (bd == nullptr)
    return;
  const uint32_t now = static_cast<uint32_t> (NARO_CurrentTimeMs.load ());

  // 1. What happened since the last frame.  A backend left without a device by a failed
  // re-creation counts as lost, so later frames try again.
  const bool lost    = NARO_D3D11_DeviceLost || bd->Device == nullptr || FAILED (NARO_ImGui_DX11_RemovedReason (bd->Device));
  // Published for other code, and sticky: the flag itself feeds the test above, so a loss reported
  // from elsewhere lasts until step 7 succeeds.
  NARO_D3D11_DeviceLost = lost;
  // Not asked while the device is lost, as that path creates a new device anyway.
  const bool pending = !lost && _HardwarePending ();
  // A factory stops being current when the system's adapters or outputs change. After a rebind the
  // factory may be null, so that is tested first.
  const bool stale   = !lost && bd->Factory != nullptr && !NARO_ImGui_DX11_FactoryCurrent (bd->Factory);

  // 2. A dead GPU is tried again once per NARO_DX11_RECREATE_RETRY_MS of frame clock,
  // not on every frame.
  NARO_D3D11_Recreating = false;
  // The first loss is handled at once, as no attempt is recorded yet. The unsigned difference
  // survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms. A device that is not lost
  // never waits here.
  const bool waitForRetry = lost && bd->RecreateAttempted && (now - bd->LastRecreateAttemptMs) < NARO_DX11_RECREATE_RETRY_MS;
  if (!waitForRetry && (NARO_D3D11_RecreateRequested || stale || lost || pending))
  {
    // 3.
    NARO_D3D11_RecreateRequested = false;
    NARO_D3D11_Recreating        = true;

    // 4. The swap chain goes before the device.
    LOG_DEBUG << "Destroying any existing swapchains and their wait objects...";
    ImGui_ImplDX11_DestroyWindow (ImGui::GetMainViewport ());

    // 5.
    ImGui_ImplDX11_InvalidateDeviceObjects ();
    if (bd->Context != nullptr)
    {
      LOG_DEBUG << "Clearing ID3D11DeviceContext state and flushing...";
      // Direct3D 11 puts off the destruction of objects that are still bound or queued. Unbinding
      // and flushing really frees the old swap chain, which a flip-model successor on the same
      // window requires.
      bd->Context->ClearState ();
      bd->Context->Flush ();
    }

    // 6.
    if (stale || lost || pending)
    {
      LOG_DEBUG << "Recreating factory...";
      // A plain re-creation request does not come through here and keeps its factory.
      _Release (bd->Factory);
      // When only the factory is out of date the device stays, and a new factory is enough.
      if (!lost && !pending)
        NARO_D3D11_CreateFactory (&bd->Factory);
      else if (pending)
      {
        LOG_DEBUG << "Switching from the WARP device to the hardware device...";
        // Released before the exchange, because SetDevice overwrites the fields. Should the
        // adoption fail, the backend has no device and the next frame treats it as lost.
        _ReleaseDevice (bd);
        if (_AdoptPendingDevice ())
          ImGui_ImplDX11_SetDevice ();
      }
    }

    // 7. The lost state holds until a device was made again.
    if (lost)
    {
      LOG_DEBUG << "Recreating the D3D11 device...";
      _ReleaseDevice (bd);
      {
        // Workers take references under this lock; the new device is made outside it.
        NARO_D3D11_Exchanging.store (true);
        // The context goes before its device, and both while the lock is held, so a worker cannot
        // pick up a pointer that is about to be released.
        std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
        IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
        IUnknown_AtomicRelease (NARO_D3D11Device);
        NARO_D3D11_Exchanging.store (false);
      }
      // Recorded before the attempt, so that a failure also starts the waiting time.
      bd->RecreateAttempted     = true;
      bd->LastRecreateAttemptMs = now;
      // Success is taken from the global pointer as well as from the return value, since SetDevice
      // binds whatever that pointer holds.
      if (_CreateDevice () && NARO_D3D11Device != nullptr)
      {
        // Takes references to the new pair. The old objects were released in step 5, so step 9
        // finds no vertex shader and builds the set on this device.
        ImGui_ImplDX11_SetDevice ();
        NARO_D3D11_DeviceLost  = false;
        bd->RecreateAttempted  = false;
        NARO_DeviceChangeState = 1;
      }
    }

    // 8.
    bool& hdrDisplayEnabled = *NARO_UISettings ().hdrDisplayEnabled;
    if (NARO_Util_IsWindows10v1709OrGreater ())
    {
      // One monitor with HDR switched on is enough: off, on, off gives true. An empty monitor list
      // gives false.
      bool anyHdr = false;
      for (const monitor_s& m : NARO_ImGui_DX11_Monitors ())
        anyHdr |= m.hdrEnabled;
      hdrDisplayEnabled = anyHdr;
    }
    else
      hdrDisplayEnabled = false;
    LOG_DEBUG << "Recreating any necessary swapchains and their wait objects...";
    if (ImGuiViewport* vp = ImGui::GetMainViewport (); _ViewportHasWindow (vp))
      ImGui_ImplDX11_CreateWindow (vp);
  }

  // 9.
  if (bd->VertexShader == nullptr)
    ImGui_ImplDX11_CreateDeviceObjects ();
}
