// Test programs of the launcher run with the launcher's program hooks, set before the
// first test as NARO_WinMain sets them first thing.  At the end they stop the library
// threads as the shell does before its entry returns: a refresh still running when the
// exit-time destructors start would wait for the C runtime's exit lock, which the main
// thread holds, and the program would never end.
#include <gtest/gtest.h>

#include <NARO/naro_program.h>
#include <utility/games/naro_library_threads.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  class LauncherHooks : public testing::Environment
  {
  public:
    void SetUp (void) override { NARO_InstallProgramHooks (); }
    void TearDown (void) override
    {
      NARO_ExitRequested = true;
      NARO_LibraryThreads_WakeAll ();
      EXPECT_TRUE (NARO_LibraryThreads_Wait (NARO_LIBRARY_THREADS_EXIT_WAIT_MS))
        << NARO_LibraryThreads_Running () << " library thread(s) still running at the end of the tests";
    }
  };
  testing::Environment* const kLauncherHooks = testing::AddGlobalTestEnvironment (new LauncherHooks);
}
