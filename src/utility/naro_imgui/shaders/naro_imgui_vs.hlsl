// Vertex stage of the UI renderer (shader model 4.0).
//
// The UI library's vertex: position (two floats), texture coordinates (two floats) and
// an RGBA8 colour.  Luminance travels to the pixel stage unchanged as a second texture
// coordinate, so the pixel stage needs no constant buffer of its own beyond the font
// dimensions.  (Not as COLOR1: the build's compiler counts a second colour as a second
// render target, which would collide with the viewer's coverage view in slot u1.)

cbuffer vertexBuffer : register(b0)
{
  float4x4 ProjectionMatrix;
  float4   Luminance;   // x output scale, y HDR, z PQ or 10-bit target, w font-alpha code
};

struct VS_INPUT
{
  float2 pos : POSITION;
  float4 col : COLOR0;
  float2 uv  : TEXCOORD0;
};

// Built four times: as it stands; with NARO_SDR_TARGET for the pixel stage's SDR build,
// which reads no Luminance: that build passes none, so no stage carries it per pixel; and
// with NARO_FLAT_COLOUR besides, for draws whose every triangle has one colour (its three
// vertices alike in red, green and blue): the colour is decoded from sRGB here, once per
// vertex, instead of once per pixel.  Across such a triangle the interpolated colour is
// the vertex's own, so the pixel stage gets the value it would have decoded itself.
// And with NARO_FONT_DRAW besides, for such draws of alpha-only textures,
// whose texels count as white: the product of the colours is the vertex's decoded colour,
// so its sRGB encoding is made here as well, and the pixel stage only weighs it by alpha.
struct PS_INPUT
{
  float4 pos : SV_POSITION;
  float4 col : COLOR0;
  float2 uv  : TEXCOORD0;
#if !defined(NARO_SDR_TARGET)
  float4 lum : TEXCOORD1;
#endif
};

#if defined(NARO_FLAT_COLOUR)
// The pixel stage's sRGB decode and encode, operation for operation (the build's
// compiler takes no include files), so that the values are the ones the pixel stage
// would compute.
#define SRGB_TO_LINEAR(T, c) lerp (pow (((c) + 0.055) / 1.055, 2.4), (c) / 12.92, (T) ((c) < 0.04045))
// The encode, as the selection the pixel stage's lerp amounts to (its weight is 0 or 1):
// written as a lerp here, the linear segment came out one rounding apart for a colour
// value of 1, decoded and encoded in one stage.
#define LINEAR_TO_SRGB_SELECT(c) ((1.055 * pow ((c), 1.0 / 2.4) - 0.055) * (1.0 - (float3) ((c) < 0.0031308)) + \
                                  (12.92 * (c)) * (float3) ((c) < 0.0031308))
#endif

PS_INPUT main (VS_INPUT input)
{
  PS_INPUT output;
  output.pos = mul (ProjectionMatrix, float4 (input.pos.xy, 0.0, 1.0));
  output.col = input.col;
#if defined(NARO_FLAT_COLOUR) && defined(NARO_FONT_DRAW)
  float3 linearRGB = SRGB_TO_LINEAR (float3, input.col.rgb);
  output.col.rgb = LINEAR_TO_SRGB_SELECT (linearRGB);
#elif defined(NARO_FLAT_COLOUR)
  output.col.rgb = SRGB_TO_LINEAR (float3, input.col.rgb);
#endif
  output.uv  = input.uv;
#if !defined(NARO_SDR_TARGET)
  output.lum = Luminance;
#endif
  return output;
}
