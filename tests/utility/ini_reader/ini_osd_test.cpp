// The global osd.ini: the program-wide model and the control-panel binding read with the
// system's profile reader from the file the writer makes.
#include <gtest/gtest.h>

#include <windows.h>

#include <harness/harness.h>
#include <utility/ini_reader/ini_osd.h>
#include <utility/ini_reader/naro_ini_reader.h>
#include <utility/ov_utility/naro_path_cache.h>

namespace
{
  class IniOsd : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      m_saved = NARO_PathCache::GetInstance ().dataFolder;
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_dir.path ().c_str ());
    }
    void TearDown (void) override { wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_saved.c_str ()); }

    // osd.ini as the launcher writes it (UTF-16 with its mark), holding one binding.
    void WriteBinding (const std::string& value)
    {
      ini_model_t model (1);
      NARO_IniEditor_BuildValueWidgets (model [0], IniValue_String, "ImGui.Global", "ControlPanelToggle", value);
      model [0].text = value;
      ASSERT_TRUE (NARO_IniReader_WriteIni (model, m_dir / L"Global\\osd.ini"));
    }

    ovtest::TempDir m_dir { L"osd" };
    std::wstring    m_saved;
  };
}

TEST_F (IniOsd, ControlPanelBindingFallsBackToTheFactoryBinding)
{
  EXPECT_EQ (NARO_IniEditor_GetControlPanelToggle (), "Ctrl+Shift+Backspace") << "no osd.ini";

  struct Case { std::string value; const char* expected; };
  const Case cases [] = {
    { "<Not Bound>",  "Ctrl+Shift+Backspace" },
    { "",             "Ctrl+Shift+Backspace" },
    { "Ctrl+Alt+F1",  "Ctrl+Alt+F1" },
    { "Shift+Ctrl+F5", "Ctrl+Shift+F5" },  // rebuilt in the record's order
  };
  for (const Case& c : cases)
  {
    WriteBinding (c.value);
    EXPECT_EQ (NARO_IniEditor_GetControlPanelToggle (), c.expected) << c.value;
  }
}

TEST_F (IniOsd, LongBindingIsCutByTheReadBeforeItIsParsed)
{
  // 31 "Alt+" and "F12" fill the 127 characters the read keeps; the "+Shift" after them
  // is never seen.
  std::string value;
  for (int i = 0; i < 31; ++i)
    value += "Alt+";
  value += "F12";
  ASSERT_EQ (value.size (), 127u);
  while (value.size () < 200)
    value += "+Shift";
  WriteBinding (value);
  EXPECT_EQ (NARO_IniEditor_GetControlPanelToggle (), "Alt+F12");
}

TEST_F (IniOsd, LoadReplacesTheModelWhole)
{
  // Without the file the model is the catalog's OSD keys, all unused.
  NARO_IniEditor_OsdModel.assign (3, ini_setting_s ());
  NARO_IniEditor_LoadOsdIni ();
  const size_t known = NARO_IniEditor_GetKnownSettings (IniFile_OSD).size ();
  ASSERT_GT (known, 0u);
  EXPECT_EQ (NARO_IniEditor_OsdModel.size (), known);
  for (const ini_setting_s& s : NARO_IniEditor_OsdModel)
    EXPECT_TRUE (s.unused) << s.section << "." << s.key;
}
