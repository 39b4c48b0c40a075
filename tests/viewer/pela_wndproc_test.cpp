// The notification window's procedure on real windows of this process.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <pela_notify.h>
#include <pela_settings.h>
#include <pela_state.h>
#include <pela_viewer.h>
#include <pela_wndproc.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Sends messages to a real notification window and checks what its procedure does to the
  // viewer's state, the main window, the message queue and the tray icon. Shell calls go to
  // RecordShell, which keeps them in g_shell. Sending runs the procedure before Send returns, so
  // most effects can be checked at once, while follow-up messages it posts are looked for with
  // Posted. NARO_ImGui_hWnd stays null unless a case points it at m_main. The state and settings
  // belong to the process, so SetUp and TearDown reset what the cases change.
  struct ShellCall { DWORD message; UINT flags; std::wstring tip; };
  std::vector<ShellCall> g_shell;
  // Copies the tip, since the data belongs to the caller, and returns TRUE so that the caller
  // takes the shell call as done.
  BOOL WINAPI RecordShell (DWORD message, PNOTIFYICONDATAW data)
  {
    g_shell.push_back ({ message, data->uFlags, data->szTip });
    return TRUE;
  }

  // Whether a message is waiting for a window (removed when found).
  bool Posted (HWND hWnd, UINT msg)
  {
    MSG m;
    // The filter lets just this one message through. It is taken off the queue without being
    // dispatched, so the restore, dialog or capture it asks for does not run.
    return PeekMessageW (&m, hWnd, msg, msg, PM_REMOVE) != FALSE;
  }

  class ViewerWndProc : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // A class name can be registered only once in a process, so the flag outlives the single
      // test. It stays false after a failure, and the next SetUp tries again.
      static bool registered = false;
      if (!registered)
      {
        WNDCLASSEXW wc = { sizeof (wc) };
        wc.style = CS_CLASSDC;
        wc.lpfnWndProc = NARO_Notify_WndProc;
        wc.lpszClassName = PELA_NOTIFY_CLASS;
        registered = RegisterClassExW (&wc) != 0;
      }
      NARO_Notify_hWnd = CreateWindowExW (WS_EX_NOACTIVATE, PELA_NOTIFY_CLASS, PELA_NOTIFY_TITLE, WS_MINIMIZE, 0, 0, 0, 0,
                                          nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE (NARO_Notify_hWnd, nullptr);
      // The system's STATIC class gives a real top-level window without registering another class.
      // It belongs to this process, which makes it an acceptable sender for the path records.
      m_main = CreateWindowExW (0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 50, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
      g_shell.clear ();
      PELA_Notify_SetShellFunction (RecordShell);
      PELA_State_s& st = PELA_State ();
      st.quit = false;
      st.skipFrame = false;
      st.extraFrames = 0;
      st.hiddenToTray = false;
      st.centreOnCursorMonitor = false;
      st.pendingPath.clear ();
      m_closeToTray = PELA_RegistrySettings::GetInstance ().bCloseToTray;
    }
    void TearDown (void) override
    {
      PELA_RegistrySettings::GetInstance ().bCloseToTray = m_closeToTray;
      // The global handles are cleared before their windows are destroyed, so messages sent during
      // the destruction do not find a dying window through them.
      NARO_ImGui_hWnd = nullptr;
      DestroyWindow (m_main);
      HWND n = NARO_Notify_hWnd;
      NARO_Notify_hWnd = nullptr;
      DestroyWindow (n);
      MSG m;
      // Drops what is still queued for this thread without dispatching it, so no leftover request
      // runs in a later case.
      while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) { }
      PELA_Notify_SetShellFunction (nullptr);
      // The session-end case leaves this set.
      PELA_State ().quit = false;
    }
    // The window belongs to the calling thread, so SendMessageW calls the procedure directly and
    // returns its result.
    LRESULT Send (UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW (NARO_Notify_hWnd, msg, w, l); }
    // Sends a fixed record of 260 units, 520 bytes, whatever the length of the text, which may be
    // at most 259 units if a NUL is to follow. withNul false overwrites the whole buffer with x,
    // text included; data false keeps the size but passes a null pointer.
    LRESULT SendPath (HWND sender, ULONG_PTR tag, const std::wstring& text, bool withNul = true, bool data = true)
    {
      std::vector<wchar_t> buffer (260, L'\0');
      std::copy (text.begin (), text.end (), buffer.begin ());
      if (!withNul)
        std::fill (buffer.begin (), buffer.end (), L'x');
      COPYDATASTRUCT cds = { tag, 520, data ? buffer.data () : nullptr };
      return Send (WM_COPYDATA, reinterpret_cast<WPARAM> (sender), reinterpret_cast<LPARAM> (&cds));
    }
    HWND m_main = nullptr;
    bool m_closeToTray = false;
  };
}

TEST_F (ViewerWndProc, PathRecordsThatDoNotQualifyAreRefused)
{
  struct Case { const char* name; HWND sender; ULONG_PTR tag; bool nul; bool data; };
  // Each record differs in one point from the accepted one, which has m_main as sender, tag 13, a
  // NUL and data, so a refusal can be put down to that point.
  const Case cases [] = {
    { "tag 12",                 m_main,             12, true,  true },
    { "no data",                m_main,             13, true,  false },
    { "260 units without NUL",  m_main,             13, false, true },
    { "no sender",              nullptr,            13, true,  true },
    { "sender of another image", GetDesktopWindow (), 13, true, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.name);
    EXPECT_EQ (SendPath (c.sender, c.tag, L"C:\\img.png", c.nul, c.data), 0);
    EXPECT_TRUE (PELA_State ().pendingPath.empty ());
  }
}

TEST_F (ViewerWndProc, AcceptedPathBecomesPendingAndShowsTheWindow)
{
  NARO_ImGui_hWnd = m_main;
  // With its NUL this fills all 260 units of the record, the longest path that fits.
  const std::wstring path = L"C:\\" + std::wstring (256, L'p');   // 259 units
  ShowWindow (m_main, SW_MINIMIZE);
  EXPECT_EQ (SendPath (m_main, 13, path), 1);
  EXPECT_EQ (PELA_State ().pendingPath, path);
  EXPECT_FALSE (IsIconic (m_main));                                 // minimised -> restored

  ShowWindow (m_main, SW_HIDE);
  PELA_State ().hiddenToTray = true;
  EXPECT_EQ (SendPath (m_main, 13, L"D:\\b.png"), 1);
  EXPECT_TRUE (IsWindowVisible (m_main));                           // hidden -> shown
  EXPECT_FALSE (PELA_State ().hiddenToTray);
  EXPECT_EQ (PELA_State ().pendingPath, L"D:\\b.png");
}

TEST_F (ViewerWndProc, MinimiseHideAndRestore)
{
  NARO_ImGui_hWnd = m_main;
  ShowWindow (m_main, SW_SHOW);
  PELA_RegistrySettings::GetInstance ().bCloseToTray = false;
  Send (PELA_WM_MINIMIZE);
  // The window need not be minimised when Send returns, so the state is awaited for up to five
  // seconds. The peek lets messages sent to this thread be delivered, and PM_NOREMOVE leaves the
  // posted ones in the queue.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { MSG m; PeekMessageW (&m, nullptr, 0, 0, PM_NOREMOVE); return IsIconic (m_main) != FALSE; },
                                  std::chrono::seconds (5)));
  EXPECT_FALSE (PELA_State ().hiddenToTray);

  Send (PELA_WM_RESTORE);
  EXPECT_FALSE (IsIconic (m_main));
  EXPECT_FALSE (PELA_State ().centreOnCursorMonitor);   // it was minimised

  Send (PELA_WM_RESTORE);                               // visible: recentre on the cursor's monitor
  EXPECT_TRUE (PELA_State ().centreOnCursorMonitor);

  // The same message now hides the window instead of minimising it, and hiddenToTray records that.
  PELA_RegistrySettings::GetInstance ().bCloseToTray = true;
  Send (PELA_WM_MINIMIZE);
  EXPECT_FALSE (IsWindowVisible (m_main));
  EXPECT_TRUE (PELA_State ().hiddenToTray);
}

TEST_F (ViewerWndProc, MessagesBeforeTheMainWindowExistChangeNothing)
{
  // NARO_ImGui_hWnd is still null here, so there is no window to act on, and no frames are asked
  // for either.
  EXPECT_EQ (Send (PELA_WM_MINIMIZE), 0);
  EXPECT_EQ (Send (PELA_WM_RESTORE), 0);
  EXPECT_EQ (PELA_State ().extraFrames, 0);
}

TEST_F (ViewerWndProc, SessionEnd)
{
  EXPECT_EQ (Send (WM_QUERYENDSESSION), 1);
  // A zero wParam says the session is not ending after all, so the viewer must keep running; only
  // the nonzero one below sets quit.
  Send (WM_ENDSESSION, 0);
  EXPECT_FALSE (PELA_State ().quit.load ());
  Send (WM_ENDSESSION, 1);
  EXPECT_TRUE (PELA_State ().quit.load ());
}

TEST_F (ViewerWndProc, OnlyIconQueriesCopyDataAndSessionQueriesAreFullyHandled)
{
  // The result 1 goes together with skipFrame: an icon query gives no reason to draw.
  EXPECT_EQ (Send (WM_GETICON), 1);
  EXPECT_TRUE (PELA_State ().skipFrame);
  PELA_State ().skipFrame = false;
  EXPECT_EQ (Send (PELA_WM_REDRAW_1), 0);
  EXPECT_EQ (Send (WM_POWERBROADCAST, PBT_APMSUSPEND), 0);
}

TEST_F (ViewerWndProc, TimersAskForFramesUnlessTheHoverTipHasNothingToShow)
{
  Send (WM_TIMER, 1999);
  EXPECT_EQ (PELA_State ().extraFrames, 3);
  // Cleared so that the next check sees only what the hover timer does. With no tip to show it
  // adds no frames and marks the frame to be skipped.
  PELA_State ().extraFrames = 0;
  Send (WM_TIMER, PELA_TIMER_HOVER_TIP);
  EXPECT_EQ (PELA_State ().extraFrames, 0);
  EXPECT_TRUE (PELA_State ().skipFrame);
}

TEST_F (ViewerWndProc, HidRemovalWithoutAControllerIsIgnored)
{
  ovtest::LogCapture log;
  DEV_BROADCAST_DEVICEINTERFACE_W dev = { };
  dev.dbcc_size = sizeof (dev);
  dev.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  dev.dbcc_classguid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };
  // The removal must leave no line in the log. The arrival sent next with the same record is
  // logged, which shows that the device class is recognised and the silence is not caused by a
  // malformed record.
  Send (WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM> (&dev));
  EXPECT_FALSE (log.has ("HID device"));
  Send (WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM> (&dev));
  EXPECT_TRUE (log.has ("A HID device has arrived"));
}

TEST_F (ViewerWndProc, ALoadThatEndedWithoutAnImage)
{
  // A load still marked as running with none pending, and a preview on screen. The notice has to
  // end both flags and ask for three frames, so that the change gets drawn.
  PELA_Viewer ().loading = true;
  PELA_Viewer ().loadPending = false;
  PELA_Viewer ().previewWhileLoading = true;
  Send (PELA_WM_WORKER_NOTICE, 0, 0);
  EXPECT_FALSE (PELA_Viewer ().loading);
  EXPECT_FALSE (PELA_Viewer ().previewWhileLoading);
  EXPECT_EQ (PELA_State ().extraFrames, 3);
}

TEST_F (ViewerWndProc, TrayAndMenu)
{
  NARO_ImGui_hWnd = m_main;
  // The icon's callback carries the mouse message in lParam. The procedure posts the restore to
  // itself instead of acting within the callback.
  Send (PELA_WM_NOTIFY_ICON, 0, WM_LBUTTONUP);
  EXPECT_TRUE (Posted (NARO_Notify_hWnd, PELA_WM_RESTORE));
  Send (WM_COMMAND, PELA_CMD_CAPTURE_SCREEN);
  EXPECT_TRUE (Posted (NARO_Notify_hWnd, PELA_WM_CAPTURE_SCREEN));
  Send (WM_COMMAND, PELA_CMD_CAPTURE_REGION);
  EXPECT_TRUE (Posted (NARO_Notify_hWnd, PELA_WM_CAPTURE_REGION));
  Send (WM_COMMAND, PELA_CMD_OPEN);
  EXPECT_TRUE (Posted (NARO_Notify_hWnd, PELA_WM_OPEN_FILE_DIALOG));
  // Exit is posted to the main window as WM_CLOSE, unlike the commands above, which come back to
  // the notification window.
  Send (WM_COMMAND, PELA_CMD_EXIT);
  EXPECT_TRUE (Posted (m_main, WM_CLOSE));

  // The log capture has to exist before the request is sent, because the capture runs inside Send.
  ovtest::LogCapture log;
  Send (PELA_WM_CAPTURE_SCREEN);
  EXPECT_EQ (log.count ("Received request to capture screen..."), 1u);
  // The capture itself ran (or failed with its toast): leave no capture state behind.
  PELA_RegistrySettings::GetInstance ()._snipping = PELA_RegistrySettings::GetInstance ()._snipEndRequested = false;
  // The toast list is shared by the process, so a toast from a failed capture would still be there
  // in later cases.
  NARO_UI_Toasts ().clear ();
}

TEST_F (ViewerWndProc, IconAndMenu)
{
  ASSERT_TRUE (NARO_Notify_CreateIcon ());
  ASSERT_EQ (g_shell.size (), 1u);
  EXPECT_EQ (g_shell [0].message, DWORD (NIM_ADD));
  // 0x87 is NIF_MESSAGE 1, NIF_ICON 2, NIF_TIP 4 and NIF_SHOWTIP 0x80 together.
  EXPECT_EQ (g_shell [0].flags, 0x87u);
  EXPECT_EQ (g_shell [0].tip, L"PELA");
  EXPECT_EQ (NARO_NotifyIconData.cbSize, sizeof (NOTIFYICONDATAW));
  EXPECT_EQ (NARO_NotifyIconData.uID, 4912u);
  EXPECT_EQ (NARO_NotifyIconData.uCallbackMessage, 1360u);
  EXPECT_EQ (NARO_NotifyIconData.uVersion, 4u);

  ASSERT_NE (PELA_TaskbarCreatedMessage (), 0u);
  g_shell.clear ();
  // The shell broadcasts this message when it has made a new taskbar, which has lost the icon. The
  // delete before the add keeps a taskbar that still has it from getting a second one.
  Send (PELA_TaskbarCreatedMessage ());
  ASSERT_EQ (g_shell.size (), 2u);   // the icon comes back once
  EXPECT_EQ (g_shell [0].message, DWORD (NIM_DELETE));
  EXPECT_EQ (g_shell [1].message, DWORD (NIM_ADD));
  EXPECT_EQ (g_shell [1].tip, L"PELA");

  g_shell.clear ();
  // Here the icon is only modified, with NIF_ICON as the single flag, so its tip and callback are
  // left as they were.
  Send (PELA_TaskbarButtonCreatedMessage ());
  ASSERT_EQ (g_shell.size (), 1u);
  EXPECT_EQ (g_shell [0].message, DWORD (NIM_MODIFY));
  EXPECT_EQ (g_shell [0].flags, UINT (NIF_ICON));

  ASSERT_TRUE (NARO_Notify_CreateMenu ());
  // The commands in menu order, with 0 for the entry that has no command id. A new or moved entry
  // has to be changed here too.
  const UINT ids [] = { 4915, 4916, 0, 4914, 4913 };
  ASSERT_EQ (GetMenuItemCount (NARO_NotifyMenu), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ (GetMenuItemID (NARO_NotifyMenu, i), ids [i] == 0 ? 0u : ids [i]) << i;
  // Done while RecordShell is still installed, so the delete is recorded and does not go to the
  // real shell.
  NARO_Notify_DeleteIcon ();
}
