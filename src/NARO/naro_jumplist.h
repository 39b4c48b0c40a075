// The taskbar jump list: the stored Recent entries ("Assets\jumplist.json" in the data
// folder, under the cross-process lock "Local\NARO_JumpList") and the shell's list built
// from them with the service tasks.
//
// The store (load, save, add, touch, trim, sort, removal) is kept apart from the COM
// building, so its rules run without the shell's jump-list classes.
//
// Index:
//   NARO_JumpList ......................... the store and the Recent category
//   NARO_JumpListSeam_s ................... lock, import and worker start, replaceable
//   NARO_Shell_CreateJumpList ............. whole build on the calling thread
//   NARO_Shell_UpdateJumpListAsync ........ job + rebuild on "NARO_JumpListWorker"
//   NARO_Shell_AddJumpList ................ a launch as a Recent entry
//   NARO_Shell_PromoteJumpListItemAsync ... a used entry to the top
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr const wchar_t* NARO_JUMPLIST_MUTEX         = L"Local\\NARO_JumpList";
inline constexpr DWORD          NARO_JUMPLIST_LOCK_WAIT_MS  = 5000;
inline constexpr size_t         NARO_JUMPLIST_MAX_ITEMS     = 25;
inline constexpr UINT           NARO_JUMPLIST_DEFAULT_SLOTS = 10;
inline constexpr size_t         NARO_JUMPLIST_LINK_CHARS    = 32768;
inline constexpr size_t         NARO_JUMPLIST_CATEGORY_CHARS = 128;

struct NARO_JumpList
{
  struct item_s
  {
    std::wstring title;
    std::wstring path;       // empty: the launcher's own executable
    std::wstring arguments;  // the identity: trimmed, never empty, case-sensitive
    std::wstring directory;
    std::wstring icon;
    uint64_t     used = 0;   // ms since 1970-01-01 UTC
  };
  using items_t = std::vector<item_s>;

  // Holds the named mutex for one operation, or goes on without it (logged).  The same
  // thread may take it again while it holds it.
  class Lock
  {
  public:
    Lock (void);
    ~Lock (void);
    Lock (const Lock&) = delete;
    Lock& operator= (const Lock&) = delete;
    bool owned (void) const { return m_owned; }
  private:
    HANDLE m_mutex = nullptr;
    bool   m_owned = false;
  };

  static void Add   (const std::wstring& title, const std::wstring& path, const std::wstring& arguments,
                     const std::wstring& directory, const std::wstring& icon, uint64_t used);
  static bool Touch (const std::wstring& arguments, uint64_t used);
  static void AppendRecentCategory (ICustomDestinationList* list, IObjectArray* removed, UINT maxSlots);

  // The data folder the file lives in; empty restores the path table's.
  static void SetDataFolder (const std::wstring& folder);

  // ---- Internal steps; the pure ones take and return values -------------------------
  static std::wstring _GetPath (void);
  static items_t      _Load (void);
  static void         _Save (items_t& items);
  static items_t      _ImportFromWindows (void);
  static std::wstring _GetCategoryName (void);
  static std::wstring _GetLinkArguments (IShellLinkW* link);

  // Parses the file's text; *valid false (and an empty list) when it is not an object
  // with an "items" array.  Sorted.
  static items_t     _Parse (const std::string& text, bool* valid);
  // Sorts, keeps 25 and writes the JSON text.
  static std::string _Serialize (items_t& items);
  static void        _Sort (items_t& items);
  // Erases entries whose arguments are among removed; the number erased.
  static size_t      _EraseRemoved (items_t& items, const std::vector<std::wstring>& removed);
  // The entries the category shows: the first maxSlots (10 when 0).
  static items_t     _SelectForCategory (const items_t& items, UINT maxSlots);
  static void        _Trim (std::wstring& text);
};

// Replaceable steps of the jump list (each null member keeps the real one).
struct NARO_JumpListSeam_s
{
  // Creates or opens the named mutex; null when neither works.
  HANDLE (*openLock) (void) = nullptr;
  // Reads Windows' own Recent list; false when it cannot be read.
  bool   (*importFromWindows) (NARO_JumpList::items_t* items) = nullptr;
  // Starts and detaches a worker; may throw std::system_error like std::thread.
  void   (*startWorker) (std::function<void ()> work) = nullptr;
  // Sees every launch recorded by NARO_Shell_AddJumpList as its caller gave it (the
  // game records' tests check what a launch records).
  void   (*recordAdd) (const std::wstring& title, const std::wstring& path, const std::wstring& parameters,
                       const std::wstring& directory, const std::wstring& icon, bool service) = nullptr;
};
void                NARO_JumpList_SetSeam (const NARO_JumpListSeam_s* seam);  // null restores the real steps
NARO_JumpListSeam_s NARO_JumpList_GetSeam (void);

// Starts and detaches one worker (through the seam when set); throws std::system_error
// when no thread can be made.
void NARO_JumpList_StartWorker (std::function<void ()> work);

// Milliseconds since 1970-01-01 UTC.
uint64_t NARO_JumpList_Now (void);

using NARO_JumpListJob = std::function<bool ()>;

void NARO_Shell_CreateJumpList            (void);
void NARO_Shell_UpdateJumpListAsync       (NARO_JumpListJob job);
void NARO_Shell_CreateJumpListAsync       (void);
void NARO_Shell_AddJumpList               (const std::wstring& title, const std::wstring& path, const std::wstring& parameters,
                                           const std::wstring& directory, const std::wstring& icon, bool service);
void NARO_Shell_PromoteJumpListItemAsync  (const std::wstring& arguments);

// The stored arguments of a launch: "\"path\" params" for an existing file, else
// "NARO_URI=" + params ("Start Temp " first with the service; without it the title
// gets " (w/o Orvane)").  Pure but for the existence test.
void NARO_Shell_FormRecentEntry (std::wstring& title, const std::wstring& path, std::wstring& parameters, bool service);
