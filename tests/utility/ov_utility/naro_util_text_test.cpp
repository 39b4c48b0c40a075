// Text, error and time helpers, and the masking of the user's names.
#include <filesystem>
#include <gtest/gtest.h>

#include <userenv.h>

#include <thread>

#include <harness/harness.h>
#include <utility/ov_utility/naro_util_process.h>
#include <utility/ov_utility/naro_util_text.h>

// Pins down the exact results of the helpers for text, file names, versions, paths, file sizes,
// errors and time, and then of the masking of user names. Most tests run a table of inputs against
// expected outputs. The attribute read and the source of the user names can be replaced for the
// whole process; with no fixture here, each test that replaces one sets it back with null itself.
// The last test needs that reset, because it compares against the names of the real user.
TEST (TextHelpers, FormatStringUsesTheThreadsBuffer)
{
  EXPECT_STREQ (NARO_Util_FormatString ("%hs and %ws", "narrow", L"wide"), "narrow and wide");
  EXPECT_STREQ (NARO_Util_FormatString ("###SavePrompt_%i", 7), "###SavePrompt_7");
  EXPECT_STREQ (NARO_Util_FormatString (nullptr), "");

  // The same buffer until the thread's next call; a longer text grows it.
  const char* a = NARO_Util_FormatString ("%s", "a fairly long text to size the buffer");
  const char* b = NARO_Util_FormatString ("%s", "short");
  // Equal addresses mean the second call overwrote the first text, so a caller that needs a text
  // for longer must copy it.
  EXPECT_EQ (a, b);
  EXPECT_STREQ (b, "short");
  const std::string big (5000, 'x');
  // Only the text is compared here, not the address, since growing the buffer may move it.
  EXPECT_EQ (std::string (NARO_Util_FormatString ("[%s]", big.c_str ())), "[" + big + "]");

  const char* other = nullptr;
  // The text is checked inside the thread, while that thread's buffer exists. After the join only
  // the address is compared.
  std::thread ([&] { other = NARO_Util_FormatString ("%d", 1); EXPECT_STREQ (other, "1"); }).join ();
  EXPECT_NE (other, NARO_Util_FormatString ("%d", 2));
}

TEST (TextHelpers, CaseSearchAndReplace)
{
  // The last two bytes are a capital A with diaeresis in UTF-8. They stay as they are, because
  // only A to Z are lowered.
  EXPECT_EQ (NARO_Util_ToLowerA ("C:\\Steam\\\xc3\x84"), "c:\\steam\\\xc3\x84");
  EXPECT_EQ (NARO_Util_ToLowerW (L"ABC\u00c4"), L"abc\u00c4");

  const char* path = "C:\\Program Files\\Steam";
  // "C:\", "Program Files" and "\" are 3 + 13 + 1 = 17 characters, so the result points into the
  // caller's text at the match.
  EXPECT_EQ (NARO_Util_StrStrIA (path, "steam"), path + 17);
  EXPECT_EQ (NARO_Util_StrStrIA (path, ""), path);
  EXPECT_EQ (NARO_Util_StrStrIA ("\xc3\xa4", "\xc3\x84"), nullptr) << "only A-Z fold";
  EXPECT_EQ (NARO_Util_StrStrIA (nullptr, "a"), nullptr);
  EXPECT_EQ (NARO_Util_StrStrIA (path, nullptr), nullptr);
  EXPECT_EQ (NARO_Util_StrStrIA (path, "epic"), nullptr);

  struct Case { std::string text, search, replacement, expected; const char* why; };
  const Case cases [] = {
    { "aa",      "a",  "aa", "aaaa",     "the inserted text is not searched again" },
    { "a-b-c",   "-",  "",   "abc",      "removal" },
    { "abc",     "",   "x",  "abc",      "an empty search text does nothing" },
    { "%20x%20", "%20", " ", " x ",      "every occurrence" },
  };
  for (const Case& c : cases)
  {
    std::string t = c.text;
    NARO_Util_ReplaceAll (t, c.search, c.replacement);
    EXPECT_EQ (t, c.expected) << c.why;
  }

  std::string a = " \t x y \n";
  NARO_Util_TrimA (a);
  EXPECT_EQ (a, "x y");
  std::string r = " x \n";
  NARO_Util_TrimRightA (r);
  EXPECT_EQ (r, " x");
  std::wstring w = L"\t x \r\n";
  NARO_Util_TrimLeftW (w);
  EXPECT_EQ (w, L"x \r\n");
  NARO_Util_TrimRightW (w);
  EXPECT_EQ (w, L"x");
}

TEST (TextHelpers, FileNamesVersionsAndPaths)
{
  // Stripping also removes dots and spaces at the end, which Windows does not keep in file names.
  EXPECT_EQ (NARO_Util_StripInvalidFilenameChars (L"Game: The Sequel."), L"Game The Sequel");
  EXPECT_EQ (NARO_Util_StripInvalidFilenameChars (L"A/B "), L"AB");
  EXPECT_EQ (NARO_Util_StripInvalidFilenameCharsA ("\"*./:<>?\\|x  "), "x");
  // Replacing keeps the length: colon, slash and dot each become a hyphen, and the space at the
  // end stays, unlike with the stripping variants.
  EXPECT_EQ (NARO_Util_ReplaceInvalidFilenameCharsA ("a:b/c. "), "a-b-c- ");

  struct Version { const char* a; const char* b; int expected; };
  // Each part between dots counts as a number, so 1.10 is above 1.9. A missing part is 0, digits
  // count up to the first other character ("2-beta" is 2), and a part that starts with a letter is
  // 0.
  const Version versions [] = {
    { "1.10",   "1.9",         1 },
    { "1.9",    "1.10",       -1 },
    { "1.2",    "1.2.0",       0 },
    { "24.1.2", "24.1.2-beta", 0 },
    { "a7",     "0",           0 },
    { "1.a7",   "1.0",         0 },
    { "",       "0.0",         0 },
    { "2",      "10",         -1 },
    { "10000000000000000000", "1000000000000000000", 0 },  // digits stop counting at 10^18
  };
  for (const Version& v : versions)
  {
    EXPECT_EQ (NARO_Util_CompareVersionStringsA (v.a, v.b), v.expected) << v.a << " vs " << v.b;
    // Widening byte by byte is enough because the version texts are plain ASCII. The wide variant
    // must give the same result as the narrow one.
    const std::wstring wa (v.a, v.a + strlen (v.a)), wb (v.b, v.b + strlen (v.b));
    EXPECT_EQ (NARO_Util_CompareVersionStrings (wa, wb), v.expected) << v.a << " vs " << v.b;
  }

  struct Path { const wchar_t* in; const wchar_t* out; };
  // In the first row "X" and ".." cancel out, doubled separators become one, and the final "."
  // leaves the separator after Y. A ".." directly behind the drive root is dropped, and a relative
  // path that cancels out completely becomes ".".
  const Path paths [] = {
    { L"C:/Games//X/../Y/.",       L"C:\\Games\\Y\\" },
    { L"\\\\server\\share\\dir",   L"\\\\server\\share\\dir" },
    { L"\\\\server\\share\\a\\..\\b", L"\\\\server\\share\\b" },
    { L"C:\\..\\Games",            L"C:\\Games" },
    { L"C:\\Games\\..",            L"C:\\" },
    { L"a\\..",                    L"." },
    { L"D:\\Steam\\\\steamapps",   L"D:\\Steam\\steamapps" },
  };
  for (const Path& p : paths)
    EXPECT_EQ (NARO_Util_NormalizePath (p.in), p.out) << std::string (p.in, p.in + wcslen (p.in));
  // Drive paths with backslashes only, normal or nearly so, come back as the library's own
  // lexical form gives them (most are returned without going through it).
  const wchar_t* drivePaths [] = {
    L"C:\\", L"C:\\Games", L"d:\\Games\\X\\", L"C:\\a.b\\..x\\x..\\...\\.x", L"C:\\Program Files (x86)\\Steam",
    L"C:\\Games\\.\\X", L"C:\\Games\\X\\..", L"C:\\Games\\\\X", L"C:\\Games\\X\\.", L"C:\\.", L"C:\\..\\",
  };
  // The expected value is computed, not written out. Names such as "..x", "x.." and "..." merely
  // contain dots and must survive, while "." and ".." as whole components must not.
  for (const wchar_t* p : drivePaths)
    EXPECT_EQ (NARO_Util_NormalizePath (p), std::filesystem::path (p).lexically_normal ().wstring ())
      << std::string (p, p + wcslen (p));
}

TEST (TextHelpers, AFileSizeIsTheTargetsThroughASymbolicLink)
{
  // The file system's record of a symbolic link, as Windows gives it: a reparse point of
  // no size (Wine shows the target's record instead, so the attribute read is fed).
  NARO_Util_SetFileAttributesRead ([] (const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) -> BOOL {
    if (wcsstr (path, L"dangling") != nullptr)   // a link whose target is gone
    {
      *data = { };
      // The read reports success without touching the disk, and no such file is ever created. The
      // helper therefore sees a link whose target it cannot open.
      data->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
      return TRUE;
    }
    if (! GetFileAttributesExW (path, GetFileExInfoStandard, data))
      return FALSE;
    // The real record with the link flag added and the size wiped. A result of 1234 can then only
    // come from looking at the target itself.
    data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    data->nFileSizeHigh = data->nFileSizeLow = 0;
    return TRUE;
  });
  ovtest::TempDir dir (L"file_size");
  const std::wstring file = dir.path () + L"\\image.png";
  ASSERT_TRUE (ovtest::WriteFileText (file, std::string (1234, 'x')));
  EXPECT_EQ (NARO_Util_GetFileSize (file), 1234u) << "the link's target's size";
  // The folder is reported as a link as well, yet still has no size.
  EXPECT_EQ (NARO_Util_GetFileSize (dir.path ()), 0u) << "a folder";
  EXPECT_EQ (NARO_Util_GetFileSize (dir.path () + L"\\missing.png"), 0u);
  EXPECT_EQ (NARO_Util_GetFileSize (dir.path () + L"\\dangling.png"), 0u) << "its target cannot be read";
  NARO_Util_SetFileAttributesRead (nullptr);
  // With the system's own read back in place, the same file is an ordinary one and gives its size
  // directly.
  EXPECT_EQ (NARO_Util_GetFileSize (file), 1234u);
}

TEST (TextHelpers, ErrorTexts)
{
  const std::wstring denied = NARO_Util_GetErrorAsWStr (ERROR_ACCESS_DENIED);
  // rfind with position 0 tests for a prefix. The prefix "[5] " is 4 characters long, so a longer
  // text must contain a message.
  EXPECT_EQ (denied.rfind (L"[5] ", 0), 0u);
  EXPECT_GT (denied.size (), 4u) << "the system's text follows";
  EXPECT_EQ (denied.find_first_of (L"\r\n"), std::wstring::npos);
  EXPECT_NE (denied.back (), L' ');

  EXPECT_EQ (NARO_Util_GetErrorAsWStr (0xDEADBEEF), L"[3735928559] ") << "no message: the code alone";
}

TEST (TextHelpers, Clock)
{
  const uint32_t a = NARO_Util_timeGetTime ();
  EXPECT_NE (a, 0xFFFFFFFFu);
  Sleep (20);
  const uint32_t b = NARO_Util_timeGetTime ();
  // Sleep may end slightly early by this clock, hence 15 and not 20. The unsigned difference stays
  // right when the counter wraps: from 0xFFFFFFFB to 5 it is 10.
  EXPECT_GE (b - a, 15u);
  EXPECT_LT (b - a, 2000u);

  // 1970-01-01 00:00 UTC in the user's short date and time formats.
  SYSTEMTIME epoch = { };
  // The first of January 1970 was a Thursday, day 4 when Sunday is 0. The expected text uses the
  // same user formats as the helper, so the test holds in any locale.
  epoch.wYear = 1970; epoch.wMonth = 1; epoch.wDay = 1; epoch.wDayOfWeek = 4;
  wchar_t date [128] = { }, time [128] = { };
  GetDateFormatW (LOCALE_USER_DEFAULT, DATE_SHORTDATE, &epoch, nullptr, date, 128);
  GetTimeFormatW (LOCALE_USER_DEFAULT, TIME_NOSECONDS, &epoch, nullptr, time, 128);
  const std::wstring text = NARO_Util_FileTimeToString (0);
  EXPECT_EQ (text, std::wstring (date) + L" " + time);
  EXPECT_NE (text.find (L"1970"), std::wstring::npos);
  EXPECT_NE (text.find (L"00"), std::wstring::npos);
  // One day, one hour and one minute after the epoch is still in 1970, and the year must stand at
  // the same place in the text.
  EXPECT_EQ (NARO_Util_FileTimeToString (86400 + 3600 + 60).find (L"1970"), text.find (L"1970"));
}

namespace
{
  NARO_UserNames_s FixedNames (void)
  {
    return { L"Jo Doe", L"jdoe.LAB", L"jdoe", L"LAB" };
  }
}

TEST (UserNames, MaskingRules)
{
  struct Case { const wchar_t* why; std::wstring in; std::wstring out; };
  // A mask is as long as the name it covers. The folder name jdoe.LAB has to go before the account
  // name jdoe: its 8 characters become 8 stars, whereas masking the parts first would leave the
  // dot visible.
  const Case cases [] = {
    { L"profile folder in another case", L"C:\\Users\\JDOE.lab\\x",  L"C:\\Users\\********\\x" },
    { L"account and domain",             L"LAB\\jdoe signed in",      L"***\\**** signed in" },
    { L"display name first",             L"Hi Jo Doe!",               L"Hi ******!" },
    { L"every occurrence, after the mask", L"jdoejdoe-jdoe",          L"********-****" },
    { L"one trailing line feed goes",    L"text\n\n",                 L"text\n" },
    { L"nothing to mask",                L"C:\\Games",                L"C:\\Games" },
  };
  const NARO_UserNames_s names = FixedNames ();
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Util_MaskNames (c.in, names), c.out) << std::string (c.why, c.why + wcslen (c.why));

  // Very short names are masked too: privacy wins over readability.
  EXPECT_EQ (NARO_Util_MaskNames (L"Path: C:\\a\\b", { L"", L"a", L"", L"" }), L"P*th: C:\\*\\b");

  // Through the source seam, and the log filter on UTF-8.
  NARO_Util_SetUserNameSource (FixedNames);
  EXPECT_EQ (NARO_Util_MaskUserNames (L"jdoe\n"), L"****");
  std::string line = "C:\\Users\\jdoe.LAB\\AppData \xc3\xa4";
  // Changes the string in place. The two UTF-8 bytes at its end must come through the conversion
  // unharmed.
  NARO_Util_MaskLogMessage (line);
  EXPECT_EQ (line, "C:\\Users\\********\\AppData \xc3\xa4");
  NARO_Util_SetUserNameSource (nullptr);
}

TEST (UserNames, TheRealProfileFolderIsMasked)
{
  const NARO_UserNames_s names = NARO_Util_QueryUserNames ();
  ASSERT_FALSE (names.profileFolder.empty ());
  EXPECT_FALSE (names.accountName.empty ());

  wchar_t profile [MAX_PATH] = { };
  DWORD   size = MAX_PATH;
  ASSERT_TRUE (GetUserProfileDirectoryW (NARO_Util_GetCurrentProcessToken (), profile, &size));
  // Upper case makes the path differ from the stored folder name, so the match has to ignore case.
  std::wstring upper = profile;
  for (wchar_t& c : upper) c = static_cast<wchar_t> (towupper (c));
  const std::wstring masked = NARO_Util_MaskUserNames (upper + L"\\Saved Games\n");
  EXPECT_EQ (masked.find (L'\n'), std::wstring::npos);
  EXPECT_NE (masked.find (std::wstring (names.profileFolder.size (), L'*')), std::wstring::npos)
    << std::string (masked.begin (), masked.end ());
  // "\Saved Games" adds 12 characters. The masks keep the length and the line feed is gone, so
  // nothing else may change the size.
  EXPECT_EQ (masked.size (), upper.size () + 12);
}
