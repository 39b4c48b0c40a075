// The Steam API attempt in a launcher process of its own (one per case: the library is
// loaded at most once per process), with a stand-in Steam API library.
#include "harness/launcher/steam_test_support.h"

#include <utility/ov_utility/naro_build_config.h>

#include <chrono>
#include <map>
#include <sstream>

using namespace std::chrono_literals;

namespace
{
  std::wstring SteamFixture (const std::wstring& rel) { return ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures") + L"\\" + rel; }

  // Filled by position in the cases below: { false, "1", false } means no library, an answer of
  // "1" and no listing. The answer has no effect without the library, as its file is written just
  // beside it.
  struct api_run_s
  {
    bool                               withLibrary = true;
    const char*                        answer      = "1";
    bool                               listing     = false;
  };

  class SteamApiRun
  {
  public:
    // Lays out the folders and the command line; nothing runs until start (). Checks here are
    // EXPECT, since the ASSERT macros return from the function and can't be used in a constructor.
    explicit SteamApiRun (const api_run_s& run) : launcher (L"launcher"), work (L"work"), steam (L"steamapi")
    {
      exe = launcher / L"NARO.exe";
      EXPECT_TRUE (ovtest::CopyFileTo (SteamFixture (L"fixture_steam_child.exe"), exe));
      if (run.withLibrary)
      {
        EXPECT_TRUE (ovtest::CopyFileTo (SteamFixture (std::wstring (L"fake_steam_api\\") + NARO_STEAM_API_DLL),
                                         launcher / NARO_STEAM_API_DLL));
        steamtest::WriteFile (launcher / L"steam_api_result.txt", run.answer);
      }
      // The child gets a mode word and the quoted path of the report it has to write. A listing
      // run adds the Steam folder as one more argument.
      args = L"api \"" + (work / L"report.txt") + L"\"";
      if (run.listing)
      {
        // Gives the listing one installed app to find, the framework's own id.
        steamtest::WriteFile (steam / (L"steamapps\\appmanifest_" + std::to_wstring (NARO_FrameworkSteamAppId) + L".acf"),
                              steamtest::Manifest (NARO_FrameworkSteamAppId, "Framework"));
        args += L" \"" + steam.path () + L"\"";
      }
    }

    // Runs the child in the work folder, waits for it and reads its report back as key and value
    // pairs. The child must exit with 0 within a minute.
    std::map<std::string, std::string> start (void)
    {
      ovtest::Process child;
      EXPECT_TRUE (child.start (exe, args, work.path ()));
      EXPECT_TRUE (child.wait (60s));
      EXPECT_EQ (child.exitCode (), 0u);
      std::map<std::string, std::string> facts;
      std::istringstream lines (ovtest::ReadFileText (work / L"report.txt"));
      // Each line is split at its first equals sign, so "a=b=c" becomes key "a" with value "b=c".
      // Lines without one are skipped.
      for (std::string line; std::getline (lines, line);)
        if (const size_t eq = line.find ('='); eq != std::string::npos)
          facts [line.substr (0, eq)] = line.substr (eq + 1);
      return facts;
    }

    ovtest::TempDir launcher, work, steam;
    std::wstring    exe, args;
  };
}

TEST (SteamApiInit, ASuccessfulInitIsTheLast)
{
  SteamApiRun run ({ true, "1", true });
  auto facts = run.start ();
  // Indexing a key the report lacks yields an empty string, so a fact that was never written fails
  // its comparison.
  EXPECT_EQ (facts ["calls"], "1");
  EXPECT_EQ (facts ["appid_seen"], std::to_string (NARO_FrameworkSteamAppId)) << "the id in decimal, no line end";
  EXPECT_EQ (facts ["initialised"], "1");
  EXPECT_EQ (facts ["appid_file"], "0") << "steam_appid.txt is gone afterwards";
  EXPECT_EQ (facts ["overlay_var"], "1");
  EXPECT_EQ (facts ["overlay_flag"], "1");
  EXPECT_EQ (facts ["env_same"], "1") << "the environment is back, plus SteamNoOverlayUIDrawing=1";
  EXPECT_EQ (facts ["calls_after_listing"], "1") << "no further attempt";
}

TEST (SteamApiInit, AFailedInitIsTriedAgainByTheNextListing)
{
  SteamApiRun run ({ true, "0", true });
  auto facts = run.start ();
  EXPECT_EQ (facts ["initialised"], "0");
  EXPECT_EQ (facts ["appid_file"], "1") << "steam_appid.txt stays";
  EXPECT_EQ (facts ["env_same"], "1");
  EXPECT_EQ (facts ["overlay_flag"], "1");
  EXPECT_EQ (facts ["listed"], "1");
  // One call comes from the start and one from the listing, as opposed to the total of 1 after a
  // successful init.
  EXPECT_EQ (facts ["calls_after_listing"], "2");
}

// Nothing is copied beside the executable, so the load itself fails, and neither the variable nor
// the flag for the overlay may remain set.
TEST (SteamApiInit, WithoutTheLibraryTheOverlayVariableGoes)
{
  SteamApiRun run ({ false, "1", false });
  auto facts = run.start ();
  EXPECT_EQ (facts ["loaded"], "0");
  EXPECT_EQ (facts ["initialised"], "0");
  EXPECT_EQ (facts ["overlay_var"], "0");
  EXPECT_EQ (facts ["overlay_flag"], "0");
  EXPECT_EQ (facts ["appid_file"], "0");
}

TEST (SteamApiInit, ALibraryElsewhereIsNeverLoaded)
{
  // Not beside the launcher: in its working folder and in a folder on PATH.
  SteamApiRun     run ({ false, "1", false });
  ovtest::TempDir onPath (L"onpath");
  for (const std::wstring& folder : { run.work.path (), onPath.path () })
  {
    ASSERT_TRUE (ovtest::CopyFileTo (SteamFixture (std::wstring (L"fake_steam_api\\") + NARO_STEAM_API_DLL),
                                     folder + L"\\" + NARO_STEAM_API_DLL));
    // The answer file goes along with each copy, so a library loaded from here by mistake would
    // have what it needs to report success.
    steamtest::WriteFile (folder + L"\\steam_api_result.txt", "1");
  }
  // Zero-filled, so a missing PATH is read as an empty string. 32767 characters is the longest
  // value Windows allows for a variable.
  wchar_t saved [32767] = { };
  GetEnvironmentVariableW (L"PATH", saved, 32767);
  // The child inherits this process's environment, so PATH has to change before start () and is
  // put back right after it, before the expectations.
  SetEnvironmentVariableW (L"PATH", (onPath.path () + L";" + saved).c_str ());
  auto facts = run.start ();
  SetEnvironmentVariableW (L"PATH", saved);
  EXPECT_EQ (facts ["loaded"], "0");
  EXPECT_EQ (facts ["calls"], "-1");
  EXPECT_EQ (facts ["initialised"], "0");
}
