// Ubisoft Connect's configuration texts: the YAML subset, the executables read from them,
// registry references and the name key.
#include <gtest/gtest.h>

#include "harness/launcher/ubisoft_test_support.h"

#include <utility/ov_utility/ov_text.h>

#include <thread>

namespace
{
  // A compact picture of a node: scalars as their text in quotes, maps as {k=v,...},
  // sequences as [a,b].
  std::string Show (const ubisoft_config_node_s& n)
  {
    // Scalars return early, and their quotes keep an empty scalar ('') distinct from an empty map
    // ({}) and an empty sequence ([]). The text is not escaped, so a value that itself starts with
    // a quote shows two in a row, as in ''b # c'.
    if (n.kind == NARO_Ubisoft_NodeScalar)
      return "'" + n.text + "'";
    std::string out = n.kind == NARO_Ubisoft_NodeMap ? "{" : "[";
    // A map is walked by its keys with values [i] read at the same index, so the two arrays have
    // to be of equal length; a sequence uses items instead. Map entries appear in stored order,
    // which makes that order part of each comparison.
    const size_t count = n.kind == NARO_Ubisoft_NodeMap ? n.keys.size () : n.items.size ();
    for (size_t i = 0; i < count; ++i)
    {
      if (i != 0)
        out += ",";
      out += n.kind == NARO_Ubisoft_NodeMap ? n.keys [i] + "=" + Show (n.values [i]) : Show (n.items [i]);
    }
    return out + (n.kind == NARO_Ubisoft_NodeMap ? "}" : "]");
  }

  // Runs fn on a thread with a small stack and waits for it (bounded).
  DWORD WINAPI _RunFunction (LPVOID p)
  {
    (*static_cast<std::function<void ()>*> (p)) ();
    return 0;
  }
  bool RunOnSmallStack (std::function<void ()> fn, DWORD stackBytes)
  {
    // The flag makes stackBytes the reserved size. Without it the number would only be the
    // initially committed size, the thread could still grow to the executable's default reserve,
    // and the small-stack test would prove little.
    HANDLE thread = CreateThread (nullptr, stackBytes, _RunFunction, &fn, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
      return false;
    const bool done = WaitForSingleObject (thread, 120000) == WAIT_OBJECT_0;
    // Starts as a failure, so the function cannot report success when GetExitCodeThread fails to
    // fill it in. _RunFunction returns 0 after fn comes back, and that is the value the result
    // needs.
    DWORD      code = 1;
    GetExitCodeThread (thread, &code);
    CloseHandle (thread);
    return done && code == 0;
  }

  // levels nested maps "k1:" .. "k<levels>: leaf", each one space deeper.
  std::string Nested (int levels)
  {
    std::string text;
    // Level i is indented by i - 1 spaces, so Nested (2) is "k1:\n k2: leaf\n". The indentation
    // grows with the square of the depth: 3000 levels need 3000 * 2999 / 2 = 4498500 spaces.
    for (int i = 1; i <= levels; ++i)
      text += std::string (static_cast<size_t> (i - 1), ' ') + "k" + std::to_string (i) + ":" + (i == levels ? " leaf\n" : "\n");
    return text;
  }
  // Follows k1, k2 and so on for the given number of levels and gives null as soon as one key is
  // not found. With 0 levels the result is root itself, so the tree has to stay alive while the
  // result is used; the tests keep it in a variable.
  const ubisoft_config_node_s* Walk (const ubisoft_config_node_s& root, int levels)
  {
    const ubisoft_config_node_s* n = &root;
    for (int i = 1; i <= levels && n != nullptr; ++i)
      n = n->Find ("k" + std::to_string (i));
    return n;
  }
}

TEST (UbisoftConfig, ParsesTheYamlSubset)
{
  struct Case { const char* why; const char* text; const char* expect; };
  const Case cases [] = {
    { "empty",                     "",                                   "{}" },
    { "comments and markers",      "# c\n---\n  # d\n...\n--- # x\n",    "{}" },
    { "a marker glued to text",    "---a: b\n",                          "{---a='b'}" },
    { "a dash root",               "- one\n- two\n",                     "['one','two']" },
    { "continuation",              "a: first\n  second\nb: x\n",         "{a='first second',b='x'}" },
    { "continuation of a map",     "a:\n  b: c\n    deeper\n",           "{a={b='c deeper'}}" },
    { "deeper line after a map",   "a: {}\n  dropped\nb: c\n",           "{a={},b='c'}" },
    { "first key wins",            "a: 1\nb: 2\na:\n  c: 3\n",           "{a='1',b='2'}" },
    { "empty flows, brace text",   "a: {}\nb: []\nc: {a}\nd: [x]\n",     "{a={},b=[],c='{a}',d='[x]'}" },
    { "single quotes",             "a: 'it''s'\n",                       "{a='it's'}" },
    { "double-quote escapes",      "a: \"x\\ty\\q\\\\\"\n",              "{a='x\ty\\q\\'}" },
    { "comments in values",        "a: b # note\nc: d#e\nf: 'g # h'\n", "{a='b',c='d#e',f='g # h'}" },
    { "a colon without a space",   "url: http://x\n",                    "{url='http://x'}" },
    { "quoted keys",               "\"a: b\": 1\n'c''d': 2\n",           "{a: b='1',c'd='2'}" },
    { "literal block",             "a: |\n  x\n\n  y\n   z\n\nb: c\n", "{a='x\ny\n z',b='c'}" },
    { "literal without the gap",   "a: |\n  x\n  y\n",                   "{a='x\ny'}" },
    { "folded block",              "a: >\n  x\n  y\n",                   "{a='x y'}" },
    { "dash-line map",             "- a: 1\n  b: 2\n- c: 3\n",           "[{a='1',b='2'},{c='3'}]" },
    { "sequence at the key's indentation", "a:\n- x\n- y\nb: z\n",      "{a=['x','y'],b='z'}" },
    { "empty dash item",           "-\n  a: 1\n- # c\n-\n",              "[{a='1'},'','']" },
    { "tab indentation",           "a:\n\tb: c\n",                       "{a='',b='c'}" },
    { "CRLF lines",                "a: b\r\nc: d\r\n",                   "{a='b',c='d'}" },
    { "unclosed quote hides #",    "a: 'b # c\n",                        "{a=''b # c'}" },
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and c.why names the
  // row that failed.
  for (const Case& c : cases)
    EXPECT_EQ (Show (ubisoft_config_parser_s::Parse (c.text)), c.expect) << c.why;
}

TEST (UbisoftConfig, NestingIsLimited)
{
  // The map holding k128 is the 128th level: kept.  A 129th level is dropped, its key's
  // value left empty, and parsing goes on after it.
  const ubisoft_config_node_s kept = ubisoft_config_parser_s::Parse (Nested (128));
  ASSERT_NE (Walk (kept, 128), nullptr);
  EXPECT_EQ (Show (*Walk (kept, 128)), "'leaf'");

  const ubisoft_config_node_s cut = ubisoft_config_parser_s::Parse (Nested (129) + "after: yes\n");
  // k128 has to be present with an empty scalar. The check for null comes first because the next
  // line dereferences the result.
  ASSERT_NE (Walk (cut, 128), nullptr);
  EXPECT_EQ (Show (*Walk (cut, 128)), "''");
  EXPECT_EQ (Walk (cut, 129), nullptr);
  // "after" stands at column 0, so finding it in the root shows that the parser climbed back out
  // of all the open levels after dropping the one too deep.
  EXPECT_EQ (cut.GetString ("after"), "yes");

  // Thousands of levels (a few megabytes) on a small stack: no overflow.
  const std::string deep = Nested (3000) + "- a\n";
  bool              ok   = false;
  // The lambda writes its verdict to ok because RunOnSmallStack reports only that the thread ended
  // normally. The tree is also destroyed inside the lambda, so both building it and tearing it
  // down must fit in 256 KB. A stack overflow would end the whole test process, not just fail an
  // expectation.
  ASSERT_TRUE (RunOnSmallStack ([&] {
    const ubisoft_config_node_s root = ubisoft_config_parser_s::Parse (deep);
    ok = Walk (root, 128) != nullptr && Walk (root, 129) == nullptr;
  }, 256 * 1024));
  EXPECT_TRUE (ok);
}

TEST (UbisoftConfig, ReadsNameAndExecutables)
{
  const char* text =
    "version: 2.0\n"
    "root:\n"
    "  name: l1\n"
    "  start_game:\n"
    "    offline:\n"
    "      executables:\n"
    "        - path: { }\n"
    "        - path:\n"
    "            relative: off1.exe\n"
    "        - path:\n"
    "            relative: off2.exe\n"
    "    online:\n"
    "      executables:\n"
    "        - path:\n"
    "            relative: bin\\game.exe\n"
    "          working_directory:\n"
    "            register: HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\Dir\n"
    "            append: sub\n"
    "          shortcut_name: l2\n"
    "          play_arguments: -play\n"
    "          arguments: -ignored\n"
    "          arguments_register: HKLM\\SOFTWARE\\X\\Args\n"
    "        - not a map\n"
    "        - description: only a description\n"
    "        - path:\n"
    "            register: HKCU\\SOFTWARE\\X\\Exe\n"
    "          description: l3\n"
    "          arguments: -a\n"
    "          evil_updater:\n"
    "            path:\n"
    "              relative: upd.exe\n"
    "localizations:\n"
    "  default:\n"
    "    l1: Default Name\n"
    "    l2: Default Shortcut\n"
    "  fr-FR:\n"
    "    l1: Nom\n"
    "    l2: ''\n";
  const ubisoft_config_node_s root = ubisoft_config_parser_s::Parse (text);
  // "name" holds the key l1, which is looked up in the localizations: first under the given
  // language, then under "default". An empty language and one that is not listed both end at
  // "default".
  EXPECT_EQ (NARO_Ubisoft_ReadProductName (root, "fr-FR"), "Nom");
  EXPECT_EQ (NARO_Ubisoft_ReadProductName (root, ""), "Default Name");
  EXPECT_EQ (NARO_Ubisoft_ReadProductName (root, "de-DE"), "Default Name");
  EXPECT_FALSE (NARO_Ubisoft_IsSteamEdition (root));

  // "online" holds over "offline", though "offline" lists more.
  const std::vector<ubisoft_executable_s> e = NARO_Ubisoft_ReadExecutables (root, "fr-FR");
  // Of the four online entries, the plain text and the one with only a description have no path
  // and are left out, so e [1] is the fourth entry. ASSERT stops the test before the indexing
  // below could run past the end.
  ASSERT_EQ (e.size (), 2u);
  EXPECT_EQ (e [0].relative_path, "bin\\game.exe");
  EXPECT_EQ (e [0].working_register, "HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\Dir");
  EXPECT_EQ (e [0].working_suffix, "sub");
  EXPECT_EQ (e [0].name, "Default Shortcut");   // an empty localisation falls back
  // play_arguments takes precedence over arguments in the first entry; the last entry has only
  // arguments, so there "-a" is used.
  EXPECT_EQ (e [0].arguments, "-play");
  EXPECT_EQ (e [0].arguments_register, "HKLM\\SOFTWARE\\X\\Args");
  EXPECT_EQ (e [1].executable_register, "HKCU\\SOFTWARE\\X\\Exe");
  // Without a shortcut_name the description supplies the name, and since l3 has no localisation
  // the key's own text is kept.
  EXPECT_EQ (e [1].name, "l3");
  EXPECT_EQ (e [1].arguments, "-a");
  EXPECT_EQ (e [1].updater_path, "upd.exe");

  // The bare "steam:" key under start_game is enough, even with an empty value.
  EXPECT_TRUE (NARO_Ubisoft_IsSteamEdition (ubisoft_config_parser_s::Parse ("root:\n  start_game:\n    steam:\n")));
  EXPECT_TRUE (NARO_Ubisoft_ReadExecutables (ubisoft_config_parser_s::Parse ("root:\n  start_game:\n    online:\n      executables: []\n"), "").empty ());
  EXPECT_EQ (NARO_Ubisoft_ReadProductName (ubisoft_config_parser_s::Parse ("name: x\n"), ""), "");
}

TEST (UbisoftConfig, ReadsRegistryReferences)
{
  const std::wstring key = L"SOFTWARE\\NaroTest\\UbisoftRef";
  ubisofttest::SetValue (key, L"Path", L"C:\\Games\\X");                           // 32-bit view
  HKEY h = nullptr;
  RegCreateKeyExW (HKEY_CURRENT_USER, key.c_str (), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h, nullptr);
  // The size is in bytes and includes the terminator: three wide characters of two bytes each make
  // 6.
  RegSetValueExW (h, L"Cu", 0, REG_SZ, reinterpret_cast<const BYTE*> (L"cu"), 6);
  RegCloseKey (h);

  struct Case { const char* reference; const wchar_t* expect; };
  // A reference splits into hive, key and value name, the value name being what follows the last
  // backslash. "HKLM\Path" leaves nothing for the key and so yields nothing. Malformed references
  // and absent values give the same empty text, so a caller cannot tell them apart.
  const Case cases [] = {
    { "HKEY_LOCAL_MACHINE\\SOFTWARE\\NaroTest\\UbisoftRef\\Path", L"C:\\Games\\X" },
    { "hklm\\SOFTWARE\\NaroTest\\UbisoftRef\\Path",               L"C:\\Games\\X" },
    { "HKCU\\SOFTWARE\\NaroTest\\UbisoftRef\\Cu",                 L"cu" },
    { "HKEY_CURRENT_USER\\SOFTWARE\\NaroTest\\UbisoftRef\\Cu",    L"cu" },
    { "HKLM\\SOFTWARE\\NaroTest\\UbisoftRef\\Missing",            L"" },
    { "HKLM\\Path",                                               L"" },   // one backslash
    { "HKEY_USERS\\SOFTWARE\\NaroTest\\UbisoftRef\\Path",         L"" },   // unknown hive
    { "Path",                                                     L"" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Ubisoft_ReadRegistryPath (c.reference), c.expect) << c.reference;
  // The test wrote the same key path under two hives, so each needs its own removal; values left
  // behind would be found by a later run.
  ubisofttest::DeleteTree (key);
  RegDeleteTreeW (HKEY_CURRENT_USER, key.c_str ());
}

TEST (UbisoftConfig, NameKeyAndLowercase)
{
  // ASCII letters are lowered and digits kept, while spaces, punctuation and non-ASCII characters
  // are dropped. The accented letters disappear instead of turning into "e", which leaves only the
  // "t" between them.
  EXPECT_EQ (NARO_Ubisoft_NameKey ("Far Cry\xE2\x84\xA2 1: \xC3\xA9T\xC3\xA9"), "farcry1t");
  EXPECT_EQ (NARO_Ubisoft_NameKey ("..."), "");
  EXPECT_TRUE (NARO_Ubisoft_HasLowercase ("ABc"));
  // The accented letter is lowercase, but its UTF-8 bytes lie outside a to z, so it does not
  // count.
  EXPECT_FALSE (NARO_Ubisoft_HasLowercase ("ABC 2 \xC3\xA9"));
}
