// The INI line parser: UTF-8 text into sections of keys and values, with the order in
// which the key lines stood.
//
// A line is a comment when it starts with ';' or '#' (after trimming the space and the
// characters 9-13), a header when it starts with '[', and otherwise a key line; only '='
// separates a key from its value.  A ';' ends the scan of a header or a key only right
// after white space.  Names are compared byte for byte (case-sensitive); values are taken
// whole, trimmed at both ends.  A bad line ends the parse and sets error to its 1-based
// number counted over all lines; a key repeated in a section throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct NARO_IniParser
{
  using key_map_t     = std::unordered_map<std::string, std::string>;
  using section_map_t = std::unordered_map<std::string, key_map_t>;

  int32_t                                          error = 0;  // 0, or the first bad line
  section_map_t                                    sections;   // a section appears with its first key
  std::vector<std::pair<std::string, std::string>> keyOrder;   // (section, key) in text order
};

void NARO_IniParser_Init  (NARO_IniParser& parser);
void NARO_IniParser_Clear (NARO_IniParser& parser);

// Parses into the object; a bad line is reported through error, a duplicate key throws
// "duplicate key 'k' in section 'S'.".
void NARO_IniParser_ParseLines  (NARO_IniParser& parser, std::string_view text);
// ParseLines, then throws "parse error on line no: N" when a line was bad.
void NARO_IniParser_ParseString (NARO_IniParser& parser, const std::string& text);

// The parser's white space: the space and the characters 9 to 13.
constexpr bool NARO_IniParser_IsSpace (char c) { return c == ' ' || (c >= 9 && c <= 13); }
