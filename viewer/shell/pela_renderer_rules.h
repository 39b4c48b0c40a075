// The viewer's renderer constants: the pixel stage's constant block, the HDR presentation
// state the viewer tab owns, and the rules that turn that state into the three constant
// blocks of a frame (current, coverage, font).  Pure: settings and facts come in as
// values, so the rules are checked without a device.
//
// Index:
//   PELA_ImageLightInfo ........... the light statistics of an image
//   PELA_DX11_PixelConstants_s .... the pixel stage's 208-byte block (layout shared with the shader)
//   PELA_HDRPresentation_s ........ the viewer's HDR presentation state, PELA_HDRPresentation
//   PELA_DX11_ConstantsIn_s ....... the settings and facts the rules read
//   PELA_DX11_ImageConstants ...... the current block for a light block
//   PELA_DX11_FontConstants ....... the font block (atlas size)
//   PELA_DX11_CoverageConstants ... the gamut-coverage block
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/pela_hdr_math.h"

// Light statistics of one image (filled by the decoder's light measurement).
struct PELA_ImageLightInfo
{
  float                   max_cll         = 0.0f;   // the largest channel value, scRGB
  char                    max_cll_channel = '?';    // 'R', 'G', 'B', 'X' (none equals it); '?' unmeasured
  float                   max_luminance   = 0.0f;   // nits
  float                   min_luminance   = 0.0f;
  float                   avg_luminance   = 0.0f;
  float                   p99_luminance   = 0.0f;   // 99.94th percentile
  bool                    hdr_pixels      = false;  // the decoder found HDR values
  PELA_HDR_AutoToneParams hdr_rating;               // amount, low, high
};

// The pixel stage's constants; offsets in bytes are the shader's.
struct PELA_DX11_PixelConstants_s
{
  float    font_dims [4];               //   0
  uint32_t hdr_visualization_flags [4]; //  16
  uint32_t hdr_visualization;           //  32
  float    hdr_max_luminance;           //  36  scRGB
  float    sdr_reference_white;         //  40
  float    display_max_luminance;       //  44  scRGB
  float    user_brightness_scale;       //  48
  uint32_t tonemap_type;                //  52  0 none, 1 clip, 8 map to the display
  float    content_max_cll [2];         //  56  unused
  float    rec709_gamut_hue [4];        //  64
  float    dcip3_gamut_hue [4];         //  80
  float    rec2020_gamut_hue [4];       //  96
  float    ap1_gamut_hue [4];           // 112
  float    ap0_gamut_hue [4];           // 128
  float    invalid_gamut_hue [4];       // 144
  float    alpha_toggle;                // 160
  float    checkerboard_toggle;         // 164
  uint32_t sdr_tonemap_type;            // 168  0, 1 Piecewise, 2 Auto Tone
  float    padding;                     // 172
  float    sdr_shoulder_curve [4];      // 176  knee, peak, base, scale
  float    sdr_auto_tone [4];           // 192  strength, knee, end, 0
};
static_assert (sizeof (PELA_DX11_PixelConstants_s) == 208, "the pixel constants are 208 bytes");
static_assert (offsetof (PELA_DX11_PixelConstants_s, hdr_visualization_flags) == 16);
static_assert (offsetof (PELA_DX11_PixelConstants_s, hdr_visualization) == 32);
static_assert (offsetof (PELA_DX11_PixelConstants_s, hdr_max_luminance) == 36);
static_assert (offsetof (PELA_DX11_PixelConstants_s, sdr_reference_white) == 40);
static_assert (offsetof (PELA_DX11_PixelConstants_s, display_max_luminance) == 44);
static_assert (offsetof (PELA_DX11_PixelConstants_s, user_brightness_scale) == 48);
static_assert (offsetof (PELA_DX11_PixelConstants_s, tonemap_type) == 52);
static_assert (offsetof (PELA_DX11_PixelConstants_s, content_max_cll) == 56);
static_assert (offsetof (PELA_DX11_PixelConstants_s, rec709_gamut_hue) == 64);
static_assert (offsetof (PELA_DX11_PixelConstants_s, invalid_gamut_hue) == 144);
static_assert (offsetof (PELA_DX11_PixelConstants_s, alpha_toggle) == 160);
static_assert (offsetof (PELA_DX11_PixelConstants_s, checkerboard_toggle) == 164);
static_assert (offsetof (PELA_DX11_PixelConstants_s, sdr_tonemap_type) == 168);
static_assert (offsetof (PELA_DX11_PixelConstants_s, sdr_shoulder_curve) == 176);
static_assert (offsetof (PELA_DX11_PixelConstants_s, sdr_auto_tone) == 192);

constexpr float    PELA_DX11_SCRGB_PER_NIT       = 0.0125f;
constexpr float    PELA_DX11_SDR_REFERENCE_WHITE = 80.0f;
constexpr uint32_t PELA_DX11_TONEMAP_MAP          = 8;

// What the viewer tab shows and the renderer reads each frame.  GUI thread only.
struct PELA_HDRPresentation_s
{
  PELA_ImageLightInfo frameLight;                 // the image in view
  uint32_t            visualization      = 0;     // 0 none, 1 heat map, 2 gamut coverage, 3 SDR greyscale
  uint32_t            visualizationFlags = 0xFFFFFFFFu;
  float               brightnessPercent  = 100.0f;
  float               displayMaxNits     = 0.0f;  // recorded by the swap chain; the viewer tab may override it
  float               imageDisplayMaxNits = 203.0f; // the copy the image constants use, refreshed per frame
  float               rec709 [4]  = { 1, 1, 1, 1 };
  float               dcip3 [4]   = { 0, 1, 1, 1 };
  float               rec2020 [4] = { 0, 1, 0, 1 };
  float               ap1 [4]     = { 1, 1, 0, 1 };
  float               ap0 [4]     = { 1, 0, 1, 1 };
  float               invalid [4] = { 1, 0, 0, 1 };
  void*               coverageUAV = nullptr;      // ID3D11UnorderedAccessView*, owned by the viewer tab
  void*               coverageSRV = nullptr;      // ID3D11ShaderResourceView* of the same texture
};
PELA_HDRPresentation_s& PELA_HDRPresentation (void);

// The settings and facts behind the constants.
struct PELA_DX11_ConstantsIn_s
{
  int  iHDRMode              = 2;
  int  iHDRTonemap           = 8;
  int  iSDRToneMapper        = 0;
  bool b99thPercentileMaxCLL = true;
  bool bImageAlpha           = false;
  bool bAlphaCheckerboard    = false;
  bool hdrOutputActive       = false;  // Windows 10 1709+ and some monitor shows HDR
};

// The current block for a light block (ImGui_ImplDX11_UpdatePixelConstants): peak by the
// percentile setting, raised to 1 nit when asked; tone-map type by the brightness-scaled
// peak against the display maximum (8 whenever HDR output is off); the SDR tone curve
// for HDR images with mapper 1 or 2.
PELA_DX11_PixelConstants_s PELA_DX11_ImageConstants (const PELA_DX11_ConstantsIn_s& in, const PELA_HDRPresentation_s& state,
                                                     const PELA_ImageLightInfo& light, uint32_t visualization, bool raiseToOne);
// The font block: the frame's light block, the display maximum itself, no SDR tone curve,
// font_dims the atlas size (each at least 1); transparency display is the image's alone.
PELA_DX11_PixelConstants_s PELA_DX11_FontConstants (const PELA_DX11_ConstantsIn_s& in, const PELA_HDRPresentation_s& state,
                                                    int atlasWidth, int atlasHeight);
// The coverage block: the font block without font_dims.
PELA_DX11_PixelConstants_s PELA_DX11_CoverageConstants (const PELA_DX11_ConstantsIn_s& in, const PELA_HDRPresentation_s& state);
