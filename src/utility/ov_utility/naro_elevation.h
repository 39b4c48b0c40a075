// Elevated launch hand-over.
//
// The launcher never elevates itself.  A program that needs administrator rights is started
// by a second, elevated instance of the launcher's own executable (verb "runas"), which reads
// a JSON launch request from an unnamed section the requester created, starts the program
// and ends at once; its exit code carries the program's process handle (duplicated into the
// requester) or its process id.  Both ends are the same build, so the code layout below is
// the whole protocol:
//
//   arguments  "\"<program path>\" NARO_ElevatedLaunch=<requester pid>:<section handle value>"
//   section    u32 N (little-endian), then N bytes of compact UTF-8 JSON, N <= 64 MiB:
//              { "Args": "...", "Base": ["NAME=VALUE", ...]?, "Dir": "...", "Env": { "A": "1", "B": null } }
//   exit code  0 failure | PID | 1 (started, handle not handed over) | handle value (even)
//
// Index:
//   NARO_Util_RequiresElevation ........ manifest and compatibility-flag rule
//   NARO_Util_CreateProcessElevated .... the requester's side
//   NARO_Util_DecodeElevatedExitCode ... exit code -> PID / handle / 1627
//   NARO_Util_IsElevatedLaunchRequest, NARO_Util_RunElevatedLaunchRequest: the elevated side
//   NARO_ElevationSeam_s ............... token facts and the shell start, replaceable
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "naro_environment.h"

inline constexpr wchar_t  NARO_ELEVATED_LAUNCH_SWITCH []    = L"NARO_ElevatedLaunch=";
inline constexpr wchar_t  NARO_ELEVATED_REGISTRY_SWITCH []  = L"NARO_ElevatedRegistry=";
inline constexpr uint32_t NARO_ELEVATED_REQUEST_MAX_BYTES   = 64u * 1024u * 1024u;
inline constexpr DWORD    NARO_ELEVATED_INSTANCE_TIMEOUT_MS = 30000;
// The rights of the process handle the elevated instance hands back.
inline constexpr DWORD    NARO_ELEVATED_HANDLE_ACCESS       = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

// The facts and calls that differ between a real elevation and a test; each null member
// keeps the real call.
struct NARO_ElevationSeam_s
{
  // TokenElevation of the own token; false when it cannot be read.
  bool  (*QueryTokenElevation)     (DWORD* elevated) = nullptr;
  // TokenElevationType of the own token; false when it cannot be read.
  bool  (*QueryTokenElevationType) (DWORD* type)     = nullptr;
  // Starts the elevated instance (ShellExecuteExW with "runas").
  BOOL  (WINAPI *ShellExecuteEx)   (SHELLEXECUTEINFOW* sei) = nullptr;
  // Waits for the elevated instance (WaitForSingleObject).
  DWORD (*WaitForInstance)         (HANDLE process, DWORD milliseconds) = nullptr;
};
// Null restores the real calls.  The seam is copied.
void NARO_Util_SetElevationSeam (const NARO_ElevationSeam_s* seam);

// True when the executable must be started elevated: an absolute, existing path whose
// compatibility layers hold the word RUNASADMIN, or whose manifest asks for
// requireAdministrator (or highestAvailable, for an administrator with a filtered token);
// never when the launcher itself runs elevated.
bool NARO_Util_RequiresElevation (const std::wstring& path);

// Starts path through an elevated instance and waits (30 s at most) for its answer.
// Returns 0 on success (the program runs; *process receives its handle, possibly null, owned
// by the caller, and *pid its id) or a Win32 error: 87 empty path, 111 request over 64 MiB,
// 1223 prompt declined, 6 no instance handle, 1460 no answer in time, 1627 the instance did
// not start the program, else the last error of the section, path or shell calls.
// includeCurrentEnvironment passes the launcher's current environment as the base.
DWORD NARO_Util_CreateProcessElevated (const std::wstring& path, const std::wstring& parameters,
                                       const std::wstring& directory, const NARO_EnvironmentList& env,
                                       bool includeCurrentEnvironment, HANDLE* process, DWORD* pid);

// Reads an elevated instance's exit code.  PID form (low bits 01, PID non-zero, code below
// 0x80000000): *pid set and, when process is given, a handle opened with SYNCHRONIZE and
// query rights (null with a warning when that fails).  Handle form (low bits 00, non-zero,
// below 0x80000000, and GetProcessId of it non-zero): *pid from the handle, which goes to
// *process or is closed.  Anything else (0, crashes, aborts) returns 1627 and closes nothing.
DWORD NARO_Util_DecodeElevatedExitCode (DWORD exitCode, HANDLE* process, DWORD* pid);

// The request text for the section (compact JSON, members in byte order, invalid UTF-8 as
// U+FFFD); base may be null (no "Base" member).
std::string NARO_Util_BuildElevatedRequest (const std::wstring& parameters, const std::wstring& directory,
                                            const NARO_EnvironmentList& env, const wchar_t* base);

// The member as a wide string; empty when missing or not a string.
std::wstring NARO_Util_JsonArgToWide (const nlohmann::json& object, const char* member);

// The elevated side, start-up step 1: argText is the command line after the program name.
bool NARO_Util_IsElevatedLaunchRequest  (const wchar_t* argText);
int  NARO_Util_RunElevatedLaunchRequest (const wchar_t* argText);

// ---- Elevated registry writes ----------------------------------------------------------
//
//   arguments  "\"<this executable>\" NARO_ElevatedRegistry=<requester pid>:<section handle value>"
//   section    u32 N, then N bytes of JSON:
//              { "Writes": [ { "Data": 0|1, "Hive": "HKLM"|"HKCU", "Key": "...", "Name": "...", "View32": bool } ] }
//   exit code  1 every value written | 0 refused or failed (nothing is written when one is refused)
//
// The elevated side writes only REG_DWORD 0 or 1 over an existing REG_DWORD value of
// "SOFTWARE\Khronos\Vulkan\ImplicitLayers" or "...\ExplicitLayers" below HKLM or HKCU, in the
// registry view the write names (the 32-bit one, or the native one of the build).

// One REG_DWORD write below hive\key in a registry view.
struct naro_registry_write_s
{
  bool         hklm   = false;  // HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
  bool         view32 = false;  // the 32-bit registry view, else the build's native one
  std::wstring key;
  std::wstring name;
  uint32_t     data   = 0;
};

std::string NARO_Util_BuildElevatedRegistryRequest (const std::vector<naro_registry_write_s>& writes);
// False for anything but a non-empty list of well-formed writes.
bool        NARO_Util_ParseElevatedRegistryRequest (const std::string& text, std::vector<naro_registry_write_s>& writes);
// The elevated side's rule for one write (key, data and the existing value's type).
bool        NARO_Util_IsElevatedRegistryWriteAllowed (const naro_registry_write_s& write);
// Checks every write, then writes them all: 1 when all were written, else 0.
int         NARO_Util_ApplyElevatedRegistryWrites (const std::vector<naro_registry_write_s>& writes);

// The requester: 0 when the elevated instance wrote every value; 1223 declined, 1460 no
// answer in 30 s, 1627 refused or failed, else the error of the section or shell calls.
DWORD NARO_Util_WriteRegistryElevated (const std::vector<naro_registry_write_s>& writes);

// The elevated side, start-up step 1.
bool NARO_Util_IsElevatedRegistryRequest  (const wchar_t* argText);
int  NARO_Util_RunElevatedRegistryRequest (const wchar_t* argText);
