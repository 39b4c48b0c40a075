// The INI line parser.
#include "utility/ini_reader/naro_ini_parser.h"

#include <stdexcept>

namespace
{
  // Cuts the text into lines and sorts each into comment, header or key, using views into the
  // caller's text and copying only the names and values it stores. Values go into a map per
  // section, and keyOrder records the sequence that the maps lose. Call NARO_IniParser_Init before
  // reusing a parser, because parsing resets error and keyOrder but leaves sections filled.
  std::string_view _Trim (std::string_view s)
  {
    while (! s.empty () && NARO_IniParser_IsSpace (s.front ()))
      s.remove_prefix (1);
    while (! s.empty () && NARO_IniParser_IsSpace (s.back ()))
      s.remove_suffix (1);
    return s;
  }

  // Index of the first stop character, or of a ';' right after white space (from the
  // scan's second character on); npos when the scan reaches the end.  *semicolon tells
  // which of the two stopped it.
  size_t _Scan (std::string_view s, size_t from, char stop, bool* semicolon)
  {
    for (size_t i = from; i < s.size (); ++i)
    {
      if (s [i] == stop)
      {
        *semicolon = false;
        return i;
      }
      if (s [i] == ';' && i > from && NARO_IniParser_IsSpace (s [i - 1]))
      {
        *semicolon = true;
        return i;
      }
    }
    return std::string_view::npos;
  }
}

void NARO_IniParser_Init (NARO_IniParser& parser)
{
  parser.error = 0;
  parser.sections.clear ();
  parser.keyOrder.clear ();
}

void NARO_IniParser_Clear (NARO_IniParser& parser)
{
  NARO_IniParser_Init (parser);
  // clear() may keep the memory; swapping with empty containers hands it back.
  NARO_IniParser::section_map_t ().swap (parser.sections);
  std::vector<std::pair<std::string, std::string>> ().swap (parser.keyOrder);
}

void NARO_IniParser_ParseLines (NARO_IniParser& parser, std::string_view text)
{
  parser.error = 0;
  parser.keyOrder.clear ();
  if (text.substr (0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix (3);

  std::string                 section;
  NARO_IniParser::key_map_t*  keys = nullptr;
  int32_t                     lineNo = 0;

  while (! text.empty ())
  {
    ++lineNo;
    const size_t lf = text.find ('\n');
    std::string_view line = text.substr (0, lf);
    // The last line may lack a line feed, and then the rest of the text is consumed. With CRLF
    // ends, the carriage return goes in the trim below.
    text.remove_prefix (lf == std::string_view::npos ? text.size () : lf + 1);

    line = _Trim (line);
    if (line.empty () || line.front () == ';' || line.front () == '#')
      continue;

    bool semicolon = false;
    if (line.front () == '[')
    {
      const size_t end = _Scan (line, 1, ']', &semicolon);
      if (end == std::string_view::npos || semicolon)
      {
        parser.error = lineNo;
        return;
      }
      // The name is not trimmed, so "[ A ]" gives " A ", and text after the bracket is ignored.
      section.assign (line.substr (1, end - 1));
      // The map is looked up again at the next key line, so a header that returns to an earlier
      // section adds to the same map.
      keys = nullptr;
      continue;
    }

    // "a;b=1" has the key "a;b", while "a ;b=1" stops at the semicolon and is a bad line. The
    // first '=' separates, so "a=b=c" gives the value "b=c".
    const size_t eq = _Scan (line, 0, '=', &semicolon);
    if (eq == std::string_view::npos || semicolon)
    {
      parser.error = lineNo;
      return;
    }
    std::string_view key = line.substr (0, eq);
    while (! key.empty () && NARO_IniParser_IsSpace (key.back ()))
      key.remove_suffix (1);
    const std::string_view value = _Trim (line.substr (eq + 1));

    if (keys == nullptr)
      keys = &parser.sections [section];
    auto [it, inserted] = keys->try_emplace (std::string (key), value);
    if (! inserted)
      throw std::runtime_error ("duplicate key '" + std::string (key) + "' in section '" + section + "'.");
    parser.keyOrder.emplace_back (section, it->first);
  }
}

void NARO_IniParser_ParseString (NARO_IniParser& parser, const std::string& text)
{
  NARO_IniParser_ParseLines (parser, text);
  if (parser.error != 0)
    throw std::runtime_error ("parse error on line no: " + std::to_string (parser.error));
}
