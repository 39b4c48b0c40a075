// The configuration editor's value widgets.
#include "tabs/ini_editor/naro_ini_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "utility/games/naro_env_vars.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/ov_keybind_dialog.h"

// Draws the value widgets of one setting and writes the user's input back to its current text,
// with the loaded text kept for comparison. The text fields let ImGui edit the string in place and
// grow it through a callback. The environment-variables editor shows one text as both a table and
// a raw field, with a cached parse between them; whichever side is edited, the setting's text
// stays the value that counts.
#define NARO_ICON_TRIANGLE_WARNING "\xef\x81\xb1"  // U+F071

namespace
{
  std::string _Tr (const char* s)    { return NARO_L10n::GetInstance ().Translate (nullptr, s); }
  const char* _Label (const char* s) { return NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, s); }

  // What the environment-variables editor last parsed for one setting.
  struct env_vars_cache_s
  {
    std::string              parsed;
    env_var_list_t           variables;
    std::vector<std::string> ignored;
  };
  std::unordered_map<ImGuiID, env_vars_cache_s>& _EnvVarsCache (void)
  {
    // Later insertions don't move the entries, so the reference DrawEnvVarsEditor holds stays
    // valid.
    static std::unordered_map<ImGuiID, env_vars_cache_s> cache;  // entries are never removed
    return cache;
  }

  bool _InputText (const char* id, ini_setting_s& s)
  {
    // The extra byte is the string's terminating null. When the input outgrows the buffer, ImGui
    // calls the resize function, which must get this same string as its user data.
    const bool edited = ImGui::InputText (id, s.text.data (), s.text.capacity () + 1,
                                          ImGuiInputTextFlags_CallbackResize, &NARO_IniEditor_InputTextResize, &s.text);
    if (edited)
      s.unused = false;
    return edited;
  }

  // "|" doubled, the framework's escape inside a name or a value.
  void _AppendEscaped (std::string& out, std::string_view part)
  {
    for (char c : part)
    {
      // Adding the second bar keeps a bar in the data from being read as a separator: "x|y"
      // becomes "x||y".
      out.push_back (c);
      if (c == '|')
        out.push_back ('|');
    }
  }

  void _Warning (const std::string& message)
  {
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), NARO_ICON_TRIANGLE_WARNING);
    ImGui::SameLine ();
    ImGui::TextWrapped ("%s", message.c_str ());
  }
}

std::string NARO_IniEditor_JoinEnvVars (const env_var_list_t& list)
{
  std::string text;
  for (const env_var_s& v : list)
  {
    if (v.name.empty ())
      continue;
    // Tests the text and not the index, so a skipped nameless variable at the front leaves no
    // leading bar. A with "x|y", a nameless one and B with "2" give "A=x||y|B=2".
    if (! text.empty ())
      text.push_back ('|');
    _AppendEscaped (text, v.name);
    text.push_back ('=');
    _AppendEscaped (text, v.value);
  }
  return text;
}

int NARO_IniEditor_InputTextResize (ImGuiInputTextCallbackData* data)
{
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize)
  {
    std::string* text = static_cast<std::string*> (data->UserData);
    text->resize (static_cast<size_t> (data->BufTextLen), '\0');
    // Resizing may move the string's storage, and ImGui would go on writing to the old address
    // without this.
    data->Buf = text->data ();
  }
  return 0;
}

bool NARO_IniEditor_DrawBoolCheckbox (ini_setting_s& s)
{
  if (ImGui::Checkbox (s.widgetId.c_str (), &s.boolValue))
  {
    s.text   = s.boolValue ? "true" : "false";
    s.unused = false;
  }
  // The text counts as well as the bool. A loaded "1" that is switched off and on again is true as
  // before, but its text is now "true" and would be written differently.
  return s.boolValue != s.loadedBool || s.text != s.loadedText;
}

bool NARO_IniEditor_DrawTextInput (ini_setting_s& s)
{
  ImGui::SetNextItemWidth (NARO_INI_TEXT_WIDTH * NARO_ImGui_UIScale);
  _InputText (s.widgetId.c_str (), s);
  return s.text != s.loadedText;
}

bool NARO_IniEditor_DrawEnumCombo (ini_setting_s& s)
{
  ImGui::SetNextItemWidth (NARO_INI_COMBO_WIDTH * NARO_ImGui_UIScale);
  // The preview shows the current text even when it isn't among the options; then no entry is
  // marked as selected.
  if (ImGui::BeginCombo (s.comboId.c_str (), s.text.c_str ()))
  {
    for (const std::string& option : s.options)
    {
      const bool selected = option == s.text;
      if (ImGui::Selectable (option.c_str (), selected))
      {
        s.text   = option;
        s.unused = false;
      }
      if (selected)
        ImGui::SetItemDefaultFocus ();
    }
    ImGui::EndCombo ();
  }
  return s.text != s.loadedText;
}

bool NARO_IniEditor_DrawKeybind (ini_setting_s& s)
{
  const uint32_t before = s.keybind.confirmed.code;
  // Section and key together form the ID, so equal key names in different sections don't clash.
  // Both pushes need their pop below.
  ImGui::PushID (s.section.c_str ());
  ImGui::PushID (s.key.c_str ());
  ImGui::SetNextItemWidth (NARO_INI_KEYBIND_WIDTH * NARO_ImGui_UIScale);
  // Text is taken only when the capture has ended, never from a half-entered combination.
  if (OV_ImGui_Keybinding (&s.keybind, NARO_INI_KEYBIND_WIDTH * NARO_ImGui_UIScale) && ! s.keybind.capturing)
  {
    s.text   = s.keybind.confirmed.textUTF8;
    s.unused = false;
  }
  ImGui::PopID ();
  ImGui::PopID ();
  // The whole binding counts: a change of the modifiers alone is a change too.
  return s.keybind.confirmed.code != before;
}

bool NARO_IniEditor_DrawEnvVarsEditor (ini_setting_s& s)
{
  const ImGuiID id = ImGui::GetID ("###EnvironmentVars");
  // The ID depends on the ImGui ID stack, so the caller must push something unique per setting, or
  // two settings would share an entry.
  auto [it, added] = _EnvVarsCache ().try_emplace (id);
  env_vars_cache_s& cache = it->second;
  // Parses again only when the text was changed outside the table: by the raw field, the braces
  // button, a reload or an undo.
  if (added || cache.parsed != s.text)
  {
    cache.parsed = s.text;
    cache.ignored.clear ();
    cache.variables = NARO_EnvVars_ParseList (s.text, &cache.ignored);
  }

  ImGui::BeginGroup ();
  const float width = NARO_INI_ENV_WIDTH * NARO_ImGui_UIScale;
  ImGui::PushTextWrapPos (ImGui::GetCursorPosX () + std::min (ImGui::GetContentRegionAvail ().x, width));

  if (NARO_EnvVars_DrawEditor ("###EnvVarsEditor", cache.variables, NARO_EnvVars_FrameworkMode, width))
  {
    s.text   = NARO_IniEditor_JoinEnvVars (cache.variables);
    s.unused = false;
    // Marks the text as already parsed. Otherwise the next frame would rebuild the list from it,
    // and a new row still without a name, which JoinEnvVars leaves out, would vanish while the
    // user is filling it in.
    cache.parsed = s.text;
    cache.ignored.clear ();
  }

  const std::string_view trimmed = NARO_Util_TrimView (s.text);
  // The size test keeps a single character from counting as both the opening and the closing
  // brace.
  if (trimmed.size () > 1 && trimmed.front () == '{' && trimmed.back () == '}')
  {
    _Warning (_Tr ("Orvane does not remove braces around the variables, so {A=1} sets \"{A\" to \"1}\"."));
    if (ImGui::SmallButton (_Label ("Remove the braces###EnvVarsRemoveBraces")))
    {
      // The cache isn't touched; the changed text makes the next frame parse it again.
      s.text   = NARO_EnvVars_StripBraces (s.text);
      s.unused = false;
    }
  }
  else if (! cache.ignored.empty ())
  {
    std::string parts;
    for (const std::string& part : cache.ignored)
      parts.append (parts.empty () ? "" : ", ").append (part);
    _Warning (NARO_L10n_Format ("Orvane ignores parts without a name or an equals sign (=): {0}", parts));
  }

  ImGui::SetNextItemWidth (std::min (ImGui::GetContentRegionAvail ().x, width));
  // Edits here reach the table in the next frame through the comparison with cache.parsed.
  _InputText ("###EnvVarsText", s);
  NARO_ImGui_SetHoverTip (_Tr ("The value as it is written to the file: NAME=value, separated by |.\n"
                               "Use || for a | in a name or value."));

  ImGui::PushStyleColor (ImGuiCol_Text, ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled));
  ImGui::TextWrapped ("%s", _Tr ("Set by Orvane once it is loaded into the game, however the game is started. "
                                 "This is in time for mods and overlays such as ReShade, but usually too late for "
                                 "the game itself. For the game, add the variables to a launch option of your own "
                                 "instead (Properties > Launch).").c_str ());
  ImGui::PopStyleColor ();

  ImGui::PopTextWrapPos ();
  ImGui::EndGroup ();
  return s.text != s.loadedText;
}
