/*
 * Exercises the launcher's app records: their defaults, copying and comparison, launch options,
 * web links, artwork lookup, and the polling that tells whether a Steam game runs. Small
 * substitutes stand in for the outside world: a texture view that counts references, a record
 * whose artwork folder a test chooses, and functions that play the Steam client and the registry.
 * Those functions talk to their tests through globals, which a test must set before use because
 * they keep their values. The poll also has process-wide state of its own, so its test resets it
 * at both ends.
 */
#include "harness/launcher/games_test_support.h"

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <utility/games/naro_app_record.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

#include <d3d11.h>

#include <cstring>
#include <memory>
#include <vector>

using launch_config_s = app_record_s::launch_config_s;

namespace
{
  // A texture view that only counts references.
  class CountingView : public ID3D11ShaderResourceView
  {
  public:
    // Starts at 1 for the test's own reference. Release never deletes, because the object lives on
    // the test's stack and the count must stay readable after the records are gone.
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG   STDMETHODCALLTYPE AddRef  (void) override { return ++refs; }
    ULONG   STDMETHODCALLTYPE Release (void) override { return --refs; }
    void    STDMETHODCALLTYPE GetDevice (ID3D11Device** d) override { *d = nullptr; }
    HRESULT STDMETHODCALLTYPE GetPrivateData (REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData (REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface (REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    void    STDMETHODCALLTYPE GetResource (ID3D11Resource** r) override { *r = nullptr; }
    void    STDMETHODCALLTYPE GetDesc (D3D11_SHADER_RESOURCE_VIEW_DESC* d) override { std::memset (d, 0, sizeof (*d)); }
  };

  // A record whose artwork lives in a test folder, with the web-cover answers given.
  struct ArtRecord : app_record_store_s<ArtRecord, NARO_Store_Custom>
  {
    std::wstring folder;
    bool web = false, pcgw = false;
    // The default id 7 is an ordinary one; the framework's id would make the record use the data
    // folder instead of the folder given here.
    explicit ArtRecord (uint32_t id = 7) : app_record_store_s (id) { }
    std::wstring GetAssetsFolder       (void) const override { return folder; }
    bool         UsesWebCover          (void) const override { return web; }
    bool         UsesPCGamingWikiCover (void) const override { return pcgw; }
  };

  // Sets the id alone, not the place in a record: the map key is chosen by the caller and has to
  // be kept equal to it.
  launch_config_s Option (int32_t id, const std::wstring& exe_path, const std::wstring& args = L"")
  {
    launch_config_s o;
    o.id              = id;
    o.executable_path = exe_path;
    o.arguments       = args;
    return o;
  }

  // An empty file is enough, as the artwork lookups under test go by name and existence and don't
  // decode anything.
  void Touch (const std::wstring& path) { ovtest::WriteFileText (path, ""); }
}

TEST (AppRecord, FreshRecordDefaults)
{
  const app_record_s r (42);
  EXPECT_EQ (r.store, 0xffff);
  EXPECT_EQ (r.metadata.Hidden, -1);
  EXPECT_EQ (r.metadata.Pin, -1);
  EXPECT_EQ (r.steam_common.cpu_arch, 0xffff);
  EXPECT_EQ (r.steam_extended.anticheat, -1);
  EXPECT_TRUE (r.show_cloud_saves);
  EXPECT_EQ (r.injection.config.config_location_text, "Centralized");
  EXPECT_EQ (r.injection.config.config_file, L"Orvane.ini");
  EXPECT_EQ (r.injection.config.config_file_utf8, "Orvane.ini");
  EXPECT_TRUE (r.steam_common.library_capsule.empty ());
  EXPECT_EQ (r.id, 42u);
  EXPECT_FALSE (r.store_data_loaded || r.busy || r.filtered_out);
  EXPECT_EQ (app_record_s (0).GetIDString (), "0");

  // The framework's own entry is a Steam record that needs no store data. Id 0 needs none either,
  // while an ordinary id such as 10 does.
  const app_record_steam_s steam (NARO_FrameworkSteamAppId);
  EXPECT_EQ (steam.store, 1);
  EXPECT_TRUE (steam.IsFrameworkEntry ());
  EXPECT_FALSE (steam.IsRegularEntry ());
  EXPECT_FALSE (steam.NeedsStoreData ()) << "the framework's own entry";
  EXPECT_TRUE (app_record_steam_s (10).NeedsStoreData ());
  EXPECT_FALSE (app_record_steam_s (0).NeedsStoreData ());
  EXPECT_TRUE (app_record_steam_s (429660).OffersModInstall ());
  EXPECT_TRUE (app_record_steam_s (405900).IsExemptFromLocalUpdate ());
  EXPECT_FALSE (app_record_steam_s (405900).OffersModInstall ());

  // The id alone does not make the image viewer's entry: the same number could belong to another
  // store, so the store must be the custom one too.
  app_record_s viewer (NARO_ImageViewerAppId);
  EXPECT_FALSE (NARO_App_IsImageViewerEntry (&viewer));
  viewer.store = NARO_Store_Custom;
  EXPECT_TRUE (NARO_App_IsImageViewerEntry (&viewer));
}

TEST (AppRecord, CopiesCloneAndCountTextures)
{
  CountingView view;
  {
    app_record_steam_s r (220);
    r.name = "Game";
    r.cover.view = &view;
    // Assigning the raw pointer counts nothing, so the record's own reference is added by hand.
    // The count is now 2: the test's and the record's.
    view.AddRef ();
    r.launch_configs_pending [0] = Option (0, L"C:\\G\\g.exe");
    // The pending options and the branches belong to the Steam variant. A copy made through the
    // base type would lose them, and the comparisons below would show it.
    r.steam_branches ["beta"].description = L"Beta";

    app_record_steam_s copy (r);
    EXPECT_EQ (view.refs, 3u);
    EXPECT_TRUE (copy.Equals (r));
    // Called through the base interface, yet the clone must be a full Steam record. It takes the
    // fourth reference and gives it back when it is reset.
    std::unique_ptr<app_record_s> clone = r.Clone ();
    EXPECT_NE (dynamic_cast<app_record_steam_s*> (clone.get ()), nullptr) << "a clone keeps its variant";
    EXPECT_TRUE (clone->Equals (r));
    EXPECT_EQ (view.refs, 4u);
    clone.reset ();
    EXPECT_EQ (view.refs, 3u);

    app_record_steam_s other (1);
    // Assignment into an existing record follows the same rule as construction: contents and
    // texture are taken over and one reference is added, 3 to 4.
    other.CopyFrom (r);
    EXPECT_TRUE (other.Equals (r));
    EXPECT_EQ (other.steam_branches.at ("beta").description, L"Beta");
    EXPECT_EQ (view.refs, 4u);
  }
  // The original, the copy and the assigned record each release one at the end of the block, 4 - 3
  // = 1. A missing AddRef or a double Release would give another number.
  EXPECT_EQ (view.refs, 1u) << "every copy released its reference";

  app_record_s base (220);
  EXPECT_FALSE (base.Equals (app_record_steam_s (220))) << "another variant is never equal";
}

TEST (AppRecord, LaunchOptionQuestions)
{
  app_record_s r (5);
  // Asking for the path changes the record: with no options an empty one appears under key 0. Code
  // that must leave the map alone can't use this call.
  EXPECT_EQ (r.GetExecutablePath (), L"");
  ASSERT_EQ (r.launch_configs.count (0), 1u) << "an empty key-0 option is inserted";

  app_record_s empty (6);
  launch_config_s loose = Option (3, L"x");
  // With an empty map there is no default to compare with, so an option from outside and even a
  // null pointer are answered with false.
  EXPECT_FALSE (empty.IsPlatformDefault (&loose)) << "no options";
  EXPECT_FALSE (empty.LaunchesInstantly (false, nullptr));

  app_record_s g (7);
  // The keys start at 2 to show that the default is the smallest key present, not key 0.
  g.launch_configs [2] = Option (2, L"a");
  g.launch_configs [5] = Option (5, L"b");
  EXPECT_TRUE  (g.IsPlatformDefault (&g.launch_configs [2]));
  EXPECT_FALSE (g.IsPlatformDefault (&g.launch_configs [5]));
  // The platform's default does not launch instantly, while another option does. Marking option 2
  // as user-made takes its default role away and so turns its answer round.
  EXPECT_FALSE (g.LaunchesInstantly (false, &g.launch_configs [2]));
  EXPECT_TRUE  (g.LaunchesInstantly (false, &g.launch_configs [5]));
  g.launch_configs [2].from_user = true;
  EXPECT_FALSE (g.IsPlatformDefault (&g.launch_configs [2])) << "a user-made option is no platform default";
  EXPECT_TRUE  (g.LaunchesInstantly (false, &g.launch_configs [2]));
  g.launch_configs [2].from_user = false;
  g.launch_configs [2].from_naro = true;
  EXPECT_TRUE  (g.LaunchesInstantly (true, &g.launch_configs [2]));

  // The Steam record receives the launch-configuration files' options in its pending map.
  app_record_steam_s s (10);
  // Pointers are compared, not contents: the caller must get the record's own map, since it writes
  // into it.
  EXPECT_EQ (s.GetLaunchConfigs (), &s.launch_configs_pending);
  EXPECT_EQ (r.GetLaunchConfigs (), &r.launch_configs);
  EXPECT_EQ (s.GetSteamAppID (), 10u);
  EXPECT_EQ (r.GetSteamAppID (), 0u);
  EXPECT_FALSE (s.RequiresExecutable ());
  EXPECT_TRUE (r.RequiresExecutable ());
}

// A record outside Steam is found by its title, which has to be escaped: in "Half Life: 2" the
// spaces become %20 and the colon %3A. A Steam record has an app id and links by that, so its
// title plays no part.
TEST (AppRecord, WebPages)
{
  app_record_s r (7);
  r.title_clean = "Half Life: 2";
  EXPECT_EQ (r.GetPCGamingWikiURL (), "https://www.pcgamingwiki.com/w/index.php?search=Half%20Life%3A%202");
  EXPECT_EQ (r.GetSteamGridDBURL (false), "https://www.steamgriddb.com/search/grids?term=Half%20Life%3A%202");
  EXPECT_EQ (r.GetSteamGridDBURL (true),  "https://www.steamgriddb.com/search/icons?term=Half%20Life%3A%202");
  const app_record_steam_s s (220);
  EXPECT_EQ (s.GetPCGamingWikiURL (), "https://www.pcgamingwiki.com/api/appid.php?appid=220");
  EXPECT_EQ (s.GetSteamGridDBURL (true),  "https://www.steamgriddb.com/steam/220/icons");
  EXPECT_EQ (s.GetSteamGridDBURL (false), "https://www.steamgriddb.com/steam/220/grids");
  EXPECT_EQ (NARO_PCGamingWikiGOGURL (1207658924), "https://www.pcgamingwiki.com/api/gog.php?page=1207658924");
}

// ---- Steam running poll ---------------------------------------------------------------

namespace
{
  // The knobs and counters of the poll's three functions. The counters tell a pass that did
  // nothing from one that asked and got the same answer.
  int  g_fires = 0, g_tests = 0, g_reads = 0;
  bool g_running = false, g_feature = true, g_no_watch = false, g_read_ok = true;
  bool FeatureOn (void) { return g_feature; }
  // Answers -1 without a watch, 1 for a change and 0 when quiet. Each change uses up one of
  // g_fires, so a test sets how many will be seen.
  int  TestWatch (void) { ++g_tests; if (g_no_watch) return -1; if (g_fires > 0) { --g_fires; return 1; } return 0; }
  bool ReadState (app_record_s* record)
  {
    // Counted before the failure check, so failed attempts show up too. A failed read leaves the
    // record's state as it was.
    ++g_reads;
    if (! g_read_ok)
      return false;
    record->status.store_running = g_running ? 1 : 0;
    return true;
  }
}

TEST (AppRecord, SteamRunningPoll)
{
  // The functions are installed before the reset, so the poll starts with no earlier test or read
  // to its name.
  NARO_SteamPoll_SetOps ({ FeatureOn, TestWatch, ReadState });
  NARO_SteamPoll_Reset ();
  g_fires = 0; g_tests = 0; g_reads = 0; g_running = true; g_feature = true; g_no_watch = false; g_read_ok = true;

  app_record_steam_s r (220);
  // 4096 ms before the clock starts again at 0. The passes up to t1 + 1, which is t0 + 1425, stay
  // below that point; the last one, at t0 + 5000, comes out as 904.
  const uint32_t t0 = 0xFFFFF000u;  // close to the wrap of the 32-bit clock

  // A hold stops the poll until it has passed, then it is cleared.
  r.status.hold_until = t0 + 100;
  r.PollRunningState (t0);
  EXPECT_EQ (g_tests, 0);
  EXPECT_EQ (r.status.hold_until, t0 + 100);
  // The comparison is strict: at exactly hold_until the hold still stands, and one millisecond
  // later it is cleared to 0, which means no hold.
  r.PollRunningState (t0 + 100);
  EXPECT_EQ (r.status.hold_until, t0 + 100) << "not yet past";
  r.PollRunningState (t0 + 101);
  EXPECT_EQ (r.status.hold_until, 0u);
  EXPECT_EQ (g_tests, 0) << "the clearing pass does not poll";

  // First pass: the watch is tested (quiet), the state is read: running.
  r.PollRunningState (t0 + 200);
  EXPECT_EQ (g_tests, 1);
  EXPECT_EQ (g_reads, 1);
  // Two clocks run side by side: the record's next read, 333 ms after a successful one, and the
  // shared next test of the watch, whose distance depends on the last answer.
  EXPECT_EQ (r.status.next_poll, t0 + 200 + 333);
  EXPECT_EQ (r.status.store_running, 1);

  // A quiet test moves the next one 444 ms after the last; without a change the state
  // is not read again.
  r.PollRunningState (t0 + 200 + 333);
  EXPECT_EQ (g_tests, 1);
  r.PollRunningState (t0 + 200 + 444);
  EXPECT_EQ (g_tests, 1) << "not more than 444 ms yet";
  EXPECT_EQ (g_reads, 1);
  g_fires   = 1;
  g_running = false;
  // 445 ms after the quiet test the watch is asked again and uses up the one change. That change
  // is newer than the last read, so the state is fetched and now says not running.
  r.PollRunningState (t0 + 200 + 445);   // wraps past 0
  EXPECT_EQ (g_tests, 2);
  EXPECT_EQ (g_reads, 2) << "a change was seen: re-read";
  EXPECT_EQ (r.status.store_running, 0);
  EXPECT_EQ (r.status.next_poll, t0 + 200 + 445 + 333) << "a read that worked holds 333 ms, running or not";

  // After a fired test the next test comes after 333 ms; the change lies before the
  // read, so nothing is read.
  g_running = true;
  r.PollRunningState (t0 + 200 + 445 + 333);
  EXPECT_EQ (g_tests, 2);
  // The change brought the next test forward to 334 ms. It is quiet, so nothing is read and the
  // record still says not running, although g_running is already true.
  r.PollRunningState (t0 + 200 + 445 + 334);
  EXPECT_EQ (g_tests, 3);
  EXPECT_EQ (g_reads, 2);
  EXPECT_EQ (r.status.store_running, 0);

  // A failed read leaves the next refresh at 0: read again at every pass until one works.
  const uint32_t t1 = t0 + 200 + 445 + 334 + 445;
  g_fires   = 1;
  g_read_ok = false;
  r.PollRunningState (t1);
  EXPECT_EQ (g_tests, 4);
  EXPECT_EQ (g_reads, 3);
  EXPECT_EQ (r.status.next_poll, 0u);
  g_read_ok = true;
  // Only 1 ms after the last test, so the watch is not asked. The read happens all the same,
  // because next_poll is 0, and this time it succeeds.
  r.PollRunningState (t1 + 1);
  EXPECT_EQ (g_tests, 4);
  EXPECT_EQ (g_reads, 4);
  EXPECT_EQ (r.status.store_running, 1);
  EXPECT_EQ (r.status.next_poll, t1 + 1 + 333);

  // No watch at all: tests back off the same way; the Steam client not running does nothing.
  g_no_watch = true;
  // With this switch off the pass ends before the watch is reached, so neither counter moves.
  g_feature  = false;
  const int before = g_tests;
  r.PollRunningState (t0 + 5000);
  EXPECT_EQ (g_tests, before);
  EXPECT_EQ (g_reads, 4);
  NARO_SteamPoll_Reset ();
}

namespace
{
  // The registry played for the watch: notifications answer in turn from a script.
  std::vector<LSTATUS> g_notify;
  // Remembers every event made, so the test can still look at one after the watch has let go of
  // it.
  std::vector<HANDLE>  g_events;
  // Opens a real key, so the watch holds a valid handle that it can close; only the notification
  // call is scripted.
  LSTATUS WatchOpen (HKEY* key) { return RegOpenKeyExW (HKEY_CURRENT_USER, L"Software", 0, KEY_NOTIFY, key); }
  HANDLE  WatchCreate (void)
  {
    // Manual reset and not signalled. Such an event stays signalled until someone resets it, which
    // lets the test see whether the watch does so after a change.
    g_events.push_back (CreateEventW (nullptr, TRUE, FALSE, nullptr));
    return g_events.back ();
  }
  LSTATUS WatchNotify (HKEY, HANDLE)
  {
    // Takes the script's next answer, or success once it is used up. It never signals the event;
    // the test does that itself to play a change.
    const LSTATUS st = g_notify.empty () ? ERROR_SUCCESS : g_notify.front ();
    if (! g_notify.empty ())
      g_notify.erase (g_notify.begin ());
    return st;
  }
  // GetHandleInformation fails for a closed handle, which makes it a check without side effects.
  bool IsOpen (HANDLE h) { DWORD flags = 0; return h != nullptr && GetHandleInformation (h, &flags) != FALSE; }
}

// The watch's event is closed whenever it cannot be armed, the first time or after a
// change; a failure is logged once per run of failures and arming is tried again at the
// next test, which reports a change when it succeeds after a gap.
TEST (AppRecord, SteamAppsWatchClosesAnUnarmedEventAndRetries)
{
  ovtest::LogCapture log;
  const std::string warning = "The watch on the client's app states could not be armed";
  g_events.clear ();
  // Queued before the watch is built, so an attempt to arm it during construction is refused as
  // well.
  g_notify = { ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED };
  auto watch = std::make_unique<NARO_SteamAppsWatch> (naro_steam_watch_ops_s { WatchOpen, WatchCreate, WatchNotify });

  // The result is -1 while unarmed, 0 when quiet and 1 for a change. Warnings are the total so
  // far, so a second failure in a row leaves the number as it was, and the next run of failures
  // raises it to 2.
  struct step_s { const char* why; bool fire; LSTATUS notify; int result; bool armed; size_t warnings; };
  // Arming for the first time reports 0, since nothing was being watched before. Arming again
  // after a gap reports 1 without any signal, because changes made meanwhile would have gone
  // unseen. A change is also reported when the re-arming fails, so it isn't lost.
  const step_s steps [] = {
    { "the first arming fails",           false, ERROR_ACCESS_DENIED, -1, false, 1 },
    { "and fails again: logged once",     false, ERROR_ACCESS_DENIED, -1, false, 1 },
    { "armed at last: nothing seen yet",  false, ERROR_SUCCESS,        0, true,  1 },
    { "quiet",                            false, ERROR_SUCCESS,        0, true,  1 },
    { "a change, re-armed",               true,  ERROR_SUCCESS,        1, true,  1 },
    { "a change, the re-arming fails",    true,  ERROR_ACCESS_DENIED,  1, false, 2 },
    { "armed again after the gap",        false, ERROR_SUCCESS,        1, true,  2 },
    { "quiet again",                      false, ERROR_SUCCESS,        0, true,  2 },
  };
  for (const step_s& s : steps)
  {
    SCOPED_TRACE (s.why);
    // Read before the test, which may close and forget this event. It is null in the steps that
    // start unarmed, and then the newest created event is the one to check.
    HANDLE before = watch->Event ();
    if (s.fire)
      SetEvent (before);
    // Replaces whatever is left of the script, so each step depends on its own answer alone.
    g_notify = { s.notify };
    EXPECT_EQ (watch->Test (), s.result);
    HANDLE after = watch->Event ();
    EXPECT_EQ (after != nullptr, s.armed);
    if (s.armed)
    {
      EXPECT_TRUE (IsOpen (after));
      // A timeout of 0 reads the event's state without waiting.
      EXPECT_EQ (WaitForSingleObject (after, 0), static_cast<DWORD> (WAIT_TIMEOUT)) << "reset after a change";
    }
    else
      EXPECT_FALSE (IsOpen (before != nullptr ? before : g_events.back ())) << "the unarmed event is closed";
    EXPECT_EQ (log.count (warning), s.warnings);
  }
  // Saved before the watch is destroyed, to show that the destructor closes the event.
  HANDLE last = watch->Event ();
  watch.reset ();
  EXPECT_FALSE (IsOpen (last));
}

TEST (AppRecord, StoreLaunchHold)
{
  app_record_s r (3);
  NARO_App_MarkStoreLaunch (r, 1000, NARO_StoreLaunchHoldMs);
  EXPECT_EQ (r.status.running, 1);
  // The end of the hold is the start plus its length: 1000 + 7500 = 8500.
  EXPECT_EQ (r.status.hold_until, 8500u);
  // This start is 3000 below 2^32, so adding a hold of 3000 gives exactly 0. As 0 stands for no
  // hold, 1 is stored instead.
  NARO_App_MarkStoreLaunch (r, 0xFFFFFFFFu - 2999u, NARO_XboxLaunchHoldMs);
  EXPECT_EQ (r.status.hold_until, 1u) << "a hold that wraps to 0 would read as no hold";
}

// ---- Artwork, references, equality --------------------------------------------------

TEST (AppRecordArtwork, FilePrecedence)
{
  ovtest::TempDir dir (L"art");
  ArtRecord r;
  r.folder = dir.path () + L"\\";
  // Kind 0 is the icon and 1 the cover; 2 stands for the remaining kinds. In the first two cases
  // the file that must win is created last, so the order comes from the type and not from which
  // file was there first.
  struct Case { const char* why; std::vector<const wchar_t*> files; int kind; const wchar_t* expected; };
  const Case cases [] = {
    { "png before jpg",           { L"cover.jpg", L"cover.png" },  1, L"cover.png" },
    { "gif before webp",          { L"cover.webp", L"cover.gif" }, 1, L"cover.gif" },
    { "webp is for covers only",  { L"icon.webp" },                0, L"" },
    { "ico for icons",            { L"icon.ico" },                 0, L"icon.ico" },
    { "ico is not a cover",       { L"cover.ico" },                1, L"" },
    { "other kinds: png and jpg", { L"icon.ico", L"icon.jpg" },    2, L"icon.jpg" },
  };
  for (const Case& c : cases)
  {
    // A new folder for each case; files from the case before would otherwise win or fill a gap.
    ovtest::TempDir d (L"art-case");
    r.folder = d.path () + L"\\";
    for (const wchar_t* f : c.files)
      Touch (d / f);
    const std::wstring expected = *c.expected ? d / c.expected : L"";
    EXPECT_EQ (r.FindArtworkFile (c.kind), expected) << c.why;
  }

  // GetArtworkFile: the extracted icon when the user has none; covers have no fallback.
  r.folder = dir.path () + L"\\";
  // Set to true beforehand, so the false below proves that the call writes the flag even when it
  // finds nothing.
  bool found = true;
  EXPECT_EQ (r.GetArtworkFile (1, L"", &found, nullptr), L"");
  EXPECT_FALSE (found);
  Touch (dir / L"game.exe");
  Touch (dir / L"icon-original.png");
  // The option points at an existing program, and the extracted icon already lies beside it in the
  // folder. The call returns the icon's path but leaves found false, since the user didn't choose
  // it.
  r.launch_configs [0] = Option (0, dir / L"game.exe");
  found = true;
  EXPECT_EQ (r.GetArtworkFile (0, L"", &found, nullptr), dir / L"icon-original.png");
  EXPECT_FALSE (found) << "an extracted icon is not the user's own";
  Touch (dir / L"icon.png");
  EXPECT_EQ (r.GetArtworkFile (0, L"", &found, nullptr), dir / L"icon.png");
  EXPECT_TRUE (found);
  app_record_s bare (9);
  EXPECT_EQ (bare.GetArtworkFile (0, L"", &found, nullptr), L"");
  // Unlike GetExecutablePath, the artwork lookup must not insert an empty option as a side effect.
  EXPECT_TRUE (bare.launch_configs.empty ()) << "no option is added";
}

TEST (AppRecordArtwork, FrameworkIdUsesTheDataFolder)
{
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  // Copied into a string of its own, because the buffer in the process-wide cache is overwritten
  // next and has to be put back for later tests.
  const std::wstring saved = paths.dataFolder;
  wcscpy (paths.dataFolder, L"C:\\Data");
  ArtRecord custom (NARO_FrameworkSteamAppId);
  custom.folder = L"C:\\Elsewhere\\";
  EXPECT_EQ (custom.GetAssetsPath (), L"C:\\Data\\Assets\\") << "any store with the framework's id";
  ArtRecord other (12);
  other.folder = L"C:\\Elsewhere\\";
  EXPECT_EQ (other.GetAssetsPath (), L"C:\\Elsewhere\\");
  wcscpy (paths.dataFolder, saved.c_str ());
}

TEST (AppRecordArtwork, ChooseCoverFile)
{
  // The answer is either the IGDB file or empty. Empty covers three situations: web covers are
  // off, another cover takes precedence, or nothing was downloaded.
  struct Case { const char* why; bool web, pcgw; std::vector<const wchar_t*> files; bool igdb; };
  const Case cases [] = {
    { "web covers off",               false, false, { L"cover-igdb.jpg" },                    false },
    { "the IGDB cover",               true,  false, { L"cover-igdb.jpg" },                    true  },
    { "the user's cover wins",        true,  false, { L"cover-igdb.jpg", L"cover.webp" },     false },
    { "PCGamingWiki cover in use",    true,  true,  { L"cover-igdb.jpg", L"cover-pcgw.png" }, false },
    { "PCGamingWiki cover not in use",true,  false, { L"cover-igdb.jpg", L"cover-pcgw.png" }, true  },
    { "PCGamingWiki in use, no file", true,  true,  { L"cover-igdb.jpg" },                    true  },
    { "nothing downloaded",           true,  false, { },                                      false },
  };
  for (const Case& c : cases)
  {
    ovtest::TempDir d (L"choose");
    ArtRecord r;
    r.folder = d.path () + L"\\";
    r.web = c.web;
    r.pcgw = c.pcgw;
    for (const wchar_t* f : c.files)
      Touch (d / f);
    EXPECT_EQ (r.ChooseCoverFile (), c.igdb ? d / L"cover-igdb.jpg" : L"") << c.why;
  }
}

TEST (AppRecordArtwork, MakeRelativePath)
{
  // An empty result means that the path is not below the folder. "C:\Games\XY" starts with the
  // text "C:\Games\X", but the next character is no separator, so it doesn't count. In the
  // normalised case both sides reduce to "C:\Games\X" first, which leaves "a.exe".
  struct Case { const wchar_t* folder; const wchar_t* path; const wchar_t* expected; const char* why; };
  const Case cases [] = {
    { L"C:\\Games\\X\\",  L"c:\\games\\x\\bin\\game.exe", L"bin\\game.exe", "case ignored, trailing backslash" },
    { L"C:\\Games\\X",    L"C:\\Games\\XY\\game.exe",     L"",              "a sibling with a longer name" },
    { L"C:\\Games\\X",    L"C:\\Games\\X\\",              L"",              "the folder itself" },
    { L"C:/Games/./X/",   L"C:\\Games\\Y\\..\\X\\a.exe",  L"a.exe",         "lexically normalised" },
    { L"",                L"C:\\a.exe",                   L"",              "empty folder" },
    { L"C:\\",            L"",                            L"",              "empty path" },
    { L"\\\\",            L"\\\\a",                       L"",              "folder of backslashes only" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (MakeRelativePath (c.folder, c.path), std::wstring (c.expected)) << c.why;
}

TEST (AppRecordArtwork, LaunchReferences)
{
  app_record_s r (3);
  r.install_dir = L"C:\\Games\\X";
  r.launch_configs [0] = Option (0, L"C:\\Games\\X\\bin\\Game.exe", L"-a");
  // Same program and arguments as option 0, so only the description set next can tell the two
  // apart. The exact match and the fallback below depend on this.
  r.launch_configs [1] = Option (1, L"C:\\Games\\X\\bin\\Game.exe", L"-a");
  r.launch_configs [1].description = L"Second";
  r.launch_configs [2] = Option (2, L"D:\\Tools\\tool.exe");
  r.launch_configs [2].from_user = true;

  const app_record_s::launch_ref_s ref = r.MakeLaunchRef (r.launch_configs [1]);
  EXPECT_EQ (ref.Source, "Platform");
  // Paths inside the install folder are stored relative and with forward slashes, so the reference
  // holds if the game is moved.
  EXPECT_EQ (ref.Exe, "bin/Game.exe");
  EXPECT_EQ (ref.Args, "-a");
  EXPECT_EQ (ref.Desc, "Second");
  const app_record_s::launch_ref_s outside = r.MakeLaunchRef (r.launch_configs [2]);
  EXPECT_EQ (outside.Source, "User");
  EXPECT_EQ (outside.Exe, "D:/Tools/tool.exe") << "full path outside the install folder";

  // The result is a pointer to the record's own option, which is why addresses are compared.
  EXPECT_EQ (r.FindLaunchConfig (ref), &r.launch_configs [1]) << "exact match";
  app_record_s::launch_ref_s upper = ref;
  upper.Exe = "BIN/GAME.EXE";
  EXPECT_EQ (r.FindLaunchConfig (upper), &r.launch_configs [1]) << "Exe ignores case";
  app_record_s::launch_ref_s changed = ref;
  changed.Desc = "Renamed";
  // No description matches any more, so program and arguments decide. Options 0 and 1 both fit,
  // and the smaller key wins.
  EXPECT_EQ (r.FindLaunchConfig (changed), &r.launch_configs [0]) << "fallback: smallest key";
  app_record_s::launch_ref_s args = ref;
  args.Args = "-A";
  EXPECT_EQ (r.FindLaunchConfig (args), nullptr) << "Args compare byte for byte";
  EXPECT_EQ (r.FindLaunchConfig (app_record_s::launch_ref_s ()), nullptr);

  // Unusable options are never found.
  struct Case { const char* why; void (*spoil) (launch_config_s&); };
  const Case spoiled [] = {
    { "invalid",    [] (launch_config_s& o) { o.valid = 0; } },
    { "duplicate",  [] (launch_config_s& o) { o.duplicate = true; } },
    { "branch",     [] (launch_config_s& o) { o.branch_ok = 0; } },
  };
  for (const Case& c : spoiled)
  {
    app_record_s copy (r);
    // Both options with this program are spoiled; with only one of them unusable, the fallback
    // would find the other.
    c.spoil (copy.launch_configs [1]);
    c.spoil (copy.launch_configs [0]);
    EXPECT_EQ (copy.FindLaunchConfig (ref), nullptr) << c.why;
  }

  // The default: the stored reference, else the smallest key.
  r.metadata.DefaultLaunch = outside;
  // The stored reference names option 2, which wins over the smaller keys. Once the reference is
  // empty the choice returns to key 0, and a record without options gives null.
  EXPECT_EQ (r.GetDefaultLaunchConfig (), &r.launch_configs [2]);
  r.metadata.DefaultLaunch = app_record_s::launch_ref_s ();
  EXPECT_EQ (r.GetDefaultLaunchConfig (), &r.launch_configs [0]);
  EXPECT_EQ (app_record_s (1).GetDefaultLaunchConfig (), nullptr);

  // Process paths: a prefix ignoring case; a length of 0 never matches.
  const std::wstring probe = L"c:\\games\\x\\BIN\\game.exe";
  EXPECT_TRUE  (r.HasLaunchConfigForPath (probe.c_str (), static_cast<uint32_t> (probe.size ())));
  EXPECT_FALSE (r.HasLaunchConfigForPath (probe.c_str (), 0));
  EXPECT_FALSE (r.HasLaunchConfigForPath (nullptr, 5));
  EXPECT_EQ (r.OwnsExecutablePath (L"game.exe", probe.c_str (), static_cast<uint32_t> (probe.size ())), 1);
  // The program is quoted, so a path with spaces stays whole; the arguments follow after one
  // space, just as they were given.
  EXPECT_EQ (r.GetLaunchCommandLine (), L"\"C:\\Games\\X\\bin\\Game.exe\" -a");
}

TEST (AppRecordArtwork, EqualsComparesTheListedFields)
{
  app_record_s a (3);
  a.name = "Game";
  a.launch_configs [0] = Option (0, L"C:\\G\\g.exe");
  a.launch_configs [0].env_vars = { { "A", "1" } };
  a.launch_configs [1] = Option (1, L"C:\\G\\h.exe");

  // Each change is made on a new copy of the same record, so one difference is tested at a time.
  // Descriptions, the busy flag, the store name and the running state are left out of the
  // comparison, so a record that differs only there still counts as equal.
  struct Case { const char* why; void (*change) (app_record_s&); bool equal; };
  const Case cases [] = {
    { "a copy",                   [] (app_record_s&) { }, true },
    { "an option's description",  [] (app_record_s& r) { r.launch_configs [0].description = L"x"; }, true },
    { "busy",                     [] (app_record_s& r) { r.busy = true; }, true },
    { "store name",               [] (app_record_s& r) { r.store_name = "Other"; }, true },
    { "running state",            [] (app_record_s& r) { r.status.running = 1; }, true },
    { "pin",                      [] (app_record_s& r) { r.metadata.Pin = 3; }, false },
    { "install folder",           [] (app_record_s& r) { r.install_dir = L"C:\\G"; }, false },
    { "key order of two options", [] (app_record_s& r) { std::swap (r.launch_configs [0], r.launch_configs [1]); }, false },
    { "an environment value",     [] (app_record_s& r) { r.launch_configs [0].env_vars [0].value = "2"; }, false },
    { "default launch",           [] (app_record_s& r) { r.metadata.DefaultLaunch.Desc = "d"; }, false },
    { "an extra option",          [] (app_record_s& r) { r.launch_configs [4] = launch_config_s (); }, false },
    { "branches",                 [] (app_record_s& r) { r.launch_configs [1].branches.insert ("beta"); }, false },
  };
  for (const Case& c : cases)
  {
    app_record_s b (a);
    c.change (b);
    EXPECT_EQ (a.Equals (b), c.equal) << c.why;
  }

  // Steam records compare their pending options.
  app_record_steam_s s (9), t (9);
  // Only one of the two records has this option in its ordinary map and they are still equal: for
  // the Steam variant that map is not compared, the pending one is.
  s.launch_configs [0] = Option (0, L"x");
  EXPECT_TRUE (s.Equals (t));
  t.launch_configs_pending [0] = Option (0, L"x");
  EXPECT_FALSE (s.Equals (t));
}

TEST (SteamBranch, TextsAreComputedOnce)
{
  steam_branch_s b;
  EXPECT_EQ (b.getDescriptionUTF8 (), "");
  EXPECT_EQ (b.getDescriptionUTF8 (), "") << "an empty description stays empty";
  // Set after two calls that returned nothing, and still picked up: an empty result is not kept.
  // Once a text has been produced it stays, so a description changed later is not seen.
  b.description = L"Public \u00e4";
  EXPECT_EQ (b.getDescriptionUTF8 (), "Public \xc3\xa4");
  b.description = L"changed";
  EXPECT_EQ (b.getDescriptionUTF8 (), "Public \xc3\xa4");

  b.time_updated = 1700000000;
  // A copy, so the later call is compared with the first text and not with itself. The wording is
  // not checked, only that there is some.
  const std::wstring text = b.getUpdateText ();
  EXPECT_FALSE (text.empty ());
  b.time_updated = 1;
  EXPECT_EQ (b.getUpdateText (), text) << "computed once";
  // The UTF-8 form must match the text already kept, not the new time of 1.
  EXPECT_EQ (b.getUpdateTextUTF8 (), OV_WideToUTF8 (text));
}
