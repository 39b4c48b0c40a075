// The viewer's renderer constants: which tone mapping each block asks for, the SDR tone
// curve of HDR images, and the font and coverage blocks.
#include <gtest/gtest.h>

#include "shell/pela_renderer_rules.h"

namespace
{
  // A baseline in which HDR is both asked for and shown, so that the tone mapping type depends on
  // the image's peak and the display. Tests switch single fields off from here.
  PELA_DX11_ConstantsIn_s HdrOut (int tonemap = 1)
  {
    PELA_DX11_ConstantsIn_s in;
    in.iHDRMode = 2;
    in.iHDRTonemap = tonemap;
    in.hdrOutputActive = true;
    return in;
  }

  // The peak and the percentile are separate arguments, so a test can tell from the result which
  // of the two was used.
  PELA_ImageLightInfo Light (float maxNits, float percentileNits, bool hdr)
  {
    PELA_ImageLightInfo l;
    l.max_luminance = maxNits;
    l.p99_luminance = percentileNits;
    l.hdr_pixels = hdr;
    return l;
  }
}

// Without HDR output each block has to ask for type 8, whatever the setting says. The 10-nit image
// is far below the 1000-nit display and would need no mapping on HDR output, so the 8 comes from
// the output state alone.
TEST (PelaRendererRules, HdrOutputOffMapsEveryBlock)
{
  PELA_HDRPresentation_s state;
  state.displayMaxNits = 1000.0f;
  for (const bool active : { false, true })
  {
    PELA_DX11_ConstantsIn_s in = HdrOut (0);  // "clip" would be 1, none 0: both overruled
    in.iHDRMode = 0;
    in.hdrOutputActive = active;
    EXPECT_EQ (PELA_DX11_ImageConstants (in, state, Light (10, 10, false), 0, true).tonemap_type, 8u);
    EXPECT_EQ (PELA_DX11_FontConstants (in, state, 512, 256).tonemap_type, 8u);
    EXPECT_EQ (PELA_DX11_CoverageConstants (in, state).tonemap_type, 8u);
  }
  // HDR asked for but no display shows it.
  PELA_DX11_ConstantsIn_s in = HdrOut (1);
  // The mode still asks for HDR here; the inactive output alone is enough to overrule the setting.
  in.hdrOutputActive = false;
  EXPECT_EQ (PELA_DX11_CoverageConstants (in, state).tonemap_type, 8u);
}

TEST (PelaRendererRules, TonemapTypeByBrightnessScaledPeak)
{
  // The peak is scaled by brightness before it is compared: 800 nits at 150 percent is 1200, above
  // 1000, so the setting applies, while 1500 at 50 percent is 750 and needs no mapping. An equal
  // peak counts as fitting.
  struct tm_case_s { const char* why; float brightness; float peakNits; float displayNits; int setting; uint32_t want; };
  const tm_case_s cases [] = {
    { "peak below the display",          100, 800,  1000, 1, 0 },
    { "peak equal to the display",       100, 1000, 1000, 8, 0 },
    { "peak above: the setting (clip)",  100, 1200, 1000, 1, 1 },
    { "peak above: the setting (map)",   100, 1200, 1000, 8, 8 },
    { "peak above: the setting (none)",  100, 1200, 1000, 0, 0 },
    { "brightness pushes it over",       150, 800,  1000, 8, 8 },
    { "brightness pulls it under",       50,  1500, 1000, 1, 0 },
  };
  for (const tm_case_s& c : cases)
  {
    PELA_HDRPresentation_s state;
    state.brightnessPercent = c.brightness;
    state.imageDisplayMaxNits = c.displayNits;
    // The maximum is twice the percentile, so the expected hdr_max_luminance shows that the
    // percentile was taken. It is stored without the brightness, in scRGB: 1200 nits becomes 15.0.
    const PELA_DX11_PixelConstants_s k = PELA_DX11_ImageConstants (HdrOut (c.setting), state, Light (c.peakNits * 2, c.peakNits, true), 0, false);
    EXPECT_EQ (k.tonemap_type, c.want) << c.why;
    EXPECT_FLOAT_EQ (k.hdr_max_luminance, c.peakNits * 0.0125f) << c.why;
    EXPECT_FLOAT_EQ (k.display_max_luminance, c.displayNits * 0.0125f) << c.why;
    EXPECT_FLOAT_EQ (k.user_brightness_scale, c.brightness * 0.01f) << c.why;
    EXPECT_FLOAT_EQ (k.sdr_reference_white, 80.0f) << c.why;
  }
}

TEST (PelaRendererRules, PeakByPercentileSettingAndRaise)
{
  PELA_HDRPresentation_s state;
  PELA_DX11_ConstantsIn_s in = HdrOut ();
  const PELA_ImageLightInfo light = Light (0.5f, 0.25f, false);
  EXPECT_FLOAT_EQ (PELA_DX11_ImageConstants (in, state, light, 0, false).hdr_max_luminance, 0.25f * 0.0125f);
  // The last argument raises a peak below 1 nit to 1 nit, which is 0.0125 in scRGB.
  EXPECT_FLOAT_EQ (PELA_DX11_ImageConstants (in, state, light, 0, true).hdr_max_luminance, 0.0125f);
  in.b99thPercentileMaxCLL = false;
  EXPECT_FLOAT_EQ (PELA_DX11_ImageConstants (in, state, light, 0, false).hdr_max_luminance, 0.5f * 0.0125f);
  // The font block takes the frame's light, never raised.
  state.frameLight = light;
  EXPECT_FLOAT_EQ (PELA_DX11_FontConstants (in, state, 1, 1).hdr_max_luminance, 0.5f * 0.0125f);
}

TEST (PelaRendererRules, SdrToneCurveOnlyForHdrImagesWithAMapper)
{
  PELA_HDRPresentation_s state;
  PELA_DX11_ConstantsIn_s in;  // SDR output
  in.iHDRMode = 0;
  PELA_ImageLightInfo hdr = Light (1000, 1000, true);
  // Differs from the defaults in every field, so the checks below can tell whether the image's own
  // rating or the default one was used.
  hdr.hdr_rating = { 0.7f, 0.55f, 0.8f };

  in.iSDRToneMapper = 1;
  PELA_DX11_PixelConstants_s k = PELA_DX11_ImageConstants (in, state, hdr, 0, true);
  EXPECT_EQ (k.sdr_tonemap_type, 1u);
  // Piecewise gets strength 0 and the default parameters in place of the image's 0.7, 0.55 and
  // 0.8.
  EXPECT_FLOAT_EQ (k.sdr_auto_tone [0], 0.0f);
  EXPECT_FLOAT_EQ (k.sdr_auto_tone [1], 0.52f);
  EXPECT_FLOAT_EQ (k.sdr_auto_tone [2], 0.78f);
  EXPECT_FLOAT_EQ (k.sdr_auto_tone [3], 0.0f);
  // Piecewise: the gain is 1, so the curve is that of the image's own 1000-nit peak.
  EXPECT_NEAR (k.sdr_shoulder_curve [0], 0.50957346f, 1e-6f);
  // The second component is the peak as a PQ value: 1000 nits encodes to about 0.7518.
  EXPECT_NEAR (k.sdr_shoulder_curve [1], 0.75182712f, 1e-6f);
  EXPECT_NEAR (k.sdr_shoulder_curve [2], 0.33821335f, 1e-6f);
  EXPECT_NEAR (k.sdr_shoulder_curve [3], 0.43919107f, 1e-6f);

  in.iSDRToneMapper = 2;  // Auto Tone: the image's own parameters and a gained peak
  k = PELA_DX11_ImageConstants (in, state, hdr, 0, true);
  EXPECT_EQ (k.sdr_tonemap_type, 2u);
  EXPECT_FLOAT_EQ (k.sdr_auto_tone [0], 0.7f);
  EXPECT_FLOAT_EQ (k.sdr_auto_tone [1], 0.55f);
  // The gain is taken at the image's peak, 1000 nits or 12.5 scRGB, and the curve is built for the
  // product of both.
  const float gain = hdr.hdr_rating.Gain (12.5f);
  EXPECT_FLOAT_EQ (k.sdr_shoulder_curve [1], PELA_HDR_ToneCurve (gain * 12.5f).peak);

  in.iSDRToneMapper = 0;
  k = PELA_DX11_ImageConstants (in, state, hdr, 0, true);
  EXPECT_EQ (k.sdr_tonemap_type, 0u);
  // Without a mapper the fields are zero and do not keep the values of the call before.
  EXPECT_FLOAT_EQ (k.sdr_shoulder_curve [1], 0.0f);
  EXPECT_FLOAT_EQ (k.sdr_auto_tone [1], 0.0f);

  in.iSDRToneMapper = 1;
  // The same light as above with only hdr_pixels cleared, so that flag alone turns the curve off.
  k = PELA_DX11_ImageConstants (in, state, Light (1000, 1000, false), 0, true);
  EXPECT_EQ (k.sdr_tonemap_type, 0u) << "an SDR image never gets the tone fields";
  EXPECT_FLOAT_EQ (k.sdr_shoulder_curve [0], 0.0f);
}

TEST (PelaRendererRules, FontAndCoverageBlocks)
{
  PELA_HDRPresentation_s state;
  state.visualization = 2;
  state.visualizationFlags = 0x5u;
  state.rec2020 [0] = 0.25f;
  PELA_DX11_ConstantsIn_s in = HdrOut ();
  // Both switches are on, so the zeros expected from the coverage block show that it ignores them,
  // while the image block takes them over.
  in.bImageAlpha = in.bAlphaCheckerboard = true;

  // The height of 0 tests the lower bound: it is stored as 1, and the width of 1024 is kept.
  const PELA_DX11_PixelConstants_s font = PELA_DX11_FontConstants (in, state, 1024, 0);
  EXPECT_FLOAT_EQ (font.font_dims [0], 1024.0f);
  EXPECT_FLOAT_EQ (font.font_dims [1], 1.0f) << "each dimension at least 1";
  EXPECT_EQ (font.hdr_visualization, 2u);
  EXPECT_EQ (font.hdr_visualization_flags [3], 0x5u);
  EXPECT_FLOAT_EQ (font.rec2020_gamut_hue [0], 0.25f);

  const PELA_DX11_PixelConstants_s cov = PELA_DX11_CoverageConstants (in, state);
  EXPECT_FLOAT_EQ (cov.font_dims [0], 0.0f);
  EXPECT_FLOAT_EQ (cov.alpha_toggle, 0.0f);
  EXPECT_FLOAT_EQ (cov.checkerboard_toggle, 0.0f);

  // The state asks for mode 2 and the argument for 3, so the result tells which one the image
  // block follows.
  const PELA_DX11_PixelConstants_s cur = PELA_DX11_ImageConstants (in, state, state.frameLight, 3, false);
  EXPECT_FLOAT_EQ (cur.alpha_toggle, 1.0f);
  EXPECT_FLOAT_EQ (cur.checkerboard_toggle, 1.0f);
  EXPECT_EQ (cur.hdr_visualization, 3u) << "the mode argument, not the state's";
  EXPECT_FLOAT_EQ (cur.font_dims [0], 0.0f);
}
