// The font atlas and its East Asian requests (naro_imgui_fonts.h).
#include "naro_imgui_fonts.h"

#include <shlwapi.h>

#include <cctype>
#include <vector>

#include "naro_imgui_style.h"
#include "../ov_utility/naro_replace_file.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_l10n.h"
#include "../ov_utility/naro_path_cache.h"
#include "../ov_utility/naro_program_hooks.h"
#include "../ov_utility/naro_util_system.h"
#include "../ov_utility/ov_text.h"

// Builds one merged UI font and one separate monospace font in the ImGui atlas, and keeps the
// record of which East Asian fonts that build must include. A language change or a character
// without a glyph marks a set in the shared state. The missing-glyph path also raises a rebuild
// flag, which the frame loop takes before it calls for the rebuild. The build then adds text, East
// Asian and icon fonts in that order, with exclusion lists deciding which source may serve a
// character. Facts about the system come through replaceable functions that fall back to the real
// ones.
ImFont* NARO_ImGui_MonospaceFont = nullptr;

namespace
{
  // ---- Tables -------------------------------------------------------------------------

  struct _Range_s { uint32_t first, last; };

  // Shares no code point with _CJK, so a character asks for one kind of font. The same ranges
  // stand again in _CJK_EXCLUDE and must change together with it.
  constexpr _Range_s _KOREAN [] = {
    { 0x1100, 0x11FF }, { 0x3130, 0x318F }, { 0xA960, 0xA97F }, { 0xAC00, 0xD7FF }, { 0xFFA0, 0xFFDC },
  };
  // Repeated pair by pair in _KOREAN_EXCLUDE. The gap between 0xFF9F and 0xFFE0 leaves room for
  // the Korean range 0xFFA0 to 0xFFDC.
  constexpr _Range_s _CJK [] = {
    { 0x2E80, 0x2FDF }, { 0x3000, 0x30FF }, { 0x3190, 0x31FF }, { 0x3200, 0x33FF }, { 0x3400, 0x4DBF },
    { 0x4E00, 0x9FFF }, { 0xF900, 0xFAFF }, { 0xFE30, 0xFE4F }, { 0xFF00, 0xFF9F }, { 0xFFE0, 0xFFEF },
  };
  // The text, CJK and Korean exclusion lists end with these same bounds and _ICON_EXCLUDE is built
  // around them, so a new bound has to go into all four.
  constexpr _Range_s _ICONS = { 0xE005, 0xF8FF };

  // Zero-terminated pairs, as the font configuration takes them.
  const ImWchar _TEXT_EXCLUDE [] = { 0xE005, 0xF8FF, 0 };
  const ImWchar _CJK_EXCLUDE [] = {
    0x1100, 0x11FF, 0x3130, 0x318F, 0xA960, 0xA97F, 0xAC00, 0xD7FF, 0xFFA0, 0xFFDC, 0xE005, 0xF8FF, 0,
  };
  const ImWchar _KOREAN_EXCLUDE [] = {
    0x2E80, 0x2FDF, 0x3000, 0x30FF, 0x3190, 0x31FF, 0x3200, 0x33FF, 0x3400, 0x4DBF, 0x4E00, 0x9FFF,
    0xF900, 0xFAFF, 0xFE30, 0xFE4F, 0xFF00, 0xFF9F, 0xFFE0, 0xFFEF, 0xE005, 0xF8FF, 0,
  };
  // Starts at 0x0001 because a zero would end the list at once. The hole between 0xE004 and 0xF900
  // is exactly the icon range.
  const ImWchar _ICON_EXCLUDE [] = { 0x0001, 0xE004, 0xF900, 0xFFFF, 0 };

  template <size_t N>
  bool _In (const _Range_s (&ranges) [N], uint32_t cp)
  {
    // Both ends count: 0x318F is still in the Korean table, while 0x3190 is already in the CJK
    // table.
    for (const _Range_s& r : ranges)
      if (cp >= r.first && cp <= r.last)
        return true;
    return false;
  }

  // ---- State and seam -------------------------------------------------------------------

  struct _State_s
  {
    NARO_FontRequests_s     requests;
    NARO_ImGui_FontSystem_s system;
    UINT                    codePage     = 0;
    bool                    codePageRead = false;
  };
  _State_s& _State (void)
  {
    // Built on first use and shared by every function here. There is no lock around its members,
    // so calls have to stay on one thread.
    static _State_s state;
    return state;
  }

  // The embedded icon fonts: RCDATA resources of the program named like the files.
  bool _RealEmbeddedFont (const wchar_t* name, const void** bytes, size_t* length)
  {
    const wchar_t* id = (wcscmp (name, NARO_FONT_ICONS_SOLID) == 0)  ? L"FA_SOLID_900"
                      : (wcscmp (name, NARO_FONT_ICONS_BRANDS) == 0) ? L"FA_BRANDS_400" : nullptr;
    if (id == nullptr)
      return false;
    // A null name means the running executable, so the icon resources must be linked into that and
    // not into a DLL. The bytes handed out are the module's own memory: the caller must not free
    // them.
    HMODULE module = GetModuleHandleW (nullptr);
    HRSRC   res    = FindResourceW (module, id, MAKEINTRESOURCEW (10) /* RT_RCDATA */);
    HGLOBAL data   = res != nullptr ? LoadResource (module, res) : nullptr;
    if (data == nullptr)
      return false;
    *bytes  = LockResource (data);
    *length = SizeofResource (module, res);
    return *bytes != nullptr && *length != 0;
  }
  std::wstring _RealSystemFontsFolder (void) { return NARO_PathCache::GetInstance ().path (NARO_KnownFolder_Fonts); }
  std::wstring _RealDataFolder (void)
  {
    // Without this fallback an empty data folder would make _Join return a bare "Fonts", which is
    // relative to the working folder.
    const NARO_PathCache& paths = NARO_PathCache::GetInstance ();
    return paths.dataFolder [0] != L'\0' ? paths.dataFolder : paths.installFolder;
  }

  bool _HasCpuSets (void)
  {
    const _State_s& st = _State ();
    return st.system.hasCpuSets ? st.system.hasCpuSets () : NARO_Util_HasCpuSetSupport ();
  }
  UINT _CodePage (void)
  {
    // Read once per run: the system's ANSI code page does not change under a process.
    _State_s& st = _State ();
    if (!st.codePageRead)
    {
      st.codePage     = st.system.ansiCodePage ? st.system.ansiCodePage () : GetACP ();
      st.codePageRead = true;
    }
    return st.codePage;
  }
  bool _Traditional (const std::string& tag)
  {
    const _State_s& st = _State ();
    // Three sources in order: the seam's function, then the program's hook, then the localization
    // code. The first one that is set decides alone.
    if (st.system.chineseTraditional)
      return st.system.chineseTraditional (tag);
    const NARO_ProgramHooks_s& hooks = NARO_ProgramHooks ();
    return hooks.chineseTraditional ? hooks.chineseTraditional (tag) : NARO_L10n_GetChineseScript (tag);
  }
  std::wstring _SystemFontsFolder (void)
  {
    const _State_s& st = _State ();
    return st.system.systemFontsFolder ? st.system.systemFontsFolder () : _RealSystemFontsFolder ();
  }
  std::wstring _DataFolder (void)
  {
    const _State_s& st = _State ();
    return st.system.dataFolder ? st.system.dataFolder () : _RealDataFolder ();
  }
  bool _EmbeddedFont (const wchar_t* name, const void** bytes, size_t* length)
  {
    const _State_s& st = _State ();
    return st.system.embeddedFont ? st.system.embeddedFont (name, bytes, length) : _RealEmbeddedFont (name, bytes, length);
  }

  std::wstring _Join (const std::wstring& folder, const std::wstring& name)
  {
    if (folder.empty ())
      return name;
    // Accepts a folder with or without a trailing separator, so "C:\Windows\Fonts\" and
    // "C:\Windows\Fonts" give the same path.
    const wchar_t last = folder.back ();
    return (last == L'\\' || last == L'/') ? folder + name : folder + L"\\" + name;
  }

  bool _IsRegularFile (const std::wstring& path)
  {
    const DWORD a = GetFileAttributesW (path.c_str ());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // The folder and its parents; true when it exists afterwards.
  bool _CreateFolders (const std::wstring& folder)
  {
    const DWORD a = GetFileAttributesW (folder.c_str ());
    if (a != INVALID_FILE_ATTRIBUTES)
      return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t cut = folder.find_last_of (L"\\/");
    // The parent is made first, but recursion stops at a drive or a leading double backslash. For
    // "C:\A\B" it goes to "C:\A"; there the character before the cut is ':', so "C:" is never
    // created. The parent's result is ignored because CreateDirectoryW fails anyway when the
    // parent is missing.
    if (cut != std::wstring::npos && cut > 0 && folder [cut - 1] != L':' && folder [cut - 1] != L'\\')
      _CreateFolders (folder.substr (0, cut));
    // Already existing counts as success, since the folder may have appeared after the attribute
    // check above.
    return CreateDirectoryW (folder.c_str (), nullptr) != FALSE || GetLastError () == ERROR_ALREADY_EXISTS;
  }

  ImFontConfig _Config (const ImWchar* exclusions, bool merge)
  {
    ImFontConfig cfg;
    cfg.MergeMode          = merge;
    cfg.GlyphExcludeRanges = exclusions;
    return cfg;
  }
}

// ---- Character sets ---------------------------------------------------------------------

const wchar_t* NARO_ImGui_FontFileOfSet (NARO_FontSet set, bool hasCpuSets)
{
  switch (set)
  {
    case NARO_FontSet_Japanese:           return hasCpuSets ? L"YuGothR.ttc" : L"yugothic.ttf";
    case NARO_FontSet_ChineseSimplified:  return L"msyh.ttc";
    case NARO_FontSet_ChineseTraditional: return L"msjh.ttc";
    case NARO_FontSet_Korean:             return L"malgun.ttf";
    default:                              return L"";
  }
}

bool NARO_ImGui_IsKoreanCodepoint (uint32_t cp) { return _In (_KOREAN, cp); }
bool NARO_ImGui_IsCJKCodepoint    (uint32_t cp) { return _In (_CJK, cp); }
bool NARO_ImGui_IsIconCodepoint   (uint32_t cp) { return cp >= _ICONS.first && cp <= _ICONS.last; }

const ImWchar* NARO_ImGui_TextFontExclusions   (void) { return _TEXT_EXCLUDE; }
const ImWchar* NARO_ImGui_CJKFontExclusions    (void) { return _CJK_EXCLUDE; }
const ImWchar* NARO_ImGui_KoreanFontExclusions (void) { return _KOREAN_EXCLUDE; }
const ImWchar* NARO_ImGui_IconFontExclusions   (void) { return _ICON_EXCLUDE; }

// ---- Requests (pure) --------------------------------------------------------------------

bool NARO_ImGui_ApplyLanguage (NARO_FontRequests_s& r, const std::string& tag, bool traditional)
{
  // The part before the first hyphen in ASCII lower case: "ZH-Hant" gives "zh". The script part is
  // not looked at here; it arrives as traditional.
  std::string primary;
  for (char c : tag)
  {
    if (c == '-')
      break;
    primary += (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
  }
  int preference = NARO_FontPreference_None;
  // -1 means that the language asks for no set. Going from "ja" to "en" therefore resets the
  // preference from 1 to 0 and returns true, while the Japanese set stays requested.
  int set        = -1;
  if (primary == "ja")
  {
    preference = NARO_FontPreference_Japanese;
    set        = NARO_FontSet_Japanese;
  }
  else if (primary == "zh")
  {
    // Relies on Simplified and Traditional being neighbours in both enums: with t = 1 the
    // preference is 2 + 1 = 3 and the set is 1 + 1 = 2.
    const int t = traditional ? 1 : 0;
    preference  = NARO_FontPreference_Simplified + t;
    set         = NARO_FontSet_ChineseSimplified + t;
  }
  else if (primary == "ko")
    set = NARO_FontSet_Korean;

  // The result is the only signal to the caller: rebuildRequested is not touched here, unlike in
  // NARO_ImGui_RequestForMissing.
  bool changed = false;
  if (preference != r.preference)
  {
    r.preference = preference;
    changed      = true;
  }
  if (set >= 0 && !r.requested [static_cast<size_t> (set)])
  {
    r.requested [static_cast<size_t> (set)] = true;
    changed = true;
  }
  return changed;
}

std::array<int, 3> NARO_ImGui_CJKFontOrderFor (int preference, UINT ansiCodePage)
{
  // The numbers are NARO_FontSet values. All three sets are always listed, requested or not;
  // callers filter them. Only without a preference does the code page matter, and then 932 puts
  // Japanese first.
  switch (preference)
  {
    case NARO_FontPreference_Japanese:    return { 0, 1, 2 };
    case NARO_FontPreference_Simplified:  return { 1, 0, 2 };
    case NARO_FontPreference_Traditional: return { 2, 1, 0 };
    default:
      if (ansiCodePage == NARO_CODEPAGE_JAPANESE)
        return { 0, 1, 2 };
      return { 1, 0, 2 };
  }
}

int NARO_ImGui_RequestForMissing (NARO_FontRequests_s& r, uint32_t cp, UINT ansiCodePage)
{
  // -1 fills the unused places, so a Korean character has a single candidate.
  std::array<int, 3> candidates = { -1, -1, -1 };
  if (NARO_ImGui_IsKoreanCodepoint (cp))
    candidates [0] = NARO_FontSet_Korean;
  else if (NARO_ImGui_IsCJKCodepoint (cp))
    candidates = NARO_ImGui_CJKFontOrderFor (r.preference, ansiCodePage);
  else
    return -1;
  // One call adds at most one set. With the Japanese preference and set 0 already requested, a
  // missing U+4E00 adds set 1, a later miss adds set 2, and after that the answer is -1. As
  // requests are not withdrawn, a character that no font has cannot cause rebuilds forever.
  for (int set : candidates)
  {
    if (set < 0 || r.requested [static_cast<size_t> (set)])
      continue;
    r.requested [static_cast<size_t> (set)] = true;
    r.rebuildRequested = true;
    return set;
  }
  return -1;
}

// ---- Process-wide -----------------------------------------------------------------------

bool NARO_ImGui_ApplyLanguageFonts (const std::string& language)
{
  return NARO_ImGui_ApplyLanguage (_State ().requests, language, _Traditional (language));
}

std::array<int, 3> NARO_ImGui_GetCJKFontOrder (void)
{
  return NARO_ImGui_CJKFontOrderFor (_State ().requests.preference, _CodePage ());
}

void NARO_ImGui_MissingGlyphCallback (ImWchar codepoint)
{
  const uint32_t cp  = static_cast<uint32_t> (codepoint);
  // Only records the request. The atlas is left alone because the hook runs while its fonts are in
  // use.
  const int      set = NARO_ImGui_RequestForMissing (_State ().requests, cp, _CodePage ());
  if (set >= 0)
  {
    char hex [16];
    snprintf (hex, sizeof (hex), "%x", static_cast<unsigned> (cp));
    LOG_VERBOSE << "[Fonts] No font has U+" << hex << ", adding extended character set " << set << ".";
  }
}

void NARO_ImGui_InstallFontHooks (void)
{
  ImGui::SetFontMissingGlyphHook (NARO_ImGui_MissingGlyphCallback);
}

bool NARO_ImGui_TakeFontRebuildRequest (void)
{
  NARO_FontRequests_s& r = _State ().requests;
  // Reading clears the flag, so several requests before one call lead to a single rebuild.
  const bool was = r.rebuildRequested;
  r.rebuildRequested = false;
  return was;
}

void NARO_ImGui_RequestFontRebuild (void) { _State ().requests.rebuildRequested = true; }

const NARO_FontRequests_s& NARO_ImGui_GetFontRequests (void) { return _State ().requests; }

// An installed face's whole font file through GDI (the font need not lie in the Fonts
// folder); empty when no font of that face is installed (GDI's substitute does not count).
static std::vector<char> _InstalledFontData (const wchar_t* face)
{
  std::vector<char> bytes;
  HDC dc = CreateCompatibleDC (nullptr);
  if (dc == nullptr)
    return bytes;
  HFONT font = CreateFontW (0, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
  if (font != nullptr)
  {
    HGDIOBJ previous = SelectObject (dc, font);
    wchar_t selected [LF_FACESIZE] = { };
    // CreateFontW returns a font even for an unknown face, so the name GDI really selected is
    // compared with the one asked for.
    if (GetTextFaceW (dc, LF_FACESIZE, selected) > 0 && _wcsicmp (selected, face) == 0)
    {
      // Table 0 at offset 0 means the whole font, and a null buffer asks only for its size. The
      // second call must deliver exactly that many bytes, or the result is emptied.
      const DWORD size = GetFontData (dc, 0, 0, nullptr, 0);
      if (size != GDI_ERROR && size > 100)
      {
        bytes.resize (size);
        if (GetFontData (dc, 0, 0, bytes.data (), size) != size)
          bytes.clear ();
      }
    }
    // The font has to leave the device context before DeleteObject, as GDI does not delete a
    // selected object.
    SelectObject (dc, previous);
    DeleteObject (font);
  }
  DeleteDC (dc);
  return bytes;
}

// The installed face in place of a font file that could not be loaded; null when GDI
// has no such face either.  One warning says which was used.
static ImFont* _AddInstalledFont (const wchar_t* face, const wchar_t* file, float sizePixels, const ImFontConfig* config)
{
  std::vector<char> bytes = _InstalledFontData (face);
  if (bytes.empty ())
    return nullptr;
  // Works on a copy because the ownership flag must change. If the atlas owned the data, it would
  // free memory that belongs to the local vector.
  ImFontConfig cfg = config != nullptr ? *config : ImFontConfig ();
  cfg.FontDataOwnedByAtlas = false;  // the atlas keeps a copy
  ImFont* font = ImGui::GetIO ().Fonts->AddFontFromMemoryTTF (bytes.data (), static_cast<int> (bytes.size ()), sizePixels, &cfg);
  if (font != nullptr)
    LOG_WARNING << "[Fonts] " << file << " could not be loaded; the installed " << face << " font is used.";
  return font;
}

void NARO_ImGui_InitFonts (bool extended)
{
  ImGuiIO&     io    = ImGui::GetIO ();
  ImFontAtlas* atlas = io.Fonts;
  // Clearing destroys the existing fonts, so the two global font pointers are reset with it. With
  // FontDefault null, ImGui uses the atlas's first font, which is the text font added below.
  atlas->Clear ();
  io.FontDefault           = nullptr;
  NARO_ImGui_MonospaceFont = nullptr;

  const std::wstring fonts     = _Join (_DataFolder (), L"Fonts");
  const bool         haveFonts = _CreateFolders (fonts);
  if (!haveFonts)
    LOG_WARNING << "[Fonts] Could not create " << fonts << "; the icon fonts are left out.";

  // The first font that loads takes the rest merged into it.
  bool first = true;
  // A failed load leaves first unchanged, so a missing file never becomes the merge target.
  auto add = [&first] (const std::wstring& name, float size, const ImWchar* exclusions) {
    const ImFontConfig cfg = _Config (exclusions, !first);
    if (NARO_ImGui_LoadFontFile (name, size, &cfg) != nullptr)
      first = false;
  };

  // The text font comes first: without it no label would be drawn at all (the icon fonts
  // have no letters).  A Fonts folder without the file (seen under Wine) still has the
  // face installed, which GDI hands over whole; else the UI library's own font serves.
  {
    const ImFontConfig cfg = _Config (_TEXT_EXCLUDE, false);
    if (NARO_ImGui_LoadFontFile (NARO_FONT_TEXT, NARO_FONT_TEXT_SIZE, &cfg) == nullptr &&
        _AddInstalledFont (NARO_FONT_TEXT_FACE, NARO_FONT_TEXT, NARO_FONT_TEXT_SIZE, &cfg) == nullptr)
    {
      ImFontConfig builtIn = cfg;
      // AddFontDefault takes no size argument, so the size has to travel in the configuration.
      builtIn.SizePixels = NARO_FONT_TEXT_SIZE;
      atlas->AddFontDefault (&builtIn);
      LOG_WARNING << "[Fonts] " << NARO_FONT_TEXT << " could not be loaded, nor the installed " << NARO_FONT_TEXT_FACE
                  << " font; the built-in font draws the text.";
    }
    first = false;
  }
  if (extended)
  {
    const NARO_FontRequests_s& r = _State ().requests;
    const bool cpuSets = _HasCpuSets ();
    // Merge order decides who serves a shared Han character. With the Traditional preference and
    // sets 0 and 2 requested, the order 2, 1, 0 loads msjh.ttc first and then the Japanese font.
    for (int set : NARO_ImGui_GetCJKFontOrder ())
      if (r.requested [static_cast<size_t> (set)])
        add (NARO_ImGui_FontFileOfSet (static_cast<NARO_FontSet> (set), cpuSets), NARO_FONT_TEXT_SIZE, _CJK_EXCLUDE);
    if (r.requested [NARO_FontSet_Korean])
      add (NARO_ImGui_FontFileOfSet (NARO_FontSet_Korean, cpuSets), NARO_FONT_TEXT_SIZE, _KOREAN_EXCLUDE);
  }

  if (haveFonts)
  {
    for (const wchar_t* name : { NARO_FONT_ICONS_SOLID, NARO_FONT_ICONS_BRANDS })
    {
      const void* bytes  = nullptr;
      size_t      length = 0;
      if (!_EmbeddedFont (name, &bytes, &length))
        continue;
      if (!NARO_ImGui_WriteFontFile (fonts, name, bytes, length))
        LOG_WARNING << "[Fonts] Could not write " << _Join (fonts, name) << ".";
    }
    // Loads whatever files are there now, so an icon font left by an earlier run still serves when
    // there are no embedded bytes or writing failed.
    for (const wchar_t* name : { NARO_FONT_ICONS_SOLID, NARO_FONT_ICONS_BRANDS })
    {
      const std::wstring path = _Join (fonts, name);
      if (_IsRegularFile (path))
        add (path, NARO_FONT_ICON_SIZE, _ICON_EXCLUDE);
    }
  }

  // Comes after all merges, since merged sources go into the font added last; any earlier and the
  // icons would land in this one. The null configuration keeps it a font of its own.
  NARO_ImGui_MonospaceFont = NARO_ImGui_LoadFontFile (NARO_FONT_MONOSPACE, NARO_FONT_MONOSPACE_SIZE, nullptr);
  if (NARO_ImGui_MonospaceFont == nullptr)
    NARO_ImGui_MonospaceFont = _AddInstalledFont (NARO_FONT_MONOSPACE_FACE, NARO_FONT_MONOSPACE, NARO_FONT_MONOSPACE_SIZE, nullptr);
  if (NARO_ImGui_MonospaceFont == nullptr && !atlas->Fonts.empty ())
  {
    NARO_ImGui_MonospaceFont = atlas->Fonts [0];
    LOG_WARNING << "[Fonts] " << NARO_FONT_MONOSPACE << " could not be loaded, nor the installed " << NARO_FONT_MONOSPACE_FACE
                << " font; the text font stands in.";
  }
  ImGui::GetStyle ().FontSizeBase = NARO_FONT_TEXT_SIZE;
}

void NARO_ImGui_RebuildFonts (void) { NARO_ImGui_InitFonts (true); }

// ---- Files ------------------------------------------------------------------------------

ImFont* NARO_ImGui_LoadFontFile (const std::wstring& name, float sizePixels, const ImFontConfig* config)
{
  // A bare name is tried as a path first (the working folder is the program's folder).
  // Only a regular file counts: a folder of that name is no font and must not hide the
  // system's.
  std::wstring path = name;
  if (!_IsRegularFile (path))
  {
    path = _Join (_SystemFontsFolder (), name);
    if (!_IsRegularFile (path))
      return nullptr;
  }
  const std::string utf8 = OV_WideToUTF8 (path);
  ImFont* font = ImGui::GetIO ().Fonts->AddFontFromFileTTF (utf8.c_str (), sizePixels, config);
  if (font == nullptr)
    LOG_WARNING << "[Fonts] Could not load " << path << ".";
  return font;
}

bool NARO_ImGui_WriteFontFile (const std::wstring& folder, const std::wstring& name, const void* bytes, size_t length)
{
  const std::wstring path = _Join (folder, name);
  // An existing file is kept as it is, without comparing its content or length with bytes.
  if (_IsRegularFile (path))
    return true;
  // Something else of that name (a folder) is not a font: it is removed first.
  const DWORD a = GetFileAttributesW (path.c_str ());
  // RemoveDirectoryW removes only an empty folder. Its result is not checked, because the replace
  // below reports whether the file could be written.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
    RemoveDirectoryW (path.c_str ());
  const naro_replace_s r = NARO_Util_ReplaceFileEx (
    path, std::string_view (static_cast<const char*> (bytes), length), false, true);
  if (r.result != NARO_Replace_Done)
  {
    LOG_WARNING << "[Fonts] Writing " << path << " failed (step " << static_cast<int> (r.result) << ", error "
                << r.error << ").";
    return false;
  }
  return true;
}

// ---- Seam -------------------------------------------------------------------------------

void NARO_ImGui_Fonts_SetSystem (const NARO_ImGui_FontSystem_s* system)
{
  _State_s& st = _State ();
  // The structure is copied, so the caller's need not outlive the call. Font requests already made
  // stay; only the code page is read again.
  st.system       = system != nullptr ? *system : NARO_ImGui_FontSystem_s ();
  st.codePageRead = false;
}
