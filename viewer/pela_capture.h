// The desktop capture's process-wide state that the clipboard copy reads: the display
// that held the capture point.  Until the desktop capture is built, the record keeps
// its start-up values (a peak of 1000 nits, SDR white at 240 nits).
#pragma once

struct PELA_CapturedDisplay
{
  float maxLuminance  = 1000.0f;  // nits; 1000 when the system does not report it
  float sdrWhiteLevel = 240.0f;   // nits
};

extern PELA_CapturedDisplay PELA_CursorDisplay;
