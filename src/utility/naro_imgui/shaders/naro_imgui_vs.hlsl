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

// Built twice: as it stands, and with NARO_SDR_TARGET for the pixel stage's SDR build,
// which reads no Luminance: that build passes none, so no stage carries it per pixel.
struct PS_INPUT
{
  float4 pos : SV_POSITION;
  float4 col : COLOR0;
  float2 uv  : TEXCOORD0;
#if !defined(NARO_SDR_TARGET)
  float4 lum : TEXCOORD1;
#endif
};

PS_INPUT main (VS_INPUT input)
{
  PS_INPUT output;
  output.pos = mul (ProjectionMatrix, float4 (input.pos.xy, 0.0, 1.0));
  output.col = input.col;
  output.uv  = input.uv;
#if !defined(NARO_SDR_TARGET)
  output.lum = Luminance;
#endif
  return output;
}
