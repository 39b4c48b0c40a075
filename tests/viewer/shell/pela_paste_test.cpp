// Ctrl+V over the real clipboard (filled here with the real API, as a browser or Explorer
// fills it), and the viewer's drop sink behind the shared drop target, driven with a
// data object made here.
#include <gtest/gtest.h>

#include "shell/pela_viewer.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <harness/fake_data_object.h>
#include <harness/harness.h>
#include <harness/log_capture.h>
#include <shell/pela_clipboard_read.h>
#include <shell/pela_paste.h>
#include <shell/pela_paths.h>
#include <shell/pela_state.h>
#include <utility/naro_imgui/naro_imgui_droptarget.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // Clipboard data must be in movable global memory. The caller does not free the handle: once
  // SetClipboardData succeeds, the system owns it. Callers here pass at least one byte, since even
  // an empty text has its terminator.
  HGLOBAL Block (const void* data, size_t bytes)
  {
    HGLOBAL h = GlobalAlloc (GMEM_MOVEABLE, bytes);
    std::memcpy (GlobalLock (h), data, bytes);
    GlobalUnlock (h);
    return h;
  }

  // Titles in queue order. Comparing the whole list checks the count as well, so a second,
  // unexpected toast fails a test just as a wrong title does.
  std::vector<std::string> ToastTitles (void)
  {
    std::vector<std::string> titles;
    for (const ImGuiToast& t : NARO_UI_Toasts ())
      titles.push_back (t.title);
    return titles;
  }

  // A bitmap block: 2 x 2, 32 bits, BI_RGB behind a V5 header.
  std::vector<uint8_t> DibV5 (void)
  {
    BITMAPV5HEADER h = { };
    h.bV5Size = sizeof (h);
    h.bV5Width = 2;
    h.bV5Height = 2;
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_RGB;
    std::vector<uint8_t> b (reinterpret_cast<const uint8_t*> (&h), reinterpret_cast<const uint8_t*> (&h) + sizeof (h));
    // Four equal pixels, stored as blue 10, green 20, red 30 and 255. With equal pixels the
    // bottom-up row order makes no difference. The block is 124 + 16 = 140 bytes.
    for (int i = 0; i < 4; ++i)
      b.insert (b.end (), { 10, 20, 30, 255 });
    return b;
  }

  // Fixture for pasting through the system clipboard. The viewer's pending path, its toasts and
  // its temp folder are global, so they are reset around each test. The clipboard belongs to the
  // whole session: running these tests replaces and then empties what the user had on it.
  class Paste : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      PELA_State_s& st = PELA_State ();
      // Registering a name that already exists returns the same number, so these match the formats
      // any other program registers under these names.
      st.cfHTML = RegisterClipboardFormatW (L"HTML Format");
      st.cfPNG  = RegisterClipboardFormatW (L"PNG");
      PELA_Viewer ().path_to_open.clear ();
      // Save the old folder before replacing it, or TearDown would have nothing to restore. The
      // new value ends in a backslash because file names are appended to it directly.
      m_savedTemp = PELA_Paths::GetInstance () [PELA_PATH_TEMP];
      PELA_Paths::GetInstance () [PELA_PATH_TEMP] = m_dir.path () + L"\\";
      NARO_UI_Toasts ().clear ();
      // A message-only window to own the clipboard. With a null owner, EmptyClipboard leaves the
      // clipboard without one and SetClipboardData then fails.
      m_window = CreateWindowExW (0, L"STATIC", L"source", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    void TearDown (void) override
    {
      // Empty the clipboard while its owner window still exists, so the next test does not start
      // with this one's data. If another program holds it, this step is skipped and the rest is
      // still restored.
      if (OpenClipboard (m_window)) { EmptyClipboard (); CloseClipboard (); }
      DestroyWindow (m_window);
      PELA_Paths::GetInstance () [PELA_PATH_TEMP] = m_savedTemp;
      PELA_Viewer ().path_to_open.clear ();
      NARO_UI_Toasts ().clear ();
    }

    struct put_s { UINT format; std::vector<uint8_t> bytes; };
    // Replaces the clipboard's content with these blocks, in this order.
    void Fill (const std::vector<put_s>& blocks)
    {
      ASSERT_TRUE (OpenClipboard (m_window));
      EmptyClipboard ();
      for (const put_s& b : blocks)
        SetClipboardData (b.format, Block (b.bytes.data (), b.bytes.size ()));
      CloseClipboard ();
    }
    // The bytes of the text with its terminator, since CF_UNICODETEXT is defined as NUL-ended.
    // Even an empty string gives two bytes.
    static std::vector<uint8_t> U (const std::wstring& s)
    {
      const auto* p = reinterpret_cast<const uint8_t*> (s.c_str ());
      return std::vector<uint8_t> (p, p + (s.size () + 1) * sizeof (wchar_t));
    }
    static std::vector<uint8_t> A (const std::string& s) { return std::vector<uint8_t> (s.c_str (), s.c_str () + s.size () + 1); }
    static std::vector<uint8_t> Html (const std::string& fragment)
    {
      return A ("Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000200\r\n<html><body><!--StartFragment-->" + fragment +
                "<!--EndFragment--></body></html>");
    }
    // The explicit length 16 keeps the four zeros in the middle; without it the string would end
    // before "IEND". There is no image in these bytes: the paste is expected to store them, not to
    // decode them.
    static std::vector<uint8_t> Png (void) { const std::string p ("\x89PNG\r\n\x1a\n\0\0\0\0IEND", 16); return std::vector<uint8_t> (p.begin (), p.end ()); }
    static std::vector<uint8_t> Drop (const std::vector<std::wstring>& files)
    {
      const std::vector<char> b = ovtest::Files (files);
      return std::vector<uint8_t> (b.begin (), b.end ());
    }

    ovtest::TempDir m_dir { L"paste" };
    std::wstring    m_savedTemp;
    HWND            m_window = nullptr;
  };
}

TEST_F (Paste, TextWinsThenHtmlThenPngThenBitmapThenFiles)
{
  // Each case but the last offers a preferred format beside a lesser one, or a useless preferred
  // one beside a fallback. The expected path shows which was taken.
  const UINT html = PELA_State ().cfHTML, png = PELA_State ().cfPNG;
  const std::wstring tmp = m_dir.path () + L"\\";
  const std::string image = "<IMG SRC=\"https://x/A.png?a=1&amp;b=2\">";
  const struct { std::vector<put_s> blocks; std::wstring path; const char* toast; const char* why; } cases [] = {
    { { { CF_UNICODETEXT, U (L"some words") }, { html, Html (image) }, { png, Png () } },
      L"some words", "Received a Unicode paste", "text wins, unchanged, even when no path" },
    { { { html, Html (image) }, { png, Png () } },
      L"https://x/A.png?a=1&b=2", "Received a HTML paste", "the img src, decoded, case kept" },
    { { { html, Html ("<img src=\"not a url\">") }, { png, Png () } },
      tmp + L"paste.png", "Received a PNG paste", "a src neither URL nor file: the PNG" },
    { { { html, Html ("<p>no image</p>") }, { CF_DIBV5, DibV5 () } },
      tmp + L"paste.tiff", "Received a bitmap paste", "no PNG: the bitmap" },
    { { { CF_HDROP, Drop ({ L"C:\\first.jpg", L"C:\\second.jpg" }) } },
      L"C:\\first.jpg", "Received a file path drop", "copied files: the first" },
  };
  for (const auto& c : cases)
  {
    Fill (c.blocks);
    // Reset both before each paste. Otherwise a case that set nothing could pass on the path or
    // toast of the case before.
    PELA_Viewer ().path_to_open.clear ();
    NARO_UI_Toasts ().clear ();
    EXPECT_TRUE (PELA_Paste_FromClipboard ()) << c.why;
    EXPECT_EQ (PELA_Viewer ().path_to_open, c.path) << c.why;
    EXPECT_EQ (ToastTitles (), std::vector<std::string> { c.toast }) << c.why;
  }
  const std::vector<uint8_t> pngBytes = Png ();
  // The file is left from the third case: it is the one that takes the PNG, and the two after it
  // offer none.
  EXPECT_EQ (ovtest::ReadFileText (tmp + L"paste.png"), std::string (pngBytes.begin (), pngBytes.end ())) << "byte for byte";
}

TEST_F (Paste, AnsiTextPastesItsPath)
{
  const std::wstring want = L"C:\\\u00e9.png";
  // The length -1 makes the conversion include the terminator. A result of 0 means failure, and
  // lossy is set when a character had to be replaced; in both cases the expected path could not
  // come back, so the test is skipped.
  char ansi [32] = { };
  BOOL lossy = FALSE;
  if (WideCharToMultiByte (CP_ACP, 0, want.c_str (), -1, ansi, sizeof (ansi), nullptr, &lossy) <= 0 || lossy)
    GTEST_SKIP () << "the ANSI code page has no e-acute";
  // Only CF_TEXT is set, but Windows also offers CF_UNICODETEXT converted from it, so the path may
  // reach the viewer by either format.
  Fill ({ { CF_TEXT, A (ansi) } });
  EXPECT_TRUE (PELA_Paste_FromClipboard ());
  EXPECT_EQ (PELA_Viewer ().path_to_open, want);
}

TEST_F (Paste, NothingUsableOrHeldElsewhereIsSilent)
{
  // Must exist before the paste, whose log lines it collects.
  ovtest::LogCapture log;
  // An unknown format and a text holding just its terminator: both are present, neither gives a
  // path. The paste must fail without a toast and still name both formats in the log; 13 is the
  // number of CF_UNICODETEXT.
  Fill ({ { RegisterClipboardFormatW (L"Something Else"), A ("x") }, { CF_UNICODETEXT, U (L"") } });
  EXPECT_FALSE (PELA_Paste_FromClipboard ());
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());
  EXPECT_TRUE (log.has ("Supported clipboard format: 13 - CF_UNICODETEXT"));
  EXPECT_TRUE (log.has (" - Something Else"));

  // Another thread holds the clipboard through all eight tries.
  Fill ({ { CF_UNICODETEXT, U (L"C:\\held.png") } });
  HANDLE opened = CreateEventW (nullptr, TRUE, FALSE, nullptr), release = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  std::thread holder ([&] {
    // The holder needs its own window and must close the clipboard and destroy the window itself,
    // since both are tied to the thread that opened or made them.
    HWND w = CreateWindowExW (0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    const bool ok = OpenClipboard (w) != FALSE;
    // Signalled even when the open failed, so the main thread is not left waiting. In that case
    // the paste would succeed and the check for false would report it.
    SetEvent (opened);
    WaitForSingleObject (release, 10000);
    if (ok) CloseClipboard ();
    DestroyWindow (w);
  });
  // Wait until the holder has the clipboard; without this the paste could get there first and
  // succeed.
  ASSERT_EQ (WaitForSingleObject (opened, 10000), WAIT_OBJECT_0);
  const DWORD start = GetTickCount ();
  EXPECT_FALSE (PELA_Paste_FromClipboard ());
  // The limit is 100 and not 127 because GetTickCount moves in steps of about 10 to 16 ms, so a
  // measured span can come out short. The unsigned subtraction stays right if the counter wraps.
  EXPECT_GE (GetTickCount () - start, 100u) << "the tries sleep 127 ms in all";
  // Release before joining, or the join would sit through the holder's 10-second wait.
  SetEvent (release);
  holder.join ();
  CloseHandle (opened);
  CloseHandle (release);
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());
}

TEST (PasteRules, ImageUrlOfHtml)
{
  // The rules fixed here: tag and attribute match in either case, the first img counts, and the
  // value must be in double quotes with a closing one. "<image" is a different tag. Entities are
  // decoded, while letter case and backslashes are kept. A miss gives an empty string.
  const struct { std::string html, url; } cases [] = {
    { "<IMG SRC=\"https://x/a.png?a=1&amp;b=2\">",           "https://x/a.png?a=1&b=2" },
    { "<p><img alt=\"a\" src=\"C:\\Pics\\A.PNG\"> <img src=\"b\">", "C:\\Pics\\A.PNG" },
    { "<img src='single'>",                                 "" },
    { "<image src=\"x\">",                                  "" },
    { "<img src=\"unterminated",                            "" },
    { "<img src=\"\">",                                     "" },
  };
  for (const auto& c : cases)
    EXPECT_EQ (PELA_Paste_ExtractImageURL (c.html), c.url) << c.html;
}

TEST (PasteRules, FormatNamesForTheLog)
{
  // 0 is no format and gives an empty name. 17 is the last of the consecutive standard numbers, so
  // 18 tests the step past the end of the names.
  EXPECT_STREQ (PELA_Paste_StandardFormatName (0), "");
  EXPECT_STREQ (PELA_Paste_StandardFormatName (1), "CF_TEXT");
  EXPECT_STREQ (PELA_Paste_StandardFormatName (15), "CF_HDROP");
  EXPECT_STREQ (PELA_Paste_StandardFormatName (17), "CF_DIBV5");
  EXPECT_STREQ (PELA_Paste_StandardFormatName (18), "(unnamed)");
}

// ---- Drop -------------------------------------------------------------------------------

namespace
{
  using ovtest::Files;
  using ovtest::Narrow;
  using ovtest::TestData;
  using ovtest::Wide;

  // Drives the shared drop target with the viewer's sink by calling its methods directly, without
  // a window or a real drag. A drop goes DragEnter, then Drop: the first chooses the format, the
  // second reads it and hands the text to the sink.
  class ViewerDrop : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      PELA_Viewer ().path_to_open.clear ();
      NARO_UI_Toasts ().clear ();
      m_target = new DropTarget (nullptr, nullptr, &PELA_DropSink ());
      // Unicode is added first on purpose of the first drop case below: there the source lists
      // ANSI first and wins, so the order of these calls does not decide.
      m_target->AddSupportedFormat (CF_UNICODETEXT);
      m_target->AddSupportedFormat (CF_HDROP);
      m_target->AddSupportedFormat (CF_TEXT);
    }
    void TearDown (void) override
    {
      // The target starts with one reference, held by the test. A result of 0 shows that nothing
      // else kept one; the target is counted, so it is released and not deleted.
      EXPECT_EQ (m_target->Release (), 0u);
      PELA_Viewer ().path_to_open.clear ();
      NARO_UI_Toasts ().clear ();
    }
    DropTarget* m_target = nullptr;
  };
}

TEST_F (ViewerDrop, DropsSetThePendingPathWithTheirToast)
{
  // The pair C3 A9 must arrive as one e-acute. Read as code page 1252 it would become two
  // characters and the path would not match.
  std::string ansi = "C:\\\xC3\xA9.png";  // UTF-8 bytes
  const struct { std::vector<ovtest::offer_s> offers; std::wstring path; const char* toast; const char* why; } cases [] = {
    { { { CF_TEXT, Narrow ("C:\\a.png") }, { CF_UNICODETEXT, Wide (L"C:\\b.png") } },
      L"C:\\a.png", "Received a ANSI drop", "the source's order decides" },
    { { { CF_UNICODETEXT, Wide (L"C:\\b.png") } }, L"C:\\b.png", "Received a Unicode drop", "Unicode text" },
    { { { CF_HDROP, Files ({ L"C:\\one.png", L"C:\\two.png" }) } }, L"C:\\one.png", "Received a file path drop", "several files" },
    { { { CF_TEXT, Narrow (ansi) } }, L"C:\\\u00e9.png", "Received a ANSI drop", "UTF-8 CF_TEXT" },
    { { { CF_TEXT, Narrow ("abc", false), 32 } }, L"abc", "Received a ANSI drop", "unterminated: read within its size" },
    { { { CF_UNICODETEXT, Wide (L"abc", false), 32 } }, L"abc", "Received a Unicode drop", "unterminated wide text" },
  };
  for (const auto& c : cases)
  {
    TestData data (c.offers);
    // The effect is both input and output: the source's permitted effects go in, the target's
    // choice comes out. From copy and move the target must pick copy, and the value is set again
    // before Drop.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ (m_target->DragEnter (&data, 0, { 1, 1 }, &effect), S_OK) << c.why;
    EXPECT_EQ (effect, static_cast<DWORD> (DROPEFFECT_COPY));
    effect = DROPEFFECT_COPY;
    // A drop that was taken still answers S_FALSE with no effect. Success is seen in the pending
    // path and the toast, not in the return value.
    EXPECT_EQ (m_target->Drop (&data, 0, { 1, 1 }, &effect), S_FALSE) << c.why;
    EXPECT_EQ (effect, static_cast<DWORD> (DROPEFFECT_NONE)) << c.why;
    EXPECT_EQ (PELA_Viewer ().path_to_open, c.path) << c.why;
    EXPECT_EQ (ToastTitles (), std::vector<std::string> { c.toast }) << c.why;
    // Stops before front () is called on an empty list, which would be undefined.
    ASSERT_FALSE (NARO_UI_Toasts ().empty ());
    EXPECT_STREQ (NARO_UI_Toasts ().front ().content, OV_WideToUTF8 (c.path).c_str ()) << c.why;
    EXPECT_EQ (NARO_UI_Toasts ().front ().dismissMs, 3000);
    PELA_Viewer ().path_to_open.clear ();
    NARO_UI_Toasts ().clear ();
  }
}

TEST_F (ViewerDrop, AnsiCodePageTextDropsItsPath)
{
  const std::wstring want = L"C:\\\u00e9.png";
  char ansi [32] = { };
  BOOL lossy = FALSE;
  // A UTF-8 code page is left out because the bytes would then be UTF-8 again, which the cases
  // above cover. In code page 1252 the letter is the single byte E9, so the reader has to fall
  // back from UTF-8.
  if (WideCharToMultiByte (CP_ACP, 0, want.c_str (), -1, ansi, sizeof (ansi), nullptr, &lossy) <= 0 || lossy || GetACP () == CP_UTF8)
    GTEST_SKIP () << "the ANSI code page has no single-byte e-acute";
  TestData data ({ { CF_TEXT, Narrow (ansi) } });
  DWORD effect = DROPEFFECT_COPY;
  ASSERT_EQ (m_target->DragEnter (&data, 0, { 1, 1 }, &effect), S_OK);
  m_target->Drop (&data, 0, { 1, 1 }, &effect);
  EXPECT_EQ (PELA_Viewer ().path_to_open, want);
}

TEST_F (ViewerDrop, RefusedAndMalformedDrops)
{
  TestData text ({ { CF_UNICODETEXT, Wide (L"C:\\x.png") } });
  // The source allows a move and nothing else. The target only copies, so it refuses and chooses
  // no format; the Drop that follows then has nothing to read.
  DWORD effect = DROPEFFECT_MOVE;
  EXPECT_EQ (m_target->DragEnter (&text, 0, { 1, 1 }, &effect), S_FALSE) << "move only";
  EXPECT_EQ (effect, static_cast<DWORD> (DROPEFFECT_NONE));
  effect = DROPEFFECT_MOVE;
  EXPECT_EQ (m_target->Drop (&text, 0, { 1, 1 }, &effect), E_UNEXPECTED) << "no chosen format";
  EXPECT_EQ (m_target->Drop (&text, 0, { 1, 1 }, nullptr), E_INVALIDARG);

  // The list is offered, so DragEnter accepts it by format alone. That it names no file shows only
  // when Drop reads it, and then neither a path nor a toast may appear.
  TestData empty ({ { CF_HDROP, Files ({ }) } });
  effect = DROPEFFECT_COPY;
  ASSERT_EQ (m_target->DragEnter (&empty, 0, { 1, 1 }, &effect), S_OK);
  EXPECT_EQ (m_target->Drop (&empty, 0, { 1, 1 }, &effect), S_FALSE);
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ()) << "a file list without files";
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
}
