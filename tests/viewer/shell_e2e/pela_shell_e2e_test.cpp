// PELA.exe's main window on the shared platform layer, end to end under Wine: the order
// of the UI layers at start-up (also under "/Exit"), a scroll-bar drag released outside
// the window, a toast that fades while nothing else happens, the light/dark broadcast
// and F7, the cursor shapes, and what README.md promises a new user finds after a build.
//
// Each run uses a private copy of the program, so its log, layout file and fonts never
// meet those of the other test programs that start PELA.exe from the build's folder at
// the same time.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <harness/clipboard.h>
#include <harness/frame_look.h>
#include <harness/harness.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  constexpr const wchar_t* kNotify = L"PELA_NotificationIcon";
  constexpr const wchar_t* kMain   = L"PELA_ImGuiWindow";
  constexpr const wchar_t* kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  constexpr const char*    kHidLine = "[Controllers] The notification window receives HID device notifications.";
  constexpr const char*    kHidFail = "[Controllers] Registering the notification window for HID device notifications failed";

  std::wstring ExeName (void)
  {
    const std::wstring exe = ovtest::PelaExe ();
    return exe.substr (exe.find_last_of (L'\\') + 1);
  }
  // The private copy's folder (made once per program run).
  const ovtest::TempDir& Folder (void)
  {
    static ovtest::TempDir dir (L"pela-shell");
    return dir;
  }
  std::wstring Exe (void) { return Folder () / ExeName (); }
  std::string  Log (void) { return ovtest::ReadFileText (Folder () / L"PELA.log"); }
  // A start rotates the log; without the last run's log nothing can be read from it first.
  void ForgetLog (void)
  {
    DeleteFileW ((Folder () / L"PELA.log").c_str ());
    DeleteFileW ((Folder () / L"PELA.log.bak").c_str ());
  }
  size_t Count (const std::string& text, const std::string& what)
  {
    size_t n = 0;
    for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
      ++n;
    return n;
  }
  bool LogHas (const std::string& what, std::chrono::milliseconds deadline = 10s)
  {
    return ovtest::WaitUntil ([&] { return Log ().find (what) != std::string::npos; }, deadline);
  }
  void SetDword (const wchar_t* name, DWORD v)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, REG_DWORD, &v, sizeof (v));
  }
  DWORD Dword (const wchar_t* name)
  {
    DWORD v = 0, size = sizeof (v);
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }
  void SetAppsUseLightTheme (DWORD v)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &v, sizeof (v));
  }
  // Every value of the viewer's key, by name: type and bytes.
  std::map<std::wstring, std::pair<DWORD, std::string>> StoredValues (void)
  {
    std::map<std::wstring, std::pair<DWORD, std::string>> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, ovtest::kViewerKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
      return out;
    for (DWORD i = 0;; ++i)
    {
      wchar_t name [256] = { };
      DWORD nameLength = 256, type = 0, size = 4096;
      std::string data (size, '\0');
      if (RegEnumValueW (key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*> (data.data ()), &size) != ERROR_SUCCESS)
        break;
      data.resize (size);
      out [name] = { type, data };
    }
    RegCloseKey (key);
    return out;
  }

  // ---- Colours of the themes and of the screen ------------------------------------------

  using ovtest::ThemeColour;
  bool Near (uint32_t a, uint32_t b, int tolerance = 2) { return ovtest::NearColour (a, b, tolerance); }
  uint32_t Pixel (const ovtest::Screenshot& shot, int x, int y)
  {
    if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
      return 0xFF000000;
    const uint8_t* p = shot.at (x, y);
    return (uint32_t (p [0]) << 16) | (uint32_t (p [1]) << 8) | p [2];
  }
  bool Shot (ovtest::Screenshot& shot) { return ovtest::CaptureScreen (shot, 10s); }
  // Whether every pixel of the rectangle is near the colour.
  bool AllNear (const ovtest::Screenshot& shot, const RECT& r, uint32_t colour)
  {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (!Near (Pixel (shot, x, y), colour))
          return false;
    return true;
  }
  // The dominant colour of the window's lower half, read again until it shows want or
  // the deadline passes; the last colour seen.
  uint32_t WaitForColour (HWND main, uint32_t want, std::chrono::milliseconds deadline)
  {
    uint32_t rgb = 0;
    const auto end = std::chrono::steady_clock::now () + deadline;
    do
    {
      RECT rc = { };
      GetWindowRect (main, &rc);
      rc.top += (rc.bottom - rc.top) / 2;
      ovtest::DominantColour (rc, 5s, rgb);
    } while (!Near (rgb, want) && std::chrono::steady_clock::now () < end);
    return rgb;
  }

  // The content's vertical scroll bar grab: the right-most column of the window (inside
  // its last 30 pixels) with a run of a colour other than the background, at least 12
  // pixels long and shorter than most of the window; x is the middle of the grab's width
  // (clear of the window's resizing edge), and x < 0 when none shows.
  struct Grab_s { int x = -1, top = 0, bottom = 0; };
  Grab_s FindGrab (const ovtest::Screenshot& shot, const RECT& rc, uint32_t background)
  {
    const int height = rc.bottom - rc.top;
    for (int x = rc.right - 2; x > rc.right - 30; --x)
    {
      int runStart = -1;
      for (int y = rc.top + 1; y <= rc.bottom - 1; ++y)
      {
        const bool other = y < rc.bottom - 1 && !Near (Pixel (shot, x, y), background);
        if (other && runStart < 0)
          runStart = y;
        else if (!other && runStart >= 0)
        {
          const int length = y - runStart;
          if (length >= 12 && length < height * 8 / 10)
          {
            const int middle = (runStart + y) / 2;
            int left = x;
            while (left > rc.right - 40 && !Near (Pixel (shot, left - 1, middle), background))
              --left;
            return { (left + x) / 2, runStart, y };
          }
          runStart = -1;
        }
      }
    }
    return { };
  }

  // The boxes of one colour inside rc (4-connected areas of pixels near it), by their
  // bounding rectangles, top to bottom.
  std::vector<RECT> BoxesOf (const ovtest::Screenshot& shot, const RECT& rc, uint32_t colour)
  {
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    std::vector<uint8_t> seen (static_cast<size_t> (w) * h, 0);
    std::vector<RECT> boxes;
    std::vector<POINT> stack;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
      {
        if (seen [size_t (y) * w + x] || !Near (Pixel (shot, rc.left + x, rc.top + y), colour, 1))
          continue;
        RECT box = { x, y, x + 1, y + 1 };
        stack.push_back ({ x, y });
        seen [size_t (y) * w + x] = 1;
        while (!stack.empty ())
        {
          const POINT p = stack.back ();
          stack.pop_back ();
          box.left = std::min (box.left, p.x);   box.right  = std::max (box.right, p.x + 1);
          box.top  = std::min (box.top, p.y);    box.bottom = std::max (box.bottom, p.y + 1);
          const POINT next [4] = { { p.x + 1, p.y }, { p.x - 1, p.y }, { p.x, p.y + 1 }, { p.x, p.y - 1 } };
          for (const POINT& n : next)
            if (n.x >= 0 && n.y >= 0 && n.x < w && n.y < h && !seen [size_t (n.y) * w + n.x] &&
                Near (Pixel (shot, rc.left + n.x, rc.top + n.y), colour, 1))
            {
              seen [size_t (n.y) * w + n.x] = 1;
              stack.push_back (n);
            }
        }
        boxes.push_back ({ box.left + rc.left, box.top + rc.top, box.right + rc.left, box.bottom + rc.top });
      }
    std::sort (boxes.begin (), boxes.end (), [] (const RECT& a, const RECT& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    return boxes;
  }
  // A check box's frame: square, of a text line's size.
  bool IsCheckBox (const RECT& r)
  {
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    return w >= 10 && w <= 40 && std::abs (w - h) <= 3;
  }
  // A text field's frame: wide, one line high.
  bool IsTextField (const RECT& r)
  {
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    return w >= 150 && h >= 10 && h <= 40;
  }
  POINT Centre (const RECT& r) { return { (r.left + r.right) / 2, (r.top + r.bottom) / 2 }; }

  // The pointer moved to at once, then the shape the system shows (ovtest::ShownPointer:
  // shapes are told apart by the handle the viewer set) polled until it satisfies pred or
  // the deadline passes; the last shape seen.  The viewer sets the shape in the frame after
  // the one that asked for it, with no other input.
  HCURSOR CursorAt (POINT at, HWND main, const std::function<bool (HCURSOR)>& pred)
  {
    HCURSOR shown = nullptr;
    if (! ovtest::MouseMoveTo (at, main))
      return nullptr;
    ovtest::WaitUntil ([&] {
      shown = ovtest::ShownPointer ();
      return shown != nullptr && pred (shown);
    }, 10s);
    return shown;
  }

  uint64_t CpuTime (HANDLE process)
  {
    FILETIME c, e, k, u;
    if (!GetProcessTimes (process, &c, &e, &k, &u))
      return 0;
    const auto ticks = [] (const FILETIME& f) { return (uint64_t (f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return ticks (k) + ticks (u);
  }

  class PelaShell : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::PelaExe (), Exe ()));
    }
    void SetUp (void) override
    {
      ovtest::KillAll (ExeName ().c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
      SetDword (L"Logging", 6);
      SetDword (L"Screenshots Hotkeys", 0);
      SetDword (L"SDR", 0);
      SetAppsUseLightTheme (0);
    }
    void TearDown (void) override
    {
      ovtest::KillAll (ExeName ().c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, ovtest::kViewerKey);
      SetAppsUseLightTheme (0);
    }
    // A stored position and size (with the layout file present, so the stored position
    // holds instead of centring).
    static void StoreGeometry (int x, int y, int width, int height)
    {
      const std::wstring ini = Folder () / L"PELA.ini";
      if (!ovtest::FileExists (ini))
        ovtest::WriteFileText (ini, "");
      SetDword (L"UI Position X", static_cast<DWORD> (x));
      SetDword (L"UI Position Y", static_cast<DWORD> (y));
      SetDword (L"UI Width", static_cast<DWORD> (width));
      SetDword (L"UI Height", static_cast<DWORD> (height));
    }
    // Starts the copy and waits for its windows and its first laid-out frame.
    static HWND Start (ovtest::Process& p, const std::wstring& args = L"")
    {
      ForgetLog ();
      if (!p.start (Exe (), args, Folder ().path ()) || ovtest::WaitForWindow (kNotify, p.pid (), 20s) == nullptr)
        return nullptr;
      HWND main = ovtest::WaitForWindow (kMain, p.pid (), 20s);
      if (main == nullptr || !LogHas ("Processed first frame!", 20s))
        return nullptr;
      SetForegroundWindow (main);
      return main;
    }
    static void Quit (ovtest::Process& p)
    {
      PostMessageW (ovtest::FindWindowOf (kNotify, p.pid ()), WM_COMMAND, 4913, 0);
      ASSERT_TRUE (p.wait (20s));
      EXPECT_EQ (p.exitCode (), 0u);
      EXPECT_EQ (Log ().find ("FATAL"), std::string::npos);
    }
    static RECT WindowRect (HWND main) { RECT rc = { }; GetWindowRect (main, &rc); return rc; }
  };
}

// The UI library's platform layer starts between the library and its renderer, and the
// notification window takes HID device notifications before the device exists, also in
// a start that only asks the running instances to exit.
TEST_F (PelaShell, TheUiLayersStartInOrderAndControllersRegisterEarlyAlsoUnderExit)
{
  ovtest::Process p;
  ASSERT_NE (Start (p), nullptr);
  const std::string log = Log ();
  const size_t ui = log.find ("Initializing ImGui..."), platform = log.find ("Initializing ImGui Win32 platform..."),
               renderer = log.find ("Initializing ImGui D3D11 platform..."), device = log.find ("Initializing Direct3D...");
  ASSERT_NE (ui, std::string::npos);
  ASSERT_NE (platform, std::string::npos);
  ASSERT_NE (renderer, std::string::npos);
  EXPECT_LT (ui, platform);
  EXPECT_LT (platform, renderer);
  const size_t hid = log.find (kHidLine);
  EXPECT_NE (hid, std::string::npos) << "no HID registration; failure line: " << (log.find (kHidFail) != std::string::npos);
  EXPECT_LT (hid, device) << "registered at start-up, before the device";
  EXPECT_LT (log.find ("Creating notification icon..."), hid) << "on the notification window";
  Quit (p);

  ovtest::Process exit;
  ForgetLog ();
  ASSERT_TRUE (exit.start (Exe (), L"/Exit", Folder ().path ()));
  ASSERT_TRUE (exit.wait (30s));
  EXPECT_EQ (exit.exitCode (), 0u);
  const std::string exitLog = Log ();
  EXPECT_NE (exitLog.find ("|    > arguments   | /Exit"), std::string::npos) << "this run's log";
  EXPECT_EQ (exitLog.find ("Checking global registry values..."), std::string::npos) << "no app registration under /Exit";
  EXPECT_EQ (Count (exitLog, kHidLine), 1u) << "the registration is made under /Exit too";
  EXPECT_NE (exitLog.find ("Exiting process with code 0"), std::string::npos);
  EXPECT_EQ (exitLog.find ("FATAL"), std::string::npos);
}

// A scroll-bar drag that ends outside the window ends there: moving back over the window
// does not move the content, and the next click acts on what it lands on.
TEST_F (PelaShell, ADragReleasedOutsideTheWindowEndsThere)
{
  SetDword (L"Style", 1);
  StoreGeometry (100, 100, 640, 420);
  ovtest::Process p;
  HWND main = Start (p);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (ovtest::SendChord (main, { }, VK_F2));
  ASSERT_TRUE (LogHas ("Switched to tab: Settings"));
  const uint32_t background = ThemeColour (1, false, ImGuiCol_ChildBg);
  ASSERT_TRUE (Near (WaitForColour (main, background, 20s), background));
  const RECT rc = WindowRect (main);

  ovtest::Screenshot shot;
  Grab_s grab;
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return Shot (shot) && (grab = FindGrab (shot, rc, background)).x >= 0; }, 20s))
    << "the settings tab scrolls at this size";
  const Grab_s start = grab;
  const POINT outside = { grab.x, rc.bottom + 80 };
  // The press is made once the program shows that it has the pointer over the grab (the
  // grab in the theme's hovered colour): a press it took before the frame that sees the
  // pointer there would scroll nothing.  The grab where the release left it, once two frames in a
  // row show it there (a loaded machine may present the last move's frame a little later).
  Grab_s released, seen;
  const POINT from = { grab.x, (grab.top + grab.bottom) / 2 };
  const uint32_t hovered = ThemeColour (1, false, ImGuiCol_ScrollbarGrabHovered);
  ASSERT_TRUE (ovtest::MouseMoveTo (from, main));
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return Shot (shot) && Near (Pixel (shot, from.x, from.y), hovered); }, 20s))
    << "the grab shows the pointer over it: 0x" << std::hex << Pixel (shot, from.x, from.y) << " for 0x" << hovered;
  ASSERT_TRUE (ovtest::MouseDrag (from, outside, main, 8));
  const bool scrolled = ovtest::WaitUntil ([&] {
    if (! Shot (shot))
      return false;
    const Grab_s now = FindGrab (shot, rc, background);
    const bool settled = now.x >= 0 && now.top > start.top && now.top == seen.top && now.bottom == seen.bottom;
    seen = now;
    return settled;
  }, 20s);
  EXPECT_TRUE (scrolled) << "the drag scrolled: the grab's top " << seen.top << ", at the start " << start.top;
  released = seen;
  ASSERT_GE (released.x, 0);
  ASSERT_GT (released.top, start.top) << "the drag scrolled";
  // Back over the window, away from the scroll bar: with the button still down in the
  // UI the grab would follow the mouse up.
  ASSERT_TRUE (ovtest::MouseMoveTo ({ rc.left + 6, (rc.top + rc.bottom) / 2 }, main));
  ASSERT_TRUE (ovtest::MouseMoveTo ({ rc.left + 7, rc.top + 60 }, main));
  ASSERT_TRUE (Shot (shot));
  const Grab_s after = FindGrab (shot, rc, background);
  EXPECT_EQ (after.top, released.top) << "the content stays where it was at the release";
  EXPECT_EQ (after.bottom, released.bottom);

  // A click on a check box now toggles it, and the setting is stored.
  const RECT content = { rc.left, rc.top, grab.x - 4, rc.bottom };
  std::vector<RECT> boxes = BoxesOf (shot, content, ThemeColour (1, false, ImGuiCol_FrameBg));
  boxes.erase (std::remove_if (boxes.begin (), boxes.end (), [] (const RECT& r) { return !IsCheckBox (r); }), boxes.end ());
  ASSERT_FALSE (boxes.empty ()) << "a check box shows at the scrolled position";
  const auto before = StoredValues ();
  ASSERT_TRUE (ovtest::MouseClick (Centre (boxes.front ()), 0, main));
  std::map<std::wstring, std::pair<DWORD, std::string>> now;
  EXPECT_TRUE (ovtest::WaitUntil ([&] { now = StoredValues (); return now != before; }, 10s)) << "the click stored a setting";
  std::string changed;
  for (const auto& [name, value] : now)
    if (before.count (name) == 0 || before.at (name) != value)
      changed += OV_WideToUTF8 (name) + " ";
  EXPECT_FALSE (changed.empty ());
  std::cout << "[          ] the click stored: " << changed << std::endl;
  Quit (p);
}

// A paste's toast shows, fades and goes by itself, with no input after the paste, and
// the loop falls idle once it is gone.
TEST_F (PelaShell, AToastFadesAndGoesWhileNothingElseHappens)
{
  SetDword (L"Style", 1);
  StoreGeometry (100, 100, 800, 560);
  ovtest::Process p;
  HWND main = Start (p);
  ASSERT_NE (main, nullptr);
  const uint32_t background = ThemeColour (1, false, ImGuiCol_ChildBg);
  ASSERT_TRUE (Near (WaitForColour (main, background, 20s), background));
  const RECT rc = WindowRect (main);
  // The toast's corner: it sits 20 pixels from the window's right and bottom edges.
  const RECT corner = { rc.right - 140, rc.bottom - 60, rc.right - 22, rc.bottom - 22 };
  ovtest::Screenshot shot;
  ASSERT_TRUE (Shot (shot));
  ASSERT_TRUE (AllNear (shot, corner, background)) << "no toast yet";

  ASSERT_TRUE (ovtest::SetClipboardText (L"C:\\pictures\\pasted.png"));
  // The mouse rests outside the window: only the paste's key messages reach it.
  ASSERT_TRUE (ovtest::MouseMoveTo ({ rc.right + 100, rc.bottom + 100 }, main));
  const auto pasted = std::chrono::steady_clock::now ();
  ASSERT_TRUE (ovtest::SendChord (main, { VK_CONTROL }, 'V'));
  bool shown = false, gone = false;
  std::chrono::milliseconds goneAfter { 0 };
  while (!gone && std::chrono::steady_clock::now () - pasted < 15s)
  {
    ASSERT_TRUE (Shot (shot));
    const bool clear = AllNear (shot, corner, background);
    shown = shown || !clear;
    if (shown && clear)
    {
      gone = true;
      goneAfter = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now () - pasted);
    }
  }
  EXPECT_TRUE (shown) << "the toast showed";
  EXPECT_TRUE (gone) << "and went without further input";
  EXPECT_GE (goneAfter.count (), 2800) << "not before its 3000 ms";
  EXPECT_TRUE (LogHas ("Received a CF_UNICODETEXT paste!", 1s));

  // Idle afterwards: no frames without input.
  const uint64_t t0 = CpuTime (p.handle ());
  ovtest::WaitUntil ([] { return false; }, 3s);
  EXPECT_LT (CpuTime (p.handle ()) - t0, 50u * 10000u) << "CPU time over 3 idle seconds, 100-ns units";
  Quit (p);
  if (OpenClipboard (nullptr)) { EmptyClipboard (); CloseClipboard (); }
}

// With the dynamic theme, the system's light/dark broadcast switches the viewer's own
// style (its grips stay invisible) once; F7 then steps the theme and stores it.
TEST_F (PelaShell, TheColourSetBroadcastSwitchesTheThemeAndF7StepsIt)
{
  SetDword (L"Style", 0);
  StoreGeometry (100, 100, 700, 500);
  ovtest::Process p;
  HWND main = Start (p);
  ASSERT_NE (main, nullptr);
  const uint32_t dark = ThemeColour (0, false, ImGuiCol_ChildBg), light = ThemeColour (0, true, ImGuiCol_ChildBg);
  ASSERT_FALSE (Near (dark, light));
  uint32_t got = WaitForColour (main, dark, 20s);
  ASSERT_TRUE (Near (got, dark)) << std::hex << got;

  SetAppsUseLightTheme (1);
  DWORD_PTR result = 0;
  SendMessageTimeoutW (HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM> (L"ImmersiveColorSet"),
                       SMTO_ABORTIFHUNG, 5000, &result);
  got = WaitForColour (main, light, 20s);
  EXPECT_TRUE (Near (got, light)) << std::hex << "after the broadcast: " << got << " want " << light;
  const RECT rc = WindowRect (main);
  ovtest::Screenshot shot;
  ASSERT_TRUE (Shot (shot));
  EXPECT_TRUE (AllNear (shot, { rc.right - 12, rc.bottom - 12, rc.right - 1, rc.bottom - 1 }, light))
    << "the resize-grip corner shows the background";
  EXPECT_TRUE (LogHas ("Detected a color change through a ImmersiveColorSet broadcast."));
  EXPECT_EQ (Count (Log (), "Detected a color change through a ImmersiveColorSet broadcast."), 1u);

  ASSERT_TRUE (ovtest::SendChord (main, { }, VK_F7));
  EXPECT_TRUE (ovtest::WaitUntil ([] { return Dword (L"Style") == 1u; }, 10s)) << "F7 stores the next theme";
  const uint32_t next = ThemeColour (1, true, ImGuiCol_ChildBg);
  got = WaitForColour (main, next, 20s);
  EXPECT_TRUE (Near (got, next)) << std::hex << "after F7: " << got << " want " << next;
  Quit (p);
}

// The cursor takes the UI's shapes: the text beam over a text field, the arrow over the
// empty caption strip.
TEST_F (PelaShell, TheCursorTakesTheUisShapes)
{
  SetDword (L"Style", 1);
  StoreGeometry (100, 100, 760, 560);
  ovtest::Process p;
  HWND main = Start (p);
  ASSERT_NE (main, nullptr);
  ASSERT_TRUE (ovtest::SendChord (main, { }, VK_F2));
  ASSERT_TRUE (LogHas ("Switched to tab: Settings"));
  const uint32_t background = ThemeColour (1, false, ImGuiCol_ChildBg);
  ASSERT_TRUE (Near (WaitForColour (main, background, 20s), background));
  const RECT rc = WindowRect (main);

  // The first wide field of the tab is the screenshots' name pattern.
  ovtest::Screenshot shot;
  std::vector<RECT> fields;
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    if (!Shot (shot))
      return false;
    fields = BoxesOf (shot, rc, ThemeColour (1, false, ImGuiCol_FrameBg));
    fields.erase (std::remove_if (fields.begin (), fields.end (), [] (const RECT& r) { return !IsTextField (r); }), fields.end ());
    return !fields.empty ();
  }, 20s)) << "the pattern field shows";
  // The arrow: over the empty caption strip and over the tab's empty margin.
  const POINT caption = { (rc.left + rc.right) / 2, rc.top + 12 }, margin = { rc.left + 8, (rc.top + rc.bottom) / 2 };
  const HCURSOR arrow = CursorAt (caption, main, [] (HCURSOR) { return true; });
  ASSERT_NE (arrow, nullptr);
  EXPECT_EQ (CursorAt (margin, main, [&] (HCURSOR c) { return c == arrow; }), arrow) << "the same arrow over the margin";
  // The text beam over the field: another shape, gone again over the caption.
  EXPECT_NE (CursorAt (Centre (fields.front ()), main, [&] (HCURSOR c) { return c != arrow; }), arrow)
    << "the cursor changes over the text field";
  EXPECT_EQ (CursorAt (caption, main, [&] (HCURSOR c) { return c == arrow; }), arrow) << "and is the arrow again";
  Quit (p);
}

// README.md, read as a new user reads it after a build: every program it lists for this
// architecture is in the bin folder, and every program in the bin folder is listed.
TEST (PelaReadme, WhereTheBinariesLandMatchesTheBinFolder)
{
  const std::string readme = ovtest::ReadFileText (ovtest::HostPath (ovtest::SourceDir () + "/README.md"));
  ASSERT_FALSE (readme.empty ());
  const size_t begin = readme.find ("## Where the binaries land");
  ASSERT_NE (begin, std::string::npos);
  const std::string section = readme.substr (begin, readme.find ("\n## ", begin + 1) - begin);
  const std::string arch = sizeof (void*) == 8 ? "x64" : "x86";
  const std::string prefix = "`build/" + arch + "/bin/";
  std::vector<std::string> listed;
  for (size_t at = section.find (prefix); at != std::string::npos; at = section.find (prefix, at + 1))
  {
    const size_t start = at + prefix.size ();
    listed.push_back (section.substr (start, section.find ('`', start) - start));
  }
  ASSERT_FALSE (listed.empty ());
  for (const std::string& name : listed)
    EXPECT_TRUE (ovtest::FileExists (ovtest::BinDir () + L"\\" + OV_UTF8ToWide (name))) << name << " is listed but not built";

  WIN32_FIND_DATAW fd = { };
  HANDLE find = FindFirstFileW ((ovtest::BinDir () + L"\\*.exe").c_str (), &fd);
  ASSERT_NE (find, INVALID_HANDLE_VALUE);
  do
  {
    const std::string name = OV_WideToUTF8 (fd.cFileName);
    EXPECT_NE (std::find (listed.begin (), listed.end (), name), listed.end ()) << name << " is built but not listed";
  } while (FindNextFileW (find, &fd));
  FindClose (find);

  // The viewer's built parts are not announced as missing.
  const size_t state = readme.find ("## State");
  ASSERT_NE (state, std::string::npos);
  const size_t notYet = readme.find ("- Not yet:", state);
  ASSERT_NE (notYet, std::string::npos);
  const std::string missing = readme.substr (notYet, readme.find ("\n\n", notYet) - notYet);
  for (const char* built : { "HDR output", "desktop capture", "PELA's shell" })
    EXPECT_EQ (missing.find (built), std::string::npos) << built;
}
