// ov_image_dds: reading and writing DirectDraw Surface files.
//
// Written files always carry the DX10 extension (the 20 bytes after the 124-byte
// header: DXGI format, dimension 3, misc 0, array size, alpha mode), for single textures
// and arrays alike, with every mip level.  Read: the DX10 form, and of the older forms
// "DXT1" (BC1_UNORM), "DXT5" (BC3_UNORM) and 32-bit RGBA masks (R8G8B8A8_UNORM).  Cube
// maps, volumes, 1-D textures and other legacy layouts answer E_NOTIMPL.
//
// Every header field is checked against the bytes present before anything is read or
// allocated, in 64-bit arithmetic: a file shorter than its header says is refused, as is
// a side over OV_IMAGE_MAX_DIMENSION, an array size of 0, or more mip levels than the
// chain has.  DDS_FLAGS_PERMISSIVE accepts the values that known writers get wrong (the
// header and pixel-format sizes, the pitch, the flags, a mip count beyond the chain or
// beyond the data): the counts are clamped to what the chain and the bytes hold, and it
// never reads past the buffer.
#pragma once

#include "utility/ov_image/ov_image_core.h"

namespace DirectX
{
  enum DDS_FLAGS : uint32_t
  {
    DDS_FLAGS_NONE       = 0x0,
    DDS_FLAGS_PERMISSIVE = 0x80,
  };

  HRESULT LoadFromDDSMemory (const void* pSource, size_t size, DDS_FLAGS flags, TexMetadata* metadata,
                             ScratchImage& image);
  HRESULT LoadFromDDSFile   (const wchar_t* szFile, DDS_FLAGS flags, TexMetadata* metadata, ScratchImage& image);

  // images: metadata.arraySize x metadata.mipLevels images in item-major order (as a
  // ScratchImage holds them), each of the size its level has.  The format must be one the
  // row codecs read or a block format.  The file is written through "<szFile>.tmp".
  HRESULT SaveToDDSMemory (const Image* images, size_t nimages, const TexMetadata& metadata, DDS_FLAGS flags,
                           Blob& blob);
  HRESULT SaveToDDSMemory (const Image& image, DDS_FLAGS flags, Blob& blob);
  HRESULT SaveToDDSFile   (const Image* images, size_t nimages, const TexMetadata& metadata, DDS_FLAGS flags,
                           const wchar_t* szFile);
  HRESULT SaveToDDSFile   (const Image& image, DDS_FLAGS flags, const wchar_t* szFile);
}
