// The launcher's program hooks (see the header).
#include "naro_program.h"

#include "naro_d3d11_device.h"
#include "naro_jumplist.h"
#include "../stores/Steam/steam_install_path.h"
#include "../tabs/library/library_list.h"
#include "../utility/injection/naro_injection.h"
#include "../utility/ov_utility/naro_l10n.h"
#include "../utility/ov_utility/naro_program_hooks.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_registry_settings_view.h"
#include "naro_cmdline.h"
#include "naro_notify.h"

// Connects the shared layers to the launcher by filling a table of callbacks and passing it to
// NARO_SetProgramHooks, then names the view through which the shared UI reads settings. The
// lambdas capture nothing and look up their singleton or global when called, so installing them
// touches no device, window or service. Service starts and stops both end in _StartStopInject,
// told apart by its first argument.
void NARO_InstallProgramHooks (void)
{
  NARO_ProgramHooks_s h;
  h.createDevice             = [] { return CreateDeviceD3D (); };
  h.hardwareDevicePending    = [] { return NARO_HardwareDeviceReady.load (); };
  h.adoptPendingDevice       = [] { return NARO_D3D11_AdoptPendingDevice (); };
  h.serviceComponentsPresent = [] { return NARO_InjectionContext::GetInstance ().bHasServlet.load (); };
  h.taskbarButtonCreated     = [] {
    NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
    injection._SetTaskbarOverlay (injection.bCurrentState);
  };
  h.serviceStart             = [] (bool elevated) {
    // Auto-stop is read from the settings at each request, so a changed setting applies to the
    // next start without installing the hooks again.
    NARO_InjectionContext::GetInstance ()._StartStopInject (false, NARO_RegistrySettings::GetInstance ().bAutoStop, elevated, 0);
  };
  h.serviceStop              = [] { NARO_InjectionContext::GetInstance ()._StartStopInject (true, false, false, 0); };
  h.serviceStateChanged      = [] { NARO_Notify_CreateMenu (); };
  h.categoryPopupFullyOpen   = [] { return NARO_UI_CategoryPopupFullyOpen (); };
  h.addJumpList              = &NARO_Shell_AddJumpList;
  h.translate                = [] (const char* context, const char* msgid) { return NARO_L10n::GetInstance ().Translate (context, msgid); };
  h.translateLabel           = [] (const char* context, const char* prefix, const char* label) {
    return NARO_L10n::GetInstance ().TranslateLabel (context, prefix, label);
  };
  h.steamInstallPath         = &NARO_Steam_GetInstallPath;
  h.transientStart           = [] {
    // One of the four switches is enough; the answer follows their values at the time of the call.
    const NARO_StartupSwitches_s& sw = NARO_StartupSwitches;
    return sw.Launch != 0 || sw.URI != 0 || sw.Quit != 0 || sw.ServiceMode != 0;
  };
  NARO_SetProgramHooks (&h);
  // The shared UI reads the launcher's settings through its view.
  NARO_SetUISettingsSource (&NARO_RegistrySettings_UIView);
}
