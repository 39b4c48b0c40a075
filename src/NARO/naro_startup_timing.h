// Start-up timing: labelled steady-clock stamps and the one summary line they give.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using NARO_StartupTiming = std::vector<std::pair<const char*, int64_t>>;  // (label, ns)

void NARO_StartupTiming_Add (NARO_StartupTiming& list, const char* label);

// The milliseconds between two steady-clock readings in nanoseconds, with one decimal:
// round((end - start) / 100000) * 0.1, half away from zero.  Every start-up duration,
// the timing line's and the timed window operations', is this figure.
double NARO_StartupTiming_Elapsed (int64_t startNs, int64_t endNs);

// "[Startup] The process ran for <age> ms before init. Init -> ImGui took <total> ms: <d> ms <label>, ...".
std::string NARO_StartupTiming_Line (const NARO_StartupTiming& list, double processAgeMs);
