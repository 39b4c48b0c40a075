// The table editor of an environment-variable list (GUI thread).  What its buttons do
// is in naro_env_vars.cpp; this file only draws and wires them.
#include "utility/ov_utility/naro_l10n.h"
#include "utility/games/naro_env_vars.h"

#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/ov_utility/naro_process_state.h"

#include <imgui.h>

#include <algorithm>

// Icons of the icon font.
#define NARO_ICON_CIRCLE_EXCLAMATION "\xef\x81\xaa"  // U+F06A
// Plain string literals, so an icon can be joined to an ID while compiling, as in NARO_ICON_XMARK
// "###EnvVarRemove".
#define NARO_ICON_TRIANGLE_WARNING   "\xef\x81\xb1"  // U+F071
#define NARO_ICON_XMARK              "\xef\x80\x8d"  // U+F00D
#define NARO_ICON_CHEVRON_DOWN       "\xef\x81\xb8"  // U+F078

static std::string _Tr (const char* s)      { return std::string (NARO_L10n::GetInstance ().Translate (nullptr, s)); }
static std::string _Label (const char* s)   { return std::string (NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, s)); }

// Explanations show while disabled too (the Copy button, listed variables).
static void _HoverTip (const std::string& text)
{
  NARO_ImGui_SetHoverTip (text, false, true);
}

// Severity 3 takes the default colour; 0 does not arrive, as the editor skips rows without an
// issue.
static ImVec4 _SeverityColour (int32_t severity)
{
  switch (severity)
  {
    case 1:  return NARO_ImGui_GetStyleColorVec4 (NARO_Info);
    case 2:  return NARO_ImGui_GetStyleColorVec4 (NARO_Warning);
    default: return NARO_ImGui_GetStyleColorVec4 (NARO_Failure);
  }
}

// Dear ImGui calls this when the text needs another length. resize can move the string's storage,
// so Buf must be pointed at the new address or the widget would write to freed memory.
static int _ResizeCallback (ImGuiInputTextCallbackData* data)
{
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize)
  {
    std::string* s = static_cast<std::string*> (data->UserData);
    s->resize (static_cast<size_t> (data->BufTextLen));
    data->Buf = s->data ();
  }
  return 0;
}

bool NARO_EnvVars_InputText (const char* id, std::string& text, const char* hint)
{
  ImGui::SetNextItemWidth (-FLT_MIN);
  // The size passed counts the terminating zero, which capacity leaves out. Typing beyond it goes
  // through the callback, which enlarges the string.
  const bool edited = ImGui::InputTextWithHint (id, hint, text.data (), text.capacity () + 1,
                                                ImGuiInputTextFlags_CallbackResize, _ResizeCallback, &text);
  if (ImGui::IsItemActive ())
    NARO_MouseDragMoveAllowed = false;  // keeps the window drag of the empty area off
  return edited;
}

// Draws the table first and the buttons below it, and returns true in a frame where the list was
// changed. What the buttons change therefore shows in the table from the next frame on.
bool NARO_EnvVars_DrawEditor (const char* id, env_var_list_t& list, int32_t mode, float max_width)
{
  bool changed = false;
  ImGui::PushID (id);

  ImGuiStorage* storage  = ImGui::GetStateStorage ();
  const ImGuiID focus_id = ImGui::GetID ("###EnvVarsFocus");
  // The add button stores the new row's index for the next frame, since the table has already been
  // drawn by then. Reading it resets it to -1, so the focus is set once and the user can move on.
  int focus_row = storage->GetInt (focus_id, -1);
  if (focus_row != -1)
    storage->SetInt (focus_id, -1);

  if (! list.empty ())
  {
    float width = ImGui::GetContentRegionAvail ().x;
    // A max_width of 0 or less sets no limit; 300 with 500 available gives a table 300 wide.
    if (max_width > 0.0f && max_width < width)
      width = max_width;
    if (ImGui::BeginTable ("###EnvVarsTable", 3, ImGuiTableFlags_SizingStretchProp, ImVec2 (width, 0.0f)))
    {
      const ImGuiStyle& style = ImGui::GetStyle ();
      ImGui::TableSetupColumn ("###EnvVarsName",   ImGuiTableColumnFlags_WidthStretch, 0.4f);
      ImGui::TableSetupColumn ("###EnvVarsValue",  ImGuiTableColumnFlags_WidthStretch, 0.6f);
      ImGui::TableSetupColumn ("###EnvVarsRemove", ImGuiTableColumnFlags_WidthFixed,
                               style.FramePadding.x * 2.0f + ImGui::GetFontSize ());
      // Removal waits until the table is finished: erasing inside the loop would shift the rows
      // after it while they are still being drawn.
      int remove_row = -1;
      for (int i = 0; i < static_cast<int> (list.size ()); ++i)
      {
        // The fields have the same ID in each row; the pushed index keeps them apart.
        ImGui::PushID (i);
        ImGui::TableNextRow ();
        ImGui::TableNextColumn ();
        // Checked before this row's fields are drawn, so an edit gets its message in the next
        // frame.
        const env_var_issue_s issue = NARO_EnvVars_Validate (list, static_cast<size_t> (i), mode);
        if (issue.severity != 0)
        {
          ImGui::TextColored (_SeverityColour (issue.severity), "%s",
                              issue.severity == 1 ? NARO_ICON_CIRCLE_EXCLAMATION : NARO_ICON_TRIANGLE_WARNING);
          _HoverTip (issue.message);
          ImGui::SameLine ();
        }
        if (i == focus_row)
          ImGui::SetKeyboardFocusHere ();
        // The |= matters where a || would not do: it calls the widget even when changed is already
        // true, so no field is left undrawn.
        changed |= NARO_EnvVars_InputText ("###EnvVarName", list [i].name, _Tr ("Name").c_str ());
        ImGui::TableNextColumn ();
        changed |= NARO_EnvVars_InputText ("###EnvVarValue", list [i].value,
                                           _Tr (mode == NARO_EnvVars_LaunchMode ? "(removes the variable)" : "(empty)").c_str ());
        ImGui::TableNextColumn ();
        const float side = ImGui::GetFrameHeight ();
        if (ImGui::Button (NARO_ICON_XMARK "###EnvVarRemove", ImVec2 (side, side)))
          remove_row = i;
        _HoverTip (_Tr ("Removes the variable."));
        ImGui::PopID ();
      }
      ImGui::EndTable ();
      if (remove_row >= 0 && remove_row < static_cast<int> (list.size ()))
      {
        list.erase (list.begin () + remove_row);
        changed = true;
      }
    }
  }

  if (ImGui::Button (_Label ("Add variable###EnvVarsAdd").c_str ()))
  {
    list.push_back (env_var_s ());
    storage->SetInt (focus_id, static_cast<int> (list.size ()) - 1);
    changed = true;
  }

  ImGui::SameLine ();
  if (ImGui::Button (NARO_ICON_CHEVRON_DOWN "###EnvVarsKnown"))
    ImGui::OpenPopup ("###EnvVarsKnownPopup");
  _HoverTip (_Tr ("Adds a common variable."));
  if (ImGui::BeginPopup ("###EnvVarsKnownPopup"))
  {
    for (const naro_known_env_var_s& known : NARO_EnvVars_Known)
    {
      if (known.launch_mode_only && mode == NARO_EnvVars_FrameworkMode)
        continue;
      // Kept in a constant because the push_back below can change the answer, and the pop must get
      // the same value as the push.
      const bool listed = std::any_of (list.begin (), list.end (),
                                       [&] (const env_var_s& v) { return NARO_EnvVars_NamesEqual (v.name, known.name); });
      NARO_ImGui_PushDisableState (listed);
      if (ImGui::Selectable (known.name))
      {
        list.push_back ({ known.name, known.value });
        changed = true;
      }
      NARO_ImGui_PopDisableState (listed);
      _HoverTip (listed ? _Tr ("Already listed.") : _Tr (known.description));
    }
    ImGui::EndPopup ();
  }

  ImGui::SameLine ();
  if (ImGui::Button (_Label ("Paste###EnvVarsPaste").c_str ()))
  {
    const char* clip = ImGui::GetClipboardText ();
    // The clipboard may hold no text and give null, from which a string_view can't be built. Text
    // without any variable leaves the list as it is.
    const env_var_list_t parsed = NARO_EnvVars_ParseClipboard (clip != nullptr ? clip : "");
    if (! parsed.empty ())
    {
      NARO_EnvVars_EditorPaste (list, parsed);
      changed = true;
    }
  }
  _HoverTip (_Tr ("Adds any variables in the clipboard: one NAME=value per line,\n"
                  "or Orvane's format on a single line (A=1|B=2).\n"
                  "Variables that are already listed get the new value."));

  ImGui::SameLine ();
  // Unnamed rows are left out of the copied text, so with no named row there is nothing to copy.
  const bool can_copy = NARO_EnvVars_HasNamedVariable (list);
  NARO_ImGui_PushDisableState (! can_copy);
  if (ImGui::Button (_Label ("Copy###EnvVarsCopy").c_str ()))
    ImGui::SetClipboardText (NARO_EnvVars_ToClipboardText (list).c_str ());
  NARO_ImGui_PopDisableState (! can_copy);
  _HoverTip (_Tr ("Copies the variables to the clipboard, one NAME=value per line."));

  ImGui::PopID ();
  return changed;
}
