// The editor model: the file's keys joined with the catalog of the file's kind.
#include <gtest/gtest.h>

#include <stdexcept>

#include <tabs/ini_editor/naro_ini_widgets.h>
#include <utility/ini_reader/naro_ini_model.h>

namespace
{
  // The parser is destroyed on return, so the tests see only what the model holds without it. A
  // bad line or a duplicate key in the text throws out of this helper and fails the calling test.
  ini_model_t Build (const std::string& text, int32_t kind)
  {
    NARO_IniParser p;
    NARO_IniParser_Init (p);
    NARO_IniParser_ParseString (p, text);
    return NARO_IniEditor_BuildModel (&p, kind);
  }
  std::string Name (const ini_setting_s& s) { return s.section + " " + s.key; }

  // Each section's settings stand together.
  void ExpectGrouped (const ini_model_t& m)
  {
    // Holds the sections that have already ended. For A, A, B, A the step to B closes A, and the
    // step back to A finds it in the list and fails. Names are compared exactly, so two spellings
    // of one section count as two.
    std::vector<std::string> closed;
    for (size_t i = 1; i < m.size (); ++i)
      if (m [i].section != m [i - 1].section)
      {
        closed.push_back (m [i - 1].section);
        EXPECT_EQ (std::find (closed.begin (), closed.end (), m [i].section), closed.end ())
          << m [i].section << " appears twice";
      }
  }
}

TEST (IniModel, WithoutAFileEveryCatalogKeyIsUnused)
{
  const ini_model_t m = NARO_IniEditor_BuildModel (nullptr, IniFile_OSD);
  const auto rows = NARO_IniEditor_GetKnownSettings (IniFile_OSD);
  ASSERT_EQ (m.size (), rows.size ());
  ExpectGrouped (m);
  EXPECT_EQ (Name (m.front ()), "Orvane.VersionBanner Duration");
  for (const ini_setting_s& s : m)
  {
    EXPECT_TRUE (s.unused) << Name (s);
    EXPECT_NE (s.description, nullptr) << Name (s);
    const bool withDefault = Name (s) == "ImGui.Global ControlPanelToggle";
    EXPECT_EQ (s.text, withDefault ? "Ctrl+Shift+Backspace" : "")
      << Name (s) << ": booleans too stay empty, so nothing changes unasked";
    // A newly built model holds no edits: the current text and the text as loaded start out equal.
    EXPECT_EQ (s.text, s.loadedText);
  }
  // The moved catalog rows still close their sections.
  for (size_t i = 0; i + 1 < m.size (); ++i)
  {
    // In the catalog this row lies away from the other Orvane.OSD rows. In the model it must be
    // the last of its section, so the next setting belongs to another one. The loop bound is
    // written as i + 1 < size so that an empty model does not wrap around.
    if (Name (m [i]) == "Orvane.OSD PreferFahrenheit")
    {
      EXPECT_NE (m [i + 1].section, "Orvane.OSD");
    }
  }
  const ini_model_t config = NARO_IniEditor_BuildModel (nullptr, IniFile_Config);
  for (size_t i = 0; i + 1 < config.size (); ++i)
  {
    if (config [i].section == "Orvane.System" && config [i + 1].section != "Orvane.System")
    {
      EXPECT_EQ (config [i].key, "ShowEULA");
    }
  }
}

TEST (IniModel, OsdFileWithOneKey)
{
  const ini_model_t m = Build ("[Orvane.OSD]\nShow=true\n", IniFile_OSD);
  // Still 99, because the file's key takes the place of its catalog row instead of adding to it.
  ASSERT_EQ (m.size (), 99u);
  EXPECT_EQ (Name (m [0]), "Orvane.OSD Show");
  EXPECT_FALSE (m [0].unused);
  EXPECT_TRUE (m [0].boolValue);
  EXPECT_STREQ (m [0].description, "OSD Visibility");
  // The section named in the file moves to the front with all ten of its settings: the file's key
  // at 0, then its nine unused catalog keys at 1 to 9. The remaining catalog sections follow from
  // 10 on.
  for (size_t i = 1; i <= 9; ++i)
  {
    EXPECT_EQ (m [i].section, "Orvane.OSD") << i;
    EXPECT_TRUE (m [i].unused) << i;
  }
  EXPECT_EQ (m [9].key, "PreferFahrenheit");
  EXPECT_EQ (Name (m [10]), "Orvane.VersionBanner Duration");
  EXPECT_EQ (m [11].section, "Monitor.SLI");
  ExpectGrouped (m);
}

TEST (IniModel, FileKeysAgainstTheCatalog)
{
  {
    SCOPED_TRACE ("kind 0: the file's keys alone");
    // With no catalog to join, nothing is added to the file's two keys, and they get neither a
    // type nor a description.
    const ini_model_t m = Build ("[Orvane.OSD]\nShow=true\n[X]\nk=1\n", IniFile_Unknown);
    ASSERT_EQ (m.size (), 2u);
    for (const ini_setting_s& s : m)
    {
      EXPECT_EQ (s.type, 0u);
      EXPECT_EQ (s.description, nullptr);
      EXPECT_FALSE (s.unused);
    }
  }
  {
    SCOPED_TRACE ("a section spelled in other letter case");
    const ini_model_t m = Build ("[orvane.osd]\nShow=true\n", IniFile_OSD);
    // Section names match by exact case, so the file's key finds no catalog row: 99 catalog
    // settings plus this one make 100.
    ASSERT_EQ (m.size (), 100u);
    EXPECT_EQ (Name (m [0]), "orvane.osd Show");
    EXPECT_EQ (m [0].type, 0u);
    EXPECT_EQ (m [0].description, nullptr);
    EXPECT_EQ (m [0].draw, &NARO_IniEditor_DrawBoolCheckbox) << "an unknown \"true\" is a checkbox";
    EXPECT_EQ (Name (m [1]), "Orvane.VersionBanner Duration") << "then the catalog in its own order";
    EXPECT_EQ (Name (m [2]), "Orvane.OSD Show");
    EXPECT_TRUE (m [2].unused);
  }
  {
    SCOPED_TRACE ("unknown sections first, one key in two sections, an empty value");
    const ini_model_t m = Build ("[Zed]\nShow=1\n[Monitor.IO]\nShow=\n[Alpha]\nShow=2\n", IniFile_OSD);
    EXPECT_EQ (Name (m [0]), "Zed Show");
    EXPECT_EQ (Name (m [1]), "Monitor.IO Show");
    // Unused tells whether the file has the key, not whether it has a value, so a key with an
    // empty value counts as used.
    EXPECT_FALSE (m [1].unused);
    EXPECT_EQ (m [1].text, "");
    EXPECT_FALSE (m [1].boolValue);
    EXPECT_EQ (Name (m [2]), "Monitor.IO Interval") << "the section's missing catalog key follows its file keys";
    EXPECT_TRUE (m [2].unused);
    EXPECT_EQ (Name (m [3]), "Alpha Show");
    EXPECT_EQ (m [0].text, "1");
    EXPECT_EQ (m [3].text, "2");
    EXPECT_EQ (Name (m [4]), "Orvane.VersionBanner Duration");
    // Zed and Alpha are unknown to the catalog and add one setting each, while Monitor.IO Show
    // takes its catalog row: 99 + 2 = 101.
    EXPECT_EQ (m.size (), 101u);
    ExpectGrouped (m);
  }
}

TEST (IniModel, IdsAndWholeNames)
{
  const std::string longKey (300, 'k');
  const ini_model_t m = Build ("[Sec]\nkey=v 1\n" + longKey + "=x\n", IniFile_Unknown);
  ASSERT_EQ (m.size (), 2u);
  // The combo id leaves the value out, while the widget id includes it and so differs between
  // values. In ImGui the text from "###" on alone forms the id, and it is not displayed.
  EXPECT_EQ (m [0].comboId, "###Sec-key");
  EXPECT_EQ (m [0].widgetId, "###Sec-key-v 1");
  EXPECT_EQ (m [1].key, longKey) << "no name is cut";
  EXPECT_EQ (m [1].comboId, "###Sec-" + longKey);
}

TEST (IniModel, FindSettingMessages)
{
  NARO_IniParser p;
  NARO_IniParser_Init (p);
  NARO_IniParser_ParseString (p, "[S]\nk=v\n");
  EXPECT_EQ (NARO_IniEditor_FindSetting (p, "S", "k"), "v");
  struct Case { const char* section; const char* key; const char* message; };
  const Case cases [] = {
    { "T", "k", "section 'T' not found." },
    { "S", "K", "key 'K' not found in section 'S'." },
  };
  for (const Case& c : cases)
  {
    try
    {
      NARO_IniEditor_FindSetting (p, c.section, c.key);
      // Reached only when the call returns normally. It records a failure without leaving the
      // test, so the other case still runs.
      ADD_FAILURE () << "no exception for " << c.message;
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ (e.what (), c.message);
    }
  }
  // The separator keeps pairs apart that would be equal if simply joined, such as "ab" + "c" and
  // "a" + "bc". In the literal the escape ends before 'k' only because k is not a hex digit.
  EXPECT_EQ (NARO_IniEditor_JoinKey ("S", "k"), std::string ("S\x1Fk"));
  EXPECT_TRUE (NARO_IniEditor_EqualKeys ("abc", "abc"));
  EXPECT_FALSE (NARO_IniEditor_EqualKeys ("abc", "Abc"));
  // The view is three characters long with a NUL inside. A comparison that stopped at the NUL
  // would call the two names equal.
  EXPECT_FALSE (NARO_IniEditor_EqualKeys (std::string_view ("a\0b", 3), "a"));
}

TEST (IniModel, KeyNameHash)
{
  struct Case { std::string name; uint32_t hash; };
  // The hash starts at 5385 and takes h * 33 + byte for each byte, modulo 2^32. "A" gives 177705 +
  // 65 = 177770, and "\xFF" gives 177704, where an unsigned byte would give 177960. Eight letters
  // are enough to pass 32 bits, which happens at the fourth step, so the last row covers the
  // wrap-around.
  const Case cases [] = {
    { "",     5385u },
    { "A",    5385u * 33u + 65u },
    { "\xFF", 5385u * 33u - 1u },   // bytes are read as signed
    { std::string (8, 'z'), [] { uint32_t h = 5385; for (int i = 0; i < 8; ++i) h = h * 33u + 'z'; return h; } () },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_IniEditor_HashKeyName (c.name), c.hash) << c.name;
}
