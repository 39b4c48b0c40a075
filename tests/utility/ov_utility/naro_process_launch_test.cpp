// The process creation worker: command line and directory rules, the child's environment,
// failures in the launch record, and no handle left behind without a record.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <thread>

#include <utility/ov_utility/naro_process_launch.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/naro_launch_test_support.h"

using namespace std::chrono_literals;

namespace
{
  // The report path is quoted because a temporary folder can contain blanks. For C:\r.txt and code
  // 9 the result is "C:\r.txt" 9, where the number is the exit code the child is to return.
  std::wstring LaunchReportArgs (const std::wstring& report, int code = 0)
  {
    return L"\"" + report + L"\" " + std::to_wstring (code);
  }

  // Writes to the user's stored environment in the registry, not to that of this process; a null
  // value deletes the variable. A failed ASSERT in here marks the test as failed but leaves just
  // this function.
  void SetUserVariable (const wchar_t* name, const wchar_t* value)
  {
    HKEY key = nullptr;
    ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The size is in bytes and includes the closing zero: "ab" takes 3 * 2 = 6 bytes.
    if (value != nullptr)
      RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (value), static_cast<DWORD> ((wcslen (value) + 1) * sizeof (wchar_t)));
    else
      RegDeleteValueW (key, name);
    RegCloseKey (key);
  }
}

TEST (NARO_ProcessLaunch, CommandLineAndDirectoryRules)
{
  struct Case { const wchar_t* path; const wchar_t* params; const wchar_t* cmd; const wchar_t* dir; const char* why; };
  const Case cases [] = {
    { L"",                    L"app.exe -x", L"app.exe -x",               L"",           "no path: the parameters are the command line" },
    { L"C:\\Games\\G\\g.exe", L"",           L"\"C:\\Games\\G\\g.exe\"",   L"C:\\Games\\G", "the quoted path alone" },
    { L"C:\\Games\\G\\g.exe", L"-w 1",       L"\"C:\\Games\\G\\g.exe\" -w 1", L"C:\\Games\\G", "path and parameters" },
    { L"C:\\g.exe",           L"",           L"\"C:\\g.exe\"",             L"C:\\",       "a drive root is kept whole" },
    { L"C:/Games//g.exe",     L"",           L"\"C:/Games//g.exe\"",       L"C:/Games",   "forward slashes and doubled separators" },
    { L"g.exe",               L"",           L"\"g.exe\"",                 L"",           "no separator: no directory" },
  };
  for (const Case& c : cases)
  {
    // One path feeds both functions, since a launch needs the command line and the default
    // directory to agree. In "C:/Games//g.exe" the directory loses both separators, while the
    // quoted path keeps them as written.
    EXPECT_EQ (NARO_Util_BuildLaunchCommandLine (c.path, c.params), c.cmd) << c.why;
    // "C:\" has to keep its backslash: a bare "C:" means the current directory of that drive to
    // Windows, not its root.
    EXPECT_EQ (NARO_Util_GetParentFolder (c.path), c.dir) << c.why;
  }
}

TEST (NARO_ProcessLaunch, ChildSeesTheUserEnvironmentWithTheExtraVariables)
{
  ovtest::TempDir    dir (L"launch");
  ovtest::LaunchLogCapture log;
  // B is in the user's environment and in the launcher's; the launcher-only variable is not
  // the user's, so the child must not see it either.
  SetUserVariable (L"B", L"from the user");
  SetEnvironmentVariableW (L"B", L"from the launcher");
  SetEnvironmentVariableW (L"OV_LAUNCHER_ONLY", L"1");

  const std::wstring   exe    = ovtest::FixtureExe (L"child");
  const std::wstring   report = dir / L"env.txt";
  // An empty value asks for removal, so B must be missing in the child and not present with an
  // empty text, although both the user and the launcher define it.
  NARO_EnvironmentList env { { L"A", L"1" }, { L"B", L"" } };
  ovtest::LaunchRecord         launch;
  // The directory argument is empty, which makes the worker use the program's own folder; the
  // check of the child's cwd relies on this.
  ASSERT_TRUE (NARO_Util_CreateProcess (exe, LaunchReportArgs (report, 9), L"", &env, &launch));
  // The process is created on a worker thread, so the fields of the record are read after the
  // worker is done. Return code 0 stands for a successful creation, not for the child's exit code.
  ASSERT_TRUE (launch.waitWorker ());
  EXPECT_EQ (launch.iReturnCode.load (), 0);
  ASSERT_NE (launch.hProcess.load (), nullptr);
  EXPECT_EQ (GetProcessId (launch.hProcess.load ()), launch.dwProcessID.load ());
  // The exit code is final once the process has ended; before that GetExitCodeProcess would give
  // STILL_ACTIVE. The end of the child also means that its report is complete.
  ASSERT_EQ (WaitForSingleObject (launch.hProcess.load (), 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess (launch.hProcess.load (), &code);
  EXPECT_EQ (code, 9u);

  const ovtest::ChildReport child = ovtest::ReadChildReport (report);
  ASSERT_TRUE (child.present);
  // The count is asked first because at would throw for a missing name; this way the failure
  // message shows "<absent>".
  EXPECT_EQ (child.env.count ("A") ? child.env.at ("A") : "<absent>", "1");
  EXPECT_FALSE (child.has ("B"));
  EXPECT_FALSE (child.has ("OV_LAUNCHER_ONLY"));
  EXPECT_EQ (child.cwd + "\\naro_fixture_child.exe", OV_WideToUTF8 (exe)) << "the working directory is the program's folder";

  const std::string text = log.text ();
  // Checks that each text is somewhere in the log; their order is not compared. "A, B (removed)"
  // shows that a removal is logged differently from a value that is set.
  for (const char* line : { "Creating process...", "Application         : ", "Parameters          : \"",
                            "Parameters (actual) : \"", "Directory           : ", "Environment         : A, B (removed)",
                            "Created process with PID ", "NARO_CreateProcessWorker thread started!",
                            "NARO_CreateProcessWorker thread stopped!" })
    EXPECT_NE (text.find (line), std::string::npos) << line;

  // B was written to the user's registry, which outlasts this process, so it has to be deleted as
  // well as the two process variables.
  SetUserVariable (L"B", nullptr);
  SetEnvironmentVariableW (L"B", nullptr);
  SetEnvironmentVariableW (L"OV_LAUNCHER_ONLY", nullptr);
}

TEST (NARO_ProcessLaunch, WholeCommandLineWithoutPath)
{
  ovtest::TempDir    dir (L"launch");
  const std::wstring report = dir / L"cmd.txt";
  ovtest::LaunchRecord       launch;
  // With an empty path the program has to be named inside the parameters, in quotes of its own,
  // followed by its arguments.
  ASSERT_TRUE (NARO_Util_CreateProcess (L"", L"\"" + ovtest::FixtureExe (L"child") + L"\" " + LaunchReportArgs (report), L"", nullptr, &launch));
  ASSERT_TRUE (launch.waitWorker ());
  EXPECT_EQ (launch.iReturnCode.load (), 0);
  // Nothing here waits for the process itself, so the report is awaited instead of read at once.
  const ovtest::ChildReport child = ovtest::WaitForChildReport (report);
  ASSERT_TRUE (child.present);
  EXPECT_NE (child.cmdline.find ("cmd.txt\" 0"), std::string::npos) << child.cmdline;
}

TEST (NARO_ProcessLaunch, MissingProgramIsReportedInTheRecord)
{
  ovtest::LaunchLogCapture log;
  ovtest::TempDir    dir (L"launch");
  ovtest::LaunchRecord       launch;
  // The call succeeds even though the program does not exist. The failure appears later, in the
  // record and in the log, so a caller has to look there too.
  ASSERT_TRUE (NARO_Util_CreateProcess (dir / L"missing.exe", L"", L"", nullptr, &launch));
  ASSERT_TRUE (launch.waitWorker ());
  // ERROR_FILE_NOT_FOUND is 2, the number expected in brackets in the log line below. No handle
  // and no process id may be left from the failed try.
  EXPECT_EQ (launch.iReturnCode.load (), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ (launch.hProcess.load (), nullptr);
  EXPECT_EQ (launch.dwProcessID.load (), 0u);
  EXPECT_TRUE (log.has ("CreateProcess failed: [2] "));
  EXPECT_TRUE (log.has ("No fallback was available!"));
}

TEST (NARO_ProcessLaunch, NoHandleLeaksWithoutALaunchRecord)
{
  ovtest::LaunchLogCapture log;
  ovtest::TempDir    dir (L"launch");
  constexpr int      Launches = 4;

  // Wine keeps a few handles per thread that had a COM apartment; measure that cost with
  // bare apartment threads first, so only the worker's own handles are judged.
  const int beforeCom = ovtest::CountOpenHandles ();
  for (int i = 0; i < Launches; ++i)
  {
    // As many threads as launches, so the cost is measured on the same scale. CoUninitialize must
    // match a successful CoInitializeEx and is skipped after a failure.
    std::thread t ([] { if (SUCCEEDED (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) CoUninitialize (); });
    t.join ();
  }
  const int before = ovtest::CountOpenHandles ();
  ASSERT_GT (before, 0) << "the count is known";
  // With 58 handles before the threads and 60 after them the cost is 3, so up to 63 are accepted
  // later. Two leaked handles in each of four launches would add 8 and fail.
  const int comCost = before - beforeCom + 1;  // + the environment block's one-time key
  for (int i = 0; i < Launches; ++i)
    ASSERT_TRUE (NARO_Util_CreateProcess (ovtest::FixtureExe (L"child"), LaunchReportArgs (dir / (L"r" + std::to_wstring (i))), L"", nullptr, nullptr));

  // Without a launch record there is nothing to wait on, so the stop lines in the log are counted.
  // Each search starts one character after the last hit, which keeps it from finding the same line
  // again.
  const auto countStopped = [&] {
    const std::string text = log.text ();
    int n = 0;
    for (size_t at = text.find ("thread stopped!"); at != std::string::npos; at = text.find ("thread stopped!", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return countStopped () == Launches; }, 30s));
  // The reports prove that the children really ran; launches that failed would have left no
  // handles to judge.
  for (int i = 0; i < Launches; ++i)
    EXPECT_TRUE (ovtest::WaitForChildReport (dir / (L"r" + std::to_wstring (i))).present);

  // Each leak would be a thread and a process handle per launch; the worker threads may
  // still be unwinding after their last log line.
  int after = 0;
  // Each poll stores its count in after, so the last one is at hand for the message and as the
  // base of the check that follows.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { after = ovtest::CountOpenHandles (); return after <= before + comCost; }, 5s))
    << "before " << before << ", after " << after << ", apartment cost " << comCost;

  // The probe does see handles: a launch with a record keeps the worker and process handles.
  {
    ovtest::LaunchRecord launch;
    ASSERT_TRUE (NARO_Util_CreateProcess (ovtest::FixtureExe (L"child"), LaunchReportArgs (dir / L"kept"), L"", nullptr, &launch));
    ASSERT_TRUE (launch.waitWorker ());
    EXPECT_GE (ovtest::CountOpenHandles (), after + 2);
  }
}
