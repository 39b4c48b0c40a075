/*
 * Runs the library's file helpers on files in temporary folders and on a scratch registry key,
 * then compares return values, stored bytes and log lines. Path, launch configuration and size-cap
 * rules go through tables of cases, while the cache and profile-name tests write first and read
 * the same file back from disk. The log capture has to exist before the calls it watches. The
 * write function can be swapped for one that writes short; the swap outlasts the call that makes
 * it, so a scope object undoes it.
 */
#include "harness/launcher/library_test_support.h"

#include <harness/file_faults.h>
#include <harness/file_size.h>
#include <harness/log_capture.h>
#include <utility/games/naro_library_files.h>
#include <utility/games/naro_user_launch_configs.h>
#include <utility/ov_utility/ov_text.h>

using librarytest::DataFolder;

TEST (LibraryFiles, DriveRoots)
{
  // Roots come back lower-cased, with backslashes and a closing backslash. An empty root means
  // that none could be taken: "\\server" names no share and gives nothing, while "\\server\share"
  // gains the backslash missing at its end.
  struct Case { const wchar_t* path; const wchar_t* root; const char* why; };
  const Case cases [] = {
    { L"C:/Games/x",                   L"c:\\",             "forward slashes, lower-cased letter" },
    { L"\\\\?\\D:\\Games",             L"d:\\",             "long-path prefix before a drive" },
    { L"\\\\?\\UNC\\Server\\Share\\G", L"\\\\server\\share\\", "long UNC prefix becomes two backslashes" },
    { L"\\\\server\\share",            L"\\\\server\\share\\", "share at the end of the text" },
    { L"\\\\Srv\\Sh\\a\\b",            L"\\\\srv\\sh\\",     "only server and share" },
    { L"Games\\x",                     L"",                 "relative path" },
    { L"\\\\server",                   L"",                 "server without share separator" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Library_GetDriveRoot (c.path), std::wstring (c.root)) << c.why;
}

TEST (LibraryFiles, CachesReadBackAndBadOnesReadAsNull)
{
  gamestest::CapturedLog log;
  DataFolder data;

  // Writing creates the Cache folder and stores the compact form.
  NARO_Library_WriteCache (L"epic-catalog.json", nlohmann::json { { "a", 1 }, { "b", "\xC3\xA9" } });
  // The é is stored as its two UTF-8 bytes, not as an escape, and no white space is added, so the
  // bytes can be compared directly.
  EXPECT_EQ (ovtest::ReadFileText (data.assets (L"Cache\\epic-catalog.json")), "{\"a\":1,\"b\":\"\xC3\xA9\"}");
  EXPECT_EQ (NARO_Library_ReadCache (L"epic-catalog.json") ["a"], 1);

  // Null is the answer for a missing cache as well as a broken one; the log tells them apart.
  EXPECT_TRUE (NARO_Library_ReadCache (L"missing.json").is_null ());
  EXPECT_FALSE (log.contains ("missing.json")) << "a missing cache is silent";

  for (const char* bad : { "", "{\"a\":[1,2" })
  {
    ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"Cache\\bad.json"), bad));
    // The log keeps the lines of earlier rounds, and both rounds expect the same message. Counting
    // from this index keeps the first round's warning out of the second round's total.
    const size_t before = log.records ().size ();
    EXPECT_TRUE (NARO_Library_ReadCache (L"bad.json").is_null ()) << "'" << bad << "'";
    const auto records = log.records ();
    size_t warnings = 0;
    for (size_t i = before; i < records.size (); ++i)
      warnings += records [i].message == "Ignoring the invalid cache file bad.json" ? 1 : 0;
    EXPECT_EQ (warnings, 1u) << "one warning per read of '" << bad << "'";
  }
}

namespace
{
  const naro_library_file_ops_s s_shortWrite = { ovtest::ShortWrite };

  // Makes cache writes fall short while it lives. The destructor takes the short write out again
  // even when a test leaves early, so it cannot spill into later tests.
  struct FileOpsScope
  {
    FileOpsScope (void)  { NARO_Library_SetFileOps (&s_shortWrite); }
    ~FileOpsScope (void) { NARO_Library_SetFileOps (nullptr); }
  };
}

TEST (LibraryFiles, AShortCacheWriteKeepsTheGoodCache)
{
  gamestest::CapturedLog log;
  DataFolder data;
  NARO_Library_WriteCache (L"xbox-names.json", nlohmann::json { { "good", true } });
  // The reference is the file's bytes, not the parsed value: a failed write must leave the file
  // exactly as it was.
  const std::string good = ovtest::ReadFileText (data.assets (L"Cache\\xbox-names.json"));
  {
    // The new value is over 4096 bytes, so a write straight into the target would damage the good
    // file when it falls short.
    FileOpsScope shortWrites;
    NARO_Library_WriteCache (L"xbox-names.json", nlohmann::json { { "new", std::string (4096, 'x') } });
  }
  EXPECT_EQ (ovtest::ReadFileText (data.assets (L"Cache\\xbox-names.json")), good);
  EXPECT_FALSE (ovtest::FileExists (data.assets (L"Cache\\xbox-names.json.tmp")));
  EXPECT_TRUE (log.contains ("Could not write the cache file xbox-names.json", ovlog::warning));
}

namespace
{
  void _SetValue (HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size)
  {
    // The size is in bytes and includes the closing NUL for strings. It is passed separately so
    // that a text with a NUL inside can be stored whole.
    RegSetValueExW (key, name, 0, type, static_cast<const BYTE*> (data), size);
  }
}

TEST (LibraryFiles, SharedProfileNamesExportOnlyNamedTextsAndOnlyOnChange)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  gamestest::CapturedLog log;
  DataFolder data;

  HKEY key = nullptr;
  RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\Profiles", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  ASSERT_NE (key, nullptr);
  const std::wstring game = L"Spiel \u00e4";
  // "Spiel ä" has 7 characters; with the NUL that makes 8 of two bytes each, so 16 bytes.
  _SetValue (key, L"c:\\games\\a", REG_SZ, game.c_str (), static_cast<DWORD> ((game.size () + 1) * 2));
  _SetValue (key, L"",             REG_SZ, L"default", 16);                     // the key's default value
  _SetValue (key, L"c:\\games\\n", REG_DWORD, "\1\0\0\0", 4);                   // not a string
  _SetValue (key, L"c:\\games\\e", REG_SZ, L"", 2);                             // empty text
  _SetValue (key, L"c:\\games\\z", REG_SZ, L"\0hidden", 16);                    // begins with a NUL

  NARO_Library_WriteSharedProfileNames (key);
  const std::wstring path = data / L"Profiles\\AppCache\\ProfileNames.json";
  const std::string  text = ovtest::ReadFileText (path);
  // One of the five values passes. Its ä turns from UTF-16 into two UTF-8 bytes, and its
  // backslashes are doubled as JSON requires.
  EXPECT_EQ (text, "{\n  \"profiles\": {\n    \"c:\\\\games\\\\a\": \"Spiel \xC3\xA4\"\n  },\n  \"version\": 1\n}");

  // The same content again: the file is not written (its write time stays).
  FILETIME before = { }, after = { };
  WIN32_FILE_ATTRIBUTE_DATA attrs;
  ASSERT_TRUE (GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &attrs));
  before = attrs.ftLastWriteTime;
  // Two writes close together could carry the same time; the pause lets a second write show in the
  // comparison below.
  Sleep (20);
  NARO_Library_WriteSharedProfileNames (key);
  ASSERT_TRUE (GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &attrs));
  after = attrs.ftLastWriteTime;
  EXPECT_EQ (CompareFileTime (&before, &after), 0);
  size_t wrote = 0;
  for (const ovlog::Record& r : log.records ())
    wrote += r.message.rfind ("Wrote 1 shared profile names", 0) == 0 ? 1 : 0;
  EXPECT_EQ (wrote, 1u);
  RegCloseKey (key);
}

TEST (LibraryFiles, UserLaunchConfigFileMustHoldAnObject)
{
  DataFolder data;
  struct Case { const char* text; bool ok; const char* why; };
  const Case cases [] = {
    { "",                 true,  "empty file: no configurations" },
    { " \r\n\t ",         true,  "white space only" },
    { "{\"Steam\":{}}",   true,  "an object" },
    { "[1,2]",            false, "an array is not a configuration file" },
    { "{\"Steam\":",      false, "truncated" },
  };
  for (const Case& c : cases)
  {
    ASSERT_TRUE (ovtest::WriteFileText (data.assets (L"lc_user.json"), c.text));
    // Starts as a number, so is_object can hold below only if ReadFile replaces the value. Callers
    // get an object to work with even when the result is false.
    nlohmann::ordered_json out = 5;
    EXPECT_EQ (NARO_UserLaunchConfigs::ReadFile (data.assets (L"lc_user.json"), out), c.ok) << c.why;
    EXPECT_TRUE (out.is_object ()) << c.why;
  }
  nlohmann::ordered_json out;
  EXPECT_TRUE (NARO_UserLaunchConfigs::ReadFile (data.assets (L"none.json"), out)) << "a missing file";
}

// Whole-file reads take a cap from their caller: a file one byte over it is refused with
// a line naming the path and the size, before any of it is held in memory.
TEST (LibraryFiles, WholeFileReadsStopAtTheirCap)
{
  ovtest::LogCapture log;
  ovtest::TempDir dir (L"read-cap");
  const std::wstring path = dir / L"file.bin";
  struct Case { uint64_t size, cap; bool read; };
  // The cap is inclusive: 16 bytes under a cap of 16 are read, 17 are refused. A file of zero
  // bytes is a successful read of an empty string.
  const Case cases [] = {
    { 16, 16, true }, { 17, 16, false }, { 0, 16, true },
    { NARO_ReadCap_GamingRoot, NARO_ReadCap_GamingRoot, true }, { NARO_ReadCap_GamingRoot + 1, NARO_ReadCap_GamingRoot, false },
    { NARO_ReadCap_Text + 1, NARO_ReadCap_Text, false }, { NARO_ReadCap_Catalogue + 1, NARO_ReadCap_Catalogue, false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.size);
    ASSERT_TRUE (ovtest::WriteFileText (path, "x"));
    // Sets the size without writing content, so a file just over a large cap needs no buffer of
    // that size in the test.
    ASSERT_TRUE (ovtest::SetFileSize (path, c.size));
    log.clear ();
    // Both outputs start with the wrong answer: the old text must be replaced or emptied, and the
    // flag must be written on success as well as on refusal.
    std::string bytes = "earlier";
    bool tooLarge = ! c.read;
    EXPECT_EQ (NARO_Library_ReadFileBytes (path, bytes, c.cap, &tooLarge), c.read);
    EXPECT_EQ (tooLarge, ! c.read);
    EXPECT_EQ (bytes.size (), c.read ? c.size : 0u);
    EXPECT_EQ (log.has ("Refusing to read " + OV_WideToUTF8 (path) + ": " + std::to_string (c.size) + " bytes"), ! c.read);
  }
  // Starts true, so the false below must come from the call. It lets a caller tell a missing file
  // from a refused one, although both return false.
  bool tooLarge = true;
  std::string bytes;
  EXPECT_FALSE (NARO_Library_ReadFileBytes (dir / L"missing.bin", bytes, 16, &tooLarge));
  EXPECT_FALSE (tooLarge) << "a file that is not there is not too large";
}
