#include "naro_registry_settings.h"

NARO_RegistrySettings& NARO_RegistrySettings::GetInstance (void)
{
  static NARO_RegistrySettings settings;
  return settings;
}
