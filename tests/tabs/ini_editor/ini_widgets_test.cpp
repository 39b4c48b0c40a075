// The configuration editor's value widgets, drawn frame by frame in a headless UI context
// with the mouse and keys fed as the platform layer feeds them, and fixed key names.
#include <gtest/gtest.h>

#include <windows.h>

#include <harness/ui_harness.h>
#include <NARO/naro_globals.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <tabs/ini_editor/naro_ini_widgets.h>
#include <utility/naro_imgui/naro_imgui_style.h>

namespace
{
  using Ui = ovtest::UiHarness;

  // Letters and digits by themselves; the modifiers and BACKSPACE have fixed names.
  class LetterNames : public OV_KeyNameSource
  {
  public:
    // Virtual-key codes for A to Z and 0 to 9 equal their ASCII characters, so the code itself is
    // the name: 0x41 gives "A". Any other key gets an empty name from this source.
    std::wstring rawName (int vk) override
    {
      if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return std::wstring (1, static_cast<wchar_t> (vk));
      return L"";
    }
  };

  // The builder picks the draw function and fills text, loadedText, options and keybind from these
  // arguments. A test must keep the returned setting in a variable, because the frame bodies hold
  // a reference to it.
  ini_setting_s Make (uint32_t type, const char* section, const char* key, const char* value)
  {
    ini_setting_s s;
    NARO_IniEditor_BuildValueWidgets (s, type, section, key, value);
    return s;
  }

  // A drawn frame overwrites changed, centre and drawn. A test therefore reads them before it
  // draws again, and draws once before it clicks at centre.
  class IniWidgets : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The source is a member of this fixture, so TearDown unsets it before the fixture is
      // destroyed.
      OV_Keybind_SetKeyNameSource (&names);
      m_saved = NARO_ImGui_hWnd;
      // STATIC is a system window class and needs no registration. Without WS_VISIBLE the window
      // stays hidden; it only gives the globals below a real handle.
      m_main  = CreateWindowExW (0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      NARO_ImGui_hWnd = m_main;
      NARO_ImGui_FocusedHwnd = m_main;
      NARO_KeyCaptureActive = false;
      NARO_ImGui_UIScale = 1.0f;
    }
    void TearDown (void) override
    {
      // Both globals stop naming the test window before it is destroyed, so neither is left with a
      // dead handle.
      NARO_ImGui_FocusedHwnd = nullptr;
      NARO_ImGui_hWnd = m_saved;
      DestroyWindow (m_main);
      OV_Keybind_SetKeyNameSource (nullptr);
    }

    // The body of one frame: the setting's widget in a host window; notes its result,
    // the centre of the last item and the text the frame drew.
    std::function<void ()> Body (ini_setting_s& s, std::function<void ()> after = nullptr)
    {
      // The setting is captured by reference and must outlive the returned function; the optional
      // callback is copied.
      return [this, &s, after] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImGui::GetIO ().DisplaySize);
        ImGui::Begin ("Host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::LogToBuffer ();
        changed = s.draw (s);
        // This has to come straight after the draw, since any item submitted in between would
        // become the last one.
        centre  = Ui::LastItemCentre ();
        // The text is copied here because LogFinish empties the log buffer.
        drawn   = GImGui->LogBuffer.c_str ();
        ImGui::LogFinish ();
        // The callback runs before End, so the IDs it computes start from the host window's ID
        // stack, as the widget's own do.
        if (after)
          after ();
        ImGui::End ();
      };
    }
    bool Frame (ini_setting_s& s)
    {
      ui.Frame (Body (s));
      return changed;
    }
    // Finds the button of this id (as the widget names it inside the host window) on the
    // window's left edge, where the widget's buttons start, and clicks it.
    void ClickButton (ini_setting_s& s, const char* scope, const char* id)
    {
      bool hovered = false;
      auto body = Body (s, [&] {
        if (scope != nullptr)
          ImGui::PushID (scope);
        // An ID is hashed with the ID stack above it, so the same name without the widget's scope
        // would give a different value and never match.
        const ImGuiID want = ImGui::GetID (id);
        if (scope != nullptr)
          ImGui::PopID ();
        hovered = ImGui::GetHoveredID () == want;
      });
      ImVec2 at;
      // ASSERT_TRUE requires a function that returns void, and a failure leaves only this helper;
      // the calling test goes on.
      ASSERT_TRUE (ui.Seek (ImVec2 (14, 4), ImVec2 (14, 900), 4.0f, body, [&] { return hovered; }, &at))
        << "no button " << id;
      // The click draws a plain body without the probe, and changed then holds the result of the
      // last frame drawn.
      ui.Click (at, Body (s));
    }
    // Types the characters into the focused text field, a few per frame.
    void Type (ini_setting_s& s, const std::string& text)
    {
      for (size_t i = 0; i < text.size (); i += 50)
      {
        // The bound cuts the last group short: 120 characters go in as 50, 50 and 20. The cast
        // keeps a negative char from turning into a huge code.
        for (size_t j = i; j < std::min (text.size (), i + 50); ++j)
          ImGui::GetIO ().AddInputCharacter (static_cast<unsigned char> (text [j]));
        Frame (s);
      }
      // This frame brings no new characters, so changed ends up as the result for the finished
      // text.
      Frame (s);
    }
    // Press and release each get a frame of their own, and the results are or-ed because a widget
    // may report its change in either one.
    void Tap (ini_setting_s& s, ImGuiKey key, std::initializer_list<ImGuiKey> mods, bool* anyChange)
    {
      Ui::Press (key, mods);
      *anyChange |= Frame (s);
      Ui::Release (key, mods);
      *anyChange |= Frame (s);
    }

    Ui          ui;
    LetterNames names;
    bool        changed = false;
    ImVec2      centre;
    std::string drawn;
    HWND        m_main = nullptr, m_saved = nullptr;
  };
}

TEST_F (IniWidgets, WidgetChoiceByTypeKeyAndValue)
{
  // The values index fns below, so both must stay in the same order.
  enum W { Check, Text, Combo, Env, Bind };
  struct Case { uint32_t type; const char* key; const char* value; W widget; size_t options; };
  // A declared type outranks the value: an Int holding "true" stays a text field. With type 0 the
  // key and value decide: MuteGame is a binding despite its "true", while an unknown key becomes a
  // checkbox only for exactly "true" or "false". Options are counted for combos and are 0
  // elsewhere.
  const Case cases [] = {
    { IniValue_Bool,    "Show",            "",       Check, 0 },
    { IniValue_Int,     "Quality",         "true",   Text,  0 },
    { IniValue_UInt,    "AppID",           "",       Text,  0 },
    { IniValue_Float,   "Scale",           "",       Text,  0 },
    { IniValue_String,  "PopupOrigin",     "",       Combo, 5 },
    { IniValue_String,  "NotifyCorner",    "",       Combo, 5 },
    { IniValue_String,  "ScanlineOrder",   "",       Combo, 5 },
    { IniValue_String,  "ExceptionMode",   "",       Combo, 3 },
    { IniValue_String,  "Scaling",         "",       Combo, 4 },
    { IniValue_String,  "Rotation",        "90",     Text,  0 },
    { IniValue_String,  "EnvironmentVars", "",       Env,   0 },
    { IniValue_String,  "",                "",       Text,  0 },
    { IniValue_Keybind, "HUDToggle",       "",       Bind,  0 },
    { 0,                "MuteGame",        "true",   Bind,  0 },
    { 0,                "VolumePlus10%",   "",       Bind,  0 },
    { 0,                "LeftPaddle",      "true",   Text,  0 },
    { 0,                "Unknown",         "true",   Check, 0 },
    { 0,                "Unknown",         "false",  Check, 0 },
    { 0,                "Unknown",         "True",   Text,  0 },
    { 0,                "Unknown",         "1",      Text,  0 },
    { 0,                "Unknown",         "yes",    Text,  0 },
    { 0,                "scaling",         "",       Text,  0 },
  };
  const ini_draw_fn fns [] = { &NARO_IniEditor_DrawBoolCheckbox, &NARO_IniEditor_DrawTextInput,
                               &NARO_IniEditor_DrawEnumCombo, &NARO_IniEditor_DrawEnvVarsEditor,
                               &NARO_IniEditor_DrawKeybind };
  for (const Case& c : cases)
  {
    // The section is made up, so these choices rest on type, key and value alone.
    const ini_setting_s s = Make (c.type, "Any.Section", c.key, c.value);
    EXPECT_EQ (s.draw, fns [c.widget]) << "type " << c.type << " key '" << c.key << "' value '" << c.value << "'";
    EXPECT_EQ (s.options.size (), c.options) << c.key;
  }
  // The table checks only how many options there are; this checks their names and order too.
  const ini_setting_s scan = Make (IniValue_String, "Render.DXGI", "ScanlineOrder", "");
  const std::vector<std::string> order = { "DontCare", "Unspecified", "Progressive", "LowerFieldFirst", "UpperFieldFirst" };
  EXPECT_EQ (scan.options, order);
}

TEST_F (IniWidgets, CheckboxKeepsAnUnusualTextUntilClicked)
{
  ini_setting_s s = Make (IniValue_Bool, "S", "k", "True");
  EXPECT_FALSE (s.boolValue) << "only exactly \"true\" ticks";
  EXPECT_EQ (s.text, "True");
  EXPECT_EQ (s.loadedText, "True");
  // Set by hand, so that the later check proves the click cleared it and the drawing did not.
  s.unused = true;
  EXPECT_FALSE (Frame (s)) << "drawing alone changes nothing";
  ui.Click (centre, Body (s));
  EXPECT_TRUE (changed);
  EXPECT_TRUE (s.boolValue);
  EXPECT_EQ (s.text, "true");
  EXPECT_FALSE (s.unused);
  ui.Click (centre, Body (s));
  EXPECT_FALSE (s.boolValue);
  EXPECT_EQ (s.text, "false");
  EXPECT_TRUE (changed) << "\"false\" is not the loaded \"True\"";

  ini_setting_s t = Make (IniValue_Bool, "S", "k", "true");
  // The first draw places centre on this checkbox.
  Frame (t);
  ui.Click (centre, Body (t));
  EXPECT_TRUE (changed);
  ui.Click (centre, Body (t));
  EXPECT_FALSE (changed) << "clicked back to the loaded value";
}

TEST_F (IniWidgets, ComboChoosesAnOptionAndShowsAnyTextAsPreview)
{
  ini_setting_s s = Make (IniValue_String, "Render.DXGI", "ExceptionMode", "Sometimes");
  s.unused = true;
  EXPECT_FALSE (Frame (s));
  EXPECT_NE (drawn.find ("Sometimes"), std::string::npos) << "the text outside the options is the preview";
  ui.Click (centre, Body (s));
  // The list: one selectable per option, in order, below the combo.
  ImGuiWindow* popup = ImGui::FindWindowByName ("##Combo_00");
  // ImGui names a combo's popup by its nesting depth, so the outermost list is number 00.
  ASSERT_NE (popup, nullptr) << "the list did not open";
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float row = ImGui::GetFontSize () + style.ItemSpacing.y;
  // One and a half rows down is the middle of the second row, "Raise". With a 13 px font and 4 px
  // spacing a row is 17 px, so the click lands 25.5 px below the padding.
  const ImVec2 raise (popup->Pos.x + 20.0f, popup->Pos.y + style.WindowPadding.y + row * 1.5f);
  ui.Click (raise, Body (s));
  EXPECT_EQ (s.text, "Raise");
  EXPECT_FALSE (s.unused);
  EXPECT_TRUE (changed);
}

TEST_F (IniWidgets, TextFieldGrowsAndComparesWithTheLoadedText)
{
  ini_setting_s s = Make (IniValue_Int, "S", "Count", "12");
  Frame (s);
  // The click lands to the right of the short text and leaves the caret at its end, so Backspace
  // removes the 2.
  ui.Click (centre, Body (s));
  // Frame writes changed itself, so the check below sees the result of the release frame.
  Tap (s, ImGuiKey_Backspace, { }, &changed);
  EXPECT_EQ (s.text, "1");
  EXPECT_TRUE (changed);
  Type (s, "2");
  EXPECT_EQ (s.text, "12");
  EXPECT_FALSE (changed) << "typed back to the loaded value";

  ini_setting_s big = Make (IniValue_String, "S", "Path", "");
  big.unused = true;
  Frame (big);
  ui.Click (centre, Body (big));
  std::string typed;
  // The alphabet repeats every 26 characters and Type sends 50 per frame, so a lost or swapped
  // group would show in the comparison.
  for (int i = 0; i < 1000; ++i)
    typed.push_back (static_cast<char> ('a' + i % 26));
  Type (big, typed);
  EXPECT_EQ (big.text, typed);
  EXPECT_EQ (big.text.size (), 1000u) << "no terminating zeros left in the string";
  EXPECT_FALSE (big.unused);
  EXPECT_TRUE (changed);
}

TEST_F (IniWidgets, KeyBindings)
{
  {
    SCOPED_TRACE ("the control-panel key takes its default");
    ini_setting_s s = Make (IniValue_Keybind, "ImGui.Global", "ControlPanelToggle", "");
    EXPECT_EQ (s.text, "Ctrl+Shift+Backspace");
    // The default also counts as the loaded text, which is why the first frame reports no change.
    EXPECT_EQ (s.loadedText, "Ctrl+Shift+Backspace");
    EXPECT_EQ (s.keybind.clearingAllowed, 0u);
    // The code combines the modifier flags with the virtual key in one number.
    EXPECT_EQ (s.keybind.confirmed.code, OV_KEYBIND_CTRL | OV_KEYBIND_SHIFT | VK_BACK);
    EXPECT_FALSE (Frame (s));
    EXPECT_EQ (NARO_IniEditor_GetDefaultKeybind ("ImGui.Global", "ControlPanelToggle").value_or (""),
              "Ctrl+Shift+Backspace");
    // The section is matched by case, and an unknown one gives no value rather than an empty
    // string.
    EXPECT_FALSE (NARO_IniEditor_GetDefaultKeybind ("imgui.global", "ControlPanelToggle").has_value ());
  }
  {
    SCOPED_TRACE ("other bindings stay unbound");
    ini_setting_s s = Make (IniValue_Keybind, "Game.HUD", "HUDToggle", "");
    EXPECT_EQ (s.text, "");
    EXPECT_EQ (s.keybind.confirmed.key, 0);
    EXPECT_EQ (s.keybind.clearingAllowed, 1u);
  }
  {
    SCOPED_TRACE ("a change of the modifiers alone is a change");
    ini_setting_s s = Make (IniValue_Keybind, "ImGui.Global", "ControlPanelToggle", "Ctrl+Shift+Backspace");
    s.unused = true;
    EXPECT_FALSE (Frame (s));
    s.keybind.capturing = true;  // as a click on its button does
    bool any = Frame (s);
    // Each modifier is fed twice, as ImGui's modifier flag and as the physical key. The main key
    // stays Backspace; only Shift gives way to Alt.
    Tap (s, ImGuiKey_Backspace, { ImGuiMod_Ctrl, ImGuiKey_LeftCtrl, ImGuiMod_Alt, ImGuiKey_LeftAlt }, &any);
    // Enter ends the capture and confirms the binding. By then any has gathered the results of
    // five frames.
    Tap (s, ImGuiKey_Enter, { }, &any);
    EXPECT_FALSE (s.keybind.capturing);
    EXPECT_EQ (s.text, "Ctrl+Alt+Backspace");
    EXPECT_FALSE (s.unused);
    EXPECT_TRUE (any) << "the window must learn of the change";
  }
}

TEST_F (IniWidgets, EnvironmentVariables)
{
  std::vector<std::string> ignored;
  // A single bar separates variables and a doubled one stands for a bar in the text. B has no
  // equals sign and =2 has no name, so two variables remain, the second with the value "x|y".
  const env_var_list_t parsed = NARO_EnvVars_ParseList ("A=1|B|=2|C=x||y", &ignored);
  ASSERT_EQ (parsed.size (), 2u);
  EXPECT_EQ (parsed [1].value, "x|y");
  EXPECT_EQ (NARO_IniEditor_JoinEnvVars (parsed), "A=1|C=x||y");
  // Joining doubles the bars again, in names as well as values, and drops an entry whose name is
  // empty.
  EXPECT_EQ (NARO_IniEditor_JoinEnvVars ({ { "N|a", "v|" }, { "", "dropped" } }), "N||a=v||");

  ini_setting_s s = Make (IniValue_String, "Compatibility.General", "EnvironmentVars", "A=1|B|=2|C=x||y");
  EXPECT_FALSE (Frame (s));
  EXPECT_NE (drawn.find ("Orvane ignores parts without a name or an equals sign (=): B, =2"), std::string::npos)
    << drawn;
  EXPECT_NE (drawn.find ("Set by Orvane once it is loaded into the game"), std::string::npos);
  // The rows the variable table drew in the last frame.
  auto tableRows = [&] {
    // Stays -1 when the table is not found, which cannot pass for a row count.
    int rows = -1;
    ui.Frame (Body (s, [&] {
      ImGui::PushID ("###EnvVarsEditor");
      const ImGuiID id = ImGui::GetID ("###EnvVarsTable");
      ImGui::PopID ();
      // CurrentRow counts from zero and still names the last row after the table has ended. A
      // header row would be counted too, so the test compares two counts instead of expecting a
      // fixed one.
      if (ImGuiTable* table = ImGui::TableFindByID (id))
        rows = table->CurrentRow + 1;
    }));
    return rows;
  };
  const int before = tableRows ();
  ClickButton (s, "###EnvVarsEditor", "###EnvVarsAdd");
  EXPECT_EQ (s.text, "A=1|C=x||y") << "a table edit rebuilds the text without the ignored parts";
  EXPECT_TRUE (changed);
  // The text leaves out the nameless row, so parsing it again in the next frame would lose the row
  // just added.
  EXPECT_EQ (tableRows (), before + 1) << "the new, nameless row stays: the unchanged text is not parsed again";
  EXPECT_EQ (drawn.find ("ignores parts"), std::string::npos);

  ini_setting_s b = Make (IniValue_String, "Compatibility.General", "EnvironmentVars", " {A=1} ");
  b.unused = true;
  EXPECT_FALSE (Frame (b));
  EXPECT_NE (drawn.find ("Orvane does not remove braces around the variables, so {A=1} sets \"{A\" to \"1}\"."),
             std::string::npos) << drawn;
  // This button lies outside the editor's ID scope, hence no scope name. Its click also removes
  // the spaces around the braces.
  ClickButton (b, nullptr, "###EnvVarsRemoveBraces");
  EXPECT_EQ (b.text, "A=1");
  EXPECT_FALSE (b.unused);
  EXPECT_TRUE (changed);
  // One more frame refreshes drawn, so the check sees what is shown for the new text.
  Frame (b);
  EXPECT_EQ (drawn.find ("does not remove braces"), std::string::npos);

  // Undo puts the loaded text back: the next frame parses it again.
  b.text = b.loadedText;
  EXPECT_FALSE (Frame (b));
  EXPECT_NE (drawn.find ("does not remove braces"), std::string::npos);
}
