// Font requests by language and by missing glyphs, the merge order of the atlas, and the
// icon-font files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/ui_harness.h>
#include <utility/naro_imgui/naro_imgui_fonts.h>

namespace
{
  std::vector<int> Requested (const NARO_FontRequests_s& r)
  {
    std::vector<int> out;
    for (int i = 0; i < NARO_FontSet_Count; ++i)
      if (r.requested [static_cast<size_t> (i)])
        out.push_back (i);
    return out;
  }
}

TEST (FontRequests, LanguageTagsRequestTheirSets)
{
  // One run: the requests only grow, the preference follows the latest tag.
  struct step_s { const char* tag; bool traditional; bool changed; int preference; std::vector<int> requested; };
  const step_s steps [] = {
    { "en-US",  false, false, 0, { } },
    { "ja",     false, true,  1, { 0 } },
    { "JA-jp",  false, false, 1, { 0 } },
    { "zh-TW",  true,  true,  3, { 0, 2 } },
    { "zh-Hans", false, true, 2, { 0, 1, 2 } },
    { "zh-CN",  false, false, 2, { 0, 1, 2 } },
    { "ko-KR",  false, true,  0, { 0, 1, 2, 3 } },
    { "ko",     false, false, 0, { 0, 1, 2, 3 } },
    { "ja",     false, true,  1, { 0, 1, 2, 3 } },  // only the preference changed
    { "de",     false, true,  0, { 0, 1, 2, 3 } },
  };
  NARO_FontRequests_s r;
  for (const step_s& s : steps)
  {
    EXPECT_EQ (NARO_ImGui_ApplyLanguage (r, s.tag, s.traditional), s.changed) << s.tag;
    EXPECT_EQ (r.preference, s.preference) << s.tag;
    EXPECT_EQ (Requested (r), s.requested) << s.tag;
  }
  EXPECT_FALSE (r.rebuildRequested) << "the shell asks for the rebuild after a language change";
}

TEST (FontRequests, CJKOrderByPreferenceAndCodePage)
{
  struct case_s { const char* name; int preference; UINT codePage; std::array<int, 3> want; };
  for (const case_s& c : { case_s { "Japanese UI on a western system", 1, 1252, { 0, 1, 2 } },
                           case_s { "Simplified Chinese UI", 2, 932, { 1, 0, 2 } },
                           case_s { "Traditional Chinese UI", 3, 1252, { 2, 1, 0 } },
                           case_s { "no preference, code page 932", 0, 932, { 0, 1, 2 } },
                           case_s { "no preference, code page 936", 0, 936, { 1, 0, 2 } } })
    EXPECT_EQ (NARO_ImGui_CJKFontOrderFor (c.preference, c.codePage), c.want) << c.name;
}

TEST (FontRequests, MissingGlyphsRequestOneSetPerCall)
{
  // English UI on a code-page-932 system.
  NARO_FontRequests_s r;
  struct step_s { const char* name; uint32_t cp; int added; };
  const step_s steps [] = {
    { "Thai: in neither table",            0x0E01, -1 },
    { "Korean syllable",                   0xD55C,  3 },
    { "another Korean syllable",           0xAC00, -1 },
    { "Han: Japanese first on 932",        0x6F22,  0 },
    { "Han the Japanese font lacks",       0x4E2A,  1 },
    { "fullwidth form",                    0xFF21,  2 },
    { "every candidate requested",         0x4E00, -1 },
  };
  for (const step_s& s : steps)
  {
    r.rebuildRequested = false;
    EXPECT_EQ (NARO_ImGui_RequestForMissing (r, s.cp, 932), s.added) << s.name;
    EXPECT_EQ (r.rebuildRequested, s.added >= 0) << s.name;
  }
  EXPECT_EQ (Requested (r), (std::vector<int> { 0, 1, 2, 3 }));
  // Icons and text outside the tables never ask for a set.
  NARO_FontRequests_s none;
  for (uint32_t cp : { 0x41u, 0xE005u, 0xF8FFu, 0x0E01u, 0x20ACu })
    EXPECT_EQ (NARO_ImGui_RequestForMissing (none, cp, 932), -1) << std::hex << cp;
  EXPECT_FALSE (none.rebuildRequested);
}

TEST (FontFiles, ExclusionListsKeepEachSourceToItsCharacters)
{
  auto excluded = [] (const ImWchar* list, uint32_t cp) {
    for (const ImWchar* p = list; p [0] != 0; p += 2)
      if (cp >= p [0] && cp <= p [1])
        return true;
    return false;
  };
  struct case_s { const char* name; const ImWchar* list; uint32_t cp; bool excluded; };
  for (const case_s& c : { case_s { "text font keeps Latin", NARO_ImGui_TextFontExclusions (), 0x41, false },
                           case_s { "text font leaves icons", NARO_ImGui_TextFontExclusions (), 0xF058, true },
                           case_s { "CJK font leaves Hangul", NARO_ImGui_CJKFontExclusions (), 0xD55C, true },
                           case_s { "CJK font keeps Han", NARO_ImGui_CJKFontExclusions (), 0x6F22, false },
                           case_s { "Korean font leaves Han", NARO_ImGui_KoreanFontExclusions (), 0x6F22, true },
                           case_s { "Korean font keeps Hangul", NARO_ImGui_KoreanFontExclusions (), 0xD55C, false },
                           case_s { "icon font leaves Latin", NARO_ImGui_IconFontExclusions (), 0x41, true },
                           case_s { "icon font leaves compatibility Han", NARO_ImGui_IconFontExclusions (), 0xF900, true },
                           case_s { "icon font keeps its first icon", NARO_ImGui_IconFontExclusions (), 0xE005, false },
                           case_s { "icon font keeps its last icon", NARO_ImGui_IconFontExclusions (), 0xF8FF, false } })
    EXPECT_EQ (excluded (c.list, c.cp), c.excluded) << c.name;
}

TEST (FontFiles, WriteFontFileKeepsAnExistingFile)
{
  ovtest::TempDir dir (L"fontwrite");
  const std::string bytes = "embedded font bytes";
  // New: written whole, no temporary file left.
  ASSERT_TRUE (NARO_ImGui_WriteFontFile (dir.path (), L"fa-solid-900.ttf", bytes.data (), bytes.size ()));
  EXPECT_EQ (ovtest::ReadFileText (dir / L"fa-solid-900.ttf"), bytes);
  EXPECT_FALSE (ovtest::FileExists (dir / L"fa-solid-900.ttf.tmp"));
  // Existing: left alone, even with other contents.
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"fa-solid-900.ttf", "user's own file"));
  EXPECT_TRUE (NARO_ImGui_WriteFontFile (dir.path (), L"fa-solid-900.ttf", bytes.data (), bytes.size ()));
  EXPECT_EQ (ovtest::ReadFileText (dir / L"fa-solid-900.ttf"), "user's own file");
  // Something of another kind by that name is replaced.
  ASSERT_TRUE (CreateDirectoryW ((dir / L"fa-brands-400.ttf").c_str (), nullptr));
  EXPECT_TRUE (NARO_ImGui_WriteFontFile (dir.path (), L"fa-brands-400.ttf", bytes.data (), bytes.size ()));
  EXPECT_EQ (ovtest::ReadFileText (dir / L"fa-brands-400.ttf"), bytes);
}

namespace
{
  // Debian's DejaVu fonts stand in for the system fonts under their Windows names.
  const wchar_t* kDejaVu     = L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf";
  const wchar_t* kDejaVuMono = L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSansMono.ttf";

  struct FontWorld
  {
    static inline std::wstring systemFonts, data;
    static inline std::string  iconBytes;
    static void Install (void)
    {
      NARO_ImGui_FontSystem_s sys;
      sys.hasCpuSets         = [] { return false; };
      sys.ansiCodePage       = [] { return 1252u; };
      sys.chineseTraditional = [] (const std::string&) { return false; };
      sys.systemFontsFolder  = [] { return systemFonts; };
      sys.dataFolder         = [] { return data; };
      sys.embeddedFont       = [] (const wchar_t*, const void** bytes, size_t* length) {
        *bytes  = iconBytes.data ();
        *length = iconBytes.size ();
        return true;
      };
      NARO_ImGui_Fonts_SetSystem (&sys);
    }
  };

  std::vector<std::string> SourceNames (const ImFont* font)
  {
    std::vector<std::string> out;
    for (const ImFontConfig* src : font->Sources)
      out.push_back (src->Name);
    return out;
  }
  bool Contains (const std::vector<std::string>& names, size_t i, const char* what)
  {
    return i < names.size () && names [i].find (what) != std::string::npos;
  }
}

// The atlas merges text font, East Asian fonts in order and the icon fonts into one font,
// skips missing files and keeps the monospace font apart; a Korean syllable that no
// source has asks for the Korean set once through the UI library's hook.
TEST (FontAtlas, MergeOrderMissingFilesAndTheGlyphHook)
{
  if (!ovtest::FileExists (kDejaVu) || !ovtest::FileExists (kDejaVuMono))
    OV_SKIP_WITHOUT_HOST_PACKAGE ("Debian's DejaVu fonts are not installed");
  ovtest::TempDir sys (L"fontsys"), data (L"fontdata");
  // Tahoma, the Japanese font and Consola exist; "malgun.ttf" does not.
  ASSERT_TRUE (CopyFileW (kDejaVu, (sys / L"Tahoma.ttf").c_str (), FALSE));
  ASSERT_TRUE (CopyFileW (kDejaVu, (sys / L"yugothic.ttf").c_str (), FALSE));
  ASSERT_TRUE (CopyFileW (kDejaVuMono, (sys / L"Consola.ttf").c_str (), FALSE));
  FontWorld::systemFonts = sys.path ();
  FontWorld::data        = data.path () + L"\\nested";
  FontWorld::iconBytes   = ovtest::ReadFileText (kDejaVu);
  FontWorld::Install ();

  // A folder named like the text font in the working folder is no font: the system's
  // Tahoma still loads.
  ovtest::TempDir work (L"fontwork");
  ASSERT_TRUE (CreateDirectoryW ((work / L"Tahoma.ttf").c_str (), nullptr));
  wchar_t previous [MAX_PATH] = { };
  GetCurrentDirectoryW (MAX_PATH, previous);
  ASSERT_TRUE (SetCurrentDirectoryW (work.path ().c_str ()));

  ovtest::LogCapture log;
  ovtest::UiHarness  ui;
  NARO_ImGui_InstallFontHooks ();
  NARO_ImGui_ApplyLanguageFonts ("ja");
  NARO_ImGui_InitFonts (false);
  SetCurrentDirectoryW (previous);
  {
    ImFontAtlas* atlas = ImGui::GetIO ().Fonts;
    ASSERT_EQ (atlas->Fonts.Size, 2) << "the merged font and the monospace font";
    const std::vector<std::string> names = SourceNames (atlas->Fonts [0]);
    ASSERT_EQ (names.size (), 3u) << "not extended: no East Asian font";
    EXPECT_TRUE (Contains (names, 0, "Tahoma.ttf"));
    EXPECT_TRUE (Contains (names, 1, "fa-solid-900.ttf"));
    EXPECT_TRUE (Contains (names, 2, "fa-brands-400.ttf"));
    EXPECT_EQ (NARO_ImGui_MonospaceFont, atlas->Fonts [1]);
    EXPECT_EQ (ImGui::GetStyle ().FontSizeBase, 18.0f);
    EXPECT_EQ (ovtest::ReadFileText (FontWorld::data + L"\\Fonts\\fa-solid-900.ttf"), FontWorld::iconBytes)
      << "the data folder and its Fonts folder are created";
  }

  // A Korean syllable drawn with fonts that lack it: the hook asks for set 3, once.
  NARO_ImGui_TakeFontRebuildRequest ();
  for (int frame = 0; frame < 2; ++frame)
    ui.Frame ([] {
      ImGui::Begin ("korean");
      ImGui::TextUnformatted ("\xED\x95\x9C \xED\x95\x9C");  // U+D55C twice
      ImGui::End ();
    });
  EXPECT_EQ (log.count ("[Fonts] No font has U+d55c, adding extended character set 3."), 1u);
  EXPECT_TRUE (NARO_ImGui_GetFontRequests ().requested [NARO_FontSet_Korean]);
  EXPECT_TRUE (NARO_ImGui_TakeFontRebuildRequest ());
  EXPECT_FALSE (NARO_ImGui_TakeFontRebuildRequest ()) << "taken once";

  // Extended: the requested Japanese font is merged after the text font; the missing
  // Korean font is skipped.
  NARO_ImGui_RebuildFonts ();
  {
    ImFontAtlas* atlas = ImGui::GetIO ().Fonts;
    ASSERT_EQ (atlas->Fonts.Size, 2);
    const std::vector<std::string> names = SourceNames (atlas->Fonts [0]);
    ASSERT_EQ (names.size (), 4u);
    EXPECT_TRUE (Contains (names, 0, "Tahoma.ttf"));
    EXPECT_TRUE (Contains (names, 1, "yugothic.ttf"));
    EXPECT_TRUE (Contains (names, 2, "fa-solid-900.ttf"));
    EXPECT_TRUE (Contains (names, 3, "fa-brands-400.ttf"));
  }
  ui.Frame ([] { ImGui::Begin ("after"); ImGui::TextUnformatted ("abc"); ImGui::End (); });

  ImGui::SetFontMissingGlyphHook (nullptr);
  NARO_ImGui_Fonts_SetSystem (nullptr);
  // The atlas ends with the harness; later tests of this program must not draw with it.
  NARO_ImGui_MonospaceFont = nullptr;
}

// A Fonts folder without Tahoma.ttf (a fresh Wine prefix): the installed Tahoma through
// GDI, else the UI library's own font, still comes first with the Latin letters, the icon
// fonts merged after it; the monospace font falls back to the text font.  One warning
// names what was used.
TEST (FontAtlas, TextFontMissingFromTheFontsFolder)
{
  ovtest::TempDir sys (L"fontempty"), data (L"fontdata2");
  FontWorld::systemFonts = sys.path ();
  FontWorld::data        = data.path ();
  FontWorld::iconBytes   = ovtest::FileExists (kDejaVu) ? ovtest::ReadFileText (kDejaVu) : std::string ();
  FontWorld::Install ();

  ovtest::LogCapture log;
  ovtest::UiHarness  ui;
  NARO_ImGui_InitFonts (false);
  ImFontAtlas* atlas = ImGui::GetIO ().Fonts;
  ASSERT_GE (atlas->Fonts.Size, 1);
  ImFont* font = atlas->Fonts [0];
  ASSERT_GE (font->Sources.Size, 1);
  ImFontConfig* text = font->Sources [0];
  EXPECT_FALSE (text->MergeMode) << "the text font is the first";
  const ImFontLoader* loader = text->FontLoader != nullptr ? text->FontLoader : atlas->FontLoader;
  ASSERT_NE (loader, nullptr);
  for (ImWchar c : { ImWchar ('A'), ImWchar ('z'), ImWchar ('0') })
    EXPECT_TRUE (loader->FontSrcContainsGlyph (atlas, text, c)) << static_cast<int> (c);
  const bool gdi = log.has ("the installed Tahoma font is used");
  const bool builtIn = log.has ("the built-in font draws the text");
  EXPECT_TRUE (gdi != builtIn) << "one warning says which";
  if (! FontWorld::iconBytes.empty ())
  {
    ASSERT_EQ (font->Sources.Size, 3) << "text, then the two icon fonts";
    const std::vector<std::string> names = SourceNames (font);
    EXPECT_TRUE (Contains (names, 1, "fa-solid-900.ttf"));
    EXPECT_TRUE (Contains (names, 2, "fa-brands-400.ttf"));
  }
  EXPECT_NE (NARO_ImGui_MonospaceFont, nullptr) << "a monospace font is always there";

  NARO_ImGui_Fonts_SetSystem (nullptr);
  NARO_ImGui_MonospaceFont = nullptr;
}
