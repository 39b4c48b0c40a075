// Scrolling and layout aids in a headless UI context: middle-click auto-scroll and its ends,
// drag scrolling in touch mode, the content column's width, highlight rows under another
// window's popup and the disabled look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <harness/ui_harness.h>

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_scrolling.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  // Shared UI of the tests below: a harness that draws one scrolling window per Region call and
  // keeps its scroll and cursor for the checks. Some tests skip the region and draw windows of
  // their own through Frame.
  struct ScrollUi : ovtest::UiHarness
  {
    explicit ScrollUi (ImVec2 display = ImVec2 (1000.0f, 975.0f)) : UiHarness (display)
    {
      // -FLT_MAX is the library's position for no mouse, so nothing is hovered until a test moves
      // it. The focus flag is set because auto-scroll ends without it, and touch mode is off
      // unless a test turns it on afterwards.
      ImGui::GetIO ().AddMousePosEvent (-FLT_MAX, -FLT_MAX);
      NARO_ImGui_AnyWindowFocused = true;
      NARO_RegistrySettings::GetInstance ().bTouchInputMode = false;
    }
    // Touch mode is a process-wide setting, so it must not outlive the test that turned it on.
    ~ScrollUi (void) { NARO_RegistrySettings::GetInstance ().bTouchInputMode = false; }

    float scrollX = 0.0f, scrollY = 0.0f;
    bool  bothAxes = false;   // the viewer's form: sideways too
    // A negative x means none; Region takes the value out as it applies it, so it acts on one
    // frame.
    ImVec2 setScroll { -1.0f, -1.0f };   // a scroll position for the next frame
    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;

    // A 400 x 300 window at the origin with 3000 x 3000 pixels of content and its auto-scroll region.
    void Region (void)
    {
      Frame ([&] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (400, 300));
        if (setScroll.x >= 0.0f)
          ImGui::SetNextWindowScroll (std::exchange (setScroll, ImVec2 (-1.0f, -1.0f)));
        ImGui::Begin ("Scroll", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::Dummy (ImVec2 (3000, 3000));
        // Called after the content and inside the window it scrolls. The scroll read below is the
        // one this frame was laid out with; a new target set here shows one frame later, which is
        // why the tests draw a frame after a move before they measure.
        NARO_ImGui_AutoScroll (false, "##AutoScrollTest", bothAxes);
        scrollX = ImGui::GetScrollX ();
        scrollY = ImGui::GetScrollY ();
        ImGui::End ();
        cursor = ImGui::GetMouseCursor ();
      });
    }
    static void Mouse  (ImVec2 p) { ImGui::GetIO ().AddMousePosEvent (p.x, p.y); }
    static void Button (ImGuiMouseButton b, bool down) { ImGui::GetIO ().AddMouseButtonEvent (b, down); }
    // Press and release come in successive frames, shorter than the hold that would make the
    // release end the scrolling.
    void Click (ImGuiMouseButton b) { Button (b, true); Region (); Button (b, false); Region (); }
    // The scroll gained over the next frame.
    float Step (void) { const float before = scrollY; Region (); return scrollY - before; }
  };
}

TEST (NARO_ImGui_AutoScroll, TenthOfTheOffsetPerFrameUntilAnyClick)
{
  ScrollUi ui;
  ScrollUi::Mouse (ImVec2 (100, 100));
  ui.Region ();
  ui.Click (ImGuiMouseButton_Middle);  // a short click: runs until the next click
  ui.Region ();
  EXPECT_FLOAT_EQ (ui.Step (), 0.0f) << "at the anchor it stands still";
  EXPECT_EQ (ui.cursor, ImGuiMouseCursor_ResizeNS) << "while showing the resize shape";

  // 50 px below the anchor at y 100 gives 50 / 10 = 5 px a frame. Region first takes in the new
  // mouse position, then Step measures a whole frame.
  ScrollUi::Mouse (ImVec2 (100, 150));
  ui.Region ();
  EXPECT_FLOAT_EQ (ui.Step (), 5.0f);
  EXPECT_FLOAT_EQ (ui.Step (), 5.0f);
  EXPECT_FALSE (NARO_MouseDragMoveAllowed) << "the window may not be dragged meanwhile";
  // Auto-scroll switched this global off; it is set back by hand for what runs later in the
  // process.
  NARO_MouseDragMoveAllowed = true;

  ui.Click (ImGuiMouseButton_Left);
  struct Case { const char* why; ImGuiMouseButton button; };
  for (const Case& c : { Case { "a left click ends it", ImGuiMouseButton_Left },
                         Case { "a right click ends it", ImGuiMouseButton_Right },
                         Case { "a second middle click ends it", ImGuiMouseButton_Middle } })
  {
    ScrollUi::Mouse (ImVec2 (100, 100));
    ui.Region ();
    ui.Click (ImGuiMouseButton_Middle);
    ScrollUi::Mouse (ImVec2 (100, 150));
    ui.Region ();
    ASSERT_FLOAT_EQ (ui.Step (), 5.0f) << c.why;
    ui.Click (c.button);
    EXPECT_FLOAT_EQ (ui.Step (), 0.0f) << c.why;
    // A step of 0 alone would also fit a new auto-scroll anchored at the current mouse position,
    // so the arrow cursor is what shows that the ending click did not start another.
    EXPECT_EQ (ui.cursor, ImGuiMouseCursor_Arrow) << c.why;
  }
}

TEST (NARO_ImGui_AutoScroll, HeldMiddleButtonEndsOnReleaseAndFocusLossEndsIt)
{
  ScrollUi ui;
  ScrollUi::Mouse (ImVec2 (100, 100));
  ui.Region ();
  ScrollUi::Button (ImGuiMouseButton_Middle, true);
  ui.Region ();
  ScrollUi::Mouse (ImVec2 (100, 130));
  for (int i = 0; i < 12; ++i)  // 0.2 s at 60 frames a second: past the 0.15 s hold
    ui.Region ();
  EXPECT_FLOAT_EQ (ui.Step (), 3.0f);
  ScrollUi::Button (ImGuiMouseButton_Middle, false);
  ui.Region ();
  EXPECT_FLOAT_EQ (ui.Step (), 0.0f) << "released after a hold: ended";

  ScrollUi::Mouse (ImVec2 (100, 100));
  ui.Region ();
  ui.Click (ImGuiMouseButton_Middle);
  ScrollUi::Mouse (ImVec2 (100, 150));
  ui.Region ();
  ASSERT_FLOAT_EQ (ui.Step (), 5.0f);
  // One frame without focus is enough. The flag is true again before the step is measured, so a
  // scroll that was just paused would move on by 5 and fail the check.
  NARO_ImGui_AnyWindowFocused = false;
  ui.Region ();
  NARO_ImGui_AnyWindowFocused = true;
  EXPECT_FLOAT_EQ (ui.Step (), 0.0f) << "another application took the focus: ended, and it stays ended";
}

TEST (NARO_ImGui_AutoScroll, BothAxesOnlyWhenAsked)
{
  // The launcher's regions scroll vertically even over wide content; the viewer's move
  // sideways by a tenth of the horizontal distance as well, and a finger drags both ways.
  struct Case { const char* why; bool bothAxes, touch; ImVec2 perFrame; ImGuiMouseCursor cursor; };
  // The mouse ends 100 left of and 50 below the start. Auto-scroll adds a tenth of that per frame:
  // -10 and 5. With touch the content follows the finger one to one, so the scroll changes the
  // other way: +100 and -50, once.
  const Case cases [] = {
    { "vertical only, mouse",  false, false, ImVec2 (0.0f, 5.0f),    ImGuiMouseCursor_ResizeNS },
    { "both axes, mouse",      true,  false, ImVec2 (-10.0f, 5.0f),  ImGuiMouseCursor_ResizeAll },
    { "vertical only, touch",  false, true,  ImVec2 (0.0f, -50.0f),  ImGuiMouseCursor_Arrow },
    { "both axes, touch",      true,  true,  ImVec2 (100.0f, -50.0f), ImGuiMouseCursor_Arrow },
  };
  for (const Case& c : cases)
  {
    ScrollUi ui;
    ui.bothAxes = c.bothAxes;
    NARO_RegistrySettings::GetInstance ().bTouchInputMode = c.touch;
    ui.Region ();
    ui.setScroll = ImVec2 (500.0f, 500.0f);   // room to move left and up, once the content is known
    ui.Region ();
    ui.Region ();
    ScrollUi::Mouse (ImVec2 (200, 100));
    ui.Region ();
    // A drag needs the button held, while a short middle click keeps auto-scroll running without
    // it.
    if (c.touch)
      ScrollUi::Button (ImGuiMouseButton_Left, true);
    else
      ui.Click (ImGuiMouseButton_Middle);
    ui.Region ();
    ui.Region ();
    ScrollUi::Mouse (ImVec2 (100, 150));   // 100 left of and 50 below the anchor
    ui.Region ();                          // the scroll target of this frame lands in the next
    const float x0 = ui.scrollX, y0 = ui.scrollY;
    ui.Region ();
    EXPECT_FLOAT_EQ (ui.scrollX - x0, c.perFrame.x) << c.why;
    EXPECT_FLOAT_EQ (ui.scrollY - y0, c.perFrame.y) << c.why;
    if (c.touch)
    {
      ScrollUi::Button (ImGuiMouseButton_Left, false);
    }
    else
    {
      EXPECT_EQ (ui.cursor, c.cursor) << c.why;
      ui.Click (ImGuiMouseButton_Left);   // ended, so that the next case starts afresh
    }
    ui.Region ();
  }
}

TEST (NARO_ImGui_AutoScroll, TouchModeDragScrollsOnePixelPerPixel)
{
  ScrollUi ui;
  NARO_RegistrySettings::GetInstance ().bTouchInputMode = true;
  ScrollUi::Mouse (ImVec2 (100, 200));
  ui.Region ();
  ScrollUi::Button (ImGuiMouseButton_Left, true);
  ui.Region ();
  ui.Region ();
  ScrollUi::Mouse (ImVec2 (100, 160));
  ui.Region ();
  ui.Region ();
  EXPECT_FLOAT_EQ (ui.scrollY, 40.0f);
  ScrollUi::Button (ImGuiMouseButton_Left, false);
  ui.Region ();
  // Another 60 px up with no button down; a drag still running would raise the scroll to 100.
  ScrollUi::Mouse (ImVec2 (100, 100));
  ui.Region ();
  ui.Region ();
  EXPECT_FLOAT_EQ (ui.scrollY, 40.0f) << "after the release the mouse moves nothing";
}

TEST (NARO_ImGui_ContentColumn, WidthAndMarginRule)
{
  struct Case { const char* why; float window, maxWidth; };
  const Case cases [] = {
    { "narrower than the maximum: minus two scrollbar widths", 600.0f,  1000.0f },
    { "wider than the maximum: centred at the maximum",        1400.0f, 1000.0f },
  };
  for (const Case& c : cases)
  {
    ScrollUi ui (ImVec2 (1920, 1080));
    float width = 0, left = 0, start = 0;
    const ImGuiStyle& style = ImGui::GetStyle ();
    ui.Frame ([&] {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (c.window, 500));
      ImGui::Begin ("Tab", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
      start = ImGui::GetCursorPosX ();
      // From here to the end call the column's child window is current, so width and left are the
      // column's, while start was taken in the tab window before.
      NARO_ImGui_BeginContentColumn ("###TestColumn", c.maxWidth);
      width = ImGui::GetWindowWidth ();
      left  = ImGui::GetWindowPos ().x;
      ImGui::TextUnformatted ("content");
      NARO_ImGui_EndContentColumn (true, false);
      ImGui::End ();
    });
    const float available = c.window - style.WindowPadding.x - start;
    // With a padding of 8 and scrollbars 14 wide, a 600 px window has 584 available and gives 584
    // - 28 = 556, placed one scrollbar width in. For 1400 px, 1384 - 28 exceeds the maximum, so
    // the column is 1000 wide with a margin of 384 / 2 = 192.
    const float want = std::max (1.0f, std::floor (std::min (available - 2.0f * style.ScrollbarSize, c.maxWidth)));
    EXPECT_FLOAT_EQ (width, want) << c.why;
    EXPECT_FLOAT_EQ (left, start + std::max (0.0f, std::floor ((available - want) / 2.0f))) << c.why;
  }
}

TEST (NARO_ImGui_GroupBox, LitUnderTheMouseUnlessAnotherWindowsPopupIsOver)
{
  ScrollUi ui;
  const ImU32 highlight = IM_COL32 (10, 200, 30, 255);
  auto frame = [&] (bool popup) {
    int lit = 0;
    ui.Frame ([&] {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (400, 300));
      ImGui::Begin ("Rows", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
      NARO_ImGui_GroupBoxColor    = highlight;
      NARO_ImGui_GroupBoxDrawList = ImGui::GetWindowDrawList ();
      // Channels are merged in index order, so a shape put into the lower one lies beneath the
      // text even when drawn after it. Colour, draw list and split must be in place before the
      // first row, and the merge follows the last.
      NARO_ImGui_GroupBoxSplitter.Split (NARO_ImGui_GroupBoxDrawList, 2);
      for (int row = 0; row < 3; ++row)
      {
        NARO_ImGui_BeginGroupBox ();
        ImGui::BeginGroup ();
        ImGui::Text ("row %d", row);
        ImGui::EndGroup ();
        NARO_ImGui_EndGroupBox ();
      }
      NARO_ImGui_GroupBoxSplitter.Merge (NARO_ImGui_GroupBoxDrawList);
      // The splitter is global, so its buffers are freed here and do not stay behind after the UI
      // context is gone.
      NARO_ImGui_GroupBoxSplitter.ClearFreeMemory ();
      for (const ImDrawVert& v : ImGui::GetWindowDrawList ()->VtxBuffer)
        lit += v.col == highlight ? 1 : 0;
      ImGui::End ();

      ImGui::SetNextWindowPos (ImVec2 (500, 0));
      ImGui::SetNextWindowSize (ImVec2 (200, 200));
      ImGui::Begin ("Other", nullptr, ImGuiWindowFlags_NoSavedSettings);
      if (popup)
      {
        if (!ImGui::IsPopupOpen ("menu"))
          ImGui::OpenPopup ("menu");
        // The popup belongs to Other but is placed over the rows, so the mouse at (60, 14) is on
        // both the first row and the popup.
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        if (ImGui::BeginPopup ("menu"))
        {
          ImGui::Dummy (ImVec2 (300, 150));
          ImGui::EndPopup ();
        }
      }
      ImGui::End ();
    });
    return lit;
  };
  ScrollUi::Mouse (ImVec2 (60, 14));
  frame (false);
  frame (false);
  // A filled rectangle without rounding has 4 vertices; two lit rows would give 8.
  EXPECT_EQ (frame (false), 4) << "one row lit: one rectangle";
  frame (true);
  frame (true);
  EXPECT_EQ (frame (true), 0);
}

TEST (NARO_ImGui_DisableState, DimsOnlyWhenEnabled)
{
  ScrollUi ui;
  ui.Frame ([&] {
    ImGui::Begin ("D", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGuiContext& g = *GImGui;
    const int colors = g.ColorStack.Size;
    const ImGuiItemFlags flags = g.CurrentItemFlags;
    const ImVec4 text = ImGui::GetStyleColorVec4 (ImGuiCol_Text);

    // With false, push and pop must both leave the colour stack and the item flags as they were,
    // so callers can pass a condition through without an if.
    NARO_ImGui_PushDisableState (false);
    EXPECT_EQ (g.ColorStack.Size, colors);
    EXPECT_EQ (g.CurrentItemFlags, flags);
    NARO_ImGui_PopDisableState (false);
    EXPECT_EQ (g.ColorStack.Size, colors);
    EXPECT_EQ (ImGui::GetStyleColorVec4 (ImGuiCol_Text).x, text.x);

    // The dimmed text takes its colour from TextDisabled but is fully opaque. The pop must get the
    // same argument as the push; a pop with false would leave the pushed colour and flag in place.
    NARO_ImGui_PushDisableState (true);
    EXPECT_NE (g.CurrentItemFlags & ImGuiItemFlags_Disabled, 0);
    const ImVec4 dim  = ImGui::GetStyleColorVec4 (ImGuiCol_Text);
    const ImVec4 want = ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled);
    EXPECT_EQ (dim.x, want.x);
    EXPECT_EQ (dim.z, want.z);
    EXPECT_EQ (dim.w, 1.0f);
    NARO_ImGui_PopDisableState (true);
    EXPECT_EQ (g.ColorStack.Size, colors);
    EXPECT_EQ (g.CurrentItemFlags, flags);
    ImGui::End ();
  });
}

TEST (NARO_ImGui_ContentColumn, TouchDragScrollsTheParentWhileHeld)
{
  ScrollUi ui;
  NARO_RegistrySettings::GetInstance ().bTouchInputMode = true;
  float parentScroll = 0;
  auto frame = [&] (bool withColumn) {
    ui.Frame ([&] {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (600, 300));
      ImGui::Begin ("Area", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
      if (withColumn)
      {
        NARO_ImGui_BeginContentColumn ("###DragColumn", 1000.0f);
        // Taller than the 300 px window, which gives the parent something to scroll; the column
        // itself is not the window that moves.
        ImGui::Dummy (ImVec2 (100, 2000));
        NARO_ImGui_EndContentColumn (true, false);
      }
      parentScroll = ImGui::GetScrollY ();
      ImGui::End ();
    });
  };
  ScrollUi::Mouse (ImVec2 (300, 200));
  frame (true);
  frame (true);
  ScrollUi::Button (ImGuiMouseButton_Left, true);
  frame (true);
  frame (true);
  // Holding the button is enough; the mouse has not moved yet.
  EXPECT_TRUE (NARO_ImGui_ColumnScrollDragging ());
  ScrollUi::Mouse (ImVec2 (300, 170));
  frame (true);
  frame (true);
  EXPECT_FLOAT_EQ (parentScroll, 30.0f);

  // The button is still down here, so the end of the drag comes from the missing column and not
  // from a release.
  frame (false);
  frame (false);
  EXPECT_FALSE (NARO_ImGui_ColumnScrollDragging ()) << "a column no longer drawn drags nothing";
  ScrollUi::Button (ImGuiMouseButton_Left, false);
  frame (true);
  EXPECT_FALSE (NARO_ImGui_ColumnScrollDragging ());
}
