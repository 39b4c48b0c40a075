// ov_image_bc: block compression on the CPU (BC1, BC3, BC7) and block decompression.
//
// Compress takes every format the row codecs read: the image is converted to
// R8G8B8A8_UNORM first (sRGB values as stored: an _SRGB source keeps its bytes), then
// each 4 x 4 block is encoded, edge blocks padded with their last row and column.  BC1
// and BC3 go through stb_dxt (BC1 without its one-bit alpha; the alpha threshold is
// accepted and unused).  BC7 encodes every block in mode 6 (seven-bit RGBA endpoints,
// one p-bit each, 4-bit indices), whatever the BC7 flags say.  The GPU form answers
// E_NOTIMPL: there is no GPU encoder.
//
// Decompress reads every typed BC format into what the GPU samples from it: BC1-BC3 and
// BC7 to R8G8B8A8_UNORM (_SRGB for the sRGB forms); BC4 and BC5 to R8G8B8A8_UNORM with
// the missing channels 0 and alpha 1 (signed values below 0 show as 0); BC6H to
// R16G16B16A16_FLOAT.  A reserved BC7 or BC6H block decodes to black, as on the GPU.
// Another target format is reached by a relabel (same bytes) or Convert.  Typeless
// blocks answer E_NOTIMPL.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <d3d11.h>

namespace DirectX
{
  enum TEX_COMPRESS_FLAGS : uint32_t
  {
    TEX_COMPRESS_DEFAULT    = 0x0,
    TEX_COMPRESS_DITHER     = 0x30000,
    TEX_COMPRESS_UNIFORM    = 0x40000,
    TEX_COMPRESS_BC7_QUICK  = 0x100000,
    TEX_COMPRESS_PARALLEL   = 0x10000000,
  };
  constexpr TEX_COMPRESS_FLAGS operator| (TEX_COMPRESS_FLAGS a, TEX_COMPRESS_FLAGS b)
  {
    return TEX_COMPRESS_FLAGS (uint32_t (a) | uint32_t (b));
  }

  HRESULT Compress (const Image& srcImage, DXGI_FORMAT format, TEX_COMPRESS_FLAGS compress, float threshold,
                    ScratchImage& cImage);
  // Every image of a texture (items with their mips) into one container of format.
  HRESULT Compress (const Image* srcImages, size_t nimages, const TexMetadata& metadata, DXGI_FORMAT format,
                    TEX_COMPRESS_FLAGS compress, float threshold, ScratchImage& cImages);
  HRESULT Compress (ID3D11Device* pDevice, const Image& srcImage, DXGI_FORMAT format, TEX_COMPRESS_FLAGS compress,
                    float alphaWeight, ScratchImage& image);

  // format: DXGI_FORMAT_UNKNOWN for the decompressed format above, or any other target.
  HRESULT Decompress (const Image& cImage, DXGI_FORMAT format, ScratchImage& image);
}

// One block of each codec, 16 RGBA8 pixels in row order (4 bytes each).
void _EncodeBC7Mode6 (const uint8_t rgba [64], uint8_t block [16]);
// Every mode; false (and transparent black) for a block without a mode bit.
bool _DecodeBC7Block (const uint8_t block [16], uint8_t rgba [64]);
// Half-float RGBA (alpha 1); false (and black) for a reserved mode.
bool _DecodeBC6HBlock (const uint8_t block [16], bool isSigned, uint16_t rgba [64]);
void _DecodeBC2AlphaBlock (const uint8_t block [8], uint8_t rgba [64]);
// One BC4 channel (BC5 is two) into byte channel of each RGBA texel.
void _DecodeBC4Block (const uint8_t block [8], bool isSigned, uint8_t rgba [64], int channel);
void _DecodeBC1Block (const uint8_t block [8], uint8_t rgba [64], bool fourColours);
void _DecodeBC3AlphaBlock (const uint8_t block [8], uint8_t rgba [64]);
