/*
 * Decides whether an executable needs elevation, and has a second, elevated instance of this same
 * executable start a process or switch registry values. The requester writes the work as JSON
 * behind a 32-bit length into an unnamed section and passes its PID and the section's handle value
 * on the command line. The elevated side checks the requester, duplicates that handle, parses the
 * text, acts, and answers through its process exit code alone. The section must therefore stay
 * open while the instance runs, and each builder, parser and exit-code rule has to change together
 * with its counterpart.
 */
#include "naro_elevation.h"

#include <shlwapi.h>
#include <userenv.h>

#include <cstring>
#include <cwctype>
#include <iterator>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../ov_log/ov_log.h"
#include "naro_autohandle.h"
#include "naro_process_launch.h"
#include "naro_util_process.h"
#include "naro_util_text.h"
#include "ov_text.h"

// ---------------------------------------------------------------------------------------
// Seam
// ---------------------------------------------------------------------------------------

static std::mutex           s_seamLock;
// Guarded by s_seamLock. A member left null makes its user fall back to the real system call.
static NARO_ElevationSeam_s s_seam;

// The struct is copied, so the caller's object need not outlive the call; null puts every member
// back to its default.
void NARO_Util_SetElevationSeam (const NARO_ElevationSeam_s* seam)
{
  std::lock_guard<std::mutex> lock (s_seamLock);
  s_seam = seam != nullptr ? *seam : NARO_ElevationSeam_s { };
}

// Returns a copy so that the lock is released before a seam function runs; the mutex is not
// recursive, and a seam function that sets the seam again would otherwise deadlock.
static NARO_ElevationSeam_s _Seam (void)
{
  std::lock_guard<std::mutex> lock (s_seamLock);
  return s_seam;
}

// Fits only information classes whose whole answer is one DWORD, as with the two used below. The
// result counts only when true is returned, so callers start from a value of their own.
static bool _QueryTokenDword (TOKEN_INFORMATION_CLASS cls, DWORD* value)
{
  HANDLE token = NARO_Util_GetCurrentProcessToken ();
  DWORD  size  = 0;
  return token != nullptr && GetTokenInformation (token, cls, value, sizeof (*value), &size) != FALSE;
}

static bool _TokenElevation (DWORD* elevated)
{
  const NARO_ElevationSeam_s seam = _Seam ();
  return seam.QueryTokenElevation != nullptr ? seam.QueryTokenElevation (elevated)
                                             : _QueryTokenDword (TokenElevation, elevated);
}

static bool _TokenElevationType (DWORD* type)
{
  const NARO_ElevationSeam_s seam = _Seam ();
  return seam.QueryTokenElevationType != nullptr ? seam.QueryTokenElevationType (type)
                                                 : _QueryTokenDword (TokenElevationType, type);
}

// ---------------------------------------------------------------------------------------
// NARO_Util_RequiresElevation
// ---------------------------------------------------------------------------------------

// "RUNASADMIN" as a whole word of an upper-cased compatibility value.
static bool _HasRunAsAdminWord (std::wstring_view value)
{
  constexpr std::wstring_view word = L"RUNASADMIN";
  // The search resumes one character after a rejected hit. In "XRUNASADMIN RUNASADMIN" the hit at
  // 1 fails because X precedes it; the one at 12 follows a space and ends at 22, the end of the
  // text, so it counts.
  for (size_t at = value.find (word); at != std::wstring_view::npos; at = value.find (word, at + 1))
  {
    const size_t end = at + word.size ();
    // The tests for the start and end of the text come first in each pair and keep the index from
    // running outside the view.
    if ((at == 0 || value [at - 1] == L' ') && (end == value.size () || value [end] == L' '))
      return true;
  }
  return false;
}

// The Layers key holds one value per executable, named by its full path, with the compatibility
// flags as text. A missing key or value, another type, or data longer than the buffer offered all
// count as "not set". The 64-bit view is asked for so that a 32-bit build reads the same key.
static bool _CompatLayersRunAsAdmin (HKEY root, const std::wstring& path)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0,
                     KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  // 2048 bytes, 2046 offered: the last character stays a terminator whatever is read.
  wchar_t buffer [1024] = { };
  DWORD   size = 2046;
  DWORD   type = 0;
  const LSTATUS status = RegQueryValueExW (key, path.c_str (), nullptr, &type, reinterpret_cast<BYTE*> (buffer), &size);
  RegCloseKey (key);
  if (status != ERROR_SUCCESS || type != REG_SZ)
    return false;
  std::wstring value (buffer);
  for (wchar_t& c : value)
    c = static_cast<wchar_t> (std::towupper (c));
  return _HasRunAsAdminWord (value);
}

// A plain text search, not an XML parse: only the stretch from the first "requestedExecutionLevel"
// to the next '>' is looked at, so the same words elsewhere in the manifest do not count.
static bool _ManifestRequiresElevation (std::string_view manifest, DWORD elevationType)
{
  // The length of "requestedExecutionLevel"; anything shorter cannot hold it. The 20 and 16 below
  // are likewise the lengths of the two level names.
  constexpr size_t MinManifestBytes = 23;
  if (manifest.size () < MinManifestBytes)
    return false;
  const size_t at = manifest.find ("requestedExecutionLevel");
  if (at == std::string_view::npos)
    return false;
  const size_t     close   = manifest.find ('>', at);
  // An element that is never closed runs to the end of the manifest.
  std::string_view element = manifest.substr (at, close == std::string_view::npos ? std::string_view::npos : close - at);
  if (element.size () >= 20 && element.find ("requireAdministrator") != std::string_view::npos)
    return true;
  // highestAvailable prompts only when the user has a fuller token than the one in use, which is
  // what the limited type says; a standard user's process starts without elevation.
  if (element.size () >= 16 && element.find ("highestAvailable") != std::string_view::npos)
    return elevationType == TokenElevationTypeLimited;
  return false;
}

// Goes from cheap to costly: path checks, this process's token, the compatibility flags, then the
// manifest inside the file. A relative or missing path answers false.
bool NARO_Util_RequiresElevation (const std::wstring& path)
{
  if (path.empty () || PathIsRelativeW (path.c_str ()) || !PathFileExistsW (path.c_str ()))
    return false;

  DWORD elevated = 0;
  // A child of an elevated process starts elevated already, so no separate request is needed.
  if (_TokenElevation (&elevated) && elevated != 0)
    return false;
  // An unknown type is treated as the default one, so that highestAvailable then does not ask for
  // elevation.
  DWORD elevationType = TokenElevationTypeDefault;
  if (!_TokenElevationType (&elevationType))
    elevationType = TokenElevationTypeDefault;

  if (_CompatLayersRunAsAdmin (HKEY_CURRENT_USER, path) || _CompatLayersRunAsAdmin (HKEY_LOCAL_MACHINE, path))
    return true;

  // Mapped as data only: no code of the file runs and its imports are not loaded, and executables
  // of another bitness can be read as well.
  HMODULE image = LoadLibraryExW (path.c_str (), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr)
    return false;
  bool    answer = false;
  // Resource ID 1 is where an executable keeps the manifest that applies to process creation.
  HRSRC   res    = FindResourceW (image, MAKEINTRESOURCEW (1), RT_MANIFEST);
  HGLOBAL data   = res != nullptr ? LoadResource (image, res) : nullptr;
  const void* bytes = data != nullptr ? LockResource (data) : nullptr;
  // The bytes lie inside the mapped image, so they have to be judged before FreeLibrary.
  if (bytes != nullptr)
    answer = _ManifestRequiresElevation (
      std::string_view (static_cast<const char*> (bytes), SizeofResource (image, res)), elevationType);
  FreeLibrary (image);
  return answer;
}

// ---------------------------------------------------------------------------------------
// The request
// ---------------------------------------------------------------------------------------

std::string NARO_Util_BuildElevatedRequest (const std::wstring& parameters, const std::wstring& directory,
                                            const NARO_EnvironmentList& env, const wchar_t* base)
{
  nlohmann::json doc = nlohmann::json::object ();
  doc ["Args"] = OV_WideToUTF8 (parameters);
  doc ["Dir"]  = OV_WideToUTF8 (directory);
  // The reference stays valid only while no other member is added to doc, so "Env" is filled
  // completely before "Base" is created.
  nlohmann::json& envObject = doc ["Env"] = nlohmann::json::object ();
  for (const auto& [name, value] : env)
  {
    if (name.empty ())
      continue;
    // An empty value travels as null, and the receiving side turns anything that is not a string
    // back into an empty value.
    envObject [OV_WideToUTF8 (name)] = value.empty () ? nlohmann::json (nullptr) : nlohmann::json (OV_WideToUTF8 (value));
  }
  // Null leaves "Base" out, and the elevated instance then builds the user's environment itself.
  // An empty block still writes an empty array, which counts as a given base.
  if (base != nullptr)
  {
    nlohmann::json& list = doc ["Base"] = nlohmann::json::array ();
    // An environment block is a run of terminated strings closed by an empty one: for
    // "A=1\0B=2\0\0" the step is 3 + 1 characters, and the loop stops after two entries.
    for (const wchar_t* entry = base; *entry != L'\0'; entry += std::wcslen (entry) + 1)
      list.push_back (OV_WideToUTF8 (entry));
  }
  // Members come out in byte order of their names (the object is a sorted map).
  return doc.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing member, one of another type and an empty string all come back as an empty string;
// callers cannot tell them apart.
std::wstring NARO_Util_JsonArgToWide (const nlohmann::json& object, const char* member)
{
  if (!object.is_object ())
    return std::wstring ();
  const auto it = object.find (member);
  if (it == object.end () || !it->is_string ())
    return std::wstring ();
  return OV_UTF8ToWide (it->get_ref<const std::string&> ());
}

// ---------------------------------------------------------------------------------------
// The requester
// ---------------------------------------------------------------------------------------

DWORD NARO_Util_DecodeElevatedExitCode (DWORD exitCode, HANDLE* process, DWORD* pid)
{
  constexpr DWORD FirstFailureCode = 0x80000000;  // NTSTATUS crashes, never a PID or handle
  // 0 is what the elevated instance returns for every failure of its own.
  if (exitCode == 0 || exitCode >= FirstFailureCode)
    return ERROR_FUNCTION_FAILED;

  // Process IDs and handle values are multiples of 4, so the low two bits are free to tell them
  // apart. A PID is sent with bit 0 set: 4660 arrives as 4661, whose low bits are 1, and clearing
  // the bit gives 4660 back.
  if ((exitCode & 3u) == 1u)
  {
    const DWORD id = exitCode & ~1u;
    // Exit code 1 would stand for PID 0, which is no launched process.
    if (id == 0)
      return ERROR_FUNCTION_FAILED;
    if (pid != nullptr)
      *pid = id;
    // The process has started even if it cannot be opened here, so the result stays ERROR_SUCCESS
    // with *process null; callers must test the handle separately.
    if (process != nullptr)
    {
      *process = OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
      if (*process == nullptr)
        LOG_WARNING << "Could not open the elevated process (PID " << id << "): " << NARO_Util_GetErrorAsWStr (GetLastError ());
    }
    return ERROR_SUCCESS;
  }

  if ((exitCode & 3u) == 0u)
  {
    // The elevated instance duplicated this handle into our own handle table, so the value is
    // usable here as it stands. GetProcessId doubles as the check that it really names a process.
    HANDLE      handle = reinterpret_cast<HANDLE> (static_cast<uintptr_t> (exitCode));
    const DWORD id     = GetProcessId (handle);
    if (id == 0)
      return ERROR_FUNCTION_FAILED;
    if (pid != nullptr)
      *pid = id;
    // Ownership passes to the caller; when nobody takes the handle it is closed here, or it would
    // leak.
    if (process != nullptr)
      *process = handle;
    else
      CloseHandle (handle);
    return ERROR_SUCCESS;
  }
  return ERROR_FUNCTION_FAILED;
}

// A failing system call that left no error code is still a failure.
static DWORD _LastErrorOr (DWORD fallback)
{
  // Must be called directly after the failing call, before anything else can change the thread's
  // last error.
  const DWORD error = GetLastError ();
  return error != ERROR_SUCCESS ? error : fallback;
}

// Hands the request to an elevated instance of this executable through an unnamed section
// and waits (30 s at most) for it to end.  firstArg is the quoted first argument (empty:
// this executable's path).  0 with *exitCode set, else a Win32 error.
static DWORD _RunElevatedInstance (const std::string& request, const std::wstring& firstArg,
                                   const wchar_t* switchText, const char* logLine, DWORD* exitCode)
{
  *exitCode = 0;
  if (request.size () > NARO_ELEVATED_REQUEST_MAX_BYTES)
    return ERROR_BUFFER_OVERFLOW;

  // Unnamed and without security attributes: only a process we hand the value to, and that
  // may duplicate from us, can reach it.
  const uint64_t        sectionSize = request.size () + sizeof (uint32_t);
  // Backed by the paging file rather than a file on disk. The 64-bit size is passed as its high
  // and low halves and includes the 4-byte length in front of the text.
  const NARO_AutoHandle section (CreateFileMappingW (INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                     static_cast<DWORD> (sectionSize >> 32),
                                                     static_cast<DWORD> (sectionSize), nullptr));
  if (!section)
    return _LastErrorOr (ERROR_FUNCTION_FAILED);
  {
    void* view = MapViewOfFile (section.Get (), FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T> (sectionSize));
    if (view == nullptr)
      return _LastErrorOr (ERROR_FUNCTION_FAILED);
    // The length is stored because a mapping is rounded up to whole pages: 10 bytes of text make a
    // 14-byte section, but the reader sees a region of at least 4096 bytes.
    const uint32_t length = static_cast<uint32_t> (request.size ());
    std::memcpy (view, &length, sizeof (length));
    std::memcpy (static_cast<char*> (view) + sizeof (length), request.data (), request.size ());
    // The contents outlive the view, as the section handle is still open.
    UnmapViewOfFile (view);
  }

  constexpr DWORD OwnPathChars = 520;
  wchar_t     ownPath [OwnPathChars] = { };
  const DWORD ownLen = GetModuleFileNameW (nullptr, ownPath, OwnPathChars);
  // On truncation GetModuleFileNameW returns the full buffer size, so a length equal to the buffer
  // is a failure too.
  if (ownLen == 0 || ownLen >= OwnPathChars)
    return _LastErrorOr (ERROR_INSUFFICIENT_BUFFER);

  // Gives "<first>" <switch>1234:568 for PID 1234 and section handle 568. _ReadHandOver parses
  // exactly this form, both numbers in decimal.
  const std::wstring args = L"\"" + (firstArg.empty () ? std::wstring (ownPath) : firstArg) + L"\" " + switchText
                          + std::to_wstring (GetCurrentProcessId ()) + L":"
                          + std::to_wstring (reinterpret_cast<uintptr_t> (section.Get ()));

  LOG_INFO << logLine;

  SHELLEXECUTEINFOW sei = { };
  sei.cbSize       = sizeof (sei);
  // NOCLOSEPROCESS is what fills hProcess for the wait below; NOASYNC keeps the call from
  // returning before the launch is finished.
  sei.fMask        = SEE_MASK_NOZONECHECKS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
  sei.lpVerb       = L"runas";
  sei.lpFile       = ownPath;
  sei.lpParameters = args.c_str ();
  sei.nShow        = SW_HIDE;

  const NARO_ElevationSeam_s seam = _Seam ();
  const BOOL started = seam.ShellExecuteEx != nullptr ? seam.ShellExecuteEx (&sei) : ShellExecuteExW (&sei);
  if (!started)
    return _LastErrorOr (ERROR_FUNCTION_FAILED);  // 1223 when the prompt was declined
  // ShellExecuteExW can succeed without handing over a process, and then there is nothing to wait
  // for or to read an answer from.
  if (sei.hProcess == nullptr)
    return ERROR_INVALID_HANDLE;

  NARO_AutoHandle   instance (sei.hProcess);
  // The section must still be open during this wait, since the instance duplicates it from this
  // process.
  const DWORD wait = seam.WaitForInstance != nullptr
                   ? seam.WaitForInstance (instance.Get (), NARO_ELEVATED_INSTANCE_TIMEOUT_MS)
                   : WaitForSingleObject (instance.Get (), NARO_ELEVATED_INSTANCE_TIMEOUT_MS);
  // The instance is not ended on a timeout; it may still finish its work, but its answer is no
  // longer read.
  if (wait != WAIT_OBJECT_0)
    return ERROR_TIMEOUT;

  // An unreadable exit code becomes 0, which both callers read as failure.
  if (!GetExitCodeProcess (instance.Get (), exitCode))
    *exitCode = 0;
  return ERROR_SUCCESS;
}

DWORD NARO_Util_CreateProcessElevated (const std::wstring& path, const std::wstring& parameters,
                                       const std::wstring& directory, const NARO_EnvironmentList& env,
                                       bool includeCurrentEnvironment, HANDLE* process, DWORD* pid)
{
  // Cleared before any return, so an error leaves no stale handle or PID with the caller.
  if (process != nullptr)
    *process = nullptr;
  if (pid != nullptr)
    *pid = 0;
  if (path.empty ())
    return ERROR_INVALID_PARAMETER;

  std::string request;
  if (includeCurrentEnvironment)
  {
    // Held only while the environment is copied into the request, not during the elevation prompt
    // and the wait.
    std::lock_guard<std::recursive_mutex> lock (NARO_Util_GetEnvironmentLock ());
    wchar_t* current = GetEnvironmentStringsW ();
    // If the strings cannot be read, an empty block is passed instead of null, so the request
    // still carries a "Base" member.
    request = NARO_Util_BuildElevatedRequest (parameters, directory, env, current != nullptr ? current : L"");
    if (current != nullptr)
      FreeEnvironmentStringsW (current);
  }
  else
    request = NARO_Util_BuildElevatedRequest (parameters, directory, env, nullptr);

  DWORD       exitCode = 0;
  const DWORD error    = _RunElevatedInstance (request, path, NARO_ELEVATED_LAUNCH_SWITCH,
                                               "Starting an elevated instance of NARO to launch the executable...", &exitCode);
  if (error != ERROR_SUCCESS)
    return error;
  return NARO_Util_DecodeElevatedExitCode (exitCode, process, pid);
}

// ---------------------------------------------------------------------------------------
// The elevated instance (it logs nothing: no logger exists yet)
// ---------------------------------------------------------------------------------------

bool NARO_Util_IsElevatedLaunchRequest (const wchar_t* argText)
{
  // Matches without regard to case, anywhere in the text. _ReadHandOver relies on this check
  // having succeeded.
  return argText != nullptr && StrStrIW (argText, NARO_ELEVATED_LAUNCH_SWITCH) != nullptr;
}

// Decimal digits at p; false when there are none or the value overflows 64 bits.
static bool _ReadDecimal (const wchar_t*& p, uint64_t& value)
{
  value = 0;
  const wchar_t* start = p;
  while (*p >= L'0' && *p <= L'9')
  {
    const uint64_t digit = static_cast<uint64_t> (*p - L'0');
    // Tests before multiplying, so nothing wraps. With value 1844674407370955161, digit 5 still
    // fits and gives UINT64_MAX, while for digit 6 the limit drops to ...160 and the number is
    // refused.
    if (value > (UINT64_MAX - digit) / 10)
      return false;
    value = value * 10 + digit;
    ++p;
  }
  // p is left on the first character that is no digit, where the caller looks for the colon.
  return p != start;
}

// The section's text, read only when the mapped region really holds N + 4 bytes.
static bool _ReadRequestText (HANDLE requester, uint64_t sectionValue, std::string& text)
{
  // The handle value means something only in the requester's handle table, so it is duplicated
  // from there, with read access alone.
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle (requester, reinterpret_cast<HANDLE> (static_cast<uintptr_t> (sectionValue)),
                        GetCurrentProcess (), &duplicate, FILE_MAP_READ, FALSE, 0))
    return false;
  const NARO_AutoHandle section (duplicate);
  const void* view = MapViewOfFile (section.Get (), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr)
    return false;
  bool ok = false;
  MEMORY_BASIC_INFORMATION info = { };
  // The region size is the upper bound for the claimed length; a region too small for the length
  // field is refused before that field is read.
  if (VirtualQuery (view, &info, sizeof (info)) != 0 && info.RegionSize >= sizeof (uint32_t))
  {
    uint32_t length = 0;
    std::memcpy (&length, view, sizeof (length));
    // Subtracting from the region size, already known to be at least 4, avoids the overflow that
    // adding 4 to the length could cause.
    if (length <= NARO_ELEVATED_REQUEST_MAX_BYTES && length <= info.RegionSize - sizeof (uint32_t))
    {
      text.assign (static_cast<const char*> (view) + sizeof (uint32_t), length);
      ok = true;
    }
  }
  UnmapViewOfFile (view);
  return ok;
}

// The hand-over both requests share: "\"<first>\" <switch><requester pid>:<section>", a
// requester running this very executable, and the section's text.
static bool _ReadHandOver (const wchar_t* argText, const wchar_t* switchText, std::wstring& first,
                           NARO_AutoHandle& requesterOut, std::string& text)
{
  const std::wstring_view args (argText);
  const size_t open  = args.find (L'"');
  // Without an opening quote close becomes npos as well, so one test covers both missing quotes;
  // an empty first argument is refused too.
  const size_t close = open == std::wstring_view::npos ? open : args.find (L'"', open + 1);
  if (close == std::wstring_view::npos || close == open + 1)
    return false;
  first.assign (args.substr (open + 1, close - open - 1));

  // The search result is used without a null test: callers must already have found switchText in
  // this same text, as both do.
  const wchar_t* p = StrStrIW (argText, switchText) + std::wcslen (switchText);
  uint64_t requesterPid = 0, sectionValue = 0;
  // OpenProcess takes a 32-bit ID, so a larger number is refused rather than cut down to some
  // other process's PID.
  if (!_ReadDecimal (p, requesterPid) || requesterPid == 0 || requesterPid > UINT32_MAX || *p != L':')
    return false;
  ++p;
  if (!_ReadDecimal (p, sectionValue) || sectionValue == 0)
    return false;

  // Only another instance of this very executable may hand over a request.
  NARO_AutoHandle requester (OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_DUP_HANDLE, FALSE,
                                          static_cast<DWORD> (requesterPid)));
  if (!requester)
    return false;
  constexpr DWORD PathChars = 520;
  wchar_t ownPath [PathChars] = { }, requesterPath [PathChars] = { };
  const DWORD ownLen = GetModuleFileNameW (nullptr, ownPath, PathChars);
  DWORD       reqLen = PathChars;
  if (ownLen == 0 || ownLen >= PathChars || !QueryFullProcessImageNameW (requester.Get (), 0, requesterPath, &reqLen))
    return false;
  // Ordinal and case-insensitive, so the result does not depend on the user's locale.
  if (CompareStringOrdinal (ownPath, static_cast<int> (ownLen), requesterPath, static_cast<int> (reqLen), TRUE) != CSTR_EQUAL)
    return false;

  if (!_ReadRequestText (requester.Get (), sectionValue, text))
    return false;
  // Handed out only on full success. The launch request needs this handle afterwards to place the
  // child's handle in the requester.
  requesterOut = std::move (requester);
  return true;
}

// The return value becomes the exit code that NARO_Util_DecodeElevatedExitCode reads: 0 for
// failure, a PID with bit 0 set, or a handle value valid in the requester.
static int _RunElevatedLaunchRequest (const wchar_t* argText)
{
  if (!NARO_Util_IsElevatedLaunchRequest (argText))
    return 0;

  std::wstring    path;
  NARO_AutoHandle requester;
  std::string     text;
  if (!_ReadHandOver (argText, NARO_ELEVATED_LAUNCH_SWITCH, path, requester, text))
    return 0;

  // With exceptions switched off, malformed text yields a discarded value, which is no object and
  // so ends here.
  const nlohmann::json doc = nlohmann::json::parse (text, nullptr, false);
  if (!doc.is_object ())
    return 0;

  const std::wstring parameters = NARO_Util_JsonArgToWide (doc, "Args");
  std::wstring       directory  = NARO_Util_JsonArgToWide (doc, "Dir");
  if (directory.empty ())
    directory = NARO_Util_GetParentFolder (path);

  NARO_EnvironmentList env;
  if (const auto it = doc.find ("Env"); it != doc.end () && it->is_object ())
    for (const auto& [name, value] : it->items ())
      env [OV_UTF8ToWide (name)] = value.is_string () ? OV_UTF8ToWide (value.get_ref<const std::string&> ()) : std::wstring ();

  std::wstring block;
  bool         haveBlock = false;
  // With "Base" the child gets the requester's environment plus the changes in env, instead of the
  // one this elevated instance was started with.
  if (const auto it = doc.find ("Base"); it != doc.end () && it->is_array ())
  {
    std::wstring joined;
    for (const nlohmann::json& entry : *it)
    {
      if (!entry.is_string ())
        continue;
      joined += OV_UTF8ToWide (entry.get_ref<const std::string&> ());
      joined.push_back (L'\0');
    }
    // The extra terminator closes the block. With no entries it is the only one stored, and the
    // terminator c_str adds makes up the closing pair.
    joined.push_back (L'\0');
    block     = NARO_Util_MergeEnvironmentBlock (joined.c_str (), env);
    haveBlock = true;
  }
  else
  {
    void* sysBlock = nullptr;
    // FALSE keeps this instance's own variables out, so the block holds just the system's and the
    // user's.
    if (CreateEnvironmentBlock (&sysBlock, NARO_Util_GetCurrentProcessToken (), FALSE))
    {
      block     = NARO_Util_MergeEnvironmentBlock (static_cast<const wchar_t*> (sysBlock), env);
      haveBlock = true;
      DestroyEnvironmentBlock (sysBlock);
    }
  }

  // Kept in a modifiable string because CreateProcessW may write into the command line it is
  // given.
  std::wstring commandLine = NARO_Util_BuildLaunchCommandLine (path, parameters);
  STARTUPINFOW        si = { };
  PROCESS_INFORMATION pi = { };
  si.cb = sizeof (si);
  // The block holds wide characters, which the Unicode flag has to announce. Without a block, null
  // lets the child inherit this instance's environment.
  if (!CreateProcessW (path.c_str (), commandLine.data (), nullptr, nullptr, FALSE,
                       CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS,
                       haveBlock ? block.data () : nullptr, directory.c_str (), &si, &pi))
    return 0;
  CloseHandle (pi.hThread);
  const NARO_AutoHandle child (pi.hProcess);

  // The PID is the fallback answer; it is replaced only when a handle could be placed in the
  // requester.
  DWORD  result = pi.dwProcessId | 1u;
  HANDLE remote = nullptr;
  // The duplicate belongs to the requester's handle table, so it outlives this process and has to
  // be closed over there.
  if (DuplicateHandle (GetCurrentProcess (), child.Get (), requester.Get (), &remote, NARO_ELEVATED_HANDLE_ACCESS, FALSE, 0)
      && remote != nullptr)
    result = static_cast<DWORD> (reinterpret_cast<uintptr_t> (remote));
  return static_cast<int> (result);
}

int NARO_Util_RunElevatedLaunchRequest (const wchar_t* argText)
{
  // A request from outside must never crash this process into a code the requester would read.
  try
  {
    return _RunElevatedLaunchRequest (argText);
  }
  catch (...)
  {
    return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Registry writes: REG_DWORD 0 or 1 over existing REG_DWORD values of the Vulkan layer keys
// ---------------------------------------------------------------------------------------

namespace
{
  const wchar_t* const NARO_ELEVATED_REGISTRY_KEYS [] = {
    L"SOFTWARE\\Khronos\\Vulkan\\ImplicitLayers",
    L"SOFTWARE\\Khronos\\Vulkan\\ExplicitLayers",
  };

  HKEY _WriteHive (const naro_registry_write_s& w) { return w.hklm ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
  // 0 leaves the view to the process's default. The check and the write both use this, so they
  // reach the same key.
  REGSAM _WriteView (const naro_registry_write_s& w) { return w.view32 ? KEY_WOW64_32KEY : 0; }
}

// Writes {"Writes":[{"Data":1,"Hive":"HKLM","Key":"...","Name":"...","View32":false}]}; the parser
// below expects these member names and types.
std::string NARO_Util_BuildElevatedRegistryRequest (const std::vector<naro_registry_write_s>& writes)
{
  nlohmann::json list = nlohmann::json::array ();
  for (const naro_registry_write_s& w : writes)
    list.push_back ({ { "Data", w.data }, { "Hive", w.hklm ? "HKLM" : "HKCU" }, { "Key", OV_WideToUTF8 (w.key) },
                      { "Name", OV_WideToUTF8 (w.name) }, { "View32", w.view32 } });
  nlohmann::json doc = nlohmann::json::object ();
  doc ["Writes"] = std::move (list);
  return doc.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One malformed entry refuses the whole text, and writes may then already hold the entries before
// it, so callers must go by the return value. A missing "Key" or "Name" passes as an empty string
// and is refused later by NARO_Util_IsElevatedRegistryWriteAllowed.
bool NARO_Util_ParseElevatedRegistryRequest (const std::string& text, std::vector<naro_registry_write_s>& writes)
{
  writes.clear ();
  const nlohmann::json doc = nlohmann::json::parse (text, nullptr, false);
  if (!doc.is_object ())
    return false;
  const auto it = doc.find ("Writes");
  if (it == doc.end () || !it->is_array () || it->empty ())
    return false;
  for (const nlohmann::json& entry : *it)
  {
    if (!entry.is_object ())
      return false;
    const auto hive = entry.find ("Hive"), data = entry.find ("Data"), view = entry.find ("View32");
    // The parser stores non-negative integers as unsigned, so -1, 1.0 and "1" are all refused
    // here.
    if (hive == entry.end () || !hive->is_string () || data == entry.end () || !data->is_number_unsigned ()
        || view == entry.end () || !view->is_boolean ())
      return false;
    const std::string& hiveText = hive->get_ref<const std::string&> ();
    if (hiveText != "HKLM" && hiveText != "HKCU")
      return false;
    naro_registry_write_s w;
    w.hklm   = hiveText == "HKLM";
    w.view32 = view->get<bool> ();
    w.key    = NARO_Util_JsonArgToWide (entry, "Key");
    w.name   = NARO_Util_JsonArgToWide (entry, "Name");
    // Read in 64 bits first, so that 4294967296 is refused instead of wrapping to 0.
    const uint64_t value = data->get<uint64_t> ();
    if (value > UINT32_MAX)
      return false;
    w.data = static_cast<uint32_t> (value);
    writes.push_back (std::move (w));
  }
  return true;
}

// Runs in the elevated instance, for which the request's contents are only a wish: the data must
// be 0 or 1 and the key must equal a listed one in full, apart from case.
bool NARO_Util_IsElevatedRegistryWriteAllowed (const naro_registry_write_s& w)
{
  if (w.data > 1 || w.name.empty ())
    return false;
  bool keyAllowed = false;
  for (const wchar_t* key : NARO_ELEVATED_REGISTRY_KEYS)
    keyAllowed = keyAllowed || _wcsicmp (w.key.c_str (), key) == 0;
  if (!keyAllowed)
    return false;
  // Only an existing REG_DWORD value is switched.
  DWORD type = 0, size = 0;
  HKEY  key  = nullptr;
  if (RegOpenKeyExW (_WriteHive (w), w.key.c_str (), 0, KEY_QUERY_VALUE | _WriteView (w), &key) != ERROR_SUCCESS)
    return false;
  // A null data pointer asks for type and size only; the current value does not matter.
  const LSTATUS status = RegQueryValueExW (key, w.name.c_str (), nullptr, &type, nullptr, &size);
  RegCloseKey (key);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof (DWORD);
}

// The result is the exit code for NARO_Util_WriteRegistryElevated: 1 when every write succeeded,
// otherwise 0. Checking is a pass of its own, so a refusal comes before the first value is
// changed.
int NARO_Util_ApplyElevatedRegistryWrites (const std::vector<naro_registry_write_s>& writes)
{
  if (writes.empty ())
    return 0;
  // All or nothing: one refused write refuses the request.
  for (const naro_registry_write_s& w : writes)
    if (!NARO_Util_IsElevatedRegistryWriteAllowed (w))
      return 0;
  // A failed write does not stop the later ones and nothing is rolled back, so 0 can also mean
  // that some values were switched.
  bool all = true;
  for (const naro_registry_write_s& w : writes)
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW (_WriteHive (w), w.key.c_str (), 0, KEY_SET_VALUE | _WriteView (w), &key) != ERROR_SUCCESS)
    {
      all = false;
      continue;
    }
    const DWORD data = w.data;
    // The call stands before "&& all"; the other way round, an earlier failure would skip the
    // write.
    all = RegSetValueExW (key, w.name.c_str (), 0, REG_DWORD, reinterpret_cast<const BYTE*> (&data), sizeof (data)) == ERROR_SUCCESS && all;
    RegCloseKey (key);
  }
  return all ? 1 : 0;
}

DWORD NARO_Util_WriteRegistryElevated (const std::vector<naro_registry_write_s>& writes)
{
  if (writes.empty ())
    return ERROR_INVALID_PARAMETER;
  DWORD       exitCode = 0;
  // The empty first argument is replaced by this executable's path, because the hand-over format
  // demands a quoted, non-empty one.
  const DWORD error    = _RunElevatedInstance (NARO_Util_BuildElevatedRegistryRequest (writes), std::wstring (),
                                               NARO_ELEVATED_REGISTRY_SWITCH,
                                               "Starting an elevated instance of NARO to write registry values...", &exitCode);
  if (error != ERROR_SUCCESS)
    return error;
  // Here the exit code is a plain yes or no, not a PID or handle, so it is compared with 1 and not
  // decoded.
  return exitCode == 1 ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

bool NARO_Util_IsElevatedRegistryRequest (const wchar_t* argText)
{
  return argText != nullptr && StrStrIW (argText, NARO_ELEVATED_REGISTRY_SWITCH) != nullptr;
}

// Any exception, such as a failed allocation, ends as 0, so the requester sees a failure and not
// some exit code of a crashed process.
int NARO_Util_RunElevatedRegistryRequest (const wchar_t* argText)
{
  try
  {
    if (!NARO_Util_IsElevatedRegistryRequest (argText))
      return 0;
    std::wstring    first;
    NARO_AutoHandle requester;
    std::string     text;
    if (!_ReadHandOver (argText, NARO_ELEVATED_REGISTRY_SWITCH, first, requester, text))
      return 0;
    std::vector<naro_registry_write_s> writes;
    if (!NARO_Util_ParseElevatedRegistryRequest (text, writes))
      return 0;
    return NARO_Util_ApplyElevatedRegistryWrites (writes);
  }
  catch (...)
  {
    return 0;
  }
}
