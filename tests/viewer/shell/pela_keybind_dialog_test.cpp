// The viewer's capture dialog keys: precedence Backspace > Delete > Escape > captured
// key, Enter keeping a key of the same frame, and the launcher's dialog left as it was.
#include <gtest/gtest.h>

#include <windows.h>

#include "shell/pela_keybind_widgets.h"

namespace
{
  OV_KeybindMultiState Capturing (void)
  {
    OV_KeybindMultiState b ("HDR", L"Ctrl+Windows+Shift+H");
    b.def.parse ();
    b.working = b.def;
    b.working.parse ();
    b.confirmed = b.working;
    b.capturing = true;
    return b;
  }

  OV_KeybindKeys_s Keys (auto&& edit) { OV_KeybindKeys_s k; edit (k); return k; }
}

TEST (PelaKeybindDialog, CapturesThenConfirms)
{
  const OV_KeybindDialogOptions_s viewer = PELA_KeybindDialogOptions ();
  OV_KeybindMultiState b = Capturing ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.ctrl = k.shift = true; k.captured = VK_F5; }), viewer);
  EXPECT_TRUE (b.capturing);
  EXPECT_EQ (b.working.text, L"Ctrl+Shift+F5");
  EXPECT_EQ (b.working.code, static_cast<uint32_t> (VK_F5) | 0x200u | 0x400u);
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.enter = k.enterAny = true; }), viewer);
  EXPECT_FALSE (b.capturing);
  b.sync ();
  EXPECT_EQ (b.confirmed.text, L"Ctrl+Shift+F5") << "the edited binding becomes active when the dialog closes";
}

TEST (PelaKeybindDialog, CommandKeysInOrder)
{
  const OV_KeybindDialogOptions_s viewer = PELA_KeybindDialogOptions ();

  // Escape after trying a key: the active binding comes back, the dialog closes.
  OV_KeybindMultiState b = Capturing ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.captured = VK_F6; }), viewer);
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.escape = true; }), viewer);
  EXPECT_FALSE (b.capturing);
  EXPECT_EQ (b.working.code, b.confirmed.code);

  // Delete resets to the default and stays open; Backspace then clears; Enter stores empty.
  b = Capturing ();
  b.working.key = VK_F6; b.working.getMaskedCode (); b.working.update ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.del = true; }), viewer);
  EXPECT_TRUE (b.capturing);
  EXPECT_EQ (b.working.text, L"Ctrl+Windows+Shift+H");
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.backspace = true; }), viewer);
  EXPECT_TRUE (b.capturing);
  EXPECT_EQ (b.working.code, 0u);
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.enter = k.enterAny = true; }), viewer);
  EXPECT_FALSE (b.capturing);
  b.sync ();
  EXPECT_EQ (b.confirmed.code, 0u);

  // Backspace wins over Delete and Escape in one frame, and Escape then ends it.
  b = Capturing ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.backspace = k.del = k.escape = true; }), viewer);
  EXPECT_FALSE (b.capturing);
  EXPECT_EQ (b.working.code, 0u);

  // Backspace on a binding that may not be cleared resets instead.
  b = Capturing ();
  b.clearingAllowed = 0;
  b.working.key = VK_F6; b.working.getMaskedCode (); b.working.update ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.backspace = true; }), viewer);
  EXPECT_EQ (b.working.text, L"Ctrl+Windows+Shift+H");
}

TEST (PelaKeybindDialog, EnterWithAndWithoutAKey)
{
  const OV_KeybindDialogOptions_s viewer = PELA_KeybindDialogOptions ();
  // Enter alone confirms, capturing nothing.
  OV_KeybindMultiState b = Capturing ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.enter = k.enterAny = true; }), viewer);
  EXPECT_FALSE (b.capturing);
  EXPECT_EQ (b.working.text, L"Ctrl+Windows+Shift+H");

  // Ctrl+Enter is captured and closes at once.
  b = Capturing ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.ctrl = true; k.captured = VK_RETURN; k.enterAny = true; }), viewer);
  EXPECT_FALSE (b.capturing);
  EXPECT_EQ (b.working.code, static_cast<uint32_t> (VK_RETURN) | 0x200u);

  // A key pressed in the same frame as a plain Enter: the viewer keeps it, the launcher
  // confirms what it had.
  b = Capturing ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.captured = VK_F7; k.enter = k.enterAny = true; }), viewer);
  EXPECT_FALSE (b.capturing);
  EXPECT_EQ (b.working.key, VK_F7);
  b = Capturing ();
  OV_Keybind_ApplyDialogKeys (b, Keys ([] (auto& k) { k.captured = VK_F7; k.enter = k.enterAny = true; }), OV_KeybindDialogOptions_s { });
  EXPECT_FALSE (b.capturing);
  EXPECT_EQ (b.working.text, L"Ctrl+Windows+Shift+H");
}
