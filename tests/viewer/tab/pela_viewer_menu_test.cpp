// The viewer tab's context menu, its file actions and the encoder pop-up, driven through
// the UI driver over the real tab: what the menu offers in each state, the ways it opens,
// the dialogs' options and filters, saves and their failures, copying through the real
// clipboard, and the encoder settings' writes.
#include "viewer/tab/pela_viewer_tab_fixture.h"

#include "harness/harness.h"
#include "output/pela_clipboard_copy.h"
#include "shell/pela_wndproc.h"
#include "shell/pela_frame.h"
#include "shell/pela_window.h"

#include <utility/ov_utility/naro_process_state.h>

#include <cfloat>
#include <fstream>
#include <sstream>

namespace
{
  // A flag as the settings store it (one byte, REG_BINARY); -1 when missing.
  int StoredFlag (const wchar_t* key, const wchar_t* name)
  {
    // A stored value longer than eight bytes makes the read fail and so counts as missing; of a
    // shorter one only the first byte decides.
    BYTE value [8] = { };
    DWORD size = sizeof (value);
    if (RegGetValueW (HKEY_CURRENT_USER, key, name, RRF_RT_ANY, nullptr, value, &size) != ERROR_SUCCESS || size == 0)
      return -1;
    return value [0] != 0;
  }

  // The save and open dialogs as they were asked, and what they answer.
  struct asked_s
  {
    std::string                                       kind;   // "open" or "save"
    std::wstring                                      name, extension, folder;
    FILEOPENDIALOGOPTIONS                             options = 0;
    std::vector<std::pair<std::wstring, std::wstring>> filters;
    // Copied from the viewer state while the dialog call is running, because both are back at 0
    // once it returns. They stay -1 for an open dialog.
    int                                               save_request = -1, export_request = -1;
  };
  std::vector<asked_s> s_asked;
  std::wstring         s_answer;   // the path chosen; empty: cancelled

  // Follows the shell dialogs' convention: the path is allocated with CoTaskMemAlloc, terminator
  // included, and passes to the caller. A cancel comes back as a failure code and leaves *out
  // untouched.
  HRESULT Answer (PWSTR* out)
  {
    if (s_answer.empty ())
      return HRESULT_FROM_WIN32 (ERROR_CANCELLED);
    const size_t bytes = (s_answer.size () + 1) * sizeof (wchar_t);
    *out = static_cast<PWSTR> (CoTaskMemAlloc (bytes));
    memcpy (*out, s_answer.c_str (), bytes);
    return S_OK;
  }
  // The lambdas capture nothing, so they convert to the plain function pointers the table holds;
  // what they record goes through the statics above. Names and filter strings are copied because
  // the pointers belong to the caller.
  const PELA_ViewerDialogs_s kDialogs = {
    [] (PWSTR* out, const COMDLG_FILTERSPEC* filters, UINT count, HWND, REFKNOWNFOLDERID) {
      asked_s a;
      a.kind = "open";
      for (UINT i = 0; i < count; ++i)
        a.filters.emplace_back (filters [i].pszName, filters [i].pszSpec);
      s_asked.push_back (a);
      return Answer (out);
    },
    [] (PWSTR* out, const wchar_t* name, const wchar_t* extension, const COMDLG_FILTERSPEC* filters, UINT count, HWND,
        FILEOPENDIALOGOPTIONS options, REFKNOWNFOLDERID, const wchar_t* folder) {
      asked_s a;
      a.kind = "save";
      a.name = name != nullptr ? name : L"";
      a.extension = extension != nullptr ? extension : L"";
      a.folder = folder != nullptr ? folder : L"";
      a.options = options;
      for (UINT i = 0; i < count; ++i)
        a.filters.emplace_back (filters [i].pszName, filters [i].pszSpec);
      a.save_request = PELA_Viewer ().save_request;
      a.export_request = PELA_Viewer ().export_request;
      s_asked.push_back (a);
      return Answer (out);
    },
  };

  // The tests expect kind 0 for opening, 1 for the SDR save formats and 2 for the HDR ones.
  std::vector<std::pair<std::wstring, std::wstring>> Rows (int kind) { return PELA_Viewer_BuildFileFilter (kind).rows; }

  struct shell_menu_s { HWND owner = nullptr; std::wstring path; int calls = 0; } s_shell;

  class ViewerMenu : public ViewerTab
  {
  protected:
    void SetUp (void) override
    {
      ViewerTab::SetUp ();
      s_asked.clear ();
      s_answer.clear ();
      s_shell = shell_menu_s { };
      PELA_SetViewerDialogs (&kDialogs);
      PELA_SetViewerShellMenu ([] (HWND owner, const std::wstring& path, POINT) {
        s_shell.owner = owner;
        s_shell.path  = path;
        ++s_shell.calls;
        return S_OK;
      });
      PELA_State ().keepRunning = true;
    }
    void TearDown (void) override
    {
      // Far enough in the past that the next test's first right click is not taken for one in a
      // dialog's frame.
      NARO_ImGui_LastModalFrame = -100;
      // Gives the device references back while the base fixture is still up.
      UseDevice (false);
      PELA_State ().keepRunning = true;
      ViewerTab::TearDown ();
    }
    // The test's device as the renderer's (captures need one).
    void UseDevice (bool on)
    {
      std::lock_guard<std::mutex> hold (NARO_D3D11DeviceLock ());
      // Acts only when no device is set. m_ownDevice remembers that the globals were filled here,
      // so turning it off never releases a device that came from elsewhere.
      if (on && NARO_D3D11Device == nullptr && script_s::Get ().device != nullptr)
      {
        NARO_D3D11Device = script_s::Get ().device;
        NARO_D3D11Device->AddRef ();
        // Returns the context with its own reference, so the context and the device each need a
        // Release.
        NARO_D3D11Device->GetImmediateContext (&NARO_D3D11DeviceContext);
        m_ownDevice = true;
      }
      else if (! on && m_ownDevice)
      {
        NARO_D3D11DeviceContext->Release ();
        NARO_D3D11Device->Release ();
        NARO_D3D11DeviceContext = nullptr;
        NARO_D3D11Device = nullptr;
        m_ownDevice = false;
      }
    }
    // Move, press and release get a frame each, so the tab sees the hover before the press and the
    // press before the release.
    void RightClickImage (void)
    {
      ovtest::UiHarness::MouseMove (ImageCentre ());
      Frame ();
      ovtest::UiHarness::MouseDown (ImGuiMouseButton_Right);
      Frame ();
      ovtest::UiHarness::MouseUp (ImGuiMouseButton_Right);
      Frame ();
    }
    // A click outside the menu closes it (on the view's bare background).
    void CloseMenu (void)
    {
      ovtest::UiHarness::MouseMove (ImVec2 (4, 4));
      Frame ();
      ovtest::UiHarness::MouseDown ();
      Frame ();
      ovtest::UiHarness::MouseUp ();
      Frame ();
      // A spare frame for the pop-up to finish closing, since callers read context_menu_state
      // right afterwards.
      Frame ();
    }
    // State 2 is a menu on screen; it is 0 again once the menu has closed.
    bool MenuOpen (void) { return PELA_Viewer ().context_menu_state == 2; }
    // Opens the menu and picks the entry (the driver clicks it as a user would).
    ::testing::AssertionResult Pick (const std::string& entry)
    {
      // The result carries its own message, so an ASSERT_TRUE around the call tells a menu that
      // never opened from an entry that could not be clicked.
      RightClickImage ();
      if (! MenuOpen ())
        return ::testing::AssertionFailure () << "the menu did not open";
      return driver.Click (entry);
    }

    bool m_ownDevice = false;
  };
}

TEST_F (ViewerMenu, TheEntriesFollowTheImageAndTheState)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();
  // Each label here is looked up in each case, so an entry that shows up where it doesn't belong
  // fails just like one that is missing.
  const std::vector<std::string> all = {
    "Open", "Downloading...", "Loading...", "Save As...", "Export to SDR", "Copy", "Play", "Pause", "Next frame",
    "Previous frame", "Close", "Delete", "Scaling", "Visualization", "SDR Tone Mapping", "Details", "Encoder Setup",
    "Browse Folder", "Context Menu", "Settings", "Fullscreen", "Close app", "Minimize", "Exit" };
  // Delete goes with the image on screen, never with the folder's active file alone.
  std::vector<std::string> common = { "Open", "Settings", "Fullscreen", "Minimize", "Exit" };
  std::vector<std::string> shown = common;
  for (const char* e : { "Save As...", "Copy", "Close", "Delete", "Scaling", "Details", "Encoder Setup", "Browse Folder",
                         "Context Menu" })
    shown.push_back (e);
  // Takes the list by value, so extending it for one case leaves shown and common as they were.
  auto with = [] (std::vector<std::string> list, std::initializer_list<const char*> more) {
    list.insert (list.end (), more.begin (), more.end ());
    return list;
  };
  // A two-frame stream without real frames is enough for the menu to offer the animation entries.
  // Paused, it offers Play and not Pause.
  auto anim = std::make_shared<image_anim_s> ();
  anim->stream = std::make_shared<image_anim_stream_s> ();
  anim->stream->count = 2;
  anim->stream->frames.resize (2, nullptr);
  anim->stream->durations.assign (2, 100000);
  anim->play.paused = true;

  // Each case changes one thing and undoes it, so the next one starts again from the plain SDR
  // image. HDR and wide gamut both bring Visualization, but only HDR adds tone mapping and the
  // export. While something downloads or loads, the entries that act on the image disappear,
  // although one is still on screen.
  const struct
  {
    const char*               why;
    std::function<void ()>    set, undo;
    std::vector<std::string>  entries;
  } cases [] = {
    { "an SDR image", [] { }, [] { }, shown },
    { "an HDR image", [&] { v.cover.is_hdr = true; }, [&] { v.cover.is_hdr = false; },
      with (shown, { "Export to SDR", "Visualization", "SDR Tone Mapping" }) },
    { "wide gamut", [&] { v.cover.wide_gamut = true; }, [&] { v.cover.wide_gamut = false; }, with (shown, { "Visualization" }) },
    { "a paused animation", [&] { v.cover.anim = anim; }, [&] { v.cover.anim.reset (); },
      with (shown, { "Play", "Next frame", "Previous frame" }) },
    { "a download", [&] { v.downloading = true; }, [&] { v.downloading = false; }, with (common, { "Downloading..." }) },
    { "another image loading", [&] { v.loading = true; }, [&] { v.loading = false; }, with (common, { "Loading..." }) },
    { "close to the notification area", [&] { settings.bCloseToTray = true; }, [&] { settings.bCloseToTray = false; },
      [&] { std::vector<std::string> e = shown; std::replace (e.begin (), e.end (), std::string ("Minimize"), std::string ("Close app")); return e; } () },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    c.set ();
    RightClickImage ();
    ASSERT_TRUE (MenuOpen ());
    for (const std::string& e : all)
    {
      const bool expected = std::find (c.entries.begin (), c.entries.end (), e) != c.entries.end ();
      EXPECT_EQ (driver.Has (e), expected) << e;
    }
    if (driver.Has ("Downloading..."))
    {
      // The entry only reports progress, so it must not be clickable.
      EXPECT_TRUE (driver.Item ("Downloading...")->disabled ());
    }
    CloseMenu ();
    EXPECT_EQ (v.context_menu_state, 0);
    c.undo ();
  }
  // Closed (Ctrl+W): the always-there entries; the folder still names the closed file, but
  // Delete is not offered for an image that is not on screen.
  Key (ImGuiKey_W, { ImGuiKey_LeftCtrl, ImGuiMod_Ctrl });
  ASSERT_TRUE (v.cover.srv == nullptr);
  ASSERT_EQ (PELA_CurrentFolder ().fileList.getActiveFile (), P (L"a.png"));
  // The pointer still rests at 4, 4 where CloseMenu left it, over the bare view, which is the
  // place to click now that no image is shown.
  Frame ();
  ovtest::UiHarness::MouseDown (ImGuiMouseButton_Right);
  Frame ();
  ovtest::UiHarness::MouseUp (ImGuiMouseButton_Right);
  Frame ();
  ASSERT_TRUE (MenuOpen ());
  EXPECT_TRUE (driver.Has ("Open"));
  EXPECT_FALSE (driver.Has ("Delete"));
  EXPECT_FALSE (driver.Has ("Save As..."));
}

TEST_F (ViewerMenu, ItOpensOncePerControllerHoldAndNotRightAfterADialog)
{
  ASSERT_TRUE (Show (L"a.png"));
  // A dialog shown in this frame: its closing click opens nothing.
  ovtest::UiHarness::MouseMove (ImageCentre ());
  Frame ();
  // The frame number has to be read inside the frame, so the hook is set for exactly one Frame
  // call. Only the press falls into the marked frame; the release comes in an unmarked one and
  // must still open nothing.
  before = [] { NARO_ImGui_LastModalFrame = ImGui::GetFrameCount (); };
  ovtest::UiHarness::MouseDown (ImGuiMouseButton_Right);
  Frame ();
  before = nullptr;
  ovtest::UiHarness::MouseUp (ImGuiMouseButton_Right);
  Frame ();
  EXPECT_FALSE (MenuOpen ()) << "a right click in a dialog's frame";

  // A right click the shell used in the same frame opens nothing; the next one does.
  before = [] { PELA_State ().rightClickUsedFrame = ImGui::GetFrameCount (); };
  ovtest::UiHarness::MouseDown (ImGuiMouseButton_Right);
  Frame ();
  before = nullptr;
  ovtest::UiHarness::MouseUp (ImGuiMouseButton_Right);
  Frame ();
  EXPECT_FALSE (MenuOpen ()) << "a right click the shell already used";
  // The mark holds for one frame only: the same click works again without the hook.
  RightClickImage ();
  EXPECT_TRUE (MenuOpen ()) << "the next right click";
  CloseMenu ();
  ASSERT_FALSE (MenuOpen ());

  // The lower face button: not before 0.4 s, then once for the whole hold.
  ImGui::GetIO ().AddKeyEvent (ImGuiKey_GamepadFaceDown, true);
  int opened = 0;
  bool was_open = false;
  // The 0.4 s are reached around frame 24, and the menu is closed at frame 40. The 49 frames left
  // are about 0.8 s, long enough for a second menu to open if the hold were counted again.
  for (int i = 0; i < 90; ++i)   // 1.5 s at 60 frames a second
  {
    Frame ();
    const float held = ImGui::GetKeyData (ImGuiKey_GamepadFaceDown)->DownDuration;
    // Counts the change from closed to open, not the frames the menu stays open.
    if (MenuOpen () && ! was_open)
    {
      ++opened;
      EXPECT_GE (held, 0.4f) << "frame " << i;
    }
    was_open = MenuOpen ();
    if (was_open && i == 40)
    {
      CloseMenu ();   // still held
      // Refreshed after the closing, so a menu that opened again would count as a new one.
      was_open = MenuOpen ();
    }
  }
  ImGui::GetIO ().AddKeyEvent (ImGuiKey_GamepadFaceDown, false);
  // A frame with the button up ends the first hold; without it the next press would only continue
  // it.
  Frame ();
  EXPECT_EQ (opened, 1) << "one hold, one menu";
  // A new hold opens it again.
  ImGui::GetIO ().AddKeyEvent (ImGuiKey_GamepadFaceDown, true);
  // 30 frames are 0.5 s, just past the 0.4 s the hold needs.
  for (int i = 0; i < 30; ++i)
    Frame ();
  EXPECT_TRUE (MenuOpen ());
  ImGui::GetIO ().AddKeyEvent (ImGuiKey_GamepadFaceDown, false);
  CloseMenu ();
}

TEST_F (ViewerMenu, OpenSaveAndExportAskWithTheirFiltersAndOptions)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();

  // s_answer is empty in this test, so each dialog is cancelled and only the question it was asked
  // is checked.
  ASSERT_TRUE (Pick ("Open"));
  ASSERT_EQ (s_asked.size (), 1u);
  EXPECT_EQ (s_asked [0].kind, "open");
  EXPECT_EQ (s_asked [0].filters, Rows (0));
  EXPECT_EQ (v.open_request, 0);
  // The dialog counts as modal: a right click in the very next frame opens no menu.
  ovtest::UiHarness::MouseDown (ImGuiMouseButton_Right);
  Frame ();
  ovtest::UiHarness::MouseUp (ImGuiMouseButton_Right);
  Frame ();
  EXPECT_FALSE (MenuOpen ()) << "the click that closed the dialog";

  ASSERT_TRUE (Pick ("Save As..."));
  ASSERT_EQ (s_asked.size (), 2u);
  // A reference into s_asked, good only until the next dialog adds an entry and may move the
  // vector's contents.
  const asked_s& sdr = s_asked [1];
  EXPECT_EQ (sdr.kind, "save");
  EXPECT_EQ (sdr.save_request, 2) << "running while the dialog is up";
  EXPECT_EQ (sdr.name, L"a");
  EXPECT_EQ (sdr.extension, L".png");
  EXPECT_EQ (fs::path (sdr.folder), dir);
  EXPECT_EQ (sdr.filters, Rows (1)) << "an SDR image: the SDR formats";
  EXPECT_EQ (sdr.options, PELA_SAVE_AS_DIALOG_OPTIONS);
  EXPECT_EQ (sdr.options & FOS_FILEMUSTEXIST, 0u) << "a save dialog takes new names";
  EXPECT_NE (sdr.options & FOS_OVERWRITEPROMPT, 0u);
  EXPECT_EQ (v.save_request, 0);
  EXPECT_TRUE (NARO_UI_Toasts ().empty () || LastToast ("File Save") == nullptr) << "a cancel does nothing";

  // Set by hand on the SDR image; the flag alone decides which formats the save offers.
  v.cover.is_hdr = true;
  ASSERT_TRUE (Pick ("Save As..."));
  ASSERT_EQ (s_asked.size (), 3u);
  EXPECT_EQ (s_asked [2].filters, Rows (2)) << "an HDR image: the HDR formats";

  ASSERT_TRUE (Pick ("Export to SDR"));
  ASSERT_EQ (s_asked.size (), 4u);
  const asked_s& exp = s_asked [3];
  EXPECT_EQ (exp.export_request, 2);
  // The image is HDR here, yet the export offers the SDR formats, because SDR is what it writes.
  EXPECT_EQ (exp.filters, Rows (1));
  EXPECT_EQ (exp.options, PELA_EXPORT_DIALOG_OPTIONS) << "an existing file is asked about";
  EXPECT_EQ (exp.options & (FOS_FILEMUSTEXIST | FOS_DONTADDTORECENT), 0u);
  v.cover.is_hdr = false;
}

TEST_F (ViewerMenu, SavesWriteTheFileAndFailuresToastWithTheirResult)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();

  // No device: nothing to capture.
  s_answer = P (L"out.png");
  // UseDevice was not called yet, so the capture fails before a file is opened. 8000ffff is
  // E_UNEXPECTED.
  ASSERT_TRUE (Pick ("Save As..."));
  const ImGuiToast* failed = LastToast ("File Save");
  ASSERT_NE (failed, nullptr);
  EXPECT_EQ (std::string (failed->content), "Failed to Save '" + OV_WideToUTF8 (s_answer) + "', HRESULT=8000ffff");
  EXPECT_EQ (failed->kind, ImGuiToastType_Error);
  EXPECT_EQ (failed->dismissMs, 15000);
  EXPECT_FALSE (fs::exists (s_answer));

  UseDevice (true);
  // Older toasts have to go, or the check that a successful save shows none would find the failure
  // from above.
  NARO_UI_Toasts ().clear ();
  ASSERT_TRUE (Pick ("Save As..."));
  EXPECT_EQ (LastToast ("File Save"), nullptr);
  ASSERT_TRUE (fs::exists (s_answer)) << "saved through the SDR saver";
  EXPECT_GT (fs::file_size (s_answer), 0u);

  // A missing folder, a "folder" that is a file, and a file another program holds open:
  // the toast with the result, the old file as it was.
  Write (L"locked.png", "old");
  // A share mode of 0 keeps everyone else from opening the file, so the save can't replace it.
  HANDLE held = CreateFileW (P (L"locked.png").c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  // In the second path a.png is a file, so nothing can be created beneath it.
  for (const std::wstring& target : { P (L"missing\\x.png"), P (L"a.png\\x.png"), P (L"locked.png") })
  {
    SCOPED_TRACE (OV_WideToUTF8 (target));
    NARO_UI_Toasts ().clear ();
    s_answer = target;
    ASSERT_TRUE (Pick ("Save As..."));
    const ImGuiToast* t = LastToast ("File Save");
    ASSERT_NE (t, nullptr);
    // rfind with position 0 tests for a prefix. The result code after it depends on the cause and
    // is left open.
    EXPECT_EQ (std::string (t->content).rfind ("Failed to Save '" + OV_WideToUTF8 (target) + "', HRESULT=", 0), 0u);
  }
  // Closed before the file is read back, because the exclusive handle would block that read as
  // well.
  CloseHandle (held);
  EXPECT_EQ (ovtest::ReadFileText (P (L"locked.png")), "old");

  // Export of an HDR image goes through the SDR saver; the next proposal keeps the last
  // extension saved.
  v.cover.is_hdr = true;
  NARO_UI_Toasts ().clear ();
  // Differs from the .png proposed so far, so the next dialog shows whether the extension was
  // remembered.
  s_answer = P (L"exported.bmp");
  ASSERT_TRUE (Pick ("Export to SDR"));
  EXPECT_EQ (LastToast ("SDR Export"), nullptr);
  EXPECT_TRUE (fs::exists (s_answer));
  v.cover.is_hdr = false;
  // An empty answer cancels the dialog; only what it proposes matters here.
  s_answer.clear ();
  ASSERT_TRUE (Pick ("Save As..."));
  EXPECT_EQ (s_asked.back ().extension, L".bmp");
  // The export changed this shared setting, and other tests expect the .png proposal.
  PELA_RegistrySettings::GetInstance ().wsSDRSaveExtension = L".png";
}

TEST_F (ViewerMenu, CopyPutsTheAreaOrTheWholeImageOnTheClipboard)
{
  // The clipboard's copy is rendered by the notification window when another program asks.
  WNDCLASSEXW wc = { sizeof (wc) };
  // The program's real procedure, because it has to answer the request to render the bitmap.
  wc.lpfnWndProc   = NARO_Notify_WndProc;
  wc.lpszClassName = PELA_NOTIFY_CLASS;
  RegisterClassExW (&wc);
  NARO_Notify_hWnd = CreateWindowExW (WS_EX_NOACTIVATE, PELA_NOTIFY_CLASS, PELA_NOTIFY_TITLE, WS_MINIMIZE, 0, 0, 0, 0,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE (NARO_Notify_hWnd, nullptr);
  ovtest::TempDir reports { L"menu_reports" };
  // Reads the clipboard from a second process and returns its report, such as "bitmap=16x8". The
  // bitmap is rendered on demand by the window on this thread, so the wait has to dispatch
  // messages; a plain wait would leave both sides waiting for each other.
  auto paste = [&] {
    const std::wstring report = reports.path () + L"\\report.txt";
    // A report left from an earlier call must not be taken for the new one.
    DeleteFileW (report.c_str ());
    ovtest::Process reader;
    EXPECT_TRUE (reader.start (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/fixture_clipboard_reader.exe"),
                               std::to_wstring (CF_BITMAP) + L" \"" + report + L"\""));
    const DWORD start = GetTickCount ();
    // WAIT_OBJECT_0 means the reader has ended; messages or the 50 ms limit go through the body
    // instead, where the 30 s limit is checked.
    for (HANDLE h = reader.handle (); MsgWaitForMultipleObjects (1, &h, FALSE, 50, QS_ALLINPUT) != WAIT_OBJECT_0;)
    {
      MSG msg;
      while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW (&msg);
      if (GetTickCount () - start > 30000)
        return std::string ("timeout");
    }
    return ovtest::ReadFileText (report);
  };

  ASSERT_TRUE (Show (L"a.png"));   // 32 x 32
  PELA_ViewerState& v = PELA_Viewer ();
  UseDevice (true);
  // Left, top, right and bottom in image pixels: 20 - 4 = 16 wide and 16 - 8 = 8 high.
  const float area [4] = { 4, 8, 20, 16 };
  std::copy (area, area + 4, v.selection_rect);
  // The request is only a flag; the next frame carries it out.
  v.copy_request = true;
  Frame ();
  const ImGuiToast* t = LastToast ("Copied area to clipboard");
  ASSERT_NE (t, nullptr);
  EXPECT_STREQ (t->content, "4x8 -> 20x16");
  EXPECT_EQ (t->dismissMs, 3000);
  EXPECT_EQ (v.selection_rect [2], 0.0f) << "the selection is used up";
  EXPECT_EQ (paste (), "bitmap=16x8");

  // The next copy takes the whole image, from the menu.
  NARO_UI_Toasts ().clear ();
  ASSERT_TRUE (Pick ("Copy"));
  Frame ();
  ASSERT_NE (LastToast ("Copied image to clipboard"), nullptr);
  EXPECT_EQ (paste (), "bitmap=32x32");

  // An animation's frames are half the image's size: the area is halved.
  auto anim = std::make_shared<image_anim_s> ();
  // 16 of 32 pixels is a scale of 0.5, so the 16 x 8 area above becomes 8 x 4.
  anim->width = 16;
  anim->height = 16;
  v.cover.anim = anim;
  std::copy (area, area + 4, v.selection_rect);
  v.copy_request = true;
  Frame ();
  EXPECT_EQ (paste (), "bitmap=8x4");
  v.cover.anim.reset ();

  // Without a device: E_POINTER at once, nothing shown, no wait.
  UseDevice (false);
  NARO_UI_Toasts ().clear ();
  const auto started = std::chrono::steady_clock::now ();
  v.copy_request = true;
  Frame ();
  EXPECT_LT (std::chrono::steady_clock::now () - started, std::chrono::seconds (2));
  EXPECT_EQ (LastToast ("Copied image to clipboard"), nullptr);
  EXPECT_EQ (LastToast ("Failed to copy image to clipboard"), nullptr);
  DirectX::ScratchImage capture;
  EXPECT_EQ (PELA_Viewer_CaptureImage (v.cover, false, capture), E_POINTER);

  // Emptied before the window goes, because a window that still owes the clipboard a format is
  // asked to render it as it is destroyed.
  if (OpenClipboard (nullptr)) { EmptyClipboard (); CloseClipboard (); }
  PELA_Image_ClearClipboardCache ();
  DestroyWindow (NARO_Notify_hWnd);
  NARO_Notify_hWnd = nullptr;
  // Its procedure ends the message loop as it goes: the quit is for no one here.
  MSG msg;
  while (PeekMessageW (&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
    ;
}

TEST_F (ViewerMenu, TheOtherEntriesActAtOnce)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();

  ASSERT_TRUE (Pick ("Context Menu"));
  Frame ();
  EXPECT_EQ (s_shell.calls, 1);
  EXPECT_EQ (s_shell.path, P (L"a.png"));
  // Compared with the shared handle as it stands, whether or not a notification window exists in
  // this run.
  EXPECT_EQ (s_shell.owner, NARO_Notify_hWnd) << "owned by the notification window";

  const bool details = settings.bImageDetails;
  ASSERT_TRUE (Pick ("Details"));
  EXPECT_EQ (settings.bImageDetails, ! details);
  // StoredFlag gives -1 for a missing value, so a setting that was never written fails here as
  // well.
  EXPECT_EQ (StoredFlag (PELA_REGISTRY_KEY, L"Image Details"), int (! details)) << "written at once";
  settings.bImageDetails = details;
  // Both copies are put back, the one in memory and the one in the registry.
  settings.regKVImageDetails.putValue (details);

  // Starts away from 1, so the check below sees that choosing a scaling mode also resets the zoom.
  v.zoom_level = 2.0f;
  // Scaling opens a submenu, so a second click is needed for the mode itself.
  ASSERT_TRUE (Pick ("Scaling"));
  ASSERT_TRUE (driver.Click ("Zoom to fit"));
  EXPECT_EQ (v.scaling_mode, PELA_SCALE_FIT);
  EXPECT_EQ (v.zoom_level, 1.0f);

  ASSERT_TRUE (Pick ("Settings"));
  EXPECT_EQ (PELA_Frame ().requestedTab, 2);
  // The request is taken back by hand, so the frames below stay on the viewer tab.
  PELA_Frame ().requestedTab = 0;

  ASSERT_TRUE (Pick ("Close"));
  EXPECT_EQ (v.cover.srv, nullptr);
  EXPECT_EQ (Fake ().titles.back (), L"PELA");

  // Close left no image to right-click, so another one is shown before Exit is picked.
  ASSERT_TRUE (Show (L"b.png"));
  ASSERT_TRUE (Pick ("Exit"));
  EXPECT_FALSE (PELA_State ().keepRunning);
}

TEST_F (ViewerMenu, TheEncoderPopupWritesEachSettingAsItChanges)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  // Any stored depth other than 8 or 10 gets index 2, the entry for 12, so an odd value such as 9
  // or 0 still selects a valid row.
  const struct { int stored, index; } depths [] = { { 8, 0 }, { 10, 1 }, { 12, 2 }, { 9, 2 }, { 0, 2 }, { 16, 2 } };
  for (const auto& d : depths)
    EXPECT_EQ (PELA_Viewer_AVIFBitDepthIndex (d.stored), d.index) << d.stored;

  ASSERT_TRUE (Show (L"a.png"));
  const int saved_depth = s.AVIF.iHDRBitDepth;
  const bool saved_discord = s.PNG.bDiscordCompatibility;
  // Set only in memory, to a depth the list doesn't have, so the pop-up has to show its fallback.
  s.AVIF.iHDRBitDepth = 9;
  ASSERT_TRUE (Pick ("Encoder Setup"));
  Frame ();
  EXPECT_EQ (PELA_Viewer ().encoder_popup_state, 2);
  // Text is gathered only while this is on, so it brackets the one frame whose text is searched.
  driver.CaptureText (true);
  Frame ();
  EXPECT_NE (driver.Text ().find (" 12-bpc"), std::string::npos) << "a depth of 9 shows as 12";
  driver.CaptureText (false);

  // The pop-up sizes itself over its first frames; the tab is clicked once it settled.
  for (int i = 0; i < 4; ++i)
    Frame ();
  // The tabs are the row of items under the pop-up's top; "PNG" is the last of them.
  const ovtest::UiItem_s* last_tab = nullptr;
  float row = FLT_MAX;
  // The first pass finds the smallest top edge among the pop-up's own items, skipping those
  // without height, those with visible text and the pop-up's own entry.
  for (const ovtest::UiItem_s& it : driver.Items ())
    if (! it.windows.empty () && it.windows.back ().rfind ("Popup_", 0) == 0 && it.rect.GetHeight () > 0.0f &&
        it.visible.empty () && it.label.rfind ("##Popup", 0) != 0)
      row = std::min (row, it.rect.Min.y);
  // The second pass takes the rightmost item of that row. Comparing floats exactly works because
  // row was copied from one of these items and no frame has run in between.
  for (const ovtest::UiItem_s& it : driver.Items ())
    if (! it.windows.empty () && it.windows.back ().rfind ("Popup_", 0) == 0 && it.rect.Min.y == row &&
        it.label.rfind ("##Popup", 0) != 0 &&
        (last_tab == nullptr || it.rect.Min.x > last_tab->rect.Min.x))
      last_tab = &it;
  ASSERT_NE (last_tab, nullptr);
  // last_tab points into the driver's item list, so it is used up here, before another frame can
  // rebuild that list.
  driver.ClickAt (last_tab->centre ());
  Frame ();
  ASSERT_TRUE (driver.Click ("Discord Compatibility"));
  EXPECT_EQ (s.PNG.bDiscordCompatibility, ! saved_discord);
  EXPECT_EQ (StoredFlag (PELA_REGISTRY_KEY_PNG, L"Discord Compatibility"), int (! saved_discord));

  ASSERT_TRUE (driver.Click ("Okay"));
  Frame ();
  EXPECT_EQ (PELA_Viewer ().encoder_popup_state, 0);

  s.AVIF.iHDRBitDepth = saved_depth;
  s.PNG.bDiscordCompatibility = saved_discord;
  // The click wrote the changed flag to the registry, so restoring the field alone would not be
  // enough.
  s.regKVPNGDiscordCompatibility.putValue (saved_discord);
}

TEST_F (ViewerMenu, AWideGamutImageIsSavedInItsOwnColours)
{
  ASSERT_TRUE (Show (L"a.png"));
  UseDevice (true);
  ID3D11Device* device = script_s::Get ().device;
  ASSERT_NE (device, nullptr);
  // The decoder keeps a wide-gamut SDR image as scRGB floats.
  D3D11_TEXTURE2D_DESC d = { };
  d.Width = d.Height = 32; d.MipLevels = 1; d.ArraySize = 1; d.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  d.SampleDesc.Count = 1; d.Usage = D3D11_USAGE_DEFAULT; d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* texture = nullptr;
  // Created without pixel data; the test looks at the path taken and the embedded profile, not at
  // the colours.
  ASSERT_TRUE (SUCCEEDED (device->CreateTexture2D (&d, nullptr, &texture)));
  ID3D11ShaderResourceView* wide = nullptr;
  device->CreateShaderResourceView (texture, nullptr, &wide);
  // The view holds its own reference to the texture, so this one can go.
  texture->Release ();
  PELA_ViewerState& v = PELA_Viewer ();
  // The fixture's own view is kept aside and put back at the end, so the tear-down meets the one
  // it expects.
  ID3D11ShaderResourceView* own = v.cover.srv;
  v.cover.srv = wide;
  v.cover.wide_gamut = true;
  v.cover.color_source.cicp_present = true;
  v.cover.color_source.cicp_primaries = 12;   // Display P3
  v.cover.color_source.cicp_transfer = 13;
  v.cover.color_source.cicp_full_range = 1;

  s_answer = P (L"wide.png");
  ASSERT_TRUE (Pick ("Save As..."));
  EXPECT_EQ (LastToast ("File Save"), nullptr);
  EXPECT_TRUE (log.has ("Saved the wide gamut image in its own colors")) << "the wide-gamut saver, not the SDR one";
  // iCCP is the PNG chunk that holds an ICC profile. Its name stands uncompressed in the file, so
  // a plain text search finds it.
  EXPECT_NE (ovtest::ReadFileText (s_answer).find ("iCCP"), std::string::npos) << "its profile embedded";
  EXPECT_EQ (s_asked.back ().filters, Rows (1)) << "still the SDR formats";

  v.cover.srv = own;
  v.cover.wide_gamut = false;
  // Released only after the cover has its own view back, so the cover never points at a freed one.
  wide->Release ();
}
