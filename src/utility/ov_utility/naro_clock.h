// naro_clock: deadlines on the 32-bit millisecond clocks (GetTickCount, the frame time).
//
// Those clocks count from boot and wrap after 49.7 days; bit 31 is set from day 24.8 on.
// A deadline is compared through the signed difference, never with < or >, so it keeps
// working across the wrap.  One rule for every deadline field: 0 means "due now" (or, for
// a field where 0 means "nothing scheduled", none), so a deadline that is set never
// holds 0 (NARO_ClockDeadline makes a computed 0 into 1).
#pragma once

#include <cstdint>

// now is at or after when.
inline bool NARO_ClockReached (uint32_t now, uint32_t when) { return static_cast<int32_t> (now - when) >= 0; }
// now is after when.
inline bool NARO_ClockPassed  (uint32_t now, uint32_t when) { return static_cast<int32_t> (now - when) >  0; }
// A deadline field that is 0 (never set, or made due on purpose), or reached.
inline bool NARO_ClockDue     (uint32_t now, uint32_t deadline) { return deadline == 0 || NARO_ClockReached (now, deadline); }
// The deadline wait ms from now, never 0 (0 is kept for "due now" / "nothing scheduled").
inline uint32_t NARO_ClockDeadline (uint32_t now, uint32_t wait)
{
  const uint32_t at = now + wait;
  return at != 0 ? at : 1u;
}
