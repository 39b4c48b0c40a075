// The capture overlay: the window search filter, the overlay scripted frame by frame with
// a fake system (mouse, keys, foreground, windows, the region cut), and the main window's
// round trip from its own state to the covering popup and back.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <vector>

#include <harness/harness.h>
#include <harness/ui_harness.h>
#include <output/pela_capture.h>
#include <output/pela_capture_overlay.h>
#include <shell/pela_frame.h>
#include <shell/pela_settings.h>
#include <shell/pela_state.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // The values are only labels to compare and to use as map keys; the fake callbacks answer for
  // them, so no real window has to stand behind one.
  HWND FakeHwnd (uintptr_t v) { return reinterpret_cast<HWND> (v); }

  // ---- The window search filter ----------------------------------------------------------

  struct Row { const char* why; HWND hwnd; PELA_WindowFacts_s facts; };

  // The defaults describe a window that can be taken, visible and without extended styles, so a
  // row below spells out just the property that should rule it out.
  PELA_WindowFacts_s OverlayFacts (const wchar_t* cls, const wchar_t* title, RECT rect, bool visible = true, DWORD exStyle = 0)
  {
    PELA_WindowFacts_s f;
    f.className = cls;
    f.title = title;
    f.rect = rect;
    f.visible = visible;
    f.exStyle = exStyle;
    return f;
  }
}

// The rows are in z-order with the topmost first. The windows above the target that must be
// rejected all contain the point (50, 50), so only their class, title, visibility or style can
// exclude them, not their position.
TEST (PelaCaptureWindowFilter, SkipsAndCachesEveryRejectedWindowAboveTheOneTaken)
{
  const RECT all = { 0, 0, 1000, 1000 };
  const HWND overlay = FakeHwnd (0x20), cached = FakeHwnd (0x10), target = FakeHwnd (0x90), below = FakeHwnd (0xA0), away = FakeHwnd (0x80);
  const std::vector<Row> rows = {
    { "in the cache",          cached,    OverlayFacts (L"App", L"Cached", all) },
    { "an overlay window",     overlay,   OverlayFacts (L"PELA_ImGuiWindow", L"Orvane Popup", all) },
    { "not visible",           FakeHwnd (0x30), OverlayFacts (L"App", L"Hidden", all, false) },
    { "the desktop",           FakeHwnd (0x40), OverlayFacts (L"Progman", L"Program Manager", all) },
    { "a button",              FakeHwnd (0x50), OverlayFacts (L"Button", L"Start", all) },
    { "untitled",              FakeHwnd (0x60), OverlayFacts (L"App", L"", all) },
    { "a tool window",         FakeHwnd (0x70), OverlayFacts (L"App", L"Palette", all, true, WS_EX_TOOLWINDOW) },
    { "not under the point",   away,      OverlayFacts (L"App", L"Elsewhere", { 600, 600, 700, 700 }) },
    { "the window taken",      target,    OverlayFacts (L"Notepad", L"notes.txt - Notepad", { 10, 20, 400, 300 }) },
    { "below it",              below,     OverlayFacts (L"App", L"Below", all) },
  };
  std::map<HWND, PELA_WindowFacts_s> facts;
  std::vector<HWND> zOrder;
  for (const Row& r : rows)
  {
    facts [r.hwnd] = r.facts;
    zOrder.push_back (r.hwnd);
  }
  std::vector<HWND> asked;
  // Each window the search asks about is noted in `asked`, which shows afterwards which windows
  // were decided without reading their facts.
  const PELA_DescribeWindow_fn describe = [&] (HWND w, PELA_WindowFacts_s& out) {
    asked.push_back (w);
    out = facts [w];
    return true;
  };
  PELA_RejectedWindows cache = { cached };
  RECT rect = { };
  EXPECT_EQ (PELA_Capture_PickWindow (zOrder, POINT { 50, 50 }, { overlay }, cache, describe, &rect), target);
  EXPECT_EQ (rect.left, 10);
  EXPECT_EQ (rect.bottom, 300);
  for (const Row& r : rows)
  {
    // `away` is skipped for this point only. Another point may lie on it, so it must stay out of
    // the cache, while the overlay window has to enter it although its facts are never read.
    const bool rejected = r.hwnd != target && r.hwnd != below && r.hwnd != away;
    EXPECT_EQ (cache.count (r.hwnd) != 0, rejected) << r.why;
  }
  EXPECT_EQ (std::count (asked.begin (), asked.end (), cached), 0) << "a cached window is not read again";
  EXPECT_EQ (std::count (asked.begin (), asked.end (), overlay), 0);
  EXPECT_EQ (std::count (asked.begin (), asked.end (), below), 0) << "the search stops at the first match";

  // The second search reads only what the cache does not decide.
  asked.clear ();
  // The point (650, 650) lies inside `away`, which spans 600 to 700 on both axes. The windows
  // above it are in the cache from the first search, so it is the single window read before the
  // search ends.
  EXPECT_EQ (PELA_Capture_PickWindow (zOrder, POINT { 650, 650 }, { overlay }, cache, describe, &rect), away);
  EXPECT_EQ (asked, (std::vector<HWND> { away }));
  // No rectangle reaches (5000, 5000), so the list runs out and the result is null.
  EXPECT_EQ (PELA_Capture_PickWindow (zOrder, POINT { 5000, 5000 }, { overlay }, cache, describe, &rect), nullptr);
}

namespace
{
  // ---- The scripted overlay --------------------------------------------------------------

  // Two displays side by side, the cursor's on the left at a negative origin, so that a
  // mix-up of desktop and UI coordinates shows.
  constexpr RECT kLeft  = { -640, 0, 0, 480 };
  constexpr RECT kRight = { 0, 0, 640, 480 };
  // The union of both displays, 1280 x 480. The UI has its origin at this corner, so desktop
  // (-300, 200) is UI (340, 200).
  constexpr RECT kBounds = { -640, 0, 640, 480 };
  // `kPrevious` is what the fake system reports as the window active before the overlay. `kTool`
  // lies above `kNotepad` in the fake z-order, so a hover has to reject it first.
  const HWND kPrevious = FakeHwnd (0x5000), kOtherApp = FakeHwnd (0x6000), kNotepad = FakeHwnd (0x7000), kTool = FakeHwnd (0x7100);
  constexpr RECT kNotepadRect = { -700, 100, 100, 300 };  // reaches past the left edge

  // What the fake system answers and what it records. SetUp replaces the whole object, so nothing
  // carries over from one test to the next.
  struct Fakes
  {
    HWND foreground = nullptr;
    std::vector<HWND> foregroundSet;
    POINT cursor = { };
    // Two separate answers: the first says that the swap chain is HDR already, the second that the
    // display could show HDR. A test that sets only the second makes the overlay switch the mode
    // itself.
    bool swapChainHDR = false, canShowHDR = false;
    // Goes up when the overlay turns HDR on for itself and again when it undoes that, so a full
    // round trip counts 2.
    int recreated = 0;
    std::vector<PELA_CaptureData> captured;
    std::map<HWND, PELA_WindowFacts_s> windows;
    std::vector<HWND> zOrder;
  };
  Fakes& F (void) { static Fakes f; return f; }

  // The entries are positional and must stay in the order of the members of
  // PELA_CaptureOverlaySystem_s. The lambdas capture nothing and reach their state through F ().
  const PELA_CaptureOverlaySystem_s kSystem = {
    [] () { return F ().foreground; },
    [] (HWND w) { F ().foreground = w; F ().foregroundSet.push_back (w); },
    [] (HWND w) { return w != nullptr; },
    [] (POINT* p) -> BOOL { *p = F ().cursor; return TRUE; },
    [] (std::vector<HWND>& z) { z = F ().zOrder; },
    [] (HWND w, PELA_WindowFacts_s* facts) { auto it = F ().windows.find (w); if (it == F ().windows.end ()) return false; *facts = it->second; return true; },
    [] (HWND) { return F ().swapChainHDR; },
    [] (HWND) { return F ().canShowHDR; },
    [] () { F ().recreated++; },
    [] () { return kPrevious; },
    [] (const PELA_CaptureData& r) { F ().captured.push_back (r); },
  };

  LRESULT CALLBACK PlainProc (HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW (h, m, w, l); }
  // The class is registered once, because a second registration of the same name in a process
  // fails. The flag is set only on success, so a failed attempt is repeated by the next call.
  HWND MakeWindow (DWORD style = WS_OVERLAPPEDWINDOW, DWORD exStyle = 0)
  {
    static bool registered = false;
    if (!registered)
    {
      WNDCLASSEXW wc = { sizeof (wc) };
      wc.lpfnWndProc = PlainProc;
      wc.hInstance = GetModuleHandleW (nullptr);
      wc.lpszClassName = L"PelaOverlayTestWindow";
      registered = RegisterClassExW (&wc) != 0;
    }
    return CreateWindowExW (exStyle, L"PelaOverlayTestWindow", L"viewer", style, 100, 120, 500, 400, nullptr, nullptr,
                            GetModuleHandleW (nullptr), nullptr);
  }

  // Fills the globals that a desktop capture would leave behind. `firstHDR` marks the left
  // display, the one with the cursor, although it comes second in the list.
  void SetDisplays (bool firstHDR = false)
  {
    PELA_CapturedDisplays.clear ();
    for (const RECT& r : { kRight, kLeft })  // capture order: the cursor's display second
    {
      PELA_CapturedDisplay d;
      d.left = static_cast<float> (r.left);
      d.top = static_cast<float> (r.top);
      d.width = static_cast<float> (r.right - r.left);
      d.height = static_cast<float> (r.bottom - r.top);
      // 1 is DXGI's identity rotation, so width and height are used as they stand.
      d.rotation = 1;
      d.HDR = firstHDR && r.left == kLeft.left;
      PELA_CapturedDisplays.push_back (d);
    }
    // Index 1 is the left display, because the loop above pushes the right one first.
    PELA_CursorDisplay = PELA_CapturedDisplays [1];
  }

  // Drives the overlay without a real desktop: Begin starts it, and the mouse helpers each run
  // whole frames, so a test can check the result directly after a call. The settings object is a
  // process-wide singleton, which is why SetUp writes each setting the tests depend on.
  class PelaCaptureOverlay : public ::testing::Test
  {
  protected:
    static void TearDownTestSuite (void)
    {
      DestroyWindow (main);
      main = nullptr;
    }
    // The same size as kBounds, so a UI position is the desktop position minus the corner of the
    // bounds, without scaling.
    ovtest::UiHarness ui { ImVec2 (1280.0f, 480.0f) };
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    // One main window for the suite (Wine takes seconds to destroy a window that was
    // made a top-most popup).
    static inline HWND main = nullptr;
    // Both probes are written in Frame after the overlay has drawn, so they hold what is left of
    // the input for the code that comes later in the frame.
    bool viewerSawKey = false;
    float viewerWheel = 0.0f;

    void SetUp (void) override
    {
      F () = Fakes { };
      // The tool window covers both displays and is first in the z-order. If the filter failed to
      // reject it, every hover would find it instead of Notepad.
      F ().windows [kTool] = OverlayFacts (L"App", L"Palette", { -640, 0, 640, 480 }, true, WS_EX_TOOLWINDOW);
      F ().windows [kNotepad] = OverlayFacts (L"Notepad", L"notes.txt - Notepad", kNotepadRect);
      F ().zOrder = { kTool, kNotepad };
      PELA_Capture_SetOverlaySystem (&kSystem);
      if (main == nullptr)
        main = MakeWindow ();
      // The window is shared by the suite and an earlier test may have left it hidden or changed,
      // so it is shown again each time.
      ShowWindow (main, SW_SHOWNOACTIVATE);
      NARO_ImGui_hWnd = main;
      s._snipping = s._snipEndRequested = s._snipForcedHDR = false;
      s._snipFinished = true;
      // The region bit has the value 2, so 7 saves regions, 2 saves them too, and 5 (4 + 1) does
      // not.
      s.iScreenshotsAutosave = 7;
      s.iSnipHDRMode = 2;
      s.iHDRMode = 0;
      s.bBorders = false;
    }
    void TearDown (void) override
    {
      // A test may end with the overlay still open. It has to be closed while the fake system and
      // the main window are still set, since closing it changes the foreground through them.
      if (s._snipping)
        PELA_Capture_RestoreForeground ();
      PELA_Capture_SetOverlaySystem (nullptr);
      NARO_ImGui_hWnd = nullptr;
      PELA_CapturedDisplays.clear ();
      PELA_CursorDisplay.Reset ();
    }

    // The displays and the flag must be in place before PELA_Capture_BeginOverlay, in the state a
    // region request leaves them.
    void Begin (bool firstHDR = false)
    {
      SetDisplays (firstHDR);
      s._snipping = true;
      PELA_Capture_BeginOverlay ();
    }
    // One frame of the main window's part of the loop: the overlay, then what the viewer
    // tab would read, then the end of the frame.
    void Frame (void)
    {
      ui.Frame ([&] {
        PELA_Capture_DrawOverlay ();
        // The order matters: the probe has to run after the overlay had its chance to claim the
        // input, and before the end of the frame, where a cancel or a capture closes the overlay.
        viewerSawKey = ImGui::IsKeyDown (ImGuiKey_A) || ImGui::IsKeyDown (ImGuiKey_S);
        viewerWheel = ImGui::GetIO ().MouseWheel;
        PELA_Capture_EndOfFrame ();
      });
    }
    // The mouse at a desktop point (the UI sees it relative to the bounds).
    void MoveTo (POINT desktop)
    {
      // Two positions have to agree: the fake system reports the desktop point, the UI gets the
      // same point relative to the bounds. Desktop (500, 400) becomes UI (1140, 400).
      F ().cursor = desktop;
      ui.MouseMove (ImVec2 (static_cast<float> (desktop.x - kBounds.left), static_cast<float> (desktop.y - kBounds.top)));
      Frame ();
    }
    void Button (ImGuiMouseButton b, bool down)
    {
      // A frame follows each change, so a press and its release are seen as two separate events.
      down ? ui.MouseDown (b) : ui.MouseUp (b);
      Frame ();
    }
    // The toolbar child and an item of it by its label's id part.
    static ImGuiWindow* Toolbar (void)
    {
      // ImGui sets WasActive at the start of a frame from the frame before. A toolbar drawn just
      // once is therefore not found yet, and the tests run two frames before they look for an
      // item.
      for (ImGuiWindow* w : ImGui::GetCurrentContext ()->Windows)
        if (std::string (w->Name).find ("SnippingToolbar") != std::string::npos && w->WasActive)
          return w;
      return nullptr;
    }
    // Sweeps the toolbar's row for the item by its id: absent, there, or there but disabled.
    enum Item { Absent, Enabled, Disabled };
    Item FindItem (const char* id, ImVec2* at)
    {
      ImGuiWindow* bar = Toolbar ();
      if (bar == nullptr)
        return Absent;
      // Seeding the hash with the child's id gives the id ImGui computes for an item placed
      // directly in that window. A "###" restarts the hash at the seed, so text shown before it
      // does not matter; "Keep HDR" has none and needs its full label.
      const ImGuiID want = ImHashStr (id, 0, bar->ID);
      const ImVec2 lo = bar->Rect ().Min, hi = bar->Rect ().Max;
      // Moves along the middle of the bar in steps of 3 pixels and draws a frame at each, because
      // hovering is only decided while the items are drawn. An item that is narrower than a step
      // or off the middle line could be missed. When the result is Absent, `at` keeps its old
      // value.
      for (float x = lo.x + 1.0f; x < hi.x; x += 3.0f)
      {
        ui.MouseMove (ImVec2 (x, (lo.y + hi.y) * 0.5f));
        Frame ();
        const ImGuiContext& g = *ImGui::GetCurrentContext ();
        if (g.HoveredId == want)
        {
          *at = ImVec2 (x, (lo.y + hi.y) * 0.5f);
          return g.HoveredIdIsDisabled ? Disabled : Enabled;
        }
      }
      return Absent;
    }
    void ClickUI (ImVec2 at)
    {
      // The frame after the move lets the item become hovered before the button goes down. Only
      // the UI mouse moves here; the fake system's cursor stays where it was.
      ui.MouseMove (at);
      Frame ();
      Button (ImGuiMouseButton_Left, true);
      Button (ImGuiMouseButton_Left, false);
    }
  };
}

TEST_F (PelaCaptureOverlay, RightClickCancelsWithoutACapture)
{
  Begin ();
  MoveTo ({ -300, 200 });
  // The press lands on Notepad and the move makes it a drag, so both a window capture and a region
  // capture are under way when the right button cancels.
  Button (ImGuiMouseButton_Left, true);
  MoveTo ({ -200, 260 });                       // a band is being dragged
  Button (ImGuiMouseButton_Right, true);
  EXPECT_FALSE (s._snipping) << "ended at the end of the right click's frame";
  EXPECT_TRUE (F ().captured.empty ());
  EXPECT_EQ (F ().foreground, kPrevious) << "the foreground goes back";
  Button (ImGuiMouseButton_Left, false);
  EXPECT_TRUE (F ().captured.empty ()) << "the release after the cancel belongs to nobody";
}

TEST_F (PelaCaptureOverlay, AClickOnAWindowCapturesItsRectangleClippedToTheDisplays)
{
  s.iScreenshotsAutosave = 2;
  Begin ();
  // The hover alone fills the rejected cache and finds Notepad. Its rectangle runs from -700 to
  // 100, so the left edge is cut to -640, while the right edge reaches into the other display and
  // stays at 100.
  MoveTo ({ -300, 200 });
  EXPECT_EQ (PELA_SnipOverlay ().rejected.count (kTool), 1u) << "the tool window above is rejected while hovering";
  Button (ImGuiMouseButton_Left, true);
  Button (ImGuiMouseButton_Left, false);
  ASSERT_EQ (F ().captured.size (), 1u);
  const PELA_CaptureData& c = F ().captured [0];
  EXPECT_EQ (c.window, kNotepad);
  EXPECT_FLOAT_EQ (c.region.left, static_cast<float> (kBounds.left));
  EXPECT_FLOAT_EQ (c.region.top, 100.0f);
  EXPECT_FLOAT_EQ (c.region.right, 100.0f);
  EXPECT_FLOAT_EQ (c.region.bottom, 300.0f);
  EXPECT_EQ (c.saveToDisk, 1u) << "region bit of autosave";
  EXPECT_FALSE (c.showInFolder);
  // The cache is only good for one overlay: a window rejected now may have a title or be visible
  // the next time.
  EXPECT_TRUE (PELA_SnipOverlay ().rejected.empty ()) << "the cache is cleared after a capture";
  EXPECT_FALSE (s._snipping);
}

TEST_F (PelaCaptureOverlay, ADragThatStartsOverAWindowCapturesTheDraggedRectangle)
{
  Begin ();
  MoveTo ({ -300, 200 });
  Button (ImGuiMouseButton_Left, true);
  // The button stays down over several frames, as in a real drag. The rectangle must span the
  // press point (-300, 200) and the last position (-200, 260), with nothing captured before the
  // release.
  for (POINT p : { POINT { -290, 210 }, POINT { -250, 240 }, POINT { -200, 260 } })
    MoveTo (p);
  EXPECT_TRUE (F ().captured.empty ());
  Button (ImGuiMouseButton_Left, false);
  ASSERT_EQ (F ().captured.size (), 1u) << "one capture, not the band and the window";
  const PELA_CaptureData& c = F ().captured [0];
  EXPECT_FLOAT_EQ (c.region.left, -300.0f);
  EXPECT_FLOAT_EQ (c.region.top, 200.0f);
  EXPECT_FLOAT_EQ (c.region.right, -200.0f);
  EXPECT_FLOAT_EQ (c.region.bottom, 260.0f);
  EXPECT_EQ (c.window, kNotepad) << "the window under the cursor names the file";
}

TEST_F (PelaCaptureOverlay, AClickWhereNoWindowIsEndsWithoutCapturingTheLastWindowHovered)
{
  Begin ();
  MoveTo ({ -300, 200 });                       // over the window
  // This point is outside Notepad, and the tool window that covers it is rejected. The window
  // found by the earlier hover must be forgotten, or the click would capture it.
  MoveTo ({ 500, 400 });                        // over nothing
  Button (ImGuiMouseButton_Left, true);
  Button (ImGuiMouseButton_Left, false);
  EXPECT_TRUE (F ().captured.empty ());
  EXPECT_FALSE (s._snipping) << "a zero-area region ends the overlay";
}

TEST_F (PelaCaptureOverlay, AnotherApplicationTakingTheForegroundCancels)
{
  F ().foreground = kPrevious;
  Begin ();
  Frame ();
  // Another window was in front when the overlay began. That must not count as a loss of the
  // foreground; only a change after the overlay has taken it does.
  EXPECT_EQ (F ().foreground, main) << "the overlay takes the foreground";
  Frame ();
  EXPECT_TRUE (s._snipping);
  F ().foreground = kOtherApp;                  // Alt+Tab
  Frame ();
  EXPECT_FALSE (s._snipping);
  EXPECT_TRUE (F ().captured.empty ());
  // The window that was active before the overlay is brought back, even though a third one caused
  // the cancel.
  EXPECT_EQ (F ().foreground, kPrevious) << "the previously active window is back in front";
}

TEST_F (PelaCaptureOverlay, TheToolbarCloseButtonEndsTheOverlay)
{
  Begin ();
  Frame ();
  Frame ();
  ImVec2 at;
  ASSERT_EQ (FindItem ("###ToolbarClose", &at), Enabled);
  ClickUI (at);
  EXPECT_FALSE (s._snipping);
  EXPECT_TRUE (F ().captured.empty ()) << "a click on the toolbar is no window click";
}

TEST_F (PelaCaptureOverlay, SaveTogglesWithCtrlSAndGatesTheOpenFolderToggle)
{
  s.iScreenshotsAutosave = 5;                   // regions are not saved
  Begin ();
  Frame ();
  // The state is one shared object, so this reference also shows the toggles of the second overlay
  // further down.
  PELA_SnipOverlayState_s& o = PELA_SnipOverlay ();
  EXPECT_FALSE (o.saveToDisk);
  // The release gets its own frame, so the next use of the same chord is a new press and toggles
  // again.
  const auto chord = [&] (ImGuiKey key) {
    ui.Press (key, { ImGuiMod_Ctrl });
    Frame ();
    ui.Release (key, { ImGuiMod_Ctrl });
    Frame ();
  };
  chord (ImGuiKey_E);
  EXPECT_FALSE (o.openFolder) << "Ctrl+E does nothing while not saving";
  Frame ();
  ImVec2 at;
  EXPECT_EQ (FindItem ("###ToolbarOpenFolder", &at), Disabled);
  chord (ImGuiKey_S);
  EXPECT_TRUE (o.saveToDisk);
  chord (ImGuiKey_E);
  EXPECT_TRUE (o.openFolder);
  chord (ImGuiKey_S);
  EXPECT_FALSE (o.saveToDisk);

  // A new overlay takes the toggles from the settings again.
  chord (ImGuiKey_S);
  // Closes the overlay while saving is on and after the folder toggle was switched on, so the next
  // one starts with old values to overwrite.
  Button (ImGuiMouseButton_Right, true);
  Button (ImGuiMouseButton_Right, false);
  ASSERT_FALSE (s._snipping);
  s.iScreenshotsAutosave = 2;
  Begin ();
  Frame ();
  EXPECT_TRUE (o.saveToDisk);
  // Opening the folder was switched on in the overlay before, so this would fail if the toggle
  // were carried over.
  EXPECT_FALSE (o.openFolder);
}

TEST_F (PelaCaptureOverlay, KeysAndTheWheelNeverReachTheViewer)
{
  // Without the overlay the probe sees them (the probe is sound).
  ui.Press (ImGuiKey_A);
  ImGui::GetIO ().AddMouseWheelEvent (0.0f, 1.0f);
  Frame ();
  EXPECT_TRUE (viewerSawKey);
  EXPECT_EQ (viewerWheel, 1.0f);
  // The key must be up again before the overlay starts, or the check below would begin with a key
  // that was already held.
  ui.Release (ImGuiKey_A);
  Frame ();

  Begin ();
  Frame ();
  ui.Press (ImGuiKey_A);
  ImGui::GetIO ().AddMouseWheelEvent (0.0f, 1.0f);
  Frame ();
  EXPECT_FALSE (viewerSawKey);
  EXPECT_EQ (viewerWheel, 0.0f);
  // No new key event arrives in this frame. The key is merely still down, which a filter for fresh
  // presses alone would let through.
  Frame ();
  EXPECT_FALSE (viewerSawKey) << "held keys stay the overlay's";
  ui.Release (ImGuiKey_A);
  Frame ();
  // The overlay's own widgets still work while it owns the keys: the close button.
  ImVec2 at;
  ASSERT_EQ (FindItem ("###ToolbarClose", &at), Enabled);
  ClickUI (at);
  EXPECT_FALSE (s._snipping);
}

TEST_F (PelaCaptureOverlay, HdrControlsOnlyOnAnHdrFirstDisplayAndTheCompatibilityBoxIsStored)
{
  // SDR: no radios, no compatibility box.
  Begin ();
  Frame ();
  Frame ();
  ImVec2 at;
  EXPECT_EQ (FindItem ("Keep HDR", &at), Absent);
  EXPECT_EQ (FindItem ("###ToolbarDiscordCompat", &at), Absent);
  // Closes the first overlay without a click, so that Begin can start a second one within the same
  // test.
  PELA_Capture_RestoreForeground ();

  // HDR display on an HDR swap chain.
  F ().swapChainHDR = true;
  Begin (true);
  Frame ();
  Frame ();
  EXPECT_EQ (FindItem ("Keep HDR", &at), Enabled);
  ASSERT_EQ (FindItem ("###ToolbarDiscordCompat", &at), Enabled);
  // The initial value comes from the settings, so the test compares before and after instead of
  // expecting a fixed state.
  const bool before = s.PNG.bDiscordCompatibility;
  ClickUI (at);
  EXPECT_NE (s.PNG.bDiscordCompatibility, before);
  BYTE stored = 0xFF;
  DWORD size = sizeof (stored);
  // The flag restricts the read to REG_BINARY, so the call also fails if the value was stored with
  // another type.
  ASSERT_EQ (RegGetValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\Viewer\\PNG", L"Discord Compatibility",
                           RRF_RT_REG_BINARY, nullptr, &stored, &size), ERROR_SUCCESS);
  EXPECT_EQ (stored != 0, s.PNG.bDiscordCompatibility);

  // "Tone-map to SDR" disables it.
  s.iSnipHDRMode = 1;
  // The disabled state is decided while drawing, so the new mode needs a frame before the box is
  // looked up.
  Frame ();
  ASSERT_EQ (FindItem ("###ToolbarDiscordCompat", &at), Disabled);
  const bool kept = s.PNG.bDiscordCompatibility;
  ClickUI (at);
  EXPECT_EQ (s.PNG.bDiscordCompatibility, kept);
  EXPECT_TRUE (s._snipping) << "clicks on the toolbar capture nothing";
  EXPECT_TRUE (F ().captured.empty ());
}

TEST_F (PelaCaptureOverlay, AnHdrDisplayForcesScRgbOnceAndTheEndTurnsItOff)
{
  // The display can show HDR but the fake swap chain is still SDR. The overlay therefore changes
  // the mode from 0 to 2 and asks for a new swap chain, and does both in reverse when it ends.
  F ().canShowHDR = true;
  Begin (true);
  Frame ();
  EXPECT_EQ (s.iHDRMode, 2);
  EXPECT_TRUE (s._snipForcedHDR);
  EXPECT_EQ (F ().recreated, 1);
  Frame ();
  EXPECT_EQ (F ().recreated, 1) << "once per overlay";
  Button (ImGuiMouseButton_Right, true);
  EXPECT_EQ (s.iHDRMode, 0);
  EXPECT_FALSE (s._snipForcedHDR);
  EXPECT_EQ (F ().recreated, 2);
}

namespace
{
  // ---- The main window's round trip ------------------------------------------------------

  struct WindowCase
  {
    const char* name;
    // Each case sets one flag at most, so a failure points to one kind of restore.
    bool hiddenToTray, maximised, minimised, topmost;
  };
}

// The popup must replace whatever state the window was in, and the end must rebuild that state
// from what was saved: visibility, minimised or maximised, styles and the normal position.
TEST_F (PelaCaptureOverlay, TheMainWindowCoversTheDisplaysAndComesBackAsItWas)
{
  const WindowCase cases [] = {
    { "normal",              false, false, false, false },
    { "hidden in the tray",  true,  false, false, false },
    { "maximised",           false, true,  false, false },
    { "minimised",           false, false, true,  false },
    { "top-most",            false, false, false, true  },
  };
  for (const WindowCase& c : cases)
  {
    SCOPED_TRACE (c.name);
    // Each case makes its own window, since top-most is given at creation and the state of the
    // suite's shared window should not leak in.
    HWND w = MakeWindow (WS_POPUP | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU, c.topmost ? WS_EX_TOPMOST : 0);
    ASSERT_NE (w, nullptr);
    NARO_ImGui_hWnd = w;
    ShowWindow (w, SW_SHOWNOACTIVATE);
    // A window in the tray is minimised first and hidden afterwards, which is why it is expected
    // to be minimised again at the end as well as hidden.
    if (c.hiddenToTray) { ShowWindow (w, SW_MINIMIZE); ShowWindow (w, SW_HIDE); }
    if (c.maximised) ShowWindow (w, SW_MAXIMIZE);
    if (c.minimised) ShowWindow (w, SW_MINIMIZE);
    PELA_State ().hiddenToTray = c.hiddenToTray;
    RECT before = { };
    GetWindowRect (w, &before);
    // GetWindowRect gives the current rectangle, which for a minimised or maximised window is not
    // the one it returns to. The placement holds that normal position in each state.
    WINDOWPLACEMENT placeBefore = { sizeof (placeBefore) };
    GetWindowPlacement (w, &placeBefore);
    // Read after the ShowWindow calls, so the style includes the visible, minimised and maximised
    // bits, and the later comparison covers them too.
    const LONG style = GetWindowLongW (w, GWL_STYLE), exStyle = GetWindowLongW (w, GWL_EXSTYLE);

    Begin ();
    RECT rc = { };
    GetWindowRect (w, &rc);
    EXPECT_TRUE (EqualRect (&rc, &kBounds)) << rc.left << "," << rc.top << "-" << rc.right << "," << rc.bottom;
    EXPECT_TRUE (IsWindowVisible (w));
    EXPECT_FALSE (IsIconic (w));
    EXPECT_FALSE (IsZoomed (w));
    EXPECT_EQ (static_cast<DWORD> (GetWindowLongW (w, GWL_STYLE)) & (WS_POPUP | WS_CAPTION | WS_THICKFRAME), static_cast<DWORD> (WS_POPUP));
    EXPECT_EQ (static_cast<DWORD> (GetWindowLongW (w, GWL_EXSTYLE)) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW),
               static_cast<DWORD> (WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
    Frame ();
    Button (ImGuiMouseButton_Right, true);
    Button (ImGuiMouseButton_Right, false);
    ASSERT_FALSE (s._snipping);

    EXPECT_EQ (IsWindowVisible (w) != FALSE, !c.hiddenToTray);
    EXPECT_EQ (IsZoomed (w) != FALSE, c.maximised);
    EXPECT_EQ (IsIconic (w) != FALSE, c.minimised || c.hiddenToTray);
    EXPECT_EQ (PELA_State ().hiddenToTray, c.hiddenToTray);
    EXPECT_EQ (GetWindowLongW (w, GWL_STYLE), style);
    EXPECT_EQ (GetWindowLongW (w, GWL_EXSTYLE), exStyle) << "top-most and tool-window bits as they were";
    WINDOWPLACEMENT place = { sizeof (place) };
    GetWindowPlacement (w, &place);
    EXPECT_TRUE (EqualRect (&place.rcNormalPosition, &placeBefore.rcNormalPosition));
    // Only for a window in its normal state is the current rectangle itself a value to compare;
    // the others are covered by the placement above.
    if (!c.maximised && !c.minimised && !c.hiddenToTray)
    {
      GetWindowRect (w, &rc);
      EXPECT_TRUE (EqualRect (&rc, &before));
    }
    // The global goes back to the shared window first, so it never names a destroyed one.
    NARO_ImGui_hWnd = main;
    DestroyWindow (w);
  }
  PELA_State ().hiddenToTray = false;
}

TEST_F (PelaCaptureOverlay, EscapeInTheMainWindowsFrameEndsTheOverlay)
{
  Begin ();
  // Draws the whole frame of the main window instead of the overlay calls of the fixture, because
  // the point is how the window's own Escape handling and the overlay's share the key.
  const auto frame = [&] { ui.Frame ([] { PELA_Frame_Draw (); }); };
  frame ();
  frame ();
  EXPECT_TRUE (s._snipping);
  ui.Press (ImGuiKey_Escape);
  frame ();
  EXPECT_FALSE (s._snipping) << "Escape ends the overlay at the end of its frame";
  EXPECT_TRUE (PELA_State ().keepRunning) << "and does not quit the viewer";
  ui.Release (ImGuiKey_Escape);
  frame ();
}

TEST (PelaCaptureWindowUnderCursor, FindsTheRealWindowBelowRejectedOnes)
{
  // Without a fake the real window list and cursor are used, so this test depends on windows that
  // exist on the desktop.
  PELA_Capture_SetOverlaySystem (nullptr);
  const auto make = [] (const wchar_t* title, DWORD exStyle, RECT r) {
    HWND w = CreateWindowExW (exStyle, L"STATIC", title, WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                              nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
    ShowWindow (w, SW_SHOWNOACTIVATE);
    // Each new window is raised to the top without being activated. From the top the order is
    // tool, untitled, target, so the search passes both rejected windows before it reaches the
    // target.
    SetWindowPos (w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return w;
  };
  const RECT area = { 1200, 600, 1600, 900 };
  HWND target = make (L"Target document", 0, area);
  HWND untitled = make (L"", 0, area);
  HWND tool = make (L"Palette", WS_EX_TOOLWINDOW, { 1250, 650, 1500, 850 });
  ASSERT_TRUE (target && untitled && tool);
  // (1300, 700) lies inside all three windows, also the smaller tool window that spans 1250 to
  // 1500 and 650 to 850, so none is skipped because of its position.
  ASSERT_TRUE (SetCursorPos (1300, 700));
  ASSERT_TRUE (ovtest::WaitUntil ([] { POINT p = { }; return GetCursorPos (&p) && p.x == 1300 && p.y == 700; }, std::chrono::seconds (5)));

  // The cache is shared state; an entry left by an earlier search would hide a window without its
  // facts being read.
  PELA_SnipOverlay ().rejected.clear ();
  PELA_CaptureData request;
  PELA_Capture_WindowUnderCursor (request, true);
  EXPECT_EQ (request.window, target);
  EXPECT_FLOAT_EQ (request.region.left, 1200.0f);
  EXPECT_FLOAT_EQ (request.region.bottom, 900.0f);
  EXPECT_EQ (PELA_SnipOverlay ().rejected.count (tool), 1u);
  EXPECT_EQ (PELA_SnipOverlay ().rejected.count (untitled), 1u);

  PELA_CaptureData windowOnly;
  PELA_Capture_WindowUnderCursor (windowOnly, false);
  EXPECT_EQ (windowOnly.window, target);
  EXPECT_FLOAT_EQ (windowOnly.region.right, 0.0f) << "the rectangle only when asked for";
  // The cached handles belong to windows that are about to be destroyed, and the system may give
  // the same value to a new window.
  PELA_SnipOverlay ().rejected.clear ();
  for (HWND w : { tool, untitled, target })
    DestroyWindow (w);
}
