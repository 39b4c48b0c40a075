// The decisions of an update check, fed directly: slots, status bits, schedule, channels,
// the offer, installer names and URLs, and the texts.
#include <gtest/gtest.h>

#include <windows.h>
#include <wintrust.h>

#include <nlohmann/json.hpp>

#include <utility/ov_utility/ov_text.h>
#include <utility/updater/naro_updater_rules.h>

namespace
{
  using Info = NARO_Updater::UpdateInfo;
  using Json = nlohmann::json;

  // Versions 1.2.5 .. 1.2.2 on Website (newest first), one on Discord only.
  Json Manifest (void)
  {
    const auto version = [] (const char* name, const char* notes) {
      return Json { { "Name", name }, { "Description", std::string ("Orvane ") + name }, { "Branches", { "Website" } },
                    { "ReleaseNotes", notes }, { "Installer", std::string ("https://cdn.example/Orvane_") + name + ".exe" },
                    { "SHA256", std::string (64, 'a') } };
    };
    Json discordOnly = version ("1.3.0", "discord");
    discordOnly ["Branches"] = { "Discord" };
    return Json { { "Branches", { { { "Name", "Website" }, { "Description", "Release" } },
                                  { { "Name", "Discord" }, { "Description", "Testing" } } } },
                  { "Versions", { discordOnly, version ("1.2.5", "five"), version ("1.2.4", ""), version ("1.2.3", "three"),
                                  version ("1.2.2", "two") } } };
  }

  std::string Block (const NARO_Updater::ChangesText& b) { return std::string (b.text.begin (), b.text.end ()); }
}

TEST (UpdaterRules, SlotsRotateAroundTheUIsSlot)
{
  // lastWritten, uiIndex -> slot
  const int cases [][3] = { { 0, 0, 1 }, { 1, 1, 2 }, { 2, 2, 0 }, { 0, 1, 2 }, { 1, 2, 0 }, { 2, 0, 1 } };
  for (const auto& c : cases)
  {
    const int slot = NARO_Updater_PickSlot (c [0], c [1]);
    EXPECT_EQ (slot, c [2]) << c [0] << "," << c [1];
    EXPECT_NE (slot, c [1]) << "never the UI's slot";
    EXPECT_NE (slot, c [0]) << "never the slot published last";
  }
}

TEST (UpdaterRules, OfferBitFollowsNewerForcedOrAVerifiedRollback)
{
  const uint32_t cases [][2] = { { 0, 0 }, { 0x02, 0x03 }, { 0x40 | 0x04, 0x45 }, { 0x04, 0x04 }, { 0x04 | 0x08, 0x0D },
                                 { 0x08, 0x08 }, { 0x10 | 0x04, 0x14 }, { 0x20 | 0x02, 0x23 } };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_Updater_OfferBit (c [0]), c [1]) << std::hex << c [0];
}

TEST (UpdaterRules, ScheduleTable)
{
  using A = naro_file_age_e;
  struct Case { const char* why; bool force; int check; bool low; A repo; bool patrons; A lc; bool manifest, lcFetch, examine; };
  const Case cases [] = {
    { "forced: manifest, never lc.json",     true,  0, true,  A::Fresh,      true,  A::Missing, true,  false, true  },
    { "never: nothing, no versions",         false, 0, false, A::Missing,    false, A::Missing, false, false, false },
    { "low bandwidth: nothing",              false, 2, true,  A::Missing,    false, A::Missing, false, false, false },
    { "weekly, 3 days old: nothing new",     false, 1, false, A::Fresh,      true,  A::Fresh,   false, false, true  },
    { "weekly, 8 days old: both",            false, 1, false, A::Stale,      true,  A::Fresh,   true,  false, true  },
    { "weekly, patrons missing: both",       false, 1, false, A::Fresh,      false, A::Fresh,   true,  false, true  },
    { "weekly, manifest missing",            false, 1, false, A::Missing,    true,  A::Stale,   true,  true,  true  },
    { "each launch",                         false, 2, false, A::Fresh,      true,  A::Missing, true,  true,  true  },
    { "manifest attributes unreadable",      false, 2, false, A::Unreadable, false, A::Unreadable, false, false, true },
  };
  for (const Case& c : cases)
  {
    const naro_update_schedule_s s = NARO_Updater_Schedule (c.force, c.check, c.low, c.repo, c.patrons, c.lc);
    EXPECT_EQ (s.manifest, c.manifest) << c.why;
    EXPECT_EQ (s.patrons, c.manifest) << c.why;
    EXPECT_EQ (s.lc, c.lcFetch) << c.why;
    EXPECT_EQ (s.examine, c.examine) << c.why;
  }
  // Ages: 7 days exactly is not yet stale.
  const uint64_t written = 130000000000000000ull;
  EXPECT_EQ (NARO_Updater_AgeOf (written, written + NARO_UPDATER_MAX_AGE), naro_file_age_e::Fresh);
  EXPECT_EQ (NARO_Updater_AgeOf (written, written + NARO_UPDATER_MAX_AGE + 1), naro_file_age_e::Stale);
}

TEST (UpdaterRules, FallbackChannels)
{
  const char* cases [][2] = { { "Testing", "Discord" }, { "Release", "Website" }, { "Compatibility", "Ancient" },
                              { "Nightly", "Website" }, { "ReleaseTesting", "Website" }, { "testing", "Website" },
                              { "Old-Ancient", "Ancient" } };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_Updater_FallbackChannel (c [0]), c [1]) << c [0];
}

TEST (UpdaterRules, ChannelsInFileOrder)
{
  std::vector<NARO_Updater::channel_s> channels;
  EXPECT_TRUE (NARO_Updater_ReadChannels (Manifest (), "Discord", channels));
  ASSERT_EQ (channels.size (), 2u);
  EXPECT_EQ (channels [0], (NARO_Updater::channel_s { "Website", "Release" }));
  channels.clear ();
  EXPECT_FALSE (NARO_Updater_ReadChannels (Manifest (), "Testing", channels));
  Json bad = Manifest ();
  bad ["Branches"][1]["Name"] = 5;
  EXPECT_THROW (NARO_Updater_ReadChannels (bad, "Website", channels), nlohmann::json::type_error);
}

TEST (UpdaterRules, InstalledInTheMiddle)
{
  Info info;
  std::string error;
  const naro_update_offer_s offer = NARO_Updater_ExamineVersions (Manifest (), "Website", "1.2.3", false, { }, info, &error);
  EXPECT_TRUE (error.empty ()) << error;
  ASSERT_TRUE (offer.found);
  EXPECT_EQ (offer.url, "https://cdn.example/Orvane_1.2.5.exe");
  EXPECT_EQ (offer.sha256, std::string (64, 'a'));
  EXPECT_EQ (info.version, "1.2.5");
  EXPECT_EQ (info.installerFile, L"Orvane_1.2.5.exe");
  EXPECT_EQ (info.description, "Orvane 1.2.5");
  EXPECT_EQ (info.status, 0x02u);
  EXPECT_EQ (info.newestDescription, "Orvane 1.2.5");
  EXPECT_EQ (info.installedDescription, "Orvane 1.2.3");
  EXPECT_TRUE (info.rollbackAvailable);
  EXPECT_EQ (info.releaseNotes, "Orvane 1.2.5  -[ Newest update available! ]-\n=================\nfive"
                                "\n\n\nOrvane 1.2.4\n=================\nNo listed changes.");
  EXPECT_EQ (info.history, "Orvane 1.2.5  -[ Update available! ]-\n=================\nfive"
                           "\n\n\nOrvane 1.2.4\n=================\nNo listed changes."
                           "\n\n\nOrvane 1.2.3  -[ This is the version currently installed! ]-\n=================\nthree"
                           "\n\n\nOrvane 1.2.2\n=================\ntwo");
}

TEST (UpdaterRules, RollbackOffersTheFirstOlderVersion)
{
  Info info;
  std::string error;
  const naro_update_offer_s offer = NARO_Updater_ExamineVersions (Manifest (), "Website", "1.2.3", true, { }, info, &error);
  ASSERT_TRUE (offer.found);
  EXPECT_EQ (info.version, "1.2.2");
  EXPECT_EQ (info.status, 0x04u);
  EXPECT_FALSE (info.rollbackAvailable);
  EXPECT_EQ (info.releaseNotes, "Orvane 1.2.5  -[ Newest update available! ]-\n=================\nfive"
                                "Orvane 1.2.4  -[ Newest update available! ]-\n=================\nNo listed changes.");
  EXPECT_EQ (info.releaseNotes.find ("two"), std::string::npos);
}

TEST (UpdaterRules, FirstListedVersionDecides)
{
  struct Case { const char* why; const char* installed; bool found; uint32_t status; const char* version; };
  const Case cases [] = {
    { "installed is the newest: no offer", "1.2.5", false, 0,    ""      },
    { "installed is newer: a downgrade",   "1.3.9", true,  0x04, "1.2.5" },
    { "24.10.1 newer than 24.9.30",        "0.9",   true,  0x02, "1.2.5" },
  };
  for (const Case& c : cases)
  {
    Info info;
    std::string error;
    const naro_update_offer_s offer = NARO_Updater_ExamineVersions (Manifest (), "Website", c.installed, false, { }, info, &error);
    EXPECT_EQ (offer.found, c.found) << c.why;
    EXPECT_EQ (info.status, c.status) << c.why;
    EXPECT_EQ (info.version, c.version) << c.why;
    if (! c.found)
    {
      EXPECT_TRUE (info.releaseNotes.empty ()) << c.why;
    }
  }
}

TEST (UpdaterRules, AWrongTypeEndsTheWalkWithTheLibrarysText)
{
  Json manifest = Manifest ();
  manifest ["Versions"][3]["Name"] = 5;  // 1.2.3
  Info info;
  std::string error;
  const naro_update_offer_s offer = NARO_Updater_ExamineVersions (manifest, "Website", "1.2.3", false, { }, info, &error);
  EXPECT_NE (error.find ("type must be string, but is number"), std::string::npos) << error;
  EXPECT_TRUE (offer.found) << "the offer made before the error stays";
  EXPECT_EQ (info.version, "1.2.5");
}

TEST (UpdaterRules, InstallerNamesStayInTheVersionFolder)
{
  const std::pair<const char*, const wchar_t*> cases [] = {
    { "https://h/x/Orvane_1.2.5.exe", L"Orvane_1.2.5.exe" }, { "https://h/x/", L"" }, { "https://h/x/..", L"" },
    { "https://h/x/a\\..\\evil.exe", L"" }, { "https://h/x/c:evil.exe", L"" }, { "https://h/x/.", L"" },
    { "https://h/x/name.exe.", L"" }, { "Setup.exe", L"Setup.exe" },
    // Only programs: a script would run on its checksum alone.
    { "https://h/x/setup.cmd", L"" }, { "https://h/x/Setup.BAT", L"" }, { "https://h/x/ORVANE.EXE", L"ORVANE.EXE" },
    { "https://h/x/.exe", L"" }, { "https://h/x/setup.exe.cmd", L"" },
  };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_Updater_InstallerFileName (c.first), c.second) << c.first;

  // A version whose installer is no program is shown, but gives no installer file to fetch.
  Json manifest = Manifest ();
  manifest ["Versions"][1]["Installer"] = "https://cdn.example/setup.cmd";
  Info info;
  std::string error;
  const naro_update_offer_s offer = NARO_Updater_ExamineVersions (manifest, "Website", "1.2.3", false, { }, info, &error);
  EXPECT_TRUE (offer.found);
  EXPECT_EQ (info.version, "1.2.5");
  EXPECT_TRUE (info.installerFile.empty ());
}

// The answer of the signature check: "no verifier" passes on the checksum alone only
// without a pinned publisher and for a start that is not elevated.
TEST (UpdaterRules, TrustFromTheSignatureCheck)
{
  using T = naro_file_trust_e;
  struct Case { LONG result; const wchar_t* signer; const wchar_t* publisher; bool elevated; T trust; };
  const Case cases [] = {
    { 0,                            L"Halvern", L"",        false, T::Trusted },
    { 0,                            L"Halvern", L"Halvern", false, T::Trusted },
    { 0,                            L"Mallory", L"Halvern", false, T::Untrusted },
    { TRUST_E_NOSIGNATURE,          L"",        L"",        false, T::Untrusted },
    { TRUST_E_PROVIDER_UNKNOWN,     L"",        L"",        false, T::Unavailable },
    { TRUST_E_SUBJECT_FORM_UNKNOWN, L"",        L"",        false, T::Unavailable },
    { TRUST_E_SUBJECT_FORM_UNKNOWN, L"",        L"Halvern", false, T::Untrusted },
    { TRUST_E_PROVIDER_UNKNOWN,     L"",        L"Halvern", false, T::Untrusted },
    { TRUST_E_ACTION_UNKNOWN,       L"",        L"",        true,  T::Untrusted },
    { TRUST_E_PROVIDER_UNKNOWN,     L"",        L"",        true,  T::Untrusted },
    { 0,                            L"Anyone",  L"",        true,  T::Trusted },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Util_TrustFromVerifyResult (c.result, c.signer, c.publisher, c.elevated), c.trust)
      << std::hex << c.result << " " << OV_WideToUTF8 (c.publisher) << " " << c.elevated;
}

TEST (UpdaterRules, InstallerUrlsComeOverHttpsOrTheLoopbackEndpoint)
{
  struct Case { const wchar_t* url; const wchar_t* origin; bool allowed; };
  const Case cases [] = {
    { L"https://cdn.example/Orvane.exe",          L"https://data.example",       true  },
    { L"http://cdn.example/Orvane.exe",           L"https://data.example",       false },
    { L"http://127.0.0.1:8000/Orvane.exe",        L"http://127.0.0.1:8000",      true  },
    { L"http://127.0.0.1:8001/Orvane.exe",        L"http://127.0.0.1:8000",      false },
    { L"http://127.0.0.1:80001/x",                L"http://127.0.0.1:8000",      false },
    { L"http://127.0.0.1:8000@evil.example/x",    L"http://127.0.0.1:8000",      false },
    { L"http://evil.example/Orvane.exe",          L"http://evil.example",        false },
    { L"ftp://cdn.example/Orvane.exe",            L"https://data.example",       false },
    { L"https://",                                L"https://data.example",       false },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Updater_InstallerUrlAllowed (c.url, c.origin), c.allowed) << c.url;
}

TEST (UpdaterRules, EndpointOrigins)
{
  EXPECT_EQ (NARO_Updater_PickOrigin (L"http://127.0.0.1:9000", L"https://d"), L"http://127.0.0.1:9000");
  EXPECT_EQ (NARO_Updater_PickOrigin (L"http://example.com", L"https://d"), L"https://d") << "http only for loopback";
  EXPECT_EQ (NARO_Updater_PickOrigin (L"https://example.com/path", L"https://d"), L"https://d");
  EXPECT_EQ (NARO_Updater_PickOrigin (L"", L"https://d"), L"https://d");
  EXPECT_EQ (NARO_Updater_OriginHost (L"http://127.0.0.1:9000"), L"127.0.0.1");
  EXPECT_EQ (NARO_Updater_OriginHost (L"https://[::1]:9000"), L"[::1]");
  EXPECT_EQ (NARO_Updater_OriginHost (L"https://data.example"), L"data.example");
}

TEST (UpdaterTexts, PatronsKeepNamesWithALetter)
{
  const std::string file = "Alice\n\n12345\n \xC3\x89mile spaced \r\n";
  const std::wstring names = NARO_Updater_ParsePatrons (file, 1);
  EXPECT_TRUE (names == L"Alice\n \u00C9mile spaced " || names == L" \u00C9mile spaced \nAlice") << OV_WideToUTF8 (names);
  EXPECT_EQ (NARO_Updater_ParsePatrons ("", 1), L"");
  EXPECT_EQ (NARO_Updater_ParsePatrons ("42\n--\n", 1), L"");
  // Different seeds give independent orders: some seed differs from seed 1.
  std::string many;
  for (int i = 0; i < 20; ++i)
    many += "name" + std::string (1, static_cast<char> ('a' + i)) + "\n";
  const std::wstring first = NARO_Updater_ParsePatrons (many, 1);
  bool differs = false;
  for (uint32_t seed = 2; seed < 6 && ! differs; ++seed)
    differs = NARO_Updater_ParsePatrons (many, seed) != first;
  EXPECT_TRUE (differs);
}

TEST (UpdaterTexts, ChangesFile)
{
  const NARO_Updater::ChangesText b = NARO_Updater_ChangesFromFile ("\n1234567\n12345\n");
  EXPECT_EQ (Block (b), std::string ("\n1234567\n12345\0\0", 16));
  EXPECT_FLOAT_EQ (b.lines, 4.5f);
  EXPECT_EQ (b.longest, 7u);
  EXPECT_EQ (b.measuredFontSize, 0.0f);
  const NARO_Updater::ChangesText empty = NARO_Updater_ChangesFromFile ("");
  EXPECT_TRUE (empty.text.empty ());
  EXPECT_EQ (empty.lines, 0.0f);
  const NARO_Updater::ChangesText oneEmptyLine = NARO_Updater_ChangesFromFile ("\n");
  EXPECT_EQ (Block (oneEmptyLine), std::string ("\0\0", 2)) << "an empty box, not the placeholder";
}

TEST (UpdaterTexts, BlocksCountWrappedLines)
{
  const NARO_Updater::ChangesText notes = NARO_Updater_ReleaseNotesBlock ("one\ntwo\nthree");
  EXPECT_FLOAT_EQ (notes.lines, 6.5f);
  EXPECT_EQ (notes.longest, 5u);
  EXPECT_EQ (Block (notes), std::string ("\none\ntwo\nthree\n\0\0", 17));
  const NARO_Updater::ChangesText history = NARO_Updater_HistoryBlock ("one\ntwo\nthree");
  EXPECT_FLOAT_EQ (history.lines, 5.0f);
  const NARO_Updater::ChangesText crlf = NARO_Updater_HistoryBlock ("one\r\ntwo\r\nthree");
  EXPECT_EQ (Block (crlf), Block (history)) << "carriage returns are dropped";
  EXPECT_FLOAT_EQ (crlf.lines, history.lines);
  EXPECT_TRUE (NARO_Updater_ReleaseNotesBlock ("").text.empty ());
  EXPECT_TRUE (NARO_Updater_HistoryBlock ("").text.empty ());
  EXPECT_EQ (NARO_Updater_ChangesFileBytes (notes), "\none\ntwo\nthree\n") << "changes.txt: LF, the text, LF, no NUL";
}

TEST (UpdaterTexts, WrapsAt110Columns)
{
  std::string words;
  for (int i = 0; i < 30; ++i)
    words += "word" + std::to_string (i) + " ";
  const std::string wrapped = NARO_Util_WrapText (words, 110);
  size_t at = 0, lines = 0;
  while (at <= wrapped.size ())
  {
    size_t end = wrapped.find ('\n', at);
    if (end == std::string::npos)
      end = wrapped.size ();
    EXPECT_LE (end - at, 110u);
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ (lines, 2u);
  EXPECT_EQ (wrapped.substr (0, 106), words.substr (0, 106));
  EXPECT_NE (wrapped.back (), '\n') << "no final line feed";
  EXPECT_EQ (NARO_Util_WrapText ("a\n\nb", 110), "a\n\nb") << "blank lines stay";
}
