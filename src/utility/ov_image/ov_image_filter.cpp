// Resampling, mip chains and premultiplication (see ov_image_filter.h).
#include "utility/ov_image/ov_image_filter.h"
#include "utility/ov_image/ov_image_codecs.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_image/ov_image_scale.h"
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
    // Below this many destination rows per band a resize runs on one thread.
    constexpr size_t kRowsPerBand = 16;
    // Added to every average before it is stored, so that a mean landing on half a code
    // rounds up whatever the float error of the sum.
    constexpr double kTieNudge = 1e-7;

    // One destination pixel's share of source pixels along one axis.
    struct _Tap { size_t first = 0; std::vector<double> weights; };

    // Destination pixel d covers [d * src / dst, (d + 1) * src / dst) of the source; each
    // source pixel weighs the length of its overlap with that interval.
    std::vector<_Tap> _BoxTaps (size_t src, size_t dst)
    {
      // Example: 5 source pixels to 2 give a scale of 2.5. Pixel 0 covers [0, 2.5) with weights 1,
      // 1, 0.5 from source 0; pixel 1 covers [2.5, 5) with weights 0.5, 1, 1 from source 2. The
      // weights are lengths and are not normalised: Resize divides by their sum.
      std::vector<_Tap> taps (dst);
      const double scale = double (src) / double (dst);
      for (size_t d = 0; d < dst; ++d)
      {
        const double lo = double (d) * scale, hi = std::min (double (src), double (d + 1) * scale);
        const size_t first = std::min (src - 1, size_t (lo));
        size_t       last  = std::min (src - 1, size_t (hi));
        // The interval is open at its end, so a pixel that starts exactly at hi has no share. For
        // 4 to 2, pixel 0 has hi = 2 and last drops from 2 to 1. The test against first keeps at
        // least one tap.
        if (double (last) >= hi && last > first)
          --last;
        taps [d].first = first;
        for (size_t s = first; s <= last; ++s)
        {
          const double w = std::min (hi, double (s + 1)) - std::max (lo, double (s));
          taps [d].weights.push_back (w > 0.0 ? w : 0.0);
        }
      }
      return taps;
    }

    bool _IsBox (TEX_FILTER_FLAGS filter)
    {
      // Only the mode bits count here, so option flags outside the mask do not change the answer.
      // A mode of 0 is the default and means box.
      const uint32_t mode = uint32_t (filter) & 0xF00000;
      return mode == 0 || mode == TEX_FILTER_BOX;
    }
  }

  HRESULT Resize (const Image& src, size_t width, size_t height, TEX_FILTER_FLAGS filter, ScratchImage& image)
  {
    if (! IsValidImage (src) || width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX)
      return E_INVALIDARG;
    // FANT shares BOX's value: with FORCE_WIC it is WIC's Fant scaler, else the box here.
    const uint32_t mode = uint32_t (filter) & 0xF00000;
    // The Fant and triangle scalers are chosen before the row codec test, which guards only the
    // box path below. FANT without FORCE_WIC falls through to the box.
    if ((filter & TEX_FILTER_FORCE_WIC) && mode == TEX_FILTER_FANT)
      return OV_Image_ResizeFant (src, width, height, image);
    if (mode == TEX_FILTER_TRIANGLE)
      return OV_Image_ResizeTriangle (src, width, height, image);
    if (! IsRowCodecFormat (src.format) || ! _IsBox (filter))
      return E_NOTIMPL;

    // The result is built apart and moved into image at the end, so a failure on the box path
    // leaves image as it was, and src may point into image's own pixels.
    ScratchImage out;
    HRESULT hr = out.Initialize2D (src.format, width, height, 1, 1);
    if (FAILED (hr))
      return hr;
    // A column's weights are the same for every row and a row's for every column, so both tables
    // are made once and only read by the bands.
    std::vector<_Tap> across, down;
    try
    {
      across = _BoxTaps (src.width, width);
      down   = _BoxTaps (src.height, height);
    }
    catch (const std::bad_alloc&)
    {
      return E_OUTOFMEMORY;
    }

    const Image&      dst    = *out.GetImage (0, 0, 0);
    const size_t      bands  = NARO_Util_BandCount (height, kRowsPerBand);
    std::atomic<bool> failed { false };
    // Each band writes its own destination rows and has its own buffers, so the failure flag is
    // the only thing the bands both write and share. Reading the flag after the call relies on
    // every band having finished by then.
    NARO_Util_ParallelFor (bands, [&] (size_t k) {
      size_t y0 = 0, y1 = 0;
      NARO_Util_BandBounds (height, bands, k, &y0, &y1);
      std::vector<XMVECTOR> row, result;
      std::vector<double>   sum;
      try
      {
        row.resize (src.width);
        result.resize (width);
        sum.resize (width * 4);
      }
      catch (const std::bad_alloc&)
      {
        // An allocation failure inside a band is passed on through the flag, so the caller sees
        // E_FAIL for it, not E_OUTOFMEMORY.
        failed = true;
        return;
      }
      for (size_t y = y0; y < y1 && ! failed; ++y)
      {
        // The sums are reused from row to row and must start at zero for each one.
        std::fill (sum.begin (), sum.end (), 0.0);
        double total = 0.0;
        const _Tap& v = down [y];
        for (size_t j = 0; j < v.weights.size (); ++j)
        {
          const size_t sy = v.first + j;
          // Source rows are not cached: a row that overlaps several destination rows, as in
          // enlarging, is decoded again for each of them.
          if (! LoadScanline (row.data (), src.width, src.pixels + sy * src.rowPitch, src.rowPitch, src.format))
          {
            failed = true;
            return;
          }
          const double wy = v.weights [j];
          total += wy;
          for (size_t x = 0; x < width; ++x)
          {
            const _Tap& h = across [x];
            double r = 0, g = 0, b = 0, a = 0;
            for (size_t i = 0; i < h.weights.size (); ++i)
            {
              const XMVECTOR& p = row [h.first + i];
              const double    w = h.weights [i];
              r += w * p.x; g += w * p.y; b += w * p.z; a += w * p.w;
            }
            // The horizontal sum of this source row is scaled by the row's own weight and added,
            // so only one decoded row is held at a time, however many rows are averaged.
            sum [4 * x] += wy * r; sum [4 * x + 1] += wy * g; sum [4 * x + 2] += wy * b; sum [4 * x + 3] += wy * a;
          }
        }
        for (size_t x = 0; x < width; ++x)
        {
          double wx = 0.0;
          for (double w : across [x].weights)
            wx += w;
          // Dividing by the weights actually summed, not by the ideal area, keeps a flat colour
          // unchanged when the interval ends were rounded. For 5 x 5 to 2 x 2 the area is 2.5 *
          // 2.5 = 6.25.
          const double area = wx * total;
          result [x] = { float (sum [4 * x] / area + kTieNudge), float (sum [4 * x + 1] / area + kTieNudge),
                         float (sum [4 * x + 2] / area + kTieNudge), float (sum [4 * x + 3] / area + kTieNudge) };
        }
        if (! StoreScanline (dst.pixels + y * dst.rowPitch, dst.rowPitch, dst.format, result.data (), width))
          failed = true;
      }
    });
    if (failed)
      return E_FAIL;
    image = std::move (out);
    return S_OK;
  }

  HRESULT GenerateMipMaps (const Image* srcImages, size_t nimages, const TexMetadata& metadata,
                           TEX_FILTER_FLAGS filter, size_t levels, ScratchImage& mipChain)
  {
    // The count test makes sure that each item's top level, read below at item * mipLevels, lies
    // inside srcImages.
    if (srcImages == nullptr || metadata.arraySize == 0 || metadata.mipLevels == 0 ||
        nimages < metadata.arraySize * metadata.mipLevels)
      return E_INVALIDARG;
    if (metadata.dimension != TEX_DIMENSION_TEXTURE2D || metadata.depth > 1)
      return E_NOTIMPL;
    const size_t chain = ComputeMipChain (metadata.width, metadata.height);
    if (levels == 0)
      levels = chain;
    if (levels > chain)
      return E_INVALIDARG;
    // FANT passes as a box because they share a value, and with FORCE_WIC the Resize calls below
    // then use the Fant scaler. TRIANGLE is refused here although Resize itself takes it.
    if (! IsRowCodecFormat (metadata.format) || ! _IsBox (filter))
      return E_NOTIMPL;

    ScratchImage out;
    HRESULT hr = out.Initialize2D (metadata.format, metadata.width, metadata.height, metadata.arraySize, levels);
    if (FAILED (hr))
      return hr;
    for (size_t item = 0; item < metadata.arraySize; ++item)
    {
      // With 2 items of 4 levels the tops are images 0 and 4. Lower levels the source already has
      // are not read; they are made anew from the top.
      const Image& top = srcImages [item * metadata.mipLevels];
      if (top.width != metadata.width || top.height != metadata.height || top.format != metadata.format)
        return E_INVALIDARG;
      if (FAILED (hr = CopyRectangle (top, Rect (0, 0, top.width, top.height), *out.GetImage (0, item, 0),
                                      TEX_FILTER_DEFAULT, 0, 0)))
        return hr;
      // Levels must be made in rising order, since each reads the stored level above it. A 5 x 3
      // top gives 2 x 1 and then 1 x 1.
      for (size_t m = 1; m < levels; ++m)
      {
        const Image& above = *out.GetImage (m - 1, item, 0);
        const Image& level = *out.GetImage (m, item, 0);
        ScratchImage next;
        if (FAILED (hr = Resize (above, level.width, level.height, filter, next)))
          return hr;
        const Image& made = *next.GetImage (0, 0, 0);
        // Resize returns an image of its own, so its rows are copied into the chain one by one,
        // each side stepping by its own pitch and copying no more than the shorter one.
        for (size_t y = 0; y < level.height; ++y)
          std::memcpy (level.pixels + y * level.rowPitch, made.pixels + y * made.rowPitch,
                       std::min (level.rowPitch, made.rowPitch));
      }
    }
    mipChain = std::move (out);
    return S_OK;
  }

  HRESULT GenerateMipMaps (const Image& baseImage, TEX_FILTER_FLAGS filter, size_t levels, ScratchImage& mipChain, bool)
  {
    if (! IsValidImage (baseImage))
      return E_INVALIDARG;
    // One item with one level makes baseImage the only image the array form looks up, at index 0.
    TexMetadata meta;
    meta.width = baseImage.width; meta.height = baseImage.height; meta.depth = 1;
    meta.arraySize = 1; meta.mipLevels = 1; meta.format = baseImage.format;
    return GenerateMipMaps (&baseImage, 1, meta, filter, levels, mipChain);
  }

  HRESULT PremultiplyAlpha (const Image& srcImage, TEX_PMALPHA_FLAGS flags, ScratchImage& image)
  {
    if (! IsValidImage (srcImage))
      return E_INVALIDARG;
    if (! IsRowCodecFormat (srcImage.format))
      return E_NOTIMPL;
    // With IGNORE_SRGB the stored values are scaled as they are: read them through the
    // format's plain twin and give the result its own name back.
    Image view = srcImage;
    // Only the format name changes: view still points at srcImage's pixels, and nothing is
    // converted.
    if (flags & TEX_PMALPHA_IGNORE_SRGB)
      view.format = MakeLinear (srcImage.format);
    const bool   reverse = (flags & TEX_PMALPHA_REVERSE) != 0;
    ScratchImage out;
    HRESULT hr = TransformImage (view, [&] (XMVECTOR* o, const XMVECTOR* in, size_t width, size_t) {
      for (size_t i = 0; i < width; ++i)
      {
        // With alpha 0.5, a colour of 0.8 becomes 0.4, and the reverse turns 0.4 back into 0.8.
        // Alpha itself is passed through in every branch, and the test for a > 0 keeps the
        // division away from zero.
        const float a = in [i].w;
        if (! reverse)
          o [i] = { in [i].x * a, in [i].y * a, in [i].z * a, a };
        else if (a > 0.0f)
          o [i] = { in [i].x / a, in [i].y / a, in [i].z / a, a };
        else
          o [i] = { 0.0f, 0.0f, 0.0f, a };
      }
    }, out);
    if (FAILED (hr))
      return hr;
    // The formats differ only when an sRGB image was read through its plain twin. The bytes are
    // then copied unconverted into an image with the source's format; this relies on both formats
    // having the same pixel layout and total size.
    if (view.format != srcImage.format)
    {
      ScratchImage named;
      if (FAILED (hr = named.Initialize2D (srcImage.format, srcImage.width, srcImage.height, 1, 1)))
        return hr;
      std::memcpy (named.GetPixels (), out.GetPixels (), out.GetPixelsSize ());
      out = std::move (named);
    }
    image = std::move (out);
    return S_OK;
  }
}
