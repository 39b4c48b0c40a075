// Desktop capture on the real device with a scripted frame source: the duplication loop,
// the region cut (rotation, joining, formats) and the capture requests.
#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <output/pela_capture.h>
#include <shell/pela_device.h>
#include <shell/pela_settings.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_image/ov_image_d3d11.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

using Microsoft::WRL::ComPtr;

namespace
{
  // ---- The scripted frame source -----------------------------------------------------

  struct Step
  {
    PELA_AcquireResult result  = PELA_AcquireResult::Frame;
    // Zero stands for a frame in which the desktop image was not presented, which the capture has
    // to release and wait past.
    LONGLONG           present = 1;      // for Frame
    uint64_t           spendMs = 0;      // how long the acquire takes on the fake clock
    HRESULT            hr      = S_OK;
    int                tag     = 0;      // added to the pixels of this frame
  };

  // One display: its desktop rectangle (as seen), native format and rotation; its pixel
  // at desktop (dx, dy) is Pixel (dx, dy), stored unrotated as the duplication would.
  struct FakeOutput
  {
    RECT              rect {};
    DXGI_FORMAT       format   = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
    // The values of DXGI_MODE_ROTATION: 1 is unrotated, and 2, 3 and 4 are 90, 180 and 270
    // degrees. For 2 and 4 the stored texture has width and height swapped against `rect`.
    uint32_t          rotation = 1;
    HMONITOR          monitor  = nullptr;
    bool              attached = true;
    float             maxNits  = 0.0f;   // 0: not reported
    int               id       = 0;
    std::vector<Step> script;            // the last step repeats
    // The first flag makes every attempt fail, the second only those after the first, as when
    // access is lost and cannot be regained.
    bool              failDuplicate = false;
    bool              failReduplicate = false;
    // run time
    size_t                   next = 0;
    // Counts attempts, failed ones included. Zero therefore proves that a display was left alone.
    int                      duplicates = 0;
    std::vector<DXGI_FORMAT> formats;
  };

  // The state behind the fake frame source. Time is a plain number that only acquires and waits
  // move, so a time-out of seconds passes without real waiting.
  struct Fake
  {
    std::vector<FakeOutput> outputs;
    uint64_t now = 1000000;
    // openDuplications goes up on each successful duplicate and down on each release, so anything
    // but 0 after a capture is a leak.
    int      acquires = 0, waits = 0, releasedFrames = 0, openDuplications = 0;
    uint64_t waitedMs = 0;
    bool     failList = false;
    ID3D11Device* device = nullptr;
  };
  // The output handles point into g.outputs, so the vector must not grow while a capture is
  // running.
  Fake g;

  // The desktop pattern: asymmetric in x and y and different per display.
  struct Px { float r, g, b, a; };
  // Pixel (0, 5, 3, 3) is 48, 44 and 41 out of 255: 5 * 9 + 3, 3 * 13 + 5 and 3 * 7 + 20. Red
  // stays within range up to dx 28 and green up to dy 19, so pixels are only compared on small
  // displays.
  Px Pixel (int id, int dx, int dy, int tag)
  {
    return { (dx * 9 + 3) / 255.0f, (dy * 13 + 5) / 255.0f, (id * 60 + tag * 7 + 20) / 255.0f, 1.0f };
  }

  // Native (unrotated) coordinates -> desktop coordinates of a display W x H as seen.
  void NativeToDesktop (uint32_t rotation, int W, int H, int nx, int ny, int& dx, int& dy)
  {
    // W and H are the size as seen. With rotation 2 on a display of 10 x 16, native (0, 0) is
    // desktop (9, 0) and native (15, 9) is desktop (0, 15).
    switch (rotation)
    {
      case 2:  dx = W - 1 - ny; dy = nx;         break;
      case 3:  dx = W - 1 - nx; dy = H - 1 - ny; break;
      case 4:  dx = ny;         dy = H - 1 - nx; break;
      default: dx = nx;         dy = ny;         break;
    }
  }

  // Builds the texture as the duplication would hand it over: native size, pattern turned back by
  // the rotation. The caller receives the one reference to it.
  HRESULT MakeFrame (const FakeOutput& o, int tag, ID3D11Texture2D** texture)
  {
    const int W = o.rect.right - o.rect.left, H = o.rect.bottom - o.rect.top;
    const bool swapped = o.rotation == 2 || o.rotation == 4;
    // The loops below run over native pixels, so the stored size is used here and W and H only
    // serve to map back to the desktop.
    const int nw = swapped ? H : W, nh = swapped ? W : H;
    // Stored through the format's codec, its plain twin for sRGB: code values are the pattern.
    const DXGI_FORMAT store = DirectX::MakeLinear (o.format);
    DirectX::ScratchImage img;
    if (FAILED (img.Initialize2D (store, size_t (nw), size_t (nh), 1, 1)))
      return E_FAIL;
    const DirectX::Image& im = *img.GetImage (0, 0, 0);
    std::vector<DirectX::XMVECTOR> row (static_cast<size_t> (nw));
    for (int ny = 0; ny < nh; ++ny)
    {
      for (int nx = 0; nx < nw; ++nx)
      {
        int dx = 0, dy = 0;
        NativeToDesktop (o.rotation, W, H, nx, ny, dx, dy);
        const Px p = Pixel (o.id, dx, dy, tag);
        row [size_t (nx)] = { p.r, p.g, p.b, p.a };
      }
      DirectX::StoreScanline (im.pixels + size_t (ny) * im.rowPitch, im.rowPitch, store, row.data (), row.size ());
    }
    D3D11_TEXTURE2D_DESC desc {};
    desc.Width = UINT (nw); desc.Height = UINT (nh); desc.MipLevels = 1; desc.ArraySize = 1;
    // The texture gets the display's real format although the bytes were written through the
    // linear twin. Both have the same layout, so an sRGB texture holds the pattern as code values
    // without a curve applied.
    desc.Format = o.format; desc.SampleDesc.Count = 1; desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA data { im.pixels, UINT (im.rowPitch), 0 };
    return g.device->CreateTexture2D (&desc, &data, texture);
  }

  HRESULT FakeList (std::vector<PELA_CaptureOutput_s>& outputs)
  {
    if (g.failList)
      return E_FAIL;
    for (FakeOutput& o : g.outputs)
    {
      PELA_CaptureOutput_s out;
      out.desktopRect = o.rect;
      out.monitor = o.monitor;
      out.attached = o.attached;
      out.rotation = o.rotation;
      // A value of 0 is passed on as not reported, which lets a test see the fallback of the
      // capture.
      out.hasMaxLuminance = o.maxNits > 0.0f;
      out.maxLuminance = o.maxNits;
      // The address of the element itself, which is why the loop takes a reference. FakeDuplicate
      // turns it back into the FakeOutput.
      out.handle = &o;
      outputs.push_back (out);
    }
    return S_OK;
  }
  void FakeReleaseOutputs (std::vector<PELA_CaptureOutput_s>& outputs) { outputs.clear (); }
  HRESULT FakeDuplicate (ID3D11Device*, const PELA_CaptureOutput_s& output, const DXGI_FORMAT* formats, UINT count,
                         void** dup, uint32_t* rotation)
  {
    FakeOutput& o = *static_cast<FakeOutput*> (output.handle);
    // Stored before the failure checks, so the offered formats are known for failed attempts as
    // well.
    o.formats.assign (formats, formats + count);
    ++o.duplicates;
    // The counter already includes this call: it is 1 at the first duplicate, so failReduplicate
    // takes effect from the second on.
    if (o.failDuplicate || (o.duplicates > 1 && o.failReduplicate))
      return E_ACCESSDENIED;
    *dup = &o;
    *rotation = o.rotation;
    ++g.openDuplications;
    return S_OK;
  }
  // Plays one step of the script per call. A frame is handed out with its own reference, and the
  // clock advances by the time the step is said to take.
  PELA_AcquireResult FakeAcquire (void* dup, UINT, IUnknown** resource, LONGLONG* present, HRESULT* hr)
  {
    FakeOutput& o = *static_cast<FakeOutput*> (dup);
    // A loop that never waits would spin on the fake clock: end it through the deadline
    // so that the test fails on the count instead of hanging.
    if (++g.acquires > 1000)
      g.now += 10000;
    // Without a script each call gives a default step, a presented frame at once. With one, the
    // index stops at the last step: a script of three steps answers the fifth call with its third.
    const Step s = o.script.empty () ? Step {} : o.script [std::min (o.next, o.script.size () - 1)];
    ++o.next;
    g.now += s.spendMs;
    *hr = s.hr;
    if (s.result == PELA_AcquireResult::Frame)
    {
      ID3D11Texture2D* texture = nullptr;
      if (FAILED (MakeFrame (o, s.tag, &texture)))
      {
        *hr = E_FAIL;
        return PELA_AcquireResult::Failed;
      }
      *resource = texture;
      *present = s.present;
    }
    return s.result;
  }
  // Counted to show that each frame taken is given back, also those that are dropped for lack of a
  // present time.
  void FakeReleaseFrame (void*) { ++g.releasedFrames; }
  void FakeRelease (void*) { --g.openDuplications; }
  uint64_t FakeNow (void) { return g.now; }
  // Moves the fake clock instead of sleeping, so the loop reaches its deadline at once in real
  // time.
  void FakeWait (DWORD ms) { ++g.waits; g.waitedMs += ms; g.now += ms; }

  // The entries are positional and must match the order of the members of PELA_FrameSource_s.
  const PELA_FrameSource_s kFakeSource = {
    FakeList, FakeReleaseOutputs, FakeDuplicate, FakeAcquire, FakeReleaseFrame, FakeRelease, FakeNow, FakeWait,
  };

  // ---- The scripted windows and delivery ---------------------------------------------

  struct Delivered
  {
    // The number of images handed over since the last reset. Tests that capture more than once
    // within one body reset it or expect no change.
    int                   count = 0;
    DirectX::ScratchImage image;
    bool                  hdr = false;
    PELA_CaptureData      capture;
  };
  // What the fake window system answers, and what it was asked to raise or to deliver.
  struct Desk
  {
    HWND  foreground = nullptr;
    HWND  raised     = nullptr;
    int   raisedCount = 0;
    RECT  windowRect {};
    // When false, the rectangle is still written but the call reports a failure, so the code under
    // test has to look at the result.
    bool  windowRectOk = true;
    POINT cursor {};
    HWND  underCursor = nullptr;
    std::vector<RECT> monitors;
    // The result of the delivery, which stands for the copy to the clipboard; false takes the
    // capture down its error path.
    bool  deliverOk = true;
    Delivered delivered;
  };
  Desk d;

  const PELA_CaptureSystem_s kFakeSystem = {
    [] () { return d.foreground; },
    [] (HWND w) { d.raised = w; ++d.raisedCount; },
    [] (HWND, RECT* r) -> BOOL { *r = d.windowRect; return d.windowRectOk; },
    [] (POINT p, RECT* r) -> BOOL
    {
      // Only x is compared, which is enough because the monitors of these tests stand side by
      // side. The right edge is exclusive, so x = 0 belongs to the monitor that starts there and
      // not to the one that ends there.
      for (const RECT& m : d.monitors)
        if (p.x >= m.left && p.x < m.right)
        {
          *r = m;
          return TRUE;
        }
      return FALSE;
    },
    [] (POINT* p) -> BOOL { *p = d.cursor; return TRUE; },
    [] (POINT) { return d.underCursor; },
    [] (const DirectX::Image* image, bool hdr, PELA_CaptureData capture)
    {
      // The image is copied, because the pointer is only valid during the call while the tests
      // read the pixels later.
      ++d.delivered.count;
      d.delivered.image.InitializeFromImage (*image);
      d.delivered.hdr = hdr;
      d.delivered.capture = capture;
      return d.deliverOk;
    },
  };

  // Output n and entry n of NARO_Monitors get the same handle, which is how a captured display
  // finds its HDR state and white level.
  HMONITOR Mon (int n) { return reinterpret_cast<HMONITOR> (static_cast<intptr_t> (0x7100 + n)); }

  // ---- Fixture ---------------------------------------------------------------------------

  class PelaCapture : public testing::Test
  {
  protected:
    // Tries the hardware first and then WARP, the software rasteriser, so the suite also runs
    // without a GPU. If both fail the device stays null and SetUp fails each test.
    static void SetUpTestSuite (void)
    {
      for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
        if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, NARO_D3D11_FEATURE_LEVELS, 4, &NARO_D3D11Device,
                                                    nullptr, &NARO_D3D11DeviceContext)))
          break;
    }
    static void TearDownTestSuite (void)
    {
      // The frozen displays hold textures and views of the device, so they go before the context
      // and the device.
      PELA_Capture_ReleaseDisplays ();
      IUnknown_AtomicRelease (NARO_D3D11DeviceContext);
      IUnknown_AtomicRelease (NARO_D3D11Device);
    }
    void SetUp (void) override
    {
      ASSERT_NE (NARO_D3D11Device, nullptr);
      // Resetting the fake also clears its device pointer, so that has to be set again afterwards,
      // here and in each test that starts over with a new Fake.
      g = Fake ();
      g.device = NARO_D3D11Device;
      d = Desk ();
      PELA_Capture_SetFrameSource (&kFakeSource);
      PELA_Capture_SetSystem (&kFakeSystem);
      // Starts from the platform's own functions and replaces one. The structure is a member of
      // the fixture because its address is handed over and it has to live until TearDown clears
      // it.
      displays = NARO_Util_PlatformDisplaySource ();
      displays.isWindows10v1709OrGreater = [] { return true; };
      NARO_Util_SetDisplaySource (&displays);
      savedMonitors = NARO_Monitors;
      savedChanged  = NARO_MonitorsChanged.load ();
      NARO_Monitors.clear ();
      // Three SDR monitors, so a test can add up to three outputs and still find an entry for
      // each. 80 is the white level at which an scRGB value of 1.0 is SDR white, so the factor for
      // SDR content starts at 1.
      for (int n = 0; n < 3; ++n)
      {
        monitor_s m;
        m.hMonitor = Mon (n);
        m.sdrWhiteLevel = 80.0f;
        NARO_Monitors.push_back (m);
      }
      NARO_MonitorsChanged = false;
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      savedAutosave = s.iScreenshotsAutosave;
      s._snipping = s._snipEndRequested = false;
      NARO_UI_Toasts ().clear ();
      PELA_CursorDisplay.Reset ();
      PELA_CapturedDisplays.clear ();
    }
    void TearDown (void) override
    {
      // The displays are released while the fake source is still installed, then the platform's
      // functions return and the saved globals are put back.
      PELA_Capture_ReleaseDisplays ();
      PELA_Capture_SetFrameSource (nullptr);
      PELA_Capture_SetSystem (nullptr);
      NARO_Monitors = savedMonitors;
      NARO_MonitorsChanged = savedChanged;
      NARO_Util_SetDisplaySource (nullptr);
      PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
      s.iScreenshotsAutosave = savedAutosave;
      s._snipping = s._snipEndRequested = false;
      NARO_UI_Toasts ().clear ();
      // The object is global and would otherwise keep the last image until the next test.
      d.delivered.image.Release ();
    }

    static monitor_s& Monitor (int n) { return NARO_Monitors [size_t (n)]; }
    static void HDR (int n, float white) { Monitor (n).hdrEnabled = true; Monitor (n).sdrWhiteLevel = white; }

    // The id follows the order of the calls and selects both the blue part of the pattern and the
    // monitor. The reference points into a vector, so use it before the next Add, which may move
    // the elements.
    static FakeOutput& Add (RECT rect, DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, uint32_t rotation = 1)
    {
      FakeOutput o;
      o.rect = rect;
      o.format = format;
      o.rotation = rotation;
      o.id = int (g.outputs.size ());
      o.monitor = Mon (o.id);
      g.outputs.push_back (o);
      return g.outputs.back ();
    }

    // Freezes every display, then cuts the region.
    static HRESULT Cut (float l, float t, float r, float b, POINT at = { 0, 0 })
    {
      // The point must lie on one of the displays, or the freeze fails before anything is cut.
      // Tests whose displays do not contain (0, 0) pass their own.
      const HRESULT hr = PELA_Image_CaptureDesktop (at, true);
      if (FAILED (hr))
        return hr;
      return PELA_Capture_Region (RECT { LONG (l), LONG (t), LONG (r), LONG (b) }, nullptr, 0, false);
    }

    // The delivered pixel at (x, y) as float4.
    static Px Got (size_t x, size_t y)
    {
      const DirectX::Image& im = *d.delivered.image.GetImage (0, 0, 0);
      // Reads one full row and picks the pixel from it; x and y count from the corner of the
      // delivered image, not from the desktop.
      std::vector<DirectX::XMVECTOR> row (im.width);
      DXGI_FORMAT f = DirectX::MakeLinear (im.format);  // code values for 8-bit, as stored
      DirectX::LoadScanline (row.data (), im.width, im.pixels + y * im.rowPitch, im.rowPitch, f);
      return { row [x].x, row [x].y, row [x].z, row [x].w };
    }

    // The default tolerance is smaller than one 8-bit step (1 / 255 is about 0.0039), so a value
    // that is off by one level already fails.
    static void ExpectPx (const Px& got, const Px& want, const char* where, size_t x, size_t y, float tol = 0.003f)
    {
      EXPECT_NEAR (got.r, want.r, tol) << where << " at " << x << "," << y;
      EXPECT_NEAR (got.g, want.g, tol) << where << " at " << x << "," << y;
      EXPECT_NEAR (got.b, want.b, tol) << where << " at " << x << "," << y;
      EXPECT_NEAR (got.a, want.a, tol) << where << " at " << x << "," << y;
    }

    static size_t ToastsTitled (const char* title)
    {
      size_t n = 0;
      for (const ImGuiToast& t : NARO_UI_Toasts ())
        n += std::string (t.title) == title;
      return n;
    }

    NARO_DisplaySource_s   displays {};
    std::vector<monitor_s> savedMonitors;
    bool                   savedChanged  = false;
    int                    savedAutosave = 7;
  };
}

// ---- Duplication loop ---------------------------------------------------------------------

TEST_F (PelaCapture, DisplaysThatNeverDeliverEndAsTheTimeOutWithoutSpinning)
{
  struct Case { const char* name; Step step; bool warns; };
  // The step repeats for the whole capture. Only a real failure is expected to log a warning; a
  // display that merely has nothing new to show is normal.
  const Case cases [] = {
    { "static display",       { PELA_AcquireResult::TimedOut, 0, 150, DXGI_ERROR_WAIT_TIMEOUT }, false },
    { "time-out at once",     { PELA_AcquireResult::TimedOut, 0, 0,   DXGI_ERROR_WAIT_TIMEOUT }, false },
    { "failure at once",      { PELA_AcquireResult::Failed,   0, 0,   E_ACCESSDENIED },          true  },
    { "frames never presented", { PELA_AcquireResult::Frame,  0, 150 },                          false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.name);
    // SetUp runs once per test and not per case, so the script, the clock and the counters are
    // reset here.
    g = Fake ();
    g.device = NARO_D3D11Device;
    Add ({ 0, 0, 16, 8 }).script = { c.step };
    ovtest::LogCapture log;
    const uint64_t start = g.now;
    EXPECT_EQ (PELA_Image_CaptureDesktop ({ 1, 1 }, false), E_UNEXPECTED);
    EXPECT_TRUE (log.has ("Capture timeout encountered."));
    EXPECT_EQ (log.has ("Unexpected failure: "), c.warns);
    // With 150 ms per round the deadline of 5000 ms is passed in the 34th, at 5100 ms. Steps that
    // return at once only stay within these counts if the loop waits out the rest of the 150 ms
    // itself.
    EXPECT_GE (g.now - start, 5000u);
    EXPECT_LT (g.now - start, 5000u + 300u);
    EXPECT_LE (g.acquires, 35) << "one acquire per 150 ms";
    EXPECT_GE (g.acquires, 33);
    EXPECT_EQ (g.openDuplications, 0);
    EXPECT_TRUE (PELA_CapturedDisplays.empty ());
    EXPECT_FALSE (PELA_CursorDisplay.texture);
  }
}

TEST_F (PelaCapture, AccessLostDuplicatesAgainAndZeroPresentTimesAreWaitedPast)
{
  FakeOutput& o = Add ({ 0, 0, 16, 8 });
  // The first acquire loses access, so the display is duplicated a second time. The next two
  // frames have a present time of 0 and are dropped, and the frame with tag 3 is the one to keep.
  o.script = { { PELA_AcquireResult::AccessLost, 0, 0, DXGI_ERROR_ACCESS_LOST },
               { PELA_AcquireResult::Frame, 0, 10, S_OK, 1 },
               { PELA_AcquireResult::Frame, 0, 10, S_OK, 2 },
               { PELA_AcquireResult::Frame, 42, 10, S_OK, 3 } };
  ASSERT_EQ (PELA_Image_CaptureDesktop ({ 1, 1 }, false), S_OK);
  EXPECT_EQ (g.outputs [0].duplicates, 2);
  EXPECT_EQ (g.openDuplications, 0);
  EXPECT_EQ (g.releasedFrames, 3) << "two frames without a present time, then the kept one";
  ASSERT_EQ (PELA_CapturedDisplays.size (), 1u);
  ASSERT_EQ (PELA_Capture_Region ({ 0, 0, 16, 8 }, nullptr, 0, false), S_OK);
  // The tag is part of blue: 41 for tag 3 against 34 for tag 2, so a frame kept too early would
  // not match.
  ExpectPx (Got (5, 3), Pixel (0, 5, 3, 3), "the presented frame", 5, 3);

  // Access lost and no duplication again: the time-out.
  g = Fake ();
  g.device = NARO_D3D11Device;
  FakeOutput& lost = Add ({ 0, 0, 16, 8 });
  // The first duplicate works and the second fails. The duplication that was lost must be released
  // all the same, which the count of open ones checks at the end.
  lost.failReduplicate = true;
  lost.script = { { PELA_AcquireResult::AccessLost, 0, 0, DXGI_ERROR_ACCESS_LOST } };
  ovtest::LogCapture log;
  EXPECT_EQ (PELA_Image_CaptureDesktop ({ 1, 1 }, false), E_UNEXPECTED);
  EXPECT_TRUE (log.has ("Capture timeout encountered."));
  EXPECT_EQ (g.openDuplications, 0);
}

TEST_F (PelaCapture, FormatListFollowsTheDisplaysHdrStateAnd87BecomesSrgb)
{
  Add ({ 0, 0, 16, 8 }, DXGI_FORMAT_B8G8R8A8_UNORM);
  Add ({ 16, 0, 32, 8 }, DXGI_FORMAT_R16G16B16A16_FLOAT);
  HDR (1, 200.0f);
  g.outputs [1].maxNits = 650.0f;
  ASSERT_EQ (PELA_Image_CaptureDesktop ({ 1, 1 }, true), S_OK);
  // The comparison covers the order too. An HDR display is offered the same four formats first and
  // three more behind them.
  const std::vector<DXGI_FORMAT> sdr = { DXGI_FORMAT (93), DXGI_FORMAT (91), DXGI_FORMAT (88), DXGI_FORMAT (28) };
  const std::vector<DXGI_FORMAT> hdr = { DXGI_FORMAT (93), DXGI_FORMAT (91), DXGI_FORMAT (88), DXGI_FORMAT (28),
                                         DXGI_FORMAT (24), DXGI_FORMAT (10), DXGI_FORMAT (2) };
  EXPECT_EQ (g.outputs [0].formats, sdr);
  EXPECT_EQ (g.outputs [1].formats, hdr);

  const std::vector<PELA_FrozenDisplay_s> frozen = PELA_Capture_FreezeDisplays ();
  ASSERT_EQ (frozen.size (), 2u);
  // The frame was delivered as plain UNORM. Its bytes are the same, but the frozen display must
  // say sRGB so that later conversions apply the curve.
  EXPECT_EQ (frozen [0].format, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
  EXPECT_FALSE (frozen [0].HDR);
  // 1000 is the fallback when the display reports no peak, while the second display keeps its own
  // 650.
  EXPECT_EQ (frozen [0].maxLuminance, 1000.0f) << "not reported";
  EXPECT_EQ (frozen [1].format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_TRUE (frozen [1].HDR);
  EXPECT_EQ (frozen [1].maxLuminance, 650.0f);
  EXPECT_EQ (frozen [1].sdrWhiteLevel, 200.0f);
  EXPECT_TRUE (frozen [0].view && frozen [1].view);
  const RECT bounds = PELA_Capture_DisplayBounds (frozen);
  EXPECT_EQ (bounds.left, 0);
  EXPECT_EQ (bounds.right, 32);
  EXPECT_EQ (bounds.bottom, 8);
}

TEST_F (PelaCapture, CaptureDesktopPicksTheDisplayUnderThePointAndListsTheOthers)
{
  Add ({ -20, 0, 0, 10 });
  Add ({ 0, 0, 16, 8 });
  // Detached, and therefore not captured, although it has a valid rectangle and would deliver
  // frames.
  Add ({ 16, 0, 32, 8 }).attached = false;
  ASSERT_EQ (PELA_Image_CaptureDesktop ({ 3, 3 }, true), S_OK);
  EXPECT_EQ (PELA_CapturedDisplays.size (), 2u) << "the detached output is left alone";
  EXPECT_EQ (PELA_CursorDisplay.left, 0.0f);
  const std::vector<PELA_FrozenDisplay_s> frozen = PELA_Capture_FreezeDisplays ();
  // The list of frozen displays is sorted for the overlay, with the cursor's display ahead of the
  // one added before it.
  ASSERT_EQ (frozen.size (), 2u);
  EXPECT_EQ (frozen [0].desktopRect.left, 0) << "the cursor's display first";
  EXPECT_EQ (frozen [1].desktopRect.left, -20);

  // Another display failing is skipped; the one under the point decides.
  g = Fake ();
  g.device = NARO_D3D11Device;
  Add ({ -20, 0, 0, 10 }).failDuplicate = true;
  Add ({ 0, 0, 16, 8 });
  ovtest::LogCapture log;
  EXPECT_EQ (PELA_Image_CaptureDesktop ({ 3, 3 }, true), S_OK);
  EXPECT_TRUE (log.has ("Could not capture the display at -20,0"));
  EXPECT_EQ (PELA_CapturedDisplays.size (), 1u);

  // Now the point is on the display that cannot be duplicated. The capture fails as a whole, and
  // the displays frozen by the call before must be gone as well.
  EXPECT_EQ (PELA_Image_CaptureDesktop ({ -5, 3 }, true), E_NOTIMPL);
  EXPECT_TRUE (PELA_CapturedDisplays.empty ());
  EXPECT_FALSE (PELA_CursorDisplay.texture);
  // No display contains this point, which gives another code than a display that was found but
  // could not be captured.
  EXPECT_EQ (PELA_Image_CaptureDesktop ({ 500, 3 }, false), E_UNEXPECTED);
  EXPECT_TRUE (log.has ("Unable to find an attached desktop output under the cursor."));
  g.failList = true;
  EXPECT_EQ (PELA_Image_CaptureDesktop ({ 3, 3 }, false), E_NOTIMPL);
  EXPECT_TRUE (log.has ("DXGI Factory creation failed."));
}

// ---- Region cut ---------------------------------------------------------------------------

TEST_F (PelaCapture, RegionUnderOnePixelAfterRoundingDoesNothing)
{
  Add ({ 0, 0, 16, 8 });
  ASSERT_EQ (PELA_Image_CaptureDesktop ({ 1, 1 }, true), S_OK);
  // The first two shrink to nothing: 3.2 and 3.4 both become 3, and 2.7 goes down to 2 while 2.4
  // is rounded to 2. The third has its right edge left of its left edge.
  for (const PELA_CaptureData::Region_s& r : { PELA_CaptureData::Region_s { 3.2f, 1.0f, 3.4f, 6.0f },
                                               PELA_CaptureData::Region_s { 3.0f, 2.7f, 9.0f, 2.4f },
                                               PELA_CaptureData::Region_s { 5.0f, 5.0f, 2.0f, 7.0f } })
  {
    PELA_CaptureData c;
    c.region = r;
    PELA_Image_CaptureRegion (c);
  }
  EXPECT_EQ (d.delivered.count, 0);
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());

  // The rounding itself: down at the start, to nearest at the end.
  const RECT r = PELA_Capture_RoundRegion ({ 1.9f, -0.5f, 4.4f, 4.5f });
  // Down means towards negative infinity: -0.5 becomes -1 and not 0, which matters on displays
  // with negative coordinates. At the end 4.4 becomes 4 and 4.5 becomes 5.
  EXPECT_EQ (r.left, 1);
  EXPECT_EQ (r.top, -1);
  EXPECT_EQ (r.right, 4);
  EXPECT_EQ (r.bottom, 5);
}

TEST_F (PelaCapture, RotatedDisplaysGiveAnUprightImageOfTheSelectedArea)
{
  for (uint32_t rotation : { 1u, 2u, 3u, 4u })
  {
    SCOPED_TRACE (testing::Message () << "rotation " << rotation);
    g = Fake ();
    g.device = NARO_D3D11Device;
    // Emptied for each rotation, so the count of 1 below belongs to this round.
    d.delivered = Delivered ();
    Add ({ 100, 50, 116, 60 }, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, rotation);  // 16 x 10 as seen
    // The area is off centre and not square, 11 x 5 at (3, 2) within the display, so a wrong turn
    // or a mirrored axis changes either the size or the pixels.
    ASSERT_EQ (Cut (103, 52, 114, 57, { 101, 51 }), S_OK);
    ASSERT_EQ (d.delivered.count, 1);
    const DirectX::Image& im = *d.delivered.image.GetImage (0, 0, 0);
    ASSERT_EQ (im.width, 11u);
    ASSERT_EQ (im.height, 5u);
    for (size_t y = 0; y < im.height; ++y)
      for (size_t x = 0; x < im.width; ++x)
        ExpectPx (Got (x, y), Pixel (0, int (3 + x), int (2 + y), 0), "upright", x, y);
  }
}

TEST_F (PelaCapture, TwoSdrDisplaysJoinWithTheGapOpaqueBlack)
{
  Add ({ 0, 0, 10, 8 });
  // The right display is two rows shorter and starts two columns after the left one ends, so the
  // cut contains a gap between them and another one below.
  Add ({ 12, 0, 22, 6 });
  ASSERT_EQ (Cut (5, 1, 17, 8), S_OK);
  const DirectX::Image& im = *d.delivered.image.GetImage (0, 0, 0);
  ASSERT_EQ (im.width, 12u);
  ASSERT_EQ (im.height, 7u);
  EXPECT_EQ (im.format, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
  EXPECT_FALSE (d.delivered.hdr);
  const Px black { 0, 0, 0, 1 };
  for (size_t y = 0; y < 7; ++y)
    for (size_t x = 0; x < 12; ++x)
    {
      // In the image, columns 0 to 4 come from the left display, 5 and 6 are the gap, and 7 to 11
      // come from the right one. There, rows 5 and 6 are desktop rows 6 and 7, below its end.
      const int dx = int (5 + x), dy = int (1 + y);
      if (dx < 10)
        ExpectPx (Got (x, y), Pixel (0, dx, dy, 0), "left display", x, y);
      else if (dx >= 12 && dy < 6)
        ExpectPx (Got (x, y), Pixel (1, dx - 12, dy, 0), "right display", x, y);
      else
        ExpectPx (Got (x, y), black, "gap", x, y);
    }
  EXPECT_EQ (d.delivered.capture.region.left, 5.0f) << "the request's rectangle goes on";
  EXPECT_EQ (ToastsTitled ("Copied image to clipboard"), 1u);
}

TEST_F (PelaCapture, SdrBesideScRgbBecomesFloatWithTheSdrPartBrightened)
{
  Add ({ 0, 0, 10, 8 });
  Add ({ 10, 0, 20, 8 }, DXGI_FORMAT_R16G16B16A16_FLOAT);
  // An SDR value shares the float image with scRGB, where 1.0 is 80 nits, so it is made linear and
  // multiplied by 240 / 80 = 3.
  HDR (1, 240.0f);
  ASSERT_EQ (Cut (6, 2, 14, 6), S_OK);
  const DirectX::Image& im = *d.delivered.image.GetImage (0, 0, 0);
  ASSERT_EQ (im.format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  ASSERT_EQ (im.width, 8u);
  EXPECT_TRUE (d.delivered.hdr);
  for (size_t x = 0; x < 8; ++x)
  {
    const int dx = int (6 + x);
    if (dx < 10)
    {
      const Px code = Pixel (0, dx, 3, 0);
      // For green in desktop row 3 the code value is 44 / 255, about 0.173. That is about 0.025 in
      // linear light and about 0.076 after the factor 3.
      const Px want { DirectX::SRGBToLinear (code.r) * 3.0f, DirectX::SRGBToLinear (code.g) * 3.0f,
                      DirectX::SRGBToLinear (code.b) * 3.0f, 1.0f };
      ExpectPx (Got (x, 1), want, "SDR part, sRGB-decoded x 240/80", x, 1, 0.004f);
    }
    else
      ExpectPx (Got (x, 1), Pixel (1, dx - 10, 3, 0), "scRGB part as it was", x, 1, 0.002f);
  }
}

TEST_F (PelaCapture, Hdr10BesideSdrKeepsOnlyTheLargerPart)
{
  Add ({ 0, 0, 10, 8 });
  Add ({ 10, 0, 20, 8 }, DXGI_FORMAT_R10G10B10A2_UNORM);
  HDR (1, 200.0f);
  ovtest::LogCapture log;
  // The region covers 8 columns of the SDR display and 4 of the HDR10 one, so the SDR part is kept
  // and its format is used unchanged.
  ASSERT_EQ (Cut (2, 0, 14, 8), S_OK);
  EXPECT_TRUE (log.has ("only its largest part is captured"));
  const DirectX::Image& im = *d.delivered.image.GetImage (0, 0, 0);
  EXPECT_EQ (im.format, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
  ASSERT_EQ (im.width, 8u);
  ASSERT_EQ (im.height, 8u);
  EXPECT_FALSE (d.delivered.hdr) << "the kept part's display decides";
  ExpectPx (Got (7, 5), Pixel (0, 9, 5, 0), "SDR part", 7, 5);

  // Cut from the same frozen displays, without a new capture. Now 2 columns are SDR and 10 are
  // HDR10, so the choice goes the other way.
  ASSERT_EQ (PELA_Capture_Region ({ 8, 0, 20, 8 }, nullptr, 0, false), S_OK);
  EXPECT_EQ (d.delivered.image.GetImage (0, 0, 0)->format, DXGI_FORMAT_R10G10B10A2_UNORM);
  EXPECT_TRUE (d.delivered.hdr);
}

TEST_F (PelaCapture, RegionOnOneDisplayIsExactlyTheClampedPart)
{
  Add ({ 100, 50, 116, 58 });
  // The region starts 10 pixels left of and above the display. What remains is (100, 50) to (110,
  // 55), without any black border for the part outside.
  ASSERT_EQ (Cut (90, 40, 110, 55, { 101, 51 }), S_OK);
  const DirectX::Image& im = *d.delivered.image.GetImage (0, 0, 0);
  ASSERT_EQ (im.width, 10u);
  ASSERT_EQ (im.height, 5u);
  ExpectPx (Got (0, 0), Pixel (0, 0, 0, 0), "clamped origin", 0, 0);
  ExpectPx (Got (9, 4), Pixel (0, 9, 4, 0), "clamped end", 9, 4);
  EXPECT_EQ (d.delivered.capture.region.right, 110.0f);

  // Entirely off the displays: nothing, no toast.
  ovtest::LogCapture log;
  // The cut above showed its own toast, which has to go before the check that this one shows none.
  NARO_UI_Toasts ().clear ();
  // S_FALSE counts as a success for FAILED (), so a caller can tell an empty cut from an error and
  // show no message.
  EXPECT_EQ (PELA_Capture_Region ({ 0, 0, 50, 20 }, nullptr, 0, false), S_FALSE);
  EXPECT_TRUE (log.has ("The region is on none of the displays captured"));
  EXPECT_TRUE (NARO_UI_Toasts ().empty ());
}

TEST_F (PelaCapture, DisplayWhoseReadBackFailsIsLeftOut)
{
  Add ({ 0, 0, 10, 8 });
  Add ({ 10, 0, 20, 8 });
  ASSERT_EQ (PELA_Image_CaptureDesktop ({ 1, 1 }, true), S_OK);
  // A multisampled copy cannot be read back.
  D3D11_TEXTURE2D_DESC desc {};
  desc.Width = 10; desc.Height = 8; desc.MipLevels = 1; desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB; desc.SampleDesc.Count = 4; desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ComPtr<ID3D11Texture2D> msaa;
  ComPtr<ID3D11ShaderResourceView> msaaView;
  D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc {};
  viewDesc.Format = desc.Format;
  // A multisampled texture needs a view of this dimension; an ordinary 2D view could not be
  // created for it.
  viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
  if (FAILED (NARO_D3D11Device->CreateTexture2D (&desc, nullptr, msaa.GetAddressOf ())) ||
      FAILED (NARO_D3D11Device->CreateShaderResourceView (msaa.Get (), &viewDesc, msaaView.GetAddressOf ())))
    GTEST_SKIP () << "no multisampled textures on this device";
  // Swaps the second display's picture for the unreadable one after the capture, so the failure
  // occurs in the cut and not in the duplication.
  PELA_CapturedDisplays [1].texture = msaa;
  PELA_CapturedDisplays [1].view = msaaView;

  ovtest::LogCapture log;
  ASSERT_EQ (PELA_Capture_Region ({ 4, 0, 16, 8 }, nullptr, 0, false), S_OK);
  EXPECT_TRUE (log.has ("DirectX::CaptureTexture    ( ): FAILED"));
  const DirectX::Image& im = *d.delivered.image.GetImage (0, 0, 0);
  // Only columns 4 to 9 of the first display remain. The image shrinks to them instead of showing
  // black where the second display would be.
  EXPECT_EQ (im.width, 6u) << "the rest is captured";
  ExpectPx (Got (5, 2), Pixel (0, 9, 2, 0), "the readable display", 5, 2);
}

TEST_F (PelaCapture, HdrRegionStoresItsPeakAndWhiteInTheCursorDisplay)
{
  Add ({ 0, 0, 10, 8 });
  Add ({ 10, 0, 20, 8 }, DXGI_FORMAT_R16G16B16A16_FLOAT).maxNits = 720.0f;
  HDR (1, 260.0f);
  // The cursor's display starts with the values of the SDR monitor. The region lies entirely on
  // the other one, so the later checks show that the cut overwrites them with that display's peak
  // and white level.
  ASSERT_EQ (PELA_Image_CaptureDesktop ({ 1, 1 }, true), S_OK);  // the SDR display holds the point
  EXPECT_EQ (PELA_CursorDisplay.maxLuminance, 1000.0f);
  EXPECT_EQ (PELA_CursorDisplay.sdrWhiteLevel, 80.0f);
  ASSERT_EQ (PELA_Capture_Region ({ 12, 0, 18, 8 }, nullptr, 0, false), S_OK);
  EXPECT_TRUE (d.delivered.hdr);
  EXPECT_EQ (PELA_CursorDisplay.maxLuminance, 720.0f);
  EXPECT_EQ (PELA_CursorDisplay.sdrWhiteLevel, 260.0f);
}

TEST_F (PelaCapture, FailedCopyShowsTheErrorToast)
{
  Add ({ 0, 0, 10, 8 });
  d.deliverOk = false;
  ovtest::LogCapture log;
  // Freezing and cutting succeed and only the delivery reports a failure, so the error has to come
  // back through the region cut.
  EXPECT_EQ (Cut (0, 0, 4, 4), E_FAIL);
  EXPECT_EQ (ToastsTitled ("Failed to copy image to clipboard"), 1u);
  EXPECT_EQ (NARO_UI_Toasts ().back ().kind, ImGuiToastType_Error);
  EXPECT_EQ (NARO_UI_Toasts ().back ().dismissMs, 3000);
  EXPECT_TRUE (log.has ("PELA_Image_CopyToClipboard ( ): FAILED"));
}

// ---- Requests -----------------------------------------------------------------------------

TEST_F (PelaCapture, ScreenCaptureOfAPortraitDisplaySwapsWidthAndHeight)
{
  Add ({ 0, 0, 16, 8 });
  Add ({ 16, 0, 26, 16 }, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 2);  // 10 x 16 as seen
  // The cursor selects the display to capture; here it is on the rotated second one, whose stored
  // texture is 16 x 10.
  d.cursor = { 20, 5 };
  PELA_RegistrySettings::GetInstance ().iScreenshotsAutosave = 7;
  PELA_CaptureRequest (PELA_CAPTURE_SCREEN);
  ASSERT_EQ (d.delivered.count, 1);
  const PELA_CaptureData& c = d.delivered.capture;
  EXPECT_EQ (c.region.left, 16.0f);
  EXPECT_EQ (c.region.top, 0.0f);
  EXPECT_EQ (c.region.right, 26.0f);
  EXPECT_EQ (c.region.bottom, 16.0f);
  // The screen bit of the setting itself: 7 contains 4.
  EXPECT_EQ (c.saveToDisk, 4u);
  EXPECT_FALSE (c.showInFolder);
  const DirectX::Image& im = *d.delivered.image.GetImage (0, 0, 0);
  EXPECT_EQ (im.width, 10u);
  EXPECT_EQ (im.height, 16u);
  EXPECT_FALSE (PELA_RegistrySettings::GetInstance ()._snipping);
  EXPECT_EQ (g.outputs [0].duplicates, 0) << "a screen capture freezes only its display";
}

TEST_F (PelaCapture, WindowCaptureIsClippedToTheMonitorOfItsCentre)
{
  // A real window is needed because its title and its executable's name are read from it. Its size
  // plays no part, as the rectangle comes from the fake system.
  HWND target = CreateWindowExW (0, L"STATIC", L"Capture Target", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW (nullptr), nullptr);
  ASSERT_NE (target, nullptr);
  Add ({ -100, 0, 0, 100 });
  Add ({ 0, 0, 200, 100 });
  d.monitors = { { -100, 0, 0, 100 }, { 0, 0, 200, 100 } };
  d.foreground = target;
  d.windowRect = { -60, 10, 140, 90 };  // centre (40, 50): the right monitor
  PELA_RegistrySettings::GetInstance ().iScreenshotsAutosave = 7;
  PELA_CaptureRequest (PELA_CAPTURE_WINDOW);
  ASSERT_EQ (d.delivered.count, 1);
  const PELA_CaptureData& c = d.delivered.capture;
  EXPECT_EQ (c.region.left, 0.0f);
  EXPECT_EQ (c.region.top, 10.0f);
  EXPECT_EQ (c.region.right, 140.0f);
  EXPECT_EQ (c.region.bottom, 90.0f);
  EXPECT_EQ (c.windowTitle, L"Capture Target");
  EXPECT_FALSE (c.executableName.empty ());
  EXPECT_EQ (c.saveToDisk, 1u);
  EXPECT_EQ (PELA_Capture_PreviousForeground (), target);
  // The window reaches 60 pixels into the left monitor. That part is cut off, which leaves 0 to
  // 140.
  EXPECT_EQ (d.delivered.image.GetImage (0, 0, 0)->width, 140u);

  // A window whose rectangle cannot be read: the empty rectangle and "Display".
  d.windowRectOk = false;
  d.delivered = Delivered ();
  // The cursor is on a valid display, so the freeze still works and the empty rectangle is the
  // only reason why nothing is delivered.
  d.cursor = { -50, 50 };
  PELA_CaptureRequest (PELA_CAPTURE_WINDOW);
  EXPECT_EQ (d.delivered.count, 0) << "an empty rectangle cuts nothing";
  EXPECT_FALSE (PELA_RegistrySettings::GetInstance ()._snipping);
  DestroyWindow (target);
}

TEST_F (PelaCapture, AutosaveBitsChooseWhichCapturesAreSaved)
{
  Add ({ 0, 0, 200, 100 });
  d.monitors = { { 0, 0, 200, 100 } };
  d.cursor = { 5, 5 };
  d.windowRect = { 10, 10, 50, 40 };
  d.foreground = GetDesktopWindow ();
  struct Case { int autosave; int kind; uint32_t saved; };
  // The saved value is the setting masked with the kind: 7 & 4 is 4, while 2 & 4 and 4 & 1 are 0.
  const Case cases [] = { { 2, 1, 0 }, { 2, 4, 0 }, { 7, 1, 1 }, { 7, 4, 4 }, { 4, 1, 0 }, { 1, 4, 0 } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (testing::Message () << "autosave " << c.autosave << ", kind " << c.kind);
    PELA_RegistrySettings::GetInstance ().iScreenshotsAutosave = c.autosave;
    d.delivered = Delivered ();
    PELA_CaptureRequest (c.kind);
    ASSERT_EQ (d.delivered.count, 1);
    EXPECT_EQ (d.delivered.capture.saveToDisk, c.saved);
  }
}

TEST_F (PelaCapture, RequestWhileSnippingOnlyBringsTheMainWindowForward)
{
  Add ({ 0, 0, 16, 8 });
  HWND main = CreateWindowExW (0, L"STATIC", L"PELA", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
  ASSERT_NE (main, nullptr);
  HWND savedMain = NARO_ImGui_hWnd;
  NARO_ImGui_hWnd = main;
  PELA_RegistrySettings::GetInstance ()._snipping = true;
  PELA_CaptureRequest (PELA_CAPTURE_SCREEN);
  // The request ends after raising the window. The displays frozen for the open overlay must not
  // be replaced, so no duplication is started and the flag stays set.
  EXPECT_EQ (d.raised, main);
  EXPECT_EQ (g.outputs [0].duplicates, 0);
  EXPECT_EQ (d.delivered.count, 0);
  EXPECT_TRUE (PELA_RegistrySettings::GetInstance ()._snipping);
  // The global is put back before the window is destroyed, so it does not keep a dead handle.
  NARO_ImGui_hWnd = savedMain;
  DestroyWindow (main);
}

TEST_F (PelaCapture, RegionRequestFreezesEveryDisplayAndStartsWithTheButtonReleased)
{
  Add ({ 0, 0, 16, 8 });
  Add ({ 16, 0, 32, 8 });
  d.cursor = { 3, 3 };
  ImGuiContext* ctx = ImGui::CreateContext ();
  // The button is shown as held for half a second, as it would be if the request came from a click
  // that is not finished.
  ImGui::GetIO ().MouseDown [0] = true;
  ImGui::GetIO ().MouseDownDuration [0] = 0.5f;
  ovtest::LogCapture log;
  PELA_CaptureRequest (PELA_CAPTURE_REGION);
  EXPECT_TRUE (log.has ("Received request to capture region..."));
  EXPECT_EQ (PELA_CapturedDisplays.size (), 2u);
  EXPECT_EQ (d.delivered.count, 0) << "the overlay picks the region";
  EXPECT_TRUE (PELA_RegistrySettings::GetInstance ()._snipping);
  EXPECT_FALSE (ImGui::GetIO ().MouseDown [0]);
  // ImGui uses a negative duration for a button that is up. Clearing only MouseDown would leave
  // the two out of step, and the overlay could take the old press for its own.
  EXPECT_EQ (ImGui::GetIO ().MouseDownDuration [0], -1.0f);
  ImGui::DestroyContext (ctx);
}

TEST_F (PelaCapture, FailedCaptureShowsTheToastAndClosesAPendingOverlay)
{
  // The only display, and the one under the cursor, cannot be duplicated, so the region request
  // fails before the overlay could start.
  Add ({ 0, 0, 16, 8 }).failDuplicate = true;
  d.cursor = { 3, 3 };
  PELA_CaptureRequest (PELA_CAPTURE_REGION);
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  EXPECT_FALSE (s._snipping);
  EXPECT_TRUE (s._snipEndRequested);
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  const ImGuiToast& t = NARO_UI_Toasts ().front ();
  EXPECT_STREQ (t.title, "Screen Capture Failed");
  EXPECT_EQ (t.kind, ImGuiToastType_Error);
  EXPECT_EQ (t.dismissMs, 5000);
  EXPECT_NE (std::string (t.content).find ("(HRESULT=80004001)"), std::string::npos) << t.content;  // E_NOTIMPL
  EXPECT_EQ (d.delivered.count, 0);
}

TEST_F (PelaCapture, NoDeviceFailsAtOnceWithUnexpected)
{
  Add ({ 0, 0, 16, 8 });
  d.cursor = { 3, 3 };
  // The device is taken away for the request and has to return before the first assertion that can
  // leave the test, because the rest of the suite uses it.
  ID3D11Device*        device  = NARO_D3D11Device;
  ID3D11DeviceContext* context = NARO_D3D11DeviceContext;
  NARO_D3D11Device        = nullptr;
  NARO_D3D11DeviceContext = nullptr;
  ovtest::LogCapture log;
  std::atomic<bool> returned { false };
  // The request runs in its own thread, so that waiting for a device shows up as a failed check
  // after five seconds and does not block the whole run.
  std::thread worker ([&] { PELA_CaptureRequest (PELA_CAPTURE_SCREEN); returned = true; });
  const bool done = ovtest::WaitUntil ([&] { return returned.load (); }, std::chrono::seconds (5));
  if (done)
    worker.join ();
  else
    worker.detach ();
  NARO_D3D11Device        = device;
  NARO_D3D11DeviceContext = context;
  ASSERT_TRUE (done) << "the request waited for a device";
  EXPECT_TRUE (log.has ("No D3D11 Immediate Device Context."));
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  // 8000ffff is E_UNEXPECTED, in the form in which the toast prints it.
  EXPECT_NE (std::string (NARO_UI_Toasts ().front ().content).find ("(HRESULT=8000ffff)"), std::string::npos);
  EXPECT_FALSE (PELA_RegistrySettings::GetInstance ()._snipping);
}

// ---- The platform source ------------------------------------------------------------------

TEST_F (PelaCapture, WithoutDesktopDuplicationTheDisplayIsCopiedThroughGdi)
{
  PELA_Capture_SetFrameSource (nullptr);
  std::vector<PELA_CaptureOutput_s> outputs;
  // The real source is asked for an output first. The list is given back on both paths, and the
  // rectangle is copied before the release.
  const PELA_FrameSource_s& platform = PELA_Capture_PlatformFrameSource ();
  if (FAILED (platform.listOutputs (outputs)) || outputs.empty ())
  {
    platform.releaseOutputs (outputs);
    GTEST_SKIP () << "no DXGI output";
  }
  const RECT first = outputs [0].desktopRect;
  platform.releaseOutputs (outputs);

  // A known patch on the screen.
  HWND patch = CreateWindowExW (WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP | WS_VISIBLE,
                                first.left + 40, first.top + 30, 20, 10, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
  ASSERT_NE (patch, nullptr);
  HBRUSH brush = CreateSolidBrush (RGB (200, 40, 90));
  // Painted directly into the window, whose own class knows nothing of this colour.
  auto paint = [&] { HDC dc = GetDC (patch); RECT rc { 0, 0, 20, 10 }; FillRect (dc, &rc, brush); ReleaseDC (patch, dc); };

  ovtest::LogCapture log;
  HRESULT hr = E_FAIL;
  bool    matched = false;
  // Tried again until the colour arrives, since a new window may take a while to appear in the
  // picture. The messages are handled between two paints, because the window's own drawing could
  // cover the first.
  ovtest::WaitUntil ([&]
  {
    paint ();
    MSG msg;
    while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW (&msg);
    paint ();
    hr = PELA_Image_CaptureDesktop ({ first.left + 1, first.top + 1 }, false);
    // A cut of 2 x 2 pixels well inside the patch, which spans 40 to 60 and 30 to 40 from the
    // corner of the display, so its edges cannot mix in.
    if (FAILED (hr) || PELA_Capture_Region ({ first.left + 45, first.top + 33, first.left + 47, first.top + 35 }, nullptr, 0, false) != S_OK)
      return false;
    const Px p = Got (0, 0);
    matched = std::fabs (p.r - 200 / 255.0f) < 0.01f && std::fabs (p.g - 40 / 255.0f) < 0.01f && std::fabs (p.b - 90 / 255.0f) < 0.01f;
    return matched;
  }, std::chrono::seconds (5));
  // Window and brush are released before the checks, since a failed assertion or a skip leaves the
  // function at once.
  DestroyWindow (patch);
  DeleteObject (brush);

  ASSERT_HRESULT_SUCCEEDED (hr);
  // Which path ran is only known from the log. Where the desktop could be duplicated, the checks
  // below would say nothing about the GDI copy.
  if (!log.has ("Desktop duplication is not implemented; capturing the display through GDI."))
    GTEST_SKIP () << "this system duplicates the desktop";
  ASSERT_FALSE (PELA_CapturedDisplays.empty ());
  D3D11_TEXTURE2D_DESC desc {};
  PELA_CursorDisplay.texture->GetDesc (&desc);
  EXPECT_EQ (DirectX::PictureFormat (PELA_CursorDisplay.view.Get ()), DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
  EXPECT_EQ (LONG (desc.Width), first.right - first.left);
  EXPECT_EQ (LONG (desc.Height), first.bottom - first.top);
  EXPECT_TRUE (matched) << "the patch's colour was read back";
  // GDI gives no dependable alpha, so an opaque result is not a matter of course and is checked on
  // its own.
  EXPECT_EQ (Got (0, 0).a, 1.0f);
}
