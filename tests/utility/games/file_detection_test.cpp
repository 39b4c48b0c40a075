// File-detection service: folder keys, the Request table, Peek, stamps and rescans,
// scan limits, the cache file, the rule download, the worker's messages and its end.
//
// Most cases run on a fake file system (exact listings, reparse points, gates that hold
// a scan); a real temp tree with a path over 260 characters proves the long-path form.
#include "harness/launcher/games_test_support.h"
#include "harness/launcher/file_detection_support.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <NARO/naro_globals.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <harness/harness.h>
#include <harness/loopback_server.h>
#include <nlohmann/json.hpp>
#include <utility/games/naro_file_detection_rules.h>
#include <utility/games/naro_library_threads.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/ov_text.h>

using namespace NARO_FileDetection;
using namespace std::chrono_literals;

namespace
{
  // ---- A fake file system ------------------------------------------------------------

  struct fake_entry_s
  {
    // The leaf name as a listing would give it, not a path. A subfolder needs two things: a Dir
    // entry here in its parent and a folder of its own in the fake, registered under the full
    // path.
    std::wstring name;
    DWORD        attributes = FILE_ATTRIBUTE_ARCHIVE;
    // A 64-bit count that List splits into the two halves of a FILETIME. The tests compare it only
    // for change, so small numbers such as 7 and 8 do.
    uint64_t     write      = 1;
    uint64_t     size       = 0;
  };

  struct fake_folder_s
  {
    // The folder's own write time, which WriteTime reports. It is separate from the write time of
    // the entry that names this folder in its parent, so a test can change one without the other.
    uint64_t                  write = 1;
    std::vector<fake_entry_s> entries;
    uint32_t                  generated = 0;  // this many more files "f<i>.dat" after entries
    // When false, List fails while WriteTime still succeeds: the folder exists but cannot be read.
    // A path that was never registered fails in both.
    bool                      listable  = true;
  };

  class FakeFs
  {
  public:
    // Both events are manual-reset. The gate starts open, so listings run freely until Hold closes
    // it; m_reached starts unset. s_current is the one instance the static callbacks use, so only
    // one FakeFs may live at a time.
    FakeFs (void)  { s_current = this; m_gate = CreateEventW (nullptr, TRUE, TRUE, nullptr); m_reached = CreateEventW (nullptr, TRUE, FALSE, nullptr); }
    // Opens the gate first, so that a listing still waiting in List can go on. The cases declare
    // their FakeFs before the service, so the service is destroyed first, while s_current is still
    // set.
    ~FakeFs (void) { SetEvent (m_gate); s_current = nullptr; CloseHandle (m_gate); CloseHandle (m_reached); }

    // The callbacks receive a path but no object, which is why they find their instance through
    // s_current.
    static filesystem_s Ops (void) { return filesystem_s { WriteTime, List }; }

    // Folders by their path as a caller would give it.
    void Folder (const std::wstring& path, fake_folder_s folder)
    {
      // Replaces the whole folder, entries included. The key is the long form, the same one the
      // service passes to the callbacks: "C:\Games\X\" is stored as "\\?\C:\Games\X". The map
      // compares case, and _LongPath keeps it, so register a folder in the case that will be
      // scanned.
      std::lock_guard<std::mutex> l (m_lock);
      m_folders [_LongPath (path)] = std::move (folder);
    }
    void Remove (const std::wstring& path) { std::lock_guard<std::mutex> l (m_lock); m_folders.erase (_LongPath (path)); }
    // Creates a default folder when the path is unknown. The function runs under m_lock, so it
    // must change only the folder it is given and not call back into this class.
    template <typename F> void Edit (const std::wstring& path, F f) { std::lock_guard<std::mutex> l (m_lock); f (m_folders [_LongPath (path)]); }
    // The count grows over the life of the fake, so a test that runs several scans compares it
    // with an earlier reading. A path that was never listed gives 0.
    int Listings (const std::wstring& path) { std::lock_guard<std::mutex> l (m_lock); return m_listings [_LongPath (path)]; }

    // The next listing of path waits until Release; Reached tells that it began.
    void Hold (const std::wstring& path)
    {
      // List looks at m_held under the same lock, so it sees either none or all of these three
      // changes. Without that, a listing could pass through a gate that is about to close. The
      // hold serves one listing: List clears m_held when it takes it, and a second listing of the
      // path runs through.
      std::lock_guard<std::mutex> l (m_lock);
      m_held = _LongPath (path);
      ResetEvent (m_reached);
      ResetEvent (m_gate);
    }
    // The event stays set until the next Hold, so it does not matter whether the listing begins
    // before or after this call. The 30 s limit turns a scan that never comes into a failed
    // assertion instead of a hang.
    bool Reached (void) { return WaitForSingleObject (m_reached, 30000) == WAIT_OBJECT_0; }
    void Release (void) { SetEvent (m_gate); }

  private:
    static bool WriteTime (const std::wstring& path, FILETIME* t)
    {
      // The path arrives in long form already and is looked up as it stands. Returning false for
      // an unknown path is how the tests play a missing folder.
      FakeFs* fs = s_current;
      std::lock_guard<std::mutex> l (fs->m_lock);
      const auto it = fs->m_folders.find (path);
      if (it == fs->m_folders.end ())
        return false;
      t->dwLowDateTime  = static_cast<DWORD> (it->second.write);
      t->dwHighDateTime = static_cast<DWORD> (it->second.write >> 32);
      return true;
    }

    static bool List (const std::wstring& path, const std::function<bool (const listed_entry_s&)>& each)
    {
      FakeFs* fs = s_current;
      // A copy, so that the lock can be dropped before the wait and the callbacks. A test may then
      // call Folder or Edit while a scan is held, as the Request table test does; had List kept
      // the lock, that call would block. It also means that edits made during the hold do not
      // reach the listing in progress.
      fake_folder_s folder;
      bool held = false;
      {
        std::lock_guard<std::mutex> l (fs->m_lock);
        // Counted before the folder is looked up, so failed attempts count as well.
        ++fs->m_listings [path];
        const auto it = fs->m_folders.find (path);
        if (it == fs->m_folders.end () || ! it->second.listable)
          return false;
        folder = it->second;
        held = fs->m_held == path;
        if (held)
          fs->m_held.clear ();
      }
      if (held)
      {
        // Set before the wait, since the test thread waits for m_reached before it calls Release.
        // The wait ends after 30 s even without Release, and the listing then goes on.
        SetEvent (fs->m_reached);
        WaitForSingleObject (fs->m_gate, 30000);
      }
      // A real directory listing yields "." too. The consumer has to leave it out of its count:
      // the reparse case below expects 2 entries for a folder with two of them.
      listed_entry_s dot;
      dot.name = L".";
      dot.attributes = FILE_ATTRIBUTE_DIRECTORY;
      // A callback that returns false ends the listing early. That is still a success, so the
      // result stays true here and in the loops below; false is kept for a folder that cannot be
      // listed.
      if (! each (dot))
        return true;
      for (const fake_entry_s& e : folder.entries)
      {
        listed_entry_s x;
        x.name       = e.name;
        x.attributes = e.attributes;
        x.write_time = { static_cast<DWORD> (e.write), static_cast<DWORD> (e.write >> 32) };
        x.size_low   = static_cast<DWORD> (e.size);
        x.size_high  = static_cast<DWORD> (e.size >> 32);
        if (! each (x))
          return true;
      }
      // The names are made one at a time instead of being stored, which lets the exit test use a
      // folder of 20,000,000 entries without the memory for them.
      for (uint32_t i = 0; i < folder.generated; ++i)
      {
        const std::wstring name = L"f" + std::to_wstring (i) + L".dat";
        listed_entry_s x;
        x.name = name;
        if (! each (x))
          return true;
      }
      return true;
    }

    static inline FakeFs*                   s_current = nullptr;
    // Guards the two maps and m_held, which both the test thread and the service's worker use. The
    // events need no lock.
    std::mutex                              m_lock;
    std::map<std::wstring, fake_folder_s>   m_folders;
    std::map<std::wstring, int>             m_listings;
    std::wstring                            m_held;
    HANDLE                                  m_gate    = nullptr;
    HANDLE                                  m_reached = nullptr;
  };

  // The parameters are size, then write, but the struct holds write before size, so the
  // initializer swaps them. File (L"game.exe", 10, 7) is 10 bytes with write time 7.
  fake_entry_s File (const wchar_t* name, uint64_t size = 1, uint64_t write = 1) { return { name, FILE_ATTRIBUTE_ARCHIVE, write, size }; }
  // The extra bits are added to the directory attribute; the limits test passes
  // FILE_ATTRIBUTE_REPARSE_POINT to make a link.
  fake_entry_s Dir  (const wchar_t* name, DWORD extra = 0) { return { name, FILE_ATTRIBUTE_DIRECTORY | extra, 1, 0 }; }

  // A service on the fake file system with its own data folder and rules.
  struct FakeService
  {
    // With a data path given, several services can use one folder in turn, which is how the tests
    // play a restart with the cache left by the run before. Without it the service gets the empty
    // temporary folder in dir. Empty rules place no rule file at all.
    explicit FakeService (const std::string& rules = fdtest::kSmallRules, uint32_t limit = EntryLimit,
                          const std::wstring& data = std::wstring ())
      : dir (L"fd-fake")
    {
      folder = data.empty () ? dir.path () : data;
      if (! rules.empty ())
        fdtest::PlaceRules (folder, rules);
      service_config_s config = fdtest::Config (folder);
      config.filesystem  = FakeFs::Ops ();
      config.entry_limit = limit;
      service = std::make_unique<Service> (config);
    }
    result_ptr Done (const std::wstring& f) { return fdtest::WaitDone (*service, f); }
    std::string CacheText (void) { return ovtest::ReadFileText (fdtest::CacheFolder (folder) + L"\\FileDetection.json"); }
    // Parsing without exceptions gives a discarded value for bad text, for which is_object () is
    // false. Callers check that, or wait with WaitCache first.
    nlohmann::json Cache (void) { return nlohmann::json::parse (CacheText (), nullptr, false); }
    // Waits until the cache, which the worker replaces, satisfies pred; read only when it changed.
    bool WaitCache (const std::function<bool (const nlohmann::json&)>& pred, std::chrono::milliseconds deadline = std::chrono::seconds (30))
    {
      // Text that does not parse, or is not an object, counts as not there yet, so the wait goes
      // on. A result can be visible before its cache file is written, so a finished scan alone is
      // no reason to read the file.
      return ovtest::WaitForFileText (fdtest::CacheFolder (folder) + L"\\FileDetection.json", [&] (const std::string& text) {
        const nlohmann::json cache = nlohmann::json::parse (text, nullptr, false);
        return cache.is_object () && pred (cache);
      }, deadline);
    }

    ovtest::TempDir          dir;
    std::wstring             folder;
    // Declared last and so destroyed first: the service is gone before dir, which holds its data
    // folder, is cleaned up.
    std::unique_ptr<Service> service;
  };

  void WriteCache (const std::wstring& data, const std::string& text)
  {
    // Call this before the service is created, as the cases below do, so that the service finds
    // the file when it starts.
    fdtest::MakeFile (fdtest::CacheFolder (data) + L"\\FileDetection.json", text);
  }

  // The frame clock as the platform layer would set it, restored afterwards.
  struct ClockScope
  {
    ClockScope (void) : saved (NARO_CurrentTimeMs.load ()) { }
    ~ClockScope (void) { NARO_CurrentTimeMs = saved; }
    // Takes 32 bits, so a sum past the end wraps as the frame clock would: 0xFFFF0000 + 600,000
    // becomes 534,464.
    void set (uint32_t ms) { NARO_CurrentTimeMs = ms; }
    uint64_t saved;
  };

  struct DetectionSettingsScope
  {
    DetectionSettingsScope (void)
    {
      // Keeps the three settings and puts them back at the end, because they belong to one object
      // shared by the whole process. A test may change them freely while a scope is alive.
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      lowBandwidth = s.bLowBandwidthMode;
      checkUpdates = s.iCheckForUpdates;
      proxy        = s.bUseSystemProxy;
      s.bUseSystemProxy = false;  // no proxy of the host in the way of loopback requests
    }
    ~DetectionSettingsScope (void)
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.bLowBandwidthMode = lowBandwidth;
      s.iCheckForUpdates  = checkUpdates;
      s.bUseSystemProxy   = proxy;
    }
    bool lowBandwidth; int checkUpdates; bool proxy;
  };

  // A rule file of n usable rules (one section).
  std::string ManyRules (int n)
  {
    // The section at the end adds a rule that does not count, so the number of usable rules is
    // exactly n: ManyRules (49) is reported as 49 rules although the text has 50 lines with a
    // pattern.
    std::string text = "[Engine]\n";
    for (int i = 0; i < n; ++i)
      text += "Rule" + std::to_string (i) + " = (?:^|/)file" + std::to_string (i) + "\\.bin$\n";
    return text + "[AntiCheat]\nBroken = (?i)x\n";  // never usable
  }

  // A loopback origin where nothing listens: a port taken and given back.
  std::wstring ClosedOrigin (void)
  {
    WSADATA wsa;
    WSAStartup (MAKEWORD (2, 2), &wsa);
    SOCKET s = socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = { };
    addr.sin_family      = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // The port in addr is 0, so the system picks a free one, and getsockname reads back which. The
    // socket never listens and is closed again, so a connection to the returned origin finds no
    // server.
    bind (s, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
    int len = sizeof (addr);
    getsockname (s, reinterpret_cast<sockaddr*> (&addr), &len);
    closesocket (s);
    WSACleanup ();
    return L"http://127.0.0.1:" + std::to_wstring (ntohs (addr.sin_port));
  }

  void AgeFile (const std::wstring& path, int64_t seconds)
  {
    FILETIME now;
    GetSystemTimeAsFileTime (&now);
    ULARGE_INTEGER t;
    t.LowPart  = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    // File times count units of 100 ns, so one second is 10,000,000 of them. An age of 8 days is
    // 691,200 s, or 6,912,000,000,000 units. The halves go through ULARGE_INTEGER so that the
    // subtraction borrows across them.
    t.QuadPart -= static_cast<uint64_t> (seconds) * 10000000ull;
    const FILETIME old = { t.LowPart, t.HighPart };
    HANDLE h = CreateFileW (path.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // ASSERT leaves only this function, not the test that called it.
    ASSERT_NE (h, INVALID_HANDLE_VALUE);
    // Only the last write time changes; the null arguments leave the creation and access times
    // alone.
    SetFileTime (h, nullptr, nullptr, &old);
    CloseHandle (h);
  }
}

// ---- Keys and paths --------------------------------------------------------------------

TEST (FileDetection, FolderKeysAndLongPaths)
{
  struct KeyCase { const wchar_t* folder; const wchar_t* key; };
  // Keys fold case, also outside ASCII, turn '/' into '\' and drop trailing separators, so
  // spellings of one folder meet in one entry. An empty folder keeps an empty key.
  for (const KeyCase& c : { KeyCase { L"C:\\Games\\X\\", L"c:\\games\\x" }, KeyCase { L"C:\\GAMES\\X", L"c:\\games\\x" },
                            KeyCase { L"c:/games/x//", L"c:\\games\\x" }, KeyCase { L"D:\\Spiele\\\u00C4rger", L"d:\\spiele\\\u00E4rger" },
                            KeyCase { L"", L"" } })
    EXPECT_EQ (_FolderKey (c.folder), c.key) << OV_WideToUTF8 (c.folder);

  // Unlike a key, the long form keeps the caller's case and is meant for file calls. The "\\?\"
  // prefix switches off the system's own path clean-up, so whatever the plain form relied on has
  // to be done beforehand.
  struct PathCase { const wchar_t* path; const wchar_t* longPath; const char* why; };
  const PathCase cases [] = {
    { L"\\\\?\\C:\\x\\",          L"\\\\?\\C:\\x\\",              "already long: unchanged" },
    { L"\\\\server\\share\\x",    L"\\\\?\\UNC\\server\\share\\x", "UNC" },
    { L"C:\\Games\\X\\",          L"\\\\?\\C:\\Games\\X",         "trailing separators go" },
    { L"c:/games/x",              L"\\\\?\\c:\\games\\x",         "the long form does not clean paths, so '/' is turned first" },
    { L"C:\\Games\\..\\Other",    L"\\\\?\\C:\\Other",            "nor does it resolve \"..\"" },
    { L"C:\\",                    L"\\\\?\\C:\\",                 "a drive's root keeps its separator" },
  };
  for (const PathCase& c : cases)
    EXPECT_EQ (_LongPath (c.path), c.longPath) << OV_WideToUTF8 (c.path) << ": " << c.why;
}

TEST (FileDetection, ThreeSpellingsShareOneEntry)
{
  FakeFs fs;
  FakeService s;
  fs.Folder (L"C:\\Games\\X", { 1, { File (L"UnityPlayer.dll") } });
  // Held before the first request; otherwise the scan could finish before the pending state is
  // looked at.
  fs.Hold (L"C:\\Games\\X");
  const result_ptr first = s.service->Request (L"C:\\Games\\X\\", true);
  EXPECT_EQ (first->status, StatusPending);
  ASSERT_TRUE (fs.Reached ());
  EXPECT_EQ (s.service->Request (L"C:\\GAMES\\X", true), first) << "the same entry, still pending";
  EXPECT_EQ (s.service->Request (L"c:/games/x", false), first);
  fs.Release ();
  ASSERT_EQ (s.Done (L"c:/games/x")->status, StatusDone);
  // Compares the pointers, not the contents: both spellings must lead to the one stored result.
  EXPECT_EQ (s.service->Request (L"C:\\GAMES\\X", false), s.service->Request (L"c:\\games\\x", false));

  // Any valid cache will do here, because this service has scanned a single folder. The wait is
  // needed since the result is visible before the file is written.
  ASSERT_TRUE (s.WaitCache ([] (const nlohmann::json&) { return true; }));
  const nlohmann::json cache = s.Cache ();
  ASSERT_TRUE (cache.is_object ()) << s.CacheText ();
  ASSERT_EQ (cache ["folders"].size (), 1u);
  EXPECT_EQ (cache ["folders"]["c:\\games\\x"]["folder"], "C:\\Games\\X\\") << "the first caller's form is kept and written";
}

// ---- The Request table -------------------------------------------------------------

TEST (FileDetection, RequestByEntryState)
{
  FakeFs fs;
  FakeService s;
  // The subfolder gives the test a place to hold a scan after its top level was listed, and its
  // listing count tells how many full scans ran.
  fs.Folder (L"C:\\A", { 1, { File (L"a.txt"), Dir (L"sub") } });
  fs.Folder (L"C:\\A\\sub", { 1, { File (L"b.txt") } });

  // Empty folder, and no entry when only looking.
  EXPECT_EQ (s.service->Request (L"", true)->status, StatusNone);
  // EmptyResult () and PendingResult () are shared objects, so comparing pointers is enough to
  // tell these states.
  EXPECT_EQ (s.service->Request (L"", false), EmptyResult ());
  s.service->Rescan (L"");
  EXPECT_EQ (s.service->Request (L"C:\\A", false), EmptyResult ());
  EXPECT_EQ (s.service->Request (L"C:\\A", false), EmptyResult ()) << "looking created nothing";
  EXPECT_EQ (fs.Listings (L"C:\\A"), 0);

  // Queued: a scan held in its subfolder listing; asking or rescanning queues nothing new.
  fs.Hold (L"C:\\A\\sub");
  EXPECT_EQ (s.service->Request (L"C:\\A", true), PendingResult ());
  ASSERT_TRUE (fs.Reached ());
  EXPECT_EQ (s.service->Request (L"C:\\A", true), PendingResult ());
  fs.Folder (L"C:\\S", { 1, { } });
  s.service->Request (L"C:\\S", true);  // a sentinel queued after anything the next line could queue
  s.service->Rescan (L"c:\\a");
  fs.Release ();
  ASSERT_EQ (s.Done (L"C:\\S")->status, StatusDone);
  EXPECT_EQ (s.service->Request (L"C:\\A", false)->status, StatusDone) << "the running scan's result is stored";
  EXPECT_EQ (fs.Listings (L"C:\\A\\sub"), 1) << "the rescan during the scan queued nothing: one full scan";

  // Done, status 2: nothing is queued.
  const result_ptr done = s.service->Request (L"C:\\A", true);
  EXPECT_EQ (done->status, StatusDone);
  // The same pointer again shows that asking for a finished folder neither replaces the result nor
  // sets it back to pending.
  EXPECT_EQ (s.service->Request (L"C:\\A", true), done);

  // Status 3: a missing folder, kept until exit and never rescanned by asking.
  s.service->Request (L"C:\\Missing", true);
  const result_ptr missing = s.Done (L"C:\\Missing");
  EXPECT_EQ (missing->status, StatusUnreadable);
  EXPECT_EQ (s.service->Request (L"C:\\Missing", true), missing);
  fs.Folder (L"C:\\Unlistable", { 1, { }, 0, false });
  s.service->Request (L"C:\\Unlistable", true);
  EXPECT_EQ (s.Done (L"C:\\Unlistable")->status, StatusUnreadable) << "a top level that cannot be listed";

  // Rescan forgets the result and scans again.
  fs.Hold (L"C:\\A\\sub");
  // The hold comes before the rescan, so that the pending state on the next line cannot pass
  // unseen. Looking without queueing gives pending and not the empty result: the entry stays, only
  // its result is dropped.
  s.service->Rescan (L"C:\\A");
  EXPECT_EQ (s.service->Request (L"C:\\A", false), PendingResult ());
  ASSERT_TRUE (fs.Reached ());
  fs.Release ();
  ASSERT_EQ (s.Done (L"C:\\A")->status, StatusDone);
  EXPECT_EQ (fs.Listings (L"C:\\A\\sub"), 2);
  // The folder now exists. Asking alone would have kept the stored failure; Rescan is what makes
  // the service look again.
  fs.Folder (L"C:\\Missing", { 1, { } });
  s.service->Rescan (L"C:\\Missing");
  EXPECT_EQ (s.Done (L"C:\\Missing")->status, StatusDone) << "Rescan tries an unreadable folder again";

  // Status 3 is never written to the cache.
  ASSERT_TRUE (s.WaitCache ([] (const nlohmann::json& c) { return c.contains ("folders") && c ["folders"].contains ("c:\\missing"); }));
  EXPECT_TRUE (s.Cache () ["folders"].contains ("c:\\a"));
  EXPECT_FALSE (s.Cache () ["folders"].contains ("c:\\unlistable"));
}

TEST (FileDetection, NoRulesRetriesAfterTenMinutesOfFrameClock)
{
  FakeFs fs;
  DetectionSettingsScope settings;
  // With no rule file placed and downloads off, there is no way to get rules, so the first scan
  // must end in status 4.
  NARO_RegistrySettings::GetInstance ().bLowBandwidthMode = true;  // no download at all
  ClockScope clock;
  gamestest::CapturedLog log;
  FakeService s ("");
  fs.Folder (L"C:\\F", { 1, { File (L"unityplayer.dll") } });
  fs.Folder (L"C:\\S", { 1, { } });

  // The retry window ends at t0 + 600,000, which wraps to 534,464, a smaller number than t0. A
  // plain "now >= start + window" on unwrapped values would fail here; the elapsed time has to be
  // taken in 32-bit arithmetic.
  const uint32_t t0 = 0xFFFF0000u;  // the retry window crosses the 32-bit wrap
  clock.set (t0);
  s.service->Request (L"C:\\F", true);
  const result_ptr failed = s.Done (L"C:\\F");
  ASSERT_EQ (failed->status, StatusNoRules);
  EXPECT_TRUE (log.contains ("No file detection rules are available", ovlog::warning));

  // Within 600,000 ms: status 4 without queueing (had F been queued, it would have been
  // processed by the time a folder asked for after it is done).
  clock.set (t0 + RetryMs - 1);
  EXPECT_EQ (s.service->Request (L"C:\\F", true), failed);
  s.service->Request (L"C:\\S", true);
  EXPECT_EQ (s.Done (L"C:\\S")->status, StatusNoRules);
  EXPECT_EQ (s.service->Request (L"C:\\F", false), failed) << "not processed again";

  // From 600,000 ms on: pending, queued, and the rules are loaded again.
  fdtest::PlaceRules (s.folder, fdtest::kSmallRules);
  clock.set (t0 + RetryMs);
  EXPECT_EQ (s.service->Request (L"C:\\F", true), PendingResult ());
  const result_ptr r = s.Done (L"C:\\F");
  EXPECT_EQ (r->status, StatusDone);
  EXPECT_TRUE (log.contains ("Loaded 3 file detection rules (", ovlog::info));
}

// ---- Peek ----------------------------------------------------------------------------

TEST (FileDetection, PeekTakesTheDeepestDoneAncestor)
{
  FakeFs fs;
  FakeService s;
  fs.Folder (L"C:\\Games\\X", { 1, { File (L"unityplayer.dll") } });
  fs.Folder (L"C:\\Games\\X\\Bin", { 1, { File (L"easyanticheat.dll") } });
  fs.Folder (L"C:\\Games\\XY", { 1, { File (L"y.txt") } });
  // X and X\Bin are both finished entries, one inside the other, so Peek has two candidates for a
  // file in Bin. XY shares its first letters with X and with xyz, to catch a match that does not
  // stop at a separator.
  for (const wchar_t* f : { L"C:\\Games\\X", L"C:\\Games\\X\\Bin", L"C:\\Games\\XY" })
  {
    s.service->Request (f, true);
    ASSERT_EQ (s.Done (f)->status, StatusDone);
  }
  // This entry is finished but unreadable, and Peek must pass it over.
  s.service->Request (L"C:\\Games\\Missing", true);
  s.Done (L"C:\\Games\\Missing");

  const result_ptr x   = s.service->Request (L"C:\\Games\\X", false);
  const result_ptr bin = s.service->Request (L"C:\\Games\\X\\Bin", false);
  struct Case { const wchar_t* path; result_ptr expected; const char* why; };
  const Case cases [] = {
    { L"c:\\games\\x\\bin\\game.exe", bin,           "the deepest ancestor" },
    { L"C:/Games/X/readme.txt",       x,             "any spelling" },
    { L"C:\\Games\\X",                x,             "the folder itself" },
    { L"c:\\games\\xyz\\game.exe",    EmptyResult (), "c:\\games\\xy covers no c:\\games\\xyz" },
    { L"c:\\games\\x2\\game.exe",     EmptyResult (), "nor does c:\\games\\x cover c:\\games\\x2" },
    { L"c:\\games\\missing\\a.exe",   EmptyResult (), "only finished results" },
    { L"",                            EmptyResult (), "empty" },
  };
  // For "c:\games\x\bin\game.exe" both c:\games\x and c:\games\x\bin are ancestors, and the longer
  // one must win. The comparison is by pointer, so an equal copy would not pass.
  for (const Case& c : cases)
    EXPECT_EQ (s.service->Peek (c.path), c.expected) << OV_WideToUTF8 (c.path) << ": " << c.why;
  EXPECT_EQ (s.service->Request (L"c:\\games\\xyz", false), EmptyResult ()) << "Peek creates no entry";
}

// ---- Stamps, confirmations and rescans ---------------------------------------------------

TEST (FileDetection, CachedResultsAreConfirmedOrRescanned)
{
  FakeFs fs;
  gamestest::CapturedLog log;
  ovtest::TempDir data (L"fd-stamp");
  fs.Folder (L"C:\\G", { 5, { File (L"game.exe", 10, 7), Dir (L"data") } });
  fs.Folder (L"C:\\G\\data", { 5, { File (L"unityplayer.dll") } });
  {
    // The first run fills the cache. Its service ends with this block, and the runs below start
    // new ones on the same data folder.
    FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
    s.service->Request (L"C:\\G", true);
    const result_ptr r = s.Done (L"C:\\G");
    ASSERT_EQ (r->status, StatusDone);
    ASSERT_TRUE (s.WaitCache ([] (const nlohmann::json&) { return true; }));
  }
  const std::wstring cachePath = fdtest::CacheFolder (data.path ()) + L"\\FileDetection.json";
  const std::string written = ovtest::ReadFileText (cachePath);

  std::string rules = fdtest::kSmallRules;
  // One run: the cached result shows at once, the worker confirms or rescans it.
  const auto run = [&] (const char* why, bool expectScan, auto change) {
    change ();
    const int before = fs.Listings (L"C:\\G\\data");
    const std::string cacheBefore = ovtest::ReadFileText (cachePath);
    const ovtest::file_stamp_s stampBefore = ovtest::FileStamp (cachePath);
    FakeService s (rules, EntryLimit, data.path ());
    const result_ptr cached = s.service->Request (L"C:\\G", true);
    EXPECT_EQ (cached->status, StatusDone) << why << ": a cached result stays visible while it is checked";
    // A confirmation stores a new result object just as a rescan does, so a changed pointer marks
    // the end of the check in both cases. Which of the two it was is told by the listing count
    // below.
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return s.service->Request (L"C:\\G", false) != cached; }, 30s))
      << why << ": the cached result is confirmed or replaced";
    const result_ptr after = s.service->Request (L"C:\\G", false);
    EXPECT_EQ (after->status, StatusDone) << why;
    EXPECT_EQ (fs.Listings (L"C:\\G\\data") - before, expectScan ? 1 : 0) << why;
    if (expectScan)
    {
      // Polled without opening the file, which the worker replaces.
      EXPECT_TRUE (ovtest::WaitUntil ([&] { return ovtest::FileStamp (cachePath) != stampBefore; }, 30s))
        << why << ": a new scan is written";
      EXPECT_NE (ovtest::ReadFileText (cachePath), cacheBefore) << why;
    }
    return after;
  };

  run ("unchanged", false, [] { });
  EXPECT_EQ (ovtest::ReadFileText (cachePath), written) << "a confirmation does not rewrite the cache";
  // The new file changes neither the entry for "data" in the top level nor any top-level time, so
  // the stamp stays the same and the cached result is confirmed. The next run's rescan then picks
  // the file up.
  run ("a deeper change", false, [&] { fs.Edit (L"C:\\G\\data", [] (fake_folder_s& f) { f.entries.push_back (File (L"new.txt")); }); });
  run ("a top-level file grew", true, [&] { fs.Edit (L"C:\\G", [] (fake_folder_s& f) { f.entries [0].size = 11; }); });
  run ("a top-level write time", true, [&] { fs.Edit (L"C:\\G", [] (fake_folder_s& f) { f.entries [0].write = 8; }); });
  run ("a top-level file added", true, [&] { fs.Edit (L"C:\\G", [] (fake_folder_s& f) { f.entries.push_back (File (L"x.txt")); }); });
  // Goes from 5 to 6 with the entries untouched, which shows that the folder's own time is part of
  // the stamp.
  run ("the folder's own write time", true, [&] { fs.Edit (L"C:\\G", [] (fake_folder_s& f) { f.write = 6; }); });

  // Age: results 30 days old or more are rescanned.
  const auto setScanned = [&] (int64_t ago) {
    nlohmann::json j = nlohmann::json::parse (ovtest::ReadFileText (cachePath));
    // Moves the recorded scan time back in the file itself, in seconds. The stamp is untouched, so
    // age alone decides.
    j ["folders"]["c:\\g"]["scanned"] = _time64 (nullptr) - ago;
    ovtest::WriteFileText (cachePath, j.dump ());
  };
  // One day (86,400 s) short of the limit, the result is still confirmed. At exactly the limit, in
  // the next run, it is rescanned.
  run ("29 days old", false, [&] { setScanned (ResultMaxAgeS - 86400); });
  run ("30 days old", true,  [&] { setScanned (ResultMaxAgeS); });

  // Other rules: rescanned when processed.
  rules += "[SDK]\nSteam = steam_api\\.dll$\n";
  run ("another rules hash", true, [] { });
}

TEST (FileDetection, ACacheSaveThatAReaderBlocksIsMadeAgainOnceTheReaderLetsGo)
{
  FakeFs fs;
  gamestest::CapturedLog log;
  ovtest::TempDir data (L"fd-reader");
  fs.Folder (L"C:\\G", { 5, { File (L"game.exe", 10, 7) } });
  {
    FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
    s.service->Request (L"C:\\G", true);
    ASSERT_EQ (s.Done (L"C:\\G")->status, StatusDone);
    ASSERT_TRUE (s.WaitCache ([] (const nlohmann::json&) { return true; }));
  }
  const std::wstring cachePath = fdtest::CacheFolder (data.path ()) + L"\\FileDetection.json";
  const ovtest::file_stamp_s stampBefore = ovtest::FileStamp (cachePath);

  // Another program reads the cache while the rescan of a changed folder is saved.
  fs.Edit (L"C:\\G", [] (fake_folder_s& f) { f.entries.push_back (File (L"unityplayer.dll")); });
  // The handle shares reading, writing and deletion, and the test still expects replacing the open
  // file to fail.
  HANDLE reader = CreateFileW (cachePath.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (reader, INVALID_HANDLE_VALUE);
  FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
  s.service->Request (L"C:\\G", true);
  const bool blocked = ovtest::WaitUntil ([&] { return log.contains ("Could not replace the cache file", ovlog::warning); }, 30s);
  // Closed before the assertion, because the save can succeed only after this, and a failed
  // assertion would otherwise leave the handle open.
  CloseHandle (reader);
  ASSERT_TRUE (blocked) << "the save met the reader";
  // The failed save must leave the old file as it was.
  EXPECT_EQ (ovtest::FileStamp (cachePath), stampBefore);

  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::FileStamp (cachePath) != stampBefore; }, 30s))
    << "the results are saved at a later idle turn";
  const nlohmann::json cache = s.Cache ();
  ASSERT_TRUE (cache.is_object ());
  EXPECT_EQ (cache ["folders"]["c:\\g"]["detections"].size (), 1u) << cache.dump ();
  EXPECT_FALSE (ovtest::FileExists (cachePath + L".tmp"));
}

// ---- Scan limits ---------------------------------------------------------------------

TEST (FileDetection, DepthReparsePointsAndTruncation)
{
  FakeFs fs;
  // "Any" matches every path that is not empty, and the entry limit is lowered to 100 so that a
  // small folder can exceed it.
  FakeService s ("[Other]\nAny = .\n[Engine]\nLink = (?:^|/)link$\nDangling = (?:^|/)dangling$\n", 100);

  // A chain of 40 nested folders: the game folder and 31 levels below it are listed.
  std::wstring path = L"C:\\Deep";
  for (int i = 1; i <= 40; ++i)
  {
    fs.Folder (path, { 1, { Dir (L"d") } });
    path += L"\\d";
  }
  s.service->Request (L"C:\\Deep", true);
  const result_ptr deep = s.Done (L"C:\\Deep");
  ASSERT_EQ (deep->status, StatusDone);
  // Every folder in the chain holds one entry. The game folder and 31 levels below it are listed,
  // which makes 32 folders and so 32 entries; the chain itself goes on to 40.
  EXPECT_EQ (deep->entries, 32u) << "entries down to depth 32 are fed, folders below 32 levels are not entered";
  std::wstring level31 = L"C:\\Deep", level32;
  for (int i = 0; i < 31; ++i)
    level31 += L"\\d";
  level32 = level31 + L"\\d";
  EXPECT_EQ (fs.Listings (level31), 1);
  EXPECT_EQ (fs.Listings (level32), 0);

  // Reparse points are fed but never entered, also when their target is gone.
  fs.Folder (L"C:\\R", { 1, { Dir (L"link", FILE_ATTRIBUTE_REPARSE_POINT), Dir (L"dangling", FILE_ATTRIBUTE_REPARSE_POINT) } });
  fs.Folder (L"C:\\R\\link", { 1, { File (L"inside.txt") } });
  s.service->Request (L"C:\\R", true);
  const result_ptr r = s.Done (L"C:\\R");
  ASSERT_EQ (r->status, StatusDone);
  EXPECT_EQ (r->entries, 2u);
  EXPECT_TRUE (r->HasKind (Engine));
  // In alphabetical order, although the listing gives "link" first.
  EXPECT_EQ (r->GetMatchNames (Engine), "Dangling, Link");
  EXPECT_EQ (fs.Listings (L"C:\\R\\link"), 0);
  EXPECT_EQ (fs.Listings (L"C:\\R\\dangling"), 0);

  // More entries than the limit: the result holds what was matched and is cached.
  fs.Folder (L"C:\\Many", { 1, { }, 150 });
  s.service->Request (L"C:\\Many", true);
  const result_ptr many = s.Done (L"C:\\Many");
  ASSERT_EQ (many->status, StatusDone);
  EXPECT_EQ (many->entries, 100u);
  EXPECT_TRUE (many->truncated);
  ASSERT_TRUE (s.WaitCache ([] (const nlohmann::json& c) { return c.contains ("folders") && c ["folders"].contains ("c:\\many"); }));
  EXPECT_EQ (s.Cache () ["folders"]["c:\\many"]["truncated"], true);
  EXPECT_EQ (s.Cache () ["folders"]["c:\\many"]["entries"], 100);
}

TEST (FileDetection, RealTreeWithALongPath)
{
  gamestest::CapturedLog log;
  fdtest::ServiceScope scope (false);
  ovtest::TempDir game (L"fd-real");
  fdtest::MakeFile (game / L"Game.exe", "MZ");
  fdtest::MakeFile (game / L"Game.pck", "GDPC");
  // Nested folders until the path is well over 260 characters.
  std::wstring deep = L"\\\\?\\" + game.path ();
  std::vector<std::wstring> created;
  for (int i = 0; i < 8; ++i)
  {
    deep += L"\\" + std::wstring (40, static_cast<wchar_t> (L'a' + i));
    ASSERT_TRUE (CreateDirectoryW (deep.c_str (), nullptr)) << GetLastError ();
    created.push_back (deep);
  }
  const std::wstring dll = deep + L"\\UnityPlayer.dll";
  ASSERT_GT (dll.size (), 300u);
  HANDLE h = CreateFileW (dll.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE (h, INVALID_HANDLE_VALUE);
  CloseHandle (h);

  scope.service ().Request (game.path (), true);
  const result_ptr r = fdtest::WaitDone (scope.service (), game.path ());
  EXPECT_EQ (r->status, StatusDone);
  EXPECT_EQ (r->entries, 11u) << "two files, eight folders and the file at the bottom";
  std::vector<std::string> ids;
  for (const detection_s& d : r->detections)
    ids.push_back (d.id + (d.deduced ? "*" : ""));
  EXPECT_EQ (ids, (std::vector<std::string> { "Engine.Godot*", "Engine.Unity" }));
  // The example is the path relative to the game folder: eight names of 40 letters with a
  // separator each, 328, plus the 15 of "UnityPlayer.dll", 343 in all.
  EXPECT_EQ (r->detections [1].example.size (), 8u * 41u + 15u);
  EXPECT_TRUE (log.contains ("File detection: " + OV_WideToUTF8 (game.path ()) + ": 11 entries, 2 detections in ", ovlog::verbose));

  DeleteFileW (dll.c_str ());
  // Deepest first, because RemoveDirectoryW removes only empty folders. The paths in created carry
  // the long prefix, which the deeper ones need.
  for (auto it = created.rbegin (); it != created.rend (); ++it)
    RemoveDirectoryW (it->c_str ());
}

// ---- The cache file ------------------------------------------------------------------

TEST (FileDetection, CacheRoundTripAndFormat)
{
  FakeFs fs;
  ovtest::TempDir data (L"fd-cache");
  fs.Folder (L"C:\\G", { 1, { File (L"game.exe"), File (L"data.pck"), File (L"easyanticheat.dll") } });
  result_ptr scanned;
  {
    FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
    s.service->Request (L"C:\\G", true);
    scanned = s.Done (L"C:\\G");
    ASSERT_TRUE (s.WaitCache ([] (const nlohmann::json&) { return true; }));
    RuleSet rules;
    // Parses the same text separately to get the hash the file must carry, written as 16 hex
    // digits with leading zeros.
    rules.Parse (fdtest::kSmallRules, nullptr);
    const std::string text = s.CacheText ();
    EXPECT_NE (text.find (OV_FormatString ("\"rules\":\"%016llx\"", static_cast<unsigned long long> (rules.hash))), std::string::npos) << text;
    EXPECT_NE (text.find ("{\"deduced\":true,\"id\":\"Engine.Godot\",\"matches\":0}"), std::string::npos)
      << "members ascending, no empty example, \"deduced\" only when true: " << text;
    EXPECT_NE (text.find ("{\"example\":\"easyanticheat.dll\",\"id\":\"AntiCheat.EasyAntiCheat\",\"matches\":1}"), std::string::npos) << text;
    EXPECT_EQ (text.find ("\"deduced\":false"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this checks what the
    // text begins with.
    EXPECT_EQ (text.rfind ("{\"folders\":{\"c:\\\\g\":{\"detections\":", 0), 0u) << text;
    EXPECT_NE (text.find ("\"version\":1}"), std::string::npos);
    EXPECT_NE (text.find ("\"stamp\":\""), std::string::npos);
  }
  FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
  // Another spelling, and only looking: nothing is queued, so this result can come only from the
  // cache file.
  const result_ptr cached = s.service->Request (L"c:/g", false);
  ASSERT_EQ (cached->status, StatusDone);
  ASSERT_EQ (cached->detections.size (), scanned->detections.size ());
  for (size_t i = 0; i < cached->detections.size (); ++i)
  {
    const detection_s& a = cached->detections [i];
    const detection_s& b = scanned->detections [i];
    EXPECT_EQ (a.id + a.name + a.example, b.id + b.name + b.example);
    EXPECT_EQ (a.kind, b.kind);
    EXPECT_EQ (a.matches, b.matches);
    EXPECT_EQ (a.deduced, b.deduced);
  }
  EXPECT_EQ (cached->entries, scanned->entries);
  // The scan time comes back from the file instead of being set anew on load, which the age limit
  // depends on.
  EXPECT_EQ (cached->scanned, scanned->scanned);
  EXPECT_EQ (s.service->Peek (L"C:\\G\\game.exe"), cached) << "a cached result counts for Peek";
}

TEST (FileDetection, CacheVariants)
{
  FakeFs fs;
  // The smallest useful record, without folder, entries or scanned, so the loader has to do
  // without them.
  const std::string good = "{\"detections\":[{\"id\":\"Engine.Unity\",\"matches\":2}],\"stamp\":\"00000000000000ff\"}";
  struct Case { const char* why; std::string text; std::vector<const wchar_t*> loaded; const char* warning; };
  const Case cases [] = {
    { "version 1",            "{\"version\":1,\"rules\":\"1\",\"folders\":{\"C:\\\\A\":" + good + "}}", { L"C:\\A" }, nullptr },
    { "version 2 is ignored", "{\"version\":2,\"rules\":\"1\",\"folders\":{\"C:\\\\A\":" + good + "}}", { }, nullptr },
    { "no version",           "{\"rules\":\"1\",\"folders\":{\"C:\\\\A\":" + good + "}}", { }, nullptr },
    { "folders not an object", "{\"version\":1,\"folders\":[]}", { }, nullptr },
    { "not JSON",             "{\"version\":1,", { }, "Ignoring the invalid cache file FileDetection.json" },
    { "a value of the wrong type drops everything",
      "{\"version\":1,\"folders\":{\"C:\\\\A\":" + good + ",\"C:\\\\B\":{\"entries\":\"many\",\"detections\":[]}}}", { },
      "Ignoring the damaged file detection cache: " },
    { "entries without a detections array are skipped",
      "{\"version\":1,\"folders\":{\"C:\\\\A\":" + good + ",\"C:\\\\B\":{\"detections\":{}},\"C:\\\\C\":{}}}", { L"C:\\A" }, nullptr },
  };
  for (const Case& c : cases)
  {
    // A new log and data folder for each case, so a warning or a file from one cannot satisfy the
    // next.
    gamestest::CapturedLog log;
    ovtest::TempDir data (L"fd-variant");
    WriteCache (data.path (), c.text);
    FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
    size_t count = 0;
    for (const wchar_t* f : { L"C:\\A", L"C:\\B", L"C:\\C" })
      count += s.service->Request (f, false)->status == StatusDone ? 1 : 0;
    EXPECT_EQ (count, c.loaded.size ()) << c.why;
    // A null warning means that the case makes no demand on the log.
    if (c.warning != nullptr)
    {
      EXPECT_TRUE (log.contains (c.warning, ovlog::warning)) << c.why;
    }
  }

  // Two members of one key: the first stays.  An id without '.' is not read.
  {
    ovtest::TempDir data (L"fd-variant");
    // Both members fold to the key c:\dup. The second has no detections, so finding one shows that
    // the first was kept. An id that is a number is passed over like the one without a dot, and
    // does not cost the whole cache as the wrong type of "entries" above does.
    WriteCache (data.path (), "{\"version\":1,\"folders\":{"
                              "\"C:\\\\Dup\":{\"folder\":\"first\",\"detections\":[{\"id\":\"NoDot\"},{\"id\":\"SDK.Steam\"},{\"id\":7}]},"
                              "\"c:/dup/\":{\"folder\":\"second\",\"detections\":[]}}}");
    FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
    const result_ptr r = s.service->Request (L"C:\\DUP", false);
    ASSERT_EQ (r->detections.size (), 1u);
    EXPECT_EQ (r->detections [0].id, "SDK.Steam");
    // The kind is taken from the part of the id before the dot.
    EXPECT_EQ (r->detections [0].kind, SDK);
  }

  // Version 2 is replaced (as version 1) after the next new scan; entries made with other
  // rules are left out of the file until they are rescanned.
  {
    ovtest::TempDir data (L"fd-variant");
    WriteCache (data.path (), "{\"version\":1,\"rules\":\"0123\",\"folders\":{\"C:\\\\Old\":" + good + "}}");
    fs.Folder (L"C:\\New", { 1, { File (L"unityplayer.dll") } });
    FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
    EXPECT_EQ (s.service->Request (L"C:\\Old", false)->status, StatusDone) << "shown until it is processed";
    s.service->Request (L"C:\\New", true);
    s.Done (L"C:\\New");
    // The file on disk exists from the start with the hash "0123", so the wait has to be for a
    // different hash, not just for a readable cache.
    ASSERT_TRUE (s.WaitCache ([] (const nlohmann::json& c) { return c.contains ("rules") && c ["rules"] != "0123"; }));
    EXPECT_TRUE (s.Cache () ["folders"].contains ("c:\\new"));
    EXPECT_FALSE (s.Cache () ["folders"].contains ("c:\\old")) << "made with other rules";
  }
  {
    ovtest::TempDir data (L"fd-variant");
    WriteCache (data.path (), "{\"version\":2,\"folders\":{}}");
    fs.Folder (L"C:\\New", { 1, { File (L"unityplayer.dll") } });
    FakeService s (fdtest::kSmallRules, EntryLimit, data.path ());
    s.service->Request (L"C:\\New", true);
    s.Done (L"C:\\New");
    // value () supplies 0 when the member is missing, so the predicate does not throw.
    ASSERT_TRUE (s.WaitCache ([] (const nlohmann::json& c) { return c.value ("version", 0) == 1; })) << s.CacheText ();
  }
}

// ---- The rule download ---------------------------------------------------------------

// The rule file's host is machine configuration: the process's service downloads from
// the value below HKLM when it is an allowed origin, else from the built-in one.
TEST (FileDetection, TheRulesHostIsMachineConfiguration)
{
  const struct { const wchar_t* value; std::wstring expected; } cases [] = {
    { L"",                           DefaultRulesOrigin },
    { L"http://127.0.0.1:8123",      L"http://127.0.0.1:8123" },
    { L"https://rules.example.org/", L"https://rules.example.org" },
    { L"http://rules.example.org",   DefaultRulesOrigin },  // plain http is for loopback alone
    { L"rules.example.org",          DefaultRulesOrigin },
  };
  for (const auto& c : cases)
  {
    // The configuration is built anew for each case, after the value is set.
    ovtest::SetMachineValue (RulesHostValue, c.value);
    EXPECT_EQ (ProcessConfig ().rules_origin, c.expected) << OV_WideToUTF8 (c.value);
  }
  // Leaves the value empty, which the first case shows to mean the built-in origin, so later tests
  // do not get the last one tried here.
  ovtest::SetMachineValue (RulesHostValue, L"");
}

TEST (FileDetection, RuleDownload)
{
  DetectionSettingsScope settings;
  ovtest::LoopbackServer server;
  ovtest::TempDir game (L"fd-dl-game");
  fdtest::MakeFile (game / L"UnityPlayer.dll");
  // 60 numbered rules and this one make the 61 that the log lines below name; the broken rule in
  // ManyRules does not count.
  const std::string good = ManyRules (60) + "[AntiCheat]\nEAC = (?:^|/)easyanticheat\\.dll$\n";
  const std::string old  = fdtest::kSmallRules;

  enum server_e { good200, rules49, notFound, noServer };
  struct Case
  {
    const char* why;
    int64_t     age;          // of the existing rule file in seconds; -1: none
    bool        lowBandwidth;
    int         checkUpdates;
    server_e    server;
    // Requests seen by the loopback server. The case without a server expects 0 because its origin
    // points to a closed port elsewhere.
    int         requests;
    int32_t     status;
    const char* fileAfter;    // "good", "old" or "none"
    const char* logged;
  };
  const Case cases [] = {
    { "no file: downloaded",              -1,         false, 1, good200,  1, StatusDone,    "good", "Loaded 61 file detection rules (" },
    { "no file, low bandwidth: no request", -1,       true,  1, good200,  0, StatusNoRules, "none", "No file detection rules are available" },
    { "no file, no server",               -1,         false, 1, noServer, 0, StatusNoRules, "none", "Failed to download the file detection rules" },
    { "current file: no request",         3600,       false, 1, good200,  0, StatusDone,    "old",  "Loaded 3 file detection rules (" },
    { "older than 7 days: again",         8 * 86400,  false, 1, good200,  1, StatusDone,    "good", "Loaded 61 file detection rules (" },
    { "older, updates never",             8 * 86400,  false, 0, good200,  0, StatusDone,    "old",  "Loaded 3 file detection rules (" },
    { "older, low bandwidth",             8 * 86400,  true,  1, good200,  0, StatusDone,    "old",  "Loaded 3 file detection rules (" },
    { "49 usable rules are not enough",   8 * 86400,  false, 1, rules49,  1, StatusDone,    "old",
      "The downloaded file detection rules are not usable (49 rules); keeping the previous ones" },
    { "404: the old file is used",        8 * 86400,  false, 1, notFound, 1, StatusDone,    "old",  "Failed to download the file detection rules" },
  };
  for (const Case& c : cases)
  {
    ovtest::TempDir data (L"fd-dl");
    const std::wstring ruleFile = fdtest::CacheFolder (data.path ()) + L"\\FileDetectionRules.ini";
    if (c.age >= 0)
    {
      fdtest::PlaceRules (data.path (), old);
      AgeFile (ruleFile, c.age);
    }
    NARO_RegistrySettings::GetInstance ().bLowBandwidthMode = c.lowBandwidth;
    NARO_RegistrySettings::GetInstance ().iCheckForUpdates  = c.checkUpdates;
    // The 404 carries the good rule text as its body, so the old file survives only if the status
    // is checked and not just the content.
    const ovtest::LoopbackServer::reply_s reply { c.server == notFound ? 404 : 200, c.server == rules49 ? ManyRules (49) : good };
    // Captures the reply by value, since the local one ends with this turn of the loop.
    server.respond ([reply] (const std::string&) { return reply; });
    // One server answers all cases and its list keeps growing, so each case counts from here.
    const size_t before = server.targets ().size ();

    service_config_s config = fdtest::Config (data.path ());
    config.rules_origin = c.server == noServer ? ClosedOrigin () : server.origin ();
    gamestest::CapturedLog caseLog;
    {
      // The service ends with this block, before the requests, the rule file and the log are
      // examined.
      Service service (config);
      service.Request (game.path (), true);
      EXPECT_EQ (fdtest::WaitDone (service, game.path ())->status, c.status) << c.why;
    }
    const std::vector<std::string> targets = server.targets ();
    EXPECT_EQ (targets.size () - before, static_cast<size_t> (c.requests)) << c.why;
    // EXPECT_EQ does not stop the test, so the check for an empty list keeps back () from being
    // called on one.
    if (c.requests > 0 && ! targets.empty ())
    {
      EXPECT_EQ (targets.back (), "/SteamDatabase/FileDetectionRuleSets/main/rules.ini") << c.why;
    }
    const std::string after = ovtest::ReadFileText (ruleFile);
    const std::string expected = std::string (c.fileAfter) == "good" ? good : std::string (c.fileAfter) == "old" ? old : "";
    EXPECT_EQ (after, expected) << c.why;
    EXPECT_FALSE (ovtest::FileExists (ruleFile + L".tmp")) << c.why;
    EXPECT_TRUE (caseLog.contains (c.logged)) << c.why << ": " << c.logged;
    if (c.requests > 0)
    {
      EXPECT_TRUE (caseLog.contains ("Downloading the file detection rules (" + OV_WideToUTF8 (config.rules_origin)
                                     + "/SteamDatabase/FileDetectionRuleSets/main/rules.ini)...", ovlog::info)) << c.why;
    }
  }
}

// ---- The worker ----------------------------------------------------------------------

namespace
{
  // A window procedure is a plain function and cannot capture, so the count lives outside the
  // test, which sets it to 0 before use.
  std::atomic<int> g_posted { 0 };
  LRESULT CALLBACK CountingProc (HWND h, UINT m, WPARAM w, LPARAM l)
  {
    // Counts the message only when both parameters are 0, so one sent with a payload would go
    // missing from the total.
    if (m == NARO_WM_FILE_DETECTION && w == 0 && l == 0)
      ++g_posted;
    return DefWindowProcW (h, m, w, l);
  }
}

TEST (FileDetection, WorkerPostsOneMessagePerFolder)
{
  FakeFs fs;
  FakeService s;
  std::atomic<int>& posted = g_posted;
  posted = 0;
  WNDCLASSW wc = { };
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = L"fd-test-notify";
  RegisterClassW (&wc);
  // A message-only window: it is never shown but can receive posted messages.
  HWND window = CreateWindowExW (0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE (window, nullptr);
  const HWND saved = NARO_Notify_hWnd;
  NARO_Notify_hWnd = window;

  fs.Folder (L"C:\\P1", { 1, { File (L"x.txt") } });
  fs.Folder (L"C:\\P2", { 1, { File (L"y.txt") } });
  for (const wchar_t* f : { L"C:\\P1", L"C:\\P2", L"C:\\Missing" })
    s.service->Request (f, true);
  // The window belongs to the test thread, so messages posted to it reach CountingProc only when
  // this thread fetches and dispatches them. The wait below therefore pumps at every try.
  const auto pump = [] { MSG m; while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW (&m); };
  EXPECT_TRUE (ovtest::WaitUntil ([&] { pump (); return posted.load () >= 3; }, 30s));
  EXPECT_EQ (posted.load (), 3) << "one per processed folder, unreadable ones included";

  // Put back before the window is destroyed, so that no later message is posted to a dead handle.
  NARO_Notify_hWnd = saved;
  DestroyWindow (window);
  UnregisterClassW (wc.lpszClassName, nullptr);
}

TEST (FileDetection, ExitEndsTheWorkerAndDropsTheScan)
{
  FakeFs fs;
  fs.Folder (L"C:\\Idle", { 1, { } });
  fs.Folder (L"C:\\Huge", { 1, { Dir (L"sub") } });
  // So many entries that a scan which ignored the exit flag would have 20,000,000 callbacks to get
  // through.
  fs.Folder (L"C:\\Huge\\sub", { 1, { }, 20000000 });

  // An idle worker: the exit-time wake makes it see the flag before its 5 s time-out.
  {
    FakeService idle;
    idle.service->Request (L"C:\\Idle", true);
    ASSERT_EQ (idle.Done (L"C:\\Idle")->status, StatusDone);
    // The flag is set before the wake. The other way round, the worker could wake, find the flag
    // still clear and go back to its 5 s wait, which is longer than the 3 s allowed here.
    NARO_ExitRequested = true;
    NARO_LibraryThreads_WakeAll ();
    const bool ended = NARO_LibraryThreads_Wait (3000);
    // Cleared before the check and before the next service is created: the flag belongs to the
    // whole process, and later workers would see it too.
    NARO_ExitRequested = false;
    EXPECT_TRUE (ended) << "woken, not timed out";
  }

  // A worker in the middle of a scan: it stops within a few entries, stores nothing.
  FakeService s;
  fs.Hold (L"C:\\Huge\\sub");
  s.service->Request (L"C:\\Huge", true);
  ASSERT_TRUE (fs.Reached ());
  // Set while the worker waits inside the subfolder listing, so the flag is already there when the
  // first of the entries arrives.
  NARO_ExitRequested = true;
  fs.Release ();
  const bool ended = NARO_LibraryThreads_Wait (5000);
  NARO_ExitRequested = false;
  EXPECT_TRUE (ended) << "the worker ends within 5 s of the exit flag";
  // The entry stays pending and takes no part of the result, so a cut scan cannot pass for a
  // finished one.
  EXPECT_EQ (s.service->Request (L"C:\\Huge", false), PendingResult ()) << "the cut scan is not stored";
  EXPECT_FALSE (ovtest::FileExists (fdtest::CacheFolder (s.folder) + L"\\FileDetection.json")) << "nor cached";
}
