// Drops on the library: what an item does, and the framework DLL update that may replace a
// live DLL only with a verified file.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/loopback_server.h>
#include <harness/service_fixture.h>
#include <harness/ui_harness.h>

#include <stores/NARO/custom_library.h>
#include <tabs/library/library_cover_files.h>
#include <tabs/library/library_drop.h>
#include <tabs/library/library_state.h>
#include <utility/naro_imgui/naro_imgui_droptarget.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/naro_imgui/naro_imgui_popups.h>

#include <zlib.h>

#include <cfloat>
#include <chrono>

#include "harness/launcher/library_tab_test_support.h"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{
  std::wstring Lib (const wchar_t* name) { return ovtest::ServiceFixture (std::wstring (L"orvane_25311\\") + name); }
  // The fixture libraries are built for this build's machine: the one a target accepts.
#if defined(_WIN64)
  constexpr const wchar_t* kNative = L"Orvane64.dll";
  // Only the name belongs to the other bitness. The fixture file stored under it is built for this
  // build's machine, which is how the tests below get a library that does not fit its name.
  constexpr const wchar_t* kForeignName = L"Orvane32.dll";
#else
  constexpr const wchar_t* kNative = L"Orvane32.dll";
  constexpr const wchar_t* kForeignName = L"Orvane64.dll";
#endif
  // A ZIP of stored (uncompressed) entries.
  std::string StoredZip (const std::vector<std::pair<std::string, std::string>>& entries)
  {
    // Local headers with their data go to out while the matching central directory records collect
    // in dir, which is appended after the last entry.
    std::string out, dir;
    // Writes the low bytes of v in little-endian order: 0x04034B50 in 4 bytes becomes 50 4B 03 04,
    // the "PK" signature.
    auto le = [] (std::string& to, uint32_t v, int bytes) { for (int i = 0; i < bytes; ++i) to.push_back (static_cast<char> (v >> (8 * i))); };
    for (const auto& [name, data] : entries)
    {
      const uint32_t crc = crc32 (0, reinterpret_cast<const Bytef*> (data.data ()), static_cast<uInt> (data.size ()));
      // Taken before the header is appended, because the central record must give the offset where
      // this entry's local header starts.
      const uint32_t at = static_cast<uint32_t> (out.size ()), n = static_cast<uint32_t> (data.size ());
      // The fixed part is 30 bytes, with method 0 for stored data. An entry "readme.txt" holding
      // "hello" takes 30 + 10 + 5, so whatever follows starts at 45.
      le (out, 0x04034B50, 4); le (out, 20, 2); le (out, 0, 2); le (out, 0, 2); le (out, 0, 4);
      // Stored data is as long packed as unpacked, so n is written for both sizes.
      le (out, crc, 4); le (out, n, 4); le (out, n, 4); le (out, static_cast<uint32_t> (name.size ()), 2); le (out, 0, 2);
      out += name + data;
      // Repeats the CRC and sizes of the local header and ends with its offset: 46 bytes, followed
      // by the name.
      le (dir, 0x02014B50, 4); le (dir, 20, 2); le (dir, 20, 2); le (dir, 0, 2); le (dir, 0, 2); le (dir, 0, 4);
      le (dir, crc, 4); le (dir, n, 4); le (dir, n, 4); le (dir, static_cast<uint32_t> (name.size ()), 2);
      le (dir, 0, 2); le (dir, 0, 2); le (dir, 0, 2); le (dir, 0, 2); le (dir, 0, 4); le (dir, at, 4);
      dir += name;
    }
    // Must be read before dir is appended, as it is the offset where the directory begins.
    const uint32_t dirAt = static_cast<uint32_t> (out.size ());
    out += dir;
    // The 22-byte end record, through which a reader finds the directory. With the single
    // "readme.txt" entry the directory is 56 bytes at offset 45 and the archive 45 + 56 + 22 = 123
    // bytes.
    le (out, 0x06054B50, 4); le (out, 0, 2); le (out, 0, 2);
    le (out, static_cast<uint32_t> (entries.size ()), 2); le (out, static_cast<uint32_t> (entries.size ()), 2);
    le (out, static_cast<uint32_t> (dir.size ()), 4); le (out, dirAt, 4); le (out, 0, 2);
    return out;
  }
  std::wstring Plain (void) { return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\fixture_plain.dll"; }
}

TEST (LibraryDrop, ClassifiesByExtensionAndName)
{
  // Names match in either case, and Cover is the fallback, even for a DLL or ZIP that is not the
  // framework's. The last rows pin two traps: a query string after the extension, and a dot in a
  // folder name that must not be read as one.
  struct { const wchar_t* item; bool url; NARO_Lib_DropKind kind; } cases [] = {
    { L"C:\\Games\\Start.LNK",                  false, NARO_Lib_DropKind::AddGame },
    { L"C:\\Games\\game.exe",                   false, NARO_Lib_DropKind::AddGame },
    { L"C:\\x\\run.bat",                        false, NARO_Lib_DropKind::AddGame },
    { L"D:\\new\\ORVANE64.DLL",                 false, NARO_Lib_DropKind::FrameworkDLL },
    { L"D:\\new\\orvane32.dll",                 false, NARO_Lib_DropKind::FrameworkDLL },
    { L"D:\\new\\d3d11.dll",                    false, NARO_Lib_DropKind::Cover },
    { L"D:\\Orvane_Nightly.zip",                false, NARO_Lib_DropKind::FrameworkZip },
    { L"D:\\other.zip",                         false, NARO_Lib_DropKind::Cover },
    { L"D:\\Orvane.7z",                         false, NARO_Lib_DropKind::Framework7z },
    { L"https://example.test/art/cover.png?x",  true,  NARO_Lib_DropKind::Cover },
    { L"C:\\pictures\\a.dir\\cover",            false, NARO_Lib_DropKind::Cover },
  };
  // The message narrows the item character by character, which is enough because these paths are
  // plain ASCII.
  for (const auto& c : cases)
    EXPECT_EQ (NARO_Lib_ClassifyDrop (c.item, c.url), c.kind) << std::string (c.item, c.item + wcslen (c.item));
  // The query is cut off and the extension lowercased.
  EXPECT_EQ (NARO_Lib_DropExtension (L"https://h/p/cover.PNG?size=2", true), L".png");
  EXPECT_STREQ (NARO_Lib_FrameworkDLLName (L"x\\oRvAnE64.Dll"), L"Orvane64.dll");
  // A name other than Orvane64.dll yields Orvane32.dll and no error, so a caller has to classify
  // the item before it asks for the name.
  EXPECT_STREQ (NARO_Lib_FrameworkDLLName (L"x\\something.dll"), L"Orvane32.dll");
}

TEST (LibraryDrop, VersionGateAndURLRules)
{
  EXPECT_FALSE (NARO_Lib_IsNewerThanDropGate (L"25.3.10.0"));
  EXPECT_TRUE  (NARO_Lib_IsNewerThanDropGate (L"25.3.11.0"));
  EXPECT_TRUE  (NARO_Lib_IsNewerThanDropGate (L"25.4.0.0"));
  EXPECT_TRUE  (NARO_Lib_IsNewerThanDropGate (L"26.0.0.0"));
  EXPECT_FALSE (NARO_Lib_IsNewerThanDropGate (L"24.9.99.0"));
  EXPECT_FALSE (NARO_Lib_IsNewerThanDropGate (L"N/A"));
  EXPECT_NE (NARO_Lib_FormatMinimumVersionNotice ().find ("25.3.11"), std::string::npos);

  EXPECT_TRUE  (NARO_Lib_IsSecureDownloadURL (L"https://cdn.example.test/Orvane64.dll"));
  // Plain HTTP passes for the loopback address, which the download test further down depends on;
  // the same scheme with another host is refused.
  EXPECT_TRUE  (NARO_Lib_IsSecureDownloadURL (L"http://127.0.0.1:8080/Orvane64.dll"));
  EXPECT_FALSE (NARO_Lib_IsSecureDownloadURL (L"http://cdn.example.test/Orvane64.dll"));
  EXPECT_FALSE (NARO_Lib_IsSecureDownloadURL (L"ftp://cdn.example.test/Orvane64.dll"));
}

TEST (LibraryDrop, ReplacesOnlyWithAVerifiedLibrary)
{
  ovtest::TempDir dir (L"dropdll");
  const std::wstring target = dir / kNative;
  const std::string liveBytes = "the live library";
  // The live file is plain text, so a wrongly replaced target shows at once when the bytes are
  // compared.
  ovtest::WriteFileText (target, liveBytes);

  // A library of the other machine, and one that is not the framework's: refused, the
  // live bytes stay, no ".tmp" is left.
  const std::wstring foreign = dir / L"in\\";
  CreateDirectoryW (foreign.c_str (), nullptr);
  CopyFileW (Lib (kForeignName).c_str (), (foreign + kNative).c_str (), FALSE);
  // Two ways to fail: a file that exists but is not the framework's, and a path that does not
  // exist. The false passed along marks the source as a local file, not an address.
  for (const std::wstring& source : { Plain (), std::wstring (L"C:\\nowhere\\Orvane64.dll") })
  {
    const naro_dll_replace_s r = NARO_Lib_ReplaceFrameworkDLL (target, source, false);
    EXPECT_FALSE (r.ok);
    // A refusal must carry a reason, since the result is all the caller gets to explain it.
    EXPECT_FALSE (r.reason.empty ());
    EXPECT_EQ (ovtest::ReadFileText (target), liveBytes);
    EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
  }
#if defined(_WIN64)
  {
    // On the 64-bit build the fixture's Orvane32.dll is a 64-bit library: wrong machine.
    const naro_dll_replace_s r = NARO_Lib_ReplaceFrameworkDLL (dir / L"Orvane32.dll", Lib (L"Orvane32.dll"), false);
    EXPECT_FALSE (r.ok);
    // There was no file under this name before, so the refusal must not create one either.
    EXPECT_FALSE (ovtest::FileExists (dir / L"Orvane32.dll"));
  }
#endif

  // Uses the same target after the refusals, so it also shows that they left nothing behind that
  // blocks a later replacement.
  const naro_dll_replace_s ok = NARO_Lib_ReplaceFrameworkDLL (target, Lib (kNative), false);
  EXPECT_TRUE (ok.ok) << ok.reason;
  EXPECT_EQ (ovtest::ReadFileText (target), ovtest::ReadFileText (Lib (kNative)));
  EXPECT_NE (ok.newVersion.find ("25.3.11"), std::string::npos);
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
}

TEST (LibraryDrop, ALoadedLibraryIsMovedAside)
{
  ovtest::TempDir dir (L"droplocked");
  const std::wstring target = dir / kNative;
  // The target starts with the same bytes the replacement will bring, so a later comparison of
  // contents alone cannot tell whether anything happened.
  ASSERT_TRUE (CopyFileW (Lib (kNative).c_str (), target.c_str (), FALSE));
  // A loaded library can be renamed but not replaced, as with a running game holding it.
  HMODULE held = LoadLibraryExW (target.c_str (), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  // DONT_RESOLVE_DLL_REFERENCES maps the file as an image, which is enough to lock it, without
  // running its DllMain or loading its imports.
  ASSERT_NE (held, nullptr);
  const naro_dll_replace_s r = NARO_Lib_ReplaceFrameworkDLL (target, Lib (kNative), false);
  EXPECT_TRUE (r.ok) << r.reason;
  // This flag and the ".old" file are the evidence that the swap took place, because the bytes
  // before and after are identical.
  EXPECT_TRUE (r.movedAside);
  EXPECT_TRUE (ovtest::FileExists (target + L".old"));
  EXPECT_EQ (ovtest::ReadFileText (target), ovtest::ReadFileText (Lib (kNative)));
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
  // Held until the checks are done. Windows will not delete a DLL that is still mapped, so it has
  // to be unloaded before the folder can be removed.
  FreeLibrary (held);
}

TEST (LibraryDrop, DownloadsOnlyOverAllowedAddresses)
{
  ovtest::TempDir dir (L"dropurl");
  const std::wstring target = dir / kNative;
  ovtest::LoopbackServer server;
  // The served name differs from the target's: the file is judged as the library the target names,
  // not by the last part of the address.
  server.set ("/Orvane.dll", 200, ovtest::ReadFileText (Lib (kNative)));
  server.set ("/fake.dll", 200, "not a library at all");

  // No file exists at the target yet, so this also covers a first install.
  EXPECT_TRUE (NARO_Lib_ReplaceFrameworkDLL (target, server.url (L"/Orvane.dll"), true).ok);
  EXPECT_EQ (ovtest::ReadFileText (target), ovtest::ReadFileText (Lib (kNative)));

  // Snapshot of the good library. The three attempts below fail for different reasons: content
  // that is no library, a path the server was never given, and plain HTTP to a host that is not
  // loopback. None may change these bytes.
  const std::string before = ovtest::ReadFileText (target);
  EXPECT_FALSE (NARO_Lib_ReplaceFrameworkDLL (target, server.url (L"/fake.dll"), true).ok);
  EXPECT_FALSE (NARO_Lib_ReplaceFrameworkDLL (target, server.url (L"/missing.dll"), true).ok);
  EXPECT_FALSE (NARO_Lib_ReplaceFrameworkDLL (target, L"http://cdn.example.test/Orvane64.dll", true).ok);
  EXPECT_EQ (ovtest::ReadFileText (target), before);
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
}

TEST (LibraryDrop, ZipInTheDataFolderUpdatesTheLauncherFolder)
{
  // Three separate folders, so the checks can tell where the archive came from, where it was
  // unpacked and where the libraries ended up.
  ovtest::TempDir install (L"dropzipi"), data (L"dropzipd"), src (L"dropzips");
  ovtest::WriteFileText (install / kNative, "live");
  // Distinct text under the foreign name, so a refused library can be told from an installed one.
  ovtest::WriteFileText (install / kForeignName, "other live");

  // Without the libraries: nothing changes, the item is consumed.
  std::wstring item = src / L"Orvane_none.zip";
  ovtest::WriteFileText (item, StoredZip ({ { "readme.txt", "hello" } }));
  // The folders are the launcher's first, then the data folder. The item is taken by reference and
  // emptied once handled, even if the archive had nothing to install.
  NARO_Lib_HandleDrop (item, { install.path (), data.path () });
  EXPECT_TRUE (item.empty ());
  EXPECT_EQ (ovtest::ReadFileText (install / kNative), "live");

  // Both names: each is extracted into the data folder and installed into the launcher's
  // folder by its full path; the one built for the other machine is refused.
  item = src / L"Orvane_both.zip";
  // The first drop emptied item, so it was set anew. Both entries are libraries for this build's
  // machine, so just the one whose name fits is accepted.
  ovtest::WriteFileText (item, StoredZip ({ { "Orvane32.dll", ovtest::ReadFileText (Lib (L"Orvane32.dll")) },
                                            { "Orvane64.dll", ovtest::ReadFileText (Lib (L"Orvane64.dll")) } }));
  NARO_Lib_HandleDrop (item, { install.path (), data.path () });
  EXPECT_EQ (ovtest::ReadFileText (install / kNative), ovtest::ReadFileText (Lib (kNative)));
  // One refused library does not stop the other: the native one is installed while this file keeps
  // its text.
  EXPECT_EQ (ovtest::ReadFileText (install / kForeignName), "other live");
  // The working copy of the archive and both extracted libraries are removed from the data folder,
  // the refused one included.
  EXPECT_FALSE (ovtest::FileExists (data / L"Version\\Orvane_DropInstall.zip"));
  EXPECT_FALSE (ovtest::FileExists (data / L"Version\\Orvane64.dll"));
  EXPECT_FALSE (ovtest::FileExists (data / L"Version\\Orvane32.dll"));
}

TEST (LibraryDrop, SevenZipNeedsANewEnoughFramework)
{
  ovtest::TempDir install (L"drop7zi"), data (L"drop7zd");
  // The message list is global, so it is emptied before the drop to make the count of one below
  // mean this drop, and again at the end for the tests that follow.
  NARO_ImGui_InfoMessages.clear ();
  std::wstring item = data / L"Orvane.7z";
  // Not a real archive; two bytes are enough because the drop must stop at the version check.
  ovtest::WriteFileText (item, "7z");
  // No framework library in the launcher's folder: the notice, nothing started.
  NARO_Lib_HandleDrop (item, { install.path (), data.path () });
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
  EXPECT_NE (NARO_ImGui_InfoMessages [0].second.find ("25.3.11"), std::string::npos);
  // A 7z is staged under the launcher's folder, not the data folder as a ZIP is, so this is where
  // a started extraction would leave its copy.
  EXPECT_FALSE (ovtest::FileExists (install / L"Version\\Orvane_DropInstall.7z"));
  NARO_ImGui_InfoMessages.clear ();
}

namespace
{
  // The framework's 7z entry point, played by the test: it puts both libraries into the
  // child's working folder.
  std::wstring g_7zFile, g_7zParameters, g_7zDirectory;
  // Stands in for ShellExecuteEx and does the helper's work at once, in the calling thread. The
  // strings are copied because the structure's pointers belong to the caller. Names are appended
  // straight to the directory, so it must end with a backslash.
  BOOL WINAPI Fake7z (SHELLEXECUTEINFOW* sei)
  {
    g_7zFile       = sei->lpFile;
    g_7zParameters = sei->lpParameters != nullptr ? sei->lpParameters : L"";
    g_7zDirectory  = sei->lpDirectory != nullptr ? sei->lpDirectory : L"";
    for (const wchar_t* n : { L"Orvane32.dll", L"Orvane64.dll" })
      CopyFileW (Lib (n).c_str (), (g_7zDirectory + n).c_str (), FALSE);
    return TRUE;
  }
}

TEST (LibraryDrop, SevenZipThroughTheHelperOfTheLauncherFolder)
{
  ovtest::TempDir install (L"drop7zi2"), data (L"drop7zd2"), src (L"drop7zs2");
  // This library in the launcher's folder is what lets the drop past the version check that stops
  // the previous test.
  ASSERT_TRUE (CopyFileW (Lib (L"Orvane64.dll").c_str (), (install / L"Orvane64.dll").c_str (), FALSE));
  std::wstring item = src / L"Orvane_nightly.7z";
  ovtest::WriteFileText (item, "7z archive");
  // The replaced function is put back right after the drop, before the checks, so no real process
  // is started here and later tests see the former one.
  const NARO_ShellExecuteEx_pfn previous = NARO_Util_SetShellExecuteEx (Fake7z);
  NARO_Lib_HandleDrop (item, { install.path (), data.path () });
  NARO_Util_SetShellExecuteEx (previous);

  wchar_t system [MAX_PATH] = { };
  GetSystemDirectoryW (system, MAX_PATH);
  // The full system path is expected, so the program is not left to a search of folders.
  EXPECT_EQ (g_7zFile, std::wstring (system) + L"\\rundll32.exe");
  // The DLL path is quoted because it may contain spaces. The archive is given by name alone and
  // so resolves against the working directory checked next.
  EXPECT_EQ (g_7zParameters, L"\"" + install.path () + L"\\Version\\Orvane_7ZipHelper.dll\",RunDLL_Extract7Zip Orvane_DropInstall.7z");
  EXPECT_EQ (g_7zDirectory, install.path () + L"\\Version\\");
  EXPECT_TRUE (ovtest::FileExists (install / L"Version\\Orvane_7ZipHelper.dll"));
  // The archive and both extracted libraries are cleaned up afterwards, while the helper DLL stays
  // in the Version folder.
  EXPECT_FALSE (ovtest::FileExists (install / L"Version\\Orvane_DropInstall.7z"));
  EXPECT_FALSE (ovtest::FileExists (install / L"Version\\Orvane64.dll"));
  EXPECT_FALSE (ovtest::FileExists (install / L"Version\\Orvane32.dll"));
  EXPECT_EQ (ovtest::ReadFileText (install / kNative), ovtest::ReadFileText (Lib (kNative)));
}

namespace
{
  // A custom-store game whose assets folder is set by the test, so that a cover dropped on it is
  // written below the temporary folder.
  struct DroppedCoverRecord : libtest::TestRecord
  {
    explicit DroppedCoverRecord (uint32_t id) : TestRecord (id) { store = NARO_Store_Custom; title_raw = "Dropped On"; }
    std::wstring folder;
    std::wstring GetAssetsFolder (void) const override { return folder; }
  };

  // Gives an empty string when there are no toasts, so one comparison can also state that none
  // appeared.
  std::string LastToastTitle (void)
  {
    auto& toasts = NARO_UI_Toasts ();
    return toasts.empty () ? std::string () : std::string (toasts.back ().title);
  }
}

TEST (LibraryDrop, ItemsGoWhereTheirKindSays)
{
  ovtest::TempDir dir (L"dropkinds");
  auto game = std::make_shared<DroppedCoverRecord> (77);
  game->folder = dir.path () + L"\\assets\\";
  libtest::ListScope scope ({ game });
  ovtest::UiHarness ui;
  const naro_drop_folders_s folders { dir.path (), dir.path () };
  const std::wstring png = dir / L"art.png";
  // Just the PNG signature and four zero bytes: it passes for a PNG by its first bytes but holds
  // no picture. The length is passed explicitly because the string contains zeros.
  const uint8_t pngBytes [] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0 };
  ovtest::WriteFileText (png, std::string (reinterpret_cast<const char*> (pngBytes), sizeof (pngBytes)));
  ovtest::WriteFileText (dir / L"d3d11.dll", "MZ not an image");

  // The item is taken by value, so emptying it leaves png usable for the next drop. The drop runs
  // inside a frame because zones are registered under the frame's number.
  auto dropAt = [&] (std::wstring item, ImVec2 point, bool zoneThisFrame)
  {
    ui.Frame ([&] {
      // Registered before the drop in the same frame. Point (150, 150) falls on this game and
      // (300, 300) misses it; the unbounded clip rectangle cuts nothing off.
      if (zoneThisFrame)
        NARO_Lib_RegisterDropZoneEx (ImGui::GetFrameCount (), ImVec2 (100, 100), ImVec2 (200, 250), NARO_App_GetKey (*game),
                                     ImVec4 (-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX), false, ImVec2 (0, 0));
      NARO_DragDrop_DropPoint = { static_cast<LONG> (point.x), static_cast<LONG> (point.y) };
      NARO_Lib_HandleDrop (item, folders);
      EXPECT_TRUE (item.empty ());
    });
  };

  NARO_AddGameRequest = 0;
  // A shortcut needs no game under the cursor, so no zone is registered.
  dropAt (L"C:\\Games\\Start.LNK", ImVec2 (0, 0), false);
  EXPECT_EQ (NARO_AddGameRequest, 1);
  NARO_AddGameRequest = 0;

  NARO_ImGui_InfoMessages.clear ();
  // This DLL is not the framework's, so it is classified as a cover; its content is no image, and
  // the user gets the list of accepted formats.
  dropAt (dir / L"d3d11.dll", ImVec2 (150, 150), true);
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u) << "another DLL on a game: the format popup";
  EXPECT_NE (NARO_ImGui_InfoMessages [0].second.find ("*.exe"), std::string::npos);
  NARO_ImGui_InfoMessages.clear ();

  // The same kind of item as the last drop of this test, but beside the zone: without a game to
  // receive it, a toast says so.
  dropAt (png, ImVec2 (300, 300), true);
  EXPECT_EQ (LastToastTitle (), "Nothing was changed");

  // Zones of two frames ago find nothing.
  ui.Frame ([&] {
    NARO_Lib_RegisterDropZoneEx (ImGui::GetFrameCount (), ImVec2 (100, 100), ImVec2 (200, 250), NARO_App_GetKey (*game),
                                 ImVec4 (-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX), false, ImVec2 (0, 0));
  });
  // An empty frame in between, so that the zone is two frames old when the next one looks for it.
  ui.Frame ([] { });
  ui.Frame ([&] {
    // The point lies inside the old zone, so its age alone can make the search return null.
    NARO_DragDrop_DropPoint = { 150, 150 };
    EXPECT_EQ (NARO_Lib_FindDropTarget (), nullptr);
  });

  // Removes the toast of the missed drop, which would otherwise still be the last one.
  NARO_UI_Toasts ().clear ();
  dropAt (png, ImVec2 (150, 150), true);
  EXPECT_EQ (LastToastTitle (), "") << "the cover update started";
  // The update runs on after the frame has ended, so it has to finish before the record and the
  // temporary folder go out of scope.
  EXPECT_TRUE (ovtest::WaitUntil ([] { return NARO_Lib_CoverUpdatesRunning () == 0; }, std::chrono::seconds (20)));
}
