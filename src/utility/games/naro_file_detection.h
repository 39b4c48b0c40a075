// File detection: what a game folder's files reveal (engines, anti-cheat systems,
// emulators, SDKs, launchers, containers).
//
// Index:
//   Kinds and statuses
//   detection_s, result_s ...... one folder's answer; immutable once handed out
//   Request, Peek, Rescan ...... the process's service
//   Limits and names ........... the service's fixed numbers, files and rule-file URL path
//   filesystem_s ............... the listing seam of scans and folder stamps
//   Service .................... the service object behind Request, Peek and Rescan
//
// Callers never wait for a scan: they get whatever is known now (possibly the pending
// result) and the worker posts NARO_WM_FILE_DETECTION to the notification window after
// every folder it finishes, so the GUI asks again in its next frame.  The rule set, the
// pattern translation and the matcher are in naro_file_detection_rules.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace NARO_FileDetection
{
  // ---- Kinds and statuses ----------------------------------------------------------

  // Rule kinds, decided by the exact name of a rule's section.
  enum Kind : int32_t
  {
    Engine = 0, Evidence = 1, Container = 2, Emulator = 3, AntiCheat = 4, SDK = 5, Launcher = 6, Other = 7
  };

  enum Status : int32_t
  {
    StatusNone       = 0,  // nothing known, nothing asked for
    StatusPending    = 1,  // queued or being scanned
    StatusDone       = 2,  // scanned
    StatusUnreadable = 3,  // missing, not a folder, or its top level cannot be listed
    StatusNoRules    = 4,  // no rule set could be obtained
  };

  // ---- Results ---------------------------------------------------------------------

  struct detection_s
  {
    std::string id;               // section + "." + key, e.g. "Engine.Godot"
    std::string name;             // the part of id after its first '.'
    int32_t     kind    = Other;
    uint32_t    matches = 0;      // entries that matched; 0 when deduced
    std::string example;          // relative path of the first match; empty when deduced
    bool        deduced = false;  // deduced from evidence files, not matched
  };

  struct result_s
  {
    int32_t                  status = StatusNone;
    std::vector<detection_s> detections;       // by kind, then name
    uint32_t                 entries   = 0;    // files and folders examined
    bool                     truncated = false;  // the scan stopped at its entry limit
    int64_t                  scanned   = 0;    // Unix seconds when the scan began

    bool HasKind (int32_t kind) const;
    std::vector<const detection_s*> GetMatchesOfKind (int32_t kind) const;
    // The names of one kind joined by ", ", "_OR_" shown as " / " and '_' as a space.
    std::string GetMatchNames (int32_t kind) const;
  };

  using result_ptr = std::shared_ptr<const result_s>;

  // The shared constant results: status 0 and status 1, both without detections.
  result_ptr EmptyResult   (void);
  result_ptr PendingResult (void);

  // ---- The process's service -------------------------------------------------------

  // The current result of a folder.  queue true creates the folder's entry when needed and
  // queues a scan when one is due; false only looks.  Poll it until the status is not 1.
  result_ptr Request (const std::wstring& folder, bool queue);
  // The finished result (status 2) of the deepest known folder that is path or one of its
  // ancestors; never queues, never creates an entry.
  result_ptr Peek    (const std::wstring& path);
  // Forgets the folder's result and queues a full scan.
  void       Rescan  (const std::wstring& folder);

  // ---- Limits and names ------------------------------------------------------------

  constexpr uint32_t EntryLimit        = 250000;   // entries examined per scan
  constexpr uint32_t DepthLimit        = 32;       // folders below this depth are not entered
  constexpr uint32_t ShutdownCheckStep = 1024;     // entries between two looks at the exit flag
  constexpr uint32_t IdleWakeMs        = 5000;     // the idle worker looks at the exit flag
  constexpr uint32_t RetryMs           = 600000;   // frame clock before a failed rule load or status 4 is retried
  constexpr int64_t  RuleFileMaxAgeS   = 604800;   // a rule file older than this is downloaded again
  constexpr int64_t  ResultMaxAgeS     = 2592000;  // a result older than this is rescanned
  constexpr size_t   MinUsableRules    = 50;       // a downloaded rule file needs this many rules

  constexpr const wchar_t* CacheFileName = L"FileDetection.json";
  constexpr const wchar_t* RuleFileName  = L"FileDetectionRules.ini";
  // The public rule set's file on the code-hosting site's raw-file endpoint; the origin
  // (scheme, host and optional port) is configuration.
  constexpr const wchar_t* RulesUrlPath       = L"/SteamDatabase/FileDetectionRuleSets/main/rules.ini";
  constexpr const wchar_t* DefaultRulesOrigin = L"https://raw.githubusercontent.com";
  // The machine-wide value that overrides DefaultRulesOrigin.
  constexpr const wchar_t* RulesHostValue     = L"File Detection Rules Host";

  // ---- Listing seam ----------------------------------------------------------------

  struct listed_entry_s
  {
    std::wstring_view name;
    DWORD             attributes = 0;
    FILETIME          write_time = { };
    DWORD             size_low   = 0;
    DWORD             size_high  = 0;
  };

  // What scans and stamps ask of the file system; paths come in long-path form.  The
  // real one lists with FindFirstFileExW; a test feeds reparse points and entry counts.
  struct filesystem_s
  {
    // False when the path is missing or not a folder; otherwise its last-write time.
    bool (*folder_write_time) (const std::wstring& long_path, FILETIME* write_time);
    // Calls each for every entry of the folder's top level in listing order ("." and ".."
    // included where the system lists them) until each returns false; false when the
    // listing cannot be opened.
    bool (*list_folder) (const std::wstring& long_path, const std::function<bool (const listed_entry_s&)>& each);
  };
  filesystem_s SystemFileSystem (void);

  // ---- Service ---------------------------------------------------------------------

  struct service_config_s
  {
    std::wstring data_folder;                        // base of "Assets\Cache"; empty: no cache, no rule file
    std::wstring rules_origin = DefaultRulesOrigin;  // scheme://host[:port] of the rule file
    filesystem_s filesystem   = SystemFileSystem ();
    uint32_t     entry_limit  = EntryLimit;
  };

  // One folder table, queue, worker thread and cache file.  The process keeps one for its
  // whole run (Request, Peek, Rescan); tests build their own on scratch folders.  The
  // worker is created on the first queueing, counts among the library threads that the
  // shell waits for at exit, ends when NARO_ExitRequested is set, and a scan it cuts short
  // is dropped (neither stored nor cached).
  class Service
  {
  public:
    explicit Service (service_config_s config);
    ~Service (void);  // stops the worker and waits for it
    Service (const Service&) = delete;
    Service& operator= (const Service&) = delete;

    result_ptr Request (const std::wstring& folder, bool queue);
    result_ptr Peek    (const std::wstring& path);
    void       Rescan  (const std::wstring& folder);

    struct state_s;

  private:
    std::unique_ptr<state_s> m_state;
  };

  // The configuration of the process's own service: the data folder of the path cache and
  // the rules origin last set, else the machine's configured one (RulesHostValue) or
  // DefaultRulesOrigin.
  service_config_s ProcessConfig (void);
  // Configuration: where the process's service downloads its rule file from (scheme, host
  // and optional port); read when that service is created on first use.
  void SetRulesOrigin (const std::wstring& origin);

  // The service Request, Peek and Rescan use: the process's own (created on first use)
  // unless another was set.  Returns the previous one; null restores the process's own.
  Service* SetService (Service* service);

  // Internal steps with fixed results, exposed for the tests.
  std::wstring _FolderKey (std::wstring_view folder);
  std::wstring _LongPath  (std::wstring_view path);
}
