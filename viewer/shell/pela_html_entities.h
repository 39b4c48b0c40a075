// HTML character references in UTF-8 text: the standard's named references (the map is
// built from a table generated with the build) and decimal and hexadecimal numeric ones.
// Pure functions, no window or device calls.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

// The named references exactly as the standard's table writes them: leading "&", the
// trailing ";" where the table has one (the legacy names appear both ways), values in
// UTF-8.  Keys compare byte for byte.
class PELA_HTML_EntityMap : public std::unordered_map<std::string, std::string>
{
public:
  PELA_HTML_EntityMap (void);
};

// Named entries of the table (2231, of which 106 without a ";").
constexpr size_t PELA_HTML_ENTITY_COUNT = 2231;
// A candidate reference holds from 3 to 50 bytes.
constexpr size_t PELA_HTML_REFERENCE_MIN = 3;
constexpr size_t PELA_HTML_REFERENCE_MAX = 50;

// Decodes the references of the text in place, in one scan from left to right: each
// reference is replaced where it stands and the scan goes on after its replacement, so
// text that a replacement forms is never decoded again.
void PELA_HTML_DecodeEntities (const PELA_HTML_EntityMap& map, std::string& text);
// The distinct candidate references of the text, in byte order: from an "&" (a later "&"
// restarts) up to and including a ";", or up to but without a space; 3 to 50 bytes.
std::set<std::string> PELA_HTML_CollectReferences (std::string_view text);
// UTF-8 of one code point; surrogates and values above U+10FFFF give U+FFFD.
std::string PELA_HTML_CodePointToUtf8 (uint32_t codePoint);
