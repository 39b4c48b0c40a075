// NARO's administrator switches and start-up system checks, run for real: the overlay
// switch writes HKLM and ends before anything else; a normal start logs the global
// registry table and registers App Paths; with Controlled Folder Access on, the warning
// is shown, Yes stores "Disable CFA Warning", and the support article opens.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <utility/ov_utility/naro_messages.h>
#include <NARO/naro_startup_checks.h>

#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  // The three keys here and the https handler below are used under HKEY_LOCAL_MACHINE, kAppPaths
  // under HKEY_CURRENT_USER.
  const wchar_t* kCfaKey      = L"SOFTWARE\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\Controlled Folder Access\\";
  const wchar_t* kDriversKey  = L"SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\";
  const wchar_t* kDwmKey      = L"SOFTWARE\\Microsoft\\Windows\\Dwm\\";
  const wchar_t* kAppPaths    = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\NARO.exe";
  const wchar_t* kHttpsOpen   = L"SOFTWARE\\Classes\\https\\shell\\open\\command";

  // False covers a missing key, a missing value and a value of another type alike, so the overlay
  // test can use it to prove that a value is gone. KEY_WOW64_64KEY picks the 64-bit registry view
  // whatever the bitness of the test, the same view SetDword and DeleteValue work on.
  bool ReadCheckDword (const wchar_t* subKey, const wchar_t* name, DWORD& value)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return false;
    DWORD size = sizeof (value);
    const bool ok = RegGetValueW (key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS;
    RegCloseKey (key);
    return ok;
  }

  // Creates the key when it is absent. A failed ASSERT leaves only this helper: the calling test
  // records the failure and carries on.
  void SetDword (const wchar_t* subKey, const wchar_t* name, DWORD value)
  {
    HKEY key = nullptr;
    ASSERT_EQ (RegCreateKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW (key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*> (&value), sizeof (value));
    RegCloseKey (key);
  }

  // Opens without creating, and ignores a key or value that is not there, so it can serve both as
  // preparation and as cleanup.
  void DeleteValue (const wchar_t* subKey, const wchar_t* name)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
    {
      RegDeleteValueW (key, name);
      RegCloseKey (key);
    }
  }

  // An empty name reads the key's default value. Failure gives the marker "(absent)" instead of an
  // empty string, so a caller can tell a missing value from one that is stored but empty.
  std::wstring ReadString (HKEY hive, const wchar_t* subKey, const wchar_t* name)
  {
    wchar_t buf [1024] = { };
    DWORD size = sizeof (buf);
    if (RegGetValueW (hive, subKey, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
      return L"(absent)";
    return buf;
  }

  // An install folder with NARO and the service's components beside it (empty stand-ins).
  void PrepareInstall (const ovtest::TempDir& dir)
  {
    ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), dir / L"NARO.exe"));
    ASSERT_TRUE (CreateDirectoryW ((dir / L"Servlet").c_str (), nullptr));
    // The Servlet folder has to exist by now, as two of the four files go into it.
    for (const wchar_t* f : { L"Servlet\\NAROsvc32.exe", L"Servlet\\NAROsvc64.exe", L"Orvane32.dll", L"Orvane64.dll" })
      ASSERT_TRUE (ovtest::WriteFileText (dir / f, ""));
  }

  // Ends a running NARO by starting a second one from the same folder with the argument "Quit".
  // Both must end: first the short-lived messenger, then the instance under test, with up to 30
  // seconds each.
  void QuitNaro (const ovtest::TempDir& dir, ovtest::Process& naro)
  {
    ovtest::Process quit;
    ASSERT_TRUE (quit.start (dir / L"NARO.exe", L"Quit", dir.path ()));
    EXPECT_TRUE (quit.wait (30s));
    EXPECT_TRUE (naro.wait (30s));
  }

  // Running instances are killed before the keys go, so that none can write its settings back
  // afterwards. Results are ignored because on a fresh profile there is nothing to delete. Only
  // the current user's keys are reset; machine-wide values are up to each test.
  void ResetProfile (void)
  {
    ovtest::KillAll (L"NARO.exe");
    RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
    RegDeleteKeyW  (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
    RegDeleteTreeW (HKEY_CURRENT_USER, kAppPaths);
    RegDeleteKeyW  (HKEY_CURRENT_USER, kAppPaths);
  }
}

TEST (NaroSystemChecks, DisableOverlayModeSwitch)
{
  ResetProfile ();
  // Both keys exist on Windows; a fresh Wine prefix lacks the window manager's, and a key
  // that cannot be opened is skipped.
  SetDword (kDriversKey, L"DisableOverlays", 0);
  SetDword (kDwmKey, L"OverlayTestMode", 0);
  // The keys stay and only the values go, so the 1 and the 5 read after the run can come from
  // nothing but the switch.
  DeleteValue (kDriversKey, L"DisableOverlays");
  DeleteValue (kDwmKey, L"OverlayTestMode");
  ovtest::TempDir dir { L"naro-switch" };
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), dir / L"NARO.exe"));

  ovtest::Process naro;
  ASSERT_TRUE (naro.start (dir / L"NARO.exe", L"DisableOverlayMode", dir.path ()));
  ASSERT_TRUE (naro.wait (30s));
  EXPECT_EQ (naro.exitCode (), 0u);
  DWORD v = 0;
  EXPECT_TRUE (ReadCheckDword (kDriversKey, L"DisableOverlays", v));
  EXPECT_EQ (v, 1u);
  EXPECT_TRUE (ReadCheckDword (kDwmKey, L"OverlayTestMode", v));
  EXPECT_EQ (v, 5u);
  EXPECT_FALSE (ovtest::FileExists (dir / L"NARO.log")) << "the process ended before logging (and any window) existed";

  ovtest::Process reset;
  ASSERT_TRUE (reset.start (dir / L"NARO.exe", L"resetoverlaymode", dir.path ()));
  ASSERT_TRUE (reset.wait (30s));
  EXPECT_EQ (reset.exitCode (), 0u);
  // Resetting means removing the values, not setting them to 0: a stored 0 would still read
  // successfully and fail here.
  EXPECT_FALSE (ReadCheckDword (kDriversKey, L"DisableOverlays", v));
  EXPECT_FALSE (ReadCheckDword (kDwmKey, L"OverlayTestMode", v));
}

TEST (NaroSystemChecks, FirstStartRegistersTheInstall)
{
  ResetProfile ();
  ovtest::TempDir dir { L"naro-register" };
  PrepareInstall (dir);

  ovtest::Process naro;
  ASSERT_TRUE (naro.start (dir / L"NARO.exe", L"", dir.path ()));
  // Reads the file anew on each call, so the wait below sees text as NARO appends it.
  auto log = [&] { return ovtest::ReadFileText (dir / L"NARO.log"); };
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return log ().find ("Entering main loop...") != std::string::npos; }, 30s));
  // One snapshot serves both searches. It is taken after the main-loop line has appeared, so the
  // table and the registration must be logged by then; neither search waits any longer.
  const std::string text = log ();
  EXPECT_NE (text.find ("Checking global registry values...\n+------------------+-------------------------------------+\n| Central path     | "),
             std::string::npos);
  EXPECT_NE (text.find ("App registration was successful: "), std::string::npos);
  // The default value of App Paths is the full path of the program, while "Path" below holds only
  // its folder.
  EXPECT_EQ (ReadString (HKEY_CURRENT_USER, kAppPaths, L""), dir / L"NARO.exe");
  EXPECT_EQ (ReadString (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\", L"Path"), dir.path ());
  QuitNaro (dir, naro);
}

TEST (NaroSystemChecks, ControlledFolderAccessWarning)
{
  ResetProfile ();
  ovtest::TempDir dir { L"naro-cfa" };
  PrepareInstall (dir);
  SetDword (kCfaKey, L"EnableControlledFolderAccess", 1);

  // The support article opens in the child fixture instead of a browser.
  const std::wstring previousHandler = ReadString (HKEY_LOCAL_MACHINE, kHttpsOpen, L"");
  const std::wstring report  = dir / L"browser.txt";
  const std::wstring child   = ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_child.exe";
  // The shell puts the address in place of %1. The quotes keep it, and paths with spaces, in one
  // argument each. The fixture gets the report path first, and the address is later looked for in
  // that report.
  const std::wstring handler = L"\"" + child + L"\" \"" + report + L"\" 0 0 \"%1\"";
  // The null value name sets the key's default value, where the shell looks for the command. The
  // size is in bytes and includes the terminating null, hence the + 1.
  ASSERT_EQ (RegSetKeyValueW (HKEY_LOCAL_MACHINE, kHttpsOpen, nullptr, REG_SZ, handler.c_str (),
                              static_cast<DWORD> ((handler.size () + 1) * sizeof (wchar_t))), ERROR_SUCCESS);

  ovtest::Process naro;
  ASSERT_TRUE (naro.start (dir / L"NARO.exe", L"", dir.path ()));
  HWND box = nullptr;
  // A box that never appears is recorded without ending the test, so the handler and the access
  // setting are still put back at the end.
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    box = FindWindowW (L"#32770", L"Warning about Controlled Folder Access");
    return box != nullptr;
  }, 30s));
  if (box != nullptr)
  {
    DWORD owner = 0;
    // FindWindowW searches the whole desktop by class and title, so the process id confirms that
    // this box belongs to the instance just started.
    GetWindowThreadProcessId (box, &owner);
    EXPECT_EQ (owner, naro.pid ());
    // The same message a click on Yes produces, so neither focus nor the cursor matters. It is
    // posted, so the test does not block while the dialog handles it.
    PostMessageW (box, WM_COMMAND, MAKEWPARAM (IDYES, BN_CLICKED), reinterpret_cast<LPARAM> (GetDlgItem (box, IDYES)));
  }
  auto log = [&] { return ovtest::ReadFileText (dir / L"NARO.log"); };
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return log ().find ("Entering main loop...") != std::string::npos; }, 30s));
  // The answer is stored as a single byte of REG_BINARY. Another type, or more than one byte,
  // makes the read itself fail.
  BYTE stored = 0;
  DWORD size = sizeof (stored);
  EXPECT_EQ (RegGetValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\", L"Disable CFA Warning", RRF_RT_REG_BINARY,
                           nullptr, &stored, &size), ERROR_SUCCESS);
  EXPECT_EQ (stored, 1);
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ovtest::ReadFileText (report).find (OV_WideToUTF8 (NARO_CFA_SUPPORT_URL)) != std::string::npos; }, 30s))
    << "the support article opens whatever the answer";
  QuitNaro (dir, naro);

  // The next start skips the warning.  Its own log must reach the main loop, not the
  // previous run's, which stays in place until the new process moves it aside.
  DeleteFileW ((dir / L"NARO.log").c_str ());
  ovtest::Process again;
  ASSERT_TRUE (again.start (dir / L"NARO.exe", L"", dir.path ()));
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return log ().find ("Entering main loop...") != std::string::npos; }, 30s));
  // Looked for only once the main loop is reached: an earlier look could find no box simply
  // because start-up had not got that far.
  EXPECT_EQ (FindWindowW (L"#32770", L"Warning about Controlled Folder Access"), nullptr);
  QuitNaro (dir, again);

  DeleteValue (kCfaKey, L"EnableControlledFolderAccess");
  // The marker from ReadString means there was no handler before. The value is then deleted, since
  // writing it back would register the marker text as a command.
  if (previousHandler == L"(absent)")
    RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, kHttpsOpen, nullptr);
  else
    RegSetKeyValueW (HKEY_LOCAL_MACHINE, kHttpsOpen, nullptr, REG_SZ, previousHandler.c_str (),
                     static_cast<DWORD> ((previousHandler.size () + 1) * sizeof (wchar_t)));
}
