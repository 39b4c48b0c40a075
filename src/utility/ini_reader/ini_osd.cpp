// The global OSD file: its model and the control-panel binding.
#include "utility/ini_reader/ini_osd.h"

#include <windows.h>
#include <shlwapi.h>

#include "utility/ini_reader/naro_ini_reader.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/ov_keybind.h"
#include "utility/ov_utility/ov_text.h"

// Serves one osd.ini in two ways: the load parses the whole file into the shared model, while the
// toggle lookup reads the single value from disk on each call. The lookup therefore doesn't see
// edits that are still only in the model.
ini_model_t NARO_IniEditor_OsdModel;

namespace
{
  constexpr DWORD OSD_VALUE_CHARS = 128;  // the system reader's buffer, terminator included
}

std::wstring NARO_IniEditor_OsdIniPath (void)
{
  return OV_FormatStringW (L"%ws\\Global\\osd.ini", NARO_PathCache::GetInstance ().dataFolder);
}

void NARO_IniEditor_LoadOsdIni (void)
{
  static const std::wstring path = NARO_IniEditor_OsdIniPath ();
  ini_model_t model = PathFileExistsW (path.c_str ()) ? NARO_IniReader_ParseIni (path, IniFile_OSD)
                                                      : NARO_IniEditor_BuildModel (nullptr, IniFile_OSD);
  // Assigned only after the build has returned, so an exception on the way leaves the previous
  // model in place.
  NARO_IniEditor_OsdModel = std::move (model);
}

std::string NARO_IniEditor_GetControlPanelToggle (void)
{
  const std::wstring path = NARO_IniEditor_OsdIniPath ();

  wchar_t value [OSD_VALUE_CHARS] = { };
  // A missing file, section or key yields the empty default, and a longer value is cut to 127
  // characters.
  GetPrivateProfileStringW (L"ImGui.Global", L"ControlPanelToggle", L"", value, OSD_VALUE_CHARS, path.c_str ());

  OV_Keybind binding;
  binding.text = value;
  binding.parse ();
  if (binding.key == 0)
  {
    const std::optional<std::string_view> def = NARO_IniEditor_GetDefaultKeybind ("ImGui.Global", "ControlPanelToggle");
    if (def)
    {
      binding.text = OV_UTF8ToWide (*def);
      binding.parse ();
    }
  }
  binding.update ();
  return OV_WideToUTF8 (binding.text);
}
