// Typed registry values (see naro_registry_value.h).
#include "naro_registry_value.h"

#include <cwchar>

namespace
{
  // Reads, writes and deletes one registry value through a handle that holds a hive, a subkey and
  // a value name. Reads and presence checks go through _Get, which uses either a key the caller
  // has opened or the handle's own location; a failed read comes back as an empty or zero result,
  // not as an error. Writes create the key if needed and fix the registry type by T. Names are
  // held in 260-character buffers, cut when longer.
  void _CopyText (wchar_t (&out) [260], const wchar_t* in)
  {
    out [0] = L'\0';
    if (in != nullptr)
      wcsncpy_s (out, in, _TRUNCATE);  // longer texts are cut at 259 characters
  }

  // String reads: the stored type must be exactly REG_SZ (or REG_MULTI_SZ for lists),
  // never an expanded REG_EXPAND_SZ.
  constexpr DWORD _StringFlags = RRF_RT_REG_SZ       | RRF_NOEXPAND;
  constexpr DWORD _ListFlags   = RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND;
}

template <typename T>
NARO_RegistryValue<T>::NARO_RegistryValue (const wchar_t* valueName)
  : m_hive (HKEY_CURRENT_USER)
{
  _CopyText (m_subKey,    NARO_REGISTRY_KEY);
  _CopyText (m_valueName, valueName);
}

// For values under HKEY_CURRENT_USER but outside the main key.
template <typename T>
NARO_RegistryValue<T> NARO_RegistryValue<T>::BindSubKey (const wchar_t* subKey, const wchar_t* valueName)
{
  return BindHive (subKey, valueName, HKEY_CURRENT_USER);
}

template <typename T>
NARO_RegistryValue<T> NARO_RegistryValue<T>::BindHive (const wchar_t* subKey, const wchar_t* valueName, HKEY hive)
{
  // The constructor binds the main key first; the hive and subkey are then replaced before the
  // handle is returned.
  NARO_RegistryValue v (valueName);
  v.m_hive = hive;
  _CopyText (v.m_subKey, subKey);
  return v;
}

// With an open key the handle's hive and subkey are ignored, so the caller must have opened the
// right one. Null data makes this a size query. On input size is the buffer's capacity, on return
// the byte count.
template <typename T>
LSTATUS NARO_RegistryValue<T>::_Get (HKEY openKey, DWORD flags, void* data, DWORD* size)
{
  m_readFlags = flags;
  DWORD type = 0;
  const LSTATUS status = (openKey != nullptr)
    ? RegGetValueW (openKey, nullptr,  m_valueName, flags, &type, data, size)
    : RegGetValueW (m_hive,  m_subKey, m_valueName, flags, &type, data, size);
  // A failed read keeps the type last seen or written.
  if (status == ERROR_SUCCESS)
    m_regType = type;
  return status;
}

template <typename T>
bool NARO_RegistryValue<T>::hasValue (HKEY openKey) requires (!IsList)
{
  if constexpr (std::is_same_v<T, std::wstring>)
  {
    DWORD size = 0;
    // More than the terminator alone: one character already counts.
    return _Get (openKey, _StringFlags, nullptr, &size) == ERROR_SUCCESS && size > sizeof (wchar_t);
  }
  else
  {
    T     value = { };
    // The capacity is one byte for bool and four for int; wider stored data fails with
    // ERROR_MORE_DATA and counts as absent.
    DWORD size  = sizeof (T);
    return _Get (openKey, RRF_RT_ANY, &value, &size) == ERROR_SUCCESS;
  }
}

template <typename T>
std::vector<wchar_t> NARO_RegistryValue<T>::_ReadWide (HKEY openKey, DWORD flags)
{
  DWORD size = 0;
  if (_Get (openKey, flags, nullptr, &size) != ERROR_SUCCESS || size == 0)
    return { };
  // As many units as the byte count: room for the data and its terminators whatever
  // the size query reported.
  std::vector<wchar_t> buffer (size + 2, L'\0');
  DWORD bytes = static_cast<DWORD> (buffer.size () * sizeof (wchar_t));
  if (_Get (openKey, flags, buffer.data (), &bytes) != ERROR_SUCCESS)
    return { };
  // Drops the unused tail, then two NULs are added so parsing stops inside the buffer even when
  // the stored data lacks its terminators.
  buffer.resize (bytes / sizeof (wchar_t));
  buffer.push_back (L'\0');
  buffer.push_back (L'\0');
  return buffer;
}

template <typename T>
T NARO_RegistryValue<T>::getValue (HKEY openKey)
{
  if constexpr (std::is_same_v<T, std::wstring>)
  {
    const std::vector<wchar_t> buffer = _ReadWide (openKey, _StringFlags);
    return buffer.empty () ? std::wstring () : std::wstring (buffer.data ());  // cut at the first NUL
  }
  else if constexpr (IsList)
  {
    std::vector<std::wstring> list;
    const std::vector<wchar_t> buffer = _ReadWide (openKey, _ListFlags);
    for (size_t at = 0; at < buffer.size (); )
    {
      std::wstring item (buffer.data () + at);
      if (item.empty ())
        break;  // REG_MULTI_SZ cannot hold an empty string: the list ends here
      // Steps over the text and its NUL: for "ab", "c" the offsets are 0, 3 and 5, where the empty
      // string ends the loop.
      at += item.size () + 1;
      list.push_back (std::move (item));
    }
    return list;
  }
  else
  {
    // Zeroed, so data shorter than four bytes reads as a small number: a lone byte 5 gives 5.
    unsigned char bytes [sizeof (T) < 4 ? 4 : sizeof (T)] = { };
    DWORD size = sizeof (T);
    // A missing value gives false or 0, the same as a stored one; hasValue tells them apart.
    if (_Get (openKey, RRF_RT_ANY, bytes, &size) != ERROR_SUCCESS)
      return T { };
    if constexpr (std::is_same_v<T, bool>)
      return bytes [0] != 0;
    else
      return static_cast<int> (static_cast<uint32_t> (bytes [0]) | (static_cast<uint32_t> (bytes [1]) << 8) |
                               (static_cast<uint32_t> (bytes [2]) << 16) | (static_cast<uint32_t> (bytes [3]) << 24));
  }
}

template <typename T>
typename NARO_RegistryValue<T>::PutResult NARO_RegistryValue<T>::putValue (const T& value)
{
  HKEY key = nullptr;
  // Creates the key when it is missing and opens it otherwise. If this fails, nothing is written
  // and its status is what gets returned.
  LSTATUS status = RegCreateKeyExW (m_hive, m_subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS)
  {
    if constexpr (std::is_same_v<T, bool>)
    {
      // A single byte, matching the one-byte capacity that reads of a bool use.
      const BYTE b = value ? 1 : 0;
      m_regType = REG_BINARY;
      status = RegSetKeyValueW (key, nullptr, m_valueName, m_regType, &b, 1);
    }
    else if constexpr (std::is_same_v<T, int>)
    {
      // Negative numbers survive the round trip: -1 is stored as 0xFFFFFFFF and reads back as -1.
      const DWORD d = static_cast<DWORD> (value);
      m_regType = REG_DWORD;
      status = RegSetKeyValueW (key, nullptr, m_valueName, m_regType, &d, sizeof (d));
    }
    else if constexpr (std::is_same_v<T, std::wstring>)
    {
      m_regType = REG_SZ;
      status = RegSetKeyValueW (key, nullptr, m_valueName, m_regType, value.c_str (),
                                static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
    }
    else
    {
      // Each string with its NUL, then the closing NUL; an empty list is that NUL alone.
      std::wstring data;
      for (const std::wstring& s : value)
      {
        data.append (s.c_str ());  // an embedded NUL would end the element anyway
        data.push_back (L'\0');
      }
      // For "ab", "c" the data is ab, NUL, c, NUL, NUL: 6 units, 12 bytes.
      data.push_back (L'\0');
      m_regType = REG_MULTI_SZ;
      status = RegSetKeyValueW (key, nullptr, m_valueName, m_regType, data.data (),
                                static_cast<DWORD> (data.size () * sizeof (wchar_t)));
    }
    RegCloseKey (key);
  }

  // The two results test in opposite ways: true means success for a list, while for the other
  // types success is ERROR_SUCCESS, which is 0.
  if constexpr (IsList)
    return status == ERROR_SUCCESS;
  else
    return status;
}

template <typename T>
bool NARO_RegistryValue<T>::deleteValue (void)
{
  const LSTATUS status = RegDeleteKeyValueW (m_hive, m_subKey, m_valueName);
  // A value that was already gone counts as deleted.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// The template bodies live in this source file, so a further T needs its own line here or its
// users will not link.
template class NARO_RegistryValue<bool>;
template class NARO_RegistryValue<int>;
template class NARO_RegistryValue<std::wstring>;
template class NARO_RegistryValue<std::vector<std::wstring>>;
