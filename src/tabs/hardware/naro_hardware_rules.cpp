/*
 * Turns hardware state into what the tab shows and starts: table texts and offsets, the driver
 * row, command parameters and the moment of a refresh. The functions hold no state of their own;
 * the schedule is the caller's, and only NARO_Hardware_RefreshDue changes it. A driver row
 * compares the detected state with an expected one, which NARO_Hardware_ExpectedAfterStart
 * supplies once a driver manager is started.
 */
#include "naro_hardware_rules.h"

#include "naro_hardware_info.h"
#include "utility/ov_utility/naro_admin_switches.h"
#include "utility/ov_utility/naro_clock.h"
#include "utility/ov_utility/ov_text.h"

#include <windows.h>

#include <algorithm>

std::string NARO_Hardware_StretchText (float stretch, float shrink)
{
  return OV_FormatString (stretch < 10.0f ? "  %.1fx - %.1fx" : "%.1fx - %.1fx",
                          static_cast<double> (stretch), static_cast<double> (shrink));
}

naro_mpo_columns_s NARO_Hardware_MPOColumns (float s, float spacing, float display, float planes, float noSupport, float stretch)
{
  naro_mpo_columns_s c;
  // Each offset is at least the previous one, so a wide cell pushes all later columns. With s = 1,
  // spacing 8, display 170 and planes 60, d1 is 28; d2 computes to 11 and is raised to 28.
  c.d1 = std::max (0.0f, spacing + display - 150.0f * s);
  c.d2 = std::max (c.d1, 150.0f * s + planes + spacing + c.d1 - 235.0f * s);
  c.d3 = std::max (c.d2, 235.0f * s + std::max (noSupport, stretch) + spacing + c.d2 - 360.0f * s);
  return c;
}

const char* NARO_Hardware_MPOReason (bool displaysOff, bool disabled)
{
  if (displaysOff)
    return "The displays were turned off to save power when this was checked.";
  if (disabled)
    return "MPOs are disabled through the registry.";
  return "The display driver does not offer MPOs on this display in the current configuration.";
}

naro_driver_row_s NARO_Hardware_DriverRow (int state, int expected)
{
  // Tested first, so a mismatch disables the button whatever the detected state is.
  if (state != expected)
    return { "Pending...", naro_driver_colour::Info, "\xef\x84\x90 Please Wait...", nullptr, true };
  if (state == NARO_DRIVER_INSTALLED)
    return { "Installed", naro_driver_colour::Success, "\xef\x94\x85 Uninstall Driver", L"Uninstall", false };
  if (state == NARO_DRIVER_OBSOLETE)
    return { "Obsolete driver installed", naro_driver_colour::Info, "\xef\x94\x85 Migrate Driver", L"Migrate Install", false };
  return { "Not Installed", naro_driver_colour::Info, "\xef\x94\x85 Install Driver", L"Install", false };
}

int NARO_Hardware_ExpectedAfterStart (int state)
{
  // An obsolete driver also leads to installed, since its action is a migration.
  return state == NARO_DRIVER_INSTALLED ? NARO_DRIVER_NOT_INSTALLED : NARO_DRIVER_INSTALLED;
}

std::wstring NARO_Hardware_MPOSwitches (int answer, bool disable)
{
  const std::wstring overlay = disable ? NARO_SWITCH_DISABLE_OVERLAY : NARO_SWITCH_RESET_OVERLAY;
  if (answer == IDYES)
    return overlay + L" " + NARO_SWITCH_RESTART_DRIVER + L" " + NARO_SWITCH_RESTART_DWM;
  if (answer == IDNO)
    return overlay;
  return std::wstring ();
}

namespace
{
  std::wstring _Join (const std::wstring& folder, const wchar_t* rest)
  {
    // An empty folder stays empty instead of becoming a relative path.
    if (folder.empty ())
      return std::wstring ();
    return folder + (folder.back () == L'\\' ? L"" : L"\\") + rest;
  }
}

std::wstring NARO_Hardware_PowerShellPath (const std::wstring& system32) { return _Join (system32, L"WindowsPowerShell\\v1.0\\powershell.exe"); }
std::wstring NARO_Hardware_NetPath        (const std::wstring& system32) { return _Join (system32, L"net.exe"); }

std::wstring NARO_Hardware_PowerShellGrantParameters (void)
{
  // SIDs name the Performance Log Users group and the Interactive identity independently of the
  // Windows display language.
  return L"-NoProfile -NonInteractive -WindowStyle Hidden -Command \"Add-LocalGroupMember -SID 'S-1-5-32-559' -Member 'S-1-5-4'\"";
}

std::wstring NARO_Hardware_NetGrantParameters (const std::wstring& group, const std::wstring& interactive)
{
  return L"localgroup \"" + group + L"\" \"" + interactive + L"\" /add";
}

bool NARO_Hardware_IsWideLayout (float contentWidth, float scale)
{
  return scale > 0.0f && contentWidth / scale >= 750.0f;
}

// ---- Refresh schedule ------------------------------------------------------------------

bool NARO_Hardware_RefreshDue (naro_hw_schedule_s& s, const naro_hw_frame_s& f)
{
  // The zero test keeps later frames from pushing the deadline back.
  if (s.displaysOffAtRefresh && ! f.displaysOff && s.refreshAt == 0)
    s.refreshAt = NARO_ClockDeadline (f.now, 1000);
  // Unsigned subtraction survives the 32-bit wrap: from 0xFFFFFF00 to 0x00000800 is 2304 ms.
  if (s.snapshotTaken && f.now - s.lastRestartCheck > 2000 && s.refreshAt == 0)
  {
    s.lastRestartCheck = f.now;
    s.refreshAt        = NARO_ClockDeadline (f.now, 0);
  }
  if (f.entered || f.requested || f.folderChanged)
    return true;
  // refreshAt is not cleared here, so a reached deadline keeps answering true until the caller
  // resets it.
  return s.refreshAt != 0 && NARO_ClockReached (f.now, s.refreshAt);
}

bool NARO_Hardware_SnapshotOutlived (DWORD snapshotDwm, DWORD currentDwm, const std::vector<LUID>& snapshotAdapters,
                                     const std::vector<LUID>& currentAdapters)
{
  // A recorded id of 0 skips this test, leaving the decision to the adapters.
  if (snapshotDwm != 0 && snapshotDwm == currentDwm)
    return false;
  for (const LUID& now : currentAdapters)
    for (const LUID& then : snapshotAdapters)
      if (now.LowPart == then.LowPart && now.HighPart == then.HighPart)
        return false;
  // Also reached when either adapter list is empty.
  return true;
}
