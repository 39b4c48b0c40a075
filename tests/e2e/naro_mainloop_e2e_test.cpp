// The real NARO.exe: idle cost, the tray icon after the first present, the watchdog, and
// the ordered shutdown from a second start or the tray menu.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <utility/ov_utility/naro_messages.h>

using namespace std::chrono_literals;

namespace
{
  // Adds kernel and user time and returns milliseconds: FILETIME counts units of 100 ns, so
  // 1,500,000 units divided by 10000 give 150 ms. A failed query returns 0.
  uint64_t CpuMs (HANDLE process)
  {
    FILETIME c, e, k, u;
    if (!GetProcessTimes (process, &c, &e, &k, &u))
      return 0;
    // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32
    // is undefined. High 1 and low 0 give 4294967296.
    auto v = [] (const FILETIME& f) { return (static_cast<uint64_t> (f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return (v (k) + v (u)) / 10000;
  }

  // Returns 0xDEADBEEF when the value is missing or is not a DWORD, so a caller can tell "not
  // written" from a stored 0.
  DWORD ReadDword (const wchar_t* name)
  {
    DWORD v = 0, size = sizeof (v);
    if (RegGetValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }

  // Gives each test its own folder with a copy of the program, whose log is read from there.
  // Processes are killed by image name before and after, so no instance carries over from one test
  // to the next.
  class NaroLoop : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (L"NARO.exe");
      // The first-run choice of the library's view is a modal popup whose dimming keeps
      // frames coming: these runs are of a user who has made it.
      ovtest::SetSettingBool (L"Library View Chosen", true);
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override { ovtest::KillAll (L"NARO.exe"); }
    std::string Log (void) { return ovtest::ReadFileText (m_dir / L"NARO.log"); }
    // Polls by reading the whole log again, so a line written before the call counts as well.
    bool LogHas (const std::string& text, std::chrono::milliseconds deadline = 20s)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (text) != std::string::npos; }, deadline);
    }
    // Offset of the first occurrence; comparing two offsets compares the order of the lines. An
    // absent text gives npos, the largest value, so presence has to be asserted before a less-than
    // check means anything.
    size_t At (const std::string& text) { return Log ().find (text); }

    // Has to stay declared before m_exe, whose initialiser uses it: members are initialised in
    // declaration order.
    ovtest::TempDir m_dir { L"naroloop" };
    std::wstring    m_exe = m_dir / L"NARO.exe";
  };
}

TEST_F (NaroLoop, IdlesWithItsIconAndQuitsFromASecondStart)
{
  // Cleared first, so that values found after the exit can only come from this run.
  for (const wchar_t* v : { L"UI Width", L"UI Height", L"UI Position X", L"UI Position Y" })
    RegDeleteKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", v);
  ovtest::Process a;
  ASSERT_TRUE (a.start (m_exe, L"", m_dir.path ()));
  HWND notify = ovtest::WaitForWindow (NARO_NOTIFY_CLASS, a.pid (), 30s);
  ASSERT_NE (notify, nullptr);
  ASSERT_TRUE (LogHas ("Added the notification icon"));
  ASSERT_NE (At ("Presented first frame!"), std::string::npos);
  EXPECT_LT (At ("Presented first frame!"), At ("Added the notification icon")) << "the icon waits for the first present";

  // Idle: blocked in the message wait.
  ovtest::WaitUntil ([] { return false; }, 1500ms);
  // The baseline is taken after a settling pause, so start-up work is not counted as idle cost.
  const uint64_t before = CpuMs (a.handle ());
  // The predicate is never true, so this simply lets the full 3 seconds pass. The limit of 50 ms
  // is under 2% of one core.
  ovtest::WaitUntil ([] { return false; }, 3s);
  EXPECT_LT (CpuMs (a.handle ()) - before, 50u) << "CPU time over 3 idle seconds";

  // Still awake for a posted message.
  DWORD_PTR result = 0;
  // Nonzero only if the window's thread handled the message within 5 seconds, which shows that the
  // low CPU time is not a hang.
  EXPECT_TRUE (SendMessageTimeoutW (notify, NARO_WM_REFRESH, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));

  ovtest::Process q;
  // The second process has to end by itself before the first is waited for.
  ASSERT_TRUE (q.start (m_exe, L"Quit", m_dir.path ()));
  ASSERT_TRUE (q.wait (30s));
  ASSERT_TRUE (a.wait (20s)) << "the running instance did not quit";
  EXPECT_EQ (a.exitCode (), 0u);
  const std::string log = Log ();
  const char* order [] = { "Exited main loop...", "Wrote the last selected game to registry: ",
                           "Wrote the collapsible category state to the registry.", "Wrote the maximized state to the registry: ",
                           "Wrote the window size to the registry: ", "Wrote the window position to the registry: ",
                           "Killing timers...", "Shutting down ImGui...", "Destroying notification icon...",
                           "Destroying ImGui context...", "Exiting process with code 0" };
  // Each search starts at the previous hit: with the last line found at 500, one that stands only
  // at 300 counts as missing. A missing line leaves the position alone, so the rest are still
  // checked.
  size_t at = 0;
  for (const char* line : order)
  {
    const size_t found = log.find (line, at);
    EXPECT_NE (found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE (ReadDword (L"UI Width"), 0xDEADBEEFu);
  EXPECT_NE (ReadDword (L"UI Height"), 0xDEADBEEFu);
  EXPECT_NE (ReadDword (L"UI Position X"), 0xDEADBEEFu);
}

TEST_F (NaroLoop, TrayExitEndsIt)
{
  ovtest::Process a;
  ASSERT_TRUE (a.start (m_exe, L"", m_dir.path ()));
  HWND notify = ovtest::WaitForWindow (NARO_NOTIFY_CLASS, a.pid (), 30s);
  ASSERT_NE (notify, nullptr);
  ASSERT_TRUE (LogHas ("Processed first frame!"));
  // The command goes straight to the notification window, without opening the menu. Posting
  // returns at once, so the exit is seen by waiting for the process.
  PostMessageW (notify, WM_COMMAND, 4913, 0);
  ASSERT_TRUE (a.wait (20s));
  EXPECT_EQ (a.exitCode (), 0u);
  EXPECT_TRUE (LogHas ("Exiting process with code 0", 2s));
}

TEST_F (NaroLoop, WatchdogFinishesAStartThatNeverPresents)
{
  // The watchdog's own line is verbose: log everything for this run.
  HKEY key = nullptr;
  ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr), ERROR_SUCCESS);
  const DWORD verbose = 6;
  RegSetValueExW (key, L"Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*> (&verbose), sizeof (verbose));
  RegCloseKey (key);
  // The destructor removes the setting even when a failed ASSERT returns from the test early.
  struct RestoreLogging { ~RestoreLogging (void) { RegDeleteKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane", L"Logging"); } } restore;

  ovtest::Process a;
  // Started minimised and without activation, so that no frame gets presented and the watchdog has
  // something to finish.
  ASSERT_TRUE (a.start (m_exe, L"", m_dir.path (), SW_SHOWMINNOACTIVE));
  HWND notify = ovtest::WaitForWindow (NARO_NOTIFY_CLASS, a.pid (), 30s);
  ASSERT_NE (notify, nullptr);
  ASSERT_TRUE (LogHas ("Entering main loop..."));
  EXPECT_TRUE (LogHas ("Nothing has been presented 5 seconds after startup; finishing startup now.", 30s));
  const std::string log = Log ();
  EXPECT_EQ (log.find ("Presented first frame!"), std::string::npos);
  const size_t icon = log.find ("Added the notification icon");
  ASSERT_NE (icon, std::string::npos) << "a minimised start adds the icon at once";
  // Searching from one past the first hit finds a second icon line if there is one.
  EXPECT_EQ (log.find ("Added the notification icon", icon + 1), std::string::npos) << "and the deferred start not again";
  EXPECT_LT (icon, log.find ("Entering main loop..."));
  PostMessageW (notify, WM_CLOSE, 0, 0);
  ASSERT_TRUE (a.wait (20s));
}
