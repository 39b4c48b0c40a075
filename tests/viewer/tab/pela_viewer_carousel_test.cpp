// The thumbnail carousel: its sizes, visibility, fades, glide and tile layout as rules, and
// the strip drawn over the real tab (tiles, a pick by click, the wheel, the idle wake).
#include "viewer/tab/pela_viewer_tab_fixture.h"

#include <cmath>

// The numbers fit a tile of 48/1080 of the height, rounded and held between 32 and 128. The other
// sizes follow from the rounded tile: for 84 the gap is 84 / 8 = 10.5, rounded to 11, which makes
// the pitch 95, and the pad is 84 * 3 / 16 = 15.75, rounded to 16.
TEST (PelaCarousel, SizesFollowTheViewportHeightWithinTheirBounds)
{
  const struct { float height, tile, pitch, pad, grow, round; } cases [] = {
    { 300.0f,  32.0f,  36.0f,  6.0f,  1.0f, 2.0f },    // below the floor
    { 1080.0f, 48.0f,  54.0f,  9.0f,  2.0f, 3.0f },
    { 1631.0f, 72.0f,  81.0f,  14.0f, 3.0f, 4.0f },    // 72.49: rounds down
    { 1901.0f, 84.0f,  95.0f,  16.0f, 4.0f, 5.0f },    // 84.49; 10.5 and 15.75 round up
    { 4000.0f, 128.0f, 144.0f, 24.0f, 5.0f, 8.0f },    // above the ceiling
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.height);
    const PELA_CarouselMetrics_s m = PELA_Carousel_Metrics (c.height);
    EXPECT_EQ (m.tile, c.tile);
    EXPECT_EQ (m.pitch, c.pitch);
    EXPECT_EQ (m.pad, c.pad);
    EXPECT_EQ (m.grow, c.grow);
    EXPECT_EQ (m.round, c.round);
  }
}

// The left and top edges belong to the zone, the right and bottom ones do not: x runs from 100 up
// to but not including 700, y from 470 up to but not including 560. The last case is the position
// Dear ImGui reports when there is no mouse.
TEST (PelaCarousel, TheHoverZoneStartsHalfAStripAboveAndEndsBeforeTheEdges)
{
  const ImVec2 min (100, 500), max (700, 560);   // 60 high: the zone starts at 470
  const struct { ImVec2 mouse; bool in; } cases [] = {
    { ImVec2 (100, 530), true },  { ImVec2 (699, 530), true },  { ImVec2 (700, 530), false },
    { ImVec2 (99, 530), false },  { ImVec2 (300, 470), true },  { ImVec2 (300, 469), false },
    { ImVec2 (300, 559), true },  { ImVec2 (300, 560), false },
    { ImVec2 (-FLT_MAX, -FLT_MAX), false },   // no pointer
  };
  for (const auto& c : cases)
    EXPECT_EQ (PELA_Carousel_InHoverZone (c.mouse, min, max), c.in) << c.mouse.x << "," << c.mouse.y;
}

TEST (PelaCarousel, ShownNearTheBottomHeldForAMomentThenFadedOut)
{
  PELA_CarouselState c;
  uint32_t ms = 1000;
  // One step plays one frame. The deadline is cleared first, so what is read afterwards was asked
  // for in this frame alone, and 0 means no wake. Visibility comes before the fade because the
  // fade takes its result, and both get the same moment in seconds and in milliseconds.
  auto step = [&] (int setting, bool hover, double now) {
    c.deadline = 0;
    ms = uint32_t (now * 1000.0);
    const bool visible = PELA_Carousel_Visible (c, setting, hover, now, ms);
    PELA_Carousel_Fade (c, setting, visible, now, ms);
    return visible;
  };
  EXPECT_TRUE (step (1, true, 10.0));
  EXPECT_EQ (c.deadline, ms) << "fading in: draw again at once";
  EXPECT_EQ (c.opacity, 0.0f);
  step (1, true, 10.0625);
  // 0.0625 s at 1 / 0.15 per second is about 0.417. The next step adds 0.1875 s, which would go
  // past 1 and is held there.
  EXPECT_NEAR (c.opacity, 0.0625f * 6.6667f, 1e-4f) << "0.15 s to full";
  step (1, true, 10.25);
  EXPECT_EQ (c.opacity, 1.0f);
  EXPECT_EQ (c.deadline, ms + PELA_CAROUSEL_HOVER_WAKE_MS) << "a hover wakes 250 ms on";

  // The pointer left at 10.25: held until 10.85, waking when the hold ends.
  EXPECT_TRUE (step (1, false, 10.5));
  EXPECT_EQ (c.opacity, 1.0f);
  // The hold lasts 0.6 s from the last hover at 10.25. At 10.5 there are 350 ms left, and one more
  // lets the wake fall after the end and not just before it. The tolerance covers the rounding of
  // 10.85.
  EXPECT_NEAR (double (c.deadline), double (ms + 350 + 1), 1.0);
  EXPECT_FALSE (step (1, false, 11.0));
  // From 10.85 to 11.0 is 0.15 s, so 1 - 0.15 / 0.25 = 0.4. Counted from the previous frame at
  // 10.5 it would be 0.5 s and the strip would vanish at once after a long sleep.
  EXPECT_NEAR (c.opacity, 0.4f, 1e-3f) << "the fade counts from the end of the hold (0.15 s of 0.25)";
  step (1, false, 11.25);
  EXPECT_EQ (c.opacity, 0.0f);
  EXPECT_EQ (c.deadline, 0u) << "nothing moves: no wake";

  // Setting 2 shows it without a pointer.
  EXPECT_TRUE (step (2, false, 20.0));
  step (2, false, 21.0);
  EXPECT_EQ (c.opacity, 1.0f);
}

// Follow takes the new active index and the number of tiles on a side. It always sets the target,
// but moves the position along with it only when the strip is invisible or the distance is greater
// than a side. Otherwise Glide closes the gap frame by frame.
TEST (PelaCarousel, TheStripGlidesToANeighbourAndJumpsFarOrWhenHidden)
{
  PELA_CarouselState c;
  c.opacity = 0.0f;
  PELA_Carousel_Follow (c, 7, 4);
  EXPECT_EQ (c.scroll_position, 7.0f) << "invisible: at once";
  c.opacity = 1.0f;
  PELA_Carousel_Follow (c, 8, 4);
  EXPECT_EQ (c.scroll_position, 7.0f) << "a neighbour: glides";
  EXPECT_EQ (c.scroll_target, 8.0f);
  PELA_Carousel_Glide (c, 1.0f / 60.0f);
  // A glide step covers the share 1 - exp (-14 * dt) of what is left, about 0.208 at 60 frames a
  // second, so the speed does not depend on the frame rate.
  const float expected = 7.0f + (1.0f - std::exp (-14.0f / 60.0f));
  EXPECT_NEAR (c.scroll_position, expected, 1e-5f);
  // The gap shrinks to about 0.79 of itself each time and passes 0.002 after some 27 steps. The
  // limit of 200 only ends the loop if the snap never comes.
  for (int i = 0; i < 200 && c.scroll_position != c.scroll_target; ++i)
  {
    PELA_Carousel_Glide (c, 1.0f / 60.0f);
    if (c.scroll_position != c.scroll_target)
    {
      EXPECT_GE (c.scroll_target - c.scroll_position, 0.002f) << "snapped once below 0.002";
    }
  }
  EXPECT_EQ (c.scroll_position, 8.0f);
  PELA_Carousel_Follow (c, 30, 4);   // End
  EXPECT_EQ (c.scroll_position, 30.0f) << "more than a side away: jumps";

  // The wheel moves the target within the list, down for a wheel up.
  PELA_Carousel_Wheel (c, 3.0f, 0.0f, 40);
  EXPECT_EQ (c.scroll_target, 27.0f);
  PELA_Carousel_Wheel (c, 100.0f, 0.0f, 40);
  EXPECT_EQ (c.scroll_target, 0.0f);
  // Both wheel amounts count and are subtracted: 0 + 2 + 100 = 102, held at 39, the last index of
  // 40 entries. The first amount alone would only reach 2.
  PELA_Carousel_Wheel (c, -2.0f, -100.0f, 40);
  EXPECT_EQ (c.scroll_target, 39.0f);
}

TEST (PelaCarousel, TilesAroundThePositionAndThumbnailsFittedAndFadedIn)
{
  // Half the width holds 400 / 54 = 7.4 tiles. Rounding up covers the cut one at the edge, and the
  // extra one covers a position between two tiles.
  EXPECT_EQ (PELA_Carousel_PerSide (800.0f, 54.0f), 9);   // ceil (7.4) + 1
  // Both ends are included. Between two tiles the range widens to either side: floor (5.5) - 3 = 2
  // and ceil (5.5) + 3 = 9. It is then cut to the list, 0 to 19 here.
  EXPECT_EQ (PELA_Carousel_TileRange (5.5f, 3, 20), (std::pair<int, int> (2, 9)));
  EXPECT_EQ (PELA_Carousel_TileRange (1.0f, 3, 20), (std::pair<int, int> (0, 4)));
  EXPECT_EQ (PELA_Carousel_TileRange (18.0f, 3, 20), (std::pair<int, int> (15, 19)));
  // The centre plus the distance in pitches, less half a tile: 400 + 0 - 24 = 376. The result is
  // floored so that tiles start on whole pixels.
  EXPECT_EQ (PELA_Carousel_TileX (400.0f, 5, 5.0f, 54.0f, 48.0f), 376.0f);
  EXPECT_EQ (PELA_Carousel_TileX (400.0f, 6, 5.5f, 54.0f, 48.0f), 403.0f);
  EXPECT_EQ (PELA_Carousel_TileX (400.0f, 4, 5.25f, 54.0f, 48.0f), 308.0f);   // floor (308.5)

  const PELA_CarouselFit_s wide = PELA_Carousel_FitThumbnail (300.0f, 100.0f, 48.0f);
  EXPECT_EQ (wide.size.x, 48.0f);
  EXPECT_EQ (wide.size.y, 16.0f);
  EXPECT_EQ (wide.offset.y, 16.0f);
  const PELA_CarouselFit_s thin = PELA_Carousel_FitThumbnail (1.0f, 1000.0f, 48.0f);
  EXPECT_EQ (thin.size.x, 1.0f) << "never below one pixel";
  // The width would be 0.048 and is raised to 1, and the space beside it is (48 - 1) / 2 = 23.5,
  // floored to 23.
  EXPECT_EQ (thin.offset.x, 23.0f);

  EXPECT_EQ (PELA_Carousel_ThumbnailAlpha (10.0, 10.0), 0.0f);
  EXPECT_NEAR (PELA_Carousel_ThumbnailAlpha (10.075, 10.0), 0.5f, 1e-3f);
  EXPECT_EQ (PELA_Carousel_ThumbnailAlpha (10.2, 10.0), 1.0f);
}

namespace
{
  class ViewerCarousel : public ViewerTab
  {
  protected:
    // The tiles drawn in the last frame, left to right.
    std::vector<ovtest::UiItem_s> Tiles (void)
    {
      std::vector<ovtest::UiItem_s> tiles;
      for (const ovtest::UiItem_s& it : driver.Items ())
        if (it.label == "###PELA_CarouselTile")
          tiles.push_back (it);
      // The tests index tiles by their place in the folder, so they are ordered by position and do
      // not depend on the order in which they were drawn.
      std::sort (tiles.begin (), tiles.end (), [] (const auto& a, const auto& b) { return a.rect.Min.x < b.rect.Min.x; });
      return tiles;
    }
  };
}

TEST_F (ViewerCarousel, AlwaysShownItPicksByClickScrollsWithTheWheelAndNeverZooms)
{
  PELA_RegistrySettings::GetInstance ().iThumbnailCarousel = 2;
  ASSERT_TRUE (Show (L"b.png"));
  PELA_CarouselState& c = PELA_Carousel ();
  // Five tiles for the folder's five images, and full opacity, so that the sizes and positions
  // below are those of a settled strip.
  ASSERT_TRUE (Until ([&] { return c.opacity >= 1.0f && Tiles ().size () == 5; }));
  const std::vector<ovtest::UiItem_s> tiles = Tiles ();
  // 600 high: M = round (26.7) = 32 at the floor, pitch 36; the strip on the bottom edge.
  EXPECT_EQ (tiles [0].rect.GetWidth (), 32.0f);
  EXPECT_EQ (tiles [1].rect.Min.x - tiles [0].rect.Min.x, 36.0f);
  EXPECT_NEAR (tiles [0].rect.Max.y, 608.0f - 6.0f, 1.0f) << "the image window ends at 608";

  // The active tile's click does nothing; another's shows that image.
  driver.ClickAt (tiles [1].centre ());
  Frame ();
  EXPECT_TRUE (PELA_Viewer ().path_to_open.empty ());
  EXPECT_FALSE (PELA_Viewer ().loading);
  // Sorted from the left, index 3 is the tile of d.png. The copy taken above still fits, because
  // the click on the active tile changed nothing.
  driver.ClickAt (tiles [3].centre ());
  ASSERT_TRUE (Until ([&] { return ShownName () == L"d.png" && ! PELA_Viewer ().loading; }));
  EXPECT_EQ (PELA_CurrentFolder ().fileList.getActiveFile (), P (L"d.png"));

  // Over the strip the wheel scrolls it: the image keeps its zoom.
  ovtest::UiHarness::MouseMove (Tiles () [0].centre ());
  Frame ();
  EXPECT_TRUE (c.carousel_hovered);
  const float zoom = PELA_Viewer ().zoom_level;
  driver.Wheel (1.0f);
  Frame ();
  EXPECT_EQ (PELA_Viewer ().zoom_level, zoom);
  // The target was at 3, the index of d.png, and one notch up takes it to 2.
  EXPECT_EQ (c.scroll_target, 2.0f);
  for (int i = 0; i < 10; ++i)
    driver.Wheel (1.0f);
  EXPECT_EQ (c.scroll_target, 0.0f) << "not before the first entry";
  EXPECT_EQ (PELA_Viewer ().zoom_level, zoom);

  // A thumbnail drawn again later keeps the time it was first drawn (no second fade-in).
  ASSERT_TRUE (Until ([&] { return c.thumbnail_seen.size () >= 2; }));
  const auto seen = c.thumbnail_seen;
  for (int i = 0; i < 3; ++i)
    Frame ();
  // Looking up a path that was dropped would insert a zero time, so a forgotten entry shows up
  // here as a difference too.
  for (const auto& [path, first] : seen)
    EXPECT_EQ (c.thumbnail_seen [path], first) << OV_WideToUTF8 (path);
}

TEST_F (ViewerCarousel, NearTheBottomOnlyAndNeverForASingleImage)
{
  PELA_RegistrySettings::GetInstance ().iThumbnailCarousel = 1;
  ASSERT_TRUE (Show (L"a.png"));
  PELA_CarouselState& c = PELA_Carousel ();
  ovtest::UiHarness::MouseMove (ImVec2 (400, 200));
  for (int i = 0; i < 5; ++i)
    Frame ();
  EXPECT_EQ (c.opacity, 0.0f) << "the pointer is far from the bottom";
  EXPECT_TRUE (Tiles ().empty ());
  ovtest::UiHarness::MouseMove (ImVec2 (150, 590));   // left of the tiles
  ASSERT_TRUE (Until ([&] { return c.opacity >= 1.0f; }));
  EXPECT_FALSE (Tiles ().empty ());
  // Without a finite wait the tab would sleep with the strip still on screen, as a pointer that
  // has left may send no further input.
  EXPECT_NE (PELA_Viewer_GetWaitTimeout (), PELA_WAIT_FOREVER) << "the hover asks for a later wake";
  EXPECT_TRUE (PELA_Viewer_ConsumesCaptionDoubleClick ()) << "over the strip's background";

  // One image in the folder: no strip at all.
  for (const wchar_t* n : { L"b.png", L"c.png", L"d.png", L"e.png" })
    fs::remove (dir / n);
  // The folder's state is dropped so that the next Show lists the directory anew; the count of 1
  // below confirms it. The pointer was last put near the bottom, so it is the single entry that
  // keeps the strip away.
  PELA_CurrentFolder ().reset ();
  ASSERT_TRUE (Show (L"a.png"));
  for (int i = 0; i < 3; ++i)
    Frame ();
  EXPECT_EQ (PELA_CurrentFolder ().fileList.entries.size (), 1u);
  EXPECT_EQ (c.opacity, 0.0f);
  EXPECT_TRUE (Tiles ().empty ());
}
