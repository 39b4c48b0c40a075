// Deadlines on the 32-bit millisecond clocks around 0, 2^31 and the wrap at 2^32.
#include <gtest/gtest.h>

#include <utility/ov_utility/naro_clock.h>

// Runs the three clock predicates over pairs of now and deadline, then checks how a deadline is
// computed. The expected values follow the signed 32-bit difference now - deadline: reached from 0
// up, passed above 0, and due when reached or when the deadline is 0.
TEST (Clock, ReachedPassedAndDueAroundTheWraps)
{
  struct case_s { uint32_t now, deadline; bool reached, passed, due; };
  const case_s cases [] = {
    { 0x00000000u, 0x00000000u, true,  false, true  },  // 0: due whatever the clock
    { 0x80000010u, 0x00000000u, false, false, true  },  // bit 31 set: 0 is still due
    { 0xFFFFFFF0u, 0x00000000u, false, false, true  },
    { 0x00000100u, 0x00000200u, false, false, false },
    { 0x00000200u, 0x00000200u, true,  false, true  },
    { 0x00000201u, 0x00000200u, true,  true,  true  },
    { 0x7FFFFFF0u, 0x80000010u, false, false, false },  // across 2^31
    { 0x80000010u, 0x7FFFFFF0u, true,  true,  true  },
    { 0x80000010u, 0x800003F8u, false, false, false },
    { 0xFFFFFC00u, 0x000003E8u, false, false, false },  // across 2^32
    { 0x000003E8u, 0x000003E8u, true,  false, true  },
    { 0x00000010u, 0xFFFFFFF0u, true,  true,  true  },
    { 0xFFFFFFF0u, 0x00000010u, false, false, false },
  };
  for (const case_s& c : cases)
  {
    // Puts both clocks in hex into a failure's message, since the three checks below are the same
    // for each row.
    SCOPED_TRACE (testing::Message () << std::hex << "now " << c.now << " deadline " << c.deadline);
    EXPECT_EQ (NARO_ClockReached (c.now, c.deadline), c.reached);
    EXPECT_EQ (NARO_ClockPassed  (c.now, c.deadline), c.passed);
    EXPECT_EQ (NARO_ClockDue     (c.now, c.deadline), c.due);
  }
}

TEST (Clock, ADeadlineIsNeverZero)
{
  // 0xFFFFFC18 + 1000 is exactly 2^32, which wraps to 0 and is raised to 1; the third sum wraps to
  // 0x10 and stays as it is.
  EXPECT_EQ (NARO_ClockDeadline (0xFFFFFC18u, 1000), 1u) << "a computed 0 would read as due or unset";
  EXPECT_EQ (NARO_ClockDeadline (0xFFFFFC00u, 1000), 0xFFFFFFE8u);
  EXPECT_EQ (NARO_ClockDeadline (0xFFFFFFF0u, 0x20), 0x10u);
  EXPECT_EQ (NARO_ClockDeadline (0u, 0), 1u);
}
