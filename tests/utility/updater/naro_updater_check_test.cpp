// One update check against a loopback server: what is fetched, what the record says and
// what is left in the data folder.
#include "updater_fixture.h"

#include <nlohmann/json.hpp>

#include <utility/ov_utility/naro_messages.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/ov_text.h>

using namespace updatertest;

namespace
{
  using Json = nlohmann::json;

  // One version entry of the manifest. The defaults describe a good offer, so { "1.2.5" } alone
  // has the right digest and an address on the test server, and a test states only what differs.
  struct version_s
  {
    std::string name;
    std::string sha = kInstallerSha;  // "-" leaves the member out
    std::string installer;            // empty: the server's /Orvane_<name>.exe
  };

  // Builds a manifest that lists the versions in the order given, all in one channel. Both
  // channels are declared whatever the argument, so a channel can exist without having a version.
  std::string ManifestText (const std::vector<version_s>& versions, const char* channel = "Website")
  {
    // An explicit array, as a default-constructed value would be written as null when there are no
    // versions.
    Json list = Json::array ();
    for (const version_s& v : versions)
    {
      Json entry { { "Name", v.name }, { "Description", "Orvane " + v.name }, { "Branches", { channel } },
                   { "ReleaseNotes", "notes " + v.name },
                   { "Installer", v.installer.empty () ? Server ().urlUTF8 ("/Orvane_" + v.name + ".exe") : v.installer } };
      // An empty digest is still written as an empty string. A missing member and an empty one are
      // thus separate cases.
      if (v.sha != "-")
        entry ["SHA256"] = v.sha;
      list.push_back (entry);
    }
    const Json doc { { "Main", { { "Branches", { { { "Name", "Website" }, { "Description", "Release" } },
                                                 { { "Name", "Discord" }, { "Description", "Testing" } } } },
                                 { "Versions", list } } } };
    return doc.dump ();
  }

  // Puts a complete, working set of replies on the loopback server, and tells the requests of one
  // check from those before it. Tests add the manifest themselves and override single replies.
  class UpdateCheck : public UpdaterTest
  {
  protected:
    void SetUp (void) override
    {
      UpdaterTest::SetUp ();
      Server ().set ("/patrons.txt", 200, "Alice\nBob\n");
      Server ().set ("/lc.json", 200, "{}");
      Server ().set ("/Orvane_1.2.5.exe", 200, kInstallerBody);
      Server ().set ("/Orvane_1.2.2.exe", 200, kInstallerBody);
      // The connection ends two bytes into the installer; with no length announced, only
      // the digest can tell.
      ovtest::LoopbackServer::reply_s cut;
      cut.body   = std::string (kInstallerBody, 2);
      cut.length = false;
      Server ().set ("/cut/Orvane_1.2.5.exe", cut);
    }

    // Runs one check and returns its record. Both flags are written on every call, so a request
    // left from an earlier check of the same updater does not carry over. The count of requests so
    // far is taken just before the check, which makes it the starting point for Requests.
    NARO_Updater::UpdateInfo Check (NARO_Updater& updater, bool force = false, bool rollback = false)
    {
      updater.forceCheck        = force;
      updater.rollbackRequested = rollback;
      m_before = Server ().targets ().size ();
      NARO_Updater::UpdateInfo info;
      updater.PerformUpdateCheck (info);
      return info;
    }

    // The request paths (without query) since the last Check.
    std::vector<std::string> Requests (void)
    {
      std::vector<std::string> out;
      const std::vector<std::string> all = Server ().targets ();
      for (size_t i = m_before; i < all.size (); ++i)
        out.push_back (all [i].substr (0, all [i].find ('?')));
      return out;
    }

    bool Requested (const std::string& path)
    {
      for (const std::string& r : Requests ())
        if (r == path)
          return true;
      return false;
    }

    size_t m_before = 0;
  };
}

TEST_F (UpdateCheck, InstallersByDigest)
{
  // One row is an offer, the file already on disk and the result of the signature check, with the
  // status, the traffic and the file expected afterwards.
  struct Case
  {
    const char* why;
    version_s   offer;
    const char* present;      // bytes already in the Version folder, or null
    int         trust;
    uint32_t    status;
    bool        downloads;
    bool        kept;         // the file is there afterwards
  };
  // The same digest in upper-case hex. Its row expects a refusal, so digests are compared as
  // lower-case text.
  const std::string upper = [] { std::string s = kInstallerSha; for (char& c : s) c = static_cast<char> (toupper (c)); return s; } ();
  // In these rows bit 0x08 is set exactly where a verified installer is kept, and 0x20 where
  // getting or verifying one failed: 0x0B is 0x08 + 0x03 and 0x23 is 0x20 + 0x03. A refused
  // address leaves the plain 0x03, since nothing was tried. A file on disk that does not match is
  // deleted without a new download in the same check.
  const Case cases [] = {
    { "downloaded and matching",           { "1.2.5" },                                  nullptr, 0, 0x0B, true,  true  },
    { "present and matching: no download", { "1.2.5" },                                  "abc",   0, 0x0B, false, true  },
    { "wrong digest",                      { "1.2.5", std::string (64, '0') },           nullptr, 0, 0x23, true,  false },
    { "upper-case digest never matches",   { "1.2.5", upper },                           nullptr, 0, 0x23, true,  false },
    { "present but changed",               { "1.2.5" },                                  "abd",   0, 0x23, false, false },
    { "no digest: refused, file deleted",  { "1.2.5", "-" },                             "abc",   0, 0x23, false, false },
    { "empty digest",                      { "1.2.5", "" },                              nullptr, 0, 0x23, false, false },
    { "signature refused",                 { "1.2.5" },                                  nullptr, static_cast<int> (TRUST_E_NOSIGNATURE), 0x23, true, false },
    { "no verifier: the digest alone",     { "1.2.5" },                                  nullptr, static_cast<int> (TRUST_E_PROVIDER_UNKNOWN), 0x0B, true, true },
    { "http from another host refused",    { "1.2.5", kInstallerSha, "http://example.invalid/Orvane_1.2.5.exe" }, nullptr, 0, 0x03, false, false },
    { "backslash in the name: nothing",    { "1.2.5", kInstallerSha, "https://example.invalid/a\\Orvane_1.2.5.exe" }, nullptr, 0, 0x03, false, false },
    { "404: failed",                       { "1.2.5", kInstallerSha, Server ().urlUTF8 ("/missing/Orvane_1.2.5.exe") }, nullptr, 0, 0x23, true, false },
    { "cut body without a length: failed", { "1.2.5", kInstallerSha, Server ().urlUTF8 ("/cut/Orvane_1.2.5.exe") }, nullptr, 0, 0x23, true, false },
  };
  for (const Case& c : cases)
  {
    const std::wstring file = Data (L"Version\\Orvane_1.2.5.exe");
    // The rows use the same file name, so a file kept by the row before would otherwise count as
    // already present.
    DeleteFileW (file.c_str ());
    if (c.present != nullptr)
    {
      ASSERT_TRUE (ovtest::WriteFileText (file, c.present));
    }
    // 1.2.3 is the installed version, so the offer listed before it is an update.
    Server ().set ("/repository.json", 200, ManifestText ({ c.offer, { "1.2.3" } }));
    g_trust = c.trust;
    NARO_Updater updater;
    const NARO_Updater::UpdateInfo info = Check (updater);
    EXPECT_EQ (info.status, c.status) << c.why;
    // The offers use different paths on the server, so each has to be looked for. The two
    // example.invalid rows can never show up here, and for them the status tells that the address
    // was refused.
    EXPECT_EQ (Requested ("/Orvane_1.2.5.exe") || Requested ("/missing/Orvane_1.2.5.exe") ||
               Requested ("/cut/Orvane_1.2.5.exe"), c.downloads) << c.why;
    EXPECT_EQ (ovtest::FileExists (file), c.kept) << c.why;
    // No temporary file may stay behind, whether the download succeeded, failed or never began.
    EXPECT_FALSE (ovtest::FileExists (file + L".tmp")) << c.why;
    // The record carries a digest only together with a verified file, so whoever starts the
    // installer can rely on a filled digest.
    EXPECT_EQ (info.sha256, c.kept ? kInstallerSha : "") << c.why;
    EXPECT_EQ (info.version, "1.2.5") << c.why;
  }
}

TEST_F (UpdateCheck, ScheduleAndFiles)
{
  Server ().set ("/repository.json", 200, ManifestText ({ { "1.2.3" } }));
  // A message-only window: it is never visible but has a queue, so posted notifications can be
  // read back without a message loop.
  const HWND notify = CreateWindowExW (0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  const HWND savedNotify = NARO_Notify_hWnd;
  NARO_Notify_hWnd = notify;
  const auto repopulatePosted = [notify] {
    MSG msg;
    // Takes the message out of the queue, so each call answers for the time since the last one.
    // Only this one message is looked at.
    return PeekMessageW (&msg, notify, NARO_WM_SELECT_GAME, NARO_WM_SELECT_GAME, PM_REMOVE) != FALSE;
  };
  {
    NARO_Updater updater;
    const NARO_Updater::UpdateInfo info = Check (updater);
    EXPECT_TRUE (repopulatePosted ()) << "a new lc.json repopulates the library";
    EXPECT_TRUE (Requested ("/patrons.txt"));
    EXPECT_TRUE (Requested ("/lc.json"));
    EXPECT_TRUE (Requested ("/repository.json"));
    EXPECT_EQ (info.status, 0u) << "the first listed version is installed";
    // The two names may come in either order, and the line break at the end is gone.
    EXPECT_TRUE (info.patrons == "Alice\nBob" || info.patrons == "Bob\nAlice") << info.patrons;
    EXPECT_TRUE (ovtest::FileExists (Data (L"Assets\\lc.json")));
    bool stamped = false;
    for (const std::string& t : Server ().targets ())
      stamped = stamped || t.rfind ("/repository.json?t=", 0) == 0;
    EXPECT_TRUE (stamped);
  }
  {
    NARO_Updater updater;
    // With the file missing, an ordinary check would have a reason to fetch it, so its absence
    // from the requests is due to the forced check.
    DeleteFileW (Data (L"Assets\\lc.json").c_str ());
    Check (updater, true);
    EXPECT_FALSE (Requested ("/lc.json")) << "a forced check never fetches lc.json";
    EXPECT_FALSE (repopulatePosted ());
    EXPECT_TRUE (Requested ("/repository.json"));
  }
  {
    // Weekly with fresh files: nothing is fetched, the manifest on disk is used.
    NARO_RegistrySettings::GetInstance ().iCheckForUpdates = 1;
    // The block before deleted this file, so it is written again to count as fresh. The manifest
    // on disk is the one that block downloaded.
    ovtest::WriteFileText (Data (L"Assets\\lc.json"), "{}");
    NARO_Updater updater;
    const NARO_Updater::UpdateInfo info = Check (updater);
    EXPECT_TRUE (Requests ().empty ());
    EXPECT_EQ (info.channels.size (), 2u);
  }
  {
    // Never: nothing fetched, the versions not examined, the channels still read.
    NARO_RegistrySettings::GetInstance ().iCheckForUpdates = 0;
    // The server now offers a newer version. Status 0 and the empty history show that the offer
    // was neither fetched nor looked at.
    Server ().set ("/repository.json", 200, ManifestText ({ { "1.2.5" } }));
    NARO_Updater updater;
    const NARO_Updater::UpdateInfo info = Check (updater);
    EXPECT_TRUE (Requests ().empty ());
    EXPECT_EQ (info.channels.size (), 2u);
    EXPECT_TRUE (info.history.empty ());
    EXPECT_EQ (info.status, 0u);
  }
  // The global handle is put back before the window it pointed to is destroyed.
  NARO_Notify_hWnd = savedNotify;
  DestroyWindow (notify);
}

TEST_F (UpdateCheck, AFailedManifestKeepsTheCheckForced)
{
  Server ().set ("/repository.json", 404, "");
  Server ().set ("/patrons.txt", 404, "");
  // An older copy, which the failed download must not overwrite or delete.
  ASSERT_TRUE (ovtest::WriteFileText (Data (L"patrons.txt"), "Carol\n"));
  NARO_Updater updater;
  const NARO_Updater::UpdateInfo info = Check (updater, true);
  // A successful check would use up the request. Here the manifest could not be fetched, so the
  // flag stays set and the next attempt is forced again.
  EXPECT_TRUE (updater.forceCheck.load ()) << "kept for the retry";
  // The body of an error reply must not be stored as the manifest, or later checks would read it
  // from disk.
  EXPECT_FALSE (ovtest::FileExists (Data (L"Version\\repository.json")));
  EXPECT_EQ (info.patrons, "Carol") << "the old patrons.txt stays";
  EXPECT_EQ (info.status, 0u);
}

TEST_F (UpdateCheck, DowngradesAndRollbacks)
{
  // Newest first, with two versions above and one below 1.2.3, the version installed in the second
  // half.
  const std::string manifest = ManifestText ({ { "1.2.5" }, { "1.2.4" }, { "1.2.3" }, { "1.2.2" } });
  Server ().set ("/repository.json", 200, manifest);
  {
    // Installed newer than anything listed: an older offer, not downloaded.
    SetInstalled ("1.3.0");
    NARO_Updater updater;
    const NARO_Updater::UpdateInfo info = Check (updater);
    EXPECT_EQ (info.status, 0x04u);
    EXPECT_FALSE (Requested ("/Orvane_1.2.5.exe"));
    // Its verified installer present: offered.
    ASSERT_TRUE (ovtest::WriteFileText (Data (L"Version\\Orvane_1.2.5.exe"), kInstallerBody));
    // The same updater checks again, now with a matching file on disk. 0x0D is the 0x04 of the
    // older offer plus 0x08 and 0x01. The request test below covers only this second check.
    const NARO_Updater::UpdateInfo again = Check (updater);
    EXPECT_EQ (again.status, 0x0Du);
    EXPECT_FALSE (Requested ("/Orvane_1.2.5.exe"));
  }
  {
    // A rollback request is forced: 1.2.2 is downloaded.
    SetInstalled ("1.2.3");
    NARO_Updater updater;
    // Force is off and only the rollback is requested, so bit 0x40 in the status has to come from
    // the request itself. The offer is the next version below the installed one, not the first in
    // the list.
    const NARO_Updater::UpdateInfo info = Check (updater, false, true);
    EXPECT_EQ (info.version, "1.2.2");
    EXPECT_EQ (info.status, 0x04u | 0x40u | 0x08u | 0x01u);
    EXPECT_TRUE (Requested ("/Orvane_1.2.2.exe"));
    // 1.2.2 is the last in the list, so after this rollback there is nothing older to go back to.
    EXPECT_FALSE (info.rollbackAvailable);
  }
}

TEST_F (UpdateCheck, MissingChannelFallsBackThenForcesTheNextCheck)
{
  Server ().set ("/repository.json", 200, ManifestText ({ { "1.2.5" }, { "1.2.3" } }, "Discord"));
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Testing is only the description of a channel here; its name is Discord. The setting therefore
  // matches no channel, and the check has to move to the one that has versions.
  s.wsUpdateChannel = L"Testing";
  s.wsIgnoreUpdate  = L"1.2.5";
  NARO_Updater updater;
  const NARO_Updater::UpdateInfo first = Check (updater);
  EXPECT_EQ (s.wsUpdateChannel, L"Discord");
  // The ignored version was chosen for the old channel. If it stayed, it would suppress the 1.2.5
  // offered in the new one.
  EXPECT_TRUE (s.wsIgnoreUpdate.empty ()) << "the in-memory ignore is emptied";
  EXPECT_EQ (first.status & 0x40u, 0u);
  EXPECT_EQ (first.version, "1.2.5");
  // The same updater is used on purpose, as it remembers the channel of its previous check. Both
  // flags are passed as false, so bit 0x40 comes from the change of channel alone.
  const NARO_Updater::UpdateInfo second = Check (updater);
  EXPECT_NE (second.status & 0x40u, 0u) << "the channel changed since the previous check";
  EXPECT_TRUE (second.channels.empty ()) << "channels are read once";
}

TEST_F (UpdateCheck, IgnoredVersionIsNotDownloadedUnlessForced)
{
  Server ().set ("/repository.json", 200, ManifestText ({ { "1.2.2" } }));
  NARO_RegistrySettings::GetInstance ().wsIgnoreUpdate = L"1.2.2";
  NARO_Updater updater;
  const NARO_Updater::UpdateInfo info = Check (updater);
  // 0x04 marks the offer as older than the installed 1.2.3, and 0x10 is added because the version
  // is ignored.
  EXPECT_EQ (info.status, 0x14u);
  EXPECT_FALSE (Requested ("/Orvane_1.2.2.exe"));
}

TEST_F (UpdateCheck, OldInstallersAreCleared)
{
  // Creates a file in the Version folder that looks the given number of days old and returns its
  // path.
  const auto age = [this] (const wchar_t* name, int days) {
    const std::wstring path = Data (std::wstring (L"Version\\") + name);
    ovtest::WriteFileText (path, "x");
    FILETIME now;
    GetSystemTimeAsFileTime (&now);
    ULARGE_INTEGER t;
    t.LowPart  = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    // File times count in steps of 100 nanoseconds: 24 * 3600 * 10,000,000 = 864,000,000,000 make
    // a day. The two halves are joined to 64 bits first so that the subtraction borrows correctly.
    t.QuadPart -= static_cast<uint64_t> (days) * 864000000000ull;
    const FILETIME then { t.LowPart, t.HighPart };
    const HANDLE h = CreateFileW (path.c_str (), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Only the last-write time is set; the null arguments leave the other two alone. This comes
    // after the content was written, since writing would make the file new again.
    SetFileTime (h, nullptr, nullptr, &then);
    CloseHandle (h);
    return path;
  };
  // Six and eight days lie on either side of the age limit. The manifest is far older than both
  // and must stay, so age alone does not decide.
  const std::wstring six   = age (L"Orvane_1.0.6.exe", 6);
  const std::wstring eight = age (L"Orvane_1.0.8.exe", 8);
  const std::wstring repo  = age (L"repository.json", 30);
  // The constructor does the clearing, so the files must exist before it, and no check is needed.
  NARO_Updater updater;  // start-up clears them
  EXPECT_TRUE (ovtest::FileExists (six));
  EXPECT_FALSE (ovtest::FileExists (eight));
  EXPECT_TRUE (ovtest::FileExists (repo));
}
