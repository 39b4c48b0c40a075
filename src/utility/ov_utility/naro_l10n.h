// naro_l10n: the launcher's localisation.
//
// Every text the launcher shows is written in English in the code and passed through
// NARO_L10n when it is drawn.  Catalogs are gettext PO text, embedded as resources of
// type "NARO_PO" or found as ".po" files in the Languages folder; one of them is active.
//
// Index:
//   NARO_L10n_PluralExpr ........ compiled Plural-Forms expression (naro_l10n_plural.cpp)
//   NARO_L10n::catalog_s ........ one language
//   NARO_L10n_ParsePO and kin ... PO reader (naro_l10n_po.cpp): pure, bytes in, records out
//   NARO_L10n ................... discovery, language choice and lookups (naro_l10n.cpp)
//   NARO_L10n_Format ............ "{0}" replacement fields on a translated text
//
// Lookups may run on any thread; Initialize, SetPendingLanguage, ApplyPendingLanguage
// and GetLanguageChoices belong to the GUI thread.  Every returned pointer stays valid
// until the process ends: catalogs are never unloaded and caches only grow.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------------------
// Plural-Forms expression
// ---------------------------------------------------------------------------------------

// Compiled once when a header is read, evaluated per plural lookup.  The text comes from
// user-editable files, so compilation refuses trees deeper than kMaxDepth (evaluation
// recurses over the tree) and arithmetic never traps.
class NARO_L10n_PluralExpr
{
public:
  static constexpr int32_t kMaxDepth    = 64;
  static constexpr int32_t kMaxNPlurals = 6;

  struct node_s
  {
    char    op    = 'n';  // n # ! & | ? = x < > l g + - * / %
    int64_t value = 0;    // constants only
    int32_t a = -1, b = -1, c = -1;
  };

  int32_t             nplurals = 2;
  std::vector<node_s> nodes;     // post-order: children precede their parent
  int32_t             root = -1; // -1: no usable expression, the count rule n != 1 applies

  // A Plural-Forms value such as "nplurals=2; plural=(n != 1);".  nplurals keeps its
  // earlier value unless the text sets it.  False when there is no usable expression.
  bool    Parse    (std::string_view headerValue);
  int64_t Evaluate (int32_t node, int64_t n) const;
  // The form for a count: the expression's value (or n != 1), limited to 0..nplurals-1.
  int32_t FormIndex (int64_t n) const;

private:
  // Compilation state; position only moves forward.
  std::string_view text;
  size_t           length   = 0;
  size_t           position = 0;
  int32_t          nesting  = 0;
  std::vector<int32_t> heights;

  void    _SkipBlanks   (void);
  bool    _Take         (const char* token);
  int32_t _Node         (char op, int32_t a, int32_t b = -1, int32_t c = -1, int64_t value = 0);
  int32_t _Expression   (void);
  int32_t _LogicalOr    (void);
  int32_t _LogicalAnd   (void);
  int32_t _Equality     (void);
  int32_t _Relational   (void);
  int32_t _Additive     (void);
  int32_t _Multiplicative (void);
  int32_t _Unary        (void);
  int32_t _Primary      (void);
};

// ---------------------------------------------------------------------------------------
// The service
// ---------------------------------------------------------------------------------------

class NARO_L10n
{
public:
  enum kind_e : int32_t { kind_english = 0, kind_pseudo = 1, kind_po = 2 };

  // Node-based maps: a stored text never moves.  Lookups without a context pass the
  // msgid as a view, so the hash and equality are transparent.
  struct key_hash_s
  {
    using is_transparent = void;
    size_t operator() (std::string_view s) const noexcept { return std::hash<std::string_view> { } (s); }
  };
  template <typename V>
  using map_t = std::unordered_map<std::string, V, key_hash_s, std::equal_to<>>;

  struct catalog_s
  {
    int32_t      kind = kind_po;
    std::string  tag;
    std::string  source;
    std::string  displayName;
    int32_t      entries    = 0;
    int32_t      translated = 0;
    NARO_L10n_PluralExpr plural;
    bool         loaded = false;
    const char*  embeddedText   = nullptr;
    size_t       embeddedLength = 0;
    std::wstring filePath;

    map_t<std::vector<std::string>> translations;

    std::mutex             pseudoLock;
    map_t<std::string>     pseudoCache;
    std::mutex             labelLock;
    map_t<std::string>     labelCache;
    std::mutex             wideLock;
    map_t<std::wstring>    wideCache;
  };

  struct language_choice_s
  {
    std::string tag;
    std::string name;
    int32_t     percent = 0;
    bool        pseudo  = false;
  };

  // Windows' preferred UI languages for the user, in order (UTF-8 names).
  using ui_languages_fn = std::function<std::vector<std::string> (void)>;

  static NARO_L10n& GetInstance (void);

  NARO_L10n  (void);
  ~NARO_L10n (void);
  NARO_L10n  (const NARO_L10n&) = delete;
  NARO_L10n& operator= (const NARO_L10n&) = delete;

  // Seams, set before Initialize: where Windows' language list comes from, and which
  // module's "NARO_PO" resources are enumerated (the program itself by default).
  void SetUILanguagesSource (ui_languages_fn fn);
  void SetResourceModule    (HMODULE module);

  // Discovers the catalogs and activates the language of the setting (UTF-8, empty:
  // follow Windows).  Does nothing when catalogs already exist.
  void Initialize (const std::wstring& folder, const std::string& setting);

  const char*    Translate       (const char* context, const char* msgid);
  const char*    TranslatePlural (const char* context, const char* singular, const char* plural, int64_t n);
  const wchar_t* TranslateWide   (const char* context, const char* msgid);
  const char*    TranslateLabel  (const char* context, const char* prefix, const char* label);

  std::string                    ResolveLanguage    (const std::string& requested);
  std::vector<language_choice_s> GetLanguageChoices (bool includePseudo);
  std::string                    GetLanguageSetting (void) const { return m_setting; }
  std::string                    GetActiveLanguage  (void) const;
  int32_t                        GetGeneration      (void) const { return m_generation.load (); }
  void                           SetPendingLanguage (const std::string& setting);
  bool                           ApplyPendingLanguage (void);

  catalog_s* FindCatalog  (const std::string& tag);
  catalog_s* MatchCatalog (const std::string& requested);

private:
  void _AddBuiltIn  (int32_t kind, const char* tag);
  void AddCatalog  (std::string_view text, const std::string& source, const std::string& fallbackName,
                     const char* embedded, size_t embeddedLength, const std::wstring& filePath);
  void _EnumerateResources (void);
  void _EnumerateFolder    (const std::wstring& folder);
  void _Activate           (catalog_s* catalog);
  std::vector<std::string> _UILanguages (void);

  friend BOOL CALLBACK _NARO_L10n_EnumPO (HMODULE, LPCWSTR, LPWSTR, LONG_PTR);

  std::vector<std::unique_ptr<catalog_s>> m_catalogs;
  std::atomic<catalog_s*> m_active { nullptr };
  std::atomic<int32_t>    m_generation { 0 };
  std::string             m_setting;
  std::string             m_pending;
  std::atomic<bool>       m_pendingFlag { false };
  ui_languages_fn         m_uiLanguages;
  HMODULE                 m_resourceModule = nullptr;

  // UTF-16 texts handed out before Initialize.
  std::mutex              m_wideLock;
  map_t<std::wstring>     m_wideCache;
};

// ---------------------------------------------------------------------------------------
// PO reading (pure)
// ---------------------------------------------------------------------------------------

// The built-in count rule, also used by catalogs without a Plural-Forms line.
inline constexpr const char* NARO_L10n_DefaultPluralForms = "nplurals=2; plural=(n != 1);";

// Full parse: translations, counts and plural rule; returns the header's language.
std::string NARO_L10n_ParsePO  (std::string_view text, NARO_L10n::catalog_s& catalog);
// Discovery scan: display name and counts only; returns the header's language or "".
std::string NARO_L10n_ScanPO   (std::string_view text, NARO_L10n::catalog_s& catalog);
// True when a Plural-Forms line was present.  plural and displayName may be null.
bool        NARO_L10n_ParseHeader (std::string_view header, NARO_L10n::catalog_s& catalog, std::string& language,
                                   NARO_L10n_PluralExpr* plural, std::string* displayName);
// From the opening quote at pos: appends the unquoted bytes; the position after the
// closing quote, or std::string_view::npos on failure.
size_t      NARO_L10n_UnquotePO (std::string_view line, size_t pos, std::string& out);
bool        NARO_L10n_PlaceholdersMatch (std::string_view msgid, std::string_view msgidPlural, std::string_view form);
std::string NARO_L10n_NormalizeTag (std::string_view tag);

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------

std::string NARO_L10n_PrimaryLanguage      (std::string_view tag);
bool        NARO_L10n_GetChineseScript     (std::string_view tag);  // true: Traditional
std::string NARO_L10n_GetNativeLanguageName (const std::string& tag);
std::string NARO_L10n_Pseudolocalize       (std::string_view text);
bool        NARO_L10n_ReadFile             (const std::wstring& path, std::string& out);

// "{0}" / "{}" fields with an optional spec [[fill]align][width][.precision], "{{" "}}"
// literal.  A field it cannot read leaves the text as it is.
std::string NARO_L10n_FormatText (std::string_view format, std::string_view argument);
// The translation of msgid (no context) formatted with one argument.
std::string NARO_L10n_Format     (const char* msgid, const std::string& argument);
