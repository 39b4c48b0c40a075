// File-detection service (see naro_file_detection.h).
//
// Index:
//   Shared results, folder keys and long paths
//   The system's file system (filesystem_s)
//   Cache and rule files ...... _ReadCache, _WriteCache, _LoadCache, _SaveCache, _LoadRules
//   Scans ..................... _FolderStamp, _ScanFolder
//   Worker .................... _Enqueue, _Process, _StoreResult, _WorkerThread
//   Service ................... Request, Peek, Rescan
//   The process's service
//
// One mutex guards the folder table, the queue and the cache flags.  It is held for
// table and queue work and while the first call reads the cache file, never during a
// scan, a stamp, a download, a rule parse or the cache file write.  The rule set,
// rulesTried, rulesFailedAt, cacheDirty and cacheSaveFailures belong to the worker alone.
#include "utility/games/naro_file_detection.h"

#include "stores/store_origin.h"
#include "utility/games/naro_file_detection_rules.h"
#include "utility/games/naro_library_files.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "utility/ov_utility/naro_replace_file.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_messages.h"
#include "utility/games/naro_app_record.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_hash.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_web.h"
#include "utility/ov_utility/ov_text.h"

namespace NARO_FileDetection
{
  // ---- Shared results, folder keys and long paths -------------------------------------

  result_ptr EmptyResult (void)
  {
    // The object is built once, on the first call, and shared by callers that ask about a folder
    // without a result. They therefore get a pointer they can read without a null check.
    static const result_ptr empty = std::make_shared<const result_s> ();
    return empty;
  }

  // A folder that is marked pending points at this one shared object, so queueing a folder
  // allocates no result. The object is const because many table entries and callers may hold it at
  // the same time.
  result_ptr PendingResult (void)
  {
    static const result_ptr pending = [] {
      result_s r;
      r.status = StatusPending;
      return std::make_shared<const result_s> (std::move (r));
    } ();
    return pending;
  }

  // Builds the table key, so that different spellings of one folder meet in one entry:
  // "C:/Games/Foo/" and "c:\games\foo" both give "c:\games\foo". A drive root "C:\" gives "c:".
  // Relative parts such as ".." are not resolved here, so the key is for comparing only; the disk
  // is reached through the caller's own spelling.
  std::wstring _FolderKey (std::wstring_view folder)
  {
    std::wstring key (folder);
    while (! key.empty () && (key.back () == L'\\' || key.back () == L'/'))
      key.pop_back ();
    for (wchar_t& c : key)
      if (c == L'/')
        c = L'\\';
    if (! key.empty ())
      CharLowerBuffW (key.data (), static_cast<DWORD> (key.size ()));
    return key;
  }

  // "\\?\" turns the system's own path clean-up off, so the path is made absolute first
  // (separators unified, "." and ".." resolved) and loses trailing separators unless it
  // is a drive's root.
  std::wstring _LongPath (std::wstring_view path)
  {
    // A path that already has the prefix is taken as final, so calling this twice on a path does
    // no harm.
    if (path.substr (0, 4) == L"\\\\?\\")
      return std::wstring (path);
    std::wstring full (path);
    if (! full.empty ())
    {
      const std::wstring given (path);
      // The first call only asks for the size, which includes the terminating null. The second
      // returns the length without it, so success means got < need. On failure the path is used as
      // it was given.
      const DWORD need = GetFullPathNameW (given.c_str (), 0, nullptr, nullptr);
      if (need > 0)
      {
        std::wstring buffer (need, L'\0');
        const DWORD got = GetFullPathNameW (given.c_str (), need, buffer.data (), nullptr);
        if (got > 0 && got < need)
        {
          buffer.resize (got);
          full = std::move (buffer);
        }
      }
    }
    // The limit of 3 keeps the backslash of "C:\". Behind the prefix, "C:" without it would name
    // the volume and not its root folder.
    while (full.size () > 3 && (full.back () == L'\\' || full.back () == L'/'))
      full.pop_back ();
    // A network path takes another prefix and loses its own two backslashes: "\\server\share\x"
    // becomes "\\?\UNC\server\share\x".
    if (full.size () >= 2 && full [0] == L'\\' && full [1] == L'\\')
      return L"\\\\?\\UNC\\" + full.substr (2);
    return L"\\\\?\\" + full;
  }

  // ---- The system's file system -------------------------------------------------------

  namespace
  {
    // Fails for a missing path and also for one that names a file, so callers can treat a failure
    // as "there is no such folder".
    bool _SystemFolderWriteTime (const std::wstring& long_path, FILETIME* write_time)
    {
      WIN32_FILE_ATTRIBUTE_DATA data = { };
      if (! GetFileAttributesExW (long_path.c_str (), GetFileExInfoStandard, &data) ||
          (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
      *write_time = data.ftLastWriteTime;
      return true;
    }

    bool _SystemListFolder (const std::wstring& long_path, const std::function<bool (const listed_entry_s&)>& each)
    {
      // Paths with the "\\?\" prefix are not cleaned up by the system, so a doubled backslash must
      // be avoided here. A drive root already ends in one and gets only the "*".
      const std::wstring pattern = long_path + ((! long_path.empty () && long_path.back () == L'\\') ? L"*" : L"\\*");
      WIN32_FIND_DATAW data = { };
      // The basic level leaves out the short 8.3 names and the large fetch reads more entries per
      // call. Both save time in folders with many files.
      HANDLE find = FindFirstFileExW (pattern.c_str (), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
      if (find == INVALID_HANDLE_VALUE)
        return GetLastError () == ERROR_FILE_NOT_FOUND;  // an empty drive root lists nothing at all
      do
      {
        listed_entry_s entry;
        entry.name       = data.cFileName;
        entry.attributes = data.dwFileAttributes;
        entry.write_time = data.ftLastWriteTime;
        entry.size_low   = data.nFileSizeLow;
        entry.size_high  = data.nFileSizeHigh;
        // Stopping early at the callback's wish still counts as a successful listing. _ScanFolder
        // depends on this: a root folder cut off at the entry limit must not be reported as
        // unreadable.
        if (! each (entry))
          break;
      } while (FindNextFileW (find, &data));
      FindClose (find);
      return true;
    }

    bool _IsDotEntry (std::wstring_view name) { return name == L"." || name == L".."; }

    int64_t _UnixNow (void) { return static_cast<int64_t> (_time64 (nullptr)); }

    // A FILETIME counts steps of 100 nanoseconds from 1601, and the constant is the distance to
    // 1970 in those steps. For example, 116444736050000000 leaves 50000000 steps, which is 5
    // seconds after the Unix epoch.
    int64_t _FileTimeToUnix (const FILETIME& t)
    {
      const uint64_t ticks = (static_cast<uint64_t> (t.dwHighDateTime) << 32) | t.dwLowDateTime;
      return (static_cast<int64_t> (ticks) - 116444736000000000ll) / 10000000ll;
    }

    // Does not throw: text without a leading hex digit, or with a value beyond 64 bits, gives 0. A
    // cached stamp that becomes 0 this way cannot match an existing folder, so that folder is
    // scanned again.
    uint64_t _ParseHex (const std::string& text)
    {
      uint64_t value = 0;
      const auto [end, error] = std::from_chars (text.data (), text.data () + text.size (), value, 16);
      (void) end;
      return error == std::errc () ? value : 0;
    }

    std::string _Hex (uint64_t value) { return OV_FormatString ("%016llx", static_cast<unsigned long long> (value)); }
  }

  filesystem_s SystemFileSystem (void)
  {
    return filesystem_s { _SystemFolderWriteTime, _SystemListFolder };
  }

  // ---- State ----------------------------------------------------------------------

  namespace
  {
    // One folder's place in the table. An entry from the cache file starts with a finished result
    // but with done still false: callers see the old result at once, and the first queueing
    // request has the worker check it.
    struct folder_s
    {
      std::wstring folder;      // as the first caller gave it: this form is stamped and scanned
      result_ptr   result;
      uint64_t     stamp     = 0;  // 0: the folder was missing
      uint64_t     rulesHash = 0;
      bool         done      = false;  // produced or confirmed by the worker in this run
      // Keeps a key from standing in the queue twice. It stays set while the folder is being
      // scanned and is cleared when the result is stored or when the processing throws.
      bool         queued    = false;  // in the queue or being processed
      // Forces a scan even if the stamp and the rules are unchanged; _Process takes and clears it.
      bool         rescan    = false;
      uint32_t     failedAt  = 0;      // frame clock of a status-4 result
    };

    struct key_hash_s
    {
      size_t operator() (const std::wstring& key) const { return static_cast<size_t> (NARO_Util_FNV1a64 (std::wstring_view (key))); }
    };
  }

  // The worker thread and the registered waker hold this object's plain address, so it must stay
  // in place until the worker is joined and the waker removed.
  struct Service::state_s
  {
    service_config_s                                        config;
    std::mutex                                              lock;
    std::condition_variable                                 work;
    std::unordered_map<std::wstring, folder_s, key_hash_s>  folders;
    // The newest request is served first. If A, B and C are asked for while the worker is busy, it
    // goes on with C, then B, then A.
    std::deque<std::wstring>                                queue;  // taken from and added to the front
    std::shared_ptr<const RuleSet>                          rules;  // worker-only
    bool                                                    rulesTried     = false;  // worker-only
    uint32_t                                                rulesFailedAt  = 0;      // worker-only
    bool                                                    cacheLoaded    = false;
    // The hash of the rules that made the results in the cache file. It stands in for the rule
    // set's hash while no rules are loaded.
    uint64_t                                                cacheRulesHash = 0;
    bool                                                    cacheDirty     = false;  // worker-only
    int                                                     cacheSaveFailures = 0;   // worker-only: failed saves in a row
    bool                                                    workerStarted  = false;
    std::atomic<bool>                                       stop { false };  // the owner is going away
    std::thread                                             worker;

    // There are two reasons to stop: the whole process is leaving, or only this service is being
    // destroyed. Worker code has to ask here and not test just one of the flags.
    bool Stopping (void) const { return NARO_ExitRequested.load () || stop.load (); }

    std::wstring CachePath (const wchar_t* name) const
    {
      // An empty path means there is no data folder. Each user of the path has to test for it,
      // since the service then works without files of its own.
      return config.data_folder.empty () ? std::wstring () : config.data_folder + L"\\Assets\\Cache\\" + name;
    }
  };

  namespace
  {
    using state_s = Service::state_s;

    constexpr int CacheSaveTries = 4;  // saves of one set of results before it waits for the next scan

    // ---- Cache and rule files -------------------------------------------------------

    void _CreateCacheFolder (const state_s& st)
    {
      if (st.config.data_folder.empty ())
        return;
      // CreateDirectoryW makes a single level, so the parent comes first. The results are ignored
      // because the folders usually exist already; a real failure shows up later, when a file
      // cannot be written.
      CreateDirectoryW ((st.config.data_folder + L"\\Assets").c_str (), nullptr);
      CreateDirectoryW ((st.config.data_folder + L"\\Assets\\Cache").c_str (), nullptr);
    }

    // The cache file as JSON; null when missing or not valid JSON.
    nlohmann::json _ReadCache (const state_s& st, const wchar_t* name)
    {
      const std::wstring path = st.CachePath (name);
      return path.empty () ? nlohmann::json () : NARO_Library_ReadCacheAt (path, name);
    }

    // Writes the value compactly through "<file>.tmp", which then replaces the file.
    // True when the file holds the value (or there is no data folder to write to).
    bool _WriteCache (const state_s& st, const wchar_t* name, const nlohmann::json& value)
    {
      const std::wstring path = st.CachePath (name);
      // Having nowhere to write counts as success, so _SaveCache clears its dirty flag and the
      // idle worker does not keep trying.
      return path.empty () || NARO_Library_WriteCacheAt (path, name, value);
    }

    // Lock held; reads the cache file once per run.
    void _LoadCache (state_s& st)
    {
      if (st.cacheLoaded)
        return;
      // Set before the read, so a missing or damaged file costs one attempt and not one for each
      // request.
      st.cacheLoaded = true;
      const nlohmann::json root = _ReadCache (st, CacheFileName);
      if (! root.is_object ())
        return;
      try
      {
        // The typed reads throw when a key holds another type. The entries are gathered in a local
        // table first, so such an error drops the cache as a whole and leaves the service's table
        // as it was.
        if (root.value ("version", 0) != 1)
          return;
        const auto folders = root.find ("folders");
        if (folders == root.end () || ! folders->is_object ())
          return;
        // One hash serves the whole file, because _SaveCache writes only results that were made
        // with the same rule set.
        const uint64_t hash = _ParseHex (root.value ("rules", std::string ()));
        std::unordered_map<std::wstring, folder_s, key_hash_s> loaded;
        for (const auto& [name, value] : folders->items ())
        {
          if (! value.is_object ())
            continue;
          const auto detections = value.find ("detections");
          if (detections == value.end () || ! detections->is_array ())
            continue;
          result_s r;
          r.status    = StatusDone;
          r.scanned   = value.value ("scanned", int64_t (0));
          r.entries   = value.value ("entries", uint32_t (0));
          r.truncated = value.value ("truncated", false);
          for (const nlohmann::json& element : *detections)
          {
            if (! element.is_object ())
              continue;
            const auto id = element.find ("id");
            detection_s d;
            // The file stores only an id and the facts of the find; the rest of the detection is
            // rebuilt from the id. An id that is not accepted drops this detection alone, and the
            // folder keeps its others.
            if (id == element.end () || ! id->is_string () || ! _DetectionFromId (id->get<std::string> (), d))
              continue;
            d.matches = element.value ("matches", uint32_t (0));
            d.example = element.value ("example", std::string ());
            d.deduced = element.value ("deduced", false);
            r.detections.push_back (std::move (d));
          }
          folder_s entry;
          entry.folder    = OV_UTF8ToWide (value.value ("folder", name));
          entry.result    = std::make_shared<const result_s> (std::move (r));
          entry.stamp     = _ParseHex (value.value ("stamp", std::string ()));
          entry.rulesHash = hash;
          // The name is normalised again, so a file with "C:/Games" and "c:\games" still yields
          // one entry, the first one read. The done flag stays false, which makes the worker
          // compare the stamp before the result counts as current.
          loaded.try_emplace (_FolderKey (OV_UTF8ToWide (name)), std::move (entry));
        }
        // Replacing the table loses nothing: Request, Peek and Rescan each call this before they
        // add or look up an entry.
        st.folders        = std::move (loaded);
        st.cacheRulesHash = hash;
        LOG_VERBOSE << "Loaded " << st.folders.size () << " cached file detection results";
      }
      catch (const std::exception& e)
      {
        LOG_WARNING << "Ignoring the damaged file detection cache: " << e.what ();
      }
    }

    nlohmann::json _ResultToJson (const folder_s& entry)
    {
      // The caller has to make sure that the result is not null; _SaveCache tests it first.
      const result_s& r = *entry.result;
      nlohmann::json detections = nlohmann::json::array ();
      for (const detection_s& d : r.detections)
      {
        nlohmann::json j = { { "id", d.id }, { "matches", d.matches } };
        // Empty examples and false flags are left out to keep the file small. _LoadCache fills in
        // the same values when the keys are missing.
        if (! d.example.empty ())
          j ["example"] = d.example;
        if (d.deduced)
          j ["deduced"] = true;
        detections.push_back (std::move (j));
      }
      return nlohmann::json {
        { "folder", OV_WideToUTF8 (entry.folder) }, { "stamp", _Hex (entry.stamp) }, { "scanned", r.scanned },
        { "entries", r.entries }, { "truncated", r.truncated }, { "detections", std::move (detections) } };
    }

    // Worker: writes every done result made with the rules in use (or, before any rules
    // were loaded, with the cache's own rules).
    void _SaveCache (state_s& st)
    {
      // The JSON is built under the lock and written after it is released, so callers on other
      // threads never wait for the disk.
      nlohmann::json folders = nlohmann::json::object ();
      uint64_t hash = 0;
      {
        std::lock_guard<std::mutex> lock (st.lock);
        hash = st.rules ? st.rules->hash : st.cacheRulesHash;
        // Pending, unreadable and rule-less entries are left out, and so are results made with
        // other rules, because the file has room for only one rules hash.
        for (const auto& [key, entry] : st.folders)
          if (entry.result && entry.result->status == StatusDone && entry.rulesHash == hash)
            folders [OV_WideToUTF8 (key)] = _ResultToJson (entry);
        st.cacheRulesHash = hash;
      }
      const nlohmann::json root = { { "version", 1 }, { "rules", _Hex (hash) }, { "folders", std::move (folders) } };
      // A failed write (another program reading the file while it is replaced, say) keeps
      // the results to be saved: the idle worker tries again a few times.
      if (_WriteCache (st, CacheFileName, root))
      {
        st.cacheDirty        = false;
        st.cacheSaveFailures = 0;
      }
      else
        ++st.cacheSaveFailures;
    }

    // Worker: true when a rule set is in use afterwards.
    bool _LoadRules (state_s& st)
    {
      // A loaded set stays in use for the rest of the service's life, so the file's age is looked
      // at only until a load succeeds.
      if (st.rules)
        return true;
      const uint32_t now = NARO_FrameClock32 ();
      // The unsigned difference stays right when the 32-bit clock wraps: a failure at 0xFFFFFF00
      // and a call at 0x00000100 give 0x200, or 512. The rulesTried flag is needed because a
      // failure time of 0 would otherwise look like a real one soon after the clock starts.
      if (st.rulesTried && static_cast<uint32_t> (now - st.rulesFailedAt) < RetryMs)
        return false;
      st.rulesTried = true;
      _CreateCacheFolder (st);

      const std::wstring path = st.CachePath (RuleFileName);
      const std::wstring tmp  = path + L".tmp";
      const NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
      WIN32_FILE_ATTRIBUTE_DATA info = { };
      const bool exists = ! path.empty () && GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &info);
      const bool stale  = exists && _UnixNow () - _FileTimeToUnix (info.ftLastWriteTime) > RuleFileMaxAgeS;
      // A missing rule file is fetched even when update checks are off, since nothing can be
      // detected without it. An outdated one is refreshed only when they are on. Low bandwidth
      // mode prevents both.
      if (! path.empty () && ! settings.bLowBandwidthMode && (! exists || (stale && settings.iCheckForUpdates != 0)))
      {
        const std::wstring url = st.config.rules_origin + RulesUrlPath;
        LOG_INFO << "Downloading the file detection rules (" << OV_WideToUTF8 (url) << ")...";
        DeleteFileW (tmp.c_str ());
        if (NARO_Util_GetWebResource (url, tmp, L"GET", L"", std::string (), L"", nullptr, nullptr, NARO_WEB_CAP_ANSWER))
        {
          std::string bytes;
          RuleSet probe;
          // The download is parsed on trial before it may touch the rule file, so an error page or
          // a file cut short cannot push out rules that work.
          const bool parsed = NARO_L10n_ReadFile (tmp, bytes) && probe.Parse (bytes, nullptr);
          const size_t count = parsed ? probe.rules.size () : 0;
          if (count >= MinUsableRules)
          {
            // The checked bytes replace the rules through the one replace-file step
            // (which reuses the download's temporary name).
            if (! NARO_Util_ReplaceFile (path, bytes.data (), bytes.size ()))
              LOG_WARNING << "Could not replace " << OV_WideToUTF8 (path);
          }
          else
            LOG_ERROR << "The downloaded file detection rules are not usable (" << count
                      << " rules); keeping the previous ones";
        }
        else
          LOG_ERROR << "Failed to download the file detection rules";
        DeleteFileW (tmp.c_str ());
      }

      // The file is read whether or not a download took place or succeeded, so older rules stay
      // usable when the network fails.
      std::string text;
      if (path.empty () || ! NARO_L10n_ReadFile (path, text))
      {
        LOG_WARNING << "No file detection rules are available";
        // The clock is read again because a download may have taken a while; the pause before the
        // next attempt counts from the end of this one.
        st.rulesFailedAt = NARO_FrameClock32 ();
        return false;
      }
      auto set = std::make_shared<RuleSet> ();
      std::vector<std::string> skipped;
      if (! set->Parse (text, &skipped))
      {
        LOG_ERROR << "Could not parse the file detection rules in " << OV_WideToUTF8 (path);
        st.rulesFailedAt = NARO_FrameClock32 ();
        return false;
      }
      for (const std::string& s : skipped)
        LOG_WARNING << "Skipped file detection rule " << s;
      LOG_INFO << "Loaded " << set->rules.size () << " file detection rules (" << _Hex (set->hash) << ")";
      // The set is published only after it has parsed and is not changed afterwards, so a scan can
      // go on using the one it holds.
      st.rules = std::move (set);
      return true;
    }

    // ---- Scans ----------------------------------------------------------------------

    // FNV-1a over the folder's own write time and, per top-level entry in listing order,
    // its name, write time and size; 0 only when the folder is missing.
    uint64_t _FolderStamp (const state_s& st, const std::wstring& folder)
    {
      // A cheap check for changes that reads a single level. A file added to a direct subfolder
      // usually shows through that subfolder's write time; changes deeper down can go unnoticed
      // until the result reaches its maximum age.
      const std::wstring path = _LongPath (folder);
      FILETIME own = { };
      if (! st.config.filesystem.folder_write_time (path, &own))
        return 0;
      const auto fileTime = [] (const FILETIME& t) { return (static_cast<uint64_t> (t.dwHighDateTime) << 32) | t.dwLowDateTime; };
      uint64_t hash = NARO_Util_FNV1a64_U64 (fileTime (own), NARO_FNV1A64_OFFSET);
      // The hash depends on the listing order, so the same entries in another order count as a
      // change. That costs one needless scan but cannot hide a real change.
      st.config.filesystem.list_folder (path, [&] (const listed_entry_s& e) {
        if (_IsDotEntry (e.name))
          return true;
        hash = NARO_Util_FNV1a64 (e.name, hash);
        hash = NARO_Util_FNV1a64_U64 (fileTime (e.write_time), hash);
        hash = NARO_Util_FNV1a64_U64 ((static_cast<uint64_t> (e.size_high) << 32) | e.size_low, hash);
        return true;
      });
      // Zero is reserved for a missing folder, so a real hash that happens to be 0 is stored as 1.
      return hash == 0 ? 1 : hash;
    }

    // Worker: the folder's scan; nothing when the scan was cut short by the exit.
    std::optional<result_s> _ScanFolder (const state_s& st, const std::wstring& folder, const RuleSet& rules)
    {
      result_s result;
      result.scanned = _UnixNow ();
      FILETIME ignored = { };
      // Catches a folder that has been removed, or a path that names a file, before any matching
      // is set up.
      if (! st.config.filesystem.folder_write_time (_LongPath (folder), &ignored))
      {
        result.status = StatusUnreadable;
        return result;
      }

      struct item_s
      {
        std::wstring path;
        // The path below the scanned folder with forward slashes, such as "bin/x64"; it is empty
        // for the folder itself.
        std::string  relative;
        uint32_t     depth;
      };
      matcher_s matcher (rules);
      std::vector<item_s> stack;
      // An explicit stack takes the place of recursion. The subfolder found last is listed first,
      // so when the entry limit is hit, the folders still on the stack are never looked into.
      stack.push_back ({ folder, std::string (), 0 });
      uint32_t entries   = 0;
      bool     truncated = false;
      bool     readable  = false;
      while (! stack.empty () && ! truncated)
      {
        // The item must be moved out, not referenced: the callback pushes subfolders onto the same
        // stack, which can reallocate it while the item is still in use.
        const item_s item = std::move (stack.back ());
        stack.pop_back ();
        const bool listed = st.config.filesystem.list_folder (_LongPath (item.path), [&] (const listed_entry_s& e) {
          if (_IsDotEntry (e.name))
            return true;
          // Tested before the entry is counted, so a tree with exactly the limit is complete. With
          // a limit of 100, it is the 101st entry that marks the result as truncated and ends both
          // the listing and the outer loop.
          if (entries >= st.config.entry_limit)
          {
            truncated = true;
            return false;
          }
          const std::string name     = OV_WideToUTF8 (e.name);
          const std::string relative = item.relative.empty () ? name : item.relative + "/" + name;
          const bool directory = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
          matcher.Feed (_EntryPath (relative), directory);
          ++entries;
          // Junctions and symbolic links are reported but never entered.
          if (directory && (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && item.depth + 1 < DepthLimit)
          {
            std::wstring child = item.path;
            // A root such as "D:\" already ends in a separator and must not get a second one.
            if (child.empty () || (child.back () != L'\\' && child.back () != L'/'))
              child += L'\\';
            child.append (e.name);
            stack.push_back ({ std::move (child), relative, item.depth + 1 });
          }
          // Looks at the exit flags only once per ShutdownCheckStep entries, which keeps the check
          // cheap yet lets a huge folder be left quickly.
          return ! (entries % ShutdownCheckStep == 0 && st.Stopping ());
        });
        // Only the scanned folder itself decides whether the scan counts as readable. A subfolder
        // that cannot be listed, for want of access say, simply adds no entries.
        if (listed && item.depth == 0)
          readable = true;
        if (st.Stopping ())
          return std::nullopt;
      }
      if (! readable)
      {
        result.status = StatusUnreadable;
        return result;
      }
      // Finish returns a complete new result that overwrites this one, so the start time is kept
      // aside and the counters are filled in afterwards.
      const int64_t scanned = result.scanned;
      result           = matcher.Finish ();
      result.entries   = entries;
      result.truncated = truncated;
      result.scanned   = scanned;
      return result;
    }

    // ---- Worker ---------------------------------------------------------------------

    void _WorkerThread (state_s* st);

    void _Wake (void* context)
    {
      state_s* st = static_cast<state_s*> (context);
      // Taking the lock closes a gap: without it, the notification could fall between the worker's
      // test of its condition and its going to sleep, and be lost until the timeout.
      std::lock_guard<std::mutex> lock (st->lock);
      st->work.notify_all ();
    }

    // Lock held.
    void _Enqueue (state_s& st, const std::wstring& key, folder_s& entry)
    {
      // A folder that already waits keeps its place; asking for it again does not move it to the
      // front.
      if (! entry.queued)
      {
        entry.queued = true;
        st.queue.push_front (key);
      }
      // The thread starts with the first queued folder, so a service that is only peeked at never
      // has one. The new thread may run at once, but it has to wait for the lock that the caller
      // still holds.
      if (! st.workerStarted && ! st.stop.load ())
      {
        st.workerStarted = true;
        try
        {
          st.worker = std::thread (_WorkerThread, &st);
          NARO_LibraryThreads_AddWaker (_Wake, &st);
        }
        catch (const std::system_error& e)
        {
          // The key stays in the queue, and the next call of this function tries to start the
          // thread again.
          st.workerStarted = false;
          LOG_ERROR << "[File Detection] Could not start the worker thread: " << e.what ();
        }
      }
      st.work.notify_one ();
    }

    // Publishes a result by swapping the pointer. Callers that hold the earlier result keep
    // reading it unchanged, so they need no lock.
    void _StoreResult (state_s& st, const std::wstring& key, result_s result, uint64_t stamp, uint64_t hash)
    {
      std::lock_guard<std::mutex> lock (st.lock);
      const auto it = st.folders.find (key);
      if (it == st.folders.end ())
        return;
      folder_s& entry = it->second;
      // The status has to be read before the result is moved away on the next line.
      const bool noRules = result.status == StatusNoRules;
      entry.result    = std::make_shared<const result_s> (std::move (result));
      entry.stamp     = stamp;
      entry.rulesHash = hash;
      entry.done      = true;
      entry.queued    = false;
      entry.failedAt  = noRules ? NARO_FrameClock32 () : 0;
    }

    // Handles one folder on the worker thread. What it needs is copied out of the entry under the
    // lock, and the slow work then runs on the copies while requests go on.
    void _Process (state_s& st, const std::wstring& key)
    {
      std::wstring folder;
      bool         rescan = false;
      uint64_t     stamp  = 0, rulesHash = 0;
      result_ptr   previous;
      {
        std::lock_guard<std::mutex> lock (st.lock);
        const auto it = st.folders.find (key);
        if (it == st.folders.end ())
          return;
        folder_s& entry = it->second;
        folder    = entry.folder;
        rescan    = entry.rescan;
        stamp     = entry.stamp;
        rulesHash = entry.rulesHash;
        previous  = entry.result;
        entry.rescan = false;
      }

      if (! _LoadRules (st))
      {
        result_s none;
        none.status = StatusNoRules;
        // The stamp and the hash are stored as 0, so nothing from this attempt can pass for a
        // current result later.
        _StoreResult (st, key, std::move (none), 0, 0);
        return;
      }
      const std::shared_ptr<const RuleSet> rules = st.rules;
      const uint64_t hash = rules->hash;
      // The stamp is taken before the scan on purpose. If the folder changes during the scan, the
      // stored stamp is already out of date and the next check scans again; a stamp taken
      // afterwards would hide the change.
      const uint64_t now  = _FolderStamp (st, folder);

      // An earlier result is kept only if it is finished, the folder exists with the same stamp,
      // the rules have the same hash and the result has not reached its maximum age. A missing
      // folder goes through the scan too, which then reports it as unreadable.
      const bool due = rescan || ! previous || previous->status != StatusDone || now == 0 || now != stamp ||
                       hash != rulesHash || _UnixNow () - previous->scanned >= ResultMaxAgeS;
      if (! due)
      {
        // Stores the same result again just to mark it as confirmed for this run. The cache file
        // already fits, so it is not marked as dirty.
        _StoreResult (st, key, *previous, stamp, rulesHash);
        return;
      }

      const uint32_t started = NARO_Util_timeGetTime ();
      std::optional<result_s> scanned = _ScanFolder (st, folder, *rules);
      if (! scanned)
        return;  // cut short by the exit: neither stored nor cached
      if (scanned->status == StatusDone)
      {
        LOG_VERBOSE << "File detection: " << OV_WideToUTF8 (folder) << ": " << scanned->entries << " entries, "
                    << scanned->detections.size () << " detections in " << (NARO_Util_timeGetTime () - started) << " ms"
                    << (scanned->truncated ? " (truncated)" : "");
        st.cacheDirty        = true;
        st.cacheSaveFailures = 0;  // new results: their own tries
      }
      else
        LOG_VERBOSE << "File detection: could not read " << OV_WideToUTF8 (folder);
      // An unreadable folder is marked as done as well, so Request does not queue it again in this
      // run; Rescan does.
      _StoreResult (st, key, std::move (*scanned), now, hash);
    }

    void _WorkerThread (state_s* st)
    {
      NARO_LibraryThreadScope scope;
      NARO_Util_SetThreadDescription (L"NARO_FileDetection");
      // Both may be refused (older systems, Wine); the scans only run slower then.
      NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
      // Background mode lowers the thread's disk priority along with its processor priority, so
      // long scans get less in the way of other programs.
      SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);
      for (;;)
      {
        if (st->Stopping ())
          break;
        std::wstring key;
        {
          std::unique_lock<std::mutex> lock (st->lock);
          // The timeout gives the worker a turn even when no folder arrives; the repeated cache
          // saves below depend on it.
          st->work.wait_for (lock, std::chrono::milliseconds (IdleWakeMs),
                             [st] { return ! st->queue.empty () || st->Stopping (); });
          if (! st->queue.empty ())
          {
            key = std::move (st->queue.front ());
            st->queue.pop_front ();
          }
        }
        if (key.empty ())
        {
          // Only a save that has already failed is repeated here. The first attempt after a scan
          // sets the count to 1, and idle turns try again at 1, 2 and 3, which makes four tries
          // before it rests at 4.
          if (! st->Stopping () && st->cacheDirty && st->cacheSaveFailures > 0 && st->cacheSaveFailures < CacheSaveTries)
          {
            try
            {
              _SaveCache (*st);
            }
            catch (const std::exception& e)
            {
              LOG_ERROR << "[File Detection] Could not save the cache: " << e.what ();
            }
          }
          continue;
        }
        // An exception that left the thread function would end the whole process, so a failure is
        // confined to its folder.
        try
        {
          _Process (*st, key);
        }
        catch (const std::exception& e)
        {
          LOG_ERROR << "File detection failed for " << OV_WideToUTF8 (key) << ": " << e.what ();
          std::lock_guard<std::mutex> lock (st->lock);
          const auto it = st->folders.find (key);
          // Without this the folder would look queued for ever, and Request would never hand it to
          // the worker again.
          if (it != st->folders.end ())
            it->second.queued = false;
        }
        if (st->Stopping ())
          break;
        // The message does not say which folder is ready, so the receiver has to ask again for the
        // ones it shows. Posting does not wait for the window to handle it.
        if (NARO_Notify_hWnd != nullptr)
          PostMessageW (NARO_Notify_hWnd, NARO_WM_FILE_DETECTION, 0, 0);
        size_t waiting = 0;
        {
          std::lock_guard<std::mutex> lock (st->lock);
          waiting = st->queue.size ();
        }
        // The file is written only once the queue has run empty, so ten folders queued together
        // normally cost one write and not ten.
        if (waiting == 0 && st->cacheDirty)
        {
          try
          {
            _SaveCache (*st);
          }
          catch (const std::exception& e)
          {
            LOG_ERROR << "[File Detection] Could not save the cache: " << e.what ();
          }
        }
      }
      SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
    }
  }

  // ---- Service --------------------------------------------------------------------

  Service::Service (service_config_s config) : m_state (std::make_unique<state_s> ())
  {
    // Nothing is read and no thread is started here; the first call on the service reads the cache
    // and the first queued folder starts the worker.
    m_state->config = std::move (config);
  }

  Service::~Service (void)
  {
    {
      std::lock_guard<std::mutex> lock (m_state->lock);
      // Set under the lock, so the worker cannot miss it between testing its condition and going
      // to sleep. The lock is released before the join because the worker needs it to finish.
      m_state->stop = true;
    }
    m_state->work.notify_all ();
    if (m_state->worker.joinable ())
    {
      // The waker is removed only after the join, so it can still wake the worker until then. Both
      // steps must come before the state is freed, since each of them uses its address.
      m_state->worker.join ();
      NARO_LibraryThreads_RemoveWaker (_Wake, m_state.get ());
    }
  }

  // Returns what is known now and never waits for a scan; the caller asks again once the window
  // message arrives. With queue set to false it only looks, and an unknown folder leaves no entry
  // behind.
  result_ptr Service::Request (const std::wstring& folder, bool queue)
  {
    if (folder.empty ())
      return EmptyResult ();
    state_s& st = *m_state;
    std::lock_guard<std::mutex> lock (st.lock);
    _LoadCache (st);
    const std::wstring key = _FolderKey (folder);
    auto it = st.folders.find (key);
    if (it == st.folders.end ())
    {
      if (! queue)
        return EmptyResult ();
      folder_s entry;
      entry.folder = folder;
      entry.result = PendingResult ();
      // The entry must be in the table before its key is queued, because the worker looks the
      // folder up there and drops keys it cannot find.
      it = st.folders.emplace (key, std::move (entry)).first;
      _Enqueue (st, key, it->second);
      return it->second.result;
    }
    folder_s& entry = it->second;
    if (! queue || entry.queued)
      return entry.result;
    // True for results that came from the cache file: the caller gets the old one at once while
    // the worker checks it.
    if (! entry.done)
    {
      _Enqueue (st, key, entry);
      return entry.result;
    }
    // The only finished state that is tried again by itself, and not before the pause is over, so
    // frequent calls do not repeat the rule download each time. Other results stay as they are
    // until Rescan.
    if (entry.result->status == StatusNoRules && static_cast<uint32_t> (NARO_FrameClock32 () - entry.failedAt) >= RetryMs)
    {
      entry.result = PendingResult ();
      _Enqueue (st, key, entry);
    }
    return entry.result;
  }

  // Finds the result for a path at or below a known folder, without queueing anything or touching
  // the folder on disk. Pending and failed entries are passed over, so a finished result of a
  // parent folder can answer instead.
  result_ptr Service::Peek (const std::wstring& path)
  {
    if (path.empty ())
      return EmptyResult ();
    state_s& st = *m_state;
    std::lock_guard<std::mutex> lock (st.lock);
    _LoadCache (st);
    const std::wstring target = _FolderKey (path);
    const folder_s* best    = nullptr;
    size_t          bestLen = 0;
    for (const auto& [key, entry] : st.folders)
    {
      // The prefix must end at a separator: "c:\games\foo" covers "c:\games\foo\bin" but not
      // "c:\games\foobar".
      if (! entry.result || entry.result->status != StatusDone || key.empty () || key.size () > target.size () ||
          target.compare (0, key.size (), key) != 0 || (key.size () < target.size () && target [key.size ()] != L'\\'))
        continue;
      // The deepest folder wins. With "c:\games" and "c:\games\foo" both known, a path below foo
      // gets foo's result, whatever order the table is walked in.
      if (key.size () > bestLen)
      {
        best    = &entry;
        bestLen = key.size ();
      }
    }
    return best != nullptr ? best->result : EmptyResult ();
  }

  void Service::Rescan (const std::wstring& folder)
  {
    if (folder.empty ())
      return;
    state_s& st = *m_state;
    std::lock_guard<std::mutex> lock (st.lock);
    _LoadCache (st);
    const std::wstring key = _FolderKey (folder);
    auto it = st.folders.find (key);
    if (it == st.folders.end ())
    {
      folder_s entry;
      entry.folder = folder;
      // The new entry has no result yet, which no other thread can see: the pending one is set
      // below under the same lock.
      it = st.folders.emplace (key, std::move (entry)).first;
    }
    folder_s& entry = it->second;
    // The old result is given up at once, so Request reports the folder as pending and Peek no
    // longer finds it until the new scan is stored.
    entry.result = PendingResult ();
    entry.rescan = true;
    entry.done   = false;
    _Enqueue (st, key, entry);
  }

  // ---- The process's service ------------------------------------------------------

  namespace
  {
    // A service put in place of the process's own; null means there is none. It is atomic so that
    // calls can read it without a lock.
    std::atomic<Service*> s_service { nullptr };

    // The origin SetRulesOrigin gave, else the machine's configured one (read when the
    // process's service is made).
    struct origin_s
    {
      std::mutex   lock;
      // Kept apart from the text so that an empty origin counts as given and does not bring back
      // the configured one.
      bool         set = false;
      std::wstring origin;
    };
    origin_s& _Origin (void)
    {
      static origin_s origin;
      return origin;
    }

    // Created on first use and kept for the run; its destructor at exit only joins a
    // worker that has already seen NARO_ExitRequested.
    Service& _ProcessService (void)
    {
      // The configuration is read once, when the service is first needed. An origin set after that
      // does not reach it, so SetRulesOrigin has to be called earlier.
      static Service service (ProcessConfig ());
      return service;
    }

    Service& _Current (void)
    {
      // While another service is set, the process's own is not even created by these calls.
      Service* s = s_service.load ();
      return s != nullptr ? *s : _ProcessService ();
    }
  }

  service_config_s ProcessConfig (void)
  {
    service_config_s config;
    config.data_folder = NARO_PathCache::GetInstance ().dataFolder;
    origin_s& o = _Origin ();
    std::lock_guard<std::mutex> lock (o.lock);
    // The configured origin is looked up only when none was given.
    config.rules_origin = o.set ? o.origin : NARO_Store_ConfiguredOrigin (RulesHostValue, DefaultRulesOrigin, "File detection");
    return config;
  }

  void SetRulesOrigin (const std::wstring& origin)
  {
    origin_s& o = _Origin ();
    std::lock_guard<std::mutex> lock (o.lock);
    o.set    = true;
    o.origin = origin;
  }

  // Returns the service that was set before, so the caller can put it back later. Ownership stays
  // with the caller, and the swap does not wait for calls under way, so a replaced service must
  // not be destroyed while one may still be using it.
  Service* SetService (Service* service) { return s_service.exchange (service); }

  result_ptr Request (const std::wstring& folder, bool queue) { return _Current ().Request (folder, queue); }
  result_ptr Peek    (const std::wstring& path)               { return _Current ().Peek (path); }
  void       Rescan  (const std::wstring& folder)             { _Current ().Rescan (folder); }
}
