// Shared helpers of the registry-backed tests: raw reads and writes that bypass the
// code under test, and a fixed key-name table (names differ per keyboard layout).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <utility/ov_utility/ov_keybind.h>

namespace ovtest
{
  // The bytes of a value as stored, with its type. Look at present first: it is set only when both
  // reads succeeded, and an existing value may well have no data.
  struct RawValue
  {
    bool                 present = false;
    DWORD                type    = 0;
    std::vector<uint8_t> data;
  };

  // Reads in two calls, first the size, then the data. RRF_NOEXPAND keeps environment variables in
  // a REG_EXPAND_SZ as written, so a test sees the stored text and type, not the expanded ones.
  inline RawValue ReadRaw (HKEY hive, const wchar_t* subKey, const wchar_t* name)
  {
    RawValue v;
    DWORD size = 0;
    if (RegGetValueW (hive, subKey, name, RRF_RT_ANY | RRF_NOEXPAND, &v.type, nullptr, &size) != ERROR_SUCCESS)
      return v;
    v.data.resize (size);
    if (RegGetValueW (hive, subKey, name, RRF_RT_ANY | RRF_NOEXPAND, &v.type, v.data.data (), &size) != ERROR_SUCCESS)
      return { };
    // The first call may report more room than the data needs, so the buffer is cut to the size
    // the second call wrote.
    v.data.resize (size);
    v.present = true;
    return v;
  }

  inline bool WriteRaw (HKEY hive, const wchar_t* subKey, const wchar_t* name, DWORD type, const void* data, DWORD size)
  {
    return RegSetKeyValueW (hive, subKey, name, type, data, size) == ERROR_SUCCESS;
  }

  inline bool WriteDword (HKEY hive, const wchar_t* subKey, const wchar_t* name, DWORD v)
  {
    return WriteRaw (hive, subKey, name, REG_DWORD, &v, sizeof (v));
  }

  inline bool WriteBool (HKEY hive, const wchar_t* subKey, const wchar_t* name, bool v)
  {
    // A bool is stored as one REG_BINARY byte, not as a DWORD.
    const BYTE b = v ? 1 : 0;
    return WriteRaw (hive, subKey, name, REG_BINARY, &b, 1);
  }

  inline bool WriteString (HKEY hive, const wchar_t* subKey, const wchar_t* name, const std::wstring& v, DWORD type = REG_SZ)
  {
    // The size is in bytes and includes the terminating NUL: two characters make (2 + 1) * 2 = 6
    // bytes.
    return WriteRaw (hive, subKey, name, type, v.c_str (), static_cast<DWORD> ((v.size () + 1) * sizeof (wchar_t)));
  }

  // False for any failure to open the key for reading, not only for a missing one.
  inline bool KeyExists (HKEY hive, const wchar_t* subKey)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (hive, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey (key);
    return true;
  }

  inline void DeleteTree (HKEY hive, const wchar_t* subKey)
  {
    // The results are ignored, so a key that does not exist is no error and tests can call this
    // before and after their work.
    RegDeleteTreeW (hive, subKey);
    RegDeleteKeyW (hive, subKey);
  }

  // A US-style layout reported the way systems do: upper-case names, some abbreviated.
  class FixedKeyNames : public OV_KeyNameSource
  {
  public:
    std::wstring rawName (int vk) override
    {
      // The virtual-key codes of letters and digits equal their ASCII codes, so the code is its
      // own name.
      if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return std::wstring (1, static_cast<wchar_t> (vk));
      // The left-hand keys 160, 162 and 164 are called the same as 16, 17 and 18, and only the
      // right-hand ones name their side. Changing a name here changes what the key-binding tests
      // can parse.
      switch (vk)
      {
        case 8:   return L"BACKSPACE";
        case 9:   return L"TAB";
        case 13:  return L"ENTER";
        case 16:  return L"SHIFT";
        case 17:  return L"CTRL";
        case 18:  return L"ALT";
        case 27:  return L"ESC";
        case 32:  return L"SPACE";
        case 33:  return L"PAGE UP";
        case 34:  return L"PAGE DOWN";
        case 45:  return L"INS";      // replaced by the fixed name "Insert"
        case 46:  return L"DEL";
        case 91:  return L"LEFT WINDOWS";
        case 107: return L"NUM +";
        case 144: return L"NUM LOCK";
        case 160: return L"SHIFT";
        case 161: return L"RIGHT SHIFT";
        case 162: return L"CTRL";
        case 163: return L"RIGHT CTRL";
        case 164: return L"ALT";
        case 165: return L"RIGHT ALT";
        case 187: return L"=";
        case 189: return L"-";
        case 200: return L"SPACE";    // a second key of the same name: the first one keeps it
        default:  return L"";         // e.g. 7: a code without a name
      }
    }
  };

  inline FixedKeyNames& FixedKeyNameTable (void)
  {
    // One object for the whole process, so the pointer the tests hand over as name source stays
    // valid until it is replaced.
    static FixedKeyNames names;
    return names;
  }
}
