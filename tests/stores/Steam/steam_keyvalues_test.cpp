// The text KeyValues scanner and the in-memory file tree.
#include "harness/launcher/steam_test_support.h"

#include <stores/Steam/steam_keyvalues.h>
#include <stores/Steam/steam_kvtree.h>
#include <stores/Steam/steam_vfs.h>

namespace
{
  // One row of the scan table: the text to scan, the path and key to ask for, and the value
  // expected back. An empty value stands for finding nothing, whether the key is missing or the
  // text is corrupt.
  struct scan_case_s
  {
    const char*                        what;
    const char*                        text;
    // Section names from the outermost inward, one per level, so { "L", "1" } reaches a pair
    // inside "1" but not one directly inside "L".
    OV_Steam_KeyValues::section_path_t section;
    const char*                        key;
    const char*                        value;
  };
}

TEST (SteamKeyValues, FindsValuesAsTheFileHasThem)
{
  // In the raw-string rows the backslashes stand just as a file would hold them, so those rows
  // show that the scanner hands escapes back undecoded.
  const scan_case_s cases [] = {
    { "a lower-case root section matches", "\"appstate\" { \"name\" \"Game\" }", { "AppState" }, "name", "Game" },
    { "keys match exactly", "\"AppState\" { \"InstallDir\" \"Game\" }", { "AppState" }, "installdir", "" },
    { "an escaped quote keeps both characters", R"("AppState" { "name" "say \"hi\"" })", { "AppState" }, "name",
      R"(say \"hi\")" },
    { "doubled backslashes stay doubled", R"("A" { "path" "C:\\Games" })", { "A" }, "path", R"(C:\\Games)" },
    { "the first of two equal keys wins", "\"A\" { \"k\" \"1\" \"k\" \"2\" }", { "A" }, "k", "1" },
    { "a stray closing brace still gives the pairs", "\"A\" { \"k\" \"v\" } }", { "A" }, "k", "v" },
    { "a missing closing brace gives nothing", "\"A\" { \"k\" \"v\" ", { "A" }, "k", "" },
    { "an unterminated string gives nothing", "\"A\" { \"k\" \"v }", { "A" }, "k", "" },
    { "a nested section is not seen", "\"L\" { \"1\" { \"path\" \"x\" } }", { "L" }, "path", "" },
    { "the nested section by its path", "\"L\" { \"1\" { \"path\" \"x\" } }", { "L", "1" }, "path", "x" },
    { "braces inside quotes are text", "\"A\" { \"k\" \"{}\" }", { "A" }, "k", "{}" },
    { "comments and conditionals outside quotes are ignored", "// c\n\"A\" { \"k\" \"v\" [$WIN32] }", { "A" }, "k", "v" },
  };
  for (const scan_case_s& c : cases)
    EXPECT_EQ (OV_Steam_KeyValues::getValue (c.text, c.section, c.key), c.value) << c.what;
}

TEST (SteamKeyValues, KeysValuesAndErrorLines)
{
  ovtest::LogCapture log;
  std::vector<std::string> values { "kept" };
  // Of the three closing braces at the end, the first closes "L" and the other two are surplus,
  // hence two log lines below. "x" is left out because its path is L, sub.
  const auto keys = OV_Steam_KeyValues::getKeys ("\"L\" { \"a\" \"1\" \"sub\" { \"x\" \"y\" } \"b\" \"2\" } } }", { "L" }, &values);
  EXPECT_EQ (keys, (std::vector<std::string> { "a", "b" })) << "a key that opens a section is never a pair";
  EXPECT_EQ (values, (std::vector<std::string> { "kept", "1", "2" })) << "appended in text order";
  EXPECT_EQ (log.count ("Corrupt manifest detected!"), 2u) << "one line per surplus closing brace";

  // Start again from one entry, since the call above left three. Here "a" is read before the text
  // ends with "L" still open, so any pair appended early would show up.
  values = { "kept" };
  EXPECT_TRUE (OV_Steam_KeyValues::getKeys ("\"L\" { \"a\" \"1\"", { "L" }, &values).empty ());
  EXPECT_EQ (values, (std::vector<std::string> { "kept" })) << "an unbalanced text leaves the values alone";
  EXPECT_TRUE (OV_Steam_KeyValues::getKeys ("", { "L" }).empty ());
  // The text is well formed, but an empty path names no section, so there are no keys.
  EXPECT_TRUE (OV_Steam_KeyValues::getKeys ("\"L\" { \"a\" \"1\" }", { }).empty ());
  // C3 A9 is the UTF-8 form of U+00E9: the wide variant decodes the bytes instead of widening each
  // one.
  EXPECT_EQ (OV_Steam_KeyValues::getValueW ("\"A\" { \"name\" \"Caf\xC3\xA9\" }", { "A" }, "name"), L"Caf\u00E9");
}

TEST (SteamVirtualFS, PathsParentsAndReset)
{
  OV_VirtualFS fs;
  EXPECT_EQ (fs.name, L"Uninitialized VFS");
  EXPECT_EQ (fs.root->name, L"( VFS Root )");

  // The missing directory "a" is created on the way to the file.
  OV_VirtualFS::File* b = fs.root->addFile (L"a\\b");
  ASSERT_NE (b, nullptr);
  ASSERT_TRUE (fs.root->containsDirectory (L"a"));
  EXPECT_FALSE (fs.root->containsFile (L"a"));
  // at () throws on a missing name, so the ASSERT on "a" above has to come first.
  OV_VirtualFS::vfsNode* a = fs.root->children.at (L"a").get ();
  EXPECT_EQ (a->parent, fs.root.get ());
  EXPECT_EQ (b->parent, a);
  EXPECT_EQ (b->getFullPath (), L"( VFS Root )\\a\\b");
  EXPECT_EQ (fs.root->addFile (L"a/b"), b) << "the same file again";
  EXPECT_EQ (fs.root->addFile (L"a\\b\\c"), nullptr) << "a file is no directory";

  // A directory added whole has no parent: its files' paths start with its name.
  OV_VirtualFS::Directory* lib = fs.root->addDirectory (L"D:\\Games\\steamapps");
  EXPECT_EQ (lib->parent, nullptr);
  // Adding the same path again returns the existing node, so pointers to it and the files below it
  // stay good.
  EXPECT_EQ (fs.root->addDirectory (L"D:\\Games\\steamapps"), lib);
  EXPECT_EQ (lib->addFile (L"appmanifest_1.acf")->getFullPath (), L"D:\\Games\\steamapps\\appmanifest_1.acf");
  EXPECT_TRUE (lib->containsFile (L"appmanifest_1.acf"));
  EXPECT_FALSE (lib->containsFile (L"APPMANIFEST_1.acf")) << "names compare exactly";

  // The reset empties the tree, so a, b and lib are not used after it.
  fs.reset ();
  EXPECT_TRUE (fs.root->children.empty ());
  EXPECT_EQ (fs.root->name, L"( VFS Root )");
  EXPECT_EQ (fs.name, L"Uninitialized VFS");
}

// Nesting: real files stay under 10 levels.  A file nested past the limit is corrupt and
// gives nothing (one line); one at the limit reads whole.
TEST (SteamKeyValues, NestingPastTheLimitIsCorrupt)
{
  // Wraps inner in depth sections, all named "s": depth 2 gives two openings, inner, then two
  // closing braces, so the text is always balanced and only its depth can make it corrupt.
  auto nested = [] (size_t depth, const std::string& inner) {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
      text += "\"s\" { ";
    text += inner;
    for (size_t i = 0; i < depth; ++i)
      text += "} ";
    return text;
  };
  // One "S" per level; it finds the lower-case "s" sections because section names match without
  // regard to case.
  OV_Steam_KeyValues::section_path_t deepest (NARO_STEAM_KV_MAX_DEPTH, "S");
  ovtest::LogCapture log;
  EXPECT_EQ (OV_Steam_KeyValues::getValue (nested (NARO_STEAM_KV_MAX_DEPTH, "\"k\" \"v\""), deepest, "k"), "v");
  EXPECT_EQ (log.count ("Corrupt manifest detected!"), 0u);
  // "A" is complete before the deep part begins, yet its value is not given: one section too many
  // rejects the whole text.
  EXPECT_EQ (OV_Steam_KeyValues::getValue ("\"A\" { \"k\" \"v\" } " + nested (NARO_STEAM_KV_MAX_DEPTH + 1, ""), { "A" }, "k"), "");
  EXPECT_EQ (log.count ("Corrupt manifest detected!"), 1u);
  // The tree parser keeps the same limit and reports a text past it with a null pointer.
  EXPECT_TRUE (NARO_Steam_ParseKeyValuesTree (nested (NARO_STEAM_KV_MAX_DEPTH, "k v")) != nullptr);
  EXPECT_TRUE (NARO_Steam_ParseKeyValuesTree (nested (NARO_STEAM_KV_MAX_DEPTH + 1, "k v")) == nullptr);

}
