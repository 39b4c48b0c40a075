// Crash handling: children that die on purpose leave exactly one report and a minidump.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <regex>

#include <harness/harness.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  std::wstring FixtureDir (void) { return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures"; }

  // The search moves on by one character after a match, so overlapping matches count as well: "aa"
  // is found twice in "aaa".
  size_t Count (const std::string& text, const std::string& what)
  {
    size_t n = 0;
    for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
      ++n;
    return n;
  }

  // One row per way of dying. The name is the stem of the log and dump file names and later picks
  // the checks for that child, while the mode is what the child receives on its command line.
  struct Child
  {
    const char*   name;
    const wchar_t* mode;
    bool          withDump;
    ovtest::Process process;
  };

  class NaroCrash : public testing::Test
  {
  protected:
    // Runs once, ahead of the suite's first test. If the key cannot be opened for writing, the
    // suite still runs, with whatever debugger setting is there.
    static void SetUpTestSuite (void)
    {
      // Wine's post-mortem debugger would hold a crashed child open (and Wine starts its
      // own when none is configured): name one that does not exist, so the crashed child
      // simply ends.
      HKEY key = nullptr;
      if (RegCreateKeyExW (HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", 0,
                           nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS)
      {
        const wchar_t debugger [] = L"ov-no-debugger.exe %ld %ld";
        // The size of the array counts bytes including the terminating null, which REG_SZ data has
        // to contain.
        RegSetValueExW (key, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*> (debugger), sizeof (debugger));
        // Two characters: the digit and its terminating null. Auto set to 1 starts the debugger
        // without asking first, so no dialog holds the child open.
        RegSetValueExW (key, L"Auto", 0, REG_SZ, reinterpret_cast<const BYTE*> (L"1"), 2 * sizeof (wchar_t));
        RegCloseKey (key);
      }
    }
    ovtest::TempDir m_dir { L"crash" };
  };
}

TEST_F (NaroCrash, EachWayOfDyingLeavesOneReport)
{
  // Dumps are written one at a time (each takes seconds under Wine, and a dump that
  // outlasts the 60-second wait is reported as not written); the children without a dump
  // path run alongside.
  Child children [] = {
    { "null-read",            L"null-read",            true,  { } },
    { "thread-runtime-error", L"thread-runtime-error", true,  { } },
    { "abort-after-catch",    L"abort-after-catch",    false, { } },
    { "throw-int",            L"throw-int",            false, { } },
  };
  const std::wstring exe = FixtureDir () + L"\\fixture_crash_child.exe";
  // The paths are quoted because the temporary folder may contain spaces. The dump path is passed
  // only with withDump set, and the checks below rely on that to expect no word of a minidump from
  // the others.
  auto start = [&] (Child& c)
  {
    const std::wstring name = OV_UTF8ToWide (c.name);
    std::wstring args = std::wstring (c.mode) + L" \"" + (m_dir / (name + L".log")) + L"\"";
    if (c.withDump)
      args += L" \"" + (m_dir / (name + L".dmp")) + L"\"";
    EXPECT_TRUE (c.process.start (exe, args, m_dir.path ())) << c.name;
  };
  for (Child& c : children)
    if (!c.withDump)
      start (c);
  for (Child& c : children)
    if (c.withDump)
    {
      start (c);
      // Waiting inside the loop is what keeps two dumps from running at once. The limit is twice
      // the 60-second dump wait, so a child that gives up on its dump can still log that and end.
      EXPECT_TRUE (c.process.wait (120s)) << c.name << " did not end";
    }
  for (Child& c : children)
    EXPECT_TRUE (c.process.wait (120s)) << c.name << " did not end";

  for (Child& c : children)
  {
    SCOPED_TRACE (c.name);
    const std::wstring name = OV_UTF8ToWide (c.name);
    std::string log = ovtest::ReadFileText (m_dir / (name + L".log"));
    // The patterns below end in a bare "\n", so they would miss lines that end in "\r\n".
    log.erase (std::remove (log.begin (), log.end (), '\r'), log.end ());
    // A log without the ready line says nothing about crash handling, so the test stops here and
    // the children after this one go unchecked.
    ASSERT_NE (log.find ("crash child ready"), std::string::npos) << log;
    const std::string mode (c.name);

    // The search is case-sensitive, and that matters for thread-runtime-error: its line says
    // "unhandled C++ exception" in lower case after "std::terminate ( ) was called", so it counts
    // 0 + 0 + 1 + 0 = 1. A death reported by both the filter and terminate would give 2.
    const size_t reports = Count (log, "Unhandled exception ") + Count (log, "Unhandled C++ exception") +
                           Count (log, "std::terminate ( ) was called") + Count (log, "abort ( ) was called");
    EXPECT_EQ (reports, 1u) << log;

    if (mode == "null-read")
    {
      // Two digits per byte of a pointer, so an 8-byte address must be padded to 16 digits and a
      // 4-byte one to 8.
      const std::string hex = sizeof (void*) == 8 ? "[0-9A-F]{16}" : "[0-9A-F]{8}";
      EXPECT_TRUE (std::regex_search (log, std::regex ("Unhandled exception 0xC0000005 on thread [0-9]+ at .*"
                                                       "fixture_crash_child\\.exe\\+0x[0-9a-f]+\n"))) << log;
      EXPECT_TRUE (std::regex_search (log, std::regex ("Read of address 0x" + hex + "\n"))) << log;
    }
    else if (mode == "thread-runtime-error")
    {
      EXPECT_TRUE (std::regex_search (log, std::regex ("std::terminate \\( \\) was called on thread [0-9]+ "
                                                       "for an unhandled C\\+\\+ exception: x\n"))) << log;
    }
    else if (mode == "abort-after-catch")
    {
      // The exception y has already been caught when abort runs, yet the report still has to name
      // it as the last one thrown on that thread.
      EXPECT_TRUE (std::regex_search (log, std::regex ("abort \\( \\) was called on thread [0-9]+; "
                                                       "the last C\\+\\+ exception thrown on it: y\n"))) << log;
    }
    else if (mode == "throw-int")
    {
      // x64 may report it through the filter or through terminate; both name the kind.
      EXPECT_NE (log.find ("exception (not a std::exception)"), std::string::npos) << log;
    }

    const std::wstring dump = m_dir / (name + L".dmp");
    if (!c.withDump)
    {
      EXPECT_EQ (log.find ("minidump"), std::string::npos) << log;
      continue;
    }
    const std::string dumpUtf8 = OV_WideToUTF8 (dump);
    const bool written = log.find ("A minidump was written to " + dumpUtf8 + "\n") != std::string::npos;
    const bool failed  = log.find ("Could not write a minidump to " + dumpUtf8 + "\n") != std::string::npos;
    // Exactly one of the two lines must be there; both or neither fails. A dump that could not be
    // written is accepted, as long as the log says so and no file is left behind.
    EXPECT_TRUE (written != failed) << log;
    EXPECT_EQ (ovtest::FileExists (dump), written);
  }
}
