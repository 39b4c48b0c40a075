// The AVIF frame converter's vertex stage: one triangle that covers the whole output
// texture (vertices 0, 1, 2 without a vertex buffer), so the pixel stage runs once for
// every pixel of the frame.
struct VSOut { float4 pos : SV_Position; };

VSOut main (uint id : SV_VertexID)
{
  VSOut o;
  const float2 corner = float2 ((id << 1) & 2, id & 2);
  o.pos = float4 (corner * float2 (2.0, -2.0) + float2 (-1.0, 1.0), 0.0, 1.0);
  return o;
}
