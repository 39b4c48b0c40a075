// The shared UI's view of the launcher's settings (see naro_registry_settings_view.h).
#include "naro_registry_settings_view.h"

#include "naro_registry_settings.h"

// Hands out pointers into the one settings object instead of copies, so a reader sees each later
// change and a write lands in the member itself. The pointers stay valid because that object lives
// until exit. Writing through one changes memory alone; storing the value still takes a putValue
// on the matching handle.
NARO_UISettings_s NARO_RegistrySettings_UIView (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_UISettings_s v;
  v.hdrMode           = &s.iHDRMode;
  v.sdrMode           = &s.iSDRMode;
  v.uiMode            = &s.iUIMode;
  v.hdrBrightness     = &s.iHDRBrightness;
  v.linearFontAlpha   = &s.bLinearFontAlpha;
  v.hdrDisplayEnabled = &s.bHDRDisplayEnabled;
  v.hdrInUse          = &s.bHDRInUse;
  v.waitableSwapChain = &s.bPerMonitorDpiAvailable;
  v.tearingSupported  = &s.bTearingSupported;
  v.style             = &s.iStyle;
  v.styleChosen       = &s.iStyleChosen;
  v.borders           = &s.bUIBorders;
  v.touchInput        = &s.bUITouchInput;
  v.touchInputMode    = &s.bTouchInputMode;
  v.lightTheme        = &s.bLightTheme;
  // Points at the registry handle, unlike its neighbours, so the stored value can be read again
  // through it.
  v.appsUseLightTheme = &s.regKVAppsUseLightTheme;
  v.tooltips          = &s.bUITooltips;
  v.statusBar         = &s.bUIStatusBar;
  v.dpiScaling        = &s.bDPIScaling;
  v.win11Corners      = &s.bWin11Corners;
  v.controllers       = &s.bEnableControllersInApps;
  v.serviceMode       = &s.bServiceMode;
  v.horizonMode       = &s.bHorizonMode;
  v.logLevel          = &s.iLogging;
  v.developerMode     = &s.bDeveloperMode;
  v.loggingDeveloper  = &s.bLoggingDeveloper;
  return v;
}
