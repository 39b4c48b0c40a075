// The animation sniffer the viewer and the launcher share, over hand-built GIF, PNG and
// WebP files and the same bytes in memory.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include "utility/ov_image/ov_image_load.h"
#include "harness/pela_image_test_bytes.h"

#include <windows.h>

#include <fstream>

using namespace pela_test;

namespace
{
  // Binary mode keeps 0x0A bytes from being expanded to CR LF. The stream closes on return, so the
  // probe that follows sees the complete file.
  void WriteBytes (const std::wstring& path, const bytes_t& bytes)
  {
    std::ofstream out (path.c_str (), std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
  }

  // An acTL body is eight bytes: the frame count, then the play count, where 0 means loop forever.
  bytes_t Actl (uint32_t frames)
  {
    bytes_t d;
    Put32 (d, frames); Put32 (d, 0);
    return PngChunk ("acTL", d);
  }
}

TEST (PelaImageProbes, IsAnimatedImageByFileHead)
{
  ovtest::TempDir dir (L"anim_probe");

  // The acTL chunk announces three frames but sits behind 1030 text chunks, and the expected
  // answer is false: the probe has to give up before it gets that far.
  std::vector<bytes_t> many;
  for (int i = 0; i < 1030; ++i) many.push_back (PngChunk ("tEXt", { 'a', 0, 'b' }));
  many.push_back (Actl (3));
  many.push_back (PngChunk ("IDAT", { }));

  bytes_t cut_gif = Gif (4, 4, 2);
  cut_gif.resize (cut_gif.size () - 8);   // the second image's data is gone

  bytes_t vp8x_body;
  PutRiffChunk (vp8x_body, "VP8X", Vp8x (0x10, 2, 2));   // alpha bit only
  const bytes_t webp_still_vp8x = Riff (vp8x_body);

  struct case_s { const wchar_t* name; bytes_t bytes; bool animated; };
  // PNG rows need a full acTL of more than one frame ahead of IDAT; bodies of 4 and 7 bytes are
  // too short even though the bytes present look like a count. GIF rows need two complete frames
  // and a nonzero width and height.
  const case_s cases [] = {
    { L"apng2.png",      Png ({ Actl (2), PngChunk ("IDAT", { }) }), true },
    { L"apng1.png",      Png ({ Actl (1), PngChunk ("IDAT", { }) }), false },
    { L"late_actl.png",  Png ({ PngChunk ("IDAT", { }), Actl (4) }), false },
    { L"short_actl.png", Png ({ PngChunk ("acTL", { 0, 0, 0, 9 }) }), false },
    { L"actl7.png",      Png ({ PngChunk ("acTL", { 0, 0, 0, 2, 0, 0, 0 }), PngChunk ("IDAT", { }) }), false },
    { L"many.png",       Png (many), false },
    { L"one.gif",        Gif (4, 4, 1), false },
    { L"two.gif",        Gif (4, 4, 2), true },
    { L"zero.gif",       Gif (0, 0, 4), false },
    { L"zero_w.gif",     Gif (0, 4, 2), false },
    { L"zero_h.gif",     Gif (4, 0, 2), false },
    { L"cut.gif",        cut_gif, false },
    { L"anim.webp",      AnimatedWebP (4, 4, { { 4, 0xFF0000FFu }, { 2, 0x00FF00FFu } }), true },
    { L"still.webp",     StillWebP (2, 2, 0x112233FFu), false },
    { L"vp8x.webp",      webp_still_vp8x, false },
    { L"short.bin",      { 0x89, 0x50 }, false },
  };
  // Each row goes through the file and the memory entry points with the same expected answer, so
  // the two can't drift apart.
  for (const case_s& c : cases)
  {
    WriteBytes (dir / c.name, c.bytes);
    const std::wstring path = dir / c.name;
    EXPECT_EQ (_IsAnimatedImageFile (path.c_str ()), c.animated) << std::string (c.name, c.name + wcslen (c.name));
    EXPECT_EQ (_IsAnimatedImageData (c.bytes.data (), c.bytes.size ()), c.animated)
      << "in memory: " << std::string (c.name, c.name + wcslen (c.name));
  }
  EXPECT_FALSE (_IsAnimatedImageFile ((dir / L"missing.gif").c_str ()));
  EXPECT_FALSE (_IsAnimatedImageFile (nullptr));

  // A two-frame GIF padded past 64 MiB is refused by its size before it is read.
  const std::wstring big = dir / L"big.gif";
  WriteBytes (big, Gif (4, 4, 2));
  ASSERT_TRUE (_IsAnimatedImageFile (big.c_str ()));
  HANDLE h = CreateFileW (big.c_str (), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE (h, INVALID_HANDLE_VALUE);
  // Moving the end of the file one byte past the limit leaves the leading GIF bytes as they were.
  // The same file was just reported as animated, so size alone explains the change of answer.
  LARGE_INTEGER at; at.QuadPart = LONGLONG (OV_IMAGE_ANIM_PROBE_GIF_MAX_BYTES) + 1;
  ASSERT_TRUE (SetFilePointerEx (h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE (SetEndOfFile (h));
  // The handle was opened with no sharing, so it must be closed before the probe can open the
  // file.
  CloseHandle (h);
  EXPECT_FALSE (_IsAnimatedImageFile (big.c_str ()));
}
