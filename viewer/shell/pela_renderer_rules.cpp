// The viewer's renderer constants (see pela_renderer_rules.h).
#include "pela_renderer_rules.h"

#include <algorithm>
#include <cstring>

// Turns HDR presentation state, settings and one image's light statistics into the 208-byte
// constant blocks of the pixel stage. The current, font and coverage builders all start from
// _Common, which fills the shared fields and picks the tone-map type; the image builder then adds
// the transparency toggles and the SDR curve, the font builder the atlas size. The builders only
// read the state they are given, so the caller decides which light block and visualization apply.
PELA_HDRPresentation_s& PELA_HDRPresentation (void)
{
  static PELA_HDRPresentation_s state;
  return state;
}

namespace
{
  float _PeakNits (const PELA_DX11_ConstantsIn_s& in, const PELA_ImageLightInfo& light)
  {
    return in.b99thPercentileMaxCLL ? light.p99_luminance : light.max_luminance;
  }

  // The array references fix both lengths at four when compiling, so sizeof covers the whole array
  // and not a pointer.
  void _Copy4 (float (&to) [4], const float (&from) [4]) { std::memcpy (to, from, sizeof (to)); }

  // The fields every block shares.  displayMaxNits is the maximum the block compares with.
  PELA_DX11_PixelConstants_s _Common (const PELA_DX11_ConstantsIn_s& in, const PELA_HDRPresentation_s& state,
                                      float peakNits, float displayMaxNits, uint32_t visualization)
  {
    PELA_DX11_PixelConstants_s c;
    // Fields a builder leaves alone must reach the shader as 0: the font and coverage blocks rely
    // on this for the transparency toggles and sdr_tonemap_type.
    std::memset (&c, 0, sizeof (c));
    const float brightness = 0.01f * state.brightnessPercent;
    // 80 nits is 1.0 in scRGB, so a 1000-nit peak becomes 12.5.
    c.hdr_max_luminance     = peakNits * PELA_DX11_SCRGB_PER_NIT;
    c.display_max_luminance = PELA_DX11_SCRGB_PER_NIT * displayMaxNits;
    c.user_brightness_scale = brightness;
    // Compared in nits after the brightness scale. With an 800-nit display, a 1000-nit peak at
    // 100% selects iHDRTonemap, while at 50% it counts as 500 and gives 0; a peak equal to the
    // maximum also gives 0.
    c.tonemap_type          = brightness * peakNits > displayMaxNits ? static_cast<uint32_t> (in.iHDRTonemap) : 0u;
    c.hdr_visualization     = visualization;
    c.sdr_reference_white   = PELA_DX11_SDR_REFERENCE_WHITE;
    c.hdr_visualization_flags [3] = state.visualizationFlags;
    _Copy4 (c.rec709_gamut_hue, state.rec709);
    _Copy4 (c.dcip3_gamut_hue, state.dcip3);
    _Copy4 (c.rec2020_gamut_hue, state.rec2020);
    _Copy4 (c.ap1_gamut_hue, state.ap1);
    _Copy4 (c.ap0_gamut_hue, state.ap0);
    _Copy4 (c.invalid_gamut_hue, state.invalid);
    // Without HDR output every image is mapped to the SDR range.
    if (in.iHDRMode < 1 || !in.hdrOutputActive)
      c.tonemap_type = PELA_DX11_TONEMAP_MAP;
    return c;
  }
}

PELA_DX11_PixelConstants_s PELA_DX11_ImageConstants (const PELA_DX11_ConstantsIn_s& in, const PELA_HDRPresentation_s& state,
                                                     const PELA_ImageLightInfo& light, uint32_t visualization, bool raiseToOne)
{
  float peak = _PeakNits (in, light);
  if (raiseToOne)
    peak = std::max (peak, 1.0f);
  PELA_DX11_PixelConstants_s c = _Common (in, state, peak, state.imageDisplayMaxNits, visualization);
  c.alpha_toggle        = in.bImageAlpha ? 1.0f : 0.0f;
  c.checkerboard_toggle = in.bAlphaCheckerboard ? 1.0f : 0.0f;

  if (light.hdr_pixels && (in.iSDRToneMapper == 1 || in.iSDRToneMapper == 2))
  {
    // Mapper 1 takes the default parameters for every image, mapper 2 the ones stored with this
    // image.
    const PELA_HDR_AutoToneParams params = in.iSDRToneMapper == 1 ? PELA_HDR_AutoToneParams { } : light.hdr_rating;
    const float gain = params.Gain (c.hdr_max_luminance);
    // The gain comes from the unscaled peak, and brightness enters only here. The 0.001 floor
    // stops a brightness of 0% from reducing the curve's input to zero.
    const PELA_HDR_ToneCurve curve (gain * c.hdr_max_luminance * std::max (c.user_brightness_scale, 0.001f));
    c.sdr_tonemap_type = static_cast<uint32_t> (in.iSDRToneMapper);
    c.sdr_shoulder_curve [0] = curve.knee;
    c.sdr_shoulder_curve [1] = curve.peak;
    c.sdr_shoulder_curve [2] = curve.base;
    c.sdr_shoulder_curve [3] = curve.scale;
    c.sdr_auto_tone [0] = params.strength;
    c.sdr_auto_tone [1] = params.knee;
    c.sdr_auto_tone [2] = params.end;
  }
  return c;
}

PELA_DX11_PixelConstants_s PELA_DX11_FontConstants (const PELA_DX11_ConstantsIn_s& in, const PELA_HDRPresentation_s& state,
                                                    int atlasWidth, int atlasHeight)
{
  // Uses the live displayMaxNits, whereas PELA_DX11_ImageConstants uses the per-frame copy.
  PELA_DX11_PixelConstants_s c = _Common (in, state, _PeakNits (in, state.frameLight), state.displayMaxNits, state.visualization);
  c.font_dims [0] = static_cast<float> (std::max (atlasWidth, 1));
  c.font_dims [1] = static_cast<float> (std::max (atlasHeight, 1));
  return c;
}

PELA_DX11_PixelConstants_s PELA_DX11_CoverageConstants (const PELA_DX11_ConstantsIn_s& in, const PELA_HDRPresentation_s& state)
{
  return _Common (in, state, _PeakNits (in, state.frameLight), state.displayMaxNits, state.visualization);
}
