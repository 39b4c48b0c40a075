// Host programs started from a test under Wine: Linux's /bin/sh by its Unix path, for
// fixtures written by Debian's tools and for outside decoders that check our files.
#pragma once

#include <chrono>
#include <string>

namespace ovtest
{
  // Runs a host shell command line that ends by creating doneUnix (deleted first); true
  // when that file appeared within the deadline.  A host program's handle does not tell
  // when it ends, so the file it leaves is what is waited for.  False at once where no
  // host shell can be started (a real Windows machine).  The script may not hold double
  // quotes.
  bool RunHostShell (const std::string& script, const std::string& doneUnix,
                     std::chrono::milliseconds deadline = std::chrono::seconds (60));
}
