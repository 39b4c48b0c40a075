// The tray icon, its menu and balloons.
#include "shell_fixture.h"

using shelltest::ShellWindow;
using shelltest::ShellCalls;

// Walks the icon through its life on one window: add, re-add after a shell restart, delete. The
// recorded calls are compared in order, because a delete that came after the add would remove the
// fresh icon.
TEST_F (ShellWindow, IconRecordAndShellRestart)
{
  NARO_Notify_CreateIcon ();
  ASSERT_EQ (ShellCalls ().size (), 1u);
  // This reference points into the recorded list, so it is only valid until the list is cleared
  // further down.
  const NOTIFYICONDATAW& d = ShellCalls () [0].data;
  EXPECT_EQ (ShellCalls () [0].message, static_cast<DWORD> (NIM_ADD));
  EXPECT_EQ (d.cbSize, sizeof (NOTIFYICONDATAW));
  EXPECT_EQ (d.uID, 4912u);
  // 0x87 is NIF_MESSAGE (1), NIF_ICON (2), NIF_TIP (4) and NIF_SHOWTIP (0x80). Under version 4
  // behaviour the shell hides the standard tooltip unless NIF_SHOWTIP is set.
  EXPECT_EQ (d.uFlags, 0x87u);
  EXPECT_EQ (d.uCallbackMessage, 1360u);
  EXPECT_EQ (d.hWnd, NARO_Notify_hWnd);
  EXPECT_EQ (d.uVersion, 4u);
  EXPECT_STREQ (d.szTip, L"Orvane");
  // LoadIconW hands out a shared handle for a given resource, so comparing handles is enough to
  // tell which image is in use. Icon 107 goes with bCurrentState false, 110 with true.
  EXPECT_EQ (d.hIcon, LoadIconW (GetModuleHandleW (nullptr), MAKEINTRESOURCEW (107)));

  // Explorer restarted: the stale icon is deleted, then added with the current image.
  NARO_InjectionContext::GetInstance ().bCurrentState = true;
  ShellCalls ().clear ();
  Send (RegisterWindowMessageW (L"TaskbarCreated"));
  ASSERT_EQ (ShellCalls ().size (), 2u);
  EXPECT_EQ (ShellCalls () [0].message, static_cast<DWORD> (NIM_DELETE));
  EXPECT_EQ (ShellCalls () [1].message, static_cast<DWORD> (NIM_ADD));
  EXPECT_EQ (ShellCalls () [1].data.hIcon, LoadIconW (GetModuleHandleW (nullptr), MAKEINTRESOURCEW (110)));

  ShellCalls ().clear ();
  NARO_Notify_DeleteIcon ();
  ASSERT_EQ (ShellCalls ().size (), 1u);
  EXPECT_EQ (ShellCalls () [0].message, static_cast<DWORD> (NIM_DELETE));
  EXPECT_EQ (NARO_NotifyIconData.hIcon, nullptr);
}

TEST_F (ShellWindow, MenuItemsFollowTheServiceState)
{
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  struct Case { bool running, autoStop; UINT start, manual, stop; const char* why; };
  // The numbers are menu state bits: 9 is MF_CHECKED (8) plus MF_GRAYED (1), 0 is a plain
  // selectable item. While running, the active start mode is 9 and the other one is 1, so the mode
  // cannot be switched without stopping first.
  const Case cases [] = {
    { false, false, 0, 0, 9, "stopped" },
    { true,  true,  9, 1, 0, "running with auto-stop" },
    { true,  false, 1, 9, 0, "running without auto-stop" },
  };
  for (const Case& c : cases)
  {
    ctx.bCurrentState = c.running; ctx.bAutoStopActive = c.autoStop;
    NARO_Notify_CreateMenu ();
    ASSERT_NE (NARO_NotifyMenu, nullptr);
    auto flags = [] (UINT id) { return GetMenuState (NARO_NotifyMenu, id, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED); };
    EXPECT_EQ (flags (NARO_CMD_START_SERVICE), c.start) << c.why;
    EXPECT_EQ (flags (NARO_CMD_START_MANUAL_STOP), c.manual) << c.why;
    EXPECT_EQ (flags (NARO_CMD_STOP_SERVICE), c.stop) << c.why;
    // The count must still be 7 after each pass, which shows that a rebuild does not append to the
    // previous items. Exit is last, at zero-based position 6.
    EXPECT_EQ (GetMenuItemCount (NARO_NotifyMenu), 7);
    EXPECT_EQ (GetMenuItemID (NARO_NotifyMenu, 6), static_cast<UINT> (NARO_CMD_EXIT));
  }
}

TEST_F (ShellWindow, MenuCommandsPostTheirMessages)
{
  struct Case { UINT cmd; UINT posted; };
  const Case cases [] = { { NARO_CMD_START_SERVICE, NARO_WM_SERVICE_START_AUTOSTOP }, { NARO_CMD_START_MANUAL_STOP, NARO_WM_SERVICE_START },
                          { NARO_CMD_STOP_SERVICE, NARO_WM_SERVICE_STOP }, { NARO_CMD_CHECK_FOR_UPDATES, NARO_WM_CHECK_FOR_UPDATES } };
  for (const Case& c : cases)
  {
    Send (WM_COMMAND, c.cmd);
    MSG m;
    // Commands are posted rather than carried out inside the handler. Removing the message leaves
    // the queue empty for the next case, whose unfiltered peek takes whatever comes first.
    ASSERT_TRUE (PeekMessageW (&m, NARO_Notify_hWnd, 0, 0, PM_REMOVE)) << c.cmd;
    EXPECT_EQ (m.message, c.posted) << c.cmd;
  }
  HWND main = MakeMainWindow ();
  Send (WM_COMMAND, NARO_CMD_EXIT);
  MSG m;
  // Exit reaches the main window as WM_CLOSE, not the notify window. The filter skips other
  // messages queued for that window.
  ASSERT_TRUE (PeekMessageW (&m, main, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  // A left click on the icon restores, and needs no frame itself.
  NARO_NoRedraw = false;
  Send (NARO_WM_NOTIFYICON, 0, WM_LBUTTONUP);
  EXPECT_TRUE (NARO_NoRedraw);
  ASSERT_TRUE (PeekMessageW (&m, NARO_Notify_hWnd, 0, 0, PM_REMOVE));
  EXPECT_EQ (m.message, static_cast<UINT> (NARO_WM_RESTORE));
}

TEST_F (ShellWindow, BalloonDecisionAndFields)
{
  struct Case { int level, notifications; bool focused, shown; };
  // Level 0 is shown whatever the setting. For levels 1 and 2, setting 0 suppresses the balloon, 1
  // shows it, and 2 shows it only while unfocused.
  const Case cases [] = {
    { 0, 0, true, true }, { 0, 1, false, true }, { 0, 2, true, true },
    { 1, 0, false, false }, { 1, 1, true, true }, { 1, 2, true, false }, { 1, 2, false, true },
    { 2, 0, false, false }, { 2, 1, false, true }, { 2, 2, true, false }, { 2, 2, false, true },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Notify_BalloonShown (c.level, c.notifications, c.focused), c.shown)
      << "level " << c.level << " notifications " << c.notifications << " focused " << c.focused;

  NARO_RegistrySettings::GetInstance ().iNotifications = 1;
  NARO_Notify_ShowBalloon (1, std::wstring (300, L'a'), std::wstring (100, L't'));
  ASSERT_EQ (ShellCalls ().size (), 1u);
  const NOTIFYICONDATAW& d = ShellCalls () [0].data;
  EXPECT_EQ (ShellCalls () [0].message, static_cast<DWORD> (NIM_MODIFY));
  EXPECT_EQ (d.uFlags, 0x50u);
  EXPECT_EQ (d.dwInfoFlags, 0x90u) << "level 1 is silent";
  // szInfo holds 256 units and szInfoTitle 64, each including the terminator, so 300 and 100
  // characters are cut to 255 and 63.
  EXPECT_EQ (wcslen (d.szInfo), 255u);
  EXPECT_EQ (wcslen (d.szInfoTitle), 63u);

  std::wstring pair (254, L'a');
  pair += L"\xD83D\xDE00";  // unit 255 is a leading surrogate
  pair += L"tail";
  NARO_Notify_ShowBalloon (2, pair, L"t");
  // A plain cut at 255 would keep the 254 letters plus the first half of the pair, so that half is
  // dropped too.
  EXPECT_EQ (wcslen (ShellCalls () [1].data.szInfo), 254u) << "no half character";
  EXPECT_EQ (ShellCalls () [1].data.dwInfoFlags, 0x80u);

  NARO_RegistrySettings::GetInstance ().iNotifications = 0;
  NARO_Notify_ShowBalloon (1, L"never", L"t");
  // The list was not cleared, so 2 counts the two balloons above and nothing new.
  EXPECT_EQ (ShellCalls ().size (), 2u) << "\"Never\" shows no service notice";
}
