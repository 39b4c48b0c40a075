// File-detection rules and matching (see naro_file_detection_rules.h).
//
// Index:
//   Results ........... result_s helpers, _DetectionLess, kinds
//   Patterns .......... pattern_s (PCRE2), the group-syntax check
//   Translation ....... _TranslatePattern, _HasTopLevelAlternation, _RequiredLiteral,
//                       _PatternExtensions
//   Rule file ......... RuleSet::Parse, RuleSet::Candidates
//   Matching .......... _EntryPath, matcher_s
#include "utility/games/naro_file_detection_rules.h"

#include <pcre2.h>

#include <algorithm>

#include "utility/ini_reader/naro_ini_model.h"
#include "utility/ov_utility/naro_hash.h"
#include "utility/ov_utility/naro_util_text.h"

namespace NARO_FileDetection
{
  namespace
  {
    bool _IsAsciiAlnum (char c)
    {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    // '_' counts as a word character, so an extension such as x86_64 stays in one piece in
    // _PatternExtensions.
    bool _IsWordChar (char c) { return _IsAsciiAlnum (c) || c == '_'; }
    bool _IsDigit    (char c) { return c >= '0' && c <= '9'; }
    // Folds A to Z and leaves other bytes alone, independent of the locale. Patterns and entry
    // paths both go through it, which is what makes matching case-insensitive without a regex
    // option.
    char _FoldAscii  (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

    // Length of the bound "{m}", "{m,}" or "{m,n}" starting at p [i] ('{'), 0 when none;
    // min receives m.
    size_t _BoundLength (std::string_view p, size_t i, uint32_t* min)
    {
      size_t j = i + 1;
      uint32_t m = 0;
      const size_t firstDigit = j;
      while (j < p.size () && _IsDigit (p [j]))
      {
        // Stops growing once m passes 100000000, so m can reach at most 1000000009 and never
        // wraps. _RequiredLiteral only needs to know whether the minimum is 0.
        m = (m > 100000000u) ? m : m * 10 + static_cast<uint32_t> (p [j] - '0');
        ++j;
      }
      // A bound needs a first number; "{,5}" and "{abc}" give 0, and the translation then treats
      // the brace as literal text.
      if (j == firstDigit)
        return 0;
      if (j < p.size () && p [j] == ',')
      {
        ++j;
        while (j < p.size () && _IsDigit (p [j]))
          ++j;
      }
      if (j >= p.size () || p [j] != '}')
        return 0;
      if (min != nullptr)
        *min = m;
      return j + 1 - i;
    }

    // Index just past the bracket expression that opens at p [i] ('['), or p.size ().
    size_t _SkipBracket (std::string_view p, size_t i)
    {
      size_t j = i + 1;
      if (j < p.size () && p [j] == '^')
        ++j;
      // A ']' right after "[" or "[^" is a member of the set and does not close it.
      if (j < p.size () && p [j] == ']')
        ++j;
      while (j < p.size () && p [j] != ']')
        j += (p [j] == '\\') ? 2 : 1;
      // An unclosed bracket or a trailing backslash can push j past the end, so the result is
      // clamped to p.size () and callers can use it as an index.
      return std::min (j + 1, p.size ());
    }

    // Index just past the group that opens at p [i] ('('), or p.size ().
    size_t _SkipGroup (std::string_view p, size_t i)
    {
      // Counts nested parentheses while stepping over escapes and bracket expressions, because
      // "\(" and "[(]" hold a parenthesis that opens nothing. The count starts at 0 and the scan
      // starts on the opening '(' itself, so the matching ')' is the one that brings it back to 0.
      int depth = 0;
      size_t j = i;
      while (j < p.size ())
      {
        const char c = p [j];
        if (c == '\\')
          j += 2;
        else if (c == '[')
          j = _SkipBracket (p, j);
        else if (c == '(')
        {
          ++depth;
          ++j;
        }
        else if (c == ')')
        {
          ++j;
          if (--depth == 0)
            return j;
        }
        else
          ++j;
      }
      return p.size ();
    }

    // Groups the ECMAScript grammar has are "(", "(?:", "(?=" and "(?!"; any other "(?"
    // (inline flags, named groups, look-behind, comments) and PCRE2's "(*" verbs are not
    // part of it.  Offset of the first such group, or npos.
    size_t _ForeignGroup (std::string_view p)
    {
      size_t i = 0;
      while (i < p.size ())
      {
        const char c = p [i];
        if (c == '\\')
          i += 2;
        else if (c == '[')
          i = _SkipBracket (p, i);
        else if (c == '(' && i + 1 < p.size () && (p [i + 1] == '?' || p [i + 1] == '*'))
        {
          // A "(?" cut off by the end of the text is reported too, so the three-character step
          // below stays inside the pattern.
          if (p [i + 1] == '*' || i + 2 >= p.size () || (p [i + 2] != ':' && p [i + 2] != '=' && p [i + 2] != '!'))
            return i;
          i += 3;
        }
        else
          ++i;
      }
      return std::string_view::npos;
    }

    // The bounds every search runs under; shared and only read.
    pcre2_match_context* _SearchContext (void)
    {
      // Built once by the first search; C++ makes the initialization of a local static
      // thread-safe. If the creation yields null, pcre2_match accepts that and runs under the
      // library's default limits.
      static pcre2_match_context* const context = [] {
        pcre2_match_context* c = pcre2_match_context_create (nullptr);
        if (c != nullptr)
        {
          pcre2_set_match_limit (c, SearchMatchLimit);
          pcre2_set_depth_limit (c, SearchDepthLimit);
          pcre2_set_heap_limit  (c, SearchHeapKiB);
        }
        return c;
      } ();
      return context;
    }

    // Lets the shared pointer in pattern_s release the code through PCRE2, so copies of a pattern
    // share one compiled program that is freed with the last of them.
    struct code_deleter_s
    {
      void operator() (pcre2_code* code) const { pcre2_code_free (code); }
    };
  }

  // ---- Results ----------------------------------------------------------------------

  bool result_s::HasKind (int32_t kind) const
  {
    return std::any_of (detections.begin (), detections.end (),
                        [kind] (const detection_s& d) { return d.kind == kind; });
  }

  // The pointers refer into detections, so they are valid only while this result is alive and
  // unchanged. Hold the result_ptr for as long as they are used.
  std::vector<const detection_s*> result_s::GetMatchesOfKind (int32_t kind) const
  {
    std::vector<const detection_s*> out;
    for (const detection_s& d : detections)
      if (d.kind == kind)
        out.push_back (&d);
    return out;
  }

  std::string result_s::GetMatchNames (int32_t kind) const
  {
    std::string out;
    for (const detection_s& d : detections)
    {
      if (d.kind != kind)
        continue;
      std::string name = d.name;
      // Has to run before the underscores are replaced, or the marker would no longer be found:
      // "Lime_OR_OpenFL" becomes "Lime / OpenFL", not "Lime OR OpenFL".
      NARO_Util_ReplaceAll (name, "_OR_", " / ");
      std::replace (name.begin (), name.end (), '_', ' ');
      if (! out.empty ())
        out += ", ";
      out += name;
    }
    return out;
  }

  // The comparison is case-sensitive, and a section outside the table gives Other instead of an
  // error, so a rule file may introduce new sections.
  int32_t _KindFromSection (std::string_view name)
  {
    struct kind_name_s { const char* name; int32_t kind; };
    static constexpr kind_name_s kinds [] = {
      { "Engine", Engine }, { "Evidence", Evidence }, { "Container", Container }, { "Emulator", Emulator },
      { "AntiCheat", AntiCheat }, { "SDK", SDK }, { "Launcher", Launcher },
    };
    for (const kind_name_s& k : kinds)
      if (name == k.name)
        return k.kind;
    return Other;
  }

  // Splits at the first '.', so a key may contain further dots. Without a dot it returns false and
  // leaves out untouched; on success it sets only id, name and kind and leaves the remaining
  // fields as they were.
  bool _DetectionFromId (std::string_view id, detection_s& out)
  {
    const size_t dot = id.find ('.');
    if (dot == std::string_view::npos)
      return false;
    out.id   = std::string (id);
    out.name = std::string (id.substr (dot + 1));
    out.kind = _KindFromSection (id.substr (0, dot));
    return true;
  }

  // Strict weak ordering for std::sort: kind by number, then the name with ASCII case folded, then
  // the shorter name first. Names that differ only in case compare as equal.
  bool _DetectionLess (const detection_s& a, const detection_s& b)
  {
    if (a.kind != b.kind)
      return a.kind < b.kind;
    const size_t n = std::min (a.name.size (), b.name.size ());
    for (size_t i = 0; i < n; ++i)
    {
      // Bytes are compared as signed values, so those from 0x80 up are negative and sort before
      // ASCII characters.
      const signed char x = static_cast<signed char> (_FoldAscii (a.name [i]));
      const signed char y = static_cast<signed char> (_FoldAscii (b.name [i]));
      if (x != y)
        return x < y;
    }
    return a.name.size () < b.name.size ();
  }

  // ---- Patterns ---------------------------------------------------------------------

  void match_scratch_deleter_s::operator() (pcre2_real_match_data_8* data) const
  {
    pcre2_match_data_free (data);
  }

  match_scratch_t NewMatchScratch (void)
  {
    // One offset pair is enough: patterns are compiled with PCRE2_NO_AUTO_CAPTURE and named groups
    // are rejected, so nothing but the whole match is recorded.
    return match_scratch_t (pcre2_match_data_create (1, nullptr));
  }

  bool pattern_s::Compile (std::string_view translated, std::string* error)
  {
    // Dropping the old code first means that a failed Compile leaves a pattern that matches
    // nothing, not one that still matches by its previous text.
    m_code.reset ();
    // Checked before PCRE2 sees the text, because PCRE2 itself would accept inline flags, named
    // groups and verbs.
    const size_t foreign = _ForeignGroup (translated);
    if (foreign != std::string_view::npos)
    {
      if (error != nullptr)
        *error = "group syntax \"" + std::string (translated.substr (foreign, 3)) + "\" at offset " +
                 std::to_string (foreign) + " is not supported";
      return false;
    }
    constexpr uint32_t options = PCRE2_NO_AUTO_CAPTURE | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX |
                                 PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
    int        code   = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile (reinterpret_cast<PCRE2_SPTR> (translated.data ()), translated.size (),
                                          options, &code, &offset, nullptr);
    if (compiled == nullptr)
    {
      if (error != nullptr)
      {
        PCRE2_UCHAR text [256] = { };
        // A negative return means that the code is unknown or the text did not fit the buffer; the
        // bare number is reported then.
        if (pcre2_get_error_message (code, text, sizeof (text)) < 0)
          *error = "error " + std::to_string (code);
        else
          *error = reinterpret_cast<const char*> (text);
      }
      return false;
    }
    m_code = std::shared_ptr<pcre2_code> (compiled, code_deleter_s ());
    return true;
  }

  // The scratch block is written by each search, so threads must not share one, while the compiled
  // code is only read and can be shared.
  bool pattern_s::Search (std::string_view text, pcre2_real_match_data_8* scratch) const
  {
    if (m_code == nullptr || scratch == nullptr)
      return false;
    const int rc = pcre2_match (m_code.get (), reinterpret_cast<PCRE2_SPTR> (text.data ()), text.size (), 0, 0,
                                scratch, _SearchContext ());
    // A plain mismatch and a search stopped by one of the limits both come back negative, so a
    // pattern that costs too much counts as not matching and the scan goes on.
    return rc >= 0;
  }

  // ---- Translation ------------------------------------------------------------------

  std::string _TranslatePattern (std::string_view in)
  {
    static constexpr std::string_view outsideSet = "^$\\.*+?()[]{}|";
    static constexpr std::string_view insideSet  = "\\]^-";
    std::string out;
    out.reserve (in.size () + 8);
    bool inBracket = false;
    bool afterQuantifier = false;
    size_t i = 0;
    while (i < in.size ())
    {
      const char c = in [i];
      if (c == '\\')
      {
        // A lone backslash at the end is kept, which lets the compile step reject the pattern
        // instead of quietly changing its meaning.
        if (i + 1 >= in.size ())
        {
          out += c;
          break;
        }
        const char next = in [i + 1];
        const std::string_view keep = inBracket ? insideSet : outsideSet;
        // Escapes of letters and digits are kept with their case, since \D and \d mean opposite
        // things. Punctuation keeps its backslash only where it is special, so "\/" becomes "/"
        // and "\." inside brackets becomes ".".
        if (_IsAsciiAlnum (next) || keep.find (next) != std::string_view::npos)
        {
          out += c;
          out += next;
        }
        else
          out += next;
        i += 2;
        afterQuantifier = false;
        continue;
      }
      if (inBracket)
      {
        if (c == ']')
          inBracket = false;
        out += _FoldAscii (c);
        ++i;
        afterQuantifier = false;
        continue;
      }
      switch (c)
      {
        case '(':
          // Atomic groups are outside the accepted syntax, so "(?>" turns into a plain
          // non-capturing group. That group may backtrack, so it can match in places where the
          // atomic one would not.
          if (i + 2 < in.size () && in [i + 1] == '?' && in [i + 2] == '>')
          {
            out += "(?:";
            i += 3;
          }
          else if (i + 1 < in.size () && in [i + 1] == '?')
          {
            // Copies "(?" along with the character after it, so the '?' is not taken for a
            // quantifier. Unsupported forms such as "(?<" pass through as they are and fail later
            // in _ForeignGroup.
            const size_t n = std::min<size_t> (3, in.size () - i);
            out.append (in.substr (i, n));
            i += n;
          }
          else
          {
            out += c;
            ++i;
          }
          afterQuantifier = false;
          break;
        case '*': case '+': case '?':
          if (afterQuantifier)
          {
            // After a quantifier '?' is the lazy mark and is kept: "a+?" stays, while "a++"
            // becomes "a+".
            if (c != '+')  // a possessive '+' becomes the plain greedy quantifier
              out += c;
          }
          else
          {
            out += c;
            afterQuantifier = true;
          }
          ++i;
          break;
        case '[':
          out += c;
          ++i;
          if (i < in.size () && in [i] == '^')
            out += in [i++];
          // A leading ']' is written in escaped form, so "[]a]" becomes "[\]a]" and reads the same
          // under either set of bracket rules.
          if (i < in.size () && in [i] == ']')
          {
            out += "\\]";
            ++i;
          }
          inBracket = true;
          afterQuantifier = false;
          break;
        case '{':
        {
          const size_t n = _BoundLength (in, i, nullptr);
          if (n > 0)
          {
            out.append (in.substr (i, n));
            i += n;
            afterQuantifier = true;
          }
          else
          {
            // A brace that opens no valid bound is literal text; escaping it also means that a
            // later '{' in the translated pattern can be read as a bound.
            out += "\\{";
            ++i;
            afterQuantifier = false;
          }
          break;
        }
        case ']':
        case '}':
          out += '\\';
          out += c;
          ++i;
          afterQuantifier = false;
          break;
        default:
          out += _FoldAscii (c);
          ++i;
          afterQuantifier = false;
          break;
      }
    }
    return out;
  }

  // Brackets, groups and escapes are skipped whole, so "(?:a|b)c" has no top-level alternation but
  // "a|bc" has. Both callers give up on such patterns, since neither branch alone has to be
  // present in a match.
  bool _HasTopLevelAlternation (std::string_view p)
  {
    size_t i = 0;
    while (i < p.size ())
    {
      const char c = p [i];
      if (c == '\\')
        i += 2;
      else if (c == '[')
        i = _SkipBracket (p, i);
      else if (c == '(')
        i = _SkipGroup (p, i);
      else if (c == '|')
        return true;
      else
        ++i;
    }
    return false;
  }

  // Finds the longest text that a matching path must contain, so that Feed can rule most paths out
  // with a plain find before running the regex. "(?:^|/)unityplayer\.dll$" gives
  // "unityplayer.dll": the group is skipped, the escaped dot is a literal and '$' ends the run. An
  // empty result means that no such text is known and the regex has to decide. It must never
  // return text that a match could lack, or files would be missed.
  std::string _RequiredLiteral (std::string_view p)
  {
    if (_HasTopLevelAlternation (p))
      return std::string ();
    std::string best, run;
    const auto endRun = [&] {
      // On equal lengths the earlier run is kept.
      if (run.size () > best.size ())
        best = run;
      run.clear ();
    };
    size_t i = 0;
    while (i < p.size ())
    {
      const char c = p [i];
      bool literal = false;
      char value   = 0;
      if (c == '\\')
      {
        const char next = (i + 1 < p.size ()) ? p [i + 1] : '\0';
        // An escaped punctuation character stands for itself and joins the run; an escaped letter
        // or digit is a class, an assertion or a coded character and ends it.
        if (i + 1 < p.size () && ! _IsAsciiAlnum (next))
        {
          literal = true;
          value   = next;
          // The digits or the control letter belong to the escape; if they were left behind they
          // would be read as literal text.
          i += 2;
        }
        else
          i += (next == 'x') ? 4 : (next == 'u') ? 6 : (next == 'c') ? 3 : 2;
      }
      else if (c == '[')
        i = _SkipBracket (p, i);
      else if (c == '(')
        i = _SkipGroup (p, i);
      else if (c == '$' || c == '.' || c == '^')
        ++i;
      else
      {
        literal = true;
        value   = c;
        ++i;
      }
      // The escape steps above can jump past the end of a pattern that stops early.
      i = std::min (i, p.size ());

      enum { none, optional, repeats } quantifier = none;
      uint32_t min = 0;
      if (i < p.size () && (p [i] == '*' || p [i] == '?'))
      {
        quantifier = optional;
        ++i;
      }
      else if (i < p.size () && p [i] == '+')
      {
        quantifier = repeats;
        ++i;
      }
      else if (i < p.size () && p [i] == '{')
      {
        const size_t n = _BoundLength (p, i, &min);
        if (n > 0)
        {
          quantifier = (min == 0) ? optional : repeats;
          i += n;
        }
      }
      // The lazy mark belongs to the quantifier; left in place it would be taken for a literal '?'
      // on the next round.
      if (quantifier != none && i < p.size () && p [i] == '?')
        ++i;

      if (! literal)
        endRun ();
      else if (quantifier == none)
        run += value;
      else if (quantifier == repeats)
      {
        // One copy is certain, but what follows it is not adjacent to a known position: "ab+c"
        // gives "ab", then starts a new run with "c".
        run += value;
        endRun ();
      }
      else
        endRun ();
    }
    endRun ();
    return best;
  }

  // Lists the extensions a path must have to match, which lets Parse index the rule. It
  // understands two endings, "\.word$" and "\.(?:word|word)$". Anything else returns an empty
  // list, which costs speed but loses no match, because the rule is then tried on every path. A
  // wrong entry here would hide matches.
  std::vector<std::string> _PatternExtensions (std::string_view p)
  {
    const size_t n = p.size ();
    if (n == 0 || p [n - 1] != '$' || _HasTopLevelAlternation (p))
      return { };
    // In "\$" the dollar is a literal character and not an anchor, so the end of the path is not
    // fixed.
    if (n >= 2 && p [n - 2] == '\\')
      return { };
    if (n < 2 || p [n - 2] != ')')
    {
      // Walks back over the word before '$'. For "\.pck$", n is 6 and k goes from 5 to 2, the two
      // characters before k are "\.", and the result is "pck".
      size_t k = n - 1;
      while (k > 0 && _IsWordChar (p [k - 1]))
        --k;
      if (k == n - 1 || k < 2 || ! NARO_IniEditor_EqualKeys (p.substr (k - 2, 2), "\\."))
        return { };
      size_t backslashes = 0;
      for (size_t b = k - 2; b > 0 && p [b - 1] == '\\'; --b)
        ++backslashes;
      // An odd number of backslashes in front means that the one before the dot is itself escaped,
      // so the dot is a wildcard and the extension is unknown.
      if (backslashes % 2 == 1)
        return { };
      return { std::string (p.substr (k, n - 1 - k)) };
    }
    if (n <= 5)
      return { };
    const size_t open = p.find ("\\.(?:");
    if (open == std::string_view::npos || open + 5 > n - 2)
      return { };
    // For "\.(?:dll|exe)$" the loop covers positions 5 to 11 and yields "dll" and "exe". A
    // character other than '|' or a word character, a nested group included, ends the attempt.
    std::vector<std::string> words;
    std::string word;
    for (size_t i = open + 5; i < n - 2; ++i)
    {
      const char c = p [i];
      if (c == '|')
      {
        // An empty alternative would also match a path that ends in a bare dot, and no extension
        // can stand for that.
        if (word.empty ())
          return { };
        words.push_back (std::move (word));
        word.clear ();
      }
      else if (_IsWordChar (c))
        word += c;
      else
        return { };
    }
    if (word.empty ())
      return { };
    words.push_back (std::move (word));
    return words;
  }

  // ---- Rule file --------------------------------------------------------------------

  std::string_view _Trim (std::string_view text)
  {
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = text.find_first_not_of (blanks);
    if (first == std::string_view::npos)
      return std::string_view ();
    const size_t last = text.find_last_not_of (blanks);
    return text.substr (first, last - first + 1);
  }

  bool RuleSet::Parse (std::string_view text, std::vector<std::string>* skipped)
  {
    // Everything is built in a separate object and moved over at the end, so a text without one
    // usable rule leaves the current set as it was.
    RuleSet next;
    // Taken before the byte order mark is removed, so the hash covers the exact bytes that were
    // passed in.
    next.hash = NARO_Util_FNV1a64 (text);
    if (text.size () >= 3 && static_cast<unsigned char> (text [0]) == 0xEF &&
        static_cast<unsigned char> (text [1]) == 0xBB && static_cast<unsigned char> (text [2]) == 0xBF)
      text.remove_prefix (3);

    std::vector<std::vector<std::string>> extensions;  // per rule
    std::string section;
    size_t start = 0;
    // With "<=" a last line without a newline is still read; start then becomes size + 1 and ends
    // the loop. Empty text goes through once as a blank line.
    while (start <= text.size ())
    {
      size_t end = text.find ('\n', start);
      if (end == std::string_view::npos)
        end = text.size ();
      const std::string_view line = _Trim (text.substr (start, end - start));
      start = end + 1;
      if (line.empty () || line [0] == ';' || line [0] == '#')
        continue;
      if (line [0] == '[')
      {
        // A header without ']' is ignored, and the lines after it stay in the previous section.
        const size_t close = line.find (']');
        if (close != std::string_view::npos)
          section = std::string (_Trim (line.substr (1, close - 1)));
        continue;
      }
      const size_t eq = line.find ('=');
      if (eq == std::string_view::npos || section.empty ())
        continue;
      std::string_view key   = _Trim (line.substr (0, eq));
      std::string_view value = line.substr (eq + 1);
      // A ';' starts a trailing comment only after a blank, so "a;b" keeps its semicolon while "a
      // ;b" is cut to "a". This happens before the quotes are removed, so quotes do not protect a
      // semicolon that follows a blank.
      for (size_t i = 1; i < value.size (); ++i)
      {
        if (value [i] == ';' && (value [i - 1] == ' ' || value [i - 1] == '\t'))
        {
          value = value.substr (0, i);
          break;
        }
      }
      value = _Trim (value);
      if (value.size () >= 2 && value.front () == '"' && value.back () == '"')
        value = value.substr (1, value.size () - 2);
      // "Name[]" marks a repeated key. Without the suffix the lines share one id, so Feed adds
      // their hits together.
      if (key.size () >= 2 && key.substr (key.size () - 2) == "[]")
        key = _Trim (key.substr (0, key.size () - 2));
      if (key.empty () || value.empty ())
        continue;

      rule_s rule;
      rule.section = section;
      rule.key     = std::string (key);
      rule.id      = section + "." + rule.key;
      rule.kind    = _KindFromSection (section);
      const std::string translated = _TranslatePattern (value);
      std::string error;
      // A pattern that does not compile costs only its own rule; the reason goes to skipped when
      // the caller wants it.
      if (! rule.pattern.Compile (translated, &error))
      {
        if (skipped != nullptr)
          skipped->push_back (rule.id + ": " + std::string (value) + " (" + error + ")");
        continue;
      }
      // Literal and extensions are taken from the translated text, because that form is
      // lower-cased like the paths it will be compared with.
      rule.literal = _RequiredLiteral (translated);
      const auto known = std::find (next.sections.begin (), next.sections.end (), section);
      // Sections are numbered by first appearance, and a section that is reopened later keeps its
      // number. The index is computed before the push_back, so for a new section it equals the
      // position about to be filled.
      rule.sectionIndex = static_cast<uint32_t> (known - next.sections.begin ());
      if (known == next.sections.end ())
        next.sections.push_back (section);
      // extensions and rules grow together, after the last continue, so that one index fits both
      // in the passes below.
      extensions.push_back (_PatternExtensions (translated));
      next.rules.push_back (std::move (rule));
    }
    if (next.rules.empty ())
      return false;

    // Two passes, because the lists can be filled only once the extensions are known. With rule 0
    // general, rule 1 for dll and rule 2 for exe and dll, the lists are dll: 0, 1, 2; exe: 0, 2;
    // general: 0.
    for (uint32_t r = 0; r < next.rules.size (); ++r)
    {
      if (extensions [r].empty ())
        next.general.push_back (r);
      for (const std::string& ext : extensions [r])
        next.byExtension.try_emplace (ext);
    }
    // Each list keeps file order with the general rules mixed in. Feed depends on this, as the
    // first matching rule of a section wins.
    for (auto& [ext, list] : next.byExtension)
      for (uint32_t r = 0; r < next.rules.size (); ++r)
        if (extensions [r].empty () || std::find (extensions [r].begin (), extensions [r].end (), ext) != extensions [r].end ())
          list.push_back (r);
    *this = std::move (next);
    return true;
  }

  // An extension that no rule names falls back to the general rules. The reference points into
  // this rule set, so it must not be kept across a new Parse.
  const std::vector<uint32_t>& RuleSet::Candidates (std::string_view extension) const
  {
    if (! extension.empty ())
    {
      const auto it = byExtension.find (std::string (extension));
      if (it != byExtension.end ())
        return it->second;
    }
    return general;
  }

  // ---- Matching ---------------------------------------------------------------------

  std::string _EntryPath (std::string_view path)
  {
    std::string out (path);
    for (char& c : out)
      c = (c == '\\') ? '/' : _FoldAscii (c);
    size_t first = 0;
    // Repeats because the prefixes can be stacked, as in "././/bin".
    for (;;)
    {
      if (out.compare (first, 2, "./") == 0)
        first += 2;
      else if (first < out.size () && out [first] == '/')
        ++first;
      else
        break;
    }
    size_t last = out.size ();
    while (last > first && out [last - 1] == '/')
      --last;
    return out.substr (first, last - first);
  }

  // Looks only at the last path component, so "a.b/c" has no extension, while ".cfg" has "cfg".
  // The result is a view into path.
  std::string_view _EntryExtension (std::string_view path)
  {
    const size_t slash = path.rfind ('/');
    const std::string_view last = (slash == std::string_view::npos) ? path : path.substr (slash + 1);
    const size_t dot = last.rfind ('.');
    if (dot == std::string_view::npos || dot + 1 == last.size ())
      return std::string_view ();
    return last.substr (dot + 1);
  }

  // lastEntry has one slot per section, and -1 means that no entry has matched in it yet. The
  // scratch block is allocated once and reused for each search of this matcher.
  matcher_s::matcher_s (const RuleSet& rules) :
    ruleSet   (rules),
    lastEntry (rules.sections.size (), -1),
    m_scratch (NewMatchScratch ())
  {
  }

  void matcher_s::Feed (std::string_view path, bool isDirectory)
  {
    if (path.empty ())
      return;
    const int32_t entry = counter++;
    const std::string_view extension = _EntryExtension (path);
    for (const uint32_t index : ruleSet.Candidates (extension))
    {
      const rule_s& rule = ruleSet.rules [index];
      // A section counts an entry once, through its first matching rule; later rules of that
      // section are skipped for the same entry, those of other sections are not. The order of
      // rules within a section therefore decides which id gets the hit.
      int32_t& last = lastEntry [rule.sectionIndex];
      if (last == entry)
        continue;
      if (! rule.literal.empty () && path.find (rule.literal) == std::string_view::npos)
        continue;
      if (! rule.pattern.Search (path, m_scratch.get ()))
        continue;
      last = entry;
      hit_s& hit = hits [rule.id];
      if (hit.count++ == 0)
        hit.first = std::string (path);
    }
    if (! isDirectory)
      NoteGodotFile (path, extension);
  }

  // Collects both halves of a program and pack pair separately, since a listing may show the pack
  // before its program; HasGodotPack compares them at the end. "bin/game.exe" expects
  // "bin/game.pck".
  void matcher_s::NoteGodotFile (std::string_view path, std::string_view extension)
  {
    if (extension == "pck")
      pckFiles.emplace_back (path);
    else if (extension == "exe" || extension == "x86" || extension == "x86_32" || extension == "x86_64")
      expectedPcks.insert (std::string (path.substr (0, path.size () - extension.size ())) + "pck");
    else if (extension.empty ())
    {
      std::string pack (path);
      const size_t slash = pack.rfind ('/');
      // For a program without an extension in a macOS bundle the pack sits in the neighbouring
      // folder: "x/macos/game" expects "x/resources/game.pck". Testing slash >= 6 first keeps
      // slash - 6 from wrapping.
      if (slash != std::string::npos && slash >= 6 && pack.compare (slash - 6, 6, "/macos") == 0)
        NARO_Util_ReplaceAll (pack, "/macos/", "/resources/");
      expectedPcks.insert (pack + ".pck");
    }
  }

  bool matcher_s::HasGodotPack (void) const
  {
    for (const std::string& pck : pckFiles)
      if (expectedPcks.count (pck) != 0)
        return true;
    // all_of is true for an empty list, so without this return a folder with no pack files would
    // pass.
    if (pckFiles.empty ())
      return false;
    // Without a matching program, packs count only if each of them is named data.pck; one pack of
    // another name makes the answer false.
    return std::all_of (pckFiles.begin (), pckFiles.end (), [] (const std::string& pck) {
      const size_t slash = pck.rfind ('/');
      return pck.compare (slash == std::string::npos ? 0 : slash + 1, std::string::npos, "data.pck") == 0;
    });
  }

  bool matcher_s::Has (std::string_view id) const
  {
    return hits.find (std::string (id)) != hits.end ();
  }

  // The first rule that fits wins, so the order is part of the logic: the narrower conditions
  // stand before the wider ones, and a single kind of evidence comes last. Ids are looked up
  // exactly as section and key are spelled in the rule file.
  std::string matcher_s::DeduceEngine (void) const
  {
    if (Has ("Evidence.ARC") && Has ("Evidence.TAB"))
      return "Engine.ApexEngine";
    if (Has ("Evidence.RPF") && Has ("Evidence.METADATA_DAT"))
      return "Engine.RAGE";
    if (Has ("Evidence.HDLL") && Lacks ("Engine.Lime_OR_OpenFL"))
      return "Engine.Heaps";
    if (Has ("Emulator.DOSBOX") && Has ("Evidence.Build"))
      return "Engine.Build";
    if (Has ("Emulator.DOSBOX") && (Has ("Evidence.VSWAP") || (Has ("Evidence.CFG") && Has ("Evidence.WAD"))))
      return "Engine.idTech";
    if (Has ("Evidence.U") && Lacks ("Emulator.DOSBOX"))
      return "Engine.Unreal";
    // Must stay ahead of the next test, which asks for the first two ids alone and would otherwise
    // claim these folders too.
    if (Has ("Evidence.BIF") && Has ("Evidence.TLK") && (Has ("Evidence.RIM") || Has ("Evidence.TGA")))
      return "Engine.Aurora";
    if (Has ("Evidence.BIF") && Has ("Evidence.TLK"))
      return "Engine.Infinity";
    // Any two of the three are enough, so one missing or unrelated file does not decide the
    // answer.
    if (int (Has ("Evidence.OPTIONS_INI")) + int (Has ("Evidence.DATA_WIN")) + int (Has ("Evidence.SND_OGG")) >= 2)
      return "Engine.GameMaker";
    if (Has ("Evidence.SIERRA_EXE") && Has ("Evidence.SCR"))
      return "Engine.SCI";
    if (Has ("Evidence.PCK") && HasGodotPack ())
      return "Engine.Godot";
    if (Has ("Evidence.PK3"))
      return "Engine.idTech";
    return std::string ();
  }

  // Turns the collected hits into a result. Evidence hits feed the deduction but are not listed.
  // The entry count, the truncation flag and the scan time keep their defaults here.
  result_s matcher_s::Finish (void)
  {
    result_s result;
    result.status = StatusDone;
    for (const auto& [id, hit] : hits)
    {
      detection_s d;
      if (! _DetectionFromId (id, d) || d.kind == Evidence)
        continue;
      d.matches = hit.count;
      d.example = hit.first;
      result.detections.push_back (std::move (d));
    }
    if (! hits.empty ())
    {
      const std::string deduced = DeduceEngine ();
      // An engine that a rule matched directly keeps its own record with count and example; the
      // deduced one is added only when that id is not listed yet.
      const bool present = std::any_of (result.detections.begin (), result.detections.end (),
                                        [&] (const detection_s& d) { return d.id == deduced; });
      detection_s d;
      if (! deduced.empty () && ! present && _DetectionFromId (deduced, d))
      {
        d.kind    = Engine;
        d.deduced = true;
        result.detections.push_back (std::move (d));
      }
    }
    // Sorted last, so that a deduced engine also takes its place by kind and name.
    std::sort (result.detections.begin (), result.detections.end (), _DetectionLess);
    return result;
  }
}
