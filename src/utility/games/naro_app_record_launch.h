// The platform calls of an instant launch, behind one seam so that tests can record the
// shell execution and answer the elevation questions.  The defaults are ShellExecuteExW,
// NARO_Util_RequiresElevation and NARO_Util_CreateProcessElevated.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "utility/ov_utility/naro_environment.h"

#include <cstdint>
#include <string>

// The flags of the shell execution: no-close-process, no-async, no-zone-checks.
constexpr ULONG NARO_LaunchShellExecuteFlags = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_NOZONECHECKS;

// The error code of a declined elevation prompt.
constexpr DWORD NARO_ElevationDeclined = ERROR_CANCELLED;  // 1223

struct naro_launch_platform_s
{
  BOOL  (WINAPI *shell_execute) (SHELLEXECUTEINFOW* info);
  bool  (*requires_elevation) (const std::wstring& file);
  DWORD (*create_elevated)    (const std::wstring& file, const std::wstring& params, const std::wstring& dir,
                               const NARO_EnvironmentList& vars, bool pass_own_env, HANDLE* process, DWORD* pid);
};

// Installs the calls (a null member keeps the platform's own); Reset restores all.
void NARO_Launch_SetPlatform   (const naro_launch_platform_s& platform);
void NARO_Launch_ResetPlatform (void);

// Splits a command line into the file and its parameters: a leading double quote
// encloses the file; otherwise the file ends at the first space.
void NARO_Launch_SplitCommand (const std::wstring& command, std::wstring& file, std::wstring& parameters);

// The option's executable path as it goes into a "%command%" template: quoted when it
// holds a space or tab and the template has no double quote right before the token.
std::wstring NARO_Launch_TemplatePath (const std::wstring& exe, const std::wstring& options, size_t token_pos);

// The launcher set SteamNoOverlayUIDrawing in its own environment at start-up (its
// shell sets and clears it); a command-template launch then passes it on to the game.
extern bool NARO_SteamOverlayVarSet;
