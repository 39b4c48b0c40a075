// NARO_L10n: catalog discovery, language choice and the lookups.
//
// The catalog list is fixed once Initialize has run; a language switch only swaps the
// atomic active pointer and bumps the generation, so texts handed out from an earlier
// catalog stay valid.  Lock order: label or wide cache first, pseudo cache second.
#include "naro_l10n.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "../ov_log/ov_log.h"
#include "naro_thread_storage.h"
#include "ov_text.h"

namespace
{
  // The type name given to EnumResourceNamesW in _EnumerateResources; resources stored under
  // another type are not seen.
  constexpr const wchar_t* kResourceType = L"NARO_PO";
  constexpr const char*    kPseudoTag    = "qps-ploc";
  // Characters that may stand between '%' and the conversion letter of a printf field.
  // NARO_L10n_Pseudolocalize skips over them to find where the field ends.
  constexpr const char*    kPrintfFlags  = "-+ #0123456789.*hlLzjtI";

  // ASCII letters only, independent of the locale: the bytes of multi-byte UTF-8 characters pass
  // through unchanged.
  char _Lower (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

  std::string _LowerAscii (std::string_view s)
  {
    std::string out (s);
    for (char& c : out)
      c = _Lower (c);
    return out;
  }

  bool _EqualsNoCase (std::string_view a, std::string_view b)
  {
    if (a.size () != b.size ())
      return false;
    for (size_t i = 0; i < a.size (); ++i)
      if (_Lower (a [i]) != _Lower (b [i]))
        return false;
    return true;
  }

  // The calling thread's key buffers: one for lookups, one for labels (a label lookup
  // calls Translate, which reuses the first).
  std::string& _KeyBuffer (void)
  {
    // One string per thread, so building a key needs no lock. The contents last until the next key
    // with a context is built on the same thread.
    static NARO_ThreadStorage<std::string> storage;
    return storage.get ();
  }
  std::string& _LabelBuffer (void)
  {
    static NARO_ThreadStorage<std::string> storage;
    return storage.get ();
  }

  // Builds the key under which a text is stored. Without a context it is a view of msgid itself
  // and nothing is copied; with one, context and msgid are joined by the byte 4, the separator
  // gettext uses. That second view points into the thread's buffer, so a caller that keeps it
  // across another lookup must copy it.
  std::string_view NARO_L10n_MakeKey (const char* context, const char* msgid)
  {
    if (context == nullptr)
      return msgid;
    std::string& key = _KeyBuffer ();
    key.assign (context);
    key += '\x04';
    key += msgid;
    return key;
  }

  std::wstring _ToWide (std::string_view s)
  {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here.
    if (s.empty ())
      return { };
    // The first call measures, the second fills. As the length is passed explicitly, no terminator
    // is counted and the string gets exactly n units.
    const int n = MultiByteToWideChar (CP_UTF8, 0, s.data (), static_cast<int> (s.size ()), nullptr, 0);
    std::wstring out (static_cast<size_t> (n > 0 ? n : 0), L'\0');
    if (n > 0)
      MultiByteToWideChar (CP_UTF8, 0, s.data (), static_cast<int> (s.size ()), out.data (), n);
    return out;
  }

  // The replacement for an ASCII letter, or null for any other character. Letters that map to
  // themselves, such as 'b', still return a string and so count as letters for the caller.
  const char* _PseudoLetter (char c)
  {
    static const char* lower [26] = { "á","b","ç","ď","é","ƒ","ĝ","ĥ","í","ĵ","ķ","ĺ","m",
                                      "ñ","ó","p","q","ŕ","š","ţ","ú","v","ŵ","x","ý","ž" };
    static const char* upper [26] = { "Á","B","Ç","Ď","É","F","Ĝ","Ĥ","Í","Ĵ","Ķ","Ĺ","M",
                                      "Ñ","Ó","P","Q","Ŕ","Š","Ţ","Ú","V","Ŵ","X","Ý","Ž" };
    if (c >= 'a' && c <= 'z') return lower [c - 'a'];
    if (c >= 'A' && c <= 'Z') return upper [c - 'A'];
    return nullptr;
  }

  std::vector<std::string> _WindowsUILanguages (void)
  {
    std::vector<std::string> out;
    ULONG count = 0, size = 0;
    // Asks for the size first. A failure here or below gives an empty list, which makes
    // ResolveLanguage settle on English.
    if (!GetUserPreferredUILanguages (MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
      return out;
    std::vector<wchar_t> buffer (size);
    if (!GetUserPreferredUILanguages (MUI_LANGUAGE_NAME, &count, buffer.data (), &size))
      return out;
    // The buffer holds names one after another, each with its own terminator, and an empty name
    // marks the end.
    for (const wchar_t* p = buffer.data (); p < buffer.data () + buffer.size () && *p != L'\0'; p += wcslen (p) + 1)
      out.push_back (OV_WideToUTF8 (p));
    return out;
  }
}

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------

std::string NARO_L10n_PrimaryLanguage (std::string_view tag)
{
  // "pt-BR" gives "pt". Without a hyphen find returns npos and the whole tag is kept.
  return _LowerAscii (tag.substr (0, tag.find ('-')));
}

bool NARO_L10n_GetChineseScript (std::string_view tag)
{
  const std::string t = _LowerAscii (tag);
  // A script in the tag is tested before the region, so "zh-Hans-HK" is Simplified although "-hk"
  // alone means Traditional. A bare "zh" gives false.
  if (t.find ("-hant") != std::string::npos) return true;
  if (t.find ("-hans") != std::string::npos) return false;
  return t.find ("-tw") != std::string::npos || t.find ("-hk") != std::string::npos ||
         t.find ("-mo") != std::string::npos;
}

std::string NARO_L10n_GetNativeLanguageName (const std::string& tag)
{
  wchar_t name [170] = { };
  // A name Windows cannot supply falls back to the tag, so the language list still has something
  // to show.
  if (GetLocaleInfoEx (OV_UTF8ToWide (tag).c_str (), LOCALE_SNATIVEDISPLAYNAME, name, 170) <= 0)
    return tag;
  // Many languages write their own name in lower case, such as "français"; the first letter is
  // raised for display in a list.
  CharUpperBuffW (name, 1);
  return OV_WideToUTF8 (name);
}

// Makes a readable fake translation: letters get accents, the text grows by about a third and is
// framed by « and ». Replacement fields and printf conversions are copied unchanged so that the
// result can still be formatted. "Save" becomes "«Šávé ~~»".
std::string NARO_L10n_Pseudolocalize (std::string_view text)
{
  std::string out;
  out.reserve (text.size () * 2 + 8);
  size_t letters = 0;
  for (size_t i = 0; i < text.size (); ++i)
  {
    const char c = text [i];
    if (c == '{')
    {
      const size_t close = text.find ('}', i + 1);
      if (close != std::string_view::npos)
      {
        // Copies the whole field including both braces; a '{' that is never closed is treated as
        // an ordinary character.
        out.append (text.substr (i, close - i + 1));
        i = close;
        continue;
      }
      out += c;
    }
    else if (c == '%')
    {
      out += c;
      size_t j = i + 1;
      // Copies flags, width, precision and length modifiers, then the conversion letter: "%5.2f"
      // stays whole. In "%%" the second '%' is taken as the conversion, so it does not start
      // another field.
      while (j < text.size () && std::string_view (kPrintfFlags).find (text [j]) != std::string_view::npos)
        out += text [j++];
      if (j < text.size ())
        out += text [j];
      i = j;
    }
    else if (const char* r = _PseudoLetter (c))
    {
      out += r;
      ++letters;
    }
    else
      out += c;
  }
  // Text without letters, such as "%d" or "{0}", has nothing to translate and is returned without
  // the frame.
  if (letters == 0)
    return std::string (text);
  // The padding is 35 percent of the letter count, rounded up: 10 letters give (350 + 99) / 100 =
  // 4 tildes.
  return "\xC2\xAB" + out + " " + std::string ((35 * letters + 99) / 100, '~') + "\xC2\xBB";
}

bool NARO_L10n_ReadFile (const std::wstring& path, std::string& out)
{
  out.clear ();
  // Binary mode keeps line ends untouched, so the size measured by seeking to the end equals the
  // number of bytes read.
  std::ifstream in (std::filesystem::path (path), std::ios::binary);
  if (!in)
    return false;
  in.seekg (0, std::ios::end);
  const std::streamoff size = in.tellg ();
  if (size < 0)
    return false;
  out.resize (static_cast<size_t> (size));
  in.seekg (0, std::ios::beg);
  // An empty file is a success with empty text. On every failure path out is left empty.
  if (size > 0 && !in.read (out.data (), size))
  {
    out.clear ();
    return false;
  }
  return true;
}

// Walks the text once and replaces each field with the argument. Anything malformed returns the
// complete original text, never a half-formatted one, so a bad translation stays visible as
// written.
std::string NARO_L10n_FormatText (std::string_view fmt, std::string_view arg)
{
  std::string out;
  out.reserve (fmt.size () + arg.size ());
  for (size_t i = 0; i < fmt.size (); ++i)
  {
    const char c = fmt [i];
    if (c == '}')
    {
      if (i + 1 < fmt.size () && fmt [i + 1] == '}') { out += '}'; ++i; continue; }
      // A single '}' outside a field is malformed; a literal one has to be doubled.
      return std::string (fmt);
    }
    if (c != '{')
    {
      out += c;
      continue;
    }
    if (i + 1 < fmt.size () && fmt [i + 1] == '{') { out += '{'; ++i; continue; }
    const size_t close = fmt.find ('}', i + 1);
    if (close == std::string_view::npos)
      return std::string (fmt);
    std::string_view field = fmt.substr (i + 1, close - i - 1);
    i = close;

    // Argument index: empty or 0, the only argument there is.
    const size_t colon = field.find (':');
    // Without a colon the whole field is the index and the spec below is empty.
    const std::string_view index = field.substr (0, colon);
    if (!(index.empty () || index == "0"))
      return std::string (fmt);
    std::string_view spec = (colon == std::string_view::npos) ? std::string_view () : field.substr (colon + 1);

    // [[fill]align][width][.precision][s]
    char fill = ' ', align = '<';
    auto isAlign = [] (char a) { return a == '<' || a == '>' || a == '^'; };
    // The two-character form is tested first because the fill may itself be an alignment sign.
    // "*>8" gives fill '*', align '>' and width 8, so "abc" becomes "*****abc".
    if (spec.size () >= 2 && isAlign (spec [1]) && spec [0] != '{' && spec [0] != '}')
    { fill = spec [0]; align = spec [1]; spec.remove_prefix (2); }
    else if (!spec.empty () && isAlign (spec [0]))
    { align = spec [0]; spec.remove_prefix (1); }
    size_t width = 0, precision = std::string_view::npos;
    size_t k = 0;
    // Reading stops once the width reaches 100000, which bounds the padding. In "1234567" the last
    // digit is left over and the check for leftovers below rejects the field.
    while (k < spec.size () && spec [k] >= '0' && spec [k] <= '9' && width < 100000)
      width = width * 10 + static_cast<size_t> (spec [k++] - '0');
    if (k < spec.size () && spec [k] == '.')
    {
      ++k;
      // A dot must be followed by at least one digit.
      if (k >= spec.size () || spec [k] < '0' || spec [k] > '9')
        return std::string (fmt);
      precision = 0;
      while (k < spec.size () && spec [k] >= '0' && spec [k] <= '9' && precision < 100000)
        precision = precision * 10 + static_cast<size_t> (spec [k++] - '0');
    }
    if (k < spec.size () && spec [k] == 's')
      ++k;
    // Anything left in the spec is something this formatter does not know, such as a number type.
    if (k != spec.size ())
      return std::string (fmt);

    std::string_view value = arg.substr (0, precision);
    // Width counts characters, not bytes: UTF-8 continuation bytes do not count.
    size_t chars = 0;
    for (char v : value)
      if ((static_cast<unsigned char> (v) & 0xC0) != 0x80)
        ++chars;
    // Both values are unsigned, so the comparison keeps a long argument from wrapping the
    // difference into a huge padding.
    const size_t pad = width > chars ? width - chars : 0;
    // When centring, an odd remainder goes after the text: a pad of 5 puts 2 before and 3 behind.
    const size_t before = (align == '>') ? pad : (align == '^' ? pad / 2 : 0);
    out.append (before, fill);
    out.append (value);
    out.append (pad - before, fill);
  }
  return out;
}

std::string NARO_L10n_Format (const char* msgid, const std::string& argument)
{
  return NARO_L10n_FormatText (NARO_L10n::GetInstance ().Translate (nullptr, msgid), argument);
}

// ---------------------------------------------------------------------------------------
// The service
// ---------------------------------------------------------------------------------------

NARO_L10n& NARO_L10n::GetInstance (void)
{
  // Never destroyed: lookups from threads still running at exit must find it.
  static NARO_L10n* instance = new NARO_L10n ();
  return *instance;
}

NARO_L10n::NARO_L10n (void) = default;
NARO_L10n::~NARO_L10n (void) = default;

void NARO_L10n::SetUILanguagesSource (ui_languages_fn fn) { m_uiLanguages = std::move (fn); }
void NARO_L10n::SetResourceModule    (HMODULE module)     { m_resourceModule = module; }

std::vector<std::string> NARO_L10n::_UILanguages (void)
{
  return m_uiLanguages ? m_uiLanguages () : _WindowsUILanguages ();
}

void NARO_L10n::_AddBuiltIn (int32_t kind, const char* tag)
{
  auto c = std::make_unique<catalog_s> ();
  c->kind   = kind;
  c->tag    = tag;
  c->source = "built-in";
  // A built-in has no PO text, so it is marked loaded and NARO_L10n_LoadCatalog returns at once.
  c->loaded = true;
  c->plural.Parse (NARO_L10n_DefaultPluralForms);
  m_catalogs.push_back (std::move (c));
}

// Records a catalog without its translations: the scan fills in name and counts, and the embedded
// pointer or file path tells NARO_L10n_LoadCatalog where to read the text if the language is
// activated. The header's language decides the tag; the resource or file name is the fallback.
void NARO_L10n::AddCatalog (std::string_view text, const std::string& source, const std::string& fallbackName,
                             const char* embedded, size_t embeddedLength, const std::wstring& filePath)
{
  auto c = std::make_unique<catalog_s> ();
  c->kind           = kind_po;
  c->source         = source;
  c->embeddedText   = embedded;
  c->embeddedLength = embeddedLength;
  c->filePath       = filePath;

  std::string tag = NARO_L10n_ScanPO (text, *c);
  if (tag.empty ())
    tag = NARO_L10n_NormalizeTag (fallbackName);
  // These two tags belong to the built-in entries; accepting them would let a PO catalog replace
  // English or the pseudo-locale.
  if (tag.empty () || _EqualsNoCase (tag, "en") || tag == kPseudoTag)
  {
    LOG_WARNING << "[L10n] " << source << ": ignored (no usable language tag: \"" << tag << "\").";
    return;
  }
  c->tag = tag;

  for (auto& existing : m_catalogs)
  {
    if (_EqualsNoCase (existing->tag, tag))
    {
      LOG_INFO << "[L10n] " << source << " replaces " << existing->source << ".";
      // The later catalog takes over the slot, so a file in the folder overrides an embedded
      // catalog of the same language. This destroys the old one, which is possible here because
      // Initialize activates a language after discovery has ended.
      existing = std::move (c);
      return;
    }
  }
  m_catalogs.push_back (std::move (c));
}

// Called once per resource, with the service passed through param. Returning TRUE continues the
// enumeration, so a resource that cannot be loaded is skipped without stopping the others.
BOOL CALLBACK _NARO_L10n_EnumPO (HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param)
{
  NARO_L10n& self = *reinterpret_cast<NARO_L10n*> (param);
  HRSRC   info   = FindResourceW (module, name, type);
  HGLOBAL loaded = (info != nullptr) ? LoadResource (module, info) : nullptr;
  const void* data = (loaded != nullptr) ? LockResource (loaded) : nullptr;
  if (data == nullptr)
    return TRUE;
  const size_t size = SizeofResource (module, info);

  // A resource may be identified by a number stored in the pointer value itself; reading that as a
  // string would access an invalid address.
  std::string resName = IS_INTRESOURCE (name)
                          ? std::to_string (static_cast<unsigned> (reinterpret_cast<uintptr_t> (name)))
                          : _LowerAscii (OV_WideToUTF8 (name));
  const char* text = static_cast<const char*> (data);
  // The text is passed without a copy: resource memory stays mapped as long as its module is
  // loaded, so the module must not be unloaded while the catalogs are in use.
  self.AddCatalog (std::string_view (text, size), "embedded:" + resName, resName, text, size, L"");
  return TRUE;
}

void NARO_L10n::_EnumerateResources (void)
{
  HMODULE module = (m_resourceModule != nullptr) ? m_resourceModule : GetModuleHandleW (nullptr);
  EnumResourceNamesW (module, kResourceType, _NARO_L10n_EnumPO, reinterpret_cast<LONG_PTR> (this));
}

void NARO_L10n::_EnumerateFolder (const std::wstring& folder)
{
  namespace fs = std::filesystem;
  // The error_code overloads report failures here instead of throwing.
  std::error_code ec;
  if (folder.empty () || !fs::is_directory (fs::path (folder), ec))
    return;

  // Walked in the folder's order; a failure part-way keeps what was found.
  fs::directory_iterator it (fs::path (folder), ec), end;
  for (; !ec && it != end; it.increment (ec))
  {
    // Kept apart from ec so that a failure on one entry skips that entry and does not end the
    // walk.
    std::error_code fec;
    if (!it->is_regular_file (fec))
      continue;
    const fs::path& path = it->path ();
    if (!_EqualsNoCase (OV_WideToUTF8 (path.extension ().wstring ()), ".po"))
      continue;
    const std::wstring wpath = path.wstring ();
    const std::string  upath = OV_WideToUTF8 (wpath);
    std::string text;
    if (!NARO_L10n_ReadFile (wpath, text))
    {
      LOG_WARNING << "[L10n] " << upath << ": could not be read.";
      continue;
    }
    // The text is released after the scan; the path is kept for reading it again. The stem is the
    // fallback tag, so "pt-BR.po" offers "pt-BR".
    AddCatalog (text, upath, OV_WideToUTF8 (path.stem ().wstring ()), nullptr, 0, wpath);
  }
  if (ec)
    LOG_WARNING << "[L10n] " << OV_WideToUTF8 (folder) << ": the folder could not be read to its end ("
                << ec.message () << "); the catalogs found before are used.";
}

static void NARO_L10n_LoadCatalog (NARO_L10n::catalog_s& catalog)
{
  if (catalog.loaded)
    return;
  // Set before reading, so a catalog that fails is not tried again at each activation. Its
  // translations stay empty and lookups return the English text.
  catalog.loaded = true;
  const auto start = std::chrono::steady_clock::now ();

  std::string fileText;
  std::string_view text (catalog.embeddedText != nullptr ? catalog.embeddedText : "", catalog.embeddedLength);
  if (catalog.embeddedText == nullptr)
  {
    if (!NARO_L10n_ReadFile (catalog.filePath, fileText))
    {
      LOG_WARNING << "[L10n] " << catalog.source << ": could not be read again; the language is shown in English.";
      catalog.translated = 0;
      return;
    }
    // The view points into fileText, which must therefore live until parsing is done.
    text = fileText;
  }
  // The discovery scan has already filled the counts; they are cleared before the full parse
  // counts again.
  catalog.entries    = 0;
  catalog.translated = 0;
  NARO_L10n_ParsePO (text, catalog);
  const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - start).count ();
  LOG_INFO << "[L10n] Loaded " << catalog.tag << " from " << catalog.source << ": " << catalog.translated
           << " of " << catalog.entries << " translated, " << catalog.plural.nplurals << " plural forms ("
           << ms << " ms).";
}

void NARO_L10n::_Activate (catalog_s* catalog)
{
  // The catalog is filled before the pointer is published, because Translate reads the
  // translations without a lock. The generation rises last, so whoever sees the new number also
  // finds the new catalog.
  NARO_L10n_LoadCatalog (*catalog);
  m_active.store (catalog, std::memory_order_release);
  m_generation.fetch_add (1);
}

void NARO_L10n::Initialize (const std::wstring& folder, const std::string& setting)
{
  if (!m_catalogs.empty ())
    return;
  // English must be added first: it is the front entry that serves as the fallback below.
  // Resources come before the folder so that files can replace them.
  _AddBuiltIn (kind_english, "en");
  _AddBuiltIn (kind_pseudo,  kPseudoTag);
  _EnumerateResources ();
  _EnumerateFolder (folder);

  for (auto& c : m_catalogs)
    if (c->kind == kind_po)
      LOG_INFO << "[L10n] Found " << c->tag << " in " << c->source << ": " << c->translated << " of "
               << c->entries << " translated.";

  m_setting = setting;
  const std::string tag = ResolveLanguage (m_setting);
  catalog_s* catalog = FindCatalog (tag);
  if (catalog == nullptr)
    catalog = m_catalogs.front ().get ();
  _Activate (catalog);
  LOG_INFO << "[L10n] Language: " << tag << " (setting: " << (m_setting.empty () ? "follow Windows" : m_setting) << ").";
}

NARO_L10n::catalog_s* NARO_L10n::FindCatalog (const std::string& tag)
{
  for (auto& c : m_catalogs)
    if (_EqualsNoCase (c->tag, tag))
      return c.get ();
  return nullptr;
}

// Tries the exact tag, then PO catalogs of the same primary language. For Chinese the script
// decides: "zh-HK" picks "zh-TW" over "zh-CN". If no catalog has the wanted script, the general
// rule below still offers another Chinese one.
NARO_L10n::catalog_s* NARO_L10n::MatchCatalog (const std::string& requested)
{
  if (catalog_s* c = FindCatalog (requested))
    return c;
  const std::string primary     = NARO_L10n_PrimaryLanguage (requested);
  const bool        traditional = NARO_L10n_GetChineseScript (requested);
  catalog_s* candidate = nullptr;
  for (auto& c : m_catalogs)
  {
    if (c->kind != kind_po || NARO_L10n_PrimaryLanguage (c->tag) != primary)
      continue;
    if (primary == "zh" && NARO_L10n_GetChineseScript (c->tag) == traditional)
      return c.get ();
    // The bare language wins over regional variants; among variants the first listed.
    if (candidate == nullptr || _LowerAscii (c->tag) == primary)
      candidate = c.get ();
  }
  return candidate;
}

// Turns a setting into the tag of a catalog. An empty setting, or one that no catalog matches,
// follows the Windows list, and English is the last resort.
std::string NARO_L10n::ResolveLanguage (const std::string& requested)
{
  if (!requested.empty ())
  {
    if (_EqualsNoCase (requested, "en") || requested == kPseudoTag)
      return _LowerAscii (requested);
    if (catalog_s* c = MatchCatalog (requested))
      return c->tag;
  }
  for (const std::string& name : _UILanguages ())
  {
    // English needs no catalog, so reaching it ends the search: a list of "en-GB", "de-DE" gives
    // English, while an unmatched "nl-NL" before "de-DE" is passed over.
    if (NARO_L10n_PrimaryLanguage (name) == "en")
      break;
    if (catalog_s* c = MatchCatalog (name))
      return c->tag;
  }
  return "en";
}

std::string NARO_L10n::GetActiveLanguage (void) const
{
  const catalog_s* c = m_active.load (std::memory_order_acquire);
  return c != nullptr ? c->tag : "en";
}

void NARO_L10n::SetPendingLanguage (const std::string& setting)
{
  m_pending = setting;
  // Raised after the setting is stored; ApplyPendingLanguage reads the setting once it has seen
  // the flag.
  m_pendingFlag.store (true);
}

bool NARO_L10n::ApplyPendingLanguage (void)
{
  // The exchange takes the request and clears it in one step, so each request is handled once.
  if (!m_pendingFlag.exchange (false) || m_catalogs.empty ())
    return false;
  m_setting = m_pending;
  const std::string tag = ResolveLanguage (m_setting);
  catalog_s* catalog = FindCatalog (tag);
  // The setting can change while the language does not, for example from "de" to following a
  // German Windows. It is then stored, but nothing is reloaded and the result is false.
  if (catalog == nullptr || catalog == m_active.load ())
    return false;
  _Activate (catalog);
  LOG_INFO << "[L10n] Language changed to " << tag << " (setting: "
           << (m_setting.empty () ? "follow Windows" : m_setting) << ").";
  return true;
}

// English comes first, the PO catalogs follow sorted by tag, and the pseudo-locale is last if
// asked for.
std::vector<NARO_L10n::language_choice_s> NARO_L10n::GetLanguageChoices (bool includePseudo)
{
  std::vector<language_choice_s> out;
  out.push_back ({ "en", "English", 100, false });
  std::vector<language_choice_s> rows;
  for (auto& c : m_catalogs)
  {
    if (c->kind != kind_po)
      continue;
    language_choice_s row;
    row.tag     = c->tag;
    row.name    = c->displayName.empty () ? NARO_L10n_GetNativeLanguageName (c->tag) : c->displayName;
    // Widened to 64 bits so the multiplication cannot overflow. The division rounds down: 199 of
    // 200 shows 99, and a catalog without entries shows 0.
    row.percent = (c->entries > 0) ? static_cast<int32_t> (static_cast<int64_t> (c->translated) * 100 / c->entries) : 0;
    rows.push_back (std::move (row));
  }
  std::stable_sort (rows.begin (), rows.end (), [] (const language_choice_s& a, const language_choice_s& b) { return a.tag < b.tag; });
  out.insert (out.end (), rows.begin (), rows.end ());
  if (includePseudo)
    out.push_back ({ kPseudoTag, std::string ("Pseudo-locale (") + kPseudoTag + ")", 100, true });
  return out;
}

// ---------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------

const char* NARO_L10n::Translate (const char* context, const char* msgid)
{
  if (msgid == nullptr)
    return "";
  catalog_s* c = m_active.load (std::memory_order_acquire);
  // The empty msgid is the key of a PO file's header entry, so it is never looked up as a text.
  if (c == nullptr || c->kind == kind_english || *msgid == '\0')
    return msgid;
  const std::string_view key = NARO_L10n_MakeKey (context, msgid);
  if (c->kind == kind_pseudo)
  {
    std::lock_guard<std::mutex> lock (c->pseudoLock);
    auto it = c->pseudoCache.find (key);
    // The cache stores its own copy of the key, since the view may point into the thread's reused
    // buffer.
    if (it == c->pseudoCache.end ())
      it = c->pseudoCache.emplace (std::string (key), NARO_L10n_Pseudolocalize (msgid)).first;
    return it->second.c_str ();
  }
  auto it = c->translations.find (key);
  // The first form is the singular or sole translation. A missing entry returns the caller's own
  // msgid pointer.
  return (it != c->translations.end ()) ? it->second.front ().c_str () : msgid;
}

const char* NARO_L10n::TranslatePlural (const char* context, const char* singular, const char* plural, int64_t n)
{
  if (singular == nullptr || plural == nullptr)
    return "";
  catalog_s* c = m_active.load (std::memory_order_acquire);
  if (c != nullptr && c->kind == kind_po)
  {
    auto it = c->translations.find (NARO_L10n_MakeKey (context, singular));
    // An untranslated text is shown in English and therefore follows the English count rule, not
    // the catalog's.
    if (it == c->translations.end ())
      return n == 1 ? singular : plural;
    size_t index = static_cast<size_t> (c->plural.FormIndex (n));
    // An entry may hold fewer forms than its plural rule can select: index 2 with two stored forms
    // becomes 1.
    if (index > it->second.size () - 1)
      index = it->second.size () - 1;
    return it->second [index].c_str ();
  }
  // Here the active text is English, pseudo-localised, or not set up yet, so one of the two
  // English forms is chosen and looked up as a plain text.
  return Translate (context, n == 1 ? singular : plural);
}

const wchar_t* NARO_L10n::TranslateWide (const char* context, const char* msgid)
{
  if (msgid == nullptr)
    return L"";
  catalog_s* c = m_active.load (std::memory_order_acquire);
  // A real copy, because the Translate call below may rebuild the thread's key buffer.
  const std::string key (NARO_L10n_MakeKey (context, msgid));
  // Before Initialize there is no catalog to hold the converted text, so the service keeps it in a
  // cache of its own.
  if (c == nullptr)
  {
    std::lock_guard<std::mutex> lock (m_wideLock);
    auto it = m_wideCache.find (key);
    if (it == m_wideCache.end ())
      it = m_wideCache.emplace (key, _ToWide (msgid)).first;
    return it->second.c_str ();
  }
  std::lock_guard<std::mutex> lock (c->wideLock);
  auto it = c->wideCache.find (key);
  if (it == c->wideCache.end ())
    it = c->wideCache.emplace (key, _ToWide (Translate (context, msgid))).first;
  return it->second.c_str ();
}

// Translates the visible part of a label and keeps its id the same in every language. "Open##game"
// becomes the translation of "Open" followed by "###Open##game"; "Save###btn" keeps "###btn". The
// finished string is cached per catalog, so a label drawn repeatedly is built once.
const char* NARO_L10n::TranslateLabel (const char* context, const char* prefix, const char* label)
{
  if (label == nullptr)
    return "";
  catalog_s* c = m_active.load (std::memory_order_acquire);
  if (c == nullptr)
    return label;

  // The separators keep the parts distinct: prefix "a" with label "bc" must not share an entry
  // with "ab" and "c".
  std::string& key = _LabelBuffer ();
  key.assign (context != nullptr ? context : "");
  key += '\x04';
  key += (prefix != nullptr ? prefix : "");
  key += '\x04';
  key += label;

  std::lock_guard<std::mutex> lock (c->labelLock);
  auto it = c->labelCache.find (std::string_view (key));
  if (it != c->labelCache.end ())
    return it->second.c_str ();

  const std::string_view whole (label);
  std::string visible, id;
  const size_t triple = whole.find ("###");
  if (whole.size () > 2 && triple != std::string_view::npos)
  {
    visible = whole.substr (0, triple);
    id      = whole.substr (triple);
  }
  else
  {
    visible = whole.substr (0, whole.find ("##"));
    id      = "###" + std::string (whole);
  }

  std::string result;
  if (prefix != nullptr)
    result = std::string (prefix) + " ";
  // A label such as "##list" has no visible text; it is appended as it stands, without a lookup.
  if (!visible.empty ())
    result += std::string (Translate (context, visible.c_str ())) + id;
  else
    result += whole;
  // The returned pointer belongs to the stored entry, not to the local result, and remains usable
  // after the lock is released.
  return c->labelCache.emplace (key, std::move (result)).first->second.c_str ();
}
