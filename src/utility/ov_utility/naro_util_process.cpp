// Process helpers (see naro_util_process.h).
#include "naro_util_process.h"

#include <objbase.h>

#include "naro_registry_settings.h"
#include "../ov_log/ov_log.h"

// Wraps Win32 calls that inspect, end and identify processes, and adds an install identifier, a
// Base64 encoder and image path comparisons. The functions that open another process close its
// handle before they return, and a failure comes back as a false, empty, zeroed or "unknown"
// result instead of an exception. The own process and token are function-local statics, shared by
// all callers, who must not close the token.
HANDLE NARO_Util_GetCurrentProcess (void)
{
  static const HANDLE self = GetCurrentProcess ();
  return self;
}

HANDLE NARO_Util_GetCurrentProcessToken (void)
{
  // The static initialiser runs once even when several threads arrive together, so only one token
  // is opened.
  static const HANDLE token = [] () -> HANDLE {
    HANDLE h = nullptr;
    if (!OpenProcessToken (NARO_Util_GetCurrentProcess (), TOKEN_QUERY | TOKEN_DUPLICATE, &h))
      return nullptr;
    return h;
  } ();
  return token;
}

bool NARO_Util_TerminateProcess (DWORD pid)
{
  HANDLE process = OpenProcess (PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr)
    return false;
  const bool ended = TerminateProcess (process, 0) != FALSE;
  CloseHandle (process);
  return ended;
}

bool NARO_Util_TerminateProcessHandle (HANDLE process)
{
  if (process == nullptr || process == INVALID_HANDLE_VALUE)
    return false;
  // A zero wait times out only while the process runs. A handle without SYNCHRONIZE makes the wait
  // fail, which also ends here with false.
  if (WaitForSingleObject (process, 0) != WAIT_TIMEOUT)
    return false;
  return TerminateProcess (process, 0) != FALSE;
}

int32_t NARO_Util_IsProcessAdmin (DWORD pid)
{
  HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr)
    return GetLastError () == ERROR_ACCESS_DENIED ? NARO_ProcessAdmin_Unknown : NARO_ProcessAdmin_No;

  HANDLE token = nullptr;
  if (!OpenProcessToken (process, TOKEN_QUERY, &token))
  {
    // The error is read before CloseHandle, which could replace it.
    const int32_t result = GetLastError () == ERROR_ACCESS_DENIED ? NARO_ProcessAdmin_Unknown : NARO_ProcessAdmin_No;
    CloseHandle (process);
    return result;
  }

  TOKEN_ELEVATION elevation = { };
  DWORD size = sizeof (elevation);
  // Stays Unknown when the token opens but its elevation cannot be read.
  int32_t result = NARO_ProcessAdmin_Unknown;
  if (GetTokenInformation (token, TokenElevation, &elevation, sizeof (elevation), &size))
    result = elevation.TokenIsElevated != 0 ? NARO_ProcessAdmin_Yes : NARO_ProcessAdmin_No;
  CloseHandle (token);
  CloseHandle (process);
  return result;
}

PROCESSENTRY32W NARO_Util_FindSteamProcess (void)
{
  PROCESSENTRY32W found = { };
  HANDLE snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return found;
  PROCESSENTRY32W entry = { };
  // Process32FirstW fails unless the record states its own size.
  entry.dwSize = sizeof (entry);
  for (BOOL ok = Process32FirstW (snapshot, &entry); ok; ok = Process32NextW (snapshot, &entry))
  {
    if (lstrcmpiW (entry.szExeFile, L"steam.exe") == 0)
    {
      found = entry;
      break;
    }
  }
  CloseHandle (snapshot);
  return found;
}

void NARO_Util_GenerateInstallGUID (void)
{
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  if (settings.iDiagnostics <= 0 || !settings.wsInstallGUID.empty ())
    return;

  GUID guid;
  if (FAILED (CoCreateGuid (&guid)))
    return;
  // 36 digits and hyphens, two braces and the terminator make 39.
  wchar_t text [39] = { };
  if (StringFromGUID2 (guid, text, 39) == 0)
    return;

  // Set in memory first: if the registry write fails, this run keeps the GUID and later calls
  // return early.
  settings.wsInstallGUID = text;
  if (settings.regKVInstallGUID.putValueCopy (settings.wsInstallGUID))
    LOG_VERBOSE << "Successfully generated an install GUID !";
}

std::string NARO_Util_Base64UrlEncode (const void* data, size_t size)
{
  static constexpr char alphabet [] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve ((size + 2) / 3 * 4);
  const auto* bytes = static_cast<const unsigned char*> (data);
  uint32_t acc  = 0;
  int      bits = 0;
  for (size_t i = 0; i < size; ++i)
  {
    // Old bits shifted out at the top do not matter: at most 4 are pending before a byte is added,
    // so 12 at most are in use.
    acc = (acc << 8) | bytes [i];
    bits += 8;
    while (bits >= 6)
    {
      bits -= 6;
      out.push_back (alphabet [(acc >> bits) & 0x3F]);
    }
  }
  // Left-over bits are padded with zeros on the right. The single byte 0xFF gives index 63 and
  // leaves two bits, 11, which become 110000 = 48, so the result is "_w".
  if (bits > 0)
    out.push_back (alphabet [(acc << (6 - bits)) & 0x3F]);
  return out;
}

std::wstring NARO_Util_GetWindowProcessImage (HWND hWnd)
{
  DWORD pid = 0;
  if (hWnd == nullptr || GetWindowThreadProcessId (hWnd, &pid) == 0 || pid == 0)
    return { };
  HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr)
    return { };
  wchar_t path [MAX_PATH * 4] = { };
  // Goes in as the buffer's capacity, comes back as the path's length without the terminator.
  DWORD size = ARRAYSIZE (path);
  std::wstring out;
  if (QueryFullProcessImageNameW (process, 0, path, &size))
    out.assign (path, size);
  CloseHandle (process);
  return out;
}

bool NARO_IsSameImagePath (std::wstring_view a, std::wstring_view b)
{
  // Empty never matches, so two paths that could not be read do not count as the same program.
  return !a.empty () && a.size () == b.size () &&
         CompareStringOrdinal (a.data (), static_cast<int> (a.size ()), b.data (), static_cast<int> (b.size ()), TRUE) == CSTR_EQUAL;
}

bool NARO_IsProgramBuildImage (std::wstring_view senderImage, std::wstring_view ownImage,
                               std::wstring_view build64, std::wstring_view build32)
{
  if (NARO_IsSameImagePath (senderImage, ownImage))
    return true;
  auto split = [] (std::wstring_view path, std::wstring_view& folder, std::wstring_view& name) {
    const size_t slash = path.find_last_of (L"\\/");
    // A bare file name has no folder to compare, so it can match only through the full-path test
    // above.
    if (slash == std::wstring_view::npos)
      return false;
    folder = path.substr (0, slash);
    name   = path.substr (slash + 1);
    return true;
  };
  auto isBuild = [&] (std::wstring_view name) {
    return NARO_IsSameImagePath (name, build64) || NARO_IsSameImagePath (name, build32);
  };
  std::wstring_view senderFolder, senderName, ownFolder, ownName;
  return split (senderImage, senderFolder, senderName) && split (ownImage, ownFolder, ownName) &&
         !senderFolder.empty () && NARO_IsSameImagePath (senderFolder, ownFolder) && isBuild (senderName) && isBuild (ownName);
}
