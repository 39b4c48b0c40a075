// The grid's animated thumbnails: the entries the grid's requests make, the worker limits,
// eviction within the budget, the results' hand-over, the clocks and the shared timer, and
// a build and a load on a real device.
#include <gtest/gtest.h>

#include <windows.h>
#include <process.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/pela_image_test_bytes.h"
#include "harness/harness.h"
#include "harness/log_capture.h"
#include "library_art_fakes.h"
#include "harness/launcher/library_tab_test_support.h"
#include "library_ui_device.h"
#include "tabs/library/library_anim_textures.h"
#include "tabs/library/library_cover.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"

using namespace pela_test;

namespace
{
  constexpr uint64_t MB = 1ull << 20;
  using entry_s = NARO_LibraryArtwork::anim_thumbnail_s;

  using libtest::CountedView;

  // Threads the service starts are made suspended and kept until the test lets them run.
  std::mutex          s_heldLock;
  std::vector<HANDLE> s_held;
  uintptr_t _HeldThread (void* security, unsigned stack, unsigned (__stdcall* start) (void*), void* argument, unsigned, unsigned* id)
  {
    const uintptr_t thread = _beginthreadex (security, stack, start, argument, CREATE_SUSPENDED, id);
    HANDLE own = nullptr;
    DuplicateHandle (GetCurrentProcess (), reinterpret_cast<HANDLE> (thread), GetCurrentProcess (), &own, 0, FALSE, DUPLICATE_SAME_ACCESS);
    std::lock_guard<std::mutex> guard (s_heldLock);
    s_held.push_back (own);
    return thread;
  }
  void RunHeld (void)
  {
    std::lock_guard<std::mutex> guard (s_heldLock);
    for (HANDLE t : s_held)
    {
      ResumeThread (t);
      EXPECT_EQ (WaitForSingleObject (t, 20000), WAIT_OBJECT_0);
      CloseHandle (t);
    }
    s_held.clear ();
  }
  std::vector<uint32_t> s_timerCalls;
  bool _RecordTimer (uint32_t ms) { s_timerCalls.push_back (ms); return true; }
  const naro_artwork_platform_s s_held_     = { &_HeldThread, nullptr, nullptr, nullptr, &_RecordTimer };
  const naro_artwork_platform_s s_realThreads = { &_beginthreadex, nullptr, nullptr, nullptr, &_RecordTimer };

  using libtest::WriteBytes;

  using libtest::ColourGif;

  struct GridRecord : libtest::TestRecord
  {
    explicit GridRecord (uint32_t id) : TestRecord (id) { }
    std::wstring assets;
    std::wstring GetAssetsFolder (void) const override { return assets; }
  };

  class AnimThumbnails : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      savedMode = s.iLibraryAnimatedCovers;
      savedMB   = s.iLibraryGridAnimationMemory;
      s.iLibraryAnimatedCovers      = 2;  // when hovered
      s.iLibraryGridAnimationMemory = 100;
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.thumbnailSize [0] = 40;
      art.thumbnailSize [1] = 60;
      s_timerCalls.clear ();
      Reset ();
    }
    void TearDown (void) override
    {
      Reset ();
      for (auto& r : records)
        r->thumbnail.view = nullptr;  // counted stand-ins: nothing to release
      NARO_LibraryArtwork_SetPlatform (nullptr);
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.iLibraryAnimatedCovers      = savedMode;
      s.iLibraryGridAnimationMemory = savedMB;
    }
    static void Reset (void)
    {
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.ApplyWorkerResults ();
      art.ReleaseAllAnimatedThumbnails ();
      art.ReleaseAnimatedCover ();
      art.animCoverState = 0;
      art.animCoverKey = art.animCoverRequestKey = NARO_App_NoKey ();
      art.animCoverPath.clear ();
      art.animCoverRequested = art.animCoverWorkerBusy = false;
      art.animThumbnailBuildersRunning = art.animThumbnailLoadersRunning = 0;
      art.animThumbnailsPending = art.gridAnimMemoryInsufficient = false;
      art.animTimerArmed = false;
      NARO_ReleaseQueuedResources ();
    }
    // A grid game whose thumbnail shows the animated cover file "cover.gif".
    std::shared_ptr<GridRecord> Record (const bytes_t* cover = nullptr)
    {
      auto r = std::make_shared<GridRecord> (++id);
      r->title_raw = "Game " + std::to_string (id);
      r->assets = dir.path () + L"\\g" + std::to_wstring (id) + L"\\";
      CreateDirectoryW (r->assets.c_str (), nullptr);
      r->thumbnail.path = r->assets + L"cover.gif";
      if (cover != nullptr)
        WriteBytes (r->thumbnail.path, *cover);
      r->thumbnail.view = still.Give ();
      still.Release ();  // the record holds no real reference
      records.push_back (r);
      return r;
    }
    // An entry that plays, of bytes, drawn and hovered at the given frames and times.
    entry_s& Playing (uint32_t key, uint64_t bytes, int drawnFrame, uint32_t drawnTime, int hoveredFrame = -1, uint32_t hoveredTime = 0)
    {
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      auto e = std::make_unique<entry_s> ();
      e->key = { 3u, key };
      e->state = NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE;
      e->cacheUsable = true;
      e->bytes = bytes;
      e->lastDrawnFrame = drawnFrame;  e->lastDrawnTime = drawnTime;
      e->lastHoveredFrame = hoveredFrame;  e->lastHoveredTime = hoveredTime;
      e->frameEnds  = { 100000, 200000 };
      e->loopLength = 200000;
      art.animThumbnailBytes += bytes;
      art.animThumbnails.push_back (std::move (e));
      return *art.animThumbnails.back ();
    }
    int savedMode = 0, savedMB = 0;
    uint32_t id = 9100;
    CountedView still;
    std::vector<std::shared_ptr<GridRecord>> records;
    ovtest::TempDir dir { L"anim_grid" };
    ovtest::LogCapture log;
  };
}

// Every drawn cell makes its entry; one build and two loads run at once, the hovered cell
// first; a hovered cell without a cache plays the full-size cover meanwhile.
TEST_F (AnimThumbnails, RequestsMakeEntriesWithinTheWorkerLimits)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_LibraryArtwork_SetPlatform (&s_held_);
  for (int i = 0; i < 6; ++i)
    Record ();
  // Three of them have a fresh cache already.
  for (int i = 3; i < 6; ++i)
  {
    std::wstring cache = NARO_LibraryArtwork::GetThumbnailPath (*records [i], art.thumbnailSize);
    cache.replace (cache.size () - 4, 4, L".anim");
    WriteBytes (records [i]->thumbnail.path, { 'G', 'I', 'F' });
    WriteBytes (cache, { 'O', 'V', 'A', 'N' });
  }
  libtest::ListScope scope ({ records.begin (), records.end () });
  auto noCover = Record ();
  noCover->thumbnail.path.clear ();  // a still cover: no entry

  NARO_UIFrameNumber = 10;
  for (auto& r : records)
    art.RequestAnimatedThumbnail (*r, false);
  ASSERT_EQ (art.animThumbnails.size (), 6u);
  const entry_s& first = *art.animThumbnails [0];
  EXPECT_EQ (first.sourcePath, records [0]->thumbnail.path);
  EXPECT_EQ (first.cachePath, records [0]->assets + L"cover-thumb-40x60.anim");
  EXPECT_FALSE (first.cacheUsable);
  EXPECT_TRUE (art.animThumbnails [3]->cacheUsable);
  EXPECT_EQ (first.lastDrawnFrame, 10);
  EXPECT_EQ (first.lastHoveredFrame, -1);
  EXPECT_FALSE (art.animCoverRequested) << "nothing hovered";

  art.UpdateAnimatedThumbnails (1000000);
  EXPECT_EQ (art.animThumbnailBuildersRunning, 1);
  EXPECT_EQ (art.animThumbnailLoadersRunning, 2);
  int working = 0;
  for (const auto& e : art.animThumbnails)
    working += e->state == NARO_LibraryArtwork::ANIM_THUMB_WORKING;
  EXPECT_EQ (working, 3);
  EXPECT_TRUE (art.animThumbnails [0]->building);
  EXPECT_EQ (art.animThumbnails [1]->state, NARO_LibraryArtwork::ANIM_THUMB_NONE);

  // Hovering a cell whose cache is missing: the full-size cover is asked for; no second build.
  NARO_UIFrameNumber = 11;
  art.RequestAnimatedThumbnail (*records [2], true);
  EXPECT_TRUE (art.animCoverRequested);
  EXPECT_TRUE (NARO_App_KeyEquals (art.animCoverRequestKey, libtest::Key (*records [2])));
  EXPECT_EQ (art.animCoverRequestPath, records [2]->thumbnail.path);
  art.UpdateAnimatedThumbnails (1000000);
  EXPECT_EQ (art.animThumbnailBuildersRunning, 1);
  EXPECT_EQ (s_held.size (), 3u);

  // A changed cover file makes a new entry.
  records [1]->thumbnail.path = records [1]->assets + L"cover.webp";
  art.RequestAnimatedThumbnail (*records [1], false);
  EXPECT_EQ (art.animThumbnails.size (), 6u);
  EXPECT_EQ (art.animThumbnails.back ()->sourcePath, records [1]->thumbnail.path);

  // The workers end (their files are not animated): counts back to 0, the entries failed.
  RunHeld ();
  art.ApplyWorkerResults ();
  EXPECT_EQ (art.animThumbnailBuildersRunning, 0);
  EXPECT_EQ (art.animThumbnailLoadersRunning, 0);
  EXPECT_EQ (art.animThumbnails [0]->state, NARO_LibraryArtwork::ANIM_THUMB_FAILED);

  // Budget 0: no entries; a hovered cell plays the full-size cover instead.
  NARO_RegistrySettings::GetInstance ().iLibraryGridAnimationMemory = 0;
  art.ReleaseAllAnimatedThumbnails ();
  art.animCoverRequested = false;
  art.RequestAnimatedThumbnail (*records [4], false);
  EXPECT_FALSE (art.animCoverRequested);
  art.RequestAnimatedThumbnail (*records [4], true);
  EXPECT_TRUE (art.animCoverRequested);
  EXPECT_TRUE (art.animThumbnails.empty ());
  EXPECT_EQ (art.UpdateAnimatedThumbnails (1000000), 0u);
  art.animCoverRequested = false;
}

// Room is made from entries not drawn in the last two frames, least recently drawn first;
// a hovered newcomer also takes it from visible entries, least recently hovered first.
TEST_F (AnimThumbnails, EvictionFreesTheLeastRecentlyShown)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_UIFrameNumber = 100;
  struct case_s { const char* why; uint64_t needed; bool visible; bool fits; std::vector<int> kept; };
  const case_s cases [] = {
    { "out of view, oldest first",           30 * MB, false, true,  { 1, 0, 1 } },
    { "visible ones only when hovered",      70 * MB, false, false, { 1, 0, 0 } },
    { "hovered: visible, oldest hover first", 70 * MB, true,  true,  { 0, 0, 0 } },
    { "more than the budget",                101 * MB, true, false, { 1, 1, 1 } },
    { "room already",                        0,       false, true,  { 1, 1, 1 } },
  };
  for (const case_s& c : cases)
  {
    art.ReleaseAllAnimatedThumbnails ();
    Playing (1, 40 * MB, 100, 1000, 90, 500);   // in view now
    Playing (2, 40 * MB, 98,  900);             // gone two frames ago
    Playing (3, 20 * MB, 95,  950);
    if (c.needed == 0)
      art.animThumbnailBytes = 90 * MB;
    EXPECT_EQ (art.EvictAnimatedThumbnails (c.needed, nullptr, c.visible), c.fits) << c.why;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ (art.animThumbnails [i]->state == NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE, c.kept [i] == 1) << c.why << ", entry " << i;
  }
  // Released entries go back to 3 (cache usable) and the byte count never below 0.
  EXPECT_EQ (art.animThumbnails [0]->state, NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE);
  art.animThumbnailBytes = 10 * MB;
  art.animThumbnails [0]->cacheUsable = false;
  EXPECT_TRUE (art.ReleaseAnimatedThumbnail (*art.animThumbnails [0]));
  EXPECT_EQ (art.animThumbnails [0]->state, NARO_LibraryArtwork::ANIM_THUMB_NONE);
  EXPECT_EQ (art.animThumbnailBytes, 0u);
  EXPECT_FALSE (art.ReleaseAnimatedThumbnail (*art.animThumbnails [0])) << "nothing held";
}

// A result becomes the entry's frames when it is the entry's own and fits; one that does
// not fit leaves the entry at 3 or 4 and its views released.
TEST_F (AnimThumbnails, ResultsFillTheEntryWhenTheyFit)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_UIFrameNumber = 200;
  const auto result = [&] (entry_s& e, std::vector<CountedView>& views, uint64_t bytes) {
    e.state  = NARO_LibraryArtwork::ANIM_THUMB_WORKING;
    e.serial = ++art.animThumbnailSerial;
    ++art.animThumbnailLoadersRunning;
    NARO_LibraryArtwork::worker_result_s r;
    r.kind = NARO_LibraryArtwork::RESULT_ANIM_THUMBNAIL;
    r.key = e.key; r.generation = e.serial; r.epoch = art.epoch.load ();
    r.succeeded = true;
    r.frameBytes = bytes;
    for (size_t i = 0; i < views.size (); ++i)
    {
      library_texture_s t;
      t.srv = views [0].Give ();  // one shared sheet
      t.size [0] = 40; t.size [1] = 60;
      t.uv0 [0] = 0.5f * i; t.uv1 [0] = 0.5f * (i + 1);
      r.frames.push_back (std::move (t));
      r.frameDurations.push_back (50000 + 10000 * uint32_t (i));
    }
    art.PushResult (std::move (r));
    art.ApplyWorkerResults ();
    NARO_ReleaseQueuedResources ();
  };
  entry_s& visible = Playing (1, 60 * MB, 200, 5000, 200, 5000);  // drawn and hovered now
  entry_s& fresh = Playing (2, 0, 200, 5000);
  fresh.state = NARO_LibraryArtwork::ANIM_THUMB_NONE;
  fresh.frameEnds.clear ();
  fresh.cachePath = dir / L"fresh.anim";  // a usable cache: no cover source beside it
  WriteBytes (fresh.cachePath, { 'O', 'V', 'A', 'N' });

  std::vector<CountedView> sheet (2);
  result (fresh, sheet, 50 * MB);
  EXPECT_EQ (fresh.state, NARO_LibraryArtwork::ANIM_THUMB_CACHED) << "no room: the visible entry stays";
  EXPECT_EQ (sheet [0].refs.load (), 0);
  EXPECT_EQ (art.animThumbnailLoadersRunning, 0);
  DeleteFileW (fresh.cachePath.c_str ());
  result (fresh, sheet, 50 * MB);
  EXPECT_EQ (fresh.state, NARO_LibraryArtwork::ANIM_THUMB_FAILED) << "no room and no cache";

  result (fresh, sheet, 30 * MB);
  ASSERT_EQ (fresh.state, NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE);
  EXPECT_EQ (fresh.frameEnds, (std::vector<uint64_t> { 50000, 110000 }));
  EXPECT_EQ (fresh.loopLength, 110000u);
  EXPECT_FLOAT_EQ (fresh.frameUVs [1].uv0 [0], 0.5f);
  EXPECT_EQ (fresh.frameSize [1], 60.0f);
  EXPECT_EQ (sheet [0].refs.load (), 2) << "both frames hold the sheet";
  EXPECT_EQ (art.animThumbnailBytes, 90 * MB);
  EXPECT_EQ (visible.state, NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE);

  // Someone else's serial, or a result after the library reloaded: dropped.
  std::vector<CountedView> late (2);
  fresh.state = NARO_LibraryArtwork::ANIM_THUMB_WORKING;
  NARO_LibraryArtwork::worker_result_s r;
  r.kind = NARO_LibraryArtwork::RESULT_ANIM_THUMBNAIL;
  r.key = fresh.key; r.generation = fresh.serial - 1; r.epoch = art.epoch.load (); r.succeeded = true;
  library_texture_s t;
  t.srv = late [0].Give ();
  r.frames.push_back (std::move (t));
  art.PushResult (std::move (r));
  art.ApplyWorkerResults ();
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (late [0].refs.load (), 0);
  EXPECT_EQ (fresh.state, NARO_LibraryArtwork::ANIM_THUMB_WORKING);
  fresh.state = NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE;
  art.ReleaseAllAnimatedThumbnails ();
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (sheet [0].refs.load (), 0);
  EXPECT_EQ (art.animThumbnailBytes, 0u);
}

// A hovered entry plays and pauses where it stopped when the mouse leaves; under Always
// every drawn entry plays; the sooner of the cover's and the grid's frame changes arms
// timer 1348.
TEST_F (AnimThumbnails, ClocksPlayWhenHoveredAndShareTheTimer)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_LibraryArtwork_SetPlatform (&s_held_);
  NARO_UIFrameNumber = 300;
  entry_s& a = Playing (1, MB, 300, 0, 300, 0);  // hovered now
  entry_s& b = Playing (2, MB, 300, 0);          // drawn only
  a.frameEnds = { 30000, 200000 };
  EXPECT_EQ (art.UpdateAnimatedThumbnails (5000000), 30000u);
  EXPECT_EQ (a.clockStart, 5000000u);
  EXPECT_EQ (b.clockStart, 0u) << "not hovered: paused";

  NARO_UIFrameNumber = 301;  // the mouse left at 5.04 s
  a.lastDrawnFrame = b.lastDrawnFrame = 301;
  EXPECT_EQ (art.UpdateAnimatedThumbnails (5040000), 0u);
  EXPECT_EQ (a.clockStart, 0u);
  EXPECT_EQ (a.clockOffset, 40000u);

  NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers = 3;
  EXPECT_EQ (art.UpdateAnimatedThumbnails (6000000), 100000u) << "b from its start (100 ms to go) before a from 40 ms (160)";
  EXPECT_NE (b.clockStart, 0u);

  // The cover's next change (0.4 ms) is sooner than the grid's: it arms the timer.
  CountedView f0, f1;
  art.animCoverKey   = { 3u, 77u };
  art.animCoverPath  = L"C:\\covers\\c.gif";
  art.animCoverState = NARO_LibraryArtwork::ANIM_COVER_PLAYING;
  art.animCoverFrames = { f0.Give (), f1.Give () };
  art.animCoverFrameEnds = { 400, 100000 };
  art.animCoverLoopLength = 100000;
  NARO_CurrentTimeMs = 6000;
  NARO_CurrentTimeUs = 6000000;
  art.animCoverRequested   = true;
  art.animCoverRequestKey  = art.animCoverKey;
  art.animCoverRequestPath = art.animCoverPath;
  art.UpdateAnimations ();
  EXPECT_EQ (s_timerCalls, (std::vector<uint32_t> { 10 }));
  // Without the cover the grid's 100 ms wins.
  art.animTimerArmed = false;
  art.UpdateAnimations ();
  EXPECT_EQ (s_timerCalls.back (), 100u);
  art.ReleaseAnimatedCover ();
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (f0.refs.load (), 0);

  // Animated covers switched off: every entry goes on the next frame.
  NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers = 0;
  art.UpdateAnimations ();
  EXPECT_TRUE (art.animThumbnails.empty ());
  EXPECT_EQ (art.animThumbnailBytes, 0u);
}

// ---- On a real device -------------------------------------------------------------------

TEST_F (AnimThumbnails, BuiltOnceThenLoadedFromItsCache)
{
  libtest::UiDevice device;
  ASSERT_TRUE (device.ok ());
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  NARO_LibraryArtwork_SetPlatform (&s_realThreads);
  const bytes_t gif = ColourGif (80, 120, 6);
  auto r = Record (&gif);
  libtest::ListScope scope ({ r });
  const auto settle = [&] (const entry_s& e) {
    const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (30);
    while (e.state == NARO_LibraryArtwork::ANIM_THUMB_WORKING && std::chrono::steady_clock::now () < until)
    {
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
      art.ApplyWorkerResults ();
    }
    return e.state != NARO_LibraryArtwork::ANIM_THUMB_WORKING;
  };

  NARO_UIFrameNumber = 400;
  art.RequestAnimatedThumbnail (*r, false);
  art.UpdateAnimatedThumbnails (1000000);
  ASSERT_EQ (art.animThumbnails.size (), 1u);
  entry_s& e = *art.animThumbnails [0];
  EXPECT_TRUE (e.building);
  ASSERT_TRUE (settle (e));
  ASSERT_EQ (e.state, NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE);
  EXPECT_TRUE (e.cacheUsable);
  EXPECT_TRUE (ovtest::FileExists (e.cachePath));
  ASSERT_EQ (e.frames.size (), 6u);
  EXPECT_EQ (e.frames [0], e.frames [5]) << "one shared sheet";
  EXPECT_EQ (e.frameSize [0], 40.0f);
  EXPECT_GT (e.bytes, 0u);
  EXPECT_EQ (art.animThumbnailBytes, e.bytes);
  EXPECT_EQ (log.count ("[Image Processing] Built an animated thumbnail, in shared textures (6 frames, "), 1u);

  // Evicted, then drawn again: loaded back without a decode.
  art.ReleaseAnimatedThumbnail (e);
  EXPECT_EQ (e.state, NARO_LibraryArtwork::ANIM_THUMB_CACHED);
  const uint32_t decodes = NARO_Lib_AnimDecodes ();
  NARO_UIFrameNumber = 401;
  art.RequestAnimatedThumbnail (*r, false);
  art.UpdateAnimatedThumbnails (1000000);
  EXPECT_FALSE (e.building);
  ASSERT_TRUE (settle (e));
  EXPECT_EQ (e.state, NARO_LibraryArtwork::ANIM_THUMB_PLAYABLE);
  EXPECT_EQ (NARO_Lib_AnimDecodes (), decodes);
  EXPECT_EQ (log.count ("[Image Processing] Loaded an animated thumbnail, in shared textures (6 frames, "), 1u);
}
