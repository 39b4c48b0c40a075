// The image viewer's library entry: installed state and poll, the record, the screenshot
// folder and the launch.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <stores/NARO/pela_library.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_process_launch.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_version_resource.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/games_test_support.h"
#include "harness/launcher/library_test_support.h"

#include <windows.h>
#include <knownfolders.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

using namespace std::chrono_literals;

namespace
{
  // The launcher's folder points at a temp folder while alive.
  class LauncherFolder
  {
  public:
    // Saves the shared path before overwriting it, then clears the viewer's remembered state, so a
    // scan made against another folder can't leak into the test.
    LauncherFolder (void) : m_dir (L"pela")
    {
      m_saved = NARO_PathCache::GetInstance ().installFolder;
      wcscpy_s (NARO_PathCache::GetInstance ().installFolder, m_dir.path ().c_str ());
      NARO_PELA_ResetState ();
    }
    // The body runs before the members are destroyed, so the shared path is back to its old value
    // before m_dir is destroyed.
    ~LauncherFolder (void)
    {
      wcscpy_s (NARO_PathCache::GetInstance ().installFolder, m_saved.c_str ());
      NARO_PELA_ResetState ();
    }
    const std::wstring& path (void) const { return m_dir.path (); }

  private:
    ovtest::TempDir m_dir;
    std::wstring    m_saved;
  };

  // Places a fixture executable under the viewer's name. The FALSE argument lets the copy replace
  // a file already there, and a failed copy returns false, which callers turn into a failed
  // assertion.
  bool InstallViewer (const std::wstring& folder)
  {
    return CopyFileW (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_ver_orvane.exe").c_str (),
                      (folder + L"\\PELA.exe").c_str (), FALSE) != FALSE;
  }
}

// Walks one state through present, deleted and present again. A poll compares the folder with what
// the last listing saw, so each change of the file is followed by a poll that must notice it.
TEST (ViewerEntry, InstalledStateAndPoll)
{
  LauncherFolder launcher;
  ASSERT_TRUE (InstallViewer (launcher.path ()));
  EXPECT_FALSE (NARO_PELA_PollInstallChanges ()) << "no scan yet";

  app_list_t list;
  NARO_PELA_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  // The listing has just recorded the viewer as present and nothing has moved since, so there is
  // no change to report.
  EXPECT_FALSE (NARO_PELA_PollInstallChanges ());

  ASSERT_TRUE (DeleteFileW ((launcher.path () + L"\\PELA.exe").c_str ()));
  EXPECT_TRUE (NARO_PELA_PollInstallChanges ());
  list.clear ();
  NARO_PELA_GetInstalledAppIDs (list);
  EXPECT_TRUE (list.empty ());
  // The listing above took in the deletion, so the same change isn't reported a second time.
  EXPECT_FALSE (NARO_PELA_PollInstallChanges ());

  ASSERT_TRUE (InstallViewer (launcher.path ()));
  EXPECT_TRUE (NARO_PELA_PollInstallChanges ()) << "installed again";
}

TEST (ViewerEntry, Record)
{
  LauncherFolder        launcher;
  librarytest::DataFolder data;
  ASSERT_TRUE (InstallViewer (launcher.path ()));
  app_list_t list;
  NARO_PELA_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  EXPECT_EQ (list [0].first, "Orvane Image Viewer");
  app_record_s& r = *list [0].second;
  EXPECT_EQ (r.id, NARO_ImageViewerAppId);
  EXPECT_EQ (r.store, NARO_Store_Custom);
  EXPECT_EQ (r.store_name, "Custom");
  EXPECT_EQ (r.name, "Orvane Image Viewer");
  EXPECT_EQ (r.title_raw, "Orvane Image Viewer");
  EXPECT_EQ (r.install_dir, launcher.path ());
  EXPECT_EQ (r.status.installed, 1);
  // The expected version is read from the copied file instead of being written out here, so the
  // test doesn't depend on the fixture's number. An empty version has to stop the test, or the
  // comparison would only prove the "v " prefix.
  const std::wstring version = NARO_Util_GetFileVersion ((launcher.path () + L"\\PELA.exe").c_str ());
  ASSERT_FALSE (version.empty ());
  EXPECT_EQ (r.details.version_text, "v " + OV_WideToUTF8 (version));
  EXPECT_EQ (r.details.pcgw_url, NARO_PCGamingWikiSearchURL ("Orvane Image Viewer"));
  EXPECT_FALSE (r.IsRegularEntry ());
  EXPECT_TRUE (r.LaunchesInstantly (false, nullptr));
  // The answer is 0 even for the viewer's own file name and full path.
  EXPECT_EQ (r.OwnsExecutablePath (L"PELA.exe", (launcher.path () + L"\\PELA.exe").c_str (), 0), 0);
  EXPECT_EQ (r.GetAssetsFolder (), data.path () + L"\\Assets\\Custom\\PELA\\");
  const app_record_s::launch_config_s& o = r.launch_configs.at (0);
  EXPECT_EQ (o.executable, L"PELA.exe");
  EXPECT_EQ (o.executable_path, launcher.path () + L"\\PELA.exe");
  EXPECT_EQ (o.working_dir, launcher.path ());
  EXPECT_EQ (o.valid, 1);

  // The first comparison shows that the clone matches in whatever Equals looks at. Changing one
  // field of the clone then has to break equality, which also shows that the clone doesn't share
  // its details with the original.
  const std::unique_ptr<app_record_s> copy = r.Clone ();
  EXPECT_TRUE (r.Equals (*copy));
  copy->details.version_text = "v 2.0.0.0";
  EXPECT_FALSE (r.Equals (*copy)) << "only the version differs";
}

namespace
{
  std::wstring g_pictures;
  // Answers a known-folder query from g_pictures. An empty g_pictures plays a machine without that
  // folder, and a query for another folder fails too. The buffer comes from CoTaskMemAlloc, as
  // with the system's own lookup, with one extra character for the terminator.
  HRESULT _Pictures (REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* out)
  {
    if (! IsEqualGUID (id, FOLDERID_Pictures) || g_pictures.empty ())
      return E_FAIL;
    *out = static_cast<PWSTR> (CoTaskMemAlloc ((g_pictures.size () + 1) * sizeof (wchar_t)));
    wcscpy (*out, g_pictures.c_str ());
    return S_OK;
  }

  // Guards the two strings below, because the launch may reach the recorder on a thread other than
  // the test's.
  std::mutex   g_launchLock;
  std::wstring g_launchCommand, g_launchFolder;
  std::atomic<bool> g_launched { false };
  // Takes the place of CreateProcessW: it notes the command line and folder and starts nothing.
  // Returning FALSE means there are no process handles to fill in for the caller.
  BOOL WINAPI _RecordLaunch (LPCWSTR, LPWSTR command, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                             LPCWSTR dir, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
  {
    {
      std::lock_guard<std::mutex> lock (g_launchLock);
      g_launchCommand = command != nullptr ? command : L"";
      g_launchFolder  = dir != nullptr ? dir : L"";
    }
    // Set after both strings are written, so a test that sees true finds the complete record.
    g_launched = true;
    SetLastError (ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
}

TEST (ViewerEntry, ScreenshotsFolder)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  NARO_Util_SetKnownFolderLookup (_Pictures);

  g_pictures = L"C:\\Users\\Tester\\Pictures";
  EXPECT_EQ (NARO_PELA_GetScreenshotsFolder (), L"C:\\Users\\Tester\\Pictures\\Orvane\\PELA\\");
  g_pictures.clear ();
  EXPECT_EQ (NARO_PELA_GetScreenshotsFolder (), L"") << "no Pictures folder";

  // The Pictures folder is still missing at this point, so the answer can only come from the
  // setting. It comes back as stored, without the trailing backslash that the default path has.
  NARO_RegistrySettings::GetInstance ().regKVScreenshots.putValue (L"D:\\Shots");
  EXPECT_EQ (NARO_PELA_GetScreenshotsFolder (), L"D:\\Shots");
  NARO_Util_SetKnownFolderLookup (nullptr);
}

TEST (ViewerEntry, LaunchStartsTheViewerInItsFolder)
{
  LauncherFolder launcher;
  ASSERT_TRUE (InstallViewer (launcher.path ()));
  app_list_t list;
  NARO_PELA_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);

  // Cleared before the recorder is installed, so a value left from an earlier launch can't end the
  // wait below too soon.
  g_launched = false;
  NARO_Util_SetCreateProcessW (_RecordLaunch);
  app_record_s::launch_request_s request;
  request.config = &list [0].second->launch_configs.at (0);
  list [0].second->Launch (request);
  EXPECT_TRUE (ovtest::WaitUntil ([] { return g_launched.load (); }, 10s));
  // The recorder stays in place until the wait is over; taken out sooner, a launch still under way
  // could reach the real CreateProcessW.
  NARO_Util_SetCreateProcessW (nullptr);
  std::lock_guard<std::mutex> lock (g_launchLock);
  // The path is wrapped in quotes, so a folder name with spaces stays one argument.
  EXPECT_EQ (g_launchCommand, L"\"" + launcher.path () + L"\\PELA.exe\"");
  EXPECT_EQ (g_launchFolder, launcher.path ());
}
