// The viewer tab frame by frame in the headless UI harness, with the real image store over
// its scripted decoder (small real textures) and the real folder listing of a temp folder;
// the clock, the title, HDR support and the window state come through the tab's seam.
#include "viewer/tab/pela_viewer_tab_fixture.h"

#include "store/pela_store_rules.h"

#include <shobjidl.h>

#include <atomic>

TEST_F (ViewerTab, TitlesFollowTheLoadAndAFailureShowsItsText)
{
  ASSERT_TRUE (Show (L"a.png"));
  const auto& titles = Fake ().titles;
  const auto loading = std::find (titles.begin (), titles.end (), L"Loading... - PELA");
  const auto shown   = std::find (titles.begin (), titles.end (), L"a.png - PELA");
  ASSERT_NE (loading, titles.end ());
  ASSERT_NE (shown, titles.end ());
  EXPECT_LT (loading, shown);
  EXPECT_NE (PELA_Viewer ().cover.srv, nullptr);
  EXPECT_EQ (PELA_Viewer ().cover.file.name, L"a.png");
  EXPECT_EQ (PELA_Viewer ().cover.file.size, 1u) << "the file's size is read";
  EXPECT_EQ (PELA_Viewer ().status, nullptr);

  script_s::Get ().failing.insert (L"b.png");
  Fake ().titles.clear ();
  ASSERT_TRUE (Show (L"b.png"));
  Frame ();
  EXPECT_TRUE (PELA_Viewer ().load_failed);
  ASSERT_FALSE (Fake ().titles.empty ());
  EXPECT_EQ (Fake ().titles.back (), L"PELA");
  ASSERT_NE (PELA_Viewer ().status, nullptr);
  EXPECT_STREQ (PELA_Viewer ().status, "The image failed to load... :(\n  Maybe try another image?");
  // The failed file is still in the folder: Right goes on to the next good one.
  Key (ImGuiKey_RightArrow);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"c.png" && ! PELA_Viewer ().loading; }));
  EXPECT_FALSE (PELA_Viewer ().load_failed);
  EXPECT_EQ (Fake ().titles.back (), L"c.png - PELA");
}

TEST_F (ViewerTab, PathsAreUnquotedShortcutsFollowedAndOtherFilesExplained)
{
  PELA_Viewer ().path_to_open = L"\"" + P (L"c.png") + L"\"   ";
  ASSERT_TRUE (Until ([&] { return ShownName () == L"c.png"; }));

  // A web link goes to the download, the query kept in the request and out of the name;
  // a ".url" file's link (entities decoded) the same way.  Both answer 404 here.
  {
    ovtest::LoopbackServer server;
    ovtest::LogCapture log;
    PELA_Paths& paths = PELA_Paths::GetInstance ();
    const std::wstring saved_temp = paths [PELA_PATH_TEMP];
    paths [PELA_PATH_TEMP] = (dir / L"web").wstring () + L"\\";
    const size_t others = PELA_Workers_Running ();
    const auto finished = [&] (size_t n) {
      return Until ([&] { return log.count ("Finished downloading web image asynchronously...") >= n; });
    };
    PELA_Viewer ().path_to_open = server.url (L"/img/image.png?x=1");
    Frame ();
    EXPECT_TRUE (PELA_Viewer ().downloading);
    EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());
    ASSERT_TRUE (finished (1));

    Write (L"link.url", "[InternetShortcut]\r\nURL=" + server.urlUTF8 ("/a.png?x=1&amp;y=2") + "\r\n");
    PELA_Viewer ().path_to_open = P (L"link.url");
    Frame ();
    ASSERT_TRUE (finished (2));
    EXPECT_EQ (server.targets (), (std::vector<std::string> { "/img/image.png?x=1", "/a.png?x=1&y=2" }));
    EXPECT_TRUE (log.has ("Destination: " + OV_WideToUTF8 (paths [PELA_PATH_TEMP]) + "image.png"));
    EXPECT_TRUE (log.has ("Destination: " + OV_WideToUTF8 (paths [PELA_PATH_TEMP]) + "a.png"));
    paths [PELA_PATH_TEMP] = saved_temp;
    PELA_Viewer ().downloading = false;
    // The threads deregister right after their last line.
    for (int i = 0; i < 200 && PELA_Workers_Running () > others; ++i)
      std::this_thread::sleep_for (std::chrono::milliseconds (10));
  }

  std::string junk (10u << 20, '\0');
  for (size_t i = 0; i < junk.size (); ++i)
    junk [i] = char ("[]=\r\nIconxyz\x01\xff" [i % 16]);
  const struct { const wchar_t* name; std::string bytes; } unsupported [] = {
    { L"notes.txt", "hello" },
    { L"bare.url", "[InternetShortcut]\r\nIconIndex=0\r\n" },   // no link: judged by its own extension
    { L"junk.url", junk },                                          // 10 MiB without a link
  };
  for (const auto& c : unsupported)
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.name));
    NARO_ImGui_InfoMessages.clear ();
    Write (c.name, c.bytes);
    PELA_Viewer ().path_to_open = P (c.name);
    Frame ();
    ASSERT_EQ (NARO_ImGui_InfoMessages.size (), 1u);
    EXPECT_NE (NARO_ImGui_InfoMessages [0].first.find ("Unsupported file format"), std::string::npos);
    EXPECT_EQ (NARO_ImGui_InfoMessages [0].second, PELA_Viewer_UnsupportedText ());
    EXPECT_TRUE (PELA_Viewer ().path_to_load.empty ());
    EXPECT_FALSE (PELA_Viewer ().downloading) << "nothing downloaded";
    EXPECT_EQ (ShownName (), L"c.png") << "nothing else was loaded";
  }
}

TEST_F (ViewerTab, ArrowsHomeAndEndStepThroughTheFolderAndLoopOnlyWhenAsked)
{
  ASSERT_TRUE (Show (L"d.png"));
  Key (ImGuiKey_RightArrow);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"e.png" && ! PELA_Viewer ().loading; }));
  Key (ImGuiKey_RightArrow);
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
  before = [&] {
    ImGui::Begin ("Field");
    ImGui::SetKeyboardFocusHere ();
    ImGui::InputText ("##field", text, sizeof (text));
    ImGui::End ();
  };
  Frame ();
  Frame ();
  Key (ImGuiKey_LeftArrow);
  Key (ImGuiKey_Home);
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty () && PELA_Viewer ().path_to_load.empty ());
  EXPECT_EQ (ShownName (), L"e.png");
}

TEST_F (ViewerTab, TheOldImageCrossFadesOutAndIsReleasedAtZero)
{
  ASSERT_TRUE (Show (L"a.png"));
  ASSERT_TRUE (Until ([&] { return PELA_Viewer ().fade_in_alpha >= 1.0f; }, 16)) << "the first image fades in";
  PELA_Viewer ().path_to_open = P (L"b.png");
  Frame ();
  Frame ();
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
  Frame ();
  while (v.image_brightness < 1.0f && steps < 60)
  {
    Fake ().now += 16;
    Frame ();
    ++steps;
  }
  EXPECT_EQ (v.image_brightness, 1.0f) << "over the image";
  ovtest::UiHarness::MouseMove (ImVec2 (5, 5));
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
  const auto& r = v.image_screen_rect;
  const ImVec2 pointer (r.top_left.x + r.size.x * 0.25f, r.top_left.y + r.size.y * 0.75f);
  ovtest::UiHarness::MouseMove (pointer);
  Frame ();
  ImGui::GetIO ().AddMouseWheelEvent (0.0f, -1.0f);
  Frame ();
  Frame ();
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
  for (int i = 1; i <= 10; ++i)
  {
    ovtest::UiHarness::MouseMove (ImVec2 (c.x + 200.0f * i, c.y + 150.0f * i));
    Frame ();
  }
  ovtest::UiHarness::MouseUp ();
  Frame ();
  const auto& r = v.image_screen_rect;
  ASSERT_NE (r.window, nullptr);
  const ImVec2 inner = r.window->InnerRect.Max;
  EXPECT_NEAR (r.top_left.x, inner.x - 48.0f * NARO_ImGui_UIScale, 1.0f) << inner.x << " " << NARO_ImGui_UIScale;
  EXPECT_NEAR (r.top_left.y, inner.y - 48.0f * NARO_ImGui_UIScale, 1.0f);
  EXPECT_EQ (Fake ().moves, 0) << "an armed image pans instead of moving the window";

  // Centred again, Ctrl+drags both ways select the same image pixels.
  v.reset_scroll = true;
  Frame ();
  const ImVec2 tl = r.top_left;
  auto select = [&] (ImVec2 from, ImVec2 to) {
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
  // Without a device the copy fails quietly and the selection stays (the copy itself is
  // shown through the clipboard elsewhere).
  EXPECT_EQ (down, want);
  EXPECT_FALSE (v.copy_request) << "the copy was asked for and served";
  const std::vector<float> up = select (ImVec2 (tl.x + 110, tl.y + 70), ImVec2 (tl.x + 10, tl.y + 20));
  EXPECT_EQ (down, up) << "from the bottom right to the top left";
  EXPECT_EQ (LastToast ("Copied area to clipboard"), nullptr) << "a capture without a device shows nothing";
  EXPECT_EQ (LastToast ("Failed to copy area to clipboard"), nullptr);
}

TEST_F (ViewerTab, APlacedImageScrollsTheViewInTheFrameItIsAskedAndThePanelsStay)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  s.bImageDetails      = true;
  s.iThumbnailCarousel = 2;
  ASSERT_TRUE (Show (L"b.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  v.cover.width  = 400.0f;
  v.cover.height = 300.0f;
  v.cover.display_region = ImVec2 (-1, -1);
  ASSERT_TRUE (Until ([&] { return PELA_Carousel ().opacity >= 1.0f; }));
  Frame ();
  const auto& r = v.image_screen_rect;
  ASSERT_TRUE (r.drawn);
  ImGuiWindow* view = r.window;
  const ImVec2 centred = r.top_left;
  // Where the details panel's zoom button and the strip's tiles are drawn.
  auto panels = [&] {
    std::vector<float> at;
    for (const ovtest::UiItem_s& it : driver.Items ())
      if (it.label == "###PELA_CarouselTile" || it.label.find ("###Zoom_Reset") != std::string::npos)
        at.insert (at.end (), { it.rect.Min.x, it.rect.Min.y });
    return at;
  };
  const std::vector<float> still = panels ();
  ASSERT_GE (still.size (), 4u) << "the panel's button and the strip's tiles are drawn";

  // The view's content starts at its inner top-left (no padding): a point left of or above
  // it is reached by scrolling by that much, one right of or below it without a scroll.
  const ImVec2 home = view->InnerRect.Min;
  const struct { ImVec2 at; const char* why; } cases [] = {
    { ImVec2 (-150, -100), "left of and above the view" },
    { ImVec2 (120, 80), "right of and below it" },
    { ImVec2 (-300, 60), "left of it, below its top" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    const ImVec2 point (home.x + c.at.x, home.y + c.at.y);
    PELA_Viewer_ScrollImageTo (point, r.size);
    for (int frame = 0; frame < 2; ++frame)   // drawn there at once, and kept while pinned
    {
      Frame ();
      EXPECT_EQ (r.top_left.x, point.x);
      EXPECT_EQ (r.top_left.y, point.y);
      EXPECT_EQ (view->Scroll.x, std::max (-c.at.x, 0.0f));
      EXPECT_EQ (view->Scroll.y, std::max (-c.at.y, 0.0f));
      // The window's range reaches the image's far edge (and so holds the scroll).
      EXPECT_GE (view->ScrollMax.x + view->InnerRect.GetWidth (), r.top_left.x + r.size.x - view->DC.CursorStartPos.x);
      EXPECT_GE (view->ScrollMax.y + view->InnerRect.GetHeight (), r.top_left.y + r.size.y - view->DC.CursorStartPos.y);
      EXPECT_EQ (panels (), still) << "the panel and the strip do not scroll with the image";
    }
  }

  // The wheel: in the frame it turns, the image is drawn at its new size about the pointer,
  // further left than the view was scrolled.
  const ImVec2 pointer (r.top_left.x + r.size.x * 0.9f, r.top_left.y + r.size.y * 0.5f);
  ovtest::UiHarness::MouseMove (pointer);
  Frame ();
  const ImVec2 before_size = r.size;
  const float  before_scroll = view->Scroll.x;
  ImGui::GetIO ().AddMouseWheelEvent (0.0f, 1.0f);
  Frame ();
  ASSERT_GT (r.size.x, before_size.x) << "zoomed in this frame";
  EXPECT_GT (view->Scroll.x, before_scroll);
  EXPECT_NEAR (r.top_left.x, pointer.x - 0.9f * r.size.x, 1.0f);
  EXPECT_NEAR (r.top_left.y, pointer.y - 0.5f * r.size.y, 1.0f);
  EXPECT_EQ (panels (), still);

  // A reset shows the image centred in its own frame; the view's scroll follows.
  v.zoom_level = 1.0f;
  v.reset_scroll = true;
  Frame ();
  EXPECT_EQ (r.top_left.x, centred.x);
  EXPECT_EQ (r.top_left.y, centred.y);
  Frame ();
  EXPECT_EQ (view->Scroll.x, 0.0f);
  EXPECT_EQ (view->Scroll.y, 0.0f);
  EXPECT_EQ (r.top_left.x, centred.x);
}

TEST_F (ViewerTab, SpacePeriodAndCommaPlayPauseAndStepAnAnimation)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  auto anim = std::make_shared<image_anim_s> ();
  anim->stream = std::make_shared<image_anim_stream_s> ();
  anim->stream->count = 3;
  anim->stream->frames.resize (3, nullptr);
  anim->stream->durations.assign (3, 100000);
  anim->stream->keep_all = true;
  v.cover.anim = anim;
  Frame ();
  const bool playing = ! anim->play.paused;
  Key (ImGuiKey_Space);
  EXPECT_EQ (anim->play.paused, playing) << "Space toggles";
  Key (ImGuiKey_Space);
  EXPECT_EQ (anim->play.paused, ! playing);
  Key (ImGuiKey_Period);
  ASSERT_TRUE (anim->play.paused) << "a step pauses";
  const size_t at = anim->play.current;
  Key (ImGuiKey_Period);
  EXPECT_EQ (anim->play.current, (at + 1) % 3);
  Key (ImGuiKey_Comma);
  Key (ImGuiKey_Comma);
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
  ASSERT_TRUE (Until ([&] { return ! v.recentre_pending; }));

  // An image larger than the view, placed off centre, is kept centred by the view's scroll
  // while the window settles, and stays there after.
  v.scaling_mode = PELA_SCALE_ACTUAL;
  v.cover.width  = 1600.0f;
  v.cover.height = 1200.0f;
  v.cover.display_region = ImVec2 (-1, -1);
  Frame ();
  Frame ();
  const auto& r = v.image_screen_rect;
  ASSERT_EQ (r.size.x, 1600.0f);
  PELA_Viewer_ScrollImageTo (ImVec2 (r.top_left.x - 500, r.top_left.y - 100), r.size);
  Frame ();
  ASSERT_TRUE (v.scroll_pinned);
  const ImVec2 mid = r.window->InnerRect.GetCenter ();
  Fake ().state = 1;    // maximised
  Frame ();
  ASSERT_TRUE (v.recentre_pending);
  auto centred_now = [&] {
    return std::abs (r.top_left.x + r.size.x * 0.5f - mid.x) <= 1.0f && std::abs (r.top_left.y + r.size.y * 0.5f - mid.y) <= 1.0f;
  };
  EXPECT_TRUE (centred_now ()) << r.top_left.x << "," << r.top_left.y;
  ASSERT_TRUE (Until ([&] { return ! v.recentre_pending; }));
  const ImVec2 settled = r.top_left;
  Frame ();
  EXPECT_TRUE (centred_now ()) << r.top_left.x << "," << r.top_left.y;
  EXPECT_EQ (r.top_left.x, settled.x);
  EXPECT_EQ (r.top_left.y, settled.y);
  EXPECT_GT (r.window->Scroll.x, 0.0f) << "the view is scrolled to the image's middle";
  EXPECT_GT (r.window->Scroll.y, 0.0f);

  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 0xFFFFFFFFu) << "nothing due";
  Fake ().state = -1;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 0xFFFFFFFFu) << "minimised";
}

TEST_F (ViewerTab, ADeviceResetReleasesTheImagesAndLoadsTheShownOneAgain)
{
  ASSERT_TRUE (Show (L"b.png"));
  PELA_State ().deviceRecovery = 1;
  const size_t decodes = script_s::Get ().FullDecodes (L"b.png");
  Frame ();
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
  const uint32_t noted = PELA_Viewer ().change_time;
  Fake ().now = noted + 100;   // noted + 500 wraps past zero: a plain comparison fires here
  // A fixed count of frames, as the run checks that no refresh comes during them.
  for (int i = 0; i < 30; ++i)
  {
    Frame ();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
  }
  EXPECT_TRUE (PELA_Viewer ().change_noted) << "not refreshed early";
  EXPECT_EQ (CountToasts ("Refreshed nearby images."), 0u);
  Fake ().now = noted + 501;
  ASSERT_TRUE (Until ([&] { return CountToasts ("Refreshed nearby images.") == 1; }));
  const ImGuiToast* t = nullptr;
  for (const ImGuiToast& x : NARO_UI_Toasts ())
    if (std::string (x.content) == "Refreshed nearby images.")
      t = &x;
  ASSERT_NE (t, nullptr);
  EXPECT_EQ (t->kind, ImGuiToastType_Info);
  EXPECT_EQ (t->dismissMs, 5000);
  EXPECT_EQ (PELA_CurrentFolder ().fileList.entries.size (), 6u);
}

TEST_F (ViewerTab, AnImageAtADriveRootKeepsItsFolderAndItsPlaceAcrossARefresh)
{
  // A drive root's folder is "C:\\" on both sides: the folder is kept frame after frame
  // and its listing's paths are the shown path, so a refresh does not jump elsewhere.
  const fs::path root = dir.root_path ();
  const std::vector<std::wstring> names = { L"pela_root_a.png", L"pela_root_b.png", L"pela_root_c.png" };
  struct cleanup_s
  {
    std::vector<fs::path> files;
    ~cleanup_s (void)
    {
      std::error_code ec;
      for (const fs::path& f : files)
        fs::remove (f, ec);
    }
  } cleanup;
  for (const std::wstring& n : names)
  {
    cleanup.files.push_back (root / n);
    std::ofstream (root / n, std::ios::binary) << "x";
  }
  cleanup.files.push_back (root / L"pela_root_0.png");
  const std::wstring shown = (root / L"pela_root_b.png").wstring ();
  PELA_Viewer ().path_to_open = shown;
  ASSERT_TRUE (Until ([&] {
    const PELA_ViewerState& v = PELA_Viewer ();
    return ! v.loading && v.path_to_open.empty () && v.cover.file.path == shown &&
           PELA_CurrentFolder ().fileList.getActiveFile () == shown;
  }));
  EXPECT_EQ (PELA_Viewer ().cover.file.folder, root.wstring ());
  EXPECT_EQ (PELA_CurrentFolder ().folder_path, root.wstring ());
  for (const auto& e : PELA_CurrentFolder ().fileList.entries)
    EXPECT_EQ (e.path, (root / e.name).wstring ()) << "one separator after the root";

  log.clear ();
  for (int i = 0; i < 10; ++i)
    Frame ();
  EXPECT_FALSE (log.has ("reset _current_folder!")) << "the folder is not reset while the same image is shown";

  NARO_UI_Toasts ().clear ();
  std::ofstream (root / L"pela_root_0.png", std::ios::binary) << "x";   // sorts first
  ASSERT_TRUE (Until ([&] { return PELA_Viewer ().change_noted; })) << "the watch saw the new file";
  Fake ().now = PELA_Viewer ().change_time + 501;
  ASSERT_TRUE (Until ([&] { return CountToasts ("Refreshed nearby images.") == 1; }));
  for (int i = 0; i < 5; ++i)
    Frame ();
  EXPECT_EQ (PELA_Viewer ().cover.file.path, shown) << "still the shown image, not the folder's first";
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());
  EXPECT_EQ (PELA_CurrentFolder ().fileList.getActiveFile (), shown);
}

TEST_F (ViewerTab, TheAwaitedPreviewWakesTheLoopUntilItsFadeEnds)
{
  ASSERT_TRUE (Show (L"a.png"));
  script_s::Get ().Block (L"c.png");
  PELA_Viewer ().path_to_open = P (L"c.png");
  Frame ();
  Frame ();
  PELA_ViewerState& v = PELA_Viewer ();
  ASSERT_TRUE (v.loading);
  Frame ();
  // t is below 0.1 s: the deadline lands where the preview becomes visible.
  const double t = ImGui::GetTime () - v.awaited_since;
  ASSERT_LT (t, 0.1);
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
  v.anim_deadline       = Fake ().now + 40;
  v.anim_deadline_frame = v.frame_number;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 40u);
  v.anim_deadline_frame = v.frame_number - 1;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 40u);
  v.anim_deadline_frame = v.frame_number - 2;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 0xFFFFFFFFu) << "a stale report";
  v.anim_deadline_frame = v.frame_number;
  v.shell_deadline = Fake ().now + 10;
  EXPECT_EQ (PELA_Viewer_GetWaitTimeout (), 10u);
}

TEST_F (ViewerTab, ScalingAndVisualisationHotkeysAndTheRenderersHandOff)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
  // The scaling hotkey keeps the zoom; Ctrl+digits reset it.
  v.scaling_mode = 3;
  v.zoom_level = 1.5f;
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
  Frame ();
  EXPECT_EQ (PELA_HDRPresentation ().coverageSRV, analysis);
  EXPECT_EQ (PELA_HDRPresentation ().frameLight.max_luminance, 321.0f);

  // Closing an HDR image on an SDR display with a tone mapper: the fading image brings
  // its own constants.
  v.cover.light.hdr_pixels = true;
  PELA_RegistrySettings::GetInstance ().iSDRToneMapper = 1;
  Key (ImGuiKey_W, { ImGuiKey_LeftCtrl, ImGuiMod_Ctrl });
  EXPECT_EQ (v.cover.srv, nullptr);
  EXPECT_EQ (Fake ().titles.back (), L"PELA");
  EXPECT_EQ (PELA_HDRPresentation ().coverageSRV, nullptr);
  ASSERT_NE (v.cover_old.srv, nullptr);
  Frame ();
  EXPECT_TRUE (HasCallback (ImGui_ImplDX11_Callback_ImageConstants));
  EXPECT_TRUE (HasCallback (ImGui_ImplDX11_Callback_FrameConstants));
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
  EXPECT_NEAR (v.zoom_level, 1.0f + 2 * 0.005f, 1e-4f);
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
  Recycled () = recycle_s ();
  PELA_SetViewerRecycle (RecordRecycle);
  Key (ImGuiKey_Delete);
  EXPECT_TRUE (Recycled ().asked.empty ()) << "nothing shown";

  // A declined or refused recycle keeps the file and the view, and says so in the log.
  ASSERT_TRUE (Show (L"b.png"));
  Recycled ().answer = HRESULT_FROM_WIN32 (ERROR_CANCELLED);
  Key (ImGuiKey_Delete);
  EXPECT_EQ (Recycled ().asked, (std::vector<std::wstring> { P (L"b.png") }));
  EXPECT_EQ (LastToast ("Deleted image:"), nullptr);
  EXPECT_EQ (ShownName (), L"b.png");
  EXPECT_TRUE (fs::exists (dir / L"b.png"));
  EXPECT_EQ (log.count ("[Viewer] The image was not deleted (HRESULT=0x800704c7): " + OV_WideToUTF8 (P (L"b.png"))), 1u);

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
  EXPECT_EQ (Recycled ().asked.size (), 6u);
  EXPECT_TRUE (ShownName ().empty ());
  EXPECT_EQ (Fake ().titles.back (), L"PELA");
  PELA_SetViewerRecycle (nullptr);
}

// Delete names the file on screen, never the folder's active entry standing in for it.
TEST_F (ViewerTab, DeleteActsOnlyOnTheImageOnScreenByItsOwnPath)
{
  Recycled () = recycle_s ();
  PELA_SetViewerRecycle (RecordRecycle);
  PELA_ViewerState& v = PELA_Viewer ();
  pela_image_directory_s::fl_s& list = PELA_CurrentFolder ().fileList;

  // Closed with Ctrl+W: the folder still names the file, the key does nothing.
  ASSERT_TRUE (Show (L"b.png"));
  Key (ImGuiKey_W, { ImGuiKey_LeftCtrl, ImGuiMod_Ctrl });
  ASSERT_TRUE (ShownName ().empty ());
  ASSERT_EQ (list.getActiveFile (), P (L"b.png"));
  Key (ImGuiKey_Delete);
  EXPECT_TRUE (Recycled ().asked.empty ()) << "nothing on screen";
  EXPECT_TRUE (fs::exists (dir / L"b.png"));

  // A refresh that lost the shown file made the first entry active: the shown one goes.
  ASSERT_TRUE (Show (L"c.png"));
  list.setActiveFile (P (L"a.png"));
  Key (ImGuiKey_Delete);
  EXPECT_EQ (Recycled ().asked, (std::vector<std::wstring> { P (L"c.png") }));
  EXPECT_TRUE (fs::exists (dir / L"a.png"));
  ASSERT_TRUE (Until ([&] { return ShownName () == L"d.png" && ! v.loading; }));

  // The shown path in another case than its entry: that entry is the one removed.
  std::wstring upper = v.cover.file.path;
  upper.replace (upper.size () - 5, 5, L"D.PNG");
  v.cover.file.path = upper;
  Key (ImGuiKey_Delete);
  ASSERT_EQ (Recycled ().asked.size (), 2u);
  EXPECT_EQ (Recycled ().asked.back (), upper);
  ASSERT_TRUE (Until ([&] { return ShownName () == L"e.png" && ! v.loading; }));
  for (const pela_file_entry_s& e : list.entries)
    EXPECT_NE (e.name, L"d.png") << "the deleted file's entry stays";
  PELA_SetViewerRecycle (nullptr);
}

namespace
{
  // The shell's file operation as the viewer's own recycle makes it, answered in the test
  // process: registered as the class object of its class, it hands itself out and records
  // the flags and the item it is given.
  class RecordingFileOperation final : public IFileOperation, public IClassFactory
  {
  public:
    std::vector<std::string> calls;
    DWORD                    flags = 0;
    std::wstring             item;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** out) override
    {
      if (IsEqualIID (riid, IID_IUnknown) || IsEqualIID (riid, IID_IFileOperation))
        *out = static_cast<IFileOperation*> (this);
      else if (IsEqualIID (riid, IID_IClassFactory))
        *out = static_cast<IClassFactory*> (this);
      else
      {
        *out = nullptr;
        return E_NOINTERFACE;
      }
      AddRef ();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef (void) override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release (void) override { return --m_refs; }   // lives on the test's stack

    HRESULT STDMETHODCALLTYPE CreateInstance (IUnknown* outer, REFIID riid, void** out) override
    {
      *out = nullptr;
      return outer != nullptr ? CLASS_E_NOAGGREGATION : QueryInterface (riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer (BOOL) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE SetOperationFlags (DWORD f) override
    {
      calls.push_back ("flags");
      flags = f;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteItem (IShellItem* shell_item, IFileOperationProgressSink*) override
    {
      calls.push_back ("delete");
      PWSTR name = nullptr;
      if (shell_item != nullptr && SUCCEEDED (shell_item->GetDisplayName (SIGDN_FILESYSPATH, &name)))
      {
        item = name;
        CoTaskMemFree (name);
      }
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PerformOperations (void) override
    {
      calls.push_back ("perform");
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAnyOperationsAborted (BOOL* aborted) override
    {
      *aborted = FALSE;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise (IFileOperationProgressSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise (DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressMessage (LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressDialog (IOperationsProgressDialog*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProperties (IPropertyChangeArray*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOwnerWindow (HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApplyPropertiesToItem (IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApplyPropertiesToItems (IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RenameItem (IShellItem*, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RenameItems (IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveItem (IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveItems (IUnknown*, IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyItem (IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyItems (IUnknown*, IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteItems (IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NewItem (IShellItem*, DWORD, LPCWSTR, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }

  private:
    std::atomic<ULONG> m_refs { 1 };
  };
}

// Delete through the viewer's own recycle: the shell's file operation is asked to recycle
// by the flags of every Windows it runs on (FOF_ALLOWUNDO where the Windows 8 flags are
// unknown), never to delete for good without a word, before it is handed the shown file.
TEST_F (ViewerTab, DeleteHandsTheFileOperationFlagsThatRecycleOnEveryWindows)
{
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  RecordingFileOperation operation;
  // Revoked before the recorder goes, however the test ends.
  struct registration_s
  {
    DWORD cookie = 0;
    ~registration_s (void) { if (cookie != 0) CoRevokeClassObject (cookie); }
  } registration;
  ASSERT_EQ (CoRegisterClassObject (CLSID_FileOperation, static_cast<IClassFactory*> (&operation), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &registration.cookie), S_OK);
  PELA_SetViewerRecycle (nullptr);

  ASSERT_TRUE (Show (L"b.png"));
  Key (ImGuiKey_Delete);
  EXPECT_EQ (operation.calls, (std::vector<std::string> { "flags", "delete", "perform" }));
  for (const DWORD flag : { DWORD (FOF_ALLOWUNDO), DWORD (FOFX_RECYCLEONDELETE), DWORD (FOFX_ADDUNDORECORD),
                            DWORD (FOF_WANTNUKEWARNING), DWORD (FOF_NOCONFIRMATION), DWORD (FOF_FILESONLY) })
    EXPECT_EQ (operation.flags & flag, flag) << std::hex << flag;
  EXPECT_TRUE (PELA_Folder_SamePath (operation.item, P (L"b.png"))) << OV_WideToUTF8 (operation.item);
  EXPECT_NE (LastToast ("Deleted image:"), nullptr);
  EXPECT_TRUE (fs::exists (dir / L"b.png")) << "the recorded operation deleted nothing";
}

TEST_F (ViewerTab, TheScalingLineIsNotLoggedWhileAButtonIsHeld)
{
  ASSERT_TRUE (Show (L"a.png"));
  PELA_ViewerState& v = PELA_Viewer ();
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
  EXPECT_GT (log.count ("Image scaling  : "), before);
}

TEST_F (ViewerTab, TheVersionLineAndTheGhostDraw)
{
  PELA_Ghost_s& ghost = PELA_Viewer_Ghost ();
  ghost = PELA_Ghost_s { };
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
  EXPECT_NEAR (ghost.position, 50.0f - 0.33f, 1e-4f);
}

// Ctrl+E shows the shown file selected in Explorer: only with an image shown, and not in
// the frame in which Ctrl+W closes it.
TEST_F (ViewerTab, CtrlESelectsTheShownFileInExplorerUnlessCtrlWClosesIt)
{
  const std::initializer_list<ImGuiKey> ctrl = { ImGuiKey_LeftCtrl, ImGuiMod_Ctrl };
  Key (ImGuiKey_E, ctrl);
  EXPECT_TRUE (Fake ().selected.empty ()) << "nothing shown";

  ASSERT_TRUE (Show (L"c.png"));
  Key (ImGuiKey_E);
  EXPECT_TRUE (Fake ().selected.empty ()) << "E alone";
  Key (ImGuiKey_E, ctrl);
  EXPECT_EQ (Fake ().selected, (std::vector<std::wstring> { P (L"c.png") }));

  // Both in one frame: the image closes, nothing is selected.
  ovtest::UiHarness::Press (ImGuiKey_W, ctrl);
  ovtest::UiHarness::Press (ImGuiKey_E);
  Frame ();
  ovtest::UiHarness::Release (ImGuiKey_E);
  ovtest::UiHarness::Release (ImGuiKey_W, ctrl);
  Frame ();
  EXPECT_EQ (PELA_Viewer ().cover.srv, nullptr) << "Ctrl+W closed the image";
  EXPECT_EQ (Fake ().selected.size (), 1u);
  Key (ImGuiKey_E, ctrl);
  EXPECT_EQ (Fake ().selected.size (), 1u) << "and after the close";
}

// A Photoshop document cut short, through the viewer's own decoder: the reason reaches the
// user once, as the decoder's error toast taken from the store on the GUI thread, and the
// stage shows the failure text; the whole document then shows without a toast.
TEST_F (ViewerTab, ACutPhotoshopDocumentShowsItsReasonInAToast)
{
  ASSERT_NE (script_s::Get ().device, nullptr) << "a Direct3D 11 device";
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  // A folder of their own: the neighbours decoded beside them are the two documents.
  const pela_test::bytes_t bytes = pela_test::SmallPhotoshopDocument ();
  const std::string        psd (bytes.begin (), bytes.end ());
  fs::create_directories (dir / L"psd");
  Write (L"psd\\cut.psd", psd.substr (0, psd.size () - 5));
  Write (L"psd\\whole.psd", psd);
  PELA_SetImageStoreSystem (&kRealDecoder);
  PELA_SetDecodeSource (&storetest::kRealSource);

  ASSERT_TRUE (Show (L"psd\\cut.psd"));
  Frame ();
  EXPECT_TRUE (log.has ("[Image Processing] Could not read the Photoshop document: truncated image data"));
  const ImGuiToast* toast = LastToast ("Could not read the Photoshop document");
  ASSERT_NE (toast, nullptr);
  EXPECT_EQ (toast->kind, ImGuiToastType_Error);
  EXPECT_EQ (toast->dismissMs, 10000);
  EXPECT_STREQ (toast->content, "truncated image data");
  EXPECT_EQ (CountToasts ("truncated image data"), 1u);
  EXPECT_TRUE (PELA_Viewer ().load_failed);
  ASSERT_NE (PELA_Viewer ().status, nullptr);
  EXPECT_STREQ (PELA_Viewer ().status, "The image failed to load... :(\n  Maybe try another image?");

  NARO_UI_Toasts ().clear ();
  ASSERT_TRUE (Show (L"psd\\whole.psd"));
  Frame ();
  EXPECT_FALSE (PELA_Viewer ().load_failed);
  EXPECT_NE (PELA_Viewer ().cover.srv, nullptr);
  EXPECT_EQ (PELA_Viewer ().cover.width, 4.0f);
  EXPECT_EQ (LastToast ("Could not read the Photoshop document"), nullptr);
}
