// Reading INI files into models and writing models back: the written layout, round trips
// over every encoding, failures, and saves that are killed half-way.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <random>

#include <fixtures/fixture_ini_models.h>
#include <harness/harness.h>
#include <harness/log_capture.h>
#include <utility/ini_reader/naro_ini_reader.h>
#include <utility/naro_imgui/naro_imgui_popups.h>

#include "ini_test_support.h"

using namespace std::chrono_literals;

namespace
{
  // The builder fills the default-constructed setting in place; its value type comes first, then
  // section, key and value. IniValue_String makes the text stay as given, which the exact-bytes
  // cases below rely on.
  ini_setting_s Setting (const char* section, const char* key, const char* value)
  {
    ini_setting_s s;
    NARO_IniEditor_BuildValueWidgets (s, IniValue_String, section, key, value);
    return s;
  }

  class IniReader : public testing::Test
  {
  protected:
    // The popup list is a global that outlives a test, so it is emptied on both sides: before, so
    // that exact counts hold, and after, so that the next suite finds nothing of ours.
    void SetUp (void) override { NARO_ImGui_InfoMessages.clear (); log.clear (); }
    void TearDown (void) override { NARO_ImGui_InfoMessages.clear (); }

    ovtest::TempDir   dir { L"ini_reader" };
    ovtest::LogCapture log;
  };
}

TEST_F (IniReader, WrittenLayout)
{
  struct Case { const char* why; ini_model_t model; std::string text; };
  ini_model_t unused = { Setting ("A", "x", "1") };
  // A section whose only item is unused must not get a header either, so the expected file is the
  // two mark bytes alone, the same as for an empty model.
  unused [0].unused = true;
  const Case cases [] = {
    { "two sections",         { Setting ("A", "x", "1"), Setting ("A", "y", "2"), Setting ("B", "z", "3") },
      "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n" },
    { "a section again",      { Setting ("A", "x", "1"), Setting ("B", "z", "3"), Setting ("A", "y", "2") },
      "[A]\r\nx=1\r\n\r\n[B]\r\nz=3\r\n\r\n[A]\r\ny=2\r\n" },
    { "letter case differs",  { Setting ("S", "k", "1"), Setting ("s", "k", "2") },
      "[S]\r\nk=1\r\n\r\n[s]\r\nk=2\r\n" },
    { "values exactly",       { Setting ("A", "k", "  spaced ; kept  ") }, "[A]\r\nk=  spaced ; kept  \r\n" },
    { "all unused",           unused, "" },
    { "empty model",          { }, "" },
  };
  // Every case writes to the same path, so each save after the first also replaces an existing
  // file. The last two cases expect only the mark where "values exactly" has just left a longer
  // file, so old bytes left behind would show.
  for (const Case& c : cases)
  {
    const std::wstring path = dir / L"layout.ini";
    ASSERT_TRUE (NARO_IniReader_WriteIni (c.model, path)) << c.why;
    EXPECT_EQ (ovtest::ReadFileText (path), initest::Utf16File (c.text)) << c.why;
  }
}

TEST_F (IniReader, DuplicateIsLoggedAndLeftOut)
{
  // The repeated key does not follow its first use directly; [B] stands between them. The writer
  // therefore has to remember earlier sections, and must also not open a second [A] block for an
  // item that it drops.
  const ini_model_t model = { Setting ("A", "k", "first"), Setting ("B", "j", "1"), Setting ("A", "k", "second") };
  const std::wstring path = dir / L"dup.ini";
  // Dropping a duplicate still counts as a successful save: the result is true, and the first
  // value wins.
  ASSERT_TRUE (NARO_IniReader_WriteIni (model, path));
  EXPECT_EQ (ovtest::ReadFileText (path), initest::Utf16File ("[A]\r\nk=first\r\n\r\n[B]\r\nj=1\r\n"));
  EXPECT_EQ (log.count ("Error writing INI item: [A] k = second"), 1u);
  EXPECT_EQ (log.count ("Error: duplicate key"), 1u);
}

TEST_F (IniReader, MissingFolderChainIsCreated)
{
  const std::wstring path = dir / L"one\\two\\three\\new.ini";
  ASSERT_TRUE (NARO_IniReader_WriteIni ({ Setting ("A", "x", "1") }, path));
  EXPECT_EQ (ovtest::ReadFileText (path), initest::Utf16File ("[A]\r\nx=1\r\n"));
}

TEST_F (IniReader, EveryEncodingRoundTripsToTheOneWrittenForm)
{
  const std::string golden = ovtest::ReadFileText (initest::Fixture (L"golden.ini"));
  // An empty golden file would make the byte comparisons below say nothing about the written
  // layout.
  ASSERT_FALSE (golden.empty ());
  for (const wchar_t* name : { L"utf8.ini", L"utf8bom.ini", L"utf16le.ini", L"utf16be.ini", L"utf32le.ini", L"utf32be.ini" })
  {
    SCOPED_TRACE (testing::Message () << "fixture " << std::string (name, name + wcslen (name)));
    // Starting at true shows that a successful parse writes false itself. The test for unreadable
    // files starts at false for the same reason.
    bool failed = true;
    const ini_model_t model = NARO_IniReader_ParseIni (initest::Fixture (name), IniFile_Unknown, &failed);
    ASSERT_FALSE (failed);
    const std::wstring first = dir / L"first.ini", second = dir / L"second.ini";
    ASSERT_TRUE (NARO_IniReader_WriteIni (model, first));
    EXPECT_EQ (ovtest::ReadFileText (first), golden);

    // Without the third argument a failed parse reports nothing to the caller, but it gives an
    // empty model, which the size check on the next line catches.
    const ini_model_t again = NARO_IniReader_ParseIni (first, IniFile_Unknown);
    // This has to stop the test, because the loop indexes both models up to the size of the first.
    ASSERT_EQ (again.size (), model.size ());
    for (size_t i = 0; i < model.size (); ++i)
    {
      EXPECT_EQ (again [i].section, model [i].section);
      EXPECT_EQ (again [i].key, model [i].key);
      EXPECT_EQ (again [i].text, model [i].text);
    }
    ASSERT_TRUE (NARO_IniReader_WriteIni (again, second));
    EXPECT_EQ (ovtest::ReadFileText (second), golden) << "written again: identical bytes";
  }
  EXPECT_TRUE (NARO_ImGui_InfoMessages.empty ());
}

TEST_F (IniReader, LongNamesSurviveAWriteAndARead)
{
  // Both names are longer than 260 characters, and the two keys differ only at character 301. A
  // buffer that cut them at 260 would turn the second key into a duplicate of the first, and one
  // item would come back instead of two.
  const std::string section (270, 's'), key (300, 'k');
  const std::wstring path = dir / L"long.ini";
  ASSERT_TRUE (NARO_IniReader_WriteIni ({ Setting (section.c_str (), key.c_str (), "v"),
                                          Setting (section.c_str (), (key + "2").c_str (), "w") }, path));
  const ini_model_t back = NARO_IniReader_ParseIni (path, IniFile_Unknown);
  ASSERT_EQ (back.size (), 2u) << "names that share their first 260 characters stay apart";
  EXPECT_EQ (back [0].section, section);
  EXPECT_EQ (back [0].key, key);
  EXPECT_EQ (back [1].key, key + "2");
}

TEST_F (IniReader, UnreadableFilesGiveAnEmptyModelAndOnePopup)
{
  struct Case { const wchar_t* file; const char* error; };
  // The rows fail at different stages: one file decodes but has a bad line, two are refused by the
  // decoders, and one cannot be opened. All of them must end in the same log prefix followed by
  // the message of the stage that failed.
  const Case cases [] = {
    { L"bad_line3.ini",  "Failed to parse INI file! Error: parse error on line no: 3" },
    { L"cp1252.ini",     "Failed to parse INI file! Error: Invalid UTF-8" },
    { L"lone_high.ini",  "Failed to parse INI file! Error: Invalid UTF-16 surrogate pair" },
    { L"missing.ini",    "Failed to parse INI file! Error: _wfopen failed" },
  };
  for (const Case& c : cases)
  {
    // Log and popups are emptied for each row, since each one expects exactly one entry of its
    // own.
    log.clear ();
    NARO_ImGui_InfoMessages.clear ();
    bool failed = false;
    ini_model_t model;
    // The decoders report errors by throwing std::runtime_error, so the parser has to catch it and
    // turn it into the flag, the log line and the popup. The model stays empty: a failed read does
    // not get the catalog keys that an empty file gets below.
    EXPECT_NO_THROW (model = NARO_IniReader_ParseIni (initest::Fixture (c.file), IniFile_OSD, &failed));
    EXPECT_TRUE (model.empty ()) << c.error;
    EXPECT_TRUE (failed) << c.error;
    EXPECT_EQ (log.count ("Failed to parse INI file!"), 1u);
    EXPECT_TRUE (log.has (c.error)) << c.error;
    ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u) << c.error;
    EXPECT_EQ (NARO_ImGui_InfoMessages [0].first, "INI Reader");
    // Searching backwards from position 0 can only match at the start, so this is a "starts with"
    // test; the rest of the text is left open.
    EXPECT_EQ (NARO_ImGui_InfoMessages [0].second.rfind ("Could not parse the INI file: ", 0), 0u);
  }
  // An empty or mark-only file is no failure: the kind's catalog keys, all unused.
  for (const wchar_t* file : { L"empty.ini", L"bom_only.ini" })
  {
    bool failed = true;
    const ini_model_t model = NARO_IniReader_ParseIni (initest::Fixture (file), IniFile_Input, &failed);
    EXPECT_FALSE (failed);
    // The number of catalog keys for IniFile_Input. It has to follow when a key is added to or
    // removed from that catalog.
    EXPECT_EQ (model.size (), 14u);
    EXPECT_TRUE (std::all_of (model.begin (), model.end (), [] (const ini_setting_s& s) { return s.unused; }));
  }
  // The one entry left is from the last failing row, as each row cleared the list before it ran.
  // The two empty files must have added none.
  EXPECT_EQ (NARO_ImGui_InfoMessages.size (), 1u) << "only the failures above";
  const ini_model_t mixed = NARO_IniReader_ParseIni (initest::Fixture (L"mixed_eol.ini"), IniFile_Unknown);
  ASSERT_EQ (mixed.size (), 3u);
  EXPECT_EQ (mixed [1].text, "2");
  EXPECT_EQ (mixed [2].text, "3") << "a last line without a line end";
}

TEST_F (IniReader, FailedSaveLeavesTheTargetWhole)
{
  const std::wstring path = dir / L"target.ini";
  const std::string  old  = initest::Utf16File ("[Old]\r\nk=v\r\n");
  const ini_model_t  model = { Setting ("New", "k", "v") };
  // Wine's ntdll exports this function and the one of Windows does not, so finding it tells the
  // two apart at run time.
  const bool wine = GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version") != nullptr;

  // The move cannot replace a folder: the target stays, the .tmp goes.
  const std::wstring folder = dir / L"folder.ini";
  ASSERT_TRUE (CreateDirectoryW (folder.c_str (), nullptr));
  EXPECT_FALSE (NARO_IniReader_WriteIni (model, folder));
  EXPECT_EQ (GetFileAttributesW (folder.c_str ()) & FILE_ATTRIBUTE_DIRECTORY, DWORD (FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE (ovtest::FileExists (folder + L".tmp"));
  EXPECT_EQ (log.count ("Error writing output file: "), 1u);

  log.clear ();
  const std::wstring noFolder = dir / L"file\\sub.ini";
  // With a plain file named "file" in the way, the folder for sub.ini cannot be created. The save
  // fails when it opens its output, before any move, hence the other message than for the folder
  // above.
  ASSERT_TRUE (ovtest::WriteFileText (dir / L"file", "a file where the folder should be"));
  EXPECT_FALSE (NARO_IniReader_WriteIni (model, noFolder));
  EXPECT_EQ (log.count ("Cannot open output file: "), 1u);

  // A read-only target, and one held open without delete sharing: Windows refuses the
  // move, Wine replaces the file, so there these rows only show that the writer tells
  // what happened.
  struct Case { const char* why; DWORD attributes; DWORD share; };
  // Each row sets up one obstacle alone: the read-only row shares everything, delete included, and
  // the second row keeps normal attributes and leaves out only delete sharing.
  const Case cases [] = {
    { "read-only",                     FILE_ATTRIBUTE_READONLY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE },
    { "held open without delete sharing", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ },
  };
  for (const Case& c : cases)
  {
    ASSERT_TRUE (ovtest::WriteFileText (path, old));
    HANDLE held = CreateFileW (path.c_str (), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (held, INVALID_HANDLE_VALUE);
    // The attribute is set after the file has been filled, since a read-only file could not be
    // written by the line that prepares it.
    ASSERT_TRUE (SetFileAttributesW (path.c_str (), c.attributes));
    const bool wrote = NARO_IniReader_WriteIni (model, path);
    CloseHandle (held);
    // Handle and attribute are undone before the checks; a file still read-only would block the
    // next row's WriteFileText.
    SetFileAttributesW (path.c_str (), FILE_ATTRIBUTE_NORMAL);
    if (! wine)
    {
      EXPECT_FALSE (wrote) << c.why;
    }
    EXPECT_FALSE (ovtest::FileExists (path + L".tmp")) << c.why;
    // The result and the disk must agree on both systems: true means the complete new text, false
    // the complete old one. A mixture fails either way.
    EXPECT_EQ (ovtest::ReadFileText (path), wrote ? NARO_IniReader_FormatIni (model) : old) << c.why;
  }
}

TEST_F (IniReader, KilledSaveLeavesOneWholeModel)
{
  const std::string a = NARO_IniReader_FormatIni (ovtest::LargeIniModel ('a'));
  const std::string b = NARO_IniReader_FormatIni (ovtest::LargeIniModel ('b'));
  // More than 1 MiB per model makes a save last long enough for a kill to land inside it. The two
  // texts must also differ, or a mixture of them could pass as whole.
  ASSERT_GT (a.size (), 1048576u);
  ASSERT_NE (a, b);
  const std::wstring target = dir / L"killed.ini";
  const std::wstring saver  = ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/fixture_ini_saver.exe");
  // A fixed seed gives the same row of delays on every run with the same standard library. Where a
  // kill lands still depends on how the system schedules the child.
  std::mt19937 random (20240613);

  for (int round = 0; round < 20; ++round)
  {
    SCOPED_TRACE (testing::Message () << "round " << round);
    // Process id and round make the name unique, so neither a second test run nor an earlier
    // round's semaphore can signal this one.
    const std::wstring name = L"ini_saver_" + std::to_wstring (GetCurrentProcessId ()) + L"_" + std::to_wstring (round);
    HANDLE saved = CreateSemaphoreW (nullptr, 0, 1 << 20, name.c_str ());
    ASSERT_NE (saved, nullptr);
    ovtest::Process child;
    ASSERT_TRUE (child.start (saver, L"\"" + target + L"\" " + name, L"", SW_HIDE));
    // At least one save finished (so later rounds also overwrite a file left by a kill),
    // then a moment somewhere inside the following saves.
    HANDLE both [2] = { saved, child.handle () };
    // When both handles are signaled, the lower index is returned, so WAIT_OBJECT_0 means that a
    // save finished, even if the child has ended since. A child that ends without saving gives
    // WAIT_OBJECT_0 + 1 and fails here.
    ASSERT_EQ (WaitForMultipleObjects (2, both, FALSE, 60000), WAIT_OBJECT_0) << "the child saved nothing";
    const DWORD moment = std::uniform_int_distribution<DWORD> (0, 40) (random);
    // The wait is both the delay of 0 to 40 ms and a check that the child is alive: a timeout
    // means that it was still running when the time was up.
    ASSERT_EQ (WaitForSingleObject (child.handle (), moment), static_cast<DWORD> (WAIT_TIMEOUT)) << "the child ended";
    ASSERT_TRUE (TerminateProcess (child.handle (), 9));
    // TerminateProcess only starts the end of the process. Waiting for it makes sure that the
    // child no longer changes the target while it is read below.
    ASSERT_TRUE (child.wait (10s));
    CloseHandle (saved);

    const std::string now = ovtest::ReadFileText (target);
    EXPECT_TRUE (now == a || now == b) << "the target holds " << now.size () << " bytes of neither model";
  }
  // A .tmp left by a kill does not stop the next save.
  ASSERT_TRUE (ovtest::WriteFileText (target + L".tmp", "left over"));
  // The save must replace the stale .tmp with its own text and then move it away, so the old
  // content must not reach the target and no .tmp may remain.
  EXPECT_TRUE (NARO_IniReader_WriteIni ({ Setting ("A", "x", "1") }, target));
  EXPECT_EQ (ovtest::ReadFileText (target), initest::Utf16File ("[A]\r\nx=1\r\n"));
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
}
