/*
 * Checks the conversions between wide text and UTF-8, the printf-style formatting and the cutting
 * of UTF-8 text at a byte limit. The tests are tables or single calls with literal results; they
 * share no state and can run in any order. Both conversion directions are checked from the same
 * row, so a row must hold text that survives the round trip, and malformed input, which does not,
 * has a test of its own. The formatting tests pin down the meaning of %s, %hs and %ws, on which
 * the callers' formats depend.
 */
#include <gtest/gtest.h>

#include <utility/ov_utility/ov_text.h>

TEST (OV_Text, ConversionRoundTrips)
{
  struct Case { const char* why; std::wstring wide; std::string utf8; };
  // The text with the NUL is built with an explicit length, as a plain literal would end at the
  // NUL. Some literals are split because a hex escape takes in every hex digit after it: the e
  // after \x9f would otherwise join the escape.
  const Case cases [] = {
    { "empty",            L"",                          ""                                  },
    { "ascii",            L"C:\\Games",                 "C:\\Games"                         },
    { "embedded NUL",     std::wstring (L"a\0b", 3),    std::string ("a\0b", 3)             },
    { "BMP umlaut",       L"Gr\u00fc\u00dfe",           "Gr\xc3\xbc\xc3\x9f" "e"           },
    { "surrogate pairs",  L"\U0001F47B\U0001F3AE",      "\xf0\x9f\x91\xbb\xf0\x9f\x8e\xae"  },
    { "the ASCII edge",   L"\x7f\x80",                  "\x7f\xc2\x80"                      },
    { "ASCII, then one",  L"abc\u00e9",                  "abc\xc3\xa9"                        },
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ (OV_WideToUTF8 (c.wide), c.utf8) << c.why;
    EXPECT_EQ (OV_UTF8ToWide (c.utf8), c.wide) << c.why;
  }
}

TEST (OV_Text, MalformedInputBecomesReplacementCharacters)
{
  // An invalid UTF-8 byte and a lone surrogate convert without error, with U+FFFD.
  EXPECT_EQ (OV_UTF8ToWide ("a\xff" "b"), L"a\ufffd" L"b");
  // 0xD800 is the first half of a surrogate pair, and without its second half it stands for no
  // character.
  EXPECT_EQ (OV_WideToUTF8 (std::wstring (1, static_cast<wchar_t> (0xD800))), "\xef\xbf\xbd");
}

TEST (OV_Text, FormatsWithTheMicrosoftRuntimeConventions)
{
  // The launcher's own formats, in both builds.
  EXPECT_EQ (OV_FormatStringW (L"%ws\\Assets\\Steam\\%u\\cover-original.jpg", L"C:\\Data", 42u),
             L"C:\\Data\\Assets\\Steam\\42\\cover-original.jpg");
  EXPECT_EQ (OV_FormatStringW (L"--appname %hs --run-game %lld", "Game", 1234567890123LL),
             L"--appname Game --run-game 1234567890123");
  EXPECT_EQ (OV_FormatStringW (L"%ws\\%hs\\db\\butler.db", L"C:\\itch", "apps"), L"C:\\itch\\apps\\db\\butler.db");
  // In a wide format %s takes a wide string here, unlike in standard C, where it takes a narrow
  // one. %hs and %ws name the width themselves and mean the same in both functions.
  EXPECT_EQ (OV_FormatStringW (L"%s", L"wide"), L"wide");
  EXPECT_EQ (OV_FormatString ("###SavePrompt_%i", 7), "###SavePrompt_7");
  EXPECT_EQ (OV_FormatString ("%016llx", 0xABCDULL), "000000000000abcd");
  // %% gives the percent sign and %02X the two digits, as in URL escaping.
  EXPECT_EQ (OV_FormatString ("%%%02X", 0x2F), "%2F");
  EXPECT_EQ (OV_FormatString ("%hs and %ws", "narrow", L"wide"), "narrow and wide");
}

TEST (OV_Text, FormatEdgeCases)
{
  // The text stops at a NUL the format produced.
  EXPECT_EQ (OV_FormatString ("ab%cde", 0), "ab");
  EXPECT_EQ (OV_FormatStringW (L"ab%cde", 0), L"ab");

  // No fixed limit.
  const std::string big (5000, 'x');
  EXPECT_EQ (OV_FormatString ("[%s]", big.c_str ()), "[" + big + "]");
  const std::wstring wbig (5000, L'y');
  EXPECT_EQ (OV_FormatStringW (L"[%ws]", wbig.c_str ()), L"[" + wbig + L"]");
  // The length grows with the result: 5000 + 5000 units arrive uncut.
  EXPECT_EQ (OV_FormatStringW (L"%ws%ws", wbig.c_str (), wbig.c_str ()).size (), 10000u);

  // A format the runtime rejects gives an empty result.
  EXPECT_EQ (OV_FormatString (nullptr), "");
  EXPECT_EQ (OV_FormatStringW (nullptr), L"");
}

TEST (OV_Text, UTF8PrefixNeverSplitsACharacter)
{
  // "a" (1 byte), "é" (2), "日" (3), "😀" (4).
  const std::string text = "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80";
  // The wanted length is the last character boundary at or below the limit. The characters end at
  // bytes 1, 3, 6 and 10, so a limit of 5 gives 3 and a limit of 9 gives 6.
  struct Case { const char* why; size_t limit; size_t want; };
  const Case cases [] = {
    { "nothing fits",                            0,  0 },
    { "the one-byte letter",                     1,  1 },
    { "half of the two-byte letter stays out",   2,  1 },
    { "the two-byte letter",                     3,  3 },
    { "inside the three-byte letter",            5,  3 },
    { "the three-byte letter",                   6,  6 },
    { "inside the four-byte letter",             9,  6 },
    { "the whole text",                         10, 10 },
    { "a limit beyond the text",               100, 10 },
  };
  for (const Case& c : cases)
    EXPECT_EQ (OV_UTF8PrefixLength (text, c.limit), c.want) << c.why;
  EXPECT_EQ (OV_UTF8PrefixLength ("", 5), 0u);
}
