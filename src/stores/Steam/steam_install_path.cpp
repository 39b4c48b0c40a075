// The Steam client's install folder (see steam_install_path.h).
#include "steam_install_path.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <mutex>

constexpr const wchar_t* _SteamKey = L"SOFTWARE\\Valve\\Steam\\";

// RegGetValueW's flag for the 32-bit registry view; MinGW's headers lack it.
constexpr DWORD _RRF_SUBKEY_WOW6432KEY = 0x00020000;

const wchar_t* NARO_Steam_GetInstallPath (void)
{
  // Filled once by the first successful lookup and never changed afterwards, so readers
  // that saw the flag need no lock.
  static wchar_t           cache [262] = { };
  static std::atomic<bool> found { false };
  static std::mutex        lock;

  if (found.load (std::memory_order_acquire))
    return cache;

  std::lock_guard<std::mutex> guard (lock);
  if (found.load (std::memory_order_relaxed))
    return cache;

  wchar_t path [262] = { };
  DWORD   size = sizeof (path);
  if (RegGetValueW (HKEY_CURRENT_USER, _SteamKey, L"SteamPath", RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS &&
      PathFileExistsW (path))
  {
    wcscpy_s (cache, path);
    found.store (true, std::memory_order_release);
    return cache;
  }

  path [0] = L'\0';
  size = sizeof (path);
  if (RegGetValueW (HKEY_LOCAL_MACHINE, _SteamKey, L"InstallPath", RRF_RT_REG_SZ | _RRF_SUBKEY_WOW6432KEY,
                    nullptr, path, &size) == ERROR_SUCCESS && path [0] != L'\0')
  {
    wcscpy_s (cache, path);
    found.store (true, std::memory_order_release);
    return cache;
  }
  return L"";
}
