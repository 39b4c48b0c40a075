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
#include <stores/Steam/steam_appinfo.h>
#include <stores/Steam/steam_keyvalues.h>
#include <stores/Steam/steam_kvtree.h>
#include <stores/Ubisoft/ubisoft_library.h>
#include <utility/ini_reader/naro_ini_parser.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_l10n.h>

#include <nlohmann/json.hpp>

namespace
{
  constexpr size_t kBytes = 1 << 20;

  std::string Repeat (const std::string& piece, size_t bytes = kBytes)
  {
    std::string out;
    while (out.size () + piece.size () <= bytes)
      out += piece;
    return out;
  }

  std::string Nested (const std::string& open, const std::string& inner, const std::string& close, size_t bytes = kBytes)
  {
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

  struct shape_s { const char* name; std::string bytes; };
  struct reader_s
  {
    const char*                             name;
    std::function<void (const std::string&)> read;
    std::string                             ordinary;
    std::vector<shape_s>                    worst;
  };

  double Seconds (const std::function<void ()>& f)
  {
    const auto t0 = std::chrono::steady_clock::now ();
    f ();
    return std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();
  }

  std::vector<reader_s> Readers (void)
  {
    std::vector<reader_s> r;
    const std::string acfPair = "\t\t\"key\"\t\t\"value\"\n";
    r.push_back ({ "steam-keyvalues",
                   [] (const std::string& t) { OV_Steam_KeyValues::getKeys (t, { "AppState", "UserConfig" }); },
                   "\"AppState\"\n{\n" + Repeat ("\t\"UserConfig\"\n\t{\n" + acfPair + acfPair + "\t}\n", kBytes - 16) + "}\n",
                   { { "deepest nesting", Nested ("\"s\" { ", "", "} ") },
                     { "longest token", "\"AppState\" { \"k\" \"" + std::string (kBytes - 32, 'x') + "\" }" },
                     { "most entries", "\"AppState\" { " + Repeat ("\"\" \"\" ", kBytes - 32) + "}" } } });
    r.push_back ({ "steam-kvtree", [] (const std::string& t) { NARO_Steam_ParseKeyValuesTree (t); },
                   "\"UserLocalConfigStore\"\n{\n" + Repeat ("\t\"app\"\n\t{\n" + acfPair + acfPair + "\t}\n", kBytes - 32) + "}\n",
                   { { "deepest nesting", Nested ("s { ", "", "} ") },
                     { "longest token", "\"a\" { \"k\" \"" + std::string (kBytes - 32, 'x') + "\" }" },
                     { "most entries", "\"a\" { " + Repeat ("k v ", kBytes - 16) + "}" } } });

    appinfogen::string_table_s table;
    std::string apps;
    for (const appinfogen::app_s& a : appinfogen::RandomApps (2000, 5))
      apps += appinfogen::RootBytes (a, nullptr);
    apps.resize (std::min (apps.size (), kBytes));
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
    r.push_back ({ "ini", [] (const std::string& t) { NARO_IniParser p; NARO_IniParser_ParseString (p, t); },
                   Repeat ("[Section]\nKey=Value\nOther = 1.0\n"),
                   { { "longest token", "[S]\nK=" + std::string (kBytes - 8, 'x') + "\n" },
                     { "most entries", Repeat ("[S]\n") } } });
    r.push_back ({ "po-catalog", [] (const std::string& t) { NARO_L10n::catalog_s c; NARO_L10n_ParsePO (t, c); },
                   Repeat ("msgid \"Launch game\"\nmsgstr \"Spiel starten\"\n\n"),
                   { { "longest token", "msgid \"" + std::string (kBytes - 32, 'x') + "\"\nmsgstr \"y\"\n" },
                     { "most entries", Repeat ("\"\"\n") } } });
    r.push_back ({ "json", [] (const std::string& t) { (void) nlohmann::json::parse (t, nullptr, false).is_discarded (); },
                   "[" + Repeat ("{\"Name\":\"Game\",\"LastPlayed\":\"1700000000\"},", kBytes - 8) + "{}]",
                   { { "deepest nesting", Nested ("[", "", "]") },
                     { "longest token", "\"" + std::string (kBytes - 8, 'x') + "\"" },
                     { "most entries", "[" + Repeat ("0,", kBytes - 8) + "0]" } } });
    return r;
  }

  void ScanTimes (benchmark::State& state)
  {
    ovlog::Get ()->setMaxSeverity (ovlog::none);
    const std::vector<reader_s> readers = Readers ();
    for (auto _ : state)
      for (const reader_s& reader : readers)
      {
        const double ordinary = Seconds ([&] { reader.read (reader.ordinary); });
        const double floor    = Seconds ([&] { benchmark::DoNotOptimize (std::memchr (reader.ordinary.data (), 1, reader.ordinary.size ())); });
        for (const shape_s& shape : reader.worst)
        {
          const double worst = Seconds ([&] { reader.read (shape.bytes); });
          std::printf ("%-24s %-16s %9.2f ms   ordinary %8.2f ms   ratio %6.1f (aim <= 20)   floor %6.3f ms\n", reader.name,
                       shape.name, worst * 1000.0, ordinary * 1000.0, ordinary > 0 ? worst / ordinary : 0.0, floor * 1000.0);
        }
      }
  }
}

BENCHMARK (ScanTimes)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN ();
