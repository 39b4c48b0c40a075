// The shared UI's view of the viewer's settings (see pela_ui_settings.h).
#include "pela_ui_settings.h"

#include "pela_renderer_rules.h"
#include "pela_settings.h"

// Gives the shared UI direct access to the viewer's settings by filling a record with pointers
// into the PELA_RegistrySettings singleton. A write through the view changes the setting itself,
// with no copy to bring back, and the pointers stay valid as long as that object lives. Start-up
// registers the function with NARO_SetUISettingsSource.
NARO_UISettings_s PELA_RegistrySettings_UIView (void)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  NARO_UISettings_s v;
  v.hdrMode           = &s.iHDRMode;
  v.sdrMode           = &s.iSDRMode;
  v.uiMode            = &s.iUIMode;
  v.hdrBrightness     = &s.iHDRBrightness;
  v.linearFontAlpha   = &s.bLinearFontAlpha;
  v.hdrDisplayEnabled = &s._hdrDisplayPresent;
  v.hdrInUse          = &s._hdrOutputActive;
  v.waitableSwapChain = &s._waitableSwapChain;
  v.tearingSupported  = &s._tearingSupported;
  v.style             = &s.iStyle;
  v.styleChosen       = &s.iStyleTemp;
  v.borders           = &s.bBorders;
  v.touchInput        = &s.bTouchInput;
  v.touchInputMode    = &s._touchUI;
  v.lightTheme        = &s._lightStyle;
  v.appsUseLightTheme = &s.regKVAppsUseLightTheme;
  v.tooltips          = &s.bTooltips;
  v.statusBar         = &s.bStatusBar;
  v.dpiScaling        = &s.bDPIScaling;
  v.win11Corners      = &s.bWin11Corners;
  v.controllers       = &s.bControllers;
  v.logLevel          = &s.iLogging;
  v.developerMode     = &s.bDeveloperMode;
  v.loggingDeveloper  = &s.bLoggingDeveloper;
  // The viewer has no service window and no horizontal layout: those keep their defaults.
  v.fontAlphaFromLinearOnly = true;
  // Unlike the pointers above, this entry runs code: it stores the display's peak luminance in the
  // HDR presentation record, not in a setting.
  v.swapChainMade = [] (float maxLuminanceNits) { PELA_HDRPresentation ().displayMaxNits = maxLuminanceNits; };
  return v;
}
