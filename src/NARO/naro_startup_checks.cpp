// Start-up's system checks (see naro_startup_checks.h).
#include "../utility/ov_utility/naro_l10n.h"
#include "naro_startup_checks.h"

#include <windows.h>

#include "../utility/naro_imgui/naro_imgui_d3d11.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_registry_checks.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_shell.h"
#include "../utility/ov_utility/naro_util_text.h"

// Asks with a modal box, so the log table and the registration in NARO_Startup_SystemChecks wait
// until the user has answered.
static void _WarnControlledFolderAccess (NARO_RegistrySettings& settings)
{
  // The stored opt-out is tested first, so Windows is not queried at all once the user has turned
  // the warning off.
  if (settings.bDisableCFAWarning || !NARO_Util_GetControlledFolderAccess ())
    return;

  const wchar_t* caption = NARO_L10n::GetInstance ().TranslateWide (nullptr, "Warning about Controlled Folder Access");
  const wchar_t* text    = NARO_L10n::GetInstance ().TranslateWide (nullptr,
    "Controlled Folder Access is enabled in Windows and may prevent Orvane and even some games from working properly. "
    "It is recommended to either disable the feature or add exclusions for games where Orvane is used as well as NARO (this application).\n\n"
    "Do you want to disable this warning for all future launches?\n\n"
    "Microsoft's support page with more information will open when you select any of the options below.");
  // Only Yes switches the warning off. No, Cancel and closing the box change nothing, so the next
  // start asks again while the feature is still on.
  if (NARO_Util_ShowMessageBox (nullptr, text, caption, MB_YESNOCANCEL | MB_ICONWARNING) == IDYES)
  {
    // Both copies are written: the field for the rest of this run, the registry value for later
    // launches.
    settings.bDisableCFAWarning = true;
    settings.regKVDisableCFAWarning.putValue (true);
  }
  // Outside the Yes branch on purpose, because the text promises the page for whichever button is
  // pressed.
  NARO_Util_OpenURI (NARO_CFA_SUPPORT_URL, L"OPEN", nullptr);
}

void NARO_Startup_SystemChecks (void)
{
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  _WarnControlledFolderAccess (settings);

  LOG_INFO << "Checking global registry values..."
           << "\n+------------------+-------------------------------------+"
           << "\n| Central path     | " << settings.wsPath
           << "\n| App registration | " << settings.wsAppRegistration
           << "\n+------------------+-------------------------------------+";
  NARO_Util_RegisterApp (false);
}
