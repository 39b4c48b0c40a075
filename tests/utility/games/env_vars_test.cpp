/*
 * Checks how lists of environment variables are parsed, written, merged and validated, and then
 * drives the ImGui editor for them. A list is an ordered sequence of name and value pairs; it
 * passes through the '|' form, clipboard text, JSON and a command line argument, and Show turns
 * the result into one string to compare. Names are matched without regard to case where variables
 * are merged or validated, but their spelling is kept. The editor tests run real ImGui frames with
 * an in-memory clipboard, and a button requested in one frame takes effect in the next.
 */
#include <gtest/gtest.h>

#include <utility/games/naro_env_vars.h>
#include <utility/ov_utility/ov_text.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace
{
  // Brackets around each pair make stray spaces and empty names visible: a row with neither name
  // nor value shows as [=].
  std::string Show (const env_var_list_t& list)
  {
    std::string out;
    for (const env_var_s& v : list)
      out += "[" + v.name + "=" + v.value + "]";
    return out;
  }
}

TEST (EnvVars, TextFormsParse)
{
  std::vector<std::string> invalid;
  // A single bar separates variables and a doubled one is a bar inside the value, so "B=x||y"
  // gives x|y. Spaces around name and value are trimmed. "junk" has no '=' and "=3" has no name,
  // so both are reported as invalid.
  EXPECT_EQ (Show (NARO_EnvVars_ParseList ("A=1|B=x||y| C = 2 |junk|=3", &invalid)), "[A=1][B=x|y][C=2]");
  EXPECT_EQ (invalid, (std::vector<std::string> { "junk", "=3" }));
  // Emptied here so that the check after the next three calls sees just what they add.
  invalid.clear ();
  EXPECT_EQ (Show (NARO_EnvVars_ParseList ("A=1||", &invalid)), "[A=1|]") << "a doubled bar at the end";
  EXPECT_EQ (Show (NARO_EnvVars_ParseList ("|", &invalid)), "");
  EXPECT_EQ (Show (NARO_EnvVars_ParseList ("A=1|", &invalid)), "[A=1]");
  EXPECT_TRUE (invalid.empty ()) << "empty parts are dropped silently";
  EXPECT_EQ (Show (NARO_EnvVars_ParseList ("{A=1}", nullptr)), "[{A=1}]") << "braces are not removed here";

  struct Case { const char* why; const char* text; const char* expected; };
  // Clipboard text may use lines or one braced line. Lines starting with '#' or ';' are skipped,
  // and a pair of quotes around a value is removed after the trimming, so spaces inside the quotes
  // survive.
  const Case clipboard [] = {
    { "quotes and comment",      "A=\"x y\"\n#B=1",            "[A=x y]" },
    { "braces on one line",      "{A=1|B=2}",                  "[A=1][B=2]" },
    { "CR LF, ';' comment",      "A=1\r\n;B=2\r\n C = 3 \r\n", "[A=1][C=3]" },
    { "no '=' and empty name",   "junk\n=5\nD=4",              "[D=4]" },
    { "inside of quotes as is",  "E=\" a \"\nX=1",             "[E= a ][X=1]" },
    { "one quote is not a pair", "F=\"",                       "[F=\"]" },
  };
  for (const Case& c : clipboard)
    EXPECT_EQ (Show (NARO_EnvVars_ParseClipboard (c.text)), c.expected) << c.why;

  // Trimmed outside, the braces removed, then trimmed inside.
  EXPECT_EQ (NARO_EnvVars_StripBraces ("  { A=1 }  "), "A=1");
  EXPECT_EQ (NARO_EnvVars_StripBraces (" {"), " {") << "too short: unchanged, untrimmed";
  // The variable without a name is left out, while B is kept with an empty value. Each line ends
  // in CR LF.
  EXPECT_EQ (NARO_EnvVars_ToClipboardText ({ { "A", "1" }, { "", "x" }, { "B", "" } }), "A=1\r\nB=\r\n");
}

TEST (EnvVars, JsonForms)
{
  // The second A replaces the value but keeps the first one's place. An empty value is written as
  // null, which the reader below turns back into an empty string, and the nameless entry is
  // dropped.
  const nlohmann::ordered_json j = NARO_EnvVars_ToJson ({ { "A", "1" }, { "B", "" }, { "A", "2" }, { "", "z" } });
  EXPECT_EQ (j.dump (), "{\"A\":\"2\",\"B\":null}");
  env_var_list_t back;
  EXPECT_TRUE (NARO_EnvVars_FromOrderedJson (j, back));
  EXPECT_EQ (Show (back), "[A=2][B=]");
  EXPECT_EQ (NARO_EnvVars_ToJson ({ }).dump (), "{}");

  const char* text = "{\"b\":\"1\",\"A\":true,\"c\":[1],\"d\":60,\"e\":1.5,\"f\":{}}";
  // `back` still holds the list from above; none of it is left in the result, so the readers
  // replace the list instead of adding to it. Booleans and numbers are taken as their text.
  EXPECT_TRUE (NARO_EnvVars_FromJson (nlohmann::json::parse (text), back));
  EXPECT_EQ (Show (back), "[A=true][b=1][d=60][e=1.5]") << "ascending names; arrays and objects skipped";
  EXPECT_TRUE (NARO_EnvVars_FromOrderedJson (nlohmann::ordered_json::parse (text), back));
  EXPECT_EQ (Show (back), "[b=1][A=true][d=60][e=1.5]") << "the object's own order";
  // A value that is no object makes the call fail and also empties the list.
  EXPECT_FALSE (NARO_EnvVars_FromJson (nlohmann::json::array (), back));
  EXPECT_TRUE (back.empty ());
}

TEST (EnvVars, CommandLineArgumentRoundTrip)
{
  EXPECT_EQ (NARO_EnvVars_ToCommandLineArg ({ }), L"");
  EXPECT_EQ (NARO_EnvVars_ToCommandLineArg ({ { "", "x" } }), L"");

  const env_var_list_t list = { { "Z", "\xc3\xa4 ?>" }, { "A", "" }, { "m", "1" } };
  const std::wstring arg = NARO_EnvVars_ToCommandLineArg (list);
  ASSERT_EQ (arg.rfind (L"NARO_Env=", 0), 0u);
  // 9 is the length of "NARO_Env="; the parser expects the part after it.
  const std::wstring value = arg.substr (9);
  EXPECT_EQ (value.find_first_of (L"+/="), std::wstring::npos) << "URL-safe alphabet, no padding";
  ASSERT_TRUE (NARO_EnvVars_ParseCommandLine (value));
  // Z, A, m come back in the order given, so the argument keeps the list's own order and is not
  // sorted.
  EXPECT_EQ (Show (NARO_EnvVars_CommandLineList ()), "[Z=\xc3\xa4 ?>][A=][m=1]");

  // "{"a":"1"}" is eyJhIjoiMSJ9; with '+' or '/' it fails, '=' padding ends it.
  EXPECT_TRUE  (NARO_EnvVars_ParseCommandLine (L"eyJhIjoiMSJ9"));
  EXPECT_TRUE  (NARO_EnvVars_ParseCommandLine (L"eyJhIjoiMSJ9=="));
  EXPECT_EQ (Show (NARO_EnvVars_CommandLineList ()), "[a=1]");
  EXPECT_FALSE (NARO_EnvVars_ParseCommandLine (L"eyJhIjoiMSJ9+"));
  EXPECT_FALSE (NARO_EnvVars_ParseCommandLine (L"ey/hIjoiMSJ9"));
  EXPECT_TRUE  (NARO_EnvVars_CommandLineList ().empty ()) << "a failure leaves the list empty";
  EXPECT_FALSE (NARO_EnvVars_ParseCommandLine (L"WzFd")) << "[1] is no object";
  // "eyJh" decodes to the first three characters of an object, {"a, so the decoding works and the
  // JSON step is the one that fails.
  EXPECT_FALSE (NARO_EnvVars_ParseCommandLine (L"eyJh")) << "JSON that does not parse";
}

TEST (EnvVars, ApplyMergesIgnoringCase)
{
  // The map's keys differ by case, while Windows treats such names as one variable. The old entry
  // must therefore be removed and not just joined by a second one; the new spelling, "Path", is
  // the one that stays.
  naro_env_map_t env = { { L"PATH", L"old" }, { L"Other", L"o" } };
  NARO_EnvVars_Apply ({ { "Path", "x" } }, env);
  EXPECT_EQ (env, (naro_env_map_t { { L"Other", L"o" }, { L"Path", L"x" } }));

  naro_env_map_t env2;
  NARO_EnvVars_Apply ({ { "A", "1" }, { "a", "2" }, { "", "z" }, { "\xc3\x84", "u" }, { "\xc3\xa4", "l" } }, env2);
  EXPECT_EQ (env2, (naro_env_map_t { { L"a", L"2" }, { L"\u00e4", L"l" } })) << "later wins, non-ASCII folded too";
}

TEST (EnvVars, ValidateInBothModes)
{
  // `index` is the row being checked, and the other rows matter for duplicates. A severity of 0
  // comes with an empty message.
  struct Case { const char* why; env_var_list_t list; size_t index; int32_t mode; int32_t severity; const char* message; };
  const int32_t L = NARO_EnvVars_LaunchMode, F = NARO_EnvVars_FrameworkMode;
  // A duplicate is reported on the later row, so the first "foo" stays clean. The launch mode
  // rates a duplicate or a missing name 3, the framework mode 2. When a row has both a line break
  // and a duplicate name, the line break is the one reported.
  const Case cases [] = {
    { "reserved name",            { { "steamappid", "5" } },         0, L, 1, "NARO sets this itself for Steam games. This value is used instead." },
    { "duplicate, launch",        { { "foo", "1" }, { "Foo", "" } }, 1, L, 3, "Foo is already set above." },
    { "duplicate, framework",     { { "foo", "1" }, { "Foo", "" } }, 1, F, 2, "Foo is also set above. The last one is used." },
    { "first of a pair is fine",  { { "foo", "1" }, { "Foo", "" } }, 0, L, 0, "" },
    { "leading space in name",    { { " A", "1" } },                 0, L, 2, "The name starts or ends with a space." },
    { "value space, framework",   { { "A", " 1" } },                 0, F, 2, "Orvane removes spaces at the start and end of the name and the value." },
    { "value space, launch",      { { "A", " 1" } },                 0, L, 0, "" },
    { "no name, launch",          { { "", "1" } },                   0, L, 3, "A name is required." },
    { "no name, framework",       { { "", "1" } },                   0, F, 2, "Orvane ignores variables without a name." },
    { "empty row",                { { "", "" } },                    0, L, 0, "" },
    { "equals sign",              { { "A=B", "" } },                 0, L, 3, "The name can't contain an equals sign (=)." },
    { "line break before dup",    { { "a", "" }, { "A", "x\ny" } },  1, L, 3, "Line breaks are not supported." },
    { "reserved in framework",    { { "SteamGameId", "1" } },        0, F, 0, "" },
    { "index beyond the list",    { },                               3, L, 0, "" },
  };
  for (const Case& c : cases)
  {
    const env_var_issue_s issue = NARO_EnvVars_Validate (c.list, c.index, c.mode);
    EXPECT_EQ (issue.severity, c.severity) << c.why;
    EXPECT_EQ (issue.message, c.message) << c.why;
  }
}

TEST (EnvVars, SignatureIsSortedAndSeparated)
{
  // Names are lowered before sorting, so "a" comes before "B". The literal is split after \x1f
  // because 'b' is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ (NARO_EnvVars_Signature ({ { "B", "1" }, { "a", "2" } }), L"a=2\x1f" L"b=1\x1f");
  EXPECT_EQ (NARO_EnvVars_Signature ({ }), L"");
  EXPECT_EQ (NARO_EnvVars_Signature ({ { "", "1" } }), L"");
  EXPECT_EQ (NARO_EnvVars_Signature ({ { "A", "Z" } }), NARO_EnvVars_Signature ({ { "a", "Z" } }));
}

// ---- The editor, driven frame by frame without a renderer ------------------------------

namespace
{
  class EditorHarness
  {
  public:
    EditorHarness (void)
    {
      IMGUI_CHECKVERSION ();
      m_ctx = ImGui::CreateContext ();
      ImGuiIO& io = ImGui::GetIO ();
      // With no platform backend to fill these in, the harness supplies the display size and frame
      // time that ImGui needs for a frame.
      io.DisplaySize = ImVec2 (1024, 768);
      io.DeltaTime   = 1.0f / 60.0f;
      // Without a file name ImGui neither loads nor saves window settings, so one run can't affect
      // the next.
      io.IniFilename = nullptr;
      io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;  // textures are never uploaded here
      io.GetClipboardTextFn = [] (void* ud) -> const char* { return static_cast<EditorHarness*> (ud)->clipboard.c_str (); };
      io.SetClipboardTextFn = [] (void* ud, const char* t) { static_cast<EditorHarness*> (ud)->clipboard = t; };
      io.ClipboardUserData  = this;
      // These callbacks receive the context and not the harness, so they reach it through s_self.
      // That allows one harness at a time, and the one created last is the one they use.
      ImGui::GetPlatformIO ().Platform_GetClipboardTextFn = [] (ImGuiContext*) -> const char* { return s_self->clipboard.c_str (); };
      ImGui::GetPlatformIO ().Platform_SetClipboardTextFn = [] (ImGuiContext*, const char* t) { s_self->clipboard = t; };
      s_self = this;
    }
    ~EditorHarness (void) { ImGui::DestroyContext (m_ctx); }

    // One frame; `activate` is a button id (below the editor's id scope) pressed in it.
    bool frame (env_var_list_t& list, const char* activate = nullptr, const std::function<void ()>& before = { })
    {
      ImGui::NewFrame ();
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (800, 600));
      ImGui::Begin ("Host");
      if (activate != nullptr)
      {
        // The id is computed inside the same scope the editor pushes, since ImGui hashes a label
        // together with the ids around it.
        ImGui::PushID ("###Editor");
        const ImGuiID id = ImGui::GetID (activate);
        ImGui::PopID ();
        ImGui::ActivateItemByID (id);
      }
      // Runs inside the host window and before the editor is drawn, so ids computed in it start
      // from the same stack as the editor's own.
      if (before)
        before ();
      const bool changed = NARO_EnvVars_DrawEditor ("###Editor", list, NARO_EnvVars_LaunchMode, 0.0f);
      copy_disabled = (ImGui::GetItemFlags () & ImGuiItemFlags_Disabled) != 0;  // the last item is Copy
      ImGui::End ();
      ImGui::Render ();
      return changed;
    }

    std::string clipboard;
    bool        copy_disabled = false;

  private:
    ImGuiContext*          m_ctx = nullptr;
    static EditorHarness*  s_self;
  };
  EditorHarness* EditorHarness::s_self = nullptr;
}

TEST (EnvVarsEditor, AddFocusesTheNewNameField)
{
  EditorHarness ui;
  env_var_list_t list;
  ui.frame (list);
  EXPECT_TRUE (ui.copy_disabled) << "nothing to copy without a named variable";

  // ActivateItemByID presses the button in the frame after the request.
  bool changed = ui.frame (list, "###EnvVarsAdd");
  // The change is reported in the frame that handles the press, so the results of both frames are
  // combined.
  changed |= ui.frame (list);
  EXPECT_TRUE (changed);
  ASSERT_EQ (list.size (), 1u);
  // A few idle frames let the focus request reach the new field before a key is typed.
  for (int i = 0; i < 3; ++i)
    ui.frame (list);

  // Typed text lands in the new row's name field.
  ImGui::GetIO ().AddInputCharacter ('Q');
  ui.frame (list);
  ui.frame (list);
  EXPECT_EQ (list [0].name, "Q");
  EXPECT_TRUE (list [0].value.empty ());
  ui.frame (list);
  EXPECT_FALSE (ui.copy_disabled) << "a named variable can be copied";
}

TEST (EnvVarsEditor, PasteUpdatesListedNamesAndCopyWrites)
{
  EditorHarness ui;
  env_var_list_t list = { { "dxvk_hud", "fps" }, { "", "" } };
  ui.clipboard = "DXVK_HUD=full\nNEW=1";
  ui.frame (list, "###EnvVarsPaste");
  ui.frame (list);
  // A pasted name that matches a listed one updates that row and keeps its spelling. The empty row
  // stays, and the unknown name is added at the end.
  EXPECT_EQ (Show (list), "[dxvk_hud=full][=][NEW=1]");

  ui.frame (list, "###EnvVarsCopy");
  ui.frame (list);
  // The nameless row is skipped when copying.
  EXPECT_EQ (ui.clipboard, "dxvk_hud=full\r\nNEW=1\r\n");
}

TEST (EnvVarsEditor, RemoveErasesTheRow)
{
  EditorHarness ui;
  env_var_list_t list = { { "A", "1" }, { "B", "2" }, { "C", "3" } };
  ui.frame (list);
  // Row i's remove button sits in the table's id scope, then the row's.
  auto remove_id = [] (int row) {
    ImGui::PushID ("###Editor");
    const ImGuiID table = ImGui::GetID ("###EnvVarsTable");
    // The table's id is already a finished hash, so it is pushed as it is; PushID would hash it
    // once more and give a different button id.
    ImGui::PushOverrideID (table);
    ImGui::PushID (row);
    const ImGuiID id = ImGui::GetID ("###EnvVarRemove");
    ImGui::PopID ();
    ImGui::PopID ();
    ImGui::PopID ();
    return id;
  };
  ImGuiID id = 0;
  // The id is computed in a frame of its own, with the host window open. The next frame requests
  // the press and the one after it carries it out.
  ui.frame (list, nullptr, [&] { id = remove_id (1); });
  ui.frame (list, nullptr, [&] { ImGui::ActivateItemByID (id); });
  bool changed = ui.frame (list);
  changed |= ui.frame (list);
  EXPECT_TRUE (changed);
  EXPECT_EQ (Show (list), "[A=1][C=3]");
}
