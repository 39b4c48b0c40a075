// Decision rules of the Direct3D 11 renderer and its swap chains, kept apart from the
// device: settings, display facts and descriptions in, choices and constants out.  The
// renderer (naro_imgui_impl_dx11*.cpp) gathers the facts and applies the answers.
//
// Index:
//   Constants ........... capacities, texture limits, the SDR reference white;
//                         NARO_ImGui_DX11_BufferCapacity
//   Swap-chain format ... NARO_ImGui_DX11_ChooseFormat
//   Output and HDR ...... NARO_ImGui_DX11_ChooseOutput, _HDRColorSpace, _HDRActivates,
//                         _MonitorSupportsHDR, _ChooseSDRWhite
//   Shader constants .... NARO_ImGui_DX11_Projection, NARO_ImGui_DX11_Luminance
//   Presentation ........ NARO_ImGui_DX11_PresentParams, the swap-chain table
#pragma once

#include <dxgi1_6.h>

#include <cstdint>
#include <string>
#include <vector>

struct monitor_s;

// ---- Constants --------------------------------------------------------------------------

constexpr int   NARO_DX11_VERTEX_HEADROOM  = 5000;   // vertices added whenever the buffer grows
constexpr int   NARO_DX11_INDEX_HEADROOM   = 10000;  // indices likewise
constexpr int   NARO_DX11_TEXTURE_MAX      = 16384;  // feature level 11_0 and above
constexpr int   NARO_DX11_TEXTURE_MAX_10   = 8192;   // below 11_0
constexpr float NARO_DX11_SDR_WHITE_NITS   = 80.0f;  // sRGB reference white; scRGB 1.0
constexpr UINT  NARO_DX11_BUFFER_COUNT     = 3;
constexpr DWORD NARO_DX11_FIRST_WAIT_MS    = 1000;   // the one wait on a new waitable swap chain
constexpr int   NARO_DX11_FRAMES_BEFORE_RECREATE = 4; // a viewport without swap chain asks after this frame
constexpr uint32_t NARO_DX11_RECREATE_RETRY_MS = 1000; // a failed device re-creation is retried after this

// The capacity a dynamic vertex or index buffer is made with for `needed` elements:
// `needed` + `headroom`, and when an existing capacity `outgrown` proved too small, at
// least twice that, so that a list that grows a little every frame makes its buffer again
// only a few times.  `outgrown` is 0 when the buffer is merely missing.
int NARO_ImGui_DX11_BufferCapacity (int needed, int headroom, int outgrown);

// ---- Swap-chain format ------------------------------------------------------------------

// "HDR" (0 off, 1 HDR10, 2 scRGB) wins while a display has HDR on; otherwise "SDR"
// (0 8 bits, 1 10 bits from Windows 10 build 16299, 2 16-bit float).  An SDR frame on a
// float buffer holds linear light, right only where the system composes the buffer as
// such (scRGB); where it shows the values as they are (floatComposedLinear false), "SDR" 2
// is drawn as "SDR" 1, sRGB-encoded.
DXGI_FORMAT NARO_ImGui_DX11_ChooseFormat (bool hdrOnDisplay, int hdrSetting, int sdrSetting, bool build16299OrLater,
                                          bool floatComposedLinear = true);

// ---- Output and HDR ---------------------------------------------------------------------

// The output that shows the largest part of the window: the area of each intersection,
// 0 when apart; the search starts from -1 so the first output is always taken, later
// ones only when strictly larger.  -1 when there are no outputs.
int NARO_ImGui_DX11_ChooseOutput (const RECT& window, const RECT* outputs, int count);

// The colour space an HDR setting asks for: scRGB (linear, BT.709) for 2, PQ with
// BT.2020 primaries otherwise.
DXGI_COLOR_SPACE_TYPE NARO_ImGui_DX11_HDRColorSpace (int hdrSetting);

// HDR is switched on only for a monitor that supports it, with "HDR" above 0, when the
// swap chain can present in the wanted colour space and the output already shows the
// PQ / BT.2020 colour space (the display itself is in HDR).
bool NARO_ImGui_DX11_HDRActivates (bool hdrSupported, int hdrSetting, bool presentSupported,
                                   DXGI_COLOR_SPACE_TYPE outputColorSpace);

// HDR support of the monitor that shows an output: its record's; with no monitor handle
// whether any monitor supports HDR; false before Windows 10 1709.
bool NARO_ImGui_DX11_MonitorSupportsHDR (bool windows10v1709, HMONITOR monitor, const std::vector<monitor_s>& monitors);

// The SDR white level of the output's monitor record; 80 without one.  A monitor handle
// without a record asks for one re-read of the monitor list (reread = true) the first
// time it is met in a row: lastUnmatched remembers it.
float NARO_ImGui_DX11_ChooseSDRWhite (HMONITOR monitor, const std::vector<monitor_s>& monitors,
                                      HMONITOR& lastUnmatched, bool& reread);

// ---- Shader constants -------------------------------------------------------------------

// Orthographic projection of the display rectangle, rows as the vertex stage reads them.
void NARO_ImGui_DX11_Projection (float left, float top, float width, float height, float out [4][4]);

// Font-alpha code 1 to 4: (light ? 2 : 0) + (linear font alpha ? 2 : 1).
int NARO_ImGui_DX11_FontAlphaCode (bool lightTheme, bool linearFontAlpha);

struct NARO_ImGui_DX11_LuminanceIn_s
{
  bool        haveRecord      = false;   // the draw data's viewport has a renderer record
  int         hdrMode         = 0;       // the record's: 0 SDR, 1 HDR10, 2 scRGB
  DXGI_FORMAT format          = DXGI_FORMAT_R8G8B8A8_UNORM;
  float       sdrWhiteNits    = NARO_DX11_SDR_WHITE_NITS;
  int         hdrBrightness   = 203;     // "HDR Brightness", nits
  bool        lightTheme      = false;
  bool        linearFontAlpha = false;   // "Linear Font Alpha"
  bool        viewerFontAlpha = false;   // the viewer's w column: 2 with linear font alpha, else 1
};
// The Luminance vector: x output scale, y HDR, z PQ or 10-bit target, w font-alpha code
// (on scRGB and 16-bit float outputs only; the viewer's code ignores the theme).
void NARO_ImGui_DX11_Luminance (const NARO_ImGui_DX11_LuminanceIn_s& in, float out [4]);

// ---- Presentation -----------------------------------------------------------------------

// Sync interval 2 in "UI Mode" 2 (VRR compatibility), else 1; flip effects restart the
// queue on every present so frames still waiting are dropped instead of shown late.
void NARO_ImGui_DX11_PresentParams (int uiMode, DXGI_SWAP_EFFECT effect, UINT* syncInterval, UINT* flags);

bool NARO_ImGui_DX11_IsFlipEffect (DXGI_SWAP_EFFECT effect);

// Whether the main window's swap-chain table is logged again: height, flags, format or
// swap effect changed (a change of width alone is not worth a table).
bool NARO_ImGui_DX11_SwapChainTableChanged (const DXGI_SWAP_CHAIN_DESC1& last, const DXGI_SWAP_CHAIN_DESC1& now);

// "The swapchain format has been changed:" and the table of resolution, dynamic range,
// SDR white level, format, buffers, flags and swap effect.
std::string NARO_ImGui_DX11_SwapChainTable (const DXGI_SWAP_CHAIN_DESC1& desc, bool hdrActive, float sdrWhiteNits);
