// The launcher's font atlas: the system text font, the East Asian system fonts once
// they are needed, the two icon fonts the program carries (written to the data folder's
// "Fonts" folder) and a monospace font of its own.  East Asian sets are requested by the
// UI language and by any text with a character no loaded font has (the UI library's
// missing-glyph hook); a request rebuilds the atlas before the next frame.  Sizes are
// fixed pixels; the UI scale applies at draw time through the style.  GUI thread only.
//
// Index:
//   Character sets ...... NARO_FontSet, the code-point tables
//   Requests (pure) ..... NARO_FontRequests_s and its rules
//   Process-wide ........ ApplyLanguageFonts .. RebuildFonts, MissingGlyphCallback
//   Files ............... LoadFontFile, WriteFontFile, the embedded icon fonts
//   Seam ................ system facts and the embedded bytes
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <imgui.h>

// ---- Character sets ---------------------------------------------------------------------

enum NARO_FontSet : int
{
  NARO_FontSet_Japanese           = 0,
  NARO_FontSet_ChineseSimplified  = 1,
  NARO_FontSet_ChineseTraditional = 2,
  NARO_FontSet_Korean             = 3,
  NARO_FontSet_Count              = 4,
};

// Script preference: which Japanese/Chinese set serves shared Han characters first.
enum NARO_FontPreference : int
{
  NARO_FontPreference_None = 0, NARO_FontPreference_Japanese = 1, NARO_FontPreference_Simplified = 2,
  NARO_FontPreference_Traditional = 3,
};

constexpr float NARO_FONT_TEXT_SIZE      = 18.0f;  // Tahoma and the East Asian fonts
constexpr float NARO_FONT_ICON_SIZE      = 16.0f;
constexpr float NARO_FONT_MONOSPACE_SIZE = 14.0f;
constexpr UINT  NARO_CODEPAGE_JAPANESE   = 932;

constexpr const wchar_t* NARO_FONT_TEXT        = L"Tahoma.ttf";
constexpr const wchar_t* NARO_FONT_MONOSPACE   = L"Consola.ttf";
// The faces of those two files, taken from GDI when the file cannot be loaded.
constexpr const wchar_t* NARO_FONT_TEXT_FACE      = L"Tahoma";
constexpr const wchar_t* NARO_FONT_MONOSPACE_FACE = L"Consolas";
constexpr const wchar_t* NARO_FONT_ICONS_SOLID  = L"fa-solid-900.ttf";
constexpr const wchar_t* NARO_FONT_ICONS_BRANDS = L"fa-brands-400.ttf";

// The system font file of a set (Japanese: "YuGothR.ttc" with processor-set support,
// else "yugothic.ttf").
const wchar_t* NARO_ImGui_FontFileOfSet (NARO_FontSet set, bool hasCpuSets);

// Code-point tables (inclusive ranges).
bool NARO_ImGui_IsKoreanCodepoint (uint32_t cp);
bool NARO_ImGui_IsCJKCodepoint    (uint32_t cp);
bool NARO_ImGui_IsIconCodepoint   (uint32_t cp);

// Exclusion lists for the font configuration (zero-terminated pairs, static storage):
// each font source serves only its own characters.
const ImWchar* NARO_ImGui_TextFontExclusions   (void);  // the icon range
const ImWchar* NARO_ImGui_CJKFontExclusions    (void);  // Korean ranges and the icon range
const ImWchar* NARO_ImGui_KoreanFontExclusions (void);  // CJK ranges and the icon range
const ImWchar* NARO_ImGui_IconFontExclusions   (void);  // everything but the icon range

// ---- Requests (pure) --------------------------------------------------------------------

// Which sets are requested (once requested, for the rest of the run) and the preference.
struct NARO_FontRequests_s
{
  std::array<bool, NARO_FontSet_Count> requested = { };
  int  preference       = NARO_FontPreference_None;
  bool rebuildRequested = false;
};

// The language tag's effect: true when the preference changed or its set was not yet
// requested (both are then recorded).  traditional: the tag's Chinese script.
bool NARO_ImGui_ApplyLanguage (NARO_FontRequests_s& r, const std::string& tag, bool traditional);
// The merge order of the Japanese and Chinese sets (the first that has a glyph serves it).
std::array<int, 3> NARO_ImGui_CJKFontOrderFor (int preference, UINT ansiCodePage);
// A code point no font has: requests the first candidate set not yet requested and marks
// a rebuild; the set added, or -1 (outside both tables, or every candidate requested).
int NARO_ImGui_RequestForMissing (NARO_FontRequests_s& r, uint32_t cp, UINT ansiCodePage);

// ---- Process-wide -----------------------------------------------------------------------

extern ImFont* NARO_ImGui_MonospaceFont;  // null when Consola could not be loaded

bool               NARO_ImGui_ApplyLanguageFonts (const std::string& language);
std::array<int, 3> NARO_ImGui_GetCJKFontOrder    (void);
// The UI library's hook: a code point that no font source has (before the fallback).
void               NARO_ImGui_MissingGlyphCallback (ImWchar codepoint);
// Installs NARO_ImGui_MissingGlyphCallback as the UI library's missing-glyph hook.
void               NARO_ImGui_InstallFontHooks (void);
// Clears and rebuilds the atlas; extended: load the requested East Asian sets.
void               NARO_ImGui_InitFonts    (bool extended);
void               NARO_ImGui_RebuildFonts (void);
// Takes the rebuild request (set by the missing-glyph hook and by a language change).
bool               NARO_ImGui_TakeFontRebuildRequest (void);
void               NARO_ImGui_RequestFontRebuild     (void);
// The process-wide requests (read-only view for diagnostics).
const NARO_FontRequests_s& NARO_ImGui_GetFontRequests (void);

// ---- Files ------------------------------------------------------------------------------

// name as a path when it is a regular file, else joined to the system Fonts folder; null
// (nothing added) when neither is.
ImFont* NARO_ImGui_LoadFontFile (const std::wstring& name, float sizePixels, const ImFontConfig* config);
// Writes bytes to folder\name through "<name>.tmp" and a move, unless a regular file of
// that name is there already.  False when it had to be written and could not be.
bool    NARO_ImGui_WriteFontFile (const std::wstring& folder, const std::wstring& name, const void* bytes,
                                  size_t length);

// ---- Seam -------------------------------------------------------------------------------

// System facts and the embedded icon fonts.  Null members use the real ones; null
// restores them all (and lets the code page be read again).
struct NARO_ImGui_FontSystem_s
{
  bool         (*hasCpuSets)         (void) = nullptr;
  UINT         (*ansiCodePage)       (void) = nullptr;
  bool         (*chineseTraditional) (const std::string& tag) = nullptr;
  std::wstring (*systemFontsFolder)  (void) = nullptr;  // with or without trailing backslash
  std::wstring (*dataFolder)         (void) = nullptr;
  // The bytes of an embedded icon font by file name; false when absent.
  bool         (*embeddedFont)       (const wchar_t* name, const void** bytes, size_t* length) = nullptr;
};
void NARO_ImGui_Fonts_SetSystem (const NARO_ImGui_FontSystem_s* system);
