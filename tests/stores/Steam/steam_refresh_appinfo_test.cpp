// A full refresh in a launcher process of its own with a real app-info cache beside the
// manifests: every game's store data loads, db.json is still written (binary texts that
// are not UTF-8 included), and a launch through the client goes to the steam: handler or
// is refused when the client's launch options start the launcher.
#include "steam_test_support.h"
#include "../stores_test_support.h"

#include <harness/appinfo_generator.h>

#include <chrono>

using namespace std::chrono_literals;

namespace
{
  constexpr uint32_t kUser = 9;

  std::string RunChild (const std::wstring& data, const std::wstring& report, uint32_t launch)
  {
    ovtest::Process child;
    EXPECT_TRUE (child.start (ovtest::HostPath (OV_TEST_BINARY_DIR "/tests/fixtures") + L"\\fixture_steam_child.exe",
                              L"refresh \"" + data + L"\" \"" + report + L"\" " + std::to_wstring (launch)));
    EXPECT_TRUE (child.wait (120s));
    EXPECT_EQ (child.exitCode (), 0u);
    return ovtest::ReadFileText (report);
  }

  void Prepare (steamtest::SteamFolder& f, const std::string& launchOptions)
  {
    const std::wstring& steam = f.steam ();
    RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
    RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", REG_SZ, steam.c_str (),
                     static_cast<DWORD> ((steam.size () + 1) * sizeof (wchar_t)));
    const DWORD user = kUser;
    RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam\\ActiveProcess", L"ActiveUser", REG_DWORD, &user, sizeof (user));
    for (uint32_t id : { 10u, 20u })
    {
      f.addManifest (1, id, steamtest::Manifest (id, "Game" + std::to_string (id), "dir" + std::to_string (id)));
      steamtest::MakeDirs (f.steamapps (1) + L"\\common\\dir" + std::to_wstring (id));
      const std::wstring key = L"SOFTWARE\\Valve\\Steam\\Apps\\" + std::to_wstring (id);
      const DWORD one = 1;
      RegSetKeyValueW (HKEY_CURRENT_USER, key.c_str (), L"Installed", REG_DWORD, &one, sizeof (one));
    }
    steamtest::WriteFile (f.userFile (kUser, L"config\\localconfig.vdf"),
                          "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"10\" "
                          "{ \"LaunchOptions\" \"" + launchOptions + "\" } } } } } }");

    std::vector<appinfogen::app_s> apps (2);
    apps [0].id = 10;
    apps [0].appinfo.at ("config.launch.0").str ("executable", "bin/game.exe").str ("description", "Play \xC3\x28 now");
    apps [0].appinfo.at ("config.launch.1").str ("executable", "tools\\editor.exe").str ("type", "option1");
    apps [0].appinfo.at ("depots.branches.public").str ("buildid", "100");
    apps [0].appinfo.at ("depots.branches.b\xFF" "eta").str ("buildid", "101").str ("description", "Bad \xFE text");
    apps [1].id = 20;
    apps [1].appinfo.at ("config.launch.0").str ("executable", "run.exe").sub ("config").str ("oslist", "linux");
    steamtest::WriteFile (f.steam () + L"\\appcache\\appinfo\\appinfo_0.vdf", appinfogen::SplitFile (apps));
  }
}

TEST (SteamRefreshAppInfo, StoreDataLoadsAndTheLaunchReachesTheClient)
{
  steamtest::SteamFolder  f;
  ovtest::TempDir         data (L"refresh-ai");
  storetest::LinkHandler  handler (L"steam", data / L"steam-link.txt");
  Prepare (f, "-novid");

  const std::string report = RunChild (data.path (), data / L"report.txt", 10);
  const std::wstring install = f.steamapps (1) + L"\\common\\dir10";
  EXPECT_NE (report.find ("info 10 options=2 first=" + OV_WideToUTF8 (install) + "\\bin\\game.exe branches=2 loaded=1"),
             std::string::npos) << report;
  EXPECT_NE (report.find ("info 20 options=0 first= branches=0 loaded=1"), std::string::npos) << report;
  EXPECT_NE (report.find ("db_written=1"), std::string::npos) << report;
  EXPECT_NE (report.find ("launch 10 running=1 messages=0"), std::string::npos) << report;
  const std::string cmd = handler.waitForCommandLine ();
  EXPECT_NE (cmd.find ("steam://launch/10/dialog"), std::string::npos) << cmd;
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
}

TEST (SteamRefreshAppInfo, LaunchOptionsThatStartTheLauncherAreRefused)
{
  struct case_s { const char* options; bool refused; };
  const case_s cases [] = { { "naro -x", true }, { "NARO -x", true }, { "Naro x", true }, { "x naro", false } };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.options);
    steamtest::SteamFolder f;
    ovtest::TempDir        data (L"refresh-ref");
    storetest::LinkHandler handler (L"steam", data / L"steam-link.txt");
    Prepare (f, c.options);
    const std::string report = RunChild (data.path (), data / L"report.txt", 10);
    EXPECT_NE (report.find (c.refused ? "launch 10 running=0 messages=1" : "launch 10 running=1 messages=0"), std::string::npos)
      << report;
    const std::string log = ovtest::ReadFileText (data / L"steam.log");
    EXPECT_EQ (log.find ("was unable to launch due to a conflict with the launch option of Steam: " + std::string (c.options)) !=
                 std::string::npos, c.refused);
    if (! c.refused)
    {
      EXPECT_NE (handler.waitForCommandLine ().find ("steam://launch/10/dialog"), std::string::npos);
    }
  }
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
}
