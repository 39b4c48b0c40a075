// The artwork service's cover worker, grid thumbnail slots, cache files, unload pass, the
// orphaned-cache clean-up and the video-memory figures.  No device: the workers' results
// are real, the textures are counted stand-ins.
#include <gtest/gtest.h>

#include <windows.h>
#include <unknwn.h>

#include <process.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/log_capture.h"
#include "library_art_fakes.h"
#include "harness/launcher/library_tab_test_support.h"
#include "tabs/library/library_cover.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"

namespace
{
  // Drives the one NARO_LibraryArtwork instance by writing its fields, starting its workers or
  // handing it finished results, and then checks slots, counters, log lines and files. Results
  // wait in the service until ApplyWorkerResults runs on the calling thread, so the tests call it
  // themselves after a push or inside a polling loop. A platform table replaces the thread start,
  // the timer and the adapter's memory figure. Released textures sit in a queue, and their counts
  // drop only after NARO_ReleaseQueuedResources. Because the instance, the clock and the settings
  // outlive a test, the fixtures reset or restore what they use.
  std::string Narrow (const std::wstring& text) { return std::string (text.begin (), text.end ()); }

  using libtest::CountedView;

  // A record with an asset folder and the two web-cover switches a test sets.
  struct AssetRecord : libtest::TestRecord
  {
    explicit AssetRecord (uint32_t id) : TestRecord (id) { }
    std::wstring assets;
    bool pcgw = false, igdb = false;
    std::wstring GetAssetsFolder       (void) const override { return assets; }
    bool         UsesPCGamingWikiCover (void) const override { return pcgw; }
    bool         UsesWebCover          (void) const override { return igdb; }
  };

  // The title is derived from the id. With the default empty folder the record has no thumbnail
  // path, which suits tests that only look at its slot.
  std::shared_ptr<AssetRecord> MakeAssetRecord (uint32_t id, const std::wstring& assets = L"")
  {
    auto r = std::make_shared<AssetRecord> (id);
    r->store     = NARO_Store_Custom;
    r->title_raw = "Game " + std::to_string (id);
    r->assets    = assets;
    return r;
  }

  // Threads the service starts are made suspended and kept, so that a test decides which
  // runs first.
  struct held_threads_s
  {
    std::mutex         lock;
    std::vector<HANDLE> threads;
  };
  // One list for the whole process, built on first use. TearDown closes the handles and empties
  // it, so indexes start at 0 in each Thumbnails test.
  held_threads_s& Held (void)
  {
    static held_threads_s held;
    return held;
  }
  // Ignores the creation flags it is given and passes CREATE_SUSPENDED, so nothing of the worker
  // runs before RunHeld. The service gets the handle it would normally get.
  uintptr_t _HeldThread (void* security, unsigned stack, unsigned (__stdcall* start) (void*), void* argument, unsigned, unsigned* id)
  {
    const uintptr_t thread = _beginthreadex (security, stack, start, argument, CREATE_SUSPENDED, id);
    HANDLE own = nullptr;
    // A second handle to the same thread keeps RunHeld's wait valid even if the service closes its
    // own.
    DuplicateHandle (GetCurrentProcess (), reinterpret_cast<HANDLE> (thread), GetCurrentProcess (), &own, 0, FALSE, DUPLICATE_SAME_ACCESS);
    std::lock_guard<std::mutex> guard (Held ().lock);
    Held ().threads.push_back (own);
    return thread;
  }
  const naro_artwork_platform_s s_heldThreads = { &_HeldThread, nullptr, nullptr, nullptr };

  // The index is the order in which the threads were started. Waiting for the thread to end means
  // that its result has been handed over before the caller runs the next one; at () throws if no
  // such thread was started.
  void RunHeld (size_t index)
  {
    HANDLE thread = Held ().threads.at (index);
    ResumeThread (thread);
    EXPECT_EQ (WaitForSingleObject (thread, 10000), WAIT_OBJECT_0);
  }

  // Timer 1347 as the service asks for it.
  std::vector<uint32_t> s_timerCalls;  // ms, 0 for a kill
  // Returns true so that the service takes the timer as set and keeps its armed flag in step with
  // the calls listed here.
  bool _RecordTimer (uint32_t ms) { s_timerCalls.push_back (ms); return true; }
  // In bytes. It keeps its value from test to test, so a test that measures sets it first.
  uint64_t s_adapterUsage = 0;
  uint64_t _AdapterUsage (void) { return s_adapterUsage; }
  // Real threads, but timer requests are only recorded and the adapter's usage is whatever the
  // test says.
  const naro_artwork_platform_s s_recorded = { &_beginthreadex, nullptr, &_RecordTimer, &_AdapterUsage };

  // Changes only the last-write time. The ASSERT leaves this helper alone, so on a failure the
  // calling test is marked failed but goes on.
  void SetTime (const std::wstring& path, uint64_t time)
  {
    const HANDLE file = CreateFileW (path.c_str (), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (file, INVALID_HANDLE_VALUE) << Narrow (path);
    // FILETIME holds the 64-bit value as two halves, the low 32 bits first.
    FILETIME t { static_cast<DWORD> (time), static_cast<DWORD> (time >> 32) };
    SetFileTime (file, nullptr, nullptr, &t);
    CloseHandle (file);
  }

  // 86400 seconds times 10,000,000 steps of 100 ns.
  constexpr uint64_t kDay = 864000000000ull;  // in FILETIME units
  // A fixed start for file times. Tests add whole days to it, so comparisons do not depend on when
  // the files were written.
  constexpr uint64_t kBase = 133000000000000000ull;

  class Thumbnails : public ::testing::Test
  {
  protected:
    // Results left by an earlier test are applied before the counters are zeroed, because applying
    // a result lowers the running counters. The clock is set by hand to 100000 ms and moves only
    // when a test moves it.
    void SetUp (void) override
    {
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.ApplyWorkerResults ();
      art.thumbnailLoadersRunning = art.thumbnailBuildersRunning = 0;
      art.thumbnailsLoaded = 0;
      art.unloadTimerArmed = false;
      s_timerCalls.clear ();
      NARO_CurrentTimeMs = 100000;
    }
    // The platform goes back first, so nothing later in the clean-up uses a test's table. The
    // release queue is emptied last, after the calls that may add to it.
    void TearDown (void) override
    {
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      NARO_LibraryArtwork_SetPlatform (nullptr);
      art.ApplyWorkerResults ();
      art.coverKey = NARO_App_NoKey ();
      art.coverWorkerBusy = false;
      art.ReleaseCurrentCover ();
      for (HANDLE h : Held ().threads)
        CloseHandle (h);
      Held ().threads.clear ();
      NARO_ReleaseQueuedResources ();
    }
    ovtest::TempDir    dir { L"lib_thumbs" };
    ovtest::LogCapture log;
  };

  // Builds what a worker would hand over for the request with this serial. The epoch is the
  // current one, so the result is accepted unless a test changes it; builder selects which running
  // counter goes down, and a null view stands for a worker that made no texture.
  NARO_LibraryArtwork::worker_result_s ThumbResult (const app_record_s& r, int serial, bool builder, CountedView* view)
  {
    NARO_LibraryArtwork::worker_result_s out;
    out.kind       = NARO_LibraryArtwork::RESULT_THUMBNAIL;
    out.key        = NARO_App_GetKey (r);
    out.generation = serial;
    out.builder    = builder;
    out.epoch      = NARO_LibraryArtwork::GetInstance ().epoch.load ();
    if (view != nullptr)
    {
      // Each Give hands out one counted reference, which the receiver of the result must release.
      out.texture.srv      = view->Give ();
      out.texture.size [0] = 240;
      out.texture.size [1] = 360;
    }
    return out;
  }
}

// The newest selection's cover wins whichever worker thread runs first: the generation is
// the request's, given on the GUI thread.
TEST_F (Thumbnails, TheNewestSelectionsCoverShowsWhicheverWorkerRunsFirst)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  auto a = MakeAssetRecord (11), b = MakeAssetRecord (12);
  // Puts both records in the collection for this scope. The worker looks its record up there,
  // which is why the stray record further down ends with an empty result.
  libtest::ListScope scope ({ a, b });
  NARO_LibraryArtwork_SetPlatform (&s_heldThreads);
  // The key is set before each start, as a selection would do, so by the time any result arrives
  // the selected game is B.
  art.coverKey = libtest::Key (*a);
  art.StartCoverWorker (*a);
  art.coverKey = libtest::Key (*b);
  art.StartCoverWorker (*b);
  ASSERT_EQ (Held ().threads.size (), 2u);
  EXPECT_TRUE (art.coverWorkerBusy);
  // A's request is the older one but finishes last. If the generation were taken when a thread
  // runs, A would count as the newest here and replace B's cover.
  RunHeld (1);  // B first
  RunHeld (0);
  art.ApplyWorkerResults ();
  EXPECT_EQ (log.count ("Texture is live! Swapping it in."), 1u);
  EXPECT_EQ (log.count ("Texture is late! ("), 1u) << "A's result is released";
  EXPECT_FALSE (art.coverWorkerBusy) << "B's result is the live one";
  EXPECT_EQ (log.count ("NARO_LibCoverWorker thread stopped!"), 2u);

  // Without the hold: two quick selections, the first arrives late.
  NARO_LibraryArtwork_SetPlatform (nullptr);
  log.clear ();
  art.coverKey = libtest::Key (*a);
  art.StartCoverWorker (*a);
  art.coverKey = libtest::Key (*b);
  art.StartCoverWorker (*b);
  // Real threads finish in their own time, so the loop polls for at most 10 seconds. It has to
  // apply results itself; sleeping alone would never produce the log lines it waits for.
  const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (10);
  while ((log.count ("Texture is live!") + log.count ("Texture is late!")) < 2 && std::chrono::steady_clock::now () < until)
  {
    art.ApplyWorkerResults ();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
  }
  EXPECT_EQ (log.count ("Texture is live! Swapping it in."), 1u);
  EXPECT_EQ (log.count ("Texture is late! ("), 1u);

  // A record not in the collection: an empty result still moves the generation on.
  log.clear ();
  auto stray = MakeAssetRecord (99);
  // No game is selected, and record 99 is outside the ListScope, so the worker finds no record for
  // its key.
  art.coverKey = NARO_App_NoKey ();
  art.StartCoverWorker (*stray);
  const auto until2 = std::chrono::steady_clock::now () + std::chrono::seconds (10);
  // The live line shows that the empty result was applied. Without that step the busy flag would
  // stay set after the worker had given up.
  while (! log.has ("Texture is live!") && std::chrono::steady_clock::now () < until2)
  {
    art.ApplyWorkerResults ();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
  }
  EXPECT_TRUE (log.has ("Aborting due to pApp being a nullptr!"));
  EXPECT_FALSE (art.coverWorkerBusy);
}

// The name is built from the folder, the size with its fractions cut off (360.9 x 540.7 gives
// 360x540), then -pcgw and -igdb in that order. The suffixes keep covers from different sources in
// separate files. A zero width or a missing folder gives an empty path, meaning no cache file.
TEST_F (Thumbnails, FileNames)
{
  struct Case { std::wstring assets; bool pcgw, igdb; float w, h; std::wstring want; };
  const Case cases [] = {
    { L"C:\\A\\", false, false, 240,    360,    L"C:\\A\\cover-thumb-240x360.dds" },
    { L"C:\\A\\", true,  false, 240,    360,    L"C:\\A\\cover-thumb-240x360-pcgw.dds" },
    { L"C:\\A\\", false, true,  240,    360,    L"C:\\A\\cover-thumb-240x360-igdb.dds" },
    { L"C:\\A\\", true,  true,  480,    720,    L"C:\\A\\cover-thumb-480x720-pcgw-igdb.dds" },
    { L"C:\\A\\", false, false, 360.9f, 540.7f, L"C:\\A\\cover-thumb-360x540.dds" },
    { L"C:\\A\\", false, false, 0,      360,    L"" },
    { L"",        false, false, 240,    360,    L"" },
  };
  for (const Case& c : cases)
  {
    auto r = MakeAssetRecord (5, c.assets);
    r->pcgw = c.pcgw;
    r->igdb = c.igdb;
    const float size [2] = { c.w, c.h };
    EXPECT_EQ (NARO_LibraryArtwork::GetThumbnailPath (*r, size), c.want) << Narrow (c.want);
  }
}

// File times are days after kBase. The thumbnail is from day 2 and stays fresh while the newest
// cover source is from day 1; a source from day 3 makes it stale.
TEST_F (Thumbnails, CacheFreshnessAndStaleFiles)
{
  const std::wstring f = dir.path () + L"\\";
  // The time is set after the text is written, since writing would stamp the file with the current
  // time.
  const auto make = [&] (const wchar_t* name, uint64_t time) {
    ovtest::WriteFileText (f + name, "x");
    SetTime (f + name, time);
  };
  // With nothing to compare against, an existing cache file counts as fresh.
  make (L"cover-thumb-240x360.dds", kBase + 2 * kDay);
  EXPECT_TRUE (IsCacheFileFresh (f + L"cover-thumb-240x360.dds")) << "no cover source at all";
  make (L"cover.png", kBase + kDay);
  // Counted as a source, its day 5 would make the day 2 thumbnail stale, so the check below would
  // fail.
  make (L"cover-thumbnail.png", kBase + 5 * kDay);  // a cache name, not a source
  make (L"cover", kBase + 9 * kDay);                  // five letters: a source... (newest)
  DeleteFileW ((f + L"cover").c_str ());
  // Day 9 is newer than everything else, which shows that the icon is left out of the comparison.
  make (L"icon.png", kBase + 9 * kDay);
  EXPECT_TRUE (IsCacheFileFresh (f + L"cover-thumb-240x360.dds"));
  uint64_t newest = 0;
  EXPECT_TRUE (NARO_LibraryArtwork::NewestCoverSourceTime (dir.path (), newest));
  EXPECT_EQ (newest, kBase + kDay) << "the icon and the cache-named PNG are no sources";
  EXPECT_FALSE (IsCacheFileFresh (f + L"cover-thumb-480x720.dds")) << "a missing file";

  // Day 3 is later than the thumbnail's day 2, so the same file that passed above is now stale.
  make (L"cover-original.jpg", kBase + 3 * kDay);  // a newer cover
  EXPECT_FALSE (IsCacheFileFresh (f + L"cover-thumb-240x360.dds"));

  make (L"cover-thumb-480x720.dds", kBase + 4 * kDay);         // fresh, another size: kept
  make (L"cover-thumb-480x720-igdb.dds", kBase + 2 * kDay);    // older than the cover: stale
  make (L"cover-thumb-anim-120x180.anim", kBase + 4 * kDay);   // fresh animation: kept
  // With false, the file named in the first argument is spared even though it is stale itself. Of
  // the others, day 4 is newer than the day 3 cover and stays, while day 2 goes. The cache-named
  // PNG goes in spite of its day 5, because its age does not matter for an unknown kind.
  NARO_LibraryArtwork::DeleteStaleThumbnailCaches (f + L"cover-thumb-240x360.dds", false);
  EXPECT_TRUE  (ovtest::FileExists (f + L"cover-thumb-240x360.dds")) << "the thumbnail itself stays";
  EXPECT_TRUE  (ovtest::FileExists (f + L"cover-thumb-480x720.dds"));
  EXPECT_FALSE (ovtest::FileExists (f + L"cover-thumb-480x720-igdb.dds"));
  EXPECT_TRUE  (ovtest::FileExists (f + L"cover-thumb-anim-120x180.anim"));
  EXPECT_FALSE (ovtest::FileExists (f + L"cover-thumbnail.png")) << "an unknown kind of cache";
  EXPECT_TRUE  (ovtest::FileExists (f + L"cover-original.jpg"));

  // With true, age and the named file no longer count: every cache goes, and only the cover
  // sources and the icon stay.
  NARO_LibraryArtwork::DeleteStaleThumbnailCaches (f + L"cover-thumb-240x360.dds", true);
  for (const wchar_t* gone : { L"cover-thumb-240x360.dds", L"cover-thumb-480x720.dds", L"cover-thumb-anim-120x180.anim" })
    EXPECT_FALSE (ovtest::FileExists (f + gone)) << Narrow (gone);
  for (const wchar_t* kept : { L"cover.png", L"cover-original.jpg", L"icon.png" })
    EXPECT_TRUE (ovtest::FileExists (f + kept)) << Narrow (kept);
}

// The slot states as they appear here: 0 not asked for, 1 waiting for a loader, 2 done, 3 a build
// is needed, 4 waiting for a builder. A result is taken only if its serial matches the slot's and
// its epoch is the current one.
TEST_F (Thumbnails, SlotsFollowTheirResults)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  auto r = MakeAssetRecord (21);
  libtest::ListScope scope ({ r });
  auto& slot = r->thumbnail;
  // Puts the slot in the state a request would leave it in, without starting a thread.
  const auto ask = [&] (int state, int serial) { slot.state = state; slot.serial = serial; };
  // Pushes and applies on the same thread, so the checks can follow at once.
  const auto apply = [&] (NARO_LibraryArtwork::worker_result_s&& result) {
    art.PushResult (std::move (result));
    art.ApplyWorkerResults ();
  };

  CountedView loaded, previous, built, stale;
  // A loader's texture: done, shown from now.
  ask (1, 1);
  // Set by hand because no loader was really started; applying the result takes it back to 0.
  art.thumbnailLoadersRunning = 1;
  apply (ThumbResult (*r, 1, false, &loaded));
  EXPECT_EQ (slot.state, 2);
  // CountedView is not a Direct3D view, so the pointer is compared through its IUnknown part, and
  // the test calls nothing on it.
  EXPECT_EQ (slot.view, reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<IUnknown*> (&loaded)));
  EXPECT_EQ (slot.firstShownMs, 100000u);
  EXPECT_EQ (art.thumbnailsLoaded, 1);
  EXPECT_EQ (art.thumbnailLoadersRunning, 0);

  // A stale cache with the previous size's file: it shows while the build runs.
  ask (1, 2);
  // The loader found a file it can show but that has to be rebuilt. The slot takes the texture and
  // goes to 3 instead of 2, and the loaded count stays at 1 because one texture replaced another.
  auto needs = ThumbResult (*r, 2, false, &previous);
  needs.needsBuild = true;
  needs.fromPreviousSize = true;
  apply (std::move (needs));
  EXPECT_EQ (slot.state, 3);
  EXPECT_EQ (slot.view, reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<IUnknown*> (&previous)));
  EXPECT_EQ (art.thumbnailsLoaded, 1);
  // The replaced texture was only queued for release; its count reaches 0 once the queue is
  // emptied.
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (loaded.refs.load (), 0);

  ask (4, 3);
  art.thumbnailBuildersRunning = 1;
  apply (ThumbResult (*r, 3, true, &built));
  EXPECT_EQ (slot.state, 2);
  EXPECT_EQ (art.thumbnailBuildersRunning, 0) << "a builder's result lowers the builders";
  EXPECT_EQ (slot.view, reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<IUnknown*> (&built)));

  // Late or foreign results change nothing and are released.
  ask (4, 5);
  // The slot waits for serial 5, so the result with serial 4 is late.
  apply (ThumbResult (*r, 4, true, &stale));
  // Here the serial matches but the epoch is one behind, so the epoch alone must reject it. Both
  // rejected results carry a reference to the same view, and both have to come back for its count
  // to reach 0.
  auto oldEpoch = ThumbResult (*r, 5, true, &stale);
  oldEpoch.epoch -= 1;
  apply (std::move (oldEpoch));
  EXPECT_EQ (slot.state, 4);
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (stale.refs.load (), 0);

  // Abandoned: back to 0, asked again when drawn.
  auto aborted = ThumbResult (*r, 5, true, nullptr);
  aborted.aborted = true;
  apply (std::move (aborted));
  EXPECT_EQ (slot.state, 0);
  EXPECT_EQ (slot.serial, 0);

  // A build that gives nothing: one retry 65 s later, across the clock's wrap; the
  // thumbnail shown stays.
  NARO_CurrentTimeMs = 0xFFFF0000u;
  ask (4, 6);
  // A builder result with neither a texture nor the aborted flag is a failed build. The slot still
  // counts as done, since it goes on showing the earlier texture.
  apply (ThumbResult (*r, 6, true, nullptr));
  EXPECT_EQ (slot.state, 2);
  EXPECT_TRUE (slot.buildFailed);
  EXPECT_EQ (slot.retryAtMs, 0xFFFF0000u + 65000u);
  EXPECT_FALSE (NARO_ClockReached (0xFFFF0000u + 64999u, slot.retryAtMs));
  EXPECT_TRUE  (NARO_ClockReached (0xFFFF0000u + 65000u, slot.retryAtMs));
  // Clearing the time marks the one retry as used. The second failure must leave it at 0,
  // otherwise a cover that cannot be built would be tried again for ever.
  slot.retryAtMs = 0;  // the grid has turned it into 3
  ask (4, 7);
  apply (ThumbResult (*r, 7, true, nullptr));
  EXPECT_EQ (slot.state, 2);
  EXPECT_EQ (slot.retryAtMs, 0u) << "only one retry";
  NARO_ReleaseQueuedResources ();
  // Of all the textures handed out in this test, only the one on show still has a reference.
  EXPECT_EQ (built.refs.load (), 1) << "held by the slot";
  art.ReleaseAllThumbnails ();
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (built.refs.load (), 0);
}

// 400 loaded: the 300 drawn last stay; cells out of view go after 5 s; timer 1347 runs
// while some are out of view but kept.
TEST_F (Thumbnails, UnloadPassKeepsTheMostRecentlyDrawn)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_LibraryArtwork_SetPlatform (&s_recorded);
  std::vector<std::shared_ptr<libtest::TestRecord>> records;
  CountedView view;
  // All 400 records hold a reference to the same counted view, so a final count of 0 proves that
  // each one was released.
  for (uint32_t i = 0; i < 400; ++i)
  {
    auto r = libtest::MakeRecord (1000 + i, "G" + std::to_string (i));
    r->thumbnail.view  = view.Give ();
    r->thumbnail.state = 2;
    // A cell is in view when its lastDrawnFrame equals visibleStamp, which is also 50 here.
    r->thumbnail.lastDrawnFrame = 50;  // all in view ...
    // The times run from 99600 for record 0 to 99999 for record 399, so the lowest indexes are the
    // first to go.
    r->thumbnail.lastDrawnMs    = 100000 - 400 + i;  // ... drawn in this order
    records.push_back (r);
  }
  libtest::ListScope scope (records);
  art.thumbnailsLoaded = 400;
  art.visibleStamp = 50;
  // The limit applies even to cells in view: 400 - 300 = 100, taken from the oldest draw times, so
  // records 0 to 99 lose their textures.
  EXPECT_EQ (art.UnloadThumbnailsOutOfView (false), 100);
  EXPECT_EQ (art.thumbnailsLoaded, 300);
  for (uint32_t i = 0; i < 400; ++i)
    EXPECT_EQ (records [i]->thumbnail.view != nullptr, i >= 100) << i;
  EXPECT_TRUE (s_timerCalls.empty ()) << "nothing out of view";
  EXPECT_TRUE (log.has ("Unloaded 100 thumbnail(s) out of view; 0 more out of view, 300 loaded."));

  // The view moves: the first 50 kept are now out of it, drawn 1 s ago.
  art.visibleStamp = 51;
  // Records 150 to 399 are drawn again, which leaves 100 to 149 out of view. Their draw times are
  // 99700 to 99749.
  for (uint32_t i = 150; i < 400; ++i)
    records [i]->thumbnail.lastDrawnFrame = 51;
  NARO_CurrentTimeMs = 100000 + 1000;
  // The oldest of the fifty is 101000 - 99700 = 1300 ms old, short of 5000, so nothing goes yet.
  // The timer is armed so that a later pass can remove them even if nothing is drawn.
  EXPECT_EQ (art.UnloadThumbnailsOutOfView (false), 0);
  EXPECT_EQ (s_timerCalls, std::vector<uint32_t> ({ 1000u })) << "armed once";
  EXPECT_EQ (art.UnloadThumbnailsOutOfView (false), 0);
  EXPECT_EQ (s_timerCalls.size (), 1u) << "not armed again";
  // At 104700 record 100 is exactly 5000 ms old and goes, while record 101, at 4999 ms, stays.
  NARO_CurrentTimeMs = 99700 + 5000;  // 5 s after the first of them was drawn
  EXPECT_EQ (art.UnloadThumbnailsOutOfView (false), 1);
  NARO_CurrentTimeMs = 100000 + 6000;
  // The other 49 are now more than 6 seconds old. The 250 cells in view keep their textures
  // whatever their draw times, and with nobody left waiting the timer is killed, recorded as 0.
  EXPECT_EQ (art.UnloadThumbnailsOutOfView (false), 49);
  EXPECT_EQ (art.thumbnailsLoaded, 250);
  EXPECT_EQ (s_timerCalls, std::vector<uint32_t> ({ 1000u, 0u })) << "killed when none is out of view";
  EXPECT_FALSE (art.unloadTimerArmed);

  // Forced: every one out of view goes at once.
  art.visibleStamp = 52;
  records [399]->thumbnail.lastDrawnFrame = 52;
  // Only record 399 carries the new stamp, so 249 of the 250 go without the 5 second wait.
  EXPECT_EQ (art.UnloadThumbnailsOutOfView (true), 249);
  // Back to 0 rather than 2, so the thumbnail is asked for again when its cell returns to view.
  EXPECT_EQ (records [150]->thumbnail.state, 0);
  art.ReleaseAllThumbnails ();
  EXPECT_EQ (art.thumbnailsLoaded, 0);
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (view.refs.load (), 0);
}

// Used when a cover changes: the texture on show and the cached files of every size and kind must
// go, or an old picture could come back from disk. The cover itself must survive, since the new
// thumbnail is made from it.
TEST_F (Thumbnails, InvalidatingClearsTheSlotAndEveryCacheFile)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  const std::wstring f = dir.path () + L"\\";
  auto r = MakeAssetRecord (31, f);
  libtest::ListScope scope ({ r });
  for (const wchar_t* name : { L"cover-thumb-240x360.dds", L"cover-thumb-480x720.dds", L"cover-thumb-480x720.anim", L"cover.png" })
    ovtest::WriteFileText (f + name, "x");
  CountedView view;
  r->thumbnail.view   = view.Give ();
  r->thumbnail.state  = 2;
  r->thumbnail.serial = 9;
  art.thumbnailsLoaded = 1;
  // The grid's current size is 240x360, so the 480x720 files belong to a size not in use and still
  // have to go.
  art.thumbnailSize [0] = 240;  art.thumbnailSize [1] = 360;
  art.InvalidateThumbnail (*r);
  EXPECT_EQ (r->thumbnail.view, nullptr);
  EXPECT_EQ (r->thumbnail.state, 0);
  EXPECT_EQ (art.thumbnailsLoaded, 0);
  for (const wchar_t* gone : { L"cover-thumb-240x360.dds", L"cover-thumb-480x720.dds", L"cover-thumb-480x720.anim" })
    EXPECT_FALSE (ovtest::FileExists (f + gone)) << Narrow (gone);
  EXPECT_TRUE (ovtest::FileExists (f + L"cover.png"));
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (view.refs.load (), 0);
}

// A failed thread start leaves the slot done and the counters as they were; a record that
// left the collection is not asked for.
TEST_F (Thumbnails, RequestsThatCannotRun)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  // Returns 0, as _beginthreadex does on failure. It is static so that the table is still valid
  // after the test body has returned, until TearDown puts the platform back.
  static const naro_artwork_platform_s noThreads = {
    [] (void*, unsigned, unsigned (__stdcall*) (void*), void*, unsigned, unsigned*) -> uintptr_t { return 0; }, nullptr, nullptr, nullptr };
  auto r = MakeAssetRecord (41, dir.path () + L"\\");
  libtest::ListScope scope ({ r });
  NARO_LibraryArtwork_SetPlatform (&noThreads);
  art.StartThumbnailWorker (*r, true);
  // Left in a waiting state, the slot would wait for a result that no thread will send.
  EXPECT_EQ (r->thumbnail.state, 2);
  EXPECT_EQ (art.thumbnailBuildersRunning, 0);
  EXPECT_TRUE (log.has ("Failed to start a thumbnail worker thread!"));
  art.StartCoverWorker (*r);
  // The flag must not stay set either, as there is no worker whose result could clear it.
  EXPECT_FALSE (art.coverWorkerBusy);
  EXPECT_TRUE (log.has ("Failed to start the cover worker thread!"));

  auto stray = MakeAssetRecord (42, dir.path () + L"\\");
  // The held platform records any thread that is started, so the empty list below proves that the
  // request ended before that point.
  NARO_LibraryArtwork_SetPlatform (&s_heldThreads);
  art.StartThumbnailWorker (*stray, false);
  EXPECT_EQ (stray->thumbnail.state, 2);
  EXPECT_TRUE (Held ().threads.empty ());
}

namespace
{
  // A data folder of the test's own, with "Assets\<store>\<game>" folders.
  class CacheCleanUp : public ::testing::Test
  {
  protected:
    // The clean-up deletes files under the data folder, so that path points at a temporary folder
    // while a test runs. The old path and both store switches are saved first.
    void SetUp (void) override
    {
      wcsncpy_s (saved, NARO_PathCache::GetInstance ().dataFolder, _TRUNCATE);
      wcsncpy_s (NARO_PathCache::GetInstance ().dataFolder, dir.path ().c_str (), _TRUNCATE);
      steam = NARO_RegistrySettings::GetInstance ().bLibrarySteam;
      epic  = NARO_RegistrySettings::GetInstance ().bLibraryEpic;
    }
    // These settings are shared by the whole process; leaving them changed would point later tests
    // at a deleted folder.
    void TearDown (void) override
    {
      wcsncpy_s (NARO_PathCache::GetInstance ().dataFolder, saved, _TRUNCATE);
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.bLibrarySteam = steam;
      s.bLibraryEpic  = epic;
    }
    // CreateDirectoryW makes one level at a time, so each level is created in turn; a level that
    // already exists just fails, which is fine here. The returned path has no trailing backslash.
    std::wstring Game (const std::wstring& store, const std::wstring& game, std::initializer_list<const wchar_t*> files)
    {
      const std::wstring folder = dir.path () + L"\\Assets\\" + store + L"\\" + game;
      CreateDirectoryW ((dir.path () + L"\\Assets").c_str (), nullptr);
      CreateDirectoryW ((dir.path () + L"\\Assets\\" + store).c_str (), nullptr);
      CreateDirectoryW (folder.c_str (), nullptr);
      for (const wchar_t* f : files)
        ovtest::WriteFileText (folder + L"\\" + f, "x");
      return folder;
    }
    // The clean-up works in the background, so this waits up to 10 seconds for its running flag to
    // drop before files are checked. The argument lists the asset folders of the games still in
    // the library.
    void Run (const std::vector<std::wstring>& known)
    {
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.CleanUpOrphanedCoverCaches (known);
      const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (10);
      while (art.cacheCleanUpRunning.load () && std::chrono::steady_clock::now () < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
      EXPECT_FALSE (art.cacheCleanUpRunning.load ());
    }
    ovtest::TempDir    dir { L"lib_cache" };
    ovtest::LogCapture log;
    wchar_t            saved [NARO_PATH_CHARS] = { };
    bool               steam = true, epic = true;
  };
}

TEST_F (CacheCleanUp, OnlyOrphansOfListedStoresWithAKnownGameLoseTheirCaches)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.bLibrarySteam = true;
  s.bLibraryEpic  = false;
  // Created under "Steam" while the next folder uses "steam". Both lie in the same store folder,
  // so the comparison with the known games must ignore case.
  const std::wstring kept    = Game (L"Steam", L"10", { L"cover-thumb-240x360.dds", L"cover.png" });
  // Two caches and two other files, hence the 2 files in 1 folder of the log line below.
  const std::wstring removed = Game (L"steam", L"20", { L"cover-thumb-240x360.dds", L"cover-thumb-480x720.anim", L"cover.png", L"icon.png" });
  const std::wstring epic    = Game (L"epic", L"e1", { L"cover-thumb-240x360.dds" });
  const std::wstring gog     = Game (L"gog", L"g1", { L"cover-thumb-240x360.dds" });  // no known GOG game
  // The trailing backslash and the empty entry check that neither spoils the matching of known
  // folders.
  Run ({ kept + L"\\", L"" });
  EXPECT_TRUE (log.has ("Deleted 2 cover cache files in 1 asset folders of games no longer in the library."));
  EXPECT_TRUE (ovtest::FileExists (kept + L"\\cover-thumb-240x360.dds")) << "a game of the library, named in other case";
  EXPECT_FALSE (ovtest::FileExists (removed + L"\\cover-thumb-240x360.dds"));
  EXPECT_FALSE (ovtest::FileExists (removed + L"\\cover-thumb-480x720.anim"));
  EXPECT_TRUE (ovtest::FileExists (removed + L"\\cover.png"));
  EXPECT_TRUE (ovtest::FileExists (removed + L"\\icon.png"));
  EXPECT_TRUE (ovtest::FileExists (epic + L"\\cover-thumb-240x360.dds")) << "Epic is not listed";
  // When no known game is found in a store's folder, every game there would look like an orphan,
  // so the store is skipped and a line is logged instead.
  EXPECT_TRUE (ovtest::FileExists (gog + L"\\cover-thumb-240x360.dds"));
  EXPECT_TRUE (log.has ("No asset folder of a game in the library was found for gog; its cover caches are not cleaned up."));

  // A link in place of a game folder is not walked.
  const std::wstring outside = dir.path () + L"\\outside";
  CreateDirectoryW (outside.c_str (), nullptr);
  ovtest::WriteFileText (outside + L"\\cover-thumb-240x360.dds", "x");
  // Game 30 is not a known one, so a real folder in this place would lose its cache file.
  const std::wstring link = dir.path () + L"\\Assets\\steam\\30";
  ASSERT_TRUE (ovtest::MakeDirectoryLink (link, outside));
  // Without this check, a link that leads nowhere would let the test pass without proving
  // anything.
  ASSERT_TRUE (ovtest::FileExists (link + L"\\cover-thumb-240x360.dds")) << "the link leads there";
  log.clear ();
  Run ({ kept });
  EXPECT_TRUE (ovtest::FileExists (outside + L"\\cover-thumb-240x360.dds")) << "reached through a link";
  EXPECT_TRUE (ovtest::RemoveDirectoryLink (link));
  // No known Steam folder at all: the warning, nothing deleted.
  Game (L"steam", L"40", { L"cover-thumb-240x360.dds" });
  log.clear ();
  // The only known folder lies outside Assets, so no Steam folder matches and even the orphan 40
  // keeps its cache.
  Run ({ L"C:\\elsewhere\\1" });
  EXPECT_TRUE (log.has ("No asset folder of a game in the library was found for steam; its cover caches are not cleaned up."));
  EXPECT_TRUE (ovtest::FileExists (dir.path () + L"\\Assets\\steam\\40\\cover-thumb-240x360.dds"));
}

// Normal form is lower case with backslashes only, "." and ".." resolved and no doubled or
// trailing separators. Two spellings of one folder then compare as equal strings, which the orphan
// check depends on.
TEST_F (CacheCleanUp, FolderNamesAreComparedInNormalForm)
{
  struct Case { const wchar_t* in; const wchar_t* want; };
  const Case cases [] = {
    { L"C:\\Data\\Assets\\Steam\\10\\",        L"c:\\data\\assets\\steam\\10" },
    { L"C:/Data/Assets/steam/./10//",          L"c:\\data\\assets\\steam\\10" },
    { L"C:\\Data\\Assets\\gog\\x\\..\\7",      L"c:\\data\\assets\\gog\\7" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_LibraryArtwork::NormalizeFolderPath (c.in), c.want) << Narrow (c.in);
  // "Assets" itself a link: nothing listed.
  const std::wstring real = dir.path () + L"\\real";
  CreateDirectoryW (real.c_str (), nullptr);
  CreateDirectoryW ((real + L"\\steam").c_str (), nullptr);
  CreateDirectoryW ((real + L"\\steam\\1").c_str (), nullptr);
  ASSERT_TRUE (ovtest::MakeDirectoryLink (dir.path () + L"\\Assets", real));
  ASSERT_TRUE (ovtest::FileExists (dir.path () + L"\\Assets\\steam\\1")) << "the link leads there";
  EXPECT_TRUE (NARO_LibraryArtwork::ListStoreAssetFolders ().empty ());
  // The link has to go before Game runs, or the new folders would be created inside its target.
  EXPECT_TRUE (ovtest::RemoveDirectoryLink (dir.path () + L"\\Assets"));
  Game (L"steam", L"1", { });
  Game (L"epic", L"2", { });
  const std::vector<std::wstring> list = NARO_LibraryArtwork::ListStoreAssetFolders ();
  // One game in each of two stores gives three entries, the Assets folder itself being the first.
  ASSERT_EQ (list.size (), 3u);
  EXPECT_EQ (list [0], dir.path () + L"\\Assets");
}

TEST_F (Thumbnails, VideoMemoryIsMeasuredCachedAndLoggedOnceSettled)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_LibraryArtwork_SetPlatform (&s_recorded);
  constexpr uint64_t MB = 1048576;
  s_adapterUsage = 100 * MB;
  libtest::ListScope scope ({ });
  // Zero makes the first call take a new measurement instead of returning figures kept from an
  // earlier test.
  art.vramMeasuredAt = 0;
  const vram_measurement_s first = art.MeasureVideoMemory (false);
  EXPECT_EQ (first.adapterUsage, 100 * MB);
  s_adapterUsage = 200 * MB;
  // 100999 - 100000 = 999 ms, so the kept 100 MB is returned although the adapter already reports
  // 200 MB. One millisecond later it is measured again.
  NARO_CurrentTimeMs = 100000 + 999;
  EXPECT_EQ (art.MeasureVideoMemory (false).adapterUsage, 100 * MB) << "at most 999 ms old: the same figures";
  NARO_CurrentTimeMs = 100000 + 1000;
  EXPECT_EQ (art.MeasureVideoMemory (false).adapterUsage, 200 * MB);
  EXPECT_EQ (art.MeasureVideoMemory (true).adapterUsage, 200 * MB);

  // The log waits for 2000 ms without a change of the covers or the grid's animations.
  art.animThumbnails.push_back (std::make_unique<NARO_LibraryArtwork::anim_thumbnail_s> ());
  art.animThumbnails [0]->state = NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE;
  // The entry's own size and the running total are set together, as both describe the same memory.
  // With 200 MB in use, 200 - 8 = 192 MB is left for the "other" figure.
  art.animThumbnails [0]->bytes = art.animThumbnailBytes = 8 * MB;
  art.vramLogged = false;
  uint32_t t = 200000;
  // The first call notes the state and starts the wait; the one at 1999 ms is a millisecond too
  // early.
  art.LogVideoMemory (t);
  art.LogVideoMemory (t + 1999);
  EXPECT_FALSE (log.has ("[Video memory]"));
  // Nor while an animation worker runs: its frames would be missing from the figures.
  struct busy_s { int builders, loaders; bool cover; };
  // Each kind of worker is tried alone at t + 2000, when the wait is already over, so only that
  // worker can be holding the line back.
  for (const busy_s& b : { busy_s { 1, 0, false }, busy_s { 0, 1, false }, busy_s { 0, 0, true } })
  {
    art.animThumbnailBuildersRunning = b.builders;
    art.animThumbnailLoadersRunning  = b.loaders;
    art.animCoverWorkerBusy          = b.cover;
    art.LogVideoMemory (t + 2000);
    EXPECT_FALSE (log.has ("[Video memory]")) << b.builders << b.loaders << b.cover;
  }
  art.animThumbnailBuildersRunning = art.animThumbnailLoadersRunning = 0;
  art.animCoverWorkerBusy = false;
  art.LogVideoMemory (t + 2000);
  EXPECT_EQ (log.count ("[Video memory] NARO's video memory in use: 200.0 MB. Animated covers of the grid view: 8.0 MB (1, 0 frames); "), 1u);
  EXPECT_TRUE (log.has ("other (the swap chain, fonts, the driver): 192.0 MB.")) << log.messages ().back ();
  // The same state 3 seconds later must not be logged again.
  art.LogVideoMemory (t + 5000);
  EXPECT_EQ (log.count ("[Video memory]"), 1u) << "once per settled state";

  // A change while the adapter reports nothing: no line until it does; the ratio only
  // once the textures changed by 1 MB or more.
  struct Step { uint64_t bytes, usage; const char* suffix; };
  // Differences are taken from the last logged line. Going from 8 to 8.5 MB is under 1 MB, so no
  // ratio is given; going from 8.5 to 6.5 MB while usage falls from 201 to 197 MB gives 4 / 2 =
  // 2.00x.
  const Step steps [] = {
    { 8 * MB + MB / 2, 201 * MB, "; since the last measurement: +0.5 MB of textures, +1.0 MB of video memory." },
    { 6 * MB + MB / 2, 197 * MB, "; since the last measurement: -2.0 MB of textures, -4.0 MB of video memory (2.00x)." },
  };
  for (const Step& step : steps)
  {
    art.animThumbnails [0]->bytes = art.animThumbnailBytes = step.bytes;
    // Zero means that the adapter reports nothing. The call at t + 2500 is past the wait but must
    // not use up this state's one line, which has to come at t + 2600.
    s_adapterUsage = 0;
    t += 10000;
    art.LogVideoMemory (t);
    art.LogVideoMemory (t + 2500);
    const size_t before = log.count ("[Video memory]");
    s_adapterUsage = step.usage;
    art.LogVideoMemory (t + 2600);
    EXPECT_EQ (log.count ("[Video memory]"), before + 1);
    EXPECT_TRUE (log.has (step.suffix)) << step.suffix;
  }
  // The entry was added by hand to the shared service and TearDown does not remove it.
  art.ReleaseAllAnimatedThumbnails ();
}

// A fresh service logs its settled start-up state as well, even one with nothing loaded.
TEST_F (Thumbnails, VideoMemoryOfTheStartUpStateIsLogged)
{
  NARO_LibraryArtwork_SetPlatform (&s_recorded);
  s_adapterUsage = 64 * 1048576;
  libtest::ListScope scope ({ });
  // A separate instance, because the shared one may already have logged its state in an earlier
  // test.
  NARO_LibraryArtwork fresh;
  const uint32_t t = 300000;
  fresh.LogVideoMemory (t);
  fresh.LogVideoMemory (t + 2000);
  EXPECT_EQ (log.count ("[Video memory] NARO's video memory in use: 64.0 MB. "), 1u);
}
