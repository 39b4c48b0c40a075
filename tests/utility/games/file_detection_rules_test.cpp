// File-detection rules: the rule file's format, pattern translation and indexes, the
// matcher's counting, the Godot pack test, the engine deduction and result order.
#include <gtest/gtest.h>

#include <utility/games/naro_file_detection_rules.h>
#include <utility/ov_utility/naro_hash.h>

#include <set>
#include <string>
#include <vector>

using namespace NARO_FileDetection;

namespace
{
  // Returns the parsed set and reports a test failure if the text holds no usable rule. `skipped`,
  // when given, receives the rules that were refused.
  RuleSet Parsed (const std::string& text, std::vector<std::string>* skipped = nullptr)
  {
    RuleSet set;
    EXPECT_TRUE (set.Parse (text, skipped)) << text;
    return set;
  }

  // The path is a borrowed pointer, so the text behind it must live until the scan is done.
  struct entry_s
  {
    const char* path;
    bool        directory;
  };

  // Feeds a new matcher in the order given, so nothing carries over between scans. The order shows
  // in the result, because a detection's example is its first matching entry; Finish then adds the
  // deduced engines and sorts.
  result_s ScanRules (const RuleSet& set, const std::vector<entry_s>& entries)
  {
    matcher_s m (set);
    for (const entry_s& e : entries)
      m.Feed (e.path, e.directory);
    return m.Finish ();
  }

  // "id" for a matched detection, "id*" for a deduced one, in result order.
  std::vector<std::string> Ids (const result_s& r)
  {
    // Joining the ids this way lets one comparison check what was found, how it was found and the
    // order of the results.
    std::vector<std::string> ids;
    for (const detection_s& d : r.detections)
      ids.push_back (d.id + (d.deduced ? "*" : ""));
    return ids;
  }

  // Every syntax case of the format in one file.
  const char* kFormatRules =
    "Orphan = orphan\n"                                 // before any section: ignored
    "[Engine\n"                                         // no ']': not a header
    "StillOrphan = stillorphan\n"
    "[Engine] trailing text\n"
    "Godot = (?:^|/)godot\\.exe$ ; an inline note\n"
    "Semi = a;b$\n"
    "Quoted = \"quoted\\.dat$\"\n"
    "Name[] = first\\.bin$\n"
    "Name [] = second\\.bin$\n"
    "\t  ; an indented comment\n"
    "# another comment\n"
    "NoEquals\n"
    "Empty =\n"
    "= nokey\n"
    "[]\n"
    "UnderEmpty = underempty\n"
    "[AntiCheat]\n"
    "EAC = (?:^|/)eac\\.sys$\n"
    "[Anticheat]\n"
    "Near = (?:^|/)near\\.sys$\n"
    "[engine]\n"
    "Lower = (?:^|/)lower\\.x$\n"
    "Flags = (?i)foo\n"
    "Open = a(b\n";
}

TEST (FileDetectionRules, HashIsStandardFnv1a)
{
  // The empty text gives the starting value of the 64-bit FNV-1a hash, and the other two check the
  // order of its xor and multiply steps.
  struct Case { const char* text; uint64_t hash; };
  const Case cases [] = {
    { "",       0xcbf29ce484222325ull },
    { "a",      0xaf63dc4c8601ec8cull },
    { "foobar", 0x85944171f73967e8ull },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Util_FNV1a64 (std::string_view (c.text)), c.hash) << c.text;
}

TEST (FileDetectionRules, FileFormat)
{
  std::vector<std::string> skipped;
  const RuleSet set = Parsed (kFormatRules, &skipped);

  // Collected in file order, so the comparison also checks that rules keep their place; the
  // indexes used below depend on that. Name[] appears twice since each line is a rule of its own.
  std::vector<std::string> ids;
  for (const rule_s& r : set.rules)
    ids.push_back (r.id);
  EXPECT_EQ (ids, (std::vector<std::string> { "Engine.Godot", "Engine.Semi", "Engine.Quoted", "Engine.Name", "Engine.Name",
                                               "AntiCheat.EAC", "Anticheat.Near", "engine.Lower" }))
    << "lines before a header, under [], without '=', or with an empty key or value are ignored";
  // Neither "[Engine" without its bracket nor the empty "[]" adds a section, and text after the
  // closing bracket is ignored.
  EXPECT_EQ (set.sections, (std::vector<std::string> { "Engine", "AntiCheat", "Anticheat", "engine" }));
  // Counting from 0, rules 5, 6 and 7 are EAC, Near and Lower. The last two sit in sections that
  // differ from known ones just by case, so their kind is Other.
  EXPECT_EQ (set.rules [5].kind, AntiCheat);
  EXPECT_EQ (set.rules [6].kind, Other) << "section names are case-sensitive";
  EXPECT_EQ (set.rules [7].kind, Other);
  // Index 2 is "Anticheat" in the sections list, which keeps it apart from "AntiCheat" at index 1
  // even though the two look alike.
  EXPECT_EQ (set.rules [6].sectionIndex, 2u);

  // A pattern that can't be compiled is left out of the rules and listed here as the id, the
  // pattern and the reason in parentheses. The rest of the file stays usable.
  ASSERT_EQ (skipped.size (), 2u);
  EXPECT_EQ (skipped [0].rfind ("engine.Flags: (?i)foo (", 0), 0u) << skipped [0];
  EXPECT_NE (skipped [0].find ("not supported"), std::string::npos) << "an inline flag group is outside the grammar";
  EXPECT_EQ (skipped [1].rfind ("engine.Open: a(b (", 0), 0u) << skipped [1];
  EXPECT_NE (skipped [1].find ("parenthesis"), std::string::npos) << "the library's own reason: " << skipped [1];

  // Values as read: the inline note cut, "a;b" kept, quotes removed, both Name[] lines.
  const result_s r = ScanRules (set, { { "bin/godot.exe", false }, { "a;b", false }, { "quoted.dat", false },
                                  { "first.bin", false }, { "second.bin", false } });
  // File order was Godot, Semi, Quoted, Name; the result is sorted by name within a kind.
  ASSERT_EQ (Ids (r), (std::vector<std::string> { "Engine.Godot", "Engine.Name", "Engine.Quoted", "Engine.Semi" }));
  EXPECT_EQ (r.detections [1].matches, 2u) << "two rules with one id count together";
}

TEST (FileDetectionRules, ByteOrderMarkChangesOnlyTheHash)
{
  // Both texts hold the same rule, so any difference between the two sets comes from the three
  // bytes of the mark.
  const std::string plain = "[Engine]\nUnity = (?:^|/)unityplayer\\.dll$\n";
  const std::string bom   = "\xEF\xBB\xBF" + plain;
  const RuleSet a = Parsed (plain);
  const RuleSet b = Parsed (bom);
  ASSERT_EQ (a.rules.size (), 1u);
  ASSERT_EQ (b.rules.size (), 1u);
  EXPECT_EQ (b.sections, (std::vector<std::string> { "Engine" })) << "the mark is not part of the first line";
  // The hash is taken from the bytes as given, before the mark is removed, so two files with the
  // same rules can still have different hashes.
  EXPECT_EQ (a.hash, NARO_Util_FNV1a64 (std::string_view (plain)));
  EXPECT_EQ (b.hash, NARO_Util_FNV1a64 (std::string_view (bom))) << "the hash covers the mark";
  EXPECT_NE (a.hash, b.hash);
}

TEST (FileDetectionRules, TextWithoutUsableRulesChangesNothing)
{
  // One good rule is loaded first, so that the loop can tell a set left as it was from one that
  // was emptied.
  RuleSet set = Parsed ("[Engine]\nA = a\n");
  const uint64_t hash = set.hash;
  // Four ways to end up without rules: no text, just the mark, no section header, and a section
  // whose patterns are all refused. A failed Parse must keep the earlier rules and hash, so that a
  // bad file can't wipe a working set.
  for (const char* text : { "", "\xEF\xBB\xBF", "just some text\n", "[Engine]\nBroken = (?<=x)y\nAlso = (\n" })
  {
    EXPECT_FALSE (set.Parse (text, nullptr)) << text;
    EXPECT_EQ (set.rules.size (), 1u);
    EXPECT_EQ (set.hash, hash);
  }
}

TEST (FileDetectionRules, TranslatePattern)
{
  // The strings are C++ literals, so each pair of backslashes is one in the pattern: "a\\{" stands
  // for a, a backslash and a brace.
  struct Case { const char* in; const char* out; const char* why; };
  // Plain letters are lowered because entry paths are lowered too before they are matched. A
  // letter after a backslash must keep its case: \D means no digit, and lowering it to \d would
  // turn the rule around.
  const Case cases [] = {
    { "(?>ab)c",      "(?:ab)c",      "an atomic group becomes a plain group" },
    { "a++b",         "a+b",          "a possessive quantifier becomes greedy" },
    { "a*+b",         "a*b",          "also after '*'" },
    { "a{2,3}+",      "a{2,3}",       "also after a bound" },
    { "a+?b",         "a+?b",         "a lazy '?' stays" },
    { "[]a]",         "[\\]a]",       "']' as the first member is escaped" },
    { "[^]a]",        "[^\\]a]",      "also after '^'" },
    { "a{2,3}b{4}c{5,}", "a{2,3}b{4}c{5,}", "valid bounds are kept" },
    { "a{",           "a\\{",         "a lone '{' is escaped" },
    { "{x}",          "\\{x\\}",      "so is '}' outside a bracket expression" },
    { "a{,3}",        "a\\{,3\\}",    "a bound needs digits first" },
    { "a]",           "a\\]",         "a stray ']' is escaped" },
    { "\\D\\W",       "\\D\\W",       "letter escapes keep their case" },
    { "Foo\\.Exe$",   "foo\\.exe$",   "capitals are lowered" },
    { "[A-Z]x",       "[a-z]x",       "also inside brackets" },
    { "\\/\\-\\.\\\\", "/-\\.\\\\",   "outside: only escapes of special characters keep the backslash" },
    { "[\\.\\/\\-\\]\\^\\\\]", "[./\\-\\]\\^\\\\]", "inside: only \\ ] ^ - keep it" },
    { "[a{}(]",       "[a{}(]",       "inside brackets braces and parentheses are plain" },
    { "(?=a)(?!b)",   "(?=a)(?!b)",   "look-ahead is copied" },
    { "(?i)foo",      "(?i)foo",      "other groups are copied (and refused when compiled)" },
    { "ab\\",         "ab\\",         "a lone backslash at the end is copied" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (_TranslatePattern (c.in), c.out) << c.in << ": " << c.why;
}

TEST (FileDetectionRules, RequiredLiteral)
{
  // The literal is text that each match of the pattern is sure to contain. Too short a literal is
  // harmless, but one that some match lacks would lose that match, so doubtful parts end the run.
  struct Case { const char* pattern; const char* literal; const char* why; };
  // Take "ab{2}cd": it matches "abbcd", which contains "ab" but not "abcd". The repeated b may
  // close the run but nothing can follow it, which leaves "ab" and "cd", and the first of equal
  // length is kept.
  const Case cases [] = {
    { "ab*c",                        "a",       "the optional b ends the run; c alone is shorter" },
    { "ab+c",                        "ab",      "a repeated literal joins the run and ends it" },
    { "foo\\.exe$",                  "foo.exe", "an escaped dot is a literal" },
    { "(?:^|/)game\\.(?:pak|pck)$",  "game.",   "groups end runs" },
    { "a|b\\.pak$",                  "",        "top-level alternation" },
    { "ab.cd",                       "ab",      "of equal runs the first wins" },
    { "xy(ab)cde",                   "cde",     "the longer run wins" },
    { "\\x41bc\\u0041de\\cAf",       "bc",      "\\x, \\u and \\c escapes are not literals" },
    { "\\d+xyz[abc]q",               "xyz",     "classes and brackets end runs" },
    { "a{0,2}bc",                    "bc",      "a bound of minimum 0 is optional" },
    { "ab{2}cd",                     "ab",      "a bound of minimum 1 or more repeats" },
    { "a+?bc",                       "bc",      "a lazy quantifier goes with it" },
    { "^start",                      "start",   "anchors are not literals" },
  };
  // These patterns go in without being translated first, and the literal comes back without its
  // escapes: "foo\.exe$" gives "foo.exe".
  for (const Case& c : cases)
    EXPECT_EQ (_RequiredLiteral (c.pattern), c.literal) << c.pattern << ": " << c.why;
}

TEST (FileDetectionRules, PatternExtensions)
{
  using list = std::vector<std::string>;
  // An empty list means that the possible extensions can't be told from the pattern. It does not
  // mean that the pattern matches nothing.
  struct Case { const char* pattern; list extensions; const char* why; };
  // The extensions are read from the end of the pattern, so it must close with an unescaped '$'
  // behind an escaped dot. In x\\.pak$ the two backslashes are one escaped backslash and the dot
  // stands for any character; the third backslash in x\\\.pak$ is what escapes the dot.
  const Case cases [] = {
    { "\\.pak$",                     { "pak" },        "one word after an escaped dot" },
    { "(?:^|/)game\\.(?:pak|pck)$",  { "pak", "pck" }, "a group of words" },
    { "a\\.tar\\.gz$",               { "gz" },         "only the last one" },
    { "a|b\\.pak$",                  { },              "top-level alternation" },
    { "\\.pak",                      { },              "no '$'" },
    { "\\.pak\\$",                   { },              "an escaped '$'" },
    { "x\\\\.pak$",                  { },              "an odd count of backslashes before \\. leaves the dot unescaped" },
    { "x\\\\\\.pak$",                { "pak" },        "an even count escapes it" },
    { ".pak$",                       { },              "an unescaped dot" },
    { "\\.$",                        { },              "no word" },
    { "\\.(?:pak|)$",                { },              "an empty word" },
    { "\\.(?:pa-k)$",                { },              "a character outside words" },
    { "(pak)$",                      { },              "no \\.(?:" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (_PatternExtensions (c.pattern), c.extensions) << c.pattern << ": " << c.why;
}

TEST (FileDetectionRules, EntryPathsAndExtensions)
{
  struct Case { const char* raw; const char* path; const char* extension; };
  // Backslashes become slashes, leading "./" and slashes as well as a trailing slash are removed,
  // and ASCII letters are lowered. Bytes of a UTF-8 letter stay as they are, so C3 84 is unchanged
  // while .TXT becomes .txt.
  const Case cases [] = {
    { "Data\\Foo.PAK",  "data/foo.pak",  "pak" },
    { "./a/B/",         "a/b",           ""    },
    { "././/x.Y",       "x.y",           "y"   },
    { "\\\\server\\x",  "server/x",      ""    },
    { "readme",         "readme",        ""    },
    { "archive.",       "archive.",      ""    },
    { "dir.d/file",     "dir.d/file",    ""    },
    { ".hidden",        ".hidden",       "hidden" },
    { "\xC3\x84.TXT",   "\xC3\x84.txt",  "txt" },
  };
  for (const Case& c : cases)
  {
    // The extension is taken from the finished path and not from the raw one. It is what follows
    // the last dot of the last part, so the dot in "dir.d/file" does not count and "archive." has
    // none.
    const std::string path = _EntryPath (c.raw);
    EXPECT_EQ (path, c.path) << c.raw;
    EXPECT_EQ (_EntryExtension (path), c.extension) << c.raw;
  }
}

TEST (FileDetectionRules, CandidatesByExtension)
{
  // The rules are numbered from 0 in file order across sections: Pak 0, Any 1, Both 2, Exe 3.
  const RuleSet set = Parsed ("[Engine]\n"
                              "Pak = \\.pak$\n"
                              "Any = foo\n"
                              "Both = \\.(?:pak|pck)$\n"
                              "[SDK]\n"
                              "Exe = Foo\\.Exe$\n");
  using list = std::vector<uint32_t>;
  // "foo" has no extension that could be read from it, so rule 1 has to be tried on each entry and
  // goes into the general list.
  EXPECT_EQ (set.general, (list { 1 }));
  // The merged list must stay ascending, because within a section the first matching rule in file
  // order takes the entry.
  EXPECT_EQ (set.Candidates ("pak"), (list { 0, 1, 2 })) << "ascending, with the general rules";
  EXPECT_EQ (set.Candidates ("pck"), (list { 1, 2 }));
  // The pattern is written as Foo\.Exe$ and still found under "exe", so the index is built from
  // the translated, lowered pattern.
  EXPECT_EQ (set.Candidates ("exe"), (list { 1, 3 }));
  EXPECT_EQ (set.Candidates ("txt"), (list { 1 }));
  EXPECT_EQ (set.Candidates (""),    (list { 1 }));
  EXPECT_EQ (set.rules [3].literal, "foo.exe");

  // The folder "foo.exe.d" contains the text foo.exe but has the extension "d", and the '$' would
  // not match it either. It counts for Any and not for Exe.
  const result_s r = ScanRules (set, { { "foo.exe.d", true }, { "bin/foo.exe", false } });
  ASSERT_EQ (Ids (r), (std::vector<std::string> { "Engine.Any", "SDK.Exe" }));
  EXPECT_EQ (r.detections [1].matches, 1u);
  EXPECT_EQ (r.detections [1].example, "bin/foo.exe");
}

TEST (FileDetectionRules, OneHitPerSectionPerEntry)
{
  const RuleSet set = Parsed ("[Engine]\n"
                              "First = foo\n"
                              "Second = foo\\.bin$\n"
                              "[SDK]\n"
                              "Kit = foo\n");
  // Both files match First and Second. Second is the more exact rule, but it comes later in the
  // same section and so gets nothing.
  const result_s r = ScanRules (set, { { "foo.bin", false }, { "x/foo.bin", false }, { "", false } });
  ASSERT_EQ (Ids (r), (std::vector<std::string> { "Engine.First", "SDK.Kit" }))
    << "the first rule of a section in file order takes the entry";
  EXPECT_EQ (r.detections [0].matches, 2u);
  EXPECT_EQ (r.detections [0].example, "foo.bin") << "the first matching entry";
  EXPECT_EQ (r.detections [1].matches, 2u) << "another section still counts the entry";
  EXPECT_EQ (r.status, StatusDone);
}

TEST (FileDetectionRules, SearchSemantics)
{
  struct Case { const char* pattern; const char* text; bool match; const char* why; };
  const Case cases [] = {
    { "a$",          "a\n",          false, "'$' matches only at the very end" },
    { "\\x61b",      "ab",           true,  "\\xhh" },
    { "\\u0061b",    "ab",           true,  "\\uhhhh" },
    { "game",        "my/game/x",    true,  "unanchored search" },
    { "^game",       "my/game/x",    false, "'^' only at the start" },
    { "(?:a|b)+c",   "xxbac",        true,  "non-capturing groups" },
    { "(a)b",        "ab",           true,  "plain groups do not need capture" },
  };
  // One scratch object serves all the patterns below, one search after another.
  const match_scratch_t scratch = NewMatchScratch ();
  for (const Case& c : cases)
  {
    // Compiled from the translated text, the same steps a rule from a file goes through.
    pattern_s p;
    std::string error;
    ASSERT_TRUE (p.Compile (_TranslatePattern (c.pattern), &error)) << c.pattern << ": " << error;
    EXPECT_EQ (p.Search (c.text, scratch.get ()), c.match) << c.pattern << ": " << c.why;
  }
  // These go to Compile directly, so the refusal is Compile's own and not a result of the
  // translation. Groups that set flags, look behind, name a capture, hold a comment or steer the
  // matcher are all turned down with a reason.
  for (const char* refused : { "(?i)foo", "(?<=a)b", "(?<n>a)", "(?P<n>a)", "(?#x)a", "(*ACCEPT)a", "(?|a)" })
  {
    pattern_s p;
    std::string error;
    EXPECT_FALSE (p.Compile (refused, &error)) << refused;
    EXPECT_FALSE (error.empty ());
  }
  // The check must read the pattern's structure and not just look for "(?" in its text. Passing
  // null for the error is allowed.
  pattern_s bracket;
  EXPECT_TRUE (bracket.Compile ("[(?i]x\\(?y", nullptr)) << "\"(?\" inside brackets or escaped is not a group";
}

TEST (FileDetectionRules, PathologicalPatternIsNoMatchAndTheScanGoesOn)
{
  // (a+)+ can split a run of a's in exponentially many ways, and a matcher that backtracks would
  // try them all before giving up.
  const RuleSet set = Parsed ("[Engine]\n"
                              "Catastrophic = (a+)+$\n"
                              "[SDK]\n"
                              "Kit = b$\n");
  // The path ends in b, so Catastrophic can't match it, and the long runs of a's make finding that
  // out costly. `path` must outlive the scan, since the entry holds just a pointer to its
  // characters.
  const std::string path = std::string (4000, 'a') + "/" + std::string (60, 'a') + "b";
  const result_s r = ScanRules (set, { { path.c_str (), false }, { "aaa", false } });
  EXPECT_EQ (Ids (r), (std::vector<std::string> { "Engine.Catastrophic", "SDK.Kit" }))
    << "the bounded search gives up on the long path, the later entry still matches";
  EXPECT_EQ (r.detections [0].example, "aaa");
  // Kit matches the same entry on which Catastrophic gave up, so one rule that hits the limit does
  // not end the work on that entry.
  EXPECT_EQ (r.detections [1].example, path);
}

TEST (FileDetectionRules, EngineDeduction)
{
  // The Evidence rules name no engine. They record that a kind of file is present, and the
  // deduction combines them once all entries have been fed.
  const RuleSet set = Parsed (
    "[Engine]\n"
    "Godot = (?:^|/)godot[^/]*\\.exe$\n"
    "Lime_OR_OpenFL = (?:^|/)lime\\.ndll$\n"
    "[Emulator]\n"
    "DOSBOX = (?:^|/)dosbox\\.exe$\n"
    "[Evidence]\n"
    "ARC = \\.arc$\n" "TAB = \\.tab$\n" "RPF = \\.rpf$\n" "METADATA_DAT = (?:^|/)metadata\\.dat$\n"
    "HDLL = \\.hdll$\n" "Build = \\.grp$\n" "VSWAP = (?:^|/)vswap\\.\n" "CFG = \\.cfg$\n" "WAD = \\.wad$\n"
    "U = \\.u$\n" "BIF = \\.bif$\n" "TLK = \\.tlk$\n" "RIM = \\.rim$\n" "TGA = \\.tga$\n"
    "OPTIONS_INI = (?:^|/)options\\.ini$\n" "DATA_WIN = (?:^|/)data\\.win$\n" "SND_OGG = (?:^|/)snd_[^/]*\\.ogg$\n"
    "SIERRA_EXE = (?:^|/)sierra\\.exe$\n" "SCR = \\.scr$\n" "PCK = \\.pck$\n" "PK3 = \\.pk3$\n");
  using ids = std::vector<std::string>;
  struct Case { const char* why; std::vector<entry_s> entries; ids expected; };
  // The combinations have an order. BIF with TLK means Infinity, unless a TGA or RIM is there too,
  // which makes it Aurora. DOSBox turns a GRP file into Build and a VSWAP file into idTech, but
  // CFG has that effect just together with a WAD. For Godot a pack must share the name of an
  // executable beside it, as game.exe and game.pck do, or be called data.pck.
  const Case cases [] = {
    { "ARC and TAB",                 { { "a.arc", false }, { "a.tab", false } },                       { "Engine.ApexEngine*" } },
    { "RPF and metadata.dat",        { { "x.rpf", false }, { "metadata.dat", false } },                { "Engine.RAGE*" } },
    { "HDLL without Lime",           { { "x.hdll", false } },                                          { "Engine.Heaps*" } },
    { "HDLL with Lime",              { { "x.hdll", false }, { "lime.ndll", false } },                  { "Engine.Lime_OR_OpenFL" } },
    { "DOSBox and Build",            { { "dosbox.exe", false }, { "duke.grp", false } },               { "Engine.Build*", "Emulator.DOSBOX" } },
    { "DOSBox and VSWAP",            { { "dosbox.exe", false }, { "vswap.wl6", false } },              { "Engine.idTech*", "Emulator.DOSBOX" } },
    { "DOSBox, CFG and WAD",         { { "dosbox.exe", false }, { "a.cfg", false }, { "d.wad", false } }, { "Engine.idTech*", "Emulator.DOSBOX" } },
    { "DOSBox and CFG alone",        { { "dosbox.exe", false }, { "a.cfg", false } },                  { "Emulator.DOSBOX" } },
    { "U without DOSBox",            { { "core.u", false } },                                          { "Engine.Unreal*" } },
    { "U with DOSBox",               { { "core.u", false }, { "dosbox.exe", false } },                 { "Emulator.DOSBOX" } },
    { "Aurora before Infinity",      { { "a.bif", false }, { "d.tlk", false }, { "t.tga", false } },   { "Engine.Aurora*" } },
    { "Aurora with RIM",             { { "a.bif", false }, { "d.tlk", false }, { "m.rim", false } },   { "Engine.Aurora*" } },
    { "Infinity",                    { { "a.bif", false }, { "d.tlk", false } },                       { "Engine.Infinity*" } },
    { "GameMaker: options and data", { { "options.ini", false }, { "data.win", false } },              { "Engine.GameMaker*" } },
    { "GameMaker: data and sound",   { { "data.win", false }, { "snd_hit.ogg", false } },              { "Engine.GameMaker*" } },
    { "GameMaker needs two",         { { "options.ini", false } },                                     { } },
    { "SCI",                         { { "sierra.exe", false }, { "x.scr", false } },                  { "Engine.SCI*" } },
    { "Godot: exe and its pck",      { { "game.exe", false }, { "game.pck", false } },                 { "Engine.Godot*" } },
    { "Godot: x86_64 and its pck",   { { "bin/run.x86_64", false }, { "bin/run.pck", false } },        { "Engine.Godot*" } },
    { "Godot: data.pck only",        { { "data.pck", false }, { "sub/data.pck", false } },             { "Engine.Godot*" } },
    { "Godot: other.pck",            { { "game.exe", false }, { "other.pck", false } },                { } },
    { "Godot: a folder is no exe",   { { "game.exe", true }, { "game.pck", false } },                  { } },
    { "Godot: macOS bundle",         { { "game.app", true }, { "game.app/contents/macos/run", false },
                                       { "game.app/contents/resources/run.pck", false } },             { "Engine.Godot*" } },
    { "Godot matched: no second",    { { "godot_v4.exe", false }, { "data.pck", false } },             { "Engine.Godot" } },
    { "PK3",                         { { "base/pak0.pk3", false } },                                   { "Engine.idTech*" } },
    { "evidence alone",              { { "a.arc", false } },                                           { } },
    { "nothing",                     { { "readme.txt", false } },                                      { } },
  };
  for (const Case& c : cases)
  {
    // The rule set is shared by all cases, while the matcher inside ScanRules is new each time, so
    // evidence from one case can't reach the next.
    const result_s r = ScanRules (set, c.entries);
    EXPECT_EQ (Ids (r), c.expected) << c.why;
    for (const detection_s& d : r.detections)
    {
      EXPECT_NE (d.kind, Evidence) << c.why << ": evidence is never reported";
      // A deduced engine rests on a combination and not on a rule of its own, so there is no count
      // and no single file to show.
      if (d.deduced)
      {
        EXPECT_EQ (d.matches, 0u) << c.why;
        EXPECT_TRUE (d.example.empty ()) << c.why;
        EXPECT_EQ (d.kind, Engine) << c.why;
      }
    }
  }
}

TEST (FileDetectionRules, DetectionOrder)
{
  // Sets just the kind and the name, the two fields this order depends on.
  const auto d = [] (int32_t kind, const char* name) {
    detection_s x;
    x.kind = kind;
    x.name = name;
    return x;
  };
  struct Case { detection_s a, b; bool less; const char* why; };
  // "b" and "B" must give false, as a sort needs a strict order in which equal items are not less
  // than each other. The byte C3 read as a signed char is -61 and so comes before 'a', which is
  // 97.
  const Case cases [] = {
    { d (Engine, "zeta"),    d (AntiCheat, "alpha"), true,  "kind first" },
    { d (Engine, "alpha"),   d (Engine, "Beta"),     true,  "ASCII case folded" },
    { d (Engine, "Beta"),    d (Engine, "alpha"),    false, "ASCII case folded" },
    { d (Engine, "b"),       d (Engine, "B"),        false, "equal under folding" },
    { d (Engine, "\xC3\x84"), d (Engine, "a"),       true,  "bytes from 0x80 sort before ASCII" },
    { d (Engine, "ab"),      d (Engine, "abc"),      true,  "a proper prefix first" },
    { d (Engine, "abc"),     d (Engine, "ab"),       false, "a proper prefix first" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (_DetectionLess (c.a, c.b), c.less) << c.a.name << " / " << c.b.name << ": " << c.why;

  struct KindCase { const char* section; int32_t kind; };
  // The section name has to match exactly: "Anti-cheat" with its hyphen, and the empty name, fall
  // back to Other.
  for (const KindCase& k : { KindCase { "Engine", Engine }, KindCase { "Evidence", Evidence }, KindCase { "Container", Container },
                             KindCase { "Emulator", Emulator }, KindCase { "AntiCheat", AntiCheat }, KindCase { "SDK", SDK },
                             KindCase { "Launcher", Launcher }, KindCase { "Anti-cheat", Other }, KindCase { "", Other } })
    EXPECT_EQ (_KindFromSection (k.section), k.kind) << k.section;
}

TEST (FileDetectionRules, MatchNames)
{
  result_s r;
  detection_s a, b, e;
  // The id is split into section and name, and the kind follows from the section, so
  // AntiCheat.Alpha gets the kind AntiCheat.
  ASSERT_TRUE (_DetectionFromId ("AntiCheat.Alpha", a));
  ASSERT_TRUE (_DetectionFromId ("AntiCheat.Beta_Gamma_OR_Delta", b));
  ASSERT_TRUE (_DetectionFromId ("Engine.Lime_OR_OpenFL", e));
  EXPECT_FALSE (_DetectionFromId ("NoDot", e)) << "an id needs a section";
  // Filled again after the failed call, so that the checks below do not depend on what that call
  // left in `e`.
  ASSERT_TRUE (_DetectionFromId ("Engine.Lime_OR_OpenFL", e));
  r.detections = { e, a, b };
  // The names are joined in the order they are stored. "_OR_" becomes " / " and the remaining
  // underscores become spaces, so Beta_Gamma_OR_Delta reads Beta Gamma / Delta.
  EXPECT_EQ (r.GetMatchNames (AntiCheat), "Alpha, Beta Gamma / Delta");
  EXPECT_EQ (r.GetMatchNames (Engine), "Lime / OpenFL");
  // A kind without detections gives an empty string, with no separator left over.
  EXPECT_EQ (r.GetMatchNames (SDK), "");
  EXPECT_EQ (r.GetMatchesOfKind (AntiCheat).size (), 2u);
  EXPECT_TRUE (r.HasKind (AntiCheat));
  EXPECT_FALSE (r.HasKind (Launcher));
}
