// EA uninstall entries, their cache "ea-uninstall.json" and the install-change poll.
#include "stores/EA/ea_library.h"
#include "stores/EA/ea_scan_state.h"

#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_text.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <unordered_set>

using nlohmann::json;

namespace
{
  // The length tells the two cached forms apart: a lone write time marks a subkey that is not EA,
  // five members an EA install. A change of the layout also has to reach _CachedShape and both
  // branches in NARO_EA_GetUninstallEntries.
  constexpr size_t kEntryArraySize = 5;   // [write time, location, name, icon, installer folder]

  struct uninstall_state_s
  {
    std::mutex lock;          // held for every read of the uninstall key
    bool       loaded = false;
    // Laid out as view name, then subkey name, then the cached array; the same object is written
    // to the cache file.
    json       views  = json::object ();
  };
  uninstall_state_s& _Uninstall (void)
  {
    static uninstall_state_s state;
    return state;
  }

  // Unlike the two other states this one has no lock, so NARO_EA_PollInstallChanges and
  // NARO_EA_ResetState must not run at the same time.
  struct poll_state_s
  {
    uint32_t                            last = 0;   // frame clock of the last poll past the throttle; 0 never
    std::unique_ptr<NARO_RegistryWatch> watch32;
    std::unique_ptr<NARO_RegistryWatch> watch64;
  };
  poll_state_s& _Poll (void)
  {
    static poll_state_s state;
    return state;
  }

  struct view_s
  {
    const char* name;
    REGSAM      flag;
  };
  // The names are member names in the cache file, so renaming one makes its cached entries miss.
  // The order matters too: where both views list the same folder, the entry of the 32-bit view is
  // kept.
  constexpr view_s kViews [] = { { "32", KEY_WOW64_32KEY }, { "64", KEY_WOW64_64KEY } };

  // A cached member that still describes the subkey: 1 not EA, 5 an EA install, 0 stale.
  size_t _CachedShape (const json& views, const char* view, const std::string& name, uint64_t writeTime)
  {
    const auto v = views.find (view);
    if (v == views.end () || ! v->is_object ())
      return 0;
    const auto m = v->find (name);
    // The test for an empty array comes before a [0] is read, since indexing a const array past
    // its end is undefined.
    if (m == v->end () || ! m->is_array () || m->empty ())
      return 0;
    const json& a = *m;
    // Windows updates a key's write time when its values change, so an equal time means the cached
    // values still hold.
    if (! a [0].is_number_unsigned () || a [0].get<uint64_t> () != writeTime)
      return 0;
    if (a.size () == 1)
      return 1;
    // The caller converts these four without a try block, so their types have to be settled here.
    if (a.size () == kEntryArraySize && a [1].is_string () && a [2].is_string () && a [3].is_string () && a [4].is_string ())
      return kEntryArraySize;
    return 0;
  }
}

ea_scan_state_s& NARO_EA_ScanState (void)
{
  static ea_scan_state_s state;
  return state;
}

std::wstring NARO_EA_InstallerFolder (const std::wstring& uninstallString)
{
  // For "C:\Program Files\Common Files\EAInstaller\Some Game\Cleanup.exe" the result is "Some
  // Game". The position is found in the lowercased copy but used on the original, so lowercasing
  // must not change the length.
  static constexpr std::wstring_view kMarker = L"\\EAInstaller\\";
  const std::wstring lower = NARO_Util_ToLowerW (uninstallString);
  const size_t       at    = lower.find (NARO_Util_ToLowerW (kMarker));
  if (at == std::wstring::npos)
    return std::wstring ();
  const size_t begin = at + kMarker.size ();
  const size_t end   = uninstallString.find (L'\\', begin);
  return uninstallString.substr (begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
}

std::wstring NARO_EA_EntrySignature (const std::vector<ea_uninstall_entry_s>& entries)
{
  std::wstring signature;
  // Only key and location count, so a new display name or icon is not an install change. The order
  // of the entries counts as well.
  for (const ea_uninstall_entry_s& e : entries)
    signature += e.key + L"|" + e.install_location + L"\n";
  return signature;
}

std::vector<ea_uninstall_entry_s> NARO_EA_GetUninstallEntries (void)
{
  uninstall_state_s&          st = _Uninstall ();
  // Held to the end, so two callers cannot both refresh the cache and its file at once.
  std::lock_guard<std::mutex> lock (st.lock);
  const uint32_t              start = NARO_Util_timeGetTime ();

  if (! st.loaded)
  {
    // Set before the file is read, so a missing or unusable cache is not tried again until
    // NARO_EA_ResetState.
    st.loaded = true;
    const json file = NARO_Library_ReadCache (NARO_EA_UninstallCache);
    const auto version = file.is_object () ? file.find ("version") : file.end ();
    const auto views   = file.is_object () ? file.find ("views")   : file.end ();
    if (file.is_object () && version != file.end () && version->is_number_integer () &&
        version->get<int64_t> () == NARO_EA_UninstallCacheVersion && views != file.end () && views->is_object ())
      st.views = *views;
    else
      st.views = json::object ();
  }

  // Built anew from the subkeys that exist now, so uninstalled programs drop out of the cache
  // without a separate cleanup.
  json                              views = json::object ();
  std::unordered_set<std::wstring>  seen;
  std::vector<ea_uninstall_entry_s> entries;
  size_t                            subkeys = 0, reads = 0;

  for (const view_s& view : kViews)
  {
    HKEY key = NARO_Store_OpenKey (HKEY_LOCAL_MACHINE, NARO_EA_UninstallKey, KEY_READ | view.flag);
    if (key == nullptr)
      continue;
    json& out = views [view.name];
    out       = json::object ();

    for (const naro_store_subkey_s& sub : NARO_Store_EnumSubkeys (key))
    {
      ++subkeys;
      const std::string    name = OV_WideToUTF8 (sub.name);
      ea_uninstall_entry_s entry;
      bool                 isEA = false;

      const size_t shape = _CachedShape (st.views, view.name, name, sub.write_time);
      if (shape != 0)
      {
        // A nonzero shape proves that both members exist, so this indexing cannot insert anything
        // into st.views.
        const json& cached = st.views [view.name][name];
        out [name] = cached;
        if (shape == kEntryArraySize)
        {
          isEA                   = true;
          entry.install_location = OV_UTF8ToWide (cached [1].get<std::string> ());
          entry.display_name     = OV_UTF8ToWide (cached [2].get<std::string> ());
          entry.display_icon     = OV_UTF8ToWide (cached [3].get<std::string> ());
          entry.installer_folder = OV_UTF8ToWide (cached [4].get<std::string> ());
        }
      }
      else
      {
        ++reads;
        // For programs that are not from EA this is the one value read, and the lone write time
        // stored below spares even that next time.
        const std::wstring uninstall = NARO_Store_ReadRegSZ (key, sub.name.c_str (), L"UninstallString");
        if (NARO_Store_ContainsI (uninstall, L"\\EAInstaller\\"))
        {
          isEA                   = true;
          entry.install_location = NARO_Store_NormalizePath (NARO_Store_ReadRegSZ (key, sub.name.c_str (), L"InstallLocation"));
          entry.display_name     = NARO_Store_ReadRegSZ (key, sub.name.c_str (), L"DisplayName");
          entry.display_icon     = NARO_Store_ReadRegSZ (key, sub.name.c_str (), L"DisplayIcon");
          entry.installer_folder = NARO_EA_InstallerFolder (uninstall);
          out [name] = json::array ({ sub.write_time, OV_WideToUTF8 (entry.install_location), OV_WideToUTF8 (entry.display_name),
                                      OV_WideToUTF8 (entry.display_icon), OV_WideToUTF8 (entry.installer_folder) });
        }
        else
          out [name] = json::array ({ sub.write_time });
      }

      if (! isEA)
        continue;
      entry.key = sub.name;
      // The entry was already cached above, so a missing location is not read again while the
      // subkey is unchanged, though the warning repeats.
      if (entry.install_location.empty ())
      {
        LOG_WARNING << L"EA uninstall entry " << entry.key << L" has no InstallLocation; skipping...";
        continue;
      }
      // Folders are compared without regard to case, so "C:\Games\Foo" and "c:\games\foo" give one
      // entry, the first one met.
      if (! seen.insert (NARO_Util_ToLowerW (entry.install_location)).second)
        continue;
      entries.push_back (std::move (entry));
    }
    NARO_Store_CloseKey (key);
  }

  // The file is written only when a subkey was added, removed or changed; an unchanged registry
  // costs no disk write.
  if (views != st.views)
  {
    st.views = views;
    NARO_Library_WriteCache (NARO_EA_UninstallCache, json { { "version", NARO_EA_UninstallCacheVersion }, { "views", views } });
  }

  LOG_VERBOSE << "Read " << entries.size () << " EA uninstall entries from " << subkeys << " Uninstall subkeys ("
              << reads << " of them new or changed) in " << (NARO_Util_timeGetTime () - start) << " ms.";
  return entries;
}

bool NARO_EA_PollInstallChanges (void)
{
  poll_state_s&  p   = _Poll ();
  const uint32_t now = NARO_FrameClock32 ();
  // The throttle comes first, so between polls neither the watches nor the registry are touched.
  if (p.last != 0 && ! NARO_ClockPassed (now, p.last + NARO_EA_PollIntervalMs))
    return false;

  constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
  if (! p.watch32)
    p.watch32 = std::make_unique<NARO_RegistryWatch> (HKEY_LOCAL_MACHINE, NARO_EA_UninstallKey, L"EAInstallNotify32", TRUE, kFilter, true, false);
  if (! p.watch64)
    p.watch64 = std::make_unique<NARO_RegistryWatch> (HKEY_LOCAL_MACHINE, NARO_EA_UninstallKey, L"EAInstallNotify64", TRUE, kFilter, false, true);

  // Both are tested, so that each one's event is reset and its notification re-armed.
  const bool fired32 = p.watch32->isSignaled ();
  const bool fired64 = p.watch64->isSignaled ();

  bool changed = false;
  // The watches fire for any program under the uninstall key, so a signal is only a reason to
  // compare signatures. Before the first scan there is nothing to compare with, and the signal is
  // dropped.
  if (fired32 || fired64)
  {
    ea_scan_state_s& scan = NARO_EA_ScanState ();
    std::wstring     stored;
    bool             scanned = false;
    {
      // Copied out so that the lock is free while the registry is read below.
      std::lock_guard<std::mutex> lock (scan.lock);
      stored  = scan.signature;
      scanned = scan.scanned;
    }
    if (scanned)
    {
      const std::wstring now_signature = NARO_EA_EntrySignature (NARO_EA_GetUninstallEntries ());
      if (now_signature != stored)
      {
        std::lock_guard<std::mutex> lock (scan.lock);
        // Storing the new signature makes one change report true once, even if no scan follows.
        scan.signature = now_signature;
        changed        = true;
      }
    }
  }

  // 0 stands for no poll yet, so a clock that reads exactly 0 is stored as 1.
  p.last = now != 0 ? now : 1;
  return changed;
}

void NARO_EA_ResetState (void)
{
  {
    // The locks are taken one after the other, each in its own block. The cache file itself stays,
    // and the next read of the entries loads it again.
    uninstall_state_s&          st = _Uninstall ();
    std::lock_guard<std::mutex> lock (st.lock);
    st.loaded = false;
    st.views  = json::object ();
  }
  {
    ea_scan_state_s&            scan = NARO_EA_ScanState ();
    std::lock_guard<std::mutex> lock (scan.lock);
    scan.signature.clear ();
    scan.scanned = false;
  }
  poll_state_s& p = _Poll ();
  // The next poll passes the throttle and creates both watches anew, but reports no change until a
  // scan has run.
  p.last = 0;
  p.watch32.reset ();
  p.watch64.reset ();
}
