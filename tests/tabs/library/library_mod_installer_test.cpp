// The mod installer: fetched from the maker's data endpoint, started only when its SHA-256
// matches the configured value, and waited for only until the program exits.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/loopback_server.h>

#include <stores/store_util.h>
#include <tabs/library/library_panes.h>
#include <utility/games/naro_app_record_launch.h>
#include <utility/games/naro_library_threads.h>
#include <utility/ov_utility/naro_environment.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_sha256.h>
#include <utility/ov_utility/naro_shell.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace
{

  // The key is opened in the 64-bit registry view of HKEY_LOCAL_MACHINE, so the test process needs
  // write access there. A failed ASSERT_EQ returns from this helper only; the calling test carries
  // on.
  void SetInstallerMachineValue (const wchar_t* name, const std::wstring& value)
  {
    HKEY key = nullptr;
    ASSERT_EQ (RegCreateKeyExW (HKEY_LOCAL_MACHINE, NARO_Store_MachineConfigKey, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr), ERROR_SUCCESS);
    // An empty value removes the entry, which is how a test gets the "not configured" case; the
    // result is ignored, so removing an absent value is harmless. Otherwise the byte count
    // includes the terminator: a 64-character hash is written as 65 * 2 = 130 bytes.
    if (value.empty ())
      RegDeleteValueW (key, name);
    else
      RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (value.c_str ()),
                      static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
    RegCloseKey (key);
  }

  // The shell start, recorded; hProcess is an event the test sets (the "installer").
  struct Starts
  {
    std::mutex                lock;
    std::vector<std::wstring> files;
    // What the latest start saw in the environment, or "(none)".
    std::wstring              overlayVar;
    HANDLE                    process = nullptr;
    BOOL                      answer  = TRUE;
  };
  // The shell hook is a plain function with no context argument, so the record has to be one
  // shared instance, which ModScope resets for each test.
  Starts& TheStarts (void) { static Starts s; return s; }
  BOOL WINAPI RecordInstallerStart (SHELLEXECUTEINFOW* sei)
  {
    Starts& s = TheStarts ();
    std::lock_guard<std::mutex> l (s.lock);
    // Recorded before the answer is looked at, so a refused start still counts as one attempt.
    s.files.push_back (sei->lpFile);
    wchar_t buffer [64] = { };
    s.overlayVar = GetEnvironmentVariableW (L"SteamNoOverlayUIDrawing", buffer, 64) != 0 ? buffer : L"(none)";
    if (! s.answer)
    {
      SetLastError (ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // The caller gets a handle of its own, so closing it leaves the test's event handle valid.
    // With no event set, hProcess is left as the caller passed it.
    if (s.process != nullptr)
      DuplicateHandle (GetCurrentProcess (), s.process, GetCurrentProcess (), &sei->hProcess, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return TRUE;
  }

  struct ModScope
  {
    ovtest::TempDir            data { L"moddata" };
    ovtest::LoopbackServer     server;
    NARO_ShellExecuteEx_pfn    previous = nullptr;
    const std::string          installer = "MZ a tiny installer";
    std::string                hash;
    ModScope (void)
    {
      {
        // The expected hash comes from a temporary copy of the same bytes the server hands out.
        // The copy is deleted so the data folder starts empty.
        ovtest::WriteFileText (data / L"probe", installer);
        hash = NARO_Util_SHA256File (data / L"probe");
        DeleteFileW ((data / L"probe").c_str ());
      }
      server.set ("/Aldrex/Orvane_Aldrex.exe", 200, installer);
      SetInstallerMachineValue (L"Data Endpoint", server.origin ());
      NARO_Lib_SetModDataFolder (data.path ());
      previous = NARO_Util_SetShellExecuteEx (RecordInstallerStart);
      Starts& s = TheStarts ();
      s.files.clear ();
      s.answer = TRUE;
      s.process = nullptr;
    }
    ~ModScope (void)
    {
      // The worker must be finished before anything is restored; otherwise it could call the
      // previous shell function, or lose its folder and endpoint midway. The members, including
      // the server and the temporary folder, are destroyed only after this body.
      WaitWorker ();
      NARO_Util_SetShellExecuteEx (previous);
      NARO_Lib_SetModDataFolder (L"");
      SetInstallerMachineValue (L"Data Endpoint", L"");
      SetInstallerMachineValue (L"Mod Installer SHA-256 Aldrex", L"");
    }
    // Polls for up to 20 seconds and returns false if the worker is still running then. Tests read
    // the record and the files after this.
    static bool WaitWorker (void)
    {
      return ovtest::WaitUntil ([] { return ! NARO_Lib_ModState ().workerRunning.load (); }, std::chrono::seconds (20));
    }
    std::wstring Path (void) const { return data.path () + L"\\Version\\Orvane_Aldrex.exe"; }
    size_t StartCount (void) { std::lock_guard<std::mutex> l (TheStarts ().lock); return TheStarts ().files.size (); }
  };
}

TEST (LibraryModInstaller, DownloadsChecksAndStarts)
{
  ModScope m;
  // The hash is hex text, so widening it character by character is enough.
  SetInstallerMachineValue (L"Mod Installer SHA-256 Aldrex", std::wstring (m.hash.begin (), m.hash.end ()));
  ASSERT_TRUE (NARO_Lib_StartModInstall (429660));
  ASSERT_TRUE (ModScope::WaitWorker ());
  EXPECT_EQ (m.server.count ("/Aldrex/Orvane_Aldrex.exe"), 1u);
  ASSERT_EQ (m.StartCount (), 1u);
  EXPECT_EQ (TheStarts ().files [0], m.Path ());
  EXPECT_EQ (NARO_Lib_ModState ().target.load (), 0);

  // The kept installer is started again without a download.
  ASSERT_TRUE (NARO_Lib_StartModInstall (429660));
  ASSERT_TRUE (ModScope::WaitWorker ());
  EXPECT_EQ (m.server.count ("/Aldrex/Orvane_Aldrex.exe"), 1u);
  EXPECT_EQ (m.StartCount (), 2u);
}

TEST (LibraryModInstaller, UnknownOrWrongHashNeverStarts)
{
  ModScope m;
  // No configured value: not fetched, not started.
  ASSERT_TRUE (NARO_Lib_StartModInstall (429660));
  ASSERT_TRUE (ModScope::WaitWorker ());
  // The start call returns true here as well, so the refusal shows only in these counts.
  EXPECT_EQ (m.StartCount (), 0u);
  EXPECT_EQ (m.server.count ("/Aldrex/Orvane_Aldrex.exe"), 0u);

  // A value that does not match: the download is deleted and nothing starts.
  SetInstallerMachineValue (L"Mod Installer SHA-256 Aldrex", std::wstring (64, L'a'));
  // Sixty-four characters is the length of a SHA-256 in hex, so this value has the right form and
  // only its content differs.
  ASSERT_TRUE (NARO_Lib_StartModInstall (429660));
  ASSERT_TRUE (ModScope::WaitWorker ());
  EXPECT_EQ (m.StartCount (), 0u);
  EXPECT_FALSE (ovtest::FileExists (m.Path ()));

  // An unknown game: nothing at all.
  ASSERT_TRUE (NARO_Lib_StartModInstall (12345));
  ASSERT_TRUE (ModScope::WaitWorker ());
  EXPECT_EQ (m.StartCount (), 0u);
}

TEST (LibraryModInstaller, AFailedStartDeletesTheInstaller)
{
  ModScope m;
  SetInstallerMachineValue (L"Mod Installer SHA-256 Aldrex", std::wstring (m.hash.begin (), m.hash.end ()));
  // Set after ModScope is built, because its constructor puts the answer back to TRUE.
  TheStarts ().answer = FALSE;
  ASSERT_TRUE (NARO_Lib_StartModInstall (429660));
  ASSERT_TRUE (ModScope::WaitWorker ());
  EXPECT_EQ (m.StartCount (), 1u);
  EXPECT_FALSE (ovtest::FileExists (m.Path ()));
}

TEST (LibraryModInstaller, OverlayVariableHiddenOnlyWhileSet)
{
  ModScope m;
  SetInstallerMachineValue (L"Mod Installer SHA-256 Aldrex", std::wstring (m.hash.begin (), m.hash.end ()));
  // Set once for both passes. The second pass expecting "1" therefore also proves that the first
  // start put the variable back after hiding it.
  SetEnvironmentVariableW (L"SteamNoOverlayUIDrawing", L"1");
  for (bool set : { true, false })
  {
    NARO_SteamOverlayVarSet = set;
    ASSERT_TRUE (NARO_Lib_StartModInstall (429660));
    ASSERT_TRUE (ModScope::WaitWorker ());
    EXPECT_EQ (TheStarts ().overlayVar, set ? L"(none)" : L"1") << set;
  }
  NARO_SteamOverlayVarSet = false;
  SetEnvironmentVariableW (L"SteamNoOverlayUIDrawing", nullptr);
}

TEST (LibraryModInstaller, ExitEndsTheWaitNotTheInstaller)
{
  ModScope m;
  SetInstallerMachineValue (L"Mod Installer SHA-256 Aldrex", std::wstring (m.hash.begin (), m.hash.end ()));
  // Manual-reset and initially unsignalled, and nothing signals it, so the "installer" never
  // finishes by itself.
  HANDLE installer = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  TheStarts ().process = installer;
  ASSERT_TRUE (NARO_Lib_StartModInstall (429660));
  // Exit is requested only once the worker reports the installer as running, so that the wait on
  // it is what gets interrupted.
  ASSERT_TRUE (ovtest::WaitUntil ([] { return NARO_Lib_ModState ().installerRunning.load (); }, std::chrono::seconds (20)));
  // Only appId differs between the two checks: 429660, the game being installed, reads Installing,
  // while 372360 reads Pending because the worker is busy with another game.
  naro_play_inputs_s in { .offersMod = true, .appId = 429660, .modTarget = NARO_Lib_ModState ().target.load (),
                          .workerRunning = true, .installerRunning = true };
  EXPECT_EQ (NARO_Lib_PlayButtonText (in), NARO_Lib_PlayText::Installing);
  in.appId = 372360;
  EXPECT_EQ (NARO_Lib_PlayButtonText (in), NARO_Lib_PlayText::Pending);

  // The flag is raised before the wake, so a woken thread finds it already set.
  NARO_ExitRequested = true;
  NARO_LibraryThreads_WakeAll ();
  // The result is kept and checked later, so the process-wide flag is lowered again even when the
  // wait fails.
  const bool ended = ModScope::WaitWorker ();
  NARO_ExitRequested = false;
  EXPECT_TRUE (ended);
  // A zero timeout only tests the state: WAIT_TIMEOUT means the event is unsignalled and its
  // handle still valid.
  EXPECT_EQ (WaitForSingleObject (installer, 0), static_cast<DWORD> (WAIT_TIMEOUT));  // still "running"
  CloseHandle (installer);
}
