/*
 * Starts a program from a worker thread, so the caller never waits for process creation.
 * NARO_Util_CreateProcess packs copies of its arguments into a heap request and hands it to
 * _CreateProcessWorker, which builds the environment, creates the process and, if Windows demands
 * elevation, passes the launch to an elevated instance. The outcome travels back only through the
 * caller's process_launch_s, written by atomic exchanges. That record is not copied, so it must
 * stay alive until the worker has ended.
 */
#include "naro_process_launch.h"

#include <objbase.h>
#include <userenv.h>

#include <memory>

#include "../ov_log/ov_log.h"
#include "naro_elevation.h"
#include "naro_util_process.h"
#include "naro_util_system.h"
#include "naro_util_text.h"

// "The requested operation requires elevation" (winerror.h of newer SDKs).
static constexpr DWORD ErrorElevationRequired = 740;

namespace
{
  // Owned by the worker from its first instruction.
  struct create_process_request_s
  {
    std::wstring         path;
    std::wstring         parameters;
    std::wstring         commandLine;
    std::wstring         directory;
    NARO_EnvironmentList environment;
    process_launch_s*    launch = nullptr;
  };
}

// Null stands for the real CreateProcessW; the worker makes that choice at launch time.
static std::atomic<NARO_CreateProcessW_pfn> s_createProcessW { nullptr };

NARO_CreateProcessW_pfn NARO_Util_SetCreateProcessW (NARO_CreateProcessW_pfn fn)
{
  return s_createProcessW.exchange (fn);
}

// The quotes keep a path with blanks together as the first argument: "C:\My Games\g.exe" with -w
// becomes "\"C:\My Games\g.exe\" -w".
std::wstring NARO_Util_BuildLaunchCommandLine (const std::wstring& path, const std::wstring& parameters)
{
  if (path.empty ())
    return parameters;
  std::wstring cmd = L"\"" + path + L"\"";
  if (!parameters.empty ())
    cmd += L" " + parameters;
  return cmd;
}

std::wstring NARO_Util_GetParentFolder (const std::wstring& path)
{
  const size_t last = path.find_last_of (L"\\/");
  if (last == std::wstring::npos)
    return std::wstring ();
  size_t end = last;
  // Skips a run of separators, so "C:\Games\\g.exe" gives "C:\Games" without a trailing one.
  while (end > 0 && (path [end - 1] == L'\\' || path [end - 1] == L'/'))
    --end;
  // A drive root keeps its separator: "C:\g.exe" -> "C:\".
  if (end == 2 && path [1] == L':')
    return path.substr (0, end + 1);
  if (end == 0)
    return path.substr (0, 1);  // "\g.exe" -> "\"
  return path.substr (0, end);
}

// The fields are separate atomics, so a reader that sees code 0 may still find hProcess null for a
// moment; once the worker's thread handle is signalled all three are in place.
static void _Publish (process_launch_s* launch, int code, HANDLE process, DWORD pid)
{
  launch->iReturnCode.exchange (code);
  launch->hProcess.exchange (process);
  launch->dwProcessID.exchange (pid);
}

// Logs names only, leaving the values out; an empty value is marked as a removal.
static std::wstring _EnvironmentSummary (const NARO_EnvironmentList& env)
{
  std::wstring text;
  for (const auto& [name, value] : env)
  {
    if (!text.empty ())
      text += L", ";
    text += name;
    if (value.empty ())
      text += L" (removed)";
  }
  return text;
}

static DWORD WINAPI _CreateProcessWorker (LPVOID param)
{
  std::unique_ptr<create_process_request_s> req (static_cast<create_process_request_s*> (param));

  NARO_Util_SetThreadDescription (L"NARO_CreateProcessWorker");
  NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
  // Lowers the worker's own CPU and I/O priority; it has to be ended by this same thread, as done
  // before the return.
  SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);
  LOG_VERBOSE << "NARO_CreateProcessWorker thread started!";

  const HRESULT hrCom = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  STARTUPINFOW        si = { };
  PROCESS_INFORMATION pi = { };
  si.cb = sizeof (si);

  // The user's own environment, not the launcher's current one, plus the extra variables.
  std::wstring block;
  bool         haveBlock = false;
  void*        sysBlock  = nullptr;
  if (CreateEnvironmentBlock (&sysBlock, NARO_Util_GetCurrentProcessToken (), FALSE))
  {
    // The merge copies the system's block into a string, which is why that block can be destroyed
    // at once.
    block     = NARO_Util_MergeEnvironmentBlock (static_cast<const wchar_t*> (sysBlock), req->environment);
    haveBlock = true;
    DestroyEnvironmentBlock (sysBlock);
  }
  else
    LOG_ERROR << "Failed to create an environment block for the current user: " << NARO_Util_GetErrorAsWStr (GetLastError ());

  LOG_INFO << "Creating process...";
  if (!req->path.empty ())
    LOG_INFO << "Application         : " << req->path;
  if (!req->parameters.empty ())
    LOG_INFO << "Parameters          : " << req->parameters;
  // The two differ only when a path was put in front, so a bare command line is not logged twice.
  if (!req->commandLine.empty () && req->commandLine != req->parameters)
    LOG_INFO << "Parameters (actual) : " << req->commandLine;
  if (!req->directory.empty ())
    LOG_INFO << "Directory           : " << req->directory;
  if (!req->environment.empty ())
    LOG_INFO << "Environment         : " << _EnvironmentSummary (req->environment);

  const NARO_CreateProcessW_pfn createProcess = s_createProcessW.load () != nullptr ? s_createProcessW.load () : CreateProcessW;
  // CreateProcessW may write into the command line, hence the mutable data () of the request's own
  // copy. The Unicode flag must go with the wide environment block. Without a block, null gives
  // the child the launcher's environment.
  if (createProcess (req->path.empty () ? nullptr : req->path.c_str (),
                     req->commandLine.empty () ? nullptr : req->commandLine.data (),
                     nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS,
                     haveBlock ? block.data () : nullptr,
                     req->directory.empty () ? nullptr : req->directory.c_str (), &si, &pi))
  {
    LOG_INFO << "Created process with PID " << pi.dwProcessId;
    CloseHandle (pi.hThread);
    // With a record, ownership of the process handle passes to its consumer; without one it is
    // closed here, which does not end the process.
    if (req->launch != nullptr)
      _Publish (req->launch, 0, pi.hProcess, pi.dwProcessId);
    else
      CloseHandle (pi.hProcess);
  }
  else
  {
    const DWORD error = GetLastError ();
    LOG_WARNING << "CreateProcess failed: " << NARO_Util_GetErrorAsWStr (error);
    // The fallback needs a program path, so a launch given only as a command line reports 740 to
    // its caller. The raw parameters are passed on, not commandLine, since path goes separately.
    if (error == ErrorElevationRequired && !req->path.empty ())
    {
      LOG_INFO << "Attempting elevation fallback (through an elevated instance of NARO)...";
      HANDLE      hProcess = nullptr;
      DWORD       pid      = 0;
      const DWORD code     = NARO_Util_CreateProcessElevated (req->path, req->parameters, req->directory,
                                                              req->environment, false, &hProcess, &pid);
      if (code != 0)
      {
        LOG_ERROR << "The elevated launch failed: " << NARO_Util_GetErrorAsWStr (code);
        // Only the code is written on failure: hProcess stays null and the id 0.
        if (req->launch != nullptr)
          req->launch->iReturnCode.exchange (static_cast<int> (code));
      }
      else
      {
        LOG_INFO << "The operation was successful (PID " << pid << ").";
        if (req->launch != nullptr)
          _Publish (req->launch, 0, hProcess, pid);
        else if (hProcess != nullptr)
          CloseHandle (hProcess);
      }
    }
    else
    {
      LOG_ERROR << "No fallback was available!";
      if (req->launch != nullptr)
        req->launch->iReturnCode.exchange (static_cast<int> (error));
    }
  }

  req.reset ();
  if (SUCCEEDED (hrCom))
    CoUninitialize ();
  LOG_VERBOSE << "NARO_CreateProcessWorker thread stopped!";
  SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
  return 0;
}

bool NARO_Util_CreateProcess (const std::wstring& path, const std::wstring& parameters,
                              const std::wstring& directory, const NARO_EnvironmentList* env,
                              process_launch_s* launch)
{
  auto req = std::make_unique<create_process_request_s> ();
  req->path        = path;
  req->parameters  = parameters;
  req->commandLine = NARO_Util_BuildLaunchCommandLine (path, parameters);
  // With an empty directory, "C:\Games\g.exe" starts in "C:\Games". If path is empty too, the
  // worker passes null and the child starts in the launcher's working directory.
  req->directory   = directory.empty () ? NARO_Util_GetParentFolder (path) : directory;
  if (env != nullptr)
    req->environment = *env;
  req->launch = launch;

  // If no thread starts, the unique_ptr still owns the request and frees it on return. After
  // success req must not be dereferenced, as the worker may already have deleted it.
  HANDLE thread = CreateThread (nullptr, 0, _CreateProcessWorker, req.get (), 0, nullptr);
  if (thread == nullptr)
    return false;
  req.release ();  // the worker owns it now
  // The worker may finish before this store, so a result can appear in the record while
  // hWorkerThread is still null.
  if (launch != nullptr)
    launch->hWorkerThread.exchange (thread);
  else
    CloseHandle (thread);
  return true;
}
