// NARO started as an elevated-launch instance: start-up step 1 handles the request before
// anything else and ends the process with the result; a request from a process that is not
// NARO, or from one that is gone, starts nothing and ends with 0.
#include <gtest/gtest.h>

#include <harness/harness.h>

using namespace std::chrono_literals;

TEST (NaroElevatedLaunch, RefusesForeignAndDeadRequesters)
{
  ovtest::KillAll (L"NARO.exe");
  ovtest::TempDir    dir (L"elevated");
  const std::wstring exe = dir / L"NARO.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));

  const std::wstring child  = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe";
  const std::wstring report = dir / L"report.txt";

  ovtest::Process gone;
  ASSERT_TRUE (gone.start (child, L"\"" + (dir / L"gone.txt") + L"\" 0"));
  ASSERT_TRUE (gone.wait (20s));
  const DWORD deadPid = gone.pid ();
  gone = ovtest::Process ();

  struct Case { DWORD pid; const char* why; };
  const Case cases [] = {
    { GetCurrentProcessId (), "the test program is another executable" },
    { deadPid,                "the requester has ended" },
    { 0x7FFFFFF0,             "no such process" },
  };
  for (const Case& c : cases)
  {
    ovtest::Process p;
    ASSERT_TRUE (p.start (exe, L"\"" + child + L"\" \"" + report + L"\" NARO_ElevatedLaunch=" + std::to_wstring (c.pid) + L":4",
                          dir.path ())) << c.why;
    ASSERT_TRUE (p.wait (30s)) << c.why;
    EXPECT_EQ (p.exitCode (), 0u) << c.why;
  }
  EXPECT_FALSE (ovtest::FileExists (report)) << "nothing was started";

  // The registry request takes the same requester check.
  ovtest::Process registry;
  ASSERT_TRUE (registry.start (exe, L"\"" + exe + L"\" NARO_ElevatedRegistry=" + std::to_wstring (GetCurrentProcessId ()) + L":4",
                               dir.path ()));
  ASSERT_TRUE (registry.wait (30s));
  EXPECT_EQ (registry.exitCode (), 0u) << "a request from another executable writes nothing";
  EXPECT_FALSE (ovtest::FileExists (dir / L"NARO.log")) << "the hand-over runs before logging exists";
}
