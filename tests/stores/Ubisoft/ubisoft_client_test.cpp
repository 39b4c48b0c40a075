// The client's registry and folders, and the install-change poll.
#include <gtest/gtest.h>

#include <harness/log_capture.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/ubisoft_test_support.h"

using ubisofttest::wire_s;

TEST (UbisoftClient, ReadsTheInstallList)
{
  ovtest::LogCapture log;
  {
    ubisofttest::Client client (L"installs-none");
    EXPECT_TRUE (NARO_Ubisoft_GetInstalls ().empty ());   // no "Installs" key
    EXPECT_TRUE (log.messages ().empty ());
  }
  ubisofttest::Client client (L"installs");
  client.install (L"12", client / L"Twelve");
  client.install (L"abc", client / L"Letters");
  client.install (L"0", client / L"Zero");
  client.install (L"-5", client / L"Negative");
  client.install (L"4294967296", client / L"TooBig");
  client.install (L"012", client / L"Twelve\\", L"fr-FR");
  client.install (L"13", L"");
  const std::vector<ubisoft_install_s> list = NARO_Ubisoft_GetInstalls ();
  std::vector<std::wstring> seen;
  for (const ubisoft_install_s& i : list)
    seen.push_back (std::to_wstring (i.id) + L"|" + i.folder + L"|" + i.language);
  std::sort (seen.begin (), seen.end ());
  EXPECT_EQ (seen, (std::vector<std::wstring> { L"12|" + (client / L"Twelve") + L"|en-US",
                                                 L"12|" + (client / L"Twelve") + L"|fr-FR" }));
  EXPECT_EQ (log.count ("Ubisoft Connect product 13 has no install folder; skipping..."), 1u);
  EXPECT_EQ (log.count ("skipping"), 1u);   // letters, 0 and out-of-range names are silent
}

TEST (UbisoftClient, FolderDownloadsAndAvailability)
{
  {
    ubisofttest::Client missing (L"client-missing", false);
    EXPECT_EQ (NARO_Ubisoft_GetClientFolder (), L"");
    EXPECT_FALSE (NARO_Ubisoft_IsClientAvailable ());
  }
  ubisofttest::Client client (L"client");
  // Stored as "<folder>\": normalised.
  EXPECT_EQ (NARO_Ubisoft_GetClientFolder (), client.folder ());
  ubisofttest::SetValue (NARO_Ubisoft_LauncherKey, L"InstallDir", [&] {
    std::wstring slashes = client.folder () + L"/";
    std::replace (slashes.begin (), slashes.end (), L'\\', L'/');
    return slashes;
  } ());
  EXPECT_EQ (NARO_Ubisoft_GetClientFolder (), client.folder ());

  // Available only with the folder, upc.exe and the "uplay" handler.
  EXPECT_FALSE (NARO_Ubisoft_IsClientAvailable ());
  client.writeClientExe ();
  EXPECT_FALSE (NARO_Ubisoft_IsClientAvailable ());
  {
    storetest::LinkHandler handler (L"uplay", client / L"unused.txt");
    EXPECT_TRUE (NARO_Ubisoft_IsClientAvailable ());
  }
  EXPECT_FALSE (NARO_Ubisoft_IsClientAvailable ());

  const std::wstring game = client / L"Game";
  storetest::MakeFolders (game + L"\\uplay_download\\77");
  EXPECT_TRUE (NARO_Ubisoft_IsDownloading (game, 77));
  EXPECT_FALSE (NARO_Ubisoft_IsDownloading (game, 78));   // another product's download
  EXPECT_FALSE (NARO_Ubisoft_IsDownloading (game, 0));
  EXPECT_FALSE (NARO_Ubisoft_IsDownloading (L"", 77));
}

TEST (UbisoftPoll, ReportsEachChangeOnce)
{
  storetest::FrameClock clock;
  ubisofttest::Client   client (L"poll");
  const std::wstring    game = client / L"Games\\Poll";
  storetest::MakeFile (game + L"\\poll.exe");
  const std::wstring exeKey = L"SOFTWARE\\NaroTest\\UbisoftPoll";
  const std::string  config = ubisofttest::Config ("Poll", { "poll.exe" }) +
    "        - path:\n            register: HKEY_LOCAL_MACHINE\\SOFTWARE\\NaroTest\\UbisoftPoll\\Exe\n";
  client.writeConfigurations (wire_s ().product (55, config).product (56, "other: 1\n").bytes);
  client.install (L"55", game);

  clock.set (1000);
  EXPECT_FALSE (NARO_Ubisoft_PollInstallChanges ());   // before any scan
  app_list_t list;
  NARO_Ubisoft_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);

  uint32_t now = 1000;
  // Each poll runs more than 5000 ms after the last one.
  auto poll = [&] { now += NARO_Ubisoft_PollIntervalMs + 1; clock.set (now); return NARO_Ubisoft_PollInstallChanges (); };
  EXPECT_FALSE (poll ());

  client.install (L"56", client / L"Games\\Other");
  storetest::MakeFolders (client / L"Games\\Other");
  EXPECT_TRUE (poll ());
  EXPECT_FALSE (poll ());
  client.uninstall (L"56");
  EXPECT_TRUE (poll ());
  EXPECT_FALSE (poll ());

  storetest::MakeFolders (game + L"\\uplay_download\\55");
  EXPECT_TRUE (poll ());
  EXPECT_FALSE (poll ());

  // The client writes the executable's registry value; writing the same value again is no change.
  ubisofttest::SetValue (exeKey, L"Exe", game + L"\\poll.exe");
  EXPECT_TRUE (poll ());
  ubisofttest::SetValue (exeKey, L"Exe", game + L"\\poll.exe");
  EXPECT_FALSE (poll ());

  // A cache change that leaves 55's text alone is not reported.
  client.writeConfigurations (wire_s ().product (55, config).product (56, "other: 2, longer\n").bytes);
  EXPECT_FALSE (poll ());

  // Polls within the interval stay idle and keep the last run's time.
  client.uninstall (L"55");
  clock.set (now + 4999);
  EXPECT_FALSE (NARO_Ubisoft_PollInstallChanges ());
  clock.set (now + 5000);
  EXPECT_FALSE (NARO_Ubisoft_PollInstallChanges ());
  clock.set (now + 5001);
  EXPECT_TRUE (NARO_Ubisoft_PollInstallChanges ());
  ubisofttest::DeleteTree (exeKey);
}

TEST (UbisoftPoll, ThrottleSurvivesTheClockWrap)
{
  storetest::FrameClock clock;
  ubisofttest::Client   client (L"poll-wrap");
  app_list_t            list;
  NARO_Ubisoft_GetInstalledAppIDs (list);   // no installs: stores the snapshot
  client.install (L"31", client / L"Games\\Wrap");
  storetest::MakeFolders (client / L"Games\\Wrap");

  // The first poll runs at once, even with the clock past 2^31.
  clock.set (0x80000100u);
  EXPECT_TRUE (NARO_Ubisoft_PollInstallChanges ());
  // A run shortly before the wrap: the interval ends before it, the next look after it.
  client.uninstall (L"31");
  clock.set (0xFFFFEC00u);
  EXPECT_TRUE (NARO_Ubisoft_PollInstallChanges ());
  client.install (L"31", client / L"Games\\Wrap");
  clock.set (0xFFFFEC00u + 4000u);
  EXPECT_FALSE (NARO_Ubisoft_PollInstallChanges ());
  clock.set (0xFFFFEC00u + 6000u);   // wrapped to 880
  EXPECT_TRUE (NARO_Ubisoft_PollInstallChanges ());
}

TEST (UbisoftPoll, SignatureParsedOnlyWhenTheTextChanges)
{
  ubisofttest::Client client (L"signature");
  const std::wstring  key = L"SOFTWARE\\NaroTest\\UbisoftSig";
  ubisofttest::SetValue (key, L"A", L"alpha");
  ubisofttest::SetValue (key, L"B", L"beta");
  const std::string text =
    "root:\n  start_game:\n    online:\n      executables:\n"
    "        - path:\n            register: HKLM\\SOFTWARE\\NaroTest\\UbisoftSig\\A\n"
    "          arguments_register: HKLM\\SOFTWARE\\NaroTest\\UbisoftSig\\Missing\n"
    "        - path:\n            relative: x.exe\n          arguments_register: HKLM\\SOFTWARE\\NaroTest\\UbisoftSig\\B\n";
  EXPECT_EQ (NARO_Ubisoft_GetRegistrySignature (9, text), "alpha;;beta;");

  // The references are kept per product while the text's hash stays: changed by hand,
  // the changed list is what is read.
  ubisoft_signature_cache_s& cache = NARO_Ubisoft_SignatureCache ();
  cache.products [9].references = { "HKLM\\SOFTWARE\\NaroTest\\UbisoftSig\\B" };
  EXPECT_EQ (NARO_Ubisoft_GetRegistrySignature (9, text), "beta;");
  EXPECT_EQ (NARO_Ubisoft_GetRegistrySignature (9, text + "\n"), "alpha;;beta;");
  EXPECT_EQ (NARO_Ubisoft_GetRegistrySignature (9, ""), "");

  ubisoft_install_s install;
  install.id       = 9;
  install.folder   = L"C:\\G";
  install.language = L"en-US";
  EXPECT_EQ (NARO_Ubisoft_MakeStateLine (install, "", 4, true), "9|C:\\G|en-US|14695981039346656037|4|downloading|\n");
  ubisofttest::DeleteTree (key);
}
