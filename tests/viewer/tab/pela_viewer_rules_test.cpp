// The viewer tab's rules on plain values: sizes, zoom, panning, selections, paths, waits,
// shader markers, tints, double clicks, visualisations and the mascot.
#include <gtest/gtest.h>

#include "decode/pela_image_formats.h"
#include "tab/pela_viewer_rules.h"

#include <utility/ov_utility/ov_text.h>

#include <cmath>
#include <set>
#include <string>

namespace
{
  // Wide paths and extensions become UTF-8 here so they can go into gtest's trace output and be
  // searched for in the narrow text that PELA_Viewer_UnsupportedText returns.
  std::string Narrow (const std::wstring& w) { return OV_WideToUTF8 (w); }
}

TEST (PelaViewerScale, ModesGiveTheirSizesAndAreFloored)
{
  // Columns are the mode, the image size, the room for it and the expected size. Fit takes the
  // smaller of the two ratios and Fill the larger: 1000 x 500 in 800 x 800 has ratios 0.8 and 1.6,
  // so Fit gives 800 x 400 and Fill 1600 x 800. Flooring shows with 333 x 1000 in 500 x 500, where
  // the ratio 0.5 gives 166.5 and then 166.
  const struct { int mode; float w, h, aw, ah, ew, eh; const char* why; } cases [] = {
    { 0, 400, 300, 800, 600, 400, 300, "Auto keeps a small image" },
    { 2, 400, 300, 800, 600, 800, 600, "Fit grows it" },
    { 3, 400, 300, 800, 600, 800, 600, "Fill of the same aspect" },
    { 1, 400, 300, 800, 600, 400, 300, "Actual Size" },
    { 2, 1000, 500, 800, 800, 800, 400, "Fit of a wide image" },
    { 3, 1000, 500, 800, 800, 1600, 800, "Fill of a wide image" },
    { 0, 1000, 500, 800, 800, 800, 400, "Auto of a large image fits" },
    { 0, 800, 300, 800, 600, 800, 300, "Auto: equal width does not fit" },
    { 4, 400, 300, 640, 480, 640, 480, "other modes stretch to the view" },
    { 9, 400, 300, 640, 480, 640, 480, "other modes stretch to the view" },
    { 2, 333, 1000, 500, 500, 166, 500, "floored" },
    { 2, 0, 300, 800, 600, 0, 0, "a zero size" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    const ImVec2 r = PELA_Viewer_ScaleRule (c.mode, c.w, c.h, c.aw, c.ah);
    EXPECT_EQ (r.x, c.ew);
    EXPECT_EQ (r.y, c.eh);
  }
  // The last argument says whether there is a texture. The same sizes with it set gave 400 x 300
  // in the first row above, so the zero comes from the flag alone.
  const ImVec2 none = PELA_Viewer_ScaleRule (0, 400, 300, 800, 600, false);
  EXPECT_EQ (none.x + none.y, 0.0f) << "no texture";
}

TEST (PelaViewerScale, PreviewSizeAppliesTheUIScaleButNotInActualSize)
{
  // UI scale and zoom multiply the size that the mode gives. In Auto 400 x 300 already fits, so
  // 1.5 makes it 600 x 450; Fit first grows it to 800 x 600 and the zoom of 0.5 brings it back to
  // 400 x 300.
  const struct { int mode; float scale, zoom, ew, eh; } cases [] = {
    { 0, 1.5f, 1.0f, 600, 450 },
    { 1, 1.5f, 1.0f, 400, 300 },   // Actual Size ignores the UI scale
    { 1, 2.0f, 2.0f, 800, 600 },   // but not the zoom
    { 2, 1.0f, 0.5f, 400, 300 },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.mode);
    const ImVec2 r = PELA_Viewer_FitSizeFor (400, 300, 800, 600, c.mode, c.scale, c.zoom);
    EXPECT_FLOAT_EQ (r.x, c.ew);
    EXPECT_FLOAT_EQ (r.y, c.eh);
  }
  // A negative height counts like a zero one: the result is an empty size, not a mirrored or
  // negative one.
  const ImVec2 bad = PELA_Viewer_FitSizeFor (400, -1, 800, 600, 0, 1, 1);
  EXPECT_EQ (bad.x + bad.y, 0.0f);
}

TEST (PelaViewerZoom, TheWheelStopsAtOneHundredPercentAndStaysInRange)
{
  // A notch multiplies or divides by 1.1. The stop at 1.0 also catches a step that would end just
  // short of it: 1.2 / 1.1 is about 1.09, yet 1.0 is wanted. Five notches down from 1.5 would give
  // about 0.93 and stop at 1.0 as well, while a step that starts at 1.0 must leave it, or the zoom
  // would stick there.
  const struct { float from, notches, to; const char* why; } cases [] = {
    { 1.2f,  -1, 1.0f,         "down towards 1.0 ends near it: exactly 1.0, not 1.09" },
    { 1.0f,  -1, 1.0f / 1.1f,  "from 1.0 the next notch goes on" },
    { 0.95f, +1, 1.0f,         "up across 1.0" },
    { 1.0f,  +1, 1.1f,         "from 1.0 up" },
    { 1.5f,  -5, 1.0f,         "several notches across 1.0 stop there" },
    { 4.9f,  +3, 5.0f,         "the upper bound" },
    { 0.06f, -3, 0.05f,        "the lower bound" },
    { 5.0f,  +1, 5.0f,         "already at the bound" },
    { 2.0f,  -1, 2.0f / 1.1f,  "far from 1.0" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    EXPECT_NEAR (PELA_Viewer_WheelZoom (c.from, c.notches), c.to, 1e-5f);
  }
  // The tolerance in the loop would let 0.999995 pass; the stop has to give 1.0 itself.
  EXPECT_EQ (PELA_Viewer_WheelZoom (1.2f, -1), 1.0f) << "exactly";
  // Fifty steps of three notches up, then fifty down. Each step is a factor of about 1.33, so both
  // bounds are reached early and the remaining steps push against them, while the way down also
  // passes the stop at 1.0.
  float z = 1.0f;
  for (int i = 0; i < 100; ++i)
  {
    z = PELA_Viewer_WheelZoom (z, i < 50 ? 3.0f : -3.0f);
    ASSERT_GE (z, 0.05f);
    ASSERT_LE (z, 5.0f);
  }
}

TEST (PelaViewerZoom, TheControllerStepsByAFiftiethOfTheStick)
{
  // The second argument raises the zoom and the third lowers it. At zoom 1.0 a full deflection
  // moves it by 0.005 and half a deflection by 0.0025.
  EXPECT_NEAR (PELA_Viewer_StickZoom (1.0f, 1.0f, 0.0f), 1.005f, 1e-6f);
  EXPECT_NEAR (PELA_Viewer_StickZoom (1.0f, 0.0f, 0.5f), 0.9975f, 1e-6f);
  // At either bound a further push must leave the value exactly on the bound, without drifting
  // past it.
  EXPECT_EQ (PELA_Viewer_StickZoom (5.0f, 1.0f, 0.0f), 5.0f);
  EXPECT_EQ (PELA_Viewer_StickZoom (0.05f, 0.0f, 1.0f), 0.05f);
}

TEST (PelaViewerZoom, TheAnchorKeepsItsPointAndIsReusedWithinASecondAndTwoPixels)
{
  // The anchor carries state from one call to the next: the relative point within the image, and
  // what is needed to decide whether the next step belongs to the same gesture.
  PELA_Viewer_ZoomAnchor_s a;
  // Only the address matters to this test: it identifies the texture, so a different pointer must
  // start a new anchor.
  int texture = 0;
  ImVec2 size;
  // The point at a quarter across a 400 x 200 image stays under the pointer.
  ImVec2 tl = PELA_Viewer_ZoomAbout (a, ImVec2 (200, 150), ImVec2 (100, 100), ImVec2 (400, 200), 1.0f, 2.0f, 1000,
                                     &texture, &size);
  EXPECT_EQ (size.x, 800.0f);
  EXPECT_EQ (size.y, 400.0f);
  // The pointer is 100 of 400 pixels across and 50 of 200 down, so the relative point is 0.25 on
  // both axes. At twice the size the top-left becomes (0, 50), which leaves that point under (200,
  // 150).
  EXPECT_FLOAT_EQ (tl.x, 200 - 0.25f * 800);
  EXPECT_FLOAT_EQ (tl.y, 150 - 0.25f * 400);
  const ImVec2 relative = a.relative;
  // The rows run in order on the same anchor, so each time is measured against earlier calls. The
  // third row comes 1.1 s after the second; the fourth follows the third by 0.1 s at the same
  // place, which leaves the changed texture as the one reason to start afresh.
  const struct { ImVec2 anchor; uint32_t at; void* tex; bool reused; const char* why; } cases [] = {
    { ImVec2 (201, 151), 1500, &texture, true,  "1 px and 0.5 s later" },
    { ImVec2 (203, 150), 1600, &texture, false, "3 px away" },
    { ImVec2 (203, 150), 2700, &texture, false, "1.1 s later" },
    { ImVec2 (203, 150), 2800, nullptr,  false, "another texture" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    // A miss overwrites the relative point, so it is put back before each row. With the image at
    // the origin a fresh point would be about (0.5, 0.75), clearly apart from the stored (0.25,
    // 0.25).
    a.relative = relative;
    // The image drawn elsewhere: a new relative place would differ from the old one.
    PELA_Viewer_ZoomAbout (a, c.anchor, ImVec2 (0, 0), ImVec2 (400, 200), 1.0f, 1.1f, c.at, c.tex, &size);
    EXPECT_EQ (a.relative.x == relative.x && a.relative.y == relative.y, c.reused);
  }
  // The clock wrapping between two steps still counts as 0.1 s.
  PELA_Viewer_ZoomAnchor_s w;
  // From 0xFFFFFFC0 to 0x20 is 0x60, or 96 ms, when the times are subtracted as unsigned values.
  // The second call also moves the image to -50, so a recomputed point would be 0.6 in place of
  // the kept 0.1.
  PELA_Viewer_ZoomAbout (w, ImVec2 (10, 10), ImVec2 (0, 0), ImVec2 (100, 100), 1, 1.1f, 0xFFFFFFC0u, &texture, &size);
  const ImVec2 kept = w.relative;
  PELA_Viewer_ZoomAbout (w, ImVec2 (10, 10), ImVec2 (-50, -50), ImVec2 (100, 100), 1, 1.1f, 0x00000020u, &texture, &size);
  EXPECT_EQ (w.relative.x, kept.x);
}

TEST (PelaViewerPan, AtLeastAStripOfTheImageStaysInView)
{
  const ImVec2 inner_min (0, 0), inner_max (800, 600);
  // The strip is 48 pixels times the UI scale, but no more than the image itself. Pushed right,
  // the top-left stops at 800 - 48 = 752; an image 20 wide stops at 800 - 20 = 780, so it is seen
  // whole.
  const struct { ImVec2 tl, size; float scale; ImVec2 want; const char* why; } cases [] = {
    { ImVec2 (5000, 5000), ImVec2 (400, 300), 1.0f, ImVec2 (752, 552), "pushed out right and down" },
    { ImVec2 (-5000, -5000), ImVec2 (400, 300), 1.0f, ImVec2 (48 - 400, 48 - 300), "out left and up" },
    { ImVec2 (-5000, 0), ImVec2 (400, 300), 2.0f, ImVec2 (96 - 400, 0), "48 x UI scale" },
    { ImVec2 (5000, 5000), ImVec2 (20, 10), 1.0f, ImVec2 (780, 590), "a small image stays whole" },
    { ImVec2 (100, 100), ImVec2 (400, 300), 1.0f, ImVec2 (100, 100), "inside: unchanged" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    const ImVec2 r = PELA_Viewer_ClampPan (c.tl, c.size, inner_min, inner_max, c.scale);
    EXPECT_FLOAT_EQ (r.x, c.want.x);
    EXPECT_FLOAT_EQ (r.y, c.want.y);
  }
}

// A negative place becomes scroll and a positive one becomes space in front, separately for each
// axis. In the last row x is -20: scroll 20, offset left at the cursor's 4, and an extent of 800 -
// 16 + 20 = 804, because the padding takes 16 from the view. In y, 30 is added to the cursor's 2
// and gives an offset of 32 with no scroll.
TEST (PelaViewerScroll, APlacedImageIsReachedByScrollOrSpaceInFrontWithinTheRange)
{
  // An 800 x 600 view; at is the asked top-left from the content's home.
  const struct { ImVec2 at, cursor, size, padding, scroll, offset, extent; const char* why; } cases [] = {
    { ImVec2 (100, 50), ImVec2 (0, 0), ImVec2 (400, 300), ImVec2 (0, 0), ImVec2 (0, 0), ImVec2 (100, 50),
      ImVec2 (800, 600), "right of and below the home: empty space in front, no scroll" },
    { ImVec2 (-100, -60), ImVec2 (0, 0), ImVec2 (1000, 900), ImVec2 (0, 0), ImVec2 (100, 60), ImVec2 (0, 0),
      ImVec2 (1000, 900), "left of and above: the window scrolls" },
    { ImVec2 (-100, 0), ImVec2 (0, 0), ImVec2 (200, 100), ImVec2 (0, 0), ImVec2 (100, 0), ImVec2 (0, 0),
      ImVec2 (900, 600), "a small image cut on the left: the range still holds the scroll" },
    { ImVec2 (700, 500), ImVec2 (0, 0), ImVec2 (400, 300), ImVec2 (0, 0), ImVec2 (0, 0), ImVec2 (700, 500),
      ImVec2 (1100, 800), "out on the right: the content reaches its far edge" },
    { ImVec2 (10.5f, -10.5f), ImVec2 (0, 0), ImVec2 (50, 50), ImVec2 (0, 0), ImVec2 (0, 10), ImVec2 (11, 0),
      ImVec2 (800, 610), "halves round up to whole pixels" },
    { ImVec2 (-20, 30), ImVec2 (4, 2), ImVec2 (400, 300), ImVec2 (8, 8), ImVec2 (20, 0), ImVec2 (4, 32),
      ImVec2 (804, 584), "with a cursor offset and padding" },
  };
  const ImVec2 inner (800, 600);
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    const PELA_ScrollPlace_s p = PELA_Viewer_ScrollPlace (c.at, c.cursor, c.size, inner, c.padding);
    EXPECT_EQ (p.scroll.x, c.scroll.x);
    EXPECT_EQ (p.scroll.y, c.scroll.y);
    EXPECT_EQ (p.offset.x, c.offset.x);
    EXPECT_EQ (p.offset.y, c.offset.y);
    EXPECT_EQ (p.extent.x, c.extent.x);
    EXPECT_EQ (p.extent.y, c.extent.y);
    // What the window makes of it: the image lands at the asked point, the window's range
    // (content + 2 x padding - inner) holds the scroll, and the content holds the image.
    EXPECT_EQ (p.offset.x - p.scroll.x, c.cursor.x + std::floor (c.at.x + 0.5f));
    EXPECT_EQ (p.offset.y - p.scroll.y, c.cursor.y + std::floor (c.at.y + 0.5f));
    // With too small a range the window would clamp the scroll, and the image would land somewhere
    // other than asked.
    EXPECT_GE (p.extent.x + 2 * c.padding.x - inner.x, p.scroll.x);
    EXPECT_GE (p.extent.y + 2 * c.padding.y - inner.y, p.scroll.y);
    // The content must reach the image's far edge, or part of an image placed off to the right or
    // below could not be scrolled to.
    EXPECT_GE (p.extent.x, p.offset.x + c.size.x);
    EXPECT_GE (p.extent.y, p.offset.y + c.size.y);
  }
}

TEST (PelaViewerScroll, TheRecentringScrollCentresWhatIsLargerThanTheView)
{
  // The view is the inner size less the padding on both sides: 800 - 16 = 784, so a width of 1600
  // overhangs by 816 and scrolls 408. An overhang of 601 gives 300.5, floored to 300. Each axis is
  // decided alone, as the last row shows.
  const struct { ImVec2 size, padding, want; const char* why; } cases [] = {
    { ImVec2 (400, 300), ImVec2 (0, 0), ImVec2 (0, 0), "smaller: centred by its place, no scroll" },
    { ImVec2 (1600, 1201), ImVec2 (0, 0), ImVec2 (400, 300), "larger: half the overhang, floored" },
    { ImVec2 (1600, 300), ImVec2 (8, 8), ImVec2 (408, 0), "the padding narrows the view" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    const ImVec2 s = PELA_Viewer_RecentreScroll (ImVec2 (0, 0), c.size, ImVec2 (800, 600), c.padding);
    EXPECT_EQ (s.x, c.want.x);
    EXPECT_EQ (s.y, c.want.y);
  }
}

TEST (PelaViewerSelection, EitherDragDirectionGivesTheSameImageArea)
{
  float forward [4], backward [4];
  // Displayed at half size: image pixels are twice the screen distance.
  PELA_Viewer_SelectionToImage (ImVec2 (110, 120), ImVec2 (160, 200), ImVec2 (100, 100), 500, 1000, forward);
  PELA_Viewer_SelectionToImage (ImVec2 (160, 200), ImVec2 (110, 120), ImVec2 (100, 100), 500, 1000, backward);
  // The order is left, top, right, bottom. The ratio is 1000 / 500 = 2, taken from the widths and
  // used for both axes: (110 - 100) x 2 = 20 and (200 - 100) x 2 = 200.
  const float want [4] = { 20, 40, 120, 200 };
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_FLOAT_EQ (forward [i], want [i]) << i;
    EXPECT_FLOAT_EQ (backward [i], want [i]) << i;
  }
  float same [4];
  // This drag also runs backwards, so its starting x of 10 has to end up as the right edge.
  PELA_Viewer_SelectionToImage (ImVec2 (10, 20), ImVec2 (0, 0), ImVec2 (0, 0), 300, 300, same);
  EXPECT_FLOAT_EQ (same [2], 10.0f) << "unscaled at its own size";
}

TEST (PelaViewerPaths, QuotedPathsUrlsAndExtensionsAreClassified)
{
  // Blanks outside the quotes go, while the one inside the folder name stays.
  EXPECT_EQ (PELA_Viewer_UnquotePath (L"\"C:\\a b\\c.png\"   "), L"C:\\a b\\c.png");
  EXPECT_EQ (PELA_Viewer_UnquotePath (L"  C:\\x.png  "), L"C:\\x.png");
  // The extension starts at the last dot and keeps its case. A name whose only dot leads it has
  // none, and neither has "..". For URLs the query and fragment are cut before the name is taken.
  // For a file, a stream suffix after the colon stays in the name but is dropped from the
  // extension.
  const struct { const wchar_t* path; bool url; const wchar_t* name; const wchar_t* ext; } cases [] = {
    { L"C:\\pics\\a.PNG", false, L"a.PNG", L".PNG" },
    { L"C:/pics/b.tar.gz", false, L"b.tar.gz", L".gz" },
    { L"https://example.test/img/image.png?x=1", true, L"image.png", L".png" },
    { L"http://127.0.0.1:8080/a/b.webp#frag", true, L"b.webp", L".webp" },
    { L"C:\\pics\\noext", false, L"noext", L"" },
    { L"C:\\pics\\..", false, L"..", L"" },
    { L"C:\\pics\\.hidden", false, L".hidden", L"" },
    { L"C:\\pics\\a.jpg:Zone.Identifier", false, L"a.jpg:Zone.Identifier", L".jpg" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (Narrow (c.path));
    const PELA_ViewerPath_s p = PELA_Viewer_ClassifyPath (c.path);
    EXPECT_EQ (p.is_url, c.url);
    EXPECT_EQ (p.file_name, c.name);
    EXPECT_EQ (p.extension, c.ext);
  }
}

TEST (PelaViewerPaths, InternetShortcutsGiveTheirDecodedLink)
{
  std::string link;
  // The entity must be decoded and the carriage return left out, since either would make it a
  // different link.
  ASSERT_TRUE (PELA_Viewer_ShortcutLink ("[InternetShortcut]\r\nURL=https://h.test/a.png?x=1&amp;y=2\r\nIconIndex=0\r\n", link));
  EXPECT_EQ (link, "https://h.test/a.png?x=1&y=2");
  // The key is found anywhere in the line, so BASEURL= counts, and the section name need not be
  // InternetShortcut.
  ASSERT_TRUE (PELA_Viewer_ShortcutLink ("[x]\nBASEURL=first\nURL=second\n", link));
  EXPECT_EQ (link, "first") << "the first line holding url= wins";
  EXPECT_FALSE (PELA_Viewer_ShortcutLink ("[InternetShortcut]\r\nIconIndex=0\r\n", link));
}

TEST (PelaViewerPaths, TheUnsupportedTextListsEachFirstExtensionOnce)
{
  const std::string text = PELA_Viewer_UnsupportedText ();
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ (text.rfind ("Use one of the following supported formats:\n\n", 0), 0u);
  EXPECT_NE (text.find ("\nAnimated images are supported as APNG, GIF, WebP, AVIF, and JPEG XL."), std::string::npos);
  std::set<std::string> firsts;
  // Just the preceding row's extension is remembered, so the expected count merges neighbouring
  // rows. It gives one line per extension as long as rows that share one stand next to each other
  // in the table.
  std::wstring previous;
  size_t expected = 0;
  for (const image_format_s& row : PELA_SupportedImageFormats ())
  {
    // The empty check comes first because front () on an empty list is undefined.
    if (row.extensions.empty () || row.extensions.front () == previous)
      continue;
    previous = row.extensions.front ();
    ++expected;
    const std::string line = "   *" + Narrow (previous) + "\n";
    EXPECT_NE (text.find (line), std::string::npos) << line;
  }
  // Counting the line markers catches duplicates and extra entries, which the searches above would
  // not notice.
  size_t lines = 0;
  for (size_t at = text.find ("   *"); at != std::string::npos; at = text.find ("   *", at + 1))
    ++lines;
  EXPECT_EQ (lines, expected) << "rows sharing their first extension give one line";
}

TEST (PelaViewerWait, TheNearestNonZeroDeadlineWinsAndWrapsSafely)
{
  // Zero means no deadline. The others are compared by their wrapped distance from now: 0x10 -
  // 0xFFFFFF00 is 0x110, or 272 ms ahead, and the reverse is 272 ms behind, giving 0. A plain
  // comparison of the two values would get both wrong.
  const struct { uint32_t now; std::initializer_list<uint32_t> deadlines; uint32_t want; const char* why; } cases [] = {
    { 1000, { 0, 0, 0 }, 0xFFFFFFFFu, "nothing due" },
    { 1000, { 1500, 0, 1200 }, 200, "the nearest, zeros ignored" },
    { 1000, { 900 }, 0, "past" },
    { 0xFFFFFF00u, { 0x00000010u }, 0x110, "a deadline after the clock wraps" },
    { 0x00000010u, { 0xFFFFFF00u }, 0, "a deadline before the wrap is past" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    EXPECT_EQ (PELA_Viewer_WaitMinimum (c.now, c.deadlines), c.want);
  }
}

TEST (PelaViewerWait, TheFolderDebounceWaitsHalfASecondAcrossAClockWrap)
{
  // Exactly 500 ms is not yet due, 501 ms is. Across the wrap, 0xF4 - 0xFFFFFF00 is 0x1F4 = 500
  // and 0xF5 gives 501, so the elapsed time has to be compared, not noted + 500 with the clock.
  const struct { uint32_t now, noted; bool due; } cases [] = {
    { 1400, 1000, false }, { 1500, 1000, false }, { 1501, 1000, true },
    { 0xFFFFFF10u, 0xFFFFFF00u, false },   // near the wrap: noted + 500 wraps to a small number
    { 0x000000F4u, 0xFFFFFF00u, false },   // 500 ms after it wrapped: not yet
    { 0x000000F5u, 0xFFFFFF00u, true },
  };
  for (const auto& c : cases)
    EXPECT_EQ (PELA_Viewer_DebounceDue (c.now, c.noted), c.due) << std::hex << c.now << " " << c.noted;
}

TEST (PelaViewerPreview, HiddenForATenthThenFadingInWithItsWake)
{
  // The fade runs from 0.1 s to 0.25 s, so 0.175 s is halfway. While hidden, the wake is set one
  // millisecond past the end of the wait; during the fade it is now, which asks for the next frame
  // at once; when finished it is 0, which PELA_Viewer_WaitMinimum ignores.
  const struct { double t; float opacity; uint32_t deadline; } cases [] = {
    { 0.0, 0.0f, 1000 + 100 + 1 }, { 0.05, 0.0f, 1000 + 50 + 1 }, { 0.1, 0.0f, 1000 },
    { 0.175, 0.5f, 1000 }, { 0.25, 1.0f, 0 }, { 2.0, 1.0f, 0 },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.t);
    EXPECT_NEAR (PELA_Viewer_PreviewOpacity (c.t), c.opacity, 1e-3f);
    EXPECT_EQ (PELA_Viewer_PreviewDeadline (1000, c.t), c.deadline);
  }
}

TEST (PelaViewerShader, MarkersAndOwnConstantsFollowTheImageKind)
{
  // The image's own coordinates lie between 0 and 1, so the large negative markers cannot be
  // mistaken for them.
  const ImVec2 own0 (0.1f, 0.2f), own1 (0.9f, 0.8f);
  const struct { bool hdr, wide, dds; int vis; float u0, u1; const char* why; } cases [] = {
    { true,  false, false, 0, -1024, -2048, "HDR pixels" },
    { false, true,  false, 2, -1024, -2048, "wide gamut under Gamut Coverage" },
    { false, true,  false, 0, 0.1f, 0.9f,   "wide gamut otherwise: its own" },
    { false, false, true,  0, -4096, -8192, "DDS" },
    { true,  false, true,  0, -1024, -2048, "HDR before DDS" },
    { false, false, false, 1, 0.1f, 0.9f,   "SDR" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    const PELA_ShaderMarkers_s m = PELA_Viewer_ShaderMarkers (c.hdr, c.wide, c.dds, c.vis, own0, own1);
    EXPECT_EQ (m.uv0.x, c.u0);
    EXPECT_EQ (m.uv1.x, c.u1);
  }
  // Three conditions must hold together: the image is HDR, or wide gamut under visualisation 2;
  // the display does not show HDR itself; and the tone mapper is not 0.
  const struct { bool hdr, wide; int vis; bool display_hdr; int mapper; bool want; } fading [] = {
    { true,  false, 0, false, 1, true },
    { true,  false, 0, true,  1, false },   // the display shows HDR itself
    { true,  false, 0, false, 0, false },   // the default mapper needs nothing of its own
    { false, true,  2, false, 2, true },
    { false, true,  0, false, 2, false },
    { false, false, 2, false, 2, false },
  };
  for (const auto& c : fading)
    EXPECT_EQ (PELA_Viewer_FadingNeedsConstants (c.hdr, c.wide, c.vis, c.display_hdr, c.mapper), c.want);
  EXPECT_TRUE (PELA_Viewer_PreviewNeedsConstants (true));
  EXPECT_FALSE (PELA_Viewer_PreviewNeedsConstants (false));
}

TEST (PelaViewerTint, LightThemeAlphaIsGammaShapedAndHDRShapesTheBrightness)
{
  // In the light theme the darkening goes into alpha and the colour stays 1. Without HDR just the
  // fade is gamma shaped: 0.25 becomes about 0.53, and times 0.75 about 0.40.
  const ImVec4 light = PELA_Viewer_Tint (true, true, 0.25f, 0.75f, false);
  EXPECT_NEAR (light.w, std::pow (0.25f, 1.0f / 2.2f) * 0.75f, 1e-5f);
  EXPECT_EQ (light.x, 1.0f);
  // With HDR the brightness goes through the curve too, so 0.75 at full fade gives an alpha of
  // about 0.88.
  const ImVec4 hdr = PELA_Viewer_Tint (true, true, 1.0f, 0.75f, true);
  EXPECT_NEAR (hdr.w, std::pow (0.75f, 1.0f / 2.2f), 1e-5f);
  // In the dark theme the brightness goes into the colour instead. The image being replaced keeps
  // its fade as alpha, while the shown one below ignores it.
  const ImVec4 old = PELA_Viewer_Tint (false, false, 0.4f, 0.75f, false);
  EXPECT_EQ (old.x, 0.75f);
  EXPECT_EQ (old.w, 0.4f);
  const ImVec4 shown = PELA_Viewer_Tint (false, true, 0.4f, 0.75f, false);
  EXPECT_EQ (shown.w, 1.0f) << "the shown image is opaque in the dark theme";
  EXPECT_EQ (shown.x, 0.75f) << "and darkened";
}

TEST (PelaViewerInput, DoubleClicksToggleBetweenAutoAndTheFittingMode)
{
  // A result of Actual Size comes with the anchor set and reset clear, so the view stays at the
  // pointer; the other results do the opposite. The zoom returns to 1.0 except on the way back to
  // Auto.
  const struct { int mode; bool fits; float zoom; int want; bool anchor, reset, zoom_reset; const char* why; } cases [] = {
    { 0, false, 1.0f, 1, true,  false, true,  "large in Auto: Actual Size at the pointer" },
    { 1, false, 1.0f, 0, false, true,  false, "again: Auto" },
    { 0, true,  1.0f, 2, false, true,  true,  "small: Zoom to Fit" },
    { 2, true,  1.0f, 0, false, true,  false, "again: Auto" },
    { 1, false, 2.0f, 1, true,  false, true,  "zoomed in Actual Size: back to 1.0 first" },
    { 3, true,  1.0f, 2, false, true,  true,  "Fill on a small image" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.why);
    const PELA_DoubleClick_s r = PELA_Viewer_DoubleClick (c.mode, c.fits, c.zoom);
    EXPECT_EQ (r.mode, c.want);
    EXPECT_EQ (r.anchor, c.anchor);
    EXPECT_EQ (r.reset, c.reset);
    EXPECT_EQ (r.zoom_reset, c.zoom_reset);
  }
}

TEST (PelaViewerVisualization, HDRCyclesWideGamutTogglesAndSDRStays)
{
  int v = 0;
  int seen [5];
  // Each result is fed back in, so the five calls walk the cycle of four from 0 and past its end.
  for (int& s : seen)
    s = v = PELA_Viewer_NextVisualization (v, true, false);
  EXPECT_EQ (seen [0], 1);
  EXPECT_EQ (seen [2], 3);
  EXPECT_EQ (seen [3], 0);
  EXPECT_EQ (PELA_Viewer_NextVisualization (0, false, true), 2);
  EXPECT_EQ (PELA_Viewer_NextVisualization (2, false, true), 0);
  // -1 is not a visualisation but says there is none to switch to, so it must not be stored as the
  // current one.
  EXPECT_EQ (PELA_Viewer_NextVisualization (0, false, false), -1);
  // An index outside the known ones must still give a printable name.
  EXPECT_STREQ (PELA_Viewer_VisualizationName (7), "Invalid");
  EXPECT_STREQ (PELA_Viewer_ScalingModeName (3), "Fill Window");
}

TEST (PelaViewerSteps, FadesTakeTwentyStepsAndDarkeningTwentyFive)
{
  float alpha = 0.0f;
  int steps = 0;
  // The call that arrives at the target still returns true and is counted; the one after it
  // returns false and ends the loop. Twenty additions of 0.05 need not sum to exactly 1.0 in
  // floats, so the step has to land on the target itself.
  while (PELA_Viewer_StepTowards (alpha, 1.0f, 0.05f))
    ++steps;
  EXPECT_EQ (steps, 20);
  EXPECT_EQ (alpha, 1.0f);
  float b = 1.0f;
  steps = 0;
  // The step stays positive when going down; the direction comes from the target. The way is 0.25
  // / 0.01 = 25 steps.
  while (PELA_Viewer_StepTowards (b, 0.75f, 0.01f))
    ++steps;
  EXPECT_EQ (steps, 25);
  EXPECT_EQ (b, 0.75f);
}

TEST (PelaGhost, StartsMidwayMovingLeftBouncesAtTheEndsAndDimsInTheLightTheme)
{
  PELA_Ghost_s g;
  ImVec4 c;
  float y = 0;
  // The height comes from the phase as it was before this step, which is 0 for a new ghost.
  g.Advance (false, 1.0f, c, y);
  EXPECT_LT (g.position, 50.0f) << "moving left";
  EXPECT_NEAR (y, 3.0f, 1e-5f) << "2 sin 0 + 3";
  EXPECT_NEAR (c.x, 0.5f, 1e-5f);
  // Each starts at the opposite extreme, so the first position replaces both.
  float lowest = 100, highest = 0;
  for (int i = 0; i < 2000; ++i)
  {
    g.Advance (false, 1.0f, c, y);
    lowest = std::min (lowest, g.position);
    highest = std::max (highest, g.position);
  }
  // The ghost turns once it has reached 1 or 99 and may overshoot by less than half a unit. The
  // lower limits on the travel also prove that both ends were reached within the 2000 steps.
  EXPECT_GT (lowest, 0.5f);
  EXPECT_LE (lowest, 1.0f);
  EXPECT_GE (highest, 99.0f);
  EXPECT_LT (highest, 99.5f);
  PELA_Ghost_s dark, light;
  ImVec4 cd, cl;
  // The colour depends on the phase, so both ghosts need the same one for their colours to differ
  // by the theme alone.
  dark.phase = light.phase = 0.3f;
  dark.Advance (false, 2.0f, cd, y);
  light.Advance (true, 2.0f, cl, y);
  EXPECT_NEAR (cl.x, cd.x * 0.8f, 1e-5f);
  EXPECT_NEAR (cl.z, cd.z * 0.8f, 1e-5f);
  EXPECT_EQ (cl.w, 1.0f);
  // y holds the light ghost's value, as the later call overwrote it. The angle is 2.4 times the
  // phase, 0.3 x 2.4 = 0.72, and the scale of 2 applies to the offset of 3 as well as to the
  // swing.
  EXPECT_NEAR (y, (2.0f * std::sin (0.72f) + 3.0f) * 2.0f, 1e-4f) << "times the UI scale";
}
