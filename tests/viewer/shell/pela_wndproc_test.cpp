// The notification window's procedure on real windows of this process.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <imgui.h>

#include <shell/pela_notify.h>
#include <shell/pela_settings.h>
#include <shell/pela_state.h>
#include <shell/pela_style.h>
#include <shell/pela_viewer.h>
#include <shell/pela_wndproc.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

namespace
{
  // Calls the notification window's procedure through messages sent to a real window of its class
  // and checks what it leaves behind: the shared viewer state, the pending path, posted messages,
  // log lines and recorded system calls. SetUp makes that window and a plain second one that can
  // play the main window, and resets the shared state. The main window handle stays null until a
  // test sets it, so tests can also cover the time before that window exists. Recorders stand in
  // for the tray, the window attributes and the device notifications, and are taken out again
  // before their data goes away.
  struct ShellCall { DWORD message; UINT flags; std::wstring tip; };
  std::vector<ShellCall> g_shell;
  BOOL WINAPI RecordTrayShell (DWORD message, PNOTIFYICONDATAW data)
  {
    // The tip is copied into a string, so the record stays valid when the caller changes or drops
    // its structure.
    g_shell.push_back ({ message, data->uFlags, data->szTip });
    return TRUE;
  }

  // Whether a message is waiting for a window (removed when found).
  bool Posted (HWND hWnd, UINT msg)
  {
    // The filter runs from msg to msg, so other waiting messages stay in the queue. As the match
    // is removed, a second call is true only if the message was posted twice.
    MSG m;
    return PeekMessageW (&m, hWnd, msg, msg, PM_REMOVE) != FALSE;
  }

  class ViewerWndProc : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // A window class can be registered once per process under its name, and a second attempt
      // would fail. A failed registration leaves the flag false, so the next test tries again.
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
      // A plain STATIC window of this process. It is not yet assigned to NARO_ImGui_hWnd; tests
      // that need a main window do that themselves.
      m_main = CreateWindowExW (0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 50, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
      g_shell.clear ();
      // Installed before any test body runs, so creating an icon is recorded and no real tray icon
      // appears.
      PELA_Notify_SetShellFunction (RecordTrayShell);
      PELA_State_s& st = PELA_State ();
      st.quit = false;
      st.skipFrame = false;
      st.extraFrames = 0;
      st.hiddenToTray = false;
      st.centreOnCursorMonitor = false;
      PELA_Viewer ().path_to_open.clear ();
      // The user setting is kept here because some tests switch it, and TearDown puts it back.
      m_closeToTray = PELA_RegistrySettings::GetInstance ().bCloseToTray;
    }
    void TearDown (void) override
    {
      PELA_RegistrySettings::GetInstance ().bCloseToTray = m_closeToTray;
      // Cleared before the window is destroyed, so the procedure cannot reach a main window that
      // no longer exists.
      NARO_ImGui_hWnd = nullptr;
      DestroyWindow (m_main);
      HWND n = NARO_Notify_hWnd;
      // DestroyWindow sends messages to the procedure while it runs, and by then the shared handle
      // is already null; the local copy is what gets destroyed.
      NARO_Notify_hWnd = nullptr;
      DestroyWindow (n);
      MSG m;
      // Empties the thread's queue, so a message posted by one test is not found by Posted in the
      // next.
      while (PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE)) { }
      PELA_Notify_SetShellFunction (nullptr);
      PELA_State ().quit = false;
    }
    // The window belongs to this thread, so the procedure has finished and its result is known
    // when Send returns.
    LRESULT Send (UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW (NARO_Notify_hWnd, msg, w, l); }
    LRESULT SendPath (HWND sender, ULONG_PTR tag, const std::wstring& text, bool withNul = true, bool data = true)
    {
      // The record has a fixed size of 260 units, zero-filled, so a text of up to 259 units is
      // terminated by what remains. A longer text would leave no NUL, and one above 260 would not
      // fit the buffer.
      std::vector<wchar_t> buffer (260, L'\0');
      std::copy (text.begin (), text.end (), buffer.begin ());
      // Overwrites the whole buffer, the text included, so that no NUL is left anywhere in it.
      if (!withNul)
        std::fill (buffer.begin (), buffer.end (), L'x');
      // 520 is the size in bytes: 260 units of 2 bytes each. The size stays the same when the data
      // pointer is null, so that case differs in the pointer alone.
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
  // Each row breaks one condition of a record that would be accepted: tag 13, data present, a NUL
  // inside, and a sender window from the same program. The desktop window belongs to another
  // process and stands for a foreign sender.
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
    // The result 0 tells the sender that the path was not taken; an accepted one gives 1.
    EXPECT_EQ (SendPath (c.sender, c.tag, L"C:\\img.png", c.nul, c.data), 0);
    EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());
  }
}

TEST_F (ViewerWndProc, AcceptedPathBecomesPendingAndShowsTheWindow)
{
  NARO_ImGui_hWnd = m_main;
  // Three units of drive prefix and 256 letters make 259, the longest path that still leaves room
  // for the NUL in a record of 260.
  const std::wstring path = L"C:\\" + std::wstring (256, L'p');   // 259 units
  ShowWindow (m_main, SW_MINIMIZE);
  EXPECT_EQ (SendPath (m_main, 13, path), 1);
  EXPECT_EQ (PELA_Viewer ().path_to_open, path);
  EXPECT_FALSE (IsIconic (m_main));                                 // minimised -> restored

  ShowWindow (m_main, SW_HIDE);
  // Set by hand to imitate a window that was closed to the tray; accepting a path must clear it
  // together with showing the window.
  PELA_State ().hiddenToTray = true;
  EXPECT_EQ (SendPath (m_main, 13, L"D:\\b.png"), 1);
  EXPECT_TRUE (IsWindowVisible (m_main));                           // hidden -> shown
  EXPECT_FALSE (PELA_State ().hiddenToTray);
  // The newer path replaces the one still pending from the first message.
  EXPECT_EQ (PELA_Viewer ().path_to_open, L"D:\\b.png");
}

TEST_F (ViewerWndProc, MinimiseHideAndRestore)
{
  NARO_ImGui_hWnd = m_main;
  ShowWindow (m_main, SW_SHOW);
  PELA_RegistrySettings::GetInstance ().bCloseToTray = false;
  Send (PELA_WM_MINIMIZE);
  // Minimising may need messages to be handled first. The peek lets the thread deal with them
  // while it waits, and PM_NOREMOVE leaves posted ones in the queue.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { MSG m; PeekMessageW (&m, nullptr, 0, 0, PM_NOREMOVE); return IsIconic (m_main) != FALSE; },
                                  std::chrono::seconds (5)));
  EXPECT_FALSE (PELA_State ().hiddenToTray);

  Send (PELA_WM_RESTORE);
  EXPECT_FALSE (IsIconic (m_main));
  // Restoring a minimised window keeps its place; the next request finds the window already
  // visible and asks for recentring instead.
  EXPECT_FALSE (PELA_State ().centreOnCursorMonitor);   // it was minimised

  Send (PELA_WM_RESTORE);                               // visible: recentre on the cursor's monitor
  EXPECT_TRUE (PELA_State ().centreOnCursorMonitor);

  PELA_RegistrySettings::GetInstance ().bCloseToTray = true;
  // With closing to the tray on, the same message hides the window instead of minimising it.
  Send (PELA_WM_MINIMIZE);
  EXPECT_FALSE (IsWindowVisible (m_main));
  EXPECT_TRUE (PELA_State ().hiddenToTray);
}

TEST_F (ViewerWndProc, MessagesBeforeTheMainWindowExistChangeNothing)
{
  // NARO_ImGui_hWnd is still null here, as SetUp does not assign it, so both requests have no
  // window to act on.
  EXPECT_EQ (Send (PELA_WM_MINIMIZE), 0);
  EXPECT_EQ (Send (PELA_WM_RESTORE), 0);
  // No frames may be requested either, as there is nothing to draw them in.
  EXPECT_EQ (PELA_State ().extraFrames, 0);
}

TEST_F (ViewerWndProc, SessionEnd)
{
  // Answering 1 lets Windows go on with ending the session. The query alone does not make the
  // program quit, as another program may still refuse.
  EXPECT_EQ (Send (WM_QUERYENDSESSION), 1);
  // A zero wParam means that the session is not ending after all, so the quit flag must stay
  // clear; the non-zero one below sets it.
  Send (WM_ENDSESSION, 0);
  EXPECT_FALSE (PELA_State ().quit.load ());
  Send (WM_ENDSESSION, 1);
  EXPECT_TRUE (PELA_State ().quit.load ());
}

TEST_F (ViewerWndProc, OnlyIconQueriesCopyDataAndSessionQueriesAreFullyHandled)
{
  // The result 1 marks the message as fully handled, and skipFrame shows that such a query is no
  // reason to draw.
  EXPECT_EQ (Send (WM_GETICON), 1);
  EXPECT_TRUE (PELA_State ().skipFrame);
  PELA_State ().skipFrame = false;
  // Messages that are acted on but not claimed as handled give 0.
  EXPECT_EQ (Send (PELA_WM_REDRAW_1), 0);
  EXPECT_EQ (Send (WM_POWERBROADCAST, PBT_APMSUSPEND), 0);
}

TEST_F (ViewerWndProc, TimersAskForFramesUnlessTheHoverTipHasNothingToShow)
{
  // A timer id with no special meaning in this test still asks for 3 frames.
  Send (WM_TIMER, 1999);
  EXPECT_EQ (PELA_State ().extraFrames, 3);
  // Reset so that the check below shows what the hover timer itself adds, and not the 3 frames
  // from before.
  PELA_State ().extraFrames = 0;
  Send (WM_TIMER, PELA_TIMER_HOVER_TIP);
  EXPECT_EQ (PELA_State ().extraFrames, 0);
  // With no tip to show, the wake-up is marked as not worth a frame.
  EXPECT_TRUE (PELA_State ().skipFrame);
}

TEST_F (ViewerWndProc, HidRemovalWithoutAControllerIsIgnored)
{
  ovtest::LogCapture log;
  DEV_BROADCAST_DEVICEINTERFACE_W dev = { };
  dev.dbcc_size = sizeof (dev);
  dev.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // The interface class of HID devices, by which the procedure tells them from other devices.
  dev.dbcc_classguid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };
  Send (WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM> (&dev));
  EXPECT_FALSE (log.has ("HID device"));
  Send (WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM> (&dev));
  // The arrival uses the same record and is logged, so the silence above comes from there being no
  // controller and not from a record that was not recognised.
  EXPECT_TRUE (log.has ("A HID device has arrived"));
}

TEST_F (ViewerWndProc, ALoadThatEndedWithoutAnImage)
{
  PELA_Viewer ().loading = true;
  // No result is waiting, so the notice can only mean that the load ended without an image.
  PELA_Viewer ().loadPending = false;
  PELA_Viewer ().previewWhileLoading = true;
  Send (PELA_WM_WORKER_NOTICE, 0, 0);
  EXPECT_FALSE (PELA_Viewer ().loading);
  EXPECT_FALSE (PELA_Viewer ().previewWhileLoading);
  // The frames are needed to redraw the window without its loading display.
  EXPECT_EQ (PELA_State ().extraFrames, 3);
}

TEST_F (ViewerWndProc, TrayAndMenu)
{
  NARO_ImGui_hWnd = m_main;
  // For a tray icon message the mouse action arrives in lParam.
  Send (PELA_WM_NOTIFY_ICON, 0, WM_LBUTTONUP);
  // The procedure posts the request instead of acting at once, so Posted can find it and take it
  // out before it is carried out. The menu commands below follow the same pattern.
  EXPECT_TRUE (Posted (NARO_Notify_hWnd, PELA_WM_RESTORE));
  Send (WM_COMMAND, PELA_CMD_CAPTURE_SCREEN);
  EXPECT_TRUE (Posted (NARO_Notify_hWnd, PELA_WM_CAPTURE_SCREEN));
  Send (WM_COMMAND, PELA_CMD_CAPTURE_REGION);
  EXPECT_TRUE (Posted (NARO_Notify_hWnd, PELA_WM_CAPTURE_REGION));
  Send (WM_COMMAND, PELA_CMD_OPEN);
  EXPECT_TRUE (Posted (NARO_Notify_hWnd, PELA_WM_OPEN_FILE_DIALOG));
  Send (WM_COMMAND, PELA_CMD_EXIT);
  // Exit goes to the main window as a close request. Taking it out of the queue here keeps m_main
  // alive for the rest of the test.
  EXPECT_TRUE (Posted (m_main, WM_CLOSE));

  ovtest::LogCapture log;
  // Sent directly this time, so the request is carried out and its log line can be counted.
  Send (PELA_WM_CAPTURE_SCREEN);
  EXPECT_EQ (log.count ("Received request to capture screen..."), 1u);
  // The capture itself ran (or failed with its toast): leave no capture state behind.
  PELA_RegistrySettings::GetInstance ()._snipping = PELA_RegistrySettings::GetInstance ()._snipEndRequested = false;
  NARO_UI_Toasts ().clear ();
}

TEST_F (ViewerWndProc, IconAndMenu)
{
  ASSERT_TRUE (NARO_Notify_CreateIcon ());
  // One call to the shell is expected for the creation, with the complete icon data in it.
  ASSERT_EQ (g_shell.size (), 1u);
  EXPECT_EQ (g_shell [0].message, DWORD (NIM_ADD));
  // 0x87 is NIF_MESSAGE, NIF_ICON, NIF_TIP and NIF_SHOWTIP together: 1 + 2 + 4 + 0x80.
  EXPECT_EQ (g_shell [0].flags, 0x87u);
  EXPECT_EQ (g_shell [0].tip, L"PELA");
  EXPECT_EQ (NARO_NotifyIconData.cbSize, sizeof (NOTIFYICONDATAW));
  EXPECT_EQ (NARO_NotifyIconData.uID, 4912u);
  EXPECT_EQ (NARO_NotifyIconData.uCallbackMessage, 1360u);
  EXPECT_EQ (NARO_NotifyIconData.uVersion, 4u);

  // Registering a message name gives 0 on failure, and sending message 0 would then test nothing.
  ASSERT_NE (PELA_TaskbarCreatedMessage (), 0u);
  g_shell.clear ();
  // Explorer broadcasts this message when it has created the taskbar anew, and icons added before
  // are gone by then.
  Send (PELA_TaskbarCreatedMessage ());
  ASSERT_EQ (g_shell.size (), 2u);   // the icon comes back once
  // The delete comes before the add, so an icon that does still exist is not added a second time
  // under the same id.
  EXPECT_EQ (g_shell [0].message, DWORD (NIM_DELETE));
  EXPECT_EQ (g_shell [1].message, DWORD (NIM_ADD));
  EXPECT_EQ (g_shell [1].tip, L"PELA");

  g_shell.clear ();
  Send (PELA_TaskbarButtonCreatedMessage ());
  ASSERT_EQ (g_shell.size (), 1u);
  EXPECT_EQ (g_shell [0].message, DWORD (NIM_MODIFY));
  // The icon image alone is refreshed; the tip and the callback stay as they were added.
  EXPECT_EQ (g_shell [0].flags, UINT (NIF_ICON));

  ASSERT_TRUE (NARO_Notify_CreateMenu ());
  // The ids in menu order, with 0 for the separator, which has no command of its own.
  const UINT ids [] = { 4915, 4916, 0, 4914, 4913 };
  ASSERT_EQ (GetMenuItemCount (NARO_NotifyMenu), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ (GetMenuItemID (NARO_NotifyMenu, i), ids [i] == 0 ? 0u : ids [i]) << i;
  // Done while the recorder is still installed, so the removal does not reach the real tray
  // either.
  NARO_Notify_DeleteIcon ();
}

namespace
{
  // Keeps the window as well, because the procedure may set attributes on more than one and the
  // test looks for the main one.
  struct AttributeCall { HWND hWnd; DWORD attribute; DWORD value; };
  std::vector<AttributeCall> g_attributes;
  HRESULT RecordWndAttribute (HWND hWnd, DWORD attribute, const void* value, DWORD size)
  {
    DWORD v = 0;
    // Copies 4 bytes at most; a shorter value fills the low bytes and leaves the rest zero.
    memcpy (&v, value, size < sizeof (v) ? size : sizeof (v));
    g_attributes.push_back ({ hWnd, attribute, v });
    return S_OK;
  }
  LONG WINAPI Windows11 (OSVERSIONINFOEXW* info)
  {
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    // Windows 11 starts at build 22000, and the border colour attribute exists from that build on.
    // Reporting a later build makes the result independent of the system the test runs on.
    info->dwBuildNumber  = 22631;
    return 0;
  }
  LRESULT Broadcast (const wchar_t* area)
  {
    // Goes to the notification window alone and not to every window on the desktop, and returns
    // after it has been handled.
    return SendMessageW (NARO_Notify_hWnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM> (area));
  }
}

// The light/dark switch rebuilds the viewer's own style and then the window chrome.
TEST_F (ViewerWndProc, ColourSetBroadcastRebuildsTheViewersStyleAndChrome)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const int savedStyle = s.iStyle;
  const bool savedCorners = s.bWin11Corners;
  ImGuiContext* ctx = ImGui::CreateContext ();
  NARO_ImGui_Win32System_s system;
  system.setWindowAttribute = RecordWndAttribute;
  // The local object is passed by address, so it is taken out again below before the test returns.
  NARO_ImGui_Win32_SetSystem (&system);
  NARO_Util_SetVersionProvider (Windows11);
  NARO_ImGui_hWnd = m_main;
  // Style 0 follows the light or dark setting of Windows, which is why the broadcast can change
  // it; the table further down uses 1 as a fixed theme.
  s.iStyle = 0;
  s.bWin11Corners = true;
  s.regKVAppsUseLightTheme.putValue (0);
  // Applies the dark theme first, so the later switch to light is a real change.
  PELA_ImGui_SetStyle ();
  ASSERT_FALSE (s._lightStyle);

  // What the light theme looks like, built apart.
  PELA_StyleIn_s light;
  light.appsUseLightTheme = 1;
  ImGuiStyle lightStyle;
  NARO_ImGuiColors_s program;
  // Built into a separate style object, so the expected colours do not come from the style under
  // test.
  PELA_BuildStyle (light, lightStyle, program);

  // The setting changes before the message is sent, as the message carries only the text and the
  // new value has to be read.
  s.regKVAppsUseLightTheme.putValue (1);
  // Drops whatever the set-up recorded, so the border colour found below comes from the broadcast.
  g_attributes.clear ();
  ovtest::LogCapture log;
  Broadcast (L"ImmersiveColorSet");
  EXPECT_TRUE (s._lightStyle);
  EXPECT_EQ (log.count ("Detected a color change through a ImmersiveColorSet broadcast."), 1u);
  const ImGuiStyle& now = ImGui::GetStyle ();
  EXPECT_EQ (now.Colors [ImGuiCol_ChildBg].x, lightStyle.Colors [ImGuiCol_ChildBg].x);
  EXPECT_EQ (now.Colors [ImGuiCol_ChildBg].z, lightStyle.Colors [ImGuiCol_ChildBg].z);
  for (ImGuiCol g : { ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive })
    EXPECT_EQ (now.Colors [g].w, 0.0f) << "the viewer's theme has no grips";
  const ImVec4 b = lightStyle.Colors [ImGuiCol_Border];
  // The channels are cut off, not rounded: 0.5 gives 127.5 and so 127. An exact comparison needs
  // the same conversion as the code that sets the colour.
  const DWORD border = RGB (static_cast<BYTE> (b.x * 255.0f), static_cast<BYTE> (b.y * 255.0f), static_cast<BYTE> (b.z * 255.0f));
  bool borderSet = false;
  // A later matching call overwrites the result of an earlier one, so what counts is the last
  // border colour the window received.
  for (const AttributeCall& a : g_attributes)
    if (a.hWnd == m_main && a.attribute == NARO_DWMWA_BORDER_COLOR)
      borderSet = a.value == border;
  EXPECT_TRUE (borderSet) << "the main window takes the new theme's border colour";

  // The same theme again, another text, or a fixed theme: nothing is rebuilt or refreshed.
  const struct { const char* why; int iStyle; int apps; const wchar_t* text; } nothing [] = {
    { "unchanged theme",   0, 1, L"ImmersiveColorSet" },
    { "another text",      0, 0, L"Environment" },
    { "a fixed theme",     1, 0, L"ImmersiveColorSet" },
  };
  // The rows run in order on the light theme left by the switch above: the first repeats that
  // theme, the other two change the setting but must not act on it.
  for (const auto& c : nothing)
  {
    s.iStyle = c.iStyle;
    s.regKVAppsUseLightTheme.putValue (c.apps);
    g_attributes.clear ();
    // The log still holds the line from the real switch, which would otherwise make the check
    // below fail.
    log.clear ();
    Broadcast (c.text);
    EXPECT_TRUE (g_attributes.empty ()) << c.why;
    EXPECT_FALSE (log.has ("ImmersiveColorSet broadcast")) << c.why;
  }

  s.regKVAppsUseLightTheme.putValue (0);
  s.iStyle = savedStyle;
  s.bWin11Corners = savedCorners;
  NARO_Util_SetVersionProvider (nullptr);
  // Taken out before the test returns, since system is a local variable and its address would no
  // longer be valid.
  NARO_ImGui_Win32_SetSystem (nullptr);
  ImGui::DestroyContext (ctx);
}

namespace
{
  std::vector<HWND> g_registered;
  std::vector<HDEVNOTIFY> g_unregistered;
  // Made-up handles count up from 0x100, so they are never null and the first (0x100) can be told
  // from the second (0x101).
  int g_nextHandle = 0x100;
}

// The start-up registration of the notification window for HID notifications: its handle
// stays in the helper, a later registration (the pump's) gives the earlier one back, and
// the shutdown's unregistration leaves none.
TEST_F (ViewerWndProc, HidNotificationsAreRegisteredOnTheNotificationWindow)
{
  NARO_GamePadSeam_s seam;
  // The lambda captures nothing and therefore writes to the vectors at namespace scope.
  seam.registerDeviceNotification = [] (HWND window) -> HDEVNOTIFY {
    g_registered.push_back (window);
    return reinterpret_cast<HDEVNOTIFY> (static_cast<intptr_t> (g_nextHandle++));
  };
  seam.unregisterDeviceNotification = [] (HDEVNOTIFY h) -> BOOL { g_unregistered.push_back (h); return TRUE; };
  // Installed before the first registration, so no real device notification is requested.
  NARO_GamePad_SetSeam (&seam);
  g_registered.clear ();
  g_unregistered.clear ();
  NARO_GamePadInputHelper& pad = NARO_GamePadInputHelper::GetInstance ();

  ASSERT_TRUE (PELA_DeviceNotification_Register ());
  ASSERT_EQ (g_registered.size (), 1u);
  EXPECT_EQ (g_registered [0], NARO_Notify_hWnd);
  EXPECT_EQ (pad.hWndMessages, NARO_Notify_hWnd);
  // Kept for comparison, because the second registration replaces the handle in the helper.
  const HDEVNOTIFY first = pad.hDevNotify.load ();
  EXPECT_NE (first, nullptr);

  ASSERT_TRUE (pad.RegisterDevNotification (NARO_Notify_hWnd));   // as the pump does when it starts
  // Exactly one handle is given back at this point, while the new one stays registered.
  ASSERT_EQ (g_unregistered.size (), 1u);
  EXPECT_EQ (g_unregistered [0], first) << "the earlier handle is given back, not lost";
  const HDEVNOTIFY second = pad.hDevNotify.load ();

  EXPECT_TRUE (pad.UnregisterDevNotification ());
  // Two registrations and two releases: each handle is returned once, in the order in which it was
  // handed out.
  ASSERT_EQ (g_unregistered.size (), 2u);
  EXPECT_EQ (g_unregistered [1], second);
  EXPECT_EQ (pad.hDevNotify.load (), nullptr);
  // The helper outlives this test and seam does not, so its address must not stay installed.
  NARO_GamePad_SetSeam (nullptr);
}
