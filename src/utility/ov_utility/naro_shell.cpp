/*
 * Builds ShellExecuteEx requests, for opening a path or exploring a folder, and sends them through
 * one replaceable function pointer. In the launcher build, opening also holds an environment guard
 * across the call, and asks the shell to finish starting the program first when the overlay
 * variable is being hidden.
 */
#include "naro_shell.h"

#include <atomic>

#include "../ov_log/ov_log.h"
#include "naro_environment.h"
#ifndef OV_VIEWER_BUILD
#include "naro_registry_settings.h"
#endif

static std::atomic<NARO_ShellExecuteEx_pfn> s_shellExecuteEx { nullptr };

NARO_ShellExecuteEx_pfn NARO_Util_SetShellExecuteEx (NARO_ShellExecuteEx_pfn fn)
{
  // The exchange swaps and reads in one step, so a caller can put back exactly the function it
  // displaced.
  return s_shellExecuteEx.exchange (fn);
}

static BOOL _ShellExecuteEx (SHELLEXECUTEINFOW* sei)
{
  // Loaded once into a local, so a change made between the test and the call cannot lead to a call
  // through null.
  const NARO_ShellExecuteEx_pfn fn = s_shellExecuteEx.load ();
  return fn != nullptr ? fn (sei) : ShellExecuteExW (sei);
}

BOOL NARO_Util_ShellExecuteEx (SHELLEXECUTEINFOW* sei) { return _ShellExecuteEx (sei); }

HINSTANCE NARO_Util_OpenURI (const std::wstring& path, const wchar_t* verb, const wchar_t* parameters)
{
  return NARO_Util_OpenURIFlags (path, verb, parameters, 0);
}

HINSTANCE NARO_Util_OpenURIFlags (const std::wstring& path, const wchar_t* verb, const wchar_t* parameters, ULONG extraMask)
{
#ifdef OV_VIEWER_BUILD
  ULONG mask = SEE_MASK_NOZONECHECKS | SEE_MASK_ASYNCOK | SEE_MASK_FLAG_NO_UI;
#else
  // With the variable hidden, the call must return only once the shell has started the
  // program, so the environment change covers the start.
  const bool  overlayVarHeld = NARO_RegistrySettings::GetInstance ().bSteamOverlayVarSet;
  ULONG mask = overlayVarHeld ? SEE_MASK_NOZONECHECKS | SEE_MASK_NOASYNC  | SEE_MASK_FLAG_NO_UI
                              : SEE_MASK_NOZONECHECKS | SEE_MASK_ASYNCOK | SEE_MASK_FLAG_NO_UI;
#endif
  // The two flags contradict each other, so a caller's SEE_MASK_NOASYNC takes SEE_MASK_ASYNCOK out
  // before the masks are joined.
  if ((extraMask & SEE_MASK_NOASYNC) != 0)
    mask &= ~static_cast<ULONG> (SEE_MASK_ASYNCOK);
  mask |= extraMask;

  LOG_INFO << "Performing a ShellExecuteEx call...";
  if (!path.empty ())
    LOG_INFO << "File      : " << path;
  if (verb != nullptr)
    LOG_INFO << "Verb      : " << verb;
  if (parameters != nullptr)
    LOG_INFO << "Parameters: " << parameters;

#ifndef OV_VIEWER_BUILD
  // An empty list still takes the environment lock for the call.
  NARO_EnvironmentList hidden;
  // Uses the same flag value that chose the mask above, so the variable is hidden only for a call
  // that waits for the start.
  if (overlayVarHeld)
    hidden.insert (NARO_Util_MakeSteamNoOverlayVar ());
  NARO_EnvironmentGuard env = NARO_Util_PushEnvironment (hidden);
#endif

  SHELLEXECUTEINFOW sei = { };
  sei.cbSize       = sizeof (sei);
  sei.fMask        = mask;
  sei.lpVerb       = verb;
  sei.lpFile       = path.c_str ();
  sei.lpParameters = parameters;
  sei.nShow        = SW_SHOWNORMAL;

  HINSTANCE result = nullptr;
  if (_ShellExecuteEx (&sei))
  {
    LOG_INFO << "The operation was successful.";
    result = sei.hInstApp;
  }
  else
    LOG_ERROR << "The operation failed!";
  return result;  // the guard restores the environment and releases the lock
}

HINSTANCE NARO_Util_ExplorePath (std::wstring path)
{
  // The empty test must come first, since back() on an empty string is undefined. "C:\Games"
  // becomes "C:\Games\".
  if (path.empty () || path.back () != L'\\')
    path.push_back (L'\\');

  SHELLEXECUTEINFOW sei = { };
  sei.cbSize = sizeof (sei);
  // SEE_MASK_FLAG_NO_UI is left out here, so the shell may show its own error message, unlike in
  // NARO_Util_OpenURIFlags.
  sei.fMask  = SEE_MASK_NOZONECHECKS;
  sei.lpVerb = L"EXPLORE";
  sei.lpFile = path.c_str ();
  sei.nShow  = SW_SHOWNORMAL;
  return _ShellExecuteEx (&sei) ? sei.hInstApp : nullptr;
}
