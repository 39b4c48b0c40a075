// Log set-up and application names (see pela_log.h).
#include "pela_log.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

#include "pela_paths.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_file_cleanup.h>
#include <utility/ov_utility/naro_folder_probe.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  // Settles the data folder, log and path table at start-up, and gathers the names of the
  // application that owns a window. NARO_Initialize needs its order: the data folder decides where
  // the log lies, the old log is moved away before the new one is opened, and the banner follows
  // once the logger stands; its results are shared through the PELA_Paths singleton. The names are
  // a separate path: PELA_GetApplicationNames collects raw strings from the window, its process,
  // the version resource and the registry, and PELA_MakeApplicationNames shapes them without
  // system calls.
  constexpr const wchar_t* _PROBE_DIR  = L"PELATMPDIR";
  constexpr const wchar_t* _PROBE_FILE = L"PELATMPFILE.tmp";
  constexpr const char*    _BORDER     = "\n+------------------+-------------------------------------+";
#ifdef _WIN64
  constexpr const char*    _BITS       = "64-bit";
#else
  constexpr const char*    _BITS       = "32-bit";
#endif

  bool _Exists (const std::wstring& path) { return GetFileAttributesW (path.c_str ()) != INVALID_FILE_ATTRIBUTES; }

  // Creates a folder with its missing parents; true when it exists afterwards.
  bool _CreateTree (const std::wstring& folder)
  {
    if (folder.empty ())
      return false;
    // The call's result is ignored, because a folder that already exists is reported as an error;
    // the attributes read afterwards decide, and a plain file of that name counts as failure.
    SHCreateDirectoryExW (nullptr, folder.c_str (), nullptr);
    const DWORD a = GetFileAttributesW (folder.c_str ());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
}

bool PELA_ProbeFolderWritable (const std::wstring& folder)
{
  return NARO_ProbeFolderWritable (folder, _PROBE_DIR, _PROBE_FILE);
}

std::wstring PELA_PerUserDataFolder (const std::wstring& localAppData)
{
  return NARO_JoinPath (localAppData, L"Orvane\\Viewer\\");
}

std::wstring PELA_LogFilePath (const std::wstring& dataFolder)
{
  return NARO_JoinPath (dataFolder, L"PELA.log");
}

void NARO_Initialize (const wchar_t* cmdLine)
{
  static bool done = false;
  if (done)
    return;
  // Set before the work starts, so a call made from within the body returns at once.
  done = true;

  PELA_Paths& paths = PELA_Paths::GetInstance ();
  SetCurrentDirectoryW (paths [PELA_PATH_VIEWER].c_str ());

  std::wstring data = paths [PELA_PATH_VIEWER];
  if (!PELA_ProbeFolderWritable (data))
  {
    data = PELA_PerUserDataFolder (paths.localAppData ());
    if (!_Exists (data))
      _CreateTree (data);
  }
  paths [PELA_PATH_DATA] = data;

  const std::wstring logFile = PELA_LogFilePath (data), backup = logFile + L".bak";
  // MoveFileW does not replace an existing file, so the older backup must go first. On a first run
  // both calls find nothing and simply fail.
  DeleteFileW (backup.c_str ());
  MoveFileW (logFile.c_str (), backup.c_str ());

  // Made once and kept, as the logger that writes to it: the shell closes it at its exit.
  static ovlog::RollingFileAppender* const fileAppender = new ovlog::RollingFileAppender (logFile, PELA_LOG_MAX_BYTES);
  ovlog::Logger& logger = ovlog::Init (ovlog::debug, fileAppender);
  // Installed before the banner is written, so that the command line and paths in it pass through
  // the filter too.
  logger.setMessageFilter (NARO_Util_MaskLogMessage);
  BOOL remote = FALSE;
  CheckRemoteDebuggerPresent (GetCurrentProcess (), &remote);
  if (remote || IsDebuggerPresent ())
  {
    static ovlog::DebugOutputAppender* const debugAppender = new ovlog::DebugOutputAppender ();
    logger.addAppender (debugAppender);
  }

  // Read back from Windows instead of copied from the viewer path, so the table shows the
  // directory in force even if the change above failed.
  wchar_t buf [MAX_PATH + 2] = { };
  GetCurrentDirectoryW (MAX_PATH, buf);
  paths [PELA_PATH_WORKDIR] = buf;

  LOG_INFO << "Initializing Orvane Image Viewer (PELA) " << _BITS << "..." << _BORDER
           << "\n| Executable       | " << paths [PELA_PATH_EXECUTABLE]
           << "\n|    > version     | " << PELA_VERSION
           << "\n|    > build       | " << __DATE__ << ", " << __TIME__
           << "\n|    > mode        | " << "Regular"
           << "\n|    > arguments   | " << (cmdLine != nullptr ? cmdLine : L"(null)")
           << "\n|    > directory   | "
           << "\n|      > original  | " << paths [PELA_PATH_WORKDIR_START]
           << "\n|      > adjusted  | " << paths [PELA_PATH_WORKDIR]
           << "\n| Location         | " << paths [PELA_PATH_VIEWER]
           << "\n|    > user data   | " << paths [PELA_PATH_DATA] << _BORDER;

  paths [PELA_PATH_TEMP] = NARO_Util_NormalizePath (NARO_JoinPath (paths.localAppData (), L"Temp\\pela\\"));
  if (!_Exists (paths [PELA_PATH_TEMP]))
    _CreateTree (paths [PELA_PATH_TEMP]);
  NARO_Util_DeleteExpiredFiles (paths [PELA_PATH_TEMP]);

  paths.SetScreenshots (NARO_Util_NormalizePath (NARO_JoinPath (paths.pictures (), L"Orvane\\PELA\\")));
}

// Copies member by member: a field added to the struct has to be added here as well, while the
// defaulted copy constructor picks it up by itself.
PELA_ApplicationNames& PELA_ApplicationNames::operator= (const PELA_ApplicationNames& other)
{
  if (this != &other)
  {
    customName     = other.customName;
    productName    = other.productName;
    executableName = other.executableName;
    windowTitle    = other.windowTitle;
  }
  return *this;
}

PELA_ApplicationNames PELA_MakeApplicationNames (std::wstring custom, std::wstring product,
                                                 const std::wstring& imagePath, std::wstring title)
{
  std::wstring exe;
  if (!imagePath.empty ())
  {
    // An image "C:\Apps\my.tool.exe" gives "my.tool.exe" after the last slash and "my.tool" after
    // the cut at the last dot; a name without a dot stays whole.
    const size_t slash = imagePath.find_last_of (L"\\/");
    exe = slash == std::wstring::npos ? imagePath : imagePath.substr (slash + 1);
    const size_t dot = exe.find_last_of (L'.');
    if (dot != std::wstring::npos)
      exe.resize (dot);
  }
  // NULs go before the length is measured, so 32 characters of which 2 are NULs keep all the other
  // 30.
  auto clean = [] (std::wstring& s, bool cut) {
    std::erase (s, L'\0');
    if (cut && s.size () > PELA_APP_NAME_CHARS)
      s.resize (PELA_APP_NAME_CHARS);
  };
  clean (custom, false);
  clean (product, true);
  clean (exe, true);
  clean (title, true);
  PELA_ApplicationNames names;
  names.customName = std::move (custom);
  names.productName = std::move (product);
  names.executableName = std::move (exe);
  names.windowTitle = std::move (title);
  return names;
}

namespace
{
  // Reads ProductName in the first language and code page that the file's translation table lists;
  // a failure at any step gives an empty string. The queried pointers lead into block, so the text
  // is copied out before block is freed.
  std::wstring _ProductName (const std::wstring& path)
  {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW (path.c_str (), &handle);
    if (size == 0)
      return { };
    std::vector<BYTE> block (size);
    if (!GetFileVersionInfoW (path.c_str (), 0, size, block.data ()))
      return { };
    struct { WORD lang, cp; }* tr = nullptr;
    UINT len = 0;
    // One table entry is two 16-bit values; fewer than 4 bytes leave nothing to build the query
    // from.
    if (!VerQueryValueW (block.data (), L"\\VarFileInfo\\Translation", reinterpret_cast<void**> (&tr), &len) || len < 4)
      return { };
    wchar_t query [64] = { };
    // Language 0x0409 with code page 0x04b0 gives "\StringFileInfo\040904b0\ProductName".
    swprintf (query, 64, L"\\StringFileInfo\\%04x%04x\\ProductName", tr->lang, tr->cp);
    wchar_t* value = nullptr;
    if (!VerQueryValueW (block.data (), query, reinterpret_cast<void**> (&value), &len) || value == nullptr)
      return { };
    std::wstring out (value);
    while (!out.empty () && iswspace (out.back ())) out.pop_back ();
    while (!out.empty () && iswspace (out.front ())) out.erase (out.begin ());
    return out;
  }
}

// Each source may be absent: without a window, an accessible process or a stored value the
// matching string stays empty, and the name rules still run on the rest.
PELA_ApplicationNames PELA_GetApplicationNames (HWND hWnd)
{
  std::wstring title, image, product, custom;
  wchar_t text [262] = { };
  if (hWnd != nullptr && GetWindowTextW (hWnd, text, 262) > 0)
    title = text;
  DWORD pid = 0;
  if (hWnd != nullptr && GetWindowThreadProcessId (hWnd, &pid) != 0 && pid != 0)
    if (HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid))
    {
      wchar_t path [262] = { };
      // Goes in as the buffer's capacity in characters and comes back as the path's length without
      // the terminator.
      DWORD size = 262;
      if (QueryFullProcessImageNameW (process, 0, path, &size))
      {
        image.assign (path, size);
        // The profile values are named by folder without a trailing backslash:
        // "C:\Apps\Foo\foo.exe" is looked up as "C:\Apps\Foo".
        const std::wstring parent = image.substr (0, image.find_last_of (L'\\') == std::wstring::npos ? 0 : image.find_last_of (L'\\'));
        LOG_DEBUG << "Parent path: " << parent;
        product = _ProductName (image);
        HKEY key = nullptr;
        // Opens the key or creates it when missing; in a new key the lookup finds no value and the
        // custom name stays empty.
        if (RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Halvern\\Orvane\\Profiles", 0, nullptr, 0, KEY_QUERY_VALUE,
                             nullptr, &key, nullptr) == ERROR_SUCCESS)
        {
          wchar_t value [262] = { };
          // Counted in bytes: 262 wide characters of 2 bytes each.
          DWORD bytes = 524;
          if (RegGetValueW (key, nullptr, parent.c_str (), RRF_RT_REG_SZ, nullptr, value, &bytes) == ERROR_SUCCESS)
            custom = value;
          RegCloseKey (key);
        }
      }
      CloseHandle (process);
    }
  PELA_ApplicationNames names = PELA_MakeApplicationNames (custom, product, image, title);
  LOG_DEBUG << "Application names:";
  LOG_DEBUG << "Executable: " << names.executableName;
  LOG_DEBUG << "   Product: " << names.productName;
  LOG_DEBUG << "    Window: " << names.windowTitle;
  LOG_DEBUG << "    Custom: " << names.customName;
  return names;
}
