// Readers of outside text and binary input on 1 MB of ordinary content and on 1 MB of each
// worst shape (deepest nesting, longest token, most entries).  Printed per reader and
// shape: the time, the ordinary content's time beside it and their ratio (the aim: each
// worst shape within 20 times the ordinary), and the floor, a memchr over the same bytes.
// Measures only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../tests/harness/appinfo_generator.h"
#include <stores/Epic/epic_catalog.h>
#include <stores/Steam/steam_appinfo.h>
#include <stores/Steam/steam_keyvalues.h>
#include <stores/Steam/steam_kvtree.h>
#include <stores/Ubisoft/ubisoft_library.h>
#include <stores/Xbox/xbox_library.h>
#include <stores/itch/itch_library.h>
#include <utility/ini_reader/naro_ini_parser.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_l10n.h>
#include <utility/ov_utility/naro_shell_dialogs.h>
#include <utility/updater/naro_updater_rules.h>

#include <nlohmann/json.hpp>

namespace
{
  // 1,048,576 bytes. The inputs below take a few bytes less for their repeated part, so that the
  // text wrapped around it still leaves them at about this size.
  constexpr size_t kBytes = 1 << 20;

  // Appends whole copies only, so the result never exceeds bytes and may fall short by up to one
  // piece less a byte: "0," into 9 bytes gives 4 copies, 8 bytes. The piece must not be empty, or
  // the loop would not end.
  std::string Repeat (const std::string& piece, size_t bytes = kBytes)
  {
    std::string out;
    while (out.size () + piece.size () <= bytes)
      out += piece;
    return out;
  }

  // Writes all the openings, then inner, then as many closings, so the text is balanced at any
  // depth. An empty close spends the whole budget on openings.
  std::string Nested (const std::string& open, const std::string& inner, const std::string& close, size_t bytes = kBytes)
  {
    // Rounds down: "[" and "]" around nothing give 1,048,576 / 2 = 524,288 levels. The subtraction
    // is unsigned, so inner must not be longer than bytes, and open and close must not both be
    // empty, which would divide by zero.
    const size_t depth = (bytes - inner.size ()) / (open.size () + close.size ());
    std::string out;
    out.reserve (bytes);
    for (size_t i = 0; i < depth; ++i)
      out += open;
    out += inner;
    for (size_t i = 0; i < depth; ++i)
      out += close;
    return out;
  }

  // A ZIP of count stored entries of size bytes each, named by name bytes, up to 1 MB.
  std::string ZipOf (size_t count, size_t size, size_t name)
  {
    // ZIP numbers are little-endian, so the low byte goes first and bits above 15 are dropped.
    // put32 writes the low half and then the high half: 0x04034B50 becomes the bytes 50 4B 03 04,
    // the "PK" signature.
    auto put16 = [] (std::string& o, uint32_t v) { o.push_back (char (v)); o.push_back (char (v >> 8)); };
    auto put32 = [&] (std::string& o, uint32_t v) { put16 (o, v & 0xFFFF); put16 (o, v >> 16); };
    // Two buffers grow side by side because the directory has to follow the last entry's data,
    // while each of its records is known as soon as its entry is written.
    std::string out, central;
    size_t      entries = 0;
    // An entry costs 30 + name + size bytes in out and 46 + name in central. The test charges 46
    // for both headers, so it stops slightly early. The size budget can end the loop before count
    // does: 4000 entries of 200 bytes with 16-byte names stop at 3404.
    for (size_t i = 0; i < count && out.size () + central.size () + 2 * (46 + name) + size < kBytes; ++i, ++entries)
    {
      const std::string n (name, 'n');
      // Taken before the header is written, since the directory record must point at the header's
      // first byte: 0 for the first entry, and 246 for the second when names are 16 bytes and
      // contents 200.
      const uint32_t    local = static_cast<uint32_t> (out.size ());
      // Method 0 means stored, which is why the compressed and uncompressed sizes that follow are
      // the same number.
      put32 (out, 0x04034B50); put16 (out, 20); put16 (out, 0); put16 (out, 0); put32 (out, 0); put32 (out, 0);
      put32 (out, uint32_t (size)); put32 (out, uint32_t (size)); put16 (out, uint32_t (name)); put16 (out, 0);
      out += n + std::string (size, 'd');
      // Repeats the sizes and name length of the local header. The last field is the offset saved
      // above, by which a reader gets from the directory to the entry.
      put32 (central, 0x02014B50); put16 (central, 20); put16 (central, 20); put16 (central, 0); put16 (central, 0);
      put32 (central, 0); put32 (central, 0); put32 (central, uint32_t (size)); put32 (central, uint32_t (size));
      put16 (central, uint32_t (name)); put16 (central, 0); put16 (central, 0); put16 (central, 0); put16 (central, 0);
      put32 (central, 0); put32 (central, local);
      central += n;
    }
    // Must be read before central is appended, because the closing record states where the
    // directory begins.
    const uint32_t offset = static_cast<uint32_t> (out.size ());
    out += central;
    // The closing record is 22 bytes and holds the count twice, for this disk and in total. It
    // takes entries, not count, as the loop may have stopped early. The field has 16 bits, so
    // count must stay within 65,535.
    put32 (out, 0x06054B50); put16 (out, 0); put16 (out, 0); put16 (out, uint32_t (entries)); put16 (out, uint32_t (entries));
    put32 (out, uint32_t (central.size ())); put32 (out, offset); put16 (out, 0);
    return out;
  }

  // A label for the printed row and the input it stands for.
  struct shape_s { const char* name; std::string bytes; };
  // One row of the comparison. read drops its result, as only the time matters, and worst lists
  // just the shapes the format can express: INI, PO and ZIP inputs have no nesting entry.
  struct reader_s
  {
    const char*                             name;
    std::function<void (const std::string&)> read;
    std::string                             ordinary;
    std::vector<shape_s>                    worst;
  };

  // Times a single call, with no averaging. The steady clock never steps back, so a change of the
  // system time can't distort or negate the result.
  double Seconds (const std::function<void ()>& f)
  {
    const auto t0 = std::chrono::steady_clock::now ();
    f ();
    return std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();
  }

  // Builds every input up front and keeps it in memory, so that no construction falls inside a
  // measured call. Each lambda adapts one reader to the common signature and creates its output
  // objects anew, so nothing carries over from one shape to the next.
  std::vector<reader_s> Readers (void)
  {
    std::vector<reader_s> r;
    const std::string acfPair = "\t\t\"key\"\t\t\"value\"\n";
    // The ordinary text repeats the very section the key path asks for. The nested shape takes 8
    // bytes a level, so 131,072 levels, and the entry shape 6 bytes for an empty key and value, so
    // 174,757 pairs.
    r.push_back ({ "steam-keyvalues",
                   [] (const std::string& t) { OV_Steam_KeyValues::getKeys (t, { "AppState", "UserConfig" }); },
                   "\"AppState\"\n{\n" + Repeat ("\t\"UserConfig\"\n\t{\n" + acfPair + acfPair + "\t}\n", kBytes - 16) + "}\n",
                   { { "deepest nesting", Nested ("\"s\" { ", "", "} ") },
                     { "longest token", "\"AppState\" { \"k\" \"" + std::string (kBytes - 32, 'x') + "\" }" },
                     { "most entries", "\"AppState\" { " + Repeat ("\"\" \"\" ", kBytes - 32) + "}" } } });
    // The nesting and entry shapes use unquoted words, which pack more tokens into the same bytes:
    // "s { " and "} " give 174,762 levels, and "k v " gives 262,140 pairs.
    r.push_back ({ "steam-kvtree", [] (const std::string& t) { NARO_Steam_ParseKeyValuesTree (t); },
                   "\"UserLocalConfigStore\"\n{\n" + Repeat ("\t\"app\"\n\t{\n" + acfPair + acfPair + "\t}\n", kBytes - 32) + "}\n",
                   { { "deepest nesting", Nested ("s { ", "", "} ") },
                     { "longest token", "\"a\" { \"k\" \"" + std::string (kBytes - 32, 'x') + "\" }" },
                     { "most entries", "\"a\" { " + Repeat ("k v ", kBytes - 16) + "}" } } });

    appinfogen::string_table_s table;
    std::string apps;
    for (const appinfogen::app_s& a : appinfogen::RandomApps (2000, 5))
      apps += appinfogen::RootBytes (a, nullptr);
    // Only ever shortens, thanks to the min. The cut may fall inside the last app's bytes.
    apps.resize (std::min (apps.size (), kBytes));
    // In this binary form 0 opens a section, 1 starts a string and 8 closes a section, with names
    // ended by a zero. A run of zeros therefore opens a section with an empty name every two
    // bytes. The literals are given explicit lengths because a std::string made from a plain
    // literal would end at its first zero byte.
    r.push_back ({ "steam-appinfo-sections",
                   [] (const std::string& t) {
                     std::vector<ovValveDataFile::appinfo_s::section_s> out;
                     ovValveDataFile::appinfo_s::section_s::parse (reinterpret_cast<const uint8_t*> (t.data ()), t.size (), nullptr, out);
                   },
                   apps,
                   { { "deepest nesting", std::string (kBytes, '\0') },
                     { "longest token", std::string ("\0a\0\x01k\0", 6) + std::string (kBytes - 16, 'x') + std::string ("\0\x08\x08", 3) },
                     { "most entries", std::string ("\0a\0", 3) + Repeat (std::string ("\x01\0\0", 3), kBytes - 8) + "\x08" } } });

    const std::string yamlEntry = "  - name: Game\n    path:\n      relative: bin/game.exe\n";
    r.push_back ({ "ubisoft-yaml", [] (const std::string& t) { ubisoft_config_parser_s::Parse (t); },
                   "root:\n  executables:\n" + Repeat (yamlEntry, kBytes - 32),
                   { { "deepest nesting", Nested (" a:\n", "", "") },
                     { "longest token", "root: " + std::string (kBytes - 16, 'x') + "\n" },
                     { "most entries", Repeat ("a: b\n") } } });
    // A bad line or a repeated key is the INI parser's runtime_error, caught by its callers.
    std::string iniSections;
    // The number keeps each section name different, so that Key and Other are not repeated within
    // one section, which the parser rejects. A round adds fewer than 64 bytes, so the text stays
    // below 1 MB.
    for (size_t n = 0; iniSections.size () < kBytes - 64; ++n)
      iniSections += "[Section" + std::to_string (n) + "]\nKey=Value\nOther = 1.0\n";
    // A throw and its catch count in the measured time when a shape is refused.
    r.push_back ({ "ini",
                   [] (const std::string& t) {
                     NARO_IniParser p;
                     try { NARO_IniParser_ParseString (p, t); } catch (const std::runtime_error&) { }
                   },
                   iniSections,
                   { { "longest token", "[S]\nK=" + std::string (kBytes - 8, 'x') + "\n" },
                     { "most entries", Repeat ("[S]\n") } } });
    // The entry shape is 349,525 empty quoted strings, with no msgid or msgstr before them.
    r.push_back ({ "po-catalog", [] (const std::string& t) { NARO_L10n::catalog_s c; NARO_L10n_ParsePO (t, c); },
                   Repeat ("msgid \"Launch game\"\nmsgstr \"Spiel starten\"\n\n"),
                   { { "longest token", "msgid \"" + std::string (kBytes - 32, 'x') + "\"\nmsgstr \"y\"\n" },
                     { "most entries", Repeat ("\"\"\n") } } });
    // The false turns exceptions off: malformed text yields a discarded value and no throw.
    // Repeated pieces end in a comma, which JSON doesn't allow before a closing bracket, so a last
    // element without one ("{}" or "0") completes each list, here and in the readers below.
    r.push_back ({ "json", [] (const std::string& t) { (void) nlohmann::json::parse (t, nullptr, false).is_discarded (); },
                   "[" + Repeat ("{\"Name\":\"Game\",\"LastPlayed\":\"1700000000\"},", kBytes - 8) + "{}]",
                   { { "deepest nesting", Nested ("[", "", "]") },
                     { "longest token", "\"" + std::string (kBytes - 8, 'x') + "\"" },
                     { "most entries", "[" + Repeat ("0,", kBytes - 8) + "0]" } } });

    // The worst shapes sit under "items", where the ordinary catalogue keeps its entries, and not
    // at the top of the document.
    r.push_back ({ "epic-catalogue", [] (const std::string& t) { NARO_Epic_ParseCatalog (t); },
                   "{\"items\":{" + Repeat ("\"4fe75bbc5a674f4f9b356b5c90567da5\":{\"item\":{\"title\":\"Fortnite\",\"mainGameItem\":null,"
                                            "\"keyImages\":[{\"type\":\"DieselGameBoxTall\",\"url\":\"https://cdn/b.jpg\"}]}},", kBytes - 64) +
                   "\"z\":{\"item\":{\"title\":\"z\"}}}}",
                   { { "deepest nesting", "{\"items\":" + Nested ("{\"a\":", "0", "}", kBytes - 16) + "}" },
                     { "longest token", "{\"items\":{\"k\":{\"item\":{\"title\":\"" + std::string (kBytes - 64, 'x') + "\"}}}}" },
                     { "most entries", "{\"items\":{" + Repeat ("\"\":{},", kBytes - 32) + "\"\":{}}}" } } });

    const std::string candidate = "{\"flavor\":\"windows\",\"path\":\"bin/game.exe\",\"windowsInfo\":{\"gui\":true}},";
    // The four backslashes in the source are two in the JSON text, which a JSON parser reads as
    // one.
    r.push_back ({ "itch-verdict", [] (const std::string& t) { NARO_itch_VerdictOptions (t, L"C:\\Games\\itch\\Game"); },
                   "{\"basePath\":\"C:\\\\Games\\\\x\",\"candidates\":[" + Repeat (candidate, kBytes - 64) + "{}]}",
                   { { "deepest nesting", "{\"candidates\":" + Nested ("[", "", "]", kBytes - 32) + "}" },
                     { "longest token", "{\"basePath\":\"" + std::string (kBytes - 32, 'x') + "\"}" },
                     { "most entries", "{\"candidates\":[" + Repeat ("{\"flavor\":\"windows\",\"path\":\"a\"},", kBytes - 32) +
                                       "{}]}" } } });

    const std::string image = "{\"ImagePurpose\":\"Logo\",\"Uri\":\"//store-images.s-microsoft.com/image/apps.1\",\"Width\":300},";
    // The ordinary images have the purpose "Logo", while the token and entry shapes use "Poster".
    // The short address in the entry shape fits about 27,600 images into the megabyte.
    r.push_back ({ "xbox-store-json",
                   [] (const std::string& t) {
                     std::vector<std::wstring> posters;
                     NARO_Xbox_ReadCataloguePosters (t, L"https://", "", posters);
                   },
                   "{\"Products\":[{\"LocalizedProperties\":[{\"Images\":[" + Repeat (image, kBytes - 64) + "{\"ImagePurpose\":\"x\"}]}]}]}",
                   { { "deepest nesting", "{\"Products\":" + Nested ("[", "", "]", kBytes - 32) + "}" },
                     { "longest token", "{\"Products\":[{\"LocalizedProperties\":[{\"Images\":[{\"ImagePurpose\":\"Poster\",\"Uri\":\"//" +
                                        std::string (kBytes - 128, 'x') + "\"}]}]}]}" },
                     { "most entries", "{\"Products\":[{\"LocalizedProperties\":[{\"Images\":[" +
                                       Repeat ("{\"ImagePurpose\":\"Poster\",\"Uri\":\"//a\"},", kBytes - 128) +
                                       "{\"ImagePurpose\":\"x\"}]}]}]}" } } });

    const std::string version = "{\"Name\":\"1.2.5\",\"Description\":\"Orvane 1.2.5\",\"Branches\":[\"Website\"],"
                                "\"ReleaseNotes\":\"five\",\"Installer\":\"https://cdn.example/Orvane_1.2.5.exe\"},";
    // The time covers the JSON parse as well as both rule functions, so it is best read beside the
    // plain json row.
    r.push_back ({ "release-manifest",
                   [] (const std::string& t) {
                     const nlohmann::json doc = nlohmann::json::parse (t, nullptr, false);
                     // A discarded parse result is not an object either, so malformed text leaves
                     // here too.
                     if (! doc.is_object ())
                       return;
                     // at throws when "Main" is missing, and the functions may meet values of an
                     // unexpected type in the worst shapes. Such a throw ends this one reading and
                     // the run goes on.
                     try
                     {
                       std::vector<NARO_Updater::channel_s> channels;
                       NARO_Updater_ReadChannels (doc.at ("Main"), "Website", channels);
                       NARO_Updater::UpdateInfo info;
                       std::string              error;
                       NARO_Updater_ExamineVersions (doc.at ("Main"), "Website", "1.0.0", false, naro_update_texts_s (), info, &error);
                     }
                     catch (const std::exception&)
                     {
                     }
                   },
                   "{\"Main\":{\"Branches\":[{\"Name\":\"Website\",\"Description\":\"Release\"}],\"Versions\":[" +
                   Repeat (version, kBytes - 128) + "{\"Name\":\"0.1\"}]}}",
                   { { "deepest nesting", "{\"Main\":" + Nested ("{\"Main\":", "0", "}", kBytes - 16) + "}" },
                     { "longest token", "{\"Main\":{\"Versions\":[{\"Name\":\"2.0\",\"Branches\":[\"Website\"],\"ReleaseNotes\":\"" +
                                        std::string (kBytes - 128, 'x') + "\"}]}}" },
                     { "most entries", "{\"Main\":{\"Branches\":[" + Repeat ("{\"Name\":\"b\"},", kBytes - 64) + "{}]}}" } } });

    // The span views the string's own bytes without a copy. The token shape is one entry whose
    // name has 65,535 bytes, the most its 16-bit length can state. The entry shape asks for 65,535
    // empty files, but the size budget ends it at 13,442.
    r.push_back ({ "zip-directory",
                   [] (const std::string& t) {
                     std::vector<NARO_ZipFileRecord_s> records;
                     NARO_Zip_ReadDirectory (std::span<const uint8_t> (reinterpret_cast<const uint8_t*> (t.data ()), t.size ()), records);
                   },
                   ZipOf (4000, 200, 16), { { "longest token", ZipOf (1, 1024, 0xFFFF) }, { "most entries", ZipOf (0xFFFF, 0, 1) } } });
    return r;
  }

  // The printed table is the result. The time the benchmark library reports is that of the whole
  // pass over all readers and shapes.
  void ScanTimes (benchmark::State& state)
  {
    // Messages about malformed input would otherwise be written during the measured calls and
    // counted as parsing.
    if (ovlog::Get () != nullptr)   // a program without a logger logs nothing
      ovlog::Get ()->setMaxSeverity (ovlog::none);
    const std::vector<reader_s> readers = Readers ();
    for (auto _ : state)
      for (const reader_s& reader : readers)
      {
        // Measured once per reader and used as the divisor for each of its shapes.
        const double ordinary = Seconds ([&] { reader.read (reader.ordinary); });
        // DoNotOptimize uses the pointer memchr returns. Without it the call has no visible effect
        // and could be dropped.
        const double floor    = Seconds ([&] { benchmark::DoNotOptimize (std::memchr (reader.ordinary.data (), 1, reader.ordinary.size ())); });
        for (const shape_s& shape : reader.worst)
        {
          const double worst = Seconds ([&] { reader.read (shape.bytes); });
          // A ratio of 0.0 means the ordinary time was too short to register. Otherwise 30 ms
          // against 2 ms prints 15.0, within the aim.
          std::printf ("%-24s %-16s %9.2f ms   ordinary %8.2f ms   ratio %6.1f (aim <= 20)   floor %6.3f ms\n", reader.name,
                       shape.name, worst * 1000.0, ordinary * 1000.0, ordinary > 0 ? worst / ordinary : 0.0, floor * 1000.0);
        }
      }
  }
}

// The fixed count of one stops the library from repeating the pass to fill its minimum time, which
// would print the table again for each repeat.
BENCHMARK (ScanTimes)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN ();
