// The shell's jump list: the service tasks, the Recent category and the background worker
// that changes the store and rebuilds (see naro_jumplist.h).
#include "naro_jumplist.h"

#include <shlwapi.h>
#include <propvarutil.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_l10n.h"
#include "../utility/ov_utility/naro_path_cache.h"
#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/ov_utility/ov_text.h"

// {F29F85E0-4FF9-1068-AB91-08002B27B3D9}, 2 and {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 6.
static constexpr PROPERTYKEY _PKEY_Title     = { { 0xF29F85E0, 0x4FF9, 0x1068, { 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9 } }, 2 };
static constexpr PROPERTYKEY _PKEY_Separator = { { 0x9F4C2855, 0x9F79, 0x4B39, { 0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3 } }, 6 };

// One fixed entry of the task block. The text stays a message id here and is translated only when
// the list is built.
struct _Task
{
  const wchar_t* arguments;    // null: the separator
  int            icon;
  const char*    title;        // UTF-8 message ids
  const char*    description;  // null: none
};

// Rows reach the shell in this order, so moving one moves it in the menu. The icon number is an
// index into the launcher's own executable, and the arguments are what a click passes to it.
static constexpr _Task _Tasks [] = {
  { L"Start Temp", 1, "Start Service",                "Starts the injection service and\nstops it after injection." },
  { L"Start",      1, "Start Service (manual stop)",  "Starts the injection service but\ndoes not stop it after injection." },
  { L"Stop",       2, "Stop Service",                 "Stops the injection service" },
  { nullptr,       0, nullptr,                        nullptr },
  { L"RunUpdater", 0, "Check for Updates",            "Checks for any available updates" },
  { L"Quit",       0, "Exit",                         nullptr },
};

// Takes over value: it is cleared on every path, even when the link has no property store, so a
// caller must not use it afterwards.
static void _SetProperty (IShellLinkW* link, const PROPERTYKEY& key, PROPVARIANT& value)
{
  IPropertyStore* props = nullptr;
  if (SUCCEEDED (link->QueryInterface (IID_PPV_ARGS (&props))))
  {
    if (SUCCEEDED (props->SetValue (key, value)))
      props->Commit ();
    props->Release ();
  }
  PropVariantClear (&value);
}

// Builds the list as one transaction on the calling thread, which must have COM initialised:
// BeginList opens it, the Recent category and tasks are added, and CommitList publishes it. The
// store lock spans the whole build. Both early returns leave before CommitList, so the list shown
// so far remains.
void NARO_Shell_CreateJumpList (void)
{
  NARO_JumpList::Lock lock;

  ICustomDestinationList* list = nullptr;
  if (FAILED (CoCreateInstance (__uuidof (DestinationList), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&list))))
  {
    LOG_ERROR << "Failed to create CLSID_DestinationList object!";
    return;
  }
  // The ID must be set before BeginList, since it decides which application's taskbar button gets
  // the list.
  list->SetAppID (NARO_APP_USER_MODEL_ID);
  UINT          slots   = 0;
  IObjectArray* removed = nullptr;
  list->BeginList (&slots, IID_PPV_ARGS (&removed));
  NARO_JumpList::AppendRecentCategory (list, removed, slots == 0 ? NARO_JUMPLIST_DEFAULT_SLOTS : slots);
  if (removed != nullptr)
    removed->Release ();

  IObjectCollection* tasks = nullptr;
  if (FAILED (CoCreateInstance (__uuidof (EnumerableObjectCollection), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&tasks))))
  {
    LOG_ERROR << "Failed to create CLSID_EnumerableObjectCollection object!";
    list->Release ();
    return;
  }
  const wchar_t* own = NARO_PathCache::GetInstance ().executable;
  for (const _Task& task : _Tasks)
  {
    // A link that cannot be created costs only its own task; the loop goes on with the next row.
    IShellLinkW* link = nullptr;
    if (FAILED (CoCreateInstance (__uuidof (ShellLink), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&link))))
      continue;
    PROPVARIANT v;
    // The separator has no path, arguments or title; the boolean property alone makes it a
    // dividing line.
    if (task.arguments == nullptr)
    {
      if (SUCCEEDED (InitPropVariantFromBoolean (TRUE, &v)))
        _SetProperty (link, _PKEY_Separator, v);
    }
    else
    {
      link->SetPath (own);
      link->SetArguments (task.arguments);
      link->SetIconLocation (own, task.icon);
      if (task.description != nullptr)
        link->SetDescription (NARO_L10n::GetInstance ().TranslateWide (nullptr, task.description));
      if (SUCCEEDED (InitPropVariantFromString (NARO_L10n::GetInstance ().TranslateWide (nullptr, task.title), &v)))
        _SetProperty (link, _PKEY_Title, v);
    }
    // The collection holds its own reference, so the local one is released in each pass.
    tasks->AddObject (link);
    link->Release ();
  }

  IObjectArray* array = nullptr;
  if (SUCCEEDED (tasks->QueryInterface (IID_PPV_ARGS (&array))))
  {
    list->AddUserTasks (array);
    array->Release ();
  }
  list->CommitList ();
  tasks->Release ();
  list->Release ();
}

// ---- Background worker -------------------------------------------------------------

// One jump-list worker of this process works at a time; later ones wait their turn.
static std::mutex& _WorkerLock (void)
{
  static std::mutex lock;
  return lock;
}

// Runs one job and then the rebuild on the worker thread. An empty job always rebuilds; any other
// rebuilds only when it returns true, which spares the shell calls when the store did not change.
static void _RunJob (const NARO_JumpListJob& job)
{
  NARO_Util_SetThreadDescription (L"NARO_JumpListWorker");
  if (FAILED (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    return;
  // Taken before the wait for the turn, so the logged time includes earlier workers and the job
  // itself.
  const auto start = std::chrono::steady_clock::now ();
  {
    // The turn covers job and rebuild together, so no other worker of this process can slip its
    // change between them.
    std::lock_guard<std::mutex> turn (_WorkerLock ());
    if (!job || job ())
    {
      NARO_Shell_CreateJumpList ();
      LOG_VERBOSE << "Created the jump list in "
                  << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now () - start).count ()
                  << " ms.";
    }
  }
  CoUninitialize ();
}

void NARO_Shell_UpdateJumpListAsync (NARO_JumpListJob job)
{
  // A worker that cannot be created raises std::system_error (resource unavailable, try
  // again) to the caller.
  NARO_JumpList_StartWorker ([job = std::move (job)] () { _RunJob (job); });
}

void NARO_Shell_CreateJumpListAsync (void)
{
  NARO_Shell_UpdateJumpListAsync (nullptr);
}

void NARO_Shell_FormRecentEntry (std::wstring& title, const std::wstring& path, std::wstring& parameters, bool service)
{
  if (!path.empty () && PathFileExistsW (path.c_str ()))
    parameters = OV_FormatStringW (L"\"%ws\" %ws", path.c_str (), parameters.c_str ());
  else
  {
    parameters = L"NARO_URI=" + parameters;
    if (service)
      parameters = L"Start Temp " + parameters;
    else
      title += L" (w/o Orvane)";
  }
}

void NARO_Shell_AddJumpList (const std::wstring& titleIn, const std::wstring& path, const std::wstring& parametersIn,
                             const std::wstring& directory, const std::wstring& iconIn, bool service)
{
  // Copies, because forming the entry rewrites title and parameters; the seam sees them before
  // that.
  std::wstring title = titleIn, parameters = parametersIn, icon = iconIn;
  if (NARO_JumpListSeam_s seam = NARO_JumpList_GetSeam (); seam.recordAdd != nullptr)
    seam.recordAdd (title, path, parameters, directory, icon, service);
  // Read now and not in the worker, so waiting for a turn cannot change the order of launches.
  const uint64_t used = NARO_JumpList_Now ();
  NARO_Shell_FormRecentEntry (title, path, parameters, service);
  if (!icon.empty () && !PathFileExistsW (icon.c_str ()))
    icon.clear ();
  // Captures by value: the worker outlives this call and the caller's strings.
  NARO_Shell_UpdateJumpListAsync ([=] {
    // The stored path is the launcher, not the game; the game's path travels inside the arguments.
    NARO_JumpList::Add (title, NARO_PathCache::GetInstance ().executable, parameters, directory, icon, used);
    return true;
  });
}

void NARO_Shell_PromoteJumpListItemAsync (const std::wstring& arguments)
{
  const uint64_t used = NARO_JumpList_Now ();
  NARO_Shell_UpdateJumpListAsync ([=] { return NARO_JumpList::Touch (arguments, used); });
}
