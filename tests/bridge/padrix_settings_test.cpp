// The settings watcher against the (Wine) registry.
#include "padrix_fakes.h"

#include "harness/harness.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace padrix_test;
using namespace std::chrono_literals;

namespace
{
  // Runs the settings watcher against a real key under the current user. Each test clears the key,
  // seeds what it needs, then starts the watcher and waits for its read counter before checking
  // anything, because the reads happen in the background. The tests share this one key, so they
  // must not run at the same time.
  const wchar_t kKey [] = L"Software\\Halvern\\Orvane\\InputTest";

  // Any type is accepted so the caller can check it: the string "7" with its terminator also fills
  // exactly four bytes and would read without error.
  bool ReadDword (const wchar_t* name, DWORD& value, DWORD& type)
  {
    DWORD size = sizeof (value);
    return RegGetValueW (HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY, &type, &value, &size) == ERROR_SUCCESS;
  }

  void WriteDword (const wchar_t* name, DWORD value)
  {
    RegSetKeyValueW (HKEY_CURRENT_USER, kKey, name, REG_DWORD, &value, sizeof (value));
  }
}

TEST (PadrixSettings, DefaultsAreWrittenAndWrongTypesReplaced)
{
  // Values left by an earlier run would hide the defaults. Results are ignored because the key may
  // not exist.
  RegDeleteTreeW (HKEY_CURRENT_USER, kKey);
  RegDeleteKeyW (HKEY_CURRENT_USER, kKey);
  // A value of another type is rewritten with the value in force.
  const wchar_t text [] = L"7";
  ASSERT_EQ (RegSetKeyValueW (HKEY_CURRENT_USER, kKey, L"PowerOffChord", REG_SZ, text, sizeof (text)), ERROR_SUCCESS);

  rig_s rig;
  rig.bridge->StartSettingsWatcher ();
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return rig.bridge->m_settings_reads.load () >= 1; }, 5000ms));

  struct row_s { const wchar_t* name; DWORD value; };
  const row_s rows [] = { { L"PowerOffChord", 1 }, { L"ScreenSaverChord", 0 }, { L"SecondsBeforeIdlePowerOff", 450 },
                          { L"EnableControllersInApps", 1 }, { L"GamepadsDeactivateScreenSaver", 1 } };
  for (const row_s& r : rows)
  {
    DWORD v = 0, type = 0;
    ASSERT_TRUE (ReadDword (r.name, v, type));
    EXPECT_EQ (type, static_cast<DWORD> (REG_DWORD));
    EXPECT_EQ (v, r.value);
  }
  EXPECT_EQ (rig.bridge->Settings ().PowerOffChord, 1u);
}

TEST (PadrixSettings, LiveChangesAreSeenAndQuickOnesAllLand)
{
  RegDeleteTreeW (HKEY_CURRENT_USER, kKey);
  RegDeleteKeyW (HKEY_CURRENT_USER, kKey);
  WriteDword (L"ScreenSaverChord", 3);  // existing values are read, not overwritten

  rig_s rig;
  rig.bridge->StartSettingsWatcher ();
  ASSERT_TRUE (ovtest::WaitUntil ([&] { return rig.bridge->m_settings_reads.load () >= 1; }, 5000ms));
  EXPECT_EQ (rig.bridge->Settings ().ScreenSaverChord, 3u);

  WriteDword (L"ScreenSaverChord", 1);
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return rig.bridge->Settings ().ScreenSaverChord == 1; }, 5000ms));

  for (int round = 0; round < 10; ++round)
  {
    // Two writes in a row: if the second fell between a notification and the next wait and were
    // missed, this round would time out. Both values change every round, so old ones cannot pass.
    WriteDword (L"SecondsBeforeIdlePowerOff", 100 + round);
    WriteDword (L"EnableControllersInApps", round % 2);
    EXPECT_TRUE (ovtest::WaitUntil ([&] {
      const padrix_settings_s s = rig.bridge->Settings ();
      return s.SecondsBeforeIdlePowerOff == static_cast<uint32_t> (100 + round) &&
             s.EnableControllersInApps == static_cast<uint32_t> (round % 2);
    }, 5000ms)) << round;
  }
}
