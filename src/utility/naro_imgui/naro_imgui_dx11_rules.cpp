// Decision rules of the Direct3D 11 renderer and its swap chains (see the header).
#include "naro_imgui_dx11_rules.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sstream>

#include "../ov_utility/naro_display.h"

// Turns settings, display facts and swap-chain descriptions into sizes, formats, colour spaces,
// shader constants and log text. The functions keep nothing between calls; the SDR white lookup,
// which needs a memory, gets it by reference from its caller. The answers must agree with each
// other: the luminance vector follows the HDR mode first and looks at the buffer format only for
// SDR, and the format and colour-space choices both split on HDR setting 2. Sizes and areas are
// computed in 64 bits, so extreme input does not overflow.
int NARO_ImGui_DX11_BufferCapacity (int needed, int headroom, int outgrown)
{
  // For 12000 needed, 5000 headroom and 11000 outgrown, the plain sum is 17000 and the doubled
  // size 22000, so 22000 wins. An outgrown capacity that would still fit counts as 0 and leaves
  // the plain sum.
  const long long plain   = static_cast<long long> (needed) + headroom;
  const long long doubled = outgrown > 0 && outgrown < needed ? 2LL * outgrown : 0;
  return static_cast<int> (std::min<long long> (std::max (plain, doubled), INT_MAX));
}

DXGI_FORMAT NARO_ImGui_DX11_ChooseFormat (bool hdrOnDisplay, int hdrSetting, int sdrSetting, bool build16299OrLater,
                                          bool floatComposedLinear)
{
  // With the HDR setting at 0 the SDR choice applies even on a display that has HDR on.
  if (hdrOnDisplay && hdrSetting > 0)
    return hdrSetting == 2 ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R10G10B10A2_UNORM;
  switch (sdrSetting)
  {
    case 2:
      if (floatComposedLinear)
        return DXGI_FORMAT_R16G16B16A16_FLOAT;
      // Setting 2 now obeys the build check of setting 1 as well, so an older build ends up with 8
      // bits.
      [[fallthrough]];
    case 1:  return build16299OrLater ? DXGI_FORMAT_R10G10B10A2_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
    default: return DXGI_FORMAT_R8G8B8A8_UNORM;
  }
}

int NARO_ImGui_DX11_ChooseOutput (const RECT& window, const RECT* outputs, int count)
{
  int     best = -1;
  int64_t bestArea = -1;
  for (int i = 0; i < count; ++i)
  {
    const RECT& o = outputs [i];
    // Each side is clamped to 0 before the product, because two negative gaps would multiply to a
    // positive area. A window from 1800 to 2200 overlaps an output from 0 to 1920 by 120 and its
    // neighbour from 1920 to 3840 by 280.
    const int64_t w = std::max<int64_t> (0, static_cast<int64_t> (std::min (window.right, o.right)) - std::max (window.left, o.left));
    const int64_t h = std::max<int64_t> (0, static_cast<int64_t> (std::min (window.bottom, o.bottom)) - std::max (window.top, o.top));
    const int64_t area = w * h;
    if (area > bestArea)
    {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

DXGI_COLOR_SPACE_TYPE NARO_ImGui_DX11_HDRColorSpace (int hdrSetting)
{
  // Setting 0 gets PQ too; whether HDR is on at all is decided in NARO_ImGui_DX11_HDRActivates.
  return hdrSetting == 2 ? DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 : DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
}

bool NARO_ImGui_DX11_HDRActivates (bool hdrSupported, int hdrSetting, bool presentSupported,
                                   DXGI_COLOR_SPACE_TYPE outputColorSpace)
{
  // The output is compared with PQ for setting 2 as well, although the swap chain itself then asks
  // for the linear space.
  return hdrSupported && hdrSetting > 0 && presentSupported &&
         outputColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
}

bool NARO_ImGui_DX11_MonitorSupportsHDR (bool windows10v1709, HMONITOR monitor, const std::vector<monitor_s>& monitors)
{
  if (!windows10v1709)
    return false;
  for (const monitor_s& m : monitors)
  {
    // Without a handle the search goes on past records that lack HDR; with one, the first matching
    // record decides, even when its answer is false.
    if (monitor == nullptr && m.hdrSupported)
      return true;
    if (monitor != nullptr && m.hMonitor == monitor)
      return m.hdrSupported;
  }
  return false;
}

float NARO_ImGui_DX11_ChooseSDRWhite (HMONITOR monitor, const std::vector<monitor_s>& monitors,
                                      HMONITOR& lastUnmatched, bool& reread)
{
  reread = false;
  for (const monitor_s& m : monitors)
    if (m.hMonitor == monitor)
      return m.sdrWhiteLevel;
  // A match returns before this point and leaves lastUnmatched alone: unknown A, known B, then A
  // again asks for no second re-read. Another unknown handle in between does.
  if (monitor != lastUnmatched)
  {
    lastUnmatched = monitor;
    reread = true;
  }
  return NARO_DX11_SDR_WHITE_NITS;
}

void NARO_ImGui_DX11_Projection (float left, float top, float width, float height, float out [4][4])
{
  const float L = left, R = left + width, T = top, B = top + height;
  // The last row holds the translation. For left 0 and width 800, x = 0 maps to -1 and x = 800 to
  // +1; y is flipped, so the top edge maps to +1. Width and height must not be 0, as both are
  // divisors.
  const float m [4][4] = {
    { 2.0f / (R - L),    0.0f,              0.0f, 0.0f },
    { 0.0f,              2.0f / (T - B),    0.0f, 0.0f },
    { 0.0f,              0.0f,              0.5f, 0.0f },
    { (R + L) / (L - R), (T + B) / (B - T), 0.5f, 1.0f },
  };
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out [r][c] = m [r][c];
}

int NARO_ImGui_DX11_FontAlphaCode (bool lightTheme, bool linearFontAlpha)
{
  return (lightTheme ? 2 : 0) + (linearFontAlpha ? 2 : 1);
}

void NARO_ImGui_DX11_Luminance (const NARO_ImGui_DX11_LuminanceIn_s& in, float out [4])
{
  out [0] = 1.0f; out [1] = 0.0f; out [2] = 0.0f; out [3] = 0.0f;
  if (!in.haveRecord)
    return;
  const float code = in.viewerFontAlpha ? (in.linearFontAlpha ? 2.0f : 1.0f)
                                        : static_cast<float> (NARO_ImGui_DX11_FontAlphaCode (in.lightTheme, in.linearFontAlpha));
  if (in.hdrMode == 2)
  {
    out [1] = 1.0f;
    // The factor is 1/80, so 203 nits become 2.5375 times scRGB 1.0.
    out [0] = static_cast<float> (in.hdrBrightness) * 0.0125f;
    out [3] = code;
  }
  else if (in.hdrMode == 1)
  {
    out [1] = 1.0f;
    // HDR10 passes the brightness in nits, unscaled and negated: 203 becomes -203. The font-alpha
    // code stays 0 here.
    out [0] = -static_cast<float> (in.hdrBrightness);
    out [2] = 1.0f;
  }
  else if (in.format == DXGI_FORMAT_R16G16B16A16_FLOAT)
  {
    // A white level of 200 nits gives a scale of 2.5; levels of 80 or less keep 1.0, so SDR
    // content is never darkened.
    if (in.sdrWhiteNits > NARO_DX11_SDR_WHITE_NITS)
      out [0] = in.sdrWhiteNits * 0.0125f;
    out [3] = code;
  }
  else if (in.format == DXGI_FORMAT_R10G10B10A2_UNORM)
    out [2] = 1.0f;
}

bool NARO_ImGui_DX11_IsFlipEffect (DXGI_SWAP_EFFECT effect)
{
  return effect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL || effect == DXGI_SWAP_EFFECT_FLIP_DISCARD;
}

void NARO_ImGui_DX11_PresentParams (int uiMode, DXGI_SWAP_EFFECT effect, UINT* syncInterval, UINT* flags)
{
  *syncInterval = uiMode == 2 ? 2 : 1;
  *flags = NARO_ImGui_DX11_IsFlipEffect (effect) ? DXGI_PRESENT_RESTART : 0;
}

bool NARO_ImGui_DX11_SwapChainTableChanged (const DXGI_SWAP_CHAIN_DESC1& last, const DXGI_SWAP_CHAIN_DESC1& now)
{
  // Buffer count, HDR state and white level appear in the table, but a change in them alone does
  // not count here.
  return last.Height != now.Height || last.Flags != now.Flags || last.Format != now.Format ||
         last.SwapEffect != now.SwapEffect;
}

static const char* _FormatName (DXGI_FORMAT f)
{
  switch (f)
  {
    case DXGI_FORMAT_R16G16B16A16_FLOAT: return "DXGI_FORMAT_R16G16B16A16_FLOAT";
    case DXGI_FORMAT_R10G10B10A2_UNORM:  return "DXGI_FORMAT_R10G10B10A2_UNORM";
    case DXGI_FORMAT_R8G8B8A8_UNORM:     return "DXGI_FORMAT_R8G8B8A8_UNORM";
    default:                             return "Unexpected format";
  }
}

static const char* _SwapEffectName (DXGI_SWAP_EFFECT e)
{
  switch (e)
  {
    case DXGI_SWAP_EFFECT_FLIP_DISCARD:    return "DXGI_SWAP_EFFECT_FLIP_DISCARD";
    case DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL: return "DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL";
    case DXGI_SWAP_EFFECT_DISCARD:         return "DXGI_SWAP_EFFECT_DISCARD";
    case DXGI_SWAP_EFFECT_SEQUENTIAL:      return "DXGI_SWAP_EFFECT_SEQUENTIAL";
    default:                               return "Unexpected swap effect";
  }
}

std::string NARO_ImGui_DX11_SwapChainTable (const DXGI_SWAP_CHAIN_DESC1& desc, bool hdrActive, float sdrWhiteNits)
{
  // The newline leads each row, so the finished text ends without one.
  static const char* rule = "\n+------------------+-------------------------------------+";
  char flags [24];
  std::snprintf (flags, sizeof (flags), "0x%x", static_cast<unsigned> (desc.Flags));
  std::ostringstream out;
  out << "The swapchain format has been changed:" << rule
      << "\n| Resolution       | " << desc.Width << "x" << desc.Height
      << "\n| Dynamic Range    | " << (hdrActive ? "HDR" : "SDR")
      << "\n| SDR White Level  | " << sdrWhiteNits
      << "\n| Format           | " << _FormatName (desc.Format)
      << "\n| Buffers          | " << desc.BufferCount
      << "\n| Flags            | " << flags
      << "\n| Swap Effect      | " << _SwapEffectName (desc.SwapEffect)
      << rule;
  return out.str ();
}
