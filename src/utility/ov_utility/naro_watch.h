// Wait lists and change watches.
//
// The idle GUI thread sleeps on the message queue plus the wait list of the tab on screen.
// A directory watch puts its change handle into a tab's list; a registry watch joins no
// list and is polled by its owner whenever a frame is built for another reason.
//
//   NARO_Tab ................... tab identifiers (7 = all tabs, as an argument only)
//   NARO_WaitLists ............. the seven lists (read by the main loop)
//   NARO_Util_AddWatchHandle ... add / remove a handle
//   NARO_DirectoryWatch ........ FindFirstChangeNotification, polled and re-armed
//   NARO_RegistryWatch ......... RegNotifyChangeKeyValue on a manual-reset event
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

enum NARO_Tab : int
{
  NARO_Tab_None     = 0,
  NARO_Tab_Library  = 1,
  NARO_Tab_Monitor  = 2,
  NARO_Tab_Hardware = 3,
  NARO_Tab_Settings = 4,
  NARO_Tab_About    = 5,
  NARO_Tab_Small    = 6,
  NARO_Tab_All      = 7,
};

// The tab of the last frame (it selects the wait list) and a pending tab switch
// (NARO_Tab_None when none); GUI thread.
extern NARO_Tab NARO_CurrentTab;
extern NARO_Tab NARO_RequestedTab;

// The idle wait takes one list together with the message queue; MAXIMUM_WAIT_OBJECTS
// (64) less the queue's slot.
constexpr size_t NARO_WAIT_LIST_MAX = 63;
constexpr size_t NARO_WAIT_LIST_COUNT = 7;

using NARO_WaitList = std::vector<HANDLE>;
// The lists (never destroyed).  Watches are added and removed under a lock from any thread
// (library threads drop theirs as they end); the idle wait takes a snapshot.
std::array<NARO_WaitList, NARO_WAIT_LIST_COUNT>& NARO_WaitLists (void);
// A copy of one list, taken under the lock.
NARO_WaitList NARO_Util_WaitListSnapshot (int index);

// Adds to the list of tab (all lists for 7).  False, changing nothing, for a null or
// invalid handle or tab 0; false when a list was full (the others still get it).
bool NARO_Util_AddWatchHandle      (HANDLE h, NARO_Tab tab);
bool NARO_Util_AddWatchHandleToTab (HANDLE h, NARO_WaitList& list, int index);
void NARO_Util_RemoveWatchHandle   (HANDLE h, NARO_Tab tab);

class NARO_DirectoryWatch
{
public:
  NARO_DirectoryWatch (void) = default;
  ~NARO_DirectoryWatch (void);
  NARO_DirectoryWatch (const NARO_DirectoryWatch&) = delete;
  NARO_DirectoryWatch& operator= (const NARO_DirectoryWatch&) = delete;
  NARO_DirectoryWatch (NARO_DirectoryWatch&& o) noexcept;
  NARO_DirectoryWatch& operator= (NARO_DirectoryWatch&& o) noexcept;

  void registerNotify (std::wstring_view path, NARO_Tab tab, BOOL watchSubtree, DWORD notifyFilter);
  // Registers on the first call (false); afterwards true once per change batch.
  bool isSignaled (std::wstring_view path, NARO_Tab tab, BOOL watchSubtree, DWORD notifyFilter);
  static bool isSignaledHandle (HANDLE h);
  std::wstring getPath (void) const { return path; }
  void reset (void);
  bool isRegistered (void) const { return handle != INVALID_HANDLE_VALUE; }

  HANDLE       handle       = INVALID_HANDLE_VALUE;
  NARO_Tab     tab          = NARO_Tab_None;
  std::wstring path;
  BOOL         watchSubtree = FALSE;
  DWORD        notifyFilter = 0;
};

class NARO_RegistryWatch
{
public:
  NARO_RegistryWatch (HKEY hive, const wchar_t* subKey, const wchar_t* eventNamePrefix, BOOL watchSubtree,
                      DWORD notifyFilter, bool wow6432Key = false, bool wow6464Key = false);
  ~NARO_RegistryWatch (void);
  NARO_RegistryWatch (const NARO_RegistryWatch&) = delete;
  NARO_RegistryWatch& operator= (const NARO_RegistryWatch&) = delete;

  static std::wstring MakeEventName (const std::wstring& prefix);
  LSTATUS registerNotify (void);
  // Reopens the key and re-arms; a missing key leaves the watch waiting for it.
  void    reset (void);
  // True once per change batch, and once when a key that was missing can be opened
  // (each call while it is missing makes one open attempt, nothing more).
  bool    isSignaled (void);
  bool    isDead (void) const { return event == nullptr; }
  bool    isWaitingForKey (void) const { return event != nullptr && key == nullptr; }

  HKEY         hive;
  std::wstring subKey;
  std::wstring eventNamePrefix;
  BOOL         watchSubtree;
  DWORD        notifyFilter;
  bool         wow6432Key;
  bool         wow6464Key;
  HKEY         key   = nullptr;
  HANDLE       event = nullptr;
  std::wstring eventName;
  bool         reported = false;  // the missing key was logged

private:
  bool _Open (void);
};

// "HKLM\" and friends for a failure message; empty for other roots.
const wchar_t* NARO_Util_HivePrefix (HKEY hive);
