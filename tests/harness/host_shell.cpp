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
  if (! StartHostProgram (L"Z:\\bin\\sh", std::wstring (line.begin (), line.end ())))
    return false;
  return WaitUntil ([&] { return GetFileAttributesW (done.c_str ()) != INVALID_FILE_ATTRIBUTES; }, deadline);
}

}
