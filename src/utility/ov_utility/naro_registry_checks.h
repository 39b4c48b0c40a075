// System registry checks: Controlled Folder Access, the launcher's app registration and
// the multi-plane overlay values.  Each caches its answer for the process; all three run
// on the GUI thread (the caches are plain statics).
#pragma once

#include <windows.h>

// The two values that switch multi-plane overlays off (HKEY_LOCAL_MACHINE, 64-bit view).
constexpr const wchar_t* NARO_GRAPHICS_DRIVERS_KEY   = L"SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\";
constexpr const wchar_t* NARO_DWM_KEY                = L"SOFTWARE\\Microsoft\\Windows\\Dwm\\";
constexpr const wchar_t* NARO_DISABLE_OVERLAYS_VALUE = L"DisableOverlays";
constexpr const wchar_t* NARO_OVERLAY_TEST_MODE      = L"OverlayTestMode";
constexpr DWORD          NARO_DISABLE_OVERLAYS_ON    = 1;
constexpr DWORD          NARO_OVERLAY_TEST_MODE_OFF  = 5;   // "OverlayTestMode" value that disables overlays
// Access for the two keys: the switches write, the overlay check reads.
constexpr REGSAM NARO_OVERLAY_KEY_ACCESS = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY;

constexpr const wchar_t* NARO_CFA_KEY         = L"SOFTWARE\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\Controlled Folder Access\\";
constexpr const wchar_t* NARO_CFA_ALLOWED_KEY = L"SOFTWARE\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\Controlled Folder Access\\AllowedApplications\\";
constexpr const wchar_t* NARO_CFA_ENABLE_VALUE = L"EnableControlledFolderAccess";

// True when Controlled Folder Access is on (value 1; 2 is audit mode) and the launcher's
// executable is not among its allowed applications.  False before Windows 10 without
// reading anything.
bool NARO_Util_GetControlledFolderAccess (void);

// 1 when this install is the registered one (App Paths and the central "Path"), 0 on
// failure (cached until a forced call), -1 while another install is registered and force
// is false (worked out again on every call).  force registers this install.
int  NARO_Util_RegisterApp (bool force);

// True when "DisableOverlays" is not 0 or "OverlayTestMode" is 5 (HKLM).  refresh reads
// the registry again.  False before Windows 10 without reading anything.
bool NARO_Util_IsMPOsDisabledInRegistry (bool refresh);

// Forgets the three cached answers, so the next calls work them out again.
void NARO_Util_ForgetRegistryChecks (void);
