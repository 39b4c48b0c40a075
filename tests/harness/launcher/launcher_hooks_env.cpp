// Test programs of the launcher run with the launcher's program hooks, set before the
// first test as NARO_WinMain sets them first thing.
#include <gtest/gtest.h>

#include <NARO/naro_program.h>

namespace
{
  class LauncherHooks : public testing::Environment
  {
  public:
    void SetUp (void) override { NARO_InstallProgramHooks (); }
  };
  testing::Environment* const kLauncherHooks = testing::AddGlobalTestEnvironment (new LauncherHooks);
}
