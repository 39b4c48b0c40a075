// Quitting while a library refresh runs: the library threads stop at their next step,
// the shell's bounded wait sees them end, and the process returns normally.
#include "harness/launcher/library_test_support.h"

TEST (LibraryExit, QuittingDuringARefreshEndsCleanly)
{
  ovtest::TempDir data (L"libexit");
  const std::wstring report = data / L"report.txt";
  ovtest::Process p;
  ASSERT_TRUE (p.start (ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_library_exit.exe",
                        L"\"" + data.path () + L"\" \"" + report + L"\""));
  ASSERT_TRUE (p.wait (std::chrono::seconds (60)));
  EXPECT_EQ (p.exitCode (), 0u);

  const std::string text = ovtest::ReadFileText (report);
  const std::string log  = ovtest::ReadFileText (data / L"library.log");
  unsigned long long joined = 0;
  unsigned running = 99;
  int final_ = -1;
  ASSERT_EQ (sscanf (text.c_str (), "joined %llu running %u final %d", &joined, &running, &final_), 3) << text << log;
  EXPECT_EQ (running, 0u);
  EXPECT_LT (joined, 5000u) << "within the exit-time bound";
  EXPECT_EQ (final_, 0) << "nothing is published once the launcher exits";

  EXPECT_NE (log.find ("NARO_LibraryWorker thread stopped without publishing"), std::string::npos) << log;
  EXPECT_EQ (log.find ("did not end within"), std::string::npos) << log;
}
