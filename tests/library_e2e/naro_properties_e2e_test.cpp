// The real NARO.exe under Wine with one seeded game of the user's own, driven with the
// mouse and keys where the presented frame shows its controls: the game's properties
// window (opened, edited, applied, asked about on quit, read back after a restart) and
// the game's context menu.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <harness/frame_look.h>
#include <harness/frame_text.h>
#include <harness/harness.h>
#include "harness/launcher/custom_game_seed.h"
#include <stores/NARO/custom_library.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_shortcut.h>
#include <utility/ov_utility/ov_text.h>

using namespace std::chrono_literals;

namespace
{
  constexpr DWORD kPropertiesGameId = 7;

  std::string Text (const std::wstring& path)
  {
    std::string t = ovtest::ReadFileText (path);
    t.erase (std::remove (t.begin (), t.end (), '\r'), t.end ());
    return t;
  }

  // A box of pixels of one kind found on screen.
  struct Box_s
  {
    LONG left = 0, top = 0, right = -1, bottom = -1;
    bool  empty (void) const { return right < left; }
    POINT centre (void) const { return POINT { (left + right) / 2, (top + bottom) / 2 }; }
    void  add (LONG x, LONG y)
    {
      if (empty ()) { left = right = x; top = bottom = y; return; }
      left = std::min (left, x); right = std::max (right, x); top = std::min (top, y); bottom = std::max (bottom, y);
    }
  };
}

namespace
{
  // The lines of marks of grey ink (icons and labels drawn in grey tones) in the lower part
  // of the window, from the bottom up; a line is a run of rows with ink, its marks the
  // runs of columns with ink split at gaps of more than 3 pixels.  Lines of one mark or
  // under 6 pixels high (separators, borders) are left out.
  std::vector<std::vector<Box_s>> MarkLines (const ovtest::Screenshot& shot, const RECT& window)
  {
    const LONG left = std::max<LONG> (window.left + 2, 0), right = std::min<LONG> (window.right - 2, shot.width);
    const LONG bottom = std::min<LONG> (window.bottom - 2, shot.height), top = std::max<LONG> (window.top, bottom - 320);
    const uint8_t* bg = shot.at (left + (right - left) / 2, bottom - 1);
    const auto ink = [&] (LONG x, LONG y) {
      const uint8_t* p = shot.at (x, y);
      const bool grey = std::abs (p [0] - p [1]) < 10 && std::abs (p [1] - p [2]) < 10;
      return grey && std::abs (p [0] - bg [0]) > 50;
    };
    std::vector<std::vector<Box_s>> lines;
    LONG lineBottom = -1;
    for (LONG y = bottom - 1; y >= top; --y)
    {
      bool any = false;
      for (LONG x = left; x < right && ! any; ++x)
        any = ink (x, y);
      if (any && lineBottom < 0)
        lineBottom = y;
      if (any || lineBottom < 0)
        continue;
      const LONG lineTop = y + 1;
      std::vector<Box_s> marks;
      LONG gap = 1000;
      for (LONG x = left; x < right; ++x)
      {
        bool column = false;
        for (LONG yy = lineTop; yy <= lineBottom && ! column; ++yy)
          column = ink (x, yy);
        if (! column) { ++gap; continue; }
        if (gap > 3)
          marks.emplace_back ();
        gap = 0;
        for (LONG yy = lineTop; yy <= lineBottom; ++yy)
          if (ink (x, yy))
            marks.back ().add (x, yy);
      }
      if (marks.size () >= 2 && lineBottom - lineTop >= 6)
        lines.push_back (std::move (marks));
      lineBottom = -1;
    }
    return lines;
  }

  // The lines of ink inside area, from the top down, as MarkLines finds them.
  std::vector<std::vector<Box_s>> InkLinesDown (const ovtest::Screenshot& shot, const RECT& area, const uint8_t* bg)
  {
    const auto ink = [&] (LONG x, LONG y) {
      const uint8_t* p = shot.at (x, y);
      const bool grey = std::abs (p [0] - p [1]) < 10 && std::abs (p [1] - p [2]) < 10;
      return grey && std::abs (p [0] - bg [0]) > 50;
    };
    std::vector<std::vector<Box_s>> lines;
    LONG lineTop = -1;
    for (LONG y = area.top; y < area.bottom; ++y)
    {
      bool any = false;
      for (LONG x = area.left; x < area.right && ! any; ++x)
        any = ink (x, y);
      if (any && lineTop < 0)
        lineTop = y;
      if (any || lineTop < 0)
        continue;
      const LONG lineBottom = y - 1;
      std::vector<Box_s> marks;
      LONG gap = 1000;
      for (LONG x = area.left; x < area.right; ++x)
      {
        bool column = false;
        for (LONG yy = lineTop; yy <= lineBottom && ! column; ++yy)
          column = ink (x, yy);
        if (! column) { ++gap; continue; }
        if (gap > 3)
          marks.emplace_back ();
        gap = 0;
        for (LONG yy = lineTop; yy <= lineBottom; ++yy)
          if (ink (x, yy))
            marks.back ().add (x, yy);
      }
      if (! marks.empty () && lineBottom - lineTop >= 6)
        lines.push_back (std::move (marks));
      lineTop = -1;
    }
    return lines;
  }

  // The box of the pixels that differ between two frames inside area, sampled every other
  // pixel; empty when none do.
  Box_s ChangedBox (const ovtest::Screenshot& before, const ovtest::Screenshot& after, const RECT& area)
  {
    Box_s box;
    for (LONG y = std::max<LONG> (area.top, 0); y < std::min<LONG> (area.bottom, after.height); y += 2)
      for (LONG x = std::max<LONG> (area.left, 0); x < std::min<LONG> (area.right, after.width); x += 2)
        if (memcmp (before.at (x, y), after.at (x, y), 3) != 0)
          box.add (x, y);
    return box;
  }

  // A control's box with a margin round it (sideways dx, up and down 6): where its hover
  // highlight shows.
  RECT Around (const Box_s& control, LONG dx = 6)
  {
    return RECT { control.left - dx, control.top - 6, control.right + dx, control.bottom + 6 };
  }

  // The main window in the foreground, as the system reports it, before a click or a key:
  // the click then reaches the program as a click, never as the window's activation.
  bool InFront (HWND window)
  {
    SetForegroundWindow (window);
    return ovtest::WaitUntil ([&] { return GetForegroundWindow () == window; }, 10s);
  }

  // The theme the runs store ("Style"): the colours of its controls' hovered looks.
  constexpr int kTheme = NARO_Theme_NaroDark;

  // A control's hovered look: the theme's colour of its slot (ImGuiCol_ButtonHovered for a
  // button, ImGuiCol_FrameBgHovered for a box, a field or a combo's frame,
  // ImGuiCol_HeaderHovered for a menu's line or a selectable) over at least a square of
  // its label's height inside area (a button's fill, a box's square or a line's highlight
  // holds several times that).
  ovtest::Look_s Hovered (const RECT& area, int slot, const Box_s& label)
  {
    const size_t side = static_cast<size_t> (std::max<LONG> (label.bottom - label.top + 1, 4));
    return ovtest::Look_s { area, ovtest::ThemeColour (kTheme, false, slot), side * side };
  }

  // A click on a control, made once as a user makes it: the launcher in front (a press on a
  // window in the background reaches it through its activation, and where the window's hit
  // test takes the press for its caption, the system's move loop takes the click), the
  // pointer on the control until a frame shows it in its hovered colour, then the click.
  // hovered, when given, receives that frame.  A step the program does not show fails
  // with what the frame showed.  A click that opens a dialog inside its handling waits for
  // no frame after it (settle false).
  void ClickOnce (HWND window, POINT at, const ovtest::Look_s& look, const char* what, ovtest::Screenshot* hovered = nullptr,
                  bool settle = true)
  {
    ASSERT_TRUE (InFront (window)) << what << ": the launcher is not in front (the foreground is "
                                   << static_cast<void*> (GetForegroundWindow ()) << ")";
    ovtest::Screenshot frame;
    ovtest::Screenshot& shown = hovered != nullptr ? *hovered : frame;
    std::string seen;
    ASSERT_TRUE (ovtest::HoverShown (window, at, look, &shown, &seen)) << what << " shows the pointer over it: " << seen;
    std::printf ("[ measure  ] %s hovered: %zu pixels of its hovered colour\n", what, ovtest::ColourCount (shown, look.area, look.colour));
    ASSERT_TRUE (ovtest::MouseClick (at, 0, settle ? window : nullptr)) << what;
  }
  // A click into a text field, which shows the pointer over it by the pointer's shape (the
  // text beam) rather than by a colour: another shape than arrow, the one shown with the
  // pointer over empty space.
  void ClickField (HWND window, POINT at, HCURSOR arrow, const char* what)
  {
    ASSERT_TRUE (InFront (window)) << what << ": the launcher is not in front";
    std::string seen;
    ASSERT_TRUE (ovtest::PointerShapeShown (window, at, arrow, &seen)) << what << " shows the text beam over it: " << seen;
    ASSERT_TRUE (ovtest::MouseClick (at, 0, window)) << what;
  }

  // The selected game's launch bar among the lines MarkLines found: the line above the
  // main window's footer (its "Add Game" and "Local Manager" buttons), at the foot of the
  // details column, below the Play button, starting with its Properties and Browse buttons:
  // glyphs taller than the letters of the text after them.  Before the library arrives the
  // details column shows the service controls, whose line in that place starts with the
  // same text and no buttons; a frame of theirs may still be on screen just after the log
  // says the library was swapped in.
  bool IsLaunchBar (const std::vector<std::vector<Box_s>>& lines, const RECT& window)
  {
    if (lines.size () < 3 || lines [1].size () < 3 || lines [1].front ().bottom <= window.bottom - 120)
      return false;
    const auto button = [] (const Box_s& m) { return m.right - m.left <= 18 && m.bottom - m.top >= 11; };
    return button (lines [1][0]) && button (lines [1][1]);
  }

  class NaroPropertiesE2E : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
      ovtest::SetSettingDword (L"Logging", 6);
      ovtest::SetSettingBool (L"First Launch", true);   // opens on the Library tab
      ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over it
      ovtest::SetSettingDword (L"SDR", 0);               // 8-bit output reads back exactly
      ovtest::SetSettingDword (L"Style", kTheme);        // the hovered colours the clicks wait for
      ovtest::SetSettingDword (L"UI Width", 1000);
      ovtest::SetSettingDword (L"UI Height", 700);
      ovtest::SetSettingDword (L"Last Selected", kPropertiesGameId);
      ovtest::SetSettingDword (L"Last Selected Platform", 3);   // the user's own games

      // The game: a folder with an executable, listed under the custom games key.
      const std::wstring exe = m_game / L"alpha.exe";
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
      ASSERT_TRUE (libe2e::SeedCustomGame (kPropertiesGameId, L"Alpha Quest", exe, m_game.path ()));
      ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), m_exe));
    }
    void TearDown (void) override
    {
      ovtest::KillAll (m_image.c_str ());
      RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
    }
    std::string Log (void) { return Text (m_dir / L"NARO.log"); }
    bool LogHas (const std::string& line, std::chrono::milliseconds deadline)
    {
      return ovtest::WaitUntil ([&] { return Log ().find (line) != std::string::npos; }, deadline);
    }

    // Started and waited for (its window, the library swapped in, a frame presented), then
    // the selected game's launch bar seen in a frame (shot, of the window's rectangle rc):
    // its first mark sits at the details pane's left edge.
    struct Started_s
    {
      ovtest::MainWindow_s w;
      RECT                 rc { };
      ovtest::Screenshot   shot;
      Box_s                bar;
    };
    void StartToLaunchBar (ovtest::Process& p, Started_s& out)
    {
      ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
      out.w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
      ASSERT_NE (out.w.hwnd, nullptr);
      ASSERT_TRUE (LogHas ("[Library] Swapped in the new library data!", 60s)) << Log ();
      ASSERT_TRUE (LogHas ("Presented first frame!", 30s)) << Log ();
      std::vector<std::vector<Box_s>> lines;
      out.rc = out.w.rect;
      ASSERT_TRUE (ovtest::WaitUntil ([&] {
        GetWindowRect (out.w.hwnd, &out.rc);
        if (! ovtest::CaptureScreen (out.shot, 10s))
          return false;
        lines = MarkLines (out.shot, out.rc);
        return IsLaunchBar (lines, out.rc);
      }, 30s)) << "no launch bar seen\n" << Log ();
      out.bar = lines [1].front ();
    }

    // The game menu a right click at `at` opens, once the window is in front (so the click
    // is the program's and never only activates it): the box where the frame changed from
    // plain inside below, shown once two captures in a row agree on its lines (a popup is
    // placed again once it knows its size), and those lines.
    struct GameMenu_s
    {
      ovtest::Screenshot              frame;
      Box_s                           box;
      std::vector<std::vector<Box_s>> items;
    };
    void OpenGameMenu (HWND window, POINT at, const RECT& below, const ovtest::Screenshot& plain, GameMenu_s& out)
    {
      std::vector<LONG> tops;
      const auto shown = [&] {
        if (! ovtest::CaptureScreen (out.frame, 10s))
          return false;
        out.box = ChangedBox (plain, out.frame, below);
        if (out.box.empty () || out.box.right - out.box.left < 60 || out.box.bottom - out.box.top < 60)
          return false;
        const RECT area { out.box.left + 3, out.box.top + 3, out.box.right - 2, out.box.bottom - 2 };
        out.items = InkLinesDown (out.frame, area, out.frame.at (out.box.left + 4, out.box.top + 4));
        std::vector<LONG> now;
        for (const std::vector<Box_s>& l : out.items)
          now.push_back (l.front ().top);
        const bool settled = out.items.size () >= 4 && now == tops;
        tops = std::move (now);
        return settled;
      };
      // A right click on empty space: no control to show a hover look; the menu is its effect.
      ASSERT_TRUE (InFront (window)) << "the launcher in front";
      ASSERT_TRUE (ovtest::MouseClick (at, 1, window));
      ASSERT_TRUE (ovtest::WaitUntil (shown, 20s)) << "the menu shows at the pointer in the presented frame";
    }

    // Started, the launch bar's Properties button clicked, the window seen in the frame
    // and its "Favorited" box ticked with the mouse (the sixth line of the window: title,
    // executable, working folder, arguments, name, then the library row), not yet applied.
    // Fills w, rc, shot (the frame before the window), opened (the window's frame) and
    // ticked (the frame with the tick).
    void OpenAndTickFavorited (ovtest::Process& p)
    {
      ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
      w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
      ASSERT_NE (w.hwnd, nullptr);
      ASSERT_TRUE (LogHas ("[Library] Swapped in the new library data!", 60s)) << Log ();
      ASSERT_TRUE (LogHas ("Presented first frame!", 30s)) << Log ();

      // The launch bar's marks, once the selected game's details are drawn: the line above
      // the main window's footer (its "Add Game" and "Local Manager" buttons), its first
      // mark the Properties button.
      std::vector<std::vector<Box_s>> lines;
      rc = w.rect;
      const bool seen = ovtest::WaitUntil ([&] {
        GetWindowRect (w.hwnd, &rc);
        if (! ovtest::CaptureScreen (shot, 10s))
          return false;
        lines = MarkLines (shot, rc);
        return IsLaunchBar (lines, rc);
      }, 30s);
      for (size_t i = 0; i < lines.size (); ++i)
        for (const Box_s& m : lines [i])
          std::printf ("[ measure  ] line %d mark %ld,%ld-%ld,%ld\n", static_cast<int> (i), m.left, m.top, m.right, m.bottom);
      ASSERT_TRUE (seen) << "no launch bar seen in the presented frame\n" << Log ();
      const std::vector<Box_s> marks = lines [1];

      // The mouse clicks it as a user does (a selectable: the line's highlight).
      const Box_s& button = marks.front ();
      ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, button.centre (), Hovered (Around (button), ImGuiCol_HeaderHovered, button),
                                          "the Properties button"));
      ASSERT_TRUE (LogHas ("[Properties] Opened the window of Alpha Quest", 20s)) << Log ();

      // The window lies over the main window's content: the frame changed there.  Sampled
      // pixels that differ from the frame before, above the launch bar (where a hover tip may
      // show).
      ASSERT_TRUE (ovtest::WaitUntil ([&] {
        return ovtest::CaptureScreen (opened, 10s) && opened.width == shot.width && opened.height == shot.height &&
               ChangedAbove (opened) > 2000;
      }, 20s)) << "the properties window shows in the presented frame";

      const RECT area = { rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2 };
      // Its rows show from a later frame than its frame, and it may still be placed over
      // the next frames: captured until two captures in a row show them in one place.
      std::vector<std::vector<Box_s>> down, before;
      const auto same = [] (const std::vector<std::vector<Box_s>>& a, const std::vector<std::vector<Box_s>>& b) {
        return a.size () == b.size () && std::equal (a.begin (), a.end (), b.begin (), [] (const auto& x, const auto& y) {
          return x.size () == y.size () && std::equal (x.begin (), x.end (), y.begin (), [] (const Box_s& m, const Box_s& n) {
            return m.left == n.left && m.top == n.top && m.right == n.right && m.bottom == n.bottom;
          });
        });
      };
      ASSERT_TRUE (ovtest::WaitUntil ([&] {
        if (! ovtest::CaptureScreen (opened, 10s))
          return false;
        before = std::move (down);
        down = InkLinesDown (opened, area, opened.at (rc.left + (rc.right - rc.left) / 2, rc.top + 200));
        return down.size () >= 8 && same (down, before);
      }, 20s)) << "the window's rows in one place in two captures in a row: " << down.size () << " rows";
      for (size_t i = 0; i < down.size () && i < 8; ++i)
        for (const Box_s& m : down [i])
          std::printf ("[ measure  ] window line %d mark %ld,%ld-%ld,%ld\n", static_cast<int> (i), m.left, m.top, m.right, m.bottom);
      ASSERT_GE (down.size (), 6u);
      const std::vector<Box_s>& library = down [5];
      ASSERT_GE (library.size (), 2u);
      // The tick is seen in the box (between the row's label and the end of the box's own),
      // with the pointer away from it.  One click: a second would untick it.  The click
      // follows the frame that shows the box hovered (its square in the hovered colour);
      // the tick is a change from that frame too, so the hover alone does not pass for it.
      const RECT row = { library [0].right + 4, library [1].top - 4, library [1].right + 2, library [1].bottom + 4 };
      ovtest::Screenshot hoveredBox;
      const auto tickShown = [&] {
        return ovtest::CaptureScreen (ticked, 10s) && ! ChangedBox (opened, ticked, row).empty () && ! ChangedBox (hoveredBox, ticked, row).empty ();
      };
      ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, library [1].centre (), Hovered (row, ImGuiCol_FrameBgHovered, library [1]),
                                          "the Favorited box", &hoveredBox));
      ASSERT_TRUE (ovtest::MouseMoveTo (POINT { rc.left + 5, rc.top + 60 }, w.hwnd));
      ASSERT_TRUE (ovtest::WaitUntil (tickShown, 20s)) << "the Favorited box is ticked in the presented frame";
    }
    // db.json's entry of the game holds the pin.
    // db.json's first "Pin" value is 1.
    static bool Pinned (const std::string& db)
    {
      const size_t pin = db.find ("\"Pin\"");
      const size_t value = pin != std::string::npos ? db.find_first_of ("0123456789-", pin) : std::string::npos;
      return value != std::string::npos && db [value] == '1';
    }
    // Waits until db.json, which the launcher replaces on every save, satisfies pred.
    bool WaitForDb (const std::function<bool (const std::string&)>& pred, std::chrono::milliseconds deadline)
    {
      return ovtest::WaitForFileText (m_dir / L"Assets\\db.json", pred, deadline);
    }
    // Samples above the launch bar (where a hover tip may show) that differ from shot.
    size_t ChangedAbove (const ovtest::Screenshot& now) const
    {
      size_t changed = 0;
      for (LONG y = rc.top + 60; y < rc.bottom - 150; y += 4)
        for (LONG x = rc.left + 20; x < rc.right - 20; x += 4)
          changed += memcmp (now.at (x, y), shot.at (x, y), 3) != 0;
      return changed;
    }

    ovtest::MainWindow_s w;
    RECT                 rc = { };
    ovtest::Screenshot   shot, opened, ticked;

    std::wstring    m_image = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
    ovtest::TempDir m_game { L"props-e2e-game" };
    ovtest::TempDir m_dir { L"props-e2e" };
    std::wstring    m_exe = m_dir / m_image;
  };
}

// The launch bar's Properties button, clicked with the mouse, opens the game's window
// inside the main window, as the log says; "Favorited" ticked and Apply pressed put the
// pin into db.json (through ".tmp"); Escape closes the window and the launcher exits
// cleanly.
TEST_F (NaroPropertiesE2E, LaunchBarButtonOpensTheWindowAndAnAppliedPinReachesTheDatabase)
{
  ovtest::Process p;
  OpenAndTickFavorited (p);
  if (HasFatalFailure ())
    return;

  // Apply pressed (the window's last line: Apply, Close): db.json's entry holds the pin,
  // written through ".tmp".
  {
    const std::vector<std::vector<Box_s>> up = MarkLines (ticked, rc);
    ASSERT_FALSE (up.empty ());
    const Box_s apply = up [0].front ();
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, apply.centre (), Hovered (Around (apply), ImGuiCol_ButtonHovered, apply), "Apply"));
    EXPECT_TRUE (WaitForDb (Pinned, 20s)) << ovtest::ReadFileText (m_dir / L"Assets\\db.json");
    EXPECT_FALSE (ovtest::FileExists (m_dir / L"Assets\\db.json.tmp"));
    ASSERT_TRUE (ovtest::CaptureScreen (opened, 10s));   // the frame the window now shows
  }

  // Escape closes the unchanged window: the frame before comes back.
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_ESCAPE));
  ovtest::Screenshot closed;
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    return ovtest::CaptureScreen (closed, 10s) && closed.width == shot.width && closed.height == shot.height &&
           ChangedAbove (closed) * 3 < ChangedAbove (opened);
  }, 20s)) << "the window is gone from the frame: " << ChangedAbove (closed) << " sampled pixels differ; foreground "
           << static_cast<void*> (GetForegroundWindow ()) << " main " << static_cast<void*> (w.hwnd) << "\n" << Log ();

  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  EXPECT_TRUE (p.wait (30s)) << "foreground " << static_cast<void*> (GetForegroundWindow ()) << " main "
                             << static_cast<void*> (w.hwnd) << "\n" << Log ();
  EXPECT_EQ (p.exitCode (), 0u);
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
}

// The game menu of a right click beside Play, read as a user reads it: each of its lines
// is read off the presented frame against the labels the menu can show, drawn with the
// product's own text font, and they say "Play", "Browse", "Manage" and "Websites" in that
// order.  Escape closes it; opened again, a click on the line that reads "Play" starts the
// game (a stand-in that writes what it was given) and closes the menu.
TEST_F (NaroPropertiesE2E, RightClickBesidePlayOpensTheGameMenu)
{
  const std::wstring exe    = m_game / L"alpha.exe";
  const std::wstring report = m_game / L"played.txt";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_child.exe"), exe));
  ASSERT_TRUE (libe2e::SeedCustomGame (kPropertiesGameId, L"Alpha Quest", exe, m_game.path (), L"\"" + report + L"\""));

  ovtest::Process p;
  Started_s started;
  StartToLaunchBar (p, started);
  ASSERT_FALSE (HasFatalFailure ());
  const ovtest::MainWindow_s& w = started.w;
  const RECT& rc = started.rc;
  const Box_s& bar = started.bar;

  // Every label the menu's first level can show; a line reads as one of them or as none.
  const std::vector<std::string> names { "Play", "Play with", "Switch to game", "Terminate game",
                                         "Browse", "Manage", "Websites", "Developer" };
  std::vector<ovtest::TextInk_s> labels;
  for (const std::string& n : names)
    labels.push_back (ovtest::DrawnTextInk (n));

  // A right click inside the Play frame, left of the centred button.
  const POINT at { bar.left + 4, bar.top - 30 };
  const RECT below { at.x, at.y, std::min<LONG> (rc.right - 2, at.x + 420), std::min<LONG> (rc.bottom - 2, at.y + 260) };
  ovtest::Screenshot plain = started.shot;
  GameMenu_s gm;
  ovtest::Screenshot& menu = gm.frame;
  Box_s& opened = gm.box;
  std::vector<std::vector<Box_s>>& items = gm.items;
  std::vector<std::string> read;
  const auto openMenu = [&] {
    OpenGameMenu (w.hwnd, at, below, plain, gm);
    if (HasFatalFailure ())
      return;
    std::printf ("[ measure  ] menu %ld,%ld-%ld,%ld\n", opened.left, opened.top, opened.right, opened.bottom);

    // Each line from each of its first marks (an icon drawn in grey is a mark of its own).
    read.clear ();
    const uint8_t* bg = menu.at (opened.left + 4, opened.top + 4);
    for (const std::vector<Box_s>& line : items)
    {
      LONG top = line.front ().top, bottom = line.front ().bottom;
      for (const Box_s& m : line)
      {
        top    = std::min (top, m.top);
        bottom = std::max (bottom, m.bottom);
      }
      int   found = -1;
      float score = 0.0f;
      for (size_t k = 0; k < std::min<size_t> (line.size (), 3); ++k)
      {
        float s = 0.0f;
        const int f = ovtest::ReadLabel (menu, RECT { line [k].left, top - 3, opened.right - 3, bottom + 4 }, bg, labels, 0.75f, &s);
        if (s > score)
        {
          score = s;
          found = f;
        }
      }
      read.push_back (found >= 0 ? names [static_cast<size_t> (found)] : std::string ("?"));
      std::printf ("[ measure  ] menu line at %ld reads \"%s\" (%.2f)\n", top, read.back ().c_str (), score);
    }
  };
  const auto lineRows = [&] (const std::vector<Box_s>& line) {
    return RECT { opened.left + 3, line.front ().top - 3, opened.right - 3, line.front ().bottom + 3 };
  };
  const auto menuClosed = [&] {
    const RECT area { opened.left + 3, opened.top + 3, opened.right - 2, opened.bottom - 2 };
    ovtest::Screenshot now;
    return ovtest::CaptureScreen (now, 10s) && InkLinesDown (now, area, now.at (opened.left + 4, opened.top + 4)).size () < items.size ();
  };

  openMenu ();
  ASSERT_FALSE (HasFatalFailure ()) << Log ();
  EXPECT_EQ (read, (std::vector<std::string> { "Play", "Browse", "Manage", "Websites" }));
  // Escape closes it: the lines at the pointer are the frame's before again.
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_ESCAPE));
  EXPECT_TRUE (ovtest::WaitUntil (menuClosed, 15s)) << "the menu is gone from the frame";

  // Opened again, the line that reads "Play": the frame shows the pointer on it before the
  // click, then the game reports its start and the menu is gone.
  ASSERT_TRUE (ovtest::CaptureScreen (plain, 10s));
  openMenu ();
  ASSERT_FALSE (HasFatalFailure ()) << Log ();
  const auto play = std::find (read.begin (), read.end (), "Play");
  ASSERT_NE (play, read.end ()) << "a line reads Play";
  const std::vector<Box_s>& playLine = items [static_cast<size_t> (play - read.begin ())];
  const POINT onPlay = playLine.back ().centre ();
  ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, onPlay, Hovered (lineRows (playLine), ImGuiCol_HeaderHovered, playLine.back ()),
                                      "the menu's Play line"));
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::FileExists (report); }, 30s)) << "the game started\n" << Log ();
  const std::string given = ovtest::ReadFileText (report);
  EXPECT_NE (given.find ("alpha.exe"), std::string::npos) << given;
  EXPECT_NE (given.find ("played.txt"), std::string::npos) << given;
  ASSERT_TRUE (ovtest::MouseMoveTo (POINT { rc.left + 7, rc.top + 60 }, w.hwnd));
  EXPECT_TRUE (ovtest::WaitUntil (menuClosed, 20s)) << "the menu closed after the click";
  {
    DWORD code = 0;
    GetExitCodeProcess (p.handle (), &code);
    ASSERT_EQ (WaitForSingleObject (p.handle (), 0), static_cast<DWORD> (WAIT_TIMEOUT)) << "the launcher still runs after the game started (exit code " << code << ")\n" << Log ();
  }

  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  EXPECT_TRUE (p.wait (30s));
  EXPECT_EQ (p.exitCode (), 0u) << Log ();
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
}

// Manage's submenu clicked with the mouse, as a user does: the right click beside Play
// opens the game menu, the pointer on "Manage" opens its submenu, a click on "Favorite"
// favours the game (db.json holds Pin 1) and closes the menu; opened again, "Remove" asks
// for the confirmation, and "Yes" clicked there removes the user's game from the
// registry.  Each click follows the frame that shows what the one before did.
TEST_F (NaroPropertiesE2E, ManageSubmenuItemsTakeTheMouse)
{
  ovtest::Process p;
  Started_s started;
  StartToLaunchBar (p, started);
  ASSERT_FALSE (HasFatalFailure ());
  const ovtest::MainWindow_s& w = started.w;
  const RECT& rc = started.rc;
  const Box_s& bar = started.bar;
  const POINT at { bar.left + 4, bar.top - 30 };
  const RECT below { at.x, at.y, std::min<LONG> (rc.right - 2, at.x + 420), std::min<LONG> (rc.bottom - 2, at.y + 300) };
  const RECT inside { rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2 };

  // The menu at the pointer with its lines (Play, Browse, Manage, Websites: Manage is the
  // last but one); the frame without it is the one captured before.
  ovtest::Screenshot plain = started.shot;
  GameMenu_s gm;
  ovtest::Screenshot& menu = gm.frame;
  Box_s& opened = gm.box;
  std::vector<std::vector<Box_s>>& items = gm.items;
  const auto openMenu = [&] { OpenGameMenu (w.hwnd, at, below, plain, gm); };
  // The submenu of the menu's line: the pointer on it, the box that changed beside the
  // menu once two captures in a row agree, and its lines.
  Box_s sub;
  std::vector<std::vector<Box_s>> subItems;
  const auto openSubmenu = [&] (const std::vector<Box_s>& line) {
    // The line's marks: its icon, its label and the submenu's arrow, the menu's edges
    // just beyond them.
    ASSERT_GE (line.size (), 3u) << "an icon, a label and an arrow";
    const LONG menuLeft = line.front ().left, menuRight = line.back ().right;
    ASSERT_TRUE (ovtest::MouseMoveTo (line [1].centre (), w.hwnd));
    ovtest::Screenshot now;
    size_t before = 0;
    const bool seen = ovtest::WaitUntil ([&] {
      if (! ovtest::CaptureScreen (now, 10s))
        return false;
      const Box_s right = ChangedBox (menu, now, RECT { menuRight + 8, inside.top, inside.right, inside.bottom });
      const Box_s left  = ChangedBox (menu, now, RECT { inside.left, inside.top, menuLeft - 8, inside.bottom });
      sub = (right.right - right.left) * (right.bottom - right.top) >= (left.right - left.left) * (left.bottom - left.top) ? right : left;
      if (sub.empty () || sub.right - sub.left < 60)
        return false;
      subItems = InkLinesDown (now, RECT { sub.left + 3, sub.top + 3, sub.right - 2, sub.bottom - 2 }, now.at (sub.left + 4, sub.top + 4));
      const bool settled = subItems.size () >= 7 && subItems.size () == before;
      before = subItems.size ();
      return settled;
    }, 20s);
    std::printf ("[ measure  ] submenu %ld,%ld-%ld,%ld, %d lines\n", sub.left, sub.top, sub.right, sub.bottom,
                 static_cast<int> (subItems.size ()));
    ASSERT_TRUE (seen) << "the Manage submenu shows beside the menu";
    menu = std::move (now);
  };
  // A line of the submenu: where its highlight shows when the pointer is on it.
  const auto subLine = [&] (const std::vector<Box_s>& line) {
    return RECT { sub.left + 3, line.front ().top - 3, sub.right - 3, line.front ().bottom + 3 };
  };
  // The menu gone: fewer lines of ink where its lines were (from their icons to the
  // submenus' arrows).
  const auto menuClosed = [&] {
    const std::vector<Box_s>& arrowed = items [items.size () - 2];
    const RECT lines { items.front ().front ().left, items.front ().front ().top - 2, arrowed.back ().right + 1, items.back ().front ().bottom + 2 };
    ovtest::Screenshot now;
    return ovtest::CaptureScreen (now, 10s) &&
           InkLinesDown (now, lines, now.at (opened.left + 4, opened.top + 4)).size () < items.size ();
  };

  // Manage > Favorite (Properties, Configuration, Favorite, ...).
  openMenu ();
  ASSERT_FALSE (HasFatalFailure ()) << Log ();
  openSubmenu (items [items.size () - 2]);
  ASSERT_FALSE (HasFatalFailure ()) << Log ();
  ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, subItems [2].front ().centre (),
                                      Hovered (subLine (subItems [2]), ImGuiCol_HeaderHovered, subItems [2].front ()), "Favorite"));
  EXPECT_TRUE (LogHas ("[Library] Alpha Quest is now a favorite", 20s)) << "the click on Favorite was taken\n" << Log ();
  EXPECT_TRUE (WaitForDb (Pinned, 10s)) << ovtest::ReadFileText (m_dir / L"Assets\\db.json");
  ASSERT_TRUE (ovtest::MouseMoveTo (POINT { inside.left + 5, inside.top + 60 }, w.hwnd));
  ASSERT_TRUE (ovtest::WaitUntil (menuClosed, 20s)) << "the menu closed after the click";

  // Manage > Remove (the last line), then Yes in the confirmation.
  ASSERT_TRUE (ovtest::CaptureScreen (plain, 10s));
  openMenu ();
  ASSERT_FALSE (HasFatalFailure ()) << Log ();
  openSubmenu (items [items.size () - 2]);
  ASSERT_FALSE (HasFatalFailure ()) << Log ();
  const ovtest::Screenshot beforeRemove = menu;
  ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, subItems.back ().front ().centre (),
                                      Hovered (subLine (subItems.back ()), ImGuiCol_HeaderHovered, subItems.back ().front ()), "Remove"));
  ASSERT_TRUE (ovtest::MouseMoveTo (POINT { inside.left + 5, inside.top + 60 }, w.hwnd));
  // The confirmation: the modal dims the whole window but its own box, whose background
  // is the window's: the box of the empty background that stayed as it was.  Its last
  // line of ink holds its buttons, Yes first.
  const uint8_t* bg = beforeRemove.at (inside.left + 20, inside.top + 120);
  Box_s dialog;
  std::vector<std::vector<Box_s>> dialogLines;
  ovtest::Screenshot asked;
  size_t seenLines = 0;
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    if (! ovtest::CaptureScreen (asked, 10s))
      return false;
    // Per row the first and last such pixel; the box's rows are the ones holding many (a
    // few lone pixels elsewhere may keep their colour), its sides their median ends.
    dialog = Box_s ();
    bool dimmed = false;
    std::vector<LONG> lefts, rights;
    for (LONG y = inside.top; y < inside.bottom; y += 2)
    {
      LONG first = -1, last = -1, count = 0;
      for (LONG x = inside.left; x < inside.right; x += 2)
        if (memcmp (beforeRemove.at (x, y), bg, 3) == 0)
        {
          if (memcmp (asked.at (x, y), bg, 3) != 0)
          {
            dimmed = true;
            continue;
          }
          first = first < 0 ? x : first;
          last  = x;
          ++count;
        }
      if (count < 60)
        continue;
      lefts.push_back (first);
      rights.push_back (last);
      dialog.add (first, y);
    }
    if (! dimmed || lefts.size () < 25)
      return false;
    std::sort (lefts.begin (), lefts.end ());
    std::sort (rights.begin (), rights.end ());
    dialog.left  = lefts [lefts.size () / 2];
    dialog.right = rights [rights.size () / 2];
    if (dialog.right - dialog.left < 150)
      return false;
    dialogLines = InkLinesDown (asked, RECT { dialog.left + 2, dialog.top + 2, dialog.right - 2, dialog.bottom - 2 }, bg);
    const bool settled = dialogLines.size () >= 3 && dialogLines.back ().size () >= 2 && dialogLines.size () == seenLines;
    seenLines = dialogLines.size ();
    return settled;
  }, 20s)) << "the confirmation shows\n" << Log ();
  std::printf ("[ measure  ] confirmation %ld,%ld-%ld,%ld, %d lines\n", dialog.left, dialog.top, dialog.right, dialog.bottom,
               static_cast<int> (dialogLines.size ()));
  // Yes clicked once the frame shows it hovered: a click the modal takes as a click, not as
  // the pointer's arrival.
  const Box_s yes = dialogLines.back ().front ();
  ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, yes.centre (), Hovered (Around (yes, 8), ImGuiCol_ButtonHovered, yes), "Yes"));
  const std::wstring subkey = std::wstring (NARO_CUSTOM_GAMES_KEY) + std::to_wstring (kPropertiesGameId);
  const auto removed = [&] {
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, subkey.c_str (), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return true;
    RegCloseKey (key);
    return false;
  };
  EXPECT_TRUE (ovtest::WaitUntil (removed, 20s)) << "the game's subkey is gone\n" << Log ();

  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  EXPECT_TRUE (p.wait (30s));
  EXPECT_EQ (p.exitCode (), 0u);
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
}

namespace
{
  // Sampled pixels (every fourth) inside area that differ between two frames.
  size_t ChangedCount (const ovtest::Screenshot& a, const ovtest::Screenshot& b, const RECT& area)
  {
    size_t changed = 0;
    for (LONG y = std::max<LONG> (area.top, 0); y < std::min<LONG> (area.bottom, b.height); y += 4)
      for (LONG x = std::max<LONG> (area.left, 0); x < std::min<LONG> (area.right, b.width); x += 4)
        changed += memcmp (a.at (x, y), b.at (x, y), 3) != 0;
    return changed;
  }

  // A modal dialog over the window: everything around it is dimmed, so the only pixels of
  // the window's own background colour bg left are the dialog's.  Its box is made of the
  // rows holding many of them, its sides their median ends (a few lone pixels elsewhere
  // may dim into the colour); empty when there is none.
  Box_s ModalBox (const ovtest::Screenshot& shot, const RECT& inside, const uint8_t* bg)
  {
    Box_s box;
    std::vector<LONG> lefts, rights;
    for (LONG y = inside.top; y < inside.bottom; y += 2)
    {
      LONG first = -1, last = -1, count = 0;
      for (LONG x = inside.left; x < inside.right; x += 2)
        if (memcmp (shot.at (x, y), bg, 3) == 0)
        {
          first = first < 0 ? x : first;
          last  = x;
          ++count;
        }
      if (count < 60)
        continue;
      lefts.push_back (first);
      rights.push_back (last);
      box.add (first, y);
    }
    if (lefts.size () < 25)
      return Box_s ();
    std::sort (lefts.begin (), lefts.end ());
    std::sort (rights.begin (), rights.end ());
    box.left  = lefts [lefts.size () / 2];
    box.right = rights [rights.size () / 2];
    return box;
  }

  bool SameLines (const std::vector<std::vector<Box_s>>& a, const std::vector<std::vector<Box_s>>& b)
  {
    return a.size () == b.size () && std::equal (a.begin (), a.end (), b.begin (), [] (const auto& x, const auto& y) {
      return x.size () == y.size () && std::equal (x.begin (), x.end (), y.begin (), [] (const Box_s& m, const Box_s& n) {
        return m.left == n.left && m.top == n.top && m.right == n.right && m.bottom == n.bottom;
      });
    });
  }
}

namespace
{
  // The properties window of the selected game, opened with the mouse from the launch bar
  // of a started launcher, and its rows once two captures in a row show them in one place
  // (title, executable, working folder, arguments, name, library, category, play,
  // auto-stop, ...).  The frame with them is kept in shown.
  struct PropsWindow_s
  {
    RECT rc { };
    RECT inside { };
    POINT away { };
    uint8_t bg [3] { };
    ovtest::Screenshot shown;
    std::vector<std::vector<Box_s>> rows;
    ovtest::Screenshot library;   // the frame before, with the launch bar
  };
  // log, when given, reads the launcher's log for a failure's message.
  void OpenPropertiesWindow (const ovtest::MainWindow_s& w, const std::function<bool ()>& opened, PropsWindow_s& out,
                             const std::function<std::string ()>& log = { })
  {
    // The launch bar, in one place in two captures in a row (the start-up may still
    // redraw the details pane just after the library arrived).
    std::vector<std::vector<Box_s>> lines, last;
    ovtest::Screenshot shot;
    out.rc = w.rect;
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      GetWindowRect (w.hwnd, &out.rc);
      last = std::move (lines);
      if (! ovtest::CaptureScreen (shot, 10s))
        return false;
      lines = MarkLines (shot, out.rc);
      return IsLaunchBar (lines, out.rc) && last.size () >= 2 && SameLines ({ lines [1] }, { last [1] });
    }, 30s)) << "no launch bar seen";
    out.inside  = RECT { out.rc.left + 2, out.rc.top + 2, out.rc.right - 2, out.rc.bottom - 2 };
    out.away    = POINT { out.inside.left + 5, out.inside.top + 60 };
    out.library = shot;
    // The Properties button (a selectable: the line's highlight).
    const Box_s button = lines [1].front ();
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, button.centre (), Hovered (Around (button), ImGuiCol_HeaderHovered, button),
                                        "the Properties button"));
    ASSERT_TRUE (ovtest::WaitUntil (opened, 20s)) << "the properties window opened\n" << (log ? log () : std::string ());
    ASSERT_TRUE (ovtest::MouseMoveTo (out.away, w.hwnd));
    std::vector<std::vector<Box_s>> previous;
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      if (! ovtest::CaptureScreen (out.shown, 10s))
        return false;
      previous = std::move (out.rows);
      const uint8_t* bg = out.shown.at (out.rc.left + (out.rc.right - out.rc.left) / 2, out.rc.top + 200);
      std::copy (bg, bg + 3, out.bg);
      out.rows = InkLinesDown (out.shown, out.inside, out.bg);
      return out.rows.size () >= 10 && ChangedCount (shot, out.shown, out.inside) > 2000 && SameLines (out.rows, previous);
    }, 30s)) << "the properties window shows its rows";
  }

  // The box of a row of the window past its label, a few pixels beyond its marks.
  RECT RowBox (const std::vector<Box_s>& row)
  {
    LONG top = row [1].top, bottom = row [1].bottom;
    for (const Box_s& m : row)
      top = std::min (top, m.top), bottom = std::max (bottom, m.bottom);
    return RECT { row [1].left - 30, top - 4, row.back ().right + 30, bottom + 4 };
  }

  // One key down and up through SendInput to the window in front, with no focus set
  // again from outside (that would end a text field's editing).
  bool Key (WORD vk)
  {
    INPUT in [2] = { };
    for (int i = 0; i < 2; ++i)
    {
      in [i].type       = INPUT_KEYBOARD;
      in [i].ki.wVk     = vk;
      in [i].ki.wScan   = static_cast<WORD> (MapVirtualKeyW (vk, MAPVK_VK_TO_VSC));
      in [i].ki.dwFlags = i == 1 ? KEYEVENTF_KEYUP : 0;
    }
    return SendInput (2, in, sizeof (INPUT)) == 2;
  }
}

// Quitting with unsaved edits in a game's properties window: the window opened from the
// launch bar, "Favorited" ticked (not applied), then Ctrl+Q.  The launcher stays and asks
// (the save prompt dims the window); Cancel keeps it running with the edit; Ctrl+Q asks
// again, and Save stores the pin in db.json before the launcher exits cleanly.
TEST_F (NaroPropertiesE2E, QuitWithADirtyWindowAsksFirst)
{
  ovtest::Process p;
  ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);
  ASSERT_TRUE (LogHas ("[Library] Swapped in the new library data!", 60s)) << Log ();
  ASSERT_TRUE (LogHas ("Presented first frame!", 30s)) << Log ();

  PropsWindow_s win;
  OpenPropertiesWindow (w, [&] { return Log ().find ("[Properties] Opened the window of Alpha Quest") != std::string::npos; }, win,
                        [&] { return Log (); });
  if (HasFatalFailure ())
    return;
  const RECT inside = win.inside;
  const POINT away = win.away;
  const uint8_t* windowBg = win.bg;
  const ovtest::Screenshot& opened = win.shown;
  const std::vector<std::vector<Box_s>>& down = win.rows;
  ASSERT_GE (down [5].size (), 2u);
  const Box_s favorited = down [5][1];
  const RECT box = { down [5][0].right + 4, favorited.top - 4, favorited.right + 2, favorited.bottom + 4 };
  ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, favorited.centre (), Hovered (box, ImGuiCol_FrameBgHovered, favorited), "the Favorited box"));
  ASSERT_TRUE (ovtest::MouseMoveTo (away, w.hwnd));
  ovtest::Screenshot ticked;
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::CaptureScreen (ticked, 10s) && ! ChangedBox (opened, ticked, box).empty (); }, 20s))
    << "the Favorited box is ticked in the presented frame";

  // The save prompt: a modal box on the dimmed window, its last line its buttons (Save,
  // Don't Save, Cancel), seen the same in two captures in a row.
  Box_s dialog;
  std::vector<std::vector<Box_s>> dialogLines;
  ovtest::Screenshot prompt;
  const auto promptShown = [&] {
    size_t seen = 0;
    Box_s last;
    return ovtest::WaitUntil ([&] {
      ovtest::Screenshot asked;
      if (! ovtest::CaptureScreen (asked, 10s) || ChangedCount (ticked, asked, inside) < 4000)
        return false;
      dialog = ModalBox (asked, inside, windowBg);
      if (dialog.empty () || dialog.right - dialog.left < 150)
        return false;
      dialogLines = InkLinesDown (asked, RECT { dialog.left + 2, dialog.top + 2, dialog.right - 2, dialog.bottom - 2 }, windowBg);
      const bool settled = dialogLines.size () >= 2 && dialogLines.back ().size () >= 3 && dialogLines.size () == seen &&
                           dialog.left == last.left && dialog.top == last.top && dialog.right == last.right;
      seen = dialogLines.size ();
      last = dialog;
      prompt = std::move (asked);
      return settled;
    }, 20s);
  };
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  ASSERT_TRUE (promptShown ()) << "Ctrl+Q shows the save prompt\n" << Log ();
  std::printf ("[ measure  ] prompt %ld,%ld-%ld,%ld, %d lines\n", dialog.left, dialog.top, dialog.right, dialog.bottom,
               static_cast<int> (dialogLines.size ()));

  // A button of the prompt clicked once the frame shows it hovered.
  const auto press = [&] (const Box_s& button, const char* what) {
    ClickOnce (w.hwnd, button.centre (), Hovered (Around (button, 8), ImGuiCol_ButtonHovered, button), what);
  };

  // Cancel: the prompt goes, the window is as it was with its edit, the launcher runs on.
  press (dialogLines.back ().back (), "Cancel");
  if (HasFatalFailure ())
    return;
  ASSERT_TRUE (ovtest::MouseMoveTo (away, w.hwnd));
  ovtest::Screenshot back;
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::CaptureScreen (back, 10s) && ChangedCount (ticked, back, inside) < 200; }, 20s))
    << "the prompt is gone and the window kept its edit";
  EXPECT_FALSE (p.wait (0ms)) << "Cancel keeps the launcher running";
  EXPECT_EQ (ovtest::ReadFileText (m_dir / L"Assets\\db.json").find ("\"Pin\": 1"), std::string::npos);

  // Ctrl+Q again asks again; Save stores the edit, then the launcher exits.
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  ASSERT_TRUE (promptShown ()) << "the second Ctrl+Q asks again\n" << Log ();
  press (dialogLines.back ().front (), "Save");
  if (HasFatalFailure ())
    return;
  EXPECT_TRUE (p.wait (30s)) << Log ();
  EXPECT_EQ (p.exitCode (), 0u);
  const std::string db = ovtest::ReadFileText (m_dir / L"Assets\\db.json");
  const size_t pin = db.find ("\"Pin\"");
  const size_t value = pin != std::string::npos ? db.find_first_of ("0123456789-", pin) : std::string::npos;
  EXPECT_TRUE (value != std::string::npos && db [value] == '1') << db;
  const std::string log = Log ();
  EXPECT_EQ (log.find ("FATAL"), std::string::npos) << log;
}

// Edits made in the properties window hold across a restart: the name typed, a new
// category typed and confirmed with Enter, auto-stop "Never" picked, a launch option of
// the user's own added and chosen to play, then Apply.  The launcher quits and starts
// again; the window opened there shows the same rows and options list, pixel for pixel,
// as it did after Apply.
TEST_F (NaroPropertiesE2E, AppliedEditsShowAgainAfterARestart)
{
  const auto start = [&] (ovtest::Process& p, ovtest::MainWindow_s& w) {
    ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
    w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
    ASSERT_NE (w.hwnd, nullptr);
    ASSERT_TRUE (LogHas ("[Library] Swapped in the new library data!", 60s)) << Log ();
    ASSERT_TRUE (LogHas ("Presented first frame!", 30s)) << Log ();
  };
  const auto quit = [&] (ovtest::Process& p, HWND w) {
    // The keys go to the window in front, as the system reports it.
    ASSERT_TRUE (InFront (w));
    ASSERT_TRUE (ovtest::SendChord (w, { VK_CONTROL }, 'Q'));
    EXPECT_TRUE (p.wait (30s)) << Log ();
    EXPECT_EQ (p.exitCode (), 0u);
    EXPECT_EQ (Log ().find ("FATAL"), std::string::npos) << Log ();
  };

  ovtest::Screenshot applied;
  RECT edited { };
  {
    ovtest::Process p;
    ovtest::MainWindow_s w;
    start (p, w);
    if (HasFatalFailure ())
      return;
    PropsWindow_s win;
    OpenPropertiesWindow (w, [&] { return Log ().find ("[Properties] Opened the window of Alpha Quest") != std::string::npos; }, win,
                        [&] { return Log (); });
    if (HasFatalFailure ())
      return;
    ASSERT_GE (win.rows.size (), 9u);
    const std::vector<Box_s> name = win.rows [4], category = win.rows [6], autoStop = win.rows [8];
    ASSERT_GE (name.size (), 2u);
    ASSERT_GE (category.size (), 3u);
    ASSERT_GE (autoStop.size (), 5u);
    ovtest::Screenshot now = win.shown;
    // Each input is followed by the frame that shows it taken before the next one.
    const auto shownIn = [&] (const RECT& box) {
      const ovtest::Screenshot before = now;
      return ovtest::WaitUntil ([&] { return ovtest::CaptureScreen (now, 10s) && ! ChangedBox (before, now, box).empty (); }, 20s);
    };
    const auto type = [&] (const char* text) {
      ASSERT_EQ (GetForegroundWindow (), w.hwnd);
      for (const char* c = text; *c != '\0'; ++c)
        ASSERT_TRUE (Key (static_cast<WORD> (*c - 'a' + 'A')));
    };

    // The arrow: the pointer rests on empty space since the window opened.
    const HCURSOR arrow = ovtest::ShownPointer ();
    ASSERT_NE (arrow, nullptr);
    ASSERT_NO_FATAL_FAILURE (ClickField (w.hwnd, name [1].centre (), arrow, "the name field"));
    ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
    ASSERT_TRUE (shownIn (RowBox (name))) << "the name field took the click";
    type ("omega");
    if (HasFatalFailure ())
      return;
    ASSERT_TRUE (shownIn (RowBox (name))) << "the name typed";
    // A new category typed into its field and confirmed with Enter: the row's box shows it.
    ASSERT_NO_FATAL_FAILURE (ClickField (w.hwnd, category.back ().centre (), arrow, "the new category field"));
    ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
    ASSERT_TRUE (shownIn (RowBox (category))) << "the new category field took the click";
    type ("zeta");
    if (HasFatalFailure ())
      return;
    ASSERT_TRUE (Key (VK_RETURN));
    const RECT categoryBox { category [1].left - 4, category [1].top - 4, category [2].left - 4, category [1].bottom + 4 };
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::CaptureScreen (now, 10s) && ! ChangedBox (win.shown, now, categoryBox).empty (); }, 20s))
      << "the new category in the row's box";
    // Auto-stop "Never", the row's last grey mark (its warning sign is coloured).
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, autoStop.back ().centre (), Hovered (RowBox (autoStop), ImGuiCol_FrameBgHovered, autoStop.back ()),
                                        "Never"));
    ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
    ASSERT_TRUE (shownIn (RowBox (autoStop))) << "Never took the click";

    // A launch option of the user's own: Add (the first button above the options' list)
    // puts a second line into the list; chosen in the Play box (its last line), it is the
    // default.
    ASSERT_GE (win.rows.size (), 12u);
    const std::vector<Box_s> buttons = win.rows [10], firstOption = win.rows [11], play = win.rows [7];
    ASSERT_GE (play.size (), 2u);
    const RECT options { win.inside.left + 10, firstOption.front ().bottom + 4, win.inside.right - 30, firstOption.front ().bottom + 60 };
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, buttons.front ().centre (), Hovered (Around (buttons.front ()), ImGuiCol_ButtonHovered, buttons.front ()),
                                        "Add"));
    ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
    ASSERT_TRUE (shownIn (options)) << "the new launch option in the list";
    const RECT playBox { play [1].left - 4, play [1].top - 4, play.back ().left - 10, play [1].bottom + 4 };
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, play [1].centre (), Hovered (playBox, ImGuiCol_FrameBgHovered, play [1]), "the Play box"));
    ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
    const RECT below { play [1].left - 2, play [1].bottom + 6, play.back ().left - 10, play [1].bottom + 110 };
    std::vector<std::vector<Box_s>> choices;
    size_t seen = 0;
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      if (! ovtest::CaptureScreen (now, 10s))
        return false;
      choices = InkLinesDown (now, below, win.bg);
      const bool settled = choices.size () >= 2 && choices.size () == seen;
      seen = choices.size ();
      return settled;
    }, 20s)) << "the Play box lists both launch options";
    const ovtest::Screenshot listed = now;
    const RECT choice { below.left, choices.back ().front ().top - 3, below.right, choices.back ().front ().bottom + 3 };
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, choices.back ().front ().centre (),
                                        Hovered (choice, ImGuiCol_HeaderHovered, choices.back ().front ()), "the new launch option"));
    ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::CaptureScreen (now, 10s) && ! ChangedBox (win.shown, now, playBox).empty () &&
                                                 ! ChangedBox (listed, now, below).empty (); }, 20s))
      << "the Play box closed on the new launch option";

    // Apply, the window's last line (Apply, Close); db.json then holds the edits.
    const std::vector<std::vector<Box_s>> up = MarkLines (now, win.rc);
    ASSERT_FALSE (up.empty ());
    const Box_s apply = up [0].front ();
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, apply.centre (), Hovered (Around (apply), ImGuiCol_ButtonHovered, apply), "Apply"));
    ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
    EXPECT_TRUE (WaitForDb ([] (const std::string& db) {
      return db.find ("\"omega\"") != std::string::npos && db.find ("\"zeta\"") != std::string::npos;
    }, 20s)) << ovtest::ReadFileText (m_dir / L"Assets\\db.json");
    edited = RECT { win.inside.left + 10, name [1].top - 6, win.inside.right - 30, options.bottom };
    // The frame after Apply: the edited rows alike in two captures in a row.
    ovtest::Screenshot previous;
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      previous = std::move (applied);
      return ovtest::CaptureScreen (applied, 10s) && previous.width == applied.width && ChangedCount (previous, applied, edited) == 0;
    }, 20s)) << "the rows settle after Apply";
    quit (p, w.hwnd);
    if (HasFatalFailure ())
      return;
  }

  // Started again: the window shows the stored edits.
  ovtest::Process p;
  ovtest::MainWindow_s w;
  start (p, w);
  if (HasFatalFailure ())
    return;
  PropsWindow_s win;
  OpenPropertiesWindow (w, [&] { return Log ().find ("[Properties] Opened the window of omega") != std::string::npos; }, win,
                        [&] { return Log (); });
  if (HasFatalFailure ())
    return;
  EXPECT_EQ (ChangedCount (applied, win.shown, edited), 0u) << "the rows after the restart are the ones after Apply";
  const ovtest::Screenshot listed = win.library;
  // Hidden ticked (the library row's last mark) and applied; after a restart the list
  // leaves the game out.
  {
    ASSERT_GE (win.rows [5].size (), 3u);
    const std::vector<Box_s> library = win.rows [5];
    // Each click follows the frame that shows its control hovered; the tick is a change
    // from that frame too, so the hover alone does not pass for it.
    ovtest::Screenshot now, over;
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, library.back ().centre (), Hovered (RowBox (library), ImGuiCol_FrameBgHovered, library.back ()),
                                        "the Hidden box", &over));
    ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      return ovtest::CaptureScreen (now, 10s) && ! ChangedBox (win.shown, now, RowBox (library)).empty () &&
             ! ChangedBox (over, now, RowBox (library)).empty ();
    }, 20s)) << "Hidden is ticked in the presented frame";
    const std::vector<std::vector<Box_s>> up = MarkLines (now, win.rc);
    ASSERT_FALSE (up.empty ());
    // The library takes the hidden game out once the change is stored: its refresh swaps
    // in the new list, and the quit waits for that, so the keys do not arrive in the frame
    // where the window's game leaves the list.
    const auto swaps = [&] {
      const std::string log = Log ();
      size_t n = 0;
      for (size_t at = log.find ("[Library] Swapped in the new library data!"); at != std::string::npos;
           at = log.find ("[Library] Swapped in the new library data!", at + 1))
        ++n;
      return n;
    };
    const size_t swapped = swaps ();
    ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, up [0].front ().centre (), Hovered (Around (up [0].front ()), ImGuiCol_ButtonHovered, up [0].front ()),
                                        "Apply"));
    EXPECT_TRUE (WaitForDb ([] (const std::string& db) { return db.find ("\"Hidden\": 1") != std::string::npos; }, 20s)) << ovtest::ReadFileText (m_dir / L"Assets\\db.json");
    ASSERT_TRUE (ovtest::WaitUntil ([&] { return swaps () > swapped; }, 30s)) << "the library took the hidden game out\n" << Log ();
    // Then a frame of the new list: two captures in a row alike.
    ovtest::Screenshot previous;
    ASSERT_TRUE (ovtest::WaitUntil ([&] {
      previous = std::move (now);
      return ovtest::CaptureScreen (now, 10s) && previous.width == now.width && ChangedCount (previous, now, win.inside) == 0;
    }, 20s)) << "the frame settles after the library's refresh";
    quit (p, w.hwnd);
    if (HasFatalFailure ())
      return;
  }
  {
    ovtest::Process again;
    start (again, w);
    if (HasFatalFailure ())
      return;
    // The game is no longer listed: the list column, beside the details pane whose left
    // edge the launch bar showed, holds fewer lines than before (the sections' headings
    // stay), seen alike in two captures in a row.
    const std::vector<std::vector<Box_s>> bar = MarkLines (listed, win.rc);
    ASSERT_GE (bar.size (), 2u);
    const RECT list { bar [1].front ().left - 8, win.rc.top + 80, win.rc.right - 30, win.rc.bottom - 300 };
    const uint8_t* bg = listed.at (list.left + (list.right - list.left) / 2, list.bottom - 4);
    const uint8_t listBg [3] = { bg [0], bg [1], bg [2] };
    const size_t before = InkLinesDown (listed, list, listBg).size ();
    size_t lines = 0, previous = 0;
    ovtest::Screenshot now;
    EXPECT_TRUE (ovtest::WaitUntil ([&] {
      previous = lines;
      lines = ovtest::CaptureScreen (now, 10s) ? InkLinesDown (now, list, listBg).size () : 0;
      return lines >= 1 && lines < before && lines == previous;
    }, 30s)) << "the hidden game is not listed after the restart: " << lines << " lines, " << before << " before";
    quit (again, w.hwnd);
  }
}

// A custom game's executable changed to a shortcut: Browse in the properties window opens
// the system's file dialog, the shortcut's path typed there and Enter; the window shows
// the shortcut's target (a program with another icon) in the executable row, Apply stores
// the target (not the shortcut) in the game's subkey, and once the window is closed the
// game's row in the list shows the target's icon.
TEST_F (NaroPropertiesE2E, AShortcutChosenAsTheExecutableStoresItsTargetAndItsIcon)
{
  ASSERT_TRUE (SUCCEEDED (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED)));
  const std::wstring viewer = m_game / L"viewer.exe", link = m_game / L"viewer.lnk";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::PelaExe (), viewer));
  ASSERT_TRUE (NARO_Util_CreateShortcut (link.c_str (), viewer.c_str (), L"", m_game.path (), L"", L""));
  CoUninitialize ();

  ovtest::Process p;
  ASSERT_TRUE (p.start (m_exe, L"", m_dir.path ()));
  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible && m.width () > 0; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);
  ASSERT_TRUE (LogHas ("[Library] Swapped in the new library data!", 60s)) << Log ();
  ASSERT_TRUE (LogHas ("Presented first frame!", 30s)) << Log ();
  PropsWindow_s win;
  OpenPropertiesWindow (w, [&] { return Log ().find ("[Properties] Opened the window of Alpha Quest") != std::string::npos; }, win,
                        [&] { return Log (); });
  if (HasFatalFailure ())
    return;

  // The game's row in the list: the last line of the list column (beside the details
  // pane, whose left edge the launch bar showed); its icon left of its name.
  const std::vector<std::vector<Box_s>> bar = MarkLines (win.library, win.rc);
  ASSERT_GE (bar.size (), 2u);
  const RECT list { bar [1].front ().left - 8, win.rc.top + 80, win.rc.right - 30, win.rc.bottom - 300 };
  const uint8_t* lbg = win.library.at (list.left + (list.right - list.left) / 2, list.bottom - 4);
  const uint8_t listBg [3] = { lbg [0], lbg [1], lbg [2] };
  const std::vector<std::vector<Box_s>> listed = InkLinesDown (win.library, list, listBg);
  ASSERT_FALSE (listed.empty ());
  const Box_s label = listed.back ().front ();
  const RECT icon { list.left, label.top - 4, label.left - 2, label.bottom + 4 };

  // Browse (the executable row's button): the file dialog, the shortcut typed, Enter.
  ASSERT_GE (win.rows [1].size (), 2u);
  // The click follows the frame that shows the button hovered.  The dialog runs inside the
  // click's handling: the click waits for no frame after it.
  const Box_s browse = win.rows [1].back ();
  ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, browse.centre (), Hovered (Around (browse), ImGuiCol_ButtonHovered, browse), "Browse", nullptr, false));
  const HWND dialog = ovtest::WaitForWindow (L"#32770", p.pid (), 20s);
  ASSERT_NE (dialog, nullptr) << "the file dialog" << Log ();
  ASSERT_TRUE (ovtest::WaitUntil ([&] { SetForegroundWindow (dialog); return GetForegroundWindow () == dialog; }, 10s));
  // The path goes into the dialog's file name field once the field has the keyboard, as a
  // paste would put it, and Enter only once the field holds the whole path.  Typed key by
  // key, a loaded machine's run saw the field lose letters of a folder name while the keys
  // arrived (the system dialog's own handling of its field): the dialog is not what this run tests.
  HWND field = nullptr;
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    GUITHREADINFO info = { sizeof (info) };
    wchar_t cls [32] = { };
    field = GetGUIThreadInfo (GetWindowThreadProcessId (dialog, nullptr), &info) ? info.hwndFocus : nullptr;
    return field != nullptr && GetClassNameW (field, cls, 32) > 0 && _wcsicmp (cls, L"Edit") == 0;
  }, 10s)) << "the file name field has the keyboard";
  ASSERT_TRUE (SendMessageTimeoutW (field, WM_SETTEXT, 0, reinterpret_cast<LPARAM> (link.c_str ()), SMTO_NORMAL, 5000, nullptr));
  std::wstring typed;
  ASSERT_TRUE (ovtest::WaitUntil ([&] {
    wchar_t text [MAX_PATH] = { };
    SendMessageTimeoutW (field, WM_GETTEXT, MAX_PATH, reinterpret_cast<LPARAM> (text), SMTO_NORMAL, 5000, nullptr);
    typed = text;
    return link == typed;
  }, 20s)) << "the file name field holds the shortcut's path: it holds \"" << OV_WideToUTF8 (typed) << "\"";
  ASSERT_TRUE (Key (VK_RETURN));
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ! IsWindow (dialog); }, 20s)) << "the dialog took the shortcut";

  // The executable row shows the target; Apply stores it.
  ovtest::Screenshot now;
  const Box_s path = win.rows [1][1];
  const RECT pathBox { path.left - 2, path.top - 2, path.right + 40, path.bottom + 2 };
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return ovtest::CaptureScreen (now, 10s) && ! ChangedBox (win.shown, now, pathBox).empty (); }, 20s))
    << "the executable row shows another path";
  const std::vector<std::vector<Box_s>> up = MarkLines (now, win.rc);
  ASSERT_FALSE (up.empty ());
  // The dialog gone, the system hands the activation to another window (under Wine with no
  // window manager, its stand-alone notification area): ClickOnce brings the launcher to
  // the front before the pointer goes to Apply.
  ASSERT_NO_FATAL_FAILURE (ClickOnce (w.hwnd, up [0].front ().centre (), Hovered (Around (up [0].front ()), ImGuiCol_ButtonHovered, up [0].front ()),
                                      "Apply"));
  ASSERT_TRUE (ovtest::MouseMoveTo (win.away, w.hwnd));
  const std::wstring subkey = std::wstring (NARO_CUSTOM_GAMES_KEY) + std::to_wstring (kPropertiesGameId);
  const auto stored = [&] {
    wchar_t exe [MAX_PATH] = { };
    DWORD size = sizeof (exe);
    return RegGetValueW (HKEY_CURRENT_USER, subkey.c_str (), L"Exe", RRF_RT_REG_SZ, nullptr, exe, &size) == ERROR_SUCCESS &&
           _wcsicmp (exe, viewer.c_str ()) == 0;
  };
  EXPECT_TRUE (ovtest::WaitUntil (stored, 20s)) << "the target is the game's executable\n" << Log ();

  // The window closed (Escape): the list is as before but for the game's icon.
  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { }, VK_ESCAPE));
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    return ovtest::CaptureScreen (now, 10s) && ChangedCount (win.library, now, list) < 400 && ChangedCount (win.library, now, icon) > 0;
  }, 30s)) << "the game's row shows the target's icon\n" << Log ();

  ASSERT_TRUE (ovtest::SendChord (w.hwnd, { VK_CONTROL }, 'Q'));
  EXPECT_TRUE (p.wait (30s)) << Log ();
  EXPECT_EQ (p.exitCode (), 0u);
  EXPECT_EQ (Log ().find ("FATAL"), std::string::npos) << Log ();
}
