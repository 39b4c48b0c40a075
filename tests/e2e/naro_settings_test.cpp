// NARO on a fresh profile: its settings keys, its installation identifier, and a log
// that holds none of the user's names.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <utility/ov_utility/naro_messages.h>

#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  // Any failure to open the key counts as absent, a denied access included.
  bool KeyExists (const wchar_t* subKey)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey (key);
    return true;
  }

  // Changes ASCII letters only. The bytes of multi-byte UTF-8 characters lie outside A to Z and
  // stay intact.
  std::string Lower (std::string s)
  {
    for (char& c : s) if (c >= 'A' && c <= 'Z') c = static_cast<char> (c - 'A' + 'a');
    return s;
  }
}

TEST (NaroSettings, FreshProfile)
{
  ovtest::KillAll (L"NARO.exe");
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
  // Removes the key itself should it still be there. The result is ignored because the assertion
  // below checks the outcome.
  RegDeleteKeyW  (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
  ASSERT_FALSE (KeyExists (L"SOFTWARE\\Halvern\\Orvane\\"));

  ovtest::TempDir dir { L"naro-settings" };
  const std::wstring exe = dir / L"NARO.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));

  ovtest::Process naro;
  ASSERT_TRUE (naro.start (exe, L"", dir.path ()));
  auto log = [&] { return ovtest::ReadFileText (dir / L"NARO.log"); };
  // The keys are looked at only once the main loop is reached, when the set-up is over.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return log ().find ("Entering main loop...") != std::string::npos; }, 30s));

  EXPECT_TRUE (KeyExists (L"SOFTWARE\\Halvern\\Orvane\\"));
  EXPECT_TRUE (KeyExists (L"SOFTWARE\\Halvern\\Orvane\\Input\\"));

  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case.
  wchar_t guid [64] = { };
  // In bytes, not characters: 64 wide characters of 2 bytes make 128.
  DWORD   size = sizeof (guid);
  ASSERT_EQ (RegGetValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\", L"InstallGUID", RRF_RT_REG_SZ,
                           nullptr, guid, &size), ERROR_SUCCESS);
  const std::wstring id = guid;
  // 32 digits, 4 hyphens and 2 braces make 38. It is asserted because the positions below depend
  // on it.
  ASSERT_EQ (id.size (), 38u) << OV_WideToUTF8 (id);
  for (size_t i = 0; i < id.size (); ++i)
  {
    const wchar_t c = id [i];
    // Eight digits after the brace put the first hyphen at 9; groups of four put the others at 14,
    // 19 and 24. The last twelve digits fill 25 to 36.
    if (i == 0)                                        EXPECT_EQ (c, L'{');
    else if (i == 37)                                  EXPECT_EQ (c, L'}');
    else if (i == 9 || i == 14 || i == 19 || i == 24)  EXPECT_EQ (c, L'-');
    else EXPECT_TRUE ((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << OV_WideToUTF8 (id);
  }

  ovtest::Process quit;
  ASSERT_TRUE (quit.start (exe, L"Quit", dir.path ()));
  EXPECT_TRUE (quit.wait (30s));
  EXPECT_TRUE (naro.wait (30s));

  // The executable lies under the user's profile, so the banner names it masked.
  const std::string text  = log ();
  // Both sides are lowered, so a name written in another case is still found.
  const std::string lower = Lower (text);
  const NARO_UserNames_s names = NARO_Util_QueryUserNames ();
  // An empty folder name would make the mask below an empty string, which is found in any text.
  ASSERT_FALSE (names.profileFolder.empty ());
  for (const std::wstring& name : { names.displayName, names.profileFolder, names.accountName, names.domain })
  {
    // An empty name would be found at position 0 and fail the check for no reason.
    if (name.empty ())
      continue;
    EXPECT_EQ (lower.find (Lower (OV_WideToUTF8 (name))), std::string::npos) << "the log names " << OV_WideToUTF8 (name);
  }
  // The mask has one asterisk per wide character of the folder name: a name of five gives "*****".
  EXPECT_NE (text.find (std::string (names.profileFolder.size (), '*')), std::string::npos);
  EXPECT_NE (text.find ("| NARO Executable  | "), std::string::npos);

  // A second start keeps the identifier.
  ovtest::Process again;
  ASSERT_TRUE (again.start (exe, L"", dir.path ()));
  // Waits for the window instead of a log line, since the first run's log in the same folder may
  // already hold that line.
  ASSERT_NE (ovtest::WaitForWindow (NARO_NOTIFY_CLASS, again.pid (), 30s), nullptr);
  wchar_t guid2 [64] = { };
  // Has to be set again: the first query replaced it with the bytes it returned, 78 for 38
  // characters and the terminator.
  size = sizeof (guid2);
  EXPECT_EQ (RegGetValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\", L"InstallGUID", RRF_RT_REG_SZ,
                           nullptr, guid2, &size), ERROR_SUCCESS);
  EXPECT_EQ (std::wstring (guid2), id);
  ovtest::Process quit2;
  ASSERT_TRUE (quit2.start (exe, L"Quit", dir.path ()));
  EXPECT_TRUE (quit2.wait (30s));
  EXPECT_TRUE (again.wait (30s));
}
