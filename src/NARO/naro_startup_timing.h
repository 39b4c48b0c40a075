// Start-up timing: labelled steady-clock stamps and the one summary line they give.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using NARO_StartupTiming = std::vector<std::pair<const char*, int64_t>>;  // (label, ns)

void NARO_StartupTiming_Add (NARO_StartupTiming& list, const char* label);

// round((b - a) * 0.00001) * 0.1, half away from zero: milliseconds with one decimal.
double NARO_StartupTiming_Ms (int64_t a, int64_t b);

// "[Startup] The process ran for <age> ms before init. Init -> ImGui took <total> ms: <d> ms <label>, ...".
std::string NARO_StartupTiming_Line (const NARO_StartupTiming& list, double processAgeMs);
