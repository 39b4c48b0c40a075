// Pixel stage of the viewer's UI renderer (shader model 4.0): the shared shader's output
// encoding (see naro_imgui_ps.hlsl) with the viewer's constants: the font atlas by
// font_dims, images opaque unless transparency is shown (alpha_toggle), over a
// checkerboard when asked, scaled by the user's brightness and clipped to the display's
// maximum (tonemap_type 1) on scRGB output.  The layout of imgui_cbuffer is the
// renderer's (208 bytes).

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
  float4 sdr_shoulder_curve;
  float4 sdr_auto_tone;
};

struct PS_INPUT
{
  float4 pos : SV_POSITION;
  float4 col : COLOR0;
  float2 uv  : TEXCOORD0;
  float4 lum : COLOR1;
};

sampler   sampler0 : register(s0);
Texture2D texture0 : register(t0);

// ITU-R BT.2087: linear BT.709 primaries to BT.2020.
static const float3x3 BT709_TO_BT2020 =
{
  0.627402,  0.329292,  0.0433061,
  0.0690955, 0.919544,  0.0113602,
  0.0163937, 0.0880282, 0.895578
};

// sRGB decode and encode; T is float or float3, c is never negative.
#define SRGB_TO_LINEAR(T, c) lerp (pow (((c) + 0.055) / 1.055, 2.4), (c) / 12.92, (T) ((c) < 0.04045))
#define LINEAR_TO_SRGB(T, c) lerp (1.055 * pow ((c), 1.0 / 2.4) - 0.055, 12.92 * (c), (T) ((c) < 0.0031308))

// SMPTE ST 2084 (PQ) constants.
static const float PQ_M1 = 0.1593017578125;
static const float PQ_M2 = 78.84375;
static const float PQ_C1 = 0.8359375;
static const float PQ_C2 = 18.8515625;
static const float PQ_C3 = 18.6875;

float4 main (PS_INPUT input) : SV_Target
{
  float4 lum = input.lum;
  float4 V   = input.col;

  bool   fontDraw = (font_dims.x + font_dims.y) > 0.0;
  float4 T = texture0.Sample (sampler0, input.uv);
  if (fontDraw)
    T.rgb = float3 (1.0, 1.0, 1.0);
  else
  {
    if (alpha_toggle <= 0.0)
      T.a = 1.0;
    else if (checkerboard_toggle > 0.0)
    {
      float2 cell = floor (input.pos.xy / 8.0);
      float  half = (cell.x + cell.y) * 0.5;
      float  odd  = (half - floor (half)) * 2.0;
      float3 board = lerp (float3 (0.8, 0.8, 0.8), float3 (0.6, 0.6, 0.6), odd);
      T.rgb = lerp (board, T.rgb, saturate (T.a));
      T.a = 1.0;
    }
  }

  float a_t = saturate (T.a);
  float a_v = saturate (V.a);
  float3 linearRGB = SRGB_TO_LINEAR (float3, V.rgb) * SRGB_TO_LINEAR (float3, T.rgb);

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
    if (!fontDraw)
    {
      color = color * user_brightness_scale;
      if (tonemap_type == 1 && display_max_luminance > 0.0)
        color = min (color, float3 (display_max_luminance, display_max_luminance, display_max_luminance));
    }
    result = float4 (color * alpha, alpha);
  }
  else if (lum.y > 0.0 && lum.z > 0.0)
  {
    float3 c2020 = mul (BT709_TO_BT2020, saturate (linearRGB));
    float3 ym1   = pow (abs (c2020 * (-lum.x * 0.0001)), PQ_M1);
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
    float3 color = LINEAR_TO_SRGB (float3, linearRGB);
    float  alpha = a_t * a_v;
    result = float4 (color * alpha, alpha);
  }
  return result;
}
