// The viewer's tests run with the viewer's program hooks and settings view, set before
// the first test as PELA_WinMain sets them first thing, and with the process logger made
// before any of the viewer's services, as NARO_Initialize makes it before the first frame.
// The services live in function-local statics, which go at exit in the reverse order of
// their making: one made before the logger would go after it, and the image store's
// destructor logs each view it gives back.
#include <gtest/gtest.h>

#include <harness/log_capture.h>
#include <pela_startup.h>

namespace
{
  class ViewerProgram : public testing::Environment
  {
  public:
    void SetUp (void) override
    {
      PELA_InstallProgramHooks ();
      ovtest::LogCapture make_the_logger;           // its appender first, then the logger
      ovlog::Get ()->setMaxSeverity (ovlog::none);  // silent until a case captures the log
    }
  };
  testing::Environment* const kViewerProgram = testing::AddGlobalTestEnvironment (new ViewerProgram);
}
