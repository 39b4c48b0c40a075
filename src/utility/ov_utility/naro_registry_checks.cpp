// System registry checks (see naro_registry_checks.h).
#include "naro_registry_checks.h"

#include <string>

#include "naro_path_cache.h"
#include "naro_registry_settings.h"
#include "naro_util_system.h"
#include "../ov_log/ov_log.h"
#include "naro_program_hooks.h"
#include "../naro_imgui/naro_imgui_gamepad.h"
#include "../naro_imgui/naro_imgui_hover.h"
#include "../naro_imgui/naro_imgui_d3d11.h"

// Answers three questions about the system registry and keeps each answer in a static, so repeated
// calls skip the registry. In the two int caches -1 means not known yet, while the overlay check
// uses a separate flag because both of its bool values are answers. NARO_Util_ForgetRegistryChecks
// returns them all to the unknown state. The statics have no lock, so the calls must stay on one
// thread.
static int  _CFAState      = -1;
static int  _AppRegistered = -1;
static bool _MPOChecked    = false;
static bool _MPODisabled   = false;

void NARO_Util_ForgetRegistryChecks (void)
{
  _CFAState      = -1;
  _AppRegistered = -1;
  _MPOChecked    = false;
  _MPODisabled   = false;
}

bool NARO_Util_GetControlledFolderAccess (void)
{
  // Controlled Folder Access exists from Windows 10 on, as does this export.
  if (!NARO_Util_HasCpuSetSupport ())
    return false;
  if (_CFAState != -1)
    return _CFAState != 0;

  HKEY key = nullptr;
  // KEY_WOW64_64KEY keeps a 32-bit build from being redirected to the WOW6432Node copy of the
  // SOFTWARE key.
  if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, NARO_CFA_KEY, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
  {
    _CFAState = 0;
    return false;
  }
  DWORD value = 0, size = sizeof (value);
  // Audit mode (2) gives 0 here. A failed read leaves -1, which is settled at the end of the
  // function.
  if (RegGetValueW (key, nullptr, NARO_CFA_ENABLE_VALUE, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS)
    _CFAState = (value == 1) ? 1 : 0;
  LOG_DEBUG << "Detected CFA as being " << ((_CFAState != 0) ? "enabled" : "disabled");
  RegCloseKey (key);

  if (_CFAState != 0)
  {
    HKEY allowed = nullptr;
    if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, NARO_CFA_ALLOWED_KEY, 0, KEY_READ | KEY_WOW64_64KEY, &allowed) == ERROR_SUCCESS)
    {
      // Each allowed application is a value whose name is the executable's path. Only its
      // existence matters, so no type or data is asked for.
      if (RegQueryValueExW (allowed, NARO_PathCache::GetInstance ().executable, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      {
        _CFAState = 0;
        LOG_DEBUG << "NARO has been whitelisted";
      }
      else
        LOG_DEBUG << "NARO has not been whitelisted!";
      RegCloseKey (allowed);
    }
  }
  // Still -1 when the enable value could not be read and the executable was not found in the list:
  // this counts as off and is cached.
  if (_CFAState == -1)
    _CFAState = 0;
  return _CFAState != 0;
}

int NARO_Util_RegisterApp (bool force)
{
  if (_AppRegistered != -1 && !force)
    return _AppRegistered;

  // A program without the hook is treated like one whose components are absent. The 0 is cached,
  // so installing them later has no effect here until a forced call or
  // NARO_Util_ForgetRegistryChecks.
  if (NARO_ProgramHooks ().serviceComponentsPresent == nullptr || !NARO_ProgramHooks ().serviceComponentsPresent ())
  {
    LOG_ERROR << "Missing critical service components!";
    _AppRegistered = 0;
    return 0;
  }

  NARO_PathCache&        paths    = NARO_PathCache::GetInstance ();
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  const std::wstring executable = paths.executable;
  const std::wstring dataFolder = paths.dataFolder;

  // Both values must match this install; then nothing is written, even when force is set.
  if (settings.wsPath == dataFolder && settings.wsAppRegistration == executable)
  {
    _AppRegistered = 1;
    return 1;
  }

  // Another install's registration is only replaced on request; an empty one is filled.
  if (force || settings.wsPath.empty () || settings.wsAppRegistration.empty ())
  {
    // Success is assumed first and either failing write lowers it to 0. The second write is tried
    // even after the first failed, so one value can be updated without the other.
    _AppRegistered = 1;
    if (settings.regKVAppRegistration.putValue (executable) != ERROR_SUCCESS)
    {
      LOG_ERROR << "Failed to register NARO in Windows";
      _AppRegistered = 0;
    }
    else
      LOG_INFO << "App registration was successful: " << executable;

    if (settings.regKVPath.putValue (dataFolder) != ERROR_SUCCESS)
    {
      LOG_ERROR << "Failed to update the central Orvane userdata location!";
      _AppRegistered = 0;
    }
    else
      LOG_INFO << "Updated central Orvane userdata location: " << dataFolder;
  }
  return _AppRegistered;
}

// Returns 0 for an absent key, an absent value or a value that is not a DWORD. Neither overlay
// test in the caller takes 0 as switched off, so a failed read counts as overlays left on.
static DWORD _ReadOverlayDword (const wchar_t* subKey, const wchar_t* name)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return 0;
  DWORD value = 0, size = sizeof (value);
  if (RegGetValueW (key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    value = 0;
  RegCloseKey (key);
  return value;
}

bool NARO_Util_IsMPOsDisabledInRegistry (bool refresh)
{
  if (!NARO_Util_HasCpuSetSupport ())
    return false;
  if (_MPOChecked && !refresh)
    return _MPODisabled;

  const DWORD disableOverlays = _ReadOverlayDword (NARO_GRAPHICS_DRIVERS_KEY, NARO_DISABLE_OVERLAYS_VALUE);
  LOG_VERBOSE << "DisableOverlays registry value is set to: " << disableOverlays;
  const DWORD overlayTestMode = _ReadOverlayDword (NARO_DWM_KEY, NARO_OVERLAY_TEST_MODE);
  LOG_VERBOSE << "OverlayTestMode registry value is set to: " << overlayTestMode;

  // The two values are tested differently: DisableOverlays counts with any nonzero value,
  // OverlayTestMode only with 5. So 0 and 3 give false, while 0 and 5 give true.
  _MPODisabled = disableOverlays != 0 || overlayTestMode == NARO_OVERLAY_TEST_MODE_OFF;
  _MPOChecked  = true;
  return _MPODisabled;
}
