// NARO.exe under Wine with a Steam library of one game, selected, with a cover of its own:
// image files dragged from this process and dropped on the game's row, as Explorer drops
// them.  The row is found on the screen (the selected title is the brightest text of the
// list).  A sound image becomes the game's "cover.png" with the dropped pixels; damaged
// and oversized ones are refused with the old cover put back, and the window keeps
// answering until a clean exit.
#include <gtest/gtest.h>

#include <harness/drag_source.h>
#include <harness/appinfo_generator.h>
#include <harness/harness.h>

#include "harness/launcher/steam_test_support.h"
#include "harness/launcher/naro_launch_test_support.h"

#include <utility/ov_image/ov_image.h>

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace std::chrono_literals;

namespace
{
  constexpr uint32_t kGame       = 4001;
  // The two colours differ in all three channels, so the old cover can't pass for the dropped one.
  // The dropped red and blue differ too (0x20 and 0x40), which would expose swapped channels.
  constexpr uint8_t  kOldCover [3] = { 0xFF, 0x00, 0xFF };
  constexpr uint8_t  kDropped  [3] = { 0x20, 0xB0, 0x40 };

  // Carriage returns are removed on every read, so an offset taken from this text's size fits any
  // later read through the same function, but not the raw file.
  std::string Text (const std::wstring& path)
  {
    std::string t = ovtest::ReadFileText (path);
    t.erase (std::remove (t.begin (), t.end (), '\r'), t.end ());
    return t;
  }

  // Fills the pixels in one run without looking at the row pitch. That holds because DirectXTex
  // packs the rows of this format tightly, at w * 4 bytes each.
  DirectX::ScratchImage Solid (size_t w, size_t h, const uint8_t rgb [3])
  {
    DirectX::ScratchImage img;
    img.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, w, h, 1, 1);
    uint8_t* p = img.GetPixels ();
    for (size_t i = 0; i < w * h; ++i, p += 4)
    {
      p [0] = rgb [0]; p [1] = rgb [1]; p [2] = rgb [2]; p [3] = 0xFF;
    }
    return img;
  }

  // WIC is a COM component, so COM must be initialised on the thread before the first call.
  bool Save (const DirectX::ScratchImage& img, REFGUID container, const std::wstring& path)
  {
    return SUCCEEDED (DirectX::SaveToWICFile (*img.GetImage (0, 0, 0), DirectX::WIC_FLAGS_NONE, container, path.c_str ()));
  }

  std::vector<char> ReadAll (const std::wstring& path)
  {
    // A file that can't be opened gives an empty vector. The extra parentheses round the first
    // iterator keep the line from being parsed as a function declaration.
    std::ifstream in (path.c_str (), std::ios::binary);
    return std::vector<char> ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  }
  void WriteAll (const std::wstring& path, const std::vector<char>& bytes)
  {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be dropped right away.
    std::ofstream (path.c_str (), std::ios::binary).write (bytes.data (), std::streamsize (bytes.size ()));
  }

  // The centre of the brightest text in the list pane (the right half of the window, its
  // upper part): the selected game's title; its headers are drawn dimmer.
  bool FindSelectedRow (const RECT& window, POINT& centre)
  {
    // A failed capture and an unconvincing picture both return false. The caller polls until the
    // list has been drawn.
    ovtest::Screenshot shot;
    if (! ovtest::CaptureScreen (shot, 10s))
      return false;
    const long w = window.right - window.left, h = window.bottom - window.top;
    long left = LONG_MAX, top = LONG_MAX, right = -1, bottom = -1;
    size_t count = 0;
    // Screen coordinates, clipped to the picture. For an 1000 x 800 window at the origin the
    // search covers x 550 to 979 and y 80 to 399.
    for (int y = std::max (0, int (window.top + 80)); y < std::min (shot.height, int (window.top + h / 2)); ++y)
      for (int x = std::max (0, int (window.left + w * 55 / 100)); x < std::min (shot.width, int (window.right - 20)); ++x)
      {
        const uint8_t* p = shot.at (x, y);
        // All three channels must be bright, so white or light grey text counts and a saturated
        // colour does not.
        if (p [0] > 150 && p [1] > 150 && p [2] > 150)
        {
          ++count;
          left = std::min<long> (left, x); right = std::max<long> (right, x);
          top = std::min<long> (top, y); bottom = std::max<long> (bottom, y);
        }
      }
    // Fewer than 30 pixels are too little for a title, and a box taller than 40 spans more than
    // one row, whose centre could lie on the wrong one.
    if (count < 30 || bottom - top > 40)
      return false;
    centre = { (left + right) / 2, (top + bottom) / 2 };
    return true;
  }

  // The whole log from the offset on.
  std::string Since (const std::wstring& log, size_t from)
  {
    // When nothing has been added since the offset the result is empty; substr would throw for an
    // offset beyond the end.
    const std::string t = Text (log);
    return from < t.size () ? t.substr (from) : std::string ();
  }
}

TEST (NaroCoverDrop, ImagesDroppedOnAGameReplaceItsCoverOrAreRefused)
{
  const std::wstring name = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
  // A copy still running from an earlier run could hold the settings or be mistaken for the one
  // started here. The registry is emptied only after it is gone.
  ovtest::KillAll (name.c_str ());
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
  ovtest::SetSettingDword (L"Logging", 6);
  ovtest::SetSettingBool (L"First Launch", true);    // not the first run: that opens the About tab
  ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over the library
  ovtest::SetSettingBool (L"Open In Service Mode", false);
  ovtest::SetSettingDword (L"Last Selected", kGame);
  ovtest::SetSettingDword (L"Last Selected Platform", 1);   // Steam
  // Needed before the first image is saved below.
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);

  steamtest::SteamFolder steam;
  steam.addManifest (0, kGame, steamtest::Manifest (kGame, "Alpha Quest"));
  steamtest::MakeDirs (steam.steamapps (0) + L"\\common\\Alpha Quest");
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"child"), steam.steamapps (0) + L"\\common\\Alpha Quest\\game.exe"));
  const DWORD installed = 1;
  RegSetKeyValueW (HKEY_CURRENT_USER, (L"SOFTWARE\\Valve\\Steam\\Apps\\" + std::to_wstring (kGame)).c_str (), L"Installed",
                   REG_DWORD, &installed, sizeof (installed));
  std::vector<appinfogen::app_s> info (1);
  info [0].id = kGame;
  info [0].appinfo.at ("common").str ("name", "Alpha Quest").str ("type", "Game");
  info [0].appinfo.at ("config.launch.0").str ("executable", "game.exe");
  steamtest::WriteFile (steam.steam () + L"\\appcache\\appinfo\\appinfo_0.vdf", appinfogen::SplitFile (info));
  const std::wstring root = steam.steam ();
  // The size of a REG_SZ value is given in bytes and includes the terminating null, hence the + 1.
  RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", REG_SZ, root.c_str (),
                   static_cast<DWORD> ((root.size () + 1) * sizeof (wchar_t)));

  // The program's folder is writable, so its data (and the covers) go there.
  ovtest::TempDir dir (L"cover-drop");
  const std::wstring exe = dir / name, log = dir / L"NARO.log";
  const std::wstring assets = dir / (L"Assets\\Steam\\" + std::to_wstring (kGame));
  steamtest::MakeDirs (assets);
  const std::wstring cover = assets + L"\\cover.png";
  ASSERT_TRUE (Save (Solid (600, 900, kOldCover), GUID_ContainerFormatPng, cover));
  // Kept as raw bytes, so a refused drop can be shown to restore the very file and not a
  // re-encoded copy of it.
  const std::vector<char> oldCover = ReadAll (cover);

  // What is dropped.
  ovtest::TempDir drops (L"cover-drop-files");
  std::vector<char> png;
  {
    const std::wstring at = drops / L"sound.png";
    ASSERT_TRUE (Save (Solid (60, 90, kDropped), GUID_ContainerFormatPng, at));
    png = ReadAll (at);
  }
  // The first 8 bytes are the PNG signature, so the file is recognised by its start and fails only
  // in decoding. The noise comes from a formula (11, 48, 85 and so on), which makes every run the
  // same.
  std::vector<char> corrupt (png.begin (), png.begin () + 8);
  for (int i = 0; i < 400; ++i)
    corrupt.push_back (char (i * 37 + 11));
  const std::vector<char> truncated (png.begin (), png.begin () + std::ptrdiff_t (png.size () / 2));
  // 8 bytes of signature and 25 of IHDR chunk: length 4, type 4, data 13 and CRC 4.
  std::vector<char> huge (png.begin (), png.begin () + 33);   // signature and IHDR
  const uint8_t side [4] = { 0x00, 0x00, 0x75, 0x30 };         // 30000, big-endian
  // The width follows the signature, the chunk's length and its type, 8 + 4 + 4 = 16, and the
  // height comes 4 bytes later. At four bytes a pixel the claimed picture would take 3.6 GB.
  std::memcpy (huge.data () + 16, side, 4);
  std::memcpy (huge.data () + 20, side, 4);
  huge.resize (1024, 0);
  WriteAll (drops / L"corrupt.png", corrupt);
  WriteAll (drops / L"truncated.png", truncated);
  WriteAll (drops / L"huge.png", huge);
  ASSERT_TRUE (Save (Solid (60, 90, kDropped), GUID_ContainerFormatBmp, drops / L"sound.bmp"));

  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
  ovtest::Process p;
  ASSERT_TRUE (p.start (exe, L"", dir.path ()));
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);
  // The list is filled only after this message, so looking for the row earlier would be pointless.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return Text (log).find ("[Library] Swapped in the new library data!") != std::string::npos; }, 60s))
    << Text (log);
  POINT target {};
  // The point is found once and reused for every drop, which relies on the window and the row
  // staying where they are.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return FindSelectedRow (w.rect, target); }, 30s))
    << "the selected game's row shows in the list\n" << Text (log);

  // Damaged and oversized files: refused after the decode, the old cover put back.
  struct refused_s { const wchar_t* file; const char* why; };
  const refused_s refused [] = {
    { L"corrupt.png", "a PNG signature followed by noise" },
    { L"truncated.png", "a PNG cut in half" },
    { L"huge.png", "a 30000 x 30000 PNG header in 1 KiB" },
  };
  for (const refused_s& c : refused)
  {
    SCOPED_TRACE (c.why);
    // Taken before the drop, so the messages of the previous turn can't satisfy this turn's wait.
    const size_t from = Text (log).size ();
    ASSERT_TRUE (ovtest::DropFiles (target, { drops / c.file }, 20s)) << "the window took the drop";
    EXPECT_TRUE (ovtest::WaitUntil ([&] {
      return Since (log, from).find ("[Covers] Finished updating game cover asynchronously...") != std::string::npos;
    }, 30s)) << Since (log, from);
    const std::string said = Since (log, from);
    EXPECT_NE (said.find ("New drop was given: "), std::string::npos) << said;
    EXPECT_NE (said.find ("The saved image could not be loaded! It is either corrupt or in an unsupported format."),
               std::string::npos) << said;
    EXPECT_NE (said.find ("Restoring the original cover..."), std::string::npos) << said;
    // Compared only after the finishing message, when the asynchronous work has put the file back.
    EXPECT_EQ (ReadAll (cover), oldCover) << "the old cover is back, byte for byte";
    DWORD_PTR answer = 0;
    // WM_NULL does nothing in the window. The call returns 0 if the window hangs or gives no
    // answer within 5 seconds.
    EXPECT_NE (SendMessageTimeoutW (w.hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0) << "the window answers";
  }

  // A BMP: decoded and written as the game's cover.png, with the dropped pixels.
  {
    const size_t from = Text (log).size ();
    ASSERT_TRUE (ovtest::DropFiles (target, { drops / L"sound.bmp" }, 20s));
    EXPECT_TRUE (ovtest::WaitUntil ([&] {
      return Since (log, from).find ("[Covers] Finished updating game cover asynchronously...") != std::string::npos;
    }, 30s)) << Since (log, from);
    EXPECT_NE (Since (log, from).find ("[Covers] Detected an image/bmp image"), std::string::npos) << Since (log, from);
    DirectX::ScratchImage back;
    // With the sRGB tag ignored the loader reports a plain UNORM format. Otherwise the conversion
    // below could apply a gamma curve and shift the values.
    ASSERT_EQ (DirectX::LoadFromWICFile (cover.c_str (), DirectX::WIC_FLAGS_IGNORE_SRGB, nullptr, back), S_OK);
    ASSERT_EQ (back.GetMetadata ().width, 60u);
    ASSERT_EQ (back.GetMetadata ().height, 90u);
    DirectX::ScratchImage rgba;
    const DirectX::Image* img = back.GetImage (0, 0, 0);
    // WIC may hand back another channel order, such as BGRA. After the conversion img points into
    // rgba, which is declared outside this block so that it lives until the pixel is read.
    if (back.GetMetadata ().format != DXGI_FORMAT_R8G8B8A8_UNORM)
    {
      ASSERT_EQ (DirectX::Convert (*img, DXGI_FORMAT_R8G8B8A8_UNORM, DirectX::TEX_FILTER_DEFAULT, 0.5f, rgba), S_OK);
      img = rgba.GetImage (0, 0, 0);
    }
    // The middle pixel of 60 x 90: 45 rows down by the row pitch, then 30 pixels of 4 bytes. BMP
    // and PNG lose nothing, so the values must match exactly.
    const uint8_t* mid = img->pixels + 45 * img->rowPitch + 30 * 4;
    EXPECT_EQ (mid [0], kDropped [0]);
    EXPECT_EQ (mid [1], kDropped [1]);
    EXPECT_EQ (mid [2], kDropped [2]);
    EXPECT_TRUE (ovtest::FileExists (assets + L"\\previous-cover.png")) << "the old cover is kept as the previous one";
  }

  // Ctrl+Q asks the program to quit by itself, so the exit code shows whether it came through all
  // the drops in order.
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  EXPECT_TRUE (p.wait (30s));
  EXPECT_EQ (p.exitCode (), 0u);
  const std::string all = Text (log);
  EXPECT_EQ (all.find ("FATAL"), std::string::npos);
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
}
