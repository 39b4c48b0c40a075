// The status panel drawn through the UI driver on a clock that has run past 2^31 ms, and
// across the 32-bit wrap: the process table is still refreshed once a second.
#include <gtest/gtest.h>

#include <harness/ui_driver.h>
#include <tabs/common_ui/naro_component_status.h>
#include <tabs/common_ui/naro_platform_status.h>

#include <vector>

TEST (PlatformStatusDrawn, OneSnapshotASecondAboveBit31AndAcrossTheWrap)
{
  for (const uint32_t start : { 0x80000010u, 0xFFFFFC00u })
  {
    SCOPED_TRACE (testing::Message () << std::hex << start);
    ovtest::UiDriver d;
    d.SetTabBody ([] { NARO_UI_DrawPlatformStatus (); });
    naro_status_state_s& state = NARO_Status_State ();
    state.nextRefresh = 0;
    d.SetNow (start - ovtest::UiDriver::FrameMs);

    // The frames at which a snapshot was taken (the next refresh time moved).
    std::vector<uint32_t> taken;
    uint32_t next = state.nextRefresh;
    while (taken.size () < 3 && static_cast<int32_t> (d.Now () - start) < 2500)
    {
      d.Frame ();
      if (state.nextRefresh != next)
      {
        taken.push_back (d.Now ());
        next = state.nextRefresh;
      }
    }
    ASSERT_EQ (taken.size (), 3u);
    EXPECT_EQ (taken [0], start) << "the first frame takes one";
    EXPECT_GE (static_cast<uint32_t> (taken [1] - taken [0]), 1000u);
    EXPECT_LT (static_cast<uint32_t> (taken [1] - taken [0]), 1000u + ovtest::UiDriver::FrameMs);
    EXPECT_GE (static_cast<uint32_t> (taken [2] - taken [1]), 1000u);
    EXPECT_LT (static_cast<uint32_t> (taken [2] - taken [1]), 1000u + ovtest::UiDriver::FrameMs);
  }
}
