#include "naro_registry_settings.h"

NARO_RegistrySettings& NARO_RegistrySettings::GetInstance (void)
{
  static NARO_RegistrySettings settings;
  return settings;
}

static bool _Store (const wchar_t* name, DWORD type, const void* data, DWORD size)
{
  HKEY key = nullptr;
  if (RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueExW (key, name, 0, type, static_cast<const BYTE*> (data), size) == ERROR_SUCCESS;
  RegCloseKey (key);
  return ok;
}

bool NARO_RegistrySettings::StoreDWORD (const wchar_t* name, DWORD value)
{
  return _Store (name, REG_DWORD, &value, sizeof (value));
}

bool NARO_RegistrySettings::StoreString (const wchar_t* name, const std::wstring& value)
{
  return _Store (name, REG_SZ, value.c_str (), static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
}

bool NARO_RegistrySettings::StoreMultiString (const wchar_t* name, const std::vector<std::wstring>& values)
{
  std::wstring block;
  for (const std::wstring& v : values)
    block += v + L'\0';
  block += L'\0';
  return _Store (name, REG_MULTI_SZ, block.data (), static_cast<DWORD> (block.size () * sizeof (wchar_t)));
}
