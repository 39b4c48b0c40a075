/*
 * Checks the replacement of a file by way of a temporary one beside it, named after the target
 * with .tmp added, which is then moved over the target. Two hooks bring about the failures: one
 * cuts writes short, the other refuses a chosen number of moves and counts them in static atomics.
 * Scope objects install a hook and take it out again, so it must be gone before the next case
 * starts. Each case compares the reported result with what is left on disk, and the last part lets
 * Windows itself refuse the move.
 */
#include <gtest/gtest.h>

#include <harness/file_faults.h>
#include <harness/harness.h>

#include <utility/ov_utility/naro_replace_file.h>

#include <windows.h>

#include <atomic>

namespace
{
  // Static, because the setter is handed its address and the table has to stay valid while the
  // hook is in place.
  const naro_replace_file_ops_s s_shortWrite = { ovtest::ShortWrite };

  struct ShortWrites
  {
    ShortWrites (void)  { NARO_Util_SetReplaceFileOps (&s_shortWrite); }
    ~ShortWrites (void) { NARO_Util_SetReplaceFileOps (nullptr); }
  };
}

// Every way a replacement can end: the target is the old file or the whole new one, and
// the temporary file is gone unless a failed move was asked to keep it.
TEST (ReplaceFile, EachFailureKeepsTheOldFileAndCleansUp)
{
  enum Way { Bytes, Writer };
  // What stands at the path beforehand. With MissingFolder the temporary file cannot be created
  // either, so opening fails; with Directory it can be written, and only the move fails.
  enum Target { OldFile, MissingFolder, Directory };
  struct Case
  {
    Way                   way;
    Target                target;
    bool                  shortWrite;
    bool                  writerFails;
    bool                  writeThrough;
    // Used by the Bytes rows alone, and passed on negated, since the parameter asks whether to
    // remove the temporary file.
    bool                  keepOnMoveFailure;
    naro_replace_result_e result;
    const char*           content;   // the target's text afterwards (Directory: none)
    bool                  tmpLeft;
    const char*           why;
  };
  const Case cases [] = {
    { Bytes,  OldFile,       false, false, false, false, NARO_Replace_Done,        "new", false, "bytes replace the file" },
    { Bytes,  OldFile,       false, false, true,  false, NARO_Replace_Done,        "new", false, "write-through flushes and replaces" },
    { Writer, OldFile,       false, false, false, false, NARO_Replace_Done,        "new", false, "a writer's bytes replace the file" },
    { Bytes,  OldFile,       true,  false, false, false, NARO_Replace_WriteFailed, "old", false, "a short write keeps the old file" },
    { Bytes,  OldFile,       true,  false, true,  false, NARO_Replace_WriteFailed, "old", false, "no flush after a failed write" },
    { Writer, OldFile,       false, true,  false, false, NARO_Replace_WriteFailed, "old", false, "a failing writer keeps the old file" },
    { Bytes,  MissingFolder, false, false, false, false, NARO_Replace_OpenFailed,  "",    false, "no folder: nothing is created" },
    { Bytes,  Directory,     false, false, false, false, NARO_Replace_MoveFailed,  "",    false, "a folder in the way: the move fails" },
    { Bytes,  Directory,     false, false, false, true,  NARO_Replace_MoveFailed,  "",    true,  "a failed move keeps the file when asked" },
  };
  for (const Case& c : cases)
  {
    // A new folder for each row, so the .tmp file that the last row leaves behind cannot affect
    // another.
    ovtest::TempDir dir (L"replace");
    std::wstring path = dir / L"settings.json";
    if (c.target == MissingFolder)
      path = dir / L"absent\\settings.json";
    else if (c.target == Directory)
      ASSERT_TRUE (CreateDirectoryW (path.c_str (), nullptr)) << c.why;
    else
      ASSERT_TRUE (ovtest::WriteFileText (path, "old")) << c.why;

    const std::string bytes = "new";
    naro_replace_s    r;
    {
      // Made on the heap so that the hook can be installed for some rows only and still last
      // through the call. It is deleted before the checks, and deleting null does nothing.
      ShortWrites* shortWrites = c.shortWrite ? new ShortWrites : nullptr;
      if (c.way == Bytes)
        r = NARO_Util_ReplaceFileEx (path, bytes, c.writeThrough, ! c.keepOnMoveFailure);
      else
      {
        const bool ok = NARO_Util_ReplaceFileWith (path, [&] (HANDLE file) {
          if (c.writerFails)
          {
            SetLastError (ERROR_INVALID_DATA);
            return false;
          }
          DWORD put = 0;
          // WriteFile can succeed with fewer bytes than asked, so the count is compared as well.
          return WriteFile (file, bytes.data (), static_cast<DWORD> (bytes.size ()), &put, nullptr) && put == bytes.size ();
        }, c.writeThrough);
        // The callback form gives back only a bool, so the result is derived from it and r.error
        // is not set. The error checks below therefore have to keep to Bytes rows.
        r.result = ok ? NARO_Replace_Done : NARO_Replace_WriteFailed;
      }
      delete shortWrites;
    }

    EXPECT_EQ (r.result, c.result) << c.why;
    if (c.target == OldFile)
    {
      EXPECT_EQ (ovtest::ReadFileText (path), c.content) << c.why;
    }
    if (c.target == Directory)
    {
      const DWORD attributes = GetFileAttributesW (path.c_str ());
      // INVALID_FILE_ATTRIBUTES has every bit set and would pass the directory test by itself, so
      // it is ruled out first.
      EXPECT_TRUE (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << c.why;
    }
    EXPECT_EQ (ovtest::FileExists (path + L".tmp"), c.tmpLeft) << c.why;
    if (c.result != NARO_Replace_Done && c.way == Bytes)
    {
      EXPECT_NE (r.error, 0u) << c.why << ": the failing step's error is kept";
    }
    if (c.shortWrite)
    {
      EXPECT_EQ (r.error, static_cast<DWORD> (ERROR_DISK_FULL)) << c.why;
    }
  }
}

// Zero bytes make an empty file (the write loop must not spin or fail on nothing).
TEST (ReplaceFile, NoBytesMakeAnEmptyFile)
{
  ovtest::TempDir dir (L"replace");
  const std::wstring path = dir / L"empty.bin";
  // The old text is not empty, so an empty file afterwards shows that a replacement took place.
  ASSERT_TRUE (ovtest::WriteFileText (path, "something"));
  EXPECT_TRUE (NARO_Util_ReplaceFile (path, "", 0));
  EXPECT_TRUE (ovtest::FileExists (path));
  EXPECT_EQ (ovtest::ReadFileText (path), "");
  EXPECT_FALSE (ovtest::FileExists (path + L".tmp"));
}

namespace
{
  // The move seam: the first `refusals` moves are refused with `error`, the rest are made.
  std::atomic<int>   s_moves { 0 };
  std::atomic<int>   s_refusals { 0 };
  std::atomic<DWORD> s_refusal { ERROR_SHARING_VIOLATION };
  BOOL WINAPI CountedMove (LPCWSTR from, LPCWSTR to, DWORD flags)
  {
    // fetch_add returns the count before this move. With 2 refusals, the moves that see 0 and 1
    // are refused, the one that sees 2 is made, and s_moves ends at 3.
    if (s_moves.fetch_add (1) < s_refusals.load ())
    {
      // Set right before returning, because the error code is what decides whether the move is
      // tried again.
      SetLastError (s_refusal.load ());
      return FALSE;
    }
    return MoveFileExW (from, to, flags);
  }
  struct CountedMoves
  {
    // The counters are set before the hook goes in, so the first move counts from zero. The
    // destructor leaves them alone, which lets the test read s_moves after the scope has ended.
    CountedMoves (int refusals, DWORD error) { s_moves = 0; s_refusals = refusals; s_refusal = error; NARO_Util_SetReplaceMove (&CountedMove); }
    ~CountedMoves (void) { NARO_Util_SetReplaceMove (nullptr); }
  };
}

// A move refused while another program holds the target is made again, up to the tries
// asked for; other failures end it at once.
TEST (ReplaceFile, AMoveOverAFileAnotherProgramHoldsIsMadeAgain)
{
  // An empty retry takes the defaults, and its first number is the count of moves. The moves field
  // counts refused ones too, the first included.
  struct Case { int refusals; DWORD error; naro_replace_retry_s retry; naro_replace_result_e result; int moves; const char* why; };
  // With six moves by default, 5 refusals still leave one that succeeds, while 99 is more than any
  // row can use up.
  const Case cases [] = {
    { 2,  ERROR_SHARING_VIOLATION, { },      NARO_Replace_Done,       3, "a reader that lets go: the third move is made" },
    { 5,  ERROR_ACCESS_DENIED,     { },      NARO_Replace_Done,       6, "the last of the default six moves" },
    { 1,  ERROR_LOCK_VIOLATION,    { },      NARO_Replace_Done,       2, "a lock" },
    { 99, ERROR_SHARING_VIOLATION, { },      NARO_Replace_MoveFailed, 6, "held throughout: refused after six" },
    { 99, ERROR_ACCESS_DENIED,     { 3, 1 }, NARO_Replace_MoveFailed, 3, "the caller's own count" },
    { 99, ERROR_PATH_NOT_FOUND,    { },      NARO_Replace_MoveFailed, 1, "not a holder: no second move" },
  };
  for (const Case& c : cases)
  {
    ovtest::TempDir dir (L"replace-held");
    const std::wstring path = dir / L"db.json";
    ASSERT_TRUE (ovtest::WriteFileText (path, "old"));
    naro_replace_s r;
    {
      CountedMoves moves (c.refusals, c.error);
      r = NARO_Util_ReplaceFileEx (path, "new", false, true, std::wstring (), c.retry);
    }
    EXPECT_EQ (r.result, c.result) << c.why;
    EXPECT_EQ (s_moves.load (), c.moves) << c.why;
    EXPECT_EQ (ovtest::ReadFileText (path), c.result == NARO_Replace_Done ? "new" : "old") << c.why;
    EXPECT_FALSE (ovtest::FileExists (path + L".tmp")) << c.why;
    if (c.result != NARO_Replace_Done)
    {
      // The temporary file has been removed by now, yet the error must still be the one from the
      // refused move.
      EXPECT_EQ (r.error, c.error) << c.why;
    }
  }

  // The system's own refusal: a reader's handle, even one that shares delete, keeps the
  // move from replacing the file until it is closed.
  ovtest::TempDir dir (L"replace-held");
  const std::wstring path = dir / L"db.json";
  ASSERT_TRUE (ovtest::WriteFileText (path, "old"));
  // No hook is installed from here on. The handle shares reading, writing and deleting, so the
  // refusal does not come from a missing share flag.
  HANDLE reader = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (reader, INVALID_HANDLE_VALUE);
  const naro_replace_s held = NARO_Util_ReplaceFileEx (path, "new", false, true, std::wstring (), { 2, 1 });
  // Closed before the checks, so the second replacement below finds the target free and the folder
  // can be removed at the end.
  CloseHandle (reader);
  EXPECT_EQ (held.result, NARO_Replace_MoveFailed);
  EXPECT_EQ (ovtest::ReadFileText (path), "old");
  EXPECT_EQ (NARO_Util_ReplaceFileEx (path, "new", false, true).result, NARO_Replace_Done) << "once it is closed";
  EXPECT_EQ (ovtest::ReadFileText (path), "new");
}
