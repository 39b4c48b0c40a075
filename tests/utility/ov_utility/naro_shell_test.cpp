// Shell execution: the Steam-overlay rule of NARO_Util_OpenURI with a real child, its log
// lines, and the folder rule of NARO_Util_ExplorePath through a recording shell.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include <utility/ov_utility/naro_environment.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_shell.h>

#include "harness/launcher/naro_launch_test_support.h"

namespace
{
  class NaroShell : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // Set in the test process itself, so a child would inherit it unless the launcher hides it.
      SetEnvironmentVariableW (L"SteamNoOverlayUIDrawing", L"1");
    }
    void TearDown (void) override
    {
      // The settings object is shared by the whole process, so a flag left on would change the
      // tests that follow.
      NARO_RegistrySettings::GetInstance ().bSteamOverlayVarSet = false;
      SetEnvironmentVariableW (L"SteamNoOverlayUIDrawing", nullptr);
      NARO_Util_SetShellExecuteEx (nullptr);
    }
    // The quotes keep a report path with spaces as one argument: "C:\my dir\a.txt" 0.
    std::wstring ReportArgs (const std::wstring& report) { return L"\"" + report + L"\" 0"; }

    ovtest::TempDir m_dir { L"shell" };
  };

  // What the recording shell saw.
  struct shell_call_s
  {
    std::wstring file, verb;
    ULONG        mask       = 0;
    bool         varPresent = false;
    bool         lockFree   = false;
    int          calls      = 0;
  };
  // Global because the shell hook has no parameter for a context. The tests that use it clear it
  // before each call.
  shell_call_s s_call;

  BOOL WINAPI RecordingShell (SHELLEXECUTEINFOW* sei)
  {
    ++s_call.calls;
    s_call.file       = sei->lpFile ? sei->lpFile : L"";
    s_call.verb       = sei->lpVerb ? sei->lpVerb : L"";
    s_call.mask       = sei->fMask;
    // Looked up during the shell call, when a child being started would take over the environment.
    s_call.varPresent = NARO_Util_GetEnvironmentVariable (L"SteamNoOverlayUIDrawing").has_value ();
    // Tried on a second thread, because the calling thread may own the lock itself and its own
    // attempt would prove nothing. A lock that was gained is given back, and the join makes the
    // answer ready before the return.
    std::thread other ([] { s_call.lockFree = NARO_Util_GetEnvironmentLock ().try_lock ();
                            if (s_call.lockFree) NARO_Util_GetEnvironmentLock ().unlock (); });
    other.join ();
    sei->hInstApp = reinterpret_cast<HINSTANCE> (42);
    return TRUE;
  }
}

TEST_F (NaroShell, OverlayVariableIsHiddenFromTheChildOnly)
{
  NARO_RegistrySettings::GetInstance ().bSteamOverlayVarSet = true;
  ovtest::LaunchLogCapture log;
  const std::wstring report = m_dir / L"overlay.txt";
  const std::wstring args   = ReportArgs (report);

  // A real process is started here, as only a child can show which environment it inherited.
  const HINSTANCE result = NARO_Util_OpenURI (ovtest::FixtureExe (L"child"), L"OPEN", args.c_str ());
  EXPECT_GT (reinterpret_cast<INT_PTR> (result), 32);
  const ovtest::ChildReport child = ovtest::WaitForChildReport (report);
  ASSERT_TRUE (child.present);
  EXPECT_FALSE (child.has ("SteamNoOverlayUIDrawing"));
  // The variable is hidden only for the start; afterwards the parent has its old value again.
  EXPECT_EQ (NARO_Util_GetEnvironmentVariable (L"SteamNoOverlayUIDrawing"), std::optional<std::wstring> (L"1"))
    << "the launcher keeps its own value";

  const std::string text = log.text ();
  // Lines with paths are matched by their beginning only, since the temporary folder varies.
  for (const char* line : { "Performing a ShellExecuteEx call...", "File      : ", "Verb      : OPEN",
                            "Parameters: \"", "The operation was successful." })
    EXPECT_NE (text.find (line), std::string::npos) << line;
}

TEST_F (NaroShell, FlagOffKeepsTheVariableAndANullVerbIsNotLogged)
{
  ovtest::LaunchLogCapture log;
  const std::wstring report = m_dir / L"plain.txt";
  const std::wstring args   = ReportArgs (report);

  // The null verb is accepted and the child still starts; only the log line for it is left out.
  EXPECT_GT (reinterpret_cast<INT_PTR> (NARO_Util_OpenURI (ovtest::FixtureExe (L"child"), nullptr, args.c_str ())), 32);
  const ovtest::ChildReport child = ovtest::WaitForChildReport (report);
  ASSERT_TRUE (child.present);
  EXPECT_TRUE (child.has ("SteamNoOverlayUIDrawing")) << "nothing is hidden while the flag is off";
  EXPECT_EQ (log.text ().find ("Verb      : "), std::string::npos);
}

TEST_F (NaroShell, FailureIsLoggedAndRestoresTheEnvironment)
{
  NARO_RegistrySettings::GetInstance ().bSteamOverlayVarSet = true;
  ovtest::LaunchLogCapture log;
  // Neither the folder nor the program exists, so the start fails and the result is null.
  EXPECT_EQ (NARO_Util_OpenURI (m_dir / L"missing\\nothing.exe", L"OPEN", nullptr), nullptr);
  EXPECT_TRUE (log.has ("The operation failed!"));
  // The variable is put back on the failure path as well.
  EXPECT_EQ (NARO_Util_GetEnvironmentVariable (L"SteamNoOverlayUIDrawing"), std::optional<std::wstring> (L"1"));
  EXPECT_TRUE (NARO_Util_GetEnvironmentLock ().try_lock ()) << "the lock was released";
  // The successful try above took the lock, so it is released here for the later tests.
  NARO_Util_GetEnvironmentLock ().unlock ();
}

TEST_F (NaroShell, FlagsAndLockAroundTheShellCall)
{
  NARO_Util_SetShellExecuteEx (RecordingShell);
  struct Case { bool flag; ULONG mask; bool varPresent; };
  // With the flag on, the variable is absent only during the call, so SEE_MASK_NOASYNC makes the
  // shell finish before it returns. With the flag off nothing has to be restored, and
  // SEE_MASK_ASYNCOK is used.
  const Case cases [] = {
    { true,  SEE_MASK_NOZONECHECKS | SEE_MASK_NOASYNC  | SEE_MASK_FLAG_NO_UI, false },
    { false, SEE_MASK_NOZONECHECKS | SEE_MASK_ASYNCOK | SEE_MASK_FLAG_NO_UI, true  },
  };
  for (const Case& c : cases)
  {
    NARO_RegistrySettings::GetInstance ().bSteamOverlayVarSet = c.flag;
    s_call = { };
    EXPECT_EQ (NARO_Util_OpenURI (L"steam://run/1", L"OPEN", nullptr), reinterpret_cast<HINSTANCE> (42));
    EXPECT_EQ (s_call.mask, c.mask) << c.flag;
    EXPECT_EQ (s_call.varPresent, c.varPresent) << c.flag;
    // Holds in both cases, also when the variable is left alone.
    EXPECT_FALSE (s_call.lockFree) << "the environment lock is held for the call, flag " << c.flag;
  }
}

TEST_F (NaroShell, ExplorePathAppendsABackslash)
{
  NARO_Util_SetShellExecuteEx (RecordingShell);
  struct Case { const wchar_t* path; const wchar_t* opened; };
  // A backslash is added only where none ends the path, so the second case is not doubled. The
  // empty path becomes a lone backslash.
  const Case cases [] = {
    { L"C:\\Games",   L"C:\\Games\\" },
    { L"C:\\Games\\", L"C:\\Games\\" },
    { L"",            L"\\" },
  };
  for (const Case& c : cases)
  {
    s_call = { };
    EXPECT_EQ (NARO_Util_ExplorePath (c.path), reinterpret_cast<HINSTANCE> (42));
    EXPECT_EQ (s_call.file, c.opened);
    EXPECT_EQ (s_call.verb, L"EXPLORE");
    // An exact comparison: unlike OpenURI, this call sets neither SEE_MASK_FLAG_NO_UI nor an async
    // flag.
    EXPECT_EQ (s_call.mask, static_cast<ULONG> (SEE_MASK_NOZONECHECKS));
    EXPECT_TRUE (s_call.lockFree) << "no lock is taken";
  }
}
