// The section parser as it was first written, kept to check the present one against: the
// same sections, paths, bounds, keys and verdict on every input.  Tests only.
#include "steam_appinfo_reference.h"

#include <utility/ov_log/ov_log.h>

#include <cstring>

namespace
{
  uint32_t _U32 (const uint8_t* p) { uint32_t v; std::memcpy (&v, p, 4); return v; }
  const uint8_t* _FindNul (const uint8_t* p, const uint8_t* end)
  {
    return p < end ? static_cast<const uint8_t*> (std::memchr (p, 0, static_cast<size_t> (end - p))) : nullptr;
  }
  using section_s = ovValveDataFile::appinfo_s::section_s;
  using section_key_s = section_s::key_s;
  using string_list_t = ovValveDataFile::string_list_t;
}

bool steamtest::ReferenceSectionParse (const uint8_t* start, size_t length, const string_list_t* strings,
                                       std::vector<section_s>& out)
{
  // The abort mark belongs to this parse only: a corrupt app never costs another app its data.
  bool aborted = false;
  const uint8_t* p   = start;
  const uint8_t* end = start + length;
  std::vector<section_s> open;

  while (p < end)
  {
    const uint8_t type = *p++;
    if (type == NARO_VDF_End)
    {
      if (! open.empty ())
      {
        section_s s = std::move (open.back ());
        open.pop_back ();
        s.length = static_cast<size_t> ((p - 1) - s.start);
        out.push_back (std::move (s));
      }
      continue;
    }
    if (type != NARO_VDF_Section && type != NARO_VDF_String && type != NARO_VDF_Int32 && type != NARO_VDF_Int64)
    {
      LOG_WARNING << "Unknown VDF Token Operator: " << static_cast<int> (type);
      aborted = true;
      continue;   // one byte further
    }

    // The name; one that runs past the section ends the parse.
    const char* name = "";
    if (strings != nullptr)
    {
      if (end - p < 4)
        break;
      const uint32_t index = _U32 (p);
      p += 4;
      if (index >= strings->size ())
      {
        LOG_ERROR << "String Table Index (" << index << ") Out-of-Range!";
        name = strings->empty () ? "" : (*strings) [0];
      }
      else
        name = (*strings) [index];
    }
    else
    {
      const uint8_t* nul = _FindNul (p, end);
      if (nul == nullptr)
        break;
      name = reinterpret_cast<const char*> (p);
      p    = nul + 1;
    }

    if (type == NARO_VDF_Section)
    {
      const size_t nameLength = std::strlen (name);
      const size_t pathLength = open.empty () ? nameLength : open.back ().path.size () + 1 + nameLength;
      if (open.size () >= NARO_APPINFO_MAX_DEPTH || pathLength > NARO_APPINFO_MAX_PATH)
      {
        LOG_ERROR << "App info section nested too deep (" << open.size () + 1 << " levels, a path of "
                  << pathLength << " bytes); the rest of this app's data is skipped";
        aborted = true;
        break;
      }
      section_s s;
      s.path  = open.empty () ? std::string (name) : open.back ().path + "." + name;
      s.start = p;
      open.push_back (std::move (s));
      continue;
    }

    const uint8_t* value = p;
    if (type == NARO_VDF_String)
    {
      const uint8_t* nul = _FindNul (p, end);
      if (nul == nullptr)
        break;
      p = nul + 1;
    }
    else
    {
      const size_t width = type == NARO_VDF_Int32 ? 4 : 8;
      if (static_cast<size_t> (end - p) < width)
        break;
      p += width;
    }
    if (open.empty ())
      aborted = true;   // a value outside every section
    else
      open.back ().keys.push_back (section_key_s { name, type, value });
  }
  return ! aborted;
}
