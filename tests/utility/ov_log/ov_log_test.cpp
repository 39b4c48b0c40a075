/*
 * Checks the logger from the text of a line up to shutdown. Hand-filled records go straight to the
 * formatter, a file appender or a local logger where exact bytes matter; the LOG_ macros run the
 * full path through the severity limit and message filter to an appender. Tests that use the
 * logger returned by Init share its state, so they set their own severity limit and remove their
 * appender before it goes out of scope. File contents are read back to check size limits, whole
 * lines under several threads and silence after close.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include <harness/harness.h>
#include <utility/ov_log/ov_log.h>

namespace
{
  // Fixed time and thread id make the formatted line fully predictable, so tests can compare whole
  // strings and lengths.
  ovlog::Record FixedRecord (ovlog::Severity s, const char* function, int line, const char* msg)
  {
    ovlog::Record r;
    r.year = 2026; r.month = 3; r.day = 9; r.hour = 7; r.minute = 5; r.second = 4; r.millisecond = 42;
    r.threadId = 1234; r.line = line; r.severity = s; r.function = function; r.message = msg;
    return r;
  }
}

TEST (OV_Log, GoldenLinePerSeverity)
{
  const std::string fn = "NARO_Initialize] ";  // padded to 50 with the bracket and blank
  // The name, bracket and blank take 17 characters here, so 33 blanks follow before the message.
  const std::string pad (50 - fn.size (), ' ');
  struct Case { ovlog::Severity s; const char* name; };
  const Case cases [] = {
    { ovlog::fatal, "FATAL" }, { ovlog::error, "ERROR" }, { ovlog::warning, "WARN " },
    { ovlog::info, "INFO " }, { ovlog::debug, "DEBUG" }, { ovlog::verbose, "VERB " }, { ovlog::none, "NONE " },
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ (ovlog::LogFormatterUtcTime::format (FixedRecord (c.s, "NARO_Initialize", 77, "Hello")),
               std::string ("2026-03-09 07:05:04.042 ") + c.name + " [ 1234] [@77   ] [" + fn + pad + "Hello\n");
  }
  // A function name longer than the column is not cut.
  const std::string longName (60, 'f');
  // Both columns overflow here: the six-digit line number exceeds its five places and the name its
  // fifty. Each is written whole and pushes the rest to the right.
  EXPECT_EQ (ovlog::LogFormatterUtcTime::format (FixedRecord (ovlog::info, longName.c_str (), 123456, "x")),
             "2026-03-09 07:05:04.042 INFO  [ 1234] [@123456] [" + longName + "] x\n");
}

TEST (OV_Log, FunctionNamesFromSignatures)
{
  struct Case { const char* sig; const char* name; };
  // Finding the name takes more than cutting at the first parenthesis: one return type has
  // parentheses inside its template argument, and operator() has a pair that belongs to the name.
  const Case cases [] = {
    { "int NARO_WinMain(HINSTANCE, const wchar_t*, int)",                         "NARO_WinMain"                              },
    { "void NARO_InjectionContext::_StartStopInject(bool, bool, bool, int)",      "NARO_InjectionContext::_StartStopInject"   },
    { "static NARO_Updater& NARO_Updater::GetInstance()",                         "NARO_Updater::GetInstance"                 },
    { "std::function<void(int)> ns::Make(int)",                                   "ns::Make"                                  },
    { "bool Foo<int>::Bar() const",                                               "Foo<int>::Bar"                             },
    { "auto Lambda::operator()() const",                                          "Lambda::operator()"                        },
  };
  for (const Case& c : cases)
    EXPECT_EQ (ovlog::FunctionNameFromSignature (c.sig), c.name) << c.sig;
}

TEST (OV_Log, SeverityFilterFollowsTheSetting)
{
  ovlog::MemoryAppender mem;
  ovlog::Logger& logger = ovlog::Init (ovlog::debug, &mem);
  logger.setMaxSeverity (ovlog::warning);
  LOG_ERROR   << "kept";
  LOG_INFO    << "dropped";
  logger.setMaxSeverity (ovlog::verbose);
  LOG_VERBOSE << "kept " << L"wide " << 3;
  // The appender lives on this test's stack, so it must leave the shared logger before the test
  // returns.
  logger.removeAppender (&mem);

  auto recs = mem.records ();
  ASSERT_EQ (recs.size (), 2u);
  EXPECT_EQ (recs [0].message, "kept");
  EXPECT_EQ (recs [1].message, "kept wide 3");
  // gtest turns the test into a class named after suite and test, with the body in TestBody, and
  // that is the signature the macro sees.
  EXPECT_EQ (recs [1].function, "OV_Log_SeverityFilterFollowsTheSetting_Test::TestBody");
  EXPECT_EQ (recs [1].threadId, GetCurrentThreadId ());
}

TEST (OV_Log, MessageFilterRewritesBeforeAppenders)
{
  ovlog::MemoryAppender mem;
  ovlog::Logger& logger = ovlog::Init (ovlog::verbose, &mem);
  logger.setMaxSeverity (ovlog::verbose);
  logger.setMessageFilter ([] (std::string& m) { for (char& c : m) if (c == 's') c = '*'; });
  LOG_INFO << "secrets";
  // Clears the filter on the shared logger so that later tests get their messages unchanged.
  logger.setMessageFilter (nullptr);
  logger.removeAppender (&mem);
  ASSERT_EQ (mem.records ().size (), 1u);
  EXPECT_EQ (mem.records () [0].message, "*ecret*");
}

TEST (OV_Log, RollingFileStartsOverAtItsLimit)
{
  ovtest::TempDir dir (L"log");
  const std::wstring path = dir / L"roll.log";
  const ovlog::Record r = FixedRecord (ovlog::info, "F", 1, "0123456789");
  // The formatter ends a line with a single LF and the file holds CR LF, hence one byte more: 109
  // characters become 110 bytes.
  const size_t lineSize = ovlog::LogFormatterUtcTime::format (r).size () + 1;  // CRLF
  {
    // With 110-byte lines the limit is 330. Three lines fill it exactly and are kept; a fourth
    // would make 440, so the file restarts with that line alone.
    ovlog::RollingFileAppender file (path, lineSize * 3);
    for (int i = 0; i < 3; ++i)
      file.write (r);
    EXPECT_EQ (ovtest::ReadFileText (path).size (), lineSize * 3);
    file.write (r);  // would pass the limit: the file starts over
    EXPECT_EQ (ovtest::ReadFileText (path).size (), lineSize);
  }
  const std::string text = ovtest::ReadFileText (path);
  EXPECT_EQ (text.substr (text.size () - 2), "\r\n");
  {
    // Reopening appends.
    ovlog::RollingFileAppender file (path, lineSize * 3);
    file.write (r);
  }
  // The one line left from before plus the new one, 220 bytes, is still under the limit, so
  // reopening must neither truncate nor restart the file.
  EXPECT_EQ (ovtest::ReadFileText (path).size (), lineSize * 2);
}

TEST (OV_Log, ThreadsNeverInterleaveInsideALine)
{
  ovtest::TempDir dir (L"log");
  const std::wstring path = dir / L"threads.log";
  {
    // The limit is far above what 1600 lines need, so the file never starts over and the line
    // count below stays exact.
    ovlog::RollingFileAppender file (path, 100000000);
    ovlog::Logger& logger = ovlog::Init (ovlog::verbose, &file);
    logger.setMaxSeverity (ovlog::verbose);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back ([t] {
        // Each thread repeats its own letter, so a piece of another thread's message inside a
        // payload shows up as a foreign character.
        const std::string payload (200, static_cast<char> ('a' + t));
        for (int i = 0; i < 200; ++i)
          LOG_INFO << "<" << payload << ">";
      });
    for (auto& th : threads)
      th.join ();
    // Runs after every writer has been joined and before the appender is destroyed at the end of
    // the scope.
    logger.removeAppender (&file);
  }
  const std::string text = ovtest::ReadFileText (path);
  size_t lines = 0, pos = 0;
  while (pos < text.size ())
  {
    const size_t end = text.find ("\r\n", pos);
    ASSERT_NE (end, std::string::npos);
    const std::string line = text.substr (pos, end - pos);
    // Takes the first '<' as the start of the payload, which holds only while the prefix, function
    // name included, contains none.
    const size_t open = line.find ('<');
    ASSERT_NE (open, std::string::npos);
    const std::string body = line.substr (open + 1, 200);
    EXPECT_EQ (body, std::string (200, body [0]));
    EXPECT_EQ (line.back (), '>');
    ++lines;
    pos = end + 2;
  }
  EXPECT_EQ (lines, 1600u);
}

// The program's own exit: the file is flushed and let go of, a thread still writing
// writes nothing after the close, and a later record (an exit-time destructor's) is
// dropped without touching the closed file.
TEST (OV_Log, AClosedLoggerLetsGoOfItsFileAndDropsLaterRecords)
{
  ovtest::TempDir dir (L"log");
  const std::wstring path = dir / L"closed.log";
  ovlog::RollingFileAppender file (path, 100000000);
  // A local logger instead of the one from Init, so closing it does not silence the other tests.
  ovlog::Logger logger (ovlog::verbose);
  logger.addAppender (&file);
  const ovlog::Record r = FixedRecord (ovlog::info, "F", 1, "before");
  logger.write (r);

  std::atomic<bool> closed { false };
  std::atomic<size_t> afterClose { 0 };
  std::thread writer ([&] {
    for (int i = 0; i < 100000 && afterClose.load () < 200; ++i)
    {
      // Read before the write, so afterClose counts only writes that began after close had
      // returned. The thread stops after 200 of those, or after 100000 writes in total.
      const bool wasClosed = closed.load ();
      logger.write (FixedRecord (ovlog::info, "F", 2, "from the thread"));
      if (wasClosed)
        ++afterClose;
    }
  });
  // Waits until the thread's output has reached the file, so the close happens after its writing
  // has begun.
  while (ovtest::ReadFileText (path).find ("from the thread") == std::string::npos)
    std::this_thread::yield ();
  logger.close ();
  closed = true;
  EXPECT_FALSE (logger.checkSeverity (ovlog::fatal)) << "no severity passes once closed";

  // The handle is gone: the file opens for writing with no sharing at all.
  HANDLE h = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE (h, INVALID_HANDLE_VALUE) << "the closed logger still holds its file";
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle (h);

  // Taken while the thread may still be calling write; the comparison after the join then covers
  // its late records as well as the two written below.
  const std::string atClose = ovtest::ReadFileText (path);
  writer.join ();
  logger.write (FixedRecord (ovlog::error, "F", 3, "after"));
  file.write (FixedRecord (ovlog::error, "F", 4, "straight to the closed file"));
  EXPECT_EQ (ovtest::ReadFileText (path), atClose) << "nothing was written after the close";
  EXPECT_NE (atClose.find ("before"), std::string::npos);
  EXPECT_EQ (atClose.substr (atClose.size () - 2), "\r\n") << "the last line is whole";
}
