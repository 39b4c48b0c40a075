// Every reader of outside input fed its real-shaped fixtures, damaged thousands of times:
// no crash, no read past the bytes (each input ends at an inaccessible page), each case
// within its time and its peak heap within the row's budget.  The heap is measured by this
// program's own global operator new and delete (pugixml's allocations go through them
// too); sqlite's heap is outside.  A crash prints the row, seed and iteration first.
#include <gtest/gtest.h>

#include <harness/appinfo_generator.h>
#include <harness/mutator.h>
#include <stores/Steam/steam_appinfo.h>
#include <stores/Steam/steam_keyvalues.h>
#include <stores/Steam/steam_kvtree.h>
#include <stores/Steam/steam_library.h>
#include <stores/Ubisoft/ubisoft_library.h>
#include <stores/Xbox/xbox_library.h>
#include <stores/store_util.h>
#include <utility/ini_reader/naro_ini_parser.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_l10n.h>
#include <utility/updater/naro_updater_rules.h>

#include "harness/launcher/steam_test_support.h"
#include "harness/launcher/ubisoft_test_support.h"
#include "harness/launcher/stores_test_support.h"
#include "mutation_support.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

// ---- The counting heap ------------------------------------------------------------------

namespace
{
  // Bytes now in use, their highest total since the last reset, and the request size from which
  // allocations are refused (0 refuses none). The counts hold the sizes asked for, without the
  // headers. Atomic, since any thread may allocate, and constant-initialized, so allocations made
  // by other static initializers are already counted correctly.
  std::atomic<size_t> g_live { 0 }, g_peak { 0 }, g_failFrom { 0 };
  constexpr size_t    kHeader = 16;   // keeps malloc's alignment

  // Keeps the size in front of the block and hands out the address 16 bytes further on. Failure is
  // a null return, never an exception, so pugixml and the nothrow forms can use it directly.
  void* _Allocate (size_t n)
  {
    // Refused before malloc and before any count changes: with a limit of 1000, a request for 1000
    // bytes fails and one for 999 goes on.
    if (const size_t from = g_failFrom.load (); from != 0 && n >= from)
      return nullptr;
    auto* block = static_cast<unsigned char*> (std::malloc (n + kHeader));
    if (block == nullptr)
      return nullptr;
    // An unsized delete passes only the pointer, so the size has to travel with the block.
    std::memcpy (block, &n, sizeof (n));
    // fetch_add returns the total from before the call; adding n gives the total this allocation
    // brought about, even while other threads allocate.
    const size_t now = g_live.fetch_add (n) + n;
    size_t peak = g_peak.load ();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one as high. With 900 live and a peak of 1000, a request for 300 raises the peak
    // to 1200.
    while (now > peak && ! g_peak.compare_exchange_weak (peak, now))
      ;
    return block + kHeader;
  }

  // Accepts only null or pointers from _Allocate: for any other block, the 16 bytes before it
  // would be read as a size and the wrong address freed.
  void _Release (void* p)
  {
    if (p == nullptr)
      return;
    unsigned char* block = static_cast<unsigned char*> (p) - kHeader;
    size_t n = 0;
    std::memcpy (&n, block, sizeof (n));
    g_live.fetch_sub (n);
    std::free (block);
  }

  // A crash (AeDebug is off in the test prefixes) ends the program: the case comes first.
  LONG WINAPI _PrintCaseOnCrash (EXCEPTION_POINTERS*)
  {
    ovtest::PrintMutationCase (stderr);
    // Passing the exception on leaves the system's usual handling in place, so the process still
    // ends as crashed after the case is printed.
    return EXCEPTION_CONTINUE_SEARCH;
  }

  // Runs during static initialization, before the tests. pugixml needs its functions set before it
  // first allocates, or a block from its default allocator would later reach _Release, which
  // expects a header.
  const bool g_installed = [] {
    pugi::set_memory_management_functions (_Allocate, _Release);
    ovtest::mutation_heap_s& heap = ovtest::MutationHeap ();
    heap.live      = [] { return g_live.load (); };
    heap.peak      = [] { return g_peak.load (); };
    // The peak restarts at what is live now, not at zero: with 5000 bytes held and 2000 more taken
    // at the worst moment, it reads 7000, and the difference is what the measured code added.
    heap.resetPeak = [] { g_peak.store (g_live.load ()); };
    heap.failFrom  = [] (size_t bytes) { g_failFrom.store (bytes); };
    SetUnhandledExceptionFilter (_PrintCaseOnCrash);
    return true;
  } ();
}

// A request for 0 bytes is counted as 1. The throwing form turns a null from _Allocate into
// bad_alloc, whether malloc failed or the limit refused the size, and calls no new-handler.
void* operator new (size_t n)
{
  if (void* p = _Allocate (n != 0 ? n : 1))
    return p;
  throw std::bad_alloc ();
}
void* operator new[] (size_t n) { return operator new (n); }
// These return null where the throwing forms raise bad_alloc, so a caller that checks the pointer
// takes its own failure path under the limit.
void* operator new (size_t n, const std::nothrow_t&) noexcept { return _Allocate (n != 0 ? n : 1); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { return _Allocate (n != 0 ? n : 1); }
// Every delete form below ends in _Release. The sized ones ignore their size argument, because the
// count must drop by exactly what the header says was added.
void  operator delete (void* p) noexcept { _Release (p); }
void  operator delete[] (void* p) noexcept { _Release (p); }
void  operator delete (void* p, size_t) noexcept { _Release (p); }
void  operator delete[] (void* p, size_t) noexcept { _Release (p); }
void  operator delete (void* p, const std::nothrow_t&) noexcept { _Release (p); }
void  operator delete[] (void* p, const std::nothrow_t&) noexcept { _Release (p); }

// ---- Rows -------------------------------------------------------------------------------

namespace
{
  using ovtest::mutation_row_s;

  using mutationtest::QuietLog;
  using mutationtest::Text;

  // Two libraries: the first with an empty label and two apps, the second with fewer keys.
  // Backslashes in the paths are doubled in the bytes themselves, so the unescaping is exercised
  // too.
  const char kLibraryFolders [] =
    "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t\t\"label\"\t\t\"\"\n"
    "\t\t\"contentid\"\t\t\"123456789\"\n\t\t\"totalsize\"\t\t\"0\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1234\"\n"
    "\t\t\t\"440\"\t\t\"5678\"\n\t\t}\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t\t\"apps\"\n\t\t{\n"
    "\t\t\t\"570\"\t\t\"9\"\n\t\t}\n\t}\n}\n";

  // Covers what the folder list lacks: deep nesting, escaped quotes inside a value, a condition
  // after a section name, a comment line, and a single space between key and value.
  const char kLocalConfig [] =
    "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n\t\t\t\t\"apps\"\n"
    "\t\t\t\t{\n\t\t\t\t\t\"440\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-novid \\\"quoted\\\"\"\n"
    "\t\t\t\t\t\t\"LastPlayed\"\t\t\"1700000000\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n"
    "\t\"friends\" [$WIN32]\n\t{\n\t\t// a comment\n\t\t\"name\" \"x\"\n\t}\n}\n";

  // Mixes block maps, a list of maps, an empty inline list, and plain, single-quoted and
  // double-quoted values, so damage can land in each of these forms.
  const char kUbisoftYaml [] =
    "version: 2.0\nroot:\n  name: Far Cry\n  installer:\n    game_identifier: Far Cry 5\n  start_game:\n    online:\n"
    "      executables:\n        - working_directory:\n            register: HKEY_LOCAL_MACHINE\\SOFTWARE\\Ubisoft\\Launcher\\Installs\\5\\InstallDir\n"
    "          path:\n            relative: bin/FarCry5.exe\n    offline:\n      executables: []\n"
    "localizations:\n  default:\n    l1: \"Far Cry 5\"\n  fr-FR:\n    l1: 'Far Cry 5 FR'\n";

  // The last three lines are malformed before any mutation: an empty key, an unclosed section and
  // a key with no equals sign.
  const char kIni [] =
    "; a comment\n[Global]\nDisplayName = Orvane\nEnabled=true\n\n[Render.FrameRate]\nLimit=60.0\nLimitTolerance = 0.5\n"
    "[Input]\nKeyboard=Ctrl+Shift+F1\n=novalue\n[broken\nkey only\n";

  // Holds a header entry with an empty msgid, an entry with a context, one with plural forms and
  // one with escaped quotes.
  const char kPo [] =
    "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n"
    "#: src/NARO/naro_main.cpp:10\nmsgctxt \"Menu\"\nmsgid \"Launch\"\nmsgstr \"Starten\"\n\n"
    "msgid \"One game\"\nmsgid_plural \"%d games\"\nmsgstr[0] \"Ein Spiel\"\nmsgstr[1] \"%d Spiele\"\n\n"
    "msgid \"Say \\\"hi\\\"\"\nmsgstr \"Sag \\\"hallo\\\"\"\n";

  const char kDbJson [] =
    "{\"Version\":2,\"Games\":{\"Steam\":{\"440\":{\"Name\":\"Team Fortress 2\",\"LastPlayed\":\"1700000000\","
    "\"Categories\":[\"Shooter\",\"Free\"],\"Launch\":{\"0\":{\"Arguments\":\"-novid\",\"Elevated\":false}}}},"
    "\"Custom\":{\"1\":{\"Name\":\"Caf\\u00e9\",\"InstantPlay\":1}}}}";

  const char kAppxManifest [] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\" "
    "xmlns:uap=\"http://schemas.microsoft.com/appx/manifest/uap/windows10\">\n"
    "  <Identity Name=\"Contoso.Game\" Publisher=\"CN=Contoso\" Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\" />\n"
    "  <Properties><DisplayName>ms-resource:PkgTitle</DisplayName></Properties>\n  <Applications>\n"
    "    <Application Id=\"App1\" Executable=\"GameLaunch.exe\"><uap:VisualElements DisplayName=\"Game\" "
    "Square44x44Logo=\"Assets\\logo.png\"><uap:SplashScreen Image=\"Assets\\splash.png\" /></uap:VisualElements></Application>\n"
    "  </Applications>\n</Package>\n";

  // Returns one byte string per app, all built against one shared string table. Both are static,
  // so the pointer handed out stays valid after the call, and a repeated call reuses them instead
  // of adding to the table again.
  std::vector<std::string> AppInfoRoots (const appinfogen::string_table_s*& tableOut)
  {
    static appinfogen::string_table_s table;
    static std::vector<std::string>   roots;
    if (roots.empty ())
      for (const appinfogen::app_s& a : appinfogen::RandomApps (8, 7))
        roots.push_back (appinfogen::RootBytes (a, &table));
    tableOut = &table;
    return roots;
  }

  // Two links of different make-up: one with an ID list, link information and strings, the other
  // with only an environment block.
  std::vector<std::string> ShellLinks (void)
  {
    storetest::link_builder_s full;
    full.idList (40);
    full.unicodeInfo (L"C:\\Games\\", L"Game.exe");
    full.strings (L"rel.exe", L"C:\\Work", L"-x");
    storetest::link_builder_s environment;
    environment.environment (L"%ProgramFiles%\\Game\\Game.exe");
    const std::vector<uint8_t> a = full.bytes (), b = environment.bytes ();
    return { std::string (a.begin (), a.end ()), std::string (b.begin (), b.end ()) };
  }

  // Four signature bytes, a 4-byte version, then the folder as UTF-16 with its terminator: 4 + 4 +
  // 18 + 2 = 28 bytes. The version therefore stands at offset 4, the field the row below names.
  std::string GamingRoot (void)
  {
    std::string bytes = "RGBX";
    const uint32_t version = 1;
    bytes.append (reinterpret_cast<const char*> (&version), 4);
    for (const wchar_t c : std::wstring (L"XboxGames"))
      bytes.append (reinterpret_cast<const char*> (&c), 2);
    bytes.append (2, '\0');
    return bytes;
  }
}

TEST (Mutation, SteamTextKeyValues)
{
  QuietLog quiet;
  mutation_row_s row;
  row.name     = "steam-keyvalues";
  row.fixtures = { steamtest::Manifest (440, "Team Fortress 2", "Team Fortress 2"), kLibraryFolders, kLocalConfig };
  // Each input goes through all three calls whatever fixture it came from, so lookups of sections
  // that are absent are exercised as well. The results are dropped.
  row.parse    = [] (const uint8_t* data, size_t size) {
    OV_Steam_KeyValues::getKeys (Text (data, size), { "AppState" });
    OV_Steam_KeyValues::getValue (Text (data, size), { "libraryfolders", "0" }, "path");
    NARO_Steam_ParseLibraryFolders (Text (data, size));
  };
  ovtest::RunMutationRow (row);
}

TEST (Mutation, SteamKeyValuesTree)
{
  QuietLog quiet;
  mutation_row_s row;
  row.name     = "steam-kvtree";
  row.fixtures = { kLocalConfig, kLibraryFolders };
  row.parse    = [] (const uint8_t* data, size_t size) { NARO_Steam_ParseKeyValuesTree (Text (data, size)); };
  ovtest::RunMutationRow (row);
}

TEST (Mutation, SteamAppInfoSections)
{
  QuietLog quiet;
  const appinfogen::string_table_s* table = nullptr;
  mutation_row_s row;
  row.name       = "steam-appinfo-sections";
  // This call also sets table, so it has to come before the loop that reads the table's list.
  row.fixtures   = AppInfoRoots (table);
  row.iterations = 4000;
  // Static so that the parse lambda can use it without a capture; cleared because a repeated run
  // would otherwise append the same names again. The pointers refer to strings owned by the static
  // table, which outlives them.
  static std::vector<const char*> strings;
  strings.clear ();
  for (const std::string& s : table->list ())
    strings.push_back (s.c_str ());
  row.parse = [] (const uint8_t* data, size_t size) {
    // Each input is parsed with the string table and again with none, as the parser accepts both.
    // The casts give the two list elements one pointer type, without which the loop would not
    // compile.
    for (const auto* names : { static_cast<const std::vector<const char*>*> (&strings), static_cast<const std::vector<const char*>*> (nullptr) })
    {
      std::vector<ovValveDataFile::appinfo_s::section_s> out;
      ovValveDataFile::appinfo_s::section_s::parse (data, size, names, out);
    }
  };
  ovtest::RunMutationRow (row);
}

// Whole cache files through the reader itself: the header, the entry sizes, the string
// table's offset and count of appinfo.vdf, the split file's header counts and index
// entries, each app's tree.  The reader opens its own file, so each case is written
// first (fewer cases); every app it indexed is then parsed and extracted as a refresh does.
TEST (Mutation, SteamAppInfoWholeFiles)
{
  QuietLog quiet;
  constexpr size_t kFileCases = 400;
  const std::vector<appinfogen::app_s> apps = appinfogen::RandomApps (6, 11);

  // Opens a new reader on the folder, parses each app's sections during the walk and only collects
  // the ids. The lookups by id start once the walk has ended.
  auto extractAll = [] (const std::wstring& folder) {
    ovValveDataFile reader (folder);
    std::vector<uint32_t> ids;
    reader.forEachApp ([&] (uint32_t id, const ovValveDataFile::appinfo_s& app) {
      std::vector<ovValveDataFile::appinfo_s::section_s> sections;
      ovValveDataFile::appinfo_s::section_s::parse (app.root, app.length, app.strings, sections);
      ids.push_back (id);
    });
    for (const uint32_t id : ids)
    {
      // A new record for each id, so values extracted from one app cannot carry over to the next.
      auto record = std::make_shared<app_record_steam_s> (id);
      record->install_dir = L"C:\\Games\\G";
      app_list_t list = { { std::string (), record } };
      reader.getAppInfo (id, list);
    }
  };

  // appinfo.vdf in its three versions; the offsets of each entry's size and of the table.
  static ovtest::TempDir single (L"mut-appinfo1");
  mutation_row_s whole;
  whole.name       = "steam-appinfo-file";
  whole.iterations = kFileCases;
  for (const uint8_t version : { uint8_t (0x27), uint8_t (0x28), uint8_t (0x29) })
  {
    appinfogen::single_layout_s layout;
    whole.fixtures.push_back (appinfogen::SingleFile (version, apps, &layout));
    // The size follows the first 4 bytes of an entry, so an entry at 100 gives the field 104. The
    // row has one flat list: offsets from all three versions are pooled, not tied to their own
    // fixture.
    for (const size_t at : layout.entryOffsets)
      whole.fields.push_back (at + 4);
    // A table offset of 0 means this version's file has no string table. Otherwise both the header
    // field at 8 that locates the table and the table's own start are targets.
    if (layout.tableOffset != 0)
      whole.fields.insert (whole.fields.end (), { size_t (8), layout.tableOffset });
  }
  whole.parse = [extractAll] (const uint8_t* data, size_t size) {
    mutationtest::WriteCase (single / L"appinfo.vdf", data, size);
    extractAll (single.path ());
  };
  ovtest::RunMutationRow (whole);

  // Split files: the header's counts and sizes, every index entry's offset, size and span.
  static ovtest::TempDir split (L"mut-appinfo2");
  // The subfolder must exist before the first case is written into it. This row has a temporary
  // folder of its own, so the reader cannot pick up the appinfo.vdf left by the row above.
  CreateDirectoryW ((split / L"appinfo").c_str (), nullptr);
  appinfogen::split_layout_s layout;
  mutation_row_s parts;
  parts.name       = "steam-appinfo-split";
  parts.iterations = kFileCases;
  parts.fixtures   = { appinfogen::SplitFile (apps, &layout) };
  parts.fields     = { 16, 20, 24, 28, 32 };
  // Three neighbouring 4-byte fields per index entry: an entry at 64 gives 68, 72 and 76.
  for (const size_t at : layout.indexEntries)
    parts.fields.insert (parts.fields.end (), { at + 4, at + 8, at + 12 });
  parts.parse = [extractAll] (const uint8_t* data, size_t size) {
    mutationtest::WriteCase (split / L"appinfo\\appinfo_0.vdf", data, size);
    extractAll (split.path ());
  };
  ovtest::RunMutationRow (parts);
}

TEST (Mutation, ShellLinks)
{
  QuietLog quiet;
  mutation_row_s row;
  row.name     = "shell-link";
  row.fixtures = ShellLinks ();
  // In the shell link format, the header size stands at 0 and the link flags at 0x14. The header
  // is 0x4C bytes long, so the last offset is the first byte after it, where the ID list's size
  // stands if there is one.
  row.fields   = { 0, 0x14, 0x4C };
  row.parse    = [] (const uint8_t* data, size_t size) {
    naro_shell_link_s link;
    NARO_Store_ParseShellLink (data, size, link);
  };
  ovtest::RunMutationRow (row);
}

TEST (Mutation, XboxGamingRootAndManifest)
{
  QuietLog quiet;
  mutation_row_s row;
  row.name     = "xbox-gamingroot";
  row.fixtures = { GamingRoot () };
  row.fields   = { 4 };
  row.parse    = [] (const uint8_t* data, size_t size) { NARO_Xbox_ParseGamingRoot (L"D:\\", data, size); };
  ovtest::RunMutationRow (row);

  mutation_row_s manifest;
  manifest.name     = "xbox-appxmanifest";
  manifest.fixtures = { kAppxManifest };
  // load_buffer parses a copy, so the input bytes are not written to. Input it rejects skips the
  // walk. pugixml answers a missing element with a null node and a missing attribute with an empty
  // string, so a damaged tree just ends the loop or passes an empty name.
  manifest.parse    = [] (const uint8_t* data, size_t size) {
    pugi::xml_document doc;
    if (doc.load_buffer (data, size))
      for (pugi::xml_node app = doc.document_element ().child ("Applications").child ("Application"); app;
           app = app.next_sibling ("Application"))
        NARO_Xbox_PackageFilePath (L"C:\\G", app.attribute ("Executable").value ());
  };
  ovtest::RunMutationRow (manifest);
}

TEST (Mutation, UbisoftCacheAndConfiguration)
{
  QuietLog quiet;
  mutation_row_s row;
  row.name     = "ubisoft-cache";
  // Two products in one file, so damage to the first one's framing also affects how the second is
  // found.
  row.fixtures = { ubisofttest::wire_s ().product (5, kUbisoftYaml).product (7, "version: 2.0\nroot:\n  name: x\n").bytes };
  row.parse    = [] (const uint8_t* data, size_t size) {
    // A new map for each case keeps earlier results out of this one's heap count.
    ubisoft_config_map_t map;
    NARO_Ubisoft_ParseConfigurationsFile (data, size, map);
  };
  ovtest::RunMutationRow (row);

  // The same YAML without the cache framing around it, so every mutation lands in the text the
  // configuration parser reads.
  mutation_row_s yaml;
  yaml.name     = "ubisoft-yaml";
  yaml.fixtures = { kUbisoftYaml };
  yaml.parse    = [] (const uint8_t* data, size_t size) { ubisoft_config_parser_s::Parse (Text (data, size)); };
  ovtest::RunMutationRow (yaml);
}

TEST (Mutation, IniAndCatalogues)
{
  QuietLog quiet;
  mutation_row_s ini;
  ini.name     = "ini";
  ini.fixtures = { kIni };
  ini.parse    = [] (const uint8_t* data, size_t size) {
    NARO_IniParser parser;
    // Only std::runtime_error counts as an ordinary answer here; an exception of another type,
    // bad_alloc included, leaves the parse function.
    try
    {
      NARO_IniParser_ParseString (parser, std::string (Text (data, size)));
    }
    catch (const std::runtime_error&)
    {
      // Its documented answer to a bad line, caught by its callers.
    }
  };
  ovtest::RunMutationRow (ini);

  mutation_row_s po;
  po.name     = "po-catalog";
  po.fixtures = { kPo };
  po.parse    = [] (const uint8_t* data, size_t size) {
    NARO_L10n::catalog_s catalog;
    NARO_L10n_ParsePO (Text (data, size), catalog);
  };
  ovtest::RunMutationRow (po);

  mutation_row_s patrons;
  patrons.name     = "patrons";
  // Has an empty line, a line of digits only, a name with surrounding spaces and a two-byte UTF-8
  // letter, and both kinds of line ending.
  patrons.fixtures = { "Alice\n\n12345\n \xC3\x89mile spaced \r\nBob\n" };
  patrons.parse    = [] (const uint8_t* data, size_t size) { NARO_Updater_ParsePatrons (Text (data, size), 1); };
  ovtest::RunMutationRow (patrons);
}

TEST (Mutation, JsonCaches)
{
  QuietLog quiet;
  mutation_row_s row;
  row.name     = "json-caches";
  row.fixtures = { kDbJson, "{\"path\":\"C:\\\\x\",\"write\":1,\"size\":2,\"items\":{\"a\":[false,\"A\",\"t\"]}}" };
  row.parse    = [] (const uint8_t* data, size_t size) {
    // With false as the last argument, bad input yields a discarded value instead of an exception,
    // so no try block is needed here.
    const nlohmann::json value = nlohmann::json::parse (Text (data, size), nullptr, false);
    (void) value.is_discarded ();
  };
  ovtest::RunMutationRow (row);
}
