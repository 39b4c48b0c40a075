// The store scanners' shared helpers: path forms, the registry text reader, hashes,
// shell links and shortcut lists, host configuration and folder names.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <stores/store_util.h>
#include <utility/ov_utility/naro_hash.h>
#include <utility/ov_utility/naro_web.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/stores_test_support.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace storetest;

// ---- Paths ------------------------------------------------------------------------------

TEST (StorePaths, Normalise)
{
  struct Case { const wchar_t* in; const wchar_t* out; };
  // Outer blanks and quotes go first, then the closing backslash, so the first row ends as
  // C:\Games\EA. Dot segments are resolved as text: EA\..\Other\.\Game becomes Other\Game. A drive
  // root keeps its backslash, and input made up of blanks and quotes ends up empty.
  const Case cases [] = {
    { L"  \"C:\\Games\\EA\\\"\t", L"C:\\Games\\EA" },
    { L"C:/Games/EA/Title",        L"C:\\Games\\EA\\Title" },
    { L"C:\\Games\\EA\\..\\Other\\.\\Game", L"C:\\Games\\Other\\Game" },
    { L"C:\\",                     L"C:\\" },
    { L"C:\\Games\\\\",            L"C:\\Games" },
    { L" \t\" ",                   L"" },
    { L"",                         L"" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Store_NormalizePath (c.in), c.out) << c.in;
}

TEST (StorePaths, Join)
{
  struct Case { const wchar_t* base; const wchar_t* rel; const wchar_t* out; };
  // Leading separators of the relative part are dropped, so it cannot restart the path at a root,
  // and a part made up of separators gives the base itself. A ".." is resolved and may leave the
  // base: C:\Games\X with ..\Y\Game.exe gives C:\Games\Y\Game.exe. An empty base gives an empty
  // result.
  const Case cases [] = {
    { L"",                 L"Game.exe",          L"" },
    { L"C:\\Games\\X",     L"\\\\bin/Game.exe",  L"C:\\Games\\X\\bin\\Game.exe" },
    { L"C:\\Games\\X\\",   L"Game.exe",          L"C:\\Games\\X\\Game.exe" },
    { L"C:\\Games\\X",     L"\\\\/",             L"C:\\Games\\X" },
    { L"C:\\Games\\X",     L"",                  L"C:\\Games\\X" },
    { L"C:\\Games\\X",     L"..\\Y\\Game.exe",   L"C:\\Games\\Y\\Game.exe" },
    { L"C:\\",             L"Game.exe",          L"C:\\Game.exe" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Store_JoinPath (c.base, c.rel), c.out) << c.base << L" + " << c.rel;
}

// ---- The registry text reader ---------------------------------------------------------------

namespace
{
  // RegGetValueW as a script: each call answers the next step (status, bytes reported,
  // text written); the call count is kept.
  struct reg_step_s { LSTATUS status; DWORD bytes; const wchar_t* text; };
  // The script and its position are globals because the replaced function has no context argument;
  // one script can be active at a time.
  std::vector<reg_step_s> g_steps;
  size_t                  g_calls = 0;

  // Stands in for RegGetValueW and ignores the key, the names and the flags. The byte count is
  // reported on failures too, so an ERROR_MORE_DATA step can tell the reader the size it now
  // needs.
  LSTATUS WINAPI _ScriptedGetValue (HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID data, LPDWORD bytes)
  {
    // A call past the end of the script gets ERROR_FILE_NOT_FOUND instead of an index out of
    // range, and it is still counted, so a reader that calls too often fails the check on g_calls.
    const reg_step_s step = g_calls < g_steps.size () ? g_steps [g_calls] : reg_step_s { ERROR_FILE_NOT_FOUND, 0, nullptr };
    ++g_calls;
    // Text is written just for a successful call that brings a buffer; the size query passes none.
    // A step's bytes must not exceed its literal with the closing NUL: "Game" is 5 characters of 2
    // bytes, so 10.
    if (data != nullptr && step.text != nullptr && step.status == ERROR_SUCCESS)
      std::memcpy (data, step.text, step.bytes);
    *bytes = step.bytes;
    return step.status;
  }

  // Keeps the script in place for one scope. The constructor loads the steps and sets the count to
  // 0; the destructor takes the replacement out again.
  class ScriptedRegistry
  {
  public:
    explicit ScriptedRegistry (std::vector<reg_step_s> steps)
    {
      g_steps = std::move (steps);
      g_calls = 0;
      // Starts from the current operations and swaps getValue alone, so the other entries keep
      // working.
      naro_store_registry_ops_s ops = NARO_Store_RegistryOps ();
      ops.getValue = _ScriptedGetValue;
      NARO_Store_SetRegistryOps (&ops);
    }
    ~ScriptedRegistry (void) { NARO_Store_SetRegistryOps (nullptr); }
  };
}

TEST (StoreRegistry, TextReader)
{
  // 14 characters with both NULs, so 28 bytes are reported although the text up to the first NUL
  // has 8 characters.
  const wchar_t withNul [] = L"C:\\Games\0junk";
  struct Case
  {
    const char*             why;
    std::vector<reg_step_s> steps;
    const wchar_t*          expect;
    // The expected number of getValue calls, the size query included. It separates a reader that
    // gave up early from one that read and found nothing.
    size_t                  calls;
  };
  // The first step answers the size query and the later ones the reads. A size of 1 cannot hold a
  // single character, so no read follows. ERROR_MORE_DATA leads to another read, up to four in
  // all: one query and four reads make 5 calls, so the sixth step with "Games" is never reached
  // and the result is empty. Any other error ends the reading at once.
  const Case cases [] = {
    { "the size cannot be read",      { { ERROR_FILE_NOT_FOUND, 0, nullptr } }, L"", 1 },
    { "a size under 2 bytes",         { { ERROR_SUCCESS, 1, nullptr } }, L"", 1 },
    { "a plain value",                { { ERROR_SUCCESS, 10, nullptr }, { ERROR_SUCCESS, 10, L"Game" } }, L"Game", 2 },
    { "cut at the first NUL",         { { ERROR_SUCCESS, sizeof (withNul), nullptr }, { ERROR_SUCCESS, sizeof (withNul), withNul } },
                                      L"C:\\Games", 2 },
    { "grew once, then read",         { { ERROR_SUCCESS, 4, nullptr }, { ERROR_MORE_DATA, 10, nullptr }, { ERROR_SUCCESS, 10, L"Game" } },
                                      L"Game", 3 },
    { "grew on all four attempts",    { { ERROR_SUCCESS, 4, nullptr }, { ERROR_MORE_DATA, 6, nullptr }, { ERROR_MORE_DATA, 8, nullptr },
                                        { ERROR_MORE_DATA, 10, nullptr }, { ERROR_MORE_DATA, 12, nullptr }, { ERROR_SUCCESS, 12, L"Games" } },
                                      L"", 5 },
    { "the read fails",               { { ERROR_SUCCESS, 10, nullptr }, { ERROR_ACCESS_DENIED, 0, nullptr } }, L"", 2 },
  };
  for (const Case& c : cases)
  {
    // Made anew for each row, which also puts the call count back to 0.
    ScriptedRegistry scripted (c.steps);
    EXPECT_EQ (NARO_Store_ReadRegSZ (HKEY_CURRENT_USER, L"x", L"y"), c.expect) << c.why;
    EXPECT_EQ (g_calls, c.calls) << c.why;
  }
}

// ---- Hashes and URL encoding --------------------------------------------------------------------

TEST (StoreHashes, FNV1aVectors)
{
  // The published FNV-1a test vectors.
  EXPECT_EQ (NARO_Util_FNV1a64 (std::string_view ("")),       0xcbf29ce484222325ull);
  // An empty text returns the start value unchanged, as above; "a" is the first to go through the
  // XOR and multiply step. The itch scanner's ids for keys such as "1001-12" come from this hash,
  // so a different result would change those ids.
  EXPECT_EQ (NARO_Util_FNV1a64 (std::string_view ("a")),      0xaf63dc4c8601ec8cull);
  EXPECT_EQ (NARO_Util_FNV1a64 (std::string_view ("foobar")), 0x85944171f73967e8ull);
  // The 32-bit form has its own start value and prime and is not a cut of the 64-bit one: for "a"
  // the low half there is 0x8601ec8c, here it is 0xe40c292c.
  EXPECT_EQ (NARO_Util_FNV1a32 (std::string_view ("")),       0x811c9dc5u);
  EXPECT_EQ (NARO_Util_FNV1a32 (std::string_view ("a")),      0xe40c292cu);
  EXPECT_EQ (NARO_Util_FNV1a32 (std::string_view ("foobar")), 0xbf9cf968u);
}

TEST (StoreHashes, URLEncodeKeepsUnreservedAndEncodesUTF8Bytes)
{
  // Letters, digits and the marks - . _ ~ pass through unchanged.
  EXPECT_EQ (NARO_Util_URLEncode ("Az09-._~"), L"Az09-._~");
  // A space becomes %20, not a plus sign, and the slash is encoded too. The function is therefore
  // for a single part of a URL, not for a whole address.
  EXPECT_EQ (NARO_Util_URLEncode ("a b&c/\"}"), L"a%20b%26c%2F%22%7D");
  // One accented letter is two bytes in UTF-8, and each byte gets its own escape with upper-case
  // digits.
  EXPECT_EQ (NARO_Util_URLEncode ("\xC3\xA9"), L"%C3%A9");
}

// ---- Shell links ------------------------------------------------------------------------------

TEST (StoreShellLink, LinkInfoAnsiAndUnicode)
{
  // The link info holds the target as a base and a suffix, and the parser has to put them
  // together: "C:\Games\" and "Ansi\Game.exe".
  link_builder_s ansi;
  ansi.ansiInfo ("C:\\Games\\", "Ansi\\Game.exe");
  naro_shell_link_s link;
  ASSERT_TRUE (NARO_Store_ParseShellLink (ansi.bytes ().data (), ansi.bytes ().size (), link));
  EXPECT_EQ (link.target, L"C:\\Games\\Ansi\\Game.exe");

  link_builder_s wide;
  // The capital U with umlaut lies outside ASCII, so the target must come from the Unicode fields
  // intact.
  wide.unicodeInfo (L"C:\\Spiele\\", L"\x00DC\\Game.exe");
  // The arguments are the relative path, the working folder and the command line; the parser
  // reports each in a field of its own, apart from the target.
  wide.strings (L"..\\rel.exe", L"C:\\Work", L"-windowed -x");
  ASSERT_TRUE (NARO_Store_ParseShellLink (wide.bytes ().data (), wide.bytes ().size (), link));
  EXPECT_EQ (link.target, L"C:\\Spiele\\\x00DC\\Game.exe");
  EXPECT_EQ (link.relative_path, L"..\\rel.exe");
  EXPECT_EQ (link.working_dir, L"C:\\Work");
  EXPECT_EQ (link.arguments, L"-windowed -x");
}

TEST (StoreShellLink, EnvironmentBlockTarget)
{
  link_builder_s b;
  // With no link info present, the target comes from the environment block. The parser leaves the
  // variable in the text, and expanding it is a separate step.
  b.environment (L"%STORE_TEST_ROOT%\\Game.exe");
  naro_shell_link_s link;
  ASSERT_TRUE (NARO_Store_ParseShellLink (b.bytes ().data (), b.bytes ().size (), link));
  EXPECT_EQ (link.target, L"%STORE_TEST_ROOT%\\Game.exe");

  // Set for the whole process, so the variable is removed again after the two expansions.
  SetEnvironmentVariableW (L"STORE_TEST_ROOT", L"D:\\Root");
  EXPECT_EQ (NARO_Store_ExpandEnvironment (link.target), L"D:\\Root\\Game.exe");
  EXPECT_EQ (NARO_Store_ExpandEnvironment (L"no variables"), L"no variables");
  SetEnvironmentVariableW (L"STORE_TEST_ROOT", nullptr);

  link_builder_s small;
  // The shell link format gives this block a size of 0x314, so 0x313 is one byte short. The link
  // as a whole still parses, but its target is empty, which also means that the target left in
  // link by the first parse has to be cleared.
  small.environment (L"C:\\Game.exe", 0x313);  // too small to be the block
  ASSERT_TRUE (NARO_Store_ParseShellLink (small.bytes ().data (), small.bytes ().size (), link));
  EXPECT_EQ (link.target, L"");
}

TEST (StoreShellLink, RejectsOtherFilesAndEveryTruncationWithoutAFault)
{
  link_builder_s b;
  // The id list lies between the header and the link info, so the parser has to step over it by
  // its stated length, and the cuts below fall inside it as well.
  b.idList (40);
  b.unicodeInfo (L"C:\\Games\\", L"Game.exe");
  b.strings (L"rel.exe", L"C:\\Work", L"-x");

  std::vector<uint8_t> bytes = b.bytes ();
  naro_shell_link_s    link;
  // The untouched bytes must parse first; otherwise the rejections below would prove nothing.
  ASSERT_TRUE (NARO_Store_ParseShellLink (bytes.data (), bytes.size (), link));

  std::vector<uint8_t> wrongSize = bytes;
  // A link begins with its header size, 0x4C, so 0x4D makes it another kind of file.
  wrongSize [0] = 0x4D;
  EXPECT_FALSE (NARO_Store_ParseShellLink (wrongSize.data (), wrongSize.size (), link));
  std::vector<uint8_t> wrongClsid = bytes;
  // The class id starts after the 4-byte size. Flipping all the bits of its first byte is sure to
  // change it.
  wrongClsid [4] ^= 0xFF;
  EXPECT_FALSE (NARO_Store_ParseShellLink (wrongClsid.data (), wrongClsid.size (), link));

  // Each cut copy ends where an inaccessible page begins: a read past the end faults.
  GuardedBytes guarded (bytes.size ());
  // Tries each shorter length from 0 up to one byte less than the whole. Even a cut that loses
  // just the end of the file has to be rejected.
  for (size_t n = 0; n < bytes.size (); ++n)
  {
    const uint8_t* at = guarded.place (bytes.data (), n);
    EXPECT_FALSE (NARO_Store_ParseShellLink (at, n, link)) << n << " bytes";
  }
}

// ---- Shortcut lists ---------------------------------------------------------------------------

TEST (StoreShortcuts, ListsExecutableLinksOnceAndSkipsTheRest)
{
  ovtest::TempDir pub (L"desk-public"), user (L"desk-user");
  ovtest::TempDir games (L"games");
  const std::wstring exe = games / L"Game.exe";
  // The one target that exists. CAPS and Relative are listed although theirs do not, so listing
  // does not depend on the target being there.
  ovtest::WriteFileText (exe, "MZ");

  auto write = [] (const std::wstring& path, const std::vector<uint8_t>& bytes) {
    ovtest::WriteFileText (path, std::string (bytes.begin (), bytes.end ()));
  };
  // Puts the whole target in the base part and leaves the suffix empty, so the joined path is the
  // target itself.
  auto linkTo = [] (const std::wstring& target) {
    link_builder_s b;
    b.unicodeInfo (target, L"");
    b.strings (nullptr, L"", L"-arg");
    return b.bytes ();
  };

  write (pub / L"Game.lnk", linkTo (exe));
  write (user / L"Game (user).lnk", linkTo (exe));                                 // same target: the public one stays
  write (user / L"CAPS.LNK", linkTo (games / L"Caps.exe"));                        // examined like any other
  // This link and the next are left out although both targets end in .exe, since they lead to
  // installers and not to a game.
  write (user / L"Installer.lnk", linkTo (L"C:\\Program Files\\EA\\EAInstaller\\Setup.exe"));
  write (user / L"Manifest.lnk", linkTo (L"C:\\Games\\X\\__Installer\\Touchup.exe"));
  write (user / L"Text.lnk", linkTo (games / L"Readme.txt"));
  // A link header has 76 bytes. A file of 75 cannot be a link and is passed over without a log
  // line, while 80 zero bytes are long enough to be read and then fail in the parser.
  write (user / L"Short.lnk", std::vector<uint8_t> (75, 0));                       // never opened
  write (user / L"Broken.lnk", std::vector<uint8_t> (80, 0));                      // parsed, rejected, logged
  CreateDirectoryW ((user / L"Sub").c_str (), nullptr);
  // This link has a relative path and no other target, so it is resolved from the folder of the
  // shortcut: ..\Rel\Game.exe in Sub gives Rel\Game.exe beside Sub. It also shows that the walk
  // goes into subfolders.
  write (user / L"Sub\\Relative.lnk", [] {
    link_builder_s b;
    b.strings (L"..\\Rel\\Game.exe", nullptr, nullptr);
    return b.bytes ();
  } ());

  ovtest::LogCapture log;
  // The order of the folders matters: with the public one first, "Game" is kept and "Game (user)"
  // is dropped as a repeat of the same target.
  const std::vector<naro_shortcut_s> list = NARO_Store_ListShortcuts ({ pub.path (), user.path () });
  std::vector<std::wstring> names;
  for (const naro_shortcut_s& s : list)
    names.push_back (s.name);
  // The order inside a folder depends on the walk, so the names after the first are sorted. The
  // first stays in place to show that the public folder's link leads the list.
  std::sort (names.begin () + 1, names.end ());
  EXPECT_EQ (names, (std::vector<std::wstring> { L"Game", L"CAPS", L"Relative" }));
  EXPECT_EQ (list [0].arguments, L"-arg");
  for (const naro_shortcut_s& s : list)
  {
    if (s.name == L"Relative")
    {
      EXPECT_EQ (s.target, user / L"Rel\\Game.exe");
    }
  }
  EXPECT_TRUE  (log.has ("Could not parse the shortcut " + OV_WideToUTF8 (user / L"Broken.lnk")));
  EXPECT_FALSE (log.has ("Short.lnk"));
}

TEST (StoreShortcuts, ChooserPrefersANameMatchInsideTheFolder)
{
  ovtest::TempDir games (L"choose");
  ovtest::WriteFileText (games / L"A.exe", "MZ");
  ovtest::WriteFileText (games / L"B.exe", "MZ");
  const std::vector<naro_shortcut_s> list = {
    { L"Elsewhere", L"C:\\Other\\A.exe", L"", L"" },
    { L"Launcher",  games / L"A.exe",     L"", L"" },
    { L"My Game",   games / L"B.exe",     L"", L"" },
    { L"Missing",   games / L"Gone.exe",  L"", L"" },
  };
  // The empty name is ignored and "my game" matches without regard to case, so B.exe wins although
  // Launcher stands earlier in the list and is in the folder too.
  const naro_shortcut_s* s = NARO_Store_ChooseShortcut (games.path (), { L"", L"my game" }, list);
  ASSERT_NE (s, nullptr);
  EXPECT_EQ (s->name, L"My Game");
  // Without a name match the first link inside the folder is taken. Elsewhere stands before it but
  // points outside, and the closing backslash on the folder makes no difference.
  s = NARO_Store_ChooseShortcut (games.path () + L"\\", { L"Nothing" }, list);
  ASSERT_NE (s, nullptr);
  EXPECT_EQ (s->name, L"Launcher");
  // A matching name is not enough: an empty folder gives null, and so does Sub, because no target
  // lies below it.
  EXPECT_EQ (NARO_Store_ChooseShortcut (L"", { L"My Game" }, list), nullptr);
  EXPECT_EQ (NARO_Store_ChooseShortcut (games / L"Sub", { L"My Game" }, list), nullptr);
}

// ---- Hosts and names ------------------------------------------------------------------------------

TEST (StoreConfig, OriginsAndFolderNames)
{
  struct Origin { const wchar_t* text; bool ok; };
  const Origin origins [] = {
    { L"https://store.example.com", true }, { L"https://store.example.com:8443", true },
    { L"http://127.0.0.1:9000", true },     { L"http://localhost", true },
    { L"http://store.example.com", false }, { L"https://host/path", false },
    { L"https://user@host", false },        { L"ftp://host", false }, { L"https://host:", false },
  };
  for (const Origin& o : origins)
    EXPECT_EQ (NARO_Store_IsAllowedOrigin (o.text), o.ok) << o.text;

  struct Name { const char* text; bool ok; };
  // The name must be a single folder level. Dots inside it are fine, as in "a..b", but "." and
  // ".." name other folders. Separators, a colon, control characters, a question mark, blanks
  // alone and an empty text are refused too.
  const Name names [] = {
    { "Fortnite", true }, { "a..b", true }, { "..", false }, { ".", false }, { "  ", false }, { "", false },
    { "..\\..\\x", false }, { "a/b", false }, { "c:x", false }, { "a\x01", false }, { "what?", false },
  };
  for (const Name& n : names)
    EXPECT_EQ (NARO_Store_IsSafeFolderName (n.text), n.ok) << n.text;
}

// A folder the walk cannot enter (its name ends in a dot: listed, but every path through
// it names another folder) is skipped with a line; the shortcuts before and after it in
// the walk are both found.
TEST (StoreShortcuts, AFolderThatCannotBeEnteredIsSkipped)
{
  ovtest::TempDir desk (L"desk-unreadable"), games (L"games-unreadable");
  auto linkTo = [] (const std::wstring& target) {
    link_builder_s b;
    b.unicodeInfo (target, L"");
    b.strings (nullptr, L"", L"");
    const std::vector<uint8_t> bytes = b.bytes ();
    return std::string (bytes.begin (), bytes.end ());
  };
  // A and C lie on either side of "B." by name, so a walk that stopped at the middle folder would
  // miss one of the two links.
  CreateDirectoryW ((desk / L"A").c_str (), nullptr);
  CreateDirectoryW ((desk / L"C").c_str (), nullptr);
  ovtest::WriteFileText (desk / L"A\\First.lnk", linkTo (games / L"First.exe"));
  ovtest::WriteFileText (desk / L"C\\Second.lnk", linkTo (games / L"Second.exe"));
  ASSERT_TRUE (CreateDirectoryW ((L"\\\\?\\" + desk / L"B.").c_str (), nullptr));
  ovtest::WriteFileText (L"\\\\?\\" + desk / L"B.\\Hidden.lnk", linkTo (games / L"Hidden.exe"));

  const std::vector<naro_shortcut_s> list = NARO_Store_ListShortcuts ({ desk.path () });
  std::vector<std::wstring> names;
  for (const naro_shortcut_s& s : list)
    names.push_back (s.name);
  // Looks for each name by itself, so the check does not depend on the order of the walk.
  EXPECT_NE (std::find (names.begin (), names.end (), L"First"), names.end ());
  EXPECT_NE (std::find (names.begin (), names.end (), L"Second"), names.end ());
  // An ordinary path cannot name "B.", so it is removed here through the same prefix. The file
  // goes first, because RemoveDirectoryW needs an empty folder.
  DeleteFileW ((L"\\\\?\\" + desk / L"B.\\Hidden.lnk").c_str ());
  RemoveDirectoryW ((L"\\\\?\\" + desk / L"B.").c_str ());
}
