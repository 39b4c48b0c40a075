// PELA.exe end to end under Wine: start-up, the single-instance hand-over between real
// processes, the log, idling and the exit through the notification menu.
#include <gtest/gtest.h>

#include <harness/harness.h>

using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kViewerNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kViewerMain   = L"PELA_ImGuiWindow";

  std::wstring LogPath (void) { return ovtest::BinDir () + L"\\PELA.log"; }
  std::string ViewerLog (void) { return ovtest::ReadFileText (LogPath ()); }
  size_t Count (const std::string& text, const std::string& what)
  {
    size_t n = 0;
    // The search resumes one character past each hit, so overlapping matches count too: "aaa"
    // holds "aa" twice.
    for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
      ++n;
    return n;
  }
  // Reads the log afresh on every try, so a line the viewer writes during the wait is found. A
  // match already in the file counts as well: this proves that a line is present, not that it is
  // new.
  bool ViewerLogHas (const std::string& what, std::chrono::milliseconds deadline = 10s)
  {
    return ovtest::WaitUntil ([&] { return ViewerLog ().find (what) != std::string::npos; }, deadline);
  }
  void SetViewerDword (const wchar_t* name, DWORD v)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_DWORD, &v, sizeof (v));
  }
  void SetViewerBool (const wchar_t* name, bool v)
  {
    // Stored as one byte of REG_BINARY, not as a REG_DWORD, so ViewerDword can't read these values
    // back.
    const BYTE b = v ? 1 : 0;
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_BINARY, &b, 1);
  }
  DWORD ViewerDword (const wchar_t* name)
  {
    DWORD v = 0, size = sizeof (v);
    // The type filter makes a value of another type fail just like a missing one. Both give
    // 0xDEADBEEF, which the tests take to mean "not stored".
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }

  class PelaExe : public ::testing::Test
  {
  protected:
    // The processes go before the registry key, so that no viewer left running can take the
    // single-instance role or write settings back. The two values follow the deletion, which would
    // otherwise remove them.
    void SetUp (void) override
    {
      ovtest::KillAll (L"PELA.exe");
      ovtest::KillAll (L"PELA32.exe");
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
      SetViewerDword (L"Logging", 6);
      SetViewerDword (L"Screenshots Hotkeys", 0);
    }
    void TearDown (void) override
    {
      ovtest::KillAll (L"PELA.exe");
      ovtest::KillAll (L"PELA32.exe");
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
    }
    // Starts the viewer and waits for its notification and main windows.
    bool StartRunning (ovtest::Process& p, const std::wstring& args = L"")
    {
      if (!p.start (ovtest::PelaExe (), args, ovtest::BinDir ()))
        return false;
      // The waits run one after the other, up to 20 s each. Both look for this process's own
      // windows, so those of another running viewer don't satisfy them.
      return ovtest::WaitForWindow (kViewerNotify, p.pid (), 20s) != nullptr && ovtest::WaitForWindow (kViewerMain, p.pid (), 20s) != nullptr;
    }
    // Starts a second viewer and waits for it to end; its exit code, or -1 on time-out.
    long RunToEnd (const std::wstring& args)
    {
      ovtest::Process p;
      // A start that fails gives -1 as well, so a caller that compares with 0 catches both cases.
      if (!p.start (ovtest::PelaExe (), args, ovtest::BinDir ()) || !p.wait (20s))
        return -1;
      return static_cast<long> (p.exitCode ());
    }
  };
}

TEST_F (PelaExe, StartsWithWindowsIconAndLog)
{
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a));
  // The checks below read one snapshot of the log, so this late start-up line must be there before
  // the snapshot is taken.
  ASSERT_TRUE (ViewerLogHas ("Entering main loop..."));
  const std::string log = ViewerLog ();
#ifdef _WIN64
  EXPECT_NE (log.find ("Initializing Orvane Image Viewer (PELA) 64-bit..."), std::string::npos);
#else
  EXPECT_NE (log.find ("Initializing Orvane Image Viewer (PELA) 32-bit..."), std::string::npos);
#endif
  EXPECT_NE (log.find ("|    > version     | 1.0.0"), std::string::npos);
  EXPECT_NE (log.find ("Max severity to log was set to 6"), std::string::npos);
  EXPECT_NE (log.find ("Creating notification icon..."), std::string::npos);
  EXPECT_FALSE (ovtest::FileExists (ovtest::BinDir () + L"\\PELATMPDIR"));
  EXPECT_FALSE (ovtest::FileExists (ovtest::BinDir () + L"\\PELATMPFILE.tmp"));
  // The zeroed buffer leaves an empty name if the call fails, and the length check then skips the
  // test for it. Names of one or two letters are skipped because they could turn up in the log by
  // chance.
  wchar_t user [256] = { };
  DWORD size = 256;
  GetUserNameW (user, &size);
  const std::wstring name (user);
  if (name.size () > 2)
  {
    EXPECT_EQ (log.find (std::string (name.begin (), name.end ())), std::string::npos) << "the user's name is masked";
  }

  // Idle: no frames without input.
  FILETIME c, e, k0, u0, k1, u1;
  ASSERT_TRUE (GetProcessTimes (a.handle (), &c, &e, &k0, &u0));
  // The condition never holds, so this is a plain pause of 3 seconds.
  ovtest::WaitUntil ([] { return false; }, 3s);
  ASSERT_TRUE (GetProcessTimes (a.handle (), &c, &e, &k1, &u1));
  auto ticks = [] (const FILETIME& f) { return (uint64_t (f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  // Kernel and user time are added up, so work done in either one counts.
  const uint64_t used = (ticks (k1) - ticks (k0)) + (ticks (u1) - ticks (u0));
  // 50 * 10000 units of 100 ns are 50 ms, under 2 % of the 3 seconds.
  EXPECT_LT (used, 50u * 10000u) << "CPU time over 3 idle seconds, 100-ns units";

  // The second start keeps the first start's log.
  HWND notify = ovtest::FindWindowOf (kViewerNotify, a.pid ());
  // The command is posted rather than sent, so the test doesn't block inside a process that is
  // about to end.
  PostMessageW (notify, WM_COMMAND, 4913, 0);
  ASSERT_TRUE (a.wait (20s));
  EXPECT_EQ (a.exitCode (), 0u);
  EXPECT_TRUE (ViewerLogHas ("Exiting process with code 0", 1s));
  // SetUp deleted the key, so a size found now was stored during this run.
  EXPECT_NE (ViewerDword (L"UI Width"), 0xDEADBEEFu);
  EXPECT_NE (ViewerDword (L"UI Height"), 0xDEADBEEFu);

  ovtest::Process b;
  ASSERT_TRUE (StartRunning (b));
  EXPECT_TRUE (ovtest::FileExists (LogPath () + L".bak"));
  EXPECT_NE (ovtest::ReadFileText (LogPath () + L".bak").find ("Exiting process with code 0"), std::string::npos);
}

TEST_F (PelaExe, SecondStartHandsOverAndEnds)
{
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a));
  EXPECT_EQ (RunToEnd (L""), 0);                          // restores A
  EXPECT_EQ (RunToEnd (L"C:\\pictures\\one.png"), 0);     // path handed over
  // Reading the path in the log shows that it arrived, which the exit code of the second process
  // alone would not.
  EXPECT_TRUE (ViewerLogHas ("WM_COPYDATA: C:\\pictures\\one.png"));
  EXPECT_TRUE (ovtest::FindWindowOf (kViewerNotify, a.pid ()) != nullptr);
}

TEST_F (PelaExe, APathTooLongToHandOverTakesOver)
{
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a));
  // The drive prefix is 3 units, and 3 + 257 = 260 without the terminator, so the path no longer
  // fits a buffer of MAX_PATH units.
  const std::wstring path = L"C:\\" + std::wstring (257, L'q');   // 260 units
  ovtest::Process b;
  ASSERT_TRUE (b.start (ovtest::PelaExe (), path, ovtest::BinDir ()));
  EXPECT_TRUE (a.wait (20s)) << "the running instance is closed";
  EXPECT_TRUE (ovtest::WaitForWindow (kViewerNotify, b.pid (), 20s) != nullptr) << "the new one runs";
}

TEST_F (PelaExe, SwitchesReachTheRunningInstances)
{
  // Must be stored before the first start. It lets the plain second viewer below stay open beside
  // the first, while a viewer started with a switch still ends by itself.
  SetViewerBool (L"Multiple Instances", true);
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a));
  EXPECT_EQ (RunToEnd (L"/CaptureScreen"), 0);
  EXPECT_TRUE (ViewerLogHas ("Received request to capture screen..."));
  // Gives a repeated request time to reach the log, so that the count of one means something.
  ovtest::WaitUntil ([] { return false; }, 500ms);
  EXPECT_EQ (Count (ViewerLog (), "Received request to capture screen..."), 1u);

  ovtest::Process b;
  ASSERT_TRUE (b.start (ovtest::PelaExe (), L"", ovtest::BinDir ()));   // a further instance
  ASSERT_TRUE (ovtest::WaitForWindow (kViewerNotify, b.pid (), 20s) != nullptr);
  // The blanks around the switch must not hide it, and one call has to end both viewers.
  EXPECT_EQ (RunToEnd (L" /exit "), 0);
  EXPECT_TRUE (a.wait (20s));
  EXPECT_TRUE (b.wait (20s));
}

TEST_F (PelaExe, AFirstInstanceActsOnItsOwnSwitch)
{
  ovtest::Process a;
  ASSERT_TRUE (StartRunning (a, L"/CaptureRegion"));
  EXPECT_TRUE (ViewerLogHas ("Received request to capture region..."));
  // Here the wait is expected to time out: a first instance carries out the switch and stays,
  // unlike the ones in RunToEnd.
  EXPECT_FALSE (a.wait (200ms)) << "it keeps running";
}
