// Pixel stage of the viewer's UI renderer.  One source, two builds:
//
//   ps_5_0 with VIEWER_COVERAGE_UAV  feature level 11_0 and above: image draws also write
//                                    their gamut bits into texGamutCoverage (u1).
//   ps_4_0                           feature level 10_x: the same drawing, no coverage.
//
// The output encoding is the shared shader's (see naro_imgui_ps.hlsl), picked by the
// Luminance vector the vertex stage passes on:
//
//   lum.w > 0            16-bit float target (scRGB HDR or 16-bit SDR)
//   lum.y > 0, lum.z > 0 HDR10: BT.2020 primaries, PQ
//   otherwise            SDR 8 or 10 bits, sRGB encoded
//
// Textures drawn with the font block (font_dims set) are the UI's: the atlas' alpha.  All
// others are images.  The viewer draws HDR images with the texture coordinates (-1024,
// -1024) to (-2048, -2048) and DDS textures with (-4096, -4096) to (-8192, -8192) as marks
// of what they are; the image's own coordinates (0 to 1) are taken back from them before
// sampling (u = (-m - 1024) / 1024, and / 4096 from -4096).  An image whose block carries a content peak above SDR white
// (hdr_max_luminance > 1) holds linear scRGB (1.0 = 80 nits, float texture).  An image
// drawn with the HDR marks holds linear light too (its decoder made it so, once): at or
// below SDR white it is drawn as an SDR image of that linear colour, never decoded
// again.  Any other image holds sRGB-encoded colour and is drawn as the shared shader
// draws it.
//
// Images, in order: transparency (opaque unless alpha_toggle, over a checkerboard when
// asked), the user's brightness, then
//   visualisation 1  luminance heat map over PQ 0..1 (10000 nits)
//   visualisation 2  each pixel in the hue of the smallest gamut that holds it (BT.709,
//                    DCI-P3, BT.2020, ACES AP1, AP0, none), for the gamuts whose bit is set
//                    in hdr_visualization_flags.w; grey for the others
//   visualisation 3  SDR greyscale: pixels up to SDR white grey, brighter ones in colour
//   otherwise, HDR images on HDR output: tonemap_type 1 clips to the display maximum, 8
//   compresses the range above a knee into the display maximum with the shoulder curve
//   in PQ; on SDR output the SDR tone curve (sdr_tonemap_type 1 or 2: Auto Tone gain,
//   then the shoulder from 101.5 nits to 203 nits = SDR white) or a plain clip.
//
// Gamut bits (texGamutCoverage, R32_UINT): 1 BT.709, 2 DCI-P3, 4 BT.2020, 8 AP1,
// 16 AP0, 32 none; each image pixel writes the bit of its smallest gamut at its own
// position (the view is cleared every frame; positions outside it are dropped).
//
// Output is premultiplied: the blend state adds source x 1 to destination x (1 - alpha).
//
// The build compiles this with Wine's HLSL compiler, which takes neither user functions,
// the conditional operator, frac, step, exp2 nor sqrt: the curves are macros over pow,
// lerp and saturate, choices select with comparison masks, and every texture has exactly
// one mip level, so an ordinary sample reads level 0.

cbuffer imgui_cbuffer : register(b0)
{
  float4 font_dims;
  uint4  hdr_visualization_flags;
  uint   hdr_visualization;
  float  hdr_max_luminance;
  float  sdr_reference_white;
  float  display_max_luminance;
  float  user_brightness_scale;
  uint   tonemap_type;
  float2 content_max_cll;
  float4 rec709_gamut_hue;
  float4 dcip3_gamut_hue;
  float4 rec2020_gamut_hue;
  float4 ap1_gamut_hue;
  float4 ap0_gamut_hue;
  float4 invalid_gamut_hue;
  float  alpha_toggle;
  float  checkerboard_toggle;
  uint   sdr_tonemap_type;
  float  padding;
  float4 sdr_shoulder_curve;   // knee, peak, base, scale (PQ)
  float4 sdr_auto_tone;        // strength, knee, end, 0
};

struct PS_INPUT
{
  float4 pos : SV_POSITION;
  float4 col : COLOR0;
  float2 uv  : TEXCOORD0;
  float4 lum : TEXCOORD1;
};

sampler   sampler0 : register(s0);
Texture2D texture0 : register(t0);
#ifdef VIEWER_COVERAGE_UAV
RWTexture2D<uint> texGamutCoverage : register(u1);
#endif

// Linear BT.709 to the wider gamuts (D65; the ACES gamuts through a Bradford adaptation
// to their D60 white).
static const float3x3 BT709_TO_BT2020 =
{
  0.627402,  0.329292,  0.0433061,
  0.0690955, 0.919544,  0.0113602,
  0.0163937, 0.0880282, 0.895578
};
static const float3x3 BT709_TO_P3 =
{
  0.8224620, 0.1775380, 0.0,
  0.0331942, 0.9668058, 0.0,
  0.0170826, 0.0723974, 0.9105199
};
static const float3x3 BT709_TO_AP1 =
{
  0.6130974, 0.3395231, 0.0473795,
  0.0701937, 0.9163539, 0.0134524,
  0.0206156, 0.1095698, 0.8698146
};
static const float3x3 BT709_TO_AP0 =
{
  0.4396330, 0.3829887, 0.1773783,
  0.0897764, 0.8134394, 0.0967841,
  0.0175412, 0.1115466, 0.8709123
};
static const float3 BT709_LUMA = float3 (0.212639, 0.71516865, 0.07219232);

// sRGB decode and encode; T is float or float3, c is never negative.
#define SRGB_TO_LINEAR(T, c) lerp (pow (((c) + 0.055) / 1.055, 2.4), (c) / 12.92, (T) ((c) < 0.04045))
#define LINEAR_TO_SRGB(T, c) lerp (1.055 * pow ((c), 1.0 / 2.4) - 0.055, 12.92 * (c), (T) ((c) < 0.0031308))

// SMPTE ST 2084 (PQ) constants.
static const float PQ_M1 = 0.1593017578125;
static const float PQ_M2 = 78.84375;
static const float PQ_C1 = 0.8359375;
static const float PQ_C2 = 18.8515625;
static const float PQ_C3 = 18.6875;

// scRGB (1.0 = 80 nits) to a PQ code value and back; x never negative.
#define SCRGB_TO_PQ(x) pow ((PQ_C1 + PQ_C2 * pow (saturate ((x) * 0.008), PQ_M1)) / (1.0 + PQ_C3 * pow (saturate ((x) * 0.008), PQ_M1)), PQ_M2)
#define PQ_TO_SCRGB(p) (125.0 * pow (max (pow (saturate (p), 1.0 / PQ_M2) - PQ_C1, 0.0) / (PQ_C2 - PQ_C3 * pow (saturate (p), 1.0 / PQ_M2)), 1.0 / PQ_M1))

// The shoulder's shape: (a^1.18 + a^2.18 k / b^2) / (1 + a / k), k = PQ of 120 nits.
static const float SHOULDER_K = 0.52648711;
#define SHOULDER_SHAPE(a, b) ((pow ((a), 1.18) + pow ((a), 2.18) * SHOULDER_K / ((b) * (b))) / (1.0 + (a) / SHOULDER_K))

// t^2 (3 - 2t) for t = (x - e0) / (e1 - e0) clamped to [0, 1].
#define SMOOTH_STEP(e0, e1, x) (saturate (((x) - (e0)) / ((e1) - (e0))) * saturate (((x) - (e0)) / ((e1) - (e0))) * (3.0 - 2.0 * saturate (((x) - (e0)) / ((e1) - (e0)))))

// PQ of SDR white (203 nits) over the shoulder's knee (101.5 nits): the display shoulder
// keeps the SDR curve's proportions below the display maximum.
static const float SHOULDER_KNEE_RATIO = 0.87753265;

float4 main (PS_INPUT input) : SV_Target
{
  float4 lum = input.lum;
  float4 V   = input.col;

  bool   fontDraw = (font_dims.x + font_dims.y) > 0.0;
  bool   hdrImage = !fontDraw && hdr_max_luminance > 1.0;
  float2 uv      = input.uv;
  float  ddsMark = (float) (max (uv.x, uv.y) <= -4095.0);
  float  hdrMark = (float) (max (uv.x, uv.y) <= -1023.0) * (1.0 - ddsMark);
  uv = lerp (uv, (-uv - 1024.0) / 1024.0, hdrMark);
  uv = lerp (uv, (-uv - 4096.0) / 4096.0, ddsMark);
  float4 T = texture0.Sample (sampler0, uv);
  if (fontDraw)
    T.rgb = float3 (1.0, 1.0, 1.0);
  else
  {
    if (alpha_toggle <= 0.0)
      T.a = 1.0;
    else if (checkerboard_toggle > 0.0)
    {
      float2 cell  = floor (input.pos.xy / 8.0);
      float  half  = (cell.x + cell.y) * 0.5;
      float  odd   = (half - floor (half)) * 2.0;
      float3 board = lerp (float3 (0.8, 0.8, 0.8), float3 (0.6, 0.6, 0.6), odd);
      if (hdrImage || hdrMark > 0.0)
        board = SRGB_TO_LINEAR (float3, board);
      T.rgb = lerp (board, T.rgb, saturate (T.a));
      T.a = 1.0;
    }
  }

  float a_t = saturate (T.a);
  float a_v = saturate (V.a);
  float3 tint      = SRGB_TO_LINEAR (float3, V.rgb);
  // The texel in linear light: decoded here only when it holds sRGB-encoded colour.
  float3 texel     = lerp (SRGB_TO_LINEAR (float3, saturate (T.rgb)), saturate (T.rgb), hdrMark);
  // SDR-relative linear colour (1.0 = the output's SDR white), and for HDR images the
  // colour in absolute scRGB.
  float3 linearRGB = tint * lerp (texel, float3 (1.0, 1.0, 1.0), (float) hdrImage);
  float3 scene     = max (T.rgb, float3 (0.0, 0.0, 0.0)) * tint * user_brightness_scale;
  bool   absolute  = hdrImage;

  if (!fontDraw)
  {
    // The pixel's gamut, from the image's own colour (negative values are wide-gamut).
    float3 source = lerp (lerp (SRGB_TO_LINEAR (float3, saturate (T.rgb)), T.rgb, hdrMark), T.rgb, (float) hdrImage);
    float  scale  = max (max (abs (source.r), abs (source.g)), max (abs (source.b), 0.000001));
    float  tol    = -0.0001 * scale;
    float3 p3  = mul (BT709_TO_P3, source);
    float3 bt  = mul (BT709_TO_BT2020, source);
    float3 ap1 = mul (BT709_TO_AP1, source);
    float3 ap0 = mul (BT709_TO_AP0, source);
    float in709  = (float) (min (min (source.r, source.g), source.b) >= tol);
    float inP3   = (float) (min (min (p3.r, p3.g), p3.b) >= tol);
    float in2020 = (float) (min (min (bt.r, bt.g), bt.b) >= tol);
    float inAP1  = (float) (min (min (ap1.r, ap1.g), ap1.b) >= tol);
    float inAP0  = (float) (min (min (ap0.r, ap0.g), ap0.b) >= tol);
    // One-hot choice of the smallest gamut.
    float g0 = in709;
    float g1 = (1.0 - in709) * inP3;
    float g2 = (1.0 - saturate (in709 + inP3)) * in2020;
    float g3 = (1.0 - saturate (in709 + inP3 + in2020)) * inAP1;
    float g4 = (1.0 - saturate (in709 + inP3 + in2020 + inAP1)) * inAP0;
    float g5 = 1.0 - saturate (in709 + inP3 + in2020 + inAP1 + inAP0);
    uint bits = (uint) g0 + (uint) g1 * 2 + (uint) g2 * 4 + (uint) g3 * 8 + (uint) g4 * 16 + (uint) g5 * 32;
#ifdef VIEWER_COVERAGE_UAV
    texGamutCoverage [uint2 (input.pos.xy)] = bits;
#endif

    // Luminance of the shown colour, in scRGB.
    float Y = dot (lerp (linearRGB * user_brightness_scale, scene, (float) hdrImage), BT709_LUMA);
    Y = max (Y, 0.0);

    if (hdr_visualization == 1)
    {
      // Black, blue, cyan, green, yellow, red, magenta, white along PQ.
      float t = SCRGB_TO_PQ (Y) * 7.0;
      float3 heat = lerp (float3 (0.0, 0.0, 0.0), float3 (0.0, 0.0, 1.0), saturate (t));
      heat = lerp (heat, float3 (0.0, 1.0, 1.0), saturate (t - 1.0));
      heat = lerp (heat, float3 (0.0, 1.0, 0.0), saturate (t - 2.0));
      heat = lerp (heat, float3 (1.0, 1.0, 0.0), saturate (t - 3.0));
      heat = lerp (heat, float3 (1.0, 0.0, 0.0), saturate (t - 4.0));
      heat = lerp (heat, float3 (1.0, 0.0, 1.0), saturate (t - 5.0));
      heat = lerp (heat, float3 (1.0, 1.0, 1.0), saturate (t - 6.0));
      linearRGB = heat;
      absolute  = false;
    }
    else if (hdr_visualization == 2)
    {
      float4 hue = rec709_gamut_hue * g0 + dcip3_gamut_hue * g1 + rec2020_gamut_hue * g2 +
                   ap1_gamut_hue * g3 + ap0_gamut_hue * g4 + invalid_gamut_hue * g5;
      float  marked = (float) ((hdr_visualization_flags.w & bits) != 0);
      float  grey   = saturate (Y);
      linearRGB = lerp (float3 (grey, grey, grey), hue.rgb * max (grey, 0.25), marked);
      absolute  = false;
    }
    else if (hdr_visualization == 3)
    {
      float  grey   = saturate (Y);
      float  bright = (float) (Y > 1.0);
      float3 shown  = lerp (saturate (linearRGB), saturate (scene), (float) hdrImage);
      linearRGB = lerp (float3 (grey, grey, grey), shown, bright);
      absolute  = false;
    }
  }

  // HDR images: onto the display's range on HDR output, into SDR white otherwise.
  bool hdrOut = lum.y > 0.0;
  if (absolute)
  {
    float3 color = scene;
    if (hdrOut)
    {
      float top = max (display_max_luminance, 0.0001);
      if (tonemap_type == 8)
      {
        // The shoulder into the display maximum, on the luminance.
        float Yc   = max (dot (color, BT709_LUMA), 0.0);
        float peak = max (SCRGB_TO_PQ (hdr_max_luminance * user_brightness_scale), SCRGB_TO_PQ (top));
        float knee = SCRGB_TO_PQ (top) * SHOULDER_KNEE_RATIO;
        float P    = SCRGB_TO_PQ (Yc);
        float base = SHOULDER_SHAPE (knee, peak);
        float k    = (SCRGB_TO_PQ (top) - knee) / max (SHOULDER_SHAPE (peak, peak) - base, 0.000001);
        float Pm   = knee + (SHOULDER_SHAPE (min (P, peak), peak) - base) * k;
        float Ym   = PQ_TO_SCRGB (lerp (P, Pm, (float) (P > knee)));
        color = color * (Ym / max (Yc, 0.000001));
      }
      if (tonemap_type == 1 || tonemap_type == 8)
        color = min (color, float3 (top, top, top));
      scene = color;
    }
    else
    {
      if (sdr_tonemap_type != 0)
      {
        // Auto Tone gain on the image's own luminance (so its peak lands on the curve's),
        // then the shoulder from its knee to 203 nits, which becomes SDR white.
        float Yt   = max (dot (max (T.rgb, float3 (0.0, 0.0, 0.0)) * tint, BT709_LUMA), 0.0);
        float Pt   = SCRGB_TO_PQ (Yt);
        float w    = lerp (1.0 - SMOOTH_STEP (sdr_auto_tone.y, sdr_auto_tone.z, Pt), SMOOTH_STEP (0.25, sdr_auto_tone.y, Pt),
                           (float) (Pt < sdr_auto_tone.y));
        float gain = lerp (pow (2.0, -(w * sdr_auto_tone.x)), 1.0, (float) (sdr_auto_tone.x == 0.0));
        color = color * gain;
        float Yc   = max (dot (color, BT709_LUMA), 0.0);
        float P    = SCRGB_TO_PQ (Yc);
        float knee = sdr_shoulder_curve.x;
        float peak = sdr_shoulder_curve.y;
        float Pm   = knee + (SHOULDER_SHAPE (min (P, peak), peak) - sdr_shoulder_curve.z) * sdr_shoulder_curve.w;
        float Ym   = PQ_TO_SCRGB (lerp (P, Pm, (float) (P > knee)));
        color = color * (Ym / max (Yc, 0.000001)) * (80.0 / 203.0);
      }
      linearRGB = color;
      absolute  = false;
    }
  }
  // SDR images on HDR output: the user's brightness, clipped like HDR images.
  bool sdrImage = !fontDraw && !hdrImage && hdr_visualization == 0;

  float4 result;
  if (lum.w > 0.0)
  {
    // Codes 1..4: n = code - 1, bit 0 linear font alpha, bit 1 light theme.
    float n    = round (lum.w) - 1.0;
    bool light = n >= 2.0;
    float bit0 = n;
    if (light)
      bit0 = n - 2.0;
    bool linearAlpha = bit0 >= 1.0;

    float weight = 1.0;
    if (fontDraw)
      weight = saturate (dot (V.rgb, float3 (0.299, 0.587, 0.114)));
    else if (light)
      weight = 0.0;

    float alpha;
    if (fontDraw && linearAlpha)
    {
      float inv = 1.0 - a_v;
      alpha = lerp (1.0 - SRGB_TO_LINEAR (float, inv), SRGB_TO_LINEAR (float, a_v), weight) * a_t;
    }
    else
    {
      float a   = a_t * a_v;
      float inv = 1.0 - a;
      alpha = lerp (1.0 - SRGB_TO_LINEAR (float, inv), SRGB_TO_LINEAR (float, a), weight);
    }

    float3 color = saturate (linearRGB) * lum.x;
    if (sdrImage && hdrOut)
    {
      color = color * user_brightness_scale;
      if (tonemap_type == 1 && display_max_luminance > 0.0)
        color = min (color, float3 (display_max_luminance, display_max_luminance, display_max_luminance));
    }
    if (absolute)
      color = scene;
    result = float4 (color * alpha, alpha);
  }
  else if (lum.y > 0.0 && lum.z > 0.0)
  {
    // BT.2020 levels over 10000 nits.
    float3 level = saturate (linearRGB) * (-lum.x * 0.0001);
    if (absolute)
      level = max (scene, float3 (0.0, 0.0, 0.0)) * 0.008;
    float3 c2020 = saturate (mul (BT709_TO_BT2020, level));
    float3 ym1   = pow (c2020, PQ_M1);
    float3 pq    = pow ((PQ_C1 + PQ_C2 * ym1) / (1.0 + PQ_C3 * ym1), PQ_M2);
    float  a     = a_t * a_v;
    float  alpha = a;
    if (T.a < 0.5)
    {
      float inv = 1.0 - a;
      alpha = 1.0 - LINEAR_TO_SRGB (float, inv);
    }
    result = float4 (pq * alpha, alpha);
  }
  else
  {
    float3 color = LINEAR_TO_SRGB (float3, saturate (linearRGB));
    float  alpha = a_t * a_v;
    result = float4 (color * alpha, alpha);
  }
  return result;
}
