// The selected game's animated cover: the clock and timer rules, the hand-over of the
// worker's results, the playback clock across pauses and releases, timer 1348, and the
// worker on a real device (the ".anim" cache, the replacement of decoded frames, bad files).
#include <gtest/gtest.h>

#include <windows.h>
#include <process.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/pela_image_test_bytes.h"
#include "harness/alloc_counter.h"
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
  using libtest::CountedView;

  // Timer 1348 as the service asks for it, and the threads it starts.
  std::vector<uint32_t> s_animCoverTimerCalls;  // ms; 0 for a kill
  bool _AnimCoverRecordTimer (uint32_t ms) { s_animCoverTimerCalls.push_back (ms); return true; }
  std::atomic<int> s_threadsAsked { 0 };
  uintptr_t _AnimCoverNoThread (void*, unsigned, unsigned (__stdcall*) (void*), void*, unsigned, unsigned*)
  {
    ++s_threadsAsked;
    return 0;
  }
  const naro_artwork_platform_s s_animCoverNoThreads   = { &_AnimCoverNoThread, nullptr, nullptr, nullptr, &_AnimCoverRecordTimer };
  const naro_artwork_platform_s s_animCoverRealThreads = { &_beginthreadex, nullptr, nullptr, nullptr, &_AnimCoverRecordTimer };

  void SetClock (uint32_t ms, uint64_t us)
  {
    NARO_CurrentTimeMs = ms;
    NARO_CurrentTimeUs = static_cast<int64_t> (us);
  }

  using libtest::WriteBytes;

  using libtest::ColourGif;

  // The service's animated cover back to nothing held and nothing asked; the release
  // queue flushed.
  void ResetAnimCover (void)
  {
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    art.ApplyWorkerResults ();
    art.ReleaseAnimatedCover ();
    art.animCoverState = NARO_LibraryArtwork::ANIM_COVER_NONE;
    art.animCoverKey = art.animCoverRequestKey = NARO_App_NoKey ();
    art.animCoverPath.clear ();
    art.animCoverRequestPath.clear ();
    art.animCoverRequested = art.animCoverWorkerBusy = false;
    art.animTimerArmed = false;
    art.animTimerDue   = 0;
    art.animTimerFrame = -1;
    NARO_ReleaseQueuedResources ();
  }

  class AnimCover : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      savedMode = NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers;
      NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers = 3;
      NARO_LibraryArtwork_SetPlatform (&s_animCoverNoThreads);
      s_animCoverTimerCalls.clear ();
      s_threadsAsked = 0;
      ResetAnimCover ();
    }
    void TearDown (void) override
    {
      ResetAnimCover ();
      NARO_LibraryArtwork_SetPlatform (nullptr);
      NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers = savedMode;
    }
    // The cover pane's request for this frame.
    void Ask (naro_app_key_t key, const std::wstring& path)
    {
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.animCoverRequested   = true;
      art.animCoverRequestKey  = key;
      art.animCoverRequestPath = path;
    }
    // A playing cover of the given frame durations (us), its views the counted ones.
    void Play (naro_app_key_t key, const std::vector<uint32_t>& durations, std::vector<CountedView>& views)
    {
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.animCoverKey   = key;
      art.animCoverPath  = L"C:\\covers\\a.gif";
      art.animCoverState = NARO_LibraryArtwork::ANIM_COVER_LOADING;
      NARO_LibraryArtwork::worker_result_s r;
      r.kind       = NARO_LibraryArtwork::RESULT_ANIM_COVER;
      r.key        = key;
      r.generation = art.animCoverGeneration.load ();
      r.epoch      = art.epoch.load ();
      for (size_t i = 0; i < durations.size (); ++i)
      {
        library_texture_s t;
        t.srv = views [i].Give ();
        t.size [0] = 300;
        t.size [1] = 450;
        r.frames.push_back (std::move (t));
      }
      r.frameDurations = durations;
      art.PushResult (std::move (r));
      art.ApplyWorkerResults ();
    }
    int savedMode = 0;
    ovtest::LogCapture log;
  };

  const naro_app_key_t A { 3u, 11u }, B { 3u, 12u };
}

TEST (AnimClock, FramesPositionsAndTimerDelays)
{
  const std::vector<uint64_t> ends = { 100000, 250000, 400000 };
  struct frame_s { uint64_t position; size_t frame; uint64_t next; };
  const frame_s frames [] = {
    { 0, 0, 100000 },      { 99999, 0, 1 },     { 100000, 1, 150000 }, { 100001, 1, 149999 },
    { 250000, 2, 150000 }, { 399999, 2, 1 },    { 400000, 3, 1 },      { 900000, 3, 1 },
  };
  for (const frame_s& f : frames)
  {
    EXPECT_EQ (NARO_Lib_AnimFrameAt (ends, f.position), f.frame) << f.position;
    EXPECT_EQ (NARO_Lib_AnimTimeToNextFrame (ends, f.position), f.next) << f.position;
  }
  EXPECT_EQ (NARO_Lib_AnimFrameAt ({ }, 0), 0u);

  // Paused: the offset; running: the offset plus the time since the start, around the loop.
  EXPECT_EQ (NARO_Lib_AnimPosition (120, 0, 999999, 400000), 120u);
  EXPECT_EQ (NARO_Lib_AnimPosition (120, 1000, 1000 + 400000 + 30, 400000), 150u);
  EXPECT_EQ (NARO_Lib_AnimPosition (5, 1000, 2000, 0), 0u) << "no loop: no position";

  struct delay_s { uint64_t us; uint32_t ms; };
  const delay_s delays [] = {
    { 400, 1 }, { 1000, 1 }, { 1001, 2 }, { 2500200, 2501 }, { 0, 0 },
    { 5000000000000ull, static_cast<uint32_t> (INT_MAX) }, { UINT64_MAX, static_cast<uint32_t> (INT_MAX) },
  };
  for (const delay_s& d : delays)
    EXPECT_EQ (NARO_Lib_AnimTimerDelayMs (d.us), d.ms) << d.us;
}

// Which worker results become the playing cover: only the current one, in the state it
// was asked in; a replacement swaps the frames of a playing cover and nothing else.
TEST_F (AnimCover, ResultsApplyOnlyWhileCurrent)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  std::vector<CountedView> first (3), second (2), stale (2);
  Play (A, { 100000, 100000, 200000 }, first);
  ASSERT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_PLAYING);
  EXPECT_EQ (art.animCoverFrameEnds, (std::vector<uint64_t> { 100000, 200000, 400000 }));
  EXPECT_EQ (art.animCoverLoopLength, 400000u);
  EXPECT_EQ (art.animCoverFrameSize [0], 300.0f);
  EXPECT_EQ (art.animCoverFrames [2], first [2].Id ());

  const auto result = [&] (std::vector<CountedView>& views, naro_app_key_t key, int generation, int epoch, bool replacement) {
    NARO_LibraryArtwork::worker_result_s r;
    r.kind = NARO_LibraryArtwork::RESULT_ANIM_COVER;
    r.key = key; r.generation = generation; r.epoch = epoch; r.replacement = replacement;
    for (CountedView& v : views)
    {
      library_texture_s t;
      t.srv = v.Give ();
      t.size [0] = 152; t.size [1] = 228;
      r.frames.push_back (std::move (t));
      r.frameDurations.push_back (50000);
    }
    return r;
  };
  const int g = art.animCoverGeneration.load (), e = art.epoch.load ();
  struct stale_s { const char* why; naro_app_key_t key; int generation, epoch; bool replacement; };
  const stale_s stales [] = {
    { "an older generation",  A, g - 1, e,     true },
    { "another game",         B, g,     e,     true },
    { "an older epoch",       A, g,     e - 1, true },
    { "a first result while playing", A, g, e, false },
  };
  art.animCoverWorkerBusy = true;
  for (const stale_s& s : stales)
  {
    art.PushResult (result (stale, s.key, s.generation, s.epoch, s.replacement));
    art.ApplyWorkerResults ();
    NARO_ReleaseQueuedResources ();
    EXPECT_EQ (art.animCoverFrames [0], first [0].Id ()) << s.why;
    EXPECT_EQ (stale [0].refs.load (), 0) << s.why << ": its views released";
  }
  EXPECT_FALSE (art.animCoverWorkerBusy) << "a first result ends the worker's turn, stale or not";

  // The cache's frames replace the decoded ones; the worker's flag is left alone.
  art.animCoverWorkerBusy = true;
  art.PushResult (result (second, A, g, e, true));
  art.ApplyWorkerResults ();
  NARO_ReleaseQueuedResources ();
  EXPECT_TRUE (art.animCoverWorkerBusy);
  ASSERT_EQ (art.animCoverFrames.size (), 2u);
  EXPECT_EQ (art.animCoverFrames [0], second [0].Id ());
  EXPECT_EQ (art.animCoverLoopLength, 100000u);
  EXPECT_EQ (art.animCoverFrameSize [0], 152.0f);
  EXPECT_EQ (first [0].refs.load (), 0) << "the decoded frames went to the release queue";

  // A replacement of one frame changes nothing.
  std::vector<CountedView> single (1);
  art.PushResult (result (single, A, g, e, true));
  art.ApplyWorkerResults ();
  EXPECT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_PLAYING);
  EXPECT_EQ (art.animCoverFrames.size (), 2u);

  // Released: frames gone, state 0, the worker's result is stale from now on.
  EXPECT_TRUE (art.ReleaseAnimatedCover ());
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (second [0].refs.load (), 0);
  EXPECT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_NONE);
  EXPECT_GT (art.animCoverGeneration.load (), g);
  EXPECT_FALSE (art.ReleaseAnimatedCover ()) << "nothing held";
  art.animCoverWorkerBusy = false;
}

// A cover that gives fewer than two frames fails, and is not asked for again until the
// game or the file changes; a thread that cannot start fails the same way.
TEST_F (AnimCover, AFailedCoverWaitsForAnotherGameOrFile)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  SetClock (1000, 1000000);
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  EXPECT_EQ (s_threadsAsked.load (), 1);
  EXPECT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_FAILED);
  EXPECT_FALSE (art.animCoverWorkerBusy);
  EXPECT_EQ (log.count ("Failed to start the animated cover worker thread!"), 1u);

  for (int frame = 0; frame < 3; ++frame)
  {
    Ask (A, L"C:\\covers\\a.gif");
    art.UpdateAnimations ();
  }
  art.ReleaseAnimatedCover ();
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  EXPECT_EQ (s_threadsAsked.load (), 1) << "failed stays failed, also across a release";

  Ask (A, L"C:\\covers\\a-new.gif");
  art.UpdateAnimations ();
  EXPECT_EQ (s_threadsAsked.load (), 2) << "another file";
  Ask (B, L"C:\\covers\\a-new.gif");
  art.UpdateAnimations ();
  EXPECT_EQ (s_threadsAsked.load (), 3) << "another game";

  // A one-frame result of a running worker fails it.
  art.animCoverState = NARO_LibraryArtwork::ANIM_COVER_LOADING;
  art.animCoverWorkerBusy = true;
  NARO_LibraryArtwork::worker_result_s r;
  r.kind = NARO_LibraryArtwork::RESULT_ANIM_COVER;
  r.key = B; r.generation = art.animCoverGeneration.load (); r.epoch = art.epoch.load ();
  CountedView one;
  library_texture_s t;
  t.srv = one.Give ();
  r.frames.push_back (std::move (t));
  r.frameDurations = { 100000 };
  art.PushResult (std::move (r));
  art.ApplyWorkerResults ();
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_FAILED);
  EXPECT_EQ (one.refs.load (), 0);
}

// The clock runs only in frames that ask for the cover: a pause keeps the position, the
// next request resumes from it; 30 s without a request release the frames.
TEST_F (AnimCover, PauseResumeAndTheIdleRelease)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  std::vector<CountedView> views (3);
  SetClock (1000, 1000000);
  Play (A, { 100000, 100000, 200000 }, views);
  EXPECT_EQ (art.GetAnimatedCoverFrame (A), nullptr) << "never started: paused at 0";

  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  float size [2] = { 0, 0 };
  EXPECT_EQ (art.GetAnimatedCoverFrame (A, size), views [0].Id ());
  EXPECT_EQ (size [1], 450.0f);
  EXPECT_EQ (art.GetAnimatedCoverFrame (B), nullptr) << "another game's cover";

  SetClock (1150, 1150000);  // 150 ms in: the second frame
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  EXPECT_EQ (art.GetAnimatedCoverFrame (A), views [1].Id ());

  SetClock (1160, 1160000);  // not asked: paused at 160 ms
  art.UpdateAnimations ();
  EXPECT_EQ (art.animCoverClockStart, 0u);
  EXPECT_EQ (art.animCoverClockOffset, 160000u);
  SetClock (9000, 9000000);
  art.UpdateAnimations ();
  EXPECT_EQ (art.GetAnimatedCoverFrame (A), views [1].Id ()) << "still where it stopped";

  SetClock (9100, 9100000);  // asked again: resumes from 160 ms
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  SetClock (9150, 9150000);
  EXPECT_EQ (art.GetAnimatedCoverFrame (A), views [2].Id ()) << "160 + 50 ms: the third frame";
  SetClock (9340, 9340000);
  EXPECT_EQ (art.GetAnimatedCoverFrame (A), views [0].Id ()) << "400 ms later: around the loop";

  // 30 s after the last request: released; a later request starts a new worker.
  SetClock (9100 + 30000, 0);
  art.UpdateAnimations ();
  EXPECT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_PLAYING) << "30000 ms is not more than 30000";
  SetClock (9100 + 30001, 0);
  art.UpdateAnimations ();
  EXPECT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_NONE);
  EXPECT_TRUE (art.animCoverFrames.empty ());
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (views [0].refs.load (), 0);
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  EXPECT_EQ (s_threadsAsked.load (), 1);
}

// Timer 1348 is armed for the next frame change, with a 10 ms floor, once per due time;
// nothing playing kills it; animations switched off release the cover on the next frame.
TEST_F (AnimCover, TheTimerFollowsTheNextFrameChange)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  std::vector<CountedView> views (3);
  SetClock (1000, 1000000);
  Play (A, { 400, 2500200, 100000 }, views);
  NARO_UIFrameNumber = 70;
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  EXPECT_EQ (s_animCoverTimerCalls, (std::vector<uint32_t> { 10 })) << "0.4 ms: the floor";
  EXPECT_TRUE (art.animTimerArmed);
  EXPECT_EQ (art.animTimerDue, 1001u) << "the due time without the floor";
  EXPECT_TRUE (art.IsAnimationTimerArmedThisFrame ());

  // The timer fired (the window procedure clears the flag): 0.5 ms in, the long frame.
  art.animTimerArmed = false;
  SetClock (1000, 1000500);
  NARO_UIFrameNumber = 71;
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  ASSERT_EQ (s_animCoverTimerCalls.size (), 2u);
  EXPECT_EQ (s_animCoverTimerCalls [1], 2501u) << "2500.1 ms rounds up";

  // A frame drawn in between asks for the same due time: not armed again.
  SetClock (1200, 1200500);
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  EXPECT_EQ (s_animCoverTimerCalls.size (), 2u);
  NARO_UIFrameNumber = 72;
  EXPECT_FALSE (art.IsAnimationTimerArmedThisFrame ());

  // Not asked for: paused, nothing plays, the timer goes.
  SetClock (1300, 1300500);
  art.UpdateAnimations ();
  EXPECT_EQ (s_animCoverTimerCalls.back (), 0u);
  EXPECT_FALSE (art.animTimerArmed);

  // Switched off: the held cover goes on the next frame, whatever is asked.
  NARO_RegistrySettings::GetInstance ().iLibraryAnimatedCovers = 0;
  Ask (A, L"C:\\covers\\a.gif");
  art.UpdateAnimations ();
  EXPECT_TRUE (art.animCoverFrames.empty ());
  EXPECT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_NONE);
  EXPECT_TRUE (NARO_App_KeyEquals (art.animCoverKey, NARO_App_NoKey ()));
  EXPECT_EQ (s_threadsAsked.load (), 0);
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (views [0].refs.load (), 0);
}

// ---- The worker on a real device ---------------------------------------------------------

namespace
{
  struct AnimCoverRecord : libtest::TestRecord
  {
    explicit AnimCoverRecord (uint32_t id) : TestRecord (id) { }
    std::wstring assets;
    std::wstring GetAssetsFolder (void) const override { return assets; }
  };

  // Applies results until the worker is done and, when asked, a replacement has come.
  bool AwaitWorker (const std::function<bool ()>& done)
  {
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (30);
    while (std::chrono::steady_clock::now () < until)
    {
      art.ApplyWorkerResults ();
      if (done ())
        return true;
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
  }

  DXGI_FORMAT FormatOf (ID3D11ShaderResourceView* view)
  {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = { };
    view->GetDesc (&desc);
    return desc.Format;
  }

  class AnimCoverWorker : public AnimCover
  {
  protected:
    void SetUp (void) override
    {
      AnimCover::SetUp ();
      NARO_LibraryArtwork_SetPlatform (&s_animCoverRealThreads);
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      ASSERT_TRUE (device.ok ());
    }
    std::shared_ptr<AnimCoverRecord> Record (const std::wstring& tag)
    {
      auto r = std::make_shared<AnimCoverRecord> (++id);
      r->title_raw = "Game " + std::to_string (id);
      r->assets = dir.path () + L"\\" + tag + L"\\";
      CreateDirectoryW (r->assets.c_str (), nullptr);
      return r;
    }
    // Asks for the record's cover once and waits for the worker's first result.
    bool Start (const app_record_s& r, const std::wstring& cover)
    {
      Ask (NARO_App_GetKey (r), cover);
      NARO_LibraryArtwork::GetInstance ().UpdateAnimations ();
      return AwaitWorker ([] { return ! NARO_LibraryArtwork::GetInstance ().animCoverWorkerBusy; });
    }
    libtest::UiDevice device;
    ovtest::TempDir   dir { L"anim_cover" };
    uint32_t          id = 8100;
  };
}

// No cache: the decoded frames play first and are replaced by the cache's once it is
// built; the next time the cache plays without a decode.
TEST_F (AnimCoverWorker, TheCacheReplacesTheDecodeAndPlaysWithoutOne)
{
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  auto r = Record (L"gif");
  const std::wstring cover = r->assets + L"cover.gif";
  WriteBytes (cover, ColourGif (40, 60, 6));
  libtest::ListScope scope ({ r });

  ASSERT_TRUE (Start (*r, cover));
  ASSERT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_PLAYING);
  ASSERT_EQ (art.animCoverFrames.size (), 6u);
  EXPECT_EQ (art.animCoverLoopLength, 6u * 50000u);
  const std::wstring cache = r->assets + L"cover-thumb-anim-40x60.anim";
  ASSERT_TRUE (AwaitWorker ([&] { return FormatOf (art.animCoverFrames [0]) == DXGI_FORMAT_BC1_UNORM; }))
    << "the compressed frames replace the decoded ones";
  EXPECT_TRUE (ovtest::FileExists (cache));
  EXPECT_FALSE (ovtest::FileExists (cache + L".tmp"));
  EXPECT_EQ (art.animCoverFrames.size (), 6u);
  EXPECT_EQ (art.animCoverFrameSize [0], 40.0f);

  art.ReleaseAnimatedCover ();
  art.animCoverKey = NARO_App_NoKey ();
  const uint32_t decodes = NARO_Lib_AnimDecodes ();
  ASSERT_TRUE (Start (*r, cover));
  EXPECT_EQ (art.animCoverState, NARO_LibraryArtwork::ANIM_COVER_PLAYING);
  EXPECT_EQ (NARO_Lib_AnimDecodes (), decodes) << "played from the cache";
  EXPECT_EQ (FormatOf (art.animCoverFrames [0]), DXGI_FORMAT_BC1_UNORM);
}

// Files that cannot play: each says why, the cover fails and the still cover stays; a
// damaged cache is refused and built again.  What the opening and the worker allocate (all
// threads) stays within the cover's budget, and a file refused for its frame count costs
// nothing of the size of one of its frames.
TEST_F (AnimCoverWorker, BadFilesFailWithTheirLine)
{
  ASSERT_TRUE (ovtest::AllocationCountingWorks ()) << "the program is linked with the wrapped allocators";
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  bytes_t hugeActl;
  Put32 (hugeActl, 0x80000000u); Put32 (hugeActl, 0);
  bytes_t brokenWebP = AnimatedWebP (4, 4, { { 4, 0xFF0000FFu }, { 4, 0x00FF00FFu } });
  for (size_t at = 12; at + 8 <= brokenWebP.size (); ++at)
    if (std::memcmp (brokenWebP.data () + at, "ANIM", 4) == 0)
    {
      brokenWebP [at + 4] = 0xF0; brokenWebP [at + 5] = 0xFF; brokenWebP [at + 6] = 0xFF; brokenWebP [at + 7] = 0x0F;
      break;
    }
  bytes_t cutGif = ColourGif (8, 8, 3);
  cutGif.resize (40);
  bytes_t shortCache;  // "OVAN", version 2, 1000 frames, and nothing more: 40 bytes
  PutText (shortCache, "OVAN");
  PutLE32 (shortCache, 2); PutLE32 (shortCache, 1000); PutLE32 (shortCache, 0);
  shortCache.resize (40, 0);

  // refusedFrame: for a file refused on its frame count before anything is made for its
  // frames, what making room for them would take at the least (one 512 x 512 canvas; the
  // cache's 1000 BC1 slices of 64 x 96); no single request may reach it.
  struct case_s { const char* name; const wchar_t* file; bytes_t bytes; bool cache; int state; const char* line; uint64_t refusedFrame; };
  const case_s cases [] = {
    { "APNG claiming 2^31 frames", L"cover.png", Png ({ Ihdr (2, 2, 8, 6), PngChunk ("acTL", hugeActl), PngChunk ("IDAT", { }) }),
      false, NARO_LibraryArtwork::ANIM_COVER_FAILED, "The animated cover cannot be played: ", 0 },
    { "1001 frames", L"cover.gif", Gif (512, 512, 1001), false, NARO_LibraryArtwork::ANIM_COVER_FAILED,
      "Animated cover has too many frames (1001): ", 512u * 512u * 4u },
    { "16385 px", L"cover.gif", Gif (16385, 2, 2), false, NARO_LibraryArtwork::ANIM_COVER_FAILED,
      "The animated cover cannot be played: ", 0 },
    { "cut GIF", L"cover.gif", cutGif, false, NARO_LibraryArtwork::ANIM_COVER_FAILED, "The animated cover cannot be played: ", 0 },
    { "WebP with a broken ANIM chunk", L"cover.webp", brokenWebP, false, NARO_LibraryArtwork::ANIM_COVER_FAILED,
      "The animated cover cannot be played: ", 0 },
    { ".anim of 1000 frames in 40 bytes", L"cover.gif", ColourGif (64, 96, 2), true, NARO_LibraryArtwork::ANIM_COVER_PLAYING,
      "Ignored an animated thumbnail cache that cannot be used (", 1000u * 64u * 96u / 2u },
  };
  CountedView still;
  int n = 0;
  for (const case_s& c : cases)
  {
    auto r = Record (L"bad" + std::to_wstring (++n));
    const std::wstring cover = r->assets + c.file;
    WriteBytes (cover, c.bytes);
    const std::wstring cache = r->assets + L"cover-thumb-anim-64x96.anim";
    if (c.cache)
    {
      Sleep (20);  // the cache must be newer than the cover to be read at all
      WriteBytes (cache, shortCache);
    }
    libtest::ListScope scope ({ r });
    art.pCoverSRV = still.Give ();
    art.coverKey  = NARO_App_GetKey (*r);
    log.clear ();
    ovtest::alloc_totals_s t;
    {
      ovtest::AllocationCount count;
      ASSERT_TRUE (Start (*r, cover)) << c.name;
      if (c.cache)
      {
        EXPECT_TRUE (AwaitWorker ([&] { return FormatOf (art.animCoverFrames [0]) == DXGI_FORMAT_BC1_UNORM; })) << c.name;
      }
      t = count.totals ();
    }
    EXPECT_EQ (art.animCoverState, c.state) << c.name;
    EXPECT_GE (log.count (c.line), 1u) << c.name;
    EXPECT_EQ (art.pCoverSRV, still.Id ()) << c.name << ": the still cover stays";
    EXPECT_LE (t.largest, NARO_LIB_ANIM_BUDGET_BYTES) << c.name << ": the largest single request";
    EXPECT_LE (t.bytes, NARO_LIB_ANIM_BUDGET_BYTES) << c.name << ": all requests together";
    if (c.refusedFrame != 0)
    {
      EXPECT_LT (t.largest, c.refusedFrame) << c.name << ": refused before anything is made for its frames";
    }
    if (c.cache)
    {
      std::ifstream in (cache.c_str (), std::ios::binary | std::ios::ate);
      EXPECT_GT (static_cast<long long> (in.tellg ()), 40) << c.name << ": built again";
    }
    art.ReleaseCurrentCover ();
    ResetAnimCover ();
  }
  EXPECT_EQ (still.refs.load (), 0);
}
