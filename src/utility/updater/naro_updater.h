// The updater: one background worker (NARO_UpdaterJob) checks the maker's data endpoint
// for framework releases, downloads the offered installer and verifies it, and hands each
// finished result to the GUI thread, which reads it through `current`.
//
//   Results .......... UpdateInfo, ChangesText, status bits (NARO_UpdaterFlags)
//   Requests ......... CheckForUpdates, IsRunning, RefreshResults, SetChannel, SetIgnoredUpdate
//   Installer ........ LaunchVerifiedInstaller (every start of a downloaded installer)
//   Windows .......... DrawNotification, DrawChangelogWindow, DrawUpdaterWindow,
//                      NARO_UI_DrawUpdaterWindows (src/tabs/updater)
//
// Decisions of a check (schedule, channel fallback, offer, texts) are plain functions in
// naro_updater_rules.h.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct naro_update_offer_s;

// Bits of UpdateInfo::status (also the wParam of the results message).
enum NARO_UpdaterFlags : uint32_t
{
  NARO_UPDATE_OFFER     = 0x01,  // the user is offered the version
  NARO_UPDATE_NEWER     = 0x02,
  NARO_UPDATE_OLDER     = 0x04,  // a rollback
  NARO_UPDATE_INSTALLER = 0x08,  // present in the Version folder and verified
  NARO_UPDATE_IGNORED   = 0x10,
  NARO_UPDATE_FAILED    = 0x20,  // download or verification failed; the file was deleted
  NARO_UPDATE_FORCED    = 0x40,
};

// The three updater windows.
enum NARO_UpdaterWindowKind : int
{
  NARO_UPDATER_WINDOW_CHANGELOG  = 0,
  NARO_UPDATER_WINDOW_AUTOUPDATE = 1,
  NARO_UPDATER_WINDOW_UPDATER    = 2,
};

// 0 nothing pending, 1 the updater window is to be opened, 2 it has been drawn since.
extern int NARO_UpdaterWindowRequest;

// What the updater needs of the machine; a null member uses the real one.
struct naro_updater_seams_s
{
  // The system time (UTC) as FILETIME units.
  uint64_t (*now) (void) = nullptr;
  // Whether the machine is connected to the internet: S_OK with the answer, or a failure
  // (E_NOINTERFACE: no Network List Manager at all).
  HRESULT  (*internetConnected) (bool* connected) = nullptr;
  // A seed for the patron shuffle.
  uint32_t (*randomSeed) (void) = nullptr;
  // WinVerifyTrust of the open file: its result; with a signer wanted, *signer takes the
  // signer's common name.
  LONG     (*verifyTrust) (HANDLE file, const wchar_t* path, std::wstring* signer) = nullptr;
};
// Returns the previous seams.
naro_updater_seams_s NARO_Updater_SetSeams (const naro_updater_seams_s& seams);

// The Authenticode check the installer passes (with the signer NARO_INSTALLER_PUBLISHER
// names, when the build names one), for any file on disk: Unavailable when the system
// has no verifier for it; a file that cannot be opened is Untrusted.
enum class naro_file_trust_e { Trusted, Untrusted, Unavailable };
naro_file_trust_e NARO_Util_CheckFileTrust (const std::wstring& path);
// The rule over WinVerifyTrust's answer: 0 with the pinned publisher's signer (when one is
// pinned) is Trusted; "no verifier for this file" is Unavailable, or Untrusted with a
// pinned publisher or for an elevated start; anything else is Untrusted.
naro_file_trust_e NARO_Util_TrustFromVerifyResult (LONG result, const std::wstring& signer, const wchar_t* publisher,
                                                   bool elevated);

// The one way a program is started on the strength of a file's signature (the driver
// manager, the framework DLL run by rundll32, the installer): the checked file is opened
// with read sharing only before its checks and held until the shell has started program
// (synchronously), so the file checked is the file that runs.
struct naro_checked_start_request_s
{
  std::wstring   checked;                  // the file whose signature vouches for the start
  std::wstring   program;                  // what the shell starts (often checked itself)
  const wchar_t* verb       = L"open";
  const wchar_t* parameters = nullptr;
  ULONG          extraMask  = 0;           // SEE_MASK_* beyond SEE_MASK_NOASYNC
  bool           elevated   = false;       // "runas": Unavailable refuses too
  std::function<bool (HANDLE)> verify;     // a further check of the held file before its signature (may be empty)
  std::function<void ()>       beforeStart; // once every check passed, right before the start (may be empty)
};
struct naro_checked_start_s
{
  enum failure_e { None, NotOpened, VerifyFailed, Untrusted, StartFailed };
  failure_e         failed = NotOpened;
  naro_file_trust_e trust  = naro_file_trust_e::Untrusted;
  HINSTANCE         result = nullptr;      // the shell's answer once started
};
naro_checked_start_s NARO_Util_StartCheckedFile (const naro_checked_start_request_s& request);

class NARO_Updater
{
public:
  using channel_s = std::pair<std::string, std::string>;  // Name, Description (UTF-8)

  struct ChangesText
  {
    std::vector<char> text;              // UTF-8 lines joined by LF; two NUL bytes end it
    float             lines            = 0.0f;
    size_t            longest          = 0;
    float             measuredFontSize = 0.0f;  // cache of the changes box
    float             measuredWidth    = 0.0f;
  };

  struct UpdateInfo
  {
    uint32_t               status = 0;
    std::string            version;
    std::wstring           installerFile;
    std::string            description;
    std::string            newestDescription;
    std::string            installedDescription;
    std::string            releaseNotes;
    std::string            history;
    std::string            patrons;
    std::vector<channel_s> channels;
    bool                   rollbackAvailable = false;
    ChangesText            releaseNotesText;
    ChangesText            historyText;
    std::string            sha256;  // the digest the installer matched (lower-case hex)
  };

  struct WindowState
  {
    HWND        hWnd = nullptr;
    bool        open = false;
    std::string title;
  };

  // How LaunchVerifiedInstaller ended.
  enum class Launch : int { Started, NotReady, Refused, StartFailed };

  static NARO_Updater& GetInstance (void);

  // The shell starts the singleton's worker once, right after making it (a second call
  // does nothing).  The worker ends with NARO_ExitRequested or when the instance is
  // destroyed.
  NARO_Updater  (void);
  ~NARO_Updater (void);
  NARO_Updater  (const NARO_Updater&) = delete;
  NARO_Updater& operator= (const NARO_Updater&) = delete;
  void StartWorker (void);

  void CheckForUpdates  (bool force, bool rollback);
  bool IsRunning        (void);
  void RefreshResults   (void);
  const std::vector<channel_s>& GetChannels (void) const { return channels; }
  bool IsRollbackAvailable (void) const { return current->rollbackAvailable; }
  void SetChannel       (const channel_s& channel);
  void SetIgnoredUpdate (std::wstring version);

  // Hands a finished result to the GUI thread: fills the next slot, publishes it and
  // posts the results message (step 11 of the worker).  Worker only (or a test that
  // plays the worker).
  uint32_t Publish (UpdateInfo&& info);

  // Starts the current result's installer from the Version folder with the parameters,
  // after hashing and checking the very handle it holds while the shell starts it; a
  // running service is stopped first and started again when the start fails.
  Launch LaunchVerifiedInstaller (const std::wstring& parameters);

  // The Version folder of the data folder, with a trailing backslash.
  static std::wstring VersionFolder (void);

  void DrawNotification    (int kind);
  void DrawChangelogWindow (WindowState& window, int kind);
  void DrawUpdaterWindow   (WindowState& window);

  void ClearOldUpdates     (void);
  void PerformUpdateCheck  (UpdateInfo& info);
  std::wstring _ReadPatrons (void);
  void _ReadChanges        (void);

  UpdateInfo             results [3];
  UpdateInfo*            current = &results [0];
  channel_s              noChannel;
  channel_s*             selectedChannel = &noChannel;
  std::vector<channel_s> channels;
  ChangesText            changes;
  std::atomic<int>       uiIndex     { 0 };
  std::atomic<int>       latestIndex { 1 };
  std::atomic<int>       state       { 0 };
  std::atomic<bool>      forceCheck        { false };
  std::atomic<bool>      rollbackRequested { false };
  std::atomic<bool>      checkQueued       { false };
  WindowState            windows [3];

private:
  void Worker        (void);
  bool WaitForLibrary (void);
  bool WaitForConnection (void);
  bool Sleep5000     (void);  // false when the worker is to end
  void _TakeOffer    (UpdateInfo& info, const naro_update_offer_s& offer, const std::wstring& versionDir,
                      const std::wstring& origin, bool unchanged, bool rollback);
  bool ShouldEnd     (void) const;
  static void Wake   (void* self);

  // The settings the worker copies, under settingsLock.
  std::wstring CopyChannelSetting (void);
  std::wstring CopyIgnoreSetting  (void);

  int                     lastWritten = 0;
  std::mutex              lock;
  std::condition_variable wake;
  std::mutex              settingsLock;
  std::atomic<bool>       stopWorker { false };
  HANDLE                  worker = nullptr;
  int64_t                 runningNextRead = 0;
  bool                    runningValue    = true;
  // The check's process-wide values: the previous channel and whether channels were read.
  std::string             previousChannel;
  bool                    channelSeen  = false;
  bool                    channelsRead = false;
  uint32_t                startupMs [2] = { };
  void*                   networkList  = nullptr;  // INetworkListManager, made once
  bool                    networkListTried = false;
  bool                    networkListLogged = false;
  bool                    lastConnected    = true;
};

// The per-frame driver of the three windows (GUI thread, inside the frame).
void NARO_UI_DrawUpdaterWindows (void);
