// Elevated launch hand-over: the elevation rule, the requester's codes, the exit-code
// decoding and whole round trips.  For the round trips this test program is both ends, as
// NARO is in use: started with the hand-over switch, it acts as the elevated instance
// before the tests run (see s_elevatedInstance), so the requester's image and the
// instance's image are the same executable.  Under Wine "runas" starts it without a prompt.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>
#include <winternl.h>

#include <nlohmann/json.hpp>

#include <utility/ov_utility/naro_elevation.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/naro_launch_test_support.h"

using namespace std::chrono_literals;

// "The requested operation requires elevation" (missing from the toolchain's headers).
constexpr DWORD ERROR_ELEVATION_REQUIRED_CODE = 740;

// As a namespace-scope static, this initialiser runs before main, so a process started for the
// hand-over ends in ExitProcess without reaching the tests. The variable's value is unused; the
// initialiser matters only for that side effect. Code called from here can't count on dynamically
// initialised objects of other translation units, whose order is not fixed.
static const int s_elevatedInstance = [] {
  const wchar_t* args = PathGetArgsW (GetCommandLineW ());
  // PathGetArgsW skipped the program's own name, so args begins at the quoted path of the program
  // to start. A malformed request must also be recognised here: otherwise the copies started by
  // InstanceRefusesForeignDeadAndMalformedRequests would go on to main as ordinary test runs.
  if (NARO_Util_IsElevatedLaunchRequest (args))
    ExitProcess (static_cast<UINT> (NARO_Util_RunElevatedLaunchRequest (args)));
  return 0;
} ();

namespace
{
  // Seam answers, set per test.
  DWORD s_elevated = 0, s_elevationType = TokenElevationTypeDefault;
  // The return value says that the query worked; the answer itself goes through v.
  bool  QueryElevation     (DWORD* v) { *v = s_elevated; return true; }
  bool  QueryElevationType (DWORD* v) { *v = s_elevationType; return true; }

  // Replaces both token queries, so the results of the elevation rule don't depend on the account
  // that runs the tests.
  class NaroElevation : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The answers are globals shared by the tests of this fixture. ManifestRule ends with a
      // limited token type, for example, which would otherwise carry over into the next test.
      s_elevated = 0;
      s_elevationType = TokenElevationTypeDefault;
      NARO_ElevationSeam_s seam;
      seam.QueryTokenElevation     = QueryElevation;
      seam.QueryTokenElevationType = QueryElevationType;
      NARO_Util_SetElevationSeam (&seam);
    }
    // The seam is process-wide, so it must not stay in place for tests that need the real token or
    // shell.
    void TearDown (void) override { NARO_Util_SetElevationSeam (nullptr); }

    // Writes the compatibility value that Windows keeps per program, with the full path as the
    // value name; a null value deletes it. KEY_WOW64_64KEY selects the 64-bit view whatever the
    // bitness of this program. A failed ASSERT returns only from this helper, so the calling test
    // runs on.
    void SetLayers (HKEY root, const std::wstring& path, const wchar_t* value)
    {
      HKEY key = nullptr;
      ASSERT_EQ (RegCreateKeyExW (root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr), ERROR_SUCCESS);
      // The size is in bytes and includes the terminating zero: RUNASADMIN has 10 characters, so
      // (10 + 1) * 2 = 22 bytes.
      if (value != nullptr)
        RegSetValueExW (key, path.c_str (), 0, REG_SZ, reinterpret_cast<const BYTE*> (value), static_cast<DWORD> ((wcslen (value) + 1) * 2));
      else
        RegDeleteValueW (key, path.c_str ());
      RegCloseKey (key);
    }

    ovtest::TempDir m_dir { L"elev" };
  };

  // Builds the child fixture's arguments: the file it reports to, quoted so that a path with
  // spaces stays one argument, then the exit code it ends with.
  std::wstring ReportArgs (const std::wstring& report, int code)
  {
    return L"\"" + report + L"\" " + std::to_wstring (code);
  }

  // A running child fixture, ended by the destructor.
  struct SleepingChild
  {
    ovtest::Process p;
    // The result of start is not checked here. A test that depends on the child has to check the
    // PID itself, as ExitCodeTable does.
    explicit SleepingChild (const std::wstring& report) { p.start (ovtest::FixtureExe (L"child"), ReportArgs (report, 0) + L" 20000"); }
  };
}

// The answer depends on the program's manifest and on the launcher's token together: the same
// "highest" fixture gives true for a limited token and false for a default or full one.
TEST_F (NaroElevation, ManifestRule)
{
  struct Case { const wchar_t* variant; DWORD type; bool expected; const char* why; };
  // The last row uses the limited token on purpose. With that token "highest" gives true, so the
  // false for "child" can only come from its missing manifest.
  const Case cases [] = {
    { L"admin",   TokenElevationTypeDefault, true,  "requireAdministrator" },
    { L"highest", TokenElevationTypeDefault, false, "highestAvailable for a standard user" },
    { L"highest", TokenElevationTypeLimited, true,  "highestAvailable for an administrator with a filtered token" },
    { L"highest", TokenElevationTypeFull,    false, "highestAvailable with a full token" },
    { L"short",   TokenElevationTypeDefault, false, "a manifest shorter than 23 bytes" },
    { L"child",   TokenElevationTypeLimited, false, "no manifest" },
  };
  for (const Case& c : cases)
  {
    s_elevationType = c.type;
    EXPECT_EQ (NARO_Util_RequiresElevation (ovtest::FixtureExe (c.variant)), c.expected) << c.why;
  }

  // The token type is still Limited from the last row, and this same fixture gave true in the
  // first row, so the false here comes from the elevated answer alone.
  s_elevated = 1;
  EXPECT_FALSE (NARO_Util_RequiresElevation (ovtest::FixtureExe (L"admin"))) << "an elevated launcher never needs it";
  // This must be reset before the next checks, or they would be false because of the elevated
  // launcher and say nothing about the paths.
  s_elevated = 0;
  EXPECT_FALSE (NARO_Util_RequiresElevation (L"naro_fixture_admin.exe")) << "relative";
  EXPECT_FALSE (NARO_Util_RequiresElevation (m_dir / L"missing.exe")) << "missing";
  EXPECT_FALSE (NARO_Util_RequiresElevation (L""));
}

TEST_F (NaroElevation, CompatibilityLayers)
{
  // A copy of the fixture without a manifest, so a true answer can only come from the layer value.
  // The layers are then recorded for a path in the temporary folder and not for the shared
  // fixture.
  const std::wstring game = m_dir / L"game.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"child"), game));
  struct Case { const wchar_t* value; bool expected; };
  // RUNASADMIN counts as a whole word in either case, at any position and with or without the
  // leading tilde. The rows with an extra X before or after the word rule out a plain substring
  // search.
  const Case cases [] = {
    { L"~ RUNASADMIN",               true  },
    { L"~ runAsAdmin",               true  },
    { L"~ HIGHDPIAWARE RUNASADMIN",  true  },
    { L"RUNASADMIN",                 true  },
    { L"~ RUNASADMINX",              false },
    { L"~ XRUNASADMIN",              false },
    { L"~ HIGHDPIAWARE",             false },
  };
  // Each root is tested alone: the value is gone from HKCU before the first HKLM case, so one root
  // can't answer for the other.
  for (HKEY root : { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE })
    for (const Case& c : cases)
    {
      SetLayers (root, game, c.value);
      EXPECT_EQ (NARO_Util_RequiresElevation (game), c.expected) << (root == HKEY_CURRENT_USER ? "HKCU " : "HKLM ") << OV_WideToUTF8 (c.value);
      // Registry values outlive the process, so each one is deleted straight after its check. The
      // check is an EXPECT so that this line still runs after a mismatch.
      SetLayers (root, game, nullptr);
    }
}

// The exit code carries the result in one number: 0 for nothing started, an odd number for a PID
// with bit 0 set, and another even number for a process handle that is valid in the requester.
// This works because Windows process IDs and handle values are multiples of 4, which leaves the
// low bits free.
TEST (NARO_Elevation, ExitCodeTable)
{
  ovtest::TempDir dir (L"elev");
  // The child has to stay alive through the whole table, because the PID row opens it by number.
  SleepingChild   child (dir / L"r.txt");
  // With a PID of 0 the second row would become code 1, which the table expects to be rejected.
  ASSERT_NE (child.p.pid (), 0u);

  HANDLE dup = nullptr;
  // Stands in for the handle an elevated instance would leave in the requester's handle table. It
  // is separate from the child's own handle, so closing it in the loop leaves child.p intact.
  ASSERT_TRUE (DuplicateHandle (GetCurrentProcess (), child.p.handle (), GetCurrentProcess (), &dup, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
  // A handle of another kind with low bits 00: GetProcessId fails, and it must stay open.
  HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);

  struct Case { DWORD code; DWORD result; DWORD pid; bool handle; const char* why; };
  const Case cases [] = {
    { 0,                              1627, 0,             false, "nothing was started" },
    { child.p.pid () | 1u,            0,    child.p.pid (), true, "PID form: the process is opened" },
    { static_cast<DWORD> (reinterpret_cast<uintptr_t> (dup)), 0, child.p.pid (), true, "handle form" },
    { 1,                              1627, 0,             false, "PID form with PID 0" },
    { 3,                              1627, 0,             false, "abort()" },
    { 2,                              1627, 0,             false, "no process handle of that value" },
    { static_cast<DWORD> (reinterpret_cast<uintptr_t> (event)), 1627, 0, false, "an event handle" },
    { 0xC0000005,                     1627, 0,             false, "access violation" },
    { 0xC0000409,                     1627, 0,             false, "stack buffer overrun" },
  };
  for (const Case& c : cases)
  {
    // The outputs start with values that no success row expects, so these rows pass only if the
    // function really writes both.
    HANDLE h   = reinterpret_cast<HANDLE> (1);
    DWORD  pid = 12345;
    if (c.result != 0) { h = nullptr; pid = 0; }
    EXPECT_EQ (NARO_Util_DecodeElevatedExitCode (c.code, &h, &pid), c.result) << c.why;
    // A rejected code yields no handle, so there is nothing further to compare or close.
    if (c.result != 0)
      continue;
    EXPECT_EQ (pid, c.pid) << c.why;
    ASSERT_NE (h, nullptr) << c.why;
    EXPECT_EQ (GetProcessId (h), c.pid) << c.why;
    // In both forms the decoded handle belongs to the caller, who has to close it.
    CloseHandle (h);  // closes dup for the handle form
  }
  DWORD flags = 0;
  // GetHandleInformation succeeds only for an open handle, which shows that the event survived its
  // row in the table.
  EXPECT_TRUE (GetHandleInformation (event, &flags)) << "a rejected code closes no handle";
  CloseHandle (event);

  // The PID form of a process that cannot be opened: success with no handle and a warning.
  ovtest::LaunchLogCapture log;
  // Setting bit 0 gives 0x7FFFFFF1, and decoding must give back 0x7FFFFFF0.
  const DWORD deadPid = 0x7FFFFFF0;  // a multiple of 4 that no process has
  HANDLE h   = reinterpret_cast<HANDLE> (1);
  DWORD  pid = 0;
  // The result is still success, since the code says that a program was started; only the handle
  // is missing. The handle variable starts as 1 to show that it is set to null.
  EXPECT_EQ (NARO_Util_DecodeElevatedExitCode (deadPid | 1u, &h, &pid), 0u);
  EXPECT_EQ (pid, deadPid);
  EXPECT_EQ (h, nullptr);
  EXPECT_TRUE (log.has ("Could not open the elevated process (PID "));
}

TEST (NARO_Elevation, RequestDocument)
{
  // An environment block with zeros inside: one ends each entry and a further one ends the block.
  // The first entry is a hidden drive variable whose name begins with an equals sign, so the name
  // can't be cut at the first one.
  const wchar_t base [] = L"=C:=C:\\Games\0Path=C:\\bin\0\0";
  // The extra variables are given as B, A and an empty name. B has an empty value and becomes
  // null, A keeps its value, and the entry without a name is dropped.
  const std::string text = NARO_Util_BuildElevatedRequest (L"-w \u00e9", L"C:\\G", { { L"B", L"" }, { L"A", L"1" }, { L"", L"x" } }, base);
  // The whole text can be compared because nlohmann::json keeps object keys sorted by default:
  // Args, Base, Dir, Env, and A before B. The accented letter arrives as its two UTF-8 bytes, C3
  // A9.
  EXPECT_EQ (text, "{\"Args\":\"-w \xC3\xA9\",\"Base\":[\"=C:=C:\\\\Games\",\"Path=C:\\\\bin\"],\"Dir\":\"C:\\\\G\",\"Env\":{\"A\":\"1\",\"B\":null}}");
  // Without a base block the Base key is left out altogether, not written as an empty array.
  EXPECT_EQ (NARO_Util_BuildElevatedRequest (L"", L"", { }, nullptr), "{\"Args\":\"\",\"Dir\":\"\",\"Env\":{}}");
  // A lone surrogate cannot become UTF-8; it arrives as U+FFFD.
  const std::string bad = NARO_Util_BuildElevatedRequest (std::wstring (1, wchar_t (0xD800)), L"", { }, nullptr);
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_NE (bad.find ("\xEF\xBF\xBD"), std::string::npos) << bad;

  const nlohmann::json doc = nlohmann::json::parse (text);
  // A value must come back unchanged through UTF-8, while a missing key or a value that is not a
  // string reads as empty and raises no error.
  EXPECT_EQ (NARO_Util_JsonArgToWide (doc, "Args"), L"-w \u00e9");
  EXPECT_EQ (NARO_Util_JsonArgToWide (doc, "Env"), L"") << "not a string";
  EXPECT_EQ (NARO_Util_JsonArgToWide (doc, "Nope"), L"");
}

namespace
{
  // The shell seam: records the call, and either refuses, gives no process, or starts a
  // sleeping child in place of the elevated instance.
  enum class ShellAnswer { Decline, NoProcess, SleepingChild };
  // Selects what FakeShell does next. For SleepingChild, s_report must be set before the call as
  // well, since the child's command line is built from it.
  ShellAnswer       s_shell = ShellAnswer::Decline;
  // A plain copy of the structure, whose pointers may dangle once the call has returned. Only its
  // numeric fields are read later; the texts are copied into the strings below.
  SHELLEXECUTEINFOW s_sei;
  std::wstring      s_file, s_params, s_verb, s_report;
  BOOL WINAPI FakeShell (SHELLEXECUTEINFOW* sei)
  {
    s_sei = *sei;
    s_file = sei->lpFile; s_params = sei->lpParameters; s_verb = sei->lpVerb;
    switch (s_shell)
    {
      // The last error is how ShellExecuteEx reports a declined prompt, and the requester passes
      // this code on as 1223.
      case ShellAnswer::Decline:   SetLastError (ERROR_CANCELLED); return FALSE;
      case ShellAnswer::NoProcess: sei->hProcess = nullptr; return TRUE;
      case ShellAnswer::SleepingChild:
      {
        // CreateProcessW may write into its command line, so this has to be a modifiable buffer
        // and not a literal.
        std::wstring cmd = L"\"" + ovtest::FixtureExe (L"child") + L"\" " + ReportArgs (s_report, 0) + L" 20000";
        STARTUPINFOW si = { sizeof (si) };
        PROCESS_INFORMATION pi = { };
        if (!CreateProcessW (nullptr, cmd.data (), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
          return FALSE;
        // Only the thread handle is closed here. The process handle passes to the requester, as it
        // would with SEE_MASK_NOCLOSEPROCESS.
        CloseHandle (pi.hThread);
        sei->hProcess = pi.hProcess;
        return TRUE;
      }
    }
    // Each case above returns, so this is reached only with a value outside the enum.
    return FALSE;
  }
  // Replaces the wait for the elevated instance: it checks the requested time limit and reports a
  // timeout at once, so the test doesn't spend 30 seconds.
  DWORD NeverAnswers (HANDLE process, DWORD ms)
  {
    EXPECT_EQ (ms, 30000u);
    // Ends the child that FakeShell started, which would otherwise sleep on after the test.
    TerminateProcess (process, 1);
    return WAIT_TIMEOUT;
  }
}

// Goes through the requester's failures in the order in which a launch can meet them: no path, a
// request that is too large, a refusing shell, a shell that gives no process, and an instance that
// doesn't finish in time.
TEST (NARO_Elevation, RequesterCodes)
{
  ovtest::TempDir dir (L"elev");
  NARO_ElevationSeam_s seam;
  seam.ShellExecuteEx  = FakeShell;
  seam.WaitForInstance = NeverAnswers;
  NARO_Util_SetElevationSeam (&seam);

  HANDLE h   = reinterpret_cast<HANDLE> (1);
  DWORD  pid = 1;
  // FakeShell is set to decline at this point and would give 1223, so 87 shows that the empty path
  // was refused before the shell's answer counted.
  EXPECT_EQ (NARO_Util_CreateProcessElevated (L"", L"", L"", { }, false, &h, &pid), 87u);
  EXPECT_EQ (h, nullptr) << "outputs are zeroed on entry";
  EXPECT_EQ (pid, 0u);

  // Each of these characters takes one byte in UTF-8, so the arguments alone use up the limit and
  // the JSON around them goes beyond it.
  const std::wstring huge (NARO_ELEVATED_REQUEST_MAX_BYTES, L'a');
  EXPECT_EQ (NARO_Util_CreateProcessElevated (L"C:\\g.exe", huge, L"", { }, false, &h, &pid), 111u);

  const int handlesBefore = ovtest::CountOpenHandles ();
  s_shell = ShellAnswer::Decline;
  EXPECT_EQ (NARO_Util_CreateProcessElevated (L"C:\\Games\\g.exe", L"-x", L"", { }, false, &h, &pid), 1223u);
  // The comparison allows a lower count, as other handles of the process may close in the
  // meantime; only a growing count would mean a leaked one.
  EXPECT_LE (ovtest::CountOpenHandles (), handlesBefore) << "the section handle was closed";

  // The hand-over text: own executable, "runas", hidden, and the switch with PID and section.
  wchar_t own [520] = { };
  GetModuleFileNameW (nullptr, own, 520);
  EXPECT_EQ (s_file, own);
  EXPECT_EQ (s_verb, L"runas");
  EXPECT_EQ (s_sei.nShow, SW_HIDE);
  // SEE_MASK_NOCLOSEPROCESS matters most here: without it the shell returns no process handle, and
  // the requester could neither wait for the instance nor read its exit code.
  EXPECT_EQ (s_sei.fMask, static_cast<ULONG> (SEE_MASK_NOZONECHECKS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS));
  // The program's path comes first because the instance expects it there, for example
  // "C:\\Games\\g.exe" NARO_ElevatedLaunch=4660:312 for requester 4660 and section handle 312.
  const std::wstring prefix = L"\"C:\\Games\\g.exe\" NARO_ElevatedLaunch=" + std::to_wstring (GetCurrentProcessId ()) + L":";
  ASSERT_EQ (s_params.rfind (prefix, 0), 0u) << OV_WideToUTF8 (s_params);
  const std::wstring value = s_params.substr (prefix.size ());
  // Nothing but digits may follow the colon up to the end of the text. The launch had the argument
  // -x, so this also shows that arguments don't travel on the command line.
  EXPECT_EQ (value.find_first_not_of (L"0123456789"), std::wstring::npos);
  EXPECT_NE (value, L"0");

  s_shell = ShellAnswer::NoProcess;
  EXPECT_EQ (NARO_Util_CreateProcessElevated (L"C:\\Games\\g.exe", L"", L"", { }, false, &h, &pid), 6u);

  s_shell  = ShellAnswer::SleepingChild;
  s_report = dir / L"sleeper.txt";
  // The shell succeeds with a real process this time, so the requester reaches its wait, where
  // NeverAnswers reports the timeout.
  EXPECT_EQ (NARO_Util_CreateProcessElevated (L"C:\\Games\\g.exe", L"", L"", { }, false, &h, &pid), 1460u);
  EXPECT_EQ (h, nullptr);

  // The round trips below need the real shell and the real wait.
  NARO_Util_SetElevationSeam (nullptr);
}

// The whole path with nothing replaced: the requester puts the request in a section and starts
// this executable again through "runas". The static initialiser at the top of that second process
// starts the child, and its exit code brings the child's handle back here.
TEST (NARO_Elevation, RoundTripWithBase)
{
  ovtest::TempDir dir (L"elev");
  // Both variables must be set before the launch, as the launcher's environment is what the
  // request carries as its base.
  SetEnvironmentVariableW (L"OV_BASE_ONLY", L"from the launcher");
  SetEnvironmentVariableW (L"OV_BASE_DROPPED", L"dropped");

  const std::wstring report = dir / L"base.txt";
  HANDLE h   = nullptr;
  DWORD  pid = 0;
  ASSERT_EQ (NARO_Util_CreateProcessElevated (ovtest::FixtureExe (L"child"), ReportArgs (report, 7), L"",
                                              { { L"OV_BASE_DROPPED", L"" }, { L"OV_EXTRA", L"x" } }, true, &h, &pid), 0u);
  ASSERT_NE (h, nullptr) << "the even code came back as a handle";
  EXPECT_EQ (GetProcessId (h), pid);
  PUBLIC_OBJECT_BASIC_INFORMATION info = { };
  // Asks the kernel for the rights that the handle really carries, which must match exactly and
  // not merely include the expected ones.
  ASSERT_EQ (NtQueryObject (h, ObjectBasicInformation, &info, sizeof (info), nullptr), 0);
  EXPECT_EQ (info.GrantedAccess, NARO_ELEVATED_HANDLE_ACCESS) << "synchronise, query and terminate only";
  ASSERT_EQ (WaitForSingleObject (h, 20000), WAIT_OBJECT_0) << "the handle can be waited on";
  DWORD code = 0;
  EXPECT_TRUE (GetExitCodeProcess (h, &code));
  // The 7 was given in the child's arguments, so it shows that they arrived intact through the
  // request.
  EXPECT_EQ (code, 7u);
  CloseHandle (h);

  // The report is read only after the wait, when the child has ended and can no longer be writing
  // it.
  const ovtest::ChildReport child = ovtest::ReadChildReport (report);
  ASSERT_TRUE (child.present);
  EXPECT_TRUE (child.has ("OV_BASE_ONLY")) << "the launcher's environment is the base";
  EXPECT_FALSE (child.has ("OV_BASE_DROPPED")) << "a null Env entry removes a Base variable";
  // The count comes first because at throws for a missing key, which would hide the real mismatch.
  EXPECT_EQ (child.env.count ("OV_EXTRA") ? child.env.at ("OV_EXTRA") : "", "x");
  // No directory was given, so the child must run in its own program's folder; that folder plus
  // the file name gives the full path again.
  EXPECT_EQ (child.cwd + "\\naro_fixture_child.exe", OV_WideToUTF8 (ovtest::FixtureExe (L"child")));

  // These belong to the test process itself and would be inherited by children of later tests.
  SetEnvironmentVariableW (L"OV_BASE_ONLY", nullptr);
  SetEnvironmentVariableW (L"OV_BASE_DROPPED", nullptr);
}

TEST (NARO_Elevation, RoundTripWithoutBaseAndFailures)
{
  ovtest::TempDir dir (L"elev");
  SetEnvironmentVariableW (L"OV_LAUNCHER_ONLY", L"1");
  const std::wstring report = dir / L"token.txt";
  HANDLE h   = nullptr;
  DWORD  pid = 0;
  // The flag is false, so the launcher's environment must not be sent along, and unlike the
  // previous test a working directory is given.
  ASSERT_EQ (NARO_Util_CreateProcessElevated (ovtest::FixtureExe (L"child"), ReportArgs (report, 0), dir.path (),
                                              { { L"OV_EXTRA", L"y" } }, false, &h, &pid), 0u);
  ASSERT_NE (h, nullptr);
  ASSERT_EQ (WaitForSingleObject (h, 20000), WAIT_OBJECT_0);
  CloseHandle (h);
  const ovtest::ChildReport child = ovtest::ReadChildReport (report);
  ASSERT_TRUE (child.present);
  EXPECT_FALSE (child.has ("OV_LAUNCHER_ONLY")) << "the token's environment, not the launcher's";
  EXPECT_EQ (child.env.count ("OV_EXTRA") ? child.env.at ("OV_EXTRA") : "", "y");
  // The spelling of the name depends on the system, so both are accepted.
  EXPECT_TRUE (child.has ("PATH") || child.has ("Path")) << "the user's own environment is there";
  EXPECT_EQ (child.cwd, OV_WideToUTF8 (dir.path ())) << "the given directory";
  SetEnvironmentVariableW (L"OV_LAUNCHER_ONLY", nullptr);

  // The instance cannot start the program: exit code 0, so 1627 and no outputs.
  EXPECT_EQ (NARO_Util_CreateProcessElevated (dir / L"missing.exe", L"", L"", { }, false, &h, &pid), 1627u);
  // Both variables still hold the values of the successful launch above, so null and 0 show that a
  // failed call clears them.
  EXPECT_EQ (h, nullptr);
  EXPECT_EQ (pid, 0u);
}

// Plays only the instance's side: the test starts its own executable directly with hand-written
// requests, without the shell. Each start must end with exit code 0, which ExitCodeTable decodes
// as nothing started.
TEST (NARO_Elevation, InstanceRefusesForeignDeadAndMalformedRequests)
{
  ovtest::TempDir    dir (L"elev");
  const std::wstring report = dir / L"never.txt";
  // The program named here exists and can be started, so a refusal is due to the request and not
  // to its target.
  const std::wstring target = L"\"" + ovtest::FixtureExe (L"child") + L"\" ";
  // Our own PID passes the image check, so a section value of ours that is no section
  // still reaches the mapping step and fails there.
  SleepingChild foreign (dir / L"foreign.txt");
  ovtest::Process gone;
  ASSERT_TRUE (gone.start (ovtest::FixtureExe (L"child"), ReportArgs (dir / L"gone.txt", 0)));
  ASSERT_TRUE (gone.wait (20s));
  // The PID must be read before the object is reset below. That reset gives up the process handle,
  // since Windows keeps a process ID in use while a handle to the process is open.
  const DWORD deadPid = gone.pid ();
  gone = ovtest::Process ();

  HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  const std::wstring self = std::to_wstring (GetCurrentProcessId ());
  struct Case { std::wstring args; const char* why; };
  // The accepted form is a quoted path, the switch, a PID, a colon and a section handle. The rows
  // spoil the PID, the handle, the colon or the path.
  const Case cases [] = {
    { target + L"NARO_ElevatedLaunch=" + std::to_wstring (foreign.p.pid ()) + L":4", "a process of another executable" },
    { target + L"NARO_ElevatedLaunch=" + std::to_wstring (deadPid) + L":4",          "a process that does not exist" },
    { target + L"NARO_ElevatedLaunch=" + self + L":" + std::to_wstring (reinterpret_cast<uintptr_t> (event)), "no section" },
    { target + L"NARO_ElevatedLaunch=0:4",                                           "PID 0" },
    { target + L"NARO_ElevatedLaunch=" + self + L"-4",                               "no colon" },
    { target + L"NARO_ElevatedLaunch=" + self + L":0",                               "handle 0" },
    { L"NARO_ElevatedLaunch=" + self + L":4",                                        "no quoted path" },
  };
  wchar_t own [520] = { };
  GetModuleFileNameW (nullptr, own, 520);
  for (const Case& c : cases)
  {
    ovtest::Process p;
    ASSERT_TRUE (p.start (own, c.args)) << c.why;
    ASSERT_TRUE (p.wait (30s)) << c.why;
    EXPECT_EQ (p.exitCode (), 0u) << c.why;
  }
  EXPECT_FALSE (ovtest::FileExists (report));
  CloseHandle (event);
}

namespace
{
  // A system that refuses every start with one error code.
  DWORD s_refusal = ERROR_ELEVATION_REQUIRED_CODE;
  // Has the signature of CreateProcessW. The worker decides about its fallback from the last
  // error, so that is all this function has to provide.
  BOOL WINAPI Refuses (LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                       LPSTARTUPINFOW, LPPROCESS_INFORMATION)
  {
    SetLastError (s_refusal);
    return FALSE;
  }
  struct RefusingSystem
  {
    RefusingSystem (DWORD error) { s_refusal = error; NARO_Util_SetCreateProcessW (Refuses); }
    // Also clears the elevation seam, so a test that installs one and returns early through an
    // ASSERT leaves neither replacement behind.
    ~RefusingSystem (void) { NARO_Util_SetCreateProcessW (nullptr); NARO_Util_SetElevationSeam (nullptr); }
  };
}

TEST (NARO_Elevation, WorkerFallsBackOnElevationRequiredOnly)
{
  ovtest::TempDir    dir (L"elev");
  const std::wstring exe = ovtest::FixtureExe (L"admin");
  // Declared outside the blocks below, so it outlives the launch records in them, and
  // CreateProcessW stays refused until they are gone.
  RefusingSystem     system (ERROR_ELEVATION_REQUIRED_CODE);

  // 740: the elevated instance starts the program with the token's environment plus the
  // extra variables, not the launcher's current environment.
  {
    ovtest::LaunchLogCapture   log;
    ovtest::LaunchRecord launch;
    const std::wstring   report = dir / L"elevated.txt";
    NARO_EnvironmentList env { { L"OV_EXTRA", L"1" } };
    SetEnvironmentVariableW (L"OV_LAUNCHER_ONLY", L"1");
    // The refusal exists only in this process. The elevated instance is a new process without it,
    // so there the program really starts. The call itself returns before the outcome is known,
    // which the worker leaves in the record.
    ASSERT_TRUE (NARO_Util_CreateProcess (exe, ReportArgs (report, 0), L"", &env, &launch));
    // Longer than the 30000 ms that the requester may itself spend waiting for the instance.
    ASSERT_TRUE (launch.waitWorker (40000));
    // Removed only after the worker has finished, so the variable was present during the whole
    // launch and its absence in the child means something.
    SetEnvironmentVariableW (L"OV_LAUNCHER_ONLY", nullptr);
    EXPECT_EQ (launch.iReturnCode.load (), 0);
    ASSERT_NE (launch.hProcess.load (), nullptr);
    EXPECT_EQ (GetProcessId (launch.hProcess.load ()), launch.dwProcessID.load ());
    EXPECT_EQ (WaitForSingleObject (launch.hProcess.load (), 20000), WAIT_OBJECT_0);
    const ovtest::ChildReport child = ovtest::ReadChildReport (report);
    ASSERT_TRUE (child.present);
    EXPECT_EQ (child.env.count ("OV_EXTRA") ? child.env.at ("OV_EXTRA") : "", "1");
    EXPECT_FALSE (child.has ("OV_LAUNCHER_ONLY"));
    EXPECT_TRUE (log.has ("Attempting elevation fallback (through an elevated instance of NARO)..."));
    EXPECT_TRUE (log.has ("The operation was successful (PID "));
  }

  // 740 and a declined prompt: the record holds 1223 and no process.
  {
    NARO_ElevationSeam_s seam;
    // Only the shell call is replaced, since a declined prompt leaves no instance to wait for.
    seam.ShellExecuteEx = FakeShell;
    s_shell = ShellAnswer::Decline;
    NARO_Util_SetElevationSeam (&seam);
    ovtest::LaunchLogCapture   log;
    ovtest::LaunchRecord launch;
    ASSERT_TRUE (NARO_Util_CreateProcess (exe, L"", L"", nullptr, &launch));
    ASSERT_TRUE (launch.waitWorker ());
    EXPECT_EQ (launch.iReturnCode.load (), 1223);
    EXPECT_EQ (launch.hProcess.load (), nullptr);
    EXPECT_TRUE (log.has ("The elevated launch failed: [1223] "));
    NARO_Util_SetElevationSeam (nullptr);
  }

  // Any other error, or 740 without a path, has no fallback.
  struct Case { DWORD error; const wchar_t* path; const wchar_t* params; const char* why; };
  const Case cases [] = {
    { ERROR_ACCESS_DENIED,           exe.c_str (), L"",          "another error" },
    { ERROR_ELEVATION_REQUIRED_CODE, L"",          L"game.exe",  "740 for a bare command line" },
  };
  for (const Case& c : cases)
  {
    // Refuses reads this global at each call, so the error can change per case while the
    // replacement stays installed.
    s_refusal = c.error;
    ovtest::LaunchLogCapture   log;
    ovtest::LaunchRecord launch;
    ASSERT_TRUE (NARO_Util_CreateProcess (c.path, c.params, L"", nullptr, &launch)) << c.why;
    ASSERT_TRUE (launch.waitWorker ()) << c.why;
    // Without a fallback the record keeps the error of the first attempt.
    EXPECT_EQ (launch.iReturnCode.load (), static_cast<int> (c.error)) << c.why;
    EXPECT_TRUE (log.has ("No fallback was available!")) << c.why;
    EXPECT_FALSE (log.has ("Attempting elevation fallback")) << c.why;
  }
}
