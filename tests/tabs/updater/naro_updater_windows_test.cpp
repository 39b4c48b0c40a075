// The updater's windows, drawn headless: titles and raising, the request states, the
// buttons' effects, the close shortcuts and the changes box.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <harness/ui_harness.h>
#include <tabs/updater/naro_updater_windows.h>
#include <utility/injection/naro_injection.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_shell.h>

namespace
{
  using Ui = ovtest::UiHarness;

  // The list is a function-local static, so it outlives each test. A test that reads it clears it
  // first, or it would see entries left by an earlier one.
  std::vector<std::wstring>& Started (void)
  {
    static std::vector<std::wstring> started;
    return started;
  }
  // Takes the place of the shell call while a test has it installed: it keeps the file name alone
  // and reports success, so nothing is launched.
  BOOL WINAPI RecordUpdaterShell (SHELLEXECUTEINFOW* sei)
  {
    Started ().push_back (sei->lpFile);
    return TRUE;
  }

  // Publishes one version as both the 32-bit and the 64-bit DLL's. The wide copy is made char by
  // char, which is right for ASCII text such as "24.9.30" but would break multi-byte UTF-8.
  void SetInstalled (const std::string& version)
  {
    auto v = std::make_shared<naro_ov_versions_s> ();
    v->dll64_utf8 = v->dll32_utf8 = version;
    v->dll64 = v->dll32 = std::wstring (version.begin (), version.end ());
    NARO_InjectionContext::GetInstance ()._PublishVersions (v);
  }

  // The updater, the settings and the injection context are singletons, so whatever one test
  // leaves in them reaches the next. SetUp therefore puts back every value the tests here rely on.
  class UpdaterWindows : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_Updater& u = Updater ();
      for (NARO_Updater::WindowState& w : u.windows)
        w = NARO_Updater::WindowState ();
      // With status 0x03 the updater window offers Download; the installer test sets 0x0B instead
      // and gets Update.
      u.current->status = 0x03;
      // Newer than the installed 24.9.30 only when the parts are compared as numbers (10 > 9).
      // Compared as text, "24.1" would sort before "24.9" and the window would be titled as a
      // rollback.
      u.current->version = "24.10.1";
      u.current->description = "Orvane 24.10.1";
      u.current->installerFile = L"Orvane_24.10.1.exe";
      // Cleared so that a flag found set after a click can only come from that click.
      u.checkQueued = u.forceCheck = u.rollbackRequested = false;
      SetInstalled ("24.9.30");
      NARO_UpdaterWindowRequest = 0;
      // Already holds the offered version, so the Download test can see it being cleared. The
      // Ignore test has to empty it first for the same reason.
      NARO_RegistrySettings::GetInstance ().wsIgnoreUpdate = L"24.10.1";
    }
    static NARO_Updater& Updater (void) { return NARO_Updater::GetInstance (); }

    void Draw (void) { ui.Frame ([] { NARO_UI_DrawUpdaterWindows (); }); }

    // Clicks the item of that id in the window of that kind (found by hovering it).
    bool ClickInWindow (int kind, const char* id)
    {
      // The lookup goes by the current title, so the window must have been drawn at least once
      // since it was opened; otherwise there is nothing to find and the result is false.
      ImGuiWindow* window = ImGui::FindWindowByName (Updater ().windows [kind].title.c_str ());
      if (window == nullptr)
        return false;
      // The ID is hashed from the window's own seed. It matches items submitted directly in the
      // window, not those inside a child window or a pushed ID scope.
      const ImGuiID want = window->GetID (id);
      const auto body = [] { NARO_UI_DrawUpdaterWindows (); };
      ImVec2 at;
      const ImVec2 min = window->Pos, max (window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
      // False here means that no probed point hovered the item. The rollback test uses that answer
      // as its proof that a button is absent.
      if (! ui.Seek (ImVec2 (min.x + 2, min.y + 2), ImVec2 (max.x - 2, max.y - 2), 6.0f, body,
                     [&] { return GImGui->HoveredId == want; }, &at))
        return false;
      ui.Click (at, body);
      return true;
    }

    Ui ui;
  };
}

// ImGui takes a window's identity from the part after "###", so the visible text may change freely
// while the counter alone decides whether it is the same window. The channel appears in
// parentheses only when it is not empty.
TEST_F (UpdaterWindows, Titles)
{
  struct Case { int kind; bool newer; const char* channel; int counter; const char* title; };
  const Case cases [] = {
    { 0, false, "",        3, "Changelog###Changelog-3" },
    { 0, false, "Website", 4, "Changelog (Website)###Changelog-4" },
    { 1, false, "",        5, "An update was installed automatically###AutoUpdate-5" },
    { 2, true,  "Discord", 6, "Version Available (Discord)###Updater-6" },
    { 2, false, "",        7, "Rollback Available###Updater-7" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_UI_UpdaterWindowTitle (c.kind, c.newer, c.channel, c.counter), c.title);
}

TEST_F (UpdaterWindows, OpeningRaisesAnOpenWindowAndReopeningTakesANewIdentity)
{
  NARO_Updater& u = Updater ();
  // The updater has three windows, kinds 0 to 2, so 7 lies outside the range and must open none of
  // them.
  u.DrawNotification (7);
  EXPECT_FALSE (u.windows [0].open || u.windows [1].open || u.windows [2].open) << "no such kind";
  u.DrawNotification (NARO_UPDATER_WINDOW_UPDATER);
  // A copy, not a reference: the title stored in the updater is replaced when the window is opened
  // again.
  const std::string first = u.windows [2].title;
  // Finding the prefix at position 0 is a starts-with test. The counter behind it is left out, as
  // it depends on how many windows were opened before.
  EXPECT_EQ (first.rfind ("Version Available###Updater-", 0), 0u) << first << ": 24.10.1 is newer than 24.9.30";
  // With a platform window: only raised.
  const HWND host = CreateWindowExW (0, L"STATIC", L"host", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Set by hand because headless drawing gives the window no platform handle, and it is this
  // handle that makes the next call raise the window instead of renaming it.
  u.windows [2].hWnd = host;
  u.DrawNotification (NARO_UPDATER_WINDOW_UPDATER);
  EXPECT_EQ (u.windows [2].title, first);
  u.windows [2].open = false;
  u.DrawNotification (NARO_UPDATER_WINDOW_UPDATER);
  const std::string second = u.windows [2].title;
  // Reads the number after the last dash: "Version Available###Updater-6" gives 6.
  const auto counter = [] (const std::string& t) { return std::stoi (t.substr (t.rfind ('-') + 1)); };
  EXPECT_GT (counter (second), counter (first));
  // Reopening must drop the old handle, or the new window would be taken for one that already has
  // a platform window.
  EXPECT_EQ (u.windows [2].hWnd, nullptr);
  DestroyWindow (host);
}

// Follows the request value through its whole cycle: 1 when asked for, 2 once the window has been
// drawn, 0 after a button closes it.
TEST_F (UpdaterWindows, RequestStatesAndDownload)
{
  NARO_Updater& u = Updater ();
  NARO_UpdaterWindowRequest = 1;
  u.DrawNotification (NARO_UPDATER_WINDOW_UPDATER);
  Draw ();
  EXPECT_EQ (NARO_UpdaterWindowRequest, 2);
  Draw ();
  ASSERT_TRUE (ClickInWindow (NARO_UPDATER_WINDOW_UPDATER, "Download"));
  EXPECT_FALSE (u.windows [2].open);
  EXPECT_EQ (NARO_UpdaterWindowRequest, 0);
  // Download only queues a check and leaves forceCheck alone. It also drops the ignored version,
  // since the user now wants it.
  EXPECT_TRUE (u.checkQueued.load ());
  EXPECT_FALSE (u.forceCheck.load ());
  EXPECT_FALSE (u.rollbackRequested.load ()) << "a newer version is no rollback";
  EXPECT_TRUE (NARO_RegistrySettings::GetInstance ().wsIgnoreUpdate.empty ());
}

TEST_F (UpdaterWindows, ARollbackHasNoIgnoreButtonAndDownloadsAsRollback)
{
  NARO_Updater& u = Updater ();
  u.current->version = "24.9.30";  // equal counts as a rollback
  u.DrawNotification (NARO_UPDATER_WINDOW_UPDATER);
  EXPECT_EQ (u.windows [2].title.rfind ("Rollback Available###", 0), 0u);
  Draw ();
  Draw ();
  // The failed search only moves the mouse and never clicks, so the window is still open for the
  // Download click that follows.
  EXPECT_FALSE (ClickInWindow (NARO_UPDATER_WINDOW_UPDATER, "Ignore"));
  ASSERT_TRUE (ClickInWindow (NARO_UPDATER_WINDOW_UPDATER, "Download"));
  EXPECT_TRUE (u.rollbackRequested.load ());
}

// Two separate checks: a record that claims a finished download without its file on disk, then the
// installer's command line for three combinations of the two flags.
TEST_F (UpdaterWindows, UpdateStartsTheVerifiedInstaller)
{
  // The record is ready but its file is missing: nothing starts, the window closes.
  std::vector<std::wstring>& started = Started ();
  started.clear ();
  const NARO_ShellExecuteEx_pfn previous = NARO_Util_SetShellExecuteEx (&RecordUpdaterShell);
  NARO_Updater& u = Updater ();
  u.current->status = 0x0B;
  // 64 hexadecimal digits are the length of a SHA-256, so the record looks complete and only the
  // file is lacking.
  u.current->sha256 = std::string (64, 'a');
  u.DrawNotification (NARO_UPDATER_WINDOW_UPDATER);
  Draw ();
  Draw ();
  ASSERT_TRUE (ClickInWindow (NARO_UPDATER_WINDOW_UPDATER, "Update"));
  EXPECT_FALSE (u.windows [2].open);
  EXPECT_TRUE (started.empty ());
  NARO_Util_SetShellExecuteEx (previous);
  // StartService is 1 just for the first flag set and the second clear; the other two combinations
  // give 0. The folder is quoted so that a path with spaces stays one argument.
  EXPECT_EQ (NARO_UI_UpdaterInstallParameters (true, false, L"C:\\Orvane"),
             L"/VerySilent /NoRestart /Shortcuts=false /StartService=1 /DIR=\"C:\\Orvane\"");
  EXPECT_EQ (NARO_UI_UpdaterInstallParameters (true, true, L"C:\\Orvane"),
             L"/VerySilent /NoRestart /Shortcuts=false /StartService=0 /DIR=\"C:\\Orvane\"");
  EXPECT_EQ (NARO_UI_UpdaterInstallParameters (false, false, L"C:\\Orvane"),
             L"/VerySilent /NoRestart /Shortcuts=false /StartService=0 /DIR=\"C:\\Orvane\"");
}

TEST_F (UpdaterWindows, IgnoreStoresTheVersion)
{
  NARO_Updater& u = Updater ();
  NARO_RegistrySettings::GetInstance ().wsIgnoreUpdate.clear ();
  u.DrawNotification (NARO_UPDATER_WINDOW_UPDATER);
  Draw ();
  Draw ();
  ASSERT_TRUE (ClickInWindow (NARO_UPDATER_WINDOW_UPDATER, "Ignore"));
  EXPECT_EQ (NARO_RegistrySettings::GetInstance ().wsIgnoreUpdate, L"24.10.1");
  EXPECT_FALSE (u.windows [2].open);
}

TEST_F (UpdaterWindows, CloseShortcutsAndTheNoticeClearsTheAutoUpdateVersion)
{
  NARO_Updater& u = Updater ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  struct Case { const char* why; ImGuiKey key; std::initializer_list<ImGuiKey> mods; };
  const Case cases [] = { { "Ctrl+W", ImGuiKey_W, { ImGuiMod_Ctrl } }, { "Escape", ImGuiKey_Escape, { } } };
  for (const Case& c : cases)
  {
    // Set again in each turn, because closing the notice empties it.
    s.wsAutoUpdateVersion = L"24.9.30";
    u.DrawNotification (NARO_UPDATER_WINDOW_AUTOUPDATE);
    Draw ();
    Draw ();  // focused now
    // The key is down for one whole frame and up for the next, so the Escape case starts without
    // Ctrl still held from Ctrl+W.
    Ui::Press (c.key, c.mods);
    Draw ();
    Ui::Release (c.key, c.mods);
    Draw ();
    EXPECT_FALSE (u.windows [1].open) << c.why;
    EXPECT_TRUE (s.wsAutoUpdateVersion.empty ()) << c.why;
  }
  // The title bar's close button does the same.
  s.wsAutoUpdateVersion = L"24.9.30";
  u.DrawNotification (NARO_UPDATER_WINDOW_AUTOUPDATE);
  Draw ();
  Draw ();
  // "#CLOSE" is ImGui's own ID for the button in a window's title bar.
  ASSERT_TRUE (ClickInWindow (NARO_UPDATER_WINDOW_AUTOUPDATE, "#CLOSE"));
  EXPECT_FALSE (u.windows [1].open);
  EXPECT_TRUE (s.wsAutoUpdateVersion.empty ());
  // The changelog's Close button leaves the value alone.
  s.wsAutoUpdateVersion = L"24.9.30";
  u.DrawNotification (NARO_UPDATER_WINDOW_CHANGELOG);
  Draw ();
  Draw ();
  ASSERT_TRUE (ClickInWindow (NARO_UPDATER_WINDOW_CHANGELOG, "Close"));
  EXPECT_FALSE (u.windows [0].open);
  EXPECT_EQ (s.wsAutoUpdateVersion, L"24.9.30");
}

TEST_F (UpdaterWindows, ChangesBoxPlaceholdersAndScrollbars)
{
  // One block has no text at all, the other holds two NUL bytes. Both would print as nothing, yet
  // only the first gets the placeholder; the second gets a real, empty text box.
  NARO_Updater::ChangesText empty;
  NARO_Updater::ChangesText blank;
  blank.text  = { '\0', '\0' };
  blank.lines = 2.5f;
  std::string drawn [2];
  bool child [2] = { };
  NARO_Updater::ChangesText* blocks [2] = { &empty, &blank };
  for (int i = 0; i < 2; ++i)
  {
    ui.Frame ([&] {
      ImGui::Begin ("Host");
      // Logging captures the text as it is drawn. The buffer has to be read before LogFinish,
      // which empties it.
      ImGui::LogToBuffer ();
      NARO_UI_DrawChangesBox (blocks [i], NARO_UPDATER_WINDOW_UPDATER, ImVec2 (300, 200));
      drawn [i] = GImGui->LogBuffer.c_str ();
      ImGui::LogFinish ();
      // ImGui keeps windows in its list after they stop being drawn, so Active is needed to tell
      // this frame's child from an older one. A child's name also carries its parent's, hence the
      // search for a part of it.
      for (ImGuiWindow* w : GImGui->Windows)
        child [i] = child [i] || (w->Active && std::string (w->Name).find ("##ScrollUpdater") != std::string::npos);
      ImGui::End ();
    });
  }
  EXPECT_NE (drawn [0].find ("The update does not contain any release notes..."), std::string::npos);
  EXPECT_EQ (drawn [1].find ("The update does not contain"), std::string::npos) << "two NUL bytes: an empty box";
  EXPECT_FALSE (child [0]);
  EXPECT_TRUE (child [1]);

  struct Case { ImVec2 content; bool vertical, horizontal; };
  const Case cases [] = {
    { { 100, 100 }, false, false },
    { { 100, 300 }, true,  false },
    { { 400, 100 }, false, true  },
    { { 295, 300 }, true,  true  },   // the vertical bar leaves no room for the width
    { { 400, 195 }, true,  true  },   // the horizontal bar leaves no room for the height
    { { 290, 190 }, false, false },
  };
  for (const Case& c : cases)
  {
    // The box is 300 x 200 and a bar takes 10. For 295 x 300 the height needs a vertical bar,
    // which leaves 290 of width, less than 295, so the horizontal one follows. For 400 x 195 it
    // goes the other way: 190 of height is left for 195.
    const naro_changes_scrollbars_s bars = NARO_UI_ChangesBoxScrollbars (c.content, ImVec2 (300, 200), 10.0f);
    EXPECT_EQ (bars.vertical, c.vertical) << c.content.x << "x" << c.content.y;
    EXPECT_EQ (bars.horizontal, c.horizontal) << c.content.x << "x" << c.content.y;
  }
}
