// The Steam client's text KeyValues files (libraryfolders.vdf, appmanifest_*.acf), read
// without building a tree: one pass collects the key/value pairs that sit directly in one
// section.
//
// The scanner is forgiving by design: it does not unescape (a backslash and the byte
// after it are kept as written, so an escaped quote keeps both characters), it ignores
// everything outside quotes but braces, and it matches section names ignoring ASCII case
// while keys must match exactly.  A surplus closing brace is logged and skipped; a
// section left open or a string left unterminated at the end gives nothing at all, and so
// does a file nested deeper than NARO_STEAM_KV_MAX_DEPTH (logged as corrupt).  A scan is
// linear in the bytes.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// Open sections a text KeyValues file may nest; the client's own files stay under 10.
inline constexpr size_t NARO_STEAM_KV_MAX_DEPTH = 512;

struct OV_Steam_KeyValues
{
  using section_path_t = std::deque<std::string>;

  // The keys of the pairs directly in the section (outermost name first), in text order;
  // their values are appended to values when given.  Nested sections are not searched.
  static std::vector<std::string> getKeys (std::string_view text, const section_path_t& section,
                                           std::vector<std::string>* values = nullptr);
  // The value of the first pair whose key equals key exactly; "" when there is none.
  static std::string  getValue  (std::string_view text, const section_path_t& section, std::string_view key);
  static std::wstring getValueW (std::string_view text, const section_path_t& section, std::string_view key);
};
