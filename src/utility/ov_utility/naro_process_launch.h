// Starting a program directly (without the shell) on a short-lived worker thread.
//
// NARO_Util_CreateProcess returns at once; the worker "NARO_CreateProcessWorker" builds the
// child's environment block (the user's own environment plus the extra variables), calls
// CreateProcessW, falls back to an elevated second instance when Windows answers that the
// program needs elevation (740), logs every step and writes the outcome into the caller's
// process_launch_s, which the caller waits on or polls.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "naro_environment.h"

// One directly started process as its starter sees it.  Owned by the caller; the worker only
// writes into it (each field by atomic exchange: iReturnCode, then hProcess, then
// dwProcessID) and never closes the handles it stored: whoever consumes the record closes
// both handles and resets it.
struct process_launch_s
{
  int                 iAppID        = 0;   // the game's id in its store; 0 for no game
  int                 iPlatformID   = -1;  // the store of iAppID; -1 marks an empty slot
  std::atomic<HANDLE> hWorkerThread { nullptr };  // signalled once the worker has written
  std::atomic<HANDLE> hProcess      { nullptr };  // null until the process exists
  std::atomic<DWORD>  dwProcessID   { 0 };
  std::atomic<int>    iReturnCode   { -1 };       // -1 pending, 0 started, else a Win32 error
  // The process hands the launch on (a store client): only a failed start says anything
  // about the game; once started, the record is left to the client's own running state.
  bool                bHandOff      = false;
  // The process runs the launch and ends (PowerShell starting a program inside a package):
  // a non-zero exit code is a failed launch.
  bool                bExitCodeIsOutcome = false;
};

// Starts the worker.  path may be empty when parameters hold a whole command line (program
// first); an empty directory means the folder that contains path.  env (may be null): extra
// variables, an empty value removes one.  launch (may be null): receives the outcome.
// True when the worker thread was started; the launch's outcome arrives later.
bool NARO_Util_CreateProcess (const std::wstring& path, const std::wstring& parameters,
                              const std::wstring& directory, const NARO_EnvironmentList* env,
                              process_launch_s* launch);

// Where the worker creates the process (a test stands in for a system that answers 740);
// null restores CreateProcessW.  Returns the previous function.
using NARO_CreateProcessW_pfn = BOOL (WINAPI *)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                                DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
NARO_CreateProcessW_pfn NARO_Util_SetCreateProcessW (NARO_CreateProcessW_pfn fn);

// The command line the worker passes: "\"path\"" plus " parameters" when there are any;
// the parameters as they are when path is empty.
std::wstring NARO_Util_BuildLaunchCommandLine (const std::wstring& path, const std::wstring& parameters);

// The folder that contains path: path without its last component and the separators ("\"
// or "/") before it; a root such as "C:\" is kept whole; empty when path has no separator.
std::wstring NARO_Util_GetParentFolder (const std::wstring& path);
