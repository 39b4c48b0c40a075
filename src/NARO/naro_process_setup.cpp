// Process set-up (see naro_process_setup.h).
//
// The order of NARO_Initialize matters: the log is rotated before the first line is
// written, the crash handlers go in as soon as the log can take their records, and the
// banner is the first record of every log.
#include "naro_process_setup.h"
#include "../utility/ov_utility/naro_version.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

#include "naro_cmdline.h"
#include "naro_crash.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_path_cache.h"

namespace
{
  constexpr uint64_t       kLogMaxBytes      = 10000000;
  constexpr const wchar_t* kDocumentsSubPath = L"My Mods\\Orvane\\";
  constexpr const char*    kVersion          = NARO_VERSION_STRING;

  NARO_FolderProbe_pfn s_probe = nullptr;
}

void NARO_SetFolderProbe (NARO_FolderProbe_pfn probe)
{
  s_probe = probe;
}

std::wstring NARO_ChooseDataFolder (const std::wstring& installFolder, const std::wstring& documentsFolder)
{
  const NARO_FolderProbe_pfn probe = (s_probe != nullptr) ? s_probe : +[] (const std::wstring& folder) { return NARO_ProbeFolderWritable (folder); };
  if (probe (installFolder))
    return installFolder;
  const std::wstring fallback = NARO_JoinPath (documentsFolder, kDocumentsSubPath);
  if (GetFileAttributesW (fallback.c_str ()) == INVALID_FILE_ATTRIBUTES)
    SHCreateDirectoryExW (nullptr, fallback.c_str (), nullptr);  // a failure is ignored
  return fallback;
}

void NARO_Initialize (const wchar_t* cmdLine)
{
  // 1. Once.
  static bool once = false;
  if (once)
    return;
  once = true;

  // 2. The install folder becomes the working directory, with a short name form.
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  const std::wstring exe     = paths.executable;
  const std::wstring install = paths.installFolder;
  SetCurrentDirectoryW (install.c_str ());
  NARO_Util_SetFileShortName (install.c_str ());

  // 3. The user data folder.
  const std::wstring dataFolder = NARO_ChooseDataFolder (install, paths.path (NARO_KnownFolder_Documents));
  wcsncpy (paths.dataFolder, dataFolder.c_str (), NARO_PATH_CHARS - 2);
  paths.dataFolder [NARO_PATH_CHARS - 2] = L'\0';

  // 4. The log file; the previous run's log survives as ".bak".  The ".bak" is replaced
  // only by a rename that succeeds: while a running instance holds the log open, the
  // rename fails and both files stay as they are.
  const bool launcher = NARO_StartupSwitches.Launch || NARO_StartupSwitches.URI;
  const std::wstring log = NARO_JoinPath (dataFolder, launcher ? L"NARO_launcher.log" : L"NARO.log");
  MoveFileExW (log.c_str (), (log + L".bak").c_str (), MOVEFILE_REPLACE_EXISTING);
  // Made once and kept, as the logger that writes to it: the shell closes it at its exit.
  static ovlog::RollingFileAppender* const file = new ovlog::RollingFileAppender (log, kLogMaxBytes);

  // 5. The logger.
  ovlog::Logger& logger = ovlog::Init (ovlog::debug, file);

  // 6. Crash dumps and handlers.
  NARO_Crash_InstallHandlers (NARO_JoinPath (dataFolder, launcher ? L"NARO_launcher.dmp" : L"NARO.dmp"));

  // 7. Debugger output.
  BOOL remote = FALSE;
  CheckRemoteDebuggerPresent (GetCurrentProcess (), &remote);
  if (remote || IsDebuggerPresent ())
  {
    static ovlog::DebugOutputAppender* const debugOut = new ovlog::DebugOutputAppender ();
    logger.addAppender (debugOut);
  }

  // 8. The adjusted working directory.
  GetCurrentDirectoryW (MAX_PATH, paths.workDir);

  // 9. The banner.
  OV_LOG_NAMED (ovlog::info, "NARO_Initialize")
    << "Initializing Orvane Davuvedar Ruziruro (NARO) " << (sizeof (void*) == 8 ? "64-bit" : "32-bit") << "..."
    << "\n+------------------+-------------------------------------+"
    << "\n| NARO Executable  | " << exe
    << "\n|    > version     | " << kVersion
    << "\n|    > build       | " << __DATE__ << ", " << __TIME__
    << "\n|    > mode        | " << (launcher ? "Launcher" : "Regular")
    << "\n|    > arguments   | " << ((cmdLine != nullptr && *cmdLine != L'\0') ? cmdLine : L"(null)")
    << "\n|    > directory   | "
    << "\n|      > original  | " << paths.workDirAtStart
    << "\n|      > adjusted  | " << paths.workDir
    << "\n| OV Install       | " << install
    << "\n| OV User Data     | " << dataFolder
    << "\n+------------------+-------------------------------------+";
}
