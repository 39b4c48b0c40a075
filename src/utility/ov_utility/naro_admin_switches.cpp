/*
 * Tells whether the process runs with administrator rights by asking shell32. The lookup happens
 * once, and a failed one is remembered too and answers false.
 */
#include "naro_admin_switches.h"

#include <windows.h>

bool NARO_Util_IsUserAnAdmin (void)
{
  using IsUserAnAdmin_pfn = BOOL (WINAPI *) (void);
  static const IsUserAnAdmin_pfn isAdmin = [] () -> IsUserAnAdmin_pfn {
    HMODULE shell = LoadLibraryExW (L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shell == nullptr ? nullptr
         : reinterpret_cast<IsUserAnAdmin_pfn> (reinterpret_cast<void*> (GetProcAddress (shell, MAKEINTRESOURCEA (680))));
  } ();
  return isAdmin != nullptr && isAdmin () != FALSE;
}
