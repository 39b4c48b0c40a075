// The viewer's tests run with the viewer's program hooks and settings view, set before
// the first test as PELA_WinMain sets them first thing.  The process logger is made by
// the first case that captures the log, which may come after a case made the viewer's
// services: the logger is never destroyed, so their exit-time destructors may still log.
#include <gtest/gtest.h>

#include <shell/pela_startup.h>

namespace
{
  class ViewerProgram : public testing::Environment
  {
  public:
    void SetUp (void) override
    {
      PELA_InstallProgramHooks ();
    }
  };
  testing::Environment* const kViewerProgram = testing::AddGlobalTestEnvironment (new ViewerProgram);
}
