/*
 * Runs a script in the host's shell and turns the status and output files it leaves into a result
 * the test can print.
 */
#include "host_shell.h"

#include "harness.h"

#include <windows.h>

namespace ovtest
{

host_shell_run_s RunHostShell (const std::string& script, const std::string& doneUnix, std::chrono::milliseconds deadline)
{
  const std::wstring done = HostPath (doneUnix);
  const std::wstring out  = HostPath (doneUnix + ".out");
  // A status file left by an earlier run would end the wait below at once.
  DeleteFileW (done.c_str ());
  DeleteFileW (out.c_str ());
  // The status is written beside the file and then moved into place, so the file the test
  // waits for appears whole.
  const std::string line = "sh -c \"(" + script + ") >" + doneUnix + ".out 2>&1; echo $? >" + doneUnix + ".part && mv " +
                           doneUnix + ".part " + doneUnix + "\"";
  host_shell_run_s run;
  // Widens byte by byte, so only ASCII in script and doneUnix arrives unchanged.
  if (! StartHostProgram (L"Z:\\bin\\sh", std::wstring (line.begin (), line.end ())))
  {
    run.seen = "no host shell could be started (Z:\\bin\\sh)";
    return run;
  }
  std::string status;
  const bool ended = WaitUntil ([&] {
    status = ReadFileText (done);
    // A script's "exit 3" leaves only the parenthesised subshell, so echo still writes "3\n"; a
    // missing file reads as empty and polling goes on.
    return status.find ('\n') != std::string::npos;
  }, deadline);
  const std::string output = ReadFileText (out);
  if (! ended)
    run.seen = "the host shell had not ended within " + std::to_string (deadline.count () / 1000) + " s; its output so far: \"" +
               output + "\"";
  else if (status != "0\n")
    run.seen = "the host shell ended with status " + status.substr (0, status.find ('\n')) + "; its output: \"" + output + "\"";
  else
    run.done = true;
  return run;
}

}
