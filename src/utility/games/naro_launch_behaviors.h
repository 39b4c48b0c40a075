// Launch behaviours: the user's per-path choices about how the injection service treats
// a game, one REG_DWORD per normalised path under HKCU "SOFTWARE\Halvern\Orvane\Launch
// Behaviors".  A path inherits every field it leaves at 0 from its parent folders, up
// to the bare drive.
//
// Value layout: five 2-bit fields (bits 0-9), bits 10-23 carried over untouched, and a
// format byte (bits 24-31) that is 1 in everything written here; 0 is read as well, any
// other format is neither read nor overwritten.  An all-zero value is never stored.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#define NARO_LAUNCH_BEHAVIORS_KEY L"SOFTWARE\\Halvern\\Orvane\\Launch Behaviors"

// (mask, shift) of each field.
constexpr int32_t NARO_LaunchBehavior_AutoStopMask        = 0x003, NARO_LaunchBehavior_AutoStopShift        = 0;
constexpr int32_t NARO_LaunchBehavior_ServiceMask         = 0x00C, NARO_LaunchBehavior_ServiceShift         = 2;
constexpr int32_t NARO_LaunchBehavior_SteamAppIdTxtMask   = 0x030, NARO_LaunchBehavior_SteamAppIdTxtShift   = 4;
constexpr int32_t NARO_LaunchBehavior_IgnoreBlacklistMask = 0x0C0, NARO_LaunchBehavior_IgnoreBlacklistShift = 6;
constexpr int32_t NARO_LaunchBehavior_ElevationMask       = 0x300, NARO_LaunchBehavior_ElevationShift       = 8;
constexpr uint32_t NARO_LaunchBehavior_AllFields          = 0x3FF;
constexpr uint32_t NARO_LaunchBehavior_KeptBits           = 0x00FFFFFF;
constexpr uint32_t NARO_LaunchBehavior_Format             = 0x01000000;

// Field values.
enum : int32_t
{
  NARO_Service_NoChoice = 0, NARO_Service_Allowed = 1, NARO_Service_Disabled = 3,
  NARO_Elevation_NoChoice = 0, NARO_Elevation_NotElevated = 1, NARO_Elevation_Elevated = 2,
  NARO_IgnoreBlacklist_NoChoice = 0, NARO_IgnoreBlacklist_On = 1, NARO_IgnoreBlacklist_Off = 2,
};

struct launch_behaviors_s
{
  int32_t auto_stop        = 0;
  int32_t service          = 0;
  int32_t steam_appid_txt  = 0;
  int32_t ignore_blacklist = 0;
  int32_t elevation        = 0;
};

std::wstring       NARO_LaunchBehaviors_ValueName     (const std::wstring& path);
bool               NARO_LaunchBehaviors_Write         (const std::wstring& path, int32_t mask, int32_t shift, int32_t value);
bool               NARO_LaunchBehaviors_WriteAutoStop (const std::wstring& path, int32_t value);
launch_behaviors_s NARO_LaunchBehaviors_Read          (const std::wstring& path, bool skip_own);
bool               NARO_LaunchBehaviors_ReadExact     (const std::wstring& path, launch_behaviors_s& out);

// The five fields of a stored value.
launch_behaviors_s NARO_LaunchBehaviors_Unpack (uint32_t bits);
