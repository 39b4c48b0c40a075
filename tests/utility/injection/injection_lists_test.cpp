// The black- and white-lists: their files, the text rules and the patterns.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/service_fixture.h>
#include <utility/games/naro_library_files.h>
#include <utility/ov_utility/ov_text.h>

#include <atomic>
#include <thread>

namespace
{
  std::string ListFile (const ovtest::ControllerScope& scope, bool white)
  {
    return ovtest::ReadFileText (scope.data + (white ? L"\\Global\\whitelist.ini" : L"\\Global\\blacklist.ini"));
  }
}

TEST (InjectionLists, SaveAndLoadRules)
{
  struct Case { const char* why; const char* text; const char* file; const char* reloaded; };
  const Case cases [] = {
    { "joined bars, empty and bar-only lines", "a||b|\n\n|\nc|", "a|b\r\nc", "a|b\nc" },
    { "a leading empty line is kept on save, dropped on load", "\nGames\\Foo", "\r\nGames\\Foo", "Games\\Foo" },
    { "lines without a letter are dropped on load", "1234\nfoo.exe", "1234\r\nfoo.exe", "foo.exe" },
  };
  for (const Case& c : cases)
  {
    ovtest::ControllerScope scope (L"lists-rules");
    NARO_InjectionContext& ctx = scope.Create ();
    ASSERT_TRUE (ctx._SaveUserList (true, c.text)) << c.why;
    EXPECT_EQ (ListFile (scope, true), c.file) << c.why << ": UTF-8, CR LF, no byte-order mark";
    ctx._LoadUserList (true);
    EXPECT_STREQ (ctx.whitelist, c.reloaded) << c.why;
  }

  // A byte-order mark written by another editor is skipped.
  ovtest::ControllerScope scope (L"lists-bom");
  CreateDirectoryW ((scope.data + L"\\Global").c_str (), nullptr);
  ovtest::WriteFileText (scope.data + L"\\Global\\blacklist.ini", "\xEF\xBB\xBF" "Caf\xC3\xA9\\Game\r\n");
  NARO_InjectionContext& ctx = scope.Create ();
  EXPECT_STREQ (ctx.blacklist, "Caf\xC3\xA9\\Game");
}

TEST (InjectionLists, FullListAndPatternsFromPaths)
{
  ovtest::ControllerScope scope (L"lists-paths");
  ovtest::LogCapture log;
  NARO_InjectionContext& ctx = scope.Create ();

  std::string big (8300, 'x');
  ovtest::BlacklistScope::Set (ctx, big, "");
  const int32_t generation = ctx.iWhitelistGeneration;
  EXPECT_FALSE (ctx.AddUserListPattern (std::string (20, 'y'), true)) << "8300 + 21 + 1 > 8320";
  EXPECT_TRUE (log.has ("The whitelist is full; could not add the pattern: "));
  EXPECT_EQ (std::string (ctx.whitelist), big);
  EXPECT_EQ (ctx.iWhitelistGeneration, generation);
  EXPECT_TRUE (ctx.AddUserListPattern (std::string (18, 'y'), true)) << "8300 + 19 + 1 fits exactly";

  struct Case { const char* path; const char* pattern; };
  const Case cases [] = {
    { "D:\\Games\\Foo\\foo.exe", "Games\\\\Foo" },
    { "D:\\Games\\Foo\\Binaries\\Win64\\foo.exe", "Binaries\\\\Win64\\\\foo.exe" },
    { "D:\\Games\\Foo\\bin\\x86\\foo.exe", "bin\\\\x86\\\\foo.exe" },
    { "C:\\foo.exe", "foo.exe" },
    { "D:\\Bar (2024)\\bar.exe", "Bar \\(2024\\)" },
  };
  for (const Case& c : cases)
  {
    ovtest::BlacklistScope::Set (ctx, "", "");
    EXPECT_TRUE (ctx.AddPathToUserList (c.path, true)) << c.path;
    EXPECT_STREQ (ctx.whitelist, c.pattern) << c.path;
    EXPECT_TRUE (ctx.TestUserList (c.path, true)) << c.path;
  }
  EXPECT_FALSE (ctx.WhitelistPath ("C:\\InvalidPath\\x.exe"));
}

TEST (InjectionLists, ExecutablePatterns)
{
  const std::wstring longName (250, L'n');
  struct Case { const wchar_t* why; std::wstring path; std::string pattern; };
  const Case cases [] = {
    { L"three folders at most", L"C:\\Games\\Studio\\Foo\\foo.exe", "\\\\Games\\\\Studio\\\\Foo\\\\foo\\.exe$" },
    { L"below the root", L"C:\\foo.exe", "\\\\foo\\.exe$" },
    { L"dots resolved", L"C:\\a\\..\\b\\.\\g+.exe", "\\\\b\\\\g\\+\\.exe$" },
    { L"relative", L"Games\\foo.exe", "" },
    { L"a link", L"steam://rungameid/220", "" },
    { L"placeholder", L"C:\\InvalidPath", "" },
    { L"the file's pattern reaches 260", L"C:\\" + std::wstring (254, L'f') + L".exe", "" },
    { L"a folder that would pass 259 is not taken", L"C:\\" + longName + L"\\z.exe", "\\\\z\\.exe$" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_InjectionContext::_GetExecutablePattern (c.path), c.pattern) << OV_WideToUTF8 (c.why);
}

TEST (InjectionLists, MatchingBlacklistingAndUnblacklisting)
{
  ovtest::ControllerScope scope (L"lists-match");
  NARO_InjectionContext& ctx = scope.Create ();
  EXPECT_TRUE (ctx.TestUserList ("D:\\STEAMAPPS\\common\\x.exe", true)) << "built-ins in any case";
  EXPECT_TRUE (ctx.TestUserList ("C:\\Program Files\\Epic games\\x.exe", true));
  EXPECT_TRUE (ctx.TestUserList ("C:\\WindowsApps\\gamebar.exe", false));
  EXPECT_FALSE (ctx.TestUserList ("C:\\Epic Games.exe", true)) << "the backslash belongs to the pattern";

  ovtest::BlacklistScope::Set (ctx, "(\nfoo", "");
  EXPECT_FALSE (ctx.TestUserList ("C:\\(\\x.exe", true)) << "an invalid pattern never matches";
  EXPECT_TRUE (ctx.TestUserList ("C:\\FOO\\x.exe", true)) << "the next line still does";
  EXPECT_STREQ (ctx.whitelist, "(\nfoo") << "and stays in the text";

  const std::wstring game = L"C:\\Games\\Foo\\foo.exe";
  const std::string own = NARO_InjectionContext::_GetExecutablePattern (game);
  EXPECT_TRUE (ctx.BlacklistExecutable (game));
  EXPECT_TRUE (ctx.BlacklistExecutable (game));
  EXPECT_EQ (std::string (ctx.blacklist), own) << "twice adds once";
  EXPECT_EQ (ListFile (scope, false), own);
  EXPECT_FALSE (ctx.IsBlacklistedByOtherPattern (game)) << "only its own pattern";

  ASSERT_TRUE (ctx.AddUserListPattern ("Games\\\\Foo", false));
  EXPECT_TRUE (ctx.IsBlacklistedByOtherPattern (game));
  EXPECT_TRUE (ctx.UnblacklistExecutable (game));
  EXPECT_STREQ (ctx.blacklist, "Games\\\\Foo") << "the broader pattern stays";
  EXPECT_TRUE (ctx.IsBlacklistedByOtherPattern (game));
  EXPECT_EQ (ctx.GetMatchingUserListPatterns (OV_WideToUTF8 (game), false), (std::vector<std::string> { "Games\\\\Foo" }));
}

namespace
{
BOOL WINAPI FailingWrite (HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
  SetLastError (ERROR_DISK_FULL);
  return FALSE;
}
}

TEST (InjectionLists, SavingIsAllOrNothing)
{
  ovtest::ControllerScope scope (L"lists-save");
  NARO_InjectionContext& ctx = scope.Create ();
  ASSERT_TRUE (ctx._SaveUserList (true, "Old\\\\Game"));
  const std::wstring file = scope.data + L"\\Global\\whitelist.ini";

  // A file that cannot be replaced (held open without sharing; Wine lets a move replace a
  // read-only file) and a write that fails: refused, the text and the file as they were,
  // no temporary file left.
  const int32_t generation = ctx.iWhitelistGeneration;
  HANDLE held = CreateFileW (file.c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE (ctx._SaveUserList (true, "New\\\\Game"));
  CloseHandle (held);
  static const naro_library_file_ops_s failingWrite = { FailingWrite };
  NARO_Library_SetFileOps (&failingWrite);
  EXPECT_FALSE (ctx._SaveUserList (true, "New\\\\Game"));
  NARO_Library_SetFileOps (nullptr);
  EXPECT_STREQ (ctx.whitelist, "Old\\\\Game");
  EXPECT_EQ (ctx.iWhitelistGeneration, generation);
  EXPECT_EQ (ovtest::ReadFileText (file), "Old\\\\Game");
  EXPECT_FALSE (ovtest::FileExists (file + L".tmp"));

  // A reader that holds the file for 100 ms (as the framework reads it): the save waits
  // for it and succeeds.
  {
    HANDLE reading = CreateFileW (file.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (reading, INVALID_HANDLE_VALUE);
    std::thread release ([reading] { Sleep (100); CloseHandle (reading); });
    EXPECT_TRUE (ctx._SaveUserList (true, "Held\\Game"));
    release.join ();
    EXPECT_EQ (ovtest::ReadFileText (file), "Held\\Game");
    EXPECT_FALSE (ovtest::FileExists (file + L".tmp"));
    ASSERT_TRUE (ctx._SaveUserList (true, "Old\\Game"));
  }

  // A reader of the file during repeated saves sees one whole text or the other.
  const std::string a (4000, 'a'), b (4000, 'b');
  ASSERT_TRUE (ctx._SaveUserList (true, a.c_str ()));
  std::atomic<bool> done { false };
  std::atomic<int> torn { 0 }, reads { 0 };
  std::thread reader ([&] {
    while (!done)
    {
      const std::string t = ovtest::ReadFileText (file);
      ++reads;
      if (!t.empty () && t != a && t != b)
        ++torn;
    }
  });
  // A save that meets the reader's open handle waits for it; one refused keeps the previous text.
  std::string last = a;
  int saved = 0;
  for (int i = 0; i < 40; ++i)
  {
    const std::string& text = i % 2 ? a : b;
    if (ctx._SaveUserList (true, text.c_str ()))
    {
      last = text;
      ++saved;
    }
    EXPECT_EQ (std::string (ctx.whitelist), last);
  }
  done = true;
  reader.join ();
  EXPECT_EQ (torn.load (), 0) << "of " << reads.load () << " reads, " << saved << " saves";
  EXPECT_GT (saved, 0) << "saves wait for the reader rather than fail";
  EXPECT_EQ (ovtest::ReadFileText (file), last);
}
