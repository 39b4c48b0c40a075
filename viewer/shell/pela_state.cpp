// The viewer's process-wide state (see pela_state.h).
#include "pela_state.h"

PELA_State_s& PELA_State (void)
{
  static PELA_State_s state;
  return state;
}

// The path table and the settings exist before the entry point runs, in this order.
#include "pela_paths.h"
#include "pela_settings.h"

namespace
{
  [[maybe_unused]] PELA_Paths&            _paths    = PELA_Paths::GetInstance ();
  [[maybe_unused]] PELA_RegistrySettings& _registry = PELA_RegistrySettings::GetInstance ();
}
