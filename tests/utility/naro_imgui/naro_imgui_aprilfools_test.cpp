// The April-1 window: the date read once, its stages on the clock, half speed while the
// launcher is not focused, and "Phew, OK" hiding it for the run.
#include <gtest/gtest.h>

#include <harness/ui_harness.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_aprilfools.h>

namespace
{
  // Drives the popup frame by frame on a fake date, GUID and clock, so that a stage boundary can
  // be hit to the millisecond. The fixture resets the fakes and installs them before each test. A
  // test then changes a global, draws a frame and reads the result from the returned bool or from
  // NARO_ImGui_AprilFoolsState. Time moves when a test adds to g_now, and the popup sees it at the
  // next frame.
  int      g_month = 4, g_day = 1, g_dateReads = 0;
  uint64_t g_now = 0;
  void     FakeDate (int& month, int& day) { ++g_dateReads; month = g_month; day = g_day; }
  bool     FakeGuid (std::wstring& guid) { guid = L"0f3c2a1e-1111-2222-3333-444455556666"; return true; }
  uint64_t FakeNow  (void) { return g_now; }
  const NARO_AprilFoolsOps_s kFake = { FakeDate, FakeGuid, FakeNow };

  class AprilFools : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      g_month = 4; g_day = 1; g_dateReads = 0; g_now = 50'000;
      // The focus flag is shared by the whole process, so its value is kept here and TearDown puts
      // it back.
      m_focused = NARO_ImGui_AnyWindowFocused.load ();
      NARO_ImGui_AnyWindowFocused = true;
      NARO_ImGui_SetAprilFoolsOps (&kFake);
    }
    void TearDown (void) override
    {
      NARO_ImGui_SetAprilFoolsOps (nullptr);
      NARO_ImGui_AnyWindowFocused = m_focused;
    }
    // The popup has to be called inside an open ImGui frame, hence the lambda; its own return
    // value tells whether it is showing.
    bool Frame (ovtest::UiHarness& ui)
    {
      bool shown = false;
      ui.Frame ([&] { shown = NARO_ImGui_AprilFoolsPopup (); });
      return shown;
    }
    int Stage (void) { return NARO_AprilFools_Stage (NARO_ImGui_AprilFoolsState ().elapsedMs / 1000.0); }
    bool m_focused = false;
  };
}

TEST (AprilFoolsRules, StagesAndFakeIdentifier)
{
  struct Case { double seconds; int stage; };
  // The pairs bracket each boundary, and the boundary itself belongs to the later stage: 1.39 s is
  // still stage 0, 1.4 s is stage 1.
  for (const Case& c : { Case { 0.0, 0 }, Case { 1.39, 0 }, Case { 1.4, 1 }, Case { 3.19, 1 }, Case { 3.2, 2 },
                         Case { 5.59, 2 }, Case { 5.6, 3 }, Case { 60.0, 3 } })
    EXPECT_EQ (NARO_AprilFools_Stage (c.seconds), c.stage) << c.seconds << " s";
  EXPECT_EQ (NARO_AprilFools_Hash (L""), 2166136261u) << "the FNV-1a offset basis";
  // One round of FNV-1a for the character; hashing its zero high byte as a second round would give
  // another value.
  EXPECT_EQ (NARO_AprilFools_Hash (L"a"), 0xE40C292Cu) << "one code unit";
  EXPECT_EQ (NARO_AprilFools_FakeId (0x811C9DC5u), "811C-9DC5");
}

TEST_F (AprilFools, AnyOtherDayNeverShowsItAndTheDateIsReadOnce)
{
  ovtest::UiHarness ui;
  g_month = 4; g_day = 2;
  EXPECT_FALSE (Frame (ui));
  g_day = 1;  // midnight passes into the first of April
  EXPECT_FALSE (Frame (ui));
  EXPECT_FALSE (Frame (ui));
  EXPECT_EQ (g_dateReads, 1);
  EXPECT_EQ (ImGui::FindWindowByName ("###PopupAprilFools"), nullptr);
}

TEST_F (AprilFools, StagesRunOnTheClockAtHalfSpeedUnfocusedAndPhewOkHidesIt)
{
  ovtest::UiHarness ui;
  EXPECT_TRUE (Frame (ui));
  EXPECT_NE (ImGui::FindWindowByName ("###PopupAprilFools"), nullptr);
  EXPECT_EQ (NARO_ImGui_AprilFoolsState ().fakeId, NARO_AprilFools_FakeId (NARO_AprilFools_Hash (L"0f3c2a1e-1111-2222-3333-444455556666")));

  g_now += 1399; Frame (ui);
  EXPECT_EQ (Stage (), 0);
  g_now += 1;    Frame (ui);
  EXPECT_EQ (Stage (), 1) << "the first stage ends at 1.4 s";

  NARO_ImGui_AnyWindowFocused = false;
  // 1400 ms plus half of 2000 gives 2400, still stage 1; at full speed it would be 3400 and stage
  // 2.
  g_now += 2000; Frame (ui);
  EXPECT_NEAR (NARO_ImGui_AprilFoolsState ().elapsedMs, 2400.0, 0.01) << "half speed while not focused";
  EXPECT_EQ (Stage (), 1);
  NARO_ImGui_AnyWindowFocused = true;
  // Focused again, the 800 ms count in full: 2400 + 800 = 3200, exactly the next boundary.
  g_now += 800;  Frame (ui);
  EXPECT_EQ (Stage (), 2) << "3.2 s";
  g_now += 2399; Frame (ui);
  EXPECT_EQ (Stage (), 2);
  g_now += 1;    Frame (ui);
  EXPECT_EQ (Stage (), 3) << "5.6 s: the joke is admitted";
  Frame (ui);

  const NARO_AprilFoolsState_s& st = NARO_ImGui_AprilFoolsState ();
  ASSERT_GT (st.buttonMax.x, st.buttonMin.x);
  ImGuiIO& io = ImGui::GetIO ();
  // Move, press and release each get a frame of their own, and the popup is gone in the frame that
  // sees the release.
  io.AddMousePosEvent ((st.buttonMin.x + st.buttonMax.x) * 0.5f, (st.buttonMin.y + st.buttonMax.y) * 0.5f);
  Frame (ui);
  io.AddMouseButtonEvent (0, true);
  Frame (ui);
  io.AddMouseButtonEvent (0, false);
  EXPECT_FALSE (Frame (ui)) << "Phew, OK";
  g_now += 10'000;
  EXPECT_FALSE (Frame (ui)) << "hidden for the rest of the run";

  // A new start of the program on the first of April shows it again.
  NARO_ImGui_SetAprilFoolsOps (&kFake);
  EXPECT_TRUE (Frame (ui));
}
