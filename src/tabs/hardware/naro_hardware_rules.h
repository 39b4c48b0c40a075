// The Hardware tab's decisions, free of drawing: texts, columns, the driver row and the
// elevated commands the tab starts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Stretch cell: "%.1fx - %.1fx", two leading spaces when the stretch factor is below 10.
std::string NARO_Hardware_StretchText (float stretch, float shrink);

// Extra offsets of the MPO table's columns (titles at 0, 150s + d1, 235s + d2, 360s + d3).
struct naro_mpo_columns_s { float d1 = 0.0f, d2 = 0.0f, d3 = 0.0f; };
naro_mpo_columns_s NARO_Hardware_MPOColumns (float scale, float spacingX, float displayWidth, float planesWidth,
                                             float noSupportWidth, float stretchWidth);

// Why a display shows "No support" (untranslated text).
const char* NARO_Hardware_MPOReason (bool displaysOff, bool mposDisabledInRegistry);

// The sensor driver's row for a state and the state a started driver manager aims at.
enum class naro_driver_colour { Info, Success };
struct naro_driver_row_s
{
  const char*        status;     // untranslated
  naro_driver_colour colour;
  const char*        button;     // untranslated label with its icon
  const wchar_t*     argument;   // for the driver manager; null: unchanged (pending)
  bool               disabled;
};
naro_driver_row_s NARO_Hardware_DriverRow (int state, int expected);
int               NARO_Hardware_ExpectedAfterStart (int state);

// The administrator switches for an MPO message-box answer (IDYES / IDNO; empty for any
// other answer).  disable: switch MPOs off, else reset them to the driver's default.
std::wstring NARO_Hardware_MPOSwitches (int answer, bool disable);

// The permission grant: the full path and parameters of the elevated start.
std::wstring NARO_Hardware_PowerShellPath (const std::wstring& system32);
std::wstring NARO_Hardware_PowerShellGrantParameters (void);
std::wstring NARO_Hardware_NetPath (const std::wstring& system32);
std::wstring NARO_Hardware_NetGrantParameters (const std::wstring& groupName, const std::wstring& interactiveName);

// The tab is wide (two columns) when the content width is at least 750 scaled pixels.
bool NARO_Hardware_IsWideLayout (float contentWidth, float scale);

// ---- Refresh schedule ------------------------------------------------------------------

// The times are the low 32 bits of the frame's time-stamp (milliseconds); 0 is "none".
struct naro_hw_schedule_s
{
  uint32_t refreshAt           = 0;      // a scheduled refresh
  uint32_t lastRestartCheck    = 0;
  bool     displaysOffAtRefresh = false; // the displays were off at the last refresh
  bool     snapshotTaken       = false;  // an MPO change waits for the driver and DWM restart
};
struct naro_hw_frame_s
{
  uint32_t now           = 0;
  bool     displaysOff   = false;
  bool     entered       = false;  // the tab was not the last one drawn
  bool     requested     = false;  // the shell's or the menu's refresh request
  bool     folderChanged = false;  // the driver folder's watch fired
};
// One frame of the schedule: displays back on schedule a refresh 1000 ms later; a pending
// restart checks every 2000 ms.  True when this frame refreshes.
bool NARO_Hardware_RefreshDue (naro_hw_schedule_s& schedule, const naro_hw_frame_s& frame);

// A restart snapshot has done its work when the DWM is another process (or none was
// recorded) and none of the recorded adapters is among the current ones.
bool NARO_Hardware_SnapshotOutlived (DWORD snapshotDwm, DWORD currentDwm, const std::vector<LUID>& snapshotAdapters,
                                     const std::vector<LUID>& currentAdapters);
