// A game's own cover files: the kept form, the previous cover, and updates of one game
// that must not lose a cover when they overlap.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/loopback_server.h>

#include <tabs/library/library_cover_files.h>
#include <utility/ov_image/ov_image_ops.h>
#include <utility/ov_image/ov_image_wic.h>

#include <zlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace
{
  // The content is a std::string because it carries its own length, and the image bytes written
  // here contain zeros.
  void Write (const std::wstring& path, const std::string& bytes) { ovtest::WriteFileText (path, bytes); }

  // Tiny images: a 1x1 PNG, a 2x2 BMP (24-bit), a 1x1 GIF.
  const uint8_t kPngBytes [] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82 };
  // The length is passed because the ninth byte is already zero; without it the string would hold
  // only the 8-byte signature.
  const std::string kPng (reinterpret_cast<const char*> (kPngBytes), sizeof (kPngBytes));
  std::string Bmp (void)
  {
    std::string b = std::string ("BM", 2);
    // Writes the lowest byte first, as the BMP format stores its numbers: 70 becomes 46 00 00 00.
    auto u32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back (static_cast<char> (v >> (8 * i))); };
    auto u16 = [&] (uint16_t v) { b.push_back (static_cast<char> (v)); b.push_back (static_cast<char> (v >> 8)); };
    // The pixels start at 54, after a file header of 14 bytes and an info header of 40, and 16
    // bytes of pixels make 70 in all.
    u32 (54 + 16); u32 (0); u32 (54);
    u32 (40); u32 (2); u32 (2); u16 (1); u16 (24); u32 (0); u32 (16); u32 (2835); u32 (2835); u32 (0); u32 (0);
    // Rows are padded to a multiple of four bytes, so two 3-byte pixels take 8. Pixels are stored
    // blue first: 10 20 30 is red 30, green 20, blue 10, the word 0x302010FF expected further
    // down.
    for (int row = 0; row < 2; ++row) { b.append ("\x10\x20\x30\x40\x50\x60", 6); b.append (2, '\0'); }
    return b;
  }
  const std::string kGif = std::string ("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;", 43);

  struct Reports
  {
    std::mutex lock;
    std::vector<std::pair<uint32_t, LPARAM>> list;
  };
  Reports& TheReports (void) { static Reports r; return r; }
  // Updates run on after SaveCoverTo has returned, so a report can arrive while the test reads the
  // list; both sides take the lock.
  void Record (uint32_t appId, LPARAM lParam)
  {
    std::lock_guard<std::mutex> l (TheReports ().lock);
    TheReports ().list.emplace_back (appId, lParam);
  }

  struct CoverScope
  {
    // Declared before folder, whose initial value is built from its path.
    ovtest::TempDir dir { L"covers" };
    std::wstring folder = dir.path () + L"\\assets\\";
    CoverScope (void)
    {
      // The list is shared by all tests in the process, so old reports are removed before new ones
      // can arrive.
      TheReports ().list.clear ();
      NARO_Lib_SetCoverReport (Record);
    }
    // Waits first, so no update still writes into the folder or reports while the scope is taken
    // apart. The temporary folder goes only after this body has run.
    ~CoverScope (void) { WaitIdle (); NARO_Lib_SetCoverReport (nullptr); }
    static bool WaitIdle (void)
    {
      return ovtest::WaitUntil ([] { return NARO_Lib_CoverUpdatesRunning () == 0; }, std::chrono::seconds (20));
    }
    LPARAM LastReport (void)
    {
      std::lock_guard<std::mutex> l (TheReports ().lock);
      // Gives -1 when nothing was reported, a value that none of the expected messages has.
      return TheReports ().list.empty () ? -1 : TheReports ().list.back ().second;
    }
  };
}

TEST (LibraryCoverFiles, SignaturesAndKeptForm)
{
  // Heads with zero bytes that matter are built with a length. The Photoshop one is a plain
  // literal and so ends after 8BPS, which is still enough to be recognised.
  struct { std::string head; const wchar_t* mime; } cases [] = {
    { std::string ("\xff\xd8\xff\xe0", 4), L"image/jpeg" },
    { kPng, L"image/png" },
    { std::string ("RIFF\x10\0\0\0WEBPVP8 ", 16), L"image/webp" },
    { "GIF89a", L"image/gif" },
    { "BMxxxx", L"image/bmp" },
    { "8BPS\0\x01", L"image/vnd.adobe.photoshop" },
    { "hello, png", nullptr },
  };
  for (const auto& c : cases)
  {
    const image_signature_s* t = NARO_Lib_SniffImageType (reinterpret_cast<const uint8_t*> (c.head.data ()), c.head.size ());
    if (c.mime == nullptr) EXPECT_EQ (t, nullptr);
    else { ASSERT_NE (t, nullptr); EXPECT_EQ (t->mimeType, c.mime); }
  }
  // Two pattern bytes against one mask byte: lists of unequal length are refused by the
  // constructor.
  EXPECT_THROW (image_signature_s (L"a", L".a", { 1, 2 }, { 0xFF }), std::invalid_argument);

  ovtest::TempDir dir (L"coverkind");
  // An empty extension means the file is not kept as it is. The choice goes by the leading bytes:
  // the JPEG is kept although it holds no picture, and a WebP is kept only if it is animated,
  // which the 02 in the flags byte of its VP8X chunk says. Three bytes of GIF are too few to
  // match.
  struct { const char* name; std::string bytes; const wchar_t* kept; } kinds [] = {
    { "a.png", kPng, L".png" }, { "a.gif", kGif, L".gif" }, { "a.bmp", Bmp (), L"" },
    { "a.jpg", std::string ("\xff\xd8\xff\xe0\0\x10JFIF", 10), L".jpg" },
    { "still.webp", std::string ("RIFF\x10\0\0\0WEBPVP8 \0\0\0\0", 20), L"" },
    { "anim.webp", std::string ("RIFF\x20\0\0\0WEBPVP8X\x0a\0\0\0\x02\0\0\0\0\0\0\0\0\0", 30), L".webp" },
    { "short", "GIF", L"" },
  };
  for (const auto& k : kinds)
  {
    const std::wstring p = dir / std::wstring (k.name, k.name + strlen (k.name));
    Write (p, k.bytes);
    EXPECT_EQ (NARO_Lib_DetectCoverExtension (p), k.kept) << k.name;
  }
  // The low 16 bits carry the number and the two flags sit above it, so this value is 0x30007.
  EXPECT_EQ (NARO_Lib_CoverMessageLParam (7, true, true), 7 | 0x10000 | 0x20000);
  EXPECT_EQ (NARO_Lib_CoverMessageLParam (2, false, false), 2);
}

TEST (LibraryCoverFiles, RefusedBeforeAnyThread)
{
  CoverScope scope;
  ovtest::TempDir src (L"coversrc");
  Write (src / L"text.png", "this is only text");
  EXPECT_FALSE (NARO_Lib_SaveCoverTo (scope.folder, 1, 3, src / L"text.png", true));
  EXPECT_FALSE (NARO_Lib_SaveCoverTo (scope.folder, 1, 3, src.path (), true));          // a folder
  EXPECT_FALSE (NARO_Lib_SaveCoverTo (scope.folder, 1, 3, src / L"missing.png", true));
  EXPECT_FALSE (NARO_Lib_SaveCoverTo (scope.folder, 1, 3, L"", true));
  // The refusal comes as the return value alone: no update was started and no report follows, so
  // there is nothing to wait for.
  EXPECT_EQ (NARO_Lib_CoverUpdatesRunning (), 0u);
  EXPECT_TRUE (TheReports ().list.empty ());
}

TEST (LibraryCoverFiles, ChangeKeepsThePreviousAndConvertsWhatIsNotKept)
{
  CoverScope scope;
  ovtest::TempDir src (L"coversrc2");
  Write (src / L"first.png", kPng);
  Write (src / L"second.bmp", Bmp ());

  // No cover yet: success without a previous cover.
  ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 5, 3, src / L"first.png", true));
  // SaveCoverTo returns before the work is done, so the report and the files are read only once no
  // update is running.
  ASSERT_TRUE (CoverScope::WaitIdle ());
  // The bit 0x10000 repeats the last argument of SaveCoverTo, and 0x20000 stands for success.
  // Together with the 3 passed in, this makes 0x30003.
  EXPECT_EQ (scope.LastReport (), 3 | 0x10000 | 0x20000);
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"cover.png"), kPng);
  EXPECT_TRUE (NARO_Lib_PreviousCoverPathIn (scope.folder).empty ());

  // A BMP becomes cover.png; the first cover is now the previous one.
  ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 5, 3, src / L"second.bmp", false));
  ASSERT_TRUE (CoverScope::WaitIdle ());
  EXPECT_EQ (scope.LastReport (), 3 | 0x20000);
  const std::string converted = ovtest::ReadFileText (scope.folder + L"cover.png");
  EXPECT_EQ (converted.substr (0, 4), "\x89PNG");
  // The first cover had the same file name, so the bytes are compared to show that the file really
  // was replaced.
  EXPECT_NE (converted, kPng);
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"previous-cover.png"), kPng);
  EXPECT_FALSE (ovtest::FileExists (scope.folder + L"cover.tmp"));

  // The current cover itself as the source: refused, nothing changes.
  ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 5, 3, scope.folder + L"cover.png", true));
  ASSERT_TRUE (CoverScope::WaitIdle ());
  // The call itself was accepted; the refusal shows only in the report, where the success bit is
  // absent.
  EXPECT_EQ (scope.LastReport (), 3 | 0x10000);
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"cover.png"), converted);

  // Restore swaps, and swaps back.
  EXPECT_TRUE (NARO_Lib_RestorePreviousCoverIn (scope.folder));
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"cover.png"), kPng);
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"previous-cover.png"), converted);
  // A second restore undoes the first, since each one exchanges the two files and discards
  // neither.
  EXPECT_TRUE (NARO_Lib_RestorePreviousCoverIn (scope.folder));
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"cover.png"), converted);
}

TEST (LibraryCoverFiles, AFailingURLRestoresTheOldCover)
{
  CoverScope scope;
  ovtest::LoopbackServer server;
  // Made by hand because the old cover has to be there first; in the tests that start without a
  // cover, the update creates the folder.
  CreateDirectoryW (scope.folder.c_str (), nullptr);
  Write (scope.folder + L"cover.gif", kGif);
  // The server was given nothing to serve under this path, so the download fails after the update
  // has begun.
  ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 9, 1, server.url (L"/missing.png"), true));
  ASSERT_TRUE (CoverScope::WaitIdle ());
  EXPECT_EQ (scope.LastReport (), 1 | 0x10000);
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"cover.gif"), kGif);
  // No leftover may stay next to the restored cover, neither a set-aside copy nor a half-written
  // download.
  EXPECT_FALSE (ovtest::FileExists (scope.folder + L"cover.gif.old"));
  EXPECT_FALSE (ovtest::FileExists (scope.folder + L"cover.tmp"));
}

TEST (LibraryCoverFiles, OverlappingUpdatesOfOneGameRunInOrder)
{
  CoverScope scope;
  ovtest::TempDir src (L"coversrc3");
  CreateDirectoryW (scope.folder.c_str (), nullptr);
  Write (scope.folder + L"cover.gif", kGif);
  Write (src / L"one.png", kPng);
  Write (src / L"two.jpg", std::string ("\xff\xd8\xff\xe0", 4));  // fails to decode
  Write (src / L"three.bmp", Bmp ());
  // The three calls follow each other without a wait, so the later ones can arrive while the first
  // is still at work.
  ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 4, 3, src / L"one.png", false));
  ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 4, 3, src / L"two.jpg", false));
  ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 4, 3, src / L"three.bmp", false));
  ASSERT_TRUE (CoverScope::WaitIdle ());
  // one.png replaced the GIF, the broken JPEG changed nothing, the BMP replaced one.png.
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"cover.png").substr (0, 4), "\x89PNG");
  EXPECT_NE (ovtest::ReadFileText (scope.folder + L"cover.png"), kPng);
  // This shows the order. one.png replaces the GIF, which becomes the previous cover; the JPEG
  // fails and changes nothing; the bitmap then pushes one.png into the previous place. Had the
  // bitmap run first, its converted image would be here.
  EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"previous-cover.png"), kPng);
  EXPECT_FALSE (ovtest::FileExists (scope.folder + L"cover.gif"));
  for (const wchar_t* left : { L"cover.tmp", L"cover.png.old", L"cover.gif.old", L"cover.jpg", L"previous-cover.gif" })
    EXPECT_FALSE (ovtest::FileExists (scope.folder + left)) << std::string (left, left + wcslen (left));
}

namespace
{
  std::string Bytes (const DirectX::Blob& b)
  {
    return std::string (static_cast<const char*> (b.GetBufferPointer ()), b.GetBufferSize ());
  }

  // An icon file of one 32-bit 2 x 2 DIB entry (rows bottom-up, BGRA), AND mask clear.
  std::string Icon2x2 (const uint8_t bgraTopDown [16])
  {
    std::string d;
    auto u32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) d.push_back (static_cast<char> (v >> (8 * i))); };
    auto u16 = [&] (uint16_t v) { d.push_back (static_cast<char> (v)); d.push_back (static_cast<char> (v >> 8)); };
    u16 (0); u16 (1); u16 (1);
    // The directory entry gives a data size of 64 bytes, 40 for the header, 16 for the pixels and
    // 8 for the mask, and an offset of 22, which is 6 for the file header plus 16 for this entry.
    d.append ("\x02\x02\0\0", 4); u16 (1); u16 (32); u32 (40 + 16 + 8); u32 (22);
    // The height is 4 for a 2 x 2 icon because an icon's bitmap header counts the colour rows and
    // the mask rows together.
    u32 (40); u32 (2); u32 (4); u16 (1); u16 (32); u32 (0); u32 (16 + 8); u32 (0); u32 (0); u32 (0); u32 (0);
    // The input lists the top row first but the format stores the bottom row first, so bytes 8 to
    // 15 go before bytes 0 to 7.
    d.append (reinterpret_cast<const char*> (bgraTopDown) + 8, 8);
    d.append (reinterpret_cast<const char*> (bgraTopDown), 8);
    // The mask has one bit per pixel, but each row is padded to four bytes, so two rows take 8.
    d.append (8, '\0');
    return d;
  }

  // RGBA8 words of a decoded cover (grey spread to red, green and blue).
  std::vector<uint32_t> CoverWords (const std::wstring& path)
  {
    DirectX::ScratchImage img, rgba;
    // An unreadable file gives an empty list, which then fails the comparison in the test with no
    // pixel access.
    if (FAILED (DirectX::LoadFromWICFile (path.c_str (), DirectX::WIC_FLAGS_NONE, nullptr, img)))
      return { };
    const DirectX::Image* use = img.GetImage (0, 0, 0);
    // Convert fails when source and target format are the same, so an image already in RGBA8 is
    // used directly.
    if (use->format != DXGI_FORMAT_R8G8B8A8_UNORM)
    {
      if (FAILED (DirectX::Convert (*use, DXGI_FORMAT_R8G8B8A8_UNORM, DirectX::TEX_FILTER_DEFAULT, 0.5f, rgba)))
        return { };
      use = rgba.GetImage (0, 0, 0);
    }
    std::vector<uint32_t> out;
    for (size_t y = 0; y < use->height; ++y)
      for (size_t x = 0; x < use->width; ++x)
      {
        // Rows are reached through rowPitch, as a row in memory can be longer than its pixels.
        const uint8_t* p = use->pixels + y * use->rowPitch + x * 4;
        out.push_back ((uint32_t (p [0]) << 24) | (uint32_t (p [1]) << 16) | (uint32_t (p [2]) << 8) | p [3]);
      }
    return out;
  }
}

TEST (LibraryCoverFiles, DroppedImagesBecomeTheCoverWithTheirPixels)
{
  CoverScope scope;
  ovtest::TempDir src (L"coversrc4");

  DirectX::ScratchImage grey;
  ASSERT_EQ (grey.Initialize2D (DXGI_FORMAT_R8_UNORM, 2, 2, 1, 1), S_OK);
  const DirectX::Image& g = *grey.GetImage (0, 0, 0);
  // The second row starts at rowPitch, not at index 2. The values 10, 90, 170 and 250 are 0A, 5A,
  // AA and FA, which the expected words repeat in red, green and blue.
  g.pixels [0] = 10; g.pixels [1] = 90; g.pixels [g.rowPitch] = 170; g.pixels [g.rowPitch + 1] = 250;
  DirectX::Blob greyPng, tiff;
  ASSERT_EQ (DirectX::SaveToWICMemory (g, DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatPng, greyPng,
                                       &GUID_WICPixelFormat8bppGray), S_OK);
  ASSERT_EQ (DirectX::SaveToWICMemory (g, DirectX::WIC_FLAGS_NONE, GUID_ContainerFormatTiff, tiff,
                                       &GUID_WICPixelFormat8bppGray), S_OK);
  const uint8_t icon [16] = { 0, 0, 255, 255,   0, 255, 0, 255,   255, 0, 0, 255,   40, 80, 120, 255 };

  // A grey PNG passes the loader's check and is kept; a bitmap is converted.
  struct case_s { const wchar_t* name; std::string bytes; std::vector<uint32_t> words; };
  const case_s cases [] = {
    { L"grey.png", Bytes (greyPng), { 0x0A0A0AFFu, 0x5A5A5AFFu, 0xAAAAAAFFu, 0xFAFAFAFFu } },
    { L"bitmap.bmp", Bmp (), { 0x302010FFu, 0x605040FFu, 0x302010FFu, 0x605040FFu } },
  };
  for (const case_s& c : cases)
  {
    const std::string name (c.name, c.name + wcslen (c.name));
    Write (src / c.name, c.bytes);
    ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 6, 3, src / c.name, true)) << name;
    ASSERT_TRUE (CoverScope::WaitIdle ());
    // Only the low 16 bits are compared here, which leaves both flags out.
    EXPECT_EQ (scope.LastReport () & 0xFFFF, 3) << name;
    EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"cover.png").substr (0, 4), "\x89PNG") << name;
    EXPECT_EQ (CoverWords (scope.folder + L"cover.png"), c.words) << name;
  }
  // TIFF and icon files are not among the cover source types: refused before any work.
  for (const auto& [name, bytes] : { std::make_pair (L"grey.tif", Bytes (tiff)), std::make_pair (L"icon.ico", Icon2x2 (icon)) })
  {
    Write (src / name, bytes);
    EXPECT_FALSE (NARO_Lib_SaveCoverTo (scope.folder, 6, 3, src / name, true));
  }
  // The refused files left the cover alone, so it still has the pixels of the bitmap, the last one
  // accepted.
  EXPECT_EQ (CoverWords (scope.folder + L"cover.png"), cases [1].words);
}

TEST (LibraryCoverFiles, UnreadableDropsKeepTheOldCoverAndSaySo)
{
  CoverScope scope;
  ovtest::LogCapture log;
  ovtest::TempDir src (L"coversrc5");
  CreateDirectoryW (scope.folder.c_str (), nullptr);

  std::string corrupt = kPng;
  // The damage starts at byte 16, after the signature and the first chunk's length and name, and
  // stops before the closing 12-byte chunk. The file is still recognised as a PNG, so the update
  // starts and fails only when it decodes the image.
  for (size_t i = 16; i < corrupt.size () - 12; ++i)
    corrupt [i] = static_cast<char> (corrupt [i] ^ 0x5A);
  // A PNG header claiming 30000 x 30000 in well under a kilobyte.
  std::string huge = kPng;
  // Width and height stand at bytes 16 and 20 with the highest byte first, and 0x7530 is 30000.
  for (size_t at : { size_t (16), size_t (20) })
    huge.replace (at, 4, std::string ("\0\0\x75\x30", 4));
  // The checksum covers the chunk name and its 13 data bytes, 17 from offset 12, and is stored at
  // 29 with the highest byte first. With the old value the header would be rejected for its
  // checksum and not for the size it claims.
  const uLong crc = crc32 (0, reinterpret_cast<const Bytef*> (huge.data () + 12), 17);
  for (int i = 0; i < 4; ++i)
    huge [29 + i] = static_cast<char> (crc >> (24 - 8 * i));
  const struct { const wchar_t* name; std::string bytes; } cases [] = {
    { L"corrupt.png", corrupt },
    { L"cut.jpg", std::string ("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xdb", 22) },
    { L"huge.png", huge },
  };
  for (const auto& c : cases)
  {
    const std::string name (c.name, c.name + wcslen (c.name));
    // Written anew for each case, so every one starts from the same old cover whatever the last
    // one did.
    Write (scope.folder + L"cover.gif", kGif);
    Write (src / c.name, c.bytes);
    // The same messages are expected in each case, so lines from the case before must not be there
    // to satisfy the check.
    log.clear ();
    ASSERT_TRUE (NARO_Lib_SaveCoverTo (scope.folder, 7, 3, src / c.name, true)) << name;
    ASSERT_TRUE (CoverScope::WaitIdle ());
    EXPECT_TRUE (log.has ("The saved image could not be loaded! It is either corrupt or in an unsupported format.")) << name;
    EXPECT_TRUE (log.has ("Restoring the original cover...")) << name;
    EXPECT_EQ (ovtest::ReadFileText (scope.folder + L"cover.gif"), kGif) << name;
    EXPECT_FALSE (ovtest::FileExists (scope.folder + L"cover.png")) << name;
    EXPECT_FALSE (ovtest::FileExists (scope.folder + L"cover.tmp")) << name;
  }
}
