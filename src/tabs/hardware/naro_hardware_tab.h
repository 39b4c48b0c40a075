// The launcher's Hardware tab: the presentation-monitor guide with the Performance Log
// Users permission, the displays' multi-plane-overlay support with the elevated MPO and
// restart commands, the CPU sensor driver and the Vulkan layers.  GUI thread, inside a
// frame.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tabs/hardware/naro_hardware_rules.h"

void NARO_UI_Tab_DrawHardware (void);

// Facts the tab asks the system for; a null member uses the real call.
struct NARO_HardwareTabSeam_s
{
  // Whether the process token is a member of the built-in Performance Log Users group.
  bool (*IsPerformanceLogUser) (void) = nullptr;
  // The account name of a well-known SID (LookupAccountSidW); false when it fails.
  bool (*LookupAccountName) (WELL_KNOWN_SID_TYPE sid, std::wstring* name) = nullptr;
  // The sensor driver's state and binary file (GetDrvInstallState for "OV_WinRing0").
  std::wstring (*DriverState) (int* state) = nullptr;
  // The Vulkan layer scan of every frame (GetVulkanLayers).
  void (*ScanVulkanLayers) (void) = nullptr;
};
void NARO_Hardware_SetTabSeam (const NARO_HardwareTabSeam_s* seam);

// The tab's state, kept for the life of the process.
constexpr int NARO_PERMISSION_NOT_GRANTED = 0;
constexpr int NARO_PERMISSION_GRANTED     = 1;
constexpr int NARO_PERMISSION_SIGN_OUT    = 2;  // granted, in effect after a sign-out
struct naro_hardware_tab_s
{
  int                permission     = -1;  // -1 until the membership test ran
  int                driverState    = 0;
  int                driverExpected = 0;
  std::wstring       driverBinary;
  uint32_t           nextDriverPoll = 0;
  naro_hw_schedule_s schedule;
  bool               gatrelProbe    = false;
  // The MPO restart snapshot (schedule.snapshotTaken tells whether it is taken).
  bool               snapshotMPOsDisabled = false;
  DWORD              snapshotDwm    = 0;
  std::vector<LUID>  snapshotAdapters;
  std::wstring       driverFolder;          // fixed on first use
};
naro_hardware_tab_s& NARO_UI_Hardware_State (void);

// The folder of the sensor driver and its manager: the framework's install location, else
// "Drivers\WinRing0" below the launcher's folder.
std::wstring NARO_UI_Hardware_DriverFolder (const std::wstring& installLocation, const std::wstring& launcherFolder);

// The elevated starts of the tab, each through the shell-execute seam with "runas"; true
// when the shell reported a start (above 32).
// The permission grant: PowerShell on Windows 10 and later, else "net localgroup" with
// the looked-up names (nothing started when a lookup fails).
bool NARO_UI_Hardware_GrantPermission (bool windows10);
// An MPO command after the question: the launcher with the switch set of the answer.
bool NARO_UI_Hardware_AskAndSwitchMPOs (bool disable);
