// The release queue, its drain and flush, and the efficiency-mode timer.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <dxgi1_3.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include <harness/log_capture.h>
#include <NARO/naro_d3d11_device.h>
#include <NARO/naro_efficiency.h>

#include "artwork_reset.h"
#include <NARO/naro_globals.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <tabs/library/library_cover.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // A COM object that counts its releases.
  struct Counted : IUnknown
  {
    // The count starts at 1 for the creator's reference. Release only decrements and does not
    // delete, so a Counted can live on the stack or in a vector and still be read once its count
    // is 0.
    std::atomic<long> refs { 1 };
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef (void) override { return static_cast<ULONG> (++refs); }
    ULONG STDMETHODCALLTYPE Release (void) override { return static_cast<ULONG> (--refs); }
  };

  class Resources : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The drain goes first because it can set NARO_ResourcesReleased and write log lines; the
      // resets below then wipe both, so entries left by an earlier test cannot show up in this
      // one.
      NARO_ReleaseQueuedResources ();
      NARO_ResourcesReleased = false;
      NARO_DeviceChangeState = 0;
      log.clear ();
    }
    void TearDown (void) override
    {
      NARO_DeviceChangeState = 0;
      NARO_ResourcesReleased = false;
      NARO_RegistrySettings::GetInstance ().bEfficiencyModeEngaged = false;
    }
    ovtest::LogCapture log;
  };

  // Streams the pointer as const void*, the form in which the expected log lines carry it.
  std::string Address (const void* p)
  {
    std::ostringstream s;
    s << p;
    return s.str ();
  }
}

TEST_F (Resources, EveryThreadPushesTheGuiThreadReleasesInOrder)
{
  // Sized once and never grown, so the addresses handed to the queue stay valid. Thread t owns the
  // slots t * 100 to t * 100 + 99; thread 2, for example, pushes 200 to 299.
  std::vector<Counted> objects (400);
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t)
    pushers.emplace_back ([&, t] {
      for (int i = 0; i < 100; ++i)
        NARO_ResourcesToFree.push (&objects [t * 100 + i]);
    });
  for (std::thread& p : pushers)
    p.join ();
  // Each pusher's objects leave in the order it gave them up.
  std::vector<int> lastOf (4, -1);
  // pop returns null once the queue is empty, which ends the loop. The -1 start values let
  // position 0 of each pusher pass the strict comparison.
  while (IUnknown* o = NARO_ResourcesToFree.pop ())
  {
    // The distance from the first element gives back the slot: 257 is pusher 257 / 100 = 2 at
    // position 257 % 100 = 57. Entries of different pushers may interleave freely; only the order
    // within one pusher is checked.
    const int index = static_cast<int> (static_cast<Counted*> (o) - objects.data ());
    EXPECT_GT (index % 100, lastOf [index / 100]);
    lastOf [index / 100] = index % 100;
    o->Release ();
  }
  EXPECT_TRUE (NARO_ResourcesToFree.empty ());
  // An entry that got lost would leave its count at 1, and one popped twice would take it to -1.
  for (const Counted& o : objects)
    EXPECT_EQ (o.refs.load (), 0);
}

TEST_F (Resources, TheDrainLogsWhatItReleased)
{
  Counted one;
  NARO_ResourcesToFree.push (&one);
  EXPECT_TRUE (log.has ("NARO_ResourcesToFree: Pushing " + Address (&one) + " to be released"));
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (one.refs.load (), 0);
  EXPECT_TRUE (log.has ("NARO_ResourcesToFree: Released " + Address (&one)));
  EXPECT_TRUE (NARO_ResourcesReleased.load ());

  log.clear ();
  // A drain of one entry logs its address, while a drain of five logs their number.
  Counted five [5];
  for (Counted& c : five)
    NARO_ResourcesToFree.push (&c);
  NARO_ReleaseQueuedResources ();
  EXPECT_TRUE (log.has ("NARO_ResourcesToFree: Released 5 resources"));
  for (const Counted& c : five)
    EXPECT_EQ (c.refs.load (), 0) << "one release per entry";
}

TEST_F (Resources, AnEmptyDrainReleasesNothingAndStillEndsAReload)
{
  // A reload that had nothing to queue (no texture loaded yet) must end as well: while it
  // is under way the Library tab is never shown, so waiting for a release froze the tab.
  NARO_DeviceChangeState = 2;
  // Zeroed so that a value of 1 or more after the drain can only come from the drain asking for a
  // frame.
  NARO_FramesToRender    = 0;
  NARO_ReleaseQueuedResources ();
  EXPECT_FALSE (NARO_ResourcesReleased.load ());
  EXPECT_EQ (NARO_DeviceChangeState, 0) << "the reload ends with the drain after its frame";
  EXPECT_GE (NARO_FramesToRender, 1) << "the frame after it is drawn";
  EXPECT_FALSE (log.has ("NARO_ResourcesToFree: Released"));
  NARO_FramesToRender = 0;

  Counted texture;
  NARO_ResourcesToFree.push (&texture);
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (NARO_DeviceChangeState, 0);
  NARO_DeviceChangeState = 1;
  NARO_ResourcesToFree.push (&texture);
  // The drain above took the count to 0, so it is set back to 1 for the entry that is still
  // queued.
  texture.refs = 1;
  NARO_ReleaseQueuedResources ();
  EXPECT_EQ (NARO_DeviceChangeState, 1) << "only a reload under way (2) is ended";
}

TEST_F (Resources, TheFlushRunsOnceAfterReleasesAndTrimsInEfficiencyMode)
{
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  // WARP renders in software, so the test does not depend on a graphics card; a hardware device is
  // tried only if WARP fails.
  for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_HARDWARE })
    if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &device, nullptr, &context)))
      break;
  ASSERT_NE (context, nullptr);
  NARO_D3D11Device = device;
  NARO_D3D11DeviceContext = context;

  _FlushReleasedResources ();
  EXPECT_FALSE (log.has ("Trimmed")) << "nothing released, nothing flushed";

  NARO_RegistrySettings::GetInstance ().bEfficiencyModeEngaged = true;
  NARO_ResourcesReleased = true;
  _FlushReleasedResources ();
  EXPECT_FALSE (NARO_ResourcesReleased.load ()) << "consumed";
  // Trim belongs to IDXGIDevice3, which an older runtime may not offer. The log line is therefore
  // expected exactly when the device answers this query, and the reference a successful query adds
  // is given back at once.
  IDXGIDevice3* trims = nullptr;
  const bool canTrim = SUCCEEDED (device->QueryInterface (__uuidof (IDXGIDevice3), reinterpret_cast<void**> (&trims)));
  if (trims != nullptr)
    trims->Release ();
  EXPECT_EQ (log.has ("Trimmed the graphics memory of the device (efficiency mode)"), canTrim);

  log.clear ();
  NARO_RegistrySettings::GetInstance ().bEfficiencyModeEngaged = false;
  NARO_ResourcesReleased = true;
  _FlushReleasedResources ();
  EXPECT_FALSE (log.has ("Trimmed")) << "outside efficiency mode only a flush";
  CleanupDeviceD3D ();
}

TEST_F (Resources, TheTimerEngagesOnlyInTheBackgroundWithTheSettingOn)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_LibraryArtwork& artwork = NARO_LibraryArtwork::GetInstance ();
  HWND w = CreateWindowExW (0, L"STATIC", L"t", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  Counted frame;  // one frame of a playing animated cover
  struct Case { const char* why; bool setting, focused, engaged; };
  const Case cases [] = {
    { "focused: never",        true,  true,  false },
    { "the setting off",       false, false, false },
    { "idle in the background", true, false, true },
  };
  for (const Case& c : cases)
  {
    s.bEfficiencyMode = c.setting;
    s.bEfficiencyModeEngaged = false;
    NARO_ImGui_AnyWindowFocused = c.focused;
    NARO_NoRedraw = false;
    NARO_FramesToRender = 0;
    // The first case loads the cover, and a later case loads it again only if it was emptied.
    // AddRef gives the artwork a reference of its own, so the count is 2 while the cover is
    // loaded.
    if (artwork.animCoverFrames.empty ())
    {
      frame.AddRef ();
      artwork.animCoverFrames = { reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<IUnknown*> (&frame)) };
      artwork.animCoverFrameEnds = { 100000 };
    }
    log.clear ();
    // With a period of 100 seconds the timer does not fire by itself during the test; the
    // procedure is called by hand below. KillTimer then fails only because the procedure has
    // already removed the timer.
    SetTimer (w, NARO_TIMER_EFFICIENCY, 100000, NARO_EfficiencyModeTimerProc);
    NARO_EfficiencyModeTimerProc (w, WM_TIMER, NARO_TIMER_EFFICIENCY, 0);
    EXPECT_FALSE (KillTimer (w, NARO_TIMER_EFFICIENCY)) << c.why << ": the timer is killed";
    EXPECT_EQ (s.bEfficiencyModeEngaged, c.engaged) << c.why;
    EXPECT_EQ (log.count ("Engaging efficiency mode"), c.engaged ? 1u : 0u) << c.why;
    if (c.engaged)
    {
      EXPECT_EQ (GetPriorityClass (GetCurrentProcess ()), static_cast<DWORD> (IDLE_PRIORITY_CLASS));
      EXPECT_FALSE (NARO_NoRedraw) << "unloaded artwork is drawn once more";
      EXPECT_EQ (NARO_FramesToRender, 3) << "no thumbnail was unloaded; 3 for the animated cover";
      EXPECT_TRUE (artwork.animCoverFrames.empty ());
      // Unloading only queues the frame; this drain performs the release that takes its count from
      // 2 to 1.
      NARO_ReleaseQueuedResources ();
      EXPECT_EQ (frame.refs.load (), 1) << "the frame went to the release queue";
      // Engaged already: a second firing does nothing.
      log.clear ();
      NARO_EfficiencyModeTimerProc (w, WM_TIMER, NARO_TIMER_EFFICIENCY, 0);
      EXPECT_FALSE (log.has ("Engaging efficiency mode"));
    }
  }
  // The engaged case left the whole test process in the idle class, which would slow the tests
  // that run after this one.
  SetPriorityClass (GetCurrentProcess (), NORMAL_PRIORITY_CLASS);
  NARO_Util_SetProcessPowerThrottling (GetCurrentProcess (), -1);
  s.bEfficiencyMode = s.bEfficiencyModeEngaged = false;
  NARO_ImGui_AnyWindowFocused = false;
  shelltest::ResetArtwork ();
  NARO_FramesToRender = 0;
  NARO_NoRedraw = false;
  DestroyWindow (w);
}
