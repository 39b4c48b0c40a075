// Helpers shared by the store scanners (see store_util.h).
#include "stores/store_util.h"
#include "stores/store_origin.h"

#include "utility/games/naro_app_record.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/ov_utility/naro_process_launch.h"
#include "utility/ov_utility/naro_program_hooks.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_exe_icons.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_set>

// ---- Paths ----------------------------------------------------------------------------

static wchar_t _Lower (wchar_t c)
{
  // Folds only A to Z, so results do not depend on the locale; an accented letter matches only
  // itself.
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t> (c - L'A' + L'a') : c;
}

bool NARO_Store_EqualsI (std::wstring_view a, std::wstring_view b)
{
  if (a.size () != b.size ())
    return false;
  for (size_t i = 0; i < a.size (); ++i)
    if (_Lower (a [i]) != _Lower (b [i]))
      return false;
  return true;
}

bool NARO_Store_ContainsI (std::wstring_view text, std::wstring_view needle)
{
  // An empty needle is found in every text, even an empty one.
  if (needle.empty ())
    return true;
  // The bound adds to i instead of subtracting from the text size, so a needle longer than the
  // text ends the loop at once and no unsigned value wraps.
  for (size_t i = 0; i + needle.size () <= text.size (); ++i)
    if (NARO_Store_EqualsI (text.substr (i, needle.size ()), needle))
      return true;
  return false;
}

bool NARO_Store_EndsWithI (std::wstring_view text, std::wstring_view suffix)
{
  // The length test must come first, because the subtraction would wrap for a text shorter than
  // the suffix.
  return text.size () >= suffix.size () && NARO_Store_EqualsI (text.substr (text.size () - suffix.size ()), suffix);
}

// Brings a path to the one form that the joins and comparisons here rely on: backslashes only and
// none at the end, except in a root. With trimBlanks, spaces, tabs and double quotes are also cut
// from both ends, as in a quoted command path. Empty input, or input that is nothing but blanks,
// gives an empty path.
std::wstring NARO_Store_NormalizePath (std::wstring_view path, bool trimBlanks)
{
  size_t b = 0, e = path.size ();
  if (trimBlanks)
  {
    auto blank = [] (wchar_t c) { return c == L' ' || c == L'\t' || c == L'"'; };
    while (b < e && blank (path [b]))
      ++b;
    while (e > b && blank (path [e - 1]))
      --e;
  }
  if (b == e)
    return std::wstring ();

  std::wstring out (path.substr (b, e - b));
  for (wchar_t& c : out)
    if (c == L'/')
      c = L'\\';
  out = NARO_Util_NormalizePath (out);
  // Stops at three characters so that "C:\" keeps its backslash; "C:" alone would mean the current
  // folder of that drive.
  while (out.size () > 3 && out.back () == L'\\')
    out.pop_back ();
  return out;
}

// Puts rel below base even when rel starts with slashes: "C:\Games" and "/bin/a.exe" give
// "C:\Games\bin\a.exe". An empty base gives an empty result, not a relative path, and a rel that
// is empty or only slashes gives the base.
std::wstring NARO_Store_JoinPath (std::wstring_view base, std::wstring_view rel, bool trimBlanks)
{
  std::wstring b = NARO_Store_NormalizePath (base, trimBlanks);
  if (b.empty ())
    return std::wstring ();
  std::wstring r (rel);
  for (wchar_t& c : r)
    if (c == L'/')
      c = L'\\';
  const size_t first = r.find_first_not_of (L'\\');
  if (first == std::wstring::npos)
    return b;
  r.erase (0, first);
  // A drive root already ends in a backslash after normalising, so one is added only where it is
  // missing.
  if (b.back () != L'\\')
    b.push_back (L'\\');
  return NARO_Store_NormalizePath (b + r, trimBlanks);
}

std::wstring NARO_Store_LastComponent (std::wstring_view path)
{
  // A path without a separator is returned whole, and one that ends in a separator gives an empty
  // name.
  const size_t cut = path.find_last_of (L"\\/");
  return std::wstring (cut == std::wstring_view::npos ? path : path.substr (cut + 1));
}

// ---- Registry -------------------------------------------------------------------------

static naro_store_registry_ops_s _RealRegistryOps (void)
{
  return { RegOpenKeyExW, RegEnumKeyExW, RegGetValueW, RegCloseKey };
}

static naro_store_registry_ops_s& _RegistryOps (void)
{
  // Starts with the real Windows calls on first use. The helpers that go through this table follow
  // a replacement; NARO_Store_ReadRegText calls the registry directly and does not.
  static naro_store_registry_ops_s ops = _RealRegistryOps ();
  return ops;
}

void NARO_Store_SetRegistryOps (const naro_store_registry_ops_s* ops)
{
  // The table is copied, so the caller's structure need not outlive the call, and null puts the
  // real calls back. The shared table has no lock, so it must not be swapped while another thread
  // reads the registry through it.
  _RegistryOps () = ops != nullptr ? *ops : _RealRegistryOps ();
}

const naro_store_registry_ops_s& NARO_Store_RegistryOps (void)
{
  return _RegistryOps ();
}

// Asks for the size first and then reads, because the length is not known beforehand. A missing
// value, another type and a failed read all give empty text, so a caller cannot tell them from a
// value that is empty.
std::wstring NARO_Store_ReadRegSZ (HKEY key, const wchar_t* subKey, const wchar_t* value)
{
  constexpr int kAttempts = 4;
  const naro_store_registry_ops_s& ops = _RegistryOps ();

  DWORD bytes = 0;
  if (ops.getValue (key, subKey, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes < 2)
    return std::wstring ();

  std::wstring text;
  LSTATUS      status = ERROR_MORE_DATA;
  // The value may grow between the size query and the read. Each ERROR_MORE_DATA brings back the
  // new size for the next attempt, and the limit ends the loop if the value keeps changing.
  for (int attempt = 0; attempt < kAttempts && status == ERROR_MORE_DATA; ++attempt)
  {
    // Rounds an odd byte count up, so 7 bytes get room for 4 characters.
    text.assign ((bytes + 1) / sizeof (wchar_t), L'\0');
    DWORD size = static_cast<DWORD> (text.size () * sizeof (wchar_t));
    status = ops.getValue (key, subKey, value, RRF_RT_REG_SZ, nullptr, text.data (), &size);
    bytes  = size;
  }
  if (status != ERROR_SUCCESS)
    return std::wstring ();
  // The returned size covers the terminator, so the text is cut at its first NUL.
  const size_t nul = text.find (L'\0');
  if (nul != std::wstring::npos)
    text.resize (nul);
  return text;
}

// Unlike NARO_Store_ReadRegSZ, this tells a missing value (nullopt) from an empty one (empty
// text), and it also accepts REG_EXPAND_SZ. Such text comes back with its variables unexpanded;
// NARO_Store_ExpandEnvironment can resolve them.
std::optional<std::wstring> NARO_Store_ReadRegText (HKEY key, const wchar_t* value)
{
  constexpr int kAttempts = 4;
  DWORD   type   = 0, bytes = 0;
  LSTATUS status = RegQueryValueExW (key, value, nullptr, &type, nullptr, &bytes);
  for (int attempt = 0; attempt < kAttempts && status == ERROR_SUCCESS; ++attempt)
  {
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      return std::nullopt;
    // One character more than asked for, so that a value stored without its NUL still
    // ends in one.
    std::wstring text (bytes / sizeof (wchar_t) + 1, L'\0');
    // Only the real byte count is offered to the call, which leaves the extra character of the
    // buffer untouched as the closing NUL.
    DWORD size = bytes;
    status = RegQueryValueExW (key, value, nullptr, &type, reinterpret_cast<BYTE*> (text.data ()), &size);
    if (status == ERROR_MORE_DATA)
    {
      bytes  = size;
      // Set back to success only to pass the loop condition, so that the next attempt runs with
      // the larger size.
      status = ERROR_SUCCESS;
      continue;
    }
    if (status != ERROR_SUCCESS)
      break;
    // The call may have stored less than the buffer holds, so the length follows the size it
    // returned before the cut at the NUL.
    text.resize (std::min<size_t> (size / sizeof (wchar_t), text.size ()));
    const size_t nul = text.find (L'\0');
    if (nul != std::wstring::npos)
      text.resize (nul);
    return text;
  }
  return std::nullopt;
}

// Gives null on failure, which NARO_Store_CloseKey accepts; a key that was opened must be closed
// by the caller.
HKEY NARO_Store_OpenKey (HKEY root, const wchar_t* subKey, REGSAM sam)
{
  HKEY key = nullptr;
  if (_RegistryOps ().openKey (root, subKey, 0, sam, &key) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

void NARO_Store_CloseKey (HKEY key)
{
  if (key != nullptr)
    _RegistryOps ().closeKey (key);
}

std::vector<naro_store_subkey_s> NARO_Store_EnumSubkeys (HKEY key)
{
  constexpr DWORD kNameChars = 256;
  // A registry key holds far fewer subkeys; the bound only keeps a broken answer finite.
  constexpr DWORD kMaxIndex  = 1u << 20;

  std::vector<naro_store_subkey_s> out;
  const naro_store_registry_ops_s& ops = _RegistryOps ();
  for (DWORD index = 0; index < kMaxIndex; ++index)
  {
    wchar_t  name [kNameChars];
    // Reset on every round, because the call replaces the buffer size with the length of the name
    // it returned.
    DWORD    chars = kNameChars;
    FILETIME time  = { };
    const LSTATUS status = ops.enumKey (key, index, name, &chars, nullptr, nullptr, nullptr, &time);
    if (status == ERROR_NO_MORE_ITEMS)
      break;
    // One entry that cannot be read is passed over and the listing goes on with the next index.
    if (status != ERROR_SUCCESS)
      continue;
    // The name's length comes from the call, and the two halves of the write time are joined into
    // one 64-bit number that can be compared directly.
    out.push_back ({ std::wstring (name, chars),
                     (static_cast<uint64_t> (time.dwHighDateTime) << 32) | time.dwLowDateTime });
  }
  return out;
}

void NARO_Store_ForEachSubkey (HKEY key, REGSAM sam, NARO_SubkeyOrder order,
                               const std::function<void (const std::wstring& name, HKEY subkey)>& visit)
{
  // All names are collected before the first visit, so a visitor that adds or deletes subkeys
  // cannot shift the indexes of a running enumeration. The reversed order also needs the full
  // list.
  std::vector<naro_store_subkey_s> subkeys = NARO_Store_EnumSubkeys (key);
  if (order == NARO_SubkeyOrder::LastFirst)
    std::reverse (subkeys.begin (), subkeys.end ());
  for (const naro_store_subkey_s& subkey : subkeys)
  {
    HKEY opened = NARO_Store_OpenKey (key, subkey.name.c_str (), sam);
    // A subkey that was deleted meanwhile or denies access is skipped without telling the visitor.
    if (opened == nullptr)
      continue;
    // The handle is valid only during the visit, as it is closed right after; a visitor must
    // neither keep nor close it.
    visit (subkey.name, opened);
    NARO_Store_CloseKey (opened);
  }
}

// ---- Hosts ------------------------------------------------------------------------------

std::wstring NARO_Store_ConfiguredOrigin (const wchar_t* value, const wchar_t* builtIn, const char* area)
{
  std::wstring origin = NARO_Store_ReadMachineValue (value);
  // The slashes must go before the check, which refuses any "/" after the scheme.
  while (! origin.empty () && origin.back () == L'/')
    origin.pop_back ();
  if (! origin.empty () && ! NARO_Store_IsAllowedOrigin (origin))
  {
    LOG_WARNING << "[" << area << "] Ignoring the configured " << value << " \"" << origin << "\": not an allowed origin";
    origin.clear ();
  }
  return origin.empty () ? std::wstring (builtIn) : origin;
}

bool NARO_Store_IsAllowedOrigin (std::wstring_view origin)
{
  std::wstring_view rest;
  bool              secure = false;
  if (origin.substr (0, 8) == L"https://")
    rest = origin.substr (8), secure = true;
  else if (origin.substr (0, 7) == L"http://")
    rest = origin.substr (7);
  else
    return false;
  // Rules out a path, query, fragment, user name or space, so callers can append their own path to
  // the origin.
  if (rest.empty () || rest.find_first_of (L"/?#@\\ ") != std::wstring_view::npos)
    return false;

  std::wstring_view host = rest;
  // An IPv6 address has colons of its own, so its host runs to the closing bracket, and only a
  // port may follow that.
  if (host.front () == L'[')
  {
    const size_t close = host.find (L']');
    if (close == std::wstring_view::npos)
      return false;
    const std::wstring_view after = host.substr (close + 1);
    if (! after.empty () && after.front () != L':')
      return false;
    host = host.substr (0, close + 1);
  }
  else if (const size_t colon = host.find (L':'); colon != std::wstring_view::npos)
    host = host.substr (0, colon);
  if (host.empty ())
    return false;
  // The search starts behind the host, which skips the colons inside "[::1]". A colon with nothing
  // after it is refused, and so is a second colon, because it would be part of the port text.
  if (const size_t colon = rest.find (L':', host.size ()); colon != std::wstring_view::npos)
  {
    const std::wstring_view port = rest.substr (colon + 1);
    if (port.empty () || port.size () > 5 || port.find_first_not_of (L"0123456789") != std::wstring_view::npos)
      return false;
  }
  return secure || host == L"127.0.0.1" || host == L"[::1]" || NARO_Store_EqualsI (host, L"localhost");
}

std::wstring NARO_Store_ReadMachineValue (const wchar_t* value)
{
  // Names the 64-bit registry view explicitly, so 32-bit and 64-bit builds read the same key.
  HKEY key = NARO_Store_OpenKey (HKEY_LOCAL_MACHINE, NARO_Store_MachineConfigKey, KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  if (key == nullptr)
    return std::wstring ();
  std::wstring text = NARO_Store_ReadRegSZ (key, nullptr, value);
  NARO_Store_CloseKey (key);
  return text;
}

// ---- Environment ----------------------------------------------------------------------

std::wstring NARO_Store_ExpandEnvironment (const std::wstring& text)
{
  // Text without a percent sign cannot hold a variable, so it skips both system calls. A failed
  // expansion also returns the text unchanged.
  if (text.find (L'%') == std::wstring::npos)
    return text;
  // The first call only reports the needed length, terminator included; the second fills the
  // buffer, and the cut at the NUL removes the terminator again.
  const DWORD chars = ExpandEnvironmentStringsW (text.c_str (), nullptr, 0);
  if (chars == 0)
    return text;
  std::wstring out (chars, L'\0');
  if (ExpandEnvironmentStringsW (text.c_str (), out.data (), chars) == 0)
    return text;
  const size_t nul = out.find (L'\0');
  if (nul != std::wstring::npos)
    out.resize (nul);
  return out;
}

// ---- Shell links ------------------------------------------------------------------------

namespace
{
  // Bounded little-endian reads over one file's bytes.
  struct reader_s
  {
    const uint8_t* data;
    size_t         size;

    // The length is compared with what is left after at, because at + n could wrap for a huge n.
    // The readers below check nothing themselves, so this must have approved a range before they
    // are used on it.
    bool has (size_t at, size_t n) const { return at <= size && n <= size - at; }
    uint16_t u16 (size_t at) const { return static_cast<uint16_t> (data [at] | (data [at + 1] << 8)); }
    uint32_t u32 (size_t at) const
    {
      return static_cast<uint32_t> (data [at]) | (static_cast<uint32_t> (data [at + 1]) << 8) |
             (static_cast<uint32_t> (data [at + 2]) << 16) | (static_cast<uint32_t> (data [at + 3]) << 24);
    }
    // UTF-16 text at [at, end) up to its first NUL.
    std::wstring wideText (size_t at, size_t end) const
    {
      std::wstring out;
      // Stops before an odd last byte, so no half character is read beyond the end.
      for (size_t i = at; i + 1 < end; i += 2)
      {
        const wchar_t c = static_cast<wchar_t> (u16 (i));
        if (c == L'\0')
          break;
        out.push_back (c);
      }
      return out;
    }
    // ANSI text (system code page) at [at, end) up to its first NUL.
    std::wstring ansiText (size_t at, size_t end) const
    {
      size_t n = 0;
      while (at + n < end && data [at + n] != 0)
        ++n;
      return ansiChars (at, n);
    }
    std::wstring ansiChars (size_t at, size_t n) const
    {
      if (n == 0)
        return std::wstring ();
      // The first conversion only counts characters, since an ANSI byte count need not equal the
      // UTF-16 length.
      const int chars = MultiByteToWideChar (CP_ACP, 0, reinterpret_cast<const char*> (data + at), static_cast<int> (n), nullptr, 0);
      std::wstring out (chars > 0 ? chars : 0, L'\0');
      if (chars > 0)
        MultiByteToWideChar (CP_ACP, 0, reinterpret_cast<const char*> (data + at), static_cast<int> (n), out.data (), chars);
      return out;
    }
  };

  constexpr uint8_t kLinkClsid [16] = { 0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 };

  enum : uint32_t
  {
    kHasLinkTargetIDList = 1u << 0, kHasLinkInfo     = 1u << 1, kHasName       = 1u << 2,
    kHasRelativePath     = 1u << 3, kHasWorkingDir   = 1u << 4, kHasArguments  = 1u << 5,
    kHasIconLocation     = 1u << 6, kIsUnicode       = 1u << 7, kForceNoLinkInfo = 1u << 8,
    kHasExpString        = 1u << 9,
  };

  constexpr uint32_t kLinkInfoMinSize         = 28;
  constexpr uint32_t kLinkInfoUnicodeHeader   = 0x24;
  constexpr uint32_t kEnvironmentBlockSig     = 0xA0000001u;
  // The offsets and this minimum fit together: the ANSI field covers 8 to 268, the Unicode field
  // 268 to 788, and 788 is 0x314. A block of at least this size therefore holds both fields whole.
  constexpr uint32_t kEnvironmentBlockMinSize = 0x314;
  constexpr size_t   kEnvTargetAnsiAt         = 8;
  constexpr size_t   kEnvTargetAnsiBytes      = 260;
  constexpr size_t   kEnvTargetUnicodeAt      = 268;
  constexpr size_t   kEnvTargetUnicodeBytes   = 520;
}

// Walks the file once from front to back with "at" as the cursor. Each section is present only if
// its flag is set and starts where the last one ended, so even the unwanted ones must be measured
// and stepped over. A section that runs past the data fails the parse; out may then be partly
// filled, so use it only after true.
bool NARO_Store_ParseShellLink (const void* bytes, size_t size, naro_shell_link_s& out)
{
  out = naro_shell_link_s ();
  if (bytes == nullptr || size < NARO_ShellLinkMinBytes)
    return false;
  const reader_s r { static_cast<const uint8_t*> (bytes), size };
  if (r.u32 (0) != NARO_ShellLinkHeaderSize || std::memcmp (r.data + 4, kLinkClsid, sizeof (kLinkClsid)) != 0)
    return false;
  const uint32_t flags = r.u32 (20);

  size_t at = NARO_ShellLinkMinBytes;
  if (flags & kHasLinkTargetIDList)
  {
    if (! r.has (at, 2))
      return false;
    const size_t idList = r.u16 (at);
    if (! r.has (at + 2, idList))
      return false;
    at += 2 + idList;
  }

  if (flags & kHasLinkInfo)
  {
    if (! r.has (at, 4))
      return false;
    const uint32_t infoSize = r.u32 (at);
    // The minimum of 28 bytes covers the fixed fields read below, the last of which sits at 24 to
    // 28. The size also bounds every text in the section.
    if (infoSize < kLinkInfoMinSize || ! r.has (at, infoSize))
      return false;
    const size_t   end        = at + infoSize;
    const uint32_t headerSize = r.u32 (at + 4);
    const uint32_t infoFlags  = r.u32 (at + 8);
    if (! (flags & kForceNoLinkInfo) && (infoFlags & 1u))
    {
      const uint32_t baseOff   = r.u32 (at + 16);
      const uint32_t suffixOff = r.u32 (at + 24);
      uint32_t baseOffW = 0, suffixOffW = 0;
      // The two wide offsets end at byte 36, so they are read only if both the header and the
      // whole section reach that far; otherwise they stay 0 and the ANSI text is used.
      if (headerSize >= kLinkInfoUnicodeHeader && infoSize >= kLinkInfoUnicodeHeader)
      {
        baseOffW   = r.u32 (at + 28);
        suffixOffW = r.u32 (at + 32);
      }
      // Prefers the wide text and falls back to ANSI when its offset is zero or lies outside the
      // section. Both reads stop at the section's end, even if the NUL is missing.
      auto text = [&] (uint32_t wideOff, uint32_t ansiOff) {
        if (wideOff != 0 && wideOff < infoSize)
          return r.wideText (at + wideOff, end);
        if (ansiOff != 0 && ansiOff < infoSize)
          return r.ansiText (at + ansiOff, end);
        return std::wstring ();
      };
      // The path is stored in two parts: a base of "D:\Games\" and a suffix of "Foo\foo.exe" give
      // the full target. Either part may be empty.
      out.target = text (baseOffW, baseOff) + text (suffixOffW, suffixOff);
    }
    // Jumps by the stated size, whatever was read inside the section.
    at = end;
  }

  // The counts in front of the strings are in characters, so a count of 10 takes 20 bytes in a
  // Unicode link and 10 in an ANSI one.
  const size_t unit = (flags & kIsUnicode) ? 2 : 1;
  // Reads one counted string and moves the cursor behind it; null means step over it without
  // keeping the text.
  auto readString = [&] (std::wstring* into) -> bool {
    if (! r.has (at, 2))
      return false;
    const size_t count = r.u16 (at);
    at += 2;
    if (! r.has (at, count * unit))
      return false;
    if (into != nullptr)
    {
      *into = unit == 2 ? r.wideText (at, at + count * 2) : r.ansiChars (at, count);
    }
    at += count * unit;
    return true;
  };
  // The file stores these strings in exactly this order, so a skipped or swapped line would read
  // the later ones from the wrong place.
  if ((flags & kHasName)         && ! readString (nullptr))             return false;
  if ((flags & kHasRelativePath) && ! readString (&out.relative_path))  return false;
  if ((flags & kHasWorkingDir)   && ! readString (&out.working_dir))    return false;
  if ((flags & kHasArguments)    && ! readString (&out.arguments))      return false;
  if ((flags & kHasIconLocation) && ! readString (nullptr))             return false;

  // The environment block is only a fallback for a link that gave no target so far. Its path may
  // hold variables, which _AddShortcut expands.
  if (out.target.empty () && (flags & kHasExpString))
  {
    while (r.has (at, 4))
    {
      const uint32_t blockSize = r.u32 (at);
      // A size below 8 cannot hold the size and signature, and it also marks the end of the list.
      // Stopping here keeps the loop from standing still on a size of 0. Damage in this part ends
      // the search but does not fail the parse.
      if (blockSize < 8 || ! r.has (at, blockSize))
        break;
      if (r.u32 (at + 4) == kEnvironmentBlockSig && blockSize >= kEnvironmentBlockMinSize)
      {
        out.target = r.wideText (at + kEnvTargetUnicodeAt, at + kEnvTargetUnicodeAt + kEnvTargetUnicodeBytes);
        if (out.target.empty ())
          out.target = r.ansiText (at + kEnvTargetAnsiAt, at + kEnvTargetAnsiAt + kEnvTargetAnsiBytes);
        break;
      }
      at += blockSize;
    }
  }
  return true;
}

static bool _IsInstallerPath (std::wstring_view path)
{
  return NARO_Store_ContainsI (path, L"\\__Installer\\") || NARO_Store_ContainsI (path, L"\\EAInstaller\\");
}

namespace
{
  // Desktop folders are shallow; a deeper walk is a folder link pointing back up.
  constexpr int kShortcutFolderDepth = 32;

  void _AddShortcut (const std::filesystem::directory_entry& entry, std::vector<naro_shortcut_s>& out,
                     std::unordered_set<std::wstring>& seen)
  {
    namespace fs = std::filesystem;
    std::error_code fec;
    const fs::path& file = entry.path ();
    if (! NARO_Store_EqualsI (file.extension ().wstring (), L".lnk"))
      return;
    // The size is checked before anything is read, so a file too small for a header or too large
    // for a shortcut costs no memory.
    const uintmax_t bytes = entry.file_size (fec);
    if (fec || bytes < NARO_ShellLinkMinBytes || bytes > NARO_ShellLinkMaxBytes)
      return;

    std::string data;
    {
      std::ifstream in (file, std::ios::binary);
      if (! in)
        return;
      data.resize (static_cast<size_t> (bytes));
      in.read (data.data (), static_cast<std::streamsize> (data.size ()));
      // The file may have shrunk since its size was taken, so only the bytes that were really read
      // are parsed.
      data.resize (static_cast<size_t> (in.gcount ()));
    }
    naro_shell_link_s link;
    if (! NARO_Store_ParseShellLink (data.data (), data.size (), link))
    {
      LOG_VERBOSE << L"Could not parse the shortcut " << file.wstring ();
      return;
    }

    // A link without an absolute target may still have a relative one, which counts from the
    // folder of the shortcut file.
    std::wstring target = NARO_Store_ExpandEnvironment (link.target);
    if (target.empty () && ! link.relative_path.empty ())
      target = NARO_Store_JoinPath (file.parent_path ().wstring (), NARO_Store_ExpandEnvironment (link.relative_path));
    target = NARO_Store_NormalizePath (target);

    // The length test drops a target that is nothing but ".exe". Installer paths are left out
    // because they do not start the game.
    if (target.size () <= 4 || ! NARO_Store_EndsWithI (target, L".exe") || _IsInstallerPath (target))
      return;
    // Compared in lower case, so two shortcuts to one program in different case count once and the
    // first one found stays. The target is marked only after the filters have accepted it.
    if (! seen.insert (NARO_Util_ToLowerW (target)).second)
      return;

    naro_shortcut_s s;
    s.name        = file.stem ().wstring ();
    s.target      = std::move (target);
    s.working_dir = NARO_Store_NormalizePath (NARO_Store_ExpandEnvironment (link.working_dir));
    s.arguments   = link.arguments;
    out.push_back (std::move (s));
  }

  // One folder, its subfolders in place (the order a recursive listing gives).  A folder
  // that cannot be entered or listed to its end is skipped with a line: one bad
  // subfolder never costs the shortcuts beside it.
  void _ListShortcutsIn (const std::filesystem::path& folder, int depth, std::vector<naro_shortcut_s>& out,
                         std::unordered_set<std::wstring>& seen)
  {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Errors go into ec instead of being thrown. A failure to open or advance ends only this
    // folder's loop, and the caller goes on with the next entry.
    fs::directory_iterator it (folder, fs::directory_options::skip_permission_denied, ec);
    for (; ! ec && it != fs::directory_iterator (); it.increment (ec))
    {
      std::error_code fec;
      if (it->is_directory (fec))
      {
        // Symbolic links to folders are not entered, and the depth limit stops loops made by other
        // kinds of folder link.
        if (! it->is_symlink (fec) && depth < kShortcutFolderDepth)
          _ListShortcutsIn (it->path (), depth + 1, out, seen);
        continue;
      }
      _AddShortcut (*it, out, seen);
    }
    if (ec)
      LOG_VERBOSE << L"Skipping the folder " << folder.wstring () << L" while looking for shortcuts: "
                  << OV_UTF8ToWide (ec.message ());
  }
}

std::vector<naro_shortcut_s> NARO_Store_ListShortcuts (const std::vector<std::wstring>& folders)
{
  std::vector<naro_shortcut_s>     out;
  // Shared by all folders, so when two of them hold a shortcut to the same program, the folder
  // listed first wins.
  std::unordered_set<std::wstring> seen;
  for (const std::wstring& folder : folders)
    if (! folder.empty ())
      _ListShortcutsIn (std::filesystem::path (folder), 0, out, seen);
  return out;
}

// Picks the shortcut for a game installed in folder: the first whose name equals one of the names,
// else the first that points into the folder, else null. Among several name matches the order of
// the shortcuts decides, not that of the names. The result points into the given vector and is
// valid only as long as that stays unchanged.
const naro_shortcut_s* NARO_Store_ChooseShortcut (const std::wstring& folder, const std::vector<std::wstring>& names,
                                                   const std::vector<naro_shortcut_s>& shortcuts)
{
  if (folder.empty ())
    return nullptr;
  std::wstring prefix = NARO_Util_ToLowerW (folder);
  // The closing backslash keeps "C:\Games\Foo" from matching a program in "C:\Games\Foobar".
  if (prefix.back () != L'\\')
    prefix.push_back (L'\\');

  const naro_shortcut_s* first = nullptr;
  for (const naro_shortcut_s& s : shortcuts)
  {
    const std::wstring target = NARO_Util_ToLowerW (s.target);
    if (target.size () < prefix.size () || target.compare (0, prefix.size (), prefix) != 0 ||
        ! PathFileExistsW (s.target.c_str ()))
      continue;
    for (const std::wstring& name : names)
      if (! name.empty () && NARO_Store_EqualsI (name, s.name))
        return &s;
    if (first == nullptr)
      first = &s;
  }
  return first;
}

// ---- Artwork ----------------------------------------------------------------------------

std::wstring NARO_Store_ResolveArtworkFile (app_record_s& record, int kind, bool* found, bool* storeCover)
{
  const std::wstring folder = record.GetAssetsFolder ();
  std::wstring       user   = record.FindArtworkFile (kind);
  // Tells whether the user's own artwork was found; a store cover or an extracted icon returned
  // further down leaves it false.
  if (found != nullptr)
    *found = ! user.empty ();
  if (! user.empty ())
    return user;

  if (kind == 1)
  {
    const std::wstring cover = folder + L"cover-original.jpg";
    if (folder.empty () || ! PathFileExistsW (cover.c_str ()))
      return std::wstring ();
    if (storeCover != nullptr)
      *storeCover = true;
    return cover;
  }
  if (kind == 0 && ! folder.empty ())
  {
    // The icon comes from launch option 0, so a record without that option gets none. It is
    // written into the assets folder, and the path is returned only if that succeeded.
    const auto         it     = record.launch_configs.find (0);
    const std::wstring exe    = it != record.launch_configs.end () ? it->second.executable_path : std::wstring ();
    const std::wstring target = folder + L"icon-original.png";
    if (! exe.empty () && NARO_Util_SaveExtractExeIcon (exe, target))
      return target;
  }
  return std::wstring ();
}

bool NARO_Store_FollowsInstantPlay (app_record_s& record, bool ignoreInstantPlay, app_record_s::launch_config_s* option)
{
  // An option other than the platform default is launched directly, even if the caller asked to
  // ignore instant play.
  if (option != nullptr && ! record.IsPlatformDefault (option))
    return true;
  if (ignoreInstantPlay)
    return false;
  // A game's own setting of 1 forces it on, 0 defers to the record's general answer, and other
  // values turn it off.
  switch (record.metadata.InstantPlay)
  {
    case 1:  return true;
    case 0:  return record.IsInstantPlayEnabled ();
    default: return false;
  }
}

void NARO_Store_RecordClientLaunch (app_record_s& record, const app_record_s::launch_request_s& request,
                                    const std::wstring& title, const std::wstring& path, const std::wstring& arguments,
                                    const std::wstring& folder)
{
  // The mutex is recursive, so NARO_Store_StartClient can call this while it already holds the
  // lock.
  std::lock_guard<std::recursive_mutex> lock (NARO_GamingCollection::GetInstance ().mutex);
  NARO_App_MarkStoreLaunch (record, request.tick, NARO_StoreLaunchHoldMs);
  // The hook may be unset, in which case the launch is marked but no jump list entry is added.
  if (const auto addJumpList = NARO_ProgramHooks ().addJumpList)
    addJumpList (title, path, arguments, folder, request.config != nullptr ? request.config->executable_path : std::wstring (),
                 request.with_service && ! request.local_injection);
}

bool NARO_Store_StartClient (app_record_s& record, const app_record_s::launch_request_s& request, const std::wstring& title,
                             const std::wstring& program, const std::wstring& arguments, const std::wstring& directory)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  // Held until the launch is recorded, so that a start failing at once cannot be seen by
  // the running scan before the hold it must end exists.
  std::lock_guard<std::recursive_mutex> lock (collection.mutex);
  // The slot is claimed before the process starts and handed to it. If the start fails, it has to
  // be released again, or it would stay taken with no process behind it.
  launch_slot_s* slot = collection.ClaimLaunchSlot (record.id, record.store, true);
  if (! NARO_Util_CreateProcess (program, arguments, directory, nullptr, slot))
  {
    if (slot != nullptr)
      NARO_GamingCollection::ReleaseLaunchSlot (*slot);
    return false;
  }
  // Without a given directory, the folder of the program is recorded instead.
  NARO_Store_RecordClientLaunch (record, request, title, program, arguments,
                                 directory.empty () ? NARO_Util_GetParentFolder (program) : directory);
  return true;
}

// Merges two lookups by rank: a 0 from either wins, then a 2, and 1 remains only when neither of
// those occurred. So 2 and 0 give 0, while 1 and 2 give 2.
int NARO_Store_CombineCoverResults (int first, int second)
{
  if (first == 0 || second == 0)
    return 0;
  return (first == 2 || second == 2) ? 2 : 1;
}

int NARO_Store_LookUpCoverByName (const std::string& title, const std::wstring& target)
{
  // A title that is empty or only dots has nothing to search for, so it returns 1 without a query,
  // as does an empty target.
  if (title.find_first_not_of ('.') == std::string::npos || target.empty ())
    return 1;
  return NARO_IGDB_QueryAndDownload (L"search/" + NARO_Util_URLEncode (title), target, title);
}

// ---- Names ------------------------------------------------------------------------------

bool NARO_Store_IsSafeFolderName (std::string_view name)
{
  // Blanks are trimmed first, so a name such as " .. " is judged as ".." and refused as only dots.
  size_t b = 0, e = name.size ();
  while (b < e && (name [b] == ' ' || name [b] == '\t'))
    ++b;
  while (e > b && (name [e - 1] == ' ' || name [e - 1] == '\t'))
    --e;
  if (b == e)
    return false;
  bool onlyDots = true;
  for (size_t i = b; i < e; ++i)
  {
    const unsigned char c = static_cast<unsigned char> (name [i]);
    // The control character test also stops a zero byte before strchr, which would otherwise match
    // its own terminator. Bytes from 0x80 up pass, so UTF-8 names are accepted.
    if (c < 0x20 || c == 0x7F || std::strchr ("\\/:*?\"<>|", c) != nullptr)
      return false;
    if (c != '.')
      onlyDots = false;
  }
  return ! onlyDots;
}
