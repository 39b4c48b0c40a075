// The HDR saver's own 16-bit PNG encoder: its files read back with the same samples
// through WIC and through stb_image, the band streams join into one valid zlib stream,
// every chunk's CRC holds, and the bytes do not depend on the thread count.
#include <gtest/gtest.h>

#include "output/pela_png_encode.h"
#include "pela_saved_files.h"

#include "utility/ov_image/ov_image.h"
#include "utility/ov_utility/naro_parallel.h"

#include <zlib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cstring>
#include <vector>

using namespace DirectX;
using namespace pela_saved;

namespace
{
  // 16-bit samples: smooth ramps (the filters' case), noise (deflate's worst), the extremes
  // and an alpha that varies across the frame.
  ScratchImage SampleImage (size_t width, size_t height)
  {
    ScratchImage img;
    img.Initialize2D (DXGI_FORMAT_R16G16B16A16_UNORM, width, height, 1, 1);
    const Image& d = *img.GetImage (0, 0, 0);
    uint32_t seed = 7;
    for (size_t y = 0; y < height; ++y)
    {
      uint16_t* row = reinterpret_cast<uint16_t*> (d.pixels + y * d.rowPitch);
      for (size_t x = 0; x < width; ++x)
      {
        seed = seed * 1664525u + 1013904223u;
        // Runs from 0 at the left edge to 65535 at the right: width 3 gives 0, 32767, 65535. A
        // width of 1 divides by 1 instead of 0.
        row [4 * x]     = uint16_t (x * 65535 / (width > 1 ? width - 1 : 1));
        // Takes the high half of the seed, because the low bits of a generator modulo 2^32 repeat
        // after short periods.
        row [4 * x + 1] = uint16_t (seed >> 16);
        // Diagonals 17 apart hold the maximum. Elsewhere the ramp wraps past 16 bits: row 501
        // gives 65631 - 65536 = 95, a sharp step between two rows.
        row [4 * x + 2] = (x + y) % 17 == 0 ? 65535 : uint16_t (y * 131);
        row [4 * x + 3] = uint16_t ((x * 7 + y * 3) & 0xFFFF);
      }
    }
    return img;
  }

  uint16_t Source (const Image& img, size_t x, size_t y, size_t c)
  {
    // A pixel takes 8 bytes, 2 per channel in the order R, G, B, A; memcpy reads the sample in
    // host order without needing an aligned, typed pointer.
    uint16_t v;
    std::memcpy (&v, img.pixels + y * img.rowPitch + 8 * x + 2 * c, 2);
    return v;
  }

  // The concatenated IDAT data, inflated; false when a CRC or the stream is wrong.
  bool Inflate (const bytes_t& png, bytes_t& raw, size_t expected, std::string& why)
  {
    bytes_t stream;
    // Starts after the 8-byte signature. A chunk takes at least 12 bytes (length, type, CRC), so
    // the condition keeps the reads of length and type inside the file.
    for (size_t pos = 8; pos + 12 <= png.size ();)
    {
      const uint32_t length = BE32 (png.data () + pos);
      // The sum is made in 64 bits, since a length near 2^32 would wrap a 32-bit size_t and pass
      // the check.
      if (pos + 12 + uint64_t (length) > png.size ())
      {
        why = "a chunk runs past the file";
        return false;
      }
      // A PNG CRC covers the type and the data but not the length field, hence the start at pos +
      // 4 and the 4 extra bytes.
      const uLong crc = crc32 (0, png.data () + pos + 4, uInt (4 + length));
      if (crc != BE32 (png.data () + pos + 8 + length))
      {
        why = "a CRC is wrong at " + std::to_string (pos);
        return false;
      }
      if (std::memcmp (png.data () + pos + 4, "IDAT", 4) == 0)
        stream.insert (stream.end (), png.begin () + pos + 8, png.begin () + pos + 8 + length);
      pos += 12 + length;
    }
    // One spare byte lets a stream that is a byte too long still inflate, so the caller sees the
    // wrong size; a longer one fails with Z_BUF_ERROR.
    raw.assign (expected + 1, 0);
    uLongf size = uLongf (raw.size ());
    const int r = uncompress (raw.data (), &size, stream.data (), uLong (stream.size ()));
    if (r != Z_OK)
    {
      why = "uncompress says " + std::to_string (r);
      return false;
    }
    // uncompress has replaced the capacity in size with the length it wrote, which the caller
    // compares with the expected one.
    raw.resize (size);
    return true;
  }
}

TEST (PelaPngEncode, ReadsBackWithTheSameSamplesThroughWICAndStb)
{
  struct case_s { const char* name; size_t width, height; bool alpha; };
  const case_s cases [] = {
    { "one pixel",                  1,    1,   false },
    { "odd size with alpha",        3,    5,   true  },
    { "several bands, RGB",         1100, 500, false },
    { "several bands, alpha",       1100, 500, true  },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.name);
    const ScratchImage img = SampleImage (c.width, c.height);
    const Image&       src = *img.GetImage (0, 0, 0);
    bytes_t            png;
    ASSERT_TRUE (PELA_PNG_Encode16 (src, c.alpha, png));
    const size_t channels = c.alpha ? 4 : 3;

    // Chunks: IHDR first (16 bits, colour type 2 or 6), only IDAT between, IEND last.
    const std::vector<chunk_s> chunks = Chunks (png);
    ASSERT_GE (chunks.size (), 3u);
    EXPECT_EQ (chunks.front ().type, "IHDR");
    EXPECT_EQ (chunks.back ().type, "IEND");
    EXPECT_EQ (BE32 (chunks [0].data.data ()), c.width);
    EXPECT_EQ (BE32 (chunks [0].data.data () + 4), c.height);
    EXPECT_EQ (chunks [0].data [8], 16);
    EXPECT_EQ (chunks [0].data [9], c.alpha ? 6 : 2);
    for (size_t i = 1; i + 1 < chunks.size (); ++i)
      EXPECT_EQ (chunks [i].type, "IDAT") << i;
    // The large cases have 550000 pixels against the limit of 262144 and must give at least three
    // chunks between IHDR and IEND; the small ones skip this.
    if (c.width * c.height > (size_t (1) << 18))
    {
      EXPECT_GT (chunks.size (), 4u) << "one band only: the join is not exercised";
    }

    // One zlib stream (header, blocks, Adler-32 checked by zlib) of filtered rows.
    bytes_t     raw;
    std::string why;
    // A row is one filter byte plus its samples: 3 x 5 with alpha gives 5 * (1 + 3 * 2 * 4) = 125
    // bytes.
    ASSERT_TRUE (Inflate (png, raw, c.height * (1 + c.width * 2 * channels), why)) << why;
    EXPECT_EQ (raw.size (), c.height * (1 + c.width * 2 * channels));

    // WIC: 48bppRGB or 64bppRGBA, samples in host order.
    const decoded_s wic = Decode (png);
    ASSERT_EQ (wic.hr, S_OK);
    EXPECT_TRUE (IsEqualGUID (wic.format, c.alpha ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat48bppRGB));
    ASSERT_EQ (wic.width, c.width);
    ASSERT_EQ (wic.height, c.height);

    // stb_image: 16 bits per sample in host order.
    int w = 0, h = 0, n = 0;
    // Asking for the file's own channel count keeps stb_image from adding or dropping a channel.
    // Its rows are packed, while the WIC rows are addressed by their stride.
    stbi_us* stb = stbi_load_16_from_memory (png.data (), int (png.size ()), &w, &h, &n, int (channels));
    ASSERT_NE (stb, nullptr) << stbi_failure_reason ();
    ASSERT_EQ (size_t (w), c.width);
    ASSERT_EQ (size_t (h), c.height);

    // Mismatches are counted and reported once per reader, since up to 2.2 million samples are
    // compared and a broken encoder would flood the log.
    size_t wrongWIC = 0, wrongStb = 0;
    for (size_t y = 0; y < c.height; ++y)
      for (size_t x = 0; x < c.width; ++x)
        for (size_t ch = 0; ch < channels; ++ch)
        {
          const uint16_t expect = Source (src, x, y, ch);
          uint16_t       v;
          std::memcpy (&v, wic.pixels.data () + y * wic.stride + 2 * (channels * x + ch), 2);
          wrongWIC += (v != expect);
          wrongStb += (stb [(y * c.width + x) * channels + ch] != expect);
        }
    stbi_image_free (stb);
    EXPECT_EQ (wrongWIC, 0u);
    EXPECT_EQ (wrongStb, 0u);
  }
}

TEST (PelaPngEncode, SameBytesOnOneTwoAndAllThreads)
{
  const ScratchImage img = SampleImage (1024, 1100);
  std::vector<bytes_t> runs;
  for (uint32_t threads : { 1u, 2u, 0u })
  {
    NARO_Util_SetParallelThreads (threads);
    bytes_t png;
    const bool ok = PELA_PNG_Encode16 (*img.GetImage (0, 0, 0), true, png);
    // Restored before the assertion, because a failing ASSERT_TRUE leaves the test and would carry
    // the thread limit into later tests.
    NARO_Util_SetParallelThreads (0);
    ASSERT_TRUE (ok);
    runs.push_back (std::move (png));
  }
  EXPECT_EQ (runs [0], runs [1]);
  EXPECT_EQ (runs [0], runs [2]);
}

TEST (PelaPngEncode, RefusesOtherFormatsAndEmptyImages)
{
  ScratchImage other;
  ASSERT_EQ (other.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, 2, 2, 1, 1), S_OK);
  // Marker bytes: the last check finds them unchanged only if both refused calls leave the output
  // alone.
  bytes_t png = { 1, 2, 3 };
  EXPECT_FALSE (PELA_PNG_Encode16 (*other.GetImage (0, 0, 0), false, png));
  Image empty {};
  // The format is the accepted one, so only the zero size and null pixels can cause the refusal.
  empty.format = DXGI_FORMAT_R16G16B16A16_UNORM;
  EXPECT_FALSE (PELA_PNG_Encode16 (empty, false, png));
  EXPECT_EQ (png, (bytes_t { 1, 2, 3 }));
}
