// File-detection rules: the rule file's reader, the pattern translation and indexes, and
// the matcher of one scan.  Pure computation on text and paths: no files, no threads,
// no locks.  A RuleSet is built once and then only read (from any thread); a matcher_s
// lives for one scan on one thread.
//
// Index:
//   Search bounds
//   pattern_s ............ one compiled pattern (PCRE2, bounded search)
//   rule_s, RuleSet ...... the parsed rule file with its extension index
//   matcher_s ............ hits of one scan, the Godot pack test, the engine deduction
//   Steps ................ _TranslatePattern, _RequiredLiteral, _PatternExtensions, ...
//
// Rule patterns come from the network and run against every path of every game, so
// they are matched by PCRE2 with bounded work: a search that reaches a bound counts as
// no match.  Translated patterns keep the ECMAScript meaning: no capture groups, '$'
// only at the very end, \xhh and \uhhhh as in ECMAScript, bytes (no UTF mode), and any
// "(?" group other than "(?:", "(?=" and "(?!" is refused when the rule is compiled.
#pragma once

#include "naro_file_detection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace NARO_FileDetection
{
  // ---- Search bounds (one pattern search over one path) ------------------------------

  constexpr uint32_t SearchMatchLimit = 100000;  // backtracking steps
  constexpr uint32_t SearchDepthLimit = 10000;   // nested backtracking points
  constexpr uint32_t SearchHeapKiB    = 8192;    // heap for backtracking frames

  // ---- pattern_s -------------------------------------------------------------------

  class pattern_s
  {
  public:
    // Compiles a translated pattern; false with the reason in error when it does not.
    bool Compile (std::string_view translated, std::string* error);
    // True when text holds a match anywhere.  A search that fails in any way (a bound
    // reached included) is no match.  scratch: match data of the calling thread.
    bool Search (std::string_view text, pcre2_real_match_data_8* scratch) const;
    bool IsCompiled (void) const { return m_code != nullptr; }

  private:
    std::shared_ptr<pcre2_real_code_8> m_code;
  };

  // Match data for one thread's searches (any pattern); freed by the deleter.
  struct match_scratch_deleter_s { void operator() (pcre2_real_match_data_8* data) const; };
  using match_scratch_t = std::unique_ptr<pcre2_real_match_data_8, match_scratch_deleter_s>;
  match_scratch_t NewMatchScratch (void);

  // ---- Rules -----------------------------------------------------------------------

  struct rule_s
  {
    std::string section;
    std::string key;
    std::string id;            // section + "." + key
    int32_t     kind = Other;  // from the section's exact name
    uint32_t    sectionIndex = 0;
    std::string literal;       // text every match contains; empty when none is known
    pattern_s   pattern;
  };

  struct RuleSet
  {
    std::vector<rule_s>                                     rules;     // file order
    std::vector<std::string>                                sections;  // order of first appearance
    std::unordered_map<std::string, std::vector<uint32_t>>  byExtension;
    std::vector<uint32_t>                                   general;   // rules that need no extension
    uint64_t                                                hash = 0;  // FNV-1a of the text as read

    // Replaces the contents with the rules of text; false, changing nothing, when the text
    // holds no usable rule.  A rule whose pattern does not compile is left out and, when
    // skipped is given, reported there as id + ": " + value + " (" + reason + ")".
    bool Parse (std::string_view text, std::vector<std::string>* skipped);
    // The rules to try for an entry with this extension (ascending indexes).
    const std::vector<uint32_t>& Candidates (std::string_view extension) const;
  };

  // ---- matcher_s -------------------------------------------------------------------

  struct matcher_s
  {
    struct hit_s
    {
      uint32_t    count = 0;
      std::string first;
    };

    const RuleSet&                  ruleSet;
    std::map<std::string, hit_s>    hits;       // by the bytes of the rule id
    std::vector<int32_t>            lastEntry;  // per section: the last entry that hit it
    int32_t                         counter = 0;
    std::vector<std::string>        pckFiles;
    std::unordered_set<std::string> expectedPcks;

    explicit matcher_s (const RuleSet& rules);

    // One folder entry, its path relative to the game folder in _EntryPath form.
    void        Feed          (std::string_view path, bool isDirectory);
    // The scan's result (status 2); the caller fills entries, truncated and scanned.
    result_s    Finish        (void);
    void        NoteGodotFile (std::string_view path, std::string_view extension);
    bool        HasGodotPack  (void) const;
    std::string DeduceEngine  (void) const;
    bool        Has           (std::string_view id) const;
    bool        Lacks         (std::string_view id) const { return ! Has (id); }

  private:
    match_scratch_t m_scratch;
  };

  // ---- Steps -----------------------------------------------------------------------

  std::string_view         _Trim                    (std::string_view text);  // space, tab, CR, LF
  std::string              _TranslatePattern        (std::string_view pattern);
  bool                     _HasTopLevelAlternation  (std::string_view pattern);
  std::string              _RequiredLiteral         (std::string_view translated);
  std::vector<std::string> _PatternExtensions       (std::string_view translated);
  // '\' to '/', ASCII capitals lowered, leading "./" pairs and '/' and trailing '/' removed.
  std::string              _EntryPath               (std::string_view path);
  // The last component's text after its last '.'; empty without one or when it ends the path.
  std::string_view         _EntryExtension          (std::string_view path);
  int32_t                  _KindFromSection         (std::string_view name);
  // By kind, then by name with ASCII case folded and bytes compared as signed.
  bool                     _DetectionLess           (const detection_s& a, const detection_s& b);
  // A detection with id, name and kind taken from an id; false when the id has no '.'.
  bool                     _DetectionFromId         (std::string_view id, detection_s& out);
}
