// Executable icons: extraction sizes from the fixture programs' icon groups, the write-time
// stamp rules, the .ico beside an icon-less program, and images converted to .ico files.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <harness/harness.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_exe_icons.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // The fixture programs lie in a fixed folder below the build's binary directory, whose path is
  // first turned into the form Windows calls need.
  std::wstring Fixture (const std::wstring& name)
  {
    return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\" + name;
  }

  std::wstring InFolder (const std::wstring& folder, const std::wstring& name)
  {
    return folder + L"\\" + name;
  }

  // Fills the stack below the caller, where the next call's uninitialised locals will lie,
  // with a handle.
  __attribute__ ((noinline)) void LeaveOnStack (HICON handle)
  {
    // The volatile slots force the compiler to keep stores that nothing reads, and noinline gives
    // the array a stack frame of its own, which the next call then reuses.
    HICON volatile fill [512];
    for (HICON volatile& slot : fill)
      slot = handle;
  }

  std::vector<uint8_t> ReadBytes (const std::wstring& path)
  {
    const std::string text = ovtest::ReadFileText (path);
    return std::vector<uint8_t> (text.begin (), text.end ());
  }

  // Width and height of a PNG, decoded independently of the code under test.
  bool PngSize (const std::wstring& path, int& w, int& h)
  {
    const std::vector<uint8_t> bytes = ReadBytes (path);
    int comp = 0;
    // The stb reader also accepts other formats, so the P in the second byte is what ties the
    // answer to PNG. The width and height are valid only when the result is true.
    return bytes.size () > 8 && bytes [1] == 'P' &&
           stbi_info_from_memory (bytes.data (), static_cast<int> (bytes.size ()), &w, &h, &comp) == 1;
  }

  FILETIME WriteTime (const std::wstring& path)
  {
    // Zero-initialised, so a file that can't be read gives a time of zero and not a random one.
    WIN32_FILE_ATTRIBUTE_DATA a = { };
    GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &a);
    return a.ftLastWriteTime;
  }

  void SetWriteTime (const std::wstring& path, FILETIME t)
  {
    // The right to write attributes is enough to set a time. The two null times in the call below
    // leave the creation and access times unchanged.
    HANDLE f = CreateFileW (path.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (f, INVALID_HANDLE_VALUE);
    SetFileTime (f, nullptr, nullptr, &t);
    CloseHandle (f);
  }

  // Ticks are 100 ns, so 10000000 make a second. The two halves are joined for the addition so
  // that a carry reaches the high part. A negative shift works too, as the unsigned sum wraps
  // around to the earlier time.
  FILETIME Shifted (FILETIME t, LONGLONG ticks)
  {
    ULARGE_INTEGER u = { { t.dwLowDateTime, t.dwHighDateTime } };
    u.QuadPart += ticks;
    return FILETIME { u.LowPart, u.HighPart };
  }

  bool SameTime (FILETIME a, FILETIME b) { return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime; }

  void WritePng (const std::wstring& path, int side)
  {
    // All four channels are 0x80, a half-transparent grey; only the size and the exact bytes
    // matter to the tests.
    std::vector<uint8_t> rgba (static_cast<size_t> (side) * side * 4, 0x80);
    ASSERT_TRUE (stbi_write_png (OV_WideToUTF8 (path).c_str (), side, side, 4, rgba.data (), side * 4) != 0);
  }

  // A "photograph": a 640 x 480 colour gradient.
  void WritePhoto (const std::wstring& path, bool jpeg)
  {
    // The picture is wider than high, so ImageAsIco also covers fitting a source that is not
    // square into a square icon.
    const int w = 640, h = 480;
    std::vector<uint8_t> rgb (static_cast<size_t> (w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
      {
        uint8_t* p = &rgb [(static_cast<size_t> (y) * w + x) * 3];
        p [0] = static_cast<uint8_t> (x * 255 / w);
        p [1] = static_cast<uint8_t> (y * 255 / h);
        p [2] = static_cast<uint8_t> ((x + y) & 0xFF);
      }
    const std::string file = OV_WideToUTF8 (path);
    ASSERT_TRUE (jpeg ? stbi_write_jpg (file.c_str (), w, h, 3, rgb.data (), 90) != 0
                      : stbi_write_png (file.c_str (), w, h, 3, rgb.data (), w * 3) != 0);
  }
}

TEST (ExeIcons, HeaderReaders)
{
  // An .ico directory of 16, 48 and 256 (stored as 0) px.
  uint8_t ico [6 + 16 * 3] = { 0, 0, 1, 0, 3, 0 };
  // The directory head takes 6 bytes and each entry 16, with width and height as its first two
  // bytes, so the entries begin at 6, 22 and 38.
  ico [6]  = 16; ico [7]  = 16;
  ico [22] = 48; ico [23] = 48;
  ico [38] = 0;  ico [39] = 0;
  EXPECT_EQ (NARO_Util_LargestIcoEntry (ico, sizeof (ico)), 256);
  // 38 bytes hold the head and two entries, 6 + 2 * 16, so the third entry with the 256 px icon
  // must be left out.
  EXPECT_EQ (NARO_Util_LargestIcoEntry (ico, 38), 48) << "an entry is read only when the bytes hold it";
  ico [2] = 2;
  EXPECT_EQ (NARO_Util_LargestIcoEntry (ico, sizeof (ico)), 0) << "type 2 is a cursor";

  uint8_t group [6 + 14 * 2] = { 0, 0, 1, 0, 2, 0 };
  // Entries in a program's icon group take 14 bytes, so the second begins at 6 + 14 = 20. It is 64
  // by 24, and the larger side counts.
  group [6] = 32; group [7] = 32; group [20] = 64; group [21] = 24;
  EXPECT_EQ (NARO_Util_LargestGroupIconEntry (group, sizeof (group)), 64);
  // Five bytes don't even hold the 6-byte head, which gives 0 and no read beyond the data.
  EXPECT_EQ (NARO_Util_LargestGroupIconEntry (group, 5), 0);

  uint8_t png [24] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 48, 0, 0, 1, 0 };
  // Width and height are big-endian numbers at bytes 16 and 20, here 48 and 256, and the larger is
  // returned. With 23 bytes the height is incomplete, so the next check expects 0.
  EXPECT_EQ (NARO_Util_PngSizeFromHeader (png, 24), 256u);
  EXPECT_EQ (NARO_Util_PngSizeFromHeader (png, 23), 0u);
  EXPECT_EQ (NARO_Util_DibRowBytes (1, 32), 4u);
  // Rows are padded to a multiple of 4 bytes: 24 * 5 = 120 bits are 15 bytes, which become 16.
  EXPECT_EQ (NARO_Util_DibRowBytes (24, 5), 16u);
}

TEST (ExeIcons, ExtractionSizes)
{
  ovtest::TempDir dir { L"icons-extract" };
  struct Case { const char* why; const wchar_t* exe; uint16_t largest; int png; };
  // Each program has a different largest icon. The PNG takes that size up to 128, and the 32 px
  // program shows that small icons are not enlarged.
  const Case cases [] = {
    { "256 px icons: capped at 128", L"naro_fixture_icon_256.exe",   256, 128 },
    { "largest 64",                  L"naro_fixture_icon_64.exe",     64,  64 },
    { "16 and 32 px",                L"naro_fixture_icon_16_32.exe",  32,  32 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    const std::wstring exe = Fixture (c.exe);
    EXPECT_EQ (NARO_Util_GetLargestIconSize (exe), c.largest);
    const std::wstring target = dir / (std::wstring (c.exe) + L"\\icon.png");   // the folder is created
    ASSERT_TRUE (NARO_Util_SaveExtractExeIcon (exe, target));
    int w = 0, h = 0;
    ASSERT_TRUE (PngSize (target, w, h));
    EXPECT_EQ (w, c.png);
    EXPECT_EQ (h, c.png);
    // StampRules depends on this: the matching time is what later marks the PNG as up to date.
    EXPECT_TRUE (SameTime (WriteTime (target), WriteTime (exe))) << "stamped with the program's write time";
    EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
  }

  // The pixels come out as 32-bit colour with the icon's transparency.
  HICON icon = nullptr;
  ASSERT_EQ (NARO_Util_SHDefExtractIcon (Fixture (L"naro_fixture_icon_16_32.exe").c_str (), 0, 0, &icon, nullptr, 32), S_OK);
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  // Each pixel has its alpha in the top byte. The pixels are copied into the vector, so the icon
  // can be destroyed before they are examined.
  ASSERT_TRUE (NARO_Util_IconToARGB (icon, w, h, pixels));
  DestroyIcon (icon);
  EXPECT_EQ (w, 32);
  EXPECT_EQ (h, 32);
  size_t opaque = 0, clear = 0;
  // Each comparison adds 0 or 1. Both counts must be above zero, since an icon that lost its
  // transparency would be all opaque or all clear.
  for (uint32_t p : pixels) { opaque += (p >> 24) == 0xFF; clear += (p >> 24) == 0; }
  EXPECT_GT (opaque, 0u);
  EXPECT_GT (clear, 0u);
}

// The icon handed back for a program must still be alive, and no other icon may be lost,
// wherever the program lies.  Wine's shell releases the small-icon slot nobody asked for
// without filling it, so whatever the stack held there is destroyed: a number left over from
// the path's handling (its length, which named the icon just made for paths of 68 and 69
// characters) or, as here, the handle of another icon of the caller.  Copies in folders of
// 1 to 24 characters give paths of about 55 to 80.
TEST (ExeIcons, ExtractionDestroysNoOtherIconForAnyPathLength)
{
  ovtest::TempDir dir { L"icons-lengths" };
  const std::wstring source = Fixture (L"naro_fixture_icon_16_32.exe");
  HICON kept = nullptr, keptSmall = nullptr;
  // The size argument packs two numbers, the large icon's size in the low word and the small one's
  // in the high word, here 32 and 16.
  ASSERT_EQ (NARO_Util_SHDefExtractIcon (source.c_str (), 0, 0, &kept, &keptSmall, 32 | (16 << 16)), S_OK);
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE (NARO_Util_IconToARGB (keptSmall, w, h, pixels));
  EXPECT_EQ (w, 16) << "the small icon at the size in the high word";
  for (size_t length = 1; length <= 24; ++length)
  {
    // Length 1 gives "b" and length 24 gives 24 times "y", so each round has a new folder and a
    // path one character longer.
    const std::wstring folder = dir / std::wstring (length, static_cast<wchar_t> (L'a' + length % 26));
    SCOPED_TRACE (OV_WideToUTF8 (folder));
    ASSERT_TRUE (CreateDirectoryW (folder.c_str (), nullptr));
    const std::wstring exe = InFolder (folder, L"game.exe"), png = InFolder (folder, L"game.png");
    ASSERT_TRUE (ovtest::CopyFileTo (source, exe));

    ASSERT_TRUE (NARO_Util_SaveExtractExeIcon (exe, png));
    ASSERT_TRUE (PngSize (png, w, h));
    EXPECT_EQ (w, 32);

    HICON icon = nullptr;
    // This must stay directly before the extraction, as another call in between could overwrite
    // the prepared stack.
    LeaveOnStack (kept);
    ASSERT_EQ (NARO_Util_SHDefExtractIcon (exe.c_str (), 0, 0, &icon, nullptr, 32), S_OK);
    EXPECT_TRUE (NARO_Util_IconToARGB (icon, w, h, pixels));
    EXPECT_EQ (w, 32);
    DestroyIcon (icon);
    // Reading the pixels of a destroyed icon would fail, so this shows after each round that the
    // handle left on the stack was not released.
    ASSERT_TRUE (NARO_Util_IconToARGB (kept, w, h, pixels)) << "the caller's other icon is still there";
  }
  DestroyIcon (kept);
  DestroyIcon (keptSmall);
}

TEST (ExeIcons, IconFileBesideAProgramWithout)
{
  ovtest::TempDir dir { L"icons-beside" };
  const std::wstring exe = dir / L"game.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (L"naro_fixture_child.exe"), exe));
  EXPECT_EQ (NARO_Util_GetLargestIconSize (exe), 0) << "no icon group";
  // With no icon in the program and no .ico beside it, the call must fail and leave no empty PNG
  // behind.
  EXPECT_FALSE (NARO_Util_SaveExtractExeIcon (exe, dir / L"none.png"));
  EXPECT_FALSE (ovtest::FileExists (dir / L"none.png"));

  // The .ico is found by the program's own name with the extension replaced, game.ico for
  // game.exe.
  ASSERT_TRUE (ovtest::CopyFileTo (Fixture (L"fixture_icon_16_32.ico"), dir / L"game.ico"));
  ASSERT_TRUE (NARO_Util_SaveExtractExeIcon (exe, dir / L"game.png"));
  int w = 0, h = 0;
  ASSERT_TRUE (PngSize (dir / L"game.png", w, h));
  EXPECT_EQ (w, 32);
}

TEST (ExeIcons, StampRules)
{
  ovtest::TempDir dir { L"icons-stamp" };
  // -36000000000 ticks are one hour, well outside the 2 s within which a stamp counts as current.
  const FILETIME old = Shifted (WriteTime (Fixture (L"naro_fixture_icon_16_32.exe")), -36000000000LL);

  struct Case { const char* why; const wchar_t* exe; int existing; LONGLONG offset; bool rewritten; int size; };
  // A negative offset selects the hour-old stamp; any other is added to the program's own time. An
  // old PNG is replaced only if the program can give a larger one: 128 is already the cap, 48
  // exceeds 32, but 48 is below 64. The last row's 15000000 ticks are 1.5 s, so even a 16 px file
  // stays.
  const Case cases [] = {
    { "128 px beside a changed program: only stamped", L"naro_fixture_icon_256.exe",   128, -1, false, 128 },
    { "48 px, largest icon 32: kept and stamped",      L"naro_fixture_icon_16_32.exe",  48, -1, false,  48 },
    { "48 px, largest icon 64: extracted at 64",       L"naro_fixture_icon_64.exe",     48, -1, true,   64 },
    { "stamp within 2 s: up to date at once",          L"naro_fixture_icon_64.exe",     16, 15000000, false, 16 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    const std::wstring exe    = Fixture (c.exe);
    const std::wstring target = dir / L"stamp.png";
    WritePng (target, c.existing);
    const std::vector<uint8_t> before = ReadBytes (target);
    const FILETIME stamp = (c.offset < 0) ? old : Shifted (WriteTime (exe), c.offset);
    // The time is set after the PNG is written, because the write itself would renew it.
    SetWriteTime (target, stamp);

    EXPECT_TRUE (NARO_Util_SaveExtractExeIcon (exe, target));
    // Comparing the bytes separates a new extraction from a mere change of the time stamp.
    EXPECT_EQ (ReadBytes (target) != before, c.rewritten);
    int w = 0, h = 0;
    ASSERT_TRUE (PngSize (target, w, h));
    EXPECT_EQ (w, c.size);
    // Old files end up with the program's exact time, while the one already current keeps its own
    // stamp.
    EXPECT_TRUE (SameTime (WriteTime (target), c.offset < 0 ? WriteTime (exe) : stamp));
  }

  // A missing program keeps whatever target there is.
  EXPECT_TRUE  (NARO_Util_SaveExtractExeIcon (dir / L"gone.exe", dir / L"stamp.png"));
  // With neither a program nor an earlier PNG there is nothing to keep, so this fails where the
  // call before it succeeds.
  EXPECT_FALSE (NARO_Util_SaveExtractExeIcon (dir / L"gone.exe", dir / L"nothing.png"));
}

TEST (ExeIcons, ImageAsIco)
{
  ovtest::TempDir dir { L"icons-ico" };
  for (bool jpeg : { true, false })
  {
    SCOPED_TRACE (jpeg ? "JPEG photograph" : "PNG photograph");
    const std::wstring source = dir / (jpeg ? L"photo.jpg" : L"photo.png");
    WritePhoto (source, jpeg);
    // The folder doesn't exist in the first round and has to be created; in the second round the
    // file from the first one is replaced.
    const std::wstring target = dir / L"out\\photo.ico";
    ASSERT_TRUE (NARO_Util_SaveImageAsICO (source.c_str (), target.c_str ()));
    const std::vector<uint8_t> ico = ReadBytes (target);
    // The parts are 6 + 16 bytes of directory, a 40-byte bitmap header, 32 * 32 * 4 = 4096 bytes
    // of colour and a mask of 32 rows of 4 bytes, 128 in all.
    ASSERT_EQ (ico.size (), 22u + 40u + 4096u + 128u);
    const uint8_t dirHead [6] = { 0, 0, 1, 0, 1, 0 };
    EXPECT_EQ (std::memcmp (ico.data (), dirHead, 6), 0);
    EXPECT_EQ (ico [6], 32);
    EXPECT_EQ (ico [7], 32);
    uint16_t bits = 0; uint32_t bytes = 0, offset = 0;
    // The fields are copied out because those at 14 and 18 are not aligned for a 32-bit read.
    std::memcpy (&bits, &ico [12], 2);
    std::memcpy (&bytes, &ico [14], 4);
    std::memcpy (&offset, &ico [18], 4);
    EXPECT_EQ (bits, 32);
    EXPECT_EQ (bytes, 40u + 4096u + 128u);
    EXPECT_EQ (offset, 22u);
    BITMAPINFOHEADER h = { };
    std::memcpy (&h, &ico [22], sizeof (h));
    EXPECT_EQ (h.biSize, 40u);
    EXPECT_EQ (h.biWidth, 32);
    // An icon's bitmap header counts the colour rows and the mask rows together, so a 32 px icon
    // has height 64.
    EXPECT_EQ (h.biHeight, 64);
    EXPECT_EQ (h.biBitCount, 32);
    EXPECT_EQ (h.biCompression, static_cast<DWORD> (BI_RGB));
    EXPECT_EQ (h.biSizeImage, 4096u + 128u);
    // The system reads it back as a 32 px icon.
    HICON back = static_cast<HICON> (LoadImageW (nullptr, target.c_str (), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    EXPECT_NE (back, nullptr);
    if (back != nullptr)
      DestroyIcon (back);
  }
}

TEST (ExeIcons, ImageAsIcoFailures)
{
  ovtest::TempDir dir { L"icons-fail" };
  // The appender is a local that the logger refers to, so it must be removed before the test ends,
  // as the last lines do.
  ovlog::MemoryAppender log;
  ovlog::Init (ovlog::verbose, &log).setMaxSeverity (ovlog::verbose);

  EXPECT_FALSE (NARO_Util_SaveImageAsICO ((dir / L"missing.png").c_str (), (dir / L"x.ico").c_str ()));
  bool found = false;
  // Both parts must be in the same line, so the reason belongs to this failure and not to another
  // message.
  for (const std::string& line : log.lines ())
    found |= line.find ("Failed to load the source image for the icon ") != std::string::npos &&
             line.find ("; the file does not exist)") != std::string::npos;
  EXPECT_TRUE (found);
  EXPECT_FALSE (ovtest::FileExists (dir / L"x.ico"));

  // A write that cannot happen leaves the old icon as it was.
  const std::wstring source = dir / L"photo.png";
  WritePhoto (source, false);
  const std::wstring target = dir / L"kept.ico";
  ASSERT_TRUE (ovtest::WriteFileText (target, "old icon"));
  // A folder with the temporary file's name keeps that file from being created. The new icon is
  // written there first, so the failure comes before the old one is touched.
  ASSERT_TRUE (CreateDirectoryW ((target + L".tmp").c_str (), nullptr));
  EXPECT_FALSE (NARO_Util_SaveImageAsICO (source.c_str (), target.c_str ()));
  EXPECT_EQ (ovtest::ReadFileText (target), "old icon");
  RemoveDirectoryW ((target + L".tmp").c_str ());

  // The same for an extracted PNG.
  const std::wstring png = dir / L"kept.png";
  ASSERT_TRUE (ovtest::WriteFileText (png, "old png"));
  ASSERT_TRUE (CreateDirectoryW ((png + L".tmp").c_str (), nullptr));
  // Asks for 64 px directly, without the stamp rules, so the existing file can't be accepted as
  // current and the write is really attempted.
  EXPECT_FALSE (NARO_Util_SaveExtractExeIconEx (Fixture (L"naro_fixture_icon_64.exe"), png, 64));
  EXPECT_EQ (ovtest::ReadFileText (png), "old png");
  RemoveDirectoryW ((png + L".tmp").c_str ());

  // Get may return null when there is no logger, so it is checked before the appender is removed.
  if (ovlog::Logger* logger = ovlog::Get ())
    logger->removeAppender (&log);
}
