// The key-binding widget and its capture dialog (see ov_keybind_dialog.h).
#include "ov_keybind_dialog.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "naro_program_hooks.h"
#include "naro_process_state.h"
#include "ov_keybind.h"
#include "../naro_imgui/naro_imgui_hover.h"
#include "../naro_imgui/naro_imgui_popups.h"
#include "../naro_imgui/naro_imgui_style.h"
#include "../naro_imgui/naro_imgui_widgets.h"
#include "../naro_imgui/naro_imgui_impl_win32.h"

namespace
{
  bool _IsModifierKey (ImGuiKey key)
  {
    switch (key)
    {
      case ImGuiKey_LeftCtrl:  case ImGuiKey_LeftShift:  case ImGuiKey_LeftAlt:  case ImGuiKey_LeftSuper:
      case ImGuiKey_RightCtrl: case ImGuiKey_RightShift: case ImGuiKey_RightAlt: case ImGuiKey_RightSuper:
        return true;
      default:
        return false;
    }
  }

  bool _IsControlKey (ImGuiKey key)
  {
    return key == ImGuiKey_Delete || key == ImGuiKey_Backspace || key == ImGuiKey_Enter ||
           key == ImGuiKey_Escape || key == ImGuiKey_KeypadEnter;
  }

  // The first named key pressed in this frame that has a virtual key; 0 when none.
  int _CapturedKey (bool modifiersHeld)
  {
    // Keys are tried in enum order, not in the order of pressing: with A and B pressed in the same
    // frame, A is taken.
    for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; ++k)
    {
      const ImGuiKey key = static_cast<ImGuiKey> (k);
      // Modifiers are reported through the flags instead. Without a modifier the control keys are
      // dialog commands; with one, such as Ctrl+Delete, they can be bound.
      if (_IsModifierKey (key) || (!modifiersHeld && _IsControlKey (key)))
        continue;
      // Passing false ignores auto-repeat, so a key held down counts once.
      if (!ImGui::IsKeyPressed (key, false))
        continue;
      if (const int vk = ImGui_ImplWin32_ImGuiKeyToVirtualKey (key))
        return vk;
    }
    return 0;
  }

  // The binding as a copy of another, parsed and with its text rebuilt.
  void _Restore (OV_Keybind& working, const OV_Keybind& from)
  {
    working = from;
    // The source may hold a text that was never parsed, as a factory binding does, so flags and
    // key are derived from the text here. The steps after it give an unbound text code 0 in place
    // of parse's 0x2000, and a bound one its text in the fixed modifier order.
    working.parse ();
    working.getMaskedCode ();
    working.update ();
  }

  OV_KeybindKeys_s _FrameKeys (void)
  {
    const ImGuiIO& io = ImGui::GetIO ();
    OV_KeybindKeys_s k;
    k.ctrl = io.KeyCtrl; k.shift = io.KeyShift; k.alt = io.KeyAlt; k.windows = io.KeySuper;
    const bool modifiersHeld = k.ctrl || k.shift || k.alt || k.windows;
    k.captured = _CapturedKey (modifiersHeld);
    const bool plain = !modifiersHeld;
    // Ctrl+Enter sets enterAny but not enter, and is also reported as a captured key.
    k.enterAny  = ImGui::IsKeyPressed (ImGuiKey_Enter, false) || ImGui::IsKeyPressed (ImGuiKey_KeypadEnter, false);
    k.escape    = plain && ImGui::IsKeyPressed (ImGuiKey_Escape, false);
    k.backspace = plain && ImGui::IsKeyPressed (ImGuiKey_Backspace, false);
    k.del       = plain && ImGui::IsKeyPressed (ImGuiKey_Delete, false);
    k.enter     = plain && k.enterAny;
    return k;
  }
}

void OV_Keybind_ApplyDialogKeys (OV_KeybindMultiState& b, const OV_KeybindKeys_s& k, const OV_KeybindDialogOptions_s& options)
{
  // Copies key and modifiers together, so nothing of the previous working binding survives; update
  // then rebuilds the text from them.
  const auto takeCaptured = [&] {
    b.working.key     = static_cast<int16_t> (k.captured);
    b.working.ctrl    = k.ctrl;
    b.working.shift   = k.shift;
    b.working.alt     = k.alt;
    b.working.windows = k.windows;
    b.working.getMaskedCode ();
    b.working.update ();
  };
  // Clearing comes first, so BACKSPACE together with RETURN confirms an empty binding instead of
  // the old one.
  if (k.backspace && b.clearingAllowed)
  {
    b.working.key  = 0;
    b.working.ctrl = b.working.shift = b.working.alt = b.working.windows = false;
    b.working.code = 0;
    // With no key, update is expected to find no name and to write the not-bound text.
    b.working.update ();
    if (k.escape || k.enter)
      b.capturing = false;
  }
  else if (k.backspace || k.del)
  {
    _Restore (b.working, b.def);
    if (k.escape || k.enter)
      b.capturing = false;
  }
  else if (k.escape)
  {
    // working gets the confirmed binding back before the capture ends, because sync copies working
    // into confirmed as soon as capturing is false and the codes differ.
    _Restore (b.working, b.confirmed);
    b.capturing = false;
  }
  else if (options.enterKeepsKey)
  {
    // The key is taken before Enter ends the capture, so Ctrl+Enter is stored and confirmed in one
    // frame. Without this option the same keys are stored and the dialog stays open.
    if (k.captured != 0)
      takeCaptured ();
    if (k.enterAny)
      b.capturing = false;
  }
  else if (k.enter)
    b.capturing = false;
  else if (k.captured != 0)
    takeCaptured ();
}

bool OV_ImGui_KeybindDialog (OV_KeybindMultiState* binding)
{
  return OV_ImGui_KeybindDialogEx (binding, OV_KeybindDialogOptions_s { });
}

bool OV_ImGui_KeybindDialogEx (OV_KeybindMultiState* binding, const OV_KeybindDialogOptions_s& options)
{
  if (binding == nullptr)
    return false;
  OV_KeybindMultiState& b = *binding;

  if (b.capturing)
  {
    NARO_KeyCaptureActive = true;
    b.dialogFrame = ImGui::GetFrameCount ();

    const ImGuiViewport* viewport = ImGui::GetMainViewport ();
    char name [64];
    // ImGui derives the identifier from the part that starts at "###"; the viewport's ID keeps it
    // distinct per main viewport.
    std::snprintf (name, sizeof (name), "###NAROKeybindDialog_%08X", static_cast<unsigned> (viewport->ID));

    const float font = ImGui::GetFontSize ();
    // With a font size of 16, a viewport 1000 wide gives min (968, 560) = 560, one 400 wide gives
    // 368, and one 150 wide gives 118, raised to the minimum of 144.
    const float wrap = std::max (9.0f * font, std::min (viewport->Size.x - 2.0f * font, 35.0f * font));
    if (NARO_ImGui_BeginPopupModal (name, ImVec2 (0.0f, 0.0f),
                                    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize, true))
    {
      const auto text = [&] (const char* t) { return options.translate ? NARO_Translate (t) : t; };
      const char* instructions = text (b.clearingAllowed
        ? "Press RETURN to confirm, ESC to cancel, BACKSPACE to clear, DELETE to reset."
        : "Press RETURN to confirm, ESC to cancel, DELETE to reset.");
      if (options.accentHeader)
      {
        const float padding = ImGui::GetStyle ().WindowPadding.x;
        // The window adds its padding on both sides, so this invisible item brings the total to 9
        // font sizes.
        ImGui::Dummy (ImVec2 (9.0f * font - 2.0f * padding, 0.0f));
        ImGui::TextUnformatted (text ("Keybinding:"));
        ImGui::SameLine ();
        ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_Info));
        ImGui::TextUnformatted (b.working.textUTF8.c_str ());
        ImGui::PopStyleColor ();
        ImGui::Separator ();
        // The wrap position is counted from the window's left edge, so the cursor's offset is
        // added and both paddings are taken off.
        ImGui::PushTextWrapPos (ImGui::GetCursorPosX () + wrap - 2.0f * padding);
        ImGui::TextUnformatted (instructions);
        ImGui::PopTextWrapPos ();
      }
      else
      {
        ImGui::PushTextWrapPos (wrap);
        ImGui::TextUnformatted (text ("Keybinding:"));
        ImGui::TextUnformatted (b.working.textUTF8.c_str ());
        ImGui::TextUnformatted (instructions);
        ImGui::PopTextWrapPos ();
      }

      // Keys typed into another window are not the user's binding.
      if (NARO_IsMainWindowFocused ())
        OV_Keybind_ApplyDialogKeys (b, _FrameKeys (), options);
    }
    // Called whatever the begin call returned, unlike ImGui's own EndPopup, which belongs inside
    // the if.
    NARO_ImGui_EndPopupModal ();
  }

  // Runs after the keys were applied, so a binding confirmed in this frame is in force when the
  // function returns.
  b.sync ();
  // Comparing with the state at the last call reports each start and each end once, also when the
  // owner set capturing itself.
  const bool changed = b.capturing != b.capturingAtLast;
  b.capturingAtLast  = b.capturing;
  return changed;
}

bool OV_ImGui_Keybinding (OV_KeybindMultiState* binding, float width)
{
  if (binding == nullptr)
    return false;
  ImGui::PushID (binding->name.c_str ());
  // The visible text changes with the binding, but the part from "###" on keeps the button's
  // identifier the same.
  const std::string label = binding->confirmed.textUTF8 + "###KeybindButton";
  // Set before the dialog runs, so the dialog opens and the change is reported in the frame of the
  // click.
  if (NARO_ImGui_KeybindButton (label.c_str (), ImVec2 (width, 0.0f)))
    binding->capturing = true;
  const bool changed = OV_ImGui_KeybindDialog (binding);
  ImGui::PopID ();
  return changed;
}
