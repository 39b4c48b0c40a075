// The browsed folder: stepping with and without "Loop", listing a real folder, the
// refresh worker, the watch in the viewer's wait list, and the file manager's sort.
#include <gtest/gtest.h>

#include "store/pela_image_directory.h"

#include "shell/pela_settings.h"
#include "shell/pela_workers.h"

#include <harness/log_capture.h>

#include <propkey.h>
#include <propvarutil.h>

#include <algorithm>
#include <cwctype>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace
{
  std::vector<pela_file_entry_s> Entries (std::initializer_list<const wchar_t*> names)
  {
    std::vector<pela_file_entry_s> out;
    for (const wchar_t* n : names)
      out.push_back ({ n, std::wstring (L"C:\\f\\") + n, { } });
    return out;
  }

  // Sets bLoop for one scope and puts the old value back in the destructor, so an early return
  // from a failed ASSERT restores it too. The setting lives in a process-wide singleton; without
  // this, one test's choice would leak into the next.
  struct LoopSetting
  {
    explicit LoopSetting (bool on) : was (PELA_RegistrySettings::GetInstance ().bLoop) { PELA_RegistrySettings::GetInstance ().bLoop = on; }
    ~LoopSetting (void) { PELA_RegistrySettings::GetInstance ().bLoop = was; }
    bool was;
  };

  // An empty path stays empty, so an expected L"" in the table reads as "no file to step to".
  std::wstring N (const std::wstring& path) { return path.empty () ? L"" : fs::path (path).filename ().wstring (); }
}

TEST (PelaFolderList, SteppingWithAndWithoutLoop)
{
  // With loop the target index wraps: three entries, active 0, offset -2 gives -2 + 3 = 1, b.png;
  // active 2, offset 1 gives 3 - 3 = 0, a.png. A step that wraps back onto the active entry gives
  // no file: two entries with offset 2, or one entry with -1. INT_MIN is the exception and is
  // expected to give the active entry itself. Without loop, an index below 0 or past the end gives
  // an empty path.
  struct { std::vector<const wchar_t*> names; int active; bool loop; int offset; const wchar_t* expected; } cases [] = {
    { { L"a.png" }, 0, false, 1, L"" },
    { { L"a.png" }, 0, true, -1, L"" },
    { { L"a.png" }, 0, true, INT_MIN, L"a.png" },
    { { L"a.png", L"b.png" }, 0, true, 1, L"b.png" },
    { { L"a.png", L"b.png" }, 0, true, -1, L"b.png" },
    { { L"a.png", L"b.png" }, 0, true, 2, L"" },
    { { L"a.png", L"b.png" }, 1, false, 1, L"" },
    { { L"a.png", L"b.png", L"c.png" }, 0, false, -1, L"" },
    { { L"a.png", L"b.png", L"c.png" }, 0, true, -2, L"b.png" },
    { { L"a.png", L"b.png", L"c.png" }, 2, true, 1, L"a.png" },
    { { L"a.png", L"b.png", L"c.png" }, 1, false, 2, L"" },
    { { L"a.png", L"b.png", L"c.png" }, 1, false, -1, L"a.png" },
  };
  for (const auto& c : cases)
  {
    // Lives for one pass of the loop, so each case starts from the restored setting.
    LoopSetting loop (c.loop);
    pela_image_directory_s::fl_s list;
    std::vector<pela_file_entry_s> files;
    for (const wchar_t* n : c.names)
      files.push_back ({ n, std::wstring (L"C:\\f\\") + n, { } });
    list.setFiles (files);
    list.active = c.active;
    EXPECT_EQ (N (list.getFileAt (c.offset)), c.expected) << c.names.size () << " entries, active " << c.active
                                                          << ", loop " << c.loop << ", offset " << c.offset;
  }

  // The placeholder list.
  LoopSetting off (false);
  // A list that was never filled holds one entry with an empty path, not zero entries, so entries
  // [0] can be read before the first refresh. Stepping from it gives no file.
  pela_image_directory_s::fl_s empty;
  EXPECT_EQ (empty.entries.size (), 1u);
  EXPECT_EQ (empty.getFileAt (1), L"");
  EXPECT_EQ (empty.getPrevFile (), L"");
}

TEST (PelaFolderList, PrevFileAndDeletion)
{
  {
    LoopSetting loop (false);
    pela_image_directory_s::fl_s list;
    list.setFiles (Entries ({ L"a.png", L"b.png", L"c.png" }));
    EXPECT_EQ (list.getPrevFile (), L"") << "the first entry, no loop";
    EXPECT_EQ (list.active, 0);
    // c.png is index 2 of 3. Once it is deleted nothing follows it and loop is off, so deleteImage
    // falls back to the new last entry, b.png at index 1.
    list.setActiveFile (L"C:\\f\\c.png");
    EXPECT_EQ (list.deleteImage (), L"C:\\f\\b.png") << "the new last entry";
    EXPECT_TRUE (list.skip);
  }
  {
    LoopSetting loop (true);
    pela_image_directory_s::fl_s list;
    list.setFiles (Entries ({ L"a.png", L"b.png", L"c.png" }));
    // getPrevFile also moves active, here from 0 to 2. The next deleteImage therefore removes
    // c.png, not a.png, and the step past the end wraps to a.png. In the block above, a refused
    // step left active where it was.
    EXPECT_EQ (list.getPrevFile (), L"C:\\f\\c.png") << "wraps to the end";
    EXPECT_EQ (list.deleteImage (), L"C:\\f\\a.png") << "the last deleted: the first with loop";
    list.setActiveFile (L"C:\\f\\a.png");
    EXPECT_EQ (list.deleteImage (), L"C:\\f\\b.png") << "the next moves up";
    // Only b.png is left by now. Deleting it brings the placeholder back, which is why the size is
    // 1 and not 0.
    EXPECT_EQ (list.deleteImage (), L"") << "the only image";
    EXPECT_EQ (list.entries.size (), 1u);
    EXPECT_EQ (list.getActiveFile (), L"");
  }
  pela_image_directory_s::fl_s list;
  list.setFiles (Entries ({ L"a.png" }));
  // For a path that is not in the list this call falls back to index 0, whereas setActiveFile sets
  // active to -1, as checked below.
  list.setActiveFileOrFirst (L"C:\\f\\zzz.png");
  EXPECT_EQ (list.active, 0);
  list.setActiveFile (L"C:\\F\\A.PNG");
  EXPECT_EQ (list.active, 0) << "found as the file system compares names";
  list.setActiveFile (L"C:\\f\\b.png");
  EXPECT_EQ (list.active, -1) << "a file the list does not hold";
  list.reset ();
  // The placeholder's path is empty too, so a plain comparison of paths would match it at index 0.
  // An empty path must still count as not found.
  EXPECT_EQ (list.find (L""), -1) << "the placeholder names no file";
}

namespace
{
  // The number of coming thread starts to refuse. It counts down, so a value of 1 fails one start
  // and lets the retry through.
  int  s_failThreads = 0;
  // A plain flag, not an atomic. The tests change it only after the previous refresh has been
  // collected and before they start another.
  bool s_failListing = false;
  uintptr_t FailingThreads (void* s, unsigned st, unsigned (__stdcall* f) (void*), void* a, unsigned fl, unsigned* id)
  {
    if (s_failThreads > 0)
    {
      --s_failThreads;
      // 0 is what _beginthreadex itself returns when it cannot start a thread.
      return 0;
    }
    return _beginthreadex (s, st, f, a, fl, id);
  }
  HANDLE Listing (const wchar_t* pattern, WIN32_FIND_DATAW* data)
  {
    if (s_failListing)
    {
      // The real call reports its reason through the last error, so the fake sets one before it
      // returns the invalid handle.
      SetLastError (ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // FindExInfoBasic leaves the short (8.3) name out of the find data, so a listed entry knows
    // its file by the long name alone.
    return FindFirstFileExW (pattern, FindExInfoBasic, data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  }

  // Fake file manager windows: hwnds 1..3 in z-order 3, 1, 2 (3 on top).
  std::vector<PELA_ShellWindow_s> s_windows;
  bool  s_noWindowList = false;
  // Differs from the numeric order and from the order in which tests fill s_windows, so a result
  // that depends on either of those instead of the z-order shows up.
  const HWND kZOrder [] = { reinterpret_cast<HWND> (3), reinterpret_cast<HWND> (1), reinterpret_cast<HWND> (2) };
  // The folder argument is ignored: whatever a test puts into s_windows counts as a window showing
  // the folder asked for. On failure the output is left empty, not stale.
  bool Windows (const std::wstring& f, std::vector<PELA_ShellWindow_s>& out)
  {
    out.clear ();
    if (s_noWindowList)
      return false;
    for (const auto& w : s_windows)
      out.push_back (w);
    return true;
  }
  HWND First (HWND) { return kZOrder [0]; }
  // Walks 3, 1, 2 and then gives null, which ends the walk. A handle that is not in the table,
  // such as 9, gives null as well.
  HWND Next (HWND w)
  {
    for (size_t i = 0; i + 1 < std::size (kZOrder); ++i)
      if (kZOrder [i] == w)
        return kZOrder [i + 1];
    return nullptr;
  }
  bool s_noBindCtx = false;
  HRESULT BindCtx (IBindCtx** c)
  {
    if (s_noBindCtx)
    {
      *c = nullptr;
      // The output pointer is nulled before the failure is returned, as COM callers expect.
      return E_OUTOFMEMORY;
    }
    return CreateBindCtx (0, c);
  }
  // A store of one value for every key: the modified time of the find data the bind
  // context carried when it was opened.
  class TimeStore final : public IPropertyStore
  {
  public:
    explicit TimeStore (uint64_t time) : m_time (time) { }
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** out) override
    {
      *out = IsEqualIID (riid, IID_IUnknown) || IsEqualIID (riid, IID_IPropertyStore) ? this : nullptr;
      if (*out == nullptr)
        return E_NOINTERFACE;
      // The pointer handed out is a reference of its own, which the caller has to release.
      AddRef ();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef (void) override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release (void) override
    {
      // The count is kept in a local because m_refs is gone once the object has deleted itself.
      const ULONG left = --m_refs;
      if (left == 0)
        delete this;
      return left;
    }
    HRESULT STDMETHODCALLTYPE GetCount (DWORD* n) override { *n = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAt (DWORD, PROPERTYKEY*) override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetValue (REFPROPERTYKEY, PROPVARIANT* v) override
    {
      // The time as a number: it orders as the date does (Wine's comparison knows numbers).
      v->vt = VT_UI8;
      // The key is ignored. A VT_UI8 value owns no memory, so clearing the variant has nothing to
      // free.
      v->uhVal.QuadPart = m_time;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue (REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit (void) override { return E_NOTIMPL; }

  private:
    // Private, so code outside the class cannot delete a store or put one on the stack; it ends
    // through Release.
    ~TimeStore (void) = default;
    // Starts at 1: the reference that belongs to whoever receives the new store.
    std::atomic<ULONG> m_refs { 1 };
    uint64_t           m_time;
  };
  // "locked" names cannot be opened.
  HRESULT OpenStore (const pela_file_entry_s& e, IBindCtx* context, IPropertyStore** store)
  {
    *store = nullptr;
    // The time is read from the bind context, not from the entry. The date order thus comes out
    // right only if the sort puts each file's own find data into the context before it opens that
    // file's store. With nothing bound, fd stays zero and the time is 0.
    IUnknown* bound = nullptr;
    IFileSystemBindData* data = nullptr;
    WIN32_FIND_DATAW fd = { };
    if (SUCCEEDED (context->GetObjectParam (const_cast<LPOLESTR> (STR_FILE_SYS_BIND_DATA), &bound)) && bound != nullptr &&
        SUCCEEDED (bound->QueryInterface (IID_IFileSystemBindData, reinterpret_cast<void**> (&data))))
    {
      data->GetFindData (&fd);
      data->Release ();
    }
    if (bound != nullptr)
      bound->Release ();
    // Checked after both interfaces are released, so the failing path leaks no reference. On
    // success the two halves of the FILETIME are joined into one 64-bit number, which grows with
    // the date.
    if (e.name.find (L"locked") != std::wstring::npos)
      return HRESULT_FROM_WIN32 (ERROR_SHARING_VIOLATION);
    *store = new TimeStore ((uint64_t (fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime);
    return S_OK;
  }
  // Filled by position, so the order must match the members of PELA_FolderSystem_s. First and Next
  // have the same signature, and swapping them would still compile. Static storage keeps the
  // pointer given to PELA_SetFolderSystem valid for the whole run.
  const PELA_FolderSystem_s kFakes = { FailingThreads, Listing, Windows, First, Next, BindCtx, OpenStore };

  // Gives each test a real folder on disk and a fresh pela_image_directory_s. The fakes are not
  // installed here: a test that wants them calls PELA_SetFolderSystem itself, and TearDown takes
  // them out again.
  class FolderTest : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance ()->current_test_info ();
      // The test's name is part of the path, so tests running side by side do not share a folder.
      // The narrow name is widened character by character, which is enough for ASCII.
      dir = fs::path (temp) / (L"pela_folder_" + std::wstring (info->name (), info->name () + strlen (info->name ())));
      other = dir / L"other";
      std::error_code ec;
      // Clears what an aborted earlier run may have left, since a stray image would change the
      // expected lists.
      fs::remove_all (dir, ec);
      fs::create_directories (other);
      // Four of these six are expected in a listing: the three .png images and empty.jpg, although
      // it has no bytes.
      for (const wchar_t* n : { L"img10.png", L"img2.png", L"a.b.png", L".hidden", L"notes.txt", L"empty.jpg" })
        Write (dir / n, n == std::wstring (L"empty.jpg") ? "" : "x");
      // A directory with an image extension: the listing has to look at the attributes, not just
      // at the name.
      fs::create_directories (dir / L"x.jpg");
      Write (other / L"o.png", "o");
      folder.folder_path = dir.wstring ();
      s_windows.clear ();
      s_failThreads = 0;
      s_failListing = s_noWindowList = s_noBindCtx = false;
    }
    void TearDown (void) override
    {
      // A refresh still running or pending finishes and is collected before the folder goes.
      const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (10);
      while (std::chrono::steady_clock::now () < until)
      {
        // Running is asked twice because workerThread can itself start a pending refresh. The loop
        // ends only when no worker runs, the call collected nothing and it started nothing new.
        // The deadline keeps a stuck worker from hanging the run.
        if (PELA_Workers_Running () == 0 && folder.workerThread (false) == 0 && PELA_Workers_Running () == 0)
          break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
      }
      // reset closes the watch on the folder, so it comes before the folder is deleted. The fakes
      // are taken out only after the wait above, as a running worker may still call them.
      folder.reset ();
      PELA_SetFolderSystem (nullptr);
      std::error_code ec;
      fs::remove_all (dir, ec);
    }
    static void Write (const fs::path& p, const std::string& bytes) { std::ofstream (p, std::ios::binary) << bytes; }
    // Calls workerThread each "frame" until it collects; its last result.
    int Collect (int ms = 10000)
    {
      const auto until = std::chrono::steady_clock::now () + std::chrono::milliseconds (ms);
      int r = 0;
      // 0 means nothing to collect yet, 1 that a refresh ended without a new list, and 2 that a
      // new list was swapped in. On a timeout the result is 0, so the caller's comparison with 1
      // or 2 fails.
      while ((r = folder.workerThread (false)) == 0 && std::chrono::steady_clock::now () < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
      return r;
    }
    std::vector<std::wstring> Names (void)
    {
      std::vector<std::wstring> out;
      for (const auto& e : folder.fileList.entries)
        out.push_back (e.name);
      return out;
    }

    fs::path               dir, other;
    pela_image_directory_s folder;
    ovtest::LogCapture     log;
  };


  SORTCOLUMN ByDate (int direction) { return SORTCOLUMN { PKEY_DateModified, direction }; }
  void SetTime (const fs::path& p, int day)
  {
    // FILE_WRITE_ATTRIBUTES is all the access SetFileTime needs.
    HANDLE h = CreateFileW (p.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The third field is the day of the week, which SystemTimeToFileTime ignores. Day 3 gives noon
    // UTC on 3 January.
    SYSTEMTIME st = { 2024, 1, 0, WORD (day), 12, 0, 0, 0 };
    FILETIME ft;
    SystemTimeToFileTime (&st, &ft);
    // The null pointers leave the creation and access times as they are.
    SetFileTime (h, nullptr, nullptr, &ft);
    CloseHandle (h);
  }
}

TEST_F (FolderTest, AListingKeepsImagesInNaturalOrder)
{
  PELA_SetFolderSystem (&kFakes);
  s_windows.clear ();
  s_failListing = false;
  EXPECT_EQ (folder.workerThread (true), 0) << "a forced refresh starts and returns";
  ASSERT_EQ (Collect (), 2);
  // Natural order compares the digits as numbers, so 2 comes before 10; a plain string comparison
  // would put img10.png first.
  EXPECT_EQ (Names (), (std::vector<std::wstring> { L"a.b.png", L"empty.jpg", L"img2.png", L"img10.png" }))
    << "the sub-folder x.jpg, the hidden and the text file are not listed";
  EXPECT_TRUE (log.has ("Found 4 supported images in the folder."));
  EXPECT_TRUE (log.has ("Swapped in the new folder data!"));
  EXPECT_EQ (folder.fileList.entries [0].path, (dir / L"a.b.png").wstring ());

  // The same set of paths: no new list.
  Write (dir / L"img2.png", "rewritten");
  // Only the contents of img2.png changed. The refresh still runs to its end, but yields 1 because
  // the paths are the same.
  folder.workerThread (true);
  EXPECT_EQ (Collect (), 1);
  // A file added and one deleted.
  Write (dir / L"img3.png", "x");
  Write (dir / L"img4.png", "x");
  fs::remove (dir / L"a.b.png");
  log.clear ();
  folder.workerThread (true);
  EXPECT_EQ (Collect (), 2);
  // 4 images, plus img3.png and img4.png, minus a.b.png, makes 5.
  EXPECT_TRUE (log.has ("Found 5 supported images in the folder."));
}

// The shown file named otherwise than its entry is found among the listed files: in
// another case as the file system compares names, by its short (8.3) name once that is
// taken to its long form.  Wine gives long names short ones as Windows does.
TEST_F (FolderTest, TheShownFileIsFoundByAnotherNameOfItsOwn)
{
  PELA_SetFolderSystem (&kFakes);
  const fs::path sub = dir / L"long folder name";
  fs::create_directories (sub);
  for (const wchar_t* n : { L"a picture.png", L"b picture.png", L"c picture.png" })
    Write (sub / n, "x");
  folder.folder_path = sub.wstring ();
  folder.workerThread (true);
  ASSERT_EQ (Collect (), 2);
  const std::wstring b = (sub / L"b picture.png").wstring ();
  const std::wstring c = (sub / L"c picture.png").wstring ();

  wchar_t buffer [MAX_PATH] = { };
  ASSERT_NE (GetShortPathNameW (b.c_str (), buffer, MAX_PATH), 0u);
  const fs::path short_b = buffer;
  // On a volume that creates no short names the short path would equal the long one and the checks
  // below would prove nothing, so the test stops here.
  ASSERT_NE (short_b.filename (), L"b picture.png") << "the file has a short name";
  ASSERT_NE (short_b.parent_path ().filename (), L"long folder name") << "so has its folder";
  EXPECT_EQ (folder.fileList.find (short_b.wstring ()), -1) << "a short name is found only in its long form";

  std::wstring upper = b;
  std::transform (upper.begin (), upper.end (), upper.begin (), [] (wchar_t ch) { return wchar_t (towupper (ch)); });
  const struct { std::wstring path; const char* why; } names [] = {
    { b,                                         "the listed path" },
    { upper,                                     "the path in upper case" },
    { PELA_Folder_LongPath (short_b.wstring ()), "the short path in its long form" },
  };
  for (const auto& n : names)
  {
    // Set back to 0 for each name; otherwise the 1 left by the previous name would let a lookup
    // that changes nothing pass.
    folder.fileList.active = 0;
    folder.fileList.setActiveFile (n.path);
    EXPECT_EQ (folder.fileList.active, 1) << n.why;
    EXPECT_EQ (folder.fileList.getFileAt (1), c) << n.why << ": the next file";
  }
  const std::wstring gone = (sub / L"no such file.png").wstring ();
  EXPECT_EQ (PELA_Folder_LongPath (gone), gone) << "a path the file system cannot tell stays as it is";
}

TEST_F (FolderTest, ARefreshWhoseFolderChangesReturnsOneThenListsTheNewFolder)
{
  PELA_SetFolderSystem (&kFakes);
  s_windows.clear ();
  folder.workerThread (true);
  folder.folder_path = other.wstring ();  // the viewer stepped into another folder meanwhile
  // The result depends on timing: 0 if the first worker is still running, 1 if it has already
  // finished. Both are accepted, and Collect is called only for the 0, so that the 1 is not
  // consumed twice.
  int first = folder.workerThread (false);  // asks for it while the first one runs: absorbed
  if (first == 0)
    first = Collect ();
  EXPECT_EQ (first, 1) << "the old folder's list is not swapped in";
  EXPECT_EQ (folder.fileList.entries [0].path, L"");
  // The request made meanwhile was kept, so further polling lists the new folder without another
  // forced call.
  EXPECT_EQ (Collect (), 2);
  EXPECT_EQ (Names (), (std::vector<std::wstring> { L"o.png" }));
}

TEST_F (FolderTest, FailuresLeaveThePlaceholderOrThePendingRefresh)
{
  PELA_SetFolderSystem (&kFakes);
  s_windows.clear ();
  folder.workerThread (true);
  ASSERT_EQ (Collect (), 2);
  s_failListing = true;
  folder.workerThread (true);
  // The four listed images give way to the placeholder, so the result is 2 and not 1.
  EXPECT_EQ (Collect (), 2) << "an unreadable folder is a change";
  EXPECT_EQ (folder.fileList.entries.size (), 1u);
  EXPECT_EQ (folder.fileList.getActiveFile (), L"");
  s_failListing = false;

  s_failThreads = 1;
  log.clear ();
  // A refused thread start returns 0, just like a successful one; the caller cannot tell them
  // apart and simply keeps polling.
  EXPECT_EQ (folder.workerThread (true), 0);
  EXPECT_FALSE (log.has ("PELA_FolderWorker")) << "silently pending";
  // The counter is back at 0, so the retry gets its thread. The real files replace the
  // placeholder, which makes the result 2.
  EXPECT_EQ (Collect (), 2) << "tried again on the next call";
}

TEST_F (FolderTest, TheTopMostFileManagerWindowSetsTheOrder)
{
  PELA_SetFolderSystem (&kFakes);
  SetTime (dir / L"img10.png", 1);
  SetTime (dir / L"img2.png", 3);
  SetTime (dir / L"a.b.png", 2);
  SetTime (dir / L"empty.jpg", 4);
  // Window 1 sorts by date ascending, window 3 (on top) descending; window 2 shows another folder.
  s_windows = { { reinterpret_cast<HWND> (1), { ByDate (SORT_ASCENDING) } },
                { reinterpret_cast<HWND> (3), { ByDate (SORT_DESCENDING) } } };
  std::vector<SORTCOLUMN> columns;
  // The walk meets window 3 first, so its descending order wins although window 1 comes first in
  // s_windows.
  ASSERT_TRUE (GetFolderSortColumns (columns, dir.wstring ()));
  ASSERT_EQ (columns.size (), 1u);
  EXPECT_EQ (columns [0].direction, SORT_DESCENDING);

  folder.workerThread (true);
  ASSERT_EQ (Collect (), 2);
  // The days run 4, 3, 2, 1, an order that natural sorting would not produce.
  EXPECT_EQ (Names (), (std::vector<std::wstring> { L"empty.jpg", L"img2.png", L"a.b.png", L"img10.png" })) << "newest first";

  s_windows = { { reinterpret_cast<HWND> (9), { ByDate (SORT_DESCENDING) } } };
  EXPECT_FALSE (GetFolderSortColumns (columns, dir.wstring ())) << "a window not in the z-order walk";
  s_noWindowList = true;
  EXPECT_FALSE (GetFolderSortColumns (columns, dir.wstring ()));
  s_noWindowList = false;
}

TEST_F (FolderTest, UnreadablePropertiesKeepTheFileInTheList)
{
  PELA_SetFolderSystem (&kFakes);
  Write (dir / L"locked.png", "x");
  std::vector<pela_file_entry_s> entries;
  std::vector<SORTCOLUMN> columns;
  // Called directly, without a worker, so the listing and the sorts below run on the test's own
  // thread.
  ASSERT_TRUE (pela_image_directory_s::updateFolderData (entries, columns, dir.wstring ()));
  const size_t count = entries.size ();
  pela_image_directory_s::sortByColumns (entries, { ByDate (SORT_ASCENDING) });
  EXPECT_EQ (entries.size (), count) << "the locked file can still be shown and stepped onto";
  // The failure is two records: the path, then the error's text.
  const std::vector<std::string> lines = log.messages ();
  const std::string locked = "Failed to retrieve properties for path: " + (dir / L"locked.png").string ();
  const auto at = std::find (lines.begin (), lines.end (), locked);
  ASSERT_NE (at, lines.end ()) << locked;
  // Checked before at + 1 is dereferenced, in case the path was the last record.
  ASSERT_NE (at + 1, lines.end ());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ ((at + 1)->rfind ("Error: ", 0), 0u) << *(at + 1);
  EXPECT_GT ((at + 1)->size (), std::string ("Error: ").size ()) << "the error's text";
  // Opening the stores and reading their values are timed apart, then together.
  for (const char* timing : { "Operation [SHGetPropertyStoreFromParsingName] took ", "Operation [IPropertyStore::GetValue] took ",
                              "Operation [SortItems] took ", "Operation took ~" })
    EXPECT_EQ (log.count (timing), 1u) << timing;

  s_noBindCtx = true;
  pela_image_directory_s::sortByColumns (entries, { ByDate (SORT_DESCENDING) });
  s_noBindCtx = false;
  EXPECT_TRUE (log.has ("Operation [CreateBindCtx] failed with error: "));
  EXPECT_EQ (entries.size (), count);
  // The fallback also drops the direction: descending was asked for, yet a.b.png comes first and
  // locked.png last.
  EXPECT_EQ (entries [0].name, L"a.b.png") << "natural order instead";
  EXPECT_EQ (entries.back ().name, L"locked.png");
}

TEST_F (FolderTest, TheWatchWakesTheViewerTabsWaitList)
{
  // Has to come before the write below, as a change made before the watch is registered would not
  // be reported.
  EXPECT_FALSE (folder.pollWatch ()) << "registers on the first call";
  ASSERT_TRUE (folder.watch.isRegistered ());
  const NARO_WaitList list = NARO_Util_WaitListSnapshot (PELA_FOLDER_WATCH_TAB);
  EXPECT_NE (std::find (list.begin (), list.end (), folder.watch.handle), list.end ());
  Write (dir / L"new.png", "x");
  const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (10);
  bool seen = false;
  // The notification arrives some time after the write, so the watch is polled until it reports
  // the change or ten seconds pass.
  while (! (seen = folder.pollWatch ()) && std::chrono::steady_clock::now () < until)
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
  EXPECT_TRUE (seen);
  // Copied before reset, which gives the handle up. Afterwards it serves only as a value to search
  // for in the new snapshot.
  const HANDLE handle = folder.watch.handle;
  folder.reset ();
  const NARO_WaitList after = NARO_Util_WaitListSnapshot (PELA_FOLDER_WATCH_TAB);
  EXPECT_EQ (std::find (after.begin (), after.end (), handle), after.end ()) << "reset closes the watch";
  EXPECT_FALSE (folder.watch.isRegistered ());
}
