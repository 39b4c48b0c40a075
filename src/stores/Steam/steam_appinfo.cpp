// The app-info cache loader and the binary KeyValues section parser.
#include "stores/Steam/steam_appinfo.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_thread_storage.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/ov_text.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{
  // Copied with memcpy because fields in the file bytes can sit at any address. The value is taken
  // in the machine's own byte order, so the little-endian file format needs a little-endian host.
  uint32_t _U32 (const uint8_t* p) { uint32_t v; std::memcpy (&v, p, 4); return v; }
  int64_t  _I64 (const uint8_t* p) { int64_t  v; std::memcpy (&v, p, 8); return v; }

  // The NUL ending a text that starts at p, searched no further than end; null when none.
  // Eight bytes at a time while they lie inside [p, end) (names and values are short, and
  // the runtime's memchr goes byte by byte): in (w - 0x01..01) & ~w & 0x80..80 the lowest
  // set bit is the first zero byte's top bit.
  const uint8_t* _FindNul (const uint8_t* p, const uint8_t* end)
  {
    // The eight-byte load runs only while eight bytes are left, so it never reads past end. The
    // last one to seven bytes are checked singly below.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
    while (end - p >= 8)
    {
      uint64_t w;
      std::memcpy (&w, p, 8);
      // Borrows can set stray bits above the first zero byte but never below it, so only the
      // lowest set bit counts. For the bytes 'o', 's', 0 that is bit 23, and 23 >> 3 gives offset
      // 2.
      const uint64_t zero = (w - kOnes) & ~w & kTops;
      if (zero != 0)
        return p + (__builtin_ctzll (zero) >> 3);
      p += 8;
    }
    for (; p < end; ++p)
      if (*p == 0)
        return p;
    return nullptr;
  }

  // Keys the per-thread stack of the section parser keeps between parses (real apps hold
  // a few hundred).
  constexpr size_t kKeptKeys = 4096;

  // Joins the two halves into one number, so that file times compare with plain >= and std::max.
  uint64_t _WriteTime (const FILETIME& ft) { return (uint64_t (ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
}

naro_vdf_name_s NARO_VDF_RecogniseName (const char* name, size_t length)
{
  // By length, so a name is compared with the one to five known names of its length only
  // (the parse of a file with inline names asks for every key and section name).
  struct known_s { const char* text; uint8_t code; };
  // The entries must stay grouped by rising length, because kFirst holds positions in this table.
  // For length 7 it gives [7, 12), which is addpath to ownsdlc. Adding a name means placing it in
  // its length group and raising every later kFirst entry. The texts must be lower case, since
  // only the other side is folded.
  static constexpr known_s kKnown [] = {
    { "os", NARO_VDF_Name_os },                                                                  // 2
    { "icon", NARO_VDF_Name_icon }, { "path", NARO_VDF_Name_path }, { "root", NARO_VDF_Name_root },
    { "type", NARO_VDF_Name_type },                                                              // 4
    { "osarch", NARO_VDF_Name_osarch }, { "oslist", NARO_VDF_Name_oslist },                     // 6
    { "addpath", NARO_VDF_Name_addpath }, { "betakey", NARO_VDF_Name_betakey }, { "buildid", NARO_VDF_Name_buildid },
    { "english", NARO_VDF_Name_english }, { "ownsdlc", NARO_VDF_Name_ownsdlc },                 // 7
    { "arguments", NARO_VDF_Name_arguments },                                                    // 9
    { "executable", NARO_VDF_Name_executable }, { "useinstead", NARO_VDF_Name_useinstead },
    { "workingdir", NARO_VDF_Name_workingdir },                                                  // 10
    { "description", NARO_VDF_Name_description }, { "hidecloudui", NARO_VDF_Name_hidecloudui },
    { "pwdrequired", NARO_VDF_Name_pwdrequired }, { "timeupdated", NARO_VDF_Name_timeupdated }, // 11
    { "vacmodulefilename", NARO_VDF_Name_vacmodulefilename },                                    // 17
  };
  // [first, end) of kKnown for each length up to the longest.
  static constexpr uint8_t kFirst [19] = { 0, 0, 0, 1, 1, 5, 5, 7, 12, 12, 13, 16, 20, 20, 20, 20, 20, 20, 21 };
  naro_vdf_name_s out;
  // The length is set for unrecognised names too: the walk takes it from here to build section
  // paths.
  out.length = static_cast<uint32_t> (length);
  // Lengths of 18 and more stop here, which keeps kFirst [length + 1] below inside its 19 entries.
  if (length >= std::size (kFirst) - 1)
    return out;
  for (uint8_t i = kFirst [length]; i < kFirst [length + 1]; ++i)
  {
    const known_s& k = kKnown [i];
    // exact is tested on the raw byte and same on the folded one. "Type" therefore ends with same
    // true and exact false, and still gets the code of "type".
    bool same = true, exact = true;
    for (size_t j = 0; j < length && same; ++j)
    {
      unsigned char c = static_cast<unsigned char> (name [j]);
      exact = exact && c == static_cast<unsigned char> (k.text [j]);
      if (static_cast<unsigned> (c - 'A') < 26u)
        c = static_cast<unsigned char> (c + ('a' - 'A'));
      same = c == static_cast<unsigned char> (k.text [j]);
    }
    if (same)
    {
      out.code  = k.code;
      out.exact = exact;
      return out;
    }
  }
  return out;
}

int64_t NARO_VDF_DecimalPrefix (const char* text, int64_t lowest, int64_t highest)
{
  const unsigned char* p = reinterpret_cast<const unsigned char*> (text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  // Accumulated as a negative number, whose range holds the lowest value.
  const int64_t floor = negative ? lowest : -highest;
  int64_t value = 0;
  bool    over  = false;
  for (; static_cast<unsigned> (*p - '0') < 10u; ++p)
  {
    // The test asks whether value * 10 - digit would fall below floor, without computing it. With
    // 32-bit limits and value at -214748364, a digit 8 after a minus sign passes, since
    // (-2147483648 + 8) / 10 is -214748364. Without the sign the bound is -214748363, so over is
    // set and highest is returned.
    const int digit = *p - '0';
    if (over || value < (floor + digit) / 10)
      over = true;
    else
      value = value * 10 - digit;
  }
  if (over)
    return negative ? lowest : highest;
  return negative ? value : -value;
}

size_t naro_appid_hash_s::operator() (uint32_t id) const noexcept
{
  uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < 4; ++i)
  {
    // The bytes are taken by shifting, lowest first, so the hash does not depend on the host's
    // byte order.
    h ^= (id >> (8 * i)) & 0xff;
    h *= 0x100000001b3ull;
  }
  return static_cast<size_t> (h);
}

// ---- Keys and sections ------------------------------------------------------------------

std::string ovValveDataFile::appinfo_s::section_s::key_s::text (void) const
{
  switch (type)
  {
    case NARO_VDF_String: return std::string (string ());
    case NARO_VDF_Int32:  return std::to_string (int32 ());
    // Read in full here, because int32 () would keep only the low half.
    case NARO_VDF_Int64:  return std::to_string (_I64 (value));
    default:              return std::string ();
  }
}

// For a number the view points into digits, so the caller's buffer must outlive it. For a string
// it points into the file bytes. The longest number, -9223372036854775808, takes 20 characters and
// a NUL, which fits in 24.
std::string_view ovValveDataFile::appinfo_s::section_s::key_s::view (char (&digits) [24]) const
{
  switch (type)
  {
    case NARO_VDF_String: return string ();
    case NARO_VDF_Int32:
    case NARO_VDF_Int64:
    {
      const int64_t v = type == NARO_VDF_Int32 ? int64_t (int32 ()) : _I64 (value);
      const int n = std::snprintf (digits, sizeof (digits), "%lld", static_cast<long long> (v));
      return std::string_view (digits, n > 0 ? static_cast<size_t> (n) : 0);
    }
    default:              return std::string_view ("", 0);
  }
}

// Text is read with 64-bit limits and then cut to its low 32 bits, so "4294967297" gives 1 and not
// the largest int32. The read relies on the NUL that the walk has found behind every string value.
int32_t ovValveDataFile::appinfo_s::section_s::key_s::int32 (void) const
{
  // Text values (the client writes many numbers as text) read as decimal numbers.
  if (type == NARO_VDF_String)
    return static_cast<int32_t> (NARO_VDF_DecimalPrefix (reinterpret_cast<const char*> (value)));
  if (type != NARO_VDF_Int32 && type != NARO_VDF_Int64)
    return 0;
  // Four bytes serve both number types: on a little-endian host the first four bytes of an Int64
  // are its low half.
  int32_t v;
  std::memcpy (&v, value, 4);
  return v;
}

// A linear search in file order, so the first of several keys with the same name wins. The pointer
// leads into keys and is valid only as long as that vector is unchanged.
const ovValveDataFile::appinfo_s::section_s::key_s*
ovValveDataFile::appinfo_s::section_s::find (const char* name, bool ignoreCase) const
{
  for (const key_s& k : keys)
    if (NameEquals (k.name, name, ignoreCase))
      return &k;
  return nullptr;
}

bool ovValveDataFile::appinfo_s::section_s::parse (const uint8_t* start, size_t length, const string_list_t* strings,
                                                  std::vector<section_s>& out, const naro_vdf_name_s* names)
{
  // A fresh pool is used so that what out already holds stays in front. Sections closed before or
  // after a corrupt token are appended too, even when the result is false.
  std::vector<section_s> pool;
  size_t count = 0;
  const bool clean = parseInto (start, length, strings, pool, count, names);
  pool.resize (count);
  out.insert (out.end (), std::make_move_iterator (pool.begin ()), std::make_move_iterator (pool.end ()));
  return clean;
}

bool ovValveDataFile::appinfo_s::section_s::parseInto (const uint8_t* start, size_t length, const string_list_t* strings,
                                                      std::vector<section_s>& pool, size_t& count, const naro_vdf_name_s* names)
{
  // The visitor is a plain function pointer, so its lambda cannot capture anything. The pool and
  // the counter reach it through the context pointer instead.
  struct into_s
  {
    std::vector<section_s>& pool;
    size_t&                 count;
  } into { pool, count };
  count = 0;
  return walk (start, length, strings, names, [] (void* context, const closed_s& c) {
    into_s&    to = *static_cast<into_s*> (context);
    // Elements left from an earlier parse are used first and the pool grows only after them.
    // assign then copies into the storage they already have. The copy is needed because the path
    // and keys of a closed_s last only for the visit.
    section_s& s  = to.count < to.pool.size () ? to.pool [to.count] : to.pool.emplace_back ();
    ++to.count;
    s.path.assign (c.path);
    s.start  = c.start;
    s.length = c.length;
    s.keys.assign (c.keys.begin (), c.keys.end ());
  }, &into);
}

bool ovValveDataFile::appinfo_s::section_s::walk (const uint8_t* start, size_t length, const string_list_t* strings,
                                                 const naro_vdf_name_s* names, visit_t visit, void* context)
{
  // The abort mark belongs to this parse only: a corrupt app never costs another app its data.
  bool aborted = false;
  const uint8_t* p   = start;
  const uint8_t* end = start + length;

  // A refresh parses every app of the cache, so nothing here allocates per token: the open
  // sections, the keys met so far and the open path live in per-thread stacks reused from
  // parse to parse, and a closing section is shown to the visitor where it lies.  The keys
  // of the innermost open section are always the top of the key stack (a parent's later
  // keys come after its child has closed), and the open path is the innermost section's.
  struct open_s
  {
    const uint8_t* start;
    size_t         pathLength;   // its path is the first pathLength bytes of `path`
    size_t         firstKey;     // its keys are keys [firstKey, keys.size ())
  };
  struct scratch_s
  {
    std::vector<open_s> open;
    std::vector<key_s>  keys;
    std::string         path;
  };
  static NARO_ThreadStorage<scratch_s> storage;
  scratch_s& scratch = storage.get ();   // one look-up of the thread's storage per parse
  std::vector<open_s>& open = scratch.open;
  std::vector<key_s>&  keys = scratch.keys;
  std::string&         path = scratch.path;
  // A parse that ended with sections still open leaves them in the stacks, so each parse starts by
  // emptying them. clear keeps the storage. This is also why a visit must not start another walk
  // on the same thread: it would empty the stacks its own section is shown from.
  open.clear ();
  keys.clear ();
  path.clear ();

  while (p < end)
  {
    const uint8_t type = *p++;
    // An end token with no section open is passed over. The walk goes on until the bytes are used
    // up, so several root sections can follow one another.
    if (type == NARO_VDF_End)
    {
      if (! open.empty ())
      {
        const open_s o = open.back ();
        open.pop_back ();
        closed_s c;
        c.path   = std::string_view (path.data (), o.pathLength);   // all of path
        c.start  = o.start;
        // p is already past the end token, so p - 1 is the token itself. The length covers the
        // section's content without its name and without that token.
        c.length = static_cast<size_t> ((p - 1) - o.start);
        c.keys   = std::span<const key_s> (keys.data () + o.firstKey, keys.size () - o.firstKey);
        // The visit must come before the two resizes, since c points into keys and path.
        visit (context, c);
        // Cutting back to firstKey leaves the parent's keys on top of the stack again, and the
        // path shrinks the same way: after "a.b" closes, its parent's length 1 leaves "a".
        keys.resize (o.firstKey);
        path.resize (open.empty () ? 0 : open.back ().pathLength);
      }
      continue;
    }
    // The type is checked before a name is read, as an unknown token gives no way to tell how long
    // its data is. The walk tries the next byte as a token.
    if (type != NARO_VDF_Section && type != NARO_VDF_String && type != NARO_VDF_Int32 && type != NARO_VDF_Int64)
    {
      LOG_WARNING << "Unknown VDF Token Operator: " << static_cast<int> (type);
      aborted = true;
      continue;   // one byte further
    }

    // The name; one that runs past the section ends the parse.  Its length and code come
    // from the table's recognised names when there are any.
    const char*     name = "";
    naro_vdf_name_s known;
    bool            haveKnown = false;
    if (strings != nullptr)
    {
      // Running out of bytes ends the walk without setting aborted, here and at the other short
      // reads below. The sections still open are then never shown to the visitor.
      if (end - p < 4)
        break;
      uint32_t index = _U32 (p);
      p += 4;
      // The four index bytes are already consumed, so the walk stays in step with the tokens. The
      // key or section goes on under the name of entry 0, or under an empty name when the table
      // has no entries.
      if (index >= strings->size ())
      {
        LOG_ERROR << "String Table Index (" << index << ") Out-of-Range!";
        index = 0;
      }
      if (! strings->empty ())
      {
        name = (*strings) [index];
        if (names != nullptr)
        {
          // names is indexed like strings and must have at least as many entries. Both loaders add
          // to the two lists together.
          known     = names [index];
          haveKnown = true;
        }
      }
    }
    else
    {
      const uint8_t* nul = _FindNul (p, end);
      if (nul == nullptr)
        break;
      name      = reinterpret_cast<const char*> (p);
      known     = NARO_VDF_RecogniseName (name, static_cast<size_t> (nul - p));
      haveKnown = true;
      p         = nul + 1;
    }
    if (! haveKnown)
      known = NARO_VDF_RecogniseName (name, std::strlen (name));

    if (type == NARO_VDF_Section)
    {
      // The path length is worked out before anything is pushed, so a refused section leaves the
      // stacks untouched. For "launch" inside "config" it is 6 + 1 + 6 = 13. With 64 sections
      // open, the next one is refused.
      const size_t nameLength = known.length;
      const size_t pathLength = open.empty () ? nameLength : open.back ().pathLength + 1 + nameLength;
      if (open.size () >= NARO_APPINFO_MAX_DEPTH || pathLength > NARO_APPINFO_MAX_PATH)
      {
        LOG_ERROR << "App info section nested too deep (" << open.size () + 1 << " levels, a path of "
                  << pathLength << " bytes); the rest of this app's data is skipped";
        aborted = true;
        break;
      }
      // At this point path holds exactly the innermost open section's path, because every close
      // cuts it back, so appending gives the child's path.
      if (! open.empty ())
        path.push_back ('.');
      path.append (name, nameLength);
      // p is past the name here, so it marks the first content byte. keys.size () as firstKey
      // makes the new section start without keys of its own.
      open.push_back (open_s { p, pathLength, keys.size () });
      continue;
    }

    const uint8_t* value = p;
    uint32_t       size  = key_s::kUnmeasured;
    if (type == NARO_VDF_String)
    {
      const uint8_t* nul = _FindNul (p, end);
      if (nul == nullptr)
        break;
      // A length that does not fit below kUnmeasured stays unmeasured, and string () then finds
      // the NUL itself.
      if (static_cast<size_t> (nul - p) < key_s::kUnmeasured)
        size = static_cast<uint32_t> (nul - p);
      p = nul + 1;
    }
    else
    {
      const size_t width = type == NARO_VDF_Int32 ? 4 : 8;
      if (static_cast<size_t> (end - p) < width)
        break;
      p += width;
    }
    // The value's bytes are consumed before this test, so a stray value marks the parse as aborted
    // but does not put the walk out of step.
    if (open.empty ())
      aborted = true;   // a value outside every section
    else
      keys.push_back (key_s { name, type, value, known.code, known.exact, size });
  }
  // A corrupt app can leave a stack of a hundred thousand keys: that is not kept.
  if (keys.capacity () > kKeptKeys)
    std::vector<key_s> ().swap (keys);
  return ! aborted;
}

// ---- Loader -------------------------------------------------------------------------------

ovValveDataFile::ovValveDataFile (const std::wstring& appcache) : m_appcache (appcache)
{
  // Everything is loaded during construction. A failure is only logged and leaves a reader without
  // apps, for which find returns null.
  const std::wstring single = appcache + L"\\appinfo.vdf";
  const std::wstring splitFolder = appcache + L"\\appinfo\\";

  std::vector<std::wstring> names;
  uint64_t newestSplit = 0;
  WIN32_FIND_DATAW fd = { };
  HANDLE find = FindFirstFileExW ((splitFolder + L"appinfo_*.vdf").c_str (), FindExInfoBasic, &fd,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find != INVALID_HANDLE_VALUE)
  {
    do
    {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        continue;
      names.emplace_back (fd.cFileName);
      newestSplit = std::max (newestSplit, _WriteTime (fd.ftLastWriteTime));
    } while (FindNextFileW (find, &fd));
    FindClose (find);
  }

  WIN32_FILE_ATTRIBUTE_DATA attr = { };
  // A missing single file gets time 0, so split files are then tried first whatever their age.
  const bool haveSingle = GetFileAttributesExW (single.c_str (), GetFileExInfoStandard, &attr) != 0 &&
                          ! (attr.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  const uint64_t singleTime = haveSingle ? _WriteTime (attr.ftLastWriteTime) : 0;

  bool loaded     = false;
  bool splitTried = false;
  // The layout written last is tried first, and equal times go to the split files. The other
  // layout is the fallback: splitTried keeps a failed split load from being repeated when the
  // single file fails as well.
  if (! names.empty () && newestSplit >= singleTime)
  {
    splitTried = true;
    loaded     = _LoadSplitFiles (splitFolder, names);
  }
  if (! loaded && haveSingle)
    loaded = _LoadSingleFile (single);
  if (! loaded && ! names.empty () && ! splitTried)
    loaded = _LoadSplitFiles (splitFolder, names);

  if (! loaded)
    LOG_ERROR << "Could not read Steam's app info from " << appcache << " (appinfo.vdf, appinfo\\appinfo_*.vdf)!";
}

ovValveDataFile::~ovValveDataFile (void) = default;

bool ovValveDataFile::_ReadFile (const std::wstring& path, std::vector<uint8_t>& bytes)
{
  bytes.clear ();
  // Sharing read, write and delete lets the file be opened while another process has it open for
  // writing, and does not stop that process from replacing it.
  HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    LOG_ERROR << "Could not open " << path << ": " << NARO_Util_GetErrorAsWStr (GetLastError ());
    return false;
  }
  LARGE_INTEGER size = { };
  // ReadFile takes a 32-bit byte count, hence the upper limit. An empty file counts as a failure,
  // so a successful read gives at least one byte.
  bool ok = GetFileSizeEx (file, &size) && size.QuadPart >= 1 && size.QuadPart <= 0xFFFFFFFFll;
  if (ok)
  {
    // Running out of memory is caught here so that the handle is still closed and the failure
    // stays limited to this file.
    try
    {
      bytes.resize (static_cast<size_t> (size.QuadPart));
      DWORD read = 0;
      // A short read is a failure as well, so callers never see a partly filled buffer.
      ok = ReadFile (file, bytes.data (), static_cast<DWORD> (bytes.size ()), &read, nullptr) && read == bytes.size ();
    }
    catch (const std::bad_alloc&)
    {
      ok = false;
    }
  }
  CloseHandle (file);
  if (! ok)
  {
    LOG_ERROR << "Could not read " << path;
    bytes.clear ();
    bytes.shrink_to_fit ();
  }
  return ok;
}

void ovValveDataFile::_ClearApps (void)
{
  // The two are cleared together because the slots hold positions in m_apps.
  m_apps.clear ();
  m_slots.clear ();
}

void ovValveDataFile::_Insert (uint32_t app_id, const appinfo_s& app)
{
  // The table grows before it would be more than half full, so a free slot always exists and every
  // probe loop ends. The first insertion makes 64 slots, and the 33rd app makes 128, as 33 * 2 is
  // more than 64.
  if ((m_apps.size () + 1) * 2 > m_slots.size ())
  {
    m_slots.assign (std::max<size_t> (64, m_slots.size () * 2), 0);   // a power of two
    const size_t mask = m_slots.size () - 1;
    // Growing changes the mask and empties the slots, so every app is entered again. The ids are
    // already distinct, and no comparison is needed.
    for (size_t i = 0; i < m_apps.size (); ++i)
    {
      size_t at = naro_appid_hash_s () (m_apps [i].first) & mask;
      while (m_slots [at] != 0)
        at = (at + 1) & mask;
      m_slots [at] = static_cast<uint32_t> (i + 1);
    }
  }
  const size_t mask = m_slots.size () - 1;
  size_t at = naro_appid_hash_s () (app_id) & mask;
  for (; m_slots [at] != 0; at = (at + 1) & mask)
    if (m_apps [m_slots [at] - 1].first == app_id)
      return;   // the first one met wins
  m_apps.emplace_back (app_id, app);
  // Taken after the append, so the size is the new app's position plus one, and 0 stays free to
  // mean an empty slot.
  m_slots [at] = static_cast<uint32_t> (m_apps.size ());
}

bool ovValveDataFile::_LoadSplitFiles (const std::wstring& folder, const std::vector<std::wstring>& names)
{
  m_split.clear ();
  _ClearApps ();

  for (const std::wstring& name : names)
  {
    const std::wstring path = folder + name;
    // Held by pointer because the apps keep the address of its strings member, which must not move
    // when m_split grows.
    auto file = std::make_unique<split_file_s> ();
    if (! _ReadFile (path, file->bytes))
      continue;
    const std::vector<uint8_t>& b = file->bytes;
    const uint8_t* base = b.data ();
    if (b.size () < NARO_APPINFO_SPLIT_HEADER || _U32 (base) != NARO_APPINFO_SPLIT_MAGIC)
    {
      LOG_ERROR << "Unsupported or malformed app info file: " << path;
      continue;
    }
    const uint32_t entries   = _U32 (base + 16);
    // The sizes are widened to 64 bits so that the sum checked below cannot wrap.
    const uint64_t indexSize = _U32 (base + 20);
    const uint32_t strCount  = _U32 (base + 24);
    const uint64_t strSize   = _U32 (base + 28);
    const uint64_t dataSize  = _U32 (base + 32);
    if (b.size () < NARO_APPINFO_SPLIT_HEADER + indexSize + strSize + dataSize)
    {
      LOG_ERROR << "Unsupported or malformed app info file: " << path;
      continue;
    }

    // The header is followed by the index, then the string table, then the app data. The size
    // check above covers all of them.
    const uint8_t* index    = base + NARO_APPINFO_SPLIT_HEADER;
    const uint8_t* indexEnd = index + indexSize;
    const uint8_t* table    = indexEnd;
    const uint8_t* tableEnd = table + strSize;
    const uint8_t* data     = tableEnd;

    // Strings: never sized by the declared count; a string without its NUL inside the
    // table is malformed.
    bool malformed = false;
    for (const uint8_t* p = table; file->strings.size () < strCount && p < tableEnd; )
    {
      const uint8_t* nul = _FindNul (p, tableEnd);
      if (nul == nullptr)
      {
        malformed = true;
        break;
      }
      file->strings.push_back (reinterpret_cast<const char*> (p));
      file->names.push_back (NARO_VDF_RecogniseName (reinterpret_cast<const char*> (p), static_cast<size_t> (nul - p)));
      p = nul + 1;
    }
    // Checked before any app of the file is inserted, so the whole file can be dropped without
    // leaving pointers into its freed bytes.
    if (malformed || file->strings.size () != strCount)
    {
      LOG_ERROR << "Malformed string table in app info file: " << path;
      continue;
    }

    const uint8_t* p = index;
    for (uint32_t i = 0; i < entries; ++i)
    {
      if (static_cast<size_t> (indexEnd - p) < NARO_APPINFO_INDEX_ENTRY)
        break;
      const uint32_t id     = _U32 (p);
      const uint64_t offset = _U32 (p + 4);
      const uint32_t size   = _U32 (p + 8);
      // An entry is 16 fixed bytes plus as many more as its fourth field says: with 8 there, the
      // next entry starts 24 bytes on.
      const uint64_t span   = NARO_APPINFO_INDEX_ENTRY + uint64_t (_U32 (p + 12));
      // The size must exceed the skipped bytes, or the subtraction below would give an empty or
      // wrapped length. A bad entry ends this file's index, since the next entry's place cannot be
      // relied on, but the apps before it stay.
      if (span > static_cast<uint64_t> (indexEnd - p) || size <= NARO_APPINFO_BLOB_SKIP || offset + size > dataSize)
      {
        LOG_ERROR << "Malformed index entry " << i << " in app info file: " << path;
        break;
      }
      // An entry with offset 1000 and size 300 gives a tree of 280 bytes at data + 1020. The name
      // table is complete by now, so the pointer from data () stays valid.
      _Insert (id, appinfo_s { data + offset + NARO_APPINFO_BLOB_SKIP, size - NARO_APPINFO_BLOB_SKIP, &file->strings,
                               file->names.data () });
      p += span;
    }
    // Reached after a malformed index entry too, because apps inserted earlier already point into
    // this file. Moving the unique_ptr does not move the split_file_s it owns.
    m_split.push_back (std::move (file));   // its bytes back the inserted sections
  }

  if (m_apps.empty ())
  {
    m_split.clear ();
    _ClearApps ();
    return false;
  }
  m_version = NARO_APPINFO_V2A;
  LOG_VERBOSE << "appinfo version: " << 42 << " (November 2026, split into " << names.size () << " files): "
              << m_apps.size () << " apps in " << m_split.size () << " files";
  return true;
}

bool ovValveDataFile::_LoadSingleFile (const std::wstring& path)
{
  // The apps point into m_single and the string lists, so they go before those are replaced.
  _ClearApps ();
  m_singleStrings.clear ();
  m_singleNames.clear ();
  if (! _ReadFile (path, m_single))
    return false;
  const size_t size = m_single.size ();
  // This minimum also covers the fixed-offset reads of the header below.
  if (size < NARO_APPINFO_MIN_FILE)
    return false;
  const uint8_t* base = m_single.data ();
  m_version = base [0];

  const uint8_t* entries    = base + 8;
  const uint8_t* entriesEnd = base + size;
  if (m_version >= NARO_APPINFO_V29)
  {
    const int64_t offset = _I64 (base + 8);
    // The table must start after the 16-byte header and leave room for its 4-byte count, which is
    // read right after this check.
    if (offset < 16 || offset > static_cast<int64_t> (size - 4))
    {
      LOG_ERROR << "Malformed appinfo.vdf: its string table is outside of the file";
      return false;
    }
    entries    = base + 16;
    entriesEnd = base + offset;
    // The walk stops at the first string outside the file: a corrupt count must not loop
    // or size anything.  Indices past what was collected are out of range for the parser.
    const uint32_t count = _U32 (entriesEnd);
    const uint8_t* end   = base + size;
    const uint8_t* p     = entriesEnd + 4;
    for (uint32_t i = 0; i < count; ++i)
    {
      // Strings collected before the break are kept and the apps are still loaded, unlike in a
      // split file, where a broken table drops the file.
      const uint8_t* nul = _FindNul (p, end);
      if (nul == nullptr)
      {
        LOG_ERROR << "Malformed string table detected!";
        break;
      }
      m_singleStrings.push_back (reinterpret_cast<const char*> (p));
      m_singleNames.push_back (NARO_VDF_RecogniseName (reinterpret_cast<const char*> (p), static_cast<size_t> (nul - p)));
      p = nul + 1;
    }
  }

  // The stored entry size leaves out the id and the size field, 8 bytes in all. The minimum sizes
  // are therefore the header sizes less 8: 68 - 8 = 60 and 48 - 8 = 40.
  const bool   wide    = m_version >= NARO_APPINFO_V28;
  const size_t header  = wide ? NARO_APPINFO_HEADER_28 : NARO_APPINFO_HEADER_27;
  const uint32_t minimum = wide ? NARO_APPINFO_MIN_ENTRY_28 : NARO_APPINFO_MIN_ENTRY_27;
  const string_list_t*   strings = m_version >= NARO_APPINFO_V29 ? &m_singleStrings : nullptr;
  const naro_vdf_name_s* names   = strings != nullptr ? m_singleNames.data () : nullptr;

  const uint8_t* p = entries;
  while (entriesEnd - p >= 4)
  {
    const uint32_t id = _U32 (p);
    if (id == 0)
      break;
    const size_t left = static_cast<size_t> (entriesEnd - p);
    const uint32_t entrySize = left >= 8 ? _U32 (p + 4) : 0;
    // left < 8 is tested first so that left - 8 cannot wrap. The minimum keeps the tree length
    // below from wrapping.
    if (left < 8 || entrySize < minimum || entrySize > left - 8)
    {
      LOG_ERROR << "Malformed appinfo.vdf: app " << id << " is not entirely in the file; " << m_apps.size ()
                << " apps were read";
      break;
    }
    _LogVersionOnce ();
    // With the 68-byte header, an entry size of 500 gives a tree of 500 + 8 - 68 = 440 bytes at p
    // + 68, and the next entry is at p + 508.
    _Insert (id, appinfo_s { p + header, size_t (entrySize) + 8 - header, strings, names });
    p += 8 + size_t (entrySize);
  }
  // A file cut short still counts as loaded when at least one app was read from it.
  return ! m_apps.empty ();
}

void ovValveDataFile::_LogVersionOnce (void)
{
  if (m_versionLogged)
    return;
  m_versionLogged = true;
  // An unknown version only gives a warning. The loader has already picked the layout by comparing
  // with 0x28 and 0x29.
  switch (m_version)
  {
    case NARO_APPINFO_V27: LOG_VERBOSE << "appinfo.vdf version: " << m_version << " (pre-December 2022)"; break;
    case NARO_APPINFO_V28: LOG_VERBOSE << "appinfo.vdf version: " << m_version << " (December 2022)";     break;
    case NARO_APPINFO_V29: LOG_VERBOSE << "appinfo.vdf version: " << m_version << " (June 2024)";         break;
    default:               LOG_WARNING << "appinfo.vdf version: " << m_version << " (unknown/unsupported)"; break;
  }
}

const ovValveDataFile::appinfo_s* ovValveDataFile::find (uint32_t app_id) const
{
  // Without this return an empty table would give a mask of all ones and a read outside m_slots.
  if (m_slots.empty ())
    return nullptr;
  const size_t mask = m_slots.size () - 1;
  // Probes in the same order as _Insert, so the first free slot proves that the id is absent. The
  // returned pointer leads into m_apps and holds only until the apps are loaded again or cleared.
  for (size_t at = naro_appid_hash_s () (app_id) & mask; m_slots [at] != 0; at = (at + 1) & mask)
  {
    const auto& [id, app] = m_apps [m_slots [at] - 1];
    if (id == app_id)
      return &app;
  }
  return nullptr;
}

size_t ovValveDataFile::bytesHeld (void) const
{
  // The texts themselves lie in the file bytes, so each string adds only its pointer and its
  // recognised name. The app list and its slots are not counted.
  constexpr size_t kName = sizeof (const char*) + sizeof (naro_vdf_name_s);
  size_t n = m_single.size () + m_singleStrings.size () * kName;
  for (const auto& f : m_split)
    n += f->bytes.size () + f->strings.size () * kName;
  return n;
}
