// Pixel stage of the UI renderer (shader model 4.0): one shader for every target.
//
//   Luminance.w > 0            16-bit float target (scRGB HDR or 16-bit SDR): linear
//                              light scaled by Luminance.x, alpha shaped by the
//                              font-alpha code (1 to 4).
//   Luminance.y > 0 and .z > 0 HDR10: BT.2020 primaries, PQ-encoded at -Luminance.x nits.
//   otherwise                  SDR 8 or 10 bits: the colours multiplied in linear light
//                              and encoded as sRGB again.
//
// Output is premultiplied: the blend state adds source x 1 to destination x (1 - alpha).
//
// Built three times: as it stands for every target; with NARO_SDR_TARGET for the 8- and
// 10-bit SDR targets, where only the last branch can run (the renderer picks the build by
// the Luminance constants it writes, so an SDR frame does not pay for the HDR branches);
// and with NARO_FLAT_COLOUR besides, for the draws of an SDR frame whose triangles each
// have one colour: the vertex stage has decoded that colour already.  That build is made
// once more with NARO_FONT_DRAW for such draws of alpha-only textures (the font atlas),
// whose texels count as white: the decoded white is 1, so the product is the colour,
// and its encoding is a value per triangle too: the vertex stage's font build decodes and
// encodes it, and this build only weighs it by the alpha.
// The renderer benchmark builds the flat-colour build once more without the texel's
// decode (NARO_PRICE_NO_TEXEL_DECODE) and without the encode (NARO_PRICE_NO_ENCODE), and
// the font build with the encode per pixel (NARO_PRICE_ENCODE_PER_PIXEL, beside the
// vertex stage's flat build), to show what each step costs; the program has no such build.
//
// The build compiles this with Wine's HLSL compiler, which takes neither user functions
// nor the conditional operator nor SampleLevel: the transfer curves are macros that
// select per channel with a comparison mask, and every texture has exactly one mip level,
// so an ordinary sample reads level 0.

cbuffer fontDims : register(b0)
{
  float4 font_dims;   // (atlas width, atlas height, 0, 0) for alpha-only textures, else 0
};

struct PS_INPUT
{
  float4 pos : SV_POSITION;
  float4 col : COLOR0;
  float2 uv  : TEXCOORD0;
#if !defined(NARO_SDR_TARGET)
  float4 lum : TEXCOORD1;
#endif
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
  float4 V   = input.col;

#if defined(NARO_FONT_DRAW)
  float4 T = float4 (1.0, 1.0, 1.0, texture0.Sample (sampler0, input.uv).a);
#else
  bool   fontDraw = (font_dims.x + font_dims.y) > 0.0;
  float4 T = texture0.Sample (sampler0, input.uv);
  if (fontDraw)
    T.rgb = float3 (1.0, 1.0, 1.0);
#endif

  float a_t = saturate (T.a);
  float a_v = saturate (V.a);
#if defined(NARO_FLAT_COLOUR) && defined(NARO_FONT_DRAW)
  float3 linearRGB = V.rgb;
#elif defined(NARO_FLAT_COLOUR) && defined(NARO_PRICE_NO_TEXEL_DECODE)
  float3 linearRGB = V.rgb * T.rgb;
#elif defined(NARO_FLAT_COLOUR)
  float3 linearRGB = V.rgb * SRGB_TO_LINEAR (float3, T.rgb);
#else
  float3 linearRGB = SRGB_TO_LINEAR (float3, V.rgb) * SRGB_TO_LINEAR (float3, T.rgb);
#endif

  float4 result;
#if !defined(NARO_SDR_TARGET)
  float4 lum = input.lum;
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
#endif
  {
#if defined(NARO_FLAT_COLOUR) && defined(NARO_FONT_DRAW) && ! defined(NARO_PRICE_ENCODE_PER_PIXEL)
    // The vertex stage has encoded the colour again, as it decoded it.
    float3 color = V.rgb;
#elif defined(NARO_PRICE_NO_ENCODE)
    float3 color = linearRGB;
#else
    float3 color = LINEAR_TO_SRGB (float3, linearRGB);
#endif
    float  alpha = a_t * a_v;
    result = float4 (color * alpha, alpha);
  }
  return result;
}
