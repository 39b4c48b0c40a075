// The text KeyValues scanner (see steam_keyvalues.h).
#include "stores/Steam/steam_keyvalues.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/ov_text.h"

#include <cstring>

namespace
{
  // Section names are joined by this byte in a section path.
  constexpr char kSectionSeparator = '\x01';

  std::string _JoinPath (const std::vector<std::string>& names)
  {
    std::string joined;
    for (size_t i = 0; i < names.size (); ++i)
    {
      if (i != 0)
        joined += kSectionSeparator;
      joined += names [i];
    }
    return joined;
  }

  bool _EqualNoCase (const std::string& a, const std::string& b)
  {
    return _stricmp (a.c_str (), b.c_str ()) == 0;
  }
}

std::vector<std::string> OV_Steam_KeyValues::getKeys (std::string_view text, const section_path_t& section,
                                                      std::vector<std::string>* values)
{
  if (text.empty () || section.empty ())
    return { };

  const std::string target = _JoinPath (std::vector<std::string> (section.begin (), section.end ()));

  // The open sections as their joined form, kept as the text is read: each "{" appends a
  // name, each "}" cuts back to where it started, so a scan stays linear in the bytes.
  std::vector<size_t>      open;        // where each open section's name starts in current
  std::string              current;
  std::string              key, value;
  int                      quotes = 0;  // 0 outside, 1 in a key, 2 between, 3 in a value, 4 done
  std::vector<std::string> foundKeys, foundValues;

  const size_t n = text.size ();
  for (size_t i = 0; i < n; ++i)
  {
    const char c = text [i];
    if (quotes == 1 || quotes == 3)
    {
      std::string& buffer = quotes == 1 ? key : value;
      if (c == '\\')
      {
        buffer += c;
        if (i + 1 < n)
          buffer += text [++i];
        continue;
      }
      if (c != '"')
      {
        buffer += c;
        continue;
      }
      ++quotes;
    }
    else if (c == '"')
      ++quotes;
    else if (c == '{' || c == '}')
    {
      if (c == '{')
      {
        if (open.size () >= NARO_STEAM_KV_MAX_DEPTH)
        {
          // Far deeper than any file the client writes: the file is corrupt.
          LOG_ERROR << "Corrupt manifest detected!";
          return { };
        }
        open.push_back (current.size ());
        if (open.size () > 1)
          current += kSectionSeparator;
        current += key;
      }
      else if (! open.empty ())
      {
        current.resize (open.back ());
        open.pop_back ();
      }
      else
        LOG_ERROR << "Corrupt manifest detected!";
      key.clear ();
      value.clear ();
      quotes = 0;
      continue;
    }
    else
      continue;

    if (quotes == 4)
    {
      if (_EqualNoCase (current, target))
      {
        foundKeys.push_back (key);
        foundValues.push_back (value);
      }
      key.clear ();
      value.clear ();
      quotes = 0;
    }
  }

  if (! open.empty () || quotes == 1 || quotes == 3)
    return { };
  if (values != nullptr)
    values->insert (values->end (), foundValues.begin (), foundValues.end ());
  return foundKeys;
}

std::string OV_Steam_KeyValues::getValue (std::string_view text, const section_path_t& section, std::string_view key)
{
  std::vector<std::string>       values;
  const std::vector<std::string> keys = getKeys (text, section, &values);
  for (size_t i = 0; i < keys.size (); ++i)
    if (keys [i] == key)
      return values [i];
  return std::string ();
}

std::wstring OV_Steam_KeyValues::getValueW (std::string_view text, const section_path_t& section, std::string_view key)
{
  return OV_UTF8ToWide (getValue (text, section, key));
}
