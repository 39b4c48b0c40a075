// The jump-list store in a temporary data folder: load rules, add/touch, trimming,
// removal, category selection, concurrent writers; and the recording of launches.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <atomic>
#include <system_error>

#include <nlohmann/json.hpp>

#include <harness/harness.h>
#include <NARO/naro_jumplist.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;
using Items = NARO_JumpList::items_t;

namespace
{
  class LogCapture
  {
  public:
    // The initialisers run in the order the members are declared, so m_mem has to stay in front of
    // m_logger: the appender must exist before Init gets its address. The destructor detaches it
    // again before m_mem is destroyed.
    LogCapture (void) : m_logger (ovlog::Init (ovlog::verbose, &m_mem)), m_was (m_logger.getMaxSeverity ()) { m_logger.setMaxSeverity (ovlog::verbose); }
    ~LogCapture (void) { m_logger.removeAppender (&m_mem); m_logger.setMaxSeverity (m_was); }
    // Joins the captured lines without a separator, so a text that the log splits over two lines
    // is found too.
    bool has (const std::string& s) { std::string all; for (const std::string& l : m_mem.lines ()) all += l; return all.find (s) != std::string::npos; }
  private:
    ovlog::MemoryAppender m_mem;
    ovlog::Logger&        m_logger;
    ovlog::Severity       m_was;
  };

  bool EmptyImport (Items*) { return true; }
  std::atomic<int> s_imports { 0 };
  // Returning true with the list untouched means an import that worked and found nothing.
  bool CountingImport (Items* items) { ++s_imports; (void) items; return true; }
  // A null handle makes the store write without a lock, which the unlocked writers need.
  HANDLE NoLock (void) { return nullptr; }

  class NaroJumpList : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_JumpList::SetDataFolder (m_dir.path ());
      NARO_JumpListSeam_s seam;
      // Keeps the list that Windows holds for the current user out of the tests, so a fresh folder
      // starts with no items.
      seam.importFromWindows = EmptyImport;
      NARO_JumpList_SetSeam (&seam);
    }
    void TearDown (void) override
    {
      NARO_JumpList_SetSeam (nullptr);
      NARO_JumpList::SetDataFolder (L"");
    }
    std::wstring file (void) const { return m_dir / L"Assets\\jumplist.json"; }
    // With exceptions switched off, a missing or broken file gives a discarded value instead of a
    // throw. Callers that may meet such a file check is_object first.
    nlohmann::json json (void) const { return nlohmann::json::parse (ovtest::ReadFileText (file ()), nullptr, false); }
    ovtest::TempDir m_dir { L"jl" };
  };
}

TEST_F (NaroJumpList, ParseRules)
{
  const std::string text = R"({"items":[
    {"arguments":"  a  ","used":5,"title":"A"},
    {"arguments":"neg","used":-3},
    {"arguments":"frac","used":2.5},
    {"arguments":"str","used":"9"},
    {"arguments":"   ","used":7},
    {"title":"no arguments","used":8},
    "not an object",
    {"arguments":"b","used":6}
  ],"version":1})";
  bool valid = false;
  // The result is ordered by used, largest first: b with 6 comes before a with 5, although a
  // stands first in the text. The three entries whose time loads as 0 keep their order from the
  // file.
  const Items items = NARO_JumpList::_Parse (text, &valid);
  ASSERT_TRUE (valid);
  ASSERT_EQ (items.size (), 5u) << "blank or missing arguments and non-objects are dropped";
  EXPECT_EQ (items [0].arguments, L"b");
  EXPECT_EQ (items [1].arguments, L"a") << "trimmed";
  for (size_t i = 2; i < 5; ++i)
    EXPECT_EQ (items [i].used, 0u) << "negative, fractional and string times load as 0 and sort last, in order";
  EXPECT_EQ (items [2].arguments, L"neg");
  EXPECT_EQ (items [4].arguments, L"str");

  // Valid JSON is not enough: the root must be an object and its items an array, so "[]" and "{}"
  // are refused like plain text.
  for (const char* bad : { "not json", "[]", "{\"items\":{}}", "{}" })
  {
    NARO_JumpList::_Parse (bad, &valid);
    EXPECT_FALSE (valid) << bad;
  }
}

TEST_F (NaroJumpList, AddTouchAndTrim)
{
  for (int i = 1; i <= 25; ++i)
    NARO_JumpList::Add (L"T" + std::to_wstring (i), L"", L"arg" + std::to_wstring (i), L"", L"", 1000 + i);
  // The 25 entries carry the times 1001 to 1025. This one makes 26 with the smallest time, so
  // trimming removes the entry just added: age counts, not the order of the calls.
  NARO_JumpList::Add (L"T26", L"", L"arg26", L"", L"", 500);  // the oldest of all
  nlohmann::json j = json ();
  ASSERT_EQ (j ["items"].size (), 25u);
  EXPECT_EQ (j ["version"], 1);
  EXPECT_EQ (j ["items"][0]["arguments"], "arg25") << "newest first";
  for (const auto& e : j ["items"])
    EXPECT_NE (e ["arguments"], "arg26") << "the smallest used is dropped";

  // The trimmed text equals arg3, so that entry is replaced and the count stays at 25. ARG3 on the
  // next line is new and makes 26, which pushes out arg1 with the time 1001.
  NARO_JumpList::Add (L"Replaced", L"", L"  arg3 \t", L"", L"", 5000);
  NARO_JumpList::Add (L"Case", L"", L"ARG3", L"", L"", 4000);
  j = json ();
  EXPECT_EQ (j ["items"][0]["title"], "Replaced") << "white space differences replace";
  EXPECT_EQ (j ["items"][1]["arguments"], "ARG3") << "case differences are distinct";
  EXPECT_EQ (j ["items"].size (), 25u);

  // The whole text is compared, so a changed time or a new order of the items would show as well.
  const std::string before = ovtest::ReadFileText (file ());
  EXPECT_FALSE (NARO_JumpList::Touch (L"unknown", 9999));
  EXPECT_EQ (ovtest::ReadFileText (file ()), before) << "an unknown entry is not saved";
  // The argument is trimmed before the search, as in Add, and 9999 beats the 5000 of the replaced
  // entry.
  EXPECT_TRUE (NARO_JumpList::Touch (L"arg10 ", 9999));
  EXPECT_EQ (json () ["items"][0]["arguments"], "arg10");
  EXPECT_EQ (json () ["items"][0]["used"], 9999);
  EXPECT_FALSE (ovtest::ReadFileText (file ()).find ("\n  \"items\"") == std::string::npos) << "indent 2";
}

TEST_F (NaroJumpList, MissingAndInvalidFiles)
{
  // The counter is shared by the process, so it starts from 0 here to make the later counts exact.
  s_imports = 0;
  NARO_JumpListSeam_s seam;
  seam.importFromWindows = CountingImport;
  NARO_JumpList_SetSeam (&seam);

  // The first load finds no file, runs the import and writes its empty result. That file then
  // stops the second load from importing again.
  EXPECT_TRUE (NARO_JumpList::_Load ().empty ());
  EXPECT_EQ (json () ["items"].size (), 0u) << "an empty import writes an empty items file";
  NARO_JumpList::_Load ();
  EXPECT_EQ (s_imports.load (), 1) << "the import runs only while no file exists";

  // A broken file still counts as existing, so it loads as an empty list and does not bring the
  // import back.
  ASSERT_TRUE (ovtest::WriteFileText (file (), "garbage {"));
  {
    LogCapture log;
    EXPECT_TRUE (NARO_JumpList::_Load ().empty ());
    EXPECT_TRUE (log.has ("Ignoring the invalid jump list file: "));
  }
  // Add starts from the empty list and writes a valid file over the broken one, hence one item and
  // still one import.
  NARO_JumpList::Add (L"Only", L"", L"only", L"", L"", 1);
  EXPECT_EQ (json () ["items"].size (), 1u);
  EXPECT_EQ (s_imports.load (), 1);
}

TEST_F (NaroJumpList, FailedReplaceLeavesNoTemporaryFile)
{
  // A folder where the file belongs: the temporary file is written but cannot replace it.
  CreateDirectoryW ((m_dir / L"Assets").c_str (), nullptr);
  ASSERT_TRUE (CreateDirectoryW (file ().c_str (), nullptr));
  {
    LogCapture log;
    NARO_JumpList::Add (L"A", L"", L"a", L"", L"", 1);
    EXPECT_TRUE (log.has ("Could not replace the jump list file: "));
  }
  WIN32_FIND_DATAW fd;
  // FindFirstFileW returns INVALID_HANDLE_VALUE when nothing matches, so that value is the success
  // case here.
  HANDLE find = FindFirstFileW ((m_dir / L"Assets\\*.tmp").c_str (), &fd);
  EXPECT_EQ (find, INVALID_HANDLE_VALUE) << "the temporary file is deleted";
  if (find != INVALID_HANDLE_VALUE)
    FindClose (find);
  RemoveDirectoryW (file ().c_str ());
}

TEST_F (NaroJumpList, RemovedEntriesAndSlots)
{
  Items items;
  // The times fall from 100 to 87, so the list is already ordered newest first.
  for (int i = 0; i < 14; ++i)
    items.push_back ({ L"t", L"", L"a" + std::to_wstring (i), L"", L"", static_cast<uint64_t> (100 - i) });
  // "A1" does not match a1 because case counts, so two of the 14 entries go. Those left are a1 to
  // a4 and a6 to a13, and the tenth of them is a11.
  EXPECT_EQ (NARO_JumpList::_EraseRemoved (items, { L"a0", L"a5", L"A1" }), 2u);
  const Items shown = NARO_JumpList::_SelectForCategory (items, 10);
  ASSERT_EQ (shown.size (), 10u);
  EXPECT_EQ (shown [0].arguments, L"a1");
  EXPECT_EQ (shown [9].arguments, L"a11") << "the 10 newest that remain";
  EXPECT_EQ (NARO_JumpList::_SelectForCategory (items, 0).size (), 10u) << "no slot count: 10";
}

namespace
{
  // The destinations the shell reports as removed by the user: shell links in an array.
  class RemovedLinks final : public IObjectArray
  {
  public:
    // Needs COM initialised on the calling thread. A link that cannot be created is skipped, so
    // callers check size before they rely on the contents.
    explicit RemovedLinks (const std::vector<std::wstring>& arguments)
    {
      for (const std::wstring& a : arguments)
      {
        IShellLinkW* link = nullptr;
        if (SUCCEEDED (CoCreateInstance (CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&link))))
        {
          link->SetArguments (a.c_str ());
          m_links.push_back (link);
        }
      }
    }
    ~RemovedLinks (void) { for (IShellLinkW* l : m_links) l->Release (); }
    size_t size (void) const { return m_links.size (); }

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID iid, void** out) override
    {
      // Hands out the pointer without counting a reference, which fits the fixed counts of AddRef
      // and Release below.
      if (iid == IID_IUnknown || iid == IID_IObjectArray) { *out = this; return S_OK; }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The object lives on the stack of the test and its scope ends it. The counts are therefore
    // constants, and Release never deletes.
    ULONG STDMETHODCALLTYPE AddRef (void) override  { return 2; }
    ULONG STDMETHODCALLTYPE Release (void) override { return 1; }
    HRESULT STDMETHODCALLTYPE GetCount (UINT* n) override { *n = static_cast<UINT> (m_links.size ()); return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAt (UINT i, REFIID iid, void** out) override
    {
      if (i >= m_links.size ()) { *out = nullptr; return E_INVALIDARG; }
      // The link's own QueryInterface adds a reference that belongs to the caller. The destructor
      // gives back only the one from CoCreateInstance.
      return m_links [i]->QueryInterface (iid, out);
    }

  private:
    std::vector<IShellLinkW*> m_links;
  };
}

TEST_F (NaroJumpList, RemovedDestinationsAndRebuild)
{
  // Success, including S_FALSE for a thread that was already initialised, must be matched by one
  // CoUninitialize. A failed call must not be, so the result is kept for the end.
  const bool com = SUCCEEDED (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  for (int i = 0; i < 12; ++i)
    NARO_JumpList::Add (L"T", L"", L"a" + std::to_wstring (i), L"", L"", static_cast<uint64_t> (100 - i));
  {
    // Removed links' arguments are trimmed and compared exactly: " a3 " matches, "A5" not.
    RemovedLinks removed ({ L" a3 ", L"a5", L"A7" });
    ASSERT_EQ (removed.size (), 3u) << "shell links can be created";
    LogCapture log;
    // The destination list is null, yet the removed entries are still erased and saved. "A7"
    // differs from a7 in case, so 2 of the 12 go and 10 stay.
    NARO_JumpList::AppendRecentCategory (nullptr, &removed, 10);
    EXPECT_TRUE (log.has ("Removed 2 items the user removed from the jump list."));
  }
  nlohmann::json j = json ();
  ASSERT_EQ (j ["items"].size (), 10u) << "erased and saved";
  for (const auto& e : j ["items"])
    EXPECT_TRUE (e ["arguments"] != "a3" && e ["arguments"] != "a5");

  // A whole build on this thread.  Where the shell's jump-list classes are missing (Wine),
  // only its logged outcome is seen; the store is left whole either way.
  {
    LogCapture log;
    NARO_Shell_CreateJumpList ();
    EXPECT_TRUE (log.has ("Failed to create CLSID_DestinationList object!") ||
                 log.has ("Failed to create CLSID_EnumerableObjectCollection object!") ||
                 log.has ("Appended the Recent category with 10 of 10 items to the jump list.") ||
                 log.has ("Failed to append the Recent category to the jump list (HRESULT 0x") ||
                 log.has ("The Recent category of the jump list is not shown"));
  }
  // The build only reads what was left: whichever outcome was logged, the 10 entries are still in
  // the file.
  EXPECT_EQ (json () ["items"].size (), 10u);
  if (com)
    CoUninitialize ();
}

TEST_F (NaroJumpList, ConcurrentWritersLockedAndUnlocked)
{
  // The writers are processes and not threads, so the lock has to hold across process borders.
  for (const bool locked : { true, false })
  {
    // Without this the second round would find the entries of the first and its count would prove
    // nothing.
    DeleteFileW (file ().c_str ());
    std::vector<ovtest::Process> writers (2);
    for (int w = 0; w < 2; ++w)
    {
      // The child reads its own three arguments from the end: folder, writer number, lock word.
      // They must stay last and in this order, and the folder is quoted because it may contain
      // spaces.
      const std::wstring args = L"--gtest_also_run_disabled_tests --gtest_filter=NaroJumpListWriter.DISABLED_AddTen \"" + m_dir.path () +
                                L"\" " + std::to_wstring (w) + (locked ? L" locked" : L" unlocked");
      wchar_t self [MAX_PATH] = { };
      GetModuleFileNameW (nullptr, self, MAX_PATH);
      ASSERT_TRUE (writers [w].start (self, args));
    }
    for (ovtest::Process& p : writers)
    {
      ASSERT_TRUE (p.wait (60s));
      EXPECT_EQ (p.exitCode (), 0u);
    }
    // Two writers with ten entries each make 20, below the 25 at which the store trims, so a lower
    // count in the locked round means a lost update.
    const nlohmann::json j = json ();
    ASSERT_TRUE (j.is_object ()) << "valid JSON, locked " << locked;
    if (locked)
      EXPECT_EQ (j ["items"].size (), 20u) << "all 20 entries under the lock";
    else
      EXPECT_GE (j ["items"].size (), 10u) << "without the lock updates may be lost, but the file stays whole";
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW ((m_dir / L"Assets\\*.tmp").c_str (), &fd);
    EXPECT_EQ (find, INVALID_HANDLE_VALUE) << "no temporary file left behind";
    if (find != INVALID_HANDLE_VALUE)
      FindClose (find);
  }
}

// Run only as a child of the test above: adds ten entries to the folder it is given.
TEST (NaroJumpListWriter, DISABLED_AddTen)
{
  int argc = 0;
  // Takes the raw command line of the process and counts from its end, so the test flags in front
  // do not matter.
  LPWSTR* argv = CommandLineToArgvW (GetCommandLineW (), &argc);
  ASSERT_GE (argc, 5);
  NARO_JumpList::SetDataFolder (argv [argc - 3]);
  const std::wstring writer = argv [argc - 2];
  NARO_JumpListSeam_s seam;
  seam.importFromWindows = EmptyImport;
  // Only the lock is switched off; for any other word openLock keeps its default.
  if (std::wstring (argv [argc - 1]) == L"unlocked")
    seam.openLock = NoLock;
  NARO_JumpList_SetSeam (&seam);
  // The writer number is part of the text, as in w0-3 and w1-3, so the two processes never replace
  // each other's entries.
  for (int i = 0; i < 10; ++i)
    NARO_JumpList::Add (L"W", L"", L"w" + writer + L"-" + std::to_wstring (i), L"", L"", 100 + i);
  // The argument array and its strings are one block, so it is freed after the last use of argv.
  LocalFree (argv);
}

// ---- Recording launches ------------------------------------------------------------

namespace
{
  std::atomic<int> s_starts { 0 };
  // Fails as std::thread does when the system cannot create a thread, and counts the attempts.
  void FailingStart (std::function<void ()>) { ++s_starts; throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); }
}

TEST_F (NaroJumpList, RecordedForms)
{
  const std::wstring exe = m_dir / L"game.exe";
  // The file must exist, because the first case below is about an existing executable and the
  // second launch uses the same file as its icon.
  ASSERT_TRUE (ovtest::WriteFileText (exe, "x"));
  struct Case { std::wstring path, params; bool service; std::wstring args, title; const char* why; };
  const Case cases [] = {
    { exe,   L"-fast",         false, L"\"" + exe + L"\" -fast",                   L"Game",               "an existing executable" },
    { L"",   L"steam://run/1", false, L"NARO_URI=steam://run/1",                   L"Game (w/o Orvane)",  "a store URI without the service" },
    { L"",   L"steam://run/1", true,  L"Start Temp NARO_URI=steam://run/1",        L"Game",               "a store URI with the service" },
  };
  for (const Case& c : cases)
  {
    std::wstring title = L"Game", params = c.params;
    // The title and the parameters are both input and output, so each case works on fresh copies
    // of them.
    NARO_Shell_FormRecentEntry (title, c.path, params, c.service);
    EXPECT_EQ (params, c.args) << c.why;
    EXPECT_EQ (title, c.title) << c.why;
  }

  // Two quick launches: two workers, one after the other, both stored.  The missing icon
  // is dropped.
  NARO_Shell_AddJumpList (L"One", exe, L"-a", m_dir.path (), m_dir / L"missing.ico", false);
  NARO_Shell_AddJumpList (L"Two", exe, L"-b", m_dir.path (), exe, false);
  // The workers finish on their own threads, so the file is polled. It may not exist yet on the
  // first tries, which is_object covers before items is read.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { const nlohmann::json j = json (); return j.is_object () && j ["items"].size () == 2; }, 20s));
  for (const auto& e : json () ["items"])
  {
    const std::string want = e ["title"] == "One" ? std::string () : OV_WideToUTF8 (exe);
    EXPECT_EQ (e ["icon"], want) << e ["title"];
  }

  NARO_JumpListSeam_s seam;
  seam.importFromWindows = EmptyImport;
  seam.startWorker       = FailingStart;
  NARO_JumpList_SetSeam (&seam);
  // The count of 1 further down shows that the failed start is not tried again.
  s_starts = 0;
  EXPECT_THROW (NARO_Shell_PromoteJumpListItemAsync (L"\"" + exe + L"\" -a"), std::system_error)
    << "a worker that cannot be created is a system error for the caller";
  EXPECT_EQ (s_starts.load (), 1);
}
