// The notification icon's mouse messages: what each click posts, and to which window.
#include <gtest/gtest.h>

#include <windows.h>

#include <utility/ov_utility/naro_notify_icon.h>

namespace
{
  constexpr UINT kRestore = WM_APP + 0x13;

  // A message-only window of the test's thread (the posts land in its queue).
  HWND MakeWindow (void)
  {
    return CreateWindowExW (0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW (nullptr), nullptr);
  }

  // Removes every posted message of hWnd; true when one with msg was among them.
  bool TookPosted (HWND hWnd, UINT msg)
  {
    bool seen = false;
    MSG m = { };
    while (PeekMessageW (&m, hWnd, 0, 0, PM_REMOVE))
      seen = seen || m.message == msg;
    return seen;
  }
}

TEST (NotifyIcon, ClicksRestoreOrOpenTheMenuAndOtherMessagesPassOn)
{
  HWND owner  = MakeWindow ();
  HWND notify = MakeWindow ();
  ASSERT_NE (owner, nullptr);
  ASSERT_NE (notify, nullptr);
  TookPosted (owner, 0);
  TookPosted (notify, 0);

  struct Case { UINT mouse; bool handled, restore, menuNull; };
  const Case cases [] = {
    { WM_LBUTTONUP,     true,  true,  false },
    { WM_LBUTTONDBLCLK, true,  true,  false },
    { WM_RBUTTONUP,     true,  false, true  },
    { WM_CONTEXTMENU,   true,  false, true  },
    { WM_MOUSEMOVE,     false, false, false },
    { WM_LBUTTONDOWN,   false, false, false },
  };
  for (const Case& c : cases)
  {
    // No menu: TrackPopupMenu returns at once, so the right-click path does not block.
    EXPECT_EQ (NARO_Notify_HandleIconMessage (owner, MAKELPARAM (c.mouse, 0), nullptr, notify, kRestore), c.handled)
      << "mouse message " << c.mouse;
    EXPECT_EQ (TookPosted (notify, kRestore), c.restore) << "mouse message " << c.mouse;
    EXPECT_EQ (TookPosted (owner, WM_NULL), c.menuNull) << "mouse message " << c.mouse;
  }

  DestroyWindow (notify);
  DestroyWindow (owner);
}
