// ov_log: the program's logger.
//
// One process-wide logger with a changeable maximum severity and a list of appenders:
// a rolling UTF-8 file, the debugger output and an in-memory sink for tests.  Records
// carry the UTC time, the thread id, the source line and the writing function's name,
// and are formatted by LogFormatterUtcTime.  Every message passes the message filter
// (user-name masking) before any appender sees it.
//
//   LOG_INFO << "[Area] what happened: " << value;
//
// Index:
//   Severity, Record ........ what one log call produces
//   LogFormatterUtcTime ..... the line format of NARO.log / PELA.log
//   IAppender and friends ... RollingFileAppender, DebugOutputAppender, MemoryAppender
//   Logger .................. the process logger (ovlog::Get, ovlog::Init, ovlog::Close)
//   LOG_* macros
//
// The process logger and the appenders it is given live for the whole process: threads
// past their bounded wait and exit-time destructors may still write, so none of them is
// ever destroyed.  The program closes the log as its own last step (ovlog::Close): the
// file is flushed and closed there, and every record after it is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ovlog
{
  enum Severity : int { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

  // Five-character names as they appear in the log ("WARN", "VERB").
  const char* SeverityName (Severity s);

  struct Record
  {
    // UTC wall-clock time of the record.
    uint16_t    year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    uint32_t    threadId = 0;
    int         line     = 0;
    Severity    severity = info;
    std::string function;  // "Class::Method" or "Function"
    std::string message;   // UTF-8
  };

  // The program's line format: time, severity, thread, line, function, message, "\n".
  struct LogFormatterUtcTime
  {
    static std::string format (const Record& r);
  };

  // Reduces a compiler's pretty function signature to "Namespace::Class::Method".
  std::string FunctionNameFromSignature (std::string_view signature);

  class IAppender
  {
  public:
    virtual ~IAppender (void) = default;
    virtual void write (const Record& record) = 0;
    // Flushes and lets go of what the appender writes to; it writes nothing afterwards.
    virtual void close (void) { }
  };

  // A file that starts over when the next line would take it past maxFileSize bytes.
  // The file is opened for appending with read sharing only, so a second process can
  // neither rotate nor write a log that a running instance holds.
  class RollingFileAppender : public IAppender
  {
  public:
    RollingFileAppender (std::wstring path, uint64_t maxFileSize);
    ~RollingFileAppender (void) override;
    void write (const Record& record) override;
    void close (void) override;
    bool isOpen (void);
    const std::wstring& path (void) const { return m_path; }

  private:
    bool _Open (void);
    std::mutex   m_lock;
    std::wstring m_path;
    uint64_t     m_maxSize;
    uint64_t     m_size = 0;
    void*        m_file = nullptr;  // HANDLE, INVALID_HANDLE_VALUE when it cannot be opened
    bool         m_tried = false;
  };

  // OutputDebugStringW, plain text: "<SEV> <message>\n".
  class DebugOutputAppender : public IAppender
  {
  public:
    void write (const Record& record) override;
  };

  // Keeps formatted lines in memory; for tests.
  class MemoryAppender : public IAppender
  {
  public:
    void write (const Record& record) override;
    std::vector<std::string> lines (void);
    std::vector<Record> records (void);
    void clear (void);

  private:
    std::mutex               m_lock;
    std::vector<Record>      m_records;
  };

  class Logger
  {
  public:
    explicit Logger (Severity maxSeverity) : m_max (maxSeverity) { }

    Severity getMaxSeverity (void) const { return m_max.load (std::memory_order_relaxed); }
    void     setMaxSeverity (Severity s) { m_max.store (s, std::memory_order_relaxed); }
    bool     checkSeverity  (Severity s) const { return s != none && s <= getMaxSeverity () && !isClosed (); }

    Logger&  addAppender    (IAppender* appender);
    void     removeAppender (IAppender* appender);

    // The filter rewrites every message before it is written (user-name masking).
    void     setMessageFilter (std::function<void (std::string&)> filter);

    // Fills in time and thread id when they are zero, filters, then writes to every appender;
    // nothing once the logger is closed.
    void     write (Record record);

    // Closes every appender after the record being written, if any; later records are
    // dropped and the severity check fails for every severity.  For good: nothing opens
    // the logger again.
    void     close (void);
    bool     isClosed (void) const { return m_closed.load (std::memory_order_acquire); }

  private:
    std::atomic<bool>                   m_closed { false };
    std::atomic<Severity>               m_max;
    std::mutex                          m_lock;
    std::vector<IAppender*>             m_appenders;
    std::function<void (std::string&)>  m_filter;
  };

  // The process logger (instance 0); null until Init.
  Logger* Get (void);
  // Creates the process logger on first call (later calls only add the appender).  The
  // logger is never destroyed, and an appender given to it must live as long (made once
  // with new and kept) unless it is removed before it goes.
  Logger& Init (Severity maxSeverity, IAppender* appender = nullptr);
  // The program's own exit: the process logger's appenders are flushed and closed, and
  // every record after this is dropped.  Nothing when no logger was made.
  void    Close (void);

  // Current UTC time and thread id into a record.
  void Stamp (Record& r);

  // Collects one record's message and writes it when it goes out of scope.
  class RecordStream
  {
  public:
    RecordStream (Severity s, int line, const char* prettyFunction);
    ~RecordStream (void);

    template <typename T> RecordStream& operator<< (const T& v) { m_stream << v; return *this; }
    RecordStream& operator<< (const wchar_t* s);
    RecordStream& operator<< (wchar_t* s) { return *this << static_cast<const wchar_t*> (s); }
    RecordStream& operator<< (const std::wstring& s);
    RecordStream& operator<< (std::wstring_view s);
    RecordStream& operator<< (const char* s) { m_stream << (s ? s : "(null)"); return *this; }
    RecordStream& operator<< (char* s) { return *this << static_cast<const char*> (s); }

  private:
    Severity           m_severity;
    int                m_line;
    const char*        m_function;
    std::ostringstream m_stream;
  };

  inline bool IsEnabled (Severity s) { Logger* l = Get (); return l != nullptr && l->checkSeverity (s); }
}

// A one-pass loop rather than if/else, so an unbraced if around a log line stays unambiguous.
#define OV_LOG_(sev) for (bool ov_log_on_ = ::ovlog::IsEnabled (sev); ov_log_on_; ov_log_on_ = false) \
                       ::ovlog::RecordStream (sev, __LINE__, __PRETTY_FUNCTION__)
// A record under a function name given as text (for records whose name must not depend
// on the compiler's spelling of the enclosing function).
#define OV_LOG_NAMED(sev, name) for (bool ov_log_on_ = ::ovlog::IsEnabled (sev); ov_log_on_; ov_log_on_ = false) \
                       ::ovlog::RecordStream (sev, __LINE__, name)
#define LOG_FATAL   OV_LOG_(::ovlog::fatal)
#define LOG_ERROR   OV_LOG_(::ovlog::error)
#define LOG_WARNING OV_LOG_(::ovlog::warning)
#define LOG_INFO    OV_LOG_(::ovlog::info)
#define LOG_DEBUG   OV_LOG_(::ovlog::debug)
#define LOG_VERBOSE OV_LOG_(::ovlog::verbose)
#define LOG(sev)    OV_LOG_(sev)
