/*
 * Checks for new versions on a background thread and starts the downloaded installer after
 * verifying it. The worker waits for the library and a connection, refreshes the data files and
 * the version manifest, examines the user's channel, and downloads and verifies an installer when
 * one is offered. Each check fills its own result object, which is published by slot index and
 * taken over by the UI when it refreshes its results, so the two sides do not share an object
 * under construction. One mutex and condition variable serve requests, waits and shutdown; a
 * second mutex guards the channel and ignore settings. The installer is hashed and its signature
 * checked after the download and once more right before it is started.
 */
#include "naro_updater.h"

#include <shlobj.h>
#include <netlistmgr.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <chrono>
#include <ctime>
#include <random>

#include <nlohmann/json.hpp>

#include "naro_updater_rules.h"
#include "stores/store_util.h"
#include "utility/games/naro_gaming_collection.h"
#include "utility/games/naro_library_files.h"
#include "utility/games/naro_library_threads.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_build_config.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_program_hooks.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_replace_file.h"
#include "utility/ov_utility/naro_sha256.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

int NARO_UpdaterWindowRequest = 0;

// ---- Seams ---------------------------------------------------------------------------------

static naro_updater_seams_s s_seams;

// Returns the replaced set so that a caller can put it back. A null member means the real system
// call. The copy is not locked, so change the seams while no worker is running.
naro_updater_seams_s NARO_Updater_SetSeams (const naro_updater_seams_s& seams)
{
  const naro_updater_seams_s previous = s_seams;
  s_seams = seams;
  return previous;
}

static uint64_t _Now (void)
{
  if (s_seams.now != nullptr)
    return s_seams.now ();
  // File times count 100 ns units in UTC, the same scale as the last-write times that the age
  // checks compare with this value.
  FILETIME ft;
  GetSystemTimeAsFileTime (&ft);
  return (static_cast<uint64_t> (ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

static uint32_t _Seed (void)
{
  if (s_seams.randomSeed != nullptr)
    return s_seams.randomSeed ();
  std::random_device device;
  return device ();
}

// ---- Paths and endpoint ---------------------------------------------------------------------

static std::wstring _DataFolder (void)
{
  const NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  // An empty data folder falls back to the install folder, so the paths built from it stay
  // absolute.
  return paths.dataFolder [0] != L'\0' ? paths.dataFolder : paths.installFolder;
}

std::wstring NARO_Updater::VersionFolder (void)
{
  return _DataFolder () + L"\\Version\\";
}

namespace
{
  struct endpoint_s
  {
    std::wstring origin;
    std::wstring alternate;
  };
}

// The data endpoint's origins, read once: HKLM's "Data Endpoint" and "Data Endpoint
// Alternate" when they are allowed origins, else the build's https hosts.
static const endpoint_s& _Endpoint (void)
{
  // The initialiser of a static local runs once even if several threads arrive together; later
  // registry changes take effect at the next start of the program.
  static const endpoint_s endpoint = [] {
    const std::wstring configured = NARO_Store_ReadMachineValue (L"Data Endpoint");
    const std::wstring configuredAlt = NARO_Store_ReadMachineValue (L"Data Endpoint Alternate");
    endpoint_s e;
    e.origin    = NARO_Updater_PickOrigin (configured, std::wstring (L"https://") + NARO_DataEndpointHost);
    // The build's CDN host is the default alternate only while no main endpoint is configured. A
    // configured endpoint without an alternate gets an empty one, so its files are not mixed with
    // those of the build's host.
    e.alternate = NARO_Updater_PickOrigin (configuredAlt, configured.empty () ? std::wstring (L"https://") + NARO_DataEndpointCdnHost
                                                                              : std::wstring ());
    if (e.origin != std::wstring (L"https://") + NARO_DataEndpointHost)
    {
      // The download function retries a failed request on the alternate host.
      NARO_Util_SetDataEndpoint ({ NARO_Updater_OriginHost (e.origin),
                                   e.alternate.empty () ? std::wstring () : NARO_Updater_OriginHost (e.alternate) });
      LOG_INFO << "Data endpoint: " << e.origin;
    }
    return e;
  } ();
  return endpoint;
}

static bool _Download (const std::wstring& url, const std::wstring& target)
{
  return NARO_Util_GetWebResource (url, target, L"GET", L"", "", L"", nullptr, nullptr, NARO_WEB_CAP_FILE);
}

static std::string _ReadBytes (const std::wstring& path)
{
  std::string bytes;
  // A failed read may leave part of the file behind, so it is dropped. Callers see an unreadable
  // file as an empty one, which the JSON parser then rejects.
  if (! NARO_Library_ReadFileBytes (path, bytes, NARO_ReadCap_Text))
    bytes.clear ();
  return bytes;
}

static bool _Exists (const std::wstring& path)
{
  const DWORD attr = GetFileAttributesW (path.c_str ());
  // A directory of that name does not count as the file.
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

static naro_file_age_e _AgeOf (const std::wstring& path, uint64_t now)
{
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &data))
  {
    const DWORD error = GetLastError ();
    // Only these two errors prove that the file is absent. Others, such as a denied access, are
    // reported apart so that the schedule can tell them from a missing file.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? naro_file_age_e::Missing
                                                                           : naro_file_age_e::Unreadable;
  }
  const uint64_t written = (static_cast<uint64_t> (data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return NARO_Updater_AgeOf (written, now);
}

static const char* _Tr (const char* text)
{
  return NARO_L10n::GetInstance ().Translate (nullptr, text);
}

// ---- Installer trust ---------------------------------------------------------------------

namespace
{
  using trust_e = naro_file_trust_e;
}

// The common name of the first signer of a signed file.
static std::wstring _SignerName (const wchar_t* path)
{
  HCERTSTORE store = nullptr;
  HCRYPTMSG  msg   = nullptr;
  std::wstring name;
  // Only a signature embedded in the file itself is accepted here; a file signed through a
  // catalogue yields an empty name.
  if (! CryptQueryObject (CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &msg, nullptr))
    return name;
  DWORD size = 0;
  // The first call asks for the size, the second fills the buffer.
  if (CryptMsgGetParam (msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size != 0)
  {
    std::vector<BYTE> buffer (size);
    if (CryptMsgGetParam (msg, CMSG_SIGNER_INFO_PARAM, 0, buffer.data (), &size))
    {
      // The structure's pointers lead into buffer, so buffer has to live until the certificate has
      // been looked up.
      const CMSG_SIGNER_INFO* signer = reinterpret_cast<const CMSG_SIGNER_INFO*> (buffer.data ());
      // CERT_FIND_SUBJECT_CERT matches by issuer and serial number, so the other fields can stay
      // zero.
      CERT_INFO info = { };
      info.Issuer       = signer->Issuer;
      info.SerialNumber = signer->SerialNumber;
      if (PCCERT_CONTEXT cert = CertFindCertificateInStore (store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                            CERT_FIND_SUBJECT_CERT, &info, nullptr))
      {
        wchar_t cn [256] = { };
        // The returned length includes the terminator, so 1 means an empty name.
        if (CertGetNameStringW (cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*> (szOID_COMMON_NAME), cn, 256) > 1)
          name = cn;
        CertFreeCertificateContext (cert);
      }
    }
  }
  CryptMsgClose (msg);
  CertCloseStore (store, 0);
  return name;
}

using WinVerifyTrust_pfn = LONG (WINAPI *) (HWND, GUID*, LPVOID);

static LONG _SystemVerifyTrust (HANDLE file, const wchar_t* path, std::wstring* signer)
{
  // Loaded once and from the system directory only, so a DLL of the same name beside the program
  // is not picked up. The module stays loaded.
  static const WinVerifyTrust_pfn verify = [] {
    HMODULE wintrust = LoadLibraryExW (L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return wintrust != nullptr ? reinterpret_cast<WinVerifyTrust_pfn> (
                                   reinterpret_cast<void*> (GetProcAddress (wintrust, "WinVerifyTrust")))
                               : nullptr;
  } ();
  // The missing function is reported as an unknown provider, which NARO_Util_TrustFromVerifyResult
  // handles as "cannot be checked", not as a bad signature.
  if (verify == nullptr)
    return TRUST_E_PROVIDER_UNKNOWN;
  WINTRUST_FILE_INFO fileInfo = { };
  fileInfo.cbStruct      = sizeof (fileInfo);
  fileInfo.pcwszFilePath = path;
  // Passing the open handle ties the check to the file that the caller holds open, not to whatever
  // the path names later.
  fileInfo.hFile         = file;
  WINTRUST_DATA data = { };
  data.cbStruct            = sizeof (data);
  data.dwUIChoice          = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice       = WTD_CHOICE_FILE;
  data.pFile               = &fileInfo;
  data.dwStateAction       = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window says that there is no interactive user, so no dialog can
  // appear.
  const LONG result = verify (static_cast<HWND> (INVALID_HANDLE_VALUE), &action, &data);
  // The verify call keeps state in data, which a second call with the same structure has to
  // release, whatever the result was.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  verify (static_cast<HWND> (INVALID_HANDLE_VALUE), &action, &data);
  // The signer is read only from a file whose signature verified; otherwise the string stays as
  // the caller passed it.
  if (result == 0 && signer != nullptr)
    *signer = _SignerName (path);
  return result;
}

naro_file_trust_e NARO_Util_TrustFromVerifyResult (LONG result, const std::wstring& signer, const wchar_t* publisher,
                                                   bool elevated)
{
  // An empty publisher means that the build names none, and then any valid signature is enough.
  const bool pinned = publisher != nullptr && publisher [0] != L'\0';
  // Only these three results mean that no check was possible. An unsigned program gives a
  // different error and ends as Untrusted below.
  if (result == TRUST_E_PROVIDER_UNKNOWN || result == TRUST_E_ACTION_UNKNOWN || result == TRUST_E_SUBJECT_FORM_UNKNOWN)
  {
    // No signature can be checked (no verifier, or a file form it does not know, such as
    // a script).  A pinned publisher, or a start as administrator, needs the signature.
    if (pinned || elevated)
    {
      LOG_ERROR << "The file's signature cannot be checked on this system (" << OV_FormatString ("0x%08X", static_cast<unsigned> (result))
                << "), and it is not started without one.";
      return naro_file_trust_e::Untrusted;
    }
    LOG_WARNING << "The installer's signature cannot be checked on this system (" << OV_FormatString ("0x%08X", static_cast<unsigned> (result))
                << "); its checksum alone verifies it.";
    return naro_file_trust_e::Unavailable;
  }
  if (result != 0)
  {
    LOG_ERROR << "WinVerifyTrust: " << OV_FormatString ("0x%08X", static_cast<unsigned> (result));
    return naro_file_trust_e::Untrusted;
  }
  // The comparison is exact, case included. A signer name that could not be read is empty and
  // fails it too.
  if (pinned && signer != publisher)
  {
    LOG_ERROR << "Installer signer: \"" << signer << "\", expected \"" << publisher << "\"";
    return naro_file_trust_e::Untrusted;
  }
  return naro_file_trust_e::Trusted;
}

// The open file's Authenticode signature (and signer, when the build names one).
static trust_e _CheckTrust (HANDLE file, const std::wstring& path, bool elevated = false)
{
  const bool wantSigner = NARO_InstallerPublisher [0] != L'\0';
  std::wstring signer;
  // Hashing the same handle leaves its position at the end of the file, so it is put back before
  // the check.
  SetFilePointer (file, 0, nullptr, FILE_BEGIN);
  const LONG result = s_seams.verifyTrust != nullptr ? s_seams.verifyTrust (file, path.c_str (), wantSigner ? &signer : nullptr)
                                                     : _SystemVerifyTrust (file, path.c_str (), wantSigner ? &signer : nullptr);
  return NARO_Util_TrustFromVerifyResult (result, signer, NARO_InstallerPublisher, elevated);
}

naro_file_trust_e NARO_Util_CheckFileTrust (const std::wstring& path)
{
  HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    LOG_ERROR << "Cannot open " << path << " to check its signature: " << NARO_Util_GetErrorAsWStr (GetLastError ());
    // A file that cannot be opened counts as Untrusted, so callers need no separate error path.
    return naro_file_trust_e::Untrusted;
  }
  // The handle is closed before returning, so the answer holds for the file as it was at this
  // moment. To start a file on the strength of its check, use NARO_Util_StartCheckedFile, which
  // keeps it open until the start.
  const naro_file_trust_e trust = _CheckTrust (file, path);
  CloseHandle (file);
  return trust;
}

naro_checked_start_s NARO_Util_StartCheckedFile (const naro_checked_start_request_s& request)
{
  naro_checked_start_s out;
  // Read sharing only: from here until the shell has started the program nobody can
  // write, rename, replace or delete the checked file.
  HANDLE file = CreateFileW (request.checked.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    LOG_ERROR << "Cannot open " << request.checked << " to check its signature: " << NARO_Util_GetErrorAsWStr (GetLastError ());
    return out;
  }
  // The caller's own check, such as a digest, reads the held handle and runs before the signature
  // check. A refusal ends here with trust still at its default.
  if (request.verify && ! request.verify (file))
  {
    CloseHandle (file);
    out.failed = naro_checked_start_s::VerifyFailed;
    return out;
  }
  out.trust = _CheckTrust (file, request.checked, request.elevated);
  // Only Untrusted stops the start. Unavailable goes on, but NARO_Util_TrustFromVerifyResult
  // returns it only without a pinned publisher and without elevation.
  if (out.trust == naro_file_trust_e::Untrusted)
  {
    CloseHandle (file);
    out.failed = naro_checked_start_s::Untrusted;
    return out;
  }
  // Runs once both checks have passed, so a refused file causes no side effects such as stopping a
  // running service.
  if (request.beforeStart)
    request.beforeStart ();
  // Synchronous: the shell has opened the program when the call returns.
  out.result = NARO_Util_OpenURIFlags (request.program, request.verb, request.parameters,
                                       request.extraMask | SEE_MASK_NOASYNC);
  // The shell reports success with values above 32; smaller ones are error codes.
  out.failed = reinterpret_cast<INT_PTR> (out.result) > 32 ? naro_checked_start_s::None : naro_checked_start_s::StartFailed;
  CloseHandle (file);
  return out;
}

// ---- The singleton -----------------------------------------------------------------------

NARO_Updater& NARO_Updater::GetInstance (void)
{
  static NARO_Updater updater;
  return updater;
}

static bool _TransientStart (void)
{
  // A program that sets no hook counts as a normal start.
  const NARO_ProgramHooks_s& hooks = NARO_ProgramHooks ();
  return hooks.transientStart != nullptr && hooks.transientStart ();
}

NARO_Updater::NARO_Updater (void)
{
  const uint32_t t0 = NARO_Util_timeGetTime ();
  // A transient start skips the file work. Otherwise slot 0 gets the stored patrons text, so the
  // UI has something to show before the first check ends.
  if (! _TransientStart ())
  {
    ClearOldUpdates ();
    results [0].patrons = OV_WideToUTF8 (_ReadPatrons ());
    _ReadChanges ();
  }
  const uint32_t t1 = NARO_Util_timeGetTime ();
  // Kept for StartWorker, which logs how long the construction and the thread start took.
  startupMs [0] = t0;
  startupMs [1] = t1;
}

NARO_Updater::~NARO_Updater (void)
{
  // The order matters: the flag is set first, the wake-up makes waiting code look at it, and the
  // join returns once Worker has left. The members that the worker uses are destroyed after that.
  stopWorker = true;
  Wake (this);
  NARO_Util_JoinThread (worker);
}

void NARO_Updater::StartWorker (void)
{
  // A second call does nothing, so there is at most one worker per updater.
  if (worker != nullptr)
    return;
  // Without its thread (logged) the updater checks nothing this session.
  worker = NARO_Util_StartThread (L"NARO_UpdaterJob", [this] { Worker (); });
  const uint32_t t2 = NARO_Util_timeGetTime ();
  LOG_VERBOSE << "[Startup] Initializing the updater took " << (t2 - startupMs [0]) << " ms ("
              << (startupMs [1] - startupMs [0]) << " ms clearing old installers and reading patrons.txt and changes.txt, "
              << (t2 - startupMs [1]) << " ms starting the updater thread).";
}

// Static with a plain pointer so that it can be registered as a thread waker. Taking the lock
// closes the gap between a waiter's test of its condition and its going to sleep, in which a
// notification would be lost.
void NARO_Updater::Wake (void* self)
{
  NARO_Updater* updater = static_cast<NARO_Updater*> (self);
  std::lock_guard<std::mutex> guard (updater->lock);
  updater->wake.notify_all ();
}

bool NARO_Updater::ShouldEnd (void) const
{
  // Either the whole program is exiting or this object is being destroyed. Waits use this as their
  // condition, so whoever sets a flag must also call Wake.
  return NARO_ExitRequested.load () || stopWorker.load ();
}

void NARO_Updater::CheckForUpdates (bool force, bool rollback)
{
  std::lock_guard<std::mutex> guard (lock);
  if (checkQueued.load ())
  {
    // The flags of the queued request stay; the wake-up still counts, so a worker that
    // waits for the end of a transient start sees it.
    wake.notify_all ();
    return;
  }
  // The flags are stored before checkQueued, all under the lock, so a worker woken by this request
  // reads the flags that belong to it.
  forceCheck        = force;
  rollbackRequested = rollback;
  checkQueued       = true;
  wake.notify_all ();
}

bool NARO_Updater::IsRunning (void)
{
  const int64_t now = NARO_CurrentTimeMs.load ();
  // The answer is cached for 500 ms: read at 10000, it is read again at 10500 or later. A
  // runningNextRead of 0 means that nothing was read yet.
  if (runningNextRead == 0 || now >= runningNextRead)
  {
    // Only 2, which Publish sets, reads as finished; Worker sets 1 at the start of a check.
    runningValue    = state.load () != 2;
    runningNextRead = now + 500;
    // A computed time of 0 would look like "never read", so it is moved to 1.
    if (runningNextRead == 0)
      runningNextRead = 1;
  }
  return runningValue;
}

void NARO_Updater::RefreshResults (void)
{
  // Marks the newest slot as the one being read, which Publish passes to its slot choice. Pointers
  // into the former slot must not be kept across this call.
  uiIndex.exchange (latestIndex.load ());
  current = &results [uiIndex.load ()];
  // The channel list is copied once, since only the first manifest that gets parsed in a session
  // fills it. selectedChannel points into this vector, so refilling it later would leave that
  // pointer dangling.
  if (channels.empty () && ! current->channels.empty ())
  {
    channels = current->channels;
    const std::string follow = OV_WideToUTF8 (CopyChannelSetting ());
    for (channel_s& channel : channels)
      if (channel.first == follow)
      {
        selectedChannel = &channel;
        break;
      }
  }
}

void NARO_Updater::SetChannel (const channel_s& channel)
{
  // Accepts an element of this list or an equal copy, and points at the list's own element, since
  // the argument may not live long.
  for (channel_s& c : channels)
    if (&c == &channel || c == channel)
    {
      selectedChannel = &c;
      break;
    }
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // The worker copies this setting under the same lock. Its next check sees that the channel
  // differs from the previous one and marks an offer as forced.
  std::lock_guard<std::mutex> guard (settingsLock);
  s.wsUpdateChannel = OV_UTF8ToWide (channel.first);
  s.regKVFollowUpdateChannel.putValueCopy (s.wsUpdateChannel);
}

void NARO_Updater::SetIgnoredUpdate (std::wstring version)
{
  LOG_DEBUG << "Ignored version: " << version;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  std::lock_guard<std::mutex> guard (settingsLock);
  // The version is compared as a whole string in _TakeOffer, so ignoring one version does not hide
  // the next.
  s.wsIgnoreUpdate = std::move (version);
  s.regKVIgnoreUpdate.putValueCopy (s.wsIgnoreUpdate);
}

std::wstring NARO_Updater::CopyChannelSetting (void)
{
  // Returns a copy made under the lock, because a reference could change while the worker is still
  // reading it.
  std::lock_guard<std::mutex> guard (settingsLock);
  return NARO_RegistrySettings::GetInstance ().wsUpdateChannel;
}

std::wstring NARO_Updater::CopyIgnoreSetting (void)
{
  std::lock_guard<std::mutex> guard (settingsLock);
  return NARO_RegistrySettings::GetInstance ().wsIgnoreUpdate;
}

uint32_t NARO_Updater::Publish (UpdateInfo&& info)
{
  // The choice takes into account the slot written last and the one the UI is reading.
  const int slot = NARO_Updater_PickSlot (lastWritten, uiIndex.load ());
  results [slot] = std::move (info);
  lastWritten = slot;
  // The index is stored only after the slot is filled, because RefreshResults may pick it up at
  // once. state follows last, so a finished check already has its results in place.
  latestIndex = slot;
  state       = 2;
  const uint32_t status = results [slot].status;
  // The status travels in the message, so the window can react without first reading a slot.
  if (NARO_Notify_hWnd != nullptr)
    PostMessageW (NARO_Notify_hWnd, NARO_WM_UPDATER_RESULTS, status, 0);
  return status;
}

// ---- Start-up files ----------------------------------------------------------------------

void NARO_Updater::ClearOldUpdates (void)
{
  LOG_INFO << "Clearing out old installers...";
  const std::wstring folder = VersionFolder ();
  WIN32_FIND_DATAW found;
  // Only names of this pattern are considered; other files in the folder, such as repository.json,
  // stay.
  const HANDLE find = FindFirstFileExW ((folder + L"Orvane_*.exe").c_str (), FindExInfoBasic, &found,
                                        FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE)
    return;
  const uint64_t now = _Now ();
  do
  {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    const uint64_t written = (static_cast<uint64_t> (found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
    // Fresh installers stay, so one downloaded recently need not be fetched again.
    if (NARO_Updater_AgeOf (written, now) == naro_file_age_e::Stale)
      DeleteFileW ((folder + found.cFileName).c_str ());
  } while (FindNextFileW (find, &found));
  FindClose (find);
}

std::wstring NARO_Updater::_ReadPatrons (void)
{
  const std::wstring path = _DataFolder () + L"\\patrons.txt";
  // Without the file the text is empty, which lets a later check read it again after downloading
  // it.
  if (! _Exists (path))
    return std::wstring ();
  return NARO_Updater_ParsePatrons (_ReadBytes (path), _Seed ());
}

void NARO_Updater::_ReadChanges (void)
{
  changes = NARO_Updater_ChangesFromFile (_ReadBytes (_DataFolder () + L"\\changes.txt"));
}

// ---- The worker ---------------------------------------------------------------------------

bool NARO_Updater::WaitForLibrary (void)
{
  const uint32_t begin  = NARO_Util_timeGetTime ();
  uint32_t       seenAt = 0;
  bool           seen   = false;
  for (;;)
  {
    const uint32_t now = NARO_Util_timeGetTime ();
    // Remembers the first moment at which the library was seen loaded; the 500 ms below count from
    // there.
    if (! seen && NARO_GamingCollection::GetInstance ().IsLibraryLoaded ())
    {
      seen   = true;
      seenAt = now;
    }
    // A library seen loaded after 1200 ms ends the wait at about 1700 ms; one that never loads
    // ends it at about 5000 ms. The unsigned differences stay right when the millisecond counter
    // wraps.
    if ((seen && now - seenAt >= 500) || now - begin >= 5000)
      break;
    std::unique_lock<std::mutex> guard (lock);
    // wait_for returns the condition's value, so true means that the program is ending. The wait
    // also sets the polling interval of 50 ms.
    if (wake.wait_for (guard, std::chrono::milliseconds (50), [this] { return ShouldEnd (); }))
      return false;
  }
  LOG_VERBOSE << "The updater waited " << (NARO_Util_timeGetTime () - begin) << " ms for the library to load.";
  return ! ShouldEnd ();
}

bool NARO_Updater::Sleep5000 (void)
{
  std::unique_lock<std::mutex> guard (lock);
  // True after the full five seconds, false as soon as the worker has to end. Other wake-ups only
  // test the condition again and do not shorten the wait.
  return ! wake.wait_for (guard, std::chrono::milliseconds (5000), [this] { return ShouldEnd (); });
}

bool NARO_Updater::WaitForConnection (void)
{
  for (;;)
  {
    bool    connected = lastConnected;
    // This value stays when there is no network list to ask, and the branch below then treats the
    // machine as connected.
    HRESULT hr        = E_NOINTERFACE;
    if (s_seams.internetConnected != nullptr)
      hr = s_seams.internetConnected (&connected);
    else
    {
      // The object is created at most once, and a failure is remembered too. It belongs to the
      // worker, which releases it before leaving COM.
      if (! networkListTried)
      {
        networkListTried = true;
        INetworkListManager* list = nullptr;
        if (SUCCEEDED (CoCreateInstance (CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                         reinterpret_cast<void**> (&list))))
          networkList = list;
      }
      if (networkList != nullptr)
      {
        VARIANT_BOOL answer = VARIANT_TRUE;
        hr = static_cast<INetworkListManager*> (networkList)->IsConnectedToInternet (&answer);
        connected = answer != VARIANT_FALSE;
      }
    }
    // With no means of asking, the check goes ahead and a missing connection shows up as failed
    // downloads. The error is logged once.
    if (hr == E_NOINTERFACE)
    {
      if (! networkListLogged)
      {
        networkListLogged = true;
        LOG_ERROR << "Failed checking for an internet connection!";
      }
      return ! ShouldEnd ();
    }
    // A failed query keeps the last known answer instead of counting as offline.
    if (SUCCEEDED (hr))
      lastConnected = connected;
    if (lastConnected)
      return ! ShouldEnd ();
    // While offline the query repeats every five seconds until a connection appears or the worker
    // has to end.
    if (! Sleep5000 ())
      return false;
  }
}

void NARO_Updater::Worker (void)
{
  NARO_LibraryThreadScope scope;
  // Registered so that a program-wide shutdown can interrupt this thread's waits; removed as the
  // last step, while the updater still exists.
  NARO_LibraryThreads_AddWaker (&NARO_Updater::Wake, this);
  NARO_Util_SetThreadDescription (L"NARO_UpdaterJob");
  const bool com = SUCCEEDED (CoInitializeEx (nullptr, COINIT_MULTITHREADED));
  NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
  // Background mode lowers the thread's processor and disk priority, so downloads and hashing
  // disturb the foreground less. It is ended before the thread leaves.
  SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);

  {
    std::unique_lock<std::mutex> guard (lock);
    // A transient start performs no checks. The wait ends when the hook reports a normal start,
    // but that is noticed only on a notification, which CheckForUpdates sends even when a request
    // is already queued.
    wake.wait (guard, [this] { return ShouldEnd () || ! _TransientStart (); });
  }
  if (! ShouldEnd ())
  {
    LOG_VERBOSE << "NARO_UpdaterJob thread started!";
    if (WaitForLibrary ())
      while (WaitForConnection ())
      {
        state = 1;
        UpdateInfo info;
        // Patrons carry over from the slot in use, because a new result starts empty and a check
        // need not read the file again.
        info.patrons = results [uiIndex.load ()].patrons;
        LOG_INFO << "Checking for updates...";
        if (NARO_Notify_hWnd != nullptr)
          SetTimer (NARO_Notify_hWnd, NARO_TIMER_UPDATER, 15, nullptr);
        PerformUpdateCheck (info);
        if (! ShouldEnd ())
        {
          info.releaseNotesText = NARO_Updater_ReleaseNotesBlock (info.releaseNotes);
          info.historyText      = NARO_Updater_HistoryBlock (info.history);
          // Without release notes the stored changes.txt stays, so the notes of an earlier check
          // are still there at the next start.
          if (! info.releaseNotesText.text.empty ())
          {
            const std::string bytes = NARO_Updater_ChangesFileBytes (info.releaseNotesText);
            NARO_Util_ReplaceFile (_DataFolder () + L"\\changes.txt", bytes.data (), bytes.size ());
          }
        }
        // Stopped before the exit test, so the timer does not outlive the check when the program
        // is ending.
        if (NARO_Notify_hWnd != nullptr)
          KillTimer (NARO_Notify_hWnd, NARO_TIMER_UPDATER);
        if (ShouldEnd ())
          break;  // nothing is published while the program exits
        Publish (std::move (info));

        std::unique_lock<std::mutex> guard (lock);
        // Cleared only after publishing, so a request that arrives during a check does not start a
        // second one. guard is released at the end of the loop body, before WaitForConnection may
        // lock the same mutex.
        checkQueued = false;
        wake.wait (guard, [this] { return ShouldEnd () || checkQueued.load (); });
        if (ShouldEnd ())
          break;
      }
  }

  LOG_VERBOSE << "NARO_UpdaterJob thread stopped!";
  SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
  if (networkList != nullptr)
  {
    // The interface has to be released while COM is still initialised on this thread.
    static_cast<INetworkListManager*> (networkList)->Release ();
    networkList = nullptr;
  }
  // Only a successful initialisation may be balanced.
  if (com)
    CoUninitialize ();
  NARO_LibraryThreads_RemoveWaker (&NARO_Updater::Wake, this);
}

// ---- One check ---------------------------------------------------------------------------

void NARO_Updater::PerformUpdateCheck (UpdateInfo& info)
{
  // Both flags are read once, so the whole check works with the same request.
  const bool force    = forceCheck.load ();
  const bool rollback = rollbackRequested.load ();
  const endpoint_s& endpoint = _Endpoint ();

  const std::wstring data       = _DataFolder ();
  const std::wstring versionDir = data + L"\\Version\\";
  const std::wstring repoPath    = versionDir + L"repository.json";
  const std::wstring patronsPath = data + L"\\patrons.txt";
  const std::wstring lcPath      = data + L"\\Assets\\lc.json";
  SHCreateDirectoryExW (nullptr, (data + L"\\Version").c_str (), nullptr);
  SHCreateDirectoryExW (nullptr, (data + L"\\Assets").c_str (), nullptr);

  int  checkFor = 1;
  bool lowBandwidth = false;
  {
    // The settings are copied so that the lock is not held during downloads.
    std::lock_guard<std::mutex> guard (settingsLock);
    const NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
    checkFor     = s.iCheckForUpdates;
    lowBandwidth = s.bLowBandwidthMode;
  }
  const uint64_t now = _Now ();
  // All ages are measured against the same time. The result decides separately about patrons,
  // lc.json, the manifest and whether versions are examined.
  const naro_update_schedule_s schedule =
    NARO_Updater_Schedule (force, checkFor, lowBandwidth, _AgeOf (repoPath, now), _Exists (patronsPath), _AgeOf (lcPath, now));

  if (schedule.patrons && ! ShouldEnd ())
  {
    LOG_INFO << "Downloading patrons.txt...";
    if (! _Download (endpoint.origin + L"/patrons.txt", patronsPath))
      LOG_ERROR << "Failed to download patrons.txt";
  }
  if (schedule.lc && ! ShouldEnd ())
  {
    LOG_INFO << "Downloading lc.json...";
    if (_Download (endpoint.origin + L"/lc.json", lcPath))
    {
      // Posted only after a successful download, so the window does not react to an unchanged
      // file.
      if (NARO_Notify_hWnd != nullptr)
        PostMessageW (NARO_Notify_hWnd, NARO_WM_SELECT_GAME, 0, 0);
    }
    else
      LOG_ERROR << "Failed to download lc.json";
  }
  // Comes after the download, so a first start without the file shows the new text at once. Text
  // carried over from an earlier result is kept.
  if (info.patrons.empty ())
    info.patrons = OV_WideToUTF8 (_ReadPatrons ());
  if (schedule.manifest && ! ShouldEnd ())
  {
    LOG_INFO << "Downloading repository.json...";
    // The old manifest goes first: if the download fails, the parse below fails as well and the
    // check ends instead of offering versions from an outdated file.
    DeleteFileW (repoPath.c_str ());
    const long long seconds = static_cast<long long> (std::time (nullptr));
    // The changing query makes each request a new URL, so a cache on the way does not answer with
    // an older manifest.
    if (! _Download (endpoint.origin + L"/repository.json?t=" + std::to_wstring (seconds), repoPath))
      LOG_ERROR << "Failed to download repository.json";
  }
  if (ShouldEnd ())
    return;

  // Exceptions are switched off; a bad or empty text gives a discarded value, tested next. When
  // the schedule asks for no download, this reads the file of an earlier check.
  const nlohmann::json doc = nlohmann::json::parse (_ReadBytes (repoPath), nullptr, false);
  if (doc.is_discarded ())
  {
    LOG_ERROR << "Parse error for repository.json. Deleting file so a retry occurs the next time a check is performed...";
    DeleteFileW (repoPath.c_str ());
    return;
  }

  std::string channel = OV_WideToUTF8 (CopyChannelSetting ());
  // The first check of a session has nothing to compare with and counts as unchanged. Only a
  // switch between two checks makes an offer forced.
  const bool unchanged = ! channelSeen || channel == previousChannel;
  channelSeen     = true;
  previousChannel = channel;
  const std::shared_ptr<const naro_ov_versions_s> versions = NARO_InjectionContext::GetInstance ().GetVersions ();
  // An empty string when no versions are known. The shared pointer keeps the data alive while the
  // text is copied.
  const std::string installed = versions ? versions->dll64_utf8 : std::string ();
  LOG_INFO << "Update Channel: " << channel;
  LOG_INFO << "Installed version: " << installed;

  if (! channelsRead)
  {
    // Set before the attempt, so the channels are read once per session even if reading them
    // fails.
    channelsRead = true;
    try
    {
      if (! NARO_Updater_ReadChannels (doc.at ("Main"), channel, info.channels))
      {
        LOG_ERROR << "Could not find the update channel in repository.json!";
        channel = NARO_Updater_FallbackChannel (channel);
        LOG_ERROR << "Using fallback channel: " << channel;
        NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
        std::lock_guard<std::mutex> guard (settingsLock);
        s.wsIgnoreUpdate.clear ();
        LOG_INFO << "Writing fallback channel to registry...";
        // The fallback replaces the setting in memory and in the registry, and the local channel,
        // so the examination below already uses it.
        s.wsUpdateChannel = OV_UTF8ToWide (channel);
        s.regKVFollowUpdateChannel.putValueCopy (s.wsUpdateChannel);
      }
    }
    catch (const std::exception& e)
    {
      LOG_ERROR << "Failed when parsing update channels! " << e.what ();
    }
  }

  if (schedule.examine)
  {
    // The texts are translated here and passed in, so the examination itself does not need the
    // catalogue.
    naro_update_texts_s texts;
    texts.updateAvailable = _Tr ("Update available!");
    texts.installed       = _Tr ("This is the version currently installed!");
    texts.newest          = _Tr ("Newest update available!");
    texts.noChanges       = _Tr ("No listed changes.");
    naro_update_offer_s offer;
    std::string error;
    try
    {
      // at throws when "Main" is absent; offer then keeps its default state and only the message
      // is logged.
      offer = NARO_Updater_ExamineVersions (doc.at ("Main"), channel, installed, rollback, texts, info, &error);
    }
    catch (const std::exception& e)
    {
      error = e.what ();
    }
    // An offer is followed up even if the examination also reported an error, for example about
    // another entry; the error is logged afterwards.
    if (offer.found)
      _TakeOffer (info, offer, versionDir, endpoint.origin, unchanged, rollback);
    if (! error.empty ())
      LOG_ERROR << "Failed when parsing versions! " << error;
  }
  // Reached only when the manifest could be parsed; the early returns above leave the flag set.
  forceCheck.exchange (false);
}

void NARO_Updater::_TakeOffer (UpdateInfo& info, const naro_update_offer_s& offer, const std::wstring& versionDir,
                               const std::wstring& origin, bool unchanged, bool rollback)
{
  if (info.version == OV_WideToUTF8 (CopyIgnoreSetting ()))
  {
    LOG_INFO << "Version is set to be ignored!";
    info.status |= NARO_UPDATE_IGNORED;
  }
  // FORCED outweighs OLDER and IGNORED in the download decision below.
  if (! unchanged || rollback)
  {
    LOG_VERBOSE << "Update is being forced...";
    info.status |= NARO_UPDATE_FORCED;
  }
  const std::wstring url = OV_UTF8ToWide (offer.url);
  if (! info.installerFile.empty () && ! NARO_Updater_InstallerUrlAllowed (url, origin))
  {
    LOG_ERROR << "Installer URL refused: " << url;
    // An empty file name makes the rest of the function skip the download and the checks.
    info.installerFile.clear ();
  }
  if (! info.installerFile.empty ())
  {
    const std::wstring path = versionDir + info.installerFile;
    if (offer.sha256.empty ())
    {
      LOG_ERROR << "No checksum present. The installer is refused.";
      // Without a checksum nothing can confirm the file, so one left from an earlier download is
      // removed as well.
      DeleteFileW (path.c_str ());
      info.status &= ~static_cast<uint32_t> (NARO_UPDATE_INSTALLER);
      info.status |= NARO_UPDATE_FAILED;
    }
    else
    {
      // A file that is already there saves the download but not the checks: the bit is provisional
      // until the digest and signature below pass.
      if (_Exists (path))
        info.status |= NARO_UPDATE_INSTALLER;
      else
      {
        LOG_VERBOSE << "File " << path << " has not been downloaded...";
        // An ignored version is not downloaded, but becomes eligible when the user has just
        // switched channels. Without FORCED, a single OLDER or IGNORED bit is enough to skip it.
        if ((info.status & NARO_UPDATE_FORCED) != 0 || (info.status & (NARO_UPDATE_OLDER | NARO_UPDATE_IGNORED)) == 0)
        {
          LOG_INFO << "Downloading installer: " << url;
          if (! ShouldEnd () && _Download (url, path))
            info.status |= NARO_UPDATE_INSTALLER;
          else
          {
            LOG_ERROR << "Download failed!";
            info.status |= NARO_UPDATE_FAILED;
          }
        }
      }
      if ((info.status & NARO_UPDATE_INSTALLER) != 0)
      {
        LOG_VERBOSE << "File: " << path;
        // Sharing for reading only keeps others from changing the file between the digest and the
        // signature check, which both use this handle.
        const HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        std::string computed;
        // The commas fix the order: rewind, hash, compare. If the file did not open, computed
        // stays empty and the check fails.
        const bool  digestOk = file != INVALID_HANDLE_VALUE && (SetFilePointer (file, 0, nullptr, FILE_BEGIN),
                                                                computed = NARO_Util_SHA256Handle (file), computed == offer.sha256);
        bool verified = false;
        if (digestOk)
        {
          LOG_INFO << "Installer matched the expected checksum!";
          // Unavailable passes here, as the digest has already matched; a build with a pinned
          // publisher gets Untrusted in that case.
          verified = _CheckTrust (file, path) != trust_e::Untrusted;
          if (! verified)
            LOG_ERROR << "Installer signature could not be verified!";
        }
        else
        {
          LOG_ERROR << "Installer did not match the expected checksum!";
          LOG_ERROR << "SHA256  : " << computed;
          LOG_ERROR << "Expected: " << offer.sha256;
        }
        // Has to come before the deletion below, which this handle would block because it does not
        // share delete access.
        if (file != INVALID_HANDLE_VALUE)
          CloseHandle (file);
        // sha256 is set for a verified file only. LaunchVerifiedInstaller refuses to start without
        // it and compares the file with it again.
        if (verified)
          info.sha256 = offer.sha256;
        else
        {
          // Removing the file makes the next check download it again instead of failing on the
          // same bytes.
          info.status &= ~static_cast<uint32_t> (NARO_UPDATE_INSTALLER);
          info.status |= NARO_UPDATE_FAILED;
          LOG_ERROR << "Download failed!";
          DeleteFileW (path.c_str ());
        }
      }
    }
  }
  // Done last, because it works from the final combination of bits.
  info.status = NARO_Updater_OfferBit (info.status);
}

// ---- Starting the installer ---------------------------------------------------------------

static void _Toast (const char* text)
{
  // The text goes through "%s", so a percent sign in a translation is not read as a format.
  NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, 5000, nullptr, "%s", _Tr (text)));
}

NARO_Updater::Launch NARO_Updater::LaunchVerifiedInstaller (const std::wstring& parameters)
{
  // A reference to the slot the UI is using, so the status changes below are visible to it at
  // once.
  UpdateInfo& info = *current;
  const std::wstring& name = info.installerFile;
  // The name must come through NARO_Updater_InstallerFileName unchanged, because it is appended to
  // the version folder to form the path that is started.
  if ((info.status & NARO_UPDATE_INSTALLER) == 0 || info.sha256.empty () || name.empty () ||
      NARO_Updater_InstallerFileName (OV_WideToUTF8 (name)) != name)
  {
    LOG_ERROR << "There is no verified installer to start.";
    return Launch::NotReady;
  }
  const std::wstring path = VersionFolder () + name;
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  // Read before anything is stopped, because a failed start has to bring this state back.
  const bool wasRunning = ctx.bCurrentState;
  const bool autoStop   = ctx.bAutoStopActive;
  std::string computed;
  naro_checked_start_request_s request;
  request.checked    = path;
  request.program    = path;
  request.verb       = L"OPEN";
  request.parameters = parameters.c_str ();
  // Hashes the file again, since it may have changed after the check that downloaded it. computed
  // lives outside the lambda so that the log below can show it.
  request.verify     = [&] (HANDLE file) {
    SetFilePointer (file, 0, nullptr, FILE_BEGIN);
    computed = NARO_Util_SHA256Handle (file);
    return ! info.sha256.empty () && computed == info.sha256;
  };
  // Called after the digest and signature have passed, so a refused installer leaves the running
  // service alone.
  request.beforeStart = [&] {
    if (wasRunning)
      ctx._StartStopInject (true, false, false, 0);
  };
  const naro_checked_start_s start = NARO_Util_StartCheckedFile (request);
  // Nothing was checked and nothing deleted, so the status stays and the user can try again.
  if (start.failed == naro_checked_start_s::NotOpened)
  {
    LOG_ERROR << "The installer could not be opened: " << path;
    return Launch::NotReady;
  }
  if (start.failed == naro_checked_start_s::VerifyFailed || start.failed == naro_checked_start_s::Untrusted)
  {
    if (start.failed == naro_checked_start_s::Untrusted)
      LOG_ERROR << "Installer signature could not be verified!";
    LOG_ERROR << "Installer did not match the expected checksum!";
    LOG_ERROR << "SHA256  : " << computed;
    LOG_ERROR << "Expected: " << info.sha256;
    // NARO_Util_StartCheckedFile has closed its handle by now, so the file can be deleted. With
    // the INSTALLER bit gone, another attempt ends as NotReady.
    DeleteFileW (path.c_str ());
    info.status &= ~static_cast<uint32_t> (NARO_UPDATE_INSTALLER);
    info.status |= NARO_UPDATE_FAILED;
    _Toast ("The installer could not be verified and was deleted.");
    return Launch::Refused;
  }
  if (start.failed == naro_checked_start_s::None)
    return Launch::Started;
  // Only a failed start gets here, after beforeStart has already stopped the service, so it is
  // started again with the auto-stop setting from before.
  if (wasRunning)
    ctx._StartStopInject (false, autoStop, false, 0);
  _Toast ("The installer could not be started.");
  return Launch::StartFailed;
}
