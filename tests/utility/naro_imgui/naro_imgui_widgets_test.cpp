// The widget layer in a headless UI context: argument text, rich text and its line breaking,
// wrapping check boxes, the clickable separator, sliders with labels, the image placeholder,
// menu entries with coloured icons, the select-all box and the two columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include <harness/ui_harness.h>

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_widgets.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  // Widgets are drawn into a small fixed window for one or more frames, and what they leave behind
  // is checked: logged text, item rectangles, vertex colours and return values. The body passed to
  // Window runs inside the frame, so it copies its readings into locals, and most expectations
  // follow once the frame is over. Mouse and Left only queue input, which the next frame takes in;
  // a click is therefore spelled out as move, frame, press, frame, release, frame. Logged and
  // VerticesOf read the current window and work only inside a body. The tests of pure functions
  // near the middle and the end call them without any UI context.
  const ImVec4 kArg  (1.0f, 0.0f, 0.0f, 1.0f);
  // Pure green, so that the exact colour match in VerticesOf finds link text and nothing else in
  // the window.
  const ImVec4 kLink (0.0f, 1.0f, 0.0f, 1.0f);

  // Mouse and Left are static and write to the current UI context, so they need a live WidgetUi. A
  // test that must not inherit window or hover state from its previous case creates a new one
  // inside the loop.
  struct WidgetUi : ovtest::UiHarness
  {
    // The library reads -FLT_MAX as no pointer at all. Without this a widget near the origin could
    // count as hovered before a test has placed the mouse.
    WidgetUi (void) { ImGui::GetIO ().AddMousePosEvent (-FLT_MAX, -FLT_MAX); }

    // One frame with a plain window of the size at the origin around the body.
    void Window (ImVec2 size, const std::function<void ()>& body)
    {
      // Position and size are set again in every frame, so a screen position recorded in one frame
      // is still right for a click in the next.
      Frame ([&] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (size);
        // Without a title bar or scrollbar, the room for the body depends on the size and the
        // window padding alone, even when the content is taller than the window. NoMove keeps a
        // press on an empty spot from dragging the window away.
        ImGui::Begin ("W", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
        body ();
        ImGui::End ();
      });
    }
    // Queued, not applied at once: a test must run a frame before it can see the effect. Running
    // one between a move and a press also keeps the two events from competing for the same frame.
    static void Mouse (ImVec2 p) { ImGui::GetIO ().AddMousePosEvent (p.x, p.y); }
    static void Left  (bool down) { ImGui::GetIO ().AddMouseButtonEvent (ImGuiMouseButton_Left, down); }
  };

  // The text the body draws as the UI library logs it: pieces on one line are joined by one
  // space, lines by a line break.
  std::string Logged (const std::function<void ()>& body)
  {
    // Capturing starts here and covers just what the body draws, so text drawn earlier in the same
    // window stays out of the result.
    ImGui::LogToBuffer ();
    body ();
    // The copy has to come before LogFinish, which clears the buffer.
    std::string text = GImGui->LogBuffer.c_str ();
    ImGui::LogFinish ();
    // Line breaks at the end are dropped, so an expected string says nothing about blank lines
    // after the last text.
    while (!text.empty () && (text.back () == '\n' || text.back () == '\r'))
      text.pop_back ();
    // The second pass drops every carriage return and the line breaks before the first character,
    // but keeps those in between: "\r\na\r\n\r\nb" becomes "a\n\nb". Empty lines inside a text can
    // therefore still be checked.
    std::string clean;
    for (char c : text)
      if (c != '\r' && !(clean.empty () && c == '\n'))
        clean.push_back (c);
    return clean;
  }

  // Vertices in the current window's draw list with exactly this colour.
  int VerticesOf (ImU32 col)
  {
    // The list holds everything drawn in this window so far in the frame, its background included,
    // so a test colour must differ from the style's own colours. Callers pass the colour through
    // GetColorU32, which applies the style's alpha as it does for drawn items.
    int n = 0;
    for (const ImDrawVert& v : ImGui::GetWindowDrawList ()->VtxBuffer)
      n += v.col == col ? 1 : 0;
    return n;
  }
}

TEST (NARO_ImGui_TextArgs, PlaceholdersEscapesAndMissingArguments)
{
  struct Case { const char* why; const char* format; std::vector<const char*> args; const char* want; };
  // The spaces in the expected strings come from the log, not from the widget. "{1}-{0}" with a
  // and b is drawn as three pieces, b, - and a, and is logged as "b - a"; an entry that draws
  // nothing adds no piece and no space.
  const Case cases [] = {
    { "doubled braces are literal",         "{{0}}",     { "x" },         "{0}" },
    { "a placeholder may repeat",           "{0}{0}",    { "ab" },        "ab ab" },
    { "any order, literals between",        "{1}-{0}",   { "a", "b" },    "b - a" },
    { "an index past the list draws nothing", "<{5}>",   { "a", "b" },    "< >" },
    { "null and empty entries draw nothing", "{0}{1}.",  { nullptr, "" }, "." },
    { "two digits stay literal",            "{12}",      { "a", "b" },    "{12}" },
    { "a lone brace stays",                 "a{b}",      { },             "a{b}" },
  };
  WidgetUi ui;
  for (const Case& c : cases)
  {
    std::string got;
    ui.Window (ImVec2 (600, 400), [&] {
      got = Logged ([&] { NARO_ImGui_TextArgs (c.format, c.args, kArg); });
    });
    EXPECT_EQ (got, c.want) << c.why;
  }

  // A null format draws nothing but still takes one line.
  float before = 0, after = 0;
  // The cursor is read on both sides of the call, since the log cannot tell an empty line from no
  // line. With a 13-pixel font and a spacing of 4 the step would be 17 pixels.
  ui.Window (ImVec2 (600, 400), [&] {
    before = ImGui::GetCursorPosY ();
    NARO_ImGui_TextArgs (nullptr, { }, kArg);
    after = ImGui::GetCursorPosY ();
  });
  EXPECT_FLOAT_EQ (after - before, ImGui::GetFontSize () + ImGui::GetStyle ().ItemSpacing.y);
}

TEST (NARO_ImGui_TextRichLink, ParsesBracketsPrefixesAndWrapsWithoutStalling)
{
  // The prefixes are matched to the links by position, and wrap is a width in pixels counted from
  // the start of the text, where 0 means no wrapping.
  struct Case { const char* why; const char* text; std::vector<const char*> prefixes; float wrap; const char* want; bool links; };
  // Separate pieces again get one space from the log. "[a] [b]" is drawn as a, a space and b,
  // which gives three spaces in a row; its first prefix is null and its second lies past the end
  // of the list, and neither adds anything.
  const Case cases [] = {
    { "doubled brackets are literal, no link", "Press [[Enter]]", { },       0,  "Press [Enter]", false },
    { "an open bracket with no close stays",   "a [b",            { },       0,  "a [b",          false },
    { "a close bracket outside a link stays",  "a] b",            { },       0,  "a] b",          false },
    { "a prefix joins with a no-break space",  "see [docs]",      { "Web" }, 0,  "see  Web\xC2\xA0" "docs", true },
    { "a missing prefix entry adds nothing",   "[a] [b]",         { nullptr }, 0, "a   b",        true },
    // 7-pixel glyphs: "link" fills 28 of 49 pixels, " wordy" does not fit after it and moves whole.
    { "a word after a link moves whole",       "[link] wordy",    { },       49, "link\nwordy",   true },
    { "narrower than a glyph: one per line",   "abc",             { },       1,  "a\nb\nc",       false },
    { "newlines keep empty lines",             "a\n\nb",          { },       0,  "a\n\nb",        false },
  };
  WidgetUi ui;
  for (const Case& c : cases)
  {
    std::string got;
    int linkVertices = 0;
    ui.Window (ImVec2 (600, 400), [&] {
      // The library takes the wrap position relative to the window, so the cursor is added to turn
      // a width into a position. At a width of 1 no glyph fits, and the text still has to advance
      // by one character per line or the loop over it would not end.
      if (c.wrap > 0)
        ImGui::PushTextWrapPos (ImGui::GetCursorPosX () + c.wrap);
      got = Logged ([&] { NARO_ImGui_TextRichLink (c.text, c.prefixes, kLink, false); });
      // The same condition as for the push, which keeps the wrap stack balanced when the window
      // ends.
      if (c.wrap > 0)
        ImGui::PopTextWrapPos ();
      // Counted before the window ends, because the draw list is taken from the current window.
      linkVertices = VerticesOf (ImGui::GetColorU32 (kLink));
    });
    EXPECT_EQ (got, c.want) << c.why;
    // Just the presence of the link colour is compared, so the rows do not depend on how many
    // vertices a glyph or an underline takes.
    EXPECT_EQ (linkVertices > 0, c.links) << c.why;
  }
}

TEST (NARO_ImGui_TextRichLink, LinksAreNumberedInOrderAndAClickReturnsItsNumber)
{
  WidgetUi ui;
  ImVec2 origin, second;
  // -2 is neither "no click" (-1) nor a link number, so a result that was never written cannot
  // pass.
  int result = -2;
  auto frame = [&] {
    ui.Window (ImVec2 (600, 400), [&] {
      origin = ImGui::GetCursorScreenPos ();
      // The brackets are not drawn, so the second link starts after the width of "x and ". With
      // 7-pixel glyphs that is 42, and 2 more puts the pointer at 44, inside the y.
      second = ImVec2 (origin.x + ImGui::CalcTextSize ("x and ").x + 2, origin.y + 4);
      result = NARO_ImGui_TextRichLink ("[x] and [y]", { }, kLink, true);
    });
  };
  frame ();
  EXPECT_EQ (result, -1);

  struct Case { const char* why; float dx; int want; };
  // A negative dx is just a marker that selects the position computed for the second link.
  for (const Case& c : { Case { "first link", 2.0f, 0 }, Case { "second link", -1.0f, 1 } })
  {
    WidgetUi::Mouse (c.dx >= 0 ? ImVec2 (origin.x + c.dx, origin.y + 4) : second);
    frame ();
    WidgetUi::Left (true);
    frame ();
    WidgetUi::Left (false);
    frame ();
    // The result is overwritten by each frame, so this value is the one from the frame of the
    // release: the link number is returned when the button goes up over the link.
    EXPECT_EQ (result, c.want) << c.why;
    EXPECT_FALSE (NARO_MouseDragMoveAllowed) << "a hovered link keeps the window from being dragged";
    NARO_MouseDragMoveAllowed = true;
    frame ();
  }
}

TEST (NARO_ImGui_IsLineBreakAllowed, KinsokuAndWordRules)
{
  // The position is a byte offset, not a character index. A Han character takes three bytes in
  // UTF-8, so 3 is the boundary behind the first one; the ideographs above U+FFFF take four bytes,
  // hence the 4 in their rows.
  struct Case { const char* why; const char* text; int at; bool want; };
  // The rules for both sides of a position have to agree: a break between Han characters is fine
  // by itself, but a full stop, a small kana or a percent sign must not open a line, and an
  // opening bracket must not close one.
  const Case cases [] = {
    { "at the line start",                   "ab",                          0, true  },
    { "at the line end",                     "ab",                          2, true  },
    { "inside a Latin word: never",          "word",                        2, false },
    { "before a space",                      "a b",                         1, true  },
    { "after a space",                       "a b",                         2, true  },
    { "after a comma",                       "a,b",                         2, true  },
    { "after a hyphen",                      "a-b",                         2, true  },
    { "after a slash",                       "a/b",                         2, true  },
    { "between two Han characters",          "\xE6\x97\xA5\xE6\x9C\xAC",    3, true  },
    { "Han then Latin",                      "\xE6\x97\xA5" "a",            3, true  },
    { "not before the ideographic full stop", "\xE6\x97\xA5\xE3\x80\x82",   3, false },
    { "not before the ideographic comma",    "\xE6\x97\xA5\xE3\x80\x81",    3, false },
    { "not before a small kana",             "\xE6\x97\xA5\xE3\x81\x81",    3, false },
    { "not before a long-sound mark",        "\xE3\x82\xA2\xE3\x83\xBC",    3, false },
    { "not before a percent sign",           "\xE6\x97\xA5%",               3, false },
    { "not after an opening corner bracket", "\xE3\x80\x8C\xE6\x97\xA5",    3, false },
    { "not after an opening parenthesis",    "(\xE6\x97\xA5",               1, false },
    { "closing bracket then Han",            "\xE3\x80\x8D\xE6\x97\xA5",    3, true  },
    { "invalid bytes count as no script",    "\xFF\xFE",                    1, false },
    // U+20000 and U+2A6D6: ideographs beyond the 16-bit range.
    { "between two ideographs above U+FFFF", "\xF0\xA0\x80\x80\xF0\xAA\x9B\x96", 4, true },
    { "such an ideograph then Latin",        "\xF0\xA0\x80\x80" "a",          4, true  },
    { "inside a word with an emoji",         "a\xF0\x9F\x8E\xAE",            1, false },
  };
  for (const Case& c : cases)
  {
    // The end pointer is the terminator, so the row with offset 2 in "ab" asks about the position
    // equal to the end, which counts as allowed.
    const char* end = c.text + std::strlen (c.text);
    EXPECT_EQ (NARO_ImGui_IsLineBreakAllowed (c.text, c.text + c.at, end), c.want) << c.why;
  }
}

TEST (NARO_ImGui_Text, CodePointsAboveTheBasicPlaneKeepTheirValue)
{
  // A game title with an emoji (U+1F3AE) and an ideograph of U+20000-U+3FFFF.
  const char title [] = "Pad \xF0\x9F\x8E\xAE \xF0\xA0\x80\x80";
  // The array has to hold the terminator too: seven characters and a zero fit into 16. The test
  // needs wide characters of 32 bits, since a 16-bit type cannot hold either of the two code
  // points.
  ImWchar chars [16] = { };
  const int n = ImTextStrFromUtf8 (chars, 16, title, nullptr);
  // Seven characters come from 13 bytes: three letters, a space, the emoji, a space and the
  // ideograph. This puts the two under test at indices 4 and 6, so a wrong count stops the test
  // before they are read.
  ASSERT_EQ (n, 7);
  EXPECT_EQ (static_cast<uint32_t> (chars [4]), 0x1F3AEu);
  EXPECT_EQ (static_cast<uint32_t> (chars [6]), 0x20000u);
  unsigned int c = 0;
  // The offset 4 skips "Pad ", and the return value is the number of bytes taken, here the four of
  // the emoji.
  EXPECT_EQ (ImTextCharFromUtf8 (&c, title + 4, nullptr), 4);
  EXPECT_EQ (c, 0x1F3AEu);
}

TEST (NARO_ImGui_Checkbox, AWrappedLabelKeepsTheBoxLeftAndTogglesOnClick)
{
  WidgetUi ui;
  bool value = false, changed = false;
  ImVec2 box, labelEnd;
  // The part from ### on is not shown and alone makes up the ID, so the visible text can change
  // without the box losing its state.
  const char* label = "A long label that cannot fit beside the box###wrapbox";
  auto frame = [&] {
    ui.Window (ImVec2 (120, 300), [&] {
      box = ImGui::GetCursorScreenPos ();
      changed = NARO_ImGui_Checkbox (label, &value);
      // The last item's rectangle has to span the box and all lines of the label, because the
      // click below is placed relative to its lower edge.
      labelEnd = ImGui::GetItemRectMax ();
    });
  };
  frame ();
  // An assertion that stops the test, since a label on one line would put the click on the box's
  // own line and prove nothing about the wrapped text.
  ASSERT_GT (labelEnd.y - box.y, 2.0f * ImGui::GetFontSize ()) << "the label wraps over several lines";
  EXPECT_LE (labelEnd.x, 120.0f) << "and stays inside the window";

  // A click on the label's last line, right of the box.
  WidgetUi::Mouse (ImVec2 (box.x + ImGui::GetFontSize () + 20.0f, labelEnd.y - 4.0f));
  frame ();
  WidgetUi::Left (true);
  frame ();
  // The value flips in the frame in which the button goes down, not on release.
  EXPECT_TRUE (changed);
  EXPECT_TRUE (value);
  WidgetUi::Left (false);
  frame ();
  // The release must not toggle a second time, and changed is true for one frame only.
  EXPECT_FALSE (changed);
  EXPECT_TRUE (value);
}

TEST (NARO_ImGui_ClickableSeparator, KeepsItsIdWhenTheArrowAppears)
{
  WidgetUi ui;
  bool pressed = false;
  bool arrow = true;
  ImVec2 at;
  // The argument switches between a null flag pointer and a real one, which is what makes the
  // arrow appear between press and release.
  auto frame = [&] (bool withArrow) {
    ui.Window (ImVec2 (400, 200), [&] {
      at = ImGui::GetCursorScreenPos ();
      pressed = NARO_ImGui_ClickableSeparator ("Section", withArrow ? &arrow : nullptr);
    });
  };
  frame (false);
  // The style's separator padding plus 3 pixels moves the pointer past the edge and onto the
  // label.
  WidgetUi::Mouse (ImVec2 (at.x + ImGui::GetStyle ().SeparatorTextPadding.x + 3.0f, at.y + ImGui::GetStyle ().SeparatorTextPadding.y + 3.0f));
  frame (false);
  WidgetUi::Left (true);
  frame (false);
  // A press by itself reports nothing; the press is only remembered under the item's ID.
  EXPECT_FALSE (pressed);
  WidgetUi::Left (false);
  frame (true);  // released after the caller started passing the flag
  // If the ID depended on the flag pointer, the item released here would not be the one pressed
  // and the click would be lost.
  EXPECT_TRUE (pressed);
  EXPECT_TRUE (arrow) << "the flag is the caller's to change";
}

TEST (NARO_ImGui_SliderInt, NarrowWindowKeepsTheMinimumAndCutsTheLabel)
{
  // The setting lives in a singleton and stays on after this test.
  NARO_RegistrySettings::GetInstance ().bUITooltips = true;
  WidgetUi ui;
  int value = 3;
  float sliderWidth = 0;
  ImGuiID sliderId = 0, lastId = 0;
  bool hoveredAfter = true;
  ImVec2 sliderMax;
  auto frame = [&] {
    ui.Window (ImVec2 (200, 200), [&] {
      // Cleared right before the call, so a request seen after the frame was made by this slider
      // in this frame.
      NARO_ImGui_HoverTipRequested = false;
      NARO_ImGui_SliderInt ("A rather long slider label", &value, 0, 10);
      sliderWidth  = ImGui::GetItemRectSize ().x;
      sliderMax    = ImGui::GetItemRectMax ();
      lastId       = ImGui::GetItemID ();
      // The slider itself has a hidden label, so its ID comes from the text with ## in front,
      // hashed in the same window.
      sliderId     = ImGui::GetID ("##A rather long slider label");
      hoveredAfter = ImGui::IsItemHovered ();
    });
  };
  frame ();
  const ImGuiStyle& style = ImGui::GetStyle ();
  // The smallest width, four font heights plus eight vertical paddings: with a font of 13 and a
  // padding of 3 that is 52 + 24 = 76 pixels. What is left of the window goes to the label, which
  // is cut.
  EXPECT_FLOAT_EQ (sliderWidth, 4.0f * ImGui::GetFontSize () + 8.0f * style.FramePadding.y);
  EXPECT_EQ (lastId, sliderId) << "the slider stays the last item";

  // Over the cut label: the full label is the hover tip, the slider is not hovered.
  WidgetUi::Mouse (ImVec2 (sliderMax.x + 20.0f, sliderMax.y - 6.0f));
  // The first frame takes in the new pointer position, and the second is drawn with the pointer at
  // rest there.
  frame ();
  frame ();
  EXPECT_TRUE (NARO_ImGui_HoverTipRequested);
  // Callers ask IsItemHovered right after the slider to show their own tip, so hovering the label
  // must not count as hovering the slider.
  EXPECT_FALSE (hoveredAfter);

  // Over the slider: the caller sees the slider hovered.
  WidgetUi::Mouse (ImVec2 (sliderMax.x - 10.0f, sliderMax.y - 6.0f));
  frame ();
  frame ();
  EXPECT_TRUE (hoveredAfter);
}

TEST (NARO_ImGui_Image, NullTexturePlaceholder)
{
  // The value grow is the total for both sides, one pixel each, so a 64 x 32 picture with a frame
  // takes 66 x 34. The value outline only says whether the border colour is expected at all.
  struct Case { const char* why; ImVec4 border; float grow; int outline; };
  const Case cases [] = {
    { "transparent border: space only",        ImVec4 (0, 0, 0, 0),    0.0f, 0 },
    { "opaque border: framed, 2 px larger",    ImVec4 (1, 0, 1, 1),    2.0f, 1 },
  };
  WidgetUi ui;
  for (const Case& c : cases)
  {
    ImVec2 size;
    int vertices = 0;
    ui.Window (ImVec2 (400, 400), [&] {
      // Without a texture nothing can be sampled, but the item still has to take up its space so
      // that the layout around it does not jump once the picture is there.
      NARO_ImGui_Image (ImTextureID_Invalid, ImVec2 (64, 32), ImVec2 (0, 0), ImVec2 (1, 1), ImVec4 (1, 1, 1, 1), c.border);
      size = ImGui::GetItemRectSize ();
      vertices = VerticesOf (ImGui::GetColorU32 (c.border));
    });
    EXPECT_FLOAT_EQ (size.x, 64.0f + c.grow) << c.why;
    EXPECT_FLOAT_EQ (size.y, 32.0f + c.grow) << c.why;
    EXPECT_EQ (vertices > 0, c.outline > 0) << c.why;
  }
}

TEST (NARO_ImGui_MenuItemWithIcon, IconInItsColourLabelInTextAndNoHintInAMenuBar)
{
  WidgetUi ui;
  // Pure blue and pure yellow, to be told apart from each other and from the text colour by their
  // vertices.
  const ImVec4 icon (0.0f, 0.0f, 1.0f, 1.0f), hint (1.0f, 1.0f, 0.0f, 1.0f);
  int iconVertices = 0, hintVertices = 0, textVertices = 0;
  // In a menu: from the second frame on the measured columns put the icon left of the label.
  for (int i = 0; i < 3; ++i)
    ui.Frame ([&] {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::Begin ("Menu", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar);
      // Opened once, in the first frame; the popup then stays open by itself. It must be opened in
      // the same window that begins it, because its ID is derived from there.
      if (i == 0)
        ImGui::OpenPopup ("popup");
      if (ImGui::BeginPopup ("popup"))
      {
        NARO_ImGui_MenuItemWithIcon ("Label", "II", "Ctrl+H", icon, hint, true);
        // Inside the popup the current draw list is the popup's own, so the counts cover the menu
        // and not the window behind it. The values of the third frame are the ones checked.
        iconVertices = VerticesOf (ImGui::GetColorU32 (icon));
        hintVertices = VerticesOf (ImGui::GetColorU32 (hint));
        textVertices = VerticesOf (ImGui::GetColorU32 (ImGuiCol_Text));
        ImGui::EndPopup ();
      }
      ImGui::End ();
    });
  EXPECT_GT (iconVertices, 0);
  EXPECT_GT (hintVertices, 0);
  EXPECT_GT (textVertices, 0) << "the label keeps the text colour";

  // Reset to -1 so that a menu bar that was never entered fails the test instead of passing with a
  // count of 0.
  hintVertices = -1;
  ui.Frame ([&] {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::Begin ("Bar", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar);
    if (ImGui::BeginMenuBar ())
    {
      NARO_ImGui_MenuItemWithIcon ("Label", "II", "Ctrl+H", icon, hint, true);
      hintVertices = VerticesOf (ImGui::GetColorU32 (hint));
      ImGui::EndMenuBar ();
    }
    ImGui::End ();
  });
  EXPECT_EQ (hintVertices, 0);
}

TEST (NARO_ImGui_TriStateCheckbox, PreviewWhileHoveredSuppressedAfterAClick)
{
  WidgetUi ui;
  ImVec2 box;
  bool clicked = false;
  int marks = 0;
  auto frame = [&] (int state, int next) {
    ui.Window (ImVec2 (300, 200), [&] {
      box = ImGui::GetCursorScreenPos ();
      clicked = NARO_ImGui_TriStateCheckbox (state, next);
      // The mark is recognised by its own style colour, so a count of 0 means an empty box.
      marks = VerticesOf (ImGui::GetColorU32 (ImGuiCol_CheckMark));
    });
  };
  frame (2, 0);
  EXPECT_GT (marks, 0) << "state 2 not hovered: checked";

  WidgetUi::Mouse (ImVec2 (box.x + 5, box.y + 5));
  frame (2, 0);
  frame (2, 0);
  // The state passed in is still 2, so the missing mark can only come from the preview of the next
  // state.
  EXPECT_EQ (marks, 0) << "hovered with next state 0: the empty box is the preview";

  WidgetUi::Left (true);
  frame (2, 0);
  WidgetUi::Left (false);
  frame (2, 0);
  EXPECT_TRUE (clicked);
  // The test never applies the click and keeps passing 2. The mark can therefore return only
  // because the preview is held back, not because the state changed.
  frame (2, 0);
  EXPECT_GT (marks, 0) << "after the click the real state shows while still hovered";

  // A point well away from the box but inside the window; one frame there is enough for the box to
  // notice that the pointer left.
  WidgetUi::Mouse (ImVec2 (250, 150));
  frame (2, 0);
  WidgetUi::Mouse (ImVec2 (box.x + 5, box.y + 5));
  frame (2, 0);
  frame (2, 0);
  EXPECT_EQ (marks, 0) << "once the mouse left and came back the preview returns";
}

TEST (NARO_ImGui_Columns2, ASecondCallKeepsTheColumns)
{
  WidgetUi ui;
  int index = -1, count = 0;
  for (int i = 0; i < 2; ++i)
    ui.Window (ImVec2 (400, 200), [&] {
      // The column set is not closed by hand, since the library ends an open set together with its
      // window.
      NARO_ImGui_Columns2 ("two");
      ImGui::TextUnformatted ("left");
      ImGui::NextColumn ();
      // The call comes while the second column is current. Starting the set afresh here would put
      // the cursor back into column 0.
      NARO_ImGui_Columns2 ("two");
      index = ImGui::GetColumnIndex ();
      count = ImGui::GetColumnsCount ();
    });
  EXPECT_EQ (count, 2);
  EXPECT_EQ (index, 1) << "not restarted in the first column";
}

TEST (NARO_ImGui_Buttons, MinimizeHitAreaAndKeybindWidth)
{
  // The value shrunk selects which of the two size formulas below applies.
  struct Case { const char* why; ImVec2 pos, window; bool shrunk; };
  // At (-24, -20) a window of 32 x 32 shows just 8 x 12 pixels, which a full-size button could
  // cover completely.
  const Case cases [] = {
    { "a normal window: the whole square",                 ImVec2 (0, 0),     ImVec2 (300, 200), false },
    { "barely visible on screen: a smaller hit area to drag by", ImVec2 (-24, -20), ImVec2 (32, 32), true },
  };
  for (const Case& c : cases)
  {
    WidgetUi ui;
    ImVec2 hit;
    float F = 0;
    // Drawn with Frame and not with Window, because the button needs a title bar and the second
    // case a position off the screen.
    ui.Frame ([&] {
      ImGui::SetNextWindowPos (c.pos);
      ImGui::SetNextWindowSize (c.window);
      ImGui::Begin ("Tool", nullptr, ImGuiWindowFlags_NoSavedSettings);
      F = ImGui::GetFontSize ();
      NARO_ImGui_MinimizeButton ();
      hit = GImGui->LastItemData.Rect.GetSize ();
      ImGui::End ();
    });
    // A quarter of the font size, truncated, is taken off each side: with a font of 13 that is 3,
    // leaving 13 - 6 = 7 pixels.
    const float want = c.shrunk ? F - 2.0f * std::trunc (F * 0.25f) : F;
    EXPECT_FLOAT_EQ (hit.x, want) << c.why;
    EXPECT_FLOAT_EQ (hit.y, want) << c.why;
  }

  struct Width { const char* why; float next; float want; };
  // A negative width counts from the right edge of the content: 400 minus two paddings of 8 leaves
  // 384, and 50 less gives 334.
  const Width widths [] = {
    { "the next item's width, truncated", 123.7f, 123.0f },
    { "negative: from the right edge",    -50.0f, 400.0f - 2 * 8.0f - 50.0f },
  };
  for (const Width& w : widths)
  {
    WidgetUi ui;
    float got = 0;
    ui.Window (ImVec2 (400, 200), [&] {
      ImGui::SetNextItemWidth (w.next);
      NARO_ImGui_KeybindButton ("Ctrl+K###bind", ImVec2 (0, 0));
      got = ImGui::GetItemRectSize ().x;
    });
    EXPECT_FLOAT_EQ (got, w.want) << w.why;
  }
}

TEST (NARO_ImGui_ColoredTextEllipsis, CutToTheAvailableWidthOrWholeWithoutRoom)
{
  const char* text = "A status line much wider than the room";
  struct Case { const char* why; float indent; bool cut; };
  const Case cases [] = {
    { "wider than the room: one box of the available width", 0.0f,   true  },
    { "no room at all: the whole text",                      400.0f, false },
  };
  for (const Case& c : cases)
  {
    WidgetUi ui;
    float width = 0, avail = 0;
    std::string logged;
    ui.Window (ImVec2 (150, 200), [&] {
      // An indent of 400 lies beyond the right edge of the 150-pixel window, so no width is left
      // for the text.
      if (c.indent > 0)
        ImGui::SetCursorPosX (c.indent);
      // Measured after the indent and before the text, because drawing moves the cursor.
      avail = ImGui::GetContentRegionAvail ().x;
      logged = Logged ([&] { NARO_ImGui_ColoredTextEllipsis (kArg, text); });
      width = ImGui::GetItemRectSize ().x;
    });
    if (c.cut)
    {
      EXPECT_FLOAT_EQ (width, avail) << c.why;
    }
    else
    {
      // Without room the text is not cut to nothing: it is drawn whole and may run out of the
      // window.
      EXPECT_EQ (logged, text) << c.why;
      EXPECT_GT (width, 150.0f) << c.why;
    }
  }
}

TEST (NARO_ImGui_Layout, ComboWidthSameLineIfFitsAndWrappedRadioButton)
{
  WidgetUi ui;
  float combo = 0, floor = 0, glyph = 0, frame = 0;
  bool fits = false, overflows = true;
  ui.Window (ImVec2 (300, 200), [&] {
    // Null and empty entries count as no width, and the part from ## on is not shown, so "abcd"
    // with four glyphs is the widest.
    const char* labels[] = { "ab", nullptr, "abcd##hidden tail", "" };
    const ImGuiStyle& style = ImGui::GetStyle ();
    glyph = ImGui::CalcTextSize ("a").x;
    // What a combo box adds to its text: the padding on both sides and the square arrow button, as
    // wide as the frame is high. With a font of 13 and paddings of 4 and 3 that is 8 + 13 + 6 = 27
    // pixels.
    frame = 2.0f * style.FramePadding.x + ImGui::GetFontSize () + 2.0f * style.FramePadding.y;
    combo = NARO_ImGui_CalcMaxTextWidth (labels, 0.0f);
    floor = NARO_ImGui_CalcMaxTextWidth (labels, 500.0f);
    ImGui::Button ("x", ImVec2 (50, 0));
    // The window has 300 pixels. The first button takes 50, so another 100 fit beside it; after
    // the second button, 400 more cannot fit and the next item stays on a new line.
    fits = NARO_ImGui_SameLineIfFits (100.0f);
    ImGui::Button ("y", ImVec2 (50, 0));
    overflows = NARO_ImGui_SameLineIfFits (400.0f);
  });
  EXPECT_FLOAT_EQ (combo, 4.0f * glyph + frame) << "the widest visible label, not its hidden tail";
  EXPECT_FLOAT_EQ (floor, 500.0f) << "never below the minimum";
  EXPECT_TRUE (fits);
  EXPECT_FALSE (overflows);

  // A radio button whose label cannot fit: a click on the wrapped text chooses it.
  int value = 0;
  bool chosen = false;
  ImVec2 start, end;
  auto draw = [&] {
    ui.Window (ImVec2 (120, 300), [&] {
      start  = ImGui::GetCursorScreenPos ();
      chosen = NARO_ImGui_RadioButton ("Choose this rather long option please", &value, 3);
      end    = ImGui::GetItemRectMax ();
    });
  };
  draw ();
  ASSERT_GT (end.y - start.y, 2.0f * ImGui::GetFontSize ());
  WidgetUi::Mouse (ImVec2 (start.x + ImGui::GetFontSize () + 20.0f, end.y - 4.0f));
  draw ();
  WidgetUi::Left (true);
  draw ();
  // As with the check box, the choice is made in the frame of the press, and value receives the
  // number passed for this button.
  EXPECT_TRUE (chosen);
  EXPECT_EQ (value, 3);
  WidgetUi::Left (false);
  draw ();
}

// Turned pictures: the corners' texture coordinates per orientation.
TEST (NARO_ImGui_OrientationUVs, Table)
{
  // Four different numbers, so that a swapped axis or corner cannot pass by chance.
  const ImVec2 a (0.1f, 0.2f), b (0.9f, 0.8f);
  struct uv_case_s { int orientation; ImVec2 tl, tr, br, bl; };
  // The corners run clockwise from the top left. In the row for 2 the top left corner of the
  // screen samples (a.x, b.y), the picture's bottom left, which is where a quarter turn clockwise
  // brings it.
  const uv_case_s cases [] = {
    { 0, a, ImVec2 (b.x, a.y), b, ImVec2 (a.x, b.y) },
    { 2, ImVec2 (a.x, b.y), a, ImVec2 (b.x, a.y), b },   // a quarter turn clockwise: the left edge on top
    { 3, b, ImVec2 (a.x, b.y), a, ImVec2 (b.x, a.y) },   // upside down
    { 4, ImVec2 (b.x, a.y), b, ImVec2 (a.x, b.y), a },
    { 9, a, ImVec2 (b.x, a.y), b, ImVec2 (a.x, b.y) },   // unknown: as 0
  };
  for (const uv_case_s& c : cases)
  {
    ImVec2 uv [4];
    NARO_ImGui_OrientationUVs (c.orientation, a, b, uv);
    const ImVec2 want [4] = { c.tl, c.tr, c.br, c.bl };
    for (int i = 0; i < 4; ++i)
    {
      EXPECT_FLOAT_EQ (uv [i].x, want [i].x) << c.orientation << " corner " << i;
      EXPECT_FLOAT_EQ (uv [i].y, want [i].y) << c.orientation << " corner " << i;
    }
  }
}

// The rubber band: normalised on release unless bit 2, clamped into the bounds.
TEST (NARO_ImGui_SelectionStep, DragReleaseNormaliseAndClamp)
{
  // The selection carries the drag from one step to the next, while the input describes the mouse
  // of a single step. The order press, hold, release therefore matters.
  NARO_ImGui_Selection_s sel;
  NARO_ImGui_SelectionIn_s in;
  in.boundsMin = ImVec2 (0, 0);
  in.boundsMax = ImVec2 (100, 100);
  bool draw = false;
  // The press puts the start at (90, 80). The step returns true only when a selection is finished,
  // so it is false here although the band is already drawn.
  in.mouse = ImVec2 (90, 80); in.clicked = true; in.held = true;
  EXPECT_FALSE (NARO_ImGui_SelectionStep (sel, in, &draw));
  EXPECT_TRUE (draw);
  in.clicked = false; in.mouse = ImVec2 (-20, 10);
  EXPECT_FALSE (NARO_ImGui_SelectionStep (sel, in, &draw));
  EXPECT_FLOAT_EQ (sel.end.x, 0.0f) << "clamped into the bounds";
  // Dragged from (90, 80) to the clamped (0, 10), the band runs backwards. On release the smaller
  // coordinates go to the start and the larger to the end, giving (0, 10) to (90, 80).
  in.held = false; in.released = true;
  EXPECT_TRUE (NARO_ImGui_SelectionStep (sel, in, &draw));
  EXPECT_FALSE (draw);
  EXPECT_FLOAT_EQ (sel.start.x, 0.0f);
  EXPECT_FLOAT_EQ (sel.start.y, 10.0f);
  EXPECT_FLOAT_EQ (sel.end.x, 90.0f);
  EXPECT_FLOAT_EQ (sel.end.y, 80.0f);

  NARO_ImGui_Selection_s kept { ImVec2 (90, 80), ImVec2 (10, 10) };
  in.flags = 2;
  // The drawing flag is optional: null is accepted. With normalising, the start would have
  // received the smaller x instead of keeping 90.
  EXPECT_TRUE (NARO_ImGui_SelectionStep (kept, in, nullptr));
  EXPECT_FLOAT_EQ (kept.start.x, 90.0f) << "bit 2 keeps the points as dragged";
  in.flags = 8; in.held = true; in.released = false;
  NARO_ImGui_SelectionStep (kept, in, &draw);
  EXPECT_FALSE (draw) << "bit 8 draws nothing";
}

TEST (NARO_ImGui_SnappedFontSize, WholePixels)
{
  // 13 x 1.5 is 19.5 pixels, truncated to 19 and divided by the scale again, so the size times the
  // scale is a whole number.
  EXPECT_FLOAT_EQ (NARO_ImGui_SnappedFontSize (13.0f, 1.5f), 19.0f / 1.5f);
  EXPECT_FLOAT_EQ (NARO_ImGui_SnappedFontSize (13.0f, 1.0f), 13.0f);
  // A scale of 0 gives 0 instead of a division by zero.
  EXPECT_FLOAT_EQ (NARO_ImGui_SnappedFontSize (13.0f, 0.0f), 0.0f);
}
