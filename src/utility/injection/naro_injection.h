// The injection service's control (stand-in until the service control exists): the
// state the launcher shows and the requests it makes, reported as stand-in requests and
// logged.  It starts nothing, so the service is never shown as running.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The four framework versions, published as one snapshot (empty: the file is missing).
struct naro_ov_versions_s
{
  std::wstring dll32, svc32, dll64, svc64;
  std::string  dll32_utf8, svc32_utf8, dll64_utf8, svc64_utf8;
  bool         bVersionsChanged = false;
};

class NARO_InjectionContext
{
public:
  enum State : int { Stopped = 0, Running = 1, Stopping = 2, Starting = 3 };
  static NARO_InjectionContext& GetInstance (void);

  std::atomic<int> state { Stopped };
  bool   running            = false;
  bool   bCurrentState      = false;  // the service counts as running
  bool   bAutoStopActive    = false;  // the running service stops by itself
  bool   autoStop           = false;  // its acknowledgement event exists
  bool   componentsPresent  = false;  // Servlet folder with both service hosts and DLLs
  bool   injectionAcknowledged = false;
  bool   taskbarOverlayApplied = true;
  HANDLE hInjectAckEx       = nullptr;  // "Local\NARO_InjectAckEx"
  HANDLE hInjectExitAckEx   = nullptr;  // "Local\NARO_InjectExitAckEx"
  HANDLE hInjectAck         = nullptr;  // "Local\NARO_InjectAck"
  UINT_PTR autoStopTimer    = 0;         // 1337 when set
  UINT_PTR stateTimer       = 0;         // 1338 when set

  bool IsPending (void) const { return state == Stopping || state == Starting; }
  void _StartStopInject (bool stop, bool autoStop, bool elevated, int autoStopBehavior);
  void _SetAutoStop (bool enable, int behavior);
  void _LoadUserList (bool whitelist);
  bool _TestServletRunlevel (bool force);
  void _CreateInjectAckExEvent (void);
  void _CreateInjectExitAckExEvent (void);
  void StartServiceForForeground (void);
  // Service-mode summary: the state and a start or stop button.
  void DrawGlobalInjectionControls (void);
  void _ApplyPendingDllUpdates (void);
  void _RefreshOVDLLVersions (void);
  // The versions last read (any thread); the stand-in reads none, so they stay empty
  // until one is published.
  std::shared_ptr<const naro_ov_versions_s> GetVersions (void) const;
  void _PublishVersions (std::shared_ptr<const naro_ov_versions_s> v);
  void _SetTaskbarOverlay (bool running);

  // User lists and the global blacklist: kept in memory only until the service control
  // exists; each call is reported as a stand-in request ("Name(argument)").
  bool TestUserList          (const std::string& path, bool whitelist);
  bool WhitelistPath         (const std::string& path);

  // The launch a game resolves to; built from its launch behaviours only until the
  // blacklist file and the anti-cheat scan exist.
  struct resolved_launch_s
  {
    bool    disabled            = false;  // service behaviour 3
    bool    blacklisted         = false;
    bool    ignoreBlacklist     = false;
    bool    useService          = true;
    bool    elevated            = false;  // elevation behaviour 2
    int32_t autoStop            = 0;
    bool    removeSteamAppIdTxt = false;
  };
  resolved_launch_s ResolveServiceFor (const std::wstring& path, const std::wstring& steamAppId);
  void _SaveUserList         (bool whitelist, void* unused);
  bool BlacklistExecutable   (const std::wstring& path);
  bool UnblacklistExecutable (const std::wstring& path);

  std::vector<std::string> whitelist;  // folder patterns
  std::vector<std::string> blacklist;  // executable patterns

  mutable std::mutex versionsLock;
  std::shared_ptr<const naro_ov_versions_s> versions = std::make_shared<naro_ov_versions_s> ();

  // componentsPresent is read at construction from the install folder.
  NARO_InjectionContext (void);
};
