// The launcher's settings object.
//
// Placeholder shape: only the members the start-up reads so far, with their defaults.
// The registry-backed object replaces this file as a whole.
#pragma once

#include <atomic>
#include <string>

class NARO_RegistrySettings
{
public:
  static NARO_RegistrySettings& GetInstance (void);

  int          iLogging                = 4;
  bool         bAllowMultipleInstances = false;
  bool         bCloseToTray            = false;
  bool         bServiceMode            = false;
  bool         bUIMaximized            = false;
  bool         bDisableCFAWarning      = false;
  bool         bDPIScaling             = true;
  bool         bOpenAtCursorPosition   = false;
  bool         bLowBandwidthMode       = false;
  bool         bUseSystemProxy         = true;
  std::wstring wsUILanguage;
  std::wstring wsPath;
  std::wstring wsAppRegistration;

  // Run-time state, never stored: the launcher's own environment holds
  // SteamNoOverlayUIDrawing=1 because the Steam API was loaded with it.
  std::atomic<bool> bSteamNoOverlayInEnv { false };
};
