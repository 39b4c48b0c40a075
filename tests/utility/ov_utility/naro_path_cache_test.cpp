// The path table and the install folder's short name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_program_hooks.h>

namespace
{
  // The length check comes first, so an empty path or a lone "\" fails without an index below
  // zero. "C:\Fonts\" passes; "C:\Fonts\\" fails because the character before the last one is a
  // backslash too.
  bool EndsInOneBackslash (const std::wstring& p)
  {
    return p.size () >= 2 && p.back () == L'\\' && p [p.size () - 2] != L'\\';
  }

  // Takes the expected text from the test process's own environment, so the comparison holds on
  // whatever profile runs the test. A variable that is not defined stays in the result with its
  // percent signs.
  std::wstring Expand (const wchar_t* form)
  {
    wchar_t out [MAX_PATH] = { };
    ExpandEnvironmentStringsW (form, out, MAX_PATH);
    return out;
  }

  // Fails for one folder id and hands the others to Windows, so a single table build contains one
  // failed entry next to entries that resolve normally.
  HRESULT FailSavedGames (REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path)
  {
    if (IsEqualGUID (id, FOLDERID_SavedGames))
      return E_FAIL;
    return SHGetKnownFolderPath (id, flags, token, path);
  }

  // Counts across calls, so a test that uses it has to set it to zero at the point from which
  // lookups matter.
  int s_fontLookups = 0;
  // Counts requests for Fonts and then really resolves them. The path under test is therefore a
  // true one, and a second lookup of the same folder shows up as 2.
  HRESULT CountingFonts (REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path)
  {
    if (IsEqualGUID (id, FOLDERID_Fonts))
      ++s_fontLookups;
    return SHGetKnownFolderPath (id, flags, token, path);
  }

  // The lookup set through NARO_Util_SetKnownFolderLookup stays in force after a test body ends.
  // TearDown also runs when an assertion leaves the body early, so the next test starts with the
  // normal lookup again.
  class PathCache : public testing::Test
  {
  protected:
    void TearDown (void) override { NARO_Util_SetKnownFolderLookup (nullptr); }
  };
}

TEST_F (PathCache, BuildsEveryEntry)
{
  // The tests fill tables of their own and leave the process's table from GetInstance unchanged.
  auto cache = std::make_unique<NARO_PathCache> ();
  NARO_PathCache_Initialize (*cache);

  for (int i = 0; i < NARO_KnownFolder_Count; ++i)
  {
    const std::wstring p = cache->folders [i].path;
    // These two rows are left for their first need: after Initialize they have an empty path and
    // the state None. The other rows must already be resolved at this point.
    if (i == NARO_KnownFolder_Fonts || i == NARO_KnownFolder_Startup)
    {
      EXPECT_TRUE (p.empty ()) << "entry " << i << " waits for its first need";
      EXPECT_EQ (cache->folders [i].resolved.load (), NARO_Resolve_None);
    }
    else
    {
      // The message narrows the path character by character, which is enough for a hint in the
      // output; the check itself uses the wide text.
      EXPECT_TRUE (EndsInOneBackslash (p)) << "entry " << i << ": " << std::string (p.begin (), p.end ());
      EXPECT_EQ (cache->folders [i].resolved.load (), NARO_Resolve_Done);
    }
  }
  // One text and one id are compared with the constants of their index, which would fail if the
  // rows and the enumeration got out of step.
  EXPECT_STREQ (cache->folders [NARO_KnownFolder_SavedGames].envForm, L"%USERPROFILE%\\Saved Games");
  EXPECT_TRUE (IsEqualGUID (cache->folders [NARO_KnownFolder_Startup].id, FOLDERID_Startup));

  wchar_t exe [MAX_PATH] = { };
  GetModuleFileNameW (nullptr, exe, MAX_PATH);
  EXPECT_STREQ (cache->executable, exe);
  std::wstring folder = exe;
  // Cuts at the last backslash and drops it as well: "C:\App\t.exe" is cut at index 6 and leaves
  // "C:\App".
  folder.resize (folder.find_last_of (L'\\'));
  EXPECT_EQ (std::wstring (cache->installFolder), folder) << "no trailing backslash";
  wchar_t cwd [MAX_PATH] = { };
  GetCurrentDirectoryW (MAX_PATH, cwd);
  EXPECT_STREQ (cache->workDirAtStart, cwd);
  EXPECT_EQ (cache->dataFolder [0], L'\0') << "filled by the process set-up";

  // The process's own table is one object.
  EXPECT_EQ (&NARO_PathCache::GetInstance (), &NARO_PathCache::GetInstance ());
}

TEST_F (PathCache, FailedLookupFallsBackToTheEnvironmentForm)
{
  NARO_Util_SetKnownFolderLookup (FailSavedGames);
  auto cache = std::make_unique<NARO_PathCache> ();
  NARO_PathCache_Initialize (*cache);
  // With a profile of C:\Users\T the expected path is "C:\Users\T\Saved Games\". The environment
  // form has no trailing backslash of its own, so the resolver has to add it in the fallback as
  // well.
  EXPECT_EQ (std::wstring (cache->folders [NARO_KnownFolder_SavedGames].path),
             Expand (L"%USERPROFILE%\\Saved Games") + L"\\");
  // Documents still comes from Windows here, so one failed folder must not spoil the rest of the
  // table.
  EXPECT_TRUE (EndsInOneBackslash (cache->folders [NARO_KnownFolder_Documents].path));

  // Variables that are not defined stay as written.
  NARO_KnownFolderEntry_s entry;
  // The failing lookup is still set, so this id is certain to reach the environment form, even in
  // an entry that belongs to no table.
  entry.id      = FOLDERID_SavedGames;
  entry.envForm = L"%NARO_NO_SUCH_VARIABLE%\\Games";
  NARO_PathCache_ResolveFolder (entry);
  EXPECT_STREQ (entry.path, L"%NARO_NO_SUCH_VARIABLE%\\Games\\");
}

TEST_F (PathCache, FoldersOfFirstNeedResolveOnce)
{
  NARO_Util_SetKnownFolderLookup (CountingFonts);
  auto cache = std::make_unique<NARO_PathCache> ();
  NARO_PathCache_Initialize (*cache);
  // Set to zero after the build, so that the count below covers the first need and what follows
  // it.
  s_fontLookups = 0;

  const std::wstring first = cache->path (NARO_KnownFolder_Fonts);
  EXPECT_TRUE (EndsInOneBackslash (first));
  // Resolves the same entry again, this time directly. Together with the path calls around it that
  // makes three requests, for which one lookup is allowed.
  NARO_PathCache_ResolveFolder (cache->folder (NARO_KnownFolder_Fonts));
  EXPECT_EQ (std::wstring (cache->path (NARO_KnownFolder_Fonts)), first);
  EXPECT_EQ (s_fontLookups, 1);

  // The counter moves once: a later caller leaves the output alone.
  std::atomic<uint32_t> counter { NARO_Resolve_Done };
  // The counter already says Done, so the call reports S_OK and does not write to the output. A
  // caller can't take S_OK as proof that its string was filled.
  std::wstring untouched = L"keep";
  EXPECT_EQ (NARO_Util_GetKnownFolderPath (FOLDERID_Fonts, untouched, counter), S_OK);
  EXPECT_EQ (untouched, L"keep");
}

TEST_F (PathCache, AProgramsRowsMakeItsTable)
{
  // Pictures (a row the launcher has not) resolved at build, Fonts on first need.
  static const NARO_PathRow_s rows [] = {
    { &FOLDERID_Pictures, L"%USERPROFILE%\\My Documents\\My Pictures", true  },
    { &FOLDERID_Fonts,    L"%WINDIR%\\Fonts",                            false },
  };
  // A copy of the hooks in force, put back as soon as the table is built. The launcher table at
  // the end of the test depends on this, because it expects hooks without rows.
  const NARO_ProgramHooks_s saved = NARO_ProgramHooks ();
  NARO_ProgramHooks_s hooks;
  hooks.pathRows     = rows;
  hooks.pathRowCount = 2;
  NARO_SetProgramHooks (&hooks);
  auto cache = std::make_unique<NARO_PathCache> ();
  NARO_PathCache_Initialize (*cache);
  NARO_SetProgramHooks (&saved);

  EXPECT_EQ (cache->rowCount, 2u);
  EXPECT_TRUE (IsEqualGUID (cache->folders [0].id, FOLDERID_Pictures));
  EXPECT_TRUE (EndsInOneBackslash (cache->folders [0].path));
  EXPECT_EQ (cache->folders [1].resolved.load (), NARO_Resolve_None) << "resolved on first need only";
  EXPECT_TRUE (EndsInOneBackslash (cache->path (NARO_KnownFolder_Fonts))) << "found by its folder, not its place";
  EXPECT_EQ (cache->folders [1].resolved.load (), NARO_Resolve_Done);
  // A missing row gives an empty string and not a null pointer; EXPECT_STREQ would tell the two
  // apart.
  EXPECT_STREQ (cache->path (NARO_KnownFolder_SavedGames), L"") << "a row the table does not have";
  EXPECT_FALSE (std::wstring (cache->executable).empty ()) << "the own paths as in every table";

  // Without rows of its own a program gets the launcher's.
  auto launcher = std::make_unique<NARO_PathCache> ();
  NARO_PathCache_Initialize (*launcher);
  EXPECT_EQ (launcher->rowCount, static_cast<size_t> (NARO_KnownFolder_Count));
}

// ---- Short name of the install folder ----------------------------------------------

namespace
{
  // The state of one short-name case. The test sets the answers before the call, and the fake
  // operations record what was opened, tried and closed for the checks after it.
  struct FakeFs
  {
    std::wstring              shortForm;     // what the short-path query reports
    DWORD                     attributes = FILE_ATTRIBUTE_DIRECTORY;
    bool                      openFails  = false;
    int                       failTries  = 0;  // set-short-name attempts that fail first
    std::vector<std::wstring> opened;
    std::vector<std::wstring> tried;
    int                       closed = 0;
  };
  // The fake operations are lambdas without captures, so they reach the current case through this
  // pointer. It must point to a living FakeFs whenever they can be called.
  FakeFs* s_fs = nullptr;

  // Replaces each operation that takes the handle, so the invented value 0x1000 never reaches
  // Windows. It just has to differ from INVALID_HANDLE_VALUE.
  NARO_ShortNameOps_s FakeOps (void)
  {
    NARO_ShortNameOps_s ops;
    ops.shortPath        = [] (const wchar_t*) { return s_fs->shortForm; };
    ops.enablePrivileges = [] () { };
    ops.open             = [] (const wchar_t* p) -> HANDLE {
      s_fs->opened.push_back (p);
      return s_fs->openFails ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE> (static_cast<uintptr_t> (0x1000));
    };
    ops.attributes       = [] (HANDLE) { return s_fs->attributes; };
    ops.setShortName     = [] (HANDLE, const wchar_t* name) -> BOOL {
      s_fs->tried.push_back (name);
      // The name is recorded before the comparison, so the size is the number of this attempt.
      // With failTries 8 the ninth attempt gives 9 > 8 and succeeds; with 0 the first one does.
      return static_cast<int> (s_fs->tried.size ()) > s_fs->failTries;
    };
    ops.close            = [] (HANDLE) { ++s_fs->closed; };
    return ops;
  }
}

TEST (ShortName, OnlyTheInstallFolderItselfIsNamed)
{
  // The short form, the failing tries and the open failure are the input of a case; the result and
  // the two lists are what is expected from it.
  struct Case
  {
    const char*               why;
    const wchar_t*            path;
    std::wstring              shortForm;
    int                       failTries;
    bool                      openFails;
    bool                      result;
    std::vector<std::wstring> opened;
    std::vector<std::wstring> tried;
  };
  // An empty opened list means the function returned before it touched the folder. The "at most
  // eight letters" case does open it but tries no name. In "A B C D E F G H I" the blanks are
  // dropped before six letters are taken, which gives "ABCDEF~0".
  const Case cases [] = {
    { "no spaces: nothing to do",
      L"C:\\Games\\NARO", L"", 0, false, true, { }, { } },
    { "spaces only in a parent: parents are never handled",
      L"D:\\Games Collection\\Launcher", L"", 0, false, true, { }, { } },
    { "already has a short name: untouched",
      L"D:\\Games Collection\\Launcher Folder", L"D:\\GAMESC~1\\LAUNCH~1", 0, false, true, { }, { } },
    { "no short name yet: the first six letters and ~0",
      L"D:\\Games Collection\\Launcher Folder", L"D:\\GAMESC~1\\Launcher Folder", 0, false, true,
      { L"D:\\Games Collection\\Launcher Folder" }, { L"Launch~0" } },
    { "a trailing backslash names the same folder",
      L"D:\\Games\\Launcher Folder\\", L"", 0, false, true,
      { L"D:\\Games\\Launcher Folder\\" }, { L"Launch~0" } },
    { "the ninth try still counts",
      L"D:\\Launcher Folder", L"", 8, false, true,
      { L"D:\\Launcher Folder" },
      { L"Launch~0", L"Launch~1", L"Launch~2", L"Launch~3", L"Launch~4", L"Launch~5", L"Launch~6", L"Launch~7", L"Launch~8" } },
    { "all nine tries fail",
      L"D:\\Launcher Folder", L"", 9, false, false,
      { L"D:\\Launcher Folder" },
      { L"Launch~0", L"Launch~1", L"Launch~2", L"Launch~3", L"Launch~4", L"Launch~5", L"Launch~6", L"Launch~7", L"Launch~8" } },
    { "at most eight letters need no short name",
      L"D:\\Stuff\\My Games", L"", 0, false, true, { L"D:\\Stuff\\My Games" }, { } },
    { "blanks do not go into a short name",
      L"D:\\A B C D E F G H I", L"", 0, false, true, { L"D:\\A B C D E F G H I" }, { L"ABCDEF~0" } },
    { "a folder that cannot be opened",
      L"D:\\Launcher Folder", L"", 0, true, false, { L"D:\\Launcher Folder" }, { } },
  };
  for (const Case& c : cases)
  {
    // A new object for each case, so the recorded lists and the close count start empty.
    FakeFs fs;
    fs.shortForm = c.shortForm;
    fs.failTries = c.failTries;
    fs.openFails = c.openFails;
    s_fs = &fs;
    const NARO_ShortNameOps_s ops = FakeOps ();
    NARO_Util_SetShortNameOps (&ops);
    EXPECT_EQ (NARO_Util_SetFileShortName (c.path), c.result) << c.why;
    EXPECT_EQ (fs.opened, c.opened) << c.why;
    EXPECT_EQ (fs.tried, c.tried) << c.why;
    // Where a handle was given out it must be closed exactly once, also when all nine names were
    // refused.
    if (!c.opened.empty () && !c.openFails)
    {
      EXPECT_EQ (fs.closed, 1) << c.why;
    }
  }

  // A file keeps its extension, padded to three characters.
  FakeFs file;
  // Without the directory attribute the path counts as a file, and the short name then needs an
  // extension.
  file.attributes = FILE_ATTRIBUTE_NORMAL;
  s_fs = &file;
  const NARO_ShortNameOps_s ops = FakeOps ();
  NARO_Util_SetShortNameOps (&ops);
  EXPECT_TRUE (NARO_Util_SetFileShortName (L"D:\\Games\\Launcher Notes.md"));
  // "md" has two characters, so one blank is put in front of it: the result is "Launch~0. md".
  EXPECT_EQ (file.tried, std::vector<std::wstring> { L"Launch~0. md" });

  // The normal operations come back before the pointer is cleared, since the fake ones would
  // follow a null pointer. The last call uses a path without blanks, which needs no folder to
  // exist.
  NARO_Util_SetShortNameOps (nullptr);
  s_fs = nullptr;
  EXPECT_TRUE (NARO_Util_SetFileShortName (L"C:\\NoSpaces"));
}
