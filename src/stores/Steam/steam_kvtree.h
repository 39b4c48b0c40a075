// A tree reader for the Steam client's user configuration files (localconfig.vdf,
// sharedconfig.vdf).
//
// An object holds a name, its attributes (key -> value) and its child objects, both in
// file order with duplicates kept, so "the first match" is well defined.  Quoted and
// bare tokens are read; the escapes \\ \" \n \t are resolved (any other backslash stays
// as written); "//" comments and "[$...]" conditionals are skipped and the entry they
// follow is kept.  Unbalanced braces, an unterminated string, objects nested deeper than
// NARO_STEAM_KV_MAX_DEPTH (steam_keyvalues.h) or a file without any object is a parse
// failure.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct steam_kv_object_s
{
  std::string                                      name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::shared_ptr<steam_kv_object_s>>  children;

  // The value of the first attribute named exactly so; null when there is none.
  const std::string* attribute (std::string_view key) const;
  // The first child named exactly so; null when there is none.
  std::shared_ptr<steam_kv_object_s> child (std::string_view childName) const;
};

// The text's first top-level object; null when the text does not parse.
std::shared_ptr<steam_kv_object_s> NARO_Steam_ParseKeyValuesTree (std::string_view text);
