// AVIF frames from their YUV planes to RGBA, one pixel-stage invocation per output pixel
// (the vertex stage covers the output texture, bound as the render target).  One source,
// two builds:
//
//   (default)        SDR frames: the YUV-to-RGB result and alpha as they are, written to
//                    an R8G8B8A8_UNORM target view of a texture the viewer samples as sRGB.
//   PELA_AVIF_HDR    HDR frames: PQ or HLG (hdr.x) decoded to linear light, the HLG
//                    display OOTF of a 1,000-nit display, then toScRGB into half floats.
//
// The maths is the CPU path's: samples arrive divided by their storage range (UNORM
// planes), chroma is sampled bilinearly at the luma pixel's centre and clamped to its
// plane, and every channel is clamped to 0..1 before the transfer (HDR: as a 16-bit code).
// Written for the build's compiler: no ternaries, no step, lerp, GetDimensions or
// functions of our own, and exp (x) as pow (e, x).

Texture2D<float>  planeY : register(t0);
Texture2D<float>  planeU : register(t1);
Texture2D<float>  planeV : register(t2);
Texture2D<float>  planeA : register(t3);

cbuffer constants : register(b0)
{
  float4 range;       // Y scale, Y offset, chroma scale, chroma offset
  float4 coeffs;      // Cr->R, Cb->G, Cr->G, Cb->B
  float4 alpha;       // alpha scale, alpha offset, has alpha, monochrome
  uint4  size;        // width, height, chroma width, chroma height
  float4 hdr;         // HLG flag, luminance coefficients of the primaries
  float4 toScRGB[3];  // row k: input channel k's share of R, G, B (the factor 125 inside)
};

float4 main (float4 pos : SV_Position) : SV_Target
{
  const int2   xy = int2 (pos.xy);
  const float  Y  = planeY.Load (int3 (xy, 0)) * range.x + range.y;
  float Cb = 0.0;
  float Cr = 0.0;
  if (alpha.w == 0.0)
  {
    // Bilinear chroma at the luma pixel's centre, clamped to the plane, from four loads
    // in float: a sampler may filter 8-bit planes at 8 bits.
    const float2 cs = float2 (size.zw);
    const float2 f  = clamp (pos.xy / float2 (size.xy) * cs - 0.5, 0.0, cs - 1.0);
    const float2 f0 = floor (f);
    const float2 w  = f - f0;
    const int2   a  = int2 (f0);
    const int2   b  = int2 (min (f0 + 1.0, cs - 1.0));
    const float  uTop = planeU.Load (int3 (a.x, a.y, 0)) * (1.0 - w.x) + planeU.Load (int3 (b.x, a.y, 0)) * w.x;
    const float  uBot = planeU.Load (int3 (a.x, b.y, 0)) * (1.0 - w.x) + planeU.Load (int3 (b.x, b.y, 0)) * w.x;
    const float  vTop = planeV.Load (int3 (a.x, a.y, 0)) * (1.0 - w.x) + planeV.Load (int3 (b.x, a.y, 0)) * w.x;
    const float  vBot = planeV.Load (int3 (a.x, b.y, 0)) * (1.0 - w.x) + planeV.Load (int3 (b.x, b.y, 0)) * w.x;
    Cb = (uTop * (1.0 - w.y) + uBot * w.y) * range.z + range.w;
    Cr = (vTop * (1.0 - w.y) + vBot * w.y) * range.z + range.w;
  }
  float3 rgb = saturate (float3 (Y + coeffs.x * Cr, Y + coeffs.y * Cb + coeffs.z * Cr, Y + coeffs.w * Cb));
  float a = 1.0;
  if (alpha.z != 0.0)
    a = saturate (planeA.Load (int3 (xy, 0)) * alpha.x + alpha.y);
#if defined(PELA_AVIF_HDR)
  rgb = floor (rgb * 65535.0 + 0.5) / 65535.0;
  float3 v;
  if (hdr.x != 0.0)
  {
    // HLG's inverse OETF, then the OOTF of a 1,000-nit display.
    v = (pow (2.718281828, (rgb - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
    if (rgb.r <= 0.5)
      v.r = rgb.r * rgb.r / 3.0;
    if (rgb.g <= 0.5)
      v.g = rgb.g * rgb.g / 3.0;
    if (rgb.b <= 0.5)
      v.b = rgb.b * rgb.b / 3.0;
    const float Ys = dot (hdr.yzw, v);
    if (Ys > 0.0)
      v = v * (0.1 * pow (Ys, 0.2));
    else
      v = float3 (0.0, 0.0, 0.0);
  }
  else
  {
    // The ST 2084 EOTF, 1.0 = 10,000 nits.
    const float3 p = pow (rgb, 1.0 / 78.84375);
    v = pow (max (p - 0.8359375, 0.0) / (18.8515625 - 18.6875 * p), 1.0 / 0.1593017578125);
  }
  const float3 o = v.r * toScRGB[0].xyz + v.g * toScRGB[1].xyz + v.b * toScRGB[2].xyz;
  return float4 (o, a);
#else
  return float4 (rgb, a);
#endif
}
