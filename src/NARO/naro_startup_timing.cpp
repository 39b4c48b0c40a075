/*
 * Collects labelled monotonic time stamps and turns them into a summary line, in which each stamp
 * after the first closes the interval opened by the one before it.
 */
#include "naro_startup_timing.h"

#include <chrono>
#include <cmath>
#include <sstream>

void NARO_StartupTiming_Add (NARO_StartupTiming& list, const char* label)
{
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds> (
                        std::chrono::steady_clock::now ().time_since_epoch ()).count ();
  list.emplace_back (label, now);
}

double NARO_StartupTiming_Elapsed (int64_t startNs, int64_t endNs)
{
  // The factor gives tenths of a millisecond: 1234567 ns becomes 12.34567, rounds to 12 and
  // returns about 1.2 ms.
  return std::round (static_cast<double> (endNs - startNs) * 0.00001) * 0.1;
}

std::string NARO_StartupTiming_Line (const NARO_StartupTiming& list, double processAgeMs)
{
  std::ostringstream out;
  out << "[Startup] The process ran for " << processAgeMs << " ms before init. Init -> ImGui took "
      << (list.empty () ? 0.0 : NARO_StartupTiming_Elapsed (list.front ().second, list.back ().second)) << " ms: ";
  // Starts at 1 because the first stamp only opens the first interval; its label is not printed.
  // Fewer than two stamps give no intervals and a total of 0.
  for (size_t i = 1; i < list.size (); ++i)
  {
    if (i > 1)
      out << ", ";
    out << NARO_StartupTiming_Elapsed (list [i - 1].second, list [i].second) << " ms " << list [i].first;
  }
  out << ".";
  return out.str ();
}
