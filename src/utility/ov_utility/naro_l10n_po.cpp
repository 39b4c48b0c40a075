// PO catalog reader: the gettext syntax the launcher's catalogs use, read in place line by
// line.  Two passes: a light scan at discovery (language, display name, counts) and the
// full parse of the catalog that is about to be shown.
//
// What must hold: a syntax error never stops the parse (only the first bad line is
// reported); a translation is used only when it is complete, not fuzzy and brings no
// {placeholder} the English text lacks; plural entries are held against the final
// nplurals of the header.
#include "naro_l10n.h"

#include "../ov_log/ov_log.h"

namespace
{
  // Highest N accepted in msgstr[N]. It bounds how far a catalog line can make forms grow: to 17
  // strings.
  constexpr int32_t kMaxFormIndex = 16;

  bool _IsTrimChar (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  std::string_view _Trim (std::string_view s)
  {
    size_t b = 0, e = s.size ();
    while (b < e && _IsTrimChar (s [b]))     ++b;
    while (e > b && _IsTrimChar (s [e - 1])) --e;
    return s.substr (b, e - b);
  }

  char _Lower (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

  std::string _LowerAscii (std::string_view s)
  {
    std::string out (s);
    for (char& c : out)
      c = _Lower (c);
    return out;
  }

  std::string_view _SkipBOM (std::string_view text)
  {
    // Left in place, these three bytes would become part of the first keyword, and a msgid that
    // opens the catalog would not be recognized.
    if (text.size () > 2 && static_cast<unsigned char> (text [0]) == 0xEF &&
        static_cast<unsigned char> (text [1]) == 0xBB && static_cast<unsigned char> (text [2]) == 0xBF)
      text.remove_prefix (3);
    return text;
  }

  // Calls fn (line, lineNumber) for every line, ending at LF, numbered from 1.
  template <typename Fn>
  void _ForEachLine (std::string_view text, Fn&& fn)
  {
    int32_t number = 0;
    size_t  start  = 0;
    // A text ending in LF yields no extra empty line, so both readers must finish their last entry
    // themselves. A CR stays on the line until the callers trim it.
    while (start < text.size ())
    {
      size_t end = text.find ('\n', start);
      if (end == std::string_view::npos)
        end = text.size ();
      fn (text.substr (start, end - start), ++number);
      start = end + 1;
    }
  }

  // A run of quoted strings from pos, appended to out (null: parsed, not kept).  False
  // when the run is malformed; strings before the problem stay appended.
  bool _UnquoteRun (std::string_view line, size_t pos, std::string* out, bool requireOne)
  {
    std::string scratch;
    bool any = false;
    for (;;)
    {
      while (pos < line.size () && (line [pos] == ' ' || line [pos] == '\t'))
        ++pos;
      // Reaching the end is success when a string was read or none was required. The full parse
      // requires one; the scan, collecting header text, does not.
      if (pos >= line.size ())
        return any || !requireOne;
      if (line [pos] != '"')
        return false;
      pos = NARO_L10n_UnquotePO (line, pos, out != nullptr ? *out : scratch);
      if (pos == std::string_view::npos)
        return false;
      any = true;
    }
  }

  // The keyword of a keyword line and where the rest begins; false without a space or tab.
  bool _SplitKeyword (std::string_view line, std::string_view& keyword, size_t& rest)
  {
    const size_t sp = line.find_first_of (" \t");
    if (sp == std::string_view::npos)
      return false;
    keyword = line.substr (0, sp);
    rest    = sp;
    return true;
  }

  bool _IsFuzzyFlagLine (std::string_view line)
  {
    return line.size () > 4 && line.substr (0, 2) == "#," && line.find ("fuzzy") != std::string_view::npos;
  }

  // Placeholders of a text; false when it is unbalanced.
  bool NARO_L10n_CollectPlaceholders (std::string_view s, std::vector<std::string_view>& out)
  {
    for (size_t i = 0; i < s.size (); ++i)
    {
      if (s [i] == '{')
      {
        // A doubled brace stands for itself: "{{x}} {name}" gives the one placeholder "{name}".
        // The collected views keep their braces and point into s, which must outlive out.
        if (i + 1 < s.size () && s [i + 1] == '{') { ++i; continue; }
        const size_t close = s.find ('}', i + 1);
        if (close == std::string_view::npos)
          return false;
        out.push_back (s.substr (i, close - i + 1));
        i = close;
      }
      else if (s [i] == '}')
      {
        if (i + 1 < s.size () && s [i + 1] == '}') { ++i; continue; }
        return false;
      }
    }
    return true;
  }

  // The entry being collected by the full parse.
  struct entry_s
  {
    bool        fuzzy = false;
    bool        msgctxtSeen = false, msgidSeen = false, msgidPluralSeen = false, msgstrSeen = false;
    std::string msgctxt, msgid, msgidPlural;
    // Indexed by the N of msgstr[N], with plain msgstr at 0. An index that was skipped stays an
    // empty string, which makes Finish drop the entry.
    std::vector<std::string> forms;
    std::string* target = nullptr;
  };

  struct full_parse_s
  {
    NARO_L10n::catalog_s&    catalog;
    entry_s                  entry;
    std::string              language;
    // Set by a Plural-Forms line even when its expression failed to compile; the default rule is
    // then not applied and FormIndex falls back to n != 1.
    bool                     pluralFormsSeen = false;
    int32_t                  firstError = 0;
    // Keys of the stored plural entries, checked after the whole catalog has been read because
    // nplurals can change until then.
    std::vector<std::string> pluralKeys;

    void Error (int32_t line) { if (firstError == 0) firstError = line; }

    void Finish (void)
    {
      // The collected entry is moved out and reset before any early return, so a dropped entry
      // leaves no flag and no target pointer behind for the next one.
      entry_s e = std::move (entry);
      entry = entry_s { };
      if (!e.msgidSeen)
        return;

      // The header is the entry with an empty msgid and no msgctxt. It is handled ahead of the
      // fuzzy test, so a fuzzy flag does not keep it from being used, and it is not counted as an
      // entry.
      if (!e.msgctxtSeen && e.msgid.empty ())
      {
        const std::string header = e.forms.empty () ? std::string () : e.forms [0];
        if (NARO_L10n_ParseHeader (header, catalog, language, &catalog.plural, nullptr))
          pluralFormsSeen = true;
        return;
      }

      ++catalog.entries;
      if (e.fuzzy || e.forms.empty ())
        return;
      bool placeholdersFailed = false;
      for (const std::string& form : e.forms)
      {
        if (form.empty ())
          return;
        if (!NARO_L10n_PlaceholdersMatch (e.msgid, e.msgidPlural, form))
          placeholdersFailed = true;
      }
      if (placeholdersFailed)
      {
        LOG_WARNING << "[L10n] " << catalog.source << ": skipped the translation of \"" << e.msgid
                    << "\" (its {placeholders} do not match the English text).";
        return;
      }
      if (!e.msgidPluralSeen && e.forms.size () != 1)
        return;

      // The separator keeps context and text apart: msgctxt "menu" with msgid "Open" gives "menu",
      // the byte 4, then "Open". msgctxtSeen decides, so an empty context still differs from none.
      std::string key = e.msgctxtSeen ? e.msgctxt + '\x04' + e.msgid : e.msgid;
      // A later entry with the same key replaces the forms (and, like entries, counts again).
      catalog.translations.insert_or_assign (key, std::move (e.forms));
      if (e.msgidPluralSeen)
        pluralKeys.push_back (std::move (key));
      ++catalog.translated;
    }

    void Line (std::string_view raw, int32_t number)
    {
      const std::string_view line = _Trim (raw);
      if (line.empty ())
      {
        Finish ();
        return;
      }
      if (line [0] == '#')
      {
        // A comment belongs to the entry after it, so it closes one that already has a msgstr.
        // Otherwise a flag line directly below an entry would mark that entry fuzzy and be lost to
        // the next.
        if (entry.msgstrSeen)
          Finish ();
        if (_IsFuzzyFlagLine (line))
          entry.fuzzy = true;
        return;
      }
      if (line [0] == '"')
      {
        if (entry.target == nullptr || !_UnquoteRun (line, 0, entry.target, true))
          Error (number);
        return;
      }

      std::string_view keyword;
      size_t rest = 0;
      if (!_SplitKeyword (line, keyword, rest))
      {
        Error (number);
        return;
      }
      if (keyword == "msgctxt")
      {
        // Blank lines between entries are optional: a msgctxt or msgid that follows a msgstr
        // begins a new entry.
        if (entry.msgstrSeen) Finish ();
        entry.msgctxtSeen = true;
        entry.target = &entry.msgctxt;
      }
      else if (keyword == "msgid")
      {
        if (entry.msgstrSeen) Finish ();
        entry.msgidSeen = true;
        entry.target = &entry.msgid;
      }
      else if (keyword == "msgid_plural")
      {
        entry.msgidPluralSeen = true;
        entry.target = &entry.msgidPlural;
      }
      else if (keyword == "msgstr" || (keyword.size () >= 7 && keyword.substr (0, 7) == "msgstr["))
      {
        int64_t index = 0;
        if (keyword.size () > 6)
        {
          size_t i = 7;
          bool negative = false;
          if (i < keyword.size () && (keyword [i] == '+' || keyword [i] == '-'))
            negative = (keyword [i++] == '-');
          // Growth stops once index has passed kMaxFormIndex, so a long run of digits cannot
          // overflow: "999" goes 9, 99 and stays there, to be refused below.
          for (; i < keyword.size () && keyword [i] >= '0' && keyword [i] <= '9'; ++i)
            if (index <= kMaxFormIndex)
              index = index * 10 + (keyword [i] - '0');
          if (negative)
            index = -index;
        }
        if (index < 0 || index > kMaxFormIndex)
        {
          entry.target = nullptr;
          Error (number);
          return;
        }
        // Resizing may move the strings, so target has to be taken from forms again afterwards.
        if (entry.forms.size () < static_cast<size_t> (index + 1))
          entry.forms.resize (static_cast<size_t> (index + 1));
        entry.msgstrSeen = true;
        entry.target = &entry.forms [static_cast<size_t> (index)];
      }
      else
      {
        // Cleared so that quoted lines after an unknown keyword are not appended to the previous
        // field.
        entry.target = nullptr;
        Error (number);
        return;
      }
      if (!_UnquoteRun (line, rest, entry.target, true))
        Error (number);
    }
  };
}

std::string NARO_L10n_NormalizeTag (std::string_view tag)
{
  tag = _Trim (tag);
  std::string modifier;
  const size_t at = tag.find ('@');
  if (at != std::string_view::npos)
  {
    modifier = _LowerAscii (tag.substr (at + 1));
    tag = tag.substr (0, at);
  }
  std::string out (tag);
  for (char& c : out)
    if (c == '_')
      c = '-';
  // "sr_RS@latin" becomes "sr-RS-Latn" and "ca_ES@valencia" becomes "ca-ES-x-valencia"; an '@'
  // with nothing after it adds nothing.
  if      (modifier == "latin")    out += "-Latn";
  else if (modifier == "cyrillic") out += "-Cyrl";
  else if (!modifier.empty ())     out += "-x-" + modifier;
  for (char& c : out)
    if (c == '_')
      c = '-';
  return out;
}

size_t NARO_L10n_UnquotePO (std::string_view line, size_t pos, std::string& out)
{
  // The result is the position just past the closing quote. On npos, for a missing quote, an
  // unfinished string or an unknown escape, the characters decoded up to there are already in out.
  if (pos >= line.size () || line [pos] != '"')
    return std::string_view::npos;
  ++pos;
  while (pos < line.size ())
  {
    const char c = line [pos];
    if (c == '"')
      return pos + 1;
    if (c != '\\')
    {
      out += c;
      ++pos;
      continue;
    }
    if (++pos >= line.size ())
      return std::string_view::npos;
    const char e = line [pos];
    auto isOct = [] (char d) { return d >= '0' && d <= '7'; };
    auto hexVal = [] (char d) -> int {
      if (d >= '0' && d <= '9') return d - '0';
      if (d >= 'a' && d <= 'f') return d - 'a' + 10;
      if (d >= 'A' && d <= 'F') return d - 'A' + 10;
      return -1;
    };
    switch (e)
    {
      case '"': case '\'': case '?': case '\\': out += e; ++pos; break;
      case 'a': out += '\a'; ++pos; break;
      case 'b': out += '\b'; ++pos; break;
      case 'f': out += '\f'; ++pos; break;
      case 'n': out += '\n'; ++pos; break;
      case 'r': out += '\r'; ++pos; break;
      case 't': out += '\t'; ++pos; break;
      case 'v': out += '\v'; ++pos; break;
      case 'x':
      {
        ++pos;
        if (pos >= line.size () || hexVal (line [pos]) < 0)
          return std::string_view::npos;
        unsigned v = 0;
        // Takes every hex digit that follows and keeps the low byte: "\x141" goes 0x01, 0x14, 0x41
        // and gives 'A'.
        while (pos < line.size () && hexVal (line [pos]) >= 0)
          v = (v * 16u + static_cast<unsigned> (hexVal (line [pos++]))) & 0xFFu;
        out += static_cast<char> (v);
        break;
      }
      default:
        if (!isOct (e))
          return std::string_view::npos;
        {
          unsigned v = 0;
          // Stops after three digits, so "\1012" is 'A' followed by '2'. "\777" is 511 and is cut
          // to 255.
          for (int k = 0; k < 3 && pos < line.size () && isOct (line [pos]); ++k)
            v = v * 8u + static_cast<unsigned> (line [pos++] - '0');
          out += static_cast<char> (v & 0xFFu);
        }
        break;
    }
  }
  return std::string_view::npos;
}

bool NARO_L10n_PlaceholdersMatch (std::string_view msgid, std::string_view msgidPlural, std::string_view form)
{
  std::vector<std::string_view> english;
  // English text with unbalanced braces gives nothing to compare against, so the form passes.
  // Singular and plural share one list: a form may use a placeholder from either.
  if (!NARO_L10n_CollectPlaceholders (msgid, english) || !NARO_L10n_CollectPlaceholders (msgidPlural, english))
    return true;
  std::vector<std::string_view> used;
  if (!NARO_L10n_CollectPlaceholders (form, used))
    return false;
  // The test runs in one direction: a form may leave out or repeat placeholders, but each one it
  // has must occur in the English with the same spelling, so {name} and {Name} differ.
  for (std::string_view p : used)
  {
    bool found = false;
    for (std::string_view q : english)
      if (p == q) { found = true; break; }
    if (!found)
      return false;
  }
  return true;
}

bool NARO_L10n_ParseHeader (std::string_view header, NARO_L10n::catalog_s& catalog, std::string& language,
                            NARO_L10n_PluralExpr* plural, std::string* displayName)
{
  bool pluralForms = false;
  _ForEachLine (header, [&] (std::string_view line, int32_t)
  {
    const size_t colon = line.find (':');
    if (colon == std::string_view::npos)
      return;
    const std::string      name  = _LowerAscii (_Trim (line.substr (0, colon)));
    const std::string_view value = _Trim (line.substr (colon + 1));
    if (name == "language")
      language = NARO_L10n_NormalizeTag (value);
    else if (name == "x-language-name")
    {
      if (displayName != nullptr)
        *displayName = std::string (value);
    }
    else if (name == "plural-forms")
    {
      pluralForms = true;
      // With plural null, as in the scan, the expression is not compiled and nothing is logged. A
      // failed Parse leaves root at -1, which selects the n != 1 rule in FormIndex.
      if (plural != nullptr && !plural->Parse (value))
        LOG_WARNING << "[L10n] " << catalog.source << ": could not parse the Plural-Forms header \""
                    << std::string (value) << "\"; using n != 1.";
    }
  });
  return pluralForms;
}

std::string NARO_L10n_ParsePO (std::string_view text, NARO_L10n::catalog_s& catalog)
{
  full_parse_s parse { catalog };
  _ForEachLine (_SkipBOM (text), [&] (std::string_view line, int32_t number) { parse.Line (line, number); });
  parse.Finish ();

  if (parse.firstError != 0)
    LOG_WARNING << "[L10n] " << catalog.source << ": syntax error on line " << parse.firstError
                << " (entries before it are used, the one it is in may be missing).";
  if (!parse.pluralFormsSeen)
    catalog.plural.Parse (NARO_L10n_DefaultPluralForms);

  // With nplurals 3, an entry that has just msgstr[0] and msgstr[1] is removed again; surplus
  // forms stay. A key listed twice is erased once, since the second find misses.
  const size_t nplurals = static_cast<size_t> (catalog.plural.nplurals);
  for (const std::string& key : parse.pluralKeys)
  {
    auto it = catalog.translations.find (key);
    if (it != catalog.translations.end () && it->second.size () < nplurals)
    {
      catalog.translations.erase (it);
      --catalog.translated;
    }
  }
  return parse.language;
}

std::string NARO_L10n_ScanPO (std::string_view text, NARO_L10n::catalog_s& catalog)
{
  // Follows one entry as entry_s does, but with counts and flags in place of text; headerText is
  // the one field whose strings are decoded.
  struct scan_s
  {
    bool fuzzy = false, msgctxtSeen = false, msgidSeen = false, msgidNonEmpty = false;
    int32_t msgstrCount = 0, msgstrNonEmpty = 0;
    bool inMsgstr = false, msgstrHasText = false;
    bool inMsgid = false;
    bool inHeaderMsgstr = false;
    std::string headerText;
  } e;
  std::string language;

  // Non-empty by the scan's test: a byte other than a double quote, space or tab.
  auto hasText = [] (std::string_view s) { return s.find_first_not_of ("\" \t") != std::string_view::npos; };
  // Closes the msgstr being read, if there is one. Its text may run over several lines, so it is
  // counted when the next keyword or the end of the entry arrives.
  auto countMsgstr = [&] {
    if (e.inMsgstr)
    {
      ++e.msgstrCount;
      if (e.msgstrHasText) ++e.msgstrNonEmpty;
    }
    e.inMsgstr = false;
    e.msgstrHasText = false;
  };
  auto finish = [&] {
    countMsgstr ();
    if (e.msgidSeen)
    {
      if (!e.msgctxtSeen && !e.msgidNonEmpty)
        NARO_L10n_ParseHeader (e.headerText, catalog, language, nullptr, &catalog.displayName);
      else
      {
        ++catalog.entries;
        // Every form must have text: msgstr[0] "a" with msgstr[1] "" gives 2 forms, 1 non-empty,
        // and does not count. Placeholders and nplurals are not checked here, so the number can
        // differ from the full parse's.
        if (!e.fuzzy && e.msgstrCount > 0 && e.msgstrNonEmpty == e.msgstrCount)
          ++catalog.translated;
      }
    }
    e = scan_s { };
  };

  _ForEachLine (_SkipBOM (text), [&] (std::string_view raw, int32_t)
  {
    const std::string_view line = _Trim (raw);
    if (line.empty ())
    {
      finish ();
      return;
    }
    if (line [0] == '#')
    {
      // The msgstr still being read is not in msgstrCount yet, so inMsgstr is tested as well.
      if (e.msgstrCount > 0 || e.inMsgstr)
        finish ();
      if (_IsFuzzyFlagLine (line))
        e.fuzzy = true;
      return;
    }
    if (line [0] == '"')
    {
      if (e.inMsgid && hasText (line))
        e.msgidNonEmpty = true;
      if (e.inMsgstr && hasText (line))
        e.msgstrHasText = true;
      if (e.inHeaderMsgstr)
        _UnquoteRun (line, 0, &e.headerText, false);
      return;
    }

    // Unlike in the full parse, a keyword with nothing after it is accepted: these defaults make
    // the whole line the keyword and leave after empty.
    std::string_view keyword = line;
    size_t rest = line.size ();
    _SplitKeyword (line, keyword, rest);
    const std::string_view after = line.substr (rest);
    // Must run before the msgstrCount tests below, or an entry with a single msgstr would run into
    // a msgid that follows without a blank line.
    countMsgstr ();
    e.inMsgid = false;
    e.inHeaderMsgstr = false;
    if (keyword == "msgctxt")
    {
      if (e.msgstrCount > 0) finish ();
      e.msgctxtSeen = true;
    }
    else if (keyword == "msgid")
    {
      if (e.msgstrCount > 0) finish ();
      e.msgidSeen = true;
      e.inMsgid = true;
      if (hasText (after))
        e.msgidNonEmpty = true;
    }
    else if (keyword == "msgstr" || keyword.substr (0, 7) == "msgstr[")
    {
      e.inMsgstr = true;
      e.msgstrHasText = hasText (after);
      // The header is recognized by a msgid that has shown no text so far. A long msgid that
      // begins with "" has already set msgidNonEmpty through its continuation lines, so it is not
      // mistaken for one.
      if (e.msgidSeen && !e.msgctxtSeen && !e.msgidNonEmpty)
      {
        e.inHeaderMsgstr = true;
        _UnquoteRun (line, rest, &e.headerText, false);
      }
    }
  });
  finish ();
  return language;
}
