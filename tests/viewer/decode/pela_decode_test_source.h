// The device and file sizes the decode tests hand the dispatcher through its source seam.
// One set for the whole program: each suite makes the device in its set-up and releases it
// in its tear-down.
#pragma once

#include "decode/pela_decode.h"

#include <d3d11.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace pela_test
{
  ID3D11Device*&             DecodeTestDevice   (void);  // what the source hands out (counted per call)
  std::atomic<uint64_t>&     DecodeTestFileSize (void);  // 0: the file's own size
  const PELA_DecodeSource_s& DecodeTestSource   (void);
  // A hardware device of the system's Direct3D 11 library; null when none can be made.
  ID3D11Device*              MakeDecodeTestDevice (void);
  // The texture behind a view read back as RGBA floats, row after row: half floats as
  // their values, 8-bit codes as stored (/ 255, no sRGB decoding); empty on failure.
  std::vector<float>         ReadBackRGBA (ID3D11Device* device, ID3D11ShaderResourceView* view, uint32_t& width,
                                           uint32_t& height);
}
