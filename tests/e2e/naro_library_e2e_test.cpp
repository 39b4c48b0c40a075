// NARO's Library tab with a Steam folder of two games: the first refresh starts from the
// tab, lists both games and its list is swapped in.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include <harness/harness.h>

#include "harness/launcher/steam_test_support.h"

using namespace std::chrono_literals;

namespace
{
  std::string Text (const std::wstring& path)
  {
    std::string t = ovtest::ReadFileText (path);
    t.erase (std::remove (t.begin (), t.end (), '\r'), t.end ());
    return t;
  }

}

TEST (NaroLibraryE2E, TheFirstRefreshIsSwappedIn)
{
  const std::wstring name = ovtest::NaroExe ().substr (ovtest::NaroExe ().find_last_of (L'\\') + 1);
  ovtest::KillAll (name.c_str ());
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern");
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
  ovtest::SetSettingDword (L"Logging", 6);
  ovtest::SetSettingBool (L"First Launch", true);  // the first run opens the About tab
  ovtest::SetSettingBool (L"Library View Chosen", true);   // no first-run choice of the view over the library

  steamtest::SteamFolder steam;
  steam.addManifest (0, 4001, steamtest::Manifest (4001, "Alpha Quest"));
  steam.addManifest (0, 4002, steamtest::Manifest (4002, "Zebra Run"));
  steamtest::MakeDirs (steam.steamapps (0) + L"\\common\\Alpha Quest");
  steamtest::MakeDirs (steam.steamapps (0) + L"\\common\\Zebra Run");
  const std::wstring root = steam.steam ();
  RegSetKeyValueW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", REG_SZ, root.c_str (),
                   static_cast<DWORD> ((root.size () + 1) * sizeof (wchar_t)));

  ovtest::TempDir dir (L"library-e2e");
  const std::wstring exe = dir / name;
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::NaroExe (), exe));
  ovtest::Process p;
  ASSERT_TRUE (p.start (exe, L"", dir.path ()));
  const std::wstring log = dir / L"NARO.log";

  const ovtest::MainWindow_s w = ovtest::WaitForMainWindow (p.pid (), [] (const ovtest::MainWindow_s& m) { return m.visible; }, 30s);
  ASSERT_NE (w.hwnd, nullptr);
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return Text (log).find ("[Library] Swapped in the new library data!") != std::string::npos; }, 60s))
    << Text (log);
  // The folder has neither the client's app-info cache nor its registry keys of the apps:
  // the manifests' games are listed all the same, and the list's metadata is saved.
  const std::string text = Text (log), db = Text (dir / L"Assets\\db.json");
  const size_t      kept = text.find (" game(s) kept");
  ASSERT_NE (kept, std::string::npos) << text;
  const std::string volume = text.substr (kept, text.find ('\n', kept) - kept);
  EXPECT_EQ (volume.find ("skipped"), std::string::npos) << volume;
  for (const char* id : { "\"4001\"", "\"4002\"" })
    EXPECT_NE (db.find (id), std::string::npos) << id << "\n" << db;

  p.kill ();
  p.wait (10s);
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\Valve");
}
