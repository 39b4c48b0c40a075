// Launch behaviours in the registry: value names, field writes and the inherited read.
#include "utility/games/naro_launch_behaviors.h"

#include <vector>

// Stores small per-path choices in the registry and reads them back, either for one path alone or
// merged with its parent folders. Writing and reading turn the path into a value name through the
// same normalisation, so different spellings of one path meet in one value. A write changes a
// single field and keeps its neighbours, while the merged read climbs folder by folder and unpacks
// what it has gathered. Nothing is cached here: each read or write opens the key and closes it
// again.
static bool _UsableFormat (uint32_t v)
{
  const uint32_t format = v >> 24;
  return format == 0 || format == 1;
}

std::wstring NARO_LaunchBehaviors_ValueName (const std::wstring& path)
{
  if (path.empty ())
    return std::wstring ();

  // If GetFullPathNameW fails, the path as given is kept and still gets the clean-up below.
  std::wstring name = path;
  std::vector<wchar_t> buf (MAX_PATH);
  DWORD len = GetFullPathNameW (path.c_str (), static_cast<DWORD> (buf.size ()), buf.data (), nullptr);
  // A return value not below the buffer size is the size needed, terminator included; on success
  // it is the length without the terminator.
  if (len >= buf.size ())
  {
    buf.resize (len);
    len = GetFullPathNameW (path.c_str (), static_cast<DWORD> (buf.size ()), buf.data (), nullptr);
  }
  if (len != 0 && len < buf.size ())
    name.assign (buf.data (), len);

  for (wchar_t& c : name)
    if (c == L'/')
      c = L'\\';

  // "\\?\C:\x" becomes "C:\x", with the colon at index 5. "\\?\UNC\..." has another character
  // there and keeps its prefix.
  if (name.size () > 6 && name.compare (0, 4, L"\\\\?\\") == 0 && name [5] == L':')
    name.erase (0, 4);

  if (! name.empty ())
    CharLowerBuffW (name.data (), static_cast<DWORD> (name.size ()));

  // "c:\" ends as "c:", the same form the parent walk in NARO_LaunchBehaviors_Read reaches by
  // cutting at backslashes.
  while (name.size () > 1 && name.back () == L'\\')
    name.pop_back ();
  return name;
}

// The value's data when it is a REG_DWORD; false for a missing value or any other type.
static bool _QueryDword (HKEY key, const std::wstring& name, uint32_t& out)
{
  DWORD type = 0, data = 0, size = sizeof (data);
  const LSTATUS st = RegQueryValueExW (key, name.c_str (), nullptr, &type, reinterpret_cast<BYTE*> (&data), &size);
  if (st != ERROR_SUCCESS || type != REG_DWORD || size != sizeof (data))
    return false;
  out = data;
  return true;
}

bool NARO_LaunchBehaviors_Write (const std::wstring& path, int32_t mask, int32_t shift, int32_t value)
{
  const std::wstring name = NARO_LaunchBehaviors_ValueName (path);
  if (name.empty ())
    return false;

  HKEY key = nullptr;
  if (RegCreateKeyExW (HKEY_CURRENT_USER, NARO_LAUNCH_BEHAVIORS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;

  uint32_t   old    = 0;
  const bool exists = _QueryDword (key, name, old);
  bool       ok;
  if (exists && ! _UsableFormat (old))
    ok = false;
  else
  {
    const uint32_t m   = static_cast<uint32_t> (mask);
    // Writing service 3 (mask 0xC, shift 2) over 0x01000001 gives 0xC | 0x1 = 0xD, stored as
    // 0x0100000D. The format byte is masked out of the old value so that the zero test below sees
    // only the remaining bits.
    const uint32_t neu = (m & (static_cast<uint32_t> (value) << shift)) | (old & ~m & NARO_LaunchBehavior_KeptBits);
    if (neu == 0)
      ok = exists ? RegDeleteValueW (key, name.c_str ()) == ERROR_SUCCESS : true;
    else
    {
      const DWORD stored = neu | NARO_LaunchBehavior_Format;
      ok = (exists && old == stored) ||
           RegSetValueExW (key, name.c_str (), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*> (&stored), sizeof (stored)) == ERROR_SUCCESS;
    }
  }
  RegCloseKey (key);
  return ok;
}

bool NARO_LaunchBehaviors_WriteAutoStop (const std::wstring& path, int32_t value)
{
  return NARO_LaunchBehaviors_Write (path, NARO_LaunchBehavior_AutoStopMask, NARO_LaunchBehavior_AutoStopShift, value);
}

launch_behaviors_s NARO_LaunchBehaviors_Unpack (uint32_t bits)
{
  launch_behaviors_s b;
  b.auto_stop        = static_cast<int32_t> ((bits >> NARO_LaunchBehavior_AutoStopShift)        & 0x3);
  b.service          = static_cast<int32_t> ((bits >> NARO_LaunchBehavior_ServiceShift)         & 0x3);
  b.steam_appid_txt  = static_cast<int32_t> ((bits >> NARO_LaunchBehavior_SteamAppIdTxtShift)   & 0x3);
  b.ignore_blacklist = static_cast<int32_t> ((bits >> NARO_LaunchBehavior_IgnoreBlacklistShift) & 0x3);
  b.elevation        = static_cast<int32_t> ((bits >> NARO_LaunchBehavior_ElevationShift)       & 0x3);
  return b;
}

launch_behaviors_s NARO_LaunchBehaviors_Read (const std::wstring& path, bool skip_own)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_LAUNCH_BEHAVIORS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return launch_behaviors_s ();

  std::wstring name = NARO_LaunchBehaviors_ValueName (path);
  // Starting at the parent yields what the path would inherit without its own value.
  if (skip_own)
  {
    const size_t p = name.rfind (L'\\');
    name = (p == std::wstring::npos || p == 0) ? std::wstring () : name.substr (0, p);
  }

  static const uint32_t masks [] = { 0x3, 0xC, 0x30, 0xC0, 0x300 };
  uint32_t taken = 0, bits = 0;
  // The nearest non-zero field wins. With 0x4 on "c:\games\a" and 0xD on "c:\games", service comes
  // from the first and auto_stop from the second, giving 0x5.
  while (! name.empty () && taken != NARO_LaunchBehavior_AllFields)
  {
    uint32_t v = 0;
    if (_QueryDword (key, name, v) && _UsableFormat (v))
    {
      for (uint32_t m : masks)
      {
        if ((taken & m) == 0 && (v & m) != 0)
        {
          bits  |= v & m;
          taken |= m;
        }
      }
    }
    const size_t p = name.rfind (L'\\');
    // A bare drive has no backslash left, so it is the last name looked up.
    if (p == std::wstring::npos || p == 0)
      break;
    name.resize (p);
  }
  RegCloseKey (key);
  return NARO_LaunchBehaviors_Unpack (bits);
}

bool NARO_LaunchBehaviors_ReadExact (const std::wstring& path, launch_behaviors_s& out)
{
  // Cleared first, so a false return leaves all fields at 0.
  out = launch_behaviors_s ();
  const std::wstring name = NARO_LaunchBehaviors_ValueName (path);
  if (name.empty ())
    return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_LAUNCH_BEHAVIORS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  uint32_t   v  = 0;
  const bool ok = _QueryDword (key, name, v) && _UsableFormat (v);
  RegCloseKey (key);
  if (ok)
    out = NARO_LaunchBehaviors_Unpack (v);
  return ok;
}
