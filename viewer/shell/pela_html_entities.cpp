// HTML character references (see pela_html_entities.h).
#include "pela_html_entities.h"

#include <climits>

namespace
{
  struct _Entity_s { const char* name; const char* value; };
  const _Entity_s _entities [] = {
#include "pela_html_entity_table.inc"
  };
  static_assert (sizeof (_entities) / sizeof (_entities [0]) == PELA_HTML_ENTITY_COUNT,
                 "the named-reference table is incomplete");

  // The next candidate at or after pos: true with its start and length.  Candidates
  // too short or too long are passed over; one still open at the end is dropped.
  bool _NextCandidate (std::string_view text, size_t pos, size_t& start, size_t& length)
  {
    size_t open = std::string_view::npos;
    for (size_t i = pos; i < text.size (); ++i)
    {
      const char c = text [i];
      if (c == '&')
        open = i;
      else if (open != std::string_view::npos && (c == ';' || c == ' '))
      {
        const size_t len = (c == ';' ? i + 1 : i) - open;
        if (len >= PELA_HTML_REFERENCE_MIN && len <= PELA_HTML_REFERENCE_MAX)
        {
          start  = open;
          length = len;
          return true;
        }
        open = std::string_view::npos;
      }
    }
    return false;
  }

  int _DigitValue (char c)
  {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
  }

  // The C library's strtol into a signed 32-bit value: leading white space, a sign,
  // digits of the base up to the first other character; saturates; no digits give 0.
  int32_t _StrToL32 (std::string_view s, int base)
  {
    size_t i = 0;
    while (i < s.size () && (s [i] == ' ' || (s [i] >= '\t' && s [i] <= '\r')))
      ++i;
    bool negative = false;
    if (i < s.size () && (s [i] == '+' || s [i] == '-'))
      negative = s [i++] == '-';
    if (base == 16 && i + 1 < s.size () && s [i] == '0' && (s [i + 1] == 'x' || s [i + 1] == 'X') &&
        i + 2 < s.size () && _DigitValue (s [i + 2]) < 16)
      i += 2;
    int64_t value = 0;
    for (; i < s.size (); ++i)
    {
      const int d = _DigitValue (s [i]);
      if (d >= base)
        break;
      value = value * base + d;
      if (value > static_cast<int64_t> (INT32_MAX) + 1)
        value = static_cast<int64_t> (INT32_MAX) + 1;
    }
    if (negative)
      return value > static_cast<int64_t> (INT32_MAX) ? INT32_MIN : static_cast<int32_t> (-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t> (value);
  }

  // The replacement of one candidate; false when it stays as it is.
  bool _Decode (const PELA_HTML_EntityMap& map, std::string_view ref, std::string& out)
  {
    if (ref.size () >= 2 && ref [1] == '#')
    {
      const bool hex = ref.size () >= 3 && (ref [2] == 'x' || ref [2] == 'X');
      std::string_view digits = ref.substr (hex ? 3 : 2);
      if (!digits.empty () && digits.back () == ';')
        digits.remove_suffix (1);
      const int32_t value = _StrToL32 (digits, hex ? 16 : 10);
      if (value == 0)
        return false;
      out = PELA_HTML_CodePointToUtf8 (static_cast<uint32_t> (value));
      return true;
    }
    const auto it = map.find (std::string (ref));
    if (it == map.end ())
      return false;
    out = it->second;
    return true;
  }
}

PELA_HTML_EntityMap::PELA_HTML_EntityMap (void)
{
  reserve (PELA_HTML_ENTITY_COUNT);
  for (const _Entity_s& e : _entities)
    emplace (e.name, e.value);
}

std::set<std::string> PELA_HTML_CollectReferences (std::string_view text)
{
  std::set<std::string> found;
  size_t pos = 0, start = 0, length = 0;
  while (_NextCandidate (text, pos, start, length))
  {
    found.emplace (text.substr (start, length));
    pos = start + length;
  }
  return found;
}

void PELA_HTML_DecodeEntities (const PELA_HTML_EntityMap& map, std::string& text)
{
  if (text.empty ())
    return;
  // The result is built in a second string, so a text full of references costs one pass;
  // replacing each in place moved the whole rest of the text every time.  The scan goes on
  // in the original after each candidate, which is where the in-place form went on too.
  size_t pos = 0, start = 0, length = 0, copied = 0;
  std::string replacement;
  std::string out;
  bool any = false;
  while (_NextCandidate (text, pos, start, length))
  {
    if (_Decode (map, std::string_view (text).substr (start, length), replacement))
    {
      if (! any)
      {
        out.reserve (text.size ());
        any = true;
      }
      out.append (text, copied, start - copied);
      out += replacement;
      copied = start + length;
    }
    pos = start + length;
  }
  if (! any)
    return;
  out.append (text, copied, std::string::npos);
  text.swap (out);
}

std::string PELA_HTML_CodePointToUtf8 (uint32_t cp)
{
  std::string out;
  if (cp < 0x80)
    out += static_cast<char> (cp);
  else if (cp < 0x800)
  {
    out += static_cast<char> (0xC0 | (cp >> 6));
    out += static_cast<char> (0x80 | (cp & 0x3F));
  }
  else if (cp >= 0xD800 && cp <= 0xDFFF)
    out = "\xEF\xBF\xBD";
  else if (cp < 0x10000)
  {
    out += static_cast<char> (0xE0 | (cp >> 12));
    out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char> (0x80 | (cp & 0x3F));
  }
  else if (cp <= 0x10FFFF)
  {
    out += static_cast<char> (0xF0 | (cp >> 18));
    out += static_cast<char> (0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char> (0x80 | (cp & 0x3F));
  }
  else
    out = "\xEF\xBF\xBD";
  return out;
}
