// ov_image_wic: decoding and encoding images through the Windows Imaging Component.
//
// Decoding gives the first frame in the DXGI format nearest to the file's pixel format:
// 8bppGray -> R8_UNORM; 32bppRGBA, 32bppBGRA, 32bppBGR -> R8G8B8A8, B8G8R8A8, B8G8R8X8
// (copied as stored); 16 bits per sample (16bppGray, 48bppRGB/BGR, 64bppRGBA/BGRA) ->
// R16G16B16A16_UNORM; everything else (24bpp, indexed, grey below 8 bits...) ->
// R8G8B8A8_UNORM through WIC's converter.  The result is an _SRGB format only with
// WIC_FLAGS_FORCE_SRGB (and neither WIC_FLAGS_IGNORE_SRGB nor WIC_FLAGS_FORCE_LINEAR).
// A frame with a side of 0 or over OV_IMAGE_MAX_DIMENSION is refused (E_INVALIDARG)
// before any pixel memory is taken; for a JPEG or PNG, before WIC's decoder is made, as is
// a JPEG or PNG whose size its header does not give (OV_Image_HeaderRefused).
//
// The row codecs produce the exact pixel layout the encoder is given, so WIC's own format
// converter is never used: the target pixel format (or, without one, the WIC twin of the
// image's format) is offered to the encoder, and whatever layout the encoder settles on is
// written if this layer knows it (E_NOTIMPL otherwise).  Samples move as stored: no
// transfer function is applied between the image's format and the file's layout, so an
// _SRGB image's bytes are written unchanged.
//
// Known layouts: 24bppBGR, 24bppRGB, 32bppBGR, 32bppBGRA, 32bppRGBA, 32bppBGR101010,
// 32bppRGBA1010102, 48bppRGB, 64bppRGBA, 64bppRGBAHalf, 128bppRGBAFloat.
//
// sRGB marking: with WIC_FLAGS_FORCE_SRGB, for an _SRGB image, or with
// WIC_FLAGS_DEFAULT_SRGB for 8-bit samples (never with WIC_FLAGS_FORCE_LINEAR), the file
// is marked sRGB where its container has a place for it (PNG's "sRGB" chunk, the Exif
// colour space 1 of TIFF and JPEG).  An encoder that refuses the mark still saves.
#pragma once

#include "utility/ov_image/ov_image_core.h"
#include "utility/ov_image/ov_image_header.h"

#include <ocidl.h>
#include <wincodec.h>

#include <functional>

namespace DirectX
{
  // Decodes the first frame of an image file held in memory.  getMQR, when set, sees the
  // frame's metadata query reader before the pixels are read.  image is replaced only on
  // success; metadata (may be null) receives the result's description.
  HRESULT LoadFromWICMemory (const void* pSource, size_t size, WIC_FLAGS flags, TexMetadata* metadata,
                             ScratchImage& image, std::function<void (IWICMetadataQueryReader*)> getMQR = nullptr);
  HRESULT LoadFromWICFile (const wchar_t* szFile, WIC_FLAGS flags, TexMetadata* metadata, ScratchImage& image,
                           std::function<void (IWICMetadataQueryReader*)> getMQR = nullptr);

  // Encodes one image with the encoder of the container into blob.  setCustomProps sees
  // the frame's encoder-option bag before the frame is initialised (it may be null).
  HRESULT SaveToWICMemory (const Image& image, WIC_FLAGS flags, REFGUID guidContainerFormat, Blob& blob,
                           const GUID* targetFormat = nullptr,
                           std::function<void (IPropertyBag2*)> setCustomProps = nullptr);

  // As SaveToWICMemory, then writes the bytes through "<szFile>.tmp"; on failure an
  // existing file is left as it was and no temporary file remains.
  HRESULT SaveToWICFile (const Image& image, WIC_FLAGS flags, REFGUID guidContainerFormat, const wchar_t* szFile,
                         const GUID* targetFormat = nullptr,
                         std::function<void (IPropertyBag2*)> setCustomProps = nullptr);
}
