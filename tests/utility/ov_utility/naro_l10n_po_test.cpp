// PO reading and Plural-Forms expressions: tables of small catalogs.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_l10n.h>

namespace
{
  // Captures warnings written while a catalog is parsed.
  struct LogCapture
  {
    // The logger is handed the address of memory, so the destructor must take the appender out
    // again before that member is destroyed.
    LogCapture (void)  { ovlog::Init (ovlog::debug).addAppender (&memory); ovlog::Get ()->setMaxSeverity (ovlog::debug); }
    ~LogCapture (void) { ovlog::Get ()->removeAppender (&memory); }
    // Lines are joined with nothing between them. The tests search for parts of a message or
    // compare with the empty string, so they need no separators.
    std::string text (void)
    {
      std::string all;
      for (const std::string& l : memory.lines ()) all += l;
      return all;
    }
    ovlog::MemoryAppender memory;
  };

  const std::string kHeader = "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";

  // Keeps the catalog together with the returned language tag and the messages of that one parse.
  // Pointers from Find point into the catalog and are valid only as long as this object lives.
  struct Parsed
  {
    NARO_L10n::catalog_s catalog;
    std::string          language;
    std::string          log;
    // The key is the English text, or the context, a \x04 byte and the English text. A null result
    // means that the entry was not accepted, which differs from an accepted entry with some other
    // text.
    const std::vector<std::string>* Find (const std::string& key)
    {
      auto it = catalog.translations.find (key);
      return it == catalog.translations.end () ? nullptr : &it->second;
    }
  };

  std::unique_ptr<Parsed> Parse (const std::string& text)
  {
    auto p = std::make_unique<Parsed> ();
    p->catalog.source = "test.po";
    // Capturing starts just before the parse and ends with this function, so the log holds no
    // messages from elsewhere.
    LogCapture capture;
    p->language = NARO_L10n_ParsePO (text, p->catalog);
    p->log = capture.text ();
    return p;
  }
}

TEST (NaroL10nPO, ByteOrderMarkAndCRLFParseLikePlainText)
{
  const std::string plain = kHeader + "msgid \"Save\"\nmsgstr \"Speichern\"\n\nmsgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n";
  std::string crlf;
  // Puts a carriage return before each line feed. The byte order mark is added only to this
  // variant in the loop below, so one pass covers both differences at once.
  for (char c : plain) { if (c == '\n') crlf += '\r'; crlf += c; }
  for (const std::string& text : { plain, "\xEF\xBB\xBF" + crlf })
  {
    auto p = Parse (text);
    EXPECT_EQ (p->language, "de");
    // The header entry is not counted: the two entries are "Save" and "Open".
    EXPECT_EQ (p->catalog.entries, 2);
    EXPECT_EQ (p->catalog.translated, 2);
    ASSERT_NE (p->Find ("Save"), nullptr);
    EXPECT_EQ (p->Find ("Save")->at (0), "Speichern");
    ASSERT_NE (p->Find (std::string ("menu\x04Open")), nullptr);
    EXPECT_EQ (p->log, "");
  }
}

TEST (NaroL10nPO, AcceptanceRules)
{
  // The field used says whether the entry can be found after the parse. The field warned stands
  // only for the warning about placeholders, not for other messages.
  struct Case { const char* name; std::string body; const char* key; bool used; bool warned; };
  // A translation may leave out a placeholder but may not bring in one that the English lacks:
  // "Kopiert" is accepted for "Copied {0} item", while "Kopiert: {1}" is refused with a warning.
  // For a plural entry the placeholders of the plural text count too, so {n} is accepted although
  // the singular "a" has none.
  const Case cases [] = {
    { "index 17 is a syntax error",        "msgid \"a\"\nmsgstr[17] \"x\"\n", "a", false, false },
    { "index 16 gives 17 forms, unused",   "msgid \"a\"\nmsgstr[16] \"x\"\n", "a", false, false },
    { "singular with two forms, silent",   "msgid \"a\"\nmsgstr[0] \"x\"\nmsgstr[1] \"y\"\n", "a", false, false },
    { "singular written with [0] alone",   "msgid \"a\"\nmsgstr[0] \"x\"\n", "a", true, false },
    { "plural with an empty form, silent", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"x\"\nmsgstr[1] \"\"\n", "a", false, false },
    { "placeholder the English lacks",     "msgid \"Copied {0} item\"\nmsgstr \"Kopiert: {1}\"\n", "Copied {0} item", false, true },
    { "placeholder left out",              "msgid \"Copied {0} item\"\nmsgstr \"Kopiert\"\n", "Copied {0} item", true, false },
    { "unbalanced translation",            "msgid \"Copied {0} item\"\nmsgstr \"Kopiert {0\"\n", "Copied {0} item", false, true },
    { "unbalanced English accepts any",    "msgid \"Bad {0\"\nmsgstr \"Schlecht {7}\"\n", "Bad {0", true, false },
    { "placeholder from the plural text",  "msgid \"a\"\nmsgid_plural \"{n} as\"\nmsgstr[0] \"x\"\nmsgstr[1] \"{n} x\"\n", "a", true, false },
    { "doubled braces are literal",        "msgid \"a\"\nmsgstr \"{{x}}\"\n", "a", true, false },
    { "fuzzy counted, not translated",     "#, fuzzy\nmsgid \"a\"\nmsgstr \"x\"\n", "a", false, false },
    { "empty translation",                 "msgid \"a\"\nmsgstr \"\"\n", "a", false, false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.name);
    auto p = Parse (kHeader + c.body);
    EXPECT_EQ (p->Find (c.key) != nullptr, c.used);
    // Each body holds one message, and it is counted even when its translation is refused, fuzzy
    // or empty. Only the translated count follows acceptance.
    EXPECT_EQ (p->catalog.entries, 1);
    EXPECT_EQ (p->catalog.translated, c.used ? 1 : 0);
    // The search is for this one wording, so the row with index 17 expects no warning here
    // although its line is a syntax error.
    EXPECT_EQ (p->log.find ("do not match the English text") != std::string::npos, c.warned) << p->log;
  }
}

TEST (NaroL10nPO, SyntaxErrorsNeverStopTheParse)
{
  struct Case { const char* name; const char* bad; };
  const Case cases [] = {
    { "backslash as the last byte", "\"abc\\" },
    { "keyword without a string",   "msgid foo" },
    { "unknown keyword",            "msgfoo \"x\"" },
    { "bare keyword",               "msgid" },
    { "bad escape",                 "msgid \"\\q\"" },
    { "x without a hex digit",      "msgid \"\\xg\"" },
    { "no closing quote",           "msgid \"abc" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.name);
    // Line 7 is the first bad line, line 12 a second one; entries on both sides are used.
    const std::string text = kHeader + "msgid \"before\"\nmsgstr \"vorher\"\n" + c.bad + "\n\n" +
                             "msgid \"after\"\nmsgstr \"nachher\"\nmsgfoo \"x\"\n\nmsgid \"last\"\nmsgstr \"zuletzt\"\n";
    auto p = Parse (text);
    EXPECT_NE (p->Find ("before"), nullptr);
    EXPECT_NE (p->Find ("after"), nullptr);
    EXPECT_NE (p->Find ("last"), nullptr);
    EXPECT_NE (p->log.find ("test.po: syntax error on line 8 (entries before it are used"), std::string::npos) << p->log;
    EXPECT_EQ (p->log.find ("line 12"), std::string::npos) << p->log;
  }
}

TEST (NaroL10nPO, KeysEscapesDuplicatesAndPluralCount)
{
  auto p = Parse (kHeader +
    "msgctxt \"\"\nmsgid \"a\"\nmsgstr \"ctx\"\n\n"
    "msgid \"dup\"\nmsgstr \"first\"\n\nmsgid \"dup\"\nmsgstr \"second\"\n\n"
    "msgid \"esc\"\nmsgstr \"\\n\\t\\101\\x41\\x141\\\"\\\\\"\n\n"
    "msgid \"multi\"\nmsgstr \"\"\n\"line \"\n\"two\"\n");
  // The literal is split because a hex escape in C++ takes as many hex digits as follow: "\x04a"
  // would be the single character 0x4A. "menu\x04Open" needs no split, as O is not a hex digit.
  ASSERT_NE (p->Find (std::string ("\x04" "a")), nullptr);
  EXPECT_EQ (p->Find ("a"), nullptr) << "an empty context still makes a context key";
  // When a message appears twice, the later translation replaces the earlier one.
  EXPECT_EQ (p->Find ("dup")->at (0), "second");
  // All three numeric escapes give 'A', which is 65: \101 is octal 65, \x41 is hex 65, and \x141
  // is 321, of which only the low byte remains, 321 - 256 = 65.
  EXPECT_EQ (p->Find ("esc")->at (0), "\n\tAAA\"\\");
  EXPECT_EQ (p->Find ("multi")->at (0), "line two");

  // A header with nplurals=3 removes a two-form plural entry after the parse.
  auto three = Parse ("msgid \"\"\nmsgstr \"Plural-Forms: nplurals=3; plural=n%3;\\n\"\n\n"
                      "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n\n"
                      "msgid \"dir\"\nmsgid_plural \"dirs\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\nmsgstr[2] \"c\"\n");
  EXPECT_EQ (three->catalog.plural.nplurals, 3);
  EXPECT_EQ (three->Find ("file"), nullptr);
  EXPECT_NE (three->Find ("dir"), nullptr);
  // The removed "file" entry still counts as an entry but no longer as translated, so the count of
  // translated entries has to go down together with the removal.
  EXPECT_EQ (three->catalog.entries, 2);
  EXPECT_EQ (three->catalog.translated, 1);

  // Without a Plural-Forms line: n != 1 with two forms.  A fuzzy header is still read.
  auto none = Parse ("#, fuzzy\nmsgid \"\"\nmsgstr \"Language: pt_BR\\n\"\n");
  EXPECT_EQ (none->language, "pt-BR");
  EXPECT_EQ (none->catalog.plural.nplurals, 2);
  EXPECT_EQ (none->catalog.plural.FormIndex (1), 0);
  EXPECT_EQ (none->catalog.plural.FormIndex (2), 1);

  auto bad = Parse ("msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2; plural=(n;\\n\"\n");
  EXPECT_NE (bad->log.find ("could not parse the Plural-Forms header \"nplurals=2; plural=(n;\"; using n != 1."),
             std::string::npos) << bad->log;
  // A root of -1 marks that no expression is in force. FormIndex then uses n != 1, so 5 gives form
  // 1.
  EXPECT_EQ (bad->catalog.plural.root, -1);
  EXPECT_EQ (bad->catalog.plural.FormIndex (5), 1);
}

TEST (NaroL10nPO, ScanCountsAndNames)
{
  NARO_L10n::catalog_s c;
  const std::string lang = NARO_L10n_ScanPO (
    "msgid \"\"\nmsgstr \"\"\n\"Language: sr_RS@latin\\n\"\n\"X-Language-Name: Srpski\\n\"\n\n"
    "msgid \"a\"\nmsgstr \"x\"\n\n#, fuzzy\nmsgid \"b\"\nmsgstr \"y\"\n\nmsgid \"c\"\nmsgstr \"\"\n\n"
    "msgctxt \"k\"\nmsgid \"\"\nmsgstr \"z\"\n\nmsgid \"p\"\nmsgid_plural \"ps\"\nmsgstr[0] \"q\"\nmsgstr[1] \"\"\n", c);
  EXPECT_EQ (lang, "sr-RS-Latn");
  EXPECT_EQ (c.displayName, "Srpski");
  // The five are a, b, c, the entry with context "k" and p. An empty msgid is the header only when
  // it has no context, so the "k" entry counts.
  EXPECT_EQ (c.entries, 5);
  // Only a and the "k" entry count as translated: b is fuzzy, c is empty, and p has an empty
  // second form.
  EXPECT_EQ (c.translated, 2);
}

TEST (NaroL10nPO, NormalizeTag)
{
  struct Case { const char* in; const char* out; };
  // Underscores become hyphens and surrounding white space goes. A modifier that names a script
  // becomes a script subtag, as latin turns into Latn; another one goes behind x-, as in
  // ca-x-valencia; and an empty one is dropped.
  const Case cases [] = {
    { "sr_RS@latin", "sr-RS-Latn" }, { "pt_BR", "pt-BR" }, { "ca@valencia", "ca-x-valencia" },
    { " de \r\n", "de" }, { "uz@Cyrillic", "uz-Cyrl" }, { "x@", "x" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_L10n_NormalizeTag (c.in), c.out) << c.in;
}

TEST (NaroL10nPlural, Expressions)
{
  struct Case { const char* text; bool compiles; std::vector<std::pair<int64_t, int32_t>> indexAt; const char* why; };
  // Traced for 22: 22%10 is 2 and 22%100 is at least 20, so the form is 1. For 12 the last digit
  // is 2 as well, but 12%100 is neither below 10 nor at least 20, so the form is 2.
  const char* slavic = "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);";
  // Each pair is a count n and the form expected for it. The result must always be a usable index:
  // with two forms the value 5 gives form 1, the last one, and 0-3 gives form 0. Division or
  // remainder by 0 gives 0.
  const Case cases [] = {
    { "nplurals=2; plural=(n != 1);", true,  { {0, 1}, {1, 0}, {2, 1} }, "the common rule" },
    { slavic,                          true,  { {1, 0}, {21, 0}, {3, 1}, {22, 1}, {5, 2}, {11, 2}, {12, 2} }, "Slavic" },
    { "nplurals=1; plural=0;",         true,  { {0, 0}, {1, 0}, {7, 0} }, "one form" },
    { "nplurals=2; plural=n != 1",     true,  { {1, 0}, {2, 1} }, "no parentheses" },
    { "nplurals=2; plural=(n != 1",    false, { {1, 0}, {2, 1} }, "missing ), count rule applies" },
    { "nplurals=2; plural=n>1 x",      false, { }, "trailing text" },
    { "nplurals=3; plural=n==1 ? 0 : n==2 ? 1 : 2", true, { {1, 0}, {2, 1}, {3, 2} }, "right-associative ?:" },
    { "nplurals=3; plural=n/0",        true,  { {0, 0}, {5, 0} }, "division by 0" },
    { "nplurals=3; plural=n%0",        true,  { {0, 0}, {5, 0} }, "remainder by 0" },
    { "nplurals=2; plural=!n",         true,  { {0, 1}, {1, 0}, {2, 0} }, "not" },
    { "nplurals=2; plural=n <= 1",     true,  { {1, 1}, {2, 0} }, "<= is one token" },
    { "nplurals=2; plural=5",          true,  { {0, 1} }, "value above the forms" },
    { "nplurals=2; plural=0-3",        true,  { {0, 0} }, "negative value" },
    { "nplurals=2; plural=n < = 1",    false, { }, "< then = is no operator" },
    { "nplurals=2; plural=n | 1",      false, { }, "single |" },
    { "nplurals=2; plural=",           false, { }, "empty expression" },
    { "nplurals=2",                    false, { }, "no expression" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    NARO_L10n_PluralExpr e;
    EXPECT_EQ (e.Parse (c.text), c.compiles);
    EXPECT_EQ (e.root >= 0, c.compiles);
    // This also runs for texts that do not compile. Where such a row lists counts, they follow the
    // fallback n != 1.
    for (auto [n, index] : c.indexAt)
      EXPECT_EQ (e.FormIndex (n), index) << "n = " << n;
  }

  NARO_L10n_PluralExpr e;
  e.Parse ("nplurals=9; plural=n");
  // The number of forms is held between 1 and 6: 9 becomes 6, while 0 and -4 become 1.
  EXPECT_EQ (e.nplurals, 6);
  e.Parse ("nplurals=0; plural=n");
  EXPECT_EQ (e.nplurals, 1);
  e.Parse ("nplurals=-4; plural=n");
  EXPECT_EQ (e.nplurals, 1);
  NARO_L10n_PluralExpr keep;
  EXPECT_TRUE (keep.Parse ("plural=n>1"));
  EXPECT_EQ (keep.nplurals, 2) << "a header with only plural= keeps nplurals";
  // 4 is neither the default nor a value in the text, so finding it again after the parse proves
  // that it was left alone.
  keep.nplurals = 4;
  EXPECT_TRUE (keep.Parse (" plural = n>1 ; "));
  EXPECT_EQ (keep.nplurals, 4);
  // Post-order: children precede their parents.
  EXPECT_TRUE (keep.Parse ("plural=n%10==1 ? 0 : 1"));
  // For node 0 the check passes only with negative child indexes, so an unused child slot cannot
  // hold 0.
  for (size_t i = 0; i < keep.nodes.size (); ++i)
    for (int32_t child : { keep.nodes [i].a, keep.nodes [i].b, keep.nodes [i].c })
      EXPECT_LT (child, static_cast<int32_t> (i));
}

TEST (NaroL10nPlural, UntrustedTextIsBounded)
{
  // Builds a sum of the given number of terms. Addition groups to the left, so each further term
  // puts one more level on top of the tree: 64 terms give depth 64 and, with n = 1, the value 64.
  auto chain = [] (int terms) { std::string s = "plural=n"; for (int i = 1; i < terms; ++i) s += "+n"; return s; };
  NARO_L10n_PluralExpr e;
  EXPECT_TRUE (e.Parse (chain (64))) << "depth 64";
  EXPECT_EQ (e.Evaluate (e.root, 1), 64);
  EXPECT_FALSE (e.Parse (chain (65))) << "depth 65";
  EXPECT_FALSE (e.Parse (chain (100000))) << "a long chain fails cleanly";
  // A failed parse must leave no nodes of the half-built or the previous expression behind;
  // FormIndex (3) then gives 1 by the n != 1 rule.
  EXPECT_TRUE (e.nodes.empty ());
  EXPECT_EQ (e.FormIndex (3), 1);

  // 63 operators and the n below them make depth 64, the same limit as for the sums. The much
  // longer inputs that follow must return false instead of using up the stack.
  EXPECT_TRUE (e.Parse ("plural=" + std::string (63, '!') + "n"));
  EXPECT_FALSE (e.Parse ("plural=" + std::string (100000, '!') + "n"));
  EXPECT_FALSE (e.Parse ("plural=" + std::string (100000, '(') + "n" + std::string (100000, ')')));
  std::string nested = "plural=n";
  // substr (7) cuts the leading "plural=" off the previous round, so that it appears once and the
  // conditionals nest 100 deep.
  for (int i = 0; i < 100; ++i) nested = "plural=n ? " + nested.substr (7) + " : 0";
  EXPECT_FALSE (e.Parse (nested)) << "nested conditionals";

  // INT64_MIN / -1 and % -1 do not trap; wrapping arithmetic and digits.
  ASSERT_TRUE (e.Parse ("plural=(0 - 9223372036854775807 - 1) / (0 - 1)"));
  EXPECT_EQ (e.Evaluate (e.root, 0), INT64_MIN);
  ASSERT_TRUE (e.Parse ("plural=(0 - 9223372036854775807 - 1) % (0 - 1)"));
  EXPECT_EQ (e.Evaluate (e.root, 0), 0);
  ASSERT_TRUE (e.Parse ("plural=n / (0 - 1)"));
  EXPECT_EQ (e.Evaluate (e.root, INT64_MIN), INT64_MIN);
  ASSERT_TRUE (e.Parse ("plural=9223372036854775807 + 1"));
  EXPECT_EQ (e.Evaluate (e.root, 0), INT64_MIN);
  // The number has 20 digits and exceeds int64_t. No value is expected here, only that parsing and
  // evaluating it come to an end.
  ASSERT_TRUE (e.Parse ("plural=99999999999999999999 * n"));
  (void) e.Evaluate (e.root, INT64_MAX);
  // The grammar has no unary minus, which is why the expressions above write 0 - 1.
  ASSERT_TRUE (e.Parse ("plural=-1 + 0") == false);
}
