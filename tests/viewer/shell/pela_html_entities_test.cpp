// HTML character references: named and numeric references decoded in one left-to-right
// scan, candidates by their length and end, and the UTF-8 encoder at its boundaries.
#include <gtest/gtest.h>

#include <string>

#include <shell/pela_html_entities.h>

namespace
{
  // Takes the text by value because decoding changes it in place; the caller's string stays as it
  // was.
  std::string Decoded (std::string text)
  {
    const PELA_HTML_EntityMap map;
    PELA_HTML_DecodeEntities (map, text);
    return text;
  }
}

TEST (HtmlEntities, DecodesReferencesWhereTheyStandAndNeverTwice)
{
  // One ampersand, 49 letters and a semicolon make 51 bytes, one more than a candidate may have.
  const std::string long51 = "&" + std::string (49, 'a') + ";";  // 51 bytes
  // Each row is decoded on its own. In a&amp;lt;b the scan goes on behind the replaced reference,
  // so the new & and the lt; after it are not read together. For &#-1; the value -1 becomes
  // 0xFFFFFFFF, which is above 0x10FFFF and gives U+FFFD. In x &amp y the space ends the name but
  // stays in the text.
  const struct { std::string in, out, why; } cases [] = {
    { "a&amp;b; a&lt;b&gt;c",      "a&b; a<b>c",           "named references" },
    { "&#65; &#x41; &#X41;",      "A A A",                "decimal and both hexadecimal markers" },
    { "&#0; and &#x;",            "&#0; and &#x;",        "a value of 0 (or no digits) stays" },
    { "&#128512;",                "\xF0\x9F\x98\x80",     "four-byte UTF-8" },
    { "&#xD800;",                 "\xEF\xBF\xBD",         "a surrogate becomes U+FFFD" },
    { "&#-1;",                    "\xEF\xBF\xBD",         "a negative value taken as unsigned" },
    { "&#99999999999;",           "\xEF\xBF\xBD",         "strtol saturates at INT32_MAX" },
    { "&; x",                     "&; x",                 "two bytes are no candidate" },
    { long51 + " x",              long51 + " x",          "more than 50 bytes" },
    { "&AMP; &Amp;",              "& &Amp;",              "names compare with their case" },
    { "x &amp y",                 "x & y",                "a legacy name ended by a space" },
    { "tail &amp",                "tail &amp",            "open at the end of the text" },
    { "a&amp;lt;b",               "a&lt;b",               "a reference formed by a replacement stays" },
    { "x&amp;lt;y &lt;z",         "x&lt;y <z",            "... also when it occurs elsewhere" },
    { "&a&amp;",                  "&a&",                  "a later & restarts the candidate" },
    { "&nosuchname;",             "&nosuchname;",         "unknown names stay" },
    { "&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8", "two code points" },
    { "",                         "",                     "empty" },
  };
  for (const auto& c : cases)
    EXPECT_EQ (Decoded (c.in), c.out) << c.why;
}

// A megabyte of references, decoded ones and ones left as they are in turn, comes out as
// the same text built piece by piece: the result is assembled once, not moved per
// reference (which took seconds on a pasted megabyte).
TEST (HtmlEntities, AMegabyteOfReferencesDecodesInOnePass)
{
  std::string in, expected;
  // The four pieces add up to 21 bytes and hold one reference each, so a megabyte has about
  // 200,000 of them. Both texts grow side by side, and the expected one never passes through the
  // decoder.
  for (int i = 0; in.size () < (1u << 20); ++i)
  {
    switch (i % 4)
    {
      case 0:  in += "&amp;";   expected += "&";        break;
      case 1:  in += "x&#0;";   expected += "x&#0;";    break;
      case 2:  in += "&lt;";    expected += "<";        break;
      default: in += " &nope;"; expected += " &nope;";  break;
    }
  }
  in += "tail&gt";
  expected += "tail&gt";
  EXPECT_EQ (Decoded (in), expected);
}

TEST (HtmlEntities, CollectsDistinctCandidatesInByteOrder)
{
  // The repeated &amp; appears once because the result is a set, and the set's order puts it
  // before &lt; although it comes later in the text.
  const std::set<std::string> found = PELA_HTML_CollectReferences ("&lt;b &amp;&amp; &x &; &q&zz; tail&gt");
  const std::set<std::string> expect = { "&amp;", "&lt;", "&zz;" };
  EXPECT_EQ (found, expect) << "&x (2 bytes), &; and the open &gt are no candidates; &q is restarted by &zz;";
}

TEST (HtmlEntities, TheMapHoldsTheWholeTable)
{
  const PELA_HTML_EntityMap map;
  // Equal names in the table would fall together in the map and make it smaller than the table's
  // count.
  EXPECT_EQ (map.size (), PELA_HTML_ENTITY_COUNT);
  // Counts the names without a closing semicolon; each comparison adds 0 or 1.
  size_t legacy = 0;
  for (const auto& e : map)
    legacy += e.first.back () != ';';
  EXPECT_EQ (legacy, 106u);
  // Keys keep the ampersand, and the semicolon where there is one, so &amp and &amp; are separate
  // entries.
  EXPECT_EQ (map.at ("&amp"), "&");
  EXPECT_EQ (map.at ("&nbsp;"), "\xC2\xA0");
}

TEST (HtmlEntities, CodePointsToUtf8AtEachBoundary)
{
  // The rows stand at the last value of one length and the first of the next: one byte up to 0x7F,
  // two up to 0x7FF, three up to 0xFFFF, four up to 0x10FFFF. For 0x7FF the upper five bits give
  // 0xDF and the lower six 0xBF. 0xD7FF is the last value before the surrogates; 0xDFFF, a
  // surrogate, and values past 0x10FFFF become U+FFFD.
  const struct { uint32_t cp; std::string bytes; } cases [] = {
    { 0x7F,       "\x7F" },
    { 0x80,       "\xC2\x80" },
    { 0x7FF,      "\xDF\xBF" },
    { 0x800,      "\xE0\xA0\x80" },
    { 0xD7FF,     "\xED\x9F\xBF" },
    { 0xDFFF,     "\xEF\xBF\xBD" },
    { 0xFFFF,     "\xEF\xBF\xBF" },
    { 0x10000,    "\xF0\x90\x80\x80" },
    { 0x10FFFF,   "\xF4\x8F\xBF\xBF" },
    { 0x110000,   "\xEF\xBF\xBD" },
    { 0xFFFFFFFF, "\xEF\xBF\xBD" },
  };
  for (const auto& c : cases)
    EXPECT_EQ (PELA_HTML_CodePointToUtf8 (c.cp), c.bytes) << std::hex << c.cp;
}
