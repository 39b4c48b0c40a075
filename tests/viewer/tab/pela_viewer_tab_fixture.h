// The viewer tab frame by frame in the headless UI harness, driven as a user would through
// the UI driver, with the real image store over its scripted decoder (small real textures)
// and the real folder listing of a temp folder; the clock, the title, HDR support and the
// window state come through the tab's seam.
#pragma once

#include <gtest/gtest.h>

#include "harness/viewer/pela_store_fixture.h"

#include "decode/pela_animation.h"
#include "decode/pela_decode.h"
#include "harness/log_capture.h"
#include "harness/loopback_server.h"
#include "harness/ui_driver.h"
#include "harness/ui_harness.h"
#include "shell/pela_paths.h"
#include "shell/pela_renderer.h"
#include "shell/pela_settings.h"
#include "shell/pela_state.h"
#include "shell/pela_viewer.h"
#include "shell/pela_workers.h"
#include "store/pela_image_directory.h"
#include "tab/pela_viewer_actions.h"
#include "tab/pela_viewer_carousel.h"
#include "tab/pela_viewer_menu.h"
#include "harness/pela_image_test_bytes.h"

#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/ov_text.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using storetest::script_s;
namespace fs = std::filesystem;

namespace
{
  // Stands in for the clock, display and window around the tab: tests write the inputs here, the
  // tab reads them through kSystem, and its title, maximise, move and Explorer calls are recorded
  // here for tests to check.
  struct fake_s
  {
    // Moves only when a test or Until changes it, so timed steps are exact. It is 32 bits and
    // wraps: with 0xFFFFFF00, adding 500 gives a small number.
    uint32_t                  now         = 100000;
    bool                      hdr         = false;
    // Tests set -1 for minimised, 0 for restored and 1 for maximised.
    int                       state       = 0;
    int                       maximises   = 0;
    int                       moves       = 0;
    std::vector<std::wstring> titles;
    std::vector<std::wstring> selected;   // shown selected in Explorer
  };
  // The lambdas in kSystem capture nothing, so they reach the test's values through this one
  // static object. The unnamed namespace gives each source file that includes the header its own
  // copy.
  fake_s& Fake (void)
  {
    static fake_s f;
    return f;
  }
  // Filled by position, so the order must follow the members of PELA_ViewerSystem_s. The maximise
  // and move entries have the same shape, and swapping them would still compile.
  const PELA_ViewerSystem_s kSystem = {
    [] () { return Fake ().now; },
    [] () { return Fake ().hdr; },
    [] (const wchar_t* t) { Fake ().titles.push_back (t); },
    [] () { return Fake ().state; },
    [] () { Fake ().maximises++; },
    [] () { Fake ().moves++; },
    [] (const std::wstring& path) { Fake ().selected.push_back (path); },
  };

  // Looks through the draw lists of the last rendered frame, so call it after Frame. Before a
  // first render there is no draw data and the answer is false.
  [[maybe_unused]] bool HasCallback (ImDrawCallback callback)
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

  // Searches from the back, so the latest toast with exactly this title wins. The pointer leads
  // into the toast list itself and must not be kept across a frame or a clear that changes the
  // list.
  [[maybe_unused]] const ImGuiToast* LastToast (const char* title)
  {
    const std::vector<ImGuiToast>& list = NARO_UI_Toasts ();
    for (auto it = list.rbegin (); it != list.rend (); ++it)
      if (std::string (it->title) == title)
        return &*it;
    return nullptr;
  }
  // Matches the content, not the title as LastToast does; each comparison adds 0 or 1.
  [[maybe_unused]] size_t CountToasts (const char* content)
  {
    size_t n = 0;
    for (const ImGuiToast& t : NARO_UI_Toasts ())
      n += std::string (t.content) == content;
    return n;
  }

  // The viewer's own decoder under the store, on the test's device.
  [[maybe_unused]] const PELA_ImageStoreSystem_s kRealDecoder = {
    PELA_Image_Decode, storetest::FakeCreateThread, PELA_ImageStore::key_s::Of, storetest::FakeIsAnimated,
    storetest::FakeBytes, storetest::FakeWake,
  };

  class ViewerTab : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      script_s& s = script_s::Get ();
      s.Reset ();
      // A device already held by the script is used again. Otherwise hardware is tried first, then
      // the WARP software device; if both fail the pointer stays null and the test still runs.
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
      PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();
      // Taken before the lines below overwrite the settings, and filled by position, so the order
      // must match the fields of m_saved. Details, carousel and tray are saved but not set here,
      // as tests change them themselves.
      m_saved = { settings.bCrossFade, settings.bLoop, settings.iDarken, settings.bImageDetails, settings.iSDRToneMapper,
                  settings.iThumbnailCarousel, settings.bCloseToTray };
      PELA_Viewer_InitGlobals ();
      settings.bCrossFade = true;
      settings.bLoop = false;
      settings.iDarken = 0;
      settings.iSDRToneMapper = 0;
      PELA_State ().currentTab = 1;
      PELA_State ().rightClickUsedFrame = -100;
      PELA_State ().deviceRecovery = 0;
      NARO_ImGui_InfoMessages.clear ();
      NARO_UI_Toasts ().clear ();

      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance ()->current_test_info ();
      // One folder per test name, for example pela_tab_TheVersionLineAndTheGhostDraw, so tests do
      // not see each other's files. The name is widened character by character, which suits plain
      // ASCII names.
      dir = fs::path (temp) / (L"pela_tab_" + std::wstring (info->name (), info->name () + strlen (info->name ())));
      std::error_code ec;
      // Clears what an aborted run left behind; the error code keeps a failure here from throwing.
      fs::remove_all (dir, ec);
      fs::create_directories (dir);
      // One byte each and no real images: the scripted decoder supplies the pictures, while the
      // folder listing needs the files to exist. Tests rely on these five names and their order.
      for (const wchar_t* n : { L"a.png", L"b.png", L"c.png", L"d.png", L"e.png" })
        Write (n, "x");
    }
    void TearDown (void) override
    {
      {
        // A test that stopped early may leave a file blocked. Its worker would then never finish,
        // and the wait below would run to its end. The inner scope drops the lock before the
        // workers are notified.
        std::lock_guard<std::mutex> hold (script_s::Get ().lock);
        script_s::Get ().blocked.clear ();
      }
      script_s::Get ().changed.notify_all ();
      PELA_ImageStore& store = PELA_ImageStore::Instance ();
      PELA_ViewerState& v = PELA_Viewer ();
      // Both images go back to the store before the state is overwritten, since the assignment
      // below discards the handles.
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
      PELA_SetViewerSystem (nullptr);
      PELA_SetImageStoreSystem (nullptr);
      PELA_SetDecodeSource (nullptr);
      NARO_ReleaseQueuedResources ();
      PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();
      settings.bCrossFade = m_saved.cross;
      settings.bLoop = m_saved.loop;
      settings.iDarken = m_saved.darken;
      settings.bImageDetails = m_saved.details;
      settings.iSDRToneMapper = m_saved.mapper;
      settings.iThumbnailCarousel = m_saved.carousel;
      settings.bCloseToTray = m_saved.tray;
      PELA_SetViewerDialogs (nullptr);
      PELA_SetViewerShellMenu (nullptr);
      PELA_Viewer_InitGlobals ();
      NARO_UI_Toasts ().clear ();
      NARO_ImGui_InfoMessages.clear ();
      std::error_code ec;
      // The current folder was reset above, before its directory is removed; an error here is
      // ignored rather than thrown.
      fs::remove_all (dir, ec);
    }

    std::wstring P (const std::wstring& name) { return (dir / name).wstring (); }
    // Binary mode keeps "\r\n" as written, and the temporary stream closes at the end of the
    // statement, so the file is complete on return. A subfolder in the name must already exist.
    void Write (const std::wstring& name, const std::string& bytes) { std::ofstream (dir / name, std::ios::binary) << bytes; }

    // One frame of the shell's viewer area: the window hooks, then the tab in its child,
    // under the product's UI configuration (the driver records the items).
    void Frame (void)
    {
      driver.SetBody ([&] {
        if (before)
          before ();
        // Runs ahead of the tab, so a window state set by the test takes effect in the same frame.
        PELA_Viewer_UpdateWindowState ();
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (800, 600));
        ImGui::Begin ("Main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, ImVec2 (0, 0));
        ImGui::BeginChild ("###ViewerContent", ImVec2 (800, 600), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
        // The child took its padding when it began; popping here keeps the zero padding away from
        // what the tab draws.
        ImGui::PopStyleVar ();
        NARO_UI_Tab_DrawViewer ();
        ImGui::EndChild ();
        ImGui::End ();
      });
      driver.Frame ();
      NARO_ReleaseQueuedResources ();
    }
    // Frames (the clock standing, or advancing by step ms each) until done () or 10 s.
    template <typename F> bool Until (F done, uint32_t step = 0)
    {
      // Real time, not the fake clock: workers run on real threads, and the fake clock may stand
      // still.
      const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (10);
      // Checked before drawing, so a condition that already holds costs no frame and no clock
      // step.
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
      // Set before the wait, so the condition cannot hold on the previous image and at least one
      // frame is drawn. A failed load also returns true; callers check load_failed.
      PELA_Viewer ().path_to_open = P (name);
      const std::wstring path = P (name);
      return Until ([&] {
        const PELA_ViewerState& v = PELA_Viewer ();
        return ! v.loading && v.path_to_load.empty () && v.path_to_open.empty () && v.cover.file.path == path &&
               PELA_CurrentFolder ().fileList.getActiveFile () == path;
      });
    }
    std::wstring ShownName (void) { return fs::path (PELA_Viewer ().cover.file.path).filename ().wstring (); }
    // Takes two frames, one with the key down and one with it up, so a repeated call counts as a
    // new press. Tests that need two keys in one frame press them by hand.
    void Key (ImGuiKey key, std::initializer_list<ImGuiKey> mods = { })
    {
      ovtest::UiHarness::Press (key, mods);
      Frame ();
      ovtest::UiHarness::Release (key, mods);
      Frame ();
    }
    // Uses the rectangle of the last drawn frame, so draw one after changing the image's size or
    // place.
    ImVec2 ImageCentre (void)
    {
      const auto& r = PELA_Viewer ().image_screen_rect;
      return ImVec2 (r.top_left.x + r.size.x * 0.5f, r.top_left.y + r.size.y * 0.5f);
    }

    ovtest::UiDriver      driver { ImVec2 (800, 600) };
    // Refers into driver, which must therefore be declared first.
    ovtest::UiHarness&    ui = driver.harness ();
    // Run at the start of each frame's body when set, for instance to put up a text field that
    // takes the keys.
    std::function<void ()> before;
    fs::path              dir;
    ovtest::LogCapture    log;
    struct { bool cross, loop; int darken; bool details; int mapper; int carousel; bool tray; } m_saved { };
  };
}

