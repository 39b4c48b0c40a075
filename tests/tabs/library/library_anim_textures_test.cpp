// Animated covers: opening limits, the memory fit, frame textures and thumbnail arrays on a
// real device, the ".anim" cache (round trip and damaged files), shared sheets, and the
// frame pool's end at exit.
#include <gtest/gtest.h>

#include <windows.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/pela_image_test_bytes.h"
#include "harness/harness.h"
#include "harness/log_capture.h"
#include "library_art_fakes.h"
#include "library_ui_device.h"
#include "tabs/library/library_anim_textures.h"
#include "tabs/library/library_textures.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_ui_device.h"
#include "utility/ov_utility/naro_util_system.h"

using namespace DirectX;
using namespace pela_test;

namespace
{
  using libtest::UiDevice;

  using libtest::WriteBytes;

  // Takes the bytes by value, so the caller's image stays whole and only the returned copy is
  // shortened to its first keep bytes.
  bytes_t Cut (bytes_t bytes, size_t keep) { bytes.resize (keep); return bytes; }

  // An animated WebP whose ANIM chunk claims to run far past the end of the file.
  bytes_t BrokenAnimWebP (void)
  {
    // Starts from a valid two-frame file, so the damaged chunk length is the only thing that can
    // get it refused.
    bytes_t b = AnimatedWebP (4, 4, { { 4, 0xFF0000FFu }, { 4, 0x00FF00FFu } });
    // The search starts at 12, past the RIFF tag, the file size and the WEBP tag. The at + 8 bound
    // keeps both the four-byte chunk name and the four-byte length after it inside the buffer.
    for (size_t at = 12; at + 8 <= b.size (); ++at)
      if (std::memcmp (b.data () + at, "ANIM", 4) == 0)
      {
        // The length is little-endian, so F0 FF FF 0F reads as 0x0FFFFFF0, about 268 million bytes
        // in a file far smaller than that.
        b [at + 4] = 0xF0; b [at + 5] = 0xFF; b [at + 6] = 0xFF; b [at + 7] = 0x0F;
        break;
      }
    return b;
  }

  // True for a folder as well as a file, because only the presence of attributes is tested.
  bool Exists (const std::wstring& path) { return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES; }

  using libtest::ColourGif;

  // Restores the small-cover flag a test changes.
  struct SmallLayout
  {
    // The old value is read in the initialiser, before the body overwrites the flag. The
    // destructor puts it back on any way out of the scope, including a continue or a failed
    // ASSERT.
    explicit SmallLayout (bool on) : saved (NARO_Lib_SmallCoverLayout.load ()) { NARO_Lib_SmallCoverLayout = on; }
    ~SmallLayout (void) { NARO_Lib_SmallCoverLayout = saved; }
    bool saved;
  };

  // A valid cache of two 4 x 4 BC1 frames.
  std::vector<uint8_t> SmallCache (void)
  {
    // A 4 x 4 BC1 image is one block of 8 bytes, so the two slices with one level each come to 16
    // bytes of pixels.
    ScratchImage array;
    EXPECT_EQ (array.Initialize2D (DXGI_FORMAT_BC1_UNORM, 4, 4, 2, 1), S_OK);
    // Gives each byte its own value (0, 7, 14 up to 105), so slices that were swapped or shifted
    // would not compare equal.
    for (size_t i = 0; i < array.GetPixelsSize (); ++i)
      array.GetPixels () [i] = uint8_t (i * 7);
    std::vector<uint8_t> bytes;
    // EXPECT is used here because ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE (_SerializeAnimatedThumbnailCache (array, { 40000, 60000 }, bytes));
    return bytes;
  }
  // Overwrites four bytes in place, lowest byte first: 1000 (0x3E8) becomes E8 03 00 00. Nothing
  // checks the range, so at + 4 must not exceed the size of b.
  void SetLE32 (std::vector<uint8_t>& b, size_t at, uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      b [at + i] = uint8_t (v >> (8 * i));
  }
}

TEST (LibraryAnimTextures, OpenChecksSizeFramesAndSides)
{
  ovtest::LogCapture log;
  // An acTL chunk holds the frame count and then the play count. A count of 2^31 has to be refused
  // from the header alone, since no such frames follow.
  bytes_t hugeActl;
  Put32 (hugeActl, 0x80000000u); Put32 (hugeActl, 0);
  struct case_s { const char* name; bytes_t bytes; bool opens; uint32_t frames; };
  // The limits are tested from both sides: 1000 frames and 16384 pixels open, 1001 and 16385 do
  // not. The broken files must fail without a crash, whether the damage is a missing tail or a
  // chunk length that lies.
  const case_s cases [] = {
    { "15 bytes",           bytes_t (15, 'G'),                      false, 0 },
    { "one-image GIF",      ColourGif (4, 4, 1),                    false, 0 },
    { "two-image GIF",      ColourGif (4, 4, 2),                    true,  2 },
    { "1000 frames",        Gif (4, 4, 1000),                       true,  1000 },
    { "1001 frames",        Gif (4, 4, 1001),                       false, 0 },
    { "16384 px",           Gif (16384, 2, 2),                      true,  2 },
    { "16385 px",           Gif (16385, 2, 2),                      false, 0 },
    { "WebP",               AnimatedWebP (4, 4, { { 4, 0xFF0000FFu }, { 4, 0x00FF00FFu } }), true, 2 },
    { "APNG of 2^31",       Png ({ Ihdr (2, 2, 8, 6), PngChunk ("acTL", hugeActl), PngChunk ("IDAT", { }) }), false, 0 },
    { "cut GIF",            Cut (ColourGif (4, 4, 3), 40), false, 0 },
    { "WebP, ANIM too long", BrokenAnimWebP (),                   false, 0 },
  };
  for (const case_s& c : cases)
  {
    animated_image_file_s file;
    // The call takes the bytes by move and the table is const, so each case hands over a copy of
    // its own.
    bytes_t copy = c.bytes;
    EXPECT_EQ (_OpenAnimatedImageBytes (L"C:\\covers\\x.gif", std::move (copy), file), c.opens) << c.name;
    if (c.opens)
    {
      EXPECT_EQ (file.frameCount, c.frames) << c.name;
    }
  }
  // Exactly one line each: the cases just inside a limit must not log it, and the other refusals
  // must not borrow its text.
  EXPECT_EQ (log.count ("Animated cover has too many frames (1001): C:\\covers\\x.gif"), 1u);
  EXPECT_EQ (log.count ("Animated cover claims a canvas larger than a texture can be (16385x2): C:\\covers\\x.gif"), 1u);

  // The file form applies the same limits, from the file's own size.
  ovtest::TempDir dir (L"anim_open");
  WriteBytes (dir / L"a.gif", ColourGif (4, 4, 2));
  WriteBytes (dir / L"short.gif", bytes_t (15, 'G'));
  // One object serves all three calls, so the two refusals run on a file structure that an earlier
  // success has already filled.
  animated_image_file_s file;
  EXPECT_TRUE (_OpenAnimatedImage (dir / L"a.gif", file));
  EXPECT_TRUE (file.isGIF);
  EXPECT_FALSE (_OpenAnimatedImage (dir / L"short.gif", file));
  EXPECT_FALSE (_OpenAnimatedImage (dir / L"missing.gif", file));
}

TEST (LibraryAnimTextures, CoverSizeFitsTheBudget)
{
  ovtest::LogCapture log;
  struct case_s { const char* name; bool small; uint32_t w, h, frames; double bpp; bool ok; double ow, oh; };
  // The small-layout sizes follow the larger of 220 / w and 330 / h, capped at 1. For 2000 x 660
  // that is max (0.11, 0.5) = 0.5, giving 1000 x 330, so the picture covers the box rather than
  // fitting inside it. For 100 x 150 the ratio would be 2.2, and the cap keeps the size. In the
  // budget case 0.6144 per side leaves about 0.377 of the pixels. The last case needs 160 times as
  // much memory, so its scale would be near 0.05.
  const case_s cases [] = {
    { "fits as it is",        false, 100,  100,  10,  NARO_LIB_ANIM_RGBA_BPP, true, 100, 100 },
    { "small, tall",          true,  440,  660,  10,  NARO_LIB_ANIM_RGBA_BPP, true, 220, 330 },
    { "small, wide",          true,  2000, 660,  10,  NARO_LIB_ANIM_RGBA_BPP, true, 1000, 330 },
    { "small, not enlarged",  true,  100,  150,  10,  NARO_LIB_ANIM_RGBA_BPP, true, 100, 150 },
    { "scaled to the budget", false, 1000, 1000, 100, NARO_LIB_ANIM_RGBA_BPP, true, 614.4, 614.4 },
    { "compressed fits",      false, 1000, 1000, 100, NARO_LIB_ANIM_BC_BPP,   true, 1000, 1000 },
    { "below a quarter",      false, 4000, 4000, 1000, NARO_LIB_ANIM_RGBA_BPP, false, 0, 0 },
  };
  for (const case_s& c : cases)
  {
    SmallLayout layout (c.small);
    double ow = 0, oh = 0;
    // When the size is refused, ow and oh carry no expectation, so the checks below are skipped
    // for that case.
    ASSERT_EQ (_GetAnimatedCoverSize (L"C:\\c.gif", c.w, c.h, c.frames, c.bpp, ow, oh), c.ok) << c.name;
    if (! c.ok)
      continue;
    EXPECT_NEAR (ow, c.ow, 0.5) << c.name;
    EXPECT_NEAR (oh, c.oh, 0.5) << c.name;
    // Checks the rule itself and not just the table: width x height x bytes per pixel x frames
    // stays within the budget. The extra byte absorbs floating-point rounding when the size was
    // scaled to land exactly on it.
    EXPECT_LE (ow * oh * c.bpp * c.frames, double (NARO_LIB_ANIM_BUDGET_BYTES) + 1.0) << c.name;
  }
  EXPECT_EQ (log.count ("Animated cover is too large to play (4000x4000, 1000 frames): C:\\c.gif"), 1u);
}

TEST (LibraryAnimTextures, SheetsPackFramesWithHalfTexelInsets)
{
  // A sheet side is limited to 4096, as the fit cases below show: 4096 / 400 gives 10 columns and
  // 4096 / 600 gives 6 rows. Frames fill a row from left to right, so slot 59 is column 59 % 10 =
  // 9, row 59 / 10 = 5.
  const std::vector<anim_sheet_slot_s> slots = NARO_Lib_AnimSheetSlots (400, 600, 64);
  ASSERT_EQ (slots.size (), 64u);
  // 10 columns and 6 rows hold 60 frames; the last 4 go to a second sheet of one row.
  EXPECT_EQ (slots [59].sheet, 0u);
  EXPECT_EQ (slots [59].column, 9u);
  EXPECT_EQ (slots [59].row, 5u);
  // The sheet is cut to the cells in use, 10 x 400 by 6 x 600, and not padded to 4096. Texture
  // coordinates must therefore be divided by this size.
  EXPECT_EQ (slots [0].sheetWidth, 4000u);
  EXPECT_EQ (slots [0].sheetHeight, 3600u);
  EXPECT_EQ (slots [60].sheet, 1u);
  EXPECT_EQ (slots [63].column, 3u);
  EXPECT_EQ (slots [63].row, 0u);
  // The second sheet shrinks to its four frames: 4 x 400 wide and one row of 600 high.
  EXPECT_EQ (slots [63].sheetWidth, 1600u);
  EXPECT_EQ (slots [63].sheetHeight, 600u);
  // Slot 11 is column 1, row 1. Its left edge is 400.5 / 4000 = 0.100125 and its right edge 799.5
  // / 4000 = 0.199875. Ending on texel centres keeps linear filtering from blending in the
  // neighbouring frame.
  EXPECT_FLOAT_EQ (slots [11].uv0 [0], (400.0f * 1 + 0.5f) / 4000.0f);
  EXPECT_FLOAT_EQ (slots [11].uv0 [1], (600.0f * 1 + 0.5f) / 3600.0f);
  EXPECT_FLOAT_EQ (slots [11].uv1 [0], (400.0f * 2 - 0.5f) / 4000.0f);
  EXPECT_FLOAT_EQ (slots [11].uv1 [1], (600.0f * 2 - 0.5f) / 3600.0f);
  // On the second sheet the divisor is that sheet's own width, 1600. Slot 62 is its column 2,
  // hence 800 + 0.5.
  EXPECT_FLOAT_EQ (slots [62].uv0 [0], (800.0f + 0.5f) / 1600.0f);

  // Fewer frames than a row: one sheet exactly as wide as they are.
  const std::vector<anim_sheet_slot_s> few = NARO_Lib_AnimSheetSlots (152, 228, 3);
  // 3 x 152 = 456.
  EXPECT_EQ (few [2].sheetWidth, 456u);
  EXPECT_EQ (few [2].sheetHeight, 228u);

  struct fit_s { DXGI_FORMAT format; size_t w, h; bool fits; };
  // Frames are placed in a sheet as whole 4 x 4 blocks, so both sides must be multiples of 4: 402
  // fails. 4100 is a multiple of 4 but exceeds the sheet limit, and 4096 x 4096 still fits as a
  // single frame per sheet. An uncompressed format is refused whatever its size.
  const fit_s fits [] = {
    { DXGI_FORMAT_BC1_UNORM, 400, 600, true },  { DXGI_FORMAT_BC3_UNORM, 4096, 4096, true },
    { DXGI_FORMAT_BC7_UNORM, 152, 228, true },  { DXGI_FORMAT_BC1_UNORM, 402, 600, false },
    { DXGI_FORMAT_BC1_UNORM, 4100, 8, false },  { DXGI_FORMAT_R8G8B8A8_UNORM, 400, 600, false },
  };
  for (const fit_s& f : fits)
    EXPECT_EQ (NARO_Lib_AnimSheetsFit (f.format, f.w, f.h), f.fits) << f.w << " x " << f.h;
}

TEST (LibraryAnimTextures, ThreadCounts)
{
  struct case_s { unsigned cpus; bool cover; int threads; };
  // The expected counts match cpus / 8 held between 1 and 2 for the grid, and cpus / 4 held
  // between 1 and 4 for a cover. With 2 processors 2 / 4 is 0, which is raised to 1.
  const case_s cases [] = { { 1, false, 1 }, { 8, false, 1 }, { 16, false, 2 }, { 64, false, 2 },
                            { 2, true, 1 },  { 8, true, 2 },  { 16, true, 4 },  { 64, true, 4 } };
  for (const case_s& c : cases)
    EXPECT_EQ (NARO_Lib_AnimThreadCount (c.cpus, c.cover), c.threads) << c.cpus << (c.cover ? " cover" : " grid");
}

TEST (LibraryAnimTextures, DamagedCacheFilesAreRefusedWithTheirReason)
{
  // Each damaged case is derived from this one valid cache, which is parsed first to prove that a
  // refusal comes from the damage alone.
  const std::vector<uint8_t> good = SmallCache ();
  {
    ScratchImage image;
    std::vector<uint32_t> durations;
    ASSERT_TRUE (_ParseAnimatedThumbnailCache (good.data (), good.size (), image, durations));
    EXPECT_EQ (durations, (std::vector<uint32_t> { 40000, 60000 }));
    EXPECT_EQ (image.GetMetadata ().arraySize, 2u);
  }
  // Copies the good bytes and replaces one 32-bit header field. The cases use offset 0 for the
  // magic, 4 for the version and 8 for the frame count.
  auto with = [&] (size_t at, uint32_t v) { std::vector<uint8_t> b = good; SetLE32 (b, at, v); return b; };
  // A count of 1000 is within the limit, so the range check lets it through. The parser has to
  // compare the space the durations need with the 40 bytes present before it reads them.
  std::vector<uint8_t> claims1000 (good.begin (), good.begin () + 40);
  SetLE32 (claims1000, 8, 1000);
  struct case_s { const char* name; std::vector<uint8_t> bytes; const char* reason; };
  // The damage is ordered by how deep the parser gets. A count of 3 is in range and is refused
  // only when the texture turns out to have two slices. The cut of 8 bytes removes one BC1 block,
  // which is the whole second slice.
  const case_s cases [] = {
    { "magic",                with (0, 0x4E41564Fu ^ 0x20u), "not an animation cache" },
    { "version 1",            with (4, 1), "version" },
    { "one frame",            with (8, 1), "frame count" },
    { "1001 frames",          with (8, 1001), "frame count" },
    { "1000 frames in 40 B",  claims1000, "durations past the end" },
    { "3 frames, 2 slices",   with (8, 3), "texture" },
    { "cut texture",          std::vector<uint8_t> (good.begin (), good.end () - 8), "texture" },
    { "header only",          std::vector<uint8_t> (good.begin (), good.begin () + 15), "size" },
  };
  ovtest::LogCapture log;
  ovtest::TempDir dir (L"anim_cache_bad");
  for (const case_s& c : cases)
  {
    ScratchImage image;
    std::vector<uint32_t> durations;
    const char* reason = "";
    EXPECT_FALSE (_ParseAnimatedThumbnailCache (c.bytes.data (), c.bytes.size (), image, durations, &reason)) << c.name;
    // rfind with position 0 is a starts-with test, so the parser may add details after the
    // expected words.
    EXPECT_EQ (std::string (reason).rfind (c.reason, 0), 0u) << c.name << ": " << reason;
    // A refusal must leave both outputs empty, so a caller can never pick up half of a cache.
    EXPECT_TRUE (durations.empty ()) << c.name;
    EXPECT_EQ (image.GetImageCount (), 0u) << c.name;

    // From disk the same file is ignored with a line that names it.
    const std::wstring path = dir / L"bad.anim";
    WriteBytes (path, c.bytes);
    // Cleared for each case, so the count of 1 below belongs to this file alone.
    log.clear ();
    EXPECT_FALSE (_LoadAnimatedThumbnailCache (path, image, durations)) << c.name;
    EXPECT_EQ (log.count ("Ignored an animated thumbnail cache that cannot be used ("), 1u) << c.name;
  }
  // A cache not made yet is no fault.
  log.clear ();
  ScratchImage image;
  std::vector<uint32_t> durations;
  EXPECT_FALSE (_LoadAnimatedThumbnailCache (dir / L"none.anim", image, durations));
  // The short search text matches any line about such a cache, so a missing file has to stay
  // silent and not merely avoid the "Ignored" wording.
  EXPECT_EQ (log.count ("animated thumbnail cache"), 0u);
}

TEST (LibraryAnimTextures, FailedSaveLeavesNoTemporaryFile)
{
  ovtest::TempDir dir (L"anim_cache_save");
  ScratchImage image;
  std::vector<uint32_t> durations;
  const std::vector<uint8_t> good = SmallCache ();
  // Parsing the valid cache is a quick way to get an image and durations that agree with each
  // other, so the save can fail only for its target.
  ASSERT_TRUE (_ParseAnimatedThumbnailCache (good.data (), good.size (), image, durations));
  // A folder where the file should be: the move over it fails.
  const std::wstring blocked = dir / L"blocked.anim";
  ASSERT_TRUE (CreateDirectoryW (blocked.c_str (), nullptr));
  EXPECT_FALSE (_SaveAnimatedThumbnailCache (blocked, image, durations));
  // The data goes to a .tmp file beside the target and is then moved over it. When the move fails,
  // that file has to be deleted or it would stay behind.
  EXPECT_FALSE (Exists (blocked + L".tmp"));
  // One duration is no animation: nothing is written.
  EXPECT_FALSE (_SaveAnimatedThumbnailCache (dir / L"one.anim", image, { 1000 }));
  EXPECT_FALSE (Exists (dir / L"one.anim"));
}

TEST (LibraryAnimTextures, ThumbnailBuildFormatsBudgetAndAbandon)
{
  ovtest::TempDir dir (L"anim_build");
  const std::wstring opaque = dir / L"opaque.gif";
  const std::wstring clear  = dir / L"clear.webp";
  // 24 frames are more than the largest queue bound in the table, 2 x 4 = 8, so the decoder can
  // run into the limit in every case that uses this file.
  WriteBytes (opaque, ColourGif (40, 60, 24));
  // Frame 0 covers a quarter of the canvas: the rest is transparent.
  WriteBytes (clear, AnimatedWebP (16, 16, { { 8, 0xFF0000FFu }, { 16, 0x00FF00FFu }, { 16, 0x0000FFFFu } }));

  ovtest::LogCapture log;
  // The large box makes the workers far slower than the decoder, so the queue fills up.
  struct case_s { const wchar_t* file; float box; int threads; size_t levels; DXGI_FORMAT format; size_t frames; };
  // The 512 box asks for 512 x 768 from a 40 x 60 source, so the workers must enlarge each frame.
  // Levels 0 asks for the full mip chain. The WebP needs BC3 for its alpha, and since a texture
  // array has a single format, the one transparent frame decides it for all three.
  const case_s cases [] = {
    { opaque.c_str (), 20,  1, 3, DXGI_FORMAT_BC1_UNORM, 24 },
    { opaque.c_str (), 20,  2, 3, DXGI_FORMAT_BC1_UNORM, 24 },
    { opaque.c_str (), 20,  4, 0, DXGI_FORMAT_BC1_UNORM, 24 },
    { opaque.c_str (), 512, 2, 3, DXGI_FORMAT_BC1_UNORM, 24 },
    { clear.c_str (),  20,  2, 3, DXGI_FORMAT_BC3_UNORM, 3 },
  };
  for (const case_s& c : cases)
  {
    NARO_Lib_AnimQueuePeak (true);
    ScratchImage image;
    std::vector<uint32_t> durations;
    bool tooLarge = false;
    ASSERT_TRUE (_BuildAnimatedThumbnail (c.file, c.box, c.box * 1.5f, 256u << 20, image, durations, tooLarge, nullptr,
                                          c.levels, c.threads, true));
    const TexMetadata& m = image.GetMetadata ();
    EXPECT_EQ (m.format, c.format);
    EXPECT_EQ (m.arraySize, c.frames);
    EXPECT_EQ (durations, std::vector<uint32_t> (c.frames, 50000u));
    // Block compression works on 4 x 4 blocks, so sizes are rounded up and never fall below the
    // box: a height of 30 becomes at least 32.
    EXPECT_EQ (m.width % 4, 0u);
    EXPECT_EQ (m.height % 4, 0u);
    EXPECT_GE (m.width, size_t (c.box));
    EXPECT_GE (m.height, size_t (c.box * 1.5f));
    // The full chain runs down to 1 x 1. A 20 x 32 thumbnail, for example, has heights 32, 16, 8,
    // 4, 2 and 1, which is six levels.
    EXPECT_EQ (m.mipLevels, c.levels != 0 ? c.levels : ComputeMipChain (m.width, m.height));
    // The decoder has to wait once two frames per thread are queued, so 2 threads never hold more
    // than 4. Without that bound a slow pool would let decoded frames pile up in memory.
    EXPECT_LE (NARO_Lib_AnimQueuePeak (false), size_t (2 * c.threads));
    std::printf ("box %g, %d thread(s): at most %zu frames queued (bound %d)\n", double (c.box), c.threads,
                 NARO_Lib_AnimQueuePeak (false), 2 * c.threads);
    // The build must not return while its workers still run, since they work on data that belongs
    // to the call.
    EXPECT_EQ (NARO_Lib_AnimPoolWorkers (), 0u);
  }

  // Over the budget after frame 0: the flag tells the caller.
  {
    ScratchImage image;
    std::vector<uint32_t> durations;
    bool tooLarge = false;
    // At 20 x 32 one BC1 frame takes 5 x 8 blocks of 8 bytes, 320 bytes for the top level alone.
    // Twenty-four such frames need 7680 bytes against a budget of 1024.
    EXPECT_FALSE (_BuildAnimatedThumbnail (opaque, 20, 30, 1024, image, durations, tooLarge, nullptr, 3, 2, true));
    EXPECT_TRUE (tooLarge);
    EXPECT_TRUE (durations.empty ());
  }
  // Abandoned after frame 0, with workers running: false, nothing kept, no line.
  log.clear ();
  for (int threads : { 1, 2 })
  {
    ScratchImage image;
    std::vector<uint32_t> durations;
    bool tooLarge = false;
    int asked = 0;
    // The callback answers true four times and false on the fifth call. tooLarge must stay false,
    // because it is what tells a cover that does not fit from a build that was merely given up.
    EXPECT_FALSE (_BuildAnimatedThumbnail (opaque, 20, 30, 64u << 20, image, durations, tooLarge,
                                           [&] { return ++asked < 5; }, 3, threads, false));
    EXPECT_FALSE (tooLarge);
    EXPECT_TRUE (durations.empty ());
    EXPECT_EQ (image.GetImageCount (), 0u);
    EXPECT_EQ (NARO_Lib_AnimPoolWorkers (), 0u);
  }
  // The missing first letter lets the search match both "Animated" and "animated".
  EXPECT_EQ (log.count ("nimated"), 0u);
}

// The system refuses threads once a process is short of them or, in the 32-bit build, of
// address space for their stacks.  A start it refuses must leave the frames to the workers
// it did make, or to the decoding thread, and give the same thumbnail.
namespace
{
  // How many more thread starts SomeThreads lets through. It drops below zero after further
  // refusals, which still counts as none.
  std::atomic<int> g_threadsAllowed { 0 };
  // Stands in for _beginthreadex and fails the way it does, with 0 returned and errno set.
  // fetch_sub yields the value before the subtraction: with 1 allowed the first call sees 1 and
  // starts a thread, the second sees 0 and is refused.
  uintptr_t SomeThreads (void* security, unsigned stack, unsigned (__stdcall* start) (void*), void* argument,
                         unsigned flags, unsigned* id)
  {
    if (g_threadsAllowed.fetch_sub (1) <= 0)
    {
      errno = EAGAIN;
      return 0;
    }
    return _beginthreadex (security, stack, start, argument, flags, id);
  }
}

TEST (LibraryAnimTextures, RefusedFrameWorkersLeaveTheFramesToTheOthers)
{
  ovtest::TempDir dir (L"anim_refused");
  const std::wstring gif = dir / L"cover.gif";
  WriteBytes (gif, ColourGif (40, 60, 12));
  // Only the thread count varies between builds, so any difference in the result must come from
  // how the frames were shared out.
  const auto build = [&] (int threads, ScratchImage& image, std::vector<uint32_t>& durations) {
    bool tooLarge = false;
    return _BuildAnimatedThumbnail (gif, 20, 30, 64u << 20, image, durations, tooLarge, nullptr, 3, threads, true);
  };
  // The single-thread result is the reference that the builds with refused workers must match byte
  // for byte.
  ScratchImage alone;
  std::vector<uint32_t> aloneDurations;
  ASSERT_TRUE (build (1, alone, aloneDurations));

  struct case_s { const char* name; int allowed; const char* line; };
  const case_s cases [] = {
    { "none of the workers",  0, "are processed by 0 of 3 frame workers, on the decoding thread." },
    { "one of the workers",   1, "are processed by 1 of 3 frame workers." },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.name);
    ovtest::LogCapture log;
    g_threadsAllowed = c.allowed;
    NARO_Util_SetThreadCreator (SomeThreads);
    ScratchImage image;
    std::vector<uint32_t> durations;
    const bool built = build (3, image, durations);
    // The normal creator is restored before the ASSERT. A failed ASSERT leaves the test at once,
    // and later tests would otherwise still have their threads refused.
    NARO_Util_SetThreadCreator (nullptr);
    ASSERT_TRUE (built);
    // One line is expected even when none of the three starts would succeed, so a refusal must not
    // be reported again for each remaining worker.
    EXPECT_EQ (log.count ("Failed to start the worker thread NARO_LibAnimFrameWorker"), 1u);
    EXPECT_EQ (log.count (c.line), 1u);
    EXPECT_EQ (NARO_Lib_AnimPoolWorkers (), 0u);
    EXPECT_EQ (durations, aloneDurations);
    // The sizes must agree first, because the memcmp reads as many bytes from this image as the
    // reference holds.
    ASSERT_EQ (image.GetPixelsSize (), alone.GetPixelsSize ());
    EXPECT_EQ (std::memcmp (image.GetPixels (), alone.GetPixels (), alone.GetPixelsSize ()), 0);
  }
}

TEST (LibraryAnimTextures, FrameTexturesOnTheDevice)
{
  UiDevice device;
  ASSERT_TRUE (device.ok ());
  ovtest::TempDir dir (L"anim_frames");
  const std::wstring gif = dir / L"cover.gif";
  WriteBytes (gif, ColourGif (8, 12, 3, 20));

  ovtest::LogCapture log;
  std::vector<library_texture_s> textures;
  std::vector<uint32_t> durations;
  ASSERT_TRUE (LoadAnimatedLibraryTexture (gif, textures, durations, nullptr));
  ASSERT_EQ (textures.size (), 3u);
  // GIF delays are in hundredths of a second, so 20 is 200 ms, kept here as 200000 microseconds.
  EXPECT_EQ (durations, (std::vector<uint32_t> { 200000, 200000, 200000 }));
  // Frame i is red, green, blue in turn, at the file's size.
  const uint32_t expected [3] = { 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u };
  for (size_t i = 0; i < 3; ++i)
  {
    EXPECT_EQ (textures [i].size [0], 8.0f);
    EXPECT_EQ (textures [i].size [1], 12.0f);
    ScratchImage back;
    ASSERT_TRUE (device.Read (textures [i].srv, back));
    uint32_t px = 0;
    // Reads the sixth pixel of the top row, 20 bytes in at 4 bytes per pixel.
    std::memcpy (&px, back.GetImage (0, 0, 0)->pixels + 4 * 5, 4);
    EXPECT_EQ (px, expected [i]) << "frame " << i;
  }
  EXPECT_EQ (log.count ("[Image Processing] Loaded 3 frames (8x12) of an animated cover in "), 1u);

  // Abandoned on the second frame: nothing kept, nothing logged.
  log.clear ();
  int asked = 0;
  // The vectors still hold the three frames of the first load, so this also proves that an
  // abandoned load empties what the caller passed in.
  EXPECT_FALSE (LoadAnimatedLibraryTexture (gif, textures, durations, [&] { return ++asked < 2; }));
  EXPECT_TRUE (textures.empty ());
  EXPECT_TRUE (durations.empty ());
  EXPECT_EQ (log.count ("animated cover"), 0u);

  // Not animated, or too many frames: refused, the latter with its line.
  WriteBytes (dir / L"still.gif", ColourGif (8, 8, 1));
  WriteBytes (dir / L"many.gif", Gif (4, 4, 1001));
  EXPECT_FALSE (LoadAnimatedLibraryTexture (dir / L"still.gif", textures, durations, nullptr));
  EXPECT_FALSE (LoadAnimatedLibraryTexture (dir / L"many.gif", textures, durations, nullptr));
  EXPECT_EQ (log.count ("Animated cover has too many frames (1001): "), 1u);
  EXPECT_TRUE (textures.empty ());
}

TEST (LibraryAnimTextures, ThumbnailCacheRoundTripOnTheDevice)
{
  UiDevice device;
  ASSERT_TRUE (device.ok ());
  ovtest::TempDir dir (L"anim_thumbs");
  const std::wstring gif = dir / L"cover.gif";
  WriteBytes (gif, ColourGif (40, 60, 6));

  library_thumbnail_params_s request;
  request.width     = 20;
  request.height    = 30;
  request.cachePath = dir / L"cover-thumb.anim";

  ovtest::LogCapture log;
  for (bool shared : { true, false })
  {
    // Without this the second pass would find the cache of the first and never build.
    DeleteFileW (request.cachePath.c_str ());
    std::vector<library_texture_s> built, loaded;
    std::vector<uint32_t> durations;
    uint64_t bytes = 0;
    bool tooLarge = false;
    ASSERT_TRUE (LoadAnimatedLibraryThumbnail (gif, request, true, 64u << 20, shared, built, durations, bytes, tooLarge));
    ASSERT_EQ (built.size (), 6u);
    EXPECT_TRUE (Exists (request.cachePath));
    EXPECT_FALSE (Exists (request.cachePath + L".tmp"));
    EXPECT_GT (bytes, 0u);

    // The second load comes from the cache alone: the source is moved away.
    const std::wstring away = dir / L"away.gif";
    // With the source out of the way a load that fell back to decoding would fail. The file is
    // moved back straight afterwards because the next pass and the rebuild below need it.
    ASSERT_TRUE (MoveFileW (gif.c_str (), away.c_str ()));
    ASSERT_TRUE (LoadAnimatedLibraryThumbnail (gif, request, true, 64u << 20, shared, loaded, durations, bytes, tooLarge));
    ASSERT_TRUE (MoveFileW (away.c_str (), gif.c_str ()));
    ASSERT_EQ (loaded.size (), 6u);
    EXPECT_EQ (durations, std::vector<uint32_t> (6, 50000u));

    ScratchImage cache;
    std::vector<uint32_t> cached;
    // Reads the cache directly, so the textures on the device can be compared with the exact
    // blocks that were stored.
    ASSERT_TRUE (_LoadAnimatedThumbnailCache (request.cachePath, cache, cached));
    const TexMetadata& m = cache.GetMetadata ();
    EXPECT_EQ (m.format, DXGI_FORMAT_BC1_UNORM);
    for (size_t i = 0; i < loaded.size (); ++i)
    {
      EXPECT_EQ (loaded [i].size [0], float (m.width));
      EXPECT_EQ (loaded [i].size [1], float (m.height));
      if (shared)
      {
        // Six frames of one sheet share one view, each with its own rectangle.
        EXPECT_EQ (loaded [i].srv, loaded [0].srv);
        EXPECT_LT (loaded [i].uv0 [0], loaded [i].uv1 [0]);
        continue;
      }
      // One texture per frame with every level: read back, it is the cached slice.
      ScratchImage back;
      ASSERT_TRUE (device.Read (loaded [i].srv, back));
      ASSERT_EQ (back.GetMetadata ().mipLevels, m.mipLevels);
      // The frame is an array item in the cache but a texture of its own on the device, hence item
      // i on one side and item 0 on the other. Only the top level is compared byte for byte.
      const Image* want = cache.GetImage (0, i, 0);
      const Image* got  = back.GetImage (0, 0, 0);
      ASSERT_EQ (got->slicePitch, want->slicePitch);
      EXPECT_EQ (std::memcmp (got->pixels, want->pixels, want->slicePitch), 0) << "frame " << i;
    }
    if (shared)
    {
      // The sheet holds the frames side by side: frame 2's block row 0 is the cached one.
      ScratchImage back;
      ASSERT_TRUE (device.Read (loaded [0].srv, back));
      const Image* sheet = back.GetImage (0, 0, 0);
      EXPECT_EQ (sheet->width, m.width * 6);
      const Image* want = cache.GetImage (0, 2, 0);
      // For a compressed format rowPitch covers one row of blocks. At a width of 20 that is 5
      // blocks of 8 bytes, 40 in all, so frame 2 starts at byte 80 of the sheet's first block row.
      EXPECT_EQ (std::memcmp (sheet->pixels + 2 * want->rowPitch, want->pixels, want->rowPitch), 0);
    }
  }
  // The wording differs between shared and separate textures, so each of these two texts has to
  // match one pass of the loop and not both.
  EXPECT_EQ (log.count ("[Image Processing] Built an animated thumbnail, in shared textures (6 frames, "), 1u);
  EXPECT_EQ (log.count ("[Image Processing] Loaded an animated thumbnail (6 frames, "), 1u);

  // A cache damaged on disk is ignored and the thumbnail rebuilt over it.
  WriteBytes (request.cachePath, bytes_t (40, 'x'));
  std::vector<library_texture_s> textures;
  std::vector<uint32_t> durations;
  uint64_t bytes = 0;
  bool tooLarge = false;
  ASSERT_TRUE (LoadAnimatedLibraryThumbnail (gif, request, true, 64u << 20, false, textures, durations, bytes, tooLarge));
  ScratchImage cache;
  std::vector<uint32_t> cached;
  // Loading succeeds only if the rebuild replaced the 40 damaged bytes on disk.
  EXPECT_TRUE (_LoadAnimatedThumbnailCache (request.cachePath, cache, cached));

  // Over the byte budget: refused with the flag and the line.
  log.clear ();
  // The cache must go first so that the thumbnail is built again under the new budget. Six frames
  // of at least 320 bytes cannot fit in 512.
  DeleteFileW (request.cachePath.c_str ());
  EXPECT_FALSE (LoadAnimatedLibraryThumbnail (gif, request, true, 512, false, textures, durations, bytes, tooLarge));
  EXPECT_TRUE (tooLarge);
  EXPECT_TRUE (textures.empty ());
  EXPECT_EQ (log.count ("Animated cover is too large for the memory set aside for animated covers in the grid view: "), 1u);
}

TEST (LibraryAnimTextures, FramePoolEndsAtExitWithinTheBound)
{
  ovtest::TempDir dir (L"anim_exit");
  const std::wstring gif = dir / L"long.gif";
  WriteBytes (gif, ColourGif (16, 16, 40));

  // The decoder stalls after a few frames with the workers asleep on an empty queue; the
  // exit-time wake must end them although the decoder has not yet looked at the flag.
  std::atomic<bool> stalled { false };
  // Starts as true, so the false expected at the end can only have come from the build itself.
  std::atomic<bool> built   { true };
  std::thread builder ([&] {
    NARO_LibraryThreadScope scope;
    ScratchImage image;
    std::vector<uint32_t> durations;
    bool tooLarge = false;
    int asked = 0;
    built = _BuildAnimatedThumbnail (gif, 8, 8, 64u << 20, image, durations, tooLarge, [&] {
      // The fourth call waits until both workers exist, reports the stall, then holds the decoder
      // until both are gone. The two waits share one 20 second deadline, so a failure ends the
      // test instead of hanging it.
      if (++asked == 4)
      {
        const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (20);
        while (NARO_Lib_AnimPoolWorkers () != 2 && std::chrono::steady_clock::now () < until)
          Sleep (5);
        stalled = true;
        while (NARO_Lib_AnimPoolWorkers () != 0 && std::chrono::steady_clock::now () < until)
          Sleep (5);
      }
      // The callback never asks to stop, so the build can end early only because of the exit flag.
      return true;
    }, 3, 2, true);
  });
  while (! stalled.load ())
    Sleep (5);
  Sleep (50);  // the workers have emptied the queue and sleep
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
  // which ends the process.
  EXPECT_EQ (NARO_Lib_AnimPoolWorkers (), 2u);

  // The flag is set before the wake. A worker woken first could find no reason to end and go back
  // to sleep with no further wake to come.
  NARO_ExitRequested = true;
  const auto started = std::chrono::steady_clock::now ();
  NARO_LibraryThreads_WakeAll ();
  const auto until = started + std::chrono::milliseconds (NARO_LIBRARY_THREADS_EXIT_WAIT_MS);
  // The decoder is still held in its callback during this wait, so the workers have to end on the
  // wake alone, without its help.
  while (NARO_Lib_AnimPoolWorkers () != 0 && std::chrono::steady_clock::now () < until)
    Sleep (5);
  const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - started).count ();
  EXPECT_EQ (NARO_Lib_AnimPoolWorkers (), 0u) << "the workers slept through the exit";
  builder.join ();
  // Reset only after the join, since the builder still has to see the flag to give up. Left set,
  // it would make later tests in the process behave as if at exit.
  NARO_ExitRequested = false;
  EXPECT_FALSE (built.load ());
  std::printf ("frame pool ended %.1f ms after the exit wake (bound %u ms)\n", ms, NARO_LIBRARY_THREADS_EXIT_WAIT_MS);
}
