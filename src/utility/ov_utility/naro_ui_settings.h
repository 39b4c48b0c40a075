// UI settings view: the one way the shared UI (platform layer, renderer, swap chain,
// style, widgets, controller input) reaches the settings of the program linking it.
//
// Each program hands over a source of its view with NARO_SetUISettingsSource at start-up,
// before the first call that can read it (before its window class, device and UI context
// are created): the launcher binds NARO_RegistrySettings (NARO_RegistrySettings_UIView),
// the viewer PELA_RegistrySettings.  The source runs once, on the first read, so a
// program's settings object is still built when it first builds it itself; the view it
// returns is kept.
//
// The view holds pointers to the program's live members, not copies: what a settings tab
// or a shortcut changes at run time is what the shared code reads next, and what the
// shared code writes (the run-time flags, the theme it applied, Safe Mode after a failed
// flip-model swap chain) lands in the program's own object.  A member the program leaves
// null points at a value of this module with the default named beside it, so a program
// without such a setting gets that default and the shared code never checks for null
// (except where a comment says otherwise).
//
// The binding is locked, so any thread may read the view (the controller pump reads its
// one bool); the values behind it follow the program's own rules (written on the GUI
// thread).  A program sets its source once, before it starts any worker.
#pragma once

#include "naro_registry_value.h"

struct NARO_UISettings_s
{
  // ---- Output: swap chain and renderer -------------------------------------------------
  int*  hdrMode           = nullptr;  // 0 off, 1 HDR10, 2 scRGB (default 0)
  int*  sdrMode           = nullptr;  // 0 8 bpc, 1 10 bpc (Windows 10 1709+), 2 16 bpc float (default 0)
  int*  uiMode            = nullptr;  // 0 Safe Mode, 1 normal, 2 VRR compatibility (default 1); 0 after a failed flip model
  int*  hdrBrightness     = nullptr;  // the UI's white on HDR output, nits (default 203)
  bool* linearFontAlpha   = nullptr;  // (default false)
  // Run-time flags.  hdrDisplayEnabled: some display shows HDR (the renderer re-reads it
  // at every re-creation and clears it in Safe Mode); hdrInUse: the main window's swap
  // chain presents HDR (the renderer sets it); waitableSwapChain and tearingSupported:
  // what the device check found (all default false).
  bool* hdrDisplayEnabled = nullptr;
  bool* hdrInUse          = nullptr;
  bool* waitableSwapChain = nullptr;
  bool* tearingSupported  = nullptr;

  // ---- Style ---------------------------------------------------------------------------
  int*  style             = nullptr;  // the theme in effect, 0 Dynamic .. 4 (default 0); an unknown one becomes 0
  int*  styleChosen       = nullptr;  // the theme the settings tab shows; reset with style (default 0)
  bool* borders           = nullptr;  // (default false)
  bool* touchInput        = nullptr;  // the stored "touch input" choice (default true)
  bool* touchInputMode    = nullptr;  // run-time: touch sizes applied (the style sets it; default false)
  bool* lightTheme        = nullptr;  // run-time: the applied theme is light (the style sets it; default false)
  // Windows' "AppsUseLightTheme", read when the Dynamic theme is applied.  Null: not
  // stored (dark).
  NARO_RegistryValue<int>* appsUseLightTheme = nullptr;

  // ---- Windows and widgets -------------------------------------------------------------
  bool* tooltips          = nullptr;  // hover tips as tooltips, else in the status bar (default true)
  bool* statusBar         = nullptr;  // (default true)
  bool* dpiScaling        = nullptr;  // (default true)
  bool* win11Corners      = nullptr;  // (default true)
  bool* controllers       = nullptr;  // controller input reaches the UI (default true)
  bool* serviceMode       = nullptr;  // run-time: the launcher's small service window (default false)
  bool* horizonMode       = nullptr;  // the launcher's horizontal layout (default false)

  // ---- Logging -------------------------------------------------------------------------
  int*  logLevel          = nullptr;  // maximum severity, 0 none .. 6 verbose (default 4)
  bool* developerMode     = nullptr;  // (default false)
  bool* loggingDeveloper  = nullptr;  // (default false)

  // ---- Program rules -------------------------------------------------------------------
  // The w column of the renderer's Luminance on scRGB and 16-bit float output: false, the
  // launcher's font-alpha code from theme and linear font alpha; true, the viewer's 2 with
  // linear font alpha, else 1.
  bool fontAlphaFromLinearOnly = false;
  // The main window's swap chain was made on a display of this maximum luminance (nits;
  // 0 when the output does not say).  Null: nobody records it.
  void (*swapChainMade) (float maxLuminanceNits) = nullptr;
};

// The program's source of its view (null: every member at its default).  Replaces any
// view read before; the next read calls the source.
void NARO_SetUISettingsSource (NARO_UISettings_s (*source) (void));
// The view in effect (bound on the first read); no member pointer is null, apart from
// appsUseLightTheme and swapChainMade.
const NARO_UISettings_s& NARO_UISettings (void);
