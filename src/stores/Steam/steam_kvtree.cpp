// The user-configuration tree reader (see steam_kvtree.h).
#include "stores/Steam/steam_kvtree.h"
#include "stores/Steam/steam_keyvalues.h"

// Searches in file order and compares byte for byte, so the first of several equal keys wins. The
// pointer leads into attributes and lasts only as long as that vector is left unchanged.
const std::string* steam_kv_object_s::attribute (std::string_view key) const
{
  for (const auto& [k, v] : attributes)
    if (k == key)
      return &v;
  return nullptr;
}

// Returns shared ownership, so the child stays usable even after its parent is released.
std::shared_ptr<steam_kv_object_s> steam_kv_object_s::child (std::string_view childName) const
{
  for (const auto& c : children)
    if (c->name == childName)
      return c;
  return nullptr;
}

namespace
{
  enum token_e { TokEnd, TokString, TokOpen, TokClose, TokError };

  class _Reader
  {
  public:
    // Only a view is kept, so the text must outlive the reader.
    explicit _Reader (std::string_view text) : m_text (text) { }

    // The next token; conditionals and comments are skipped.
    token_e next (std::string& out)
    {
      for (;;)
      {
        _SkipSpace ();
        if (m_pos >= m_text.size ())
          return TokEnd;
        const char c = m_text [m_pos];
        // A single slash is no comment and falls through to _Bare as an ordinary character.
        if (c == '/' && m_pos + 1 < m_text.size () && m_text [m_pos + 1] == '/')
        {
          while (m_pos < m_text.size () && m_text [m_pos] != '\n')
            ++m_pos;
          continue;
        }
        if (c == '[')
        {
          // The conditional is dropped whole, whatever it says; without a closing bracket the rest
          // of the text cannot be split into tokens, so the parse fails.
          const size_t close = m_text.find (']', m_pos);
          if (close == std::string_view::npos)
            return TokError;
          m_pos = close + 1;
          continue;
        }
        if (c == '{') { ++m_pos; return TokOpen; }
        if (c == '}') { ++m_pos; return TokClose; }
        if (c == '"')
          return _Quoted (out);
        // Space, braces and quotes are handled above, so _Bare takes at least one character and
        // the loop cannot stall.
        return _Bare (out);
      }
    }

  private:
    void _SkipSpace (void)
    {
      while (m_pos < m_text.size ())
      {
        const unsigned char c = static_cast<unsigned char> (m_text [m_pos]);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f')
          break;
        ++m_pos;
      }
    }

    token_e _Quoted (std::string& out)
    {
      out.clear ();
      ++m_pos;
      const size_t n = m_text.size ();
      while (m_pos < n)
      {
        // Copy the run up to the next quote or backslash at once (large files).
        size_t run = m_pos;
        while (run < n && m_text [run] != '"' && m_text [run] != '\\')
          ++run;
        out.append (m_text.data () + m_pos, run - m_pos);
        m_pos = run;
        if (m_pos >= n)
          break;
        if (m_text [m_pos] == '"')
        {
          // An empty pair of quotes also ends here, as a TokString with empty text.
          ++m_pos;
          return TokString;
        }
        // A backslash.
        if (m_pos + 1 >= n)
          break;
        const char e = m_text [m_pos + 1];
        switch (e)
        {
          case '\\': out += '\\'; break;
          case '"':  out += '"';  break;
          case 'n':  out += '\n'; break;
          case 't':  out += '\t'; break;
          default:   out += '\\'; out += e; break;
        }
        // Both bytes of the escape are consumed, so an escaped quote is never seen as the closing
        // one.
        m_pos += 2;
      }
      return TokError;  // unterminated
    }

    // Stops in front of a brace or quote without consuming it, so name{ gives the string name and
    // then TokOpen. Backslashes are kept as they are.
    token_e _Bare (std::string& out)
    {
      const size_t start = m_pos;
      while (m_pos < m_text.size ())
      {
        const char c = m_text [m_pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '}' || c == '"')
          break;
        ++m_pos;
      }
      out.assign (m_text.data () + start, m_pos - start);
      return TokString;
    }

    std::string_view m_text;
    size_t           m_pos = 0;
  };
}

std::shared_ptr<steam_kv_object_s> NARO_Steam_ParseKeyValuesTree (std::string_view text)
{
  // Skip a UTF-8 byte order mark.
  if (text.size () >= 3 && text.substr (0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix (3);

  _Reader reader (text);
  std::shared_ptr<steam_kv_object_s>              first;
  std::vector<std::shared_ptr<steam_kv_object_s>> open;
  std::string                                     key, value;
  // A flag rather than a test for an empty key, because an empty quoted string is a valid key.
  bool                                            haveKey = false;

  for (;;)
  {
    std::string   token;
    const token_e t = reader.next (token);
    if (t == TokError)
      return nullptr;
    if (t == TokEnd)
      break;

    if (t == TokOpen)
    {
      if (! haveKey)
        return nullptr;  // a brace without a name
      if (open.size () >= NARO_STEAM_KV_MAX_DEPTH)
        return nullptr;  // far deeper than any file the client writes: corrupt
      auto object  = std::make_shared<steam_kv_object_s> ();
      object->name = std::move (key);
      // Only the first top-level object is kept for the caller. Later ones are still parsed, so an
      // error in them fails the whole text, but they are released when they close.
      if (! open.empty ())
        open.back ()->children.push_back (object);
      else if (first == nullptr)
        first = object;
      open.push_back (std::move (object));
      haveKey = false;
      continue;
    }
    if (t == TokClose)
    {
      if (haveKey || open.empty ())
        return nullptr;  // a key without a value, or a surplus brace
      open.pop_back ();
      continue;
    }

    // A string: a key, or the value of the key before it.
    if (! haveKey)
    {
      key     = std::move (token);
      haveKey = true;
      continue;
    }
    value = std::move (token);
    // A pair outside any object has nowhere to go and is dropped without an error.
    if (! open.empty ())
      open.back ()->attributes.emplace_back (std::move (key), std::move (value));
    haveKey = false;
  }

  // The text ended inside an object or after a key without its value.
  if (! open.empty () || haveKey)
    return nullptr;
  // Still null when the text held no object at all.
  return first;
}
