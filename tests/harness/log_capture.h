// Captures the process log of a test program in memory, at verbose level.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <utility/ov_log/ov_log.h>

namespace ovtest
{
  class LogCapture
  {
  public:
    LogCapture (void)
    {
      // Kept for the process, as the logger it is given to: exit-time destructors may log.
      static ovlog::MemoryAppender* const appender = new ovlog::MemoryAppender ();
      static bool once = (ovlog::Init (ovlog::verbose, appender), true);
      (void) once;
      ovlog::Get ()->setMaxSeverity (ovlog::verbose);
      m_appender = appender;
      m_appender->clear ();
    }
    std::vector<std::string> messages (void)
    {
      std::vector<std::string> out;
      for (const ovlog::Record& r : m_appender->records ())
        out.push_back (r.message);
      return out;
    }
    size_t count (const std::string& text)
    {
      const auto m = messages ();
      return static_cast<size_t> (std::count_if (m.begin (), m.end (),
        [&] (const std::string& line) { return line.find (text) != std::string::npos; }));
    }
    bool has (const std::string& text) { return count (text) > 0; }
    std::vector<ovlog::Record> records (void) { return m_appender->records (); }
    void clear (void) { m_appender->clear (); }

  private:
    ovlog::MemoryAppender* m_appender = nullptr;
  };
}
