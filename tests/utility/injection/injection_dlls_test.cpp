// The framework's versions and the swap of staged ".new" libraries.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/service_fixture.h>

#include <chrono>

using namespace std::chrono_literals;

TEST (InjectionDlls, VersionsAndTheirTable)
{
  ovtest::ControllerScope scope (L"dll-versions");
  scope.InstallService (L"host_1020", L"orvane_25311");
  ovtest::LogCapture log;
  NARO_InjectionContext& ctx = scope.Create ();
  // The 32-bit build logs only the two 32-bit rows.
  const std::string table = std::string (
    "Orvane DLL files and service hosts have been refreshed...\n"
    "+------------------+-------------------------------------+\n"
    "| Orvane32.dll     | 25.3.11.0\n"
    "|  NAROsvc32.exe   | 1.0.2.0\n") +
    (ovtest::kDrivesBothHosts ? "| Orvane64.dll     | 25.3.11.0\n"
                                "|  NAROsvc64.exe   | 1.0.2.0\n" : "") +
    "+------------------+-------------------------------------+";
  EXPECT_EQ (log.count (table), 1u) << "the first refresh: the previous texts were empty";
  EXPECT_TRUE (ctx.ConsumeVersionsChanged ());
  EXPECT_FALSE (ctx.ConsumeVersionsChanged ()) << "read and cleared";

  // A new host alone is no news for the library tab.
  scope.InstallService (L"host_10100", L"orvane_25311");
  log.clear ();
  ctx._RefreshOVDLLVersions ();
  EXPECT_FALSE (ctx.GetVersions ()->bVersionsChanged);
  EXPECT_EQ (ctx.GetVersions ()->svc32, L"1.0.10.0");
  EXPECT_FALSE (log.has ("have been refreshed"));

  // A missing library: empty text, and the flag.
  DeleteFileW ((scope.install + L"\\Orvane32.dll").c_str ());
  ctx._RefreshOVDLLVersions ();
  EXPECT_TRUE (ctx.GetVersions ()->dll32.empty ());
  EXPECT_TRUE (ctx.GetVersions ()->bVersionsChanged);
}

TEST (InjectionDlls, StagedLibrariesReplaceTheOldOnes)
{
  ovtest::ControllerScope scope (L"dll-swap");
  scope.InstallService (L"host_1020", L"orvane_25311");
  NARO_InjectionContext& ctx = scope.Create ();
  const std::wstring dll = scope.install + L"\\Orvane64.dll", staged = scope.install + L"\\Orvane64.new";
  const std::wstring newer = ovtest::ServiceFixture (L"orvane_210811\\Orvane64.dll");
  ovtest::WriteFileText (scope.install + L"\\notes.old", "the user's");

  // A running host named by the PID file is ended; the files are swapped.
  {
    ovtest::Process host;
    ASSERT_TRUE (host.start (scope.install + L"\\Servlet\\NAROsvc64.exe", L"Start", scope.data + L"\\Servlet"));
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::FileExists (scope.PidFile (64)); }, 20s));
    ASSERT_TRUE (CopyFileW (newer.c_str (), staged.c_str (), FALSE));
    ctx._ApplyPendingDllUpdates ();
    EXPECT_TRUE (host.wait (10s)) << "the host holding the library ended";
    EXPECT_FALSE (ovtest::FileExists (staged));
    EXPECT_TRUE (ovtest::FileExists (scope.install + L"\\Orvane64.old"));
    ctx._RefreshOVDLLVersions ();
    EXPECT_EQ (ctx.GetVersions ()->dll64, L"21.08.11.0");
    EXPECT_TRUE (ovtest::FileExists (scope.install + L"\\notes.old")) << "other .old files are the user's";
  }

  // A PID file naming a process that is no host and does not hold the library: it is
  // left running, and the swap happens all the same.  A locked .old gets a stamped name.
  {
    ovtest::Process plain;
    ASSERT_TRUE (plain.start (ovtest::Wide (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_game.exe", L""));
    ASSERT_NE (ovtest::WaitForWindow (L"NARO_FixtureGame", plain.pid (), 20s), nullptr);
    scope.WritePid (64, plain.pid ());
    HANDLE locked = CreateFileW ((scope.install + L"\\Orvane64.old").c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (locked, INVALID_HANDLE_VALUE);
    ASSERT_TRUE (CopyFileW (ovtest::ServiceFixture (L"orvane_25311\\Orvane64.dll").c_str (), staged.c_str (), FALSE));
    ovtest::LogCapture log;
    ctx._ApplyPendingDllUpdates ();
    CloseHandle (locked);
    EXPECT_FALSE (plain.wait (0ms)) << "still running";
    EXPECT_TRUE (log.has ("named by the PID file is no service host and does not hold Orvane64.dll; it was left running."));
    EXPECT_FALSE (ovtest::FileExists (staged)) << "swapped anyway";
    EXPECT_FALSE (ovtest::FileExists (scope.PidFile (64)));
    WIN32_FIND_DATAW found = { };
    HANDLE find = FindFirstFileW ((scope.install + L"\\Orvane64_*.old").c_str (), &found);
    EXPECT_NE (find, INVALID_HANDLE_VALUE) << "the time-stamped name";
    if (find != INVALID_HANDLE_VALUE)
      FindClose (find);
    ctx._RefreshOVDLLVersions ();
    EXPECT_EQ (ctx.GetVersions ()->dll64, L"25.3.11.0");
  }
}
