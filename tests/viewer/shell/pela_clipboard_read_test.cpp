// Readers of pasted data over hand-built blocks: the bitmap layout (sizes in 64 bits,
// masks, colour table, the formats refused), its pixels (flip, alpha), the PNG block and
// CF_TEXT decoding.
#include <gtest/gtest.h>

#include "shell/pela_viewer.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <shell/pela_clipboard_read.h>
#include <shell/pela_paths.h>
#include <shell/pela_state.h>

namespace
{
  // Each bitmap case is a dib_s record that Build turns into bytes. PELA_Clipboard_ReadDIBLayout
  // judges those bytes, and for accepted blocks the layout it returns drives
  // PELA_Clipboard_DIBToImage, whose result Bytes flattens for comparison. The layout cases change
  // a few fields of the 32-bit, one-pixel defaults, so a refusal can be tied to that change. Tests
  // that write files use the ClipboardFiles fixture, because a successful save also sets
  // path_to_open in the shared viewer state, and a path left there by one test would mislead the
  // next.
  struct dib_s
  {
    // 40 is a plain BITMAPINFOHEADER, 124 a V5 header. Build writes fields up to offset 36, so a
    // smaller value would write past the header.
    uint32_t headerSize  = 40;
    int32_t  width       = 1;
    int32_t  height      = 1;
    uint16_t bits        = 32;
    uint32_t compression = BI_RGB;
    uint32_t colorsUsed  = 0;
    // Red, green, blue. Build ignores them for a 40-byte header with BI_RGB unless repeatMasks is
    // set.
    uint32_t masks [3]   = { 0x00FF0000, 0x0000FF00, 0x000000FF };
    bool     repeatMasks = false;   // the three masks again after the header
    // Copied as given, not sized from width and height, so a case can supply too few bytes. Row
    // padding has to be included by hand.
    std::vector<uint8_t> pixels;
    int      cut         = 0;       // bytes taken off the end of the block
  };

  // Lays out header, masks that follow it, colour table and pixels, in that order. For bf40 that
  // is 40 + 12 + 0 + 4 = 56 bytes, with the pixels at offset 52.
  std::vector<uint8_t> Build (const dib_s& d)
  {
    std::vector<uint8_t> b (d.headerSize, 0);
    auto put32 = [&b] (size_t at, uint32_t v) { std::memcpy (b.data () + at, &v, 4); };
    put32 (0, d.headerSize);
    put32 (4, static_cast<uint32_t> (d.width));
    // The cast keeps the bit pattern, so a top-down height of -2 is stored as 0xFFFFFFFE and reads
    // back negative.
    put32 (8, static_cast<uint32_t> (d.height));
    const uint16_t planes = 1;
    std::memcpy (b.data () + 12, &planes, 2);
    std::memcpy (b.data () + 14, &d.bits, 2);
    put32 (16, d.compression);
    put32 (32, d.colorsUsed);
    if (d.headerSize >= 52)
      for (int i = 0; i < 3; ++i)
        put32 (40 + 4 * i, d.masks [i]);
    // A 40-byte header has no mask fields, so with BI_BITFIELDS the masks follow it. A longer
    // header already holds them at offset 40, and a repeated copy pushes the pixels back by 12
    // bytes.
    if (d.repeatMasks || (d.headerSize < 52 && d.compression == BI_BITFIELDS))
      for (uint32_t m : d.masks)
        b.insert (b.end (), reinterpret_cast<const uint8_t*> (&m), reinterpret_cast<const uint8_t*> (&m) + 4);
    b.insert (b.end (), d.colorsUsed * 4, 0);
    b.insert (b.end (), d.pixels.begin (), d.pixels.end ());
    // The cut comes last so that it can reach back into the table or masks. It must not exceed the
    // block size, because the unsigned subtraction would wrap.
    b.resize (b.size () - d.cut);
    return b;
  }

  // Copies row by row because rowPitch may exceed the visible pixels, and padding would spoil the
  // comparison. It assumes four bytes per pixel.
  std::vector<uint8_t> Bytes (const DirectX::ScratchImage& image)
  {
    const DirectX::Image* i = image.GetImage (0, 0, 0);
    std::vector<uint8_t> out;
    for (size_t y = 0; y < i->height; ++y)
      out.insert (out.end (), i->pixels + y * i->rowPitch, i->pixels + y * i->rowPitch + i->width * 4);
    return out;
  }
}

TEST (ClipboardBitmap, LayoutsAcceptedAndRefused)
{
  const std::vector<uint8_t> px4 (4, 0), px8 (8, 0);
  dib_s v5 = { };
  // The block is 124 + 4 bytes, so taking masks from behind the header would leave no room for the
  // pixel.
  v5.headerSize = 124; v5.compression = BI_BITFIELDS; v5.pixels = px4;
  dib_s v5rep = v5; v5rep.repeatMasks = true;
  dib_s rgba = v5; rgba.masks [0] = 0x000000FF; rgba.masks [2] = 0x00FF0000;
  dib_s odd = v5; odd.masks [0] = 0x7C00;
  dib_s bf40 = { }; bf40.compression = BI_BITFIELDS; bf40.pixels = px4;
  // 40 + 12 - 4 = 48 bytes, so the third mask is missing.
  dib_s bf40short = { }; bf40short.compression = BI_BITFIELDS; bf40short.cut = 4;
  dib_s rgb24 = { }; rgb24.bits = 24; rgb24.pixels = px4;
  dib_s bf24 = rgb24; bf24.compression = BI_BITFIELDS;
  dib_s b16 = { }; b16.bits = 16; b16.pixels = px4;
  dib_s pal8 = { }; pal8.bits = 8; pal8.colorsUsed = 256; pal8.pixels = px4;
  // The 8-bit depth would be refused too, so the expected message shows that compression is judged
  // first.
  dib_s rle = { }; rle.bits = 8; rle.compression = BI_RLE8;
  dib_s jpeg = { }; jpeg.compression = BI_JPEG;
  dib_s png = { }; png.compression = BI_PNG;
  dib_s table = { }; table.colorsUsed = 3; table.pixels = px4;
  // 40 + 12 + 4 - 8 = 48 bytes, while three table entries need the block to reach 52.
  dib_s tableShort = table; tableShort.cut = 8;
  dib_s truncated = { }; truncated.width = 2; truncated.height = 2; truncated.pixels = std::vector<uint8_t> (12, 0);
  dib_s header = { }; header.headerSize = 40; header.pixels = px4;
  dib_s zeroW = { }; zeroW.width = 0; zeroW.pixels = px4;
  dib_s zeroH = { }; zeroH.height = 0; zeroH.pixels = px4;
  // 2147483647 * 4 + 40 = 8589934628. In 32 bits that sum would wrap to 36 and seem to fit.
  dib_s wide = { }; wide.width = 0x7FFFFFFF; wide.pixels = std::vector<uint8_t> (24, 0);       // 64-byte block
  // INT_MIN has no positive int counterpart, so the row count needs a wider type: 2147483648 * 4 +
  // 40 = 8589934632.
  dib_s tall = { }; tall.height = INT_MIN; tall.pixels = std::vector<uint8_t> (24, 0);
  // The pixels alone take 2^64 - 2^33 bytes, so even with the 40-byte header the total stays
  // within 64 bits.
  dib_s tallWide = { }; tallWide.width = 0x7FFFFFFF; tallWide.height = INT_MIN; tallWide.pixels = std::vector<uint8_t> (24, 0);

  // For refused blocks, warning is true when the kind of bitmap is unsupported and false when the
  // block is damaged or its dimensions are impossible. Offset and format are compared only for
  // accepted blocks, message and warning only for refused ones.
  const struct { dib_s d; bool ok; bool warning; const char* message; uint64_t offset; DXGI_FORMAT format; const char* why; } cases [] = {
    { v5,        true,  false, "", 124,       DXGI_FORMAT_B8G8R8A8_UNORM, "V5 bitfields, masks only in the header" },
    { v5rep,     true,  false, "", 136,       DXGI_FORMAT_B8G8R8A8_UNORM, "V5 bitfields with the masks repeated" },
    { rgba,      true,  false, "", 124,       DXGI_FORMAT_R8G8B8A8_UNORM, "RGBA masks" },
    { bf40,      true,  false, "", 52,        DXGI_FORMAT_B8G8R8A8_UNORM, "bitfields after a 40-byte header" },
    { rgb24,     true,  false, "", 40,        DXGI_FORMAT_B8G8R8X8_UNORM, "24 bits" },
    { table,     true,  false, "", 52,        DXGI_FORMAT_B8G8R8A8_UNORM, "a colour table is skipped" },
    { odd,       false, true,  "Clipboard bitmap uses unsupported color masks!", 0, DXGI_FORMAT_UNKNOWN, "other masks" },
    { bf24,      false, true,  "Clipboard bitmap uses an unsupported bit depth!", 0, DXGI_FORMAT_UNKNOWN, "24 bits with bitfields" },
    { b16,       false, true,  "Clipboard bitmap uses an unsupported bit depth!", 0, DXGI_FORMAT_UNKNOWN, "16 bits" },
    { pal8,      false, true,  "Clipboard bitmap uses an unsupported bit depth!", 0, DXGI_FORMAT_UNKNOWN, "8-bit palette" },
    { rle,       false, true,  "Clipboard bitmap uses an unsupported compression!", 0, DXGI_FORMAT_UNKNOWN, "RLE" },
    { jpeg,      false, true,  "Clipboard bitmap uses an unsupported compression!", 0, DXGI_FORMAT_UNKNOWN, "JPEG" },
    { png,       false, true,  "Clipboard bitmap uses an unsupported compression!", 0, DXGI_FORMAT_UNKNOWN, "PNG" },
    { bf40short, false, false, "Clipboard bitmap is too small to hold its color masks!", 0, DXGI_FORMAT_UNKNOWN, "masks cut" },
    { tableShort, false, false, "Clipboard bitmap has an invalid color table size!", 0, DXGI_FORMAT_UNKNOWN, "table cut" },
    { truncated, false, false, "Clipboard bitmap is smaller than its dimensions require (52 bytes available, 56 bytes needed)!",
      0, DXGI_FORMAT_UNKNOWN, "pixels cut" },
    { zeroW,     false, false, "Clipboard bitmap has invalid dimensions!", 0, DXGI_FORMAT_UNKNOWN, "width 0" },
    { zeroH,     false, false, "Clipboard bitmap has invalid dimensions!", 0, DXGI_FORMAT_UNKNOWN, "height 0" },
    { wide,      false, false, "Clipboard bitmap is smaller than its dimensions require (64 bytes available, 8589934628 bytes needed)!",
      0, DXGI_FORMAT_UNKNOWN, "a huge width cannot wrap the size check" },
    { tall,      false, false, "Clipboard bitmap is smaller than its dimensions require (64 bytes available, 8589934632 bytes needed)!",
      0, DXGI_FORMAT_UNKNOWN, "INT_MIN rows" },
    { tallWide,  false, false, "Clipboard bitmap is smaller than its dimensions require (64 bytes available, 18446744065119617064 bytes needed)!",
      0, DXGI_FORMAT_UNKNOWN, "both at once" },
  };
  for (const auto& c : cases)
  {
    const std::vector<uint8_t> block = Build (c.d);
    const PELA_DIBLayout_s l = PELA_Clipboard_ReadDIBLayout (block.data (), block.size ());
    EXPECT_EQ (l.ok, c.ok) << c.why << ": " << l.message;
    if (c.ok)
    {
      EXPECT_EQ (l.pixelOffset, c.offset) << c.why;
      EXPECT_EQ (l.format, c.format) << c.why;
    }
    else
    {
      EXPECT_EQ (l.warning, c.warning) << c.why;
      EXPECT_EQ (l.message, c.message) << c.why;
    }
  }
}

TEST (ClipboardBitmap, HeaderChecks)
{
  std::vector<uint8_t> small (39, 0);
  EXPECT_EQ (PELA_Clipboard_ReadDIBLayout (small.data (), small.size ()).message,
             "Clipboard bitmap is too small to hold a bitmap header (39 bytes)!");
  dib_s d = { };
  d.pixels = std::vector<uint8_t> (4, 0);
  std::vector<uint8_t> block = Build (d);
  // The block has 44 bytes, so a claimed header of 45 would reach past its end.
  const uint32_t tooBig = static_cast<uint32_t> (block.size () + 1);
  std::memcpy (block.data (), &tooBig, 4);
  EXPECT_EQ (PELA_Clipboard_ReadDIBLayout (block.data (), block.size ()).message, "Clipboard bitmap has an invalid header size!");
  const uint32_t tooSmall = 12;  // a core header
  std::memcpy (block.data (), &tooSmall, 4);
  EXPECT_EQ (PELA_Clipboard_ReadDIBLayout (block.data (), block.size ()).message, "Clipboard bitmap has an invalid header size!");
}

TEST (ClipboardBitmap, PixelsFlippedPaddedAndAlphaRules)
{
  // 24 bits, width 1: rows of 4 bytes (3 + 1 padding), bottom-up.
  dib_s d24 = { };
  // 0xEE marks the padding, so a misread stride or pixel size would show up in the output.
  d24.bits = 24; d24.height = 2; d24.pixels = { 1, 2, 3, 0xEE, 4, 5, 6, 0xEE };
  // 32 bits with an all-zero alpha, bottom-up.
  dib_s zero = { };
  zero.height = 2; zero.pixels = { 1, 2, 3, 0, 4, 5, 6, 0 };
  // 32 bits with one alpha set: kept exactly.
  dib_s some = zero; some.pixels = { 1, 2, 3, 0, 4, 5, 6, 7 };
  // Top-down keeps its order.
  dib_s down = some; down.height = -2;

  // Expected bytes run from the top row down. In the first case the last stored row, 4 5 6, comes
  // out first and 255 replaces its padding. In the third, a single alpha of 7 is enough to keep
  // the other pixel's 0.
  const struct { dib_s d; std::vector<uint8_t> out; const char* why; } cases [] = {
    { d24,  { 4, 5, 6, 255, 1, 2, 3, 255 }, "24 bits: stride 4, flipped, opaque" },
    { zero, { 4, 5, 6, 255, 1, 2, 3, 255 }, "all-zero alpha becomes opaque" },
    { some, { 4, 5, 6, 7, 1, 2, 3, 0 },     "some alpha is kept" },
    { down, { 1, 2, 3, 0, 4, 5, 6, 7 },     "top-down stays" },
  };
  for (const auto& c : cases)
  {
    const std::vector<uint8_t> block = Build (c.d);
    const PELA_DIBLayout_s l = PELA_Clipboard_ReadDIBLayout (block.data (), block.size ());
    ASSERT_TRUE (l.ok) << c.why << ": " << l.message;
    if (c.d.bits == 24)
    {
      EXPECT_EQ (l.stride, 4u);
    }
    DirectX::ScratchImage image;
    ASSERT_EQ (PELA_Clipboard_DIBToImage (block.data (), l, image), S_OK) << c.why;
    EXPECT_EQ (Bytes (image), c.out) << c.why;
  }
}

class ClipboardFiles : public testing::Test
{
protected:
  void SetUp (void) override
  {
    // The path table is a singleton shared by the whole test process, so the old value is saved
    // before it is overwritten and TearDown puts it back.
    m_savedTemp = PELA_Paths::GetInstance () [PELA_PATH_TEMP];
    PELA_Paths::GetInstance () [PELA_PATH_TEMP] = m_dir.path () + L"\\";
    PELA_Viewer ().path_to_open.clear ();
  }
  void TearDown (void) override
  {
    PELA_Paths::GetInstance () [PELA_PATH_TEMP] = m_savedTemp;
    PELA_Viewer ().path_to_open.clear ();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the redirected temp path
  // is never left pointing at a removed folder.
  ovtest::TempDir m_dir { L"clipboard_read" };
  std::wstring    m_savedTemp;
};

TEST_F (ClipboardFiles, PngBlockIsCheckedAndWrittenByteForByte)
{
  ovtest::LogCapture log;
  const std::wstring path = m_dir / L"paste.png";
  // Only the first byte differs from the signature, 0x88 instead of 0x89, and the data is long
  // enough, so length cannot cause the refusal.
  const std::string bad = "\x88PNG\r\n\x1a\n-data";
  EXPECT_FALSE (PELA_Clipboard_SavePNGBlock (bad.data (), bad.size (), path));
  EXPECT_TRUE (log.has ("Clipboard PNG data does not start with a PNG signature!"));
  EXPECT_FALSE (ovtest::FileExists (path));
  EXPECT_FALSE (PELA_Clipboard_SavePNGBlock ("\x89PNG", 4, path)) << "shorter than the signature";
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());

  // Explicit lengths keep the NUL bytes, so a write that stopped at the first NUL would fail the
  // comparison. The bytes after the signature are not real chunks, so success depends on the
  // signature alone.
  const std::string good = std::string ("\x89PNG\r\n\x1a\n", 8) + std::string ("\0chunks\0", 8);
  EXPECT_TRUE (PELA_Clipboard_SavePNGBlock (good.data (), good.size (), path));
  EXPECT_EQ (ovtest::ReadFileText (path), good);
  EXPECT_EQ (PELA_Viewer ().path_to_open, path);
  EXPECT_FALSE (ovtest::FileExists (path + L".tmp"));
}

TEST_F (ClipboardFiles, BitmapBecomesATiffAndTheDescription)
{
  dib_s d = { };
  d.width = 2; d.height = 2; d.pixels = std::vector<uint8_t> (16, 0x40);
  const std::vector<uint8_t> block = Build (d);
  const std::wstring path = m_dir / L"paste.tiff";
  bool saved = false;
  const DirectX::Image image = PELA_Clipboard_SaveDIBBlock (block.data (), block.size (), path, &saved);
  EXPECT_TRUE (saved);
  EXPECT_EQ (image.width, 2u);
  EXPECT_EQ (image.height, 2u);
  EXPECT_EQ (image.format, DXGI_FORMAT_B8G8R8A8_UNORM);
  // The result only describes the picture, so callers must not read pixels through it.
  EXPECT_EQ (image.pixels, nullptr);
  // A TIFF starts with II for little-endian or MM for big-endian data.
  const std::string magic = ovtest::ReadFileText (path).substr (0, 2);
  EXPECT_TRUE (magic == "II" || magic == "MM") << "a TIFF";
  EXPECT_EQ (PELA_Viewer ().path_to_open, path);

  // A refused bitmap: all zero, no path.
  PELA_Viewer ().path_to_open.clear ();
  dib_s bad = { };
  bad.bits = 16; bad.pixels = std::vector<uint8_t> (4, 0);
  const std::vector<uint8_t> badBlock = Build (bad);
  // saved still holds true from the first call, so the check below also proves that a refusal
  // resets it.
  const DirectX::Image none = PELA_Clipboard_SaveDIBBlock (badBlock.data (), badBlock.size (), m_dir / L"other.tiff", &saved);
  EXPECT_FALSE (saved);
  EXPECT_EQ (none.width, 0u);
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());
}

TEST (ClipboardText, Utf8WhenValidElseTheAnsiCodePage)
{
  const std::wstring want = L"C:\\\u00e9.png";
  EXPECT_EQ (PELA_Clipboard_DecodeText ("C:\\\xC3\xA9.png"), want) << "UTF-8";
  EXPECT_EQ (PELA_Clipboard_DecodeText ("C:\\plain.png"), L"C:\\plain.png");
  char ansi [32] = { };
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte (CP_ACP, 0, want.c_str (), -1, ansi, sizeof (ansi), nullptr, &lossy);
  // Skips where the code page cannot hold the character or is itself UTF-8, as the fallback would
  // not be exercised. In code page 1252 the e-acute is the single byte 0xE9, which before a full
  // stop is invalid UTF-8 and so forces the ANSI path.
  if (n <= 0 || lossy || GetACP () == CP_UTF8)
    GTEST_SKIP () << "the ANSI code page " << GetACP () << " has no single-byte e-acute";
  EXPECT_EQ (PELA_Clipboard_DecodeText (ansi), want) << "ANSI code page " << GetACP ();
}
