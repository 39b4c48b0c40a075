// Hover tips (delay, wake-up timer, inverted tooltip) and the status bar's hover texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <harness/ui_harness.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_d3d11.h>
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/ov_utility/naro_registry_settings.h>

namespace
{
  // Requests for a wake-up timer as (id, ms) pairs, in call order. The fixture clears it before
  // each test, so a test can count how often a delay was started.
  std::vector<std::pair<uint32_t, uint32_t>> g_timers;
  void FakeTimer (uint32_t id, uint32_t ms) { g_timers.emplace_back (id, ms); }

  // Measures by bytes, not characters: a room of 40 holds four bytes, and one three-byte CJK
  // character is 30 wide. That makes cuts at byte level predictable without a font.
  float TenPerByte (std::string_view text) { return 10.0f * static_cast<float> (text.size ()); }

  class Hover : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      m_tips = s.bUITooltips;
      m_service = s.bServiceMode;
      m_clock = NARO_CurrentTimeMs.load ();
      s.bUITooltips  = true;
      s.bServiceMode = false;
      g_timers.clear ();
      NARO_ImGui_SetHoverTipTimer (FakeTimer);
      NARO_ImGui_HoverTipStartMs = 0;
      NARO_ImGui_MainWindowSize  = ImVec2 (1000, 900);
      NARO_StatusBar_LeftWidth   = 0.0f;
    }
    void TearDown (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.bUITooltips  = m_tips;
      s.bServiceMode = m_service;
      NARO_ImGui_SetHoverTipTimer (nullptr);
      NARO_CurrentTimeMs = m_clock;
      NARO_ImGui_HoverTipStartMs = 0;
      NARO_StatusBar_Prefix.clear ();
      NARO_StatusBar_HoverText.clear ();
    }

    // One frame at a clock time with the mouse at a point: a button explained by a tip,
    // framed as the main loop frames it.
    bool Frame (ovtest::UiHarness& ui, int64_t nowMs, ImVec2 mouse, const char* tip = "Explains the button",
                bool placeAtItem = false)
    {
      // The clock is set by hand before the frame is built, so the delay depends on the nowMs
      // values of a test and not on how fast it runs.
      NARO_CurrentTimeMs = nowMs;
      ImGui::GetIO ().AddMousePosEvent (mouse.x, mouse.y);
      bool shown = false;
      ui.Frame ([&] {
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (1000, 900));
        ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // Cleared before the button is drawn and not after, so that the flag and texts set in this
        // frame can still be read once Frame returns.
        NARO_ImGui_HoverTipRequested = false;
        NARO_StatusBar_Prefix.clear ();
        NARO_StatusBar_HoverText.clear ();
        ImGui::SetCursorScreenPos (ImVec2 (100, 100));
        ImGui::Button ("Target", ImVec2 (200, 50));
        NARO_ImGui_SetHoverTip (tip, false, false, placeAtItem);
        ImGui::End ();
        // The library keeps a tooltip's window after its last use, so finding it proves nothing;
        // Active tells whether it was drawn in this frame.
        const ImGuiWindow* tooltip = ImGui::FindWindowByName ("##Tooltip_00");
        shown = tooltip != nullptr && tooltip->Active;
        // A frame in which no tip was asked for ends the delay. Without this reset a later hover
        // would count from the old start and show its tip at once.
        if (!NARO_ImGui_HoverTipRequested)
          NARO_ImGui_HoverTipStartMs = 0;
      });
      return shown;
    }

    bool    m_tips = true, m_service = false;
    int64_t m_clock = 0;
  };
}

TEST (HoverRules, TipDelayAndStatusTextShortening)
{
  struct Step { const char* why; uint32_t start, now; bool moved; NARO_HoverTipStep want; };
  // The delay is over when more than 500 ms have passed on a 32-bit clock. From 0xFFFFFF00 it ends
  // at 0xF4 after the wrap, so 0xF5 is 501 ms on and due, while 0xFFFFFF10 is 16 ms on: comparing
  // it directly with the wrapped end 0xF4 would call it due too early.
  const Step steps [] = {
    { "no delay running",                 0,    1000, false, NARO_HoverTip_Restart },
    { "still waiting",                    1000, 1400, false, NARO_HoverTip_Wait },
    { "at exactly 500 ms: still waiting", 1000, 1500, false, NARO_HoverTip_Wait },
    { "due",                              1000, 1501, false, NARO_HoverTip_Show },
    { "a move before it is due restarts", 1000, 1400, true,  NARO_HoverTip_Restart },
    { "a shown tip follows the mouse",    1000, 1600, true,  NARO_HoverTip_Show },
    // The delay's end past the wrap while the clock is not: not yet due.
    { "just below the wrap: waiting",     0xFFFFFF00u, 0xFFFFFF10u, false, NARO_HoverTip_Wait },
    { "just below the wrap: a move",      0xFFFFFF00u, 0xFFFFFF10u, true,  NARO_HoverTip_Restart },
    { "due across the wrap",              0xFFFFFF00u, 0x000000F5u, false, NARO_HoverTip_Show },
  };
  for (const Step& s : steps)
    EXPECT_EQ (NARO_ImGui_HoverTipStep (s.start, s.now, s.moved), s.want) << s.why;

  struct Cut { const char* why; std::string text; float room; std::string want; };
  // At 10 per byte the dots take 30. A room of 50 holds five bytes, which leaves two before the
  // dots: "ab..." for plain letters, but "a..." where the second byte would be the first half of a
  // two-byte character. In a room of 60, three bytes remain, just one CJK character.
  const Cut cuts [] = {
    { "fits unchanged",                         "abcdef",       60.0f, "abcdef" },
    { "room for four letters: one and ...",     "abcdef",       40.0f, "a..." },
    { "room for five",                          "abcdef",       50.0f, "ab..." },
    { "not even four: the first four bytes",    "abcdef",       30.0f, "abcd" },
    { "three letters that do not fit: nothing", "abc",          20.0f, "" },
    { "three letters that fit",                 "abc",          30.0f, "abc" },
    { "the cut does not split a character",     "a\xc3\xa9" "bcde", 50.0f, "a..." },
    { "CJK at three bytes each",                "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 60.0f, "\xe6\x97\xa5..." },
  };
  for (const Cut& c : cuts)
    EXPECT_EQ (NARO_ImGui_ShortenHoverText (c.text, c.room, TenPerByte), c.want) << c.why;
}

TEST_F (Hover, TipShowsAfterTheDelayAndAMoveRestartsIt)
{
  ovtest::UiHarness ui;
  // The button covers x 100 to 300 and y 100 to 150: on and moved both lie on it, off lies below
  // and to the right of it.
  const ImVec2 on (150, 120), moved (160, 125), off (600, 600);
  Frame (ui, 900, off);  // the window exists before the mouse can hover it
  EXPECT_FALSE (Frame (ui, 1000, on));
  EXPECT_TRUE (NARO_ImGui_HoverTipRequested);
  EXPECT_EQ (NARO_ImGui_HoverTipStartMs, 1000u);
  ASSERT_EQ (g_timers.size (), 1u);
  EXPECT_EQ (g_timers [0].first, 1341u);
  EXPECT_EQ (g_timers [0].second, 550u) << "the wake-up comes just after the tip is due";

  EXPECT_FALSE (Frame (ui, 1300, moved)) << "moving within the delay";
  EXPECT_EQ (NARO_ImGui_HoverTipStartMs, 1300u) << "restarts it";
  EXPECT_EQ (g_timers.size (), 2u);
  // 400 ms after the restart at 1300 the tip still waits; at 1801 it is 501 ms and shows. Counted
  // from the first hover at 1000 it would have been due here already.
  EXPECT_FALSE (Frame (ui, 1700, moved));
  EXPECT_TRUE (Frame (ui, 1801, moved)) << "500 ms without a move";
  EXPECT_TRUE (Frame (ui, 1900, on)) << "a shown tip follows the mouse";
  EXPECT_EQ (g_timers.size (), 2u);

  EXPECT_FALSE (Frame (ui, 2000, off)) << "off the item";
  EXPECT_EQ (NARO_ImGui_HoverTipStartMs, 0u) << "a frame without a tip resets the delay";
  EXPECT_FALSE (Frame (ui, 2100, on));
  EXPECT_EQ (NARO_ImGui_HoverTipStartMs, 2100u);
}

TEST_F (Hover, APlacedTipSitsAboveRightOfTheMouseInInvertedColours)
{
  ovtest::UiHarness ui;
  const ImVec2 on (150, 120);
  Frame (ui, 900, ImVec2 (600, 600));
  Frame (ui, 1000, on, "Placed", true);
  ASSERT_TRUE (Frame (ui, 1501, on, "Placed", true));
  // The tooltip fits itself to its content, whose size the library knows a frame late, so the
  // position is checked after a second shown frame.
  ASSERT_TRUE (Frame (ui, 1600, on, "Placed", true));
  const ImGuiWindow* tip = ImGui::FindWindowByName ("##Tooltip_00");
  ASSERT_NE (tip, nullptr);
  const float s = ImGui::GetStyle ().MouseCursorScale;
  EXPECT_FLOAT_EQ (tip->Pos.x, on.x + 16.0f * s) << "its bottom-left corner at (16, -10) from the mouse";
  EXPECT_FLOAT_EQ (tip->Pos.y + tip->Size.y, on.y - 10.0f * s);

  // The background is the program's text colour.
  const ImU32 background = ImGui::ColorConvertFloat4ToU32 (NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
  bool found = false;
  for (const ImDrawVert& v : tip->DrawList->VtxBuffer)
    found |= v.col == background;
  EXPECT_TRUE (found);
}

TEST_F (Hover, TipsOffPutTheTextInTheStatusBarAtOnce)
{
  ovtest::UiHarness ui;
  NARO_RegistrySettings::GetInstance ().bUITooltips = false;
  Frame (ui, 900, ImVec2 (600, 600));
  Frame (ui, 1000, ImVec2 (150, 120));
  // The strings of this frame survive it until the next frame clears them.
  EXPECT_EQ (NARO_StatusBar_Prefix, "Info: ");
  EXPECT_EQ (NARO_StatusBar_HoverText, "Explains the button");
  EXPECT_TRUE (g_timers.empty ()) << "no delay";
  EXPECT_FALSE (NARO_ImGui_HoverTipRequested);
}

TEST_F (Hover, StatusTextFirstCallerWinsUnlessForcedAndNoneInServiceMode)
{
  ovtest::UiHarness ui;
  // One event is enough: the position holds for the frames that follow. It lies on button A and
  // off button B.
  ImGui::GetIO ().AddMousePosEvent (150, 120);
  std::string seen;
  const auto frame = [&] (bool force) {
    ui.Frame ([&] {
      ImGui::SetNextWindowPos (ImVec2 (0, 0));
      ImGui::SetNextWindowSize (ImVec2 (1000, 900));
      ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoSavedSettings);
      NARO_StatusBar_HoverText.clear ();
      ImGui::SetCursorScreenPos (ImVec2 (100, 100));
      ImGui::Button ("A", ImVec2 (200, 50));
      NARO_ImGui_SetHoverText ("first");
      NARO_ImGui_SetHoverText ("second", force);
      ImGui::SetCursorScreenPos (ImVec2 (100, 400));
      ImGui::Button ("B", ImVec2 (200, 50));
      NARO_ImGui_SetHoverText ("not hovered", true);
      // Read after button B, so it also shows that a forced text is ignored when its item is not
      // hovered.
      seen = NARO_StatusBar_HoverText;
      ImGui::End ();
    });
  };
  // The first frame creates the window; the library picks the hovered window from those of the
  // frame before, so the hover counts from the second.
  frame (false);
  frame (false);
  EXPECT_EQ (seen, "first");
  frame (true);
  EXPECT_EQ (seen, "second");
  // Force stays on here, so the empty result shows that service mode outranks it.
  NARO_RegistrySettings::GetInstance ().bServiceMode = true;
  frame (true);
  EXPECT_EQ (seen, "");
}
