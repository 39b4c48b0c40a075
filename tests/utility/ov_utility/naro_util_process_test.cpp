// Process helpers: other processes by id, the installation identifier, URL-safe Base64.
#include <gtest/gtest.h>

#include <string>

#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_process.h>

#include <harness/harness.h>

#include "test_registry.h"

// Checks the process helpers on the running system: encoding bytes as text, asking about processes
// by id, and creating the installation identifier. Expected texts are fixed, while answers about
// processes come from a child that has just ended, an id that no process has, and the test program
// itself. The last test changes the settings singleton and a value under HKEY_CURRENT_USER, so it
// saves two settings first, puts them back at the end and deletes the value.
TEST (ProcessHelpers, Base64Url)
{
  struct Case { std::string bytes; std::string encoded; const char* why; };
  // The byte 0xFB is 111110 11 in bits: 62 gives "-", and the last two bits filled up with zeros
  // are 48, "w". Two 0xFF bytes give 63, 63 and 60, hence "__8".
  const Case cases [] = {
    { "abc",             "YWJj", "a whole group" },
    { "ab",              "YWI",  "no padding" },
    { "\xfb",            "-w",   "URL-safe 62" },
    { "\xff\xff",        "__8",  "URL-safe 63" },
    { "",                "",     "empty" },
    { "{\"a\":\"b\"}",   "eyJhIjoiYiJ9", "JSON of a launch argument" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Util_Base64UrlEncode (c.bytes.data (), c.bytes.size ()), c.encoded) << c.why;
}

TEST (ProcessHelpers, OtherProcesses)
{
  EXPECT_EQ (NARO_Util_GetCurrentProcess (), GetCurrentProcess ());
  EXPECT_NE (NARO_Util_GetCurrentProcessToken (), nullptr);
  EXPECT_EQ (NARO_Util_GetCurrentProcessToken (), NARO_Util_GetCurrentProcessToken ());

  // A process that has ended (no handle keeps it) cannot be opened: not elevated.
  wchar_t cmd [] = L"cmd.exe /c exit 0";
  STARTUPINFOW        si = { sizeof (si) };
  PROCESS_INFORMATION pi = { };
  ASSERT_TRUE (CreateProcessW (nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  ASSERT_EQ (WaitForSingleObject (pi.hProcess, 20000), WAIT_OBJECT_0);
  const DWORD ended = pi.dwProcessId;
  // Both handles must go before the wait below, since an open handle keeps the process object and
  // its id alive.
  CloseHandle (pi.hThread);
  CloseHandle (pi.hProcess);
  // The system drops the ended process's object shortly after its last handle.
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    HANDLE h = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ended);
    // The probe closes its own handle too. Otherwise the first successful OpenProcess would keep
    // the object alive and the wait would run into its timeout.
    if (h != nullptr) CloseHandle (h);
    return h == nullptr;
  }, std::chrono::seconds (10)));
  EXPECT_EQ (NARO_Util_IsProcessAdmin (ended), NARO_ProcessAdmin_No);

  EXPECT_FALSE (NARO_Util_TerminateProcess (0xFFFFFFF0u)) << "no such process";
  // Whether the tests run elevated depends on who starts them, so either definite answer passes.
  const int32_t self = NARO_Util_IsProcessAdmin (GetCurrentProcessId ());
  EXPECT_TRUE (self == NARO_ProcessAdmin_No || self == NARO_ProcessAdmin_Yes);

  // No Steam client runs in the test prefix.
  const PROCESSENTRY32W steam = NARO_Util_FindSteamProcess ();
  EXPECT_EQ (steam.th32ProcessID, 0u);
  EXPECT_EQ (steam.dwSize, 0u);
}

TEST (ProcessHelpers, InstallGUIDIsMadeOnce)
{
  const wchar_t* Main = L"SOFTWARE\\Halvern\\Orvane\\";
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const int          diagnostics = settings.iDiagnostics;
  const std::wstring guid        = settings.wsInstallGUID;
  // Start without the value, so that finding it later can only be the work of the call under test.
  RegDeleteKeyValueW (HKEY_CURRENT_USER, Main, L"InstallGUID");

  settings.iDiagnostics = 0;
  settings.wsInstallGUID.clear ();
  NARO_Util_GenerateInstallGUID ();
  EXPECT_TRUE (settings.wsInstallGUID.empty ()) << "diagnostics off";
  EXPECT_FALSE (ovtest::ReadRaw (HKEY_CURRENT_USER, Main, L"InstallGUID").present);

  settings.iDiagnostics  = 1;
  settings.wsInstallGUID = L"{00000000-0000-0000-0000-000000000001}";
  NARO_Util_GenerateInstallGUID ();
  EXPECT_EQ (settings.wsInstallGUID, L"{00000000-0000-0000-0000-000000000001}") << "one is stored already";
  EXPECT_FALSE (ovtest::ReadRaw (HKEY_CURRENT_USER, Main, L"InstallGUID").present);

  settings.wsInstallGUID.clear ();
  NARO_Util_GenerateInstallGUID ();
  const std::wstring made = settings.wsInstallGUID;
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
  ASSERT_EQ (made.size (), 38u);
  EXPECT_EQ (made.front (), L'{');
  EXPECT_EQ (made.back (), L'}');
  for (wchar_t c : made)
    EXPECT_FALSE (c >= L'a' && c <= L'f') << "upper-case hexadecimal";
  // Read back through a separate registry value object, which shows the identifier was stored and
  // not just kept in the settings.
  EXPECT_EQ (NARO_RegistryValue<std::wstring> (L"InstallGUID").getValue (), made);

  settings.iDiagnostics  = diagnostics;
  settings.wsInstallGUID = guid;
  RegDeleteKeyValueW (HKEY_CURRENT_USER, Main, L"InstallGUID");
}
