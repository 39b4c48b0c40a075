// The frame readers against the formats' own rules: GIF frames clipped to the logical
// screen (and a screen side stored as 0 taken from the first image), real LZW streams,
// interlaced rows; APNG frame data over several fdAT chunks, "over" blending of nearly
// transparent pixels, and alpha kept for every colour type and depth.
//
// The GIF tables' canvases are what ImageMagick's "convert x.gif -coalesce" makes of the
// same bytes (its colour under alpha 0 is not compared: transparent is 0 here).  The APNG
// tables' canvases are worked out from the PNG and APNG rules written beside each case.
#include <gtest/gtest.h>

#include "utility/ov_image/ov_image_frames.h"
#include "harness/pela_image_test_bytes.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace pela_test;

namespace
{
  constexpr uint32_t R = 0xFF0000FFu, G = 0x00FF00FFu, B = 0x0000FFFFu, K = 0x000000FFu, T = 0;

  using canvases_t = std::vector<std::vector<uint32_t>>;

  uint32_t Word (const uint8_t* p)
  {
    return (uint32_t (p [0]) << 24) | (uint32_t (p [1]) << 16) | (uint32_t (p [2]) << 8) | p [3];
  }

  // Every canvas the GIF reader hands on, as RGBA words of the screen it reports.
  canvases_t GifFrames (const bytes_t& gif, uint32_t& w, uint32_t& h, int& result)
  {
    uint32_t n = 0;
    w = h = 0;
    _GetGIFInfo (gif.data (), gif.size (), w, h, n, UINT32_MAX);
    canvases_t out;
    result = _DecodeGIFFrames (gif.data (), gif.size (), [&] (const uint8_t* rgba, uint32_t) {
      std::vector<uint32_t> words;
      for (size_t i = 0; i < size_t (w) * h; ++i)
        words.push_back (Word (rgba + 4 * i));
      out.push_back (words);
      return true;
    });
    return out;
  }

  // GifOf's file with index 0 transparent in every frame's control extension.
  bytes_t WithTransparentZero (bytes_t gif)
  {
    for (size_t i = 25; i + 8 < gif.size (); ++i)
      if (gif [i] == 0x21 && gif [i + 1] == 0xF9 && gif [i + 2] == 4)
      {
        gif [i + 3] |= 1;
        gif [i + 6] = 0;
        i += 7;
      }
    return gif;
  }

  // A standard GIF LZW encoder (clear code first, codes widened as the table grows, a
  // clear code when it is full): a stream like those real encoders write.
  bytes_t Lzw (const std::vector<uint8_t>& indices, int minCodeSize)
  {
    const uint32_t clear = 1u << minCodeSize;
    uint32_t next = clear + 2;
    int      width = minCodeSize + 1;
    bytes_t  packed;
    uint32_t acc = 0;
    int      bits = 0;
    auto emit = [&] (uint32_t code) {
      acc |= code << bits;
      bits += width;
      while (bits >= 8) { packed.push_back (uint8_t (acc)); acc >>= 8; bits -= 8; }
    };
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
    emit (clear);
    uint32_t current = indices [0];
    for (size_t i = 1; i < indices.size (); ++i)
    {
      const auto key = std::make_pair (current, indices [i]);
      const auto found = table.find (key);
      if (found != table.end ())
      {
        current = found->second;
        continue;
      }
      emit (current);
      if (next < 4096)
      {
        table [key] = next++;
        if (next == (1u << width) + 1 && width < 12)
          ++width;
      }
      else
      {
        emit (clear);
        table.clear ();
        next  = clear + 2;
        width = minCodeSize + 1;
      }
      current = indices [i];
    }
    emit (current);
    emit (clear + 1);
    if (bits > 0)
      packed.push_back (uint8_t (acc));
    bytes_t out = { uint8_t (minCodeSize) };
    for (size_t at = 0; at < packed.size (); at += 255)
    {
      const size_t n = std::min<size_t> (255, packed.size () - at);
      out.push_back (uint8_t (n));
      out.insert (out.end (), packed.begin () + ptrdiff_t (at), packed.begin () + ptrdiff_t (at + n));
    }
    out.push_back (0);
    return out;
  }
}

TEST (OvImageGIFFormat, FramesAreClippedToTheScreenAndAZeroSideIsTheFirstImages)
{
  struct case_s { const char* why; bytes_t gif; uint32_t w, h; canvases_t frames; };
  const case_s cases [] = {
    { "frames reaching past the right and bottom edge, and one wholly outside",
      GifOf (2, 2, { { 0, 0, 2, 2, 1, 0, { 1, 1, 1, 1 } }, { 1, 1, 2, 2, 1, 0, { 2, 2, 2, 3 } }, { 5, 0, 1, 1, 1, 0, { 3 } } }),
      2, 2, { { R, R, R, R }, { R, R, R, G }, { R, R, R, G } } },
    { "a first image larger than the screen is clipped, not the screen enlarged",
      GifOf (2, 1, { { 0, 0, 3, 2, 1, 0, { 1, 2, 3, 1, 2, 3 } }, { 0, 0, 1, 1, 1, 0, { 3 } } }),
      2, 1, { { R, G }, { B, G } } },
    { "a clipped frame disposed to the background clears only what lies on the screen",
      WithTransparentZero (GifOf (2, 2, { { 0, 0, 1, 1, 1, 0, { 1 } }, { 1, 1, 2, 2, 2, 0, { 2, 2, 2, 3 } },
                                          { 0, 0, 1, 1, 1, 0, { 3 } } })),
      2, 2, { { R, T, T, T }, { R, T, T, G }, { B, T, T, T } } },
    { "a 0 x 0 screen is the first image's size",
      GifOf (0, 0, { { 0, 0, 2, 1, 1, 0, { 1, 2 } }, { 1, 0, 2, 2, 1, 0, { 3, 3, 3, 3 } } }),
      2, 1, { { R, G }, { R, B } } },
    { "a width of 0 is the first image's width",
      GifOf (0, 3, { { 0, 0, 2, 1, 1, 0, { 1, 2 } }, { 1, 0, 2, 2, 1, 0, { 3, 3, 3, 3 } } }),
      2, 3, { { R, G, T, T, T, T }, { R, B, T, B, T, T } } },
    { "a height of 0 is the first image's height",
      GifOf (3, 0, { { 0, 0, 2, 1, 1, 0, { 1, 2 } }, { 1, 0, 2, 2, 1, 0, { 3, 3, 3, 3 } } }),
      3, 1, { { R, G, T }, { R, B, B } } },
  };
  for (const case_s& c : cases)
  {
    uint32_t w = 0, h = 0;
    int result = 0;
    const canvases_t frames = GifFrames (c.gif, w, h, result);
    EXPECT_EQ (w, c.w) << c.why;
    EXPECT_EQ (h, c.h) << c.why;
    EXPECT_EQ (result, int (c.frames.size ())) << c.why;
    EXPECT_EQ (frames, c.frames) << c.why;
  }

  // A screen taken from the first image is held to the same side limit as a stored one.
  const bytes_t huge = GifOf (0, 0, { { 0, 0, 20000, 1, 1, 0, { 1 } }, { 0, 0, 1, 1, 1, 0, { 2 } } });
  EXPECT_EQ (_DecodeGIFFrames (huge.data (), huge.size (), [] (const uint8_t*, uint32_t) { return true; }), -1);
}

TEST (OvImageGIFFormat, InterlacedRowsAndRealLZWStreams)
{
  // Interlaced rows are stored in four passes: rows 0, 2, 1, 3 of a 1 x 4 image.
  bytes_t interlaced = GifOf (1, 4, { { 0, 0, 1, 4, 1, 0, { 1, 2, 3, 0 } }, { 0, 0, 1, 1, 1, 0, { 3 } } });
  ASSERT_EQ (interlaced [33], 0x2C);
  interlaced [42] |= 0x40;
  uint32_t w = 0, h = 0;
  int result = 0;
  canvases_t frames = GifFrames (interlaced, w, h, result);
  ASSERT_EQ (result, 2);
  EXPECT_EQ (frames [0], (std::vector<uint32_t> { R, B, G, K }));
  EXPECT_EQ (frames [1], (std::vector<uint32_t> { B, B, G, K }));

  // A 256 x 192 image of runs and noise: its stream widens the codes to 12 bits and fills
  // the table more than once, and the runs give codes defined by their own use.
  const uint16_t W = 256, H = 192;
  std::vector<uint8_t> indices (size_t (W) * H);
  uint32_t seed = 12345;
  for (size_t i = 0; i < indices.size (); ++i)
  {
    seed = seed * 1103515245u + 12345u;
    indices [i] = (i / W) % 3 == 0 ? uint8_t ((i / 37) % 4) : uint8_t ((seed >> 16) & 3);
  }
  bytes_t gif = GifOf (W, H, { { 0, 0, W, H, 1, 0, { 0 } }, { 0, 0, 1, 1, 1, 0, { 1 } } });
  // The first frame's data (after its descriptor) replaced by the real stream.
  const size_t data = 33 + 10;
  size_t end = data + 1;
  while (gif [end] != 0)
    end += 1 + gif [end];
  const bytes_t stream = Lzw (indices, 2);
  gif.erase (gif.begin () + ptrdiff_t (data), gif.begin () + ptrdiff_t (end + 1));
  gif.insert (gif.begin () + ptrdiff_t (data), stream.begin (), stream.end ());
  frames = GifFrames (gif, w, h, result);
  ASSERT_EQ (result, 2);
  const uint32_t palette [4] = { K, R, G, B };
  size_t wrong = 0;
  for (size_t i = 0; i < indices.size (); ++i)
    wrong += frames [0][i] != palette [indices [i]];
  EXPECT_EQ (wrong, 0u);

  // The same stream cut short: the pixels it holds are shown and the animation ends there.
  bytes_t cut = gif;
  cut.resize (data + stream.size () / 2);
  frames = GifFrames (cut, w, h, result);
  ASSERT_EQ (result, 1);
  EXPECT_EQ (frames [0][0], palette [indices [0]]);
  EXPECT_EQ (frames [0].back (), T);

  // A code the table does not hold yet ends the animation before that frame.
  bytes_t bad = gif;
  bad [data + 2] = 0xFF;
  bad [data + 3] = 0xFF;
  EXPECT_EQ (_DecodeGIFFrames (bad.data (), bad.size (), [] (const uint8_t*, uint32_t) { return true; }), -1);
}

namespace
{
  struct apng_frame_s2 { uint32_t w, h, x, y; uint8_t dispose, blend; bytes_t rows; };  // rows: filtered scanlines

  bytes_t Chunk (const char* type, const bytes_t& data)
  {
    bytes_t out;
    _AppendPNGChunk (out, type, data.data (), data.size ());
    return out;
  }

  // An APNG of the given depth and colour type whose first frame is the default image and
  // whose later frames' data is cut into `pieces` fdAT chunks, each frame's last followed
  // by `empties` fdAT chunks holding only their sequence number (nothing at all when bare).
  bytes_t ApngOf (uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, const std::vector<bytes_t>& header,
                  const std::vector<apng_frame_s2>& frames, size_t pieces = 1, size_t empties = 0, bool bare = false)
  {
    bytes_t png = PngSignature (), d;
    Put32 (d, w); Put32 (d, h);
    d.insert (d.end (), { depth, colour, 0, 0, 0 });
    Append (png, Chunk ("IHDR", d));
    d.clear ();
    Put32 (d, uint32_t (frames.size ())); Put32 (d, 0);
    Append (png, Chunk ("acTL", d));
    for (const bytes_t& c : header)
      Append (png, c);
    uint32_t seq = 0;
    for (size_t i = 0; i < frames.size (); ++i)
    {
      const apng_frame_s2& f = frames [i];
      d.clear ();
      Put32 (d, seq++); Put32 (d, f.w); Put32 (d, f.h); Put32 (d, f.x); Put32 (d, f.y);
      Put16 (d, 1); Put16 (d, 10);
      d.push_back (f.dispose); d.push_back (f.blend);
      Append (png, Chunk ("fcTL", d));
      const bytes_t z = Zlib (f.rows);
      if (i == 0)
      {
        Append (png, Chunk ("IDAT", z));
        continue;
      }
      const size_t step = (z.size () + pieces - 1) / pieces;
      for (size_t at = 0; at < z.size (); at += step)
      {
        d.clear ();
        Put32 (d, seq++);
        d.insert (d.end (), z.begin () + ptrdiff_t (at), z.begin () + ptrdiff_t (std::min (z.size (), at + step)));
        Append (png, Chunk ("fdAT", d));
      }
      for (size_t e = 0; e < empties; ++e)
      {
        d.clear ();
        if (! bare)
          Put32 (d, seq++);
        Append (png, Chunk ("fdAT", d));
      }
    }
    Append (png, Chunk ("IEND", { }));
    return png;
  }

  // Filtered scanlines (filter 0) of w x h copies of one pixel's bytes.
  bytes_t Rows (uint32_t w, uint32_t h, const bytes_t& pixel)
  {
    bytes_t raw;
    for (uint32_t y = 0; y < h; ++y)
    {
      raw.push_back (0);
      for (uint32_t x = 0; x < w; ++x)
        Append (raw, pixel);
    }
    return raw;
  }

  // The canvases of either compositor as 8-bit RGBA words (the 16-bit one's high bytes).
  canvases_t ApngFrames (const bytes_t& png, int& result, bool sixteen = false)
  {
    canvases_t out;
    apng_info_s info;
    result = -2;
    if (! _ParseAPNGFrames (png.data (), png.size (), info))
      return out;
    const size_t pixels = size_t (info.width) * info.height;
    if (sixteen)
      result = _DecodeAPNGFrames16 (info, [&] (const uint16_t* rgba, uint32_t) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < pixels; ++i)
        {
          const uint8_t high [4] = { uint8_t (rgba [4 * i] >> 8), uint8_t (rgba [4 * i + 1] >> 8),
                                     uint8_t (rgba [4 * i + 2] >> 8), uint8_t (rgba [4 * i + 3] >> 8) };
          words.push_back (Word (high));
        }
        out.push_back (words);
        return true;
      });
    else
      result = _DecodeAPNGFrames (info, [&] (const uint8_t* rgba, uint32_t) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < pixels; ++i)
          words.push_back (Word (rgba + 4 * i));
        out.push_back (words);
        return true;
      });
    return out;
  }
}

TEST (OvImageAPNGFormat, FrameDataOverSeveralChunksAndEveryColourType)
{
  // "Over" with source alpha 127 onto the same colour at alpha 127 (out_a = src_a +
  // dst_a (1 - src_a), colours weighted by it): alpha 127 + 127 x 128 / 255 = 191, the
  // colour unchanged.  A pixel of alpha 1 over transparent black keeps its own colour
  // and alpha 1; over it again, alpha 1 + 1 x 254 / 255 = 2.
  const bytes_t g127 = { 0x80, 0x7F }, rgba127 = { 0, 0, 0x80, 0x7F }, faint = { 0, 0xFF, 0, 1 };
  const bytes_t rgba16 = { 0, 0, 0, 0, 0x80, 0x80, 0x7F, 0x7F };
  const bytes_t plte = Chunk ("PLTE", { 0, 0xFF, 0, 0xFF, 0, 0 }), trns = Chunk ("tRNS", { 0x7F });
  const uint32_t blue191 = 0x000080BFu, grey191 = 0x808080BFu, green191 = 0x00FF00BFu;
  bytes_t twoBit = { 0 };          // 2-bit indices 0, 1, 0, 1 in one byte
  twoBit.push_back (0x11);

  struct case_s { const char* why; bytes_t png; canvases_t frames; };
  const case_s cases [] = {
    { "frame data over three fdAT chunks",
      ApngOf (2, 2, 8, 6, { }, { { 2, 2, 0, 0, 0, 0, Rows (2, 2, { 0xFF, 0, 0, 0xFF }) },
                                 { 2, 2, 0, 0, 0, 0, Rows (2, 2, { 0, 0, 0xFF, 0xFF }) } }, 3),
      { { R, R, R, R }, { B, B, B, B } } },
    { "frame data followed by empty fdAT chunks",
      ApngOf (2, 2, 8, 6, { }, { { 2, 2, 0, 0, 0, 0, Rows (2, 2, { 0xFF, 0, 0, 0xFF }) },
                                 { 2, 2, 0, 0, 0, 0, Rows (2, 2, { 0, 0, 0xFF, 0xFF }) } }, 2, 2),
      { { R, R, R, R }, { B, B, B, B } } },
    { "frame data followed by fdAT chunks of no bytes at all",
      ApngOf (2, 2, 8, 6, { }, { { 2, 2, 0, 0, 0, 0, Rows (2, 2, { 0xFF, 0, 0, 0xFF }) },
                                 { 2, 2, 0, 0, 0, 0, Rows (2, 2, { 0, 0, 0xFF, 0xFF }) } }, 2, 1, true),
      { { R, R, R, R }, { B, B, B, B } } },
    { "nearly transparent over transparent black, then over itself",
      ApngOf (1, 1, 8, 6, { }, { { 1, 1, 0, 0, 0, 0, Rows (1, 1, { 0, 0, 0, 0 }) },
                                 { 1, 1, 0, 0, 0, 1, Rows (1, 1, faint) }, { 1, 1, 0, 0, 0, 1, Rows (1, 1, faint) } }),
      { { T }, { 0x00FF0001u }, { 0x00FF0002u } } },
    { "8-bit RGBA blended over",
      ApngOf (1, 1, 8, 6, { }, { { 1, 1, 0, 0, 0, 0, Rows (1, 1, rgba127) }, { 1, 1, 0, 0, 0, 1, Rows (1, 1, rgba127) } }),
      { { 0x0000807Fu }, { blue191 } } },
    { "16-bit RGBA blended over",
      ApngOf (1, 1, 16, 6, { }, { { 1, 1, 0, 0, 0, 0, Rows (1, 1, rgba16) }, { 1, 1, 0, 0, 0, 1, Rows (1, 1, rgba16) } }),
      { { 0x0000807Fu }, { blue191 } } },
    { "grey and alpha blended over",
      ApngOf (1, 1, 8, 4, { }, { { 1, 1, 0, 0, 0, 0, Rows (1, 1, g127) }, { 1, 1, 0, 0, 0, 1, Rows (1, 1, g127) } }),
      { { 0x8080807Fu }, { grey191 } } },
    { "palette and tRNS blended over",
      ApngOf (1, 1, 8, 3, { plte, trns }, { { 1, 1, 0, 0, 0, 0, Rows (1, 1, { 0 }) }, { 1, 1, 0, 0, 0, 1, Rows (1, 1, { 0 }) } }),
      { { 0x00FF007Fu }, { green191 } } },
    { "2-bit palette, tRNS for the first entry only",
      ApngOf (4, 1, 2, 3, { plte, trns }, { { 4, 1, 0, 0, 0, 0, twoBit }, { 4, 1, 0, 0, 0, 1, twoBit } }),
      { { 0x00FF007Fu, R, 0x00FF007Fu, R }, { green191, R, green191, R } } },
  };
  // The 16-bit compositor (the viewer's, for HDR files) keeps the same alpha: its
  // samples' high bytes are the 8-bit canvases.
  for (const case_s& c : cases)
    for (bool sixteen : { false, true })
    {
      int result = 0;
      const canvases_t frames = ApngFrames (c.png, result, sixteen);
      EXPECT_EQ (result, int (c.frames.size ())) << c.why << (sixteen ? ", 16-bit" : "");
      EXPECT_EQ (frames, c.frames) << c.why << (sixteen ? ", 16-bit" : "");
    }
}
