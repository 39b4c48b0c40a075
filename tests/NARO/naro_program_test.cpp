/*
 * Calls the service start and stop hooks from the program's hook table and reads back the host
 * launches that the service record captured. Each case sets the stored auto-stop option, empties
 * the record, calls one hook, then compares the first launch and the context's auto-stop flag.
 * Settings and context are shared singletons, so the values changed here are saved first and put
 * back at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <harness/service_fixture.h>
#include <utility/injection/naro_injection.h>
#include <utility/ov_utility/naro_program_hooks.h>
#include <utility/ov_utility/naro_registry_settings.h>

// The launcher's service hooks (installed as NARO_WinMain installs them) drive the real
// controller: a start launches both hosts with the verb of its elevation and keeps the
// auto-stop setting, a stop launches both hosts' stop and never arms auto-stop.
TEST (ProgramHooks, ServiceStartCarriesTheAutoStopSettingAndStopNeverArmsIt)
{
  const NARO_ProgramHooks_s& hooks = NARO_ProgramHooks ();
  ASSERT_NE (hooks.serviceStart, nullptr);
  ASSERT_NE (hooks.serviceStop, nullptr);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool saved = s.bAutoStop;
  ovtest::ControllerScope scope (L"program-hooks-service");
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  const std::wstring savedInstall = ctx.installFolder, savedData = ctx.dataFolder;
  // Both folders point at the scope's install folder while the hooks run.
  ctx.installFolder = ctx.dataFolder = scope.install;
  struct Case { const char* why; bool autoStop; int action; const wchar_t* verb; const wchar_t* parameters; bool armed; };
  // Action 0 is a plain start, 1 an elevated start and 2 a stop. The stop case keeps the option
  // on, so its unarmed result cannot come from the setting.
  const Case cases [] = {
    { "plain start, auto-stop on",     true,  0, L"OPEN",  L"Start", true  },
    { "elevated start, auto-stop on",  true,  1, L"RUNAS", L"Start", true  },
    { "plain start, auto-stop off",    false, 0, L"OPEN",  L"Start", false },
    { "elevated start, auto-stop off", false, 1, L"RUNAS", L"Start", false },
    { "stop never arms auto-stop",     true,  2, L"OPEN",  L"Stop",  false },
  };
  for (const Case& c : cases)
  {
    s.bAutoStop = c.autoStop;
    // Launches accumulate across calls, so the count checked below is per case only because of
    // this clear.
    ovtest::ServiceRecord::Get ().launches.clear ();
    if (c.action == 2)
      hooks.serviceStop ();
    else
      hooks.serviceStart (c.action == 1);
    const std::vector<ovtest::HostLaunch>& l = ovtest::ServiceRecord::Get ().launches;
    ASSERT_EQ (l.size (), ovtest::kHostLaunches) << c.why;
    EXPECT_EQ (l [0].verb, c.verb) << c.why;
    EXPECT_EQ (l [0].parameters, c.parameters) << c.why;
    EXPECT_EQ (ctx.bAutoStopActive, c.armed) << c.why;
  }
  // Auto-stop is disarmed and the run state set back to stopped before the folders are restored,
  // so no running state from the last case carries over.
  ctx._SetAutoStop (false, 0);
  ctx.runState = NARO_InjectionContext::Stopped;
  ctx.installFolder = savedInstall;
  ctx.dataFolder    = savedData;
  s.bAutoStop = saved;
}
