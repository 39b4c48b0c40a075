// The framework's DLL and host versions, and library updates staged as ".new" files.
#include "naro_injection.h"

#include <shlwapi.h>


#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_util_text.h"
#include "../ov_utility/naro_version_resource.h"
#include "../ov_utility/ov_text.h"

// Keeps the versions of the framework's libraries and hosts as a shared read-only snapshot, and
// puts staged updates in place. versionsLock guards only the pointer: a refresh or a consumed
// change builds a new object and swaps it in, so readers go on using the snapshot they hold
// without a lock. An update clears old copies, ends a process that stands in the way, and then
// renames the files.
std::shared_ptr<const naro_ov_versions_s> NARO_InjectionContext::GetVersions (void) const
{
  std::lock_guard<std::mutex> lock (versionsLock);
  return versions;
}

void NARO_InjectionContext::_PublishVersions (std::shared_ptr<const naro_ov_versions_s> v)
{
  std::lock_guard<std::mutex> lock (versionsLock);
  versions = std::move (v);
}

// Reports a change once: the flag is tested and cleared under one lock. It is cleared in a copy,
// because other threads may still be reading the published object.
bool NARO_InjectionContext::ConsumeVersionsChanged (void)
{
  std::lock_guard<std::mutex> lock (versionsLock);
  if (!versions->bVersionsChanged)
    return false;
  auto copy = std::make_shared<naro_ov_versions_s> (*versions);
  copy->bVersionsChanged = false;
  versions = std::move (copy);
  return true;
}

void NARO_InjectionContext::_RefreshOVDLLVersions (void)
{
  const std::wstring paths [4] = {
    OV_FormatStringW (L"%ws\\Orvane32.dll", installFolder.c_str ()),
    OV_FormatStringW (L"%ws\\Servlet\\NAROsvc32.exe", installFolder.c_str ()),
    OV_FormatStringW (L"%ws\\Orvane64.dll", installFolder.c_str ()),
    OV_FormatStringW (L"%ws\\Servlet\\NAROsvc64.exe", installFolder.c_str ()) };
  // A missing file gives an empty version, so a library that appears or disappears can count as a
  // change too.
  const auto read = [] (const std::wstring& path, bool library) {
    if (!PathFileExistsW (path.c_str ()))
      return std::wstring ();
    return library ? NARO_Util_GetOrvaneDLLVersion (path.c_str ()) : NARO_Util_GetFileVersion (path.c_str ());
  };

  // Starting from the current snapshot carries over a change flag that nobody has consumed yet.
  auto v = std::make_shared<naro_ov_versions_s> (*GetVersions ());
  v->dll32 = read (paths [0], true);
  v->svc32 = read (paths [1], false);
  v->dll64 = read (paths [2], true);
  v->svc64 = read (paths [3], false);
  v->dll32_utf8 = OV_WideToUTF8 (v->dll32);
  v->svc32_utf8 = OV_WideToUTF8 (v->svc32);
  v->dll64_utf8 = OV_WideToUTF8 (v->dll64);
  v->svc64_utf8 = OV_WideToUTF8 (v->svc64);

  // Only a library's change is news for the library tab; a host's alone is not.
  if (v->dll32 != previous [0] || v->dll64 != previous [2])
    v->bVersionsChanged = true;
  // Slots 0 and 2 hold the libraries and decide the flag above; the hosts in 1 and 3 are only
  // stored. This happens outside versionsLock, so two refreshes must not overlap.
  previous [0] = v->dll32; previous [1] = v->svc32; previous [2] = v->dll64; previous [3] = v->svc64;

  if (v->bVersionsChanged)
  {
    const char* frame = "\n+------------------+-------------------------------------+";
    const auto row = [] (const char* name, bool library, const std::string& version) {
      char cell [32] = { };
      // Both formats fill 18 columns (1 + 17 and 2 + 16), with hosts indented one column deeper
      // than libraries.
      snprintf (cell, sizeof (cell), library ? " %-17s" : "  %-16s", name);
      return std::string ("\n|") + cell + "| " + version;
    };
    std::string table = std::string ("Orvane DLL files and service hosts have been refreshed...") + frame;
#ifdef _WIN64
    table += row ("Orvane32.dll", true, v->dll32_utf8) + row ("NAROsvc32.exe", false, v->svc32_utf8) +
             row ("Orvane64.dll", true, v->dll64_utf8) + row ("NAROsvc64.exe", false, v->svc64_utf8);
#else
    table += row ("Orvane32.dll", true, v->dll32_utf8) + row ("NAROsvc32.exe", false, v->svc32_utf8);
#endif
    table += frame;
    LOG_INFO << table;
  }
  _PublishVersions (std::move (v));
}

// Ends the process a PID file names, but only when it is that bitness's service host or
// holds the library about to be replaced: the file lies in a user-writable folder, may be
// stale, and its PID may belong to an unrelated process by now.
static void _EndHostOf (uint32_t pid, const wchar_t* host, const wchar_t* library)
{
  // Windows does not reuse a PID while a handle to its process is open, so the checks and the
  // termination below concern the same process.
  HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr)
  {
    LOG_WARNING << "Could not open the process " << pid << " named by the PID file: " << NARO_Util_GetErrorAsWStr (GetLastError ());
    return;
  }
  wchar_t image [520] = { };
  DWORD size = ARRAYSIZE (image);
  bool isHost = false;
  if (QueryFullProcessImageNameW (process, 0, image, &size))
  {
    const wchar_t* name = PathFindFileNameW (image);
    isHost = _wcsicmp (name, host) == 0;
  }
  // The module test can also answer -1 for unknown; comparing with 1 keeps such a process running.
  if (isHost || NARO_InjectionContext::_IsModuleLoadedInProcess (pid, { library }) == 1)
    TerminateProcess (process, 0);
  else
    LOG_WARNING << "The process " << pid << " (" << image << ") named by the PID file is no service host and does not hold "
                << library << "; it was left running.";
  CloseHandle (process);
}

void NARO_InjectionContext::_ApplyPendingDllUpdates (void)
{
  struct bitness_s { const wchar_t* base; const wchar_t* host; int pidFile; };
  const bitness_s passes [] = { { L"Orvane32", L"NAROsvc32.exe", 0 }, { L"Orvane64", L"NAROsvc64.exe", 1 } };
  for (const bitness_s& b : passes)
  {
    // Old copies of the framework's libraries only: other ".old" files are the user's.
    for (const wchar_t* pattern : { L"Orvane32*.old", L"Orvane64*.old" })
    {
      // A copy that a process still has loaded cannot be deleted; it stays until a later pass
      // finds it free.
      WIN32_FIND_DATAW found = { };
      const std::wstring search = installFolder + L"\\" + pattern;
      HANDLE find = FindFirstFileW (search.c_str (), &found);
      if (find == INVALID_HANDLE_VALUE)
        continue;
      do
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
          DeleteFileW ((installFolder + L"\\" + found.cFileName).c_str ());
      while (FindNextFileW (find, &found));
      FindClose (find);
    }

    const std::wstring base = installFolder + L"\\" + b.base;
    if (!PathFileExistsW ((base + L".new").c_str ()))
      continue;

    const std::wstring& pidPath = pidFiles [b.pidFile].path;
    if (PathFileExistsW (pidPath.c_str ()))
    {
      const uint32_t pid = _ReadPidFile (pidPath);
      DeleteFileW (pidPath.c_str ());
      if (pid != 0)
        _EndHostOf (pid, b.host, (std::wstring (b.base) + L".dll").c_str ());
    }
    _SwapDllFiles (base, L".dll");
  }
}

// Windows lets a loaded library be renamed but not overwritten, so the current file is moved aside
// before the new one takes its name: Orvane32.dll becomes Orvane32.old, then Orvane32.new becomes
// Orvane32.dll.
bool NARO_InjectionContext::_SwapDllFiles (const std::wstring& base, const std::wstring& extension)
{
  constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  const std::wstring current = base + extension;
  if (!MoveFileExW (current.c_str (), (base + L".old").c_str (), flags))
  {
    // The plain ".old" name can be held by a copy that is still loaded. A name with date and time
    // avoids it and still fits the Orvane32*.old pattern of the cleanup.
    wchar_t date [64] = { }, time [64] = { };
    GetDateFormatEx (LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, ARRAYSIZE (date), nullptr);
    GetTimeFormatEx (LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, nullptr, nullptr, time, ARRAYSIZE (time));
    const std::wstring stamp = NARO_Util_StripInvalidFilenameChars (std::wstring (date) + L"_" + time);
    MoveFileExW (current.c_str (), (base + L"_" + stamp + L".old").c_str (), flags);
  }
  MoveFileExW ((base + L".new").c_str (), current.c_str (), flags);
  return true;
}
