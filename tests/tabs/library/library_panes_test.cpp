// The rules of the details pane, the cover pane and the grid.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/service_fixture.h>

#include <tabs/library/library_panes.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "harness/launcher/library_tab_test_support.h"

using PT = NARO_Lib_PlayText;

// The table fixes which text wins when several inputs hold: running comes before updating, and a
// pending record shows loading even where a mod could be installed.
TEST (LibraryPanes, PlayButtonText)
{
  naro_play_inputs_s mod;  // a game with a mod installer, id 429660
  mod.offersMod = true; mod.appId = 429660;
  // Fields a case leaves out keep their defaults. A local copy turns the mod offer back into Play.
  // The worker's progress shows only for the game it works on: with the target 429660, the game
  // 372360 reads Pending, not Installing.
  struct { const char* what; naro_play_inputs_s in; PT text; } cases [] = {
    { "plain",            { }, PT::Play },
    { "viewer",           { .viewer = true }, PT::Open },
    { "running over updating", { .running = true, .blockedByUpdate = true }, PT::Running },
    { "updating",         { .blockedByUpdate = true }, PT::Updating },
    { "loading",          { .loading = true }, PT::Loading },
    { "mod",              mod, PT::InstallMod },
    { "mod, local copy",  { .offersMod = true, .local = true, .appId = 429660 }, PT::Play },
    { "mod downloading",  { .offersMod = true, .appId = 429660, .modTarget = 429660, .workerRunning = true }, PT::Downloading },
    { "mod installing",   { .offersMod = true, .appId = 429660, .modTarget = 429660, .workerRunning = true, .installerRunning = true }, PT::Installing },
    { "other game busy",  { .offersMod = true, .appId = 372360, .modTarget = 429660, .workerRunning = true, .installerRunning = true }, PT::Pending },
    { "mod, pending rec", { .pending = true, .offersMod = true, .appId = 429660, .loading = true }, PT::Loading },
  };
  for (const auto& c : cases)
    EXPECT_EQ (NARO_Lib_PlayButtonText (c.in), c.text) << c.what;
  // States that wait for something else refuse a press; installing a mod is an action of its own
  // and stays pressable.
  EXPECT_TRUE  (NARO_Lib_PlayButtonDisabled (PT::Pending));
  EXPECT_TRUE  (NARO_Lib_PlayButtonDisabled (PT::Running));
  EXPECT_FALSE (NARO_Lib_PlayButtonDisabled (PT::InstallMod));
  EXPECT_FALSE (NARO_Lib_PlayButtonDisabled (PT::Play));

  // "Loading..." from the 33rd pending frame.
  naro_loading_s l;
  // The first pending frame, 100, sets the target to 132, and the text waits until the frame
  // number is above it: 100 to 132 stay hidden, 133 shows it.
  for (uint32_t frame = 100; frame <= 132; ++frame)
  {
    NARO_Lib_StepLoading (l, true, frame);
    EXPECT_FALSE (l.shown) << frame;
  }
  NARO_Lib_StepLoading (l, true, 133);
  EXPECT_TRUE (l.shown);
  NARO_Lib_StepLoading (l, false, 134);
  EXPECT_FALSE (l.shown);
  // The target goes back to zero, so the next wait counts from its own first frame.
  EXPECT_EQ (l.target, 0u);
}

TEST (LibraryPanes, LaunchWarningsJoin)
{
  // With nothing to warn about the result is empty, without stray separators.
  EXPECT_EQ (NARO_Lib_JoinLaunchWarnings ("", false, false, "", false), "");
  const std::string all = NARO_Lib_JoinLaunchWarnings ("Store says so", true, false, "Guard", false);
  // Position 0 means that the store's own text comes first; a blank line separates it from the
  // next warning.
  EXPECT_EQ (all.find ("Store says so\n\nWarning: VAC"), 0u);
  EXPECT_NE (all.find ("\n\nWarning: Anti-cheat detected (Guard); injection is not recommended!"), std::string::npos);
  // The last argument changes the wording for the same anti-cheat name: disabled by default
  // instead of not recommended.
  EXPECT_NE (NARO_Lib_JoinLaunchWarnings ("", false, false, "Guard", true).find ("Orvane is disabled by default"), std::string::npos);
  // The third argument silences the anti-cheat warning although a name is given.
  EXPECT_EQ (NARO_Lib_JoinLaunchWarnings ("", false, true, "Guard", false), "");
}

TEST (LibraryPanes, SummaryRules)
{
  // The line depends on both values: global injection shows it for 0 and 1 but not for 2 and 3,
  // and local injection does not show it even for 0.
  EXPECT_TRUE  (NARO_Lib_ServiceLineShown (NARO_INJECTION_GLOBAL, 0));
  EXPECT_TRUE  (NARO_Lib_ServiceLineShown (NARO_INJECTION_GLOBAL, 1));
  EXPECT_FALSE (NARO_Lib_ServiceLineShown (NARO_INJECTION_GLOBAL, 2));
  EXPECT_FALSE (NARO_Lib_ServiceLineShown (NARO_INJECTION_GLOBAL, 3));
  EXPECT_FALSE (NARO_Lib_ServiceLineShown (NARO_INJECTION_LOCAL, 0));

  auto r = libtest::MakeRecord (10, "Game");
  r->injection.type = NARO_INJECTION_LOCAL;
  r->injection.dll.dll_version_utf8 = "25.3.10.0";
  EXPECT_TRUE  (NARO_Lib_LocalUpdateOffered (*r, false, "25.3.11.0"));
  EXPECT_FALSE (NARO_Lib_LocalUpdateOffered (*r, true, "25.3.11.0"));
  EXPECT_FALSE (NARO_Lib_LocalUpdateOffered (*r, false, "25.3.10.0"));
  r->injection.type = NARO_INJECTION_GLOBAL;
  EXPECT_FALSE (NARO_Lib_LocalUpdateOffered (*r, false, "25.3.11.0"));

  // While the first argument is true, a click does nothing unless the second allows a stop; with
  // both false it toggles.
  EXPECT_EQ (NARO_Lib_ServiceClick (true, false), NARO_Lib_ServiceClickAction::Nothing);
  EXPECT_EQ (NARO_Lib_ServiceClick (true, true),  NARO_Lib_ServiceClickAction::Stop);
  EXPECT_EQ (NARO_Lib_ServiceClick (false, false), NARO_Lib_ServiceClickAction::Toggle);

  // A text 300 wide does not fit into 100, so the label is cut. It then gets a fixed id, and its
  // text loses the "##" part. The label 20 wide below fits and keeps its whole string as the id.
  const naro_version_label_s cut = NARO_Lib_VersionLabel ("v 25.3.10 (a long nightly)##v", 300, 100);
  EXPECT_TRUE (cut.cut);
  EXPECT_EQ (cut.id, "###LabelVersion");
  EXPECT_EQ (cut.text, "v 25.3.10 (a long nightly)");
  EXPECT_EQ (NARO_Lib_VersionLabel ("v 1##x", 20, 100).id, "v 1##x");
}

TEST (LibraryPanes, LaunchBarIndicators)
{
  using T = NARO_Lib_DisabledTip;
  // The cases show what hides what. A blacklisted option hides the elevation mark; ignoring the
  // blacklist opens the lock and brings the mark back. A local copy ignores the blacklist, missing
  // files suppress the other indicators, and a user entry gets no Instant play.
  struct { const char* what; naro_indicator_inputs_s in; bool missing, disabled, open, elevated, instant; T tip; } cases [] = {
    { "blacklisted, elevated", { .hasOption = true, .blacklisted = true, .elevated = true }, false, true, false, false, false, T::Disabled },
    { "ignored blacklist",     { .hasOption = true, .blacklisted = true, .ignoresBlacklist = true, .elevated = true }, false, true, true, true, false, T::IgnoredBlacklist },
    { "pattern only",          { .hasOption = true, .patternMatch = true }, false, true, false, false, false, T::Pattern },
    { "anti-cheat default",    { .hasOption = true, .defaultChoice = true, .antiCheat = true, .needsNotice = true }, false, true, false, false, false, T::AntiCheat },
    { "local, instant",        { .hasOption = true, .local = true, .blacklisted = true, .elevated = true, .instantPlay = true }, false, false, false, false, true, T::None },
    { "missing files",         { .hasOption = true, .hasServlet = false, .blacklisted = true, .instantPlay = true }, true, false, false, false, false, T::None },
    { "user entry",            { .hasOption = true, .userOrViewer = true, .instantPlay = true }, false, false, false, false, false, T::None },
  };
  for (const auto& c : cases)
  {
    const naro_indicators_s i = NARO_Lib_LaunchBarIndicators (c.in);
    EXPECT_EQ (i.missingFiles, c.missing) << c.what;
    EXPECT_EQ (i.disabled, c.disabled) << c.what;
    EXPECT_EQ (i.lockOpen, c.open) << c.what;
    EXPECT_EQ (i.elevated, c.elevated) << c.what;
    EXPECT_EQ (i.instantPlay, c.instant) << c.what;
    EXPECT_EQ (i.tip, c.tip) << c.what;
  }
}

TEST (LibraryPanes, CoverMessageAndLayout)
{
  using M = NARO_Lib_CoverMessageKind;
  // The order of the rules: a pending reload shows dots even over a loaded cover, a newly asked
  // selection holds the dots back, and a built-in entry gets no sign-in message. Missing is what
  // remains.
  EXPECT_EQ (NARO_Lib_CoverMessage ({ .reloadPending = true, .hasCover = true }), M::Dots);
  EXPECT_EQ (NARO_Lib_CoverMessage ({ .newSelectionAsked = true, .workerStartPending = true }), M::None);
  EXPECT_EQ (NARO_Lib_CoverMessage ({ .workerStartPending = true }), M::Dots);
  EXPECT_EQ (NARO_Lib_CoverMessage ({ .builtIn = true, .clientMissing = true }), M::None);
  EXPECT_EQ (NARO_Lib_CoverMessage ({ .clientMissing = true }), M::GogSignIn);
  EXPECT_EQ (NARO_Lib_CoverMessage ({ }), M::Missing);

  const ImVec2 region (600, 900);
  // Worked example: 920 by 430 filling 600 by 900 is scaled to the height, 920 * 900 / 430 = 1926
  // wide, and centred at (600 - 1926) / 2 = -663. Fitted, it is 600 wide and 430 * 600 / 920 = 280
  // high, with (900 - 280) / 2 = 310 above it.
  struct { int mode; ImVec2 tex; ImVec2 size; ImVec2 offset; } cases [] = {
    { NARO_CoverScale_Default, { 300, 450 }, { 600, 900 }, { 0, 0 } },
    { NARO_CoverScale_Default, { 920, 430 }, { 1926, 900 }, { -663, 0 } },
    { NARO_CoverScale_Fill,    { 920, 430 }, { 1926, 900 }, { -663, 0 } },
    { NARO_CoverScale_Fill,    { 300, 900 }, { 600, 1800 }, { 0, -450 } },
    { NARO_CoverScale_Fit,     { 920, 430 }, { 600, 280 }, { 0, 310 } },
    { NARO_CoverScale_Fit,     { 300, 900 }, { 300, 900 }, { 150, 0 } },
    { NARO_CoverScale_None,    { 1200, 1800 }, { 1200, 1800 }, { -300, -450 } },
  };
  for (const auto& c : cases)
  {
    // A new cache for each case, so that a size worked out for the case before cannot be reused.
    naro_cover_layout_s cache;
    const auto off = NARO_Lib_LayoutCover (cache, region, c.tex, false, c.mode, 900);
    ASSERT_TRUE (off.has_value ());
    EXPECT_FLOAT_EQ (cache.size.x, c.size.x) << c.mode;
    EXPECT_FLOAT_EQ (cache.size.y, c.size.y) << c.mode;
    EXPECT_FLOAT_EQ (off->x, c.offset.x) << c.mode;
    EXPECT_FLOAT_EQ (off->y, c.offset.y) << c.mode;
  }
  naro_cover_layout_s cache;
  // A texture without width has no aspect ratio, so there is no layout and the caller gets no
  // offset.
  EXPECT_FALSE (NARO_Lib_LayoutCover (cache, region, ImVec2 (0, 450), false, 0, 900).has_value ());
  // The last argument limits the height: the region is 1000 high, but the cover is laid out at
  // 330.
  NARO_Lib_LayoutCover (cache, ImVec2 (600, 1000), ImVec2 (2, 3), false, 0, 330);
  EXPECT_FLOAT_EQ (cache.size.y, 330);

  // The light theme dims through the alpha, 0.5 * 0.75 = 0.375, and leaves the colour at 1. The
  // dark theme darkens the colour to 0.75 and keeps the alpha at 0.5.
  const ImVec4 light = NARO_Lib_CoverTint (true, 0.5f, 0.75f), dark = NARO_Lib_CoverTint (false, 0.5f, 0.75f);
  EXPECT_FLOAT_EQ (light.x, 1.0f); EXPECT_FLOAT_EQ (light.w, 0.375f);
  EXPECT_FLOAT_EQ (dark.x, 0.75f); EXPECT_FLOAT_EQ (dark.w, 0.5f);

  // Both limits are tested from each side: 150 is the first width with layout 1, 381 the first
  // with layout 2. They grow with the scale, so 381 at scale 2 counts as 190.5 and gives layout 1.
  EXPECT_EQ (NARO_Lib_PatronPanelLayout (149, 1), 0);
  EXPECT_EQ (NARO_Lib_PatronPanelLayout (150, 1), 1);
  EXPECT_EQ (NARO_Lib_PatronPanelLayout (380, 1), 1);
  EXPECT_EQ (NARO_Lib_PatronPanelLayout (381, 1), 2);
  EXPECT_EQ (NARO_Lib_PatronPanelLayout (381, 2), 1);
}

TEST (LibraryPanes, GridRules)
{
  // The asked size is kept between 80 and 480: 50 becomes 80 and 1000 becomes 480. Covers are 2 by
  // 3, so 80 wide means 120 high.
  const naro_grid_layout_s small = NARO_Lib_GridLayout (50, 1.0f, 13, false, 1000);
  EXPECT_EQ (small.g, 80);
  EXPECT_FLOAT_EQ (small.coverW, 80);
  EXPECT_FLOAT_EQ (small.coverH, 120);
  EXPECT_EQ (small.thumbW, 240);
  const naro_grid_layout_s big = NARO_Lib_GridLayout (1000, 1.0f, 13, true, 1000);
  EXPECT_EQ (big.g, 480);
  EXPECT_EQ (big.thumbW, 480);
  EXPECT_EQ (big.thumbH, 720);
  EXPECT_EQ (big.columns, 1);
  EXPECT_FLOAT_EQ (big.hSpacing, big.spacing);
  const naro_grid_layout_s two = NARO_Lib_GridLayout (480, 1.0f, 13, true, 1100);
  EXPECT_EQ (two.columns, 2);
  // With two columns there is one gap, and it takes all the width the cells leave. A single column
  // has no gap to stretch and keeps the normal spacing.
  EXPECT_FLOAT_EQ (two.hSpacing, 1100 - 2 * two.cellW) << "the tiles spread over the whole width";
  // 742 in all: 3 of padding above and below, the cover of 720, a gap of 3 and a text line of 13.
  EXPECT_FLOAT_EQ (big.cellH, 2 * 3 + 720 + 3 + 13);
  // A width of 100 has no room for a tile of 200, yet the count stays at one column and does not
  // fall to zero.
  const naro_grid_layout_s one = NARO_Lib_GridLayout (200, 1.5f, 13, false, 100);
  EXPECT_EQ (one.columns, 1);
  EXPECT_FLOAT_EQ (one.hSpacing, one.spacing);
  EXPECT_FLOAT_EQ (one.spacing, std::floor (16.0f * 1.5f));
  EXPECT_FLOAT_EQ (one.rounding, std::floor (8.0f * 1.5f));
  // Thumbnails come in two sizes: up to a width of 240 they are 240 by 360, from 241 on 480 by
  // 720.
  EXPECT_EQ (NARO_Lib_GridLayout (240, 1, 13, false, 500).thumbH, 360);
  EXPECT_EQ (NARO_Lib_GridLayout (241, 1, 13, false, 500).thumbH, 720);

  // An image of 200 by 100 in a square shows half its width, so a quarter is cut from each side:
  // 0.25 to 0.75. The tall image loses its height in the same way.
  const ImVec4 wide = NARO_Lib_FillUVs (200, 100, 100, 100);
  EXPECT_FLOAT_EQ (wide.x, 0.25f); EXPECT_FLOAT_EQ (wide.z, 0.75f); EXPECT_FLOAT_EQ (wide.y, 0.0f);
  const ImVec4 tall = NARO_Lib_FillUVs (100, 400, 100, 200);
  EXPECT_FLOAT_EQ (tall.y, 0.25f); EXPECT_FLOAT_EQ (tall.w, 0.75f); EXPECT_FLOAT_EQ (tall.x, 0.0f);
  // The cut is made within the given part of the texture: 0.5 + 0.25 * 0.5 = 0.625 and 0.5 + 0.75
  // * 0.5 = 0.875.
  const ImVec4 inner = NARO_Lib_FillUVs (200, 100, 100, 100, ImVec4 (0.5f, 0, 1, 1));
  EXPECT_FLOAT_EQ (inner.x, 0.625f); EXPECT_FLOAT_EQ (inner.z, 0.875f);

  using A = NARO_Lib_ThumbnailAsk;
  // State 0 asks for the first time while the second value is below 16, state 3 asks again while
  // the third is below 32, and state 2 does not ask. The fourth argument holds a retry back unless
  // the fifth is set too.
  EXPECT_EQ (NARO_Lib_ThumbnailRequest (0, 15, 0, false, false), A::First);
  EXPECT_EQ (NARO_Lib_ThumbnailRequest (0, 16, 0, false, false), A::None);
  EXPECT_EQ (NARO_Lib_ThumbnailRequest (3, 0, 31, false, false), A::Retry);
  EXPECT_EQ (NARO_Lib_ThumbnailRequest (3, 0, 32, false, false), A::None);
  EXPECT_EQ (NARO_Lib_ThumbnailRequest (3, 0, 0, true, false), A::None);
  EXPECT_EQ (NARO_Lib_ThumbnailRequest (3, 0, 0, true, true), A::Retry);
  EXPECT_EQ (NARO_Lib_ThumbnailRequest (2, 0, 0, false, false), A::None);

  // A start of 0 means no fade, so the tile is fully visible. Otherwise the fade takes 250: 125
  // after the start gives 0.5, and 300 after it is held at 1.
  EXPECT_FLOAT_EQ (NARO_Lib_GridFade (1000, 0), 1.0f);
  EXPECT_FLOAT_EQ (NARO_Lib_GridFade (1125, 1000), 0.5f);
  EXPECT_FLOAT_EQ (NARO_Lib_GridFade (1300, 1000), 1.0f);

  EXPECT_STREQ (NARO_Lib_StoreBadge (2), "GOG");
  EXPECT_STREQ (NARO_Lib_StoreBadge (8), "Ubisoft");
  // A store without a badge gives a null pointer, not an empty string, so callers must check
  // before drawing.
  EXPECT_EQ (NARO_Lib_StoreBadge (3), nullptr);
  EXPECT_EQ (NARO_Lib_StatusBadge (true, true), 2);
  EXPECT_EQ (NARO_Lib_StatusBadge (true, false), 1);

  // The limits differ in kind: a press of exactly 0.25 is no longer short, while a second click
  // exactly 500 after the first still counts as a double click.
  EXPECT_TRUE  (NARO_Lib_ConfirmIsShortPress (0.24f));
  EXPECT_FALSE (NARO_Lib_ConfirmIsShortPress (0.25f));
  EXPECT_TRUE  (NARO_Lib_GridDoubleClick (true, 1000, 1500, true));
  EXPECT_FALSE (NARO_Lib_GridDoubleClick (true, 1000, 1501, true));
  EXPECT_FALSE (NARO_Lib_GridDoubleClick (false, 1000, 1100, true));
  EXPECT_FALSE (NARO_Lib_GridDoubleClick (true, 1000, 1100, false));
}

namespace
{
}

TEST (LibraryPanes, LocalCopyUpdateIsAtomicAndByMachine)
{
  ovtest::TempDir install (L"localupd-i"), game (L"localupd-g");
  // The launcher's libraries are another build than the game's copy.
  for (const wchar_t* n : { L"Orvane32.dll", L"Orvane64.dll" })
    ASSERT_TRUE (CopyFileW (ovtest::ServiceFixture (std::wstring (L"orvane_210811\\") + n).c_str (), (install / n).c_str (), FALSE));
#if defined(_WIN64)
  // The game's copy below is made from the library of the test's own machine type, and after the
  // update it must equal the installed library of that same type.
  const wchar_t* native = L"Orvane64.dll";
#else
  const wchar_t* native = L"Orvane32.dll";
#endif
  auto r = libtest::MakeRecord (11, "Game");
  r->injection.type = NARO_INJECTION_LOCAL;
  // The copy's name says nothing about its machine type, so the update has to learn from the file
  // itself which library to take.
  r->injection.dll.dll_path = game / L"dxgi.dll";
  r->injection.dll.dll_version = L"25.3.11.0";
  ASSERT_TRUE (CopyFileW (ovtest::ServiceFixture (std::wstring (L"orvane_25311\\") + native).c_str (), r->injection.dll.dll_path.c_str (), FALSE));

  // Held open without sharing: the update fails and the copy keeps its bytes.
  const std::string before = ovtest::ReadFileText (r->injection.dll.dll_path);
  // The handle shares reading but neither writing nor deleting, so the file cannot be replaced
  // while it is open, yet its contents can still be read.
  HANDLE held = CreateFileW (r->injection.dll.dll_path.c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE (NARO_Lib_UpdateLocalDLL (*r, install.path ()));
  CloseHandle (held);
  EXPECT_EQ (ovtest::ReadFileText (r->injection.dll.dll_path), before);
  // A failed update must not leave its temporary file beside the game's library.
  EXPECT_EQ (GetFileAttributesW ((r->injection.dll.dll_path + L".tmp").c_str ()), INVALID_FILE_ATTRIBUTES);

  EXPECT_TRUE (NARO_Lib_UpdateLocalDLL (*r, install.path ()));
  // The two builds differ, so equal bytes prove that the file was really replaced, and by the
  // library of the matching machine type.
  EXPECT_EQ (ovtest::ReadFileText (r->injection.dll.dll_path), ovtest::ReadFileText (install / native));
  EXPECT_EQ (r->injection.dll.dll_version, L"25.3.11.0") << "kept until the record is worked out again";

  // Not a program file: nothing copied.
  ovtest::WriteFileText (game / L"text.dll", "text");
  // Plain text has no machine type to read, so neither library can be chosen and the file must
  // keep its contents.
  r->injection.dll.dll_path = game / L"text.dll";
  EXPECT_FALSE (NARO_Lib_UpdateLocalDLL (*r, install.path ()));
  EXPECT_EQ (ovtest::ReadFileText (game / L"text.dll"), "text");
}
