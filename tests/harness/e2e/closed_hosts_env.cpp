// The programs that start NARO.exe or PELA.exe reach only servers their tests start on this
// computer.  Before the first test, every outside host the programs know is configured
// machine-wide as a closed loopback port, so a request that no test serves fails at once
// instead of leaving the machine.  A test that serves one sets that value itself, and its
// own value wins for as long as it stands.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <windows.h>

namespace
{
  class ClosedOutsideHosts : public testing::Environment
  {
  public:
    void SetUp (void) override { ovtest::CloseOutsideHosts (); }
  };
  testing::Environment* const kClosedOutsideHosts = testing::AddGlobalTestEnvironment (new ClosedOutsideHosts);
}
