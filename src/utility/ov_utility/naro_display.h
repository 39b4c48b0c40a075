// Monitors and HDR state.
//
// One process-wide list of active display paths with their names, colour state and SDR
// white level, refreshed lazily when NARO_MonitorsChanged is set; the main window's
// refresh rate.  Display-configuration, monitor enumeration and WinRT calls go through
// NARO_DisplaySource_s, so tests feed paths and answers directly.
// GUI thread only (or a thread the GUI thread waits for).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct monitor_s
{
  HMONITOR     hMonitor      = nullptr;
  RECT         rect          = { };
  std::wstring gdiName;
  std::wstring friendlyName;
  float        sdrWhiteLevel = 80.0f;
  bool         hdrSupported  = false;
  bool         hdrEnabled    = false;
  bool         wcgSupported  = false;
  bool         wcgEnabled    = false;
  uint32_t     targetId      = 0;
  LUID         adapterId     = { };
};

extern std::vector<monitor_s> NARO_Monitors;
extern std::atomic<bool>      NARO_MonitorsChanged;    // set at start-up
extern uint32_t               NARO_MonitorRefreshRate; // mHz; never 0
constexpr uint32_t NARO_DEFAULT_REFRESH_MHZ = 62500;

// The wait period of one refresh in whole milliseconds (62500 -> 16, 144000 -> 6).
uint32_t NARO_Util_RefreshPeriodMs (uint32_t refreshMilliHz);

// DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO_2 (Windows 11 24H2), which MinGW lacks.
constexpr int NARO_DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO_2 = 15;
struct NARO_DisplayConfigAdvancedColorInfo2_s
{
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  union
  {
    struct
    {
      UINT32 advancedColorSupported       : 1;
      UINT32 advancedColorActive          : 1;
      UINT32 reserved1                    : 1;
      UINT32 advancedColorLimitedByPolicy : 1;
      UINT32 highDynamicRangeSupported    : 1;
      UINT32 highDynamicRangeUserEnabled  : 1;
      UINT32 wideColorSupported           : 1;
      UINT32 wideColorUserEnabled         : 1;
      UINT32 reserved                     : 24;
    };
    UINT32 value;
  };
  UINT32 colorEncoding;
  UINT32 bitsPerColorChannel;
  UINT32 activeColorMode;  // 0 SDR, 1 WCG, 2 HDR
};
static_assert (sizeof (NARO_DisplayConfigAdvancedColorInfo2_s) == 36, "advanced colour info 2 is 36 bytes");

// What a WinRT advanced-colour query gives for one monitor.
struct NARO_WinRTColor_s
{
  bool  hdrAvailable = false, wcgAvailable = false;
  int   currentKind  = 0;  // 0 SDR, 1 WCG, 2 HDR
  float sdrWhiteNits = 80.0f;
};

struct NARO_DisplaySource_s
{
  bool (*isWindows10v1709OrGreater) (void);
  bool (*isBuildOrGreater)          (uint32_t build);  // Windows 10.0.<build>
  LONG (*getBufferSizes)   (UINT32 flags, UINT32* paths, UINT32* modes);
  LONG (*queryConfig)      (UINT32 flags, UINT32* paths, DISPLAYCONFIG_PATH_INFO* pathArray,
                            UINT32* modes, DISPLAYCONFIG_MODE_INFO* modeArray);
  LONG (*getDeviceInfo)    (DISPLAYCONFIG_DEVICE_INFO_HEADER* request);
  LONG (*setDeviceInfo)    (DISPLAYCONFIG_DEVICE_INFO_HEADER* request);
  std::vector<std::pair<HMONITOR, std::wstring>> (*enumMonitors) (void);
  // WinRT: a session per refresh (null when unavailable), one query per monitor.
  void* (*winrtBegin) (void);
  bool  (*winrtQuery) (void* session, HMONITOR monitor, NARO_WinRTColor_s* out);
  void  (*winrtEnd)   (void* session);
  BOOL  (*getPhysicalCursorPos) (POINT* pt);
  // Whether the system composes a float back buffer as linear light (scRGB): Windows does;
  // Wine shows the buffer's values as they are.  Null: the platform's answer.
  bool  (*floatComposedLinear) (void);
};
const NARO_DisplaySource_s& NARO_Util_PlatformDisplaySource (void);
void NARO_Util_SetDisplaySource (const NARO_DisplaySource_s* source);
// The source in effect (the platform's unless a test set another).
const NARO_DisplaySource_s& NARO_Util_DisplaySource (void);
// The source's floatComposedLinear, the platform's when the source leaves it out.
bool NARO_Util_FloatBuffersComposedLinear (void);

// Refreshes NARO_Monitors when NARO_MonitorsChanged is set.
void NARO_UtilInt_UpdateMonitors (void);
bool NARO_Util_IsHDRActive (void);
// Whether HDR output is switched on for the monitor (null: for any monitor); false before
// Windows 10 build 16299 and for a monitor that is not listed.
bool NARO_Util_IsHDRSupported (HMONITOR monitor);
// The monitor's SDR white level in nits; 80 for a monitor that is not listed, which also
// asks once per distinct handle for the list to be rebuilt.
float NARO_Util_GetSDRWhiteLevel (HMONITOR monitor);
// Forgets the last unlisted handle (the displays changed).
void NARO_Util_ForgetUnlistedWhiteMonitor (void);
bool NARO_Util_EnableHDROutput (void);
// Updates NARO_MonitorRefreshRate from the monitor of the main window.
void NARO_Util_GetMonitorHzPeriod (DWORD monitorFlags);
// The rate rule alone: a display frequency in Hz to mHz; 0 and 1 (hardware default) give
// the start value and a warning.
uint32_t NARO_Util_RefreshRateFromFrequency (DWORD frequencyHz);
