// The shared UI's tests are written against the launcher's settings: the program reads
// them through the launcher's view, set before the first test as NARO_WinMain sets it.
#include <gtest/gtest.h>

#include <utility/ov_utility/naro_registry_settings_view.h>

namespace
{
  class LauncherUISettings : public testing::Environment
  {
  public:
    void SetUp (void) override { NARO_SetUISettingsSource (&NARO_RegistrySettings_UIView); }
  };
  testing::Environment* const kLauncherUISettings = testing::AddGlobalTestEnvironment (new LauncherUISettings);
}
