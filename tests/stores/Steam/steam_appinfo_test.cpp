// The app-info cache reader: layouts, versions, entry and index limits, string tables,
// token rules, and corrupt input that must never be read past.
#include "steam_appinfo_reference.h"
#include "harness/launcher/steam_test_support.h"

#include <harness/appinfo_generator.h>
#include <harness/mutator.h>
#include <stores/Steam/steam_appinfo.h>

#include <chrono>
#include <cstring>

using namespace appinfogen;
using section_t = ovValveDataFile::appinfo_s::section_s;

namespace
{
  // Builds an app whose tree holds one launch entry with a single key. Sections are handed out as
  // they close, innermost first, so parsing it gives "appinfo.config.launch.0" as the first
  // section and the executable as its key 0; the tests rely on both positions.
  appinfogen::app_s SimpleApp (uint32_t id, const std::string& exe = "game.exe")
  {
    appinfogen::app_s a;
    a.id = id;
    a.appinfo.at ("config.launch.0").str ("executable", exe);
    return a;
  }

  // Finds the app in the reader and parses its root with the string table it was loaded with. An
  // unknown id gives an empty result and leaves ok untouched, so a caller must preset ok if it
  // reads it. Names and values in the keys are pointers, not copies: the reader must outlive the
  // result.
  std::vector<section_t> Parse (const ovValveDataFile& r, uint32_t id, bool* ok = nullptr)
  {
    std::vector<section_t> out;
    const auto* app = r.find (id);
    if (app == nullptr)
      return out;
    const bool clean = section_t::parse (app->root, app->length, app->strings, out);
    if (ok)
      *ok = clean;
    return out;
  }

  // Sets only the last-write time, given as seconds since 1970. FILETIME counts 100 ns steps from
  // 1601, hence the offset and the factor: 1000 s becomes 116444746000000000, which is then cut
  // into its low and high 32 bits. A failed open ends this helper only; the calling test goes on.
  void SetWriteTime (const std::wstring& path, int64_t seconds)
  {
    HANDLE f = CreateFileW (path.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (f, INVALID_HANDLE_VALUE);
    const uint64_t t = 116444736000000000ull + uint64_t (seconds) * 10000000ull;
    FILETIME ft = { static_cast<DWORD> (t), static_cast<DWORD> (t >> 32) };
    SetFileTime (f, nullptr, nullptr, &ft);
    CloseHandle (f);
  }

  // The cache paths for one case, in a temporary folder of its own: the single file lies directly
  // in it, the split files in its "appinfo" subfolder. A new object per case keeps files of an
  // earlier layout from influencing which one the reader picks.
  struct cache_dir_s
  {
    ovtest::TempDir dir { L"appinfo" };
    std::wstring appcache (void) const { return dir.path (); }
    std::wstring single (void) const { return dir / L"appinfo.vdf"; }
    std::wstring split (const std::wstring& n) const { return dir / (L"appinfo\\" + n); }
  };
}

TEST (SteamAppInfo, LayoutChoiceFollowsWriteTimes)
{
  // Version and app id together show which layout was read: the single file is written as 0x29
  // with app 10, while the split one reports 0x2A and holds app 20. The app count of 1 then shows
  // that the two were not merged.
  struct case_s { const char* what; int64_t splitTime, singleTime; bool breakSingle; uint32_t version; uint32_t app; };
  const case_s cases [] = {
    { "split newer: split",                2000, 1000, false, 0x2A, 20 },
    { "equal times: split",                1000, 1000, false, 0x2A, 20 },
    { "single newer: single",              1000, 2000, false, 0x29, 10 },
    { "single newer but broken: split",    1000, 2000, true,  0x2A, 20 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    cache_dir_s cache;
    std::string single = SingleFile (0x29, { SimpleApp (10) });
    // The cut-down file still gets the newer write time below, so the reader tries it first and
    // has to fall back to the split files when it is refused.
    if (c.breakSingle)
      single.resize (75);
    steamtest::WriteFile (cache.single (), single);
    steamtest::WriteFile (cache.split (L"appinfo_0.vdf"), SplitFile ({ SimpleApp (20) }));
    // The times are set after both files are written, since writing would renew them, and before
    // the reader is made, since it chooses the layout in its constructor.
    SetWriteTime (cache.single (), c.singleTime);
    SetWriteTime (cache.split (L"appinfo_0.vdf"), c.splitTime);
    ovValveDataFile r (cache.appcache ());
    EXPECT_EQ (r.formatVersion (), c.version);
    EXPECT_NE (r.find (c.app), nullptr);
    EXPECT_EQ (r.appCount (), 1u);
  }
}

TEST (SteamAppInfo, NoCacheLogsOnceAndStaysUsable)
{
  // The capture has to exist before the reader, because the message comes from the constructor.
  // The lookup at the end must then fail cleanly on a reader that holds no apps.
  ovtest::LogCapture log;
  cache_dir_s cache;
  ovValveDataFile r (cache.appcache ());
  EXPECT_EQ (r.appCount (), 0u);
  EXPECT_EQ (log.count ("Could not read Steam's app info from "), 1u);
  app_list_t apps;
  EXPECT_FALSE (r.getAppInfo (10, apps));
}

TEST (SteamAppInfo, SingleFileSizesAndVersions)
{
  cache_dir_s cache;
  ovtest::LogCapture log;
  // This reader starts on an empty folder, so whatever the direct _LoadSingleFile calls below
  // return comes from those calls alone.
  ovValveDataFile r (cache.appcache ());

  // 75 bytes: refused without a word; 76 bytes and no entries: nothing loaded.
  std::string small = SingleFile (0x27, { });
  small.resize (75);
  steamtest::WriteFile (cache.single (), small);
  // The constructor has already logged the missing cache; without clearing, the check for silence
  // would fail on that earlier line.
  log.clear ();
  EXPECT_FALSE (r._LoadSingleFile (cache.single ()));
  EXPECT_TRUE (log.messages ().empty ());
  // Growing the string again puts a zero byte where the 76th byte was. The file now passes the
  // size check and is refused for having no entries instead.
  small.resize (76);
  steamtest::WriteFile (cache.single (), small);
  EXPECT_FALSE (r._LoadSingleFile (cache.single ()));

  struct case_s { uint8_t version; bool names; const char* logText; };
  const case_s cases [] = {
    { 0x26, false, "(unknown/unsupported)" },   // read as 0x27
    { 0x27, false, "(pre-December 2022)" },
    { 0x28, false, "(December 2022)" },
    { 0x29, true,  "(June 2024)" },
    { 0x2A, true,  "(unknown/unsupported)" },   // the 0x29 layout
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.version);
    steamtest::WriteFile (cache.single (), SingleFile (c.version, { SimpleApp (10, "a.exe"), SimpleApp (11, "b.exe") }));
    log.clear ();
    ovValveDataFile v (cache.appcache ());
    ASSERT_EQ (v.appCount (), 2u);
    EXPECT_EQ (v.formatVersion (), c.version);
    // A null string table tells the parser that names are stored inline; from 0x29 on they are
    // indices into a table. Treating one kind as the other would misread every name, so the
    // pointer is checked as well as the parsed result.
    EXPECT_EQ (v.find (10)->strings != nullptr, c.names);
    EXPECT_TRUE (log.has (c.logText));
    const auto sections = Parse (v, 11);
    ASSERT_FALSE (sections.empty ());
    EXPECT_EQ (sections.front ().path, "appinfo.config.launch.0");
    EXPECT_EQ (sections.front ().keys.at (0).text (), "b.exe");
  }
}

TEST (SteamAppInfo, SingleFileEntryLimits)
{
  cache_dir_s cache;
  ovtest::LogCapture log;
  for (uint8_t version : { uint8_t (0x27), uint8_t (0x28), uint8_t (0x29) })
  {
    SCOPED_TRACE (version);
    // The minimum is compared with the entry's size field, which does not count the id or the
    // field itself. Exactly 40 or 60 bytes are used up by the entry's own header, which leaves a
    // root of length 0.
    const uint32_t minimum = version >= 0x28 ? 60 : 40;
    // An entry of exactly the minimum size has an empty root section.
    single_layout_s layout;
    std::string bytes = SingleFile (version, { SimpleApp (10), SimpleApp (11) }, &layout);
    const size_t second = layout.entryOffsets [1];
    std::string first = bytes.substr (0, layout.entryOffsets [0]);
    // Rebuilds the file with the first entry replaced: the original header, then id 10, the
    // minimum size and that many filler bytes, then everything from the second entry on. App 11 is
    // found only if the reader steps over exactly the declared size.
    std::string minimal = first;
    PutU32 (minimal, 10);
    PutU32 (minimal, minimum);
    minimal.append (minimum, '\x11');
    minimal += bytes.substr (second);
    if (version >= 0x29)
    {
      // From 0x29 on, the header holds the table's position in the file as 64 bits at byte 8. The
      // first entry has become shorter, so the table has moved forward by the same amount: 30
      // bytes fewer in the file mean an offset lower by 30.
      const uint64_t moved = layout.tableOffset - (bytes.size () - minimal.size ());
      std::memcpy (&minimal [8], &moved, 8);
    }
    steamtest::WriteFile (cache.single (), minimal);
    ovValveDataFile r (cache.appcache ());
    ASSERT_NE (r.find (10), nullptr);
    EXPECT_EQ (r.find (10)->length, 0u);
    EXPECT_NE (r.find (11), nullptr);

    // An entry below the minimum, or running past the list, ends the walk; earlier apps stay.
    for (uint32_t size : { minimum - 1, 0x7FFFFFF0u })
    {
      std::string broken = bytes;
      // The size field follows the 4-byte id, hence the 4. One below the minimum (39 or 59) tests
      // the lower bound and 0x7FFFFFF0 the upper one. Each round damages a fresh copy, so the
      // offsets from the layout stay valid.
      SetU32 (broken, second + 4, size);
      steamtest::WriteFile (cache.single (), broken);
      log.clear ();
      ovValveDataFile b (cache.appcache ());
      EXPECT_NE (b.find (10), nullptr);
      EXPECT_EQ (b.find (11), nullptr);
      EXPECT_TRUE (log.has ("Malformed appinfo.vdf: app 11 is not entirely in the file; 1 apps were read"));
    }
  }

  // A string table outside the file.
  std::string bytes = SingleFile (0x29, { SimpleApp (10) });
  // The file's size is the first offset past its last byte, the smallest one that lies outside.
  // The entry for app 10 is intact, yet no app is kept, as its names could not be looked up
  // without the table.
  const uint64_t outside = bytes.size ();
  std::memcpy (&bytes [8], &outside, 8);
  steamtest::WriteFile (cache.single (), bytes);
  log.clear ();
  ovValveDataFile r (cache.appcache ());
  EXPECT_EQ (r.appCount (), 0u);
  EXPECT_TRUE (log.has ("Malformed appinfo.vdf: its string table is outside of the file"));
}

TEST (SteamAppInfo, HugeStringCountStopsAtOnce)
{
  cache_dir_s cache;
  single_layout_s layout;
  std::string bytes = SingleFile (0x29, { SimpleApp (10, "x.exe") }, &layout);
  // The table begins with its string count. Reserving one 8-byte pointer for each of 4294967295
  // strings would take about 32 GB, so the reader must stop at the end of the data and size
  // nothing by this number. The time and memory limits below check that.
  SetU32 (bytes, layout.tableOffset, 0xFFFFFFFFu);
  steamtest::WriteFile (cache.single (), bytes);
  ovtest::LogCapture log;
  const auto start = std::chrono::steady_clock::now ();
  ovValveDataFile r (cache.appcache ());
  EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (5));
  // One line for the whole table, not one for each string that is not there.
  EXPECT_EQ (log.count ("Malformed string table detected!"), 1u);
  EXPECT_LT (r.bytesHeld (), bytes.size () + 4096) << "nothing sized by the count";
  // The strings that were there still name the keys.
  const auto sections = Parse (r, 10);
  ASSERT_FALSE (sections.empty ());
  EXPECT_STREQ (sections.front ().keys.at (0).name, "executable");
}

TEST (SteamAppInfo, SplitFilesIndexAndDuplicates)
{
  cache_dir_s cache;
  ovtest::LogCapture log;
  // Two files both holding app 30, and app 10 twice in the first: the first one met wins.
  appinfogen::app_s a = SimpleApp (10, "first.exe"), b = SimpleApp (10, "second.exe");
  steamtest::WriteFile (cache.split (L"appinfo_0.vdf"), SplitFile ({ a, b, SimpleApp (30, "one.exe") }));
  steamtest::WriteFile (cache.split (L"appinfo_1.vdf"), SplitFile ({ SimpleApp (30, "two.exe"), SimpleApp (40) }));
  steamtest::WriteFile (cache.split (L"appinfo_2.vdf"), "not an app info file at all, just text........");
  ovValveDataFile r (cache.appcache ());
  // Apps 10, 30 and 40: a repeated id counts once, and the text file is refused without affecting
  // the files beside it.
  EXPECT_EQ (r.appCount (), 3u);
  EXPECT_EQ (Parse (r, 10).front ().keys.at (0).text (), "first.exe");
  // Listing order of the files decides between files (Wine lists them by name here).
  EXPECT_EQ (Parse (r, 30).front ().keys.at (0).text (), "one.exe");
  EXPECT_TRUE (log.has ("Unsupported or malformed app info file: "));

  // Blob sizes: 20 is malformed and ends the index; 21 gives a one-byte root.
  for (uint32_t size : { 20u, 21u })
  {
    SCOPED_TRACE (size);
    cache_dir_s c2;
    split_layout_s layout;
    std::string bytes = SplitFile ({ SimpleApp (10), SimpleApp (11) }, &layout);
    // The blob's size lies 8 bytes into its index entry. The first 20 bytes of a blob precede the
    // root, so 20 leaves no root at all and 21 leaves one byte. Entry 0 is untouched, which is why
    // app 10 must be found in both rounds.
    SetU32 (bytes, layout.indexEntries [1] + 8, size);
    steamtest::WriteFile (c2.split (L"appinfo_0.vdf"), bytes);
    log.clear ();
    ovValveDataFile s (c2.appcache ());
    EXPECT_NE (s.find (10), nullptr);
    if (size == 20)
    {
      EXPECT_EQ (s.find (11), nullptr);
      EXPECT_TRUE (log.has ("Malformed index entry 1 in app info file: "));
    }
    else
    {
      ASSERT_NE (s.find (11), nullptr);
      EXPECT_EQ (s.find (11)->length, 1u);
    }
  }

  // A declared string count the table does not hold drops the file.
  cache_dir_s c3;
  std::string bytes = SplitFile ({ SimpleApp (10) });
  // Raises the string count at byte 24 by one, so the table ends one string early. Here the whole
  // file is dropped, unlike the single-file layout, which keeps the strings it could read.
  SetU32 (bytes, 24, GetU32 (bytes, 24) + 1);
  steamtest::WriteFile (c3.split (L"appinfo_0.vdf"), bytes);
  log.clear ();
  ovValveDataFile s (c3.appcache ());
  EXPECT_EQ (s.appCount (), 0u);
  EXPECT_TRUE (log.has ("Malformed string table in app info file: "));
}

TEST (SteamAppInfo, TokenRules)
{
  const std::vector<const char*> strings = { "zero", "one", "appinfo" };
  struct case_s { const char* what; std::string bytes; bool clean; std::vector<std::string> paths; const char* logText; };
  // Names in these cases are 4-byte indices into the list above, so idx (2) stands for "appinfo".
  auto idx = [] (uint32_t i) { std::string s; PutU32 (s, i); return s; };
  // The bytes are a token (0 section, 1 string, 2 32-bit number, 8 end), a name index, then the
  // value if there is one. The verdict and the sections are independent. The stray number is
  // skipped by its width and makes the verdict false, yet the "appinfo" after it is still
  // delivered. The text "abc" has no terminator, so parsing stops with the section open: nothing
  // is delivered, but the verdict stays true.
  const case_s cases [] = {
    { "top-level end ignored", std::string ("\x08") + '\0' + idx (2) + '\x01' + idx (1) + "v" + '\0' + '\x08',
      true, { "appinfo" }, nullptr },
    { "index equal to the count: string 0", std::string (1, '\0') + idx (3) + '\x08', true, { "zero" },
      "String Table Index (3) Out-of-Range!" },
    { "unknown token: one byte further", std::string (1, '\0') + idx (2) + '\x09' + '\x01' + idx (0) + "a" + '\0' + '\x08',
      false, { "appinfo" }, "Unknown VDF Token Operator: 9" },
    { "value outside a section", std::string ("\x02") + idx (1) + idx (5) + '\0' + idx (2) + '\x08', false, { "appinfo" }, nullptr },
    { "unclosed section dropped", std::string (1, '\0') + idx (2) + '\0' + idx (1) + '\x08', true, { "appinfo.one" }, nullptr },
    { "value past the end stops", std::string (1, '\0') + idx (2) + '\x01' + idx (0) + "abc", true, { }, nullptr },
  };
  ovtest::LogCapture log;
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    log.clear ();
    std::vector<section_t> out;
    const bool clean = section_t::parse (reinterpret_cast<const uint8_t*> (c.bytes.data ()), c.bytes.size (), &strings, out);
    EXPECT_EQ (clean, c.clean);
    std::vector<std::string> paths;
    for (const auto& s : out)
      paths.push_back (s.path);
    EXPECT_EQ (paths, c.paths);
    // A null text means that the case expects no particular message, not that the log must be
    // empty.
    if (c.logText)
    {
      EXPECT_TRUE (log.has (c.logText));
    }
  }
}

// A key's name code: the same from the name table (recognised once per entry) as from the
// inline name, any case of ASCII letters, exact only as spelt, and nothing for near names.
TEST (SteamAppInfo, KeyNamesAreRecognisedInEitherLayout)
{
  struct case_s { const char* name; uint8_t code; bool exact; };
  // The near misses guard the edges of the match: one letter too many, a name cut short, a
  // trailing space, no text at all, and a first byte outside ASCII, which must not be folded to a
  // letter.
  const case_s cases [] = {
    { "executable", NARO_VDF_Name_executable, true }, { "Executable", NARO_VDF_Name_executable, false },
    { "OSLIST", NARO_VDF_Name_oslist, false },        { "os", NARO_VDF_Name_os, true },
    { "vacmodulefilename", NARO_VDF_Name_vacmodulefilename, true },
    { "executables", NARO_VDF_Name_Other, false },    { "execut", NARO_VDF_Name_Other, false },
    { "\xC9xecutable", NARO_VDF_Name_Other, false },  { "", NARO_VDF_Name_Other, false },
    { "path ", NARO_VDF_Name_Other, false },          { "ROOT", NARO_VDF_Name_root, false },
  };
  // The section's own name takes index 0, so the name of case i ends up at index i + 1. The four
  // zero bytes after the section token in tableBytes are that index 0.
  std::vector<const char*> table = { "appinfo" };
  std::string inlineBytes = std::string (1, '\0') + "appinfo" + '\0', tableBytes = std::string (1, '\0') + std::string (4, '\0');
  for (const case_s& c : cases)
  {
    inlineBytes += std::string ("\x01") + c.name + '\0' + "v" + '\0';
    tableBytes  += "\x01";
    // The table's size before the push is the index this name is about to get, so the index must
    // be written first; after the push it would refer to the next name.
    PutU32 (tableBytes, static_cast<uint32_t> (table.size ()));
    tableBytes  += std::string ("v") + '\0';
    table.push_back (c.name);
  }
  inlineBytes += '\x08';
  tableBytes  += '\x08';
  // Runs parallel to the table, as the parser looks up both with the same index. It is filled once
  // the table is complete; a later addition to the table would have no entry here.
  std::vector<naro_vdf_name_s> names;
  for (const char* n : table)
    names.push_back (NARO_VDF_RecogniseName (n, std::strlen (n)));

  // Every name the extraction reads, as spelt and in capitals.
  const std::pair<const char*, uint8_t> known [] = {
    { "addpath", NARO_VDF_Name_addpath }, { "arguments", NARO_VDF_Name_arguments }, { "betakey", NARO_VDF_Name_betakey },
    { "buildid", NARO_VDF_Name_buildid }, { "description", NARO_VDF_Name_description }, { "english", NARO_VDF_Name_english },
    { "executable", NARO_VDF_Name_executable }, { "hidecloudui", NARO_VDF_Name_hidecloudui }, { "icon", NARO_VDF_Name_icon },
    { "os", NARO_VDF_Name_os }, { "osarch", NARO_VDF_Name_osarch }, { "oslist", NARO_VDF_Name_oslist },
    { "ownsdlc", NARO_VDF_Name_ownsdlc }, { "path", NARO_VDF_Name_path }, { "pwdrequired", NARO_VDF_Name_pwdrequired },
    { "root", NARO_VDF_Name_root }, { "timeupdated", NARO_VDF_Name_timeupdated }, { "type", NARO_VDF_Name_type },
    { "useinstead", NARO_VDF_Name_useinstead }, { "vacmodulefilename", NARO_VDF_Name_vacmodulefilename },
    { "workingdir", NARO_VDF_Name_workingdir },
  };
  for (const auto& [text, code] : known)
  {
    std::string upper = text;
    // Plain arithmetic is enough because the names above consist of lower-case ASCII letters only;
    // a digit or an underscore added to one of them would be turned into another character.
    for (char& c : upper)
      c = static_cast<char> (c - 'a' + 'A');
    const naro_vdf_name_s a = NARO_VDF_RecogniseName (text, std::strlen (text));
    const naro_vdf_name_s b = NARO_VDF_RecogniseName (upper.c_str (), upper.size ());
    EXPECT_TRUE (a.code == code && a.exact && a.length == std::strlen (text)) << text;
    EXPECT_TRUE (b.code == code && ! b.exact) << upper;
  }

  // The last two members select how names are recognised: without strings they are read inline,
  // with names their codes are taken from the prepared list, and with strings alone the parser
  // works them out itself. All three must give the same codes.
  struct layout_s { const char* what; const std::string& bytes; const ovValveDataFile::string_list_t* strings; const naro_vdf_name_s* names; };
  const layout_s layouts [] = {
    { "inline names", inlineBytes, nullptr, nullptr },
    { "table, recognised at load", tableBytes, &table, names.data () },
    { "table, recognised as met", tableBytes, &table, nullptr },
  };
  for (const layout_s& l : layouts)
  {
    std::vector<section_t> out;
    ASSERT_TRUE (section_t::parse (reinterpret_cast<const uint8_t*> (l.bytes.data ()), l.bytes.size (), l.strings, out, l.names)) << l.what;
    ASSERT_EQ (out.size (), 1u) << l.what;
    ASSERT_EQ (out [0].keys.size (), std::size (cases)) << l.what;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
      EXPECT_EQ (out [0].keys [i].code, cases [i].code) << l.what << ": " << cases [i].name;
      EXPECT_EQ (out [0].keys [i].exact, cases [i].exact) << l.what << ": " << cases [i].name;
    }
  }
}

// Numbers in texts read as the runtime reads them (strtoll, and strtol for 32-bit limits).
TEST (SteamAppInfo, DecimalTextsReadAsTheRuntimeReadsThem)
{
  // Beyond plain numbers, these cover a missing digit (0), text after the digits ("12 34" is 12),
  // a space after the sign (0) and values beyond the limits, which stick at the nearest limit. The
  // last literal is in two pieces because "\xA05" would be read as one longer hex escape.
  const char* texts [] = {
    "", "0", "-0", "+7x", " \t\n\v\f\r42", "1700000000", "00012", "-", "+", "abc", " - 5", "12 34",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "99999999999999999999999", "-99999999999999999999999", "\xA0" "5",
  };
  for (const char* t : texts)
  {
    EXPECT_EQ (NARO_VDF_DecimalPrefix (t), std::strtoll (t, nullptr, 10)) << '"' << t << '"';
    // On Windows long has 32 bits, so strtol stops at the limits passed here: "2147483648" gives
    // 2147483647, while the 64-bit call above returns it unchanged.
    EXPECT_EQ (NARO_VDF_DecimalPrefix (t, INT32_MIN, INT32_MAX), std::strtol (t, nullptr, 10)) << '"' << t << '"';
  }
}

// Nesting beyond any real cache: 1 MB of empty section names (half a million levels) and
// sections whose table names make paths past the limit.  Each costs its own app one error
// line and ends that parse; the app after it in the same file still parses.
TEST (SteamAppInfo, DeepNestingEndsOnlyThatAppsParse)
{
  // With a table the names are indices into the later app's names, in first-use order:
  // 0 "appinfo", 1 a 200-byte key name.
  auto levels = [] (int count, uint32_t index)
  {
    std::string bytes;
    for (int i = 0; i < count; ++i)
    {
      bytes.push_back ('\0');
      PutU32 (bytes, index);
    }
    return bytes;
  };
  struct case_s { const char* what; uint8_t version; std::string raw; };
  // Of n levels with a 200-byte name the path takes 201 * n - 1 bytes: 4019 at 20 levels, 4220 at
  // 21, which is past 4096. With "appinfo", 65 levels make only 519 bytes, so there the depth
  // limit of 64 is what ends the parse.
  const case_s cases [] = {
    { "1 MB of 00 00, inline names",            0x28, std::string (1 << 20, '\0') },
    { "21 levels of a 200-byte name: the path", 0x29, levels (21, 1) },
    { "65 levels of a short name: the depth",   0x29, levels (65, 0) },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    cache_dir_s cache;
    std::vector<appinfogen::app_s> apps (2);
    apps [0].id  = 10;
    apps [0].raw = c.raw;
    apps [1] = SimpleApp (20, "later.exe");
    // This key puts the 200-byte name into the shared string table, where the path case refers to
    // it as index 1. The first app brings raw bytes and depends on the second one for its names.
    apps [1].appinfo.str (std::string (200, 'n'), "v");
    steamtest::WriteFile (cache.single (), SingleFile (c.version, apps));
    ovValveDataFile r (cache.appcache ());
    ASSERT_EQ (r.appCount (), 2u);

    // Created after the reader, so that the single error counted below comes from parsing and not
    // from loading.
    ovtest::LogCapture log;
    // Guards against cost that grows with the square of the depth: with a full path kept for each
    // of 524288 open levels, the separators alone would come to about 137 GB.
    const auto start = std::chrono::steady_clock::now ();
    bool clean = true;
    const auto deep = Parse (r, 10, &clean);
    EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (2));
    EXPECT_FALSE (clean);
    // No section had closed when the limit was met, and those still open are discarded, not
    // delivered half read.
    EXPECT_TRUE (deep.empty ());
    EXPECT_EQ (log.count ("App info section nested too deep"), 1u);

    const auto later = Parse (r, 20, &clean);
    EXPECT_TRUE (clean);
    ASSERT_FALSE (later.empty ());
    EXPECT_EQ (later.front ().path, "appinfo.config.launch.0");
    EXPECT_EQ (later.front ().keys.at (0).text (), "later.exe");
  }
}

// Real trees right at the limits parse whole: 64 open levels, a path of 4096 bytes.
TEST (SteamAppInfo, NestingAtTheLimitsParses)
{
  const std::vector<const char*> strings = { "a", "" };
  std::string bytes;
  auto open = [&] (uint32_t index) { bytes.push_back ('\0'); PutU32 (bytes, index); };
  for (int i = 0; i < 64; ++i)
    open (0);
  // One end for each open level. Sections come out as they close, so the front is the deepest,
  // with 64 letters and 63 dots making 127 bytes, and the back is the outermost, plain "a".
  bytes += std::string (64, '\x08');
  std::vector<section_t> out;
  EXPECT_TRUE (section_t::parse (reinterpret_cast<const uint8_t*> (bytes.data ()), bytes.size (), &strings, out));
  ASSERT_EQ (out.size (), 64u);
  EXPECT_EQ (out.back ().path, "a");
  EXPECT_EQ (out.front ().path.size (), 127u);

  // Inline names: one 4000-byte name under a 95-byte one makes exactly 4096 bytes.
  std::string inl = std::string (1, '\0') + std::string (95, 'p') + '\0' + '\0' + std::string (4000, 'q') + '\0' + "\x08\x08";
  out.clear ();
  EXPECT_TRUE (section_t::parse (reinterpret_cast<const uint8_t*> (inl.data ()), inl.size (), nullptr, out));
  ASSERT_EQ (out.size (), 2u);
  EXPECT_EQ (out.front ().path.size (), 4096u);
  // Position 1 is just behind the section token, so the outer name grows to 96 bytes and the inner
  // path to 96 + 1 + 4000 = 4097, one byte over the limit.
  inl.insert (1, "p");
  out.clear ();
  EXPECT_FALSE (section_t::parse (reinterpret_cast<const uint8_t*> (inl.data ()), inl.size (), nullptr, out));
}

// Random corruption of real-looking apps: the parser stays inside the bytes.  Each
// mutated section is placed so that it ends right at an inaccessible page.
TEST (SteamAppInfo, MutationsNeverReadPastTheBytes)
{
  SYSTEM_INFO si;
  GetSystemInfo (&si);
  // Protection applies to whole pages, so the layout is built from the system's page size: three
  // usable pages followed by one that faults on any access.
  const size_t page = si.dwPageSize;
  uint8_t* block = static_cast<uint8_t*> (VirtualAlloc (nullptr, 4 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE (block, nullptr);
  DWORD old = 0;
  ASSERT_TRUE (VirtualProtect (block + 3 * page, page, PAGE_NOACCESS, &old));

  const auto apps = RandomApps (8, 7);
  string_table_s table;
  std::vector<std::string> roots;
  for (const appinfogen::app_s& a : apps)
    roots.push_back (RootBytes (a, &table));
  // The table fills up while the roots are written, so the list is taken only after the last one.
  // The pointers below refer to these strings, so the list must stay unchanged and alive until the
  // loop is done.
  std::vector<std::string> names = table.list ();
  std::vector<const char*> strings;
  for (const std::string& s : names)
    strings.push_back (s.c_str ());

  // The severity is set on the shared logger and would stay in force for later tests, so it is put
  // back after the loop.
  ovlog::Get ()->setMaxSeverity (ovlog::none);   // the corrupt tokens would log thousands of lines
  random_s r (99);
  size_t parsed = 0;
  for (int i = 0; i < 10000; ++i)
  {
    std::string bytes = roots [r.below (static_cast<uint32_t> (roots.size ()))];
    const uint32_t flips = 1 + r.below (6);
    // About three replacements in four are values from 0 to 9, the range that holds the tokens.
    // They change the structure and let the parser get further in, where arbitrary bytes would
    // mostly be unknown tokens.
    for (uint32_t f = 0; f < flips; ++f)
      bytes [r.below (static_cast<uint32_t> (bytes.size ()))] = static_cast<char> (r.below (12) < 9 ? r.below (10) : r.next ());
    if (r.below (4) == 0)
      bytes.resize (r.below (static_cast<uint32_t> (bytes.size ())));
    // Longer input would start before the block, since its end is fixed at the protected page.
    if (bytes.size () > 3 * page)
      bytes.resize (3 * page);
    // With 4096-byte pages, 100 bytes would start at offset 12188 and end at 12288, where the
    // protected page begins. Reading a single byte too far then faults at once instead of going
    // unnoticed.
    uint8_t* at = block + 3 * page - bytes.size ();
    std::memcpy (at, bytes.data (), bytes.size ());
    std::vector<section_t> out;
    // The table is passed or left out at random although the roots were written with indices, so
    // indices also get read as inline names. Either verdict is acceptable here; what counts is
    // that the call returns without a fault.
    section_t::parse (at, bytes.size (), r.below (2) ? &strings : nullptr, out);
    parsed += out.size ();
  }
  ovlog::Get ()->setMaxSeverity (ovlog::verbose);
  VirtualFree (block, 0, MEM_RELEASE);
  // Makes sure that the damage left enough structure for sections to close; if no section ever
  // did, the loop would have tested very little.
  EXPECT_GT (parsed, 0u);
}

// The parser keeps its stacks from parse to parse and builds each section when it closes;
// whatever the input, it must give what the first, allocating form gave: the same sections
// in the same order, with the same paths, bounds, keys and verdict.  Sound trees with
// inline names and with a string table, and damaged copies of them (unclosed and stray
// ends, bad tokens, names cut short, nesting past the limits).
TEST (SteamAppInfo, SectionParseGivesWhatTheFirstFormGave)
{
  ovtest::LogCapture log;   // damaged copies log by the thousand
  string_table_s table;
  std::vector<std::string> inlineRoots, tableRoots;
  for (const appinfogen::app_s& a : RandomApps (200, 5))
  {
    inlineRoots.push_back (RootBytes (a, nullptr));
    tableRoots.push_back (RootBytes (a, &table));
  }
  // Each level is a section token, the name "n" and its terminator. The lengths are given
  // explicitly because a plain literal would end at its first zero byte. The depth limit is met at
  // level 65, so neither parser may deliver anything from the key and ends that follow.
  std::string deep;   // 70 open levels, then keys and ends
  for (int i = 0; i < 70; ++i)
    deep += std::string ("\0n", 2) + std::string (1, '\0');
  deep += std::string ("\x01k\0v\0\x08\x08", 7);
  inlineRoots.push_back (deep);

  ovValveDataFile::string_list_t names;
  for (const std::string& n : table.list ())
    names.push_back (n.c_str ());
  names.pop_back ();   // the last name's index is now out of range

  auto same = [] (const std::string& bytes, const ovValveDataFile::string_list_t* strings, const std::string& what) {
    // Both parsers get the same buffer, so section starts and key values can be compared as
    // pointers: equal means the same position in the input, not merely equal content.
    const uint8_t* data = reinterpret_cast<const uint8_t*> (bytes.data ());
    std::vector<section_t> ours, first;
    const bool a = section_t::parse (data, bytes.size (), strings, ours);
    const bool b = steamtest::ReferenceSectionParse (data, bytes.size (), strings, first);
    EXPECT_EQ (a, b) << what;
    ASSERT_EQ (ours.size (), first.size ()) << what;
    for (size_t i = 0; i < ours.size (); ++i)
    {
      const section_t& x = ours [i];
      const section_t& y = first [i];
      ASSERT_EQ (x.path, y.path) << what << ", section " << i;
      EXPECT_EQ (x.start, y.start) << what << ", " << x.path;
      EXPECT_EQ (x.length, y.length) << what << ", " << x.path;
      ASSERT_EQ (x.keys.size (), y.keys.size ()) << what << ", " << x.path;
      // The reference fills in only a key's name, type and value, so the name code and its exact
      // flag are not compared here.
      for (size_t k = 0; k < x.keys.size (); ++k)
      {
        EXPECT_STREQ (x.keys [k].name, y.keys [k].name) << what << ", " << x.path;
        EXPECT_EQ (x.keys [k].type, y.keys [k].type) << what << ", " << x.path;
        EXPECT_EQ (x.keys [k].value, y.keys [k].value) << what << ", " << x.path;
      }
    }
  };

  // A fixed seed, so a failure comes back with the same damaged bytes under the same app and copy
  // number.
  ovtest::random_s r (17);
  for (const bool withTable : { false, true })
  {
    const std::vector<std::string>& roots = withTable ? tableRoots : inlineRoots;
    const ovValveDataFile::string_list_t* strings = withTable ? &names : nullptr;
    for (size_t i = 0; i < roots.size (); ++i)
    {
      same (roots [i], strings, (withTable ? "table, app " : "inline, app ") + std::to_string (i));
      for (int m = 0; m < 10; ++m)
        same (ovtest::Mutate (roots [i], r, { }, 1 << 16), strings,
              (withTable ? "table, damaged app " : "inline, damaged app ") + std::to_string (i) + "." + std::to_string (m));
      // A failed ASSERT inside the lambda leaves only the lambda. Without this check the loops
      // would run on and repeat the failure for the remaining apps.
      if (HasFatalFailure ())
        return;
    }
  }
}
