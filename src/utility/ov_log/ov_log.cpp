// ov_log: the program's logger (see ov_log.h).
#include "ov_log.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "../ov_utility/ov_text.h"

namespace ovlog
{

const char* SeverityName (Severity s)
{
  switch (s)
  {
    case fatal:   return "FATAL";
    case error:   return "ERROR";
    case warning: return "WARN";
    case info:    return "INFO";
    case debug:   return "DEBUG";
    case verbose: return "VERB";
    default:      return "NONE";
  }
}

std::string LogFormatterUtcTime::format (const Record& r)
{
  // snprintf cuts the prefix at 95 characters plus the terminator, so unusually wide fields can
  // shorten it but never run past the buffer.
  char head [96];
  snprintf (head, sizeof (head), "%04u-%02u-%02u %02u:%02u:%02u.%03u %-5s [%5lu] [@%-5d] [",
            r.year, r.month, r.day, r.hour, r.minute, r.second, r.millisecond,
            SeverityName (r.severity), static_cast<unsigned long> (r.threadId), r.line);

  std::string out (head);
  // The closing bracket and space count towards the 50-character column. The name "Main" gives 6
  // characters and 44 spaces of padding; a name of 48 or more gets none, and its message simply
  // starts further right.
  std::string func = r.function + "] ";
  if (func.size () < 50)
    func.append (50 - func.size (), ' ');
  out += func;
  out += r.message;
  out += '\n';
  return out;
}

// Works in two passes: forwards to the parenthesis that opens the parameter list, then backwards
// from there to the separator in front of the name. In the example below the parenthesis is at
// index 29 and the space at index 11 ends the backward pass, so the name starts at 12.
std::string FunctionNameFromSignature (std::string_view sig)
{
  // "static bool NS::Class::Method(int, char*) const" -> "NS::Class::Method".
  // Only the parameter list at template depth 0 counts, so return types such as
  // std::function<void(int)> do not end the name early.
  size_t paren = std::string_view::npos;
  int depth = 0;
  for (size_t i = 0; i < sig.size (); ++i)
  {
    const char c = sig [i];
    if      (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == '(' && depth == 0)
    {
      // "operator()" keeps its own parentheses.
      if (i >= 8 && sig.substr (i - 8, 8) == "operator" && i + 1 < sig.size () && sig [i + 1] == ')')
      { ++i; continue; }
      paren = i; break;
    }
  }
  // Without a parenthesis, paren is still npos and the whole text is kept, so a plain name passed
  // through OV_LOG_NAMED comes out unchanged as long as it holds no separator.
  std::string_view head = sig.substr (0, paren);
  depth = 0;
  size_t start = 0;
  // Going backwards, '>' opens a template level and '<' closes it. The space in "void Map<int,
  // char>::Get" is therefore skipped at depth 1, and the cut falls after "void ".
  for (size_t i = head.size (); i-- > 0; )
  {
    const char c = head [i];
    if      (c == '>') ++depth;
    else if (c == '<') --depth;
    else if ((c == ' ' || c == '*' || c == '&') && depth == 0) { start = i + 1; break; }
  }
  return std::string (head.substr (start));
}

// ---- Appenders -------------------------------------------------------------------

RollingFileAppender::RollingFileAppender (std::wstring path, uint64_t maxFileSize)
  : m_path (std::move (path)), m_maxSize (maxFileSize)
{
}

RollingFileAppender::~RollingFileAppender (void)
{
  // close () leaves INVALID_HANDLE_VALUE behind, so a file closed earlier is not closed twice.
  if (m_file != nullptr && m_file != INVALID_HANDLE_VALUE)
    CloseHandle (m_file);
}

// Callers hold m_lock. The file is tried once; the outcome is remembered in m_tried and m_file, so
// after a failure each later record is dropped without another attempt.
bool RollingFileAppender::_Open (void)
{
  if (m_tried)
    return m_file != INVALID_HANDLE_VALUE;
  m_tried = true;
  m_file = CreateFileW (m_path.c_str (), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_file == INVALID_HANDLE_VALUE)
    return false;
  LARGE_INTEGER size = { };
  GetFileSizeEx (m_file, &size);
  // Content from earlier runs is kept and counts towards the size limit.
  m_size = static_cast<uint64_t> (size.QuadPart);
  // This handle is the only writer (no write sharing), so the pointer stays at the end.
  LARGE_INTEGER zero = { };
  SetFilePointerEx (m_file, zero, nullptr, FILE_END);
  return true;
}

void RollingFileAppender::close (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  if (m_file != nullptr && m_file != INVALID_HANDLE_VALUE)
  {
    FlushFileBuffers (m_file);
    CloseHandle (m_file);
  }
  // Closed for good: a later write finds the file "tried" and does not open it again.
  m_file  = INVALID_HANDLE_VALUE;
  m_tried = true;
}

bool RollingFileAppender::isOpen (void)
{
  // Asking is enough to open the file, and to create it when it does not exist yet.
  std::lock_guard<std::mutex> lock (m_lock);
  return _Open ();
}

void RollingFileAppender::write (const Record& record)
{
  std::string line = LogFormatterUtcTime::format (record);
  // format () ends the line with '\n', so inserting one place before the end gives "\r\n". Line
  // breaks inside the message stay as they are.
  line.insert (line.size () - 1, 1, '\r');  // the platform's line end

  std::lock_guard<std::mutex> lock (m_lock);
  if (!_Open ())
    return;
  // With a limit of 1000 and 950 bytes in the file, a 50-byte line still fits and a 60-byte line
  // empties the file first. A single line longer than the limit is still written, into the emptied
  // file.
  if (m_size + line.size () > m_maxSize)
  {
    // One file only: the log starts over.
    LARGE_INTEGER zero = { };
    SetFilePointerEx (m_file, zero, nullptr, FILE_BEGIN);
    SetEndOfFile (m_file);
    m_size = 0;
  }
  DWORD written = 0;
  // Only bytes reported as written are counted, so a failed write leaves m_size in step with the
  // file.
  if (WriteFile (m_file, line.data (), static_cast<DWORD> (line.size ()), &written, nullptr))
    m_size += written;
}

void DebugOutputAppender::write (const Record& record)
{
  std::string text = std::string (SeverityName (record.severity)) + " " + record.message + "\n";
  OutputDebugStringW (OV_UTF8ToWide (text).c_str ());
}

void MemoryAppender::write (const Record& record)
{
  std::lock_guard<std::mutex> lock (m_lock);
  // Records are stored unformatted; lines () formats them on request, and records () hands out a
  // copy the caller can walk without the lock.
  m_records.push_back (record);
}

std::vector<std::string> MemoryAppender::lines (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  std::vector<std::string> out;
  for (const auto& r : m_records)
    out.push_back (LogFormatterUtcTime::format (r));
  return out;
}

std::vector<Record> MemoryAppender::records (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  return m_records;
}

void MemoryAppender::clear (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  m_records.clear ();
}

// ---- Logger ----------------------------------------------------------------------

Logger& Logger::addAppender (IAppender* appender)
{
  std::lock_guard<std::mutex> lock (m_lock);
  // Null is ignored, which lets Init be called without an appender, and a duplicate is ignored so
  // that no appender gets a record twice.
  if (appender != nullptr && std::find (m_appenders.begin (), m_appenders.end (), appender) == m_appenders.end ())
    m_appenders.push_back (appender);
  return *this;
}

void Logger::removeAppender (IAppender* appender)
{
  // Waits for a record being written, so once this returns the logger no longer uses the appender
  // and its owner may destroy it.
  std::lock_guard<std::mutex> lock (m_lock);
  m_appenders.erase (std::remove (m_appenders.begin (), m_appenders.end (), appender), m_appenders.end ());
}

void Logger::setMessageFilter (std::function<void (std::string&)> filter)
{
  std::lock_guard<std::mutex> lock (m_lock);
  m_filter = std::move (filter);
}

void Logger::write (Record record)
{
  // Only a record with both the default year and a zero thread id counts as unstamped;
  // RecordStream stamps its own records, which pass through here untouched.
  if (record.year == 1970 && record.threadId == 0)
    Stamp (record);
  // Held across the filter and every appender, so all appenders see records in the same order. The
  // mutex is not recursive: neither the filter nor an appender may log through this logger.
  std::lock_guard<std::mutex> lock (m_lock);
  // Checked again under the lock, because the logger can be closed between the caller's severity
  // check and this point.
  if (isClosed ())
    return;
  if (m_filter)
    m_filter (record.message);
  for (IAppender* a : m_appenders)
    a->write (record);
}

void Logger::close (void)
{
  // Under the lock: a record being written ends first, and none starts after.
  std::lock_guard<std::mutex> lock (m_lock);
  // exchange returns the previous state, so only the first call goes on to close the appenders.
  if (m_closed.exchange (true, std::memory_order_acq_rel))
    return;
  for (IAppender* a : m_appenders)
    a->close ();
}

static std::atomic<Logger*> s_logger { nullptr };

Logger* Get (void)
{
  // Pairs with the release store in Init: a thread that sees the pointer also sees the fully built
  // Logger.
  return s_logger.load (std::memory_order_acquire);
}

Logger& Init (Severity maxSeverity, IAppender* appender)
{
  // Never destroyed: a record written by an exit-time destructor or by a thread still
  // running at exit finds the logger whole (and, once the program closed it, drops).
  static Logger* const logger = [maxSeverity] {
    Logger* made = new Logger (maxSeverity);
    s_logger.store (made, std::memory_order_release);
    return made;
  } ();
  logger->addAppender (appender);
  return *logger;
}

void Close (void)
{
  if (Logger* logger = Get ())
    logger->close ();
}

void Stamp (Record& r)
{
  SYSTEMTIME st = { };
  GetSystemTime (&st);
  r.year = st.wYear; r.month = st.wMonth; r.day = st.wDay;
  r.hour = st.wHour; r.minute = st.wMinute; r.second = st.wSecond; r.millisecond = st.wMilliseconds;
  r.threadId = GetCurrentThreadId ();
}

// Only the pointer to the function text is kept, so that text must outlive the stream, as
// __PRETTY_FUNCTION__ and string literals do.
RecordStream::RecordStream (Severity s, int line, const char* prettyFunction)
  : m_severity (s), m_line (line), m_function (prettyFunction)
{
}

// The LOG_ macros create a temporary, which dies at the end of the full statement; the record is
// therefore written after the last <<, with the time of that moment.
RecordStream::~RecordStream (void)
{
  Logger* logger = Get ();
  if (logger == nullptr)
    return;
  Record r;
  Stamp (r);
  r.severity = m_severity;
  r.line     = m_line;
  r.function = FunctionNameFromSignature (m_function);
  r.message  = m_stream.str ();
  logger->write (std::move (r));
}

RecordStream& RecordStream::operator<< (const wchar_t* s)
{
  if (s == nullptr) m_stream << "(null)";
  else              m_stream << OV_WideToUTF8 (s);
  return *this;
}

RecordStream& RecordStream::operator<< (const std::wstring& s)
{
  m_stream << OV_WideToUTF8 (s);
  return *this;
}

RecordStream& RecordStream::operator<< (std::wstring_view s)
{
  m_stream << OV_WideToUTF8 (std::wstring (s));
  return *this;
}

} // namespace ovlog
