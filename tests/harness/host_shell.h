// Host programs started from a test under Wine: Linux's /bin/sh by its Unix path, for
// fixtures written by Debian's tools and for outside decoders that check our files.
#pragma once

#include <chrono>
#include <string>

namespace ovtest
{
  // What a host shell run left: done when the script ended with status 0 within the
  // deadline; otherwise seen says what was seen (its exit status and output, that it had
  // not ended, or that no host shell could be started), for the test's failure message.
  struct host_shell_run_s
  {
    bool        done = false;
    std::string seen;
    explicit operator bool (void) const { return done; }
  };

  // Runs a host shell command line; its output goes to doneUnix + ".out", and its exit
  // status is written to doneUnix (deleted first) as it ends.  A host program's handle
  // does not tell when it ends, so the file it leaves is what is waited for.  Not done at
  // once where no host shell can be started (a real Windows machine).  The script may not
  // hold double quotes.
  host_shell_run_s RunHostShell (const std::string& script, const std::string& doneUnix,
                                 std::chrono::milliseconds deadline = std::chrono::seconds (60));
}
