// The EA app scanner on installs made in the prefix: manifests, registry references,
// desktop shortcuts and display icons.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <stores/EA/ea_library.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "harness/launcher/stores_test_support.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <map>

using namespace storetest;

namespace
{
  // Runs the EA scan on installs laid out in temporary folders and checks the records it yields.
  // Install writes a manifest and an uninstall entry, and Scan then runs the scanner and files the
  // records by install folder, so everything a test needs must be in place before Scan. The
  // known-folder lookup is replaced for the length of a test, which keeps the real desktops out of
  // the results. All entries share this uninstall command; the folder after EAInstaller, here
  // Game, is what a record reports as installer_folder.
  constexpr const wchar_t* kEAUninstall = L"\"C:\\Program Files\\Electronic Arts\\EA Desktop\\EAInstaller\\Game\\Cleanup.exe\" uninstall";

  // The desktops the scanner walks, pointed at folders of the test.
  std::wstring g_publicDesktop, g_userDesktop;
  // Follows the contract of the shell function it replaces: the path is returned in COM task
  // memory, with room for the terminator, for the caller to free. Known folders other than the two
  // desktops fail, as does a desktop without a path.
  HRESULT _Desktops (REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* out)
  {
    const std::wstring* path = IsEqualGUID (id, FOLDERID_PublicDesktop) ? &g_publicDesktop
                             : IsEqualGUID (id, FOLDERID_Desktop)       ? &g_userDesktop : nullptr;
    if (path == nullptr || path->empty ())
      return E_FAIL;
    *out = static_cast<PWSTR> (CoTaskMemAlloc ((path->size () + 1) * sizeof (wchar_t)));
    wcscpy (*out, path->c_str ());
    return S_OK;
  }

  // The attributes can be replaced because the version is read from either version or
  // manifestVersion.
  std::string EaManifest (const std::string& body, const char* attributes = "version=\"4.0\"")
  {
    return std::string ("<?xml version=\"1.0\"?>\n<DiPManifest ") + attributes + ">" + body + "</DiPManifest>";
  }
  // A null trial or params leaves the element out, which is a different case from a trial of
  // "false". The path is wrapped in line break, blanks and a tab to show that it is trimmed, and
  // the German name comes first so that taking the first name would fail.
  std::string Launcher (const std::string& filePath, const char* trial = nullptr, const char* params = nullptr)
  {
    std::string s = "<launcher><filePath>\n  " + filePath + "\t</filePath>";
    if (trial != nullptr)
      s += std::string ("<trial>") + trial + "</trial>";
    if (params != nullptr)
      s += std::string ("<parameters>") + params + "</parameters>";
    return s + "<name locale=\"de_DE\">Starten</name><name locale=\"en_US\">Play</name></launcher>";
  }

  class EAScan : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // The scanner keeps state between scans, so it is reset on both sides of a test. The desktop
      // paths are set before the lookup that reads them is installed.
      NARO_EA_ResetState ();
      g_publicDesktop = pub.path ();
      g_userDesktop   = user.path ();
      NARO_Util_SetKnownFolderLookup (_Desktops);
    }
    void TearDown (void) override
    {
      // The temporary folders are members and still exist here, so the lookup never points at
      // deleted ones.
      NARO_Util_SetKnownFolderLookup (nullptr);
      // Done here and not in the test that writes the key, so that it also goes after a failed
      // assertion.
      RegDeleteTreeW (HKEY_CURRENT_USER, L"Software\\NaroTest-EA");
      RegDeleteKeyW (HKEY_CURRENT_USER, L"Software\\NaroTest-EA");
      NARO_EA_ResetState ();
    }

    // An install folder with a manifest (empty text: none) and its uninstall entry.
    std::wstring Install (const std::wstring& tag, const std::string& manifest, const wchar_t* display = nullptr,
                          const wchar_t* icon = nullptr)
    {
      const std::wstring folder = games / tag;
      MakeFolders (folder);
      if (! manifest.empty ())
        MakeFile (folder + L"\\__Installer\\installerdata.xml", manifest);
      // The entry is written to the 32-bit registry view. Its location is the folder without a
      // trailing backslash, the same text Scan uses as a key.
      keys.add (tag, KEY_WOW64_32KEY, kEAUninstall, folder.c_str (), display, icon);
      return folder;
    }

    // The scan's records by install folder.
    std::map<std::wstring, std::shared_ptr<app_record_ea_s>> Scan (void)
    {
      app_list_t list;
      NARO_EA_GetInstalledAppIDs (list);
      std::map<std::wstring, std::shared_ptr<app_record_ea_s>> out;
      // Entries of another record type are passed over, and a second record for the same folder
      // would replace the first. Tests therefore give each install its own folder.
      for (const app_list_entry_t& e : list)
        if (auto r = std::dynamic_pointer_cast<app_record_ea_s> (e.second))
        {
          EXPECT_EQ (e.first, r->name);
          out [r->install_dir] = r;
        }
      return out;
    }
    static std::wstring Exe (const app_record_ea_s& r, int id = 0)
    {
      const auto it = r.launch_configs.find (id);
      // The marker tells a missing launch option from one with an empty path.
      return it != r.launch_configs.end () ? it->second.executable_path : L"(none)";
    }

    librarytest::DataFolder data;
    UninstallKeys           keys;
    ovtest::TempDir         games { L"eagames" }, pub { L"eapub" }, user { L"eauser" };
  };
}

TEST_F (EAScan, TitlesIdentifiersAndOptions)
{
  // The ids hold a padded value, a repeat and a blank one, and become "1001,1002" with the first
  // as primary id. The English title wins although it comes second and its locale is written
  // EN_us. Of three launchers the trial is dropped and the others are numbered 0 and 1 without a
  // gap; a trial of "false" does not drop one.
  const std::wstring a = Install (L"Titles", EaManifest (
    "<contentIDs><contentID> 1001 </contentID><contentID>1002</contentID><contentID>1001</contentID><contentID> </contentID></contentIDs>"
    "<gameTitles><gameTitle locale=\"de_DE\">Spiel</gameTitle><gameTitle locale=\"EN_us\"> Game EN </gameTitle></gameTitles>"
    "<runtime>" + Launcher ("Bin\\Trial.exe", "true") + Launcher ("Bin/Game.exe", nullptr, " -x ") + Launcher ("C:\\Abs\\Tool.exe", "false") +
    "</runtime>"));
  // Without an English title the first one that is not empty is taken, here "Jeu", past the empty
  // French entry.
  const std::wstring b = Install (L"FirstTitle", EaManifest (
    "<gameTitles><gameTitle locale=\"fr_FR\"></gameTitle><gameTitle locale=\"fr_FR\">Jeu</gameTitle><gameTitle locale=\"it_IT\">Gioco</gameTitle></gameTitles>"
    "<runtime>" + Launcher ("Game.exe") + "</runtime>", "manifestVersion=\"3.0\""));
  // Titles can also sit under metadata and localeInfo; English is again preferred to an earlier
  // French one.
  const std::wstring c = Install (L"LocaleInfo", EaManifest (
    "<metadata><localeInfo locale=\"fr_FR\"><title>Titre</title></localeInfo><localeInfo locale=\"en_US\"><title>Title</title></localeInfo></metadata>"
    "<runtime>" + Launcher ("Game.exe") + "</runtime>"));
  // With no title in the manifest the name comes from the uninstall entry, and failing that, as in
  // the next install, from the folder.
  const std::wstring d = Install (L"DisplayName", EaManifest ("<runtime>" + Launcher ("Game.exe") + "</runtime>"), L"Shown Name");
  const std::wstring e = Install (L"Folder Name", EaManifest ("<runtime>" + Launcher ("Game.exe") + "</runtime>"));

  auto found = Scan ();
  ASSERT_EQ (found.count (a), 1u);
  const app_record_ea_s& ra = *found [a];
  EXPECT_EQ (ra.name, "Game EN");
  EXPECT_EQ (ra.store_name, "EA");
  EXPECT_EQ (ra.store, NARO_Store_EA);
  EXPECT_EQ (ra.primary_id, "1001");
  EXPECT_EQ (ra.content_ids, "1001,1002");
  EXPECT_EQ (ra.manifest_version, "4.0");
  EXPECT_EQ (ra.installer_folder, "Game");
  EXPECT_EQ (ra.id, NARO_EA_AppId ("1001"));
  EXPECT_EQ (ra.injection.type, 1);
  ASSERT_EQ (ra.launch_configs.size (), 2u) << "the trial launcher is skipped";
  const auto& o0 = ra.launch_configs.at (0);
  EXPECT_EQ (o0.id, 0);
  EXPECT_EQ (o0.valid, 1);
  // The manifest has "Bin/Game.exe": the slash is turned and the install folder put in front,
  // while the absolute path of the other launcher is kept. No executable is created in this test,
  // so a record does not depend on the file being there.
  EXPECT_EQ (o0.executable_path, a + L"\\Bin\\Game.exe");
  EXPECT_EQ (o0.executable, L"Game.exe");
  EXPECT_EQ (o0.install_dir, a);
  EXPECT_EQ (o0.arguments, L"-x");
  EXPECT_EQ (o0.description, L"Play");
  EXPECT_EQ (Exe (ra, 1), L"C:\\Abs\\Tool.exe");

  ASSERT_EQ (found.count (b), 1u);
  EXPECT_EQ (found [b]->name, "Jeu");
  EXPECT_EQ (found [b]->manifest_version, "3.0");
  EXPECT_EQ (found [b]->primary_id, found [b]->uninstall_key) << "no content ids: the uninstall key";
  ASSERT_EQ (found.count (c), 1u);
  EXPECT_EQ (found [c]->name, "Title");
  ASSERT_EQ (found.count (d), 1u);
  EXPECT_EQ (found [d]->name, "Shown Name");
  ASSERT_EQ (found.count (e), 1u);
  EXPECT_EQ (found [e]->name, "Folder Name");
}

TEST_F (EAScan, RegistryReferences)
{
  const std::wstring regDir = games / L"RegTarget";
  MakeFile (regDir + L"\\Game.exe");
  RegSetKeyValueW (HKEY_CURRENT_USER, L"Software\\NaroTest-EA", L"Install Dir", REG_SZ, regDir.c_str (),
                   static_cast<DWORD> ((regDir.size () + 1) * 2));
  RegSetKeyValueW (HKEY_CURRENT_USER, L"Software\\NaroTest-EA", L"Gone Dir", REG_SZ, L"C:\\Gone", 18);

  // An empty expect stands for the path inside the install folder, which is known only once the
  // install is made; "(none)" stands for no record at all.
  struct Case { const wchar_t* tag; std::string filePath; bool folderFile; std::wstring expect; };
  // A file that exists under the registry folder wins, even when the install folder has one too
  // (RegCase, which also shows the short lower-case root and a backslash after the bracket). If it
  // exists only in the install folder, that one is used (RegNoFile), and if in neither, the
  // registry path stands (RegNeither). A missing value or an unsupported root falls back to the
  // install folder.
  const Case cases [] = {
    { L"RegFile",     "[HKEY_CURRENT_USER\\Software\\NaroTest-EA\\Install Dir]Game.exe", false, regDir + L"\\Game.exe" },
    { L"RegCase",     "[hkcu\\Software\\NaroTest-EA\\Install Dir]\\Game.exe",            true,  regDir + L"\\Game.exe" },
    { L"RegMissing",  "[HKCU\\Software\\NaroTest-EA\\No Value]Bin\\Game.exe",           false, L"" },
    { L"RegNoFile",   "[HKCU\\Software\\NaroTest-EA\\Gone Dir]Game.exe",                true,  L"" },
    { L"RegNeither",  "[HKCU\\Software\\NaroTest-EA\\Gone Dir]Game.exe",                false, L"C:\\Gone\\Game.exe" },
    { L"RegUnknown",  "[HKCR\\Software\\NaroTest-EA\\Install Dir]Game.exe",             false, L"" },
    { L"RegOpen",     "[HKCU\\Software\\NaroTest-EA\\Install Dir Game.exe",             false, L"(none)" },
  };
  std::map<std::wstring, std::wstring> folders;
  for (const Case& c : cases)
  {
    // The tag doubles as content id, because installs sharing an id would be dropped as duplicates
    // after the first.
    const std::wstring folder = Install (c.tag, EaManifest ("<contentIDs><contentID>" + OV_WideToUTF8 (c.tag) +
                                                          "</contentID></contentIDs><runtime>" + Launcher (c.filePath) + "</runtime>"));
    if (c.folderFile)
      MakeFile (folder + L"\\Game.exe");
    folders [c.tag] = folder;
  }

  // Must exist before the scan, whose messages it collects.
  ovtest::LogCapture log;
  auto found = Scan ();
  for (const Case& c : cases)
  {
    const std::wstring folder = folders [c.tag];
    std::wstring       expect = c.expect;
    // What follows the bracket is kept in the fallback, so RegMissing retains its Bin folder.
    if (expect.empty ())
      expect = folder + (std::wstring (c.tag) == L"RegMissing" ? L"\\Bin\\Game.exe" : L"\\Game.exe");
    if (expect == L"(none)")
    {
      EXPECT_EQ (found.count (folder), 0u) << "\"[\" without \"]\" resolves to nothing";
      EXPECT_TRUE (log.has ("Could not find the executable of EA game RegOpen (" + OV_WideToUTF8 (folder) + "); skipping..."));
      // There is no record to look at, and the fatal check below would end the test.
      continue;
    }
    ASSERT_EQ (found.count (folder), 1u) << c.tag;
    EXPECT_EQ (Exe (*found [folder]), expect) << c.tag;
  }
}

TEST_F (EAScan, FallbacksDuplicatesAndSteamInstalls)
{
  // Has neither manifest nor icon, so no source for an executable is left and the scan must skip
  // it.
  const std::wstring iconCut  = Install (L"IconCut", "", L"Icon Cut", nullptr);
  // The icon value is a quoted path followed by an icon index. Both the quotes and the ",0" have
  // to go before it can serve as the executable.
  UninstallKeys::set (keys.add (L"IconCutKey", KEY_WOW64_32KEY, kEAUninstall, (games / L"IconCut2").c_str (), L"Icon Cut 2"),
                      KEY_WOW64_32KEY, L"DisplayIcon", (L"\"" + games / L"IconCut2\\Game.exe\",0").c_str ());
  // The comma here belongs to the file name: cutting at any comma would leave "a" in place of
  // "a,b.exe". The trial value "1" counts as true, so the manifest offers no launcher.
  const std::wstring iconComma = Install (L"IconComma", EaManifest ("<runtime>" + Launcher ("Game.exe", "1") + "</runtime>"),
                                          L"Icon Comma", (games / L"IconComma\\a,b.exe").c_str ());
  // An icon inside an EAInstaller folder belongs to the installer and is not accepted as the game.
  const std::wstring iconEA    = Install (L"IconEA", "", L"Icon EA", L"C:\\Program Files\\EA\\EAInstaller\\Game.exe");
  // The steamapps\common part of the path is what marks this install; nothing else in its entry
  // mentions Steam.
  const std::wstring steam     = games / L"steamapps\\common\\SteamGame";
  MakeFolders (steam);
  keys.add (L"Steam", KEY_WOW64_32KEY, kEAUninstall, steam.c_str ());

  // This manifest has an id but no launcher. The case relies on DupFirst being visited before
  // DupSecond, whose launcher would otherwise give a record.
  const std::string dupManifest = EaManifest ("<contentIDs><contentID>dup-7</contentID></contentIDs>");
  const std::wstring dupFirst   = Install (L"DupFirst", dupManifest);
  const std::wstring dupSecond  = Install (L"DupSecond", EaManifest ("<contentIDs><contentID>dup-7</contentID></contentIDs><runtime>" +
                                                                   Launcher ("Game.exe") + "</runtime>"));

  // A shortcut on the public desktop, and a real one written by the shell on the user's.
  const std::wstring linked = Install (L"Linked", EaManifest ("<gameTitles><gameTitle>Linked Game</gameTitle></gameTitles>"));
  MakeFile (linked + L"\\Other.exe");
  MakeFile (linked + L"\\Linked.exe");
  {
    // This shortcut leads to a real executable in the same install but has an unrelated name, so
    // it competes with the matching one made next.
    link_builder_s b;
    b.unicodeInfo (linked + L"\\", L"Other.exe");
    MakeFile (pub / L"Other.lnk", [&] { auto v = b.bytes (); return std::string (v.begin (), v.end ()); } ());
  }
  // The shell link object needs COM on this thread. Both interfaces are released before COM is
  // closed again.
  CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  ASSERT_TRUE (SUCCEEDED (CoCreateInstance (CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**> (&link))));
  link->SetPath ((linked + L"\\Linked.exe").c_str ());
  link->SetArguments (L"-from-shortcut");
  link->SetWorkingDirectory (linked.c_str ());
  IPersistFile* file = nullptr;
  ASSERT_TRUE (SUCCEEDED (link->QueryInterface (IID_IPersistFile, reinterpret_cast<void**> (&file))));
  ASSERT_TRUE (SUCCEEDED (file->Save ((user / L"Linked Game.lnk").c_str (), TRUE)));
  file->Release ();
  link->Release ();
  CoUninitialize ();

  ovtest::LogCapture log;
  auto found = Scan ();

  ASSERT_EQ (found.count (games / L"IconCut2"), 1u);
  EXPECT_EQ (Exe (*found [games / L"IconCut2"]), games / L"IconCut2\\Game.exe");
  EXPECT_EQ (found.count (iconCut), 0u);
  // The message names the game by its display name, here from the uninstall entry, followed by the
  // folder.
  EXPECT_TRUE (log.has ("Could not find the executable of EA game Icon Cut (" + OV_WideToUTF8 (iconCut) + "); skipping..."));
  ASSERT_EQ (found.count (iconComma), 1u) << "only a trial launcher, no shortcut: the display icon";
  EXPECT_EQ (Exe (*found [iconComma]), iconComma + L"\\a,b.exe");
  EXPECT_EQ (found.count (iconEA), 0u);
  EXPECT_EQ (found.count (steam), 0u);
  EXPECT_TRUE (log.has (" is a Steam install; skipping..."));
  EXPECT_EQ (found.count (dupFirst), 0u);
  EXPECT_EQ (found.count (dupSecond), 0u) << "the first claims the id although it yields no game";
  EXPECT_TRUE (log.has (" is a duplicate of dup-7; skipping..."));

  ASSERT_EQ (found.count (linked), 1u);
  // The title "Linked Game" equals the file name of the second shortcut, not that of its target.
  // Path, arguments and working directory then all come from that shortcut.
  const auto& o = found [linked]->launch_configs.at (0);
  EXPECT_EQ (o.executable_path, linked + L"\\Linked.exe") << "the name match wins over the first shortcut";
  EXPECT_EQ (o.executable, L"Linked.exe");
  EXPECT_EQ (o.arguments, L"-from-shortcut");
  EXPECT_EQ (o.working_dir, linked);
  // More than one install gets as far as the shortcuts, so a single line shows that the list is
  // reused.
  EXPECT_EQ (log.count ("shortcuts to executables in"), 1u) << "the desktops are read once per scan";
}
