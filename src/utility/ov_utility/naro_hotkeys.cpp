// Global hotkeys (see naro_hotkeys.h).
#include "naro_hotkeys.h"

#include "naro_display.h"
#include "naro_util_system.h"
#include "naro_util_text.h"
#include "../ov_log/ov_log.h"
#include "naro_process_state.h"

namespace
{
  const NARO_HotkeySystem_s _system = { RegisterHotKey, UnregisterHotKey, NARO_Util_IsWindows10v1709OrGreater };
  // Calls to register, unregister and check the Windows version go through this pointer, so one
  // assignment swaps all three.
  const NARO_HotkeySystem_s* _active = &_system;

  // One hotkey's state; registered changes only after the system call succeeded.
  struct _Hotkey
  {
    NARO_Hotkeys id;
    bool         registered;
    const char*  removedText;
  };
  _Hotkey _hdr = { NARO_HOTKEY_TOGGLE_HDR, false, "Removed the HDR toggling hotkey." };
  _Hotkey _svc = { NARO_HOTKEY_START_SERVICE,   false, "Removed the hotkey for starting the service with auto-stop." };

  // True when the hotkey is not registered afterwards, including when it never was. A failed call
  // leaves the flag set, so a later call tries again.
  bool _Unregister (_Hotkey& h)
  {
    if (!h.registered)
      return true;
    if (_active->unregisterHotKey (NARO_Notify_hWnd, h.id))
    {
      h.registered = false;
      LOG_INFO << h.removedText;
    }
    return !h.registered;
  }

  // On failure the flag is returned as it was: normally false, but true when the caller could not
  // remove the previous binding, which then still stands.
  bool _Register (_Hotkey& h, const OV_Keybind& binding, const char* purpose, const char* failure)
  {
    if (!_active->registerHotKey (NARO_Notify_hWnd, h.id, NARO_Util_HotKeyModifiers (binding), static_cast<UINT> (binding.key)))
    {
      LOG_ERROR << failure << NARO_Util_GetErrorAsWStr (GetLastError ());
      return h.registered;
    }
    h.registered = true;
    LOG_INFO << "Successfully registered hotkey (" << binding.textUTF8 << ") " << purpose;
    return h.registered;
  }
}

void NARO_Util_SetHotkeySystem (const NARO_HotkeySystem_s* system)
{
  // The table is kept by pointer, not copied, so it must outlive its use. The registered flags are
  // not reset by a switch.
  _active = (system != nullptr) ? system : &_system;
}

UINT NARO_Util_HotKeyModifiers (const OV_Keybind& binding)
{
  // MOD_NOREPEAT is set for every binding, so holding the keys down does not send repeated hotkey
  // messages. Ctrl+Shift gives 0x2 | 0x4 | 0x4000 = 0x4006.
  return (binding.ctrl    ? static_cast<UINT> (MOD_CONTROL) : 0u) |
         (binding.shift   ? static_cast<UINT> (MOD_SHIFT)   : 0u) |
         (binding.alt     ? static_cast<UINT> (MOD_ALT)     : 0u) |
         (binding.windows ? static_cast<UINT> (MOD_WIN)     : 0u) | MOD_NOREPEAT;
}

bool NARO_Util_RegisterHotKeyHDRToggle (const OV_Keybind& binding)
{
  // The old binding goes before the new one is looked at, so a binding with key 0 just clears the
  // hotkey.
  if (_hdr.registered)
    NARO_Util_UnregisterHotKeyHDRToggle ();
  if (binding.key == 0)
    return false;
  if (!_active->isWindows10v1709OrGreater ())
  {
    LOG_INFO << "OS does not support HDR display output.";
    return false;
  }
  NARO_UtilInt_UpdateMonitors ();
  bool hdrCapable = false;
  // One capable display is enough; an empty list leaves this false and nothing is registered.
  for (const monitor_s& m : NARO_Monitors)
    hdrCapable |= m.hdrSupported;
  if (!hdrCapable)
  {
    LOG_INFO << "No HDR capable display detected on the system.";
    return false;
  }
  return _Register (_hdr, binding, "for toggling HDR for individual displays.", "Failed to register hotkey for toggling HDR: ");
}

bool NARO_Util_RegisterHotKeySVCTemp (const OV_Keybind& binding)
{
  if (_svc.registered)
    NARO_Util_UnregisterHotKeySVCTemp ();
  // As with the HDR hotkey, key 0 ends here with the earlier binding already removed.
  if (binding.key == 0)
    return false;
  return _Register (_svc, binding, "for starting the service with auto-stop.",
                    "Failed to register hotkey for starting the service with auto-stop: ");
}

bool NARO_Util_UnregisterHotKeyHDRToggle (void) { return _Unregister (_hdr); }
bool NARO_Util_UnregisterHotKeySVCTemp   (void) { return _Unregister (_svc); }

bool NARO_Util_IsHotKeyRegistered (NARO_Hotkeys id)
{
  // An id other than these two counts as not registered.
  return id == NARO_HOTKEY_TOGGLE_HDR ? _hdr.registered : id == NARO_HOTKEY_START_SERVICE ? _svc.registered : false;
}
