// Whole-image operations (see ov_image_ops.h).
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_pq.h"
#include "utility/ov_utility/naro_parallel.h"

#include <algorithm>
#include <atomic>

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace DirectX
{
  namespace
  {
    // Bytes of one pixel of an uncompressed format that stores whole bytes; 0 otherwise.
    size_t _BytesPerPixel (DXGI_FORMAT fmt)
    {
      const size_t bpp = BitsPerPixel (fmt);
      // 32 bits give 4. The 0 makes CopyRectangle and FlipRotate answer E_NOTIMPL, as they address
      // single pixels by byte offset and cannot do so inside a compressed block or a shared byte.
      return (IsCompressed (fmt) || bpp == 0 || bpp % 8 != 0) ? 0 : bpp / 8;
    }

    // A one-channel format: its value is grey, so a conversion to colour copies it into
    // green and blue.
    bool _IsGreyFormat (DXGI_FORMAT fmt)
    {
      // Only these two count. Any other format, R32_FLOAT included, keeps its channels as loaded
      // when converted.
      return fmt == DXGI_FORMAT_R8_UNORM || fmt == DXGI_FORMAT_R16_UNORM;
    }

    // A row buffer of float4, or false when it cannot be had.
    bool _RowBuffer (std::vector<XMVECTOR>& row, size_t width)
    {
      // The exception is turned into a result here, so that it does not escape from a band running
      // on the thread pool.
      try { row.resize (width); }
      catch (const std::bad_alloc&) { return false; }
      return true;
    }
  }

  namespace
  {
    // Runs bandFunc (band, first, end, rowBuffer) for every band of the image on the thread pool,
    // each with a row buffer of its own of the image's width.  E_OUTOFMEMORY when a buffer
    // cannot be had, E_FAIL when a band reports a row it could not read or write.
    HRESULT _RunBands (const Image& image,
                       const std::function<bool (size_t band, size_t first, size_t end, std::vector<XMVECTOR>& row)>& bandFunc)
    {
      // The same count that ImageBandCount gives a caller, so storage sized with it has a slot for
      // each band index.
      const size_t      bands = ImageBandCount (image);
      // Atomic because several bands may set them at once. They are read only after the parallel
      // loop, which must not return before its bands have finished.
      std::atomic<bool> noMemory {false}, failed {false};
      NARO_Util_ParallelFor (bands, [&] (size_t k) {
        size_t first = 0, end = 0;
        // Each band works on rows first to end - 1.
        NARO_Util_BandBounds (image.height, bands, k, &first, &end);
        std::vector<XMVECTOR> row;
        if (! _RowBuffer (row, image.width))
          noMemory = true;
        else if (! bandFunc (k, first, end, row))
          failed = true;
      });
      // Lack of memory takes precedence when both flags are set. A failing band does not stop the
      // others.
      if (noMemory)
        return E_OUTOFMEMORY;
      return failed ? E_FAIL : S_OK;
    }
  }

  // Callers use this to size per-band results before EvaluateImageBands or TransformImageBands, so
  // it must give the same answer for the same image each time.
  size_t ImageBandCount (const Image& image)
  {
    // Guards the division by width below.
    if (image.width == 0 || image.height == 0)
      return 1;
    // Rounded up, so a band of this many rows reaches the minimum pixel count. If the minimum were
    // 10,000, an image 3,000 wide would need 4 rows a band.
    const size_t rowsPerBand = std::max<size_t> (1, (kImageBandMinPixels + image.width - 1) / image.width);
    // Rounded down, so leftover rows enlarge bands instead of adding a small one: 10 rows at 4 a
    // band make 2 bands. A small image still gets one.
    return std::clamp<size_t> (image.height / rowsPerBand, 1, kImageBandMax);
  }

  // pixelFunc runs on several threads at once. Rows come in order within a band but in no set
  // order between bands, so totals should be kept per band index and merged after the call.
  HRESULT EvaluateImageBands (const Image& image,
                              std::function<void (const XMVECTOR* pixels, size_t width, size_t y, size_t band)> pixelFunc)
  {
    if (! pixelFunc || ! IsValidImage (image))
      return E_INVALIDARG;
    if (! IsRowCodecFormat (image.format))
      return E_NOTIMPL;
    return _RunBands (image, [&] (size_t band, size_t first, size_t end, std::vector<XMVECTOR>& row) {
      for (size_t y = first; y < end; ++y)
      {
        if (! LoadScanline (row.data (), image.width, image.pixels + y * image.rowPitch, image.rowPitch, image.format))
          return false;
        // The row buffer is reused for the band's next row, so the pointer holds good only during
        // the call.
        pixelFunc (row.data (), image.width, y, band);
      }
      return true;
    });
  }

  // Maps each row through pixelFunc into a new image of the same format and size. The callback is
  // called from several threads, as in EvaluateImageBands, and must not share unguarded state
  // between bands.
  HRESULT TransformImageBands (const Image& image,
                               std::function<void (XMVECTOR* outPixels, const XMVECTOR* inPixels, size_t width, size_t y,
                                                   size_t band)> pixelFunc,
                               ScratchImage& result)
  {
    if (! pixelFunc || ! IsValidImage (image))
      return E_INVALIDARG;
    if (! IsRowCodecFormat (image.format))
      return E_NOTIMPL;
    // Built apart from result, which is replaced only at the end, so a failure leaves the caller's
    // image as it was.
    ScratchImage out;
    HRESULT hr = out.Initialize2D (image.format, image.width, image.height, 1, 1);
    if (FAILED (hr))
      return hr;
    const Image& dst = *out.GetImage (0, 0, 0);
    hr = _RunBands (image, [&] (size_t band, size_t first, size_t end, std::vector<XMVECTOR>& in) {
      std::vector<XMVECTOR> mapped;
      if (! _RowBuffer (mapped, image.width))
        return false;
      for (size_t y = first; y < end; ++y)
      {
        if (! LoadScanline (in.data (), image.width, image.pixels + y * image.rowPitch, image.rowPitch, image.format))
          return false;
        // The output starts as a copy of the input, so pixelFunc need only write what it changes;
        // alpha, for instance, passes through untouched.
        std::memcpy (mapped.data (), in.data (), image.width * sizeof (XMVECTOR));
        pixelFunc (mapped.data (), in.data (), image.width, y, band);
        // Bands write separate rows of the destination, so no lock is needed.
        if (! StoreScanline (dst.pixels + y * dst.rowPitch, dst.rowPitch, dst.format, mapped.data (), image.width))
          return false;
      }
      return true;
    });
    if (FAILED (hr))
      return hr;
    result = std::move (out);
    return S_OK;
  }

  // The single-threaded form: rows arrive from top to bottom on the calling thread, so pixelFunc
  // may carry state from one row to the next without locking.
  HRESULT EvaluateImage (const Image& image,
                         std::function<void (const XMVECTOR* pixels, size_t width, size_t y)> pixelFunc)
  {
    if (! pixelFunc || ! IsValidImage (image))
      return E_INVALIDARG;
    if (! IsRowCodecFormat (image.format))
      return E_NOTIMPL;
    std::vector<XMVECTOR> row;
    if (! _RowBuffer (row, image.width))
      return E_OUTOFMEMORY;
    for (size_t y = 0; y < image.height; ++y)
    {
      if (! LoadScanline (row.data (), image.width, image.pixels + y * image.rowPitch, image.rowPitch, image.format))
        return E_FAIL;
      pixelFunc (row.data (), image.width, y);
    }
    return S_OK;
  }

  // The single-threaded form of TransformImageBands, for callbacks that depend on row order or
  // share state.
  HRESULT TransformImage (const Image& image,
                          std::function<void (XMVECTOR* outPixels, const XMVECTOR* inPixels, size_t width, size_t y)> pixelFunc,
                          ScratchImage& result)
  {
    if (! pixelFunc || ! IsValidImage (image))
      return E_INVALIDARG;
    if (! IsRowCodecFormat (image.format))
      return E_NOTIMPL;
    ScratchImage out;
    HRESULT hr = out.Initialize2D (image.format, image.width, image.height, 1, 1);
    if (FAILED (hr))
      return hr;
    std::vector<XMVECTOR> in, mapped;
    if (! _RowBuffer (in, image.width) || ! _RowBuffer (mapped, image.width))
      return E_OUTOFMEMORY;
    const Image& dst = *out.GetImage (0, 0, 0);
    for (size_t y = 0; y < image.height; ++y)
    {
      if (! LoadScanline (in.data (), image.width, image.pixels + y * image.rowPitch, image.rowPitch, image.format))
        return E_FAIL;
      // Unwritten output pixels keep their input values, as in the banded form.
      std::memcpy (mapped.data (), in.data (), image.width * sizeof (XMVECTOR));
      pixelFunc (mapped.data (), in.data (), image.width, y);
      if (! StoreScanline (dst.pixels + y * dst.rowPitch, dst.rowPitch, dst.format, mapped.data (), image.width))
        return E_FAIL;
    }
    // The only write to result; each earlier return leaves it alone.
    result = std::move (out);
    return S_OK;
  }

  // Changes the format only, never the size. Of the filter flags only TEX_FILTER_SRGB_IN has an
  // effect, and the unnamed float is ignored.
  HRESULT Convert (const Image& srcImage, DXGI_FORMAT format, TEX_FILTER_FLAGS filter, float, ScratchImage& result)
  {
    if (! IsValidImage (srcImage))
      return E_INVALIDARG;
    // Each row passes through float4, so both formats need a row codec.
    if (! IsRowCodecFormat (srcImage.format) || ! IsRowCodecFormat (format))
      return E_NOTIMPL;
    ScratchImage out;
    HRESULT hr = out.Initialize2D (format, srcImage.width, srcImage.height, 1, 1);
    if (FAILED (hr))
      return hr;
    const Image& dst       = *out.GetImage (0, 0, 0);
    // Grey to grey is left out, since one channel is all the target stores.
    const bool   replicate = _IsGreyFormat (srcImage.format) && ! _IsGreyFormat (format);
    // SRGB_IN: samples of a plain format hold sRGB-encoded values (an _SRGB format decodes
    // itself on load, so it is not decoded twice).
    const bool   decodeIn  = (filter & TEX_FILTER_SRGB_IN) && ! IsSRGB (srcImage.format);
    hr = _RunBands (srcImage, [&] (size_t, size_t first, size_t end, std::vector<XMVECTOR>& row) {
      for (size_t y = first; y < end; ++y)
      {
        if (! LoadScanline (row.data (), srcImage.width, srcImage.pixels + y * srcImage.rowPitch, srcImage.rowPitch,
                            srcImage.format))
          return false;
        if (replicate)
          for (size_t x = 0; x < srcImage.width; ++x)
            row [x].y = row [x].z = row [x].x;
        if (decodeIn)
          for (size_t x = 0; x < srcImage.width; ++x)
          {
            // Alpha is left as it is, because the sRGB curve applies to colour only.
            row [x].x = SRGBToLinear (row [x].x);
            row [x].y = SRGBToLinear (row [x].y);
            row [x].z = SRGBToLinear (row [x].z);
          }
        if (! StoreScanline (dst.pixels + y * dst.rowPitch, dst.rowPitch, format, row.data (), srcImage.width))
          return false;
      }
      return true;
    });
    if (FAILED (hr))
      return hr;
    result = std::move (out);
    return S_OK;
  }

  // Copies raw bytes between images of one format, with no conversion or scaling; the filter flags
  // are ignored. The destination must already exist, and a rectangle that does not fit is refused
  // whole, not clipped.
  HRESULT CopyRectangle (const Image& srcImage, const Rect& srcRect, const Image& dstImage,
                         TEX_FILTER_FLAGS, size_t xOffset, size_t yOffset)
  {
    if (! IsValidImage (srcImage) || ! IsValidImage (dstImage))
      return E_INVALIDARG;
    if (srcImage.format != dstImage.format)
      return E_NOTIMPL;
    const size_t bytes = _BytesPerPixel (srcImage.format);
    // Compressed and sub-byte formats stop here, as the offsets below are whole bytes per pixel.
    if (bytes == 0)
      return E_NOTIMPL;
    // Written so that no sum can wrap.
    if (srcRect.w == 0 || srcRect.h == 0 ||
        srcRect.x >= srcImage.width || srcRect.w > srcImage.width - srcRect.x ||
        srcRect.y >= srcImage.height || srcRect.h > srcImage.height - srcRect.y ||
        xOffset >= dstImage.width || srcRect.w > dstImage.width - xOffset ||
        yOffset >= dstImage.height || srcRect.h > dstImage.height - yOffset)
      return E_INVALIDARG;

    // Each image steps by its own row pitch, so the two may be padded differently. memmove allows
    // the source and destination of a row to overlap.
    for (size_t y = 0; y < srcRect.h; ++y)
      std::memmove (dstImage.pixels + (yOffset + y) * dstImage.rowPitch + xOffset * bytes,
                    srcImage.pixels + (srcRect.y + y) * srcImage.rowPitch + srcRect.x * bytes, srcRect.w * bytes);
    return S_OK;
  }

  // Builds the result by asking, for each destination pixel, which source pixel lands there, so
  // each one is written exactly once. Pixels are moved as bytes, without loss.
  HRESULT FlipRotate (const Image& srcImage, TEX_FR_FLAGS flags, ScratchImage& result)
  {
    if (! IsValidImage (srcImage))
      return E_INVALIDARG;
    // The low two bits hold the turn; bits other than these and the two flips are refused, not
    // ignored.
    if ((flags & ~uint32_t (0x3 | TEX_FR_FLIP_HORIZONTAL | TEX_FR_FLIP_VERTICAL)) != 0)
      return E_INVALIDARG;
    const size_t bytes = _BytesPerPixel (srcImage.format);
    if (bytes == 0)
      return E_NOTIMPL;

    const uint32_t turn = flags & 0x3;
    const size_t   w    = srcImage.width, h = srcImage.height;
    // Quarter turns exchange the sides: a 3x2 source gives a 2x3 result.
    const bool     swap = (turn == TEX_FR_ROTATE90 || turn == TEX_FR_ROTATE270);
    ScratchImage   out;
    HRESULT hr = out.Initialize2D (srcImage.format, swap ? h : w, swap ? w : h, 1, 1);
    if (FAILED (hr))
      return hr;
    const Image& dst = *out.GetImage (0, 0, 0);
    for (size_t dy = 0; dy < dst.height; ++dy)
      for (size_t dx = 0; dx < dst.width; ++dx)
      {
        // The source pixel that lands on (dx, dy).
        size_t sx = dx, sy = dy;
        // With a 3x2 source and ROTATE90, destination (0, 0) reads source (0, 1) and (1, 0) reads
        // (0, 0): the top left corner moves to the top right, a clockwise turn. ROTATE270 goes the
        // other way, so its (0, 0) reads (2, 0).
        switch (turn)
        {
          case TEX_FR_ROTATE90:  sx = dy;         sy = h - 1 - dx; break;
          case TEX_FR_ROTATE180: sx = w - 1 - dx; sy = h - 1 - dy; break;
          case TEX_FR_ROTATE270: sx = w - 1 - dy; sy = dx;         break;
          default: break;
        }
        // The flips come first: undo them on the rotated source position.
        if (flags & TEX_FR_FLIP_HORIZONTAL)
          sx = w - 1 - sx;
        // Uses the source height, not the destination's, because sy is already a source row.
        if (flags & TEX_FR_FLIP_VERTICAL)
          sy = h - 1 - sy;
        std::memcpy (dst.pixels + dy * dst.rowPitch + dx * bytes, srcImage.pixels + sy * srcImage.rowPitch + sx * bytes, bytes);
      }
    result = std::move (out);
    return S_OK;
  }

  // True also for a format without alpha; false for an invalid image or one whose rows cannot be
  // read, so a failure is never taken for opaque.
  bool IsAlphaAllOpaque (const Image& image)
  {
    if (! IsValidImage (image))
      return false;
    if (! HasAlpha (image.format))
      return true;
    bool opaque = true;
    // Once a pixel falls short, the remaining rows are still loaded but no longer tested. The
    // limit is exact: 254 of 255 is not opaque, and neither is a NaN.
    const HRESULT hr = EvaluateImage (image, [&] (const XMVECTOR* row, size_t width, size_t) {
      for (size_t i = 0; i < width && opaque; ++i)
        opaque = (row [i].w >= 1.0f);
    });
    return SUCCEEDED (hr) && opaque;
  }
}

// Turns 10-bit PQ pixels with BT.2020 primaries into linear half floats with BT.709 primaries.
// Rows are split into bands on the thread pool, and result is replaced only when all of them
// succeed.
HRESULT OV_Image_ConvertPQ2020ToScRGB (const DirectX::Image& srcImage, DirectX::ScratchImage& result)
{
  using namespace DirectX;
  using DirectX::_RowBuffer;
  if (! IsValidImage (srcImage))
    return E_INVALIDARG;
  if (srcImage.format != DXGI_FORMAT_R10G10B10A2_UNORM)
    return E_NOTIMPL;

  ScratchImage out;
  // A float format is needed because colours outside BT.709 come out negative and bright ones
  // above 1; a UNORM target would clip both.
  HRESULT hr = out.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, srcImage.width, srcImage.height, 1, 1);
  if (FAILED (hr))
    return hr;
  const Image& dst = *out.GetImage (0, 0, 0);
  // Every channel is one of 1024 codes, so the EOTF comes from a table of the exact
  // values; the codes are read from the packed words directly, as the row codec would.
  const float*      decoded = OV_PQ::DecodeTable10 ();
  const size_t      bands   = ImageBandCount (srcImage);
  std::atomic<bool> failed {false}, noMemory {false};
  NARO_Util_ParallelFor (bands, [&] (size_t k) {
    size_t first = 0, end = 0;
    NARO_Util_BandBounds (srcImage.height, bands, k, &first, &end);
    std::vector<XMVECTOR> mapped;
    if (! _RowBuffer (mapped, srcImage.width))
    {
      // This band's rows stay unwritten, but the flag makes the whole call fail, so they are never
      // handed out.
      noMemory = true;
      return;
    }
    constexpr float kScale = float (OV_PQ::kPQScaleToScRGB);
    for (size_t y = first; y < end; ++y)
    {
      const uint8_t* row = srcImage.pixels + y * srcImage.rowPitch;
      for (size_t i = 0; i < srcImage.width; ++i)
      {
        uint32_t v;
        // Copied instead of read through a cast pointer, which avoids alignment and aliasing
        // trouble.
        std::memcpy (&v, row + 4 * i, sizeof v);
        // Red is in the lowest ten bits, then green, then blue, with alpha in the top two. The
        // mask keeps the index within 0 to 1023, inside the table.
        const float r = decoded [v & 0x3FF] * kScale;
        const float g = decoded [(v >> 10) & 0x3FF] * kScale;
        const float b = decoded [(v >> 20) & 0x3FF] * kScale;
        // BT.2020 -> BT.709 primaries (both D65).
        mapped [i].x =  1.6604910f * r - 0.5876412f * g - 0.0728499f * b;
        // The weights of each row add up to 1 within rounding, so greys and white keep equal
        // channels. Pure green gives about -0.588, 1.133 and -0.101 times its level.
        mapped [i].y = -0.1245505f * r + 1.1329000f * g - 0.0083494f * b;
        mapped [i].z = -0.0181508f * r - 0.1005789f * g + 1.1187298f * b;
        // Alpha is linear, not PQ: the codes 0 to 3 become 0, 1/3, 2/3 and 1.
        mapped [i].w = float (v >> 30) / 3.0f;
      }
      // A row that cannot be stored marks the call as failed, and the band goes on with the next
      // one.
      if (! StoreScanline (dst.pixels + y * dst.rowPitch, dst.rowPitch, dst.format, mapped.data (), srcImage.width))
        failed = true;
    }
  });
  if (noMemory)
    return E_OUTOFMEMORY;
  if (failed)
    return E_FAIL;
  result = std::move (out);
  return S_OK;
}
