// Shared pieces of the launch tests: the child fixture programs, their reports, and a
// capture of the process log.
#pragma once

#include <windows.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <harness/harness.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_launch.h>

namespace ovtest
{
  // naro_fixture_<variant>.exe: child, admin, highest, short.
  inline std::wstring FixtureExe (const std::wstring& variant)
  {
    return HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\naro_fixture_" + variant + L".exe";
  }

  // The number of open handles of this process, found by probing the handle values (Wine
  // reports no count through GetProcessHandleCount).
  inline int CountOpenHandles (void)
  {
    int n = 0;
    for (uintptr_t v = 4; v < 0x4000; v += 4)
    {
      DWORD flags = 0;
      if (GetHandleInformation (reinterpret_cast<HANDLE> (v), &flags))
        ++n;
    }
    return n;
  }

  // What the child fixture wrote: its command line, working directory and environment.
  struct ChildReport
  {
    bool                               present = false;
    std::string                        cmdline;
    std::string                        cwd;
    std::map<std::string, std::string> env;  // exact names
    bool has (const std::string& name) const { return env.count (name) != 0; }
  };

  inline ChildReport ReadChildReport (const std::wstring& path)
  {
    ChildReport r;
    if (!FileExists (path))
      return r;
    r.present = true;
    const std::string text = ReadFileText (path);
    size_t pos = 0;
    int    line = 0;
    while (pos < text.size ())
    {
      size_t end = text.find ('\n', pos);
      if (end == std::string::npos)
        end = text.size ();
      const std::string l = text.substr (pos, end - pos);
      pos = end + 1;
      if (line == 0 && l.rfind ("cmdline=", 0) == 0)
        r.cmdline = l.substr (8);
      else if (line == 1 && l.rfind ("cwd=", 0) == 0)
        r.cwd = l.substr (4);
      else if (!l.empty ())
      {
        const size_t eq = l.find ('=', 1);
        r.env [l.substr (0, eq)] = eq == std::string::npos ? std::string () : l.substr (eq + 1);
      }
      ++line;
    }
    return r;
  }

  inline ChildReport WaitForChildReport (const std::wstring& path, std::chrono::milliseconds deadline = std::chrono::seconds (20))
  {
    WaitUntil ([&] { return FileExists (path); }, deadline);
    return ReadChildReport (path);
  }

  // A launch record that waits for the worker to finish writing and closes what it holds.
  struct LaunchRecord : process_launch_s
  {
    bool waitWorker (DWORD ms = 20000)
    {
      if (!WaitUntil ([&] { return hWorkerThread.load () != nullptr; }, std::chrono::seconds (5)))
        return false;
      return WaitForSingleObject (hWorkerThread.load (), ms) == WAIT_OBJECT_0;
    }
    ~LaunchRecord (void)
    {
      if (HANDLE h = hWorkerThread.exchange (nullptr)) CloseHandle (h);
      if (HANDLE h = hProcess.exchange (nullptr))      CloseHandle (h);
    }
  };

  // Adds a memory sink to the process log at verbose level for the capture's lifetime.
  class LaunchLogCapture
  {
  public:
    LaunchLogCapture (void) : m_logger (ovlog::Init (ovlog::verbose, &m_mem)), m_was (m_logger.getMaxSeverity ())
    {
      m_logger.setMaxSeverity (ovlog::verbose);
    }
    ~LaunchLogCapture (void)
    {
      m_logger.removeAppender (&m_mem);
      m_logger.setMaxSeverity (m_was);
    }
    std::string text (void)
    {
      std::string all;
      for (const std::string& l : m_mem.lines ())
        all += l;
      return all;
    }
    bool has (const std::string& s) { return text ().find (s) != std::string::npos; }
    void clear (void) { m_mem.clear (); }

  private:
    ovlog::MemoryAppender m_mem;
    ovlog::Logger&        m_logger;
    ovlog::Severity       m_was;
  };
}
