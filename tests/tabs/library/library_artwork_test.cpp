// The artwork service: which worker results are applied, cover retirement and fading, the
// animation mode, the cover choice's web lookup, and the icon threads.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include <process.h>

#include "harness/log_capture.h"
#include "library_art_fakes.h"
#include "harness/launcher/library_tab_test_support.h"
#include "stores/Steam/steam_cover_uri.h"
#include "tabs/library/library_cover.h"
#include "utility/games/naro_cover_lookup.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_ui_device.h"
#include "utility/ov_utility/naro_registry_settings.h"

namespace
{
  using libtest::CountedView;

  // Builds one worker result in the form PushResult takes, so a test can hand results over in any
  // order without starting a thread. A null view leaves the texture as a default result has it. A
  // given view gains one reference through Give, and that reference travels with the result, which
  // is why the tests expect every count back at zero once the release queue is flushed. The size
  // 600 x 900 is what the cover test later reads back from coverSize.
  NARO_LibraryArtwork::worker_result_s Result (int kind, naro_app_key_t key, int generation, int epoch, CountedView* view)
  {
    NARO_LibraryArtwork::worker_result_s r;
    r.kind       = kind;
    r.key        = key;
    r.generation = generation;
    r.epoch      = epoch;
    if (view != nullptr)
    {
      r.texture.srv      = view->Give ();
      r.texture.size [0] = 600;
      r.texture.size [1] = 900;
    }
    return r;
  }

  // The service's cover state back to a fresh start; views still held go to the release
  // queue, which is flushed.
  void ResetService (void)
  {
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    // Results still queued go first: applying one later could set a cover or change the thread
    // count after the fields below were reset.
    art.ApplyWorkerResults ();
    art.ReleaseCurrentCover ();
    // The previous cover is let go only once its alpha has reached zero, so the alpha is forced
    // down before the call that checks it. A fade left half done would otherwise keep its view
    // into the next test.
    art.prevCoverAlpha = 0.0f;
    art.ReleaseOldCoverIfFaded ();
    art.coverKey = NARO_App_NoKey ();
    art.coverWorkerBusy = false;
    art.iconWorkersRunning = 0;
    art.coverReloadPending = art.coversReloadRequested = false;
    // This comes last so that the views queued by the steps above lose their references now and
    // not in the middle of the next test.
    NARO_ReleaseQueuedResources ();
  }

  // The service is a singleton that outlives each test, so its state is reset on both sides of
  // one. A CountedView is a local of the test body and is already gone when TearDown runs, so a
  // test that hands views over must have them released and the queue flushed before its body ends.
  class Artwork : public ::testing::Test
  {
  protected:
    void SetUp (void) override { ResetService (); }
    void TearDown (void) override
    {
      // A test that stops at a failed ASSERT skips its own restore, so the platform table is put
      // back here as well. After null, icon workers run on real threads again.
      NARO_LibraryArtwork_SetPlatform (nullptr);
      ResetService ();
    }
    ovtest::LogCapture log;
  };
}

TEST_F (Artwork, OnlyTheNewestCoverOfTheSelectionSwapsIn)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  const naro_app_key_t A { 1u, 10u }, B { 1u, 20u };
  CountedView first, second, third, late;
  // Taken before ReleaseAll, so that results built with it further down count as belonging to the
  // old epoch.
  const int e = art.epoch.load ();

  // A, then B, then A again: three workers, each bumping the generation as it starts.
  const int g = art.coverGeneration.load ();
  art.coverKey = A;
  // No thread runs here; the counter is moved by hand as if three had started. With g = 0 the
  // results carry 1, 2 and 3, and only 3 equals the current generation.
  art.coverGeneration = g + 3;
  art.PushResult (Result (1, A, g + 1, e, &first));   // A's first worker: late
  art.PushResult (Result (1, B, g + 2, e, &second));  // B's worker: late, and not the selection
  art.PushResult (Result (1, A, g + 3, e, &third));   // A's second worker: live
  // One call works through all three queued results, so the two late ones are dropped and the live
  // one swapped in together.
  art.ApplyWorkerResults ();
  EXPECT_EQ (art.pCoverSRV, reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<IUnknown*> (&third)));
  EXPECT_EQ (art.coverSize [0], 600.0f);
  EXPECT_EQ (log.count ("Texture is late! ("), 2u);
  // The message gives the result's own generation first and the current one second, for example 1
  // vs 3.
  EXPECT_TRUE (log.has ("Texture is late! (" + std::to_string (g + 1) + " vs " + std::to_string (g + 3) + ")"));
  EXPECT_EQ (log.count ("Texture is live! Swapping it in."), 1u);

  // After ReleaseAll nothing of an earlier request applies, whatever its kind.
  auto rec = libtest::MakeRecord (30, "C");
  libtest::ListScope scope ({ rec });
  // State 1 together with a thread count of 1 is what StartIconWorker leaves behind while its
  // thread runs, so the record looks as if its icon were on the way.
  rec->icon.state = 1;
  art.iconWorkersRunning = 1;
  art.ReleaseAll ();
  EXPECT_EQ (art.pCoverSRV, nullptr);
  // This result carries the generation that was accepted above, but the epoch from before
  // ReleaseAll.
  art.PushResult (Result (1, A, g + 3, e, &late));
  CountedView icon;
  art.PushResult (Result (0, libtest::Key (*rec), 0, e, &icon));
  art.ApplyWorkerResults ();
  EXPECT_EQ (art.pCoverSRV, nullptr) << "a cover of the old epoch";
  EXPECT_EQ (rec->icon.view, nullptr);
  EXPECT_EQ (rec->icon.state, 0) << "asked for again after the reload";
  // The count has to fall even for a result that is thrown away, because the thread behind it has
  // ended. Otherwise the service would go on counting a thread that no longer exists.
  EXPECT_EQ (art.iconWorkersRunning, 0) << "the thread is done all the same";

  // The counts are read only after this flush, since a dropped view is also released through the
  // queue. CountedView does not delete itself at zero, so its count can still be read after the
  // last Release.
  NARO_ReleaseQueuedResources ();
  for (CountedView* v : { &first, &second, &third, &late, &icon })
    EXPECT_EQ (v->refs.load (), 0) << "every view is released once the queue is flushed";
}

// Each pushed result wakes the idle loop: covers and every kind of animated art with the
// cover message, icons and still thumbnails with the refresh message.
TEST_F (Artwork, EachResultKindWakesTheLoopWithItsMessage)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  // A message-only window gets posted messages without ever being shown, and STATIC is a system
  // class, so none has to be registered.
  HWND window = CreateWindowExW (0, L"STATIC", L"artwork-wake", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE (window, nullptr);
  // The global is changed only after the window is known to exist, so a failed creation leaves it
  // as it was.
  HWND saved = NARO_Notify_hWnd;
  NARO_Notify_hWnd = window;
  struct case_s { int kind; UINT message; };
  const case_s cases [] = {
    { NARO_LibraryArtwork::RESULT_ICON,           NARO_WM_REFRESH },
    { NARO_LibraryArtwork::RESULT_COVER,          NARO_WM_COVER_READY },
    { NARO_LibraryArtwork::RESULT_THUMBNAIL,      NARO_WM_REFRESH },
    { NARO_LibraryArtwork::RESULT_ANIM_COVER,     NARO_WM_COVER_READY },
    { NARO_LibraryArtwork::RESULT_ANIM_THUMBNAIL, NARO_WM_COVER_READY },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.kind);
    // A game not in the library and an old epoch: applying the result changes nothing.
    art.PushResult (Result (c.kind, naro_app_key_t { 0xFFF0u, 1u }, 0, art.epoch.load () - 1, nullptr));
    MSG m = { };
    // PeekMessageW does not wait, so the message must already be posted when PushResult returns.
    // PM_REMOVE takes it off the queue, and the second peek can then find only a surplus one.
    ASSERT_TRUE (PeekMessageW (&m, window, 0, 0, PM_REMOVE));
    EXPECT_EQ (m.message, c.message);
    EXPECT_FALSE (PeekMessageW (&m, window, 0, 0, PM_REMOVE)) << "one message per result";
    // Empties the result queue, so the next case starts with nothing waiting.
    art.ApplyWorkerResults ();
  }
  NARO_Notify_hWnd = saved;
  DestroyWindow (window);
}

TEST_F (Artwork, RetiredCoversFadeOrGoAtOnce)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool saved = s.bFadeCovers;
  // The alpha is that of the current cover at the moment it is retired; the two wanted values are
  // the alphas of the current and the previous slot right after RetireCover.
  struct Case { bool fade; float alpha; float wantCurrent, wantPrev; const char* why; };
  const Case cases [] = {
    { true,  0.6f, 0.0f, 0.6f, "fading: the old cover fades from where the current one was" },
    { false, 0.6f, 1.0f, 0.0f, "no fading: the old cover goes on the next frame" },
  };
  for (const Case& c : cases)
  {
    s.bFadeCovers = c.fade;
    CountedView shown, older;
    // Both slots are filled by hand and each owns one reference: older is already fading out when
    // shown is retired. There is only one previous slot, so older has to make room.
    art.pPrevCoverSRV = older.Give ();
    art.pCoverSRV     = shown.Give ();
    art.coverSize [0] = 600;  art.coverSize [1] = 900;
    art.coverAlpha    = c.alpha;
    art.coverPath     = L"C:\\anim.webp";
    art.RetireCover ();
    EXPECT_EQ (art.coverAlpha, c.wantCurrent) << c.why;
    EXPECT_EQ (art.prevCoverAlpha, c.wantPrev) << c.why;
    EXPECT_EQ (art.pCoverSRV, nullptr) << c.why;
    EXPECT_EQ (art.prevCoverSize [1], 900.0f) << c.why;
    EXPECT_EQ (art.coverSize [0], 0.0f) << c.why;
    EXPECT_TRUE (art.coverPath.empty ()) << c.why;
    NARO_ReleaseQueuedResources ();
    EXPECT_EQ (older.refs.load (), 0) << c.why << ": the cover already fading out is let go";
    EXPECT_EQ (shown.refs.load (), 1) << c.why << ": the retired cover is held while it fades";
    // With fading the previous alpha is still 0.6 and the view stays held at one reference.
    // Without fading it is already 0, so this first call lets the view go.
    art.ReleaseOldCoverIfFaded ();
    NARO_ReleaseQueuedResources ();
    EXPECT_EQ (shown.refs.load (), c.fade ? 1 : 0) << c.why;
    // Ends the fade by hand. In the case without fading the slot is already empty, and the second
    // call must not release again, which would take the count to -1.
    art.prevCoverAlpha = 0.0f;
    art.ReleaseOldCoverIfFaded ();
    NARO_ReleaseQueuedResources ();
    EXPECT_EQ (shown.refs.load (), 0) << c.why;
  }
  s.bFadeCovers = saved;
}

namespace
{
  int  s_spiCalls = 0;
  bool s_spiAnswer = true;
  // Counts how often the system is asked, which is how the test tells a fresh read from a
  // remembered answer.
  bool _Spi (bool* on) { ++s_spiCalls; *on = s_spiAnswer; return true; }
  // Only the animation query is replaced; threads would still start through the real
  // _beginthreadex.
  const naro_artwork_platform_s s_spiPlatform = { &_beginthreadex, &_Spi };
}

TEST_F (Artwork, AnimationModeFollowsTheSettingAndTheSystem)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const int saved = s.iLibraryAnimatedCovers;
  // The test drives time by writing the global clock, so the clock is saved along with the setting
  // and both are put back at the end.
  const int64_t savedClock = NARO_CurrentTimeMs.load ();
  NARO_LibraryArtwork_SetPlatform (&s_spiPlatform);
  struct Case { int mode; bool system; bool want; const char* why; };
  const Case cases [] = {
    { 0, true,  false, "never" },
    { 2, false, true,  "when hovered: the pane decides" },
    { 3, false, true,  "always" },
    { 1, false, false, "automatic, the system's animations off" },
    { 7, true,  true,  "an unknown value acts as automatic" },
  };
  int64_t now = 50000;
  for (const Case& c : cases)
  {
    s.iLibraryAnimatedCovers = c.mode;
    s_spiAnswer = c.system;
    // A step of 20 s is longer than the 10 s for which an answer is kept, so each case gets its
    // own s_spiAnswer and not the one remembered from the case before.
    now += 20000;  // past the re-read time
    NARO_CurrentTimeMs = now;
    EXPECT_EQ (art.ShouldAnimateCovers (), c.want) << c.why;
  }

  // The system setting is read again only after 10 s.
  s.iLibraryAnimatedCovers = 1;
  s_spiAnswer = false;
  // The loop ended at 150000, so this read happens at 170000. At 179000 the answer is 9 s old and
  // is used again; at 180500 it is 10.5 s old and the system is asked anew.
  NARO_CurrentTimeMs = now += 20000;
  EXPECT_FALSE (art.ShouldAnimateCovers ());
  // Reset after the first read, so that only calls made from here on are counted.
  s_spiCalls = 0;
  s_spiAnswer = true;
  NARO_CurrentTimeMs = now += 9000;
  EXPECT_FALSE (art.ShouldAnimateCovers ()) << "the last answer within 10 s";
  EXPECT_EQ (s_spiCalls, 0);
  NARO_CurrentTimeMs = now += 1500;
  EXPECT_TRUE (art.ShouldAnimateCovers ()) << "turning it on is noticed after 10 s";
  EXPECT_EQ (s_spiCalls, 1);

  s.iLibraryAnimatedCovers = saved;
  NARO_CurrentTimeMs = savedClock;
}

// ---- The cover choice's web lookup ---------------------------------------------------------------

namespace
{
  // A record whose cover slots are scripted.
  struct CoverRecord : libtest::TestRecord
  {
    explicit CoverRecord (uint32_t id) : TestRecord (id) { }
    std::wstring assets;
    bool         webCover = true, pcgw = false;
    // In the cases below, 1 means that nothing was found, which is recorded as a miss, and 2 means
    // that the lookup itself failed, which is not.
    int          lookUpAnswer = 0;
    int          lookUps = 0;
    std::wstring lookUpTarget;
    // The start value -1 keeps a source that was never asked apart from one that was told no.
    int          sourceFlag = -1;  // what the store's cover source was told
    // The empty path means the store has no file to offer, which leaves the choice to the asset
    // folder and the web lookup.
    std::wstring PrepareCoverSource    (bool downloadAllowed) override
    {
      sourceFlag = downloadAllowed ? 1 : 0;
      return std::wstring ();
    }
    std::wstring GetAssetsFolder       (void) const override { return assets; }
    bool         UsesWebCover          (void) const override { return webCover; }
    bool         UsesPCGamingWikiCover (void) const override { return pcgw; }
    // Keeps the target path for the test but writes no file there, so no cover can be decoded
    // after a lookup.
    int          LookUpWebCover        (naro_cover_request_s& request) override
    {
      ++lookUps;
      lookUpTarget = request.target;
      return lookUpAnswer;
    }
  };
}

TEST_F (Artwork, CoverChoiceLooksUpAWebCoverOnlyWhenNeeded)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  ovtest::TempDir dir (L"art_prepare");
  struct Case
  {
    const char*    why;
    const wchar_t* file;        // put into the asset folder first (null: none)
    bool           pcgw;
    bool           priorMiss;   // a miss recorded just before
    int            answer;      // what the lookup answers
    bool           download;
    int            wantLookUps;
    bool           wantMiss;    // a miss is on record afterwards
  };
  // A cached file stops the lookup only if its source is in use: cover-pcgw.png gives 0 lookups
  // with pcgw set and 1 without. The last case shows that a forbidden download does not stop the
  // lookup, and that its empty answer still counts as a miss.
  const Case cases [] = {
    { "the user's cover",            L"cover.png",      false, false, 1, true,  0, false },
    { "a cached web cover",          L"cover-igdb.jpg", false, false, 1, true,  0, false },
    { "a cached wiki cover",         L"cover-pcgw.png", true,  false, 1, true,  0, false },
    { "a wiki file, wiki not used",  L"cover-pcgw.png", false, false, 2, true,  1, false },
    { "a recent miss",               nullptr,           false, true,  1, true,  0, true },
    { "nothing found: a miss",       nullptr,           false, false, 1, true,  1, true },
    { "a failed lookup: no miss",    nullptr,           false, false, 2, true,  1, false },
    { "no wiki download allowed",    nullptr,           false, false, 1, false, 1, true },
  };
  uint32_t id = 4100;
  for (const Case& c : cases)
  {
    // Every case gets its own id, from 4101 on, and with it its own asset folder and miss entry.
    // With a shared id, the miss of one case would suppress the lookup of the next.
    auto r = std::make_shared<CoverRecord> (++id);
    r->title_raw = "Game";
    // The path ends in a backslash because file names are appended to it directly.
    r->assets = dir.path () + L"\\" + std::to_wstring (id) + L"\\";
    CreateDirectoryW (r->assets.c_str (), nullptr);
    // Plain text under an image name is enough, since the test is about which file is chosen; it
    // also explains why no texture results.
    if (c.file != nullptr)
      ovtest::WriteFileText (r->assets + c.file, "not an image");
    r->pcgw = c.pcgw;
    r->lookUpAnswer = c.answer;
    if (c.priorMiss)
      collection.MetaDB_SetCoverMiss (r.get (), "igdb");
    log.clear ();
    library_texture_s texture;
    r->PrepareCover (c.download, texture, nullptr);
    EXPECT_EQ (r->lookUps, c.wantLookUps) << c.why;
    // Checked in every case, so the store is asked even when the asset folder already has a usable
    // cover.
    EXPECT_EQ (r->sourceFlag, c.download ? 1 : 0) << c.why << ": the store hears the worker's permission";
    if (c.wantLookUps > 0)
    {
      EXPECT_EQ (r->lookUpTarget, r->assets + L"cover-igdb.jpg") << c.why;
    }
    EXPECT_EQ (collection.MetaDB_IsCoverMiss (r.get (), "igdb", true), c.wantMiss) << c.why;
    EXPECT_EQ (texture.srv, nullptr) << c.why << ": no file decodes";
  }
}

// ---- Steam cover addresses looked up ahead ---------------------------------------------------------

TEST_F (Artwork, SteamCoverLookupsSkipStoreMissesAndTheFrameworkAndWaitForANewList)
{
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  auto wanted    = libtest::MakeRecord (4301, "Wanted", NARO_Store_Steam);
  auto missed    = libtest::MakeRecord (4302, "Missed", NARO_Store_Steam);
  auto framework = libtest::MakeRecord (NARO_FrameworkSteamAppId, "Framework", NARO_Store_Steam);
  auto custom    = libtest::MakeRecord (4303, "Custom");
  for (auto* r : { &wanted, &missed, &framework, &custom })
    (*r)->name = (*r)->title_raw;
  libtest::ListScope scope ({ wanted, missed, framework, custom });
  // A miss left on record for this game would drop it from the list and fail the test for the
  // wrong reason.
  collection.MetaDB_ClearCoverMisses (wanted.get ());
  collection.MetaDB_SetCoverMiss (missed.get (), "store");
  NARO_SteamCoverURIState& uris = NARO_SteamCoverURIState::GetInstance ();
  // Returns a copy made under the mutex, so the comparisons run after the lock is free again.
  const auto lookAhead = [&uris] {
    std::lock_guard<std::mutex> lock (uris.mutex);
    return uris.lookAhead;
  };

  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  // The games are handed over once per list generation, so without this step the call below might
  // do nothing.
  collection.libraryGeneration += 1;
  art.QueueSteamCoverLookups ();
  using list_t = std::vector<std::pair<uint32_t, std::string>>;
  EXPECT_EQ (lookAhead (), (list_t { { 4301u, "Wanted" } })) << "no store miss, no framework entry, no other store";

  // The same list again: nothing is handed over.
  NARO_Steam_QueueCoverURIRequests ({ });
  // The hand-over just before emptied the list on purpose. If this call did hand the games over
  // again, the entry for Wanted would be back.
  art.QueueSteamCoverLookups ();
  EXPECT_TRUE (lookAhead ().empty ()) << "only a new list generation hands the games over";
  collection.libraryGeneration += 1;
  art.QueueSteamCoverLookups ();
  EXPECT_EQ (lookAhead ().size (), 1u);
  NARO_Steam_QueueCoverURIRequests ({ });
  // The miss is stored with the collection and not with the record, so it is removed here for
  // later tests.
  collection.MetaDB_ClearCoverMisses (missed.get ());
}

// ---- Icon threads -------------------------------------------------------------------------------------

namespace
{
  // Zero is what _beginthreadex returns when it cannot start a thread.
  uintptr_t _NoThread (void*, unsigned, unsigned (__stdcall*) (void*), void*, unsigned, unsigned*) { return 0; }
  const naro_artwork_platform_s s_noThreads = { &_NoThread, nullptr };

  // An icon whose file is found only once the test lets it.
  struct IconRecord : libtest::TestRecord
  {
    explicit IconRecord (uint32_t id) : TestRecord (id) { }
    bool hasIcon = true;
    HANDLE gate = nullptr;        // the worker's file look-up waits for it
    // Atomic because the worker raises it while the test thread polls it.
    std::atomic<int> lookUps { 0 };
    bool HasStoreIcon (void) const override { return hasIcon; }
    std::wstring GetArtworkFile (int, const std::wstring&, bool* custom, bool* managed) override
    {
      ++lookUps;
      // The wait ends after 10 s at the latest, so a test that fails before it opens the gate does
      // not hold the worker for good.
      if (gate != nullptr)
        WaitForSingleObject (gate, 10000);
      // Reported as custom although no file follows, so that the reload test can see the flag
      // cleared when nothing loads.
      if (custom != nullptr)  *custom = true;
      if (managed != nullptr) *managed = false;
      return std::wstring ();
    }
  };
}

TEST_F (Artwork, IconThreadsStartOncePerGameAndUndoAFailedStart)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  auto noIcon = std::make_shared<IconRecord> (51);
  auto failed = std::make_shared<IconRecord> (52);
  auto ok     = std::make_shared<IconRecord> (53);
  noIcon->hasIcon = false;
  libtest::ListScope scope ({ noIcon, failed, ok });

  art.StartIconWorker (*noIcon);
  EXPECT_EQ (noIcon->icon.state, 0) << "nothing to load: no thread, the state stays";
  EXPECT_EQ (art.iconWorkersRunning, 0);

  NARO_LibraryArtwork_SetPlatform (&s_noThreads);
  art.StartIconWorker (*failed);
  // The icon states seen here are 0 for not started, 1 for a running thread and 2 for done. A
  // failed start goes straight to 2, so the next frames do not try again and again.
  EXPECT_EQ (failed->icon.state, 2) << "not tried again until the library loads again";
  EXPECT_EQ (art.iconWorkersRunning, 0) << "the count is restored";
  EXPECT_TRUE (log.has ("Something went wrong when spawning an icon worker thread..."));
  NARO_LibraryArtwork_SetPlatform (nullptr);

  art.StartIconWorker (*ok);
  // The result is taken in only by ApplyWorkerResults on this thread, so state and count can be
  // checked here even if the worker has already finished.
  EXPECT_EQ (ok->icon.state, 1);
  EXPECT_EQ (art.iconWorkersRunning, 1);
  ASSERT_EQ (art.runningWorkers.size (), 1u);
  // Nothing else in the test applies results, so the polled condition does it itself; waiting on
  // the count alone would run into the time limit.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { art.ApplyWorkerResults (); return art.iconWorkersRunning == 0; }, std::chrono::seconds (20)));
  EXPECT_EQ (ok->icon.state, 2) << "an icon that did not load is done too";
  EXPECT_EQ (ok->icon.view, nullptr);
  EXPECT_TRUE (art.runningWorkers.empty ()) << "its handle is closed with its result";
}

TEST_F (Artwork, IconReloadWaitsForTheRunningThreadAndAppliesItFirst)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  auto r = std::make_shared<IconRecord> (61);
  libtest::ListScope scope ({ r });
  // A manual-reset event stays set, so it lets the worker through and also the second look-up that
  // the reload makes on this thread. An auto-reset event would be used up by the worker, and the
  // reload would sit out its 10 s limit.
  r->gate = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  art.StartIconWorker (*r);
  // The reload must not start before the worker is inside its look-up, or there would be nothing
  // to wait for.
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return r->lookUps.load () == 1; }, std::chrono::seconds (20)));

  // The worker is held in its file look-up; the user's reload comes now.
  std::thread release ([&] { Sleep (300); SetEvent (r->gate); });
  // The release thread may already be sleeping when this clock starts, so the measured wait can
  // fall a little short of 300 ms. The bound of 250 ms leaves room for that.
  const auto start = std::chrono::steady_clock::now ();
  art.ReloadIconNow (*r);
  const auto waited = std::chrono::steady_clock::now () - start;
  release.join ();
  EXPECT_GE (waited, std::chrono::milliseconds (250)) << "the reload waited for the worker";
  EXPECT_EQ (r->lookUps.load (), 2) << "then looked up the file itself";
  EXPECT_EQ (art.iconWorkersRunning, 0) << "the worker's result was applied before the reload";
  EXPECT_EQ (r->icon.state, 2);
  EXPECT_FALSE (r->icon.isCustom) << "nothing loaded: the slot's flags say so";
  // Closed only now that both look-ups are over and the thread that sets the event is joined.
  CloseHandle (r->gate);
  r->gate = nullptr;
}
