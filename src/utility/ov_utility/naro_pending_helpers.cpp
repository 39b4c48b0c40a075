/*
 * Turns Windows error codes into bracketed text and gives the launch code the process's own token
 * and a way to throttle a thread. The functions do not call each other. The token and the
 * looked-up system function are kept in statics, so each is fetched once and a failed fetch is
 * remembered too.
 */
#include "naro_pending_helpers.h"

#include <cwctype>

std::wstring NARO_Util_GetErrorAsWStr (DWORD code, HMODULE module)
{
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  if (module != nullptr)
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t*    buffer = nullptr;
  const DWORD len    = FormatMessageW (flags, module, code, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*> (&buffer), 0, nullptr);
  std::wstring text;
  if (buffer != nullptr)
  {
    text.assign (buffer, len);
    LocalFree (buffer);
  }
  if (const size_t nul = text.find (L'\0'); nul != std::wstring::npos)
    text.resize (nul);
  // Only carriage returns are dropped throughout; line feeds inside the message stay, and blanks
  // go at both ends. A code without text still gives its number, as "[5] ".
  std::wstring clean;
  for (wchar_t c : text)
    if (c != L'\r')
      clean.push_back (c);
  while (!clean.empty () && (clean.back () == L'\n' || std::iswspace (clean.back ())))
    clean.pop_back ();
  size_t start = 0;
  while (start < clean.size () && (clean [start] == L'\n' || std::iswspace (clean [start])))
    ++start;
  return L"[" + std::to_wstring (code) + L"] " + clean.substr (start);
}

HANDLE NARO_Util_GetCurrentProcessToken (void)
{
  static HANDLE token = [] {
    HANDLE h = nullptr;
    return OpenProcessToken (GetCurrentProcess (), TOKEN_QUERY | TOKEN_DUPLICATE, &h) ? h : nullptr;
  } ();
  return token;
}

bool NARO_Util_SetThreadPowerThrottling (HANDLE thread)
{
  struct power_throttling_state_s { ULONG Version, ControlMask, StateMask; };
  using SetThreadInformation_pfn = BOOL (WINAPI *)(HANDLE, int, LPVOID, DWORD);
  // Looked up at run time, so the program still loads on a Windows without this function.
  static const auto fn = reinterpret_cast<SetThreadInformation_pfn> (
    reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"kernel32.dll"), "SetThreadInformation")));
  if (fn == nullptr)
    return false;
  constexpr int ThreadPowerThrottling = 3;
  // ControlMask selects the execution-speed setting and StateMask switches it on.
  power_throttling_state_s state { 1, 1, 1 };
  return fn (thread, ThreadPowerThrottling, &state, sizeof (state)) != FALSE;
}
