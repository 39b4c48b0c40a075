// Ubisoft Connect's product configurations: the YAML subset its texts use, and what the
// launcher reads from them (name, Steam edition, executables, registry references).
#include "stores/Ubisoft/ubisoft_library.h"

#include "stores/store_util.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // Parses configuration text into a tree of map, sequence and scalar nodes, then answers the
  // launcher's questions from that tree. The parser works on whole lines with one shared position,
  // index: each parse method consumes the lines of its own node and leaves index on the first line
  // that belongs to someone else. Indentation decides that ownership, and depth limits the
  // recursion. The readers further down work on the finished tree by key and treat missing entries
  // as empty, so odd input gives fewer results rather than an error.
  constexpr size_t npos = std::string::npos;

  bool _IsBlank (char c) { return c == ' ' || c == '\t'; }

  std::string_view _Trim (std::string_view s)
  {
    size_t b = 0, e = s.size ();
    while (b < e && _IsBlank (s [b]))
      ++b;
    while (e > b && _IsBlank (s [e - 1]))
      --e;
    return s.substr (b, e - b);
  }

  // Only spaces count; a tab ends the indentation and belongs to the content.
  size_t _Indent (std::string_view line)
  {
    size_t i = 0;
    while (i < line.size () && line [i] == ' ')
      ++i;
    return i;
  }

  bool _IsIgnorable (std::string_view line)
  {
    const size_t p = line.find_first_not_of (" \t");
    if (p == npos || line [p] == '#')
      return true;
    // The markers count only when a space or the line's end follows, so "---x" is content.
    const std::string_view marker = line.substr (p, 3);
    if (marker == "---" || marker == "...")
      return p + 3 >= line.size () || line [p + 3] == ' ';
    return false;
  }

  // The dash needs a space or the line's end after it, so "-5" and "-windowed" are values and not
  // list items.
  bool _HasDash (std::string_view line, size_t column)
  {
    return column < line.size () && line [column] == '-' && (column + 1 == line.size () || line [column + 1] == ' ');
  }

  // Steps through quoted text: true while s [k] is inside a quote or closes it (a backslash
  // in double quotes makes the next character ordinary; two single quotes stand for one).
  bool _InQuote (std::string_view s, size_t& k, char& quote)
  {
    if (quote == 0)
      return false;
    const char c = s [k];
    if (quote == '"')
    {
      // Steps over the escaped character, so \" does not close the quote. At the end of the text k
      // may pass the size, which the callers' k < size test allows for.
      if (c == '\\')
        ++k;
      else if (c == '"')
        quote = 0;
    }
    else if (c == '\'')
    {
      if (k + 1 < s.size () && s [k + 1] == '\'')
        ++k;
      else
        quote = 0;
    }
    return true;
  }

  // The position of the key's ":" in s; npos without one.
  size_t _KeySeparator (std::string_view s)
  {
    char   quote = 0;
    size_t k     = 0;
    // Only a quote in first place opens a quoted key; an apostrophe further on is ordinary text.
    if (! s.empty () && (s [0] == '"' || s [0] == '\''))
      quote = s [0], k = 1;
    for (; k < s.size (); ++k)
    {
      if (_InQuote (s, k, quote))
        continue;
      const char c = s [k];
      // A colon inside a value does not count: "C:\Game" has no separator, while "path: C:\Game"
      // splits after path.
      if (c == ':' && (k + 1 == s.size () || s [k + 1] == ' '))
        return k;
      if (c == '#' && k > 0 && s [k - 1] == ' ')
        return npos;
    }
    return npos;
  }

  // Cuts at a "#" that starts the text or follows a space or tab, so "a#b" stays whole. A quote
  // opens only at the start or after a space: in "It's new # note" the apostrophe opens nothing
  // and the note is removed.
  std::string_view _StripComment (std::string_view s)
  {
    char quote = 0;
    for (size_t k = 0; k < s.size (); ++k)
    {
      if (_InQuote (s, k, quote))
        continue;
      const char c          = s [k];
      const bool afterBlank = k == 0 || s [k - 1] == ' ';
      if ((c == '"' || c == '\'') && afterBlank)
        quote = c;
      else if (c == '#' && (afterBlank || s [k - 1] == '\t'))
        return s.substr (0, k);
    }
    return s;
  }

  std::string _Unquote (std::string_view s)
  {
    const std::string_view t = _Trim (s);
    // A lone quote character would otherwise serve as both the opening and the closing one.
    if (t.size () < 2)
      return std::string (t);
    const std::string_view inner = t.substr (1, t.size () - 2);
    std::string            out;
    if (t.front () == '\'' && t.back () == '\'')
    {
      for (size_t k = 0; k < inner.size (); ++k)
      {
        out += inner [k];
        // A doubled quote is written once: 'it''s' becomes it's.
        if (inner [k] == '\'' && k + 1 < inner.size () && inner [k + 1] == '\'')
          ++k;
      }
      return out;
    }
    if (t.front () == '"' && t.back () == '"')
    {
      for (size_t k = 0; k < inner.size (); ++k)
      {
        const char c = inner [k];
        if (c != '\\' || k + 1 == inner.size ())
        {
          out += c;
          continue;
        }
        const char n = inner [++k];
        switch (n)
        {
          case '"':  out += '"';  break;
          case '/':  out += '/';  break;
          case '0':  out += '\0'; break;
          case '\\': out += '\\'; break;
          case 'n':  out += '\n'; break;
          case 'r':  out += '\r'; break;
          case 't':  out += '\t'; break;
          // An unknown escape keeps its backslash, so "bin\game" in double quotes stays as
          // written, while "\new" starts with a line break.
          default:   out += '\\'; out += n; break;
        }
      }
      return out;
    }
    return std::string (t);
  }

  ubisoft_config_node_s _Container (int kind)
  {
    ubisoft_config_node_s n;
    n.kind = kind;
    return n;
  }
}

// ---- Nodes --------------------------------------------------------------------------------

const ubisoft_config_node_s* ubisoft_config_node_s::Find (std::string_view key) const
{
  // keys and values run in parallel, so the position of a key is the position of its value. The
  // pointer returned refers into this node and lasts only as long as the node stays unchanged.
  if (kind != NARO_Ubisoft_NodeMap || keys.empty ())
    return nullptr;
  for (size_t i = 0; i < keys.size (); ++i)
    if (keys [i] == key)
      return &values [i];
  return nullptr;
}

// A missing step or a step into something other than a map gives null. An empty path gives the
// node itself.
const ubisoft_config_node_s* ubisoft_config_node_s::FindPath (std::initializer_list<std::string_view> path) const
{
  const ubisoft_config_node_s* node = this;
  for (std::string_view key : path)
  {
    if (node == nullptr || node->kind != NARO_Ubisoft_NodeMap)
      return nullptr;
    node = node->Find (key);
  }
  return node;
}

// A missing key, a map or sequence, and an empty scalar all give an empty string.
std::string ubisoft_config_node_s::GetString (std::string_view key) const
{
  const ubisoft_config_node_s* value = Find (key);
  return value != nullptr && value->kind == NARO_Ubisoft_NodeScalar ? value->text : std::string ();
}

// ---- The parser ---------------------------------------------------------------------------

ubisoft_config_node_s ubisoft_config_parser_s::Parse (std::string_view text)
{
  ubisoft_config_parser_s p;
  size_t begin = 0;
  for (;;)
  {
    const size_t end  = text.find ('\n', begin);
    std::string  line (text.substr (begin, end == npos ? npos : end - begin));
    if (! line.empty () && line.back () == '\r')
      line.pop_back ();
    // Lines are stored as copies because ParseSequence overwrites a character in them.
    p.lines.push_back (std::move (line));
    if (end == npos)
      break;
    begin = end + 1;
  }

  // Text without any content gives an empty map, on which every lookup simply finds nothing.
  ubisoft_config_node_s root = _Container (NARO_Ubisoft_NodeMap);
  p.SkipIgnorable ();
  if (p.index < p.lines.size ())
  {
    // The first content line sets the column of the outermost level, so text that is indented as a
    // whole still parses.
    const size_t i = _Indent (p.lines [p.index]);
    p.depth = 1;
    root    = _HasDash (p.lines [p.index], i) ? p.ParseSequence (i) : p.ParseMap (i);
  }
  return root;
}

void ubisoft_config_parser_s::SkipIgnorable (void)
{
  while (index < lines.size () && _IsIgnorable (lines [index]))
    ++index;
}

// The node on the next content line, one level deeper; when that level is past the limit
// its lines are consumed and an empty scalar stands in.  sameIndentSequence: a key's
// value may be a sequence at the key's own indentation.
ubisoft_config_node_s ubisoft_config_parser_s::ParseNested (size_t parentIndent, bool sameIndentSequence)
{
  SkipIgnorable ();
  if (index >= lines.size ())
    return ubisoft_config_node_s ();
  const std::string& line = lines [index];
  const size_t       j    = _Indent (line);
  const bool         deeper = j > parentIndent;
  // With "items:" and then "- a" at the same column, the dash line is the value of items.
  const bool         sameSeq = sameIndentSequence && j == parentIndent && _HasDash (line, j);
  // The line belongs to an outer level, so the value is empty and index stays on that line for the
  // caller.
  if (! deeper && ! sameSeq)
    return ubisoft_config_node_s ();

  if (depth >= NARO_Ubisoft_MaxConfigDepth)
  {
    while (index < lines.size ())
    {
      const std::string& l = lines [index];
      const size_t       i = _Indent (l);
      // Skips what the node would have covered, so the caller resumes at its own next line. Blank
      // and comment lines go whatever their indentation.
      if (! _IsIgnorable (l) && i <= parentIndent && ! (sameSeq && i == parentIndent && _HasDash (l, i)))
        break;
      ++index;
    }
    return ubisoft_config_node_s ();
  }
  ++depth;
  ubisoft_config_node_s node = _HasDash (line, j) ? ParseSequence (j) : ParseMap (j);
  --depth;
  return node;
}

// Reads the keys at column n. A shallower line, or a dash at column n, ends the map and is left
// for the caller.
ubisoft_config_node_s ubisoft_config_parser_s::ParseMap (size_t n)
{
  ubisoft_config_node_s map = _Container (NARO_Ubisoft_NodeMap);
  for (;;)
  {
    SkipIgnorable ();
    if (index >= lines.size ())
      break;
    const size_t i = _Indent (lines [index]);
    if (i < n || (i == n && _HasDash (lines [index], n)))
      break;
    // index moves on first because ParseValue and ParseNested start reading at the line after the
    // key. The views below point into this copy.
    const std::string      line    = lines [index++];
    const std::string_view content = std::string_view (line).substr (i);
    const size_t           sep     = _KeySeparator (content);

    // A deeper line, or one without a separator, continues the last scalar: "name: Big" followed
    // by "  Game" gives "Big Game". With no scalar to extend, the line is dropped.
    if (i > n || sep == npos)
    {
      if (! map.keys.empty () && map.values.back ().kind == NARO_Ubisoft_NodeScalar)
      {
        const std::string_view more = _Trim (_StripComment (content));
        std::string&           text = map.values.back ().text;
        if (! text.empty ())
          text += ' ';
        text += more;
      }
      continue;
    }

    std::string            key  = _Unquote (content.substr (0, sep));
    const std::string_view rest = content.substr (sep + 1);
    ubisoft_config_node_s  value;
    // A key followed only by a comment counts as having no value on its line, so the value is
    // sought on the lines below.
    if (! _Trim (_StripComment (rest)).empty ())
      value = ParseValue (rest, n);
    else
      value = ParseNested (n, true);

    // The first of several equal keys wins. The later value is parsed all the same, since its
    // lines have to be consumed.
    bool known = false;
    for (const std::string& k : map.keys)
      known = known || k == key;
    if (! known)
    {
      map.keys.push_back (std::move (key));
      map.values.push_back (std::move (value));
    }
  }
  return map;
}

// Reads the items whose dash stands at column n. An item is a map begun on the dash line, a value
// on that line, or, after a bare dash, whatever is nested below.
ubisoft_config_node_s ubisoft_config_parser_s::ParseSequence (size_t n)
{
  ubisoft_config_node_s seq = _Container (NARO_Ubisoft_NodeSequence);
  for (;;)
  {
    SkipIgnorable ();
    if (index >= lines.size ())
      break;
    std::string& line = lines [index];
    if (_Indent (line) != n || ! _HasDash (line, n))
      break;
    const std::string rest  = line.substr (n + 1);
    const size_t      first = rest.find_first_not_of (' ');

    if (first != npos && rest [first] != '#')
    {
      const char c = rest [first];
      // Text that starts with a quote or bracket is taken as a value even when it contains a
      // colon.
      if (c != '"' && c != '\'' && c != '{' && c != '[' && _KeySeparator (std::string_view (rest).substr (first)) != npos)
      {
        // A map written on the dash line: parsed from this line with the dash as a space.
        if (depth >= NARO_Ubisoft_MaxConfigDepth)
        {
          // Past the depth limit the dash line and everything deeper are skipped, and an empty
          // item keeps the later items at their positions.
          ++index;
          while (index < lines.size () && (_IsIgnorable (lines [index]) || _Indent (lines [index]) > n))
            ++index;
          seq.items.emplace_back ();
          continue;
        }
        // For "- path: x" at column 0 the line becomes "  path: x" and the map starts at column 2,
        // so a following "  register: y" joins the same map. index is not advanced here, because
        // ParseMap reads this line itself.
        line [n] = ' ';
        ++depth;
        seq.items.push_back (ParseMap (n + 1 + first));
        --depth;
        continue;
      }
      ++index;
      seq.items.push_back (ParseValue (rest, n));
      continue;
    }
    ++index;
    // A dash at the same column is the next item here and not this item's value, hence false.
    seq.items.push_back (ParseNested (n, false));
  }
  return seq;
}

// rest is what follows the key or dash, n is that line's indentation, and index must already be on
// the next line. Of the bracketed forms only {} and [] become containers; others stay plain text.
ubisoft_config_node_s ubisoft_config_parser_s::ParseValue (std::string_view rest, size_t n)
{
  const std::string_view v = _Trim (_StripComment (rest));
  if (v == "{}")
    return _Container (NARO_Ubisoft_NodeMap);
  if (v == "[]")
    return _Container (NARO_Ubisoft_NodeSequence);

  ubisoft_config_node_s node;
  if (! v.empty () && (v [0] == '|' || v [0] == '>'))
  {
    const bool  folded = v [0] == '>';
    std::string text;
    size_t      block  = npos;
    // Block lines are taken raw, so "#" and quotes in them are text. The first non-blank line sets
    // the column to cut at, and deeper lines keep their extra spaces. A line at column n or less
    // ends the block.
    while (index < lines.size ())
    {
      const std::string& line = lines [index];
      if (_Trim (line).empty ())
      {
        text += '\n';
        ++index;
        continue;
      }
      const size_t i = _Indent (line);
      if (i <= n)
        break;
      if (block == npos)
        block = i;
      else if (i < block)
        break;
      // Lines a and b are joined with a line break after "|" and with a space after ">".
      if (! text.empty () && text.back () != '\n')
        text += folded ? ' ' : '\n';
      text.append (line, block, npos);
      ++index;
    }
    // Line breaks at the end are dropped whatever follows the "|" or ">" in the header.
    while (! text.empty () && text.back () == '\n')
      text.pop_back ();
    node.text = std::move (text);
    return node;
  }
  node.text = _Unquote (v);
  return node;
}

// ---- What the launcher reads ----------------------------------------------------------------

std::string NARO_Ubisoft_Localize (const ubisoft_config_node_s& root, const std::string& language, const std::string& text)
{
  if (text.empty ())
    return text;
  const ubisoft_config_node_s* table = root.Find ("localizations");
  if (table == nullptr)
    return text;
  for (const std::string& section : { language, std::string ("default") })
  {
    if (section.empty ())
      continue;
    const ubisoft_config_node_s* strings = table->Find (section);
    if (strings == nullptr || strings->kind != NARO_Ubisoft_NodeMap)
      continue;
    std::string value = strings->GetString (text);
    if (! value.empty ())
      return value;
  }
  return text;
}

std::string NARO_Ubisoft_ReadProductName (const ubisoft_config_node_s& root, const std::string& language)
{
  const ubisoft_config_node_s* product = root.Find ("root");
  if (product == nullptr)
    return std::string ();
  return NARO_Ubisoft_Localize (root, language, product->GetString ("name"));
}

// Only the presence of the entry counts, so an empty value is enough.
bool NARO_Ubisoft_IsSteamEdition (const ubisoft_config_node_s& root)
{
  return root.FindPath ({ "root", "start_game", "steam" }) != nullptr;
}

std::vector<ubisoft_executable_s> NARO_Ubisoft_ReadExecutables (const ubisoft_config_node_s& root, const std::string& language)
{
  std::vector<ubisoft_executable_s> out;
  const ubisoft_config_node_s* start = root.FindPath ({ "root", "start_game" });
  if (start == nullptr)
    return out;
  const ubisoft_config_node_s* list = nullptr;
  // The offline list is used only when the online one is missing or empty; the two are not merged.
  for (const char* mode : { "online", "offline" })
  {
    const ubisoft_config_node_s* executables = start->FindPath ({ mode, "executables" });
    if (executables != nullptr && executables->kind == NARO_Ubisoft_NodeSequence && ! executables->items.empty ())
    {
      list = executables;
      break;
    }
  }
  if (list == nullptr)
    return out;

  for (const ubisoft_config_node_s& item : list->items)
  {
    if (item.kind != NARO_Ubisoft_NodeMap)
      continue;
    ubisoft_executable_s e;
    if (const ubisoft_config_node_s* path = item.Find ("path"))
    {
      e.relative_path       = path->GetString ("relative");
      e.executable_register = path->GetString ("register");
    }
    if (const ubisoft_config_node_s* working = item.Find ("working_directory"))
    {
      e.working_register = working->GetString ("register");
      e.working_suffix   = working->GetString ("append");
    }
    e.name = NARO_Ubisoft_Localize (root, language, item.GetString ("shortcut_name"));
    // The description stands in when there is no shortcut name, and the name stays empty when both
    // are missing.
    if (e.name.empty ())
      e.name = NARO_Ubisoft_Localize (root, language, item.GetString ("description"));
    e.arguments = item.GetString ("play_arguments");
    if (e.arguments.empty ())
      e.arguments = item.GetString ("arguments");
    e.arguments_register = item.GetString ("arguments_register");
    if (const ubisoft_config_node_s* updater = item.FindPath ({ "evil_updater", "path" }))
      e.updater_path = updater->GetString ("relative");
    // An entry needs at least one way to find its program. Callers must therefore expect an empty
    // relative_path when only the registry reference is given.
    if (! e.relative_path.empty () || ! e.executable_register.empty ())
      out.push_back (std::move (e));
  }
  return out;
}

// The first backslash ends the hive and the last one begins the value name:
// "HKLM\Software\App\Dir" reads the value Dir of Software\App. With fewer than two backslashes, or
// another hive, the result is empty.
std::wstring NARO_Ubisoft_ReadRegistryPath (const std::string& reference)
{
  const std::wstring text  = OV_UTF8ToWide (reference);
  const size_t       first = text.find (L'\\');
  const size_t       last  = text.rfind (L'\\');
  if (first == std::wstring::npos || first >= last)
    return std::wstring ();

  const std::wstring hive = text.substr (0, first);
  HKEY               root = nullptr;
  if (NARO_Store_EqualsI (hive, L"HKEY_LOCAL_MACHINE") || NARO_Store_EqualsI (hive, L"HKLM"))
    root = HKEY_LOCAL_MACHINE;
  else if (NARO_Store_EqualsI (hive, L"HKEY_CURRENT_USER") || NARO_Store_EqualsI (hive, L"HKCU"))
    root = HKEY_CURRENT_USER;
  else
    return std::wstring ();

  const std::wstring path  = text.substr (first + 1, last - first - 1);
  const std::wstring value = text.substr (last + 1);
  // The 32-bit view is asked first; a missing key or an empty value there leads on to the 64-bit
  // view.
  for (REGSAM view : { KEY_WOW64_32KEY, KEY_WOW64_64KEY })
  {
    HKEY key = NARO_Store_OpenKey (root, path.c_str (), KEY_QUERY_VALUE | view);
    if (key == nullptr)
      continue;
    std::wstring read = NARO_Store_ReadRegSZ (key, nullptr, value.c_str ());
    NARO_Store_CloseKey (key);
    if (! read.empty ())
      return read;
  }
  return std::wstring ();
}

// Keeps ASCII letters, lowered, and digits: "My Game: 2" becomes "mygame2". A name with none of
// these gives an empty key, which the lender search does not count as a match.
std::string NARO_Ubisoft_NameKey (std::string_view text)
{
  std::string out;
  for (char c : text)
  {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char> (c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

// Looks at ASCII letters only, so empty text and text wholly in other scripts give false.
bool NARO_Ubisoft_HasLowercase (std::string_view text)
{
  for (char c : text)
    if (c >= 'a' && c <= 'z')
      return true;
  return false;
}
