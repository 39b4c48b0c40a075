// Process set-up pieces: path joining, the writability probe, the data-folder choice and
// the set-up run with a read-only install folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <harness/harness.h>
#include <shlobj.h>

#include <NARO/naro_process_setup.h>

using namespace std::chrono_literals;

// Separators at the seam collapse to one, whether the folder, the name, both or neither supplies
// it. An empty folder adds none, so the name stays relative instead of becoming a root path.
TEST (NaroProcessSetup, JoinsWithOneSeparator)
{
  struct Case { const wchar_t* folder; const wchar_t* name; const wchar_t* expected; };
  const Case cases [] = {
    { L"C:\\A",   L"NARO.log",   L"C:\\A\\NARO.log" },
    { L"C:\\A\\", L"NARO.log",   L"C:\\A\\NARO.log" },
    { L"C:\\A\\", L"\\NARO.log", L"C:\\A\\NARO.log" },
    { L"C:\\A",   L"\\NARO.log", L"C:\\A\\NARO.log" },
    { L"",        L"NARO.log",   L"NARO.log" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_JoinPath (c.folder, c.name), c.expected);
}

TEST (NaroProcessSetup, ProbeAndDataFolderChoice)
{
  ovtest::TempDir install (L"install");
  ovtest::TempDir docs (L"docs");
  // Leftovers of an earlier run do not count against the folder.
  CreateDirectoryW ((install / L"NAROTMPDIR").c_str (), nullptr);
  // The directory and file carry the names the probe itself uses, so it has to cope with both
  // already existing. The checks after it show that it also removes them.
  ovtest::WriteFileText (install / L"NAROTMPFILE.tmp", "x");
  EXPECT_TRUE (NARO_ProbeFolderWritable (install.path ()));
  EXPECT_FALSE (ovtest::FileExists (install / L"NAROTMPDIR"));
  EXPECT_FALSE (ovtest::FileExists (install / L"NAROTMPFILE.tmp"));
  // A writable install folder is returned exactly as passed in, and the documents path plays no
  // part.
  EXPECT_EQ (NARO_ChooseDataFolder (install.path (), docs.path () + L"\\"), install.path ());

  // The replacement probe forces the fallback without changing real permissions. It is taken out
  // again right after the call, so later tests do not inherit it.
  NARO_SetFolderProbe ([] (const std::wstring&) { return false; });
  const std::wstring chosen = NARO_ChooseDataFolder (install.path (), docs.path () + L"\\");
  NARO_SetFolderProbe (nullptr);
  // The documents path is passed with a trailing backslash, yet only one separator precedes My
  // Mods. The fallback result itself ends in a backslash.
  EXPECT_EQ (chosen, docs.path () + L"\\My Mods\\Orvane\\");
  EXPECT_NE (GetFileAttributesW (chosen.c_str ()), INVALID_FILE_ATTRIBUTES) << "created with its parents";
}

TEST (NaroProcessSetup, ReadOnlyInstallFolderLogsUnderDocuments)
{
  wchar_t docs [MAX_PATH] = { };
  ASSERT_TRUE (SUCCEEDED (SHGetFolderPathW (nullptr, CSIDL_PERSONAL, nullptr, 0, docs)));
  const std::wstring orvane = std::wstring (docs) + L"\\My Mods\\Orvane";
  // The old log goes first, so that the one read later comes from the child. RemoveDirectoryW only
  // removes empty folders, which is why the order is file, child, parent, and why folders with
  // other content survive.
  DeleteFileW ((orvane + L"\\NARO.log").c_str ());
  RemoveDirectoryW (orvane.c_str ());
  RemoveDirectoryW ((std::wstring (docs) + L"\\My Mods").c_str ());

  ovtest::Process p;
  ASSERT_TRUE (p.start (ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_setup_child.exe", L"a b"));
  ASSERT_TRUE (p.wait (60s));
  EXPECT_EQ (p.exitCode (), 0u);

  const std::string log = ovtest::ReadFileText (orvane + L"\\NARO.log");
  ASSERT_NE (log.find ("setup child done"), std::string::npos) << "no log under Documents";
  // The user's name in the path may be masked in the log; the folder's tail is not.
  const size_t row = log.find ("| OV User Data     | ");
  // This must hold before the substr below, which throws when the start position is npos.
  ASSERT_NE (row, std::string::npos) << log;
  const std::string value = log.substr (row, log.find ('\n', row) - row);
  const std::string tail = "\\My Mods\\Orvane\\";
  // The size test comes first because the unsigned subtraction would wrap around on a value
  // shorter than the tail.
  EXPECT_TRUE (value.size () > tail.size () && value.compare (value.size () - tail.size (), tail.size (), tail) == 0) << value;
  EXPECT_EQ (log.find ("\\\\"), std::string::npos) << log;
}
