// Window sizes, the info-popup queue, dialogs over the dimming window, choice dialogs
// and the service menu, in a headless UI context.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <harness/ui_harness.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/ov_utility/naro_program_hooks.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  // Frames of a main window that draws what the test asks.
  struct Screen
  {
    ovtest::UiHarness ui;
    void Frame (const std::function<void ()>& body)
    {
      ui.Frame ([&] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (1000, 900));
        ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoSavedSettings);
        body ();
        ImGui::End ();
      });
    }
    // Moves the mouse to a point, presses and releases the left button there.
    void Click (ImVec2 at, const std::function<void ()>& body)
    {
      // Move, press and release each get a frame of their own, so that the item is hovered before
      // the press and the library sees the button go down and up. The body therefore runs three
      // times per click.
      ImGuiIO& io = ImGui::GetIO ();
      io.AddMousePosEvent (at.x, at.y);
      Frame (body);
      io.AddMouseButtonEvent (0, true);
      Frame (body);
      io.AddMouseButtonEvent (0, false);
      Frame (body);
    }
  };

  // Returns null for a window that was not created yet. The library hashes a name from its "###"
  // on, so "###PickTest" finds the window titled "Pick###PickTest".
  ImGuiWindow* Window (const char* name) { return ImGui::FindWindowByName (name); }

  // The centre of the n-th button (0-based) of a choice dialog's button row.
  ImVec2 ChoiceButton (const ImGuiWindow* w, int n, float width)
  {
    // Counts x from the left edge and y up from the bottom edge, so text above the row does not
    // matter. For n = 1 and width 110: the padding, one whole button with its spacing, then 55 to
    // the middle of the second.
    const ImGuiStyle& s = ImGui::GetStyle ();
    return ImVec2 (w->Pos.x + s.WindowPadding.x + n * (width + s.ItemSpacing.x) + width * 0.5f,
                   w->Pos.y + w->Size.y - s.WindowPadding.y - ImGui::GetFrameHeight () * 0.5f);
  }

  class Popups : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // Queue, state and UI scale are globals that outlive a test's UI context; resetting them
      // before and after keeps one test from leaving messages or a scale to the next.
      NARO_ImGui_InfoMessages.clear ();
      NARO_ImGui_InfoMessagesState = 0;
      NARO_ImGui_UIScale = 1.0f;
    }
    void TearDown (void) override
    {
      NARO_ImGui_InfoMessages.clear ();
      NARO_ImGui_InfoMessagesState = 0;
      NARO_ImGui_UIScale = 1.0f;
    }
  };
}

TEST (WindowSizes, StatusBarAndTooltipsDecideTheRoom)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool bar = s.bUIStatusBar, tips = s.bUITooltips;
  struct Case { const char* why; bool bar, tips; ImVec2 app, horizon; };
  // Without the bar the heights are 952 and 382, whatever the tooltip setting. The bar adds 23 to
  // both (975, 405), or 41 (993, 423) when tooltips are off and it has to carry the hover texts.
  const Case cases [] = {
    { "bar with tooltips",            true,  true,  ImVec2 (1000, 975), ImVec2 (1000, 405) },
    { "bar carries the hover texts",  true,  false, ImVec2 (1000, 993), ImVec2 (1000, 423) },
    { "no bar",                       false, true,  ImVec2 (1000, 952), ImVec2 (1000, 382) },
    { "no bar, tooltips off",         false, false, ImVec2 (1000, 952), ImVec2 (1000, 382) },
  };
  for (const Case& c : cases)
  {
    s.bUIStatusBar = c.bar;
    s.bUITooltips  = c.tips;
    // The sizes are brought up to date by this call, which is why it is needed again after the
    // settings are restored.
    NARO_ImGui_UpdateWindowSizes ();
    EXPECT_EQ (NARO_ImGui_SizeAppMode.x, c.app.x) << c.why;
    EXPECT_EQ (NARO_ImGui_SizeAppMode.y, c.app.y) << c.why;
    EXPECT_EQ (NARO_ImGui_SizeHorizonMode.x, c.horizon.x) << c.why;
    EXPECT_EQ (NARO_ImGui_SizeHorizonMode.y, c.horizon.y) << c.why;
  }
  s.bUIStatusBar = bar;
  s.bUITooltips  = tips;
  NARO_ImGui_UpdateWindowSizes ();
}

TEST_F (Popups, ContentAreaEndsAboveTheStatusBarsRoom)
{
  Screen screen;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool bar = s.bUIStatusBar, tips = s.bUITooltips, horizon = s.bHorizonMode;
  struct Case { const char* why; bool bar, tips, horizon; float scale; float room; };
  // Rooms at scale 1 are the bar's share of the window height plus 8: 23 + 8 = 31 with tooltips,
  // 41 + 8 = 49 without, and 8 alone with no bar.
  const Case cases [] = {
    { "status bar, scale 1",          true,  true,  false, 1.0f, 31.0f },
    { "the room follows the UI scale", true,  true,  false, 1.5f, 31.0f * 1.5f },
    { "the bar with hover texts",     true,  false, false, 1.0f, 49.0f },
    { "horizon mode, no bar",         false, true,  true,  1.0f, 8.0f },
  };
  for (const Case& c : cases)
  {
    s.bUIStatusBar = c.bar; s.bUITooltips = c.tips; s.bHorizonMode = c.horizon;
    NARO_ImGui_UpdateWindowSizes ();
    NARO_ImGui_UIScale = c.scale;
    float top = 0.0f, height = 0.0f;
    screen.Frame ([&] {
      top = ImGui::GetCursorPosY ();
      NARO_ImGui_BeginContentArea ();
      // The content area is a child window and stays current until EndChild, so this is its height
      // and not the main window's.
      height = ImGui::GetWindowHeight ();
      ImGui::EndChild ();
    });
    // From the 900 px high window go the start of the area, the room and 2 px times the scale. At
    // scale 1.5 the last two are 46.5 + 3 = 49.5, hence the floor to whole pixels.
    EXPECT_FLOAT_EQ (height, std::floor (900.0f - top - c.room - 2.0f * c.scale)) << c.why;
  }
  s.bUIStatusBar = bar; s.bUITooltips = tips; s.bHorizonMode = horizon;
  NARO_ImGui_UpdateWindowSizes ();
}

TEST_F (Popups, InfoMessagesShowTheNewestFirstAndGoOnePerOk)
{
  Screen screen;
  NARO_ImGui_InfoMessage ("First", "older");
  NARO_ImGui_InfoMessage ("Second", "the newer, longer message");
  // The popup is as wide as three indent steps and the message it shows.
  const auto widthFor = [] (const char* text) { return 3.0f * ImGui::GetStyle ().IndentSpacing + ImGui::CalcTextSize (text).x; };
  const auto draw = [] { NARO_ImGui_InfoMessage_Draw (); };

  screen.Frame (draw);
  EXPECT_EQ (NARO_ImGui_InfoMessagesState, 1) << "opening: the window was not seen yet";
  ImGuiWindow* w = Window ("###PopupMessageInfo");
  ASSERT_NE (w, nullptr);
  // Title and message change from one entry to the next, but the part from "###" on stays, so both
  // share one window and w can still be used after the first OK.
  EXPECT_STREQ (w->Name, "Second###PopupMessageInfo");
  EXPECT_FLOAT_EQ (w->Size.x, widthFor ("the newer, longer message"));
  screen.Frame (draw);
  screen.Frame (draw);
  EXPECT_EQ (NARO_ImGui_InfoMessagesState, 2);
  EXPECT_TRUE (NARO_ImGui_IsAnyPopupOpen (true)) << "the popup counts as a modal";
  EXPECT_FALSE (NARO_ImGui_IsAnyPopupOpen (false)) << "it is no library popup";

  // The OK button sits centred on the last row above a quarter line.
  const ImGuiStyle& s = ImGui::GetStyle ();
  // A function and not a value, because the popup changes size with its message. It counts up from
  // the bottom edge: padding, a quarter line, spacing, then half a button's height.
  const auto okCentre = [&] {
    return ImVec2 (w->Pos.x + w->Size.x * 0.5f,
                   w->Pos.y + w->Size.y - s.WindowPadding.y - ImGui::GetTextLineHeight () * 0.25f - s.ItemSpacing.y -
                   ImGui::GetFrameHeight () * 0.5f);
  };
  screen.Click (okCentre (), draw);
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
  EXPECT_EQ (NARO_ImGui_InfoMessages [0].first, "First");
  screen.Frame (draw);
  EXPECT_FLOAT_EQ (w->Size.x, widthFor ("older")) << "the older message shows next";

  screen.Frame (draw);
  screen.Click (okCentre (), draw);
  EXPECT_TRUE (NARO_ImGui_InfoMessages.empty ());
  EXPECT_EQ (NARO_ImGui_InfoMessagesState, 0);
}

TEST_F (Popups, ChoiceDialogButtonsShareTheWidestWidth)
{
  Screen screen;
  bool open = true;
  const ImGuiStyle& s = ImGui::GetStyle ();
  const float pad = 2.0f * s.FramePadding.x;
  struct Case { const char* why; float scale; std::vector<int> choices; int buttons; float width; };
  float dontSave = 0.0f, sixtyFour = 0.0f;
  screen.Frame ([&] {  // text is measured inside a frame (the font is set there)
    dontSave  = ImGui::CalcTextSize ("Don't Save").x + pad;
    sixtyFour = ImGui::CalcTextSize ("64-bit").x + pad;
  });
  // The minimum is 110 times the scale: 220 at 2.0, but 11 at 0.1, where the widest label decides
  // instead. In { 2, 3, 4 } the 3 has no button, so two remain.
  const Case cases [] = {
    { "the 110 px minimum at scale 1",              1.0f, { 2, 4, 1 },  3, 110.0f },
    { "the minimum follows the UI scale",           2.0f, { 2, 4, 1 },  3, 220.0f },
    { "a label wider than the minimum widens all",  0.1f, { 8, 16, 1 }, 3, dontSave },
    { "a value outside the table is skipped",       1.0f, { 2, 3, 4 },  2, 110.0f },
    { "untranslated bitness labels",                0.1f, { 64, 32 },   2, sixtyFour },
  };
  for (const Case& c : cases)
  {
    NARO_ImGui_UIScale = c.scale;
    open = true;
    // The dialog's content size is measured from what an earlier frame drew, so a few frames are
    // needed after the scale or the choices change.
    for (int f = 0; f < 3; ++f)
      screen.Frame ([&] { NARO_ImGui_ChoiceDialog ("Choose###ChoiceTest", open, nullptr, nullptr, c.choices); });
    ImGuiWindow* w = Window ("###ChoiceTest");
    ASSERT_NE (w, nullptr) << c.why;
    // Each button and the spacing after it; no message or hint: no separator, one row.
    EXPECT_NEAR (w->ContentSize.x, c.buttons * (c.width + s.ItemSpacing.x), 0.5f) << c.why;
    EXPECT_NEAR (w->ContentSize.y, ImGui::GetFrameHeight (), 0.5f) << c.why;
  }
}

TEST_F (Popups, ChoiceDialogReturnsThePressedValueAndNoneKeepsItOpen)
{
  Screen screen;
  bool open = true;
  int  result = -1;
  const auto draw = [&] { result = NARO_ImGui_ChoiceDialog ("Pick###PickTest", open, "Message", "Hint", { 0, 4 }); };
  screen.Frame (draw);
  screen.Frame (draw);
  ImGuiWindow* w = Window ("###PickTest");
  ASSERT_NE (w, nullptr);
  EXPECT_GT (w->ContentSize.y, 2.0f * ImGui::GetTextLineHeight () + ImGui::GetFrameHeight () + 2.0f * ImGui::GetStyle ().ItemSpacing.y)
      << "message, hint and separator above the row";

  // The value of the first button is 0, the same number the dialog returns when nothing is
  // pressed. A caller cannot tell the two apart, and the dialog stays open.
  screen.Click (ChoiceButton (w, 0, 110.0f), draw);
  EXPECT_EQ (result, 0);
  EXPECT_TRUE (open) << "a press of None looks like no press";

  int pressed = 0;
  // Click draws three frames and result is overwritten in each, so the value of the press could be
  // lost by the end; pressed keeps the last value other than 0.
  const auto watch = [&] { draw (); if (result != 0) pressed = result; };
  screen.Click (ChoiceButton (w, 1, 110.0f), watch);
  EXPECT_EQ (pressed, 4);
  EXPECT_FALSE (open);

  result = -1;
  screen.Frame (draw);
  EXPECT_EQ (result, 0) << "a closed dialog draws nothing";
  // The flag says open here, so it is the empty list of choices that keeps the window from being
  // created.
  bool empty = true;
  screen.Frame ([&] { result = NARO_ImGui_ChoiceDialog ("Empty", empty, "m", nullptr, { }); });
  EXPECT_EQ (result, 0);
  EXPECT_EQ (Window ("Empty"), nullptr) << "no choices: nothing is drawn";
}

TEST_F (Popups, ADialogCountsAsOpenInItsFrameAndTheNext)
{
  Screen screen;
  bool open = true;
  bool during = false;
  screen.Frame ([&] { NARO_ImGui_ConfirmDialog ("Sure?", open); during = NARO_ImGui_IsAnyPopupOpen (true); });
  EXPECT_TRUE (during);
  bool next = false, after = true;
  // These two frames draw no dialog. The first still counts as open, so code that asks before the
  // dialog is drawn in its frame gets the right answer; the second does not.
  screen.Frame ([&] { next = NARO_ImGui_IsAnyPopupOpen (true); });
  screen.Frame ([&] { after = NARO_ImGui_IsAnyPopupOpen (true); });
  EXPECT_TRUE (next) << "the frame after the dialog";
  EXPECT_FALSE (after) << "two frames later";

  // A dialog drawn in frame last counts as open when frame is the same or one more: 11 after 10 is
  // open, 12 after 10 is not. A last ahead of frame, as 40 is of 3, must not count either.
  struct Case { int frame, last; bool open; };
  for (const Case& c : { Case { 10, 10, true }, Case { 11, 10, true }, Case { 12, 10, false }, Case { 5, -100, false },
                          Case { 3, 40, false } /* a mark from an earlier context */ })
    EXPECT_EQ (NARO_ImGui_ModalFrameOpen (c.frame, c.last), c.open) << c.frame << " after " << c.last;

  // The dimming window covers the viewport and sits below the dialog.
  open = true;
  screen.Frame ([&] { NARO_ImGui_ConfirmDialog ("Sure?", open); });
  const ImGuiViewport* vp = ImGui::GetMainViewport ();
  ImGuiWindow* dim = Window (("##NARODimBackground_" + std::to_string (vp->ID)).c_str ());
  ImGuiWindow* dlg = Window ("Sure?");
  ASSERT_NE (dim, nullptr);
  ASSERT_NE (dlg, nullptr);
  EXPECT_EQ (dim->Size.x, vp->Size.x);
  EXPECT_EQ (dim->Size.y, vp->Size.y);
  EXPECT_LT (ImGui::FindWindowDisplayIndex (dim), ImGui::FindWindowDisplayIndex (dlg));
  EXPECT_EQ (dim->Flags & ImGuiWindowFlags_NoMouseInputs, 0) << "the dimming takes the mouse";
}

TEST_F (Popups, APopupOpenedFromADialogStaysAboveIt)
{
  Screen screen;
  bool opened = false;
  const auto draw = [&] {
    if (NARO_ImGui_BeginPopupModal ("Host###HostDialog", ImVec2 (300, 200), 0, true))
    {
      ImGui::Text ("content");
      // Opened once: a call in each frame would open the popup anew and hide whether it stays by
      // itself.
      if (!opened) { ImGui::OpenPopup ("Inner"); opened = true; }
      if (ImGui::BeginPopup ("Inner")) { ImGui::Text ("a list"); ImGui::EndPopup (); }
    }
    // Called whether or not the Begin call returned true, unlike the library's own EndPopup, which
    // belongs inside the if.
    NARO_ImGui_EndPopupModal ();
  };
  // The order must hold over several frames, because a dialog that came to the front again when
  // drawn would cover the popup it opened.
  for (int f = 0; f < 4; ++f)
    screen.Frame (draw);
  ImGuiContext& g = *ImGui::GetCurrentContext ();
  // One entry and not two: the dialog itself does not stand in the library's popup stack.
  ASSERT_EQ (g.OpenPopupStack.Size, 1);
  ImGuiWindow* inner  = g.OpenPopupStack [0].Window;
  ImGuiWindow* dialog = Window ("###HostDialog");
  ASSERT_NE (inner, nullptr);
  ASSERT_NE (dialog, nullptr);
  EXPECT_GT (ImGui::FindWindowDisplayIndex (inner), ImGui::FindWindowDisplayIndex (dialog));
  EXPECT_EQ (dialog->Size.x, 300.0f) << "a given size is kept";
  EXPECT_TRUE (NARO_ImGui_IsAnyPopupOpen (false)) << "the library popup counts without modals";
}

namespace
{
  // The program's service hooks, recording what the menu asked.
  std::vector<std::string> s_serviceCalls;
  // Installs recording hooks for its lifetime. The destructor takes them out again even when an
  // ASSERT leaves the test early, so later tests do not reach these functions.
  struct ServiceHooks
  {
    ServiceHooks (void)
    {
      NARO_ProgramHooks_s h;
      h.serviceStart = [] (bool elevated) { s_serviceCalls.push_back (elevated ? "start(elevated)" : "start"); };
      h.serviceStop  = [] { s_serviceCalls.push_back ("stop"); };
      NARO_SetProgramHooks (&h);
    }
    ~ServiceHooks (void) { NARO_SetProgramHooks (nullptr); }
  };
}

// The menu's entries reach the program's service hooks; the launcher's hooks add its
// auto-stop setting (tests/NARO).
TEST_F (Popups, ServiceMenuEntriesAskTheProgramToStartPlainElevatedOrStop)
{
  Screen screen;
  ServiceHooks hooks;
  const auto menu = [] { NARO_ImGui_ServiceMenu (); };
  struct Case { const char* why; int entry; const char* call; };
  const Case cases [] = {
    { "plain start",    0, "start" },
    { "elevated start", 1, "start(elevated)" },
    { "stop",           2, "stop" },
  };
  for (const Case& c : cases)
  {
    s_serviceCalls.clear ();
    ImGui::GetIO ().AddMousePosEvent (300.0f, 300.0f);
    // Asks for the menu; the next draw takes the request and sets it back to 0, so the popup is
    // opened once. The second frame below lets it settle in size and place before the entry is
    // looked up.
    NARO_ImGui_ServiceMenuRequested = 1;
    screen.Frame (menu);
    EXPECT_EQ (NARO_ImGui_ServiceMenuRequested, 0) << "the request is taken";
    screen.Frame (menu);
    ImGuiContext& g = *ImGui::GetCurrentContext ();
    ASSERT_EQ (g.OpenPopupStack.Size, 1) << c.why;
    const ImGuiWindow* popup = g.OpenPopupStack [0].Window;
    ASSERT_NE (popup, nullptr);
    const ImGuiStyle& st = ImGui::GetStyle ();
    // Entries are text lines one spacing apart: entry 2 has its middle at the padding plus two
    // lines with their spacing plus half a line from the top.
    const ImVec2 entry (popup->Pos.x + popup->Size.x * 0.5f,
                        popup->Pos.y + st.WindowPadding.y + c.entry * (ImGui::GetTextLineHeight () + st.ItemSpacing.y) +
                        ImGui::GetTextLineHeight () * 0.5f);
    screen.Click (entry, menu);
    EXPECT_EQ (s_serviceCalls, std::vector<std::string> { c.call }) << c.why;
    EXPECT_EQ (g.OpenPopupStack.Size, 0) << "a click on an entry closes the menu";
  }
}

// The viewer's numbered queue: the newest shows "(2) ", then "(1) ", then the state is 0;
// dismissing an empty queue only resets the state.
TEST (NARO_ImGui_NumberedMessages, NumberedThenDismissed)
{
  NARO_ImGui_InfoMessages.clear ();
  NARO_ImGui_InfoMessagesState = 0;
  NARO_ImGui_AddNumberedListEntry ("Title", "first");
  NARO_ImGui_AddNumberedListEntry ("Title", "second");
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 2u);
  EXPECT_EQ (NARO_ImGui_InfoMessages.back ().first, "(2) Title");
  // Set by hand as if the popup had been seen, since nothing is drawn here. Dismissing one of two
  // messages must leave it at 2, and dismissing the last sets it to 0.
  NARO_ImGui_InfoMessagesState = 2;
  NARO_ImGui_InfoMessage_Dismiss ();
  EXPECT_EQ (NARO_ImGui_InfoMessages.back ().first, "(1) Title");
  EXPECT_EQ (NARO_ImGui_InfoMessagesState, 2);
  NARO_ImGui_InfoMessage_Dismiss ();
  EXPECT_TRUE (NARO_ImGui_InfoMessages.empty ());
  EXPECT_EQ (NARO_ImGui_InfoMessagesState, 0);
  NARO_ImGui_InfoMessagesState = 1;
  NARO_ImGui_InfoMessage_Dismiss ();
  EXPECT_EQ (NARO_ImGui_InfoMessagesState, 0);
}
