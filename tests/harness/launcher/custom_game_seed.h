// A game of the user's own, listed as the Add Game popup stores it: a subkey of the custom
// games key (HKCU) named by its id, with its executable, folder and launch options.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include <stores/NARO/custom_library.h>

namespace libe2e
{
  inline bool SeedCustomGame (DWORD id, const std::wstring& name, const std::wstring& exe, const std::wstring& folder,
                              const std::wstring& options = std::wstring ())
  {
    HKEY key = nullptr;
    if (RegCreateKeyExW (HKEY_CURRENT_USER, (std::wstring (NARO_CUSTOM_GAMES_KEY) + std::to_wstring (id)).c_str (), 0,
                         nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    RegSetValueExW (key, L"ID", 0, REG_DWORD, reinterpret_cast<const BYTE*> (&id), sizeof (id));
    const std::pair<const wchar_t*, std::wstring> texts [] = {
      { L"Name", name }, { L"Exe", exe }, { L"ExeFileName", exe.substr (exe.find_last_of (L'\\') + 1) },
      { L"InstallDir", folder }, { L"WorkingDir", folder }, { L"LaunchOptions", options } };
    for (const auto& [value, text] : texts)
      RegSetValueExW (key, value, 0, REG_SZ, reinterpret_cast<const BYTE*> (text.c_str ()),
                      static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t)));
    RegCloseKey (key);
    return true;
  }
}
