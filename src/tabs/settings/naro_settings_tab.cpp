#include "naro_settings_tab.h"

#include "../naro_standin_tab.h"
#include "utility/ov_utility/naro_display.h"
#include "utility/ov_utility/naro_hotkeys.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_system.h"

void NARO_UI_Tab_DrawSettings (void) { NARO_UI_DrawStandInTab (NARO_Tab_Settings); }

std::vector<kb_kv_s>& NARO_UI_Settings_GetKeybinds (void)
{
  static std::vector<kb_kv_s> rows = [] {
    NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    std::vector<kb_kv_s> r;
    r.push_back ({ &s.kbToggleHDRDisplay, &s.regKVHotkeyToggleHDRDisplay,
                   [] (OV_KeybindMultiState& kb) { return NARO_Util_RegisterHotKeyHDRToggle (OV_Keybind::getActive (kb)); },
                   [] {
                     if (!NARO_Util_IsWindows10v1709OrGreater ())
                       return false;
                     NARO_UtilInt_UpdateMonitors ();
                     for (const monitor_s& m : NARO_Monitors)
                       if (m.hdrSupported)
                         return true;
                     return false;
                   } });
    r.push_back ({ &s.kbStartService, &s.regKVHotkeyStartService,
                   [] (OV_KeybindMultiState& kb) { return NARO_Util_RegisterHotKeySVCTemp (OV_Keybind::getActive (kb)); },
                   [] { return true; } });
    return r;
  } ();
  return rows;
}
