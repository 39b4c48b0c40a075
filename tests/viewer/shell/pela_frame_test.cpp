// The main window's shortcuts acted on before a frame (F7 themes, F9 output format) and
// the settings tab's closing of other viewers, on the settings object of this process.
#include <gtest/gtest.h>

#include "shell/pela_viewer.h"
#include "store/pela_image_store.h"
#include "tab/pela_viewer_actions.h"
#include <cfloat>
#include <string>
#include <vector>

#include <imgui.h>

#include <harness/harness.h>
#include <shell/pela_frame.h>
#include <shell/pela_settings.h>
#include <shell/pela_settings_tab.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Runs the main window's frame code in this process and reads the results from the state it
  // shares: PELA_Frame, PELA_State, PELA_Viewer and the settings object. The first tests set a key
  // flag and call PELA_Frame_Prepare alone; later ones send input through UiHarness and draw whole
  // frames with PELA_Frame_Draw. That state outlives a test, so the fixtures reset the frame state
  // before and after. StoredDword reads the registry directly and gives 0xDEADBEEF for a value
  // that is missing or not a DWORD, which matches no theme number.
  DWORD StoredDword (const wchar_t* name)
  {
    DWORD v = 0, size = sizeof (v);
    if (RegGetValueW (HKEY_CURRENT_USER, ovtest::kViewerKey, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return v;
  }

  // Gives a test its own ImGui context and a default frame state. The settings object is not
  // reset, so a test sets the fields it depends on.
  class PelaFrame : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      ImGui::CreateContext ();
      PELA_Frame () = PELA_FrameState_s { };
    }
    void TearDown (void) override
    {
      ImGui::DestroyContext ();
      PELA_Frame () = PELA_FrameState_s { };
    }
  };
}

TEST_F (PelaFrame, F7FiveTimesComesBackToTheFirstThemeStoringEachStep)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // Both start equal so that no other choice is pending and F7 alone decides.
  s.iStyle = s.iStyleTemp = 1;
  for (int expected : { 2, 3, 4, 0, 1 })
  {
    // Prepare uses the press up, so it has to be set again for each step; the call without it
    // after the loop changes nothing.
    PELA_Frame ().f7 = true;
    PELA_Frame_Prepare ();
    EXPECT_EQ (s.iStyle, expected);
    EXPECT_EQ (s.iStyleTemp, expected);
    EXPECT_EQ (StoredDword (L"Style"), static_cast<DWORD> (expected));
  }
  EXPECT_FALSE (s._lightStyle) << "theme 1 is dark";
  PELA_Frame_Prepare ();
  EXPECT_EQ (s.iStyle, 1) << "no press, no change";
}

TEST_F (PelaFrame, F9WithoutHdrCyclesTheSdrDepthInMemoryOnly)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  s.iSDRMode = 0;
  s.iHDRMode = 2;
  // A baseline and not a fixed number: the value may be missing, and then 0xDEADBEEF before and
  // after still compares equal.
  const DWORD stored = StoredDword (L"SDR");
  for (int expected : { 1, 2, 0 })
  {
    const int rebuilds = PELA_Frame ().swapChainRebuilds;
    PELA_Frame ().f9 = true;
    PELA_Frame_Prepare ();
    EXPECT_EQ (s.iSDRMode, expected);
    EXPECT_EQ (s.iHDRMode, 2) << "no HDR display: the HDR mode stays";
    EXPECT_EQ (PELA_Frame ().swapChainRebuilds, rebuilds + 1) << "one rebuild per press";
  }
  EXPECT_EQ (StoredDword (L"SDR"), stored) << "F9 stores nothing";
}

TEST_F (PelaFrame, TheNextFramesScaleTakesEffectBeforeTheFrame)
{
  NARO_ImGui_UIScale = 1.0f;
  NARO_ImGui_UIScaleTarget = 1.5f;   // F6 or the first monitor chose it in the last frame
  PELA_Frame_Prepare ();
  EXPECT_FLOAT_EQ (NARO_ImGui_UIScale, 1.5f);
  // Both globals outlive the test; a target left at 1.5 would be taken over by the next Prepare.
  NARO_ImGui_UIScale = NARO_ImGui_UIScaleTarget = 1.0f;
}

TEST (PelaSettingsTab, TurningOffMultipleInstancesEndsOtherViewers)
{
  WNDCLASSEXW wc = { sizeof (wc) };
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW (nullptr);
  wc.lpszClassName = L"PELA_NotificationIcon";
  RegisterClassExW (&wc);
  HWND other = CreateWindowExW (0, wc.lpszClassName, L"other viewer", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE (other, nullptr);
  // A message-only window is not enumerated as a top-level one; the callback itself decides.
  EXPECT_TRUE (PELA_Settings_CloseOtherInstances (other, reinterpret_cast<LPARAM> (L"pela_notificationicon")));
  // The window belongs to this thread, so a message posted to it lands in this thread's queue. The
  // filter picks out WM_QUIT, and PM_REMOVE takes it away so that the second check below cannot
  // see the first one's message.
  MSG msg = { };
  EXPECT_TRUE (PeekMessageW (&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "WM_QUIT posted, class compared ignoring case";

  // Its own notification window is left alone.
  HWND own = NARO_Notify_hWnd;
  // Poses as the program's own window; the callback must skip it and still return TRUE, which lets
  // an enumeration go on.
  NARO_Notify_hWnd = other;
  EXPECT_TRUE (PELA_Settings_CloseOtherInstances (other, reinterpret_cast<LPARAM> (L"PELA_NotificationIcon")));
  EXPECT_FALSE (PeekMessageW (&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  NARO_Notify_hWnd = own;
  // The window goes first, as a class cannot be unregistered while a window of it exists.
  DestroyWindow (other);
  UnregisterClassW (wc.lpszClassName, wc.hInstance);
}

// The main window frame by frame, headless: hidden first frames, tab keys, Escape and the
// viewer tab's shortcuts.
#include <harness/clipboard.h>
#include <harness/ui_harness.h>
#include <shell/pela_state.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_imgui_impl_win32.h>

namespace
{
  // Puts tab 1, the viewer, in front with the tray option off, so that Escape meets a known state.
  // TearDown repeats this and also ends a binding capture, which would swallow Escape in a later
  // test if an assertion cut this one short.
  class PelaFrameUi : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      PELA_Frame () = PELA_FrameState_s { };
      PELA_State_s& st = PELA_State ();
      st.currentTab = 1;
      st.keepRunning = true;
      st.hiddenToTray = false;
      PELA_RegistrySettings::GetInstance ().bCloseToTray = false;
    }
    void TearDown (void) override
    {
      PELA_Frame () = PELA_FrameState_s { };
      PELA_State ().currentTab = 1;
      PELA_State ().keepRunning = true;
      PELA_State ().hiddenToTray = false;
      PELA_RegistrySettings::GetInstance ().bCloseToTray = false;
      PELA_RegistrySettings::GetInstance ().kbCaptureWindow.capturing = false;
    }
    // Draws one frame with the key down and one with it up, so the next tap is a new press.
    void Tap (ovtest::UiHarness& ui, ImGuiKey key, std::initializer_list<ImGuiKey> mods = { })
    {
      ovtest::UiHarness::Press (key, mods);
      ui.Frame (PELA_Frame_Draw);
      ovtest::UiHarness::Release (key, mods);
      ui.Frame (PELA_Frame_Draw);
    }
  };
}

TEST_F (PelaFrameUi, HiddenForTwoFramesThenShown)
{
  ovtest::UiHarness ui;
  for (int frame = 1; frame <= 3; ++frame)
  {
    ui.Frame (PELA_Frame_Draw);
    // ImGui takes a window's identity from ### onwards, so the text before it does not affect the
    // lookup.
    const ImGuiWindow* w = ImGui::FindWindowByName ("PELA###Orvane Image Viewer");
    ASSERT_NE (w, nullptr);
    EXPECT_EQ (w->Hidden, frame <= 2) << "frame " << frame;
  }
}

namespace
{
  // The dialogs the viewer's requests show, as the requests stood while each was up.
  std::vector<std::string> s_dialogs;
  // Each entry notes the request numbers and then reports a cancel, the result a file dialog gives
  // when the user closes it, so the test goes on without a modal window or a chosen file.
  const PELA_ViewerDialogs_s kRecordedDialogs = {
    [] (PWSTR*, const COMDLG_FILTERSPEC*, UINT, HWND, REFKNOWNFOLDERID) {
      s_dialogs.push_back ("open " + std::to_string (PELA_Viewer ().open_request));
      return HRESULT_FROM_WIN32 (ERROR_CANCELLED);
    },
    [] (PWSTR*, const wchar_t*, const wchar_t*, const COMDLG_FILTERSPEC*, UINT, HWND, FILEOPENDIALOGOPTIONS, REFKNOWNFOLDERID,
        const wchar_t*) {
      s_dialogs.push_back ("save " + std::to_string (PELA_Viewer ().save_request) + " export " +
                           std::to_string (PELA_Viewer ().export_request));
      return HRESULT_FROM_WIN32 (ERROR_CANCELLED);
    },
  };
}

TEST_F (PelaFrameUi, TabKeysEscapeAndViewerShortcuts)
{
  ovtest::UiHarness ui;
  PELA_SetViewerDialogs (&kRecordedDialogs);
  s_dialogs.clear ();
  ui.Frame (PELA_Frame_Draw);
  Tap (ui, ImGuiKey_F1);
  EXPECT_EQ (PELA_State ().currentTab, 1);
  EXPECT_EQ (PELA_Frame ().requestedTab, 0) << "F1 on the viewer tab does nothing";
  // Each shortcut's request is served by the tab in the same frame and ends at 0.
  Tap (ui, ImGuiKey_A, { ImGuiMod_Ctrl });
  Tap (ui, ImGuiKey_S, { ImGuiMod_Ctrl });
  Tap (ui, ImGuiKey_X, { ImGuiMod_Ctrl });
  // Export goes through the save dialog too, told apart by its own request number. A request
  // stands at 2 while its dialog is up and is back to 0 once the tab has served it.
  EXPECT_EQ (s_dialogs, (std::vector<std::string> { "open 2", "save 2 export 0", "save 0 export 2" }));
  EXPECT_EQ (PELA_Viewer ().save_request + PELA_Viewer ().export_request + PELA_Viewer ().open_request, 0);
  PELA_State ().focused = true;   // pop-ups close with the focus
  Tap (ui, ImGuiKey_B, { ImGuiMod_Ctrl });
  EXPECT_EQ (PELA_Viewer ().encoder_popup_state, 2) << "the encoder pop-up is open";
  PELA_State ().focused = false;
  ui.Frame (PELA_Frame_Draw);
  ui.Frame (PELA_Frame_Draw);
  EXPECT_EQ (PELA_Viewer ().encoder_popup_state, 0);

  Tap (ui, ImGuiKey_F2);
  EXPECT_EQ (PELA_State ().currentTab, 2);
  s_dialogs.clear ();
  Tap (ui, ImGuiKey_S, { ImGuiMod_Ctrl });
  EXPECT_TRUE (s_dialogs.empty ()) << "no \"Save As...\" from the settings tab";
  PELA_SetViewerDialogs (nullptr);

  // A binding being captured keeps Escape from leaving the tab.
  PELA_RegistrySettings::GetInstance ().kbCaptureWindow.capturing = true;
  Tap (ui, ImGuiKey_Escape);
  EXPECT_EQ (PELA_State ().currentTab, 2);
  PELA_RegistrySettings::GetInstance ().kbCaptureWindow.capturing = false;
  ui.Frame (PELA_Frame_Draw);
  ui.Frame (PELA_Frame_Draw);
  Tap (ui, ImGuiKey_Escape);
  EXPECT_EQ (PELA_State ().currentTab, 1) << "Escape on the settings tab returns to the viewer";
  EXPECT_TRUE (PELA_State ().keepRunning);

  PELA_RegistrySettings::GetInstance ().bCloseToTray = true;
  // The first Escape hides the window and keeps the program running; hiddenToTray is then what
  // makes the next one quit.
  Tap (ui, ImGuiKey_Escape);
  EXPECT_TRUE (PELA_State ().hiddenToTray);
  EXPECT_TRUE (PELA_State ().keepRunning);
  Tap (ui, ImGuiKey_Escape);
  EXPECT_FALSE (PELA_State ().keepRunning) << "already hidden: the second Escape quits";
}

TEST_F (PelaFrameUi, CtrlVPastesUnlessATextFieldIsBeingEdited)
{
  const std::wstring text = L"C:\\pasted.png";
  ASSERT_TRUE (ovtest::SetClipboardText (text));
  PELA_Viewer ().path_to_open.clear ();

  ovtest::UiHarness ui;
  char buffer [64] = "";
  // A text field of another window has the keyboard while the viewer frame runs.
  auto withField = [&] {
    ImGui::Begin ("field");
    // ImGui serves the activation on a later frame, hence the loop of up to ten frames below. Once
    // the field is active it is left alone.
    if (!ImGui::IsAnyItemActive ())
      ImGui::ActivateItemByID (ImGui::GetID ("##text"));
    ImGui::InputText ("##text", buffer, sizeof (buffer));
    ImGui::End ();
    PELA_Frame_Draw ();
  };
  for (int frame = 0; frame < 10 && !ImGui::IsAnyItemActive (); ++frame)
    ui.Frame (withField);
  ASSERT_TRUE (ImGui::IsAnyItemActive ());
  // Tap is not used here: it draws the main window alone, and the field has to be drawn in the
  // same frames to keep the keyboard.
  ovtest::UiHarness::Press (ImGuiKey_V, { ImGuiMod_Ctrl });
  ui.Frame (withField);
  ovtest::UiHarness::Release (ImGuiKey_V, { ImGuiMod_Ctrl });
  ui.Frame (withField);
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ()) << "the field takes the paste";

  ImGui::ClearActiveID ();
  ui.Frame (PELA_Frame_Draw);
  Tap (ui, ImGuiKey_V, { ImGuiMod_Ctrl });
  // The viewer tab takes the path in the same frames: it is to open, to load or asked for.
  const PELA_ViewerState& v = PELA_Viewer ();
  // The path moves on from path_to_open as the tab works, and the test does not fix how far it
  // gets in two frames, so a match in one of three places is enough.
  EXPECT_TRUE (v.path_to_open == text || v.path_to_load == text || PELA_ImageStore::Instance ().requested_path == text);

  PELA_Viewer ().path_to_open.clear ();
  NARO_UI_Toasts ().clear ();
  if (OpenClipboard (nullptr)) { EmptyClipboard (); CloseClipboard (); }
}

namespace
{
  // The settings tab's scrolling area: the main window's child drawn in this frame.
  ImGuiWindow* ContentArea (void)
  {
    ImGuiWindow* main = ImGui::FindWindowByName ("PELA###Orvane Image Viewer");
    // ImGui keeps windows from earlier frames in this list; Active picks those drawn in the
    // current one. Without a main window or an active child the result is null, which the caller
    // asserts on.
    for (ImGuiWindow* w : GImGui->Windows)
      if (main != nullptr && w->ParentWindow == main && w->Active)
        return w;
    return nullptr;
  }
}

TEST_F (PelaFrameUi, MiddleClickAutoScrollsTheSettingsTab)
{
  ovtest::UiHarness ui (ImVec2 (1000.0f, 400.0f));
  PELA_State ().currentTab = 2;
  NARO_ImGui_AnyWindowFocused = true;
  for (int frame = 0; frame < 6; ++frame)
    ui.Frame (PELA_Frame_Draw);
  ImGuiWindow* area = ContentArea ();
  ASSERT_NE (area, nullptr);
  // The scroll position stops at ScrollMax, so the steps of 10 px measured below need this much
  // room.
  ASSERT_GT (area->ScrollMax.y, 100.0f) << "the tab is taller than the window";

  // A short middle click starts it; 100 px below the anchor scrolls 10 px per frame, and it
  // goes on after the release.
  ovtest::UiHarness::MouseMove (ImVec2 (500.0f, 100.0f));
  ui.Frame (PELA_Frame_Draw);
  ovtest::UiHarness::MouseDown (ImGuiMouseButton_Middle);
  ui.Frame (PELA_Frame_Draw);
  ovtest::UiHarness::MouseUp (ImGuiMouseButton_Middle);
  // The button is already up when the pointer moves, so scrolling from here on shows that a short
  // click latches it.
  ovtest::UiHarness::MouseMove (ImVec2 (500.0f, 200.0f));
  ui.Frame (PELA_Frame_Draw);
  ui.Frame (PELA_Frame_Draw);
  for (int frame = 0; frame < 3; ++frame)
  {
    const float before = area->Scroll.y;
    ui.Frame (PELA_Frame_Draw);
    EXPECT_FLOAT_EQ (area->Scroll.y - before, 10.0f) << "frame " << frame;
  }
  // The next click ends it.
  ovtest::UiHarness::MouseDown (ImGuiMouseButton_Left);
  ui.Frame (PELA_Frame_Draw);
  ovtest::UiHarness::MouseUp (ImGuiMouseButton_Left);
  ui.Frame (PELA_Frame_Draw);
  float still = area->Scroll.y;
  ui.Frame (PELA_Frame_Draw);
  EXPECT_FLOAT_EQ (area->Scroll.y, still);

  // Held longer than 0.15 s, the release ends it.
  ImGui::SetScrollY (area, 0.0f);
  ovtest::UiHarness::MouseMove (ImVec2 (500.0f, 100.0f));
  ui.Frame (PELA_Frame_Draw);
  ovtest::UiHarness::MouseDown (ImGuiMouseButton_Middle);
  for (int frame = 0; frame < 12; ++frame)   // 0.2 s at 60 frames a second
    ui.Frame (PELA_Frame_Draw);
  ovtest::UiHarness::MouseMove (ImVec2 (500.0f, 200.0f));
  ui.Frame (PELA_Frame_Draw);
  ui.Frame (PELA_Frame_Draw);
  EXPECT_GT (area->Scroll.y, 0.0f) << "it scrolls while held";
  ovtest::UiHarness::MouseUp (ImGuiMouseButton_Middle);
  ui.Frame (PELA_Frame_Draw);
  ui.Frame (PELA_Frame_Draw);
  // Two frames have passed since the release, so the value is read after the stop has taken
  // effect.
  still = area->Scroll.y;
  ui.Frame (PELA_Frame_Draw);
  ui.Frame (PELA_Frame_Draw);
  EXPECT_FLOAT_EQ (area->Scroll.y, still) << "the release stopped it";
  NARO_ImGui_AnyWindowFocused = false;
}

TEST_F (PelaFrameUi, CaptionButtonsKeepClearOfTheContentScrollBar)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const bool captions = s.bCaptionButtons;
  s.bCaptionButtons = true;
  ovtest::UiHarness ui (ImVec2 (1000.0f, 400.0f));
  // Looks for the marker inside the name because ImGui puts the parent's name in front of a
  // child's. The -1 for no such window matches neither expected edge.
  const auto buttonsRight = [] {
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string (w->Name).find ("###PELA_WINDOW_BUTTONS") != std::string::npos)
        return w->Pos.x + w->Size.x;
    return -1.0f;
  };
  for (int frame = 0; frame < 4; ++frame)
    ui.Frame (PELA_Frame_Draw);
  EXPECT_FLOAT_EQ (buttonsRight (), 1000.0f) << "the viewer tab shows no scroll bar";

  PELA_State ().currentTab = 2;
  for (int frame = 0; frame < 4; ++frame)
    ui.Frame (PELA_Frame_Draw);
  ASSERT_TRUE (PELA_Frame ().verticalScrollbar) << "the settings tab is taller than the window";
  EXPECT_FLOAT_EQ (buttonsRight (), 1000.0f - ImGui::GetStyle ().ScrollbarSize);
  s.bCaptionButtons = captions;
}

TEST_F (PelaFrameUi, CloseButtonHoverColours)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const bool captions = s.bCaptionButtons, light = s._lightStyle;
  s.bCaptionButtons = true;
  struct Case { const char* why; bool light; bool iconInWindowBg; };
  for (const Case& c : { Case { "dark theme: the icon keeps the text colour", false, false },
                         Case { "light theme: the hovered icon takes the window background", true, true } })
  {
    // Set before the harness is made, and each theme gets a new harness, so the first theme's
    // hover does not carry over.
    s._lightStyle = c.light;
    ovtest::UiHarness ui (ImVec2 (1000.0f, 400.0f));
    ImGui::GetIO ().AddMousePosEvent (-FLT_MAX, -FLT_MAX);
    const auto buttons = [] () -> ImGuiWindow* {
      for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string (w->Name).find ("###PELA_WINDOW_BUTTONS") != std::string::npos)
          return w;
      return nullptr;
    };
    for (int frame = 0; frame < 4; ++frame)
      ui.Frame (PELA_Frame_Draw);
    ImGuiWindow* child = buttons ();
    ASSERT_NE (child, nullptr) << c.why;
    // Two 30-wide buttons 8 apart: the close button is the right one.
    const float scale = child->Size.x / 68.0f;
    ImGui::GetIO ().AddMousePosEvent (child->Pos.x + 53.0f * scale, child->Pos.y + 9.0f * scale);
    for (int frame = 0; frame < 3; ++frame)
      ui.Frame (PELA_Frame_Draw);
    child = buttons ();
    ASSERT_NE (child, nullptr) << c.why;
    const ImU32 failure = NARO_ImGui_GetColorU32 (NARO_Failure);
    const ImU32 windowBg = ImGui::GetColorU32 (ImGuiCol_WindowBg);
    bool filled = false, iconInWindowBg = false;
    // A vertex carries its packed colour, so a shape drawn in a colour shows up as vertices equal
    // to it; one match is enough. The dark case needs the window background to be absent, the
    // light case needs it present.
    for (const ImDrawVert& v : child->DrawList->VtxBuffer)
    {
      filled         |= v.col == failure;
      iconInWindowBg |= v.col == windowBg;
    }
    EXPECT_TRUE (filled) << c.why << ": hovered, the button takes the program's close colour";
    EXPECT_EQ (iconInWindowBg, c.iconInWindowBg) << c.why;
  }
  s.bCaptionButtons = captions;
  s._lightStyle = light;
}
