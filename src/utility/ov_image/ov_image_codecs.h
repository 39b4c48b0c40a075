// ov_image_codecs: per-format row codecs, the only place that knows pixel layouts.
//
// LoadScanline turns one row of a format into float4 pixels (red, green, blue, alpha);
// StoreScanline turns float4 pixels back into that format.  UNORM channels load as
// code / max and store clamped to [0, 1] (NaN as 0), rounded to nearest.  An _SRGB format
// decodes to linear light on load and encodes on store; to move sRGB bytes unchanged,
// use the format's plain twin (MakeLinear).  Formats without alpha load alpha 1 and store
// their unused bits as all ones (B8G8R8X8's fourth byte is 255).
//
// Formats: R8G8B8A8_UNORM(_SRGB), B8G8R8A8_UNORM(_SRGB), B8G8R8X8_UNORM(_SRGB),
// R10G10B10A2_UNORM (red in the low bits), R16G16B16A16_FLOAT, R16G16B16A16_UNORM,
// R32G32B32A32_FLOAT, R8_UNORM and R16_UNORM (grey: load as red, 0, 0, alpha 1; store red).
// Any other format fails (false), never silently.
#pragma once

#include "utility/ov_image/ov_image_core.h"

namespace DirectX
{
  bool IsRowCodecFormat (DXGI_FORMAT fmt);

  // count pixels from a row of at least size bytes; false for an unsupported format or a
  // row too short for count pixels.
  bool LoadScanline  (XMVECTOR* out, size_t count, const void* src, size_t size, DXGI_FORMAT fmt);
  bool StoreScanline (void* dst, size_t size, DXGI_FORMAT fmt, const XMVECTOR* in, size_t count);

  // v clamped to [0, 1] (NaN as 0), times max, rounded to nearest.
  inline uint32_t QuantizeUNORM (float v, float max)
  {
    if (! (v > 0.0f))
      return 0;
    return v >= 1.0f ? static_cast<uint32_t> (max) : static_cast<uint32_t> (v * max + 0.5f);
  }

  // IEC 61966-2-1 transfer: decode 0.04045 / 12.92 / 2.4, encode 0.0031308 / 12.92 / 1.055 / 2.4.
  float SRGBToLinear (float encoded);
  float LinearToSRGB (float linear);

  // The 8-bit sRGB code of a linear value clamped to [0, 1] (NaN as 0): the same byte as
  // QuantizeUNORM (LinearToSRGB (clamped), 255), found through a table of the 255 code
  // boundaries instead of a pow call.  The 8-bit sRGB stores use it.
  uint8_t EncodeSRGB8 (float linear);

  // EncodeSRGB8's tables, for loops that encode inline: boundary [c] is the least float
  // whose exact code is c or more (c in 1..255; boundary [256] lies above every clamped
  // value), and start [b] the exact code of b / kBuckets.  Neighbouring code boundaries lie
  // more than one bucket apart (the closest pair, at the dark end, 1.2 buckets), so a
  // lookup moves at most one code up from its bucket's start.
  struct srgb8_table_s
  {
    static constexpr uint32_t kBuckets = 4096;
    float   boundary [257];
    uint8_t start [kBuckets + 1];
  };
  const srgb8_table_s& SRGB8EncodeTable (void);

  inline uint8_t EncodeSRGB8 (const srgb8_table_s& t, float v)
  {
    v = (v > 0.0f) ? (v < 1.0f ? v : 1.0f) : 0.0f;
    uint32_t code = t.start [uint32_t (v * float (srgb8_table_s::kBuckets))];
    code += (v >= t.boundary [code + 1]);
    return uint8_t (code);
  }

  // Half floats to floats, exactly (the R16G16B16A16_FLOAT row load).
  void HalfToFloatRow (const uint16_t* in, float* out, size_t count);
}
