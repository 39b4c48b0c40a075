// The viewer's build of the shared UI renderer (see pela_renderer.h).
#include "pela_renderer.h"

#include <cstring>

#include "pela_settings.h"
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Connects the viewer's constant rules to the shared ImGui DirectX 11 renderer.
  // PELA_Renderer_Install registers a pixel stage whose function pointers lead back here, so the
  // renderer can pull the font, coverage and current blocks without knowing the viewer's settings.
  // Each block is computed from a fresh settings snapshot plus the shared PELA_HDRPresentation
  // state. The draw callbacks rewrite the current block in the middle of a draw list: one switches
  // to a single image's light data, another puts the frame's own values back.
  bool _FillFrame (void* font, void* coverage, int atlasWidth, int atlasHeight)
  {
    // One snapshot serves both blocks, so font and coverage agree on the settings and on whether
    // HDR output is active.
    const PELA_DX11_ConstantsIn_s in = PELA_Renderer_ConstantsIn ();
    PELA_HDRPresentation_s& state = PELA_HDRPresentation ();
    const PELA_DX11_PixelConstants_s f = PELA_DX11_FontConstants (in, state, atlasWidth, atlasHeight);
    const PELA_DX11_PixelConstants_s c = PELA_DX11_CoverageConstants (in, state);
    std::memcpy (font, &f, sizeof (f));
    std::memcpy (coverage, &c, sizeof (c));
    // Image blocks compare with this copy, not with displayMaxNits. A display maximum changed
    // later therefore reaches them only after the next run of this function; before the first run
    // they use the initial 203.
    state.imageDisplayMaxNits = state.displayMaxNits;
    return true;
  }

  bool _FillCurrent (void* current)
  {
    const PELA_HDRPresentation_s& state = PELA_HDRPresentation ();
    // The peak is not raised here, so a frame light of 0 nits stays 0.
    const PELA_DX11_PixelConstants_s k =
      PELA_DX11_ImageConstants (PELA_Renderer_ConstantsIn (), state, state.frameLight, state.visualization, false);
    std::memcpy (current, &k, sizeof (k));
    return true;
  }

  ID3D11ShaderResourceView*  _CoverageView (void) { return static_cast<ID3D11ShaderResourceView*> (PELA_HDRPresentation ().coverageSRV); }
  ID3D11UnorderedAccessView* _CoverageUAV (void)  { return static_cast<ID3D11UnorderedAccessView*> (PELA_HDRPresentation ().coverageUAV); }
}

void PELA_Renderer_Install (void)
{
  // Static, so the pointer passed to NARO_ImGui_DX11_SetPixelStage stays valid after this function
  // returns.
  static NARO_ImGui_DX11_PixelStage_s stage;
  stage.bytecode      = NARO_ImGui_DX11_ViewerPixelShader (&stage.bytecodeSize);
  stage.bytecode40    = NARO_ImGui_DX11_ViewerPixelShader40 (&stage.bytecode40Size);
  stage.constantBytes = sizeof (PELA_DX11_PixelConstants_s);
  stage.fillFrame     = _FillFrame;
  stage.fillCurrent   = _FillCurrent;
  stage.coverageView  = _CoverageView;
  stage.coverageUAV   = _CoverageUAV;
  NARO_ImGui_DX11_SetPixelStage (&stage);
  NARO_D3D11_LogResize = false;
}

PELA_DX11_ConstantsIn_s PELA_Renderer_ConstantsIn (void)
{
  const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  PELA_DX11_ConstantsIn_s in;
  in.iHDRMode              = s.iHDRMode;
  in.iHDRTonemap           = s.iHDRTonemap;
  in.iSDRToneMapper        = s.iSDRToneMapper;
  in.b99thPercentileMaxCLL = s.b99thPercentileMaxCLL;
  in.bImageAlpha           = s.bImageAlpha;
  in.bAlphaCheckerboard    = s.bAlphaCheckerboard;
  // HDR output: Windows 10 1709 (build 16299) or later and, after the monitor list was
  // brought up to date, some monitor shows HDR.
  in.hdrOutputActive       = NARO_Util_DisplaySource ().isWindows10v1709OrGreater () && NARO_Util_IsHDRActive ();
  return in;
}

bool ImGui_ImplDX11_UpdatePixelConstants (ID3D11DeviceContext* context, const PELA_ImageLightInfo& light,
                                          uint32_t visualization, bool raiseToOne)
{
  const PELA_DX11_PixelConstants_s k =
    PELA_DX11_ImageConstants (PELA_Renderer_ConstantsIn (), PELA_HDRPresentation (), light, visualization, raiseToOne);
  return NARO_ImGui_DX11_WriteStageCurrent (context, &k, sizeof (k));
}

void ImGui_ImplDX11_Callback_ImageConstants (const ImDrawList*, const ImDrawCmd* cmd)
{
  // The size must match exactly, because the copy below reads a whole light block from the user
  // data.
  if (cmd == nullptr || cmd->UserCallbackData == nullptr || cmd->UserCallbackDataSize != static_cast<int> (sizeof (PELA_ImageLightInfo)))
    return;
  PELA_ImageLightInfo light;
  std::memcpy (&light, cmd->UserCallbackData, sizeof (light));
  // Without a backend nothing is written. Visualization 0 keeps the heat map and the other
  // overlays off this image, and true lifts an unmeasured peak of 0 to 1 nit.
  if (ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ())
    ImGui_ImplDX11_UpdatePixelConstants (bd->Context, light, 0, true);
}

void ImGui_ImplDX11_Callback_FrameConstants (const ImDrawList*, const ImDrawCmd*)
{
  const PELA_HDRPresentation_s& state = PELA_HDRPresentation ();
  // These are the same arguments _FillCurrent uses, which undoes an earlier image callback for the
  // draws that follow.
  if (ImGui_ImplDX11_Data* bd = ImGui_ImplDX11_GetBackendData ())
    ImGui_ImplDX11_UpdatePixelConstants (bd->Context, state.frameLight, state.visualization, false);
}

void ImGui_ImplDX11_Callback_SamplerMipmapped (const ImDrawList* list, const ImDrawCmd* cmd)
{
  ImGui_ImplDX11_UseMipmappedSampler (list, cmd);
}
