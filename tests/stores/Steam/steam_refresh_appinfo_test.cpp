// A full refresh in a launcher process of its own with a real app-info cache beside the
// manifests: every game's store data loads, db.json is still written (binary texts that
// are not UTF-8 included), and a launch through the client goes to the steam: handler or
// is refused when the client's launch options start the launcher.
#include "harness/launcher/steam_test_support.h"
#include "harness/launcher/stores_test_support.h"

#include <harness/appinfo_generator.h>

#include <chrono>

using namespace std::chrono_literals;

namespace
{
  constexpr uint32_t kAppinfoUser = 9;

  std::string RunChild (const std::wstring& data, const std::wstring& report, const std::wstring& launch)
  {
    ovtest::Process child;
    EXPECT_TRUE (child.start (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures") + L"\\fixture_steam_child.exe",
                              L"refresh \"" + data + L"\" \"" + report + L"\" " + launch));
    const bool ended = child.wait (120s);
    // A child that did not end shows how far its refresh got and what its threads were doing.
    EXPECT_TRUE (ended) << ovtest::ReadFileText (data + L"\\steam.log") << ovtest::ReadFileText (data + L"\\hang.txt");
    EXPECT_EQ (child.exitCode (), 0u);
    return ovtest::ReadFileText (report);
  }

  // Apps 10 to 14, their launch options in the client from options (10 first).
  void Prepare (steamtest::SteamFolder& f, const std::vector<std::string>& options)
  {
    const std::wstring& steam = f.steam ();
    RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
    RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", REG_SZ, steam.c_str (),
                     static_cast<DWORD> ((steam.size () + 1) * sizeof (wchar_t)));
    const DWORD user = kAppinfoUser;
    RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam\\ActiveProcess", L"ActiveUser", REG_DWORD, &user, sizeof (user));
    for (uint32_t id : { 10u, 11u, 12u, 13u, 14u, 20u })
    {
      f.addManifest (1, id, steamtest::Manifest (id, "Game" + std::to_string (id), "dir" + std::to_string (id)));
      steamtest::MakeDirs (f.steamapps (1) + L"\\common\\dir" + std::to_wstring (id));
      const std::wstring key = L"SOFTWARE\\Valve\\Steam\\Apps\\" + std::to_wstring (id);
      const DWORD one = 1;
      RegSetKeyValueW (HKEY_CURRENT_USER, key.c_str (), L"Installed", REG_DWORD, &one, sizeof (one));
    }
    std::string apps;
    for (size_t i = 0; i < options.size (); ++i)
      apps += "\"" + std::to_string (10 + i) + "\" { \"LaunchOptions\" \"" + options [i] + "\" } ";
    steamtest::WriteFile (f.userFile (kAppinfoUser, L"config\\localconfig.vdf"),
                          "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { " + apps + "} } } } }");

    std::vector<appinfogen::app_s> cache (2);
    cache [0].id = 10;
    cache [0].appinfo.at ("config.launch.0").str ("executable", "bin/game.exe").str ("description", "Play \xC3\x28 now");
    cache [0].appinfo.at ("config.launch.1").str ("executable", "tools\\editor.exe").str ("type", "option1");
    cache [0].appinfo.at ("depots.branches.public").str ("buildid", "100");
    cache [0].appinfo.at ("depots.branches.b\xFF" "eta").str ("buildid", "101").str ("description", "Bad \xFE text");
    cache [1].id = 20;
    cache [1].appinfo.at ("config.launch.0").str ("executable", "run.exe").sub ("config").str ("oslist", "linux");
    steamtest::WriteFile (f.steam () + L"\\appcache\\appinfo\\appinfo_0.vdf", appinfogen::SplitFile (cache));
  }
}

TEST (SteamRefreshAppInfo, StoreDataLoadsAndLaunchesGoThroughTheClient)
{
  steamtest::SteamFolder  f;
  ovtest::TempDir         data (L"refresh-ai");
  storetest::LinkHandler  handler (L"steam", data / L"steam-link.txt");
  // Launch options that start the launcher itself are refused, in any letter case;
  // the launcher's name later on is fine.
  const std::vector<std::string> options = { "-novid", "naro -x", "NARO -x", "Naro x", "x naro" };
  Prepare (f, options);

  const std::string report = RunChild (data.path (), data / L"report.txt", L"11,12,13,14");
  const std::wstring install = f.steamapps (1) + L"\\common\\dir10";
  EXPECT_NE (report.find ("info 10 options=2 first=" + OV_WideToUTF8 (install) + "\\bin\\game.exe branches=2 loaded=1"),
             std::string::npos) << report;
  EXPECT_NE (report.find ("info 20 options=0 first= branches=0 loaded=1"), std::string::npos) << report;
  EXPECT_NE (report.find ("db_written=1"), std::string::npos) << "db.json saves with binary texts that are not UTF-8\n" << report;
  for (const char* line : { "launch 11 running=0 messages=1", "launch 12 running=0 messages=2", "launch 13 running=0 messages=3",
                            "launch 14 running=1 messages=3" })
    EXPECT_NE (report.find (line), std::string::npos) << line << "\n" << report;
  const std::string log = ovtest::ReadFileText (data / L"steam.log");
  for (size_t i = 1; i <= 3; ++i)
    EXPECT_NE (log.find ("Steam game " + std::to_string (10 + i) + " (Game" + std::to_string (10 + i) +
                         ") was unable to launch due to a conflict with the launch option of Steam: " + options [i]),
               std::string::npos) << options [i];
  const std::string cmd = handler.waitForCommandLine ();
  EXPECT_NE (cmd.find ("steam://launch/14/dialog"), std::string::npos) << cmd;
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
}
