// NARO as a single instance: hand-over to the running instance, Quit, and the refusal of
// hand-over records from other programs.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <utility/ov_utility/naro_messages.h>

using namespace std::chrono_literals;

namespace
{
  class NaroInstance : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override { ovtest::KillAll (L"NARO.exe"); }

    // Starts NARO and waits for its notification window.
    HWND StartFirst (ovtest::Process& p)
    {
      EXPECT_TRUE (p.start (m_exe, L"", m_dir.path ()));
      return ovtest::WaitForWindow (NARO_NOTIFY_CLASS, p.pid (), 30s);
    }
    // Runs a second NARO to its end and returns the exit code.
    DWORD RunSecond (const std::wstring& args)
    {
      ovtest::Process p;
      EXPECT_TRUE (p.start (m_exe, args, m_dir.path ()));
      EXPECT_TRUE (p.wait (30s)) << "second instance did not end";
      return p.exitCode ();
    }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    bool LogHas (const std::string& text, std::chrono::milliseconds deadline = 20s)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (text) != std::string::npos; }, deadline);
    }

    ovtest::TempDir m_dir { L"naro" };
    std::wstring    m_exe = m_dir / L"NARO.exe";
  };
}

TEST_F (NaroInstance, HandsSwitchesToTheRunningInstanceAndQuits)
{
  ovtest::Process a;
  HWND notify = StartFirst (a);
  ASSERT_NE (notify, nullptr);
  ASSERT_TRUE (LogHas ("Entering main loop..."));

  // "Start Temp" for another instance asks for a start with auto-stop; the sender ends with 0.
  EXPECT_EQ (RunSecond (L"Start Temp"), 0u);
  EXPECT_TRUE (LogHas ("Attempting to START the service..."));

  // Switch words inside a path are data: this only restores the running instance.
  EXPECT_EQ (RunSecond (L"\"C:\\Quit\\Stop Here\""), 0u);
  EXPECT_EQ (WaitForSingleObject (a.handle (), 0), static_cast<DWORD> (WAIT_TIMEOUT)) << "the running instance quit";
  EXPECT_EQ (Log ().find ("Attempting to STOP the service"), std::string::npos);

  // The running instance kept its log: the later starts could neither rotate nor write it.
  EXPECT_NE (Log ().find ("| NARO Executable  | "), std::string::npos);
  EXPECT_FALSE (ovtest::FileExists (m_dir / L"NARO.log.bak"));

  EXPECT_EQ (RunSecond (L"quit"), 0u);
  ASSERT_TRUE (a.wait (20s)) << "running instance did not quit";
  EXPECT_EQ (a.exitCode (), 0u);
  EXPECT_TRUE (LogHas ("Exiting process with code 0", 1s));
}

TEST_F (NaroInstance, AHandOverEndsWithItsExitCodeAsTheShellSeesIt)
{
  // Started from a shell right beside a running instance, the second process hands over
  // and ends while its graphics preload may still be loading: it must end cleanly.
  ovtest::Process a;
  HWND notify = StartFirst (a);
  ASSERT_NE (notify, nullptr);
  ASSERT_TRUE (LogHas ("Entering main loop..."));
  EXPECT_EQ (ovtest::ShellExitStatus (m_exe, L"Start Temp", 60s), 0) << "Start Temp";
  EXPECT_TRUE (LogHas ("Attempting to START the service..."));
  EXPECT_EQ (ovtest::ShellExitStatus (m_exe, L"Quit", 60s), 0) << "Quit";
  ASSERT_TRUE (a.wait (20s)) << "running instance did not quit";
  EXPECT_EQ (a.exitCode (), 0u);
}

TEST_F (NaroInstance, QuitWithoutARunningInstanceEndsItself)
{
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_exe, L"Quit", m_dir.path ()));
  ASSERT_TRUE (p.wait (30s));
  EXPECT_EQ (p.exitCode (), 0u);
  // A start after that rotates the log.
  ovtest::Process q;
  ASSERT_TRUE (q.start (m_exe, L"Quit", m_dir.path ()));
  ASSERT_TRUE (q.wait (30s));
  EXPECT_TRUE (ovtest::FileExists (m_dir / L"NARO.log.bak"));
}

TEST_F (NaroInstance, AHandOverKeepsThePreviousRunsLog)
{
  // Run and quit: its log is the one to keep.
  ovtest::Process a;
  ASSERT_TRUE (a.start (m_exe, L"Minimize", m_dir.path ()));
  ASSERT_NE (ovtest::WaitForWindow (NARO_NOTIFY_CLASS, a.pid (), 30s), nullptr);
  ASSERT_TRUE (LogHas ("Entering main loop..."));
  EXPECT_EQ (RunSecond (L"Quit"), 0u);
  ASSERT_TRUE (a.wait (20s)) << "the first run did not quit";
  const std::string first = Log ();
  ASSERT_NE (first.find ("|    > arguments   | Minimize"), std::string::npos) << first;

  // Run again: the first run's log becomes the ".bak".
  ovtest::Process b;
  HWND notify = StartFirst (b);
  ASSERT_NE (notify, nullptr);
  ASSERT_TRUE (LogHas ("Entering main loop..."));
  EXPECT_EQ (ovtest::ReadFileText (m_dir / L"NARO.log.bak"), first);

  // A start that hands over cannot rotate the open log, and loses nothing trying.
  EXPECT_EQ (RunSecond (L"Quit"), 0u);
  ASSERT_TRUE (b.wait (20s)) << "the second run did not quit";
  EXPECT_EQ (ovtest::ReadFileText (m_dir / L"NARO.log.bak"), first) << "the first run's log was lost";
  EXPECT_NE (Log ().find ("Exiting process with code 0"), std::string::npos) << "the second run's log";
}

TEST_F (NaroInstance, RefusesHandOverRecordsFromOtherPrograms)
{
  ovtest::Process a;
  HWND notify = StartFirst (a);
  ASSERT_NE (notify, nullptr);
  ASSERT_TRUE (LogHas ("Entering main loop..."));

  HWND own = CreateWindowExW (0, L"STATIC", L"sender", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE (own, nullptr);
  wchar_t text [] = L"\"C:\\Games\\game.exe\"";
  COPYDATASTRUCT cds = { NARO_COPYDATA_JUMPLIST, sizeof (text), text };

  struct Case { HWND sender; const char* why; };
  const Case cases [] = {
    { own,     "a window of this test program" },
    { notify,  "the receiver's own window named as sender" },
    { nullptr, "no sender window" },
  };
  for (const Case& c : cases)
  {
    DWORD_PTR result = 99;
    ASSERT_TRUE (SendMessageTimeoutW (notify, WM_COPYDATA, reinterpret_cast<WPARAM> (c.sender),
                                      reinterpret_cast<LPARAM> (&cds), SMTO_ABORTIFHUNG, 10000, &result)) << c.why;
    EXPECT_EQ (result, 0u) << c.why;
  }
  EXPECT_TRUE (LogHas ("Refused a hand-over record from a foreign process"));
  EXPECT_EQ (Log ().find ("Recent category of the jump list"), std::string::npos) << "nothing promoted";
  DestroyWindow (own);
}
