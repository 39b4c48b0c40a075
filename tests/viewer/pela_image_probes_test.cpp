// Animation probes over hand-built GIF, PNG and WebP files, and the still WebP decoder.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include "pela_image_probes.h"
#include "pela_image_test_bytes.h"
#include "utility/ov_image/ov_image_webp.h"

#include <windows.h>

#include <fstream>

using namespace pela_test;

namespace
{
  void WriteBytes (const std::wstring& path, const bytes_t& bytes)
  {
    // The stream closes when the function returns, so the file is complete before a probe opens
    // it.
    std::ofstream out (path.c_str (), std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
  }

  // GIF stores 16-bit numbers with the low byte first.
  void PutLE16 (bytes_t& b, uint16_t v) { b.push_back (uint8_t (v)); b.push_back (uint8_t (v >> 8)); }

  // A GIF with a screen of w x h, a 2-entry global table, and `frames` images (each behind a
  // graphic control extension).
  bytes_t Gif (uint16_t w, uint16_t h, int frames, bool local_table = false)
  {
    bytes_t g;
    PutText (g, "GIF89a");
    PutLE16 (g, w); PutLE16 (g, h);
    // In 0x80 the top bit announces the table and the low three bits, here 0, give its size: 2
    // entries of 3 bytes, the 6 bytes added next.
    g.insert (g.end (), { 0x80, 0, 0 });             // global table of 3 * (2 << 0) bytes
    g.insert (g.end (), { 0, 0, 0, 255, 255, 255 });
    for (int i = 0; i < frames; ++i)
    {
      // The 4 is the length of the block, and 10, 0 is the delay in hundredths of a second, low
      // byte first. The last 0 ends the extension.
      g.insert (g.end (), { 0x21, 0xF9, 4, 0, 10, 0, 0, 0 });
      g.push_back (0x2C);
      PutLE16 (g, 0); PutLE16 (g, 0); PutLE16 (g, w); PutLE16 (g, h);
      // Size bits of 1 mean 4 entries, so exactly 12 bytes must follow. A reader that doesn't skip
      // them would take colours for image data.
      g.push_back (local_table ? 0x81 : 0x00);        // local table of 3 * (2 << 1) bytes
      if (local_table)
        g.insert (g.end (), 12, 0x7F);
      g.insert (g.end (), { 2, 2, 0x44, 0x01, 0 });    // LZW size, one sub-block, terminator
    }
    g.push_back (0x3B);
    return g;
  }

  bytes_t Actl (uint32_t frames)
  {
    bytes_t d;
    // The second number is the play count, where 0 means endless.
    Put32 (d, frames); Put32 (d, 0);
    return PngChunk ("acTL", d);
  }

  // An animated WebP of canvas w x h whose frames are one-colour squares placed at 0,0.
  bytes_t AnimatedWebP (uint32_t w, uint32_t h, const std::vector<std::pair<uint32_t, uint32_t>>& frames)
  {
    bytes_t body;
    // 0x02 marks the file as animated and 0x10 says that it has alpha.
    PutRiffChunk (body, "VP8X", Vp8x (0x02 | 0x10, w, h));
    PutRiffChunk (body, "ANIM", { 0, 0, 0, 0, 0, 0 });
    for (const auto& [size, rgba] : frames)
    {
      const bytes_t still = StillWebP (int (size), int (size), rgba);
      bytes_t anmf;
      PutLE24 (anmf, 0); PutLE24 (anmf, 0);
      // WebP stores frame sizes less one, so a 4-pixel side is written as 3.
      PutLE24 (anmf, size - 1); PutLE24 (anmf, size - 1);
      // The frame duration in milliseconds. The decoder test expects it back as 50000
      // microseconds.
      PutLE24 (anmf, 50);
      anmf.push_back (0x02);                             // no blending
      // The first 12 bytes are the still's own file header ("RIFF", size, "WEBP"). A frame holds
      // only the chunks after it.
      anmf.insert (anmf.end (), still.begin () + 12, still.end ());
      PutRiffChunk (body, "ANMF", anmf);
    }
    return Riff (body);
  }
}

TEST (PelaImageProbes, BigEndianHelpers)
{
  uint8_t b [4];
  // Each byte of the value differs, so a wrong byte order shows, and the top bit is set, which
  // would expose a signed shift.
  _WriteBE32 (b, 0xAE426082u);
  EXPECT_EQ (b [0], 0xAE); EXPECT_EQ (b [3], 0x82);
  EXPECT_EQ (_ReadBE32 (b), 0xAE426082u);
}

TEST (PelaImageProbes, CountGifFrames)
{
  struct case_s { const char* why; bytes_t gif; uint32_t max; bool ok; uint32_t frames; };
  bytes_t cut = Gif (4, 3, 2);
  // Removes the trailer, the terminator and the second data byte. The last sub-block still
  // promises 2 bytes but has one, so only the first image counts.
  cut.resize (cut.size () - 3);  // second image's sub-blocks run past the end
  const case_s cases [] = {
    { "no frame",                Gif (4, 3, 0),       10, true,  0 },
    { "one frame",               Gif (4, 3, 1),       10, true,  1 },
    { "two frames, local table", Gif (4, 3, 2, true), 10, true,  2 },
    { "count stops at max",      Gif (4, 3, 5),       2,  true,  2 },
    { "cut inside a frame",      cut,                 10, true,  1 },
    { "0x0 screen",              Gif (0, 0, 3),       10, false, 3 },
  };
  for (const case_s& c : cases)
  {
    // The count starts at 99 so that a function which leaves it unwritten is caught. It is checked
    // on failure too: the 0x0 screen is refused, yet its 3 frames are reported.
    uint32_t w = 0, h = 0, n = 99;
    EXPECT_EQ (_CountGIFFrames (c.gif.data (), c.gif.size (), w, h, n, c.max), c.ok) << c.why;
    EXPECT_EQ (n, c.frames) << c.why;
  }
  uint32_t w = 0, h = 0, n = 0;
  const bytes_t gif = Gif (4, 3, 1);
  EXPECT_TRUE (_CountGIFFrames (gif.data (), gif.size (), w, h, n, 2));
  EXPECT_EQ (w, 4u); EXPECT_EQ (h, 3u);
  // 12 bytes end inside the 13-byte head, made of a 6-byte signature and a 7-byte screen
  // descriptor.
  EXPECT_FALSE (_CountGIFFrames (gif.data (), 12, w, h, n, 2));
}

TEST (PelaImageProbes, IsAnimatedImageByFileHead)
{
  ovtest::TempDir dir (L"anim_probe");

  std::vector<bytes_t> many;
  // The animation chunk after these 1030 text chunks is valid, yet the expected answer is "not
  // animated": the probe must give up before it gets that far.
  for (int i = 0; i < 1030; ++i) many.push_back (PngChunk ("tEXt", { 'a', 0, 'b' }));
  many.push_back (Actl (3));
  many.push_back (PngChunk ("IDAT", { }));

  bytes_t vp8x_body;
  PutRiffChunk (vp8x_body, "VP8X", Vp8x (0x10, 2, 2));   // alpha bit only
  const bytes_t webp_still_vp8x = Riff (vp8x_body);

  struct case_s { const wchar_t* name; bytes_t bytes; bool animated; };
  // More than one frame is needed, so a one-frame acTL counts as still. So does an acTL behind the
  // first IDAT, one too short to hold both numbers, and a GIF without a screen size.
  const case_s cases [] = {
    { L"apng2.png",      Png ({ Actl (2), PngChunk ("IDAT", { }) }), true },
    { L"apng1.png",      Png ({ Actl (1), PngChunk ("IDAT", { }) }), false },
    { L"late_actl.png",  Png ({ PngChunk ("IDAT", { }), Actl (4) }), false },
    { L"short_actl.png", Png ({ PngChunk ("acTL", { 0, 0, 0, 9 }) }), false },
    { L"many.png",       Png (many), false },
    { L"one.gif",        Gif (4, 4, 1), false },
    { L"two.gif",        Gif (4, 4, 2), true },
    { L"zero.gif",       Gif (0, 0, 4), false },
    { L"anim.webp",      AnimatedWebP (4, 4, { { 4, 0xFF0000FFu }, { 2, 0x00FF00FFu } }), true },
    { L"still.webp",     StillWebP (2, 2, 0x112233FFu), false },
    { L"vp8x.webp",      webp_still_vp8x, false },
    { L"short.bin",      { 0x89, 0x50 }, false },
  };
  for (const case_s& c : cases)
  {
    WriteBytes (dir / c.name, c.bytes);
    EXPECT_EQ (_IsAnimatedImage (dir / c.name), c.animated) << std::string (c.name, c.name + wcslen (c.name));
  }
  EXPECT_FALSE (_IsAnimatedImage (dir / L"missing.gif"));

  // A two-frame GIF padded past 64 MiB is refused by its size before it is read.
  const std::wstring big = dir / L"big.gif";
  // The small file is first shown to count as animated, so the refusal after it has grown can only
  // come from its size.
  WriteBytes (big, Gif (4, 4, 2));
  ASSERT_TRUE (_IsAnimatedImage (big));
  HANDLE h = CreateFileW (big.c_str (), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE (h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at; at.QuadPart = LONGLONG (PELA_GIF_PROBE_MAX_BYTES) + 1;
  ASSERT_TRUE (SetFilePointerEx (h, at, nullptr, FILE_BEGIN));
  // The file grows to the position just set, one byte past the limit, without the test writing all
  // that data.
  ASSERT_TRUE (SetEndOfFile (h));
  // The handle was opened without sharing, so the probe could not open the file while it is held.
  CloseHandle (h);
  EXPECT_FALSE (_IsAnimatedImage (big));
}

TEST (PelaImageProbes, DecodeWebPStill)
{
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  // Four different channel bytes reveal any swap in the RGBA order.
  const bytes_t still = StillWebP (3, 2, 0x10203040u);
  ASSERT_TRUE (_DecodeWebPStill (still.data (), still.size (), w, h, px));
  EXPECT_EQ (w, 3u); EXPECT_EQ (h, 2u);
  ASSERT_EQ (px.size (), 3u * 2 * 4);
  EXPECT_EQ (px [0], 0x10); EXPECT_EQ (px [1], 0x20); EXPECT_EQ (px [2], 0x30); EXPECT_EQ (px [3], 0x40);

  // An animated file gives its first frame at canvas size: a 2x2 red square on a 4x4 canvas.
  const bytes_t anim = AnimatedWebP (4, 4, { { 2, 0xFF0000FFu }, { 4, 0x00FF00FFu } });
  uint32_t cw = 0, ch = 0, frames = 0;
  ASSERT_TRUE (_GetAnimatedWebPInfo (anim.data (), anim.size (), cw, ch, frames));
  EXPECT_EQ (frames, 2u);
  ASSERT_TRUE (_DecodeWebPStill (anim.data (), anim.size (), w, h, px));
  EXPECT_EQ (w, 4u); EXPECT_EQ (h, 4u);
  ASSERT_EQ (px.size (), 4u * 4 * 4);
  EXPECT_EQ (px [0], 0xFF); EXPECT_EQ (px [1], 0); EXPECT_EQ (px [3], 0xFF);
  // Row 3, column 3 of a canvas 4 pixels wide, 4 bytes each: byte 60. The second frame would paint
  // it opaque green, so zero green and zero alpha show that only the first was drawn.
  const size_t outside = (3 * 4 + 3) * 4;                       // bottom-right, not drawn yet
  EXPECT_EQ (px [outside + 1], 0); EXPECT_EQ (px [outside + 3], 0);

  // Every frame is handed on with its duration in microseconds.
  std::vector<uint64_t> durations;
  EXPECT_EQ (_DecodeWebPFrames (anim.data (), anim.size (), [&] (const uint8_t*, uint64_t d) {
    durations.push_back (d);
    return true;
  }), 2);
  EXPECT_EQ (durations, (std::vector<uint64_t> { 50000, 50000 }));

  struct bad_s { const char* why; bytes_t bytes; };
  const bad_s bad [] = {
    { "too short",   { 'R', 'I', 'F', 'F' } },
    { "not WebP",    Png ({ }) },
    { "header only", Riff ({ }) },
  };
  for (const bad_s& b : bad)
    EXPECT_FALSE (_DecodeWebPStill (b.bytes.data (), b.bytes.size (), w, h, px)) << b.why;
  // A failure gives -1, which can't be mistaken for a count of frames.
  EXPECT_EQ (_DecodeWebPFrames (still.data (), 5, [] (const uint8_t*, uint64_t) { return true; }), -1);
}
