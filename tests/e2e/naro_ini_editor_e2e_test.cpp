// The real NARO.exe with configuration editor windows: Ctrl+Shift+N opens one inside the
// main window, Escape closes a clean window, and Ctrl+Q in an editor ends the launcher
// even when closing would only hide it.
#include <gtest/gtest.h>

#include <harness/harness.h>

using namespace std::chrono_literals;

namespace
{
  // Each test runs its own copy of the launcher in a temporary folder, and follows it through the
  // log written there.
  class NaroIniEditor : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
      // With this on, closing the main window only hides it. That is what gives the Ctrl+Q test
      // its meaning: a mere close would leave the process running.
      ovtest::SetSettingBool (L"Minimize To Notification Area On Close", true);
      ovtest::SetSettingBool (L"Open In Service Mode", false);
    }
    void TearDown (void) override
    {
      // The launcher is ended before the setting goes back and before the temporary folder with
      // its executable is removed.
      ovtest::KillAll (L"NARO.exe");
      ovtest::SetSettingBool (L"Minimize To Notification Area On Close", false);
    }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    size_t Count (const std::string& text)
    {
      const std::string log = Log ();
      size_t n = 0;
      // Moves on by one character after each hit, so overlapping matches would count too.
      for (size_t at = log.find (text); at != std::string::npos; at = log.find (text, at + 1))
        ++n;
      return n;
    }
    // Waits for at least n occurrences and reads the whole log again at each look, because the
    // launcher is still writing it.
    bool LogCount (const std::string& text, size_t n)
    {
      return ovtest::WaitUntil ([&] { return Count (text) >= n; }, 30s);
    }
    // Must stay above m_exe, whose initializer uses it; members are set up in the order of their
    // declaration.
    ovtest::TempDir m_dir { L"narinieditor" };
    std::wstring    m_exe = m_dir / L"NARO.exe";
  };
}

TEST_F (NaroIniEditor, OpensAndEscapeClosesACleanWindow)
{
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
  ASSERT_TRUE (LogCount ("Processed first frame!", 1));
  // The key chords need a visible window, and the first frame in the log does not by itself say
  // that there is one.
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);

  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL, VK_SHIFT }, 'N'));
  ASSERT_TRUE (LogCount ("[IniEditor] New window: Untitled - Editor###IniEditor-0", 1)) << Log ();
  ovtest::Screenshot shot;
  EXPECT_TRUE (ovtest::CaptureScreen (shot, 10s)) << "the editor inside the main window";

  // Escape closes the clean window.
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_ESCAPE));
  ASSERT_TRUE (LogCount ("[IniEditor] Closed window: Untitled - Editor###IniEditor-0", 1));
  // A wait of zero only asks whether the process has ended; false means it is still running.
  EXPECT_FALSE (p.wait (0ms)) << "the launcher goes on";
}

TEST_F (NaroIniEditor, CtrlQInACleanEditorQuitsAlthoughClosingWouldHide)
{
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
  ASSERT_TRUE (LogCount ("Processed first frame!", 1));
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);

  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL, VK_SHIFT }, 'N'));
  ASSERT_TRUE (LogCount ("[IniEditor] New window: Untitled - Editor###IniEditor-0", 1)) << Log ();
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  // A launcher that was only hidden would run into this time limit.
  ASSERT_TRUE (p.wait (30s)) << "the launcher ended";
  EXPECT_EQ (p.exitCode (), 0u);
}
