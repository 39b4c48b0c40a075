// ov_image_ops: whole-image operations over float4 rows.
//
// Index:
//   EvaluateImage ............. read every row as float4 (statistics passes)
//   TransformImage ............ map every row into a new image of the same format
//   ImageBandCount ............ row bands of the parallel passes for an image
//   EvaluateImageBands ........ EvaluateImage over row bands on several threads
//   TransformImageBands ....... TransformImage over row bands on several threads
//   Convert ................... one format to another through the row codecs
//   CopyRectangle ............. a rectangle between images of one format
//   FlipRotate ................ flips, then quarter turns (clockwise)
//   IsAlphaAllOpaque .......... every alpha at 1.0 or more
//   OV_Image_ConvertPQ2020ToScRGB  PQ BT.2020 10:10:10:2 -> linear scRGB half floats
//
// Results: S_OK; E_INVALIDARG for an empty or inconsistent image or rectangle;
// E_NOTIMPL for a format (or pair, or flag) not offered yet; E_OUTOFMEMORY.  An operation
// that fails leaves its result container as it was.
#pragma once

#include "utility/ov_image/ov_image_core.h"

#include <functional>

namespace DirectX
{
  // pixelFunc (row, width, y) once per row, top to bottom, on the calling thread.
  HRESULT EvaluateImage (const Image& image,
                         std::function<void (const XMVECTOR* pixels, size_t width, size_t y)> pixelFunc);

  // pixelFunc (out, in, width, y) once per row; result holds one image of the source's
  // size and format built from the out rows (which start as a copy of in).
  HRESULT TransformImage (const Image& image,
                          std::function<void (XMVECTOR* outPixels, const XMVECTOR* inPixels, size_t width, size_t y)> pixelFunc,
                          ScratchImage& result);

  // The parallel passes split an image into row bands; the bands are fixed by the image's
  // size alone (never by the machine or the thread count), at least kImageBandMinPixels
  // pixels each and at most kImageBandMax of them, so a small image is one band run on the
  // calling thread.  Band k holds the rows NARO_Util_BandBounds (height, bands, k) gives.
  inline constexpr size_t kImageBandMinPixels = size_t (1) << 18;
  inline constexpr size_t kImageBandMax       = 64;
  size_t  ImageBandCount (const Image& image);

  // pixelFunc (row, width, y, band) once per row.  The rows of one band run in order on one
  // thread; different bands run at the same time on the system thread pool (the calling
  // thread takes part).  pixelFunc must keep whatever it accumulates per band (band is in
  // [0, ImageBandCount (image))) and touch no other shared state; a caller that merges
  // its band accumulators in band order gets the same result on any thread count.
  HRESULT EvaluateImageBands (const Image& image,
                              std::function<void (const XMVECTOR* pixels, size_t width, size_t y, size_t band)> pixelFunc);

  // TransformImage with the same band rules: pixelFunc (out, in, width, y, band).
  HRESULT TransformImageBands (const Image& image,
                               std::function<void (XMVECTOR* outPixels, const XMVECTOR* inPixels, size_t width, size_t y,
                                                   size_t band)> pixelFunc,
                               ScratchImage& result);

  // Decodes each row of the source and encodes it in format (see ov_image_codecs.h for the
  // sRGB rules).  The filter bits and the alpha threshold mean nothing for these formats:
  // they are accepted and ignored, and values round to nearest.  A grey source (R8_UNORM,
  // R16_UNORM) converted to a colour format gives grey: its value in red, green and blue.
  // Row bands run in parallel (the result does not depend on the thread count).
  HRESULT Convert (const Image& srcImage, DXGI_FORMAT format, TEX_FILTER_FLAGS filter, float threshold,
                   ScratchImage& result);

  // Copies srcRect of srcImage to (xOffset, yOffset) of dstImage.  Both images must share
  // one uncompressed format (E_NOTIMPL otherwise); both rectangles must lie inside their
  // images and be non-empty (E_INVALIDARG otherwise).
  HRESULT CopyRectangle (const Image& srcImage, const Rect& srcRect, const Image& dstImage,
                         TEX_FILTER_FLAGS filter, size_t xOffset, size_t yOffset);

  // TEX_FR_ROTATE0/90/180/270, each with TEX_FR_FLIP_HORIZONTAL and/or _VERTICAL applied
  // before the turn (so FLIP_HORIZONTAL | ROTATE270 transposes).  E_INVALIDARG for other bits.
  HRESULT FlipRotate (const Image& srcImage, TEX_FR_FLAGS flags, ScratchImage& result);

  // True for a format without alpha; false when a row cannot be read.
  bool    IsAlphaAllOpaque (const Image& image);
}

// R10G10B10A2_UNORM holding PQ-encoded BT.2020 code values -> one R16G16B16A16_FLOAT image
// of linear BT.709 scRGB: each channel through the PQ EOTF x 125, then the BT.2020-to-709
// matrix (out-of-gamut colours keep their negative components); alpha is kept.  The EOTF is
// the exact single-precision one (OV_PQ::DecodeTable10); row bands run in parallel.
HRESULT OV_Image_ConvertPQ2020ToScRGB (const DirectX::Image& srcImage, DirectX::ScratchImage& result);
