// ov_image_wic: encoding images through the Windows Imaging Component.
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

#include <ocidl.h>

#include <functional>

namespace DirectX
{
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
