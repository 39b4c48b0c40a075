#include "host_shell.h"

#include "harness.h"

#include <windows.h>

namespace ovtest
{

bool RunHostShell (const std::string& script, const std::string& doneUnix, std::chrono::milliseconds deadline)
{
  const std::wstring done = HostPath (doneUnix);
  DeleteFileW (done.c_str ());
  const std::string   line = "sh -c \"" + script + " && touch " + doneUnix + "\"";
  std::wstring        cmd (line.begin (), line.end ());
  STARTUPINFOW        si { sizeof si };
  PROCESS_INFORMATION pi {};
  if (! CreateProcessW (L"Z:\\bin\\sh", cmd.data (), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle (pi.hThread);
  CloseHandle (pi.hProcess);
  return WaitUntil ([&] { return GetFileAttributesW (done.c_str ()) != INVALID_FILE_ATTRIBUTES; }, deadline);
}

}
