// The INI line parser: headers, key lines, comments, bad lines and duplicates.
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

#include <utility/ini_reader/naro_ini_parser.h>

namespace
{
  using entry_t = std::tuple<std::string, std::string, std::string>;

  // (section, key, value) in key order.
  std::vector<entry_t> Entries (const NARO_IniParser& p)
  {
    // Walks the recorded order and looks each value up with at (), so a pair in keyOrder without a
    // stored value throws and fails the test.
    std::vector<entry_t> out;
    for (const auto& [section, key] : p.keyOrder)
      out.emplace_back (section, key, p.sections.at (section).at (key));
    return out;
  }
}

TEST (IniParser, LinesParseToSectionsKeysAndValues)
{
  // The error is the number of the first bad line, counted from 1, or 0 when the whole text
  // parses. The entries are those the parser holds afterwards, including any read before the bad
  // line.
  struct Case { const char* why; std::string text; int32_t error; std::vector<entry_t> entries; };
  // A ';' after white space cuts the line only while a key or header name is being read: "key ;x =
  // 1" is left without its '=' and fails, while "key = value ; note" keeps the note. Skipped lines
  // still count, so in "\n; c\n# c\n   \nKey" the bad line is number 5.
  const Case cases [] = {
    { "';' after a space is part of the value", "key = value ; note",  0, { { "", "key", "value ; note" } } },
    { "';' after a space ends a key",          "key ;x = 1",          1, { } },
    { "';' inside a key",                       "a;b=1",               0, { { "", "a;b", "1" } } },
    { "':' does not separate",                  "Key:Value",           1, { } },
    { "no '='",                                 "Key",                 1, { } },
    { "header name kept with its spaces",       "[ Sec ]\nk=v",        0, { { " Sec ", "k", "v" } } },
    { "text after ']' ignored",                 "[Sec] tail\nk=v",     0, { { "Sec", "k", "v" } } },
    { "empty header name",                      "[]\nk=v",             0, { { "", "k", "v" } } },
    { "header without ']'",                     "[Sec\nk=v",           1, { } },
    { "';' after a space ends a header",        "[Sec ;x]\nk=v",       1, { } },
    { "';' inside a header",                    "[Sec;x]\nk=v",        0, { { "Sec;x", "k", "v" } } },
    { "empty key",                              "=v",                  0, { { "", "", "v" } } },
    { "empty value",                            "k=",                  0, { { "", "k", "" } } },
    { "value trimmed, inner spaces kept",       "k =  a  b  ",         0, { { "", "k", "a  b" } } },
    { "'#' and ';' inside a value",             "k=a # b ; c",         0, { { "", "k", "a # b ; c" } } },
    { "tabs and form feeds are white space",    "\t[S]\f\n\vk\t=\tv\r", 0, { { "S", "k", "v" } } },
    { "blank and comment lines count",          "\n; c\n# c\n   \nKey", 5, { } },
    { "keys before the bad line stay",          "[S]\na=1\nb=2\nbad",  4, { { "S", "a", "1" }, { "S", "b", "2" } } },
    { "keys before any header",                 "k=1\n[S]\nj=2",       0, { { "", "k", "1" }, { "S", "j", "2" } } },
    { "a repeated header adds to its section",  "[S]\na=1\n[T]\nb=2\n[S]\nc=3", 0,
      { { "S", "a", "1" }, { "T", "b", "2" }, { "S", "c", "3" } } },
    { "CR LF like LF, last line without end",   "[S]\r\nx=1\r\ny=2",   0, { { "S", "x", "1" }, { "S", "y", "2" } } },
    { "names are case-sensitive",               "Name=1\nname=2",      0, { { "", "Name", "1" }, { "", "name", "2" } } },
    { "a leading UTF-8 mark is dropped",        "\xEF\xBB\xBF[S]\nk=v", 0, { { "S", "k", "v" } } },
  };
  for (const Case& c : cases)
  {
    NARO_IniParser p;
    NARO_IniParser_Init (p);
    // ParseLines reports a bad line through p.error and returns, which lets the checks below look
    // at what was read before it. ParseString throws instead.
    NARO_IniParser_ParseLines (p, c.text);
    EXPECT_EQ (p.error, c.error) << c.why;
    EXPECT_EQ (Entries (p), c.entries) << c.why;
    size_t values = 0;
    for (const auto& [name, keys] : p.sections)
    {
      EXPECT_FALSE (keys.empty ()) << c.why << ": a section appears with its first key";
      values += keys.size ();
    }
    // Sections and keyOrder describe the same keys and must be kept in step: a key stored in one
    // without the other breaks this count or the lookup in Entries.
    EXPECT_EQ (values, p.keyOrder.size ()) << c.why << ": one pair per value";
  }
}

TEST (IniParser, HeaderWithoutKeysLeavesNoSection)
{
  NARO_IniParser p;
  NARO_IniParser_Init (p);
  // Covers both ways a header can stay without keys: another header follows it, or the text ends.
  NARO_IniParser_ParseLines (p, "[Empty]\n; nothing\n[S]\nk=v\n[Trailing]\n");
  EXPECT_EQ (p.sections.size (), 1u);
  EXPECT_EQ (p.sections.count ("Empty"), 0u);
  EXPECT_EQ (p.sections.count ("Trailing"), 0u);
}

TEST (IniParser, DuplicateKeyThrowsAndKeepsTheFirstValue)
{
  NARO_IniParser p;
  NARO_IniParser_Init (p);
  try
  {
    // The k in T is no duplicate, since keys are compared within their section. The second [S]
    // continues the first one, so its k meets the stored value and throws.
    NARO_IniParser_ParseLines (p, "[S]\nk=1\n[T]\nk=x\n[S]\nk=2\n");
    FAIL () << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ (e.what (), "duplicate key 'k' in section 'S'.");
  }
  // The parser stays readable after the exception, and the value stored first has not been
  // replaced.
  EXPECT_EQ (p.sections.at ("S").at ("k"), "1");
}

TEST (IniParser, ParseStringTurnsABadLineIntoAnException)
{
  NARO_IniParser p;
  NARO_IniParser_Init (p);
  EXPECT_NO_THROW (NARO_IniParser_ParseString (p, "[S]\nk=v\n"));
  // Both texts set k in S, so the parser is emptied and set up again before it is reused; a k left
  // over from the first text would be a duplicate.
  NARO_IniParser_Clear (p);
  NARO_IniParser_Init (p);
  try
  {
    NARO_IniParser_ParseString (p, "[S]\nk=v\nKey:Value\n");
    FAIL () << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ (e.what (), "parse error on line no: 3");
  }
  // Clearing also has to work after a failed parse: the k read before the bad line goes from both
  // containers, and the error is back at 0.
  NARO_IniParser_Clear (p);
  EXPECT_TRUE (p.sections.empty ());
  EXPECT_TRUE (p.keyOrder.empty ());
  EXPECT_EQ (p.error, 0);
}
