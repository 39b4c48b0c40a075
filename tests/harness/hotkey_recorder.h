// Records the global-hotkey calls of the launcher and the viewer instead of making them, with a chosen
// answer; the display list is the caller's (NARO_Monitors with the re-read request off).
#pragma once

#include <string>
#include <vector>

#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_hotkeys.h>

namespace ovtest
{
  struct HotkeyCall
  {
    bool registering;
    int  id;
    UINT modifiers;
    UINT key;
    bool operator== (const HotkeyCall& o) const
    {
      return registering == o.registering && id == o.id && modifiers == o.modifiers && key == o.key;
    }
  };

  class HotkeyRecorder
  {
  public:
    HotkeyRecorder (void)
    {
      s_self = this;
      static const NARO_HotkeySystem_s system = { Register, Unregister, [] { return s_self->windows1709; } };
      NARO_Util_SetHotkeySystem (&system);
      m_monitors = NARO_Monitors;
      m_changed  = NARO_MonitorsChanged.load ();
      NARO_MonitorsChanged = false;
      SetHdrDisplay (true);
    }
    ~HotkeyRecorder (void)
    {
      // Leaves nothing registered behind for the next test.
      NARO_Util_UnregisterHotKeyHDRToggle ();
      NARO_Util_UnregisterHotKeySVCTemp ();
      for (int kind : { 4, 2, 1 })
        NARO_Util_UnregisterHotKeyCapture (kind);
      NARO_Util_SetHotkeySystem (nullptr);
      NARO_Monitors        = m_monitors;
      NARO_MonitorsChanged = m_changed;
      s_self = nullptr;
    }
    void SetHdrDisplay (bool hdr)
    {
      monitor_s m;
      m.hMonitor     = reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0x1000));
      m.hdrSupported = hdr;
      NARO_Monitors = { m };
    }

    std::vector<HotkeyCall> calls;
    bool registerSucceeds = true;
    bool windows1709      = true;

  private:
    // The system's calling convention (x86): no lambdas here.
    static BOOL WINAPI Register (HWND, int id, UINT mods, UINT vk)
    {
      s_self->calls.push_back ({ true, id, mods, vk });
      if (!s_self->registerSucceeds) { SetLastError (ERROR_HOTKEY_ALREADY_REGISTERED); return FALSE; }
      return TRUE;
    }
    static BOOL WINAPI Unregister (HWND, int id)
    {
      s_self->calls.push_back ({ false, id, 0, 0 });
      return TRUE;
    }

    std::vector<monitor_s> m_monitors;
    bool                   m_changed = false;
    static inline HotkeyRecorder* s_self = nullptr;
  };
}
