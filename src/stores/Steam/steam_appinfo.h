// Steam's binary app-info cache: every app's metadata (launch options, type, icons and
// covers, branches, cloud-save rules) as the client keeps it in its "appcache" folder.
//
// Two layouts exist: the single file "appinfo.vdf" (format versions 0x27, 0x28, 0x29)
// and the split files "appinfo\appinfo_*.vdf" (0x2A).  The reader loads the whole cache
// once per library refresh, indexes it by app id, and parses one app's binary KeyValues
// tree when asked (getAppInfo), turning it into that app's Steam record data.
//
// Index:
//   Formats ............. NARO_APPINFO_* constants
//   ovValveDataFile ..... loader (constructor, _ReadFile, _LoadSplitFiles, _LoadSingleFile)
//     appinfo_s ......... one app's root section; section_s::parse
//     getAppInfo ........ the extraction into a Steam record (steam_appinfo_extract.cpp)
//
// Nothing is read outside the loaded bytes: sections, names and values point into the
// file bytes the reader owns.  A parse and its extraction use per-call state only; the
// callers serialise getAppInfo under the collection's list lock, and the collection
// replaces the reader only under that lock.
#pragma once

#include "utility/games/naro_gaming_collection.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Format versions (the low byte of the files' magic numbers).
inline constexpr uint32_t NARO_APPINFO_V27        = 0x27;  // before December 2022
inline constexpr uint32_t NARO_APPINFO_V28        = 0x28;  // December 2022: 68-byte entry header
inline constexpr uint32_t NARO_APPINFO_V29        = 0x29;  // June 2024: string table
inline constexpr uint32_t NARO_APPINFO_V2A        = 0x2A;  // split files
inline constexpr uint32_t NARO_APPINFO_SPLIT_MAGIC = 0x0756442Au;

// Single file: a file shorter than this is not read; entry headers and minimum sizes.
inline constexpr size_t   NARO_APPINFO_MIN_FILE      = 76;
inline constexpr size_t   NARO_APPINFO_HEADER_27     = 48;
inline constexpr size_t   NARO_APPINFO_HEADER_28     = 68;
inline constexpr uint32_t NARO_APPINFO_MIN_ENTRY_27  = 40;
inline constexpr uint32_t NARO_APPINFO_MIN_ENTRY_28  = 60;
// Split files: header, index entry, the bytes in front of each root section.
inline constexpr size_t   NARO_APPINFO_SPLIT_HEADER  = 44;
inline constexpr size_t   NARO_APPINFO_INDEX_ENTRY   = 16;
inline constexpr uint32_t NARO_APPINFO_BLOB_SKIP     = 20;
// Section nesting: real caches stay under 10 open levels and 100 bytes of dotted path.
// A tree beyond either limit is corrupt (1 MB of empty section names would otherwise hold
// half a million paths at once) and its parse stops.
inline constexpr size_t   NARO_APPINFO_MAX_DEPTH     = 64;
inline constexpr size_t   NARO_APPINFO_MAX_PATH      = 4096;

// Binary KeyValues tokens.
enum : uint8_t
{
  NARO_VDF_Section = 0, NARO_VDF_String = 1, NARO_VDF_Int32 = 2, NARO_VDF_Int64 = 7, NARO_VDF_End = 8,
};

// The key names the extraction reads, recognised once per name: for a file with a name
// table once per table entry when the file is loaded, for inline names as the parse meets
// them.  A key then carries its name's code (the name equals the code's lower-case
// spelling in ASCII letters of either case) and whether it is that spelling exactly, so
// the extraction compares two bytes instead of two texts.
enum : uint8_t
{
  NARO_VDF_Name_Other = 0,
  NARO_VDF_Name_addpath, NARO_VDF_Name_arguments, NARO_VDF_Name_betakey, NARO_VDF_Name_buildid,
  NARO_VDF_Name_description, NARO_VDF_Name_english, NARO_VDF_Name_executable, NARO_VDF_Name_hidecloudui,
  NARO_VDF_Name_icon, NARO_VDF_Name_os, NARO_VDF_Name_osarch, NARO_VDF_Name_oslist, NARO_VDF_Name_ownsdlc,
  NARO_VDF_Name_path, NARO_VDF_Name_pwdrequired, NARO_VDF_Name_root, NARO_VDF_Name_timeupdated,
  NARO_VDF_Name_type, NARO_VDF_Name_useinstead, NARO_VDF_Name_vacmodulefilename, NARO_VDF_Name_workingdir,
};

// One name of a file's name table: its length and what the extraction knows it as.
struct naro_vdf_name_s
{
  uint32_t length = 0;
  uint8_t  code   = NARO_VDF_Name_Other;
  bool     exact  = false;   // the code's spelling exactly
};

// The code of a name of length bytes, and whether it is spelt exactly so.
naro_vdf_name_s NARO_VDF_RecogniseName (const char* name, size_t length);

// The decimal number at the start of text as the runtime's strtoll reads it in base 10 (C
// locale: leading white space, a sign, digits; past the range the nearest of lowest and
// highest), without its locale look-up per call.  With the limits of a 32-bit long it
// reads as strtol does.
int64_t NARO_VDF_DecimalPrefix (const char* text, int64_t lowest = INT64_MIN, int64_t highest = INT64_MAX);

// FNV-1a (64-bit) over the four little-endian bytes of an app id.
struct naro_appid_hash_s
{
  size_t operator() (uint32_t id) const noexcept;
};

class ovValveDataFile
{
public:
  using string_list_t = std::vector<const char*>;

  struct appinfo_s
  {
    // One parsed section: its dotted path, where it starts, its length and its keys in
    // file order.  Every key's value lies inside the parsed bytes (strings with their NUL).
    struct section_s
    {
      struct key_s
      {
        const char*    name  = "";
        uint8_t        type  = 0;    // NARO_VDF_String, _Int32 or _Int64
        const uint8_t* value = nullptr;
        uint8_t        code  = NARO_VDF_Name_Other;   // the name recognised (NARO_VDF_RecogniseName)
        bool           exact = false;
        // A string's length before its NUL as the parse found it; kUnmeasured: not known
        // (looked up when asked).
        static constexpr uint32_t kUnmeasured = UINT32_MAX;
        uint32_t       size  = kUnmeasured;

        // A string's bytes before their NUL.
        std::string_view string (void) const
        {
          const char* s = reinterpret_cast<const char*> (value);
          return size != kUnmeasured ? std::string_view (s, size) : std::string_view (s);
        }

        std::string text  (void) const;   // a string's bytes as they are; numbers in decimal
        int32_t     int32 (void) const;   // the low 32 bits; a text value read as a decimal number
        // What text () gives, without an allocation: a string's bytes in place, a number
        // written into digits.
        std::string_view view (char (&digits) [24]) const;
      };

      std::string        path;
      const uint8_t*     start  = nullptr;
      size_t             length = 0;
      std::vector<key_s> keys;

      const key_s* find  (const char* name, bool ignoreCase) const;
      // The first key whose name is the code's, in either case or exactly as spelt.
      const key_s* find  (uint8_t code, bool ignoreCase) const
      {
        for (const key_s& k : keys)
          if (k.code == code && (ignoreCase || k.exact))
            return &k;
        return nullptr;
      }

      // Key names compared as the client writes them: exactly, or with ASCII letters in
      // either case (as _stricmp in the "C" locale, without its locale lookup per call:
      // an extraction compares every key of every app).
      static bool NameEquals (const char* a, const char* b, bool ignoreCase)
      {
        if (! ignoreCase)
          return std::strcmp (a, b) == 0;
        for (;; ++a, ++b)
        {
          unsigned char x = static_cast<unsigned char> (*a), y = static_cast<unsigned char> (*b);
          if (static_cast<unsigned> (x - 'A') < 26u) x = static_cast<unsigned char> (x + ('a' - 'A'));
          if (static_cast<unsigned> (y - 'A') < 26u) y = static_cast<unsigned char> (y + ('a' - 'A'));
          if (x != y)
            return false;
          if (x == 0)
            return true;
        }
      }

      // Parses bytes [start, start + length) and appends every section it closes to out
      // (subsections before their parent; unclosed sections are dropped).  A corrupt token
      // is logged and marks this parse as aborted (the return value is false); the walk
      // goes on past it.  A section nested deeper than NARO_APPINFO_MAX_DEPTH or with a
      // path longer than NARO_APPINFO_MAX_PATH is logged once and ends the parse, also
      // aborted.  strings: the name table, or null for inline names; names: what each
      // table entry is known as (null: recognised as the parse meets them).
      static bool parse (const uint8_t* start, size_t length, const string_list_t* strings,
                         std::vector<section_s>& out, const naro_vdf_name_s* names = nullptr);
      // The same, into pool [0, count): the pool's elements are overwritten in place and
      // keep their storage, so a caller that parses app after app into one pool stops
      // allocating once it has grown.  Elements past count are left over from before.
      static bool parseInto (const uint8_t* start, size_t length, const string_list_t* strings,
                             std::vector<section_s>& pool, size_t& count, const naro_vdf_name_s* names = nullptr);

      // A section as the walk closes it.  Its path (a view ending before a NUL) and its keys
      // live in the walk's per-thread storage: valid during the visit only.
      struct closed_s
      {
        std::string_view       path;
        const uint8_t*         start  = nullptr;
        size_t                 length = 0;
        std::span<const key_s> keys;
      };
      using visit_t = void (*) (void* context, const closed_s& section);
      // The parse without copies: visit is called for every section as it closes, in the
      // order parse gives them, and keeps what it needs.  A visit must not parse or walk.
      static bool walk (const uint8_t* start, size_t length, const string_list_t* strings,
                        const naro_vdf_name_s* names, visit_t visit, void* context);
    };

    const uint8_t*       root    = nullptr;
    size_t               length  = 0;
    const string_list_t* strings = nullptr;   // null below version 0x29
    const naro_vdf_name_s* names = nullptr;   // the table's names recognised, with strings
  };

  explicit ovValveDataFile (const std::wstring& appcache);
  ~ovValveDataFile (void);
  ovValveDataFile (const ovValveDataFile&) = delete;
  ovValveDataFile& operator= (const ovValveDataFile&) = delete;

  // Turns the app's tree into its Steam record's data (the first Steam record of the list
  // with this id, else a private record).  True when the app was processed; false for the
  // framework's own app, an app not in the cache, or a record already processed.
  bool getAppInfo (uint32_t app_id, app_list_t& apps);

  // Loads a whole file (1 byte to 0xFFFFFFFF bytes) in one read.
  static bool _ReadFile (const std::wstring& path, std::vector<uint8_t>& bytes);
  // folder ends in a backslash; names in listing order.  True when an app was loaded.
  bool _LoadSplitFiles (const std::wstring& folder, const std::vector<std::wstring>& names);
  bool _LoadSingleFile (const std::wstring& path);

  const appinfo_s* find (uint32_t app_id) const;
  size_t           appCount      (void) const { return m_apps.size (); }
  uint32_t         formatVersion (void) const { return m_version; }
  // Bytes held (file bytes and string tables), for the benchmark.
  size_t           bytesHeld     (void) const;
  // Every app in the order the files hold them.
  template <typename F> void forEachApp (F&& f) const { for (const auto& [id, app] : m_apps) f (id, app); }

private:
  struct split_file_s
  {
    std::vector<uint8_t>         bytes;
    string_list_t                strings;
    std::vector<naro_vdf_name_s> names;
  };

  void _Insert (uint32_t app_id, const appinfo_s& app);
  void _ClearApps (void);
  void _LogVersionOnce (void);

  std::wstring                                m_appcache;
  std::vector<uint8_t>                        m_single;
  string_list_t                               m_singleStrings;
  std::vector<naro_vdf_name_s>                m_singleNames;
  std::vector<std::unique_ptr<split_file_s>>  m_split;
  // The apps in file order, and an open-addressing index over them (positions + 1, 0 for a
  // free slot; twice as many slots as apps at least).
  std::vector<std::pair<uint32_t, appinfo_s>> m_apps;
  std::vector<uint32_t>                       m_slots;
  uint32_t                                    m_version       = NARO_APPINFO_V27;
  bool                                        m_versionLogged = false;
  // The save-rule roots common to every app and Steam's folder, found at the first
  // extraction (under the list lock, as every extraction).
  bool                                        m_rootsReady    = false;
  std::map<std::string, std::wstring>         m_roots;
  std::wstring                                m_steamFolder;
};
