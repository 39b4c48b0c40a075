// The client's configurations cache ("cache\configuration\configurations"): protobuf-wire
// records of product id and configuration text, re-read when the file changes, and the
// borrowing of a configuration for a product that has none of its own.
#include "stores/Ubisoft/ubisoft_library.h"

#include "stores/store_util.h"
#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

#include <algorithm>
#include <new>

namespace
{
  // Decodes the configurations file into a map from product id to text, keeps that map in one
  // shared cache, and picks the text to use for a product. NARO_Ubisoft_ResolveConfiguration
  // drives it: it takes the cache lock, refreshes the map, looks for the product's own text and
  // only then searches for a lender. The list of possible lenders is derived from the map, built
  // on first need and dropped whenever the map is replaced or emptied. The refresh takes no lock
  // itself, so its caller has to hold the cache's lock.
  constexpr uint32_t kWireVarint = 0, kWireFixed64 = 1, kWireLength = 2, kWireFixed32 = 5;
  // Ten groups of 7 bits are enough for 64 bits, and the last one is shifted by 63, still a valid
  // shift.
  constexpr size_t   kMaxVarintBytes = 10;

  struct wire_reader_s
  {
    const uint8_t* data;
    size_t         pos;
    size_t         end;

    // Each byte gives 7 bits, lowest group first, and a set high bit means another byte follows.
    // The bytes AC 02 give 44 + (2 << 7) = 300. Fails when the range ends inside the number or the
    // tenth byte still asks for more.
    bool varint (uint64_t& value)
    {
      value = 0;
      for (size_t n = 0; n < kMaxVarintBytes; ++n)
      {
        if (pos >= end)
          return false;
        const uint8_t b = data [pos++];
        value |= static_cast<uint64_t> (b & 0x7f) << (7 * n);
        if ((b & 0x80) == 0)
          return true;
      }
      return false;
    }
    // A length-delimited field's bytes: [begin, begin + size) inside the data.
    bool bytes (size_t& begin, size_t& size)
    {
      uint64_t length = 0;
      // The length is compared with what is left rather than added to pos, because a huge length
      // could wrap the sum around. This needs pos <= end, which each step here keeps.
      if (! varint (length) || length > end - pos)
        return false;
      begin = pos;
      size  = static_cast<size_t> (length);
      pos  += size;
      return true;
    }
    bool take (uint64_t bytes)
    {
      if (bytes > end - pos)
        return false;
      pos += static_cast<size_t> (bytes);
      return true;
    }
    // Moves past a field nobody asked for, so unknown fields do not stop the parse. An unknown
    // wire type has no known length, so nothing after it could be located and the parse has to
    // fail.
    bool skip (uint32_t wire)
    {
      uint64_t v = 0;
      switch (wire)
      {
        case kWireVarint:  return varint (v);
        case kWireFixed64: return take (8);
        case kWireLength:  return varint (v) && take (v);
        case kWireFixed32: return take (4);
        default:           return false;   // groups and unassigned types
      }
    }
  };

  // Reads one record in [begin, end), with offsets counted from the start of the whole data. A
  // repeated field overwrites the earlier one. The map is touched only after the loop, so a
  // malformed record adds nothing.
  bool _ParseRecord (const uint8_t* data, size_t begin, size_t end, ubisoft_config_map_t& map)
  {
    wire_reader_s r { data, begin, end };
    uint64_t      id = 0;
    std::string   text;
    while (r.pos < r.end)
    {
      uint64_t tag = 0;
      if (! r.varint (tag))
        return false;
      // The low three bits are the wire type and the rest is the field number: tag 0x1A (26) is
      // field 3, wire type 2.
      const uint64_t field = tag >> 3;
      const uint32_t wire  = static_cast<uint32_t> (tag & 7);
      if (field == 1 && wire == kWireVarint)
      {
        if (! r.varint (id))
          return false;
      }
      else if (field == 3 && wire == kWireLength)
      {
        size_t at = 0, size = 0;
        if (! r.bytes (at, size))
          return false;
        text.assign (reinterpret_cast<const char*> (data + at), size);
      }
      else if (! r.skip (wire))
        return false;
    }
    // An id beyond 32 bits would be cut to another product's number, so such a record is dropped,
    // as is one without text. Neither counts as a format error. A later record with the same id
    // replaces the earlier one.
    if (id >= 1 && id <= 0xFFFFFFFFull && ! text.empty ())
      map [static_cast<uint32_t> (id)] = std::move (text);
    return true;
  }

  // A form for comparing paths only: ".\Bin/Game.EXE" becomes "bin\game.exe". Only ASCII letters
  // are lowered.
  std::string _NormalisedPath (std::string path)
  {
    for (char& c : path)
    {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char> (c - 'A' + 'a');
      else if (c == '/')
        c = '\\';
    }
    // Runs after the slashes are turned, so "./" is removed as well. A path that is just ".\" is
    // left alone.
    while (path.size () > 2 && path.compare (0, 2, ".\\") == 0)
      path.erase (0, 2);
    return path;
  }
}

ubisoft_config_cache_s& NARO_Ubisoft_ConfigCache (void)
{
  static ubisoft_config_cache_s cache;
  return cache;
}

// Records read before an error stay in the map although the result is false, and the refresh uses
// them.
bool NARO_Ubisoft_ParseConfigurationsFile (const uint8_t* data, size_t size, ubisoft_config_map_t& map)
{
  wire_reader_s r { data, 0, size };
  while (r.pos < r.end)
  {
    uint64_t tag = 0;
    if (! r.varint (tag))
      return false;
    const uint64_t field = tag >> 3;
    const uint32_t wire  = static_cast<uint32_t> (tag & 7);
    if (field == 1 && wire == kWireLength)
    {
      // This size hides the parameter; the loop is unaffected because its limit was copied into
      // r.end beforehand.
      size_t at = 0, size = 0;
      if (! r.bytes (at, size) || ! _ParseRecord (data, at, at + size, map))
        return false;
    }
    else if (! r.skip (wire))
      return false;
  }
  return true;
}

void NARO_Ubisoft_RefreshConfigurations (ubisoft_config_cache_s& cache, const std::wstring& clientFolder)
{
  const std::wstring        path = NARO_Store_JoinPath (clientFolder, NARO_Ubisoft_ConfigurationsFile);
  WIN32_FILE_ATTRIBUTE_DATA info = { };
  if (path.empty () || ! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &info))
  {
    // Forgetting the path and stamp as well makes a file that comes back be read again, even with
    // the same time and size.
    cache.path.clear ();
    cache.write_time = cache.size = 0;
    cache.map.clear ();
    cache.fallback.clear ();
    cache.fallback_built = false;
    return;
  }
  const uint64_t time = (static_cast<uint64_t> (info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  const uint64_t size = (static_cast<uint64_t> (info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The path is part of the test because the client folder can change between calls, and the map
  // must then come from the new file.
  if (path == cache.path && time == cache.write_time && size == cache.size)
    return;

  // Stored before reading: a file that cannot be read is tried again only once it changes.
  // This runs on the GUI thread's poll: a file too large to read, or to hold in memory,
  // leaves the products read before and costs nothing else.
  const uint32_t started = NARO_Ubisoft_ElapsedMs ();
  cache.path       = path;
  cache.write_time = time;
  cache.size       = size;

  std::string bytes;
  bool tooLarge = false;
  if (! NARO_Library_ReadFileBytes (path, bytes, NARO_ReadCap_Catalogue, &tooLarge))
  {
    LOG_WARNING << L"Could not read the Ubisoft Connect configurations file: " << path;
    if (! tooLarge)
    {
      cache.map.clear ();
      cache.fallback.clear ();
      cache.fallback_built = false;
    }
    return;
  }
  // Parsing goes into a local map, so running out of memory midway leaves the cached products and
  // their lender list as they were.
  ubisoft_config_map_t map;
  bool parsed = false;
  try
  {
    parsed = NARO_Ubisoft_ParseConfigurationsFile (reinterpret_cast<const uint8_t*> (bytes.data ()), bytes.size (), map);
  }
  catch (const std::bad_alloc&)
  {
    LOG_ERROR << L"Out of memory reading the Ubisoft Connect configurations file (" << size << L" bytes): " << path;
    return;
  }
  // The swap happens even after a parse error, so a partial result replaces the old products. The
  // lender list was derived from the old map and has to be built anew.
  cache.map.swap (map);
  cache.fallback.clear ();
  cache.fallback_built = false;
  if (parsed)
    LOG_VERBOSE << "Read " << cache.map.size () << " Ubisoft Connect product configurations in "
                << (NARO_Ubisoft_ElapsedMs () - started) << " ms.";
  else
    LOG_WARNING << L"The Ubisoft Connect configurations file is not in the expected format; read " << cache.map.size ()
                << L" products until the error: " << path;
}

std::vector<ubisoft_fallback_s> NARO_Ubisoft_BuildFallbackList (const ubisoft_config_map_t& map)
{
  std::vector<ubisoft_fallback_s> out;
  for (const auto& [id, text] : map)
  {
    // A cheap test before the full parse. The word has 11 letters, so a text of 10 characters or
    // fewer cannot contain it.
    if (text.size () <= 10 || text.find ("executables") == std::string::npos)
      continue;
    const ubisoft_config_node_s root = ubisoft_config_parser_s::Parse (text);
    if (NARO_Ubisoft_IsSteamEdition (root))
      continue;
    // With an empty language, names are looked up in the "default" section only.
    const std::vector<ubisoft_executable_s> executables = NARO_Ubisoft_ReadExecutables (root, std::string ());
    // The first path identifies a lender in NARO_Ubisoft_FindBorrowableProduct, so a product whose
    // first executable is known only through the registry cannot lend.
    if (executables.empty () || executables.front ().relative_path.empty ())
      continue;
    ubisoft_fallback_s entry;
    entry.id   = id;
    entry.name = NARO_Ubisoft_ReadProductName (root, std::string ());
    for (const ubisoft_executable_s& e : executables)
      if (! e.relative_path.empty ())
        entry.paths.push_back (e.relative_path);
    out.push_back (std::move (entry));
  }
  return out;
}

// Returns 0 when nobody can lend or the choice is ambiguous. A lender is another product that is
// not installed and whose first executable exists in the borrower's folder. The number of its
// executables found there ranks first and a matching name only breaks ties: 3 found without a name
// match beats 2 found with one.
uint32_t NARO_Ubisoft_FindBorrowableProduct (const std::vector<ubisoft_fallback_s>& list, uint32_t id,
                                             const std::set<uint32_t>& installed, const std::string& name,
                                             const std::function<bool (const std::string&)>& exists)
{
  struct candidate_s
  {
    const ubisoft_fallback_s* entry;
    size_t                    count;
    bool                      name_match;
  };
  const std::string        ownKey = NARO_Ubisoft_NameKey (name);
  std::vector<candidate_s> candidates;
  for (const ubisoft_fallback_s& e : list)
  {
    if (e.id == id || installed.count (e.id) != 0 || e.paths.empty () || ! exists (e.paths.front ()))
      continue;
    size_t count = 0;
    for (const std::string& p : e.paths)
      count += exists (p) ? 1 : 0;
    const std::string key   = NARO_Ubisoft_NameKey (e.name);
    // Names match when one key begins with the other, as "mygame" and "mygamedeluxe" do. An empty
    // key would be the beginning of every name, hence the checks.
    const bool        match = ! key.empty () && ! ownKey.empty () &&
                              (key.compare (0, ownKey.size (), ownKey) == 0 || ownKey.compare (0, key.size (), key) == 0);
    candidates.push_back ({ &e, count, match });
  }
  if (candidates.empty ())
    return 0;
  std::stable_sort (candidates.begin (), candidates.end (), [] (const candidate_s& a, const candidate_s& b) {
    if (a.count != b.count)
      return a.count > b.count;
    return a.name_match && ! b.name_match;
  });

  const candidate_s& best     = candidates.front ();
  const std::string  bestPath = _NormalisedPath (best.entry->paths.front ());
  // Sorting put the equally good candidates in front, so the loop stops at the first weaker one.
  // Equals sharing the same first path are no conflict, and the stable sort leaves the earliest in
  // the list as the winner.
  for (const candidate_s& c : candidates)
  {
    if (c.count != best.count || c.name_match != best.name_match)
      break;
    if (_NormalisedPath (c.entry->paths.front ()) != bestPath)
      return 0;   // two equally good lenders with different executables
  }
  return best.entry->id;
}

// Returns a copy, since the map may be replaced as soon as the lock is released. lender is 0
// unless the text came from another product, so an empty result with lender 0 means nothing usable
// was found.
std::string NARO_Ubisoft_ResolveConfiguration (const std::wstring& clientFolder, uint32_t id, const std::wstring& installFolder,
                                               const std::set<uint32_t>& installed, const std::string& name, uint32_t& lender)
{
  ubisoft_config_cache_s&     cache = NARO_Ubisoft_ConfigCache ();
  std::lock_guard<std::mutex> lock (cache.lock);
  lender = 0;
  NARO_Ubisoft_RefreshConfigurations (cache, clientFolder);
  if (auto own = cache.map.find (id); own != cache.map.end ())
    return own->second;
  // Lenders are judged by the files in the install folder, so without one there is nothing to
  // compare.
  if (installFolder.empty () || cache.map.empty ())
    return std::string ();

  if (! cache.fallback_built)
  {
    cache.fallback       = NARO_Ubisoft_BuildFallbackList (cache.map);
    cache.fallback_built = true;
  }
  const uint32_t found = NARO_Ubisoft_FindBorrowableProduct (cache.fallback, id, installed, name,
    [&installFolder] (const std::string& relative) {
      const std::wstring path = NARO_Store_JoinPath (installFolder, OV_UTF8ToWide (relative));
      return ! path.empty () && PathFileExistsW (path.c_str ());
    });
  if (found != 0)
    if (auto lent = cache.map.find (found); lent != cache.map.end ())
    {
      lender = found;
      return lent->second;
    }
  return std::string ();
}
