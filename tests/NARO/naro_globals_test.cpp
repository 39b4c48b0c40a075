// Shell helpers of the globals: the main-window focus test and the drop-target registration.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include <NARO/naro_globals.h>
#include <utility/naro_imgui/naro_imgui_droptarget.h>
#include <utility/naro_imgui/naro_imgui_gamepad.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/ov_utility/naro_process_state.h>

// Creates small unshown STATIC windows and checks the focus test and the OLE drop target against
// them. Both tests steer the code under test through the global NARO_ImGui_hWnd, so each saves
// that handle first and puts it back at the end. The second test walks one registration from no
// window to window a, on to window b and then to none, so its steps depend on their order.
TEST (Globals, MainWindowFocus)
{
  HWND saved = NARO_ImGui_hWnd;
  NARO_ImGui_hWnd = nullptr;
  NARO_ImGui_FocusedHwnd = nullptr;
  EXPECT_FALSE (NARO_IsMainWindowFocused ()) << "no main window yet";
  HWND main = CreateWindowExW (0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExW (0, L"STATIC", L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  NARO_ImGui_hWnd = main;
  // A valid main window is not enough for true: the focused handle has to be that same window.
  NARO_ImGui_FocusedHwnd = other;
  EXPECT_FALSE (NARO_IsMainWindowFocused ()) << "another launcher window has the focus";
  NARO_ImGui_FocusedHwnd = main;
  EXPECT_TRUE (NARO_IsMainWindowFocused ());
  NARO_ImGui_FocusedHwnd = nullptr;
  DestroyWindow (other);
  DestroyWindow (main);
  NARO_ImGui_hWnd = saved;
}

TEST (Globals, DropTargetRegistersOncePerWindow)
{
  // RegisterDragDrop works only on a thread where OLE is initialised, so this comes before the
  // first Register.
  OleInitialize (nullptr);
  HWND saved = NARO_ImGui_hWnd;
  NARO_DragDropManager& dd = NARO_DragDropManager::GetInstance ();
  NARO_ImGui_hWnd = nullptr;
  EXPECT_FALSE (dd.Register ()) << "no main window";

  HWND a = CreateWindowExW (0, L"STATIC", L"a", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW (0, L"STATIC", L"b", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  NARO_ImGui_hWnd = a;
  ASSERT_TRUE (dd.Register ());
  DropTarget* first = dd.target;
  EXPECT_TRUE (dd.Register ()) << "a second call for the same window";
  EXPECT_EQ (dd.target, first) << "registers nothing new";
  ASSERT_EQ (first->formats.size (), 3u);
  EXPECT_EQ (first->formats [0].cfFormat, CF_UNICODETEXT);
  EXPECT_EQ (first->formats [1].cfFormat, CF_HDROP);
  EXPECT_EQ (first->formats [2].cfFormat, CF_TEXT);
  EXPECT_EQ (first->formats [0].tymed, static_cast<DWORD> (TYMED_HGLOBAL));
  EXPECT_EQ (first->formats [0].lindex, -1);

  // The system holds the registration: a second one on the window is refused.
  IDropTarget* probe = first;
  EXPECT_EQ (RegisterDragDrop (a, probe), DRAGDROP_E_ALREADYREGISTERED);

  // A new main window takes the target over; the old window is free again.
  NARO_ImGui_hWnd = b;
  ASSERT_TRUE (dd.Register ());
  EXPECT_EQ (dd.window, b);
  // The direct system call is a probe: it would return S_OK if a were still registered.
  EXPECT_EQ (RevokeDragDrop (a), DRAGDROP_E_NOTREGISTERED);

  dd.Revoke (a);
  EXPECT_NE (dd.target, nullptr) << "revoking another window does nothing";
  dd.Revoke (b);
  EXPECT_EQ (dd.target, nullptr);
  // Shows that Revoke reached the system and did not merely clear its own pointer.
  EXPECT_EQ (RevokeDragDrop (b), DRAGDROP_E_NOTREGISTERED);
  DestroyWindow (a);
  DestroyWindow (b);
  NARO_ImGui_hWnd = saved;
}
