// The key-binding capture dialog, driven frame by frame with scripted keys in a headless
// UI context, with a fixed key-name table.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <imgui_internal.h>

#include <harness/hotkey_recorder.h>
#include <harness/ui_harness.h>
#include <utility/ov_utility/ov_keybind.h>
#include <utility/ov_utility/naro_hotkeys.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/ov_utility/ov_keybind_dialog.h>

#include "test_registry.h"

namespace
{
  using Ui = ovtest::UiHarness;

  // Each test gets a fresh binding whose working and confirmed texts are both Alt+J, and a window
  // that counts as the focused main window. The window handles, the capture flag and the key-name
  // source are globals outside the fixture, so SetUp and TearDown have to set and undo them in
  // pairs.
  class KeybindDialog : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The name source must be in place before Reset, because Reset parses a text and parsing
      // looks key names up.
      OV_Keybind_SetKeyNameSource (&ovtest::FixedKeyNameTable ());
      m_saved = NARO_ImGui_hWnd;
      // The window is never shown. It only supplies a real handle, and making the main and the
      // focused handle equal is what lets the dialog accept keys.
      m_main  = CreateWindowExW (0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      NARO_ImGui_hWnd = m_main;
      NARO_ImGui_FocusedHwnd = m_main;
      Reset ();
    }
    // Also called between table rows and before each drawing, so it has to undo everything a
    // capture leaves behind: the global flag, the captured text and the capturing state. The
    // working text differs from the factory text, so a reset to the factory text can be told from
    // a binding left alone. The sync copies the parsed Alt+J into the confirmed binding.
    void Reset (void)
    {
      NARO_KeyCaptureActive = false;
      kb = OV_KeybindMultiState ("Toggle Display HDR", L"Ctrl+Windows+Shift+H");
      kb.working.text = L"Alt+J";  // as loaded from the registry
      kb.working.parse ();
      kb.sync ();
    }
    // The globals are put back before the window is destroyed, so none of them holds a dead
    // handle.
    void TearDown (void) override
    {
      NARO_ImGui_FocusedHwnd = nullptr;
      NARO_ImGui_hWnd = m_saved;
      DestroyWindow (m_main);
      OV_Keybind_SetKeyNameSource (nullptr);
    }
    // One frame of the dialog; its result.
    bool Frame (const OV_KeybindDialogOptions_s* options = nullptr)
    {
      // The dialog's result leaves the lambda through this variable, since the harness runs the
      // drawing code between the start and the end of an ImGui frame. Without options the plain
      // entry point is called, so both entry points are exercised.
      bool changed = false;
      ui.Frame ([&] {
        ImGui::Begin ("Host");
        changed = options != nullptr ? OV_ImGui_KeybindDialogEx (&kb, *options) : OV_ImGui_KeybindDialog (&kb);
        ImGui::End ();
      });
      return changed;
    }
    // The key down for one frame, then up; the dialog's results of both frames.
    bool Tap (ImGuiKey key, std::initializer_list<ImGuiKey> mods = { })
    {
      // ImGui sees a key press as a change between frames, so the press and the release each need
      // a frame of their own.
      Ui::Press (key, mods);
      bool changed = Frame ();
      Ui::Release (key, mods);
      // The second frame always runs, as |= does not short-circuit, and a true from the first
      // frame is kept.
      changed |= Frame ();
      return changed;
    }
    void StartCapture (void)
    {
      // The capture starts from the flag alone, as if the widget's button had set it. A failing
      // ASSERT leaves only this helper, not the test that called it.
      kb.capturing = true;
      ASSERT_TRUE (Frame ()) << "true in the frame the capture starts";
    }
    std::wstring Working (void) const { return kb.working.text; }

    Ui                   ui;
    OV_KeybindMultiState kb;
    HWND                 m_main = nullptr, m_saved = nullptr;
  };
}

TEST_F (KeybindDialog, ControlKeysAndCapturedKeys)
{
  // One row is one tap during a fresh capture, with the working text and the capture state
  // expected after it.
  struct Case
  {
    const char* why;
    bool        clearing;
    ImGuiKey    key;
    // ImGui keeps a modifier's flag and its physical key apart, so rows that hold a modifier list
    // both. The arrays behind these lists live as long as the table, because they are bound while
    // the table is initialised.
    std::initializer_list<ImGuiKey> mods;
    std::wstring working;
    bool        stillCapturing;
  };
  // Where Alt+J is expected, the tap must have left the working binding as Reset made it.
  // Ctrl+Delete shows that the control keys act only without modifiers: with Ctrl held, the same
  // key is captured.
  const Case cases [] = {
    { "DELETE resets to the factory text",         true,  ImGuiKey_Delete,    { },                                     L"Ctrl+Windows+Shift+H", true },
    { "Ctrl+DELETE is a binding like any other",   true,  ImGuiKey_Delete,    { ImGuiMod_Ctrl, ImGuiKey_LeftCtrl },    L"Ctrl+Delete", true },
    { "BACKSPACE clears when allowed",             true,  ImGuiKey_Backspace, { },                                     L"<Not Bound>", true },
    { "BACKSPACE resets when clearing is not",     false, ImGuiKey_Backspace, { },                                     L"Ctrl+Windows+Shift+H", true },
    { "a key with the modifiers held",             true,  ImGuiKey_K,         { ImGuiMod_Ctrl, ImGuiKey_LeftCtrl, ImGuiMod_Shift, ImGuiKey_LeftShift }, L"Ctrl+Shift+K", true },
    { "a modifier alone is no binding",            true,  ImGuiKey_LeftShift, { ImGuiMod_Shift },                      L"Alt+J", true },
    { "RETURN keeps the working binding",          true,  ImGuiKey_Enter,     { },                                     L"Alt+J", false },
    { "ESC keeps the confirmed binding",           true,  ImGuiKey_Escape,    { },                                     L"Alt+J", false },
  };
  for (const Case& c : cases)
  {
    Reset ();
    // Set after Reset, which builds a new binding and with it a new clearingAllowed.
    kb.clearingAllowed = c.clearing ? 1 : 0;
    StartCapture ();
    EXPECT_TRUE (NARO_KeyCaptureActive) << c.why << ": the launcher's shortcuts pause";
    Tap (c.key, c.mods);
    EXPECT_EQ (Working (), c.working) << c.why;
    EXPECT_EQ (kb.capturing, c.stillCapturing) << c.why;
    // This holds for every row: a running capture does not touch the confirmed binding, RETURN
    // confirms an unchanged Alt+J, and ESC keeps what was there.
    EXPECT_EQ (kb.confirmed.text, L"Alt+J") << c.why << ": the confirmed binding waits for the end";
  }
}

TEST_F (KeybindDialog, EscapeAfterCapturingBringsTheConfirmedBindingBack)
{
  StartCapture ();
  EXPECT_TRUE (OV_Keybind::getActive (kb).text.empty ()) << "while capturing, no binding is in force";
  // The capture goes on after a key was taken, so Alt+F5 is only the working binding when ESC
  // arrives.
  Tap (ImGuiKey_F5, { ImGuiMod_Alt, ImGuiKey_LeftAlt });
  ASSERT_EQ (Working (), L"Alt+F5");
  // Pressed and released by hand instead of with Tap, which would merge the two frames' results.
  // Only the frame that ends the capture may report a change.
  Ui::Press (ImGuiKey_Escape);
  EXPECT_TRUE (Frame ()) << "true in the frame the capture ends";
  Ui::Release (ImGuiKey_Escape);
  EXPECT_FALSE (Frame ());
  EXPECT_FALSE (kb.capturing);
  EXPECT_EQ (Working (), L"Alt+J");
  // The code is compared as well as the text, so the restored binding must be usable as a hotkey:
  // 0x0800 for Alt plus 0x4A for J gives 0x084A.
  EXPECT_EQ (OV_Keybind::getActive (kb).code, OV_KEYBIND_ALT + 'J');
}

TEST_F (KeybindDialog, ReturnConfirmsTheCapturedBinding)
{
  StartCapture ();
  // The modifiers held when the key goes down count, not those held afterwards.
  Ui::Press (ImGuiKey_K, { ImGuiMod_Ctrl, ImGuiKey_LeftCtrl, ImGuiMod_Shift, ImGuiKey_LeftShift });
  // The binding is taken in this frame, while key and modifiers are down. The release frame that
  // follows must not replace it.
  Frame ();
  Ui::Release (ImGuiKey_K, { ImGuiMod_Ctrl, ImGuiKey_LeftCtrl, ImGuiMod_Shift, ImGuiKey_LeftShift });
  Frame ();
  Ui::Press (ImGuiKey_Enter);
  EXPECT_TRUE (Frame ());
  Ui::Release (ImGuiKey_Enter);
  Frame ();
  EXPECT_FALSE (kb.capturing);
  EXPECT_EQ (kb.confirmed.text, L"Ctrl+Shift+K");
  // 0x0200 for Ctrl, 0x0400 for Shift and 0x4B for K add up to 0x064B.
  EXPECT_EQ (kb.confirmed.code, OV_KEYBIND_CTRL + OV_KEYBIND_SHIFT + 'K');
  EXPECT_EQ (OV_Keybind::getActive (kb).code, kb.confirmed.code);

  // BACKSPACE together with RETURN clears and ends in one frame.
  StartCapture ();
  // Both keys go down before the same frame. If the capture ended before the clearing took effect,
  // Ctrl+Shift+K from the first half would still be confirmed.
  Ui::Press (ImGuiKey_Backspace);
  Ui::Press (ImGuiKey_Enter);
  EXPECT_TRUE (Frame ());
  EXPECT_EQ (kb.confirmed.text, L"<Not Bound>");
  EXPECT_EQ (kb.confirmed.code, 0u);
}

TEST_F (KeybindDialog, KeysCountOnlyWhileTheMainWindowHasTheFocus)
{
  StartCapture ();
  // The focus is taken away after the capture has begun, so what is tested is the handling of
  // keys, not the start. The ignored RETURN shows in the capture still running.
  NARO_ImGui_FocusedHwnd = nullptr;
  Tap (ImGuiKey_K);
  Tap (ImGuiKey_Enter);
  EXPECT_EQ (Working (), L"Alt+J");
  EXPECT_TRUE (kb.capturing);
  // Called outside a frame, where ImGui windows cannot be drawn, so a null binding has to be
  // turned away before any drawing.
  EXPECT_FALSE (OV_ImGui_KeybindDialog (nullptr)) << "no binding";
}

TEST_F (KeybindDialog, TheHotkeyOfABindingBeingCapturedDoesNotFire)
{
  ovtest::HotkeyRecorder hotkeys;
  ASSERT_TRUE (NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (kb)));
  // The registration of Alt+J just made is dropped from the record, so the comparison at the end
  // sees only what the capture causes.
  hotkeys.calls.clear ();
  // The settings tab's row: the widget, and on a change the hotkey of the binding in force.
  const auto row = [&] {
    bool changed = false;
    ui.Frame ([&] {
      ImGui::Begin ("Settings");
      changed = OV_ImGui_Keybinding (&kb, 200.0f);
      if (changed)
        NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (kb));
      ImGui::End ();
    });
    return changed;
  };
  // One frame draws the widget before the click, so that its window and button already exist.
  row ();
  ui.Frame ([&] {  // a click on the widget's button
    ImGui::Begin ("Settings");
    ImGui::PushID (kb.name.c_str ());
    // The ID depends on the window and on the ID stack, so the same window name and the same
    // pushed binding name are needed to reach the widget's button. The activation takes effect
    // when the button is next submitted, in a later frame.
    ImGui::ActivateItemByID (ImGui::GetID ("###KeybindButton"));
    ImGui::PopID ();
    ImGui::End ();
  });
  bool opened = false;
  // The click may need more than one frame to arrive. The loop stops at the first reported change,
  // so the row registers the hotkey once.
  for (int i = 0; i < 3 && !opened; ++i)
    opened = row ();
  ASSERT_TRUE (opened) << "a click starts the capture";
  EXPECT_TRUE (kb.capturing);
  EXPECT_FALSE (NARO_Util_IsHotKeyRegistered (NARO_HOTKEY_TOGGLE_HDR)) << "the hotkey is gone while capturing";
  // The single call is a removal: while capturing, the binding in force is empty, and registering
  // an empty binding only unregisters the old hotkey.
  EXPECT_EQ (hotkeys.calls, (std::vector<ovtest::HotkeyCall> { { false, NARO_HOTKEY_TOGGLE_HDR, 0, 0 } }));
}

TEST_F (KeybindDialog, HeaderLayoutOnlyWhenAsked)
{
  // What the popup drew: its width, the top of the plain and of the accent text, whether a
  // separator line is there.
  struct Drawn { float width = 0, plainTop = FLT_MAX, accentTop = FLT_MAX; bool separator = false; };
  // A separator colour of its own: by default it is the border's.
  ImGui::GetStyle ().Colors [ImGuiCol_Separator] = ImVec4 (0.1f, 0.9f, 0.3f, 1.0f);
  // Draws the dialog afresh with the given options and reads the result back from the popup's
  // vertices. If the popup is missing, the width stays 0, which the assertions on the width catch.
  const auto draw = [&] (const OV_KeybindDialogOptions_s& options) {
    Reset ();
    kb.capturing = true;
    for (int i = 0; i < 3; ++i)   // opened, sized, shown
      Frame (&options);
    // ImGui hashes a name only from the ### on, so this finds the popup whatever title it shows in
    // front.
    char name [64];
    std::snprintf (name, sizeof (name), "###NAROKeybindDialog_%08X", static_cast<unsigned> (ImGui::GetMainViewport ()->ID));
    const ImGuiWindow* popup = ImGui::FindWindowByName (name);
    Drawn d;
    if (popup == nullptr)
      return d;
    d.width = popup->Size.x;
    const ImU32 plain     = ImGui::GetColorU32 (ImGuiCol_Text);
    const ImU32 accent    = NARO_ImGui_GetColorU32 (NARO_Info);
    const ImU32 separator = ImGui::GetColorU32 (ImGuiCol_Separator);
    // Each vertex carries its packed colour, so text and lines are recognised by colour alone. The
    // smallest y of a colour is its top edge, and FLT_MAX remains when nothing was drawn in it.
    for (const ImDrawVert& v : popup->DrawList->VtxBuffer)
    {
      if (v.col == plain)     d.plainTop  = std::min (d.plainTop, v.pos.y);
      if (v.col == accent)    d.accentTop = std::min (d.accentTop, v.pos.y);
      if (v.col == separator) d.separator = true;
    }
    return d;
  };
  // With equal colours every text vertex would count as both plain and accent, and the comparisons
  // below would prove nothing.
  ASSERT_NE (NARO_ImGui_GetColorU32 (NARO_Info), ImGui::GetColorU32 (ImGuiCol_Text));

  float font = 0.0f;
  // The font size is known only inside a frame.
  ui.Frame ([&] { font = ImGui::GetFontSize (); });
  ASSERT_GT (font, 0.0f);
  // With a 16 pixel font, a 1280 pixel viewport gives 1248, limited to 35 * 16 = 560; a 300 pixel
  // viewport gives 268; below 176 pixels the lower bound of 144 applies.
  const float dialog = std::clamp (ImGui::GetMainViewport ()->Size.x - 2.0f * font, 9.0f * font, 35.0f * font);

  OV_KeybindDialogOptions_s header;
  header.accentHeader = true;
  const Drawn h = draw (header);
  ASSERT_GT (h.width, 0.0f) << "the popup is shown";
  EXPECT_LE (h.width, dialog) << "the instructions wrap inside the dialog's width, padding included";
  EXPECT_GE (h.width, 9.0f * font);
  ASSERT_LT (h.accentTop, FLT_MAX) << "the binding's name is in the accent colour";
  // Tops less than half a font height apart mean the same line, which leaves room for small
  // differences between glyph heights.
  EXPECT_LT (std::abs (h.accentTop - h.plainTop), font * 0.5f) << "on the line of \"Keybinding:\"";
  EXPECT_TRUE (h.separator);

  const Drawn l = draw (OV_KeybindDialogOptions_s { });
  ASSERT_GT (l.width, 0.0f);
  EXPECT_EQ (l.accentTop, FLT_MAX) << "the launcher's dialog: the name in the text colour";
  EXPECT_LT (l.plainTop, FLT_MAX) << "its text drawn";
  EXPECT_FALSE (l.separator);
}
