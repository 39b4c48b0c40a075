// The launcher's own store (see the header).
#include "custom_library.h"

#include <windows.h>

#include <utility>

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_launch.h"
#include "utility/ov_utility/naro_util_text.h"

int NARO_AddGameRequest = 0;

void NARO_GetCustomAppIDs (app_list_t&) { }

uint32_t NARO_AddCustomAppID (const std::wstring& name, const std::wstring& exe, const std::wstring& options,
                              const std::wstring& workingDirectory)
{
  HKEY games = nullptr;
  if (RegCreateKeyExW (HKEY_CURRENT_USER, NARO_CUSTOM_GAMES_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &games, nullptr) != ERROR_SUCCESS)
  {
    LOG_ERROR << "Could not open the custom games key!";
    return 0;
  }
  DWORD next = 0, size = sizeof (next), type = 0;
  if (RegQueryValueExW (games, L"NextID", nullptr, &type, reinterpret_cast<BYTE*> (&next), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || next == 0)
    next = 1;
  const uint32_t id = next;
  const DWORD following = id + 1;
  bool ok = RegSetValueExW (games, L"NextID", 0, REG_DWORD, reinterpret_cast<const BYTE*> (&following), sizeof (following)) == ERROR_SUCCESS;
  HKEY game = nullptr;
  ok = ok && RegCreateKeyExW (games, std::to_wstring (id).c_str (), 0, nullptr, 0, KEY_WRITE, nullptr, &game, nullptr) == ERROR_SUCCESS;
  if (ok)
  {
    const std::wstring installDir = NARO_Util_GetParentFolder (exe);
    const std::pair<const wchar_t*, const std::wstring*> values [] = {
      { L"Name", &name }, { L"ExeFileName", &exe }, { L"InstallDir", &installDir },
      { L"WorkingDir", &workingDirectory }, { L"LaunchOptions", &options } };
    for (const auto& [valueName, text] : values)
      ok &= RegSetValueExW (game, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*> (text->c_str ()),
                            static_cast<DWORD> ((text->size () + 1) * sizeof (wchar_t))) == ERROR_SUCCESS;
    RegCloseKey (game);
  }
  RegCloseKey (games);
  if (!ok)
  {
    LOG_ERROR << "Failed to add the custom game to NARO!";
    return 0;
  }
  LOG_INFO << "Successfully added custom game to NARO!";
  return id;
}
