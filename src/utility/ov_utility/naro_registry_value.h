// NARO_RegistryValue: one typed registry value, bound once to a hive, a subkey and a
// value name.  Nothing is cached: every read goes to the registry, every write goes
// through at once.  Shared by the launcher and the viewer.
//
// Storage (other programs read the same keys, so these forms never change):
//   bool                       REG_BINARY, 1 byte     (a DWORD-typed bool reads as absent)
//   int                        REG_DWORD, 4 bytes     (a QWORD reads as absent)
//   std::wstring               REG_SZ with its NUL    (REG_EXPAND_SZ reads as absent)
//   std::vector<std::wstring>  REG_MULTI_SZ; the list ends at its first empty string,
//                              and an empty list is one NUL
//
// Call hasValue first when absence must keep a default; getValue alone gives false, 0
// or empty for an absent value.  The reading operations take an optional open key: the
// value is then read from that key and the bound hive and subkey are not used.
//
// A handle carries no lock: use one handle from one thread at a time.
#pragma once

#include <windows.h>

#include <string>
#include <type_traits>
#include <vector>

// The launcher's settings key below HKEY_CURRENT_USER.
constexpr const wchar_t* NARO_REGISTRY_KEY = L"SOFTWARE\\Halvern\\Orvane\\";

template <typename T>
class NARO_RegistryValue
{
  static_assert (std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, std::wstring> ||
                 std::is_same_v<T, std::vector<std::wstring>>, "bool, int, wide string or list of wide strings");

public:
  static constexpr bool IsList = std::is_same_v<T, std::vector<std::wstring>>;
  // Writers give the Win32 status (0 on success); the list writer gives true on success.
  using PutResult = std::conditional_t<IsList, bool, LSTATUS>;

  // The main key's default value (the empty name); rebind by assigning a bound handle.
  NARO_RegistryValue (void) : NARO_RegistryValue (L"") { }
  // A value of the launcher's main key (HKEY_CURRENT_USER\SOFTWARE\Halvern\Orvane\).
  explicit NARO_RegistryValue (const wchar_t* valueName);

  static NARO_RegistryValue BindSubKey (const wchar_t* subKey, const wchar_t* valueName);
  static NARO_RegistryValue BindHive   (const wchar_t* subKey, const wchar_t* valueName, HKEY hive);

  // Whether a value this handle can read is stored.  Strings count when they hold at
  // least one character.  A list has no presence test (getValue is empty when absent).
  bool hasValue (HKEY openKey = nullptr) requires (!IsList);
  T    getValue (HKEY openKey = nullptr);

  PutResult putValue (const T& value);
  bool putValueChecked (int value)                 requires std::is_same_v<T, int>          { return putValue (value) == ERROR_SUCCESS; }
  bool putValueCopy    (const std::wstring& value) requires std::is_same_v<T, std::wstring> { return putValue (value) == ERROR_SUCCESS; }

  HKEY           hive      (void) const { return m_hive; }
  const wchar_t* subKey    (void) const { return m_subKey; }
  const wchar_t* valueName (void) const { return m_valueName; }
  DWORD          regType   (void) const { return m_regType; }

  // Removes the value from its bound key; true when it is gone (or was never there).
  bool deleteValue (void);

private:
  LSTATUS              _Get      (HKEY openKey, DWORD flags, void* data, DWORD* size);
  // The stored UTF-16 data followed by two NULs; empty when it cannot be read.
  std::vector<wchar_t> _ReadWide (HKEY openKey, DWORD flags);

  HKEY    m_hive;
  wchar_t m_subKey    [260];
  wchar_t m_valueName [260];
  DWORD   m_regType   = 0;
  DWORD   m_readFlags = RRF_RT_ANY;
};

extern template class NARO_RegistryValue<bool>;
extern template class NARO_RegistryValue<int>;
extern template class NARO_RegistryValue<std::wstring>;
extern template class NARO_RegistryValue<std::vector<std::wstring>>;
