// The localisation service: discovery, language choice, lookups and switching.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include <harness/harness.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_l10n.h>

namespace
{
  // Severity is set to debug so that the messages about found and loaded catalogs are kept as well
  // as warnings. The destructor removes the appender while memory still exists.
  struct L10nLogCapture
  {
    L10nLogCapture (void)  { ovlog::Init (ovlog::debug).addAppender (&memory); ovlog::Get ()->setMaxSeverity (ovlog::debug); }
    ~L10nLogCapture (void) { ovlog::Get ()->removeAppender (&memory); }
    std::string text (void)
    {
      std::string all;
      for (const std::string& l : memory.lines ()) all += l;
      return all;
    }
    ovlog::MemoryAppender memory;
  };

  // With an empty language the header has no Language line, which leaves the file name as the only
  // source of the tag.
  std::string Catalog (const std::string& language, const std::string& body = "")
  {
    std::string header = "msgid \"\"\nmsgstr \"\"\n";
    if (!language.empty ())
      header += "\"Language: " + language + "\\n\"\n";
    return header + "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n" + body;
  }

  // Five entries, of which four have a translation. The percentage expected in the list of choices
  // is worked out from these numbers.
  const std::string kGermanBody =
    "msgid \"Save\"\nmsgstr \"Speichern\"\n\n"
    "msgid \"Library\"\nmsgstr \"Bibliothek\"\n\n"
    "msgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n\n"
    "msgid \"{0} game\"\nmsgid_plural \"{0} games\"\nmsgstr[0] \"{0} Spiel\"\nmsgstr[1] \"{0} Spiele\"\n\n"
    "msgid \"Untranslated\"\nmsgstr \"\"\n";

  // A Languages folder with the given files and an instance over it.
  struct L10nFixture
  {
    // The files are written and both sources replaced before Initialize can run, so the result
    // does not depend on the languages of the machine. The callback keeps the address of this
    // fixture, which therefore must not be copied or moved.
    explicit L10nFixture (std::vector<std::pair<std::wstring, std::string>> files, std::vector<std::string> windows = { })
      : windowsLanguages (std::move (windows))
    {
      for (auto& [name, text] : files)
        ovtest::WriteFileText (dir / name, text);
      l10n.SetUILanguagesSource ([this] { return windowsLanguages; });
      // The test program has no catalogs of its own.
      l10n.SetResourceModule (GetModuleHandleW (nullptr));
    }
    // Kept apart from the constructor so that a test can look up texts before Initialize or set
    // another resource module first. The member log keeps the messages of Initialize only.
    void Init (const std::string& setting = "")
    {
      L10nLogCapture capture;
      l10n.Initialize (dir.path (), setting);
      log = capture.text ();
    }
    // Declared first and so destroyed last: the folder outlives the l10n object that reads from
    // it.
    ovtest::TempDir          dir { L"lang" };
    std::vector<std::string> windowsLanguages;
    NARO_L10n                l10n;
    std::string              log;
  };
}

TEST (NaroL10n, ResolveLanguage)
{
  struct Case { const char* why; std::vector<std::wstring> tags; std::string request; std::vector<std::string> windows; const char* expected; };
  // The request is tried first and then the Windows languages in their order. English needs no
  // catalog, so reaching it ends the search: "en-US", "de-DE" gives en although German exists. For
  // one language an exact tag or the bare language comes before a regional variant, and zh-HK
  // prefers zh-TW to zh-CN.
  const Case cases [] = {
    { "EN setting",                     { L"de" },          "EN",       { "de-DE" },          "en" },
    { "no French, Windows fr then en",  { L"de" },          "fr",       { "fr-FR", "en-US" }, "en" },
    { "follow Windows stops at en",     { L"de" },          "",         { "en-US", "de-DE" }, "en" },
    { "follow Windows finds de",        { L"de" },          "",         { "fr-FR", "de-DE" }, "de" },
    { "bare language wins",             { L"de-CH", L"de" }, "de-AT",   { },                  "de" },
    { "first regional variant",         { L"de-CH", L"de-LU" }, "de-AT", { },                 "de-CH" },
    { "Traditional Chinese",            { L"zh-CN", L"zh-TW" }, "zh-HK", { },                 "zh-TW" },
    { "only Simplified Chinese",        { L"zh-CN" },       "zh-HK",    { },                  "zh-CN" },
    { "exact tag any case",             { L"pt-BR" },       "PT-br",    { },                  "pt-BR" },
    { "pseudo-locale setting",          { },                "qps-ploc", { },                  "qps-ploc" },
    { "Windows in the pseudo-locale",   { },                "",         { "qps-ploc" },       "qps-ploc" },
    { "nothing matches",                { L"de" },          "ja",       { "ko-KR" },          "en" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    std::vector<std::pair<std::wstring, std::string>> files;
    // The tags are plain ASCII, so copying the wide characters one by one into a narrow string
    // loses nothing. The single translated entry keeps the catalogs from being empty.
    for (const std::wstring& t : c.tags)
      files.push_back ({ t + L".po", Catalog (std::string (t.begin (), t.end ()), "msgid \"a\"\nmsgstr \"b\"\n") });
    L10nFixture f (files, c.windows);
    f.Init ();
    EXPECT_EQ (f.l10n.ResolveLanguage (c.request), c.expected);
  }
}

TEST (NaroL10n, DiscoveryReplacementAndRefusedTags)
{
  // The launcher's own embedded German catalog, read from the built program.
  HMODULE naro = LoadLibraryExW (ovtest::NaroExe ().c_str (), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Loaded as a data file, the program's resources can be read but none of its code runs.
  ASSERT_NE (naro, nullptr);
  {
    // Four cases in one folder: two catalogs that claim English, in either case of letters, a
    // catalog without a Language line, and a valid catalog under an extension that is not looked
    // at.
    L10nFixture f ({ { L"en.po", Catalog ("en") }, { L"upper.po", Catalog ("EN") }, { L"pt_BR.po", Catalog ("") },
                 { L"notes.txt", Catalog ("fr") } });
    // Has to come before Init, because the embedded catalogs are searched during Initialize.
    f.l10n.SetResourceModule (naro);
    f.Init ("de");
    NARO_L10n::catalog_s* de = f.l10n.FindCatalog ("de");
    ASSERT_NE (de, nullptr) << f.log;
    EXPECT_EQ (de->source, "embedded:de");
    // A lower bound instead of the exact number, so that the shipped catalog can gain entries
    // without changing this test.
    EXPECT_GT (de->translated, 10);
    EXPECT_EQ (f.l10n.GetActiveLanguage (), "de");
    EXPECT_STREQ (f.l10n.Translate (nullptr, "Library"), "Bibliothek");
    EXPECT_NE (f.log.find ("[L10n] Found de in embedded:de: "), std::string::npos) << f.log;
    EXPECT_NE (f.log.find ("[L10n] Language: de (setting: de)."), std::string::npos) << f.log;
    EXPECT_NE (f.log.find ("[L10n] Loaded de from embedded:de: "), std::string::npos) << f.log;
    EXPECT_NE (f.log.find ("en.po: ignored (no usable language tag: \"en\")."), std::string::npos) << f.log;
    EXPECT_NE (f.log.find ("upper.po: ignored (no usable language tag: \"EN\")."), std::string::npos) << f.log;
    EXPECT_NE (f.l10n.FindCatalog ("pt-BR"), nullptr) << "the file name stands for a missing Language";
    EXPECT_EQ (f.l10n.FindCatalog ("fr"), nullptr) << "only .po files count";
  }
  {
    L10nFixture f ({ { L"de.po", Catalog ("de", "msgid \"Library\"\nmsgstr \"Sammlung\"\n") } });
    f.l10n.SetResourceModule (naro);
    f.Init ("de");
    NARO_L10n::catalog_s* de = f.l10n.FindCatalog ("de");
    ASSERT_NE (de, nullptr);
    // The source of a file is its path; "\\de.po" is six characters long, a backslash and the five
    // of the name.
    EXPECT_EQ (de->source.substr (de->source.size () - 6), "\\de.po");
    EXPECT_NE (f.log.find (de->source + " replaces embedded:de."), std::string::npos) << f.log;
    EXPECT_STREQ (f.l10n.Translate (nullptr, "Library"), "Sammlung");
    // English and one German entry: the replaced embedded catalog is not offered a second time.
    EXPECT_EQ (f.l10n.GetLanguageChoices (false).size (), 2u);
  }
  // Both fixtures end with their blocks above, so no l10n object still refers to the module when
  // it is released.
  FreeLibrary (naro);
}

TEST (NaroL10n, LookupsWithACatalog)
{
  L10nFixture f ({ { L"de.po", Catalog ("de", kGermanBody) } });
  EXPECT_STREQ (f.l10n.Translate (nullptr, "Save"), "Save") << "before Initialize";
  // Before Initialize a label comes back as it was given. Afterwards "Save" gets its English text
  // attached as an id, as the table of labels below shows.
  EXPECT_STREQ (f.l10n.TranslateLabel (nullptr, nullptr, "Save"), "Save");
  EXPECT_STREQ (f.l10n.TranslateWide (nullptr, "Save"), L"Save");
  f.Init ("de");

  EXPECT_STREQ (f.l10n.Translate (nullptr, nullptr), "");
  EXPECT_STREQ (f.l10n.Translate (nullptr, ""), "");
  EXPECT_STREQ (f.l10n.Translate (nullptr, "Save"), "Speichern");
  EXPECT_STREQ (f.l10n.Translate ("menu", "Open"), "Öffnen");
  EXPECT_STREQ (f.l10n.Translate (nullptr, "Open"), "Open") << "no context is not the menu context";
  EXPECT_STREQ (f.l10n.Translate (nullptr, "Untranslated"), "Untranslated");
  EXPECT_STREQ (f.l10n.TranslateWide ("menu", "Open"), L"Öffnen");
  EXPECT_STREQ (f.l10n.TranslateWide (nullptr, nullptr), L"");

  // The form comes from the catalog's rule n != 1, so 0 takes the plural. The placeholder is still
  // in the text; filling it in is a separate step with NARO_L10n_FormatText.
  EXPECT_STREQ (f.l10n.TranslatePlural (nullptr, "{0} game", "{0} games", 0), "{0} Spiele");
  EXPECT_STREQ (f.l10n.TranslatePlural (nullptr, "{0} game", "{0} games", 1), "{0} Spiel");
  EXPECT_STREQ (f.l10n.TranslatePlural (nullptr, "{0} game", "{0} games", 2), "{0} Spiele");
  // For a message the catalog lacks, the English rule decides: the singular for 1, the plural
  // otherwise.
  EXPECT_STREQ (f.l10n.TranslatePlural (nullptr, "{0} item", "{0} items", 1), "{0} item");
  EXPECT_STREQ (f.l10n.TranslatePlural (nullptr, "{0} item", "{0} items", 3), "{0} items");
  EXPECT_STREQ (f.l10n.TranslatePlural (nullptr, nullptr, "x", 3), "");

  struct Case { const char* prefix; const char* label; const char* expected; };
  // Only the visible part is translated, and the English label follows after ### so that the id is
  // the same in every language: "Library##tab" with prefix P gives "P Bibliothek###Library##tab".
  // A label that has its own ### keeps that id, and one with nothing visible stays unchanged.
  const Case labels [] = {
    { nullptr, "Save###SaveBtn", "Speichern###SaveBtn" },
    { nullptr, "###Hidden",      "###Hidden" },
    { nullptr, "Save",           "Speichern###Save" },
    { "P",     "Library##tab",   "P Bibliothek###Library##tab" },
    { nullptr, "##",             "##" },
  };
  for (const Case& c : labels)
  {
    EXPECT_STREQ (f.l10n.TranslateLabel (nullptr, c.prefix, c.label), c.expected) << c.label;
    // The repeated call must give the same text when the answer comes from the cache.
    EXPECT_STREQ (f.l10n.TranslateLabel (nullptr, c.prefix, c.label), c.expected) << c.label << " (cached)";
  }
  EXPECT_EQ (NARO_L10n_FormatText (f.l10n.TranslatePlural (nullptr, "{0} game", "{0} games", 3), "3"), "3 Spiele");

  // Choices: English first, catalogs by tag, the pseudo-locale last.
  const auto choices = f.l10n.GetLanguageChoices (true);
  ASSERT_EQ (choices.size (), 3u);
  EXPECT_EQ (choices [0].tag, "en");
  EXPECT_EQ (choices [0].percent, 100);
  EXPECT_EQ (choices [1].tag, "de");
  // Four of the five entries are translated: 4 * 100 / 5 = 80.
  EXPECT_EQ (choices [1].percent, 4 * 100 / 5);
  EXPECT_EQ (choices [2].tag, "qps-ploc");
  EXPECT_EQ (choices [2].name, "Pseudo-locale (qps-ploc)");
  EXPECT_TRUE (choices [2].pseudo);

  // Switching: once per request, never to the language already shown.
  EXPECT_FALSE (f.l10n.ApplyPendingLanguage ());
  f.l10n.SetPendingLanguage ("de");
  EXPECT_FALSE (f.l10n.ApplyPendingLanguage ()) << "already shown";
  // Read after the request for the language already shown, so the increase by one checked below
  // belongs to the switch to English alone.
  const int32_t generation = f.l10n.GetGeneration ();
  f.l10n.SetPendingLanguage ("en");
  EXPECT_TRUE (f.l10n.ApplyPendingLanguage ());
  EXPECT_FALSE (f.l10n.ApplyPendingLanguage ()) << "the request was taken";
  EXPECT_EQ (f.l10n.GetGeneration (), generation + 1);
  EXPECT_EQ (f.l10n.GetLanguageSetting (), "en");
  EXPECT_STREQ (f.l10n.Translate (nullptr, "Save"), "Save");
  EXPECT_STREQ (f.l10n.TranslateLabel (nullptr, nullptr, "Close"), "Close###Close");
}

TEST (NaroL10n, EmptyCatalogAndUnreadableFile)
{
  L10nFixture f ({ { L"fr.po", Catalog ("fr") }, { L"it.po", Catalog ("it", "msgid \"Save\"\nmsgstr \"Salva\"\n") } });
  f.Init ("");
  const auto choices = f.l10n.GetLanguageChoices (false);
  ASSERT_EQ (choices.size (), 3u);
  EXPECT_EQ (choices [1].tag, "fr");
  // A catalog with no entries must give 0 percent without a division by its entry count.
  EXPECT_EQ (choices [1].percent, 0);
  EXPECT_EQ (choices [2].percent, 100);

  // A catalog file gone before it is shown: active, in English, with a warning.
  DeleteFileW ((f.dir / L"it.po").c_str ());
  L10nLogCapture capture;
  f.l10n.SetPendingLanguage ("it");
  EXPECT_TRUE (f.l10n.ApplyPendingLanguage ());
  EXPECT_EQ (f.l10n.GetActiveLanguage (), "it");
  EXPECT_STREQ (f.l10n.Translate (nullptr, "Save"), "Save");
  EXPECT_NE (capture.text ().find ("it.po: could not be read again; the language is shown in English."), std::string::npos);
}

TEST (NaroL10n, PseudoLocale)
{
  struct Case { const char* in; const char* out; };
  // Letters get accents, tildes make the text longer, and the marks at both ends show where a text
  // was cut off. Placeholders and printf conversions must survive unchanged: in "%-5.2lfx" only
  // the x is text. Strings without letters, such as "100%", come back as they are.
  const Case cases [] = {
    { "Hello {0}", "«Ĥéĺĺó {0} ~~»" },
    { "%d files",  "«%d ƒíĺéš ~~»" },
    { "123",       "123" },
    { "Fox",       "«Fóx ~~»" },
    { "%-5.2lfx",  "«%-5.2lfx ~»" },
    { "100%",      "100%" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_L10n_Pseudolocalize (c.in), c.out) << c.in;
  // A brace without its closing partner is an ordinary byte.
  EXPECT_EQ (NARO_L10n_Pseudolocalize ("{ open"), "«{ ópéñ ~~»");

  // No catalog is needed, because these texts are made from the English ones; the context has no
  // influence on them, and the id of a label stays plain.
  L10nFixture f ({ });
  f.Init ("qps-ploc");
  EXPECT_STREQ (f.l10n.Translate ("ctx", "Hello {0}"), "«Ĥéĺĺó {0} ~~»");
  EXPECT_STREQ (f.l10n.TranslatePlural (nullptr, "file", "files", 2), "«ƒíĺéš ~~»");
  EXPECT_STREQ (f.l10n.TranslateLabel (nullptr, nullptr, "Save"), "«Šávé ~~»###Save");
}

TEST (NaroL10n, FormatText)
{
  struct Case { const char* format; const char* arg; const char* expected; };
  // Precision cuts before width pads: with "abcd", {0:5.1s} first leaves "a" and then fills it up
  // to five characters. Centring "ab" in 6 puts two spaces on each side. A format that cannot be
  // used, such as {1}, {0 or {0:q}, is returned unchanged instead of raising an error.
  const Case cases [] = {
    { "Copied {0} items", "3",   "Copied 3 items" },
    { "{} and {0}",       "x",   "x and x" },
    { "{{literal}} {0}",  "x",   "{literal} x" },
    { "[{0:>5}]",         "ab",  "[   ab]" },
    { "[{0:*<4}]",        "ab",  "[ab**]" },
    { "[{0:^6}]",         "ab",  "[  ab  ]" },
    { "[{0:.2}]",         "abcd", "[ab]" },
    { "[{0:5.1s}]",       "abcd", "[a    ]" },
    { "{1}",              "x",   "{1}" },
    { "{0",               "x",   "{0" },
    { "a}b",              "x",   "a}b" },
    { "{0:q}",            "x",   "{0:q}" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_L10n_FormatText (c.format, c.arg), c.expected) << c.format;
}

TEST (NaroL10n, LookupsWhileTheLanguageChanges)
{
  L10nFixture f ({ { L"de.po", Catalog ("de", kGermanBody) } });
  f.Init ("de");
  std::atomic<bool> stop { false };
  std::atomic<int>  bad { 0 };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back ([&, t] {
      // Pointers are collected across language switches, so the service has to keep texts it has
      // handed out alive after the language changes.
      std::vector<const char*> seen;
      while (!stop.load ())
      {
        const char* a = f.l10n.Translate (t % 2 ? "menu" : nullptr, t % 2 ? "Open" : "Save");
        const char* b = f.l10n.TranslateLabel (nullptr, nullptr, "Library##tab");
        const wchar_t* w = f.l10n.TranslateWide (nullptr, "Save");
        const char* p = f.l10n.TranslatePlural (nullptr, "{0} game", "{0} games", t);
        if (a == nullptr || b == nullptr || w == nullptr || p == nullptr || *a == '\0' || *w == L'\0')
          ++bad;
        // The cap limits memory, since the loop runs for as long as the main thread keeps
        // switching.
        if (seen.size () < 4096) { seen.push_back (a); seen.push_back (b); }
      }
      // Every text handed out is still readable.
      for (const char* s : seen)
        if (strlen (s) == 0)
          ++bad;
    });
  // The fixture starts in German and the list begins with English, so each request names a
  // language other than the one shown and every round really switches.
  const char* settings [] = { "en", "qps-ploc", "de" };
  for (int i = 0; i < 300; ++i)
  {
    f.l10n.SetPendingLanguage (settings [i % 3]);
    f.l10n.ApplyPendingLanguage ();
  }
  // Set only after the last switch. Each thread then leaves its loop and reads its collected texts
  // once more, when all 300 changes are done.
  stop = true;
  // The threads use f, stop and bad by reference, so they must have ended before the counter is
  // read and these locals go away.
  for (std::thread& t : threads)
    t.join ();
  EXPECT_EQ (bad.load (), 0);
}
