#include <gtest/gtest.h>

#include <string>

#include <harness/launcher/standin_calls.h>
#include <utility/ov_utility/naro_program_hooks.h>
#include <utility/ov_utility/naro_registry_settings.h>

// The launcher's service hooks (installed as NARO_WinMain installs them): a start keeps
// the auto-stop setting whether elevated or not, a stop never arms auto-stop.
TEST (ProgramHooks, ServiceStartCarriesTheAutoStopSettingAndStopNeverArmsIt)
{
  const NARO_ProgramHooks_s& hooks = NARO_ProgramHooks ();
  ASSERT_NE (hooks.serviceStart, nullptr);
  ASSERT_NE (hooks.serviceStop, nullptr);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool saved = s.bAutoStop;
  struct Case { const char* why; bool autoStop; int action; const char* call; };
  const Case cases [] = {
    { "plain start, auto-stop on",     true,  0, "StartStopInject(0,1,0,0)" },
    { "elevated start, auto-stop on",  true,  1, "StartStopInject(0,1,1,0)" },
    { "plain start, auto-stop off",    false, 0, "StartStopInject(0,0,0,0)" },
    { "elevated start, auto-stop off", false, 1, "StartStopInject(0,0,1,0)" },
    { "stop never arms auto-stop",     true,  2, "StartStopInject(1,0,0,0)" },
  };
  for (const Case& c : cases)
  {
    s.bAutoStop = c.autoStop;
    NARO_StandIn_ClearCalls ();
    if (c.action == 2)
      hooks.serviceStop ();
    else
      hooks.serviceStart (c.action == 1);
    EXPECT_TRUE (NARO_StandIn_WasCalled (c.call)) << c.why;
  }
  s.bAutoStop = saved;
}
