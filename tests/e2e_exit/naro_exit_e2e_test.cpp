// Quitting NARO right after its start, while the first library refresh of a 200-game Steam
// folder runs: every run ends with code 0, with no FATAL line and no crash dump.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

#include <harness/harness.h>
#include <utility/ov_utility/naro_messages.h>

#include "harness/launcher/steam_test_support.h"

using namespace std::chrono_literals;

TEST (NaroExitE2E, QuittingDuringTheFirstRefreshNeverCrashes)
{
  const std::wstring name = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
  ovtest::KillAll (name.c_str ());
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
  ovtest::SetSettingDword (L"Logging", 6);

  steamtest::SteamFolder steam;
  for (uint32_t id = 5000; id < 5200; ++id)
  {
    const std::string title = "Game " + std::to_string (id);
    steam.addManifest (0, id, steamtest::Manifest (id, title));
    steamtest::MakeDirs (steam.steamapps (0) + L"\\common\\" + std::wstring (title.begin (), title.end ()));
  }
  const std::wstring root = steam.steam ();
  RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", REG_SZ, root.c_str (),
                   static_cast<DWORD> ((root.size () + 1) * sizeof (wchar_t)));

  ovtest::TempDir dir (L"exit-e2e");
  const std::wstring exe = dir / name;
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
  const std::wstring log = dir / L"NARO.log", dump = dir / L"NARO.dmp";

  int runs = 50;
  if (const char* n = std::getenv ("OV_EXIT_RUNS"); n != nullptr && std::atoi (n) > 0)
    runs = std::atoi (n);
  for (int run = 0; run < runs; ++run)
  {
    SCOPED_TRACE (run);
    DeleteFileW (log.c_str ());
    ovtest::Process p;
    ASSERT_TRUE (p.start (exe, L"", dir.path ()));
    HWND notify = ovtest::WaitForWindow (NARO_NOTIFY_CLASS, p.pid (), 30s);
    ASSERT_NE (notify, nullptr);
    // Quit while the library refresh is under way: at once after the first frame, or a
    // little later in every fourth run (the refresh runs some hundred milliseconds).
    EXPECT_TRUE (ovtest::WaitUntil ([&] { return ovtest::ReadFileText (log).find (run % 4 == 3 ? "Detecting" : "Processed first frame!")
                                                 != std::string::npos; }, 30s));
    PostMessageW (notify, WM_COMMAND, 4913, 0);
    ASSERT_TRUE (p.wait (30s)) << "the launcher did not end";
    EXPECT_EQ (p.exitCode (), 0u);
    const std::string text = ovtest::ReadFileText (log);
    EXPECT_EQ (text.find ("FATAL"), std::string::npos) << text;
    EXPECT_FALSE (ovtest::FileExists (dump)) << "a crash at exit";
    if (HasFailure ())
      break;
  }
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
}
