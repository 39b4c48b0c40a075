// The Ubisoft Connect scanner over a client with products of every kind.
#include <gtest/gtest.h>

#include <harness/log_capture.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/ubisoft_test_support.h"

#include <map>

using ubisofttest::wire_s;

namespace
{
  // Keyed by name, so two records of the same name would leave only the later one. The map also
  // sorts, which frees the comparisons from the order of the scan.
  std::map<std::string, std::shared_ptr<app_record_ubisoft_s>> ByName (const app_list_t& list)
  {
    std::map<std::string, std::shared_ptr<app_record_ubisoft_s>> out;
    for (const auto& [name, record] : list)
      out [name] = std::dynamic_pointer_cast<app_record_ubisoft_s> (record);
    return out;
  }

  // Each entry begins at column 10, after eight spaces and "- ". Further lines inside an entry
  // must carry their own indentation: 10 spaces for a key beside the first one, 12 for a key below
  // it. Every configuration made here is named N.
  std::string Executables (const std::vector<std::string>& entries)
  {
    std::string text = "root:\n  name: N\n  start_game:\n    online:\n      executables:\n";
    for (const std::string& e : entries)
      text += "        - " + e + "\n";
    return text;
  }
}

TEST (UbisoftScanner, WithoutTheClientStoresTheSnapshot)
{
  storetest::FrameClock clock;
  ubisofttest::Client   client (L"scan-noclient", false);
  app_list_t            list;
  // The scan is run with a list and then with a null one. The null form must also be accepted, and
  // neither may add a record while no client is present.
  NARO_Ubisoft_GetInstalledAppIDs (list);
  NARO_Ubisoft_GetInstalledAppIDs (nullptr);
  EXPECT_TRUE (list.empty ());
  // The snapshot was stored: the client's arrival is noticed.
  ubisofttest::SetValue (NARO_Ubisoft_LauncherKey, L"InstallDir", client.folder ());
  clock.set (100);
  EXPECT_TRUE (NARO_Ubisoft_PollInstallChanges ());
}

TEST (UbisoftScanner, ScansEveryKindOfProduct)
{
  ovtest::LogCapture  log;
  ubisofttest::Client client (L"scan");
  const std::wstring  games = client / L"Games";
  auto folder = [&] (const wchar_t* name) { const std::wstring f = games + L"\\" + name; storetest::MakeFolders (f); return f; };

  // 101: two spellings of one executable, a missing second one, a text file, arguments.
  const std::wstring alpha = folder (L"Alpha");
  storetest::MakeFile (alpha + L"\\alpha.exe");
  storetest::MakeFile (alpha + L"\\readme.txt", "text");
  const std::wstring argKey = L"SOFTWARE\\NaroTest\\UbiScan";
  ubisofttest::SetValue (argKey, L"Args", L"-fromreg");
  // 12 and 012: one game.  102/103: Steam and Epic installs.
  const std::wstring twelve = folder (L"Twelve");
  storetest::MakeFile (twelve + L"\\twelve.exe");
  // The Steam and Epic products get ordinary configurations further down. What gives them away is
  // on disk: the steamapps\common part of the path here, and the .egstore folder for the other.
  const std::wstring steam = folder (L"steamapps\\common\\SteamGame");
  storetest::MakeFile (steam + L"\\s.exe");
  const std::wstring epic = folder (L"EpicGame");
  storetest::MakeFolders (epic + L"\\.egstore");
  storetest::MakeFile (epic + L"\\e.exe");
  // 105: a registry executable not written yet; 106: the same with its updater on disk.
  const std::wstring reg = folder (L"Registry");
  const std::wstring upd = folder (L"Updater");
  storetest::MakeFile (upd + L"\\upd.exe");
  // 107: the first executable missing.  108: a name in capitals.  109: nothing at all.
  const std::wstring first = folder (L"FirstMissing");
  storetest::MakeFile (first + L"\\second.exe");
  const std::wstring caps = folder (L"Caps");
  storetest::MakeFile (caps + L"\\caps.exe");
  const std::wstring nothing = folder (L"Nothing Here");
  // 110: borrows 200's configuration, whose executable is in its folder.
  const std::wstring borrower = folder (L"Borrower");
  storetest::MakeFile (borrower + L"\\bin\\lent.exe");

  // Only Args is ever written under this key, so a reference to Exe finds no value. Products 105
  // and 106 share it and differ just in the updater entry.
  const std::string regRef = "HKEY_LOCAL_MACHINE\\SOFTWARE\\NaroTest\\UbiScan\\Exe";
  // Products 109, 110 and 111 are installed below but have no entry here, which leads them to the
  // paths for a missing configuration or folder. Product 200 is the reverse: configured but not
  // installed, so it can only lend.
  client.writeConfigurations (wire_s ()
    .product (101, "root:\n  name: Alpha Game\n  start_game:\n    online:\n      executables:\n"
                   "        - path:\n            relative: alpha.exe\n          shortcut_name: Play\n"
                   "          arguments: -x\n          arguments_register: HKLM\\SOFTWARE\\NaroTest\\UbiScan\\Args\n"
                   "        - path:\n            relative: ALPHA.EXE\n          arguments: -X\n"
                   "          arguments_register: HKLM\\SOFTWARE\\NaroTest\\UbiScan\\Args\n"
                   "        - path:\n            relative: gone.exe\n"
                   "        - path:\n            relative: readme.txt\n")
    .product (12, ubisofttest::Config ("Twelve", { "twelve.exe" }))
    .product (102, ubisofttest::Config ("Steam", { "s.exe" }))
    .product (103, ubisofttest::Config ("Epic", { "e.exe" }))
    .product (105, Executables ({ "path:\n            register: " + regRef }))
    .product (106, Executables ({ "path:\n            register: " + regRef + "\n          evil_updater:\n            path:\n              relative: upd.exe" }))
    .product (107, ubisofttest::Config ("First", { "first.exe", "second.exe" }))
    .product (108, ubisofttest::Config ("CAPS GAME", { "caps.exe" }))
    .product (200, ubisofttest::Config ("Lender", { "bin\\lent.exe" }))
    .bytes);

  client.install (L"101", alpha);
  client.install (L"12", twelve);
  // Same number and same folder as the entry before, but spelled with a leading zero. Only the
  // numeric id can show that both are one product.
  client.install (L"012", twelve);
  client.install (L"102", steam);
  client.install (L"103", epic);
  client.install (L"105", reg);
  client.install (L"106", upd);
  client.install (L"107", first);
  client.install (L"108", caps);
  client.uninstallKey (108, L"Caps Game");
  client.install (L"109", nothing);
  client.install (L"110", borrower);
  client.uninstallKey (110, L"Borrower Game");
  client.install (L"111", games + L"\\NotThere");

  app_list_t list;
  // The registry, the folders and the configurations must all be in place before this call, and
  // the log capture already running, since the checks below read both the list and the messages of
  // this single scan.
  NARO_Ubisoft_GetInstalledAppIDs (list);
  auto found = ByName (list);
  std::vector<std::string> names;
  for (const auto& [name, r] : found)
    names.push_back (name);
  // Twelve install entries come down to five games. "N" can only be product 106, because 105 has
  // the same name but is dropped.
  EXPECT_EQ (names, (std::vector<std::string> { "Alpha Game", "Borrower Game", "Caps Game", "N", "Twelve" }));

  // 101: one option for both spellings, the registry arguments appended.
  ASSERT_TRUE (found.count ("Alpha Game"));
  const app_record_ubisoft_s& a = *found ["Alpha Game"];
  // Four configured executables leave one option. ALPHA.EXE with -X differs from the first only in
  // case and is merged with it, gone.exe is missing and readme.txt is not a program.
  ASSERT_EQ (a.launch_configs.size (), 1u);
  const app_record_s::launch_config_s& o = a.launch_configs.at (0);
  EXPECT_EQ (o.executable_path, alpha + L"\\alpha.exe");
  EXPECT_EQ (o.executable, L"alpha.exe");
  // The configured -x comes first and the registry text follows after a space.
  EXPECT_EQ (o.arguments, L"-x -fromreg");
  // The configuration names no working directory, so the folder holding the executable is used.
  EXPECT_EQ (o.working_dir, alpha);
  EXPECT_EQ (o.description, L"Play");
  EXPECT_EQ (a.store_name, "Ubisoft");
  EXPECT_EQ (a.id, 101u);
  EXPECT_EQ (a.id_text, "101");
  EXPECT_EQ (a.language, "en-US");
  EXPECT_TRUE (a.has_configuration);
  EXPECT_EQ (a.injection.type, 1);
  EXPECT_EQ (a.status.installed, 1);
  // A missing executable further down the list costs only its own option. Product 107 shows the
  // other case: there the first one is missing, and the game is dropped although second.exe
  // exists.
  EXPECT_TRUE (log.has ("Ubisoft Connect product 101: leaving out the missing executable " + OV_WideToUTF8 (alpha) + "\\gone.exe"));
  EXPECT_TRUE (log.has ("Ubisoft Connect product 101: skipping the non-executable " + OV_WideToUTF8 (alpha) + "\\readme.txt"));

  // 12 and 012: one game, the second entry silent.
  EXPECT_EQ (log.count ("product 12 "), 0u);
  EXPECT_TRUE (log.has ("Ubisoft Connect product 102 is a Steam or Epic install; skipping..."));
  EXPECT_TRUE (log.has ("Ubisoft Connect product 103 is a Steam or Epic install; skipping..."));

  // 105 is not installed yet; 106 runs its updater.
  EXPECT_TRUE (log.has ("Ubisoft Connect game N is not installed: its executable is missing (" + regRef + "); skipping..."));
  ASSERT_TRUE (found.count ("N"));
  const app_record_ubisoft_s& u = *found ["N"];
  // The id proves that this N is the product with the updater on disk, not 105, which has nothing
  // to run.
  EXPECT_EQ (u.product_id, 106u);
  ASSERT_EQ (u.launch_configs.size (), 1u);
  EXPECT_EQ (u.launch_configs.at (0).executable_path, upd + L"\\upd.exe");
  EXPECT_TRUE (u.uses_updater);
  EXPECT_EQ (u.GetDetailsRows () [2].second, "Updater (registry value not written yet)");
  EXPECT_TRUE (log.has ("using its updater: " + OV_WideToUTF8 (upd) + "\\upd.exe"));

  // 107: a first executable missing drops the game.
  EXPECT_TRUE (log.has ("Ubisoft Connect game First is not installed: its executable is missing (" + OV_WideToUTF8 (first) +
                        "\\first.exe); skipping..."));
  // 108: the capitalised name gives way to the uninstall name.
  EXPECT_EQ (found ["Caps Game"]->uninstall_name, "Caps Game");
  // 109: nothing at all, named after its folder.
  EXPECT_TRUE (log.has ("Ubisoft Connect product 109 has no configuration in the client's cache"));
  EXPECT_TRUE (log.has ("Could not find the executable of Ubisoft Connect game Nothing Here (" + OV_WideToUTF8 (nothing) + "); skipping..."));
  // 110 borrowed 200's configuration.
  EXPECT_TRUE (log.has ("Ubisoft Connect product 110 has no configuration in the client's cache; using the configuration of product 200 (Lender), whose executable is in its install folder"));
  // The lender is found through the disk: 200's configuration names bin\lent.exe, and that file
  // exists in the borrower's folder. The game keeps its own uninstall name and does not become
  // "Lender".
  const app_record_ubisoft_s& b = *found ["Borrower Game"];
  EXPECT_EQ (b.lending_product_id, 200u);
  EXPECT_TRUE (b.has_configuration);
  EXPECT_EQ (b.GetDetailsRows () [4].second, "Borrowed from product 200");
  // 111: its folder is gone.
  EXPECT_TRUE (log.has ("The install folder of Ubisoft Connect product 111 does not exist (" + OV_WideToUTF8 (games) + "\\NotThere); skipping..."));

  // The scan's snapshot equals the poll's own: nothing to report.
  storetest::FrameClock clock;
  // The clock is set only after the scan, so the poll compares the unchanged client with the
  // snapshot that scan stored. The registry key for the arguments is removed afterwards.
  clock.set (77);
  EXPECT_FALSE (NARO_Ubisoft_PollInstallChanges ());
  ubisofttest::DeleteTree (argKey);
}

namespace
{
  uint32_t g_now = 0, g_step = 0;
  // Time advances before each value is returned, so two successive looks are exactly g_step apart.
  // g_now is never reset, which does no harm as long as only differences are used.
  uint32_t _SteppingClock (void) { return g_now += g_step; }   // every look g_step ms later
}

TEST (UbisoftScanner, NamesSlowProducts)
{
  ovtest::LogCapture  log;
  ubisofttest::Client client (L"scan-slow");
  const std::wstring  game = client / L"Games\\Slow";
  storetest::MakeFile (game + L"\\slow.exe");
  client.writeConfigurations (wire_s ().product (61, ubisofttest::Config ("Slow", { "slow.exe" })).bytes);
  client.install (L"61", game);

  NARO_Ubisoft_SetElapsedClock (_SteppingClock);
  app_list_t list;
  // A product is reported only above 100 ms. With steps of 100 its two looks differ by exactly 100
  // and stay silent; with 101 the message appears. Reading the configurations is timed by two
  // looks as well, hence "in 100 ms".
  g_step = 100;   // the product's timer looks twice: 100 ms is not slow
  NARO_Ubisoft_GetInstalledAppIDs (list);
  EXPECT_TRUE (log.has ("Read 1 Ubisoft Connect product configurations in 100 ms."));
  EXPECT_FALSE (log.has ("Ubisoft Connect product 61 took "));
  g_step = 101;
  NARO_Ubisoft_GetInstalledAppIDs (list);
  // The replaced clock applies beyond this test, so it is taken out before the checks, and a
  // failing one cannot leave it in place.
  NARO_Ubisoft_SetElapsedClock (nullptr);
  // The same list went through both scans. Each scan adds its record without clearing the list, so
  // the one game is in it twice.
  EXPECT_EQ (list.size (), 2u);
  // Both scans wrote to the same log, so a count of one ties the message to the second scan.
  EXPECT_EQ (log.count ("Ubisoft Connect product 61 took 101 ms to scan."), 1u);
}
