// Global hotkeys through a recorder of RegisterHotKey and UnregisterHotKey, and one real
// registration on a window of this process.
#include <gtest/gtest.h>

#include <harness/hotkey_recorder.h>
#include <harness/log_capture.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_hotkeys.h>

namespace
{
  // Builds a binding as a test needs it: modifiers default to off, and text is the wording the log
  // shows in parentheses. A key of 0 makes a binding that has modifiers but no key.
  OV_Keybind Binding (int key, bool ctrl = false, bool shift = false, bool alt = false, bool windows = false, const char* text = "")
  {
    OV_Keybind b;
    b.key = static_cast<int16_t> (key);
    b.ctrl = ctrl; b.shift = shift; b.alt = alt; b.windows = windows;
    b.textUTF8 = text;
    b.getMaskedCode ();
    return b;
  }

  // GoogleTest builds a new fixture for each TEST_F, so the captured log and the list of recorded
  // calls belong to one test alone.
  class Hotkeys : public testing::Test
  {
  protected:
    ovtest::LogCapture     log;
    ovtest::HotkeyRecorder system;
  };
}

TEST (HotkeyModifiers, MapToTheSystemFlagsWithNoRepeat)
{
  // The key stays 'H' in all rows, so a difference in the result can come only from the modifier
  // flags. MOD_NOREPEAT is expected even without a modifier; it keeps Windows from sending
  // repeated hotkey messages while the keys are held down.
  struct Case { const char* why; OV_Keybind b; UINT mods; };
  const Case cases [] = {
    { "no modifier",       Binding ('H'),                          MOD_NOREPEAT },
    { "Ctrl",              Binding ('H', true),                    MOD_CONTROL | MOD_NOREPEAT },
    { "Shift",             Binding ('H', false, true),             MOD_SHIFT | MOD_NOREPEAT },
    { "Alt",               Binding ('H', false, false, true),      MOD_ALT | MOD_NOREPEAT },
    { "Windows",           Binding ('H', false, false, false, true), MOD_WIN | MOD_NOREPEAT },
    { "all four",          Binding ('H', true, true, true, true),  MOD_CONTROL | MOD_SHIFT | MOD_ALT | MOD_WIN | MOD_NOREPEAT },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Util_HotKeyModifiers (c.b), c.mods) << c.why;
}

TEST_F (Hotkeys, RegisteringAgainRemovesTheOldCombinationFirst)
{
  ASSERT_TRUE (NARO_Util_RegisterHotKeySVCTemp (Binding (VK_INSERT, false, true, false, true, "Windows+Shift+Insert")));
  EXPECT_TRUE (log.has ("Successfully registered hotkey (Windows+Shift+Insert) for starting the service with auto-stop."));
  ASSERT_TRUE (NARO_Util_RegisterHotKeySVCTemp (Binding ('J', true, false, false, false, "Ctrl+J")));
  // Both registrations use the same id, so the old one has to go before the new one is made.
  // UnregisterHotKey takes only a window and an id, which is why the removal is recorded with
  // zeros for modifiers and key.
  const std::vector<ovtest::HotkeyCall> expected = {
    { true,  NARO_HOTKEY_START_SERVICE, MOD_WIN | MOD_SHIFT | MOD_NOREPEAT, VK_INSERT },
    { false, NARO_HOTKEY_START_SERVICE, 0, 0 },
    { true,  NARO_HOTKEY_START_SERVICE, MOD_CONTROL | MOD_NOREPEAT, 'J' } };
  EXPECT_EQ (system.calls, expected);
  EXPECT_TRUE (log.has ("Removed the hotkey for starting the service with auto-stop."));
  EXPECT_TRUE (NARO_Util_IsHotKeyRegistered (NARO_HOTKEY_START_SERVICE));
}

TEST_F (Hotkeys, ABindingWithoutKeyRegistersNothingSilently)
{
  // Modifiers alone do not make a hotkey: Ctrl+Shift with key 0 is refused before the system is
  // asked, and no warning is logged.
  EXPECT_FALSE (NARO_Util_RegisterHotKeySVCTemp (Binding (0, true, true)));
  EXPECT_FALSE (NARO_Util_RegisterHotKeyHDRToggle (Binding (0, true)));
  EXPECT_TRUE (system.calls.empty ());
  EXPECT_TRUE (log.messages ().empty ());

  // Capturing a binding hands out the shared empty one: the hotkey in force goes away.
  ASSERT_TRUE (NARO_Util_RegisterHotKeySVCTemp (Binding ('K', true, false, false, false, "Ctrl+K")));
  OV_KeybindMultiState kb ("Start Service", L"Ctrl+K");
  kb.capturing = true;
  // The binding in kb is still Ctrl+K; the capturing flag alone makes getActive return the empty
  // one.
  EXPECT_FALSE (NARO_Util_RegisterHotKeySVCTemp (OV_Keybind::getActive (kb)));
  EXPECT_FALSE (NARO_Util_IsHotKeyRegistered (NARO_HOTKEY_START_SERVICE));
  // The return value is false because nothing new was registered, yet the old hotkey was removed
  // on the way. A caller must not read false as "nothing changed".
  EXPECT_EQ (system.calls.back (), (ovtest::HotkeyCall { false, NARO_HOTKEY_START_SERVICE, 0, 0 }));
}

TEST_F (Hotkeys, TheHdrHotkeyNeedsAnHdrDisplayOnWindows10v1709)
{
  const OV_Keybind b = Binding ('H', true, true, false, true, "Ctrl+Windows+Shift+H");
  system.SetHdrDisplay (false);
  EXPECT_FALSE (NARO_Util_RegisterHotKeyHDRToggle (b));
  EXPECT_TRUE (log.has ("No HDR capable display detected on the system."));
  EXPECT_TRUE (system.calls.empty ()) << "1337 stays free";

  // The display is switched on while the Windows version is too old, so this refusal can come only
  // from the version check.
  system.windows1709 = false;
  system.SetHdrDisplay (true);
  log.clear ();
  EXPECT_FALSE (NARO_Util_RegisterHotKeyHDRToggle (b));
  EXPECT_TRUE (log.has ("OS does not support HDR display output."));
  EXPECT_TRUE (system.calls.empty ());

  system.windows1709 = true;
  EXPECT_TRUE (NARO_Util_RegisterHotKeyHDRToggle (b));
  // The list holds exactly one call, so neither of the two refused attempts above reached the
  // system.
  EXPECT_EQ (system.calls, (std::vector<ovtest::HotkeyCall> {
    { true, NARO_HOTKEY_TOGGLE_HDR, MOD_CONTROL | MOD_SHIFT | MOD_WIN | MOD_NOREPEAT, 'H' } }));
  EXPECT_TRUE (log.has ("Successfully registered hotkey (Ctrl+Windows+Shift+H) for toggling HDR for individual displays."));
}

TEST_F (Hotkeys, ACombinationOwnedElsewhereFailsWithTheSystemText)
{
  system.registerSucceeds = false;
  EXPECT_FALSE (NARO_Util_RegisterHotKeySVCTemp (Binding ('K', true)));
  EXPECT_FALSE (NARO_Util_IsHotKeyRegistered (NARO_HOTKEY_START_SERVICE));
  // 1409 is ERROR_HOTKEY_ALREADY_REGISTERED. Only the part up to the code is compared, because the
  // text after it comes from Windows and depends on its display language.
  const std::string prefix = "Failed to register hotkey for starting the service with auto-stop: [1409] ";
  EXPECT_TRUE (log.has (prefix)) << "the error code and the system's message follow";

  // A later registration tries again.
  system.registerSucceeds = true;
  EXPECT_TRUE (NARO_Util_RegisterHotKeySVCTemp (Binding ('K', true)));
  // The two calls are the failed registration and the successful one. A failed attempt leaves no
  // registered state, so no removal comes between them.
  EXPECT_EQ (system.calls.size (), 2u) << "nothing to remove after the failure";
}

TEST_F (Hotkeys, RemovingAHotkeyThatWasNeverRegistered)
{
  // Removing a hotkey that is not registered counts as success and makes no system call.
  EXPECT_TRUE (NARO_Util_UnregisterHotKeyHDRToggle ());
  EXPECT_TRUE (NARO_Util_UnregisterHotKeySVCTemp ());
  EXPECT_TRUE (system.calls.empty ());
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (HotkeysOnTheSystem, ARealRegistrationOnTheNotificationWindow)
{
  ovtest::LogCapture log;
  // The window handle is a global shared with the rest of the test program, so it is saved here
  // and put back at the end.
  HWND saved = NARO_Notify_hWnd;
  NARO_Notify_hWnd = CreateWindowExW (0, L"STATIC", L"notify", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE (NARO_Notify_hWnd, nullptr);
  const OV_Keybind b = Binding (VK_F20, true, true, true, false, "Ctrl+Alt+Shift+F20");
  ASSERT_TRUE (NARO_Util_RegisterHotKeySVCTemp (b)) << "the system took the combination";
  HWND other = CreateWindowExW (0, L"STATIC", L"other", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  const UINT mods = MOD_CONTROL | MOD_ALT | MOD_SHIFT;
  // Id 7 belongs to another window, so the ids cannot clash; the call fails because a key
  // combination can have only one owner in the whole session.
  EXPECT_FALSE (RegisterHotKey (other, 7, mods, VK_F20)) << "the combination is taken";
  EXPECT_TRUE (NARO_Util_UnregisterHotKeySVCTemp ());
  EXPECT_TRUE (log.has ("Removed the hotkey for starting the service with auto-stop."));
  // Taking the same combination with the other window shows that the removal reached Windows and
  // did not just clear a flag in the process.
  EXPECT_TRUE (RegisterHotKey (other, 7, mods, VK_F20)) << "and free again";
  UnregisterHotKey (other, 7);
  DestroyWindow (other);
  DestroyWindow (NARO_Notify_hWnd);
  NARO_Notify_hWnd = saved;
}
