// Notification icon, menu and jump list (see pela_notify.h).
#include "pela_notify.h"

#include <shobjidl.h>
#include <propkey.h>
#include <propvarutil.h>

#include "pela_paths.h"
#include "pela_state.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // The two property keys written into the jump list's shell links: the first holds the text shown
  // for a task, and the second, set to true, turns a link into a separator line.
  constexpr PROPERTYKEY _PKEY_Title     = { { 0xF29F85E0, 0x4FF9, 0x1068, { 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9 } }, 2 };
  constexpr PROPERTYKEY _PKEY_Separator = { { 0x9F4C2855, 0x9F79, 0x4B39, { 0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3 } }, 6 };

  // One row per entry, added in this order. A row with null arguments becomes a separator; other
  // rows need a title, while the description may be null.
  struct _Task { const wchar_t* arguments; const wchar_t* title; const wchar_t* description; };
  constexpr _Task _Tasks [] = {
    { L"/CaptureRegion", L"Capture region", nullptr },
    { L"/CaptureScreen", L"Capture screen", nullptr },
    { nullptr, nullptr, nullptr },  // separator
    { L"/OpenFileDialog", L"Open", L"Open the file dialog" },
  };
}

void PELA_Notify_SetShellFunction (PELA_ShellNotifyIcon_pfn fn)
{
  NARO_Notify_SetShellFunction (fn);
}

HICON PELA_LoadIcon (void)
{
  return LoadIconW (GetModuleHandleW (nullptr), MAKEINTRESOURCEW (PELA_ICON_RESOURCE));
}

// The record stays filled after the call because the delete and refresh functions send it again,
// and the shell finds the icon by its hWnd and uID. NARO_Notify_hWnd must be set first, as the
// icon's messages go to that window.
BOOL NARO_Notify_CreateIcon (void)
{
  NARO_NotifyIconData = { };
  NARO_NotifyIconData.cbSize           = sizeof (NOTIFYICONDATAW);
  NARO_NotifyIconData.hWnd             = NARO_Notify_hWnd;
  NARO_NotifyIconData.uID              = PELA_NOTIFY_ICON_ID;
  NARO_NotifyIconData.uFlags           = PELA_NOTIFY_ICON_FLAGS;
  NARO_NotifyIconData.uCallbackMessage = PELA_WM_NOTIFY_ICON;
  NARO_NotifyIconData.hIcon            = PELA_LoadIcon ();
  wcscpy_s (NARO_NotifyIconData.szTip, L"PELA");
  NARO_NotifyIconData.uVersion         = NOTIFYICON_VERSION_4;
  return NARO_Notify_Shell (NIM_ADD, &NARO_NotifyIconData);
}

void NARO_Notify_DeleteIcon (void)
{
  NARO_Notify_Shell (NIM_DELETE, &NARO_NotifyIconData);
  if (NARO_NotifyIconData.hIcon != nullptr)
    DestroyIcon (NARO_NotifyIconData.hIcon);
  NARO_NotifyIconData.hIcon = nullptr;
}

BOOL NARO_Notify_CreateMenu (void)
{
  // A popup menu that belongs to no window is not freed by the system, so the old one is destroyed
  // before its handle is overwritten.
  if (NARO_NotifyMenu != nullptr)
    DestroyMenu (NARO_NotifyMenu);
  NARO_NotifyMenu = CreatePopupMenu ();
  if (NARO_NotifyMenu == nullptr)
    return FALSE;
  AppendMenuW (NARO_NotifyMenu, MF_STRING, PELA_CMD_CAPTURE_REGION, L"Capture region");
  AppendMenuW (NARO_NotifyMenu, MF_STRING, PELA_CMD_CAPTURE_SCREEN, L"Capture screen");
  AppendMenuW (NARO_NotifyMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW (NARO_NotifyMenu, MF_STRING, PELA_CMD_OPEN, L"Open");
  return AppendMenuW (NARO_NotifyMenu, MF_STRING, PELA_CMD_EXIT, L"Exit");
}

void PELA_Notify_RefreshIcon (void)
{
  NARO_Notify_CreateMenu ();
  // With only this flag the shell takes the icon from the record and leaves the callback message
  // and the tip text as they were.
  NARO_NotifyIconData.uFlags = NIF_ICON;
  NARO_NotifyIconData.hIcon  = PELA_LoadIcon ();
  NARO_Notify_Shell (NIM_MODIFY, &NARO_NotifyIconData);
}

// The list is built between BeginList and CommitList, so an early return leaves the previous jump
// list in place. COM must already be initialised on the calling thread.
void NARO_Shell_CreateJumpList (void)
{
  const std::wstring& exe = PELA_Paths::GetInstance () [PELA_PATH_EXECUTABLE];
  ICustomDestinationList* list = nullptr;
  if (FAILED (CoCreateInstance (CLSID_DestinationList, nullptr, CLSCTX_ALL, IID_PPV_ARGS (&list))))
  {
    LOG_ERROR << "Failed to create CLSID_DestinationList object!";
    return;
  }
  list->SetAppID (PELA_APP_USER_MODEL_ID);
  UINT maxSlots = 0;
  IObjectArray* removed = nullptr;
  list->BeginList (&maxSlots, IID_PPV_ARGS (&removed));
  // Removed items matter only to custom categories, which this list does not have, so the array is
  // released unread.
  if (removed != nullptr)
    removed->Release ();
  list->AppendKnownCategory (KDC_RECENT);

  IObjectCollection* tasks = nullptr;
  if (FAILED (CoCreateInstance (CLSID_EnumerableObjectCollection, nullptr, CLSCTX_ALL, IID_PPV_ARGS (&tasks))))
  {
    LOG_ERROR << "Failed to create CLSID_EnumerableObjectCollection object!";
    list->Release ();
    return;
  }
  for (const _Task& t : _Tasks)
  {
    IShellLinkW* link = nullptr;
    if (FAILED (CoCreateInstance (CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&link))))
      continue;
    IPropertyStore* store = nullptr;
    if (FAILED (link->QueryInterface (IID_PPV_ARGS (&store))))
    {
      link->Release ();
      continue;
    }
    link->SetPath (exe.c_str ());
    link->SetIconLocation (exe.c_str (), 0);
    PROPVARIANT value;
    PropVariantInit (&value);
    if (t.arguments != nullptr)
    {
      link->SetArguments (t.arguments);
      if (t.description != nullptr)
        link->SetDescription (t.description);
      if (SUCCEEDED (InitPropVariantFromString (t.title, &value)))
        store->SetValue (_PKEY_Title, value);
    }
    else
    {
      value.vt = VT_BOOL;
      value.boolVal = VARIANT_TRUE;
      store->SetValue (_PKEY_Separator, value);
    }
    // Frees the string copy made for the title; for the boolean, or a value left empty after a
    // failure, there is nothing to free.
    PropVariantClear (&value);
    store->Commit ();
    // The link is added only after its properties are committed. The collection holds its own
    // reference, so the local ones can be released next.
    tasks->AddObject (link);
    store->Release ();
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
