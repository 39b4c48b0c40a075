// Toasts: fading, expiry, stacking, ownership by UI window, mouse pass-through, action
// button, texts and wrapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <harness/ui_harness.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>

namespace
{
  int64_t g_toastNow = 0;  // 100-ns ticks
  int64_t FakeClock (void) { return g_toastNow; }
  // One millisecond is 10,000 ticks of 100 ns. Time in these tests moves only through this call,
  // so fades and expiry do not depend on how fast the test runs.
  void    AdvanceMs (int64_t ms) { g_toastNow += ms * 10000; }

  // The toast list, the clock and the UI scale are global, so the fixture resets them around each
  // case.
  class Toasts : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // Equals 100 seconds. It is set before any toast is made, so each case starts from the same
      // time.
      g_toastNow = 1'000'000'000;
      NARO_UI_SetToastClock (FakeClock);
      NARO_UI_Toasts ().clear ();
      m_scale = NARO_ImGui_UIScale;
      // The pixel values expected below, such as the 20 px margin and the 360 px wrap width, hold
      // at scale 1.
      NARO_ImGui_UIScale = 1.0f;
    }
    void TearDown (void) override
    {
      // The list can still hold an action that captured a local variable of the finished test
      // body, so it must not survive into the next case.
      NARO_UI_Toasts ().clear ();
      NARO_UI_SetToastClock (nullptr);
      NARO_ImGui_UIScale = m_scale;
    }

    // The main window and, when asked, an editor window; each renders its toasts.
    void Frame (ovtest::UiHarness& ui, bool editor = false, const std::function<void ()>& inMain = { },
                const std::function<void ()>& inEditor = { })
    {
      // The callbacks run between Begin and the window's NARO_UI_RenderToasts call. A toast
      // inserted there is therefore made inside that window and can be handled in the same frame.
      // Positions and sizes are forced each frame because later checks calculate with them.
      ui.Frame ([&] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (1000, 900));
        ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (inMain) inMain ();
        NARO_UI_RenderToasts (true);
        ImGui::End ();
        if (editor)
        {
          ImGui::SetNextWindowPos (ImVec2 (100, 100));
          ImGui::SetNextWindowSize (ImVec2 (400, 300));
          ImGui::Begin ("Editor", nullptr, ImGuiWindowFlags_NoSavedSettings);
          if (inEditor) inEditor ();
          NARO_UI_RenderToasts (false);
          ImGui::End ();
        }
      });
    }

    // The toast child window drawn at list position i inside the named parent this frame.
    static ImGuiWindow* Drawn (const char* parent, int i)
    {
      // ImGui names a child window parent/name_id. The underscore ends the number, so a search for
      // position 1 does not also match position 10.
      const std::string tag = std::string (parent) + "/##TOAST" + std::to_string (i) + "_";
      for (ImGuiWindow* w : ImGui::GetCurrentContext ()->Windows)
        if (std::strncmp (w->Name, tag.c_str (), tag.size ()) == 0)
          return w->Active ? w : nullptr;
      return nullptr;
    }

    // The UI scale found at SetUp, put back by TearDown.
    float m_scale = 1.0f;
  };
}

TEST (ToastRules, OpacityAndWrapWidth)
{
  struct Case { const char* why; int64_t age; float want; };
  const int32_t dismiss = 3000;
  const Case cases [] = {
    { "created this moment",             0,              0.0f },
    { "half way through the fade-in",    75,             0.5f },
    { "fade-in done",                    150,            1.0f },
    { "fully visible",                   1000,           1.0f },
    { "fade-out starts",                 dismiss + 150,  1.0f },
    { "half way through the fade-out",   dismiss + 225,  0.5f },
    { "faded out",                       dismiss + 300,  0.0f },
  };
  // Each fade lasts 150 ms and the dismiss time counts between them, so a toast lives for dismiss
  // + 300 ms. At 3225 ms the fade-out has run 75 of its 150 ms, which leaves 0.5.
  for (const Case& c : cases)
    EXPECT_NEAR (NARO_UI_ToastOpacity (c.age, dismiss), c.want, 1e-5f) << c.why;

  EXPECT_EQ (NARO_UI_ToastAgeMs (0, 12'345'678), 1234) << "whole milliseconds of 100-ns ticks";
  EXPECT_FLOAT_EQ (NARO_UI_ToastWrapWidth (400.0f, 1.0f), 360.0f) << "a narrow parent";
  EXPECT_FLOAT_EQ (NARO_UI_ToastWrapWidth (2000.0f, 1.0f), 600.0f) << "never above 600 at scale 1";
  // The parent is wide enough that the limit decides: 600 * 1.5 = 900.
  EXPECT_FLOAT_EQ (NARO_UI_ToastWrapWidth (2000.0f, 1.5f), 900.0f) << "the limit follows the UI scale";
}

TEST_F (Toasts, TextsKeepPercentSignsAndAreCutOnCharacterBoundaries)
{
  // As a format string, "100% done" would contain the conversion "% d" and read an argument that
  // was not passed.
  ImGuiToast plain (ImGuiToastType_Info, 3000, "100% done", "%s -> %s", "a", "b");
  EXPECT_STREQ (plain.title, "100% done") << "a title is copied, not formatted";
  EXPECT_STREQ (plain.content, "a -> b");

  ImGuiToast defaults (ImGuiToastType_Warning, 3000);
  EXPECT_STREQ (defaults.title, "Warning");
  EXPECT_STREQ (defaults.content, "");
  defaults.SetTitle (nullptr);
  EXPECT_STREQ (defaults.title, "Warning") << "a null title changes nothing";
  EXPECT_STREQ (ImGuiToast (ImGuiToastType_None, 3000).title, "");

  // 4094 ASCII bytes and a three-byte character: the character does not fit in 4095 bytes
  // and is left out whole.
  const std::string cjk = std::string (4094, 'x') + "\xe6\x97\xa5" + "tail";
  // The content goes through "%s" and the title is copied, so both ways of storing a text are
  // checked for the cut.
  ImGuiToast cut (ImGuiToastType_Error, 3000, cjk.c_str (), "%s", cjk.c_str ());
  EXPECT_EQ (std::strlen (cut.title), 4094u);
  EXPECT_EQ (std::strlen (cut.content), 4094u);
  const std::string ascii (5000, 'y');
  // Plain ASCII fills all 4095 bytes, which shows that the 4094 above comes from the character
  // boundary and not from a smaller limit.
  cut.SetTitle (ascii.c_str ());
  EXPECT_EQ (std::strlen (cut.title), 4095u);
}

TEST_F (Toasts, SevenToastsShowSixAndTheSeventhWhenAPlaceFrees)
{
  ovtest::UiHarness ui;
  for (int i = 0; i < 7; ++i)
  {
    // Only toast 0 gets the short time, so exactly one place frees up later.
    ImGuiToast t (ImGuiToastType_Success, i == 0 ? 1000 : 5000, nullptr, "toast %d", i);
    EXPECT_EQ (NARO_UI_InsertToast (t), i) << "ids count up from 0";
  }
  // Two frames, because ImGui needs the first one to measure a new auto-sized window; positions
  // that depend on the size are settled in the second.
  Frame (ui);
  Frame (ui);
  for (int i = 0; i < 6; ++i)
    EXPECT_NE (Drawn ("Main", i), nullptr) << "position " << i;
  EXPECT_EQ (Drawn ("Main", 6), nullptr) << "the seventh waits";
  EXPECT_EQ (NARO_UI_LiveToastCount (), 7);

  // Stacked upwards: position 0 lowest, its bottom right 20 px inside the parent.
  ImGuiWindow* first  = Drawn ("Main", 0);
  ImGuiWindow* second = Drawn ("Main", 1);
  ASSERT_NE (first, nullptr);
  ASSERT_NE (second, nullptr);
  EXPECT_FLOAT_EQ (first->Pos.x + first->Size.x, 1000.0f - 20.0f);
  EXPECT_FLOAT_EQ (first->Pos.y + first->Size.y, 900.0f - 20.0f);
  EXPECT_FLOAT_EQ (second->Pos.y + second->Size.y, first->Pos.y - 10.0f);

  // The first one's 1000 + 300 ms are over: it goes, and the seventh takes position 5.
  AdvanceMs (1301);
  Frame (ui);
  EXPECT_EQ (NARO_UI_LiveToastCount (), 6);
  // Removing the first entry moves the others down by one, so the toast from index 6 is now at
  // index 5.
  EXPECT_STREQ (NARO_UI_Toasts () [5].content, "toast 6");
  EXPECT_NE (Drawn ("Main", 5), nullptr);
}

TEST_F (Toasts, ToastsStayInTheWindowTheyWereMadeInAndExpireInAnyWindowsCall)
{
  ovtest::UiHarness ui;
  Frame (ui, true, { }, [] { NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Info, 1000, "editor's")); });
  NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Info, 1000, "made between frames"));
  Frame (ui, true);
  Frame (ui, true);
  ASSERT_EQ (NARO_UI_LiveToastCount (), 2);
  // The index counts through the whole list, not per window: the editor's toast is 0 and the main
  // window's is 1, although each is the only one in its window.
  EXPECT_NE (Drawn ("Editor", 0), nullptr) << "the editor's toast is drawn in the editor";
  EXPECT_EQ (Drawn ("Main", 0), nullptr)   << "and not in the main window";
  EXPECT_NE (Drawn ("Main", 1), nullptr)   << "a toast made outside any window belongs to the main window";
  EXPECT_EQ (Drawn ("Editor", 1), nullptr);

  // Only the main window draws now; the editor's toast still expires there.
  AdvanceMs (1301);
  // The editor does not call NARO_UI_RenderToasts in this frame, so the main window's call has to
  // remove both toasts.
  Frame (ui, false);
  EXPECT_EQ (NARO_UI_LiveToastCount (), 0);
}

TEST_F (Toasts, OnlyToastsWithAnActionTakeTheMouseAndTheButtonRunsIt)
{
  ovtest::UiHarness ui;
  int runs = 0;
  ImGuiToast passive (ImGuiToastType_Info, 5000, "passive");
  ImGuiToast active (ImGuiToastType_None, 5000, nullptr);
  active.SetAction ("Undo", [&runs] { ++runs; });
  // Insertion order sets the position: the action toast becomes 0 and the passive one 1.
  NARO_UI_InsertToast (active);
  NARO_UI_InsertToast (passive);
  Frame (ui);
  Frame (ui);
  // Read after the frames, since rendering is what stores the mouse flag in the toast.
  EXPECT_EQ (NARO_UI_Toasts () [0].flags & ImGuiWindowFlags_NoMouseInputs, 0);
  EXPECT_NE (NARO_UI_Toasts () [1].flags & ImGuiWindowFlags_NoMouseInputs, 0) << "kept in the toast";

  // The action toast holds only its button: a click in its middle presses it.
  ImGuiWindow* w = Drawn ("Main", 0);
  ASSERT_NE (w, nullptr);
  const ImVec2 centre (w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.5f);
  ImGuiIO& io = ImGui::GetIO ();
  io.AddMousePosEvent (centre.x, centre.y);
  // Move, press and release each get a frame of their own: the button has to be hovered before the
  // press, and an ImGui button fires on release.
  Frame (ui);
  io.AddMouseButtonEvent (0, true);
  Frame (ui);
  io.AddMouseButtonEvent (0, false);
  Frame (ui);
  EXPECT_EQ (runs, 1);
}

TEST_F (Toasts, TextWrapsAtTheParentsWidthLimit)
{
  ovtest::UiHarness ui;
  std::string longText;
  for (int i = 0; i < 60; ++i)
    longText += "word ";
  // Made inside the 400 px editor, so the limit is 360 px; in the 1000 px main window it would be
  // wider.
  Frame (ui, true, { }, [&] { NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_None, 5000, nullptr, "%s", longText.c_str ())); });
  Frame (ui, true);
  Frame (ui, true);
  ImGuiWindow* w = Drawn ("Editor", 0);
  ASSERT_NE (w, nullptr);
  // Wrapped at 360 px from the toast's left edge (a 400 px parent).
  EXPECT_LE (w->Size.x, 360.0f + ImGui::GetStyle ().WindowPadding.x + 1.0f);
  // The lower bound shows that the text uses the available width and does not wrap far too early.
  EXPECT_GT (w->Size.x, 300.0f);
  EXPECT_GT (w->Size.y, 3.0f * ImGui::GetTextLineHeight ()) << "several lines";
}
