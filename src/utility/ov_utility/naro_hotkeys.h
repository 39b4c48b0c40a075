// Global hotkeys: system-wide key combinations registered on the notification window,
// which receives WM_HOTKEY with their id while another program has the focus.
//
//   1337  toggle HDR on the display under the mouse cursor
//   1338  start the service with auto-stop for the game in the foreground
//
// The combination registered is the binding in force (OV_Keybind::getActive), so no
// hotkey is held while its binding is being captured.  MOD_NOREPEAT is always added:
// holding the keys fires once.  GUI thread only.
#pragma once

#include <windows.h>

#include "ov_keybind.h"
#include "naro_messages.h"  // NARO_Hotkeys

// Each registers the binding's combination, removing this hotkey's previous one first;
// true when the hotkey is registered afterwards.  A binding without a key registers
// nothing and returns false without a log line.  A combination another program owns
// fails with a logged error; a later registration tries again.
bool NARO_Util_RegisterHotKeyHDRToggle (const OV_Keybind& binding);
bool NARO_Util_RegisterHotKeySVCTemp   (const OV_Keybind& binding);
// True when the hotkey is not registered afterwards; one that never was gives true
// without a log line, a failed removal keeps it registered.
bool NARO_Util_UnregisterHotKeyHDRToggle (void);
bool NARO_Util_UnregisterHotKeySVCTemp   (void);

bool NARO_Util_IsHotKeyRegistered (NARO_Hotkeys id);

// The modifier flags of RegisterHotKey for a binding, MOD_NOREPEAT included.
UINT NARO_Util_HotKeyModifiers (const OV_Keybind& binding);

// ---- Seam ------------------------------------------------------------------------------

struct NARO_HotkeySystem_s
{
  BOOL (WINAPI* registerHotKey)   (HWND window, int id, UINT modifiers, UINT virtualKey);
  BOOL (WINAPI* unregisterHotKey) (HWND window, int id);
  bool (*isWindows10v1709OrGreater) (void);
};
// Null restores the system's functions.
void NARO_Util_SetHotkeySystem (const NARO_HotkeySystem_s* system);
