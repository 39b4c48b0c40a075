// The game context menu drawn through the UI driver: which items show and are enabled in
// each state of a game, what their clicks ask of the tab, and the actions behind them on
// real files, shortcuts and processes.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/clipboard.h>
#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/ui_driver.h>
#include <imgui_internal.h>
#include <shobjidl.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_menus.h>
#include <tabs/library/library_menus_game.h>
#include <tabs/library/library_popups.h>
#include <tabs/library/library_properties.h>
#include <tabs/library/library_search.h>
#include <utility/ini_presets/naro_ini_presets.h>
#include <utility/injection/naro_injection.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_replace_file.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/naro_shortcut.h>
#include <utility/ov_utility/ov_text.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include <cstring>
#include <mutex>
#include <thread>
#include <functional>
#include <string>
#include <vector>

using namespace libtest;

namespace
{
  // Where the shell was asked to open something.
  std::vector<std::wstring> s_opened;
  // Replaces the shell call once SetUp installs it, so a click on a folder or file item opens
  // nothing on the desktop and its target can be read from s_opened. lpFile may be null, and a
  // std::wstring cannot be built from a null pointer, so that case is recorded as an empty string.
  BOOL WINAPI RecordShell (SHELLEXECUTEINFOW* sei)
  {
    s_opened.push_back (sei->lpFile != nullptr ? sei->lpFile : L"");
    // ShellExecuteEx reports success with an hInstApp above 32, so 42 passes for a success with a
    // caller that looks at this field and not at the return value.
    sei->hInstApp = reinterpret_cast<HINSTANCE> (42);
    return TRUE;
  }

  std::string ReadBytes (const std::wstring& path) { return ovtest::ReadFileText (path); }

  // Has the signature of WriteFile, so it can take that call's place in naro_replace_file_ops_s.
  // It fails every write with a full-disk error and leaves the byte count untouched, which lets
  // the tests check what a save leaves behind when it breaks off.
  BOOL WINAPI FailingWrite (HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)
  {
    SetLastError (ERROR_DISK_FULL);
    return FALSE;
  }

  // The options' executables exist (a missing one makes its option invalid).
  ovtest::TempDir& GameFolder (void)
  {
    // Built on the first call and shared by the later ones, so the executables written for one
    // test are still there for the next.
    static ovtest::TempDir folder (L"menugame");
    return folder;
  }

  // Fills the launch_configs entry of this id in place and returns a reference to it, so a test
  // can change single fields afterwards, as the "Play with" test does with from_user and
  // duplicate.
  app_record_s::launch_config_s& AddOption (app_record_s& r, int32_t id, const wchar_t* exe, const wchar_t* desc)
  {
    app_record_s::launch_config_s& o = r.launch_configs [id];
    o.id               = id;
    o.executable       = exe;
    o.executable_path  = GameFolder () / exe;
    o.install_dir      = GameFolder ().path ();
    // Options may share an executable, as ids 0 and 2 do with game.exe, and the folder outlives a
    // single test. The file is therefore written only when it is missing.
    if (! ovtest::FileExists (o.executable_path))
      ovtest::WriteFileText (o.executable_path, "MZ");
    o.description      = desc;
    o.blacklisted      = 0;
    o.service_default  = 0;
    o.elevated         = 0;
    o.ignore_blacklist = 0;
    return o;
  }

  // Gives each test one selected game with one launch option, and a driver whose tab body draws
  // that game's menu. The menu works on process-wide singletons and request globals, so SetUp
  // saves what it replaces and TearDown puts it back. A test that changes a global not listed in
  // TearDown has to restore it itself, as the shortcut test does with the cached Desktop path.
  class GameMenu : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      record = MakeRecord (41, "Menu Game", NARO_Store_Epic);
      record->store_name  = "Epic";
      record->install_dir = GameFolder ().path ();
      AddOption (*record, 0, L"game.exe", L"");
      scope = std::make_unique<ListScope> (std::vector<std::shared_ptr<TestRecord>> { record });
      // The selection holds a raw pointer beside the key. The fixture's shared_ptr member keeps
      // the record alive for as long as the test draws with it.
      NARO_Lib_GetSelection ().key    = Key (*record);
      NARO_Lib_GetSelection ().record = record.get ();
      NARO_InjectionContext& inj = NARO_InjectionContext::GetInstance ();
      keepServlet = inj.bHasServlet.load ();
      keepRunning = inj.bCurrentState;
      // The starting state is framework files present and service stopped. Without bHasServlet the
      // launch status would be LaunchStatus_Unavailable whatever the option says, and the later
      // rules could not be reached.
      inj.bHasServlet   = true;
      inj.bCurrentState = false;
      keepShell = NARO_Util_SetShellExecuteEx (RecordShell);
      s_opened.clear ();
      // Toasts and info messages are process-wide lists, and several tests compare their exact
      // size or read entry 0. A message left by an earlier test would shift both.
      NARO_UI_Toasts ().clear ();
      NARO_ImGui_InfoMessages.clear ();
      NARO_Properties_Request = NARO_PropsRequest_None;
      NARO_Lib_CategoryRequest = NARO_Lib_CategoryRequest_s ();
      NARO_Lib_ClearTerminateRequest ();
      keepCategories = NARO_RegistrySettings::GetInstance ().vCategories;
      keepDeveloper  = NARO_RegistrySettings::GetInstance ().bDeveloperMode;
      keepChosen     = NARO_RegistrySettings::GetInstance ().bLibraryViewChosen;
      NARO_RegistrySettings::GetInstance ().bLibraryViewChosen = true;  // no first-run popup
      // db.json of the test's own: the menu's changes are stored there.
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      // The document in memory and its path are swapped as a pair: a save then writes only this
      // test's entries, and writes them into dataDir. TearDown restores both for the same reason,
      // since either one alone would join one document to the other's file.
      keepMetadata     = c.metadata;
      keepMetadataPath = c.metadataPath;
      c.metadata       = nlohmann::json::object ();
      c.metadataPath   = dataDir / L"db.json";
      d.SetTabBody ([this] { Body (); });
    }
    void TearDown (void) override
    {
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      c.metadata     = keepMetadata;
      c.metadataPath = keepMetadataPath;
      NARO_InjectionContext& inj = NARO_InjectionContext::GetInstance ();
      inj.bHasServlet   = keepServlet;
      inj.bCurrentState = keepRunning;
      NARO_Util_SetShellExecuteEx (keepShell);
      // Needed for a test that stops at a failed ASSERT while the failing writer is installed.
      // Later saves in the process would otherwise go on failing, and through an ops struct that
      // may have been a local of the ended test.
      NARO_Util_SetReplaceFileOps (nullptr);
      NARO_Lib_ClearTerminateRequest ();
      NARO_Lib_CategoryRequest = NARO_Lib_CategoryRequest_s ();
      NARO_RegistrySettings::GetInstance ().vCategories    = keepCategories;
      NARO_RegistrySettings::GetInstance ().bDeveloperMode = keepDeveloper;
      NARO_RegistrySettings::GetInstance ().bLibraryViewChosen = keepChosen;
      NARO_Properties_Request = NARO_PropsRequest_None;
      NARO_LibraryRemoveGameRequest = 0;
      NARO_RepopulateLibrary = false;
      NARO_UI_Toasts ().clear ();
      NARO_ImGui_InfoMessages.clear ();
      // The entries only borrowed the handles of a test's Child objects. Those are destroyed when
      // the test body ends, before TearDown runs, so the handles are dropped here and not closed a
      // second time.
      for (launch_slot_s& slot : NARO_GamingCollection::GetInstance ().launch_slots)
      {
        slot.iAppID = 0;
        slot.iPlatformID = -1;
        slot.hProcess = nullptr;
      }
      scope.reset ();
    }

    // The tab's popup with the menu, opened when asked, and the library's popups after it.
    void Body (void)
    {
      // A popup has to be opened inside a frame and in the window that begins it, so OpenMenu
      // passes its wish through this flag. Clearing it at once opens the popup a single time;
      // otherwise a menu closed by a click would be back on the next frame.
      if (openMenu)
      {
        openMenu = false;
        ImGui::SetNextWindowPos (ImVec2 (40, 40));
        ImGui::OpenPopup ("###GameContextMenu");
      }
      if (ImGui::BeginPopup ("###GameContextMenu"))
      {
        NARO_UI_GameContextMenu (record.get ());
        ImGui::EndPopup ();
      }
      // Lets a test draw widgets of its own in the same tab body. It runs before
      // DrawLibraryPopups, so a request raised here or in the menu above is already set when the
      // popups are drawn in this frame.
      if (extra)
        extra ();
      DrawLibraryPopups ();
    }
    // The first frame uses up the flag and opens the popup. ImGui hides a window that sizes itself
    // to its content while it measures it, so the items can be found and clicked from the second
    // frame on.
    void OpenMenu (void)
    {
      openMenu = true;
      d.Frame (2);
    }
    // Popups can be closed only within a frame, so a body that closes them first is swapped in for
    // one frame. A null reference window makes ClosePopupsOverWindow close the whole stack, open
    // submenus included. The next frame runs the normal body again with nothing open.
    void CloseMenu (void)
    {
      d.SetTabBody ([this] { ImGui::ClosePopupsOverWindow (nullptr, false); Body (); });
      d.Frame ();
      d.SetTabBody ([this] { Body (); });
      d.Frame ();
    }
    // A missing item counts as not enabled, so false means either greyed out or absent. Use Has as
    // well where a test must tell the two apart.
    bool Enabled (const std::string& path)
    {
      const std::optional<ovtest::UiItem_s> item = d.Item (path);
      return item && ! item->disabled ();
    }

    ovtest::UiDriver d { ImVec2 (1200.0f, 900.0f) };
    ovtest::TempDir dataDir { L"menugame-db" };
    nlohmann::json  keepMetadata;
    std::wstring    keepMetadataPath;
    std::shared_ptr<TestRecord> record;
    std::unique_ptr<ListScope> scope;
    std::function<void ()> extra;
    bool openMenu = false;
    bool keepServlet = false, keepRunning = false, keepDeveloper = false, keepChosen = false;
    std::vector<NARO_Category> keepCategories;
    NARO_ShellExecuteEx_pfn keepShell = nullptr;
  };
}

// ---- Launch status -------------------------------------------------------------------------

TEST_F (GameMenu, LaunchStatusFollowsItsOrder)
{
  struct case_s
  {
    const char* what;
    bool        servlet;
    bool        noOption;
    int32_t     optionType, gameType, blacklisted, ignore;
    int32_t     status;
  };
  // The rows fix the order of the checks. Missing files or a null option come first. Local
  // injection comes next and beats the blacklist: option type 2 with blacklisted 1 is still
  // LocalInjection. An option of type 0 leaves the choice to the game, so game type 2 makes it
  // local, while option type 1 overrules the same game type. The blacklist counts last, and
  // ignore_blacklist cancels it.
  const case_s cases [] = {
    { "no framework files",             false, false, 0, 0, 0, 0, LaunchStatus_Unavailable },
    { "no option",                      true,  true,  0, 0, 0, 0, LaunchStatus_Unavailable },
    { "local option",                   true,  false, 2, 0, 1, 0, LaunchStatus_LocalInjection },
    { "local game, option says nothing", true, false, 0, 2, 0, 0, LaunchStatus_LocalInjection },
    { "global option of a local game",  true,  false, 1, 2, 0, 0, LaunchStatus_Available },
    { "blacklisted",                    true,  false, 0, 0, 1, 0, LaunchStatus_Disabled },
    { "blacklisted, ignores that",      true,  false, 0, 0, 1, 1, LaunchStatus_Available },
    { "plain",                          true,  false, 0, 0, 0, 0, LaunchStatus_Available },
  };
  for (const case_s& c : cases)
  {
    // All rows share one record, so each writes every field it depends on; a field left out would
    // keep the value of the row before.
    NARO_InjectionContext::GetInstance ().bHasServlet = c.servlet;
    app_record_s::launch_config_s& o = record->launch_configs [0];
    o.injection.type         = c.optionType;
    record->injection.type   = c.gameType;
    o.blacklisted            = c.blacklisted;
    o.ignore_blacklist       = c.ignore;
    EXPECT_EQ (NARO_Lib_GetLaunchOptionStatus (record.get (), c.noOption ? nullptr : &o), c.status) << c.what;
  }
}

// ---- The Play items --------------------------------------------------------------------------

TEST_F (GameMenu, PlayItemsFollowTheGamesStateAndSetOnlyTheirFlags)
{
  struct case_s
  {
    const char* what;
    int32_t     running, updating;
    bool        whileUpdating;
    bool        enabled;
  };
  // Running or updating is enough on its own to disable both items. whileUpdating lifts the block
  // of an update, as the last row differs from the third in that value alone.
  const case_s cases [] = {
    { "idle",                             0, 0, false, true  },
    { "running",                          1, 0, false, false },
    { "updating",                         0, 1, false, false },
    { "updating, store allows launching", 0, 1, true,  true  },
  };
  for (const case_s& c : cases)
  {
    record->status.running  = c.running;
    record->status.updating = c.updating;
    record->whileUpdating   = c.whileUpdating;
    OpenMenu ();
    EXPECT_EQ (Enabled ("Play"), c.enabled) << c.what;
    EXPECT_EQ (Enabled ("\xe2\x94\x94 without Orvane"), c.enabled) << c.what;
    CloseMenu ();
  }
  record->status.running = record->status.updating = 0;

  // Cleared before each click, so that a flag found set afterwards comes from that click. This
  // matters most for withoutFramework, which "Play" must leave false and the second item must set.
  NARO_LaunchRequest = NARO_LaunchRequest_s ();
  OpenMenu ();
  ASSERT_TRUE (d.Click ("Play"));
  EXPECT_TRUE (NARO_LaunchRequest.requested);
  EXPECT_FALSE (NARO_LaunchRequest.withoutFramework);

  NARO_LaunchRequest = NARO_LaunchRequest_s ();
  OpenMenu ();
  ASSERT_TRUE (d.Click ("\xe2\x94\x94 without Orvane"));
  EXPECT_TRUE (NARO_LaunchRequest.requested);
  EXPECT_TRUE (NARO_LaunchRequest.withoutFramework);
  // TearDown does not reset NARO_LaunchRequest, so the test empties it and leaves no pending
  // launch for the next one.
  NARO_LaunchRequest = NARO_LaunchRequest_s ();
}

TEST_F (GameMenu, PlayTooltipCarriesTheServiceNoteOnlyWhenTheServiceMustStart)
{
  struct case_s
  {
    const char* what;
    bool        serviceRunning;
    int32_t     optionType;
    bool        startNote, stopNote, secondItem;
  };
  // The two notes mirror each other: "Play" mentions the service when it has to be started, the
  // second item when it has to be stopped. With local injection the service plays no part, so
  // there is no note although it is stopped, and the second item is not drawn at all.
  const case_s cases [] = {
    { "service stopped",  false, 0, true,  false, true  },
    { "service running",  true,  0, false, true,  true  },
    { "local injection",  false, 2, false, false, false },
  };
  // Tooltips are checked as drawn text, not as items, so the driver must be collecting text before
  // the hover that brings them up.
  d.CaptureText (true);
  for (const case_s& c : cases)
  {
    NARO_InjectionContext::GetInstance ().bCurrentState = c.serviceRunning;
    record->launch_configs [0].injection.type = c.optionType;
    OpenMenu ();
    ASSERT_TRUE (d.Hover ("Play", 1500)) << c.what;
    EXPECT_EQ (d.Text ().find ("Starts the game through Epic.") != std::string::npos, true) << c.what << "\n" << d.Text ();
    EXPECT_EQ (d.Text ().find ("Starts the injection service as well.") != std::string::npos, c.startNote) << c.what;
    EXPECT_EQ (d.Has ("\xe2\x94\x94 without Orvane"), c.secondItem) << c.what;
    if (c.secondItem)
    {
      ASSERT_TRUE (d.Hover ("\xe2\x94\x94 without Orvane", 1500));
      EXPECT_EQ (d.Text ().find ("Stops the injection service as well.") != std::string::npos, c.stopNote) << c.what;
    }
    CloseMenu ();
  }
  d.CaptureText (false);
}

TEST_F (GameMenu, PlayWithListsOptionsAndFillsTheRequest)
{
  // The primary option goes through the store's client; one user option, one duplicate.
  app_record_s::launch_config_s& user = AddOption (*record, 1, L"tool.exe", L"Editor");
  user.from_user = true;
  app_record_s::launch_config_s& dup = AddOption (*record, 2, L"game.exe", L"Same again");
  dup.duplicate = true;
  // Set by hand because AddOption does not touch it. The menu goes by this number, not by the size
  // of launch_configs, when it looks for further options.
  record->details.extra_launch_options = 1;

  OpenMenu ();
  // Hovering opens the submenu, and the two frames after it let the submenu be laid out before its
  // items are looked up.
  ASSERT_TRUE (d.Hover ("Play with", 100));
  d.Frame (2);
  EXPECT_TRUE (d.Has ("Epic")) << "the platform item";
  EXPECT_TRUE (d.Has ("Editor"));
  EXPECT_FALSE (d.Has ("Same again")) << "a duplicate is never listed";

  // The toggle keeps the menu open; the next launch item carries it.
  NARO_LaunchRequest = NARO_LaunchRequest_s ();
  ASSERT_TRUE (d.Click ("without Orvane"));
  EXPECT_TRUE (d.Has ("Editor")) << "the submenu stays open";
  ASSERT_TRUE (d.Click ("Epic"));
  EXPECT_TRUE (NARO_LaunchRequest.throughClient);
  EXPECT_TRUE (NARO_LaunchRequest.withoutFramework);
  // The request points into the record's own launch_configs and holds no copy, so the record and
  // this entry must stay in place until the request has been dealt with.
  EXPECT_EQ (NARO_LaunchRequest.config, &record->launch_configs [0]);

  // Opened again, the toggle is off; an option starts directly.
  NARO_LaunchRequest = NARO_LaunchRequest_s ();
  OpenMenu ();
  ASSERT_TRUE (d.Hover ("Play with", 100));
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Editor"));
  EXPECT_TRUE (NARO_LaunchRequest.instant);
  EXPECT_FALSE (NARO_LaunchRequest.withoutFramework) << "reset when the submenu opened";
  EXPECT_EQ (NARO_LaunchRequest.config, &record->launch_configs [1]);

  // A local injection disables the items only while the toggle is on.
  record->injection.type = 2;
  OpenMenu ();
  ASSERT_TRUE (d.Hover ("Play with", 100));
  d.Frame (2);
  // Checked before the toggle is clicked, so that the false results below mean disabled and not
  // missing, which Enabled alone cannot tell apart.
  EXPECT_TRUE (Enabled ("Editor"));
  ASSERT_TRUE (d.Click ("without Orvane"));
  // The click changes the toggle in the middle of a frame. One more frame draws every item with
  // the new state before it is read.
  d.Frame ();
  EXPECT_FALSE (Enabled ("Editor"));
  EXPECT_FALSE (Enabled ("Epic"));
  NARO_LaunchRequest = NARO_LaunchRequest_s ();
}

TEST_F (GameMenu, PlayWithIsAbsentWithoutAnythingToChoose)
{
  record->instantAnswer = true;  // the primary option starts directly: no platform item
  record->details.extra_launch_options = 0;
  OpenMenu ();
  EXPECT_FALSE (d.Has ("Play with"));
  CloseMenu ();
  // Still the one option from SetUp: raising the count alone brings the submenu back, although the
  // platform item stays away.
  record->details.extra_launch_options = 1;
  OpenMenu ();
  EXPECT_TRUE (d.Has ("Play with"));
}

// ---- Configuration file ----------------------------------------------------------------------

TEST_F (GameMenu, ConfigurationFileIsCreatedWrittenAndKeptOnFailure)
{
  ovtest::TempDir dir (L"cfgmenu");
  const std::wstring folder = dir / L"a\\b/c";
  record->injection.config.config_folder = folder;
  record->injection.config.config_path   = folder + L"\\Orvane.ini";
  // A reference, not a copy: it follows config_path when the last part of the test points that at
  // the blocker. The checks that read the file through it therefore all come before that change.
  const std::wstring& file = record->injection.config.config_path;

  // "External Editor" makes the missing folder chain and a file holding only the BOM.
  extra = [this] { ImGui::Button ("Config###CfgItem"); DrawGameConfigMenu (record.get (), false);
                   ImGui::Button ("Other###CfgItem2"); DrawGameConfigMenu (record.get (), true); };
  d.Frame ();
  ASSERT_TRUE (d.RightClick ("Config"));
  d.Frame (2);
  ASSERT_TRUE (d.Find ("External Editor")) << "two callers, one popup";
  ASSERT_TRUE (d.Click ("External Editor"));
  EXPECT_EQ (ReadBytes (file), "\xEF\xBB\xBF");
  ASSERT_EQ (s_opened.size (), 1u);
  EXPECT_EQ (s_opened [0], file);
  extra = nullptr;

  NARO_Lib_RunPresetRequest (record.get (), PresetApplyCompatibility, std::wstring ());
  // Applying a preset replaces the whole file: the byte order mark once, then the text as UTF-8.
  // Comparing the full content also shows that nothing of the old file is left and that the mark
  // is not doubled.
  EXPECT_EQ (ReadBytes (file), "\xEF\xBB\xBF" + OV_WideToUTF8 (NARO_IniEditor_CompatibilityConfig));
  const std::string compat = ReadBytes (file);
  // A write in text mode would turn each line feed into a carriage return and a line feed. Finding
  // none shows that the text goes to disk as it is, and the next check that no line end is added
  // to it.
  EXPECT_EQ (compat.find ("\r"), std::string::npos);
  EXPECT_NE (compat.back (), '\n');

  NARO_Lib_RunPresetRequest (record.get (), PresetReset, std::wstring ());
  EXPECT_EQ (ReadBytes (file), "\xEF\xBB\xBF") << "reset leaves exactly the three BOM bytes";

  const std::wstring preset = dir / L"preset.ini";
  ASSERT_TRUE (ovtest::WriteFileText (preset, "[Orvane.System]\nShowEULA=false"));
  // A preset taken from a file is copied byte for byte. This one has no byte order mark, and
  // unlike the built-in preset it gets none.
  NARO_Lib_RunPresetRequest (record.get (), PresetApplyFile, preset);
  EXPECT_EQ (ReadBytes (file), "[Orvane.System]\nShowEULA=false");

  // A write that fails half-way keeps the old file and says so.
  static const naro_replace_file_ops_s failing = { FailingWrite };
  // New content goes to a neighbouring .tmp file and takes the place of the real one only when it
  // is complete. With every write failing, the old text must survive, the .tmp file must be
  // removed again, and the user must be told by one toast.
  NARO_Util_SetReplaceFileOps (&failing);
  EXPECT_FALSE (NARO_Lib_WriteConfigFile (record.get (), L"[X]"));
  NARO_Util_SetReplaceFileOps (nullptr);
  EXPECT_EQ (ReadBytes (file), "[Orvane.System]\nShowEULA=false");
  EXPECT_FALSE (ovtest::FileExists (file + L".tmp"));
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  EXPECT_EQ (NARO_UI_Toasts () [0].kind, ImGuiToastType_Error);
  EXPECT_NE (std::string (NARO_UI_Toasts () [0].content).find ("Could not write the configuration file."), std::string::npos);

  // A configuration folder that is a file: nothing is written, no crash, a toast.
  const std::wstring blocker = dir / L"blocker";
  ASSERT_TRUE (ovtest::WriteFileText (blocker, "x"));
  record->injection.config.config_folder = blocker;
  record->injection.config.config_path   = blocker + L"\\Orvane.ini";
  EXPECT_FALSE (NARO_Lib_WriteConfigFile (record.get (), L"[X]"));
  EXPECT_FALSE (NARO_Lib_EnsureConfigFile (record.get ()));
  EXPECT_EQ (ReadBytes (blocker), "x");
  // One toast came from the failed write further up, so the two failing calls just above add one
  // between them.
  EXPECT_EQ (NARO_UI_Toasts ().size (), 2u);
}

// ---- Running game ------------------------------------------------------------------------------

namespace
{
  // A child process that runs until it is ended.
  struct Child
  {
    PROCESS_INFORMATION pi { };
    Child (void)
    {
      STARTUPINFOW si { };
      si.cb = sizeof (si);
      si.dwFlags = STARTF_USESHOWWINDOW;
      si.wShowWindow = SW_HIDE;
      // A writable array and not a pointer to a literal, because CreateProcessW may modify the
      // command line it is given. The 60 pings, about a second apart, keep cmd.exe alive for about
      // a minute, and a process forgotten by a broken test still ends by itself.
      wchar_t cmd [] = L"C:\\windows\\system32\\cmd.exe /c ping -n 60 127.0.0.1 >nul";
      // On failure pi stays zeroed. Running then answers false, which stops the test at its first
      // ASSERT, and the destructor has nothing to close.
      CreateProcessW (nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    }
    ~Child (void)
    {
      if (pi.hProcess != nullptr)
      {
        // Harmless when the test has already ended the process: the call just fails, and the
        // handles stay valid until they are closed here.
        TerminateProcess (pi.hProcess, 1);
        CloseHandle (pi.hProcess);
        CloseHandle (pi.hThread);
      }
    }
    // A process handle becomes signalled when the process exits, so a wait of zero length that
    // times out means it is still running. The null check covers a child that could not be
    // started.
    bool Running (void) const { return pi.hProcess != nullptr && WaitForSingleObject (pi.hProcess, 0) == WAIT_TIMEOUT; }
    // TerminateProcess returns before the process is really gone, so the check waits up to five
    // seconds and does not ask just once.
    bool Ended (DWORD ms = 5000) const { return WaitForSingleObject (pi.hProcess, ms) == WAIT_OBJECT_0; }
  };
}

TEST_F (GameMenu, RunningItemsFollowTheLaunchTableAndEndOnlyTheGame)
{
  Child game, other;
  ASSERT_TRUE (game.Running () && other.Running ());
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();

  record->status.running = 0;
  OpenMenu ();
  EXPECT_FALSE (d.Has ("Terminate game")) << "not running";
  CloseMenu ();

  // Launched by the launcher, but the table has no handle: both items disabled, even with an id.
  record->status.running = 1;
  record->status.pid     = other.pi.dwProcessId;
  c.launch_slots [3].iAppID = static_cast<int> (record->id);
  c.launch_slots [3].iPlatformID = record->store;
  c.launch_slots [3].hProcess = nullptr;
  OpenMenu ();
  EXPECT_FALSE (Enabled ("Switch to game"));
  EXPECT_FALSE (Enabled ("Terminate game"));
  CloseMenu ();

  // Two matching entries: the later one counts.
  c.launch_slots [3].hProcess = other.pi.hProcess;
  // Everything but this entry points at the wrong process: slot 3 and status.pid both name
  // "other". Taking the first match or the recorded id would end that one, which the Running check
  // after the click would show.
  c.launch_slots [7].iAppID = static_cast<int> (record->id);
  c.launch_slots [7].iPlatformID = record->store;
  c.launch_slots [7].hProcess = game.pi.hProcess;
  OpenMenu ();
  ASSERT_TRUE (d.Click ("Terminate game"));
  d.Frame (2);
  EXPECT_EQ (NARO_Lib_TerminateRequest.name, "Menu Game");
  EXPECT_EQ (NARO_Lib_TerminateRequest.pid, game.pi.dwProcessId);
  // The scan of running games may close the table's handle while the question is still on screen.
  // A duplicate stays valid regardless, and has to be closed by the request itself.
  EXPECT_NE (NARO_Lib_TerminateRequest.handle, game.pi.hProcess) << "the request holds its own handle";
  ASSERT_TRUE (d.Find ("Task Manager/End Process"));
  ASSERT_TRUE (d.Click ("Task Manager/End Process"));
  EXPECT_TRUE (game.Ended ());
  EXPECT_TRUE (other.Running ()) << "nothing else ends";
  // Ending the process also empties the request. Empty means pid 0 together with
  // INVALID_HANDLE_VALUE, not a null handle, and the popup then goes away.
  EXPECT_EQ (NARO_Lib_TerminateRequest.pid, 0u);
  EXPECT_EQ (NARO_Lib_TerminateRequest.handle, INVALID_HANDLE_VALUE);
  d.Frame (2);
  EXPECT_FALSE (d.Has ("Task Manager/End Process"));
}

namespace
{
  // Whether another thread finds the collection mutex taken, asked while the request
  // duplicates the table's handle.
  bool s_tableLockedWhileDuplicating = false;
  BOOL WINAPI DuplicateSeeingTheLock (HANDLE from, HANDLE source, HANDLE to, LPHANDLE target, DWORD access, BOOL inherit, DWORD options)
  {
    std::recursive_mutex& m = NARO_GamingCollection::GetInstance ().mutex;
    // The mutex is recursive, so a try from the thread that already holds it would succeed and
    // prove nothing. A second thread has to ask. It unlocks again if it got the mutex, and the
    // join makes its answer visible before the real duplication goes on.
    std::thread probe ([&m] {
      const bool free = m.try_lock ();
      if (free)
        m.unlock ();
      s_tableLockedWhileDuplicating = ! free;
    });
    probe.join ();
    return DuplicateHandle (from, source, to, target, access, inherit, options);
  }
}

// The running-state scan closes a table's handle under the table's lock when the game
// ends: the menu's request duplicates it under that lock, never from a copy read earlier.
TEST_F (GameMenu, TerminateDuplicatesTheTablesHandleUnderItsLock)
{
  Child game;
  ASSERT_TRUE (game.Running ());
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  record->status.running = 1;
  c.launch_slots [2].iAppID      = static_cast<int> (record->id);
  c.launch_slots [2].iPlatformID = record->store;
  c.launch_slots [2].hProcess    = game.pi.hProcess;

  const naro_lib_terminate_ops_s ops = { DuplicateSeeingTheLock };
  NARO_Lib_SetTerminateOps (&ops);
  s_tableLockedWhileDuplicating = false;
  OpenMenu ();
  ASSERT_TRUE (d.Click ("Terminate game"));
  // Taken out right after the click, by which time the request has its handle. The ops struct is a
  // local of this test and must not stay registered beyond it.
  NARO_Lib_SetTerminateOps (nullptr);
  EXPECT_TRUE (s_tableLockedWhileDuplicating);
  // The test never sets status.pid, so the expected id has to come from the table's handle.
  EXPECT_EQ (NARO_Lib_TerminateRequest.pid, game.pi.dwProcessId);
  EXPECT_NE (NARO_Lib_TerminateRequest.handle, INVALID_HANDLE_VALUE);
  NARO_Lib_ClearTerminateRequest ();
  // The handle belongs to the Child, which closes it at the end of the test; the table must not
  // keep its value after that.
  c.launch_slots [2].hProcess = nullptr;
}

// "Switch to game" waits for the menu to close on a timer of the GUI thread: nothing
// happens until this thread's messages are dispatched, and then the switch runs here.
TEST_F (GameMenu, SwitchToGameRunsOnTheGuiThreadsTimer)
{
  Child game;   // a process without windows: the switch says it found none
  ASSERT_TRUE (game.Running ());
  ovtest::LogCapture log;
  record->status.running = 1;
  record->status.pid     = game.pi.dwProcessId;
  const std::string line = "Could not find a window to switch to for process " + std::to_string (game.pi.dwProcessId);
  // The match is copied into a static object, so the returned pointer stays valid whatever becomes
  // of the list that records () handed out. It serves both as the end condition of the loop below
  // and as the source of the thread id.
  const auto switched = [&] () -> const ovlog::Record* {
    static ovlog::Record found;
    for (const ovlog::Record& r : log.records ())
      if (r.message.find (line) != std::string::npos)
        return &(found = r);
    return nullptr;
  };
  MSG drop;
  // Throws away timer messages already due on this thread, so that the loop below does not run a
  // timer left over from something else.
  while (PeekMessageW (&drop, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) { }

  OpenMenu ();
  ASSERT_TRUE (d.Click ("Switch to game"));
  const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
  while (switched () == nullptr && std::chrono::steady_clock::now () < deadline)
  {
    // Sleeps until a message arrives, but at most 100 ms, so the deadline and the log are looked
    // at regularly. A timer set without a window reaches its callback only through
    // DispatchMessageW on the thread that set it, which is why the test has to pump messages
    // itself.
    MsgWaitForMultipleObjects (0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW (&msg);
  }
  const ovlog::Record* r = switched ();
  ASSERT_NE (r, nullptr) << "the switch ran";
  EXPECT_EQ (r->threadId, GetCurrentThreadId ());
  // A Win32 timer goes on firing until it is killed, hence the check that the switch was logged a
  // single time.
  EXPECT_EQ (log.count (line), 1u) << "once";
}

TEST_F (GameMenu, TerminateRequestEndsNothingOnceTheGameHasExited)
{
  Child game, other;
  ASSERT_TRUE (game.Running () && other.Running ());

  // Asked by id (no table entry): the request opens the process when it is made.
  NARO_Lib_RequestTerminate (nullptr, game.pi.dwProcessId, "Menu Game");
  // While the request holds a handle, Windows does not give the process id to a new process. That
  // is why the process is opened when the question is asked and not when it is answered.
  ASSERT_NE (NARO_Lib_TerminateRequest.handle, INVALID_HANDLE_VALUE);
  TerminateProcess (game.pi.hProcess, 7);
  ASSERT_TRUE (game.Ended ());
  // The answer is false because there was nothing left to end, yet the request is used up all the
  // same: its handle is back at INVALID_HANDLE_VALUE below.
  EXPECT_FALSE (NARO_Lib_EndRequestedProcess ()) << "the exited game is not ended again";
  EXPECT_TRUE (other.Running ());
  EXPECT_EQ (NARO_Lib_TerminateRequest.handle, INVALID_HANDLE_VALUE);

  // Cancel and Escape empty the request, close the popup and close the request's own
  // handle (nothing opened in between can have taken its value).
  for (const bool escape : { false, true })
  {
    NARO_Lib_RequestTerminate (nullptr, other.pi.dwProcessId, "Other");
    // Only the value is kept, without owning it, to ask Windows afterwards whether the handle is
    // still open.
    const HANDLE held = NARO_Lib_TerminateRequest.handle;
    ASSERT_NE (held, INVALID_HANDLE_VALUE);
    d.Frame (2);
    if (escape)
    {
      // A click on the popup's empty space gives it the focus, then Escape.
      const std::optional<ovtest::UiItem_s> cancel = d.Item ("Task Manager/Cancel");
      ASSERT_TRUE (cancel.has_value ());
      // The point lies 2 pixels in from the left edge of Cancel and 3 below its bottom, in the
      // popup's own margin. It touches no item, so the click gives the popup the focus without
      // answering the question.
      d.ClickAt (ImVec2 (cancel->rect.Min.x + 2.0f, cancel->rect.Max.y + 3.0f));
      d.Key (ImGuiKey_Escape);
    }
    else
      ASSERT_TRUE (d.Click ("Task Manager/Cancel"));
    d.Frame ();
    EXPECT_EQ (NARO_Lib_TerminateRequest.pid, 0u) << escape;
    EXPECT_EQ (NARO_Lib_TerminateRequest.handle, INVALID_HANDLE_VALUE) << escape;
    EXPECT_TRUE (NARO_Lib_TerminateRequest.name.empty ()) << escape;
    DWORD flags = 0;
    EXPECT_FALSE (GetHandleInformation (held, &flags)) << "the request's handle is closed; escape " << escape;
    d.Frame (2);
    EXPECT_FALSE (d.Has ("Task Manager/Cancel")) << escape;
  }
  EXPECT_TRUE (other.Running ());

  // A process id that names nothing: the request asks, but nothing ends.
  NARO_Lib_RequestTerminate (nullptr, 0x7FFFFFF0u, "Gone");
  EXPECT_EQ (NARO_Lib_TerminateRequest.handle, INVALID_HANDLE_VALUE);
  // INVALID_HANDLE_VALUE has the same value as the pseudo handle for the current process. Handed
  // to TerminateProcess it would end the test program itself, so the request must be refused
  // before that call.
  EXPECT_FALSE (NARO_Lib_EndRequestedProcess ());
  EXPECT_TRUE (other.Running ());
}

TEST_F (GameMenu, WindowChoiceAndRestore)
{
  const DWORD pid = GetCurrentProcessId ();
  // Makes a real top-level window in the test's own process, which plays the game here.
  // SW_SHOWNOACTIVATE shows it without taking the focus from whatever is active.
  const auto make = [] (DWORD ex, DWORD style, HWND owner) {
    HWND w = CreateWindowExW (ex, L"STATIC", L"win", style, 0, 0, 50, 50, owner, nullptr, nullptr, nullptr);
    ShowWindow (w, SW_SHOWNOACTIVATE);
    return w;
  };
  // Starts as true, so that the false expected for the plain window must have been written by the
  // search.
  bool app = true;
  HWND tool = make (WS_EX_TOOLWINDOW, WS_POPUP, nullptr);
  EXPECT_EQ (NARO_Lib_FindProcessWindow (pid, &app), nullptr) << "a tool window only is no window";
  EXPECT_FALSE (NARO_Lib_SwitchToProcessWindow (pid));

  HWND plain  = make (0, WS_OVERLAPPEDWINDOW, nullptr);
  // Windows keeps an owned window above its owner, so a search from the top meets this one first.
  // The owner is still the right answer, because an owned window is usually a dialog of the main
  // one.
  HWND owned  = make (0, WS_OVERLAPPEDWINDOW, plain);
  EXPECT_EQ (NARO_Lib_FindProcessWindow (pid, &app), plain);
  EXPECT_FALSE (app);
  HWND appWin = make (WS_EX_APPWINDOW, WS_OVERLAPPEDWINDOW, plain);
  EXPECT_EQ (NARO_Lib_FindProcessWindow (pid, &app), appWin) << "WS_EX_APPWINDOW wins, owned or not";
  EXPECT_TRUE (app);

  ShowWindow (appWin, SW_MINIMIZE);
  ASSERT_TRUE (IsIconic (appWin));
  EXPECT_TRUE (NARO_Lib_SwitchToProcessWindow (pid));
  EXPECT_FALSE (IsIconic (appWin)) << "a minimised window is restored";

  // Destroying an owner also destroys the windows it owns. The two owned ones therefore go before
  // "plain", so that each handle is still valid when its turn comes.
  for (HWND w : { appWin, owned, plain, tool })
    DestroyWindow (w);
}

// ---- Folders -------------------------------------------------------------------------------

TEST_F (GameMenu, FolderItemsOpenTheirFoldersAndMakeTheProfileChain)
{
  ovtest::TempDir dir (L"folders");
  record->install_dir = dir.path ();
  record->injection.config.config_folder = dir / L"profiles\\Menu Game\\x";
  record->details.has_screenshots = false;
  // NARO_UI_GameFoldersMenu only adds items and needs an open popup around it, which this body
  // supplies. The button opens it again for the second half of the test, after a click on an item
  // has closed it.
  extra = [this] {
    ImGui::Button ("Folders###FoldersHost");
    if (ImGui::IsItemClicked ())
      ImGui::OpenPopup ("###FoldersPopup");
    if (ImGui::BeginPopup ("###FoldersPopup"))
    {
      NARO_UI_GameFoldersMenu (record.get ());
      ImGui::EndPopup ();
    }
  };
  d.Frame ();
  ASSERT_TRUE (d.Click ("Folders"));
  d.Frame ();
  EXPECT_FALSE (d.Has ("Screenshots"));
  EXPECT_FALSE (d.Has ("Save/config folders")) << "no saves, no submenu";
  ASSERT_TRUE (d.Click ("Profile folder"));
  // None of the three levels below the temporary folder existed before, so the click had to create
  // the whole chain before asking the shell to open it.
  EXPECT_NE (GetFileAttributesW (record->injection.config.config_folder.c_str ()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ (s_opened.size (), 1u);
  EXPECT_EQ (s_opened [0], record->injection.config.config_folder + L"\\");

  app_record_s::details_s::cloud_save_s save;
  save.folder      = dir / L"saves";
  save.folder_utf8 = OV_WideToUTF8 (save.folder);
  // ImGui shows the text before ### and builds the id from the rest, so saves with equal labels
  // can still be told apart. The click below finds the item by its visible part.
  save.label       = "Cloud saves###Save0";
  record->details.cloud_saves.push_back (save);
  record->details.has_screenshots = true;
  record->details.screenshots_folder = dir / L"shots";
  ASSERT_TRUE (d.Click ("Folders"));
  d.Frame ();
  EXPECT_TRUE (d.Has ("Screenshots"));
  ASSERT_TRUE (d.Hover ("Save/config folders", 100));
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Cloud saves"));
  ASSERT_EQ (s_opened.size (), 2u);
  EXPECT_EQ (s_opened [1], save.folder + L"\\");
}

// ---- Manage ----------------------------------------------------------------------------------

TEST_F (GameMenu, FavoriteHideAndTypedCategories)
{
  struct fav_s { int32_t pin; int store; const char* shown; int32_t after; };
  // A Pin of -1 means the user has not chosen, and the store's flag decides; 0 or 1 overrules the
  // store. In the second row the game shows as a favourite through the store alone. The click then
  // writes 0, not -1, because -1 would let the store's 1 count again. The last row starts from
  // that very state and offers "Favorite".
  const fav_s favs [] = {
    { -1, 0, "Favorite",   1 },
    { -1, 1, "Unfavorite", 0 },  // favoured only by the store
    {  1, 0, "Unfavorite", 0 },
    {  0, 1, "Favorite",   1 },
  };
  for (const fav_s& f : favs)
  {
    record->metadata.Pin = f.pin;
    record->favorite     = f.store;
    OpenMenu ();
    ASSERT_TRUE (d.Hover ("Manage", 100));
    d.Frame (2);
    ASSERT_TRUE (d.Click (std::string ("Manage/") + f.shown)) << f.pin << "/" << f.store;
    EXPECT_EQ (record->metadata.Pin, f.after) << f.pin << "/" << f.store;
    EXPECT_EQ (NARO_Lib_IsFavorite (*record), f.after == 1);
    CloseMenu ();
  }
  record->favorite = 0;

  record->metadata.Hidden = -1;
  NARO_RepopulateLibrary = false;
  // An unset value of -1 counts as visible, so the first toggle hides the game. The second writes
  // a plain 0 and does not go back to -1. Each change also asks for the list to be built again.
  NARO_Lib_ToggleHidden (record.get ());
  EXPECT_EQ (record->metadata.Hidden, 1);
  EXPECT_TRUE (NARO_RepopulateLibrary);
  NARO_Lib_ToggleHidden (record.get ());
  EXPECT_EQ (record->metadata.Hidden, 0);

  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", false }, { "Games", false } };
  struct typed_s { const char* name; int32_t pinBefore; const char* categoryBefore; int32_t pin; const char* category; size_t categories; };
  // The two built-in names are not stored as categories: "Favorites" sets Pin and leaves the
  // category alone, "Games" clears both. Another name becomes the category and joins the known
  // ones if it is new. The list is not reset between rows, so the last row depends on the one
  // before it having added "Racing".
  const typed_s typed [] = {
    { "",          0, "Old", 0, "Old",    2 },  // an empty Enter changes nothing
    { "Favorites", 0, "Old", 1, "Old",    2 },
    { "Games",     1, "Old", 0, "",       2 },
    { "Racing",    0, "",    0, "Racing", 3 },
    { "Racing",    0, "Old", 0, "Racing", 3 },  // known already: not added twice
  };
  for (const typed_s& t : typed)
  {
    record->metadata.Pin = t.pinBefore;
    record->metadata.Category = t.categoryBefore;
    NARO_Lib_ApplyTypedCategory (record.get (), t.name);
    EXPECT_EQ (record->metadata.Pin, t.pin) << t.name;
    EXPECT_EQ (record->metadata.Category, t.category) << t.name;
    EXPECT_EQ (NARO_RegistrySettings::GetInstance ().vCategories.size (), t.categories) << t.name;
  }
  EXPECT_EQ (NARO_RegistrySettings::GetInstance ().vCategories.back ().first, "Games") << "sorted, Games last";
}

// Manage's items whose change db.json could not take leave the game as it is on disk and
// say so; none is taken for done.
TEST_F (GameMenu, ManageItemsThatCannotBeSavedLeaveTheGameAsItWas)
{
  ovtest::LogCapture log;
  record->metadata.Pin = -1;
  record->metadata.Hidden = 0;
  record->metadata.Category = "Old";
  const naro_replace_file_ops_s failing = { FailingWrite };
  // From here on no change reaches db.json, so each one has to be undone in memory too. Pin must
  // return to -1 and not to 0, or the game would count as chosen by the user. Four attempts
  // follow, the click and three direct calls, which gives the four toasts counted below.
  NARO_Util_SetReplaceFileOps (&failing);
  OpenMenu ();
  ASSERT_TRUE (d.Hover ("Manage", 100));
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Manage/Favorite"));
  NARO_RepopulateLibrary = false;
  NARO_Lib_ToggleHidden (record.get ());
  NARO_Lib_ToggleCategory (record.get (), "Racing");
  NARO_Lib_ApplyTypedCategory (record.get (), "Favorites");
  NARO_Util_SetReplaceFileOps (nullptr);
  EXPECT_EQ (record->metadata.Pin, -1);
  EXPECT_EQ (record->metadata.Hidden, 0);
  EXPECT_EQ (record->metadata.Category, "Old");
  EXPECT_FALSE (NARO_RepopulateLibrary) << "nothing to show again";
  EXPECT_FALSE (log.has ("is now a favorite"));
  ASSERT_EQ (NARO_UI_Toasts ().size (), 4u) << "each said";
  EXPECT_STREQ (NARO_UI_Toasts () [0].title, "Could not save");
}

TEST_F (GameMenu, CategoryMenuDisablesForFavoritesAndRenamesIntoAMerge)
{
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", false }, { "Racing", true }, { "Strategy", false }, { "Games", false } };
  record->metadata.Pin = 1;
  OpenMenu ();
  ASSERT_TRUE (d.Hover ("Manage", 100));
  d.Frame (2);
  ASSERT_TRUE (d.Hover ("Category", 100));
  d.Frame (2);
  // Switched on only after the submenu is open, so another frame is needed to collect its text.
  d.CaptureText (true);
  d.Frame ();
  EXPECT_NE (d.Text ().find ("Favorited games are always shown under Favorites."), std::string::npos);
  d.CaptureText (false);
  EXPECT_FALSE (Enabled ("Racing"));
  CloseMenu ();

  record->metadata.Pin = 0;
  OpenMenu ();
  ASSERT_TRUE (d.Hover ("Manage", 100));
  d.Frame (2);
  ASSERT_TRUE (d.Hover ("Category", 100));
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Racing"));
  EXPECT_EQ (record->metadata.Category, "Racing");
  EXPECT_TRUE (d.Has ("Strategy")) << "the submenu stays open";

  // Rename "Racing" to the existing "Strategy": a merge request.
  ASSERT_TRUE (d.RightClick ("Racing"));
  d.Frame ();
  ASSERT_TRUE (d.Click ("Rename"));
  d.Frame (2);
  ASSERT_TRUE (d.Find ("###ManageCategoriesRename"));
  // The field starts out with the old name. "Racing" has six letters, so six backspaces empty it;
  // with fewer, the typed name would be joined to what remained.
  for (int i = 0; i < 6; ++i)
    d.Key (ImGuiKey_Backspace);
  d.Type ("Strategy");
  d.Key (ImGuiKey_Enter);
  d.Frame ();
  // Renaming to a name already in the list is not carried out at once. It raises a request that a
  // popup must confirm, and Cancel below takes the request back.
  EXPECT_TRUE (NARO_Lib_CategoryRequest.open);
  EXPECT_TRUE (NARO_Lib_CategoryRequest.merge);
  EXPECT_EQ (NARO_Lib_CategoryRequest.oldName, "Racing");
  EXPECT_EQ (NARO_Lib_CategoryRequest.newName, "Strategy");
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Merge categories/Cancel"));
  EXPECT_FALSE (NARO_Lib_CategoryRequest.open);
}

TEST_F (GameMenu, DesktopShortcutNameAndFields)
{
  record->title_raw = std::string ("A \"quoted\": game* <1/2> v1.0? back\\slash|pipe ") + std::string (240, 'x');
  // The title holds characters Windows does not allow in file names, several dots, and enough text
  // to need shortening. The folder is passed with its closing backslash, since the name is simply
  // put after it.
  const std::wstring path = NARO_Lib_DesktopShortcutPath (*record, L"C:\\Users\\me\\Desktop\\");
  // The search starts at index 3 to skip the colon of the drive, the one place where such a
  // character is allowed.
  EXPECT_EQ (path.find_first_of (L"\"*/:<>?|", 3), std::wstring::npos) << OV_WideToUTF8 (path);
  // The folder is 20 characters long, so the 21st is the first of the title: the folder must come
  // through unchanged.
  EXPECT_EQ (path.substr (0, 21), L"C:\\Users\\me\\Desktop\\A");
  // More than 240 characters of title plus the folder go beyond the classic path limit of 260, and
  // the extension has to survive the shortening.
  EXPECT_EQ (path.substr (path.size () - 4), L".lnk");
  EXPECT_EQ (path.find (L'.'), path.size () - 4) << "the dots of the title are gone";

  // A real shortcut on a Desktop of the test's own.
  ovtest::TempDir desk (L"desktop");
  // The Desktop comes from the path cache, so its entry is pointed at a temporary folder to keep
  // the shortcut off the real one. The whole array and the resolved state are saved here and
  // restored at the end, because TearDown knows nothing of them.
  NARO_KnownFolderEntry_s& entry = NARO_PathCache::GetInstance ().folder (NARO_KnownFolder_Desktop);
  wchar_t keep [NARO_PATH_CHARS];
  std::memcpy (keep, entry.path, sizeof (keep));
  const uint32_t keepResolved = entry.resolved.load ();
  wcsncpy_s (entry.path, (desk.path () + L"\\").c_str (), _TRUNCATE);
  entry.resolved = NARO_Resolve_Done;
  record->title_raw = "Menu: Game";
  record->launch_configs [0].arguments = L"-windowed";
  record->launch_configs [0].working_dir = desk.path ();
  // Shell links are COM objects, so this thread must have COM initialised before one is written or
  // read. CoUninitialize below balances the call.
  CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
  EXPECT_TRUE (NARO_Lib_CreateDesktopShortcut (record.get ()));
  // The colon is dropped and the space after it stays, so "Menu: Game" becomes "Menu Game".
  const std::wstring lnk = desk / L"Menu Game.lnk";
  EXPECT_TRUE (ovtest::FileExists (lnk));
  wchar_t target [NARO_SHORTCUT_PATH_CHARS] = { }, args [NARO_SHORTCUT_ARGS_CHARS] = { }, work [NARO_SHORTCUT_PATH_CHARS] = { };
  NARO_Util_ResolveShortcut (nullptr, lnk.c_str (), target, args, work);
  // Reads the shortcut back to see where it leads: to the launcher's own executable, with the game
  // named in the arguments. A start from the Desktop therefore goes through the launcher and not
  // straight to game.exe.
  EXPECT_EQ (std::wstring (target), std::wstring (NARO_PathCache::GetInstance ().executable));
  EXPECT_EQ (std::wstring (args), record->GetLaunchCommandLine ());
  ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
  EXPECT_EQ (NARO_ImGui_InfoMessages [0].second, "A desktop shortcut has been created.");
  CoUninitialize ();
  std::memcpy (entry.path, keep, sizeof (keep));
  entry.resolved = keepResolved;
}

TEST_F (GameMenu, ManageRaisesPropertiesAndRemoval)
{
  OpenMenu ();
  ASSERT_TRUE (d.Hover ("Manage", 100));
  d.Frame (2);
  EXPECT_FALSE (d.Has ("Remove")) << "only user-added games";
  EXPECT_FALSE (d.Has ("Create desktop shortcut")) << "the record has no properties";
  ASSERT_TRUE (d.Click ("Properties"));
  // The menu passes its wish on through a global request. SetUp and TearDown both set it to None,
  // so it cannot reach another test.
  EXPECT_EQ (NARO_Properties_Request, NARO_PropsRequest_Open);
}

TEST_F (GameMenu, DeveloperMenuOnlyInDeveloperModeAndCopiesRows)
{
  // Set explicitly, because the stored setting may be either value; TearDown brings that one back.
  NARO_RegistrySettings::GetInstance ().bDeveloperMode = false;
  OpenMenu ();
  EXPECT_FALSE (d.Has ("Developer"));
  CloseMenu ();
  NARO_RegistrySettings::GetInstance ().bDeveloperMode = true;
  OpenMenu ();
  ASSERT_TRUE (d.Hover ("Developer", 100));
  d.Frame (2);
  EXPECT_FALSE (d.Has ("Branches (0)")) << "no app-info data";
  // The number in the label is the count of launch options, here the single one from SetUp.
  EXPECT_TRUE (d.Has ("Launches (1)"));
  ASSERT_TRUE (d.Hover ("Application", 100));
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Pseudo ID"));
  EXPECT_EQ (ovtest::ClipboardText (), L"41") << "the row's value, as text";
}

// ---- The list's hover ----------------------------------------------------------------------

// With keyboard navigation on (as soon as a window has the focus) the list still records
// the row under the mouse, and never the row that only holds the keyboard's cursor; the
// sort after a launch waits on that record.
TEST (GameListHover, RecordsTheMouseRowWithNavigationOn)
{
  std::vector<std::shared_ptr<TestRecord>> records;
  for (uint32_t i = 1; i <= 6; ++i)
    records.push_back (MakeRecord (i, "Hover Game " + std::to_string (i)));
  ListScope scope (records);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const std::vector<NARO_Category> keep = s.vCategories;
  s.vCategories = { { "Favorites", true }, { "Games", true } };
  // The list gets 400 of the window's 600 pixels, so x = 590 lies in the free strip beside it. The
  // clicks and moves there reach the host window and no row.
  NARO_Lib_GetSelection ().paneSize = ImVec2 (400, 800);
  ovtest::UiDriver d { ImVec2 (600.0f, 800.0f) };
  d.SetTabBody ([] { NARO_UI_LibraryList (1000, ImGui::GetCursorScreenPos (), false, nullptr); });
  d.Frame (3);

  const std::optional<ovtest::UiItem_s> row = d.Item ("###Row" + records [2]->GetIDString ());
  ASSERT_TRUE (row.has_value ());
  d.ClickAt (ImVec2 (590.0f, 790.0f));   // the host window takes the focus: navigation is on
  d.Key (ImGuiKey_DownArrow);
  d.MoveMouse (row->centre ());
  d.Frame ();
  EXPECT_TRUE (ImGui::GetIO ().NavActive);
  EXPECT_TRUE (NARO_App_KeyEquals (NARO_Lib_LastHovered.key, Key (*records [2]))) << "the row under the mouse";

  // The mouse leaves the list; the keyboard moves on: no row counts as hovered any more.
  d.MoveMouse (ImVec2 (590.0f, 790.0f));
  d.Key (ImGuiKey_DownArrow);
  // Read after the mouse has left and the key was pressed. A hovered row would renew this number
  // as frames go by, so finding it unchanged two frames later means that no row was recorded.
  const int last = NARO_Lib_LastHovered.frame;
  d.Frame (2);
  EXPECT_EQ (NARO_Lib_LastHovered.frame, last) << "the keyboard's row is no hover";
  // This test does not use the fixture, so it has to put the categories back itself.
  s.vCategories = keep;
}
