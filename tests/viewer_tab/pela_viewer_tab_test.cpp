// The viewer tab frame by frame in the headless UI harness, with the real image store over
// its scripted decoder (small real textures) and the real folder listing of a temp folder;
// the clock, the title, HDR support and the window state come through the tab's seam.
#include <gtest/gtest.h>

#include "viewer_store/pela_store_fixture.h"

#include "decode/pela_animation.h"
#include "decode/pela_color_source.h"
#include "harness/log_capture.h"
#include "harness/loopback_server.h"
#include "harness/ui_harness.h"
#include "pela_paths.h"
#include "pela_renderer.h"
#include "pela_settings.h"
#include "pela_state.h"
#include "pela_viewer.h"
#include "pela_workers.h"
#include "store/pela_image_directory.h"
#include "tab/pela_viewer_actions.h"

#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_standin_report.h>
#include <utility/ov_utility/ov_text.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using storetest::script_s;
namespace fs = std::filesystem;

namespace
{
  // State behind the tab's seam. Tests write now, hdr and state to steer the tab, and read the
  // counters and lists to see what it asked for. SetUp assigns a fresh one, so counts start at
  // zero in each test.
  struct fake_s
  {
    // Milliseconds. It moves only when a test writes it or Until gets a step, so plain Frame calls
    // leave every delay and fade that is timed by this clock where it was.
    uint32_t                  now         = 100000;
    bool                      hdr         = false;
    // The tests use -1 for a minimised window and 0 for a restored one.
    int                       state       = 0;
    int                       maximises   = 0;
    int                       moves       = 0;
    std::vector<std::wstring> titles;
    std::vector<std::string>  standins;
  };
  fake_s& Fake (void)
  {
    // A function static, because the lambdas in kSystem capture nothing and need one shared place
    // to reach.
    static fake_s f;
    return f;
  }
  // Positional, so the order must match the seam's fields: clock, HDR support, title, window
  // state, maximise, move. Swapping two entries of the same signature would still compile.
  const PELA_ViewerSystem_s kSystem = {
    [] () { return Fake ().now; },
    [] () { return Fake ().hdr; },
    [] (const wchar_t* t) { Fake ().titles.push_back (t); },
    [] () { return Fake ().state; },
    [] () { Fake ().maximises++; },
    [] () { Fake ().moves++; },
  };
  // Guards Fake ().standins between the observer and the StandIn lookup; the other fields of the
  // fake are not covered by it.
  std::mutex g_standin_lock;
  const naro_standin_observer_s kObserver = { [] (const std::string& call) {
    std::lock_guard<std::mutex> hold (g_standin_lock);
    Fake ().standins.push_back (call);
  } };

  // Searches the draw lists of the last rendered frame, so call it after Frame and before anything
  // starts a new one. Without draw data it answers false.
  bool HasCallback (ImDrawCallback callback)
  {
    ImDrawData* data = ImGui::GetDrawData ();
    if (data == nullptr)
      return false;
    for (ImDrawList* list : data->CmdLists)
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        if (cmd.UserCallback == callback)
          return true;
    return false;
  }

  // Searches from the back of the list, so the latest toast with this title wins. The pointer
  // leads into the toast vector: use it before the next frame can add or drop toasts, and look it
  // up again after that.
  const ImGuiToast* LastToast (const char* title)
  {
    const std::vector<ImGuiToast>& list = NARO_UI_Toasts ();
    for (auto it = list.rbegin (); it != list.rend (); ++it)
      if (std::string (it->title) == title)
        return &*it;
    return nullptr;
  }
  size_t CountToasts (const char* content)
  {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const ImGuiToast& t : NARO_UI_Toasts ())
      n += std::string (t.content) == content;
    return n;
  }

  // Every test gets its own folder with five files, the fakes installed and known settings. Tests
  // change the viewer's state or send input, draw frames, then read the state, the toasts, the log
  // or the fake. The viewer, store and settings are singletons, so TearDown has to put back what a
  // test changed or the next one starts from it.
  class ViewerTab : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      script_s& s = script_s::Get ();
      s.Reset ();
      // The device is created only while the script has none. Hardware is tried first and the WARP
      // software driver second, so the tests also run on a machine without a usable GPU.
      if (s.device == nullptr)
      {
        ID3D11Device* device = nullptr;
        for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
          if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, nullptr, 0, &device, nullptr, nullptr)))
            break;
        s.device = device;
      }
      PELA_SetImageStoreSystem (&storetest::kFakeSystem);
      Fake () = fake_s { };
      PELA_SetViewerSystem (&kSystem);
      NARO_StandIn_SetObserver (&kObserver);
      PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();
      // The values are in the order of m_saved's fields: cross, loop, darken, details, mapper.
      // They are read before the test defaults below overwrite them.
      m_saved = { settings.bCrossFade, settings.bLoop, settings.iDarken, settings.bImageDetails, settings.iSDRToneMapper };
      settings.bCrossFade = true;
      settings.bLoop = false;
      settings.iDarken = 0;
      settings.iSDRToneMapper = 0;
      // 1 is the viewer tab; the tab's caption handling depends on this value.
      PELA_State ().currentTab = 1;
      PELA_State ().deviceRecovery = 0;
      NARO_ImGui_InfoMessages.clear ();
      NARO_UI_Toasts ().clear ();

      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance ()->current_test_info ();
      // The test's name makes the folder unique. It is widened character by character, which is
      // enough for the ASCII identifiers gtest allows here.
      dir = fs::path (temp) / (L"pela_tab_" + std::wstring (info->name (), info->name () + strlen (info->name ())));
      std::error_code ec;
      // Clears what an aborted run may have left. With the error code a folder that is not there
      // does not throw, whereas create_directories below does throw on failure and stops the test.
      fs::remove_all (dir, ec);
      fs::create_directories (dir);
      // One byte each: these are no real PNG data, as the images come from the scripted decoder.
      // The listing sees five files, and the file size test expects exactly 1.
      for (const wchar_t* n : { L"a.png", L"b.png", L"c.png", L"d.png", L"e.png" })
        Write (n, "x");
    }
    void TearDown (void) override
    {
      {
        // Blocked decodes are let go before anything waits. A worker still held by Block could not
        // end, and the wait for live workers below would use up its whole limit.
        std::lock_guard<std::mutex> hold (script_s::Get ().lock);
        script_s::Get ().blocked.clear ();
      }
      script_s::Get ().changed.notify_all ();
      PELA_ImageStore& store = PELA_ImageStore::Instance ();
      PELA_ViewerState& v = PELA_Viewer ();
      // Both images are given back before the state is overwritten, because the assignment would
      // otherwise drop the only pointers to them.
      store.Release (v.cover);
      store.Release (v.cover_old);
      v = PELA_ViewerState { };
      store.Reload ();
      // Let the workers still running finish into the store, then drop what they left.
      for (int i = 0; i < 2000 && store.LiveWorkers () > 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
      image_s rest;
      bool ok = false;
      while (store.TakeResult (rest, ok))
        store.Release (rest);
      store.Release (rest);
      store.Reload ();
      PELA_CurrentFolder ().reset ();
      // The seams are taken away only after the workers had time to finish, since a running decode
      // still goes through the fake store system.
      PELA_SetViewerSystem (nullptr);
      NARO_StandIn_SetObserver (nullptr);
      PELA_SetImageStoreSystem (nullptr);
      NARO_ReleaseQueuedResources ();
      PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();
      settings.bCrossFade = m_saved.cross;
      settings.bLoop = m_saved.loop;
      settings.iDarken = m_saved.darken;
      settings.bImageDetails = m_saved.details;
      settings.iSDRToneMapper = m_saved.mapper;
      NARO_UI_Toasts ().clear ();
      NARO_ImGui_InfoMessages.clear ();
      std::error_code ec;
      fs::remove_all (dir, ec);
    }

    std::wstring P (const std::wstring& name) { return (dir / name).wstring (); }
    void Write (const std::wstring& name, const std::string& bytes) { std::ofstream (dir / name, std::ios::binary) << bytes; }

    // One frame of the shell's viewer area: the window hooks, then the tab in its child.
    void Frame (void)
    {
      // The order matters: the test's own hook submits its windows first, then the window state is
      // updated, then the tab draws with that state.
      ui.Frame ([&] {
        if (before)
          before ();
        PELA_Viewer_UpdateWindowState ();
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (800, 600));
        ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // The padding is meant for the child alone. It is popped right after BeginChild has read
        // it, so the tab's own contents see the normal style.
        ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, ImVec2 (0, 0));
        ImGui::BeginChild ("###ViewerContent", ImVec2 (800, 600), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
        ImGui::PopStyleVar ();
        NARO_UI_Tab_DrawViewer ();
        ImGui::EndChild ();
        ImGui::End ();
      });
      // Runs when the harness frame is over, so what the tab queued for release while drawing goes
      // between frames and not in the middle of one.
      NARO_ReleaseQueuedResources ();
    }
    // Frames (the clock standing, or advancing by step ms each) until done () or 10 s.
    template <typename F> bool Until (F done, uint32_t step = 0)
    {
      // The limit uses the real clock, because the fake one may stand still. The condition is
      // tested before the first frame, so one that already holds returns without drawing. The 1 ms
      // sleep gives the worker threads time to deliver.
      const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (10);
      while (! done ())
      {
        if (std::chrono::steady_clock::now () > until)
          return false;
        Fake ().now += step;
        Frame ();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
      }
      return true;
    }
    // Opens a path and waits until its image (or failure) is taken and the folder lists it.
    bool Show (const std::wstring& name)
    {
      // Only requests the path. The tab picks it up in the next frame, which Until is sure to draw
      // because path_to_open is not empty yet.
      PELA_Viewer ().path_to_open = P (name);
      const std::wstring path = P (name);
      return Until ([&] {
        const PELA_ViewerState& v = PELA_Viewer ();
        // All parts are needed: loading is also false before the request is picked up, and the
        // folder listing may follow later than the image. A failed image keeps its path in the
        // cover, so failures end the wait too.
        return ! v.loading && v.path_to_load.empty () && v.path_to_open.empty () && v.cover.file.path == path &&
               PELA_CurrentFolder ().fileList.getActiveFile () == path;
      });
    }
    // Empty when no image is shown, which the delete test uses to see that the view closed.
    std::wstring ShownName (void) { return fs::path (PELA_Viewer ().cover.file.path).filename ().wstring (); }
    bool StandIn (const std::string& call)
    {
      std::lock_guard<std::mutex> hold (g_standin_lock);
      return std::find (Fake ().standins.begin (), Fake ().standins.end (), call) != Fake ().standins.end ();
    }
    // Draws two frames, one with the key down and one with it up, so the same key pressed again
    // counts as a new press. For Ctrl chords pass both the key and the ImGuiMod value, as ImGui
    // tracks them separately.
    void Key (ImGuiKey key, std::initializer_list<ImGuiKey> mods = { })
    {
      ovtest::UiHarness::Press (key, mods);
      Frame ();
      ovtest::UiHarness::Release (key, mods);
      Frame ();
    }
    // Uses the rectangle of the last drawn frame; after changing size, zoom or scroll, draw a
    // frame before asking.
    ImVec2 ImageCentre (void)
    {
      const auto& r = PELA_Viewer ().image_screen_rect;
      return ImVec2 (r.top_left.x + r.size.x * 0.5f, r.top_left.y + r.size.y * 0.5f);
    }

    ovtest::UiHarness     ui { ImVec2 (800, 600) };
    // Called at the start of each Frame when set. It may capture a test's locals by reference,
    // since TearDown draws no frame after they are gone.
    std::function<void ()> before;
    fs::path              dir;
    ovtest::LogCapture    log;
    struct { bool cross, loop; int darken; bool details; int mapper; } m_saved { };
  };
}

TEST_F (ViewerTab, TitlesFollowTheLoadAndAFailureShowsItsText)
{
  ASSERT_TRUE (Show (L"a.png"));
  const auto& titles = Fake ().titles;
  // Iterators into the live title list: no frame may be drawn until they are compared, because a
  // new title could move the storage. Comparing them compares the order in which the titles were
  // set.
  const auto loading = std::find (titles.begin (), titles.end (), L"Loading... - PELA");
  const auto shown   = std::find (titles.begin (), titles.end (), L"a.png - PELA");
  ASSERT_NE (loading, titles.end ());
  ASSERT_NE (shown, titles.end ());
  EXPECT_LT (loading, shown);
  EXPECT_NE (PELA_Viewer ().cover.srv, nullptr);
  EXPECT_EQ (PELA_Viewer ().cover.file.name, L"a.png");
  EXPECT_EQ (PELA_Viewer ().cover.file.size, 1u) << "the file's size is read";
  EXPECT_EQ (PELA_Viewer ().status, nullptr);
  // The shown image's colour description is logged once, as one line.
  const std::string described = "Color space: " + _DescribeColorSource (PELA_Viewer ().cover.color_source) + " [";
  EXPECT_EQ (log.count (described), 1u);

  script_s::Get ().failing.insert (L"b.png");
  // Emptied so that back () can only be a title set for the failing image.
  Fake ().titles.clear ();
  ASSERT_TRUE (Show (L"b.png"));
  // One more frame with the failure already taken, so the tab has drawn its text before status is
  // read.
  Frame ();
  EXPECT_TRUE (PELA_Viewer ().load_failed);
  ASSERT_FALSE (Fake ().titles.empty ());
  EXPECT_EQ (Fake ().titles.back (), L"PELA");
  ASSERT_NE (PELA_Viewer ().status, nullptr);
  EXPECT_STREQ (PELA_Viewer ().status, "The image failed to load... :(\n  Maybe try another image?");
  EXPECT_EQ (log.count (described), 1u) << "nothing is logged for a failed image";
  // The failed file is still in the folder: Right goes on to the next good one.
  Key (ImGuiKey_RightArrow);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"c.png" && ! PELA_Viewer ().loading; }));
  EXPECT_FALSE (PELA_Viewer ().load_failed);
  EXPECT_EQ (Fake ().titles.back (), L"c.png - PELA");
}

TEST_F (ViewerTab, PathsAreUnquotedShortcutsFollowedAndOtherFilesExplained)
{
  // The quotes are followed by spaces, so the spaces have to go before the closing quote can be
  // recognised as the last character.
  PELA_Viewer ().path_to_open = L"\"" + P (L"c.png") + L"\"   ";
  ASSERT_TRUE (Until ([&] { return ShownName () == L"c.png"; }));

  // A web link goes to the download, the query kept in the request and out of the name;
  // a ".url" file's link (entities decoded) the same way.  Both answer 404 here.
  {
    ovtest::LoopbackServer server;
    // Hides the fixture's capture inside this block, so the counts below start at zero with these
    // two downloads.
    ovtest::LogCapture log;
    PELA_Paths& paths = PELA_Paths::GetInstance ();
    const std::wstring saved_temp = paths [PELA_PATH_TEMP];
    // Downloads go below the test's folder and vanish with it in TearDown. The backslash is needed
    // because the destination is this string with the file name put straight behind it.
    paths [PELA_PATH_TEMP] = (dir / L"web").wstring () + L"\\";
    // The workers already running are the baseline for the wait at the end of the block, which
    // must not wait for those.
    const size_t others = PELA_Workers_Running ();
    // n is the total since the block began, not the number of new lines: 1 after the first
    // download, 2 after the second.
    const auto finished = [&] (size_t n) {
      return Until ([&] { return log.count ("Finished downloading web image asynchronously...") >= n; });
    };
    PELA_Viewer ().path_to_open = server.url (L"/img/image.png?x=1");
    Frame ();
    EXPECT_TRUE (PELA_Viewer ().downloading);
    EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());
    ASSERT_TRUE (finished (1));

    // The file holds &amp; where the request must have &, so the server has to see /a.png?x=1&y=2
    // while the saved name is just a.png.
    Write (L"link.url", "[InternetShortcut]\r\nURL=" + server.urlUTF8 ("/a.png?x=1&amp;y=2") + "\r\n");
    PELA_Viewer ().path_to_open = P (L"link.url");
    Frame ();
    ASSERT_TRUE (finished (2));
    EXPECT_EQ (server.targets (), (std::vector<std::string> { "/img/image.png?x=1", "/a.png?x=1&y=2" }));
    EXPECT_TRUE (log.has ("Destination: " + OV_WideToUTF8 (paths [PELA_PATH_TEMP]) + "image.png"));
    EXPECT_TRUE (log.has ("Destination: " + OV_WideToUTF8 (paths [PELA_PATH_TEMP]) + "a.png"));
    paths [PELA_PATH_TEMP] = saved_temp;
    // Cleared by hand, so the unsupported files below meet a viewer that is not busy with a
    // download.
    PELA_Viewer ().downloading = false;
    // The threads deregister right after their last line.
    for (int i = 0; i < 200 && PELA_Workers_Running () > others; ++i)
      std::this_thread::sleep_for (std::chrono::milliseconds (10));
  }

  const struct { const wchar_t* name; const char* bytes; } unsupported [] = {
    { L"notes.txt", "hello" },
    { L"bare.url", "[InternetShortcut]\r\nIconIndex=0\r\n" },   // no link: judged by its own extension
  };
  for (const auto& c : unsupported)
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.name));
    NARO_ImGui_InfoMessages.clear ();
    Write (c.name, c.bytes);
    PELA_Viewer ().path_to_open = P (c.name);
    Frame ();
    // Must stop the test when it fails, because element 0 is read next. A single frame is enough:
    // the file is judged by its name, with no decode to wait for.
    ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
    EXPECT_NE (NARO_ImGui_InfoMessages [0].first.find ("Unsupported file format"), std::string::npos);
    EXPECT_EQ (NARO_ImGui_InfoMessages [0].second, PELA_Viewer_UnsupportedText ());
    EXPECT_TRUE (PELA_Viewer ().path_to_load.empty ());
    EXPECT_EQ (ShownName (), L"c.png") << "nothing else was loaded";
  }
}

TEST_F (ViewerTab, ArrowsHomeAndEndStepThroughTheFolderAndLoopOnlyWhenAsked)
{
  // d.png is the fourth of five files, so one Right reaches the last one and the second Right
  // meets the end of the folder.
  ASSERT_TRUE (Show (L"d.png"));
  Key (ImGuiKey_RightArrow);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"e.png" && ! PELA_Viewer ().loading; }));
  Key (ImGuiKey_RightArrow);
  // Extra frames give a load started by mistake the time to change the shown name; the empty
  // path_to_load then shows that none was asked for.
  for (int i = 0; i < 5; ++i)
    Frame ();
  EXPECT_EQ (ShownName (), L"e.png") << "the last file without Loop";
  EXPECT_TRUE (PELA_Viewer ().path_to_load.empty ());

  PELA_RegistrySettings::GetInstance ().bLoop = true;
  Key (ImGuiKey_RightArrow);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"a.png" && ! PELA_Viewer ().loading; })) << "Loop wraps";
  Key (ImGuiKey_LeftArrow);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"e.png" && ! PELA_Viewer ().loading; })) << "and back";
  Key (ImGuiKey_Home);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"a.png" && ! PELA_Viewer ().loading; }));
  Key (ImGuiKey_End);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"e.png" && ! PELA_Viewer ().loading; }));

  // Ignored while a download runs, and while a text field has the keys.
  PELA_Viewer ().downloading = true;
  Key (ImGuiKey_LeftArrow);
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty () && PELA_Viewer ().path_to_load.empty ());
  PELA_Viewer ().downloading = false;
  char text [16] = { };
  // Drawn ahead of the viewer in every frame, so the field holds the keyboard when the tab looks
  // at its keys.
  before = [&] {
    ImGui::Begin ("Field");
    ImGui::SetKeyboardFocusHere ();
    ImGui::InputText ("##field", text, sizeof (text));
    ImGui::End ();
  };
  // A focus request takes effect in the following frame, so two frames pass before the field
  // really has the keys.
  Frame ();
  Frame ();
  // From e.png with Loop on, Left would go to d.png and Home to a.png, so either key getting
  // through would change the name or leave a path pending.
  Key (ImGuiKey_LeftArrow);
  Key (ImGuiKey_Home);
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty () && PELA_Viewer ().path_to_load.empty ());
  EXPECT_EQ (ShownName (), L"e.png");
}

TEST_F (ViewerTab, TheOldImageCrossFadesOutAndIsReleasedAtZero)
{
  ASSERT_TRUE (Show (L"a.png"));
  // The 16 ms step is what drives the fade. With a standing clock the alpha would not move and
  // this wait would run into its limit.
  ASSERT_TRUE (Until ([&] { return PELA_Viewer ().fade_in_alpha >= 1.0f; }, 16)) << "the first image fades in";
  PELA_Viewer ().path_to_open = P (L"b.png");
  Frame ();
  Frame ();
  // A reference to the one viewer state, so the checks below see its current values after each
  // frame.
  PELA_ViewerState& v = PELA_Viewer ();
  ASSERT_NE (v.cover_old.srv, nullptr) << "the closed image fades out";
  EXPECT_EQ (v.cover_old.file.name, L"a.png");
  const float start = v.fade_out_alpha;
  EXPECT_LE (start, 1.0f);
  // Frames within 16 ms of the last step do not step.
  Fake ().now += 20;
  Frame ();
  const float once = v.fade_out_alpha;
  Frame ();
  Frame ();
  EXPECT_EQ (v.fade_out_alpha, once);
  EXPECT_TRUE (v.activity) << "a running fade asks for frames";
  int steps = 0;
  // Stops at 40 so that a stuck fade fails instead of hanging. The 21 steps allowed afterwards are
  // 21 * 16 = 336 ms, about a third of a second.
  while (v.cover_old.srv != nullptr && steps < 40)
  {
    Fake ().now += 16;
    Frame ();
    ++steps;
  }
  EXPECT_EQ (v.cover_old.srv, nullptr) << "released once its alpha reached 0";
  EXPECT_LE (steps, 21);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"b.png" && v.fade_in_alpha >= 1.0f; }, 16));
}

TEST_F (ViewerTab, DarkenTwoDimsToThreeQuartersInTwentyFiveSteps)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_RegistrySettings::GetInstance ().iDarken = 2;
  Frame ();
  PELA_ViewerState& v = PELA_Viewer ();
  EXPECT_EQ (v.image_brightness, 0.75f) << "a new Darken setting starts dimmed";
  ovtest::UiHarness::MouseMove (ImageCentre ());
  int steps = 0;
  // The new pointer position is taken in while the clock stands, so no brightness step happens in
  // this frame.
  Frame ();
  while (v.image_brightness < 1.0f && steps < 60)
  {
    Fake ().now += 16;
    Frame ();
    ++steps;
  }
  EXPECT_EQ (v.image_brightness, 1.0f) << "over the image";
  ovtest::UiHarness::MouseMove (ImVec2 (5, 5));
  // Again without moving the clock, so the count starts with the first 16 ms step. From 1.0 down
  // to 0.75 in 25 steps is 0.01 per step, or 400 ms in all. The comparison is exact, so the end
  // value has to be clamped and not just approached.
  Frame ();
  steps = 0;
  while (v.image_brightness > 0.75f && steps < 60)
  {
    Fake ().now += 16;
    Frame ();
    ++steps;
  }
  EXPECT_EQ (v.image_brightness, 0.75f);
  EXPECT_EQ (steps, 25);
}

TEST_F (ViewerTab, TheWheelZoomsAboutThePointerWithTheHundredPercentStopAndToasts)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  v.zoom_level = 1.2f;
  Frame ();
  Frame ();
  // A reference, so it follows every later frame, while pointer below is computed once from the
  // rectangle at zoom 1.2.
  const auto& r = v.image_screen_rect;
  // Deliberately off centre: at the centre, zooming about the middle of the image would pass just
  // as well.
  const ImVec2 pointer (r.top_left.x + r.size.x * 0.25f, r.top_left.y + r.size.y * 0.75f);
  ovtest::UiHarness::MouseMove (pointer);
  Frame ();
  ImGui::GetIO ().AddMouseWheelEvent (0.0f, -1.0f);
  Frame ();
  Frame ();
  // Dividing 1.2 by the wheel's factor of 1.1 would give about 1.09; the zoom stops at exactly 1.0
  // instead. The next notch leaves the stop and gives 1 / 1.1, about 0.909.
  EXPECT_EQ (v.zoom_level, 1.0f);
  const ImGuiToast* reset = LastToast ("Zoom Level Reset");
  ASSERT_NE (reset, nullptr);
  EXPECT_STREQ (reset->content, "New Scale:\t100%");
  EXPECT_EQ (reset->dismissMs, 500);
  // The point under the pointer stayed there (within the flooring of the size).
  EXPECT_NEAR ((pointer.x - r.top_left.x) / r.size.x, 0.25f, 0.05f);
  EXPECT_NEAR ((pointer.y - r.top_left.y) / r.size.y, 0.75f, 0.05f);
  ImGui::GetIO ().AddMouseWheelEvent (0.0f, -1.0f);
  Frame ();
  EXPECT_NEAR (v.zoom_level, 1.0f / 1.1f, 1e-5f);
  ASSERT_NE (LastToast ("Zoom Level Changed"), nullptr);
  EXPECT_EQ (LastToast ("Zoom Level Reset"), nullptr) << "the new zoom toast replaced the old one";
  // By the plain factor about 18 notches lead from 0.909 to 5, so most of the 80 push against the
  // upper limit, which must hold exactly.
  for (int i = 0; i < 80; ++i)
  {
    ImGui::GetIO ().AddMouseWheelEvent (0.0f, 1.0f);
    Frame ();
  }
  EXPECT_EQ (v.zoom_level, 5.0f);
}

TEST_F (ViewerTab, DoubleClicksSwitchScalingAndTheBackgroundIsNotTheCaption)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  Frame ();
  // Each press and release gets a frame of its own so that ImGui counts two clicks. The closing
  // frame draws with the new mode, so the rectangle read afterwards already belongs to it.
  auto doubleClick = [&] (ImVec2 at) {
    ovtest::UiHarness::MouseMove (at);
    for (int i = 0; i < 30; ++i)   // half a second: the clicks before do not count
      Frame ();
    for (int i = 0; i < 2; ++i)
    {
      ovtest::UiHarness::MouseDown ();
      Frame ();
      ovtest::UiHarness::MouseUp ();
      Frame ();
    }
    Frame ();
  };
  // A small image: Zoom to Fit, then Auto again.
  ASSERT_TRUE (v.fits_at_actual_size);
  // The modes seen here are 0 for Auto, 1 for Actual Size and 2 for Zoom to Fit.
  doubleClick (ImageCentre ());
  EXPECT_EQ (v.scaling_mode, 2);
  doubleClick (ImageCentre ());
  EXPECT_EQ (v.scaling_mode, 0);

  // A large image (as the view sees it): Actual Size keeping the point under the pointer.
  v.cover.width  = 1600.0f;
  v.cover.height = 1200.0f;
  v.cover.display_region = ImVec2 (-1, -1);
  Frame ();
  Frame ();
  ASSERT_FALSE (v.fits_at_actual_size);
  const auto& r = v.image_screen_rect;
  const ImVec2 pointer (r.top_left.x + r.size.x * 0.3f, r.top_left.y + r.size.y * 0.6f);
  doubleClick (pointer);
  EXPECT_EQ (v.scaling_mode, 1);
  EXPECT_EQ (r.size.x, 1600.0f);
  EXPECT_NEAR ((pointer.x - r.top_left.x) / r.size.x, 0.3f, 0.01f);
  EXPECT_NEAR ((pointer.y - r.top_left.y) / r.size.y, 0.6f, 0.01f);
  doubleClick (pointer);
  EXPECT_EQ (v.scaling_mode, 0);
  EXPECT_EQ (Fake ().maximises, 0) << "double clicks on the image never maximise";

  // The background outside the image takes the caption's double click.
  v.cover.width = v.cover.height = 32.0f;
  v.cover.display_region = ImVec2 (-1, -1);
  Frame ();
  ovtest::UiHarness::MouseMove (ImVec2 (10, 10));
  Frame ();
  EXPECT_TRUE (PELA_Viewer_ConsumesCaptionDoubleClick ());
  ovtest::UiHarness::MouseMove (ImageCentre ());
  Frame ();
  EXPECT_FALSE (PELA_Viewer_ConsumesCaptionDoubleClick ());
  // Frame still draws the viewer tab whatever this value is, so the answer can only change because
  // of currentTab.
  PELA_State ().currentTab = 2;
  ovtest::UiHarness::MouseMove (ImVec2 (10, 10));
  Frame ();
  EXPECT_FALSE (PELA_Viewer_ConsumesCaptionDoubleClick ()) << "only on the viewer tab";
  PELA_State ().currentTab = 1;
  doubleClick (ImVec2 (10, 10));
  EXPECT_EQ (Fake ().maximises, 1) << "the tab maximises on its own background";
}

TEST_F (ViewerTab, APanKeepsAStripInViewAndACtrlDragSelectsTheSameAreaBothWays)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  v.cover.width  = 400.0f;
  v.cover.height = 300.0f;
  v.cover.display_region = ImVec2 (-1, -1);
  Frame ();
  const ImVec2 c = ImageCentre ();
  // A drag on an image not yet armed moves the window instead.
  ovtest::UiHarness::MouseMove (c);
  Frame ();
  ovtest::UiHarness::MouseDown ();
  Frame ();
  // 30 pixels are well beyond ImGui's drag threshold, so this is a drag and not a click. Two
  // frames follow with the button held, yet the window move may be asked for only once per press.
  ovtest::UiHarness::MouseMove (ImVec2 (c.x + 30, c.y + 30));
  Frame ();
  Frame ();
  ovtest::UiHarness::MouseUp ();
  ovtest::UiHarness::MouseMove (c);
  Frame ();
  EXPECT_EQ (Fake ().moves, 1) << "the window is moved from the press";
  EXPECT_EQ (v.image_screen_rect.top_left.x, c.x - v.image_screen_rect.size.x * 0.5f) << "the image did not pan";
  Fake ().moves = 0;
  for (int i = 0; i < 30; ++i)   // the clicks below are not a double click with that one
    Frame ();
  // A click arms panning; the next drag pans, far beyond the window.
  ovtest::UiHarness::MouseMove (c);
  Frame ();
  ovtest::UiHarness::MouseDown ();
  Frame ();
  ovtest::UiHarness::MouseUp ();
  Frame ();
  EXPECT_TRUE (PELA_Viewer_IsPanArmed ());
  ovtest::UiHarness::MouseDown ();
  Frame ();
  // The pointer ends 2000 by 1500 pixels away, far outside the view, so the image must run into
  // the pan limit in both directions.
  for (int i = 1; i <= 10; ++i)
  {
    ovtest::UiHarness::MouseMove (ImVec2 (c.x + 200.0f * i, c.y + 150.0f * i));
    Frame ();
  }
  ovtest::UiHarness::MouseUp ();
  Frame ();
  const auto& r = v.image_screen_rect;
  // Needed before the next line, which reads the inner rectangle through this pointer.
  ASSERT_NE (r.window, nullptr);
  const ImVec2 inner = r.window->InnerRect.Max;
  // A strip of 48 scaled pixels stays visible. At scale 1 with the inner edge at 800, the left
  // side of the image stops at 752.
  EXPECT_NEAR (r.top_left.x, inner.x - 48.0f * NARO_ImGui_UIScale, 1.0f) << inner.x << " " << NARO_ImGui_UIScale;
  EXPECT_NEAR (r.top_left.y, inner.y - 48.0f * NARO_ImGui_UIScale, 1.0f);
  EXPECT_EQ (Fake ().moves, 0) << "an armed image pans instead of moving the window";

  // Centred again, Ctrl+drags both ways select the same image pixels.
  v.reset_scroll = true;
  Frame ();
  // A copy, unlike r, so both drags are placed relative to the same corner.
  const ImVec2 tl = r.top_left;
  // Ctrl stays down until the button is up, so the drag remains a selection to its end. The
  // midpoint gives it a frame of motion on the way. The recorded calls are cleared first, so a
  // copy request found afterwards belongs to this drag.
  auto select = [&] (ImVec2 from, ImVec2 to) {
    Fake ().standins.clear ();
    ImGui::GetIO ().AddKeyEvent (ImGuiMod_Ctrl, true);
    ImGui::GetIO ().AddKeyEvent (ImGuiKey_LeftCtrl, true);
    ovtest::UiHarness::MouseMove (from);
    Frame ();
    ovtest::UiHarness::MouseDown ();
    Frame ();
    ovtest::UiHarness::MouseMove (ImVec2 ((from.x + to.x) / 2, (from.y + to.y) / 2));
    Frame ();
    ovtest::UiHarness::MouseMove (to);
    Frame ();
    ovtest::UiHarness::MouseUp ();
    Frame ();
    ImGui::GetIO ().AddKeyEvent (ImGuiKey_LeftCtrl, false);
    ImGui::GetIO ().AddKeyEvent (ImGuiMod_Ctrl, false);
    Frame ();
    Frame ();
    return std::vector<float> (v.selection_rect, v.selection_rect + 4);
  };
  // Image pixels per screen pixel (the view may show the image at another size).
  const float k = v.cover.width / r.size.x;
  const std::vector<float> want = { 10 * k, 20 * k, 110 * k, 70 * k };
  const std::vector<float> down = select (ImVec2 (tl.x + 10, tl.y + 20), ImVec2 (tl.x + 110, tl.y + 70));
  EXPECT_EQ (down, want);
  ASSERT_FALSE (Fake ().standins.empty ());
  // rfind with position 0 tests for a prefix, so the call's arguments do not matter here.
  EXPECT_EQ (Fake ().standins.back ().rfind ("PELA_Viewer_CopyImage(", 0), 0u) << "the copy was asked for";
  const std::vector<float> up = select (ImVec2 (tl.x + 110, tl.y + 70), ImVec2 (tl.x + 10, tl.y + 20));
  EXPECT_EQ (down, up) << "from the bottom right to the top left";
  ASSERT_FALSE (Fake ().standins.empty ());
  EXPECT_EQ (Fake ().standins.back ().rfind ("PELA_Viewer_CopyImage(", 0), 0u);
}

TEST_F (ViewerTab, SpacePeriodAndCommaPlayPauseAndStepAnAnimation)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  // An animation put together by hand with three null frames, enough for the playback logic. The
  // test shares ownership with the cover, so its play state can still be read once another image
  // has replaced it.
  auto anim = std::make_shared<image_anim_s> ();
  anim->stream = std::make_shared<image_anim_stream_s> ();
  anim->stream->count = 3;
  anim->stream->frames.resize (3, nullptr);
  anim->stream->durations.assign (3, 100000);
  anim->stream->keep_all = true;
  v.cover.anim = anim;
  Frame ();
  // Read and not assumed: whether playback starts by itself is not what this test is about.
  const bool playing = ! anim->play.paused;
  Key (ImGuiKey_Space);
  EXPECT_EQ (anim->play.paused, playing) << "Space toggles";
  Key (ImGuiKey_Space);
  EXPECT_EQ (anim->play.paused, ! playing);
  Key (ImGuiKey_Period);
  ASSERT_TRUE (anim->play.paused) << "a step pauses";
  // Taken after the first Period, which pauses playback, so the following steps are counted from a
  // frame that stands still.
  const size_t at = anim->play.current;
  Key (ImGuiKey_Period);
  EXPECT_EQ (anim->play.current, (at + 1) % 3);
  Key (ImGuiKey_Comma);
  Key (ImGuiKey_Comma);
  // One step on and two back is at - 1, which is at + 2 modulo 3. Starting from 0 the frames are
  // 1, 0, 2.
  EXPECT_EQ (anim->play.current, (at + 2) % 3) << "back past the first frame to the last";
  // Only one navigation key acts per frame: Right wins over the period pressed with it.
  ovtest::UiHarness::Press (ImGuiKey_RightArrow);
  ovtest::UiHarness::Press (ImGuiKey_Period);
  Frame ();
  ovtest::UiHarness::Release (ImGuiKey_RightArrow);
  ovtest::UiHarness::Release (ImGuiKey_Period);
  EXPECT_EQ (anim->play.current, (at + 2) % 3);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"b.png" && ! v.loading; }));
}

TEST_F (ViewerTab, RestoringTheWindowRecentresAfterItSettles)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  Frame ();
  // A copy of the centred corner; the scroll below moves the live rectangle away from it, so
  // recentring has something to undo.
  const ImVec2 centred = v.image_screen_rect.top_left;
  PELA_Viewer_ScrollImageTo (ImVec2 (centred.x + 100, centred.y + 50), v.image_screen_rect.size);
  Frame ();
  ASSERT_NEAR (v.image_screen_rect.top_left.x, centred.x + 100, 1.0f);
  Fake ().state = -1;   // minimised
  Frame ();
  Fake ().state = 0;    // restored
  Frame ();
  EXPECT_TRUE (v.recentre_pending);
  EXPECT_EQ (v.image_screen_rect.top_left.x, centred.x) << "kept centred while the window settles";
  // 3 stable frames are not enough before half a second passed (frames are 1/60 s).
  for (int i = 0; i < 5; ++i)
    Frame ();
  EXPECT_TRUE (v.recentre_pending);
  // Each frame adds 1/60 s of UI time, so half a second takes about 30 frames, however fast they
  // run.
  ASSERT_TRUE (Until ([&] { return ! v.recentre_pending; }));
  // 0xFFFFFFFF is the Windows INFINITE timeout: the loop sleeps until a message comes.
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 0xFFFFFFFFu) << "nothing due";
  Fake ().state = -1;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 0xFFFFFFFFu) << "minimised";
}

TEST_F (ViewerTab, ADeviceResetReleasesTheImagesAndLoadsTheShownOneAgain)
{
  ASSERT_TRUE (Show (L"b.png"));
  PELA_State ().deviceRecovery = 1;
  // Counted before the frame that handles the reset, so a later increase proves a new decode and
  // not a reused result.
  const size_t decodes = script_s::Get ().FullDecodes (L"b.png");
  Frame ();
  // Set to 1 a reset is waiting for the viewer; the viewer answers with 2 once it has released its
  // images. The reload then starts without the test asking for it.
  EXPECT_EQ (PELA_State ().deviceRecovery, 2);
  EXPECT_EQ (PELA_Viewer ().cover.srv, nullptr) << "released";
  ASSERT_TRUE (Until ([&] { return PELA_Viewer ().cover.srv != nullptr && ! PELA_Viewer ().loading; }));
  EXPECT_EQ (ShownName (), L"b.png");
  EXPECT_GT (script_s::Get ().FullDecodes (L"b.png"), decodes) << "decoded again on the new device";
  PELA_State ().deviceRecovery = 0;
}

TEST_F (ViewerTab, AFolderChangeRefreshesAfterHalfASecondEvenNearTheClockWrap)
{
  Fake ().now = 0xFFFFFE00u;
  ASSERT_TRUE (Show (L"a.png"));
  NARO_UI_Toasts ().clear ();
  Fake ().now = 0xFFFFFF00u;
  Write (L"f.png", "x");
  ASSERT_TRUE (Until ([&] { return PELA_Viewer ().change_noted; })) << "the watch saw the new file";
  // If the change is noted at 0xFFFFFF00, adding 500 wraps to 244. At 100 ms later the clock reads
  // 0xFFFFFF64, which is larger than 244, so comparing the sums would refresh at once. The
  // unsigned difference is still 100 and correctly below 500.
  const uint32_t noted = PELA_Viewer ().change_time;
  Fake ().now = noted + 100;   // noted + 500 wraps past zero: a plain comparison fires here
  // At least 150 ms of real time, which gives the folder watch and the listing a chance to cause a
  // refresh too early.
  for (int i = 0; i < 30; ++i)
  {
    Frame ();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
  }
  EXPECT_TRUE (PELA_Viewer ().change_noted) << "not refreshed early";
  EXPECT_EQ (CountToasts ("Refreshed nearby images."), 0u);
  Fake ().now = noted + 501;
  ASSERT_TRUE (Until ([&] { return CountToasts ("Refreshed nearby images.") == 1; }));
  // Searched by content, as LastToast looks at titles only.
  const ImGuiToast* t = nullptr;
  for (const ImGuiToast& x : NARO_UI_Toasts ())
    if (std::string (x.content) == "Refreshed nearby images.")
      t = &x;
  ASSERT_NE (t, nullptr);
  EXPECT_EQ (t->kind, ImGuiToastType_Info);
  EXPECT_EQ (t->dismissMs, 5000);
  // The five files from SetUp and f.png.
  EXPECT_EQ (PELA_CurrentFolder ().fileList.entries.size (), 6u);
}

TEST_F (ViewerTab, TheAwaitedPreviewWakesTheLoopUntilItsFadeEnds)
{
  ASSERT_TRUE (Show (L"a.png"));
  // Holds the decode of c.png, so the viewer stays in its waiting state for as long as the test
  // needs.
  script_s::Get ().Block (L"c.png");
  PELA_Viewer ().path_to_open = P (L"c.png");
  Frame ();
  Frame ();
  PELA_ViewerState& v = PELA_Viewer ();
  ASSERT_TRUE (v.loading);
  Frame ();
  // t is below 0.1 s: the deadline lands where the preview becomes visible.
  const double t = ImGui::GetTime () - v.awaited_since;
  // Must hold before the formula below: a negative remainder cannot be converted to an unsigned
  // number.
  ASSERT_LT (t, 0.1);
  // With t at 0.05 s, 50 ms remain and the deadline is now + 51. The extra millisecond makes up
  // for the truncation, so the loop does not wake just before the preview may show. With t at 0 it
  // is 101, the bound checked next.
  EXPECT_EQ (v.preview_deadline, Fake ().now + uint32_t ((0.1 - t) * 1000.0) + 1);
  EXPECT_LE (PELA_Viewer_GetWaitTimeout (), 101u);
  for (int i = 0; i < 20; ++i)   // 1/3 s of UI time
    Frame ();
  EXPECT_EQ (v.preview_deadline, 0u) << "the fade has ended";
  // A neighbour's thumbnail may already stand in for the image: then it shows, fully
  // faded in, instead of "...".
  if (v.drawn_preview)
  {
    EXPECT_EQ (v.status, nullptr);
    EXPECT_EQ (v.preview_opacity, 1.0f);
  }
  else
    EXPECT_STREQ (v.status, "...");
  script_s::Get ().Unblock (L"c.png");
  ASSERT_TRUE (Until ([&] { return ShownName () == L"c.png" && ! v.loading; }));
}

TEST_F (ViewerTab, TheWaitTakesTheAnimationsDeadlineOnlyFromTheLastTwoFrames)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  // The deadlines are written by hand and no frame is drawn in between, so frame_number stays put
  // and only the age of the report varies.
  v.anim_deadline       = Fake ().now + 40;
  v.anim_deadline_frame = v.frame_number;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 40u);
  v.anim_deadline_frame = v.frame_number - 1;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 40u);
  v.anim_deadline_frame = v.frame_number - 2;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 0xFFFFFFFFu) << "a stale report";
  v.anim_deadline_frame = v.frame_number;
  v.shell_deadline = Fake ().now + 10;
  // Two deadlines are due, in 40 and in 10 ms; the nearer one decides.
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 10u);
}

TEST_F (ViewerTab, ScalingAndVisualisationHotkeysAndTheRenderersHandOff)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  // The scaling hotkey keeps the zoom; Ctrl+digits reset it.
  v.scaling_mode = 3;
  v.zoom_level = 1.5f;
  // The hotkey moves on from mode 3 to 0 and returns the new mode.
  EXPECT_EQ (PELA_Viewer_SetScalingMode (), 0);
  EXPECT_EQ (v.zoom_level, 1.5f);
  const ImGuiToast* mode = LastToast ("Scaling Mode Changed");
  ASSERT_NE (mode, nullptr);
  EXPECT_STREQ (mode->content, "New Mode:\tAuto");
  Key (ImGuiKey_2, { ImGuiKey_LeftCtrl, ImGuiMod_Ctrl });
  EXPECT_EQ (v.scaling_mode, 2);
  EXPECT_EQ (v.zoom_level, 1.0f);
  Key (ImGuiKey_2, { ImGuiKey_LeftCtrl, ImGuiMod_Ctrl });
  EXPECT_EQ (v.scaling_mode, 0) << "the same pick again: Auto";

  // sRGB: nothing, no toast; HDR cycles.
  EXPECT_EQ (PELA_Viewer_CycleHDRVisualization (), 0);
  EXPECT_EQ (LastToast ("HDR Visualization Mode Changed"), nullptr);
  v.cover.is_hdr = true;
  EXPECT_EQ (PELA_Viewer_CycleHDRVisualization (), 1);
  ASSERT_NE (LastToast ("HDR Visualization Mode Changed"), nullptr);
  EXPECT_STREQ (LastToast ("HDR Visualization Mode Changed")->content, "New Mode:\tLuminance Heatmap");
  v.cover.is_hdr = false;
  v.hdr_visualization = 0;

  // The coverage views follow the shown image and are null without one.
  ID3D11ShaderResourceView* analysis = storetest::SmallTexture (4);
  ASSERT_NE (analysis, nullptr);
  v.cover.analysis_srv = analysis;
  v.cover.light.max_luminance = 321.0f;
  // This frame hands the cover's analysis view and light values to the renderer; until then the
  // presentation state still has the earlier ones.
  Frame ();
  EXPECT_EQ (PELA_HDRPresentation ().coverageSRV, analysis);
  EXPECT_EQ (PELA_HDRPresentation ().frameLight.max_luminance, 321.0f);

  // Closing an HDR image on an SDR display with a tone mapper: the fading image brings
  // its own constants.
  v.cover.light.hdr_pixels = true;
  // The fake reports no HDR support, so HDR pixels with a mapper other than 0 are the case in
  // which the closed image needs its own constants.
  PELA_RegistrySettings::GetInstance ().iSDRToneMapper = 1;
  Key (ImGuiKey_W, { ImGuiKey_LeftCtrl, ImGuiMod_Ctrl });
  EXPECT_EQ (v.cover.srv, nullptr);
  EXPECT_EQ (Fake ().titles.back (), L"PELA");
  EXPECT_EQ (PELA_HDRPresentation ().coverageSRV, nullptr);
  ASSERT_NE (v.cover_old.srv, nullptr);
  Frame ();
  EXPECT_TRUE (HasCallback (ImGui_ImplDX11_Callback_ImageConstants));
  EXPECT_TRUE (HasCallback (ImGui_ImplDX11_Callback_FrameConstants));
  // The clock has not moved, so the closed image is still fading at the same alpha. The callbacks
  // can only disappear because of the mapper.
  PELA_RegistrySettings::GetInstance ().iSDRToneMapper = 0;
  Frame ();
  EXPECT_FALSE (HasCallback (ImGui_ImplDX11_Callback_ImageConstants)) << "not with the default mapper";
  EXPECT_STREQ (v.status, "Drop an image...");
}

TEST_F (ViewerTab, TheControllerZoomsWhileL2IsHeldWithinItsBounds)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  ImGuiIO& io = ImGui::GetIO ();
  io.AddKeyAnalogEvent (ImGuiKey_GamepadLStickUp, true, 1.0f);
  Frame ();
  EXPECT_EQ (v.zoom_level, 1.0f) << "the stick alone does not zoom";
  io.AddKeyEvent (ImGuiKey_GamepadL2, true);
  Frame ();
  Frame ();
  // Zoom grows by 0.005 in each of the two frames, to 1.01. It goes by frames, as the fake clock
  // stands still here.
  EXPECT_NEAR (v.zoom_level, 1.0f + 2 * 0.005f, 1e-4f);
  // One more step would give 5.004, so the upper bound has to cut it to exactly 5.0. Further down,
  // 0.052 minus a step is 0.047 and ends at 0.05.
  v.zoom_level = 4.999f;
  Frame ();
  Frame ();
  EXPECT_EQ (v.zoom_level, 5.0f);
  io.AddKeyAnalogEvent (ImGuiKey_GamepadLStickUp, false, 0.0f);
  io.AddKeyAnalogEvent (ImGuiKey_GamepadLStickDown, true, 1.0f);
  v.zoom_level = 0.052f;
  for (int i = 0; i < 3; ++i)
    Frame ();
  EXPECT_EQ (v.zoom_level, 0.05f);
  io.AddKeyAnalogEvent (ImGuiKey_GamepadLStickDown, false, 0.0f);
  io.AddKeyEvent (ImGuiKey_GamepadL2, false);
  Frame ();
}

namespace
{
  // The recycle bin as the test sees it: what was asked, and the answer to give.
  struct recycle_s
  {
    std::vector<std::wstring> asked;
    HRESULT                   answer = S_OK;
  };
  recycle_s& Recycled (void)
  {
    static recycle_s r;
    return r;
  }
  // Notes the request before anything else, so refused ones are recorded as well. Only on success
  // does the file really go, because the viewer's next image depends on the folder's actual
  // contents.
  HRESULT RecordRecycle (const std::wstring& path)
  {
    Recycled ().asked.push_back (path);
    if (SUCCEEDED (Recycled ().answer))
    {
      std::error_code ec;
      fs::remove (fs::path (path), ec);
    }
    return Recycled ().answer;
  }
}

TEST_F (ViewerTab, DeleteRecyclesTheActiveFileShowsTheNextAndClosesAfterTheLast)
{
  // The record is static and outlives a test, so it is emptied before use.
  Recycled () = recycle_s ();
  PELA_SetViewerRecycle (RecordRecycle);
  Key (ImGuiKey_Delete);
  EXPECT_TRUE (Recycled ().asked.empty ()) << "nothing shown";

  // A refused recycle changes nothing and says nothing.
  ASSERT_TRUE (Show (L"b.png"));
  Recycled ().answer = E_FAIL;
  Key (ImGuiKey_Delete);
  EXPECT_EQ (Recycled ().asked, (std::vector<std::wstring> { P (L"b.png") }));
  EXPECT_EQ (LastToast ("Deleted image:"), nullptr);
  EXPECT_EQ (ShownName (), L"b.png");

  Recycled ().answer = S_OK;
  Key (ImGuiKey_Delete);
  const ImGuiToast* toast = LastToast ("Deleted image:");
  ASSERT_NE (toast, nullptr);
  EXPECT_EQ (toast->kind, ImGuiToastType_Success);
  EXPECT_EQ (toast->dismissMs, 2000);
  EXPECT_EQ (std::string (toast->content), OV_WideToUTF8 (P (L"b.png")));
  ASSERT_TRUE (Until ([&] { return ShownName () == L"c.png" && ! PELA_Viewer ().loading; }));

  // Down to the folder's last file: then the view closes.
  for (int i = 0; i < 4 && ! ShownName ().empty (); ++i)
  {
    const std::wstring shown = ShownName ();
    Key (ImGuiKey_Delete);
    ASSERT_TRUE (Until ([&] { return ShownName () != shown && ! PELA_Viewer ().loading; })) << OV_WideToUTF8 (shown);
  }
  // The refused request for b.png, the accepted one, and one each for the four files after it.
  EXPECT_EQ (Recycled ().asked.size (), 6u);
  EXPECT_TRUE (ShownName ().empty ());
  EXPECT_EQ (Fake ().titles.back (), L"PELA");
  PELA_SetViewerRecycle (nullptr);
}

TEST_F (ViewerTab, TheScalingLineIsNotLoggedWhileAButtonIsHeld)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  // The press is on the background, away from the image, so holding the button does not drag the
  // image.
  ovtest::UiHarness::MouseMove (ImVec2 (5, 5));
  ovtest::UiHarness::MouseDown ();
  Frame ();
  const size_t before = log.count ("Image scaling  : ");
  v.scaling_mode = 2;
  Frame ();
  Frame ();
  EXPECT_EQ (log.count ("Image scaling  : "), before) << "held";
  ovtest::UiHarness::MouseUp ();
  Frame ();
  v.scaling_mode = 3;
  Frame ();
  // Only required to be larger, since the frame after the release may log the mode set while the
  // button was held.
  EXPECT_GT (log.count ("Image scaling  : "), before);
}

TEST_F (ViewerTab, TheVersionLineAndTheGhostDraw)
{
  PELA_Ghost_s& ghost = PELA_Viewer_Ghost ();
  // The ghost's state outlives a frame, so it is set back to its defaults to give the step below a
  // known start.
  ghost = PELA_Ghost_s { };
  // Uses the harness directly and not Frame, so the viewer tab is not drawn and the label is drawn
  // exactly once.
  ui.Frame ([&] {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (800, 600));
    ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoDecoration);
    PELA_UI_DrawViewerVersion ();
    ImGui::BeginChild ("###PELA_TIBBET", ImVec2 (400, 40));
    PELA_UI_DrawAnimatedLabel ();
    ImGui::EndChild ();
    ImGui::End ();
  });
  EXPECT_NEAR (ghost.phase, 0.01f, 1e-6f) << "one step per drawn frame";
  // One frame takes the position from 50 to 49.67.
  EXPECT_NEAR (ghost.position, 50.0f - 0.33f, 1e-4f);
}
