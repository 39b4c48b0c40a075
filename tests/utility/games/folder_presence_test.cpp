/*
 * Tests that folder presence lookups answer from one directory listing per parent, falling back to
 * a direct existence test where a listing cannot settle the matter. Most tests swap the real file
 * system for a fake that serves prepared listings and records each request, so they can check both
 * the answer and what it cost. A scope object installs the fake and removes it again, and a cache
 * object made in each test carries listings from one lookup to the next. The final test installs
 * no fake and works on a real temporary folder.
 */
#include "harness/launcher/library_test_support.h"

#include <utility/games/naro_folder_presence.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace
{
  // A file system made of listings and existence answers, counting what was asked.
  struct FakePresenceFs
  {
    struct listing_s { DWORD error = 0; std::vector<naro_folder_entry_s> entries; };
    std::map<std::wstring, listing_s> listings;   // by parent as asked
    std::set<std::wstring>            existing;   // paths PathFileExistsW would find
    std::map<std::wstring, int>       listCalls;
    std::vector<std::wstring>         existsCalls;
    std::mutex                        lock;
    DWORD                             listDelayMs = 0;

    // The ops table holds plain function pointers with no context argument, so List and Exists
    // reach the active fake through this static. It is null outside a FakePresenceFsScope, and
    // both functions dereference it unchecked.
    static FakePresenceFs*& Current (void) { static FakePresenceFs* fs = nullptr; return fs; }

    static DWORD List (const std::wstring& parent, std::vector<naro_folder_entry_s>& out)
    {
      FakePresenceFs& fs = *Current ();
      // Sleeps before taking the lock, so two overlapping calls would both get through and both be
      // counted instead of queueing here.
      if (fs.listDelayMs != 0)
        Sleep (fs.listDelayMs);
      std::lock_guard<std::mutex> l (fs.lock);
      // Counted before the lookup, so a request for an unknown parent shows up in the totals too.
      ++fs.listCalls [parent];
      // The match is exact, including letter case and slashes. A parent asked for under another
      // spelling is reported as not found.
      const auto it = fs.listings.find (parent);
      if (it == fs.listings.end ())
        return ERROR_PATH_NOT_FOUND;
      out = it->second.entries;
      return it->second.error;
    }
    static bool Exists (const std::wstring& path)
    {
      FakePresenceFs& fs = *Current ();
      std::lock_guard<std::mutex> l (fs.lock);
      fs.existsCalls.push_back (path);
      return fs.existing.count (path) != 0;
    }
    // Reads listCalls without the lock, so call it only while no other thread can be listing.
    int totalLists (void)
    {
      int n = 0;
      for (const auto& c : listCalls)
        n += c.second;
      return n;
    }
  };

  class FakePresenceFsScope
  {
  public:
    // Current is set before the ops are installed, and the destructor undoes this in reverse, so
    // the installed functions never see a null fake.
    FakePresenceFsScope (void)  { FakePresenceFs::Current () = &fs; NARO_FolderPresence_SetOps (&s_ops); }
    ~FakePresenceFsScope (void) { NARO_FolderPresence_SetOps (nullptr); FakePresenceFs::Current () = nullptr; }
    FakePresenceFs fs;
  private:
    static constexpr naro_folder_presence_ops_s s_ops = { FakePresenceFs::List, FakePresenceFs::Exists };
  };
}

TEST (FolderPresence, AnswersFromOneListingPerParent)
{
  FakePresenceFsScope scope;
  FakePresenceFs& fs = scope.fs;
  fs.listings [L"C:\\Games"] = { 0, { { L"Portal 2", false }, { L"Half-Life", false } } };
  folder_presence_cache_s cache;

  struct Case { const wchar_t* path; bool present; const char* why; };
  const Case cases [] = {
    { L"C:\\Games\\Portal 2",      true,  "listed" },
    { L"c:\\GAMES\\portal 2",      true,  "letter case of parent and child does not matter" },
    { L"C:/Games/Half-Life/",      true,  "forward slashes and a trailing slash" },
    { L"C:\\Games\\Half-Life\\\\", true,  "trailing backslashes" },
    { L"C:\\Games\\Gone",          false, "not in the listing" },
  };
  // Order matters: the first path asks for the parent exactly as the fake knows it. The second
  // would ask under a different case, so a fresh listing there would fail and the child would
  // count as absent.
  for (const Case& c : cases)
    EXPECT_EQ (NARO_FolderPresence_IsPresent (cache, c.path), c.present) << c.why;
  EXPECT_EQ (fs.totalLists (), 1) << "one listing answers them all";
  EXPECT_TRUE (fs.existsCalls.empty ());
}

// The cache remembers the last parent it was asked about: it never answers for another
// parent, and a new cache (the next pass) lists again.
TEST (FolderPresence, ANewCacheListsAgainAndEachParentKeepsItsOwnListing)
{
  FakePresenceFsScope scope;
  FakePresenceFs& fs = scope.fs;
  fs.listings [L"C:\\Games"] = { 0, { { L"Old", false } } };
  fs.listings [L"C:\\Other"] = { 0, { { L"New", false } } };
  {
    folder_presence_cache_s first;
    EXPECT_TRUE  (NARO_FolderPresence_IsPresent (first, L"C:\\Games\\Old"));
    EXPECT_FALSE (NARO_FolderPresence_IsPresent (first, L"C:\\Games\\New"));
    EXPECT_TRUE  (NARO_FolderPresence_IsPresent (first, L"C:\\Other\\New"));
    EXPECT_FALSE (NARO_FolderPresence_IsPresent (first, L"C:\\Other\\Old"));
    // Comes back to the first parent after another was listed. The fake has no entry for the
    // lower-case spelling, so true here means the earlier listing was kept and matched regardless
    // of case and slashes.
    EXPECT_TRUE  (NARO_FolderPresence_IsPresent (first, L"c:/games/OLD")) << "the same listing under another spelling";
  }
  fs.listings [L"C:\\Games"] = { 0, { { L"New", false } } };   // the folder changed between passes
  folder_presence_cache_s second;
  EXPECT_FALSE (NARO_FolderPresence_IsPresent (second, L"C:\\Games\\Old"));
  EXPECT_TRUE  (NARO_FolderPresence_IsPresent (second, L"C:\\Games\\New"));
  EXPECT_EQ (fs.listCalls [L"C:\\Games"], 2) << "one listing per cache";
  EXPECT_EQ (fs.listCalls [L"C:\\Other"], 1);
}

TEST (FolderPresence, TwoThreadsWaitForOneListing)
{
  FakePresenceFsScope scope;
  FakePresenceFs& fs = scope.fs;
  fs.listings [L"D:\\Lib"] = { 0, { { L"a", false }, { L"b", false } } };
  // Without the delay the first thread could finish before the second starts, and the test would
  // pass without any overlap.
  fs.listDelayMs = 100;  // the second thread arrives while the first lists
  folder_presence_cache_s cache;

  bool a = false, b = false;
  std::thread t1 ([&] { a = NARO_FolderPresence_IsPresent (cache, L"D:\\Lib\\a"); });
  std::thread t2 ([&] { b = NARO_FolderPresence_IsPresent (cache, L"D:\\Lib\\b"); });
  t1.join ();
  t2.join ();
  EXPECT_TRUE (a);
  EXPECT_TRUE (b);
  EXPECT_EQ (fs.listCalls [L"D:\\Lib"], 1);
}

TEST (FolderPresence, UnlistableParentsAndDirectTests)
{
  gamestest::CapturedLog log;
  FakePresenceFsScope scope;
  FakePresenceFs& fs = scope.fs;
  fs.listings [L"E:\\Locked"] = { ERROR_ACCESS_DENIED, { } };
  // The flag marks an entry as a link. Being listed is not enough for those, so each one also goes
  // to Exists.
  fs.listings [L"E:\\Links"]  = { 0, { { L"dangling", true }, { L"live", true } } };
  fs.existing = { L"E:\\Locked\\x", L"E:\\Links\\live", L"F:\\", L"Bare" };
  folder_presence_cache_s cache;

  // A parent that does not exist: every child is absent, quietly, without tests.
  EXPECT_FALSE (NARO_FolderPresence_IsPresent (cache, L"E:\\Missing\\game"));
  EXPECT_TRUE (fs.existsCalls.empty ());
  EXPECT_FALSE (log.contains ("Could not list"));

  // A parent that cannot be read: one log line, then one test per game.
  EXPECT_TRUE  (NARO_FolderPresence_IsPresent (cache, L"E:\\Locked\\x"));
  EXPECT_FALSE (NARO_FolderPresence_IsPresent (cache, L"E:\\Locked\\y"));
  size_t lines = 0;
  // rfind with position 0 can match only at the start of the message, so this counts lines that
  // begin with the text.
  for (const ovlog::Record& r : log.records ())
    lines += r.message.rfind ("[Library Processing] Could not list E:\\Locked (", 0) == 0 ? 1 : 0;
  EXPECT_EQ (lines, 1u);
  EXPECT_EQ (fs.listCalls [L"E:\\Locked"], 1);

  // Links are present only while their target is.
  EXPECT_FALSE (NARO_FolderPresence_IsPresent (cache, L"E:\\Links\\dangling"));
  EXPECT_TRUE  (NARO_FolderPresence_IsPresent (cache, L"E:\\Links\\live"));

  // Drive roots and bare names have no parent to list.
  const int listsBefore = fs.totalLists ();
  EXPECT_TRUE  (NARO_FolderPresence_IsPresent (cache, L"F:\\"));
  EXPECT_FALSE (NARO_FolderPresence_IsPresent (cache, L"G:\\"));
  EXPECT_TRUE  (NARO_FolderPresence_IsPresent (cache, L"Bare"));
  EXPECT_EQ (fs.totalLists (), listsBefore);

  // Comparing whole vectors fixes the order and number of tests as well as the paths. The child of
  // Missing is not among them, since a parent that is not found settles the answer alone.
  const std::vector<std::wstring> tested = { L"E:\\Locked\\x", L"E:\\Locked\\y", L"E:\\Links\\dangling",
                                             L"E:\\Links\\live", L"F:\\", L"G:\\", L"Bare" };
  EXPECT_EQ (fs.existsCalls, tested);
}

TEST (FolderPresence, ListsARealFolder)
{
  ovtest::TempDir dir (L"presence");
  // CreateDirectoryW makes only the last folder of a path, so Games has to exist before its child.
  CreateDirectoryW ((dir / L"Games").c_str (), nullptr);
  CreateDirectoryW ((dir / L"Games\\Present Game").c_str (), nullptr);
  folder_presence_cache_s cache;
  // Asked in lower case although the folder was created as "Present Game", so the match must
  // ignore case with real listings too.
  EXPECT_TRUE  (NARO_FolderPresence_IsPresent (cache, dir / L"Games\\present game"));
  EXPECT_FALSE (NARO_FolderPresence_IsPresent (cache, dir / L"Games\\Absent Game"));
  EXPECT_FALSE (NARO_FolderPresence_IsPresent (cache, dir / L"Nowhere\\Game"));
}
