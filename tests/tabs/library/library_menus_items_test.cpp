// The library's menus drawn headless under the product's UI configuration: the framework's
// and the viewer's entry menus, the cover, icon, empty-space and multi-select menus and the
// filter row.  What is shown and enabled per state, and what each click does to the records,
// the settings, db.json (written once per action) and the files of a temp asset folder.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/file_faults.h>
#include <harness/file_size.h>
#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/ui_driver.h>

#include <stores/NARO/custom_library.h>
#include <tabs/library/library_cover.h>
#include <tabs/library/library_cover_files.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_menus.h>
#include <tabs/library/library_menus_items.h>
#include <tabs/library/library_search.h>
#include <utility/games/naro_cover_proxy.h>
#include <utility/injection/naro_injection.h>
#include <utility/naro_imgui/naro_imgui_filter.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_replace_file.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/ov_text.h>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace libtest;

namespace
{
  // ---- Recorders ------------------------------------------------------------------------

  struct shell_call_s { std::wstring file, verb; };
  // The recorder lists in this block are function-local statics, so they are made on first use and
  // shared by the whole binary. SetUp empties them, and a test clears them again right before the
  // click it wants to count.
  std::vector<shell_call_s>& ShellCalls (void) { static std::vector<shell_call_s> c; return c; }
  // Takes the place of ShellExecuteExW through NARO_Util_SetShellExecuteEx, so a click opens
  // nothing on the machine. A null file or verb is kept as an empty string, because a std::wstring
  // cannot be built from a null pointer.
  BOOL WINAPI RecordMenusShell (SHELLEXECUTEINFOW* sei)
  {
    ShellCalls ().push_back ({ sei->lpFile != nullptr ? sei->lpFile : L"", sei->lpVerb != nullptr ? sei->lpVerb : L"" });
    // ShellExecuteEx reports success with an hInstApp above 32, so a caller that looks at this
    // member instead of the return value also sees a success.
    sei->hInstApp = reinterpret_cast<HINSTANCE> (42);
    return TRUE;
  }

  // The three flags come first, in the order stop, autoStop, elevated. Both the recorder below and
  // the expected values in the service test fill this struct by position, so swapping two flags
  // would still compile and compare the wrong things.
  struct service_call_s { bool stop, autoStop, elevated; int behavior; };
  std::vector<service_call_s>& ServiceCalls (void) { static std::vector<service_call_s> c; return c; }

  // The path the replaced file dialog hands back. SetUp does not reset it, so a test that clicks
  // "Change" and expects a file sets it first.
  std::wstring& ChosenFile (void) { static std::wstring f; return f; }
  // The result the replaced file dialog returns. SetUp puts it back to S_OK; with any other value
  // the dialog leaves the caller's path untouched, as a cancelled one does.
  HRESULT& ChosenResult (void) { static HRESULT hr = S_OK; return hr; }

  // The ids of the records whose icon reload was asked for, one entry per call, so a test can tell
  // one reload from two and from none.
  std::vector<uint32_t>& IconReloads (void) { static std::vector<uint32_t> r; return r; }

  // The operations the menus call in place of the real service control, file dialog and icon
  // reload, filled by position. The object has static storage, so the pointer SetUp hands out
  // stays valid for the whole test.
  const naro_library_menu_ops_s kOps = {
    [] (bool stop, bool autoStop, bool elevated, int behavior) {
      ServiceCalls ().push_back ({ stop, autoStop, elevated, behavior });
      return true;
    },
    [] (std::wstring& chosen, const wchar_t*, const wchar_t*) {
      if (ChosenResult () == S_OK)
        chosen = ChosenFile ();
      return ChosenResult ();
    },
    [] (app_record_s& record) { IconReloads ().push_back (record.id); },
  };

  // Ignores the reports of finished cover updates. The tests wait for NARO_Lib_CoverUpdatesRunning
  // to reach zero instead of listening for a message.
  void CoverReport (uint32_t, LPARAM) { }

  // ---- Images -----------------------------------------------------------------------------

  const uint8_t kMenusPngBytes [] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82 };
  // Built with an explicit length because the bytes contain zeros; the constructor that takes only
  // a pointer would stop at the first of them.
  const std::string kMenusPng (reinterpret_cast<const char*> (kMenusPngBytes), sizeof (kMenusPngBytes));

  // A PNG whose header claims width x height over the same single row of data.
  std::string PngClaiming (uint32_t width, uint32_t height)
  {
    std::string png = kMenusPng;
    // PNG stores numbers with the highest byte first: the width is at bytes 16 to 19 and the
    // height at 20 to 23. For 30000, which is 0x7530, the shifts by 24, 16, 8 and 0 write 00 00 75
    // 30.
    for (int i = 0; i < 4; ++i)
    {
      png [16 + i] = static_cast<char> (width >> (24 - 8 * i));
      png [20 + i] = static_cast<char> (height >> (24 - 8 * i));
    }
    // The header chunk's checksum covers its four type bytes at offset 12 and its 13 data bytes,
    // 17 in all, and is stored right behind them at offset 29. Without the new value a decoder
    // could reject the chunk as damaged and never come to look at the claimed size.
    const uLong crc = crc32 (0, reinterpret_cast<const Bytef*> (png.data () + 12), 17);
    for (int i = 0; i < 4; ++i)
      png [29 + i] = static_cast<char> (crc >> (24 - 8 * i));
    return png;
  }

  // True for a folder as well as for a file, since only the attributes are asked for.
  bool Exists (const std::wstring& p) { return GetFileAttributesW (p.c_str ()) != INVALID_FILE_ATTRIBUTES; }
  // The size taken from the file's attributes, without reading the content. A missing file gives
  // 0, just as an empty one does, so it suits comparisons with a size that is not 0.
  uint64_t Bytes (const std::wstring& p)
  {
    WIN32_FILE_ATTRIBUTE_DATA a = { };
    if (! GetFileAttributesExW (p.c_str (), GetFileExInfoStandard, &a))
      return 0;
    // The size comes in two 32-bit halves; the high one is widened before the shift, as shifting a
    // 32-bit value by 32 is undefined.
    return (static_cast<uint64_t> (a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  }

  // ---- Records ----------------------------------------------------------------------------

  // A game whose asset folder, user-added mark, regular-entry answer, store hidden mark and
  // fallback cover are the test's.
  struct ArtRecord : TestRecord
  {
    explicit ArtRecord (uint32_t id) : TestRecord (id) { }
    // File names are appended to this directly, so it has to end with a backslash. Empty means the
    // game has no asset folder, and changing its icon is then refused.
    std::wstring folder;
    bool         userAdded   = false;
    bool         regular     = true;
    // The store's own answer, which counts only while metadata.Hidden is -1; a 0 or 1 there wins
    // over it.
    int          storeHidden = 0;
    std::wstring GetAssetsFolder     (void) const override { return folder; }
    bool         IsCustom            (void) const override { return userAdded; }
    bool         IsRegularEntry      (void) const override { return regular; }
    int          GetStoreHidden      (void) const override { return storeHidden; }
    // Deletes the one fallback cover the tests place in the folder and returns true only if a file
    // was really deleted, so a folder without it does not count as a change.
    bool         DeleteFallbackCover (const std::wstring& f) override { return DeleteFileW ((f + L"cover-pcgw.png").c_str ()) != FALSE; }
  };

  // Every record gets the store name "Test" whatever its store is. The database model files
  // entries under that name, which is why the tests look them up in metadata ["Test"].
  std::shared_ptr<ArtRecord> MakeArt (uint32_t id, const std::string& name, int32_t store = NARO_Store_Epic)
  {
    auto r = std::make_shared<ArtRecord> (id);
    r->store      = store;
    r->store_name = "Test";
    r->title_raw  = name;
    return r;
  }

  class LibraryMenus : public ::testing::Test
  {
  protected:
    // The settings, the collection and the artwork are process-wide singletons, so their values
    // are saved here and put back in TearDown; otherwise one test's view, sorting or categories
    // would leak into the next.
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      savedSettings.categories = s.vCategories;
      savedSettings.view       = s.iLibraryView;
      savedSettings.sort       = s.iLibrarySort;
      savedSettings.scaling    = s.iCoverScaling;
      savedSettings.light      = s.bLightTheme;
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      savedMetadata     = c.metadata;
      savedMetadataPath = c.metadataPath;
      // An empty model, so no entry of an earlier test or of the user can decide what a menu
      // shows.
      c.metadata        = nlohmann::json::object ();
      // Sends every save of the model into the test's temp folder, which keeps the real db.json
      // out of reach.
      c.metadataPath    = dir / L"db.json";
      NARO_UI_SetLibraryMenuOps (&kOps);
      previousShell = NARO_Util_SetShellExecuteEx (RecordMenusShell);
      NARO_Lib_SetCoverReport (CoverReport);
      ShellCalls ().clear ();
      ServiceCalls ().clear ();
      IconReloads ().clear ();
      ChosenResult () = S_OK;
      // A menu request left standing by an earlier test would open that menu in the first frame
      // that draws the popups.
      NARO_Lib_GetMenuRequests () = NARO_Lib_MenuRequests ();
      NARO_RepopulateLibrary = false;
      NARO_AddGameRequest = 0;
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.coverReloadPending = false;
      art.coverReloadKey     = NARO_App_NoKey ();
    }
    void TearDown (void) override
    {
      // Cover updates run in the background and use the files of the temp folder. They have to end
      // before the hooks are taken away here and before the folder goes with the fixture's
      // members.
      ovtest::WaitUntil ([] { return NARO_Lib_CoverUpdatesRunning () == 0; }, std::chrono::seconds (20));
      NARO_Lib_SetCoverReport (nullptr);
      NARO_Util_SetShellExecuteEx (previousShell);
      NARO_UI_SetLibraryMenuOps (nullptr);
      // The list is given up while the test's metadata is still in place, before the saved
      // metadata returns.
      scope.reset ();
      NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
      c.metadata     = savedMetadata;
      c.metadataPath = savedMetadataPath;
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.vCategories   = savedSettings.categories;
      s.iLibraryView  = savedSettings.view;
      s.iLibrarySort  = savedSettings.sort;
      s.iCoverScaling = savedSettings.scaling;
      s.bLightTheme   = savedSettings.light;
      // This flag is not among the saved settings, so it goes back to false by value.
      s.bLibraryShowHidden = false;
      NARO_Lib_GetMenuRequests () = NARO_Lib_MenuRequests ();
      NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
      art.coverReloadPending = false;
      art.coverKey = NARO_App_NoKey ();
      NARO_RepopulateLibrary = false;
      NARO_AddGameRequest = 0;
    }

    // The scope is held in a member so that the list outlives this call; it stands until TearDown
    // or until another list replaces it.
    void List (const std::vector<std::shared_ptr<TestRecord>>& records)
    {
      scope = std::make_unique<ListScope> (records);
    }
    // The menus that open from requests work on the library's selection. Key and record are set
    // together so that both name the same game.
    void Select (app_record_s* record)
    {
      NARO_Lib_GetSelection ().key    = NARO_App_GetKey (*record);
      NARO_Lib_GetSelection ().record = record;
    }
    // Counts saves by their log line, because a db.json written twice looks the same as one
    // written once. The count runs from the last log.clear, so a test clears the log just before
    // the action it measures.
    size_t Writes (void) { return log.count ("Successfully wrote persistent metadata"); }

    // The game menu popup with one entry's body, opened when asked.
    void EntryMenu (ovtest::UiDriver& d, std::function<void (app_record_s*)> body, app_record_s* record)
    {
      // The body runs in every frame the driver draws and keeps the raw record pointer, so the
      // record has to outlive the driver.
      d.SetTabBody ([this, body, record] {
        if (openEntryMenu)
        {
          // Asked for inside the tab's body, since ImGui ties a popup's id to the window and id
          // stack it is opened from. The flag is dropped at once: asking in each frame would open
          // the menu again right after a click had closed it.
          ImGui::OpenPopup ("###GameContextMenu");
          openEntryMenu = false;
        }
        if (ImGui::BeginPopup ("###GameContextMenu"))
        {
          body (record);
          // The cover items follow the entry's own items in the same popup, so the tests of both
          // kinds of item can use this one helper.
          NARO_UI_GameCoverItems (record);
          ImGui::EndPopup ();
        }
      });
    }
    void OpenEntryMenu (ovtest::UiDriver& d)
    {
      // Only sets the flag; the first of the two frames opens the popup, and the second lets ImGui
      // draw it at its measured size, so that its items can be found and clicked.
      openEntryMenu = true;
      d.Frame (2);
    }
    // The tab's popups that open from requests, drawn every frame.
    static void Popups (void)
    {
      // Each of these draws nothing until its request is set. Being a static function without
      // captures, this can be handed to SetTabBody as it is.
      NARO_UI_CoverMenu ();
      NARO_UI_IconMenu ();
      NARO_UI_MultiSelectMenu ();
      NARO_UI_GameListEmptySpaceMenu (NARO_Lib_GetFilter ().IsApplied ());
    }

    // Declared first and so destroyed last, after the list scope and the log capture.
    ovtest::TempDir            dir { L"menus" };
    ovtest::LogCapture         log;
    std::unique_ptr<ListScope> scope;
    bool                       openEntryMenu = false;
    NARO_ShellExecuteEx_pfn    previousShell = nullptr;
    nlohmann::json             savedMetadata;
    std::wstring               savedMetadataPath;
    struct
    {
      std::vector<NARO_Category> categories;
      int  view = 0, sort = 0, scaling = 0;
      bool light = false;
    } savedSettings;
  };
}

// ---- Framework and viewer entries -----------------------------------------------------------

TEST_F (LibraryMenus, FrameworkServiceItemsFollowTheRunningFlag)
{
  auto framework = MakeArt (NARO_FrameworkSteamAppId, "Orvane", NARO_Store_Steam);
  List ({ framework });
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  // The run state belongs to a singleton and is put back at the end, so later tests do not see a
  // service that seems to run.
  const int32_t keep = injection.runState.load ();

  struct case_s
  {
    int32_t        state;
    const char*    click;
    service_call_s expected;
  };
  // The two start items differ only in autoStop: the plain one asks for the service to stop by
  // itself, the manual one does not. None of the three asks for elevation.
  const case_s cases [] = {
    { NARO_InjectionContext::Stopped, "Start service",               { false, true,  false, 0 } },
    { NARO_InjectionContext::Stopped, "Start service (manual stop)", { false, false, false, 0 } },
    { NARO_InjectionContext::Running, "Stop service",                { true,  false, false, 0 } },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.click);
    injection.runState = c.state;
    // A fresh driver for each row, so no popup or hover of the previous row is still there.
    ovtest::UiDriver d;
    EntryMenu (d, NARO_UI_FrameworkEntryContextMenu, framework.get ());
    OpenEntryMenu (d);
    // Starting and stopping exclude each other: the two start items show only while stopped and
    // the stop item only while running, and this one flag gives all three expectations.
    const bool running = c.state == NARO_InjectionContext::Running;
    EXPECT_EQ (d.Has ("Start service"), ! running);
    EXPECT_EQ (d.Has ("Start service (manual stop)"), ! running);
    EXPECT_EQ (d.Has ("Stop service"), running);
    ServiceCalls ().clear ();
    ASSERT_TRUE (d.Click (c.click));
    ASSERT_EQ (ServiceCalls ().size (), 1u);
    EXPECT_EQ (ServiceCalls () [0].stop, c.expected.stop);
    EXPECT_EQ (ServiceCalls () [0].autoStop, c.expected.autoStop);
    EXPECT_EQ (ServiceCalls () [0].elevated, c.expected.elevated);
    EXPECT_EQ (ServiceCalls () [0].behavior, 0);
  }
  injection.runState = keep;
}

TEST_F (LibraryMenus, EntryFavouritesUseTheirOwnPinAndWriteOnce)
{
  auto framework = MakeArt (NARO_FrameworkSteamAppId, "Orvane", NARO_Store_Steam);
  auto viewer    = MakeArt (NARO_ImageViewerAppId, "Orvane Image Viewer", NARO_Store_Custom);
  List ({ framework, viewer });
  struct case_s
  {
    ArtRecord*  record;
    int32_t     pin;
    const char* label;
    int32_t     after;
  };
  // The framework's pin becomes 99 and the viewer's 98, while 0 takes either off the favourites.
  // The last row shows that another positive pin, here 1, counts as a favourite too and is cleared
  // the same way.
  const case_s cases [] = {
    { framework.get (), -1, "Favorite",   99 },  // not set counts as not a favourite
    { framework.get (),  0, "Favorite",   99 },
    { framework.get (), 99, "Unfavorite",  0 },
    { viewer.get (),    -1, "Favorite",   98 },
    { viewer.get (),    98, "Unfavorite",  0 },
    { viewer.get (),     1, "Unfavorite",  0 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (std::to_string (c.record->id) + " pin " + std::to_string (c.pin));
    c.record->metadata.Pin = c.pin;
    ovtest::UiDriver d;
    EntryMenu (d, c.record == framework.get () ? NARO_UI_FrameworkEntryContextMenu : NARO_UI_ViewerEntryContextMenu,
               c.record);
    OpenEntryMenu (d);
    // Cleared after the menu is open, so a true value afterwards can only come from the click.
    NARO_Lib_GetListFocusTarget ().listChanged = false;
    log.clear ();
    ASSERT_TRUE (d.Click (c.label));
    EXPECT_EQ (c.record->metadata.Pin, c.after);
    EXPECT_EQ (Writes (), 1u);
    EXPECT_TRUE (NARO_Lib_GetListFocusTarget ().listChanged) << "sorted and revealed";
  }
}

TEST_F (LibraryMenus, ViewerHideFollowsTheStoreAnswerAndOpenIsNeverDisabled)
{
  auto viewer = MakeArt (NARO_ImageViewerAppId, "Orvane Image Viewer", NARO_Store_Custom);
  List ({ viewer });
  struct case_s
  {
    int32_t     hidden;
    int         store;
    const char* label;
    int32_t     after;
  };
  // The first number is the user's own choice, the second the store's. With -1 the store decides,
  // so a store mark of 1 offers "Unhide". With 0 the user's choice wins: the entry counts as shown
  // despite the store's 1, and "Hide" is offered.
  const case_s cases [] = {
    { -1, 1, "Unhide", 0 },
    { -1, 0, "Hide",   1 },
    {  0, 1, "Hide",   1 },
    {  1, 0, "Unhide", 0 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.label);
    viewer->metadata.Hidden = c.hidden;
    viewer->storeHidden     = c.store;
    ovtest::UiDriver d;
    EntryMenu (d, NARO_UI_ViewerEntryContextMenu, viewer.get ());
    OpenEntryMenu (d);
    // The previous row's click left this set, and it would satisfy the check below without any new
    // click.
    NARO_RepopulateLibrary = false;
    log.clear ();
    ASSERT_TRUE (d.Click (c.label));
    EXPECT_EQ (viewer->metadata.Hidden, c.after);
    EXPECT_TRUE (NARO_RepopulateLibrary);
    EXPECT_EQ (Writes (), 1u);
  }

  // From here the viewer is marked as running, the state in which the item is expected to stay
  // enabled.
  viewer->status.running = 1;
  NARO_LaunchRequest = NARO_LaunchRequest_s ();
  ovtest::UiDriver d;
  EntryMenu (d, NARO_UI_ViewerEntryContextMenu, viewer.get ());
  OpenEntryMenu (d);
  auto open = d.Item ("Open");
  ASSERT_TRUE (open);
  EXPECT_FALSE (open->disabled ()) << "also while the viewer runs";
  ASSERT_TRUE (d.Click ("Open"));
  EXPECT_TRUE (NARO_LaunchRequest.requested);
  // The plain "Open" asks for neither of the two special ways to launch; only the request itself
  // is set.
  EXPECT_FALSE (NARO_LaunchRequest.withoutFramework || NARO_LaunchRequest.throughClient);
  NARO_LaunchRequest = NARO_LaunchRequest_s ();
}

TEST_F (LibraryMenus, EntryLinksAndFoldersOpenThroughTheShell)
{
  auto framework = MakeArt (NARO_FrameworkSteamAppId, "Orvane", NARO_Store_Steam);
  framework->install_dir = L"C:\\Orvane";
  framework->injection.config.config_folder      = L"C:\\Orvane\\Profiles";
  framework->injection.config.config_folder_utf8 = "C:\\Orvane\\Profiles";
  framework->details.pcgw_url = "https://pcgw.test/Orvane";
  List ({ framework });
  struct case_s
  {
    const char*  submenu;
    const char*  click;
    std::wstring file;   // the start of what the shell is asked to open
    const wchar_t* verb;
  };
  // The links without an address in this test are checked only up to "http"; the PCGamingWiki one
  // has to be the record's own address. Both folders are expected with a trailing backslash
  // although the record holds them without one.
  const case_s cases [] = {
    { nullptr,  "Wiki",            L"http",                  L"OPEN" },
    { nullptr,  "Discord",         L"http",                  L"OPEN" },
    { nullptr,  "Patreon",         L"http",                  L"OPEN" },
    { nullptr,  "GitHub",          L"http",                  L"OPEN" },
    { nullptr,  "PCGamingWiki",    L"https://pcgw.test/Orvane", L"OPEN" },
    { "Browse", "Install folder",  L"C:\\Orvane\\",          L"explore" },
    { "Browse", "Profile folders", L"C:\\Orvane\\Profiles\\", L"explore" },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.click);
    ovtest::UiDriver d;
    EntryMenu (d, NARO_UI_FrameworkEntryContextMenu, framework.get ());
    OpenEntryMenu (d);
    // The items of a submenu exist only while it is open, so the pointer has to rest on its parent
    // before the click.
    if (c.submenu != nullptr)
    {
      ASSERT_TRUE (d.Hover (c.submenu, 300));
      d.Frame (2);
    }
    ShellCalls ().clear ();
    ASSERT_TRUE (d.Click (c.click));
    ASSERT_EQ (ShellCalls ().size (), 1u);
    // rfind from position 0 finds the text only at the very start, so this asks whether the opened
    // path begins with the expected one.
    EXPECT_EQ (ShellCalls () [0].file.rfind (c.file, 0), 0u) << OV_WideToUTF8 (ShellCalls () [0].file);
    // Compared without regard to case, as shell verbs are.
    EXPECT_EQ (_wcsicmp (ShellCalls () [0].verb.c_str (), c.verb), 0) << OV_WideToUTF8 (ShellCalls () [0].verb);
  }
}

// The GitHub icon of both entry menus is black in the light theme and white otherwise;
// the icon is the item's first column, so its vertices are those left of the label.
TEST_F (LibraryMenus, GitHubIconsAreBlackInTheLightThemeAndWhiteOtherwise)
{
  auto framework = MakeArt (NARO_FrameworkSteamAppId, "Orvane", NARO_Store_Steam);
  auto viewer    = MakeArt (NARO_ImageViewerAppId, "Orvane Image Viewer", NARO_Store_Custom);
  List ({ framework, viewer });
  const ImU32 black = IM_COL32 (0, 0, 0, 255), white = IM_COL32 (255, 255, 255, 255);
  struct case_s
  {
    ArtRecord* record;
    bool       light;
  };
  const case_s cases [] = { { framework.get (), true }, { framework.get (), false }, { viewer.get (), true }, { viewer.get (), false } };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (std::string (c.record == framework.get () ? "framework" : "viewer") + (c.light ? ", light" : ", dark"));
    ovtest::UiDriver d;  // sets up the product's UI, its theme included
    // Set after the driver is built, because building it sets up the theme, and before the first
    // frame, so the menu is drawn with the value under test.
    NARO_RegistrySettings::GetInstance ().bLightTheme = c.light;
    EntryMenu (d, c.record == framework.get () ? NARO_UI_FrameworkEntryContextMenu : NARO_UI_ViewerEntryContextMenu, c.record);
    OpenEntryMenu (d);
    const auto item = d.Item ("GitHub");
    ASSERT_TRUE (item.has_value ());
    // The icon's column is taken as one and a half font heights wide. With a font size of 18 it
    // ends 27 pixels right of the item's left edge, and the label's vertices beyond it are not
    // counted.
    const float iconRight = item->rect.Min.x + ImGui::GetFontSize () * 1.5f;
    size_t want = 0, other = 0;
    for (const ImDrawList* list : ImGui::GetDrawData ()->CmdLists)
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.pos.x >= item->rect.Min.x && v.pos.x < iconRight && v.pos.y >= item->rect.Min.y && v.pos.y <= item->rect.Max.y)
        {
          // Each comparison adds 0 or 1. Only a full match of all four colour channels counts, so
          // vertices of a highlight or of another shade land in neither sum.
          want  += v.col == (c.light ? black : white);
          other += v.col == (c.light ? white : black);
        }
    EXPECT_GT (want, 0u) << "the icon in its colour";
    EXPECT_EQ (other, 0u) << "nothing in the other theme's colour";
  }
}

TEST_F (LibraryMenus, ViewerScreenshotsItemIsLookedUpOnEachOpening)
{
  auto viewer = MakeArt (NARO_ImageViewerAppId, "Orvane Image Viewer", NARO_Store_Custom);
  viewer->install_dir = L"C:\\Orvane";
  List ({ viewer });
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const std::wstring shots = dir / L"shots";
  // This value lives in the registry and outlasts the test, so it matters whether there was one at
  // all: at the end an earlier value is written back, and a value that did not exist is deleted,
  // not left empty.
  const bool         had   = s.regKVScreenshots.hasValue ();
  const std::wstring keep  = had ? s.regKVScreenshots.getValue () : std::wstring ();
  s.regKVScreenshots.putValue (shots);

  ovtest::UiDriver d;
  EntryMenu (d, NARO_UI_ViewerEntryContextMenu, viewer.get ());
  OpenEntryMenu (d);
  ASSERT_TRUE (d.Hover ("Browse", 300));
  d.Frame (2);
  EXPECT_TRUE (d.Has ("Install folder"));
  EXPECT_FALSE (d.Has ("Screenshots")) << "the folder does not exist";
  // Made while the menu is open. The item still has to stay away, which shows that the folder is
  // looked up when the menu opens and not in every frame.
  CreateDirectoryW (shots.c_str (), nullptr);
  d.Frame (3);
  EXPECT_FALSE (d.Has ("Screenshots")) << "kept while the menu stays open";

  // The first Escape closes the submenu and the second the menu itself; only then does the next
  // opening look for the folder again.
  d.Key (ImGuiKey_Escape);
  d.Key (ImGuiKey_Escape);
  d.Frame (2);
  OpenEntryMenu (d);
  ASSERT_TRUE (d.Hover ("Browse", 300));
  d.Frame (2);
  ASSERT_TRUE (d.Has ("Screenshots"));
  ShellCalls ().clear ();
  ASSERT_TRUE (d.Click ("Screenshots"));
  ASSERT_EQ (ShellCalls ().size (), 1u);
  EXPECT_EQ (ShellCalls () [0].file.rfind (shots, 0), 0u);

  if (had)
    s.regKVScreenshots.putValue (keep);
  else
    s.regKVScreenshots.deleteValue ();
}

// ---- Cover and icon ------------------------------------------------------------------------

TEST_F (LibraryMenus, CoverItemsPerState)
{
  auto game = MakeArt (41, "Cover Game");
  game->folder = dir.path () + L"\\assets41\\";
  CreateDirectoryW (game->folder.c_str (), nullptr);
  List ({ game });
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();

  struct case_s
  {
    const char* what;
    bool        custom, managed, userAdded, regular, misses;
    const char* reset;      // the label of the second item; null: none
    bool        resetEnabled;
  };
  // The second item's label depends on the entry. A user's cover gives "Reset" on a store game and
  // "Clear" on a user-added one, other regular entries get "Refresh", and the built-in entry gets
  // nothing. "Refresh" is enabled only if there is something to do: a kept cover to delete or a
  // recorded miss to forget.
  const case_s cases [] = {
    { "platform's cover",           false, false, false, true,  false, "Refresh", false },
    { "platform's cover, misses",   false, false, false, true,  true,  "Refresh", true  },
    { "launcher's kept cover",      false, true,  false, true,  false, "Refresh", true  },
    { "user's cover of a store game", true, false, false, true,  false, "Reset",   true  },
    { "user-added game's cover",    true,  false, true,  true,  false, "Clear",   true  },
    { "built-in entry, nothing",    false, false, false, false, false, nullptr,   false },
  };
  for (const case_s& k : cases)
  {
    SCOPED_TRACE (k.what);
    game->userAdded = k.userAdded;
    game->regular   = k.regular;
    // Removes the miss that the previous row may have recorded for this same game.
    c.metadata = nlohmann::json::object ();
    if (k.misses)
      c.MetaDB_SetCoverMiss (game.get (), NARO_LIB_IGDB_COVER_SOURCE);
    ovtest::UiDriver d;
    // The menu's items are drawn straight into the tab, without a popup, so there is nothing to
    // open. The lambda refers to the row and the game, which both outlive this driver.
    d.SetTabBody ([&] { NARO_UI_CoverImagesMenu (game.get (), k.custom, k.managed); });
    d.Frame (2);
    EXPECT_TRUE (d.Has ("Change"));
    // The labels exclude each other, so the ones not expected have to be missing. For the row with
    // a null label that means all three.
    for (const char* label : { "Refresh", "Reset", "Clear" })
    {
      if (k.reset == nullptr || std::strcmp (label, k.reset) != 0)
      {
        EXPECT_FALSE (d.Has (label)) << label;
      }
    }
    if (k.reset != nullptr)
    {
      auto item = d.Item (k.reset);
      ASSERT_TRUE (item);
      EXPECT_EQ (item->disabled (), ! k.resetEnabled);
    }
    EXPECT_FALSE (d.Has ("Restore previous cover")) << "no previous cover yet";
  }
}

TEST_F (LibraryMenus, RefreshDeletesOnlyKeptAndFallbackCoversAndForgetsMisses)
{
  auto game = MakeArt (42, "Refresh Game");
  game->folder = dir.path () + L"\\assets42\\";
  CreateDirectoryW (game->folder.c_str (), nullptr);
  List ({ game });
  const wchar_t* const gone [] = { L"cover-original.png", L"cover-original.jpg", L"cover-igdb.jpg", L"cover-pcgw.png" };
  // These have to survive: the user's cover and the one before it, both icons, and a file whose
  // name only resembles the launcher's.
  const wchar_t* const kept [] = { L"cover.png", L"previous-cover.png", L"icon.png", L"icon-original.png", L"cover-other.jpg" };
  for (const wchar_t* f : gone) ovtest::WriteFileText (game->folder + f, "x");
  for (const wchar_t* f : kept) ovtest::WriteFileText (game->folder + f, "x");

  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  c.MetaDB_SetCoverMiss (game.get (), NARO_LIB_IGDB_COVER_SOURCE);
  for (naro_cover_proxy_s* proxy : { &NARO_CoverProxy_IGDB (), &NARO_CoverProxy_PCGW () })
  {
    // The set of names without a cover is guarded by the proxy's mutex.
    std::lock_guard<std::mutex> lock (proxy->mutex);
    // Not this game's title on purpose. Both sets are expected to be empty afterwards, so a
    // refresh forgets every remembered name and not only its own game's.
    proxy->noCover.insert (L"some game");
  }
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
  // Marks the artwork as already showing this game's cover, so the later change to "no key" is
  // visible.
  art.coverKey = NARO_App_GetKey (*game);
  NARO_Lib_GetSelection ().refreshPending = false;

  // With false as the second argument the launcher's files are the ones to go and cover.png stays.
  // Whether there are misses is asked before the call, as the call itself removes them.
  EXPECT_TRUE (NARO_Lib_ResetCover (*game, false, c.MetaDB_HasCoverMisses (game.get ())));
  for (const wchar_t* f : gone) EXPECT_FALSE (Exists (game->folder + f)) << OV_WideToUTF8 (f);
  for (const wchar_t* f : kept) EXPECT_TRUE (Exists (game->folder + f)) << OV_WideToUTF8 (f);
  EXPECT_FALSE (c.MetaDB_HasCoverMisses (game.get ()));
  EXPECT_TRUE (NARO_CoverProxy_IGDB ().noCover.empty ());
  EXPECT_TRUE (NARO_CoverProxy_PCGW ().noCover.empty ());
  EXPECT_TRUE (NARO_App_KeyEquals (art.coverKey, NARO_App_NoKey ())) << "the cover is asked for again";
  EXPECT_TRUE (NARO_Lib_GetSelection ().refreshPending);

  // Nothing left to delete and no misses: no reload.
  NARO_Lib_GetSelection ().refreshPending = false;
  EXPECT_FALSE (NARO_Lib_ResetCover (*game, false, false));
  EXPECT_FALSE (NARO_Lib_GetSelection ().refreshPending);
  // A missing asset folder is no error.
  game->folder = dir.path () + L"\\missing\\";
  EXPECT_FALSE (NARO_Lib_ResetCover (*game, false, false));
}

TEST_F (LibraryMenus, ResetKeepsTheUsersCoverAndRestoreSwapsBackAndForth)
{
  auto game = MakeArt (43, "Restore Game");
  game->folder = dir.path () + L"\\assets43\\";
  CreateDirectoryW (game->folder.c_str (), nullptr);
  List ({ game });
  ovtest::WriteFileText (game->folder + L"cover.png", "mine");
  Select (game.get ());

  ovtest::UiDriver d;
  // Whether there is a user's cover is asked again in each frame, so the items follow the files
  // that the clicks move around.
  d.SetTabBody ([&] { NARO_UI_CoverImagesMenu (game.get (), Exists (game->folder + L"cover.png"), false); });
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Reset"));
  EXPECT_FALSE (Exists (game->folder + L"cover.png"));
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"previous-cover.png"), "mine");
  d.Frame ();
  ASSERT_TRUE (d.Click ("Restore previous cover"));
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"cover.png"), "mine");

  // Now both files exist with different content, so restoring has to exchange them; a plain move
  // would lose "mine". The second click undoes the exchange, which shows that neither cover is
  // lost on the way.
  ovtest::WriteFileText (game->folder + L"previous-cover.png", "older");
  d.Frame ();
  ASSERT_TRUE (d.Click ("Restore previous cover"));
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"cover.png"), "older");
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"previous-cover.png"), "mine");
  d.Frame ();
  ASSERT_TRUE (d.Click ("Restore previous cover"));
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"cover.png"), "mine");
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"previous-cover.png"), "older");

  // While a changed cover waits for its reload, restoring is not offered.
  NARO_LibraryArtwork::GetInstance ().RetireCoverOf (*game);
  d.Frame ();
  auto restore = d.Item ("Restore previous cover");
  ASSERT_TRUE (restore);
  EXPECT_TRUE (restore->disabled ());
}

TEST_F (LibraryMenus, ChangeCoverSavesAndRetiresOrKeepsTheOldCover)
{
  auto game = MakeArt (44, "Change Game");
  game->folder = dir.path () + L"\\assets44\\";
  CreateDirectoryW (game->folder.c_str (), nullptr);
  List ({ game });
  Select (game.get ());
  NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();

  struct case_s
  {
    const char* what;
    std::string bytes;
    bool        started;   // SaveGameCover took it
    bool        replaced;
    uint64_t    size = 0;  // grown to this many bytes (sparse) after the bytes
  };
  // Only the text file is turned down before an update starts. The others start and fail later, so
  // for them the old cover has to come back. The truncated one keeps its first 40 bytes: the whole
  // 33-byte signature and header, but no complete image data. The claimed 30000 x 30000 would need
  // about 3.6 GB at four bytes a pixel.
  const case_s cases [] = {
    { "a PNG",               kMenusPng,                          true,  true  },
    { "text named .png",     "this is only text",           false, false },
    { "a truncated PNG",     kMenusPng.substr (0, 40),           true,  false },
    { "30000 x 30000 claimed", PngClaiming (30000, 30000),  true,  false },
    // A whole PNG followed by zeros up to 1 GiB: refused before it is copied or decoded.
    { "a 1 GiB file",        kMenusPng,                          true,  false, 1ull << 30 },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.what);
    ovtest::WriteFileText (game->folder + L"cover.png", kMenusPng);
    // Left from a row that succeeded, it would look as if this row had replaced the cover too.
    DeleteFileW ((game->folder + L"previous-cover.png").c_str ());
    const std::wstring source = dir / L"chosen.png";
    ovtest::WriteFileText (source, c.bytes);
    if (c.size != 0)
    {
      // Grown after the bytes are written, so the file still begins with a whole, valid PNG and
      // only its size can be the reason to refuse it.
      ASSERT_TRUE (ovtest::SetFileSize (source, c.size));
    }
    // A PNG over itself would be refused as the same file; the source differs.
    ChosenFile () = source;
    art.coverReloadPending = false;
    log.clear ();

    ovtest::UiDriver d;
    d.SetTabBody (Popups);
    NARO_Lib_GetMenuRequests ().coverMenu = 1;
    d.Frame (2);
    ASSERT_TRUE (d.Click ("Change"));
    // The files are changed in the background, so they may only be looked at once no update is
    // running. If none was started, this is true at once.
    ASSERT_TRUE (ovtest::WaitUntil ([] { return NARO_Lib_CoverUpdatesRunning () == 0; }, std::chrono::seconds (20)));
    EXPECT_EQ (art.IsCoverReloadPending (*game), c.started) << "retired only when the update started";
    // Looks at the size first and stops there if it is wrong, so an oversized file in the cover's
    // place is never read into memory by the next check.
    ASSERT_EQ (Bytes (game->folder + L"cover.png"), kMenusPng.size ()) << "a whole file is kept";
    EXPECT_EQ (ovtest::ReadFileText (game->folder + L"cover.png"), kMenusPng) << "the new PNG is kept as it is, or the old one is back";
    EXPECT_FALSE (Exists (game->folder + L"cover.tmp"));
    // The old and the new cover have the same bytes, so the content cannot tell a replacement from
    // a cover put back. The previous cover's file can: it exists only after a replacement.
    EXPECT_EQ (Exists (game->folder + L"previous-cover.png"), c.replaced);
    if (! c.replaced)
    {
      EXPECT_TRUE (log.has ("[Covers] Failed to process the new cover image!") || log.has ("[Covers] Unknown file type!"));
    }
  }

  // A cancelled dialog changes nothing.
  ChosenResult () = NARO_DIALOG_CANCELLED;
  art.coverReloadPending = false;
  ovtest::UiDriver d;
  d.SetTabBody (Popups);
  NARO_Lib_GetMenuRequests ().coverMenu = 1;
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Change"));
  EXPECT_EQ (NARO_Lib_CoverUpdatesRunning (), 0u);
  EXPECT_FALSE (art.coverReloadPending);
}

TEST_F (LibraryMenus, CoverMenuScalingPatreonAndSteamGridDB)
{
  auto framework = MakeArt (NARO_FrameworkSteamAppId, "Orvane", NARO_Store_Steam);
  auto game      = MakeArt (45, "Scaling Game");
  game->details.sgdb_grids_url = "https://sgdb.test/grids/45";
  List ({ framework, game });
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.iCoverScaling = 1;  // read by the submenu when it is first drawn

  ovtest::UiDriver d;
  d.SetTabBody (Popups);
  // The cover menu belongs to the selected record; a game comes first and the framework's entry
  // later, to show the item that only the latter has.
  Select (game.get ());
  NARO_Lib_GetMenuRequests ().coverMenu = 1;
  d.Frame (2);
  EXPECT_FALSE (d.Has ("Patreon")) << "only for the framework's entry";
  ASSERT_TRUE (d.Hover ("Scaling", 300));
  d.Frame (2);
  auto fill = d.Item ("Fill");
  ASSERT_TRUE (fill);
  EXPECT_TRUE (fill->checked ());
  EXPECT_TRUE (fill->disabled ()) << "an item is enabled only while unticked";
  // The choice has to reach both the setting in memory and the stored value; the two checks below
  // look at each.
  ASSERT_TRUE (d.Click ("Default"));
  EXPECT_EQ (s.iCoverScaling, 0);
  EXPECT_EQ (ovtest::ReadSettingDword (L"Cover Scaling"), 0u);

  // The click closed the menu, so it is asked for again. The tick and the disabled state should
  // now have changed places.
  NARO_Lib_GetMenuRequests ().coverMenu = 1;
  d.Frame (2);
  ASSERT_TRUE (d.Hover ("Scaling", 300));
  d.Frame (2);
  auto def = d.Item ("Default");
  fill = d.Item ("Fill");
  ASSERT_TRUE (def && fill);
  EXPECT_TRUE (def->checked () && def->disabled ());
  EXPECT_FALSE (fill->checked () || fill->disabled ());
  d.Key (ImGuiKey_Escape);
  d.Key (ImGuiKey_Escape);
  d.Frame (2);

  NARO_Lib_GetMenuRequests ().coverMenu = 1;
  d.Frame (2);
  ShellCalls ().clear ();
  ASSERT_TRUE (d.Click ("Open SteamGridDB"));
  ASSERT_EQ (ShellCalls ().size (), 1u);
  EXPECT_EQ (ShellCalls () [0].file, L"https://sgdb.test/grids/45");

  Select (framework.get ());
  const bool patreon = s.bPatreon;
  NARO_Lib_GetMenuRequests ().coverMenu = 1;
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Patreon"));
  EXPECT_EQ (s.bPatreon, ! patreon);
  // Clicking changed a real setting, so it is put back both in memory and in the registry.
  s.bPatreon = patreon;
  s.regKVPatreon.putValue (patreon);
}

TEST_F (LibraryMenus, IconChangeAndResetOnTheAssetFolder)
{
  auto game = MakeArt (46, "Icon Game");
  game->folder = dir.path () + L"\\assets46\\sub\\";  // made by the change
  List ({ game });

  // ".JPEG" becomes "icon.jpg"; a read-only source gives a writable copy; the old icons go.
  const std::wstring jpeg = dir / L"Chosen.JPEG";
  ovtest::WriteFileText (jpeg, "jpeg bytes");
  // A plain file copy takes the read-only attribute along, and Windows refuses to delete or
  // overwrite such a file, so the next icon change would fail on it.
  SetFileAttributesW (jpeg.c_str (), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE (NARO_Lib_ChangeIcon (*game, jpeg));
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"icon.jpg"), "jpeg bytes");
  EXPECT_EQ (GetFileAttributesW ((game->folder + L"icon.jpg").c_str ()) & FILE_ATTRIBUTE_READONLY, 0u);
  // The source itself has to become deletable again, or the temp folder could not be removed.
  SetFileAttributesW (jpeg.c_str (), FILE_ATTRIBUTE_NORMAL);

  const std::wstring png = dir / L"chosen.png";
  ovtest::WriteFileText (png, kMenusPng);
  ASSERT_TRUE (NARO_Lib_ChangeIcon (*game, png));
  EXPECT_FALSE (Exists (game->folder + L"icon.jpg")) << "one icon of the user's at a time";
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"icon.png"), kMenusPng);

  // An executable's own icon, extracted as PNG.
  ASSERT_TRUE (NARO_Lib_ChangeIcon (*game, ovtest::NaroExe ()));
  EXPECT_TRUE (Exists (game->folder + L"icon.png"));
  EXPECT_NE (ovtest::ReadFileText (game->folder + L"icon.png"), kMenusPng);
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"icon.png").substr (0, 4), "\x89PNG");
  // A file that is no executable at all, named .exe, or a copy that fails: nothing
  // written, the user's icon stays as it was and nothing is left beside it.
  const std::string extracted = ovtest::ReadFileText (game->folder + L"icon.png");
  const std::wstring fake = dir / L"fake.exe";
  ovtest::WriteFileText (fake, "MZ but not really");
  EXPECT_FALSE (NARO_Lib_ChangeIcon (*game, fake));
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"icon.png"), extracted);
  EXPECT_FALSE (NARO_Lib_ChangeIcon (*game, dir / L"missing.jpg"));
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"icon.png"), extracted);
  for (const wchar_t* left : { L"icon.png.tmp", L"icon.jpg.tmp", L"icon.jpg" })
    EXPECT_FALSE (Exists (game->folder + left)) << OV_WideToUTF8 (left);
  // Taken away by hand, so the .ico written next is the only user's icon that the reset can find.
  ASSERT_TRUE (DeleteFileW ((game->folder + L"icon.png").c_str ()));

  // Reset deletes the user's icons, Refresh the launcher's; nothing to delete is no reset.
  ovtest::WriteFileText (game->folder + L"icon.ico", "i");
  ovtest::WriteFileText (game->folder + L"icon-original.png", "o");
  // True picks the user's icons and false the launcher's. Each kind is deleted without touching
  // the other, and a second call of the same kind finds nothing and says so.
  EXPECT_TRUE (NARO_Lib_ResetIcon (*game, true));
  EXPECT_FALSE (Exists (game->folder + L"icon.ico"));
  EXPECT_TRUE (Exists (game->folder + L"icon-original.png"));
  EXPECT_FALSE (NARO_Lib_ResetIcon (*game, true));
  EXPECT_TRUE (NARO_Lib_ResetIcon (*game, false));
  EXPECT_FALSE (Exists (game->folder + L"icon-original.png"));

  // Three changes that worked, from the JPEG, the PNG and the executable, plus two resets that
  // deleted something. The two failed changes and the reset without a file add nothing.
  EXPECT_EQ (IconReloads ().size (), 5u) << "each change and each reset that deleted a file";

  game->folder.clear ();
  IconReloads ().clear ();
  EXPECT_FALSE (NARO_Lib_ChangeIcon (*game, png)) << "no asset folder";
  EXPECT_TRUE (IconReloads ().empty ());
}

TEST_F (LibraryMenus, IconMenuItemsPerSlotAndItsChange)
{
  auto framework = MakeArt (NARO_FrameworkSteamAppId, "Orvane", NARO_Store_Steam);
  auto game      = MakeArt (47, "Icon Menu Game");
  game->folder = dir.path () + L"\\assets47\\";
  game->details.sgdb_icons_url = "https://sgdb.test/icons/47";
  List ({ framework, game });
  struct case_s
  {
    ArtRecord*  record;
    bool        custom, managed;
    const char* label;   // null: no reset item
    bool        enabled;
  };
  // A user's icon gives "Reset", any other state of a game "Refresh", which is enabled only for an
  // icon the launcher keeps. The framework's entry has no such item at all.
  const case_s cases [] = {
    { game.get (),      true,  false, "Reset",   true  },
    { game.get (),      false, true,  "Refresh", true  },
    { game.get (),      false, false, "Refresh", false },
    { framework.get (), false, false, nullptr,   false },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (std::to_string (c.record->id) + (c.custom ? " custom" : c.managed ? " managed" : ""));
    c.record->icon.isCustom  = c.custom;
    c.record->icon.isManaged = c.managed;
    Select (c.record);
    ovtest::UiDriver d;
    d.SetTabBody (Popups);
    NARO_Lib_GetMenuRequests ().iconMenu = true;
    d.Frame (2);
    EXPECT_TRUE (d.Has ("Change"));
    EXPECT_TRUE (d.Has ("Open SteamGridDB"));
    EXPECT_TRUE (d.Has ("Large icons")) << "the list's icon-size option";
    if (c.label == nullptr)
    {
      EXPECT_FALSE (d.Has ("Reset") || d.Has ("Refresh"));
    }
    else
    {
      auto item = d.Item (c.label);
      ASSERT_TRUE (item);
      EXPECT_EQ (item->disabled (), ! c.enabled);
    }
  }

  // The loop ended on the framework's entry, so the game is selected again before its icon is
  // changed.
  Select (game.get ());
  const std::wstring chosen = dir / L"new.ico";
  ovtest::WriteFileText (chosen, "ico");
  ChosenFile () = chosen;
  ovtest::UiDriver d;
  d.SetTabBody (Popups);
  NARO_Lib_GetMenuRequests ().iconMenu = true;
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Change"));
  EXPECT_EQ (ovtest::ReadFileText (game->folder + L"icon.ico"), "ico") << "the folder was made";
  NARO_Lib_GetMenuRequests ().iconMenu = true;
  d.Frame (2);
  ShellCalls ().clear ();
  ASSERT_TRUE (d.Click ("Open SteamGridDB"));
  ASSERT_EQ (ShellCalls ().size (), 1u);
  EXPECT_EQ (ShellCalls () [0].file, L"https://sgdb.test/icons/47");
}

TEST_F (LibraryMenus, GridGameMenuHasTheCoverSubmenuAndSteamGridDB)
{
  auto game = MakeArt (48, "Grid Game");
  game->folder = dir.path () + L"\\assets48\\";
  game->details.sgdb_grids_url = "https://sgdb.test/grids/48";
  List ({ game });
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // A body with only a text line, so every clickable item found in the menu comes from the cover
  // items that EntryMenu adds.
  auto body = [] (app_record_s*) { ImGui::TextUnformatted ("body"); };

  // View 0 offers none of the cover items and view 1 all of them. The block ends the first driver
  // before the second is made.
  s.iLibraryView = 0;
  {
    ovtest::UiDriver d;
    EntryMenu (d, body, game.get ());
    OpenEntryMenu (d);
    EXPECT_FALSE (d.Has ("Cover"));
    EXPECT_FALSE (d.Has ("Open SteamGridDB"));
  }
  s.iLibraryView = 1;
  ovtest::UiDriver d;
  EntryMenu (d, body, game.get ());
  OpenEntryMenu (d);
  ASSERT_TRUE (d.Hover ("Cover", 300));
  d.Frame (2);
  EXPECT_TRUE (d.Has ("Change"));
  EXPECT_TRUE (d.Has ("Refresh")) << "a store game's cover counts as managed here";
  ShellCalls ().clear ();
  ASSERT_TRUE (d.Click ("Open SteamGridDB"));
  ASSERT_EQ (ShellCalls ().size (), 1u);
  EXPECT_EQ (ShellCalls () [0].file, L"https://sgdb.test/grids/48");
  EXPECT_EQ (_wcsicmp (ShellCalls () [0].verb.c_str (), L"OPEN"), 0);
}

// ---- Multi-selection ---------------------------------------------------------------------------

namespace
{
  class LibraryMultiSelectMenu : public LibraryMenus
  {
  protected:
    void SetUp (void) override
    {
      // Runs first because it saves the categories that are overwritten below; the other way round
      // TearDown would put the test's list in place of the user's.
      LibraryMenus::SetUp ();
      for (uint32_t i = 0; i < 3; ++i)
        games.push_back (MakeArt (60 + i, "Multi " + std::to_string (i)));
      List ({ games [0], games [1], games [2] });
      NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", true }, { "Alpha", true }, { "Beta", true },
                                                            { "Games", true } };
      // Selects all three games, so the totals in the tests below are out of three.
      for (const auto& g : games)
        NARO_Lib_GetMultiSelection ().keys.push_back (NARO_App_GetKey (*g));
      d.SetTabBody (Popups);
    }
    void Open (void)
    {
      // This menu is asked for through the multi-selection itself and not through the menu
      // requests that the cover and icon menus use.
      NARO_Lib_GetMultiSelection ().menuRequest = true;
      d.Frame (2);
    }
    void OpenCategories (void)
    {
      Open ();
      // Stays a function returning void, since the ASSERT macros leave with a bare return. On
      // failure only this helper ends, and the test's own checks go on.
      ASSERT_TRUE (d.Hover ("Category", 300));
      d.Frame (2);
    }
    std::string Text (void)
    {
      // Counters and hints are plain text and not items, so they are read from what one frame
      // draws. Capturing is on for just that frame, so the result holds nothing from earlier
      // states.
      d.CaptureText (true);
      d.Frame ();
      d.CaptureText (false);
      return d.Text ();
    }
    // Declared before the driver, so the records outlive it.
    std::vector<std::shared_ptr<ArtRecord>> games;
    ovtest::UiDriver d;
  };
}

TEST (LibraryMenusText, FormatPluralPicksTheFormAndFillsEveryCount)
{
  // Only 1 takes the singular; 0 takes the plural like 3. The placeholder stands twice in each
  // form and both have to be filled, and 10000 shows that no digit grouping is added.
  struct { int64_t n; const char* expected; } cases [] = {
    { 1, "1 game selected (1)" }, { 0, "0 games selected (0)" }, { 3, "3 games selected (3)" },
    { 10000, "10000 games selected (10000)" },
  };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_L10n_FormatPlural ("{0} game selected ({0})", "{0} games selected ({0})", c.n), c.expected);
  // Another index and a brace that is never closed are left in the text as they are.
  EXPECT_EQ (NARO_L10n_FormatPlural ("{1} and {0", "{1} and {0", 2), "{1} and {0") << "only {0} is a count";
}

TEST_F (LibraryMultiSelectMenu, CategoryItemShowsThePartAndMovesAllThenNone)
{
  // One of the three is in the category, so the item shows "1/3" and has no tick; the tick is for
  // a category that holds the whole selection.
  games [1]->metadata.Category = "Alpha";
  OpenCategories ();
  const std::string shown = Text ();
  EXPECT_NE (shown.find ("3 games selected"), std::string::npos) << shown;
  EXPECT_NE (shown.find ("1/3"), std::string::npos) << shown;
  auto alpha = d.Item ("Alpha");
  ASSERT_TRUE (alpha);
  EXPECT_FALSE (alpha->checked ());

  log.clear ();
  // From a partly filled category the click moves the rest in rather than taking the one out. Only
  // when all three are inside does the next click remove them.
  ASSERT_TRUE (d.Click ("Alpha"));
  for (const auto& g : games)
    EXPECT_EQ (g->metadata.Category, "Alpha");
  EXPECT_EQ (Writes (), 1u) << "db.json written once for the three";
  d.Frame ();
  alpha = d.Item ("Alpha");
  ASSERT_TRUE (alpha) << "the submenu stays open";
  EXPECT_TRUE (alpha->checked ());
  // With all of them inside, the tick replaces the counter.
  EXPECT_EQ (Text ().find ("3/3"), std::string::npos);

  ASSERT_TRUE (d.Click ("Alpha"));
  for (const auto& g : games)
    EXPECT_TRUE (g->metadata.Category.empty ());
}

TEST_F (LibraryMultiSelectMenu, RemoveFromCategoryListsWhatItRemoves)
{
  OpenCategories ();
  auto remove = d.Item ("Remove from category");
  ASSERT_TRUE (remove);
  EXPECT_TRUE (remove->disabled ()) << "no selected game is in a category";
  d.Key (ImGuiKey_Escape);
  d.Key (ImGuiKey_Escape);

  // The counts should be one for Alpha and two for Beta, three games in total. Beta comes first in
  // the selection and is the larger group, so finding Alpha first shows that the list is sorted by
  // name and neither by selection nor by size.
  games [0]->metadata.Category = "Beta";
  games [1]->metadata.Category = "Alpha";
  games [2]->metadata.Category = "Beta";
  OpenCategories ();
  ASSERT_TRUE (d.Hover ("Remove from category", 300));
  d.Frame (2);
  const std::string text = Text ();
  const size_t alpha = text.find ("Alpha (1)"), beta = text.find ("Beta (2)");
  ASSERT_NE (alpha, std::string::npos) << text;
  ASSERT_NE (beta, std::string::npos) << text;
  EXPECT_LT (alpha, beta) << "by name";
  EXPECT_NE (text.find ("3 selected games will be removed"), std::string::npos) << text;

  log.clear ();
  ASSERT_TRUE (d.Click ("Remove"));
  for (const auto& g : games)
    EXPECT_TRUE (g->metadata.Category.empty ());
  EXPECT_EQ (Writes (), 1u);
  d.Frame (2);
  EXPECT_FALSE (d.Has ("Favorite")) << "the whole menu closed";
}

TEST_F (LibraryMultiSelectMenu, FavouriteItemsByHowManyAreFavourites)
{
  struct case_s
  {
    int32_t pins [3];
    int     storeMark;      // of the first game
    bool    favoriteEnabled, unfavoriteEnabled;
  };
  // Any positive pin is a favourite, so 5 counts like 1. "Favorite" is enabled while at least one
  // game is none, "Unfavorite" while at least one is; the mixed second row therefore enables both.
  // In the last row the first game's -1 and the store's mark of 1 make it a favourite, so all
  // three are.
  const case_s cases [] = {
    { {  0,  0,  0 }, 0, true,  false },
    { {  1,  0, -1 }, 0, true,  true  },
    { {  1,  5,  1 }, 0, false, true  },
    { { -1,  1,  1 }, 1, false, true  },  // -1 leaves it to the store
  };
  for (const case_s& c : cases)
  {
    for (int i = 0; i < 3; ++i)
      games [i]->metadata.Pin = c.pins [i];
    games [0]->favorite = c.storeMark;
    Open ();
    auto fav = d.Item ("Favorite"), unfav = d.Item ("Unfavorite");
    ASSERT_TRUE (fav && unfav);
    EXPECT_EQ (fav->disabled (), ! c.favoriteEnabled);
    EXPECT_EQ (unfav->disabled (), ! c.unfavoriteEnabled);
    d.Key (ImGuiKey_Escape);
  }

  // Starts from no favourite at all, so the one click has to change all three records and still
  // save once.
  for (const auto& g : games)
    g->metadata.Pin = 0;
  games [0]->favorite = 0;
  Open ();
  log.clear ();
  ASSERT_TRUE (d.Click ("Favorite"));
  for (const auto& g : games)
    EXPECT_EQ (g->metadata.Pin, 1);
  EXPECT_EQ (Writes (), 1u);

  OpenCategories ();
  const std::string text = Text ();
  EXPECT_NE (text.find ("Favorited games are always shown under Favorites."), std::string::npos);
}

// A change db.json could not take is undone on every game and in the database model, and
// said: the records stay as they are on disk, and nothing is written with a later save.
TEST_F (LibraryMultiSelectMenu, AChangeThatCannotBeSavedIsUndoneAndSaid)
{
  // Three different old values, so a change undone with one shared value would be noticed on at
  // least one game.
  const int32_t pins [] = { 0, -1, 5 };
  for (int i = 0; i < 3; ++i)
    games [i]->metadata.Pin = pins [i];
  // The list of toasts is shared by the whole program; emptied here, the count of one below
  // belongs to this click alone.
  NARO_UI_Toasts ().clear ();
  Open ();
  // Makes the write behind the save fail part of the way. The object is local, so the pointer to
  // it is taken back right after the click, which also lets later saves work again.
  const naro_replace_file_ops_s failing = { ovtest::ShortWrite };
  NARO_Util_SetReplaceFileOps (&failing);
  ASSERT_TRUE (d.Click ("Favorite"));
  NARO_Util_SetReplaceFileOps (nullptr);
  NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ (games [i]->metadata.Pin, pins [i]) << i;
    // 99 is the answer for a missing entry and matches none of the three pins, so the check also
    // fails if the model lost the entry altogether.
    EXPECT_EQ (c.metadata ["Test"][games [i]->GetIDString ()].value ("Pin", 99), pins [i]) << i << ": the model entry too";
  }
  // The temp folder started without this file and nothing was saved before, so the failed save
  // must not have left even a partial one.
  EXPECT_FALSE (ovtest::FileExists (dir / L"db.json"));
  ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
  EXPECT_STREQ (NARO_UI_Toasts () [0].title, "Could not save");
  EXPECT_EQ (NARO_UI_Toasts () [0].kind, ImGuiToastType_Error);
  NARO_UI_Toasts ().clear ();
}

TEST_F (LibraryMultiSelectMenu, NewCategoryFieldByName)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  struct case_s
  {
    std::string typed;
    std::string category;   // of every game afterwards
    int32_t     pin;
    bool        added;      // a new category in the list
  };
  const std::string longName = std::string (48, 'a');
  // Two names are not ordinary categories: "Favorites" pins the games and leaves their category
  // alone, and "Games" takes them out of their category. In the last row 48 letters and a two-byte
  // character make 50 bytes; cutting inside that character would leave invalid UTF-8 in the name.
  const case_s cases [] = {
    { "Favorites",             "Alpha", 1, false },  // the category stays
    { "Games",                 "",      0, false },
    { "Gamma",                 "Gamma", 0, true  },
    { "Alpha",                 "Alpha", 0, false },  // a known name is not added again
    { longName + "\xc3\xa9",   longName, 0, true },   // 50 bytes do not fit: the character is left out whole
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.typed);
    for (const auto& g : games)
    {
      g->metadata.Category = "Alpha";
      g->metadata.Pin      = 0;
    }
    // Read for each row, because names added by earlier rows stay in the list.
    const size_t before = s.vCategories.size ();
    OpenCategories ();
    // The text after ### alone makes up the item's id in ImGui, so the field is found whatever
    // label it shows.
    ASSERT_TRUE (d.Click ("###MultiSelectAddNew"));
    d.Type (c.typed.c_str ());
    log.clear ();
    d.Key (ImGuiKey_Enter);
    for (const auto& g : games)
    {
      EXPECT_EQ (g->metadata.Category, c.category);
      EXPECT_EQ (g->metadata.Pin, c.pin);
    }
    EXPECT_EQ (Writes (), 1u);
    EXPECT_EQ (s.vCategories.size (), before + (c.added ? 1 : 0));
    // By plain byte values the small letters of the last row's name would sort behind "Games", so
    // this also shows that the order does not come from comparing bytes.
    EXPECT_EQ (s.vCategories.back ().first, "Games") << "kept sorted";
    d.Key (ImGuiKey_Escape);
    d.Key (ImGuiKey_Escape);
    d.Frame (2);
  }

  // Enter on an empty field changes nothing.
  OpenCategories ();
  ASSERT_TRUE (d.Click ("###MultiSelectAddNew"));
  // The click into the field comes before the clear, so the count of zero is about the Enter key
  // alone.
  log.clear ();
  d.Key (ImGuiKey_Enter);
  EXPECT_EQ (Writes (), 0u);
}

TEST_F (LibraryMultiSelectMenu, ClearSelectionClosesTheMenuAndManyRecordsWriteOnce)
{
  Open ();
  ASSERT_TRUE (d.Click ("Clear selection"));
  EXPECT_TRUE (NARO_Lib_GetMultiSelection ().keys.empty ());
  d.Frame (2);
  EXPECT_FALSE (d.Has ("Favorite"));

  // Owns the records; the second vector only points to them and is what the commit takes.
  std::vector<std::shared_ptr<ArtRecord>> many;
  std::vector<app_record_s*> records;
  for (uint32_t i = 0; i < 10000; ++i)
  {
    many.push_back (MakeArt (1000 + i, "Many " + std::to_string (i)));
    many.back ()->metadata.Pin = 1;
    records.push_back (many.back ().get ());
  }
  log.clear ();
  EXPECT_TRUE (NARO_Lib_CommitRecords (records, NARO_Lib_MetadataOf (records)));
  EXPECT_EQ (Writes (), 1u);
  // Exactly 10000 entries: the ids from 1000 to 10999 do not collide, and the fixture's three
  // games, never saved in this test, have none.
  EXPECT_EQ (NARO_GamingCollection::GetInstance ().metadata ["Test"].size (), 10000u);
}

// ---- Empty space and the filter row ------------------------------------------------------------

TEST_F (LibraryMenus, EmptySpaceSortPlatformsAndHiddenView)
{
  auto game = MakeArt (70, "Space Game");
  List ({ game });
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const bool steam = s.bLibrarySteam, gog = s.bLibraryGOG;
  // One platform on and one off, so the forced ticks of the hidden view can be told apart from the
  // stored values.
  s.bLibrarySteam = true;
  s.bLibraryGOG   = false;

  ovtest::UiDriver d;
  d.SetTabBody (Popups);
  // Asks for the menu anew on each call, as most clicks close it, and opens the named submenu too;
  // null stops at the menu itself.
  const auto open = [&] (const char* submenu) {
    NARO_Lib_GetMenuRequests ().emptySpaceMenu = true;
    d.Frame (2);
    if (submenu != nullptr)
    {
      ASSERT_TRUE (d.Hover (submenu, 300));
      d.Frame (2);
    }
  };

  open (nullptr);
  EXPECT_FALSE (d.Has ("Clear filter")) << "no filter";
  ASSERT_TRUE (d.Click ("Add game"));
  EXPECT_EQ (NARO_AddGameRequest, 1);
  open (nullptr);
  ASSERT_TRUE (d.Click ("Refresh"));
  EXPECT_TRUE (NARO_RepopulateLibrary);
  NARO_RepopulateLibrary = false;

  open ("Sort by");
  ASSERT_TRUE (d.Click ("Last played"));
  // The setting holds the order as a number, 2 for "Last played", and the stored value has to
  // match it.
  EXPECT_EQ (s.iLibrarySort, 2);
  EXPECT_EQ (ovtest::ReadSettingDword (L"Library Sort"), 2u);
  open ("Sort by");
  auto last = d.Item ("Last played");
  ASSERT_TRUE (last);
  EXPECT_TRUE (last->checked ());
  // The order is already ticked, so the click changes no setting; the flag shows that the list is
  // sorted again all the same.
  NARO_Lib_GetListFocusTarget ().listChanged = false;
  ASSERT_TRUE (d.Click ("Last played"));
  EXPECT_TRUE (NARO_Lib_GetListFocusTarget ().listChanged) << "the ticked order sorts again";
  open ("Sort by");
  last = d.Item ("Last played");
  ASSERT_TRUE (last);
  EXPECT_TRUE (last->checked ());
  d.Key (ImGuiKey_Escape);
  d.Key (ImGuiKey_Escape);

  open ("Platforms");
  auto gogItem = d.Item ("GOG");
  ASSERT_TRUE (gogItem);
  EXPECT_FALSE (gogItem->checked ());
  // The hidden view shows games of every platform, so all platform items are ticked and locked
  // while it is on. That is display only, which the two stored values further down confirm.
  ASSERT_TRUE (d.Click ("Hidden games"));
  EXPECT_TRUE (s.bLibraryShowHidden);
  EXPECT_TRUE (NARO_RepopulateLibrary);
  d.Frame ();
  for (const char* p : { "EA", "Epic", "GOG", "itch.io", "Steam", "Ubisoft", "Xbox", "Custom" })
  {
    auto item = d.Item (p);
    ASSERT_TRUE (item) << p << " (the submenu stays open)";
    EXPECT_TRUE (item->checked () && item->disabled ()) << p;
  }
  EXPECT_TRUE (s.bLibrarySteam);
  EXPECT_FALSE (s.bLibraryGOG) << "the stored values do not change";
  ASSERT_TRUE (d.Click ("Hidden games"));
  d.Frame ();
  gogItem = d.Item ("GOG");
  ASSERT_TRUE (gogItem);
  // With the hidden view off, the item shows the stored value again and can be clicked.
  EXPECT_FALSE (gogItem->checked () || gogItem->disabled ());
  ASSERT_TRUE (d.Click ("GOG"));
  EXPECT_TRUE (s.bLibraryGOG);

  s.bLibrarySteam = steam;
  s.bLibraryGOG   = gog;
  // The click on GOG was a real change of the settings, so both platforms are put back in the
  // registry as well as in memory.
  s.regKVLibrarySteam.putValue (steam);
  s.regKVLibraryGOG.putValue (gog);
}

TEST_F (LibraryMenus, FilterRowClearOptionsAndHistory)
{
  auto game = MakeArt (71, "Filter Game");
  List ({ game });
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const std::vector<std::string> keepHistory = s.vLibraryFilterHistory;
  NARO_FilterHistory& history = NARO_Lib_GetFilterHistory ();
  std::vector<std::string>* keepList = history.history;
  std::vector<std::string> earlier = { "portal", "doom" };
  // The history holds only a pointer to its list. This one is a local vector, so the old pointer
  // has to be back before the test returns.
  history.history = &earlier;
  const auto keepSave = history.save;
  // Without a save function the filters used here do not get into the user's stored history.
  history.save = nullptr;

  ovtest::UiDriver d;
  // Does the part of the tab that the row relies on: the row edits one buffer, and the applied
  // filter takes it over in the same frame when the two differ. Clearing and the history work on
  // the edit buffer, so without this step they would never become the applied filter.
  d.SetTabBody ([] {
    NARO_Lib_FilterState& filter = NARO_Lib_GetFilter ();
    NARO_UI_LibraryFilterRow (600.0f);
    if (std::strncmp (filter.editBuffer, filter.applied, NARO_LIB_FILTER_BYTES) != 0)
      std::memcpy (filter.applied, filter.editBuffer, NARO_LIB_FILTER_BYTES);
    NARO_Lib_GetFilterHistory ().DrawHistoryPopup (filter.editBuffer, true);
    Popups ();
  });
  // Both items have only an icon as their label, so they are found by the icon's UTF-8 bytes
  // behind the name of the window they are in.
  const std::string clear   = "AppListTopRow/\xef\x80\x8d";
  const std::string options = "AppListTopRow/\xef\x82\xb0";
  d.Frame (2);
  EXPECT_FALSE (d.Has (clear)) << "no filter";

  // Entering the field shows the earlier filters; a click on one applies it.
  ASSERT_TRUE (d.Click ("AppListTopRow/###AppListFilterField"));
  d.CaptureText (true);
  d.Frame ();
  d.CaptureText (false);
  EXPECT_NE (d.Text ().find ("doom"), std::string::npos) << d.Text ();
  // The rows of the history popup have no label of their own, so they are told by the popup's
  // window name, and the one with the smallest top edge is the first. The list starts with
  // "portal", which is what the click should apply.
  const ovtest::UiItem_s* row = nullptr;  // the top row: "portal"
  for (const ovtest::UiItem_s& item : d.Items ())
    if (! item.windows.empty () && item.windows.back ().find ("NARO_FilterHistory") != std::string::npos &&
        item.label.empty () && (row == nullptr || item.rect.Min.y < row->rect.Min.y))
      row = &item;
  ASSERT_NE (row, nullptr);
  // Only the position is used, and before the next frame is drawn, as the pointer leads into the
  // driver's list of items.
  d.ClickAt (row->centre ());
  d.Frame (2);
  EXPECT_STREQ (NARO_Lib_GetFilter ().applied, "portal");

  ASSERT_TRUE (d.Find (clear));
  ASSERT_TRUE (d.Click (clear));
  d.Frame ();
  EXPECT_STREQ (NARO_Lib_GetFilter ().applied, "");
  EXPECT_FALSE (d.Has (clear));

  ASSERT_TRUE (d.Click (options));
  d.Frame (2);
  EXPECT_TRUE (d.Has ("Add game")) << "the empty-space menu opened";
  EXPECT_FALSE (d.Has ("Clear filter"));

  // With a filter the empty-space menu offers to clear it.
  d.Key (ImGuiKey_Escape);
  std::strcpy (NARO_Lib_GetFilter ().editBuffer, "doom");
  // This frame copies the edited text into the applied filter; the menu asks about the applied
  // one, so without it "Clear filter" would not be offered.
  d.Frame ();
  ASSERT_TRUE (d.Click (options));
  d.Frame (2);
  ASSERT_TRUE (d.Click ("Clear filter"));
  EXPECT_STREQ (NARO_Lib_GetFilter ().applied, "");

  // The vector the history points to ends with this function, so the pointer is put back together
  // with the save function.
  history.history = keepList;
  history.save    = keepSave;
  s.vLibraryFilterHistory = keepHistory;
}
