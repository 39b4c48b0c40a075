#include "ini_osd.h"

#include <windows.h>

#include "naro_ini_model.h"
#include "../ov_utility/naro_path_cache.h"
#include "../ov_utility/ov_keybind.h"
#include "../ov_utility/ov_text.h"

std::string NARO_IniEditor_GetControlPanelToggle (void)
{
  const std::wstring path = OV_FormatStringW (L"%ws\\Global\\osd.ini", NARO_PathCache::GetInstance ().dataFolder);

  wchar_t value [128] = { };
  GetPrivateProfileStringW (L"ImGui.Global", L"ControlPanelToggle", L"", value, ARRAYSIZE (value), path.c_str ());

  OV_Keybind binding;
  binding.text = value;
  binding.parse ();
  if (binding.key == 0)
  {
    const std::optional<std::string_view> def = NARO_IniEditor_GetDefaultKeybind ("ImGui.Global", "ControlPanelToggle");
    binding.text = OV_UTF8ToWide (def ? *def : std::string_view ());
    binding.parse ();
  }
  binding.update ();
  return OV_WideToUTF8 (binding.text);
}
