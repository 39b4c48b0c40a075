// The parallel row passes: every row once, in band order within a band, band numbers the
// callers can index accumulators with, the same results on one, two and all threads, and
// the parallel Convert byte for byte as a row-by-row conversion.
#include <gtest/gtest.h>

#include "harness/ov_image_test_util.h"

#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_utility/naro_parallel.h"

#include <atomic>
#include <cstring>
#include <vector>

using namespace DirectX;

namespace
{
  // Caps the parallel passes for the life of the object and puts the setting back to 0 when it
  // leaves scope. An ASSERT that returns from a test early still runs the destructor, so a cap of
  // 1 or 2 can't leak into the next test.
  struct thread_cap_s
  {
    explicit thread_cap_s (uint32_t threads) { NARO_Util_SetParallelThreads (threads); }
    ~thread_cap_s (void) { NARO_Util_SetParallelThreads (0); }
  };

  // A float image whose pixel (x, y) is (x, y, x + y, 1), with one row every 97 holding a
  // huge value so that sums taken in another order round differently.
  ScratchImage Numbered (size_t width, size_t height, DXGI_FORMAT fmt = DXGI_FORMAT_R32G32B32A32_FLOAT)
  {
    std::vector<XMVECTOR> px (width * height);
    // Row-major fill. Pixel (3, 2) holds (3, 2, 0.5, 1), so the first two channels tell where a
    // pixel came from. Rows 0, 97, 194 and so on hold 1e17 in the third channel at every x.
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x)
        px [y * width + x] = { float (x), float (y), (y % 97 == 0) ? 1e17f : float (x + y) * 0.1f, 1.0f };
    return ovimgtest::MakeImage (fmt, width, height, px);
  }
}

TEST (OvImageBands, BandCountDependsOnTheImageOnly)
{
  struct case_s { size_t width, height, bands; const char* why; };
  // The expected counts follow size alone: 512 x 511 is 261632 pixels and stays one band, 512 x
  // 1024 is 524288 and gives two. The last case has over three million pixels, but a band is at
  // least one row, so its three rows limit it to three bands.
  const case_s cases [] = {
    { 16, 16, 1, "a small image is one band, run on the caller" },
    { 512, 511, 1, "just under two bands' pixels" },
    { 512, 1024, 2, "two bands' pixels" },
    { 7680, 4320, kImageBandMax, "8K: as many bands as allowed" },
    { 1, 20000000, kImageBandMax, "a tall one-pixel column" },
    { 1, 100000, 1, "a column of fewer pixels than a band holds" },
    { 1 << 20, 3, 3, "a very wide image: at most a band per row" },
  };
  for (const case_s& c : cases)
  {
    // The pixel pointer is null, so the count can come only from the image's description, and the
    // 8K case needs no 530 MB buffer. The pitch is 16 bytes a pixel, four 32-bit floats.
    Image img { c.width, c.height, DXGI_FORMAT_R32G32B32A32_FLOAT, c.width * 16, c.width * 16 * c.height, nullptr };
    for (uint32_t threads : { 1u, 2u, 0u })
    {
      thread_cap_s cap (threads);
      EXPECT_EQ (ImageBandCount (img), c.bands) << c.why << ", " << threads << " threads";
    }
  }
}

TEST (OvImageBands, EveryRowOnceInItsBandAndInOrder)
{
  const ScratchImage src   = Numbered (600, 2000);
  const Image&       img   = *src.GetImage (0, 0, 0);
  const size_t       bands = ImageBandCount (img);
  // With one or two bands the order and ownership checks below would prove little, so a change in
  // band size that shrinks the count stops the test here.
  ASSERT_GT (bands, 2u);
  for (uint32_t threads : { 1u, 2u, 0u })
  {
    thread_cap_s cap (threads);
    // Made at its final size, because atomics can't be copied or moved when a vector grows.
    std::vector<std::atomic<int>> seen (img.height);
    for (auto& s : seen)
      s = 0;
    // SIZE_MAX marks a band that has had no row yet. The elements are plain integers: each belongs
    // to one band, and a band's rows are expected one after another.
    std::vector<size_t> lastRow (bands, SIZE_MAX);
    // Callbacks may run on several threads, so they only raise these atomic flags. The EXPECTs
    // after the pass then report each kind of error once instead of once a row.
    std::atomic<bool>   outOfOrder {false}, wrongBand {false}, wrongPixels {false};
    ASSERT_EQ (EvaluateImageBands (img, [&] (const XMVECTOR* px, size_t width, size_t y, size_t band) {
      size_t first = 0, end = 0;
      // The bounds are half-open: a row equal to end already belongs to the next band.
      NARO_Util_BandBounds (img.height, bands, band, &first, &end);
      if (band >= bands || y < first || y >= end)
        wrongBand = true;
      else
      {
        // The first row a band sees is accepted whatever it is, and each later one must be exactly
        // one higher. Together with the once-per-row count below, this means that a band starts at
        // its first row.
        if (lastRow [band] != SIZE_MAX && lastRow [band] + 1 != y)
          outOfOrder = true;
        lastRow [band] = y;
      }
      // Pixel 5 of row y must read (5, y), which catches both a row shifted sideways and the
      // pixels of another row.
      if (width != img.width || px [5].x != 5.0f || px [5].y != float (y))
        wrongPixels = true;
      seen [y].fetch_add (1);
    }), S_OK);
    EXPECT_FALSE (wrongBand) << threads << " threads";
    EXPECT_FALSE (outOfOrder) << threads << " threads";
    EXPECT_FALSE (wrongPixels) << threads << " threads";
    // A count of 0 is a skipped row and 2 a repeated one. ASSERT stops at the first bad row rather
    // than printing up to 2000 failures.
    for (size_t y = 0; y < img.height; ++y)
      ASSERT_EQ (seen [y].load (), 1) << "row " << y << ", " << threads << " threads";
  }
}

TEST (OvImageBands, BandAccumulatorsMergedInBandOrderAreTheSameOnAnyThreadCount)
{
  const ScratchImage src   = Numbered (640, 3000);
  const Image&       img   = *src.GetImage (0, 0, 0);
  const size_t       bands = ImageBandCount (img);
  std::vector<double> sums;
  for (uint32_t threads : { 1u, 2u, 0u })
  {
    thread_cap_s        cap (threads);
    std::vector<double> perBand (bands, 0.0);
    // Each band adds to its own slot, so no lock is needed. The order of additions matters: row 0
    // alone brings band 0 to about 6.4e19, where neighbouring doubles lie 8192 apart, so a later
    // term of 300 vanishes, though it would count if the small terms were added first.
    ASSERT_EQ (EvaluateImageBands (img, [&] (const XMVECTOR* px, size_t width, size_t, size_t band) {
      for (size_t i = 0; i < width; ++i)
        perBand [band] += double (px [i].z) * 1.000001;
    }), S_OK);
    // Merged by band index, not in the order the bands finish, which could change from run to run.
    double total = 0.0;
    for (double s : perBand)
      total += s;
    sums.push_back (total);
  }
  // Exact comparison of doubles on purpose: a tolerance would hide a split that depends on the
  // thread count.
  EXPECT_EQ (sums [0], sums [1]);
  EXPECT_EQ (sums [0], sums [2]);
}

TEST (OvImageBands, TransformBandsMatchesTheSequentialTransform)
{
  // Swaps two channels and brings in the row number, so a wrong row or a wrong y shows. Pixel (4,
  // 10) becomes (5, 4, 2.5, 1). The last channel is read from out, so the mapping fails unless out
  // was filled from in beforehand.
  const auto mapping = [] (XMVECTOR* out, const XMVECTOR* in, size_t width, size_t y) {
    for (size_t i = 0; i < width; ++i)
      out [i] = { in [i].y * 0.5f, in [i].x, float (y) * 0.25f, out [i].w };  // out starts as a copy of in
  };
  // The half-float format adds a conversion on load and on store, which the float format doesn't
  // need.
  for (DXGI_FORMAT fmt : { DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT })
  {
    const ScratchImage src = Numbered (700, 1500, fmt);
    const Image&       img = *src.GetImage (0, 0, 0);
    ScratchImage       sequential;
    ASSERT_EQ (TransformImage (img, mapping, sequential), S_OK);
    const std::vector<uint32_t> want = ovimgtest::ReadWords (*sequential.GetImage (0, 0, 0));
    for (uint32_t threads : { 1u, 2u, 0u })
    {
      thread_cap_s cap (threads);
      ScratchImage banded;
      // The wrapper drops the band number, so both passes run the very same mapping.
      ASSERT_EQ (TransformImageBands (img, [&] (XMVECTOR* out, const XMVECTOR* in, size_t width, size_t y, size_t) {
        mapping (out, in, width, y);
      }, banded), S_OK);
      EXPECT_EQ (banded.GetMetadata ().format, fmt);
      EXPECT_EQ (ovimgtest::ReadWords (*banded.GetImage (0, 0, 0)), want) << threads << " threads";
    }
  }
}

TEST (OvImageBands, ConvertIsRowByRowOnAnyThreadCount)
{
  const ScratchImage src = Numbered (900, 1300, DXGI_FORMAT_R16G16B16A16_FLOAT);
  const Image&       img = *src.GetImage (0, 0, 0);
  std::vector<XMVECTOR> row (img.width);
  // The same scaling through a banded transform, then the parallel conversion.
  ScratchImage scaled;
  // Brings the first two channels into 0 to 1: pixel (450, 650) becomes (0.5, 0.5). The third is
  // left alone and passes 1 wherever x + y is above 10, so both conversions must also agree on
  // values out of range.
  ASSERT_EQ (TransformImageBands (img, [] (XMVECTOR* out, const XMVECTOR* in, size_t width, size_t, size_t) {
    for (size_t i = 0; i < width; ++i)
      out [i] = { in [i].x / 900.0f, in [i].y / 1300.0f, in [i].z, in [i].w };
  }, scaled), S_OK);
  // The row codecs one row at a time are the yardstick.
  ScratchImage wantFromHalves;
  ASSERT_EQ (wantFromHalves.Initialize2D (DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, img.width, img.height, 1, 1), S_OK);
  const Image& s = *scaled.GetImage (0, 0, 0);
  const Image& w = *wantFromHalves.GetImage (0, 0, 0);
  for (size_t y = 0; y < img.height; ++y)
  {
    // Half-floats are widened into the row buffer and stored straight from it. No colour step
    // stands between the two calls, so the comparison below also holds Convert to treating the
    // sRGB target just as StoreScanline does.
    ASSERT_TRUE (LoadScanline (row.data (), s.width, s.pixels + y * s.rowPitch, s.rowPitch, s.format));
    ASSERT_TRUE (StoreScanline (w.pixels + y * w.rowPitch, w.rowPitch, w.format, row.data (), s.width));
  }
  const std::vector<uint32_t> expected = ovimgtest::ReadWords (w);
  for (uint32_t threads : { 1u, 2u, 0u })
  {
    thread_cap_s cap (threads);
    ScratchImage converted;
    ASSERT_EQ (Convert (s, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, TEX_FILTER_DEFAULT, 0.5f, converted), S_OK);
    EXPECT_EQ (ovimgtest::ReadWords (*converted.GetImage (0, 0, 0)), expected) << threads << " threads";
  }
}

TEST (OvImageBands, RefusalsLeaveTheResultAlone)
{
  const ScratchImage src = Numbered (8, 8);
  const Image&       img = *src.GetImage (0, 0, 0);
  // Copies only the description, so clearing the pointer leaves src usable for the other calls.
  Image              noPixels = img;
  noPixels.pixels = nullptr;
  ScratchImage tenBit = ovimgtest::MakeImage (DXGI_FORMAT_R10G10B10A2_UNORM, 2, 2, std::vector<XMVECTOR> (4));
  // 8 x 8 in BC1 is 2 x 2 blocks of 8 bytes, hence pitches of 16 and 32. The borrowed pointer is
  // there only to be non-null, so the refusal must come from the format. It has 16 bytes behind
  // it, so the refusal has to come before any pixel is read.
  Image        block { 8, 8, DXGI_FORMAT_BC1_UNORM, 16, 32, tenBit.GetPixels () };

  const auto eval = [] (const XMVECTOR*, size_t, size_t, size_t) { };
  const auto map  = [] (XMVECTOR*, const XMVECTOR*, size_t, size_t, size_t) { };
  EXPECT_EQ (EvaluateImageBands (img, nullptr), E_INVALIDARG);
  EXPECT_EQ (EvaluateImageBands (noPixels, eval), E_INVALIDARG);
  EXPECT_EQ (EvaluateImageBands (block, eval), E_NOTIMPL);

  // Width 3 differs from the source's 8, so a refused call that still set up its result would
  // show.
  ScratchImage result = Numbered (3, 3);
  EXPECT_EQ (TransformImageBands (img, nullptr, result), E_INVALIDARG);
  EXPECT_EQ (TransformImageBands (noPixels, map, result), E_INVALIDARG);
  EXPECT_EQ (TransformImageBands (block, map, result), E_NOTIMPL);
  EXPECT_EQ (result.GetMetadata ().width, 3u) << "a refused pass keeps the old result";
}
