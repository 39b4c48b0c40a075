// The April-1 joke window: on the first of April it pretends to run a check of the
// machine and then admits the joke.  It checks, unlocks and stores nothing; closing it
// hides it for the rest of the run.  GUI thread only.
//
// Index:
//   Rules ...... NARO_AprilFools_FakeId, NARO_AprilFools_Stage
//   Window ..... NARO_ImGui_AprilFoolsPopup, NARO_ImGui_AprilFoolsState
//   Seam ....... local date, machine identifier, clock
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

// ---- Rules -------------------------------------------------------------------------------

// Seconds since the window first appeared at which the three check stages end; after the
// last one the joke is admitted and the window can be closed.
constexpr double NARO_APRILFOOLS_STAGE_ENDS [3] = { 1.4, 3.2, 5.6 };
constexpr uint32_t NARO_APRILFOOLS_NOISE_MS    = 70;   // the hexadecimal line changes this often
constexpr float    NARO_APRILFOOLS_WIDTH       = 520.0f;

// 32-bit FNV-1a over the UTF-16 code units of the machine identifier.
uint32_t    NARO_AprilFools_Hash   (std::wstring_view machineGuid);
// The hash shown as hexadecimal groups ("XXXX-XXXX").
std::string NARO_AprilFools_FakeId (uint32_t hash);
// 0, 1 and 2 while the check stages run, 3 once the joke is admitted.
int         NARO_AprilFools_Stage  (double elapsedSeconds);

// ---- Window --------------------------------------------------------------------------

// Draws the window for this frame; true while it is shown.  The date is read on the first
// call of the run only.
bool NARO_ImGui_AprilFoolsPopup (void);

struct NARO_AprilFoolsState_s
{
  bool        dateRead   = false;
  bool        aprilFirst = false;
  bool        closed     = false;   // "Phew, OK" was pressed
  bool        appeared   = false;
  double      elapsedMs  = 0.0;     // advances at half speed while unfocused
  uint64_t    lastMs     = 0;
  uint64_t    noiseMs    = 0;
  std::string fakeId;
  std::string noise;
  ImVec2      buttonMin, buttonMax; // where "Phew, OK" was drawn (zero until it is)
};
const NARO_AprilFoolsState_s& NARO_ImGui_AprilFoolsState (void);

// ---- Seam -------------------------------------------------------------------------------

struct NARO_AprilFoolsOps_s
{
  void     (*localDate)   (int& month, int& day);
  bool     (*machineGuid) (std::wstring& guid);  // "MachineGuid" of the local machine
  uint64_t (*nowMs)       (void);
};
// Null restores the system's.  Setting them starts the window's run afresh (as a new start
// of the program would).
void NARO_ImGui_SetAprilFoolsOps (const NARO_AprilFoolsOps_s* ops);
