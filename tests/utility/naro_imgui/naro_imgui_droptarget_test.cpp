// The main window's drop target driven directly, as OLE drives it, with a data object
// made here: its formats in a chosen order, copy or move only, blocks with and without a
// terminator.  The drag state's redraw requests go to a message window of the test.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include <harness/fake_data_object.h>
#include <harness/log_capture.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/naro_imgui/naro_imgui_droptarget.h>

namespace
{

  using ovtest::offer_s;
  using ovtest::TestData;
  using ovtest::Wide;
  using ovtest::Narrow;
  using ovtest::Files;

  // Gives each test a fresh target with three registered formats, a cleared drag state and a
  // message-only window that collects the redraw requests. The tests call the IDropTarget methods
  // themselves, so no OLE drag loop and no mouse are involved. The outcome is read from the
  // NARO_DragDrop globals, from the target's chosen format and from the count of posted messages.
  class DropTargetTest : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      m_saved = NARO_Notify_hWnd;
      // A child of HWND_MESSAGE is never shown, yet messages posted to it wait in this thread's
      // queue, where Redraws can count them.
      m_notify = CreateWindowExW (0, L"STATIC", L"notify", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      NARO_Notify_hWnd = m_notify;
      NARO_DragDrop_Active = false;
      NARO_DragDrop_IsNonProgram = false;
      NARO_DragDrop_Payload.clear ();
      m_target = new DropTarget (m_notify, nullptr);
      // The order of registration differs from the order in which some test sources offer their
      // formats, so a target that went by its own list would be found out.
      m_target->AddSupportedFormat (CF_UNICODETEXT);
      m_target->AddSupportedFormat (CF_HDROP);
      m_target->AddSupportedFormat (CF_TEXT);
      // Empties the queue, so that a test counts from zero.
      Redraws ();
    }
    void TearDown (void) override
    {
      // Deleted directly, not through Release, so a test has to hand back the references it took
      // before it ends.
      delete m_target;
      // The global gets its old window back before the test's window is destroyed, so it does not
      // name a dead handle.
      NARO_Notify_hWnd = m_saved;
      DestroyWindow (m_notify);
      NARO_DragDrop_Active = false;
      NARO_DragDrop_Payload.clear ();
    }
    // The redraw requests posted since the last call.
    int Redraws (void)
    {
      int n = 0;
      MSG m;
      // The filter has the same message at both ends, so other messages for the window stay in the
      // queue and are not counted.
      while (PeekMessageW (&m, m_notify, NARO_WM_DRAGDROP, NARO_WM_DRAGDROP, PM_REMOVE))
        ++n;
      return n;
    }
    // A whole drag: enter with copy allowed, then the drop; the drop's result.
    HRESULT EnterAndDrop (TestData& data, DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE)
    {
      DWORD effect = allowed;
      m_target->DragEnter (&data, 0, { 10, 10 }, &effect);
      // DragEnter has overwritten the effect with its answer, so the allowed set is restored
      // before the drop, as a source passes it anew with each call.
      effect = allowed;
      const HRESULT hr = m_target->Drop (&data, 0, { 20, 30 }, &effect);
      EXPECT_EQ (effect, static_cast<DWORD> (DROPEFFECT_NONE)) << "a drop never reports an effect";
      return hr;
    }

    HWND        m_saved  = nullptr;
    HWND        m_notify = nullptr;
    DropTarget* m_target = nullptr;
  };
}

// ---- Pure readers ----------------------------------------------------------------------------

TEST (DropReaders, TextIsBoundedByTheBlock)
{
  // Readers get a size smaller than the buffer: what lies behind it must not be read.
  const wchar_t wide [] = L"abcdef";
  EXPECT_EQ (NARO_DragDrop_ReadUnicodeText (wide, 3 * sizeof (wchar_t)), L"abc") << "no terminator within the block";
  // Seven bytes hold three whole two-byte characters; the size is rounded down, so half a
  // character is not read.
  EXPECT_EQ (NARO_DragDrop_ReadUnicodeText (wide, 3 * sizeof (wchar_t) + 1), L"abc") << "an odd last byte is no character";
  EXPECT_EQ (NARO_DragDrop_ReadUnicodeText (L"ab\0cd", 5 * sizeof (wchar_t)), L"ab") << "stops at the terminator";
  // A null block gives an empty string whatever size is claimed for it.
  EXPECT_EQ (NARO_DragDrop_ReadUnicodeText (nullptr, 8), L"");
  const char narrow [] = "hello world";
  EXPECT_EQ (NARO_DragDrop_ReadAnsiText (narrow, 5, CP_ACP), L"hello");
  EXPECT_EQ (NARO_DragDrop_ReadAnsiText (narrow, 0, CP_ACP), L"");
}

TEST (DropReaders, DropFilesBlocks)
{
  std::vector<char> two = Files ({ L"C:\\Games\\a.exe", L"C:\\b.png" });
  std::wstring file;
  ASSERT_TRUE (NARO_DragDrop_FirstDroppedFile (two.data (), two.size (), file));
  EXPECT_EQ (file, L"C:\\Games\\a.exe") << "the first file only";

  const std::wstring longName (400, L'x');
  std::vector<char> big = Files ({ longName });
  ASSERT_TRUE (NARO_DragDrop_FirstDroppedFile (big.data (), big.size (), file));
  // The name of 400 characters is cut rather than refused, so the call still succeeds with 259
  // characters and room for the terminator.
  EXPECT_EQ (file.size (), NARO_DRAGDROP_MAX_PATH - 1) << "at most 260 characters with the terminator";

  std::vector<char> none = Files ({ });
  EXPECT_FALSE (NARO_DragDrop_FirstDroppedFile (none.data (), none.size (), file)) << "no file";
  // One byte less than the header means that even the list offset cannot be relied on, so the
  // block is refused before the offset is used.
  EXPECT_FALSE (NARO_DragDrop_FirstDroppedFile (two.data (), sizeof (DROPFILES) - 1, file)) << "shorter than its header";
  std::vector<char> bad = two;
  // The offset points 10 bytes past the end of a copy of the good block, so the size check alone
  // can refuse it.
  reinterpret_cast<DROPFILES*> (bad.data ())->pFiles = static_cast<DWORD> (bad.size () + 10);
  EXPECT_FALSE (NARO_DragDrop_FirstDroppedFile (bad.data (), bad.size (), file)) << "list offset outside the block";
  // Unterminated list: only what the block holds.
  std::vector<char> cut = Files ({ L"C:\\a.exe" });
  // Four characters are left after the header, "C:\a", with no terminator; the reader has to stop
  // at the end of the block.
  cut.resize (sizeof (DROPFILES) + 4 * sizeof (wchar_t));
  ASSERT_TRUE (NARO_DragDrop_FirstDroppedFile (cut.data (), cut.size (), file));
  EXPECT_EQ (file, L"C:\\a");
}

TEST (DropReaders, ExtensionAndClassification)
{
  // One row checks two functions: the extension keeps the case of the path, while the
  // classification ignores it, so ".EXE" and ".Bat" count as programs. A path without an extension
  // is a non-program.
  struct Case { const wchar_t* path; const wchar_t* ext; bool nonProgram; const char* why; };
  const Case cases [] = {
    { L"C:\\Games\\Game.EXE",      L".EXE",  false, "upper case is a program" },
    { L"C:\\a\\link.lnk",          L".lnk",  false, "shortcut" },
    { L"run.Bat",                  L".Bat",  false, "script" },
    { L"C:\\ov\\x64.dll",          L".dll",  false, "library" },
    { L"C:\\dl\\pack.zip",         L".zip",  false, "archive" },
    { L"C:\\pics\\shot.png",       L".png",  true,  "an image" },
    { L"C:\\a.b\\noext",           L"",      true,  "dot in a folder only" },
    { L"C:\\home\\.exe",           L"",      true,  "the only dot is the first character" },
    { L"C:\\home\\..exe",          L".exe",  false, "last dot not first" },
    { L"C:\\x\\archive.tar.zip",   L".zip",  false, "from the last dot" },
    { L"https://example.org/a",    L"",      true,  "a URL" },
    { L"C:\\x\\game.exe.txt",      L".txt",  true,  "the last dot decides" },
  };
  for (const Case& c : cases)
  {
    // Wrapped in a wstring so that the characters are compared and not the two pointers.
    EXPECT_EQ (std::wstring (NARO_DragDrop_PathExtension (c.path)), c.ext) << c.why;
    EXPECT_EQ (NARO_DragDrop_IsNonProgramPath (c.path), c.nonProgram) << c.why;
  }
}

// ---- The COM object ---------------------------------------------------------------------------

TEST_F (DropTargetTest, FirstSupportedFormatInTheSourcesOrderWins)
{
  struct Case { std::vector<offer_s> offers; CLIPFORMAT chosen; bool nonProgram; std::wstring payload; const char* why; };
  const CLIPFORMAT unsupported = CF_BITMAP;
  const std::vector<Case> cases = {
    { { { CF_HDROP, Files ({ L"C:\\g\\game.exe" }) }, { CF_UNICODETEXT, Wide (L"C:\\g\\game.exe") } },
      CF_HDROP, false, L"C:\\g\\game.exe", "files listed first" },
    { { { CF_UNICODETEXT, Wide (L"https://example.org/") }, { CF_HDROP, Files ({ L"C:\\g\\game.exe" }) } },
      CF_UNICODETEXT, true, L"https://example.org/", "text listed first" },
    { { { unsupported, Narrow ("x") }, { CF_TEXT, Narrow ("plain") } },
      CF_TEXT, true, L"plain", "an unsupported format is passed over" },
    { { { CF_HDROP, Files ({ L"C:\\a\\one.exe", L"C:\\a\\two.png" }) } },
      CF_HDROP, false, L"C:\\a\\one.exe", "several files: the first path" },
    { { { CF_HDROP, Files ({ L"C:\\a\\shot.png" }) } },
      CF_HDROP, true, L"C:\\a\\shot.png", "an image file" },
  };
  for (const Case& c : cases)
  {
    TestData data (c.offers);
    // The source also allows a link, but the target answers with copy alone.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_LINK;
    EXPECT_EQ (m_target->DragEnter (&data, 0, { 1, 2 }, &effect), S_OK) << c.why;
    EXPECT_EQ (effect, static_cast<DWORD> (DROPEFFECT_COPY)) << c.why;
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE (m_target->chosen, nullptr) << c.why;
    EXPECT_EQ (m_target->chosen->cfFormat, c.chosen) << c.why;
    EXPECT_EQ (NARO_DragDrop_IsNonProgram, c.nonProgram) << c.why;
    EXPECT_TRUE (NARO_DragDrop_Active) << c.why;

    effect = DROPEFFECT_COPY;
    EXPECT_EQ (m_target->Drop (&data, 0, { 40, 50 }, &effect), S_FALSE) << "even a good drop: " << c.why;
    EXPECT_EQ (effect, static_cast<DWORD> (DROPEFFECT_NONE)) << c.why;
    EXPECT_EQ (NARO_DragDrop_Payload, c.payload) << c.why;
    EXPECT_EQ (NARO_DragDrop_DropPoint.x, 40);
    EXPECT_EQ (NARO_DragDrop_DropPoint.y, 50);
    EXPECT_FALSE (NARO_DragDrop_Active) << c.why;
    EXPECT_EQ (m_target->chosen, nullptr) << "cleared after a read: " << c.why;
    // Emptied by hand, so that a payload left from this case cannot satisfy the next one.
    NARO_DragDrop_Payload.clear ();
  }
}

TEST_F (DropTargetTest, RefusedDrags)
{
  // The capture has to exist before the failing enumeration below writes its line to the log.
  ovtest::LogCapture log;
  TestData text ({ { CF_UNICODETEXT, Wide (L"hello") } });

  DWORD effect = DROPEFFECT_MOVE;
  EXPECT_EQ (m_target->DragEnter (&text, 0, { 1, 1 }, &effect), S_FALSE) << "move only";
  EXPECT_EQ (effect, static_cast<DWORD> (DROPEFFECT_NONE));
  EXPECT_FALSE (NARO_DragDrop_Active);
  effect = DROPEFFECT_COPY;
  // The copy is allowed this time, but the refused DragEnter left no chosen format, and that alone
  // makes the target refuse.
  EXPECT_EQ (m_target->DragOver (0, { 2, 2 }, &effect), S_FALSE) << "no format was found";
  EXPECT_EQ (effect, static_cast<DWORD> (DROPEFFECT_NONE));
  effect = DROPEFFECT_COPY;
  EXPECT_EQ (m_target->Drop (&text, 0, { 2, 2 }, &effect), E_UNEXPECTED) << "nothing was chosen";
  EXPECT_TRUE (NARO_DragDrop_Payload.empty ());

  TestData bitmap ({ { CF_BITMAP, Narrow ("x") } });
  effect = DROPEFFECT_COPY;
  EXPECT_EQ (m_target->DragEnter (&bitmap, 0, { 1, 1 }, &effect), S_FALSE) << "nothing supported";

  TestData broken ({ { CF_TEXT, Narrow ("x") } });
  // Makes the data object fail when it is asked for its formats, although the one it holds is
  // supported.
  broken.failEnum = true;
  effect = DROPEFFECT_COPY;
  EXPECT_EQ (m_target->DragEnter (&broken, 0, { 1, 1 }, &effect), S_FALSE);
  EXPECT_TRUE (log.has ("Failed to enumerate formats!"));

  // A missing effect pointer is an invalid argument, while a missing data object is reported as
  // E_UNEXPECTED; the two are checked apart.
  EXPECT_EQ (m_target->DragEnter (&text, 0, { 1, 1 }, nullptr), E_INVALIDARG);
  effect = DROPEFFECT_COPY;
  EXPECT_EQ (m_target->DragEnter (nullptr, 0, { 1, 1 }, &effect), E_UNEXPECTED);
  EXPECT_EQ (m_target->DragOver (0, { 1, 1 }, nullptr), E_INVALIDARG);
  EXPECT_EQ (m_target->Drop (&text, 0, { 1, 1 }, nullptr), E_INVALIDARG);
  // Counts over the whole test, since nothing has emptied the queue after SetUp.
  EXPECT_EQ (Redraws (), 0) << "no refused drag changes the drag state";
}

TEST_F (DropTargetTest, RedrawOnlyOnNewPointOrStateChange)
{
  TestData text ({ { CF_UNICODETEXT, Wide (L"hello") } });
  DWORD effect = DROPEFFECT_COPY;
  ASSERT_EQ (m_target->DragEnter (&text, 0, { 5, 5 }, &effect), S_OK);
  EXPECT_EQ (Redraws (), 1) << "the drag arrived";
  for (int i = 0; i < 3; ++i)
  {
    // The point is the one DragEnter was given, so these calls bring nothing new and post nothing.
    effect = DROPEFFECT_COPY;
    EXPECT_EQ (m_target->DragOver (0, { 5, 5 }, &effect), S_OK);
  }
  EXPECT_EQ (Redraws (), 0) << "hovering in place";
  effect = DROPEFFECT_COPY;
  m_target->DragOver (0, { 6, 5 }, &effect);
  effect = DROPEFFECT_COPY;
  m_target->DragOver (0, { 6, 7 }, &effect);
  EXPECT_EQ (Redraws (), 2) << "one per new point";
  EXPECT_EQ (NARO_DragDrop_Point.x, 6);
  EXPECT_EQ (NARO_DragDrop_Point.y, 7);
  // The point is new as well, yet no redraw follows: the refusal comes before the point is taken
  // over.
  effect = DROPEFFECT_MOVE;
  EXPECT_EQ (m_target->DragOver (0, { 9, 9 }, &effect), S_FALSE) << "the source stopped allowing a copy";
  EXPECT_EQ (Redraws (), 0);
  EXPECT_EQ (m_target->DragLeave (), S_OK);
  EXPECT_EQ (Redraws (), 1) << "the drag left";
  EXPECT_FALSE (NARO_DragDrop_Active);
  // The first leave already cleared the state, so a second one finds no change to announce.
  m_target->DragLeave ();
  EXPECT_EQ (Redraws (), 0) << "nothing left to clear";
  EXPECT_EQ (m_target->chosen, nullptr);
}

TEST_F (DropTargetTest, BlocksAreReadOnlyWithinTheirSize)
{
  // Each block is shrunk after writing, so bytes past its size stay in memory: a read that
  // looks for a terminator instead of the size would take them.
  struct Case { offer_s offer; std::wstring payload; const char* why; };
  const std::vector<Case> cases = {
    { { CF_TEXT,        Narrow ("abc", false), 32 },     L"abc",  "unterminated CF_TEXT" },
    { { CF_UNICODETEXT, Wide (L"abc", false),  32 },     L"abc",  "unterminated CF_UNICODETEXT" },
    { { CF_TEXT,        Narrow (std::string ("ab\0cd", 5)), 0 }, L"ab", "terminated early" },
  };
  for (const Case& c : cases)
  {
    TestData data ({ c.offer });
    EXPECT_EQ (EnterAndDrop (data), S_FALSE) << c.why;
    EXPECT_EQ (NARO_DragDrop_Payload, c.payload) << c.why;
    NARO_DragDrop_Payload.clear ();
  }
}

TEST_F (DropTargetTest, PlainTextIsTheAnsiCodePage)
{
  // Were UTF-8 the ANSI code page, the bytes below would be invalid in it and the test could not
  // tell the two readings apart.
  ASSERT_NE (GetACP (), static_cast<UINT> (CP_UTF8)) << "the test needs an ANSI code page";
  const std::string bytes = "caf\xE9 \xC4";   // not valid UTF-8
  wchar_t expect [16] = { };
  // The system's own conversion supplies the expected text, so the test holds for whichever ANSI
  // code page is set. The length -1 includes the terminator, and the six characters fit in 16.
  MultiByteToWideChar (CP_ACP, 0, bytes.c_str (), -1, expect, 16);
  TestData data ({ { CF_TEXT, Narrow (bytes) } });
  EnterAndDrop (data);
  EXPECT_EQ (NARO_DragDrop_Payload, std::wstring (expect));
  EXPECT_EQ (NARO_DragDrop_Payload.find (L'\xFFFD'), std::wstring::npos) << "no replacement characters";
}

TEST_F (DropTargetTest, ComIdentity)
{
  void* out = nullptr;
  EXPECT_EQ (m_target->QueryInterface (IID_IDropTarget, &out), S_OK);
  EXPECT_EQ (out, static_cast<IDropTarget*> (m_target));
  // A new target starts with one reference and QueryInterface added a second, so this release
  // returns 1.
  EXPECT_EQ (m_target->Release (), 1u);
  EXPECT_EQ (m_target->QueryInterface (IID_IDataObject, &out), E_NOINTERFACE);
  // A refused interface has to clear the caller's pointer, which still held the target from the
  // call above.
  EXPECT_EQ (out, nullptr);
  // The count goes from 1 to 2, which also shows that the refused query took no reference.
  EXPECT_EQ (m_target->AddRef (), 2u);
  EXPECT_EQ (m_target->Release (), 1u);
}
