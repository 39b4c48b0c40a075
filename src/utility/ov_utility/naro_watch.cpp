// Wait lists and change watches.
#include "naro_watch.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "../ov_log/ov_log.h"
#include "naro_program_hooks.h"
#include "naro_util_text.h"

// Keeps one list of wait handles per tab and implements the directory and registry watches that
// are polled for changes. A directory watch puts its handle in its tab's list when it registers
// and takes it out before closing it; a registry watch signals an event of its own. Both are asked
// with a zero timeout and re-arm themselves before they report a change, so an owner that reads
// its data after the report does not miss a change made meanwhile. One mutex guards the adding,
// removing and copying of list entries.
NARO_Tab              NARO_CurrentTab     = NARO_Tab_Library;
NARO_Tab NARO_RequestedTab = NARO_Tab_None;

// Never destroyed: library threads remove their watches as they end, which may be after
// the exit-time destructors of this unit would have run.
std::array<NARO_WaitList, NARO_WAIT_LIST_COUNT>& NARO_WaitLists (void)
{
  static auto* const lists = new std::array<NARO_WaitList, NARO_WAIT_LIST_COUNT> ();
  return *lists;
}

static std::mutex& _ListsLock (void)
{
  static auto* const lock = new std::mutex ();
  return *lock;
}

// The copy is complete before the lock is released, so the caller can wait on it while other
// threads change the list. An index outside the array gives an empty list.
NARO_WaitList NARO_Util_WaitListSnapshot (int index)
{
  std::lock_guard<std::mutex> lock (_ListsLock ());
  const auto& lists = NARO_WaitLists ();
  return index >= 0 && static_cast<size_t> (index) < lists.size () ? lists [index] : NARO_WaitList ();
}

static bool _IsUsable (HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Takes no lock itself; NARO_Util_AddWatchHandle calls it with the lock held, and the mutex is not
// recursive. The duplicate test comes before the capacity test, so a handle already in a full list
// still counts as added.
bool NARO_Util_AddWatchHandleToTab (HANDLE h, NARO_WaitList& list, int index)
{
  if (std::find (list.begin (), list.end (), h) != list.end ())
    return true;
  const size_t slots = NARO_WaitListSlots ();
  if (list.size () < slots)
  {
    list.push_back (h);
    return true;
  }
  LOG_WARNING << "The wait list of tab " << index << " is full (" << slots << " handles); "
              << "the new watch will only be noticed when the app wakes up for other reasons!";
  return false;
}

bool NARO_Util_AddWatchHandle (HANDLE h, NARO_Tab tab)
{
  // NARO_Tab_All is the upper bound and stands for all lists; values between it and NARO_Tab_None
  // are used directly as list indexes.
  if (!_IsUsable (h) || tab <= NARO_Tab_None || tab > NARO_Tab_All)
    return false;
  std::lock_guard<std::mutex> lock (_ListsLock ());
  auto& lists = NARO_WaitLists ();
  if (tab != NARO_Tab_All)
    return NARO_Util_AddWatchHandleToTab (h, lists [tab], tab);
  bool ok = true;
  // The call stands left of && so that it runs for each list even after one was full; the other
  // way round, the first failure would skip the remaining tabs.
  for (size_t i = 0; i < lists.size (); ++i)
    ok = NARO_Util_AddWatchHandleToTab (h, lists [i], static_cast<int> (i)) && ok;
  return ok;
}

void NARO_Util_RemoveWatchHandle (HANDLE h, NARO_Tab tab)
{
  if (!_IsUsable (h) || tab <= NARO_Tab_None || tab > NARO_Tab_All)
    return;
  std::lock_guard<std::mutex> lock (_ListsLock ());
  auto& lists = NARO_WaitLists ();
  for (size_t i = 0; i < lists.size (); ++i)
    if (tab == NARO_Tab_All || static_cast<size_t> (tab) == i)
      lists [i].erase (std::remove (lists [i].begin (), lists [i].end (), h), lists [i].end ());
}

// ---- NARO_DirectoryWatch ------------------------------------------------------------

NARO_DirectoryWatch::~NARO_DirectoryWatch (void) { reset (); }

// The assignment calls reset on this new object before it copies anything, so the members must
// already hold their unregistered defaults here.
NARO_DirectoryWatch::NARO_DirectoryWatch (NARO_DirectoryWatch&& o) noexcept { *this = std::move (o); }

NARO_DirectoryWatch& NARO_DirectoryWatch::operator= (NARO_DirectoryWatch&& o) noexcept
{
  if (this != &o)
  {
    reset ();
    handle = o.handle; tab = o.tab; path = std::move (o.path);
    watchSubtree = o.watchSubtree; notifyFilter = o.notifyFilter;
    // The source gives up the handle, so its destructor cannot close what this object now owns.
    // The wait list needs no update, as it stores the handle and not the object.
    o.handle = INVALID_HANDLE_VALUE; o.tab = NARO_Tab_None; o.path.clear ();
  }
  return *this;
}

// Overwrites handle without closing it, so a watch that is already registered needs reset first;
// isSignaled calls this for an unregistered one only.
void NARO_DirectoryWatch::registerNotify (std::wstring_view newPath, NARO_Tab newTab, BOOL subtree, DWORD filter)
{
  if (newPath.empty ())
  {
    LOG_ERROR << "Unexpected empty string was received when trying to register for directory change notifications!";
    return;
  }
  tab          = newTab;
  watchSubtree = subtree;
  notifyFilter = filter;
  path         = NARO_Util_NormalizePath (std::wstring (newPath));
  handle       = FindFirstChangeNotificationW (path.c_str (), watchSubtree, notifyFilter);
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
    NARO_Util_AddWatchHandle (handle, tab);
  else
    handle = INVALID_HANDLE_VALUE;
}

bool NARO_DirectoryWatch::isSignaledHandle (HANDLE h)
{
  if (!_IsUsable (h))
    return false;
  if (WaitForSingleObject (h, 0) != WAIT_OBJECT_0)
    return false;
  // Re-arms the handle, which would otherwise stay signaled and report the same change on each
  // poll.
  FindNextChangeNotification (h);
  return true;
}

// The call that registers returns false, so the owner has to do its first read on its own. Once
// registered, the arguments are ignored; watching another path takes a reset.
bool NARO_DirectoryWatch::isSignaled (std::wstring_view newPath, NARO_Tab newTab, BOOL subtree, DWORD filter)
{
  if (!isRegistered ())
  {
    if (!newPath.empty ())
      registerNotify (newPath, newTab, subtree, filter);
    return false;
  }
  return isSignaledHandle (handle);
}

void NARO_DirectoryWatch::reset (void)
{
  if (isRegistered ())
  {
    // Removal comes before the close, so no list keeps a closed handle whose value Windows may
    // give to another object. It needs the tab from registration, which is cleared afterwards.
    NARO_Util_RemoveWatchHandle (handle, tab);
    FindCloseChangeNotification (handle);
  }
  handle = INVALID_HANDLE_VALUE;
  tab    = NARO_Tab_None;
  path.clear ();
}

// ---- NARO_RegistryWatch -------------------------------------------------------------

const wchar_t* NARO_Util_HivePrefix (HKEY hive)
{
  if (hive == HKEY_CLASSES_ROOT)   return L"HKCR\\";
  if (hive == HKEY_CURRENT_USER)   return L"HKCU\\";
  if (hive == HKEY_LOCAL_MACHINE)  return L"HKLM\\";
  if (hive == HKEY_USERS)          return L"HKU\\";
  if (hive == HKEY_CURRENT_CONFIG) return L"HKEY_CURRENT_CONFIG\\";
  return L"";
}

std::wstring NARO_RegistryWatch::MakeEventName (const std::wstring& prefix)
{
  static std::atomic<uint32_t> counter { 0 };
  // Process id and counter keep names apart between processes and within one; creating an event
  // under an existing name would open that event and share its signals. Prefix "Watch" in process
  // 1234 gives "Watch_1234_1" first.
  const uint32_t n = counter.fetch_add (1) + 1;
  return prefix + L"_" + std::to_wstring (GetCurrentProcessId ()) + L"_" + std::to_wstring (n);
}

NARO_RegistryWatch::NARO_RegistryWatch (HKEY hive_, const wchar_t* subKey_, const wchar_t* prefix, BOOL subtree,
                                        DWORD filter, bool wow32, bool wow64)
  : hive (hive_), subKey (subKey_ != nullptr ? subKey_ : L""), eventNamePrefix (prefix != nullptr ? prefix : L""),
    watchSubtree (subtree), notifyFilter (filter), wow6432Key (wow32), wow6464Key (wow64)
{
  if (!eventNamePrefix.empty ())
    eventName = MakeEventName (eventNamePrefix);
  // Manual reset, so the signal lasts until ResetEvent and a poll does not consume it. Without a
  // prefix the event has no name.
  event = CreateEventW (nullptr, TRUE, FALSE, eventName.empty () ? nullptr : eventName.c_str ());
  reset ();
}

NARO_RegistryWatch::~NARO_RegistryWatch (void)
{
  if (event != nullptr)
  {
    // Closing a key with a pending notification signals the event, so the key goes first, while
    // the event still exists.
    if (key != nullptr)
      RegCloseKey (key);
    CloseHandle (event);
  }
}

// Windows 8 (6.2) and later keep a notification alive past the thread that made it.
static bool _HasThreadAgnosticNotify (void)
{
  static const bool has = [] {
    using RtlGetVersion_pfn = LONG (WINAPI *)(OSVERSIONINFOW*);
    auto fn = reinterpret_cast<RtlGetVersion_pfn> (
      reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW vi = { };
    vi.dwOSVersionInfoSize = sizeof (vi);
    if (fn == nullptr || fn (&vi) != 0)
      return false;
    // Version 6.1 gives false; 6.2 and 10.0 give true.
    return vi.dwMajorVersion > 6 || (vi.dwMajorVersion == 6 && vi.dwMinorVersion >= 2);
  } ();
  return has;
}

LSTATUS NARO_RegistryWatch::registerNotify (void)
{
  constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC_ = 0x10000000L;
  const DWORD filter = notifyFilter | (_HasThreadAgnosticNotify () ? REG_NOTIFY_THREAD_AGNOSTIC_ : 0);
  // The last argument makes the call return at once and signal the event later. One call covers
  // one change, so it is repeated after each signal.
  return RegNotifyChangeKeyValue (key, watchSubtree, filter, event, TRUE);
}

// Opens the key and arms the notification; false (no key held) when either fails.
bool NARO_RegistryWatch::_Open (void)
{
  const REGSAM sam = KEY_NOTIFY | (wow6432Key ? KEY_WOW64_32KEY : 0) | (wow6464Key ? KEY_WOW64_64KEY : 0);
  LSTATUS status = RegOpenKeyExW (hive, subKey.c_str (), 0, sam, &key);
  if (status == ERROR_SUCCESS)
  {
    ResetEvent (event);   // what fired for the key that went is no change of this one
    status = registerNotify ();
  }
  if (status == ERROR_SUCCESS)
  {
    reported = false;
    return true;
  }
  // The key can be open here when arming failed. Both callers enter with key null, so a non-null
  // value comes from this attempt.
  if (key != nullptr)
    RegCloseKey (key);
  key = nullptr;
  // Once per spell without the key: the owner polls again at its own pace.
  if (! reported)
    LOG_ERROR << "Failed to register for registry notifications: " << NARO_Util_HivePrefix (hive) << subKey
              << ", " << watchSubtree << ", " << notifyFilter << ", " << wow6432Key << ", " << wow6464Key;
  reported = true;
  return false;
}

void NARO_RegistryWatch::reset (void)
{
  if (event == nullptr)
    return;  // no event could be made: nothing to watch with
  if (key != nullptr)
  {
    RegCloseKey (key);
    key = nullptr;
  }
  // Closing the key may have signaled the event; clearing it here keeps that from passing for a
  // change, even when the key cannot be opened again.
  ResetEvent (event);
  _Open ();
}

bool NARO_RegistryWatch::isSignaled (void)
{
  if (event == nullptr)
    return false;
  // A key that was missing (not made yet, or deleted) is opened again on each poll; the
  // moment it exists is a change, since the owner last read it without the key.
  if (key == nullptr)
    return _Open ();
  if (WaitForSingleObject (event, 0) != WAIT_OBJECT_0)
    return false;
  // Cleared before re-arming: in the reverse order, a change arriving between the two calls would
  // be wiped out.
  ResetEvent (event);
  // Re-arming fails when the key has been deleted, for example. reset then tries to open it
  // afresh, and if that fails, later polls keep trying; the change already seen is reported either
  // way.
  if (registerNotify () != ERROR_SUCCESS)
    reset ();
  return true;
}
