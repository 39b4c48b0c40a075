// The configuration editor's windows: the rules (kinds, names, filter, placement, the
// save-changes gate), the documents' life with the dialogs, the writer and the clock fed
// by tests, the folder watch under Wine, and frames drawn in a headless UI context.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <harness/file_faults.h>
#include <harness/harness.h>
#include <harness/ui_driver.h>
#include <harness/ui_harness.h>
#include <tabs/ini_editor/naro_ini_editor.h>
#include <utility/ini_reader/naro_ini_reader.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_main_window_open.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_replace_file.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  using Ui = ovtest::UiHarness;

  // ---- The dialogs and message boxes the tests answer ----------------------------------

  struct Dialogs
  {
    // The answer both fake dialogs give. It starts as cancelled, so a test that sets nothing gets
    // no path out of a dialog and nothing is written through one.
    HRESULT      result = NARO_INI_EDITOR_CANCELLED;
    std::wstring path;
    // Running totals for the current test. SetUp puts them back to zero, so a check for 1 also
    // proves that no earlier step of the same test asked.
    int          opens = 0, saves = 0, boxes = 0;
    // The folder the last Save As was told to start in. FakeSave records it even when the answer
    // is a cancel or a failure.
    std::wstring startFolder;
  };
  // The fakes are plain function pointers with no context argument, so their answers and counts
  // have to live at file scope, where the tests can reach them.
  Dialogs s_dialogs;

  // Fills in the path only on S_OK. On a cancel or an error the caller's string stays as it was
  // handed in.
  HRESULT FakeOpen (HWND, std::wstring& path)
  {
    ++s_dialogs.opens;
    if (s_dialogs.result == S_OK)
      path = s_dialogs.path;
    return s_dialogs.result;
  }
  // Works like FakeOpen but also keeps the start folder, so a test can check where the editor
  // wanted the dialog to open.
  HRESULT FakeSave (HWND, const std::wstring& start, std::wstring& path)
  {
    ++s_dialogs.saves;
    s_dialogs.startFolder = start;
    if (s_dialogs.result == S_OK)
      path = s_dialogs.path;
    return s_dialogs.result;
  }
  // Counts the box and answers OK at once. A real modal box would block the run until somebody
  // clicked it.
  int WINAPI FakeBox (HWND, const wchar_t*, const wchar_t*, UINT) { ++s_dialogs.boxes; return IDOK; }
  const naro_ini_editor_dialogs_s kFakeDialogs = { FakeOpen, FakeSave };
  // Replacement file operations that make a write fail. They stay in force for every later write
  // until NARO_Util_SetReplaceFileOps is given nullptr.
  const naro_replace_file_ops_s   kShortWrite  = { ovtest::ShortWrite };

  // Makes UTF-16 little-endian bytes: the mark FF FE, then each character followed by a zero byte.
  // "A" becomes FF FE 41 00. This holds for ASCII input only; an empty input gives just the two
  // mark bytes.
  std::string Utf16 (const std::string& ascii)
  {
    std::string out = "\xFF\xFE";
    for (char c : ascii)
    {
      out.push_back (c);
      out.push_back ('\0');
    }
    return out;
  }

  // Returns the first setting with this key, whatever its section, or null. The pointer goes into
  // the model, so look it up again after any call that may replace the settings, such as SetModel
  // or a reload.
  const ini_setting_s* Find (const ini_model_t& model, const char* key)
  {
    for (const ini_setting_s& s : model)
      if (s.key == key)
        return &s;
    return nullptr;
  }
  ini_setting_s* Find (ini_model_t& model, const char* key)
  {
    // The static_cast picks the const overload; without it this function would call itself without
    // end. Casting the const away again is sound because the model passed in is not const.
    return const_cast<ini_setting_s*> (Find (static_cast<const ini_model_t&> (model), key));
  }

  // A window over a fresh folder, with every seam the editor has set to the test's.
  class IniEditor : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The windows, toasts and messages are globals that outlive a test. Leftovers would upset
      // the checks on window counts, on the toast at index 0 and on empty message lists.
      NARO_IniEditorWindows.clear ();
      NARO_UI_Toasts ().clear ();
      NARO_ImGui_InfoMessages.clear ();
      s_dialogs = Dialogs ();
      NARO_IniEditor_SetDialogs (&kFakeDialogs);
      m_box = NARO_Util_SetMessageBoxFunction (FakeBox);
      // The clock stands still at this value until a test moves it, so times can be checked
      // exactly: a save stamps lastSaveMs with 100000, and a reload noticed then is due at 100050.
      NARO_CurrentTimeMs = 100000;
      NARO_CloseToTrayAllowed = true;
      NARO_KeyCaptureActive = false;
      // An unshown popup of the system's STATIC class, which needs no class registration. It plays
      // the main window that the editor windows are hosted by.
      m_main = CreateWindowExW (0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      m_savedMain = NARO_ImGui_hWnd;
      NARO_ImGui_hWnd = m_main;
      // The frame tests compare real window positions with NARO_IniEditor_Placement at scale 1.0,
      // so the drawn scale has to be the same.
      NARO_ImGui_UIScale = 1.0f;
    }
    void TearDown (void) override
    {
      // The windows go first: some hold m_main as their osWindow, and m_main is destroyed at the
      // end. The folder m_dir is a member and is removed later still, with the fixture.
      NARO_IniEditorWindows.clear ();
      NARO_UI_Toasts ().clear ();
      NARO_ImGui_InfoMessages.clear ();
      // The tests take their failing writer out themselves. Doing it here as well keeps one that
      // leaves early from breaking the saves of the tests after it.
      NARO_Util_SetReplaceFileOps (nullptr);
      NARO_IniEditor_SetDialogs (nullptr);
      NARO_Util_SetMessageBoxFunction (m_box);
      // Put back before DestroyWindow, so the global does not name a destroyed window.
      NARO_ImGui_hWnd = m_savedMain;
      NARO_CloseToTrayAllowed = true;
      DestroyWindow (m_main);
    }

    std::wstring Write (const wchar_t* name, const std::string& ascii)
    {
      const std::wstring path = m_dir / name;
      // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The path is
      // returned even when the write failed.
      EXPECT_TRUE (ovtest::WriteFileText (path, Utf16 (ascii)));
      return path;
    }
    NARO_IniEditorWindow& Open (const std::wstring& path, const std::string& name = std::string (), int32_t kind = 0)
    {
      // Kind 0 asks for detection from the file name; any other kind is taken as given. The null
      // first argument asks for a window of its own rather than reuse of an existing one.
      NARO_UI_IniEditor_OpenFile (nullptr, kind, path, name);
      // This is the last window of the list, which is not the one showing the path if an already
      // drawn window was raised instead. Don't hold the reference past the next change to the
      // list; index the list again.
      return NARO_IniEditorWindows.back ();
    }
    // One edit of a setting's text, as its widget reports it.
    static void Edit (NARO_IniEditorWindow& w, const char* key, const char* text)
    {
      ini_setting_s* s = Find (w.settings, key);
      // A failure here returns from Edit alone and the calling test goes on, so the key is printed
      // to show which lookup failed.
      ASSERT_NE (s, nullptr) << key;
      s->text = text;
      // A setting that has been given a text counts as used from then on. loadedText is left
      // alone, as it is the value Undo goes back to.
      s->unused = false;
      w.dirty = true;
      w.UpdateTitle ();
    }
    // The end of a frame for window w: the gate, an answer to the prompt, the requests.
    static bool Run (NARO_IniEditorWindow& w, NARO_IniEditorRequests_s r, int answer = 0)
    {
      // The gate must come first: for a dirty window it clears the request and records it as
      // pending, and the answer then turns the pending action back into requests. Dirty with close
      // and answer 8 gives pending close, then save with afterSave set to close, then a write, and
      // the result is true. Answer 1 is Cancel, 8 Save, 16 Don't Save and 0 no answer yet.
      NARO_IniEditor_GateRequests (w.dirty, w.pendingAction, w.promptOpen, r);
      NARO_IniEditor_AnswerPrompt (answer, w.pendingAction, r);
      // Preset requests are handed back to the caller instead of being run. They are dropped here;
      // the test about preset requests calls RunRequests directly to see them.
      std::wstring preset;
      bool custom = false, closed = false;
      NARO_UI_IniEditor_RunRequests (w, r, preset, custom, closed);
      return closed;
    }

    // A new fixture object is made for each test, so each one starts with a folder of its own and
    // can reuse names such as dxgi.ini.
    ovtest::TempDir     m_dir { L"ini_editor" };
    HWND                m_main = nullptr, m_savedMain = nullptr;
    NARO_MessageBox_pfn m_box = nullptr;
  };
}

// ---- Rules -------------------------------------------------------------------------------

TEST (IniEditorRules, KindFromTheFirstMatchingStemRow)
{
  // d3d9_osd.ini gives 1 although its stem also contains osd, so the order of the rows decides.
  // ORVANE64.INI matches because the stem is lower-cased first, and the last row shows that a
  // folder named osd counts for nothing. 0 means no row matched.
  const struct { const wchar_t* path; int32_t kind; } cases [] = {
    { L"C:\\g\\dinput8.ini", 1 }, { L"C:\\g\\d3d9_osd.ini", 1 }, { L"C:\\g\\osd.ini", 2 },
    { L"C:\\g\\Input.ini", 4 },   { L"C:\\g\\Macros.ini", 8 },   { L"C:\\g\\notifications.ini", 16 },
    { L"C:\\g\\platform.ini", 32 }, { L"C:\\g\\readme.ini", 0 }, { L"C:\\g\\ORVANE64.INI", 1 },
    { L"C:\\osd.dir\\readme", 0 },
  };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_IniEditor_DetectKind (NARO_IniEditor_NameStem (c.path)), c.kind) << OV_WideToUTF8 (c.path);
}

TEST (IniEditorRules, PathParts)
{
  // A drive root keeps its backslash, since "C:" alone would mean the current folder of that
  // drive. Repeated separators are dropped from the folder, forward slashes separate too, only the
  // last extension leaves the stem (b.c.ini gives b.c), and a name made of dots stays whole.
  const struct { const wchar_t* path; const wchar_t* folder; const wchar_t* file; const wchar_t* stem; } cases [] = {
    { L"C:\\Games\\a\\Dxgi.INI", L"C:\\Games\\a", L"Dxgi.INI", L"dxgi" },
    { L"C:\\b.ini",              L"C:\\",         L"b.ini",    L"b" },
    { L"C:\\x\\\\b.c.ini",       L"C:\\x",        L"b.c.ini",  L"b.c" },
    { L"C:/x/y.ini",             L"C:/x",         L"y.ini",    L"y" },
    { L"C:\\x\\...",             L"C:\\x",        L"...",      L"..." },
    { L"",                       L"",             L"",         L"" },
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ (NARO_IniEditor_ParentFolder (c.path), c.folder) << OV_WideToUTF8 (c.path);
    EXPECT_EQ (NARO_IniEditor_FileName (c.path), c.file) << OV_WideToUTF8 (c.path);
    EXPECT_EQ (NARO_IniEditor_NameStem (c.path), c.stem) << OV_WideToUTF8 (c.path);
  }
}

TEST (IniEditorRules, FilterFoldsOnlyTheLettersAToZ)
{
  // The first argument is the text searched and the second the filter. A match may sit anywhere in
  // the text, and an empty filter matches everything.
  EXPECT_TRUE  (NARO_IniEditor_FilterMatches ("Render.DXGI", "dxgi"));
  EXPECT_TRUE  (NARO_IniEditor_FilterMatches ("dxgi", "DxGi"));
  EXPECT_TRUE  (NARO_IniEditor_FilterMatches ("anything", ""));
  EXPECT_FALSE (NARO_IniEditor_FilterMatches ("dxg", "dxgi"));
  // The two letters differ only in their second byte, 0x84 against 0xA4. That is the same 0x20
  // that separates upper and lower case in ASCII, so folding every byte would wrongly match them.
  EXPECT_FALSE (NARO_IniEditor_FilterMatches ("\xc3\x84rger", "\xc3\xa4rger")) << "no UTF-8 folding";
  // The brackets are 0x5B and 0x7B, again 0x20 apart, so this catches a fold that does not first
  // check for a letter.
  EXPECT_FALSE (NARO_IniEditor_FilterMatches ("[x]", "{x}")) << "only letters fold";
}

TEST (IniEditorRules, PlacementCascadesOverFivePositionsInsideTheViewport)
{
  // Large enough that nothing is clamped. The worst case, index 4 at scale 1.5, ends at 1644 +
  // 712.5 = 2356.5 across and 1144 + 562.5 = 1706.5 down.
  const ImVec2 vpPos (0, 0), vpSize (3000, 2000);
  for (float scale : { 1.0f, 1.5f })
  {
    // The steps are the index modulo 5: window 5 is back at the centre and window 7 lies where
    // window 2 does.
    const struct { size_t index; float steps; } cases [] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 4, 4 }, { 5, 0 }, { 7, 2 } };
    for (const auto& c : cases)
    {
      const NARO_WindowPlacement_s p = NARO_IniEditor_Placement (c.index, scale, vpPos, vpSize);
      // Each step is 24 pixels times the scale, in both directions. Index 2 at scale 1.5 gives 72,
      // so x is 1500 + 72 - 712.5 = 859.5, floored to 859 to land on a whole pixel.
      const float offset = c.steps * 24.0f * scale;
      EXPECT_FLOAT_EQ (p.size.x, 950.0f * scale);
      EXPECT_FLOAT_EQ (p.size.y, 750.0f * scale);
      EXPECT_FLOAT_EQ (p.pos.x, std::floor (1500.0f + offset - p.size.x / 2)) << c.index << " @" << scale;
      EXPECT_FLOAT_EQ (p.pos.y, std::floor (1000.0f + offset - p.size.y / 2)) << c.index << " @" << scale;
    }
  }
  // A small main window: the window shrinks to it and stays inside.
  const NARO_WindowPlacement_s small = NARO_IniEditor_Placement (3, 1.0f, ImVec2 (0, 0), ImVec2 (800, 600));
  // 950 by 750 does not fit into 800 by 600, so the size is cut to the viewport. The offset of
  // index 3 would then put the window at 72, 72 and partly outside, so the position is clamped to
  // 0.
  EXPECT_FLOAT_EQ (small.size.x, 800.0f);
  EXPECT_FLOAT_EQ (small.size.y, 600.0f);
  EXPECT_FLOAT_EQ (small.pos.x, 0.0f);
  EXPECT_FLOAT_EQ (small.pos.y, 0.0f);

  // The minimum is 640 by 480 times the scale, then limited to the viewport on each axis by
  // itself: 600 by 700 cuts the width to 600 and leaves the height at 480.
  const ImVec2 big = NARO_IniEditor_MinimumSize (1.0f, vpSize);
  EXPECT_EQ (big.x, 640.0f);
  EXPECT_EQ (big.y, 480.0f);
  const ImVec2 scaled = NARO_IniEditor_MinimumSize (1.5f, vpSize);
  EXPECT_EQ (scaled.x, 960.0f);
  EXPECT_EQ (scaled.y, 720.0f);
  const ImVec2 limited = NARO_IniEditor_MinimumSize (1.0f, ImVec2 (600, 700));
  EXPECT_EQ (limited.x, 600.0f);
  EXPECT_EQ (limited.y, 480.0f);
}

TEST (IniEditorRules, GateRecordsTheLastWaitingActionOfADirtyWindow)
{
  NARO_CloseToTrayAllowed = true;
  // A pointer to member names the request flag, so one loop body can set and check each kind of
  // request.
  struct Case { bool NARO_IniEditorRequests_s::*request; int32_t pending; };
  const Case cases [] = {
    { &NARO_IniEditorRequests_s::newDocument, PendingNew },  { &NARO_IniEditorRequests_s::open,  PendingOpen },
    { &NARO_IniEditorRequests_s::reload,      PendingReload }, { &NARO_IniEditorRequests_s::close, PendingClose },
    { &NARO_IniEditorRequests_s::quit,        PendingQuit },
  };
  for (const Case& c : cases)
  {
    NARO_IniEditorRequests_s r;
    r.*c.request = true;
    // Both values are carried from the clean call into the dirty one, so the clean call also has
    // to leave them untouched for the later checks to mean anything.
    int32_t pending = PendingNone;
    bool prompt = false;
    NARO_IniEditor_GateRequests (false, pending, prompt, r);
    EXPECT_TRUE (r.*c.request) << "a clean window passes";
    EXPECT_EQ (pending, PendingNone);

    NARO_IniEditor_GateRequests (true, pending, prompt, r);
    EXPECT_FALSE (r.*c.request) << c.pending;
    EXPECT_EQ (pending, c.pending);
    EXPECT_TRUE (prompt);

    // Cancel forgets it; Don't Save asks again; Save asks for a save first.
    NARO_IniEditorRequests_s cancel;
    // Each answer works on its own copy, because the answer may reset the pending action and the
    // next case needs it as the gate left it.
    int32_t p = pending;
    NARO_IniEditor_AnswerPrompt (1, p, cancel);
    EXPECT_EQ (p, PendingNone);
    EXPECT_FALSE (cancel.*c.request);

    NARO_IniEditorRequests_s dont;
    p = pending;
    NARO_IniEditor_AnswerPrompt (16, p, dont);
    EXPECT_TRUE (dont.*c.request) << c.pending;
    EXPECT_FALSE (dont.save);

    NARO_IniEditorRequests_s save;
    p = pending;
    NARO_IniEditor_AnswerPrompt (8, p, save);
    EXPECT_TRUE (save.save);
    EXPECT_FALSE (save.*c.request) << "only once the file was written";
    // The save carries the waiting action along. RunRequests goes on with it after a write that
    // worked and drops it after one that failed.
    EXPECT_EQ (save.afterSave, c.pending);

    NARO_IniEditorRequests_s none;
    p = pending;
    NARO_IniEditor_AnswerPrompt (0, p, none);
    EXPECT_EQ (p, pending) << "no answer yet";
  }

  // All at once: the last in the order wins; the quit keeps the main window for now.
  NARO_IniEditorRequests_s all;
  // With every request set, quit is the last in the order new, open, reload, close, quit, so it is
  // the one remembered.
  all.newDocument = all.open = all.reload = all.close = all.quit = true;
  // False is what a quit request leaves behind and would let the launcher end. The gate has to set
  // it back to true while the prompt waits, and Don't Save clears it again.
  NARO_CloseToTrayAllowed = false;
  int32_t pending = PendingNone;
  bool prompt = false;
  NARO_IniEditor_GateRequests (true, pending, prompt, all);
  EXPECT_EQ (pending, PendingQuit);
  EXPECT_TRUE (NARO_CloseToTrayAllowed);
  NARO_IniEditorRequests_s again;
  NARO_IniEditor_AnswerPrompt (16, pending, again);
  EXPECT_FALSE (NARO_CloseToTrayAllowed) << "Don't Save ends the launcher";
  // This is a plain TEST with no TearDown, so the global is put back by hand.
  NARO_CloseToTrayAllowed = true;
}

// ---- Documents ------------------------------------------------------------------------

TEST_F (IniEditor, TitlesIdsAndPromptNames)
{
  NARO_UI_IniEditor_NewWindow ();
  NARO_UI_IniEditor_NewWindow ();
  // The numbering runs on through the whole process, so the first number is read from the window
  // rather than assumed to be a fixed one.
  const std::string first = NARO_IniEditorWindows [0].idSuffix;
  // rfind with position 0 can match at the start only, so this is a check for the prefix.
  ASSERT_EQ (first.rfind ("###IniEditor-", 0), 0u);
  // The prefix "###IniEditor-" is 13 characters long. ImGui takes a window's identity from the ###
  // part alone, which is why the text before it can change with the document.
  const int n = std::stoi (first.substr (13));
  EXPECT_EQ (NARO_IniEditorWindows [0].title, "Untitled - Editor###IniEditor-" + std::to_string (n));
  EXPECT_EQ (NARO_IniEditorWindows [1].title, "Untitled - Editor###IniEditor-" + std::to_string (n + 1));
  EXPECT_EQ (NARO_IniEditorWindows [0].kind, IniFile_Config);
  EXPECT_TRUE (NARO_IniEditorWindows [0].path.empty ());

  NARO_IniEditorWindows.erase (NARO_IniEditorWindows.begin ());
  NARO_UI_IniEditor_NewWindow ();
  // One window was erased, yet the count goes on to n + 2. A reused number would give a new window
  // the ImGui identity, and so the remembered state, of a closed one.
  EXPECT_EQ (NARO_IniEditorWindows.back ().idSuffix, "###IniEditor-" + std::to_string (n + 2)) << "numbers are not reused";

  for (const NARO_IniEditorWindow& w : NARO_IniEditorWindows)
  {
    ASSERT_EQ (w.promptTitle.rfind ("Save Changes?###SavePrompt_", 0), 0u);
    EXPECT_EQ (w.promptTitle, "Save Changes?###SavePrompt_" + std::to_string (w.instanceId));
    EXPECT_GE (w.instanceId, 0);
    EXPECT_LE (w.instanceId, 32767);
  }

  // A game's name, then Save As to bar.ini.
  NARO_IniEditorWindow& game = Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n"), "Foo");
  EXPECT_EQ (game.title, "Foo - Editor" + game.idSuffix);
  EXPECT_EQ (game.displayName, "Foo");
  s_dialogs.result = S_OK;
  s_dialogs.path   = m_dir / L"bar.ini";
  EXPECT_TRUE (game.SaveAs ());
  EXPECT_EQ (s_dialogs.startFolder, m_dir.path ()) << "Save As starts in the file's folder";
  // Once saved under another name, the window drops the game's name and shows the file's. The id
  // suffix stays, so ImGui still sees the same window.
  EXPECT_EQ (game.title, "bar.ini - Editor" + game.idSuffix);
  EXPECT_EQ (game.folder, m_dir.path ());
  EXPECT_TRUE (ovtest::FileExists (m_dir / L"bar.ini"));
}

TEST_F (IniEditor, SamePathRaisesItsWindowAnotherCaseOpensAnother)
{
  const std::wstring path = Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n");
  NARO_IniEditorWindow& w = Open (path, "Foo", IniFile_Config);
  // No frame is drawn here, so the host window is set by hand. Only a window that has one is
  // raised for a path opened again; see the last case below.
  w.osWindow = m_main;  // it has been drawn
  Open (path, "Foo", IniFile_Config);
  ASSERT_EQ (NARO_IniEditorWindows.size (), 1u);
  EXPECT_TRUE (NARO_IniEditorWindows [0].raiseRequested);

  std::wstring other = path;
  // Replaces the last 8 characters, which are "dxgi.ini". Windows would take both spellings for
  // the same file, but the editor compares the paths letter by letter.
  other.replace (other.size () - 8, 8, L"DXGI.ini");
  Open (other, "", 0);
  EXPECT_EQ (NARO_IniEditorWindows.size (), 2u);
  EXPECT_EQ (NARO_IniEditorWindows [1].kind, IniFile_Config);

  // A caller's kind is never replaced by detection.
  Open (Write (L"osd.ini", "[A]\r\nb=1\r\n"), "", IniFile_Config);
  EXPECT_EQ (NARO_IniEditorWindows.back ().kind, IniFile_Config);
  // The osd.ini window above has no osWindow, so the same path is not raised but opened once more.
  // That makes four: dxgi, DXGI and osd twice.
  Open (m_dir / L"osd.ini", "", 0);
  EXPECT_EQ (NARO_IniEditorWindows.back ().kind, IniFile_OSD) << "not drawn yet: opened again, kind detected";
  EXPECT_EQ (NARO_IniEditorWindows.size (), 4u);
}

TEST_F (IniEditor, PresetsUndoAndTheDocumentTable)
{
  NARO_IniEditorWindow& w = Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\nBar=2\r\n"));
  ASSERT_FALSE (w.dirty);

  // Undo without a preset: loaded values back, visibility untouched.
  Edit (w, "Foo", "9");
  // Hidden by hand rather than through a filter, so the check after Undo can tell whether the
  // visibility was touched.
  Find (w.settings, "Bar")->visible = false;
  const size_t count = w.settings.size ();
  w.RevertChanges ();
  EXPECT_FALSE (w.dirty);
  EXPECT_EQ (Find (w.settings, "Foo")->text, "1");
  EXPECT_FALSE (Find (w.settings, "Bar")->visible);
  EXPECT_EQ (w.settings.size (), count);
  // The filter text is empty and matches everything, so this makes Bar visible again for the steps
  // that follow.
  w.ApplyFilter ();

  // Two presets, then Undo: the state before the first, not the edit before it.
  Edit (w, "Foo", "7");
  ini_model_t reset;
  ASSERT_TRUE (NARO_UI_IniEditor_BuildPreset ({ PresetReset, L"" }, w.kind, reset));
  // The first preset puts the model it replaces aside in savedSettings. The second one must not
  // overwrite that copy, or Undo would bring back the reset model instead of the file's settings.
  w.SetModel (std::move (reset));
  EXPECT_TRUE (w.dirty);
  ASSERT_TRUE (w.savedSettings.has_value ());
  ini_model_t compat;
  ASSERT_TRUE (NARO_UI_IniEditor_BuildPreset ({ PresetApplyCompatibility, L"" }, w.kind, compat));
  w.SetModel (std::move (compat));
  // Proves that the second preset really brought this setting in. Otherwise its absence after Undo
  // would say nothing.
  ASSERT_NE (Find (w.settings, "EnableNativePS4"), nullptr);
  w.RevertChanges ();
  EXPECT_FALSE (w.dirty);
  EXPECT_FALSE (w.savedSettings.has_value ());
  ASSERT_NE (Find (w.settings, "Foo"), nullptr);
  // Foo was 7 when the first preset came, yet Undo gives 1: besides bringing the old model back,
  // it returns each text to its loaded value.
  EXPECT_EQ (Find (w.settings, "Foo")->text, "1") << "as last loaded";
  EXPECT_EQ (Find (w.settings, "EnableNativePS4"), nullptr);

  // A preset then Save: the file holds the preset; the copy is gone.
  ini_model_t again;
  ASSERT_TRUE (NARO_UI_IniEditor_BuildPreset ({ PresetReset, L"" }, w.kind, again));
  w.SetModel (std::move (again));
  EXPECT_TRUE (w.Save ());
  EXPECT_FALSE (w.dirty);
  EXPECT_FALSE (w.savedSettings.has_value ());
  // The time of the save, taken from the fixed clock. The folder watch uses it to tell the
  // editor's own writes from outside ones.
  EXPECT_EQ (w.lastSaveMs, 100000u);
  // A reset model still has its settings, but none of them is written, so the file is nothing but
  // the UTF-16 mark.
  EXPECT_EQ (ovtest::ReadFileText (w.path), "\xFF\xFE") << "Reset then Save";

  // Reload reads the file again.
  ovtest::WriteFileText (w.path, Utf16 ("[Render.DXGI]\r\nFoo=5\r\n"));
  // Marked dirty to show that ReloadFromDisk itself does not ask. The question belongs to the
  // gate, which comes before it.
  w.dirty = true;
  w.ReloadFromDisk ();
  EXPECT_FALSE (w.dirty);
  EXPECT_EQ (Find (w.settings, "Foo")->text, "5");
}

TEST_F (IniEditor, NewAndOpenKeepTheViewButNotTheFilter)
{
  NARO_IniEditorWindow& w = Open (Write (L"osd.ini", "[ImGui.Global]\r\nFoo=1\r\n"));
  ASSERT_EQ (w.kind, IniFile_OSD);
  w.osWindow = m_main;
  // The first poll of a window with a host registers the watch on the file's folder, which gives
  // NewDocument something to take away.
  w.PollFileWatch ();
  ASSERT_TRUE (w.watch.isRegistered ());
  // An arbitrary id, used as a mark that the set of collapsed sections survives.
  w.collapsedSections.insert (1234);
  w.showUnused = true;
  // filterText is what the settings are matched against and filterInput is the text in the field,
  // so both are set as if the user had typed.
  strcpy (w.filterText, "foo");
  strcpy (w.filterInput, "foo");
  Edit (w, "Foo", "2");

  w.NewDocument ();
  EXPECT_EQ (w.kind, IniFile_Config);
  EXPECT_TRUE (w.path.empty ());
  EXPECT_TRUE (w.folder.empty ());
  EXPECT_FALSE (w.dirty);
  // An untitled document has no folder to watch. A watch kept from the old file would go on
  // reporting changes to a file the window no longer shows.
  EXPECT_FALSE (w.watch.isRegistered ());
  EXPECT_EQ (w.title, "Untitled - Editor" + w.idSuffix);
  // The same model as one built without a file, so nothing of osd.ini is left over.
  EXPECT_EQ (w.settings.size (), NARO_IniEditor_BuildModel (nullptr, IniFile_Config).size ());
  EXPECT_TRUE (w.collapsedSections.count (1234));
  EXPECT_TRUE (w.showUnused);
  EXPECT_STREQ (w.filterText, "");

  strcpy (w.filterText, "foo");
  const std::wstring input = Write (L"Input.ini", "[Input.Keyboard]\r\nFoo=1\r\n");
  // Passing the window opens the file in place: the list stays at one window, and kind, name and
  // settings are replaced.
  NARO_UI_IniEditor_OpenFile (&w, 0, input, "");
  EXPECT_EQ (NARO_IniEditorWindows.size (), 1u);
  EXPECT_EQ (w.kind, IniFile_Input);
  EXPECT_EQ (w.displayName, "Input.ini");
  EXPECT_STREQ (w.filterText, "");
  EXPECT_STREQ (w.filterInput, "");
  EXPECT_TRUE (w.collapsedSections.count (1234));
  EXPECT_TRUE (w.showUnused);
}

TEST_F (IniEditor, FilterKeepsMatchingSectionsKeysAndValues)
{
  NARO_IniEditorWindow& w = Open (Write (L"d3d11.ini", "[Render.DXGI]\r\nA=1\r\n[Other]\r\nUseDxgi=0\r\nB=x\r\nC=dXgI\r\n"));
  strcpy (w.filterText, "dxgi");
  w.ApplyFilter ();
  for (const ini_setting_s& s : w.settings)
  {
    // The model may hold settings beyond those in the file, so the expected result is worked out
    // for each one from its section, key and value. The four named checks below pin down the
    // file's own.
    const bool expected = s.section == "Render.DXGI" || s.key == "UseDxgi" || s.text == "dXgI" ||
                          NARO_IniEditor_FilterMatches (s.section, "dxgi") || NARO_IniEditor_FilterMatches (s.key, "dxgi") ||
                          NARO_IniEditor_FilterMatches (s.text, "dxgi");
    EXPECT_EQ (s.visible, expected) << s.section << "." << s.key;
  }
  // A is shown through its section name alone, UseDxgi through its key and C through its value. B
  // matches in none of the three.
  EXPECT_TRUE (Find (w.settings, "A")->visible);
  EXPECT_TRUE (Find (w.settings, "UseDxgi")->visible);
  EXPECT_TRUE (Find (w.settings, "C")->visible);
  EXPECT_FALSE (Find (w.settings, "B")->visible);
}

// A failed write keeps the edits and cancels the close that waited for it.
// Save As whose write fails leaves the window on its own file, under its own title, with
// its edits; once a write works the window moves to the chosen file.
TEST_F (IniEditor, FailedSaveAsKeepsTheWindowOnItsFile)
{
  const std::wstring path = Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n");
  NARO_IniEditorWindow& w = Open (path, "Foo");
  Edit (w, "Foo", "2");
  // Taken after the edit, so the comparison below is between two titles of a dirty window.
  const std::string title = w.title;

  s_dialogs.result = S_OK;
  s_dialogs.path   = m_dir / L"bar.ini";
  NARO_Util_SetReplaceFileOps (&kShortWrite);
  // The dialog succeeds and the write fails, so path, folder and title may change only after the
  // file is known to be written.
  EXPECT_FALSE (w.SaveAs ());
  NARO_Util_SetReplaceFileOps (nullptr);
  EXPECT_EQ (w.path, path);
  EXPECT_EQ (w.folder, m_dir.path ());
  EXPECT_EQ (w.title, title) << "still the game's name";
  EXPECT_TRUE (w.dirty);
  EXPECT_FALSE (ovtest::FileExists (m_dir / L"bar.ini"));
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  EXPECT_STREQ (NARO_UI_Toasts () [0].content, "bar.ini") << "the file that could not be written";

  // A plain Save still writes the window's own file.
  EXPECT_TRUE (w.Save ());
  // The one dialog counted is that of the failed Save As. The window still has a path of its own,
  // so Save did not ask.
  EXPECT_EQ (s_dialogs.saves, 1) << "no second dialog";
  // The file is UTF-16, but an ASCII digit keeps its own byte there, so a search for the single
  // byte works. The original text holds no 2.
  EXPECT_NE (ovtest::ReadFileText (path).find ("2"), std::string::npos);

  EXPECT_TRUE (w.SaveAs ());
  EXPECT_EQ (w.path, m_dir / L"bar.ini");
  EXPECT_EQ (w.title, "bar.ini - Editor" + w.idSuffix);
}

TEST_F (IniEditor, FailedSaveKeepsTheEditsAndTheWindow)
{
  const std::wstring path = Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n");
  const std::string before = ovtest::ReadFileText (path);
  NARO_IniEditorWindow& w = Open (path);
  // Different from the clock's 100000, so a failed save that stamped the time would show. Such a
  // stamp would also make the watch ignore real outside changes for half a second.
  w.lastSaveMs = 4242;
  Edit (w, "Foo", "2");

  NARO_IniEditorRequests_s close;
  close.close = true;
  NARO_Util_SetReplaceFileOps (&kShortWrite);
  EXPECT_FALSE (Run (w, close, 8)) << "the window stays";
  NARO_Util_SetReplaceFileOps (nullptr);
  EXPECT_TRUE (w.dirty);
  // The waiting close is forgotten rather than kept, so a later save that works does not suddenly
  // close the window.
  EXPECT_EQ (w.pendingAction, PendingNone);
  EXPECT_EQ (w.lastSaveMs, 4242u);
  EXPECT_EQ (Find (w.settings, "Foo")->text, "2");
  // The loaded text moves on only with a write that worked, so Undo can still go back to what the
  // file holds.
  EXPECT_EQ (Find (w.settings, "Foo")->loadedText, "1");
  EXPECT_EQ (ovtest::ReadFileText (path), before);
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  EXPECT_EQ (NARO_UI_Toasts () [0].kind, ImGuiToastType_Error);
  EXPECT_STREQ (NARO_UI_Toasts () [0].title, "Could not save the file.");
  EXPECT_STREQ (NARO_UI_Toasts () [0].content, "dxgi.ini");

  // With the write working, Save closes it; Don't Save closes without writing.
  EXPECT_TRUE (Run (w, close, 8));
  EXPECT_FALSE (w.dirty);
  EXPECT_NE (ovtest::ReadFileText (path), before);
  NARO_IniEditorWindow& other = Open (Write (L"d3d9.ini", "[A]\r\nFoo=1\r\n"));
  const std::string d3d9 = ovtest::ReadFileText (other.path);
  Edit (other, "Foo", "3");
  // Cancel drops the pending close but leaves the window dirty, so the next Run is stopped by the
  // gate again and needs its own answer.
  EXPECT_FALSE (Run (other, close, 1)) << "Cancel";
  EXPECT_TRUE (Run (other, close, 16)) << "Don't Save";
  EXPECT_EQ (ovtest::ReadFileText (other.path), d3d9);
}

// An untitled document whose Save As is cancelled keeps the window and its edits.
TEST_F (IniEditor, CancelledSaveAsCancelsTheWaitingAction)
{
  NARO_UI_IniEditor_NewWindow ();
  NARO_IniEditorWindow& w = NARO_IniEditorWindows.back ();
  ASSERT_FALSE (w.settings.empty ());
  // The new document brings its own settings. Any one of them will do, so the first is edited to
  // make the window dirty.
  Edit (w, w.settings.front ().key.c_str (), "x");
  for (int32_t action : { PendingClose, PendingNew, PendingQuit })
  {
    NARO_IniEditorRequests_s r;
    // Turns a pending action back into its request flag, so one loop can go through several
    // actions.
    NARO_IniEditor_RequestAgain (action, r);
    s_dialogs.result = NARO_INI_EDITOR_CANCELLED;
    // The edits survive each round, so the window is still dirty and the gate catches the next
    // action too.
    EXPECT_FALSE (Run (w, r, 8));
    EXPECT_TRUE (w.dirty) << action;
    EXPECT_EQ (w.pendingAction, PendingNone);
    EXPECT_TRUE (NARO_CloseToTrayAllowed) << "the launcher stays";
  }
  // A failing dialog says so and also keeps everything.
  NARO_IniEditorRequests_s r;
  r.close = true;
  s_dialogs.result = E_FAIL;
  EXPECT_FALSE (Run (w, r, 8));
  // Exactly one box: the three cancelled rounds above showed none, because a cancel is the user's
  // own choice and is not reported.
  EXPECT_EQ (s_dialogs.boxes, 1);
  EXPECT_TRUE (w.dirty);

  // Saved under a name, the close goes on.
  s_dialogs.result = S_OK;
  s_dialogs.path   = m_dir / L"new.ini";
  EXPECT_TRUE (Run (w, r, 8));
  EXPECT_TRUE (ovtest::FileExists (m_dir / L"new.ini"));
}

// Reload after Save in the prompt shows what was saved.
TEST_F (IniEditor, SaveThenReloadShowsTheSavedText)
{
  NARO_IniEditorWindow& w = Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n"));
  Edit (w, "Foo", "8");
  NARO_IniEditorRequests_s r;
  r.reload = true;
  // The gate holds the reload back, the answer saves, and the reload then reads the new file.
  // Reloading first would bring back 1 and lose the edit. The result is false because nothing was
  // closed.
  EXPECT_FALSE (Run (w, r, 8));
  EXPECT_FALSE (w.dirty);
  EXPECT_EQ (Find (w.settings, "Foo")->text, "8");
  EXPECT_EQ (Find (w.settings, "Foo")->loadedText, "8");
}

// A file that could not be parsed is never overwritten by its empty model.
TEST_F (IniEditor, UnparsedFileSavesOnlyThroughSaveAs)
{
  const std::wstring path = m_dir / L"dxgi.ini";
  // The section header lacks its closing bracket, which is what the reader refuses.
  ASSERT_TRUE (ovtest::WriteFileText (path, "[Render.DXGI\r\nFoo=1\r\n"));
  NARO_IniEditorWindow& w = Open (path);
  EXPECT_TRUE (w.settings.empty ());
  EXPECT_FALSE (NARO_ImGui_InfoMessages.empty ()) << "the reader's popup";
  ini_model_t reset;
  ASSERT_TRUE (NARO_UI_IniEditor_BuildPreset ({ PresetReset, L"" }, w.kind, reset));
  // The preset makes the window dirty with a model that has nothing to do with the file's text,
  // the very state in which a plain save would destroy that text.
  w.SetModel (std::move (reset));

  s_dialogs.result = NARO_INI_EDITOR_CANCELLED;
  // The window has a path, yet Save goes through the Save As dialog, because the path belongs to a
  // file that was never read properly. The cancel leaves the file and the edits as they are.
  EXPECT_FALSE (w.Save ());
  EXPECT_EQ (s_dialogs.saves, 1);
  EXPECT_EQ (s_dialogs.startFolder, m_dir.path ());
  EXPECT_EQ (ovtest::ReadFileText (path), "[Render.DXGI\r\nFoo=1\r\n");
  EXPECT_TRUE (w.dirty);

  // Chosen again (the dialog asked before overwriting), it is written.
  s_dialogs.result = S_OK;
  s_dialogs.path   = path;
  EXPECT_TRUE (w.Save ());
  EXPECT_EQ (ovtest::ReadFileText (path), "\xFF\xFE");
  // Counted afresh: after a successful write the file and the model agree, so the next save needs
  // no dialog.
  s_dialogs.saves = 0;
  EXPECT_TRUE (w.Save ());
  EXPECT_EQ (s_dialogs.saves, 0) << "now a normal save";
}

// ---- Custom presets ------------------------------------------------------------------

namespace
{
  // The preset folders are formed once, from the data folder of the first use.
  class PresetDataFolder : public testing::Environment
  {
  public:
    // Environments are set up before the first test runs, so the data folder is in place before
    // any test can form the preset folders from it.
    void SetUp (void) override
    {
      m_dir = std::make_unique<ovtest::TempDir> (L"editor_data");
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_dir->path ().c_str ());
    }
    void TearDown (void) override { m_dir.reset (); }
    // Held by pointer so that the folder is made in SetUp and removed in TearDown, not during
    // static construction and destruction.
    std::unique_ptr<ovtest::TempDir> m_dir;
  };
  // Registered while the globals are built, before the tests start. GoogleTest takes ownership of
  // the object, so it must not be deleted here.
  testing::Environment* const kPresetDataFolder = testing::AddGlobalTestEnvironment (new PresetDataFolder);
}

TEST_F (IniEditor, CustomPresetsAreSavedBesideTheWindowsOwnFile)
{
  NARO_UI_IniEditor_NewCustomPreset ();
  NARO_IniEditorWindow& fresh = NARO_IniEditorWindows.back ();
  EXPECT_EQ (fresh.title, "New Custom Preset - Editor" + fresh.idSuffix);
  EXPECT_EQ (fresh.saveFolder, NARO_IniPresets_GetCustomFolder ());
  // Opening a new custom preset also creates the folder; otherwise the dialog would be pointed at
  // one that does not exist.
  EXPECT_NE (GetFileAttributesW (NARO_IniPresets_GetCustomFolder ().c_str ()), INVALID_FILE_ATTRIBUTES);
  s_dialogs.result = NARO_INI_EDITOR_CANCELLED;
  fresh.Save ();
  EXPECT_EQ (s_dialogs.startFolder, NARO_IniPresets_GetCustomFolder ()) << "its Save As starts there";

  // Onto the window's own file in another letter case: a normal save, no toast.
  const std::wstring path = Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n");
  NARO_IniEditorWindow& w = Open (path);
  Edit (w, "Foo", "2");
  std::wstring upper = path;
  upper.replace (upper.size () - 8, 8, L"DXGI.INI");
  s_dialogs.result = S_OK;
  s_dialogs.path   = upper;
  // The flag is a global that other steps may have set, so it is cleared first to show that this
  // save does not raise it.
  NARO_IniPresets_RescanCustom = false;
  NARO_UI_IniEditor_SaveAsCustomPreset (w);
  EXPECT_FALSE (w.dirty);
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
  EXPECT_FALSE (NARO_IniPresets_RescanCustom);

  // Elsewhere: written, named in the toast, rescanned; the window keeps its own file.
  Edit (w, "Foo", "3");
  // The custom folder's path ends in a separator, so the file name can simply be appended.
  s_dialogs.path = NARO_IniPresets_GetCustomFolder () + L"mine.ini";
  NARO_UI_IniEditor_SaveAsCustomPreset (w);
  EXPECT_TRUE (ovtest::FileExists (s_dialogs.path));
  EXPECT_TRUE (NARO_IniPresets_RescanCustom);
  // The preset holds the edit, but the window's own file still has 2, so the window has to stay
  // dirty.
  EXPECT_TRUE (w.dirty);
  EXPECT_EQ (w.path, path);
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  EXPECT_EQ (NARO_UI_Toasts () [0].kind, ImGuiToastType_Success);
  EXPECT_EQ (NARO_UI_Toasts () [0].dismissMs, 3000);
  EXPECT_STREQ (NARO_UI_Toasts () [0].title, "Custom preset saved");
  EXPECT_STREQ (NARO_UI_Toasts () [0].content, "mine.ini");
  // The flag is only a request. Upkeep does the scan, and it finds one file because the new preset
  // window above was never saved.
  NARO_IniPresets_Upkeep ();
  ASSERT_EQ (NARO_IniPresets_Custom.size (), 1u);
  EXPECT_EQ (NARO_IniPresets_Custom [0].name, "mine.ini");

  // A failed write says so and asks for no rescan.
  NARO_UI_Toasts ().clear ();
  NARO_IniPresets_RescanCustom = false;
  s_dialogs.path = NARO_IniPresets_GetCustomFolder () + L"broken.ini";
  NARO_Util_SetReplaceFileOps (&kShortWrite);
  NARO_UI_IniEditor_SaveAsCustomPreset (w);
  NARO_Util_SetReplaceFileOps (nullptr);
  // A failed write leaves no partial preset behind that a later scan could list.
  EXPECT_FALSE (ovtest::FileExists (s_dialogs.path));
  EXPECT_FALSE (NARO_IniPresets_RescanCustom);
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  EXPECT_EQ (NARO_UI_Toasts () [0].kind, ImGuiToastType_Error);
  EXPECT_STREQ (NARO_UI_Toasts () [0].title, "Could not save the custom preset.");

  // A dialog failure shows the message box and writes nothing.
  s_dialogs.result = E_FAIL;
  NARO_UI_IniEditor_SaveAsCustomPreset (w);
  EXPECT_EQ (s_dialogs.boxes, 1);
}

// A preset to edit opens after the windows, or raises the window that shows it.
TEST_F (IniEditor, PresetRequestsRunAfterTheWindow)
{
  NARO_UI_IniEditor_NewWindow ();
  const std::wstring preset = Write (L"default_dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n");
  NARO_IniEditorRequests_s r;
  // Editing a preset comes back as a path in toEdit. Opening it at once would change the window
  // list while the caller is still working on one of its windows.
  r.preset = { PresetEditFile, preset };
  std::wstring toEdit;
  bool custom = false, closed = false;
  NARO_UI_IniEditor_RunRequests (NARO_IniEditorWindows [0], r, toEdit, custom, closed);
  EXPECT_EQ (toEdit, preset);
  EXPECT_EQ (NARO_IniEditorWindows.size (), 1u) << "nothing opens inside the window's frame";

  r.preset = { PresetNewCustom, L"" };
  NARO_UI_IniEditor_RunRequests (NARO_IniEditorWindows [0], r, toEdit, custom, closed);
  EXPECT_TRUE (custom);

  // A preset that fails to parse leaves the model as it was.
  ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"bad.ini", "[Render.DXGI\r\n"));
  const size_t before = NARO_IniEditorWindows [0].settings.size ();
  r.preset = { PresetApplyFile, m_dir / L"bad.ini" };
  NARO_UI_IniEditor_RunRequests (NARO_IniEditorWindows [0], r, toEdit, custom, closed);
  // A preset is built in full before it replaces anything, so a parse failure leaves the settings
  // and the dirty flag alone and is reported through the reader's message.
  EXPECT_EQ (NARO_IniEditorWindows [0].settings.size (), before);
  EXPECT_FALSE (NARO_IniEditorWindows [0].dirty);
  EXPECT_FALSE (NARO_ImGui_InfoMessages.empty ());
}

// ---- The folder watch --------------------------------------------------------------

namespace
{
  // Polls until the watch has seen the change (bounded).
  bool PollUntilScheduled (NARO_IniEditorWindow& w)
  {
    // The notification comes from the system at a moment of its own, while the editor's clock
    // stands still. Polling again and again therefore does not move the deadline. A reloadDueMs of
    // 0 means that nothing is scheduled.
    return ovtest::WaitUntil ([&] { w.PollFileWatch (); return w.reloadDueMs != 0; }, 10s);
  }
  bool WaitSignalled (NARO_IniEditorWindow& w)
  {
    // Looks at the watch's handle with a zero timeout and does not poll the window, so the test
    // can choose the clock's value before the poll that handles the change.
    return ovtest::WaitUntil ([&] { return WaitForSingleObject (w.watch.handle, 0) == WAIT_OBJECT_0; }, 10s);
  }
}

TEST_F (IniEditor, WatchReloadsOutsideChangesOnly)
{
  NARO_IniEditorWindow& w = Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n"));
  w.osWindow = m_main;
  w.PollFileWatch ();
  ASSERT_TRUE (w.watch.isRegistered ());

  // Own save, then a change within 500 ms of it: ignored.
  Edit (w, "Foo", "2");
  ASSERT_TRUE (w.Save ());
  // The notification has to have arrived before the poll. Otherwise reloadDueMs would be 0 because
  // nothing was seen, not because the change was ignored.
  ASSERT_TRUE (WaitSignalled (w));
  // The last millisecond of the quiet time, which runs for 500 ms from the save at 100000.
  NARO_CurrentTimeMs = 100000 + 499;
  w.PollFileWatch ();
  EXPECT_EQ (w.reloadDueMs, 0u);

  // An outside change 500 ms after the save: reloaded on the first frame past 50 ms.
  NARO_CurrentTimeMs = 100000 + 600;
  ovtest::WriteFileText (w.path, Utf16 ("[Render.DXGI]\r\nFoo=3\r\n"));
  ASSERT_TRUE (PollUntilScheduled (w));
  const uint32_t due = w.reloadDueMs;
  // Noticed at 100600, so due at 100650. The comparison is strict: at 100650 the old text is still
  // there, and at 100651 the file is read.
  EXPECT_EQ (due, static_cast<uint32_t> (NARO_CurrentTimeMs.load ()) + 50);
  NARO_CurrentTimeMs = due;
  w.PollFileWatch ();
  EXPECT_EQ (Find (w.settings, "Foo")->text, "2") << "not yet";
  NARO_CurrentTimeMs = due + 1;
  w.PollFileWatch ();
  EXPECT_EQ (Find (w.settings, "Foo")->text, "3");
  EXPECT_FALSE (w.dirty);
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  EXPECT_EQ (NARO_UI_Toasts () [0].kind, ImGuiToastType_Info);
  EXPECT_EQ (NARO_UI_Toasts () [0].dismissMs, 1000);
  EXPECT_STREQ (NARO_UI_Toasts () [0].title, "File was reloaded.");
  EXPECT_STREQ (NARO_UI_Toasts () [0].content, "");

  // While dirty: consumed and forgotten.
  Edit (w, "Foo", "4");
  // Far beyond the 500 ms after the save, so the dirty flag is the one thing left that can hold
  // this reload back.
  NARO_CurrentTimeMs = 200000;
  ovtest::WriteFileText (w.path, Utf16 ("[Render.DXGI]\r\nFoo=5\r\n"));
  ASSERT_TRUE (WaitSignalled (w));
  w.PollFileWatch ();
  EXPECT_EQ (w.reloadDueMs, 0u);
  // Twice the usual delay later. A deadline kept in secret would have fired by now and replaced
  // the 4.
  NARO_CurrentTimeMs = 200100;
  w.PollFileWatch ();
  EXPECT_EQ (Find (w.settings, "Foo")->text, "4");
}

// An edit made between the notification and its reload wins.
TEST_F (IniEditor, WatchSkipsTheReloadOfAWindowEditedMeanwhile)
{
  NARO_IniEditorWindow& w = Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n"));
  w.osWindow = m_main;
  w.PollFileWatch ();
  ovtest::WriteFileText (w.path, Utf16 ("[Render.DXGI]\r\nFoo=3\r\n"));
  ASSERT_TRUE (PollUntilScheduled (w));
  Edit (w, "Foo", "9");
  // The window was clean when the reload was scheduled, so the dirty flag has to be checked again
  // when the time comes. The deadline is cleared as well, or the reload would strike after the
  // next save.
  NARO_CurrentTimeMs = w.reloadDueMs + 1;
  w.PollFileWatch ();
  EXPECT_EQ (w.reloadDueMs, 0u);
  EXPECT_EQ (Find (w.settings, "Foo")->text, "9");
  EXPECT_TRUE (w.dirty);
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
}

// A change that leaves the file unparsable keeps the model on screen.
TEST_F (IniEditor, WatchKeepsTheModelWhenTheFileNoLongerParses)
{
  NARO_IniEditorWindow& w = Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n"));
  w.osWindow = m_main;
  w.PollFileWatch ();
  // Cut off before the closing bracket, as a file can look while another program is still writing
  // it.
  ovtest::WriteFileText (w.path, "[Render.DXGI\r\n");
  ASSERT_TRUE (PollUntilScheduled (w));
  NARO_CurrentTimeMs = w.reloadDueMs + 1;
  w.PollFileWatch ();
  ASSERT_NE (Find (w.settings, "Foo"), nullptr);
  EXPECT_EQ (Find (w.settings, "Foo")->text, "1");
  // Nothing was reloaded, so the toast must not claim it. The reader's own message reports the
  // failure.
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
  EXPECT_FALSE (NARO_ImGui_InfoMessages.empty ());
}

// Drawn just below the 32-bit wrap of the clock: the reload waits its 50 ms across the wrap,
// neither reloading at once (its deadline has wrapped to a small number) nor never.
TEST_F (IniEditor, DrawnReloadWaitsItsDelayAcrossTheWrap)
{
  NARO_IniEditorWindow& w = Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n"));
  ovtest::UiDriver d;
  d.SetBody ([] { NARO_UI_IniEditor_Draw (); });
  // 48 ms below the 32-bit wrap, so the 50 ms delay ends on the other side of it.
  constexpr uint32_t kChanged = 0xFFFFFFD0u;
  // A frame moves the clock on by FrameMs before it draws, so starting one frame earlier makes the
  // next one run at exactly kChanged.
  d.SetNow (kChanged - ovtest::UiDriver::FrameMs);
  d.Frame (2);
  ASSERT_TRUE (w.watch.isRegistered ()) << "the drawn window watches its folder";
  ovtest::WriteFileText (w.path, Utf16 ("[Render.DXGI]\r\nFoo=3\r\n"));
  // The clock held at kChanged until the notification has come.
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    d.SetNow (kChanged - ovtest::UiDriver::FrameMs);
    d.Frame ();
    return w.reloadDueMs != 0;
  }, 10s));
  // 0xFFFFFFD0 + 50 wraps to 2.
  EXPECT_EQ (w.reloadDueMs, static_cast<uint32_t> (kChanged + 50u));
  struct step_s { uint32_t now; const char* foo; };
  // The clock reads 0xFFFFFFE0, 0xFFFFFFF0, 0 and 16 in turn. Only 16 is past the deadline of 2. A
  // plain comparison of the numbers would already reload at 0xFFFFFFE0, so the difference has to
  // be judged modulo 2^32.
  const step_s steps [] = { { kChanged + 16, "1" }, { kChanged + 32, "1" }, { kChanged + 48, "1" }, { kChanged + 64, "3" } };
  for (const step_s& s : steps)
  {
    d.Frame ();
    ASSERT_EQ (d.Now (), s.now);
    SCOPED_TRACE (testing::Message () << std::hex << s.now);
    EXPECT_EQ (Find (w.settings, "Foo")->text, s.foo);
  }
  EXPECT_EQ (w.reloadDueMs, 0u);
}

// ---- Frames ------------------------------------------------------------------------------

namespace
{
  class IniEditorFrames : public IniEditor
  {
  protected:
    void Frame (void)
    {
      ui.Frame ([this] {
        // The log has to be started inside the frame and copied before LogFinish, which empties
        // the buffer. drawn therefore holds the text of the latest frame alone.
        ImGui::LogToBuffer ();
        NARO_UI_IniEditor_Draw ();
        drawn = GImGui->LogBuffer.c_str ();
        ImGui::LogFinish ();
      });
    }
    void Key (ImGuiKey key, std::initializer_list<ImGuiKey> mods = { })
    {
      // The chord is held for one whole frame and then released for another, so the editor sees
      // one press and the next Key starts with no key down.
      Ui::Press (key, mods);
      Frame ();
      Ui::Release (key, mods);
      Frame ();
    }

    void FocusEditor (size_t index)
    {
      ImGui::FocusWindow (ImGui::FindWindowByName (NARO_IniEditorWindows [index].title.c_str ()));
      Frame ();  // shortcuts route to the window focused when they were registered
    }

    // A member, so the UI context exists before SetUp runs and outlives TearDown, where the
    // windows are cleared.
    Ui          ui;
    std::string drawn;
  };
}

TEST_F (IniEditorFrames, WindowsCascadeAndACleanOneClosesOnEscape)
{
  for (int i = 0; i < 3; ++i)
    NARO_UI_IniEditor_NewWindow ();
  Frame ();
  Frame ();
  const ImGuiViewport* vp = ImGui::GetMainViewport ();
  for (size_t i = 0; i < 3; ++i)
  {
    const ImGuiWindow* window = ImGui::FindWindowByName (NARO_IniEditorWindows [i].title.c_str ());
    ASSERT_NE (window, nullptr);
    // The list index is the cascade index, so the expected place can be computed with the rule
    // tested above.
    const NARO_WindowPlacement_s p = NARO_IniEditor_Placement (i, 1.0f, vp->Pos, vp->Size);
    EXPECT_FLOAT_EQ (window->Pos.x, p.pos.x) << i;
    EXPECT_FLOAT_EQ (window->Pos.y, p.pos.y) << i;
    // The placement is done once and marked as done, so later frames leave the window where the
    // user moves it.
    EXPECT_EQ (NARO_IniEditorWindows [i].placement, PlacementDone);
    EXPECT_EQ (NARO_IniEditorWindows [i].osWindow, m_main) << "the main window hosts them";
  }
  EXPECT_NE (drawn.find ("Unused settings are hidden by default."), std::string::npos);
  EXPECT_NE (drawn.find ("View unused settings"), std::string::npos);

  const std::string last = NARO_IniEditorWindows.back ().title;
  // The window opened last has the focus, so it alone takes Escape. The others are checked by
  // title to make sure that the right one went.
  Key (ImGuiKey_Escape);
  ASSERT_EQ (NARO_IniEditorWindows.size (), 2u) << "the focused clean window closed";
  for (const NARO_IniEditorWindow& w : NARO_IniEditorWindows)
    EXPECT_NE (w.title, last);

  for (NARO_IniEditorWindow& w : NARO_IniEditorWindows)
    w.showUnused = true;
  Frame ();
  EXPECT_EQ (drawn.find ("View unused settings"), std::string::npos) << "hidden while unused rows show";

  for (int i = 0; i < 2; ++i)
  {
    // Index 0 in both rounds: once the first window is gone the other moves up to its place, and
    // it needs the focus before it can take Ctrl+W.
    FocusEditor (0);
    Key (ImGuiKey_W, { ImGuiMod_Ctrl });
  }
  EXPECT_TRUE (NARO_IniEditorWindows.empty ());
  Frame ();
  NARO_UI_IniEditor_NewWindow ();
  Frame ();
  EXPECT_EQ (ImGui::FindWindowByName (NARO_IniEditorWindows [0].title.c_str ())->Pos.x,
             NARO_IniEditor_Placement (0, 1.0f, vp->Pos, vp->Size).pos.x) << "offset 0 again";
}

TEST_F (IniEditorFrames, DirtyWindowAsksBeforeClosing)
{
  NARO_IniEditorWindow& first = Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n"));
  (void) first;
  Frame ();
  // Indexed anew rather than through a reference kept from before the frames, since drawing may
  // change the window list.
  Edit (NARO_IniEditorWindows [0], "Foo", "2");
  Frame ();

  // Ctrl+Q in a dirty editor keeps the launcher while the prompt waits.
  Key (ImGuiKey_Q, { ImGuiMod_Ctrl });
  // The key asked for a quit, but the unsaved edit turned it into a pending one, so the flag that
  // would end the launcher stays true.
  EXPECT_TRUE (NARO_CloseToTrayAllowed);
  ASSERT_EQ (NARO_IniEditorWindows.size (), 1u);
  EXPECT_EQ (NARO_IniEditorWindows [0].pendingAction, PendingQuit);
  EXPECT_TRUE (NARO_IniEditorWindows [0].promptOpen);
  EXPECT_NE (drawn.find ("Do you want to save changes to dxgi.ini?"), std::string::npos);
}

TEST_F (IniEditorFrames, DirtyWindowStaysOpenOnEscape)
{
  Open (Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n"), "Foo");
  Frame ();
  Edit (NARO_IniEditorWindows [0], "Foo", "2");
  Frame ();
  Key (ImGuiKey_Escape);
  ASSERT_EQ (NARO_IniEditorWindows.size (), 1u);
  EXPECT_EQ (NARO_IniEditorWindows [0].pendingAction, PendingClose);
  EXPECT_TRUE (NARO_IniEditorWindows [0].promptOpen);
  // The window was opened with the game's name, so the prompt uses that instead of the file name
  // seen in the test above.
  EXPECT_NE (drawn.find ("Do you want to save changes to Foo?"), std::string::npos);
}

TEST_F (IniEditorFrames, NewWindowShortcutAndKeyCapture)
{
  NARO_UI_IniEditor_NewWindow ();
  Frame ();
  Key (ImGuiKey_N, { ImGuiMod_Ctrl, ImGuiMod_Shift });
  EXPECT_EQ (NARO_IniEditorWindows.size (), 2u) << "one window per chord";

  NARO_KeyCaptureActive = true;
  // Pressed by hand rather than through Key so that the Escape follows without a frame in between.
  // The capture flag stays up until all keys are released, and is lowered only after that.
  Ui::Press (ImGuiKey_N, { ImGuiMod_Ctrl, ImGuiMod_Shift });
  Frame ();
  Ui::Release (ImGuiKey_N, { ImGuiMod_Ctrl, ImGuiMod_Shift });
  Ui::Press (ImGuiKey_Escape);
  Frame ();
  Ui::Release (ImGuiKey_Escape);
  Frame ();
  NARO_KeyCaptureActive = false;
  EXPECT_EQ (NARO_IniEditorWindows.size (), 2u) << "a capture dialog listens: no shortcut";
  Frame ();

  // Ctrl+Q in a clean editor asks the launcher to end.
  FocusEditor (1);
  Key (ImGuiKey_Q, { ImGuiMod_Ctrl });
  EXPECT_FALSE (NARO_CloseToTrayAllowed);
}

TEST_F (IniEditorFrames, FilterFieldTakesEscapeAndShowsItsClearButton)
{
  Open (Write (L"d3d11.ini", "[Render.DXGI]\r\nA=1\r\n[Other]\r\nB=x\r\n"));
  Frame ();
  // Puts the keyboard into the filter field. The characters queued below go to whichever field is
  // active, so this has to come first.
  Key (ImGuiKey_F, { ImGuiMod_Ctrl });
  for (char c : std::string ("dxgi"))
    ImGui::GetIO ().AddInputCharacter (c);
  Frame ();
  Frame ();
  NARO_IniEditorWindow& w = NARO_IniEditorWindows [0];
  EXPECT_STREQ (w.filterText, "dxgi");
  EXPECT_TRUE (Find (w.settings, "A")->visible);
  EXPECT_FALSE (Find (w.settings, "B")->visible);
  EXPECT_TRUE (w.filterActive);
  EXPECT_NE (ImGui::FindWindowByName (w.title.c_str ())->GetID ("###IniEditorClearFilter"), 0u);

  Key (ImGuiKey_Escape);
  // The window is clean, so an Escape that got through to the window's shortcut would have closed
  // it.
  EXPECT_EQ (NARO_IniEditorWindows.size (), 1u) << "Escape belongs to the field";
}

TEST_F (IniEditorFrames, FilterConfirmedWithEnterIsRemembered)
{
  // A reference to the settings singleton's own list, shared by the whole process. It is emptied
  // before and after, so that this test neither sees nor leaves entries.
  std::vector<std::string>& history = NARO_RegistrySettings::GetInstance ().vIniEditorFilterHistory;
  history.clear ();
  NARO_UI_IniEditor_NewWindow ();
  Frame ();
  Key (ImGuiKey_F, { ImGuiMod_Ctrl });
  for (char c : std::string ("Dxgi"))
    ImGui::GetIO ().AddInputCharacter (c);
  Frame ();
  Key (ImGuiKey_Enter);
  ASSERT_FALSE (history.empty ());
  // The newest filter stands at the front, in the letter case in which it was typed.
  EXPECT_EQ (history.front (), "Dxgi");
  EXPECT_STREQ (NARO_IniEditorWindows [0].filterText, "Dxgi") << "Enter keeps the filter";
  history.clear ();
}

namespace
{
  // Opens the menu-bar menu that holds item (clicking along the bar) and clicks the item.
  bool ChooseMenuItem (Ui& ui, const std::function<void ()>& body, const std::string& window, const char* menuText,
                       const char* item, std::string& drawn)
  {
    ImGuiWindow* w = ImGui::FindWindowByName (window.c_str ());
    if (w == nullptr)
      return false;
    const ImRect bar = w->MenuBarRect ();
    bool open = false;
    // Menu widths depend on the font, so the bar is clicked every 10 pixels until the wanted text
    // is drawn and a popup is open. The string drawn must be the one body refills, as the click
    // runs body for its frames.
    for (float x = bar.Min.x + 6; x < bar.Max.x && ! open; x += 10)
    {
      ui.Click (ImVec2 (x, (bar.Min.y + bar.Max.y) * 0.5f), body);
      open = drawn.find (menuText) != std::string::npos && ! GImGui->OpenPopupStack.empty ();
    }
    if (! open)
      return false;
    // The last entry of the stack is the innermost popup, here the menu just opened. Its window
    // can be null while the popup has been asked for but not yet drawn.
    ImGuiWindow* popup = GImGui->OpenPopupStack.back ().Window;
    if (popup == nullptr)
      return false;
    // An item's id is formed from its label within the popup window, so item has to be the label
    // exactly as the menu gives it.
    const ImGuiID want = popup->GetID (item);
    ImVec2 at;
    if (! ui.Seek (ImVec2 (popup->Pos.x + 12, popup->Pos.y + 4), ImVec2 (popup->Pos.x + 12, popup->Pos.y + popup->Size.y - 2), 3.0f,
                   body, [&] { return GImGui->HoveredId == want; }, &at))
      return false;
    ui.Click (at, body);
    return true;
  }
}

TEST_F (IniEditorFrames, ViewMenuCollapsesAndExpandsEverySection)
{
  Open (Write (L"d3d11.ini", "[Render.DXGI]\r\nA=1\r\n[Other]\r\nB=x\r\n[Third]\r\nC=y\r\n"));
  Frame ();
  Frame ();
  // The same drawing as in Frame but without opening a frame, because Click and Seek run the
  // frames themselves.
  const std::function<void ()> body = [this] {
    ImGui::LogToBuffer ();
    NARO_UI_IniEditor_Draw ();
    drawn = GImGui->LogBuffer.c_str ();
    ImGui::LogFinish ();
  };
  const std::string title = NARO_IniEditorWindows [0].title;
  ASSERT_TRUE (ChooseMenuItem (ui, body, title, "Collapse/Expand", "Collapse/Expand", drawn));
  Frame ();
  // Sections without a visible row are not counted, so these are the three of the file.
  EXPECT_EQ (NARO_IniEditorWindows [0].collapsedSections.size (), 3u) << "every section shown";
  ASSERT_TRUE (ChooseMenuItem (ui, body, title, "Collapse/Expand", "Collapse/Expand", drawn));
  Frame ();
  EXPECT_TRUE (NARO_IniEditorWindows [0].collapsedSections.empty ()) << "chosen again it opens them all";

  // View > Unused Settings shows the rows and hides the hint.
  ASSERT_TRUE (ChooseMenuItem (ui, body, title, "Unused Settings", "Unused Settings", drawn));
  Frame ();
  EXPECT_TRUE (NARO_IniEditorWindows [0].showUnused);
  EXPECT_EQ (drawn.find ("Unused settings are hidden by default."), std::string::npos);

  // File > New Window: one window more, after the windows were drawn.
  ASSERT_TRUE (ChooseMenuItem (ui, body, title, "New Window", "New Window", drawn));
  // Checked without another Frame: the window is already in the list when the click's own frames
  // are over.
  EXPECT_EQ (NARO_IniEditorWindows.size (), 2u);
}

namespace
{
  // Clicks the button labelled label of the first editor window's save prompt.
  bool PressPromptButton (Ui& ui, const std::function<void ()>& body, const char* label)
  {
    ImGuiWindow* popup = ImGui::FindWindowByName (NARO_IniEditorWindows [0].promptTitle.c_str ());
    // ImGui keeps the window of a closed popup, so finding it by name is not enough. Active tells
    // whether it is being drawn now.
    if (popup == nullptr || ! popup->Active)
      return false;
    const ImGuiID want = popup->GetID (label);
    ImVec2 at;
    // Sweeps the whole rectangle of the prompt in steps of 8 pixels until the button is hovered,
    // so the layout of the buttons does not matter.
    if (! ui.Seek (popup->Pos, ImVec2 (popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y), 8.0f, body,
                   [&] { return GImGui->HoveredId == want; }, &at))
      return false;
    ui.Click (at, body);
    return true;
  }
}

TEST_F (IniEditorFrames, PromptAnswersForCloseAndReload)
{
  const std::wstring path = Write (L"dxgi.ini", "[Render.DXGI]\r\nFoo=1\r\n");
  const std::string before = ovtest::ReadFileText (path);
  Open (path);
  const std::function<void ()> body = [this] {
    ImGui::LogToBuffer ();
    NARO_UI_IniEditor_Draw ();
    drawn = GImGui->LogBuffer.c_str ();
    ImGui::LogFinish ();
  };
  Frame ();
  Edit (NARO_IniEditorWindows [0], "Foo", "2");
  Frame ();

  // Cancel keeps the window and its edit.
  Key (ImGuiKey_Escape);
  ASSERT_TRUE (PressPromptButton (ui, body, "Cancel"));
  ASSERT_EQ (NARO_IniEditorWindows.size (), 1u);
  // Cancel forgets the close, so the reload chosen next starts from a clean pending state.
  EXPECT_EQ (NARO_IniEditorWindows [0].pendingAction, PendingNone);
  EXPECT_TRUE (NARO_IniEditorWindows [0].dirty);

  // Save for a waiting reload writes first, then shows what was saved.
  const std::string title = NARO_IniEditorWindows [0].title;
  ASSERT_TRUE (ChooseMenuItem (ui, body, title, "Reload File", "Reload File", drawn));
  EXPECT_EQ (NARO_IniEditorWindows [0].pendingAction, PendingReload);
  // The text can be 2 in the end only if the write came before the reload; the other way round the
  // file's 1 would have come back.
  ASSERT_TRUE (PressPromptButton (ui, body, "Save"));
  EXPECT_FALSE (NARO_IniEditorWindows [0].dirty);
  EXPECT_EQ (Find (NARO_IniEditorWindows [0].settings, "Foo")->text, "2");
  EXPECT_NE (ovtest::ReadFileText (path), before);

  // Don't Save closes without writing.
  const std::string saved = ovtest::ReadFileText (path);
  Edit (NARO_IniEditorWindows [0], "Foo", "3");
  Frame ();
  // The prompt had the focus before it closed, so the editor is focused again for Ctrl+W to reach
  // it.
  FocusEditor (0);
  Key (ImGuiKey_W, { ImGuiMod_Ctrl });
  ASSERT_TRUE (PressPromptButton (ui, body, "Don't Save"));
  EXPECT_TRUE (NARO_IniEditorWindows.empty ());
  EXPECT_EQ (ovtest::ReadFileText (path), saved);
}
