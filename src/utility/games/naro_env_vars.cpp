// Per-game environment variables: rules, text forms and the merge into a launch.
// The editor's drawing lives in naro_env_vars_editor.cpp.
#include "utility/ov_utility/naro_l10n.h"
#include "utility/games/naro_env_vars.h"

#include "utility/ov_utility/naro_util_process.h"
#include "utility/ov_utility/ov_text.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <algorithm>
#include <cctype>

const char* const NARO_EnvVars_ReservedNames [3] = {
  "SteamAppId", "SteamGameId", "SteamNoOverlayUIDrawing"
};

// The editor translates the description when it shows it, so the text here is the message key. The
// flag in the last field hides an entry from the editor's menu in framework mode.
const naro_known_env_var_s NARO_EnvVars_Known [5] = {
  { "OV_IGNORE_STEAM_INPUT",   "1",    "Orvane: leaves Steam Input as it is, without working around it.", false },
  { "DXVK_HUD",                "fps",  "DXVK: shows an overlay (e.g. fps, frametimes, gpuload).",          false },
  { "DXVK_FRAME_RATE",         "60",   "DXVK: limits the frame rate.",                                     false },
  { "DXVK_LOG_LEVEL",          "none", "DXVK: how much is logged (none, error, warn, info, debug).",       false },
  { "SteamNoOverlayUIDrawing", "1",    "Steam: disables the Steam overlay.",                               true  },
};

static bool _IsTrimChar (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Moves both ends inwards and returns a view into the caller's text, so that text must outlive the
// result. For blank input b reaches e and the view is empty.
std::string_view NARO_Util_TrimView (std::string_view view)
{
  size_t b = 0, e = view.size ();
  while (b < e && _IsTrimChar (view [b]))     ++b;
  while (e > b && _IsTrimChar (view [e - 1])) --e;
  return view.substr (b, e - b);
}

bool NARO_EnvVars_NamesEqual (std::string_view a, std::string_view b)
{
  if (a == b)
    return true;
  const std::wstring wa = OV_UTF8ToWide (a), wb = OV_UTF8ToWide (b);
  if (wa.size () > INT_MAX || wb.size () > INT_MAX)
    return false;
  // The lengths are passed as int, hence the check above. A failed comparison returns 0, which is
  // not CSTR_EQUAL, so it counts as different names.
  return CompareStringOrdinal (wa.c_str (), static_cast<int> (wa.size ()),
                               wb.c_str (), static_cast<int> (wb.size ()), TRUE) == CSTR_EQUAL;
}

static bool _StartsOrEndsWithSpace (std::string_view s)
{
  return ! s.empty () && (_IsTrimChar (s.front ()) || _IsTrimChar (s.back ()));
}

static std::string _Tr (const char* msgid)
{
  return std::string (NARO_L10n::GetInstance ().Translate (nullptr, msgid));
}

// "{0}" stands for the name in the two messages that carry it.
static std::string _FormatName (const std::string& translated, const std::string& name)
{
  std::string out = translated;
  const size_t p = out.find ("{0}");
  if (p != std::string::npos)
    out.replace (p, 3, name);
  return out;
}

// The rules run from top to bottom and the first that applies gives the answer, so one row carries
// one message. An index past the end yields severity 0.
env_var_issue_s NARO_EnvVars_Validate (const env_var_list_t& list, size_t index, int32_t mode)
{
  env_var_issue_s issue;
  if (index >= list.size ())
    return issue;

  const bool framework = (mode == NARO_EnvVars_FrameworkMode);
  const env_var_s& v = list [index];
  auto set = [&] (int32_t severity, std::string message) {
    issue.severity = severity;
    issue.message  = std::move (message);
    return issue;
  };

  if (v.name.empty ())
  {
    if (v.value.empty ())
      return issue;
    return framework ? set (2, _Tr ("Orvane ignores variables without a name."))
                     : set (3, _Tr ("A name is required."));
  }
  if (v.name.find ('=') != std::string::npos)
    return set (3, _Tr ("The name can't contain an equals sign (=)."));
  if (v.name.find_first_of ("\r\n") != std::string::npos || v.value.find_first_of ("\r\n") != std::string::npos)
    return set (3, _Tr ("Line breaks are not supported."));

  // Only earlier rows are compared, so the message lands on the later of two equal names: with
  // PATH in row 0 and Path in row 1, launch mode reports severity 3 on row 1 alone.
  for (size_t i = 0; i < index; ++i)
  {
    if (NARO_EnvVars_NamesEqual (list [i].name, v.name))
      return framework ? set (2, _FormatName (_Tr ("{0} is also set above. The last one is used."), v.name))
                       : set (3, _FormatName (_Tr ("{0} is already set above."), v.name));
  }

  if (framework)
  {
    if (_StartsOrEndsWithSpace (v.name) || _StartsOrEndsWithSpace (v.value))
      return set (2, _Tr ("Orvane removes spaces at the start and end of the name and the value."));
    return issue;
  }
  // Launch mode from here on: spaces around the value raise nothing, and around the name they are
  // a warning, not an error.
  if (_StartsOrEndsWithSpace (v.name))
    return set (2, _Tr ("The name starts or ends with a space."));
  for (const char* reserved : NARO_EnvVars_ReservedNames)
  {
    if (NARO_EnvVars_NamesEqual (v.name, reserved))
      return set (1, _Tr ("NARO sets this itself for Steam games. This value is used instead."));
  }
  return issue;
}

// Splits at single bars, with a doubled bar standing for a literal one. "A=1|B=x||y|junk" gives
// A=1 and B=x|y, and junk goes to invalid_parts when the caller passes one.
env_var_list_t NARO_EnvVars_ParseList (std::string_view text, std::vector<std::string>* invalid_parts)
{
  env_var_list_t out;
  std::string    part;
  auto close = [&] () {
    // The first equals sign divides name from value, so "A=b=c" has the value "b=c". Blank parts,
    // such as the one after a trailing bar, are dropped without being reported.
    const size_t eq = part.find ('=');
    if (eq != std::string::npos && ! NARO_Util_TrimView (std::string_view (part).substr (0, eq)).empty ())
    {
      const std::string_view p (part);
      out.push_back ({ std::string (NARO_Util_TrimView (p.substr (0, eq))),
                       std::string (NARO_Util_TrimView (p.substr (eq + 1))) });
    }
    else if (invalid_parts != nullptr && ! NARO_Util_TrimView (part).empty ())
      invalid_parts->push_back (part);
    part.clear ();
  };

  for (size_t i = 0; i < text.size (); ++i)
  {
    if (text [i] == '|')
    {
      if (i + 1 < text.size () && text [i + 1] == '|')
      {
        part.push_back ('|');
        ++i;
      }
      else
        close ();
      continue;
    }
    part.push_back (text [i]);
  }
  close ();
  return out;
}

std::string NARO_EnvVars_StripBraces (std::string_view text)
{
  const std::string_view t = NARO_Util_TrimView (text);
  // The size test keeps front and back from being called on an empty view. Without braces the text
  // comes back untrimmed.
  if (t.size () >= 2 && t.front () == '{' && t.back () == '}')
    return std::string (NARO_Util_TrimView (t.substr (1, t.size () - 2)));
  return std::string (text);
}

env_var_list_t NARO_EnvVars_ParseClipboard (std::string_view text)
{
  const std::string_view trimmed = NARO_Util_TrimView (text);
  // Judged on the trimmed text, so one line copied with its line break still counts as the
  // one-line form.
  if (trimmed.find_first_of ("\r\n") == std::string_view::npos)
    return NARO_EnvVars_ParseList (NARO_EnvVars_StripBraces (trimmed), nullptr);

  env_var_list_t out;
  size_t start = 0;
  while (start <= text.size ())
  {
    size_t end = text.find ('\n', start);
    if (end == std::string_view::npos)
      end = text.size ();
    const std::string_view line = NARO_Util_TrimView (text.substr (start, end - start));
    start = end + 1;

    if (line.empty () || line.front () == '#' || line.front () == ';')
      continue;
    const size_t eq = line.find ('=');
    if (eq == std::string_view::npos)
      continue;
    const std::string_view name  = NARO_Util_TrimView (line.substr (0, eq));
    std::string_view       value = NARO_Util_TrimView (line.substr (eq + 1));
    // One pair of quotes comes off after the trimming, so spaces inside them survive. The size
    // test stops a single quote character from being taken as both ends.
    if (value.size () >= 2 && value.front () == '"' && value.back () == '"')
      value = value.substr (1, value.size () - 2);
    if (name.empty ())
      continue;
    out.push_back ({ std::string (name), std::string (value) });
  }
  return out;
}

std::string NARO_EnvVars_ToClipboardText (const env_var_list_t& list)
{
  std::string out;
  for (const env_var_s& v : list)
  {
    if (v.name.empty ())
      continue;
    out += v.name;
    out += '=';
    out += v.value;
    out += "\r\n";
  }
  return out;
}

// An empty value is written as null, which _FromJson reads back as empty. Keys are compared
// exactly: A=1, B=2, A=3 gives A "3" then B "2", while a and A stay two entries.
nlohmann::ordered_json NARO_EnvVars_ToJson (const env_var_list_t& list)
{
  nlohmann::ordered_json object = nlohmann::ordered_json::object ();
  for (const env_var_s& v : list)
  {
    if (v.name.empty ())
      continue;
    // operator[] keeps the first position of a name and replaces its value in place.
    if (v.value.empty ())
      object [v.name] = nullptr;
    else
      object [v.name] = v.value;
  }
  return object;
}

// One body for both JSON types, which differ in order: ordered_json keeps the order of the text,
// plain json walks its keys sorted. out is cleared first, so a value that is no object leaves it
// empty.
template <typename Json>
static bool _FromJson (const Json& object, env_var_list_t& out)
{
  out.clear ();
  if (! object.is_object ())
    return false;
  for (auto it = object.begin (); it != object.end (); ++it)
  {
    // Numbers and booleans become their JSON text, so 60 turns into "60" and true into "true".
    const Json& value = it.value ();
    if (value.is_string ())
      out.push_back ({ it.key (), value.template get<std::string> () });
    else if (value.is_null ())
      out.push_back ({ it.key (), std::string () });
    else if (value.is_boolean () || value.is_number () || value.is_binary ())
      out.push_back ({ it.key (), value.dump (-1, ' ', false, Json::error_handler_t::replace) });
    // objects and arrays are skipped
  }
  return true;
}

bool NARO_EnvVars_FromJson (const nlohmann::json& object, env_var_list_t& out)
{
  return _FromJson (object, out);
}

bool NARO_EnvVars_FromOrderedJson (const nlohmann::ordered_json& object, env_var_list_t& out)
{
  return _FromJson (object, out);
}

std::wstring NARO_EnvVars_ToCommandLineArg (const env_var_list_t& list)
{
  const nlohmann::ordered_json object = NARO_EnvVars_ToJson (list);
  if (object.empty ())
    return std::wstring ();
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw.
  const std::string text = object.dump (-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return L"NARO_Env=" + OV_UTF8ToWide (NARO_Util_Base64UrlEncode (text.data (), text.size ()));
}

// Collects six bits per character and emits a byte once eight are there: "QT0x" gives 16, 19, 52,
// 49 and so the bytes "A=1". After a failure out keeps what was decoded up to that point.
bool NARO_EnvVars_DecodeBase64Url (std::string_view text, std::string& out)
{
  out.clear ();
  uint32_t acc  = 0;
  int      bits = 0;
  for (char c : text)
  {
    int v;
    if      (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-')             v = 62;
    else if (c == '_')             v = 63;
    else if (c == '=')             return true;
    else                           return false;
    // acc is not masked: at most 12 of its low bits are still needed, and older ones shift out of
    // the unsigned value.
    acc   = (acc << 6) | static_cast<uint32_t> (v);
    bits += 6;
    if (bits >= 8)
    {
      bits -= 8;
      out.push_back (static_cast<char> ((acc >> bits) & 0xFF));
    }
  }
  return true;
}

env_var_list_t& NARO_EnvVars_CommandLineList (void)
{
  static env_var_list_t list;
  return list;
}

bool NARO_EnvVars_ParseCommandLine (std::wstring_view value)
{
  env_var_list_t& list = NARO_EnvVars_CommandLineList ();
  // Cleared before decoding, so a failed parse leaves an empty list rather than the former one.
  list.clear ();

  std::string bytes;
  if (! NARO_EnvVars_DecodeBase64Url (OV_WideToUTF8 (value), bytes))
    return false;
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse (bytes, nullptr, false);
  if (parsed.is_discarded ())
    return false;
  return NARO_EnvVars_FromOrderedJson (parsed, list);
}

// Builds a key that ignores the order of the variables and the case of ASCII names: B=2, a=1 and
// A=1, b=2 both give a=1 and b=2, each ended by 0x1F. Values keep their case.
std::wstring NARO_EnvVars_Signature (const env_var_list_t& list)
{
  std::vector<std::string> entries;
  for (const env_var_s& v : list)
  {
    if (v.name.empty ())
      continue;
    std::string e = v.name;
    for (char& c : e)
      c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    e += '=';
    e += v.value;
    entries.push_back (std::move (e));
  }
  std::sort (entries.begin (), entries.end ());
  std::string joined;
  for (const std::string& e : entries)
  {
    joined += e;
    joined += '\x1F';
  }
  return OV_UTF8ToWide (joined);
}

void NARO_EnvVars_Apply (const env_var_list_t& list, naro_env_map_t& environment)
{
  for (const env_var_s& v : list)
  {
    if (v.name.empty ())
      continue;
    // The map tells Path and PATH apart while the names count as equal here, so each such spelling
    // is erased before the new one is set.
    for (auto it = environment.begin (); it != environment.end (); )
    {
      if (NARO_EnvVars_NamesEqual (OV_WideToUTF8 (it->first), v.name))
        it = environment.erase (it);
      else
        ++it;
    }
    environment [OV_UTF8ToWide (v.name)] = OV_UTF8ToWide (v.value);
  }
}

// Appended entries are searched too, so a name that occurs twice in parsed is added once, with the
// later value. A match keeps the spelling already in the list.
void NARO_EnvVars_EditorPaste (env_var_list_t& list, const env_var_list_t& parsed)
{
  for (const env_var_s& p : parsed)
  {
    auto it = std::find_if (list.begin (), list.end (),
                            [&] (const env_var_s& v) { return NARO_EnvVars_NamesEqual (v.name, p.name); });
    if (it != list.end ())
      it->value = p.value;
    else
      list.push_back (p);
  }
}

bool NARO_EnvVars_HasNamedVariable (const env_var_list_t& list)
{
  return std::any_of (list.begin (), list.end (), [] (const env_var_s& v) { return ! v.name.empty (); });
}
