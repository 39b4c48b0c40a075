// The Steam client's folder: the user's value when it names a folder, else the machine's
// 32-bit value; a found folder is kept, an empty answer is asked again.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <stores/Steam/steam_install_path.h>

namespace
{
  void WriteString (HKEY hive, const wchar_t* name, const std::wstring& value, REGSAM view)
  {
    HKEY key = nullptr;
    ASSERT_EQ (RegCreateKeyExW (hive, L"SOFTWARE\\Valve\\Steam", 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
               ERROR_SUCCESS);
    RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (value.c_str ()),
                    static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
    RegCloseKey (key);
  }
}

// Runs before any lookup of this program succeeds (a found folder is kept).
TEST (SteamInstallPath, AValueLongerThanTheBufferFails)
{
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
  RegDeleteKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", KEY_WOW64_32KEY, 0);
  // 262 characters and the terminator do not fit the 262-character buffer.
  WriteString (HKEY_LOCAL_MACHINE, L"InstallPath", L"C:\\" + std::wstring (259, L'S'), KEY_WOW64_32KEY);
  EXPECT_STREQ (NARO_Steam_GetInstallPath (), L"");
  RegDeleteKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", KEY_WOW64_32KEY, 0);
}

TEST (SteamInstallPath, LooksUpUntilFoundThenKeepsIt)
{
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
  RegDeleteKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", KEY_WOW64_32KEY, 0);

  EXPECT_STREQ (NARO_Steam_GetInstallPath (), L"") << "no Steam";

  // The user's value must name an existing folder.
  WriteString (HKEY_CURRENT_USER, L"SteamPath", L"C:\\No\\Such\\Steam", 0);
  EXPECT_STREQ (NARO_Steam_GetInstallPath (), L"");

  // The machine's value is read in the 32-bit view and taken as it is.
  WriteString (HKEY_LOCAL_MACHINE, L"InstallPath", L"C:\\Program Files (x86)\\Steam", KEY_WOW64_32KEY);
  EXPECT_STREQ (NARO_Steam_GetInstallPath (), L"C:\\Program Files (x86)\\Steam");

  // Found once, kept for the process.
  ovtest::TempDir steam { L"steam" };
  WriteString (HKEY_CURRENT_USER, L"SteamPath", steam.path (), 0);
  EXPECT_STREQ (NARO_Steam_GetInstallPath (), L"C:\\Program Files (x86)\\Steam");

  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
  RegDeleteKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", KEY_WOW64_32KEY, 0);
}
